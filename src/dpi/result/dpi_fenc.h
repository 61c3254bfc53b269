// Client-side column encryption: parameter values bound to encrypted
// columns are encrypted with their column key before they are sent, and
// values of encrypted columns in result rows are decrypted before they are
// converted.  Column keys come from the server wrapped with the key
// owner's public key (command 80); the owner's private key is read from
// "./femks/OWNER_rsa_private.pem" or "./femks/OWNER_sm2_private.pem".
//
// Two process-wide caches, each under its own mutex (held only for
// lookups, insertions and evictions, never around a round trip, a file
// read or a cryptographic operation): decrypted column keys by (key id,
// login user, login generation), at most 1,000 kept unless the oldest is
// in use, which belong to the sessions that fetched them and leave with
// them (con/dpi_con_keys.h), and loaded private keys by owner, at most
// 100.  Entries in use are pinned by an interlocked use count.  Key
// material is wiped when an entry is freed and never traced.
#pragma once

#include "dpi/con/dpi_con_keys.h"
#include "dpi/result/dpi_desc.h"
#include "qz/base.h"

struct dpi_cnvt_info;
struct dpi_con;
struct dpi_stmt;
struct msgbuf;

#define DPI_FECK_MAX 1024u         // largest wrapped column key
#define DPI_FENC_VALUE_MAX 32767u   // largest encrypted value, and the room of an out buffer
#define DPI_FENC_PKEY_CELLS 100u    // private keys kept before the oldest unused one goes

// Library start: empty caches, tables and mutexes.  1, or 0 when a table
// or mutex cannot be made (nothing is left behind).
i32 dpi_fenc_init(void);
// Library stop: frees every cached key (wiped) and private key, the tables
// and the mutexes.  Safe when the start failed or never ran.
void dpi_fenc_deinit(void);

// Encrypts one parameter value already in its stored form (type: its
// database type code) with the column key of info into out, which holds
// DPI_FENC_VALUE_MAX bytes; a searchable column gets u16 len1, u16 len2
// (little-endian) and both ciphertexts.  70000 with *out_len set, or
// -70107/-70108 (key), -70109 (encryption, a type a searchable column
// cannot take), -70111 (a REAL or DOUBLE that is not finite).  Failures
// of the key round trip are also recorded on the statement.
i32 dpi_fenc_encrypt(dpi_stmt* stmt, const u8* value, u32 len, const dpi_fenc_info* info, u16 type, u8* out,
                     i32* out_len);
// Whether the values of a result column arrive encrypted: an encrypted
// column on a connection in field-encryption mode.  Every read path asks
// this and decrypts such a value with dpi_fenc_decrypt before it converts
// it (a LOB's value whole, as it was stored).
inline bool dpi_fenc_col_on(const dpi_con* con, const dpi_desc_common* c) {
  return c->fenc_flag != 0 && con->col_enc_mode != 0;
}
// Decrypts one value of an encrypted column (for a searchable column only
// its first ciphertext) into out (DPI_FENC_VALUE_MAX bytes).  70000 with
// *out_len the plain length, -70107/-70108 (key) or -70110 (a frame whose
// lengths pass the value, a ciphertext the key does not open).
i32 dpi_fenc_decrypt(dpi_stmt* stmt, const u8* value, u32 len, const dpi_fenc_info* info, u8* out, i32* out_len);

// The value steps with the column key at hand (cipher id, key bytes):
// what dpi_fenc_encrypt and dpi_fenc_decrypt do after the key lookup, with
// the same results.  search: 1 for a searchable column.
i32 dpi_fenc_encrypt_with(u32 cipher_id, const u8* key, u32 key_len, const u8* value, u32 len, u8 search, u16 type,
                          u8* out, i32* out_len);
i32 dpi_fenc_decrypt_with(u32 cipher_id, const u8* key, u32 key_len, const u8* value, u32 len, u8 search, u8* out,
                          i32* out_len);

// The column-key request (command 80) and its reply: the cipher id and
// the wrapped key (dst: DPI_FECK_MAX bytes); the reply's check for the
// command table.
i32 dpi_req_fe_get_feck(msgbuf* buf, i32 key_id);
i32 dpi_resp_fe_get_feck(msgbuf* buf, const dpi_cnvt_info* cnvt, char* msg, i32* cipher_id, u16* n, u8* dst);
i32 dpi_validate_fe_get_feck(const msgbuf* buf);

// One round trip for a column key: the wrapped key (out: 1,024 bytes),
// its length and the cipher id of the key.  70000, or a negative code
// (the exchange's, or the server's, which is recorded on the statement
// with its text).
i32 dpi_fe_get_feck(dpi_stmt* stmt, i32 key_id, u8* out, u32* out_len, u32* cipher_id);
// Unwraps a column key with the private key of owner (RSA keys with OAEP
// padding, SM2 keys without a padding setting) into key (room
// DPI_FENC_KEY_MAX).  70000 with *key_len set, -70108 (an owner name that
// cannot name a file, no key file or both, a key that cannot be read or
// is protected by a passphrase) or -70107 (no libcrypto, the key does not
// unwrap or is longer than DPI_FENC_KEY_MAX).
i32 dpi_decrypt_feck(const char* owner, const u8* wrapped, u32 len, u8* key, i32* key_len);

// A pinned column key (the lookup of both directions; dpi_fenc_key of
// con/dpi_con_keys.h); release it with dpi_fenc_key_release.
// Finds or fetches the key of info for the statement's login user and
// the session its connection is logged on with: 70000 with *key pinned,
// or the code of the direction (encrypt 1: -70109 when libcrypto lacks
// the padding calls; -70107/-70108 otherwise).
i32 dpi_fenc_key_get(dpi_stmt* stmt, const dpi_fenc_info* info, i32 encrypt, dpi_fenc_key** key);
void dpi_fenc_key_release(dpi_fenc_key* key);

// Counts of the caches (for tests and checks; read under each mutex).
u32 dpi_fenc_key_count(void);
u32 dpi_fenc_pkey_count(void);
