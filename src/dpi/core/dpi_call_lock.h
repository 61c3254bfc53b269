// The call lock of a connection: every API call on the connection or on a
// handle of it holds it for its whole length (the rule and the lock order
// are written once, at the head of con/dpi_con.h).
//
// A re-entrant ticket lock: a thread that holds it enters again at once
// (an entry that calls another entry, a worker that runs a call of its
// own); other threads are served in the order they asked, so a call that
// waits (a logout, a commit) is never passed over by a thread that calls
// again and again.  The fast path is two atomic operations and no system
// call; a waiter sleeps on the served ticket's word (a futex), and the
// holder wakes the waiters only when there are any.
//
// The record may be freed by the next holder as soon as the lock is handed
// on, while the thread that handed it on still looks whether to wake the
// waiters.  So that thread counts itself in `leaving` from before the hand
// over until its last touch, and whoever frees the record first waits for
// that count to fall to zero (dpi_call_lock_drain).
#pragma once

#include "qz/base.h"

struct dpi_call_lock {
  u32 next;      // the next ticket to hand out (atomic operations only)
  u32 serving;   // the ticket whose holder runs (atomic operations only)
  uintptr_t owner;  // the holding thread's mark, 0 none (atomic operations only)
  u32 depth;     // entries of the holder (read and written by it only)
  u32 leaving;   // threads between handing the lock on and their last touch (atomic operations only)
};

// A free lock, as a zeroed record is.
void dpi_call_lock_init(dpi_call_lock* lock);
// Holds the lock, waiting for the holders before this thread in turn.
void dpi_call_lock_enter(dpi_call_lock* lock);
// Holds the lock when no other thread holds it or waits for it: 1, or 0
// (nothing changed) without waiting.
i32 dpi_call_lock_try(dpi_call_lock* lock);
// Gives one entry back; the last one lets the next waiter in.  After the
// lock goes to another thread the record is touched only to wake the
// waiters and to drop the thread from `leaving`, nothing after that.
void dpi_call_lock_leave(dpi_call_lock* lock);
// Waits until no thread that handed the lock on still touches the record
// (called before the record is freed, by a thread that neither holds the
// lock nor can be waited for by a holder; it only yields meanwhile: the
// leaves it waits for have a few instructions and at most one wake left).
void dpi_call_lock_drain(dpi_call_lock* lock);
// 1 when the calling thread holds the lock.
i32 dpi_call_lock_held(const dpi_call_lock* lock);
// 1 when another thread holds the lock or waits for it (a look, no wait).
i32 dpi_call_lock_busy(const dpi_call_lock* lock);
