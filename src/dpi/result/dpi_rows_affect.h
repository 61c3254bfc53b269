// The rows of the statement's current result, by its function code.
#pragma once

#include "dpi/result/dpi_stmt_rec.h"

// *count: a query's total row count (-1 without a valid cursor, or when a
// forward-only cursor would have to skip rows the application did not
// read; an unknown total is asked of the server), the last reply's row
// count for changes (function codes 2, 3, 4, 28, 43, 44, 69), else -1.
// 0, or -1 with the failed exchange recorded on the statement.
i32 dpi_get_rows_affect(dpi_stmt* stmt, i64* count);
// An execution starts: the result before it is no longer the current one,
// and until a reply gives the new result's rows the count is -1, so an
// execution refused by the server or before anything is sent leaves -1
// (a statement never executed stays so).  Every execution calls it once,
// before its checks of the bindings, not when it completes an
// asynchronous call.
void dpi_rows_affect_reset(dpi_stmt* stmt);
