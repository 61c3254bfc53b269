// Private records and helpers shared by the files of the crypto layer.
#pragma once

#include "crypto/cyt_lib.h"
#include "os/os_mutex.h"
#include "os/os_types.h"
#include "qz/crypto.h"

// ---- ids ----------------------------------------------------------------------

inline u32 cyt_alg(u32 id) { return id & CYT_ALG_MASK; }
inline u32 cyt_mode(u32 id) { return id & CYT_MODE_MASK; }

// Digest length of a built-in digest id; 0 for any other id.
inline u32 cyt_digest_size(u32 id) {
  switch (id) {
    case CYT_SHA224: return 28;
    case CYT_SHA256: return 32;
    case CYT_SHA384: return 48;
    case CYT_SHA512: return 64;
    case CYT_SM3: return 32;
    case CYT_MD5: return 16;
    case CYT_SHA1: return 20;
    default: return 0;
  }
}

// ---- tables and settings ---------------------------------------------------------

// The built-in row of an id whether or not it is supported now, or null.
const cyt_cipher* cyt_builtin_row(u32 id);

// Prints "<title>: length: N, data: <hex>" on the console (the debug dumps).
void cyt_print_hex(const char* title, u32 len, const u8* data);
// The IV used whenever a mode needs one and the caller gives none; it is
// part of the wire protocol (message encryption runs without an IV).
extern const u8 qz_default_iv[CYT_DEFAULT_IV_LEN];
// The 512-bit prime of the login key exchange (big-endian); the server and
// the protocol's test peer use the same one.
extern const u8 qz_DH_DEF_N[64];
// The login cipher suites by index.
extern const u32 qz_login_cipher_suite_arr[2];
extern i32 g_cyt_inited;     // successful starts not yet stopped
extern i32 cyt_check_flag;   // engine check mode (hosts only)

// ---- plug-in registry ----------------------------------------------------------------

struct cyt_ext_node {
  cyt_ext_crypto* plugin;
  cyt_ext_node* prev;
  cyt_ext_node* next;
};

struct cyt_cipher_node {
  cyt_cipher* cipher;
  cyt_cipher_node* prev;
  cyt_cipher_node* next;
};

struct cyt_cipher_list {
  u32 count;
  cyt_cipher_node* first;
  cyt_cipher_node* last;
};

struct cyt_update_ctl {
  os_mutex2 mutex;
  i32 state;
  u64 word1;
  u64 word2;
};

// Written only by the layer start and stop; read without a lock between.
struct cyt_ext_registry {
  u32 n_plugins;
  cyt_ext_node* first;
  cyt_ext_node* last;
  u32 loaded;                // 1 once a scan registered a plug-in library
  cyt_cipher_list accepted;  // findable by id and name
  cyt_cipher_list rejected;  // kept until unload, never found
  cyt_update_ctl ctl;
};

extern cyt_ext_registry qz_external_ciphers;

// 1 when plug-in ciphers can be looked up at all.
inline bool cyt_ext_ready() { return qz_external_ciphers.loaded != 0 && qz_external_ciphers.accepted.count != 0; }

// The first accepted plug-in cipher with this id, or null.
const cyt_cipher* cyt_ext_find_by_id(u32 id);
// Plug-in ciphers of the registry (accepted) in order: walk from first.
inline const cyt_cipher_node* cyt_ext_ciphers() { return qz_external_ciphers.accepted.first; }

// The directory scan of the layer start and the registry's release.
void cyt_ext_scan(void);
void cyt_ext_unload_all(void);

// ---- key sets ----------------------------------------------------------------------------

// The EVP path's raw-key form inside a key set.
struct cyt_evp_key {
  u8 header[8];
  u8 key[CYT_KEY_MAX];
  u16 key_len;
};
static_assert(sizeof(cyt_evp_key) <= sizeof(cyt_key_set), "the raw key fits a key set");
static_assert(sizeof(cyt_key_set) == 1032, "a key set is 1032 bytes");

// One whole EVP operation of a built-in row with a raw key of the row's
// key size (iv null: the default IV); false on any failure.  The caller
// checks the capacity.
bool cyt_evp_crypt(bool enc, const cyt_cipher* c, const u8* key, const u8* iv, const u8* src, u32 len, u8* dst,
                   u32* out_len);

// Key hash of the key-set cache (exposed for tests).
u32 cyt_cache_key_hash(const u8* key, u32 len);
// Entries now in the cache; -1 without a cache (tests).
i32 cyt_cache_count(void);
