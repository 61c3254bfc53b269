// Date formats of a connection.  Compiling is a stand-in until the date
// layer's format compiler is available: it keeps the text and the decimal
// character, and refuses only an empty or over-long text.
#include <cstring>

#include "dpi/dpi_codes.h"
#include "dpi/dpi_con.h"
#include "dpi/dpi_login.h"

namespace {

void dpi_clear_dtfmt(dpi_dtfmt* fmt) { std::memset(fmt, 0, sizeof(*fmt)); }

i32 dpi_parse_dtfmt(const char* text, dpi_dtfmt* fmt, char dec_char, i32 kind) {
  (void)kind;
  size_t n = std::strlen(text);
  if (n == 0 || n > DPI_DTFMT_MAX) return DPI_ERR_GENERAL;
  std::memcpy(fmt->text, text, n + 1);
  fmt->dec_char = dec_char;
  fmt->valid = 1;
  return 0;
}

}  // namespace

i32 dpi_set_dtfmt_str(i32 kind, dpi_con* con, const char* text, u32 len, char dec_char) {
  if (kind < 0 || kind > 4 || len > DPI_DTFMT_MAX) return DPI_ERR_GENERAL;
  std::memcpy(con->dtfmt_text[kind], text, len);
  con->dtfmt_text[kind][len] = '\0';
  dpi_clear_dtfmt(&con->dtfmt[kind]);
  return dpi_parse_dtfmt(con->dtfmt_text[kind], &con->dtfmt[kind], dec_char, kind);
}

i32 dpi_set_dtfmt(dpi_con* con) {
  for (i32 kind = 0; kind < 5; ++kind) {
    if (con->dtfmt_text[kind][0] == '\0') continue;
    dpi_clear_dtfmt(&con->dtfmt[kind]);
    i32 rc = dpi_parse_dtfmt(con->dtfmt_text[kind], &con->dtfmt[kind], con->dec_char, kind);
    if (rc < 0) return rc;
  }
  return 0;
}

i32 dpi_cvt_dtfmt_str(dpi_diag* diag, dpi_con* con, const u8* text, u32 n, char* dst, u32* out_n) {
  i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
  u32 out = 0;
  i32 rc = dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, n, dst, DPI_DTFMT_MAX, &out);
  dst[out] = '\0';
  *out_n = out;
  if (rc == 0) return 0;
  dpi_diag_add_rec(diag, DPI_WARN_DTFMT_TOO_LONG, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
  return 1;
}
