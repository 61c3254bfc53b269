// Record field order of a fill-info (fixed-width fields first, variable
// ones by column id, as a record lays them out) and the end of the
// meaningful appended fields of a row.
#include <cstdlib>
#include <cstring>

#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/row.h"

using namespace tuple4_detail;

namespace {

// The special ids are settled before the column lookup, because they would index far past the
// descriptor's columns.
bool id_is_fixed(const tuple4_row_desc* d, u16 id) {
  if (id == TUPLE4_FLD_ROWID) return true;
  if (id == TUPLE4_FLD_OID || id == TUPLE4_FLD_ROWINFO) return false;
  if (id >= TUPLE4_PSEUDO_MIN || id >= d->n_cols) return true;  // the other pseudo values are numbers
  return is_fixed(d->cols[id].type.code);
}

// The comparator reads just the leading u16 of each entry, which is the field id; the position
// stored after it plays no part.
int qsort_cmp(const void* a, const void* b) {
  return tuple4_fill_sort_cmp(static_cast<const u16*>(a), static_cast<const u16*>(b));
}

}  // namespace

// Widening to i32 keeps the sign right: 1 against 65535 gives -65534, where a 16-bit result would
// wrap.
QZ_API i32 tuple4_fill_sort_cmp(const u16* left, const u16* right) { return i32{*left} - i32{*right}; }

QZ_API tuple4_fill_sort* tuple4_fill_sort_create(qzenv* env, rt_memobj* mem, const tuple4_row_desc* desc,
                                                 const tuple4_fillinfo* fillinfo) {
  const u16 n = fillinfo->n_flds < 0 ? 0 : static_cast<u16>(fillinfo->n_flds);
  // Each entry takes 4 bytes and 24 more cover the header, so three fields need 36 bytes.
  auto* block = static_cast<u8*>(alloc(env, mem, (u64{n} + 6) * 4, __LINE__));
  if (block == nullptr) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "tuple4_fill_sort_create", 5);
    return nullptr;
  }
  auto* fs = reinterpret_cast<tuple4_fill_sort*>(block);
  fs->n = n;
  fs->n_fixed = 0;
  fs->ents = reinterpret_cast<tuple4_fill_sort_ent*>(block + round8(sizeof(tuple4_fill_sort)));
  // Fixed-width fields fill the array from the front and variable ones from the back, so both
  // parts meet without a gap. For ids 4 (variable), 2 (fixed), 7 (variable) the array becomes 2,
  // 7, 4, and the sort then gives 2, 4, 7. Each entry also keeps its position in the fill-info.
  u32 back = n;
  for (u16 j = 0; j < n; ++j) {
    const u16 id = fillinfo->fld_nos[j];
    if (id_is_fixed(desc, id))
      fs->ents[fs->n_fixed++] = {id, j};
    else
      fs->ents[--back] = {id, j};
  }
  // Only the variable part is sorted; the fixed-width fields keep their fill-info order.
  if (n - fs->n_fixed > 1) std::qsort(fs->ents + fs->n_fixed, n - fs->n_fixed, sizeof(tuple4_fill_sort_ent), qsort_cmp);
  return fs;
}

// Returns an exclusive end. With first_app 3, end 6, a value in field 3 and NULLs without a
// default in 4 and 5, the result is 4. A NULL in a column that has a default stops the walk, so
// that field stays inside the range.
QZ_API u16 tuple4_get_last_nnull_app_data_pos(dop_data* const* home, u16 end, u16 first_app, const tuple4_col* cols) {
  u16 p = end;
  while (p > first_app) {
    const u16 f = static_cast<u16>(p - 1);
    if (!is_null_state(home[f]->state) || cols[f].default_len != DOP_REC_FLD_NULL) break;
    p = f;
  }
  return p;
}
