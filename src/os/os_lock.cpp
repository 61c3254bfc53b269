// Reader-writer locks, counting semaphores and conditions.
#include "os/os_lock.h"

#include <cerrno>

#include "os/os_sysfn.h"
#include "os/os_thread.h"
#include "os/os_var.h"

namespace {

// Handles the result of each read-write lock call. The pthread functions return their error code
// instead of setting errno, so rc itself goes into the event, along with the call's name, before
// os_halt stops the process.
void rw_check(int rc, const char* call, const char* text) {
  if (QZ_LIKELY(rc == 0)) return;
  elog_st_report(ELOG_EVENT_CALL_FAILED, 2, call, rc);
  os_halt(text, -1);
}

// Counterpart for semaphores and conditions: it stops with the text alone and reports no event.
inline void check(int rc, const char* text) {
  if (QZ_UNLIKELY(rc != 0)) os_halt(text, -1);
}

constexpr const char* T_P = "os_semaphore_p failure";
constexpr const char* T_V = "os_semaphore_v failure";

// The count is stored without taking the mutex, so creation must finish before another thread uses
// the semaphore. The condition's clock has to agree with the deadlines that os_semaphore_p_timeout
// passes to it.
i32 sem_init(os_semaphore* sem, i32 count, const char* text) {
  check(g_os_sysfn.mutex_init(&sem->mutex, nullptr), text);
  check(os_cond_init_monotonic(&sem->cond, false), text);
  sem->count = count;
  return 1;
}

// Under the mutex: waits while no unit is available.
void wait_unit(os_semaphore* sem, const char* text) {
  while (sem->count <= 0) check(g_os_sysfn.cond_wait(&sem->cond, &sem->mutex), text);
}

}  // namespace

void os_rwlock_create(os_rwlock* lock) {
  rw_check(g_os_sysfn.rwlock_init(os_rwlock_sys(lock), nullptr), "pthread_rwlock_init",
           "rwlock_init failure in os_rwlock_create");
}

void os_rwlock_free(os_rwlock* lock) {
  rw_check(g_os_sysfn.rwlock_destroy(os_rwlock_sys(lock)), "pthread_rwlock_destroy", "os_rwlock_free failure");
}

void os_rwlock_s_lock(os_rwlock* lock) {
  rw_check(g_os_sysfn.rwlock_rdlock(os_rwlock_sys(lock)), "pthread_rwlock_rdlock", "os_rwlock_s_lock failure");
}

// Shared and exclusive holds are released by the same pthread call; the two unlock functions
// differ only in the text of a fatal stop.
void os_rwlock_s_unlock(os_rwlock* lock) {
  rw_check(g_os_sysfn.rwlock_unlock(os_rwlock_sys(lock)), "pthread_rwlock_unlock", "os_rwlock_s_unlock failure");
}

void os_rwlock_x_lock(os_rwlock* lock) {
  rw_check(g_os_sysfn.rwlock_wrlock(os_rwlock_sys(lock)), "pthread_rwlock_wrlock", "os_rwlock_x_lock failure");
}

void os_rwlock_x_unlock(os_rwlock* lock) {
  rw_check(g_os_sysfn.rwlock_unlock(os_rwlock_sys(lock)), "pthread_rwlock_unlock", "os_rwlock_x_unlock failure");
}

i32 os_semaphore_create(os_semaphore* sem) { return sem_init(sem, 1, "os_semaphore_create failure"); }

i32 os_semaphore_create2(os_semaphore* sem, i32 count) { return sem_init(sem, count, "os_semaphore_create2 failure"); }

i32 os_semaphore_free(os_semaphore* sem) {
  check(g_os_sysfn.mutex_destroy(&sem->mutex), "os_semaphore_free failure");
  check(g_os_sysfn.cond_destroy(&sem->cond), "os_semaphore_free failure");
  return 1;
}

// The test for a unit and the decrement happen under one hold of the mutex, so two woken waiters
// cannot take the same unit.
i32 os_semaphore_p(os_semaphore* sem) {
  check(g_os_sysfn.mutex_lock(&sem->mutex), T_P);
  wait_unit(sem, T_P);
  --sem->count;
  check(g_os_sysfn.mutex_unlock(&sem->mutex), T_P);
  return 1;
}

i32 os_semaphore_p_wevt(void* sess, os_semaphore* sem, u16 wait_id) {
  // A wait_id of 0xFFFF means there is no wait to record, so sess goes unused.
  if (wait_id == 0xFFFF) return os_semaphore_p(sem);
  check(g_os_sysfn.mutex_lock(&sem->mutex), T_P);
  i64 token = 0;
  // The wait is recorded only when the count shows that this thread is about to block. Otherwise
  // the token stays 0 and is passed to the reset as it is.
  if (sem->count <= 0) token = os_thread_waiting_set(sess, wait_id);
  wait_unit(sem, T_P);
  --sem->count;
  check(g_os_sysfn.mutex_unlock(&sem->mutex), T_P);
  os_thread_waiting_reset(sess, token);
  return 1;
}

i32 os_semaphore_p_timeout(os_semaphore* sem, u32 ms) {
  const char* text = "os_semaphore_p_timeout failure";
  // The product is widened to 64 bits because 5000 ms is already 5,000,000,000 ns, too large for a
  // u32. The deadline is fixed once, so spurious wakeups do not lengthen the wait.
  struct timespec deadline = os_deadline_after_ns(static_cast<u64>(ms) * 1000000ULL);
  check(g_os_sysfn.mutex_lock(&sem->mutex), text);
  while (sem->count <= 0) {
    int rc = g_os_sysfn.cond_timedwait(&sem->cond, &sem->mutex, &deadline);
    // A timeout leaves the loop instead of returning, so the count is looked at once more and a
    // unit posted right at the deadline is still taken.
    if (rc == ETIMEDOUT) break;
    check(rc, text);
  }
  i32 took = 0;
  if (sem->count > 0) {
    --sem->count;
    took = 1;
  }
  check(g_os_sysfn.mutex_unlock(&sem->mutex), text);
  return took;
}

// Waits for at least one unit, then takes all of them: a count of 3 returns 3 and leaves 0.
i32 os_semaphore_batch_p(os_semaphore* sem) {
  check(g_os_sysfn.mutex_lock(&sem->mutex), T_P);
  wait_unit(sem, T_P);
  i32 n = sem->count;
  sem->count = 0;
  check(g_os_sysfn.mutex_unlock(&sem->mutex), T_P);
  return n;
}

i32 os_semaphore_v(os_semaphore* sem) { return os_semaphore_batch_v(sem, 1); }

// Adds the units before signalling, all under the mutex, so a woken waiter finds them. One signal
// is sent per unit because a single signal is only sure to wake one waiter.
i32 os_semaphore_batch_v(os_semaphore* sem, i32 n) {
  check(g_os_sysfn.mutex_lock(&sem->mutex), T_V);
  sem->count += n;
  for (i32 i = 0; i < n; ++i) check(g_os_sysfn.cond_signal(&sem->cond), T_V);
  check(g_os_sysfn.mutex_unlock(&sem->mutex), T_V);
  return 1;
}

void os_cond_create(os_cond* cond, i32 count) {
  check(g_os_sysfn.cond_init(&cond->cond, nullptr), "os_cond_create failure");
  cond->count = count;
}

void os_cond_free(os_cond* cond) { check(g_os_sysfn.cond_destroy(&cond->cond), "os_cond_free failure"); }

// The caller enters holding the mutex and returns without it. The count is raised while the mutex
// is held, and the signal comes after the exit so that the woken thread does not run straight into
// a held mutex.
void os_cond_set(os_cond* cond, os_mutex2* mutex) {
  ++cond->count;
  os_mutex2_exit(mutex);
  check(g_os_sysfn.cond_signal(&cond->cond), "os_cond_set failure");
}

// Same order as os_cond_set, with n added in one step and then n signals.
void os_cond_set_ex(os_cond* cond, os_mutex2* mutex, i32 n) {
  cond->count += n;
  os_mutex2_exit(mutex);
  for (i32 i = 0; i < n; ++i) check(g_os_sysfn.cond_signal(&cond->cond), "os_cond_set_ex failure");
}
