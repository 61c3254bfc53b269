// Rules of the monitor file shared with the group monitor's file.
#pragma once

#include "os/os_types.h"

namespace mon {

// Splits "(p,LIST)" (p 1..8) or a bare list (priority 8) into `list`
// (strlen(text) + 1 bytes) and *priority; false for any other form.
bool split_priority(const char* text, char* list, u32* priority);

// The integer rule of both files: integer text (first 256 characters);
// "0x" digits are hexadecimal, otherwise leading zeros are skipped and the
// rest is decimal.  false when the text is no integer.
bool int_value(const char* text, u64* out);

// A path value (first 256 characters): a valid path name, stored in
// `field` (257 bytes) without its trailing separator; false otherwise.
bool store_path(char* field, const char* text);

}  // namespace mon
