// After loading, descriptions and lookups run on many threads at once, each
// thread with its own error stack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "err/qzerr.h"
#include "err/qzerr_stk.h"

// Four threads share one loaded catalogue while each pushes to its own stack, and failures are
// counted in an atomic that is checked after the threads end.
TEST(QzerrConcurrency, DescriptionsAndStacksOnManyThreads) {
  setenv("LANG", "en_US.UTF-8", 1);
  ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&bad] {
      qzerr_stk stk;
      qzenv env{};
      qzerr_stk_init_ex(&env, &stk, 1);
      for (int i = 0; i < 2000; ++i) {
        char buf[QZERR_DESC_SIZE];
        u32 len = 0;
        qzerr_get_err_desc_with_langage(-503, i % 3, &len, buf, 0);
        if (len == 0) ++bad;
        if (qzerr_cvt_lookup(-7065) != -1403) ++bad;
        // The codes cycle through -503 to -509, so most pushes repeat a code and function already
        // seen.
        qzerr_stk_push(&env, -503 - (i % 7), "f", QZERR_TYPE_QZ);
      }
      if (stk.n == 0) ++bad;
    });
  }
  // Joining first keeps the catalogue loaded until the last lookup is done.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  qzerr_sys_deinit();
}
