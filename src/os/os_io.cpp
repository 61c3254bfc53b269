// Page transfers: the synchronous path of os_io and the transfer primitives
// that every path ends in.
#include "os/os_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "elog/halt.h"
#include "os/os_file_internal.h"
#include "os/os_pio.h"
#include "os/os_thread.h"

namespace {

// Queue alternation with IO_MODE 0: the first request goes to queue B.
u32 g_io_alternate = 0;

// Codes for the io_fail_notice hook, which tell it whether a read or a write failed.
constexpr i32 IO_FAIL_READ = 242;
constexpr i32 IO_FAIL_WRITE = 243;

i64 para(void* sess, u32 row) { return os_io_para(sess, row); }

// The alignment must be a power of two for the mask to work: 0x1010 with 512 becomes 0x120F, then
// 0x1200.
u8* align_up(u8* p, uintptr_t a) {
  return reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// Page buffer for the page copy: P + 520 bytes, used from the first
// 512-aligned address.  Failure stops the process.
u8* copy_buffer(void** raw) {
  u32 p = global_os_var.page_size;
  *raw = std::malloc(static_cast<size_t>(p) + 520);
  if (*raw == nullptr) {
    OS_EVENT(ELOG_EVENT_IO_BUFFER, 0, EL_FATAL, "%s", "cannot allocate buffer for IO");
    os_halt("out of memory", EC_OUT_OF_MEMORY);
  }
  // Alignment skips at most 511 bytes, so a whole page still fits in the 520 spare ones. The
  // caller must free *raw, not the aligned address returned here.
  return align_up(static_cast<u8*>(*raw), 512);
}

// Notice for the synchronous path. Unlike os_io_complete it does not look at OS_IO_NOTIFY, because
// the transfer has already ended on the caller's thread.
void complete(void* sess, void* data, os_page_ctl* page, u32 flags) {
  if (global_os_hook.io_notice != nullptr) global_os_hook.io_notice(sess, data, page, flags);
}

// Synchronous transfer of one request on the calling thread.
void io_sync(void* sess, os_handle h, u64 offset, void* data, u32 len, u32 flags, os_page_ctl* page,
             i64 chksum_policy) {
  i32 read_mode = page != nullptr ? page->read_mode : 0;
  // Reads, and writes without a page record, have nothing to prepare and use the caller's buffer
  // directly.
  if ((flags & OS_IO_READ) != 0 || page == nullptr) {
    os_io_low(sess, h, offset, data, len, flags, read_mode);
    complete(sess, data, page, flags);
    return;
  }
  u32 psize = global_os_var.page_size;
  bool need_copy = global_os_hook.page_need_copy != nullptr && global_os_hook.page_need_copy(sess, page) != 0;
  // A private buffer lets page_prepare change what goes to disk without touching the caller's
  // page. The copy has to come first, since page_prepare works on the buffer that is then written.
  if (chksum_policy == 1 || need_copy) {
    void* raw = nullptr;
    u8* b = copy_buffer(&raw);
    if (chksum_policy == 1) std::memcpy(b, data, psize);
    if (need_copy && global_os_hook.page_copy != nullptr) global_os_hook.page_copy(sess, page, b);
    if (global_os_hook.page_prepare != nullptr) global_os_hook.page_prepare(sess, page, b);
    os_io_low(sess, h, offset, b, len, flags, read_mode);
    complete(sess, b, page, flags);
    // Freed only after the notice, because the hook is handed this buffer as the data.
    std::free(raw);
    return;
  }
  // No copy was asked for, so the hook prepares the caller's page in place just before it is
  // written.
  if (global_os_hook.page_prepare != nullptr) global_os_hook.page_prepare(sess, page, data);
  os_io_low(sess, h, offset, data, len, flags, read_mode);
  complete(sess, data, page, flags);
}

}  // namespace

// os_io takes the start tick from this clock and the I/O threads take the end tick from it, so the
// difference of the two is meaningful.
i64 (*g_os_io_usec_now)(void) = qz_get_usec_tick_count;

// I/O threads the file-system start made (2 x pairs), 0 without it.
u32 g_io_threads_running = 0;

// Without the hook the zeros select no checksum copy, no request timing and alternating queues.
i64 os_io_para(void* sess, u32 row) {
  return global_os_hook.para_get != nullptr ? global_os_hook.para_get(sess, 0, row) : 0;
}

u32 os_io_n_threads_running(void) { return __atomic_load_n(&g_io_threads_running, __ATOMIC_ACQUIRE); }

// Returns only on a complete transfer. A short count is treated like an error and halts the
// process, so callers have no failure to handle.
i32 os_io_low_real(void* sess, i32 fd, u64 offset, void* buf, u32 len, u32 flags) {
  bool read = (flags & OS_IO_READ) != 0;
  i64 r = read ? os_pread(fd, buf, len, static_cast<i64>(offset))
               : os_pwrite(fd, buf, len, static_cast<i64>(offset), 0);
  if (r == static_cast<i64>(len)) return 1;
  // Saved at once, because the reporting calls below may change errno.
  int e = errno;
  if (QZ_UNLIKELY(g_os_sysfn.report != nullptr))
    os_sysfn_report(EL_FATAL, "%s %s error! cause sys halt. errno: %d, handle: %d, offset: %lld, buffer: %p, length: %u",
                    "os_io_low_real", read ? "read" : "write", e, fd, static_cast<long long>(offset), buf, len);
  else
    elog_st_report(ELOG_EVENT_IO_HALT, 7, "os_io_low_real", read ? "read" : "write", e, fd, static_cast<long long>(offset),
                   buf, len);
  // The r < 0 test matters because a short transfer is also a failure but need not set errno,
  // which could then hold an older EIO.
  if (read && r < 0 && e == EIO)
    OS_ELOG(EL_ERROR, "os_io_low read error! handle: %d, disk may be not mounted, suggest to check shared storage",
            fd);
  // The hook must run before os_halt, which does not come back here.
  if (global_os_hook.io_fail_notice != nullptr)
    global_os_hook.io_fail_notice(sess, read ? IO_FAIL_READ : IO_FAIL_WRITE);
  os_halt(read ? "os_io_low read error! disk may be not mounted, suggest to check shared storage"
               : "os_io_low write error! disk may be not mounted, suggest to check shared storage",
          0);
}

i32 os_asm_io_low(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, i32 read_mode) {
  bool read = (flags & OS_IO_READ) != 0;
  os_asm_err e;
  u32 done = 0;
  i32 last_err = 0;
  // Stays -1 when the back-end's function pointer is null, so a back-end that is not loaded ends
  // in the failure path below.
  i32 code = -1;
  void* conn = global_os_var.asm_conn;
  if (read && os_asm_file_async_read_by_offset != nullptr)
    code = os_asm_file_async_read_by_offset(sess, conn, h, nullptr, static_cast<i64>(offset), buf, len, &done, 0,
                                            read_mode != 1 ? 1 : 0, &last_err, e.text, &e.code);
  else if (!read && os_asm_file_async_write_by_offset != nullptr)
    code = os_asm_file_async_write_by_offset(sess, conn, h, nullptr, static_cast<i64>(offset), buf, len, &done, 0,
                                             &last_err, e.text, &e.code);
  // Both tests are needed: a successful code with fewer bytes than asked for is still a failure.
  if (code >= 0 && done == len) return 1;
  if (QZ_UNLIKELY(g_os_sysfn.report != nullptr))
    os_sysfn_report(EL_FATAL,
                    "os_asm_io_low %s error! handle: 0x%x, offset: %lld, buffer: %p, length: %u, read bytes: %u, "
                    "code: %d, last_errno: %d",
                    read ? "read" : "write", static_cast<u32>(h), static_cast<long long>(offset), buf, len, done,
                    code, last_err);
  else
    elog_st_report(ELOG_EVENT_ASM_IO_FAILED, 8, read ? "read" : "write", static_cast<u32>(h), static_cast<long long>(offset),
                   buf, len, done, code, last_err);
  // Only a write can need new space, so the hint is tied to this one code on writes.
  if (!read && code == EC_ASM_FILE_EXTENT_GROUP_ID_FILE_ID_0X)
    OS_EVENT(ELOG_EVENT_ASM_OUT_OF_SPACE, 0, EL_FATAL, "%s", "ASM disk may be out of space, please check and try again.");
  os_halt("", 0);
}

// The sign of the handle picks the back-end: negative ones go to ASM, zero and above are file
// descriptors.
i32 os_io_low(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, i32 read_mode) {
  if (h < 0) return os_asm_io_low(sess, h, offset, buf, len, flags, read_mode);
  return os_io_low_real(sess, h, offset, buf, len, flags);
}

// Called by the I/O threads after the transfer and before the slot is released, as release clears
// the page the hook receives. A held slot gets no notice, and while threads run only requests
// flagged OS_IO_NOTIFY do.
i32 os_io_complete(void* sess, os_io_req* req) {
  if (global_os_hook.io_notice != nullptr && __atomic_load_n(&req->held, __ATOMIC_ACQUIRE) == 0 &&
      ((req->flags & OS_IO_NOTIFY) != 0 || os_io_n_threads_running() == 0))
    global_os_hook.io_notice(sess, req->data, req->page, req->flags);
  return 1;
}

// On the queued path a return of 1 means accepted, not transferred. The last parameter is ignored.
i32 os_io(void* sess, os_handle h, u64 offset, void* data, u32 len, u32 flags, os_page_ctl* page, i64) {
  if (page != nullptr && page->frame != data && len != global_os_var.page_size) flags |= OS_IO_FRAME_COPY;
  i64 policy = para(sess, OS_PARA_PAGE_CHKSUM_POLICY);
  // Synchronous requests, and every request while no I/O threads run, are
  // done at once on this thread.
  if ((flags & OS_IO_SYNC) != 0 || os_io_n_threads_running() == 0) {
    io_sync(sess, h, offset, data, len, flags, page, policy);
    return 1;
  }
  // Zero marks the request as untimed; the I/O threads then take no end tick and skip the
  // slow-request check.
  i64 start = 0;
  if (global_os_hook.para_get != nullptr &&
      (para(sess, OS_PARA_ENABLE_MONITOR) == 1 || para(sess, OS_PARA_IO_TIMEOUT) != 0 ||
       para(sess, OS_PARA_QZX_SLOW_DEVICE_CHECK) == 1))
    start = g_os_io_usec_now();

  // A free slot: the semaphore counts free slots, but a slot a merged write
  // hands back may be posted before it is linked, so an empty list waits a
  // millisecond and tries again.
  os_file_sys* sys = &g_os_sys;
  os_io_req* req = nullptr;
  for (;;) {
    os_semaphore_p(&sys->free_reqs.sema);
    os_mutex2_enter(&sys->free_reqs.mutex);
    req = sys->free_reqs.first;
    if (req != nullptr) {
      sys->free_reqs.first = req->next;
      if (req->next != nullptr) req->next->prev = nullptr;
      else sys->free_reqs.last = nullptr;
      sys->free_reqs.count--;
      req->page = page;
      // The slot becomes the tail of a queue below, where only prev is set, so next must already
      // be null.
      req->prev = req->next = nullptr;
      req->start_tick = start;
      req->end_tick = 0;
      os_mutex2_exit(&sys->free_reqs.mutex);
      break;
    }
    os_mutex2_exit(&sys->free_reqs.mutex);
    os_thread_sleep(1);
  }
  // The slot is on no list now and belongs to this thread alone, so the remaining fields need no
  // mutex.
  req->flags = flags;
  req->handle = h;
  req->length = len;
  req->offset = offset;
  // Reads, and writes that do not use the slot's buffer, keep this pointer, so the caller's memory
  // must stay valid until the transfer is done.
  req->data = data;
  // The caller may reuse its page at once: a write with a page record
  // goes from the slot's own buffer.
  if ((flags & OS_IO_WRITE) != 0 && page != nullptr && req->own_buf != nullptr) {
    std::memcpy(req->own_buf, data, global_os_var.page_size < len ? global_os_var.page_size : len);
    req->data = req->own_buf;
  }

  os_io_queue* q;
  // Mode 1 keeps writes together in queue B, the queue whose thread merges adjacent pages; reads
  // go to A.
  if (para(sess, OS_PARA_IO_MODE) == 1) {
    q = (flags & OS_IO_READ) != 0 ? &sys->queue_a : &sys->queue_b;
  } else {
    // The new value decides: 1 goes to B, 2 to A. Relaxed order is enough because the counter only
    // spreads load, and wrapping from the odd maximum to 0 keeps the alternation.
    u32 n = __atomic_add_fetch(&g_io_alternate, 1, __ATOMIC_RELAXED);
    q = (n & 1) != 0 ? &sys->queue_b : &sys->queue_a;
  }
  os_mutex2_enter(&q->mutex);
  req->prev = q->last;
  if (q->last != nullptr) q->last->next = req;
  else q->first = req;
  q->last = req;
  q->count++;
  os_mutex2_exit(&q->mutex);
  // Posted only after the request is linked. A thread woken earlier could find the queue empty and
  // use up the count, leaving the request without a wake-up.
  os_semaphore_v(&q->sema);
  return 1;
}
