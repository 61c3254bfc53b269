// Any command's reply: the common validation (body length, status block,
// request code, the simple and the header-only checks), the error record's
// reader under every conversion mode and the code-only parser never read
// past the reply, with the check on and off.  Input: u16 request code, u8
// settings, reply.
#include <cstdint>

#include "qz/charset.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msg_svr.h"
#include "fuzz_wire_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_wire w;
  if (size < 3) return 0;
  const u16 cmd = static_cast<u16>(data[0] | (data[1] << 8));
  const u8 flags = data[2];
  static const i32 pages[] = {PG_GB18030, PG_UTF8, PG_GBK, PG_BIG5, PG_EUC_KR};
  w.con->cnvt.local_code = pages[flags % 5];
  w.con->cnvt.svr_code = pages[(flags / 5) % 5];
  w.con->cnvt.lang = (flags >> 5) % 3;
  dpi_cnvt_update_modes(&w.con->cnvt);
  w.set_reply(data + 3, size - 3);
  for (u8 check = 0; check < 2; ++check) {
    w.con->msg_validate = check;
    const i32 valid = dpi_msg_validate(cmd, w.buf, w.con);
    if (w.buf->recv_len >= 64 && (valid == 70000 || check == 0)) dpi_resp_nsimple(&w.con->diag, w.buf, &w.con->cnvt);
    if (w.buf->recv_len >= 64) {
      i32 sw;
      const u8* target;
      u32 tlen;
      if (dpi_validate_status(w.buf->recv_buf, w.buf->recv_len, &sw, &target, &tlen) == 1 && sw == 1 &&
          target + tlen > w.buf->recv_buf + w.buf->recv_len)
        abort();
      const i64 end = dpi_validate_err_msg(w.buf->recv_buf, w.buf->recv_len);
      if (end > static_cast<i64>(w.buf->recv_len)) abort();
      char text[2049];
      if (dpi_msg_err_text(w.buf->recv_buf, w.buf->recv_len, text, sizeof text) > 2048) abort();
    }
  }
  w.done();
  return 0;
}
