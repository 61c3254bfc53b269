// Executing statements: the execution of a prepared (or deferred)
// statement with its parameter rows, execute-direct, the send-and-parse
// step shared with the data-at-execution phase (asynchronous sends, the
// retry after the server's "try again" errors), the result of an
// execution, and the pre-execute request that fixes the session large LOB
// data goes to.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_rows_affect.h"
#include "dpi/result/dpi_rs_cache.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_c2p.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_sql_text.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

constexpr i32 RETRY_MAX = 5;

// The buffer goes back and the batch list is emptied.
void drop_buf(dpi_stmt* stmt, msgbuf* buf) {
  dpi_release_con_msgbuf(stmt->con, buf);
  dpi_reset_batch_info(&stmt->batch);
}

bool retryable(i32 code) {
  return code == EC_AN_ERROR_OCCURS_DURING_TABLESPACE_MOVING_3887 || code == EC_THE_CURRENT_TRANSACTION_WITH_THE_CURRENT ||
         code == EC_AN_ERROR_OCCURS_TRY_AGAIN;
}

// What the reply of the message in hand says of its parameter sets, ret
// being its parse's code: a refused message's rows are not stored, and a
// call stopped by the server after a cancel leaves its message's rows not
// executed; an execution whose every parameter set failed has failed.
// The code of the execution.
i32 sets_after_reply(dpi_stmt* stmt, i32 ret) {
  if (ret < 0 && dpi_stmt_cancel_marked(stmt) != 0)
    dpi_exec_rows_not_done(stmt);
  else if (ret < 0)
    dpi_batch_msg_failed(stmt);
  if (ret >= 0 && dpi_batch_all_failed(stmt) != 0) ret = DSQL_ERROR;
  return ret;
}

// The last record of the diagnostics, or NULL.
dpi_diag_rec* last_rec(dpi_diag* d) { return d->count == 0 ? nullptr : dpi_get_diag_nth_rec(d, d->count); }

// Sends buf: asynchronously with a function id (1: the reply is still to
// come), else through the exchange.  0 or a negative code.
i32 send(dpi_stmt* stmt, msgbuf* buf, u16 fid, bool* pending) {
  dpi_con* con = stmt->con;
  *pending = false;
  if (stmt->async_enable == 0 || fid == 0) return dpi_msg(con, buf);
  i32 rc = stmt->async_fid != 0 ? dpi_async_msg_recv(stmt, con, buf, 1) : dpi_async_msg_send(stmt, con, buf, fid);
  if (rc >= 0 && stmt->async_fid != 0) *pending = true;
  return rc;
}

}  // namespace

bool dpi_can_exec_retry(dpi_stmt* stmt, i32* count) {
  if (stmt->retry_allowed == 0) return false;
  dpi_diag_rec* r = last_rec(&stmt->diag);
  if (r == nullptr || !retryable(r->code) || *count > RETRY_MAX - 1) return false;
  stmt->diag.count--;  // the record's text goes when its slot is reused or the area freed
  ++*count;
  return true;
}

DPIRETURN dpi_exec_result(dpi_stmt* stmt, i32 code) {
  if (stmt->result_mark == -1) stmt->result_mark = 1;
  if (code < 0 || code == DSQL_NEED_DATA || code == DSQL_NO_DATA) return static_cast<DPIRETURN>(code);
  if (stmt->diag.count != 0) return DSQL_SUCCESS_WITH_INFO;
  if (stmt->cursor_open == 0 && stmt->out_streamed != 0) {
    stmt->has_out_params = 1;
    stmt->out_data_avail = 1;
    return stmt->fcode == 28 ? DSQL_SUCCESS : DSQL_PARAM_DATA_AVAILABLE;
  }
  return static_cast<DPIRETURN>(code);
}

DPIRETURN dpi_exec_send(dpi_stmt* stmt, msgbuf* buf, u16 fid) {
  i32 retries = 0;
  for (;;) {
    bool pending = false;
    const i32 rc = send(stmt, buf, fid, &pending);
    if (pending) return DSQL_STILL_EXECUTING;
    if (rc < 0) {
      dpi_batch_msg_failed(stmt);
      drop_buf(stmt, buf);
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
    }
    i32 ret = dpi_resp_exec(stmt, buf);
    if (ret < 0 && dpi_can_exec_retry(stmt, &retries)) continue;
    if (ret == DSQL_NEED_DATA) return DSQL_NEED_DATA;
    ret = sets_after_reply(stmt, ret);
    drop_buf(stmt, buf);
    return dpi_exec_result(stmt, ret);
  }
}

void dpi_exec_drop_reply(dpi_stmt* stmt, msgbuf* buf, u8 got) {
  const u32 kept = stmt->diag.count;
  if (got == 0) {
    dpi_batch_msg_failed(stmt);  // as a completed call whose reply is lost
  } else if (dpi_resp_exec_waits_for_row(buf) != 0) {
    // A positioned statement that waits for its cursor's row has not run:
    // the completed call would execute it again, the dropped one must not.
    dpi_exec_rows_not_done(stmt);
  } else {
    (void)sets_after_reply(stmt, dpi_resp_exec(stmt, buf));
  }
  // The rest belongs to a call no one completes: its records and any
  // result set it opened go.
  while (stmt->diag.count > kept) dpi_diag_drop_last(&stmt->diag);
  if (stmt->cursor_open != 0) stmt_reset_for_close_cursor(stmt);
  dpi_reset_batch_info(&stmt->batch);
}

DPIRETURN dpi_exec_low(dpi_stmt* stmt, i64 first_row, u16 fid) {
  if (stmt->async_fid != 0 && stmt->async_buf != nullptr) return dpi_exec_send(stmt, stmt->async_buf, fid);
  if (stmt->cursor_open != 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CURSOR_STATUS);
  dpi_rows_affect_reset(stmt);
  if (dpi_check_param_markers(stmt) < 0) return DSQL_ERROR;
  if (stmt->rs_cache_hit != 0) {
    // Prepared from the result-set cache: answered from it for the bound
    // values, or prepared at the server now.
    i32 filled = 0;
    if (dpi_rs_cache_exec(stmt, stmt->rs_cache_params, &filled) == 1)
      return filled < 0 ? DSQL_ERROR : dpi_exec_result(stmt, DSQL_SUCCESS);
    if (dpi_prepare_for_exec(stmt, -1) < 0) return DSQL_ERROR;
  }
  i32 svr = 0;
  if (stmt_prepare_if_necessary(stmt, &svr) < 0 || dpi_check_whether_to_reprepare(stmt) < 0 ||
      dpi_check_bind_params(stmt) < 0)
    return DSQL_ERROR;
  stmt_reset_for_close_cursor(stmt);
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  const bool combined = stmt_is_prepared(stmt) == 1;
  const i32 rc = combined ? dpi_req_prepare_opt_exec(stmt, buf) : dpi_req_exec(stmt, buf, first_row);
  if (rc == DSQL_NEED_DATA) return DSQL_NEED_DATA;  // the data phase keeps the buffer
  if (rc < 0) {
    if (dpi_stmt_cancel_marked(stmt) != 0) dpi_exec_rows_not_done(stmt);
    drop_buf(stmt, buf);
    return static_cast<DPIRETURN>(rc);
  }
  if (dpi_req_exec_final(stmt, buf) == 1) {
    drop_buf(stmt, buf);
    return dpi_exec_result(stmt, DSQL_SUCCESS);
  }
  if (!combined && buf->svr_sel < 0) buf->svr_sel = svr;
  if (dpi_exec_stop_if_cancelled(stmt, stmt->cur_apd->array_size) < 0) {
    drop_buf(stmt, buf);
    return dpi_exec_result(stmt, DSQL_ERROR);
  }
  return dpi_exec_send(stmt, buf, fid);
}

DPIRETURN dpi_exec_inner(dpi_stmt* stmt) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_EXEC) != 0) return DSQL_ERROR;
  return dpi_exec_low(stmt, 0, DPI_FID_EXEC);
}

namespace {

// The server asked at login for constants as parameters; never for the
// library's own statements or in field-encryption mode.
bool c2p_wanted(const dpi_stmt* stmt) {
  const dpi_con* con = stmt->con;
  return con->svr[0].param_rewrite != 0 && stmt->inner == 0 && con->col_enc_mode == 0;
}

// Runs the rewritten statement: true with *rc its result.  A rewriting
// that fails, or an execution whose answer is an error other than a lost
// link, leaves the statement to the ordinary road with clean diagnostics
// (but for the text's warning, which still holds).  An execution that
// found no row (100) is a result: running it again would repeat the
// change.
bool c2p_ran(dpi_stmt* stmt, bool text_warned, DPIRETURN* rc) {
  const i32 r = dpi_exec_c2p_opt(stmt, stmt->sql_buf);
  if (r == DSQL_SUCCESS || r == DSQL_SUCCESS_WITH_INFO || r == DSQL_NO_DATA) {
    *rc = static_cast<DPIRETURN>(r);
    return true;
  }
  for (u32 i = 1; i <= stmt->diag.count; ++i) {
    if (dpi_get_diag_nth_rec(&stmt->diag, i)->code != DPI_ERR_NETWORK) continue;
    *rc = DSQL_ERROR;
    return true;
  }
  dpi_diag_clear(&stmt->diag);
  if (text_warned) dpi_stmt_diag(stmt, DPI_WARN_CHAR_NOT_INTEGRATED, -1, -1);
  return false;
}

// Execute-direct through PREPARE with its execute flag.
DPIRETURN exec_direct_road(dpi_stmt* stmt, i32 svr, u16 fid) {
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  if (dpi_req_prepare_in(stmt, buf, stmt->sql_buf, stmt->sql_text_code, 1) != 0) {
    dpi_release_con_msgbuf(con, buf);
    return DSQL_ERROR;
  }
  if (svr != -1) buf->svr_sel = svr;
  if (dpi_exec_stop_if_cancelled(stmt, 0) < 0) {
    dpi_release_con_msgbuf(con, buf);
    return DSQL_ERROR;
  }
  return dpi_exec_send(stmt, buf, fid);
}

}  // namespace

DPIRETURN dpi_exec_direct_inner(dpi_stmt* stmt, const char* sql, u8 inner, i32 svr, u16 fid) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, fid) != 0) return DSQL_ERROR;
  DPIRETURN rc;
  if (stmt->async_fid != 0 && stmt->async_buf != nullptr) {
    rc = dpi_exec_send(stmt, stmt->async_buf, fid);
  } else if (sql == nullptr) {
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  } else if (stmt->cursor_open != 0) {
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CURSOR_STATUS);
  } else {
    dpi_rows_affect_reset(stmt);
    stmt_reset_for_prepare(stmt);
    stmt->inner = inner;
    // Bound parameters, and in field-encryption mode the constants of an
    // application's text (which become parameters, dpi_prepare_inner),
    // need the server's description of the statement before they can be
    // sent; the library's own statements go as written.
    if (stmt->cur_apd->count > 0 || (stmt->con->col_enc_mode != 0 && inner == 0)) {
      rc = dpi_prepare_inner(stmt, sql, 0);
      if (rc >= 0) rc = dpi_exec_low(stmt, 0, fid);
      if (rc >= 0 && rc != DSQL_STILL_EXECUTING && rc != DSQL_NEED_DATA) stmt_init_prepared_flag(stmt);
      stmt->inner = 0;
      return rc;
    }
    if (stmt->quote_replace == 1) {
      if (dpi_sql_quote_replace(stmt, sql) < 0) {
        stmt->inner = 0;
        return DSQL_ERROR;
      }
      sql = stmt->c2p.text_buf;
    }
    const i32 cached = dpi_stmt_cache_sql(stmt, sql);
    i32 filled = 0;
    i32 text = 0;
    if (cached < 0) {
      rc = dpi_fail(&stmt->diag, &stmt->con->cnvt, cached);
    } else if ((text = dpi_stmt_check_sql_buf(stmt)) < 0) {
      rc = DSQL_ERROR;
    } else if (dpi_rs_cache_exec(stmt, 0, &filled) == 1) {
      // Answered from the result-set cache.
      rc = filled < 0 ? DSQL_ERROR : dpi_exec_result(stmt, DSQL_SUCCESS);
    } else if (c2p_wanted(stmt) && c2p_ran(stmt, text == 1, &rc)) {
      // The rewritten statement ran as one request.
    } else {
      rc = exec_direct_road(stmt, svr, fid);
    }
  }
  if (rc != DSQL_STILL_EXECUTING) stmt->inner = 0;
  return rc;
}

i32 dpi_generate_pln(dpi_stmt* stmt, i32* svr, u64* login_gen) {
  auto* buf = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), "dpi/src/stmt", __LINE__));
  if (buf == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  msgbuf_init(buf, MSGBUF_KIND_POOL);
  i32 rc = dpi_req_pre_exec(buf, stmt);
  if (rc == 0) {
    buf->svr_sel = 0;
    rc = dpi_msg(stmt->con, buf);
    if (rc < 0) {
      rc = dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
    } else {
      rc = dpi_resp_nsimple(&stmt->diag, buf, &stmt->con->cnvt);
      *svr = buf->svr_sel;
      *login_gen = buf->login_gen;
    }
  }
  dpi_free_own_msgbuf(stmt->con, buf);
  return rc;
}
