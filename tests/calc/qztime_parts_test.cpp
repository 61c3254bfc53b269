// Date parts and ages: PG field names, EXTRACT by mode, EXTRACT from text,
// the AGE writer and reader, month ends against <chrono>, MONTHS_BETWEEN and
// the English names against the C library's strftime.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "qz/errcodes.h"
#include "qz/types.h"
#include "qz/xdec.h"
#include "qztime_test_util.h"

namespace {

using namespace std::chrono;

// Wraps a C string as an nstr and returns the part code. The copy is capped at the inline buffer,
// while len keeps the full length. data points into the local s, so it is valid only until this
// function returns.
i32 field_code(const char* name) {
  nstr s{};
  s.len = static_cast<u32>(std::strlen(name));
  std::memcpy(s.buf, name, s.len < sizeof s.buf ? s.len : sizeof s.buf);
  s.data = s.buf;
  return qztime_parse_date_part_field_for_pg(&s);
}

// Names match in either case and must match whole: "quarterx" and the plural "years" give 0, the
// same answer as an empty name. A single "M" means minute (5), not month (2).
TEST(QztimeParts, PgFieldNames) {
  const struct {
    const char* name;
    i32 code;
  } cases[] = {{"y", 1},       {"Year", 1},   {"month", 2}, {"D", 3},      {"day", 3},        {"hour", 4},
               {"mm", 5},      {"M", 5},      {"minute", 5}, {"s", 6},     {"Second", 6},     {"ms", 7},
               {"millisecond", 7}, {"Quarter", 8}, {"doy", 9}, {"w", 10},  {"WEEK", 10},      {"dow", 11},
               {"us", 14},     {"MicroSecond", 14}, {"years", 0}, {"", 0}, {"MSEC", 0},       {"milliseconds", 0},
               {"quarterx", 0}};
  for (const auto& c : cases) EXPECT_EQ(field_code(c.name), c.code) << c.name;
  // No data pointer is set here, so the refusal has to come from the length of 49 alone.
  nstr big{};
  big.len = 49;
  EXPECT_EQ(qztime_parse_date_part_field_for_pg(&big), 0);
}

// Runs the same value through several modes. Year to minute read alike in each of them, while week
// (10) and microsecond (14) are accepted in mode 4 and refused with -6803 in modes 0, 2 and 7.
TEST(QztimeParts, ExtractByMode) {
  qztime v = mk(2024, 3, 5, 14, 20, 5, 123456789);
  i32 out = -1;
  for (i32 mode : {0, 2, 4, 7}) {
    calc_guard g(mode);
    const struct {
      i32 part, want;
    } cases[] = {{1, 2024}, {2, 3}, {3, 5}, {4, 14}, {5, 20}};
    for (const auto& c : cases) {
      ASSERT_EQ(qztime_parse_extract_datetime(nullptr, c.part, &v, 0, &out), 0);
      EXPECT_EQ(out, c.want);
    }
    // 2024 starts on a Monday and March 5 is day 65 of the year, so (65 - 1) / 7 + 1 gives week
    // 10.
    const i32 week_rc = qztime_parse_extract_date(nullptr, 10, &v, 3, &out);
    EXPECT_EQ(week_rc, mode == 4 ? 0 : -6803);
    if (mode == 4) {
      EXPECT_EQ(out, 10);  // ISO week of 2024-03-05
    }
    // The nanosecond fraction is cut, not rounded: 123456789 becomes 123456.
    EXPECT_EQ(qztime_parse_extract_datetime(nullptr, 14, &v, 0, &out), mode == 4 ? 0 : -6803);
    if (mode == 4) {
      EXPECT_EQ(out, 123456);
    }
    // Parts 10 and 14 are left out of this list because their outcome depends on the mode. Second
    // (6) is refused by the integer form and has to be read through qztime_parse_extract_msec as a
    // double.
    for (i32 bad : {0, 6, 7, 8, 9, 11, 12, 13, 15}) EXPECT_EQ(qztime_parse_extract_datetime(nullptr, bad, &v, 0, &out), -6803);
    // The date reader refuses an hour and the time reader refuses a year, although the value holds
    // both.
    EXPECT_EQ(qztime_parse_extract_date(nullptr, 4, &v, 0, &out), -6803);
    EXPECT_EQ(qztime_parse_extract_time(nullptr, 1, &v, 0, &out), -6803);
    ASSERT_EQ(qztime_parse_extract_time(nullptr, 5, &v, 0, &out), 0);
    EXPECT_EQ(out, 20);
  }
  // The result is in seconds, fraction included: 5 + 123456789 / 1e9.
  double d = 0;
  ASSERT_EQ(qztime_parse_extract_msec(6, &v, &d), 0);
  EXPECT_DOUBLE_EQ(d, 5.123456789);
  EXPECT_EQ(qztime_parse_extract_msec(5, &v, &d), -6803);
  // An interval yields just the parts its kind stores, with their sign, so a day from the
  // year-month interval and a month from the day-second interval are refused.
  interval_ym ym{-1, -2, QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 9, 0)};
  interval_dt dt{1, 2, 3, 4, 500000, QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 9, 6)};
  ASSERT_EQ(qztime_parse_extract_iv_ym(2, &ym, &out), 0);
  EXPECT_EQ(out, -2);
  EXPECT_EQ(qztime_parse_extract_iv_ym(3, &ym, &out), -6803);
  ASSERT_EQ(qztime_parse_extract_iv_dt(7, &dt, &out), 0);
  EXPECT_EQ(out, 500000);
  EXPECT_EQ(qztime_parse_extract_iv_dt(2, &dt, &out), -6803);
  // The stored fraction counts microseconds, so 4 seconds and 500000 read as 4.5.
  ASSERT_EQ(qztime_parse_extract_ivdt_msec(6, &dt, &d), 0);
  EXPECT_DOUBLE_EQ(d, 4.5);
}

// The text may be a date or an age. Moving 02:20 at +08:00 back eight hours gives 18:20 on the
// previous day, which is why the same text yields hour 18 and day 4. Malformed age text, empty
// text and an unsupported part each have their own return code.
TEST(QztimeParts, ExtractFromText) {
  calc_guard g(2);
  const struct {
    const char* text;
    i32 part, rc, want;
  } cases[] = {
      {"2024-03-05 14:20:05", 4, 0, 14},
      {"2024-03-05 02:20:05 +08:00", 4, 0, 18},  // mode 2 moves a zoned value to UTC
      {"2024-03-05 02:20:05 +08:00", 3, 0, 4},
      {"1 year 2 mons 3 days 10:00:00", 2, 0, 2},
      {"1 year 2 mons 3 days 10:00:00", 4, 0, 10},
      {"3days", 3, -6118, 0},
      {"", 1, 109, 0},
      {"2024-03-05", 6, -6803, 0},
  };
  for (const auto& c : cases) {
    // Set afresh for each row, so a result left by an earlier row cannot pass for this one. It is
    // compared only when the call succeeds.
    i32 out = -77;
    EXPECT_EQ(qztime_parse_extract_str(nullptr, c.part, c.text, static_cast<u32>(std::strlen(c.text)), 0, &out), c.rc)
        << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

// Returns the age of a relative to b as text, and checks that the reported length agrees with the
// terminating zero.
std::string age(const qztime& a, const qztime& b) {
  char buf[64];
  i32 len = -1;
  EXPECT_EQ(qztime_get_age_str_pg(nullptr, &a, &b, buf, nullptr, &len), 0);
  EXPECT_EQ(len, static_cast<i32>(std::strlen(buf)));
  return buf;
}

// Only a count of exactly 1 takes the singular, so -1 prints as "-1 years". Zero parts are
// dropped, but two equal values still print "00:00:00".
TEST(QztimeParts, AgeWriter) {
  calc_guard g(7);
  EXPECT_EQ(age(mk(2021, 3, 4, 10), mk(2020, 1, 1)), "1 year 2 mons 3 days 10:00:00");
  // With the arguments swapped, each printed part carries its own minus sign.
  EXPECT_EQ(age(mk(2020, 1, 1), mk(2021, 3, 4, 10)), "-1 years -2 mons -3 days -10:00:00");
  EXPECT_EQ(age(mk(2024, 3, 31), mk(2024, 2, 29)), "1 mon 2 days");
  // The day difference 1 - 31 = -30 borrows the 31 days of January, the earlier month. That leaves
  // 1 day and lowers the 2 months to 1.
  EXPECT_EQ(age(mk(2024, 3, 1), mk(2024, 1, 31)), "1 mon 1 day");
  EXPECT_EQ(age(mk(2024, 1, 1, 0, 0, 0, 500000000), mk(2024, 1, 1)), "00:00:00.5");
  EXPECT_EQ(age(mk(2024, 1, 1), mk(2024, 1, 1)), "00:00:00");
  // Less than one microsecond is cut off and leaves no fraction in the text.
  EXPECT_EQ(age(mk(2024, 1, 1, 0, 0, 0, 999), mk(2024, 1, 1)), "00:00:00");
  EXPECT_EQ(age(mk(1, 1, 1), mk(-1, 1, 1)), "1 year");  // no year 0 between
  // 9999 + 4712 = 14711, less one for the year 0 that does not exist here, gives 14710. The
  // nanoseconds are cut to six digits, because rounding would carry into a new day.
  EXPECT_EQ(age(mk(9999, 12, 31, 23, 59, 59, 999999999), mk(-4712, 1, 1)), "14710 years 11 mons 30 days 23:59:59.999999");
}

// Parts read back from one age text. us and sec both hold the seconds with their fraction, once as
// whole microseconds and once as a double. rc is the result of the last call made.
struct age_read {
  i32 rc, y, mo, d, h, mi, us;
  double sec;
};

// Asks for one part per call and stops at the first failure, leaving the later fields 0. Each call
// passes one output pointer and null for the other, since a part is delivered either as an integer
// or as a double.
age_read read_age(const std::string& t) {
  age_read r{};
  const u32 n = static_cast<u32>(t.size());
  i32* outs[] = {&r.y, &r.mo, &r.d, &r.h, &r.mi};
  for (i32 f = 1; f <= 5; f++) {
    r.rc = qztime_parse_extract_age_str(f, t.data(), n, 0, outs[f - 1], nullptr);
    if (r.rc != 0) return r;
  }
  r.rc = qztime_parse_extract_age_str(14, t.data(), n, 0, &r.us, nullptr);
  if (r.rc == 0) r.rc = qztime_parse_extract_age_str(6, t.data(), n, 0, nullptr, &r.sec);
  return r;
}

// Units may come in another order and in upper case, but spacing, digit counts and the place of
// the time are strict. A minus before the time applies to its hours and its fraction alike.
TEST(QztimeParts, AgeReader) {
  age_read r = read_age("1 year 2 mons 3 days 10:00:00");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.y, 1);
  EXPECT_EQ(r.mo, 2);
  EXPECT_EQ(r.d, 3);
  EXPECT_EQ(r.h, 10);
  r = read_age("-10:00:00.25");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.h, -10);
  EXPECT_EQ(r.us, -250000);
  EXPECT_DOUBLE_EQ(r.sec, -0.25);
  r = read_age("2 DAYS 1 Year");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.y, 1);
  EXPECT_EQ(r.d, 2);
  for (const char* bad : {"0 days", "3days", "3 days 4 days", "", "3 weeks", "3 days  ", "5", "1-2 days",
                          "--1 days", "20000 days", "10:0:00", "10:00:00 1 day", "10:00:00.1234567", "1 day  2 mons",
                          "3 dayss"}) {
    i32 out;
    EXPECT_EQ(qztime_parse_extract_age_str(3, bad, static_cast<u32>(std::strlen(bad)), 0, &out, nullptr), -6118)
        << "'" << bad << "'";
  }
  i32 out;
  double d;
  // The part decides which output is needed: second wants the double and day the integer. Passing
  // just the other one is refused, and part 7 is refused even with both.
  EXPECT_EQ(qztime_parse_extract_age_str(6, "1 day", 5, 0, &out, nullptr), -6803);
  EXPECT_EQ(qztime_parse_extract_age_str(3, "1 day", 5, 0, nullptr, &d), -6803);
  EXPECT_EQ(qztime_parse_extract_age_str(7, "1 day", 5, 0, &out, &d), -6803);
  // Fraction digits past the length count as 0: only "12" of "...12345" is given.
  EXPECT_EQ(qztime_parse_extract_age_str(14, "00:00:01.12345", 11, 0, &out, nullptr), 0);
  // The whole second gives 1000000, and "12" stands for 0.12 s, which adds 120000.
  EXPECT_EQ(out, 1120000);
}

// Random pairs: the writer's text reads back to the fields it printed.
TEST(QztimeParts, AgeTextReadsBack) {
  calc_guard g(7);
  // A fixed seed lets a failing pair be produced again.
  std::mt19937 rng(5);
  auto pick = [&](i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(rng); };
  for (int i = 0; i < 3000; i++) {
    // Fractions are whole microseconds, because the text has six digits and could not give back
    // anything finer. Days stop at 28 so that each month can hold them.
    const qztime a = mk(pick(1, 9999), pick(1, 12), pick(1, 28), pick(0, 23), pick(0, 59), pick(0, 59), pick(0, 999999) * 1000);
    // Every second pair shares its year, so ages below one year are covered as well.
    const qztime b = i % 2 ? mk(a.year, pick(1, 12), pick(1, 28), pick(0, 23), pick(0, 59), pick(0, 59), pick(0, 999999) * 1000)
                           : mk(pick(1, 9999), pick(1, 12), pick(1, 28), pick(0, 23), pick(0, 59), pick(0, 59), pick(0, 999999) * 1000);
    const std::string t = age(a, b);
    const age_read r = read_age(t);
    ASSERT_EQ(r.rc, 0) << t;
    // The fields the writer printed: PG's borrow from the earlier month.
    const i32 c = qztime_cmp(&a, &b);
    // Subtracting the earlier value from the later keeps the total from being negative. The sign
    // is put back at the comparisons.
    const qztime& l = c >= 0 ? a : b;
    const qztime& e = c >= 0 ? b : a;
    i64 f[7] = {l.year - e.year, l.month - e.month, l.day - e.day, l.hour - e.hour, l.minute - e.minute,
                l.second - e.second, static_cast<i64>(qztime_frac_get(&l)) - qztime_frac_get(&e)};
    // Entry k tells how many units of field k make one of field k - 1. Years have nothing to
    // borrow from, and the day entry stays 0 because its size depends on the month.
    const i64 span[7] = {0, 12, 0, 24, 60, 60, 1000000000};
    // Goes from the fraction upward, because a borrow can turn the next larger field negative.
    for (int k = 6; k >= 1; k--) {
      if (f[k] >= 0) continue;
      // One borrow is enough: with days from 1 to 28 the difference is at least -27, or -28 after
      // the time has borrowed, and the shortest month adds 28.
      f[k] += k == 2 ? static_cast<unsigned>(year_month_day_last{year{e.year} / month{e.month} / last}.day()) : span[k];
      f[k - 1]--;
    }
    const i64 sg = c >= 0 ? 1 : -1;
    EXPECT_EQ(r.y, sg * f[0]) << t;
    EXPECT_EQ(r.mo, sg * f[1]) << t;
    EXPECT_EQ(r.d, sg * f[2]) << t;
    EXPECT_EQ(r.h, sg * f[3]) << t;
    EXPECT_EQ(r.mi, sg * f[4]) << t;
    EXPECT_EQ(r.us, sg * (f[5] * 1000000 + f[6] / 1000)) << t;
  }
}

// Compares each month of the years 1 to 9999 with <chrono>. The time of day must survive the move
// to the last day.
TEST(QztimeParts, LastDayAgainstChrono) {
  for (i32 mode : {3, 4, 7}) {
    calc_guard g(mode);
    for (i32 y = 1; y <= 9999; y++) {
      for (i32 m = 1; m <= 12; m++) {
        const qztime v = mk(y, m, 10, 13, 45);
        qztime out;
        ASSERT_EQ(qztime_parse_last_day(nullptr, &v, &out), 0);
        const unsigned want = static_cast<unsigned>(year_month_day_last{year{y} / month{static_cast<unsigned>(m)} / last}.day());
        ASSERT_EQ(out.day, want) << y << "-" << m;
        ASSERT_EQ(out.hour, 13);
        // Day 10 is never a month end, so the check must say 0 before the setter runs and 1 after
        // it.
        qztime w = v;
        ASSERT_EQ(qztime_is_month_end_day(nullptr, &w), 0);
        ASSERT_EQ(qztime_set_month_end_day(nullptr, &w), 0);
        ASSERT_EQ(qztime_is_month_end_day(nullptr, &w), 1);
        ASSERT_EQ(w.day, want);
      }
    }
  }
  calc_guard g(4);
  // Year 0 is tested apart from the loop because <chrono> counts it as a leap year, while 28 days
  // are expected here.
  const qztime feb0 = mk(0, 2, 1);
  qztime out;
  ASSERT_EQ(qztime_parse_last_day(nullptr, &feb0, &out), 0);
  EXPECT_EQ(out.day, 28);
}

// Two month ends are whole months apart whatever their day numbers, as with April 30 and January
// 31. Otherwise the day difference is divided by 31, so the second row gives 1 - 14 / 31. Equal
// day numbers also give a whole count, and the 23 hours in the third row do not change it.
TEST(QztimeParts, MonthsBetween) {
  calc_guard g(2);
  const struct {
    qztime a, b;
    double want;
  } cases[] = {
      {mk(2024, 3, 31), mk(2024, 2, 29), 1.0},
      {mk(2024, 3, 15), mk(2024, 2, 29), 1 + (15 - 29) / 31.0},
      {mk(2024, 1, 1, 23), mk(2025, 1, 1), -12.0},
      {mk(2024, 4, 30), mk(2024, 1, 31), 3.0},
  };
  for (const auto& c : cases) {
    xdec out;
    ASSERT_EQ(qztime_parse_months_between(nullptr, &c.a, &c.b, &out), 0);
    i32 code = 0;
    EXPECT_NEAR(xdec_get_double(nullptr, &out, &code, 1), c.want, 1e-12) << txt(c.a) << " " << txt(c.b);
  }
}

TEST(QztimeParts, EnglishNamesMatchStrftime) {
  calc_guard g(3);
  for (i32 day = 1; day <= 14; day++) {
    const qztime v = mk(2024, 3, day);
    char buf[16], ref[16];
    i32 len = 0;
    ASSERT_EQ(qztime_parse_dayname(nullptr, &v, buf, &len), 0);
    struct tm tm {};
    // tm_wday counts from Sunday as 0, so day 1 gives 5, a Friday. Fourteen days take each weekday
    // name twice.
    tm.tm_wday = (day + 4) % 7;  // 2024-03-01 was a Friday
    strftime(ref, sizeof ref, "%A", &tm);
    EXPECT_STREQ(buf, ref);
    EXPECT_EQ(len, static_cast<i32>(std::strlen(ref)));
  }
  for (i32 m = 1; m <= 12; m++) {
    const qztime v = mk(2024, m, 1);
    char buf[16], ref[16];
    i32 len = 0;
    ASSERT_EQ(qztime_parse_monthname(&v, buf, &len), 0);
    struct tm tm {};
    tm.tm_mon = m - 1;
    strftime(ref, sizeof ref, "%B", &tm);
    EXPECT_STREQ(buf, ref);
    EXPECT_EQ(len, static_cast<i32>(std::strlen(ref)));
  }
  char buf[16];
  i32 len = 0;
  // A year below 1000 is padded to four digits, and the returned 10 equals the length of the text.
  const qztime v = mk(24, 3, 5);
  EXPECT_EQ(qztime_parse_date_to_char(&v, buf, &len), 10);
  EXPECT_STREQ(buf, "0024-03-05");
}

}  // namespace
