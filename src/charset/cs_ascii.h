// Runs of ASCII bytes, copied or counted a word at a time.  This is the one
// ASCII test of the library's text loops: the converters, the client's
// statement text and the multi-byte string walker take their runs from here.
#pragma once

#include <cstring>

#include "os/os_types.h"

namespace cs {

constexpr u64 HIGH_BITS = 0x8080808080808080ULL;

inline u32 first_high_byte(u64 m) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return (u32)__builtin_clzll(m) >> 3;
#else
  return (u32)__builtin_ctzll(m) >> 3;
#endif
}

// Stores the low bytes of v in order (byte 0 first), whatever the host order.
inline void store_bytes4(u8* d, u32 v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(d, &v, 4);
}

// The bytes s[0..3) as a number, byte 0 lowest, whatever the host order
// (reads four bytes: the caller guarantees the fourth is there).
inline u32 load_bytes3(const u8* s) {
  u32 v;
  memcpy(&v, s, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v & 0xFFFFFF;
}

// True when the eight bytes of the word w (loaded from text) are all ASCII.
inline bool ascii_word(u64 w) { return (w & HIGH_BITS) == 0; }

// The ASCII bytes of the word w before its first byte that is not, in text
// order; w must hold one (ascii_word false).
inline u32 ascii_before(u64 w) { return first_high_byte(w & HIGH_BITS); }

// The same, 8 when all are ASCII.
inline u32 ascii_prefix(u64 w) { return ascii_word(w) ? 8 : ascii_before(w); }

// Number of bytes below 0x80 at s[0..n), copied to d when WRITE.
template <bool WRITE>
inline u64 ascii_run(const u8* s, u8* d, u64 n) {
  u64 i = 0;
  while (i + 32 <= n) {
    u64 a, b, c, e;
    memcpy(&a, s + i, 8);
    memcpy(&b, s + i + 8, 8);
    memcpy(&c, s + i + 16, 8);
    memcpy(&e, s + i + 24, 8);
    if (!ascii_word(a | b | c | e)) break;
    if (WRITE) memcpy(d + i, s + i, 32);
    i += 32;
  }
  while (i + 8 <= n) {
    u64 a;
    memcpy(&a, s + i, 8);
    if (!ascii_word(a)) {
      const u32 k = ascii_before(a);
      if (WRITE) memcpy(d + i, s + i, k);
      return i + k;
    }
    if (WRITE) memcpy(d + i, s + i, 8);
    i += 8;
  }
  while (i < n && s[i] < 0x80) {
    if (WRITE) d[i] = s[i];
    i++;
  }
  return i;
}

}  // namespace cs
