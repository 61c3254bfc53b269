// The library's one fork handler: the enrolled steps by rank, run around
// every fork of the process, the fork generation, and the gate of calls
// into run-time libraries (its own steps sit at OS_FORK_LIB_CALLS).
#include "os/os_fork.h"

#include <pthread.h>

#include <atomic>

#include "os/os_interlock.h"

namespace {

struct steps {
  std::atomic<os_fork_step> prepare;
  std::atomic<os_fork_step> parent;
  std::atomic<os_fork_step> child;
  std::atomic<u8> taken;
};

steps g_steps[OS_FORK_RANKS];
std::atomic<u32> g_refused{0};
std::atomic<u32> g_gen{0};
pthread_once_t g_once = PTHREAD_ONCE_INIT;
// The steps of a fork are those enrolled when it began: an enrolment
// during a fork only counts for the next one.  The record is the forking
// thread's own, one bit a rank: the C library runs each handler outside
// its own lock, so a second thread's fork may begin its prepare steps
// while the first fork runs its steps after it (they wait for each other
// in the steps' locks, never in this record).
constinit thread_local u32 t_ran = 0;
static_assert(OS_FORK_RANKS <= 32, "a fork's record keeps one bit a rank");

void before_fork() {
  u32 ran = 0;
  for (i32 r = 0; r < OS_FORK_RANKS; ++r) {
    if (g_steps[r].taken.load(std::memory_order_acquire) != 1) continue;
    ran |= 1u << r;
    const os_fork_step f = g_steps[r].prepare.load(std::memory_order_relaxed);
    if (f != nullptr) f();
  }
  t_ran = ran;
}

void after_fork(bool in_child) {
  const u32 ran = t_ran;
  t_ran = 0;
  for (i32 r = OS_FORK_RANKS; r-- > 0;) {
    if ((ran & (1u << r)) == 0) continue;
    const os_fork_step f = (in_child ? g_steps[r].child : g_steps[r].parent).load(std::memory_order_relaxed);
    if (f != nullptr) f();
  }
}

void in_parent() { after_fork(false); }

void in_child() {
  g_gen.fetch_add(1, std::memory_order_relaxed);
  after_fork(true);
}

// The gate's waits: a thread that found it closed, and the fork that
// closed it, wait on g_gate_cv under g_gate_mutex.  The fork keeps the
// mutex from its prepare step to the steps after it, so that no thread of
// the parent holds it in the child.
pthread_mutex_t g_gate_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_gate_cv = PTHREAD_COND_INITIALIZER;

void gate_close() {
  pthread_mutex_lock(&g_gate_mutex);
  os_lib_gate_g.closed.store(1, std::memory_order_seq_cst);
  while (os_lib_gate_g.inside.load(std::memory_order_seq_cst) != 0) pthread_cond_wait(&g_gate_cv, &g_gate_mutex);
}

void gate_open_parent() {
  os_lib_gate_g.closed.store(0, std::memory_order_seq_cst);
  pthread_cond_broadcast(&g_gate_cv);
  pthread_mutex_unlock(&g_gate_mutex);
}

// The child has no thread inside and none waiting: the count may hold a
// parent's thread that was on its way out, and the condition variable its
// waiters.
void gate_open_child() {
  os_lib_gate_g.inside.store(0, std::memory_order_relaxed);
  os_lib_gate_g.closed.store(0, std::memory_order_seq_cst);
  g_gate_cv = PTHREAD_COND_INITIALIZER;
  pthread_mutex_unlock(&g_gate_mutex);
}

void install() {
  g_steps[OS_FORK_LIB_CALLS].prepare.store(gate_close, std::memory_order_relaxed);
  g_steps[OS_FORK_LIB_CALLS].parent.store(gate_open_parent, std::memory_order_relaxed);
  g_steps[OS_FORK_LIB_CALLS].child.store(gate_open_child, std::memory_order_relaxed);
  g_steps[OS_FORK_LIB_CALLS].taken.store(1, std::memory_order_release);
  (void)pthread_atfork(before_fork, in_parent, in_child);
}

void refuse(i32 rank) {
  g_refused.fetch_or(rank >= 0 && rank < OS_FORK_RANKS ? 1u << rank : 1u << 31, std::memory_order_relaxed);
}

}  // namespace

i32 os_fork_enrol(i32 rank, os_fork_step prepare, os_fork_step parent, os_fork_step child) {
  if (rank < 0 || rank >= OS_FORK_RANKS) {
    refuse(rank);
    return -1;
  }
  (void)pthread_once(&g_once, install);
  steps& s = g_steps[rank];
  u8 free_rank = 0;
  if (!s.taken.compare_exchange_strong(free_rank, 2, std::memory_order_acq_rel)) {
    // Taken (or being taken) already: the same steps are welcome again.
    while (s.taken.load(std::memory_order_acquire) == 2) os_cpu_relax();
    if (s.prepare.load() == prepare && s.parent.load() == parent && s.child.load() == child) return 0;
    refuse(rank);
    return -1;
  }
  s.prepare.store(prepare, std::memory_order_relaxed);
  s.parent.store(parent, std::memory_order_relaxed);
  s.child.store(child, std::memory_order_relaxed);
  s.taken.store(1, std::memory_order_release);
  return 0;
}

os_lib_gate os_lib_gate_g{};
constinit thread_local u32 os_lib_depth = 0;

void os_lib_gate_wait(void) {
  pthread_mutex_lock(&g_gate_mutex);
  if (os_lib_gate_g.inside.fetch_sub(1, std::memory_order_seq_cst) == 1) pthread_cond_broadcast(&g_gate_cv);
  while (os_lib_gate_g.closed.load(std::memory_order_seq_cst) != 0) pthread_cond_wait(&g_gate_cv, &g_gate_mutex);
  pthread_mutex_unlock(&g_gate_mutex);
}

void os_lib_gate_left(void) {
  pthread_mutex_lock(&g_gate_mutex);
  pthread_cond_broadcast(&g_gate_cv);
  pthread_mutex_unlock(&g_gate_mutex);
}

u32 os_fork_gen(void) { return g_gen.load(std::memory_order_relaxed); }

u32 os_fork_enrolled(void) {
  u32 mask = 0;
  for (i32 r = 0; r < OS_FORK_RANKS; ++r)
    if (g_steps[r].taken.load(std::memory_order_acquire) == 1) mask |= 1u << r;
  return mask;
}

u32 os_fork_refused(void) { return g_refused.load(std::memory_order_relaxed); }

void os_fork_prepare(void) { before_fork(); }
void os_fork_parent(void) { after_fork(false); }

// The fork holds the gate's mutex from the gate's step to the gate's step
// after it, around the steps of every family that freezes.
void os_fork_thaw_wait(void) {
  pthread_mutex_lock(&g_gate_mutex);
  pthread_mutex_unlock(&g_gate_mutex);
}

void os_fork_freeze_family(os_fork_freeze& freeze, pthread_mutex_t* (*at)(u32 i), u32 n) {
  freeze.on.store(1, std::memory_order_seq_cst);
  for (u32 i = 0; i < n; ++i) {
    pthread_mutex_t* m = at(i);
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
}

void os_fork_thaw_family(os_fork_freeze& freeze) { freeze.on.store(0, std::memory_order_seq_cst); }

void os_fork_thaw_family_child(os_fork_freeze& freeze, pthread_mutex_t* (*at)(u32 i), u32 n) {
  for (u32 i = 0; i < n; ++i) (void)pthread_mutex_init(at(i), nullptr);
  freeze.on.store(0, std::memory_order_relaxed);
}

void os_fork_hold(os_fork_held* locks, u32 n) {
  for (u32 i = 0; i < n; ++i) locks[i].taken = locks[i].mutex != nullptr && pthread_mutex_lock(locks[i].mutex) == 0;
}

void os_fork_unhold(os_fork_held* locks, u32 n) {
  for (u32 i = n; i-- > 0;) {
    if (locks[i].taken != 0) (void)pthread_mutex_unlock(locks[i].mutex);
    locks[i].taken = 0;
  }
}
