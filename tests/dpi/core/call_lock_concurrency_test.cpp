// The call lock of a connection (core/dpi_call_lock.h): re-entrant for
// its holder, exclusive for every other thread, and fair: threads are let
// in in the order they asked, so a thread that takes the lock again and
// again never passes over one that waits.  Waits are bounded (a broken
// lock shows as a failure, not a hang); under ThreadSanitizer the counter
// the threads share shows any lapse of exclusion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dpi/core/dpi_call_lock.h"

namespace {

using namespace std::chrono_literals;

// Spins until cond holds or the bound passes: true when it held.
template <typename F>
bool becomes(F cond, std::chrono::milliseconds bound = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(CallLock, TheHolderEntersAgainOthersWait) {
  dpi_call_lock l{};
  dpi_call_lock_enter(&l);
  EXPECT_EQ(dpi_call_lock_try(&l), 1);
  dpi_call_lock_enter(&l);
  EXPECT_EQ(dpi_call_lock_held(&l), 1);
  std::atomic<bool> in{false}, tried{false};
  std::thread other([&] {
    EXPECT_EQ(dpi_call_lock_held(&l), 0);
    EXPECT_EQ(dpi_call_lock_try(&l), 0);
    tried = true;
    dpi_call_lock_enter(&l);
    in = true;
    dpi_call_lock_leave(&l);
  });
  dpi_call_lock_leave(&l);
  dpi_call_lock_leave(&l);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(in.load());  // one entry still held
  // (The other thread tried while the lock was held, however late it began.)
  EXPECT_TRUE(becomes([&] { return tried.load(); }));
  dpi_call_lock_leave(&l);
  EXPECT_EQ(dpi_call_lock_held(&l), 0);
  EXPECT_TRUE(becomes([&] { return in.load(); }));
  other.join();
  EXPECT_EQ(dpi_call_lock_try(&l), 1);
  dpi_call_lock_leave(&l);
}

// Whether n tickets have been handed out (the holder's and the waiters'):
// a thread that asked for the lock has its ticket once this counts it.
bool tickets_out(dpi_call_lock& l, u32 n) {
  return becomes([&] { return __atomic_load_n(&l.next, __ATOMIC_SEQ_CST) == n; });
}

// Waiters come in in the order they asked, and the holder that leaves and
// at once asks again (as a loop of fetches does) comes in after them: a
// controlled hand-off, each waiter known to have asked before the next one
// starts, so any other order is a fault of the lock, not of the timing.
TEST(CallLock, WaitersComeInInTheOrderTheyAsked) {
  dpi_call_lock l{};
  dpi_call_lock_enter(&l);
  std::vector<int> order;  // guarded by the lock
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      dpi_call_lock_enter(&l);
      order.push_back(i);
      dpi_call_lock_leave(&l);
    });
    if (!tickets_out(l, static_cast<u32>(i) + 2)) {
      ADD_FAILURE() << "waiter " << i << " took no ticket";
      break;
    }
  }
  dpi_call_lock_leave(&l);
  dpi_call_lock_enter(&l);
  order.push_back(-1);
  dpi_call_lock_leave(&l);
  for (auto& t : ts) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, -1}));
}

TEST(CallLock, ARepeatingCallerDoesNotKeepAWaiterOut) {
  dpi_call_lock l{};
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::thread busy([&] {
    while (!stop.load()) {
      dpi_call_lock_enter(&l);
      rounds.fetch_add(1);
      dpi_call_lock_leave(&l);
    }
  });
  ASSERT_TRUE(becomes([&] { return rounds.load() > 1000; }));
  for (int i = 0; i < 50; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    dpi_call_lock_enter(&l);
    dpi_call_lock_leave(&l);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
  stop = true;
  busy.join();
}

TEST(CallLock, OneThreadAtATime) {
  dpi_call_lock l{};
  long counter = 0;  // guarded by the lock only
  std::atomic<long> entries{0};
  constexpr int THREADS = 4, ROUNDS = 20000;
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        if ((i + t) % 3 == 0 && dpi_call_lock_try(&l) == 0) continue;
        if ((i + t) % 3 != 0) dpi_call_lock_enter(&l);
        entries.fetch_add(1);
        const long seen = counter;
        dpi_call_lock_enter(&l);  // nested
        counter = seen + 1;
        dpi_call_lock_leave(&l);
        dpi_call_lock_leave(&l);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, entries.load());
  EXPECT_GT(counter, THREADS * ROUNDS / 2);
}

}  // namespace
