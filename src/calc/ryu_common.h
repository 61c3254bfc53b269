// Internal helpers of the shortest round-trip writers: exponent estimates,
// the exact-interval digit removal and the text writers shared by the float
// and double forms.
#pragma once

#include <cstdint>
#include <cstring>

#include "calc/ryu_tables.h"
#include "os/os_types.h"
#include "qz/errcodes.h"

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

// The shortest decimal of the interval [vm, vp] (scaled to whole numbers,
// vr the value) when a bound or the value is exact: trailing zeros are
// tracked through the dropped digits, and an exact tie rounds to even.
// last_removed_digit is the first digit dropped before; removed counts the
// digits dropped here.
template <class T>
inline T shortest_of_exact(T vr, T vp, T vm, bool vm_trailing_zeros, bool vr_trailing_zeros, u8 last_removed_digit,
                           bool accept_bounds, i32& removed) {
  for (;;) {
    const T vp_div10 = vp / 10;
    const T vm_div10 = vm / 10;
    if (vp_div10 <= vm_div10) break;
    const u32 vm_mod10 = static_cast<u32>(vm - 10 * vm_div10);
    const T vr_div10 = vr / 10;
    const u32 vr_mod10 = static_cast<u32>(vr - 10 * vr_div10);
    vm_trailing_zeros &= vm_mod10 == 0;
    vr_trailing_zeros &= last_removed_digit == 0;
    last_removed_digit = static_cast<u8>(vr_mod10);
    vr = vr_div10;
    vp = vp_div10;
    vm = vm_div10;
    ++removed;
  }
  if (vm_trailing_zeros) {
    for (;;) {
      const T vm_div10 = vm / 10;
      const u32 vm_mod10 = static_cast<u32>(vm - 10 * vm_div10);
      if (vm_mod10 != 0) break;
      const T vp_div10 = vp / 10;
      const T vr_div10 = vr / 10;
      const u32 vr_mod10 = static_cast<u32>(vr - 10 * vr_div10);
      vr_trailing_zeros &= last_removed_digit == 0;
      last_removed_digit = static_cast<u8>(vr_mod10);
      vr = vr_div10;
      vp = vp_div10;
      vm = vm_div10;
      ++removed;
    }
  }
  if (vr_trailing_zeros && last_removed_digit == 5 && vr % 2 == 0) {
    last_removed_digit = 4;  // exactly half way: round to even
  }
  return vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed_digit >= 5);
}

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

// Text of the values without digits (NaN, the infinities and the zeros)
// with its NUL, from the sign, whether the exponent field is all ones or
// zero and whether the mantissa field is zero; its length, 0 for any other
// value.
inline u32 write_no_digits(bool sign, bool exp_all_ones, bool exp_zero, bool mant_zero, char* buf) {
  if (QZ_UNLIKELY(exp_all_ones)) {
    if (!mant_zero) return write_word("Nan", 3, buf);
    return sign ? write_word("-Inf", 4, buf) : write_word("Inf", 3, buf);
  }
  if (QZ_UNLIKELY(exp_zero && mant_zero)) return sign ? write_word("-0", 2, buf) : write_word("0", 1, buf);
  return 0;
}

// Scientific text of m * 10^e with its NUL; returns the length.
inline u32 write_sci_text(u64 m, i32 e, bool sign, char dec_char, char* buf) {
  const u32 olength = decimal_length(m);
  const u32 n = write_sci(m, olength, e + static_cast<i32>(olength) - 1, sign, dec_char, buf);
  buf[n] = '\0';
  return n;
}

// write(buf) for a buffer of N bytes: straight into buf when cap holds them,
// else through a local buffer, copied out when the text and its NUL fit.
template <u32 N, class Write>
inline i32 into_buf(char* buf, u32 cap, Write write) {
  if (QZ_LIKELY(cap >= N)) return static_cast<i32>(write(buf));
  char tmp[N];
  const u32 n = write(tmp);
  if (n + 1 > cap) return EC_STRING_TRUNCATED;
  std::memcpy(buf, tmp, n + 1);
  return static_cast<i32>(n);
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

// Scientific text of m * 10^e (no NUL), the trailing zeros of an integer
// mantissa moved into the exponent; at most three exponent digits.
inline i32 to_chars_sci(u64 m, i32 e, bool negative, char dec_char, char* buf, u32 cap) {
  if (e == 0) strip_trailing_zeros(m, e);
  const u32 olength = decimal_length(m);
  const i64 exp = static_cast<i64>(e) + olength - 1;
  if (exp < -999 || exp > 999) return EC_INVALID_PARAMETER_VALUE;
  if (sci_length(olength, static_cast<i32>(exp), negative) > cap) return EC_STRING_TRUNCATED;
  return static_cast<i32>(write_sci(m, olength, static_cast<i32>(exp), negative, dec_char, buf));
}

// Fixed text of m * 10^e with olength digits (at most max_olength, and no
// fewer than m has).
inline i32 to_chars_fixed(u64 m, i32 e, u32 olength, u32 max_olength, char dec_char, char* buf, u32 cap) {
  if (olength == 0 || olength > max_olength || olength < decimal_length(m)) return EC_INVALID_PARAMETER_VALUE;
  const i32 n = write_fixed(m, olength, e, dec_char, buf, cap);
  return n < 0 ? EC_STRING_TRUNCATED : n;
}

}  // namespace qz_ryu
