// Interlocks under contention: counters lose nothing, a raced try-lock has
// exactly one owner, the shared/exclusive word excludes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "os/os_interlock.h"

namespace {

// Runs eight threads against shared words to show that the atomic calls lose no update and that
// the lock words exclude. run_threads starts the threads and joins them all before it returns, so
// the checks after it read plain variables without a race. Where a lock is under test, an ordinary
// non-atomic counter inside it reveals two owners at once as a lost increment.
constexpr int kThreads = 8;

// Each thread gets its own copy of f and its index from 0 to 7. Lambdas capturing by reference
// therefore still share the caller's variables.
template <typename F>
void run_threads(F f) {
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) ts.emplace_back(f, i);
  for (auto& t : ts) t.join();
}

TEST(OsInterlockConcurrency, CountersLoseNoUpdate) {
  i32 w = 0;
  i64 q = 0;
  i32 r = 0;
  run_threads([&](int) {
    for (int i = 0; i < 20000; ++i) {
      os_interlock_inc(&w);
      os_interlock_add64(&q, 3);
      os_interlock_atomic_inc_relaxed(&r, 0);
    }
  });
  EXPECT_EQ(w, kThreads * 20000);
  EXPECT_EQ(q, 3LL * kThreads * 20000);
  EXPECT_EQ(r, kThreads * 20000);
}

TEST(OsInterlockConcurrency, RacedTryLockHasOneOwner) {
  for (int round = 0; round < 200; ++round) {
    i32 word = 0;
    std::atomic<int> ready{0}, owners{0};
    run_threads([&](int) {
      ready.fetch_add(1);
      // Holds every thread until all eight have arrived, so that the try-locks really collide.
      while (ready.load() < kThreads) {
      }
      if (os_interlock_lock(&word, nullptr)) owners.fetch_add(1);
    });
    ASSERT_EQ(owners.load(), 1) << "round " << round;
    EXPECT_EQ(word, 1);  // held by its owner, every loser backed out
  }
}

TEST(OsInterlockConcurrency, TryLockGuardsCriticalSection) {
  i32 word = 0;
  long counter = 0;  // only touched by the owner
  run_threads([&](int) {
    for (int i = 0; i < 5000; ++i) {
      while (!os_interlock_lock_no_wait(&word)) std::this_thread::yield();
      ++counter;
      os_interlock_release(&word);
    }
  });
  EXPECT_EQ(counter, kThreads * 5000L);
}

TEST(OsInterlockConcurrency, SharedExclusiveWordExcludes) {
  i32 word = 0;
  std::atomic<int> readers{0}, writers{0}, violations{0};
  long value = 0;
  run_threads([&](int id) {
    for (int i = 0; i < 3000; ++i) {
      // Of the ids 0 to 7 only 0 and 4 write; the other six read. Hence the final value of 2 *
      // 3000.
      if (id % 4 == 0) {
        while (!os_interlock_x_lock_no_wait(&word)) std::this_thread::yield();
        // Checked after entering: another writer or any reader counted at this moment means the
        // word let both in.
        if (writers.fetch_add(1) != 0 || readers.load() != 0) violations.fetch_add(1);
        ++value;
        writers.fetch_sub(1);
        os_interlock_x_unlock(&word);
      } else {
        while (!os_interlock_s_lock(&word, nullptr)) std::this_thread::yield();
        readers.fetch_add(1);
        if (writers.load() != 0) violations.fetch_add(1);
        readers.fetch_sub(1);
        os_interlock_s_unlock(&word);
      }
    }
  });
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(value, 2 * 3000L);
  // Every shared and exclusive hold has been given back without leaving a stray bit or count.
  EXPECT_EQ(word, 0);
}

TEST(OsInterlockConcurrency, SpinEnterExcludes) {
  pthread_spinlock_t lock;
  ASSERT_EQ(pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE), 0);
  long counter = 0;
  run_threads([&](int) {
    for (int i = 0; i < 5000; ++i) {
      spinp_enter(&lock);
      ++counter;
      pthread_spin_unlock(&lock);
    }
  });
  EXPECT_EQ(counter, kThreads * 5000L);
  pthread_spin_destroy(&lock);
}

}  // namespace
