// Page transfers of data files (declared in qz/os.h).
#pragma once

#include "os/os_file_backend.h"
#include "os/os_types.h"
#include "qz/os.h"
