// CRC-32 and CRC-32C in every form the system uses, plus the small hash
// folds (declared in qz/elog.h).
#pragma once

#include "os/os_types.h"
#include "qz/elog.h"
