// Reader-writer locks, semaphores and conditions: results, deadlines and
// the stop on every failing primitive.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/os_lock.h"
#include "os_test_support.h"

namespace {

// Checks results, counts and deadlines of the locks on healthy primitives, then breaks the
// primitives one at a time and expects each operation to halt with its own text. Deadlines and
// failures are produced by replacing entries of g_os_sysfn, and the waiting hooks in
// global_os_hook are replaced to see when a semaphore take really waits. stop_cases supplies the
// list of broken primitives, and the death test runs each entry in a child process of its own.
TEST(OsLock, RwlockSharedAndExclusive) {
  os_rwlock lock;
  os_rwlock_create(&lock);
  os_rwlock_s_lock(&lock);
  os_rwlock_s_lock(&lock);  // many shared holders
  EXPECT_EQ(pthread_rwlock_trywrlock(os_rwlock_sys(&lock)), EBUSY);
  os_rwlock_s_unlock(&lock);
  os_rwlock_s_unlock(&lock);
  os_rwlock_x_lock(&lock);
  EXPECT_EQ(pthread_rwlock_tryrdlock(os_rwlock_sys(&lock)), EBUSY);
  os_rwlock_x_unlock(&lock);
  os_rwlock_free(&lock);
}

TEST(OsLock, SemaphoreCounts) {
  os_semaphore sem;
  ASSERT_EQ(os_semaphore_create(&sem), 1);
  // The plain create starts with one unit; os_semaphore_create2 takes the starting count.
  EXPECT_EQ(sem.count, 1);
  EXPECT_EQ(os_semaphore_p(&sem), 1);
  EXPECT_EQ(sem.count, 0);
  // 0 ms with no unit: no unit and no wait; with a unit: taken at once.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(os_semaphore_p_timeout(&sem, 0), 0);
  EXPECT_EQ(sem.count, 0);
  EXPECT_EQ(os_semaphore_p_timeout(&sem, 20), 0);
  // t0 was read before the 0 ms take, which adds next to nothing, so the time measured is that of
  // the 20 ms take, less one for rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(19));
  EXPECT_EQ(os_semaphore_v(&sem), 1);
  EXPECT_EQ(os_semaphore_p_timeout(&sem, 0), 1);
  EXPECT_EQ(os_semaphore_p_timeout(&sem, 0), 0);
  EXPECT_EQ(os_semaphore_batch_v(&sem, 5), 1);
  EXPECT_EQ(os_semaphore_batch_p(&sem), 5);  // takes all
  EXPECT_EQ(sem.count, 0);
  EXPECT_EQ(os_semaphore_free(&sem), 1);

  ASSERT_EQ(os_semaphore_create2(&sem, 3), 1);
  EXPECT_EQ(sem.count, 3);
  EXPECT_EQ(os_semaphore_p_wevt(nullptr, &sem, 0xFFFF), 1);
  EXPECT_EQ(sem.count, 2);
  os_semaphore_free(&sem);
}

// Static members because the hooks are plain function pointers. `sets` is atomic since the giver
// thread polls it while the taker's hook raises it; the other two are touched by the taker alone.
struct WaitHooks {
  static inline std::atomic<int> sets;
  static inline int reset_token, resets;
};

TEST(OsLock, SemaphoreWaitNotedOnlyWhenItWaits) {
  SysfnGuard guard;
  WaitHooks::sets = WaitHooks::resets = 0;
  WaitHooks::reset_token = -1;
  global_os_hook.waiting_set = [](void*, u16 id) -> i64 {
    // Hands the event id back as the token, so that the reset hook can show it received what the
    // set hook returned.
    ++WaitHooks::sets;
    return id;
  };
  global_os_hook.waiting_reset = [](void*, i64 token) {
    ++WaitHooks::resets;
    WaitHooks::reset_token = static_cast<int>(token);
  };
  os_semaphore sem;
  os_semaphore_create2(&sem, 1);
  EXPECT_EQ(os_semaphore_p_wevt(nullptr, &sem, 7), 1);  // a unit is there: nothing noted
  EXPECT_EQ(WaitHooks::sets, 0);
  // The reset hook runs even when nothing was noted, with token 0; a hook must accept that
  // pair-less call.
  EXPECT_EQ(WaitHooks::resets, 1);
  EXPECT_EQ(WaitHooks::reset_token, 0);
  // Gives the unit only after the set hook has run. An earlier unit would let the taker through
  // without waiting, and sets would stay 0.
  std::thread giver([&] {
    while (WaitHooks::sets.load() == 0) std::this_thread::yield();  // the taker waits
    os_semaphore_v(&sem);
  });
  EXPECT_EQ(os_semaphore_p_wevt(nullptr, &sem, 7), 1);
  giver.join();
  EXPECT_EQ(WaitHooks::sets, 1);
  EXPECT_EQ(WaitHooks::reset_token, 7);
  os_semaphore_free(&sem);
}

// From 50.6 s, a time-out of 1500 ms ends at 52.1 s: 600000000 + 500000000 ns exceeds one second,
// which must move into tv_sec.
TEST(OsLock, SemaphoreDeadlineCarries) {
  SysfnGuard guard;
  static struct timespec seen;
  g_os_sysfn.clock_gettime = [](clockid_t, struct timespec* ts) {
    *ts = {50, 600000000};
    return 0;
  };
  g_os_sysfn.cond_timedwait = [](pthread_cond_t*, pthread_mutex_t*, const struct timespec* ts) {
    seen = *ts;
    // Ends the wait at once, so the take returns 0 without 1.5 s passing.
    return ETIMEDOUT;
  };
  os_semaphore sem;
  os_semaphore_create2(&sem, 0);
  EXPECT_EQ(os_semaphore_p_timeout(&sem, 1500), 0);
  EXPECT_EQ(seen.tv_sec, 52);
  EXPECT_EQ(seen.tv_nsec, 100000000);
  g_os_sysfn = os_sysfn_default();
  os_semaphore_free(&sem);
}

// Both set calls are entered with the mutex held, add to the count and return with the mutex
// released: 2 + 1 = 3, then 3 + 4 = 7.
TEST(OsLock, ConditionSetReleasesMutex) {
  os_cond cond;
  os_cond_create(&cond, 2);
  EXPECT_EQ(cond.count, 2);
  os_mutex2 m;
  os_mutex2_create(&m);
  os_mutex2_enter(&m);
  os_cond_set(&cond, &m);
  EXPECT_EQ(cond.count, 3);
  // Besides proving the release, this takes the mutex again, which the next set call needs; hence
  // ASSERT.
  ASSERT_EQ(os_mutex2_try_enter(&m), 1);  // released by the set
  os_cond_set_ex(&cond, &m, 4);
  EXPECT_EQ(cond.count, 7);
  ASSERT_EQ(os_mutex2_try_enter(&m), 1);
  os_mutex2_exit(&m);
  os_cond_free(&cond);
  os_mutex2_free(&m);
}

// One failing primitive and the operation that must stop on it.
struct StopCase {
  // The halt text expected, also used as a search pattern, so it must stay free of pattern
  // characters.
  const char* text;
  // Does its own set-up, breaks the table entry last and then makes the call that has to halt.
  std::function<void()> run;
};

int fail_rw(pthread_rwlock_t*) { return EINVAL; }
int fail_mutex(pthread_mutex_t*) { return EINVAL; }
int fail_cond(pthread_cond_t*) { return EINVAL; }

std::vector<StopCase> stop_cases() {
  // Refers to the global table and not to a local, so the lambdas may use it after this function
  // has returned.
  auto& f = g_os_sysfn;
  return {
      {"rwlock_init failure in os_rwlock_create",
       [&] {
         f.rwlock_init = [](pthread_rwlock_t*, const pthread_rwlockattr_t*) { return EAGAIN; };
         os_rwlock l;
         os_rwlock_create(&l);
       }},
      {"os_rwlock_free failure",
       [&] {
         os_rwlock l;
         os_rwlock_create(&l);
         // Broken only after the create, so that the halt comes from the free and not from the
         // set-up.
         f.rwlock_destroy = fail_rw;
         os_rwlock_free(&l);
       }},
      {"os_rwlock_s_lock failure",
       [&] {
         os_rwlock l;
         os_rwlock_create(&l);
         f.rwlock_rdlock = fail_rw;
         os_rwlock_s_lock(&l);
       }},
      {"os_rwlock_s_unlock failure",
       [&] {
         os_rwlock l;
         os_rwlock_create(&l);
         os_rwlock_s_lock(&l);
         f.rwlock_unlock = fail_rw;
         os_rwlock_s_unlock(&l);
       }},
      {"os_rwlock_x_lock failure",
       [&] {
         os_rwlock l;
         os_rwlock_create(&l);
         f.rwlock_wrlock = fail_rw;
         os_rwlock_x_lock(&l);
       }},
      {"os_rwlock_x_unlock failure",
       [&] {
         os_rwlock l;
         os_rwlock_create(&l);
         os_rwlock_x_lock(&l);
         // The same primitive releases shared and exclusive holds; the text shows which operation
         // failed.
         f.rwlock_unlock = fail_rw;
         os_rwlock_x_unlock(&l);
       }},
      {"os_semaphore_create failure",
       [&] {
         f.cond_init = [](pthread_cond_t*, const pthread_condattr_t*) { return ENOMEM; };
         os_semaphore s;
         os_semaphore_create(&s);
       }},
      {"os_semaphore_create2 failure",
       [&] {
         f.mutex_init = [](pthread_mutex_t*, const pthread_mutexattr_t*) { return ENOMEM; };
         os_semaphore s;
         os_semaphore_create2(&s, 2);
       }},
      {"os_semaphore_free failure",
       [&] {
         os_semaphore s;
         os_semaphore_create(&s);
         f.cond_destroy = fail_cond;
         os_semaphore_free(&s);
       }},
      {"os_semaphore_p failure",
       [&] {
         os_semaphore s;
         // With no unit the take has to wait, which is the only way to reach the broken cond_wait.
         os_semaphore_create2(&s, 0);
         f.cond_wait = [](pthread_cond_t*, pthread_mutex_t*) { return EINVAL; };
         os_semaphore_p(&s);
       }},
      {"os_semaphore_p failure",
       [&] {
         os_semaphore s;
         os_semaphore_create2(&s, 2);
         f.mutex_lock = fail_mutex;
         os_semaphore_batch_p(&s);
       }},
      {"os_semaphore_p failure",
       [&] {
         os_semaphore s;
         os_semaphore_create2(&s, 1);
         // A unit is there, so no wait takes place and the failure comes from releasing the mutex
         // afterwards.
         f.mutex_unlock = fail_mutex;
         os_semaphore_p_wevt(nullptr, &s, 3);
       }},
      {"os_semaphore_p_timeout failure",
       [&] {
         os_semaphore s;
         os_semaphore_create2(&s, 0);
         // EINVAL and not ETIMEDOUT: a time-out is an ordinary result of 0, any other error must
         // halt.
         f.cond_timedwait = [](pthread_cond_t*, pthread_mutex_t*, const struct timespec*) { return EINVAL; };
         os_semaphore_p_timeout(&s, 10);
       }},
      {"os_semaphore_v failure",
       [&] {
         os_semaphore s;
         os_semaphore_create2(&s, 0);
         f.cond_signal = fail_cond;
         os_semaphore_v(&s);
       }},
      {"os_semaphore_v failure",
       [&] {
         os_semaphore s;
         os_semaphore_create2(&s, 0);
         f.mutex_lock = fail_mutex;
         os_semaphore_batch_v(&s, 2);
       }},
      {"os_cond_create failure",
       [&] {
         f.cond_init = [](pthread_cond_t*, const pthread_condattr_t*) { return EAGAIN; };
         os_cond c;
         os_cond_create(&c, 0);
       }},
      {"os_cond_free failure",
       [&] {
         os_cond c;
         os_cond_create(&c, 0);
         f.cond_destroy = fail_cond;
         os_cond_free(&c);
       }},
      {"os_cond_set failure",
       [&] {
         os_cond c;
         os_cond_create(&c, 0);
         os_mutex2 m;
         os_mutex2_create(&m);
         // The set call releases this mutex itself, so it must be held on entry.
         os_mutex2_enter(&m);
         f.cond_signal = fail_cond;
         os_cond_set(&c, &m);
       }},
      {"os_cond_set_ex failure",
       [&] {
         os_cond c;
         os_cond_create(&c, 0);
         os_mutex2 m;
         os_mutex2_create(&m);
         os_mutex2_enter(&m);
         f.cond_signal = fail_cond;
         os_cond_set_ex(&c, &m, 2);
       }},
  };
}

TEST(OsLockDeathTest, FailingPrimitivesStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const StopCase& c : stop_cases()) {
    // The child alone sees the broken table, so the cases cannot disturb each other and nothing
    // has to be restored between them.
    EXPECT_EXIT(
        {
          use_printing_halt();
          c.run();
        },
        ::testing::KilledBySignal(SIGABRT), std::string("halt\\(-1\\): ") + c.text)
        << c.text;
  }
}

}  // namespace
