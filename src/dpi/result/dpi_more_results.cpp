// The statement's next result and the row count of the current one.
// More results: MORE_RESULT opens the next result set or row count; once
// the server said there is none, the cursor is closed and the answer is
// 100.  Row count: for a query the total row count (a forward-only cursor
// reads on to the end when the rows after the current rowset follow the
// rows it holds, else the count is -1), for changes the count of the last
// reply.  With streamed output parameters, once the server has no
// further result each call moves to the next output row (101) until the
// rows are used up (100).
#include "dpi/wire/dpi_codes.h"
#include "dpi/result/dpi_more_results.h"
#include "dpi/result/dpi_getdata_out.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_stmt_req.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_misc.h"

namespace {

// The diagnostic header's row count before any execution.
bool never_executed(const dpi_stmt* stmt) { return stmt->diag.row_count == -99; }

// The total of a query: the count, or -1 when it cannot be known without
// skipping rows the application did not read.  0/1 or -1 (failure).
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

DPIRETURN dpi_more_results_inner(dpi_stmt* stmt) {
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_MORE_RESULTS) != 0) return DSQL_ERROR;
  if (stmt->no_more_results != 0) {
    if (stmt->out_streamed != 0) return dpi_next_out_row(stmt);
    if (stmt->cursor_open != 0 && dpi_close_cursor_low(stmt) < 0) return DSQL_ERROR;
    return DSQL_NO_DATA;
  }
  const i32 rc = dpi_more_results_low(stmt, 0);
  if (rc == DSQL_NO_DATA && stmt->out_streamed != 0) {
    // The server has no further result: the streamed output rows follow.
    if (stmt->out_row < 1) stmt->out_row = 1;
    for (u32 k = 1; k <= stmt->ipd.count; ++k) dpi_ipd(&stmt->ipd, k)->getdata_offset = 0;
    stmt->has_out_params = 1;
    stmt->out_data_avail = 1;
    stmt->last_out_stream = -1;
    return DSQL_PARAM_DATA_AVAILABLE;
  }
  return static_cast<DPIRETURN>(rc);
}

DPIRETURN dpi_row_count_inner(dpi_stmt* stmt, i64* count) {
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (never_executed(stmt)) {
    dpi_stmt_diag(stmt, DPI_ERR_FUNC_SEQUENCE, -1, -1);
    return DSQL_ERROR;
  }
  if (count == nullptr) return DSQL_SUCCESS;
  const i32 f = stmt->cur_fcode != 0 ? stmt->cur_fcode : stmt->fcode;
  switch (f) {
    case 1:
      return query_rows(stmt, count) < 0 ? DSQL_ERROR : DSQL_SUCCESS;
    case 2: case 3: case 4: case 28: case 43: case 44: case 69:
      *count = stmt->diag.row_count;
      return DSQL_SUCCESS;
    default:
      *count = -1;
      return DSQL_SUCCESS;
  }
}
