// Configuration-value filter (declared in qz/util.h).
#pragma once

#include "os/os_types.h"
#include "qz/util.h"
