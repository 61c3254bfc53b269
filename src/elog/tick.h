// Tick counts, elapsed-time arithmetic and time-out tests (declared in
// qz/elog.h).
#pragma once

#include "os/os_types.h"
#include "qz/elog.h"
