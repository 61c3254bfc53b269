// Group boundaries of a batch already in key order: the position of the
// last row of every run of equal keys, one key column at a time, each
// group of the first key split again on the next keys.
#include <cstring>

#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sort.h"

namespace {

// Replaces the last group's real end in the results of groups_from and of the one-group shortcuts,
// so a caller must test for it before using the final entry as a row number. The each_row form
// leaves real positions throughout.
constexpr u32 OPEN_END = 0xFFFFFFFFu;
constexpr i32 ERR_LEVEL = 5;
// Ranges up to this many rows keep their group lists on the stack.
constexpr u32 STACK_GROUPS = 1024;

// Maps a batch row to its storage row. Group ends are always batch rows; only cell and null-flag
// reads go through the selector.
inline u32 data_row(const bdta3_col* c, u32 r) { return c->selector != nullptr ? c->selector[r] : r; }

// The row is widened to size_t before the multiplication, so a large row times the element size
// does not wrap in 32 bits.
inline const void* raw_cell(const bdta3_col* c, u32 r) {
  const bdta3_coldata* d = c->data;
  return static_cast<const u8*>(d->values) + static_cast<size_t>(data_row(c, r)) * d->cls->elem_size;
}

inline bool is_null(const bdta3_col* c, u32 r) { return c->data->null_flags[data_row(c, r)] == 0; }

i32 bad_key(qzenv* env, const char* name) {
  elog_report_ex(4, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", name, __LINE__);
  qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, name, ERR_LEVEL);
  return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
}

// The multi-key list over rows start..end into ends, with the two work
// lists a and b (each room for the range's rows); recursion on the next
// keys takes `next` (the fast or normal form).
template <typename Next>
i32 multi_key(qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, u32 start, u32 end, const u16* keys,
              u16 n_keys, u32* ends, u32* n_groups, u32* a, u32* b, const char* name, Next next) {
  u32 na = 0;
  // The first key alone cuts the range into runs, listed in a. The result code can be ignored
  // because each path of bdta3_col_gen_group returns 0.
  bdta3_col_gen_group(env, &batch->cols[keys[0]], equs[0], start, end, a, &na);
  // As many groups as rows means each row already stands alone, so the remaining keys cannot split
  // anything further.
  if (na == end - start + 1) {
    std::memcpy(ends, a, static_cast<size_t>(na) * 4u);
    *n_groups = na;
    return 0;
  }
  u32 total = 0;
  u32 first = start;
  for (u32 g = 0; g < na; ++g) {
    const u32 last = a[g];
    // A one-row group cannot be split, so the recursion and its work lists are skipped.
    if (first == last) {
      ends[total++] = last;
    } else {
      u32 nb = 0;
      // equs and keys advance together, since equs[i] compares the column keys[i]. One key fewer
      // is passed at each level, and the recursion ends in the single-column form when one key is
      // left.
      const i32 rc = next(env, batch, equs + 1, first, last, keys + 1, static_cast<u16>(n_keys - 1), b, &nb);
      if (rc < 0) {
        qzerr_stk_push(env, rc, name, ERR_LEVEL);
        return rc;
      }
      // b is reused for the next group, so its ends are appended at once. Example: the first key
      // gives ends 2 and 5 over rows 0..5; if the second key splits 0..2 after row 1 and leaves
      // 3..5 whole, ends becomes 1, 2, 5.
      std::memcpy(ends + total, b, static_cast<size_t>(nb) * 4u);
      total += nb;
    }
    first = last + 1;
  }
  *n_groups = total;
  return 0;
}

}  // namespace

// Relies on key order having gathered the NULLs at the front or back of the range. Each such run
// becomes one group, and only the rows between them are compared. The range must hold at least one
// row, and ends needs room for one entry per row.
QZ_API i32 bdta3_col_gen_group(qzenv* env, const bdta3_col* col, sort2_equ_fn equ, u32 start, u32 end, u32* ends,
                               u32* n_groups) {
  u32 n = 0;
  u32 p = start;
  while (p <= end && is_null(col, p)) ++p;
  if (p > start) {
    // The scan ran past the end: the whole range is NULL and forms a single group.
    if (p > end) {
      ends[0] = end;
      *n_groups = 1;
      return 0;
    }
    ends[n++] = p - 1;
  }
  // Row p is known to hold a value, so the backward scan needs no test below it.
  u32 j = end;
  while (j > p && is_null(col, j)) --j;
  const u32 elem = col->data->cls != nullptr ? col->data->cls->elem_size : 0;
  // Neighbours are compared, and a result of 0 means they differ, so row r closes its group.
  // Example: values 7, 7, 9 in rows 2..4 give end 3 here, and the line after the loop adds 4.
  for (u32 r = p; r < j; ++r) {
    if (equ(env, raw_cell(col, r + 1), raw_cell(col, r), elem) == 0) ends[n++] = r;
  }
  // Row j, the last one with a value, closes its group without a comparison; a trailing NULL run
  // then ends at the range's end.
  ends[n++] = j;
  if (j < end) ends[n++] = end;
  *n_groups = n;
  return 0;
}

QZ_API i32 bdta3_gen_group_low_normal(qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, u32 start, u32 end,
                                      const u16* keys, u16 n_keys, u32* ends, u32* n_groups) {
  static const char NAME[] = "bdta3_gen_group_low_normal";
  if (keys[0] >= batch->n_cols) return bad_key(env, NAME);
  if (n_keys == 1) return bdta3_col_gen_group(env, &batch->cols[keys[0]], equs[0], start, end, ends, n_groups);
  // Sized by the whole batch, which covers any range within it. Each recursion level allocates its
  // own pair, because the level above is still walking its list a.
  const u32 room = batch->n_rows + 1;
  auto* a = static_cast<u32*>(mem_malloc_ex(env, room * 4u, __FILE__, __LINE__));
  if (a == nullptr) return EC_OUT_OF_MEMORY;
  auto* b = static_cast<u32*>(mem_malloc_ex(env, room * 4u, __FILE__, __LINE__));
  if (b == nullptr) {
    mem_free(env, a);
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, NAME, ERR_LEVEL);
    return EC_OUT_OF_MEMORY;
  }
  // Passing this function as the next step keeps deeper levels on the heap too. Both lists are
  // released whether or not the call succeeded.
  const i32 rc = multi_key(env, batch, equs, start, end, keys, n_keys, ends, n_groups, a, b, NAME,
                           bdta3_gen_group_low_normal);
  mem_free(env, b);
  mem_free(env, a);
  return rc;
}

QZ_API i32 bdta3_gen_group_low_fast(qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, u32 start, u32 end,
                                    const u16* keys, u16 n_keys, u32* ends, u32* n_groups) {
  static const char NAME[] = "bdta3_gen_group_low_fast";
  if (keys[0] >= batch->n_cols) return bad_key(env, NAME);
  if (n_keys == 1) return bdta3_col_gen_group(env, &batch->cols[keys[0]], equs[0], start, end, ends, n_groups);
  // Longer ranges than the stack lists hold take the allocating form.
  if (end - start + 1 > STACK_GROUPS) {
    return bdta3_gen_group_low_normal(env, batch, equs, start, end, keys, n_keys, ends, n_groups);
  }
  // 1024 entries suffice because a range never has more groups than rows. The two lists take 8 KB
  // per recursion level.
  u32 a[STACK_GROUPS];
  u32 b[STACK_GROUPS];
  return multi_key(env, batch, equs, start, end, keys, n_keys, ends, n_groups, a, b, NAME, bdta3_gen_group_low_fast);
}

namespace {

i32 groups_from(qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, const u16* keys, u16 n_keys, u32 start,
                u32* ends, u32* n_groups) {
  // Both callers return early for an empty batch; with zero rows this subtraction would wrap.
  const u32 last = batch->n_rows - 1;
  i32 rc;
  if (n_keys == 1) {
    rc = bdta3_col_gen_group(env, &batch->cols[keys[0]], equs[0], start, last, ends, n_groups);
  } else if (n_keys <= 4) {
    // Four keys is the limit for the recursion that may keep its lists on the stack; more keys go
    // straight to the heap form.
    rc = bdta3_gen_group_low_fast(env, batch, equs, start, last, keys, n_keys, ends, n_groups);
  } else {
    rc = bdta3_gen_group_low_normal(env, batch, equs, start, last, keys, n_keys, ends, n_groups);
  }
  // Done once, after all splitting, because multi_key needs true row numbers from the recursion. A
  // failed call leaves the list untouched.
  if (rc >= 0 && *n_groups > 0) ends[*n_groups - 1] = OPEN_END;
  return rc;
}

}  // namespace

QZ_API i32 bdta3_gen_group(qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, const u16* keys, u16 n_keys,
                           u32 start, u32* ends, u32* n_groups, i32 each_row) {
  static const char NAME[] = "bdta3_gen_group";
  if (each_row == 1) {
    // Keys and start are not consulted here: the list covers the batch from row 0.
    for (u32 i = 0; i < batch->n_rows; ++i) ends[i] = i;
    *n_groups = batch->n_rows;
    return 0;
  }
  *n_groups = 0;
  // Must come before the next test, where n_rows - 1 would wrap to the largest u32 for an empty
  // batch.
  if (batch->n_rows == 0) return 0;
  // With no key, or with start at or beyond the last row, nothing can be split, so one open group
  // is the answer.
  if (start >= batch->n_rows - 1 || n_keys == 0) {
    ends[0] = OPEN_END;
    *n_groups = 1;
    return 0;
  }
  if (keys[0] >= batch->n_cols) return bad_key(env, NAME);
  const i32 rc = groups_from(env, batch, equs, keys, n_keys, start, ends, n_groups);
  if (rc < 0) qzerr_stk_push(env, rc, NAME, ERR_LEVEL);
  return rc;
}

QZ_API i32 bdta3_gen_group_fast(qzenv* env, const bdta3* batch, const sort2_equ_fn* equs, const u16* keys, u16 n_keys,
                                u32* ends, u32* n_groups) {
  static const char NAME[] = "bdta3_gen_group_fast";
  *n_groups = 0;
  if (batch->n_rows == 0) return 0;
  // One row or no key gives one open group. Otherwise the work is that of bdta3_gen_group from row
  // 0, without the each_row choice.
  if (batch->n_rows == 1 || n_keys == 0) {
    ends[0] = OPEN_END;
    *n_groups = 1;
    return 0;
  }
  if (keys[0] >= batch->n_cols) return bad_key(env, NAME);
  const i32 rc = groups_from(env, batch, equs, keys, n_keys, 0, ends, n_groups);
  if (rc < 0) qzerr_stk_push(env, rc, NAME, ERR_LEVEL);
  return rc;
}
