/*
 * qz/gmssl.h - the GM-TLS transport (secure-transport kind 3, transport
 * kind 7): TLCP with SM2, SM3 and SM4 through a run-time loaded libgmssl,
 * its client context from a per-user certificate directory, the client
 * handshake over a connected TCP socket, the server context and accept of
 * a host program, and the check of a key device's user certificate.
 *
 * Conventions of this family:
 *
 *  - libgmssl is opened at run time into one process-wide table; its types
 *    are opaque: a context is a block of GMSSL_CTX_SIZE bytes and a
 *    connection one of GMSSL_CONN_SIZE bytes, both from os_malloc, handed
 *    to the library.  Fixed values: protocol GMSSL_PROTOCOL_TLCP, the one
 *    cipher suite GMSSL_SUITE_ECC_SM4_CBC_SM3, CA depth 4.
 *  - Lines go to standard error through the console printer; key
 *    passwords are never printed.
 *  - Contexts are read-only after creation; a connection belongs to one
 *    port.  Loading and release belong to the library's start and stop.
 *  - Nothing here halts.
 */
#ifndef QZ_GMSSL_H
#define QZ_GMSSL_H

#include "qz/base.h"
#include "qz/comm.h"

QZ_BEGIN_DECLS

struct qzenv;

#define GMSSL_PROTOCOL_TLCP 0x0101
#define GMSSL_SUITE_ECC_SM4_CBC_SM3 0xE013
#define GMSSL_CA_DEPTH 4
#define GMSSL_CERT_VERIFY_DEPTH 5
#define GMSSL_CTX_SIZE 504
#define GMSSL_CONN_SIZE 61288
#define GMSSL_SEND_PIECE 16352      /* bytes handed to tls_send at most at a time */
#define GMSSL_SM2_KEY_SIZE 97       /* the library's public-key record */
#define GMSSL_KEY_BUF_SIZE 256      /* the caller's key buffer of vio_cert_get_info */

/* Client start-up codes (the cell of vio_gmssl_client_startup). */
#define GMSSL_ERR_NOT_INIT 2021
#define GMSSL_ERR_NO_CA 2022
#define GMSSL_ERR_NO_CERT 2023
#define GMSSL_ERR_NO_KEY 2025
#define GMSSL_ERR_CTX 2026
#define GMSSL_ERR_NO_PASSWORD 2029

/* ==== library ======================================================================== */

/* Opens "./lib/libgmssl.so", else "libgmssl.so" (the product's library
 * search), and looks up the 21 entry points; all but
 * sm2_public_key_to_der are required.  1 when loaded (or already), 0 with
 * one event-log line when no library opens or a required name is missing
 * (then nothing stays loaded). */
QZ_API i32 vio_load_gmssl_lib(void);
/* 1 when every required slot of the table is filled, else 0. */
QZ_API i32 vio_load_gmssl_lib_check_funaddr(void);
/* Unloads the library and clears the table. */
QZ_API void vio_close_gmssl_lib(void);

/* ==== client ========================================================================= */

/* Once per process: loads the library and marks the client side ready.
 * 1, or 0 when the library does not load.  Called by the library start. */
QZ_API i32 vio_gmssl_client_init(void);
/* A client context: the key password must be given (else 2029, before any
 * file is looked at); the directory is dir when not empty, else
 * "./client_gmssl/" and user (one leading '/' dropped from "/x", "//x"
 * kept); "rootcacert.pem" (2022), "clientcert.pem" (2023) and
 * "clientkey.pem" (2025) must exist there; a context call failing gives
 * 2026; 2021 before vio_gmssl_client_init.  The context or NULL, the code
 * in *code (0 on success).  reserved is not read. */
QZ_API void* vio_gmssl_client_startup(const char* user, const char* reserved, i32* code, const char* dir,
                                      const char* key_password);
/* The same with the directory "./client_gmssl" and no password check. */
QZ_API void* vio_gmssl_client_startup_only_encryption(i32* code, const char* key_password);
/* Handshake over the connected socket of vio: switches it to kind 7 with
 * the GM-TLS operations; both socket time-outs are timeout_s during the
 * handshake and none after.  1, or 0 with the previous kind and
 * operations restored and no connection kept. */
QZ_API i32 vio_gmssl_client_connect(void* ctx, vio_obj* vio, i64 timeout_s);
/* Cleans up and frees a client context; NULL is ignored. */
QZ_API void vio_gmssl_client_close(void* ctx);
/* Unloads the library when the client side was initialised. */
QZ_API void vio_gmssl_client_destroy(void);

/* ==== server (host programs) ========================================================= */

/* The process-wide server context from "./server_gmssl": double_certs.pem,
 * signkey.pem and enckey.pem must exist, cacert.pem is used when present
 * (one that resolves but cannot be read fails).  Both passwords must be
 * given.  0 or -1. */
QZ_API i32 vio_gmssl_server_init(const char* sign_password, const char* enc_password);
/* Server handshake on the accepted socket of vio (as the client's).  1 or
 * 0; 0 without a server context. */
QZ_API i32 vio_gmssl_server_accept(vio_obj* vio, i64 timeout_s);
/* Frees the server context and unloads the library.  Returns 0. */
QZ_API i32 vio_gmssl_server_destroy(void);

/* ==== transport operations of kind 7 (installed by qz_vio_reset) ===================== */

QZ_API i32 vio_gmssl_errno(vio_obj* vio);
/* The library's receive: the bytes received, or its result unchanged. */
QZ_API i32 vio_gmssl_recv(vio_obj* vio, u8* buf, u32 len);
/* recv with MSG_PEEK | MSG_DONTWAIT on the raw socket; -1 without one. */
QZ_API i32 vio_gmssl_peek(vio_obj* vio, u8* buf, u32 len);
/* Sends in pieces of at most GMSSL_SEND_PIECE bytes: the total, or the
 * first result of the library other than 1. */
QZ_API i32 vio_gmssl_send(vio_obj* vio, const u8* buf, u32 len);
QZ_API i32 vio_gmssl_setkeepalive(vio_obj* vio, i32 on);
QZ_API i32 vio_gmssl_setnodelay(vio_obj* vio);
QZ_API i32 vio_gmssl_peer_addr(vio_obj* vio, char* text, u16* port, i32 with_mac);
/* Shuts a client connection down, cleans the connection up, closes the
 * socket and marks kind 3.  0, or the failing result. */
QZ_API i32 vio_gmssl_close(vio_obj* vio);
QZ_API i32 vio_gmssl_settimeout(vio_obj* vio, i32 which, u32 ms);
/* Frees the connection block and clears the pointer. */
QZ_API void vio_gmssl_free(vio_obj* vio);
/* Does nothing; 0. */
QZ_API i32 vio_gmssl_reset_linger(vio_obj* vio);

/* ==== certificate information ======================================================== */

/* Checks a user certificate (DER, cert_len bytes) against the CA file of
 * "./server_ukey/gmssl", "./server_ukey" (both "ca-cert.pem") or
 * "./server_gmssl/cacert.pem", the first that exists, with depth 5; writes
 * its common name (zero-ended) into name (room for 4,096 bytes) and its
 * SM2 public key in DER form into *key_buf (GMSSL_KEY_BUF_SIZE bytes; a
 * longer key gets a new block from env's memory, whose address replaces
 * *key_buf) with its length in *key_len.  Returns 0, -7094 (library),
 * -503 (memory), -2429 (CA file), -2426 (not signed by the CA), -2427
 * (unreadable certificate, or a library without sm2_public_key_to_der). */
QZ_API i32 vio_cert_get_info(struct qzenv* env, const u8* cert, u32 cert_len, char* name, u8** key_buf,
                             i32* key_len);

QZ_END_DECLS

#endif /* QZ_GMSSL_H */
