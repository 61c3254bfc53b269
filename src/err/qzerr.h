// The error-message catalogue, the map to another database's numbers and
// the converter pair (declared in qz/err.h).  This header adds the
// library's own internals.
#pragma once

#include <cstdarg>

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/err.h"
#include "qz/util.h"
