// Cancel.  With no call running on the statement, cancel closes the
// statement's cursor state, or, while an asynchronous call of the
// connection is pending or a call on another of its handles runs, asks the
// server to end the session's operation.  With a call running on the
// statement (dpi_cancel is meant to be called from another thread while
// dpi_exec runs), that call owns the statement: cancel marks it, so that
// it stops at its next request boundary, and asks the server to end the
// session's operation; it never touches the statement's diagnostics,
// buffers or cursor.  Asking the server means logging in on a new
// connection of the same environment to the server that runs the request,
// as the same user, and running "SP_CANCEL_SESSION_OPERATION(<session
// id>)" there; it never waits for the running request.  That connection is
// the cancel's own: it holds its call lock from its allocation to its
// free, so a call over the whole environment meets it only as a
// connection that is gone.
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
#include "dpi/wire/dpi_msg.h"
#include "qz/os.h"

namespace {

constexpr size_t HOST_TEXT = DPI_CANCEL_HOST_MAX + 1;


// Copies the connection settings the cancel connection needs: its server's
// port and credentials, and the transport (protocol and reliable-UDP mode)
// of the connection it cancels for, since the server listens on that one.
void copy_settings(dpi_con* to, const dpi_cancel_ticket* t, const dpi_cancel_svr* rec) {
  dpi_set_con_attr_inner(to, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(static_cast<intptr_t>(t->protocol)), 0);
  dpi_set_con_attr_inner(to, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(static_cast<intptr_t>(t->udp_mode)), 0);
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

// No call runs on the statement, and this cancel holds its connection.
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
  if (dpi_wire_async_pending(stmt->con) != 0) return api_code(dpi_cancel_svr_op(stmt, &stmt->diag));
  stmt_reset_for_close_cursor(stmt);
  return DSQL_SUCCESS;
}

// The ticket scrubbed from the stack whatever path leaves.
struct ticket_copy {
  dpi_cancel_ticket t;
  ~ticket_copy() { explicit_bzero(&t, sizeof t); }
};

}  // namespace

i32 dpi_cancel_svr_op(dpi_stmt* stmt, dpi_diag* diag) {
  dpi_con* con = stmt->con;
  ticket_copy tc;
  dpi_con_read_ticket(con, &tc.t);
  const dpi_cancel_svr* rec = &tc.t.svr[os_interlock_read(&con->svr_sel) != 0 ? 1 : 0];
  // No session: nothing runs on the server to be ended.
  if (rec->live == 0) return 0;
  dpi_con* other = nullptr;
  i32 rc = dpi_alloc_con_inner(con->env, &other);
  if (rc != 0) {
    if (diag != nullptr) dpi_env_diag_copy_to(con->env, diag);
    return rc;
  }
  dpi_con_call_enter(other);
  copy_settings(other, &tc.t, rec);
  char host[HOST_TEXT];
  dpi_cancel_host_text(rec->host, host);
  rc = dpi_login_inner(other, host, rec->user, rec->pwd);
  if (rc < 0) copy_diag(&other->diag, diag);
  else rc = run_cancel(diag, other, rec->session_id);
  dpi_logout_inner(other);
  dpi_free_con_inner(other);
  dpi_con_call_leave(other);
  return rc;
}

void dpi_cancel_host_text(const char* host, char* out) {
  if (std::strchr(host, ':') != nullptr) (void)std::snprintf(out, HOST_TEXT, "[%s]", host);
  else (void)std::snprintf(out, HOST_TEXT, "%s", host);
}

DPIRETURN dpi_cancel_inner(dpi_stmt* stmt) {
  // Its tag only: whether it is usable is the running call's to know.
  if (dpi_stmt_is_valid(stmt) == 0) return DSQL_INVALID_HANDLE;
  if (dpi_stmt_cancel_mark(stmt) != 0) return api_code(dpi_cancel_svr_op(stmt, nullptr));
  dpi_con* con = stmt->con;
  if (dpi_con_call_try(con) == 0) return api_code(dpi_cancel_svr_op(stmt, nullptr));
  // The statement may have been freed, or made unusable, before the lock
  // was had.
  const DPIRETURN rc = dpi_stmt_usable(stmt) != 0 ? cancel_idle(stmt) : DSQL_INVALID_HANDLE;
  dpi_con_call_leave(con);
  return rc;
}
