// MORE_RESULT, cursor names, isolation and the
// EXPLAIN reply.
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_fcode.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

// The request has no body of its own: mode travels in the two header bytes at offset 20, and the
// length is set once the header is filled.
void dpi_req_more_result(msgbuf* buf, dpi_stmt* stmt, u16 mode) {
  dpi_req_begin(buf, DPI_CMD_MORE_RESULT, stmt);
  msg_put_u16(msgbuf_hdr(buf) + 20, mode);
  msgbuf_set_nlen(buf);
}

// The old result set is torn down before the return code is looked at, so after a server error or
// the end of the results the statement no longer has an open cursor or a described row. Only a
// reply shorter than a header leaves the old state untouched.
i32 dpi_resp_more_result(dpi_stmt* stmt, msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) {
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_COMM_MSG, -1, -1);
    return -1;
  }
  const u8* h = buf->recv_buf;
  const i16 f = dpi_sqlret2fcode(dpi_head_u16(h, DPI_EXEC_SQL_TYPE));
  stmt->cur_fcode = f;
  // cur_fcode follows each reply, while fcode keeps the first type it was given and is filled here
  // only when still 0.
  if (stmt->fcode == 0) stmt->fcode = f;
  if (stmt->cursor != nullptr) {
    dpi_deinit_cursor(stmt->cursor, stmt->result_form);
    stmt->cursor->valid = 0;
  }
  stmt->cursor_open = 0;
  stmt->updatable = 0;
  dpi_reset_desc(&stmt->ird);
  const i32 ret = dpi_reply_ret(buf);
  if (ret < 0) return dpi_reply_error(&stmt->diag, stmt->con, buf);
  // This code is positive, so the error test above lets it through; it has to be caught before the
  // header is read as a new result set.
  if (ret == DPI_RET_NO_MORE_RS) {
    stmt->no_more_results = 1;
    if (stmt->out_streamed == 0) stmt->cursor_svr = -1;
    return 100;
  }
  if (dpi_is_recorded_warning(ret)) dpi_stmt_diag(stmt, ret, -1, -1);
  stmt->updatable = dpi_head_u8(h, DPI_EXEC_UPDATABLE);
  stmt->diag.row_count = dpi_head_i64(h, DPI_EXEC_ROWS);
  const u32 cols = dpi_head_u16(h, DPI_EXEC_COLS);
  // Without columns there is nothing to fetch: the row count stored above is the whole result and
  // the cursor stays closed.
  if ((f != DPI_FC_QUERY && f != DPI_FC_CALL) || cols == 0) return 0;
  if (dpi_resp_init_cursor(stmt, h) != 0) return -1;
  // off starts just past the header. The result of dpi_reply_end can be ignored because
  // dpi_validate_more_result refuses a reply with columns for which it returns 0.
  u32 off = MSG_HDR_SIZE, end;
  (void)dpi_reply_end(buf, &end);  // the rows stop at a status block
  return dpi_resp_rs_rowbuf(buf->svr_sel == 1 ? 1 : 0, stmt, h, end, cols, stmt->diag.row_count,
                            dpi_head_u32(h, DPI_EXEC_ROWS_IN_REPLY), 0, &off, buf);
}

// The "no more" code is accepted on the header alone, and an error is checked as a simple reply.
// Any other reply must be a query or call without output parameters or print text.
i32 dpi_validate_more_result(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const u8* h = buf->recv_buf;
  const i32 ret = dpi_reply_ret(buf);
  if (ret == DPI_RET_NO_MORE_RS) return DPI_SUCCESS;
  if (ret < 0) return dpi_validate_nsimple(buf);
  const i16 f = dpi_sqlret2fcode(dpi_head_u16(h, DPI_EXEC_SQL_TYPE));
  if (dpi_head_u16(h, DPI_EXEC_OUT_PARAMS) != 0 || dpi_head_u32(h, DPI_EXEC_PRINT_LEN) != 0 ||
      (f != DPI_FC_QUERY && f != DPI_FC_CALL))
    return DPI_ERR_INVALID_COMM_MSG;
  const u32 cols = dpi_head_u16(h, DPI_EXEC_COLS);
  if (cols == 0) return dpi_validate_ends_at(buf, MSG_HDR_SIZE) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
  // The result set is the whole body up to a status block.
  u32 end;
  if (dpi_reply_end(buf, &end) == 0) return DPI_ERR_INVALID_COMM_MSG;
  u32 off = MSG_HDR_SIZE;
  // The rows must parse and also stop exactly at end; bytes left over before the status block make
  // the reply invalid.
  return dpi_validate_resp_rs_rowbuf(buf->stmt, h, end, cols, dpi_head_i64(h, DPI_EXEC_ROWS),
                                     dpi_head_u32(h, DPI_EXEC_ROWS_IN_REPLY), 0, &off,
                                     end - MSG_HDR_SIZE) == DPI_SUCCESS &&
                 off == end
             ? DPI_SUCCESS
             : DPI_ERR_INVALID_COMM_MSG;
}

// The buffer belongs to this call and is freed on both the failing and the successful path, so
// nothing may keep a pointer to it.
i32 dpi_more_results_low(dpi_stmt* stmt, i32 mode) {
  auto* buf = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), __FILE__, __LINE__));
  if (buf == nullptr) {
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return -1;
  }
  msgbuf_init(buf, MSGBUF_KIND_POOL);
  dpi_req_more_result(buf, stmt, static_cast<u16>(mode));
  // Only a cursor_svr of 1 selects server 1; every other value, including the -1 set after the
  // last result set, goes to server 0.
  buf->svr_sel = stmt->cursor_svr == 1 ? 1 : 0;
  i32 rc = dpi_msg(stmt->con, buf);
  if (rc == DPI_SUCCESS) rc = dpi_msg_validate(DPI_CMD_MORE_RESULT, buf, stmt->con);
  // Exchange and validation failures are recorded here and become -1. The parser makes its own
  // records, so its 0, 100 or -1 passes through unchanged.
  if (rc != DPI_SUCCESS) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    rc = -1;
  } else {
    rc = dpi_resp_more_result(stmt, buf);
  }
  dpi_free_own_msgbuf(stmt->con, buf);
  return rc;
}

// Failures are returned without a diagnostic record, which is left to the caller. The name is
// converted from the statement's charset to the server's while it is appended.
i32 dpi_req_set_cur_name(msgbuf* buf, dpi_stmt* stmt, const char* name, u32 len, i32 flag) {
  const dpi_con* con = stmt->con;
  dpi_req_begin(buf, DPI_CMD_CURSOR_SET_NAME, stmt);
  const i32 mode = dpi_get_cnvt_mode(stmt->sql_charset, con->cnvt.svr_code);
  const i32 rc = dpi_put_send_text(buf, mode, stmt->sql_charset, con->cnvt.svr_code, name, len);
  if (rc != 0) return rc;
  // Only the low byte of flag is sent, widened to four bytes: -1 goes out as 255.
  msgbuf_put_4(buf, static_cast<u32>(flag) & 0xFF);
  if (buf->failed != 0) return DPI_ERR_OUT_OF_MEMORY;
  msgbuf_set_nlen(buf);
  return 0;
}

// No statement is attached to the request, since the level applies to the session.
void dpi_req_sessiso(msgbuf* buf, i32 level) {
  dpi_req_begin(buf, DPI_CMD_SESS_ISO, nullptr);
  msg_put_u32(msgbuf_hdr(buf) + 20, static_cast<u32>(level));
  msgbuf_set_nlen(buf);
}

i32 dpi_resp_get_explain(dpi_stmt* stmt, msgbuf* buf) {
  const dpi_con* con = stmt->con;
  if (buf->recv_len < MSG_HDR_SIZE) {
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_COMM_MSG, -1, -1);
    return -1;
  }
  // Set before the error test, so a refused EXPLAIN also updates the statement's type.
  stmt->fcode = dpi_sqlret2fcode(dpi_head_u16(buf->recv_buf, DPI_EXEC_SQL_TYPE));
  if (dpi_reply_ret(buf) < 0) return dpi_reply_error(&stmt->diag, con, buf);
  // The body: u32 n and n bytes of plan text.
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  u32 n;
  const u8* plan;
  if (!qz_rd_u32(&r, &n) || !qz_rd_view(&r, n, &plan)) {
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_COMM_MSG, -1, -1);
    return -1;
  }
  // Conversion gets four output bytes for each input byte, plus one for the terminator: n = 10
  // allocates 41 and offers 40. The 64-bit product cannot wrap, and an n above 1073741823 exceeds
  // the limit and leaves text null.
  const u64 size = 4ull * n + 1;
  auto* text = size <= UINT32_MAX ? static_cast<char*>(di_malloc(&dpi_mem_mgmt, size, __FILE__, __LINE__)) : nullptr;
  if (text == nullptr) return 0;
  // GB18030 contains GBK, so such text is copied without conversion.
  const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
  u32 w = 0;
  dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, plan, n, text,
                static_cast<u32>(size - 1), &w);
  text[w] = '\0';
  dpi_stmt_set_text(&stmt->plan_text, text);
  return 0;
}

// The plan type is required even of an error reply, as it is tested first. A successful body must
// be exactly the length field and its text: n = 10 means 14 bytes.
i32 dpi_validate_get_explain(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_sqlret2fcode(dpi_head_u16(buf->recv_buf, DPI_EXEC_SQL_TYPE)) != DPI_FC_PLAN) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return dpi_validate_nsimple(buf);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  u32 n;
  return qz_rd_u32(&r, &n) && qz_rd_skip(&r, n) && dpi_validate_ends_at(buf, dpi_rd_off(&r, buf->recv_buf)) != 0
             ? DPI_SUCCESS
             : DPI_ERR_INVALID_COMM_MSG;
}

// Must run before these replies are validated, because dpi_resp_more_result relies on its check
// having passed.
void dpi_stmt_misc_register_checks(void) {
  dpi_cmd_set_reply_check(DPI_CMD_EXPLAIN, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_get_explain(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_MORE_RESULT, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_more_result(buf); });
}
