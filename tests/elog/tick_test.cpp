// Tick counts, elapsed-time arithmetic, time-out tests and the assertion stop.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>

#include <time.h>

#include "elog/assert_stop.h"
#include "elog/tick.h"

// The clocks are read around a 30 ms sleep, while the interval, overlap and time-out functions get
// fixed readings, so their edge cases do not depend on timing.
TEST(Ticks, ClocksAdvanceInTheirUnits) {
  i64 us0 = qz_get_usec_tick_count();
  i64 ns0 = qz_get_nsec_tick_count();
  i64 sys0 = qz_get_usec_tick_count_sys();
  u32 ms0 = qz_get_tick_count();
  timespec d{0, 30 * 1000 * 1000};
  nanosleep(&d, nullptr);
  i64 us = qz_get_usec_tick_count() - us0;
  i64 ns = qz_get_nsec_tick_count() - ns0;
  u32 ms = qz_get_tick_count_interval(ms0, qz_get_tick_count());
  // Lower bounds sit a little under the 30 ms slept, and upper bounds are wide so that a busy
  // machine does not fail the test.
  EXPECT_GE(us, 29000);
  EXPECT_LT(us, 5000000);
  EXPECT_GE(ns, 29000000);
  EXPECT_GE(ms, 20u);  // coarse clock: a few ms of granularity
  EXPECT_LT(ms, 5000u);
  EXPECT_GE(qz_get_usec_tick_count_sys() - sys0, 20000);
  EXPECT_NEAR(static_cast<double>(qz_get_msec_tick_count_sys()), static_cast<double>(time(nullptr)) * 1000.0,
              2000.0);
  EXPECT_NEAR(static_cast<double>(qz_get_sec_tick_count()), static_cast<double>(qz_get_usec_tick_count() / 1000000),
              1.0);
}

TEST(Ticks, IntervalsAcrossWrap) {
  EXPECT_EQ(qz_get_tick_count_interval(5, 5), 0u);
  EXPECT_EQ(qz_get_tick_count_interval(5, 9), 4u);
  // Across a wrap the result is (0xFFFFFFFF - start) + end, here 15 + 16 = 31; the step from the
  // maximum to 0 adds nothing.
  EXPECT_EQ(qz_get_tick_count_interval(4294967280u, 16), 31u);
  EXPECT_EQ(qz_get_tick_count_interval(0xFFFFFFFFu, 0), 0u);
  EXPECT_EQ(qz_get_usec_tick_count_interval(4, 10), 6);
  // A smaller second reading counts as a wrap at 4294967295000, which is the 32-bit millisecond
  // maximum in microseconds.
  EXPECT_EQ(qz_get_usec_tick_count_interval(10, 4), 4294967295000LL - 6);
}

TEST(Ticks, OverlapAndTimeout) {
  // Both limits are strict: a gap of 2400 is no overlap and a gap equal to the limit no time-out.
  // The _ex forms see overlap only when the reading goes backwards.
  struct {
    i64 a, b, limit;
    i32 overlap, timeout, overlap_ex, timeout_ex;
  } cases[] = {
      {0, 2401, 10, 1, 0, 0, 1},   // gap beyond 2400: overlap, no time-out
      {0, 2400, 10, 0, 1, 0, 1},
      {0, 11, 10, 0, 1, 0, 1},
      {0, 10, 10, 0, 0, 0, 0},
      {10, 0, 1, 1, 0, 1, 0},      // reading went backwards
      {LLONG_MIN, LLONG_MAX, 5, 1, 0, 0, 1},  // gap too wide for a signed difference
      {5, 5, -1, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qz_tc_is_overlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(qz_is_timeout(c.a, c.b, c.limit), c.timeout) << c.a << " " << c.b;
    EXPECT_EQ(qz_tc_is_overlap_ex(c.a, c.b), c.overlap_ex) << c.a << " " << c.b;
    EXPECT_EQ(qz_is_timeout_ex(c.a, c.b, c.limit), c.timeout_ex) << c.a << " " << c.b;
  }
}

TEST(AssertStopDeathTest, AbortsTheProcess) {
  // The call runs in a child process, so the abort leaves the test program alive.
  EXPECT_EXIT(err_none_ex(__FILE__, __LINE__), ::testing::KilledBySignal(SIGABRT), "");
}
