// The memory family's process-wide locks across a fork: the heap list's
// buckets, the pool list, the free-list registry, the memory-object cache
// and the site registry's shards, each taken before the fork (when it is
// in use) and given back on both sides after it; the buckets and the
// shards, over two hundred mutexes, are frozen instead (os/os_fork.h).
// The heap list enrols the steps as the library loads; the starts of the
// other lists enrol them again (no change) in case the heap list is not
// linked in.  A pool's own mutex is the pool owner's: a pool that threads
// share across a fork is theirs to quiesce.
//
// Order: the heap list, the pool list, the free-list registry, the object
// cache, the site registry (which a pool's mutex may be held over, never
// the reverse), then the list of open thread caches (a leaf); nothing of
// the family is taken under any of them.
#include "knl/mem_fork.h"

#include "knl/mem2_limit.h"
#include "knl/mem2_pool.h"
#include "knl/mem2_reginfo.h"
#include "knl/mem_heap.h"
#include "knl/mem_tcache.h"
#include "knl/rt_memobj.h"
#include "os/os_fork.h"
#include "os/os_mutex.h"

extern mem_heap_info_t g_heap_info;
extern os_mutex2 g_mem2_sys_mutex;
extern mem2_free_lst_sys_t g_mem2_free_lst_sys;
extern mem2_gsa_t g_mem2_gsa;
extern mem2_reginfo_sys_t g_mem2_reginfo_sys;

namespace {

// Which locks the prepare step took, so that the steps after the fork
// give back exactly those.
struct taken_set {
  bool heaps, pools, free_lst, gsa, sites;
};
taken_set g_taken;

void take(os_mutex2* m, u32 n) {
  for (u32 i = 0; i < n; ++i) os_mutex2_enter(&m[i]);
}

void give(os_mutex2* m, u32 n) {
  for (u32 i = n; i-- > 0;) os_mutex2_exit(&m[i]);
}

pthread_mutex_t* heap_mutex(u32 i) { return &g_heap_info.mutex[i].mutex; }
pthread_mutex_t* site_mutex(u32 i) { return &g_mem2_reginfo_sys.mutex[i].mutex; }

void prepare() {
  // The heap list's and the pool list's mutexes serve from the start (a
  // zero-filled mutex is an unlocked one), made or not.
  g_taken.heaps = true;
  g_taken.pools = true;
  g_taken.free_lst = g_mem2_free_lst_sys.marker == MEM2_FREE_LST_MARK;
  g_taken.gsa = g_mem2_gsa.on != 0;
  g_taken.sites = __atomic_load_n(&g_mem2_reginfo_sys.enabled, __ATOMIC_ACQUIRE) != nullptr;
  if (g_taken.heaps) os_fork_freeze_family(g_mem_heaps_frozen, heap_mutex, MEM_HEAP_LST_BUCKETS);
  if (g_taken.pools) take(&g_mem2_sys_mutex, 1);
  if (g_taken.free_lst) take(&g_mem2_free_lst_sys.mutex, 1);
  if (g_taken.gsa) take(&g_mem2_gsa.mutex, 1);
  if (g_taken.sites) os_fork_freeze_family(g_mem_sites_frozen, site_mutex, MEM2_REG_SHARDS);
  mem_tc::open_lock();
}

void release(bool in_child) {
  mem_tc::open_unlock();
  if (g_taken.sites) {
    if (in_child) os_fork_thaw_family_child(g_mem_sites_frozen, site_mutex, MEM2_REG_SHARDS);
    else os_fork_thaw_family(g_mem_sites_frozen);
  }
  if (g_taken.gsa) give(&g_mem2_gsa.mutex, 1);
  if (g_taken.free_lst) give(&g_mem2_free_lst_sys.mutex, 1);
  if (g_taken.pools) give(&g_mem2_sys_mutex, 1);
  if (g_taken.heaps) {
    if (in_child) os_fork_thaw_family_child(g_mem_heaps_frozen, heap_mutex, MEM_HEAP_LST_BUCKETS);
    else os_fork_thaw_family(g_mem_heaps_frozen);
  }
}

void in_parent() { release(false); }
void in_child() { release(true); }

}  // namespace

os_fork_freeze g_mem_heaps_frozen{};
os_fork_freeze g_mem_sites_frozen{};

i32 mem_fork_enrol(void) { return os_fork_enrol(OS_FORK_MEMORY, prepare, in_parent, in_child); }
