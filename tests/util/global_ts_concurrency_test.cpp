// The process-wide sequence counter hands out distinct values under
// concurrent increments.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "util/utl_sys.h"

// Each thread appends to its own vector, so the counter is the only state they contend for.
// Sorting brings equal values together for adjacent_find. The final value must be start + 20000,
// so nothing else may increment the counter meanwhile.
TEST(GlobalSequence, ConcurrentIncrementsAreDistinct) {
  constexpr int kThreads = 4, kEach = 5000;
  u32 start = utl_get_global_ts();
  std::vector<std::vector<u32>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(utl_global_ts_inc());
    });
  for (auto& th : threads) th.join();
  std::vector<u32> all;
  for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(utl_get_global_ts(), start + kThreads * kEach);
}
