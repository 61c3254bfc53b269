// Around the single-column sorts: sort items made from a row list with the
// NULL rows gathered at one end, the block move that puts rows behind a
// result, and the last key's uniqueness check and duplicate removal.
#include <cstring>

#include "dta/bdta3_sort_null.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/sort.h"
#include "qz/types.h"

namespace {

constexpr i32 ERR_LEVEL = 5;
constexpr u32 YIELD_EVERY = 500;

struct cells {
  const u8* values;
  const u8* flags;
  u32 elem;
  const u16* sel;
};

cells cells_of(const bdta3_col* col, i32 use_sel) {
  const bdta3_coldata* d = col->data;
  return cells{static_cast<const u8*>(d->values), d->null_flags, d->cls != nullptr ? d->cls->elem_size : 0,
               use_sel != 0 ? col->selector : nullptr};
}

inline u32 data_row(const cells& c, u32 r) { return c.sel != nullptr ? c.sel[r] : r; }
inline const void* cell_at(const cells& c, u32 m) { return c.values + static_cast<size_t>(m) * c.elem; }

// A present cell whose leading bytes (8, or the whole cell when shorter)
// are zero: for a string cell, length 0 and no trailing blanks.
bool empty_cell(const cells& c, u32 m) {
  const u8* p = static_cast<const u8*>(cell_at(c, m));
  const u32 k = c.elem < 8 ? c.elem : 8;
  for (u32 i = 0; i < k; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// The rows of a later key's run lie anywhere in the column: their null
// flags and cells are asked for this many rows ahead, so that the misses
// overlap instead of following one another (the sort reads the cells next).
constexpr u32 FETCH_AHEAD = 8;

inline void fetch_ahead(const cells& c, u32 r) {
  const u32 m = data_row(c, r);
  __builtin_prefetch(c.flags + m);
  __builtin_prefetch(cell_at(c, m));
}

inline u8 flag_of(const cells& c, const bdta3_sort_item& it) { return c.flags[data_row(c, it.row)]; }

// Orders a region of NULL and empty items: the rows whose flag is `front`
// first, the others behind, by swapping from both ends.
void separate(bdta3_sort_item* items, u32 lo, u32 count, const cells& c, u8 front) {
  if (count < 2) return;
  u32 i = lo;
  u32 j = lo + count - 1;
  for (;;) {
    while (i < j && flag_of(c, items[i]) == front) ++i;
    while (j > i && flag_of(c, items[j]) != front) --j;
    if (j <= i) return;
    const bdta3_sort_item t = items[i];
    items[i] = items[j];
    items[j] = t;
  }
}

// The block move of bdta3_cell_move without the push: the callers name
// themselves.
}  // namespace

namespace qz::dta {

i32 move_behind(qzenv* env, rt_memobj* mem, u32 n, bdta3_sort_item* items, u32* rows, u32 end, u32 start) {
  const u32 k = end - start;
  if (k == 0 || end > n) return 0;
  if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
  auto* ti = static_cast<bdta3_sort_item*>(mem->alloc(env, mem->ctx, static_cast<u64>(k) * sizeof(bdta3_sort_item),
                                                      __FILE__, __LINE__));
  if (ti == nullptr) return EC_OUT_OF_MEMORY;
  auto* tr = static_cast<u32*>(mem->alloc(env, mem->ctx, static_cast<u64>(k) * 4u, __FILE__, __LINE__));
  if (tr == nullptr) {
    if (mem->free != nullptr) mem->free(env, mem->ctx, ti);
    return EC_OUT_OF_MEMORY;
  }
  std::memcpy(ti, items + start, static_cast<size_t>(k) * sizeof(bdta3_sort_item));
  std::memcpy(tr, rows + start, static_cast<size_t>(k) * 4u);
  std::memmove(items + start, items + end, static_cast<size_t>(n - end) * sizeof(bdta3_sort_item));
  std::memmove(rows + start, rows + end, static_cast<size_t>(n - end) * 4u);
  std::memcpy(items + (n - k), ti, static_cast<size_t>(k) * sizeof(bdta3_sort_item));
  std::memcpy(rows + (n - k), tr, static_cast<size_t>(k) * 4u);
  if (mem->free != nullptr) {
    mem->free(env, mem->ctx, ti);
    mem->free(env, mem->ctx, tr);
  }
  return 0;
}

i32 compat_mode(qzenv* env) {
  if (env != nullptr && env->sort_para != nullptr) return env->sort_para->compatible_mode;
  return dta_var_get_compatible_mode(env);
}

}  // namespace qz::dta

namespace {

using qz::dta::move_behind;

// Modes 1 and 3: the first pair of equal neighbours among items[from..to-1]
// is the error, pushed under `name`.
i32 unique_check(qzenv* env, const bdta3_sort_item* items, u32 from, u32 to, sort2_cmp_fn cmp, i32 mode,
                 i32 tolerant, u16 flags, const char* name) {
  if (mode == BDTA3_DIST_UNIQUE && tolerant != 0) {
    const i32 cm = qz::dta::compat_mode(env);
    if (cm == 4 || cm == 7) return 0;
  }
  for (u32 i = from; i + 1 < to; ++i) {
    if (cmp(env, items[i].key, items[i + 1].key, flags) == 0) {
      const i32 code = mode == BDTA3_DIST_UNIQUE ? EC_VIOLATE_UNIQUE_CONSTRAINT : EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS;
      qzerr_stk_push(env, code, name, ERR_LEVEL);
      return code;
    }
  }
  return 0;
}

// Duplicate removal over items[start..count-1]: each run keeps its first
// row, the rest move behind position c - 1.  *kept = k + 1 (k the last kept
// position).
i32 remove_runs(qzenv* env, rt_memobj* mem, u32* rows, bdta3_sort_item* items, u32 start, u32 count,
                sort2_cmp_fn cmp, u16 flags, u32* kept, const char* name) {
  u32 k = start;
  u32 j = start + 1;
  u32 c = count;
  u32 compared = 0;
  while (j < c) {
    if (compared != 0 && compared % YIELD_EVERY == 0) os_thread_suspend_if_necessary(nullptr);
    ++compared;
    if (cmp(env, items[k].key, items[j].key, flags) == 0) {
      ++j;
      continue;
    }
    if (j > k + 1) {
      const i32 rc = move_behind(env, mem, c, items, rows, j, k + 1);
      if (rc < 0) {
        qzerr_stk_push(env, rc, name, ERR_LEVEL);
        return rc;
      }
      c -= j - k - 1;
    }
    ++k;
    j = k + 1;
  }
  *kept = k + 1;
  return 0;
}

}  // namespace

QZ_API void bdta3_split_null(bdta3_sort_item* items, const bdta3_col* col, const u32* rows, u32 n, u32* null_count,
                             u32* empty_count, i32 empty_rule, i32 use_sel) {
  const cells c = cells_of(col, use_sel);
  u32 f = 0;
  u32 e = 0;
  *null_count = 0;
  for (u32 d = n; d-- > 0;) {
    if (d >= FETCH_AHEAD) fetch_ahead(c, rows[d - FETCH_AHEAD]);
    const u32 r = rows[d];
    const u32 m = data_row(c, r);
    if (c.flags[m] == 0) {
      items[f + e] = bdta3_sort_item{nullptr, r, 0, {0, 0, 0}};
      ++f;
    } else if (empty_rule != 0 && empty_cell(c, m)) {
      items[f + e] = bdta3_sort_item{cell_at(c, m), r, 0, {0, 0, 0}};
      ++e;
    } else {
      items[f + e + d] = bdta3_sort_item{cell_at(c, m), r, 0, {0, 0, 0}};
    }
  }
  *null_count = f;
  *empty_count += e;
  if (f != 0 && e != 0) separate(items, 0, f + e, c, 0);
}

QZ_API void bdta3_split_null_null_last(bdta3_sort_item* items, const bdta3_col* col, const u32* rows, u32 n,
                                       u32* null_count, u32* empty_count, i32 empty_rule, i32 use_sel) {
  const cells c = cells_of(col, use_sel);
  u32 f = 0;
  u32 e = 0;
  *null_count = 0;
  for (u32 d = 0; d < n; ++d) {
    if (d + FETCH_AHEAD < n) fetch_ahead(c, rows[d + FETCH_AHEAD]);
    const u32 r = rows[d];
    const u32 m = data_row(c, r);
    if (c.flags[m] == 0) {
      items[n - 1 - e - f] = bdta3_sort_item{nullptr, r, 0, {0, 0, 0}};
      ++f;
    } else if (empty_rule != 0 && empty_cell(c, m)) {
      items[n - 1 - e - f] = bdta3_sort_item{cell_at(c, m), r, 0, {0, 0, 0}};
      ++e;
    } else {
      items[d - f - e] = bdta3_sort_item{cell_at(c, m), r, 0, {0, 0, 0}};
    }
  }
  *null_count = f;
  *empty_count += e;
  if (f != 0 && e != 0) separate(items, n - f - e, f + e, c, 1);
}

QZ_API void bdta3_split_null_with_null_flag(bdta3_sort_item* items, const bdta3_coldata* data, const u32* rows, u32 n,
                                            u32* null_count) {
  const u32 elem = data->cls != nullptr ? data->cls->elem_size : 0;
  const u8* values = static_cast<const u8*>(data->values);
  u32 f = 0;
  *null_count = 0;
  for (u32 d = n; d-- > 0;) {
    const u32 r = rows[d];
    const u8 g = data->null_flags[r];
    if (g == 0) {
      items[f++] = bdta3_sort_item{nullptr, r, 0, {0, 0, 0}};
    } else {
      items[d + f] = bdta3_sort_item{values + static_cast<size_t>(r) * elem, r, g, {0, 0, 0}};
    }
  }
  *null_count = f;
}

QZ_API i32 bdta3_has_special_null_flag(const bdta3* batch) {
  for (u16 i = 0; i < batch->n_cols; ++i) {
    const bdta3_col& col = batch->cols[i];
    if (col.data == nullptr) continue;
    for (u32 r = 0; r < batch->n_rows; ++r) {
      const u32 m = col.selector != nullptr ? col.selector[r] : r;
      if (col.data->null_flags[m] > 1) return 1;
    }
  }
  return 0;
}

QZ_API i32 bdta3_cell_move(qzenv* env, rt_memobj* mem, u32 n, bdta3_sort_item* items, void* /*unused*/, u32* rows,
                           void* /*unused2*/, u32 end, u32 start) {
  const i32 rc = move_behind(env, mem, n, items, rows, end, start);
  if (rc < 0) qzerr_stk_push(env, rc, "bdta3_cell_move", ERR_LEVEL);
  return rc;
}

QZ_API i32 bdta3_last_col_distinct_process(qzenv* env, rt_memobj* mem, u32* rows, void* /*unused*/, u32 count,
                                           u32 start, void* /*unused2*/, bdta3_sort_item* items, void* /*unused3*/,
                                           sort2_cmp_fn cmp, i32 mode, u32* row_count, i32 tolerant, u16 flags) {
  static const char NAME[] = "bdta3_last_col_distinct_process";
  if (mode == BDTA3_DIST_NONE) return 0;
  if (mode == BDTA3_DIST_UNIQUE || mode == BDTA3_DIST_MODEL) {
    return unique_check(env, items, start, count, cmp, mode, tolerant, flags, NAME);
  }
  if (count < start + 2) return 0;
  u32 kept = 0;
  const i32 rc = remove_runs(env, mem, rows, items, start, count, cmp, flags, &kept, NAME);
  if (rc < 0) return rc;
  if (kept != *row_count) {
    for (u32 i = 0; i < *row_count; ++i) rows[i] = items[i].row;
    *row_count = kept;
  }
  return 0;
}

QZ_API i32 bdta3_last_col_distinct_process_null_last(qzenv* env, rt_memobj* mem, u32* rows, void* /*unused*/,
                                                     void* /*unused2*/, u32 null_count, u32 count,
                                                     bdta3_sort_item* items, void* /*unused3*/, sort2_cmp_fn cmp,
                                                     i32 mode, u32* row_count, i32 tolerant, u16 flags) {
  static const char NAME[] = "bdta3_last_col_distinct_process_null_last";
  if (mode == BDTA3_DIST_NONE) return 0;
  if (mode == BDTA3_DIST_UNIQUE || mode == BDTA3_DIST_MODEL) {
    return unique_check(env, items, 0, count, cmp, mode, tolerant, flags, NAME);
  }
  if (count < 2) return 0;
  u32 kept = 0;
  i32 rc = remove_runs(env, mem, rows, items, 0, count, cmp, flags, &kept, NAME);
  if (rc < 0) return rc;
  const u32 r = null_count + kept;
  if (r != *row_count) {
    // The removed rows [kept, count) go behind the NULL rows, which then
    // follow the kept rows directly.
    rc = move_behind(env, mem, *row_count, items, rows, count, kept);
    if (rc < 0) {
      qzerr_stk_push(env, rc, NAME, ERR_LEVEL);
      return rc;
    }
    for (u32 i = 0; i < *row_count; ++i) rows[i] = items[i].row;
    *row_count = r;
  }
  return 0;
}
