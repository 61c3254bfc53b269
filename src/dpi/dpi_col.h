// Result columns: binding application buffers to columns (the ARD),
// counting and describing the columns of a result (the IRD), and the
// workers of the fetch calls.
#pragma once

#include "dpi/dpi_stmt.h"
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
