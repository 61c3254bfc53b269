// A connection's statements: allocation, the statement pool and release
// (see dpi_stmt_alloc.h).
#include "dpi/stmt/dpi_stmt_alloc.h"

#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_init.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

// Gives a connection its statements and takes them back, exchanging allocate and free requests
// with the server. An allocation first tries the connection's pool, whose statements were not
// freed on the server and need no exchange; otherwise a record is created, linked and allocated
// there, and on a second server too when rw_active is set. Release clears the run-time state, then
// either parks the statement in the pool or frees it on the server and in memory. Allocation
// failures are recorded on the connection, since no statement is left to carry them, and release
// failures on the statement.
constexpr u16 CMD_STMT_ALLOCATE = 3;
constexpr u16 CMD_STMT_FREE = 4;
constexpr u32 STMT_POOL_MAX = 14;

void con_fail(dpi_con* con, i32 code) { dpi_con_add_diag(con, code, nullptr); }

// STMT_ALLOCATE's reply: the statement's id on the selected server (header
// bytes 0..3) and its kind byte (20); a negative code with its text.
constexpr u32 ALLOC_DESC_FLAG_AT = 20;
i32 resp_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, char* text) {
  const i32 ret = dpi_buf_head<i32>(buf, MSG_HDR_RET);
  if (ret < 0) {
    // The text must end up a terminated string even when none can be read, because add_reply_code
    // looks at text[0].
    if (dpi_reply_err_msg(buf, &stmt->con->cnvt, text) < 0) text[0] = '\0';
    return ret;
  }
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  // svr_sel names the server that answered, so its id goes into the slot dpi_stmt_get_stmtid reads
  // for that server.
  stmt->svr_stmt_id[buf->svr_sel == 1 ? 1 : 0] = dpi_buf_head<i32>(buf, MSG_HDR_STMT_ID);
  stmt->desc_flag = dpi_buf_head<u8>(buf, ALLOC_DESC_FLAG_AT);
  return DPI_SUCCESS;
}

void add_reply_code(dpi_con* con, i32 code, const char* text) {
  // Codes from -69999 to -1 count as the server's and may carry its text; a code such as -70017 is
  // recorded without one.
  const bool server = code > -70000 && code < 0;
  dpi_con_add_diag(con, code, server && text[0] != '\0' ? text : nullptr);
}

// Allocates the statement on the server, and with read-write separation
// in effect on the second server too: 70000 or the failure (recorded).
i32 alloc_on_server(dpi_con* con, dpi_stmt* stmt) {
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return con_fail(con, DPI_ERR_OUT_OF_MEMORY), DPI_ERR_OUT_OF_MEMORY;
  dpi_req_nsimple(buf, CMD_STMT_ALLOCATE, nullptr);
  msgbuf_hdr(buf)[20] = 1;
  i32 rc = dpi_msg(con, buf);
  if (rc < 0) {
    con_fail(con, rc);
  } else {
    char text[DPI_MSG_TEXT_BUF];
    text[0] = '\0';
    rc = resp_alloc_stmt(stmt, buf, text);
    if (rc < 0) add_reply_code(con, rc, text);
  }
  if (rc >= 0 && con->rw_active != 0) {
    // Noted before the next call, which turns buf to the other server; svr_sel read afterwards
    // would name the wrong one.
    const i32 first = buf->svr_sel == 1 ? 1 : 0;
    i32 code = DPI_SUCCESS;
    if (dpi_con_svr_alloc_stmt(stmt, buf, &code) < 0) {
      // Undoes the first half, so no statement stays behind on a server for a caller who gets
      // none. After a network error this exchange is not tried.
      if (dpi_retcode_is_net_error(code) == 0) dpi_free_svr_stmt(stmt, first);
      rc = code < 0 ? code : DPI_ERR_GENERAL;
    }
  }
  dpi_release_con_msgbuf(con, buf);
  return rc < 0 ? rc : DPI_SUCCESS;
}

}  // namespace

i32 dpi_stmt_pool_is_empty(const dpi_con* con) { return con->stmt_pool.count == 0 ? 1 : 0; }

i32 dpi_stmt_pool_is_full(const dpi_con* con) {
  // A count of 14 still passes, so the pool takes a fifteenth statement and is full at 15.
  return con->stmt_pool_on == 0 || con->stmt_pool.count > STMT_POOL_MAX ? 1 : 0;
}

dpi_stmt* dpi_alloc_stmt_low(dpi_con* con, i32* code) {
  auto* stmt = static_cast<dpi_stmt*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_stmt), "dpi/src/env", __LINE__));
  if (stmt == nullptr) {
    *code = DPI_ERR_OUT_OF_MEMORY;
    con_fail(con, *code);
    return nullptr;
  }
  dpi_init_stmt(con, stmt);
  *code = alloc_on_server(con, stmt);
  if (*code < 0) {
    // dpi_init_stmt has already linked the record, so it must leave the connection's list before
    // its memory goes.
    dpi_stmt_unlink(stmt);
    dpi_free_stmt_low(stmt);
    return nullptr;
  }
  return stmt;
}

i32 dpi_alloc_stmt_inner(dpi_con* con, dpi_stmt** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (dpi_con_async_busy(con) != 0) return con_fail(con, DPI_ERR_FUNC_SEQUENCE), -1;
  if (out == nullptr) return con_fail(con, DPI_ERR_INVALID_PARAM_VALUE), -1;
  *out = nullptr;
  if (con->connected == 0) return con_fail(con, DPI_ERR_CON_NOT_OPENED), -1;
  if (auto* s = static_cast<dpi_stmt*>(con->stmt_pool.first); s != nullptr) {
    // Takes the statement that has waited longest, as release appends at the other end. It needs
    // no new cursor name, because only statements with the default name are pooled.
    dpi_list_unlink(&con->stmt_pool, s);
    // Made live last: a call holding the pointer of the statement's
    // earlier life finds it only once it is whole again.
    s->sql_charset = con->cnvt.local_code;
    s->quote_replace = con->quote_replace;
    hhead_set_magic(s, DPI_HNDL_STMT);
    dpi_stmt_link(s);
    *out = s;
    return 0;
  }
  i32 code = 0;
  dpi_stmt* s = dpi_alloc_stmt_low(con, &code);
  if (s == nullptr) return -1;
  dpi_create_default_cursorname(s);
  *out = s;
  return 0;
}

i32 dpi_con_svr_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, i32* code) {
  dpi_con* con = stmt->con;
  msgbuf_switch_comm_svr(buf);
  const i32 rc = dpi_msg_without_switch(con, buf, buf->svr_sel);
  if (rc < 0) {
    con_fail(con, rc);
    *code = rc;
    return -1;
  }
  if (dpi_resp_alloc_stmt_for_rwseparate(stmt, buf) < 0) {
    // The reply reader returns no code of its own here, so the code comes from the connection's
    // newest diagnostic record, with a general error when there is none.
    const dpi_diag_rec* r = dpi_get_diag_nth_rec(&con->diag, con->diag.count);
    *code = r != nullptr && con->diag.count != 0 ? r->code : DPI_ERR_GENERAL;
    return -1;
  }
  *code = DPI_SUCCESS;
  return 0;
}

i32 dpi_con_svr_free_stmt(dpi_stmt* stmt, msgbuf* buf) {
  dpi_con* con = stmt->con;
  msgbuf_switch_comm_svr(buf);
  const i32 rc = dpi_msg_without_switch(con, buf, buf->svr_sel);
  if (rc < 0) {
    dpi_diag_add_rec(&stmt->diag, rc, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  return dpi_resp_nsimple(&stmt->diag, buf, &con->cnvt) < 0 ? -1 : 0;
}

i32 dpi_free_svr_stmt_low(dpi_con* con, i32 svr, dpi_stmt* stmt, msgbuf* buf, i32 may_switch) {
  (void)stmt;
  // svr counts only when may_switch is 0; otherwise the target is whatever the buffer already
  // carries.
  return may_switch != 0 ? dpi_msg(con, buf) : dpi_msg_without_switch(con, buf, svr);
}

i32 dpi_free_svr_stmt(dpi_stmt* stmt, i32 svr) {
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) {
    dpi_diag_add_rec(&stmt->diag, DPI_ERR_OUT_OF_MEMORY, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  dpi_req_nsimple(buf, CMD_STMT_FREE, stmt);
  // The call below passes may_switch 1, which ignores svr, so a chosen server has to be set in the
  // buffer itself.
  if (svr != -1) buf->svr_sel = svr;
  const i32 rc = dpi_free_svr_stmt_low(con, svr, stmt, buf, 1);
  // A statement of a read-write pair lives on the second server too.
  if (rc >= 0 && svr == -1 && con->rw_active != 0) (void)dpi_con_svr_free_stmt(stmt, buf);
  dpi_release_con_msgbuf(con, buf);
  if (rc < 0) {
    dpi_diag_add_rec(&stmt->diag, rc, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  return 0;
}

i32 dpi_free_stmt_inner(dpi_stmt* stmt, i32 may_pool) {
  if (hhead_magic_valid(stmt, DPI_HNDL_STMT) == 0) return -2;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, 0) != 0) return -1;
  dpi_con* con = stmt->con;
  if (stmt->cursor_open != 0) stmt_reset_for_close_cursor(stmt);
  dpi_clear_stmt_rt_info(stmt);
  // A statement that fails one of these tests is released for good. One with its own cursor name
  // would otherwise carry that name to its next user.
  if (may_pool != 0 && stmt->valid != 0 && dpi_stmt_pool_is_full(con) == 0 && con->rw_active == 0 &&
      dpi_stmt_has_default_cur_name(stmt) != 0) {
    dpi_reset_stmt_for_pool(stmt);
    dpi_stmt_unlink(stmt);
    dpi_list_append(&con->stmt_pool, stmt);
    return 0;
  }
  // The result is not used: the record is unlinked and freed even if the server could not be
  // reached. A statement no longer valid skips the exchange.
  if (stmt->valid != 0) dpi_free_svr_stmt(stmt, -1);
  dpi_stmt_unlink(stmt);
  dpi_free_stmt_low(stmt);
  return 0;
}
