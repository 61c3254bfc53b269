// Internal seams of the event log (not exported).
#pragma once

#include <sys/time.h>

namespace qz_elog {

// Replaces the wall clock the event log reads (null: the real clock); lets
// tests place lines in a chosen month.
using clock_fn = void (*)(timeval* tv);
void set_clock(clock_fn fn);

}  // namespace qz_elog
