// LDAP simple bind over StartTLS through a run-time loaded libldap: one
// process-wide table of entry points and one process-wide connection.
//
// Invariant: the table's handle is set only when every entry point
// resolved.  Credentials never reach a printed line.
#include <cstdlib>
#include <cstring>

#include "comm/auth_dl.h"
#include "elog/qz_dl.h"
#include "qz/auth.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

// The library's length-and-bytes pair (a length of the platform's word
// size, then the bytes).
struct ldap_berval {
  unsigned long len;
  char* val;
};

using ldap_init_fn = void* (*)(const char* host, int port);
using ldap_open_fn = void* (*)(const char* host, int port);
using ldap_bind_s_fn = int (*)(void* ld, const char* dn, const char* cred, int method);
using ldap_simple_bind_s_fn = int (*)(void* ld, const char* dn, const char* passwd);
using ldap_sasl_bind_s_fn = int (*)(void* ld, const char* dn, const char* mechanism, ldap_berval* cred,
                                    void** server_ctrls, void** client_ctrls, ldap_berval** server_cred);
using ldap_unbind_fn = int (*)(void* ld);
using ldap_set_option_fn = int (*)(void* ld, int option, const void* value);
using ldap_start_tls_s_fn = int (*)(void* ld, void** server_ctrls, void** client_ctrls);

// Slot 0 the handle, then the entry points in this order.
struct ldap_lib {
  void* handle;
  ldap_init_fn init;
  ldap_open_fn open;
  ldap_bind_s_fn bind_s;
  ldap_simple_bind_s_fn simple_bind_s;
  ldap_sasl_bind_s_fn sasl_bind_s;
  ldap_unbind_fn unbind;
  ldap_set_option_fn set_option;
  ldap_start_tls_s_fn start_tls_s;
};

constexpr int LDAP_PORT = 389;
constexpr int LDAP_OPT_PROTOCOL_VERSION = 17;
constexpr int LDAP_VERSION3 = 3;

ldap_lib* g_ldap_lib = nullptr;
void* g_ld = nullptr;

// The product's name first, then the names Debian's package installs.
const char* const LDAP_NAMES[] = {"libldap.so", "libldap.so.2", "libldap-2.5.so.0"};

}  // namespace

i32 vio_load_ldap_lib(void) {
  if (g_ldap_lib != nullptr && g_ldap_lib->handle != nullptr) return 1;
  if (g_ldap_lib == nullptr) {
    g_ldap_lib = static_cast<ldap_lib*>(std::calloc(1, sizeof(ldap_lib)));
    if (g_ldap_lib == nullptr) return 0;
  }
  void* h = auth_dlopen_first(LDAP_NAMES, sizeof LDAP_NAMES / sizeof LDAP_NAMES[0], "libldap.so");
  if (h == nullptr) return 0;
  ldap_lib t = {};
  bool ok = auth_dlsym(h, "ldap_init", &t.init);
  ok = auth_dlsym(h, "ldap_open", &t.open) && ok;
  ok = auth_dlsym(h, "ldap_bind_s", &t.bind_s) && ok;
  ok = auth_dlsym(h, "ldap_simple_bind_s", &t.simple_bind_s) && ok;
  ok = auth_dlsym(h, "ldap_sasl_bind_s", &t.sasl_bind_s) && ok;
  ok = auth_dlsym(h, "ldap_unbind", &t.unbind) && ok;
  ok = auth_dlsym(h, "ldap_set_option", &t.set_option) && ok;
  ok = auth_dlsym(h, "ldap_start_tls_s", &t.start_tls_s) && ok;
  if (!ok) {
    qz_dlclose(h);
    *g_ldap_lib = ldap_lib{};
    return 0;
  }
  t.handle = h;
  *g_ldap_lib = t;
  return 1;
}

i32 vio_ldap_init(const char* host) {
  if (host == nullptr || host[0] == '\0') return 0;
  if (vio_load_ldap_lib() == 0) {
    aq_printf_inner("qz ldap load library failed.\n");
    return EC_LDAP_AUTHENTICATION_FAILED;
  }
  // A second init replaces the connection instead of leaking it.
  if (g_ld != nullptr) {
    g_ldap_lib->unbind(g_ld);
    g_ld = nullptr;
  }
  void* ld = g_ldap_lib->open(host, LDAP_PORT);
  if (ld == nullptr) {
    aq_printf_inner("qz ldap open failed.\n");
    return EC_LDAP_AUTHENTICATION_FAILED;
  }
  const int version = LDAP_VERSION3;
  int rc = g_ldap_lib->set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (rc != 0) {
    aq_printf_inner("ldap set option of protocol version3 failed with 0x%x./n", static_cast<unsigned>(rc));
    g_ldap_lib->unbind(ld);
    return EC_LDAP_AUTHENTICATION_FAILED;
  }
  aq_printf_inner("Please input the password of LDAP key file.\n");
  rc = g_ldap_lib->start_tls_s(ld, nullptr, nullptr);
  if (rc != 0) {
    aq_printf_inner("ldap start tls failed with 0x%x.\n", static_cast<unsigned>(rc));
    // Binds must never go out in the clear: no connection is kept.
    g_ldap_lib->unbind(ld);
    return EC_LDAP_AUTHENTICATION_FAILED;
  }
  g_ld = ld;
  return 0;
}

i32 qz_ldap_auth_ssl(const char* dn, const char* password) {
  if (g_ld == nullptr || g_ldap_lib == nullptr || g_ldap_lib->handle == nullptr) return EC_LDAP_AUTHENTICATION_FAILED;
  if (dn == nullptr || dn[0] == '\0' || password == nullptr || password[0] == '\0')
    return EC_LDAP_AUTHENTICATION_FAILED;
  ldap_berval cred = {std::strlen(password), const_cast<char*>(password)};
  const int rc = g_ldap_lib->sasl_bind_s(g_ld, dn, nullptr, &cred, nullptr, nullptr, nullptr);
  if (rc == 0) return 0;
  aq_printf_inner("ldap bind failed with 0x%x.\n", static_cast<unsigned>(rc));
  return EC_LDAP_AUTHENTICATION_FAILED;
}

void vio_ldap_destroy(void) {
  if (g_ldap_lib == nullptr) return;
  if (g_ldap_lib->handle != nullptr) {
    if (g_ld != nullptr) g_ldap_lib->unbind(g_ld);
    qz_dlclose(g_ldap_lib->handle);
  }
  g_ld = nullptr;
  std::free(g_ldap_lib);
  g_ldap_lib = nullptr;
}
