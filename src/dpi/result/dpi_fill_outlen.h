// The batch form of the fetch fill without data buffers and beside them:
// the application arrays of one column for a run, the byte length of a
// batch cell, lengths only by the column's type code, and the bookmark
// column of a run.
#pragma once

#include "dpi/conv/conv.h"
#include "qz/batch.h"

struct dpi_stmt;
struct dpi_con;

// The arrays of one column for a run: stride buf_len (0 without data).
void dpi_set_fill_info(dpi_fill_info* fill, void* data, i64 buf_len, i64* ind, i64* len, i64* copied);
// Byte length of a batch cell of a column type: the stored length with its
// trailing blanks for 0-2, 17 and 18 (-1 for NULL), 16 for ROWID, 0 for 4,
// 12, 19, 24, 25 and codes from 29 on, else the type's length.
i64 dpi_get_nth_len_from_bdta(i32 type, const bdta3_col* col, u32 row);
// Lengths only for rows [first, first + rows) of a batch column into the
// fill's arrays (element i for row first + i), rows err marks failed
// skipped: the stored length of a string (0-2, 17, 18), the fixed length
// of 3, 5-11, 13-16, 20-23, 26-28, copied 0; NULL gives indicator -1 or,
// without an indicator array, -70032 for the row.  70000, or -70008 for any
// other type code (nothing written).
i32 dpi_fill_outlen_from_col_ex(i32 type, const bdta3_col* col, u32 first, u32 rows, dpi_fill_info* fill,
                                dpi_row_err_info* err);
// Its two forms: each present row's stored string length (its bytes and
// trailing blanks), or the same length len for every present row.
i32 dpi_fill_outlen_from_colstr(const bdta3_col* col, u32 first, u32 rows, dpi_fill_info* fill,
                                dpi_row_err_info* err);
i32 dpi_fill_outlen_from_col(const bdta3_col* col, u32 first, u32 rows, i64 len, dpi_fill_info* fill,
                             dpi_row_err_info* err);
// The bookmark column of a run: rows [first, first + rows) of the cursor's
// batch, row i at application row app_row + i (the bookmark record's
// addressing, bind offset off); rows marked failed in flags are skipped,
// a row whose bookmark cannot be written (buffer below 12 bytes) is marked
// failed with -70001 (row done + i + 1).
void dpi_fill_bookmark_by_col(dpi_stmt* stmt, u32 first, u32 rows, i64 app_row, i64 off, i64 done, u8* flags);
// The length of a LOB value bound without a data buffer, from its row form
// (len bytes): kind 4 the 64-bit length after the row reference, other
// kinds the 32-bit length at byte 9, into the indicator and length with
// copied 0.  70000, or -70060 (nothing written) for a length that is
// negative or 0xFFFFFFFF, or a form too short to hold it.
i32 dpi_fill_outlen_from_dlob(const dpi_con* con, const u8* rf, u32 len, i64* ind, i64* oct_len, i64* copied);
