// Rows of a result as the fetch, get-data and bulk code reach them: one
// FETCH exchange in row or batch form, a run of held rows of the row
// buffer from a row on, the batch holding a row, the total row count,
// and bookmark search.  Rows are 0-based.
#pragma once

#include "dpi/result/dpi_cursor.h"
#include "qz/xdec.h"
#include "qzdpi.h"

struct dpi_stmt;

// A run of held rows of the row buffer: rows from `first` on, with their
// record pointers and field offset and length arrays.
struct dpi_rec_run {
  i64 first;
  i64 rows;
  const u8* const* recs;
  i32* const* offs;
  u32* const* lens;
  i32 rc;
};

// One FETCH exchange from row start for wanted rows (start INT64_MAX: the
// total only): 0, 1, 100 (end of rows; the total updated) or -1 after a
// diagnostic.  *rows: rows the reply stored.
i32 dpi_fetch_data(dpi_stmt* stmt, i64 start, i64 wanted, i64* rows);
i32 dpi_fetch_bdta_data(dpi_stmt* stmt, i64 start, i64 wanted);
// The held rows from row r on, fetching from r (rows wanted: total - r)
// when r is not held: 0 or 1 with the run, 100 at or past a known total
// or at the end of rows, -1 after a diagnostic.
i32 dpi_get_rec_arr_from_rowbuf(dpi_stmt* stmt, i64 r, dpi_rec_run* run);
// The batch that holds row r (r INT64_MAX: learn the total), fetching
// when needed as the row buffer does (from r, total - r rows): 0/1, 100
// (at or past a known total, or the end of rows), -1.  *avail:
// rows from r in the batch, at most wanted; *index: r's row in the batch.
i32 dpi_get_rs_bdta_by_row_pos(dpi_stmt* stmt, i64 r, i64 wanted, i64* avail, i64* index);
// The rows held from row r on, at most wanted, looked up by the cursor's
// form (its row buffer, or the batch of a batch result), fetching from r
// when r is not held: 0/1 with *held, 100 (no row at r), -1.
i32 dpi_get_rows_held_at(dpi_stmt* stmt, i64 r, i64 wanted, i64* held);
// Learns the total (FETCH start INT64_MAX, 1 row); the end-of-rows answer
// is success.  0/1 with *total, or -1.
i32 dpi_get_resultset_row_num(dpi_stmt* stmt, i64* total);
// Its row-buffer form (result forms 0 and 1): FETCH start INT64_MAX, 1 row;
// the exchange's 0, 1, 100 or -1, the total in the cursor.
i32 dpi_get_resultset_row_num_from_rowbuf(dpi_stmt* stmt);
// Finds the row whose ROWID is the 12-byte bookmark: 0/1 with *row, 100
// when no row has it (always, for a batch without a ROWID column), -1.
i32 dpi_pos_bookmark_from_rowbuf(dpi_stmt* stmt, const u8* bookmark, i64* row);
i32 dpi_pos_bookmark_from_bdta(dpi_stmt* stmt, const u8* bookmark, i64* row);
// The 12-byte big-endian bookmark of an in-memory ROWID.
void dpi_fill_bookmark_with_qzrd(qzrd v, u8* out);
// The bookmark of a row of the current batch (all zero without a ROWID
// column or value).
void dpi_bdta_rowid_bin(const dpi_cursor* cur, u32 batch_row, u8* out);
