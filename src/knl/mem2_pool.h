// Named memory pools: a 3,832-byte header at the start of the pool's
// memory, its own area managed by the segregated-fit allocator, and a list
// of extensions (chunks added when the area runs out, and dedicated blocks
// holding one allocation each).  When a pool cannot extend, a request is
// served as a dedicated block from a share pool, and last from the backup
// pool, whose use marks the pool as overflowed.
//
// The client library creates no share or backup pool; pools exist there
// only when made explicitly (memory objects), and extend from the OS.
#pragma once

#include "knl/mem2.h"
#include "knl/mem3_tlsf.h"
#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"

#define MEM2_POOL_STRUCT_SIZE 3832u
#define MEM2_POOL_ALLOC_EXTRA 3848u  // header plus tail room of a pool's own block
#define MEM2_POOL_NAME_LEN 32u
#define MEM2_POOL_MIN_AREA 65536u
#define MEM2_POOL_MAX_REQUEST 0xFFFFFBFEull
#define MEM2_SITE_CELLS 211u
#define MEM2_SITE_TAB_SPACE (72u + 16u * MEM2_SITE_CELLS)
#define MEM2_EBLK_HEAD 56u  // extension record; a dedicated block's header or a
                            // chunk's position follows it

struct mem2_reginfo;
struct mem2_hash;

// Extension record, at the start of every extension's memory (one block of
// the parent pool or of the OS).  A chunk's first allocator block begins 48
// bytes after the record (its unused predecessor link overlays the last
// record word), so the chunk position is record + 56.
struct mem2_eblk {
  u64 size;         // chunk bytes (kind 0) or the whole dedicated block (kind 1)
  u8 kind;          // 0 extension chunk, 1 dedicated block
  u8 pad[7];
  void* region;     // memory-region handle of the extension's memory
  mem2_eblk* prev;  // pool's extension list
  mem2_eblk* next;
  u64 spare[2];     // zero
};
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

struct mem2_pool_lst_t {
  i32 count;
  mem2_pool* head;
  mem2_pool* tail;
};

// Process-wide state; all zero in the client library.
#define QZ_VAR extern "C" __attribute__((visibility("default")))
QZ_VAR mem2_pool_lst_t g_mem2_pool_lst;
QZ_VAR os_mutex2 g_mem2_sys_mutex;
QZ_VAR i32 g_mem2_pool_sys_inited;
QZ_VAR mem2_pool* g_share_pool;
QZ_VAR mem2_pool** g_share_pools;
QZ_VAR i32 g_n_share_pools;
QZ_VAR i32 g_n_share_index;
QZ_VAR mem2_pool* g_bak_pool;
QZ_VAR i32 g_mem2_pool_clear_flag;
QZ_VAR i32 g_mem2_pool_extend_mode;
QZ_VAR i32 g_mem2_magic_check;
#undef QZ_VAR

// Allocation and release.
QZ_API i32 mem2_extend_if_necessary(qzenv* env, mem2_pool* pool, u64 bytes, const char* file, i32 line);
QZ_API void mem2_put_extend_blk(qzenv* env, mem2_pool* pool, void* mem, u64 chunk_size, i64 ignored, i32 extra);
QZ_API void mem2_free_low(qzenv* env, mem2_pool* pool, mem2_blk* header, u64 size);
QZ_API i32 mem2_share_extra_blk_free_if_necessary(qzenv* env, mem2_pool* pool, void* freed);
QZ_API void mem2_pool_free_extend_blk(qzenv* env, mem2_pool* pool, mem2_eblk* rec);
QZ_API i32 mem2_xcode_process(u64 sess_word, mem2_blk* header, u8* start, u8* end, u8 mode);
QZ_API mem2_blk* mem2_xcode_read(void* payload);

// Maintenance.
QZ_API i32 mem2_pool_clear(qzenv* env, mem2_pool* pool);
QZ_API i32 mem2_pool_clear_low(qzenv* env, mem2_pool* pool);
QZ_API void mem2_pool_destroy(qzenv* env, mem2_pool* pool);
QZ_API void mem2_target_adjust(qzenv* env, mem2_pool* pool, u64 target);
QZ_API void mem2_target_adjust_ex(qzenv* env, mem2_pool* pool);
QZ_API void mem2_share_pools_target_adjust(qzenv* env, u64 total_target);
QZ_API i32 mem2_pool_is_full(qzenv* env, mem2_pool* pool, u64 bytes, u64* suggested);
QZ_API i32 mem2_pool_should_recycle(qzenv* env, mem2_pool* pool, u64 bytes, u64* suggested);
QZ_API void mem2_pool_open(mem2_pool* pool);
QZ_API void mem2_pool_release(mem2_pool* pool);
QZ_API void mem2_pool_lst_enter(i64 ignored);
QZ_API void mem2_pool_lst_leave(i64 ignored);
QZ_API mem2_pool_lst_t* mem2_pool_lst_get(void);
QZ_API i32 mem2_pool_rmda_mr_reg(mem2_pool* pool);

// Share and backup pools.
QZ_API mem2_pool* mem2_get_nth_share_pool(i32 index);
QZ_API i32 mem2_share_pools_num(void);
QZ_API i32 mem2_pool_is_share_pool(mem2_pool* pool);
QZ_API i32 mem2_pool_is_global_share(mem2_pool* pool);
QZ_API i32 mem2_share_pool_magic(void);
QZ_API i32 mem2_is_from_bak_pool(void* addr);
QZ_API i32 mem2_from_flag_get(void* ptr, mem2_pool** pool);
QZ_API i32 mem2_check_first_addr(mem2_pool* pool, void* addr);

// Settings and accessors.
QZ_API void mem2_pool_set_check(mem2_pool* pool, i32 leak, i32 magic);
QZ_API i32 mem2_pool_leak_checked(mem2_pool* pool);
QZ_API i32 mem2_pool_magic_checked(mem2_pool* pool);
QZ_API u64 mem2_pool_size_get(mem2_pool* pool);
QZ_API u64 mem2_pool_reserved_get(mem2_pool* pool);
QZ_API i32 mem2_pool_is_overflow(void* pool);
QZ_API i32 mem2_pool_is_shared(mem2_pool* pool);
QZ_API void mem2_pool_set_shared(i64 ignored, mem2_pool* pool);
QZ_API const char* mem2_pool_get_name(mem2_pool* pool);
QZ_API u32 mem2_pool_struct_size(void);
QZ_API void mem2_set_pool_extend_mode(i32 mode);
// Host settings: magic level recorded for the host, the clearing mode, and
// the buffer-page and OS page sizes of temporary blocks.
QZ_API void mem2_sess_max_mem_set(i64 ignored1, i64 ignored2, i32 magic_level, u32 buf_page_size, i32 clear_flag);
QZ_API u64 mem2_phy_size_in_M(void);
QZ_API void* mem2_protect(void* area, i64 ignored, u64 word);
QZ_API i32 mem2_pool_validate(void);
QZ_API i32 mem2_pool_validate_low(void);
QZ_API i32 mem2_pool_validate_low2(void);
QZ_API i32 mem2_protect_chk(void);
QZ_API i32 mem_blk_validate(void);
QZ_API i32 mem2_pool_get_thread_id(void);
QZ_API void mem2_pool_set_thread_id(void);
QZ_API void vm_set_mem_pool_extend_mode2(void);

// Creation and the process's share and backup pools.
QZ_API mem2_pool* mem2_pool_create_low(qzenv* env, const char* name, u64 size, u64 extend_size, u64 target,
                                       i32 is_shared, i32 region_mode, i32 hard_target, void* buf,
                                       mem2_pool* parent, const char* file, i32 line);
QZ_API i32 mem2_pool_init(qzenv* env, mem2_pool* pool, u64 area_size, void* area, i32 is_shared, u64 extend_size,
                          u64 target, i32 region_mode, i32 caller_mem, i32 reuse, i32 hard_target);
QZ_API i32 mem2_share_pool_create_2(qzenv* env, u64 total_mb, u64 extend_mb, u64 target_mb, u32 count);
QZ_API i32 mem2_share_pool_create(qzenv* env, u64 total_mb, u64 extend_mb, u64 target_mb);
QZ_API i32 mem2_bak_pool_create(qzenv* env, u64 size_mb, u64 extend_mb, u64 target_mb);
QZ_API void mem2_share_bak_pools_destroy(qzenv* env);
