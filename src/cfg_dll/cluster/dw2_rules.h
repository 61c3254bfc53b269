// The watcher file's reading rules that its writer shares, so that what it
// writes is what the reader gives back.
#pragma once

#include "qz/watch.h"

namespace dw2 {

// The longest value the reader takes, in characters (quotes not counted).
constexpr u32 VALUE_MAX = 128;

// Whether a section named `name` opens a group: 1..16 characters, not a
// word of the monitor's commands (case ignored).
bool group_name_ok(const char* name);

// Whether integer key `key` read with value `n` stores n: a key of the
// file's integer rules, the value within its range (an INST_RECOVER_TIME
// below 3 is stored as 3).
bool int_reads_back(const char* key, u32 n);

// DW_USR_NAME_ARR's value split as the reader splits it: the names with
// the blanks around them taken off, empty items dropped, at most
// DW2_USR_MAX of them; their number.  `value` is at most VALUE_MAX
// characters.
u16 split_usr_names(const char* value, char (*names)[129]);

// Reads `len` bytes of `data` as the file at `path` into `into` (a
// writer's scratch record, its groups freed by free_groups): the reader's
// code, or 0.
i32 read_text(dw2_cfg_sys_t* into, const char* path, const char* data, u32 len);
void free_groups(dw2_cfg_sys_t* s);

}  // namespace dw2
