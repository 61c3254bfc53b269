// String cells from host text, bytes, binaries, CLOB text and nstr values,
// cells back into nstr values, and the trailing-blank rules of string
// cells: the blanks (0x20) at the end of a character value are counted,
// not stored, and in COMPATIBLE_MODE 2 an empty text is NULL.  Rows are
// addressed directly (no selector).
#include <cstring>

#include "dta/bdta3.h"
#include "err/qzerr_stk.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/ini.h"
#include "qz/mbs.h"
#include "qz/nstr.h"

namespace {

constexpr u8 BLANK = 0x20;

u32 trailing_blanks(const u8* p, u32 n) {
  u32 b = 0;
  while (b < n && p[n - 1 - b] == BLANK) ++b;
  return b;
}

bdta3_str_cell* cell_at(bdta3_col* col, u32 row) { return &bdta3_str_cells(col->data)[row]; }

// Room for len bytes of the byte space and the copy; false when none.  The
// block of its own the cell's old value held goes back (once the bytes are
// copied, when they lie in it).
bool store(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes, u32 len, u32 blanks) {
  bdta3_str_cell* c = cell_at(col, row);
  u8* held = bdta3_cell_clear(env, mem, col->data, c, bytes);
  c->len = len;
  c->n_blank = blanks;
  u8* p = bdta3_col_space_alloc(env, mem, col->data, len);
  c->data = p;
  if (p != nullptr && len != 0) std::memcpy(p, bytes, len);
  bdta3_mem_free(env, mem, held);
  return p != nullptr || len == 0;
}

// A NULL row: its block given back, the column not all present.
void make_null(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row) { bdta3_col_rows_null(env, mem, col, row, 1); }

// The flag of a text: NULL, or empty in mode 2, gives 0 (true: done).
bool null_or_empty(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const char* text, bool capacity_test) {
  if (capacity_test) bdta3_check_row(col->data, row);
  if (text == nullptr || (text[0] == '\0' && dta_var_get_compatible_mode(env) == 2)) {
    make_null(env, mem, col, row);
    return true;
  }
  col->data->null_flags[row] = DOP_STATE_VALUE;
  return false;
}

}  // namespace

QZ_API i32 bdta3_set_str_from_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const char* text) {
  if (null_or_empty(env, mem, col, row, text, true)) return 0;
  const u8* p = reinterpret_cast<const u8*>(text);
  const u32 len = static_cast<u32>(std::strlen(text));
  const u32 b = trailing_blanks(p, len);
  if (!store(env, mem, col, row, p, len - b, b)) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "bdta3_set_str_from_str", 5);
    return EC_OUT_OF_MEMORY;
  }
  return 0;
}

QZ_API i32 bdta3_set_str_from_str_ex(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const char* text,
                                     u32 limit) {
  if (null_or_empty(env, mem, col, row, text, true)) return 0;
  const u8* p = reinterpret_cast<const u8*>(text);
  const u32 len = static_cast<u32>(std::strlen(text));
  const u32 b = trailing_blanks(p, len);
  bool ok;
  if (limit < len - b) {
    // The longest prefix of whole characters within the limit; the blanks
    // at its end are counted again, those of the full text are dropped.
    u32 taken = 0;
    qz_mbcpy_chars(text, len - b, -1, nullptr, limit, &taken, nullptr);
    const u32 tb = trailing_blanks(p, taken);
    ok = store(env, mem, col, row, p, taken - tb, tb);
  } else {
    ok = store(env, mem, col, row, p, len - b, b);
  }
  if (!ok) {
    make_null(env, mem, col, row);
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "bdta3_set_str_from_str_ex", 5);
    return EC_OUT_OF_MEMORY;
  }
  return 0;
}

QZ_API i32 bdta3_set_str_from_str_with_len(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes,
                                           u32 len) {
  bdta3_check_row(col->data, row);
  if (bytes == nullptr) {
    make_null(env, mem, col, row);
    return 0;
  }
  col->data->null_flags[row] = DOP_STATE_VALUE;
  const u32 b = trailing_blanks(bytes, len);
  return store(env, mem, col, row, bytes, len - b, b) ? 0 : EC_OUT_OF_MEMORY;
}

QZ_API i32 bdta3_set_str_from_binary(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes,
                                     u32 len) {
  bdta3_check_row(col->data, row);
  if (bytes == nullptr) {
    make_null(env, mem, col, row);
    return 0;
  }
  col->data->null_flags[row] = DOP_STATE_VALUE;
  return store(env, mem, col, row, bytes, len, 0) ? 0 : EC_OUT_OF_MEMORY;
}

QZ_API i32 bdta3_set_clob_from_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const char* text) {
  if (null_or_empty(env, mem, col, row, text, false)) return 0;
  nstr lob{};
  lob.data = lob.buf;
  const i32 rc = nblob_assign_const(env, mem, &lob, reinterpret_cast<const u8*>(text),
                                    static_cast<u32>(std::strlen(text)));
  if (rc < 0) {
    qzerr_stk_push(env, rc, "bdta3_set_clob_from_str", 5);
    return rc;
  }
  bdta3_str_cell* c = cell_at(col, row);
  if (lob.len > NSTR_INLINE_MAX) {
    // The cell takes over the LOB value's block, its old block given back.
    // A cell holding a block counts the space as full, as
    // bdta3_col_space_alloc leaves it, so the release walk looks at it.
    bdta3_cell_clear(env, mem, col->data, c, nullptr);
    c->len = lob.len;
    c->n_blank = 0;
    c->data = lob.data;
    col->data->used = col->data->size;
    return 0;
  }
  if (!store(env, mem, col, row, lob.buf, lob.len, 0)) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "bdta3_set_clob_from_str", 5);
    return EC_OUT_OF_MEMORY;
  }
  return 0;
}

QZ_API void bdta3_colstr_from_nstr_fast(const nstr* value, bdta3_str_cell* cell) {
  cell->len = value->len;
  cell->n_blank = value->n_blank;
  cell->data = const_cast<u8*>(nstr_bytes(value));
}

QZ_API void bdta3_colstr_assign_fast(bdta3_str_cell* cell, u8* bytes, u32 len, u32 n_blank) {
  cell->len = len;
  cell->n_blank = n_blank;
  cell->data = bytes;
}

QZ_API i32 bdta3_colstr_from_nstr(qzenv* env, rt_memobj* mem, const nstr* value, bdta3_str_cell* cell) {
  cell->len = value->len;
  cell->n_blank = value->n_blank;
  u8* p = static_cast<u8*>(bdta3_mem_alloc(env, mem, value->len, __FILE__, __LINE__));
  cell->data = p;
  if (p == nullptr) return EC_OUT_OF_MEMORY;
  if (value->len != 0) std::memcpy(p, nstr_bytes(value), value->len);
  return 0;
}

QZ_API void bdta3_colstr_to_nstr_fast(const bdta3_str_cell* cell, nstr* value) {
  value->state = DOP_STATE_VALUE;
  value->len = cell->len;
  value->n_blank = cell->n_blank;
  value->data = cell->data;
  if (cell->len <= NSTR_INLINE_MAX && cell->len != 0) std::memcpy(value->buf, cell->data, cell->len);
}

namespace {

bool owns_cell_bytes(const bdta3_str_cell* cell, const nstr* value) {
  if (DOP_IS_NULL(value->state)) return false;
  return cell->data == (value->len <= NSTR_INLINE_MAX ? value->buf : value->data);
}

}  // namespace

QZ_API i32 bdta3_colstr_to_nstr_for_trv(qzenv* env, rt_memobj* mem, const bdta3_str_cell* cell, nstr* value) {
  if (owns_cell_bytes(cell, value)) return 0;
  nstr_clear(env, mem, value);
  return nstr_assign_const_ex2_no_clear_fl(env, mem, value, cell->data, cell->len, cell->n_blank, __FILE__,
                                           __LINE__);
}

QZ_API i32 bdta3_colstr_to_bin_for_trv(qzenv* env, rt_memobj* mem, const bdta3_str_cell* cell, nstr* value) {
  if (owns_cell_bytes(cell, value)) return 0;
  nstr_clear(env, mem, value);
  return nstr_assign_const_with_blank_no_clear_fl(env, mem, value, cell->data, cell->len, cell->n_blank, __FILE__,
                                                  __LINE__);
}

QZ_API bdta3_str_cell* bdta3_colstr_trim(bdta3_str_cell* cell, u32 n) {
  const u32 b = trailing_blanks(cell->data, n);
  cell->len = n - b;
  cell->n_blank = b;
  return cell;
}

// The cut keeps the cell's pointer: a value cut to nothing still holds the
// block it came in, where the cell writers and the release walk find it.
// No memory object is given here, so a row made NULL keeps that block too
// (bdta3_col_rows_null without one).
QZ_API i32 bdta3_colstr_trim_with_blank(qzenv* env, bdta3_col* col, u32 row, u32 n, u32 extra) {
  bdta3_str_cell* c = bdta3_colstr_trim(cell_at(col, row), n);
  c->n_blank += extra;
  if (dta_var_get_compatible_mode(env) == 2 && c->len == 0 && c->n_blank == 0 &&
      col->data->null_flags[row] == DOP_STATE_VALUE)
    bdta3_col_rows_null(env, nullptr, col, row, 1);
  return 0;
}

QZ_API i32 bdta3_col_adjust_char_clen_for_bldr(qzenv* env, bdta3_str_cell* cell, u16 max_chars) {
  const u16 c = static_cast<u16>(dop_data_get_clen(cell->data, cell->len, nullptr));
  if (c <= max_chars) {
    cell->n_blank = static_cast<u32>(max_chars - c);
    return 0;
  }
  if (ini_is_mysql_fault_tolerant(env) == 0) return EC_STRING_TRUNCATED;
  u32 bytes = 0;
  qz_mbcpy_chars(reinterpret_cast<const char*>(cell->data), cell->len, max_chars, nullptr, cell->len, &bytes,
                 nullptr);
  cell->len = bytes;
  cell->n_blank = 0;
  return 0;
}
