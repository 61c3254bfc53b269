// Packed datetime forms: the same bytes as the stored-form writer over the
// whole calendar, bit fields against a bit-by-bit reference, order, day and
// second differences and weekdays against <chrono>, the text writers and
// readers, the style table and time_t round trips under real zones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "qz/errcodes.h"
#include "qztime_test_util.h"

namespace {

using namespace std::chrono;

// Walks the calendar day by day in two modes and gives each day a pseudo-random time. The
// stored-form writer supplies the wanted bytes, the packed writers must produce the same, and the
// packed readers and validators then have to accept them and return the original fields.
TEST(QzdtPacked, SameBytesAsStoredFormsOverTheCalendar) {
  for (i32 mode : {0, 3}) {
    calc_guard g(mode);
    const i32 first = qztime_calc_n_days_from_zero(mode, -4712, 1, 1);
    const i32 last = qztime_calc_n_days_from_zero(mode, 9999, 12, 31);
    u32 seed = 1;
    for (i32 n = first; n <= last; n++) {
      i32 y, m, d;
      ASSERT_EQ(qztime_get_date_by_ndays_from_zero_by_comp_mode(mode, n, &y, &m, &d), 0);
      // The change to the Gregorian calendar dropped 5 to 14 October 1582, so in mode 0 these
      // dates are left out of the comparison.
      if (mode == 0 && y == 1582 && m == 10 && d > 4 && d < 15) continue;
      // Unsigned arithmetic wraps without undefined behaviour, so the sequence of times is the
      // same on every run. The shifts below leave at most 24 bits, which keeps the casts to i32
      // non-negative.
      seed = seed * 1103515245u + 12345u;
      const i32 h = static_cast<i32>(seed >> 8) % 24, mi = static_cast<i32>(seed >> 13) % 60,
                s = static_cast<i32>(seed >> 19) % 60, us = static_cast<i32>(seed % 1000000),
                ns = static_cast<i32>((seed * 7919u) % 1000000000u);
      // v carries whole microseconds, so the 8-byte form loses nothing and the value read back
      // compares equal. vn has a full nanosecond fraction and is used for the 9-byte form only.
      const qztime v = mk(y, m, d, h, mi, s, us * 1000);
      const qztime vn = mk(y, m, d, h, mi, s, ns);
      u8 want[16], got[16];
      // The filler makes a write past the eight bytes visible: got[8] must still hold it after
      // qzdt_encode.
      std::memset(got, 0xA5, sizeof got);
      ASSERT_EQ(qztime_write_to_rec4(nullptr, &v, QZ_DT_DATETIME, want, 0, 0), 8);
      qzdt_encode(nullptr, got, y, m, d, h, mi, s, us);
      ASSERT_EQ(std::memcmp(want, got, 8), 0) << txt(v);
      ASSERT_EQ(got[8], 0xA5);
      i32 f[7];
      qzdt_decode(nullptr, got, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
      ASSERT_TRUE(f[0] == y && f[1] == m && f[2] == d && f[3] == h && f[4] == mi && f[5] == s && f[6] == us);
      ASSERT_EQ(qzdt_get_year_low(got), y);
      ASSERT_EQ(qzdt_get_msec(nullptr, got), us);
      ASSERT_EQ(qzdt_datetime_validate(nullptr, got), 0);
      i32 code = -1;
      const qztime back = qztime_from_rec4(nullptr, got, QZ_DT_DATETIME, 0, 0, &code);
      ASSERT_EQ(code, 0);
      ASSERT_EQ(qztime_cmp(&back, &v), 0);

      // The 9-byte form keeps nanoseconds, so its last field is checked against ns and not us.
      ASSERT_EQ(qztime_write_to_rec4(nullptr, &vn, QZ_DT_DATETIME2, want, 0, 0), 9);
      qzdt2_encode(nullptr, got, y, m, d, h, mi, s, ns);
      ASSERT_EQ(std::memcmp(want, got, 9), 0) << txt(vn);
      qzdt2_decode(nullptr, got, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
      ASSERT_TRUE(f[0] == y && f[5] == s && f[6] == ns);
      ASSERT_EQ(qzdt2_get_msec(nullptr, got), ns);
      ASSERT_EQ(qzdt2_datetime_validate(nullptr, got), 0);

      ASSERT_EQ(qztime_write_to_rec4(nullptr, &v, QZ_DT_DATE, want, 0, 0), 3);
      qzdt_date_encode(got, y, m, d);
      ASSERT_EQ(std::memcmp(want, got, 3), 0);
      qz_date_decode(nullptr, got, &f[0], &f[1], &f[2]);
      ASSERT_TRUE(f[0] == y && f[1] == m && f[2] == d);
      ASSERT_EQ(qzdt_date_validate(nullptr, got), 0);

      ASSERT_EQ(qztime_write_to_rec4(nullptr, &v, QZ_DT_TIME, want, 0, 0), 5);
      // The setters fill one field at a time and got still holds the date from above, so the bytes
      // are cleared before the fields are set.
      std::memset(got, 0, 5);
      qz_time_set_hour(got, h);
      qz_time_set_min(got, mi);
      qz_time_set_sec(got, s);
      qz_time_set_msec(got, us);
      ASSERT_EQ(std::memcmp(want, got, 5), 0);
      qz_time_decode(got, &f[3], &f[4], &f[5], &f[6]);
      ASSERT_TRUE(f[3] == h && f[4] == mi && f[5] == s && f[6] == us);
    }
  }
}

// Reference bit access one bit at a time.
u32 ref_get(const u8* b, u32 first, u32 count) {
  u32 v = 0;
  // Bits count from the lowest bit of the first byte. With first 15 and count 4, result bit 0 is
  // the top bit of b[1], and result bits 1 to 3 are the three lowest bits of b[2].
  for (u32 i = 0; i < count; i++) v |= static_cast<u32>((b[(first + i) / 8] >> ((first + i) % 8)) & 1) << i;
  return v;
}

// Tries the field positions and widths on random bytes, reading first and then writing. The whole
// buffer is compared after the write, so a change to a neighbouring bit fails as well.
TEST(QzdtPacked, BitFieldsAgainstBitByBitReference) {
  std::mt19937 rng(3);
  for (u32 first = 0; first < 40; first++) {
    for (u32 count = 1; count <= 32; count++) {
      // The limit depends on position as well as width: from bit 7, 25 bits end at bit 31 and stay
      // within four bytes, while 26 bits reach a fifth and are skipped.
      if ((first + count - 1) / 8 - first / 8 >= 4) continue;  // at most four bytes
      for (int k = 0; k < 8; k++) {
        // The furthest field tested ends in byte 7, so the last four bytes serve to catch writes
        // beyond the field.
        u8 buf[12], ref[12];
        for (u8& c : buf) c = static_cast<u8>(rng());
        std::memcpy(ref, buf, sizeof buf);
        ASSERT_EQ(qzdt_getbit(buf, first, count), ref_get(buf, first, count));
        // The value is not cut to count bits, so qzdt_setbit has to drop the excess bits itself;
        // the reference loop uses only the low count bits.
        const u32 value = static_cast<u32>(rng());
        qzdt_setbit(buf, first, count, value);
        for (u32 i = 0; i < count; i++) {
          const u32 bit = first + i;
          ref[bit / 8] = static_cast<u8>((ref[bit / 8] & ~(1u << (bit % 8))) | (((value >> i) & 1) << (bit % 8)));
        }
        ASSERT_EQ(std::memcmp(buf, ref, sizeof buf), 0) << first << " " << count;
      }
    }
  }
}

// Boundary values of the validators and field setters. Under mode 0 a date of three zero bytes is
// accepted, though month 0 in 2024 is refused, and year 0 counts as a leap year.
TEST(QzdtPacked, FieldEdgeCases) {
  calc_guard g(0);
  u8 d[3] = {0, 0, 0};
  EXPECT_EQ(qzdt_date_validate(nullptr, d), 0);
  qzdt_date_encode(d, 0, 2, 29);
  EXPECT_EQ(qzdt_date_validate(nullptr, d), 0);
  qzdt_date_encode(d, 2024, 0, 1);
  EXPECT_EQ(qzdt_date_validate(nullptr, d), EC_INVALID_DATE);
  qzdt_date_encode(d, 2023, 2, 29);
  EXPECT_EQ(qzdt_date_validate(nullptr, d), EC_INVALID_DATE);
  qzdt_date_encode(d, 2024, 4, 31);
  EXPECT_EQ(qzdt_date_validate(nullptr, d), EC_INVALID_DATE);
  qzdt_date_encode(d, -4712, 1, 1);
  // The year takes 15 bits and negative years wrap around: 32768 - 4712 = 28056.
  EXPECT_EQ(qzdt_getbit(d, 0, 15), 28056u);
  EXPECT_EQ(qz_date_get_year(d), -4712);
  qzdt_date_encode(d, 9999, 12, 31);
  EXPECT_EQ(qzdt_getyear(d), 9999);
  qzdt_date_encode(d, 2024, 11, 5);
  // Changing the year must leave the month and day that share the same bytes alone.
  qz_date_set_year(d, 1999);
  EXPECT_EQ(qz_date_get_month(d), 11);
  EXPECT_EQ(qz_date_get_day(d), 5);
  u8 t[5] = {};
  qz_time_set_hour(t, 24);
  EXPECT_EQ(qzdt_time_validate(t), EC_INVALID_DATE);
  // A refused time returns 0 and must leave the caller's buffer as it was.
  char buf[40] = "untouched";
  EXPECT_EQ(qz_time_to_char(t, buf), 0);
  EXPECT_STREQ(buf, "untouched");
  qz_time_set_hour(t, 23);
  qz_time_set_msec(t, 999999);
  EXPECT_EQ(qzdt_time_validate(t), 0);
  u8 t2[6] = {};
  // One more than the largest nanosecond count, 999999999.
  qz_time_set_msec_low(t2, 1000000000, 1);
  EXPECT_EQ(qzdt2_time_validate(t2), EC_INVALID_DATE);
}

TEST(QzdtPacked, TextWriters) {
  u8 dt[9];
  char buf[64];
  qzdt_encode(nullptr, dt, 2024, 3, 5, 7, 8, 9, 120000);
  EXPECT_EQ(qzdt_to_char(nullptr, dt, buf), 1);
  EXPECT_STREQ(buf, "2024-03-05 07:08:09.12");
  qzdt_encode(nullptr, dt, 2024, 3, 5, 7, 8, 9, 0);
  qzdt_to_char(nullptr, dt, buf);
  EXPECT_STREQ(buf, "2024-03-05 07:08:09");
  qzdt2_encode(nullptr, dt, -4712, 1, 1, 0, 0, 0, 5);
  qzdt2_to_char(nullptr, dt, buf);
  EXPECT_STREQ(buf, "-4712-01-01 00:00:00.000000005");
  // The date writer takes the same pointer, since a datetime begins with its three date bytes.
  EXPECT_EQ(qz_date_to_char(nullptr, dt, buf), 1);
  EXPECT_STREQ(buf, "-4712-01-01");
  u8 t[5] = {};
  qz_time_set_hour(t, 1);
  qz_time_set_msec(t, 500);
  EXPECT_EQ(qz_time_to_char(t, buf), 1);
  EXPECT_STREQ(buf, "01:00:00.0005");
  // Unchecked bytes: every field at its widest still fits 31 bytes.
  std::memset(dt, 0xFF, sizeof dt);
  // Must follow the fill, which would overwrite it. All ones would read as year -1; this value
  // gives a sign and five digits, a longer year text.
  qzdt_setbit(dt, 0, 15, 10000);  // reads as -22768
  std::memset(buf, 'x', sizeof buf);
  qzdt2_to_char(nullptr, dt, buf);
  EXPECT_LE(std::strlen(buf), 30u);
  // At most 30 characters put the terminator at index 30 or before, so index 31 must still hold
  // its filler.
  EXPECT_EQ(buf[31], 'x');
  qzdt_to_char(nullptr, dt, buf);
  EXPECT_LE(std::strlen(buf), 30u);
  // Unlike the two datetime writers, the date writer reports 0 for these bytes.
  EXPECT_EQ(qz_date_to_char(nullptr, dt, buf), 0);
}

TEST(QzdtPacked, TextReader) {
  calc_guard g(0);
  u8 dt[8], want[8];
  ASSERT_EQ(qzdt_from_char(nullptr, "2024-03-05 14:20:05.25", dt), 0);
  qzdt_encode(nullptr, want, 2024, 3, 5, 14, 20, 5, 250000);
  EXPECT_EQ(std::memcmp(dt, want, 8), 0);
  // An empty text is reported with its own code but still stores a value, midnight of 1900-01-01.
  // Text that cannot be read, tested below, leaves the destination alone.
  ASSERT_EQ(qzdt_from_char(nullptr, "", dt), EC_TRY_CONVERT_EMPTY_STRING);
  qzdt_encode(nullptr, want, 1900, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(std::memcmp(dt, want, 8), 0);
  std::memset(dt, 0x5A, 8);
  EXPECT_EQ(qzdt_from_char(nullptr, "not a date", dt), EC_INVALID_DATETIME_VALUE);
  EXPECT_EQ(dt[0], 0x5A);
}

// The second argument can change the format of a style: 126 and 127 differ between 0 and 3 in
// their zone part, while 23 is the same for both.
TEST(QzdtPacked, StyleTable) {
  EXPECT_STREQ(qzdt_fmt_str_by_style(23, 0), "yyyy-mm-dd");
  EXPECT_STREQ(qzdt_fmt_str_by_style(23, 3), "yyyy-mm-dd");
  EXPECT_STREQ(qzdt_fmt_str_by_style(20, 3), "yyyy-mm-dd hh24:mi:ss TZH:TZM");
  EXPECT_STREQ(qzdt_fmt_str_by_style(100, 1), "mon dd yyyy hh:mi AM");
  EXPECT_STREQ(qzdt_fmt_str_by_style(126, 0), "yyyy-mm-dd\"T\"hh24:mi:ss.fftzh:tzm");
  EXPECT_STREQ(qzdt_fmt_str_by_style(126, 3), "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"tzh:tzm\"");
  EXPECT_STREQ(qzdt_fmt_str_by_style(127, 0), "yyyy-mm-dd\"T\"hh24:mi:ss.ff");
  EXPECT_STREQ(qzdt_fmt_str_by_style(127, 3), "yyyy-mm-dd\"T\"hh24:mi:ss.ff\"Z\"");
  EXPECT_STREQ(qzdt_fmt_str_by_style(131, 3), "dd/mm/yyyy hh:mi:ss.ms AM TZH:TZM");
  // Counts the styles below 300 that have a format, so adding or removing one means changing this
  // number too.
  int present = 0;
  for (u32 s = 0; s < 300; s++) present += qzdt_fmt_str_by_style(s, 0) != nullptr;
  EXPECT_EQ(present, 42);
  // Numbers in the gaps of the table and the largest u32 must give null instead of a format.
  for (u32 s : {15u, 19u, 26u, 99u, 115u, 119u, 122u, 125u, 128u, 129u, 132u, 0xFFFFFFFFu})
    EXPECT_EQ(qzdt_fmt_str_by_style(s, 3), nullptr) << s;
}

// Days since 1970-01-01, negative before it. The callers subtract two results, so the starting day
// cancels out.
i64 civil(i32 y, i32 m, i32 d) { return sys_days{year{y} / m / d}.time_since_epoch().count(); }

TEST(QzdtPacked, OrderDaysAndWeekdaysAgainstChrono) {
  std::mt19937 rng(11);
  auto pick = [&](i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(rng); };
  for (i32 mode : {3, 4, 7, 0, 2}) {
    calc_guard g(mode);
    // The calendar of <chrono> applies Gregorian rules to all years, so modes 0 and 2 are compared
    // only from 1583 on, after the change of October 1582.
    const i32 lo = (mode == 0 || mode == 2) ? 1583 : 1;
    for (int i = 0; i < 20000; i++) {
      // Declarators are evaluated from left to right, so the year and month are known when the
      // day's upper limit is looked up.
      const i32 ya = pick(lo, 9999), ma = pick(1, 12), da = pick(1, qztime_month_end_day(nullptr, ya, ma));
      // Every fourth pair shares its year, so that the order is also decided by month, day or time
      // and not nearly always by the year.
      const i32 yb = i % 4 ? pick(lo, 9999) : ya, mb = pick(1, 12), db = pick(1, qztime_month_end_day(nullptr, yb, mb));
      u8 a[8], b[8];
      const i32 ha = pick(0, 23), hb = pick(0, 23), fa = pick(0, 999999), fb = pick(0, 999999);
      qzdt_encode(nullptr, a, ya, ma, da, ha, pick(0, 59), pick(0, 59), fa);
      qzdt_encode(nullptr, b, yb, mb, db, hb, pick(0, 59), pick(0, 59), fb);
      i32 code;
      const qztime va = qztime_from_rec4(nullptr, a, QZ_DT_DATETIME, 0, 0, &code);
      const qztime vb = qztime_from_rec4(nullptr, b, QZ_DT_DATETIME, 0, 0, &code);
      ASSERT_EQ(qzdt_cmp(nullptr, a, b), qztime_cmp(&va, &vb));
      ASSERT_EQ(qzdt_date_cmp(nullptr, a, b), qztime_date_cmp(&va, &vb));
      // The time part starts after the three date bytes.
      ASSERT_EQ(qzdt_time_cmp(a + 3, b + 3), qztime_time_cmp(&va, &vb));
      const i64 dd = civil(ya, ma, da) - civil(yb, mb, db);
      ASSERT_EQ(qzdt_diff_day(nullptr, a, b), dd);
      const i64 secs = dd * 86400 + qz_time_nsecs_from_midnight(a + 3) - qz_time_nsecs_from_midnight(b + 3);
      // The expected difference is computed in 64 bits and then clamped to the i32 range, as
      // qzdt_diff_sec has to do. The century tested after the loop is 36525 days or 3155760000
      // seconds, above the i32 maximum of 2147483647.
      ASSERT_EQ(qzdt_diff_sec(nullptr, a, b), secs > INT32_MAX ? INT32_MAX : secs < INT32_MIN ? INT32_MIN : secs);
      // c_encoding counts from Sunday as 0 to Saturday as 6.
      ASSERT_EQ(qzdt_day_of_week(nullptr, a), static_cast<i32>(weekday{sys_days{year{ya} / ma / da}}.c_encoding()));
      const i32 base = pick(lo, ya);
      ASSERT_EQ(qz_date_n_days_from_year(nullptr, a, base), civil(ya, ma, da) - civil(base, 1, 1));
    }
  }
  calc_guard g(3);
  u8 a[8], b[8];
  qzdt_encode(nullptr, a, 2100, 1, 1, 0, 0, 0, 0);
  qzdt_encode(nullptr, b, 2000, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(qzdt_diff_sec(nullptr, a, b), INT32_MAX);
  EXPECT_EQ(qzdt_diff_sec(nullptr, b, a), INT32_MIN);
  EXPECT_EQ(qzdt_diff_sec(nullptr, a, a), 0);
  // Here -1 is not a day count, as 2000-01-01 lies 366 days before 2001-01-01. It is the answer
  // for a base year after the date's year, which is why the loop above picks a base no later than
  // ya.
  EXPECT_EQ(qz_date_n_days_from_year(nullptr, b, 2001), -1);
  qzdt_encode(nullptr, a, 1, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(qz_date_day_of_week(nullptr, a), 1);
}

// Switches the process time zone for one scope. Whether TZ was set at all is remembered apart from
// its text, because an unset variable and an empty one are different settings.
struct tz_guard {
  std::string saved;
  bool had;
  explicit tz_guard(const char* tz) {
    const char* s = std::getenv("TZ");
    had = s != nullptr;
    // Copies the text, since the pointer from getenv may no longer be valid after setenv.
    if (had) saved = s;
    setenv("TZ", tz, 1);
    // localtime_r need not look at TZ again by itself, so the new zone is loaded here, and again
    // after the restore.
    tzset();
  }
  ~tz_guard() {
    if (had) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

TEST(QzdtPacked, TimeTRoundTripsUnderRealZones) {
  for (const char* zone : {"America/New_York", "Australia/Sydney"}) {
    tz_guard g(zone);
    // Starting a day early and running for 368 days covers all of local 2024 in both zones, one
    // behind UTC and one ahead of it; hours of other years are skipped below.
    const time_t start = 1704067200 - 86400;  // 2023-12-31 UTC
    int skipped = 0;
    for (time_t t = start; t < start + 368 * 86400; t += 3600) {
      struct tm tm;
      localtime_r(&t, &tm);
      if (tm.tm_year != 124) continue;
      // The repeated hour after summer time ends reads back as its first pass.
      const time_t other = tm.tm_isdst ? t + 3600 : t - 3600;
      struct tm tm2;
      localtime_r(&other, &tm2);
      if (tm2.tm_hour == tm.tm_hour && tm2.tm_mday == tm.tm_mday) {
        skipped++;
        continue;
      }
      u8 dt[8];
      qzdt_from_time(nullptr, t, dt);
      ASSERT_EQ(qzdt_get_hour_low(dt), tm.tm_hour);
      ASSERT_EQ(qzdt_to_time(nullptr, dt), t) << zone << " " << t;
      char text[40];
      // Seconds sit above the low 20 bits, which hold up to 1048575 and so have room for 999999
      // microseconds.
      const u64 packed = static_cast<u64>(t) << 20 | 123456;
      ASSERT_EQ(time_to_char(nullptr, packed, text), 1);
      u64 back = 0;
      ASSERT_EQ(char_to_time(nullptr, text, &back), 0) << text;
      ASSERT_EQ(back, packed) << zone << " " << text;
    }
    // One repeated hour in the year, met once in each of its two passes.
    EXPECT_EQ(skipped, 2) << zone;
  }
  // A known second.
  tz_guard g("UTC");
  char text[40];
  ASSERT_EQ(time_to_char(nullptr, static_cast<u64>(1700000000) << 20 | 5, text), 1);
  EXPECT_STREQ(text, "2023-11-14 22:13:20.000005");
  i64 secs;
  i32 us;
  qz_time_with_micro_split(static_cast<u64>(1700000000) << 20 | 5, &secs, &us);
  EXPECT_EQ(secs, 1700000000);
  EXPECT_EQ(us, 5);
}

// Replaces the clock functions with fixed ones, so the readings of the current time have known
// results.
TEST(QzdtPacked, CurrentTimeUnderTheClockSeam) {
  const qztime_clock_seam saved = qztime_clock;
  qztime_clock.time_now = [](time_t* t) -> time_t {
    if (t) *t = 1700000000;
    return 1700000000;
  };
  qztime_clock.timeofday = [](struct timeval* tv, void*) -> i32 {
    tv->tv_sec = 1700000000;
    tv->tv_usec = 654321;
    return 0;
  };
  // gmtime_r in place of the local conversion makes the expected text independent of the machine's
  // zone.
  qztime_clock.localtime = [](const time_t* t, struct tm* out) { return gmtime_r(t, out); };
  const qzdt_val n = qzdt_now(nullptr), nx = qzdt_now_ex(nullptr);
  i64 secs = 0;
  const i32 ms = qz_get_millisec(&secs);
  const u64 packed = qz_get_time_with_micro();
  // The readings are all taken before this point, so the checks below run with the real clock back
  // in place.
  qztime_clock = saved;
  char buf[40];
  qzdt_to_char(nullptr, n.bytes, buf);
  // qzdt_now gives whole seconds although the clock offers 654321 microseconds; qzdt_now_ex keeps
  // them.
  EXPECT_STREQ(buf, "2023-11-14 22:13:20");
  qzdt_to_char(nullptr, nx.bytes, buf);
  EXPECT_STREQ(buf, "2023-11-14 22:13:20.654321");
  // 654321 microseconds cut down to whole milliseconds.
  EXPECT_EQ(ms, 654);
  EXPECT_EQ(secs, 1700000000);
  EXPECT_EQ(packed, static_cast<u64>(1700000000) << 20 | 654321);
}

}  // namespace
