// The fork handler: a lock that a run-time library takes only inside its
// calls (here a stand-in mutex, taken inside the gate of such calls) is
// never held in a child forked while another thread is inside one of
// them, nested calls included; steps enrolled by rank run in rank order
// before the fork and in the reverse order after it on both sides; and
// the child counts one fork generation more.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "os/os_fork.h"

namespace {

pthread_mutex_t g_fork_lib_lock = PTHREAD_MUTEX_INITIALIZER;  // the library's own lock
std::atomic<bool> g_fork_lib_inside{false};

// One call into the stand-in library: its lock taken for a while.  The
// nested call is how a wrapper that calls another wrapper looks.
void fork_library_call() {
  const os_lib_call outer;
  const os_lib_call nested;
  pthread_mutex_lock(&g_fork_lib_lock);
  g_fork_lib_inside = true;
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  g_fork_lib_inside = false;
  pthread_mutex_unlock(&g_fork_lib_lock);
}

// The child's exit status: 0 when the stand-in lock is free and the
// generation went up by one, else 1; -1 when it did not end in 10 s.
int fork_child_status(pid_t pid) {
  for (int i = 0; i < 10000; ++i) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

TEST(OsFork, NoChildFindsALockHeldInsideAGatedCall) {
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop) fork_library_call();
  });
  int bad = 0;
  for (int n = 0; n < 200 && bad == 0; ++n) {
    // Fork while the other thread is inside a call (the gate makes the
    // fork wait for it to leave).
    while (!g_fork_lib_inside) std::this_thread::yield();
    const u32 gen = os_fork_gen();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(pthread_mutex_trylock(&g_fork_lib_lock) == 0 && os_fork_gen() == gen + 1 ? 0 : 1);
    if (fork_child_status(pid) != 0) ++bad;
  }
  stop = true;
  caller.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(os_fork_gen(), 0u);
}

namespace {

std::string g_fork_trace;  // the steps of the last fork, in the order they ran
void fork_step(const char* s) { g_fork_trace += s; }

}  // namespace

TEST(OsFork, StepsRunInRankOrderBeforeTheForkAndReversedAfterIt) {
  // Two ranks that no library module takes in this program's build are
  // not to be had: take the first free ones, or skip.
  const os_fork_step a_prep = [] { fork_step("A"); }, a_after = [] { fork_step("a"); };
  const os_fork_step b_prep = [] { fork_step("B"); }, b_after = [] { fork_step("b"); };
  i32 first = -1, second = -1;
  for (i32 r = 0; r < OS_FORK_RANKS && second < 0; ++r) {
    if (os_fork_enrol(r, first < 0 ? a_prep : b_prep, first < 0 ? a_after : b_after,
                      first < 0 ? a_after : b_after) != 0)
      continue;
    (first < 0 ? first : second) = r;
  }
  if (second < 0) GTEST_SKIP() << "every rank is taken in this program";
  EXPECT_EQ(os_fork_enrol(first, a_prep, a_after, a_after), 0) << "the same steps again";
  EXPECT_EQ(os_fork_enrolled() & (1u << first | 1u << second), 1u << first | 1u << second);
  EXPECT_EQ(os_fork_refused(), 0u);
  EXPECT_EQ(os_fork_enrol(first, b_prep, b_after, b_after), -1) << "other steps on a taken rank";
  EXPECT_EQ(os_fork_refused(), 1u << first) << "the refusal is kept";
  EXPECT_EQ(os_fork_enrol(OS_FORK_RANKS, a_prep, a_after, a_after), -1);
  EXPECT_EQ(os_fork_refused(), 1u << first | 1u << 31);
  g_fork_trace.clear();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(g_fork_trace == "ABba" ? 0 : 1);
  EXPECT_EQ(fork_child_status(pid), 0);
  EXPECT_EQ(g_fork_trace, "ABba");
}
