// Fetch of one application row by bookmark.
#include "dpi/result/dpi_fetch_bookmark.h"

#include "dpi/result/dpi_fetch_cursor.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"

// Searches by the cursor's result form for the bookmark's row, then positions and fills through
// the same window path as a scrolling fetch.
i32 dpi_fetch_bookmark(dpi_stmt* stmt, const u8* bookmark, i64 app_row, u64 rowset) {
  dpi_cursor* cur = stmt->cursor;
  i64 row = 0;
  const i32 found = cur->form == DPI_FORM_BATCH ? dpi_pos_bookmark_from_bdta(stmt, bookmark, &row)
                                                : dpi_pos_bookmark_from_rowbuf(stmt, bookmark, &row);
  if (found == 100) {
    dpi_stmt_diag(stmt, DPI_ERR_DATA_NOT_IN_BUF, -1, app_row + 1);
    return -1;
  }
  if (found != 0 && found != 1) return found < 0 ? -1 : found;
  dpi_desc* ard = stmt->cur_ard;
  const u64 saved = ard->array_size;
  // dpi_locate_abs and dpi_fill_window both read the rowset size from here, so the override must
  // span both calls.
  ard->array_size = rowset;
  dpi_fetch_range rg{0, 0, 0};
  // The found row is 0-based, the position 1-based: row 4 becomes position 5, window start 4.
  i32 rc = dpi_locate_abs(stmt, row + 1, &rg);
  if (rc == 0) rc = dpi_fill_window(stmt, &rg, app_row);
  ard->array_size = saved;
  return rc;
}
