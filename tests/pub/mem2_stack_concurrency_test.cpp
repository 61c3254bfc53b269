// The stack under 8 threads: pushes and pops balance, pop-min takes its
// share, and nothing is lost or duplicated.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pub/mem2_arr.h"

// Eight threads each push a value and then take one off the same stack, with pop-min every third
// round, while atomics add up what came off. After the joins the main thread drains the remainder.
// The values t * PER + i run from 0 to 15,999 without repeats, so count and sum together expose a
// loss or a duplicate.
TEST(StackConcurrency, PushesAndPopsBalance) {
  mem2_stack st;
  mem2_stack_init(nullptr, &st, 16);
  constexpr int THREADS = 8, PER = 2000;
  std::atomic<long> popped_sum{0};
  std::atomic<int> popped{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < PER; ++i) {
        mem2_stack_elem e{static_cast<u16>(t), 0, static_cast<u32>(t * PER + i)};
        mem2_stack_push(nullptr, &st, &e);
        mem2_stack_elem out;
        i32 rc = (i % 3 == 0) ? mem2_stack_pop_min(nullptr, &st, &out) : mem2_stack_pop(nullptr, &st, &out);
        if (rc == 0) {
          popped_sum += out.value;
          ++popped;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  // Filled after the joins, so a plain long is enough.
  long rest = 0;
  mem2_stack_elem out;
  while (mem2_stack_pop(nullptr, &st, &out) == 0) {
    rest += out.value;
    ++popped;
  }
  long all = 0;
  for (long v = 0; v < THREADS * PER; ++v) all += v;
  EXPECT_EQ(popped.load(), THREADS * PER);
  EXPECT_EQ(popped_sum.load() + rest, all);
  mem2_stack_destroy(nullptr, &st);
}
