// Preparing a statement: the prepare call (with the deferred prepare of
// PREPARE_OPTIMIZE, which counts the parameters on the client and sends
// nothing), the prepare on the server before an execution, the re-prepare
// of a deferred statement whose parameters need the server's description,
// the choice of the server an execution goes to, and the re-prepare on the
// other server of a read-write pair before an EXECUTE2 is sent there.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_rs_cache.h"
#include "dpi/stmt/dpi_c2p.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/result/dpi_param_len.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_sql_text.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "dpi/core/dpi_init.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

// PREPARE without execution over the statement's text, exchanged and
// parsed; the statement is marked prepared on the server that answered.
i32 prepare_on_server(dpi_stmt* stmt, i32 svr, bool mark_deferred) {
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  // In field-encryption mode a rewritten text goes instead, with its
  // constants bound as parameters once the server described them; a
  // prepare again after a reset rewrites the text again.
  if (con->col_enc_mode != 0 && !dpi_c2p_ready(stmt) && dpi_exec_c2p_opt(stmt, stmt->sql_buf) == -1) {
    dpi_release_con_msgbuf(con, buf);
    return -1;
  }
  const bool rewritten = dpi_c2p_ready(stmt);
  const char* text = rewritten ? stmt->c2p.text_buf : stmt->sql_buf;
  if (dpi_req_prepare_in(stmt, buf, text, rewritten ? stmt->c2p.sql_code : stmt->sql_text_code, 0) != 0) {
    dpi_release_con_msgbuf(con, buf);
    return -1;
  }
  if (svr != -1) buf->svr_sel = svr;
  const i32 rc = dpi_msg(con, buf);
  if (rc < 0) {
    dpi_release_con_msgbuf(con, buf);
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  }
  if (mark_deferred) stmt->prepare_deferred = 1;
  i32 ret;
  if (rewritten && stmt->c2p.prepare_executes != 0) {
    ret = dpi_resp_exec(stmt, buf);
  } else {
    ret = dpi_resp_prepare(stmt, buf);
    if (ret >= 0 && rewritten && dpi_c2p_bind_consts(stmt) < 0) ret = -1;
  }
  if (ret >= 0) stmt_set_cur_svr_prepared(stmt, buf->svr_sel == 1 ? 1 : 0);
  dpi_release_con_msgbuf(con, buf);
  return ret;
}

// 1 when row k of the parameter array asks for the server's description:
// an output parameter, an object, or a LOB sent at execution or longer
// than 16,384 bytes.
bool row_needs_server(dpi_stmt* stmt, u64 k) {
  const dpi_desc* apd = stmt->cur_apd;
  for (u32 i = 1; i <= apd->count && i <= stmt->ipd.count; i++) {
    const dpi_apd_rec* a = dpi_apd(stmt->cur_apd, i);
    if (a->bound == 0) continue;
    if (a->param_type == DSQL_PARAM_OUTPUT || a->param_type == DSQL_PARAM_OUTPUT_STREAM) return true;
    if (a->sql_type == DSQL_CLASS) return true;
    if (a->sql_type != DSQL_BLOB && a->sql_type != DSQL_CLOB) continue;
    dpi_row_ad ad;
    dpi_row_ad_of(a, apd, k, &ad);
    // The length execute will send: text bound without a length ends at
    // its terminator, not at the end of its buffer.
    const i64 len = dpi_param_value_len(stmt->con, a, dpi_ipd(&stmt->ipd, i), ad);
    if (dpi_is_need_data_len(len) || len > DPI_LOB_INROW_MAX) return true;
  }
  return false;
}

}  // namespace

DPIRETURN dpi_prepare_inner(dpi_stmt* stmt, const char* sql, i32 defer) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (sql == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  if (stmt->cursor_open != 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_CURSOR_STATUS);
  dpi_con* con = stmt->con;
  stmt_reset_for_prepare(stmt);
  const bool deferral = defer == 1 && con->prepare_opt == 1;
  if (stmt->quote_replace == 1) {
    if (dpi_sql_quote_replace(stmt, sql) < 0) return DSQL_ERROR;
    sql = stmt->c2p.text_buf;
  }
  const i32 rc = dpi_stmt_cache_sql(stmt, sql);
  if (rc < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  const i32 text = dpi_stmt_check_sql_buf(stmt);
  if (text < 0) return DSQL_ERROR;
  // A warning on the text makes a plain success one with information.
  const DPIRETURN ok = text == 0 ? DSQL_SUCCESS : DSQL_SUCCESS_WITH_INFO;
  if (con->col_enc_mode != 0 && dpi_exec_c2p_opt(stmt, stmt->sql_buf) == -1) return DSQL_ERROR;
  // A text whose result the cache holds is described from it: nothing is
  // sent until an execution misses.
  if (dpi_rs_cache_prepare(stmt) == 1) return ok;
  if (deferral && con->col_enc_mode == 0 && dpi_get_param_nums_by_parse(stmt, stmt->sql_buf) >= 0) {
    stmt->prepare_deferred = 1;
    return ok;
  }
  const i32 prepared = prepare_on_server(stmt, -1, false);
  return static_cast<DPIRETURN>(prepared == DSQL_SUCCESS ? ok : prepared);
}

i32 dpi_prepare_for_exec(dpi_stmt* stmt, i32 svr) {
  stmt_reset_for_prepare_low(stmt);
  return prepare_on_server(stmt, svr, true);
}

i32 dpi_reprepare(dpi_stmt* stmt) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  return prepare_on_server(stmt, -1, true);
}

i32 dpi_check_reprepare(dpi_stmt* stmt) {
  switch (stmt_is_prepared(stmt)) {
    case 2:
      return 0;
    case 1:
      if (stmt->prepared[0] == 0 && stmt->prepared[1] == 0) {
        stmt_reset_for_prepare_low(stmt);
        stmt_init_prepared_flag(stmt);
        return dpi_reprepare(stmt) < 0 ? -1 : 0;
      }
      return 0;
    default:
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_FUNC_SEQUENCE);
  }
}

i32 dpi_check_whether_to_reprepare(dpi_stmt* stmt) {
  if (stmt_is_prepared(stmt) != 1) return 0;
  bool must = stmt->cur_apd->count < stmt->ipd.count;
  for (u64 k = 0; !must && k < stmt->cur_apd->array_size; k++) {
    const u16* op = stmt->cur_apd->operation_ptr;
    if (op != nullptr && op[k] == 1) continue;
    must = row_needs_server(stmt, k);
  }
  if (!must) return 0;
  stmt_reset_for_prepare_low(stmt);
  stmt_init_prepared_flag(stmt);
  return dpi_reprepare(stmt) < 0 ? -1 : 0;
}

i32 stmt_prepare_if_necessary(dpi_stmt* stmt, i32* svr) {
  dpi_con* con = stmt->con;
  *svr = 0;
  const i32 state = stmt_is_prepared(stmt);
  if (state == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_FUNC_SEQUENCE);
  if (con->rw_active == 0) return 0;
  if (stmt->prepared[0] != 0) {
    os_interlock_set(&con->svr_sel, 0);
    return 0;
  }
  if (stmt->prepared[1] != 0) {
    if ((stmt->fcode & ~0x20) == 1) {
      *svr = 1;
      return 0;
    }
    if (dpi_prepare_for_exec(stmt, 0) < 0) return -1;
    os_interlock_set(&con->svr_sel, 0);
    return 0;
  }
  *svr = os_interlock_read(&con->svr_sel);
  return 0;
}

i32 dpi_msg_reprepare_if_necessary(msgbuf* buf) {
  if (dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD) != DPI_CMD_EXECUTE2 || buf->stmt == nullptr) return DPI_SUCCESS;
  dpi_stmt* stmt = buf->stmt;
  dpi_con* con = stmt->con;
  dpi_reset_desc(&stmt->ipd);
  dpi_reset_desc(&stmt->ird);
  auto* own = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), "dpi/src/stmt", __LINE__));
  if (own == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  msgbuf_init(own, MSGBUF_KIND_POOL);
  i32 rc = DPI_SUCCESS;
  // The text the statement was prepared with: in field-encryption mode
  // the rewritten one, whose constants stay bound at their places.
  const bool rewritten = dpi_c2p_ready(stmt);
  if (dpi_req_prepare_in(stmt, own, rewritten ? stmt->c2p.text_buf : stmt->sql_buf,
                         rewritten ? stmt->c2p.sql_code : stmt->sql_text_code, 0) != 0) {
    rc = stmt->diag.count != 0 ? stmt->diag.first.code : DPI_ERR_OUT_OF_MEMORY;
  } else {
    own->svr_sel = buf->svr_sel;
    own->login_gen = buf->login_gen;
    msg_put_u32(msgbuf_hdr(own), static_cast<u32>(dpi_stmt_get_stmtid(stmt, buf->svr_sel)));
    rc = dpi_msg_without_rw_switch(con, own);
    if (rc >= 0 && dpi_resp_prepare(stmt, own) < 0) {
      rc = stmt->diag.count != 0 ? stmt->diag.first.code : DPI_ERR_GENERAL;
    } else if (rc >= 0) {
      stmt_set_cur_svr_prepared(stmt, own->svr_sel == 1 ? 1 : 0);
      rc = DPI_SUCCESS;
    }
  }
  dpi_free_own_msgbuf(con, own);
  return rc;
}
