// Rules of the monitor file shared with the group monitor's file.
#pragma once

#include "os/os_types.h"

namespace mon {

// Splits "(p,LIST)" (p 1..8) or a bare list (priority 8) into `list`
// (strlen(text) + 1 bytes) and *priority; false for any other form.
bool split_priority(const char* text, char* list, u32* priority);

}  // namespace mon
