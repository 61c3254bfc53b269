// Typed calls through the table of libcrypto entry points, for the files
// of the crypto layer only (libcrypto's own headers, which the tests use,
// define some of these names as macros).
//
// The prototypes are written here from libcrypto's documented interface;
// its objects (BIGNUM, DH, RSA, EVP_*) are opaque pointers to this layer.
// A wrapper may be called only while its slot is filled (see cyt_lib.h).
// Every call runs inside the gate of calls into run-time libraries
// (os/os_fork.h), so that a fork never copies libcrypto's locks while
// one of the library's calls holds them.
#pragma once

#include "crypto/cyt_lib.h"
#include "os/os_fork.h"

// Sizes of libcrypto's own records that the own path keeps in caller
// memory (64-bit builds of every generation).
#define CYT_DES_SCHEDULE_SIZE 128u
#define CYT_AES_KEY_SIZE 244u
#define CYT_RC4_KEY_SIZE 1032u

// Typed calls through the table.
#define CYT_OSSL(ret, name, slot, params, args) \
  inline ret name params {                                \
    const os_lib_call gate;                               \
    return reinterpret_cast<ret(*) params>(cyt_lib[slot].fn) args; \
  }

namespace ossl {

using getter_fn = const void* (*)();
using lock_cb = void (*)(int mode, int n, const char* file, int line);
using id_cb = unsigned long (*)();
using threadid_cb = void (*)(void* tid);

// Block primitives and RC4.
CYT_OSSL(void, DES_set_key_unchecked, CYT_LIB_DES_SET_KEY_UNCHECKED, (const u8* key, void* ks), (key, ks))
CYT_OSSL(void, DES_ecb_encrypt, CYT_LIB_DES_ECB_ENCRYPT, (const u8* in, u8* out, const void* ks, int enc),
         (in, out, ks, enc))
CYT_OSSL(int, AES_set_encrypt_key, CYT_LIB_AES_SET_ENCRYPT_KEY, (const u8* key, int bits, void* aes),
         (key, bits, aes))
CYT_OSSL(int, AES_set_decrypt_key, CYT_LIB_AES_SET_DECRYPT_KEY, (const u8* key, int bits, void* aes),
         (key, bits, aes))
CYT_OSSL(void, AES_ecb_encrypt, CYT_LIB_AES_ECB_ENCRYPT, (const u8* in, u8* out, const void* aes, int enc),
         (in, out, aes, enc))
CYT_OSSL(void, RC4_set_key, CYT_LIB_RC4_SET_KEY, (void* rc4, int len, const u8* key), (rc4, len, key))
CYT_OSSL(void, RC4, CYT_LIB_RC4, (void* rc4, size_t len, const u8* in, u8* out), (rc4, len, in, out))

// Low-level digests: init (ctx), update (ctx, data, len), final (out, ctx).
using md_init_fn = int (*)(void* ctx);
using md_update_fn = int (*)(void* ctx, const void* data, size_t len);
using md_final_fn = int (*)(u8* out, void* ctx);

// Big numbers.
CYT_OSSL(void*, BN_new, CYT_LIB_BN_NEW, (), ())
CYT_OSSL(void*, BN_bin2bn, CYT_LIB_BN_BIN2BN, (const u8* s, int len, void* ret), (s, len, ret))
CYT_OSSL(int, BN_bn2bin, CYT_LIB_BN_BN2BIN, (const void* bn, u8* to), (bn, to))
CYT_OSSL(int, BN_num_bits, CYT_LIB_BN_NUM_BITS, (const void* bn), (bn))
CYT_OSSL(void, BN_free, CYT_LIB_BN_FREE, (void* bn), (bn))
CYT_OSSL(int, BN_set_word, CYT_LIB_BN_SET_WORD, (void* bn, unsigned long w), (bn, w))

// Diffie-Hellman.
CYT_OSSL(void*, DH_new, CYT_LIB_DH_NEW, (), ())
CYT_OSSL(void, DH_free, CYT_LIB_DH_FREE, (void* dh), (dh))
CYT_OSSL(int, DH_generate_key, CYT_LIB_DH_GENERATE_KEY, (void* dh), (dh))
CYT_OSSL(int, DH_compute_key, CYT_LIB_DH_COMPUTE_KEY, (u8* key, const void* pub, void* dh), (key, pub, dh))
CYT_OSSL(int, DH_set0_pqg, CYT_LIB_DH_SET0_PQG, (void* dh, void* p, void* q, void* g), (dh, p, q, g))
CYT_OSSL(int, DH_set0_key, CYT_LIB_DH_SET0_KEY, (void* dh, void* pub, void* priv), (dh, pub, priv))
CYT_OSSL(void, DH_get0_key, CYT_LIB_DH_GET0_KEY, (const void* dh, const void** pub, const void** priv),
         (dh, pub, priv))

// RSA accessors.
CYT_OSSL(void, RSA_get0_key, CYT_LIB_RSA_GET0_KEY, (const void* r, const void** n, const void** e, const void** d),
         (r, n, e, d))
CYT_OSSL(void, RSA_get0_factors, CYT_LIB_RSA_GET0_FACTORS, (const void* r, const void** p, const void** q),
         (r, p, q))
CYT_OSSL(void, RSA_get0_crt_params, CYT_LIB_RSA_GET0_CRT_PARAMS,
         (const void* r, const void** dmp1, const void** dmq1, const void** iqmp), (r, dmp1, dmq1, iqmp))
CYT_OSSL(int, RSA_set0_key, CYT_LIB_RSA_SET0_KEY, (void* r, void* n, void* e, void* d), (r, n, e, d))
CYT_OSSL(int, RSA_set0_factors, CYT_LIB_RSA_SET0_FACTORS, (void* r, void* p, void* q), (r, p, q))
CYT_OSSL(int, RSA_set0_crt_params, CYT_LIB_RSA_SET0_CRT_PARAMS, (void* r, void* dmp1, void* dmq1, void* iqmp),
         (r, dmp1, dmq1, iqmp))

// Random numbers.
CYT_OSSL(void, RAND_add, CYT_LIB_RAND_ADD, (const void* buf, int num, double entropy), (buf, num, entropy))
CYT_OSSL(int, RAND_bytes, CYT_LIB_RAND_BYTES, (u8* buf, int num), (buf, num))
CYT_OSSL(void, RAND_cleanup, CYT_LIB_RAND_CLEANUP, (), ())

// Thread support of the 1.0 generation.
CYT_OSSL(int, CRYPTO_num_locks, CYT_LIB_CRYPTO_NUM_LOCKS, (), ())
CYT_OSSL(void, CRYPTO_set_locking_callback, CYT_LIB_CRYPTO_SET_LOCKING_CALLBACK, (lock_cb cb), (cb))
CYT_OSSL(void, CRYPTO_set_id_callback, CYT_LIB_CRYPTO_SET_ID_CALLBACK, (id_cb cb), (cb))
CYT_OSSL(int, CRYPTO_THREADID_set_callback, CYT_LIB_CRYPTO_THREADID_SET_CALLBACK, (threadid_cb cb), (cb))
CYT_OSSL(void, CRYPTO_THREADID_set_numeric, CYT_LIB_CRYPTO_THREADID_SET_NUMERIC, (void* tid, unsigned long v),
         (tid, v))

// EVP digests.
CYT_OSSL(void*, EVP_MD_CTX_new, CYT_LIB_EVP_MD_CTX_NEW, (), ())
CYT_OSSL(void, EVP_MD_CTX_free, CYT_LIB_EVP_MD_CTX_FREE, (void* ctx), (ctx))
CYT_OSSL(int, EVP_DigestInit_ex, CYT_LIB_EVP_DIGESTINIT_EX, (void* ctx, const void* md, void* engine),
         (ctx, md, engine))
CYT_OSSL(int, EVP_DigestUpdate, CYT_LIB_EVP_DIGESTUPDATE, (void* ctx, const void* data, size_t len),
         (ctx, data, len))
CYT_OSSL(int, EVP_DigestFinal_ex, CYT_LIB_EVP_DIGESTFINAL_EX, (void* ctx, u8* out, unsigned* len), (ctx, out, len))

// EVP ciphers.
CYT_OSSL(void*, EVP_CIPHER_CTX_new, CYT_LIB_EVP_CIPHER_CTX_NEW, (), ())
CYT_OSSL(int, EVP_CIPHER_CTX_set_padding, CYT_LIB_EVP_CIPHER_CTX_SET_PADDING, (void* ctx, int pad), (ctx, pad))
CYT_OSSL(void, EVP_CIPHER_CTX_free, CYT_LIB_EVP_CIPHER_CTX_FREE, (void* ctx), (ctx))
using cipher_init_fn = int (*)(void* ctx, const void* cipher, void* engine, const u8* key, const u8* iv);
using cipher_update_fn = int (*)(void* ctx, u8* out, int* out_len, const u8* in, int in_len);
using cipher_final_fn = int (*)(void* ctx, u8* out, int* out_len);

// Fetched objects (3.x).
CYT_OSSL(void*, EVP_CIPHER_fetch, CYT_LIB_EVP_CIPHER_FETCH, (void* lib_ctx, const char* name, const char* props),
         (lib_ctx, name, props))
CYT_OSSL(void, EVP_CIPHER_free, CYT_LIB_EVP_CIPHER_FREE, (void* cipher), (cipher))
CYT_OSSL(void*, EVP_MD_fetch, CYT_LIB_EVP_MD_FETCH, (void* lib_ctx, const char* name, const char* props),
         (lib_ctx, name, props))
CYT_OSSL(void, EVP_MD_free, CYT_LIB_EVP_MD_FREE, (void* md), (md))

}  // namespace ossl

#undef CYT_OSSL

