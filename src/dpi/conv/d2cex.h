// The array converters (d2cex_*.cpp: batch column runs into the
// application's column-wise arrays): the row walk they share, that is the
// validity test, the per-row result rule, the fill rule and the typed reads
// of the batch's value arrays.  The converters themselves are qz/d2cex.h.
#pragma once

#include "qz/batch.h"

#include "dpi/conv/conv.h"
#include "qz/d2cex.h"
#include "qz/time.h"

// Row flags, status, counts and diagnostics of a row's result.
i32 dpi_set_err_info_code(dpi_row_err_info* err, i32 code, u32 i);
void dpi_set_err_info_code_ex(dpi_row_err_info* err, i32 api_result, u32 i);
// A NULL row i (batch row r): indicator -1, or -70032 without indicators.
void dpi_mark_null_row(dpi_row_err_info* err, i64* ind, u32 i);

// 1 when row i (batch row r) is to be converted: not failed before and
// not NULL (a NULL row is marked by dpi_mark_null_row).
i32 dpi_check_data_valid(const bdta3_col* col, u32 r, dpi_row_err_info* err, i64* ind, u32 i);

// Element of row i, NULL without a data buffer.
inline u8* dpi_elem(const dpi_fill_info* fill, u32 i) {
  return fill->data == nullptr ? nullptr : static_cast<u8*>(fill->data) + static_cast<i64>(i) * fill->stride;
}

// The fill rule: full length f and written w of row i.
inline void dpi_fill_lens(const dpi_fill_info* fill, u32 i, i64 f, i64 w) {
  if (fill->ind != fill->len && f != -1) {
    if (fill->ind != nullptr) fill->ind[i] = 0;
    if (fill->len != nullptr) fill->len[i] = f;
  } else if (fill->ind != nullptr) {
    fill->ind[i] = f;
  }
  if (fill->copied != nullptr) fill->copied[i] = w;
}

// The optional per-row arrays.
inline void dpi_fill_extra(i32* src_lens, i64* copied, u32 i, i64 src_size, i64 w) {
  if (src_lens != nullptr) src_lens[i] = static_cast<i32>(src_size);
  if (copied != nullptr) copied[i] = w;
}

// Typed reads of batch row r.
template <typename T>
inline T dpi_cell(const bdta3_col* col, u32 r) {
  return dpi_load<T>(static_cast<const u8*>(col->data->values) + static_cast<u64>(r) * sizeof(T));
}
inline const bdta3_str_cell* dpi_str_cell(const bdta3_col* col, u32 r) {
  return static_cast<const bdta3_str_cell*>(col->data->values) + r;
}
inline const xdec* dpi_dec_cell(const bdta3_col* col, u32 r) {
  return static_cast<const xdec*>(col->data->values) + r;
}
// The 13 packed bytes of a datetime cell, read in place (no alignment).
inline const qztime* dpi_time_cell_at(const bdta3_col* col, u32 r) {
  return reinterpret_cast<const qztime*>(static_cast<const u8*>(col->data->values) + static_cast<u64>(r) * 13);
}
inline qztime dpi_time_cell(const bdta3_col* col, u32 r) {
  qztime v;
  std::memcpy(&v, static_cast<const u8*>(col->data->values) + static_cast<u64>(r) * 13, 13);
  return v;
}
// Field f of the interval cell of row r (year, month of a year-month
// interval; day, hour, minute, second of a day-time one); *size the
// cell's size.
inline i32 dpi_iv_cell_field(const bdta3_col* col, u32 r, bool ym, i32 f, i64* size) {
  if (ym) {
    const interval_ym iv = dpi_cell<interval_ym>(col, r);
    *size = sizeof iv;
    return f == 0 ? iv.year : iv.month;
  }
  const interval_dt iv = dpi_cell<interval_dt>(col, r);
  *size = sizeof iv;
  return f == 0 ? iv.day : f == 1 ? iv.hour : f == 2 ? iv.minute : iv.second;
}

// A fixed-width target: whole-call -70018 when the application's elements
// are narrower than width (a data buffer given).
inline bool dpi_stride_short(const dpi_fill_info* fill, i64 width) {
  return fill->data != nullptr && fill->stride < width;
}

// Records a converted fixed-width row: F = W = width (W = 0 without a data
// buffer), the source size and the width in the optional arrays.
inline void dpi_fixed_row_done(const dpi_fill_info* fill, i32* src_lens, i64* copied, u32 i, i64 width, i64 src_size) {
  const i64 w = fill->data == nullptr ? 0 : width;
  dpi_fill_lens(fill, i, width, w);
  dpi_fill_extra(src_lens, copied, i, src_size, w);
}

// The row walk of a fixed-width target (w bytes, at most 32): conv(r, out,
// &src_size) forms row r's element in out and gives 0, or the row's
// negative code (the element is then not written).
template <typename Conv>
i32 dpi_fixed_rows(bdta3_col* col, u32 first_row, u32 n_rows, i32* src_lens, i64* copied, dpi_fill_info* fill,
                   dpi_row_err_info* err, i64 w, Conv conv) {
  if (dpi_stride_short(fill, w)) return DPI_ERR_BUF_NOT_ENOUGH;
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    u8 tmp[32] = {};
    i64 size = 0;
    const i32 rc = conv(r, tmp, &size);
    if (rc < 0) {
      (void)dpi_set_err_info_code(err, rc, i);
      continue;
    }
    u8* e = dpi_elem(fill, i);
    if (e != nullptr) std::memcpy(e, tmp, static_cast<size_t>(w));
    dpi_fixed_row_done(fill, src_lens, copied, i, w, size);
  }
  return DPI_SUCCESS;
}

// Text rows read as values of date-time type 14, 15 or 16 (the context's
// lent model, names in the server code page) into DATE, TIME or TIMESTAMP
// elements; a row that does not parse gets the parser's code.
i32 dpi_text_time_rows(bdta3_col* col, u32 first_row, u32 n_rows, i32 type, dpi_cnvt_ctx* ctx, i32* src_lens,
                       i64* copied, dpi_fill_info* fill, dpi_row_err_info* err);
