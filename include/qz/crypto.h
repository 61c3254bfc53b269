/*
 * qz/crypto.h - the crypto layer (cyt_*): a run-time loaded libcrypto and
 * external cipher plug-ins behind one table of ciphers and digests.
 *
 * Conventions of this family (they differ from qz/base.h's defaults):
 *
 *  - Cipher ids.  Every cipher and digest is named by a u32 id.  Built-in
 *    ids (below 5000) are an algorithm code plus a work-mode code:
 *    algorithm = id & 0x1FFFFF80 (CYT_ALG_*), mode = id & 0x7F
 *    (CYT_MODE_*); the SM4 ciphers have algorithm 0 and ids 64 + mode.
 *    Ids of 5000 and above belong to plug-in ciphers.  Callers keep ids,
 *    never descriptors.
 *  - Results.  Predicates and most steps return 1 (yes, done) or 0 (no,
 *    failed); data operations return a byte length or -1; a few return a
 *    negative catalogue code (qz/errcodes.h), as each declaration says.
 *  - Start.  Nothing works before cyt_sys_init has loaded libcrypto:
 *    every cipher, digest, key and random operation goes through the
 *    library's entry points, and fails (0 or -1) while none is loaded.
 *    Start and stop are not thread-safe; everything else is, unless a
 *    declaration says otherwise.
 *  - Secrets.  Keys, IVs and passwords are never logged or printed by this
 *    layer; key material it copies into its own buffers is wiped before
 *    the call returns (the key-set cache keeps its entries until they are
 *    evicted or the layer stops, and wipes them then).  A missing key is
 *    an error: no call substitutes a built-in key.
 *  - Memory contexts.  A `qzenv *ctx` argument is the caller's memory
 *    environment (may be NULL in the client); it is used only for scratch
 *    memory, which is returned before the call ends.
 */
#ifndef QZ_CRYPTO_H
#define QZ_CRYPTO_H

#include "qz/base.h"

QZ_BEGIN_DECLS

/* Types of other families, used here through pointers only. */
struct qzenv;    /* session context, qz/os.h */
struct mem_heap; /* heap, qz/mem.h */

/* ---- ids ---------------------------------------------------------------- */

#define CYT_ALG_MASK 0x1FFFFF80u
#define CYT_MODE_MASK 0x7Fu
#define CYT_EXT_ID_MIN 5000u /* first plug-in id */

/* Algorithm codes. */
#define CYT_ALG_SM4 0u
#define CYT_ALG_DES 128u
#define CYT_ALG_DESEDE 256u
#define CYT_ALG_AES128 512u
#define CYT_ALG_AES192 1024u
#define CYT_ALG_AES256 2048u
#define CYT_ALG_SHA224 2176u
#define CYT_ALG_SHA256 2304u
#define CYT_ALG_SHA384 2432u
#define CYT_ALG_SHA512 2560u
#define CYT_ALG_SM3 2688u
#define CYT_ALG_RC4 4096u
#define CYT_ALG_MD5 4352u
#define CYT_ALG_SHA1 4608u
#define CYT_ALG_DESEDE_3KEY 4864u

/* Work modes of cyt_cipher.work_mode; 64 and above only on plug-ins. */
#define CYT_MODE_DEFAULT 0u
#define CYT_MODE_ECB 1u
#define CYT_MODE_CBC 2u
#define CYT_MODE_CFB 4u  /* full-block feedback */
#define CYT_MODE_CFB1 5u
#define CYT_MODE_CFB8 6u
#define CYT_MODE_OFB 8u
#define CYT_MODE_CBC_NOPAD 16u
#define CYT_MODE_ECB_NOPAD 32u
#define CYT_MODE_EXTKEY 64u   /* key referenced outside the layer */
#define CYT_MODE_STOREKEY 65u /* 'A' */
#define CYT_MODE_TRANS 66u    /* 'B': key exchange */
#define CYT_MODE_KEY_ID 67u
#define CYT_MODE_PWD_HASH 68u /* 'D': password digest */
#define CYT_MODE_UPDATE 69u   /* 'E' */
#define CYT_MODE_ZBMM 70u     /* 'F': page cipher tweaked by page address */

/* Descriptor kinds. */
#define CYT_KIND_BLOCK 1u
#define CYT_KIND_STREAM 2u
#define CYT_KIND_ASYM 3u
#define CYT_KIND_HASH 4u
#define CYT_KIND_HMAC 5u

/* The built-in ids, named as the table names them. */
#define CYT_SM4_ECB 65u
#define CYT_SM4_CBC 66u
#define CYT_SM4_CFB 68u
#define CYT_SM4_OFB 72u
#define CYT_SM4_ECB_NOPAD 96u
#define CYT_SM4_CBC_NOPAD 80u
#define CYT_DES_ECB 129u
#define CYT_DES_CBC 130u
#define CYT_DES_CFB 132u
#define CYT_DES_OFB 136u
#define CYT_DESEDE_ECB 257u
#define CYT_DESEDE_CBC 258u
#define CYT_DESEDE_CFB 260u
#define CYT_DESEDE_OFB 264u
#define CYT_DESEDE_3KEY_ECB 4865u
#define CYT_DESEDE_3KEY_CBC 4866u
#define CYT_DESEDE_3KEY_CFB 4868u
#define CYT_DESEDE_3KEY_OFB 4872u
#define CYT_AES128_ECB 513u
#define CYT_AES128_CBC 514u
#define CYT_AES128_CFB 516u
#define CYT_AES128_CFB1 517u
#define CYT_AES128_CFB8 518u
#define CYT_AES128_OFB 520u
#define CYT_AES192_ECB 1025u
#define CYT_AES192_CBC 1026u
#define CYT_AES192_CFB 1028u
#define CYT_AES192_CFB1 1029u
#define CYT_AES192_CFB8 1030u
#define CYT_AES192_OFB 1032u
#define CYT_AES256_ECB 2049u
#define CYT_AES256_CBC 2050u
#define CYT_AES256_CFB 2052u
#define CYT_AES256_CFB1 2053u
#define CYT_AES256_CFB8 2054u
#define CYT_AES256_OFB 2056u
#define CYT_RC4 4096u
#define CYT_MD5 4352u
#define CYT_SHA1 4608u
#define CYT_SHA224 2176u
#define CYT_SHA256 2304u
#define CYT_SHA384 2432u
#define CYT_SHA512 2560u
#define CYT_DES_ECB_NOPAD 160u
#define CYT_DES_CBC_NOPAD 144u
#define CYT_DESEDE_ECB_NOPAD 288u
#define CYT_DESEDE_CBC_NOPAD 272u
#define CYT_DESEDE_3KEY_ECB_NOPAD 4896u
#define CYT_DESEDE_3KEY_CBC_NOPAD 4880u
#define CYT_AES128_ECB_NOPAD 544u
#define CYT_AES128_CBC_NOPAD 528u
#define CYT_AES192_ECB_NOPAD 1056u
#define CYT_AES192_CBC_NOPAD 1040u
#define CYT_AES256_ECB_NOPAD 2080u
#define CYT_AES256_CBC_NOPAD 2064u
#define CYT_SM3 2688u

#define CYT_SYSCIPS_COUNT 56u    /* rows of the built-in table */
#define CYT_KEY_MAX 256u         /* longest key the engine takes */
#define CYT_NAME_MAX 128u        /* longest cipher or plug-in name */
#define CYT_NAME_BUF_SIZE 129u   /* a name buffer of the list calls */
#define CYT_HASH_CTX_SIZE 216u   /* caller memory of an own-path digest */
#define CYT_DEFAULT_IV_LEN 32u
#define CYT_DEFAULT_KEY_LEN 32u

/* ---- records ------------------------------------------------------------ */

struct cyt_ext_crypto;

/* One cipher or digest.  Built-in rows are constant apart from lib_cipher;
 * plug-in rows are made by the plug-in loader and live until the last
 * cyt_sys_destroy. */
typedef struct cyt_cipher {
  u32 id;
  const char* name;       /* matched case-insensitively by name lookups */
  u32 kind;               /* CYT_KIND_* */
  u32 block_size;         /* bytes; 0 for stream ciphers and digests */
  u32 key_size;           /* key bytes, digest bytes, or public-key bytes */
  u32 priv_key_size;      /* asymmetric plug-ins; else 0 */
  u32 ext_len;            /* most bytes cipher text exceeds plain text */
  u32 work_mode;          /* CYT_MODE_* */
  const char* lib_name;   /* libcrypto's name of the algorithm; NULL on plug-ins */
  void* lib_cipher;       /* fetched EVP object, or NULL */
  struct cyt_ext_crypto* plugin; /* owning plug-in; NULL on built-in rows */
} cyt_cipher;

/* An expanded key (key schedule, RC4 state, or on the EVP path the raw key)
 * of one cipher id and direction; it records neither, the caller keeps
 * them.  Copied by value. */
typedef struct cyt_key_set {
  u64 words[129]; /* 1032 bytes */
} cyt_key_set;

/* Column key record: filled by column encryption, read by the _ex calls. */
typedef struct cyt_col_enc_info {
  u32 cipher_id;
  u8 key_flag;             /* 'M': the key is released with the record */
  u8 key[CYT_KEY_MAX + 1];
  u16 key_len;
  u32 hash_id;
  u32 state;
  cyt_key_set* enc_key_set; /* prepared by cyt_encrypt_init, or NULL */
  cyt_key_set* dec_key_set; /* prepared by cyt_decrypt_init (may equal enc_key_set) */
} cyt_col_enc_info;

/* Reference to a key kept outside the layer (plug-in modes 64 and 'A'). */
typedef struct cyt_extkey_ref {
  u16 first;
  u16 second;
  i32 value;
  u8 store_slice_id;
} cyt_extkey_ref;

/* ---- plug-ins ------------------------------------------------------------- */

/* Entry points of a plug-in library (plain C names "cipher_*" and
 * "crypto_*").  Handles are opaque values the plug-in makes; "non-zero"
 * results mean success.  Entries whose call shape the plug-in interface
 * fixes elsewhere (asymmetric keys, key devices, key exchange, key update,
 * user authentication) are kept as cyt_ext_fn and cast by their callers. */
typedef void (*cyt_ext_fn)(void);
typedef u32 (*cyt_ext_get_count_fn)(void);
/* index from 1; writes id, name (the plug-in's text), kind, block and key size */
typedef i32 (*cyt_ext_get_info_fn)(u32 index, u32* id, const char** name, u8* kind, u32* block_size,
                                   u32* key_size);
typedef i32 (*cyt_ext_get_info_ex_fn)(u32 index, u32* id, const char** name, u8* kind, u32* block_size,
                                      u32* key_size, u8* work_mode);
/* para 0: u8 work mode; 1: u32 extension length; 2: u32 private-key size */
typedef i32 (*cyt_ext_get_para_fn)(u32 id, u32 para, void* value);
typedef i32 (*cyt_ext_get_key_id_fn)(u32 id, u8* buf, u32 cap, u32* len);
typedef i32 (*cyt_ext_free_key_id_fn)(u32 id, const u8* key_id, u32 len);
typedef i32 (*cyt_ext_init_fn)(u32 id, const u8* key, u32 key_len, void** handle);
typedef i32 (*cyt_ext_init_iv_fn)(u32 id, const u8* key, u32 key_len, const u8* iv, u32 iv_len, void** handle);
typedef i32 (*cyt_ext_text_size_fn)(u32 id, void* handle, u32 plain_len);
typedef i32 (*cyt_ext_crypt_fn)(u32 id, void* handle, const u8* src, u32 len, u8* dst, u32 cap);
typedef i32 (*cyt_ext_hash_init_fn)(u32 id, void** handle);
typedef i32 (*cyt_ext_hash_update_fn)(u32 id, void* handle, const u8* data, u32 len);
typedef i32 (*cyt_ext_hash_final_fn)(u32 id, void* handle, u8* out, u32 cap);
typedef i32 (*cyt_ext_cleanup_fn)(u32 id, void* handle);
typedef i32 (*cyt_ext_gen_random_fn)(u8* buf, i32 len);
typedef i32 (*cyt_ext_get_name_fn)(const char** name, u32* len);
typedef i32 (*cyt_ext_get_type_fn)(u32* type);
typedef i32 (*cyt_ext_mac_init_fn)(u32 id, const u8* key, u32 key_len, void** handle);
typedef i32 (*cyt_ext_mac_update_fn)(u32 id, const u8* data, u32 len, void* handle);
typedef i32 (*cyt_ext_mac_final_fn)(u32 id, void* handle, u8* out, u32 cap);

/* The 48 entry points in slot order; NULL when a name did not resolve. */
typedef struct cyt_ext_crypto_ops {
  cyt_ext_get_count_fn cipher_get_count;
  cyt_ext_get_info_fn cipher_get_info;
  cyt_ext_get_info_ex_fn cipher_get_info_ex;
  cyt_ext_get_para_fn cipher_get_para;
  cyt_ext_get_key_id_fn cipher_get_key_id;
  cyt_ext_free_key_id_fn cipher_free_key_id;
  cyt_ext_init_fn cipher_encrypt_init;
  cyt_ext_init_iv_fn cipher_encrypt_init_with_iv;
  cyt_ext_text_size_fn cipher_get_cipher_text_size;
  cyt_ext_crypt_fn cipher_encrypt;
  cyt_ext_init_fn cipher_decrypt_init;
  cyt_ext_init_iv_fn cipher_decrypt_init_with_iv;
  cyt_ext_crypt_fn cipher_decrypt;
  cyt_ext_hash_init_fn cipher_hash_init;
  cyt_ext_hash_update_fn cipher_hash_update;
  cyt_ext_hash_final_fn cipher_hash_final;
  cyt_ext_cleanup_fn cipher_cleanup;
  cyt_ext_fn cipher_asym_create_key_pair;
  cyt_ext_fn cipher_asym_sign;
  cyt_ext_fn cipher_asym_verify;
  cyt_ext_fn cipher_asym_sign_ex;
  cyt_ext_fn cipher_asym_verify_ex;
  cyt_ext_fn crypto_login;
  cyt_ext_fn crypto_logout;
  cyt_ext_fn crypto_read_cert;
  cyt_ext_fn crypto_get_cert_type;
  cyt_ext_gen_random_fn cipher_gen_random;
  cyt_ext_get_name_fn crypto_get_name;
  cyt_ext_get_type_fn crypto_get_type;
  cyt_ext_fn crypto_encrypt;
  cyt_ext_fn crypto_decrypt;
  cyt_ext_fn cipher_gen_respective_key;
  cyt_ext_fn cipher_gen_common_key;
  cyt_ext_fn cipher_trans_destroy_key;
  cyt_ext_fn cipher_encrypt_update_init;
  cyt_ext_fn cipher_encrypt_update;
  cyt_ext_fn cipher_user_auth_gen_key;
  cyt_ext_fn cipher_user_auth_destroy_key;
  cyt_ext_fn cipher_user_auth_sign;
  cyt_ext_fn cipher_user_auth_verify;
  cyt_ext_fn cipher_user_auth_gen_digest;
  cyt_ext_fn cipher_user_auth_check_digest;
  cyt_ext_fn cipher_user_auth_update;
  cyt_ext_fn cipher_user_auth_final;
  cyt_ext_fn cipher_get_auth_type;
  cyt_ext_mac_init_fn cipher_hash_mac_init;
  cyt_ext_mac_update_fn cipher_hash_mac_update;
  cyt_ext_mac_final_fn cipher_hash_mac_final;
} cyt_ext_crypto_ops;

#define CYT_EXT_FILE_NAME_MAX 256u
/* Plug-in types that callers look plug-ins up by. */
#define CYT_EXT_TYPE_CIPHER 1u
#define CYT_EXT_TYPE_AUTH 2u

/* One loaded plug-in library. */
typedef struct cyt_ext_crypto {
  void* handle;        /* the library's loader handle */
  const char* name;    /* the plug-in's own name, or NULL */
  u32 type;            /* the plug-in's own type, or 0 */
  char file_name[CYT_EXT_FILE_NAME_MAX + 1]; /* without directory */
  cyt_ext_crypto_ops ops;
} cyt_ext_crypto;

/* The process-wide plug-in registry, its state block and the key-set cache
 * entries are opaque. */
typedef struct cyt_ext_registry cyt_ext_registry;
typedef struct cyt_update_ctl cyt_update_ctl;
typedef struct cyt_cache_node cyt_cache_node;

/* ---- the libcrypto table ----------------------------------------------- */

/* One slot of the table of libcrypto entry points.  Slot CYT_LIB_HANDLE
 * holds the loader handle, slot CYT_LIB_STATUS the load status (status,
 * an i32), every other slot the address of the entry point of its name or
 * NULL.  The slot numbers are fixed. */
typedef union cyt_lib_slot {
  void* fn;
  i32 status;
} cyt_lib_slot;

#define CYT_LIB_SLOT_COUNT 199
enum cyt_lib_slot_no {
  CYT_LIB_HANDLE = 0,
  CYT_LIB_STATUS = 1,
  CYT_LIB_DES_SET_KEY_UNCHECKED = 2,
  CYT_LIB_DES_ECB_ENCRYPT = 3,
  CYT_LIB_AES_SET_ENCRYPT_KEY = 4,
  CYT_LIB_AES_SET_DECRYPT_KEY = 5,
  CYT_LIB_AES_ECB_ENCRYPT = 6,
  CYT_LIB_MD5_INIT = 7,
  CYT_LIB_MD5_UPDATE = 8,
  CYT_LIB_MD5_FINAL = 9,
  CYT_LIB_SHA1_INIT = 10,
  CYT_LIB_SHA1_UPDATE = 11,
  CYT_LIB_SHA1_FINAL = 12,
  CYT_LIB_SHA224_INIT = 13,
  CYT_LIB_SHA224_UPDATE = 14,
  CYT_LIB_SHA224_FINAL = 15,
  CYT_LIB_SHA256_INIT = 16,
  CYT_LIB_SHA256_UPDATE = 17,
  CYT_LIB_SHA256_FINAL = 18,
  CYT_LIB_SHA384_INIT = 19,
  CYT_LIB_SHA384_UPDATE = 20,
  CYT_LIB_SHA384_FINAL = 21,
  CYT_LIB_SHA512_INIT = 22,
  CYT_LIB_SHA512_UPDATE = 23,
  CYT_LIB_SHA512_FINAL = 24,
  CYT_LIB_RC4_SET_KEY = 25,
  CYT_LIB_RC4 = 26,
  CYT_LIB_RSA_NEW = 27,
  CYT_LIB_RSA_GENERATE_KEY = 28,
  CYT_LIB_RSA_PUBLIC_ENCRYPT = 29,
  CYT_LIB_RSA_PRIVATE_DECRYPT = 30,
  CYT_LIB_RSA_FREE = 31,
  CYT_LIB_RSAPUBLICKEY_DUP = 32,
  CYT_LIB_RSA_PKEY_CTX_CTRL = 33,
  CYT_LIB_RSA_SET0_KEY = 34,
  CYT_LIB_RSA_SET0_FACTORS = 35,
  CYT_LIB_RSA_SET0_CRT_PARAMS = 36,
  CYT_LIB_RSA_GET0_KEY = 37,
  CYT_LIB_RSA_GET0_FACTORS = 38,
  CYT_LIB_RSA_GET0_CRT_PARAMS = 39,
  CYT_LIB_BIO_NEW = 40,
  CYT_LIB_BIO_S_FILE = 41,
  CYT_LIB_BIO_CTRL = 42,
  CYT_LIB_BIO_READ = 43,
  CYT_LIB_BIO_FREE = 44,
  CYT_LIB_BIO_FREE_ALL = 45,
  CYT_LIB_BIO_NEW_FILE = 46,
  CYT_LIB_BIO_S_MEM = 47,
  CYT_LIB_BIO_NEW_MEM_BUF = 48,
  CYT_LIB_PEM_READ_BIO_X509 = 49,
  CYT_LIB_PEM_READ_BIO_RSA_PUBKEY = 50,
  CYT_LIB_PEM_READ_BIO_RSAPRIVATEKEY = 51,
  CYT_LIB_PEM_READ_BIO_PRIVATEKEY = 52,
  CYT_LIB_PEM_READ_BIO_PUBKEY = 53,
  CYT_LIB_PEM_WRITE_BIO_RSA_PUBKEY = 54,
  CYT_LIB_PEM_WRITE_BIO_RSAPRIVATEKEY = 55,
  CYT_LIB_PEM_WRITE_BIO_PUBKEY = 56,
  CYT_LIB_PEM_WRITE_BIO_PKCS8PRIVATEKEY = 57,
  CYT_LIB_D2I_X509 = 58,
  CYT_LIB_D2I_X509_BIO = 59,
  CYT_LIB_I2D_RSAPUBLICKEY = 60,
  CYT_LIB_ASN1_STRING_GET0_DATA = 61,
  CYT_LIB_ASN1_STRING_LENGTH = 62,
  CYT_LIB_X509_GET_PUBKEY = 63,
  CYT_LIB_X509_GET0_PUBKEY_BITSTR = 64,
  CYT_LIB_X509_VERIFY_CERT = 66,
  CYT_LIB_X509_VERIFY_CERT_ERROR_STRING = 67,
  CYT_LIB_X509_STORE_CTX_GET_ERROR = 68,
  CYT_LIB_X509_STORE_NEW = 69,
  CYT_LIB_X509_STORE_CTX_NEW = 70,
  CYT_LIB_X509_STORE_ADD_CERT = 71,
  CYT_LIB_X509_STORE_CTX_INIT = 72,
  CYT_LIB_X509_STORE_CTX_CLEANUP = 73,
  CYT_LIB_X509_STORE_CTX_FREE = 74,
  CYT_LIB_X509_STORE_FREE = 75,
  CYT_LIB_X509_STORE_ADD_LOOKUP = 76,
  CYT_LIB_X509_LOOKUP_HASH_DIR = 77,
  CYT_LIB_X509_LOOKUP_CTRL = 78,
  CYT_LIB_X509_LOOKUP_FILE = 79,
  CYT_LIB_X509_GET_SUBJECT_NAME = 80,
  CYT_LIB_X509_NAME_GET_TEXT_BY_NID = 81,
  CYT_LIB_X509_FREE = 82,
  CYT_LIB_X509_GET0_PUBKEY = 83,
  CYT_LIB_BN_NEW = 84,
  CYT_LIB_BN_BIN2BN = 85,
  CYT_LIB_BN_BN2BIN = 86,
  CYT_LIB_BN_NUM_BITS = 87,
  CYT_LIB_BN_FREE = 88,
  CYT_LIB_BN_SET_WORD = 89,
  CYT_LIB_DH_GENERATE_KEY = 90,
  CYT_LIB_DH_COMPUTE_KEY = 91,
  CYT_LIB_DH_CHECK = 92,
  CYT_LIB_DH_NEW = 93,
  CYT_LIB_DH_FREE = 94,
  CYT_LIB_DH_SET0_PQG = 95,
  CYT_LIB_DH_SET0_KEY = 96,
  CYT_LIB_DH_GET0_KEY = 97,
  CYT_LIB_RAND_SEED = 98,
  CYT_LIB_RAND_ADD = 99,
  CYT_LIB_RAND_BYTES = 100,
  CYT_LIB_RAND_CLEANUP = 101,
  CYT_LIB_CRYPTO_SET_LOCKING_CALLBACK = 102,
  CYT_LIB_CRYPTO_NUM_LOCKS = 103,
  CYT_LIB_CRYPTO_SET_ID_CALLBACK = 104,
  CYT_LIB_CRYPTO_THREADID_SET_CALLBACK = 105,
  CYT_LIB_CRYPTO_THREADID_SET_NUMERIC = 106,
  CYT_LIB_CRYPTO_FREE = 107,
  CYT_LIB_EC_KEY_FREE = 108,
  CYT_LIB_EC_KEY_GET0_PUBLIC_KEY = 109,
  CYT_LIB_EC_KEY_GET0_GROUP = 110,
  CYT_LIB_EC_POINT_POINT2HEX = 111,
  CYT_LIB_EVP_PKEY_CTX_NEW = 112,
  CYT_LIB_EVP_PKEY_CTX_NEW_ID = 113,
  CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING = 114,
  CYT_LIB_EVP_PKEY_CTX_FREE = 115,
  CYT_LIB_EVP_PKEY_GET1_RSA = 116,
  CYT_LIB_EVP_PKEY_ID = 117,
  CYT_LIB_EVP_PKEY_GET0_RSA = 118,
  CYT_LIB_EVP_PKEY_FREE = 119,
  CYT_LIB_EVP_PKEY_GET1_EC_KEY = 120,
  CYT_LIB_EVP_PKEY_KEYGEN_INIT = 121,
  CYT_LIB_EVP_PKEY_KEYGEN = 122,
  CYT_LIB_EVP_PKEY_ENCRYPT_INIT = 123,
  CYT_LIB_EVP_PKEY_DECRYPT_INIT = 124,
  CYT_LIB_EVP_PKEY_ENCRYPT = 125,
  CYT_LIB_EVP_PKEY_DECRYPT = 126,
  CYT_LIB_EVP_PKEY_IS_A = 127,
  CYT_LIB_EVP_PKEY_CTX_SET1_ID = 128,
  CYT_LIB_EVP_MD_CTX_NEW = 129,
  CYT_LIB_EVP_MD_CTX_FREE = 130,
  CYT_LIB_EVP_DIGESTINIT_EX = 131,
  CYT_LIB_EVP_DIGESTUPDATE = 132,
  CYT_LIB_EVP_DIGESTFINAL_EX = 133,
  CYT_LIB_EVP_DIGESTVERIFYINIT = 134,
  CYT_LIB_EVP_DIGESTVERIFYUPDATE = 135,
  CYT_LIB_EVP_DIGESTVERIFYFINAL = 136,
  CYT_LIB_EVP_CIPHER_CTX_NEW = 137,
  CYT_LIB_EVP_CIPHER_CTX_SET_PADDING = 138,
  CYT_LIB_EVP_CIPHER_CTX_FREE = 139,
  CYT_LIB_EVP_ENCRYPTINIT_EX = 140,
  CYT_LIB_EVP_ENCRYPTUPDATE = 141,
  CYT_LIB_EVP_ENCRYPTFINAL_EX = 142,
  CYT_LIB_EVP_DECRYPTINIT_EX = 143,
  CYT_LIB_EVP_DECRYPTUPDATE = 144,
  CYT_LIB_EVP_DECRYPTFINAL_EX = 145,
  CYT_LIB_EVP_SM4_ECB = 146,
  CYT_LIB_EVP_SM4_CBC = 147,
  CYT_LIB_EVP_SM4_CFB128 = 148,
  CYT_LIB_EVP_SM4_OFB = 149,
  CYT_LIB_EVP_SM3 = 150,
  CYT_LIB_EVP_AES_256_ECB = 152,
  CYT_LIB_EVP_AES_256_CBC = 153,
  CYT_LIB_EVP_AES_256_CFB1 = 154,
  CYT_LIB_EVP_AES_256_CFB8 = 155,
  CYT_LIB_EVP_AES_256_CFB128 = 156,
  CYT_LIB_EVP_AES_256_OFB = 157,
  CYT_LIB_EVP_AES_192_ECB = 158,
  CYT_LIB_EVP_AES_192_CBC = 159,
  CYT_LIB_EVP_AES_192_CFB1 = 160,
  CYT_LIB_EVP_AES_192_CFB8 = 161,
  CYT_LIB_EVP_AES_192_CFB128 = 162,
  CYT_LIB_EVP_AES_192_OFB = 163,
  CYT_LIB_EVP_AES_128_ECB = 164,
  CYT_LIB_EVP_AES_128_CBC = 165,
  CYT_LIB_EVP_AES_128_CFB1 = 166,
  CYT_LIB_EVP_AES_128_CFB8 = 167,
  CYT_LIB_EVP_AES_128_CFB128 = 168,
  CYT_LIB_EVP_AES_128_OFB = 169,
  CYT_LIB_EVP_DES_EDE = 174,
  CYT_LIB_EVP_DES_EDE_ECB = 175,
  CYT_LIB_EVP_DES_EDE_CFB64 = 176,
  CYT_LIB_EVP_DES_EDE_OFB = 177,
  CYT_LIB_EVP_DES_EDE_CBC = 178,
  CYT_LIB_EVP_DES_EDE3 = 179,
  CYT_LIB_EVP_DES_EDE3_ECB = 180,
  CYT_LIB_EVP_DES_EDE3_CFB64 = 181,
  CYT_LIB_EVP_DES_EDE3_OFB = 182,
  CYT_LIB_EVP_DES_EDE3_CBC = 183,
  CYT_LIB_EVP_MD5 = 184,
  CYT_LIB_EVP_MD5_SHA1 = 185,
  CYT_LIB_EVP_SHA1 = 186,
  CYT_LIB_EVP_SHA224 = 187,
  CYT_LIB_EVP_SHA256 = 188,
  CYT_LIB_EVP_SHA384 = 189,
  CYT_LIB_EVP_SHA512 = 190,
  CYT_LIB_EVP_SHA512_224 = 191,
  CYT_LIB_EVP_SHA512_256 = 192,
  CYT_LIB_EVP_MD_CTX_SET_PKEY_CTX = 193,
  CYT_LIB_EVP_CIPHER_FETCH = 194,
  CYT_LIB_EVP_CIPHER_FREE = 195,
  CYT_LIB_EVP_MD_FETCH = 196,
  CYT_LIB_EVP_MD_FREE = 197,
  CYT_LIB_ERR_PRINT_ERRORS = 198,
};

/* ==== library loading ===================================================== */

/* Loads libcrypto once: "./lib/libcrypto.so", then "libcrypto-3.so",
 * "libcrypto.so", "libcrypto.so.3" and "libcrypto.so.1.1" through the
 * product's loader; resolves every slot and checks the set.  Returns 1 when
 * the table is loaded (also when it already was).  Returns 0 with status
 * -115 (EC_CAN_NOT_LOAD_DEFAULT_CRYPTO_ENGINE, one event-log line "fail to
 * load libcrypto.so, ...") when no file opens, or -116
 * (EC_INITIAL_DEFAULT_CRYPTO_ENGINE_FAIL) when a required entry point is
 * missing; the library is then closed.  Sets cyt_get_enc_type.  Not
 * thread-safe: run by the layer start. */
QZ_API i32 cyt_load_ssl_lib(void);
/* The set check of the loader: 1 when every required entry point and every
 * group resolved (and sets the EVP switch: 1 when the whole EVP set
 * resolved, else 0); 0 at the first miss. */
QZ_API i32 cyt_load_ssl_lib_check_funaddr(void);
/* The table of CYT_LIB_SLOT_COUNT slots (never NULL).  A negative status
 * means the table is unusable; entry points are read-only between start
 * and stop. */
QZ_API cyt_lib_slot* cyt_get_ssl_lib(void);
/* Closes the library when loaded and clears every slot, the status
 * included.  Not thread-safe. */
QZ_API void cyt_ssl_lib_destroy(void);
/* The EVP switch: 1 when libcrypto offers its complete EVP cipher and
 * digest interface (SM4 and SM3 then exist, and AES, triple DES and every
 * digest run through EVP); 0 otherwise.  1 before any load. */
QZ_API i32 cyt_get_enc_type(void);
/* Stores the EVP switch (for tests and hosts that want the own loops); not
 * thread-safe with running operations. */
QZ_API void cyt_set_enc_type(i32 enc_type);
/* libcrypto's EVP cipher object for a built-in cipher id (the padding-free
 * ECB and CBC ids share their padded twin's object); NULL for single DES,
 * RC4, digests, unknown ids or a getter that did not resolve. */
QZ_API void* cyt_evp_get_cipher(u32 cipher_id);
/* With the EVP switch on, fetches every built-in row's lib_cipher by its
 * lib_name (property "provider=default"); the deinit frees them.  Both
 * return 0 and do nothing with the switch off.  Not thread-safe. */
QZ_API i32 cyt_global_evp_cache_init(void);
QZ_API i32 cyt_global_evp_cache_deinit(void);
/* EVP_DigestUpdate on an EVP digest context: its result (1 success). */
QZ_API i32 cyt_hash_update_evp(void* md_ctx, const void* data, u32 len);
/* EVP_DigestFinal_ex for a built-in digest id: the digest length, or -1
 * when the id is no built-in digest, out_cap is below the digest size
 * (the context is then untouched) or the library fails. */
QZ_API i32 cyt_hash_final_evp(u32 hash_id, void* md_ctx, u8* out, u32 out_cap);
/* Thread support of libcrypto 1.0: when the library has the locking and
 * thread-id entry points, makes one mutex per library lock and installs
 * the callbacks below.  Returns 0 (also when there is nothing to install)
 * or -503 (EC_OUT_OF_MEMORY; no callback installed).  The cleanup removes
 * the callbacks and frees the mutexes; returns 0.  Not thread-safe. */
QZ_API i32 cyt_multi_thread_setup(void);
QZ_API i32 cyt_multi_thread_cleanup(void);
/* Locking callback given to libcrypto 1.0: bit 0 of mode set enters lock
 * lock_no, clear leaves it (file and line unused).  Halts when the mutex
 * cannot be entered.  Requires lock_no below the library's lock count. */
QZ_API void cyt_set_locking_fun_callback(i32 mode, i32 lock_no, const char* reserved, i32 reserved_line);
/* Thread-id callbacks given to libcrypto 1.0: the calling thread's kernel
 * id, stored into the library's id object, or returned. */
QZ_API void cyt_threadid_fun_callback(void* thread_id);
QZ_API unsigned long cyt_threadid_fun_callback_deprecated(void);

/* ==== cipher table ========================================================== */

/* The built-in table itself (CYT_SYSCIPS_COUNT rows); the library updates a
 * row's support and plug-in fields when libcrypto is loaded and unloaded:
 * hosts read it, they do not write it. */
QZ_API_DATA cyt_cipher qz_syscips[CYT_SYSCIPS_COUNT];
/* The built-in table (qz_syscips); writes the count when count is given. */
QZ_API const cyt_cipher* cyt_get_syscips(u32* count);
/* CYT_SYSCIPS_COUNT. */
QZ_API u32 cyt_get_syscips_length(void);
/* The plug-in registry (both names give the same record). */
QZ_API cyt_ext_registry* cyt_get_external_ciphers(void);
QZ_API cyt_ext_registry* cyp_get_external_ciphers(void);
/* The descriptor of an id, or NULL: built-in rows only while supported
 * (cyt_cipher_is_supported); ids of 5000 and above among the accepted
 * plug-in ciphers; ids up to 4999 never reach the plug-ins. */
QZ_API const cyt_cipher* cyt_find_cipher_by_id(u32 cipher_id);
/* The descriptor whose name equals text case-insensitively (never the
 * lib_name), built-in rows first (only while supported, no fall-through),
 * then plug-in ciphers (an encryption cipher with a key over 256 bytes
 * gives NULL); NULL for a NULL text. */
QZ_API const cyt_cipher* cyt_find_cipher_by_name(const char* text);
/* 1 while the EVP switch is on; without it 1 for ids with a non-zero
 * algorithm code other than SM3 (the SM4 ids and SM3 count as unknown). */
QZ_API i32 cyt_cipher_is_supported(u32 cipher_id);
/* 1 unless the id is single DES or RC4: with the EVP switch on, such ids
 * run through libcrypto's EVP interface. */
QZ_API i32 cyt_cipher_is_evp(u32 cipher_id);
/* The login cipher suites: index 0 gives 132 (DES_CFB), 1 gives 2052
 * (AES256_CFB), any other index 0. */
QZ_API u32 cyt_get_login_cipher_suite_id(u32 index);

/* Classification of a descriptor: 1 or 0 (0 for NULL).
 *   is_encrypt: kind 1-3; is_sym_block_encrypt: kind 1; is_hash: kind 4
 *   but not a password digest (mode 68); is_hash_auth: kind 4; is_hmac:
 *   kind 5; is_nopad: mode 16, 32 or 64; is_ECB: mode 1 or 32; need_iv:
 *   mode 2, 4, 5, 6, 8 or 16; is_extkey: 64; is_storekey: 65; is_trans: 66;
 *   is_zbmm: 70. */
QZ_API i32 cyt_cipher_is_encrypt(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_sym_block_encrypt(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_hash(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_hash_auth(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_hmac(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_nopad(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_ECB(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_need_iv(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_extkey(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_storekey(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_trans(const cyt_cipher* cipher);
QZ_API i32 cyt_cipher_is_zbmm(const cyt_cipher* cipher);
/* Padding filter: 1 passes ciphers without padding, 2 ciphers that pad,
 * any other value everything. */
QZ_API i32 cyt_is_valid_on_pad(const cyt_cipher* cipher, u32 filter);
/* 1 when the id resolves to a descriptor of work mode 70. */
QZ_API i32 cyt_cipherid_is_zbmm(u32 cipher_id);

/* Name checks of configuration values.  Each refuses a NULL text, a text of
 * 256 bytes or more, and one that is empty or longer than 128 bytes after
 * its surrounding blanks are trimmed.  Return 1 and write the outputs when
 * the name is accepted, else 0 with the outputs untouched. */
/* An encryption cipher (kind 1-3) with key_size <= max_key, padding unless
 * allow_nopad; writes its id and ext_len (each output may be NULL). */
QZ_API i32 cyt_check_encrypt_name_low(const char* text, u32 max_key, u32* cipher_id, u32* ext_len,
                                      i32 allow_nopad);
/* The same with padding required. */
QZ_API i32 cyt_check_encrypt_name(const char* text, u32 max_key, u32* cipher_id);
/* An encryption cipher with key_size <= max_key that pads and has none of
 * the work modes 65, 66, 69 and 70. */
QZ_API i32 cyt_check_external_encrypt_name(const char* text, u32 max_key, u32* cipher_id);
/* A digest (cyt_cipher_is_hash) or keyed digest with key_size <= max_size;
 * writes its id and digest size. */
QZ_API i32 cyt_check_hash_name(const char* text, u32 max_size, u32* hash_id, u32* hash_size);
/* 1 when text equals "INNER" case-insensitively. */
QZ_API i32 cyt_is_hash_inner(const char* text);
/* Maps "aes-<128|192|256>-<ecb|cbc|cfb|cfb1|cfb8|cfb128|ofb>" (any case) to
 * a built-in id; -1 for anything else. */
QZ_API i32 cyt_get_aes_cipher(const char* text);

/* List requests for host programs.  The low 16 bits of a request word name
 * the source (0 built-in, 1 plug-ins, 2 both), the high 16 bits the
 * padding filter of cyt_is_valid_on_pad. */
QZ_API u32 cyt_get_list_flag(u32 request);
QZ_API u32 cyt_get_pad_flag(u32 request);
/* 56 for source 0, the accepted plug-in ciphers for 1, their sum for 2, 0
 * for any other request. */
QZ_API u32 dll_cyt_lst_len(u32 request);
/* Copy names into names[0..], each buffer CYT_NAME_BUF_SIZE bytes, and
 * write their number (u16, wraps).  Requires room for every name the
 * request can give (dll_cyt_lst_len, dll_cyt_get_crypto_len).
 *   cipher_name: encryption ciphers (kind 1-3) passing the padding filter,
 *     built-in rows in table order (sources 0, 2), then plug-ins (1, 2);
 *   hash_name: digests, built-in when the whole request is 0 or 2,
 *     plug-ins when it is 1 or 2;
 *   crypto_name: loaded plug-ins that have a name and at least one
 *     cipher, in load order. */
QZ_API void dll_cyt_get_cipher_name(u16* count, char** names, u32 request);
QZ_API void dll_cyt_get_hash_name(u16* count, char** names, u32 request);
QZ_API u32 dll_cyt_get_crypto_len(void);
QZ_API void dll_cyt_get_crypto_name(u16* count, char** names);

/* Size arithmetic. */
/* Cipher-text length of plain_len bytes, or -1 for digests and unknown ids
 * (plug-in ids ask the plug-in).  Padded ECB and CBC round up to the next
 * whole block (a full block of padding on a multiple); every other mode
 * keeps the length. */
QZ_API i32 cyt_get_cipher_text_size(u32 cipher_id, u32 plain_len);
/* Stored size of one encrypted column value: the cipher-text size, plus
 * the digest length of hash_id (none for -1 or unknown ids), plus 4 when
 * flag is 'M'; 0 when the cipher-text size is unknown. */
QZ_API u32 cyt_get_cipher_hash_col_size(u32 cipher_id, u32 hash_id, u32 plain_len, u8 flag);
/* Stored size of one LOB part: with header[0] == 1 (encrypted part) the
 * column size of len - 13 bytes plus the 13-byte header; otherwise len,
 * plus 4 when flag is 'M'.  Requires header readable and len >= 13 when
 * header[0] == 1 (else 0). */
QZ_API u32 cyt_get_lob_size(u32 cipher_id, u32 hash_id, u32 len, const u8* header, u8 flag);
/* Fitness of one plug-in descriptor (first argument unused): 0, or -2278
 * for a digest longer than 64 bytes / -2277 for a block cipher with a block
 * over 16 bytes or over 16 bytes of expansion per block, or a stream cipher
 * expanding 16 bytes past 32; a line goes to standard error through the
 * console printer. */
QZ_API i32 cyt_check_external_hash_algrorithm(void* reserved, const cyt_cipher* cipher);
QZ_API i32 cyt_check_external_encryption_algrorithm(void* reserved, const cyt_cipher* cipher);

/* ==== key schedules and block-mode loops ===================================== */

/* Block size of an algorithm code: 8 (DES, both triple DES), 16 (AES), 0
 * otherwise (RC4, SM4, digests, unknown). */
QZ_API u32 cyt_get_block_size(u32 alg);
/* Key size of an id's algorithm: 8, 16, 24, 16 (RC4), 16/24/32 (AES); 0
 * for algorithms without an own key schedule. */
QZ_API u32 cyt_get_key_size(u32 cipher_id);
/* Expands a key into *key_set for the own loops (direction 1 encrypt, 0
 * decrypt; CFB and OFB always get an encryption schedule).  Keys shorter
 * than the algorithm's key size are zero-extended, longer ones cut; RC4
 * takes the whole key (up to 256 bytes) when rc4_whole_key is 1, else 16
 * bytes.  The key-set cache answers first and learns new sets.  Returns
 * 1, or 0 for NULL arguments, a key over 256 bytes, an algorithm without
 * an own schedule (SM4 included) or no libcrypto.  Only the low 16 bits
 * of key_len count. */
QZ_API i32 cyt_gen_key_set(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set,
                           i32 direction, i32 rc4_whole_key);
/* A key-set buffer (1032 bytes, uninitialised) from the heap, or NULL. */
QZ_API cyt_key_set* cyt_malloc_key_sch(struct qzenv* ctx, struct mem_heap* heap);
/* One block (8 bytes for the DES family, 16 for AES) through the own key
 * set; in and out may be the same buffer; other algorithms do nothing. */
QZ_API void cyt_encrypt_single_block(u32 alg, const u8* in, u8* out, const cyt_key_set* key_set);
QZ_API void cyt_decrypt_single_block(u32 alg, const u8* in, u8* out, const cyt_key_set* key_set);
/* The own ECB and CBC loops of the DES family and AES.  *out_len holds the
 * capacity of out on entry and the output length on success.  Return 1, or
 * 0 for NULL arguments, an algorithm without blocks, a capacity too small,
 * a length that is no multiple of the block size where one is needed, or
 * (padded decryption) an empty input or bad padding: the pad byte must be
 * 1..block size and every pad byte equal to it.  Padded encryption adds
 * 1..block size bytes of value pad (PKCS #7).  The IV (one block) is
 * never modified; in and out may be the same buffer. */
QZ_API i32 cyt_ecb_encrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set);
QZ_API i32 cyt_ecb_decrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set);
QZ_API i32 cyt_cbc_encrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set,
                           const u8* iv);
QZ_API i32 cyt_cbc_decrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set,
                           const u8* iv);
QZ_API i32 cyt_ecb_encrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len,
                                 const cyt_key_set* key_set);
QZ_API i32 cyt_ecb_decrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len,
                                 const cyt_key_set* key_set);
QZ_API i32 cyt_cbc_encrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len,
                                 const cyt_key_set* key_set, const u8* iv);
QZ_API i32 cyt_cbc_decrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len,
                                 const cyt_key_set* key_set, const u8* iv);
/* Full-block CFB and OFB: len bytes of out (capacity len, any length);
 * the key set must be an encryption schedule.  Return 1, or 0 for NULL
 * arguments or an algorithm without blocks.  OFB decryption is its
 * encryption. */
QZ_API i32 cyt_cfb_encrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv);
QZ_API i32 cyt_cfb_decrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv);
QZ_API i32 cyt_ofb_encrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv);
QZ_API i32 cyt_ofb_decrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv);
/* Trace hook after each operation; records nothing (keys and data are
 * never traced). */
QZ_API void cyt_elog_report(const char* op_name, const u8* in, u32 in_len, const u8* out, u32 out_len,
                            const cyt_key_set* key_set, const u8* iv, u32 alg, u32 mode, i32 direction);
/* The setting that replaced the built-in key: 32 bytes, by default the
 * layer's historical key.  No operation of this layer uses it by itself; a
 * host that reads records written with it passes it explicitly.  Read-only
 * while set. */
QZ_API const u8* cyt_get_global_default_key(void);
/* Replaces that setting; key_len must be 32.  Returns 1, or 0 with the
 * setting unchanged.  Not thread-safe with readers. */
QZ_API i32 cyt_set_global_default_key(const u8* key, u32 key_len);

/* ==== symmetric encryption =================================================== */

/* The engine calls: encrypt or decrypt src_len bytes into dst (dst_cap
 * bytes) with a raw key.  Return the bytes written, or -1 on any failure:
 * unknown or unsupported id, a digest id, no key (NULL or key_len 0), a
 * key over 256 bytes, a capacity below cyt_get_cipher_text_size (encrypt)
 * or src_len (decrypt), a partial block without padding, bad padding.
 * Nothing is written past dst_cap.  Keys shorter than the cipher's
 * key_size are zero-extended, longer ones cut.  Modes with an IV use the
 * layer's default IV.  Plug-in ids go to their plug-in with that IV.  With
 * the check mode on (cyt_set_check_flag) the cipher writes into guarded
 * scratch memory from ctx, and the call halts with "Out of memory!",
 * "ENCRYPT ERROR!" or "DECRYPT ERROR!" when it cannot get it or the cipher
 * wrote past dst_cap. */
QZ_API i32 cyt_do_encrypt(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src,
                          u32 src_len, u8* dst, u32 dst_cap);
QZ_API i32 cyt_do_decrypt(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src,
                          u32 src_len, u8* dst, u32 dst_cap);
/* As the engine calls with a caller IV for built-in ids (plug-in ids give
 * -1; no check mode): the IV is zero-extended or cut to 32 bytes (NULL: the
 * default IV); RC4 keys with its whole key. */
QZ_API i32 cyt_do_encrypt_with_iv(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src,
                                  u32 src_len, u8* dst, u32 dst_cap, const u8* iv, u32 iv_len);
QZ_API i32 cyt_do_decrypt_with_iv(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src,
                                  u32 src_len, u8* dst, u32 dst_cap, const u8* iv, u32 iv_len);
/* Strict form for built-in and plug-in ids: key_len must equal the
 * cipher's key_size and, when the mode needs an IV, iv_len must be at
 * least its block size (iv NULL: the default IV); else -1.  Check mode as
 * the engine calls. */
QZ_API i32 cyt_do_encrypt_with_iv2(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src,
                                   u32 src_len, u8* dst, u32 dst_cap, const u8* iv, u32 iv_len);
QZ_API i32 cyt_do_decrypt_with_iv2(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src,
                                   u32 src_len, u8* dst, u32 dst_cap, const u8* iv, u32 iv_len);
/* With a column key record: plug-in ids run the plug-in with the record's
 * key; other ids run on the record's prepared key sets (RC4 on a copy, so
 * every value starts from the same key stream).  Length or -1. */
QZ_API i32 cyt_do_encrypt_ex(cyt_col_enc_info* info, const u8* src, u32 src_len, u8* dst, u32 dst_cap);
QZ_API i32 cyt_do_decrypt_ex(cyt_col_enc_info* info, const u8* src, u32 src_len, u8* dst, u32 dst_cap);
/* cyt_do_encrypt, then, on success and with console printing enabled,
 * prints both texts in hexadecimal on standard output (never the key). */
QZ_API i32 cyt_do_encrypt_for_eval(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src,
                                   u32 src_len, u8* dst, u32 dst_cap);
/* One-shot EVP calls with the default IV (first and fourth arguments
 * unused; the key must hold the cipher's key_size bytes).  dst must hold
 * cyt_get_cipher_text_size bytes (encrypt) or src_len (decrypt): there is
 * no capacity argument.  Length or -1. */
QZ_API i32 cyt_do_encrypt_evp(void* reserved, u32 cipher_id, const u8* key, u32 reserved_len, const u8* src,
                              u32 src_len, u8* dst);
QZ_API i32 cyt_do_decrypt_evp(void* reserved, u32 cipher_id, const u8* key, u32 reserved_len, const u8* src,
                              u32 src_len, u8* dst);
/* Releases a column key record's key sets (the record no longer refers to
 * them), clears its state word, and for key_flag 'M' wipes its key. */
QZ_API void cyt_clear_cache_info(cyt_col_enc_info* info);

/* Lower layer.  Key preparation: fills *key_set for one id and direction
 * (the raw key on the EVP path, else cyt_gen_key_set).  1, or 0 for an
 * unknown algorithm, no key (NULL or key_len 0) or a key over 256 bytes. */
QZ_API i32 cyt_encrypt_init(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set,
                            i32 rc4_whole_key);
QZ_API i32 cyt_decrypt_init(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set,
                            i32 rc4_whole_key);
/* The EVP path's raw-key form (8 zero bytes, the key cut or zero-extended
 * to key_size within 256 bytes, a u16 count): 1, or 0 for a NULL key set,
 * an unknown id or no key. */
QZ_API i32 cyt_encrypt_init_evp(u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set);
/* An encryption key set of a DES-family id: the EVP form where EVP
 * applies, else the own schedule (cyt_gen_key_set).  1, or 0 when no key
 * set could be made. */
QZ_API i32 cyt_gen_des_key(u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set);
/* One operation on a prepared key set: *cap_or_len holds the capacity of
 * dst on entry and the output length after a success.  iv NULL: the
 * default IV.  1, or 0 on any failure (nothing written past the
 * capacity).  CFB1 and CFB8 exist only on the EVP path.  An RC4 key set
 * advances with every use (the key stream continues). */
QZ_API i32 cyt_encrypt_low(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* cap_or_len,
                           cyt_key_set* key_set, const u8* iv);
QZ_API i32 cyt_decrypt_low(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* cap_or_len,
                           cyt_key_set* key_set, const u8* iv);
/* The low calls with a capacity: length or -1. */
QZ_API i32 cyt_encrypt(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst, u32 dst_cap);
QZ_API i32 cyt_decrypt(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst, u32 dst_cap);
QZ_API i32 cyt_encrypt_with_iv(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst,
                               u32 dst_cap, const u8* iv);
QZ_API i32 cyt_decrypt_with_iv(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst,
                               u32 dst_cap, const u8* iv);
/* The EVP path proper (no capacity: dst must hold the cipher-text size for
 * encryption and len for decryption); writes the length; 1 or 0. */
QZ_API i32 cyt_encrypt_low_evp(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* out_len,
                               cyt_key_set* key_set, const u8* iv);
QZ_API i32 cyt_decrypt_low_evp(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* out_len,
                               cyt_key_set* key_set, const u8* iv);
/* Ends an operation: frees the EVP digest context that cyt_hash_init made
 * for a built-in digest id; no effect for cipher key sets, own-path digest
 * memory or NULL. */
QZ_API void cyt_cleanup(u32 cipher_id, void* ctx);

/* ==== digests ================================================================= */

/* Three-step digests of built-in ids.  *ctx_ref: on the own path (EVP
 * switch off) the caller's memory of CYT_HASH_CTX_SIZE bytes, 8-aligned;
 * on the EVP path init replaces it with a library context that cyt_cleanup
 * frees (and sets it to NULL when it fails).  init: 1 or 0 (unsupported
 * id, SM3 without EVP, no memory); update: 1, or 0 when nothing was fed. */
QZ_API i32 cyt_hash_init(u32 hash_id, void** ctx_ref);
QZ_API i32 cyt_hash_update(u32 hash_id, void* ctx, const void* data, u32 len);
/* Writes the digest into out: its length, or 0 (own path) / -1 (EVP path)
 * when out_cap is below the digest size or the digest fails. */
QZ_API i32 cyt_hash_final(u32 hash_id, void* ctx, u8* out, u32 out_cap);
/* The EVP start of cyt_hash_init: 1 with *md_ctx set, or 0. */
QZ_API i32 cyt_hash_init_evp(u32 hash_id, void** md_ctx);
/* One-shot digest: the digest length, 0 or -1 when out_cap is short (see
 * cyt_hash_final), -1 when the digest cannot start.  Plug-in digests (ids
 * of 5000 and above) run through their plug-in. */
QZ_API i32 cyt_hash_gen_digest(u32 hash_id, const void* data, u32 len, u8* out, u32 out_cap);
/* Keyed digest for plug-in kind 5, the plain digest (key unused) for kind
 * 4, else -1. */
QZ_API i32 cyt_hash_gen_digest_ex(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len, u8* out,
                                  u32 out_cap);
/* Keyed digest through the id's plug-in: its length, or -1. */
QZ_API i32 cyt_hash_mac_gen_digest(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len, u8* out,
                                   u32 out_cap);
/* 1 when the recomputed digest is exactly expected_len bytes equal to
 * expected; 0 otherwise and for expected_len above 1024. */
QZ_API i32 cyt_hash_check_digest(u32 hash_id, const void* data, u32 len, const u8* expected, u32 expected_len);
QZ_API i32 cyt_hash_check_digest_ex(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len,
                                    const u8* expected, u32 expected_len);
/* cyt_hash_gen_digest_ex that, for a keyed digest and with console
 * printing enabled, prints the input and the digest in hexadecimal on
 * standard output (never the key). */
QZ_API i32 cyt_hash_gen_digest_ex_for_eval(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len,
                                           u8* out, u32 out_cap);
/* The printing form when print is non-zero, else cyt_hash_gen_digest_ex. */
QZ_API i32 cyt_hash_gen_digest_ex2(u32 hash_id, const u8* key, u32 key_len, const void* data, u32 len, u8* out,
                                   u32 out_cap, i32 print);
/* The password digest: the id of the plug-in password digest (kind 4, mode
 * 68, key_size <= 256) named by name; else (one event-log line "Invalid
 * AUTH_ENCRYPT_NAME, ignore it." for a non-empty name) fallback_id when
 * non-zero; else 2560 (SHA-512, logged "Using SHA512 as password hash!"). */
QZ_API u32 cyt_get_user_passwd_def_hash_id(const char* name, u32 fallback_id);

/* ==== login key exchange ======================================================= */

/* Diffie-Hellman over the layer's fixed 512-bit group (generator 5).
 * Step 1 makes the own key pair: private value and public key, each 64
 * bytes big-endian, left-padded with zeros; writes 64 into *len.  Returns
 * 1, or 0 (*len 0; untouched when an output is NULL) when libcrypto is not
 * loaded or fails.  The private value is a secret: the caller wipes it
 * after step 2. */
QZ_API i32 qz_dh_gen_respective_key(u8* priv_key, u8* pub_key, u32* len);
/* Step 2: the shared secret of the own pair and the peer's 64-byte public
 * key, written into key_out (64 bytes) as libcrypto computes it, without
 * leading zero bytes and unpadded; the caller takes the suite cipher's key
 * length from its front.  Returns 1, or 0 (key_out undefined). */
QZ_API i32 qz_dh_gen_common_key(const u8* pub_key, const u8* priv_key, const u8* peer_pub_key, u8* key_out);

/* ==== key-set cache ============================================================= */

/* Creates the process-wide cache of expanded keys (a 10 MiB pool "CYT_CACHE"
 * with least-recently-used eviction); nothing for a NULL ctx or when it
 * exists.  The deinit frees it and every entry (wiped).  Not thread-safe
 * with each other; everything below is. */
QZ_API void cyt_cache_init(struct qzenv* ctx);
QZ_API void cyt_cache_deinit(struct qzenv* ctx);
/* Copies the cached set of (id, key bytes, direction) into *key_set: 1 on a
 * hit (the entry becomes most recent), 0 on a miss or without a cache.
 * Only the low 16 bits of key_len count; keys over 256 bytes miss. */
QZ_API i32 cyt_cache_get_keyset(u32 cipher_id, const u8* key, u32 key_len, u32 direction, cyt_key_set* key_set);
/* Stores a copy; nothing without a cache, for an existing equal entry, a
 * key over 256 bytes, or when the pool gives no block. */
QZ_API void cyt_cache_insert_keyset(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len,
                                    const cyt_key_set* key_set, u32 direction);
/* The most recent entry holding exactly this key set for (id, direction),
 * or NULL.  The entry stays valid only until the next insert or deinit. */
QZ_API cyt_cache_node* cyt_search_key_set(const cyt_key_set* key_set, u32 cipher_id, u32 direction);
/* Take and release the cache lock (halts when it cannot be entered);
 * nothing without a cache. */
QZ_API void cyt_enter(void);
QZ_API void cyt_leave(void);

/* ==== plug-ins ==================================================================== */

/* Loads the library dir/file_name (at most 256 characters), registers it
 * under the name and type it reports and validates each cipher it offers
 * (accepted ones become findable by id and name, refused ones are logged).
 * A library that cannot be opened, lacks the minimum entry points, reports
 * a name over 128 characters or a name and type already registered, or is
 * not owned by root or the effective user or is writable by group or
 * others (the file or its directory), is dropped with an event-log line.
 * Not thread-safe: run by the layer start. */
QZ_API void cyt_load_one_external_lib(const char* dir, const char* file_name);
/* Opens path (ending in ".so") into the record and resolves the entry
 * points: 1 when the minimum set is present, else 0 (library closed). */
QZ_API i32 external_ciphers_load(cyt_ext_crypto* plugin, const char* path);
/* Closes the record's library, when open, and clears its handle. */
QZ_API void crypto_engine_unload(cyt_ext_crypto* plugin);
/* 1 when name is NULL or no registered plug-in has that name
 * (case-insensitively) and type; else 0. */
QZ_API i32 cyt_check_external_crypto_info(const char* name, u32 type);
/* Validation of one plug-in cipher row of file_name: 1 valid; 0 refused
 * with its event-log line (built-in id or name, name or id of an accepted
 * plug-in cipher, ext_len over 256, name over 128, missing entry points of
 * its work mode). */
QZ_API i32 cyt_check_external_cipher_info(const cyt_cipher* cipher, const char* file_name);
/* 0 for work mode 64 with a block size that is 0 or no power of two, else 1. */
QZ_API i32 cyt_check_external_work_mode(const cyt_cipher* cipher);
/* 1 when key_size fits its kind: at most 256 for encryption, at most 64 for
 * digests (not password digests) and keyed digests; 0 otherwise. */
QZ_API i32 cyt_check_external_kh_size(const cyt_cipher* cipher);
/* 1 for work modes 65 and 69 (key update). */
QZ_API i32 cyt_check_update_key(const cyt_cipher* cipher);
/* The name of a work mode ("ECB", "EXTKEY", "SPECIAL", ... "UNKNOWN"). */
QZ_API const char* cyt_get_work_mode(u8 work_mode);
/* The first plug-in in load order whose name equals name
 * case-insensitively and whose type equals type; NULL for a NULL or empty
 * name, none loaded, or no match. */
QZ_API cyt_ext_crypto* cyt_find_crypto(const char* name, u32 type);
/* The registry's state word, read under its lock; the set stores it and
 * returns 1 when it changed, 0 when it already held state.  Valid between
 * start and stop. */
QZ_API i32 cyt_get_state(void);
QZ_API i32 cyt_set_state(i32 state);
/* A key for a plug-in cipher: a key id (work mode 67) or key_size random
 * letters and digits (buf must hold key_size bytes).  0, or -2295
 * (EC_FAILED_TO_GENERATE_KEY) / -2294 (EC_FAILED_TO_FREE_KEY) with no key
 * left behind. */
QZ_API i32 cyt_generate_key(const char* plugin_name, const cyt_cipher* cipher, u8* buf, u32 cap, u32* len);
/* A key id from the cipher's plug-in: 0 when it has exactly key_size bytes;
 * -2295, or -2294 when the unfit id cannot be released. */
QZ_API i32 cyt_generate_kid(const cyt_cipher* cipher, u8* buf, u32 cap, u32* len);
/* Releases a key id through the plug-in: 0 or -2294. */
QZ_API i32 cyt_free_kid(const cyt_cipher* cipher, const u8* key_id, u32 len);
/* Fills an external key reference (store slice 0) / sets its store slice. */
QZ_API void cyt_write_key(u16 first, u16 second, i32 value, cyt_extkey_ref* ref);
QZ_API void cyt_update_store_slice_id(u8 slice_id, cyt_extkey_ref* ref);

/* ==== random numbers ================================================================= */

/* Start (1.0 thread support, one time-dependent draw) and stop (thread
 * support removed, RAND_cleanup where present) of the generator; run by
 * the layer start and stop. */
QZ_API void cyt_rand_init(void);
QZ_API void cyt_rand_destroy(void);
/* len cryptographic random bytes from the type-1 plug-in named plugin_name
 * (its own result) or else from RAND_bytes (1 success, 0 or -1 failure,
 * -1 without libcrypto); 0 for len <= 0 with nothing drawn. */
QZ_API i32 cyt_rand_bytes(const char* plugin_name, u8* buf, i32 len);
/* Mixes len bytes into the generator with the given entropy estimate
 * (RAND_add): 1, or -1 without libcrypto or for len < 0. */
QZ_API i32 cyt_rand_add(const void* buf, i32 len, double entropy);
/* cyt_rand_add with every byte counted as a full byte of entropy; only for
 * bytes that really are unpredictable. */
QZ_API i32 cyt_rand_seed(const void* buf, i32 len);
/* len random letters and digits into buf (no terminator).  When a draw
 * fails the whole buffer (len bytes) is zeroed.  With len <= 0 a first
 * byte of 0 becomes 1. */
QZ_API void cyt_gen_rand_str(const char* plugin_name, char* buf, i32 len);
/* A random key of the cipher's key_size letters and digits: writes
 * key_size to *len and returns 0; -2295 (EC_FAILED_TO_GENERATE_KEY, buffer
 * zeroed, *len 0) when the generator fails.  buf must hold key_size
 * bytes (cap is not consulted). */
QZ_API i32 cyt_generate_rand_key(const char* plugin_name, const cyt_cipher* cipher, u8* buf, u32 cap, u32* len);

/* ==== RSA private-key form ============================================================= */

/* The serialised RSA private key: an i32 version word (0), then n, e, d, p,
 * q, dP, dQ, qInv, each as an i32 length and that many big-endian bytes at
 * minimal length (0 for an absent or zero number); native byte order,
 * total 36 + lengths.  `rsa` and the numbers are libcrypto objects. */
/* Writes rsa's key into buf (cap bytes) and its length into *total: 1, or
 * 0 when it does not fit (nothing written past cap), libcrypto is not
 * loaded, or the version is not 0 (the reader takes no other; nothing
 * written). */
QZ_API i32 cyt_rsa_write_private_key(void* rsa, u8* buf, u32 cap, i32* total);
QZ_API i32 cyt_rsa_write_private_key_high(void* rsa, u8* buf, u32 cap, i32* total);
QZ_API i32 cyt_rsa_write_private_key_low(i32 version, const void* n, const void* e, const void* d, const void* p,
                                         const void* q, const void* dmp1, const void* dmq1, const void* iqmp,
                                         u8* buf, u32 cap, i32* total);
/* One field at pos: the position after it, or -1 when it does not fit. */
QZ_API i32 cyt_write_bn2bin(const void* bn, u8* buf, u32 pos, u32 cap);
/* Reads a serialised key of len bytes into rsa: 1, or 0 for fewer than 36
 * bytes, a version word other than 0, a length past the end, or a key the
 * library refuses (rsa may then hold some numbers; discard it). */
QZ_API i32 cyt_rsa_read_private_key(void* rsa, const u8* buf, i32 len);
QZ_API i32 cyt_rsa_read_private_key_high(void* rsa, const u8* buf, i32 len);
/* The parser: sets each *num to a new number (or reuses one in place), NULL
 * for length 0; 1 or 0.  On 0 the caller frees the numbers made. */
QZ_API i32 cyt_rsa_read_private_key_low(void** n, void** e, void** d, void** p, void** q, void** dmp1,
                                        void** dmq1, void** iqmp, const u8* buf, i32 len);
/* One field at pos of a total-byte buffer into *bn (NULL for length 0): the
 * position after it, or -1 (short buffer, no libcrypto). */
QZ_API i32 cyt_read_bin2bin(const u8* buf, u32 pos, u32 total, void** bn);
/* Bytes of a number's minimal big-endian form. */
QZ_API i32 cyt_BN_num_bytes(const void* bn);
/* Big-endian form of bn: left-padded with zeros to len bytes when len > 0
 * (-1 and nothing written when the number is longer), the minimal form for
 * len <= 0.  Returns the bytes written. */
QZ_API i32 cyt_BN_bn2binpad(const void* bn, u8* buf, i32 len);

/* ==== start and stop ==================================================================== */

/* One start of the layer, reference counted: the first successful start
 * loads libcrypto, starts the random generator and loads the plug-ins
 * (CIPHER_PATH of the client service file, else "external_crypto_libs" in
 * the working directory, else $QZ_HOME/bin/external_crypto_libs); a non-NULL
 * ctx also creates the key-set cache when the count is 0.  Returns 0, or
 * the load status -115 / -116 with the count left at 0.  Not thread-safe. */
QZ_API i32 cyt_sys_init(struct qzenv* ctx);
/* The start proper (without the cache): 0, -115 or -116. */
QZ_API i32 cyt_load_external_libs(void);
/* One stop: the last one unloads the plug-ins and libcrypto and frees the
 * cache.  A stop without a start only frees a cache.  Not thread-safe. */
QZ_API void cyt_sys_destroy(struct qzenv* ctx);
/* The stop proper. */
QZ_API void cyt_unload_external_libs(void);
/* Create and free the registry's state block; both return 0. */
QZ_API i32 cyt_update_init(cyt_update_ctl* ctl);
QZ_API i32 cyt_update_deinit(cyt_update_ctl* ctl);
/* The check mode of the engine (0 off); returns flag.  For hosts. */
QZ_API i32 cyt_set_check_flag(i32 flag);

/* ==== zero-free text =========================================================== */

/* 1 when any of the len bytes is zero, 0 otherwise (and for len 0). */
QZ_API i32 cyt_str_need_encode(const u8* bytes, u32 len);
/* The packed size of n bytes, (8n + 6) / 7; -1 for a negative n or a size
 * above INT32_MAX. */
QZ_API i32 cyt_calc_encode_size(i32 n);
/* Packs len bytes into dst: each 7-bit group of the input's bit stream (most
 * significant bit first, a short last group padded with zero bits) becomes
 * one byte, the group in bits 7..1 and 1 in bit 0, so no output byte is
 * zero.  Returns 1 and writes the count ((8 len + 6) / 7) to written when
 * given; 0, nothing written, when dst_cap is below that count or, for src
 * equal to dst, the scratch copy taken on ctx cannot be had.  Reentrant. */
QZ_API i32 cyt_encode_str(struct qzenv* ctx, const u8* src, u32 len, u8* dst, u32 dst_cap, u32* written);
/* Unpacks len packed bytes (bit 0 of each is ignored) into 7 len / 8 bytes:
 * returns 1 and writes the count to written when given; 0, nothing
 * written, when dst_cap is below it or an in-place scratch copy fails. */
QZ_API i32 cyt_decode_str(struct qzenv* ctx, const u8* src, u32 len, u8* dst, u32 dst_cap, u32* written);
/* A fixed, keyless permutation of a byte's bits (their order reversed), its
 * own inverse.  It hides nothing from anyone who has this library: never use
 * it for secrets. */
QZ_API u8 cyt_encryption_char(u8 byte);
/* Writes src (NULL reads as empty) with every byte through
 * cyt_encryption_char, zero-terminated, to dst, which must hold
 * strlen(src) + 1 bytes; dst may be src.  Not for secrets. */
QZ_API void cyt_encryption_for_txt(const char* src, char* dst);

/* ==== plug-in services ================================================================ */

/* Asymmetric ciphers (kind 3), key update, user authentication by key
 * object and random generation exist only in cipher plug-ins; these calls
 * reach them.  Every id must be a registered plug-in cipher (5000 and
 * above): a built-in or unknown id gives -1 without any plug-in call.  The
 * asymmetric calls need kind 3 and key_len equal to the descriptor's
 * key_size (public key: encrypt, verify) or priv_key_size (private key:
 * decrypt, sign).  The ctx arguments are reserved.  Nothing is logged. */
/* A key pair from the plug-in; the four outputs are passed to it as given
 * (buffers and their in/out lengths, by the plug-in's contract): 0, or -1. */
QZ_API i32 cyt_asym_create_key_pair(u32 cipher_id, u8* pub_key, u32* pub_len, u8* priv_key, u32* priv_len);
/* Encrypts (public key) / decrypts (private key) src into dst: the length
 * written, or -1 (checks, no init accepted, the plug-in's refusal, or a
 * length above dst_cap). */
QZ_API i32 cyt_asym_encrypt(struct qzenv* ctx, u32 cipher_id, const u8* pub_key, u32 key_len, const u8* src,
                            u32 src_len, u8* dst, u32 dst_cap);
QZ_API i32 cyt_asym_decrypt(struct qzenv* ctx, u32 cipher_id, const u8* priv_key, u32 key_len, const u8* src,
                            u32 src_len, u8* dst, u32 dst_cap);
/* Signs data with the private key into sig: the signature length, or -1
 * (checks, refusal, or a length above sig_cap). */
QZ_API i32 cyt_asym_sign(struct qzenv* ctx, u32 cipher_id, const u8* priv_key, u32 key_len, const u8* data,
                         u32 data_len, u8* sig, u32 sig_cap);
/* The plug-in's verdict on sig unchanged (by its contract 1 valid, 0 not),
 * or -1 when the checks fail or it has no verify entry. */
QZ_API i32 cyt_asym_verify(struct qzenv* ctx, u32 cipher_id, const u8* pub_key, u32 key_len, const u8* data,
                           u32 data_len, const u8* sig, u32 sig_len);
/* Key update through the plug-in (work modes 'A' and 'E'): its update
 * init with (key, new_key), then its update over data (len bytes in a
 * buffer of cap bytes), then the handle's release.  Returns the update's
 * 0 or 1, or -1 (unknown id, missing entries, init below 0, any other
 * update result). */
QZ_API i32 cyt_do_update(struct qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* new_key,
                         u32 new_key_len, u8* data, u32 len, u32 cap);
/* User check by key object (user and password may be NULL): 0 when the
 * plug-in accepts, else -200 (EC_INVALID_USERNAME_OR_PASSWORD), also for
 * an id without a plug-in. */
QZ_API i32 cyt_enc_obj_user_check(u32 cipher_id, const char* user, const char* password, void* key_obj);
/* Releases a key object through the plug-in when the id has one; 0. */
QZ_API i32 cyt_enc_obj_user_free(u32 cipher_id, void* key_obj);
/* 1 when the loaded type-1 plug-in of that name offers random generation,
 * else 0 (also for NULL or an empty name). */
QZ_API i32 cyt_check_random_crypto(const char* plugin_name);
/* The layer's start count (cyt_sys_init less cyt_sys_destroy); 0 stopped. */
QZ_API i32 cyt_get_g_cyt_inited(void);

/* ==== page encryption support ========================================================= */

/* Page classes (cyt_get_enc_obj): class 1 pages stay plain. */
#define CYT_PAGE_PLAIN 1u
#define CYT_PAGE_CLASS2 2u    /* page types 17 and 33 */
#define CYT_PAGE_CLASS3 3u    /* page types 29, 30, 31 and 36 */
#define CYT_PAGE_OBJECT 4u    /* data pages of a user object: the id is the object id */
#define CYT_PAGE_ADDRESSED 5u /* page types 32, 34, 35: the id is the two address words */
#define CYT_ZBMM_TWEAK_LEN 16u

/* Fields read from a stored page (little-endian; the page must hold at
 * least 62 bytes): u16 address words at 0 and 2, u32 page number at 4, u8
 * page type at 20, u32 owning object id at 58.  A NULL page reads as
 * block 0 of type 0, class 1. */
/* The 64-bit block number (word0 << 48) | (word1 << 32) | page number. */
QZ_API u64 cyt_get_enc_blkno(const u8* page);
/* Classifies the page: writes its class to *page_class and, for classes 4
 * and 5 only, its id to *obj_id (either may be NULL).  Returns the page
 * type. */
QZ_API u8 cyt_get_enc_obj(const u8* page, u32* page_class, u32* obj_id);
/* The page tweak of a ZBMM cipher: u32 class, u32 id (0 when the class has
 * none), u64 block number, in host order.  Without a page the first
 * key_size bytes of tweak are zeroed.  When plain is given it is set to 1
 * for a class-1 page (tweak then left untouched) and to 0 otherwise.
 * tweak must hold max(16, cipher->key_size) bytes.  Returns 0. */
QZ_API i32 cyt_generate_zbmm_key(const cyt_cipher* cipher, const u8* page, u8* tweak, i32* plain);
/* The log-block tweak: u64 0, then value (16 bytes).  Returns 0. */
QZ_API i32 cyt_generate_zbmm_rlogkey(u8* tweak, u64 value);
/* 1 when the cipher has work mode 64 or 65 and *ref was written (first,
 * second, third, store slice 0), else 0. */
QZ_API i32 cyt_get_extkey(u32 cipher_id, u16 first, u16 second, u32 third, cyt_extkey_ref* ref);
/* Whether a cipher can encrypt page data in place: slices of slice_size
 * bytes (strict 1: the cipher text may never be longer), or with
 * slice_size 0 a whole page whose last tail_len bytes must stay intact.
 * Encrypts a test pattern with the caller's key (modes 64/65: a zero key
 * reference; 67: a key id from the plug-in; 70: a zero tweak of key_len
 * bytes, at most 256) and decrypts it back.  Returns 0; -2183
 * (EC_INVALID_ENCRYPT_CIPHER_NAME) for an id that is no encryption cipher;
 * -2276 when a slice cipher would grow the text; -2165
 * (EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE) for any other unfit cipher or a
 * failed round trip; the key-id calls' own codes.  The reasons are printed
 * on the console (aq_fprintf_inner). */
QZ_API i32 cyt_check_block_algrorithm(struct qzenv* ctx, const u8* key, u32 key_len, u32 cipher_id, u32 slice_size,
                                      i32 strict, u32 tail_len);
/* Host start-up: nothing for a NULL or empty key text; else the test above
 * (strict 0), and when it fails "Server block encrypt error!!" and
 * "Server exit!!" on the console.  Halts (qz_sys_halt, "Server block
 * encrypt error!", -1) on failure. */
QZ_API void cyt_check_encrypt_card(struct qzenv* ctx, const char* key, u32 key_len, u32 cipher_id, u32 slice_size,
                                   u32 tail_len);

/* ==== user certificates and SM2 ============================================ */

/* Key output convention of the calls below: *key is the caller's buffer and
 * *key_len its capacity.  A key that fits is copied there; otherwise a
 * block of the key's size from mem_malloc_ex(ctx) replaces *key, which the
 * caller frees with mem_free.  *key_len receives the key's size. */

/* 1 when data (len above 26) begins with the PEM certificate begin line
 * "-----BEGIN CERTIFICATE-----" in any case, else 0. */
QZ_API i32 cyt_cert_is_pem(const void* data, u32 len);
/* Verifies a certificate object (X509*) against "ca-cert.pem", the first
 * found of "./server_ukey/openssl", "./server_ukey" and "./server_ssl"
 * (each also under the product home's "bin"); the file is the only trust
 * anchor.  An SM2-signed certificate is tried with the standard signer id
 * "1234567812345678", then with the library's default.  0 verified;
 * -2429 (EC_FAILED_TO_LOAD_CA_CERTIFICATE) when no CA file exists (the
 * certificate is not looked at) or it does not load; -2426
 * (EC_USER_CERTIFICATE_VERIFICATION_FAILED) otherwise, with event 676
 * carrying the library's reason. */
QZ_API i32 cyt_verify_cert(struct qzenv* ctx, void* cert);
/* Reads a certificate of len bytes (PEM when cyt_cert_is_pem, else DER),
 * verifies it (cyt_verify_cert; its negative code is returned), copies the
 * subject's common name into cn (129 bytes, may be NULL; empty without
 * one) and delivers the public key: RSA as DER RSAPublicKey, EC and SM2 as
 * the uncompressed point (65 bytes on 256-bit curves).  0; -2427
 * (EC_INVALID_USER_CERTIFICATE) for bytes that do not parse (event 682
 * with the library's errors), a certificate without subject or key, or
 * another key type; -2426 for an EC or SM2 key the loaded library cannot
 * verify; -503 out of memory; -7094 when a needed entry point is missing. */
QZ_API i32 cyt_cert_get_info(struct qzenv* ctx, const void* data, u32 len, char* cn, u8** key, u32* key_len);
/* The uncompressed EC point of a public-key object (EVP_PKEY*) of an EC or
 * SM2 key.  0, -2427 (no EC key, point or group), -503, or -7094. */
QZ_API i32 cyt_sm2_cert_get_pubkey(struct qzenv* ctx, void* pkey, u8** key, u32* key_len);
/* The raw public-key bit string of a certificate object (X509*).  0,
 * -2427, or -503. */
QZ_API i32 cyt_sm2_cert_get_pubkey_for_KEYMGMT(struct qzenv* ctx, void* cert, u8** key, u32* key_len);
/* 1 when sig (sig_len bytes) is an SM2 signature with SM3 and the signer
 * id "qzserver" of data under the PEM public key (len bytes) of an SM2
 * key; 0 otherwise (also for other key types and unreadable keys). */
QZ_API i32 cyt_sm2_verify(const void* pem, u32 len, const void* data, u32 data_len, const void* sig, u32 sig_len);

QZ_END_DECLS

#endif /* QZ_CRYPTO_H */
