// Process-wide services of the pool layer:
// - memory limit items: three byte budgets shared by all sessions (1 hash
//   join, 2 hash aggregation, 3 sort; type 4 is a hash join continued as a
//   merge join, counted in item 1) against which the extensions of pools
//   and heaps that carry a limit type are counted;
// - the free-list registry: modules that keep caches of free objects
//   register a name, a clear function and a count function, so that a host
//   can report the cache sizes and empty one or all of them.
// Neither is set up in the client library.  The exported calls are
// declared in qz/mem.h; this header adds the registry's layout.
#pragma once

#include "knl/mem2_pool.h"
#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

#define MEM2_FREE_LST_MARK 0x8651921u

struct mem2_free_lst_sys_t {
  u32 marker;  // MEM2_FREE_LST_MARK once started
  os_mutex2 mutex;
  mem2_free_lst_slot slots[MEM2_FREE_LST_SLOTS];
};
