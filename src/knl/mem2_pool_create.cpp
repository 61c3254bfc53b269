// Pool creation and set-up, the global pool list, and the process's share
// pools and backup pool (created once by a host, never in the client).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "elog/elog.h"
#include "knl/mem2_pool.h"
#include "knl/mem_fork.h"
#include "knl/mem2_pool_impl.h"
#include "knl/mem3_tlsf.h"
#include "os/os_mem.h"
#include "os/os_thread.h"
#include "qz/errcodes.h"

// These variables are process-wide. g_mem2_sys_mutex guards the pool list, and
// g_mem2_pool_sys_inited tells whether that mutex exists: mem2_pool_create_low lists a new pool
// only when the flag is set. g_share_pool is the first entry of g_share_pools and also the source
// of the check settings that a new pool takes over.
mem2_pool_lst_t g_mem2_pool_lst;
os_mutex2 g_mem2_sys_mutex;
i32 g_mem2_pool_sys_inited;
mem2_pool* g_share_pool;
mem2_pool** g_share_pools;
i32 g_n_share_pools;
i32 g_n_share_index;
mem2_pool* g_bak_pool;
i32 g_mem2_pool_clear_flag;
i32 g_mem2_pool_extend_mode;
i32 g_mem2_magic_check;

namespace {

constexpr u64 MIB = 1ull << 20;
// Largest block asked of a parent pool, 1 GiB less one byte.
constexpr u64 PARENT_MAX_ALLOC = 0x3FFFFFFull;
constexpr u64 SHARE_MIN_MB = 30;

// Rounds up to a power of two: 65,537 becomes 131,072 and 65,536 stays. 0 and 1 return early
// because __builtin_clzll(0) is undefined, and 0 has to stay 0 since it means the pool never
// extends.
inline u64 pow2_ceil(u64 x) { return x <= 1 ? x : 1ull << (64 - __builtin_clzll(x - 1)); }

}  // namespace

namespace mem2 {

void pool_list_append(mem2_pool* pool) {
  os_mutex2_enter(&g_mem2_sys_mutex);
  pool->next = nullptr;
  pool->prev = g_mem2_pool_lst.tail;
  if (g_mem2_pool_lst.tail)
    g_mem2_pool_lst.tail->next = pool;
  else
    g_mem2_pool_lst.head = pool;
  g_mem2_pool_lst.tail = pool;
  // The count is also read without the lock (destruction's first test).
  __atomic_add_fetch(&g_mem2_pool_lst.count, 1, __ATOMIC_RELAXED);
  os_mutex2_exit(&g_mem2_sys_mutex);
}

void pool_list_remove(mem2_pool* pool) {
  os_mutex2_enter(&g_mem2_sys_mutex);
  // A pool made before the pool system started was never listed.
  if (pool->prev || g_mem2_pool_lst.head == pool) {
    if (pool->prev)
      pool->prev->next = pool->next;
    else
      g_mem2_pool_lst.head = pool->next;
    if (pool->next)
      pool->next->prev = pool->prev;
    else
      g_mem2_pool_lst.tail = pool->prev;
    // With both links cleared, removing the pool again does nothing, because it then looks like
    // one that was never listed.
    pool->prev = pool->next = nullptr;
    __atomic_sub_fetch(&g_mem2_pool_lst.count, 1, __ATOMIC_RELAXED);
  }
  os_mutex2_exit(&g_mem2_sys_mutex);
}

}  // namespace mem2

// Does nothing while the mutex does not exist, which is before the share pools are created and
// after they are destroyed.
void mem2_pool_lst_enter(i64) {
  if (g_mem2_pool_sys_inited) os_mutex2_enter(&g_mem2_sys_mutex);
}

void mem2_pool_lst_leave(i64) {
  if (g_mem2_pool_sys_inited) os_mutex2_exit(&g_mem2_sys_mutex);
}

mem2_pool_lst_t* mem2_pool_lst_get(void) { return &g_mem2_pool_lst; }

// Expects pool->name to be filled in, since extend_mode depends on it. n_alloc, n_free and the
// site fields are not touched here, so a new pool relies on mem2_pool_create_low having zeroed the
// header. With reuse set, the existing mutex is kept, and a failure leaves it in place.
i32 mem2_pool_init(qzenv* env, mem2_pool* pool, u64 area_size, void* area, i32 is_shared, u64 extend_size,
                   u64 target, i32 region_mode, i32 caller_mem, i32 reuse, i32 hard_target) {
  pool->extend_size = pow2_ceil(extend_size);
  pool->is_shared = is_shared ? 1 : 0;
  pool->buf = static_cast<u8*>(area);
  pool->buf_org = nullptr;
  pool->region = nullptr;
  pool->region_mode = static_cast<u8>(region_mode);
  pool->caller_mem = caller_mem ? 1 : 0;
  // The handle comes from the block header in front of the pool, which memory supplied by the
  // creator does not have.
  if (region_mode == 1 && !caller_mem) pool->region = mem2_blk_get(pool)->region;
  if (!reuse && !os_mutex2_create(&pool->mutex)) return -1;
  pool->overflow = 0;
  pool->leak_checked = 0;
  pool->magic_checked = 0;
  pool->global_share = 0;
  pool->hard_target = hard_target ? 1 : 0;
  pool->org_size = area_size;
  pool->total_size = area_size;
  pool->chunk_total = area_size;
  pool->peak_size = area_size;
  pool->used = 0;
  pool->size_target = target;
  pool->extend_list_len = 0;
  pool->extend_head = pool->extend_tail = nullptr;
  u64 used = 0;
  pool->tlsf = mem3_tlsf_create(env, area, area_size, &used, pool->region, reuse);
  if (!pool->tlsf) {
    if (!reuse) os_mutex2_free(&pool->mutex);
    return -1;
  }
  pool->reserved = used;
  pool->extend_mode =
      (g_mem2_pool_extend_mode || strcasecmp(pool->name, "VIRTUAL MACHINE") == 0) ? 1 : 0;
  return 0;
}

mem2_pool* mem2_pool_create_low(qzenv* env, const char* name, u64 size, u64 extend_size, u64 target,
                                i32 is_shared, i32 region_mode, i32 hard_target, void* buf, mem2_pool* parent,
                                const char* file, i32 line) {
  // Even an extend_size of 0 becomes 65,536 here, so no pool made by this function has the "never
  // extend" setting.
  if (extend_size < MEM2_POOL_MIN_AREA) extend_size = MEM2_POOL_MIN_AREA;
  mem2_pool* pool;
  u8* area;
  u64 area_size;
  if (buf) {
    if (target != 0 && target < size) target = size;
    pool = static_cast<mem2_pool*>(buf);
    u8* start = static_cast<u8*>(buf);
    // Rounds the area up to 8 bytes. A buffer at 4,100 ends its header at 7,932, so the area
    // starts at 7,936 and the 4 bytes between are lost to the pool.
    area = reinterpret_cast<u8*>((reinterpret_cast<u64>(start) + MEM2_POOL_STRUCT_SIZE + 7) & ~7ull);
    // The creator's memory must hold the header and the allocator's control.
    if (size < MEM2_POOL_STRUCT_SIZE + 8 + MEM3_TLSF_CTL_SIZE || start + size < area + MEM3_TLSF_CTL_SIZE)
      return nullptr;
    std::memset(static_cast<void*>(pool), 0, MEM2_POOL_STRUCT_SIZE);
    area_size = static_cast<u64>(start + size - area);
  } else {
    u64 bytes;
    mem2_pool* from = parent;
    if (size < MEM2_POOL_MIN_AREA) {
      if (target >= 1 && target < MEM2_POOL_MIN_AREA) target = MEM2_POOL_MIN_AREA;
      // A small request gets 65,536 + 3,848 = 69,384 bytes, which leaves an area of exactly
      // 65,536.
      bytes = MEM2_POOL_MIN_AREA + MEM2_POOL_ALLOC_EXTRA;
    } else {
      if (target != 0 && target < size) target = size;
      if (size > ~0ull - MEM2_POOL_ALLOC_EXTRA) return nullptr;
      bytes = size + MEM2_POOL_ALLOC_EXTRA;
      // Only the source of this first block changes. The parent is still recorded in the pool
      // below, so later extensions go to it; the same holds for names starting with 'X'.
      if (bytes > PARENT_MAX_ALLOC) from = nullptr;
    }
    if (name && name[0] == 'X') from = nullptr;
    void* mem = mem2_malloc_ex(env, from, bytes, 0, file, line);
    if (!mem) return nullptr;
    // Must come before mem2_pool_init, which copies the region handle out of this block header.
    if (region_mode == 1) mem2::region_register(mem2_blk_get(mem));
    pool = static_cast<mem2_pool*>(mem);
    std::memset(static_cast<void*>(pool), 0, MEM2_POOL_STRUCT_SIZE);
    area = static_cast<u8*>(mem) + MEM2_POOL_STRUCT_SIZE;
    // The area stops 16 bytes before the end of the block: 3,848 extra bytes less the 3,832 of the
    // header.
    area_size = bytes - MEM2_POOL_ALLOC_EXTRA;
  }
  if (name) {
    std::strncpy(pool->name, name, MEM2_POOL_NAME_LEN);
    pool->name[MEM2_POOL_NAME_LEN] = '\0';
  }
  pool->file = file;
  pool->line = line;
  if (target != 0 && area_size > target) target = area_size;
  if (mem2_pool_init(env, pool, area_size, area, is_shared, extend_size, target, region_mode, buf ? 1 : 0, 0,
                     hard_target) < 0) {
    // Memory supplied by the creator stays with the creator on failure; only a block allocated
    // above is given back.
    if (!buf) mem2_free(env, pool);
    return nullptr;
  }
  // Has to follow mem2_pool_init, which resets both settings to 0.
  if (g_share_pool) mem2_pool_set_check(pool, g_share_pool->leak_checked, g_share_pool->magic_checked);
  pool->thread_id = os_thread_self_id();
  pool->parent = parent;
  if (g_mem2_pool_sys_inited) mem2::pool_list_append(pool);
  return pool;
}

i32 mem2_share_pool_create_2(qzenv* env, u64 total_mb, u64 extend_mb, u64 target_mb, u32 count) {
  u32 k = count;
  u64 each_mb;
  if (k == 0) {
    k = 1;
    each_mb = total_mb;
  } else {
    while (k > 1 && total_mb / k < SHARE_MIN_MB) k--;
    // Pools are dropped until each gets at least 30 MB or one is left. With total_mb 100 and count
    // 8, k falls to 3 (100 / 4 is only 25) and each pool gets 33 MB; the remainder is not handed
    // out.
    each_mb = total_mb / k;
  }
  auto** pools = static_cast<mem2_pool**>(os_malloc(sizeof(mem2_pool*) * k));
  if (!pools) return EC_OUT_OF_MEMORY;
  std::memset(pools, 0, sizeof(mem2_pool*) * k);
  std::memset(&g_mem2_pool_lst, 0, sizeof(g_mem2_pool_lst));
  if (!g_mem2_pool_sys_inited) {
    (void)mem_fork_enrol();
    if (!os_mutex2_create(&g_mem2_sys_mutex)) {
      os_free(pools);
      return EC_OUT_OF_MEMORY;
    }
    // Set before the loop below so that the share pools themselves enter the list.
    g_mem2_pool_sys_inited = 1;
  }
  u64 t = target_mb / k;
  // A non-zero target may not be smaller than the pool's first area: 90 MB over 3 pools gives 30,
  // which is raised to 33 when each pool has 33 MB.
  if (t != 0 && t < each_mb) t = each_mb;
  for (u32 i = 0; i < k; i++) {
    char name[MEM2_POOL_NAME_LEN + 1];
    std::snprintf(name, sizeof(name), "SHARE POOL %03u", i);
    mem2_pool* p = mem2_pool_create_low(env, name, each_mb * MIB, extend_mb * MIB, t * MIB, 1, 0, 0, nullptr,
                                        nullptr, __FILE__, __LINE__);
    if (!p) {
      // No share pool becomes current: the ones made so far go again.
      for (u32 j = i; j-- > 0;) mem2_pool_destroy(env, pools[j]);
      os_free(pools);
      return EC_OUT_OF_MEMORY;
    }
    // Both fields are set after creation because mem2_pool_init writes them itself.
    p->global_share = 1;
    p->extend_mode = 1;
    pools[i] = p;
  }
  // The globals are set only once every pool exists, so a failure in the loop leaves them
  // unchanged.
  g_share_pools = pools;
  g_n_share_pools = static_cast<i32>(k);
  g_share_pool = pools[0];
  return 0;
}

i32 mem2_share_pool_create(qzenv* env, u64 total_mb, u64 extend_mb, u64 target_mb) {
  return mem2_share_pool_create_2(env, total_mb, extend_mb, target_mb, 1);
}

i32 mem2_bak_pool_create(qzenv* env, u64 size_mb, u64 extend_mb, u64 target_mb) {
  // Extension and target keep their low 12 bits, so values from 0 to 4,095 MB pass unchanged.
  mem2_pool* p = mem2_pool_create_low(env, "BACKUP POOL", size_mb * MIB, (extend_mb & 0xFFF) * MIB,
                                      (target_mb & 0xFFF) * MIB, 1, 0, 0, nullptr, nullptr, __FILE__, __LINE__);
  if (!p) {
    elog_report_ex(EL_ERROR, "mem2_bak_pool_create: fail to allocate memory");
    return EC_OUT_OF_MEMORY;
  }
  p->extend_mode = 1;
  g_bak_pool = p;
  return 0;
}

void mem2_share_bak_pools_destroy(qzenv* env) {
  // Each global is cleared before its pools are destroyed, so nothing can pick up a pool through
  // it while it is being taken down.
  mem2_pool* bak = g_bak_pool;
  g_bak_pool = nullptr;
  mem2_pool_destroy(env, bak);
  mem2_pool** pools = g_share_pools;
  i32 n = g_n_share_pools;
  g_share_pool = nullptr;
  g_share_pools = nullptr;
  g_n_share_pools = 0;
  for (i32 i = n; i-- > 0;) mem2_pool_destroy(env, pools[i]);
  if (pools) os_free(pools);
  if (g_mem2_pool_sys_inited) {
    // The list mutex has to outlive the pools, since unlinking a pool takes it. The flag drops
    // first so that mem2_pool_lst_enter no longer uses the mutex once it is freed.
    g_mem2_pool_sys_inited = 0;
    os_mutex2_free(&g_mem2_sys_mutex);
  }
}
