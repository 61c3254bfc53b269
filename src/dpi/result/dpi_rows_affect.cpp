// The rows of the current result: for a query the total row count (a
// forward-only cursor reads on to the end when the rows after the current
// rowset follow the rows it holds, else the count is -1), for changes the
// count of the last reply.
#include "dpi/result/dpi_rows_affect.h"

#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/result/dpi_stmt_req.h"

namespace {

// The total of a query: 0 or -1 (failure).
i32 query_rows(dpi_stmt* stmt, i64* count) {
  dpi_cursor* cur = stmt->cursor;
  *count = -1;
  if (cur == nullptr || cur->valid == 0) return 0;
  if (stmt->cursor_type == 0 && cur->form == DPI_FORM_ROWS) {
    if (cur->pos == DPI_POS_BEFORE) return 0;
    i64 next = cur->pos == DPI_POS_AFTER ? cur->total_rows : cur->pos - 1 + cur->rowset_sz;
    while (cur->total_rows == DPI_TOTAL_UNKNOWN || next < cur->total_rows) {
      if (next != cur->first_row + cur->rows_held) return 0;
      i64 got = 0;
      const i32 rc = dpi_fetch_data(stmt, next, DPI_TOTAL_UNKNOWN, &got);
      if (rc != 0 && rc != 1 && rc != 100) return -1;
      if (got == 0 || cur->rows_held == 0) break;
      next = cur->first_row + cur->rows_held;
    }
  }
  i64 total = cur->total_rows;
  if (total == DPI_TOTAL_UNKNOWN) {
    const i32 rc = dpi_get_resultset_row_num(stmt, &total);
    if (rc != 0 && rc != 1) return -1;
  }
  *count = total;
  return 0;
}

}  // namespace

void dpi_rows_affect_reset(dpi_stmt* stmt) {
  if (stmt->diag.row_count != DPI_ROWS_NEVER) stmt->diag.row_count = -1;
  stmt->cur_fcode = 0;
  stmt->diag.fcode = 0;
}

i32 dpi_get_rows_affect(dpi_stmt* stmt, i64* count) {
  i32 f = stmt->cur_fcode != 0 ? stmt->cur_fcode : stmt->fcode;
  // A bulk or positioned change on the result leaves its own function
  // code and rows in the diagnostic head until the next execution.
  if (stmt->diag.fcode != 0) f = stmt->diag.fcode;
  switch (f) {
    case 1:
      return query_rows(stmt, count);
    case 2: case 3: case 4: case 28: case 43: case 44: case 69:
      *count = stmt->diag.row_count;
      return 0;
    default:
      *count = -1;
      return 0;
  }
}
