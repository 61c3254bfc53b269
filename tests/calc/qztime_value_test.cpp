// The datetime value and its calendar: layout, checks in order, setters,
// the leap rule by mode, day numbers and weekdays against C++20 <chrono>
// (proleptic Gregorian) and the astronomical Julian day number (Julian
// calendar), and the exact inverse over the whole day-number range.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <type_traits>

#include "qz/errcodes.h"
#include "qztime_test_util.h"

namespace {

namespace chr = std::chrono;

// Days since 0000-01-01 of a proleptic Gregorian date (0000-01-01 is 0).
i64 greg_days(i32 y, i32 m, i32 d) {
  const chr::sys_days t{chr::year{y} / chr::month{static_cast<unsigned>(m)} / chr::day{static_cast<unsigned>(d)}};
  // chrono has a year 0, so the difference needs no correction; mode 3's day number is this count
  // plus 1.
  const chr::sys_days z{chr::year{0} / chr::January / 1};
  return (t - z).count();
}

// Julian day number of a Julian-calendar date (astronomical years).
i64 julian_jdn(i64 y, i64 m, i64 d) {
  // a is 1 for January and February and 0 otherwise, which moves them to the end of the preceding
  // year so that a leap day comes last.
  const i64 a = (14 - m) / 12;
  // Adding 4800 keeps yy positive for the years tested, so integer division rounds down. For
  // -4712-01-01, a is 1, yy 87 and mm 10, giving 1 + 306 + 31755 + 21 - 32083 = 0, the start of
  // the Julian day count.
  const i64 yy = y + 4800 - a, mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - 32083;
}

TEST(QztimeValue, LayoutIsThirteenBytesInTheStoredOrder) {
  static_assert(std::is_trivially_copyable_v<qztime>);
  static_assert(sizeof(qztime) == 13);
  qztime v = mk(2024, 2, 29, 12, 34, 56, 0x12345678, -300);
  const u8* b = reinterpret_cast<const u8*>(&v);
  // The fraction is split around the zone: its low three bytes 78 56 34 come first, then -300 as
  // D4 FE, then its top byte 12. Stored data depends on this order, so the raw bytes are compared
  // and not just the fields.
  const u8 want[13] = {0xE8, 0x07, 2, 29, 12, 34, 56, 0x78, 0x56, 0x34, 0xD4, 0xFE, 0x12};
  EXPECT_EQ(0, std::memcmp(b, want, 13));
  EXPECT_EQ(0x12345678u, qztime_get_msec(&v));
  EXPECT_EQ(-300, qztime_get_tz(&v));
  EXPECT_EQ(-5, qztime_get_zone_hour(&v));
  EXPECT_EQ(0, qztime_get_zone_min(&v));
  // Hour and minute both carry the sign: -330 is -5 and -30.
  v.tz = -330;
  EXPECT_EQ(-5, qztime_get_zone_hour(&v));
  EXPECT_EQ(-30, qztime_get_zone_min(&v));
  v.tz = QZ_TZ_NONE;
  // The accessors do not single out the "no zone" value; they divide it like any other, and 1000
  // minutes are 16 hours 40.
  EXPECT_EQ(16, qztime_get_zone_hour(&v));
  EXPECT_EQ(40, qztime_get_zone_min(&v));
  v.year = -4712;
  EXPECT_EQ(-4712, qztime_get_year(&v));
}

// Checks run from year down to fraction and then zone, and the first failure decides the code.
// Many rows break several fields to prove it: month 13 with day 40 reports the month. In {0, 0, 5}
// the month is still an error, because only a date of three zeros is special.
TEST(QztimeValue, EncodeChecksInOrderAndWritesNothingOnFailure) {
  calc_guard g(0);
  struct row {
    i32 y, m, d, h, mi, s, ns;
    i16 tz;
    i32 rc;
  } rows[] = {
      {2024, 1, 15, 10, 20, 30, 5, 480, 0},
      {-4713, 13, 0, 24, 0, 0, 0, 0, EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND},
      {10000, 1, 1, 0, 0, 0, 0, 0, EC_YEAR_MUST_BE_BETWEEN_4713_AND_9999_AND},
      {2024, 13, 40, 0, 0, 0, 0, 0, EC_MONTH_MUST_BE_BETWEEN_1_AND_12},
      {2024, 0, 1, 0, 0, 0, 0, 0, EC_MONTH_MUST_BE_BETWEEN_1_AND_12},
      {0, 0, 5, 0, 0, 0, 0, 0, EC_MONTH_MUST_BE_BETWEEN_1_AND_12},
      {2023, 2, 29, 25, 0, 0, 0, 0, EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE},
      {2024, 4, 0, 0, 0, 0, 0, 0, EC_DAY_MUST_BE_BETWEEN_1_AND_THE_END_DATE},
      {2024, 1, 1, 24, 60, 0, 0, 0, EC_HOUR_MUST_BE_BETWEEN_0_23},
      {2024, 1, 1, -1, 0, 0, 0, 0, EC_HOUR_MUST_BE_BETWEEN_0_23},
      {2024, 1, 1, 23, 60, 60, 0, 0, EC_MINUTE_MUST_BE_BETWEEN_0_59},
      {2024, 1, 1, 23, 59, 60, -1, 0, EC_SECOND_MUST_BE_BETWEEN_0_59},
      {2024, 1, 1, 23, 59, 59, 1000000000, 2000, EC_MILLISECOND_MUST_BE_BETWEEN_0_59},
      {2024, 1, 1, 23, 59, 59, -1, 0, EC_MILLISECOND_MUST_BE_BETWEEN_0_59},
      {2024, 1, 1, 0, 0, 0, 0, 841, EC_TIME_ZONE_OUT_OF_RANGE},
      {2024, 1, 1, 0, 0, 0, 0, -780, EC_TIME_ZONE_OUT_OF_RANGE},
      {2024, 1, 1, 0, 0, 0, 999999999, 840, 0},
      {2024, 1, 1, 0, 0, 0, 0, -779, 0},
      {0, 1, 1, 0, 0, 0, 0, QZ_TZ_NONE, 0},
  };
  for (const row& r : rows) {
    // Elevens in all fields give a pattern that a partial write would disturb before the error is
    // returned.
    qztime v = mk(1111, 11, 11, 11, 11, 11, 11, 11);
    const qztime before = v;
    EXPECT_EQ(r.rc, qztime_encode(nullptr, &v, r.y, r.m, r.d, r.h, r.mi, r.s, r.ns, r.tz)) << r.y << "-" << r.m;
    if (r.rc != 0) {
      EXPECT_EQ(0, std::memcmp(&v, &before, 13));
    } else {
      EXPECT_EQ(r.ns, static_cast<i32>(qztime_get_msec(&v)));
    }
  }
}

// The modes form three groups. Before the 1582 switch, modes 0, 1, 2, 5, 6 and 8 take every fourth
// year as leap, so 1500-02-29 passes there and fails elsewhere. Mode 4 alone refuses 0000-02-29,
// and -4712 is a common year in every mode. 1582-10-10 passes throughout: validation does not
// reject the gap, which is dealt with by adjustment.
TEST(QztimeValue, LeapRuleAndValidationByMode) {
  struct row {
    i32 y, m, d;
    i32 switch_rc, greg_rc, mysql_rc;
  } rows[] = {
      {1500, 2, 29, 0, -6134, -6134}, {1900, 2, 29, -6134, -6134, -6134}, {2000, 2, 29, 0, 0, 0},
      {0, 2, 29, 0, 0, -6134},        {-4712, 2, 29, -6134, -6134, -6134}, {-4, 2, 29, 0, 0, 0},
      {1582, 10, 10, 0, 0, 0},        {-4713, 1, 1, -6132, -6132, -6132},  {10000, 1, 1, -6132, -6132, -6132},
      {0, 1, 1, 0, 0, 0},
  };
  for (const row& r : rows) {
    for (i32 mode : {0, 1, 2, 5, 6, 8}) {
      calc_guard g(mode);
      EXPECT_EQ(r.switch_rc, qztime_date_validate(nullptr, r.y, r.m, r.d)) << r.y << " mode " << mode;
    }
    for (i32 mode : {3, 7}) {
      calc_guard g(mode);
      EXPECT_EQ(r.greg_rc, qztime_date_validate(nullptr, r.y, r.m, r.d)) << r.y << " mode " << mode;
    }
    calc_guard g(4);
    EXPECT_EQ(r.mysql_rc, qztime_date_validate(nullptr, r.y, r.m, r.d)) << r.y << " mode 4";
  }
  EXPECT_EQ(29, qztime_get_february_days_by_year(2, 1500));
  EXPECT_EQ(28, qztime_get_february_days_by_year(3, 1500));
  EXPECT_EQ(28, qztime_get_february_days_by_year(4, 0));
  // This check has a code of its own, -6131, also for a bad month, whereas qztime_date_validate
  // tells them apart with -6133 and -6134.
  EXPECT_EQ(-6131, dfm_day_check_by_month(3, 1500, 2, 29));
  EXPECT_EQ(0, dfm_day_check_by_month(0, 1500, 2, 29));
  EXPECT_EQ(-6131, dfm_day_check_by_month(0, 2024, 4, 31));
  EXPECT_EQ(-6131, dfm_day_check_by_month(0, 2024, 13, 1));
  calc_guard g(0);
  EXPECT_EQ(29, qztime_month_end_day(nullptr, 2024, 2));
  // Month 0 yields 31, while 13 and -1 yield 0, so a result above zero does not prove that the
  // month was valid.
  EXPECT_EQ(31, qztime_month_end_day(nullptr, 2024, 0));
  EXPECT_EQ(0, qztime_month_end_day(nullptr, 2024, 13));
  EXPECT_EQ(0, qztime_month_end_day(nullptr, 2024, -1));
  // 1000 lies outside -779 to 840 but is accepted as the mark for no zone.
  EXPECT_EQ(0, qztime_tz_validate(1000));
}

TEST(QztimeValue, SettersCheckAndLeaveTheValueOnFailure) {
  calc_guard g(0);
  qztime v = mk(2024, 1, 31);
  const qztime before = v;
  EXPECT_EQ(-6132, qztime_set_year(&v, 10000));
  EXPECT_EQ(-6133, qztime_set_month(&v, -1));
  EXPECT_EQ(-6135, qztime_set_hour(&v, 24));
  EXPECT_EQ(-6136, qztime_set_min(&v, -5));
  EXPECT_EQ(-6137, qztime_set_sec(&v, 60));
  EXPECT_EQ(-6138, qztime_set_msec(&v, 1000000000));
  // The limit comes from the month already in the value, here January, so the month has to be
  // right before the day is set.
  EXPECT_EQ(-6134, qztime_set_day(nullptr, &v, 32));
  EXPECT_EQ(0, std::memcmp(&v, &before, 13));
  EXPECT_EQ(0, qztime_set_msec(&v, 999999999));
  EXPECT_EQ(999999999u, qztime_get_msec(&v));
  v.month = 0;  // an invalid month makes the day check fail with the day's code
  EXPECT_EQ(-6134, qztime_set_day(nullptr, &v, 1));
}

TEST(QztimeValue, ZeroDateMeansToday) {
  calc_guard g(0);
  qztime v;
  // Year, month and day all zero are replaced by the current local date, while the time of day is
  // kept as passed.
  ASSERT_EQ(0, qztime_encode(nullptr, &v, 0, 0, 0, 10, 20, 30, 0, QZ_TZ_NONE));
  const time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  EXPECT_EQ(tm.tm_year + 1900, v.year);
  EXPECT_EQ(tm.tm_mon + 1, v.month);
  EXPECT_EQ(10, v.hour);
  EXPECT_EQ(30, v.second);
}

// The switching modes number the ten gap days too: 1582-10-04 is 578103, the 10th 578109 and the
// 15th 578114. That makes their later numbers 12 higher than mode 3's. An invalid month or day
// returns 0, which is also the number of -1-12-31 in mode 2, so 0 alone does not signal an error.
TEST(QztimeValue, DayNumbersOfTheNamedDates) {
  struct row {
    i32 mode, y, m, d, n;
  } rows[] = {
      {0, 1900, 1, 1, 693974}, {3, 1900, 1, 1, 693962}, {7, 1900, 1, 1, 693962}, {4, 1900, 1, 1, 693961},
      {2, 9999, 12, 31, 3652437}, {3, 9999, 12, 31, 3652425}, {4, 9999, 12, 31, 3652424},
      {2, 0, 1, 1, 1}, {2, -1, 12, 31, 0}, {2, 1582, 10, 4, 578103}, {2, 1582, 10, 15, 578114},
      {2, 1582, 10, 10, 578109}, {0, -4712, 1, 1, -1721056}, {3, -4712, 1, 1, -1721056}, {4, -4712, 1, 1, -1721056},
      {0, 2024, 13, 1, 0}, {0, 2024, 1, 32, 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(r.n, qztime_calc_n_days_from_zero(r.mode, r.y, r.m, r.d)) << r.mode << " " << r.y << "-" << r.m;
}

// Day numbers agree with the outside calendars over the whole range.
TEST(QztimeValue, DayNumbersMatchChronoAndJulianDayNumbers) {
  std::mt19937 rng(16);
  // Starts at -4711 because -4712 has no leap day here: its January 1 is -1721056, one more than
  // the Julian formula would give. Days stop at 28 so that they fit every month.
  std::uniform_int_distribution<i32> year(-4711, 9999), month(1, 12), day(1, 28);
  for (i32 i = 0; i < 200000; i++) {
    const i32 y = year(rng), m = month(rng), d = day(rng);
    if (y >= 0) {
      EXPECT_EQ(greg_days(y, m, d) + 1, qztime_calc_n_days_from_zero(3, y, m, d));
      EXPECT_EQ(greg_days(y, m, d) + 1, qztime_calc_n_days_from_zero(7, y, m, d));
      // Year 0 is left out for mode 4, which gives it 365 days where chrono has 366; from year 1
      // on its numbers are one below mode 3's.
      if (y >= 1) {
        EXPECT_EQ(greg_days(y, m, d), qztime_calc_n_days_from_zero(4, y, m, d));
      }
    }
    // The Julian formula holds to the end of 1582, even after the switch, because the skipped days
    // keep their numbers.
    if (y <= 1582) {
      EXPECT_EQ(julian_jdn(y, m, d) - 1721057, qztime_calc_n_days_from_zero(0, y, m, d)) << y;
    }
    if (y >= 1583) {
      // The 12 is made up of the ten numbered gap days and the two days by which the Julian count
      // is ahead in year 1.
      EXPECT_EQ(greg_days(y, m, d) + 1 + 12, qztime_calc_n_days_from_zero(2, y, m, d)) << y;
      EXPECT_EQ(greg_days(y, m, d) + 1 + 12, qztime_calc_n_days_from_zero(0, y, m, d)) << y;
    }
  }
}

TEST(QztimeValue, InverseIsExactOverTheWholeRangeInEveryCalendar) {
  // Mode 0 has a path of its own; mode 2 takes the general switch-mode one.
  for (i32 mode : {0, 2, 3, 4}) {
    i32 y = 0, m = 0, d = 0;
    for (i32 n = QZTIME_NDAYS_MIN; n <= QZTIME_NDAYS_MAX; n++) {
      ASSERT_EQ(0, qztime_get_date_by_ndays_from_zero_by_comp_mode(mode, n, &y, &m, &d));
      // Taking the number of the returned date must give n back, so no two numbers can share a
      // date. In modes 0 and 2 this includes 578104 to 578113, the numbers of the gap days.
      ASSERT_EQ(n, qztime_calc_n_days_from_zero(mode, y, m, d)) << "mode " << mode << " n " << n;
    }
  }
  i32 y, m, d;
  qztime_get_date_by_ndays_from_zero_by_comp_mode(2, 3652437, &y, &m, &d);
  EXPECT_EQ((std::tuple{9999, 12, 31}), std::tuple(y, m, d));
  // The range is the same for every mode, so it ends on 9999-12-31 only in the switching modes. In
  // mode 3 that date is 3652425, and 12 days more reach 10000-01-12.
  qztime_get_date_by_ndays_from_zero_by_comp_mode(3, 3652437, &y, &m, &d);
  EXPECT_EQ((std::tuple{10000, 1, 12}), std::tuple(y, m, d));
  qztime_get_date_by_ndays_from_zero_by_comp_mode(4, 3652437, &y, &m, &d);
  EXPECT_EQ((std::tuple{10000, 1, 13}), std::tuple(y, m, d));
  for (i32 mode : {0, 3, 4}) {
    // The lowest number accepted, two days before -4712-01-01 at -1721056.
    qztime_get_date_by_ndays_from_zero_by_comp_mode(mode, -1721058, &y, &m, &d);
    EXPECT_EQ((std::tuple{-4713, 12, 30}), std::tuple(y, m, d));
  }
  EXPECT_EQ(-6112, qztime_get_date_by_ndays_from_zero_by_comp_mode(0, 3652438, &y, &m, &d));
  // A number out of range also overwrites all three outputs with 99, so callers cannot count on
  // their old values.
  EXPECT_EQ((std::tuple{99, 99, 99}), std::tuple(y, m, d));
  EXPECT_EQ(-6112, qztime_get_date_by_ndays_from_zero_by_comp_mode(3, -1721059, &y, &m, &d));
}

TEST(QztimeValue, WeekdaysMatchTheOutsideCalendars) {
  std::mt19937 rng(7);
  // Begins at year 1 because weekdays do not run on from year 0: mode 3 gives 5 for 0-12-31 and 1
  // for 1-1-1.
  std::uniform_int_distribution<i32> year(1, 9999), month(1, 12), day(1, 28);
  for (i32 i = 0; i < 100000; i++) {
    const qztime v = mk(year(rng), month(rng), day(rng));
    const chr::weekday w{chr::sys_days{chr::year{v.year} / chr::month{v.month} / chr::day{v.day}}};
    const i32 greg = static_cast<i32>(w.c_encoding());
    EXPECT_EQ(greg, qztime_day_of_week_by_comp_mode(3, &v));
    EXPECT_EQ(greg, qztime_day_of_week_by_comp_mode(4, &v));
    // Julian day 0 is a Monday, so adding 1 makes Sunday 0, as in chrono. For 1582-10-04, 2299160
    // + 1 leaves 4, a Thursday.
    const i32 jul = static_cast<i32>((julian_jdn(v.year, v.month, v.day) + 1) % 7);
    // Gap days compare as 0 and fall under neither branch; their weekday is tested separately
    // below.
    if (qztime_cmp_with_glgl(v.year, v.month, v.day) < 0) {
      EXPECT_EQ(jul, qztime_day_of_week_by_comp_mode(2, &v));
    }
    if (qztime_cmp_with_glgl(v.year, v.month, v.day) > 0) {
      EXPECT_EQ(greg, qztime_day_of_week_by_comp_mode(2, &v));
    }
  }
  const qztime a = mk(2024, 1, 1), b = mk(1582, 10, 4), c = mk(1582, 10, 10), o = mk(1, 1, 1);
  for (i32 mode = 0; mode <= 8; mode++) EXPECT_EQ(1, qztime_day_of_week_by_comp_mode(mode, &a));
  EXPECT_EQ(4, qztime_day_of_week_by_comp_mode(2, &b));
  EXPECT_EQ(1, qztime_day_of_week_by_comp_mode(3, &b));
  // In mode 2 a gap day has the weekday of the 15th, a Friday; mode 3 treats the 10th as a real
  // day, a Sunday.
  EXPECT_EQ(5, qztime_day_of_week_by_comp_mode(2, &c));
  EXPECT_EQ(0, qztime_day_of_week_by_comp_mode(3, &c));
  EXPECT_EQ(6, qztime_day_of_week_by_comp_mode(2, &o));
  EXPECT_EQ(1, qztime_day_of_week_by_comp_mode(3, &o));
  const qztime z = mk(0, 1, 1), zz = mk(0, 12, 31), jd = mk(-4712, 1, 1);
  EXPECT_EQ(4, qztime_day_of_week_by_comp_mode(3, &z));
  EXPECT_EQ(5, qztime_day_of_week_by_comp_mode(3, &zz));
  EXPECT_EQ(4, qztime_day_of_week_by_comp_mode(4, &zz));
  EXPECT_EQ(2, qztime_day_of_week_by_comp_mode(0, &jd));
}

TEST(QztimeValue, GapMovesAndPreviousYearWeekdays) {
  i32 d = 10;
  // The result tells whether the day was moved. Mode 3 has no gap, so it returns 0 and leaves the
  // 10th.
  EXPECT_EQ(1, qztime_glgl_adjust_day(2, 1582, 10, &d));
  EXPECT_EQ(15, d);
  d = 10;
  EXPECT_EQ(0, qztime_glgl_adjust_day(3, 1582, 10, &d));
  EXPECT_EQ(10, d);
  qztime v = mk(1582, 10, 5);
  // This form takes no mode and moves the day under any setting, so the caller has to decide
  // whether the gap applies.
  EXPECT_EQ(1, qztime_glgl_adjust(&v));
  EXPECT_EQ(15, v.day);
  EXPECT_EQ(-1, qztime_cmp_with_glgl(1582, 10, 4));
  // 0 stands for the whole gap, not one date: the 14th is still inside, the 4th is before it and
  // November after.
  EXPECT_EQ(0, qztime_cmp_with_glgl(1582, 10, 14));
  EXPECT_EQ(1, qztime_cmp_with_glgl(1582, 11, 1));

  calc_guard g(0);
  // The odd start value -7 shows that last_leap is not written when the previous year is year 0.
  i32 first = -1, last = -1, this_leap = -1, last_leap = -7;
  const qztime a = mk(1, 1, 2);
  qztime_calc_begin_end_weekday_lastyear(nullptr, &a, &first, &last, &this_leap, &last_leap);
  EXPECT_EQ((std::tuple{3, 4, 0, -7}), std::tuple(first, last, this_leap, last_leap));
  const qztime b = mk(2025, 6, 1);
  qztime_calc_begin_end_weekday_lastyear(nullptr, &b, &first, &last, &this_leap, &last_leap);
  EXPECT_EQ((std::tuple{1, 2, 0, 1}), std::tuple(first, last, this_leap, last_leap));  // 2024: Monday .. Tuesday
}

}  // namespace
