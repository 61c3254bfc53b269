// Mark/release heaps: a chain of blocks in which memory is handed out by
// moving a top offset forward and given back all at once (emptying or
// destroying the heap) or back to a mark taken earlier.  The heap itself is
// its first block, which may lie in a caller's buffer.  Optionally every
// allocation is framed by guard words checked on later allocations and on
// release, and every heap is registered in a process-wide list of 117
// locked buckets (a host's leak checks; off in the client library).  The
// exported calls and the block header are declared in qz/mem.h; this
// header adds the inline allocation and the heap list's layout.
#pragma once

#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

#define MEM_HEAP_MAX_TOP 0xFFFFFBFEull   // no block offset goes past this
#define MEM_HEAP_MAX_GROW 67108864u      // largest request for a new block (64 MiB)
#define MEM_HEAP_MAGIC_BASE 0x2D9507B3u

static_assert(sizeof(mem_heap) == MEM_HEAP_BLK_HEAD, "heap block header is 136 bytes");

// Allocation.  n = 0 counts as 1; results are 8-aligned.  The common case
// (no guards, room in the current block) is inline: it sits on every hot
// path of the library, whose callers use it through MEM_HEAP_ALLOC or by
// name; the exported mem_heap_alloc_low is the same call out of line.
void* mem_heap_alloc_slow(qzenv* env, mem_heap* heap, u32 n, const char* file, i32 line);
inline void* mem_heap_alloc_inline(qzenv* env, mem_heap* heap, u32 n, const char* file, i32 line) {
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

#define MEM_HEAP_ALLOC(env, heap, n) mem_heap_alloc_inline((env), (heap), (n), __FILE__, __LINE__)

// Heap list.
#define MEM_HEAP_SPARE_MAX 1000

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

inline u32 mem_heap_bucket_of(const void* heap) {
  return (static_cast<u32>(reinterpret_cast<u64>(heap)) ^ HASH_CELL_XOR) % MEM_HEAP_LST_BUCKETS;
}
