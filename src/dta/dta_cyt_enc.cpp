// Record-field encryption of column values: the key choice (the column's
// own key, or the session's manual key for kind 'M'), the cipher text, the
// keyed digest and the key id of the manual kind.
//
// Values are never printed here, whatever the evaluation settings say:
// plaintext of encrypted columns must not reach the console.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/crypto.h"
#include "qz/os.h"
#include "qz/row.h"

namespace {

constexpr u16 FAILED = 0xFFFF;
constexpr u32 NO_DIGEST = 0xFFFFFFFFu;
constexpr u32 DIGEST_MAX = 64;
constexpr u32 LOB_INROW_HEAD = 13;
constexpr u32 LOB_OUT_SHORT = 21;
constexpr u32 LOB_OUT_LONG = 29;

struct chosen_key {
  const u8* key;
  u32 len;
  u32 id;
};

bool choose_key(qzenv* env, const cyt_col_info* info, chosen_key* k) {
  if (info->kind != 'M' || info->key_len != 0) {
    *k = {info->key, info->key_len, info->key_id};
    return true;
  }
  auto get = reinterpret_cast<cyt_session_key_fn>(global_dta_hook.slot[CYT_HOOK_SESSION_KEY]);
  if (get == nullptr) return false;
  const cyt_session_key* sk = get(env, thrd_get_sessid());
  if (sk == nullptr || sk->key == nullptr) return false;
  *k = {sk->key, sk->key_len, sk->key_id};
  return true;
}

// Cipher text of n bytes (then the digest) at out; the bytes written or -1.
i32 encrypt_part(qzenv* env, const cyt_col_info* info, const chosen_key& k, const u8* plain, u32 n, u8* out) {
  const i32 c = cyt_get_cipher_text_size(info->cipher_id, n);
  if (c < 0 || c >= 65536) return -1;
  i32 got = -1;
  if (info->enc_keys != nullptr) {
    cyt_col_enc_info ei;
    std::memset(&ei, 0, sizeof ei);
    ei.cipher_id = info->cipher_id;
    ei.key_flag = info->kind;
    std::memcpy(ei.key, info->key, sizeof ei.key);
    ei.key_len = info->key_len;
    ei.hash_id = info->digest_id;
    ei.enc_key_set = static_cast<cyt_key_set*>(info->enc_keys);
    ei.dec_key_set = static_cast<cyt_key_set*>(info->dec_keys);
    got = cyt_do_encrypt_ex(&ei, plain, n, out, static_cast<u32>(c));
  } else {
    got = cyt_do_encrypt(env, info->cipher_id, k.key, k.len, plain, n, out, static_cast<u32>(c));
  }
  if (got != c) return -1;
  if (info->digest_id == NO_DIGEST) return c;
  u8 digest[DIGEST_MAX];
  const i32 d = cyt_hash_gen_digest_ex2(info->digest_id, k.key, k.len, plain, n, digest, DIGEST_MAX, 0);
  // The reader takes digest_len bytes for the digest: any other length
  // would be stored unreadable.
  if (d <= 0 || static_cast<u32>(d) > DIGEST_MAX || static_cast<u32>(d) != info->digest_len) return -1;
  std::memcpy(out + c, digest, static_cast<u32>(d));
  return c + d;
}

}  // namespace

QZ_API void nrec_encrypt_it(qzenv* env, const cyt_col_info* info, const ntype* type, const u8* plain, u16 n, u8* out,
                            u16* out_len) {
  *out_len = FAILED;
  chosen_key k{};
  if (!choose_key(env, info, &k)) return;
  u32 total = 0;
  const bool lob = type != nullptr && (type->code == NTYPE_BLOB || type->code == NTYPE_CLOB);
  if (lob && n >= 1 && plain[0] == 1) {
    if (n < LOB_INROW_HEAD) return;
    std::memcpy(out, plain, LOB_INROW_HEAD);
    const i32 w = encrypt_part(env, info, k, plain + LOB_INROW_HEAD, n - LOB_INROW_HEAD, out + LOB_INROW_HEAD);
    if (w < 0) return;
    total = LOB_INROW_HEAD + static_cast<u32>(w);
  } else if (lob) {
    const u32 keep = n >= 1 && plain[0] == 2 ? LOB_OUT_SHORT : LOB_OUT_LONG;
    if (n < keep) return;
    std::memcpy(out, plain, keep);
    total = keep;
  } else {
    const i32 w = encrypt_part(env, info, k, plain, n, out);
    if (w < 0) return;
    total = static_cast<u32>(w);
  }
  if (info->kind == 'M') {
    const u8 id[4] = {static_cast<u8>(k.id), static_cast<u8>(k.id >> 8), static_cast<u8>(k.id >> 16),
                      static_cast<u8>(k.id >> 24)};
    std::memcpy(out + total, id, 4);
    total += 4;
  }
  if (total >= FAILED) return;
  *out_len = static_cast<u16>(total);
}
