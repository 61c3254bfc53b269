// Decimal conversions with machine numbers: 64- and 32-bit integers,
// integers scaled by a power of ten, doubles and floats through text, the
// 160-bit two's-complement nibble form, the binary column forms, the
// extended sequence form and the number-to-interval functions.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calc/calc_var.h"
#include "calc/fp_text.h"
#include "calc/nbin.h"
#include "calc/xdec_cnvt.h"
#include "calc/xdec_low.h"
#include "err/qzerr_stk.h"

using namespace xdec_low;

namespace {

// Integers enter through one builder, which splits a 128-bit mantissa into base-100 digits, and
// leave by unpacking the digits into a magnitude, accumulating them and range-checking the result
// after rounding. Floating-point values go in as text and come out by exact arithmetic when short,
// or by parsing text otherwise. The nibble and sequence forms are built from these integer
// conversions, and the intervals from the integer and double ones. Positive return codes are
// warnings that come with a usable result, and several functions turn them into 0; negative codes
// are failures.
typedef unsigned __int128 u128;

// The negative side of the 64-bit range reaches one further than the positive side, so each sign
// has its own limit.
constexpr u64 I64_MAX_MAG = 9223372036854775807ull;
constexpr u64 I64_MIN_MAG = 9223372036854775808ull;
constexpr i64 TEN18 = 1000000000000000000ll;
constexpr i32 ERR_LEVEL = 5;

// Builds mant * 10^exp10 with the sign (mant may be zero).
i32 from_u128(xdec* r, u128 mant, i32 exp10, u8 sign) {
  if (mant == 0) {
    set_zero(r);
    return 0;
  }
  // Base-100 digits need an even exponent. For 123 * 10^-1 the mantissa becomes 1230 and the
  // exponent -2, giving digits 12, 30 at weight 0, which is 12.3. With an odd exponent the
  // mantissa must stay below about 3.4e37 or the product overflows.
  if (exp10 % 2 != 0) {
    mant *= 10;
    exp10 -= 1;
  }
  i32 wlow = exp10 / 2;
  u8 rev[24];
  i32 n = 0;
  if (mant >> 64 == 0) {
    // The same steps on 64 bits, where dividing by 100 is a product.
    u64 m = static_cast<u64>(mant);
    // Trailing zero digits are not stored; each one removed raises the weight of the lowest digit.
    // The loop ends because the mantissa is not zero.
    while (m % 100 == 0) {
      m /= 100;
      wlow++;
    }
    while (m != 0) {
      rev[n++] = static_cast<u8>(m % 100);
      m /= 100;
    }
  } else {
    while (mant % 100 == 0) {
      mant /= 100;
      wlow++;
    }
    while (mant != 0) {
      rev[n++] = static_cast<u8>(mant % 100);
      mant /= 100;
    }
  }
  u8 d[24] = {};
  for (i32 i = 0; i < n; i++) d[i] = rev[n - 1 - i];
  i32 w = wlow + n - 1;
  i32 nn = n;
  round_work(d, &nn, &w);
  // Checked after round_work, which receives the weight by address and may change it. On overflow
  // r is left as it was.
  if (xdec_is_overflow(sign, w)) return EC_DATA_OVERFLOW;
  store_mag(r, sign, w, d, nn);
  return 0;
}

// Negates in unsigned arithmetic, so INT64_MIN gives 2^63 without signed overflow.
inline u64 mag_of(i64 v) { return v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v); }

// Integer part of a magnitude (digits 0..w) and the first fraction digit
// (base-100) of a value with weight >= 0 and at most 20 integer digits.
u128 int_part(const mag& m, u8* first_frac) {
  u128 acc = 0;
  // Positions past the stored digits count as zero, because trailing zeros are dropped: 1000000 is
  // the single digit 1 at weight 3 and needs three more steps.
  for (i32 i = 0; i <= m.w; i++) acc = acc * 100 + (i < m.n ? m.d[i] : 0);
  *first_frac = m.w + 1 < m.n ? m.d[m.w + 1] : 0;
  return acc;
}

// Decimal digit of a magnitude at 10^e (0 outside its digits).
inline u32 dec_digit(const mag& m, i32 e) {
  // Rounds the division down for negative exponents as well. Both 10^-1 and 10^-2 belong to
  // base-100 position -1, as its tens and its units, where plain e / 2 would put 10^-1 at position
  // 0.
  i32 k = e >= 0 ? e / 2 : -((-e + 1) / 2);
  i32 j = m.w - k;
  if (j < 0 || j >= m.n) return 0;
  return (e - 2 * k) == 1 ? m.d[j] / 10 : m.d[j] % 10;
}

void push_err(qzenv* env, i32 code, const char* func) { qzerr_stk_push(env, code, func, ERR_LEVEL); }

}  // namespace

// ---- Integers ---------------------------------------------------------------

i32 xdec_get_int64(const xdec* v, i64* out) {
  if (v->sign == XDEC_SIGN_ZERO) {
    *out = 0;
    return 0;
  }
  // Rounds halves away from zero, by rounding the magnitude and applying the sign last.
  mag m{};
  load_mag(v, &m);
  const bool neg = v->sign == XDEC_SIGN_NEG;
  u64 r;
  if (m.w < 0) {
    // Below 1 only the pair right after the point can round up: 0.5 has first digit 50 and gives
    // 1, while weight -2 or less is under 0.01 and gives 0.
    r = (m.w == -1 && m.d[0] >= 50) ? 1 : 0;
  } else {
    // Keeps the accumulation within the digits that int_part is meant for; the exact limit is
    // tested later.
    if (int_digits(v) > 19) return EC_DATA_OVERFLOW;
    u8 ff;
    u128 ip = int_part(m, &ff);
    if (ff >= 50) ip += 1;
    // Must follow the rounding: 9223372036854775807.5 becomes 2^63, which overflows when positive
    // but fits when negative.
    if (ip > (neg ? I64_MIN_MAG : I64_MAX_MAG)) return EC_DATA_OVERFLOW;
    r = static_cast<u64>(ip);
  }
  *out = neg ? static_cast<i64>(0 - r) : static_cast<i64>(r);
  return 0;
}

i32 xdec_get_int(const xdec* v, i32* out) {
  i64 x;
  i32 rc = xdec_get_int64(v, &x);
  if (rc != 0) return rc;
  // The range is tested on the rounded value, so 2147483647.5 overflows; out is not written in
  // that case.
  if (x < INT32_MIN || x > INT32_MAX) return EC_DATA_OVERFLOW;
  *out = static_cast<i32>(x);
  return 0;
}

i32 xdec_get_ulint64(const xdec* v, u64* out) {
  if (v->sign == XDEC_SIGN_ZERO) {
    *out = 0;
    return 0;
  }
  // Any negative value is refused, even -0.1, which would round to 0.
  if (v->sign == XDEC_SIGN_NEG) return EC_DATA_OVERFLOW;
  mag m;
  load_mag(v, &m);
  if (m.w < 0) {
    *out = (m.w == -1 && m.d[0] >= 50) ? 1 : 0;
    return 0;
  }
  if (int_digits(v) > 20) return EC_DATA_OVERFLOW;
  u8 ff;
  u128 ip = int_part(m, &ff);
  if (ff >= 50) ip += 1;
  // Rounding can pass the limit here too: 18446744073709551615.5 becomes 2^64.
  if (ip > ~u64{0}) return EC_DATA_OVERFLOW;
  *out = static_cast<u64>(ip);
  return 0;
}

i32 xdec_get_int64_directly(const xdec* v, i64* out, char* sign_char) {
  *sign_char = v->sign == XDEC_SIGN_NEG ? '-' : '+';
  *out = 0;
  // Truncates where xdec_get_int64 rounds. The sign goes out separately because -0.5 yields 0,
  // which could not show it.
  if (v->sign == XDEC_SIGN_ZERO) return 0;
  const bool neg = v->sign == XDEC_SIGN_NEG;
  // out is already 0 here, so the caller gets a usable value together with the truncation code.
  if (v->weight < 0) return EC_SCALE_TRUNCATED;
  if (int_digits(v) > 19) return neg ? EC_DATA_OVERFLOW_6165 : EC_DATA_OVERFLOW_6164;
  mag m;
  load_mag(v, &m);
  u8 ff;
  u128 ip = int_part(m, &ff);
  if (ip > (neg ? I64_MIN_MAG : I64_MAX_MAG)) return neg ? EC_DATA_OVERFLOW_6165 : EC_DATA_OVERFLOW_6164;
  u64 r = static_cast<u64>(ip);
  *out = neg ? static_cast<i64>(0 - r) : static_cast<i64>(r);
  // The integer part has been stored by now; the code only tells that a fraction was cut off.
  return v->rscale > 0 ? EC_SCALE_TRUNCATED : 0;
}

i32 xdec_get_dec_int64(const xdec* v, i32 prec, i32 scale, i64* out) {
  if (v->sign == XDEC_SIGN_ZERO) {
    *out = 0;
    return 0;
  }
  // Returns the value times 10^scale as an integer. With precision 5 and scale 2, 12.345 collects
  // the digits 1234 and the following 5 rounds it to 1235.
  const i32 idig = int_digits(v);
  if (idig > prec - scale) return EC_DATA_OVERFLOW;
  mag m;
  load_mag(v, &m);
  const bool neg = v->sign == XDEC_SIGN_NEG;
  // Digits from the top integer position (or the first fraction position)
  // down to 10^-scale, then rounding on the next one.
  i32 top = m.w >= 0 ? 2 * m.w + 1 : -1;
  const u128 limit = u128{I64_MIN_MAG};
  u128 acc = 0;
  for (i32 e = top; e >= -scale; e--) {
    acc = acc * 10 + dec_digit(m, e);
    // The accumulator never shrinks, so it can stop at once; this also keeps it from overflowing
    // 128 bits on long values.
    if (acc > limit) return EC_DATA_OVERFLOW;
  }
  if (dec_digit(m, -scale - 1) >= 5) acc += 1;
  // Rounding can add a digit only when the integer part already fills its room: 999.99 as
  // precision 4, scale 1 collects 9999, rounds to 10000 and is refused. The bound of 38 keeps the
  // power of ten within 128 bits.
  if (idig == prec - scale && prec > 0 && prec <= 38) {
    u128 p10 = 1;
    for (i32 i = 0; i < prec; i++) p10 *= 10;
    if (acc >= p10) return EC_DATA_OVERFLOW;
  }
  if (acc > (neg ? u128{I64_MIN_MAG} : u128{I64_MAX_MAG})) return EC_DATA_OVERFLOW;
  u64 r = static_cast<u64>(acc);
  *out = neg ? static_cast<i64>(0 - r) : static_cast<i64>(r);
  return 0;
}

i32 xdec_get_dec_int(const xdec* v, i32 prec, i32 scale, i32* out) {
  i64 x;
  i32 rc = xdec_get_dec_int64(v, prec, scale, &x);
  if (rc != 0) return rc;
  if (x < INT32_MIN || x > INT32_MAX) return EC_DATA_OVERFLOW;
  *out = static_cast<i32>(x);
  return 0;
}

i32 xdec_from_int64(xdec* r, i64 v, i32 max_int_digits) {
  // INT64_MIN has 19 digits, so a smaller limit refuses it before r is written.
  if (v == INT64_MIN && max_int_digits < 19) return EC_DATA_LOSE;
  i32 rc = from_u128(r, mag_of(v), 0, v < 0 ? XDEC_SIGN_NEG : XDEC_SIGN_POS);
  if (rc != 0) return rc;
  // 255 means no limit. Here r already holds the full value when EC_DATA_LOSE is returned.
  if (max_int_digits != 255 && int_digits(r) > max_int_digits) return EC_DATA_LOSE;
  return 0;
}

i32 xdec_from_ulint64(xdec* r, u64 v) { return from_u128(r, v, 0, XDEC_SIGN_POS); }

// The integer counts units of 10^-scale: 12345 with scale 2 gives digits 1, 23, 45 at weight 1,
// which is 123.45.
i32 xdec_from_dec_int64(xdec* r, i64 v, i32 scale) {
  return from_u128(r, mag_of(v), -scale, v < 0 ? XDEC_SIGN_NEG : XDEC_SIGN_POS);
}

i32 xdec_from_dec_int(xdec* r, i32 v, i32 scale) { return xdec_from_dec_int64(r, v, scale); }

i32 xdec_from_int64_with_len_prec(i64 v, i32 prec, i32 scale, xdec* r) {
  // With this scale the precision is handed to xdec_to_float_xdec instead of limiting the integer
  // digits.
  if (scale == XDEC_FLOAT_SCALE) {
    i32 rc = xdec_from_int64(r, v, 255);
    if (rc < 0) return rc;
    rc = xdec_to_float_xdec(r, prec, r);
    return rc > 0 ? 0 : rc;
  }
  i32 m = (prec != 0 && prec - scale < 10) ? prec - scale : 255;
  i32 rc = xdec_from_int64(r, v, m);
  return rc > 0 ? 0 : rc;
}

// ---- Floating point -----------------------------------------------------------

namespace {

constexpr u32 FP_TEXT_ROOM = 64;

// A double or float through its text: NaN and values beyond the type's range
// are refused (and recorded under func); write(buf, mask) gives the text for
// the conversion mask of the settings.
template <class Write>
i32 from_fp_text(qzenv* env, xdec* r, bool is_nan, bool too_large, const char* func, Write write) {
  i32 mask = calc_var_get_double_to_dec_mask(env);
  // NaN compares false with both range limits, so it needs a test of its own.
  if (is_nan) {
    push_err(env, EC_INVALID_NUMBER, func);
    return EC_INVALID_NUMBER;
  }
  if (too_large) {
    push_err(env, EC_DATA_OVERFLOW, func);
    return EC_DATA_OVERFLOW;
  }
  char buf[FP_TEXT_ROOM];
  i32 len = write(buf, mask);
  // A writer that produced no text fails without an entry on the error stack, unlike the two cases
  // above.
  if (len <= 0) return EC_INVALID_NUMBER;
  return xdec_from_char(r, buf, len);
}

}  // namespace

i32 xdec_from_double(qzenv* env, xdec* r, double x) {
  // Only the infinities lie beyond DBL_MAX, so the range test is a test for them.
  return from_fp_text(env, r, std::isnan(x), x > DBL_MAX || x < -DBL_MAX, "xdec_from_double",
                      [x](char* buf, i32 mask) -> i32 {
                        if (mask == 0) return std::snprintf(buf, FP_TEXT_ROOM, "%.15g", x);
                        if (mask == 1) {
                          // The exponent form is used from 1e15 upward in magnitude and below
                          // 1e-4, zero included. It prints 16 significant digits, where "%.15g"
                          // prints 15.
                          bool e_form = x >= 1e15 || x <= -1e15 || (x > -1e-4 && x < 1e-4);
                          return std::snprintf(buf, FP_TEXT_ROOM, e_form ? "%.15e" : "%.15g", x);
                        }
                        return qz_double_to_shortest_decimal_buf_low('.', buf, FP_TEXT_ROOM, x);
                      });
}

i32 xdec_from_float(qzenv* env, xdec* r, float x) {
  return from_fp_text(env, r, std::isnan(x), x > FLT_MAX || x < -FLT_MAX, "xdec_from_float",
                      [x](char* buf, i32 mask) -> i32 {
                        // Widening a float to a double is exact. Six significant digits give the
                        // short text; "%.8e" prints nine, enough to tell any two floats apart.
                        const double d = static_cast<double>(x);
                        if (mask == 0) return std::snprintf(buf, FP_TEXT_ROOM, "%.6g", d);
                        if (mask == 1) return std::snprintf(buf, FP_TEXT_ROOM, "%.8e", d);
                        return qz_float_to_shortest_decimal_buf_low('.', buf, FP_TEXT_ROOM, x);
                      });
}

namespace {

// convert must fill r; the result is then fitted to the column. A non-zero code from convert ends
// the call with the code unchanged.
template <typename F>
i32 from_fp_fit(qzenv* env, i32 prec, i32 scale, xdec* r, F convert) {
  i32 rc = convert();
  if (rc != 0) return rc;
  if (scale == XDEC_FLOAT_SCALE) {
    rc = xdec_to_float_xdec(r, prec, r);
    return rc > 0 ? 0 : rc;
  }
  // Excess integer digits are reported as EC_DATA_LOSE before xdec_format sees the value; the test
  // is skipped when precision or scale is 0.
  if (prec != 0 && scale != 0 && int_digits(r) > prec - scale) return EC_DATA_LOSE;
  return xdec_format(env, r, prec, scale);
}

// Exact powers of ten of a double.
constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

i32 xdec_from_double_with_len_prec(qzenv* env, i32 prec, i32 scale, xdec* r, double x) {
  return from_fp_fit(env, prec, scale, r, [&] { return xdec_from_double(env, r, x); });
}

i32 xdec_from_float_with_len_prec(qzenv* env, i32 prec, i32 scale, xdec* r, float x) {
  return from_fp_fit(env, prec, scale, r, [&] { return xdec_from_float(env, r, x); });
}

// Failures return 0.0 with the reason in code, so the caller must look at code before using the
// result.
double xdec_get_double(qzenv* env, const xdec* v, i32* code, i32 check) {
  *code = 0;
  if (v->sign == XDEC_SIGN_ZERO) return 0.0;
  (void)calc_var_get_xdec2double_mode(env);  // read; the result does not depend on it
  mag m;
  load_mag(v, &m);
  // Up to 15 significant digits with a small power of ten convert exactly
  // in one correctly rounded operation.
  i32 sig = 2 * m.n - (m.d[0] < 10 ? 1 : 0);
  // Sixteen is allowed because the last pair may end in a zero that the loop below removes; a true
  // 16-digit number must still pass the 2^53 test.
  if (sig <= 16) {
    u64 mant = 0;
    for (i32 i = 0; i < m.n; i++) mant = mant * 100 + m.d[i];
    i32 e10 = 2 * (m.w - m.n + 1);
    while (mant % 10 == 0) {
      mant /= 10;
      e10++;
    }
    // Both operands must be exact doubles: integers below 2^53 are, and so are powers of ten up to
    // 1e22. For 1.5 the mantissa 150 reduces to 15 with exponent -1.
    if (mant < (u64{1} << 53) && e10 >= -22 && e10 <= 22) {
      double d = static_cast<double>(mant);
      // Divides for negative exponents rather than multiplying by a fraction such as 0.1, which a
      // double cannot hold exactly.
      d = e10 >= 0 ? d * POW10[e10] : d / POW10[-e10];
      return v->sign == XDEC_SIGN_NEG ? -d : d;
    }
  }
  char buf[XDEC_EXP_TEXT_MAX + 1];
  i32 len = 0;
  xdec_to_char(v, buf, XDEC_EXP_TEXT_MAX, &len);
  char* end = nullptr;
  double d = std::strtod(buf, &end);
  // strtod follows the locale's decimal point, so under another locale it may stop early; the
  // library's own parser then reads the whole text.
  if (end != buf + len) {
    i32 rc = qz_double_from_char(buf, static_cast<u32>(len), &d, 0);
    if (rc != 0) {
      *code = rc;
      return 0.0;
    }
  }
  if (check == 1 && (d > DBL_MAX || d < -DBL_MAX)) {
    *code = EC_DATA_OVERFLOW;
    return 0.0;
  }
  return d;
}

// ---- Hexadecimal nibble form ----------------------------------------------------

i32 xdec_in_ulint64(const xdec* v) {
  if (v->sign == XDEC_SIGN_ZERO) return 1;
  if (v->sign == XDEC_SIGN_NEG) return 0;
  // Weight 8 or less means a value below 10^18, which surely fits; only weight 9 needs the full
  // comparison.
  if (v->weight <= 8) return 1;
  if (v->weight == 9) return xdec_cmp(v, &xdec_max_ulint64_val) <= 0 ? 1 : 0;
  return 0;
}

i32 xdec_ulint64_get_hex(u8* nib, i32, u64 v) {
  i32 n = 0;
  // The lowest nibble comes first: 165 gives 5, 10 and returns 2. Zero still counts as one nibble
  // because the test follows the body. The array must hold XDEC_HEX_NIBBLES entries.
  do {
    nib[n++] = static_cast<u8>(v & 15);
    v >>= 4;
  } while (v != 0);
  for (i32 i = n; i < XDEC_HEX_NIBBLES; i++) nib[i] = 0;
  return n;
}

i32 xdec_get_hex(const xdec* v, u8* nib) {
  std::memset(nib, 0, XDEC_HEX_NIBBLES);
  if (v->sign == XDEC_SIGN_ZERO) return 0;
  // Forty decimal digits need at most 133 bits, so an accepted magnitude leaves the sign bit of
  // the 160-bit form free.
  if (int_digits(v) > 40) return EC_DATA_OVERFLOW;
  xdec cur;
  i32 rc = xdec_abs(v, &cur);
  if (rc != 0) return rc;
  // The fraction is cut, not rounded, and this happens on the copy so that v stays unchanged.
  xdec_trunc_scale(&cur);
  i32 n = 0;
  while (cur.sign != XDEC_SIGN_ZERO) {
    if (xdec_in_ulint64(&cur)) {
      u64 x = 0;
      rc = xdec_get_ulint64(&cur, &x);
      if (rc != 0) return rc;
      for (; x != 0 && n < XDEC_HEX_NIBBLES; x >>= 4) nib[n++] = static_cast<u8>(x & 15);
      break;
    }
    // Takes 56 bits at a time, exactly 14 nibbles, so the pieces join without shifting. For 2^64
    // the remainder is 0 and the quotient 256, which puts a 1 in nibble 16.
    i64 rem = 0;
    rc = xdec_div_get_quotient_int64_by_2_power_56(&cur, &cur, &rem);
    if (rc != 0) return rc;
    for (i32 k = 0; k < 14 && n < XDEC_HEX_NIBBLES; k++, rem >>= 4) nib[n++] = static_cast<u8>(rem & 15);
  }
  if (v->sign == XDEC_SIGN_NEG) {
    // Two's complement: invert every nibble, then add one with carry. -1 becomes 15 throughout;
    // -0.5, cut to zero, carries through all nibbles and ends as zero.
    for (i32 i = 0; i < XDEC_HEX_NIBBLES; i++) nib[i] = static_cast<u8>(15 - nib[i]);
    for (i32 i = 0; i < XDEC_HEX_NIBBLES; i++) {
      if (nib[i] == 15) {
        nib[i] = 0;
        continue;
      }
      nib[i]++;
      break;
    }
  }
  return 0;
}

namespace {

// Nibbles first..last (a group of 8 starting at a multiple of 8) times 16^first.
i32 xdec_from_hex_low(const u8* nib, i32 first, i32 last, xdec* r) {
  static const xdec* const SCALE[] = {nullptr, &global_xdec_16_power_8, &global_xdec_16_power_16,
                                        &global_xdec_16_power_24, &global_xdec_16_power_32};
  u32 g = 0;
  // The group has at most eight nibbles, so it fits 32 bits; it is read from the top down because
  // the lowest nibble comes first.
  for (i32 i = last; i >= first; i--) g = (g << 4) | (nib[i] & 15u);
  i32 rc = xdec_from_int64(r, g, 255);
  // The lowest group has a factor of 1, and its table entry is null, so it must return before the
  // product.
  if (rc != 0 || first == 0) return rc;
  return xdec_mul(r, SCALE[first / 8], r);
}

}  // namespace

i32 xdec_from_hex(const u8* nibbles, i32, xdec* r) {
  u8 nib[XDEC_HEX_NIBBLES];
  for (i32 i = 0; i < XDEC_HEX_NIBBLES; i++) nib[i] = nibbles[i] & 15;
  // The top bit of the highest nibble is the sign.
  const bool neg = (nib[XDEC_HEX_NIBBLES - 1] & 8) != 0;
  if (neg) {
    // Reverses the steps of xdec_get_hex: subtract one with borrow, then invert. All nibbles at 15
    // become 14 followed by 15s, then 1 followed by zeros, which is the magnitude of -1.
    for (i32 i = 0; i < XDEC_HEX_NIBBLES; i++) {
      if (nib[i] == 0) {
        nib[i] = 15;
        continue;
      }
      nib[i]--;
      break;
    }
    for (i32 i = 0; i < XDEC_HEX_NIBBLES; i++) nib[i] = static_cast<u8>(15 - nib[i]);
  }
  i32 sig = XDEC_HEX_NIBBLES;
  while (sig > 0 && nib[sig - 1] == 0) sig--;
  set_zero(r);
  // Adds the groups from the lowest up and skips those above the highest non-zero nibble.
  for (i32 first = 0; first < sig; first += 8) {
    xdec part;
    i32 rc = xdec_from_hex_low(nib, first, first + 7, &part);
    if (rc == 0) rc = xdec_add(r, &part, r);
    if (rc != 0) return rc;
  }
  return neg ? xdec_neg(r, r) : 0;
}

// ---- Binary column forms --------------------------------------------------------

i32 xdec_from_binary_old(const u8* bytes, i32 len, i32 prec, i32 scale, xdec* r) {
  // Must come before the cast to unsigned, which would turn a negative length into a huge one.
  if (len < 0) return EC_INVALID_DECIMAL;
  i64 x = 0;
  i32 rc = nbin_to_lint64(bytes, static_cast<u32>(len), &x);
  if (rc != 0) return rc;
  rc = xdec_from_int64_with_len_prec(x, prec, scale, r);
  return rc > 0 ? 0 : rc;
}

i32 xdec_from_binary_new(qzenv* env, const u8* bytes, i32 len, i32 prec, i32 scale, xdec* r) {
  // The bytes are checked first because xdec_move_from_nrec tests only the length, and would log
  // or even halt on a bad one.
  if (bytes == nullptr || xdec_validate(bytes, len) != 0) return EC_INVALID_DECIMAL;
  i32 rc = xdec_move_from_nrec(env, r, bytes, len);
  if (rc != 0) return rc;
  i32 err = 0;
  i32 fits = xdec_check_format(env, r, prec, scale, &err);
  if (err != 0 || !fits) return EC_INVALID_DECIMAL;
  return 0;
}

// ---- Extended sequence form -----------------------------------------------------

i32 xdec_to_extd_seq(const xdec* v, i64* out) {
  // Splits the magnitude into high * 10^18 + low and keeps the sign in bit 63 of high: -(10^18 +
  // 5) gives high 2^63 + 1 and low 5.
  xdec m, q, rem, base;
  i32 rc = xdec_abs(v, &m);
  if (rc != 0) return rc;
  xdec_from_int64(&base, TEN18, 255);
  rc = xdec_div(&m, &base, &q);
  if (rc != 0) return rc;
  i64 high = 0;
  char sc;
  rc = xdec_get_int64_directly(&q, &high, &sc);
  // The quotient normally has a fraction, so the positive truncation code is expected; only
  // negative codes are errors.
  if (rc < 0) return rc;
  // The magnitude H has 60 bits; a larger one does not fit the form.
  if (static_cast<u64>(high) >= (u64{1} << 60)) return EC_DATA_OVERFLOW_6164;
  rc = xdec_mod(&m, &base, &rem);
  if (rc != 0) return rc;
  i64 low = 0;
  // A fraction in the input is rounded into low at this point, while high was truncated.
  rc = xdec_get_int64(&rem, &low);
  if (rc != 0) return rc;
  if (v->sign == XDEC_SIGN_NEG) high = static_cast<i64>(static_cast<u64>(high) | (u64{1} << 63));
  out[0] = high;
  out[1] = low;
  return 0;
}

i32 xdec_from_extd_seq(i64 high, i64 low, xdec* r) {
  // INT64_MAX marks a plain signed 64-bit value held in low. xdec_to_extd_seq cannot produce it,
  // since its positive high parts stay below 2^60.
  if (high == INT64_MAX) return xdec_from_int64(r, low, 255);
  const bool neg = (static_cast<u64>(high) >> 63) != 0;
  const u64 h = static_cast<u64>(high) & ((u64{1} << 60) - 1);
  // The largest product is about 1.15e36, well inside 128 bits.
  __int128 val = static_cast<__int128>(h) * TEN18 + low;
  if (neg) val = -val;
  // The sign is taken from the sum, because low is signed and may outweigh the high part.
  u8 sign = val < 0 ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
  u128 mag = val < 0 ? static_cast<u128>(-val) : static_cast<u128>(val);
  return from_u128(r, mag, 0, sign);
}

// ---- Number to interval ---------------------------------------------------------

namespace {

enum unit_kind { U_NONE, U_DAY, U_HOUR, U_MINUTE, U_SECOND, U_YEAR, U_MONTH };

// Whether len characters of text are the upper-case word in any case
// (ASCII only: unit names are not subject to the locale).
bool same_word(const char* text, const char* word, i32 len) {
  for (i32 i = 0; i < len; i++) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != word[i]) return false;
  }
  return true;
}

// The length is compared before the letters, so same_word cannot read past the word. A unit of the
// other interval family gives U_NONE, as null text does.
unit_kind unit_of(const char* text, i32 len, bool day_time) {
  if (text == nullptr) return U_NONE;
  if (day_time) {
    if (len == 3 && same_word(text, "DAY", 3)) return U_DAY;
    if (len == 4 && same_word(text, "HOUR", 4)) return U_HOUR;
    if (len == 6 && same_word(text, "MINUTE", 6)) return U_MINUTE;
    if (len == 6 && same_word(text, "SECOND", 6)) return U_SECOND;
  } else {
    if (len == 4 && same_word(text, "YEAR", 4)) return U_YEAR;
    if (len == 5 && same_word(text, "MONTH", 5)) return U_MONTH;
  }
  return U_NONE;
}

// Minutes, seconds and microseconds of a fraction of an hour (in minutes).
void split_minutes(double mins, interval_dt* r) {
  // Each cast cuts off the whole part and passes the rest down: 1.51 minutes give 1 minute, 30
  // seconds and 600000 microseconds. The input must not be negative.
  r->minute = static_cast<i32>(mins);
  double secs = (mins - r->minute) * 60;
  r->second = static_cast<i32>(secs);
  double f = secs - r->second;
  r->fraction = static_cast<i32>(std::fma(f, 1e6, 0.5));
}

// Reads the value as a signed magnitude: a double when it has a fraction,
// else a 64-bit integer; both must lie in the 32-bit range.
i32 interval_source(qzenv* env, const xdec* v, bool* has_frac, double* c, i64* n, i32* s) {
  *has_frac = v->rscale > 0;
  if (*has_frac) {
    i32 code = 0;
    // The sign is split off below so that the callers can divide positive numbers; they put it
    // back at the end.
    double d = xdec_get_double(env, v, &code, 1);
    if (code != 0) return code;
    if (d < -2147483648.0 || d > 2147483647.0) return EC_INTERVAL_DATA_OVERFLOW;
    *s = d < 0 ? -1 : 1;
    *c = std::fabs(d);
    return 0;
  }
  i64 x = 0;
  i32 rc = xdec_get_int64(v, &x);
  // An overflow of the decimal conversion is reported under the interval's own code, while other
  // failures pass through.
  if (rc != 0) return rc == EC_DATA_OVERFLOW ? EC_INTERVAL_DATA_OVERFLOW : rc;
  if (x < INT32_MIN || x > INT32_MAX) return EC_INTERVAL_DATA_OVERFLOW;
  *s = x < 0 ? -1 : 1;
  *n = x < 0 ? -x : x;
  return 0;
}

}  // namespace

i32 xdec_to_ivdt(qzenv* env, const xdec* v, const char* unit, i32 unit_len, interval_dt* r) {
  unit_kind u = unit_of(unit, unit_len, true);
  // An unknown unit is refused before r is touched.
  if (u == U_NONE) return EC_INVALID_PARAMETER_VALUE;
  std::memset(r, 0, sizeof(*r));
  r->type = XDEC_IVDT_TYPE;
  if (v->sign != XDEC_SIGN_ZERO) {
    bool frac;
    double c = 0;
    i64 n = 0;
    i32 s = 1;
    i32 rc = interval_source(env, v, &frac, &c, &n, &s);
    if (rc != 0) return rc;
    // The whole units split into days down to seconds; a fraction of the
    // unit then fills the smaller fields.
    i32 t = frac ? static_cast<i32>(c) : static_cast<i32>(n);
    // Each case subtracts the larger units it has already placed. For 90061 seconds the day is 1,
    // the hour 25 - 24 = 1, the minute 1501 - 1500 = 1 and the second 1.
    switch (u) {
      case U_DAY: r->day = t; break;
      case U_HOUR:
        r->day = t / 24;
        r->hour = t % 24;
        break;
      case U_MINUTE:
        r->day = t / 1440;
        r->hour = t / 60 - r->day * 24;
        r->minute = t % 60;
        break;
      default:
        r->day = t / 86400;
        r->hour = t / 3600 - r->day * 24;
        r->minute = t / 60 - (t / 3600) * 60;
        r->second = t % 60;
        break;
    }
    if (frac) {
      // The part of one unit still to be spread, at least 0 and below 1: 1.5 days leave 0.5, which
      // becomes 12 hours.
      double rest = c - t;
      switch (u) {
        case U_DAY: {
          double hours = rest * 24;
          r->hour = static_cast<i32>(hours);
          split_minutes((hours - r->hour) * 60, r);
          break;
        }
        case U_HOUR: split_minutes(rest * 60, r); break;
        case U_MINUTE: {
          double secs = rest * 60;
          r->second = static_cast<i32>(secs);
          r->fraction = static_cast<i32>(std::fma(secs - r->second, 1e6, 0.5));
          break;
        }
        default: r->fraction = static_cast<i32>(std::fma(rest, 1e6, 0.5)); break;
      }
    }
    // The fields were split from the magnitude, so each takes the sign: -49 hours gives -2 days
    // and -1 hour.
    r->day *= s;
    r->hour *= s;
    r->minute *= s;
    r->second *= s;
    r->fraction *= s;
  }
  // Zero takes this path too, with only the type set in the cleared struct.
  i32 rc = interval_dt_validate(r, XDEC_IVDT_TYPE);
  return rc > 0 ? 0 : rc;
}

i32 xdec_to_ivym(qzenv* env, const xdec* v, const char* unit, i32 unit_len, interval_ym* r) {
  unit_kind u = unit_of(unit, unit_len, false);
  if (u == U_NONE) return EC_INVALID_PARAMETER_VALUE;
  std::memset(r, 0, sizeof(*r));
  r->type = XDEC_IVYM_TYPE;
  if (v->sign != XDEC_SIGN_ZERO) {
    bool frac;
    double c = 0;
    i64 n = 0;
    i32 s = 1;
    i32 rc = interval_source(env, v, &frac, &c, &n, &s);
    if (rc != 0) return rc;
    if (frac) {
      if (u == U_YEAR) {
        r->year = static_cast<i32>(c);
        r->month = static_cast<i32>((c - r->year) * 12 + 0.5);
      } else {
        // The months are rounded before the split, so a carry reaches the year: 11.6 months round
        // to 12 and give 1 year and 0 months.
        i64 g = static_cast<i64>(c + 0.5);
        r->year = static_cast<i32>(g / 12);
        r->month = static_cast<i32>(g % 12);
      }
    } else {
      if (u == U_YEAR) {
        r->year = static_cast<i32>(n);
      } else {
        // Whole months split exactly: 30 months give 2 years and 6 months.
        r->year = static_cast<i32>(n / 12);
        r->month = static_cast<i32>(n % 12);
      }
    }
    // The sign goes on both fields, so -30 months become -2 years and -6 months.
    r->year *= s;
    r->month *= s;
  }
  i32 rc = interval_ym_validate(r, XDEC_IVYM_TYPE);
  return rc > 0 ? 0 : rc;
}
