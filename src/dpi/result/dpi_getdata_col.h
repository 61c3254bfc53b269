// Get data: one column of the cursor's current row, or one value from its
// get-data offset on, into an application buffer.
#pragma once

#include "dpi/result/dpi_stmt_rec.h"
#include "qzdpi.h"

// Get data: column col of the current row into buf from the column's
// get-data offset on (utf16: DSQL_C_NCHAR as UTF-16).  0, 1, 100 (the value
// was returned whole), -1 or -2.
DPIRETURN dpi_get_data_inner(dpi_stmt* stmt, u16 col, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied,
                             bool utf16);
// Its column value, outside output mode: the cursor's, column's and
// rowset's checks (-70026, -70027, -70033, -70046), 100 for a value
// returned whole, else the value from the current row's record or batch
// (ctype DSQL_C_WCHAR for UTF-16 text).
DPIRETURN dpi_deal_col_get(dpi_stmt* stmt, u16 col, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied);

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
  dpi_lob_info** lob;  // the record's LOB information (out-of-row values), made on first use
  const dpi_desc_common* rec;  // the record (a LOB locator takes its table and column)
};
// One value (len bytes at v, or NULL) of type `type` from the request's
// offset on, as get data converts a column value: 0, 1, -1.  The value of
// an encrypted record (dpi_fenc_col_on) is its ciphertext, decrypted as a
// column's is (a LOB's row form included).
DPIRETURN dpi_get_data_piece(dpi_stmt* stmt, const dpi_getdata_req* q, const dpi_dtype* type, const u8* v, u32 len,
                             bool is_null);
