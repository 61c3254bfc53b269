// Result columns: binding application buffers to columns (the ARD),
// counting and describing the columns of a result (the IRD), and the
// workers of the fetch calls.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

// Fills an ARD record as a column binding does: C type (DSQL_C_WCHAR and
// DSQL_C_CHAR stored as DSQL_C_NCHAR with code page 12 or without the
// terminator), buffer, length, indicator (also the length pointer) and
// copied-length pointer; bound 1.
void dpi_set_ard_rec(dpi_ad_rec* a, const dpi_con* con, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied);

DPIRETURN dpi_bind_col_inner(dpi_stmt* stmt, u16 n, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied);
DPIRETURN dpi_unbind_columns_inner(dpi_stmt* stmt);
DPIRETURN dpi_number_columns_inner(dpi_stmt* stmt, i16* count);
DPIRETURN dpi_desc_column_inner(dpi_stmt* stmt, i16 n, char* name, i16 buf_len, i16* name_len, i16* sqltype,
                                u64* size, i16* digits, i16* nullable);

// The fetch calls: orientation check (scrolling needs cursor type and
// scrollable setting), then dpi_fetch_cursor.
DPIRETURN dpi_fetch_scroll_inner(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num, bool scroll_call);
// Positions the cursor by orientation and fills the bound columns:
// 0, 1, 100 or -1 (diagnostics recorded).  *row_num the rows processed.
i32 dpi_fetch_cursor(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num);

// Get data: column col of the current row into buf from the column's
// get-data offset on (utf16: DSQL_C_NCHAR as UTF-16).  0, 1, 100 (the value
// was returned whole), -1 or -2.
DPIRETURN dpi_get_data_inner(dpi_stmt* stmt, u16 col, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied,
                             bool utf16);

// One attribute of result column n (0: the bookmark column).
DPIRETURN dpi_col_attr_inner(dpi_stmt* stmt, u16 n, u16 id, char* buf, i16 buf_len, i16* text_len, i64* num);

// The next result of the statement: 0, 1, 100 (none: the cursor closed),
// -1 or -2.
DPIRETURN dpi_more_results_inner(dpi_stmt* stmt);
// The rows of the current result into *count: 0, -1 (-70026 nothing
// executed yet, or a failed exchange) or -2.
DPIRETURN dpi_row_count_inner(dpi_stmt* stmt, i64* count);

// One get-data call's target: the column or parameter number, the C type
// (DSQL_C_WCHAR for UTF-16 text), the buffer, the indicator and
// copied-length pointers, the row for diagnostics (0-based), the value's
// get-data offset and the record whose date formats convert it (or NULL).
struct dpi_getdata_req {
  u16 index;
  i16 ctype;
  void* buf;
  i64 buf_len;
  i64* ind;
  i64* copied;
  i64 row;
  i64* offset;
  const dpi_ad_rec* fmt;
};
// One value (len bytes at v, or NULL) of type `type` from the request's
// offset on, as get data converts a column value: 0, 1, -1.
DPIRETURN dpi_get_data_piece(dpi_stmt* stmt, const dpi_getdata_req* q, const dpi_dtype* type, const u8* v, u32 len,
                             bool is_null);

// Streamed output parameters.  Output mode: get data reads the parameter
// that dpi_param_data handed out, in the current output row.
inline bool dpi_stmt_in_output_mode(const dpi_stmt* stmt) {
  return stmt->has_out_params != 0 && stmt->out_data_avail != 0 && stmt->out_streamed != 0;
}
// Parameter p's value in the current output row from its get-data offset
// on: 0, 1, 100 (no value in this row, or returned whole), -1 (-70045 p
// has no output value, -70032 NULL without ind, -70004 a LOB value into
// a C type above 30, -70101 a block that leaves its bytes).  Diagnostics
// are not cleared.
DPIRETURN dpi_get_output_data_low(dpi_stmt* stmt, u16 p, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied);
// dpi_get_output_data: handle check, diagnostics cleared, then the above.
DPIRETURN dpi_get_output_data_inner(dpi_stmt* stmt, u16 p, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied);
// More results with streamed output parameters once the server has no
// further result: the next output row (101), or 100 past the last.
DPIRETURN dpi_next_out_row(dpi_stmt* stmt);
