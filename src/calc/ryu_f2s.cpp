// Shortest round-trip text of floats: Ryu digit generation in 32-bit
// arithmetic with 64-bit multipliers, and the scientific writer.
#include <cstring>

#include "calc/fp_text.h"
#include "calc/ryu_common.h"

namespace {

using namespace qz_ryu;

// Turns a float into the shortest decimal mantissa and exponent that read back as the same float,
// and writes that pair as text. The text path splits the bits, lets write_no_digits handle the
// inputs that need no digit generation, tries small_int for whole numbers, and falls back to f2d
// for the rest. The to_chars functions skip digit generation and format a pair the caller already
// has. No state is kept between calls apart from the constant power-of-five tables.
constexpr i32 FLOAT_MANTISSA_BITS = 23;
constexpr i32 FLOAT_BIAS = 127;

// The argument must not be zero, since 0 % 5 stays 0 and the loop would not end. f2d calls this
// only for e2 >= 0, where the hidden bit keeps mv, mp and mm positive.
inline u32 pow5_factor(u32 v) {
  u32 count = 0;
  while (v % 5 == 0) {
    v /= 5;
    ++count;
  }
  return count;
}

inline bool multiple_of_pow5(u32 v, u32 p) { return pow5_factor(v) >= p; }
inline bool multiple_of_pow2(u32 v, u32 p) { return (v & ((1u << p) - 1)) == 0; }

// (m * factor) >> shift.
inline u32 mul_shift32(u32 m, u64 factor, i32 shift) {
  // A 32-bit by 64-bit product can need 96 bits, so it is formed in 128 bits before the shift.
  return static_cast<u32>((static_cast<unsigned __int128>(m) * factor) >> shift);
}

inline u32 mul_pow5_inv_div_pow2(u32 m, u32 q, i32 j) { return mul_shift32(m, FLOAT_POW5_INV_SPLIT[q], j); }
inline u32 mul_pow5_div_pow2(u32 m, u32 i, i32 j) { return mul_shift32(m, FLOAT_POW5_SPLIT[i], j); }

inline qz_fdec32 f2d(u32 ieee_mantissa, u32 ieee_exponent) {
  i32 e2;
  u32 m2;
  if (ieee_exponent == 0) {
    // Subnormals share the exponent of field value 1 but have no hidden bit. The extra -2 in both
    // branches offsets the factor 4 applied to m2 below.
    e2 = 1 - FLOAT_BIAS - FLOAT_MANTISSA_BITS - 2;
    m2 = ieee_mantissa;
  } else {
    e2 = static_cast<i32>(ieee_exponent) - FLOAT_BIAS - FLOAT_MANTISSA_BITS - 2;
    m2 = (1u << FLOAT_MANTISSA_BITS) | ieee_mantissa;
  }
  // With an even mantissa, a decimal exactly on a bound still reads back as this float under
  // round-half-to-even, so the bounds themselves may be used.
  const bool accept_bounds = (m2 & 1) == 0;

  const u32 mv = 4 * m2;
  const u32 mp = 4 * m2 + 2;
  // At a power of two the lower neighbour is only half as far away. For 1.0, mv is 33554432, mp is
  // 33554434 and mm is 33554431, one below instead of two.
  const u32 mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1;
  const u32 mm = 4 * m2 - 1 - mm_shift;

  // Here the bounds are scaled so that vr keeps no extra digit; the first
  // dropped digit is computed apart. vr_trailing_zeros then speaks of the
  // digits after that one.
  u32 vr, vp, vm;
  i32 e10;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  u8 last_removed_digit = 0;
  if (e2 >= 0) {
    const u32 q = log10_pow2(e2);
    e10 = static_cast<i32>(q);
    const i32 k = FLOAT_POW5_INV_BITCOUNT + pow5bits(static_cast<i32>(q)) - 1;
    const i32 i = -e2 + static_cast<i32>(q) + k;
    vr = mul_pow5_inv_div_pow2(mv, q, i);
    vp = mul_pow5_inv_div_pow2(mp, q, i);
    vm = mul_pow5_inv_div_pow2(mm, q, i);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      // No digit will be removed below: the rounding needs the first
      // dropped one.
      const i32 l = FLOAT_POW5_INV_BITCOUNT + pow5bits(static_cast<i32>(q) - 1) - 1;
      // Scaling by one power of ten less keeps one more digit, and % 10 picks out that digit just
      // below vr.
      last_removed_digit = static_cast<u8>(mul_pow5_inv_div_pow2(mv, q - 1, -e2 + static_cast<i32>(q) - 1 + l) % 10);
    }
    if (q <= 9) {
      // At most one of mp, mv and mm is a multiple of 5.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mm, q);
      } else {
        // An exact upper bound that may not be used is lowered by one, so the digit loop cannot
        // settle on it.
        vp -= multiple_of_pow5(mp, q);
      }
    }
  } else {
    const u32 q = log10_pow5(-e2);
    e10 = static_cast<i32>(q) + e2;
    // Since 2^e2 = 5^-e2 * 10^e2, dropping q digits leaves mv * 5^i / 2^q. For 1.0, e2 = -25 and q
    // = 17 give i = 8, vr = 100000000 and e10 = -8.
    const i32 i = -e2 - static_cast<i32>(q);
    const i32 k = pow5bits(i) - FLOAT_POW5_BITCOUNT;
    i32 j = static_cast<i32>(q) - k;
    vr = mul_pow5_div_pow2(mv, static_cast<u32>(i), j);
    vp = mul_pow5_div_pow2(mp, static_cast<u32>(i), j);
    vm = mul_pow5_div_pow2(mm, static_cast<u32>(i), j);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      j = static_cast<i32>(q) - 1 - (pow5bits(i + 1) - FLOAT_POW5_BITCOUNT);
      last_removed_digit = static_cast<u8>(mul_pow5_div_pow2(mv, static_cast<u32>(i + 1), j) % 10);
    }
    if (q <= 1) {
      // mv is a multiple of 4, so it divides by 2^q here. mp has just one factor of two, and mm
      // has one only when mm_shift is 1.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 31) {
      vr_trailing_zeros = multiple_of_pow2(mv, q - 1);
    }
  }

  i32 removed = 0;
  u32 output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    output = shortest_of_exact(vr, vp, vm, vm_trailing_zeros, vr_trailing_zeros, last_removed_digit, accept_bounds,
                               removed);
  } else {
    // Digits go while the bounds still differ above the last place: vr 1234, vp 1240, vm 1229
    // become 123, 124, 122 and stop, with 4 as the removed digit.
    while (vp / 10 > vm / 10) {
      last_removed_digit = static_cast<u8>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    // When vr equals vm it lies at or below the lower bound, so it must go up by one whatever
    // digit was removed.
    output = vr + (vr == vm || last_removed_digit >= 5);
  }
  return qz_fdec32{output, e10 + removed};
}

// Accepts whole numbers from 1 to 2^24 - 1 whose fraction bits are all zero. For 10.0, e2 is -20
// and m2 is 10 << 20, giving mantissa 10 and exponent 0.
inline bool small_int(u32 ieee_mantissa, u32 ieee_exponent, qz_fdec32* v) {
  const u32 m2 = (1u << FLOAT_MANTISSA_BITS) | ieee_mantissa;
  const i32 e2 = static_cast<i32>(ieee_exponent) - FLOAT_BIAS - FLOAT_MANTISSA_BITS;
  if (e2 > 0 || e2 < -23) return false;
  const u32 mask = (1u << -e2) - 1;
  if ((m2 & mask) != 0) return false;
  v->mantissa = m2 >> -e2;
  v->exponent = 0;
  return true;
}

inline u32 shortest(char dec_char, char* buf, float value) {
  u32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool sign = (bits >> 31) != 0;
  const u32 ieee_mantissa = bits & ((1u << FLOAT_MANTISSA_BITS) - 1);
  const u32 ieee_exponent = (bits >> FLOAT_MANTISSA_BITS) & 0xFF;
  // This must come first: f2d would treat an all-ones exponent as an ordinary number. A non-zero
  // result is the finished text's length.
  if (u32 n = write_no_digits(sign, ieee_exponent == 0xFF, ieee_exponent == 0, ieee_mantissa == 0, buf)) return n;
  qz_fdec32 v;
  if (!small_int(ieee_mantissa, ieee_exponent, &v)) v = f2d(ieee_mantissa, ieee_exponent);
  u64 m = v.mantissa;
  i32 e = v.exponent;
  // Results of small_int have exponent 0 and can still end in zeros, as 10 does.
  if (e == 0) strip_trailing_zeros(m, e);
  return write_sci_text(m, e, sign, dec_char, buf);
}

}  // namespace

qz_fdec32 qz_f2d(u32 ieee_mantissa, u32 ieee_exponent) {
  // The masks keep stray high bits out of the hidden bit's place and the table indexes.
  return f2d(ieee_mantissa & ((1u << FLOAT_MANTISSA_BITS) - 1), ieee_exponent & 0xFF);
}

// No capacity is passed on, so buf must have room for the longest text.
i32 qz_float_to_shortest_decimal_buf(char dec_char, char* buf, float value) {
  return static_cast<i32>(shortest(dec_char, buf, value));
}

i32 qz_float_to_shortest_decimal_buf_low(char dec_char, char* buf, u32 cap, float value) {
  return into_buf<QZ_FLOAT_SHORTEST_BUF_LEN>(buf, cap, [&](char* b) { return shortest(dec_char, b, value); });
}

// The caller's buffer must hold QZ_TO_CHARS_32_MAX_LEN bytes, as that is the capacity assumed
// here.
i32 qz_to_chars_32(qz_fdec32 v, i32 negative, char dec_char, char* buf) {
  return qz_to_chars_32_low(v, negative, dec_char, buf, QZ_TO_CHARS_32_MAX_LEN);
}

i32 qz_to_chars_32_low(qz_fdec32 v, i32 negative, char dec_char, char* buf, u32 cap) {
  return to_chars_sci(v.mantissa, v.exponent, negative != 0, dec_char, buf, cap);
}

i32 qz_to_chars_f(qz_fdec32 v, u32 olength, char dec_char, char* buf) {
  // Texts longer than the documented buffer are outside the writer's domain.
  const i32 n = qz_to_chars_f_low(v, olength, dec_char, buf, QZ_TO_CHARS_F_MAX_LEN);
  return n == EC_STRING_TRUNCATED ? EC_INVALID_PARAMETER_VALUE : n;
}

i32 qz_to_chars_f_low(qz_fdec32 v, u32 olength, char dec_char, char* buf, u32 cap) {
  return to_chars_fixed(v.mantissa, v.exponent, olength, 10, dec_char, buf, cap);
}
