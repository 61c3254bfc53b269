// The public functions of login, logout, transactions, the forced drop and
// the server probe: each calls its worker, all but the forced drop between
// the ENTER and EXIT lines of the API call trace.
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_logon.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

DPIRETURN dpi_logout(dhcon con) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_LOGOUT,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_logout_inner(static_cast<dpi_con*>(con))); }, con));
}
DPIRETURN dpi_commit(dhcon con) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_COMMIT,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_commit_inner(static_cast<dpi_con*>(con))); }, con));
}
DPIRETURN dpi_rollback(dhcon con) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_ROLLBACK,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_rollback_inner(static_cast<dpi_con*>(con))); }, con));
}
// Beside a call that waits for the server, then in its turn: the link is
// shut down first, so that such a call returns -70019 and gives the lock
// up; then the session is dropped under the lock.
DPIRETURN dpi_kill_con(dhcon con) {
  {
    const dpi_use beside(con, DPI_HNDL_CON, DPI_USE_PIN);
    if (beside) dpi_con_shut_link(static_cast<dpi_con*>(con));
  }
  const dpi_use use(con, DPI_HNDL_CON, DPI_USE_KILL);
  return use.done(static_cast<DPIRETURN>(dpi_kill_con_inner(static_cast<dpi_con*>(con))));
}
DPIRETURN dpi_login(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_LOGIN,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(dpi_login_inner(static_cast<dpi_con*>(con), reinterpret_cast<const char*>(server),
                                                      reinterpret_cast<const char*>(user),
                                                      reinterpret_cast<const char*>(pwd)));
      },
      con, server, user, pwd));
}

DPIRETURN dpi_login2(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd, dpi_login_opt* opt) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_LOGIN2,
      [&]() -> DPIRETURN {
        return static_cast<DPIRETURN>(
            dpi_login2_inner(static_cast<dpi_con*>(con), reinterpret_cast<const char*>(server),
                             reinterpret_cast<const char*>(user), reinterpret_cast<const char*>(pwd), opt));
      },
      con, server, user, pwd, opt));
}

sdint4 dpi_server_is_alive(sdbyte* server, udint2 port) {
  return dpi_trc_call(
      DPI_TRC_SERVER_IS_ALIVE,
      [&]() -> sdint4 { return dpi_server_is_alive_inner(reinterpret_cast<const char*>(server), port); }, server, port);
}
