// The fill of one fetch: the values of a window of result rows converted
// into the buffers the application bound to the ARD, with indicators,
// lengths, the row status array and the count of rows processed.
#pragma once

#include "dpi/result/dpi_stmt_rec.h"

struct bdta3;
struct bdta3_col;

// The window of one fill: start row (0-based), rows wanted, rows done
// (processed, failed rows included).
struct dpi_fetch_range {
  i64 start;
  i64 wanted;
  i64 done;
};

// One bound column of a fill: its number, ARD and IRD records.
struct dpi_fill_col {
  u32 n;
  dpi_ad_rec* a;
  dpi_ird_rec* r;
};

// Fills application rows from app_row on for the window: 0, 1 (warnings
// or failed rows), 100 (no row) or -1; rg->done set.
i32 dpi_fill_ard(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row);

// The bookmark buffers of application row app_row (the bookmark record's
// addressing with the ARD's bind offset and types): 70000 with *out;
// -70045 when bookmarks are off, -70001 for a buffer below 12 bytes.
i32 dpi_get_bookmark_ad_info(dpi_stmt* stmt, i64 app_row, dpi_row_ad* out);
// The bookmark of a row-buffer record: its 12-byte ROWID into out.
void dpi_fill_bookmark_with_qzrd_bin(const dpi_con* con, const u8* rec, u8* out);

// Fills the LOB locator handle held in *slot from a value's row form (len
// bytes) of the column or parameter record rec from server svr: the
// record's type, the table and column its description names, then what
// the row form carries (a row form with the row reference names them
// itself).  0, or -70001 for a slot without a live handle, -70101 for a
// row form that does not fit.  The locator's picture of the value holds
// for con's data_epoch `seen` (the statement's values_seen; 0: for none),
// and only when the locator is of con (dpi_lob_take_picture).
i32 dpi_fill_loblctr_info(dpi_con* con, void* slot, const dpi_desc_common* rec, const u8* rf, u32 len, i32 svr,
                          u64 seen = 0);
// After dpi_fill_loblctr_info from the row form rf (len bytes) for a
// column whose values arrive encrypted (dpi_fenc_col_on): the locator
// holds the plain value as a value kept in its row (an out-of-row value's
// ciphertext read whole first, dpi_lob_read_whole with lob_ext, row and
// col).  70000 (also for any other column), or the code of
// dpi_fenc_decrypt, -70110 for a value that could not be read, with the
// locator cleared.
i32 dpi_fenc_locator_plain(dpi_stmt* stmt, void* slot, const dpi_desc_common* rec, u8 lob_ext, const u8* rf, u32 len,
                           i64 row, i32 col);

// One value (len bytes, DPI_FLD_NULL for NULL) of bound column c into
// application row app_row, as the row-buffer fill converts it (LOB row
// forms included, encrypted columns decrypted first); diagnostics name
// row + 1.  0, 1, -1 (row failed) or DPI_FILL_FAILED_ALONE (the value
// did not decrypt: the row failed, its other columns are still filled).
// plain: where the room for decrypted values is kept between calls (made
// at first use; the caller frees *plain with dpi_mem_mgmt), or NULL.
#define DPI_FILL_FAILED_ALONE 2
i32 dpi_fill_one_value(dpi_stmt* stmt, const dpi_fill_col& c, const u8* v, u32 len, i64 app_row, i64 row,
                       u8** plain);

// A run of rows of the decoded batch being filled: the statement and its
// ARD, the batch, the run's first batch row and row count, the rows done
// before it and the application row of its first row; per row of the run
// the failed flag, the status (may be NULL) and the flag of a value that
// did not decrypt; the room for decrypted values (made at first use).
struct dpi_bdta_run {
  dpi_stmt* stmt;
  dpi_desc* ard;
  bdta3* batch;
  u32 first;
  u32 n;
  i64 done;
  i64 app_row;
  u8* flags;
  i16* status;
  u8* alone;
  u8* plain;
};
// A LOB column bound to another C type over the run, row by row not yet
// failed: in-row values converted from their bytes, out-of-row ones read
// from the server in pieces; a NULL value sets the indicator (-70032 for
// the row without one).  A row's failure or warning goes to its flag and
// status.  70000, or -70101 (cells that cannot hold row forms) / -70017
// for the whole call.
i32 dpi_fill_ard_for_dlob(dpi_bdta_run& r, const dpi_fill_col& c, const bdta3_col* col);
// A LOB column bound as locator handles over the run: each row's handle
// (at its element of the data array) filled from the value, lengths 8 and
// 8; a NULL value empties the handle and sets the indicator -1 (-70032
// without one, -70001 for a slot without a live handle).  Returns as
// dpi_fill_ard_for_dlob.
i32 dpi_dtype2cyte_clob_from_dlob(dpi_bdta_run& r, const dpi_fill_col& c, const bdta3_col* col);

// The batch form of the fill for the bound columns given (result form 2):
// one conversion call per column and run of rows when binding column-wise,
// per row otherwise.  Returns as dpi_fill_ard.
i32 dpi_fill_ard_from_bdta(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row, const dpi_fill_col* cols, u32 n);
// The row-buffer form of the fill (result forms 0 and 1) for the bound
// columns given.  Returns as dpi_fill_ard.
i32 dpi_fill_ard_from_rowbuf(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row, dpi_fill_col* cols, u32 n);
