// Decimal conversions: 64- and 32-bit integers at their exact limits,
// scaled integers, doubles and floats through their text forms, the
// two's-complement nibble form, binary column forms, the extended sequence
// form and numbers to intervals.
#include "calc/xdec_cnvt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "calc/calc_var.h"
#include "xdec_test_util.h"

namespace {

TEST(XdecCnvt, ToInt64AtTheLimits) {
  // Halves round away from zero, and the range applies to the rounded value:
  // 9223372036854775807.49 still fits, .5 does not. 0.05 gives 0 because its base-100 digit, 5, is
  // below 50.
  struct Case {
    const char* v;
    i64 out;
    i32 rc;
  } cases[] = {
      {"2.5", 3, 0},
      {"-2.5", -3, 0},
      {"0.5", 1, 0},
      {"0.49", 0, 0},
      {"-0.5", -1, 0},
      {"0.05", 0, 0},
      {"9223372036854775807.4", INT64_MAX, 0},
      {"9223372036854775807.49", INT64_MAX, 0},
      {"9223372036854775807.5", 0, -6102},
      {"9223372036854775808", 0, -6102},
      {"-9223372036854775808.4", INT64_MIN, 0},
      {"-9223372036854775808", INT64_MIN, 0},
      {"-9223372036854775808.5", 0, -6102},
      {"-9223372036854775809", 0, -6102},
      {"1e19", 0, -6102},
      {"1234567890123.5", 1234567890124, 0},
      {"0", 0, 0},
  };
  for (const auto& c : cases) {
    xdec v = D(c.v);
    i64 out = 77;
    EXPECT_EQ(xdec_get_int64(&v, &out), c.rc) << c.v;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.out) << c.v;
    }
  }
  i32 i32v = 0;
  xdec v = D("2147483648");
  EXPECT_EQ(xdec_get_int(&v, &i32v), -6102);
  // The fraction rounds back to the lowest 32-bit value, so a range test on the unrounded number
  // would refuse it wrongly.
  v = D("-2147483648.4");
  ASSERT_EQ(xdec_get_int(&v, &i32v), 0);
  EXPECT_EQ(i32v, INT32_MIN);
}

TEST(XdecCnvt, ToUnsigned64) {
  u64 out = 0;
  xdec v = D("18446744073709551615");
  ASSERT_EQ(xdec_get_ulint64(&v, &out), 0);
  EXPECT_EQ(out, ~u64{0});
  EXPECT_EQ(xdec_in_ulint64(&v), 1);
  // The integer part alone would fit; rounding pushes it to 2^64.
  v = D("18446744073709551615.5");  // rounds past the largest value
  EXPECT_EQ(xdec_get_ulint64(&v, &out), -6102);
  v = D("18446744073709551616");
  EXPECT_EQ(xdec_in_ulint64(&v), 0);
  EXPECT_EQ(xdec_get_ulint64(&v, &out), -6102);
  v = D("1e30");
  EXPECT_EQ(xdec_get_ulint64(&v, &out), -6102);
  // A negative value is refused and not wrapped to a large unsigned one.
  v = D("-1");
  EXPECT_EQ(xdec_get_ulint64(&v, &out), -6102);
  EXPECT_EQ(xdec_in_ulint64(&v), 0);
  v = D("0.7");
  ASSERT_EQ(xdec_get_ulint64(&v, &out), 0);
  EXPECT_EQ(out, 1u);
}

TEST(XdecCnvt, IntegerPartDirectly) {
  // This conversion cuts the fraction off and reports that with the positive code 114, so
  // 9223372036854775807.9 fits here though the rounding conversion refuses it. Values too large
  // and too small have separate codes.
  struct Case {
    const char* v;
    i64 out;
    char sign;
    i32 rc;
  } cases[] = {
      {"-12.7", -12, '-', 114},
      {"0.3", 0, '+', 114},
      {"0", 0, '+', 0},
      {"42", 42, '+', 0},
      {"9223372036854775807.9", INT64_MAX, '+', 114},
      {"9223372036854775808", 0, '+', -6164},
      {"-9223372036854775808.9", INT64_MIN, '-', 114},
      {"-9223372036854775809", 0, '-', -6165},
      {"1e25", 0, '+', -6164},
      {"-1e25", 0, '-', -6165},
  };
  for (const auto& c : cases) {
    xdec v = D(c.v);
    i64 out = 5;
    char sign = 0;
    EXPECT_EQ(xdec_get_int64_directly(&v, &out, &sign), c.rc) << c.v;
    // The sign is checked for each case, so it has to be set even when the value is out of range.
    EXPECT_EQ(sign, c.sign) << c.v;
    // 114 still delivers a value, hence the test for a non-negative code and not for 0.
    if (c.rc >= 0) {
      EXPECT_EQ(out, c.out) << c.v;
    }
  }
}

TEST(XdecCnvt, ScaledIntegers) {
  // The result is the value times 10^scale, rounded, and it must fit in prec digits: 9.994 at (3,
  // 2) gives 999, while 9.995 rounds to 1000, a fourth digit, and is refused.
  struct Case {
    const char* v;
    i32 prec, scale;
    i64 out;
    i32 rc;
  } cases[] = {
      {"1.5", 10, 3, 1500, 0},     {"1.2345", 10, 3, 1235, 0},  {"9.995", 3, 2, 0, -6102},
      {"12.3", 3, 2, 0, -6102},    {"-1.2345", 10, 3, -1235, 0}, {"0.0005", 10, 3, 1, 0},
      {"0.00049", 10, 3, 0, 0},    {"0.05", 5, 1, 1, 0},        {"123", 5, 0, 123, 0},
      {"9.994", 3, 2, 999, 0},     {"922337203685477580.7", 19, 1, INT64_MAX, 0},
      {"-922337203685477580.8", 19, 1, INT64_MIN, 0},
  };
  for (const auto& c : cases) {
    xdec v = D(c.v);
    i64 out = 0;
    EXPECT_EQ(xdec_get_dec_int64(&v, c.prec, c.scale, &out), c.rc) << c.v;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.out) << c.v;
    }
  }
  i32 o32;
  // Times 100 this is 2147483648, one more than a 32-bit integer holds.
  xdec v = D("21474836.48");
  EXPECT_EQ(xdec_get_dec_int(&v, 12, 2, &o32), -6102);

  // The scale may exceed the number of digits, as with 7 at 40. INT64_MIN has no positive
  // counterpart in 64 signed bits, so its magnitude must be taken unsigned.
  struct Back {
    i64 v;
    i32 scale;
    const char* text;
  } back[] = {{12345, 3, "12.345"}, {12345, 0, "12345"},      {-5, 1, "-0.5"},
              {100, 2, "1"},        {INT64_MIN, 0, "-9223372036854775808"},
              {INT64_MIN, 19, "-0.9223372036854775808"},      {7, 40, "0.0000000000000000000000000000000000000007"},
              {0, 5, "0"}};
  for (const auto& b : back) {
    xdec r;
    ASSERT_EQ(xdec_from_dec_int64(&r, b.v, b.scale), 0);
    EXPECT_EQ(S(r), b.text);
    EXPECT_EQ(xdec_validate(r.value, r.len), 0);
  }
  xdec r;
  ASSERT_EQ(xdec_from_dec_int(&r, -123, 2), 0);
  EXPECT_EQ(S(r), "-1.23");
}

TEST(XdecCnvt, FromIntegers) {
  xdec r;
  EXPECT_EQ(xdec_from_int64(&r, 12345, 4), -6149);
  // The error reports five digits against a limit of four, but the full value is still stored.
  EXPECT_EQ(S(r), "12345");
  // With 255 as the limit all 19 digits pass; with 18 below the same value is refused.
  ASSERT_EQ(xdec_from_int64(&r, INT64_MIN, 255), 0);
  EXPECT_EQ(B(r), B(xdec_min_int64_val));
  EXPECT_EQ(r.ndigits, 19);
  EXPECT_EQ(xdec_from_int64(&r, INT64_MIN, 18), -6149);
  ASSERT_EQ(xdec_from_int64(&r, INT64_MAX, 255), 0);
  EXPECT_EQ(S(r), "9223372036854775807");
  ASSERT_EQ(xdec_from_int64(&r, -100, 255), 0);
  // One base-100 digit, 1, at weight 1: a negative value stores 101 - 1 = 0x64 and ends with 0x66.
  // The trailing zero pair of 100 is not stored.
  EXPECT_EQ(B(r), (std::vector<u8>{0x3D, 0x64, 0x66}));
  ASSERT_EQ(xdec_from_ulint64(&r, ~u64{0}), 0);
  EXPECT_EQ(B(r), B(xdec_max_ulint64_val));
  ASSERT_EQ(xdec_from_int64(&r, 0, 255), 0);
  EXPECT_EQ(r.sign, XDEC_SIGN_ZERO);

  // (6, 2) leaves four integer digits, so 12345 fails and 1234 passes.
  EXPECT_EQ(xdec_from_int64_with_len_prec(12345, 6, 2, &r), -6149);
  ASSERT_EQ(xdec_from_int64_with_len_prec(1234, 6, 2, &r), 0);
  // Scale 129 again means bits: 24 of them keep 8 digits, so the ninth digit rounds 123456789 to
  // 123456790.
  ASSERT_EQ(xdec_from_int64_with_len_prec(123456789, 24, 129, &r), 0);
  EXPECT_EQ(S(r), "123456790");

  // Every 64-bit integer converts exactly and back.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; i++) {
    // The random shift spreads the values over all lengths and keeps the sign; unshifted numbers
    // would nearly all have 18 or 19 digits.
    i64 x = static_cast<i64>(rng()) >> (rng() % 64);
    ASSERT_EQ(xdec_from_int64(&r, x, 255), 0);
    EXPECT_EQ(S(r), std::to_string(x));
    i64 y = 0;
    ASSERT_EQ(xdec_get_int64(&r, &y), 0);
    EXPECT_EQ(y, x);
  }
}

TEST(XdecCnvt, DoublesThroughTheirTextForms) {
  // The cases switch this global, so the old value is kept and put back at the end.
  i32 saved = global_calc_var.double_to_dec_mask;
  // The mask chooses the text form: one third has one digit more under 2 than under 0 and 1.
  // Not-a-number has its own code, while infinity and 1e200 share the overflow code, and negative
  // zero becomes plain 0.
  struct Case {
    i32 mask;
    double x;
    const char* text;
    i32 rc;
  } cases[] = {
      {1, 0.1, "0.1", 0},
      {1, 1e20, "100000000000000000000", 0},
      {1, 1.5e-5, "0.000015", 0},
      {1, 0.0, "0", 0},
      {1, -2.5, "-2.5", 0},
      {1, 1.0 / 3, "0.333333333333333", 0},
      {1, 123456789012345678.0, "123456789012345700", 0},
      {0, 1.0 / 3, "0.333333333333333", 0},
      {0, 1e20, "100000000000000000000", 0},
      {2, 0.1, "0.1", 0},
      {2, 1.0 / 3, "0.3333333333333333", 0},
      {2, -0.0, "0", 0},
      {1, std::numeric_limits<double>::quiet_NaN(), nullptr, -6128},
      {1, std::numeric_limits<double>::infinity(), nullptr, -6102},
      {1, -std::numeric_limits<double>::infinity(), nullptr, -6102},
      {1, 1e200, nullptr, -6102},
  };
  for (const auto& c : cases) {
    global_calc_var.double_to_dec_mask = c.mask;
    xdec r;
    EXPECT_EQ(xdec_from_double(nullptr, &r, c.x), c.rc) << c.x << " mask " << c.mask;
    if (c.rc == 0) {
      EXPECT_EQ(S(r), c.text) << c.x << " mask " << c.mask;
    }
  }
  // For floats mask 1 shows nine significant digits, which exposes the binary error of 0.1f; masks
  // 0 and 2 give back 0.1.
  struct FCase {
    i32 mask;
    float x;
    const char* text;
    i32 rc;
  } fcases[] = {
      {1, 0.1f, "0.100000001", 0},
      {0, 0.1f, "0.1", 0},
      {2, 0.1f, "0.1", 0},
      {1, std::numeric_limits<float>::quiet_NaN(), nullptr, -6128},
      {1, std::numeric_limits<float>::infinity(), nullptr, -6102},
  };
  for (const auto& c : fcases) {
    global_calc_var.double_to_dec_mask = c.mask;
    xdec r;
    EXPECT_EQ(xdec_from_float(nullptr, &r, c.x), c.rc) << c.x << " mask " << c.mask;
    if (c.rc == 0) {
      EXPECT_EQ(S(r), c.text) << c.x << " mask " << c.mask;
    }
  }
  global_calc_var.double_to_dec_mask = 1;
  xdec r;
  // Five digits with two decimals leave three for the integer part, and 12345 has five.
  EXPECT_EQ(xdec_from_double_with_len_prec(nullptr, 5, 2, &r, 12345.678), -6149);
  ASSERT_EQ(xdec_from_double_with_len_prec(nullptr, 6, 2, &r, 1234.565), 0);
  EXPECT_EQ(S(r), "1234.57");
  ASSERT_EQ(xdec_from_float_with_len_prec(nullptr, 24, 129, &r, 3.14159265f), 0);
  EXPECT_EQ(S(r), "3.1415927");
  global_calc_var.double_to_dec_mask = saved;
}

TEST(XdecCnvt, ToDoubleIsCorrectlyRounded) {
  // The comparison is exact, with no tolerance. 9007199254740993 is 2^53 + 1, halfway between two
  // doubles, and must go to the even one, 9007199254740992.
  struct Case {
    const char* v;
    double d;
  } cases[] = {{"0.1", 0.1}, {"-123.45", -123.45}, {"1e100", 1e100}, {"1.7976931348623157e124", 1.7976931348623157e124},
               {"123456789012345678901234567890.123456789", 123456789012345678901234567890.123456789},
               {"1e-128", 1e-128}, {"9007199254740993", 9007199254740992.0}, {"0", 0.0}};
  for (const auto& c : cases) {
    xdec v = D(c.v);
    i32 code = 1;
    EXPECT_EQ(xdec_get_double(nullptr, &v, &code, 1), c.d) << c.v;
    EXPECT_EQ(code, 0);
  }
  // Random values agree with strtod of their plain text.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; i++) {
    // A number below 10^17 with an exponent of -60 to 59 stays well inside the decimal range, so
    // reading it cannot overflow.
    std::string t = std::to_string(rng() % 100000000000000000ull) + "e" + std::to_string(static_cast<int>(rng() % 120) - 60);
    xdec v = D(t.c_str());
    i32 code = 0;
    ASSERT_EQ(xdec_get_double(nullptr, &v, &code, 1), std::strtod(S(v).c_str(), nullptr)) << t;
  }
}

TEST(XdecCnvt, HexNibbles) {
  u8 nib[XDEC_HEX_NIBBLES];
  xdec v = D("-1"), back;
  ASSERT_EQ(xdec_get_hex(&v, nib), 0);
  // In two's complement -1 has all its bits set, up to the highest nibble.
  for (u8 n : nib) EXPECT_EQ(n, 15);
  ASSERT_EQ(xdec_from_hex(nib, 0, &back), 0);
  EXPECT_EQ(S(back), "-1");
  v = D("255");
  ASSERT_EQ(xdec_get_hex(&v, nib), 0);
  EXPECT_EQ(nib[0], 15);
  EXPECT_EQ(nib[1], 15);
  for (int i = 2; i < XDEC_HEX_NIBBLES; i++) EXPECT_EQ(nib[i], 0);
  // Nibbles are stored lowest first, so 0x1234 puts 4 at index 0 and 1 at index 3. The return
  // value is the number of nibbles used, and zero still counts as one.
  EXPECT_EQ(xdec_ulint64_get_hex(nib, 0, 0x1234), 4);
  EXPECT_EQ(nib[0], 4);
  EXPECT_EQ(nib[3], 1);
  EXPECT_EQ(xdec_ulint64_get_hex(nib, 0, 0), 1);
  v = D("1e45");
  EXPECT_EQ(xdec_get_hex(&v, nib), -6102);

  // Round trips across the 64-bit boundary and the 2^56 steps.
  const char* values[] = {"18446744073709551616", "-18446744073709551617", "72057594037927936",
                          "9999999999999999999999999999999999999999", "-9999999999999999999999999999999999999999",
                          "340282366920938463463374607431768211455", "-4722366482869645213696", "12345"};
  for (const char* t : values) {
    v = D(t);
    ASSERT_EQ(xdec_get_hex(&v, nib), 0) << t;
    ASSERT_EQ(xdec_from_hex(nib, 0, &back), 0) << t;
    EXPECT_EQ(S(back), t);
  }
  v = D("340282366920938463463374607431768211455");  // 2^128 - 1: 32 nibbles of 15
  ASSERT_EQ(xdec_get_hex(&v, nib), 0);
  // The nibbles above the 32 must be 0; were they 15, the value would read back as -1.
  for (int i = 0; i < 40; i++) EXPECT_EQ(nib[i], i < 32 ? 15 : 0) << i;
}

TEST(XdecCnvt, BinaryColumnForms) {
  // The highest byte comes first: 0x30 * 256 + 0x39 = 12288 + 57.
  const u8 be[] = {0x00, 0x00, 0x30, 0x39};  // 12345
  xdec r;
  ASSERT_EQ(xdec_from_binary_old(be, 4, 10, 0, &r), 0);
  EXPECT_EQ(S(r), "12345");
  EXPECT_EQ(xdec_from_binary_old(be, 4, 4, 0, &r), -6149);
  // Nine bytes with a leading 1 stand for 2^64, more than an unsigned 64-bit integer holds.
  const u8 nine[] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(xdec_from_binary_old(nine, 9, 10, 0, &r), -6102);

  xdec v = D("123.45");
  // The new form is the decimal's own stored bytes and is checked, not converted: a value that
  // would need rounding or has too many integer digits is refused.
  ASSERT_EQ(xdec_from_binary_new(nullptr, v.value, v.len, 5, 2, &r), 0);
  EXPECT_EQ(S(r), "123.45");
  EXPECT_EQ(xdec_from_binary_new(nullptr, v.value, v.len, 5, 1, &r), -6151);  // needs rounding
  EXPECT_EQ(xdec_from_binary_new(nullptr, v.value, v.len, 4, 2, &r), -6151);  // too many integer digits
  // Positive digits are stored plus one, so the last byte is a trailing zero digit, which a
  // well-formed value does not have.
  const u8 bad[] = {0xC1, 0x02, 0x01};
  EXPECT_EQ(xdec_from_binary_new(nullptr, bad, 3, 10, 2, &r), -6151);
  EXPECT_EQ(xdec_from_binary_new(nullptr, v.value, 0, 10, 2, &r), -6151);
}

TEST(XdecCnvt, ExtendedSequence) {
  xdec v = D("-1234000000000000005678");
  // The number is split at 10^18 into 1234 and 5678.
  i64 w[2] = {0, 0};
  ASSERT_EQ(xdec_to_extd_seq(&v, w), 0);
  // The high word is a magnitude with the top bit as sign, not two's complement; the low word
  // stays positive.
  EXPECT_EQ(static_cast<u64>(w[0]), (u64{1} << 63) | 1234);
  EXPECT_EQ(w[1], 5678);
  xdec back;
  ASSERT_EQ(xdec_from_extd_seq(w[0], w[1], &back), 0);
  EXPECT_EQ(S(back), "-1234000000000000005678");
  // A high word of INT64_MAX marks the low word as the complete signed value.
  ASSERT_EQ(xdec_from_extd_seq(INT64_MAX, -42, &back), 0);
  EXPECT_EQ(S(back), "-42");
  ASSERT_EQ(xdec_from_extd_seq(0, 17, &back), 0);
  EXPECT_EQ(S(back), "17");
  v = D("12.5");
  ASSERT_EQ(xdec_to_extd_seq(&v, w), 0);
  EXPECT_EQ(w[0], 0);
  // The fraction is rounded, 12.5 to 13, before the number is split.
  EXPECT_EQ(w[1], 13);
  // 2e36 / 10^18 = 2e18, above 2^60, which is about 1.15e18.
  v = D("2e36");  // the high part needs more than 60 bits
  EXPECT_EQ(xdec_to_extd_seq(&v, w), -6164);
  v = D("1e40");
  EXPECT_EQ(xdec_to_extd_seq(&v, w), -6164);
}

TEST(XdecCnvt, NumberToIntervals) {
  // Each field carries the sign, so -90 minutes is -1 hour and -30 minutes. 100000 seconds are
  // 86400 + 3 * 3600 + 46 * 60 + 40, and the fraction is in millionths. The unit ignores case but
  // must match in full, so DA and DAYS both fail. 1500000000 days fail although they fit in 32
  // bits.
  struct DT {
    const char* v;
    const char* unit;
    i32 rc;
    i32 day, hour, minute, second, fraction;
  } dts[] = {
      {"1.5", "DAY", 0, 1, 12, 0, 0, 0},
      {"90", "MINUTE", 0, 0, 1, 30, 0, 0},
      {"90", "minute", 0, 0, 1, 30, 0, 0},
      {"-90", "MINUTE", 0, 0, -1, -30, 0, 0},
      {"3725.25", "SECOND", 0, 0, 1, 2, 5, 250000},
      {"100000", "SECOND", 0, 1, 3, 46, 40, 0},
      {"25.5", "HOUR", 0, 1, 1, 30, 0, 0},
      {"0", "DAY", 0, 0, 0, 0, 0, 0},
      {"1.5", "DAYS", -6803, 0, 0, 0, 0, 0},
      {"1.5", "DA", -6803, 0, 0, 0, 0, 0},
      {"1.5", "YEAR", -6803, 0, 0, 0, 0, 0},
      {"2147483648", "SECOND", -6117, 0, 0, 0, 0, 0},
      {"2147483648.5", "SECOND", -6117, 0, 0, 0, 0, 0},
      {"1500000000", "DAY", -6117, 0, 0, 0, 0, 0},
  };
  for (const auto& c : dts) {
    xdec v = D(c.v);
    interval_dt r;
    // The unit is passed with its length, so a shortened name such as DA must not match DAY by
    // prefix.
    i32 rc = xdec_to_ivdt(nullptr, &v, c.unit, static_cast<i32>(std::strlen(c.unit)), &r);
    EXPECT_EQ(rc, c.rc) << c.v << " " << c.unit;
    if (rc == 0) {
      EXPECT_EQ(r.type, 1686u);
      EXPECT_EQ(r.day, c.day) << c.v << " " << c.unit;
      EXPECT_EQ(r.hour, c.hour) << c.v << " " << c.unit;
      EXPECT_EQ(r.minute, c.minute) << c.v << " " << c.unit;
      EXPECT_EQ(r.second, c.second) << c.v << " " << c.unit;
      EXPECT_EQ(r.fraction, c.fraction) << c.v << " " << c.unit;
    }
  }
  // Part years become months, so -2.25 years is -2 years and -3 months, and part months are
  // rounded, so 13.6 counts as 14, or 1 year and 2 months.
  struct YM {
    const char* v;
    const char* unit;
    i32 rc, year, month;
  } yms[] = {{"1.5", "YEAR", 0, 1, 6},    {"14", "MONTH", 0, 1, 2},   {"-14", "month", 0, -1, -2},
             {"13.6", "MONTH", 0, 1, 2},  {"7", "YEAR", 0, 7, 0},     {"1.5", "YEARS", -6803, 0, 0},
             {"1e9", "YEAR", -6117, 0, 0}, {"-2.25", "YEAR", 0, -2, -3}};
  for (const auto& c : yms) {
    xdec v = D(c.v);
    interval_ym r;
    i32 rc = xdec_to_ivym(nullptr, &v, c.unit, static_cast<i32>(std::strlen(c.unit)), &r);
    EXPECT_EQ(rc, c.rc) << c.v << " " << c.unit;
    // The fields are compared only after success; the zeros in the failing rows are placeholders.
    if (rc == 0) {
      EXPECT_EQ(r.type, 406u);
      EXPECT_EQ(r.year, c.year) << c.v << " " << c.unit;
      EXPECT_EQ(r.month, c.month) << c.v << " " << c.unit;
    }
  }
}

}  // namespace
