// One-request commands and their replies.  Counts a reply gives are held
// to what its request asked (table timestamps) and to the caller's
// capacities (links, log data, rio), so no reply can make a parser write
// past what the caller gave it.
#include "dpi/stmt/dpi_single.h"
#include "dpi/result/dpi_fenc.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"

#include <cstdio>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_fldr.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Reply layouts (offsets from the reply's first byte):
//   table timestamps   head 20 u16 k (at most the request's k, head 20 of
//                      the request); body k i64
//   fast-insert check  body i32 flag; when nonzero two i32-counted names
//                      (at most 128 bytes) and an i16-counted i16 list
//   XA                 body i32 result; recover: i32 (1), i32 k, k XIDs;
//                      redirect: i32 n (at most 64), the host text, u16
//                      port
//   log subscription   head 20 four i64, 52 i32, 56 u8, 57 i32, 61 u16
//                      flags (1 times at the data's end, 2 compressed);
//                      a refusal gives the needed size at 20
constexpr u32 TS_COUNT_AT = 20;
constexpr u32 SUB_VALS_AT = 20;
constexpr u32 SUB_V4_AT = 52;
constexpr u32 SUB_V5_AT = 56;
constexpr u32 SUB_V6_AT = 57;
constexpr u32 SUB_FLAGS_AT = 61;
constexpr u16 SUB_FLAG_TIMES = 1;
constexpr u16 SUB_FLAG_CPR = 2;
constexpr u32 SUB_NEED_AT = 20;
constexpr i32 XA_HOST_MAX = 64;
constexpr i32 FAST_INS_NAME_MAX = 128;

i64 get_i64(const u8* p) {
  i64 v = 0;
  dpi_rd_at(p, 8, 0, &v);
  return v;
}

// Two i32-counted names (at most 128 bytes, copied with a NUL when names
// is given) and the i16-counted i16 list of a fast-insert check; false
// when it breaks a bound or leaves the reply.
bool read_fast_ins(qz_rd* r, char* const* names, i16* values, u32 values_cap, i16* count) {
  for (int i = 0; i < 2; ++i) {
    i32 n;
    const u8* d;
    if (!qz_rd_i32(r, &n) || n < 0 || n > FAST_INS_NAME_MAX || !qz_rd_view(r, static_cast<u32>(n), &d)) return false;
    if (names != nullptr) {
      std::memcpy(names[i], d, static_cast<u32>(n));
      names[i][n] = '\0';
    }
  }
  i16 cnt;
  if (!qz_rd_i16(r, &cnt) || cnt < 0 || (values != nullptr && static_cast<u32>(cnt) > values_cap) ||
      qz_rd_left(r) < 2ull * static_cast<u16>(cnt))
    return false;
  for (i32 i = 0; values != nullptr && i < cnt; ++i) qz_rd_i16(r, &values[i]);
  *count = cnt;
  return true;
}

i32 err_to_msg(const msgbuf* buf, const dpi_cnvt_info* cnvt, char* msg) {
  if (dpi_reply_err_msg(buf, cnvt, msg) < 0) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_reply_ret(buf);
}

i32 validate_err(const msgbuf* buf) {
  return dpi_validate_nsimple(buf);
}

// The operation of the XA request still in the buffer (first body i32).
i32 xa_request_op(const msgbuf* buf) {
  i32 op = 0;
  dpi_rd_at(buf->first_blk.data, buf->first_blk.used, MSG_HDR_SIZE, &op);
  return op;
}

}  // namespace

void dpi_req_clear_blob(msgbuf* buf, dpi_stmt* stmt) { dpi_req_nsimple(buf, DPI_CMD_CLEAR_BLOB, stmt); }

void dpi_req_table_ts(msgbuf* buf, dpi_stmt* stmt, u16 k, const i32* ids) {
  dpi_req_begin(buf, DPI_CMD_TABLE_TS, stmt);
  msg_put_u16(msgbuf_hdr(buf) + 20, k);
  for (u32 i = 0; i < k; ++i) msgbuf_put_4(buf, static_cast<u32>(ids[i]));
  msgbuf_set_nlen(buf);
}

i32 dpi_resp_table_ts(msgbuf* buf, u16* k, i64* values) {
  *k = 0;
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return dpi_reply_ret(buf);
  const u16 n = dpi_head_u16(buf->recv_buf, TS_COUNT_AT);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  if (n > dpi_head_u16(msgbuf_hdr(buf), TS_COUNT_AT) || qz_rd_left(&r) < 8ull * n) return DPI_ERR_INVALID_COMM_MSG;
  for (u32 i = 0; i < n; ++i) qz_rd_i64(&r, &values[i]);
  *k = n;
  return DPI_SUCCESS;
}

void dpi_req_check_tab_fast_ins(msgbuf* buf, dpi_stmt* stmt) { dpi_req_nsimple(buf, DPI_CMD_CHECK_FAST_INS, stmt); }

i32 dpi_resp_check_tab_fast_ins(msgbuf* buf, i32* flag, char* name1, char* name2, i16* j, i16* values, u32 values_cap) {
  *j = 0;
  if (buf->recv_len < 68) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  if (!qz_rd_i32(&r, flag)) return DPI_ERR_INVALID_COMM_MSG;
  if (*flag == 0) return 0;
  char* const names[2] = {name1, name2};
  i16 cnt = 0;
  if (!read_fast_ins(&r, names, values, values_cap, &cnt)) return DPI_ERR_INVALID_COMM_MSG;
  *j = cnt;
  return 0;
}

void dpi_req_xa(msgbuf* buf, i32 op, i32 flags, const dpi_xid* xid) {
  dpi_req_begin(buf, DPI_CMD_XA, nullptr);
  msgbuf_put_4(buf, static_cast<u32>(op));
  msgbuf_put_4(buf, static_cast<u32>(xid->format_id));
  msgbuf_put_4(buf, static_cast<u32>(xid->gtrid_len));
  msgbuf_put_4(buf, static_cast<u32>(xid->bqual_len));
  msgbuf_put(buf, xid->data, sizeof xid->data);
  msgbuf_put_4(buf, static_cast<u32>(flags));
  msgbuf_set_nlen(buf);
}

i32 dpi_resp_xa(msgbuf* buf, const dpi_cnvt_info* cnvt, char* msg, i32* result, i32 op, i32* k, dpi_xid** xids) {
  msg[0] = '\0';
  *k = 0;
  *xids = nullptr;
  if (buf->recv_len < 68) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return err_to_msg(buf, cnvt, msg);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  if (!qz_rd_i32(&r, result)) return DPI_ERR_INVALID_COMM_MSG;
  if (op == DPI_XA_RECOVER && *result >= 0) {
    i32 n;
    // The recover result is followed by an i32 this parser passes over.
    if (!qz_rd_skip(&r, 4) || !qz_rd_i32(&r, &n) || n < 0 || qz_rd_left(&r) / DPI_XID_LEN < static_cast<u32>(n))
      return DPI_ERR_INVALID_COMM_MSG;
    if (n != 0) {
      auto* out = static_cast<dpi_xid*>(os_malloc(static_cast<u64>(n) * DPI_XID_LEN));
      if (out == nullptr) return DPI_ERR_OUT_OF_MEMORY;
      for (i32 i = 0; i < n; ++i) {
        qz_rd_i32(&r, &out[i].format_id);
        qz_rd_i32(&r, &out[i].gtrid_len);
        qz_rd_i32(&r, &out[i].bqual_len);
        qz_rd_bytes(&r, out[i].data, sizeof out[i].data);
      }
      *xids = out;
    }
    *k = n;
    return DPI_SUCCESS;
  }
  if (*result == DPI_XA_RET_REDIRECT) {
    // At most 64 bytes of text, inside the reply, then the u16 port.
    i32 n;
    const u8* text;
    u16 port;
    if (!qz_rd_i32(&r, &n) || n < 0 || n > XA_HOST_MAX || !qz_rd_view(&r, static_cast<u32>(n), &text) ||
        !qz_rd_u16(&r, &port))
      return DPI_ERR_INVALID_COMM_MSG;
    char host[XA_HOST_MAX + 1];
    std::memcpy(host, text, static_cast<u32>(n));
    host[n] = '\0';
    (void)std::snprintf(msg, DPI_MSG_TEXT_BUF, "[%s]:%d", host, port);
    return *result;
  }
  return DPI_SUCCESS;
}

namespace {

i32 link_name(dpi_con* con, msgbuf* buf, const char* name) {
  if (name == nullptr) {
    msgbuf_put_2(buf, 0);
    return 0;
  }
  return dpi_fldr_put_name(con, buf, name) ? 0 : -1;
}

i32 link_done(dpi_con* con, msgbuf* buf, i32 rc) {
  if (rc != 0) {
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_SCHEMA_NAME);
  }
  msgbuf_put_4(buf, 1);
  msgbuf_set_nlen(buf);
  return 0;
}

}  // namespace

i32 dpi_req_link_get_tv(dpi_con* con, msgbuf* buf, const char* first, const char* object, i16 h) {
  dpi_req_begin(buf, DPI_CMD_LINK_GET_TV, nullptr);
  msg_put_u16(msgbuf_hdr(buf) + 20, static_cast<u16>(h));
  i32 rc = link_name(con, buf, first);
  if (rc == 0) rc = link_name(con, buf, object != nullptr ? object : "");
  return link_done(con, buf, rc);
}

i32 dpi_req_link_get_proc(dpi_con* con, msgbuf* buf, const char* n1, const char* n2, const char* n3, u16 v, i16 h) {
  dpi_req_begin(buf, DPI_CMD_LINK_GET_PROC, nullptr);
  msg_put_u16(msgbuf_hdr(buf) + 20, static_cast<u16>(h));
  i32 rc = link_name(con, buf, n1);
  if (rc == 0) rc = link_name(con, buf, n2);
  if (rc == 0) rc = link_name(con, buf, n3);
  msgbuf_put_2(buf, v);
  return link_done(con, buf, rc);
}

i32 dpi_resp_link_get_tv(msgbuf* buf, u8* dst, u32 cap, u32* n, const dpi_cnvt_info* cnvt, char* msg) {
  msg[0] = '\0';
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return err_to_msg(buf, cnvt, msg);
  const u64 len = MSG_HDR_SIZE + static_cast<u64>(dpi_head_u32(buf->recv_buf, MSG_HDR_LEN));
  if (len > buf->recv_len || len > cap) return DPI_ERR_INVALID_COMM_MSG;
  std::memcpy(dst, buf->recv_buf, len);
  *n = static_cast<u32>(len);
  return DPI_SUCCESS;
}

i32 dpi_resp_link_get_proc(msgbuf* buf, u8* dst, u32 cap, u32* n, const dpi_cnvt_info* cnvt, char* msg) {
  return dpi_resp_link_get_tv(buf, dst, cap, n, cnvt, msg);
}

void dpi_req_set_subscribe_log(dpi_stmt* stmt, msgbuf* buf, i32 a, u16 b, const i64 v[4], const i32 w[3]) {
  dpi_req_begin(buf, DPI_CMD_SET_SUBSCRIBE, stmt);
  msgbuf_put_4(buf, static_cast<u32>(a));
  msgbuf_put_2(buf, b);
  for (int i = 0; i < 4; ++i) msgbuf_put_8(buf, static_cast<u64>(v[i]));
  for (int i = 0; i < 3; ++i) msgbuf_put_4(buf, static_cast<u32>(w[i]));
  msgbuf_set_nlen(buf);
}

void dpi_req_subscribe_log_cmd(dpi_stmt* stmt, msgbuf* buf, u16 code, i32 a, u16 b) {
  dpi_req_begin(buf, code, stmt);
  msgbuf_hdr(buf)[21] = 1;
  msgbuf_put_4(buf, static_cast<u32>(a));
  msgbuf_put_2(buf, b);
  msgbuf_set_nlen(buf);
}

i32 dpi_resp_get_subscribe_log(dpi_diag* diag, msgbuf* buf, const dpi_cnvt_info* cnvt, u8* dst, u32* n, i64 vals[7],
                               u8* flag, dpi_log_time* t1, dpi_log_time* t2) {
  *flag = 0;
  *t1 = *t2 = dpi_log_time{-1, 1};
  auto fail = [&](i32 code) { return dpi_fail(diag, cnvt, code); };
  if (buf->recv_len < MSG_HDR_SIZE) return fail(DPI_ERR_INVALID_COMM_MSG);
  const u8* r = buf->recv_buf;
  if (dpi_reply_ret(buf) < 0) {
    *n = dpi_head_u32(r, SUB_NEED_AT);
    char text[DPI_MSG_TEXT_BUF];
    if (dpi_reply_err_msg(buf, cnvt, text) < 0) return fail(DPI_ERR_INVALID_COMM_MSG);
    dpi_diag_add_rec(diag, dpi_reply_ret(buf), -1, -1, text, cnvt->lang, cnvt->local_code);
    return -1;
  }
  for (u32 i = 0; i < 4; ++i) vals[i] = dpi_head_i64(r, SUB_VALS_AT + 8 * i);
  vals[4] = dpi_head_i32(r, SUB_V4_AT);
  vals[5] = dpi_head_u8(r, SUB_V5_AT);
  vals[6] = dpi_head_i32(r, SUB_V6_AT);
  const u16 flags = dpi_head_u16(r, SUB_FLAGS_AT);
  // The data is the body up to a status block, which must end the reply:
  // the times close the data, not the block.
  qz_rd b;
  if (!dpi_reply_body(buf, &b)) return fail(DPI_ERR_INVALID_COMM_MSG);
  const u32 body = static_cast<u32>(qz_rd_left(&b));
  const u8* data = b.pos;
  u32 len = *n;
  if ((flags & SUB_FLAG_CPR) != 0) {
    if (cpr_uncompress(dst, &len, data, body) != 0) return fail(DPI_ERR_DECOMPRESS);
  } else {
    if (body > *n) return fail(DPI_ERR_INVALID_COMM_MSG);
    if (body != 0) std::memcpy(dst, data, body);
    len = body;
  }
  if ((flags & SUB_FLAG_TIMES) != 0) {
    // The times are read only from data actually produced.
    if (len < 16) return fail(DPI_ERR_INVALID_COMM_MSG);
    const i64 first = get_i64(dst + len - 16), second = get_i64(dst + len - 8);
    *t1 = dpi_log_time{first, static_cast<u8>(first == -1)};
    *t2 = dpi_log_time{second, static_cast<u8>(second == -1)};
    *flag = first != -1 ? 1 : 0;
    len -= 16;
  }
  *n = len;
  return 0;
}

void dpi_req_rio(msgbuf* buf, u16 kind, const u8* data, u32 n, const u8* extra, u32 extra_n) {
  dpi_req_begin(buf, DPI_CMD_RIO, nullptr);
  msgbuf_put_2(buf, kind);
  if (data != nullptr) msgbuf_put(buf, data, n);
  if (kind == 7 && extra != nullptr) {
    buf->extra_buf = extra;
    buf->extra_len = extra_n;
    buf->total_len += extra_n;
  }
  msgbuf_set_nlen(buf);
}

i32 dpi_resp_rio(dpi_con* con, msgbuf* buf, const dpi_cnvt_info* cnvt, u8* dst, u32 cap) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) {
    // A record that does not fit before the reply's end (or its status
    // block) is a broken reply, not a message.
    char text[DPI_MSG_TEXT_BUF];
    if (dpi_reply_err_msg(buf, cnvt, text) < 0) return DPI_ERR_INVALID_COMM_MSG;
    dpi_diag_add_rec(&con->diag, dpi_reply_ret(buf), -1, -1, text, cnvt->lang, cnvt->local_code);
    return DPI_ERR_GENERAL;
  }
  if (dpi_reply_code(buf) == DPI_RIO_NOTHING) return DPI_SUCCESS;
  // The result is the body up to a status block, which must end the reply.
  qz_rd r;
  if (!dpi_reply_body(buf, &r)) return DPI_ERR_INVALID_COMM_MSG;
  const u32 body = static_cast<u32>(qz_rd_left(&r));
  if (body > cap) return DPI_ERR_INVALID_ARG;
  qz_rd_bytes(&r, dst, body);
  return DPI_SUCCESS;
}

i32 dpi_validate_table_ts(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return DPI_SUCCESS;
  const u16 k = dpi_head_u16(buf->recv_buf, TS_COUNT_AT);
  if (k > dpi_head_u16(msgbuf_hdr(buf), TS_COUNT_AT)) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_validate_ends_at(buf, MSG_HDR_SIZE + 8ull * k) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_check_tab_fast_ins(const msgbuf* buf) {
  if (buf->recv_len < 68 || dpi_reply_ret(buf) < 0) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  i32 flag;
  if (!qz_rd_i32(&r, &flag)) return DPI_ERR_INVALID_COMM_MSG;
  i16 j = 0;
  if (flag != 0 && (!read_fast_ins(&r, nullptr, nullptr, 0, &j) || !qz_rd_skip(&r, 2ull * static_cast<u16>(j))))
    return DPI_ERR_INVALID_COMM_MSG;
  return dpi_validate_ends_at(buf, dpi_rd_off(&r, buf->recv_buf)) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_xa(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return validate_err(buf);
  if (buf->recv_len < 68) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  i32 result;
  if (!qz_rd_i32(&r, &result)) return DPI_ERR_INVALID_COMM_MSG;
  const i32 op = xa_request_op(buf);
  if (op == DPI_XA_RECOVER && result >= 0) {
    i32 one, k;
    if (!qz_rd_i32(&r, &one) || one != 1 || !qz_rd_i32(&r, &k)) return DPI_ERR_INVALID_COMM_MSG;
    if (k < 0 || !qz_rd_skip(&r, DPI_XID_LEN * static_cast<u64>(k))) return DPI_ERR_INVALID_COMM_MSG;
  } else if (result == DPI_XA_RET_REDIRECT && (op == 1 || op == 6 || op == 7)) {
    i32 n;
    if (!qz_rd_i32(&r, &n) || n < 0 || n > XA_HOST_MAX || !qz_rd_skip(&r, static_cast<u32>(n) + 2u)) return DPI_ERR_INVALID_COMM_MSG;
  } else if (result == DPI_XA_RET_REDIRECT) {
    return DPI_SUCCESS;  // the parser reads its text within its own bound
  }
  return dpi_validate_ends_at(buf, dpi_rd_off(&r, buf->recv_buf)) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_rio(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const u16 code = dpi_reply_code(buf);
  return code == DPI_RIO_NOTHING || code == DPI_RIO_RESULT ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

void dpi_single_register_checks(void) {
  dpi_cmd_set_reply_check(DPI_CMD_CHECK_FAST_INS, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_check_tab_fast_ins(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_XA, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_xa(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_RIO, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_rio(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_TABLE_TS, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_table_ts(buf); });
  // The column-encryption key's reply (result/dpi_fenc).
  dpi_cmd_set_reply_check(DPI_CMD_FE_GET_FECK, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_fe_get_feck(buf); });
}
