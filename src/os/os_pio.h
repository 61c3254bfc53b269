// Positional reads and writes on local descriptors, and the I/O statistics
// of the asynchronous page transfers (declared in qz/os.h).
#pragma once

#include "os/os_mutex.h"
#include "os/os_types.h"
#include "qz/os.h"
