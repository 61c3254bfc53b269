// Pool-layer internals shared by the pool, creation, site and facade files.
#pragma once

#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "os/os_mutex.h"

namespace mem2 {

// Relaxed atomic access to pool counters that are read without the pool
// mutex (fullness tests, hard-target checks, summaries).
template <class T>
inline T rd(const T& w) {
  return __atomic_load_n(&w, __ATOMIC_RELAXED);
}
template <class T>
inline void wr(T& w, T v) {
  __atomic_store_n(&w, v, __ATOMIC_RELAXED);
}
template <class T>
inline void bump(T& w, T delta) {
  __atomic_store_n(&w, __atomic_load_n(&w, __ATOMIC_RELAXED) + delta, __ATOMIC_RELAXED);
}

// The pool path of mem2_malloc_ex2: the hard-target refusal, then the
// pool's own allocation with its fallbacks.  Returns the payload.
void* pool_block_malloc(qzenv* env, mem2_pool* pool, u64 m, const char* file, i32 line);
// The pool path of mem2_malloc_ex: n caller bytes behind the 16-byte
// guard.  Returns the caller's pointer.
void* pool_facade_malloc(qzenv* env, mem2_pool* pool, u64 n, const char* file, i32 line);
// The pool path of mem2_malloc_low: no target check.
void* pool_malloc_low(qzenv* env, mem2_pool* pool, u64 m, const char* file, i32 line);
// Release of a pool block whose checks have passed.
void pool_block_free(qzenv* env, mem2_blk* h);
// Slack check of a pool block at magic level 2 or more: true when intact.
bool pool_slack_ok(mem2_blk* h);

// Takes and gives back a pool's mutex, telling the host's session
// machinery about the wait when a session context is given.
void pool_lock(qzenv* env, mem2_pool* pool);
inline void pool_unlock(mem2_pool* pool) { os_mutex2_exit(&pool->mutex); }

// The global pool list.
void pool_list_append(mem2_pool* pool);
void pool_list_remove(mem2_pool* pool);

// Registers a block's memory through the host's region hook when it has
// no handle yet.
void region_register(mem2_blk* h);

}  // namespace mem2
