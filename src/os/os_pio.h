// Positional reads and writes on local descriptors, and the I/O statistics
// of the asynchronous page transfers.
//
// The positional primitives move a whole buffer: short transfers are
// continued and failures retried (3 ms apart, 100 more attempts), so a
// caller can treat one call as all-or-nothing.  A request whose length is
// a multiple of 512 bytes is continued on 512-byte boundaries (direct I/O).
#pragma once

#include "os/os_mutex.h"
#include "os/os_types.h"

struct os_io_req;

// n when all was read; the bytes read before end of file; -1 on error.
QZ_API i64 os_pread_low(i32 fd, void* buf, u32 n, i64 offset);
QZ_API i64 os_pread(i32 fd, void* buf, u32 n, i64 offset);
// As os_pread_low, logging partial and failed reads; the failing result.
QZ_API i64 os_pread_err(i32 fd, void* buf, u32 n, i64 offset);
// n when all was written, else the failing result.  no_align 1 continues a
// partial write where it stopped; 0 keeps 512-byte boundaries.
QZ_API i64 os_pwrite_low(i32 fd, const void* buf, u32 n, i64 offset, i32 no_align);
// plain 1: plain-file write (no realignment, a full disk is not retried).
QZ_API i64 os_pwrite(i32 fd, const void* buf, u32 n, i64 offset, i32 plain);

// ---- I/O statistics -----------------------------------------------------------

struct os_iostat_counter {
  i64 n_req;
  i64 n_pages;
  i64 usec;
};

struct os_iostat {
  os_mutex2 lock;
  os_iostat_counter sp_read;   // requests of exactly one page
  os_iostat_counter sp_write;
  os_iostat_counter mp_read;   // longer requests (merged writes)
  os_iostat_counter mp_write;
  i32 recent_count;            // entries of each ring
  u32 read_index;              // reads entered so far
  u32 write_index;
  os_iostat_counter* read_ring;   // one allocation of 2 x recent_count entries,
  os_iostat_counter* write_ring;  // the read ring first
};

// The process's statistics block.
QZ_API os_iostat* os_iostat_block(void);

QZ_API void os_iostat_init(void* sess);
QZ_API void os_iostat_deinit(void);
QZ_API void os_iostat_set_recent_count(i32 count);
QZ_API void os_iostat_record(os_io_req* req);
QZ_API void os_iostat_record_merge(os_io_req* list);
// Read totals (requests, pages, microseconds) and the sums over the recent
// reads kept in the ring.
QZ_API void os_iostat_get(i64* n_req, i64* n_pages, i64* usec, i64* recent_req, i64* recent_pages,
                          i64* recent_usec);
QZ_API void os_iostat_get_ex(os_iostat* dst);
QZ_API void os_iostat_clear(void);
