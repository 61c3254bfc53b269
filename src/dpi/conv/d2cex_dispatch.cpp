// A run of a batch column into the application's arrays: the dispatch of
// d2c_map_ex, the per-row result rule and the validity test shared by the
// array converters.
#include "dpi/conv/d2cex.h"
#include "dpi/core/dpi_mdl.h"

// Codes from 0 to DPI_SUCCESS leave no trace, so converters can hand over their result unfiltered.
// The return value is DPI_SUCCESS even for a recorded error, because a failed row does not end the
// call.
i32 dpi_set_err_info_code(dpi_row_err_info* err, i32 code, u32 i) {
  if (code >= 0 && code <= DPI_SUCCESS) return DPI_SUCCESS;
  if (err->diag != nullptr) {
    // Row numbers in diagnostics start at 1 and count from row_base: base 100 and i = 4 report row
    // 105.
    dpi_diag_add_rec(err->diag, code, static_cast<i32>(err->col), err->row_base + i + 1, nullptr, err->lang,
                     err->local_code);
  }
  if (code < 0) {
    // This flag makes dpi_check_data_valid skip the row from now on, and only errors set it. It is
    // bounded by row_flags_cap, whereas status has no such bound and must cover the run.
    if (err->row_flags != nullptr && i < err->row_flags_cap) err->row_flags[i] = 1;
    err->n_err++;
    if (err->status != nullptr) err->status[i] = 5;
  } else {
    err->n_warn++;
    if (err->status != nullptr) err->status[i] = 6;
  }
  return DPI_SUCCESS;
}

// Results 0 and 1 pass silently; any other value, positive ones included, counts as an error. No
// diagnostic record is added here.
void dpi_set_err_info_code_ex(dpi_row_err_info* err, i32 api_result, u32 i) {
  if (api_result == 0 || api_result == 1) return;
  if (err->row_flags != nullptr && i < err->row_flags_cap) err->row_flags[i] = 1;
  err->n_err++;
  if (err->status != nullptr) err->status[i] = 5;
}

namespace {

bool row_failed(const dpi_row_err_info* err, u32 i) {
  return err->row_flags != nullptr && i < err->row_flags_cap && err->row_flags[i] != 0;
}

// Storage class of the batch data a column type code is read from.
i32 class_of(i32 type) {
  // The result indexes g_coldata_funs. Types with the same cell layout share a class, and -1 means
  // that no class is known for the type.
  switch (type) {
    case 0:
    case 1:
    case 2:
    case 17:
    case 18:
      return 2;
    case 3:
    case 5:
    case 6:
    case 7:
      return 0;
    case 8:
      return 1;
    case 9:
      return 3;
    case 10:
      return 4;
    case 11:
      return 5;
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27:
      return 6;
    case 20:
      return 7;
    case 21:
      return 8;
    case 28:
      return 9;
    default:
      return -1;
  }
}

// The run must lie within the column's rows and the column's data must be
// of the class its type is read as; anything else is refused before a row.
bool run_is_sound(const dpi_dtype* dtype, const bdta3_col* col, u32 first_row, u32 n_rows) {
  if (col == nullptr || col->data == nullptr) return false;
  // Added in 64 bits, so a first_row of 4294967295 with 2 rows gives 4294967297 and is refused
  // instead of wrapping to 1.
  if (static_cast<u64>(first_row) + n_rows > col->data->capacity) return false;
  const i32 cls = class_of(dtype->type);
  // A type without a known class passes here and is left to the table lookup.
  return cls < 0 || col->data->cls == &g_coldata_funs[cls];
}

// Marks -70014 on the non-NULL rows whose text is empty or blanks.
void mark_empty_text(const bdta3_col* col, u32 first_row, u32 n_rows, dpi_row_err_info* err) {
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    // NULL rows are left for the converter to mark, and rows that failed before are not counted a
    // second time.
    if ((col->data->null_flags != nullptr && col->data->null_flags[r] == 0) || row_failed(err, i)) continue;
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    if (c->len == 0 || dpi_is_str_empty(reinterpret_cast<const char*>(c->data), c->len))
      (void)dpi_set_err_info_code(err, DPI_ERR_ILLEGAL_CHAR, i);
  }
}

}  // namespace

void dpi_mark_null_row(dpi_row_err_info* err, i64* ind, u32 i) {
  // Without indicators a NULL cannot be reported, so the row becomes an error while the call goes
  // on.
  if (ind != nullptr)
    ind[i] = -1;
  else
    (void)dpi_set_err_info_code(err, DPI_ERR_INVALID_IND_PTR, i);
}

i32 dpi_check_data_valid(const bdta3_col* col, u32 r, dpi_row_err_info* err, i64* ind, u32 i) {
  // Tested before the NULL flag, so a row that has already failed gets neither an indicator nor a
  // second error.
  if (err->row_flags != nullptr && i < err->row_flags_cap && err->row_flags[i] != 0) return 0;
  if (col->all_present != 0 || col->data->null_flags == nullptr || col->data->null_flags[r] != 0) return 1;
  dpi_mark_null_row(err, ind, i);
  return 0;
}

QZ_API i32 dpi_dtype2ctype_ex(const dpi_dtype* dtype, bdta3_col* col, u32 first_row, u32 n_rows, dpi_ctype ctype,
                              dpi_cnvt_ctx* ctx, i32* src_lens, i64* copied, dpi_fill_info* fill,
                              dpi_row_err_info* err) {
  // An empty run succeeds before the column or the type pair is looked at.
  if (n_rows == 0) return DPI_SUCCESS;
  if (!run_is_sound(dtype, col, first_row, n_rows)) return DPI_ERR_GENERAL;
  if (dpi_dtype_is_bfile(dtype)) {
    if (ctype == DSQL_C_NCHAR)
      return dpi_dbfile2cnchr_ex(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err);
    if (ctype == DSQL_C_BFILE || ctype == DSQL_C_DEFAULT)
      return dpi_dbfile2cbfile_ex(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err);
    return DPI_ERR_DTYPE_CNVT;
  }
  // The class is tested again because run_is_sound lets types without a known class through, and
  // mark_empty_text reads string cells.
  if (dpi_is_text_dtype(dtype->type) && ctype != DSQL_C_NCHAR && ctype != DSQL_C_BINARY && ctype != DSQL_C_DEFAULT &&
      col->data->cls == &g_coldata_funs[2]) {
    mark_empty_text(col, first_row, n_rows, err);
  }
  const i32 row = dpi_client_dtype_of(dtype->type);
  i32 idx = ctype;
  // Only the table column changes: an undeclared precision and scale with the default target take
  // the double converter when the setting is 1.
  if (row == 9 && dtype->prec == 0 && dtype->scale == 0 && ctype == DSQL_C_DEFAULT && dpi_mdl_get_dec2doub() == 1)
    idx = DSQL_C_DOUBLE;
  if (row < 0 || row >= DPI_CLIENT_DTYPE_COUNT || idx < 0 || idx >= DPI_CTYPE_COUNT) return DPI_ERR_DTYPE_CNVT;
  // The table is laid out by client type, with DPI_CTYPE_COUNT targets in each row. Both indexes
  // are checked above, and a null entry means the pair has no converter.
  const dpi_d2c_ex_fn fn = d2c_map_ex[row * DPI_CTYPE_COUNT + idx];
  if (fn == nullptr) return DPI_ERR_DTYPE_CNVT;
  return fn(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err);
}
