// The error record's reader on the client side and the code-only reply
// parser.  Reads go through the bounded reader, so a reply that was not
// validated (MSG_VALIDATE 0) still never makes them read past the bytes
// received.
#include "qz/charset.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "os/qz_rd.h"

namespace {

// The code page a mode-2 message is read from: the server's for English,
// Big5 for traditional Chinese, GB18030 for simplified Chinese.
i32 msg_from_code(const dpi_cnvt_info* cnvt) {
  if (cnvt->lang == DPI_LANG_CNT_HK) return PG_BIG5;
  if (cnvt->lang == DPI_LANG_CN) return PG_GB18030;
  return cnvt->svr_code;
}

}  // namespace

i64 dpi_resp_get_err_msg(const u8* reply, u32 len, const dpi_cnvt_info* cnvt, char* dst) {
  dst[0] = '\0';
  qz_rd r = qz_rd_make(reply, len);
  u32 n = 0;
  const u8* msg = nullptr;
  if (!qz_rd_skip(&r, MSG_HDR_SIZE)) return DPI_ERR_INVALID_COMM_MSG;
  for (int i = 0; i < 4; ++i) {
    i32 v;
    if (!qz_rd_i32(&r, &v) || v < 0 || !qz_rd_view(&r, static_cast<u32>(v), &msg)) return DPI_ERR_INVALID_COMM_MSG;
    n = static_cast<u32>(v);
  }
  // Modes 1, 2 and 4 convert; any other mode copies the bytes.
  i32 mode = cnvt->recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : cnvt->recv_mode;
  u32 out = 0;
  dpi_cnvt_text(mode, msg_from_code(cnvt), cnvt->local_code, msg, n, dst, DPI_MSG_TEXT_BUF - 1, &out);
  dst[out] = '\0';
  return static_cast<i64>(r.pos - reply);
}

i64 dpi_reply_err_msg(const msgbuf* buf, const dpi_cnvt_info* cnvt, char* dst) {
  u32 own;
  (void)dpi_reply_end(buf, &own);
  return dpi_resp_get_err_msg(buf->recv_buf, own, cnvt, dst);
}

i32 dpi_resp_nsimple(dpi_diag* diag, const msgbuf* buf, const dpi_cnvt_info* cnvt) {
  if (buf->recv_len < MSG_HDR_SIZE) {
    dpi_diag_add_rec(diag, DPI_ERR_INVALID_COMM_MSG, -1, -1, nullptr, cnvt->lang, cnvt->local_code);
    return -1;
  }
  i32 ret = dpi_reply_ret(buf);
  if (ret >= 0) return 0;
  char text[DPI_MSG_TEXT_BUF];
  if (dpi_reply_err_msg(buf, cnvt, text) < 0) {
    dpi_diag_add_rec(diag, DPI_ERR_INVALID_COMM_MSG, -1, -1, nullptr, cnvt->lang, cnvt->local_code);
    return -1;
  }
  dpi_diag_add_rec(diag, ret, -1, -1, text, cnvt->lang, cnvt->local_code);
  return -1;
}

i32 dpi_resp_fldr_set2(dpi_diag* diag, const msgbuf* buf, const dpi_cnvt_info* cnvt) {
  return dpi_resp_nsimple(diag, buf, cnvt);
}
