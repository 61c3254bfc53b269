// Assignment of one string-class value into a batch cell: character
// strings with their trailing blanks counted apart, binaries, texts behind
// an in-row LOB header and one string over a range of rows.  The bytes go
// through the column's byte space; the row's null flag is the caller's,
// except where the empty-value rule makes the row NULL.
//
// Ownership: a cell written again gives back the block of its own its old
// value held, before the new value takes its room (bdta3_cell_clear), so
// a host that assigns a row again leaks nothing.  When the new bytes lie
// in that very block (a row assigned from its own value), the block goes
// back once they are copied.
#include <cstring>

#include "dta/bdta3.h"
#include "err/qzerr_stk.h"
#include "pub/mbs.h"

namespace {

// Moves trailing blanks of the bytes into the blank count.
void split_blanks(const u8* bytes, u32* len, u32* n_blank) {
  u32 n = *len;
  while (n > 0 && bytes[n - 1] == ' ') --n;
  *n_blank += *len - n;
  *len = n;
}

// COMPATIBLE_MODE 2 reads an empty character or binary value as NULL.
bool empty_is_null(qzenv* env, const bdta3_col* col, u32 row) {
  return dta_var_get_compatible_mode(env) == 2 && col->data->null_flags[row] == DOP_STATE_VALUE;
}

// Room for len bytes in the row's cell, its old block given back first;
// *held takes a block the bytes at src lie in (see the head of the file).
u8* reserve(qzenv* env, rt_memobj* mem, bdta3_coldata* d, u32 row, u32 len, u32 n_blank, const u8* src, u8** held) {
  bdta3_str_cell* cell = &bdta3_str_cells(d)[row];
  u8* old = bdta3_cell_clear(env, mem, d, cell, src);
  if (old != nullptr) *held = old;
  cell->len = len;
  cell->n_blank = n_blank;
  cell->data = bdta3_col_space_alloc(env, mem, d, len);
  return cell->data;
}

// The bytes into the row's cell (moved: they may lie in the byte space
// they go to).  A block the bytes lay in is left in *held.
i32 put_held(qzenv* env, rt_memobj* mem, bdta3_coldata* d, u32 row, const u8* bytes, u32 len, u32 n_blank,
             u8** held) {
  u8* p = reserve(env, mem, d, row, len, n_blank, bytes, held);
  if (p == nullptr) return EC_OUT_OF_MEMORY;
  if (len != 0) std::memmove(p, bytes, len);
  return 0;
}

i32 put(qzenv* env, rt_memobj* mem, bdta3_coldata* d, u32 row, const u8* bytes, u32 len, u32 n_blank) {
  u8* held = nullptr;
  const i32 rc = put_held(env, mem, d, row, bytes, len, n_blank, &held);
  bdta3_mem_free(env, mem, held);
  return rc;
}

}  // namespace

QZ_API i32 bdta3_col_assign_str_for_unpack(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes,
                                           u32 len, u32 n_blank) {
  split_blanks(bytes, &len, &n_blank);
  return put(env, mem, col->data, row, bytes, len, n_blank);
}

QZ_API i32 bdta3_col_assign_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes, u32 len,
                                u32 n_blank) {
  if (len == 0 && n_blank == 0 && empty_is_null(env, col, row)) {
    bdta3_col_rows_null(env, mem, col, row, 1);
    return 0;
  }
  return bdta3_col_assign_str_for_unpack(env, mem, col, row, bytes, len, n_blank);
}

QZ_API i32 bdta3_col_assign_str_integrated(qzenv* env, rt_memobj* mem, i32 mode, bdta3_col* col, u32 row,
                                           const u8* bytes, u32 len, i32 char_len) {
  u32 valid = 0;
  i32 blanks = 0;
  const i32 rc =
      qz_mbstr_get_valid_bytes_with_blank(reinterpret_cast<const char*>(bytes), len, char_len, &valid, &blanks, mode);
  if (rc < 0) {
    qzerr_stk_push(env, rc, "bdta3_col_assign_str_integrated", 5);
    return rc;
  }
  return bdta3_col_assign_str(env, mem, col, row, bytes, valid < len ? valid : len, static_cast<u32>(blanks));
}

QZ_API i32 bdta3_col_assign_bin_for_unpack(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes,
                                           u32 len) {
  return put(env, mem, col->data, row, bytes, len, 0);
}

QZ_API i32 bdta3_col_assign_bin(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes, u32 len) {
  if (len == 0 && empty_is_null(env, col, row)) {
    bdta3_col_rows_null(env, mem, col, row, 1);
    return 0;
  }
  return put(env, mem, col->data, row, bytes, len, 0);
}

QZ_API u8* bdta3_colstr_assign_without_value(qzenv* env, rt_memobj* mem, bdta3_coldata* data, u32 row, u32 len,
                                             u32 n_blank) {
  return reserve(env, mem, data, row, len, n_blank, nullptr, nullptr);
}

QZ_API i32 bdta3_col_assign_text(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes, u32 len) {
  if (len > 0xFFFFFFFFu - NSTR_LOB_HDR_LEN) return EC_OUT_OF_MEMORY;
  u8* held = nullptr;
  u8* p = reserve(env, mem, col->data, row, len + NSTR_LOB_HDR_LEN, 0, bytes, &held);
  if (p != nullptr) {
    if (len != 0) std::memmove(p + NSTR_LOB_HDR_LEN, bytes, len);
    p[NSTR_LOB_KIND] = 1;
    std::memset(p + NSTR_LOB_ID, 0xFF, 8);
    std::memcpy(p + NSTR_LOB_DATA_LEN, &len, 4);
    nstr_lob_fill_extend_data_invalid(p);
  }
  bdta3_mem_free(env, mem, held);
  return p != nullptr ? 0 : EC_OUT_OF_MEMORY;
}

QZ_API i32 bdta3_col_duplicate_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* bytes,
                                   u32 len, u32 n_blank) {
  if (len == 0 && n_blank == 0 && empty_is_null(env, col, start)) {
    bdta3_col_rows_null(env, mem, col, start, rows);
    return 0;
  }
  split_blanks(bytes, &len, &n_blank);
  // A block the bytes lie in (one row's old value) goes back after the
  // last copy.
  u8* held = nullptr;
  i32 rc = 0;
  for (u32 k = 0; k < rows && rc == 0; ++k) rc = put_held(env, mem, col->data, start + k, bytes, len, n_blank, &held);
  bdta3_mem_free(env, mem, held);
  return rc;
}
