// Internals of the parameter-file comparison: the scan of a file image
// that the reader and the fuzz target use.
#pragma once

#include "qz/ini.h"

// Clears `entries` (INI_DIFF_ROWS) and records every compared row that the
// image of `size` bytes (not terminated) names: at most 15 bytes of the
// value and state 1, or 2 when the value is longer.  Reads nothing at or
// past image[size].  False when its scratch cannot be allocated.
bool ini_diff_scan_image(const char* image, u32 size, ini_diff_entry* entries);
