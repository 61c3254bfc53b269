// OS allocator and machine facts (declared in qz/os.h), and the inline
// allocation fast path the library's own callers use.
//
// Every block from os_malloc is preceded by an 8-byte header whose first
// byte tells os_free how the block was made: 0 a plain system-heap block,
// 'E' a checked block inside a guarded area, 'H' a huge-page mapping made
// by a host (bytes 1..7 hold the mapping's length, least significant first).
#pragma once

#include <sys/time.h>

#include <cstdlib>

#include "os/os_types.h"
#include "os/os_var.h"
#include "qz/os.h"

static_assert(sizeof(os_mem_info) == 132 * 8, "os_mem_info is 132 words");

// Size class of a request of n bytes: floor(log2((n + 7) / 2)) + 2, and 1
// when (n + 7) / 2 is 0.
inline u32 os_mem_size_class(u64 n) {
  u64 h = (n + 7) / 2;
  return h == 0 ? 1 : static_cast<u32>(63 - __builtin_clzll(h)) + 2;
}

// Hot-path forms for other layers of the library.  When no limit, checking
// or statistics is on (os_mem_plain), a block is a plain system-heap block
// and the forms below make and release it without a call into this module;
// otherwise they are os_malloc and os_free.  os_free_inline takes no null
// pointer.
inline bool os_mem_plain() {
  return (global_os_mem_info.abs_limit |
          static_cast<u32>(global_os_var.mem_check | global_os_var.secure_clear | global_os_var.mem_stat)) == 0;
}

inline void* os_malloc_inline(u64 n) {
  if (QZ_LIKELY(os_mem_plain() && n <= 0x7FFFFFFFFFFFFFF7ull)) {
    u8* header = static_cast<u8*>(std::malloc(n + 8));
    if (QZ_UNLIKELY(!header)) return nullptr;
    header[0] = OS_MEM_TAG_PLAIN;
    return header + 8;
  }
  return os_malloc(n);
}

inline void os_free_inline(void* ptr) {
  u8* header = static_cast<u8*>(ptr) - 8;
  if (QZ_LIKELY(header[0] != OS_MEM_TAG_CHECKED && header[0] != OS_MEM_TAG_HUGE))
    std::free(header);
  else
    os_free(ptr);
}

// Root directory under which the fact readers (and the processor counts)
// look for /proc, /sys and /etc files ("" or null: the real root).  Lets
// tests read fixture trees.
void os_sysinfo_set_root(const char* root);
// The root followed by the absolute path `abs` into out of `size` bytes;
// false when it does not fit.
bool os_sysinfo_path(char* out, size_t size, const char* abs);
