// User-id and connect-string parsing (declared in qz/util.h).
#pragma once

#include "os/os_types.h"
#include "qz/util.h"

// Wipes a working copy of a secret; the compiler keeps the clear.
void utl_uid_wipe(void* p, size_t n);
