// Multi-key comparison of two batch rows and the binary searches over
// sorted arrays that the sorts and the partition lookups use.
#include "os/qzenv.h"
#include "qz/sort.h"

namespace {

inline const void* cell_ptr(bdta3* batch, u16 col, u32 row) {
  bdta3_col* c = &batch->cols[col];
  return c->data->cls->ptr(c, row);
}

inline i32 directed(i32 r, i8 order) { return order == 'D' ? -r : r; }

// One key of the column comparison; 0 means equal on this key.
inline i32 key_cmp(qzenv* env, bdta3* ba, u32 ra, bdta3* bb, u32 rb, u16 col, sort2_cmp_fn cmp, i8 order) {
  const void* pa = cell_ptr(ba, col, ra);
  const void* pb = cell_ptr(bb, col, rb);
  if (pa != nullptr && pb != nullptr) return directed(cmp(env, pa, pb, 0), order);
  if (pa == nullptr && pb == nullptr) return 0;
  return directed(pa == nullptr ? -1 : 1, order);
}

inline u8 raw_flag(bdta3* batch, u16 col, u32 row) { return batch->cols[col].data->null_flags[row]; }

}  // namespace

QZ_API i32 sort2_col_cmp(qzenv* env, bdta3* batch_a, u32 row_a, bdta3* batch_b, u32 row_b, const u16* key_cols,
                         const sort2_cmp_fn* cmps, const i8* order, u16 n_keys) {
  for (u16 i = 0; i < n_keys; ++i) {
    const i32 r = key_cmp(env, batch_a, row_a, batch_b, row_b, key_cols[i], cmps[i], order[i]);
    if (r != 0) return r;
  }
  return 0;
}

QZ_API i32 sort2_row_cmp(qzenv* env, bdta3* batch_a, u32 row_a, bdta3* batch_b, u32 row_b, const u16* key_cols,
                         const sort2_cmp_fn* cmps, const i8* order, u16 n_keys) {
  for (u32 i = 0; i < n_keys; ++i) {
    const u16 col = key_cols[i];
    const bool ha = raw_flag(batch_a, col, row_a) == 2;
    const bool hb = raw_flag(batch_b, col, row_b) == 2;
    if (ha && hb) {
      // Both rows carry the high marker: equal on the first key; on a
      // later key the comparison goes on at the last key.
      if (i == 0 || i + 1 >= n_keys) return 0;
      i = static_cast<u32>(n_keys) - 2u;
      continue;
    }
    if (ha) return 1;
    if (hb) return -1;
    const i32 r = key_cmp(env, batch_a, row_a, batch_b, row_b, col, cmps[i], order[i]);
    if (r != 0) return r;
  }
  return 0;
}

namespace {

// Bisection; `at(i)` gives the compared value of element i.  A comparator
// answer is read by its sign, so any value ends the loop.
template <typename At>
i64 bisect(qzenv* env, const void* key, u64 n, i32* found, sort2_cmp_fn cmp, At at) {
  *found = 0;
  if (n == 0) return 0;
  i64 lo = 0;
  i64 hi = static_cast<i64>(n - 1);
  for (;;) {
    const i64 mid = (lo + hi) / 2;
    const i32 r = cmp(env, at(mid), key, 0);
    if (r == 0) {
      *found = 1;
      return mid;
    }
    if (r > 0) {
      hi = mid - 1;
      if (lo > hi) return mid;
    } else {
      lo = mid + 1;
      if (lo > hi) return lo;
    }
  }
}

}  // namespace

QZ_API i64 search_binary_generic_pnt_arr(qzenv* env, const void* const* arr, const void* key, u64 n, i32* found,
                                         const sort2_search_desc* desc) {
  return bisect(env, key, n, found, desc->cmp, [arr](i64 i) { return arr[i]; });
}

QZ_API i64 search_binary_generic(qzenv* env, const void* base, const void* key, u64 n, i32* found,
                                 const sort2_search_desc* desc) {
  const u8* b = static_cast<const u8*>(base);
  const i64 size = desc->elem_size;
  const u16 off = desc->key_offset;
  return bisect(env, key, n, found, desc->cmp,
                [b, size, off](i64 i) { return static_cast<const void*>(b + i * size + off); });
}
