// Internals shared by the tracing side and the flush side of the trace
// log, and the seam through which tests replace the clock, the file write
// and the buffer allocation.  The seam is set before the log starts and
// left alone while it runs.
#pragma once

#include "os/os_types.h"
#include "qz/tlog.h"

struct tlog_seam {
  // Millisecond tick of the periodic flush, idle close and time switching.
  u32 (*tick)(void);
  // Wall clock for line headers and file names: seconds since 1970 and
  // milliseconds.
  void (*now)(i64* sec, i32* ms);
  // Positional write of one buffer: bytes written or a negative value.
  i64 (*write)(i32 fd, const void* buf, u32 n, i64 offset);
  // Non-zero refuses a buffer allocation of that many bytes.
  i32 (*refuse_alloc)(u32 bytes);
};

namespace tlog_impl {

tlog_seam& seam();
// Restores the default seam.
void seam_reset();

// List helpers over the doubly linked buffer lists (under the lock).
void buf_append(tlog_buf*& first, tlog_buf*& last, tlog_buf* b);
void buf_unlink(tlog_buf*& first, tlog_buf*& last, tlog_buf* b);
// Queues a buffer for the flush thread and wakes it.
void queue_buf(tlog_sys* sys, tlog_buf* b);
// Moves the free list onto *release_list (under the lock).
void free_list_to(tlog_sys* sys, tlog_buf** release_list);
// Queues the current buffer of every stripe (under the lock): with
// keep_empty, an empty one stays current.
void queue_curs(tlog_sys* sys, bool keep_empty);
// Queues the current buffers even when empty (close and size changes).
inline void queue_cur_always(tlog_sys* sys) { queue_curs(sys, false); }
// Whether every trace-file name of mode fits whole in the writer's name
// with path as the directory (of at most TLOG_PATH_SIZE - 2 characters).
bool name_fits(const tlog_sys* sys, const char* path, i32 mode);
// Destroys every buffer of a detached list (takes the lock).
void destroy_list(qzenv* env, tlog_sys* sys, tlog_buf* list);
// Atomic access to fields read without the lock.
inline i32 ld(const i32& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
inline void st(i32& v, i32 x) { __atomic_store_n(&v, x, __ATOMIC_RELAXED); }
// opened and async with their unlocked copies (under the lock).
inline void set_opened(tlog_sys* sys, i32 v) {
  st(sys->opened, v);
  st(sys->ro_opened, v);
}
// A stripe's current buffer (under the lock).  Taking a buffer off the
// writer is sequentially consistent with the flush thread's later wait for
// the lock-free copiers (see tlog.cpp).
inline void set_cur(tlog_copy_stripe* st, tlog_buf* b) { __atomic_store_n(&st->cur, b, __ATOMIC_SEQ_CST); }
inline void set_async(tlog_sys* sys, i32 v) {
  st(sys->async, v);
  st(sys->ro_async, v);
}

}  // namespace tlog_impl
