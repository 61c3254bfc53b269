// TLS and TLCP client contexts: the client side's process-wide start and
// stop, the certificate files of a login, and the context of each
// secure-transport kind.
//
// The client verifies the server: the configured CA file is its only trust
// anchor (no fall-back to the system's default paths), and the kinds that
// would leave the server unauthenticated or the session in clear text are
// refused unless the service file's SSL_VERIFY is 0, since the server, not
// the client, picks the kind.  Every failure path frees what it made.
#include <strings.h>
#include <sys/stat.h>

#include "comm/vio_ssl.h"
#include "os/os_dir.h"
#include "qz/util.h"

i32 ssl_client_init_flag = 0;
i32 g_vio_ssl_verify = 1;

namespace {

constexpr u32 PATH_SIZE = 257;

// The SSL_VERIFY switch of the client service file (default 1).
void read_verify_setting() {
  conf_global conf;
  conf_get_global_conf_value(CONF_FLAG_SSL_VERIFY, &conf);
  g_vio_ssl_verify = conf.ssl_verify == 0 ? 0 : 1;
  conf_destroy_global_conf(&conf);
}

// Library initialisation shared by both starts; false when it fails.
bool start_client_side() {
  if (vio_ssl_libray_init() != 1 || vio_ssl_load_error_strings() != 1) return false;
  vio_ssl_locks_create();
  read_verify_setting();
  ssl_client_init_flag = 1;
  return true;
}

// dir + "/" + name resolved (the name itself, else under the product
// home's "bin") into out; true when the file exists.
bool resolve_file(const char* dir, const char* name, char* out) {
  int n = std::snprintf(out, PATH_SIZE, "%s%s%s", dir, "/", name);
  if (n < 0 || static_cast<u32>(n) >= PATH_SIZE) return false;
  qz_get_valid_file_name(out, out);
  struct stat st;
  return ::stat(out, &st) == 0;
}

i32 fail(i32* code, i32 value, const char* line) {
  if (line != nullptr) COMM_CONSOLE("%s", line);
  *code = value;
  return value;
}

void* fail_ctx(void* ctx, i32* code, i32 value, const char* line) {
  fail(code, value, line);
  vio_ssl_report_errors();
  if (ctx != nullptr) g_ssl.ctx_free(ctx);
  return nullptr;
}

// The client certificate's common name against the user name (any case):
// 0, VIO_SSL_ERR_USER_CN, or -1 when the file does not read as PEM.
i32 check_cert_user(const char* cert, const char* user) {
  void* bio = g_ssl.bio_new_file(cert, "r");
  void* x509 = bio == nullptr ? nullptr : g_ssl.pem_read_bio_x509(bio, nullptr, nullptr, nullptr);
  if (x509 == nullptr) {
    COMM_CONSOLE("read private cert fail.\n");
    if (bio != nullptr) g_ssl.bio_free(bio);
    return -1;
  }
  char cn[129] = "";
  void* subject = g_ssl.x509_get_subject_name(x509);
  if (subject != nullptr) g_ssl.x509_name_get_text_by_nid(subject, ossl::NID_COMMON_NAME, cn, sizeof cn);
  g_ssl.bio_free(bio);
  g_ssl.x509_free(x509);
  return strcasecmp(cn, user == nullptr ? "" : user) == 0 ? 0 : VIO_SSL_ERR_USER_CN;
}

const void* client_method() {
  return g_ssl.tls_client_method != nullptr ? g_ssl.tls_client_method() : g_ssl.tlsv1_client_method();
}

// The certificate and key of a mutual-certificate context.
void* use_client_pair(void* ctx, i32* code, const char* cert, const char* key, const char* pass) {
  if (g_ssl.ctx_use_certificate_chain_file(ctx, cert) <= 0)
    return fail_ctx(ctx, code, VIO_SSL_ERR_CHAIN, "SSL_CTX_use_certificate_chain_file fail.\n");
  if (pass == nullptr || pass[0] == '\0') {
    if (g_ssl.ctx_use_private_key_file(ctx, key, ossl::FILETYPE_PEM) <= 0)
      return fail_ctx(ctx, code, VIO_SSL_ERR_PRIVATE_KEY, "SSL_CTX_use_PrivateKey_file fail.\n");
  } else {
    *code = vio_ssl_ctx_use_privatekey_file_pass(ctx, key, pass);
    if (*code < 0) return fail_ctx(ctx, code, VIO_SSL_ERR_PRIVATE_KEY, "vio_ssl_ctx_use_privatekey_file_pass fail.\n");
  }
  if (g_ssl.ctx_check_private_key(ctx) == 0)
    return fail_ctx(ctx, code, VIO_SSL_ERR_KEY_MISMATCH, "SSL_CTX_check_private_key fail.\n");
  return ctx;
}

}  // namespace

i32 vio_ssl_kind_allowed(i32 kind, i32* code) {
  const bool defined = kind >= VIO_SSL_MUTUAL && kind <= VIO_SSL_TLCP;
  if (kind == VIO_SSL_MUTUAL || kind == VIO_SSL_SERVER_CA || (g_vio_ssl_verify == 0 && defined)) return 1;
  COMM_CONSOLE("TLS kind %d refused by client settings.\n", kind);
  *code = VIO_SSL_ERR_KIND_REFUSED;
  return 0;
}

i32 vio_ssl_client_init(const char* path) {
  if (ssl_client_init_flag == 1) return 1;
  if (vio_load_ssl_lib_client(path) == 0) return 0;
  if (!start_client_side()) {
    vio_close_ssl_lib();
    return 0;
  }
  return 1;
}

void vio_ssl_client_destroy(void) {
  if (ssl_client_init_flag == 0) return;
  vio_ssl_locks_release();
  vio_close_ssl_lib();
  ssl_client_init_flag = 0;
}

void vio_ssl_client_close(void* ctx) {
  if (ctx != nullptr && g_ssl.ssl != nullptr) g_ssl.ctx_free(ctx);
}

i32 vio_ssl_client_cert_dir(const char* ssl_path, const char* user, char* dir, u32 dir_size, char* name,
                            u32 name_size) {
  const char* u = user == nullptr ? "" : user;
  if (u[0] == '/' && u[1] == '/') u += std::strlen(u) > 2 ? 2 : 0;
  else if (u[0] == '/') u += 1;
  size_t n = std::strlen(u);
  if (name != nullptr) {
    if (n >= name_size) return 0;
    std::memcpy(name, u, n + 1);
  }
  int w;
  if (ssl_path != nullptr && ssl_path[0] != '\0') {
    w = std::snprintf(dir, dir_size, "%s", ssl_path);
  } else {
    char upper[PATH_SIZE];
    if (n >= sizeof upper) return 0;
    for (size_t i = 0; i <= n; i++)
      upper[i] = u[i] >= 'a' && u[i] <= 'z' ? static_cast<char>(u[i] - 'a' + 'A') : u[i];
    w = std::snprintf(dir, dir_size, "%s%s%s", "./client_ssl", "/", upper);
  }
  return w >= 0 && static_cast<u32>(w) < dir_size ? 1 : 0;
}

void* vio_ssl_client_startup(const char* user, void*, i32* code, const char* dir, void*, void*, const char* pass,
                             i32 security_level, i32 kind) {
  *code = 0;
  if (ssl_client_init_flag == 0) return fail(code, VIO_SSL_ERR_NOT_INIT, nullptr), nullptr;
  if (vio_ssl_kind_allowed(kind, code) == 0) return nullptr;
  char ca[PATH_SIZE], cert[PATH_SIZE], key[PATH_SIZE];
  if (kind != VIO_SSL_NO_CERT && !resolve_file(dir, "ca-cert.pem", ca))
    return fail(code, VIO_SSL_ERR_NO_CA, "stat private key fail.\n"), nullptr;
  bool mutual = kind != VIO_SSL_NO_CERT && kind != VIO_SSL_SERVER_CA;
  if (mutual) {
    if (!resolve_file(dir, "client-cert.pem", cert))
      return fail(code, VIO_SSL_ERR_NO_CERT, "stat private cert fail.\n"), nullptr;
    i32 r = check_cert_user(cert, user);
    if (r < 0) return nullptr;
    if (r != 0) return fail(code, r, "case insense user compare fail.\n"), nullptr;
    if (!resolve_file(dir, "client-key.pem", key)) return fail(code, VIO_SSL_ERR_NO_KEY, "stat key file fail.\n"), nullptr;
  }
  void* ctx = g_ssl.ctx_new(client_method());
  if (ctx == nullptr) return fail_ctx(nullptr, code, VIO_SSL_ERR_CTX, nullptr);
  g_ssl.ctx_set_verify(ctx, kind == VIO_SSL_NO_CERT ? ossl::VERIFY_NONE : ossl::VERIFY_PEER,
                       reinterpret_cast<int (*)(int, void*)>(vio_ssl_verify_callback));
  g_ssl.ctx_set_default_passwd_cb(ctx, reinterpret_cast<int (*)(char*, int, int, void*)>(get_password_cb));
  // The configured CA file is the only trust anchor.
  if (kind != VIO_SSL_NO_CERT && g_ssl.ctx_load_verify_locations(ctx, ca, nullptr) == 0)
    return fail_ctx(ctx, code, VIO_SSL_ERR_CA_LOAD, "SSL_CTX_set_default_verify_paths fail.\n");
  g_ssl.ctx_set_security_level(ctx, security_level);
  if (!mutual) return ctx;
  return use_client_pair(ctx, code, cert, key, pass);
}

void* vio_ssl_tlcp_client_startup(i32* code, const char* dir) {
  *code = 0;
  if (ssl_client_init_flag == 0 || g_ssl.use_gm_certificate_file == nullptr ||
      g_ssl.use_gm_private_key_file == nullptr || g_ssl.ctx_set_options == nullptr ||
      g_ssl.ctx_set_cipher_list == nullptr || g_ssl.tlcp_client_method == nullptr)
    return fail(code, VIO_SSL_ERR_NOT_INIT, nullptr), nullptr;
  // TLCP as specified verifies nothing of the server.
  if (vio_ssl_kind_allowed(VIO_SSL_TLCP, code) == 0) return nullptr;
  char sign_cert[PATH_SIZE], sign_key[PATH_SIZE], enc_cert[PATH_SIZE], enc_key[PATH_SIZE];
  if (!resolve_file(dir, "client-sign.crt", sign_cert) || !resolve_file(dir, "client-sign.key", sign_key) ||
      !resolve_file(dir, "client-enc.crt", enc_cert) || !resolve_file(dir, "client-enc.key", enc_key))
    return fail(code, VIO_SSL_ERR_NO_CERT, nullptr), nullptr;
  void* ctx = g_ssl.ctx_new(g_ssl.tlcp_client_method());
  if (ctx == nullptr) return fail_ctx(nullptr, code, VIO_SSL_ERR_CTX, nullptr);
  bool ok = g_ssl.use_gm_certificate_file(ctx, sign_cert, ossl::FILETYPE_PEM, 0) != 0 &&
            g_ssl.use_gm_private_key_file(ctx, sign_key, ossl::FILETYPE_PEM, 0) != 0 &&
            g_ssl.use_gm_certificate_file(ctx, enc_cert, ossl::FILETYPE_PEM, 1) != 0 &&
            g_ssl.use_gm_private_key_file(ctx, enc_key, ossl::FILETYPE_PEM, 1) != 0 &&
            g_ssl.ctx_set_cipher_list(ctx, "ECC-SM4-CBC-SM3") > 0;
  if (!ok) return fail_ctx(ctx, code, VIO_SSL_ERR_PRIVATE_KEY, nullptr);
  return ctx;
}

i32 vio_ssl_ctx_use_privatekey_file_pass(void* ctx, const char* path, const char* pass) {
  void* bio = g_ssl.bio_new_file(path, "r");
  if (bio == nullptr) return -1;
  // No callback: the library takes the user data as the pass phrase.
  void* pkey = g_ssl.pem_read_bio_private_key(bio, nullptr, nullptr, const_cast<char*>(pass));
  if (pkey == nullptr) {
    g_ssl.bio_free(bio);
    return -1;
  }
  int r = g_ssl.ctx_use_private_key(ctx, pkey);
  g_ssl.bio_free(bio);
  g_ssl.evp_pkey_free(pkey);
  return r <= 0 ? -1 : 0;
}

void* vio_ssl_client_startup_only_encryption(i32* code) {
  *code = 0;
  if (g_ssl.ssl == nullptr) return fail(code, VIO_SSL_ERR_NOT_INIT, nullptr), nullptr;
  void* ctx = g_ssl.ctx_new(client_method());
  if (ctx == nullptr) return fail_ctx(nullptr, code, VIO_SSL_ERR_CTX, nullptr);
  return ctx;
}

void* vio_ssl_client_init_ex(i32* code) {
  *code = 0;
  if (vio_load_ssl_lib() == 0) return fail(code, VIO_SSL_ERR_NOT_INIT, nullptr), nullptr;
  if (ssl_client_init_flag == 0 && !start_client_side()) return fail(code, VIO_SSL_ERR_NOT_INIT, nullptr), nullptr;
  void* ctx = g_ssl.ctx_new(g_ssl.tlsv1_client_method());
  if (ctx == nullptr) return fail_ctx(nullptr, code, VIO_SSL_ERR_CTX, nullptr);
  return ctx;
}

i32 vio_ssl_verify_callback(i32 preverify, void* store) {
  if (preverify != 0) return preverify;
  // Only the server's own certificate may fail, and only on its dates:
  // the login check reports those itself.
  int depth = g_ssl.store_get_error_depth(store);
  long err = g_ssl.store_get_error(store);
  return depth <= 0 && vio_ssl_is_date_error(err) ? 1 : 0;
}

i32 get_password_cb(char*, i32, i32, void*) { return 0; }

i32 vio_ssl_set_not_resumable_session_callback(void*, i32) { return 1; }
