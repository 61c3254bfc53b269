// Reader-writer locks, semaphores and conditions between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/os_lock.h"

namespace {

// Runs reader-writer locks, semaphores and conditions between real threads and checks totals that
// come out right only if no hold overlaps and no wake-up is lost. The protected data are plain
// variables, read after the threads are joined.
TEST(OsLockConcurrency, RwlockWritersExcludeReaders) {
  os_rwlock lock;
  os_rwlock_create(&lock);
  long a = 0, b = 0;  // kept equal by writers
  std::atomic<int> torn{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // Threads 0 and 1 write, 5000 rounds each, which gives the 10000 checked below; the other
        // six only compare.
        if (t < 2) {
          os_rwlock_x_lock(&lock);
          ++a;
          ++b;
          os_rwlock_x_unlock(&lock);
        } else {
          os_rwlock_s_lock(&lock);
          // Unequal values mean that a reader got in between the two increments.
          if (a != b) torn.fetch_add(1);
          os_rwlock_s_unlock(&lock);
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 10000);
  os_rwlock_free(&lock);
}

TEST(OsLockConcurrency, SemaphoreHandsOutEachUnitOnce) {
  os_semaphore sem;
  os_semaphore_create2(&sem, 0);
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int t = 0; t < 4; ++t)
    consumers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        os_semaphore_p(&sem);
        taken.fetch_add(1);
      }
    });
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) os_semaphore_v(&sem);
    // 2000 single units and 400 batches of 5 make 4000, exactly what four consumers taking 1000
    // each need. One unit lost would leave a consumer waiting and the join hanging.
    for (int i = 0; i < 400; ++i) os_semaphore_batch_v(&sem, 5);
  });
  producer.join();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(taken.load(), 4000);
  EXPECT_EQ(sem.count, 0);
  os_semaphore_free(&sem);
}

TEST(OsLockConcurrency, BatchTakeWaitsForNextUnit) {
  os_semaphore sem;
  os_semaphore_create2(&sem, 0);
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = os_semaphore_batch_p(&sem); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Still the starting value: with no unit there, the batch take must block rather than return 0.
  EXPECT_EQ(got.load(), -1);
  os_semaphore_v(&sem);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  os_semaphore_free(&sem);
}

TEST(OsLockConcurrency, ConditionSignalsWaiter) {
  os_cond cond;
  os_cond_create(&cond, 0);
  os_mutex2 m;
  os_mutex2_create(&m);
  std::atomic<bool> done{false};
  // Waits on the members of os_cond directly. The count is tested under the mutex, so a signal
  // sent before this thread waits is not missed.
  std::thread waiter([&] {
    os_mutex2_enter(&m);
    while (cond.count == 0) pthread_cond_wait(&cond.cond, &m.mutex);
    --cond.count;
    os_mutex2_exit(&m);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  os_mutex2_enter(&m);
  os_cond_set(&cond, &m);  // returns with m released
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(cond.count, 0);
  os_cond_free(&cond);
  os_mutex2_free(&m);
}

}  // namespace
