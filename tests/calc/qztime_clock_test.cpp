// Clock readings through the clock seam (a fixed "now"), precision cuts,
// the integer Unix-time breakdown against gmtime_r, the current-time
// cache, and the fatal stop on a negative clock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <cstring>
#include <random>

#include "qztime_test_util.h"

namespace {

i64 g_sec = 0, g_usec = 0;
time_t g_time = 0;

i32 fixed_timeofday(struct timeval* tv, void*) {
  tv->tv_sec = static_cast<time_t>(g_sec);
  tv->tv_usec = static_cast<suseconds_t>(g_usec);
  return 0;
}
time_t fixed_time(time_t* t) {
  if (t != nullptr) *t = g_time;
  return g_time;
}
struct tm* leap_second(const time_t*, struct tm* out) {
  std::memset(out, 0, sizeof *out);
  out->tm_year = 124;
  out->tm_mon = 11;
  out->tm_mday = 31;
  out->tm_hour = 23;
  out->tm_min = 59;
  out->tm_sec = 60;
  return out;
}

// Fixes the clock and the zone (TZ) for one test.
class QztimeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qztime_clock;
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) tz_ = tz;
    setenv("TZ", "UTC-8", 1);  // 8 hours east, no daylight saving
    tzset();
    qztime_clock.timeofday = fixed_timeofday;
    qztime_clock.time_now = fixed_time;
    g_sec = 1704067200;  // 2024-01-01 00:00:00 UTC
    g_usec = 123456;
    g_time = static_cast<time_t>(g_sec);
  }
  void TearDown() override {
    qztime_clock = saved_;
    if (had_tz_) setenv("TZ", tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  qztime_clock_seam saved_;
  bool had_tz_ = false;
  std::string tz_;
};

TEST_F(QztimeClock, PrecisionCuts) {
  EXPECT_EQ(123000000u, qztime_get_prec_nanosec2(3, 123456));
  EXPECT_EQ(0u, qztime_get_prec_nanosec2(0, 999999));
  EXPECT_EQ(5000u, qztime_get_prec_nanosec2(6, 5));
  EXPECT_EQ(5000u, qztime_get_prec_nanosec2(-1, 5));
  EXPECT_EQ(123450000u, qztime_get_prec_nanosec2(5, 123456));
  EXPECT_EQ(900000000u, qztime_get_prec_nanosec1(1, 987));
  EXPECT_EQ(987000000u, qztime_get_prec_nanosec1(3, 987));
  EXPECT_EQ(0u, qztime_get_prec_nanosec1(0, 987));
}

TEST_F(QztimeClock, ReadingsOfAFixedNow) {
  calc_guard g(0);
  qztime v = qztime_now(nullptr, 0);
  EXPECT_EQ("2024-01-01 08:00:00", txt(v));
  EXPECT_EQ(QZ_TZ_NONE, v.tz);
  EXPECT_EQ("2024-01-01 08:00:00.123", txt(qztime_now(nullptr, 3)));
  EXPECT_EQ("2024-01-01 08:00:00.123456", txt(qztime_now(nullptr, 12)));
  v = qztime_now_os_tz(nullptr, 6);
  EXPECT_EQ(480, v.tz);
  v = qztime_now_ltz(nullptr, 12, -300);
  EXPECT_EQ("2023-12-31 19:00:00.123456", txt(v));
  EXPECT_EQ(-300, v.tz);
  g_sec = 1704078000;  // 2024-01-01 03:00:00 UTC
  EXPECT_EQ("2023-12-31 22:00:00", txt(qztime_now_ltz(nullptr, 0, -300)));
  EXPECT_EQ("1970-01-01 08:00:01.5", txt(qztime_from_unix_time_2(nullptr, 1, 500000, 1)));
  EXPECT_EQ("1970-01-01 08:00:01", txt(qztime_from_unix_time_2(nullptr, 1, 500000, 0)));
  const qztime r = qztime_cvt_rrec_time(nullptr, (i64{86400} << 20) | 250000);
  EXPECT_EQ("1970-01-02 08:00:00.25", txt(r));
  // A leap second fails the checks: the empty value with the reading's zone.
  qztime_clock.localtime = leap_second;
  v = qztime_now(nullptr, 0);
  EXPECT_EQ(1, qztime_is_empty(&v));
  qztime w = mk(2024, 5, 5);
  calc_guard g2(2);
  qztime_reset_ex(nullptr, &w, QZ_DT_TIME);
  EXPECT_EQ("1900-01-01 00:00:00", txt(w));
}

// The host zone's value and offset come from one reading of the clock:
// the instants either side of Irish summer time's start (a zone whose
// winter is its daylight-saving period) give local times and offsets
// that agree.
TEST_F(QztimeClock, TheHostZoneOfTheReadingsOwnSecond) {
  setenv("TZ", "Europe/Dublin", 1);
  tzset();
  const struct {
    i64 sec;
    const char* local;
    i16 tz;
  } rows[] = {{1711846799, "2024-03-31 00:59:59", 0},   // 00:59:59 UTC, winter time
              {1711846800, "2024-03-31 02:00:00", 60},  // 01:00:00 UTC, summer time
              {1718452800, "2024-06-15 13:00:00", 60}};
  for (const auto& r : rows) {
    g_sec = r.sec;
    g_usec = 0;
    const qztime v = qztime_now_os_tz(nullptr, 0);
    EXPECT_EQ(r.local, txt(v)) << r.sec;
    EXPECT_EQ(r.tz, v.tz) << r.sec;
  }
}

TEST_F(QztimeClock, ZeroDateAndResetFollowTheClock) {
  calc_guard g(4);
  g_time = 1704067200 - 3600;  // 2023-12-31 23:00 UTC is 2024-01-01 07:00 here
  qztime v;
  ASSERT_EQ(0, qztime_encode(nullptr, &v, 0, 0, 0, 1, 2, 3, 0, QZ_TZ_NONE));
  EXPECT_EQ("2024-01-01 01:02:03", txt(v));
  v = mk(2000, 2, 2, 4, 5, 6);
  qztime_reset_ex(nullptr, &v, QZ_DT_TIME);
  EXPECT_EQ("2024-01-01 04:05:06", txt(v));
}

TEST_F(QztimeClock, FastBreakdownMatchesGmtime) {
  std::mt19937_64 rng(11);
  for (i32 i = 0; i < 200000; i++) {
    const i64 s = static_cast<i64>(rng() % 500000000000ULL) - 62000000000LL;  // years 5..17800
    const i16 tz = static_cast<i16>(static_cast<i32>(rng() % 1620) - 779);
    i32 f[6];
    qztime_fast_second_to_date(s, f, tz);
    const time_t t = static_cast<time_t>(s + tz * 60);
    struct tm tm {};
    ASSERT_NE(nullptr, gmtime_r(&t, &tm));
    ASSERT_EQ((std::vector<i32>{tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year}),
              std::vector<i32>(f, f + 6))
        << s << " " << tz;
  }
  i32 f[6];
  qztime_fast_second_to_date(0, f, 0);
  EXPECT_EQ((std::vector<i32>{0, 0, 0, 1, 0, 70}), std::vector<i32>(f, f + 6));
  qztime_fast_second_to_date(0, f, 330);
  EXPECT_EQ((std::vector<i32>{0, 30, 5, 1, 0, 70}), std::vector<i32>(f, f + 6));
  qztime_fast_second_to_date(-1, f, 0);
  EXPECT_EQ((std::vector<i32>{59, 59, 23, 31, 11, 69}), std::vector<i32>(f, f + 6));
}

TEST_F(QztimeClock, CurrentTimeCache) {
  calc_guard g(0);
  const qztime v = qz_set_current_time(nullptr, 0x1122334455667788LL);
  EXPECT_EQ("2024-01-01 08:00:00", txt(v));
  const qztime c = qz_get_current_time_with_check();
  EXPECT_EQ(0, std::memcmp(&v, &c, 13));
  EXPECT_EQ(0, std::memcmp(&v, qz_get_current_time(), 13));
  EXPECT_STREQ("2024-01-01 08:00:00", global_cur_dt_str);
  EXPECT_EQ(0x1122334455667788LL, qz_get_current_local_time());
  EXPECT_EQ(global_cur_qztime_start_word, global_cur_qztime_end_word);
}

TEST_F(QztimeClock, NegativeClockHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_time = -1;
  // The fatal stop ends the process (exit 255, or an abort with a dump).
  const auto stopped = [](int status) {
    return (WIFEXITED(status) && WEXITSTATUS(status) == 255) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  };
  EXPECT_EXIT(qz_local_time(), stopped, "");
  qztime v;
  EXPECT_EXIT(qztime_encode(nullptr, &v, 0, 0, 0, 0, 0, 0, 0, QZ_TZ_NONE), stopped, "");
}

}  // namespace
