// Events: flag behaviour, deadlines, failure texts and stops, shared
// events across processes and their repair after a dead owner.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os_event.h"
#include "os_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exercises the event calls by swapping entries of the g_os_sysfn table for failing, counting or
// recording functions, then checking results, flag, text and log. fail_cases pairs each broken
// primitive with an operation; one test runs that list through the forms that return 0 and write a
// text, another through the halting forms in child processes. Shared events are placed in memory
// that a forked child also sees, so both processes work on one flag and one mutex. A replaced
// entry stays in effect until it is put back, so tests that free an event afterwards restore the
// defaults first.
std::string desc_of(const char* what, int err) {
  return std::string(what) + "(" + std::to_string(err) + ":" + strerror(err) + ")";
}

TEST(OsEvent, ManualResetFlag) {
  SysfnGuard guard;
  // Static because the function table holds plain function pointers, which a capturing lambda
  // cannot become. It outlives one run of the test, hence the explicit zero below.
  static int broadcasts;
  broadcasts = 0;
  g_os_sysfn.cond_broadcast = [](pthread_cond_t* c) {
    ++broadcasts;
    return pthread_cond_broadcast(c);
  };
  os_event2 ev;
  ASSERT_EQ(os_event2_create(&ev), 1);
  EXPECT_EQ(ev.flag, 0);
  // A 0 ms wait on a clear event is already due.
  auto t0 = Clock::now();
  EXPECT_EQ(os_event2_wait_timeout(&ev, 0), 0);
  EXPECT_EQ(os_event2_wait_timeout_usec(&ev, 0), 0);
  // The bound is loose on purpose: it tells "no wait" from a hang without failing on a loaded
  // machine.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  t0 = Clock::now();
  EXPECT_EQ(os_event2_wait_timeout(&ev, 30), 0);
  // One millisecond less than asked for leaves room for rounding between the wait and this clock.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(29));

  EXPECT_EQ(os_event2_set(&ev), 1);
  EXPECT_EQ(os_event2_set(&ev), 1);
  EXPECT_EQ(broadcasts, 1);  // an already set event wakes nobody again
  EXPECT_EQ(os_event2_wait(&ev), 1);  // set: returns at once and stays set
  EXPECT_EQ(os_event2_wait_timeout(&ev, 0), 1);
  EXPECT_EQ(ev.flag, 1);
  os_event2_reset(&ev);
  EXPECT_EQ(ev.flag, 0);
  EXPECT_EQ(os_event2_wait_timeout(&ev, 0), 0);
  os_event2_free(&ev);
  EXPECT_EQ(os_event2_multiple_wait(), 1);
}

// Monotonic clock stand-in and the deadline handed to the timed wait.
struct DeadlineFake {
  // Static so that the plain functions below can reach them. A test sets `now` before a wait and
  // reads `seen` after it.
  static inline struct timespec now, seen;
  static int clock(clockid_t id, struct timespec* ts) {
    EXPECT_EQ(id, CLOCK_MONOTONIC);
    *ts = now;
    return 0;
  }
  static int timedwait(pthread_cond_t*, pthread_mutex_t*, const struct timespec* ts) {
    seen = *ts;
    // Reports the time-out at once, so even the 49-day case costs no real time and the wait ends
    // with 0.
    return ETIMEDOUT;
  }
};

// The deadline is the current time plus the time-out, with tv_nsec kept below 1,000,000,000;
// pthread_cond_timedwait refuses a larger value with EINVAL.
TEST(OsEvent, DeadlineCarriesNanosecondsIntoSeconds) {
  SysfnGuard guard;
  g_os_sysfn.clock_gettime = DeadlineFake::clock;
  g_os_sysfn.cond_timedwait = DeadlineFake::timedwait;
  os_event2 ev;
  os_event2_create(&ev);
  struct Case {
    long now_ns;
    u32 ms;
    time_t sec;
    long nsec;
  };
  // Every row starts at second 100. In the last one 4294967295 ms is 4294967 s and 295 ms;
  // 999999999 + 295000000 ns gives 1294999999, so one second carries: 100 + 4294967 + 1 = 4295068,
  // with 294999999 ns left.
  const Case cases[] = {
      {0, 1500, 101, 500000000},            // 1 s and 500,000,000 ns ahead
      {600000000, 1500, 102, 100000000},    // 1.1e9 ns carries one second
      {500000000, 500, 101, 0},             // exactly 1e9 carries
      {499999999, 500, 100, 999999999},     // just below stays
      {999999999, 4294967295u, 4295068, 294999999},  // largest time-out
  };
  for (const Case& c : cases) {
    DeadlineFake::now = {100, c.now_ns};
    EXPECT_EQ(os_event2_wait_timeout(&ev, c.ms), 0);
    EXPECT_EQ(DeadlineFake::seen.tv_sec, c.sec) << c.now_ns << "+" << c.ms;
    EXPECT_EQ(DeadlineFake::seen.tv_nsec, c.nsec) << c.now_ns << "+" << c.ms;
  }
  // The same sum through the microsecond form and the shared form: 100.6 s plus 1.5 s is 102.1 s
  // in both.
  DeadlineFake::now = {100, 600000000};
  EXPECT_EQ(os_event2_wait_timeout_usec(&ev, 1500000), 0);
  EXPECT_EQ(DeadlineFake::seen.tv_sec, 102);
  EXPECT_EQ(DeadlineFake::seen.tv_nsec, 100000000);
  EXPECT_EQ(os_sevent_wait_timeout(&ev, 0, 1500), 0);
  EXPECT_EQ(DeadlineFake::seen.tv_sec, 102);
  EXPECT_EQ(DeadlineFake::seen.tv_nsec, 100000000);
  g_os_sysfn = os_sysfn_default();
  os_event2_free(&ev);
}

// Each failing primitive and the operations that meet it.
struct FailCase {
  const char* name;
  // Replaces one table entry; run after the event has been created, so that only the operation
  // under test meets the failure.
  std::function<void()> break_it;
  std::function<i32(os_event2*, char*)> op;
  const char* text;
  int err;
};

// The order matters: HaltingFormsStop matches its own array to this list by index, so a case added
// here needs its halting call at the same position there.
std::vector<FailCase> fail_cases() {
  return {
      {"create", [] { g_os_sysfn.mutex_init = [](pthread_mutex_t*, const pthread_mutexattr_t*) { return EAGAIN; }; },
       [](os_event2* ev, char* d) { return os_event2_create_with_desc(ev, d); }, "os_event2_create failure", EAGAIN},
      {"create-cond", [] { g_os_sysfn.cond_init = [](pthread_cond_t*, const pthread_condattr_t*) { return ENOMEM; }; },
       [](os_event2* ev, char* d) { return os_event2_create_with_desc(ev, d); }, "os_event2_create failure", ENOMEM},
      {"free", [] { g_os_sysfn.mutex_destroy = [](pthread_mutex_t*) { return EBUSY; }; },
       [](os_event2* ev, char* d) { return os_event2_free_with_desc(ev, d); }, "os_event2_free failure", EBUSY},
      {"set", [] { g_os_sysfn.mutex_lock = [](pthread_mutex_t*) { return EINVAL; }; },
       [](os_event2* ev, char* d) { return os_event2_set_with_desc(ev, d); }, "os_event2_set failure", EINVAL},
      {"set-wake", [] { g_os_sysfn.cond_broadcast = [](pthread_cond_t*) { return EINVAL; }; },
       [](os_event2* ev, char* d) { return os_event2_set_with_desc(ev, d); }, "os_event2_set failure", EINVAL},
      {"reset", [] { g_os_sysfn.mutex_lock = [](pthread_mutex_t*) { return EINVAL; }; },
       [](os_event2* ev, char* d) { return os_event2_reset_with_desc(ev, d); }, "os_event2_reset failure", EINVAL},
      {"wait", [] { g_os_sysfn.cond_wait = [](pthread_cond_t*, pthread_mutex_t*) { return EPERM; }; },
       [](os_event2* ev, char* d) { return os_event2_wait_with_desc(ev, d); }, "os_event2_wait failure", EPERM},
      {"wait-timeout",
       [] {
         g_os_sysfn.cond_timedwait = [](pthread_cond_t*, pthread_mutex_t*, const struct timespec*) { return EINVAL; };
       },
       [](os_event2* ev, char* d) { return os_event2_wait_timeout_with_desc(ev, 10, d); }, "os_event2_wait failure",
       EINVAL},
  };
}

TEST(OsEvent, WithDescFormsWriteFailureText) {
  for (const FailCase& c : fail_cases()) {
    SysfnGuard guard;
    os_event2 ev;
    os_event2_create(&ev);
    c.break_it();
    // Old content makes a call that leaves the buffer alone visible.
    char desc[4096] = "stale";
    EXPECT_EQ(c.op(&ev, desc), 0) << c.name;
    EXPECT_EQ(desc, desc_of(c.text, c.err)) << c.name;
    // A set event needs neither a broadcast nor a wait. The flag must be clear for the second call
    // to reach the broken primitive again in the set-wake and wait cases.
    ev.flag = 0;
    EXPECT_EQ(c.op(&ev, nullptr), 0) << c.name;  // failure shown by the result alone
    g_os_sysfn = os_sysfn_default();
    pthread_mutex_destroy(&ev.mutex);
  }
  // Success empties the buffer.
  os_event2 ev;
  char desc[4096] = "stale";
  ASSERT_EQ(os_event2_create_with_desc(&ev, desc), 1);
  EXPECT_STREQ(desc, "");
  strcpy(desc, "stale");
  // A time-out and a failure both return 0; only the empty or filled buffer tells them apart.
  EXPECT_EQ(os_event2_wait_timeout_with_desc(&ev, 0, desc), 0);  // time-out is not a failure
  EXPECT_STREQ(desc, "");
  EXPECT_EQ(os_event2_set_with_desc(&ev, desc), 1);
  EXPECT_EQ(os_event2_wait_with_desc(&ev, desc), 1);
  EXPECT_EQ(os_event2_reset_with_desc(&ev, desc), 1);
  EXPECT_EQ(os_event2_free_with_desc(&ev, desc), 1);
}

TEST(OsEventDeathTest, HaltingFormsStop) {
  // In this style each death test starts the test program afresh and runs up to its own statement,
  // so the case list is rebuilt there and threads of the parent do no harm.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One entry for each element of fail_cases, in the same order. Create and set appear twice
  // because two different primitives can break each of them.
  const std::function<void(os_event2*)> halting[] = {
      [](os_event2* ev) { os_event2_create(ev); },      [](os_event2* ev) { os_event2_create(ev); },
      [](os_event2* ev) { os_event2_free(ev); },        [](os_event2* ev) { os_event2_set(ev); },
      [](os_event2* ev) { os_event2_set(ev); },         [](os_event2* ev) { os_event2_reset(ev); },
      [](os_event2* ev) { os_event2_wait(ev); },        [](os_event2* ev) { os_event2_wait_timeout(ev, 10); },
  };
  auto cases = fail_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const FailCase& c = cases[i];
    // The statement runs in a child process, so the broken table entry never reaches the parent
    // and needs no guard. The pattern is searched for in the child's error output, which is why
    // the brackets of the halt code are escaped.
    EXPECT_EXIT(
        {
          use_printing_halt();
          os_event2 ev;
          os_event2_create(&ev);
          c.break_it();
          halting[i](&ev);
        },
        ::testing::KilledBySignal(SIGABRT), std::string("halt\\(-1\\): ") + c.text)
        << c.name;
  }
  EXPECT_EXIT(
      {
        use_printing_halt();
        g_os_sysfn.condattr_setpshared = [](pthread_condattr_t*, int) { return EINVAL; };
        os_event2 ev;
        os_event2_create_share(&ev);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): os_event2_create_share failure");
  // The shared wait has two texts: a failing lock names os_event2_wait_timeout, while a failing
  // timed wait, in the next block, names os_event2_wait.
  EXPECT_EXIT(
      {
        use_printing_halt();
        os_sevent ev;
        os_sevent_create(&ev);
        g_os_sysfn.mutex_lock = [](pthread_mutex_t*) { return EINVAL; };
        os_sevent_wait_timeout(&ev, 0, 10);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): os_event2_wait_timeout failure");
  EXPECT_EXIT(
      {
        use_printing_halt();
        os_sevent ev;
        os_sevent_create(&ev);
        g_os_sysfn.cond_timedwait = [](pthread_cond_t*, pthread_mutex_t*, const struct timespec*) { return EINVAL; };
        os_sevent_wait_timeout(&ev, 0, 10);
      },
      ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): os_event2_wait failure");
}

// Anonymous shared memory stays common to parent and child after fork, at the same address, so the
// pointer is good in both. The caller must free the event and then unmap it.
os_sevent* shared_event() {
  void* p = mmap(nullptr, sizeof(os_sevent), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  auto* ev = static_cast<os_sevent*>(p);
  os_sevent_create(ev);
  os_sevent_open(ev);
  return ev;
}

TEST(OsEvent, SharedEventWakesAnotherProcess) {
  os_sevent* ev = shared_event();
  pid_t child = fork();
  // The child reports through its exit status, since a failed EXPECT there would not reach the
  // parent. _exit skips the exit handlers and buffered output inherited from the parent.
  if (child == 0) _exit(os_sevent_wait_timeout(ev, 0, 10000) == 1 ? 0 : 1);
  // Gives the child time to start waiting. The result does not hang on it: the flag stays set, so
  // a late child returns at once.
  usleep(20000);
  os_sevent_set(ev);
  int status;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(os_sevent_wait_timeout(ev, 0, 0), 1);
  os_sevent_reset(ev);
  EXPECT_EQ(os_sevent_wait_timeout(ev, 0, 0), 0);
  os_sevent_set_ex(ev);
  // A wait without a deadline: it returns only because set_ex left the flag set.
  os_sevent_wait(ev);
  os_sevent_free(ev);
  munmap(ev, sizeof *ev);
}

// An owner's death turns the next lock of a robust mutex into EOWNERDEAD. Each operation must then
// log it, clear the flag, make the mutex usable and finish its own work.
TEST(OsEvent, SharedEventRebuiltAfterDeadOwner) {
  struct Case {
    const char* name;
    std::function<void(os_sevent*)> op;
    const char* line;
    i32 flag_after;
  };
  // The flag starts at 1 and the repair clears it. So the wait times out with 0 although the event
  // had been set, reset leaves 0, and both set forms raise it to 1 again.
  const Case cases[] = {
      {"wait", [](os_sevent* ev) { EXPECT_EQ(os_sevent_wait_timeout(ev, 0, 20), 0); },
       "os_event2_wait return EOWNERDEAD", 0},
      {"reset", os_sevent_reset, "os_sevent_reset return EOWNERDEAD", 0},
      {"set", os_sevent_set, "os_sevent_set return EOWNERDEAD", 1},
      {"set_ex", os_sevent_set_ex, "os_sevent_set_ex return EOWNERDEAD", 1},
  };
  for (const Case& c : cases) {
    os_sevent* ev = shared_event();
    ev->flag = 1;
    // The child dies inside an operation, holding the event's mutex.
    pid_t child = fork();
    if (child == 0) {
      pthread_mutex_lock(&ev->mutex);
      _exit(0);
    }
    int status;
    // The child must have ended before the operation starts; otherwise the mutex would still have
    // a living owner.
    waitpid(child, &status, 0);
    LogCapture log;
    c.op(ev);  // finds the event clear (waits and times out) and goes on
    EXPECT_TRUE(log.has(EL_INFO, c.line)) << c.name;
    EXPECT_EQ(ev->flag, c.flag_after) << c.name;
    // The mutex is healthy again.
    EXPECT_EQ(pthread_mutex_trylock(&ev->mutex), 0) << c.name;
    pthread_mutex_unlock(&ev->mutex);
    os_sevent_free(ev);
    munmap(ev, sizeof *ev);
  }
}

TEST(OsEvent, ForceBroadcastSetsFlagUnlessWakeFails) {
  SysfnGuard guard;
  os_sevent ev;
  os_sevent_create(&ev);
  os_sevent_force_broadcast(&ev);
  EXPECT_EQ(ev.flag, 1);
  // Cleared by hand so that the 0 checked after the failing broadcast shows that the flag was not
  // raised.
  ev.flag = 0;
  LogCapture log;
  g_os_sysfn.cond_broadcast = [](pthread_cond_t*) { return EINVAL; };
  os_sevent_force_broadcast(&ev);
  EXPECT_EQ(ev.flag, 0);
  EXPECT_TRUE(log.has(EL_INFO, "os_sevent_force_broadcast return -1"));
  g_os_sysfn = os_sysfn_default();
  os_sevent_free(&ev);
}

// With process sharing refused, init still clears the flag but does not run cond_init, so the
// existing condition is kept. Once sharing is accepted again, the same call builds the condition
// exactly once.
TEST(OsEvent, SharedInitKeepsConditionWhenSharingRefused) {
  SysfnGuard guard;
  os_sevent ev;
  os_sevent_create(&ev);
  ev.flag = 1;
  int inits = 0;
  static int* counter;
  counter = &inits;
  // Counts and then does the real work, so the event stays usable for the free at the end.
  g_os_sysfn.cond_init = [](pthread_cond_t* c, const pthread_condattr_t* a) {
    ++*counter;
    return pthread_cond_init(c, a);
  };
  g_os_sysfn.condattr_setpshared = [](pthread_condattr_t*, int) { return EINVAL; };
  os_sevent_init(&ev);
  EXPECT_EQ(ev.flag, 0);
  EXPECT_EQ(inits, 0);
  g_os_sysfn.condattr_setpshared = os_sysfn_default().condattr_setpshared;
  os_sevent_init(&ev);
  EXPECT_EQ(inits, 1);
  g_os_sysfn = os_sysfn_default();
  os_sevent_free(&ev);
}

}  // namespace
