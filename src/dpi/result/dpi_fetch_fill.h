// The fill of one fetch: the values of a window of result rows converted
// into the buffers the application bound to the ARD, with indicators,
// lengths, the row status array and the count of rows processed.
#pragma once

#include "dpi/result/dpi_stmt_rec.h"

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

// Fills the LOB locator handle held in *slot from a value's row form (len
// bytes) of the column or parameter record rec from server svr: the
// record's type, the table and column its description names, then what
// the row form carries (a row form with the row reference names them
// itself).  0, or -70001 for a slot without a live handle, -70101 for a
// row form that does not fit.
i32 dpi_fill_loblctr_info(dpi_con* con, void* slot, const dpi_desc_common* rec, const u8* rf, u32 len, i32 svr);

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

// The batch form of the fill for the bound columns given (result form 2):
// one conversion call per column and run of rows when binding column-wise,
// per row otherwise.  Returns as dpi_fill_ard.
i32 dpi_fill_ard_from_bdta(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row, const dpi_fill_col* cols, u32 n);
// The row-buffer form of the fill (result forms 0 and 1) for the bound
// columns given.  Returns as dpi_fill_ard.
i32 dpi_fill_ard_from_rowbuf(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row, dpi_fill_col* cols, u32 n);
