// Time, process and host facts (declared in qz/util.h) and the bounded
// twins of the writers whose exported form has a fixed output size.
#pragma once

#include <sys/time.h>

#include "os/os_types.h"
#include "qz/util.h"

// The local offset from UTC in force at t, in minutes east, rounded to
// the nearest minute (the C library's reading of the TZ zone); 0 when t
// has no local time.  utl_get_local_tz is this at the current time.
i32 utl_local_tz_at(time_t t);
// "Linux" into buf of size bytes (cut to fit, terminated when size > 0);
// returns buf.
char* qz_get_os_low(char* buf, u32 size);
// The login name of the real user into out of size bytes; an empty text
// when it cannot be found or does not fit.
void utl_get_os_login_name_low(char* out, u32 size);
