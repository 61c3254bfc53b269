// Per-thread cache of released OS-path blocks, by size class, in front of
// the system heap.
//
// Every facade block carries its header, guard and trailing magic (84 bytes
// with the OS header), which pushes a 1 KiB request past the C library's own
// per-thread cache and into its locked bins.  The facade therefore keeps its
// own: a block up to MAX_SIZE bytes is made at the full size of its class
// (tagged OS_MEM_TAG_CLASS, byte 1 the class) and, when released, goes onto
// the releasing thread's list for that class.  Each list holds at most its
// class's cap, so a thread keeps at most MAX_BYTES; the lists go back to the
// system heap when the thread ends, by flush, and for every thread at once
// when the library is unloaded.  No lock and no atomic
// operation on the fast path; with a memory limit, checking, clearing or
// statistics on, the cache is bypassed and blocks take the accounted path.
#pragma once

#include "os/os_mem.h"

// Under AddressSanitizer the cache is off: the sanitizer's allocator sees
// every release, so a use after release is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define QZ_TC_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_TC_OFF 1
#endif
#endif

namespace mem_tc {

#ifdef QZ_TC_OFF
constexpr bool ENABLED = false;
#else
constexpr bool ENABLED = true;
#endif

constexpr u32 CLASSES = 49;
constexpr u64 MAX_SIZE = 128ull << 10;  // largest class

// A count of CLOSED marks a thread whose cache is not open: not yet
// registered for its end, or ended.  It is never below a cap, so the fast
// release falls to the slow path, which registers the thread or frees.
constexpr u16 CLOSED = 0xFFFF;

struct cache {
  void* head[CLASSES];
  u16 count[CLASSES];
  u8 ended;
  // The list of open caches (mem_tcache.cpp), so that an unload can give
  // back the blocks of threads that outlive the library.
  cache* prev;
  cache* next;
};

extern constinit thread_local cache t_cache;

// Class of a block of t bytes (1 <= t <= MAX_SIZE): steps of 16 bytes up to
// 128, then four classes per power of two (at most a quarter wasted).
inline u32 class_of(u64 t) {
  if (t <= 128) return static_cast<u32>((t + 15) >> 4);
  u32 lg = 63 - static_cast<u32>(__builtin_clzll(t - 1));
  u32 sub = static_cast<u32>((t - 1) >> (lg - 2)) & 3;
  return 9 + (lg - 7) * 4 + sub;
}

constexpr u64 class_size_of(u32 c) {
  if (c <= 8) return static_cast<u64>(c) << 4;
  u32 lg = 7 + (c - 9) / 4, sub = (c - 9) % 4;
  return (1ull << lg) + (static_cast<u64>(sub + 1) << (lg - 2));
}

// Blocks a thread keeps of a class: many small ones, few large ones.
constexpr u16 class_cap_of(u32 c) {
  u64 sz = class_size_of(c);
  return sz <= 4096 ? 32 : sz <= 16384 ? 8 : 2;
}

struct class_table {
  u32 size[CLASSES];
  u16 cap[CLASSES];
};

constexpr class_table make_class_table() {
  class_table t{};
  for (u32 c = 0; c < CLASSES; c++) {
    t.size[c] = static_cast<u32>(class_size_of(c));
    t.cap[c] = class_cap_of(c);
  }
  return t;
}

inline constexpr class_table CLASS_TABLE = make_class_table();

constexpr u64 max_bytes() {
  u64 sum = 0;
  for (u32 c = 0; c < CLASSES; c++) sum += class_size_of(c) * class_cap_of(c);
  return sum;
}

// Most a thread keeps (about 3 MiB).
constexpr u64 MAX_BYTES = max_bytes();
static_assert(class_size_of(CLASSES - 1) == MAX_SIZE, "the last class holds the largest block");
static_assert(MAX_BYTES <= (3ull << 20), "a thread keeps at most 3 MiB");

inline u64 class_size(u32 c) { return CLASS_TABLE.size[c]; }

// Slow paths (mem_tcache.cpp).
[[gnu::noinline, gnu::cold]] void* make(u32 c);  // a new block of class c from the system heap
// A block the fast path could not keep: kept when the thread's cache opens
// now (its first use), else back to the system heap.
[[gnu::noinline]] void spill(void* p, u32 c);
void flush();  // the calling thread's blocks back to the system heap
// At the library's unload: every open cache's blocks back to the system
// heap and no thread registered for its end any more (the key's destructor
// would lie in unmapped code); a thread that releases a block afterwards
// frees it straight away.  No call into the library may run meanwhile.
void release_all();
// The lock of the list of open caches, a leaf: the memory family's fork
// steps (mem_fork.cpp) take it last before a fork and give it back first.
void open_lock();
void open_unlock();

// A block of at least t bytes (t <= MAX_SIZE) in the form os_malloc gives;
// NULL when the system heap has none.  Requires ENABLED and os_mem_plain().
inline void* take(u64 t) {
  u32 c = class_of(t);
  cache& tc = t_cache;
  void* p = tc.head[c];
  if (QZ_LIKELY(p != nullptr)) {
    tc.head[c] = *static_cast<void**>(p);
    tc.count[c]--;
    return p;
  }
  return make(c);
}

// Releases a block of the OS path (os_free_inline's contract).
inline void release(void* p) {
  u8* header = static_cast<u8*>(p) - 8;
  if (QZ_LIKELY(header[0] == OS_MEM_TAG_CLASS)) {
    u32 c = header[1];
    cache& tc = t_cache;
    if (QZ_LIKELY(tc.count[c] < CLASS_TABLE.cap[c] && os_mem_plain())) {
      *static_cast<void**>(p) = tc.head[c];
      tc.head[c] = p;
      tc.count[c]++;
      return;
    }
    spill(p, c);
    return;
  }
  os_free_inline(p);
}

}  // namespace mem_tc
