// Inline cores of the value folds, shared by the value routines and the
// batch members: the engine mixing step, the byte folds and FNV-1a.
#pragma once

#include <cstring>

#include "qz/fold.h"

namespace bfd {

inline u32 step(u32 h, u32 b, u32 k) { return h ^ ((h << 8) + ((h & 0x3Fu) + k) * b); }

// A byte widened as the fold reads it: signed (-128..127, modulo 2^32) or
// unsigned.
template <bool SIGNED>
inline u32 byte_at(const u8* p, size_t i) {
  if constexpr (SIGNED) return static_cast<u32>(static_cast<i32>(static_cast<i8>(p[i])));
  return p[i];
}

template <bool SIGNED>
inline u32 sampled(const u8* b, u32 n) {
  const u32 s = n / 64;
  const u32 a = (n % 64) / s;
  const u32 m = 31 + a / 2;
  const size_t c = n / 2;
  u32 h = (5u * byte_at<SIGNED>(b, c - 1) + 256u) ^ 1u;
  h = step(h, byte_at<SIGNED>(b, c), 7);
  u32 k = 10;
  for (u32 j = 1; j <= m; ++j, k += 6) {
    h = step(h, byte_at<SIGNED>(b, c - 1 - static_cast<size_t>(j) * s), k);
    h = step(h, byte_at<SIGNED>(b, c + static_cast<size_t>(j) * s), k + 3);
  }
  return h;
}

// The engine fold's byte chain for 1 <= n <= 64 (n 2 handled by callers):
// the seed from the first byte, then one step a byte with the multiplier
// growing by 3.
template <bool SIGNED>
inline u32 chain(const u8* b, u32 n) {
  u32 h = (5u * byte_at<SIGNED>(b, 0) + 256u) ^ 1u;
  u32 k = 7;
  for (u32 i = 1; i < n; ++i, k += 3) h = step(h, byte_at<SIGNED>(b, i), k);
  return h;
}

inline u32 u16_of(const u8* b) { return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8); }

inline u32 engine_cs(const u8* b, u32 n) {
  if (n == 0) return 1;
  if (n == 2) return u16_of(b);
  if (n > 64) return sampled<true>(b, n);
  return chain<true>(b, n);
}

inline u32 fnv1a(const u8* b, u32 n) {
  u32 h = 0;
  for (u32 i = 0; i < n; ++i) h = (h ^ b[i]) * BFD_FNV1A_PRIME;
  return h;
}

inline u32 trim_blanks(const u8* b, u32 n) {
  while (n > 0 && b[n - 1] == 0x20) --n;
  return n;
}

inline u32 fnv1a_str(const u8* b, u32 n) {
  if (n == 0 || b == nullptr) return 0;
  if (n == 1) return b[0];
  n = trim_blanks(b, n);
  if (n == 0) return 0;
  if (n == 2) return u16_of(b);
  return fnv1a(b, n);
}

// A word of little-endian bytes as a number.
inline u32 le_word(u32 w) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(w);
#else
  return w;
#endif
}

// Sum of the digit bytes (after the exponent byte) as little-endian u32
// groups, the last padded with zeros.  The 20 bytes after the exponent lie
// inside the value's array whatever the length: five words are loaded and
// the bytes past the stored form masked off.
inline u32 dec_fold(const xdec* value) {
  const u32 len = value->len;
  if (len <= 1) return 0;
  const u32 n = (len > XDEC_MAX_STORED_LEN ? XDEC_MAX_STORED_LEN : len) - 1;
  u32 w[5];
  std::memcpy(w, value->value + 1, sizeof w);
  u32 sum = 0;
  for (u32 i = 0; i < 5; ++i) {
    const u32 left = n > 4 * i ? n - 4 * i : 0;
    const u32 mask = left >= 4 ? 0xFFFFFFFFu : (1u << (8 * left)) - 1u;
    sum += le_word(w[i]) & mask;
  }
  return sum;
}

}  // namespace bfd
