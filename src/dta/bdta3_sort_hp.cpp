// The sort of horizontal-partition bound rows: key cells may be NULL or
// carry a high marker above every value.  Items keep their null-flag byte;
// one heap sort orders NULLs, values and markers together, and each run of
// equal keys is sorted again on the next key.
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sort.h"

namespace {

// Sorts a row-index array by several keys, most significant first, without moving the batch. Each
// key level loads the current rows into a temporary item array, heap sorts it and writes the row
// numbers back. The run walk then finds ties in those items and recurses on the matching slice of
// rows with the key, order and comparator arrays advanced by one. Recursion ends at the last key,
// and rows tied on all keys keep heap order, not input order.
constexpr i32 ERR_LEVEL = 5;

inline bool reversed(i8 order) { return order == 'D' || order == 'd' || order == 'l'; }

// The bound order of two items: NULL below everything, the marker above
// everything, values by the comparator's sign; reversed as a whole.
inline i32 item_cmp(qzenv* env, sort2_cmp_fn cmp, bool rev, const bdta3_sort_item& x, const bdta3_sort_item& y) {
  i32 r;
  if (x.null_flag == 0) {
    r = y.null_flag == 0 ? 0 : -1;
  } else if (y.null_flag == 0) {
    r = 1;
  } else if (x.null_flag == BDTA3_FLAG_HIGH) {
    r = y.null_flag == BDTA3_FLAG_HIGH ? 0 : 1;
  } else if (y.null_flag == BDTA3_FLAG_HIGH) {
    r = -1;
  } else {
    // The comparator is reached only when both items are ordinary, so keys of NULLs and markers
    // are never compared. Its result is cut to -1, 0 or 1.
    const i32 c = cmp(env, x.key, y.key, 0);
    r = c > 0 ? 1 : (c < 0 ? -1 : 0);
  }
  return rev ? -r : r;
}

// Same key for the run walk: both markers, both NULL, or both ordinary
// and equal under the comparator.
inline bool same_key(qzenv* env, sort2_cmp_fn cmp, const bdta3_sort_item& a, const bdta3_sort_item& b) {
  const bool an = a.null_flag == 0;
  const bool bn = b.null_flag == 0;
  const bool am = a.null_flag == BDTA3_FLAG_HIGH;
  const bool bm = b.null_flag == BDTA3_FLAG_HIGH;
  // Must agree with item_cmp returning 0, or the walk would split or merge runs differently from
  // the sort. Direction doesn't matter for equality.
  if (an || bn) return an && bn;
  if (am || bm) return am && bm;
  return cmp(env, a.key, b.key, 0) == 0;
}

}  // namespace

// Sifts items[start] down within start..last, both inclusive, assuming the subtrees below it are
// already heaps. Larger children move up into the hole and the saved item is written once at the
// end.
QZ_API void bdta3_heap_adjust_with_null_flag(qzenv* env, sort2_cmp_fn cmp, i8 order, bdta3_sort_item* items,
                                             i32 start, i32 last) {
  if (start == last) return;
  const bool rev = reversed(order);
  const bdta3_sort_item kept = items[start];
  i32 i = start;
  for (;;) {
    i32 c = 2 * i + 1;
    if (c > last) break;
    if (c + 1 <= last && item_cmp(env, cmp, rev, items[c + 1], items[c]) > 0) ++c;
    if (item_cmp(env, cmp, rev, items[c], kept) <= 0) break;
    items[i] = items[c];
    i = c;
  }
  items[i] = kept;
}

QZ_API void bdta3_heap_sort_col_with_null_flag(qzenv* env, u32 n, bdta3_sort_item* items, sort2_cmp_fn cmp, i8 order) {
  if (n < 2) return;
  const i32 last = static_cast<i32>(n) - 1;
  // Leaves are already heaps, so building starts at the last parent: for n = 5 that is index 1,
  // with children 3 and 4.
  for (i32 s = static_cast<i32>(n / 2) - 1; s >= 0; --s) bdta3_heap_adjust_with_null_flag(env, cmp, order, items, s, last);
  for (i32 l = last; l >= 1; --l) {
    const bdta3_sort_item t = items[0];
    items[0] = items[l];
    items[l] = t;
    // The range ends at l - 1 so that the item just placed at l stays out of the heap.
    bdta3_heap_adjust_with_null_flag(env, cmp, order, items, 0, l - 1);
  }
}

// Needs items sorted on the current key and rows in the same order. For keys 5, 5, 7 it re-sorts
// rows[0..1] and skips the single 7.
QZ_API i32 bdta3_sort_next_key_for_hp(qzenv* env, rt_memobj* mem, const bdta3* batch, bdta3_sort_item* items,
                                      sort2_cmp_fn cmp, u32* n, u32 start, i32 carried, const i8* orders, u16 n_keys,
                                      const u16* key_cols, const sort2_cmp_fn* cmps, u32* rows) {
  u32 j = start;
  while (j < *n) {
    u32 i = j + 1;
    while (i < *n && same_key(env, cmp, items[j], items[i])) ++i;
    if (i - j >= 2) {
      u32 out = 0;
      // Only rows is reordered; items keeps this level's keys, so later run boundaries still hold.
      const i32 rc = bdta3_sort_for_hp(env, mem, batch, i - j, rows + j, static_cast<u16>(n_keys - 1), key_cols + 1,
                                       orders + 1, carried, cmps + 1, &out);
      if (rc < 0) {
        qzerr_stk_push(env, rc, "bdta3_sort_next_key_for_hp", ERR_LEVEL);
        return rc;
      }
    }
    j = i;
  }
  return 0;
}

QZ_API i32 bdta3_sort_for_hp(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, u16 n_keys,
                             const u16* key_cols, const i8* orders, i32 carried, const sort2_cmp_fn* cmps, u32* out_n) {
  static const char NAME[] = "bdta3_sort_for_hp";
  *out_n = n;
  if (n_keys == 0 || n == 0) return 0;
  if (key_cols[0] >= batch->n_cols || batch->cols[key_cols[0]].data == nullptr) {
    elog_report_ex(4, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", NAME, __LINE__);
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, NAME, ERR_LEVEL);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
  auto* items = static_cast<bdta3_sort_item*>(
      mem->alloc(env, mem->ctx, static_cast<u64>(n) * sizeof(bdta3_sort_item), __FILE__, __LINE__));
  if (items == nullptr) return EC_OUT_OF_MEMORY;
  u32 nulls = 0;
  bdta3_split_null_with_null_flag(items, batch->cols[key_cols[0]].data, rows, n, &nulls);
  bdta3_heap_sort_col_with_null_flag(env, n, items, cmps[0], orders[0]);
  // Must precede the next-key walk, which takes its slices from rows.
  for (u32 i = 0; i < n; ++i) rows[i] = items[i].row;
  i32 rc = 0;
  if (n_keys > 1 && n >= 2) {
    u32 count = n;
    rc = bdta3_sort_next_key_for_hp(env, mem, batch, items, cmps[0], &count, 0, carried, orders, n_keys, key_cols,
                                    cmps, rows);
    *out_n = count;
  }
  // Freed only after the walk, which reads items; deeper levels allocate their own arrays
  // meanwhile.
  if (mem->free != nullptr) mem->free(env, mem->ctx, items);
  if (rc < 0) qzerr_stk_push(env, rc, NAME, ERR_LEVEL);
  return rc;
}
