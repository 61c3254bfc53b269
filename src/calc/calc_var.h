// Computation settings: the process-wide record of compatibility and
// behaviour settings read by the value code (decimals, dates, multi-byte
// strings, typed values), with one getter per setting that asks the host
// for the session's value when the host installed its hooks.  The interface
// is include/qz/calc.h.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/calc.h"
#include "qz/mbs.h"

// Start routine of the date words, called by the init functions.  It
// belongs to another family; declaring it here lets the settings start it
// without including that module's headers.  (The multi-byte fill routines
// come from their public header, qz/mbs.h.)
QZ_API void qztime_init_date_str();
