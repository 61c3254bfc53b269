// Atomic counters, try-locks and the spin-lock enter.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "os/os_interlock.h"
#include "os_test_support.h"

namespace {

// Checks on one thread what each atomic call returns and leaves in the word, then the try-locks,
// the shared/exclusive word and the spin-lock enter. The counter checks form one chain in which
// each expected value builds on the call before, so inserting or moving a call changes the numbers
// after it. For the spin lock, SpinFake replaces the try and the yield in g_os_sysfn and counts
// them, which makes the number of passes exact.
TEST(OsInterlock, CounterResults) {
  i32 w = 5;
  EXPECT_EQ(os_interlock_inc(&w), 6);
  EXPECT_EQ(os_interlock_dec(&w), 5);
  EXPECT_EQ(os_interlock_add(&w, -7), -2);
  w = 0x0F;
  EXPECT_EQ(os_interlock_or(&w, 0x30), 0x3F);
  // The _org forms return the value before the change: 0x3F comes back while 0x3F | 0x40 = 0x7F is
  // stored. The plain forms return the new value.
  EXPECT_EQ(os_interlock_or_org(&w, 0x40), 0x3F);
  EXPECT_EQ(w, 0x7F);
  EXPECT_EQ(os_interlock_and(&w, 0x0F), 0x0F);
  EXPECT_EQ(os_interlock_and_org(&w, 0x03), 0x0F);
  EXPECT_EQ(w, 0x03);
  // Compare-and-swap gives the value found and stores only on a match.
  EXPECT_EQ(os_interlock_compare_and_swap(&w, 9, 4), 3);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(os_interlock_compare_and_swap(&w, 3, 4), 3);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(os_interlock_bool_compare_and_swap(&w, 3, 8), 0);
  EXPECT_EQ(os_interlock_bool_compare_and_swap(&w, 4, 8), 1);
  EXPECT_EQ(w, 8);
  // Write returns the value it replaced, here 8.
  EXPECT_EQ(os_interlock_write(&w, 11), 8);
  os_interlock_set(&w, 12);
  EXPECT_EQ(os_interlock_read(&w), 12);
  EXPECT_EQ(os_interlock_inc_atomic(&w), 13);
  EXPECT_EQ(os_interlock_atomic_inc_seq_cst(&w), 14);
  EXPECT_EQ(os_interlock_add_atomic(&w, 6), 20);
  EXPECT_EQ(os_interlock_atomic_inc_relaxed(&w, 0), 21);
  EXPECT_EQ(os_interlock_atomic_dec_relaxed(&w, 0), 20);
  EXPECT_EQ(os_interlock_atomic_read_relaxed(&w, 0), 20);

  // Starts above 32 bits, so an operation that worked on the low half only would give a wrong
  // result.
  i64 q = 0x100000000LL;
  EXPECT_EQ(os_interlock_inc64(&q), 0x100000001LL);
  EXPECT_EQ(os_interlock_dec64(&q), 0x100000000LL);
  EXPECT_EQ(os_interlock_add64(&q, 0x200000000LL), 0x300000000LL);
  EXPECT_EQ(os_interlock_compare_and_swap64(&q, 1, 2), 0x300000000LL);
  EXPECT_EQ(os_interlock_bool_compare_and_swap64(&q, 0x300000000LL, 5), 1);
  EXPECT_EQ(os_interlock_write64(&q, 6), 5);
  EXPECT_EQ(os_interlock_read64(&q), 6);
  EXPECT_EQ(os_interlock_atomic_inc64_seq_cst(&q), 7);
  EXPECT_EQ(os_interlock_atomic_inc64_relaxed(&q, 0), 8);
  int a = 0, b = 0;
  void* p = &a;
  EXPECT_EQ(os_interlock_pointer_write(&p, &b), &a);
  EXPECT_EQ(p, &b);
}

// A failed try must leave the word as found, here 5, and add one to the failure counter when one
// is given; a null counter is accepted.
TEST(OsInterlock, TryLockOwnsOnlyAFreeWord) {
  i32 w = 5, fails = 0;
  EXPECT_EQ(os_interlock_lock(&w, &fails), 0);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(fails, 1);
  EXPECT_EQ(os_interlock_lock(&w, nullptr), 0);
  EXPECT_EQ(os_interlock_lock_times(&w, 1), 0);
  EXPECT_EQ(os_interlock_lock_times(&w, 3), 0);
  EXPECT_EQ(w, 5);

  w = 0;
  EXPECT_EQ(os_interlock_lock(&w, &fails), 1);
  EXPECT_EQ(w, 1);
  // The locks do not know their owner: a second try by the same thread fails too.
  EXPECT_EQ(os_interlock_lock_no_wait(&w), 0);
  os_interlock_release(&w);
  EXPECT_EQ(os_interlock_lock_times(&w, 1), 1);
  os_interlock_release(&w);
  EXPECT_EQ(w, 0);
  // Neither the successful lock nor the calls without a counter have changed it since the first
  // failure.
  EXPECT_EQ(fails, 1);

  EXPECT_EQ(os_interlock_atomic_lock(&w, &fails, 0, 0), 1);
  EXPECT_EQ(os_interlock_atomic_lock(&w, &fails, 0, 0), 0);
  EXPECT_EQ(fails, 2);
  os_interlock_atomic_release(&w, 0, 0);
  EXPECT_EQ(w, 0);
}

TEST(OsInterlock, SharedExclusiveWord) {
  struct Case {
    i32 before;
    i32 result;
    i32 after;
  };
  // The top bit marks the exclusive holder; the bits below count the shared ones.
  const i32 X = static_cast<i32>(0x80000000u);
  // Exclusive needs the whole word to be 0. Three shared holders, an exclusive holder, or the top
  // bit with a count of 2 all refuse it and stay unchanged.
  const Case x_cases[] = {{0, 1, X}, {3, 0, 3}, {X, 0, X}, {X + 2, 0, X + 2}};
  for (const Case& c : x_cases) {
    i32 w = c.before;
    EXPECT_EQ(os_interlock_x_lock_no_wait(&w), c.result) << c.before;
    EXPECT_EQ(w, c.after) << c.before;
  }
  // Shared needs only the top bit clear: 4 holders become 5, while a refused try must leave no
  // extra count behind.
  const Case s_cases[] = {{0, 1, 1}, {4, 1, 5}, {X, 0, X}};
  for (const Case& c : s_cases) {
    i32 w = c.before, fails = 0;
    EXPECT_EQ(os_interlock_s_lock(&w, &fails), c.result) << c.before;
    EXPECT_EQ(w, c.after) << c.before;
    EXPECT_EQ(fails, 1 - c.result);
  }
  i32 w = 0;
  ASSERT_EQ(os_interlock_x_lock_no_wait(&w), 1);
  os_interlock_x_unlock(&w);
  ASSERT_EQ(os_interlock_s_lock(&w, nullptr), 1);
  os_interlock_s_unlock(&w);
  EXPECT_EQ(w, 0);
}

// Spin-lock passes: `busy` failures before the lock is free.
struct SpinFake {
  static inline int busy, yields, tries;
  static int trylock(pthread_spinlock_t*) {
    ++tries;
    // Counts down the planned failures: with busy = 2 the calls give EBUSY, EBUSY, then 0.
    return busy-- > 0 ? EBUSY : 0;
  }
  static int yield() {
    ++yields;
    return 0;
  }
};

// A pass is spin_count tries; the thread yields only when a whole pass has failed.
TEST(OsInterlock, SpinEnterYieldsAfterEachPass) {
  SysfnGuard guard;
  g_os_sysfn.spin_trylock = SpinFake::trylock;
  g_os_sysfn.sched_yield = SpinFake::yield;
  pthread_spinlock_t lock;
  struct Case {
    u32 spin_count;
    int busy;
    int yields;
  };
  // With a count of 3 and 7 failures, tries 1 to 3 and 4 to 6 each end in a yield, the 7th fails
  // and the 8th succeeds: 2 yields. With 3000, the 3000th try still belongs to the first pass, so
  // 2999 failures give no yield and 3000 give one. In the last row an uncapped count of 100000
  // would give none.
  const Case cases[] = {
      {0, 5, 5},          // a count of 0 yields after every failed try
      {3, 7, 2},          // passes of 3 tries
      {3000, 2999, 0},    // default: no yield within the first pass
      {3000, 3000, 1},
      {100000, 65535, 1},  // above the 16-bit pass counter: taken as 65535
  };
  for (const Case& c : cases) {
    global_os_var.spin_count = c.spin_count;
    SpinFake::busy = c.busy;
    SpinFake::yields = SpinFake::tries = 0;
    spinp_enter(&lock);
    EXPECT_EQ(SpinFake::yields, c.yields) << c.spin_count << "/" << c.busy;
    // One successful try follows the failures. c.busy is used because SpinFake::busy has been
    // counted down by now.
    EXPECT_EQ(SpinFake::tries, c.busy + 1);
  }
}

TEST(OsInterlock, SpinEnterTakesRealLock) {
  pthread_spinlock_t lock;
  ASSERT_EQ(pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE), 0);
  spinp_enter(&lock);
  EXPECT_EQ(pthread_spin_trylock(&lock), EBUSY);
  pthread_spin_unlock(&lock);
  pthread_spin_destroy(&lock);
}

// EBUSY is the one error worth another try. Any other would otherwise spin forever, so the enter
// must halt.
TEST(OsInterlockDeathTest, SpinEnterHaltsOnFailureOtherThanBusy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.spin_trylock = [](pthread_spinlock_t*) { return EINVAL; };
        pthread_spinlock_t lock;
        spinp_enter(&lock);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): spin2_enter ERROR");
}

}  // namespace
