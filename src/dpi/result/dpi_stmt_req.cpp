// What every statement command shares: the request start, the request
// text in the server's code page, the statement's diagnostics, its
// prepared state and the check of a pending asynchronous call.  Results
// and statements both reach the statement through these.
#include "dpi/result/dpi_stmt_req.h"

#include <cstring>

#include "charset/cs_ascii.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/charset.h"
#include "qz/mem.h"

void dpi_stmt_diag(dpi_stmt* stmt, i32 code, i32 col, i64 row) {
  dpi_diag_add_rec(&stmt->diag, code, col, row, nullptr, stmt->con->cnvt.lang, stmt->con->cnvt.local_code);
}

i32 dpi_reply_error(dpi_diag* diag, const dpi_con* con, const msgbuf* buf) {
  char text[DPI_MSG_TEXT_BUF];
  if (dpi_reply_err_msg(buf, &con->cnvt, text) < 0) {
    dpi_diag_add_rec(diag, DPI_ERR_INVALID_COMM_MSG, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  dpi_diag_add_rec(diag, dpi_reply_ret(buf), -1, -1, text, con->cnvt.lang, con->cnvt.local_code);
  return -1;
}

i32 dpi_is_recorded_warning(i32 code) {
  return code == 102 || code == 117 || code == 119 || (code >= 125 && code <= 128);
}

void stmt_set_cur_svr_prepared(dpi_stmt* stmt, i32 svr) { stmt->prepared[svr == 0 ? 0 : 1] = 1; }

i32 stmt_is_prepared(const dpi_stmt* s) {
  if (s->prepared[0] != 0 || s->prepared[1] != 0) return 2;
  return s->prepare_deferred != 0 ? 1 : 0;
}

i32 dpi_check_async(dpi_stmt* s, u16 fid) {
  if (s->async_fid == 0 || fid == s->async_fid || (fid == 7 && s->async_fid == 15)) return 0;
  if (s->async_cancelled != 0) {
    // A cancelled call that another call replaces: its reply is collected
    // and dropped.
    dpi_async_msg_drop(s, s->con);
    s->inner = 0;
    return 0;
  }
  dpi_diag_add_rec(&s->diag, DPI_ERR_FUNC_SEQUENCE, -1, -1, nullptr, s->con->cnvt.lang, s->con->cnvt.local_code);
  return -1;
}

namespace {

// The statement and its ids on both servers, as they stand now.
void set_stmt(msgbuf* buf, dpi_stmt* stmt) {
  msgbuf_set_stmt(buf, stmt);
  if (stmt != nullptr) msgbuf_set_stmt_id(buf, stmt->svr_stmt_id[0], stmt->svr_stmt_id[1]);
}

}  // namespace

void dpi_req_begin(msgbuf* buf, u16 cmd, dpi_stmt* stmt) {
  msgbuf_reset(buf);
  set_stmt(buf, stmt);
  msgbuf_set_ncmd(buf, cmd);
  msg_put_u32(msgbuf_hdr(buf) + MSG_HDR_STMT_ID, static_cast<u32>(buf->stmt_id[0]));
}

void dpi_req_nsimple(msgbuf* buf, u16 code, dpi_stmt* stmt) {
  msgbuf_reset(buf);
  set_stmt(buf, stmt);
  msgbuf_set_ncmd(buf, code);
  msgbuf_set_nlen(buf);
}

u64 dpi_text_buf_size(u64 len, i32 mode) {
  const bool converts = mode >= DPI_CNVT_UTF8_TO_LOCAL && mode <= DPI_CNVT_GBK_TO_GB18030;
  return converts && len > DPI_TEXT_STACK_MAX ? 4 * len + 1 : DPI_TEXT_STACK_BUF;
}

namespace {

// Text of len bytes that is ASCII: every byte code page 1..11 holds as the
// same byte, so it goes without a conversion.
bool all_ascii(const char* text, u64 len) {
  return cs::ascii_run<false>(reinterpret_cast<const u8*>(text), nullptr, len) == len;
}

bool ascii_same(i32 code) { return code >= PG_UTF8 && code <= PG_ISO_8859_11; }

}  // namespace

i32 dpi_put_send_text(msgbuf* buf, i32 mode, i32 from_code, i32 to_code, const char* text, u64 len) {
  const bool converts = mode >= DPI_CNVT_UTF8_TO_LOCAL && mode <= DPI_CNVT_GBK_TO_GB18030;
  if (!converts || (ascii_same(from_code) && ascii_same(to_code) && all_ascii(text, len))) {
    msgbuf_put(buf, text, static_cast<u32>(len));
    msgbuf_put_1(buf, 0);
    return 0;
  }
  const u64 size = dpi_text_buf_size(len, mode);
  if (size > UINT32_MAX) return DPI_ERR_OUT_OF_MEMORY;
  u8 stack[DPI_TEXT_STACK_BUF];
  u8* out = stack;
  if (size > sizeof stack) {
    out = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, size, __FILE__, __LINE__));
    if (out == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  }
  u32 n = 0;
  const i32 rc = dpi_cnvt_text(mode, from_code, to_code, text, static_cast<u32>(len), out,
                               static_cast<u32>(size & ~3ull), &n);
  if (rc == 0) {
    msgbuf_put(buf, out, n);
    msgbuf_put_1(buf, 0);
  }
  if (out != stack) di_free(&dpi_mem_mgmt, out);
  if (rc != 0) return mode == DPI_CNVT_UTF8_TO_LOCAL ? DPI_ERR_UTF_NOT_INTEGRATED : DPI_ERR_STR_NOT_INTEGRATED;
  return 0;
}
