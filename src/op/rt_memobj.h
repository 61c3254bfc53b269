// Memory object: the allocator handle passed between modules.  A container
// or a search that needs memory takes one and allocates through its own
// functions, without knowing whether the memory comes from a heap, a pool
// or a pair of both.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

struct rt_memobj {
  void* dual_heap;  // kind 3 only
  void* dual_pool;  // kind 3 only
  void* (*alloc)(qzenv* env, void* ctx, u64 size, const char* file, i32 line);
  i32 (*free)(qzenv* env, void* ctx, void* ptr);  // null: the kind frees only in bulk
  i32 (*is_overflow)(void* ctx);
  void* ctx;  // the heap (kinds 0, 1), the pool (2), the object itself (3)
  u32 kind;   // 0 heap, 1 fast heap, 2 pool, 3 dual
};
