/* A stand-in libgmssl for the tests, over OpenSSL: the GM-TLS transport's
 * 21 names with the calls it makes.  TLS (1.2 or later) carries the
 * handshake (version 1.2), the x509 names read the DER certificates the tests make with
 * OpenSSL (SM2 ones included), and every constant and piece size the
 * transport hands over is appended to the file named by QZT_GMSSL_LOG.
 * Variants: STUB_NOSM2DER lacks sm2_public_key_to_der, STUB_NOREQ lacks a
 * required name (x509_name_get_common_name).  QZT_GMSSL_BIG_DER makes the
 * DER public key 300 bytes long. */
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Carries the transport's GM-TLS calls over ordinary OpenSSL objects. A context block receives an
   SSL_CTX from tls_ctx_init, then its certificates and keys; tls_init derives a connection from
   it, which needs a socket before the handshake, and data flows after that. Both blocks belong to
   the caller and hold only a small record at their start, so initialisation must come first and
   cleanup last. Success is 1 and failure -1, while 0 from tls_recv means the peer closed in order.
   The certificate calls stand apart and work on DER bytes. */
#define API __attribute__((visibility("default")))

typedef struct {
  /* Owned by the block: tls_ctx_cleanup frees it and zeroes the record, so a second cleanup finds
     NULL and does nothing. */
  SSL_CTX* ctx;
  int is_client;
} stub_ctx; /* at the start of the caller's 504-byte block */

typedef struct {
  SSL* ssl;
  /* Copied from the context by tls_init, so that tls_do_handshake knows whether to connect or to
     accept. */
  int is_client;
} stub_conn; /* at the start of the caller's 61,288-byte block */

/* Opens, appends and closes for each line, so a test can read the log while the transport is still
   running. It adds the newline itself, and without QZT_GMSSL_LOG it does nothing. */
static void note(const char* fmt, ...) {
  const char* path = getenv("QZT_GMSSL_LOG");
  if (path == NULL) return;
  FILE* f = fopen(path, "a");
  if (f == NULL) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

/* Hands OpenSSL the passphrase given as u, which keeps it from prompting on the terminal; a null u
   counts as an empty one. A passphrase of 8 characters needs a size of at least 9, otherwise -1
   makes the key fail to open. */
static int pass_cb(char* buf, int size, int rw, void* u) {
  (void)rw;
  const char* p = u;
  int n = p != NULL ? (int)strlen(p) : 0;
  if (n >= size) return -1;
  memcpy(buf, p, (size_t)n);
  return n;
}

API int gmssl_version_num(void) { return 30101; }

API int tls_ctx_init(void* block, int protocol, int is_client) {
  stub_ctx* c = block;
  note("ctx_init protocol=0x%04x client=%d", protocol, is_client);
  c->ctx = SSL_CTX_new(is_client ? TLS_client_method() : TLS_server_method());
  c->is_client = is_client;
  if (c->ctx == NULL) return -1;
  /* One full round as TLCP has it: a refused certificate fails both sides. */
  SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
  /* Capped at 1.2 because in TLS 1.3 the client finishes its handshake before the server has
     judged the client's certificate, so a refusal would reach the client only on a later read. */
  SSL_CTX_set_max_proto_version(c->ctx, TLS1_2_VERSION);
  SSL_CTX_set_num_tickets(c->ctx, 0);
  return 1;
}

API int tls_ctx_set_cipher_suites(void* block, const int* suites, size_t n) {
  (void)block;
  note("suites n=%zu first=0x%04x", n, n > 0 ? suites[0] : 0);
  /* Accepts exactly one suite. The test on n comes first, so an empty list is refused without
     reading suites[0]. The suite is only checked, not set on the SSL_CTX, so OpenSSL negotiates
     one of its own. */
  return n == 1 && suites[0] == 0xE013 ? 1 : -1;
}

API int tls_ctx_set_ca_certificates(void* block, const char* file, int depth) {
  stub_ctx* c = block;
  note("ca depth=%d", depth);
  note("ca file=%s", file);
  if (SSL_CTX_load_verify_locations(c->ctx, file, NULL) != 1) return -1;
  /* Without this call OpenSSL's default applies and the peer is not verified. A client checks the
     server's certificate; a server also refuses a client that sends none. */
  SSL_CTX_set_verify(c->ctx, c->is_client ? SSL_VERIFY_PEER : SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     NULL);
  SSL_CTX_set_verify_depth(c->ctx, depth);
  return 1;
}

/* Opens a PEM key and, if ctx is given, installs it. A null ctx only proves that the file and
   passphrase fit together. Returns 0 for a missing file, a wrong passphrase or a key that the
   context rejects. */
static int use_key(SSL_CTX* ctx, const char* file, const char* pass) {
  FILE* f = fopen(file, "r");
  if (f == NULL) return 0;
  EVP_PKEY* k = PEM_read_PrivateKey(f, NULL, pass_cb, (void*)pass);
  fclose(f);
  if (k == NULL) return 0;
  int ok = ctx == NULL || SSL_CTX_use_PrivateKey(ctx, k) == 1;
  /* SSL_CTX_use_PrivateKey took its own reference, so this one is released on both paths. */
  EVP_PKEY_free(k);
  return ok;
}

API int tls_ctx_set_certificate_and_key(void* block, const char* cert, const char* key, const char* pass) {
  stub_ctx* c = block;
  if (SSL_CTX_use_certificate_chain_file(c->ctx, cert) != 1 || !use_key(c->ctx, key, pass) ||
      SSL_CTX_check_private_key(c->ctx) != 1) {
    /* SSL_get_error consults the thread's error queue, so an entry left here could make a later
       read on a healthy connection look failed. */
    ERR_clear_error();
    return -1;
  }
  return 1;
}

API int tls_ctx_set_tlcp_server_certificate_and_keys(void* block, const char* certs, const char* sign_key,
                                                     const char* sign_pass, const char* enc_key,
                                                     const char* enc_pass) {
  stub_ctx* c = block;
  /* One TLS key does both jobs here; the encryption key must still open. */
  if (SSL_CTX_use_certificate_chain_file(c->ctx, certs) != 1 || !use_key(c->ctx, sign_key, sign_pass) ||
      !use_key(NULL, enc_key, enc_pass)) {
    ERR_clear_error();
    return -1;
  }
  return 1;
}

API void tls_ctx_cleanup(void* block) {
  stub_ctx* c = block;
  if (c->ctx != NULL) SSL_CTX_free(c->ctx);
  memset(c, 0, sizeof *c);
}

API int tls_init(void* block, const void* ctx_block) {
  stub_conn* t = block;
  const stub_ctx* c = ctx_block;
  /* SSL_new takes its own reference to the SSL_CTX, so the connection outlives a cleanup of the
     context block. */
  t->ssl = SSL_new(c->ctx);
  t->is_client = c->is_client;
  return t->ssl != NULL ? 1 : -1;
}

API int tls_set_socket(void* block, int sock) {
  stub_conn* t = block;
  /* The descriptor stays the caller's: freeing the SSL later does not close it. */
  return SSL_set_fd(t->ssl, sock) == 1 ? 1 : -1;
}

API int tls_do_handshake(void* block) {
  stub_conn* t = block;
  int r = t->is_client ? SSL_connect(t->ssl) : SSL_accept(t->ssl);
  ERR_clear_error();
  /* Anything but a completed handshake is -1, including a non-blocking socket that merely has to
     wait. */
  return r == 1 ? 1 : -1;
}

API int tls_send(void* block, const unsigned char* in, size_t len, size_t* sent) {
  stub_conn* t = block;
  /* Logged before the write, so the size of a piece whose send fails is recorded too. */
  note("send %zu", len);
  int r = SSL_write(t->ssl, in, (int)len);
  if (r <= 0) return -1;
  *sent = (size_t)r;
  return 1;
}

API int tls_recv(void* block, unsigned char* out, size_t len, size_t* got) {
  stub_conn* t = block;
  int r = SSL_read(t->ssl, out, (int)len);
  if (r > 0) {
    *got = (size_t)r;
    return 1;
  }
  /* Only a received close_notify gives 0. A connection cut off without one is an error, which lets
     the transport tell an orderly end from a truncated stream. */
  return SSL_get_error(t->ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

API int tls_shutdown(void* block) {
  stub_conn* t = block;
  if (t->ssl == NULL) return -1;
  /* SSL_shutdown returns 0 when our close_notify is out but the peer's has not arrived. That
     counts as success here, and nobody waits for the peer. */
  return SSL_shutdown(t->ssl) >= 0 ? 1 : -1;
}

API void tls_cleanup(void* block) {
  stub_conn* t = block;
  if (t->ssl != NULL) SSL_free(t->ssl);
  memset(t, 0, sizeof *t);
}

/* ---- certificates ---------------------------------------------------------------- */

static X509* parse(const unsigned char* der, size_t len) {
  /* d2i_X509 moves the pointer it is given, so a copy is passed and the caller's stays put. */
  const unsigned char* p = der;
  return d2i_X509(NULL, &p, (long)len);
}

/* Splits the first certificate off a run of DER ones. It is parsed only to validate and measure
   it: with 1500 bytes left and a first certificate of 700, *cert_len becomes 700, *in_len 800 and
   *in moves on by 700. *cert points into the caller's buffer, so nothing is to be freed. */
API int x509_cert_from_der(const unsigned char** cert, size_t* cert_len, const unsigned char** in, size_t* in_len) {
  const unsigned char* p = *in;
  X509* x = d2i_X509(NULL, &p, (long)*in_len);
  if (x == NULL) return -1;
  X509_free(x);
  *cert = *in;
  *cert_len = (size_t)(p - *in);
  *in_len -= *cert_len;
  *in = p;
  return 1;
}

/* Backs the pointer that x509_cert_get_subject returns. It stays valid until the next such call on
   the same thread, and a name longer than 4096 bytes is refused. */
static __thread unsigned char g_subject[4096];

API int x509_cert_get_subject(const unsigned char* cert, size_t len, const unsigned char** subject,
                              size_t* subject_len) {
  X509* x = parse(cert, len);
  if (x == NULL) return -1;
  unsigned char* out = NULL;
  int n = i2d_X509_NAME(X509_get_subject_name(x), &out);
  X509_free(x);
  if (n <= 0 || (size_t)n > sizeof g_subject) {
    OPENSSL_free(out);
    return -1;
  }
  memcpy(g_subject, out, (size_t)n);
  OPENSSL_free(out);
  *subject = g_subject;
  *subject_len = (size_t)n;
  return 1;
}

#ifndef STUB_NOREQ
static __thread unsigned char g_cn[1024];

API int x509_name_get_common_name(const unsigned char* name, size_t len, const unsigned char** cn, size_t* cn_len) {
  const unsigned char* p = name;
  X509_NAME* nm = d2i_X509_NAME(NULL, &p, (long)len);
  if (nm == NULL) return -1;
  /* Returns the length without the terminator, or -1 when the name has no common name. Text beyond
     1023 bytes is cut to fit g_cn. */
  int n = X509_NAME_get_text_by_NID(nm, NID_commonName, (char*)g_cn, sizeof g_cn);
  X509_NAME_free(nm);
  if (n < 0) return -1;
  *cn = g_cn;
  *cn_len = (size_t)n;
  return 1;
}
#endif

/* The key record: one length byte and the public point. */
API int x509_cert_get_subject_public_key(const unsigned char* cert, size_t len, void* key) {
  X509* x = parse(cert, len);
  if (x == NULL) return -1;
  unsigned char pt[128];
  size_t n = 0;
  int ok = EVP_PKEY_get_octet_string_param(X509_get0_pubkey(x), OSSL_PKEY_PARAM_PUB_KEY, pt, sizeof pt, &n);
  X509_free(x);
  /* An uncompressed point on a 256-bit curve is 65 bytes. The limit of 96 means the key record
     takes at most 97 bytes, and it keeps the one-byte DER lengths in sm2_public_key_to_der valid.
     RSA keys have no such point and fail here. */
  if (ok != 1 || n > 96) return -1;
  ((unsigned char*)key)[0] = (unsigned char)n;
  memcpy((unsigned char*)key + 1, pt, n);
  return 1;
}

#ifndef STUB_NOSM2DER
/* Writes at *out, moves *out past the result and adds to *out_len, so the caller must set both
   first and provide the room. */
API int sm2_public_key_to_der(const void* key, unsigned char** out, size_t* out_len) {
  static const unsigned char alg[] = {0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                      0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d};
  const unsigned char* k = key;
  size_t n = k[0];
  if (n == 0) return -1;
  /* 21 bytes of algorithm, 3 of bit string header and the point: 89 for a 65-byte point, or 91 in
     all with the outer tag and length. With the point capped at 96 the body reaches 120, still
     below 128, where DER would need a longer length form. */
  size_t body = sizeof alg + 3 + n;
  unsigned char* p = *out;
  *p++ = 0x30;
  *p++ = (unsigned char)body;
  memcpy(p, alg, sizeof alg);
  p += sizeof alg;
  *p++ = 0x03;
  *p++ = (unsigned char)(n + 1);
  *p++ = 0x00;
  memcpy(p, k + 1, n);
  p += n;
  if (getenv("QZT_GMSSL_BIG_DER") != NULL) {
    /* Here *out still marks the start. For the 91-byte key this adds 209 filler bytes, while the
       length inside the DER stays as it was. */
    memset(p, 0xA5, 300 - (size_t)(p - *out));
    p = *out + 300;
  }
  *out_len += (size_t)(p - *out);
  *out = p;
  return 1;
}
#endif

/* Turns a PEM file into DER certificates laid end to end, the form x509_cert_from_der and
   x509_certs_verify walk. The caller owns the buffer and releases it with free(). */
API int x509_certs_new_from_file(unsigned char** certs, size_t* len, const char* file) {
  FILE* f = fopen(file, "r");
  if (f == NULL) return -1;
  unsigned char* all = NULL;
  size_t total = 0;
  X509* x;
  while ((x = PEM_read_X509(f, NULL, NULL, NULL)) != NULL) {
    unsigned char* der = NULL;
    int n = i2d_X509(x, &der);
    X509_free(x);
    if (n <= 0) continue;
    unsigned char* grown = realloc(all, total + (size_t)n);
    /* realloc left the old block intact, so the certificates gathered so far are still returned. */
    if (grown == NULL) {
      OPENSSL_free(der);
      break;
    }
    all = grown;
    memcpy(all + total, der, (size_t)n);
    total += (size_t)n;
    OPENSSL_free(der);
  }
  /* The loop normally ends with a "no start line" error at the end of the file, which must not
     stay queued. */
  ERR_clear_error();
  fclose(f);
  if (total == 0) {
    free(all);
    return -1;
  }
  *certs = all;
  *len = total;
  return 1;
}

API int x509_certs_verify(const unsigned char* certs, size_t len, int certs_type, const unsigned char* roots,
                          size_t roots_len, int depth, int* result) {
  note("verify type=%d depth=%d", certs_type, depth);
  /* Takes only the first certificate; whatever follows it in certs is not used, and no
     intermediates are passed on below. An issuer is found only among the roots. */
  X509* leaf = parse(certs, len);
  if (leaf == NULL) return -1;
  X509_STORE* store = X509_STORE_new();
  const unsigned char* p = roots;
  const unsigned char* end = roots + roots_len;
  while (p < end) {
    X509* r = d2i_X509(NULL, &p, (long)(end - p));
    if (r == NULL) break;
    /* The store takes its own reference, so r is freed right after. Bytes that do not parse end
       the loop and leave the earlier roots in place. */
    X509_STORE_add_cert(store, r);
    X509_free(r);
  }
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, NULL);
  X509_STORE_CTX_set_depth(ctx, depth);
  int ok = X509_verify_cert(ctx);
  *result = ok == 1 ? 0 : X509_STORE_CTX_get_error(ctx);
  /* The context goes before the store and the leaf it refers to, and after its error code has been
     read. */
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(leaf);
  ERR_clear_error();
  return ok == 1 ? 1 : -1;
}
