// Internals of the parallel copy I/O: starting and stopping the engine
// over a filled copy table, atomic helpers and the wait for finished tasks.
#pragma once

#include <pthread.h>

#include "qz/vtd.h"

// Starts the engine: zeroes g_vtd_sys, creates its mutexes, semaphores and
// removal event, makes 160 tasks, copies the n_copy slots and starts the
// five I/O threads.  Returns 0.  Halts as the OS layer does when a mutex,
// thread or task cannot be made.
i32 vtd3_sys_engine_start(const vtd3_io_obj* slots, u16 n_copy, u32 au_size, u32 generation, u32 timeout_ms);

// Stops the threads, closes the copies' handles and frees everything the
// start made; the record is left closed.
void vtd3_sys_engine_stop(void);

template <typename T>
inline T vtd_load(const T* p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void vtd_store(T* p, T v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// One task of `kind` bound to the copy in table slot `slot` alone (offset
// its base, `len` at most VTD3_TSK_INLINE), or NULL when that copy is not
// OK, has too many requests pending or the length does not fit.
vtd3_io_tsk* vtd3_pll_io_prepare_one(u8 kind, u16 slot, u32 len);

// Waits for one of the pending tasks (pending[i] set) to finish: a look at
// every task, a short busy look, then a sleep of at most 10 ms that any
// finished task ends.  The index of a finished task (its pending mark
// cleared), or -1 when none finished in this round.
int vtd3_wait_any(vtd3_io_tsk* const* tasks, bool* pending, u16 count);

// The completion mutex: the list of requesters asleep on their tasks, a
// leaf held only while the list or a set is looked at.
extern pthread_mutex_t vtd3_done_mutex;

// Called by an I/O thread after it stored a task's result: wakes the
// requesters whose awaited set of tasks this result completed.
void vtd3_task_done_notify(void);

// Runs one task as the I/O thread of copy `thr_no` does: the transfer, the
// result, the wake-ups, the copy's pending count, the task's release.
void vtd3_pll_io_run(u16 thr_no, vtd3_io_tsk* t);

// Test hook: when set, a task runs in the requester's thread as it is
// queued instead of on its copy's I/O thread (the EXIT task still goes to
// the thread), so that a harness serving the copies from memory needs no
// thread hand-off per transfer.  False in every host.
extern bool g_vtd3_io_inline;

// The task's buffer to the first 512-aligned address of `area`.
inline u8* vtd3_align(void* area) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(area);
  return static_cast<u8*>(area) + ((VTD3_BLK_SIZE - a % VTD3_BLK_SIZE) % VTD3_BLK_SIZE);
}
