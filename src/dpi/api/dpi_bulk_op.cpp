// dpi_bulk_operation: add, update or delete the rows of the rowset by
// bookmark, or fetch rows by their bookmarks, from the buffers bound to
// the ARD.
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/stmt/dpi_bulk.h"
#include "dpi/result/dpi_fetch_bookmark.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

namespace {

// The bookmark of application row t: the bookmark record's buffer at the
// bind offset, stepped by the row size (row-wise) or the buffer length.
const u8* bookmark_at(const dpi_desc* ard, u64 t) {
  const dpi_bookmark_rec& bm = ard->bookmark;
  // Without a bookmark buffer there is no address to step from; the caller turns this NULL into an
  // invalid bookmark error for the row.
  if (bm.data == nullptr) return nullptr;
  const i64 off = ard->bind_offset != nullptr ? *ard->bind_offset : 0;
  // With offset 0, bind_type 0 and buf_len 12, row 2 is read at byte 24. With bind_type 40 it is
  // read at byte 80.
  const i64 step = ard->bind_type != 0 ? ard->bind_type : bm.buf_len;
  return static_cast<const u8*>(bm.data) + off + static_cast<i64>(t) * step;
}

// Handles the rows one by one, and a failed row does not stop those after it. The status array and
// the processed count are optional, and each is skipped when its pointer is NULL.
i32 fetch_by_bookmarks(dpi_stmt* stmt, u64 n) {
  dpi_desc* ard = stmt->cur_ard;
  u16* status = stmt->ird.status_ptr;
  const u16* ops = ard->operation_ptr;
  u64 fetched = 0;
  bool error = false;
  i32 last = DSQL_SUCCESS;
  for (u64 t = 0; t < n; ++t) {
    // An ignored row changes neither the count nor the result, so a rowset in which every row is
    // ignored returns the initial DSQL_SUCCESS.
    if (ops != nullptr && ops[t] == DSQL_ROW_IGNORE) {
      if (status != nullptr) status[t] = DSQL_ROW_IGNORE;
      continue;
    }
    const u8* bm = bookmark_at(ard, t);
    // A bookmark buffer shorter than 12 bytes is refused before the fetch can read from it. The
    // diagnostic counts rows from 1, so t = 0 is reported as row 1.
    if (bm == nullptr || ard->bookmark.buf_len < 12) {
      dpi_stmt_diag(stmt, DPI_ERR_INVALID_BOOKMARK, -1, static_cast<i64>(t) + 1);
      last = DSQL_ERROR;
    } else {
      last = dpi_fetch_bookmark(stmt, bm, static_cast<i64>(t), 1);
    }
    if (last == DSQL_SUCCESS || last == DSQL_SUCCESS_WITH_INFO) {
      if (status != nullptr) status[t] = DSQL_ROW_IGNORE;  // 1: fetched by bookmark
      fetched++;
    } else {
      if (status != nullptr) status[t] = DSQL_ROW_ERROR;
      error = true;
    }
  }
  if (stmt->ird.processed_ptr != nullptr) *stmt->ird.processed_ptr = fetched;
  // With 5 rows of which 1 failed, fetched is 4 and the call succeeds with information; if no row
  // was fetched, it is an error.
  if (error) return fetched != 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
  return last;
}

i16 bulk_operation(dpi_stmt* stmt, u16 op) {
  // Must come before the clear, which already writes to the statement.
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  // This range test lets the default case of the switch below stand for DSQL_FETCH_BY_BOOKMARK
  // alone.
  if (op < DSQL_ADD || op > DSQL_FETCH_BY_BOOKMARK)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_OPERATION);
  dpi_cursor* cur = stmt->cursor;
  if (stmt->cursor_open == 0 || cur == nullptr || cur->valid == 0)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CURSOR_STATUS);
  // Fetching changes no row, so it is also allowed on a read-only result set.
  if (op != DSQL_FETCH_BY_BOOKMARK && stmt->updatable == 0)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_RESULTSET_READONLY);
  if (stmt->ird.count == 0)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_GENERAL);  // no column names the table
  // The row count is the array size of the current ARD, so the operations cover rows 0 to n - 1.
  const u64 n = stmt->cur_ard->array_size;
  switch (op) {
    case DSQL_ADD: return static_cast<i16>(dpi_bulk_insert(stmt, DPI_BULK_BY_BOOKMARK, 0, n));
    case DSQL_UPDATE_BY_BOOKMARK: return static_cast<i16>(dpi_bulk_update(stmt, DPI_BULK_BY_BOOKMARK, 0, n));
    case DSQL_DELETE_BY_BOOKMARK: return static_cast<i16>(dpi_bulk_delete(stmt, DPI_BULK_BY_BOOKMARK, 0, n));
    default: return static_cast<i16>(fetch_by_bookmarks(stmt, n));
  }
}

}  // namespace

DPIRETURN dpi_bulk_operation(dhstmt stmt, udint2 op) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_BULK_OPERATION, [&]() -> DPIRETURN { return bulk_operation(static_cast<dpi_stmt*>(stmt), op); }, stmt,
      op));
}
