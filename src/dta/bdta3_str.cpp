// String cells (16-byte cells whose bytes come from the column's byte
// space or the memory object) and the field-access forms over the class
// routines.
#include <cstring>

#include "dta/bdta3.h"
#include "elog/elog.h"
#include "err/qzerr_stk.h"
#include "op/nstr.h"

namespace {

constexpr u32 STR_BUF_MAX = 32767;  // the value buffer of a non-LOB string

// Reads a cell into an nstr; a long value is copied (own) or lent (borrow).
i32 get_str_cell(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, nstr* s, bool borrow) {
  const u32 r = bdta3_src_row(col, row);
  s->state = col->data->null_flags[r];
  if (DOP_IS_NULL(s->state)) return 0;
  const bdta3_str_cell& c = bdta3_str_cells(col->data)[r];
  s->len = c.len;
  s->n_blank = c.n_blank;
  if (c.len <= NSTR_INLINE_MAX) {
    if (c.len != 0) std::memcpy(s->buf, c.data, c.len);
    s->data = s->buf;
  } else if (borrow) {
    s->data = c.data;
  } else {
    u8* p = static_cast<u8*>(bdta3_mem_alloc(env, mem, c.len, __FILE__, __LINE__));
    if (p == nullptr) {
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "bdta3_get_str", 5);
      return EC_OUT_OF_MEMORY;
    }
    std::memcpy(p, c.data, c.len);
    s->data = p;
  }
  s->memobj = nullptr;
  return 0;
}

// A copy of len bytes into the destination column's space.
i32 put_bytes(qzenv* env, rt_memobj* mem, bdta3_coldata* d, bdta3_str_cell* cell, const u8* bytes, u32 len) {
  u8* p = bdta3_col_space_alloc(env, mem, d, len);
  cell->data = p;
  if (p == nullptr) return EC_OUT_OF_MEMORY;
  if (len != 0) std::memcpy(p, bytes, len);
  return 0;
}

}  // namespace

QZ_API i32 bdta3_get_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, void* v) {
  return get_str_cell(env, mem, col, row, static_cast<nstr*>(v), false);
}

// The cell's old block goes back first (once the value's bytes are copied
// when they lie in it: a value lent from the cell); the row's flag is the
// value's state, and a NULL state makes the column not all present
// (bdta3_col_rows_null, which gives the block back).
QZ_API i32 bdta3_set_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const void* v) {
  bdta3_coldata* d = col->data;
  bdta3_check_row(d, row);
  const nstr* s = static_cast<const nstr*>(v);
  const u8 flag = static_cast<u8>(s->state);
  if (DOP_IS_NULL(flag)) {
    bdta3_col_rows_null(env, mem, col, row, 1, flag);
    return 0;
  }
  d->null_flags[row] = flag;
  bdta3_str_cell* cell = &bdta3_str_cells(d)[row];
  const bool value = s->state != DOP_STATE_ZERO;
  u8* held = bdta3_cell_clear(env, mem, d, cell, value ? nstr_bytes(s) : nullptr);
  if (!value) {
    *cell = bdta3_str_cell{0, 0, nullptr};
    return 0;
  }
  cell->len = s->len;
  cell->n_blank = s->n_blank;
  const i32 rc = put_bytes(env, mem, d, cell, nstr_bytes(s), s->len);
  bdta3_mem_free(env, mem, held);
  return rc;
}

QZ_API i32 bdta3_cpy_str(qzenv* env, rt_memobj* mem, bdta3_col* src, u32 src_start, bdta3_col* dst, u32 dst_start,
                         const u32* index, u32 n) {
  const bdta3_str_cell* sc = bdta3_str_cells(src->data);
  bdta3_str_cell* dc = bdta3_str_cells(dst->data);
  for (u32 k = 0; k < n; ++k) {
    const u32 r = bdta3_src_row(src, index != nullptr ? index[src_start + k] : src_start + k);
    const u8 flag = src->data->null_flags[r];
    if (flag != DOP_STATE_VALUE && flag != DOP_STATE_ZERO) {
      bdta3_col_rows_null(env, mem, dst, dst_start + k, 1, flag);
      continue;
    }
    dst->data->null_flags[dst_start + k] = flag;
    // The destination cell's old block goes back (after the copy when the
    // source's bytes lie in it: a row copied onto itself).
    bdta3_str_cell* c = &dc[dst_start + k];
    const bdta3_str_cell from = sc[r];
    u8* held = bdta3_cell_clear(env, mem, dst->data, c, from.data);
    c->len = from.len;
    c->n_blank = from.n_blank;
    const i32 rc = put_bytes(env, mem, dst->data, c, from.data, from.len);
    bdta3_mem_free(env, mem, held);
    if (rc < 0 && from.len != 0) return rc;
  }
  return 0;
}

QZ_API void* bdta3_ptr_str(bdta3_col* col, u32 row) {
  const u32 r = bdta3_src_row(col, row);
  if (col->all_present == 0 && col->data->null_flags[r] != DOP_STATE_VALUE) return nullptr;
  return &bdta3_str_cells(col->data)[r];
}

// ---- field access ---------------------------------------------------------------------

QZ_API i32 bdta3_put_fld_data(qzenv* env, bdta3* batch, const void* value, rt_memobj* mem, u32 row, u16 col) {
  bdta3_col* c = &batch->cols[col];
  return c->data->cls->set(env, mem, c, row, value);
}

QZ_API i32 bdta3_col_put_fld_data(qzenv* env, bdta3_col* col, const void* value, rt_memobj* mem, u32 row) {
  return col->data->cls->set(env, mem, col, row, value);
}

QZ_API i32 bdta3_get_fld_data(qzenv* env, bdta3* batch, rt_memobj* mem, void* value, u32 row, u16 col) {
  if (col >= batch->n_cols) {
    elog_report_ex(EL_ERROR, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", "bdta3_get_fld_data", __LINE__);
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, "bdta3_get_fld_data", 5);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  bdta3_col* c = &batch->cols[col];
  return c->data->cls->get(env, mem, c, row, value);
}

QZ_API void* bdta3_col_get_fld_data2(qzenv* env, bdta3_col* col, void* value, u32 row) {
  if (col->data->cls->get == bdta3_get_str)
    get_str_cell(env, nullptr, col, row, static_cast<nstr*>(value), true);
  else
    col->data->cls->get(env, nullptr, col, row, value);
  return value;
}

QZ_API void* bdta3_get_fld_data2(qzenv* env, bdta3* batch, rt_memobj*, void* value, u32 row, u16 col) {
  return bdta3_col_get_fld_data2(env, &batch->cols[col], value, row);
}

QZ_API i32 bdta3_cpy_fld_data(qzenv* env, rt_memobj* mem, bdta3_col* src, u32 src_row, bdta3* batch, u32 dst_row,
                              u16 col) {
  bdta3_col* d = &batch->cols[col];
  return d->data->cls->cpy(env, mem, src, src_row, d, dst_row, nullptr, 1);
}

QZ_API void* bdta3_get_fld_ptr(bdta3* batch, u32 row, u16 col) {
  bdta3_col* c = &batch->cols[col];
  return c->data->cls->ptr(c, row);
}

QZ_API void* bdta3_col_get_fld_ptr(bdta3_col* col, u32 row) { return col->data->cls->ptr(col, row); }

// A long value gets a block of its own length (LOB kinds) or of 32767
// bytes (other strings, so the buffer can be reused), never shorter than
// the value.
QZ_API nstr* bdta3_get_str_data_with_max_len(qzenv* env, bdta3* batch, rt_memobj* mem, nstr* out, u32 row,
                                             u16 col) {
  out->state = DOP_STATE_NULL;
  out->len = 0;
  out->data = out->buf;
  out->memobj = nullptr;
  bdta3_col* c = &batch->cols[col];
  const bdta3_str_cell* cell = static_cast<const bdta3_str_cell*>(c->data->cls->ptr(c, row));
  if (cell == nullptr) return out;
  out->state = DOP_STATE_VALUE;
  out->len = cell->len;
  out->n_blank = cell->n_blank;
  if (cell->len <= NSTR_INLINE_MAX) {
    if (cell->len != 0) std::memcpy(out->buf, cell->data, cell->len);
    return out;
  }
  const u16 type = batch->types[col];
  const u32 size = type == NTYPE_CLOB || type == NTYPE_BLOB || cell->len > STR_BUF_MAX ? cell->len : STR_BUF_MAX;
  u8* p = static_cast<u8*>(bdta3_mem_alloc(env, mem, size, __FILE__, __LINE__));
  if (p == nullptr) return nullptr;
  std::memcpy(p, cell->data, cell->len);
  out->data = p;
  return out;
}

QZ_API void bdta3_set_int_with_arr(qzenv*, rt_memobj*, bdta3_col* col, u32 row0, const u32* index, u32 n,
                                   const i32* src) {
  i32* v = static_cast<i32*>(col->data->values);
  for (u32 k = 0; k < n; ++k) {
    col->data->null_flags[row0 + k] = DOP_STATE_VALUE;
    v[row0 + k] = src[index[k]];
  }
}

QZ_API void bdta3_scatter_set_int_with_arr(qzenv*, rt_memobj*, bdta3_col* col, u32 base, const u32* index, u32 n,
                                           const i32* src) {
  i32* v = static_cast<i32*>(col->data->values);
  for (u32 k = 0; k < n; ++k) {
    col->data->null_flags[base + index[k]] = DOP_STATE_VALUE;
    v[base + index[k]] = src[index[k]];
  }
}
