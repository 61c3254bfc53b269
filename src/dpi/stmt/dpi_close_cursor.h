// Closing a statement's cursor.
#pragma once

#include "qz/base.h"

struct dpi_stmt;

// Closes the open cursor: CLOSE_STMT while the server still holds rows of
// a query, then the statement reset for a closed cursor.  0, 1, or -1
// (-70027 without an open cursor, or the exchange's failure).
i32 dpi_close_cursor_low(dpi_stmt* stmt);
i32 dpi_close_cursor_inner(dpi_stmt* stmt);
