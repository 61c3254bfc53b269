// Manual-reset events, process-private and shared.
#include "os/os_event.h"

#include <cerrno>

#include "os/os_sysfn.h"

namespace {

// Builds events from a flag, a mutex and a condition: setting raises the flag and wakes waiters,
// and the flag stays raised until a reset, so later waits return at once. The os_event2 calls go
// through common helpers, whose fail_case decides whether an error halts the process or is
// described to the caller. The os_sevent calls lock through sevent_lock, which recovers from a
// process that died holding the mutex, and they halt on most errors. An event must be created
// before other use and freed once nobody waits on it.
constexpr const char* T_CREATE = "os_event2_create failure";
constexpr const char* T_FREE = "os_event2_free failure";
constexpr const char* T_SET = "os_event2_set failure";
constexpr const char* T_RESET = "os_event2_reset failure";
constexpr const char* T_WAIT = "os_event2_wait failure";
constexpr const char* T_SHARE = "os_event2_create_share failure";

// Failure sink of one operation: either a fatal stop or a text for the caller.
struct fail_case {
  const char* text;
  bool halting;
  char* desc;  // text buffer of the `_with_desc` forms, or null
  // Returns false so that a helper can write `return f.report(rc)` and give its caller 0.
  bool report(int rc) const {
    if (halting) os_halt(text, -1);
    os_desc_write(desc, text, rc);
    return false;
  }
};

i32 create(os_event2* ev, const fail_case& f) {
  if (f.desc) f.desc[0] = '\0';
  ev->flag = 0;
  int rc = g_os_sysfn.mutex_init(&ev->mutex, nullptr);
  if (rc != 0) return f.report(rc);
  rc = os_cond_init_monotonic(&ev->cond, false);
  if (rc != 0) return f.report(rc);
  return 1;
}

// The condition is destroyed only if the mutex was, and the first error is the one reported.
i32 free_event(os_event2* ev, const fail_case& f) {
  if (f.desc) f.desc[0] = '\0';
  int rc = g_os_sysfn.mutex_destroy(&ev->mutex);
  if (rc == 0) rc = g_os_sysfn.cond_destroy(&ev->cond);
  if (rc != 0) return f.report(rc);
  return 1;
}

i32 set(os_event2* ev, const fail_case& f) {
  if (f.desc) f.desc[0] = '\0';
  int rc = g_os_sysfn.mutex_lock(&ev->mutex);
  if (rc != 0) return f.report(rc);
  // Waiters are woken only on the change from 0 to 1; setting an event that is already set does
  // nothing more.
  if (ev->flag != 1) {
    ev->flag = 1;
    rc = g_os_sysfn.cond_broadcast(&ev->cond);
  }
  // The mutex is released even when the broadcast failed, and the earlier error takes precedence
  // in the report.
  int urc = g_os_sysfn.mutex_unlock(&ev->mutex);
  if (rc == 0) rc = urc;
  if (rc != 0) return f.report(rc);
  return 1;
}

i32 reset(os_event2* ev, const fail_case& f) {
  if (f.desc) f.desc[0] = '\0';
  int rc = g_os_sysfn.mutex_lock(&ev->mutex);
  if (rc != 0) return f.report(rc);
  ev->flag = 0;
  rc = g_os_sysfn.mutex_unlock(&ev->mutex);
  if (rc != 0) return f.report(rc);
  return 1;
}

// One wait: untimed when `deadline` is null.  1 woken or already set, 0 timed out.
i32 wait(os_event2* ev, const struct timespec* deadline, const fail_case& f) {
  if (f.desc) f.desc[0] = '\0';
  int rc = g_os_sysfn.mutex_lock(&ev->mutex);
  if (rc != 0) return f.report(rc);
  i32 result = 1;
  if (ev->flag != 1) {
    rc = deadline ? g_os_sysfn.cond_timedwait(&ev->cond, &ev->mutex, deadline)
                  : g_os_sysfn.cond_wait(&ev->cond, &ev->mutex);
    // A timeout is a normal answer, so rc is cleared to keep it from the failure path. The mutex
    // is held again at this point, as after a wake-up, and the unlock below is still needed.
    if (rc == ETIMEDOUT && deadline) {
      result = 0;
      rc = 0;
    }
  }
  int urc = g_os_sysfn.mutex_unlock(&ev->mutex);
  if (rc == 0) rc = urc;
  if (rc != 0) return f.report(rc);
  return result;
}

// Shared events: create the robust process-shared form.
void create_share(os_event2* ev) {
  ev->flag = 0;
  pthread_mutexattr_t attr;
  const char* failed = nullptr;
  int rc = os_mutexattr_robust(&attr, &failed);
  if (rc == 0) {
    rc = g_os_sysfn.mutex_init(&ev->mutex, &attr);
    // An initialised mutex no longer depends on its attributes, so they can go at once. They are
    // destroyed only if os_mutexattr_robust succeeded.
    pthread_mutexattr_destroy(&attr);
  }
  if (rc == 0) rc = os_cond_init_monotonic(&ev->cond, true);
  if (rc != 0) os_halt(T_SHARE, -1);
}

// Takes the mutex of a shared event, rebuilding the event when the previous
// owner died holding it.  Returns the lock result other than a dead owner.
int sevent_lock(os_sevent* ev, const char* dead_text, const char* consistent_text) {
  int rc = g_os_sysfn.mutex_lock(&ev->mutex);
  // With EOWNERDEAD this thread does hold the mutex, so recovery can go on under the lock and the
  // function ends with 0, like a normal lock.
  if (rc != EOWNERDEAD) return rc;
  OS_ELOG(EL_INFO, "%s", dead_text);
  // This must come before the unlock: a robust mutex released without being marked consistent
  // becomes permanently unusable.
  int crc = g_os_sysfn.mutex_consistent(&ev->mutex);
  // The text serves as the format and must contain a single integer conversion for crc.
  if (crc != 0) OS_ELOG(EL_INFO, consistent_text, crc);
  // The dead process may have left the flag and condition in any state.
  os_sevent_init(ev);
  return 0;
}

// `all` chooses between waking all waiters and waking one. As in the private form, an event that
// is already set wakes nobody.
void sevent_set(os_sevent* ev, bool all, const char* dead_text, const char* consistent_text) {
  if (sevent_lock(ev, dead_text, consistent_text) != 0) os_halt(T_SET, -1);
  int rc = 0;
  if (ev->flag != 1) {
    ev->flag = 1;
    rc = all ? g_os_sysfn.cond_broadcast(&ev->cond) : g_os_sysfn.cond_signal(&ev->cond);
  }
  int urc = g_os_sysfn.mutex_unlock(&ev->mutex);
  if (rc != 0 || urc != 0) os_halt(T_SET, -1);
}

}  // namespace

// In the calls below, the plain form halts on failure, while the _with_desc form returns 0 and
// leaves a text in desc.
i32 os_event2_create(os_event2* ev) { return create(ev, {T_CREATE, true, nullptr}); }
i32 os_event2_create_with_desc(os_event2* ev, char* desc) { return create(ev, {T_CREATE, false, desc}); }
void os_event2_free(os_event2* ev) { free_event(ev, {T_FREE, true, nullptr}); }
i32 os_event2_free_with_desc(os_event2* ev, char* desc) { return free_event(ev, {T_FREE, false, desc}); }
i32 os_event2_set(os_event2* ev) { return set(ev, {T_SET, true, nullptr}); }
i32 os_event2_set_with_desc(os_event2* ev, char* desc) { return set(ev, {T_SET, false, desc}); }
void os_event2_reset(os_event2* ev) { reset(ev, {T_RESET, true, nullptr}); }
i32 os_event2_reset_with_desc(os_event2* ev, char* desc) { return reset(ev, {T_RESET, false, desc}); }
i32 os_event2_wait(os_event2* ev) { return wait(ev, nullptr, {T_WAIT, true, nullptr}); }
i32 os_event2_wait_with_desc(os_event2* ev, char* desc) { return wait(ev, nullptr, {T_WAIT, false, desc}); }

i32 os_event2_wait_timeout(os_event2* ev, u32 ms) {
  // Widening to 64 bits comes before the multiplication: 5000 ms is 5000000000 ns, beyond 32 bits.
  // The deadline is fixed before the mutex is taken, so time spent waiting for the mutex counts
  // against the timeout.
  struct timespec deadline = os_deadline_after_ns(static_cast<u64>(ms) * 1000000ULL);
  return wait(ev, &deadline, {T_WAIT, true, nullptr});
}

i32 os_event2_wait_timeout_with_desc(os_event2* ev, u32 ms, char* desc) {
  struct timespec deadline = os_deadline_after_ns(static_cast<u64>(ms) * 1000000ULL);
  return wait(ev, &deadline, {T_WAIT, false, desc});
}

i32 os_event2_wait_timeout_usec(os_event2* ev, u32 usec) {
  struct timespec deadline = os_deadline_after_ns(static_cast<u64>(usec) * 1000ULL);
  return wait(ev, &deadline, {T_WAIT, true, nullptr});
}

i32 os_event2_create_share(os_event2* ev) {
  // create_share halts on failure, so reaching the return means success.
  create_share(ev);
  return 1;
}

i32 os_event2_multiple_wait() { return 1; }

void os_sevent_create(os_sevent* ev) { create_share(ev); }

// Clears the flag and builds the condition anew but leaves the mutex alone, since sevent_lock
// calls this while holding it.
void os_sevent_init(os_sevent* ev) {
  ev->flag = 0;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  if (g_os_sysfn.condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) != 0) {
    pthread_condattr_destroy(&attr);
    return;  // the condition stays as it was
  }
  // Timed waits measure their deadline on this clock, so setting the system time neither stretches
  // nor shortens them.
  int rc = g_os_sysfn.condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = g_os_sysfn.cond_init(&ev->cond, &attr);
  pthread_condattr_destroy(&attr);
  if (rc != 0) os_halt(T_SHARE, -1);
}

void os_sevent_open(os_sevent*) {}

void os_sevent_free(os_sevent* ev) {
  int rc = g_os_sysfn.mutex_destroy(&ev->mutex);
  if (rc == 0) rc = g_os_sysfn.cond_destroy(&ev->cond);
  if (rc != 0) os_halt(T_FREE, -1);
}

void os_sevent_wait(os_sevent* ev) {
  if (sevent_lock(ev, "os_event2_wait return EOWNERDEAD", "os_event2_wait->pthread_mutex_consistent return %d") != 0)
    os_halt(T_WAIT, -1);
  int rc = 0;
  if (ev->flag != 1) rc = g_os_sysfn.cond_wait(&ev->cond, &ev->mutex);
  int urc = g_os_sysfn.mutex_unlock(&ev->mutex);
  if (rc != 0 || urc != 0) os_halt(T_WAIT, -1);
}

// Returns 1 if the event is set and 0 after a timeout. The 64-bit argument is not used.
i32 os_sevent_wait_timeout(os_sevent* ev, i64, u32 ms) {
  struct timespec deadline = os_deadline_after_ns(static_cast<u64>(ms) * 1000000ULL);
  if (sevent_lock(ev, "os_event2_wait return EOWNERDEAD", "os_event2_wait->pthread_mutex_consistent return %d") != 0)
    os_halt("os_event2_wait_timeout failure", -1);
  int rc = 0;
  // A wake-up that finds the flag still 0 waits again. The deadline is absolute, so repeated waits
  // do not extend the total time.
  while (ev->flag == 0) {
    rc = g_os_sysfn.cond_timedwait(&ev->cond, &ev->mutex, &deadline);
    if (rc != 0) break;
  }
  // The flag decides, not rc, so an event set just as the time ran out still gives 1.
  i32 result = ev->flag != 0;
  if (rc == ETIMEDOUT) rc = 0;
  int urc = g_os_sysfn.mutex_unlock(&ev->mutex);
  if (rc != 0 || urc != 0) os_halt(T_WAIT, -1);
  return result;
}

void os_sevent_reset(os_sevent* ev) {
  if (sevent_lock(ev, "os_sevent_reset return EOWNERDEAD", "os_sevent_reset->pthread_mutex_consistent return %d") !=
      0)
    os_halt(T_RESET, -1);
  ev->flag = 0;
  if (g_os_sysfn.mutex_unlock(&ev->mutex) != 0) os_halt(T_RESET, -1);
}

void os_sevent_set(os_sevent* ev) {
  sevent_set(ev, true, "os_sevent_set return EOWNERDEAD", "os_sevent_set->pthread_mutex_consistent return %d");
}

// Wakes one waiter, not all, but the flag stays 1, so threads that begin to wait later pass
// straight through until a reset.
void os_sevent_set_ex(os_sevent* ev) {
  sevent_set(ev, false, "os_sevent_set_ex return EOWNERDEAD", "os_sevent_set_ex->pthread_mutex_consistent return %d");
}

void os_sevent_force_broadcast(os_sevent* ev) {
  // A failed broadcast is logged without halting, and the flag then keeps its value.
  if (g_os_sysfn.cond_broadcast(&ev->cond) != 0) {
    OS_ELOG(EL_INFO, "os_sevent_force_broadcast return -1");
    return;
  }
  // Written without the mutex by design: a waiter between its test and its
  // wait may miss this wake-up.
  __atomic_store_n(&ev->flag, 1, __ATOMIC_RELAXED);
}
