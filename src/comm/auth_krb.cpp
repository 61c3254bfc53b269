// Kerberos tokens through a run-time loaded GSSAPI library: the client's
// initial context token for the server's service principal, the user part
// of the client's principal, and the server's acceptance of a token.
//
// Invariant: the table's handle is set only when every entry point
// resolved.  Tokens are never printed or logged.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/auth_dl.h"
#include "elog/qz_dl.h"
#include "qz/auth.h"

namespace {

// The GSSAPI C binding's shapes, as the library passes them: 32-bit status
// words, opaque handles, length-and-bytes buffers and object identifiers.
using gss_u32 = unsigned int;
// The length excludes any terminating NUL and the bytes need not have one, so text that comes back
// in such a buffer is read by length.
struct gss_buf {
  size_t length;
  void* value;
};
struct gss_oid_desc {
  gss_u32 length;
  void* elements;
};
using gss_oid = gss_oid_desc*;

constexpr gss_u32 GSS_COMPLETE = 0;
constexpr gss_u32 GSS_CONTINUE_NEEDED = 1;
constexpr int GSS_USAGE_ACCEPT = 2;

using import_name_fn = gss_u32 (*)(gss_u32* minor, gss_buf* name, gss_oid type, void** out);
using display_name_fn = gss_u32 (*)(gss_u32* minor, void* name, gss_buf* out, gss_oid* type);
using release_name_fn = gss_u32 (*)(gss_u32* minor, void** name);
using acquire_cred_fn = gss_u32 (*)(gss_u32* minor, void* name, gss_u32 time_req, void* mechs, int usage,
                                    void** cred, void** actual_mechs, gss_u32* time_rec);
using accept_sec_context_fn = gss_u32 (*)(gss_u32* minor, void** ctx, void* cred, gss_buf* input, void* bindings,
                                          void** src_name, gss_oid* mech, gss_buf* output, gss_u32* flags,
                                          gss_u32* time_rec, void** delegated);
using release_cred_fn = gss_u32 (*)(gss_u32* minor, void** cred);
using delete_sec_context_fn = gss_u32 (*)(gss_u32* minor, void** ctx, gss_buf* output);
using release_buffer_fn = gss_u32 (*)(gss_u32* minor, gss_buf* buf);
using init_sec_context_fn = gss_u32 (*)(gss_u32* minor, void* cred, void** ctx, void* target, gss_oid mech,
                                        gss_u32 flags, gss_u32 time_req, void* bindings, gss_buf* input,
                                        gss_oid* actual_mech, gss_buf* output, gss_u32* ret_flags,
                                        gss_u32* time_rec);
using inquire_cred_fn = gss_u32 (*)(gss_u32* minor, void* cred, void** name, gss_u32* lifetime, int* usage,
                                    void** mechs);

// Slot 0 the handle, then the entry points in this order.
struct krb_lib {
  void* handle;
  gss_oid* nt_service_name;  // the library's variable holding the name type
  import_name_fn import_name;
  display_name_fn display_name;
  release_name_fn release_name;
  acquire_cred_fn acquire_cred;
  accept_sec_context_fn accept_sec_context;
  release_cred_fn release_cred;
  delete_sec_context_fn delete_sec_context;
  release_buffer_fn release_buffer;
  init_sec_context_fn init_sec_context;
  inquire_cred_fn inquire_cred;
};

// Three states: null before init and after destroy, a zeroed table with a null handle after a
// failed load, and a full table. Entry points may be called only in the last one, which loaded()
// tests.
krb_lib* g_krb_lib = nullptr;

const char* const KRB_NAMES[] = {"libgssapi_krb5.so", "libgssapi_krb5.so.2"};
constexpr size_t HOST_MAX = 256;
// Nine characters of prefix, up to 256 of host and the NUL make 266 bytes, so the snprintf calls
// below never cut a name that passed the HOST_MAX check.
constexpr size_t SERVICE_NAME_SIZE = HOST_MAX + 10;  // "qzserver@" + host + NUL

bool loaded() { return g_krb_lib != nullptr && g_krb_lib->handle != nullptr; }

// The whole word is compared, so a status of 1 combined with other bits counts as a failure. Used
// on the client side only, where a first token may be good while the exchange still expects an
// answer.
bool status_ok(gss_u32 major) { return major == GSS_COMPLETE || major == GSS_CONTINUE_NEEDED; }

// Imports "qzserver@<host>" as a host-based service name: 1 or 0.
bool import_service(const char* service, void** name) {
  gss_u32 minor = 0;
  gss_buf b = {std::strlen(service), const_cast<char*>(service)};
  *name = nullptr;
  // Needs a loaded table. On success the caller owns *name and must hand it back through
  // release_name.
  return g_krb_lib->import_name(&minor, &b, *g_krb_lib->nt_service_name, name) == GSS_COMPLETE && *name != nullptr;
}

// Copes with a half-built record: calloc left the token null and both held flags 0, so only what
// was really obtained is released.
void free_record(auth_info* info) {
  if (info == nullptr) return;
  if (info->token != nullptr) {
    // The token is wiped before its memory returns to the heap, so token_len must match the
    // allocation.
    explicit_bzero(info->token, info->token_len);
    std::free(info->token);
  }
  // The context and credential can only be released by the library. Once qz_auth_destroy has run
  // they are skipped, so records should be freed before it.
  if (loaded()) {
    gss_u32 minor = 0;
    if (info->ctx_held == 1) g_krb_lib->delete_sec_context(&minor, &info->ctx, nullptr);
    if (info->cred_held == 1) g_krb_lib->release_cred(&minor, &info->cred);
  }
  std::free(info);
}

}  // namespace

// Returns 1 when the library is ready, at once if it already was. A failed load keeps the zeroed
// table, and the next call reuses it and tries again.
i32 qz_auth_init(void) {
  if (loaded()) return 1;
  if (g_krb_lib == nullptr) {
    g_krb_lib = static_cast<krb_lib*>(std::calloc(1, sizeof(krb_lib)));
    if (g_krb_lib == nullptr) return 0;
  }
  void* h = auth_dlopen_first(KRB_NAMES, sizeof KRB_NAMES / sizeof KRB_NAMES[0], "libgssapi_krb5.so");
  if (h == nullptr) return 0;
  // Entry points are gathered in a local table and copied to the global one only when complete, so
  // loaded() never sees a partial set.
  krb_lib t = {};
  bool ok = auth_dlsym(h, "gss_nt_service_name", &t.nt_service_name);
  // The lookup stands left of && so that it runs even after an earlier miss; one missing symbol
  // still leaves ok false to the end.
  ok = auth_dlsym(h, "gss_import_name", &t.import_name) && ok;
  ok = auth_dlsym(h, "gss_display_name", &t.display_name) && ok;
  ok = auth_dlsym(h, "gss_release_name", &t.release_name) && ok;
  ok = auth_dlsym(h, "gss_acquire_cred", &t.acquire_cred) && ok;
  ok = auth_dlsym(h, "gss_accept_sec_context", &t.accept_sec_context) && ok;
  ok = auth_dlsym(h, "gss_release_cred", &t.release_cred) && ok;
  ok = auth_dlsym(h, "gss_delete_sec_context", &t.delete_sec_context) && ok;
  ok = auth_dlsym(h, "gss_release_buffer", &t.release_buffer) && ok;
  ok = auth_dlsym(h, "gss_init_sec_context", &t.init_sec_context) && ok;
  ok = auth_dlsym(h, "gss_inquire_cred", &t.inquire_cred) && ok;
  if (!ok) {
    qz_dlclose(h);
    *g_krb_lib = krb_lib{};
    return 0;
  }
  t.handle = h;
  *g_krb_lib = t;
  return 1;
}

// Leaves the pointer null, so a second call does nothing and a later qz_auth_init starts afresh.
void qz_auth_destroy(void) {
  if (g_krb_lib == nullptr) return;
  if (g_krb_lib->handle != nullptr) qz_dlclose(g_krb_lib->handle);
  std::free(g_krb_lib);
  g_krb_lib = nullptr;
}

// Writes "qzserver@" plus the resolver's name for host, so an alias ends up as the name the lookup
// returns. The buffer must hold SERVICE_NAME_SIZE bytes. Returns 0 when a lookup fails or the name
// is too long.
i32 auth_get_service_name(const char* host, char* name) {
  if (host == nullptr || name == nullptr) return 0;
  char work[HOST_MAX + 1];
  const char* look = host;
  in_addr a;
  // An address text names its host through the reverse lookup.
  if (inet_pton(AF_INET, host, &a) == 1 && a.s_addr != INADDR_NONE) {
    hostent he;
    hostent* r = nullptr;
    char tmp[4096];
    int err = 0;
    // The call can return 0 and still find nothing, which shows only as a null r; hence both
    // tests.
    if (gethostbyaddr_r(&a, sizeof a, AF_INET, &he, tmp, sizeof tmp, &r, &err) != 0 || r == nullptr ||
        r->h_name == nullptr)
      return 0;
    const size_t n = std::strlen(r->h_name);
    if (n > HOST_MAX) return 0;
    // h_name points into this block's tmp, so it is copied out before the block ends. With n at
    // most 256, n + 1 bytes just fit work.
    std::memcpy(work, r->h_name, n + 1);
    look = work;
  }
  hostent he;
  hostent* r = nullptr;
  char tmp[4096];
  int err = 0;
  if (gethostbyname_r(look, &he, tmp, sizeof tmp, &r, &err) != 0 || r == nullptr || r->h_name == nullptr) return 0;
  const size_t n = std::strlen(r->h_name);
  if (n > HOST_MAX) return 0;  // 257 characters or more: none
  (void)std::snprintf(name, SERVICE_NAME_SIZE, "qzserver@%s", r->h_name);
  return 1;
}

// Returns a record that owns the token and the context, to be freed with auth_info_free, or null
// on any failure. qz_auth_init must have succeeded first.
auth_info* auth_gen_client_auth_info(i32 kind, const char* host) {
  if (kind != AUTH_KIND_KERBEROS || !loaded()) return nullptr;
  auto* info = static_cast<auth_info*>(std::calloc(1, sizeof(auth_info)));
  if (info == nullptr) return nullptr;
  char service[SERVICE_NAME_SIZE];
  void* target = nullptr;
  if (auth_get_service_name(host, service) == 0 || !import_service(service, &target)) {
    free_record(info);
    return nullptr;
  }
  gss_u32 minor = 0;
  gss_buf out = {0, nullptr};
  // A null credential and mechanism select the library's defaults, and the null input token marks
  // the first call of an exchange. That call also needs a null context, which calloc provides.
  const gss_u32 major = g_krb_lib->init_sec_context(&minor, nullptr, &info->ctx, target, nullptr, 0, 0, nullptr,
                                                    nullptr, nullptr, &out, nullptr, nullptr);
  g_krb_lib->release_name(&minor, &target);
  // The context is the library's as soon as it exists, whatever the status.
  if (info->ctx != nullptr) info->ctx_held = 1;
  // A failed status is a failure even when a token came with it.
  if (!status_ok(major) || out.length == 0 || out.value == nullptr || out.length > UINT32_MAX) {
    if (out.value != nullptr) g_krb_lib->release_buffer(&minor, &out);
    free_record(info);
    return nullptr;
  }
  // The token is copied to malloc memory because free_record uses std::free, while the library's
  // own buffer must go back through release_buffer.
  info->token = static_cast<u8*>(std::malloc(out.length));
  if (info->token == nullptr) {
    g_krb_lib->release_buffer(&minor, &out);
    free_record(info);
    return nullptr;
  }
  std::memcpy(info->token, out.value, out.length);
  info->token_len = static_cast<u32>(out.length);
  g_krb_lib->release_buffer(&minor, &out);
  return info;
}

// Accepts the token in a single step under this machine's own node name. The record holds the
// credential and context but not the token, which stays the caller's.
auth_info* auth_gen_server_auth_info(i32 kind, u32 token_len, const u8* token) {
  if (kind != AUTH_KIND_KERBEROS || !loaded() || (token == nullptr && token_len != 0)) return nullptr;
  utsname u;
  if (uname(&u) != 0 || std::strlen(u.nodename) > HOST_MAX) return nullptr;
  char service[SERVICE_NAME_SIZE];
  (void)std::snprintf(service, sizeof service, "qzserver@%s", u.nodename);
  void* name = nullptr;
  if (!import_service(service, &name)) return nullptr;
  auto* info = static_cast<auth_info*>(std::calloc(1, sizeof(auth_info)));
  gss_u32 minor = 0;
  if (info == nullptr) {
    g_krb_lib->release_name(&minor, &name);
    return nullptr;
  }
  const gss_u32 acq =
      g_krb_lib->acquire_cred(&minor, name, 0, nullptr, GSS_USAGE_ACCEPT, &info->cred, nullptr, nullptr);
  g_krb_lib->release_name(&minor, &name);
  // cred_held is still 0 here, so free_record does not release a credential that was never
  // acquired.
  if (acq != GSS_COMPLETE) {
    free_record(info);
    return nullptr;
  }
  info->cred_held = 1;
  gss_buf in = {token_len, const_cast<u8*>(token)};
  gss_buf out = {0, nullptr};
  void* src = nullptr;
  gss_oid mech = nullptr;
  gss_u32 flags = 0;
  const gss_u32 major = g_krb_lib->accept_sec_context(&minor, &info->ctx, info->cred, &in, nullptr, &src, &mech,
                                                      &out, &flags, nullptr, nullptr);
  // A context can exist even when the token was refused; marking it held first lets free_record
  // delete it on the failure path.
  if (info->ctx != nullptr) info->ctx_held = 1;
  if (src != nullptr) g_krb_lib->release_name(&minor, &src);
  if (out.value != nullptr) g_krb_lib->release_buffer(&minor, &out);
  // Stricter than the client: GSS_CONTINUE_NEEDED is refused too, since the reply token has just
  // been dropped and no further round could follow.
  if (major != GSS_COMPLETE) {
    free_record(info);
    return nullptr;
  }
  return info;
}

// Works on the credential in the record, not on its token. A client record's is null, which GSSAPI
// takes as the default credential.
i32 auth_get_cred_user_name(const auth_info* info, u32 size, char* buf) {
  if (info == nullptr || buf == nullptr || !loaded()) return 0;
  gss_u32 minor = 0;
  void* name = nullptr;
  if (g_krb_lib->inquire_cred(&minor, info->cred, &name, nullptr, nullptr, nullptr) != GSS_COMPLETE ||
      name == nullptr)
    return 0;
  gss_buf text = {0, nullptr};
  const gss_u32 major = g_krb_lib->display_name(&minor, name, &text, nullptr);
  g_krb_lib->release_name(&minor, &name);
  if (major != GSS_COMPLETE || text.value == nullptr) {
    if (text.value != nullptr) g_krb_lib->release_buffer(&minor, &text);
    return 0;
  }
  const char* s = static_cast<const char*>(text.value);
  // Counts up to the first '@', '/' or NUL, or the end of the text: "user/admin@REALM" gives n =
  // 4.
  size_t n = 0;
  while (n < text.length && s[n] != '@' && s[n] != '/' && s[n] != '\0') ++n;
  // size counts characters without the NUL, so buf needs size + 1 bytes: with size 4, "user"
  // passes and the NUL goes to buf[4]. A longer name is refused, not cut.
  if (n > size) {
    g_krb_lib->release_buffer(&minor, &text);
    return 0;
  }
  std::memcpy(buf, s, n);
  buf[n] = '\0';
  g_krb_lib->release_buffer(&minor, &text);
  return 1;
}

void auth_info_free(auth_info* info) { free_record(info); }
