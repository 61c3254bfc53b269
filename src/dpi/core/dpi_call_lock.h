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
#pragma once

#include "qz/base.h"

struct dpi_call_lock {
  u32 next;      // the next ticket to hand out (atomic operations only)
  u32 serving;   // the ticket whose holder runs (atomic operations only)
  uintptr_t owner;  // the holding thread's mark, 0 none (atomic operations only)
  u32 depth;     // entries of the holder (read and written by it only)
};

// A free lock, as a zeroed record is.
void dpi_call_lock_init(dpi_call_lock* lock);
// Holds the lock, waiting for the holders before this thread in turn.
void dpi_call_lock_enter(dpi_call_lock* lock);
// Holds the lock when no other thread holds it or waits for it: 1, or 0
// (nothing changed) without waiting.
i32 dpi_call_lock_try(dpi_call_lock* lock);
// Gives one entry back; the last one lets the next waiter in.  The record
// is not touched after the lock goes to another thread.
void dpi_call_lock_leave(dpi_call_lock* lock);
// 1 when the calling thread holds the lock.
i32 dpi_call_lock_held(const dpi_call_lock* lock);
