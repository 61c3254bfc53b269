// Fetch of one application row by bookmark: the row a bookmark names
// located among the rows of the result and filled into the bound columns.
#pragma once

#include "dpi/result/dpi_stmt_rec.h"

// Fills application row app_row from the row whose ROWID is the 12-byte
// bookmark, with rowset size `rowset`: the fill's 0, 1 or 100, or -1
// (-70061 when no row of the result has the bookmark, or the failure
// recorded).  The cursor moves to that row; the ARD's array size is the
// same afterwards on every path.
i32 dpi_fetch_bookmark(dpi_stmt* stmt, const u8* bookmark, i64 app_row, u64 rowset);
