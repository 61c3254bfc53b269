// The public functions of connection attributes: each calls its worker
// (con/dpi_attr_con.cpp) between the ENTER and EXIT lines of the API call
// trace.
#include "dpi/con/dpi_attr.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

DPIRETURN dpi_set_con_attr(dhcon con, sdint4 attr, dpointer value, sdint4 len) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_SET_CON_ATTR,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(dpi_set_con_attr_inner(static_cast<dpi_con*>(con), attr, value, len));
      },
      con, attr, value, len));
}

DPIRETURN dpi_get_con_attr(dhcon con, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_CON_ATTR,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(dpi_get_con_attr_inner(static_cast<dpi_con*>(con), attr, out, len, out_len));
      },
      con, attr, out, len, out_len));
}
