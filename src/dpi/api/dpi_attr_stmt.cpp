// The statement attribute entries: each traces its call and runs the
// worker of the statement room (stmt/dpi_stmt_attr).
#include "dpi/stmt/dpi_stmt_attr.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

// The use object is made before the trace starts and lives until the return, so it spans the whole
// worker call. Its done() receives the final code.
DPIRETURN dpi_set_stmt_attr(dhstmt stmt, sdint4 attr, dpointer value, sdint4 len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_SET_STMT_ATTR,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(dpi_set_stmt_attr_inner(static_cast<dpi_stmt*>(stmt), attr, value, len));
      },
      stmt, attr, value, len));
}

// The lambda captures by reference, so the worker writes straight into the caller's out and
// out_len. This entry tests neither pointer and leaves that to the worker.
DPIRETURN dpi_get_stmt_attr(dhstmt stmt, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_STMT_ATTR,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(dpi_get_stmt_attr_inner(static_cast<dpi_stmt*>(stmt), attr, out, len, out_len));
      },
      stmt, attr, out, len, out_len));
}
