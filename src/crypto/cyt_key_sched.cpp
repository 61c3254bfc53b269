// Own key schedules: a raw key becomes a key set for DES, two- and
// three-key triple DES, AES or RC4 through libcrypto's low-level entry
// points, with the key-set cache answering first.  Also the block sizes,
// key sizes and the single-block operations the mode loops build on.
//
// Key-set layouts (libcrypto's records at fixed offsets):
//   DES      one schedule at 0
//   DESEDE   schedules k1, k2, k1 at 0, 128, 256
//   3KEY     schedules k1, k2, k3 at 0, 128, 256
//   AES      one AES key (encryption or decryption schedule) at 0
//   RC4      the RC4 state at 0 (1032 bytes, the largest use)
#include <cstring>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "knl/mem_heap.h"

static_assert(3 * CYT_DES_SCHEDULE_SIZE <= sizeof(cyt_key_set), "three DES schedules fit a key set");
static_assert(CYT_AES_KEY_SIZE <= sizeof(cyt_key_set), "an AES key fits a key set");
static_assert(CYT_RC4_KEY_SIZE == sizeof(cyt_key_set), "the RC4 state fills a key set");

namespace {

u8* bytes(cyt_key_set* ks) { return reinterpret_cast<u8*>(ks->words); }
const u8* bytes(const cyt_key_set* ks) { return reinterpret_cast<const u8*>(ks->words); }
const u8* des_ks(const cyt_key_set* ks, int i) { return bytes(ks) + i * CYT_DES_SCHEDULE_SIZE; }

bool is_feedback_mode(u32 mode) {
  return mode == CYT_MODE_CFB || mode == CYT_MODE_CFB1 || mode == CYT_MODE_CFB8 || mode == CYT_MODE_OFB;
}

// Expands key (a zero-filled buffer of CYT_KEY_MAX bytes) into ks; false
// for an algorithm without an own schedule.  key_len counts only for RC4.
bool expand(u32 id, const u8* key, u32 key_len, cyt_key_set* ks, i32 direction) {
  switch (cyt_alg(id)) {
    case CYT_ALG_DES: ossl::DES_set_key_unchecked(key, bytes(ks)); return true;
    case CYT_ALG_DESEDE:
      ossl::DES_set_key_unchecked(key, bytes(ks));
      ossl::DES_set_key_unchecked(key + 8, bytes(ks) + CYT_DES_SCHEDULE_SIZE);
      std::memcpy(bytes(ks) + 2 * CYT_DES_SCHEDULE_SIZE, bytes(ks), CYT_DES_SCHEDULE_SIZE);
      return true;
    case CYT_ALG_DESEDE_3KEY:
      for (int i = 0; i < 3; ++i) ossl::DES_set_key_unchecked(key + 8 * i, bytes(ks) + i * CYT_DES_SCHEDULE_SIZE);
      return true;
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256: {
      const int bits = static_cast<int>(cyt_get_key_size(id) * 8);
      const bool enc = direction == 1 || is_feedback_mode(cyt_mode(id));
      return (enc ? ossl::AES_set_encrypt_key(key, bits, ks) : ossl::AES_set_decrypt_key(key, bits, ks)) == 0;
    }
    case CYT_ALG_RC4:
      if (id != CYT_RC4) return false;
      ossl::RC4_set_key(ks, static_cast<int>(key_len), key);
      return true;
    default: return false;
  }
}

}  // namespace

u32 cyt_get_key_size(u32 cipher_id) {
  switch (cyt_alg(cipher_id)) {
    case CYT_ALG_DES: return 8;
    case CYT_ALG_DESEDE: return 16;
    case CYT_ALG_DESEDE_3KEY: return 24;
    case CYT_ALG_AES128: return 16;
    case CYT_ALG_AES192: return 24;
    case CYT_ALG_AES256: return 32;
    case CYT_ALG_RC4: return 16;
    default: return 0;
  }
}

i32 cyt_gen_key_set(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set, i32 direction,
                    i32 rc4_whole_key) {
  key_len &= 0xFFFFu;
  if (key == nullptr || key_set == nullptr || key_len == 0 || key_len > CYT_KEY_MAX || !cyt_lib_loaded()) return 0;
  const u32 dir = direction == 1 ? 1u : 0u;
  // The schedules read the algorithm's whole key size: a short key is
  // zero-extended here, so nothing is read past the caller's key.
  u8 padded[CYT_KEY_MAX] = {};
  std::memcpy(padded, key, key_len);
  // RC4 without the whole-key flag keys with 16 bytes: the cache learns
  // the key that was used, so the two forms of one key never meet there.
  const u32 used_len = cipher_id == CYT_RC4 && rc4_whole_key != 1 ? 16u : key_len;
  bool ok = cyt_cache_get_keyset(cipher_id, padded, used_len, dir, key_set) == 1;
  if (!ok && expand(cipher_id, padded, used_len, key_set, direction)) {
    cyt_cache_insert_keyset(ctx, cipher_id, padded, used_len, key_set, dir);
    ok = true;
  }
  cyt_wipe(padded, sizeof padded);
  return ok ? 1 : 0;
}

cyt_key_set* cyt_malloc_key_sch(qzenv* ctx, mem_heap* heap) {
  if (heap == nullptr) return nullptr;
  return static_cast<cyt_key_set*>(mem_heap_alloc_low(ctx, heap, sizeof(cyt_key_set), 0, __FILE__, __LINE__));
}

void cyt_encrypt_single_block(u32 alg, const u8* in, u8* out, const cyt_key_set* key_set) {
  switch (alg) {
    case CYT_ALG_DES: ossl::DES_ecb_encrypt(in, out, des_ks(key_set, 0), 1); break;
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY:
      ossl::DES_ecb_encrypt(in, out, des_ks(key_set, 0), 1);
      ossl::DES_ecb_encrypt(out, out, des_ks(key_set, 1), 0);
      ossl::DES_ecb_encrypt(out, out, des_ks(key_set, 2), 1);
      break;
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256: ossl::AES_ecb_encrypt(in, out, key_set, 1); break;
    default: break;
  }
}

void cyt_decrypt_single_block(u32 alg, const u8* in, u8* out, const cyt_key_set* key_set) {
  switch (alg) {
    case CYT_ALG_DES: ossl::DES_ecb_encrypt(in, out, des_ks(key_set, 0), 0); break;
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY:
      ossl::DES_ecb_encrypt(in, out, des_ks(key_set, 2), 0);
      ossl::DES_ecb_encrypt(out, out, des_ks(key_set, 1), 1);
      ossl::DES_ecb_encrypt(out, out, des_ks(key_set, 0), 0);
      break;
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256: ossl::AES_ecb_encrypt(in, out, key_set, 0); break;
    default: break;
  }
}
