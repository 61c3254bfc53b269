// Assignment of one string-class value into a batch cell: character
// strings with their trailing blanks counted apart, binaries, texts behind
// an in-row LOB header and one string over a range of rows.  The bytes go
// through the column's byte space; the row's null flag is the caller's.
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

void make_null(bdta3_col* col, u32 first, u32 rows) {
  std::memset(col->data->null_flags + first, DOP_STATE_NULL, rows);
  col->all_present = 0;
}

i32 put(qzenv* env, rt_memobj* mem, bdta3_coldata* d, u32 row, const u8* bytes, u32 len, u32 n_blank) {
  bdta3_str_cell* cell = &bdta3_str_cells(d)[row];
  cell->len = len;
  cell->n_blank = n_blank;
  u8* p = bdta3_col_space_alloc(env, mem, d, len);
  cell->data = p;
  if (p == nullptr) return EC_OUT_OF_MEMORY;
  if (len != 0) std::memmove(p, bytes, len);
  return 0;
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
    make_null(col, row, 1);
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
    make_null(col, row, 1);
    return 0;
  }
  return put(env, mem, col->data, row, bytes, len, 0);
}

QZ_API u8* bdta3_colstr_assign_without_value(qzenv* env, rt_memobj* mem, bdta3_coldata* data, u32 row, u32 len,
                                             u32 n_blank) {
  bdta3_str_cell* cell = &bdta3_str_cells(data)[row];
  cell->len = len;
  cell->n_blank = n_blank;
  cell->data = bdta3_col_space_alloc(env, mem, data, len);
  return cell->data;
}

QZ_API i32 bdta3_col_assign_text(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 row, const u8* bytes, u32 len) {
  if (len > 0xFFFFFFFFu - NSTR_LOB_HDR_LEN) return EC_OUT_OF_MEMORY;
  u8* p = bdta3_colstr_assign_without_value(env, mem, col->data, row, len + NSTR_LOB_HDR_LEN, 0);
  if (p == nullptr) return EC_OUT_OF_MEMORY;
  if (len != 0) std::memcpy(p + NSTR_LOB_HDR_LEN, bytes, len);
  p[NSTR_LOB_KIND] = 1;
  std::memset(p + NSTR_LOB_ID, 0xFF, 8);
  std::memcpy(p + NSTR_LOB_DATA_LEN, &len, 4);
  nstr_lob_fill_extend_data_invalid(p);
  return 0;
}

QZ_API i32 bdta3_col_duplicate_str(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows, const u8* bytes,
                                   u32 len, u32 n_blank) {
  if (len == 0 && n_blank == 0 && empty_is_null(env, col, start)) {
    make_null(col, start, rows);
    return 0;
  }
  split_blanks(bytes, &len, &n_blank);
  for (u32 k = 0; k < rows; ++k) {
    const i32 rc = put(env, mem, col->data, start + k, bytes, len, n_blank);
    if (rc < 0) return rc;
  }
  return 0;
}
