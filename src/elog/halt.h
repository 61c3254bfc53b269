// Fatal stop: the one way the system ends the process on a condition it
// cannot survive.  It records the stop in the event log (events 316 and,
// for a negative code, 617), gives the host its callbacks, may append a
// backtrace of every thread, and ends the process without running exit
// handlers: abnormally (abort) for a negative code other than -109, with
// exit status 255 otherwise.  With the log off and no host callbacks (the
// client library) only the end of the process remains.
#pragma once

#include "os/os_types.h"

QZ_API QZ_NORETURN void qz_sys_halt(const char* msg, i32 code);
// dump_allowed 0 forbids the thread dump; event_id other than -1 writes
// that numbered event (no arguments) in place of the message.
QZ_API QZ_NORETURN void qz_sys_halt_low_inner(const char* msg, i32 code, i32 dump_allowed, i32 event_id);
// The thread dump: the debugger's backtrace of every thread, appended to
// ../log/qz_INST_YYYYMM.log.  flag is not used.
QZ_API void qz_sys_halt_gdb(i32 flag);
