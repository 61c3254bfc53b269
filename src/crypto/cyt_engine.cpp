// The symmetric engine: key preparation, the dispatch of one operation to
// the EVP path or the own loops, the engine calls by cipher id (built-in,
// plug-in, with or without a caller IV, on column key records) and the
// check mode that runs a cipher into guarded scratch memory.
//
// Invariant: every key a call copies (raw keys, key sets) lives on its
// stack and is wiped before the call returns.
#include <cstdio>
#include <cstring>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "elog/halt.h"
#include "knl/mem2.h"
#include "os/os_print.h"

namespace {

// Turns a cipher id, a key and a buffer into cipher or plain text: the low layer answers 1 or 0,
// the other calls the output length or -1. Engine calls prepare a key set on the stack, run it and
// clear it; low-layer callers and column records bring a set that outlives the call. Built-in
// ciphers meet in crypt_low, except that engine_evp goes straight to cyt_evp_crypt. cyt_use_evp
// decides the layout of a key set, so its answer for an id must stay the same from preparation to
// wiping. cyt_check_flag reroutes only the plain and strict engine calls through scratch memory.
constexpr u32 GUARD_WORD = 0x5A3CC3A5u;  // unlikely as cipher output

// An oversized key is refused, not cut, even when the cipher would use only its first bytes.
bool no_key(const u8* key, u32 key_len) { return key == nullptr || key_len == 0 || key_len > CYT_KEY_MAX; }

// direction is 1 to encrypt and 0 to decrypt. The EVP branch drops it, along with ctx and
// rc4_whole, because it stores just the raw key and libcrypto derives the schedule for each
// operation.
i32 init_key_set(qzenv* ctx, u32 id, const u8* key, u32 key_len, cyt_key_set* ks, i32 direction, i32 rc4_whole) {
  if (ks == nullptr || no_key(key, key_len)) return 0;
  if (cyt_use_evp(id)) return cyt_encrypt_init_evp(id, key, key_len, ks);
  return cyt_gen_key_set(ctx, id, key, key_len, ks, direction, rc4_whole);
}

// Wipes what a key preparation may have written.
void wipe_key_set(u32 id, cyt_key_set* ks) {
  // The EVP preparation writes only a cyt_evp_key at the start of the set, so only that part needs
  // wiping; the own loops may use the whole set.
  cyt_wipe(ks, cyt_use_evp(id) ? sizeof(cyt_evp_key) : sizeof *ks);
}

// Room the EVP path needs: the cipher-text size to encrypt, the input to
// decrypt (libcrypto does not know the capacity).
bool evp_room(bool enc, u32 id, u32 len, u32 cap) {
  // Decryption asks for room for the whole input although removing padding shortens the result: 32
  // bytes of cipher text are refused with a capacity of 31, even if the plain text would fit.
  if (!enc) return len <= cap;
  // A negative size means the length cannot be encrypted under this id; testing the sign first
  // keeps the cast from turning it into a huge unsigned number.
  const i32 need = cyt_get_cipher_text_size(id, len);
  return need >= 0 && static_cast<u32>(need) <= cap;
}

// cap_or_len holds the capacity of dst on entry and the produced length after success. The own
// loops read ks without changing it, so one set can serve many calls.
i32 block_mode(bool enc, u32 alg, u32 mode, const u8* src, u32 len, u8* dst, u32* cap_or_len,
               const cyt_key_set* ks, const u8* iv) {
  switch (mode) {
    case CYT_MODE_ECB:
      return enc ? cyt_ecb_encrypt(alg, src, len, dst, cap_or_len, ks) : cyt_ecb_decrypt(alg, src, len, dst, cap_or_len, ks);
    case CYT_MODE_CBC:
      return enc ? cyt_cbc_encrypt(alg, src, len, dst, cap_or_len, ks, iv)
                 : cyt_cbc_decrypt(alg, src, len, dst, cap_or_len, ks, iv);
    case CYT_MODE_ECB_NOPAD:
      return enc ? cyt_ecb_encrypt_nopad(alg, src, len, dst, cap_or_len, ks)
                 : cyt_ecb_decrypt_nopad(alg, src, len, dst, cap_or_len, ks);
    case CYT_MODE_CBC_NOPAD:
      return enc ? cyt_cbc_encrypt_nopad(alg, src, len, dst, cap_or_len, ks, iv)
                 : cyt_cbc_decrypt_nopad(alg, src, len, dst, cap_or_len, ks, iv);
    case CYT_MODE_CFB:
    case CYT_MODE_OFB: {
      // CFB and OFB output is as long as the input, and their functions take no capacity, so the
      // room must be checked here before they write.
      if (*cap_or_len < len) return 0;
      // OFB XORs the data with a key stream that does not depend on it, so the same call encrypts
      // and decrypts; CFB feeds cipher text back and needs a function for each direction.
      const i32 ok = mode == CYT_MODE_OFB ? cyt_ofb_encrypt(alg, src, len, dst, ks, iv)
                     : enc               ? cyt_cfb_encrypt(alg, src, len, dst, ks, iv)
                                         : cyt_cfb_decrypt(alg, src, len, dst, ks, iv);
      if (ok == 1) *cap_or_len = len;
      return ok;
    }
    default: return 0;  // CFB1 and CFB8 exist only on the EVP path
  }
}

// Common end of the low-layer, engine and column calls that work on a key set. Returns 1 with the
// length in cap_or_len, or 0. A null src is accepted only with a length of 0 and is replaced by a
// dummy byte, so that later code gets a valid pointer.
i32 crypt_low(bool enc, u32 id, const u8* src, u32 len, u8* dst, u32* cap_or_len, cyt_key_set* ks, const u8* iv) {
  if (ks == nullptr || dst == nullptr || cap_or_len == nullptr || (src == nullptr && len != 0)) return 0;
  static const u8 NO_INPUT[1] = {0};
  if (src == nullptr) src = NO_INPUT;
  // The EVP path leaves before the library check and the IV default below because low_evp and
  // cyt_evp_crypt do both themselves.
  if (cyt_use_evp(id)) {
    if (!evp_room(enc, id, len, *cap_or_len)) return 0;
    return enc ? cyt_encrypt_low_evp(id, src, len, dst, cap_or_len, ks, iv)
               : cyt_decrypt_low_evp(id, src, len, dst, cap_or_len, ks, iv);
  }
  if (!cyt_lib_loaded()) return 0;
  const u8* use_iv = iv != nullptr ? iv : qz_default_iv;
  const u32 alg = cyt_alg(id);
  // A block size of 0 marks an algorithm the block modes cannot run; of those, only RC4 is handled
  // below.
  if (cyt_get_block_size(alg) != 0) return block_mode(enc, alg, cyt_mode(id), src, len, dst, cap_or_len, ks, use_iv);
  if (id != CYT_RC4 || *cap_or_len < len) return 0;
  // RC4 uses the key set itself as its state and advances it, so a second call on the same set
  // continues the key stream instead of restarting it.
  if (len != 0) ossl::RC4(ks, len, src, dst);
  *cap_or_len = len;
  return 1;
}

// Converts the 1 or 0 of crypt_low into the length or -1 that the engine calls return; 0 is
// therefore a valid empty result, not a failure.
i32 crypt(bool enc, u32 id, cyt_key_set* ks, const u8* src, u32 len, u8* dst, u32 cap, const u8* iv) {
  u32 n = cap;
  return crypt_low(enc, id, src, len, dst, &n, ks, iv) == 1 ? static_cast<i32>(n) : -1;
}

// ---- plug-in ciphers ---------------------------------------------------------------

const cyt_ext_crypto_ops* plugin_ops(u32 id, const cyt_cipher** row) {
  // Gives null for an unknown id and for a row without a plug-in, so callers need one test for
  // both. The result points into the registered row and is not a copy.
  const cyt_cipher* c = cyt_ext_find_by_id(id);
  if (c == nullptr || c->plugin == nullptr) return nullptr;
  if (row != nullptr) *row = c;
  return &c->plugin->ops;
}

// Runs one plug-in operation on a handle its init made.
i32 plugin_run(bool enc, const cyt_ext_crypto_ops* ops, u32 id, void* h, const u8* src, u32 len, u8* dst, u32 cap) {
  const cyt_ext_crypt_fn run = enc ? ops->cipher_encrypt : ops->cipher_decrypt;
  const i32 r = run != nullptr ? run(id, h, src, len, dst, cap) : -1;
  // Cleanup runs even when the operation failed or the plug-in lacks that direction, because init
  // has already made the handle. The handle is finished after this, so each operation needs a new
  // init.
  if (ops->cipher_cleanup != nullptr) ops->cipher_cleanup(id, h);
  return r;
}

// Starts with the IV form when the plug-in has it, else the plain form.
i32 plugin_crypt(bool enc, u32 id, const u8* key, u32 key_len, const u8* iv, u32 iv_len, bool use_iv_form,
                 const u8* src, u32 len, u8* dst, u32 cap) {
  const cyt_ext_crypto_ops* ops = plugin_ops(id, nullptr);
  if (ops == nullptr) return -1;
  const cyt_ext_init_iv_fn init_iv = enc ? ops->cipher_encrypt_init_with_iv : ops->cipher_decrypt_init_with_iv;
  const cyt_ext_init_fn init = enc ? ops->cipher_encrypt_init : ops->cipher_decrypt_init;
  void* h = nullptr;
  i32 ok = 0;
  // When the IV form is not asked for or not offered, the plain init is used and the IV arguments
  // go nowhere. A failed init returns before plugin_run, so cleanup is not called for it.
  if (use_iv_form && init_iv != nullptr) ok = init_iv(id, key, key_len, iv, iv_len, &h);
  else if (init != nullptr) ok = init(id, key, key_len, &h);
  if (ok == 0) return -1;
  return plugin_run(enc, ops, id, h, src, len, dst, cap);
}

// ---- the engine calls -------------------------------------------------------------------

// The EVP path of an engine call without a key set: the raw key, cut or
// zero-extended to the cipher's key size, on the stack.
i32 engine_evp(bool enc, u32 id, const u8* key, u32 key_len, const u8* src, u32 len, u8* dst, u32 cap) {
  const cyt_cipher* c = cyt_find_cipher_by_id(id);
  // The key size is checked against the stack buffer, and the room in dst here, since
  // cyt_evp_crypt takes no capacity.
  if (c == nullptr || c->key_size > CYT_KEY_MAX || !evp_room(enc, id, len, cap) || !cyt_lib_loaded()) return -1;
  static const u8 NO_INPUT[1] = {0};
  u8 raw[CYT_KEY_MAX];
  // A 16-byte key for a cipher with a 32-byte key is followed by 16 zero bytes; a 32-byte key for
  // a 16-byte cipher loses its second half. Both directions must keep this rule, or existing
  // cipher text becomes unreadable.
  const u32 n = key_len < c->key_size ? key_len : c->key_size;
  std::memcpy(raw, key, n);
  std::memset(raw + n, 0, c->key_size - n);
  u32 out = 0;
  // The null IV makes cyt_evp_crypt take qz_default_iv, the same IV crypt_low gives the own loops.
  const bool ok = cyt_evp_crypt(enc, c, raw, nullptr, src != nullptr ? src : NO_INPUT, len, dst, &out);
  cyt_wipe(raw, c->key_size);
  return ok ? static_cast<i32>(out) : -1;
}

// Lenient form without a caller IV: key length may differ from the cipher's key size. Plug-in ids
// leave first, so their key and buffers reach the plug-in without the checks below.
i32 engine_plain(bool enc, qzenv* ctx, u32 id, const u8* key, u32 key_len, const u8* src, u32 len, u8* dst,
                 u32 cap) {
  if (id >= CYT_EXT_ID_MIN)
    return plugin_crypt(enc, id, key, key_len, qz_default_iv, CYT_DEFAULT_IV_LEN, true, src, len, dst, cap);
  if (no_key(key, key_len) || dst == nullptr || (src == nullptr && len != 0)) return -1;
  if (cyt_use_evp(id)) return engine_evp(enc, id, key, key_len, src, len, dst, cap);
  cyt_key_set ks;
  if (init_key_set(ctx, id, key, key_len, &ks, enc ? 1 : 0, 0) == 0) return -1;
  const i32 r = crypt(enc, id, &ks, src, len, dst, cap, nullptr);
  // Cleanup comes before the wipe so that it still sees the contents of the set.
  cyt_cleanup(id, &ks);
  wipe_key_set(id, &ks);
  return r;
}

// Strict form: the key must have exactly the cipher's key size, where engine_plain cuts or extends
// it, and the cipher must be known for plug-in ids too.
i32 strict_plain(bool enc, qzenv* ctx, u32 id, const u8* key, u32 key_len, const u8* src, u32 len, u8* dst,
                 u32 cap, const u8* iv, u32 iv_len) {
  const cyt_cipher* c = cyt_find_cipher_by_id(id);
  if (c == nullptr || key_len != c->key_size) return -1;
  // Looks only at the length, not the pointer: with 16-byte blocks, a length of 12 is too short,
  // while a null IV with a length of 16 passes and later becomes the default IV.
  const bool short_iv = cyt_cipher_need_iv(c) != 0 && iv_len < c->block_size;
  if (id >= CYT_EXT_ID_MIN) {
    const cyt_ext_crypto_ops* ops = plugin_ops(id, nullptr);
    if (ops == nullptr) return -1;
    // A plug-in without the IV form never receives an IV, so a short one is an error only when
    // this form exists.
    const bool iv_form = (enc ? ops->cipher_encrypt_init_with_iv : ops->cipher_decrypt_init_with_iv) != nullptr;
    if (iv_form && short_iv) return -1;
    const u8* use_iv = iv != nullptr ? iv : qz_default_iv;
    // The default IV goes with its own length; the caller's iv_len would describe a different
    // buffer.
    const u32 use_len = iv != nullptr ? iv_len : CYT_DEFAULT_IV_LEN;
    return plugin_crypt(enc, id, key, key_len, use_iv, use_len, iv_form, src, len, dst, cap);
  }
  if (short_iv) return -1;
  cyt_key_set ks;
  if (init_key_set(ctx, id, key, key_len, &ks, enc ? 1 : 0, 0) == 0) return -1;
  const i32 r = crypt(enc, id, &ks, src, len, dst, cap, iv);
  cyt_cleanup(id, &ks);
  wipe_key_set(id, &ks);
  return r;
}

// Check mode: the cipher writes into scratch memory with a guard word
// after dst_cap bytes; a changed guard, or a length past the capacity,
// stops the process.
template <typename Run>
i32 checked(bool enc, qzenv* ctx, u32 cap, u8* dst, Run run) {
  // Leaves room for the guard in 32 bits: a capacity of 0xFFFFFFFC plus 4 would wrap to 0 and
  // allocate almost nothing.
  if (cap > 0xFFFFFFFFu - 4) return -1;
  u8* scratch = static_cast<u8*>(mem_malloc_ex(ctx, cap + 4, __FILE__, __LINE__));
  if (scratch == nullptr) qz_sys_halt("Out of memory!", -1);
  std::memset(scratch, 0, cap);
  // Copied bytewise because the capacity need not be a multiple of 4: with 10 bytes of capacity
  // the guard fills bytes 10 to 13.
  std::memcpy(scratch + cap, &GUARD_WORD, 4);
  const i32 r = run(scratch);
  // -1 is an ordinary failure and goes back to the caller with dst untouched; other negative
  // values fall through and stop the process.
  if (r == -1) {
    mem_free(ctx, scratch);
    return -1;
  }
  u32 guard;
  std::memcpy(&guard, scratch + cap, 4);
  if (guard != GUARD_WORD || r < -1 || static_cast<u32>(r) > cap)
    qz_sys_halt(enc ? "ENCRYPT ERROR!" : "DECRYPT ERROR!", -1);
  // dst is written only after guard and length have passed, and only with the bytes produced.
  if (r > 0) std::memcpy(dst, scratch, static_cast<u32>(r));
  // After a decryption the scratch memory holds plain text, so it is wiped before it returns to
  // the allocator.
  cyt_wipe(scratch, cap);
  mem_free(ctx, scratch);
  return r;
}

// Check mode changes only where the cipher writes: the same engine_plain runs with the same
// capacity, so results match in both modes.
i32 engine(bool enc, qzenv* ctx, u32 id, const u8* key, u32 key_len, const u8* src, u32 len, u8* dst, u32 cap) {
  if (cyt_check_flag == 0) return engine_plain(enc, ctx, id, key, key_len, src, len, dst, cap);
  return checked(enc, ctx, cap, dst,
                 [&](u8* out) { return engine_plain(enc, ctx, id, key, key_len, src, len, out, cap); });
}

i32 strict(bool enc, qzenv* ctx, u32 id, const u8* key, u32 key_len, const u8* src, u32 len, u8* dst, u32 cap,
           const u8* iv, u32 iv_len) {
  if (cyt_check_flag == 0) return strict_plain(enc, ctx, id, key, key_len, src, len, dst, cap, iv, iv_len);
  return checked(enc, ctx, cap, dst, [&](u8* out) {
    return strict_plain(enc, ctx, id, key, key_len, src, len, out, cap, iv, iv_len);
  });
}

// Takes a caller IV of any length and refuses plug-in ids. RC4 keys are prepared with the
// whole-key flag set, unlike in the plain and strict calls, so data should be decrypted through
// the same family of calls that encrypted it.
i32 with_iv(bool enc, qzenv* ctx, u32 id, const u8* key, u32 key_len, const u8* src, u32 len, u8* dst, u32 cap,
            const u8* iv, u32 iv_len) {
  if (id >= CYT_EXT_ID_MIN) return -1;
  cyt_key_set ks;
  if (init_key_set(ctx, id, key, key_len, &ks, enc ? 1 : 0, 1) == 0) return -1;
  u8 iv32[CYT_DEFAULT_IV_LEN] = {};
  // A short IV is followed by zeros and a long one is cut, so the cipher can read a full block
  // whatever iv_len says: an 8-byte IV with 16-byte blocks gives 8 zero bytes at the end.
  if (iv != nullptr) std::memcpy(iv32, iv, iv_len < sizeof iv32 ? iv_len : sizeof iv32);
  const i32 r = crypt(enc, id, &ks, src, len, dst, cap, iv != nullptr ? iv32 : qz_default_iv);
  cyt_cleanup(id, &ks);
  wipe_key_set(id, &ks);
  return r;
}

// Uses the key sets already stored in the record, so nothing is prepared or cleaned up per value.
// Plug-ins instead start from the raw key each time, without an IV.
i32 column(bool enc, cyt_col_enc_info* info, const u8* src, u32 len, u8* dst, u32 cap) {
  if (info == nullptr) return -1;
  const u32 id = info->cipher_id;
  if (id >= CYT_EXT_ID_MIN) {
    const u32 key_len = info->key_len <= CYT_KEY_MAX ? info->key_len : CYT_KEY_MAX;
    return plugin_crypt(enc, id, info->key, key_len, nullptr, 0, false, src, len, dst, cap);
  }
  cyt_key_set* ks = enc ? info->enc_key_set : info->dec_key_set;
  if (ks == nullptr) return -1;
  // Other ciphers only read the stored set, so it is used in place. The null IV selects the
  // default one.
  if (id != CYT_RC4) return crypt(enc, id, ks, src, len, dst, cap, nullptr);
  // RC4 runs on a copy: the stored state never advances, so every value
  // starts from the same key stream.
  cyt_key_set copy = *ks;
  const i32 r = crypt(enc, id, &copy, src, len, dst, cap, nullptr);
  cyt_wipe(&copy, sizeof copy);
  return r;
}

}  // namespace

// ---- key preparation and the low layer ------------------------------------------------------

i32 cyt_encrypt_init(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set,
                     i32 rc4_whole_key) {
  return init_key_set(ctx, cipher_id, key, key_len, key_set, 1, rc4_whole_key);
}

i32 cyt_decrypt_init(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set,
                     i32 rc4_whole_key) {
  return init_key_set(ctx, cipher_id, key, key_len, key_set, 0, rc4_whole_key);
}

// Prepares in the encrypt direction and without an environment. Nothing here limits the id to DES.
i32 cyt_gen_des_key(u32 cipher_id, const u8* key, u32 key_len, cyt_key_set* key_set) {
  return init_key_set(nullptr, cipher_id, key, key_len, key_set, 1, 0);
}

// On entry *cap_or_len must hold the capacity of dst; on success it becomes the output length. A
// null iv selects the default IV.
i32 cyt_encrypt_low(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* cap_or_len, cyt_key_set* key_set,
                    const u8* iv) {
  return crypt_low(true, cipher_id, src, len, dst, cap_or_len, key_set, iv);
}

i32 cyt_decrypt_low(u32 cipher_id, const u8* src, u32 len, u8* dst, u32* cap_or_len, cyt_key_set* key_set,
                    const u8* iv) {
  return crypt_low(false, cipher_id, src, len, dst, cap_or_len, key_set, iv);
}

// The caller keeps ownership of the key set and must clean it up itself. No IV is taken, so the
// default one applies.
i32 cyt_encrypt(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst, u32 dst_cap) {
  return crypt(true, cipher_id, key_set, src, len, dst, dst_cap, nullptr);
}

i32 cyt_decrypt(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst, u32 dst_cap) {
  return crypt(false, cipher_id, key_set, src, len, dst, dst_cap, nullptr);
}

i32 cyt_encrypt_with_iv(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst, u32 dst_cap,
                        const u8* iv) {
  return crypt(true, cipher_id, key_set, src, len, dst, dst_cap, iv);
}

i32 cyt_decrypt_with_iv(u32 cipher_id, cyt_key_set* key_set, const u8* src, u32 len, u8* dst, u32 dst_cap,
                        const u8* iv) {
  return crypt(false, cipher_id, key_set, src, len, dst, dst_cap, iv);
}

// ---- the engine calls -----------------------------------------------------------------------

i32 cyt_do_encrypt(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src, u32 src_len, u8* dst,
                   u32 dst_cap) {
  return engine(true, ctx, cipher_id, key, key_len, src, src_len, dst, dst_cap);
}

i32 cyt_do_decrypt(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src, u32 src_len, u8* dst,
                   u32 dst_cap) {
  return engine(false, ctx, cipher_id, key, key_len, src, src_len, dst, dst_cap);
}

// Adjusts key and IV to the cipher instead of refusing them; cyt_do_encrypt_with_iv2 is the form
// that insists on exact key sizes.
i32 cyt_do_encrypt_with_iv(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src, u32 src_len,
                           u8* dst, u32 dst_cap, const u8* iv, u32 iv_len) {
  return with_iv(true, ctx, cipher_id, key, key_len, src, src_len, dst, dst_cap, iv, iv_len);
}

i32 cyt_do_decrypt_with_iv(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src, u32 src_len,
                           u8* dst, u32 dst_cap, const u8* iv, u32 iv_len) {
  return with_iv(false, ctx, cipher_id, key, key_len, src, src_len, dst, dst_cap, iv, iv_len);
}

i32 cyt_do_encrypt_with_iv2(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src, u32 src_len,
                            u8* dst, u32 dst_cap, const u8* iv, u32 iv_len) {
  return strict(true, ctx, cipher_id, key, key_len, src, src_len, dst, dst_cap, iv, iv_len);
}

i32 cyt_do_decrypt_with_iv2(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src, u32 src_len,
                            u8* dst, u32 dst_cap, const u8* iv, u32 iv_len) {
  return strict(false, ctx, cipher_id, key, key_len, src, src_len, dst, dst_cap, iv, iv_len);
}

i32 cyt_do_encrypt_ex(cyt_col_enc_info* info, const u8* src, u32 src_len, u8* dst, u32 dst_cap) {
  return column(true, info, src, src_len, dst, dst_cap);
}

i32 cyt_do_decrypt_ex(cyt_col_enc_info* info, const u8* src, u32 src_len, u8* dst, u32 dst_cap) {
  return column(false, info, src, src_len, dst, dst_cap);
}

i32 cyt_do_encrypt_for_eval(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const u8* src, u32 src_len,
                            u8* dst, u32 dst_cap) {
  const i32 r = cyt_do_encrypt(ctx, cipher_id, key, key_len, src, src_len, dst, dst_cap);
  if (r < 0 || aq_print_is_enable() == 0) return r;
  // Holding the stream lock across both dumps keeps another thread's output from landing between
  // them. The lock is recursive, so stdio calls made by the printing on this thread do not block.
  flockfile(stdout);
  cyt_print_hex("plain text", src_len, src);
  cyt_print_hex("cipher text", static_cast<u32>(r), dst);
  funlockfile(stdout);
  return r;
}

// After this, column calls with a built-in cipher return -1 until the key sets are prepared again.
void cyt_clear_cache_info(cyt_col_enc_info* info) {
  if (info == nullptr) return;
  if (info->enc_key_set != nullptr) cyt_cleanup(info->cipher_id, info->enc_key_set);
  // Both directions may share one key set, which must be cleaned up only once.
  if (info->dec_key_set != nullptr && info->dec_key_set != info->enc_key_set)
    cyt_cleanup(info->cipher_id, info->dec_key_set);
  info->state = 0;
  info->enc_key_set = nullptr;
  info->dec_key_set = nullptr;
  // Only records with this flag lose their raw key; the others keep it, so their key sets can be
  // rebuilt from the record.
  if (info->key_flag == 'M') {
    cyt_wipe(info->key, sizeof info->key);
    info->key_len = 0;
  }
}
