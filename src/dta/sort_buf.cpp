// The global sort buffer: the process-wide memory budget of sorting, kept
// as limit item 3 of the memory manager.  Sizes cross this interface in
// MiB; the pools bound to the item count the bytes in use.
#include "qz/mem.h"
#include "qz/sort.h"

namespace {
constexpr u16 SORT_LIMIT = 3;
constexpr u64 MIB = 1048576ull;
}  // namespace

QZ_API void sort_init_global_sort_buf(u32 mb) { mem2_limit_item_init(SORT_LIMIT, static_cast<u64>(mb) * MIB); }

QZ_API void sort_update_global_sort_buf(u32 mb) { mem2_limit_item_update(SORT_LIMIT, static_cast<u64>(mb) * MIB); }

QZ_API void sort_deinit_global_sort_buf(void) { mem2_limit_item_deinit(SORT_LIMIT); }

QZ_API i32 sort_alloc_global_sort_buf(double mb) { return mem2_limit_check_global_buf(SORT_LIMIT, mb) != 0 ? 1 : 0; }

QZ_API u32 sort_get_global_sort_buf_free_size(void) {
  return static_cast<u32>(mem2_limit_get_free_size(SORT_LIMIT) >> 20);
}

QZ_API i32 sort_get_global_sort_buf_used_info(i32* max_mb, i32* used_mb) {
  const i32 max = static_cast<i32>(mem2_limit_get_max_size(SORT_LIMIT) >> 20);
  const i32 used = static_cast<i32>(mem2_limit_get_used_size(SORT_LIMIT) >> 20);
  if (max_mb != nullptr) *max_mb = max;
  if (used_mb != nullptr) *used_mb = used;
  return used;
}
