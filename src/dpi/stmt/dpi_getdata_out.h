// Streamed output parameters read by get data, one output row at a time.
#pragma once

#include "dpi/result/dpi_stmt_rec.h"
#include "qzdpi.h"

// Streamed output parameters.  Output mode: get data reads the parameter
// that dpi_param_data handed out, in the current output row.
inline bool dpi_stmt_in_output_mode(const dpi_stmt* stmt) {
  return stmt->has_out_params != 0 && stmt->out_data_avail != 0 && stmt->out_streamed != 0;
}
// The implementation record of the application's parameter n (its place
// among the markers, dpi_marker_ipd), or NULL.
dpi_ipd_rec* dpi_out_param_ipd(dpi_stmt* stmt, u16 n);
// Parameter p's value in the current output row from its get-data offset
// on: 0, 1, 100 (no value in this row, or returned whole), -1 (-70045 p
// has no output value, -70032 NULL without ind, -70004 a LOB value into
// a C type above 30, -70101 a block that leaves its bytes).  Diagnostics
// are not cleared.
DPIRETURN dpi_get_output_data_low(dpi_stmt* stmt, u16 p, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied);
// dpi_get_output_data: handle check, diagnostics cleared, then the above.
DPIRETURN dpi_get_output_data_inner(dpi_stmt* stmt, u16 p, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied);
// Get data of the API: in output mode the parameter dpi_param_data handed
// out (-70045 for another), else column n (dpi_get_data_inner).
DPIRETURN dpi_get_data_or_output(dpi_stmt* stmt, u16 n, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied,
                                 bool utf16);
// Every output parameter's get-data offset back to its value's start.
void dpi_reset_out_offsets(dpi_stmt* stmt);
// More results with streamed output parameters once the server has no
// further result: the next output row (101), or 100 past the last.
DPIRETURN dpi_next_out_row(dpi_stmt* stmt);
