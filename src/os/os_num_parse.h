// Text-to-number conversions that report trailing characters and range
// errors as error-catalogue codes (declared in qz/os.h).
#pragma once

#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/os.h"
