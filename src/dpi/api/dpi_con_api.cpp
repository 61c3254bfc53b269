// The public functions of logout, transactions and the forced drop: each
// calls its worker, logout and the transactions between the ENTER and EXIT
// lines of the API call trace.
#include "dpi/con/dpi_con_rec.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/trc/dpi_trc_call.h"
#include "qzdpi.h"

DPIRETURN dpi_logout(dhcon con) {
  return dpi_trc_call(
      DPI_TRC_LOGOUT,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_logout_inner(static_cast<dpi_con*>(con))); }, con);
}
DPIRETURN dpi_commit(dhcon con) {
  return dpi_trc_call(
      DPI_TRC_COMMIT,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_commit_inner(static_cast<dpi_con*>(con))); }, con);
}
DPIRETURN dpi_rollback(dhcon con) {
  return dpi_trc_call(
      DPI_TRC_ROLLBACK,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_rollback_inner(static_cast<dpi_con*>(con))); }, con);
}
DPIRETURN dpi_kill_con(dhcon con) { return static_cast<DPIRETURN>(dpi_kill_con_inner(static_cast<dpi_con*>(con))); }

