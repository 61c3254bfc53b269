// Text operations on file paths (declared in qz/util.h).
#pragma once

#include "os/os_path_env.h"
#include "os/os_types.h"
#include "qz/util.h"

static_assert(UTL_PATH_BUF_SIZE == QZ_PATH_BUF_SIZE, "one path buffer size");
