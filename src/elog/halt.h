// Fatal stop (declared in qz/elog.h): the one way the system ends the
// process on a condition it cannot survive.  It records the stop in the
// event log, gives the host its callbacks, may append a backtrace of every
// thread, and ends the process without running exit handlers.
#pragma once

#include "os/os_types.h"
#include "qz/elog.h"
