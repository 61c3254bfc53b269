// Fatal stop: the one way the system ends the process on a condition it
// cannot survive.  Never returns.
#pragma once

#include "os/os_types.h"

QZ_API QZ_NORETURN void qz_sys_halt(const char* msg, i32 code);
QZ_API QZ_NORETURN void qz_sys_halt_low_inner(const char* msg, i32 code, i32 dump_allowed, i32 event_id);
