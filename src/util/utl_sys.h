// Time, process and host facts: time-zone offset, wall clock, 64-bit tick
// interval, CPU time, operating-system and login names, file size, stream
// flushing and a process-wide sequence counter.
#pragma once

#include <sys/time.h>

#include "os/os_types.h"

// Offset of local time from UTC in minutes (east positive), daylight
// saving included.
QZ_API i32 utl_get_local_tz(void);
// With a zone: the system's gettimeofday and its result; without: the
// real-time clock and 0.
QZ_API i32 utl_gettimeofday(struct timeval* tv, void* zone);
// end - start; across a wrap end + (2^64 - 1 - start).
QZ_API u64 qz_get_tick_count_interval64(u64 start, u64 end);
// User plus system CPU time in microseconds of the calling thread (who is
// 't') or of the process; 0 when it cannot be read.
QZ_API i64 utl_cpu_time_get(char who);
// "Linux" into buf of `size` bytes (cut to fit); returns buf.
QZ_API char* qz_get_os(char* buf, u32 size);
// Flushes stdout (bit 1), stderr (bit 2) and stdin (bit 4); returns 0.
QZ_API i32 qz_fflush(i32 flags);
// The login name of the real user into out of `size` bytes; an empty text
// when it cannot be found or does not fit.
QZ_API void utl_get_os_login_name(char* out, u32 size);
// Size in bytes, or -1 when the file's status cannot be read.
QZ_API i64 utl_get_file_size(const char* path);
QZ_API void utl_get_local_endian_win64(i8* a, i8* b);
// The process-wide sequence counter (1 at load).
QZ_API u32 utl_global_ts_inc(void);
QZ_API u32 utl_get_global_ts(void);
