// Page transfers of data files (declared in qz/os.h).
#pragma once

#include "os/os_file_backend.h"
#include "os/os_types.h"
#include "qz/os.h"

// Microsecond clock of the request ticks (start, end, time-outs); tests
// replace it.  Defaults to qz_get_usec_tick_count.
extern i64 (*g_os_io_usec_now)(void);

// Internal: the state record behind os_sys_get.
extern os_file_sys g_os_sys;

// Reads hook slot 6 for a server parameter row; 0 without the hook.
i64 os_io_para(void* sess, u32 row);

// Returns a finished list of request slots (linked by next) to the free
// list, leaving held slots out, and posts the free-request semaphore once
// per slot returned.
void os_io_slots_release(os_io_req* list);

// I/O threads the file-system start made (2 x pairs); 0 without it.
extern u32 g_io_threads_running;
