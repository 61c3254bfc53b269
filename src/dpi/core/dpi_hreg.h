// The registry of live API handles: every handle whose tag is written is
// entered here (with its kind), and leaves when its tag is cleared.  The
// handle check consults it before it reads a tag, so a pointer the library
// has freed, or one it never gave out, is refused without touching its
// memory.  The set is sharded by the pointer's hash, one mutex per shard;
// the registry never reads the memory of the pointers it holds.
#pragma once

#include "qz/base.h"

// Enters the handle h of kind `kind` (a second entry of the same pair is
// no change).  Out of memory the kind is marked incomplete and its checks
// fall back to the tag alone; the allocation itself goes on.
void dpi_hreg_add(const void* h, i32 kind);
// Removes the pair (no change when absent).
void dpi_hreg_remove(const void* h, i32 kind);
// 1 when the pair is live (or the kind is incomplete), 0 otherwise.
i32 dpi_hreg_has(const void* h, i32 kind);
// Live handles of the kind (for tests).
u64 dpi_hreg_count(i32 kind);
