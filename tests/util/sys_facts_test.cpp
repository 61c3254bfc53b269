// Time, process and host facts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/utl_sys.h"

namespace {

// Switches the process time zone for one test.
struct TzGuard : EnvGuard {
  explicit TzGuard(const char* tz) : EnvGuard("TZ", tz) { tzset(); }
  ~TzGuard() {
    set(had ? old.c_str() : nullptr);
    tzset();
  }
};

}  // namespace

// The offset in force, against the zone data: daylight saving of any size
// and sign (Ireland's winter time is its saving period, one hour behind;
// Lord Howe saves half an hour; Troll two hours), zones west of UTC, zones
// off the hour, the instants either side of a change, and POSIX rules.
TEST(TimeFacts, LocalZoneOffsetInForce) {
  const time_t jan = 1705320000;         // 2024-01-15 12:00:00 UTC
  const time_t jun = 1718452800;         // 2024-06-15 12:00:00 UTC
  const time_t dublin_spring = 1711846800;  // 2024-03-31 01:00:00 UTC: Irish summer time begins
  const struct {
    const char* zone;
    time_t when;
    i32 minutes;
  } rows[] = {
      {"Europe/Dublin", jan, 0},
      {"Europe/Dublin", jun, 60},
      {"Europe/Dublin", dublin_spring - 1, 0},
      {"Europe/Dublin", dublin_spring, 60},
      {"Australia/Lord_Howe", jan, 660},
      {"Australia/Lord_Howe", jun, 630},
      {"Antarctica/Troll", jan, 0},
      {"Antarctica/Troll", jun, 120},
      {"America/New_York", jan, -300},
      {"America/New_York", jun, -240},
      {"America/St_Johns", jan, -210},
      {"America/St_Johns", jun, -150},
      {"Asia/Kathmandu", jun, 345},
      {"LHS-10:30LHD-11,J1/0,J365/25", jan, 660},  // a half-hour saving all year
      {"UTC0", jun, 0},
      {"CST-8", jan, 480},
      {"XST+5:30", jan, -330},
      {"XST-5:30:40", jan, 331},  // to the nearest minute
      {"XST+5:30:40", jan, -331},
  };
  for (const auto& r : rows) {
    struct stat st;
    if (std::strchr(r.zone, '/') != nullptr && std::strchr(r.zone, ',') == nullptr) {  // a zone file's name
      ASSERT_EQ(stat((std::string("/usr/share/zoneinfo/") + r.zone).c_str(), &st), 0)
          << r.zone << ": no zone file (tools/install-deps.sh test installs tzdata)";
    }
    TzGuard tz(r.zone);
    EXPECT_EQ(utl_local_tz_at(r.when), r.minutes) << r.zone << " at " << r.when;
  }
  // Now: the offset in force at the current time.
  for (const char* zone : {"CST-8", "XST+5:30", "Europe/Dublin", "Australia/Lord_Howe"}) {
    TzGuard tz(zone);
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(utl_get_local_tz(), local.tm_gmtoff / 60) << zone;
  }
}

TEST(TimeFacts, WallClockAndInterval) {
  timeval tv{};
  EXPECT_EQ(utl_gettimeofday(&tv, nullptr), 0);
  EXPECT_NEAR(static_cast<double>(tv.tv_sec), static_cast<double>(time(nullptr)), 2.0);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  struct timezone tz{};
  EXPECT_EQ(utl_gettimeofday(&tv, &tz), 0);

  EXPECT_EQ(qz_get_tick_count_interval64(10, 15), 5u);
  EXPECT_EQ(qz_get_tick_count_interval64(UINT64_MAX, 0), 0u);
  EXPECT_EQ(qz_get_tick_count_interval64(UINT64_MAX - 1, 3), 4u);
  EXPECT_EQ(qz_get_tick_count_interval64(5, 5), 0u);
}

TEST(ProcessFacts, CpuTimeGrowsWithWork) {
  i64 t0 = utl_cpu_time_get('t');
  i64 p0 = utl_cpu_time_get('p');
  volatile u64 sink = 0;
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<u64>(i);
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 50000000L);
  EXPECT_GT(utl_cpu_time_get('t'), t0);
  EXPECT_GT(utl_cpu_time_get('p'), p0);
}

TEST(ProcessFacts, NamesSizesAndCounters) {
  char os[16];
  EXPECT_EQ(qz_get_os(os), os);
  EXPECT_STREQ(os, "Linux");
  char tiny[3];
  qz_get_os_low(tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Li");

  char login[UTL_OS_LOGIN_NAME_SIZE];
  utl_get_os_login_name(login);
  const passwd* pw = getpwuid(getuid());
  if (pw != nullptr) {
    EXPECT_STREQ(login, pw->pw_name);
    char small[2] = "x";
    utl_get_os_login_name_low(small, sizeof small);
    if (std::strlen(pw->pw_name) >= 2) {
      EXPECT_STREQ(small, "");  // never cut to a different name
    }
  }

  TempDir dir("qz_size_");
  const std::string path = dir.put("f", "12345");
  EXPECT_EQ(utl_get_file_size(path.c_str()), 5);
  unlink(path.c_str());
  EXPECT_EQ(utl_get_file_size(path.c_str()), -1);

  i8 a = 0, b = 0;
  utl_get_local_endian_win64(&a, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);

  u32 before = utl_get_global_ts();
  EXPECT_EQ(utl_global_ts_inc(), before + 1);
  EXPECT_EQ(utl_get_global_ts(), before + 1);
  EXPECT_EQ(qz_fflush(1 | 2), 0);
}
