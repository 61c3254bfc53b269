// Mark/release heaps: block sizes, creation, allocation with optional guard
// words, growth, release to a mark, emptying and destruction.
#include "knl/mem_heap.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "elog/halt.h"
#include "os/os_mem.h"
#include "os/os_print.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

constexpr u64 HEAD = MEM_HEAP_BLK_HEAD;
constexpr u64 LARGE_BLOCK = 1ull << 30;
constexpr u32 PAGE_OVERHEAD_FIRST = 24;  // a heap's first block over a host page
constexpr u32 PAGE_OVERHEAD_LATER = 16;  // a block added later
constexpr u32 PAGE_FIT_HEAD = 152;       // a page holds a block of up to page size - 152 data bytes

inline u8* base(mem_heap* b) { return reinterpret_cast<u8*>(b); }
inline u64 round8(u64 n) { return (n + 7) & ~7ull; }

// Block size for n data bytes: just under a power of two (minus 300), so
// that the allocator beneath keeps its own overhead inside that power.
u64 block_size_for(u64 n) {
  u64 a = round8(n);
  u64 b = a + HEAD;
  if (b >= LARGE_BLOCK) return b;
  u64 p = 1;
  while (p < b) p <<= 1;
  return a + 436 < p ? p - 300 : 2 * p - 300;
}

inline u32 guard_word(const void* at) {
  return MEM_HEAP_MAGIC_BASE + static_cast<u32>((reinterpret_cast<u64>(at) >> 8) & 0xFFFF);
}

inline u32 load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

[[noreturn]] void magic_failed(i32 line) {
  std::fprintf(stderr, "Server MAGIC check error at file :%s line:%d\n", __FILE__, line);
  std::fprintf(stderr, "System Halt!\n");
  std::fflush(stderr);
  qz_sys_halt("Server MAGIC check error", 0);
}

// Whether a block is a facade or pool block, with the pool layer's header
// in front of it: blocks taken through the facade or from a pool object
// (or from a dual object's pool).
bool has_block_header(mem_heap* b) {
  if (b->caller_buf || b->from_os || b->from_page) return false;
  rt_memobj* p = b->parent;
  if (p == nullptr || p->kind == RT_MEMOBJ_POOL) return true;
  if (p->kind == RT_MEMOBJ_DUAL)
    return !mem_heap_is_in_heap(static_cast<mem_heap*>(static_cast<rt_memobj*>(p->ctx)->dual_heap), b);
  return false;
}

// A check code set by the host must equal the value the pool layer keeps
// for the block; a block without the pool layer's header has none to read.
inline void xcode_check(mem_heap* b) {
  if (QZ_LIKELY(b->xcode == 0) || !has_block_header(b)) return;
  u64 expected = reinterpret_cast<u64>(mem2_xcode_read(reinterpret_cast<u8*>(mem2_blk_get(b)) + sizeof(mem2_blk)));
  if (b->xcode != expected) qz_sys_halt("mem_heap_xcode check failed!", -1);
}

// Where a pool object's memory came from: an extra extension chunk, the
// backup pool.
void mark_pool_source(mem_heap* b, rt_memobj* parent, void* mem) {
  if (parent->kind == RT_MEMOBJ_DUAL) {
    auto* dual = static_cast<rt_memobj*>(parent->ctx);
    if (mem_heap_is_in_heap(static_cast<mem_heap*>(dual->dual_heap), mem)) return;
  } else if (parent->kind != RT_MEMOBJ_POOL) {
    return;
  }
  b->ext_chunk = mem2_from_flag_get(mem, nullptr) == 2 ? 1 : 0;
  b->overflow = static_cast<u8>(mem2_is_from_bak_pool(mem) ? 1 : 0);
}

inline void limit_count(i16 item, u64 n) { mem2_extend_limit_reg(static_cast<u16>(item), n, 0); }
inline void limit_uncount(i16 item, u64 n) { mem2_extend_limit_unreg(static_cast<u16>(item), n); }

inline bool guard_on(qzenv* env) {
  return env && env->worker && static_cast<qzworker*>(env->worker)->mem_check_level > 1;
}

// Header fields of a fresh block over memory of `size` bytes.
mem_heap* lay_block(void* mem, u64 size, bool zero_fill, bool guard) {
  if (zero_fill)
    std::memset(mem, 0, size);
  auto* b = static_cast<mem_heap*>(mem);
  std::memset(b, 0, sizeof(*b));
  // Offsets never pass MEM_HEAP_MAX_TOP: the last bytes of a block of
  // nearly 4 GiB stay unused, and the allocation test needs one compare.
  b->size = static_cast<u32>(size > MEM_HEAP_MAX_TOP ? MEM_HEAP_MAX_TOP & ~7ull : size);
  b->top = b->last_alloc = b->start = static_cast<u32>(HEAD);
  b->guard = guard;
  b->zero_fill = zero_fill;
  return b;
}

// Large blocks of the plain facade path, kept per thread after their heap
// lets them go: a caller that builds and drops a big heap again and again
// (the lexer over a long script) reuses memory the kernel has already
// mapped instead of faulting every page in anew.  Bounded in count and
// bytes; given back when the thread ends.  Blocks of a share pool are not
// kept (the pool accounts for them).
struct block_cache {
  static constexpr u64 MIN_BLOCK = 128ull << 10;  // below this the C heap reuses memory itself
  static constexpr u64 MAX_BYTES = 32ull << 20;
  static constexpr int SLOTS = 12;
  void* mem[SLOTS] = {};
  u64 size[SLOTS] = {};
  u64 bytes = 0;

  block_cache() = default;
  block_cache(const block_cache&) = delete;
  block_cache& operator=(const block_cache&) = delete;
  ~block_cache() {
    for (void*& m : mem) {
      if (m != nullptr) mem_free(nullptr, m);
      m = nullptr;
    }
  }

  static bool eligible(u64 n) { return n >= MIN_BLOCK && g_share_pool == nullptr; }

  void* take(u64 n) {
    for (int i = 0; i < SLOTS; ++i) {
      if (mem[i] != nullptr && size[i] == n) {
        void* m = mem[i];
        mem[i] = nullptr;
        bytes -= n;
        return m;
      }
    }
    return nullptr;
  }

  bool put(void* m, u64 n) {
    if (bytes + n > MAX_BYTES) return false;
    for (int i = 0; i < SLOTS; ++i) {
      if (mem[i] == nullptr) {
        mem[i] = m;
        size[i] = n;
        bytes += n;
        return true;
      }
    }
    return false;
  }
};

thread_local block_cache t_blocks;

void release_memory(qzenv* env, mem_heap* b) {
  if (b->caller_buf) return;
  if (b->from_page) {
    if (g_mem2_hook.page_free) g_mem2_hook.page_free(env, b, nullptr);
    return;
  }
  if (b->from_os) {
    os_free(b);
    return;
  }
  if (rt_memobj* obj = b->parent) {
    // An object without single frees keeps the memory until it goes.
    if (obj->free && obj->ctx) obj->free(env, obj->ctx, b);
    return;
  }
  if (b->guard == 0 && block_cache::eligible(b->size) && t_blocks.put(b, b->size)) return;
  mem_free(env, b);
}

mem_heap* page_block(qzenv* env, u32 overhead, bool zero_fill, bool guard) {
  if (!g_mem2_hook.page_alloc || g_buf_page_size <= overhead) return nullptr;
  void* page = g_mem2_hook.page_alloc(env, &g_mem2_hook, g_buf_page_size, 0);
  if (page == nullptr) return nullptr;
  mem_heap* b = lay_block(page, (g_buf_page_size - overhead) & ~7u, zero_fill, guard);
  b->from_page = 1;
  return b;
}

inline bool fits_page(u64 n) { return g_buf_page_size >= PAGE_FIT_HEAD && g_buf_page_size - PAGE_FIT_HEAD >= n; }

// Guards of the latest allocation: the current block's, or, when nothing
// was allocated there yet, the next older block's.
inline void check_last(mem_heap* cur) {
  if (cur->top > cur->last_alloc) {
    mem_heap_check_magic(base(cur) + cur->last_alloc, cur->top - cur->last_alloc);
  } else if (mem_heap* o = cur->older; o && o->top > o->last_alloc) {
    mem_heap_check_magic(base(o) + o->last_alloc, o->top - o->last_alloc);
  }
}

inline void check_block_guards(mem_heap* b) {
  if (b->top > b->start) mem_heap_check_magic(base(b) + b->start, b->top - b->start);
}

// The owner's way out when memory runs out: longjmp to its error target
// with -503.  The jump crosses every frame from the owner's setjmp down to
// here, so those frames may hold only trivially destructible locals: no
// C++ object whose destructor the jump would skip.  This file, the memory
// objects and the containers that allocate from heaps keep to that (plain
// pointers and integers only, no RAII guards); a caller of theirs that
// sets an error target keeps to it too.
[[noreturn]] void leave_with_oom(mem_heap* heap) { std::longjmp(*heap->err_target, EC_OUT_OF_MEMORY); }

void* grow_and_alloc(qzenv* env, mem_heap* heap, u32 n, u64 d, const char* file, i32 line) {
  mem_heap* b = heap->no_growth ? nullptr : mem_heap_add_block_low(env, heap, static_cast<u32>(d), file, line);
  if (b == nullptr) {
    if (heap->err_target) leave_with_oom(heap);
    return nullptr;
  }
  if (b->top + d > b->size) return nullptr;  // cannot happen: the block was sized for d
  u8* at = base(b) + b->top;
  if (!heap->guard) {
    b->top += static_cast<u32>(d);
    return at;
  }
  check_last(b);
  b->last_alloc = b->top;
  b->top += static_cast<u32>(d);
  return mem_heap_make_magic(heap, at, n);
}

void* alloc_guarded(qzenv* env, mem_heap* heap, u32 n, const char* file, i32 line) {
  mem_heap* cur = heap->current;
  xcode_check(cur);
  if (static_cast<u64>(n) + 12 > MEM_HEAP_MAX_TOP) return nullptr;
  u64 d = round8(static_cast<u64>(n) + 12);
  check_last(cur);
  u64 t = cur->top + d;
  if (t > MEM_HEAP_MAX_TOP) return nullptr;
  if (t <= cur->size) {
    u8* at = base(cur) + cur->top;
    cur->last_alloc = cur->top;
    cur->top = static_cast<u32>(t);
    return mem_heap_make_magic(heap, at, n);
  }
  return grow_and_alloc(env, heap, n, d, file, line);
}

// Finds the block holding a mark: between its first allocation and its top.
mem_heap* block_of_mark(mem_heap* heap, const u8* mark) {
  for (mem_heap* b = heap->current; b; b = b->older) {
    if (mark >= base(b) + b->start && mark <= base(b) + b->top) return b;
  }
  return nullptr;
}

}  // namespace

u32 mem_heap_calc_block_size(u32 n) {
  u64 s = block_size_for(n);
  return s > 0xFFFFFFFFull ? 0 : static_cast<u32>(s);
}

mem_heap* mem_heap_block_init_low(qzenv*, void* buf, u32 length, const char*, i32, i32 zero_fill, i32 guard) {
  if (buf == nullptr || length < HEAD) return nullptr;
  return lay_block(buf, length & ~7u, zero_fill != 0, guard != 0);
}

mem_heap* mem_heap_block_create_low(qzenv* env, rt_memobj* parent, u32 n, const char* file, i32 line, i32 zero_fill,
                                    i32 guard) {
  u64 size = block_size_for(n);
  if (size > 0xFFFFFFFFull) return nullptr;
  void* mem;
  if (parent) {
    if (parent->alloc == nullptr) return nullptr;
    mem = parent->alloc(env, parent->ctx, size, file, line);
  } else {
    mem = guard == 0 && block_cache::eligible(size) ? t_blocks.take(size) : nullptr;
    if (mem == nullptr) mem = mem_malloc_ex(env, static_cast<u32>(size), file, line);
  }
  if (mem == nullptr) return nullptr;
  mem_heap* b = lay_block(mem, size, zero_fill != 0, guard != 0);
  b->parent = parent;
  if (parent) mark_pool_source(b, parent, mem);
  return b;
}

mem_heap* mem_heap_block_create_low_from_os(qzenv*, rt_memobj*, u32 n, const char*, i32, i32 zero_fill, i32 guard) {
  u64 size = block_size_for(n);
  if (size > 0xFFFFFFFFull) return nullptr;
  void* mem = os_malloc(size);
  if (mem == nullptr) return nullptr;
  mem_heap* b = lay_block(mem, size, zero_fill != 0, guard != 0);
  b->from_os = 1;
  b->grow_from_os = 1;
  return b;
}

mem_heap* mem_heap_create_low2(qzenv* env, void* user_data, rt_memobj* parent, i32 size, void* buf, const char* file,
                               i32 line, i32 zero_fill, i32 reg) {
  const bool guard = guard_on(env);
  const bool zero = zero_fill != 0;
  mem_heap* heap;
  if (buf) {
    // The header lies at the buffer's first 8-byte boundary; a buffer that
    // cannot hold it is refused.
    if (size <= 9) return nullptr;
    u64 len = (static_cast<u64>(size) - 9) & ~7ull;
    if (len < HEAD) return nullptr;
    if (zero) std::memset(buf, 0, static_cast<size_t>(size));
    void* at = reinterpret_cast<void*>(round8(reinterpret_cast<u64>(buf)));
    heap = lay_block(at, len, false, guard);
    heap->zero_fill = zero;
    heap->caller_buf = 1;
  } else {
    if (size < 0) return nullptr;
    if (size == 0) size = 64;
    heap = mem_heap_block_create_low(env, parent, static_cast<u32>(size), file, line, zero, guard);
    if (heap == nullptr) {
      if (!fits_page(static_cast<u64>(size)) || (heap = page_block(env, PAGE_OVERHEAD_FIRST, zero, guard)) == nullptr)
        return nullptr;
    }
  }
  heap->n_blocks = 1;
  heap->oldest = heap->current = heap;
  heap->older = heap->newer = nullptr;
  heap->no_growth = 0;
  heap->parent = parent;
  heap->user_data = user_data;
  heap->total_size = heap->size;
  heap->env = env;
  heap->err_target = nullptr;
  heap->page_mode = heap->from_page ? 1 : 0;
  heap->reg = reg == 1 ? mem_heap_reg(env, file, line, heap) : nullptr;
  return heap;
}

mem_heap* mem_heap_create_low(qzenv* env, void* user_data, rt_memobj* parent, i32 size, void* buf, const char* file,
                              i32 line, i32 zero_fill) {
  return mem_heap_create_low2(env, user_data, parent, size, buf, file, line, zero_fill, 1);
}

void* mem_heap_alloc_low(qzenv* env, mem_heap* heap, u32 n, u64, const char* file, i32 line) {
  return mem_heap_alloc_inline(env, heap, n, file, line);
}

void* mem_heap_alloc_slow(qzenv* env, mem_heap* heap, u32 n, const char* file, i32 line) {
  if (heap->guard) return alloc_guarded(env, heap, n, file, line);
  u64 d = round8(n ? n : 1);
  if (heap->current->top + d > MEM_HEAP_MAX_TOP) return nullptr;
  return grow_and_alloc(env, heap, n, d, file, line);
}

char* mem_heap_strdup(qzenv* env, mem_heap* heap, const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  if (n > MEM_HEAP_MAX_TOP) return nullptr;
  auto* p = static_cast<char*>(mem_heap_alloc_inline(env, heap, static_cast<u32>(n), __FILE__, __LINE__));
  if (p) std::memcpy(p, text, n);
  return p;
}

void* mem_heap_get_heap_top(mem_heap* heap) { return base(heap->current) + heap->current->top; }

mem_heap* mem_heap_add_block_low(qzenv* env, mem_heap* heap, u32 needed, const char* file, i32 line) {
  mem_heap* cur = heap->current;
  const bool zero = heap->zero_fill != 0;
  const bool guard = heap->guard != 0;
  u64 r = 2ull * cur->size;
  if (r > MEM_HEAP_MAX_GROW) r = MEM_HEAP_MAX_GROW;
  if (r < needed) r = static_cast<u64>(needed) + HEAD;
  if (r > 0xFFFFFFFFull) return nullptr;
  mem_heap* b = nullptr;
  if (heap->grow_from_os) {
    b = mem_heap_block_create_low_from_os(env, nullptr, static_cast<u32>(r), file, line, zero, guard);
  } else if (heap->page_mode == 2 && fits_page(needed)) {
    b = page_block(env, PAGE_OVERHEAD_LATER, zero, guard);
  } else {
    b = mem_heap_block_create_low(env, heap->parent, static_cast<u32>(r), file, line, zero, guard);
  }
  if (b == nullptr && heap->page_mode != 0 && fits_page(needed)) b = page_block(env, PAGE_OVERHEAD_LATER, zero, guard);
  if (b == nullptr) return nullptr;
  if (b->from_page) {
    b->parent = nullptr;
    b->user_data = heap->user_data;
  }
  b->older = cur;
  b->newer = nullptr;
  cur->newer = b;
  heap->current = b;
  heap->n_blocks++;
  heap->total_size += b->size;
  heap->ext_chunk |= b->ext_chunk;
  heap->overflow |= b->overflow;
  if (heap->limit_item != 0) {
    b->limit_item = heap->limit_item;
    b->limit_reg = 1;
    limit_count(heap->limit_item, b->size);
  }
  return b;
}

void mem_heap_block_free(qzenv* env, mem_heap* heap, mem_heap* b) {
  if (b->older) b->older->newer = b->newer;
  if (b->newer) b->newer->older = b->older;
  if (heap->oldest == b) heap->oldest = b->newer;
  if (heap->current == b) heap->current = b->older;
  heap->n_blocks--;
  heap->total_size -= b->size;
  if (heap->guard) {
    xcode_check(b);
    check_block_guards(b);
  }
  if (b->limit_reg) limit_uncount(b->limit_item, b->size);
  release_memory(env, b);
}

u64 mem_heap_free_heap_top_low(qzenv* env, mem_heap* heap, void* mark) {
  auto* m = static_cast<u8*>(mark);
  mem_heap* b = block_of_mark(heap, m);
  if (b == nullptr) return 0;
  u64 released = 0;
  while (heap->current != b) {
    mem_heap* newer = heap->current;
    xcode_check(newer);
    released += newer->size;
    mem_heap_block_free(env, heap, newer);
  }
  u32 off = static_cast<u32>(m - base(b));
  u32 old_top = b->top;
  if (heap->guard) {
    if (old_top > off) mem_heap_check_magic(m, old_top - off);
    b->last_alloc = off;
  }
  b->top = off;
  released += old_top - off;
  if (b != heap && off == b->start) {
    mem_heap_block_free(env, heap, b);
  } else if (heap->zero_fill && old_top > off) {
    std::memset(m, 0, old_top - off);
  }
  return released;
}

u64 mem_heap_free_heap_top(qzenv* env, mem_heap* heap, void* mark) {
  mem_heap* cur = heap->current;
  if (static_cast<u8*>(mark) == base(cur) + cur->top) return 0;
  return mem_heap_free_heap_top_low(env, heap, mark);
}

void mem_heap_empty(qzenv* env, mem_heap* heap) { mem_heap_free_heap_top_low(env, heap, base(heap) + heap->start); }

void mem_heap_free(qzenv* env, mem_heap* heap) {
  if (heap == nullptr) return;
  mem_heap_unreg(env, heap);
  while (heap->current != heap && heap->current != nullptr) mem_heap_block_free(env, heap, heap->current);
  if (heap->caller_buf) {
    if (heap->guard) check_block_guards(heap);
    return;
  }
  if (heap->guard) {
    xcode_check(heap);
    check_block_guards(heap);
  }
  if (heap->limit_reg) limit_uncount(heap->limit_item, heap->size);
  release_memory(env, heap);
}

i32 mem_heap_is_in_heap(mem_heap* heap, const void* addr) {
  if (heap == nullptr || addr == nullptr) return 0;
  auto* a = static_cast<const u8*>(addr);
  for (mem_heap* b = heap->current; b; b = b->older) {
    if (a > base(b) && a < base(b) + b->top) return 1;
  }
  return 0;
}

u32 mem_heap_get_size(mem_heap* heap) { return static_cast<u32>(heap->total_size); }

u64 mem_heap_get_size2(mem_heap* heap) { return heap->total_size; }

u64 mem_heap_get_used(mem_heap* heap) {
  u64 used = 0;
  for (mem_heap* b = heap->current; b; b = b->older) used += b->top;
  return used;
}

i32 mem_heap_mem_overflow(void* heap) { return static_cast<mem_heap*>(heap)->overflow; }

void mem_heap_set_stmt(void*, mem_heap* heap, void* value) { heap->user_data = value; }

i32 mem_heap_init_limit_type(mem_heap* heap, i16 item) {
  heap->limit_item = item;
  return 0;
}

i32 mem_heap_validate(void*, mem_heap* heap) {
  if (heap == nullptr || !heap->guard) return 1;
  for (mem_heap* b = heap->current; b; b = b->older) check_block_guards(b);
  return 1;
}

i32 mem_heap_block_check(mem_heap* heap) {
  int k = 0;
  for (mem_heap* b = heap->current; b && k < 11; b = b->older, k++) {
    xcode_check(b);
    if (heap->guard) check_block_guards(b);
  }
  return 1;
}

void mem_heap_info_show(mem_heap* heap) {
  u64 size = 0, free_bytes = 0, used = 0;
  int i = 1;
  for (mem_heap* b = heap->oldest; b; b = b->newer, i++) {
    aq_printf_inner("mem_blk info<%d>: blk_len = %d, blk_start = %d, blk_free = %d\n", i, static_cast<i32>(b->size),
                    static_cast<i32>(b->start), static_cast<i32>(b->top));
    size += b->size;
    free_bytes += b->size - b->top;
    used += b->top;
  }
  aq_printf_inner("heap_size = %d, blk_cnt = %d, heap_free = %d; heap_used = %d\n", static_cast<i32>(size),
                  static_cast<i32>(heap->n_blocks), static_cast<i32>(free_bytes), static_cast<i32>(used));
}

i32 mem_heap_check(void) { return 1; }

void mem_heap_mem_blk_check(qzenv* env, mem_heap* heap) {
  if (heap == nullptr || !heap->guard) return;
  for (mem_heap* b = heap->current; b; b = b->older) {
    if (b->from_os) continue;
    xcode_check(b);
    // Blocks taken straight through the facade carry its header and guard.
    if (!b->caller_buf && !b->parent && !b->from_page) mem2_blk_xcode_check(env, b);
  }
}

void* mem_heap_make_magic(mem_heap*, void* addr, u32 n) {
  auto* p = static_cast<u8*>(addr);
  u32 g = guard_word(p);
  store32(p, g);
  store32(p + 4, n);
  store32(p + 8 + static_cast<u64>(n), g);
  return p + 8;
}

void mem_heap_check_magic(void* area, u32 length) {
  auto* p = static_cast<u8*>(area);
  u64 off = 0;
  while (off < length) {
    u8* a = p + off;
    // A front word that does not match, or a size that runs past the area,
    // is a damaged allocation.
    if (length - off < 12 || load32(a) != guard_word(a)) magic_failed(__LINE__);
    u64 n = load32(a + 4);
    if (n + 12 > length - off || load32(a + 8 + n) != guard_word(a)) magic_failed(__LINE__);
    off += (n + 19) & ~7ull;
  }
}
