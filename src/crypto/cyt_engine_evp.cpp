// The EVP path of the engine: one libcrypto cipher context per operation,
// initialised with the row's fetched cipher or the library's constructor
// for the id, the raw key of the key set and the IV; PKCS #7 padding is
// libcrypto's own (switched off for the padding-free modes) and it checks
// padding on decryption.
#include <climits>
#include <cstring>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"

namespace {

// Inputs up to this size fit libcrypto's int lengths with a block to spare.
constexpr u32 EVP_MAX_INPUT = INT_MAX - 64;

const void* cipher_object(const cyt_cipher* c) {
  return c->lib_cipher != nullptr ? c->lib_cipher : cyt_evp_get_cipher(c->id);
}

bool no_padding(const cyt_cipher* c) {
  return c->work_mode == CYT_MODE_CBC_NOPAD || c->work_mode == CYT_MODE_ECB_NOPAD;
}

}  // namespace

// One whole operation; false on any failure.  The context is freed on every
// path.
bool cyt_evp_crypt(bool enc, const cyt_cipher* c, const u8* key, const u8* iv, const u8* src, u32 len, u8* dst,
               u32* out_len) {
  const void* cipher = cipher_object(c);
  if (cipher == nullptr || len > EVP_MAX_INPUT || !cyt_lib_has(CYT_LIB_EVP_CIPHER_CTX_NEW)) return false;
  void* ctx = ossl::EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  const int init_slot = enc ? CYT_LIB_EVP_ENCRYPTINIT_EX : CYT_LIB_EVP_DECRYPTINIT_EX;
  const int update_slot = enc ? CYT_LIB_EVP_ENCRYPTUPDATE : CYT_LIB_EVP_DECRYPTUPDATE;
  const int final_slot = enc ? CYT_LIB_EVP_ENCRYPTFINAL_EX : CYT_LIB_EVP_DECRYPTFINAL_EX;
  static const u8 NO_INPUT[1] = {0};
  int n1 = 0, n2 = 0;
  const os_lib_call gate;  // the steps below call libcrypto through the table directly
  bool ok = reinterpret_cast<ossl::cipher_init_fn>(cyt_lib[init_slot].fn)(ctx, cipher, nullptr, key,
                                                                           iv != nullptr ? iv : qz_default_iv) == 1;
  if (ok && no_padding(c)) ok = ossl::EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  if (ok)
    ok = reinterpret_cast<ossl::cipher_update_fn>(cyt_lib[update_slot].fn)(
             ctx, dst, &n1, src != nullptr ? src : NO_INPUT, static_cast<int>(len)) == 1;
  if (ok) ok = reinterpret_cast<ossl::cipher_final_fn>(cyt_lib[final_slot].fn)(ctx, dst + n1, &n2) == 1;
  ossl::EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  *out_len = static_cast<u32>(n1 + n2);
  return true;
}

namespace {

i32 low_evp(bool enc, u32 id, const u8* src, u32 len, u8* dst, u32* out_len, const cyt_key_set* ks,
            const u8* iv) {
  if (ks == nullptr || dst == nullptr || out_len == nullptr || !cyt_lib_loaded()) return 0;
  const cyt_cipher* c = cyt_find_cipher_by_id(id);
  if (c == nullptr) return 0;
  const auto* k = reinterpret_cast<const cyt_evp_key*>(ks);
  return cyt_evp_crypt(enc, c, k->key, iv, src, len, dst, out_len) ? 1 : 0;
}

i32 one_shot(bool enc, u32 id, const u8* key, const u8* src, u32 len, u8* dst) {
  if (key == nullptr || dst == nullptr || !cyt_lib_loaded()) return -1;
  const cyt_cipher* c = cyt_find_cipher_by_id(id);
  if (c == nullptr || c->kind == CYT_KIND_HASH) return -1;
  u32 n = 0;
  return cyt_evp_crypt(enc, c, key, nullptr, src, len, dst, &n) ? static_cast<i32>(n) : -1;
}

}  // namespace

i32 cyt_encrypt_init_evp(u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set) {
  if (key_set == nullptr || key == nullptr || key_len == 0) return 0;
  const cyt_cipher* c = cyt_find_cipher_by_id(cipher_id);
  if (c == nullptr) return 0;
  auto* k = reinterpret_cast<cyt_evp_key*>(key_set);
  std::memset(k, 0, sizeof *k);
  u32 n = key_len < c->key_size ? key_len : c->key_size;
  if (n > CYT_KEY_MAX) n = CYT_KEY_MAX;
  std::memcpy(k->key, key, n);
  k->key_len = static_cast<u16>(n);
  return 1;
}

i32 cyt_encrypt_low_evp(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* out_len, cyt_key_set* key_set,
                        const u8* iv) {
  return low_evp(true, cipher_id, src, len, dst, out_len, key_set, iv);
}

i32 cyt_decrypt_low_evp(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* out_len, cyt_key_set* key_set,
                        const u8* iv) {
  return low_evp(false, cipher_id, src, len, dst, out_len, key_set, iv);
}

i32 cyt_do_encrypt_evp(void*, u32 cipher_id, const u8* key, u32, const u8* src, u32 src_len, u8* dst) {
  return one_shot(true, cipher_id, key, src, src_len, dst);
}

i32 cyt_do_decrypt_evp(void*, u32 cipher_id, const u8* key, u32, const u8* src, u32 src_len, u8* dst) {
  return one_shot(false, cipher_id, key, src, src_len, dst);
}
