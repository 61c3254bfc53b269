// The environment record passed first to most common-code operations.
// It is owned by the caller; the client library keeps one inside its
// settings record (session id -1, no worker record, no error stack).
#pragma once

#include "os/os_types.h"

struct qzerr_stk;

// Worker record of a host session thread; the client has none.  Only the
// fields the common code reads are named here.
struct qzworker {
  i32 mem_check_level;  // above 1: heap allocations carry guard words
};

struct qzenv {
  i32 sess_id;           // session id; picks the allocation-site shard; -1 in the client
  u8 mem_check;          // non-zero: OS-path blocks use the checked OS allocator
  void* worker;          // worker record (qzworker) for wait events and heap guards; null in the client
  qzerr_stk* err_stk;    // per-session error stack; null: nothing is recorded
  void* session;         // host session with its parameter block; null in the client
  void* tenant;          // tenant parameter copy; null when none
  u64 flags = 0;         // session flag word; bit 0x400: string comparisons are binary
  i32 case_sensitive = 0;  // the session's own case sensitivity (1 binary); 0: the settings decide
};
