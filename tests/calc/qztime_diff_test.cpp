// Date differences and datetime subtraction against <chrono> day counts
// (Gregorian modes) and Julian day numbers (switch modes), exact decimals
// against GMP rationals, and the documented rounding and boundary cases.
#include <gtest/gtest.h>
#include <gmp.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "qz/errcodes.h"
#include "qz/xdec.h"
#include "qztime_test_util.h"

namespace {

using namespace std::chrono;

// Day count of the mode's calendar: chrono's civil days in the Gregorian
// modes; in the switch modes a Julian day number (Julian calendar before
// 1582-10-15).
i64 ref_days(i32 mode, i32 y, i32 m, i32 d) {
  // Modes other than 3, 4 and 7 fall through to the Julian formula for dates up to 1582-10-14. The
  // cut-over is tested field by field, so 1582-10-15 itself already goes to chrono.
  const bool greg = mode == 3 || mode == 4 || mode == 7 || y > 1582 || (y == 1582 && (m > 10 || (m == 10 && d >= 15)));
  if (greg) return sys_days{year{y} / m / d}.time_since_epoch().count();
  // The year is counted from March, so a leap day falls at the end: January and February give a =
  // 1 and belong to the previous yy, while March has mm = 0. For 1582-10-04, a = 0, yy = 6382 and
  // mm = 7, and jdn comes to 4 + 214 + 2329430 + 1595 - 32083 = 2299160.
  const i64 a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  const i64 jdn = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - 32083;
  // 2440588 is the Julian day number of 1970-01-01, so both branches count from the same epoch and
  // can be subtracted from each other. 1582-10-04 gives -141428 and 1582-10-15 gives -141427,
  // which makes the switch one day wide.
  return jdn - 2440588;
}

// The generator has a fixed seed and each test builds its own rnd, so adding draws to one test
// does not shift the values another one sees. Within a test the values depend on the order of the
// draws.
struct rnd {
  std::mt19937_64 g{12345};
  i32 in(i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(g); }
  // A valid value of years lo..9999 outside the 1582 gap.
  qztime value(i32 mode, i32 lo = 1) {
    // Impossible dates are redrawn as a whole instead of being clamped, which would pile extra
    // samples onto month ends. A drawn 31 April costs another round with a new year, month and
    // day.
    for (;;) {
      const i32 y = in(lo, 9999), m = in(1, 12), d = in(1, qztime_get_february_days_by_year(mode, y) * 0 + 31);
      if (d > qztime_month_end_day(nullptr, y, m)) continue;
      // The ten days of the gap are refused in the Gregorian modes too, where they are ordinary
      // dates, so one generator serves all modes.
      if (y == 1582 && m == 10 && d > 4 && d < 15) continue;
      return mk(y, m, d, in(0, 23), in(0, 59), in(0, 59), in(0, 999999999));
    }
  }
};

// Nanoseconds from b to a.
__int128 ref_ns(i32 mode, const qztime& a, const qztime& b) {
  // The time of day needs no carry handling: ref_ns adds the signed difference of two such counts
  // to the day difference, so an earlier time on a later day simply reduces the total.
  auto tod = [](const qztime& v) {
    return static_cast<__int128>(v.hour * 3600 + v.minute * 60 + v.second) * 1000000000 + qztime_frac_get(&v);
  };
  const i64 dd = ref_days(mode, a.year, a.month, a.day) - ref_days(mode, b.year, b.month, b.day);
  // The widest span, 3652058 days, is about 3.2e20 nanoseconds, beyond the 9.2e18 a 64-bit integer
  // holds. The day count is therefore widened before the multiplication, not after it.
  return static_cast<__int128>(dd) * 86400000000000LL + tod(a) - tod(b);
}

// The first three modes take the Gregorian branch of ref_days for all years; 0 and 2 use the
// Julian branch before the switch.
const i32 MODES[] = {3, 4, 7, 0, 2};

// Each random pair is checked twice against one exact nanosecond count: the double result within
// 1e-9 day, about 86 microseconds, and the decimal result as an exact fraction within a few units
// of its last printed digit.
TEST(QztimeDiff, FractionalDaysAgainstReference) {
  rnd r;
  for (i32 mode : MODES) {
    calc_guard g(mode);
    for (int i = 0; i < 3000; i++) {
      qztime a = r.value(mode), b = r.value(mode);
      const __int128 ns = ref_ns(mode, a, b);
      const long double want = static_cast<long double>(ns) / 86400000000000.0L;
      qztime a1 = a, b1 = b;
      EXPECT_NEAR(static_cast<double>(want), qztime_diff_day_double_low(mode, &a1, &b1), 1e-9) << txt(a) << " " << txt(b);
      xdec dec;
      // The arguments are taken through non-const pointers, so the copies are refreshed before the
      // second call; otherwise a change made by the first call could leak into it.
      a1 = a;
      b1 = b;
      ASSERT_EQ(qztime_diff_day_dec(mode, &a1, &b1, &dec), 0);
      char text[80];
      i32 len = 0;
      ASSERT_EQ(xdec_to_char2(&dec, text, 70, &len), 0);
      // text as a rational; compare with ns / 86400e9.
      std::string digits;
      int scale = 0;
      bool after = false;
      // The point is dropped and the digits behind it are counted, so "-1.25" becomes digits
      // "-125" with scale 2, that is -125/100. The loop expects plain notation without an
      // exponent.
      for (const char* p = text; *p; p++) {
        if (*p == '.') after = true;
        else {
          digits += *p;
          scale += after && *p != '-';
        }
      }
      mpq_t got, exact, diff;
      mpq_inits(got, exact, diff, nullptr);
      mpz_set_str(mpq_numref(got), digits.c_str(), 10);
      mpz_ui_pow_ui(mpq_denref(got), 10, static_cast<unsigned long>(scale));
      // Numerator and denominator were set directly, and GMP requires such a fraction to be
      // reduced before it is used in arithmetic or comparison.
      mpq_canonicalize(got);
      // printf has no conversion for 128-bit integers, so the magnitude is printed in two parts
      // split at 10^18, with the sign in front. The lower part is padded to 18 digits, since 315
      // and 7 must join as 315000000000000000007 and not as 3157.
      const __int128 mag = ns < 0 ? -ns : ns;
      char nbuf[48];
      snprintf(nbuf, sizeof nbuf, "%s%llu%018llu", ns < 0 ? "-" : "",
               static_cast<unsigned long long>(mag / 1000000000000000000LL),
               static_cast<unsigned long long>(mag % 1000000000000000000LL));
      mpz_set_str(mpq_numref(exact), nbuf, 10);
      mpz_set_str(mpq_denref(exact), "86400000000000", 10);
      mpq_canonicalize(exact);
      mpq_sub(diff, got, exact);
      mpq_abs(diff, diff);
      mpq_t tol;
      mpq_init(tol);
      // The tolerance is 3 / 10^scale, so it tightens with the number of decimals printed: a text
      // with two decimals may be off by 0.03, one with ten by 3e-10.
      mpz_set_ui(mpq_numref(tol), 3);
      mpz_ui_pow_ui(mpq_denref(tol), 10, static_cast<unsigned long>(scale));
      mpq_canonicalize(tol);
      EXPECT_LE(mpq_cmp(diff, tol), 0) << text << " for " << txt(a) << " - " << txt(b);
      // The ASSERTs of this loop, which return from the test on failure, stand before mpq_inits,
      // so an early return leaves no GMP memory behind. A new ASSERT after the initialisation
      // would change that.
      mpq_clears(got, exact, diff, tol, nullptr);
    }
  }
}

// The rounding table over reference day counts and field differences.
i64 ref_unit(i32 mode, i32 unit, const qztime& a, const qztime& b) {
  // The count runs from a to b, the opposite direction to ref_ns. Callers that want a minus b must
  // therefore pass b first, as the interval test below does.
  const i64 days = ref_days(mode, b.year, b.month, b.day) - ref_days(mode, a.year, a.month, a.day);
  const i64 dy = b.year - a.year, dmo = b.month - a.month, dd = b.day - a.day, dh = b.hour - a.hour,
            dmi = b.minute - a.minute, ds = b.second - a.second,
            dns = static_cast<i64>(qztime_frac_get(&b)) - qztime_frac_get(&a);
  const i64 secs = ((days * 24 + dh) * 60 + dmi) * 60 + ds;
  // The two thresholds look uneven but are symmetric for integers: with 5 and -6, a month
  // difference of 6 rounds up and one of -6 rounds down. Just the field directly below the unit is
  // looked at, so 15 January to 14 July counts as a year although six months have not fully
  // passed.
  auto half = [](i64 delta, i64 up, i64 down) { return delta > up ? 1 : delta <= down ? -1 : 0; };
  switch (unit) {
    case 1: return dy + half(dmo, 5, -6);
    case 2: return dy * 12 + dmo + half(dd, 14, -15);
    case 3: return days + half(dh, 11, -12);
    case 4: return days * 24 + dh + half(dmi, 29, -30);
    case 5: return (days * 24 + dh) * 60 + dmi + half(ds, 29, -30);
    case 6: return secs + (dns > 499999999 ? 1 : dns < -499999999 ? -1 : 0);
    // The nanosecond difference is truncated to microseconds first and its remainder rounded
    // afterwards, both toward the sign of the difference. For dns = -1500 the quotient is -1 and
    // the remainder -500, which gives -2; for -1499 the result stays -1.
    case 7: return secs * 1000000 + dns / 1000 + half(dns % 1000, 499, -500);
    // Weeks round once, at the day, and then truncate: 12 days and 12 hours become 13 days and
    // still one week.
    case 10: return (days + half(dh, 11, -12)) / 7;
    // Units without a rule, here 8, 9 and 11, are expected to return 2^32 - 1 as a positive 64-bit
    // number, not -1.
    default: return 4294967295LL;
  }
}

TEST(QztimeDiff, RoundedUnitsAgainstReference) {
  rnd r;
  for (i32 mode : MODES) {
    calc_guard g(mode);
    for (int i = 0; i < 2000; i++) {
      const qztime a = r.value(mode), b = r.value(mode);
      for (i32 unit : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
        qztime a1 = a, b1 = b;
        // qztime_datediff takes no mode argument, so the guard for this mode has to be alive when
        // it is called.
        ASSERT_EQ(qztime_datediff(nullptr, unit, &a1, &b1), ref_unit(mode, unit, a, b))
            << "mode " << mode << " unit " << unit << " " << txt(a) << " " << txt(b);
      }
      qztime a1 = a, b1 = b;
      const i64 secs = ref_unit(mode, 6, a, b);
      const i64 dns = static_cast<i64>(qztime_frac_get(&b)) - qztime_frac_get(&a);
      // The low variant is expected to ignore the fraction, so the rounding step that ref_unit
      // applied for unit 6 is taken off again. Seconds 0.9 to 2.1 give 2 here, while the rounded
      // count is 1.
      EXPECT_EQ(qztime_datediff_low(nullptr, 6, &a1, &b1, 0),
                secs - (dns > 499999999 ? 1 : dns < -499999999 ? -1 : 0));
    }
  }
}

TEST(QztimeDiff, RoundingEdgeCases) {
  calc_guard g(0);
  // The wanted values are written out, so they also pin the table in ref_unit instead of repeating
  // it. From 31 January, 16 February is one month with a day difference of -15, which rounds back
  // to 0, while 17 February has -14 and stays 1.
  const struct {
    i32 unit;
    qztime a, b;
    i64 want;
  } cases[] = {
      {1, mk(2020, 1, 15), mk(2020, 7, 15), 1},         {1, mk(2020, 1, 15), mk(2020, 7, 14), 1},
      {1, mk(2020, 1, 15), mk(2020, 6, 30), 0},         {2, mk(2024, 1, 31), mk(2024, 2, 16), 0},
      {2, mk(2024, 1, 31), mk(2024, 2, 17), 1},         {3, mk(2024, 1, 1, 9), mk(2024, 1, 2, 21), 2},
      {6, mk(2024, 1, 1), mk(2024, 1, 1, 0, 0, 0, 500000000), 1},
      {7, mk(2024, 1, 1), mk(2024, 1, 1, 0, 0, 0, 1500), 2},
      {7, mk(2024, 1, 1, 0, 0, 0, 1500), mk(2024, 1, 1), -2},
      {7, mk(2024, 1, 1, 0, 0, 0, 1499), mk(2024, 1, 1), -1},
  };
  for (const auto& c : cases) {
    qztime a = c.a, b = c.b;
    EXPECT_EQ(qztime_datediff(nullptr, c.unit, &a, &b), c.want) << c.unit << " " << txt(c.a) << " " << txt(c.b);
  }
}

// Reference boundary counts: Sunday weeks are floor((days + 4) / 7) of
// chrono's day count.
i64 floor_div(i64 a, i64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

TEST(QztimeDiff, DatePartBoundariesAgainstChrono) {
  rnd r;
  for (i32 mode : {3, 4, 7}) {
    calc_guard g(mode);
    for (int i = 0; i < 3000; i++) {
      const qztime s = r.value(mode), e = r.value(mode);
      const i64 ds = ref_days(mode, s.year, s.month, s.day), de = ref_days(mode, e.year, e.month, e.day);
      const __int128 ns = ref_ns(mode, e, s);
      // Day 0 is a Thursday, so adding 4 makes Sundays the multiples of 7: Saturday 1970-01-03
      // gives 6 / 7 = 0 and the next day 7 / 7 = 1. The difference counts the Sundays entered
      // between the two dates.
      const i64 want_week = floor_div(de + 4, 7) - floor_div(ds + 4, 7);
      i64 n = 0;
      qztime s1 = s, e1 = e;
      // The sixth argument selects the way of counting: with 0 it is the boundaries crossed, with
      // 1 the complete units elapsed.
      ASSERT_EQ(qztime_parse_bigdatediff(nullptr, mode, 10, &s1, &e1, 0, &n), 0);
      EXPECT_EQ(n, want_week) << txt(s) << " " << txt(e);
      s1 = s, e1 = e;
      ASSERT_EQ(qztime_parse_bigdatediff(nullptr, mode, 8, &s1, &e1, 0, &n), 0);
      // Year and quarter are folded into one running number, so March 2024 is 8096 and April 2024
      // is 8097 whatever the days are.
      EXPECT_EQ(n, (e.year * 4 + (e.month - 1) / 3) - (s.year * 4 + (s.month - 1) / 3));
      // Whole units: the elapsed duration truncated toward zero.
      const struct {
        i32 part;
        i64 unit_ns;
      } whole[] = {{3, 86400000000000LL}, {4, 3600000000000LL}, {5, 60000000000LL}, {6, 1000000000LL},
                   {10, 7 * 86400000000000LL}};
      for (const auto& w : whole) {
        s1 = s, e1 = e;
        ASSERT_EQ(qztime_parse_bigdatediff(nullptr, mode, w.part, &s1, &e1, 1, &n), 0);
        EXPECT_EQ(n, static_cast<i64>(ns / w.unit_ns)) << w.part << " " << txt(s) << " " << txt(e);
      }
      // Whole months: the month count less one when e's later fields do
      // not reach s's.
      auto rest = [](const qztime& v) {
        // Tuples compare from left to right, so the day decides first and the nanoseconds last.
        return std::make_tuple(v.day, v.hour, v.minute, v.second, qztime_frac_get(&v));
      };
      i64 months = (e.year - s.year) * 12LL + e.month - s.month;
      // From 31 January to 29 February the fields differ by one month, but day 29 is before 31, so
      // no whole month has passed and the count drops to 0. The next line mirrors this for
      // negative counts, and a count of 0 needs no correction.
      if (months > 0 && rest(e) < rest(s)) months--;
      if (months < 0 && rest(e) > rest(s)) months++;
      s1 = s, e1 = e;
      ASSERT_EQ(qztime_parse_bigdatediff(nullptr, mode, 2, &s1, &e1, 1, &n), 0);
      EXPECT_EQ(n, months);
      s1 = s, e1 = e;
      ASSERT_EQ(qztime_parse_bigdatediff(nullptr, mode, 8, &s1, &e1, 1, &n), 0);
      EXPECT_EQ(n, months / 3);
      s1 = s, e1 = e;
      ASSERT_EQ(qztime_parse_bigdatediff(nullptr, mode, 14, &s1, &e1, 1, &n), 0);
      // Microseconds: whole seconds plus the truncated fraction difference.
      const i64 dns = static_cast<i64>(qztime_frac_get(&e)) - qztime_frac_get(&s);
      // This is not the same as truncating the whole difference. With one second between the
      // second fields and dns = -1, the total of 999999999 ns would truncate to 999999, while the
      // separate steps give 1000000 + 0.
      EXPECT_EQ(n, static_cast<i64>((ns - dns) / 1000) + dns / 1000) << "micro";
    }
  }
}

TEST(QztimeDiff, DatePartEdgeCases) {
  const struct {
    i32 mode, part;
    qztime s, e;
    i32 whole;
    i64 want;
  } cases[] = {
      {3, 1, mk(2020, 12, 31), mk(2021, 1, 1), 0, 1},  {3, 1, mk(2020, 12, 31), mk(2021, 1, 1), 1, 0},
      {3, 8, mk(2024, 3, 31), mk(2024, 4, 1), 0, 1},   {3, 10, mk(2024, 3, 9), mk(2024, 3, 10), 0, 1},
      {3, 10, mk(2024, 3, 10), mk(2024, 3, 16), 0, 0}, {0, 10, mk(1582, 10, 4), mk(1582, 10, 15), 0, 2},
      {0, 3, mk(1582, 10, 4), mk(1582, 10, 15), 0, 1}, {3, 7, mk(2024, 1, 1), mk(2024, 1, 1, 0, 0, 1, 2500000), 0, 1002},
  };
  // The pairs show where the two ways of counting part: New Year's Eve to New Year's Day crosses
  // one year boundary but holds no whole year. In mode 0 the pair around the gap is one day apart
  // and still two weeks by part 10, so the week count there cannot be derived from the day count.
  for (const auto& c : cases) {
    calc_guard g(c.mode);
    qztime s = c.s, e = c.e;
    // None of the wanted values is -99, so a call that returns 0 without writing its output is
    // noticed.
    i64 n = -99;
    ASSERT_EQ(qztime_parse_bigdatediff(nullptr, c.mode, c.part, &s, &e, c.whole, &n), 0);
    EXPECT_EQ(n, c.want) << c.part << " " << txt(c.s) << " " << txt(c.e);
  }
  calc_guard g(3);
  qztime s = mk(1, 1, 1), e = mk(9999, 12, 31);
  i64 n;
  i32 n32;
  for (i32 bad : {0, 12, 13, 15, -1}) EXPECT_EQ(qztime_parse_bigdatediff(nullptr, 3, bad, &s, &e, 0, &n), -6803);
  // The full range is about 3.2e11 seconds, which overflows the 32-bit result, while its 3652058
  // days fit. The 64-bit form is checked above with the same two dates and the parts it must
  // refuse.
  EXPECT_EQ(qztime_parse_datediff(nullptr, 3, 6, &s, &e, &n32), EC_DATA_OVERFLOW);
  EXPECT_EQ(qztime_parse_datediff(nullptr, 3, 3, &s, &e, &n32), 0);
  EXPECT_EQ(n32, 3652058);
}

TEST(QztimeDiff, GapTests) {
  i32 side = -1;
  // The cast to a const reference turns the temporary into something whose address can be taken.
  // It lives until the end of the full expression, long enough for the call.
  EXPECT_EQ(qztime_glgl_need_adjust_by_zero(&(const qztime&)mk(1582, 10, 5)), 1);
  EXPECT_EQ(qztime_glgl_need_adjust_by_zero(&(const qztime&)mk(1582, 10, 15)), 0);
  qztime a = mk(1582, 10, 4), b = mk(1600, 1, 1);
  EXPECT_EQ(qztime_glgl_need_adjust_for_diff(&a, &b, &side), 1);
  // The side names the argument that lies before the switch, 1 for the first and 2 for the second;
  // 0 goes with no adjustment.
  EXPECT_EQ(side, 1);
  EXPECT_EQ(qztime_glgl_need_adjust_for_diff(&b, &a, &side), 1);
  EXPECT_EQ(side, 2);
  EXPECT_EQ(qztime_glgl_need_adjust_for_diff(&b, &b, &side), 0);
  EXPECT_EQ(side, 0);
}

// Seconds-bearing subtypes split the exact microsecond difference toward
// zero; at precision 0 a half second rounds into the leading field.
TEST(QztimeDiff, SubtractionIntoDayTimeIntervals) {
  rnd r;
  calc_guard g(3);
  for (int i = 0; i < 3000; i++) {
    qztime a = r.value(3, 1990), b = r.value(3, 1990);
    // Two random dates are mostly too far apart for a nine-digit count of seconds, about 31 years.
    // Every third pair is therefore put into the same month, so that the success path of the
    // narrow subtypes is exercised as well.
    if (i % 3 == 0) b = mk(a.year, a.month, r.in(1, 28), r.in(0, 23), r.in(0, 59), r.in(0, 59), r.in(0, 999999999));
    const __int128 ns = ref_ns(3, a, b);
    // Microseconds: the exact count, the nanosecond remainder of the
    // fraction difference rounded at half.
    const i64 u = ref_unit(3, 7, b, a);
    const __int128 off = ns - static_cast<__int128>(u) * 1000;
    EXPECT_TRUE(off <= 1000 && off >= -1000);
    for (i32 prec : {0, 6}) {
      i64 v = u;
      if (prec == 0) {  // only a half second or more moves into the seconds
        // The remainder carries the sign of v, so 1500000 moves up to 2000000 and -1500000 down to
        // -2000000. A smaller fraction is left in place even at precision 0: 1400000 still expects
        // a fraction of 400000.
        const i64 f = v % 1000000;
        if (f >= 500000) v += 1000000 - f;
        if (f <= -500000) v -= 1000000 + f;
      }
      // Quotient and remainder truncate toward zero, so all fields of a negative interval are zero
      // or negative: -90061 seconds become -1 day, -1 hour, -1 minute and -1 second.
      const i64 secs = v / 1000000;
      const i32 frac = static_cast<i32>(v % 1000000);
      const struct {
        u32 st;
        interval_dt want;
      } cases[] = {
          {QZ_IV_DAY_TO_SECOND, {static_cast<i32>(secs / 86400), static_cast<i32>(secs / 3600 % 24),
                                 static_cast<i32>(secs / 60 % 60), static_cast<i32>(secs % 60), frac, 0}},
          {QZ_IV_HOUR_TO_SECOND, {0, static_cast<i32>(secs / 3600), static_cast<i32>(secs / 60 % 60),
                                  static_cast<i32>(secs % 60), frac, 0}},
          {QZ_IV_MINUTE_TO_SECOND, {0, 0, static_cast<i32>(secs / 60), static_cast<i32>(secs % 60), frac, 0}},
          {QZ_IV_SECOND, {0, 0, 0, static_cast<i32>(secs), frac, 0}},
      };
      for (const auto& c : cases) {
        const u32 type = QZ_IV_TYPE(c.st, 9, prec);
        interval_dt out;
        qztime a1 = a, b1 = b;
        const i32 rc = datetime_sub_datetime_into_interval_dt(nullptr, &a1, &b1, &out, type);
        const bool big = c.st == QZ_IV_SECOND ? (secs > INT32_MAX || secs < INT32_MIN)
                         : c.st == QZ_IV_MINUTE_TO_SECOND ? false : false;
        if (big || (c.st != QZ_IV_DAY_TO_SECOND && std::abs(c.want.hour) >= 1000000000) ||
            (c.st == QZ_IV_SECOND && std::abs(secs) >= 1000000000)) {
          EXPECT_EQ(rc, EC_INTERVAL_DATA_OVERFLOW);
          continue;
        }
        // The bound is tested on the 64-bit quotient, because the minute in the expected value was
        // narrowed to 32 bits and may have wrapped for distant dates.
        if (c.st == QZ_IV_MINUTE_TO_SECOND && std::abs(secs / 60) >= 1000000000) {
          EXPECT_EQ(rc, EC_INTERVAL_DATA_OVERFLOW);
          continue;
        }
        ASSERT_EQ(rc, 0) << c.st << " " << txt(a) << " " << txt(b);
        EXPECT_EQ(out.day, c.want.day);
        EXPECT_EQ(out.hour, c.want.hour);
        EXPECT_EQ(out.minute, c.want.minute);
        EXPECT_EQ(out.second, c.want.second);
        EXPECT_EQ(out.fraction, c.want.fraction) << c.st << " " << txt(a) << " " << txt(b) << " p" << prec;
        EXPECT_EQ(out.type, type);
      }
      // Subtypes without seconds take the rounded unit counts.
      const i64 days = ref_unit(3, 3, b, a), hours = ref_unit(3, 4, b, a), mins = ref_unit(3, 5, b, a);
      const struct {
        u32 st;
        interval_dt want;
      } plain[] = {
          {QZ_IV_DAY, {static_cast<i32>(days), 0, 0, 0, 0, 0}},
          {QZ_IV_DAY_TO_HOUR, {static_cast<i32>(hours / 24), static_cast<i32>(hours % 24), 0, 0, 0, 0}},
          {QZ_IV_DAY_TO_MINUTE,
           {static_cast<i32>(mins / 1440), static_cast<i32>(mins / 60 % 24), static_cast<i32>(mins % 60), 0, 0, 0}},
          {QZ_IV_HOUR, {0, static_cast<i32>(hours), 0, 0, 0, 0}},
          {QZ_IV_HOUR_TO_MINUTE, {0, static_cast<i32>(mins / 60), static_cast<i32>(mins % 60), 0, 0, 0}},
          {QZ_IV_MINUTE, {0, 0, static_cast<i32>(mins), 0, 0, 0}},
      };
      for (const auto& c : plain) {
        interval_dt out;
        qztime a1 = a, b1 = b;
        const bool by_minute = c.st == QZ_IV_DAY_TO_MINUTE || c.st == QZ_IV_HOUR_TO_MINUTE || c.st == QZ_IV_MINUTE;
        // The choice of leading field relies on the numeric order of the subtype constants:
        // day-led ones first, then hour-led, then minute.
        const i64 lead = c.st <= QZ_IV_DAY_TO_MINUTE ? c.want.day : c.st <= QZ_IV_HOUR_TO_MINUTE ? c.want.hour : mins;
        // Subtypes ending in minutes are expected to fail once the total of minutes leaves 32
        // bits, roughly 4083 years, even for day to minute, where the leading day alone would fit.
        if ((by_minute && (mins > INT32_MAX || mins < INT32_MIN)) || std::abs(lead) >= 1000000000) {
          EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a1, &b1, &out, QZ_IV_TYPE(c.st, 9, prec)), -6117);
          continue;
        }
        ASSERT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a1, &b1, &out, QZ_IV_TYPE(c.st, 9, prec)), 0)
            << c.st << " " << txt(a) << " " << txt(b) << " " << mins;
        // Twenty bytes cover the five 32-bit fields from day to fraction and stop before the type,
        // which the expected values leave at 0.
        EXPECT_EQ(std::memcmp(&out, &c.want, 20), 0) << c.st << " " << txt(a) << " " << txt(b);
      }
      // Year-month subtypes.
      const i64 months = ref_unit(3, 2, b, a), years = ref_unit(3, 1, b, a);
      interval_ym ym;
      qztime a1 = a, b1 = b;
      ASSERT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, &a1, &b1, &ym, QZ_IV_TYPE(QZ_IV_YEAR, 9, 0)), 0);
      EXPECT_EQ(ym.year, years);
      EXPECT_EQ(ym.month, 0);
      ASSERT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, &a1, &b1, &ym, QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 9, 0)), 0);
      EXPECT_EQ(ym.year, months / 12);
      EXPECT_EQ(ym.month, months % 12);
      ASSERT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, &a1, &b1, &ym, QZ_IV_TYPE(QZ_IV_MONTH, 9, 0)), 0);
      EXPECT_EQ(ym.month, months);
    }
  }
}

TEST(QztimeDiff, SubtractionEdgeCases) {
  calc_guard g(3);
  qztime a = mk(2024, 3, 6, 12, 30, 0, 600000000), b = mk(2024, 3, 5, 10);
  interval_dt dt;
  // The difference is 1 day 2:30:00.6. At precision 0 the 0.6 rounds into the seconds, at
  // precision 6 it stays as 600000: the datetimes carry nanoseconds, the interval microseconds.
  ASSERT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 2, 0)), 0);
  EXPECT_EQ(dt.day, 1);
  EXPECT_EQ(dt.hour, 2);
  EXPECT_EQ(dt.minute, 30);
  EXPECT_EQ(dt.second, 1);
  EXPECT_EQ(dt.fraction, 0);
  ASSERT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 2, 6)), 0);
  EXPECT_EQ(dt.second, 0);
  EXPECT_EQ(dt.fraction, 600000);
  // Carry through every field: 23:59:59.5 at precision 0 is a whole day.
  a = mk(2024, 3, 6, 23, 59, 59, 500000000), b = mk(2024, 3, 5);
  ASSERT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 2, 0)), 0);
  EXPECT_EQ(dt.day, 2);
  EXPECT_EQ(dt.hour, 0);
  // With the operands swapped the half second rounds away from zero as well, so the result is -2
  // days and not -1.
  ASSERT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &b, &a, &dt, QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 2, 0)), 0);
  EXPECT_EQ(dt.day, -2);
  EXPECT_EQ(dt.hour, 0);
  // Counts beyond 32 bits and the leading precision.
  a = mk(9999, 12, 31), b = mk(1, 1, 1);
  for (u32 st : {QZ_IV_HOUR_TO_MINUTE, QZ_IV_MINUTE, QZ_IV_DAY_TO_MINUTE, QZ_IV_MINUTE_TO_SECOND, QZ_IV_SECOND})
    EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(st, 9, 6)), -6117) << st;
  // The 3652058 days exceed a leading precision of 2 but fit one of 9, so the same pair fails and
  // then succeeds.
  EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(QZ_IV_DAY, 2, 0)), -6117);
  EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(QZ_IV_DAY, 9, 0)), 0);
  // A subtype of the other interval family and one past the last subtype, 12, give a different
  // code from a value that is too large.
  EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(QZ_IV_YEAR, 9, 0)), -6115);
  EXPECT_EQ(datetime_sub_datetime_into_interval_dt(nullptr, &a, &b, &dt, QZ_IV_TYPE(13, 9, 0)), -6115);
  interval_ym ym;
  EXPECT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, &a, &b, &ym, QZ_IV_TYPE(QZ_IV_DAY, 9, 0)), -6115);
  a = mk(2024, 3, 20), b = mk(2023, 1, 1);
  // The pair is 14 months apart by its fields, and the day difference of 19 rounds this to 15,
  // hence 1 year 3 months.
  ASSERT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, &a, &b, &ym, QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 2, 0)), 0);
  EXPECT_EQ(ym.year, 1);
  EXPECT_EQ(ym.month, 3);
  ASSERT_EQ(datetime_sub_datetime_into_interval_ym(nullptr, &a, &b, &ym, QZ_IV_TYPE(QZ_IV_YEAR, 2, 0)), 0);
  EXPECT_EQ(ym.year, 1);
}

TEST(QztimeDiff, ZoneForms) {
  calc_guard g(3);
  const u32 t = QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 9, 6);
  interval_dt dt;
  // 10:00 +08:00 and 02:00 +00:00 are the same instant.
  qztime a = mk(2024, 3, 5, 10, 0, 0, 0, 480), b = mk(2024, 3, 5, 2, 0, 0, 0, 0);
  ASSERT_EQ(datetime_sub_datetime_into_interval_dttz(nullptr, &a, &b, &dt, t), 0);
  EXPECT_EQ(qztime_iv_dt_sum(&dt), 0);
  // A value without a zone takes the session zone (480 when unset).
  a = mk(2024, 3, 5, 10), b = mk(2024, 3, 5, 0, 0, 0, 0, -60);
  // The first value becomes 02:00 and the second, at -60 minutes, 01:00 once both are brought to a
  // common zone.
  ASSERT_EQ(datetime_sub_datetime_into_interval_dttz(nullptr, &a, &b, &dt, t), 0);
  EXPECT_EQ(dt.hour, 1);
  // Both without zones: plain subtraction.
  a = mk(2024, 3, 5, 10), b = mk(2024, 3, 5, 7);
  ASSERT_EQ(datetime_sub_datetime_into_interval_dttz(nullptr, &a, &b, &dt, t), 0);
  EXPECT_EQ(dt.hour, 3);
  // Times of day: 01:00 +08:00 wraps forward instead of into the day before.
  a = mk(1900, 1, 1, 1, 0, 0, 0, 480), b = mk(1900, 1, 1, 0, 0, 0, 0, 0);
  // 01:00 at +08:00 is 17:00 of the previous day in UTC. Taken as a time of day it stays on the
  // same day, so the result is 17 hours and not -7.
  ASSERT_EQ(time_sub_time_into_interval_dttz(nullptr, &a, &b, &dt, t), 0);
  EXPECT_EQ(dt.day, 0);
  EXPECT_EQ(dt.hour, 17);
}

}  // namespace
