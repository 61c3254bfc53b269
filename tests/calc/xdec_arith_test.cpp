// Decimal arithmetic: the working precision and its rounding, the range
// limits, remainder signs, rounding and truncation at a position, and
// fitting to DECIMAL(p, s) and FLOAT(p).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "calc/xdec.h"
#include "xdec_test_util.h"

namespace {

enum Op { ADD, SUB, MUL, DIV, MOD };

i32 apply(Op op, const xdec& a, const xdec& b, xdec* r) {
  switch (op) {
    case ADD: return xdec_add(&a, &b, r);
    case SUB: return xdec_sub(&a, &b, r);
    case MUL: return xdec_mul(&a, &b, r);
    case DIV: return xdec_div(&a, &b, r);
    default: return xdec_mod(&a, &b, r);
  }
}

struct OpCase {
  Op op;
  const char* a;
  const char* b;
  const char* result;  // text, or nullptr when rc is an error
  i32 rc;
};

void run(const OpCase* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const OpCase& c = cases[i];
    xdec a = D(c.a), b = D(c.b), r;
    i32 rc = apply(c.op, a, b, &r);
    EXPECT_EQ(rc, c.rc) << "case " << i << ": " << c.a << " op" << c.op << " " << c.b;
    // A null text with rc 0 checks the return code alone, as for 1e62 * 1e62 in RangeLimits.
    if (rc == 0 && c.result) {
      EXPECT_EQ(S(r), c.result) << "case " << i << ": " << c.a << " op" << c.op << " " << c.b;
      EXPECT_EQ(xdec_validate(r.value, r.len), 0);
    }
  }
}

const std::string k40_threes = "0." + std::string(40, '3');
// Two thirds is rounded in its fortieth digit, hence the closing 7.
const std::string k40_sixes = "0." + std::string(39, '6') + "7";
const std::string k38_threes = "0." + std::string(38, '3');
// One thirtieth has 39 decimals here, an odd number, so the shorter length cuts at 38 significant
// decimal digits and not at a whole base-100 digit.
const std::string k38_threes_30 = "0.0" + std::string(38, '3');

TEST(XdecArith, WorkingPrecisionOf21) {
  // In 1 + x the 1 fills one base-100 digit and 19 are left for 38 decimals: 5e-39 rounds up to
  // 1e-38 and 4e-39 is lost. Remainders take the sign of the dividend. The quotient of 1e50 by 7
  // has 50 digits, more than the precision holds, so the remainder cannot come from a rounded
  // quotient.
  const OpCase cases[] = {
      {ADD, "1", "1e-38", "1.00000000000000000000000000000000000001", 0},
      {ADD, "1", "4e-39", "1", 0},
      {ADD, "1", "5e-39", "1.00000000000000000000000000000000000001", 0},
      {ADD, "1", "1e-40", "1", 0},
      {ADD, "99", "1", "100", 0},
      {ADD, "-5", "3", "-2", 0},
      {ADD, "-5", "-3", "-8", 0},
      {SUB, "-5", "-3", "-2", 0},
      {SUB, "3", "5", "-2", 0},
      {SUB, "0", "5", "-5", 0},
      {SUB, "5", "5", "0", 0},
      {SUB, "1", "0.000000000000000000000000000000000000001", "0.999999999999999999999999999999999999999", 0},
      {DIV, "1", "3", k40_threes.c_str(), 0},
      {DIV, "2", "3", k40_sixes.c_str(), 0},
      {DIV, "10", "0", nullptr, -6103},
      {DIV, "0", "0", nullptr, -6103},
      {DIV, "0", "5", "0", 0},
      {DIV, "-7", "2", "-3.5", 0},
      {DIV, "1", "12345678901234567890123", "0.00000000000000000000008100000072900000663390305736125449522205", 0},
      {DIV, "123456789012345678901234567890", "0.000123456789012345678901", "1000000000000000000001899999926099.999337", 0},
      {MUL, "12345678901234567890", "98765432109876543210", "1219326311370217952237463801111263526900", 0},
      {MUL, "-1.5", "2", "-3", 0},
      {MUL, "-1.5", "-2", "3", 0},
      {MUL, "1e80", "1e80", nullptr, -6102},
      {MUL, "1e-80", "1e-80", nullptr, -6102},
      {MOD, "7", "3", "1", 0},
      {MOD, "-7", "3", "-1", 0},
      {MOD, "7", "-3", "1", 0},
      {MOD, "3", "7", "3", 0},
      {MOD, "-3", "-7", "-3", 0},
      {MOD, "10", "0", nullptr, -6103},
      {MOD, "5.5", "2", "1.5", 0},
      {MOD, "1e50", "7", "2", 0},   // exact: 10^50 = 7 * q + 2
      {MOD, "3", "0.7", "0.2", 0},
  };
  run(cases, std::size(cases));
}

TEST(XdecArith, DivisionQuotientsHaveFortyDigits) {
  xdec a = D("1"), b = D("3"), r;
  ASSERT_EQ(xdec_div(&a, &b, &r), 0);
  // The first base-100 digit of 0.33... stands at 100^-1.
  EXPECT_EQ(r.weight, -1);
  // One exponent byte and 20 base-100 digits, which makes the forty decimal digits.
  EXPECT_EQ(r.len, 21);
  // Long divisors go through trial digits; the result must still be exact
  // to 40 digits: (x * y) / y == x for 20-digit operands.
  xdec x = D("1234567890.123456789012345678901234567"), y = D("98765432109876543210.98765"), p, q;
  ASSERT_EQ(xdec_mul(&x, &y, &p), 0);
  ASSERT_EQ(xdec_div(&p, &y, &q), 0);
  xdec diff;
  ASSERT_EQ(xdec_sub(&q, &x, &diff), 0);
  // x starts at 100^4, so a quotient of 20 base-100 digits ends at 100^-15. An error in its last
  // digit would have weight -15 and fail the bound of -18.
  EXPECT_TRUE(diff.sign == XDEC_SIGN_ZERO || diff.weight <= -18) << S(q);
}

// Divisors of one base-100 digit take a path of their own.  The general
// path gives the same quotient when dividend and divisor are both taken
// times 101 (exact for dividends of up to 34 decimal digits; 101 * D has
// two digits), at both working lengths; exact quotients stop early.
TEST(XdecArith, OneDigitDivisorsAgreeWithTheGeneralPath) {
  std::mt19937_64 rng(2024);
  const xdec k101 = D("101");
  for (int pass = 0; pass < 2; pass++) {
    WorkLen20 guard;
    if (pass == 1) {
      // The second pass puts back the setting the guard saved and runs xdec_sys_init again, so the
      // same cases run at the other working length.
      global_calc_var.xdec_enhanced = guard.saved;
      xdec_sys_init(nullptr);
    }
    for (int i = 0; i < 20000; i++) {
      std::string t = rng() % 2 ? "-" : "";
      // 34 digits times 101 give at most 37, which still fits the 38 digits of the shorter length
      // without rounding.
      const int nd = 1 + static_cast<int>(rng() % 34);
      // The first digit is 1 to 9, so the number really has nd digits and is not zero.
      for (int k = 0; k < nd; k++) t += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
      t.append("e").append(std::to_string(static_cast<int>(rng() % 41) - 20));
      std::string u = std::to_string(1 + rng() % 99);
      // An odd exponent can spread the divisor over two base-100 digits, as 12e1 = 1 20, so some
      // of these cases use the general path on both sides.
      u.append("e").append(std::to_string(static_cast<int>(rng() % 9) - 4));
      xdec a = D(t.c_str()), b = D(u.c_str()), a2, b2, r1, r2;
      if (i % 4 == 0) {  // an exact quotient
        xdec m = a;
        // The dividend becomes m * b, so the quotient is m. A failure message still prints t,
        // which is then the quotient and not the dividend.
        ASSERT_EQ(xdec_mul(&m, &b, &a), 0);
      }
      ASSERT_EQ(xdec_mul(&a, &k101, &a2), 0);
      ASSERT_EQ(xdec_mul(&b, &k101, &b2), 0);
      const i32 rc1 = xdec_div(&a, &b, &r1), rc2 = xdec_div(&a2, &b2, &r2);
      ASSERT_EQ(rc1, rc2) << t << " / " << u;
      if (rc1 == 0) {
        // Comparing stored bytes is stricter than comparing text: exponent, digits and length all
        // have to agree.
        ASSERT_EQ(B(r1), B(r2)) << t << " / " << u << " = " << S(r1) << " or " << S(r2);
      }
    }
  }
}

// Products of operands of up to 24 decimal digits whose limbs, once the
// column carries are in, still carry through a run of 9999 limbs; both
// signs, both alignments of the first digit, and a product rounded to the
// working precision.
TEST(XdecArith, ShortProductsCarryThroughRunsOfNines) {
  // The square of twenty nines is 99...98 00...01, so a carry has to travel through whole limbs of
  // 9999. The square of twenty-four nines has 48 digits; its final 1 lies beyond the precision and
  // is rounded away.
  const OpCase cases[] = {
      {MUL, "99999999999999999999", "99999999999999999999", "9999999999999999999800000000000000000001", 0},
      {MUL, "-99999999999999999999", "1000000000000000001", "-100000000000000000098999999999999999999", 0},
      {MUL, "9999999999999999997", "-10000000000000000007", "-100000000000000000039999999999999999979", 0},
      {MUL, "999999999.99999999999", "9.9999999999999999999", "9999999999.999999999800000000000000000001", 0},
      {MUL, "999999999.999999999", "-0.00000999999999999999999999", "-9999.99999999999998999000000000000000001",
       0},
      {MUL, "999999999999999999999999", "999999999999999999999999",
       "999999999999999999999998000000000000000000000000", 0},
  };
  run(cases, std::size(cases));
}

TEST(XdecArith, WorkingPrecisionOf20) {
  WorkLen20 guard;
  // At this length 1 + 1e-37 has 38 significant digits and is kept, while 1e-38 would need a 39th
  // and is lost.
  const OpCase cases[] = {
      {ADD, "1", "1e-37", "1.0000000000000000000000000000000000001", 0},
      {ADD, "1", "1e-38", "1", 0},
      {DIV, "1", "3", k38_threes.c_str(), 0},
      {DIV, "1", "30", k38_threes_30.c_str(), 0},
  };
  run(cases, std::size(cases));
}

TEST(XdecArith, RangeLimits) {
  // The limits differ by sign: 1e62 * 1e62 = 1e124 is accepted, but -1e124 is refused. On the
  // positive side 9.9e125 is a valid operand and its double, 1.98e126, is out of range.
  const OpCase cases[] = {
      {ADD, "9.9e125", "9.9e125", nullptr, -6102},
      {SUB, "9.9e125", "9.9e125", "0", 0},
      {ADD, "-9.9e123", "-9.9e123", nullptr, -6102},
      {MUL, "1e62", "1e62", nullptr, 0},
      {MUL, "1e62", "-1e62", nullptr, -6102},
      // Below the smallest magnitude after cancellation.
      {SUB, "1.05e-128", "1e-128", nullptr, -6102},
      {SUB, "-1.05e-128", "-1e-128", nullptr, -6102},
  };
  run(cases, std::size(cases));
  xdec sq = D("1e80"), r;
  // Both operands are the same object here, unlike in the table, where equal texts give two
  // separate values.
  EXPECT_EQ(xdec_mul(&sq, &sq, &r), -6102);
}

TEST(XdecArith, AliasingResults) {
  xdec a = D("2.5"), b = D("4");
  // The result may be the first operand, both operands (6.5 * 6.5 = 42.25) or the divisor, so an
  // operation must not write its result before it has finished reading its inputs.
  ASSERT_EQ(xdec_add(&a, &b, &a), 0);
  EXPECT_EQ(S(a), "6.5");
  ASSERT_EQ(xdec_mul(&a, &a, &a), 0);
  EXPECT_EQ(S(a), "42.25");
  ASSERT_EQ(xdec_div(&a, &b, &b), 0);
  EXPECT_EQ(S(b), "10.5625");
}

TEST(XdecArith, RoundAtScale) {
  // Halves round away from zero, and a negative scale rounds left of the point: 60 at -2 becomes
  // 100, 4 at -1 becomes 0. Precision 0 sets no limit. 99.96 at (3, 1) becomes 100.0, four digits,
  // so the precision has to be tested after rounding.
  struct Case {
    const char* v;
    i32 prec, scale;
    const char* out;
    i32 rc;
  } cases[] = {
      {"2.5", 0, 0, "3", 0},       {"-2.5", 0, 0, "-3", 0},     {"0.6", 0, 0, "1", 0},
      {"0.49", 0, 0, "0", 0},      {"60", 0, -2, "100", 0},     {"4", 0, -1, "0", 0},
      {"6", 0, -1, "10", 0},       {"0.006", 0, 2, "0.01", 0},  {"0.0006", 0, 2, "0", 0},
      {"99.96", 3, 1, nullptr, -6102},                          {"1.25", 0, 5, "1.25", 0},
      {"123.456", 0, 2, "123.46", 0}, {"-123.455", 0, 2, "-123.46", 0}, {"999.5", 0, 0, "1000", 0},
      {"0.0449", 0, 2, "0.04", 0}, {"5.5e-127", 0, 127, "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000006", 0},
  };
  for (const auto& c : cases) {
    xdec v = D(c.v), r;
    i32 rc = xdec_round(&v, c.prec, c.scale, &r);
    EXPECT_EQ(rc, c.rc) << c.v;
    if (rc == 0) {
      EXPECT_EQ(S(r), c.out) << c.v << " at " << c.scale;
    }
  }
}

TEST(XdecArith, Truncate) {
  // Digits are dropped toward zero for both signs. A position may fall inside a base-100 digit:
  // 123.456 at 1 or -0.0099 at 3 must keep the tens of a pair and clear its units, as 99 becomes
  // 90.
  struct Case {
    const char* v;
    i32 pos;
    const char* out;
  } cases[] = {{"123.456", 2, "123.45"}, {"123.456", -2, "100"}, {"123.456", -3, "0"}, {"-123.456", 1, "-123.4"},
               {"-123.456", 0, "-123"},  {"0.999", 0, "0"},      {"5.5", 3, "5.5"},     {"-0.0099", 3, "-0.009"}};
  for (const auto& c : cases) {
    xdec v = D(c.v), r;
    ASSERT_EQ(xdec_trunc_scale_with_pos(&v, c.pos, &r), 0);
    EXPECT_EQ(S(r), c.out) << c.v << " at " << c.pos;
    EXPECT_EQ(xdec_validate(r.value, r.len), 0);
  }
  xdec v = D("-98.76");
  // Truncates in place, so the cached scale and digit count must be brought up to date along with
  // the digits.
  xdec_trunc_scale(&v);
  EXPECT_EQ(S(v), "-98");
  EXPECT_EQ(v.rscale, 0);
  EXPECT_EQ(v.ndigits, 2);
}

TEST(XdecArith, FitToColumn) {
  // Scale 129 marks a binary precision: 24 bits keep floor(24 * 0.30103) + 1 = 8 decimal digits
  // and 53 bits keep 16. With (4, 2) two integer digits remain, so 12.345 fits as 12.35, while
  // 99.999 rounds to 100.00 and is refused.
  struct Case {
    const char* v;
    i32 prec, scale;
    const char* out;
    i32 rc;
  } cases[] = {
      {"3.14159265", 24, 129, "3.1415927", 0},
      {"3.14159265", 53, 129, "3.14159265", 0},
      {"1234567890123456789", 53, 129, "1234567890123457000", 0},
      {"12.345", 4, 2, "12.35", 0},
      {"123.4", 4, 2, nullptr, -6102},
      {"99.999", 4, 2, nullptr, -6102},
      {"12.5", 0, 0, "12.5", 0},
      {"-0.5", 2, 0, "-1", 0},
  };
  for (const auto& c : cases) {
    xdec v = D(c.v);
    i32 rc = xdec_format(nullptr, &v, c.prec, c.scale);
    EXPECT_EQ(rc, c.rc) << c.v;
    if (rc == 0) {
      EXPECT_EQ(S(v), c.out) << c.v;
    }
  }
  xdec v = D("12.345");
  // Starting at 1 shows that the check itself writes the 0.
  i32 err = 1;
  EXPECT_EQ(xdec_check_format(nullptr, &v, 5, 3, &err), 1);
  EXPECT_EQ(err, 0);
  // 0 without an error means the value fits once rounded; at (3, 2) below just one integer digit
  // is allowed, so the same 0 comes with -6102.
  EXPECT_EQ(xdec_check_format(nullptr, &v, 5, 2, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(xdec_check_format(nullptr, &v, 3, 2, &err), 0);
  EXPECT_EQ(err, -6102);
  EXPECT_EQ(xdec_check_float_format(&v, 10), 0);  // 5 digits > floor(3.01) + 1
  // 14 bits allow floor(4.21) + 1 = 5 digits, exactly what 12.345 has.
  EXPECT_EQ(xdec_check_float_format(&v, 14), 1);

  xdec r;
  EXPECT_EQ(xdec_from_xdec_with_len_prec(nullptr, &v, 3, 2, &r), -6149);
  ASSERT_EQ(xdec_from_xdec_with_len_prec(nullptr, &v, 4, 1, &r), 0);
  EXPECT_EQ(S(r), "12.3");

  u8 field[XDEC_MAX_STORED_LEN];
  i32 len = 0;
  // The field form rounds to the column like the conversion above, so 12.3 comes back; (2, 1)
  // leaves one integer digit and must fail.
  ASSERT_EQ(xdec_move_to_nrec_fld(nullptr, field, &v, 4, 1, &len), 0);
  xdec back;
  ASSERT_EQ(xdec_move_from_nrec(nullptr, &back, field, len), 0);
  EXPECT_EQ(S(back), "12.3");
  EXPECT_EQ(xdec_move_to_nrec_fld(nullptr, field, &v, 2, 1, &len), -6102);
}

TEST(XdecArith, FloatRoundingCarryAtTheTopExponent) {
  // 20 digits of 99 at the largest weight round up past it.
  xdec v;
  xdec_fill_max_with_len_prec(&v, 40, 0);
  xdec big, scale = D("1e86"), r;
  // Forty nines times 1e86 give 9.99...e125, the largest weight a positive value can have.
  ASSERT_EQ(xdec_mul(&v, &scale, &big), 0);
  // Confirms the starting point: if the exponent byte were not at its top, the overflow below
  // would prove nothing.
  ASSERT_EQ(big.value[0], 0xFF);
  // Keeping 8 digits rounds the nines up to 1e126, so the carry itself leaves the range.
  EXPECT_EQ(xdec_to_float_xdec(&big, 24, &r), -6102);
  EXPECT_EQ(xdec_format(nullptr, &big, 24, 129), -6102);
}

TEST(XdecArith, AddOneToLowestDigit) {
  xdec v = D("1.2345"), r;
  // One unit is added at the given scale and the lower digits stay: 1.2345 + 0.01 = 1.2445. The
  // sign argument sets the sign of the result, while the addition works on the magnitude.
  ASSERT_EQ(xdec_add_one_to_lowest_digit(&v, 0, 2, XDEC_SIGN_POS, &r), 0);
  EXPECT_EQ(S(r), "1.2445");
  ASSERT_EQ(xdec_add_one_to_lowest_digit(&v, 0, 2, XDEC_SIGN_NEG, &r), 0);
  EXPECT_EQ(S(r), "-1.2445");
  xdec t = D("12.5");
  ASSERT_EQ(xdec_add_one_to_lowest_digit(&t, 0, 1, XDEC_SIGN_POS, &r), 0);
  EXPECT_EQ(S(r), "12.6");
}

TEST(XdecArith, IntegerDivisionBy16And2Pow56) {
  xdec v = D("1000.75"), q;
  i32 rem = -1;
  // The fraction is dropped first: 1000 = 62 * 16 + 8.
  ASSERT_EQ(xdec_div_get_quotient_int_by_16(&v, &q, &rem), 0);
  EXPECT_EQ(S(q), "62");
  EXPECT_EQ(rem, 8);
  xdec big = D("340282366920938463463374607431768211455"), q56;  // 2^128 - 1
  i64 r56 = -1;
  // 2^128 - 1 is all one bits, so quotient and remainder must be all ones as well; an error in a
  // single step of the long division would show.
  ASSERT_EQ(xdec_div_get_quotient_int64_by_2_power_56(&big, &q56, &r56), 0);
  EXPECT_EQ(S(q56), "4722366482869645213695");  // 2^72 - 1
  EXPECT_EQ(r56, (i64{1} << 56) - 1);
}

TEST(XdecArith, CalcOverRoundsDigitBuffers) {
  // Positions 1..21 hold 1 followed by 19 zero digits and 50: rounds up.
  u8 buf[32] = {};
  // Buffer bytes hold the digit plus one: 2 is digit 1, 1 is digit 0, 51 is digit 50 and 100 is
  // digit 99.
  buf[1] = 2;
  for (int i = 2; i <= 20; i++) buf[i] = 1;
  buf[21] = 51;
  xdec v = xdec_zero;
  v.weight = 0;
  // Position 21 is the rounding digit: 50 raises position 20 from digit 0 to 1. The returned
  // number is the position after the last digit in use.
  EXPECT_EQ(xdec_abs_calc_over(&v, buf), 21);
  EXPECT_EQ(buf[20], 2);
  // All 99s carry out of the first position.
  for (int i = 1; i <= 21; i++) buf[i] = 100;
  v.weight = 3;
  // Rounding carries through all the positions, leaving a single digit 1, so the return value is 2
  // and the weight must rise from 3 to 4.
  EXPECT_EQ(xdec_abs_calc_over(&v, buf), 2);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(v.weight, 4);
}

}  // namespace
