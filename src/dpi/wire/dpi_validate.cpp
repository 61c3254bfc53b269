// Reply validation, common part: body length against the bytes received,
// the status block, the request code and the dispatch by command.
#include "dpi/wire/dpi_validate.h"

#include <strings.h>

#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "os/qz_rd.h"

namespace {

// An i32 length in 0..bound that fits the reader.
bool read_len(qz_rd* r, i32 bound, u32* n) {
  i32 v;
  if (!qz_rd_i32(r, &v) || v < 0 || v > bound) return false;
  *n = static_cast<u32>(v);
  return qz_rd_left(r) >= *n;
}

// The own validator: the one the command's file registered in the
// command table (the simple check when none was).
i32 own_check(u16 cmd, const msgbuf* buf, const dpi_con* con) {
  const dpi_reply_check_fn fn = dpi_cmd_reply_check(cmd);
  return fn != nullptr ? fn(buf, con) : dpi_validate_nsimple(buf);
}

}  // namespace

i32 dpi_reply_answers(u16 cmd, u16 code) {
  switch (cmd) {
    case DPI_CMD_STARTUP:
      return code == MSG_REPLY_STARTUP_OK || code == MSG_REPLY_REFUSED ? 1 : 0;
    case DPI_CMD_LOGIN:
      return code == MSG_REPLY_LOGIN_OK || code == MSG_REPLY_RADIUS || code == MSG_REPLY_REFUSED ? 1 : 0;
    default:
      // No other reply is read for its code: a server writes the code of
      // a statement's type there, or anything else.
      return 1;
  }
}

i32 dpi_reply_skips_server_change(u16 cmd, u16 code) {
  if (cmd == DPI_CMD_STARTUP) return code == MSG_REPLY_STARTUP_OK ? 1 : 0;
  // 163 is also the code of a statement type, and a statement's reply
  // keeps the handling the accepted LOGIN gets.
  // A request that runs a statement (PREPARE in either form too: the server
  // may answer both with the code of the statement's type).
  if (code == MSG_REPLY_LOGIN_OK) return cmd == DPI_CMD_LOGIN || dpi_cmd_runs_statement(cmd) ? 1 : 0;
  return 0;
}

i32 dpi_validate_exact(const msgbuf* buf, u64 total) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return dpi_validate_nsimple(buf);
  return dpi_validate_ends_at(buf, total) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_reply_end(const msgbuf* buf, u32* end) {
  return dpi_reply_end_of(dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD), buf->recv_buf, buf->recv_len, end);
}

i32 dpi_reply_end_of(u16 cmd, const u8* reply, u32 len, u32* end) {
  *end = len;
  if (len < MSG_HDR_SIZE) return 0;
  const u16 s = dpi_reply_head<u16>(reply, len, MSG_HDR_STATUS);
  if (s == 0) return 1;
  // An accepted STARTUP or LOGIN reply's offset at 16 is not read: the
  // reply is all its own.
  if (dpi_reply_skips_server_change(cmd, dpi_reply_head<u16>(reply, len, MSG_HDR_CMD)) != 0) return 1;
  if (s >= MSG_HDR_SIZE && s <= len) *end = s;
  dpi_status_view v;
  return dpi_status_block(reply, len, &v);
}

i32 dpi_validate_ends_at(const msgbuf* buf, u64 end) {
  u32 own;
  return dpi_reply_end(buf, &own) != 0 && own == end ? 1 : 0;
}

i32 dpi_reply_ret(const msgbuf* buf) { return dpi_buf_head<i32>(buf, MSG_HDR_RET); }
u16 dpi_reply_code(const msgbuf* buf) { return dpi_buf_head<u16>(buf, MSG_HDR_CMD); }

i64 dpi_validate_err_msg(const u8* reply, u32 len) {
  if (len < 68) return -1;
  qz_rd r = qz_rd_make(reply, len);
  qz_rd_skip(&r, MSG_HDR_SIZE);
  u32 n;
  for (int i = 0; i < 3; ++i)
    if (!read_len(&r, DPI_RECORD_TEXT_MAX, &n) || !qz_rd_skip(&r, n)) return -1;
  if (!read_len(&r, DPI_RECORD_MSG_MAX, &n) || !qz_rd_skip(&r, n)) return -1;
  return static_cast<i64>(r.pos - reply);
}

i32 dpi_status_block(const u8* reply, u32 len, dpi_status_view* v) {
  *v = dpi_status_view{};
  if (len < MSG_HDR_SIZE) return 0;
  const u16 at = dpi_reply_head<u16>(reply, len, MSG_HDR_STATUS);
  if (at == 0) return 1;
  // Header bytes are never a block, whatever the reply's check.
  if (at < MSG_HDR_SIZE || at >= len) return 0;
  v->at = at;
  qz_rd r = qz_rd_make(reply, len);
  qz_rd_skip(&r, at);
  if (!read_len(&r, INT32_MAX, &v->text_len) || !qz_rd_view(&r, v->text_len, &v->text)) return 0;
  v->is_switch = v->text_len == 6 && strncasecmp(reinterpret_cast<const char*>(v->text), "SWITCH", 6) == 0 ? 1 : 0;
  if (v->is_switch != 0 && (!read_len(&r, INT32_MAX, &v->target_len) || !qz_rd_view(&r, v->target_len, &v->target)))
    return 0;
  return qz_rd_left(&r) == 0 ? 1 : 0;
}

i32 dpi_validate_status(const u8* reply, u32 len, i32* is_switch, const u8** target, u32* target_len) {
  dpi_status_view v;
  const i32 ok = dpi_status_block(reply, len, &v);
  *is_switch = ok != 0 ? v.is_switch : 0;
  if (*is_switch != 0) {
    *target = v.target;
    *target_len = v.target_len;
  }
  return ok;
}

i32 dpi_validate_nsimple(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) >= 0) return DPI_SUCCESS;
  // The record is the layout of a refusal: a status block comes after it.
  u32 own;
  dpi_reply_end(buf, &own);
  return dpi_validate_err_msg(buf->recv_buf, own) < 0 ? DPI_ERR_INVALID_COMM_MSG : DPI_SUCCESS;
}

i32 dpi_msg_validate(u16 cmd, const msgbuf* buf, const dpi_con* con) {
  // STARTUP and LOGIN are told by their reply code what they got, and
  // the exchange trusts an accepted one: a code that cannot answer them is
  // refused whatever MSG_VALIDATE says.
  const bool whole_hdr = buf->recv_len >= MSG_HDR_SIZE;
  const u16 code = whole_hdr ? dpi_buf_head<u16>(buf, MSG_HDR_CMD) : 0;
  if (whole_hdr && dpi_reply_answers(cmd, code) == 0) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_msg_validate_on(con) == 0) return DPI_SUCCESS;
  if (!whole_hdr) return DPI_ERR_INVALID_COMM_MSG;
  const u8* reply = buf->recv_buf;
  u64 total = static_cast<u64>(dpi_buf_head<u32>(buf, MSG_HDR_LEN)) + MSG_HDR_SIZE;
  if (total != buf->recv_len) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_skips_server_change(cmd, code) == 0) {
    i32 sw;
    const u8* target;
    u32 target_len;
    if (dpi_validate_status(reply, buf->recv_len, &sw, &target, &target_len) == 0) return DPI_ERR_INVALID_COMM_MSG;
  }
  switch (dpi_cmd_get_check(cmd)) {
    case DPI_CHECK_NONE:
      return DPI_SUCCESS;
    case DPI_CHECK_SIMPLE:
      return dpi_validate_nsimple(buf);
    case DPI_CHECK_OWN:
      return own_check(cmd, buf, con);
    case DPI_CHECK_HEADER:
      return dpi_validate_exact(buf, MSG_HDR_SIZE);
    case DPI_CHECK_REFUSED:
    default:
      return DPI_ERR_INVALID_COMM_MSG;
  }
}
