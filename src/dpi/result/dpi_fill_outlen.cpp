// Lengths without data buffers, batch cell lengths and bookmark columns of
// the batch form of the fetch fill.
#include "dpi/result/dpi_fill_outlen.h"

#include "dpi/conv/d2cex.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// Works out lengths and indicators for column batches where no data is converted, and writes row
// bookmarks. A type code picks the path: string codes read each cell's length, fixed codes use one
// constant, and both go through each_row, which deals with skipped and NULL rows for the two.
// Failed rows are noted in the row error info or the flags, so the remaining rows still get their
// values; an unsupported type or unusable LOB length is a return code instead.
bool string_code(i32 t) { return (t >= 0 && t <= 2) || t == 17 || t == 18; }

// Bytes a value of a fixed-length column type holds once converted.
i64 fixed_len(i32 t) {
  switch (t) {
    case 22: return 6;              // TIME WITH TIME ZONE
    case 23: case 27: return 16;    // the time-zone timestamps
    default: return dpi_get_d2c_val_len(DSQL_C_DEFAULT, t, 0);
  }
}

// No code satisfies both this and string_code; one in neither set, such as 12, makes
// dpi_fill_outlen_from_col_ex return DPI_ERR_DTYPE_CNVT.
bool fixed_code(i32 t) {
  return t == 3 || (t >= 5 && t <= 11) || (t >= 13 && t <= 16) || (t >= 20 && t <= 23) || (t >= 26 && t <= 28);
}

// With selector {4, 4, 7}, rows 0 and 1 both read stored cell 4; null flags and values use the
// same mapped index.
u32 data_row(const bdta3_col* col, u32 r) { return col->selector != nullptr ? col->selector[r] : r; }

bool present(const bdta3_col* col, u32 r) {
  // Despite the array's name, a nonzero entry means the row has a value.
  return col->all_present != 0 || col->data->null_flags == nullptr || col->data->null_flags[data_row(col, r)] != 0;
}

// The lengths of rows [first, first + rows): value(row) for a present
// row, indicator -1 for a NULL one (or -70032 without an indicator array);
// copied 0; rows err marks failed are skipped.
template <typename V>
i32 each_row(const bdta3_col* col, u32 first, u32 rows, dpi_fill_info* fill, dpi_row_err_info* err, V value) {
  for (u32 i = 0; i < rows; ++i) {
    if (err != nullptr && err->row_flags != nullptr && err->row_flags[i] != 0) continue;
    // The application arrays count from 0, the batch from first: with first 10, element 2
    // describes batch row 12.
    const u32 r = first + i;
    if (!present(col, r)) {
      if (fill->ind == nullptr) {
        if (fill->copied != nullptr) fill->copied[i] = 0;
        if (err != nullptr) dpi_set_err_info_code(err, DPI_ERR_INVALID_IND_PTR, i);
        continue;
      }
      dpi_set_ind_oct_len_ex(-1, 0, fill->ind, fill->len, fill->copied, i);
      continue;
    }
    dpi_set_ind_oct_len_ex(value(r), 0, fill->ind, fill->len, fill->copied, i);
  }
  return DPI_SUCCESS;
}

}  // namespace

void dpi_set_fill_info(dpi_fill_info* fill, void* data, i64 buf_len, i64* ind, i64* len, i64* copied) {
  fill->data = data;
  fill->stride = data != nullptr ? buf_len : 0;
  fill->ind = ind;
  fill->len = len;
  fill->copied = copied;
}

i64 dpi_get_nth_len_from_bdta(i32 type, const bdta3_col* col, u32 row) {
  if (string_code(type)) {
    if (!present(col, row)) return -1;
    const auto* cell = static_cast<const bdta3_str_cell*>(col->data->values) + data_row(col, row);
    return static_cast<i64>(cell->len) + cell->n_blank;
  }
  if (type == 28) return 16;
  if (type == 4 || type == 12 || type == 19 || type == 24 || type == 25 || type >= 29) return 0;
  const i64 n = fixed_len(type);
  // A negative lookup result becomes 0, so -1 is left to mean a NULL string.
  return n > 0 ? n : 0;
}

i32 dpi_fill_outlen_from_col_ex(i32 type, const bdta3_col* col, u32 first, u32 rows, dpi_fill_info* fill,
                                dpi_row_err_info* err) {
  if (string_code(type)) return dpi_fill_outlen_from_colstr(col, first, rows, fill, err);
  if (fixed_code(type)) return dpi_fill_outlen_from_col(col, first, rows, fixed_len(type), fill, err);
  return DPI_ERR_DTYPE_CNVT;
}

i32 dpi_fill_outlen_from_colstr(const bdta3_col* col, u32 first, u32 rows, dpi_fill_info* fill,
                                dpi_row_err_info* err) {
  return each_row(col, first, rows, fill, err, [col](u32 r) {
    const auto* cell = static_cast<const bdta3_str_cell*>(col->data->values) + data_row(col, r);
    return static_cast<i64>(cell->len) + cell->n_blank;
  });
}

i32 dpi_fill_outlen_from_col(const bdta3_col* col, u32 first, u32 rows, i64 len, dpi_fill_info* fill,
                             dpi_row_err_info* err) {
  return each_row(col, first, rows, fill, err, [len](u32) { return len; });
}

void dpi_fill_bookmark_by_col(dpi_stmt* stmt, u32 first, u32 rows, i64 app_row, i64 off, i64 done, u8* flags) {
  const dpi_desc* ard = stmt->cur_ard;
  const dpi_bookmark_rec& bm = ard->bookmark;
  const i64 step = ard->bind_type != 0 ? ard->bind_type : bm.buf_len;
  // A nonzero ind_bind_type overrides the step for the length arrays alone. With both bind types 0
  // these hold packed i64 values, so row 3's length lies 24 bytes past off.
  const i64 lstep = ard->ind_bind_type != 0 ? ard->ind_bind_type : (ard->bind_type != 0 ? ard->bind_type : 8);
  for (u32 i = 0; i < rows; ++i) {
    if (flags[i] != 0) continue;
    const i64 row = app_row + i;
    auto at = [&](void* p, i64 s) { return p == nullptr ? nullptr : static_cast<u8*>(p) + off + row * s; };
    u8* d = at(bm.data, step);
    // The size matters just when there is a buffer; without one the row goes on and reports length
    // 12 with copied 0.
    if (d != nullptr && bm.buf_len < 12) {
      dpi_stmt_diag(stmt, DPI_ERR_INVALID_DATA_BUF, 0, done + i + 1);
      flags[i] = 1;
      continue;
    }
    if (d != nullptr) dpi_bdta_rowid_bin(stmt->cursor, first + i, d);
    dpi_set_ind_oct_len(12, d != nullptr ? 12 : 0, reinterpret_cast<i64*>(at(bm.ind, lstep)),
                        reinterpret_cast<i64*>(at(bm.len, lstep)), reinterpret_cast<i64*>(at(bm.copied, lstep)));
  }
}

i32 dpi_fill_outlen_from_dlob(const dpi_con* con, const u8* rf, u32 len, i64* ind, i64* oct_len, i64* copied) {
  const i64 n = dpi_lob_rf_length(con, rf, len);
  // The test is for equality, so a larger 64-bit length such as 0x100000000 still passes.
  if (n < 0 || n == 0xFFFFFFFFll) return DPI_ERR_ROW_TOO_LONG;
  dpi_set_ind_oct_len(n, 0, ind, oct_len, copied);
  return DPI_SUCCESS;
}
