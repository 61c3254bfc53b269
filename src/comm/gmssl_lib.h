// The entry-point table of the run-time loaded libgmssl (qz/gmssl.h).
#pragma once

#include <cstddef>

#include "qz/gmssl.h"

// The library's calls as the transport uses them: results 1 for success;
// contexts and connections are the caller's blocks; certificate texts are
// DER byte runs; certificate lists are allocated by the library with the
// system allocator (free()).
struct gmssl_func_lib {
  void* handle;
  int (*tls_recv)(void* conn, u8* out, size_t len, size_t* recvd);
  int (*tls_send)(void* conn, const u8* in, size_t len, size_t* sent);
  int (*tls_ctx_init)(void* ctx, int protocol, int is_client);
  int (*tls_shutdown)(void* conn);
  int (*tls_init)(void* conn, const void* ctx);
  int (*tls_set_socket)(void* conn, int sock);
  int (*tls_do_handshake)(void* conn);
  int (*tls_ctx_set_cipher_suites)(void* ctx, const int* suites, size_t count);
  int (*tls_ctx_set_tlcp_server_certificate_and_keys)(void* ctx, const char* certs, const char* sign_key,
                                                       const char* sign_pass, const char* enc_key,
                                                       const char* enc_pass);
  int (*tls_ctx_set_ca_certificates)(void* ctx, const char* file, int depth);
  int (*tls_ctx_set_certificate_and_key)(void* ctx, const char* cert, const char* key, const char* pass);
  int (*gmssl_version_num)(void);
  void (*tls_ctx_cleanup)(void* ctx);
  void (*tls_cleanup)(void* conn);
  int (*x509_cert_from_der)(const u8** cert, size_t* cert_len, const u8** in, size_t* in_len);
  int (*x509_cert_get_subject)(const u8* cert, size_t len, const u8** subject, size_t* subject_len);
  int (*x509_cert_get_subject_public_key)(const u8* cert, size_t len, void* key);
  int (*sm2_public_key_to_der)(const void* key, u8** out, size_t* out_len);  // optional
  int (*x509_certs_new_from_file)(u8** certs, size_t* len, const char* file);
  int (*x509_certs_verify)(const u8* certs, size_t len, int certs_type, const u8* roots, size_t roots_len,
                           int depth, int* result);
  int (*x509_name_get_common_name)(const u8* name, size_t len, const u8** cn, size_t* cn_len);
};

extern gmssl_func_lib gmssl_func_lib_tab;
