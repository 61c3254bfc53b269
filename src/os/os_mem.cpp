// OS allocator: plain and checked blocks over the system heap, release of
// host huge-page mappings, the reservation total with its limits, size-class
// statistics and the huge-page probe.
#include "os/os_mem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "elog/elog.h"
#include "os/os_interlock.h"
#include "os/os_sysfn.h"
#include "os/os_var.h"

// Limits, reservation total and per-class counts shared by all threads. The functions here touch
// its words through atomics instead of a lock, so values read from two words need not belong to
// the same moment.
os_mem_info global_os_mem_info;
// Counted in MiB; os_mem_set_hugeage_threshold raises it until it matches the system's huge page.
i32 os_mem_hugepage_size = 1;

namespace {

// Request sizes are capped below this so that adding the header and guards cannot wrap, and so
// that the reservation can be added as a signed value.
constexpr u64 MAX_SIGNED = 0x7FFFFFFFFFFFFFFFull;
constexpr u64 HOST_STATE_LIMIT_ENFORCED = 4;

inline u64 load_word(const u64* w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }

inline i64* as_i64(u64* w) { return reinterpret_cast<i64*>(w); }

// A limit of 0 is not set, and a total exactly equal to a limit is still within it.
inline bool within_limits(u64 total) {
  u64 pct = load_word(&global_os_mem_info.pct_limit);
  u64 abs = load_word(&global_os_mem_info.abs_limit);
  return (pct == 0 || total <= pct) && (abs == 0 || total <= abs);
}

inline void count_alloc(u64 n) {
  os_interlock_inc64(as_i64(&global_os_mem_info.n_alloc[os_mem_size_class(n)]));
}

[[noreturn]] void guard_broken() { os_halt("mem2 magic check failed in os_free_with_check, system halt!", -1); }

// Checks the two guard words of the checked block whose header is given;
// returns the guarded area and its L.
inline u8* checked_area(u8* header, u64* len_out) {
  // The area holds its own address, then the length L, then L bytes starting at the header, then
  // the address again. For os_malloc_ex(100), L is 108, the area takes 132 bytes, the trailer sits
  // at offset 124 and the caller's pointer at offset 24.
  u8* area = header - 16;
  u64 stored_area, len, trailer;
  std::memcpy(&stored_area, area, 8);
  std::memcpy(&len, area + 8, 8);
  std::memcpy(&trailer, header + len, 8);
  u64 real = reinterpret_cast<u64>(area);
  // Both guards must equal the area's real address, so a write running past the end of the block
  // shows up in the trailer.
  if (trailer != real || stored_area != real) guard_broken();
  *len_out = len;
  return area;
}

}  // namespace

// Going over a limit is only reported through over_limit; the block is still made and stays
// reserved. Only a failed malloc takes the reservation back.
void* os_malloc_with_chk(u64 len, i32* over_limit) {
  if (over_limit) *over_limit = 0;
  if (len > MAX_SIGNED - 24) return nullptr;
  i32 within = os_mem_reserve(len);
  if (over_limit) *over_limit = within ? 0 : 1;
  u8* area = static_cast<u8*>(std::malloc(len + 24));
  if (!area) {
    os_mem_release(len);
    return nullptr;
  }
  u64 addr = reinterpret_cast<u64>(area);
  std::memcpy(area, &addr, 8);
  std::memcpy(area + 8, &len, 8);
  std::memcpy(area + 16 + len, &addr, 8);
  if (global_os_var.secure_clear) std::memset(area + 16, 0, len);
  return area + 16;
}

// Chooses the block form and writes the tag that os_free later reads. Only the checked form goes
// through os_mem_reserve, so plain blocks do not count towards the limits.
void* os_malloc_ex(u64 n, i32* over_limit) {
  u8* header;
  if (over_limit) *over_limit = 0;
  if (global_os_var.mem_check || global_os_var.secure_clear) {
    // The 32 bytes are the 8-byte header plus 24 bytes for the length and two guards.
    if (n > MAX_SIGNED - 32) return nullptr;
    header = static_cast<u8*>(os_malloc_with_chk(n + 8, over_limit));
    if (!header) return nullptr;
    // Written after os_malloc_with_chk returns, because its secure clear zeroes this byte too.
    header[0] = OS_MEM_TAG_CHECKED;
  } else {
    if (n > MAX_SIGNED - 8) return nullptr;
    header = static_cast<u8*>(std::malloc(n + 8));
    if (QZ_UNLIKELY(!header)) return nullptr;
    header[0] = OS_MEM_TAG_PLAIN;
  }
  if (QZ_UNLIKELY(global_os_var.mem_stat)) count_alloc(n);
  return header + 8;
}

// Turns an exceeded limit into a failed allocation. The block has to be made first to learn the
// answer, and os_free then also returns its reservation.
void* os_malloc_ex2(u64 n) {
  i32 over = 0;
  void* p = os_malloc_ex(n, &over);
  if (p && over) {
    os_free(p);
    return nullptr;
  }
  return p;
}

void* os_malloc(u64 n) {
  // With an absolute limit set, allocations are refused over the limit when there is no host-state
  // hook or the hook returns 4. In other cases the over-limit answer is dropped.
  if (QZ_UNLIKELY(load_word(&global_os_mem_info.abs_limit) != 0)) {
    auto host_state = global_os_hook.host_state_get;
    if (!host_state || static_cast<u64>(host_state()) == HOST_STATE_LIMIT_ENFORCED) return os_malloc_ex2(n);
  }
  return os_malloc_ex(n, nullptr);
}

void os_free_with_chk(void* header_ptr) {
  u8* header = static_cast<u8*>(header_ptr);
  u64 len;
  u8* area = checked_area(header, &len);
  if (global_os_var.secure_clear) std::memset(header, 0, len);
  // L includes the 8-byte tag header; taking it off gives the class counted at allocation. An L of
  // 108 becomes 100, which is class 7.
  if (global_os_var.mem_stat) os_interlock_inc64(as_i64(&global_os_mem_info.n_free[os_mem_size_class(len - 8)]));
  std::free(area);
  os_mem_release(len);
}

// Dispatches on the tag byte in front of the pointer. Any value other than the checked or huge tag
// is handled as a plain heap block.
void os_free(void* ptr) {
  if (!ptr) return;
  u8* header = static_cast<u8*>(ptr) - 8;
  u8 tag = header[0];
  if (QZ_LIKELY(tag != OS_MEM_TAG_CHECKED && tag != OS_MEM_TAG_HUGE)) {
    std::free(header);
  } else if (tag == OS_MEM_TAG_CHECKED) {
    os_free_with_chk(header);
  } else {
    u64 len = 0;
    // Bytes 1 to 7 are joined from the most significant down. A 2 MiB mapping, 0x200000, has 0x20
    // in byte 3 and zeros elsewhere. The length must be read before the clear below wipes it.
    for (int i = 7; i >= 1; i--) len = (len << 8) | header[i];
    if (global_os_var.secure_clear) std::memset(header, 0, len);
    munmap(header, len);
    os_mem_release(len);
  }
}

// Verifies the guards without releasing the block. It returns 1 or does not return at all, since
// broken guards stop the process.
i32 os_chk_without_free(void* ptr) {
  if (!ptr) return 1;
  u8* header = static_cast<u8*>(ptr) - 8;
  if (header[0] == OS_MEM_TAG_CHECKED) {
    u64 len;
    checked_area(header, &len);
  }
  return 1;
}

// The amount stays added even when the answer is 0, so a caller that gives up must call
// os_mem_release with the same n.
i32 os_mem_reserve(u64 n) {
  u64 total = static_cast<u64>(os_interlock_add64(as_i64(&global_os_mem_info.reserved), static_cast<i64>(n)));
  return within_limits(total) ? 1 : 0;
}

void os_mem_release(u64 n) { os_interlock_add64(as_i64(&global_os_mem_info.reserved), -static_cast<i64>(n)); }

// Only a forecast: nothing is reserved, so another thread may change the total before the caller
// acts on it.
i32 os_mem_reserve_check(u64 n) { return within_limits(load_word(&global_os_mem_info.reserved) + n) ? 1 : 0; }

// Looks at the percentage limit only; the absolute limit has no part in the answer.
i32 os_mem_is_overflow(void) {
  u64 pct = load_word(&global_os_mem_info.pct_limit);
  return pct != 0 && load_word(&global_os_mem_info.reserved) > pct ? 1 : 0;
}

u64 os_mem_reserved_size(void) { return load_word(&global_os_mem_info.reserved); }

u64 os_mem_alloced(void) { return load_word(&global_os_mem_info.reserved); }

os_mem_info* global_os_mem_info_get(void) { return &global_os_mem_info; }

void os_mem_info_ini(void) {
  for (u64& w : global_os_mem_info.n_alloc) __atomic_store_n(&w, 0, __ATOMIC_RELAXED);
  for (u64& w : global_os_mem_info.n_free) __atomic_store_n(&w, 0, __ATOMIC_RELAXED);
}

void os_mem_init(i32 percent, u32 gib) {
  __atomic_store_n(&global_os_mem_info.pct_limit, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&global_os_mem_info.abs_limit, 0, __ATOMIC_RELAXED);
  // Zero GiB with 100 percent means no limits, so the checking flag is left as it was.
  if (gib == 0 && percent == 100) return;
  // With secure_clear on, allocations already take the checked path.
  i32 check = global_os_var.mem_check ? 1 : (global_os_var.secure_clear ? 0 : 1);
  u64 total, used, free_bytes, swap_total, swap_free;
  os_mem_info_get(&total, &used, &free_bytes, &swap_total, &swap_free);
  u64 machine = total + swap_total;
  bool abs_set = false;
  u64 abs = static_cast<u64>(gib) << 30;
  // An absolute limit larger than memory plus swap is ignored, as it could never be reached.
  if (gib != 0 && machine >= abs) {
    __atomic_store_n(&global_os_mem_info.abs_limit, abs, __ATOMIC_RELAXED);
    abs_set = true;
  }
  if (percent != 100) {
    // The percentage applies to memory plus swap: 50 percent of 48 GiB memory and 16 GiB swap is
    // 32 GiB.
    u64 pct = static_cast<u64>(static_cast<double>(machine) / 100.0 * percent);
    __atomic_store_n(&global_os_mem_info.pct_limit, pct, __ATOMIC_RELAXED);
  } else if (!abs_set) {
    return;
  }
  os_mem_info_ini();
  // A limit works only if blocks take the checked path, because that path does the reserving. The
  // counts are zeroed just before, so they start together with the limit.
  global_os_var.mem_check = check;
}

void os_mem_deinit(void) {
  // Clearing word by word relies on the record being made up of whole 8-byte words, which the size
  // assertion in the header fixes at 132.
  u64* words = reinterpret_cast<u64*>(&global_os_mem_info);
  for (size_t i = 0; i < sizeof(global_os_mem_info) / 8; i++) __atomic_store_n(&words[i], 0, __ATOMIC_RELAXED);
  global_os_var.secure_clear = 0;
  global_os_var.mem_check = 0;
}

void os_mem_set_hugeage_threshold(u64 bytes) {
  __atomic_store_n(&global_os_mem_info.huge_threshold, bytes, __ATOMIC_RELAXED);
  // Asks for a single huge page, as the kernel rounds the 10 bytes up. If that fails, huge pages
  // are unavailable and the threshold goes back to 0.
  void* p = g_os_sysfn.mmap(nullptr, 10, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) {
    __atomic_store_n(&global_os_mem_info.huge_threshold, 0, __ATOMIC_RELAXED);
    return;
  }
  // The kernel refuses to unmap part of a huge page: the smallest length it
  // accepts is the huge-page size.
  while (os_mem_hugepage_size <= 0xFFF) {
    // Lengths are tried in steps of 1 MiB. With 2 MiB pages, the 1 MiB attempt fails and the 2 MiB
    // attempt succeeds, which also removes the probe mapping.
    u64 len = static_cast<u64>(os_mem_hugepage_size & 0xFFF) << 20;
    if (munmap(p, len) == 0) return;
    os_mem_hugepage_size++;
  }
}

void os_mem_mark_no_core(void* addr, u64 len, u64 page_size) {
  if (page_size == 0) return;
  u64 start = reinterpret_cast<u64>(addr);
  u64 end = start + len;
  // Rounds inwards so that only whole pages inside the range are marked, which needs page_size to
  // be a power of two. Start 0x1100 with length 0x3000 and 4 KiB pages marks 0x2000 up to 0x4000.
  u64 first = (start + page_size - 1) & ~(page_size - 1);
  u64 last = end & ~(page_size - 1);
  if (last <= first) return;
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTDUMP) != 0) {
    // errno is saved first because the reporting call may change it.
    int err = errno;
    elog_st_report(ELOG_EVENT_CALL_ERRNO, 2, "madvise", err);
  }
}
