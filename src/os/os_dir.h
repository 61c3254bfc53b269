// Directories and path queries on local, ASM and DFS storage (declared in
// qz/os.h).
#pragma once

#include "os/os_types.h"
#include "qz/os.h"
