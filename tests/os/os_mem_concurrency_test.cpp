// The reservation total under concurrent reservations: limits are judged on
// the total each reservation produced, and nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/os_mem.h"

TEST(OsMemConcurrency, ReservationsNeverLoseUpdates) {
  os_mem_info saved = global_os_mem_info;
  global_os_mem_info.reserved = 0;
  global_os_mem_info.abs_limit = 1000 * 64;
  constexpr int kThreads = 8, kRounds = 20000;
  std::atomic<int> within{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        if (os_mem_reserve(64)) within++;
        os_mem_release(64);
        if (os_mem_reserve_check(64) == 0) within--;  // never: at most 8 x 64 held
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(os_mem_reserved_size(), 0u);
  EXPECT_EQ(within.load(), kThreads * kRounds);
  global_os_mem_info = saved;
}
