// Assertion stop of the internal consistency checks.
#pragma once

#include "os/os_types.h"

// Records the moment of the stop in locals (visible in a core image),
// prints "assert fault 0" through the console gate and aborts the process.
QZ_API QZ_NORETURN void err_none_ex(const char* file, i32 line);
