// The call lock (see dpi_call_lock.h).  A waiter takes the next ticket and
// sleeps until `serving` reaches it; the holder that leaves advances
// `serving` and wakes the sleepers when a ticket beyond it was taken.  The
// ticket taken and the ticket served are both read-modify-writes in one
// total order, so either the leaver sees the waiter's ticket (and wakes
// it) or the waiter sees the advanced `serving` (and does not sleep); a
// sleep on an outdated `serving` returns at once (the futex compares it).
// The leaver counts itself in `leaving` before it advances `serving`:
// a thread that then gets the lock and frees the record sees the count in
// its drain, and waits until the leaver's last touch (the decrement) is
// done.
#include "dpi/core/dpi_call_lock.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// This thread's mark: the address of a thread-local byte.
thread_local char t_self;
uintptr_t self() { return reinterpret_cast<uintptr_t>(&t_self); }

u32 load(const u32* w) { return __atomic_load_n(w, __ATOMIC_SEQ_CST); }

void sleep_while(u32* word, u32 seen) {
  (void)syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wake_all(u32* word) { (void)syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr, nullptr, 0); }

void become_owner(dpi_call_lock* l) {
  __atomic_store_n(&l->owner, self(), __ATOMIC_RELAXED);
  l->depth = 1;
}

}  // namespace

void dpi_call_lock_init(dpi_call_lock* l) {
  __atomic_store_n(&l->next, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&l->serving, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&l->owner, uintptr_t{0}, __ATOMIC_RELAXED);
  l->depth = 0;
  __atomic_store_n(&l->leaving, 0u, __ATOMIC_RELAXED);
}

void dpi_call_lock_enter(dpi_call_lock* l) {
  if (dpi_call_lock_held(l) != 0) {
    ++l->depth;
    return;
  }
  const u32 ticket = __atomic_fetch_add(&l->next, 1u, __ATOMIC_SEQ_CST);
  for (;;) {
    const u32 now = load(&l->serving);
    if (now == ticket) break;
    sleep_while(&l->serving, now);
  }
  become_owner(l);
}

i32 dpi_call_lock_try(dpi_call_lock* l) {
  if (dpi_call_lock_held(l) != 0) {
    ++l->depth;
    return 1;
  }
  // Free exactly when every ticket handed out has been served: take the
  // next one only then.
  u32 ticket = load(&l->serving);
  if (!__atomic_compare_exchange_n(&l->next, &ticket, ticket + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return 0;
  become_owner(l);
  return 1;
}

void dpi_call_lock_leave(dpi_call_lock* l) {
  if (--l->depth != 0) return;
  __atomic_store_n(&l->owner, uintptr_t{0}, __ATOMIC_RELAXED);
  __atomic_add_fetch(&l->leaving, 1u, __ATOMIC_SEQ_CST);
  const u32 served = __atomic_add_fetch(&l->serving, 1u, __ATOMIC_SEQ_CST);
  if (load(&l->next) != served) wake_all(&l->serving);
  // The last touch of the record.
  __atomic_sub_fetch(&l->leaving, 1u, __ATOMIC_RELEASE);
}

void dpi_call_lock_drain(dpi_call_lock* l) {
  while (__atomic_load_n(&l->leaving, __ATOMIC_ACQUIRE) != 0) sched_yield();
}

i32 dpi_call_lock_held(const dpi_call_lock* l) {
  return __atomic_load_n(&l->owner, __ATOMIC_RELAXED) == self() ? 1 : 0;
}

i32 dpi_call_lock_busy(const dpi_call_lock* l) {
  if (dpi_call_lock_held(l) != 0) return 0;
  return __atomic_load_n(&l->next, __ATOMIC_SEQ_CST) != __atomic_load_n(&l->serving, __ATOMIC_SEQ_CST) ? 1 : 0;
}
