// Partition targets: the row of a sorted partition-bound batch that a
// row's partitioning values fall into, as a row index or as the EP
// sequence number kept in that row.  Bounds are searched by halving; the
// search kind decides how a value equal to a bound is resolved.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/batch.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/row.h"
#include "qz/sort.h"

using namespace tuple4_detail;

namespace {

// Reports that no bound row takes the values. The halving search pushes this code on the error
// stack, while the list-partition search returns it unpushed on several paths, so a caller cannot
// count on a stack entry.
constexpr i32 NOT_FOUND = EC_NOT_FIND_PARTITION_TO_OPERATE;
constexpr u8 FLAG_NULL = 0;
constexpr u8 FLAG_CATCH_ALL = 2;

// Flags are stored by physical row. A column with a selector maps the batch row to that position
// first, so indexing null_flags with the batch row directly would read another row's flag.
u8 flag_at(const bdta3* t, u32 row, u16 col) {
  const bdta3_col& c = t->cols[col];
  const u32 r = c.selector != nullptr ? c.selector[row] : row;
  return c.data->null_flags[r];
}

i32 push(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

// Two columns follow the partitioning ones in the batch: the 16-bit EP number at n_cols - 2 and a
// 32-bit inclusive mark at n_cols - 1. The copy avoids any alignment demand on the field pointer.
i16 ep_of(bdta3* t, i32 row) {
  i16 v = 0;
  std::memcpy(&v, bdta3_get_fld_ptr(t, static_cast<u32>(row), static_cast<u16>(t->n_cols - 2)), sizeof v);
  return v;
}

// Only the first column of the last row is examined, which relies on a catch-all row being sorted
// last. The row-count test keeps n_rows - 1 from wrapping on an empty batch.
bool catch_all_last(const bdta3* t) { return t->n_rows > 0 && flag_at(t, t->n_rows - 1, 0) == FLAG_CATCH_ALL; }

// A search value as the bound comparators take it.
const void* search_operand(u16 code, const dop_data* v, bdta3_str_cell* cell) {
  // Strings are repacked into the caller's cell, which must therefore outlive the comparison.
  // Other types yield a pointer into the value itself.
  if (code <= 2) {
    const auto* s = reinterpret_cast<const nstr*>(v);
    cell->len = s->len;
    cell->n_blank = s->n_blank;
    cell->data = s->data;
    return cell;
  }
  if (code == NTYPE_BIGINT || code == NTYPE_DOUBLE || code == NTYPE_ROWID)
    return reinterpret_cast<const u8*>(v) + 8;
  return reinterpret_cast<const u8*>(v) + 4;
}

// The searches test for exactly -1 and 1, so a comparator's result is reduced to its sign.
i32 sgn(i32 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

bool is_null(const dop_data* v) { return DOP_IS_NULL(v->state); }

}  // namespace

// Settles a value equal to a whole bound. Ties 1 and 2 mean the bound belongs to its row, 3 that
// it belongs to the next row, 4 that no next row exists. With exclusive bounds 10 and 20, value 10
// meets row 0 as tie 3, and kind 1 moves to row 1. Stepping only on ties that have a following row
// keeps *row inside the batch.
QZ_API i32 tuple4_cmp_with_bdta_low(i16* hit, i32* row, u16 tie, u16 kind) {
  const bool plain = tie == 1 || tie == 2;
  switch (kind) {
    case 1: case 9:
      if (plain) { *hit = 1; return 0; }
      if (tie == 3) { ++*row; *hit = 1; return 0; }
      return tie == 4 ? NOT_FOUND : 0;
    // This kind wants the row after the bound even when the bound is inclusive, which is why the
    // caller turns an inclusive match on the last row into tie 4.
    case 7:
      if (plain || tie == 3) { ++*row; *hit = 1; return 0; }
      return tie == 4 ? NOT_FOUND : 0;
    // The matched row is kept whatever the tie, so the last row needs no special treatment here.
    case 8:
      if (plain || tie == 3 || tie == 4) *hit = 1;
      return 0;
    case 10:
      if (plain || tie == 4) { *hit = 1; return 0; }
      if (tie == 3) { ++*row; *hit = 1; }
      return 0;
    default:
      return 0;
  }
}

// Compares the values with one bound row. *result is -1 or 1 when they lie below or above it; *hit
// means *row is final, possibly already moved by the tie rules. Both are written only on some
// paths, so the caller must zero them first.
QZ_API i32 tuple4_cmp_with_bdta(qzenv* env, dop_data** values, bdta3* table, i32* row, i32* result, i16* hit,
                                u16 kind, i32 list_mode, i32 edge) {
  const i32 k = i32{table->n_cols} - 2;
  const i32 n_rows = static_cast<i32>(table->n_rows);
  if (*row < 0 || *row >= n_rows) return NOT_FOUND;  // no bound row to compare with
  if (k <= 0) return 0;
  i32 inclusive = 0;
  std::memcpy(&inclusive, bdta3_get_fld_ptr(table, static_cast<u32>(*row), static_cast<u16>(table->n_cols - 1)),
              sizeof inclusive);
  for (i32 i = 0; i < k; ++i) {
    const auto col = static_cast<u16>(i);
    const dop_data* v = values[i];
    if (is_null(v)) {
      // For range bounds, edge places a NULL: 6 sends it above every row, 5 below. List mode
      // overwrites this choice further down.
      if (edge == 6) *result = 1;
      else if (edge == 5) *result = -1;
      if (list_mode == 0) return 0;
      // A first row without a NULL bound means no list entry holds NULL, so the search is driven
      // upwards and stops only on a catch-all row. Otherwise it is driven down to row 0, where the
      // NULL bound sits.
      if (flag_at(table, 0, col) != FLAG_NULL) {
        *result = 1;
        if (flag_at(table, static_cast<u32>(*row), col) == FLAG_CATCH_ALL) *hit = 1;
      } else if (*row == 0) {
        *result = 0;
        *hit = 1;
      } else {
        *result = -1;
      }
      return 0;
    }
    const u8 f = flag_at(table, static_cast<u32>(*row), col);
    // A NULL bound is below every value, a MAX value above every bound
    // that is not a catch-all.
    if (f != FLAG_CATCH_ALL && (f == FLAG_NULL || v->state == DOP_STATE_MAX)) {
      *result = 1;
      return 0;
    }
    i32 r;
    // A catch-all bound is above every value, MAX included. A MIN value arriving here is below the
    // bound, since NULL bounds were handled just above.
    if (f == FLAG_CATCH_ALL || v->state == DOP_STATE_MIN) {
      r = -1;
    } else {
      const u16 code = table->types[col];
      const sort2_cmp_fn cmp = sort2_simple_fun_search_ex(code);
      if (cmp == nullptr) return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
      bdta3_str_cell cell{};
      r = sgn(cmp(env, search_operand(code, v, &cell), bdta3_get_fld_ptr(table, static_cast<u32>(*row), col), 0));
    }
    *result = r;
    // List mode returns during the first pass of the loop, so it only ever compares the first
    // column.
    if (list_mode != 0) {
      if (r == 0) *hit = 1;
      return 0;
    }
    // Range bounds compare column by column: the first difference decides, and later columns
    // matter only while the earlier ones are equal.
    if (r != 0) return 0;
    if (i == k - 1) {
      const bool last = *row == n_rows - 1;
      u16 tie;
      if (inclusive == 1)
        tie = last && kind == 7 ? 4 : 2;
      else
        tie = last ? 4 : 3;
      return tuple4_cmp_with_bdta_low(hit, row, tie, kind);
    }
  }
  return 0;
}

namespace {

// The halving search shared by the EP and sub-table answers.  Calls
// on_done(outcome, mid, lo) once the search settles; outcome 0 hit, -1 the
// values fell below with the range exhausted, 1 above with the range
// exhausted, 2 above the last row.
template <class Done>
i32 halve(qzenv* env, dop_data** values, bdta3* t, u16 kind, i32 list_mode, i32 edge, const char* name, Done done) {
  const i32 n = static_cast<i32>(t->n_rows);
  if (n == 0) return push(env, NOT_FOUND, name);
  // hi starts at n, not n - 1, yet mid stays below n, because a value above row n - 1 ends the
  // search before lo can reach n.
  i32 lo = 0, hi = n, s = n;
  for (;;) {
    i32 mid = s / 2;
    i32 result = 0;
    i16 hit = 0;
    // mid is passed by address because a tie may move it to the next row; on a hit, done receives
    // the adjusted row.
    const i32 rc = tuple4_cmp_with_bdta(env, values, t, &mid, &result, &hit, kind, list_mode, edge);
    if (rc < 0) return push(env, rc, name);
    if (hit != 0) return done(0, mid, lo);
    if (result == -1) {
      hi = mid - 1;
      if (lo <= hi) {
        s = lo + hi;
        continue;
      }
      // Here lo equals mid, the first row whose bound is above the values. With bounds 10, 20, 30
      // and value 25, the probes are rows 1 and 2, and mid ends as 2.
      return done(-1, mid, lo);
    }
    if (result == 1) {
      if (mid == n - 1) return done(2, mid, lo);
      lo = mid + 1;
      if (lo <= hi) {
        s = lo + hi;
        continue;
      }
      // Here lo is mid + 1, the first row above the values. With bounds 10, 20, 30 and value 15,
      // the probes are rows 1 and 0, giving mid 0 and lo 1.
      return done(1, mid, lo);
    }
    // Equal without a resolution (a kind outside the searched set): no row.
    return push(env, NOT_FOUND, name);
  }
}

}  // namespace

QZ_API i32 tuple4_calc_list_and_range_ep_seqno(qzenv* env, void* unused, dop_data** values, bdta3* table, i16* ep,
                                               i32 list_mode, u16 kind) {
  (void)unused;
  const char* const name = "tuple4_calc_list_and_range_ep_seqno";
  *ep = -1;
  const i32 last = static_cast<i32>(table->n_rows) - 1;
  return halve(env, values, table, kind, list_mode, 5, name, [&](i32 outcome, i32 mid, i32 lo) -> i32 {
    if (outcome == 0) {
      *ep = ep_of(table, mid);
      return 0;
    }
    if (outcome == 2) {
      // Above the last bound, these two kinds still settle on the last row; the others have no row
      // to return.
      if (kind == 8 || kind == 10) {
        *ep = ep_of(table, mid);
        return 0;
      }
      *ep = -1;
      return push(env, NOT_FOUND, name);
    }
    // A value strictly between two range bounds belongs to the upper one's row. In list mode the
    // same outcome means the value is not listed, leaving only a catch-all row.
    if (list_mode == 0) {
      *ep = ep_of(table, outcome == -1 ? mid : lo);
      return 0;
    }
    if (catch_all_last(table)) {
      *ep = ep_of(table, last);
      return 0;
    }
    return push(env, NOT_FOUND, name);
  });
}

QZ_API i32 tuple4_calc_sub_r_l_tab(qzenv* env, dop_data** values, bdta3* table, i32 list_mode, u32* row, u16 kind,
                                   i32 edge) {
  const char* const name = "tuple4_calc_sub_r_l_tab";
  if (kind == 0xFFFF) kind = 1;
  *row = 0xFFFF;
  const i32 last = static_cast<i32>(table->n_rows) - 1;
  auto put = [&](i32 r) {
    *row = static_cast<u16>(r);
    return 0;
  };
  auto fail = [&]() { return push(env, NOT_FOUND, name); };
  return halve(env, values, table, kind, list_mode, edge, name, [&](i32 outcome, i32 mid, i32 lo) -> i32 {
    const bool catch_all = catch_all_last(table);
    switch (outcome) {
      case 0:
        // Range ties were already resolved during the comparison. List hits were not, so kinds 7
        // and 8 step to the neighbouring row here; kind 8 stays on row 0 when there is none before
        // it.
        if (list_mode == 0) return put(mid);
        if (kind == 8) return put(mid == 0 ? 0 : mid - 1);
        if (kind == 7) return mid == last ? fail() : put(mid + 1);
        return put(mid);
      case -1:
        if (list_mode == 0) return put(mid);
        if (kind == 1) return catch_all ? put(last) : fail();
        // mid is the first row above the values, so the row before it is the last one below them.
        // In the default branch mid itself is that row, hence no subtraction there.
        if (kind == 8 || kind == 10) return catch_all ? put(last) : put(mid == 0 ? 0 : mid - 1);
        return put(mid);
      case 2:
        if (kind == 8 || kind == 10) return put(last);
        *row = 0xFFFF;
        return fail();
      default:
        if (list_mode == 0) return put(lo);
        if (kind == 1) return catch_all ? put(last) : fail();
        if (kind == 8 || kind == 10) return catch_all ? put(last) : put(mid);
        return put(lo);
    }
  });
}

QZ_API i32 tuple4_calc_sub_r_l_tab_for_list_partition(qzenv* env, dop_data** values, bdta3* table, i32* row,
                                                      u16 kind) {
  const char* const name = "tuple4_calc_sub_r_l_tab_for_list_partition";
  if (kind == 0xFFFF) kind = 1;
  *row = 0xFFFF;
  const i32 n = static_cast<i32>(table->n_rows);
  // Probes a copy of the row index in list mode. A NULL meeting a catch-all row reports both
  // result 1 and a hit, so the hit must override the result to count as equal.
  auto compare = [&](i32 at, i32* result) -> i32 {
    i32 r = at;
    i16 hit = 0;
    *result = 0;
    const i32 rc = tuple4_cmp_with_bdta(env, values, table, &r, result, &hit, kind, 1, 5);
    if (rc < 0) return push(env, rc, name);
    if (hit != 0) *result = 0;
    return 0;
  };
  i32 lo = 0, hi = 0, count = 0;
  // More than three columns means several partitioning columns. Only kind 1 is searched then;
  // kinds 8 and 10 take the last row and 7 and 9 the first, without comparing.
  if (table->n_cols > 3) {
    if (kind == 1) {
      if (n == 0) return NOT_FOUND;
      hi = n - 1;
      count = n;
    } else if (kind == 2) {
      return push(env, NOT_FOUND, name);
    } else if (kind == 8 || kind == 10) {
      if (n == 0) return NOT_FOUND;
      *row = n - 1;
      return 0;
    } else if (kind == 7 || kind == 9) {
      if (n == 0) return NOT_FOUND;
      *row = 0;
      return 0;
    } else {
      return NOT_FOUND;
    }
  } else {
    if (n == 0) return NOT_FOUND;
    // The searched range leaves out a leading NULL row and a trailing catch-all row. Either can be
    // the only row, so the range may be empty and is checked before use.
    lo = flag_at(table, 0, 0) == FLAG_NULL ? 1 : 0;
    count = catch_all_last(table) ? n - 1 : n;
    hi = count - 1;
    if (count <= lo || kind == 2) return NOT_FOUND;
    if (kind != 1 && kind != 7 && kind != 8 && kind != 9 && kind != 10) return push(env, NOT_FOUND, name);
  }
  const i32 start = lo;
  if (kind == 1) {
    while (lo <= hi) {
      const i32 mid = (lo + hi) / 2;
      i32 result = 0;
      if (const i32 rc = compare(mid, &result); rc < 0) return rc;
      if (result == 0) {
        *row = mid;
        return 0;
      }
      if (result == 1)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    return NOT_FOUND;
  }
  // Equality moves hi, so lo ends at the first row not below the values. With bounds 10, 20, 30
  // and value 20, lo ends at 1: kind 9 returns row 1, kind 8 row 0.
  if (kind == 8 || kind == 9) {
    while (lo <= hi) {
      const i32 mid = (lo + hi) / 2;
      i32 result = 0;
      if (const i32 rc = compare(mid, &result); rc < 0) return rc;
      if (result == 1)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    if (lo < count && lo > start) {
      *row = kind == 9 ? lo : lo - 1;
      return 0;
    }
    // No searched row lies below the values, so kind 8 has nothing to return, while kind 9 takes
    // the first searched row.
    if (lo == start) {
      if (kind == 8) return NOT_FOUND;
      *row = start;
      return 0;
    }
    if (kind == 9) return NOT_FOUND;
    *row = count - 1;
    return 0;
  }
  // Kinds 7 and 10: the last row below the values.
  while (lo <= hi) {
    const i32 mid = (lo + hi) / 2;
    i32 result = 0;
    if (const i32 rc = compare(mid, &result); rc < 0) return rc;
    // Equality moves lo here, so hi ends at the last row not above the values. With bounds 10, 20,
    // 30 and value 20, hi ends at 1: kind 10 returns row 1, kind 7 row 2.
    if (result == -1)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  if (hi < start) {
    if (kind == 10) return NOT_FOUND;
    *row = start;
    return 0;
  }
  if (hi < count - 1) {
    *row = kind == 10 ? hi : hi + 1;
    return 0;
  }
  // hi is on the last searched row, so nothing lies above it for kind 7.
  if (kind == 7) return NOT_FOUND;
  *row = count - 1;
  return 0;
}
