// Day, unit and datetime arithmetic: floor carries, day addition across
// the 1582 gap, every unit of qztime_add_by_fmt with its codes, numbers
// of days, intervals, differences and integers.  Random additions are
// checked against C++20 <chrono> (proleptic Gregorian, mode 3).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "qz/errcodes.h"
#include "qztime_test_util.h"

namespace {

namespace chr = std::chrono;

// Flooring to days, not truncating, keeps the time of day between 0 and 24 hours before 1970 too:
// one second before the epoch becomes 1969-12-31 23:59:59.
qztime from_sys(chr::sys_time<chr::nanoseconds> t) {
  const auto day = chr::floor<chr::days>(t);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::nanoseconds> hms{t - day};
  return mk(static_cast<i32>(ymd.year()), static_cast<i32>(static_cast<unsigned>(ymd.month())),
            static_cast<i32>(static_cast<unsigned>(ymd.day())), static_cast<i32>(hms.hours().count()),
            static_cast<i32>(hms.minutes().count()), static_cast<i32>(hms.seconds().count()),
            static_cast<i32>(hms.subseconds().count()));
}

qztime add(i32 unit, i64 amount, const qztime& v, i32* rc) {
  // The preset date shows whether a failed call wrote to its output; UnitsAndTheirCodes compares
  // against the same value.
  qztime out = mk(1, 1, 1);
  *rc = qztime_add_by_fmt(nullptr, &v, unit, amount, &out);
  return out;
}

TEST(QztimeArith, FormatTimeFloorsEveryLevel) {
  i32 h = -1, mi = 0, s = 0, ns = 0;
  // The fields change in place and the return value is the number of days carried out, here -1 for
  // the borrowed day.
  EXPECT_EQ(-1, format_time(&h, &mi, &s, &ns));
  EXPECT_EQ(23, h);
  h = 0, mi = 0, s = 0, ns = 1500000000;
  EXPECT_EQ(0, format_time(&h, &mi, &s, &ns));
  EXPECT_EQ((std::tuple{0, 0, 1, 500000000}), std::tuple(h, mi, s, ns));
  h = 23, mi = 59, s = 59, ns = 1000000000;
  EXPECT_EQ(1, format_time(&h, &mi, &s, &ns));
  EXPECT_EQ((std::tuple{0, 0, 0, 0}), std::tuple(h, mi, s, ns));
  h = 0, mi = 0, s = -61, ns = -1;
  // -1 ns borrows a second and leaves 999999999; -62 seconds floor to -2 minutes and 58 seconds,
  // -2 minutes to -1 hour and 58 minutes, and -1 hour to -1 day and 23 hours.
  EXPECT_EQ(-1, format_time(&h, &mi, &s, &ns));
  EXPECT_EQ((std::tuple{23, 58, 58, 999999999}), std::tuple(h, mi, s, ns));
}

TEST(QztimeArith, DayAdditionAcrossTheGap) {
  struct row {
    // Modes 0 and 2 jump from 4 to 15 October 1582; mode 3 does not. A gap date stays put when 0
    // days are added but otherwise counts as the 15th, so the 10th plus 1 is the 16th. Failures
    // differ too: passing the end of 9999 in mode 2 writes 99 to each field, while a count of
    // 5373484 leaves the date as it was.
    i32 mode, y, m, d, k, ry, rm, rd, rc;
  } rows[] = {
      {2, 1582, 10, 4, 1, 1582, 10, 15, 0},   {3, 1582, 10, 4, 1, 1582, 10, 5, 0},
      {2, 1582, 10, 15, -1, 1582, 10, 4, 0},  {2, 1582, 10, 10, 0, 1582, 10, 10, 0},
      {2, 1582, 10, 10, 1, 1582, 10, 16, 0},  {0, 1582, 9, 30, 30, 1582, 11, 9, 0},
      {2, 9999, 12, 31, 1, 99, 99, 99, -6112}, {3, 9999, 12, 31, 1, 10000, 1, 1, 0},
      {0, 2024, 1, 1, 5373484, 2024, 1, 1, -6112}, {0, 2024, 1, 1, -5373484, 2024, 1, 1, -6112},
  };
  for (const row& r : rows) {
    calc_guard g(r.mode);
    i32 y = r.y, m = r.m, d = r.d;
    EXPECT_EQ(r.rc, qztime_date_add(nullptr, &y, &m, &d, r.k)) << r.y << "-" << r.m << "-" << r.d << "+" << r.k;
    EXPECT_EQ((std::tuple{r.ry, r.rm, r.rd}), std::tuple(y, m, d));
  }
}

TEST(QztimeArith, UnitsAndTheirCodes) {
  calc_guard g(0);
  struct row {
    qztime v;
    // The rows use 1 for years, 2 months, 8 quarters, 10 weeks, 3 days, 4 hours, 5 minutes, 6
    // seconds, 7 milliseconds and 14 microseconds. Years, months and quarters clip the day, so 30
    // November plus a quarter is 28 February. With 12 and 13 the amount has no effect; 12 still
    // moves the gap date to the 15th.
    i32 unit;
    i64 amount;
    const char* want;  // text, or nullptr with rc
    // A day count too large for 32 bits gives -6134, one that fits but passes the day limit -6112.
    // The lowest i64 is about -107 million days as microseconds but -107 trillion as seconds,
    // hence its two codes. 2^30 quarters and 2^29 weeks fit 32 bits themselves, but not once
    // multiplied by 3 months or 7 days.
    i32 rc;
  } rows[] = {
      {mk(2024, 2, 29), 1, 1, "2025-02-28 00:00:00", 0},
      {mk(2024, 1, 31), 2, 1, "2024-02-29 00:00:00", 0},
      {mk(2024, 1, 15), 2, -2, "2023-11-15 00:00:00", 0},
      {mk(2024, 1, 15), 2, -12, "2023-01-15 00:00:00", 0},
      {mk(2024, 11, 30), 8, 1, "2025-02-28 00:00:00", 0},
      {mk(2024, 1, 1), 10, 2, "2024-01-15 00:00:00", 0},
      {mk(2024, 1, 1, 0, 0, 0, 999000000), 7, 1, "2024-01-01 00:00:01", 0},
      {mk(2024, 1, 1), 7, -1, "2023-12-31 23:59:59.999", 0},
      {mk(2024, 1, 1), 14, 1500001, "2024-01-01 00:00:01.500001", 0},
      {mk(2024, 1, 1), 6, -1, "2023-12-31 23:59:59", 0},
      {mk(2024, 1, 1), 5, 1441, "2024-01-02 00:01:00", 0},
      {mk(2024, 1, 1), 4, -25, "2023-12-30 23:00:00", 0},
      {mk(2024, 1, 1), 3, 366, "2025-01-01 00:00:00", 0},
      {mk(1582, 10, 10), 12, 99, "1582-10-15 00:00:00", 0},
      {mk(2024, 1, 1), 13, 5, "2024-01-01 00:00:00", 0},
      {mk(2024, 1, 1), 1, 8000, nullptr, -6132},
      {mk(2024, 1, 1), 1, i64{1} << 40, nullptr, -6132},
      {mk(2024, 1, 1), 2, i64{1} << 40, nullptr, -6133},
      {mk(2024, 1, 1), 8, i64{1} << 30, nullptr, -6133},
      {mk(2024, 1, 1), 3, i64{1} << 40, nullptr, -6134},
      {mk(2024, 1, 1), 3, 5373484, nullptr, -6112},
      {mk(2024, 1, 1), 10, i64{1} << 29, nullptr, -6118},
      {mk(2024, 1, 1), 6, std::numeric_limits<i64>::max(), nullptr, -6134},
      {mk(2024, 1, 1), 6, std::numeric_limits<i64>::min(), nullptr, -6134},
      {mk(2024, 1, 1), 14, std::numeric_limits<i64>::min(), nullptr, -6112},
      {mk(9999, 12, 31, 23, 59, 59), 6, 1, nullptr, -6112},
  };
  for (const row& r : rows) {
    i32 rc;
    const qztime before = mk(1, 1, 1);
    const qztime out = add(r.unit, r.amount, r.v, &rc);
    EXPECT_EQ(r.rc, rc) << "unit " << r.unit << " amount " << r.amount;
    if (r.want != nullptr) {
      EXPECT_EQ(r.want, txt(out)) << "unit " << r.unit;
    } else {
      EXPECT_EQ(0, std::memcmp(&out, &before, 13));
    }
  }
  {
    // In mode 3 the day step itself accepts 10000-01-01, so the addition that gave -6112 in mode 0
    // is refused with another code.
    calc_guard g3(3);
    i32 rc;
    add(6, 1, mk(9999, 12, 31, 23, 59, 59), &rc);
    EXPECT_EQ(-6132, rc);
  }
  i32 f[7] = {2024, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, qztime_add_by_fmt_inl(nullptr, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], 3, 0));
  const qztime v = mk(2024, 3, 1, 1, 2, 3, 4, 480);
  qztime out;
  ASSERT_EQ(0, qztime_add_by_fmt(nullptr, &v, 4, 0, &out));
  EXPECT_EQ(0, std::memcmp(&v, &out, 13));
}

TEST(QztimeArith, RandomUnitAdditionsMatchChrono) {
  calc_guard g(3);
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<i64> secs(-2000000000LL * 60, 2000000000LL * 60);
  std::uniform_int_distribution<i32> unit_pick(0, 5);
  // The two arrays are paired by index, so a new unit needs an entry in both and a wider range in
  // unit_pick.
  const i32 units[6] = {3, 4, 5, 6, 7, 14};
  const i64 ns_per[6] = {86400000000000LL, 3600000000000LL, 60000000000LL, 1000000000LL, 1000000LL, 1000LL};
  for (i32 i = 0; i < 50000; i++) {
    // Dividing by 60 undoes the factor in the bounds, so starts lie within 2000000000 seconds,
    // some 63 years, of 2000. Even 1000000 hours more, about 114 years, stay inside 64-bit
    // nanoseconds, which reach some 292 years either side of 1970.
    const auto start = chr::sys_days{chr::year{2000} / 1 / 1} + chr::seconds{secs(rng) / 60} +
                       chr::nanoseconds{static_cast<i64>(rng() % 1000000000)};
    const i32 k = unit_pick(rng);
    const i64 span = k == 0 ? 10000 : 1000000;  // day counts stay within chrono's nanosecond range
    const i64 amount = static_cast<i64>(rng() % (2 * span + 1)) - span;
    const qztime v = from_sys(start);
    i32 rc;
    const qztime out = add(units[k], amount, v, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(txt(from_sys(start + chr::nanoseconds{amount * ns_per[k]})), txt(out)) << txt(v) << " u" << units[k];
  }
}

TEST(QztimeArith, NumbersOfDays) {
  calc_guard g(0);
  struct row {
    qztime v;
    // 0.1 has no exact binary form, yet the result must be 02:24:00 with no leftover fraction.
    // Half a day from noon on 4 October 1582 crosses both midnight and the gap.
    double x;
    bool sub;
    const char* want;
  } rows[] = {
      {mk(2024, 1, 1), 1.5, false, "2024-01-02 12:00:00"},
      {mk(2024, 1, 1), 0.1, false, "2024-01-01 02:24:00"},
      {mk(2024, 3, 1, 3), -0.25, false, "2024-02-29 21:00:00"},
      {mk(2024, 3, 1, 3), 0.25, true, "2024-02-29 21:00:00"},
      {mk(2024, 3, 1, 3), -1.5, true, "2024-03-02 15:00:00"},
      {mk(1582, 10, 4, 12), 0.5, false, "1582-10-15 00:00:00"},
  };
  for (const row& r : rows) {
    qztime out;
    ASSERT_EQ(0, (r.sub ? datetime_sub_number : datetime_add_number)(nullptr, &r.v, &out, r.x));
    EXPECT_EQ(r.want, txt(out)) << r.x;
  }
  const qztime v = mk(2024, 1, 1, 7, 8, 9, 5);
  qztime out;
  // The whole-day variant drops the fraction: 1.9 adds one day and keeps the time of day.
  ASSERT_EQ(0, qztime_date_add_number(nullptr, &v, &out, 1.9));
  EXPECT_EQ("2024-01-02 07:08:09.000000005", txt(out));
  const qztime before = out;
  // NaN compares false with every bound, so a test such as x > limit would not stop it. Each bad
  // number must fail in all three functions and leave the last good result in out.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 5373483.5, -1e300}) {
    EXPECT_EQ(-6112, datetime_add_number(nullptr, &v, &out, bad));
    EXPECT_EQ(-6112, datetime_sub_number(nullptr, &v, &out, bad));
    EXPECT_EQ(-6112, qztime_date_add_number(nullptr, &v, &out, bad));
  }
  EXPECT_EQ(0, std::memcmp(&out, &before, 13));
  const qztime end = mk(9999, 12, 31);
  EXPECT_EQ(-6112, datetime_add_number(nullptr, &end, &out, 1));
  calc_guard g3(3);
  EXPECT_EQ(-6132, datetime_add_number(nullptr, &end, &out, 1));
}

TEST(QztimeArith, YearMonthIntervals) {
  calc_guard g(0);
  auto iv = [](i32 y, i32 m) { return interval_ym{y, m, QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 9, 6)}; };
  struct row {
    qztime v;
    interval_ym i;
    // Operations 0 and 1 only clip the day to the target month. Operation 2 also maps month end to
    // month end: 29 February 2024 becomes 31 March, while 28 February 2024 is no month end and
    // becomes 28 March.
    i32 op;  // 0 add, 1 sub, 2 month-end keeping add
    const char* want;
  } rows[] = {
      {mk(2024, 1, 31), iv(0, 1), 0, "2024-02-29 00:00:00"}, {mk(2023, 1, 31), iv(0, 1), 0, "2023-02-28 00:00:00"},
      {mk(2024, 2, 29), iv(1, 0), 0, "2025-02-28 00:00:00"}, {mk(2024, 3, 31), iv(1, 1), 1, "2023-02-28 00:00:00"},
      {mk(2024, 3, 31), iv(-1, -1), 0, "2023-02-28 00:00:00"}, {mk(2024, 1, 15), iv(0, -13), 0, "2022-12-15 00:00:00"},
      {mk(2024, 2, 29), iv(0, 1), 2, "2024-03-31 00:00:00"}, {mk(2024, 4, 30), iv(0, 1), 2, "2024-05-31 00:00:00"},
      {mk(2023, 2, 28), iv(0, 1), 2, "2023-03-31 00:00:00"}, {mk(2024, 2, 28), iv(0, 1), 2, "2024-03-28 00:00:00"},
      {mk(2024, 1, 30), iv(0, 1), 2, "2024-02-29 00:00:00"},
  };
  for (const row& r : rows) {
    qztime out;
    const auto fn = r.op == 0 ? datetime_add_interval_ym : r.op == 1 ? datetime_sub_interval_ym : qztime_date_add_iv_ym;
    ASSERT_EQ(0, fn(nullptr, &r.v, &r.i, &out));
    EXPECT_EQ(r.want, txt(out)) << txt(r.v);
  }
  const qztime v = mk(2024, 1, 1);
  qztime out;
  // The interval comes to 26000000000 months, far beyond 32 bits; it must be reported, not wrapped
  // into a plausible date.
  const interval_ym huge = iv(2000000000, 2000000000);
  EXPECT_EQ(-6132, datetime_add_interval_ym(nullptr, &v, &huge, &out));
  const interval_ym neg = iv(-2000000000, -2000000000);
  EXPECT_EQ(-6132, datetime_sub_interval_ym(nullptr, &v, &huge, &out));
  EXPECT_EQ(-6132, qztime_date_add_iv_ym(nullptr, &v, &neg, &out));
}

TEST(QztimeArith, DayTimeIntervals) {
  calc_guard g(0);
  const interval_dt hour = {0, 1, 0, 0, 0, QZ_IV_TYPE(QZ_IV_HOUR, 9, 6)};
  const qztime t = mk(1900, 1, 1, 23, 30);
  qztime out;
  // For the time types the day carry is dropped: 23:30 plus an hour is 00:30 on the same date.
  ASSERT_EQ(0, qztime_add_interval_dt(nullptr, &t, &hour, &out, QZ_DT_TIME));
  EXPECT_EQ("1900-01-01 00:30:00", txt(out));
  const qztime early = mk(1900, 1, 1, 0, 30);  // wraps back across midnight
  ASSERT_EQ(0, qztime_sub_interval_dt(nullptr, &early, &hour, &out, QZ_DT_TIME_TZ));
  EXPECT_EQ("1900-01-01 23:30:00", txt(out));
  const interval_dt big = {1, 25, 61, 61, 1500000, QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 9, 6)};
  // Oversized fields simply carry: 23:30 plus 1 day and 25 hours is 00:30 on the 4th, 61 minutes
  // make it 01:31, 61 seconds 01:32:01 and 1500000 microseconds 01:32:02.5.
  ASSERT_EQ(0, datetime_add_interval_dt(nullptr, &t, &big, &out));
  EXPECT_EQ("1900-01-04 01:32:02.5", txt(out));
  // Input and output are the same object, so the result must not depend on fields already
  // overwritten.
  ASSERT_EQ(0, datetime_sub_interval_dt(nullptr, &out, &big, &out));
  EXPECT_EQ("1900-01-01 23:30:00", txt(out));
  const interval_dt extreme = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0};
  EXPECT_EQ(-6112, datetime_add_interval_dt(nullptr, &t, &extreme, &out));
  // INT32_MIN has no positive counterpart in 32 bits, so negating these fields for the subtraction
  // takes a wider type.
  const interval_dt extreme_neg = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0};
  EXPECT_EQ(-6112, datetime_sub_interval_dt(nullptr, &t, &extreme_neg, &out));
}

TEST(QztimeArith, UtcAndIntegers) {
  calc_guard g(0);
  qztime v = mk(2024, 1, 1, 5, 0, 0, 0, 480);
  ASSERT_EQ(0, qztime_to_utc(nullptr, &v));
  EXPECT_EQ("2023-12-31 21:00:00", txt(v));
  EXPECT_EQ(0, v.tz);
  // A value without a zone is taken as 8 hours east here, which gives the same instant as 480
  // above.
  qztime none = mk(2024, 1, 1, 5);
  ASSERT_EQ(0, qztime_to_utc(nullptr, &none));
  EXPECT_EQ("2023-12-31 21:00:00", txt(none));
  // Midnight one hour east of UTC falls before -4712-01-01 once converted; the call refuses it and
  // leaves the value unchanged.
  qztime low = mk(-4712, 1, 1, 0, 0, 0, 0, 60);
  const qztime before = low;
  EXPECT_EQ(-6132, qztime_to_utc(nullptr, &low));
  EXPECT_EQ(0, std::memcmp(&low, &before, 13));

  qztime out;
  ASSERT_EQ(0, date_from_long(nullptr, 0, &out));
  EXPECT_EQ("1900-01-01 00:00:00", txt(out));
  ASSERT_EQ(0, date_from_long(nullptr, -1, &out));
  EXPECT_EQ("1899-12-31 00:00:00", txt(out));
  // 2^31 does not fit 32 bits and gives -6102, while 5373484 fits but passes the day limit.
  EXPECT_EQ(-6102, date_from_long(nullptr, i64{1} << 31, &out));
  EXPECT_EQ(-6112, date_from_long(nullptr, 5373484, &out));
  ASSERT_EQ(0, datetime_from_long(nullptr, 86400, &out));
  EXPECT_EQ("1900-01-02 00:00:00", txt(out));
  ASSERT_EQ(0, time_from_long(nullptr, -1, &out));
  EXPECT_EQ("1899-12-31 23:59:59", txt(out));
  EXPECT_EQ(-6102, datetime_from_long(nullptr, -(i64{1} << 31) - 1, &out));
  calc_guard g3(3);
  EXPECT_EQ(-6120, date_from_long(nullptr, 0, &out));
  EXPECT_EQ(-6120, time_from_long(nullptr, 0, &out));
  // In mode 3 the integer counts days instead of seconds: 86400 days after 1900-01-01 is 22 July
  // 2136.
  ASSERT_EQ(0, datetime_from_long(nullptr, 86400, &out));
  EXPECT_EQ("2136-07-22 00:00:00", txt(out));
}

TEST(QztimeArith, DifferencesAcrossTheGap) {
  struct row {
    i32 mode;
    qztime a, b;
    // Mode 3 counts the ten dates that modes 0 and 2 skip, hence 11 against 1. From 1500 to 1600
    // mode 2 has 25 leap days, 1500 included, so 36525 days less the 10 skipped make 36515.
    i32 low, without;
  } rows[] = {
      {0, mk(1582, 10, 15), mk(1582, 10, 4), 1, 1},   {0, mk(1582, 10, 4), mk(1582, 10, 15), -1, -1},
      {3, mk(1582, 10, 15), mk(1582, 10, 4), 11, 11}, {3, mk(1582, 10, 4), mk(1582, 10, 15), -11, -11},
      {2, mk(2024, 3, 1), mk(2024, 2, 1), 29, 29},    {2, mk(1600, 1, 1), mk(1500, 1, 1), 36515, 36515},
  };
  for (const row& r : rows) {
    calc_guard g(r.mode);
    EXPECT_EQ(r.without, qztime_diff_day_without_glgl_adjust(nullptr, &r.a, &r.b));
    // Copies keep the table intact: qztime_diff_day takes writable values, and qztime_diff_day_low
    // below moves a gap date in place.
    qztime a = r.a, b = r.b;
    EXPECT_EQ(r.low, qztime_diff_day(nullptr, &a, &b));
  }
  qztime gap = mk(1582, 10, 10), later = mk(1582, 10, 20);
  EXPECT_EQ(-5, qztime_diff_day_low(0, &gap, &later));
  EXPECT_EQ(15, gap.day);  // moved in place
  i64 diff = 1;
  const qztime a = mk(2024, 1, 31), b = mk(2024, 2, 1);
  // For these neighbouring dates the adjustment brings 1 and -1 to 0 and leaves 0 alone.
  qztime_datediff_adjust(&a, &b, 3, &diff);
  EXPECT_EQ(0, diff);
  diff = 0;
  qztime_datediff_adjust(&a, &b, 3, &diff);
  EXPECT_EQ(0, diff);
  diff = -1;
  qztime_datediff_adjust(&b, &a, 3, &diff);
  EXPECT_EQ(0, diff);
}

}  // namespace
