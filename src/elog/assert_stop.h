// Assertion stop of the internal consistency checks (declared in
// qz/elog.h).
#pragma once

#include "os/os_types.h"
#include "qz/elog.h"
