// Red-black tree over a memory object (declared in qz/container.h).
#pragma once

#include "os/os_types.h"
#include "qz/container.h"
