// Whole-column and whole-batch moves: copying a column, appending rows of
// one column (a range, rows by index, one row repeated) behind another,
// appending a range of a batch column by column, and taking the last row
// off a batch.  The cells move through the class copy routines; this file
// keeps the all-present flags, the row counts and the string byte space.
//
// All-present rule of the appends: the destination takes the source's flag
// when it is written from row 0, the AND of both when it is written behind
// rows it already holds.
#include <cstring>

#include "dta/bdta3.h"
#include "err/qzerr_stk.h"
#include "npar/ntype.h"

namespace {

void merge_all_present(bdta3_col* dst, const bdta3_col* src, u32 d) { bdta3_col_mark_copied(dst, src, d != 0); }

// Cells that hold no bytes of their own column.
void clear_cells(bdta3_str_cell* c, u32 n) {
  for (u32 k = 0; k < n; ++k) {
    c[k].len = 0;
    c[k].data = nullptr;
  }
}

// The string fast path: the source's byte space moves as one block to the
// same offsets of the destination, whose cells are then rebased; cells
// whose bytes lie outside the space get blocks of their own.  Out of
// memory: EC_OUT_OF_MEMORY with *failed the row that got no block.
i32 copy_str_space(qzenv* env, rt_memobj* mem, bdta3_coldata* dst, const bdta3_coldata* src, u32 n, u32* failed) {
  u8* dv = static_cast<u8*>(dst->values);
  const u8* sv = static_cast<const u8*>(src->values);
  if (src->used > src->start) std::memcpy(dv + src->start, sv + src->start, src->used - src->start);
  dst->used = src->used;
  dst->released = src->released;
  bdta3_str_cell* cells = bdta3_str_cells(dst);
  for (u32 row = 0; row < n; ++row) {
    const u8 flag = dst->null_flags[row];
    bdta3_str_cell* c = &cells[row];
    if (flag != DOP_STATE_VALUE && flag != DOP_STATE_ZERO) {
      clear_cells(c, 1);  // the source's cell: its bytes are not ours
      continue;
    }
    if (c->data != nullptr && bdta3_in_space(src, c->data)) {
      c->data = dv + (c->data - sv);
      continue;
    }
    if (c->len == 0) {
      c->data = dv + dst->start;  // owns no bytes; never the source's
      continue;
    }
    u8* p = static_cast<u8*>(bdta3_mem_alloc(env, mem, c->len, __FILE__, __LINE__));
    if (p == nullptr) {
      *failed = row;
      return EC_OUT_OF_MEMORY;
    }
    std::memcpy(p, c->data, c->len);
    c->data = p;
  }
  return 0;
}

}  // namespace

QZ_API i32 bdta3_get_str2(qzenv* env, rt_memobj*, bdta3_col* col, u32 row, void* value) {
  bdta3_col_get_fld_data2(env, col, value, row);
  return 0;
}

QZ_API i32 bdta3_col_copy(qzenv* env, rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n) {
  bdta3_col_mark_copied(dst, src, false);
  bdta3_coldata* dd = dst->data;
  const bdta3_coldata* sd = src->data;
  if (src->attached != 0 || src->selector != nullptr) return dd->cls->cpy(env, mem, src, 0, dst, 0, nullptr, n);
  const bool str = bdta3_is_str_data(sd);
  // The block copy needs equal layouts and room for the used space; other
  // string copies go cell by cell (each cell giving back its old block).
  if (str && (n != sd->capacity || n != dd->capacity || dd->start != sd->start || dd->size < sd->used))
    return dd->cls->cpy(env, mem, src, 0, dst, 0, nullptr, n);
  // The destination's cells are copied over whole: their blocks go back
  // first.
  if (str && dd != sd) bdta3_cells_give_back(env, mem, dd, 0, n);
  std::memcpy(dd->null_flags, sd->null_flags, n);
  if (sd->values != nullptr && dd->values != nullptr)
    std::memcpy(dd->values, sd->values, static_cast<size_t>(n) * sd->cls->elem_size);
  if (!str) return 0;
  u32 failed = 0;
  if (copy_str_space(env, mem, dd, sd, n, &failed) == 0) return 0;
  // The failed row and the later ones still point at the source: they
  // become NULL (the column then not all present), holding nothing.
  clear_cells(bdta3_str_cells(dd) + failed, n - failed);
  bdta3_col_rows_null(env, mem, dst, failed, n - failed);
  qzerr_stk_push(env, EC_OUT_OF_MEMORY, "bdta3_col_copy", 5);
  return EC_OUT_OF_MEMORY;
}

QZ_API i32 bdta3_col_append(qzenv* env, rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n, u32 d) {
  merge_all_present(dst, src, d);
  return dst->data->cls->cpy(env, mem, src, 0, dst, d, nullptr, n);
}

QZ_API i32 bdta3_col_append_ex(qzenv* env, rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n, u32 s, u32 d) {
  merge_all_present(dst, src, d);
  return dst->data->cls->cpy(env, mem, src, s, dst, d, nullptr, n);
}

QZ_API i32 bdta3_col_append_with_seqarr(qzenv* env, rt_memobj* mem, bdta3_col* dst, bdta3_col* src,
                                        const u32* index, u32 n, u32 s, u32 d) {
  merge_all_present(dst, src, d);
  return dst->data->cls->cpy(env, mem, src, s, dst, d, index, n);
}

QZ_API i32 bdta3_col_append_from_one_row(qzenv* env, rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n, u32 s,
                                         u32 d) {
  merge_all_present(dst, src, d);
  const bdta3_cpy_fn cpy = dst->data->cls->cpy;
  for (u32 k = 0; k < n; ++k) {
    const i32 rc = cpy(env, mem, src, s, dst, d + k, nullptr, 1);
    if (rc < 0) {
      qzerr_stk_push(env, rc, "bdta3_col_append_from_one_row", 5);
      return rc;
    }
  }
  return 0;
}

QZ_API i32 bdta3_append_low(qzenv* env, rt_memobj* mem, bdta3* dst, u32 capacity, bdta3* src, const u16* col_map,
                            u32 s, u32 n, u32* out_count) {
  if (s >= src->n_rows) return 0;
  u32 k = capacity > dst->n_rows ? capacity - dst->n_rows : 0;
  if (n < k) k = n;
  if (src->n_rows - s < k) k = src->n_rows - s;  // never past the source's rows
  if (out_count != nullptr) *out_count = k;
  for (u16 i = 0; i < dst->n_cols; ++i) {
    bdta3_col* sc = &src->cols[col_map != nullptr ? col_map[i] : i];
    const i32 rc = bdta3_col_append_ex(env, mem, &dst->cols[i], sc, k, s, dst->n_rows);
    if (rc < 0) {
      qzerr_stk_push(env, rc, "bdta3_append_low", 5);
      return rc;
    }
  }
  dst->n_rows += k;
  return 0;
}

QZ_API i32 bdta3_append(qzenv* env, rt_memobj* mem, bdta3* dst, u32 capacity, bdta3* src, u32 s, u32 n,
                        u32* out_count) {
  return bdta3_append_low(env, mem, dst, capacity, src, nullptr, s, n, out_count);
}

// Assumes the last row's bytes were the last ones taken from the space.
// The row leaves the batch NULL, through bdta3_col_rows_null: a block of
// its own goes back and the column is no longer all present, so a reader
// that trusts the mark never takes the row, filled again later, for one
// the flags make NULL.  A full space goes back to the row's offset only
// while no other cell holds a block: with room again it would hide those
// blocks from the release walk and the cell writers (rows filled out of
// order, or written again after the last one).
QZ_API void bdta3_delete_last_row(qzenv* env, rt_memobj* mem, bdta3* batch) {
  if (batch->n_rows == 0) return;
  const u32 r = batch->n_rows - 1;
  for (u16 i = 0; i < batch->n_cols; ++i) {
    const u16 type = batch->types[i];
    bdta3_col* col = &batch->cols[i];
    bdta3_coldata* d = col->data;
    if (type >= sizeof ntype_represent_nstr_flag_arr || ntype_represent_nstr_flag_arr[type] == 0 || d == nullptr ||
        d->values == nullptr)
      continue;
    if (d->null_flags[r] == 0) {
      // No bytes to count, but a block a NULL row still holds (made NULL
      // where no memory object was at hand) would leave the walk's rows.
      bdta3_cells_give_back(env, mem, d, r, 1);
      continue;
    }
    const bdta3_str_cell& c = bdta3_str_cells(d)[r];
    if (d->used != d->size) {
      d->used = c.len <= d->used - d->start ? d->used - c.len : d->start;
    } else if (c.len != 0 && c.data != nullptr && bdta3_in_space(d, c.data) && !bdta3_cells_hold_block(d)) {
      d->used = static_cast<u32>(c.data - static_cast<u8*>(d->values));
    }
    bdta3_col_rows_null(env, mem, col, r, 1);
  }
  batch->n_rows = r;
}
