// Liveness checks: the beat check's counting and messages, and the
// self-start check's timing.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "os/os_sysfn.h"
#include "vtdsk_dll/vtd_live.h"

namespace {

// These tests drive the two liveness checks with a scripted timestamp source instead of real
// storage. The reader returns g_ts and counts its calls, while Capture swaps the system function
// table so that reports land in a list and sleeps only add to a total. The state is global because
// the checks take plain function pointers, so each scenario builds a Capture first to reset it.
std::atomic<u64> g_ts{100};
std::atomic<int> g_reads{0};
std::atomic<int> g_move_at{-1};
i32 fake_read(u16, u8, u64* ts) {
  const int n = ++g_reads;
  // Reads count from 1 and the new value sticks: with g_move_at 2, read 1 gives 100 and read 2
  // onwards gives 200.
  if (g_move_at >= 0 && n >= g_move_at) g_ts = 200;
  *ts = g_ts;
  return 0;
}

struct Capture {
  static inline std::mutex mu;
  static inline std::vector<std::pair<int, std::string>> lines;
  static inline std::atomic<u64> slept_ms{0};
  // Copied before the constructor body installs the hooks, so the destructor can put the original
  // table back.
  os_sysfn_table saved = g_os_sysfn;
  static void sink(i32 level, const char* line) {
    std::lock_guard<std::mutex> g(mu);
    lines.emplace_back(level, line);
  }
  static int nap(const struct timespec* ts, struct timespec*) {
    slept_ms += u64(ts->tv_sec) * 1000 + u64(ts->tv_nsec) / 1000000;
    return 0;
  }
  Capture() {
    lines.clear();
    slept_ms = 0;
    g_reads = 0;
    g_move_at = -1;
    g_ts = 100;
    g_os_sysfn.report = sink;
    g_os_sysfn.nanosleep = nap;
  }
  ~Capture() { g_os_sysfn = saved; }
};

TEST(VtdLive, BeatCheckCountsFrozenCallsAndStops) {
  Capture c;
  u64 prev = 0, cur = 0;
  u16 miss = 0;
  EXPECT_EQ(vtd_check_css_active_with(fake_read, 0, 0, &prev, &cur, 1, &miss, 30), 1);  // 0 -> 100 moves
  for (int call = 1; call <= 30; ++call) {
    ASSERT_EQ(vtd_check_css_active_with(fake_read, 0, 0, &prev, &cur, 1, &miss, 30), 1) << call;
    // The swap leaves the previous reading to compare with.
  }
  EXPECT_EQ(miss, 30);
  EXPECT_EQ(vtd_check_css_active_with(fake_read, 0, 0, &prev, &cur, 1, &miss, 30), 0);  // call 31
  // Stops the test here on a wrong count, since the lines below index entries 0 to 2.
  ASSERT_EQ(c.lines.size(), 3u);
  EXPECT_EQ(c.lines[0].second,
            "Local CSS has not been detected for about 10 seconds, new timestamp:100, instance may halt after 20 seconds");
  EXPECT_EQ(c.lines[1].second,
            "Local CSS has not been detected for about 20 seconds, new timestamp:100, instance may halt after 10 seconds");
  EXPECT_EQ(c.lines[2].first, 4);
  EXPECT_EQ(c.lines[2].second, "check css is not active, err_cnt(31) > timeout(30), halt now!");

  // A move resets the counter; without the check flag nothing counts.
  g_ts = 150;
  EXPECT_EQ(vtd_check_css_active_with(fake_read, 0, 0, &prev, &cur, 1, &miss, 30), 1);
  EXPECT_EQ(miss, 0);
  EXPECT_EQ(vtd_check_css_active_with(fake_read, 0, 0, &prev, &cur, 1, &miss, 30), 1);
  EXPECT_EQ(miss, 1);
  // Fifty frozen calls exceed the limit of 30, yet the result stays 1 and miss keeps its value.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(vtd_check_css_active_with(fake_read, 0, 0, &prev, &cur, 0, &miss, 30), 1);
  EXPECT_EQ(miss, 1);
}

TEST(VtdLive, SelfStartedTiming) {
  {
    Capture c;
    i32 code = 0;
    EXPECT_EQ(vtd_check_self_started_with(fake_read, 0, 0, &code), 0);
    EXPECT_EQ(c.slept_ms.load(), 3000u);
    EXPECT_EQ(g_reads.load(), 5);
  }
  {
    Capture c;
    // Must follow the Capture, whose constructor sets this back to -1.
    g_move_at = 2;
    i32 code = 0;
    EXPECT_EQ(vtd_check_self_started_with(fake_read, 0, 0, &code), 1);
    EXPECT_EQ(c.slept_ms.load(), 1000u);
  }
}

}  // namespace
