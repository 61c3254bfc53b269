// Run-time loading of optional libraries (declared in qz/elog.h).
#pragma once

#include "os/os_types.h"
#include "qz/elog.h"
