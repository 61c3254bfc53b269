// The own block-mode loops over the single-block operations: ECB and CBC
// with PKCS #7 padding or without padding, and full-block CFB and OFB.
// Every loop keeps its state (padded block, chaining value, feedback
// register) on the stack, writes straight into the caller's buffer, and
// allows the input and output to be the same buffer.
//
// Padded decryption accepts only valid padding: 1 <= pad <= block size and
// every pad byte equal to pad, so a wrong key or damaged data fails
// instead of "decrypting" to a truncated text.
#include <cstring>

#include "crypto/cyt_internal.h"

namespace {

constexpr u32 MAX_BLOCK = 16;

void xor_into(u8* dst, const u8* a, const u8* b, u32 n) {
  for (u32 i = 0; i < n; ++i) dst[i] = static_cast<u8>(a[i] ^ b[i]);
}

// Common checks of the ECB and CBC loops; the block size, or 0.
u32 block_of(u32 alg, const u8* in, const u8* out, const u32* out_len, const cyt_key_set* ks) {
  if (in == nullptr || out == nullptr || out_len == nullptr || ks == nullptr) return 0;
  return cyt_get_block_size(alg);
}

// The padded last block of an encryption: the tail of in and pad bytes.
u32 pad_block(const u8* in, u32 len, u32 bs, u8* block) {
  const u32 tail = len % bs, pad = bs - tail;
  std::memcpy(block, in + (len - tail), tail);
  std::memset(block + tail, static_cast<int>(pad), pad);
  return pad;
}

// Length of the text under valid padding at the end of out, or -1.
i64 unpadded_len(const u8* out, u32 len, u32 bs) {
  const u32 pad = out[len - 1];
  if (pad == 0 || pad > bs) return -1;
  for (u32 i = len - pad; i < len - 1; ++i)
    if (out[i] != pad) return -1;
  return static_cast<i64>(len) - pad;
}

// Whole-block checks of the decryptions and unpadded encryptions.
bool whole_blocks(u32 len, u32 bs, u32 cap, bool nonempty) {
  return len % bs == 0 && cap >= len && (!nonempty || len != 0);
}

i32 ecb_encrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* ks, bool pad) {
  const u32 bs = block_of(alg, in, out, out_len, ks);
  if (bs == 0) return 0;
  u8 last[MAX_BLOCK];
  u32 n = len;
  if (pad) {
    if (static_cast<u64>(len) + bs - len % bs > *out_len) return 0;
    n = len + pad_block(in, len, bs, last);
  } else if (!whole_blocks(len, bs, *out_len, false)) {
    return 0;
  }
  const u32 whole = len - len % bs;
  for (u32 off = 0; off < whole; off += bs) cyt_encrypt_single_block(alg, in + off, out + off, ks);
  if (pad) cyt_encrypt_single_block(alg, last, out + whole, ks);
  *out_len = n;
  return 1;
}

i32 ecb_decrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* ks, bool pad) {
  const u32 bs = block_of(alg, in, out, out_len, ks);
  if (bs == 0 || !whole_blocks(len, bs, *out_len, pad)) return 0;
  for (u32 off = 0; off < len; off += bs) cyt_decrypt_single_block(alg, in + off, out + off, ks);
  if (!pad) {
    *out_len = len;
    return 1;
  }
  const i64 n = unpadded_len(out, len, bs);
  cyt_elog_report("ecb_decrypt", in, len, out, len, ks, nullptr, alg, CYT_MODE_ECB, 0);
  if (n < 0) return 0;
  *out_len = static_cast<u32>(n);
  return 1;
}

i32 cbc_encrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* ks, const u8* iv,
                bool pad) {
  const u32 bs = block_of(alg, in, out, out_len, ks);
  if (bs == 0 || iv == nullptr) return 0;
  u8 last[MAX_BLOCK], chain[MAX_BLOCK];
  u32 n = len;
  if (pad) {
    if (static_cast<u64>(len) + bs - len % bs > *out_len) return 0;
    n = len + pad_block(in, len, bs, last);
  } else if (!whole_blocks(len, bs, *out_len, false)) {
    return 0;
  }
  std::memcpy(chain, iv, bs);
  const u32 whole = len - len % bs;
  for (u32 off = 0; off < whole; off += bs) {
    xor_into(chain, chain, in + off, bs);
    cyt_encrypt_single_block(alg, chain, out + off, ks);
    std::memcpy(chain, out + off, bs);
  }
  if (pad) {
    xor_into(chain, chain, last, bs);
    cyt_encrypt_single_block(alg, chain, out + whole, ks);
  }
  *out_len = n;
  return 1;
}

i32 cbc_decrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* ks, const u8* iv,
                bool pad) {
  const u32 bs = block_of(alg, in, out, out_len, ks);
  if (bs == 0 || iv == nullptr || !whole_blocks(len, bs, *out_len, pad)) return 0;
  u8 chain[MAX_BLOCK], kept[MAX_BLOCK];
  std::memcpy(chain, iv, bs);
  for (u32 off = 0; off < len; off += bs) {
    std::memcpy(kept, in + off, bs);
    cyt_decrypt_single_block(alg, kept, out + off, ks);
    xor_into(out + off, out + off, chain, bs);
    std::memcpy(chain, kept, bs);
  }
  if (!pad) {
    *out_len = len;
    return 1;
  }
  const i64 n = unpadded_len(out, len, bs);
  cyt_elog_report("cbc_decrypt", in, len, out, len, ks, iv, alg, CYT_MODE_CBC, 0);
  if (n < 0) return 0;
  *out_len = static_cast<u32>(n);
  return 1;
}

// CFB (feedback of the cipher text) and OFB (no feedback) over a one-block
// register that is encrypted in place at the start of every segment.
i32 stream_mode(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* ks, const u8* iv, int feedback) {
  const u32 bs = cyt_get_block_size(alg);
  if (bs == 0 || in == nullptr || out == nullptr || ks == nullptr || iv == nullptr) return 0;
  u8 reg[MAX_BLOCK];
  std::memcpy(reg, iv, bs);
  u32 k = 0;
  for (u32 i = 0; i < len; ++i) {
    if (k == 0) cyt_encrypt_single_block(alg, reg, reg, ks);
    const u8 c = in[i];
    out[i] = static_cast<u8>(c ^ reg[k]);
    if (feedback > 0) reg[k] = out[i];   // encryption feeds the cipher text back
    else if (feedback < 0) reg[k] = c;   // decryption feeds its input back
    k = k + 1 == bs ? 0 : k + 1;
  }
  return 1;
}

}  // namespace

i32 cyt_ecb_encrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set) {
  return ecb_encrypt(alg, in, len, out, out_len, key_set, true);
}
i32 cyt_ecb_decrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set) {
  return ecb_decrypt(alg, in, len, out, out_len, key_set, true);
}
i32 cyt_ecb_encrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set) {
  return ecb_encrypt(alg, in, len, out, out_len, key_set, false);
}
i32 cyt_ecb_decrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set) {
  return ecb_decrypt(alg, in, len, out, out_len, key_set, false);
}
i32 cyt_cbc_encrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set,
                    const u8* iv) {
  return cbc_encrypt(alg, in, len, out, out_len, key_set, iv, true);
}
i32 cyt_cbc_decrypt(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set,
                    const u8* iv) {
  return cbc_decrypt(alg, in, len, out, out_len, key_set, iv, true);
}
i32 cyt_cbc_encrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set,
                          const u8* iv) {
  return cbc_encrypt(alg, in, len, out, out_len, key_set, iv, false);
}
i32 cyt_cbc_decrypt_nopad(u32 alg, const u8* in, u32 len, u8* out, u32* out_len, const cyt_key_set* key_set,
                          const u8* iv) {
  return cbc_decrypt(alg, in, len, out, out_len, key_set, iv, false);
}
i32 cyt_cfb_encrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv) {
  return stream_mode(alg, in, len, out, key_set, iv, 1);
}
i32 cyt_cfb_decrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv) {
  return stream_mode(alg, in, len, out, key_set, iv, -1);
}
i32 cyt_ofb_encrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv) {
  return stream_mode(alg, in, len, out, key_set, iv, 0);
}
i32 cyt_ofb_decrypt(u32 alg, const u8* in, u32 len, u8* out, const cyt_key_set* key_set, const u8* iv) {
  return stream_mode(alg, in, len, out, key_set, iv, 0);
}

void cyt_elog_report(const char*, const u8*, u32, const u8*, u32, const cyt_key_set*, const u8*, u32, u32, i32) {}
