// Computation settings: the process-wide record of compatibility and
// behaviour settings read by the value code (decimals, dates, multi-byte
// strings, typed values), with one getter per setting that asks the host
// for the session's value when the host installed its hooks.  The interface
// is include/qz/calc.h.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/calc.h"

// Start routines of the modules the settings drive, called by the init
// functions.  They belong to other families (date words, multi-byte
// functions); declaring them here lets the settings start them without
// including those modules' headers.
QZ_API void qztime_init_date_str();
QZ_API void qz_init_mb_char_fun(qzenv* env);
QZ_API void qz_init_mb_char_fun_ex();
