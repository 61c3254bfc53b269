// Single-column sort kernels: the heap sort under a type's comparator, the
// partial heap sort of the first k rows with ties, and the counting sorts
// of integer, REAL and DOUBLE keys.  The counting sorts take their work
// arrays from the caller's memory object and ask the global sort buffer
// first; whenever one cannot run it says so and the heap sort takes over.
#include <cmath>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/sort.h"

namespace {

constexpr u16 TYPE_BIGINT = 8;
constexpr u64 COUNTERS_PER_MB = 262144;

bool heap_desc(i8 order) { return order == 'D' || order == 'd' || order == 'l'; }
bool count_asc(i8 order) { return order == 'A' || order == 'a' || order == 'L'; }

// Largest counter array of a counting sort, from SORT_OPT_SIZE's low 14 bits.
u64 counter_limit(qzenv* env) {
  return static_cast<u64>(static_cast<u32>(ini_get_value2(env, INI_SORT_OPT_SIZE)) & 0x3FFFu) * COUNTERS_PER_MB;
}

i64 key_of(const bdta3_sort_item& it, bool big) {
  if (big) {
    i64 v;
    std::memcpy(&v, it.key, sizeof v);
    return v;
  }
  i32 v;
  std::memcpy(&v, it.key, sizeof v);
  return v;
}

void* mem_alloc(qzenv* env, rt_memobj* mem, u64 bytes, i32 line) {
  if (mem == nullptr || mem->alloc == nullptr) return nullptr;
  return mem->alloc(env, mem->ctx, bytes, "dta/bdta3_sort_col", line);
}

void mem_free(qzenv* env, rt_memobj* mem, void* p) {
  if (p != nullptr && mem != nullptr && mem->ctx != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, p);
}

// The sort buffer is asked in MiB; sizes are summed in 64 bits so a large
// row count can never wrap to a small request.
bool budget_fits(u64 bytes) { return sort_alloc_global_sort_buf(static_cast<double>(bytes >> 20)) != 0; }

}  // namespace

QZ_API void bdta3_heap_adjust(qzenv* env, sort2_cmp_fn cmp, i8 order, u16 flags, bdta3_sort_item* items, i32 start,
                              i32 last) {
  if (start == last) return;
  const bool desc = heap_desc(order);
  const i32 want = desc ? -1 : 1;  // the answer that moves a child up
  const void* s_key = items[start].key;
  const u32 s_row = items[start].row;
  i64 hole = start;
  i64 c = 2 * static_cast<i64>(start) + 1;
  while (c <= last) {
    if (c < last && cmp(env, items[c].key, items[c + 1].key, flags) == -want) ++c;
    if (cmp(env, items[c].key, s_key, flags) != want) break;
    items[hole].key = items[c].key;
    items[hole].row = items[c].row;
    hole = c;
    c = 2 * c + 1;
  }
  items[hole].key = s_key;
  items[hole].row = s_row;
}

QZ_API void bdta3_heap_sort_col(qzenv* env, u32 n, bdta3_sort_item* items, bdta3_col* col, sort2_cmp_fn cmp, i8 order,
                                u16 flags) {
  (void)col;
  if (n < 2) return;
  for (i64 i = static_cast<i64>(n) / 2 - 1; i >= 0; --i)
    bdta3_heap_adjust(env, cmp, order, flags, items, static_cast<i32>(i), static_cast<i32>(n - 1));
  for (i64 last = static_cast<i64>(n) - 1; last >= 1; --last) {
    const bdta3_sort_item t = items[0];
    items[0].key = items[last].key;
    items[0].row = items[last].row;
    items[last].key = t.key;
    items[last].row = t.row;
    bdta3_heap_adjust(env, cmp, order, flags, items, 0, static_cast<i32>(last - 1));
  }
}

QZ_API void bdta3_heap_part_sort_col(qzenv* env, u32 n, u32 k, bdta3_sort_item* items, const void* unused,
                                     sort2_cmp_fn cmp, i8 order, u32* taken) {
  (void)unused;
  if (n == 0) return;
  if (k == 0) {  // nothing asked for: there is no k-th row to tie with
    *taken = 0;
    return;
  }
  const i8 sift = order == 'A' ? 'D' : 'A';  // 'A' wants the smallest first: a min-heap
  for (i64 i = static_cast<i64>(n) / 2 - 1; i >= 0; --i)
    bdta3_heap_adjust(env, cmp, sift, 0, items, static_cast<i32>(i), static_cast<i32>(n - 1));
  for (u32 t = 1; t <= n; ++t) {
    const u32 pos = n - t;  // where the t-th extracted row lands
    const bdta3_sort_item top = items[0];
    items[0] = items[pos];
    items[pos] = top;
    if (t > k && cmp(env, items[n - k].key, items[pos].key, 0) != 0) {
      *taken = t - 1;
      return;
    }
    if (pos >= 2) bdta3_heap_adjust(env, cmp, sift, 0, items, 0, static_cast<i32>(pos - 1));
  }
  *taken = n;
}

QZ_API i32 bdta3_count_sort_col_int_with_space(qzenv* env, rt_memobj* mem, u16 type, u32 n, bdta3_sort_item* items,
                                               i8 order, bdta3_sort_item* work, u32* counters, const void* min,
                                               const void* max) {
  (void)mem;
  if (n < 2) return 1;
  const bool big = type == TYPE_BIGINT;
  i64 lo;
  i64 hi;
  if (big) {
    std::memcpy(&lo, min, sizeof lo);
    std::memcpy(&hi, max, sizeof hi);
  } else {
    i32 a;
    i32 b;
    std::memcpy(&a, min, sizeof a);
    std::memcpy(&b, max, sizeof b);
    lo = a;
    hi = b;
  }
  if (hi == lo) return 1;
  if (hi < lo) return 0;  // not a range of these keys
  // The width in unsigned 64 bits: exact for every pair, no signed overflow.
  // A BIGINT width past i64 is refused as before.
  const u64 diff = static_cast<u64>(hi) - static_cast<u64>(lo);
  if (big && diff > static_cast<u64>(INT64_MAX)) return 0;
  if (diff >= counter_limit(env)) return 0;  // range = diff + 1 above the limit
  const u64 range = diff + 1;
  std::memset(counters, 0, range * sizeof(u32));
  for (u32 i = 0; i < n; ++i) ++counters[static_cast<u64>(key_of(items[i], big)) - static_cast<u64>(lo)];
  for (u64 i = 1; i < range; ++i) counters[i] += counters[i - 1];
  if (count_asc(order)) {
    for (u32 i = n; i-- > 0;) {
      const u64 j = static_cast<u64>(key_of(items[i], big)) - static_cast<u64>(lo);
      work[--counters[j]] = items[i];
    }
    std::memcpy(items, work, static_cast<size_t>(n) * sizeof(bdta3_sort_item));
  } else {
    // Placing from the front puts equal keys in reverse; reading the work
    // array backwards restores their input order in the descending result.
    for (u32 i = 0; i < n; ++i) {
      const u64 j = static_cast<u64>(key_of(items[i], big)) - static_cast<u64>(lo);
      work[--counters[j]] = items[i];
    }
    for (u32 j = 0; j < n; ++j) items[j] = work[n - 1 - j];
  }
  return 1;
}

QZ_API i32 bdta3_count_sort_col_int(qzenv* env, rt_memobj* mem, u16 type, u32 n, bdta3_sort_item* items, i8 order) {
  if (n < 2) return 1;
  const bool big = type == TYPE_BIGINT;
  i64 lo = big ? INT64_MAX : INT32_MAX;
  i64 hi = big ? INT64_MIN : INT32_MIN;
  for (u32 i = 0; i < n; ++i) {
    const i64 v = key_of(items[i], big);
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const u64 diff = static_cast<u64>(hi) - static_cast<u64>(lo);
  if (diff == 0) return 1;
  if (diff >= counter_limit(env)) return 0;
  const u64 range = diff + 1;
  if (!budget_fits(4 * range + 16 * static_cast<u64>(n))) return 0;
  auto* counters = static_cast<u32*>(mem_alloc(env, mem, 4 * range, __LINE__));
  if (counters == nullptr) return 0;
  auto* work = static_cast<bdta3_sort_item*>(mem_alloc(env, mem, 16 * static_cast<u64>(n), __LINE__));
  if (work == nullptr) {
    mem_free(env, mem, counters);
    return 0;
  }
  i32 rc;
  if (big) {
    rc = bdta3_count_sort_col_int_with_space(env, mem, type, n, items, order, work, counters, &lo, &hi);
  } else {
    const i32 lo32 = static_cast<i32>(lo);
    const i32 hi32 = static_cast<i32>(hi);
    rc = bdta3_count_sort_col_int_with_space(env, mem, type, n, items, order, work, counters, &lo32, &hi32);
  }
  mem_free(env, mem, work);
  mem_free(env, mem, counters);
  return rc;
}

QZ_API i32 bdta3_count_sort_col_right_move_to_int_cmp(qzenv* env, rt_memobj* mem, u32 n, u32 split,
                                                      bdta3_sort_item* items, i32 is32, const u16* passes,
                                                      u16 n_passes) {
  if (n == 0) return 1;
  if (split > n) split = n;
  const u32 part_max = split > n - split ? split : n - split;
  const u64 digit_bytes = 4 * static_cast<u64>(part_max);
  const u64 item_bytes = 16 * static_cast<u64>(n);
  u64 counter_bytes = 0;
  if (is32 != 0 && n_passes == 3) counter_bytes = 16384;
  if (is32 == 0 && n_passes == 4) counter_bytes = 1048576;
  if (!budget_fits(digit_bytes + 2 * item_bytes + counter_bytes)) return 0;
  // The digit array holds one part at a time: a part is sorted before the
  // next one's digits are written.
  auto* digits = static_cast<u32*>(mem_alloc(env, mem, digit_bytes, __LINE__));
  auto* link = digits == nullptr ? nullptr : static_cast<bdta3_sort_item*>(mem_alloc(env, mem, item_bytes, __LINE__));
  auto* work = link == nullptr ? nullptr : static_cast<bdta3_sort_item*>(mem_alloc(env, mem, item_bytes, __LINE__));
  u32* counters = nullptr;
  bool ok = work != nullptr;
  if (ok && counter_bytes != 0) {
    counters = static_cast<u32*>(mem_alloc(env, mem, counter_bytes, __LINE__));
    ok = counters != nullptr;
  }
  const u32 width = is32 != 0 ? 32u : 64u;
  for (u16 p = 0; ok && p < n_passes; ++p) {
    const u32 first = passes[2 * static_cast<size_t>(p)];
    const u32 last = passes[2 * static_cast<size_t>(p) + 1];
    if (first > last || last >= width) {
      ok = false;
      break;
    }
    // Without a counter array (a pass table of another shape) only parts
    // whose digits are all equal pass.
    for (u32 part = 0; ok && part < 2; ++part) {
      const u32 base = part == 0 ? 0 : split;
      const u32 len = part == 0 ? split : n - split;
      u32 dmin = 0xFFFFFFFEu;
      u32 dmax = 0;
      for (u32 j = 0; j < len; ++j) {
        bdta3_sort_item& l = link[base + j];
        u32 x;
        if (p == 0) {
          x = base + j;
          l.row = x;
          l.null_flag = 0;
        } else {
          x = l.row;
        }
        u32 d;
        if (is32 != 0) {
          u32 bits;
          std::memcpy(&bits, items[x].key, sizeof bits);
          d = (bits << first) >> (first + 31 - last);
        } else {
          u64 bits;
          std::memcpy(&bits, items[x].key, sizeof bits);
          d = static_cast<u32>((bits << first) >> (first + 63 - last));
        }
        digits[j] = d;
        l.key = &digits[j];
        if (d < dmin) dmin = d;
        if (d > dmax) dmax = d;
      }
      if (len < 2) continue;
      u32* cnt = counters;
      if (cnt == nullptr) {
        if (dmin != dmax) ok = false;
        continue;
      }
      if (static_cast<u64>(dmax - dmin) + 1 > counter_bytes / 4) {
        ok = false;
        continue;
      }
      const i32 lo = static_cast<i32>(dmin);
      const i32 hi = static_cast<i32>(dmax);
      ok = bdta3_count_sort_col_int_with_space(env, mem, 7, len, link + base, part == 0 ? 'D' : 'A', work, cnt, &lo,
                                               &hi) == 1;
    }
  }
  if (ok) {
    for (u32 j = 0; j < n; ++j) work[j] = items[link[j].row];
    std::memcpy(items, work, static_cast<size_t>(n) * sizeof(bdta3_sort_item));
  }
  mem_free(env, mem, link);
  mem_free(env, mem, digits);
  mem_free(env, mem, work);
  mem_free(env, mem, counters);
  return ok ? 1 : 0;
}

namespace {

template <typename F>
i32 count_sort_real(qzenv* env, rt_memobj* mem, u32 n, bdta3_sort_item* items, i8 order) {
  if (n < 2) return 1;
  const bool asc = count_asc(order);
  auto val = [&](u32 i) {
    F v;
    std::memcpy(&v, items[i].key, sizeof v);
    return v;
  };
  // Rows of the end sign are swapped with rows of the front sign found from
  // the back; zeros stay where they are.  A NaN, of either sign bit, sorts
  // after every number, so it goes with the positives: the passes, which
  // leave the sign bit out, then place it past +inf, last of the ascending
  // part and first of the descending one.
  auto is_pos = [&](u32 i) {
    const F v = val(i);
    return v > 0 || std::isnan(v);
  };
  auto is_end = [&](u32 i) { return asc ? is_pos(i) : val(i) < 0; };
  auto is_front = [&](u32 i) { return asc ? val(i) < 0 : is_pos(i); };
  u32 i = 0;
  u32 b = n - 1;
  for (;;) {
    if (i < b && is_end(i)) {
      u32 p = b;
      while (p > i && !is_front(p)) --p;
      if (p == i) break;
      const bdta3_sort_item t = items[i];
      items[i] = items[p];
      items[p] = t;
      b = p - 1;
    }
    if (i == b) break;
    ++i;
    if (i >= b) break;
  }
  const u32 split = i + (is_front(i) ? 1u : 0u);
  static constexpr u16 REAL_PASSES[] = {20, 31, 9, 19, 1, 8};
  static constexpr u16 DOUBLE_PASSES[] = {48, 63, 30, 47, 12, 29, 1, 11};
  if (sizeof(F) == 4) return bdta3_count_sort_col_right_move_to_int_cmp(env, mem, n, split, items, 1, REAL_PASSES, 3);
  return bdta3_count_sort_col_right_move_to_int_cmp(env, mem, n, split, items, 0, DOUBLE_PASSES, 4);
}

}  // namespace

QZ_API i32 bdta3_count_sort_col_float(qzenv* env, rt_memobj* mem, u16 type, u32 n, bdta3_sort_item* items, i8 order) {
  (void)type;
  return count_sort_real<float>(env, mem, n, items, order);
}

QZ_API i32 bdta3_count_sort_col_double(qzenv* env, rt_memobj* mem, u16 type, u32 n, bdta3_sort_item* items,
                                       i8 order) {
  (void)type;
  return count_sort_real<double>(env, mem, n, items, order);
}

QZ_API void bdta3_sort_col(qzenv* env, rt_memobj* mem, u16 type, u32 n, bdta3_sort_item* items, bdta3_col* col,
                           sort2_cmp_fn cmp, i8 order, u16 flags) {
  if (n == 0) return;
  const i32 opt = ini_get_value2(env, INI_SORT_OPT_SIZE);
  if (n >= 100 && opt != 0 && type >= 5 && type <= TYPE_BIGINT &&
      bdta3_count_sort_col_int(env, mem, type, n, items, order) == 1)
    return;
  bdta3_heap_sort_col(env, n, items, col, cmp, order, flags);
}
