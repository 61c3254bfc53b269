// Memory facade: the allocator the whole common code calls, given the
// caller's environment record and source position.  Without share pools
// (always so in the client library) blocks come from the OS allocator.
//
// Every block has one layout whichever source it came from:
//   header (56 bytes, mem2_blk) | payload (requested bytes) | trailing magic (u32) | slack
// Facade blocks ask for 16 bytes more than their caller and start the
// payload with a guard: a copy of the header's requested-bytes word, then
// the payload address.  The caller's pointer p lies right behind the guard,
// so the header starts 72 bytes before p.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

struct mem2_pool;

struct mem2_blk {
  u64 size;        // bytes of the whole block from the header start
  u64 dedicated;   // 1: a pool's dedicated extension block (low byte)
  void* region;    // memory-region handle from the host's registration hook
  void* site;      // allocation-site record, or null
  mem2_pool* pool; // owning pool, null for OS-path blocks
  u32 magic;       // 0 (no checks) or the block's magic value
  u32 site_gen;    // generation of the site record at registration
  u64 req_size;    // bytes asked of mem2_malloc_ex2
};
static_assert(sizeof(mem2_blk) == 56, "mem2_blk header is 56 bytes");

#define MEM2_BLK_HEAD 56u   // header bytes before the payload
#define MEM2_GUARD 16u      // guard bytes before a facade caller's pointer
#define MEM2_TAIL_MAGIC 4u  // trailing magic after the payload
#define MEM2_MAGIC_BASE 0x786723u

// Magic value of the block whose header lies at the given address.
inline u32 mem2_magic_of(const void* header) {
  return static_cast<u32>((reinterpret_cast<u64>(header) >> 8) & 0xFFFF) + MEM2_MAGIC_BASE;
}

// Header of the block whose payload (the address mem2_malloc_ex2 returns)
// is given.
inline mem2_blk* mem2_blk_of_payload(void* payload) {
  return reinterpret_cast<mem2_blk*>(static_cast<u8*>(payload) - MEM2_BLK_HEAD);
}

// Host hook table: status report, region registration, free notification.
typedef i64 (*mem_status_fn)(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
typedef void (*mem_region_reg_fn)(void* header, u64 size, void** region_slot);
typedef void (*mem_free_notify_fn)(void* region);
struct mem_hook {
  mem_status_fn status_report;
  mem_region_reg_fn region_reg;
  mem_free_notify_fn free_notify;
};
extern "C" __attribute__((visibility("default"))) mem_hook global_mem_hook;

// The facade.
QZ_API void* mem_malloc_ex(qzenv* env, u32 n, const char* file, i32 line);
QZ_API void* mem_realloc_ex(qzenv* env, void* old_ptr, u32 new_n, u32 old_n, const char* file, i32 line);
QZ_API void mem_free(qzenv* env, void* ptr);
QZ_API char* mem_strdup(qzenv* env, const char* text, const char* file, i32 line);

#define MEM_MALLOC(env, n) mem_malloc_ex((env), (n), __FILE__, __LINE__)

// The two-stage block allocator behind it.
QZ_API void* mem2_malloc_ex(qzenv* env, mem2_pool* pool, u64 n, u64 ignored, const char* file, i32 line);
QZ_API void* mem2_malloc_ex2(qzenv* env, mem2_pool* pool, u64 n, const char* file, i32 line);
QZ_API void* mem2_malloc_low(qzenv* env, mem2_pool* pool, u64 n, const char* file, i32 line, i64 ignored);
QZ_API void* mem2_realloc_ex(qzenv* env, mem2_pool* pool, void* old_ptr, u32 new_n, u32 old_n, const char* file,
                             i32 line);
QZ_API void mem2_free(qzenv* env, void* ptr);
QZ_API void mem2_free_without_protect(qzenv* env, void* payload);
QZ_API mem2_pool* mem2_share_pool_get(qzenv* env, i64 ignored);

// Block queries and checks.
QZ_API mem2_blk* mem2_blk_get(void* ptr);
QZ_API u64 mem2_get_alloc_size(void* ptr);
QZ_API u64 mem2_avaiable_size(void* ptr);
QZ_API u64 mem2_size_adjusted(u64 n);
QZ_API i32 mem2_magic_check_ex(qzenv* env, void* ptr);
QZ_API i32 mem2_blk_xcode_check(qzenv* env, void* ptr);
QZ_API i32 mem2_magic_check2(qzenv* env, void* payload);
QZ_API i32 mem2_magic_check(void);
QZ_API void mem2_blk_dump_to_tmp(mem2_blk* header);

// Pool summary, host hooks and fixed entry points.
QZ_API void mem_pool_size(qzenv* env, u64* total, u64* reserved, u64* os_total, u64* extend_bytes);
// The host's last call of the memory layer: empties the memory-object
// cache, waits for the site registry, destroys the backup and share pools.
QZ_API i32 mem_pools_free(qzenv* env);
QZ_API i64 mem_sys_get_status_low(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8);
QZ_API void mem_dll_hook_init(mem_status_fn status_report, mem_region_reg_fn region_reg,
                              mem_free_notify_fn free_notify);
QZ_API i32 mem_pool_free(void);
QZ_API i32 mem_pool_mon_collect_node(void);
QZ_API i32 mem_pool_create(void);
QZ_API void* mem_pools_get(void);
QZ_API i32 mem_pools_create(void);
QZ_API i32 mem_is_overflow(void);
QZ_API i32 mem_pool_enable_mem_mon(void);
QZ_API i32 mem_pool_in_mon(void);
QZ_API i32 mem_pool_exist(void);
QZ_API void mem_pool_print_info(void);
