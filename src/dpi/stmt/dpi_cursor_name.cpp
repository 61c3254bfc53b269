// Cursor names.  A statement's default name is "QZ7CUR" and its server
// statement id; the application may read it and replace it.  A new name
// may not be empty, may not exceed 128 characters and may not be a prefix
// (ignoring case) of the current name; it is sent to the server with
// SET_CUR_NAME and, under read-write separation, to the second server as
// well (a refusal there sends the statement's requests to the primary).
// The name goes as SQL text does, converted from the statement's SQL code
// page, and is judged as SQL text is before it is sent.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/core/dpi_text_zero.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_sql_text.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"

namespace {

bool starts_with(const char* name, const char* prefix, size_t n) {
  return std::strlen(name) >= n && strncasecmp(name, prefix, n) == 0;
}

}  // namespace

void dpi_create_default_cursorname(dpi_stmt* s) {
  (void)std::snprintf(s->cur_name, sizeof s->cur_name, "QZ7CUR%ld", static_cast<long>(s->svr_stmt_id[0]));
  if (s->con->rw_active != 0)
    (void)std::snprintf(s->cur_name2, sizeof s->cur_name2, "QZ7CUR%ld", static_cast<long>(s->svr_stmt_id[1]));
  s->cur_name_set = 0;
}

// The application never named the cursor, and the name still has the
// default's form ("QZ7CUR" and a statement id, any case).
char* dpi_get_cur_name_ptr(dpi_stmt* stmt) { return stmt->cur_name; }

i32 dpi_stmt_has_default_cur_name(const dpi_stmt* s) {
  if (s->cur_name_set != 0 || strncasecmp(s->cur_name, "QZ7CUR", 6) != 0) return 0;
  const char* id = s->cur_name + 6 + (s->cur_name[6] == '-' ? 1 : 0);
  return id[0] != '\0' && std::strspn(id, "0123456789") == std::strlen(id) ? 1 : 0;
}

DPIRETURN dpi_get_cursor_name_inner(dpi_stmt* stmt, char* buf, i16 buf_len, i16* name_len) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (buf == nullptr || buf_len < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  const i16 n = static_cast<i16>(std::strlen(stmt->cur_name));
  if (name_len != nullptr) *name_len = n;
  if (buf_len > n) {
    std::memcpy(buf, stmt->cur_name, static_cast<size_t>(n) + 1);
    return DSQL_SUCCESS;
  }
  if (buf_len > 0) {
    std::memcpy(buf, stmt->cur_name, static_cast<size_t>(buf_len - 1));
    buf[buf_len - 1] = '\0';
  }
  dpi_stmt_diag(stmt, DPI_WARN_STR_TRUNCATE, -1, -1);
  return DSQL_SUCCESS_WITH_INFO;
}

i32 dpi_rw_syn_simple_op(dpi_con* con, dpi_diag* diag, msgbuf* buf, i32* accepted) {
  *accepted = 1;
  dpi_diag_clear(diag);
  msgbuf_switch_comm_svr(buf);
  const i32 rc = dpi_msg_without_rw_switch(con, buf);
  if (rc < 0) {
    dpi_diag_add_rec(diag, rc, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  if (dpi_resp_nsimple(diag, buf, &con->cnvt) < 0) {
    dpi_diag_clear(diag);
    *accepted = 0;
  }
  return 0;
}

DPIRETURN dpi_set_cursor_name_inner(dpi_stmt* stmt, const char* name, i16 len) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (name == nullptr || len > DPI_CUR_NAME_MAX || (len < 0 && len != DSQL_NTS))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  const size_t n = len == DSQL_NTS ? std::strlen(name) : static_cast<size_t>(len);
  if (n > DPI_CUR_NAME_MAX) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  // The name is kept NUL-terminated: a NUL inside its length would cut it.
  if (len != DSQL_NTS && dpi_text_has_zero(name, static_cast<u64>(len), 1) != 0)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  dpi_con* con = stmt->con;
  if (n == 0 || starts_with(stmt->cur_name, name, n) || (con->rw_active != 0 && starts_with(stmt->cur_name2, name, n)))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CUR_NAME_EXISTS);
  u64 send = 0;
  const i32 verdict = dpi_sql_text_verdict(stmt, name, n, &send);
  if (verdict < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, verdict);
  if (send == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CUR_NAME_EXISTS);  // nothing left, as empty
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  i32 rc = dpi_req_set_cur_name(buf, stmt, name, static_cast<u32>(send), 1);
  if (rc == 0) {
    buf->svr_sel = 0;
    rc = dpi_msg(con, buf);
  }
  if (rc < 0) {
    dpi_release_con_msgbuf(con, buf);
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  }
  i32 ret = dpi_resp_nsimple(&stmt->diag, buf, &con->cnvt);
  if (ret >= 0 && con->rw_active != 0) {
    i32 accepted = 1;
    if (dpi_rw_syn_simple_op(con, &stmt->diag, buf, &accepted) < 0) {
      dpi_release_con_msgbuf(con, buf);
      return DSQL_ERROR;
    }
    stmt->second_cur_name_failed = accepted == 0 ? 1 : 0;
  }
  dpi_release_con_msgbuf(con, buf);
  if (ret < 0) return static_cast<DPIRETURN>(ret);
  std::memcpy(stmt->cur_name, name, send);
  stmt->cur_name[send] = '\0';
  if (con->rw_active != 0) std::memcpy(stmt->cur_name2, stmt->cur_name, send + 1);
  stmt->cur_name_set = 1;
  if (verdict > 0) {
    dpi_stmt_diag(stmt, verdict, -1, -1);  // sent as lenient conversion allows
    return DSQL_SUCCESS_WITH_INFO;
  }
  return static_cast<DPIRETURN>(ret);
}
