// Interval values, arithmetic, casts, rounding and scaling.  The operation
// map is generated here from its rule; products are checked against the
// fused steps computed with std::fma; fractional months against exact
// decimals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "calc/qztime_interval.h"
#include "calc/xdec.h"
#include "calc/xdec_cnvt.h"
#include "qz/errcodes.h"

namespace {

// The type packs the subtype from bit 8 upwards, the leading precision in the next four bits and
// the fraction precision in the lowest four. T(1) is therefore 0x196, which is how it appears at
// the end of the expected strings.
u32 T(u32 st, u32 lead = 9, u32 frac = 6) { return QZ_IV_TYPE(st, lead, frac); }
interval_ym ym(i32 y, i32 m, u32 type) { return {y, m, type}; }
interval_dt dt(i32 d, i32 h, i32 mi, i32 s, i32 f, u32 type) { return {d, h, mi, s, f, type}; }

std::string str(const interval_dt& v) {
  char b[96];
  // Each field is printed with its own sign and the fraction without padding, so ".5" means 5
  // microseconds and "-2--1" is -2 years and -1 month. One string comparison covers all fields and
  // the type.
  snprintf(b, sizeof b, "%d %d:%d:%d.%d/%x", v.day, v.hour, v.minute, v.second, v.fraction, v.type);
  return b;
}
std::string str(const interval_ym& v) {
  char b[64];
  snprintf(b, sizeof b, "%d-%d/%x", v.year, v.month, v.type);
  return b;
}

TEST(QztimeInterval, OperationMapFollowsItsRule) {
  // Fields year 0 .. second 5; each subtype spans [first, last].
  const i32 span[13][2] = {{0, 0}, {0, 1}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5},
                           {3, 3}, {3, 4}, {3, 5}, {4, 4}, {4, 5}, {5, 5}};
  for (i32 a = 0; a < 13; a++)
    for (i32 b = 0; b < 13; b++) {
      i32 want = 0;
      // Two subtypes combine when both are year-month or both are day-time; a mixed pair keeps 0.
      // The result spans from the larger to the smaller field of both: minute {4,4} and day {2,2}
      // give {2,4}, which is subtype 5.
      if ((span[a][1] <= 1) == (span[b][1] <= 1)) {
        const i32 lo = std::min(span[a][0], span[b][0]), hi = std::max(span[a][1], span[b][1]);
        for (i32 s = 0; s < 13; s++)
          if (span[s][0] == lo && span[s][1] == hi) want = s;
      }
      EXPECT_EQ(want, qztime_interval_op_map[a][b]) << a << "," << b;
    }
  // Entry n is the largest number with n digits, except that entry 0 holds 1.
  EXPECT_EQ((std::vector<i32>{1, 9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999}),
            std::vector<i32>(max_lead, max_lead + 10));
  EXPECT_EQ(13u, get_lead_qua(13));
  // A subtype maps to the single-field subtype of its leading field, so 9, which runs from hour to
  // second, gives 7. A value past the table comes back unchanged.
  EXPECT_EQ(7u, get_lead_qua(9));
  u32 out;
  // The leading precision comes from the operand that owns the leading field, here the year with
  // 2, although the month has 4. If both lead with the same field, as in the next case, the larger
  // one wins. The fraction precision is the larger of the two.
  get_interval_op_prec(T(QZ_IV_YEAR, 2, 1), T(QZ_IV_MONTH, 4, 3), &out);
  EXPECT_EQ(T(QZ_IV_YEAR_TO_MONTH, 2, 3), out);
  get_interval_op_prec(T(QZ_IV_HOUR, 3), T(QZ_IV_HOUR_TO_MINUTE, 5), &out);
  EXPECT_EQ(T(QZ_IV_HOUR_TO_MINUTE, 5), out);
  get_interval_op_prec(T(QZ_IV_MINUTE, 2), T(QZ_IV_DAY, 4), &out);
  EXPECT_EQ(T(QZ_IV_DAY_TO_MINUTE, 4), out);
  get_interval_op_prec(0xFFFF0000u | T(20, 3), T(QZ_IV_DAY, 4), &out);  // out-of-table subtype
  EXPECT_EQ(0u, out >> 8);
  u32 w = 0xABCD0000u | T(QZ_IV_SECOND, 2, 3);
  // The leading precision is raised to 9 and the bits above the low 16 are cleared, while subtype
  // and fraction precision are kept.
  interval_expand_prec(&w);
  EXPECT_EQ(T(QZ_IV_SECOND, 9, 3), w);
}

TEST(QztimeInterval, Validation) {
  const u32 y2 = T(QZ_IV_YEAR, 2);
  EXPECT_EQ(-6117, interval_ym_validate(&(const interval_ym&)ym(100, 0, y2), QZ_IV_OWN_TYPE));
  const interval_ym a = ym(99, 0, y2), b = ym(-99, 0, y2), c = ym(100, 0, y2);
  EXPECT_EQ(0, interval_ym_validate(&a, QZ_IV_OWN_TYPE));
  EXPECT_EQ(0, interval_ym_validate(&b, y2));
  EXPECT_EQ(-6117, interval_ym_validate(&c, y2));
  // The value is the same in these three calls and just the required type changes: another
  // subtype, a smaller leading precision and a smaller fraction precision are each refused.
  EXPECT_EQ(-6117, interval_ym_validate(&a, T(QZ_IV_MONTH, 9)));
  EXPECT_EQ(-6117, interval_ym_validate(&a, T(QZ_IV_YEAR, 1)));
  EXPECT_EQ(-6117, interval_ym_validate(&a, T(QZ_IV_YEAR, 2, 5)));
  const interval_dt z = dt(0, 0, 0, 0, 0, T(QZ_IV_DAY, 0)), one = dt(1, 0, 0, 0, 0, T(QZ_IV_DAY, 0));
  EXPECT_EQ(0, interval_dt_validate(&z, QZ_IV_OWN_TYPE));
  // A leading precision of 0 admits zero alone, even though max_lead[0] is 1.
  EXPECT_EQ(-6117, interval_dt_validate(&one, QZ_IV_OWN_TYPE));
  const interval_dt s = dt(0, 0, 0, 100, 0, T(QZ_IV_SECOND, 2));
  EXPECT_EQ(-6117, interval_dt_validate(&s, QZ_IV_OWN_TYPE));
  EXPECT_EQ(0, interval_dt_validate(&s, T(QZ_IV_SECOND, 3, 6)));
}

TEST(QztimeInterval, AdditionSubtractionAndNormalisation) {
  const u32 ytm = T(QZ_IV_YEAR_TO_MONTH), mon = T(QZ_IV_MONTH), yr = T(QZ_IV_YEAR);
  interval_ym o;
  const interval_ym a1 = ym(1, 6, ytm), a2 = ym(0, 7, ytm);
  ASSERT_EQ(0, interval_ym_add(&a1, &a2, &o));
  EXPECT_EQ("2-1/196", str(o));
  const interval_ym n1 = ym(-1, -6, ytm), n2 = ym(0, -7, ytm);
  ASSERT_EQ(0, interval_ym_add(&n1, &n2, &o));
  EXPECT_EQ("-2--1/196", str(o));
  // A subtype with one field has nothing to carry into, so 15 months stay 15. Adding months to a
  // year widens the type to year to month, and there they are carried.
  const interval_ym m10 = ym(0, 10, mon), m5 = ym(0, 5, mon);
  ASSERT_EQ(0, interval_ym_add(&m10, &m5, &o));
  EXPECT_EQ("0-15/296", str(o));
  const interval_ym y1 = ym(1, 0, yr), m15 = ym(0, 15, mon);
  ASSERT_EQ(0, interval_ym_add(&y1, &m15, &o));
  EXPECT_EQ("2-3/196", str(o));
  // This form brings the two fields to a common sign: 1 year and -3 months are 9 months.
  i32 y = 1, m = -3;
  qztime_format_date_sign(&y, &m);
  EXPECT_EQ((std::tuple{0, 9}), std::tuple(y, m));
  // With flag 1 the months carry as an interval and keep their sign. With flag 0 they are calendar
  // months from 1 to 12: month 0 is December of the year before, so month -12 of year 0 is
  // December of year -2.
  y = -1, m = -13;
  qztime_format_date(&y, &m, 1);
  EXPECT_EQ((std::tuple{-2, -1}), std::tuple(y, m));
  y = 0, m = -12;
  qztime_format_date(&y, &m, 0);
  EXPECT_EQ((std::tuple{-2, 12}), std::tuple(y, m));
  y = 0, m = 24;
  qztime_format_date(&y, &m, 0);
  EXPECT_EQ((std::tuple{1, 12}), std::tuple(y, m));
  const interval_ym big = ym(INT32_MAX, 0, ytm);
  EXPECT_EQ(-6117, interval_ym_add(&big, &big, &o));
  // Each operand is valid on its own; the carry from 12 months makes the year 1000000000, so the
  // check has to come after normalisation.
  const interval_ym lead = ym(999999999, 11, ytm), plus1 = ym(0, 1, ytm);
  EXPECT_EQ(-6117, interval_ym_add(&lead, &plus1, &o));  // the carry lifts the year past its bound

  const u32 dts = T(QZ_IV_DAY_TO_SECOND);
  interval_dt d;
  const interval_dt b1 = dt(100000, 0, 0, 0, 0, dts), s1 = dt(0, 0, 0, 1, 0, dts);
  ASSERT_EQ(0, interval_dt_sub(&b1, &s1, &d));
  EXPECT_EQ("99999 23:59:59.0/696", str(d));
  const interval_dt two = dt(2, 0, 0, 0, 0, dts), us = dt(0, 0, 0, 0, 1, dts);
  ASSERT_EQ(0, interval_dt_sub(&two, &us, &d));
  EXPECT_EQ("1 23:59:59.999999/696", str(d));
  // The result is the mirror image of the one above, with all fields zero or negative. Signs are
  // never mixed in it.
  ASSERT_EQ(0, interval_dt_sub(&us, &two, &d));
  EXPECT_EQ("-1 -23:-59:-59.-999999/696", str(d));
  // Hours lead this subtype and may exceed 23, while in day to hour the same 25 hours carry into
  // the day.
  const interval_dt h25 = dt(0, 25, 0, 0, 0, T(QZ_IV_HOUR_TO_SECOND)), zero = dt(0, 0, 0, 0, 0, T(QZ_IV_HOUR_TO_SECOND));
  ASSERT_EQ(0, interval_dt_add(&h25, &zero, &d));
  EXPECT_EQ("0 25:0:0.0/996", str(d));
  const interval_dt dh = dt(1, 25, 0, 0, 0, T(QZ_IV_DAY_TO_HOUR)), dh0 = dt(0, 0, 0, 0, 0, T(QZ_IV_DAY_TO_HOUR));
  ASSERT_EQ(0, interval_dt_add(&dh, &dh0, &d));
  EXPECT_EQ("2 1:0:0.0/496", str(d));
  const interval_dt s8 = dt(0, 0, 0, 0, 800000, T(QZ_IV_SECOND)), s7 = dt(0, 0, 0, 0, 700000, T(QZ_IV_SECOND));
  ASSERT_EQ(0, interval_dt_add(&s8, &s7, &d));
  EXPECT_EQ("0 0:0:1.500000/c96", str(d));
  const interval_dt max = dt(INT32_MAX, 0, 0, 0, 0, dts);
  EXPECT_EQ(-6117, interval_dt_add(&max, &max, &d));
}

TEST(QztimeInterval, ComparisonDivisionAndZeroing) {
  const interval_ym a = ym(1, 0, 0), b = ym(0, 11, 0);
  EXPECT_EQ(1, interval_ym_cmp(&a, &b));
  EXPECT_EQ(-1, interval_ym_cmp(&b, &a));
  // The 77 shows whether a failed division leaves its output alone.
  i32 q = 77;
  const interval_ym ten = ym(10, 0, T(0)), three = ym(3, 0, T(0)), m7 = ym(0, -7, T(2)), m2 = ym(0, 2, T(2));
  ASSERT_EQ(0, interval_ym_division(&ten, &three, &q));
  EXPECT_EQ(3, q);
  ASSERT_EQ(0, interval_ym_division(&m7, &m2, &q));
  EXPECT_EQ(-3, q);
  const interval_dt half = dt(0, 0, 0, 0, 500000, T(6)), day = dt(1, 0, 0, 0, 0, T(6));
  q = 77;
  // Division works on whole seconds, so a divisor of half a second counts as zero and gives the
  // division error. The sums below show the same truncation, with -1.999999 seconds giving -1.
  EXPECT_EQ(-6103, interval_dt_division(&day, &half, &q));
  EXPECT_EQ(77, q);
  const interval_dt big = dt(INT32_MAX, 0, 0, 0, 0, T(6)), sec = dt(0, 0, 0, 1, 0, T(12));
  EXPECT_EQ(-6102, interval_dt_division(&big, &sec, &q));
  EXPECT_EQ(77, q);
  ASSERT_EQ(0, interval_dt_division(&day, &sec, &q));
  EXPECT_EQ(86400, q);
  const interval_ym ybig = ym(INT32_MAX, 0, T(0)), one_month = ym(0, 1, T(2));
  // The quotient is formed in months and 2147483647 years have twelve times as many, more than the
  // 32-bit result can hold.
  EXPECT_EQ(-6102, interval_ym_division(&ybig, &one_month, &q));
  EXPECT_EQ(INT64_C(86400) * INT32_MAX, qztime_iv_dt_sum(&big));
  EXPECT_EQ(-1, qztime_iv_dt_sum(&(const interval_dt&)dt(0, 0, 0, -1, -999999, 0)));
  EXPECT_EQ(0, interval_dt_cmp(&day, &day));

  interval_dt v = dt(1, 2, 3, 4, 5, 0);
  // Fields outside the span of the subtype are cleared and those inside stay. A subtype past the
  // table, such as 99, changes nothing.
  interval_set_useless_field_zero(QZ_IV_HOUR_TO_MINUTE, &v);
  EXPECT_EQ("0 2:3:0.0/0", str(v));
  v = dt(1, 2, 3, 4, 5, 0);
  interval_set_useless_field_zero(QZ_IV_MINUTE_TO_SECOND, &v);
  EXPECT_EQ("0 0:3:4.5/0", str(v));
  interval_ym w = ym(1, 2, 0);
  interval_set_useless_field_zero(QZ_IV_MONTH, &w);
  EXPECT_EQ("0-2/0", str(w));
  interval_set_useless_field_zero(99, &w);
  EXPECT_EQ("0-2/0", str(w));
  u8 rec[24];
  const interval_dt r = dt(-1, 2, -3, 4, -5, T(6, 2, 3));
  // The value carries mixed signs, so the round trip through the 24-byte record shows that fields
  // are stored as they are, without normalising.
  qz_interval_dt_write_to_rec(&r, rec);
  EXPECT_EQ(str(r), str(qz_interval_dt_read_from_rec(rec)));
  qzdt_clear_interval_dt_info(&v);
  EXPECT_EQ("0 0:0:0.0/0", str(v));
}

TEST(QztimeInterval, Casts) {
  auto cym = [](interval_ym src, u32 target, i32 round, i32* rc) {
    // The target type is passed in through the output's own type member, so it must be set before
    // the call. The fields start at 5, which exposes those the cast fails to write.
    interval_ym o = ym(5, 5, target);
    *rc = cast_interval_ym(&o, &src, round);
    return str(o);
  };
  i32 rc;
  // Six months round a year up and five do not. The negative case rounds away from zero, and
  // without the round flag the months are dropped.
  EXPECT_EQ("2-0/96", cym(ym(1, 6, T(1)), T(0), 1, &rc));
  EXPECT_EQ("1-0/96", cym(ym(1, 6, T(1)), T(0), 0, &rc));
  EXPECT_EQ("-2-0/96", cym(ym(-1, -6, T(1)), T(0), 1, &rc));
  EXPECT_EQ("1-0/96", cym(ym(1, 5, T(1)), T(0), 1, &rc));
  EXPECT_EQ("1-1/196", cym(ym(0, 13, T(2)), T(1), 1, &rc));
  cym(ym(200000000, 0, T(1)), T(2), 1, &rc);
  EXPECT_EQ(-6117, rc);
  cym(ym(1, 6, T(1)), T(0, 0), 1, &rc);
  EXPECT_EQ(-6117, rc);

  auto cdt = [](interval_dt src, u32 target, i32 round, i32* rc) {
    interval_dt o = dt(5, 5, 5, 5, 5, target);
    *rc = cast_interval_dt(&o, &src, round);
    return str(o);
  };
  // Just the next field decides: 11 hours 30 minutes leave the day as it is, 12 hours raise it.
  EXPECT_EQ("1 0:0:0.0/396", cdt(dt(1, 11, 30, 0, 0, T(5)), T(3), 1, &rc));
  EXPECT_EQ("2 0:0:0.0/396", cdt(dt(1, 12, 0, 0, 0, T(5)), T(3), 1, &rc));
  EXPECT_EQ("-2 0:0:0.0/396", cdt(dt(-1, -12, 0, 0, 0, T(5)), T(3), 1, &rc));
  EXPECT_EQ("1 0:0:0.0/596", cdt(dt(0, 23, 59, 45, 0, T(6)), T(5), 1, &rc));
  EXPECT_EQ("1 2:3:4.570000/692", cdt(dt(1, 2, 3, 4, 567800, T(6, 9, 4)), T(6, 9, 2), 1, &rc));
  // Without rounding the fraction keeps its digits, although the resulting type states two of
  // them.
  EXPECT_EQ("1 2:3:4.567800/692", cdt(dt(1, 2, 3, 4, 567800, T(6, 9, 4)), T(6, 9, 2), 0, &rc));
  EXPECT_EQ("0 0:1:0.0/695", cdt(dt(0, 0, 0, 59, 999999, T(6)), T(6, 9, 5), 1, &rc));
  // A target type of 0 makes the result take over the type of the source.
  EXPECT_EQ("1 2:3:4.5/6a3", cdt(dt(1, 2, 3, 4, 5, T(6, 10, 3)), 0, 1, &rc));
  EXPECT_EQ("0 26:3:0.0/896", cdt(dt(1, 2, 3, 4, 5, T(6)), T(8), 1, &rc));
  // The total is 86400 + 7200 + 180 + 4 = 93784 seconds. As minutes it is 1563, and 34 instead of
  // 4 seconds raise that to 1564.
  EXPECT_EQ("0 0:0:93784.5/c96", cdt(dt(1, 2, 3, 4, 5, T(6)), T(12), 1, &rc));
  EXPECT_EQ("0 0:1563:0.0/a96", cdt(dt(1, 2, 3, 4, 5, T(6)), T(10), 1, &rc));
  EXPECT_EQ("0 0:1564:0.0/a96", cdt(dt(1, 2, 3, 34, 5, T(6)), T(10), 1, &rc));
  cdt(dt(INT32_MAX, 0, 0, 0, 0, T(3)), T(12), 0, &rc);
  EXPECT_EQ(-6117, rc);
  // The source fits its two-digit hour, but rounding to five decimals carries through to hour 100.
  // This overflow has its own code, different from a value that was too large before rounding.
  cdt(dt(0, 99, 59, 59, 999999, T(9, 2, 6)), T(9, 2, 5), 1, &rc);
  EXPECT_EQ(-6126, rc);
  cdt(dt(1, 0, 0, 0, 0, T(1)), T(6), 1, &rc);  // a year-month source gives zeros
  EXPECT_EQ(0, rc);
}

TEST(QztimeInterval, RoundingAndUnitAddition) {
  i32 d = 0, h = 0, mi = 0, s = 0, f = 123456;
  // At the full scale of 6 the digit passed in decides, with 5 rounding up and 4 not. With target
  // scale 5 below, the last digit of f itself is rounded, although the digit passed in is 0.
  EXPECT_EQ(0, qz_interval_round(&d, &h, &mi, &s, &f, 6, 5, 6, 9, QZ_IV_DAY_TO_SECOND));
  EXPECT_EQ(123457, f);
  f = 123456;
  EXPECT_EQ(0, qz_interval_round(&d, &h, &mi, &s, &f, 6, 4, 6, 9, QZ_IV_DAY_TO_SECOND));
  EXPECT_EQ(123456, f);
  EXPECT_EQ(0, qz_interval_round(&d, &h, &mi, &s, &f, 6, 0, 5, 9, QZ_IV_DAY_TO_SECOND));
  EXPECT_EQ(123460, f);
  // Negative values round away from zero and carry like positive ones, so -59.999999 seconds
  // become -1 minute.
  f = -999999, s = -59;
  EXPECT_EQ(0, qz_interval_round(&d, &h, &mi, &s, &f, 6, 7, 6, 9, QZ_IV_DAY_TO_SECOND));
  EXPECT_EQ((std::tuple{0, 0, -1, 0, 0}), std::tuple(d, h, mi, s, f));
  i32 H = 99, M = 59, S = 59, F = 0, D = 0;
  // The carry would make the hour 100, above the bound of 99. The call fails and leaves all fields
  // as they were, so it can be refused without a copy made beforehand.
  EXPECT_EQ(-6126, qz_interval_add_by_fmt_inl(&D, &H, &M, &S, &F, 6, 1, 99, QZ_IV_HOUR_TO_SECOND));
  EXPECT_EQ((std::tuple{99, 59, 59}), std::tuple(H, M, S));
  D = 0, H = 23, M = 59, S = 59;
  EXPECT_EQ(0, qz_interval_add_by_fmt_inl(&D, &H, &M, &S, &F, 6, 1, 9, QZ_IV_DAY_TO_SECOND));
  EXPECT_EQ((std::tuple{1, 0, 0, 0}), std::tuple(D, H, M, S));
  // One unit of field 7 is 1000 microseconds, so 999000 wraps to 0 and adds a second.
  F = 999000;
  EXPECT_EQ(0, qz_interval_add_by_fmt_inl(&D, &H, &M, &S, &F, 7, 1, 9, QZ_IV_DAY_TO_SECOND));
  EXPECT_EQ((std::tuple{1, 0, 0, 1, 0}), std::tuple(D, H, M, S, F));
  EXPECT_EQ(-6134, qz_interval_add_by_fmt_inl(&D, &H, &M, &S, &F, 3, i64{1} << 40, 999999999, QZ_IV_DAY));
  EXPECT_EQ(-6126, qz_interval_add_by_fmt_inl(&D, &H, &M, &S, &F, 6, std::numeric_limits<i64>::max(), 9,
                                              QZ_IV_DAY_TO_SECOND));
  // Field 8 is accepted without effect, which makes the return code 0 no proof that something was
  // added.
  EXPECT_EQ(0, qz_interval_add_by_fmt_inl(&D, &H, &M, &S, &F, 8, 5, 9, QZ_IV_DAY_TO_SECOND));
  EXPECT_EQ((std::tuple{1, 0, 0, 1, 0}), std::tuple(D, H, M, S, F));
}

TEST(QztimeInterval, Products) {
  interval_ym o;
  const interval_ym a = ym(1, 6, T(1));
  // 18 months times 2.5 are 45, or 3 years 9 months. For a year-only type the part below a year is
  // cut off, so 1 year times 1.5 stays 1.
  ASSERT_EQ(0, interval_ym_mul(&a, &o, 2.5));
  EXPECT_EQ("3-9/196", str(o));
  const interval_ym y1 = ym(1, 0, T(0, 2));
  ASSERT_EQ(0, interval_ym_mul(&y1, &o, 1.5));
  EXPECT_EQ("1-0/96", str(o));
  ASSERT_EQ(0, interval_ym_mul(&y1, &o, 0));
  EXPECT_EQ("0-0/96", str(o));
  ASSERT_EQ(0, interval_ym_div(&a, &o, 4));
  EXPECT_EQ("0-4/196", str(o));
  EXPECT_EQ(-6117, interval_ym_div(&y1, &o, 0));
  EXPECT_EQ(-6117, interval_ym_mul(&y1, &o, std::nan("")));
  EXPECT_EQ(-6117, interval_ym_mul(&y1, &o, 1e300));
  // The factor 1e12 still gives a finite count but one too large for a 32-bit year, and so a
  // different code from NaN, 1e300 or a zero divisor.
  EXPECT_EQ(-6102, interval_ym_mul(&y1, &o, 1e12));

  // The fused steps as the reference computes them.
  std::mt19937 rng(8);
  for (i32 i = 0; i < 20000; i++) {
    const interval_ym v = ym(static_cast<i32>(rng() % 2000) - 1000, static_cast<i32>(rng() % 23) - 11, T(1));
    const double x = static_cast<double>(static_cast<i32>(rng() % 20001) - 10000) / 997.0;
    // std::fma rounds once, after the addition, while a separate multiplication and addition round
    // twice and can land on the other side of an integer. The cast then truncates, so such a
    // difference would change the month count.
    const double t = std::fma(v.year * x, 12.0, v.month * x);
    const i64 n = static_cast<i64>(t);
    ASSERT_EQ(0, interval_ym_mul(&v, &o, x));
    EXPECT_EQ(n, static_cast<i64>(o.year) * 12 + o.month) << v.year << "-" << v.month << " * " << x;
  }

  interval_dt d;
  const interval_dt day1 = dt(1, 0, 0, 0, 0, T(3));
  ASSERT_EQ(0, interval_dt_mul(&day1, &d, 0.5));
  EXPECT_EQ("0 0:0:0.0/396", str(d));
  const interval_dt ds = dt(1, 0, 0, 0, 0, T(6));
  ASSERT_EQ(0, interval_dt_mul(&ds, &d, 0.5));
  EXPECT_EQ("0 12:0:0.0/696", str(d));
  // The value of 100 seconds is outside its own two-digit precision, yet multiplying by 1 returns
  // it unchanged.
  const interval_dt odd = dt(0, 0, 0, 100, 0, T(12, 2));
  ASSERT_EQ(0, interval_dt_mul(&odd, &d, 1));
  EXPECT_EQ(str(odd), str(d));
  const interval_dt neg = dt(1, 2, 3, 4, 5, T(6));
  ASSERT_EQ(0, interval_dt_mul(&neg, &d, -1));
  EXPECT_EQ("-1 -2:-3:-4.-5/696", str(d));
  const interval_dt minv = dt(INT32_MIN, 0, 0, 0, 0, T(6));
  // Negating the smallest 32-bit day has no 32-bit result, so a factor of -1 still needs a range
  // check.
  EXPECT_EQ(-6117, interval_dt_mul(&minv, &d, -1));
  EXPECT_EQ(-6117, interval_dt_mul(&minv, &d, 3));
  EXPECT_EQ(-6117, interval_dt_mul(&ds, &d, std::nan("")));
  EXPECT_EQ(-6117, interval_dt_div(&ds, &d, 0));
  ASSERT_EQ(0, interval_dt_div(&ds, &d, 3));
  EXPECT_EQ("0 8:0:0.0/696", str(d));
}

TEST(QztimeInterval, FractionalMonths) {
  auto dec = [](const char* s) {
    xdec x;
    EXPECT_EQ(0, xdec_from_char(&x, s, static_cast<i32>(strlen(s))));
    return x;
  };
  auto text = [](const xdec& x) {
    char b[64];
    i32 n = 0;
    xdec_to_char2(&x, b, 60, &n);
    return std::string(b, static_cast<size_t>(n));
  };
  interval_ym o;
  xdec of;
  const interval_ym a = ym(0, 1, T(2)), b = ym(0, 1, T(2));
  const xdec f6 = dec("0.6"), f7 = dec("0.7");
  // The fractions add up to 1.3, and the whole month moves into the interval: 1.6 + 1.7 = 3.3.
  // Subtraction borrows the same way, 3.2 - 1.5 = 1.7.
  ASSERT_EQ(0, interval_ym_add_with_pointpart(&a, &f6, &b, &f7, &o, &of));
  EXPECT_EQ("0-3/296", str(o));
  EXPECT_EQ("0.3", text(of));
  const interval_ym c = ym(0, 3, T(2));
  const xdec f2 = dec("0.2"), f5 = dec("0.5");
  ASSERT_EQ(0, interval_ym_sub_with_pointpart(&c, &f2, &a, &f5, &o, &of));
  EXPECT_EQ("0-1/296", str(o));
  EXPECT_EQ("0.7", text(of));
  const interval_ym y = ym(1, 0, T(1));
  const xdec zero = dec("0");
  ASSERT_EQ(0, interval_ym_mul_with_pointpart(nullptr, &y, &zero, &o, &of, 1.25));
  EXPECT_EQ("1-3/196", str(o));
  // The incoming fraction takes part in the division: 12.5 months over 8 are 1.5625, split into 1
  // month and 0.5625.
  ASSERT_EQ(0, interval_ym_div_with_pointpart(nullptr, &y, &f5, &o, &of, 8));
  EXPECT_EQ("0-1/196", str(o));
  EXPECT_EQ("0.5625", text(of));
  EXPECT_EQ(-6117, interval_ym_mul_with_pointpart(nullptr, &y, &zero, &o, &of, std::nan("")));
}

}  // namespace
