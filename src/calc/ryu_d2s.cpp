// Shortest round-trip text of doubles: Ryu digit generation (the shortest
// decimal in the rounding interval of the value, ties to even) and the
// scientific writer.
#include <cstring>

#include "calc/fp_text.h"
#include "calc/ryu_common.h"

namespace {

using namespace qz_ryu;

constexpr i32 DOUBLE_MANTISSA_BITS = 52;
constexpr i32 DOUBLE_BIAS = 1023;

// Number of times 5 divides v (v != 0): multiplying by the inverse of 5
// modulo 2^64 gives a value <= (2^64 - 1) / 5 exactly for multiples of 5.
inline u32 pow5_factor(u64 v) {
  constexpr u64 INV5 = 14757395258967641293ull;
  constexpr u64 MAX_DIV5 = 3689348814741910323ull;
  u32 count = 0;
  for (;;) {
    v *= INV5;
    if (v > MAX_DIV5) break;
    ++count;
  }
  return count;
}

inline bool multiple_of_pow5(u64 v, u32 p) { return pow5_factor(v) >= p; }
inline bool multiple_of_pow2(u64 v, u32 p) { return (v & ((1ull << p) - 1)) == 0; }

typedef unsigned __int128 u128;

// vr, vp and vm: (4 m2) M, (4 m2 + 2) M and (4 m2 - 1 - mm_shift) M, each
// shifted right by j (64 < j < 128), for the 125-bit multiplier M (low word
// first). One product P = 2 m2 M serves all three: vr = P >> (j - 1),
// vp = (P + M) >> (j - 1), vm = (P - M) >> (j - 1) or (2P - M) >> j. The low
// word of each sum only matters through its carry.
inline u64 mul_shift_all64(u64 m2, const u64* mul, i32 j, u64* vp, u64* vm, u32 mm_shift) {
  const u64 m = m2 << 1;  // at most 55 bits
  const u128 p_lo = static_cast<u128>(m) * mul[0];
  const u64 lo = static_cast<u64>(p_lo);
  const u128 hi = static_cast<u128>(m) * mul[1] + (p_lo >> 64);

  const u64 lo2 = lo + mul[0];
  const u128 hi2 = hi + mul[1] + (lo2 < lo);
  *vp = static_cast<u64>(hi2 >> (j - 65));
  if (mm_shift == 1) {
    const u64 lo3 = lo - mul[0];
    const u128 hi3 = hi - mul[1] - (lo3 > lo);
    *vm = static_cast<u64>(hi3 >> (j - 65));
  } else {
    const u64 lo3 = lo << 1;
    const u128 hi3 = (hi << 1) + (lo >> 63);
    const u64 lo4 = lo3 - mul[0];
    const u128 hi4 = hi3 - mul[1] - (lo4 > lo3);
    *vm = static_cast<u64>(hi4 >> (j - 64));
  }
  return static_cast<u64>(hi >> (j - 65));
}

inline qz_fdec64 d2d(u64 ieee_mantissa, u32 ieee_exponent) {
  i32 e2;
  u64 m2;
  if (ieee_exponent == 0) {
    // Two more bits of exponent room for the interval bounds.
    e2 = 1 - DOUBLE_BIAS - DOUBLE_MANTISSA_BITS - 2;
    m2 = ieee_mantissa;
  } else {
    e2 = static_cast<i32>(ieee_exponent) - DOUBLE_BIAS - DOUBLE_MANTISSA_BITS - 2;
    m2 = (1ull << DOUBLE_MANTISSA_BITS) | ieee_mantissa;
  }
  const bool accept_bounds = (m2 & 1) == 0;

  // The interval is [mv - 1 - mm_shift, mv + 2] / 4 * 2^(e2 + 2): the lower
  // half-gap is smaller at powers of two.
  const u64 mv = 4 * m2;
  const u32 mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1;

  // Step 3: the interval in decimal, scaled by 10^-e10.
  u64 vr, vp, vm;
  i32 e10;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  if (e2 >= 0) {
    const u32 q = log10_pow2(e2) - (e2 > 3);
    e10 = static_cast<i32>(q);
    const i32 k = DOUBLE_POW5_INV_BITCOUNT + pow5bits(static_cast<i32>(q)) - 1;
    const i32 i = -e2 + static_cast<i32>(q) + k;
    vr = mul_shift_all64(m2, DOUBLE_POW5_INV_SPLIT[q], i, &vp, &vm, mm_shift);
    if (q <= 21) {
      // At most one of mp, mv and mm is a multiple of 5.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mv - 1 - mm_shift, q);
      } else {
        // The exclusive upper bound must not be reached.
        vp -= multiple_of_pow5(mv + 2, q);
      }
    }
  } else {
    const u32 q = log10_pow5(-e2) - (-e2 > 1);
    e10 = static_cast<i32>(q) + e2;
    const i32 i = -e2 - static_cast<i32>(q);
    const i32 k = pow5bits(i) - DOUBLE_POW5_BITCOUNT;
    const i32 j = static_cast<i32>(q) - k;
    vr = mul_shift_all64(m2, DOUBLE_POW5_SPLIT[i], j, &vp, &vm, mm_shift);
    if (q <= 1) {
      // mv = 4 * m2 has at least two trailing zero bits.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;  // mm = mv - 2
      } else {
        --vp;  // mp = mv + 2 is exact too
      }
    } else if (q < 63) {
      // The product has q trailing decimal zeros exactly when 2^q divides mv.
      vr_trailing_zeros = multiple_of_pow2(mv, q);
    }
  }

  // Step 4: the shortest representation in the interval.
  i32 removed = 0;
  u64 output;
  if (QZ_UNLIKELY(vm_trailing_zeros || vr_trailing_zeros)) {
    // Exact bounds or an exact value: track the dropped digits.
    output = shortest_of_exact(vr, vp, vm, vm_trailing_zeros, vr_trailing_zeros, 0, accept_bounds, removed);
  } else {
    // Common case: the digits that every value of the interval shares are
    // dropped, largest steps first (the count is monotone); only the last
    // dropped digit decides the rounding.
    bool round_up = false;
    const auto drop = [&](u64 p10) {
      const u64 vp_div = vp / p10;
      const u64 vm_div = vm / p10;
      if (vp_div <= vm_div) return false;
      const u64 vr_div = vr / p10;
      round_up = vr - vr_div * p10 >= p10 / 2;
      vr = vr_div;
      vp = vp_div;
      vm = vm_div;
      return true;
    };
    if (drop(100)) {
      removed += 2;
      while (drop(100000000)) removed += 8;
      if (drop(10000)) removed += 4;
      if (drop(100)) removed += 2;
    }
    if (drop(10)) removed += 1;
    output = vr + (vr == vm || round_up);
  }
  return qz_fdec64{output, e10 + removed};
}

// Integers of magnitude below 2^53 are their own shortest text.
inline bool small_int(u64 ieee_mantissa, u32 ieee_exponent, qz_fdec64* v) {
  const u64 m2 = (1ull << DOUBLE_MANTISSA_BITS) | ieee_mantissa;
  const i32 e2 = static_cast<i32>(ieee_exponent) - DOUBLE_BIAS - DOUBLE_MANTISSA_BITS;
  if (e2 > 0 || e2 < -52) return false;  // >= 2^53, or < 1
  const u64 mask = (1ull << -e2) - 1;
  if ((m2 & mask) != 0) return false;  // has fraction bits
  v->mantissa = m2 >> -e2;
  v->exponent = 0;
  return true;
}

// Writes into a buffer of at least QZ_DOUBLE_SHORTEST_BUF_LEN bytes.
inline u32 shortest(char dec_char, char* buf, double value) {
  u64 bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool sign = (bits >> 63) != 0;
  const u64 ieee_mantissa = bits & ((1ull << DOUBLE_MANTISSA_BITS) - 1);
  const u32 ieee_exponent = static_cast<u32>(bits >> DOUBLE_MANTISSA_BITS) & 0x7FF;
  if (u32 n = write_no_digits(sign, ieee_exponent == 0x7FF, ieee_exponent == 0, ieee_mantissa == 0, buf)) return n;
  qz_fdec64 v;
  if (small_int(ieee_mantissa, ieee_exponent, &v)) {
    strip_trailing_zeros(v.mantissa, v.exponent);
  } else {
    v = d2d(ieee_mantissa, ieee_exponent);
  }
  return write_sci_text(v.mantissa, v.exponent, sign, dec_char, buf);
}

}  // namespace

qz_fdec64 qz_d2d(u64 ieee_mantissa, u32 ieee_exponent) {
  // Fields wider than the format would index past the tables.
  return d2d(ieee_mantissa & ((1ull << DOUBLE_MANTISSA_BITS) - 1), ieee_exponent & 0x7FF);
}

i32 qz_double_to_shortest_decimal_buf(char dec_char, char* buf, double value) {
  return static_cast<i32>(shortest(dec_char, buf, value));
}

i32 qz_double_to_shortest_decimal_buf_low(char dec_char, char* buf, u32 cap, double value) {
  return into_buf<QZ_DOUBLE_SHORTEST_BUF_LEN>(buf, cap, [&](char* b) { return shortest(dec_char, b, value); });
}

i32 qz_to_chars_64(qz_fdec64 v, i32 negative, char dec_char, char* buf) {
  return qz_to_chars_64_low(v, negative, dec_char, buf, QZ_TO_CHARS_64_MAX_LEN);
}

i32 qz_to_chars_64_low(qz_fdec64 v, i32 negative, char dec_char, char* buf, u32 cap) {
  return to_chars_sci(v.mantissa, v.exponent, negative != 0, dec_char, buf, cap);
}

i32 qz_to_chars_df(qz_fdec64 v, u32 olength, char dec_char, char* buf) {
  // Texts longer than the documented buffer are outside the writer's domain.
  const i32 n = qz_to_chars_df_low(v, olength, dec_char, buf, QZ_TO_CHARS_DF_MAX_LEN);
  return n == EC_STRING_TRUNCATED ? EC_INVALID_PARAMETER_VALUE : n;
}

i32 qz_to_chars_df_low(qz_fdec64 v, u32 olength, char dec_char, char* buf, u32 cap) {
  return to_chars_fixed(v.mantissa, v.exponent, olength, 20, dec_char, buf, cap);
}
