// Whole-batch services: copying a batch into another of the same shape,
// cloning a batch with a chosen row capacity, and sliding a column's window
// forward.  Copies own all their string bytes; nothing is shared with the
// source.
#include "dta/bdta3.h"
#include "err/qzerr_stk.h"

namespace {

// Every destination column has data able to hold the source's rows (the
// column copies themselves write without a capacity test).
bool has_room(const bdta3* src, const bdta3* dst) {
  if (dst->n_cols < src->n_cols) return false;
  for (u16 i = 0; i < src->n_cols; ++i) {
    const bdta3_coldata* d = dst->cols[i].data;
    const bdta3_coldata* s = src->cols[i].data;
    if (s == nullptr) continue;
    if (d == nullptr || d->capacity < src->n_rows || d->cls != s->cls) return false;
  }
  return true;
}

i32 copy_columns(qzenv* env, rt_memobj* mem, const bdta3* src, bdta3* dst, const char* name) {
  for (u16 i = 0; i < src->n_cols; ++i) {
    bdta3_col* to = &dst->cols[i];
    bdta3_col* from = &src->cols[i];
    to->attached = 0;
    bdta3_col_mark_copied(to, from, false);
    if (from->data == nullptr) continue;
    const i32 rc = bdta3_col_copy(env, mem, to, from, src->n_rows);
    if (rc < 0) {
      qzerr_stk_push(env, rc, name, 5);
      return rc;
    }
  }
  return 0;
}

}  // namespace

QZ_API i32 bdta3_copy(qzenv* env, rt_memobj* mem, bdta3* src, bdta3* dst) {
  if (src == nullptr || dst == nullptr || !has_room(src, dst)) {
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, "bdta3_copy", 5);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  bdta3_clear(env, mem, dst);
  const i32 rc = copy_columns(env, mem, src, dst, "bdta3_copy");
  if (rc < 0) return rc;
  dst->n_rows = src->n_rows;
  return 0;
}

QZ_API i32 bdta3_clone(qzenv* env, rt_memobj* mem, bdta3* src, bdta3** out, u32 capacity) {
  if (src == nullptr || out == nullptr || capacity < src->n_rows) {
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, "bdta3_clone", 5);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  bdta3* b = bdta3_create_ex(env, mem, src->n_cols, src->types, __FILE__, __LINE__);
  if (b == nullptr) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "bdta3_clone", 5);
    return EC_OUT_OF_MEMORY;
  }
  i32 rc = 0;
  for (u16 i = 0; rc == 0 && i < src->n_cols; ++i)
    rc = bdta3_col_data_create_low_ex(env, mem, &b->cols[i], src->types[i], capacity, __FILE__, __LINE__);
  if (rc == 0) rc = copy_columns(env, mem, src, b, "bdta3_clone");
  else qzerr_stk_push(env, rc, "bdta3_clone", 5);
  if (rc < 0) {
    // The rows copied so far hold the strings written; a failed copy left
    // the later rows NULL, so the release walk finds every block.
    b->n_rows = src->n_rows;
    bdta3_free2(env, mem, b);
    return rc;
  }
  b->n_rows = src->n_rows;
  *out = b;
  return 0;
}

QZ_API void bdta3_col_move_n_rows(bdta3_col* col, u16 n) {
  bdta3_coldata* d = col->data;
  if (d == nullptr || d->cls == nullptr) return;
  const u32 step = d->cls->elem_size;
  d->null_flags += n;
  d->values = static_cast<u8*>(d->values) + static_cast<size_t>(n) * step;
  if (bdta3_is_str_data(d)) {
    // The offsets count from the value pointer: they keep addressing the
    // same bytes of the space.
    const u32 moved = static_cast<u32>(n) * step;
    d->used -= moved;
    d->size -= moved;
    d->start -= moved;
  }
}
