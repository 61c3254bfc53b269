// Result columns: binding application buffers to columns (the ARD),
// counting, describing and reading the attributes of the columns of a
// result (the IRD).
#pragma once

#include "dpi/result/dpi_stmt_rec.h"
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

// One attribute of result column n (0: the bookmark column).
DPIRETURN dpi_col_attr_inner(dpi_stmt* stmt, u16 n, u16 id, char* buf, i16 buf_len, i16* text_len, i64* num);
