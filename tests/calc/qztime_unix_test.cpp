// Unix time, day counts and clock texts: TO_DAYS against Julian day numbers
// from <chrono>, UNIX_TIMESTAMP and FROM_UNIXTIME against sys_seconds, digit
// forms, change numbers, decimal seconds, file time stamps (a real file and
// an ASM stand-in) and the clock texts under the clock seam.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/xdec.h"
#include "support/temp_dir.h"
#include "qztime_test_util.h"

namespace {

using namespace std::chrono;

// 2440588 is the Julian day number of 1970-01-01, so chrono's day count plus that, less the mode's
// offset, is the expected result. For 2024-03-05 in mode 4: 19787 + 2440588 - 1721060 = 739315.
TEST(QztimeUnix, DayCountsAreJulianDayNumbers) {
  const struct {
    i32 mode;
    i64 offset;
  } modes[] = {{0, 1721057}, {2, 1721057}, {3, 1721059}, {7, 1721059}, {4, 1721060}};
  for (const auto& md : modes) {
    for (sys_days d = sys_days{year{1} / 1 / 1}; d <= sys_days{year{9999} / 12 / 31}; d += days{1}) {
      const year_month_day ymd{d};
      const i32 y = static_cast<i32>(ymd.year());
      const i32 m = static_cast<i32>(static_cast<unsigned>(ymd.month())), dd = static_cast<i32>(static_cast<unsigned>(ymd.day()));
      const bool switch_mode = md.mode == 0 || md.mode == 2;
      // chrono extends the Gregorian calendar backwards, while modes 0 and 2 count Julian dates
      // before 1582-10-15, so the two can be compared only from that day on.
      if (switch_mode && d < sys_days{year{1582} / 10 / 15}) continue;
      // The time and zone are filled in because qztime_to_days also clears them in the value
      // passed to it, which the checks on hour and tz confirm.
      qztime v = mk(y, m, dd, 13, 14, 15, 16, 480);
      i64 n = 0;
      u8 nn = 9;
      ASSERT_EQ(qztime_to_days(md.mode, &v, &n, &nn), 0);
      ASSERT_EQ(n, d.time_since_epoch().count() + 2440588 - md.offset) << md.mode << " " << y << "-" << m << "-" << dd;
      ASSERT_EQ(nn, 1);
      ASSERT_EQ(v.hour, 0);
      ASSERT_EQ(v.tz, QZ_TZ_NONE);
    }
    // Year 0 starts at 1 in all five modes, although mode 4's offset is one higher than mode 3's.
    // The difference is the length of year 0: 0001-01-01 is 367 in mode 3 and 366 in mode 4.
    for (i32 d = 1; d <= 2; d++) {
      qztime v = mk(0, 1, d);
      i64 n;
      u8 nn;
      qztime_to_days(md.mode, &v, &n, &nn);
      EXPECT_EQ(n, d);
    }
  }
  qztime v = mk(2024, 3, 5);
  i64 n;
  u8 nn;
  qztime_to_days(4, &v, &n, &nn);
  EXPECT_EQ(n, 739315);
  v = mk(1582, 10, 10);  // a gap day counts as the 15th
  qztime_to_days(0, &v, &n, &nn);
  // The move out of the gap is written back into the caller's value, not just used for the count.
  EXPECT_EQ(v.day, 15);
}

TEST(QztimeUnix, UnixSecondsAgainstChrono) {
  calc_guard g(3);
  std::mt19937_64 rng(9);
  for (int i = 0; i < 20000; i++) {
    const i32 s = static_cast<i32>(rng());
    // Spans the accepted zones exactly: -779 + 0 up to -779 + 1619 = 840 minutes.
    const i16 tz = static_cast<i16>(-779 + static_cast<i32>(rng() % 1620));
    qztime v;
    ASSERT_EQ(qztime_from_unix_time(nullptr, tz, s, &v), 0);
    // The sum is made in 64 bits, since a zone shift can carry a second count near the 32-bit
    // limits beyond them.
    const auto tp = sys_seconds{seconds{static_cast<i64>(s) + tz * 60LL}};
    // floor, not truncation, gives the right day before 1970: second -1 belongs to day -1 at
    // 23:59:59.
    const auto dp = floor<days>(tp);
    const year_month_day ymd{dp};
    const hh_mm_ss hms{tp - dp};
    ASSERT_EQ(v.year, static_cast<i32>(ymd.year()));
    ASSERT_EQ(v.month, static_cast<unsigned>(ymd.month()));
    ASSERT_EQ(v.day, static_cast<unsigned>(ymd.day()));
    ASSERT_EQ(v.hour, hms.hours().count());
    ASSERT_EQ(v.minute, hms.minutes().count());
    ASSERT_EQ(v.second, hms.seconds().count());
    // The zone only shifts the fields and is not kept, so converting back yields s + tz * 60 and
    // not s.
    ASSERT_EQ(v.tz, 0);
    // Back without the zone: the fields as they stand.
    const i32 ns = static_cast<i32>(rng() % 1000000000);
    qztime_set_msec(&v, ns);
    i64 back = 0;
    ASSERT_EQ(qztime_unix_timestamp(nullptr, &v, &back, 0), 0);
    ASSERT_EQ(back, static_cast<i64>(s) + tz * 60LL);
    // A last argument of 1 rounds to the nearest second, with exactly 500000000 ns going up; 0
    // drops the fraction.
    ASSERT_EQ(qztime_unix_timestamp(nullptr, &v, &back, 1), 0);
    ASSERT_EQ(back, static_cast<i64>(s) + tz * 60LL + (ns >= 500000000 ? 1 : 0));
  }
  qztime v;
  // 86461 + 480 * 60 = 115261 seconds, which is one day and 28861 seconds, or 08:01:01.
  ASSERT_EQ(qztime_from_unix_time(nullptr, 480, 86461, &v), 0);
  EXPECT_EQ(txt(v), "1970-01-02 08:01:01");
  qztime w = mk(1970, 1, 2, 0, 0, 0, 600000000);
  i64 secs;
  qztime_unix_timestamp(nullptr, &w, &secs, 1);
  EXPECT_EQ(secs, 86401);
  qztime_unix_timestamp(nullptr, &w, &secs, 0);
  EXPECT_EQ(secs, 86400);
  xdec dec;
  ASSERT_EQ(qztime_unix_timestamp_num_to_dec(nullptr, &w, secs, &dec), 0);
  char text[64];
  i32 len;
  xdec_to_char2(&dec, text, 60, &len);
  EXPECT_STREQ(text, "86400.6");
  w = mk(1970, 1, 1, 0, 0, 0, 1234567);
  // The seconds come from the argument and only the fraction from w, rounded to six digits:
  // 0.001234567 becomes 0.001235, and -5 + 0.001235 = -4.998765.
  ASSERT_EQ(qztime_unix_timestamp_num_to_dec(nullptr, &w, -5, &dec), 0);
  xdec_to_char2(&dec, text, 60, &len);
  EXPECT_STREQ(text, "-4.998765");
}

// Two-digit years up to 69 fall in 20xx and from 70 in 19xx; 1231 reads as year 00, hence
// 2000-12-31. Fifteen digits are refused with -4702. Where two fields are bad the earlier one
// decides: 20240305246000 has hour 24 and minute 60 and reports the hour.
TEST(QztimeUnix, DigitForms) {
  calc_guard g(0);
  const struct {
    i64 digits;
    i32 rc;
    const char* text;
  } cases[] = {
      {691231, 0, "2069-12-31 00:00:00"},   {700101, 0, "1970-01-01 00:00:00"},
      {20240305, 0, "2024-03-05 00:00:00"}, {20240305142005, 0, "2024-03-05 14:20:05"},
      {100000000000000, -4702, nullptr},     {240230, -6134, nullptr},
      {241305, -6133, nullptr},              {20240305246000, -6135, nullptr},
      {20240305236000, -6136, nullptr},      {20240305235960, -6137, nullptr},
      {991231, 0, "1999-12-31 00:00:00"},   {1231, 0, "2000-12-31 00:00:00"},
  };
  for (const auto& c : cases) {
    qztime v;
    // Junk in every byte makes a field that the call fails to set visible in the text or the zone
    // check.
    std::memset(&v, 0x77, sizeof v);
    ASSERT_EQ(qztime_unix_timestamp_low(nullptr, c.digits, &v), c.rc) << c.digits;
    if (c.text) {
      EXPECT_EQ(txt(v), c.text) << c.digits;
      EXPECT_EQ(v.tz, 0);
    }
  }
}

// A change number holds seconds times 1024 plus milliseconds. The conversion from milliseconds and
// the decoder count seconds from 1531872000, so 1531872005007 gives 5 * 1024 + 7.
TEST(QztimeUnix, ChangeNumbers) {
  EXPECT_EQ(qztime_get_orascn_by_unix_msec(1531872000123), 123);
  EXPECT_EQ(qztime_get_orascn_by_unix_msec(1531872005007), 5 * 1024 + 7);
  i64 secs;
  i32 ms;
  qztime_orascn_decode(1024 * 5 + 7, &secs, &ms);
  EXPECT_EQ(secs, 1531872005);
  EXPECT_EQ(ms, 7);
  const qztime_clock_seam saved = qztime_clock;
  qztime_clock.timeofday = [](struct timeval* tv, void*) -> i32 {
    tv->tv_sec = 1700000000;
    tv->tv_usec = 42999;
    return 0;
  };
  // The clock form expects the full Unix seconds, with no base taken off, and cuts 42999
  // microseconds to 42 ms.
  const i64 scn = qztime_get_orascn();
  qztime_clock = saved;
  EXPECT_EQ(scn, 1700000000LL * 1024 + 42);
}

std::string dec_to_dt(const char* text, i16 tz, i32* rc) {
  xdec d;
  EXPECT_EQ(xdec_from_char(&d, text, static_cast<i32>(std::strlen(text))), 0);
  // Starts from a valid date so that txt has a proper value to print even when the conversion
  // fails.
  qztime v = mk(1, 1, 1);
  *rc = qztime_from_unix_time_dec_to_dt(nullptr, &d, tz, &v);
  return txt(v);
}

// Fractions round to microseconds and may carry: 1.9999996 becomes second 2. Negative values count
// back from 1970, so -1.5 is 23:59:58.5 of the day before. Whole seconds outside the signed 32-bit
// range give -6149.
TEST(QztimeUnix, DecimalSeconds) {
  calc_guard g(3);
  const struct {
    const char* secs;
    i16 tz;
    i32 rc;
    const char* text;
  } cases[] = {
      {"1.0000005", 0, 0, "1970-01-01 00:00:01.000001"},
      {"1.9999996", 0, 0, "1970-01-01 00:00:02"},
      {"-1.5", 0, 0, "1969-12-31 23:59:58.5"},
      {"86461.25", 480, 0, "1970-01-02 08:01:01.25"},
      {"2147483647", 0, 0, "2038-01-19 03:14:07"},
      {"2147483648", 0, -6149, nullptr},
      {"-2147483649", 0, -6149, nullptr},
      {"123456789012345678901234", 0, -6149, nullptr},
  };
  for (const auto& c : cases) {
    i32 rc;
    const std::string got = dec_to_dt(c.secs, c.tz, &rc);
    EXPECT_EQ(rc, c.rc) << c.secs;
    if (c.text) {
      EXPECT_EQ(got, c.text) << c.secs;
    }
  }
}

// ASM stand-in: one file "+DATA/f" with two fixed time stamps.
i32 asm_attributes(void*, const char* path, os_be_attr* attr, char*, i32* code) {
  if (std::strcmp(path, "+DATA/f") != 0) {
    *code = -1;
    return -1;
  }
  attr->kind = 1;
  attr->create_time = 1700000000;
  attr->modify_time = 1700003600;
  return 0;
}

void register_asm(os_asm_file_attributes_get_fn fn) {
  os_asm_fun_reg(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fn, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr);
}

TEST(QztimeUnix, FileTimeStamps) {
  calc_guard g(0);
  TempDir dir("qztime_file_");
  const std::string file = dir.put("f", "");
  const char* path = file.c_str();
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  char want[64];
  qztime v;
  for (i32 which : {0, 1}) {
    ASSERT_EQ(qztime_get_file_create_time(nullptr, path, &v, which), 0);
    // Selector 0 is compared with st_ctime, the time of the last status change, and 1 with
    // st_mtime.
    qztime_ltime_to_char(which == 0 ? st.st_ctime : st.st_mtime, want);
    EXPECT_EQ(txt(v), want);
  }
  // A known date shows that the refused selector 2 leaves the value alone.
  v = mk(2000, 1, 1);
  EXPECT_EQ(qztime_get_file_create_time(nullptr, path, &v, 2), -6803);
  EXPECT_EQ(txt(v), "2000-01-01 00:00:00");
  unlink(path);
  EXPECT_EQ(qztime_get_file_create_time(nullptr, path, &v, 0), -2405);

  // Only the address is used, as a non-null connection; asm_attributes ignores its first
  // parameter.
  int conn = 0;
  register_asm(asm_attributes);
  os_asm_conn_set(&conn);
  for (i32 which : {0, 1}) {
    ASSERT_EQ(qztime_get_file_create_time(nullptr, "+DATA/f", &v, which), 0);
    qztime_ltime_to_char(which == 0 ? 1700000000 : 1700003600, want);
    EXPECT_EQ(txt(v), want);
  }
  EXPECT_EQ(qztime_get_file_create_time(nullptr, "+DATA/missing", &v, 0), -2405);
  i64 a = 5, b = 6;
  // A null pointer is accepted for the time stamp that is not wanted.
  EXPECT_EQ(os_asm_get_file_create_time("+DATA/f", &a, nullptr), 1);
  EXPECT_EQ(a, 1700000000);
  // Drops the pointer to the local conn before it goes out of scope. Without a connection the
  // lookup returns 0 and leaves b at 6.
  os_asm_conn_set(nullptr);
  EXPECT_EQ(os_asm_get_file_create_time("+DATA/f", &a, &b), 0);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(qztime_get_file_create_time(nullptr, "+DATA/f", &v, 0), -2405);
  register_asm(nullptr);
}

TEST(QztimeUnix, ClockTextsAndPackedValue) {
  const qztime_clock_seam saved = qztime_clock;
  qztime_clock.timeofday = [](struct timeval* tv, void*) -> i32 {
    tv->tv_sec = 1700000000;
    tv->tv_usec = 7999;
    return 0;
  };
  // gmtime_r in place of the local conversion makes the expected texts independent of the
  // machine's time zone.
  qztime_clock.localtime = [](const time_t* t, struct tm* out) { return gmtime_r(t, out); };
  char a[40], b[40];
  const i32 na = time_now_to_str(a), nb = time_now_to_str_sec(b);
  // Restored before the checks, so later tests get the real clock back whatever the outcome here.
  qztime_clock = saved;
  EXPECT_STREQ(a, "2023-11-14 22:13:20.007");
  EXPECT_EQ(na, 23);
  EXPECT_STREQ(b, "2023-11-14 22:13:20");
  EXPECT_EQ(nb, 19);

  std::mt19937 rng(4);
  for (int i = 0; i < 10000; i++) {
    // Covers years -4712 to 9999 and requires the packed value to equal, byte for byte, the 8
    // bytes that qztime_write_to_rec4 stores.
    const qztime v = mk(static_cast<i32>(rng() % 14712) - 4712, static_cast<i32>(rng() % 12) + 1, static_cast<i32>(rng() % 28) + 1,
                        static_cast<i32>(rng() % 24), static_cast<i32>(rng() % 60), static_cast<i32>(rng() % 60),
                        static_cast<i32>(rng() % 1000000000));
    u8 want[8];
    qztime_write_to_rec4(nullptr, &v, QZ_DT_DATETIME, want, 0, 0);
    const qzdt_val p = qztime_to_qzdt(nullptr, &v);
    ASSERT_EQ(std::memcmp(p.bytes, want, 8), 0) << txt(v);
  }
}

}  // namespace
