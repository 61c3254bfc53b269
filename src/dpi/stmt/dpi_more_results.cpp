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
#include "dpi/stmt/dpi_more_results.h"
#include "dpi/stmt/dpi_getdata_out.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_rows_affect.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/stmt/dpi_close_cursor.h"

namespace {

// The diagnostic header's row count before any execution.
bool never_executed(const dpi_stmt* stmt) { return stmt->diag.row_count == DPI_ROWS_NEVER; }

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
    dpi_reset_out_offsets(stmt);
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
  return dpi_get_rows_affect(stmt, count) < 0 ? DSQL_ERROR : DSQL_SUCCESS;
}
