// Scatter copy and scatter append: output row i of a destination column
// takes the source row named by entry i of a row-index array (less a base
// in the _ex3 forms, then through the source's selector).  Ten storage
// classes (not bt_p and mvcc); the drivers apply them to whole batches
// within a row capacity and advance the destination's row count only when
// every column succeeded.  String bytes are always copied into the
// destination's own byte space.
#include <cstring>

#include "dta/bdta3.h"
#include "elog/elog.h"
#include "err/qzerr_stk.h"

namespace {

// The base comes off before the selector is applied, so index entries count logical rows from base
// and the selector turns them into storage rows: entry 1005 with base 1000 and selector[5] = 42
// reads row 42. The subtraction is unsigned, so an entry below base would wrap to a huge row
// number; callers must pass entries of at least base.
inline u32 src_row(const bdta3_col* c, const u32* index, u32 base, u32 i) {
  const u32 p = index[i] - base;
  return c->selector != nullptr ? c->selector[p] : p;
}

// Fixed-size values into rows d .. d + n - 1.
template <u32 SIZE>
void scatter_fixed(bdta3_col* dst, u32 d, const bdta3_col* src, const u32* index, u32 base, u32 n) {
  // Both destination pointers are moved to row d here, so the loops below count from 0. With d =
  // 100 and SIZE = 30 the values start at byte 3000; the size_t casts keep such products out of
  // 32-bit range.
  u8* df = dst->data->null_flags + d;
  u8* dv = static_cast<u8*>(dst->data->values) + static_cast<size_t>(d) * SIZE;
  const u8* sf = src->data->null_flags;
  const u8* sv = static_cast<const u8*>(src->data->values);
  // A source marked all present does not have its flag array read; the flags are filled in one go
  // and the row loop is left with the values alone.
  if (src->all_present != 0) {
    std::memset(df, DOP_STATE_VALUE, n);
    for (u32 i = 0; i < n; ++i)
      std::memcpy(dv + static_cast<size_t>(i) * SIZE, sv + static_cast<size_t>(src_row(src, index, base, i)) * SIZE,
                  SIZE);
    return;
  }
  for (u32 i = 0; i < n; ++i) {
    const u32 r = src_row(src, index, base, i);
    // The flag byte is copied as it stands, and any nonzero flag counts as a value. For a NULL row
    // the old value bytes stay in the destination slot, so readers have to test the flag first.
    const u8 f = sf[r];
    df[i] = f;
    if (f != 0) std::memcpy(dv + static_cast<size_t>(i) * SIZE, sv + static_cast<size_t>(r) * SIZE, SIZE);
  }
}

// The mode changes nothing about how rows are copied. It decides what scatter_str does with the
// rows left when a copy fails, and which routine name goes on the error stack.
enum str_mode { STR_COPY, STR_APPEND, STR_APPEND_EX3 };

// Copies cell by cell and stops at the first failing row, returning its code; the rows before it
// stay written. Each destination cell gets its own bytes, so the source batch may be reused
// afterwards.
i32 scatter_str(qzenv* env, rt_memobj* mem, bdta3_col* dst, u32 d, const bdta3_col* src, const u32* index, u32 base,
                u32 n, str_mode mode) {
  bdta3_coldata* dd = dst->data;
  u8* df = dd->null_flags + d;
  bdta3_str_cell* dc = bdta3_str_cells(dd) + d;
  const u8* sf = src->data->null_flags;
  const bdta3_str_cell* sc = bdta3_str_cells(src->data);
  const bool all = src->all_present != 0;
  // These bounds enclose the source column's value block. A cell whose bytes lie elsewhere fails
  // the range test below and is copied by its exact length.
  const u8* src_lo = static_cast<const u8*>(src->data->values);
  const u8* src_hi = src_lo + src->data->size;
  for (u32 i = 0; i < n; ++i) {
    const u32 r = src_row(src, index, base, i);
    const u8 f = all ? DOP_STATE_VALUE : sf[r];
    df[i] = f;
    if (f == 0) {
      bdta3_cell_clear(env, mem, dd, &dc[i], nullptr);  // a block of an earlier value
      continue;
    }
    // The byte space's bump step inline; the copy routine when it runs out.
    // Up to 32 bytes move as two 16-byte blocks when the source bytes lie
    // 32 bytes before the end of the source's value block and the space
    // has 32 bytes left (the bytes past the value are free).  While the
    // space is not full no cell holds a block to give back.
    const bdta3_str_cell& from = sc[r];
    // The first test keeps the unsigned subtraction from wrapping when used is beyond size. The
    // second is strict, so a value that would fill the space exactly goes to the copy routine:
    // with size 100 and used 90, a length of 9 is taken here and a length of 10 is not.
    if (dd->used <= dd->size && from.len < dd->size - dd->used) {
      bdta3_str_cell& to = dc[i];
      to.len = from.len;
      to.n_blank = from.n_blank;
      u8* p = static_cast<u8*>(dd->values) + dd->used;
      to.data = p;
      // A value of 5 bytes still moves 32, but used grows by 5, so the next value overwrites the
      // 27 surplus bytes. Without the two room tests the fixed-size moves could read or write past
      // the end of a block.
      if (from.len <= 32 && dd->size - dd->used >= 32 && from.data >= src_lo && src_hi - from.data >= 32) {
        std::memcpy(p, from.data, 16);
        std::memcpy(p + 16, from.data + 16, 16);
      } else {
        std::memcpy(p, from.data, from.len);
      }
      dd->used += from.len;
      continue;
    }
    // Reached when the inline step has no room; the routine also deals with whatever block the
    // cell held before.
    const i32 rc = bdta3_colstr_copy(env, mem, dd, &dc[i], &from);
    if (rc == 0) continue;
    // In copy mode the failing row and all rows after it, d + i to d + n - 1, are set to NULL, so
    // none of them is left with a half-written cell.
    if (mode == STR_COPY) {
      bdta3_col_rows_null(env, mem, dst, d + i, n - i);
      if (all) qzerr_stk_push(env, rc, "bdta3_col_scatter_copy_str", 5);
    } else {
      // In the append modes the rows after the failing one are not touched. The batch drivers
      // return before raising n_rows, so these rows stay outside the destination's row count.
      qzerr_stk_push(env, rc, mode == STR_APPEND ? "bdta3_col_scatter_append_str" : "bdta3_col_scatter_append_str_ex3",
                     5);
      if (!all) df[i] = 0;
    }
    return rc;
  }
  return 0;
}

// The class of a type code (BDTA3_CLS_NONE for 4, above 29, bt_p, mvcc).
u32 scatter_class(u16 type) {
  switch (type) {
    case 3: case 5: case 6: case 7: case 13: case 29: return BDTA3_CLS_INT;
    case 8: return BDTA3_CLS_INT64;
    case 10: return BDTA3_CLS_FLOAT;
    case 11: return BDTA3_CLS_DOUBLE;
    case 9: case 24: case 25: return BDTA3_CLS_DEC;
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: return BDTA3_CLS_DATETIME;
    case 20: return BDTA3_CLS_IVYM;
    case 21: return BDTA3_CLS_IVDT;
    case 28: return BDTA3_CLS_ROWID;
    case 0: case 1: case 2: case 12: case 17: case 18: case 19: return BDTA3_CLS_STR;
    // Codes without a class make scatter return 0 with no row or flag written.
    default: return BDTA3_CLS_NONE;
  }
}

// The template argument is the stride of one slot in the values array, so it has to match the
// storage of the class exactly. Classes of equal width share an instance, for example INT and
// FLOAT at 4 bytes. Only the string class can fail; mem and mode matter to it alone.
i32 scatter(qzenv* env, rt_memobj* mem, bdta3_col* dst, u32 d, const bdta3_col* src, const u32* index, u32 base, u32 n,
            u16 type, str_mode mode) {
  switch (scatter_class(type)) {
    case BDTA3_CLS_INT: case BDTA3_CLS_FLOAT: scatter_fixed<4>(dst, d, src, index, base, n); return 0;
    case BDTA3_CLS_INT64: case BDTA3_CLS_DOUBLE: scatter_fixed<8>(dst, d, src, index, base, n); return 0;
    case BDTA3_CLS_DEC: scatter_fixed<30>(dst, d, src, index, base, n); return 0;
    case BDTA3_CLS_DATETIME: scatter_fixed<13>(dst, d, src, index, base, n); return 0;
    case BDTA3_CLS_IVYM: scatter_fixed<12>(dst, d, src, index, base, n); return 0;
    case BDTA3_CLS_IVDT: scatter_fixed<24>(dst, d, src, index, base, n); return 0;
    case BDTA3_CLS_ROWID: scatter_fixed<16>(dst, d, src, index, base, n); return 0;
    case BDTA3_CLS_STR: return scatter_str(env, mem, dst, d, src, index, base, n, mode);
    default: return 0;
  }
}

// Logs the place, pushes the error and returns the code, so that a driver can leave with a single
// return. The line number is the caller's own.
i32 over_capacity(qzenv* env, const char* name, i32 line) {
  elog_report_ex(EL_ERROR, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", name, line);
  qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, name, 5);
  return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
}

}  // namespace

QZ_API i32 bdta3_colstr_copy(qzenv* env, rt_memobj* mem, bdta3_coldata* data, bdta3_str_cell* dst,
                             const bdta3_str_cell* src) {
  // The source cell is copied by value first, because the destination cell is cleared and
  // rewritten before the bytes move.
  const bdta3_str_cell from = *src;
  // The clear is told the source address and may hand back a block instead of freeing it. That
  // block is released only after the memcpy, so source bytes lying in the cell's old block are
  // still readable.
  u8* held = bdta3_cell_clear(env, mem, data, dst, from.data);
  dst->len = from.len;
  dst->n_blank = from.n_blank;
  u8* p = bdta3_col_space_alloc(env, mem, data, from.len);
  dst->data = p;
  if (p != nullptr && from.len != 0) std::memcpy(p, from.data, from.len);
  bdta3_mem_free(env, mem, held);
  // On failure the cell keeps the new length with a null data pointer, so the caller must not
  // leave the row readable as a value. A null pointer counts as out of memory even for a
  // zero-length value.
  return p != nullptr ? 0 : EC_OUT_OF_MEMORY;
}

// The class routines, three forms each.
#define QZ_SCATTER_CLASS(name, type)                                                                              \
  QZ_API i32 bdta3_col_scatter_copy_##name(qzenv* env, rt_memobj* mem, bdta3_col* dst, const bdta3_col* src,      \
                                           const u32* index, u32 n) {                                             \
    return scatter(env, mem, dst, 0, src, index, 0, n, type, STR_COPY);                                           \
  }                                                                                                               \
  QZ_API i32 bdta3_col_scatter_append_##name(qzenv* env, rt_memobj* mem, bdta3_col* dst, u32 d,                   \
                                             const bdta3_col* src, const u32* index, u32 n) {                     \
    return scatter(env, mem, dst, d, src, index, 0, n, type, STR_APPEND);                                         \
  }                                                                                                               \
  QZ_API i32 bdta3_col_scatter_append_##name##_ex3(qzenv* env, rt_memobj* mem, bdta3_col* dst, u32 d,             \
                                                   const bdta3_col* src, const u32* index, u32 base, u32 n) {     \
    return scatter(env, mem, dst, d, src, index, base, n, type, STR_APPEND_EX3);                                  \
  }

// Each line yields three exported functions, and the type code picks the class through
// scatter_class. Unlike the typed-by-argument forms below, these do not call
// bdta3_col_mark_copied, so marking the column is left to their caller.
QZ_SCATTER_CLASS(int, NTYPE_INT)
QZ_SCATTER_CLASS(int64, NTYPE_BIGINT)
QZ_SCATTER_CLASS(rowid, NTYPE_ROWID)
QZ_SCATTER_CLASS(str, NTYPE_VARCHAR)
QZ_SCATTER_CLASS(dec, NTYPE_DEC)
QZ_SCATTER_CLASS(float, NTYPE_REAL)
QZ_SCATTER_CLASS(double, NTYPE_DOUBLE)
QZ_SCATTER_CLASS(datetime, NTYPE_DATETIME)
QZ_SCATTER_CLASS(iv_ym, NTYPE_INTERVAL_YM)
QZ_SCATTER_CLASS(iv_dt, NTYPE_INTERVAL_DT)

#undef QZ_SCATTER_CLASS

QZ_API i32 bdta3_col_scatter_copy(qzenv* env, rt_memobj* mem, bdta3_col* dst, const bdta3_col* src, const u32* index,
                                  u32 n, u16 type) {
  // The marks are set before any row is written. The last argument is false here, where the column
  // is rewritten from row 0, and true in the append forms, where earlier rows stay.
  bdta3_col_mark_copied(dst, src, false);
  return scatter(env, mem, dst, 0, src, index, 0, n, type, STR_COPY);
}

QZ_API i32 bdta3_col_scatter_append(qzenv* env, rt_memobj* mem, bdta3_col* dst, u32 d, const bdta3_col* src,
                                    const u32* index, u32 n, u16 type) {
  bdta3_col_mark_copied(dst, src, true);
  return scatter(env, mem, dst, d, src, index, 0, n, type, STR_APPEND);
}

// Differs from the plain append form in base, which is taken off every index entry before the
// selector, and in the name reported for a failing string copy.
QZ_API i32 bdta3_col_scatter_append_ex3(qzenv* env, rt_memobj* mem, bdta3_col* dst, u32 d, const bdta3_col* src,
                                        const u32* index, u32 base, u32 n, u16 type) {
  bdta3_col_mark_copied(dst, src, true);
  return scatter(env, mem, dst, d, src, index, base, n, type, STR_APPEND_EX3);
}

// Appends the rows named by index[start] onwards until count rows are taken or the capacity is
// reached, and tells through next_start where a following call has to go on.
QZ_API i32 bdta3_append_with_site_ex(qzenv* env, rt_memobj* mem, bdta3* src, u32 capacity, u32 start, u32 count,
                                     const u32* index, bdta3* dst, u32* next_start) {
  static const char name[] = "bdta3_append_with_site_ex";
  const u32 rows = dst->n_rows;
  // The second test catches a 32-bit wrap of rows + count. With capacity 1000, 900 rows present
  // and count 300, m is 100, and next_start becomes start + 100.
  const u32 m = rows + count > capacity || rows + count < rows ? capacity - rows : count;
  // When the destination already holds more rows than capacity, the subtraction above wraps:
  // capacity 100 with 101 rows gives 0xFFFFFFFF, which this test turns into an error.
  if (m > capacity) return over_capacity(env, name, __LINE__);
  *next_start = start + m;
  // A batch without columns still counts its rows.
  if (m == 0 || src->n_cols == 0) {
    dst->n_rows += m;
    return 0;
  }
  // The loop runs over the source's columns but takes the types from dst, so dst needs at least as
  // many columns with matching storage.
  for (u16 i = 0; i < src->n_cols; ++i) {
    const i32 rc = rows == 0
                       ? bdta3_col_scatter_copy(env, mem, &dst->cols[i], &src->cols[i], index + start, m, dst->types[i])
                       : bdta3_col_scatter_append(env, mem, &dst->cols[i], rows, &src->cols[i], index + start, m,
                                                  dst->types[i]);
    // Columns finished before the failure keep their new rows, but n_rows is not raised. By now
    // *next_start has already moved on, so it means nothing after an error.
    if (rc < 0) {
      qzerr_stk_push(env, rc, name, 5);
      return rc;
    }
  }
  dst->n_rows += m;
  return 0;
}

namespace {

// Shared body of the two append drivers. Rows are written from d, while the room and the new row
// count come from dst->n_rows, so the caller has to keep the two in step.
i32 scatter_append_cols(qzenv* env, rt_memobj* mem, bdta3* src, u32 pos, bdta3* dst, u32 d, u32 capacity,
                        const u32* index, u32 n_index, u32* out, u16 n_list, const u16* list, const char* name) {
  // *out is not written on this path or on the capacity error below.
  if (pos >= src->n_rows) return 0;
  if (dst->n_rows > capacity) return over_capacity(env, name, __LINE__);
  // The guard avoids an unsigned wrap when pos is past the index. With 500 entries, pos 450,
  // capacity 1000 and 980 rows present, 50 entries are left but only 20 fit, so g is 20.
  const u32 left = n_index > pos ? n_index - pos : 0;
  const u32 g = left < capacity - dst->n_rows ? left : capacity - dst->n_rows;
  *out = g;
  // A null list means every destination column, while a list of length zero means none; in that
  // case n_rows still grows by g.
  const u16 cols = list != nullptr ? n_list : dst->n_cols;
  for (u16 k = 0; k < cols; ++k) {
    const u16 c = list != nullptr ? list[k] : k;
    const i32 rc = bdta3_col_scatter_append(env, mem, &dst->cols[c], d, &src->cols[c], index + pos, g, dst->types[c]);
    if (rc < 0) {
      if (list == nullptr) qzerr_stk_push(env, rc, name, 5);
      return rc;
    }
  }
  dst->n_rows += g;
  return 0;
}

}  // namespace

QZ_API i32 bdta3_scatter_append_for_model(qzenv* env, rt_memobj* mem, bdta3* src, u32 pos, bdta3* dst, u32 d,
                                          u32 capacity, const u32* index, u32 n_index, u32* out, u16 n_list,
                                          const u16* list) {
  // A null list from the caller is replaced by this dummy with length 0, because the shared body
  // would read null as all columns. Here it must mean no columns, with just the row count
  // advanced.
  static const u16 none[1] = {0};
  return scatter_append_cols(env, mem, src, pos, dst, d, capacity, index, n_index, out, list != nullptr ? n_list : 0,
                             list != nullptr ? list : none, "bdta3_scatter_append_for_model");
}

QZ_API i32 bdta3_scatter_append(qzenv* env, rt_memobj* mem, bdta3* src, u32 pos, bdta3* dst, u32 d, u32 capacity,
                                const u32* index, u32 n_index, u32* out) {
  return scatter_append_cols(env, mem, src, pos, dst, d, capacity, index, n_index, out, 0, nullptr,
                             "bdta3_scatter_append");
}
