/*
 * qz/mem.h - memory of the common code: the allocation facade, memory
 * objects, named pools with their segregated-fit allocator, process-wide
 * memory limits and registries, temporary blocks, mark/release heaps, and
 * the client library's allocation and mutex tracking.
 *
 * Conventions of this family:
 *
 *  - Session context.  Most calls take the caller's session context
 *    (struct qzenv, declared in qz/os.h) first.  The memory layer reads its
 *    checked-allocation byte, its session id and its worker record (heap
 *    guard words, pool wait events); a NULL context stands for a session
 *    with none of them set.
 *  - Source position.  Allocating calls take the caller's source file and
 *    line; the text must outlive the block (pass __FILE__).
 *  - Results.  Allocating calls return the memory or NULL; calls that
 *    return a code give 0 for success and a negative catalogue code
 *    (EC_OUT_OF_MEMORY, -503, when memory is short) unless a declaration
 *    says otherwise.  Nothing here ends or unwinds the host for a shortage,
 *    with two stated exceptions: temporary blocks stop the process when
 *    neither memory nor a host page can be had, and a heap whose owner set
 *    an error target is left through that target with -503.
 *  - Halts.  Damaged block words (a facade guard, a trailing magic, a pool
 *    block's slack check, a heap guard or check code) stop the process
 *    through qz_sys_halt; the declarations that check say "Halts".
 *  - Ownership.  A block belongs to the pool, heap or memory object it came
 *    from and goes back there (or with it).  Facade blocks go back through
 *    mem_free with the context they were taken under.
 *  - Threads.  The facade, pools created shared, the limit items, the
 *    registries and the memory-object cache are thread-safe.  A heap, a
 *    pool created unshared, a memory object over either, and every
 *    container built on them belong to one thread at a time.
 *  - Fork.  The library's fork handler takes the process-wide lists' and
 *    registries' mutexes (the heap list, the pool list, the free-list
 *    registry, the memory-object cache, the site registry, the thread
 *    caches) before the process forks and gives them back on both sides,
 *    so a child never finds one held by a thread it does not have.  A
 *    pool's own mutex (a pool created shared, the share pools included),
 *    a limit item's and a tracking record's (di_mem_init) are the host's:
 *    a host that forks while its other threads may allocate from such a
 *    pool quiesces them across the fork, or the child may find the pool's
 *    mutex held for ever.
 *  - Host-only parts.  In the client library no pool, registry or hook is
 *    set up: the facade takes every block from the OS allocator (n + 76
 *    bytes for n), and the host-side entry points answer with their "not
 *    initialised" results.
 */
#ifndef QZ_MEM_H
#define QZ_MEM_H

#include <setjmp.h>

#include "qz/base.h"

/* Every hash table of the library (the memory family's and the container
 * library's) maps a key to a cell by one rule: (fold XOR HASH_CELL_XOR)
 * modulo the cell count. */
#define HASH_CELL_XOR 0x62946a4fu

QZ_BEGIN_DECLS

/* Types of other families, used here through pointers only. */
struct qzenv;           /* session context, qz/os.h */
struct os_mutex2;       /* process-private mutex, qz/os.h */
struct os_shared_mutex; /* mutex in shared memory, qz/os.h */

/* ------------------------------------------------------------------------
 * Types
 * ------------------------------------------------------------------------ */

/* A named pool: a 3,832-byte header (MEM2_POOL_STRUCT_SIZE) at the start
 * of the pool's memory; read it through the accessors below. */
typedef struct mem2_pool mem2_pool;
#define MEM2_POOL_STRUCT_SIZE 3832u
#define MEM2_POOL_NAME_LEN 32u

/* The header of every block of the memory layer, 56 bytes in front of the
 * payload.  A facade block's payload starts with a 16-byte guard (a copy of
 * req_size, then the payload's address); the caller's pointer lies behind
 * it, 72 bytes after the header.  The payload is followed by a u32 copy of
 * the magic when the magic is non-zero. */
typedef struct mem2_blk {
  uint64_t size;          /* bytes of the whole block from the header start */
  uint64_t dedicated;     /* low byte 1: a pool's dedicated extension block */
  void* region;           /* memory-region handle from the host's hook, or NULL */
  void* site;             /* allocation-site record, or NULL */
  mem2_pool* pool;        /* owning pool; NULL for blocks of the OS allocator */
  uint32_t magic;         /* 0 (no checks) or the block's magic value */
  uint32_t site_gen;      /* site record's generation at registration */
  uint64_t req_size;      /* bytes asked of mem2_malloc_ex2 */
} mem2_blk;

/* Host hook table global_mem_hook: status report, memory-region
 * registration (block header, block size, address of the header's region
 * word), free notification (region handle). */
typedef int64_t (*mem_status_fn)(int64_t arg1, int64_t arg2, int64_t arg3, int64_t arg4, int64_t arg5,
                                 int64_t arg6, int64_t arg7, int64_t arg8);
typedef void (*mem_region_reg_fn)(void* header, uint64_t size, void** region_slot);
typedef void (*mem_free_notify_fn)(void* region);
typedef struct mem_hook {
  mem_status_fn status_report;
  mem_region_reg_fn region_reg;
  mem_free_notify_fn free_notify;
} mem_hook;

/* A memory object: the allocator handle passed between modules.  Its
 * allocate, free and overflow-test functions come from
 * global_rt_memobj_fun_arr by kind; ctx is the heap (kinds 0, 1), the pool
 * (2) or the dual object itself (3).  Heap and pool objects live inside
 * their heap or pool; a dual object is placed by its caller. */
typedef void* (*rt_memobj_alloc_fn)(struct qzenv* env, void* ctx, uint64_t size, const char* file, int32_t line);
typedef int32_t (*rt_memobj_free_fn)(struct qzenv* env, void* ctx, void* ptr);
typedef int32_t (*rt_memobj_overflow_fn)(void* ctx);
typedef struct rt_memobj {
  void* dual_heap;                   /* kind 3 only */
  void* dual_pool;                   /* kind 3 only */
  rt_memobj_alloc_fn alloc;
  rt_memobj_free_fn free;            /* NULL: the kind frees only in bulk */
  rt_memobj_overflow_fn is_overflow;
  void* ctx;
  uint32_t kind;
} rt_memobj;

#define RT_MEMOBJ_HEAP 0u
#define RT_MEMOBJ_HEAP_FAST 1u
#define RT_MEMOBJ_POOL 2u
#define RT_MEMOBJ_DUAL 3u
#define RT_MEMOBJ_KINDS 4u
/* Parent object meaning "no parent pool: extend from the OS". */
#define RT_MEMOBJ_NO_PARENT ((rt_memobj*)~(uintptr_t)0)

/* One row of global_rt_memobj_fun_arr. */
typedef struct rt_memobj_fun {
  rt_memobj_alloc_fn alloc;
  rt_memobj_free_fn free;
  rt_memobj_overflow_fn is_overflow;
} rt_memobj_fun;

/* Memory-object cache g_mem2_gsa (a mutex inside; opaque). */
typedef struct mem2_gsa_t mem2_gsa_t;

/* The global pool list g_mem2_pool_lst, guarded by g_mem2_sys_mutex. */
typedef struct mem2_pool_lst_t {
  int32_t count;
  mem2_pool* head;
  mem2_pool* tail;
} mem2_pool_lst_t;

/* Extension record at the start of every extension of a pool: an
 * extension chunk (kind 0) continues with an allocator area 48 bytes after
 * the record, a dedicated block (kind 1) with one block header 56 bytes
 * after it. */
typedef struct mem2_eblk {
  uint64_t size;
  uint8_t kind;
  uint8_t pad[7];
  void* region;
  struct mem2_eblk* prev;
  struct mem2_eblk* next;
  uint64_t spare[2];
} mem2_eblk;

/* Control record of the segregated-fit allocator, MEM3_TLSF_CTL_SIZE bytes
 * at an 8-byte boundary (opaque). */
typedef struct mem3_tlsf_ctl mem3_tlsf_ctl;
#define MEM3_TLSF_CTL_SIZE 6504u

/* Memory limit items g_mem2_limit: 1 hash join, 2 hash aggregation, 3 sort
 * (limit types 1 to 3; type 4, a hash join continued as a merge join, is
 * counted in item 1 and in its third word). */
typedef struct mem2_limit_item {
  uint64_t used;
  uint64_t max;
  uint64_t hj2mj_used;
} mem2_limit_item;

/* Free-list registry g_mem2_free_lst_sys: named caches of free objects a
 * host can report and empty (a mutex inside; opaque). */
#define MEM2_FREE_LST_SLOTS 256u
#define MEM2_FREE_LST_NAME_LEN 129u
typedef void (*mem2_free_lst_clear_fn)(struct qzenv* env);
typedef int32_t (*mem2_free_lst_count_fn)(struct qzenv* env);
typedef struct mem2_free_lst_slot {
  const char* name; /* owned by the registering module; NULL: free slot */
  mem2_free_lst_clear_fn clear;
  mem2_free_lst_count_fn count;
} mem2_free_lst_slot;
typedef struct mem2_free_lst_sys_t mem2_free_lst_sys_t;

/* Allocation-site registry g_mem2_reginfo_sys: 127 shards of 1,024 entries
 * (opaque; the entries are allocated when a host starts the registry). */
#define MEM2_REG_SHARDS 127u
#define MEM2_REG_PER_SHARD 1024u
typedef struct mem2_reginfo_sys_t mem2_reginfo_sys_t;

/* One registry entry: the live blocks of one source position of a pool. */
typedef struct mem2_reginfo {
  int32_t gen;              /* 0 while free; else the owning pool's generation */
  const char* file;
  uint64_t live_bytes;
  uint64_t live_blk_bytes;
  int32_t n_ops;            /* allocations and releases together */
  int32_t n_live;
  uint16_t line;
  mem2_pool* pool;
  struct mem2_reginfo* chain;
  struct mem2_reginfo* lst_prev;
  struct mem2_reginfo* lst_next;
  struct mem2_reginfo* site_prev;
  struct mem2_reginfo* site_next;
} mem2_reginfo;

/* One row of a snapshot of the live sites (mem2_reginfo_usedinfo_get). */
typedef struct mem2_reginfo_row {
  const char* file;
  uint16_t line;
  int32_t n_live;
  int32_t n_ops;
  uint64_t live_bytes;
  uint64_t live_blk_bytes;
  mem2_pool* pool;
  char pool_name[40];
} mem2_reginfo_row;

/* A pool's site table, built in caller space: 72 bytes plus 16 a cell. */
typedef struct mem2_hash_cell {
  mem2_reginfo* head;
  uint64_t spare;
} mem2_hash_cell;
typedef struct mem2_hash {
  uint32_t n_cells;
  uint32_t pad;
  mem2_hash_cell* cells;
} mem2_hash;

/* The host's page hooks g_mem2_hook.  The allocation gets the hook table,
 * the size and an alignment flag; the release gets the page and, for pages
 * handed out by mem2_page_alloc, the address of their two-word handle. */
typedef struct mem2_hook_t mem2_hook_t;
typedef void* (*mem2_page_alloc_fn)(struct qzenv* env, mem2_hook_t* hook, uint32_t size, int32_t flag);
typedef void (*mem2_page_free_fn)(struct qzenv* env, void* page, void* handle);
struct mem2_hook_t {
  int32_t flag;
  void* opaque;
  uint64_t value;
  mem2_page_alloc_fn page_alloc;
  mem2_page_free_fn page_free;
  uint64_t value2;
};

/* Tag in front of a temporary block: a facade block or a host page. */
#define MEM2_TBLK_FACADE 0ull
#define MEM2_TBLK_PAGE 1ull

/* A mark/release heap: the heap is its first block, and every block starts
 * with this 136-byte header (allocations begin at offset 136).  Fields
 * marked "heap" count in the first block only.  A host may set xcode,
 * grow_from_os, page_mode 2 and err_target after creation. */
typedef struct mem_heap mem_heap;
typedef struct heap_node heap_node;
struct mem_heap {
  uint32_t n_blocks;     /* heap: blocks in the chain */
  mem_heap* oldest;      /* heap: first block */
  mem_heap* current;     /* heap: newest block; allocation happens here */
  mem_heap* older;       /* next block toward the oldest */
  mem_heap* newer;       /* next block toward the current one */
  uint32_t size;         /* bytes of the block, header included */
  uint32_t top;          /* offset of the first free byte */
  uint32_t last_alloc;   /* offset of the latest guarded allocation */
  uint32_t start;        /* offset of the first allocation (136) */
  uint8_t caller_buf;    /* the block is the caller's buffer, never released */
  uint8_t grow_from_os;  /* heap: new blocks come from the OS allocator */
  uint8_t from_os;       /* the block came from the OS allocator */
  uint8_t page_mode;     /* heap: 0 none, 1 first block from the page hook, 2 new blocks from it */
  uint8_t limit_reg;     /* the block's size is counted in a limit item */
  uint8_t guard;         /* heap: allocations carry guard words */
  uint8_t overflow;      /* a block came from the backup pool */
  uint8_t ext_chunk;     /* a block lies in an extra extension chunk of its pool */
  uint8_t zero_fill;     /* heap: blocks are zeroed, released space again */
  uint8_t no_growth;     /* heap: never adds a block */
  uint8_t from_page;     /* the block is a page of the page hook */
  rt_memobj* parent;     /* memory object the block was taken from, or NULL */
  void* user_data;       /* heap: the owner's value */
  heap_node* reg;        /* heap: registration record, or NULL */
  uint64_t xcode;        /* check code: non-zero must equal the pool layer's value */
  uint64_t total_size;   /* heap: sum of the block sizes */
  int16_t limit_item;    /* memory limit item new blocks are counted in; 0 none */
  struct qzenv* env;     /* heap: session context it was created under */
  /* heap: the owner's recovery point.  When set, an allocation that finds
   * no memory leaves through longjmp(*err_target, -503) instead of
   * returning NULL.  Every frame between the owner's setjmp and the
   * allocation must hold only trivially destructible locals (no C++
   * destructor may be skipped); the library's own frames on that path
   * keep to this. */
  jmp_buf* err_target;
};
#define MEM_HEAP_BLK_HEAD 136u

/* A record of the heap list (g_heap_info, 117 locked buckets; opaque). */
struct heap_node {
  const char* file;
  uint32_t line;
  mem_heap* heap;
  heap_node* prev;
  heap_node* next;
};
#define MEM_HEAP_LST_BUCKETS 117u
typedef struct mem_heap_info_t mem_heap_info_t;

/* The client library's tracking context (opaque; the library's own is
 * dpi_mem_mgmt). */
typedef struct di_mgmt di_mgmt;

/* ------------------------------------------------------------------------
 * Exported data.  Every object is filled by the library or by a host at
 * its start; the client library leaves them as the loader made them.
 * ------------------------------------------------------------------------ */

QZ_API_DATA mem_hook global_mem_hook;                                 /* set by mem_dll_hook_init */
QZ_API_DATA const rt_memobj_fun global_rt_memobj_fun_arr[RT_MEMOBJ_KINDS];  /* by kind */
QZ_API_DATA mem2_gsa_t g_mem2_gsa;                                    /* memory-object cache */
QZ_API_DATA mem2_pool_lst_t g_mem2_pool_lst;                          /* global pool list */
QZ_API_DATA struct os_mutex2 g_mem2_sys_mutex;                        /* guards the pool list */
QZ_API_DATA int32_t g_mem2_pool_sys_inited;                           /* share pools exist */
QZ_API_DATA mem2_pool* g_share_pool;                                  /* the first share pool */
QZ_API_DATA mem2_pool** g_share_pools;                                /* all share pools */
QZ_API_DATA int32_t g_n_share_pools;
QZ_API_DATA int32_t g_n_share_index;                                  /* round-robin counter */
QZ_API_DATA mem2_pool* g_bak_pool;                                    /* the backup pool */
QZ_API_DATA int32_t g_mem2_pool_clear_flag;     /* clearing a pool frees all its extensions */
QZ_API_DATA int32_t g_mem2_pool_extend_mode;    /* 0 or 1, recorded in new pools */
QZ_API_DATA int32_t g_mem2_magic_check;         /* magic level recorded for the host */
QZ_API_DATA mem2_limit_item g_mem2_limit[3];
QZ_API_DATA mem2_free_lst_sys_t g_mem2_free_lst_sys;
QZ_API_DATA mem2_reginfo_sys_t g_mem2_reginfo_sys;
QZ_API_DATA mem2_hook_t g_mem2_hook;
QZ_API_DATA uint32_t g_buf_page_size;           /* host buffer page; 0 until set */
QZ_API_DATA uint32_t g_mem2_page_size;          /* OS page; 0 until set */
QZ_API_DATA mem_heap_info_t g_heap_info;
QZ_API_DATA di_mgmt dpi_mem_mgmt;

/* ------------------------------------------------------------------------
 * The facade and the block allocator beneath it
 * ------------------------------------------------------------------------ */

/* Allocates n bytes from the share pool in turn, or from the OS allocator
 * when no share pool exists (always so in the client: n + 76 bytes).
 * Returns the memory, or NULL when it cannot be had (logged at ERROR). */
QZ_API void* mem_malloc_ex(struct qzenv* env, uint32_t n, const char* file, int32_t line);

/* A new block of new_n bytes holding the first min(old_n, new_n) bytes of
 * old_ptr, which is then freed; old_ptr NULL behaves as mem_malloc_ex.
 * Returns NULL, leaving old_ptr untouched, when memory is short.  Halts
 * when old_ptr's guard or magic is damaged. */
QZ_API void* mem_realloc_ex(struct qzenv* env, void* old_ptr, uint32_t new_n, uint32_t old_n, const char* file,
                            int32_t line);

/* Releases a block of mem_malloc_ex, mem_realloc_ex or mem_strdup; NULL is
 * ignored.  Halts with "memory block header is corrupted!" when the guard
 * was overwritten and with "mem2 magic check failed! system halt!" (after
 * writing the block to "/tmp/qzmemmagic.dmp") when the trailing magic was. */
QZ_API void mem_free(struct qzenv* env, void* ptr);

/* A facade copy of text (strlen + 1 bytes).  NULL for a NULL text or when
 * memory is short. */
QZ_API char* mem_strdup(struct qzenv* env, const char* text, const char* file, int32_t line);

/* Allocates n caller bytes behind a 16-byte guard from pool, or from the OS
 * allocator when pool is NULL.  A pool refuses n = 0 and n above
 * 0xFFFFFBFE.  Returns the caller's pointer or NULL.  Thread-safe for
 * shared pools. */
QZ_API void* mem2_malloc_ex(struct qzenv* env, mem2_pool* pool, uint64_t n, uint64_t reserved, const char* file,
                            int32_t line);

/* Allocates a block of n payload bytes (no guard) from pool or the OS.
 * A hard-target pool whose target the request would pass returns NULL.
 * Returns the payload address or NULL. */
QZ_API void* mem2_malloc_ex2(struct qzenv* env, mem2_pool* pool, uint64_t n, const char* file, int32_t line);

/* mem2_malloc_ex2 without the hard-target refusal. */
QZ_API void* mem2_malloc_low(struct qzenv* env, mem2_pool* pool, uint64_t n, const char* file, int32_t line,
                             int64_t reserved);

/* mem_realloc_ex on the given pool (NULL: the OS allocator). */
QZ_API void* mem2_realloc_ex(struct qzenv* env, mem2_pool* pool, void* old_ptr, uint32_t new_n, uint32_t old_n,
                             const char* file, int32_t line);

/* Releases a block of mem2_malloc_ex (NULL ignored).  Halts as mem_free. */
QZ_API void mem2_free(struct qzenv* env, void* ptr);

/* Releases a block of mem2_malloc_ex2 given its payload address: checks
 * the magic (and the slack at magic level 2; halts on damage), then gives
 * the block back to the OS or its pool. */
QZ_API void mem2_free_without_protect(struct qzenv* env, void* payload);

/* The share pool the facade uses next: NULL without share pools, the one
 * pool with one, else the next in turn (atomic counter). */
QZ_API mem2_pool* mem2_share_pool_get(struct qzenv* env, int64_t reserved);

/* Header of the block of a mem2_malloc_ex pointer (read from its guard). */
QZ_API mem2_blk* mem2_blk_get(void* ptr);

/* Bytes the caller asked for when the mem2_malloc_ex pointer was made. */
QZ_API uint64_t mem2_get_alloc_size(void* ptr);

/* Bytes usable from a mem2_malloc_ex pointer to the end of its block (0
 * for NULL).  A block with a magic loses it (no more magic checks) and
 * its 4 bytes count as usable. */
QZ_API uint64_t mem2_avaiable_size(void* ptr);

/* n below 65,536: n; else the next power of two at or above n minus 76, the
 * request that takes exactly that power from the OS. */
QZ_API uint64_t mem2_size_adjusted(uint64_t n);

/* Guard, magic and slack checks of a mem2_malloc_ex pointer without
 * releasing it; returns 0 (NULL: 0).  Halts on damage, as mem_free. */
QZ_API int32_t mem2_magic_check_ex(struct qzenv* env, void* ptr);

/* Same as mem2_magic_check_ex. */
QZ_API int32_t mem2_blk_xcode_check(struct qzenv* env, void* ptr);

/* Magic and slack checks of a payload address (NULL or magic 0: nothing);
 * returns 0.  Halts on damage after dumping the block. */
QZ_API int32_t mem2_magic_check2(struct qzenv* env, void* payload);

/* Returns 0 and checks nothing. */
QZ_API int32_t mem2_magic_check(void);

/* Writes the whole block (header->size bytes) to "/tmp/qzmemmagic.dmp".
 * Writes nothing when that name cannot be opened as a regular file of this
 * user (a link planted there is not followed). */
QZ_API void mem2_blk_dump_to_tmp(mem2_blk* header);

/* Sums over the global share pools: *total (total sizes), *reserved,
 * *extend_bytes (total minus own area), and *os_total (bytes held from the
 * OS allocator) when os_total is not NULL.  Zeros without share pools. */
QZ_API void mem_pool_size(struct qzenv* env, uint64_t* total, uint64_t* reserved, uint64_t* os_total,
                          uint64_t* extend_bytes);

/* The host's last call of the memory layer: empties the memory-object
 * cache, waits for the site registry, destroys the backup and share pools.
 * Returns 1. */
QZ_API int32_t mem_pools_free(struct qzenv* env);

/* Calls the host's status-report hook with the arguments unchanged and
 * returns its result; -1 when no hook is set. */
QZ_API int64_t mem_sys_get_status_low(int64_t arg1, int64_t arg2, int64_t arg3, int64_t arg4, int64_t arg5,
                                      int64_t arg6, int64_t arg7, int64_t arg8);

/* Stores the three host hooks of global_mem_hook (any may be NULL).  Call
 * once at the host's start, before other threads use the layer. */
QZ_API void mem_dll_hook_init(mem_status_fn status_report, mem_region_reg_fn region_reg,
                              mem_free_notify_fn free_notify);

/* Fixed entry points kept for hosts: each returns its constant and does
 * nothing else (mem_pool_free 1, mem_pool_mon_collect_node 100,
 * mem_pool_create 1, mem_pools_get NULL, mem_pools_create 1,
 * mem_is_overflow 0, mem_pool_enable_mem_mon 0, mem_pool_in_mon 0,
 * mem_pool_exist 0; mem_pool_print_info prints nothing). */
QZ_API int32_t mem_pool_free(void);
QZ_API int32_t mem_pool_mon_collect_node(void);
QZ_API int32_t mem_pool_create(void);
QZ_API void* mem_pools_get(void);
QZ_API int32_t mem_pools_create(void);
QZ_API int32_t mem_is_overflow(void);
QZ_API int32_t mem_pool_enable_mem_mon(void);
QZ_API int32_t mem_pool_in_mon(void);
QZ_API int32_t mem_pool_exist(void);
QZ_API void mem_pool_print_info(void);

/* ------------------------------------------------------------------------
 * Memory objects
 * ------------------------------------------------------------------------ */

/* The functions of global_rt_memobj_fun_arr, called through an object
 * with its ctx.  Allocators return the memory or NULL; the free functions
 * return 0. */
/* Heap kinds: mem_heap_alloc_low on the heap (requests above 4 GiB - 1:
 * NULL); the fast form records this module's file and line 0. */
QZ_API void* rt_mem_heap_alloc(struct qzenv* env, void* heap, uint64_t size, const char* file, int32_t line);
QZ_API void* rt_mem_heap_alloc_fast(struct qzenv* env, void* heap, uint64_t size, const char* file,
                                    int32_t line);
/* Pool kind: mem2_malloc_ex on the pool; mem2_free of the pointer. */
QZ_API void* rt_mem2_pool_new(struct qzenv* env, void* pool, uint64_t size, const char* file, int32_t line);
QZ_API int32_t rt_mem2_pool_ref_dec(struct qzenv* env, void* pool, void* ptr);
/* Dual kind: the heap first and the pool when the heap cannot serve (the
 * pool first when the heap's first block is a host page); a pointer inside
 * the heap is left for the heap, any other goes to mem2_free; the overflow
 * test is the pool's. */
QZ_API void* rt_memobj_dual_alloc(struct qzenv* env, void* dual, uint64_t size, const char* file, int32_t line);
QZ_API int32_t rt_memobj_dual_free(struct qzenv* env, void* dual, void* ptr);
QZ_API int32_t rt_memobj_dual_is_overflow(void* dual);

/* Fills obj's functions from the kind's row, its ctx and kind (the dual
 * slots are left alone).  A kind of 4 or more changes nothing. */
QZ_API void rt_memobj_init(rt_memobj* obj, uint32_t kind, void* ctx);

/* Makes obj a dual object over heap and pool (ctx = obj). */
QZ_API void rt_memobj_dual_init(rt_memobj* obj, mem_heap* heap, mem2_pool* pool);

/* rt_memobj_init; for kind 3 the dual heap already in obj also stops
 * growing, so that the object falls back to its pool. */
QZ_API void rt_memobj_init_for_vm(rt_memobj* obj, uint32_t kind, void* ctx);

/* A new object allocated (56 bytes) through the kind's allocate function
 * from ctx.  NULL when ctx is NULL, the kind is unknown or memory is
 * short. */
QZ_API rt_memobj* rt_memobj_create_ex(struct qzenv* env, uint32_t kind, void* ctx, const char* file, int32_t line);

/* A registered, zero-filling heap whose blocks come from parent (NULL: the
 * facade), with a heap object as its first allocation.  NULL, with nothing
 * left behind, when either cannot be had or size is above INT32_MAX. */
QZ_API rt_memobj* rt_memobj_heap_create_ex(struct qzenv* env, rt_memobj* parent, uint32_t size, const char* file,
                                           int32_t line);

/* An unregistered heap over the facade, its first block in buf when given
 * (buf's length is size), and a heap object inside it.  NULL on failure,
 * the heap being freed. */
QZ_API rt_memobj* rt_memobj_heap_create_fast_ex(struct qzenv* env, void* user_data, uint32_t size, void* buf,
                                                int32_t zero_fill, const char* file, int32_t line);

/* The same with blocks from parent and registration as reg says. */
QZ_API rt_memobj* rt_memobj_heap_create_fast_from_memp_ex(struct qzenv* env, rt_memobj* parent, uint32_t size,
                                                          void* buf, int32_t zero_fill, const char* file,
                                                          int32_t line, int32_t reg);

/* A new pool (mem2_pool_create_low) and a pool object as its first
 * allocation.  A NULL name becomes "RT_MEMOBJ_VPOOL"; parent
 * RT_MEMOBJ_NO_PARENT extends from the OS, a pool object extends from its
 * pool, anything else from the share pool in turn (the OS without one).
 * NULL when the pool cannot be made; a pool whose object cannot be made is
 * destroyed. */
QZ_API rt_memobj* rt_memobj_mem2_pool_create_hard_target_low(struct qzenv* env, const char* name,
                                                             rt_memobj* parent, uint64_t size,
                                                             uint64_t extend_size, uint64_t target,
                                                             int32_t shared, int32_t region_mode, void* buf,
                                                             int32_t hard_target, const char* file, int32_t line);

/* The same without a hard target. */
QZ_API rt_memobj* rt_memobj_mem2_pool_create_low(struct qzenv* env, const char* name, rt_memobj* parent,
                                                 uint64_t size, uint64_t extend_size, uint64_t target,
                                                 int32_t shared, int32_t region_mode, void* buf, const char* file,
                                                 int32_t line);

/* A pool object of n bytes with extension min(n, 32 MiB) and target
 * max(3n, 32 MiB).  NULL for n = 0, n above UINT64_MAX / 3, or failure. */
QZ_API rt_memobj* rt_memobj_vpool_create_ex(struct qzenv* env, const char* name, rt_memobj* parent, uint64_t n,
                                            const char* file, int32_t line, int32_t shared);

/* Empties obj's heap or pool (a dual object: the pool, then the heap);
 * the object itself goes with it.  NULL is ignored. */
QZ_API void rt_memobj_clear(struct qzenv* env, rt_memobj* obj);

/* Destroys obj's heap or pool (dual: both) and the object with it.  A
 * global share pool is never destroyed.  NULL is ignored. */
QZ_API void rt_memobj_destroy(struct qzenv* env, rt_memobj* obj);

/* Clears *pobj's heap or pool and makes the object again inside it.
 * Returns 0 with *pobj naming the new object, or EC_OUT_OF_MEMORY with
 * *pobj NULL when it could not be made. */
QZ_API int32_t rt_memobj_hj_dhash3_clear(struct qzenv* env, rt_memobj** pobj);

/* A copy of text through obj; NULL for NULL text or when memory is short. */
QZ_API char* rt_memobj_strdup(struct qzenv* env, rt_memobj* obj, const char* text);

/* Heap kinds: the heap's zero-fill flag; other kinds 0. */
QZ_API int32_t rt_memobj_is_zero_init(rt_memobj* obj);

/* Returns 0. */
QZ_API int32_t rt_memobj_is_public(void);

/* Pool kind: 1 when the pool is not full for size bytes (*suggested, when
 * not NULL, gets the request size), else 0; other kinds 1. */
QZ_API int32_t rt_memobj_has_enough_space(struct qzenv* env, rt_memobj* obj, uint64_t size, uint64_t* suggested);

/* Heap kinds: the heap's mark (mem_heap_get_heap_top); other kinds NULL. */
QZ_API void* rt_memobj_get_heap_top(rt_memobj* obj);

/* Returns NULL. */
QZ_API rt_memobj* rt_memobj_create_for_heap_top_low(void);

/* Guard check of obj's heap (pool kind: nothing); returns 1 (NULL: 1).
 * Halts on a damaged heap guard. */
QZ_API int32_t rt_memobj_validate(void* ptr, rt_memobj* obj);

/* Sizes of an object: its pool's peak, reserved or total bytes, its heap's
 * used bytes, or the sum of both for a dual object. */
QZ_API uint64_t rt_memobj_size_used(rt_memobj* obj);
QZ_API uint64_t rt_memobj_current_reserved_size(rt_memobj* obj);
QZ_API uint64_t rt_memobj_current_total_size(rt_memobj* obj);

/* Prints obj's heap blocks (console output; heap kinds only). */
QZ_API void rt_memobj_heap_show(rt_memobj* obj);

/* 1 when obj allocates from a heap. */
QZ_API int32_t rt_mem_is_heap(rt_memobj* obj);

/* The heap of a heap object; NULL for NULL or another kind. */
QZ_API mem_heap* rt_mem_get_heap(rt_memobj* obj);

/* Sets the limit type of obj's pool or heap; a type whose low 16 bits are
 * 0, or a dual object, changes nothing.  Returns 0. */
QZ_API int32_t rt_memobj_set_limit_type(rt_memobj* obj, uint32_t type);

/* The limit type of obj's pool or heap; 0 for a dual object. */
QZ_API uint32_t rt_memobj_get_limit_type(rt_memobj* obj);

/* 1 when the low 16 bits of type equal obj's limit type. */
QZ_API int32_t rt_memobj_has_limit_type(rt_memobj* obj, uint32_t type);

/* Starts the memory-object cache with room for capacity pool objects
 * (capacity 0, or a cache already on: nothing).  Returns 0, or
 * EC_OUT_OF_MEMORY.  Thread-safe against the cache calls below. */
QZ_API int32_t mem2_gsa_init(struct qzenv* env, uint32_t capacity);

/* Destroys every cached object and stops the cache; returns 0. */
QZ_API int32_t mem2_gsa_deinit(struct qzenv* env);

/* Pops a cached pool object; NULL when the cache is off or empty. */
QZ_API rt_memobj* mem2_memobj_alloc_from_gsa(struct qzenv* env);

/* Clears obj's pool and caches a new object made in it: returns 1.  Returns
 * 0, changing nothing, when the cache is off or full or obj is not a pool
 * object (the caller then destroys it).  Should the object not be
 * remade, its pool is destroyed and 1 returned. */
QZ_API int32_t mem2_memobj_free_to_gsa(struct qzenv* env, rt_memobj* obj);

/* Address of g_mem2_gsa. */
QZ_API mem2_gsa_t* mem2_gsa_sys_get(void);

/* ------------------------------------------------------------------------
 * Pools
 * ------------------------------------------------------------------------ */

/* Adds an extension chunk for a request of bytes (the geometric growth of
 * the pool).  Returns 0, or -1 when the pool may not or cannot extend. */
QZ_API int32_t mem2_extend_if_necessary(struct qzenv* env, mem2_pool* pool, uint64_t bytes, const char* file,
                                        int32_t line);

/* Files an extension of chunk_size bytes at mem (an extension record,
 * then the chunk) in pool, marked extra when extra is non-zero. */
QZ_API void mem2_put_extend_blk(struct qzenv* env, mem2_pool* pool, void* mem, uint64_t chunk_size,
                                int64_t reserved, int32_t extra);

/* Returns a carved block (header and its block size) to pool's allocator;
 * the pool's mutex is held by the caller for shared pools. */
QZ_API void mem2_free_low(struct qzenv* env, mem2_pool* pool, mem2_blk* header, uint64_t size);

/* Gives an extra chunk back when the freed block now spans it: 1, else 0. */
QZ_API int32_t mem2_share_extra_blk_free_if_necessary(struct qzenv* env, mem2_pool* pool, void* freed);

/* Frees an extension's memory, uncounting it from the pool's limit item. */
QZ_API void mem2_pool_free_extend_blk(struct qzenv* env, mem2_pool* pool, mem2_eblk* rec);

/* Slack record of a pool block from start to end: mode 'S' (0x53) fills
 * and signs it with sess_word, mode 'C' (0x43) checks it.  Returns 0, or
 * -1 when a check fails. */
QZ_API int32_t mem2_xcode_process(uint64_t sess_word, mem2_blk* header, uint8_t* start, uint8_t* end,
                                  uint8_t mode);

/* The header address a block's slack record keeps, or NULL when the block
 * has none. */
QZ_API mem2_blk* mem2_xcode_read(void* payload);

/* Empties pool to its state after creation (ordinary chunks kept unless
 * g_mem2_pool_clear_flag is set) and releases its sites.  Returns 0.  No
 * other thread may use the pool meanwhile. */
QZ_API int32_t mem2_pool_clear(struct qzenv* env, mem2_pool* pool);
QZ_API int32_t mem2_pool_clear_low(struct qzenv* env, mem2_pool* pool);

/* Destroys pool (NULL ignored), first waiting until no user holds it. */
QZ_API void mem2_pool_destroy(struct qzenv* env, mem2_pool* pool);

/* Raises pool's target to target (0 removes it; a lower one is kept as it
 * was), then trims free chunks past it. */
QZ_API void mem2_target_adjust(struct qzenv* env, mem2_pool* pool, uint64_t target);

/* Releases wholly free extension chunks, oldest first, until the pool's
 * chunks are within its target. */
QZ_API void mem2_target_adjust_ex(struct qzenv* env, mem2_pool* pool);

/* mem2_target_adjust on every share pool with total_target / count. */
QZ_API void mem2_share_pools_target_adjust(struct qzenv* env, uint64_t total_target);

/* Fullness and recycle tests against the pool's target: 1 or 0 (NULL
 * pool: 1).  *suggested, when not NULL, gets a size to ask for. */
QZ_API int32_t mem2_pool_is_full(struct qzenv* env, mem2_pool* pool, uint64_t bytes, uint64_t* suggested);
QZ_API int32_t mem2_pool_should_recycle(struct qzenv* env, mem2_pool* pool, uint64_t bytes,
                                        uint64_t* suggested);

/* Take and give back the pool's mutex (halts when it cannot be entered). */
QZ_API void mem2_pool_open(mem2_pool* pool);
QZ_API void mem2_pool_release(mem2_pool* pool);

/* Take and give back g_mem2_sys_mutex, only once share pools exist. */
QZ_API void mem2_pool_lst_enter(int64_t reserved);
QZ_API void mem2_pool_lst_leave(int64_t reserved);

/* Address of g_mem2_pool_lst. */
QZ_API mem2_pool_lst_t* mem2_pool_lst_get(void);

/* Registers the block holding pool through the host's region hook and
 * keeps the handle; returns 0. */
QZ_API int32_t mem2_pool_rmda_mr_reg(mem2_pool* pool);

/* The index-th share pool, NULL beyond the count. */
QZ_API mem2_pool* mem2_get_nth_share_pool(int32_t index);

/* g_n_share_pools. */
QZ_API int32_t mem2_share_pools_num(void);

/* 1 when pool's name begins with "SHARE POOL". */
QZ_API int32_t mem2_pool_is_share_pool(mem2_pool* pool);

/* The pool's global-share flag (NULL: 0). */
QZ_API int32_t mem2_pool_is_global_share(mem2_pool* pool);

/* The magic level of the first share pool; 0 without one. */
QZ_API int32_t mem2_share_pool_magic(void);

/* 1 when addr lies in the backup pool's own area. */
QZ_API int32_t mem2_is_from_bak_pool(void* addr);

/* Origin of a mem2_malloc_ex pointer: 3 the OS allocator; else *pool (when
 * pool is not NULL) gets its pool and the result is 0 (own area), 2 (an
 * extra chunk) or 1 (elsewhere). */
QZ_API int32_t mem2_from_flag_get(void* ptr, mem2_pool** pool);

/* 1 when addr is the pool's own area or the first byte after an
 * extension's 56-byte head. */
QZ_API int32_t mem2_check_first_addr(mem2_pool* pool, void* addr);

/* Settings and figures of a pool (NULL pool: nothing, 0 or "NULL"). */
QZ_API void mem2_pool_set_check(mem2_pool* pool, int32_t leak_checked, int32_t magic_level);
QZ_API int32_t mem2_pool_leak_checked(mem2_pool* pool);
QZ_API int32_t mem2_pool_magic_checked(mem2_pool* pool);
QZ_API uint64_t mem2_pool_size_get(mem2_pool* pool);      /* total_size */
QZ_API uint64_t mem2_pool_reserved_get(mem2_pool* pool);  /* reserved */
QZ_API int32_t mem2_pool_is_overflow(void* pool);         /* served by the backup pool */
QZ_API int32_t mem2_pool_is_shared(mem2_pool* pool);
QZ_API void mem2_pool_set_shared(int64_t reserved, mem2_pool* pool);
QZ_API const char* mem2_pool_get_name(mem2_pool* pool);

/* MEM2_POOL_STRUCT_SIZE. */
QZ_API uint32_t mem2_pool_struct_size(void);

/* ------------------------------------------------------------------------
 * Pool statistics and dumps, for a host's diagnostics; the client library
 * never calls them.  Only the peak reset changes a pool.  Sizes printed
 * with 64-bit conversions of the widths shown in the texts.
 * ------------------------------------------------------------------------ */

/* Under the pool mutex (shared pools), after the region catch-up: *count
 * (when not NULL) = extend_list_len, *bytes = the sum of the extension
 * records' sizes.  Returns 0. */
QZ_API int32_t mem2_pool_extended(struct qzenv* env, mem2_pool* pool, uint64_t* bytes, uint32_t* count);
/* extend_list_len. */
QZ_API uint32_t mem2_pool_extend_num(mem2_pool* pool);
/* Under the pool-list lock every pool's peak size becomes its total_size;
 * the argument is ignored.  Returns 0. */
QZ_API int32_t mem2_pool_reset_peak_size(int64_t reserved);
/* The extension record after rec, or the pool's first for rec NULL. */
QZ_API mem2_eblk* mem2_get_next_eblk(mem2_pool* pool, mem2_eblk* rec);
/* Walks the chunk at position chunk (its first block + 8) to its sentinel:
 * size = sum of every block's data size, used_size = that of the used
 * blocks, and the two counts; all 0 for an empty chunk.  NULL outputs are
 * skipped. */
QZ_API void mem2_oblk_info(void* chunk, uint64_t* size, uint64_t* used_size, uint32_t* n_blks,
                           uint32_t* n_used_blks);
/* A dedicated block: size = used size = the record's size, both counts 1;
 * an extension chunk: mem2_oblk_info of the chunk after the record. */
QZ_API void mem2_eblk_info(mem2_eblk* rec, uint64_t* size, uint64_t* used_size, uint32_t* n_blks,
                           uint32_t* n_used_blks);
/* The chunk's first block (position - 8), or NULL for an empty chunk. */
QZ_API void* mem2_oblk_first_block(void* chunk);
/* The first block of the chunk after an extension record (kind 0 only). */
QZ_API void* mem2_eblk_first_block(mem2_eblk* rec);
/* The next physical block, or NULL when the next is the chunk's sentinel. */
QZ_API void* mem2_eblk_next_block(void* block);
/* *used = 1 when the block's free bit is clear; its data size, and the
 * file and line words of the block (NULL outputs skipped). */
QZ_API void mem2_eblk_block_info(void* block, int32_t* used, uint64_t* size, const char** file, uint32_t* line);
/* The pool's header fields through the console output (silent unless
 * enabled). */
QZ_API void mem2_pool_print(mem2_pool* pool);
/* To standard error: one "BLOCK:" line per physical block of the record's
 * chunk in address order; nothing for a dedicated block. */
QZ_API void mem2_vv_eblk_debug(mem2_eblk* rec);
/* To standard error, under the pool mutex: the extension count, the own
 * area's figures and blocks, then every extension record's. */
QZ_API void mem2_vv_debug_pool(mem2_pool* pool);
/* The first 512 pools of the list, largest total_size first: a dashed line
 * (standard error), a summary line per pool (console output) followed by
 * mem2_vv_debug_pool, and a closing newline (console output).  Reads the
 * list without its lock: for a quiet process only. */
QZ_API void mem2_pools_print(void);
/* To standard error: the share pools' count and, per share pool under its
 * mutex, its extension count, own area and extension records. */
QZ_API void mem2_vv_debug(void);

/* Extend mode recorded in new pools: 1 for any non-zero mode, else 0. */
QZ_API void mem2_set_pool_extend_mode(int32_t mode);

/* Host settings: g_mem2_magic_check, g_mem2_pool_clear_flag, the buffer
 * page size of temporary blocks and the OS page size. */
QZ_API void mem2_sess_max_mem_set(int64_t reserved1, int64_t reserved2, int32_t magic_level,
                                  uint32_t buf_page_size, int32_t clear_flag);

/* The machine's RAM in MiB; 0 when it cannot be read. */
QZ_API uint64_t mem2_phy_size_in_M(void);

/* Writes {word, area} at area and returns area + 16. */
QZ_API void* mem2_protect(void* area, int64_t reserved, uint64_t word);

/* Fixed entry points: the checks return 1, mem2_pool_get_thread_id 0, and
 * the setters do nothing. */
QZ_API int32_t mem2_pool_validate(void);
QZ_API int32_t mem2_pool_validate_low(void);
QZ_API int32_t mem2_pool_validate_low2(void);
QZ_API int32_t mem2_protect_chk(void);
QZ_API int32_t mem_blk_validate(void);
QZ_API int32_t mem2_pool_get_thread_id(void);
QZ_API void mem2_pool_set_thread_id(void);
QZ_API void vm_set_mem_pool_extend_mode2(void);

/* A new pool named name (at most 32 characters kept) of size bytes (at
 * least a 64 KiB own area) in buf when given (buf holds size bytes), else
 * from parent (NULL: the OS; names beginning with 'X' and pools above
 * 64 MiB always come from the OS).  Returns the pool or NULL. */
QZ_API mem2_pool* mem2_pool_create_low(struct qzenv* env, const char* name, uint64_t size, uint64_t extend_size,
                                       uint64_t target, int32_t is_shared, int32_t region_mode,
                                       int32_t hard_target, void* buf, mem2_pool* parent, const char* file,
                                       int32_t line);

/* Fills pool's header over area.  Returns 0, or -1 when the mutex or the
 * allocator's control cannot be made. */
QZ_API int32_t mem2_pool_init(struct qzenv* env, mem2_pool* pool, uint64_t area_size, void* area,
                              int32_t is_shared, uint64_t extend_size, uint64_t target, int32_t region_mode,
                              int32_t caller_mem, int32_t reuse, int32_t hard_target);

/* Starts the pool system with count share pools over total_mb MiB (fewer
 * when each would get under 30 MiB; count 0: one).  Returns 0, or
 * EC_OUT_OF_MEMORY with no share pool made. */
QZ_API int32_t mem2_share_pool_create_2(struct qzenv* env, uint64_t total_mb, uint64_t extend_mb,
                                        uint64_t target_mb, uint32_t count);
QZ_API int32_t mem2_share_pool_create(struct qzenv* env, uint64_t total_mb, uint64_t extend_mb,
                                      uint64_t target_mb);

/* Creates the backup pool "BACKUP POOL".  Returns 0, or EC_OUT_OF_MEMORY
 * (logged) with no backup pool. */
QZ_API int32_t mem2_bak_pool_create(struct qzenv* env, uint64_t size_mb, uint64_t extend_mb, uint64_t target_mb);

/* Destroys the backup and share pools and ends the pool system. */
QZ_API void mem2_share_bak_pools_destroy(struct qzenv* env);

/* ------------------------------------------------------------------------
 * Segregated-fit allocator (inside every pool)
 * ------------------------------------------------------------------------ */

/* Class (*fl, *sl) a free block of size x is filed under. */
QZ_API void mem3_mapping_insert(uint64_t x, uint32_t* fl, uint32_t* sl);

/* Lays a control record at ctl and files the rest of an n-byte area as
 * chunks.  *used gets the bytes not usable for blocks.  Returns ctl, or
 * NULL when ctl is not 8-aligned. */
QZ_API mem3_tlsf_ctl* mem3_tlsf_create(struct qzenv* env, void* ctl, uint64_t n, uint64_t* used, void* region,
                                       int32_t reuse);

/* Files a chunk of len bytes at position chunk (extra when extra is set). */
QZ_API void mem3_tlsf_add_eblk(struct qzenv* env, mem3_tlsf_ctl* ctl, void* chunk, uint64_t len, int32_t extra,
                               void* region);

/* Takes a wholly free chunk's block off its free list. */
QZ_API void mem3_tlsf_remove_eblk(struct qzenv* env, mem3_tlsf_ctl* ctl, void* chunk);

/* A block of at least r bytes from class (fl, sl) or above; its data
 * address, or NULL. */
QZ_API void* mem3_tlsf_malloc(struct qzenv* env, mem3_tlsf_ctl* ctl, uint64_t r, uint32_t fl, uint32_t sl);

/* Frees a block and merges it with free neighbours; returns the merged
 * block's data address (NULL for NULL). */
QZ_API void* mem3_tlsf_free(struct qzenv* env, mem3_tlsf_ctl* ctl, void* data);

/* Unlinks a free block from list (fl, sl). */
QZ_API void mem3_remove_free_block(mem3_tlsf_ctl* ctl, void* block, uint32_t fl, uint32_t sl);

/* A block's data size (0 for NULL) and, into *region, its region word. */
QZ_API uint64_t mem3_tlsf_block_size(void* data, void** region);

/* Chunk tests: the block spans its whole chunk and is free; the chunk is
 * extra; the block spans its chunk.  kind 'p' takes a data address, any
 * other letter a chunk position. */
QZ_API int32_t mem3_tlsf_is_eblk_free(void* addr, char kind);
QZ_API int32_t mem3_tlsf_is_eblk_extra_share(void* addr, char kind);
QZ_API int32_t mem3_tlsf_is_eblk(void* data);

/* The chunk position of a block spanning its whole chunk, else NULL. */
QZ_API void* mem3_tlsf_extra_eblk_get(void* data);

/* The position of the area's first chunk (ctl + MEM3_TLSF_CTL_SIZE). */
QZ_API void* mem3_tlsf_init_eblk_get(mem3_tlsf_ctl* ctl);

/* Does nothing. */
QZ_API void mem3_tlsf_destory(mem3_tlsf_ctl* ctl);

/* ------------------------------------------------------------------------
 * Memory limits and the free-list registry
 * ------------------------------------------------------------------------ */

/* Limit items by limit type 1 to 4 (type 4 addresses item 1); other types
 * name no item (setters do nothing, getters give 0, checks pass).  All
 * are atomic and thread-safe; setters return 0. */
QZ_API int32_t mem2_limit_item_init(uint16_t type, uint64_t max);
QZ_API int32_t mem2_limit_item_deinit(uint16_t type);
QZ_API int32_t mem2_limit_item_update(uint16_t type, uint64_t max);
QZ_API uint64_t mem2_limit_get_max_size(uint16_t type);
QZ_API uint64_t mem2_limit_get_used_size(uint16_t type);
QZ_API uint64_t mem2_limit_get_hj2mj_used(uint16_t type);
/* Maximum minus bytes in use; 0 when in use exceeds the maximum. */
QZ_API uint64_t mem2_limit_get_free_size(uint16_t type);
/* 1 when n more bytes fit the item, else 0. */
QZ_API int32_t mem2_extend_check_limit(uint16_t type, uint64_t n);
/* Counts n bytes; with check 1 refuses (0, nothing counted) past the
 * maximum.  Returns 1 when counted. */
QZ_API int32_t mem2_extend_limit_reg(uint16_t type, uint64_t n, int32_t check);
QZ_API void mem2_extend_limit_unreg(uint16_t type, uint64_t n);
/* mem2_extend_check_limit with mb MiB (negative or NaN: 0). */
QZ_API int32_t mem2_limit_check_global_buf(uint16_t type, double mb);
/* 1 while the item is within its maximum. */
QZ_API int32_t mem2_limit_check_global_overflow(uint16_t type);
/* Sets pool's limit type; returns 0. */
QZ_API int32_t mem2_pool_init_limit_type(mem2_pool* pool, uint16_t type);

/* bytes from parent for pool, counted under pool's limit type: must 1
 * counts without a check; otherwise the item must have room (NULL when it
 * has not, nothing counted).  Returns the payload or NULL. */
QZ_API void* mem2_extend_malloc_with_limit(struct qzenv* env, mem2_pool* pool, mem2_pool* parent, uint64_t bytes,
                                           int32_t must);

/* Starts the free-list registry (any earlier state is dropped); returns
 * its marker 0x8651921. */
QZ_API uint32_t mem2_free_lst_sys_init(void);
QZ_API void mem2_free_lst_sys_deinit(void);

/* Registers a named cache in the first free slot (all 256 taken: slot
 * 255 is overwritten).  name must outlive the registration.  Returns the
 * slot, or NULL when the registry is not started.  Thread-safe. */
QZ_API mem2_free_lst_slot* mem2_free_lst_reg(struct qzenv* env, const char* name, mem2_free_lst_clear_fn clear,
                                             mem2_free_lst_count_fn count);

/* Frees a slot (NULL or a registry not started: nothing). */
QZ_API void mem2_free_lst_unreg(struct qzenv* env, mem2_free_lst_slot* slot);

/* Calls the clear function of every slot named name, ignoring case (every
 * named slot for NULL).  Returns 0, EC_INVALID_MODULE_NAME when no slot
 * matched, or EC_UNINITIALIZED_OBJECT when the registry is not started. */
QZ_API int32_t mem2_free_lst_sys_clear(struct qzenv* env, const char* name);

/* For every named slot in order: its name into the next entry of names
 * (cut to 128 characters) and its count into the next entry of counts;
 * *count gets the number of named slots (0 when not started).  The tables
 * hold MEM2_FREE_LST_SLOTS entries. */
QZ_API void mem2_free_lst_info_get(struct qzenv* env, int16_t* count, char (*names)[MEM2_FREE_LST_NAME_LEN],
                                   int32_t* counts);

/* The name and count of slot index (NULL and 0 when free, beyond 255 or
 * not started). */
QZ_API void mem2_free_lst_info_get_by_index(struct qzenv* env, uint32_t index, const char** name, int32_t* count);

/* ------------------------------------------------------------------------
 * Allocation-site registry
 * ------------------------------------------------------------------------ */

/* Starts the registry with the host's switch *enabled (read on every pool
 * allocation).  The 127 x 1,024 entries (about 12.5 MB) are allocated at
 * the first start and kept for the life of the process, so that a block's
 * stale site pointer always names valid memory.  Returns 0, -1 for a NULL
 * switch, or EC_OUT_OF_MEMORY when the entries cannot be had (the registry
 * stays off). */
QZ_API int32_t mem2_reginfo_sys_init(int32_t* enabled);

/* Stops the registry (its mutexes freed, its lists and entries zeroed). */
QZ_API void mem2_reginfo_sys_deinit(void);

/* Takes a free entry of shard; NULL when not started or the shard is
 * exhausted.  Thread-safe. */
QZ_API mem2_reginfo* mem2_reginfo_alloc(uint32_t shard);

/* Gives an entry back to its pool's shard. */
QZ_API void mem2_reginfo_free(mem2_reginfo* entry);

/* Writes a pool block's requested bytes, pool, magic words and slack
 * record, then registers its site.  Returns 0. */
QZ_API int32_t mem2_magic_leak_process(struct qzenv* env, mem2_pool* pool, uint32_t magic_level, mem2_blk* header,
                                       uint64_t req, const char* file, int32_t line, int64_t reserved);

/* Uncounts one block from its site entry (stale entries: nothing). */
QZ_API void mem2_reginfo_unreg_it(mem2_pool* pool, mem2_reginfo* entry, uint64_t req, uint64_t blk_size,
                                  uint32_t header_gen);

/* Releases all sites of pool. */
QZ_API void mem2_reginfo_list_free(mem2_pool* pool);

/* Snapshot of the live sites: *rows (an os_malloc array the caller frees
 * with os_free) and *count; NULL and 0 when not started or memory is
 * short. */
QZ_API void mem2_reginfo_usedinfo_get(int64_t reserved, mem2_reginfo_row** rows, uint32_t* count);

/* Takes and gives back every shard mutex (waits out registry work in
 * progress); returns 1. */
QZ_API int32_t mem2_reginfo_leak_check(void);

/* Stores the host's report flag. */
QZ_API void mem2_reginfo_report_flag_set(int32_t value);

/* A site table of n_cells zeroed cells in space (72 + 16 x n_cells bytes,
 * 8-aligned); returns it. */
QZ_API mem2_hash* mem2_hash_create_with_space(void* space, uint32_t n_cells);
QZ_API void mem2_hash_reset(mem2_hash* table);
/* The cell count for n entries: the first prime at or above a figure a
 * little over n + 100 and away from powers of two (n below 2^31 - 100);
 * qz_hash_find_prime (qz/container.h) gives the same. */
QZ_API uint32_t mem2_hash_find_prime(uint32_t n);

/* ------------------------------------------------------------------------
 * Temporary blocks and page hooks
 * ------------------------------------------------------------------------ */

/* Fills g_mem2_hook. */
QZ_API void mem2_dll_hook_init(void* opaque, uint64_t value, mem2_page_alloc_fn page_alloc,
                               mem2_page_free_fn page_free, int32_t flag, uint64_t value2);

/* Sets g_buf_page_size. */
QZ_API void mem2_set_g_buf_page(uint32_t size);

/* A temporary block of n bytes (*usable, when not NULL, gets its usable
 * length): a facade block, or a host page when memory is short.  NULL for
 * n = 0 or n above 4 GiB - 9.  Halts with "Out of memory at mem2_talloc"
 * when neither can be had (always so in the client when memory is out). */
QZ_API void* mem2_talloc_with_flinfo(struct qzenv* env, uint32_t n, uint32_t* usable, const char* file,
                                     int32_t line);

/* Releases a temporary block (NULL ignored). */
QZ_API void mem2_tfree(struct qzenv* env, void* ptr);

/* A new temporary block of new_n bytes holding min(old_n, new_n) bytes of
 * ptr, which is freed.  Halts as mem2_talloc_with_flinfo. */
QZ_API void* mem2_trealloc(struct qzenv* env, void* ptr, uint32_t new_n, uint32_t old_n, uint32_t* usable);

/* A page-sized block: the host's page, or a facade block of size bytes
 * (flag 1: of 2 x size, the result rounded up to a multiple of size).
 * handle gets the two words mem2_page_free needs.  NULL for size 0 or when
 * memory is short. */
QZ_API void* mem2_page_alloc(struct qzenv* env, void* handle[2], uint32_t size, int32_t flag);

/* Releases a block of mem2_page_alloc; scratch holds 16 bytes. */
QZ_API void mem2_page_free(struct qzenv* env, void* handle[2], void* scratch);

/* ------------------------------------------------------------------------
 * Mark/release heaps
 * ------------------------------------------------------------------------ */

/* A new heap whose first block is buf (size is its length; a buffer of 9
 * bytes or fewer, or too small for the header, is refused), or a block of
 * size data bytes (0: 64) from parent (NULL: the facade), or a host page.
 * Guard words are on when env's worker asks for them; reg 1 registers the
 * heap in the heap list.  Returns the heap or NULL. */
QZ_API mem_heap* mem_heap_create_low2(struct qzenv* env, void* user_data, rt_memobj* parent, int32_t size,
                                      void* buf, const char* file, int32_t line, int32_t zero_fill, int32_t reg);

/* mem_heap_create_low2 with reg 1. */
QZ_API mem_heap* mem_heap_create_low(struct qzenv* env, void* user_data, rt_memobj* parent, int32_t size,
                                     void* buf, const char* file, int32_t line, int32_t zero_fill);

/* Unregisters heap and releases all its blocks (NULL ignored).  Halts on a
 * damaged guard or check code. */
QZ_API void mem_heap_free(struct qzenv* env, mem_heap* heap);

/* Releases everything allocated in heap, keeping its first block. */
QZ_API void mem_heap_empty(struct qzenv* env, mem_heap* heap);

/* n bytes (n = 0 counts as 1), 8-aligned.  Returns NULL when the heap
 * cannot grow or the block would pass 0xFFFFFBFE bytes; when memory runs
 * out and heap->err_target is set, does not return but leaves through it
 * with -503.  Halts on a damaged guard or check code. */
QZ_API void* mem_heap_alloc_low(struct qzenv* env, mem_heap* heap, uint32_t n, uint64_t reserved,
                                const char* file, int32_t line);

/* A heap copy of text; NULL for NULL or when memory is short. */
QZ_API char* mem_heap_strdup(struct qzenv* env, mem_heap* heap, const char* text);

/* The heap's mark: the first free byte of its current block. */
QZ_API void* mem_heap_get_heap_top(mem_heap* heap);

/* Releases everything allocated after mark (a mark of this heap not yet
 * released past); returns the bytes released (0 when mark is the current
 * top).  A mark in none of the heap's blocks is refused: 0, no change. */
QZ_API uint64_t mem_heap_free_heap_top(struct qzenv* env, mem_heap* heap, void* mark);
QZ_API uint64_t mem_heap_free_heap_top_low(struct qzenv* env, mem_heap* heap, void* mark);

/* 1 when addr lies in one of the heap's blocks, after its first byte and
 * before its top. */
QZ_API int32_t mem_heap_is_in_heap(mem_heap* heap, const void* addr);

/* Sum of the block sizes (as u32 and u64), and of their tops. */
QZ_API uint32_t mem_heap_get_size(mem_heap* heap);
QZ_API uint64_t mem_heap_get_size2(mem_heap* heap);
QZ_API uint64_t mem_heap_get_used(mem_heap* heap);

/* The heap's overflow flag (heap memory objects' overflow test). */
QZ_API int32_t mem_heap_mem_overflow(void* heap);

/* Sets the heap's user data. */
QZ_API void mem_heap_set_stmt(void* reserved, mem_heap* heap, void* value);

/* Sets the limit item new blocks are counted in; returns 0. */
QZ_API int32_t mem_heap_init_limit_type(mem_heap* heap, int16_t item);

/* Checks the guards of every block (guard mode); returns 1 (NULL: 1).
 * Halts on a damaged guard. */
QZ_API int32_t mem_heap_validate(void* reserved, mem_heap* heap);

/* Check code and guards of at most 11 blocks from the current one;
 * returns 1.  Halts on damage. */
QZ_API int32_t mem_heap_block_check(mem_heap* heap);

/* Prints the heap's blocks and sums (console output). */
QZ_API void mem_heap_info_show(mem_heap* heap);

/* Returns 1. */
QZ_API int32_t mem_heap_check(void);

/* Block size for n data bytes, just under a power of two; 0 when it would
 * not fit 32 bits. */
QZ_API uint32_t mem_heap_calc_block_size(uint32_t n);

/* Block-level operations of the heaps: a block header over buf (length
 * bytes; NULL when it cannot hold the header), a new block from parent or
 * the facade, a new block from the OS allocator, a new current block of
 * heap for needed bytes, and the release of one block.  The makers return
 * the block or NULL. */
QZ_API mem_heap* mem_heap_block_init_low(struct qzenv* env, void* buf, uint32_t length, const char* file,
                                         int32_t line, int32_t zero_fill, int32_t guard);
QZ_API mem_heap* mem_heap_block_create_low(struct qzenv* env, rt_memobj* parent, uint32_t n, const char* file,
                                           int32_t line, int32_t zero_fill, int32_t guard);
QZ_API mem_heap* mem_heap_block_create_low_from_os(struct qzenv* env, rt_memobj* parent, uint32_t n,
                                                   const char* file, int32_t line, int32_t zero_fill,
                                                   int32_t guard);
QZ_API mem_heap* mem_heap_add_block_low(struct qzenv* env, mem_heap* heap, uint32_t needed, const char* file,
                                        int32_t line);
QZ_API void mem_heap_block_free(struct qzenv* env, mem_heap* heap, mem_heap* block);

/* Writes the two guard words of an n-byte allocation at addr; returns
 * addr + 8. */
QZ_API void* mem_heap_make_magic(mem_heap* heap, void* addr, uint32_t n);

/* Checks every guarded allocation in length bytes at area.  Halts (after
 * two lines on standard error) on a mismatch. */
QZ_API void mem_heap_check_magic(void* area, uint32_t length);

/* Starts the heap list (registration on when flag is 1) and registers its
 * spare records as "HEAP SYS"; stops it again. */
QZ_API void mem_heap_lst_init(struct qzenv* env, int32_t flag);
QZ_API void mem_heap_lst_deinit(struct qzenv* env);

/* Switch registration on / off; return 0.  mem_heap_get_inited gives the
 * switch. */
QZ_API int32_t mem_heap_info_reinit(void);
QZ_API int32_t mem_heap_info_deinit(void);
QZ_API int32_t mem_heap_get_inited(void);

/* Registers heap; returns its record, or NULL (list off, or no memory). */
QZ_API heap_node* mem_heap_reg(struct qzenv* env, const char* file, int32_t line, mem_heap* heap);

/* Removes heap's record. */
QZ_API void mem_heap_unreg(struct qzenv* env, mem_heap* heap);

/* 1 when registration is on and heap is registered. */
QZ_API int32_t mem_heap_in_lst(mem_heap* heap);

/* Lock a bucket (by key's address, storing its number in *bucket, or, with
 * key NULL, the number in *bucket) / unlock it. */
QZ_API void mem_heap_lst_enter(const void* key, uint32_t* bucket);
QZ_API void mem_heap_lst_exit(uint32_t bucket);

/* Walk one bucket's records (its lock held): the record and, through the
 * non-NULL outputs, its file, line and heap; NULL at the end. */
QZ_API heap_node* mem_heap_list_get_first(const char** file, uint32_t* line, mem_heap** heap, uint32_t bucket);
QZ_API heap_node* mem_heap_list_get_next(heap_node* node, const char** file, uint32_t* line, mem_heap** heap);

/* Block checks of every registered heap, one bucket at a time.  Halts on
 * damage. */
QZ_API void mem_heap_list_check(void);
QZ_API void mem_heap_mem_blk_check(struct qzenv* env, mem_heap* heap);

/* The spare records of the heap list: their count, and their release. */
QZ_API int32_t mem_heap_sys_free_lst_count(struct qzenv* env);
QZ_API void mem_heap_sys_free_lst_clear(struct qzenv* env);

/* Releases one record through mem_free. */
QZ_API void heap_node_free(struct qzenv* env, heap_node* node);

/* Starts the allocation-site registry with *enabled and the free-list
 * registry; returns mem2_reginfo_sys_init's result.  Stops both. */
QZ_API int32_t imon_regsys_init(void* reserved, int32_t* enabled);
QZ_API void imon_regsys_destroy(void);

/* ------------------------------------------------------------------------
 * Client allocation and mutex tracking
 * ------------------------------------------------------------------------ */

/* Starts a tracking context (tracking on when flag is non-zero: 256
 * buckets of 256 entries, leak log leak_file of at most 256 characters).
 * Tracking switches itself off silently when it cannot start. */
QZ_API void di_mem_init(int32_t flag, di_mgmt* mgmt, const char* leak_file);

/* With tracking on: writes the live objects to the leak log and releases
 * the tables (a second call does nothing). */
QZ_API void di_mem_deinit(di_mgmt* mgmt);

/* malloc of size bytes (size 0: NULL), recorded while tracking is on.
 * Returns NULL when memory is short. */
QZ_API void* di_malloc(di_mgmt* mgmt, uint64_t size, const char* file, int32_t line);

/* Forgets ptr and frees it (NULL passed to free). */
QZ_API void di_free(di_mgmt* mgmt, void* ptr);

/* Record and forget an object by address (size -1 for a mutex). */
QZ_API void di_add_to_mgmt(di_mgmt* mgmt, uint64_t addr, int64_t size, const char* file, int32_t line);
QZ_API void di_remove_from_mgmt(di_mgmt* mgmt, uint64_t addr);

/* Create and free a mutex through the OS layer (desc gets the failure
 * text), recording it while tracking is on.  Return 1, or 0 when the OS
 * call failed (nothing recorded or forgotten). */
QZ_API int32_t di_create_mutex_with_desc(di_mgmt* mgmt, struct os_mutex2* mutex, char* desc, const char* file,
                                         int32_t line);
QZ_API int32_t di_create_shared_mutex(di_mgmt* mgmt, struct os_shared_mutex* mutex, char* desc, const char* file,
                                      int32_t line);
QZ_API int32_t di_free_mutex_with_desc(di_mgmt* mgmt, struct os_mutex2* mutex, char* desc);
QZ_API int32_t di_free_shared_mutex_with_desc(di_mgmt* mgmt, struct os_shared_mutex* mutex, char* desc);

/* Atomic increment / decrement with a full barrier; return the new value. */
QZ_API int32_t di_interlock_inc(int32_t* counter);
QZ_API int32_t di_interlock_dec(int32_t* counter);

QZ_END_DECLS

#endif /* QZ_MEM_H */
