// Data-at-execution pieces and GET_DATA pulls.
#include "dpi/result/dpi_getdata.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

// Builds the requests that send data-at-execution pieces and pull LOB values, and reads their
// replies. Builders begin with dpi_req_begin, append fields in wire order and close with
// msgbuf_set_nlen. Readers test the received size, then the reply's return code, and take the body
// through a bounds-checked reader, turning a malformed reply into a diagnostic. Validators check
// the same layouts without copying and are entered in the command table by
// dpi_getdata_register_checks. The resume words of a GET_DATA reply are kept in the dpi_lob_ref
// and sent with the next request, so successive pieces must use the same reference.
i32 invalid(dpi_diag* diag, const dpi_cnvt_info* cnvt) {
  return dpi_fail(diag, cnvt, DPI_ERR_INVALID_COMM_MSG);
}

i32 server_error(dpi_diag* diag, const msgbuf* buf, const dpi_cnvt_info* cnvt) {
  char text[DPI_MSG_TEXT_BUF];
  // An error reply whose text cannot be read is reported as an invalid message, and the server's
  // code is then not recorded.
  if (dpi_reply_err_msg(buf, cnvt, text) < 0) return invalid(diag, cnvt);
  dpi_diag_add_rec(diag, dpi_reply_ret(buf), -1, -1, text, cnvt->lang, cnvt->local_code);
  return -1;
}

i32 validate_err(const msgbuf* buf) {
  return dpi_validate_nsimple(buf);
}

}  // namespace

i32 dpi_req_put_data(msgbuf* buf, dpi_stmt* stmt, const u8* data, u32 n, u32 chars, i16 param) {
  dpi_req_begin(buf, DPI_CMD_PUT_DATA, stmt);
  dpi_put_data_set_head(buf, param);
  msgbuf_put_4(buf, n);
  msgbuf_put_4(buf, chars);
  msgbuf_put(buf, data, n);
  msgbuf_set_nlen(buf);
  return 0;
}

i32 dpi_req_put_data2(msgbuf* buf, dpi_stmt* stmt, const u8* data, u32 n, u32 chars, i16 param, const u8* locator) {
  dpi_req_begin(buf, DPI_CMD_PUT_DATA2, stmt);
  dpi_put_data_set_head(buf, param);
  // The locator goes ahead of the counts, and its first byte decides whether 21 or 29 bytes are
  // sent.
  msgbuf_put(buf, locator, dpi_short_locator_len(locator));
  msgbuf_put_4(buf, n);
  msgbuf_put_4(buf, chars);
  msgbuf_put(buf, data, n);
  msgbuf_set_nlen(buf);
  return 0;
}

i32 dpi_resp_put_data2(dpi_diag* diag, msgbuf* buf, const dpi_cnvt_info* cnvt, u8* locator) {
  if (buf->recv_len < MSG_HDR_SIZE + 1) return invalid(diag, cnvt);
  if (dpi_reply_ret(buf) < 0) return server_error(diag, buf, cnvt);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  const u8* loc;
  // One byte must be known to remain before dpi_short_locator_len reads it at r.pos; the view then
  // proves that all 21 or 29 bytes are there.
  if (qz_rd_left(&r) < 1 || !qz_rd_view(&r, dpi_short_locator_len(r.pos), &loc)) return invalid(diag, cnvt);
  std::memcpy(locator, loc, dpi_short_locator_len(loc));
  return 0;
}

void dpi_req_get_data(msgbuf* buf, const dpi_lob_ref* ref, dpi_stmt* stmt, u8 kind, i32 n) {
  dpi_req_begin(buf, DPI_CMD_GET_DATA, stmt);
  // The kind sent is the argument, not ref->kind. The body comes to 35 bytes, ending with the
  // wanted piece size n.
  msgbuf_put_1(buf, kind);
  msgbuf_put_4(buf, static_cast<u32>(ref->table_id));
  msgbuf_put_2(buf, static_cast<u16>(ref->col_id));
  msgbuf_put_8(buf, static_cast<u64>(ref->lob_id));
  msgbuf_put_2(buf, static_cast<u16>(ref->w1));
  msgbuf_put_2(buf, static_cast<u16>(ref->w2));
  msgbuf_put_4(buf, static_cast<u32>(ref->w3));
  // From here the three resume words tell the server where the last piece stopped, as
  // dpi_resp_get_data stored them.
  msgbuf_put_2(buf, static_cast<u16>(ref->w4));
  msgbuf_put_4(buf, static_cast<u32>(ref->w5));
  msgbuf_put_2(buf, static_cast<u16>(ref->w6));
  msgbuf_put_4(buf, static_cast<u32>(n));
  msgbuf_set_nlen(buf);
}

namespace {

// Reply layouts (offsets from the reply's start):
//   GET_DATA       body u8 end, i32 n, i16, i32 and i16 resume words, n
//                  bytes
//   GET_DATA_ARR   head 20 i16 k (at most the request's k, head 24 of the
//                  request; head 20 of the request is the size of a
//                  piece);
//                  body k i32-counted values
//   PUT_DATA2      body u8 kind: 93 bytes in all with kind 4, else 85
constexpr u32 ARR_COUNT_AT = 20;
constexpr u32 ARR_SIZE_AT = 20;
constexpr u32 ARR_REQ_COUNT_AT = 24;
constexpr u32 PUT2_LONG_KIND = 4;
// Both totals leave 64 bytes ahead of the locator: 93 - 29 and 85 - 21.
constexpr u32 PUT2_LONG = 93;
constexpr u32 PUT2_SHORT = 85;

// The i32-counted values of a GET_DATA_ARR reply, each handed to `each`
// (index, bytes, length); false when one leaves the reply.
template <typename F>
bool walk_arr(qz_rd* r, i32 k, F each) {
  for (i32 i = 0; i < k; ++i) {
    i32 n;
    const u8* v;
    // The sign is tested before the cast, since -1 would turn into a length of 4294967295.
    if (!qz_rd_i32(r, &n) || n < 0 || !qz_rd_view(r, static_cast<u32>(n), &v)) return false;
    if (!each(i, v, static_cast<u32>(n))) return false;
  }
  return true;
}

}  // namespace

i32 dpi_resp_get_data(dpi_diag* diag, dpi_lob_ref* ref, msgbuf* buf, u8* dst, u32 cap, i32* n,
                      const dpi_cnvt_info* cnvt) {
  if (buf->recv_len < MSG_HDR_SIZE) return invalid(diag, cnvt);
  if (dpi_reply_ret(buf) < 0) return server_error(diag, buf, cnvt);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  u8 end;
  i32 len;
  i16 w4, w6;
  i32 w5;
  const u8* data;
  if (!qz_rd_u8(&r, &end) || !qz_rd_i32(&r, &len) || !qz_rd_i16(&r, &w4) || !qz_rd_i32(&r, &w5) ||
      !qz_rd_i16(&r, &w6))
    return invalid(diag, cnvt);
  // A piece larger than cap is refused, not cut: with cap 100, a length of 101 fails.
  if (len < 0 || static_cast<u32>(len) > cap || !qz_rd_view(&r, static_cast<u32>(len), &data)) return invalid(diag, cnvt);
  // The reference changes after the last check has passed, so a rejected reply leaves the old
  // resume position in place.
  ref->end = end;
  ref->w4 = w4;
  ref->w5 = w5;
  ref->w6 = w6;
  if (len != 0) std::memcpy(dst, data, static_cast<u32>(len));
  *n = len;
  return 0;
}

void dpi_req_get_data_arr(msgbuf* buf, u16 k, const dpi_lob_ref* refs, dpi_stmt* stmt, i32 size) {
  dpi_req_begin(buf, DPI_CMD_GET_DATA_ARR, stmt);
  msg_put_u32(msgbuf_hdr(buf) + ARR_SIZE_AT, static_cast<u32>(size));
  msg_put_u16(msgbuf_hdr(buf) + ARR_REQ_COUNT_AT, k);
  // Each reference takes 23 bytes. Resume words are left out, and the piece size stands once in
  // the head for all of them.
  for (u32 i = 0; i < k; ++i) {
    const dpi_lob_ref& r = refs[i];
    msgbuf_put_1(buf, r.kind);
    msgbuf_put_4(buf, static_cast<u32>(r.table_id));
    msgbuf_put_2(buf, static_cast<u16>(r.col_id));
    msgbuf_put_8(buf, static_cast<u64>(r.lob_id));
    msgbuf_put_2(buf, static_cast<u16>(r.w1));
    msgbuf_put_2(buf, static_cast<u16>(r.w2));
    msgbuf_put_4(buf, static_cast<u32>(r.w3));
  }
  msgbuf_set_nlen(buf);
}

i32 dpi_resp_get_data_arr(msgbuf* buf, dpi_stmt* stmt, const dpi_lob_ref* refs) {
  dpi_diag* diag = &stmt->diag;
  const dpi_cnvt_info* cnvt = &stmt->con->cnvt;
  if (buf->recv_len < MSG_HDR_SIZE || stmt->cursor == nullptr || stmt->cursor->lob_rs == nullptr)
    return invalid(diag, cnvt);
  if (dpi_reply_ret(buf) < 0) return server_error(diag, buf, cnvt);
  const i16 k = dpi_buf_head<i16>(buf, ARR_COUNT_AT);
  // Value i goes to reference i: the reply gives at most the values asked.
  if (k < 0 || static_cast<u16>(k) > dpi_head_u16(msgbuf_hdr(buf), ARR_REQ_COUNT_AT)) return invalid(diag, cnvt);
  dpi_lob_rs* rs = stmt->cursor->lob_rs;
  i32 rc = dpi_create_lob_rs_elmts(rs, static_cast<u32>(k));
  if (rc != DPI_SUCCESS) {
    return dpi_fail(diag, cnvt, rc);
  }
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  // walk_arr answers false both for a broken reply and for a callback that stops it; this flag
  // lets a failed allocation be reported as such.
  bool oom = false;
  const bool ok = walk_arr(&r, k, [&](i32 i, const u8* v, u32 n) {
    dpi_lob_rs_elmt& e = rs->elmts[i];
    // The extra byte keeps the size above zero for an empty value, so a null result can only mean
    // failure. The cache element holds its own copy, independent of the receive buffer.
    e.data = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, static_cast<u64>(n) + 1, __FILE__, __LINE__));
    if (e.data == nullptr) {
      oom = true;
      return false;
    }
    if (n != 0) std::memcpy(e.data, v, n);
    e.len = n;
    // The reply carries values alone, so row and column come from the reference at the same index.
    e.row = refs[i].row;
    e.col = static_cast<i16>(refs[i].col);
    return true;
  });
  if (oom) {
    return dpi_fail(diag, cnvt, DPI_ERR_OUT_OF_MEMORY);
  }
  return ok ? 0 : invalid(diag, cnvt);
}

i32 dpi_validate_put_data2(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return validate_err(buf);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  u8 kind;
  if (!qz_rd_u8(&r, &kind)) return DPI_ERR_INVALID_COMM_MSG;
  // The kind byte read here is the first byte of the locator, which is why it fixes the length of
  // the whole reply.
  return dpi_validate_exact(buf, kind == PUT2_LONG_KIND ? PUT2_LONG : PUT2_SHORT);
}

i32 dpi_validate_get_data(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return validate_err(buf);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  i32 n;
  // u8 end, i32 n, the three resume words (8 bytes), n bytes, nothing more.
  if (!qz_rd_skip(&r, 1) || !qz_rd_i32(&r, &n) || !qz_rd_skip(&r, 8)) return DPI_ERR_INVALID_COMM_MSG;
  // With n = 5 the body must be exactly 18 bytes: 1 + 4 + 8 + 5. A negative n is turned away
  // before the cast.
  return n >= 0 && qz_rd_skip(&r, static_cast<u32>(n)) && dpi_validate_ends_at(buf, dpi_rd_off(&r, buf->recv_buf)) != 0
             ? DPI_SUCCESS
             : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_get_data_arr(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return validate_err(buf);
  const i16 k = dpi_buf_head<i16>(buf, ARR_COUNT_AT);
  if (k < 0 || static_cast<u16>(k) > dpi_head_u16(msgbuf_hdr(buf), ARR_REQ_COUNT_AT)) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  // The callback accepts each value, so the walk tests just the counts and bounds and copies
  // nothing.
  return walk_arr(&r, k, [](i32, const u8*, u32) { return true; }) ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

// The lambdas fit the checks to the table's signature by dropping the connection, which none of
// the three uses.
void dpi_getdata_register_checks(void) {
  dpi_cmd_set_reply_check(DPI_CMD_GET_DATA, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_get_data(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_GET_DATA_ARR, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_get_data_arr(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_PUT_DATA2, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_put_data2(buf); });
}
