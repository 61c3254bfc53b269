// Manual-reset events (declared in qz/os.h): `os_event2` is process-private;
// `os_sevent` is the same record in memory shared between processes, built
// on a robust mutex and rebuilt when a process died holding it.
#pragma once

#include "os/os_types.h"
#include "qz/os.h"
