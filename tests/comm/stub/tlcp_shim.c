/* A libssl that adds the five TLCP names to the machine's libssl (linked
 * behind it): the TLCP method is the TLS one, and the certificate, key and
 * cipher-list calls only record what they were given, one line each, in
 * the file named by QZT_SHIM_LOG. */
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>

#define API __attribute__((visibility("default")))

static void note(const char* what, const char* arg, int usage) {
  const char* path = getenv("QZT_SHIM_LOG");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  fprintf(f, "%s %s %d\n", what, arg, usage);
  fclose(f);
}

static const char* base(const char* p) {
  const char* s = p;
  for (; *p; p++)
    if (*p == '/') s = p + 1;
  return s;
}

API int SSL_CTX_use_gm_certificate_file(SSL_CTX* c, const char* file, int type, int usage) {
  (void)c;
  note("cert", base(file), type * 10 + usage);
  return 1;
}
API int SSL_CTX_use_gm_PrivateKey_file(SSL_CTX* c, const char* file, int type, int usage) {
  (void)c;
  note("key", base(file), type * 10 + usage);
  return 1;
}
API uint64_t SSL_CTX_set_options(SSL_CTX* c, uint64_t o) {
  (void)c;
  return o;
}
API int SSL_CTX_set_cipher_list(SSL_CTX* c, const char* list) {
  (void)c;
  note("ciphers", list, 0);
  return 1;
}
API const SSL_METHOD* TLCP_client_method(void) { return TLS_client_method(); }
API const SSL_METHOD* TLCP_server_method(void) { return TLS_server_method(); }
