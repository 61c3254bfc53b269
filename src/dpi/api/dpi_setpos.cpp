// Positioned operations on the rowset of an open result: the checks of
// row number, updatability, cursor type and concurrency, positioning
// (the row later get-data calls read), and update, delete and add of one
// row or of the whole rowset through the cursor.
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/stmt/dpi_bulk.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

namespace {

bool changes(u16 op) { return op == DSQL_UPDATE || op == DSQL_DELETE || op == DSQL_ADD; }

i16 set_pos(dpi_stmt* stmt, u64 row, u16 op, u16 lock) {
  (void)lock;  // lock types are accepted and change nothing
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  dpi_cursor* cur = stmt->cursor;
  if (stmt->cursor_open == 0 || cur == nullptr || cur->valid == 0)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CURSOR_STATUS);
  const u64 rowset = stmt->cur_ard->array_size;
  const u64 held = cur->rowset_sz > 0 ? static_cast<u64>(cur->rowset_sz) : 0;
  if (row > rowset || row > held) {
    // Past the rows of the rowset only a row can be added.
    if (op != DSQL_ADD) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_ROW_VALUE_OUT_OF_RANGE);
    if (stmt->updatable == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_RESULTSET_READONLY);
  } else if (changes(op) && stmt->updatable == 0) {
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_RESULTSET_READONLY);
  }
  if (stmt->cursor_type == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_CURSOR_TYPE);
  if (stmt->concurrency == 1 && (op == DSQL_UPDATE || op == DSQL_DELETE))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_CONCURRENCY);
  if (stmt->ird.count == 0)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_GENERAL);  // no column names the table
  switch (op) {
    case DSQL_POSITION:
      if (row == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_OPERATION);
      dpi_reset_desc_ids_for_fetch(&stmt->ird);
      cur->rowset_off = static_cast<i64>(row - 1);
      return DSQL_SUCCESS;
    case DSQL_REFRESH:
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_SUPPORT);
    case DSQL_UPDATE:
    case DSQL_DELETE:
    case DSQL_ADD: {
      // Row r alone (application row r - 1), or every row of the rowset.
      const u64 first = row == 0 ? 0 : row - 1;
      const u64 count = row == 0 ? rowset : 1;
      const i32 rc = op == DSQL_UPDATE   ? dpi_bulk_update(stmt, DPI_BULK_BY_CURSOR, first, count)
                     : op == DSQL_DELETE ? dpi_bulk_delete(stmt, DPI_BULK_BY_CURSOR, first, count)
                                         : dpi_bulk_insert(stmt, DPI_BULK_BY_CURSOR, first, count);
      return static_cast<i16>(rc);
    }
    default:
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_OPERATION);
  }
}

}  // namespace

DPIRETURN dpi_set_pos(dhstmt stmt, ulength row, udint2 op, udint2 lock) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_SET_POS, [&]() -> DPIRETURN { return set_pos(static_cast<dpi_stmt*>(stmt), row, op, lock); }, stmt, row,
      op, lock));
}
