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

// Writes the digits of v at the end of buf[0..20) and returns where they
// start.
inline char* digits_u64(u64 v, char* end) {
  char* p = end;
  while (v >= 100) {
    const u32 r = static_cast<u32>(v % 100);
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
  return p;
}

}  // namespace dpi_itoa

// Writes the decimal text of v (a '-' before a negative value, at most 20
// characters, no NUL) into dst; returns its length.
inline u32 dpi_i64_to_text(i64 v, char* dst) {
  char buf[20];
  const u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  char* p = dpi_itoa::digits_u64(m, buf + 20);
  if (v < 0) *--p = '-';
  const u32 n = static_cast<u32>(buf + 20 - p);
  std::memcpy(dst, p, n);
  return n;
}

// The same for an unsigned value.
inline u32 dpi_u64_to_text(u64 v, char* dst) {
  char buf[20];
  char* p = dpi_itoa::digits_u64(v, buf + 20);
  const u32 n = static_cast<u32>(buf + 20 - p);
  std::memcpy(dst, p, n);
  return n;
}
