// Tick counts, elapsed-time arithmetic and time-out tests.
//
// The millisecond tick is a 32-bit count of the coarse monotonic clock that
// wraps after about 49.7 days; elapsed time over such ticks always goes
// through qz_get_tick_count_interval.  Microsecond and nanosecond ticks come
// from the precise monotonic clock; the _sys forms read the wall clock.
#pragma once

#include "os/os_types.h"

QZ_API u32 qz_get_tick_count(void);
QZ_API i64 qz_get_sec_tick_count(void);
QZ_API i64 qz_get_usec_tick_count(void);
QZ_API i64 qz_get_nsec_tick_count(void);
QZ_API i64 qz_get_usec_tick_count_sys(void);
QZ_API i64 qz_get_msec_tick_count_sys(void);

// Elapsed time from the earlier reading a to the later reading b.  Across a
// wrap (b < a) the result is b + (0xFFFFFFFF - a), one less than the
// modular difference.
QZ_API u32 qz_get_tick_count_interval(u32 a, u32 b);
// Microseconds; when a > b the result is b - a + 4294967295000 (the wrap of
// a 32-bit millisecond count).
QZ_API i64 qz_get_usec_tick_count_interval(i64 a, i64 b);

// A reading that went backwards (or, for the plain forms, a gap of more than
// 2400 units) is a clock overlap, for which no time-out is reported.
QZ_API i32 qz_tc_is_overlap(i64 a, i64 b);
QZ_API i32 qz_is_timeout(i64 a, i64 b, i64 limit);
QZ_API i32 qz_tc_is_overlap_ex(i64 a, i64 b);
QZ_API i32 qz_is_timeout_ex(i64 a, i64 b, i64 limit);
