// Named memory pools: a 3,832-byte header at the start of the pool's
// memory, its own area managed by the segregated-fit allocator, and a list
// of extensions (chunks added when the area runs out, and dedicated blocks
// holding one allocation each).  When a pool cannot extend, a request is
// served as a dedicated block from a share pool, and last from the backup
// pool, whose use marks the pool as overflowed.
//
// The client library creates no share or backup pool; pools exist there
// only when made explicitly (memory objects), and extend from the OS.
// The exported calls and process-wide variables are declared in qz/mem.h;
// this header adds the pool header's layout.
#pragma once

#include "knl/mem2.h"
#include "knl/mem3_tlsf.h"
#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

#define MEM2_POOL_ALLOC_EXTRA 3848u  // header plus tail room of a pool's own block
#define MEM2_POOL_MIN_AREA 65536u
#define MEM2_POOL_MAX_REQUEST 0xFFFFFBFEull
#define MEM2_SITE_CELLS 211u
#define MEM2_SITE_TAB_SPACE (72u + 16u * MEM2_SITE_CELLS)
#define MEM2_POOL_WAIT_EVENT 11u  // wait-event code of a session waiting for a pool mutex
#define MEM2_EBLK_HEAD 56u  // extension record; a dedicated block's header or a
                            // chunk's position follows it

// A chunk's first allocator block begins 48 bytes after its extension
// record (its unused predecessor link overlays the last record word), so
// the chunk position is record + 56.
static_assert(sizeof(mem2_eblk) == MEM2_EBLK_HEAD, "extension record is 56 bytes");

struct mem2_pool_fields {
  u8* buf;          // own area (holds the allocator's control record)
  u8* buf_org;      // always 0 after creation
  u8 region_mode;   // 1: memory is registered through the host's region hook
  u8 caller_mem;    // 1: header and area lie in memory the creator supplied
  u8 leak_checked;  // leak-check setting kept for the host
  u8 overflow;      // a request was served by the backup pool
  u8 global_share;  // one of the process's share pools
  u8 hard_target;   // requests past a non-zero target are refused
  u8 pad0[2];
  u64 org_size;     // bytes of the own area
  u64 total_size;   // own area + extension chunks + dedicated blocks
  u64 reserved;     // bytes taken out of the areas and dedicated blocks
  u64 used;         // requested bytes of live blocks
  u64 extend_size;  // minimum extension, a power of two (0: never extend)
  u64 size_target;  // soft target, 0 for none
  u64 chunk_total;  // own area + extension chunks
  u64 n_alloc;
  u64 n_free;
  u64 n_extend_chunks;
  u64 n_dedicated;
  void* region;     // region handle of the pool's own memory
  u32 extend_list_len;
  u32 pad1;
  mem2_eblk* extend_head;
  mem2_eblk* extend_tail;
  u64 peak_size;
  mem3_tlsf_ctl* tlsf;  // control record, at buf
  mem2_pool* prev;      // global pool list
  mem2_pool* next;
  char name[MEM2_POOL_NAME_LEN + 1];
  u8 is_shared;      // the mutex is taken on every allocation and release
  u8 magic_checked;  // 0 none, 1 header and trailing magic, 2+ also the slack check
  const char* file;  // creator
  i32 line;
  i32 thread_id;
  os_mutex2 mutex;
  u8 extend_mode;    // recorded for the host
  mem2_pool* parent; // extensions come from here (null: the OS)
  // Allocation sites.
  mem2_hash* site_tab;
  alignas(8) u8 site_space[MEM2_SITE_TAB_SPACE];
  i32 site_gen;
  i32 leak_list;
  mem2_reginfo* site_head;
  mem2_reginfo* site_tail;
  i32 shard;
  i32 n_users;       // references held by other modules
  u16 limit_type;    // 0 none, else the limit item extensions count under
};

struct mem2_pool : mem2_pool_fields {
  u8 spare[MEM2_POOL_STRUCT_SIZE - sizeof(mem2_pool_fields)];
};
static_assert(sizeof(mem2_pool) == MEM2_POOL_STRUCT_SIZE, "pool header is 3,832 bytes");
