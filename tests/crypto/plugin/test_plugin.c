/* A cipher plug-in for the tests, built in several variants (PLUGIN_*):
 *   GOOD     "tplug", type 1: an XOR block cipher, a digest, a keyed digest,
 *            a key-id cipher, a password digest and a random generator
 *   BAD      "tbad", type 1: ciphers every check must refuse, and one that
 *            passes
 *   DUP      "tplug", type 2: a cipher whose id GOOD already uses
 *   AUTH     "tauth", type 2: only a random generator
 *   OVERRUN  "tover", type 1: a stream cipher that writes one byte past
 *            the capacity it is given
 *   NONAME   no name and no type: one XOR stream cipher
 *   FE       "tfe", type 1: cipher 5100, whose decrypt entry called without
 *            a handle compares two encrypted values (the bytes XOR 0x5A
 *            unsigned, then the shorter first), as the data layer's
 *            comparison of such values expects
 *   FENC     "tfenc", type 1: the searchable ciphers of column encryption,
 *            5100 (integers), 5101 (text and binary), 5102 (floats): XOR
 *            block ciphers
 *   ASYM     "tasym", type 1: an asymmetric cipher (kind 3: 32-byte public
 *            key, 48-byte private key whose first 32 bytes are the public
 *            one) with key pairs, signatures, key update and user
 *            authentication, and XOR page ciphers of work modes 64, 65 and
 *            70 (one with a 160-byte tweak)
 * The XOR "cipher" is out[i] = in[i] ^ key[i % key_len] ^ iv[i % iv_len]
 * (without an IV only the key): trivial to check from the test. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  uint32_t id;
  const char* name;
  uint8_t kind, mode;
  uint32_t block, key;
  int has_ext;
  uint32_t ext;
  int has_priv;
  uint32_t priv;
} tp_cipher;

#if defined(PLUGIN_GOOD)
#define TP_NAME "tplug"
#define TP_TYPE 1
#define TP_RANDOM 0xA5
static const tp_cipher CIPHERS[] = {
    {5001, "TP_XOR", 1, 32, 16, 16, 1, 0, 1, 99},
    {5002, "TP_SUM", 4, 0, 0, 4, 0, 0, 0, 0},
    {5003, "TP_MAC", 5, 0, 0, 4, 0, 0, 0, 0},
    {5004, "TP_KID", 1, 67, 16, 8, 0, 0, 0, 0},
    {5005, "TP_PWD", 4, 68, 0, 32, 0, 0, 0, 0},
};
#elif defined(PLUGIN_BAD)
#define TP_NAME "tbad"
#define TP_TYPE 1
static const tp_cipher CIPHERS[] = {
    {4999, "TP_LOW", 1, 32, 16, 16, 0, 0, 0, 0},
    {5010, "aes128_cbc", 1, 32, 16, 16, 0, 0, 0, 0},
    {5011, "TP_EXT", 1, 32, 16, 16, 1, 300, 0, 0},
    {5020, "TP_BLK24", 1, 64, 24, 16, 0, 0, 0, 0},
    {5021, "TP_BLK16", 1, 64, 16, 16, 0, 0, 0, 0},
    {5022, "TP_BIGHASH", 4, 0, 0, 65, 0, 0, 0, 0},
};
#elif defined(PLUGIN_DUP)
#define TP_NAME "tplug"
#define TP_TYPE 2
static const tp_cipher CIPHERS[] = {{5001, "TP_OTHER", 2, 0, 0, 16, 0, 0, 0, 0}};
#elif defined(PLUGIN_AUTH)
#define TP_NAME "tauth"
#define TP_TYPE 2
#define TP_RANDOM 0x77
static const tp_cipher CIPHERS[] = {{0, "", 0, 0, 0, 0, 0, 0, 0, 0}};
#define TP_NO_CIPHERS
#elif defined(PLUGIN_OVERRUN)
#define TP_NAME "tover"
#define TP_TYPE 1
#define TP_OVERRUN
static const tp_cipher CIPHERS[] = {{5030, "TP_OVERRUN", 2, 0, 0, 16, 0, 0, 0, 0}};
#elif defined(PLUGIN_NONAME)
static const tp_cipher CIPHERS[] = {{5040, "TP_LATE", 2, 0, 0, 16, 0, 0, 0, 0}};
#elif defined(PLUGIN_FE)
#define TP_NAME "tfe"
#define TP_TYPE 1
static const tp_cipher CIPHERS[] = {{5100, "TP_FE", 1, 32, 16, 16, 0, 0, 0, 0}};
#elif defined(PLUGIN_FENC)
#define TP_NAME "tfenc"
#define TP_TYPE 1
static const tp_cipher CIPHERS[] = {
    {5100, "TP_FE_INT", 1, 32, 16, 16, 0, 0, 0, 0},
    {5101, "TP_FE_TEXT", 1, 32, 16, 16, 0, 0, 0, 0},
    {5102, "TP_FE_FLOAT", 1, 32, 16, 16, 0, 0, 0, 0},
};
#elif defined(PLUGIN_ASYM)
#define TP_NAME "tasym"
#define TP_TYPE 1
#define TP_ASYM_ID 5060u
static const tp_cipher CIPHERS[] = {
    {TP_ASYM_ID, "TP_ASYM", 3, 0, 0, 32, 0, 0, 1, 48},
    {5061, "TP_EXTKEY", 1, 64, 16, 8, 0, 0, 0, 0},
    {5062, "TP_STORE", 1, 65, 16, 9, 0, 0, 0, 0},
    {5063, "TP_ZBMM", 1, 70, 16, 160, 0, 0, 0, 0},
    {5064, "TP_WIDE", 1, 70, 32, 16, 0, 0, 0, 0},
};
#else
#error "no plug-in variant"
#endif

#ifdef TP_NO_CIPHERS
#define N_CIPHERS 0u
#else
#define N_CIPHERS ((uint32_t)(sizeof CIPHERS / sizeof CIPHERS[0]))
#endif

static const tp_cipher* find(uint32_t id) {
  for (uint32_t i = 0; i + 1 <= N_CIPHERS; ++i)
    if (CIPHERS[i].id == id) return &CIPHERS[i];
  return NULL;
}

typedef struct {
  uint8_t key[64];
  uint32_t key_len;
  uint8_t iv[64];
  uint32_t iv_len;
  uint32_t sum;
} tp_handle;

#ifdef TP_NAME
int crypto_get_name(const char** name, uint32_t* len) {
  *name = TP_NAME;
  *len = (uint32_t)strlen(TP_NAME);
  return 1;
}
int crypto_get_type(uint32_t* type) {
  *type = TP_TYPE;
  return 1;
}
#endif

#ifdef TP_RANDOM
int cipher_gen_random(uint8_t* buf, int len) {
  memset(buf, TP_RANDOM, (size_t)len);
  return 1;
}
#endif

uint32_t cipher_get_count(void) { return N_CIPHERS; }

int cipher_get_info_ex(uint32_t index, uint32_t* id, const char** name, uint8_t* kind, uint32_t* block,
                       uint32_t* key, uint8_t* mode) {
  if (index < 1 || index > N_CIPHERS) return 0;
  const tp_cipher* c = &CIPHERS[index - 1];
  *id = c->id;
  *name = c->name;
  *kind = c->kind;
  *block = c->block;
  *key = c->key;
  *mode = c->mode;
  return 1;
}

int cipher_get_info(uint32_t index, uint32_t* id, const char** name, uint8_t* kind, uint32_t* block,
                    uint32_t* key) {
  uint8_t mode;
  return cipher_get_info_ex(index, id, name, kind, block, key, &mode);
}

int cipher_get_para(uint32_t id, uint32_t para, void* value) {
  const tp_cipher* c = find(id);
  if (c == NULL) return 0;
  if (para == 1 && c->has_ext) {
    *(uint32_t*)value = c->ext;
    return 1;
  }
  if (para == 2 && c->has_priv) {
    *(uint32_t*)value = c->priv;
    return 1;
  }
  return 0;
}

static tp_handle* new_handle(const uint8_t* key, uint32_t key_len, const uint8_t* iv, uint32_t iv_len) {
  tp_handle* h = (tp_handle*)calloc(1, sizeof *h);
  if (h == NULL) return NULL;
  h->key_len = key_len > 64 ? 64 : key_len;
  if (key != NULL) memcpy(h->key, key, h->key_len);
  h->iv_len = iv_len > 64 ? 64 : iv_len;
  if (iv != NULL) memcpy(h->iv, iv, h->iv_len);
  return h;
}

int cipher_encrypt_init(uint32_t id, const uint8_t* key, uint32_t key_len, void** handle) {
#ifdef TP_ASYM_ID
  if (id == TP_ASYM_ID && key_len > 32) key_len = 32; /* the public half of a private key */
#endif
  *handle = new_handle(key, key_len, NULL, 0);
  return find(id) != NULL && *handle != NULL;
}
int cipher_decrypt_init(uint32_t id, const uint8_t* key, uint32_t key_len, void** handle) {
  return cipher_encrypt_init(id, key, key_len, handle);
}
int cipher_encrypt_init_with_iv(uint32_t id, const uint8_t* key, uint32_t key_len, const uint8_t* iv,
                                uint32_t iv_len, void** handle) {
#ifdef TP_ASYM_ID
  if (id == TP_ASYM_ID) return 0; /* the asymmetric cipher takes the plain init only */
#endif
  *handle = new_handle(key, key_len, iv, iv_len);
  return find(id) != NULL && *handle != NULL;
}
int cipher_decrypt_init_with_iv(uint32_t id, const uint8_t* key, uint32_t key_len, const uint8_t* iv,
                                uint32_t iv_len, void** handle) {
  return cipher_encrypt_init_with_iv(id, key, key_len, iv, iv_len, handle);
}

int cipher_get_cipher_text_size(uint32_t id, void* handle, uint32_t len) {
  (void)handle;
  return find(id) != NULL ? (int)len : -1;
}

static int xor_run(void* handle, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
  const tp_handle* h = (const tp_handle*)handle;
#ifdef TP_OVERRUN
  memset(dst, 0xEE, (size_t)cap + 1);
  (void)src;
  (void)len;
  (void)h;
  return (int)cap;
#else
  if (len > cap) return -1;
  for (uint32_t i = 0; i < len; ++i) {
    uint8_t k = h->key_len != 0 ? h->key[i % h->key_len] : 0;
    uint8_t v = h->iv_len != 0 ? h->iv[i % h->iv_len] : 0;
    dst[i] = (uint8_t)(src[i] ^ k ^ v);
  }
  return (int)len;
#endif
}

int cipher_encrypt(uint32_t id, void* handle, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
#ifdef TP_ASYM_ID
  if (id == TP_ASYM_ID && len >= 3 && memcmp(src, "BIG", 3) == 0) return (int)cap + 1;
#endif
  (void)id;
  return xor_run(handle, src, len, dst, cap);
}
#ifdef PLUGIN_FE
/* The comparison: a byte difference or the length difference. */
static int fe_compare(const uint8_t* a, uint32_t a_len, const uint8_t* b, uint32_t b_len) {
  const uint32_t n = a_len < b_len ? a_len : b_len;
  for (uint32_t i = 0; i < n; ++i) {
    const int x = a[i] ^ 0x5A, y = b[i] ^ 0x5A;
    if (x != y) return x - y;
  }
  return (int)a_len - (int)b_len;
}
#endif

int cipher_decrypt(uint32_t id, void* handle, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
#ifdef PLUGIN_FE
  if (id == 5100 && handle == NULL) return fe_compare(src, len, dst, cap);
#endif
  (void)id;
  return xor_run(handle, src, len, dst, cap);
}

/* The digest: the big-endian byte sum; the keyed digest adds the key. */
int cipher_hash_init(uint32_t id, void** handle) {
  *handle = new_handle(NULL, 0, NULL, 0);
  return find(id) != NULL && *handle != NULL;
}
int cipher_hash_update(uint32_t id, void* handle, const uint8_t* data, uint32_t len) {
  (void)id;
  tp_handle* h = (tp_handle*)handle;
  for (uint32_t i = 0; i < len; ++i) h->sum += data[i];
  return 1;
}
int cipher_hash_final(uint32_t id, void* handle, uint8_t* out, uint32_t cap) {
  (void)id;
  const tp_handle* h = (const tp_handle*)handle;
  if (cap < 4) return -1;
  out[0] = (uint8_t)(h->sum >> 24);
  out[1] = (uint8_t)(h->sum >> 16);
  out[2] = (uint8_t)(h->sum >> 8);
  out[3] = (uint8_t)h->sum;
  return 4;
}
int cipher_hash_mac_init(uint32_t id, const uint8_t* key, uint32_t key_len, void** handle) {
  if (cipher_hash_init(id, handle) == 0) return 0;
  for (uint32_t i = 0; i < key_len; ++i) ((tp_handle*)*handle)->sum += key[i];
  return 1;
}
int cipher_hash_mac_update(uint32_t id, const uint8_t* data, uint32_t len, void* handle) {
  return cipher_hash_update(id, handle, data, len);
}
int cipher_hash_mac_final(uint32_t id, void* handle, uint8_t* out, uint32_t cap) {
  return cipher_hash_final(id, handle, out, cap);
}

#ifdef TP_ASYM_ID
static int g_update_handles;
int tp_update_handles_open(void) { return g_update_handles; }
#endif
int cipher_cleanup(uint32_t id, void* handle) {
  (void)id;
#ifdef TP_ASYM_ID
  if (handle != NULL && ((tp_handle*)handle)->sum == 0xC0DE) --g_update_handles;
#endif
  free(handle);
  return 1;
}

/* Key ids of TP_KID: eight bytes 'K'. */
int cipher_get_key_id(uint32_t id, uint8_t* buf, uint32_t cap, uint32_t* len) {
  if (find(id) == NULL || cap < 8) return -1;
  memset(buf, 'K', 8);
  *len = 8;
  return 0;
}
int cipher_free_key_id(uint32_t id, const uint8_t* key_id, uint32_t len) {
  (void)key_id;
  (void)len;
  return find(id) != NULL ? 0 : -1;
}

#ifdef TP_ASYM_ID
/* Asymmetric services.  Encryption XORs with the public key (the first 32
 * bytes of the private one); data starting "BIG" makes the encrypt and sign
 * entries report a length past the capacity. */
int cipher_asym_create_key_pair(uint32_t id, uint8_t* pub, uint32_t* pub_len, uint8_t* priv, uint32_t* priv_len) {
  if (id != TP_ASYM_ID || *pub_len < 32 || *priv_len < 48) return 0;
  for (uint32_t i = 0; i < 32; ++i) pub[i] = priv[i] = (uint8_t)(0x40 + i);
  memset(priv + 32, 0x99, 16);
  *pub_len = 32;
  *priv_len = 48;
  return 1;
}

static uint8_t sig_byte(const uint8_t* key, const uint8_t* data, uint32_t len) {
  uint8_t s = 0;
  for (uint32_t i = 0; i < len; ++i) s = (uint8_t)(s + data[i]);
  return (uint8_t)(s ^ key[0]);
}

int cipher_asym_sign(uint32_t id, const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
                     uint8_t* sig, uint32_t* sig_len) {
  if (id != TP_ASYM_ID || key_len != 48) return 0;
  if (data_len >= 3 && memcmp(data, "BIG", 3) == 0) {
    *sig_len += 1;
    return 1;
  }
  if (*sig_len < 4) return 0;
  memset(sig, sig_byte(key, data, data_len), 4);
  *sig_len = 4;
  return 1;
}

/* 1 for a matching signature, 0 for another, 7 for a signature "????": the
 * front door hands the verdict back unchanged. */
int cipher_asym_verify(uint32_t id, const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
                       const uint8_t* sig, uint32_t sig_len) {
  if (id != TP_ASYM_ID || key_len != 32) return 0;
  if (sig_len == 4 && memcmp(sig, "????", 4) == 0) return 7;
  const uint8_t b = sig_byte(key, data, data_len);
  return sig_len == 4 && sig[0] == b && sig[1] == b && sig[2] == b && sig[3] == b;
}

/* Key update: init refuses (-1) an empty new key; the update returns the
 * first data byte (0, 1, or anything else) and leaves the handle to the
 * cleanup entry, which counts it back (tp_update_handles_open). */
int cipher_encrypt_update_init(uint32_t id, void** handle, const uint8_t* key, uint32_t key_len,
                               const uint8_t* new_key, uint32_t new_key_len) {
  (void)id;
  if (new_key == NULL || new_key_len == 0) return -1;
  *handle = new_handle(key, key_len, new_key, new_key_len);
  if (*handle == NULL) return -1;
  ((tp_handle*)*handle)->sum = 0xC0DE;
  ++g_update_handles;
  return 0;
}
int cipher_encrypt_update(uint32_t id, void* handle, uint8_t* data, uint32_t len, uint32_t cap) {
  (void)id;
  (void)handle;
  (void)cap;
  return len != 0 ? data[0] : -1;
}

/* User authentication: "alice" / "secret" passes; the key object is an int
 * that the release entry sets to -1. */
int cipher_user_auth_verify(uint32_t reserved, void* key_obj, const char* user, uint32_t user_len,
                            const char* password, uint32_t password_len, const uint8_t* data, uint32_t data_len) {
  (void)reserved;
  (void)data;
  (void)data_len;
  return key_obj != NULL && user_len == 5 && user != NULL && memcmp(user, "alice", 5) == 0 && password_len == 6 &&
         password != NULL && memcmp(password, "secret", 6) == 0;
}
int cipher_user_auth_destroy_key(uint32_t reserved, void* key_obj) {
  (void)reserved;
  if (key_obj != NULL) *(int*)key_obj = -1;
  return 1;
}
#endif
