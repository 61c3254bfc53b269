/*
 * qz/auth.h - directory and operating-system authentication: a simple bind
 * against an LDAP directory over StartTLS (for a host server program), and
 * Kerberos tokens through GSSAPI (the client's "///" logins and the
 * server's check of such a token).
 *
 * Conventions of this family:
 *
 *  - Both libraries (libldap, libgssapi_krb5) are opened at run time into
 *    a process-wide table of entry points; a missing library or entry
 *    point makes only that feature unavailable, with one event-log line.
 *    Loading and release belong to one thread (the library's start and
 *    stop); the tables are read-only in between.
 *  - Passwords, distinguished names and tokens are never printed or
 *    logged.
 *  - LDAP results: 0 success, EC_LDAP_AUTHENTICATION_FAILED (-2513)
 *    failure.  Kerberos results: 1 or a record on success, 0 or NULL on
 *    failure; a failure releases everything the call allocated.
 *  - Nothing here halts.
 */
#ifndef QZ_AUTH_H
#define QZ_AUTH_H

#include "qz/base.h"

QZ_BEGIN_DECLS

/* ==== LDAP bind ====================================================================== */

/* Opens libldap into the process-wide table ("libldap.so" through the
 * product's library search, then the run-time names "libldap.so.2" and
 * "libldap-2.5.so.0"); every one of its eight entry points is required.
 * Returns 1 when loaded, 0 when the table cannot be allocated, no library
 * opens (one event-log line) or an entry point is missing (the library is
 * unloaded again). */
QZ_API i32 vio_load_ldap_lib(void);
/* Opens the process-wide LDAP connection to host ("name" or "name:port";
 * port 389 unless given), raises it to protocol version 3 and runs
 * StartTLS (the certificate checks are libldap's, e.g. LDAPTLS_CACERT).
 * An empty or NULL host: 0 and nothing done.  Returns 0, or -2513 with a
 * console line naming the failing step.  Not thread-safe. */
QZ_API i32 vio_ldap_init(const char* host);
/* One simple bind of dn with password on the process-wide connection.
 * Returns 0 when the directory accepts it; -2513 without a connection,
 * for an empty or NULL dn or password (a directory takes an empty
 * password as an unauthenticated bind, which must not pass as a login),
 * or when the bind fails.  Binds are serialised by the caller. */
QZ_API i32 qz_ldap_auth_ssl(const char* dn, const char* password);
/* Unbinds the connection, unloads the library and frees the table.
 * Harmless when nothing is loaded.  Not thread-safe. */
QZ_API void vio_ldap_destroy(void);

/* ==== Kerberos ======================================================================= */

#define AUTH_KIND_KERBEROS 2
#define AUTH_USER_NAME_MAX 125 /* the size the client login passes */

/* One authentication attempt, fields in order.  Allocated by the
 * auth_gen_* calls, freed by auth_info_free. */
typedef struct auth_info {
  u32 token_len;  /* bytes of token */
  u8* token;      /* the client's token (own block), NULL when none */
  void* cred;     /* GSSAPI credential (server side), NULL on the client */
  void* ctx;      /* GSSAPI security context */
  i32 cred_held;  /* 1: cred must be released */
  i32 ctx_held;   /* 1: ctx must be deleted */
} auth_info;

/* Opens libgssapi_krb5 into the process-wide table ("libgssapi_krb5.so"
 * through the product's library search, then "libgssapi_krb5.so.2");
 * all eleven entry points are required.  Returns 1, or 0 (one event-log
 * line when no library opens).  Called once by the library start. */
QZ_API i32 qz_auth_init(void);
/* Unloads the library and frees the table.  Harmless when not loaded. */
QZ_API void qz_auth_destroy(void);
/* Writes "qzserver@<canonical name of host>" into name (room for 266
 * bytes): an IPv4 text other than 255.255.255.255 is first replaced by its
 * reverse-resolved name.  Returns 1, or 0 when a lookup fails or the
 * canonical name has 257 characters or more. */
QZ_API i32 auth_get_service_name(const char* host, char* name);
/* The client token for the server at host: the default credential's
 * initial context token for the server's service name.  kind must be
 * AUTH_KIND_KERBEROS.  Returns the record, or NULL (not loaded, lookup
 * failure, no credential, a GSSAPI status other than complete or continue
 * needed, an empty token, out of memory). */
QZ_API auth_info* auth_gen_client_auth_info(i32 kind, const char* host);
/* The server side: accepts token (token_len bytes) with the credential of
 * this node's service name ("qzserver@" and the node name).  Returns the
 * record holding credential and context, or NULL when anything fails. */
QZ_API auth_info* auth_gen_server_auth_info(i32 kind, u32 token_len, const u8* token);
/* Writes the user part of the record's credential name (the default
 * credential for a client record) into buf, which holds size + 1 bytes:
 * the text up to the first '@' or '/', ended by a zero byte (it may be
 * empty).  Returns 1, or 0 when the name cannot be read or its user part
 * is longer than size. */
QZ_API i32 auth_get_cred_user_name(const auth_info* info, u32 size, char* buf);
/* Frees the token, deletes the context and releases the credential where
 * held, frees the record.  NULL is ignored; with the library already
 * unloaded only the memory is freed. */
QZ_API void auth_info_free(auth_info* info);

QZ_END_DECLS

#endif /* QZ_AUTH_H */
