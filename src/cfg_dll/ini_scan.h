// The parameter-file reader's line scanner: one pass over each line of
// the file image, in place, giving what ini_read_line, ini_is_empty_line
// and ini_decode_line give together (the name already folded and hashed
// for the name index) without copying the line first.
#pragma once

#include "cfg_dll/ini_catalogue.h"

// Longest line taken, as the reader's 4096-byte line buffer holds it.
constexpr u32 INI_SCAN_LINE_MAX = 4095;

struct ini_scanned {
  u32 next;      // position of the following line
  u32 name_len;  // bytes of the trimmed name (may pass INI_NAME_MAX)
  u32 hash;      // the folded name's hash (ini_name_hash) when name_len <= INI_NAME_MAX
  char name[INI_NAME_BUF];  // the folded name and NULs, when name_len <= INI_NAME_MAX
};

// Reads the line at `pos` (< size) of `image`: at most INI_SCAN_LINE_MAX
// bytes of it from its first byte (leading blanks included) count; CR
// ends a line, and counts two bytes only before LF; a NUL ends the line's
// text.  Returns 1 for a "name = value" line, with the name in `out` and
// the value written to `value` (INI_SCAN_LINE_MAX + 1 bytes, NUL
// included); 0 for a blank, comment or undecodable line.  `out->next` is
// always set.
i32 ini_scan_line(const char* image, u32 pos, u32 size, ini_scanned* out, char* value);
