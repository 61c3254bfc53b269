// Decimal text of integers, two digits a step; shared by the converters
// that write numbers as text.
#pragma once

#include <cstring>

#include "qz/base.h"

namespace dpi_itoa {

inline constexpr char DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Powers of ten 10^0 .. 10^19.
struct pow10_table {
  u64 v[20];
};
constexpr pow10_table make_pow10() {
  pow10_table t{};
  u64 p = 1;
  for (int i = 0; i < 20; ++i) {
    t.v[i] = p;
    if (i < 19) p *= 10;
  }
  return t;
}
inline constexpr pow10_table POW10 = make_pow10();

// The number of decimal digits of v (1 for 0).
inline u32 digit_count(u64 v) {
  // bits * 1233 / 4096 approximates bits * log10(2): the count or one less.
  const u32 bits = 64 - static_cast<u32>(__builtin_clzll(v | 1));
  const u32 t = bits * 1233 >> 12;
  return t == 0 ? 1 : t + (v >= POW10.v[t] ? 1 : 0);
}

// Writes the digits of v backwards ending at end, two at a time (U: the
// unsigned type the arithmetic is done in).
template <typename U>
inline void digits_back(U v, char* end) {
  char* p = end;
  while (v >= 100) {
    const U r = v % 100;
    v /= 100;
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + 2 * r, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
}

}  // namespace dpi_itoa

// Writes the decimal text of v (a '-' before a negative value, at most 20
// characters, no NUL) into dst, exactly its length in bytes; returns the
// length.
inline u32 dpi_i64_to_text(i64 v, char* dst) {
  const u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  const u32 neg = v < 0 ? 1 : 0;
  const u32 n = neg + dpi_itoa::digit_count(m);
  dst[0] = '-';  // overwritten by the first digit when v is not negative
  if (m <= 0xFFFFFFFFu)
    dpi_itoa::digits_back<u32>(static_cast<u32>(m), dst + n);  // 32-bit steps
  else
    dpi_itoa::digits_back<u64>(m, dst + n);
  return n;
}

// The same for an unsigned value.
inline u32 dpi_u64_to_text(u64 v, char* dst) {
  const u32 n = dpi_itoa::digit_count(v);
  if (v <= 0xFFFFFFFFu)
    dpi_itoa::digits_back<u32>(static_cast<u32>(v), dst + n);
  else
    dpi_itoa::digits_back<u64>(v, dst + n);
  return n;
}
