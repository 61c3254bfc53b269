// Events between threads: a set wakes every waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/os_event.h"

namespace {

TEST(OsEventConcurrency, SetWakesAllWaiters) {
  os_event2 ev;
  os_event2_create(&ev);
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // A return does not prove the flag: callers re-check their own state.
      while (os_event2_wait_timeout(&ev, 5000) == 1 && __atomic_load_n(&ev.flag, __ATOMIC_ACQUIRE) != 1) {
      }
      woken.fetch_add(1);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  os_event2_set(&ev);
  for (auto& t : ts) t.join();
  EXPECT_EQ(woken.load(), 8);
  os_event2_free(&ev);
}

TEST(OsEventConcurrency, SharedFormWaitsUntilSet) {
  os_sevent ev;
  os_sevent_create(&ev);
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = os_sevent_wait_timeout(&ev, 0, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  os_sevent_set(&ev);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  os_sevent_free(&ev);
}

}  // namespace
