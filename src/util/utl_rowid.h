// Layout of the legacy 64-bit ROWID (declared in qz/util.h).
#pragma once

#include "os/os_types.h"
#include "qz/util.h"
