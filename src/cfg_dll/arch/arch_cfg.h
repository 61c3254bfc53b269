// Internals of the archive configuration shared by its files.
#pragma once

#include "qz/arch.h"

namespace arch {

// The process record.
arch_cfg_sys_t& sys();
inline arch_cfg_sys_t& rec(arch_cfg_sys_t* cfg) { return cfg != nullptr ? *cfg : sys(); }

// Unlinks a destination from its record's list (count kept).
void unlink(arch_cfg_sys_t& r, arch_dest_cfg* d);
// Zeroes (it may hold a subscriber's password) and frees a destination.
void free_dest(arch_dest_cfg* d);
// Frees every destination of the record.
void free_all(arch_cfg_sys_t& r);

// Sets every field of the record that has a "not set" mark to it, as a
// start does before the file is read.
void mark_unset(arch_cfg_sys_t& r);

// A scratch record for a read of a text (every "not set" mark set, no
// destination), or NULL when out of memory; scratch_free frees its
// destinations and itself (NULL is ignored).
arch_cfg_sys_t* scratch_new();
void scratch_free(arch_cfg_sys_t* s);

// Reads `len` bytes of `text` as the reader reads qzarch.ini (file kind 2;
// `path` names it in the line messages) into `scratch`, which takes the
// Raft and XMAL keys too: the process record is not touched and the
// validation, which needs the instance's other files, is not made.  0, or
// the reader's code for the first line it refuses; -503.
i32 read_text(const char* text, u32 len, const char* path, arch_cfg_sys_t& scratch);

// The destination check of a text for a type against the record
// (length, own instance, in use, path form): 0 or a code.
i32 check_dest(arch_cfg_sys_t& r, const char* text, u32 type);

// Whether the reader stores `v` read for integer key row `row` of the key
// table as it is (the reader's own range and value rules).
bool int_value_ok(u32 row, u32 v);

// The mutex for a scope.
struct lock {
  lock() { arch_cfg_sys_enter(); }
  ~lock() { arch_cfg_sys_exit(); }
  lock(const lock&) = delete;
  lock& operator=(const lock&) = delete;
};

}  // namespace arch
