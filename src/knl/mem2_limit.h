// Process-wide services of the pool layer:
// - memory limit items: three byte budgets shared by all sessions (1 hash
//   join, 2 hash aggregation, 3 sort; type 4 is a hash join continued as a
//   merge join, counted in item 1) against which the extensions of pools
//   and heaps that carry a limit type are counted;
// - the free-list registry: modules that keep caches of free objects
//   register a name, a clear function and a count function, so that a host
//   can report the cache sizes and empty one or all of them.
// Neither is set up in the client library.
#pragma once

#include "knl/mem2_pool.h"
#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"

struct mem2_limit_item {
  u64 used;       // bytes in use
  u64 max;        // maximum bytes
  u64 hj2mj_used; // bytes in use by hash joins continued as merge joins
};

extern "C" __attribute__((visibility("default"))) mem2_limit_item g_mem2_limit[3];

QZ_API i32 mem2_limit_item_init(u16 type, u64 max);
QZ_API i32 mem2_limit_item_deinit(u16 type);
QZ_API i32 mem2_limit_item_update(u16 type, u64 max);
QZ_API u64 mem2_limit_get_max_size(u16 type);
QZ_API u64 mem2_limit_get_used_size(u16 type);
QZ_API u64 mem2_limit_get_hj2mj_used(u16 type);
QZ_API u64 mem2_limit_get_free_size(u16 type);
QZ_API i32 mem2_extend_check_limit(u16 type, u64 n);
QZ_API i32 mem2_extend_limit_reg(u16 type, u64 n, i32 check);
QZ_API void mem2_extend_limit_unreg(u16 type, u64 n);
QZ_API i32 mem2_limit_check_global_buf(u16 type, double mb);
QZ_API i32 mem2_limit_check_global_overflow(u16 type);
QZ_API i32 mem2_pool_init_limit_type(mem2_pool* pool, u16 type);
QZ_API void* mem2_extend_malloc_with_limit(qzenv* env, mem2_pool* pool, mem2_pool* parent, u64 bytes, i32 must);

// Free-list registry.
#define MEM2_FREE_LST_MARK 0x8651921u
#define MEM2_FREE_LST_SLOTS 256u
#define MEM2_FREE_LST_NAME_LEN 129u

typedef void (*mem2_free_lst_clear_fn)(qzenv* env);
typedef i32 (*mem2_free_lst_count_fn)(qzenv* env);

struct mem2_free_lst_slot {
  const char* name;  // owned by the registering module; null: free slot
  mem2_free_lst_clear_fn clear;
  mem2_free_lst_count_fn count;
};

struct mem2_free_lst_sys_t {
  u32 marker;
  os_mutex2 mutex;
  mem2_free_lst_slot slots[MEM2_FREE_LST_SLOTS];
};

extern "C" __attribute__((visibility("default"))) mem2_free_lst_sys_t g_mem2_free_lst_sys;

QZ_API u32 mem2_free_lst_sys_init(void);
QZ_API void mem2_free_lst_sys_deinit(void);
QZ_API mem2_free_lst_slot* mem2_free_lst_reg(qzenv* env, const char* name, mem2_free_lst_clear_fn clear,
                                             mem2_free_lst_count_fn count);
QZ_API void mem2_free_lst_unreg(qzenv* env, mem2_free_lst_slot* slot);
QZ_API i32 mem2_free_lst_sys_clear(qzenv* env, const char* name);
QZ_API void mem2_free_lst_info_get(qzenv* env, i16* count, char (*names)[MEM2_FREE_LST_NAME_LEN], i32* counts);
QZ_API void mem2_free_lst_info_get_by_index(qzenv* env, u32 index, const char** name, i32* count);
