// The library's own statements on a connection: a temporary statement
// runs the text as an inner statement (the session read-only procedure of
// the access-mode attribute, the settings query after login).
#include "dpi/dpi_codes.h"
#include "dpi/dpi_con.h"
#include "dpi/dpi_exec.h"
#include "dpi/dpi_hndl.h"
#include "dpi/dpi_own_sql.h"
#include "dpi/dpi_stmt_api.h"

i32 dpi_exec_own_sql(dpi_con* con, const char* sql, i32 keep_diag) {
  dpi_stmt* tmp = nullptr;
  if (dpi_alloc_stmt_inner(con, &tmp) != 0) return -1;
  const i32 rc = dpi_exec_direct_inner(tmp, sql, 1, -1, DPI_FID_NONE);
  if (rc < 0 && keep_diag != 0) dpi_copy_diag_info(&tmp->diag, &con->diag);
  dpi_free_stmt_inner(tmp, 0);
  return rc;
}

i32 dpi_query_ini_settings(dpi_con* con) {
  if (con->proto_level > 15) return 0;
  const u8 autocommit = con->autocommit;
  con->autocommit = 1;
  // The rows are read once fetching lands; until then every setting keeps
  // its default, as it does when the query fails.
  dpi_exec_own_sql(con,
                   "SELECT PARA_NAME, PARA_VALUE FROM V$QZ_INI WHERE PARA_NAME IN ('MPP_INI', 'MAX_EP_SITES', "
                   "'DPC_MODE', 'COMPATIBLE_MODE')",
                   0);
  con->autocommit = autocommit;
  return 0;
}
