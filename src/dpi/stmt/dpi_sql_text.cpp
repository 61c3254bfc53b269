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

i32 dpi_sql_text_verdict(const dpi_stmt* stmt, const char* text, u64 len) {
  const dpi_con* con = stmt->con;
  const i32 from = stmt->sql_charset;
  const i32 to = con->cnvt.svr_code;
  if (dpi_text_converts(dpi_get_cnvt_mode(from, to), from, to, text, len) != 0) return 0;
  // Lenient conversion replaces characters (or, copying, passes them on as
  // they are) but cannot take a text that ends inside one: the request
  // could not be built.
  if (con->cnvt_cfg.char_check == 0 && dpi_text_whole(from, text, len) != 0) return DPI_WARN_CHAR_NOT_INTEGRATED;
  return from == PG_UTF8 ? DPI_ERR_UTF_NOT_INTEGRATED : DPI_ERR_STR_NOT_INTEGRATED;
}

i32 dpi_stmt_check_sql_text(dpi_stmt* stmt, const char* sql) {
  const i32 verdict = dpi_sql_text_verdict(stmt, sql, std::strlen(sql));
  if (verdict == 0) return 0;
  dpi_stmt_diag(stmt, verdict, -1, -1);
  return verdict > 0 ? 1 : -1;
}
