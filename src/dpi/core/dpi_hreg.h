// The registry of live API handles: every handle whose tag is written is
// entered here (with its kind), and leaves when its tag is cleared.  The
// handle check consults it before it reads a tag, so a pointer the library
// has freed, or one it never gave out, is refused without touching its
// memory.  The set is sharded by the pointer's hash, one mutex per shard;
// the registry never reads the memory of the pointers it holds.
//
// The registry also keeps a handle's memory alive while calls use it.  A
// call pins each handle it uses: the look-up and the pin are one step
// under the shard's mutex (found and not dead: one pin more), so a handle
// found is never freed under the call.  A release first marks the handle
// dead (no pin is given for it after that) and takes it out only once
// every pin is given back (dpi_hreg_retire waits for that).  A handle may
// also be held alone (a connection that logs out or is freed): no pin is
// given while it is, and it is given only while no pin is held.
//
// Pins are counted per thread: a thread that holds a handle pins it again
// without waiting and without a second count, so that one call entering
// another on the same handle never waits for itself.  A thread's pin of a
// handle being released by that same thread does not hold the release up.
#pragma once

#include "qz/base.h"

// Enters the handle h of kind `kind` (a second entry of the same pair is
// no change).  Out of memory the kind is marked incomplete and its checks
// fall back to the tag alone; the allocation itself goes on.
void dpi_hreg_add(const void* h, i32 kind);
// 1 when the pair is present, dead or not (or the kind is incomplete), 0
// otherwise.
i32 dpi_hreg_has(const void* h, i32 kind);
// Live handles of the kind (for tests).
u64 dpi_hreg_count(i32 kind);

// What a pin found.
enum dpi_pin_result : u8 {
  DPI_PIN_OK,    // pinned
  DPI_PIN_GONE,  // absent or dead: the handle is not valid
  DPI_PIN_BUSY,  // held alone by another thread, or about to be (try form only)
};
// Pins a live pair, waiting while another thread holds it alone or waits
// to.  A pair of an incomplete kind that is absent is let through unpinned
// (DPI_PIN_OK without a count: the tag check decides).
dpi_pin_result dpi_hreg_pin(const void* h, i32 kind);
// The same without waiting: DPI_PIN_BUSY where dpi_hreg_pin would wait.
// With past_waiters set, a thread that only waits to hold the pair alone
// does not turn the pin away (a cancel still reaches the call that the
// waiter waits for).
dpi_pin_result dpi_hreg_try_pin(const void* h, i32 kind, i32 past_waiters = 0);
// Waits, without a pin, until the pair is neither held alone nor waited
// for alone, or is gone.
void dpi_hreg_wait_free(const void* h, i32 kind);
// Holds a live pair alone: waits until no other thread pins it and no
// other thread holds it alone, then pins it so that no other thread gets a
// pin until dpi_hreg_unpin.  The calling thread may hold it already.
dpi_pin_result dpi_hreg_pin_alone(const void* h, i32 kind);
// Gives one pin of this thread back (the alone hold with its last one).
void dpi_hreg_unpin(const void* h, i32 kind);
// Marks the pair dead: 1 when this call did (the caller then owns its
// release), 0 when it was absent or dead already.
i32 dpi_hreg_kill(const void* h, i32 kind);
// Marks the pair dead, waits until no other thread pins it, and removes
// it; a pin this thread still holds is left to be given back as a no-op.
// Never called with a lock that a pinning call may wait for.
void dpi_hreg_retire(const void* h, i32 kind);
// 1 when the calling thread pins the pair.
i32 dpi_hreg_pinned_here(const void* h, i32 kind);
