// Closing a statement's cursor: CLOSE_STMT while the server still holds
// rows of a query, then the statement reset for a closed cursor.
#include "dpi/stmt/dpi_close_cursor.h"

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/msgbuf.h"

namespace {

// Ends a statement's open cursor, telling the server when needed and then resetting the local
// state, with an outer call that checks the handle and pending asynchronous work and reduces the
// outcome to a return code.
constexpr i16 CMD_CLOSE_STMT = 17;

}  // namespace

i32 dpi_close_cursor_low(dpi_stmt* stmt) {
  dpi_cursor* cur = stmt->cursor;
  if (stmt->cursor_open == 0 || cur == nullptr || cur->valid == 0)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CURSOR_STATUS);
  i32 rc = 0;
  // Once total_rows is known, no message is sent and the close is purely local.
  if (stmt->fcode == 1 && cur->total_rows == DPI_TOTAL_UNKNOWN) {
    dpi_con* con = stmt->con;
    msgbuf* buf = dpi_alloc_con_msgbuf(con);
    if (buf == nullptr) {
      rc = dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
    } else {
      dpi_req_nsimple(buf, CMD_CLOSE_STMT, stmt);
      // A recorded server index directs the request to the server holding the cursor; a negative
      // one leaves the buffer's own selection.
      if (stmt->cursor_svr >= 0) buf->svr_sel = stmt->cursor_svr;
      const i32 x = dpi_msg(con, buf);
      rc = x != DPI_SUCCESS ? dpi_fail(&stmt->diag, &stmt->con->cnvt, x)
                            : dpi_resp_nsimple(&stmt->diag, buf, &con->cnvt);
      dpi_release_con_msgbuf(con, buf);
    }
  }
  // Runs even after a failed exchange, so the cursor is closed locally while rc still reports the
  // error.
  dpi_reset_desc_ids_for_fetch(&stmt->ird);
  dpi_reset_desc_ids_for_fetch(&stmt->ipd);
  stmt_reset_for_close_cursor(stmt);
  return rc;
}

i32 dpi_close_cursor_inner(dpi_stmt* stmt) {
  if (!dpi_stmt_usable(stmt)) return -2;
  dpi_diag_clear(&stmt->diag);
  const i32 a = dpi_check_async(stmt, 0);
  if (a != 0) return a;
  const i32 rc = dpi_close_cursor_low(stmt);
  return rc < 0 ? -1 : (stmt->diag.count != 0 ? 1 : 0);
}
