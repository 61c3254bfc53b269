// Cancel.  With no call running on the statement, cancel closes the
// statement's cursor state, or, while a request of the connection runs (or
// an asynchronous call is pending), asks the server to end the session's
// operation.  With a call running on the statement (dpi_cancel is meant to
// be called from another thread while dpi_exec runs), that call owns the
// statement: cancel marks it, so that it stops at its next request
// boundary, and asks the server to end the session's operation; it never
// touches the statement's diagnostics, buffers or cursor.  Asking the
// server means logging in on a new connection of the same environment to
// the server that runs the request, as the same user, and running
// "SP_CANCEL_SESSION_OPERATION(<session id>)" there; it never waits for
// the running request.
#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_attr.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/stmt/dpi_cancel.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_logon.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qz/os.h"

namespace {

constexpr size_t HOST_TEXT = DPI_CANCEL_HOST_MAX + 1;


// Copies the connection settings the cancel connection needs: its server's
// port and credentials, and the transport (protocol and reliable-UDP mode)
// of the connection it cancels for, since the server listens on that one.
void copy_settings(dpi_con* to, const dpi_con* from, const dpi_con_svr* rec) {
  dpi_set_con_attr_inner(to, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(static_cast<intptr_t>(from->protocol)), 0);
  dpi_set_con_attr_inner(to, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(static_cast<intptr_t>(from->udp_mode)), 0);
  i32 port = rec->host_port;
  dpi_set_con_attr_inner(to, DSQL_ATTR_LOGIN_PORT, reinterpret_cast<void*>(static_cast<intptr_t>(port)), 0);
  if (rec->ssl_path[0] != '\0') {
    dpi_set_con_attr_inner(to, DSQL_ATTR_SSL_PATH, const_cast<char*>(rec->ssl_path), DSQL_NTS);
    dpi_set_con_attr_inner(to, DSQL_ATTR_SSL_PWD, const_cast<char*>(rec->ssl_pwd), DSQL_NTS);
  }
  if (rec->ukey_name[0] != '\0') {
    dpi_set_con_attr_inner(to, DSQL_ATTR_UKEY_NAME, const_cast<char*>(rec->ukey_name), DSQL_NTS);
    dpi_set_con_attr_inner(to, DSQL_ATTR_UKEY_PIN, const_cast<char*>(rec->ukey_pin), DSQL_NTS);
  }
}

void copy_diag(dpi_diag* from, dpi_diag* to) {
  if (to != nullptr) dpi_copy_diag_info(from, to);
}

// The temporary statement's work; its failures are copied to diag.
i32 run_cancel(dpi_diag* diag, dpi_con* other, i64 session) {
  dpi_stmt* tmp = nullptr;
  if (dpi_alloc_stmt_inner(other, &tmp) != 0) {
    copy_diag(&other->diag, diag);
    return -1;
  }
  char sql[64];
  (void)std::snprintf(sql, sizeof sql, "SP_CANCEL_SESSION_OPERATION(%lld)", static_cast<long long>(session));
  const i32 rc = dpi_exec_direct_inner(tmp, sql, 1, -1, DPI_FID_NONE);
  if (rc < 0) copy_diag(&tmp->diag, diag);
  dpi_free_stmt_inner(tmp, 0);
  return rc;
}

DPIRETURN api_code(i32 rc) { return static_cast<DPIRETURN>(rc < 0 ? DSQL_ERROR : DSQL_SUCCESS); }

// The statement is idle and claimed by this cancel.
DPIRETURN cancel_idle(dpi_stmt* stmt) {
  dpi_diag_clear(&stmt->diag);
  if (stmt->async_fid != 0) {
    // Its own asynchronous call: stopped on the server, still to be
    // collected (or dropped) whatever the server answered, so that the
    // link stays in step and the connection can still be freed.
    const i32 rc = dpi_cancel_svr_op(stmt, &stmt->diag);
    stmt->async_cancelled = 1;
    return api_code(rc);
  }
  dpi_con* con = stmt->con;
  bool busy = os_shared_mutex_try_enter(&con->req_mutex) == 0;
  if (!busy) {
    // Read under the request mutex, which every change of it holds.
    busy = con->async_pending != 0;
    dpi_shared_mutex_exit(&con->req_mutex);
  }
  if (busy) return api_code(dpi_cancel_svr_op(stmt, &stmt->diag));
  stmt_reset_for_close_cursor(stmt);
  return DSQL_SUCCESS;
}

}  // namespace

i32 dpi_cancel_svr_op(dpi_stmt* stmt, dpi_diag* diag) {
  dpi_con* con = stmt->con;
  const dpi_con_svr* rec = &con->svr[os_interlock_read(&con->svr_sel) != 0 ? 1 : 0];
  const i64 session = rec->session_id;
  dpi_con* other = nullptr;
  i32 rc = dpi_alloc_con_inner(con->env, &other);
  if (rc != 0) {
    if (diag != nullptr) dpi_env_diag_copy_to(con->env, diag);
    return rc;
  }
  // The link is the cancel's own: held alone, so that a call over the whole
  // environment (dpi_end_tran) passes it by.
  (void)dpi_hreg_pin_alone(other, DPI_HNDL_CON);
  copy_settings(other, con, rec);
  char host[HOST_TEXT];
  dpi_cancel_host_text(rec->host, host);
  rc = dpi_login_inner(other, host, rec->user, rec->pwd);
  if (rc < 0) copy_diag(&other->diag, diag);
  else rc = run_cancel(diag, other, session);
  dpi_logout_inner(other);
  dpi_free_con_inner(other);
  dpi_hreg_unpin(other, DPI_HNDL_CON);
  return rc;
}

void dpi_cancel_host_text(const char* host, char* out) {
  if (std::strchr(host, ':') != nullptr) (void)std::snprintf(out, HOST_TEXT, "[%s]", host);
  else (void)std::snprintf(out, HOST_TEXT, "%s", host);
}

DPIRETURN dpi_cancel_inner(dpi_stmt* stmt) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  const dpi_cancel_find found = dpi_stmt_cancel_begin(stmt);
  DPIRETURN rc = DSQL_SUCCESS;
  if (found == DPI_CANCEL_IDLE) rc = cancel_idle(stmt);
  else if (found == DPI_CANCEL_RUNNING) rc = api_code(dpi_cancel_svr_op(stmt, nullptr));
  dpi_stmt_cancel_end(stmt, found);
  return rc;
}
