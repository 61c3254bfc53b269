// Mutual exclusion of os_mutex2 under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/os_mutex.h"

namespace {

TEST(OsMutexConcurrency, EnterExitExcludes) {
  os_mutex2 m;
  os_mutex2_create(&m);
  // Deliberately not atomic: only the mutex protects it, so a gap in the exclusion shows up as
  // lost increments.
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        os_mutex2_enter(&m);
        ++counter;
        os_mutex2_exit(&m);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 8 * 20000L);
  os_mutex2_free(&m);
}

TEST(OsMutexConcurrency, TryEnterOnHeldMutexFailsAtOnce) {
  os_mutex2 m;
  os_mutex2_create(&m);
  os_mutex2_enter(&m);
  int got = -1;
  // got needs no lock, because join orders the thread's write before the read.
  std::thread other([&] { got = os_mutex2_try_enter(&m); });
  other.join();
  EXPECT_EQ(got, 0);
  os_mutex2_exit(&m);
  std::thread again([&] {
    got = os_mutex2_try_enter(&m);
    // The thread that took the mutex must release it before os_mutex2_free runs.
    if (got) os_mutex2_exit(&m);
  });
  again.join();
  EXPECT_EQ(got, 1);
  os_mutex2_free(&m);
}

}  // namespace
