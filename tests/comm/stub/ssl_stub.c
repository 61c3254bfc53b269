/* A stand-in for libssl and libcrypto (one file serves as both): every
 * entry point the TLS transport looks up, doing nothing useful, in builds
 * that leave out one name or another as a library generation (or a broken
 * build) would:
 *   STUB_NOSEC  without SSL_CTX_set_security_level (must not load)
 *   STUB_OLD    without OPENSSL_init_ssl, with the older initialisation
 *               pair and the locking interface
 *   STUB_NOTLS  without TLS_client_method and TLS_server_method
 * stub_* functions let the tests see what was called. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Keeps each entry point visible to a lookup by name even when the build hides symbols by default;
   the static state below can then be reached only through the stub_* functions. */
#define API __attribute__((visibility("default")))

/* Name of the last method constructor called, empty until one runs. The constructors share one
   method_tag address, so this string is the only thing that tells them apart. Nothing resets it. */
static const char* last_method = "";
static int method_tag;
/* Both callbacks stay null without STUB_OLD, because their setters are compiled out, and
   stub_has_locking_cb then gives 0. */
static void (*locking_cb)(int, int, const char*, int);
static unsigned long (*id_cb)(void);
/* Grows by one for each initialisation call and is never reset: the STUB_OLD pair adds 2 when both
   are called, a single OPENSSL_init_ssl adds 1. */
static int init_calls;

API const char* stub_last_method(void) { return last_method; }
API int stub_init_calls(void) { return init_calls; }
API int stub_has_locking_cb(void) { return locking_cb != 0 && id_cb != 0; }
/* Calls the installed lock callback as libcrypto would, or does nothing if there is none. The
   index n is passed on unchecked; CRYPTO_num_locks announces 3 locks, so 0 to 2 are the valid
   ones. */
API void stub_call_lock(int mode, int n) {
  if (locking_cb) locking_cb(mode, n, __FILE__, __LINE__);
}

/* libcrypto */
API unsigned long ERR_get_error_line_data(const char** f, int* l, const char** d, int* fl) {
  (void)f, (void)l, (void)d, (void)fl;
  /* Zero means an empty error queue, so a loop that drains it ends at once. The output parameters
     are left unwritten. */
  return 0;
}
API void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
  (void)e;
  /* The text is always empty, but it is terminated. With len 0 there is no room even for the
     terminator, so buf stays untouched. */
  if (len) buf[0] = 0;
}
API void ERR_remove_state(unsigned long pid) { (void)pid; }
API void* BIO_new_file(const char* f, const char* m) { (void)f, (void)m; return 0; }
API int BIO_free(void* b) { (void)b; return 1; }
API void* PEM_read_bio_X509(void* b, void** x, void* cb, void* u) { (void)b, (void)x, (void)cb, (void)u; return 0; }
API void* X509_STORE_CTX_get_current_cert(void* c) { (void)c; return 0; }
API int X509_STORE_CTX_get_error(void* c) { (void)c; return 0; }
API int X509_STORE_CTX_get_error_depth(void* c) { (void)c; return 0; }
API void* X509_get_subject_name(const void* x) { (void)x; return 0; }
/* Hands back the caller's buffer without writing to it, so its content is whatever the caller left
   there; a null b comes back as null. */
API char* X509_NAME_oneline(const void* n, char* b, int s) { (void)n, (void)s; return b; }
API const char* X509_verify_cert_error_string(long e) { (void)e; return ""; }
API void* X509_get_issuer_name(const void* x) { (void)x; return 0; }
/* Minus one is libcrypto's answer for a name without such an entry; b is not written. */
API int X509_NAME_get_text_by_NID(void* n, int nid, char* b, int l) { (void)n, (void)nid, (void)b, (void)l; return -1; }
API void X509_free(void* x) { (void)x; }
API void* PEM_read_bio_PrivateKey(void* b, void** k, void* cb, void* u) { (void)b, (void)k, (void)cb, (void)u; return 0; }
API void EVP_PKEY_free(void* k) { (void)k; }
#ifdef STUB_OLD
API void CRYPTO_set_id_callback(unsigned long (*f)(void)) { id_cb = f; }
API void CRYPTO_set_locking_callback(void (*f)(int, int, const char*, int)) { locking_cb = f; }
/* A count above zero lets a caller that allocates one lock per index do real work. */
API int CRYPTO_num_locks(void) { return 3; }
API int SSL_library_init(void) { init_calls++; return 1; }
API void SSL_load_error_strings(void) { init_calls++; }
#else
API int OPENSSL_init_ssl(uint64_t o, const void* s) { (void)o, (void)s; init_calls++; return 1; }
#endif

/* libssl */
API long SSL_CTX_ctrl(void* c, int cmd, long l, void* p) { (void)c, (void)cmd, (void)l, (void)p; return 0; }
API const void* TLSv1_server_method(void) { last_method = "TLSv1_server_method"; return &method_tag; }
API const void* TLSv1_client_method(void) { last_method = "TLSv1_client_method"; return &method_tag; }
#ifndef STUB_NOTLS
/* With STUB_NOTLS this pair is gone and only the TLSv1 constructors above remain, which
   stub_last_method makes visible. */
API const void* TLS_server_method(void) { last_method = "TLS_server_method"; return &method_tag; }
API const void* TLS_client_method(void) { last_method = "TLS_client_method"; return &method_tag; }
#endif
/* The block only has to be a non-null pointer that SSL_CTX_free can release. Its 16 bytes are
   uninitialised and no function here reads them. */
API void* SSL_CTX_new(const void* m) { (void)m; return malloc(16); }
API void SSL_CTX_set_verify(void* c, int m, void* cb) { (void)c, (void)m, (void)cb; }
API int SSL_CTX_load_verify_locations(void* c, const char* f, const char* p) { (void)c, (void)f, (void)p; return 1; }
API int SSL_CTX_set_default_verify_paths(void* c) { (void)c; return 1; }
API void SSL_CTX_free(void* c) { free(c); }
API int SSL_CTX_use_certificate_chain_file(void* c, const char* f) { (void)c, (void)f; return 1; }
API int SSL_CTX_use_PrivateKey_file(void* c, const char* f, int t) { (void)c, (void)f, (void)t; return 1; }
API int SSL_CTX_check_private_key(const void* c) { (void)c; return 1; }
/* Set-up of a context succeeds throughout this library, but no connection object can be had, so a
   caller that checks the result stops here. */
API void* SSL_new(void* c) { (void)c; return 0; }
API int SSL_clear(void* s) { (void)s; return 1; }
API void* SSL_get_session(const void* s) { (void)s; return 0; }
API long SSL_SESSION_set_timeout(void* s, long t) { (void)s, (void)t; return 0; }
API int SSL_set_fd(void* s, int fd) { (void)s, (void)fd; return 1; }
API void SSL_set_accept_state(void* s) { (void)s; }
API void SSL_set_connect_state(void* s) { (void)s; }
API int SSL_do_handshake(void* s) { (void)s; return -1; }
API int SSL_connect(void* s) { (void)s; return -1; }
API void SSL_free(void* s) { (void)s; }
API int SSL_read(void* s, void* b, int n) { (void)s, (void)b, (void)n; return -1; }
API int SSL_peek(void* s, void* b, int n) { (void)s, (void)b, (void)n; return -1; }
API int SSL_write(void* s, const void* b, int n) { (void)s, (void)b, (void)n; return -1; }
API void SSL_set_shutdown(void* s, int m) { (void)s, (void)m; }
API int SSL_shutdown(void* s) { (void)s; return 1; }
API int SSL_get_error(const void* s, int r) { (void)s, (void)r; return 5; }
API long SSL_get_verify_result(const void* s) { (void)s; return 0; }
API int SSL_CTX_use_PrivateKey(void* c, void* k) { (void)c, (void)k; return 1; }
API void SSL_CTX_set_default_passwd_cb(void* c, void* cb) { (void)c, (void)cb; }
#ifndef STUB_NOSEC
API void SSL_CTX_set_security_level(void* c, int l) { (void)c, (void)l; }
#endif
