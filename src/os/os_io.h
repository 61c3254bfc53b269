// Page transfers of data files.
//
// os_io does a page read or write for the file layer.  Synchronous requests
// (flag bit 2), and every request while no asynchronous I/O threads run,
// are transferred at once on the calling thread; the host is told through
// the hook slots of global_os_hook (0 completion, 1 page copy, 2 whether a
// page needs the copy, 3 page preparation before a write, 6 server
// parameters, 29 failure notice).  A failed transfer stops the process.
#pragma once

#include "os/os_file_backend.h"
#include "os/os_types.h"

// Request flags.
#define OS_IO_READ 0x1u
#define OS_IO_WRITE 0x2u
#define OS_IO_SYNC 0x4u
#define OS_IO_NOTIFY 0x8u     // report completion from the I/O thread
#define OS_IO_FRAME_COPY 0x20u  // data is not the page's own frame

// Server parameter rows read through hook slot 6.
#define OS_PARA_ENABLE_MONITOR 574
#define OS_PARA_IO_TIMEOUT 585
#define OS_PARA_QZX_NODE 658
#define OS_PARA_QZX_FILE_INIT_ASYNC 679
#define OS_PARA_QZX_SLOW_DEVICE_CHECK 863
#define OS_PARA_QZX_IOSPEED_RECENT_COUNT 865
#define OS_PARA_IO_MODE 975
#define OS_PARA_PAGE_CHKSUM_POLICY 1059

// Head of the host's page control record, as the I/O code reads it.
struct os_page_ctl {
  void* frame;   // the page's frame
  u16 group;     // group, file and page number: the page id
  u16 file;
  u32 page_no;
  u8 read_mode;  // passed on to the ASM back-end
};

// One request slot.
struct os_io_req {
  u32 flags;
  os_handle handle;
  void* data;
  void* own_buf;   // the slot's page buffer, or null
  u64 offset;
  u32 length;
  os_page_ctl* page;
  os_io_req* prev;
  os_io_req* next;
  i64 start_tick;  // microseconds when queued; 0 when not measured
  i64 end_tick;
  u8 held;         // 1: the holder returns the slot, not the I/O thread
};

QZ_API i32 os_io(void* sess, os_handle h, u64 offset, void* data, u32 len, u32 flags, os_page_ctl* page,
                 i64 unused);
QZ_API i32 os_io_low(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, i32 read_mode);
QZ_API i32 os_io_low_real(void* sess, i32 fd, u64 offset, void* buf, u32 len, u32 flags);
QZ_API i32 os_asm_io_low(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, i32 read_mode);
QZ_API i32 os_io_complete(void* sess, os_io_req* req);

// Number of asynchronous I/O threads running (0 unless a host started the
// file system's I/O threads).
QZ_API u32 os_io_n_threads_running(void);
