// Memory object: the allocator handle passed between modules.  A container
// or a search that needs memory takes one and allocates through its own
// functions, without knowing whether the memory comes from a heap, a pool
// or a pair of both.  A heap or pool object lives inside the heap or pool
// it describes (its first allocation there), so destroying or clearing that
// heap or pool takes the object with it; a dual object is placed by its
// caller.  The exported calls are declared in qz/mem.h; this header adds
// the allocation shorthand and the cache's layout.
#pragma once

#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

static_assert(sizeof(rt_memobj) == 56, "a memory object is 56 bytes");

// Allocation through an object.
inline void* rt_memobj_alloc(qzenv* env, rt_memobj* obj, u64 size, const char* file, i32 line) {
  return obj->alloc(env, obj->ctx, size, file, line);
}
#define RT_MEMOBJ_ALLOC(env, obj, n) rt_memobj_alloc((env), (obj), (n), __FILE__, __LINE__)

// Memory-object cache: a host-enabled stack of ready pool objects.
struct mem2_gsa_t {
  i32 on;
  os_mutex2 mutex;
  u32 capacity;
  u32 count;
  rt_memobj** objs;
};
