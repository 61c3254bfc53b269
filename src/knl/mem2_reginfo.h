// Allocation-site registry: for leak hunting a host can have pools count,
// per source location (file pointer and line), the live blocks and bytes
// allocated from them.  Entries come from one process-wide registry of
// 127 shards x 1,024 preallocated entries, each shard with its own mutex;
// every pool keeps its sites in a small hash table inside its header.
// The client library never initialises the registry.
#pragma once

#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "os/os_types.h"
#include "os/qzenv.h"

#define MEM2_REG_SHARDS 127u
#define MEM2_REG_PER_SHARD 1024u
#define MEM2_LINE_NO_SITE 0x80000000u  // line bit: the pool's own requests, never registered

struct mem2_reginfo {
  i32 gen;                  // 0 while free; else the owning pool's generation
  const char* file;
  u64 live_bytes;           // requested bytes of the live blocks
  u64 live_blk_bytes;       // their block sizes
  i32 n_ops;                // allocations and releases together
  i32 n_live;
  u16 line;
  mem2_pool* pool;
  mem2_reginfo* chain;      // next in the pool's hash chain
  mem2_reginfo* lst_prev;   // shard's free or used list
  mem2_reginfo* lst_next;
  mem2_reginfo* site_prev;  // pool's site list
  mem2_reginfo* site_next;
};

struct mem2_reginfo_lst {
  i32 count;
  mem2_reginfo* first;
  mem2_reginfo* last;
};

struct mem2_hash_cell {
  mem2_reginfo* head;
  u64 spare;
};

// Site table built in caller space: cell count, then the cells at the first
// 8-byte boundary 72 bytes into the space.
struct mem2_hash {
  u32 n_cells;
  u32 pad;
  mem2_hash_cell* cells;
};

struct mem2_reginfo_sys_t {
  i32* enabled;  // the host's switch; null: not initialised
  mem2_reginfo* entries;  // MEM2_REG_SHARDS x MEM2_REG_PER_SHARD
  mem2_reginfo_lst free_lst[MEM2_REG_SHARDS];
  mem2_reginfo_lst used_lst[MEM2_REG_SHARDS];
  os_mutex2 mutex[MEM2_REG_SHARDS];
  i32 report_flag;
};

// One row of a snapshot of the live sites.
struct mem2_reginfo_row {
  const char* file;
  u16 line;
  i32 n_live;
  i32 n_ops;
  u64 live_bytes;
  u64 live_blk_bytes;
  mem2_pool* pool;
  char pool_name[40];
};
static_assert(sizeof(mem2_reginfo_row) == 88, "snapshot row is 88 bytes");

extern "C" __attribute__((visibility("default"))) mem2_reginfo_sys_t g_mem2_reginfo_sys;

QZ_API i32 mem2_reginfo_sys_init(i32* enabled);
QZ_API void mem2_reginfo_sys_deinit(void);
QZ_API mem2_reginfo* mem2_reginfo_alloc(u32 shard);
QZ_API void mem2_reginfo_free(mem2_reginfo* entry);
QZ_API i32 mem2_magic_leak_process(qzenv* env, mem2_pool* pool, u32 magic_level, mem2_blk* header, u64 req,
                                   const char* file, i32 line, i64 ignored);
QZ_API void mem2_reginfo_unreg_it(mem2_pool* pool, mem2_reginfo* entry, u64 req, u64 blk_size, u32 header_gen);
QZ_API void mem2_reginfo_list_free(mem2_pool* pool);
QZ_API void mem2_reginfo_usedinfo_get(i64 ignored, mem2_reginfo_row** rows, u32* count);
QZ_API i32 mem2_reginfo_leak_check(void);
QZ_API void mem2_reginfo_report_flag_set(i32 value);
QZ_API mem2_hash* mem2_hash_create_with_space(void* space, u32 n_cells);
QZ_API void mem2_hash_reset(mem2_hash* tab);
QZ_API u32 mem2_hash_find_prime(u32 n);
