// A fork beside a thread that holds one of the library's process-wide
// locks, as a host program that forks workers while its other threads work
// meets it.  The holder thread takes the lock and keeps it until the fork
// has happened or until the fork waits for it: a fork handler that takes
// the lock (or freezes its family) before the process forks waits for the
// holder, who sees the waiter and gives the lock back; a fork that does not
// copies the lock held, and the child, whose one call needs it, hangs.
// The child is waited for with a bound and then killed, so a hang fails
// the test and never the suite.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fork_holder {

using clock = std::chrono::steady_clock;

// A child's one call takes microseconds; this bounds one that hangs on a
// busy machine or under a sanitizer.
constexpr auto CHILD_PATIENCE = std::chrono::seconds(10);
// The holder's patience with a fork whose wait it cannot see (a C library
// that does not mark a contended mutex as glibc does): then it lets go.
constexpr auto HOLDER_PATIENCE = std::chrono::seconds(5);

// Whether another thread waits for `m`, which the caller holds: glibc marks
// a contended mutex with a lock word above 1.
inline bool has_waiter(pthread_mutex_t* m) {
#if defined(__GLIBC__)
  return __atomic_load_n(&m->__data.__lock, __ATOMIC_ACQUIRE) > 1;
#else
  (void)m;
  return false;
#endif
}

// The exit status of child `pid` (128 + the signal that ended it), or -1
// when it was still running after `patience` (then it is killed).
inline int wait_child(pid_t pid, clock::duration patience) {
  const auto deadline = clock::now() + patience;
  int st = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    if (w < 0 || clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  return -1;
}

// A lock of the library: how a thread takes and gives it, and its system
// mutex (the one the fork's step waits on).
struct lock {
  const char* what;
  void (*take)();
  void (*give)();
  pthread_mutex_t* (*mutex)();
};

// The exit status of a child that ran `call` (its result is the status),
// forked while another thread held `l`; -1 when the child hung.
inline int fork_beside(const lock& l, int (*call)()) {
  std::atomic<bool> held{false}, forked{false};
  std::thread holder([&] {
    l.take();
    held = true;
    pthread_mutex_t* m = l.mutex();
    const auto until = clock::now() + HOLDER_PATIENCE;
    while (!forked.load() && !has_waiter(m) && clock::now() < until) std::this_thread::yield();
    l.give();
    // Alive until the fork is over: a thread that ended unjoined before the
    // fork is a leak in the child's eyes (ThreadSanitizer reports it).
    while (!forked.load()) std::this_thread::yield();
  });
  while (!held.load()) std::this_thread::yield();
  const pid_t pid = ::fork();
  if (pid == 0) {
    alarm(60);  // never outlives a parent that stopped waiting
    _exit(call());
  }
  forked = true;
  holder.join();
  return pid < 0 ? -2 : wait_child(pid, CHILD_PATIENCE);
}

}  // namespace fork_holder
