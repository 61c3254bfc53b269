// The statement's next result and the row count of the current one.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

// The next result of the statement: 0, 1, 100 (none: the cursor closed),
// -1 or -2.
DPIRETURN dpi_more_results_inner(dpi_stmt* stmt);
// The rows of the current result into *count: 0, -1 (-70026 nothing
// executed yet, or a failed exchange) or -2.
DPIRETURN dpi_row_count_inner(dpi_stmt* stmt, i64* count);
