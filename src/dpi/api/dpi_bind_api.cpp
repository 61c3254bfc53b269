// The public binding functions: parameters and result columns bound to
// application buffers and unbound.  Each calls its worker between the
// ENTER and EXIT lines of the API call trace.
#include "dpi/result/dpi_col.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

namespace {

// Only a cast: it neither checks the handle nor tests it for NULL.
dpi_stmt* st(dhstmt h) { return static_cast<dpi_stmt*>(h); }

}  // namespace

// The form with a single indicator array. It shares dpi_bind_param_inner with dpi_bind_param2, so
// a change in that worker reaches both.
DPIRETURN dpi_bind_param(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype, ulength prec,
                         sdint2 scale, dpointer data, slength buf_len, slength* ind) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_BIND_PARAM,
      [&]() -> DPIRETURN {
        // The nullptr stands in the place of ind2, which this form does not offer; the closing 0
        // is the same in both forms.
        return dpi_bind_param_inner(st(stmt), n, direction, ctype, sqltype, prec, scale, data, buf_len, ind, nullptr,
                                    0);
      },
      stmt, n, direction, ctype, sqltype, prec, scale, data, buf_len, ind));
}

// Differs from dpi_bind_param in handing the caller's second indicator pointer to the worker and
// in having its own trace id, so the trace tells the two calls apart.
DPIRETURN dpi_bind_param2(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype, ulength prec,
                          sdint2 scale, dpointer data, slength buf_len, slength* ind, slength* ind2) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_BIND_PARAM2,
      [&]() -> DPIRETURN {
        return dpi_bind_param_inner(st(stmt), n, direction, ctype, sqltype, prec, scale, data, buf_len, ind, ind2, 0);
      },
      stmt, n, direction, ctype, sqltype, prec, scale, data, buf_len, ind, ind2));
}

// Takes no parameter number: the request concerns the statement as a whole.
DPIRETURN dpi_unbind_params(dhstmt stmt) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_UNBIND_PARAMS, [&]() -> DPIRETURN { return dpi_unbind_params_inner(st(stmt)); }, stmt));
}

// Passes nullptr as the worker's last argument, where dpi_bind_col2 passes the caller's copied
// pointer. Otherwise the two make the same worker call.
DPIRETURN dpi_bind_col(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_BIND_COL,
      [&]() -> DPIRETURN { return dpi_bind_col_inner(st(stmt), n, ctype, buf, buf_len, ind, nullptr); }, stmt, n, ctype,
      buf, buf_len, ind));
}

// Here ind and copied are separate arrays given by the caller. Both have the type slength*, so the
// compiler would not notice if they were swapped in the worker call.
DPIRETURN dpi_bind_col2(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                        slength* copied) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_BIND_COL2,
      [&]() -> DPIRETURN { return dpi_bind_col_inner(st(stmt), n, ctype, buf, buf_len, ind, copied); }, stmt, n, ctype,
      buf, buf_len, ind, copied));
}

// The counterpart of dpi_unbind_params for result columns; it likewise names no single column.
DPIRETURN dpi_unbind_columns(dhstmt stmt) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_UNBIND_COLUMNS, [&]() -> DPIRETURN { return dpi_unbind_columns_inner(st(stmt)); }, stmt));
}
