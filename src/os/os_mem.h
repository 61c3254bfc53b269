// OS allocator and machine facts.
//
// Every block from os_malloc is preceded by an 8-byte header whose first
// byte tells os_free how the block was made: 0 a plain system-heap block,
// 'E' a checked block inside a guarded area, 'H' a huge-page mapping made
// by a host (bytes 1..7 hold the mapping's length, least significant first).
//
// Guarded area of a checked block of n caller bytes (n + 32 bytes of system
// heap): [area address][L = n + 8][header 'E'][n bytes][area address].
// With a memory limit set by the host, checked blocks are accounted against
// a process-wide reservation total.
#pragma once

#include <sys/time.h>

#include <cstdlib>

#include "os/os_types.h"
#include "os/os_var.h"

#define OS_MEM_TAG_PLAIN 0
#define OS_MEM_TAG_CHECKED 'E'
#define OS_MEM_TAG_HUGE 'H'

// Process-wide accounting record: 132 64-bit words.
struct os_mem_info {
  u64 pct_limit;       // percentage limit in bytes, 0 for none
  u64 abs_limit;       // absolute limit in bytes, 0 for none
  u64 reserved;        // bytes currently reserved
  u64 huge_threshold;  // huge-page threshold set by the host
  u64 n_alloc[64];     // allocations by size class
  u64 n_free[64];      // releases by size class
};
static_assert(sizeof(os_mem_info) == 132 * 8, "os_mem_info is 132 words");

extern "C" __attribute__((visibility("default"))) os_mem_info global_os_mem_info;
// The system's huge-page size in MiB, found by os_mem_set_hugeage_threshold.
extern "C" __attribute__((visibility("default"))) i32 os_mem_hugepage_size;

// Size class of a request of n bytes: floor(log2((n + 7) / 2)) + 2, and 1
// when (n + 7) / 2 is 0.
inline u32 os_mem_size_class(u64 n) {
  u64 h = (n + 7) / 2;
  return h == 0 ? 1 : static_cast<u32>(63 - __builtin_clzll(h)) + 2;
}

// Allocation and release.
QZ_API void* os_malloc(u64 n);
QZ_API void* os_malloc_ex(u64 n, i32* over_limit);
QZ_API void* os_malloc_ex2(u64 n);
QZ_API void* os_malloc_with_chk(u64 len, i32* over_limit);
QZ_API void os_free(void* ptr);
QZ_API void os_free_with_chk(void* header);
QZ_API i32 os_chk_without_free(void* ptr);

// Reservation and limits.
QZ_API i32 os_mem_reserve(u64 n);
QZ_API void os_mem_release(u64 n);
QZ_API i32 os_mem_reserve_check(u64 n);
QZ_API i32 os_mem_is_overflow(void);
QZ_API u64 os_mem_reserved_size(void);
QZ_API u64 os_mem_alloced(void);
QZ_API os_mem_info* global_os_mem_info_get(void);
QZ_API void os_mem_init(i32 percent, u32 gib);
QZ_API void os_mem_info_ini(void);
QZ_API void os_mem_deinit(void);
QZ_API void os_mem_set_hugeage_threshold(u64 bytes);
QZ_API void os_mem_mark_no_core(void* addr, u64 len, u64 page_size);

// Machine facts.  Memory figures of /proc/meminfo are in KiB.
QZ_API u64 os_mem_get_free_space(void);
QZ_API u64 os_mem_installed(void);
QZ_API u64 os_mem_get_mem_info(const char* key);
QZ_API void os_mem_info_get(u64* total, u64* used, u64* free_bytes, u64* swap_total, u64* swap_free);
QZ_API void os_mem_info_get_in_containered(u64* total, u64* used, u64* free_bytes, u64* swap_total,
                                           u64* swap_free);
QZ_API i64 os_open_and_read_file(const char* path, char** buffer, u32 chunk);
QZ_API char* os_mem_skip_space(char* text);
QZ_API char* os_mem_skip_token(char* text);
QZ_API void os_load_info_get(float* load1, float* load5, float* load15);
QZ_API u64 os_total_jiffies(const char* line, i32 n);
QZ_API void os_cpu_rate_info_get(float* user, float* sys, float* idle);
QZ_API float os_time_dif(const struct timeval* t1, const struct timeval* t2);
QZ_API i32 os_char_blank(char c);
QZ_API void os_net_info_get(u64* v1, u64* v2, u64* v3, u64* v4, u64* v5, u64* v6);
QZ_API void os_disk_info_get(u64* total, u64* free_bytes);
QZ_API i32 os_disk_uuid_get(const char* path, char* uuid_out);

// Hot-path forms for other layers of the library.  When no limit, checking
// or statistics is on, a block is a plain system-heap block and the forms
// below make and release it without a call into this module; otherwise
// they are os_malloc and os_free.  os_free_inline takes no null pointer.
inline void* os_malloc_inline(u64 n) {
  if (QZ_LIKELY((global_os_mem_info.abs_limit | static_cast<u32>(global_os_var.mem_check | global_os_var.secure_clear |
                                                                  global_os_var.mem_stat)) == 0 &&
                n <= 0x7FFFFFFFFFFFFFF7ull)) {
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
