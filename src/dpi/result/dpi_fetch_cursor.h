// The fetch calls: the orientation check and the positioning of the cursor.
#pragma once

#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "qzdpi.h"

// The fetch calls: orientation check (scrolling needs cursor type and
// scrollable setting), then dpi_fetch_cursor.
DPIRETURN dpi_fetch_scroll_inner(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num, bool scroll_call);
// Positions the cursor by orientation and fills the bound columns:
// 0, 1, 100 or -1 (diagnostics recorded).  *row_num the rows processed.
i32 dpi_fetch_cursor(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num);
// Puts the cursor on the window rg (position start + 1, rowset size the
// rows wanted, the IRD's get-data state reset) and fills it into the
// application rows from app_row on (dpi_fill_ard): the fill's result, rows
// done in rg.  Rows done: the rowset size becomes them.  Rowset offset 0.
// A fill that did no row because a FETCH failed (an error reply, a
// refused reply, memory short for it: the cursor's fetch_failed moved)
// leaves position, rowset size and rowset offset as they were: a failed
// FETCH changes nothing, and the next fetch asks for the same rows again.  A fill that failed as
// a whole after it placed rows (a rowset above one) answers 1 with them
// as the rowset, so the next fetch goes on from the first row not placed.
// A fill that answers 0 or 1 sets the status DSQL_ROW_NOROW for the
// elements of the rowset (the ARD's array size) past the rows done.  Every
// fetch that moves the cursor fills through here.
i32 dpi_fill_window(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row);
// Absolute positioning to row a (1-based; negative counts from the end)
// with the ARD's array size as the rowset size, the total learnt from the
// server while unknown: 0 with rg's start and rows wanted; 100 with the
// cursor parked before the first row (a = 0, or |a| past the total and
// above the rowset size) or after the last (a past the total), rowset size
// 0; -1 (failure recorded on the statement).
i32 dpi_locate_abs(dpi_stmt* stmt, i64 a, dpi_fetch_range* rg);
