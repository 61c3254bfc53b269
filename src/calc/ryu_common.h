// Internal helpers of the shortest round-trip writers: exponent estimates
// and the digit writers shared by the float and double forms.
#pragma once

#include <cstdint>
#include <cstring>

#include "calc/ryu_tables.h"
#include "os/os_types.h"

namespace qz_ryu {

// Bit length of 5^e (1 for e = 0), for 0 <= e <= 3528.
inline i32 pow5bits(i32 e) { return static_cast<i32>((static_cast<u32>(e) * 1217359u) >> 19) + 1; }

// floor(log10(2^e)) for 0 <= e <= 1650.
inline u32 log10_pow2(i32 e) { return (static_cast<u32>(e) * 78913u) >> 18; }

// floor(log10(5^e)) for 0 <= e <= 2620.
inline u32 log10_pow5(i32 e) { return (static_cast<u32>(e) * 732923u) >> 20; }

inline constexpr u64 POW10[20] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};

// Number of decimal digits of v (1 for 0).
inline u32 decimal_length(u64 v) {
  const u32 bits = 64 - static_cast<u32>(__builtin_clzll(v | 1));
  const u32 t = (bits * 1233) >> 12;
  return t + (v >= POW10[t]);
}

// Writes the n low digits of v (n <= 20) so that the last one lands just
// before end; leading positions get zeros when v has fewer digits.
inline void write_digits(u64 v, u32 n, char* end) {
  char* p = end;
  if (n > 16) {
    // The part above the low 16 digits has at most 4 digits.
    const u64 hi = v / 10000000000000000ull;
    v -= hi * 10000000000000000ull;
    u32 h = static_cast<u32>(hi);
    char* stop = end - n;
    char* q = end - 16;
    while (q > stop) {
      *--q = static_cast<char>('0' + h % 10);
      h /= 10;
    }
    n = 16;
  }
  if (n > 8) {
    const u64 hi = v / 100000000;
    u32 lo = static_cast<u32>(v - hi * 100000000);
    const u32 c = lo % 10000;
    lo /= 10000;
    const u32 d = lo;
    std::memcpy(p - 2, DIGIT_TABLE + 2 * (c % 100), 2);
    std::memcpy(p - 4, DIGIT_TABLE + 2 * (c / 100), 2);
    std::memcpy(p - 6, DIGIT_TABLE + 2 * (d % 100), 2);
    std::memcpy(p - 8, DIGIT_TABLE + 2 * (d / 100), 2);
    p -= 8;
    n -= 8;
    v = hi;
  }
  u32 w = static_cast<u32>(v);
  while (n >= 4) {
    const u32 c = w % 10000;
    w /= 10000;
    std::memcpy(p - 2, DIGIT_TABLE + 2 * (c % 100), 2);
    std::memcpy(p - 4, DIGIT_TABLE + 2 * (c / 100), 2);
    p -= 4;
    n -= 4;
  }
  if (n >= 2) {
    std::memcpy(p - 2, DIGIT_TABLE + 2 * (w % 100), 2);
    w /= 100;
    p -= 2;
    n -= 2;
  }
  if (n) *--p = static_cast<char>('0' + w % 10);
}

// Length of the scientific text of a mantissa with olength digits whose
// first digit has decimal exponent exp.
inline u32 sci_length(u32 olength, i32 exp, bool negative) {
  const u32 aexp = static_cast<u32>(exp < 0 ? -exp : exp);
  return (negative ? 1 : 0) + olength + (olength > 1 ? 1 : 0) + 2 + (aexp >= 100 ? 3 : 2);
}

// Writes "-d.dddE+xx" (no NUL); the buffer must hold sci_length() bytes.
inline u32 write_sci(u64 mantissa, u32 olength, i32 exp, bool negative, char dec_char, char* buf) {
  u32 idx = 0;
  if (negative) buf[idx++] = '-';
  // Digits go to idx+1 .. idx+olength; then the first one moves in front
  // of the decimal character.
  write_digits(mantissa, olength, buf + idx + 1 + olength);
  buf[idx] = buf[idx + 1];
  if (olength > 1) {
    buf[idx + 1] = dec_char;
    idx += olength + 1;
  } else {
    idx += 1;
  }
  buf[idx++] = 'E';
  if (exp < 0) {
    buf[idx++] = '-';
    exp = -exp;
  } else {
    buf[idx++] = '+';
  }
  if (exp >= 100) {
    const i32 c = exp % 10;
    std::memcpy(buf + idx, DIGIT_TABLE + 2 * (exp / 10), 2);
    buf[idx + 2] = static_cast<char>('0' + c);
    idx += 3;
  } else {
    std::memcpy(buf + idx, DIGIT_TABLE + 2 * exp, 2);
    idx += 2;
  }
  return idx;
}

// Copies a word and its NUL; returns its length n.
inline u32 write_word(const char* word, u32 n, char* buf) {
  std::memcpy(buf, word, n + 1);
  return n;
}

// Moves the trailing zeros of an integer mantissa into its exponent.
inline void strip_trailing_zeros(u64& m, i32& e) {
  if (m == 0) return;
  while (m % 10 == 0) {
    m /= 10;
    ++e;
  }
}

// Fixed notation: 0.00ddd, ddd000 or dd.ddd (no sign, no NUL). Returns the
// length, or -1 when cap is too small.
inline i32 write_fixed(u64 mantissa, u32 olength, i32 exponent, char dec_char, char* buf, u32 cap) {
  const i64 p = static_cast<i64>(olength) + exponent;  // position of the point
  if (p < 1) {
    const u64 len = 2 + static_cast<u64>(-p) + olength;
    if (len > cap || len > INT32_MAX) return -1;
    buf[0] = '0';
    buf[1] = dec_char;
    std::memset(buf + 2, '0', static_cast<size_t>(-p));
    write_digits(mantissa, olength, buf + len);
    return static_cast<i32>(len);
  }
  if (exponent >= 0) {
    const u64 len = olength + static_cast<u64>(exponent);
    if (len > cap || len > INT32_MAX) return -1;
    write_digits(mantissa, olength, buf + olength);
    std::memset(buf + olength, '0', static_cast<size_t>(exponent));
    return static_cast<i32>(len);
  }
  const u64 len = olength + 1;
  if (len > cap) return -1;
  // p digits, the decimal character, then the other olength - p digits.
  write_digits(mantissa, olength, buf + len);
  std::memmove(buf, buf + 1, static_cast<size_t>(p));
  buf[p] = dec_char;
  return static_cast<i32>(len);
}

}  // namespace qz_ryu
