// Week numbering: the ISO week and week year against the C library's
// strftime %V and %G for every day of years 2..9999 (from 1584 in the
// switch modes), Sunday and Monday weeks against %U and %W, the MySQL week
// modes, weekday styles and weeks between.
#include <gtest/gtest.h>

#include <ctime>

#include "dfm_test_util.h"

namespace {

// Gregorian weekday 0..6 from Sunday (Zeller-free: days since a Sunday).
i64 days_from_civil(i64 y, i64 m, i64 d) {
  // Counting the year from March puts the leap day last, so January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so the 399 makes a negative year round down to its 400-year
  // cycle.
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const i64 yoe = y - era * 400;
  // Day of the March-based year from 0: 1 March gives (0 + 2) / 5 = 0, and 1 January, with month
  // index 10, gives 1532 / 5 = 306.
  const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The result is a day count with 1970-01-01 as 0, negative before it; the caller reduces it to a
  // weekday. 146097 is the number of days in 400 Gregorian years.
  return era * 146097 + doe - 719468;
}

struct strf {
  i32 v, g, u, w;
};

strf strftime_weeks(i32 y, i32 m, i32 d, i32 yday) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // The argument counts days from 1, tm_yday from 0. The week conversions work from the year, this
  // field and tm_wday, so an error in the caller's day of year reaches the expected values too.
  tm.tm_yday = yday - 1;
  const i64 z = days_from_civil(y, m, d);
  // The remainder is negative before 1970, so 7 is added first: day -1 gives (-1 + 7 + 4) % 7 = 3,
  // a Wednesday.
  tm.tm_wday = static_cast<int>(((z % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  char buf[64];
  strftime(buf, sizeof buf, "%V %G %U %W", &tm);
  strf r{};
  // %d reads "08" as decimal 8, where %i would take the leading zero for octal.
  sscanf(buf, "%d %d %d %d", &r.v, &r.g, &r.u, &r.w);
  return r;
}

}  // namespace

TEST(QztimeWeek, IsoWeeksAndMySqlModesAgreeWithStrftime) {
  calc_guard g(0);
  i32 bad = 0;
  // The limit of five is tested between years, so a failing year is still run to its end.
  for (i32 y = 2; y <= 9999 && bad < 5; y++) {
    for (i32 m = 1; m <= 12; m++) {
      const i32 end = qztime_month_len(3, y, m);
      for (i32 d = 1; d <= end; d++) {
        qztime v = mk(y, m, d);
        const strf s = strftime_weeks(y, m, d, qztime_day_of_year(nullptr, &v));
        for (i32 mode : {3, 4, 7, 0, 2}) {
          // The expected weekday extends the Gregorian rule back before 1582, so modes with a
          // calendar switch are compared only from 1584.
          if (!qztime_is_greg_mode(mode) && y < 1584) continue;
          global_calc_var.compatible_mode = mode;
          // qztime_year takes the calendar year in and replaces it with the ISO week year, as 2021
          // becomes 2020 for 2021-01-03.
          i32 iy = y;
          qztime_year(nullptr, &v, &iy);
          // The MySQL functions may move the day they are given, so they work on a copy and v
          // stays as built.
          qztime w = v;
          const i32 u = qztime_get_week_mysql(nullptr, &w, 0);
          const i32 wk5 = qztime_get_week_mysql(nullptr, &w, 5);
          const i32 wk3 = qztime_get_week_mysql(nullptr, &w, 3);
          if (qztime_week(nullptr, &v) != s.v || qztime_week_year(nullptr, &v) != s.g || iy != s.g || u != s.u ||
              wk5 != s.w || wk3 != s.v) {
            ADD_FAILURE() << "mode " << mode << " " << y << "-" << m << "-" << d << ": week "
                          << qztime_week(nullptr, &v) << "/" << s.v << " year " << qztime_week_year(nullptr, &v)
                          << "/" << iy << "/" << s.g << " mysql 0 " << u << "/" << s.u << " 5 " << wk5 << "/"
                          << s.w << " 3 " << wk3;
            bad++;
          }
        }
      }
    }
  }
}

TEST(QztimeWeek, EdgeCases) {
  calc_guard g(0);
  // A Sunday: week 1 of 2021 starts on Monday the 4th, so this day still belongs to week 53 of
  // 2020.
  qztime v = mk(2021, 1, 3);
  i32 y = 2021;
  EXPECT_EQ(53, qztime_week(nullptr, &v));
  EXPECT_EQ(2020, qztime_week_year(nullptr, &v));
  EXPECT_EQ(0, qztime_year(nullptr, &v, &y));
  EXPECT_EQ(2020, y);
  v = mk(2021, 1, 4);
  EXPECT_EQ(1, qztime_week(nullptr, &v));
  // The Thursday of this week is 2025-01-02, which makes it week 1 of 2025.
  v = mk(2024, 12, 30);
  EXPECT_EQ(1, qztime_week(nullptr, &v));
  EXPECT_EQ(2025, qztime_week_year(nullptr, &v));
  // Inverted weeks count down to 1 at the year's end: week 1 of the 52 in 2025 gives 52 + 1 - 1 =
  // 52, and week 52 of 2024 below gives 1.
  EXPECT_EQ(52, qztime_inverted_week(nullptr, &v));
  v = mk(2024, 12, 23);
  EXPECT_EQ(1, qztime_inverted_week(nullptr, &v));
  v = mk(2024, 1, 1);
  EXPECT_EQ(52, qztime_inverted_week(nullptr, &v));
  v = mk(2020, 12, 31);
  EXPECT_EQ(53, qztime_week(nullptr, &v));
  // The switch modes keep 1582-12-31 and the first days of 1583 in week
  // 53; the Gregorian modes give the general rule's week 52 of 1582.
  v = mk(1582, 12, 31);
  EXPECT_EQ(53, qztime_week(nullptr, &v));
  EXPECT_EQ(1582, qztime_week_year(nullptr, &v));
  EXPECT_EQ(1, qztime_inverted_week(nullptr, &v));
  // Day numbers still count the ten skipped days of October 1582, so the last day is 365 and not
  // 355.
  EXPECT_EQ(365, qztime_day_of_year(nullptr, &v));
  {
    calc_guard g3(3);
    EXPECT_EQ(52, qztime_week(nullptr, &v));
    EXPECT_EQ(1582, qztime_week_year(nullptr, &v));
  }
  // Sunday weeks of the date-part functions.
  const struct {
    // Week 1 is the one holding 1 January, and a new week starts each Sunday: 2022-01-01 is a
    // Saturday, so the next day is already in week 2.
    i32 y, m, d, w;
  } dp[] = {{2023, 1, 1, 1}, {2023, 1, 8, 2}, {2022, 1, 1, 1}, {2022, 1, 2, 2}};
  for (const auto& r : dp) {
    v = mk(r.y, r.m, r.d);
    EXPECT_EQ(r.w, qztime_week_for_datepart(nullptr, &v));
  }
}

TEST(QztimeWeek, MySqlModesOfOneDay) {
  calc_guard g(0);
  // Indexed by mode for a Friday. Modes 0, 1, 4 and 5 give 0 to days before week 1; the others
  // give the last week of 2020, 52 or 53 by their rule for week 1.
  const i16 want[8] = {0, 0, 52, 53, 0, 0, 53, 52};
  for (i32 mode = 0; mode < 8; mode++) {
    qztime v = mk(2021, 1, 1);
    i16 w = -1;
    EXPECT_EQ(0, qztime_week_mysql_low(nullptr, &v, mode, &w));
    EXPECT_EQ(want[mode], w) << mode;
  }
  qztime v = mk(2021, 1, 1);
  // 77 must survive both calls with a mode outside 0..7, which shows that a refused mode leaves
  // the output alone.
  i16 w = 77;
  EXPECT_EQ(-3503, qztime_week_mysql_low(nullptr, &v, 8, &w));
  EXPECT_EQ(-3503, qztime_week_mysql_low(nullptr, &v, -1, &w));
  EXPECT_EQ(77, w);
  EXPECT_EQ(2020, qztime_week_x(nullptr, &v, 0));
  EXPECT_EQ(53, qztime_week_v(nullptr, &v, 0));
  EXPECT_EQ(0, qztime_week_U(nullptr, &v, 1));
  // A gap day is moved to the 15th in the switch modes before counting.
  v = mk(1582, 10, 10);
  qztime_week_mysql_low(nullptr, &v, 0, &w);
  EXPECT_EQ(15, v.day);
}

TEST(QztimeWeek, WeekdayStylesAndWeeksBetween) {
  calc_guard g(0);
  // A Tuesday: style 0 counts from Sunday as 0, style 1 from Sunday as 1, style 2 from Monday as
  // 0, and the unknown style 9 acts as style 0.
  qztime v = mk(2024, 3, 5);
  i32 d = -1;
  EXPECT_EQ(0, qztime_weekday_in(nullptr, &v, 0, &d));
  EXPECT_EQ(2, d);
  EXPECT_EQ(0, qztime_weekday_in(nullptr, &v, 1, &d));
  EXPECT_EQ(3, d);
  EXPECT_EQ(0, qztime_weekday_in(nullptr, &v, 2, &d));
  EXPECT_EQ(1, d);
  EXPECT_EQ(0, qztime_weekday_in(nullptr, &v, 9, &d));
  EXPECT_EQ(2, d);
  v = mk(1582, 10, 10);
  // This call must leave the day at 10, or the older function below would have no gap day to move.
  EXPECT_EQ(0, qztime_weekday_in_for_glgl_special(nullptr, 3, &v, &d));
  EXPECT_EQ(10, v.day);  // mode 3 has no gap
  EXPECT_EQ(0, qztime_weekday_in_for_glgl_special_old(nullptr, &v, &d));
  EXPECT_EQ(15, v.day);
  EXPECT_EQ(5, d);  // 1582-10-15 was a Friday
  // Sundays crossed are counted, not spans of seven days: Saturday to the next Sunday is already
  // 1.
  qztime a = mk(2024, 3, 10), b = mk(2024, 3, 9);
  i32 weeks = -1;
  EXPECT_EQ(0, qztime_parse_weeks_between(nullptr, &a, &b, &weeks));
  EXPECT_EQ(1, weeks);
  a = mk(2024, 3, 9);
  b = mk(2024, 3, 3);
  EXPECT_EQ(0, qztime_parse_weeks_between(nullptr, &a, &b, &weeks));
  EXPECT_EQ(0, weeks);
  EXPECT_EQ(0, qztime_parse_weeks_between(nullptr, &b, &a, &weeks));
  EXPECT_EQ(0, weeks);
  // From Friday the 1st to Sunday the 31st five Sundays are crossed (3, 10, 17, 24, 31); the count
  // is negative because the first date is the earlier.
  a = mk(2024, 3, 1);
  b = mk(2024, 3, 31);
  EXPECT_EQ(0, qztime_parse_weeks_between(nullptr, &a, &b, &weeks));
  EXPECT_EQ(-5, weeks);
  EXPECT_EQ(0, qztime_parse_weeks_between(nullptr, &a, &a, &weeks));
  EXPECT_EQ(0, weeks);
  const qztime in = mk(1582, 10, 2), out1 = mk(1582, 10, 31), out2 = mk(1582, 10, 1);
  EXPECT_EQ(1, qztime_glgl_need_adjust_for_w(&in));
  EXPECT_EQ(0, qztime_glgl_need_adjust_for_w(&out1));
  EXPECT_EQ(0, qztime_glgl_need_adjust_for_w(&out2));
}
