// Mark/release heaps: a chain of blocks in which memory is handed out by
// moving a top offset forward and given back all at once (emptying or
// destroying the heap) or back to a mark taken earlier.  The heap itself is
// its first block, which may lie in a caller's buffer.  Optionally every
// allocation is framed by guard words checked on later allocations and on
// release, and every heap is registered in a process-wide list of 117
// locked buckets (a host's leak checks; off in the client library).
#pragma once

#include <csetjmp>

#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"

struct rt_memobj;
struct heap_node;

#define MEM_HEAP_BLK_HEAD 136u           // block header; allocations start here
#define MEM_HEAP_MAX_TOP 0xFFFFFBFEull   // no block offset goes past this
#define MEM_HEAP_MAX_GROW 67108864u      // largest request for a new block (64 MiB)
#define MEM_HEAP_MAGIC_BASE 0x2D9507B3u
#define MEM_HEAP_OUT_OF_MEMORY (-503)

// Block header.  Fields marked "heap" are meaningful in the first block only.
struct mem_heap {
  u32 n_blocks;          // heap: blocks in the chain
  mem_heap* oldest;      // heap: first block (normally the heap itself)
  mem_heap* current;     // heap: newest block; allocation happens here
  mem_heap* older;       // next block toward the oldest
  mem_heap* newer;       // next block toward the current one
  u32 size;              // bytes of the block, header included (at most MEM_HEAP_MAX_TOP)
  u32 top;               // offset of the first free byte
  u32 last_alloc;        // offset of the latest guarded allocation
  u32 start;             // offset of the first allocation (136)
  u8 caller_buf;         // the block is the caller's buffer, never released
  u8 grow_from_os;       // heap: new blocks come from the OS allocator
  u8 from_os;            // the block came from the OS allocator
  u8 page_mode;          // heap: 0 none, 1 first block from the page hook, 2 new blocks from it when they fit
  u8 limit_reg;          // the block's size is counted in a limit item
  u8 guard;              // heap: allocations carry guard words
  u8 overflow;           // a block came from the backup pool
  u8 ext_chunk;          // a block lies in an extra extension chunk of its pool
  u8 zero_fill;          // heap: blocks are zeroed when made, released space again
  u8 no_growth;          // heap: never adds a block
  u8 from_page;          // the block is a page of the page hook
  rt_memobj* parent;     // memory object the block was taken from, or null
  void* user_data;       // heap: the owner's value
  heap_node* reg;        // heap: registration record, or null
  u64 xcode;             // non-zero: must equal the pool layer's value for the block
  u64 total_size;        // heap: sum of the block sizes
  i16 limit_item;        // memory limit item new blocks are counted in; 0 none
  qzenv* env;            // heap: session context it was created under
  std::jmp_buf* err_target;  // heap: left through with -503 when memory runs out; null none
};
static_assert(sizeof(mem_heap) == MEM_HEAP_BLK_HEAD, "heap block header is 136 bytes");

// Creation and release.  size is the first block's data size, or the
// caller buffer's length when a buffer is given (a buffer too small for the
// header, or of length 0 or below, is refused).
QZ_API mem_heap* mem_heap_create_low2(qzenv* env, void* user_data, rt_memobj* parent, i32 size, void* buf,
                                      const char* file, i32 line, i32 zero_fill, i32 reg);
QZ_API mem_heap* mem_heap_create_low(qzenv* env, void* user_data, rt_memobj* parent, i32 size, void* buf,
                                     const char* file, i32 line, i32 zero_fill);
QZ_API void mem_heap_free(qzenv* env, mem_heap* heap);
QZ_API void mem_heap_empty(qzenv* env, mem_heap* heap);

// Allocation and marks.  n = 0 counts as 1; results are 8-aligned.
// The common case (no guards, room in the current block) is inline: it
// sits on every hot path of the library.  The library also exports it.
void* mem_heap_alloc_slow(qzenv* env, mem_heap* heap, u32 n, const char* file, i32 line);
QZ_API inline void* mem_heap_alloc_low(qzenv* env, mem_heap* heap, u32 n, u64, const char* file, i32 line) {
  mem_heap* cur = heap->current;
  if (QZ_LIKELY(!heap->guard)) {
    u64 t = cur->top + ((static_cast<u64>(n) + 7 + (n == 0)) & ~7ull);
    if (QZ_LIKELY(t <= cur->size)) {  // no block size passes MEM_HEAP_MAX_TOP
      void* p = reinterpret_cast<u8*>(cur) + cur->top;
      cur->top = static_cast<u32>(t);
      return p;
    }
  }
  return mem_heap_alloc_slow(env, heap, n, file, line);
}
QZ_API char* mem_heap_strdup(qzenv* env, mem_heap* heap, const char* text);
QZ_API void* mem_heap_get_heap_top(mem_heap* heap);
// Releases everything allocated after the mark; returns the bytes
// released.  A mark that lies in none of the heap's blocks (between a
// block's first allocation and its top) is refused: 0, nothing changed.
QZ_API u64 mem_heap_free_heap_top(qzenv* env, mem_heap* heap, void* mark);
QZ_API u64 mem_heap_free_heap_top_low(qzenv* env, mem_heap* heap, void* mark);

#define MEM_HEAP_ALLOC(env, heap, n) mem_heap_alloc_low((env), (heap), (n), 0, __FILE__, __LINE__)

// Queries and settings.
QZ_API i32 mem_heap_is_in_heap(mem_heap* heap, const void* addr);
QZ_API u32 mem_heap_get_size(mem_heap* heap);
QZ_API u64 mem_heap_get_size2(mem_heap* heap);
QZ_API u64 mem_heap_get_used(mem_heap* heap);
QZ_API i32 mem_heap_mem_overflow(void* heap);
QZ_API void mem_heap_set_stmt(void* ignored, mem_heap* heap, void* value);
QZ_API i32 mem_heap_init_limit_type(mem_heap* heap, i16 item);
QZ_API i32 mem_heap_validate(void* ignored, mem_heap* heap);
QZ_API i32 mem_heap_block_check(mem_heap* heap);
QZ_API void mem_heap_info_show(mem_heap* heap);
QZ_API i32 mem_heap_check(void);

// Block-level operations.
QZ_API u32 mem_heap_calc_block_size(u32 n);  // 0 when the block would not fit 32 bits
QZ_API mem_heap* mem_heap_block_init_low(qzenv* env, void* buf, u32 length, const char* file, i32 line,
                                         i32 zero_fill, i32 guard);
QZ_API mem_heap* mem_heap_block_create_low(qzenv* env, rt_memobj* parent, u32 n, const char* file, i32 line,
                                           i32 zero_fill, i32 guard);
QZ_API mem_heap* mem_heap_block_create_low_from_os(qzenv* env, rt_memobj* parent, u32 n, const char* file,
                                                   i32 line, i32 zero_fill, i32 guard);
QZ_API mem_heap* mem_heap_add_block_low(qzenv* env, mem_heap* heap, u32 needed, const char* file, i32 line);
QZ_API void mem_heap_block_free(qzenv* env, mem_heap* heap, mem_heap* block);
QZ_API void* mem_heap_make_magic(mem_heap* heap, void* addr, u32 n);
QZ_API void mem_heap_check_magic(void* area, u32 length);

// Heap list.
#define MEM_HEAP_LST_BUCKETS 117u
#define MEM_HEAP_SPARE_MAX 1000

struct heap_node {
  const char* file;  // creator's source file
  u32 line;
  mem_heap* heap;
  heap_node* prev;
  heap_node* next;
};

struct heap_node_lst {
  i32 count;
  heap_node* first;
  heap_node* last;
};

struct mem_heap_info_t {
  os_mutex2 mutex[MEM_HEAP_LST_BUCKETS];
  heap_node_lst used[MEM_HEAP_LST_BUCKETS];
  heap_node_lst spare[MEM_HEAP_LST_BUCKETS];  // released records kept for reuse
  i32 reg_on;                                 // new heaps are registered
  void* free_lst_handle;                      // "HEAP SYS" in the free-list registry
  i32 ready;                                  // mutexes exist
};

extern "C" __attribute__((visibility("default"))) mem_heap_info_t g_heap_info;

inline u32 mem_heap_bucket_of(const void* heap) {
  return (static_cast<u32>(reinterpret_cast<u64>(heap)) ^ 0x62946a4fu) % MEM_HEAP_LST_BUCKETS;
}

QZ_API void mem_heap_lst_init(qzenv* env, i32 flag);
QZ_API void mem_heap_lst_deinit(qzenv* env);
QZ_API i32 mem_heap_info_reinit(void);
QZ_API i32 mem_heap_info_deinit(void);
QZ_API i32 mem_heap_get_inited(void);
QZ_API heap_node* mem_heap_reg(qzenv* env, const char* file, i32 line, mem_heap* heap);
QZ_API void mem_heap_unreg(qzenv* env, mem_heap* heap);
QZ_API i32 mem_heap_in_lst(mem_heap* heap);
QZ_API void mem_heap_lst_enter(const void* key, u32* bucket);
QZ_API void mem_heap_lst_exit(u32 bucket);
QZ_API heap_node* mem_heap_list_get_first(const char** file, u32* line, mem_heap** heap, u32 bucket);
QZ_API heap_node* mem_heap_list_get_next(heap_node* node, const char** file, u32* line, mem_heap** heap);
QZ_API void mem_heap_list_check(void);
QZ_API void mem_heap_mem_blk_check(qzenv* env, mem_heap* heap);
QZ_API i32 mem_heap_sys_free_lst_count(qzenv* env);
QZ_API void mem_heap_sys_free_lst_clear(qzenv* env);
QZ_API void heap_node_free(qzenv* env, heap_node* node);
QZ_API i32 imon_regsys_init(void* ignored, i32* enabled);
QZ_API void imon_regsys_destroy(void);
