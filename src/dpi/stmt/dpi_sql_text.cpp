// The check of an application's SQL text against the server's code page
// (see dpi_sql_text.h).  It uses the rule the parameter conversions use,
// so text and parameters are judged alike; the refusal codes are those of
// a failed conversion of the text when the request is built.
#include "dpi/stmt/dpi_sql_text.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/charset.h"

i32 dpi_sql_text_verdict(const dpi_stmt* stmt, const char* text, u64 len, u64* send_len) {
  const dpi_con* con = stmt->con;
  const i32 from = stmt->sql_charset;
  const i32 to = con->cnvt.svr_code;
  const i32 v =
      dpi_text_verdict(con->cnvt_cfg.char_check, dpi_get_cnvt_mode(from, to), from, to, text, len, send_len);
  if (v == 0) return 0;
  if (v > 0) return DPI_WARN_CHAR_NOT_INTEGRATED;
  return from == PG_UTF8 ? DPI_ERR_UTF_NOT_INTEGRATED : DPI_ERR_STR_NOT_INTEGRATED;
}

i32 dpi_stmt_check_sql_text(dpi_stmt* stmt, const char* sql, u64* send_len) {
  const i32 verdict = dpi_sql_text_verdict(stmt, sql, std::strlen(sql), send_len);
  if (verdict == 0) return 0;
  dpi_stmt_diag(stmt, verdict, -1, -1);
  return verdict > 0 ? 1 : -1;
}

i32 dpi_stmt_check_sql_buf(dpi_stmt* stmt) {
  u64 send = 0;
  const i32 rc = dpi_stmt_check_sql_text(stmt, stmt->sql_buf, &send);
  if (rc > 0) stmt->sql_buf[send] = '\0';  // a cut last character left out
  return rc;
}
