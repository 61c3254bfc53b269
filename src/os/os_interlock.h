// Atomic counters, try-locks and spin locks.
//
// The "full barrier" group is a sequentially consistent read-modify-write
// followed by a full fence; the `_atomic`/`_seq_cst` forms are the
// sequentially consistent read-modify-write alone; the `_relaxed` forms are
// atomic without ordering.  None of them blocks or fails.
#pragma once

#include <pthread.h>

#include "os/os_types.h"

// Counters (full barrier): new value, or the previous one for the `_org` forms.
QZ_API i32 os_interlock_inc(i32* word);
QZ_API i32 os_interlock_dec(i32* word);
QZ_API i32 os_interlock_add(i32* word, i32 n);
QZ_API i32 os_interlock_or(i32* word, i32 mask);
QZ_API i32 os_interlock_or_org(i32* word, i32 mask);
QZ_API i32 os_interlock_and(i32* word, i32 mask);
QZ_API i32 os_interlock_and_org(i32* word, i32 mask);
// Stores `new_value` when the word equals `expected`; returns the value found.
QZ_API i32 os_interlock_compare_and_swap(i32* word, i32 expected, i32 new_value);
QZ_API i32 os_interlock_bool_compare_and_swap(i32* word, i32 expected, i32 new_value);
QZ_API i64 os_interlock_inc64(i64* word);
QZ_API i64 os_interlock_dec64(i64* word);
QZ_API i64 os_interlock_add64(i64* word, i64 n);
QZ_API i64 os_interlock_compare_and_swap64(i64* word, i64 expected, i64 new_value);
QZ_API i32 os_interlock_bool_compare_and_swap64(i64* word, i64 expected, i64 new_value);

// Acquiring loads; exchanges returning the previous value.
QZ_API i32 os_interlock_read(const i32* word);
QZ_API i64 os_interlock_read64(const i64* word);
QZ_API i32 os_interlock_write(i32* word, i32 value);
QZ_API i64 os_interlock_write64(i64* word, i64 value);
QZ_API void* os_interlock_pointer_write(void** word, void* value);
QZ_API void os_interlock_set(i32* word, i32 value);

// Sequentially consistent read-modify-write without extra fence.
QZ_API i32 os_interlock_inc_atomic(i32* word);
QZ_API i32 os_interlock_atomic_inc_seq_cst(i32* word);
QZ_API i32 os_interlock_add_atomic(i32* word, i32 n);
QZ_API i64 os_interlock_atomic_inc64_seq_cst(i64* word);

// Relaxed; the second argument is not used.
QZ_API i32 os_interlock_atomic_inc_relaxed(i32* word, i32 unused);
QZ_API i32 os_interlock_atomic_dec_relaxed(i32* word, i32 unused);
QZ_API i64 os_interlock_atomic_inc64_relaxed(i64* word, i64 unused);
QZ_API i32 os_interlock_atomic_read_relaxed(i32* word, i32 unused);

// Try-locks on a word that is 0 when free: owned when the increment gives 1.
// A failed attempt takes its increment back and counts itself (plainly) in
// `n_fail` when one is given.
QZ_API i32 os_interlock_lock(i32* word, i32* n_fail);
QZ_API i32 os_interlock_lock_no_wait(i32* word);
QZ_API i32 os_interlock_lock_times(i32* word, i32 n_attempts);
QZ_API void os_interlock_release(i32* word);
QZ_API i32 os_interlock_atomic_lock(i32* word, i32* n_fail, i64 unused1, i64 unused2);
QZ_API void os_interlock_atomic_release(i32* word, i64 unused1, i64 unused2);

// Shared/exclusive word: bit 31 an exclusive holder, bits 0..30 shared holders.
QZ_API i32 os_interlock_s_lock(i32* word, i32* n_fail);
QZ_API void os_interlock_s_unlock(i32* word);
QZ_API i32 os_interlock_x_lock_no_wait(i32* word);
QZ_API void os_interlock_x_unlock(i32* word);

// Takes a system spin lock: `spin_count` tries, then a yield, and again.
QZ_API void spinp_enter(pthread_spinlock_t* lock);
