// The fetch calls: the orientation check and the positioning of the cursor.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

// The fetch calls: orientation check (scrolling needs cursor type and
// scrollable setting), then dpi_fetch_cursor.
DPIRETURN dpi_fetch_scroll_inner(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num, bool scroll_call);
// Positions the cursor by orientation and fills the bound columns:
// 0, 1, 100 or -1 (diagnostics recorded).  *row_num the rows processed.
i32 dpi_fetch_cursor(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num);
