// The current-time cache under concurrent writers and lock-free readers:
// every copy a reader takes belongs to one refresh (its seconds and its
// fraction agree, as the stub clock makes them), and ThreadSanitizer sees
// no race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "calc/qztime.h"

namespace {

std::atomic<i64> g_tick{0};

// Each reading moves the clock to day d (since 1970) at minute and second
// derived from d, so that a copy mixing two refreshes shows as a mismatch.
i32 moving_timeofday(struct timeval* tv, void*) {
  const i64 d = g_tick.fetch_add(1, std::memory_order_relaxed) % 20000;
  tv->tv_sec = static_cast<time_t>(86400 * d + 60 * (d / 60 % 60) + d % 60);
  tv->tv_usec = 0;
  return 0;
}

struct tm* utc_breakdown(const time_t* t, struct tm* out) { return gmtime_r(t, out); }

TEST(QztimeCacheConcurrency, ReadersSeeWholeRefreshes) {
  const qztime_clock_seam saved = qztime_clock;
  qztime_clock.timeofday = moving_timeofday;
  qztime_clock.localtime = utc_breakdown;
  std::atomic<bool> stop{false};
  std::atomic<i64> torn{0}, reads{0};
  std::vector<std::thread> threads;
  for (i32 w = 0; w < 2; w++)
    threads.emplace_back([&] {
      for (i32 i = 0; i < 20000; i++) qz_set_current_time(nullptr, i);
    });
  for (i32 r = 0; r < 3; r++)
    threads.emplace_back([&] {
      // At least one reading however late the thread is first scheduled.
      do {
        const qztime v = qz_get_current_time_with_check();
        reads.fetch_add(1, std::memory_order_relaxed);
        if (v.year == 0) continue;  // before the first refresh
        const i64 d = qztime_calc_n_days_from_zero(3, v.year, v.month, v.day) -
                      qztime_calc_n_days_from_zero(3, 1970, 1, 1);
        if (v.second != d % 60 || v.minute != d / 60 % 60 || v.hour != 0) torn.fetch_add(1);
        (void)qz_get_current_local_time();
      } while (!stop.load(std::memory_order_relaxed));
    });
  for (i32 w = 0; w < 2; w++) threads[static_cast<size_t>(w)].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); i++) threads[i].join();
  qztime_clock = saved;
  EXPECT_EQ(0, torn.load());
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(__atomic_load_n(&global_cur_qztime_start_word, __ATOMIC_RELAXED),
            __atomic_load_n(&global_cur_qztime_end_word, __ATOMIC_RELAXED));
}

}  // namespace
