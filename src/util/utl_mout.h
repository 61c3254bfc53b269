// Message tables and help texts of the command-line tools (declared in
// qz/util.h).
#pragma once

#include "os/os_types.h"
#include "qz/util.h"
