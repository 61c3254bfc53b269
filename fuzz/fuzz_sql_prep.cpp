// Feeds arbitrary text to the statement's SQL text preparation on a
// statement record without a server: keyword quoting (checked against a
// std::string model of the same rules), quote replacement, the local
// parameter count and dpi_get_param_nums_opt_ex.  The first byte picks
// the statement's code page (0, UTF-8, GB18030 or GBK); the rest is the
// text up to its first NUL.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpi/wire/dpi_codes.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_sql.h"
#include "fuzz_wire_util.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The model's copy of the list that fuzz_prep registers; both must name the same words or the
// texts differ. Kept in upper case because is_keyword raises a word before comparing.
const char* const KEYWORDS[] = {"COMMENT", "SELECT", "LEVEL", "A"};

bool is_keyword(const std::string& w) {
  if (w.empty() || w.size() > DPI_KW_MAX) return false;
  std::string up;
  for (char c : w) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* k : KEYWORDS)
    if (up == k) return true;
  return false;
}

// The keyword quoting rules, written again over std::string.
std::string model(const std::string& in) {
  std::string out;
  size_t start = 0;
  // Takes out from start onward as one finished word and replaces a keyword with its upper-case
  // form in double quotes: level becomes "LEVEL". It leaves start alone, so the caller must move
  // it.
  auto word_end = [&] {
    std::string w = out.substr(start);
    if (!is_keyword(w)) return;
    std::string up;
    for (char c : w) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.replace(start, w.size(), "\"" + up + "\"");
  };
  for (size_t i = 0; i < in.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // Bytes from 0x80 up count as word characters, so A followed by a multi-byte character is one
    // longer word, not the keyword A.
    if (std::isalnum(c) || c == '_' || c >= 0x80) {
      out += static_cast<char>(c);
    } else if (c == '\'' || c == '"') {
      out += static_cast<char>(c);
      for (i++; i < in.size(); i++) {
        out += in[i];
        if (in[i] != static_cast<char>(c)) continue;
        // A doubled quote stays inside the literal, so 'a''b' is copied as one piece; an unclosed
        // literal runs to the end of the text.
        if (i + 1 < in.size() && in[i + 1] == static_cast<char>(c)) {
          out += in[++i];
          continue;
        }
        break;
      }
      // Moving start without calling word_end leaves a word directly before a quote as it is: in
      // A'x' the A is not quoted.
      start = out.size();
    } else {
      word_end();
      out += static_cast<char>(c);
      start = out.size();
    }
  }
  word_end();
  return out;
}

struct fuzz_prep : fuzz_wire {
  dpi_stmt* stmt = static_cast<dpi_stmt*>(std::malloc(sizeof(dpi_stmt)));
  fuzz_prep() { dpi_mdl_set_key_words(nullptr, "COMMENT,SELECT,LEVEL,A", 1); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  static fuzz_prep f;
  static const i32 CHARSETS[4] = {0, 1, 10, 2};
  // Going through c_str() cuts the text at its first NUL, so the model and the C-string calls see
  // the same bytes.
  const std::string text(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
  dpi_con_init_defaults(f.con);
  dpi_stmt* stmt = f.stmt;
  dpi_stmt_init(stmt, f.con);
  stmt->sql_buf = stmt->sql_inline;
  stmt->sql_cap = DPI_SQL_INLINE;
  stmt->sql_charset = CHARSETS[data[0] & 3];

  check(dpi_stmt_cache_sql(stmt, text.c_str()) == DPI_SUCCESS);
  check(model(text) == stmt->sql_buf);

  const i32 qr = dpi_sql_quote_replace(stmt, text.c_str());
  // A result of -1 is accepted only with a diagnostic recorded; it is cleared below so the later
  // steps start without it.
  check(qr == 0 || (qr == -1 && stmt->diag.count != 0));
  if (qr == 0) check(std::strlen(stmt->c2p.text_buf) == stmt->c2p.text_len);
  dpi_diag_clear(&stmt->diag);

  check(dpi_c2p_prepare(stmt) == DPI_SUCCESS);
  const i32 rc = dpi_get_param_nums_opt(stmt, text.c_str());
  check(rc == DPI_SUCCESS || rc == DPI_ERR_SQL_LEX || rc == DPI_ERR_DESC_INDEX || rc == DPI_ERR_INVALID_PARAM_VALUE);
  check(stmt->ipd.count <= DPI_PARAM_COUNT_MAX);
  for (u32 i = 1; i <= stmt->ipd.count; i++) check(std::strlen(dpi_ipd(&stmt->ipd, i)->c.name) <= DPI_PARAM_NAME_MAX);

  udint4 total = 0, in = 0, out = 0;
  const DPIRETURN ex = dpi_get_param_nums_opt_ex_inner(stmt, &total, &in, &out);
  check(ex == DSQL_SUCCESS || ex == DSQL_ERROR);
  check(total <= DPI_PARAM_COUNT_MAX && stmt->ipd.count <= DPI_PARAM_COUNT_MAX);

  // The statement was set up on f.con, so the connection is torn down last.
  dpi_clear_stmt_rt_info(stmt);
  dpi_stmt_deinit(stmt);
  f.done();
  dpi_con_deinit(f.con);
  return 0;
}
