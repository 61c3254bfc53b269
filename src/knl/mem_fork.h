// The memory family's process-wide locks across a fork.
#pragma once

#include "os/os_fork.h"
#include "os/os_types.h"
#include "qz/os.h"

// Enrols the family's fork steps (os/os_fork.h, rank OS_FORK_MEMORY); each
// start of a list whose mutex the steps take calls it first.  Returns 0,
// or -1 when the rank could not be had.
i32 mem_fork_enrol(void);

// The heap list's buckets and the site registry's shards are frozen across
// a fork rather than held (os/os_fork.h): their mutexes are taken through
// mem_fork_enter with the family's freeze.
extern os_fork_freeze g_mem_heaps_frozen;
extern os_fork_freeze g_mem_sites_frozen;

inline void mem_fork_enter(os_mutex2* m, const os_fork_freeze& freeze) {
  os_fork_enter(&m->mutex, freeze);
  if (QZ_UNLIKELY(m->owner != -1)) m->owner = -1;
}
