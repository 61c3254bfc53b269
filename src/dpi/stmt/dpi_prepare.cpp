// Statement allocation and PREPARE.  The prepare-only reply fills the
// parameter descriptor (plain and encrypted parameters in their own
// descriptors), the row descriptor and the type trees; the balancing step
// sends the next statement of a read-write pair to the primary or the
// second server so that the primary receives the configured share of
// transactions.
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/result/dpi_stmt_req.h"

#include <cstring>

#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/result/dpi_desc_resp.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_type_tree.h"
#include "dpi/wire/dpi_fcode.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

// Reply heads (offsets from the reply's start):
//   STMT_ALLOCATE  0 i32 the statement's id, 20 u8 base-name flag
//   PREPARE        0 i32 (function codes 43, 44: the cursor's statement),
//                  20 u16 server statement type, 22 u16 parameters, 24
//                  u16 columns, 34 i32 transaction word; the body holds
//                  the parameter records, the column records and the
//                  type trees
constexpr u32 ALLOC_BASE_NAME_AT = 20;
constexpr u32 PREP_SQL_TYPE_AT = 20;
constexpr u32 PREP_PARAMS_AT = 22;
constexpr u32 PREP_COLS_AT = 24;
constexpr u32 PREP_TRX_AT = 34;
// Byte 21 of a PREPARE request asks for the execution as well.
constexpr u32 PREP_EXEC_AT = 21;

const u8* body_of(const msgbuf* buf) { return buf->recv_buf + MSG_HDR_SIZE; }
// The body up to a status block that follows the records.
u32 body_len(const msgbuf* buf) {
  u32 end;
  (void)dpi_reply_end(buf, &end);
  return end > MSG_HDR_SIZE ? end - MSG_HDR_SIZE : 0;
}
i32 sel_of(const msgbuf* buf) { return buf->svr_sel == 1 ? 1 : 0; }

}  // namespace

void dpi_req_alloc_stmt(msgbuf* buf) {
  dpi_req_begin(buf, DPI_CMD_STMT_ALLOCATE, nullptr);
  msgbuf_hdr(buf)[20] = 1;
  msgbuf_set_nlen(buf);
}

i32 dpi_resp_alloc_stmt(dpi_stmt* stmt, msgbuf* buf, char* text_buf) {
  text_buf[0] = '\0';
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const i32 ret = dpi_reply_ret(buf);
  if (ret < 0) {
    if (dpi_reply_err_msg(buf, &stmt->con->cnvt, text_buf) < 0) return DPI_ERR_INVALID_COMM_MSG;
    return ret;
  }
  stmt->svr_stmt_id[sel_of(buf)] = dpi_buf_head<i32>(buf, MSG_HDR_STMT_ID);
  stmt->base_name_flag = dpi_buf_head<u8>(buf, ALLOC_BASE_NAME_AT);
  return DPI_SUCCESS;
}

i32 dpi_resp_alloc_stmt_for_rwseparate(dpi_stmt* stmt, msgbuf* buf) {
  dpi_con* con = stmt->con;
  if (buf->recv_len < MSG_HDR_SIZE) {
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  if (dpi_reply_ret(buf) < 0) return dpi_reply_error(&con->diag, con, buf);
  stmt->svr_stmt_id[sel_of(buf)] = dpi_buf_head<i32>(buf, MSG_HDR_STMT_ID);
  if (dpi_buf_head<u8>(buf, ALLOC_BASE_NAME_AT) != stmt->base_name_flag) {
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_SVR_VERSION);
  }
  return 0;
}

i32 dpi_req_prepare(dpi_stmt* stmt, msgbuf* buf, const char* sql, i32 exec_flag) {
  return dpi_req_prepare_in(stmt, buf, sql, stmt->sql_charset, exec_flag);
}

i32 dpi_req_prepare_in(dpi_stmt* stmt, msgbuf* buf, const char* sql, i32 code, i32 exec_flag) {
  dpi_con* con = stmt->con;
  const u64 len = std::strlen(sql);
  dpi_req_begin(buf, DPI_CMD_PREPARE, stmt);
  u8* h = msgbuf_hdr(buf);
  h[20] = exec_flag != 0 ? dpi_con_autocommit(con) : 0;
  h[21] = exec_flag != 0 ? 1 : 0;
  if (exec_flag != 0) stmt->fenc_sealed = 0;  // an execution that carries no value
  h[22] = stmt->option;
  h[23] = stmt->cursor_type == 0 ? 1 : 0;
  msg_put_u64(h + 27, static_cast<u64>(stmt->max_rows));
  h[35] = stmt->result_form;
  msg_put_u16(h + 36, stmt->fldr_export);
  msg_put_u32(h + 41, static_cast<u32>(stmt->query_timeout));
  h[45] = stmt->fldr_flag;
  const i32 mode = dpi_get_cnvt_mode(code, con->cnvt.svr_code);
  const i32 rc = dpi_put_send_text(buf, mode, code, con->cnvt.svr_code, sql, len);
  if (rc != 0) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    return -1;
  }
  if (buf->failed != 0) {
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return -1;
  }
  msgbuf_set_nlen(buf);
  return 0;
}

namespace {

// Parameter records from body offset 0: plain ones into the IPD, encrypted
// ones (column-encryption mode) into the encryption IPD; then the trees.
i32 fill_params(dpi_stmt* stmt, const u8* body, u32 len, u32 n, u32* off) {
  dpi_con* con = stmt->con;
  const bool fe = con->col_enc_mode != 0;
  // Every record takes at least its head: a count the body cannot hold
  // must not size the descriptors.
  if (n > (len - *off) / DPI_DESC_REC_HEAD) return DPI_ERR_INVALID_COMM_MSG;
  i32 rc = dpi_set_desc_count(&stmt->ipd, n);
  if (rc == DPI_SUCCESS && fe) rc = dpi_set_desc_count(&stmt->fenc_ipd, n);
  if (rc == DPI_SUCCESS && fe) rc = dpi_stmt_init_fe_flag(stmt, n);
  if (rc != DPI_SUCCESS) return rc;
  u32 plain = 0, enc = 0, n_obj = 0;
  for (u32 i = 1; i <= n; ++i) {
    if (*off > len || len - *off < DPI_DESC_REC_HEAD) return DPI_ERR_INVALID_COMM_MSG;
    u16 rec_flags = 0;
    dpi_rd_at(body, len, *off + DPI_DESC_FLAGS_AT, &rec_flags);
    const bool is_enc = fe && (rec_flags & DPI_DESC_FLAG_ENCRYPTED) != 0;
    dpi_ipd_rec* p = is_enc ? dpi_ipd(&stmt->fenc_ipd, ++enc) : dpi_ipd(&stmt->ipd, ++plain);
    u16 flags;
    const i32 k = dpi_fill_desc_id_common(con, body + *off, len - *off, &p->c, 0, &flags);
    if (k < 0) return k == -1 ? DPI_ERR_INVALID_COMM_MSG : k;
    p->encrypted = (flags & DPI_DESC_FLAG_ENCRYPTED) != 0 ? 1 : 0;
    if (is_enc) dpi_stmt_set_fe_flag(stmt, i);
    p->described = 1;
    if (dpi_is_support_dtype(p->c.dtype.type) == 0) return DPI_ERR_UNKNOWN_DTYPE;
    if (dpi_dtype_is_obj_low(p->c.dtype.type)) ++n_obj;
    *off += static_cast<u32>(k);
  }
  for (u32 i = 1, pi = 0, ei = 0; n_obj != 0 && i <= n; ++i) {
    dpi_ipd_rec* p = dpi_stmt_get_fe_flag(stmt, i) != 0 && fe ? dpi_ipd(&stmt->fenc_ipd, ++ei) : dpi_ipd(&stmt->ipd, ++pi);
    if (!dpi_dtype_is_obj_low(p->c.dtype.type)) continue;
    dpi_dtype tree;
    rc = dpi_type_unpack(body, len, off, &tree);
    if (rc != DPI_SUCCESS) return rc;
    if (tree.type != p->c.dtype.type) return dpi_free_type_desc(&tree), DPI_ERR_INVALID_COMM_MSG;
    dpi_free_type_desc(&p->c.dtype);
    p->c.dtype.obj_type = tree.obj_type;
  }
  for (u32 i = 1; i <= plain; ++i) {
    dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, i);
    if (p->rederive != 0) p->view_type = dpi_dtype_2_view(p->c.dtype.type);
  }
  stmt->ipd.count = plain;
  dpi_set_ipd_rec_unused(&stmt->ipd, plain + 1);
  if (fe) {
    stmt->fenc_ipd.count = enc;
    dpi_set_ipd_rec_unused(&stmt->fenc_ipd, enc + 1);
  }
  return DPI_SUCCESS;
}

void find_pos_stmt(dpi_stmt* stmt, const msgbuf* buf) {
  const i32 id = dpi_buf_head<i32>(buf, MSG_HDR_STMT_ID);
  stmt->pos_stmt = nullptr;
  for (dpi_stmt* s = stmt->con->stmts; s != nullptr; s = s->next)
    if (s != stmt && s->svr_stmt_id[sel_of(buf)] == id) {
      stmt->pos_stmt = s;
      return;
    }
}

}  // namespace

i32 dpi_resp_prepare_low(dpi_stmt* stmt, msgbuf* buf, i32* trx_word) {
  dpi_con* con = stmt->con;
  if (buf->recv_len < MSG_HDR_SIZE) {
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_COMM_MSG, -1, -1);
    return -1;
  }
  const u8* h = buf->recv_buf;
  stmt->fcode = dpi_sqlret2fcode(dpi_head_u16(h, PREP_SQL_TYPE_AT));
  *trx_word = dpi_head_i32(h, PREP_TRX_AT);
  const i32 ret = dpi_reply_ret(buf);
  if (ret < 0) return dpi_reply_error(&stmt->diag, con, buf);
  i32 warn = 0;
  if (ret != 0 && ret != 121 && dpi_is_recorded_warning(ret)) {
    dpi_stmt_diag(stmt, ret, -1, -1);
    warn = 1;
  }
  if (stmt->fcode == DPI_FC_CURSOR_OF || stmt->fcode == DPI_FC_CURSOR_OF_ROWID) find_pos_stmt(stmt, buf);
  const u32 n = dpi_head_u16(h, PREP_PARAMS_AT), m = dpi_head_u16(h, PREP_COLS_AT);
  u32 off = 0;
  if (n > 0) {
    const i32 rc = fill_params(stmt, body_of(buf), body_len(buf), n, &off);
    if (rc != DPI_SUCCESS) {
      dpi_stmt_diag(stmt, rc, -1, -1);
      return -1;
    }
  } else {
    dpi_set_ipd_rec_unused(&stmt->ipd, 1);
    if (con->col_enc_mode != 0) dpi_set_ipd_rec_unused(&stmt->fenc_ipd, 1);
  }
  if (m > 0) {
    u32 used = 0;
    if (off > body_len(buf) || dpi_fill_ird_info(stmt, body_of(buf) + off, body_len(buf) - off, m, &used) != 0)
      return -1;
  } else {
    dpi_reset_desc(&stmt->ird);
  }
  stmt_set_cur_svr_prepared(stmt, sel_of(buf));
  stmt->executed = 0;
  return warn;
}

i32 dpi_resp_prepare(dpi_stmt* stmt, msgbuf* buf) {
  i32 word = 0;
  const i32 rc = dpi_resp_prepare_low(stmt, buf, &word);
  dpi_resp_switch_con_svr(stmt->con, sel_of(buf), word);
  return rc;
}

i32 dpi_validate_prepare(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return dpi_validate_nsimple(buf);
  dpi_stmt* stmt = buf->stmt;
  const u8* body = body_of(buf);
  const u32 len = body_len(buf);
  if (stmt != nullptr && stmt->con->rw_active != 0 && stmt->executed != 0 && stmt->diag.count != 0 &&
      stmt->diag.first.code == EC_TRY_TO_MODIFY_USER_DATABASE_AT_STANDBY) {
    const i16 f = dpi_sqlret2fcode(dpi_buf_head<u16>(buf, PREP_SQL_TYPE_AT));
    if (f != DPI_FC_NAME && dpi_fcode_is_replayed(f) != 0) return DPI_SUCCESS;
    qz_rd r = qz_rd_make(body, len);
    u32 k;
    if (f == DPI_FC_NAME && qz_rd_u32(&r, &k) && k <= DPI_NAME_MAX && qz_rd_skip(&r, k)) return DPI_SUCCESS;
    return DPI_ERR_INVALID_COMM_MSG;
  }
  // A statement type, the parameter records (and their type trees), then
  // the column records (and theirs), and nothing after them.
  if (dpi_is_sql_type(dpi_buf_head<u16>(buf, PREP_SQL_TYPE_AT)) == 0) return DPI_ERR_INVALID_COMM_MSG;
  u32 used = 0, used2 = 0;
  if (dpi_validate_ipd_info(stmt, body, dpi_buf_head<u16>(buf, PREP_PARAMS_AT), &used, len) != DPI_SUCCESS) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_validate_ird_info(stmt, body + used, dpi_buf_head<u16>(buf, PREP_COLS_AT), &used2, len - used) != DPI_SUCCESS)
    return DPI_ERR_INVALID_COMM_MSG;
  return dpi_validate_ends_at(buf, MSG_HDR_SIZE + static_cast<u64>(used) + used2) != 0 ? DPI_SUCCESS
                                                                                       : DPI_ERR_INVALID_COMM_MSG;
}

void dpi_prepare_register_checks(void) {
  // PREPARE with byte 21 set executes as well and is answered as EXECUTE.
  dpi_cmd_set_reply_check(DPI_CMD_PREPARE, [](const msgbuf* buf, const dpi_con*) {
    return dpi_head_u8(msgbuf_hdr(buf), PREP_EXEC_AT) != 0 ? dpi_validate_exec(buf) : dpi_validate_prepare(buf);
  });
}
