// SQL text that its conversion to the server's code page would alter, or
// that is not valid in its own code page where nothing is converted: an
// invalid sequence of the client's code page (stray bytes, an over-long
// form, a surrogate, a cut sequence, a code point beyond U+10FFFF, a pair
// of bytes the code page does not have) or a character with no place in
// the server's code page, and text whose end cuts its last character off.
// Every call that sends an application's SQL refuses it before anything
// goes out; with CHAR_CHECK 0 the code pages' replacement characters go
// with warning 70012, a cut last character left out.
#include <functional>
#include <string>
#include <vector>

#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt_fixture.h"
#include "qz/charset.h"
#include "qz/dpicodes.h"
#include "support/hex_text.h"

namespace {

dpointer sql_iv(intptr_t v) {
  return reinterpret_cast<dpointer>(v);
}

struct sql_text_case {
  const char* what;
  i32 client;        // the client's code page
  int server;        // the peer's: 0 GB18030, 1 UTF-8
  std::string sql;   // as the application gives it
  i32 refused;       // the code under CHAR_CHECK 1; 0 for a text that converts
  i32 lenient;       // the code under CHAR_CHECK 0: 0 success, 70012, or a refusal
  std::string sent;  // what the server receives when the call goes on
};

std::vector<sql_text_case> sql_text_cases() {
  const std::string ins = "INSERT INTO t VALUES('";
  const std::string end = "')";
  auto c = [&](const char* what, i32 client, int server, const std::string& lit, i32 refused, i32 lenient,
               const std::string& sent) {
    return sql_text_case{what, client, server, ins + lit + end, refused, lenient, ins + sent + end};
  };
  const i32 W = DPI_WARN_CHAR_NOT_INTEGRATED, U = DPI_ERR_UTF_NOT_INTEGRATED, S = DPI_ERR_STR_NOT_INTEGRATED;
  return {
      // A UTF-8 client, a GB18030 server.
      c("UTF-8 that converts", PG_UTF8, 0, "ab\xe4\xb8\xad\xf0\x9f\x98\x80", 0, 0, "ab\xd6\xd0\x94\x39\xfc\x36"),
      c("stray bytes", PG_UTF8, 0, "ab\xff\xfe", U, W, "ab\xa3\xbf\xa3\xbf"),
      c("a surrogate", PG_UTF8, 0, "\xed\xa0\x80x", U, W, "\xa3\xbf\xa3\xbf\xa3\xbfx"),
      c("an over-long form", PG_UTF8, 0, "\xc0\xafx", U, W, "\xa3\xbf\xa3\xbfx"),
      c("beyond U+10FFFF", PG_UTF8, 0, "\xf4\x90\x80\x80", U, W, "\xa3\xbf\xa3\xbf\xa3\xbf\xa3\xbf"),
      // A lead byte never takes a byte that cannot follow it: the closing
      // quote stays a quote.
      c("a cut sequence", PG_UTF8, 0, "ab\xe4\xb8", U, W, "ab\xa3\xbf"),
      // A GB18030 client, a UTF-8 server.
      c("GB18030 that converts", PG_GB18030, 1, "\xd6\xd0\x90\x30\x81\x30", 0, 0, "\xe4\xb8\xad\xf0\x90\x80\x80"),
      c("GB18030 0x80", PG_GB18030, 1, "a\x80", S, W, "a\xef\xbc\x9f"),
      c("GB18030 lead before the closing quote", PG_GB18030, 1, "x\x81", S, W, "x\xef\xbc\x9f"),
      c("GB18030 below U+10000", PG_GB18030, 1, "\x8a\x38\x83\x33", S, W, "\xef\xbc\x9f"),
      c("GB18030 unassigned", PG_GB18030, 1, "\x84\x31\xa5\x30", S, W, "\xef\xbc\x9f"),
      // One code page on both sides: no conversion replaces anything, but
      // the text is judged in its own code page all the same; leniently
      // its bytes go as they are.  GBK to GB18030 replaces an invalid
      // sequence.
      c("UTF-8 to UTF-8", PG_UTF8, 1, "ab\xff\xfe", U, W, "ab\xff\xfe"),
      c("UTF-8 to UTF-8, whole", PG_UTF8, 1, "ab\xe4\xb8\xad", 0, 0, "ab\xe4\xb8\xad"),
      c("GBK that converts", PG_GBK, 0, "\xd6\xd0\x80\xfe\x50", 0, 0, "\xd6\xd0\xa2\xe3\x83\x36\xc9\x34"),
      c("GBK, no such pair", PG_GBK, 0, "a\x81 b", S, W, "a\xa3\xbf b"),
      c("GBK lead before the closing quote", PG_GBK, 0, "x\xd6", S, W, "x\xa3\xbf"),
      c("GBK 0xFF", PG_GBK, 0, "a\xff", S, W, "a\xa3\xbf"),
      c("GB18030 lead before the closing quote, copied", PG_GB18030, 0, "x\x81", S, W, "x\x81"),
      c("GB18030 to GB18030, no such pair", PG_GB18030, 0, "a\x81 b", S, W, "a\x81 b"),
      c("GB18030 to GB18030, whole", PG_GB18030, 0, "\xd6\xd0\x90\x30\x81\x30", 0, 0, "\xd6\xd0\x90\x30\x81\x30"),
      c("BIG5, no such pair", PG_BIG5, 0, "a\x81 b", S, W, "a\x81 b"),
      c("BIG5, whole", PG_BIG5, 0, "\xa4\xa4", 0, 0, "\xa4\xa4"),
      c("EUC-KR, no such pair", PG_EUC_KR, 0, "a\x81 b", S, W, "a\x81 b"),
      c("EUC-KR, whole", PG_EUC_KR, 0, "\xb0\xa1", 0, 0, "\xb0\xa1"),
      // A text whose end cuts its last character off: refused, or
      // leniently sent without it.
      {"a cut last character", PG_UTF8, 0, "SELECT 1 \xe4\xb8", U, W, "SELECT 1 "},
      {"a lone GBK lead byte at the end", PG_GBK, 0, "SELECT 1 ab\x81", S, W, "SELECT 1 ab"},
      {"a lone EUC-KR lead byte at the end", PG_EUC_KR, 0, "SELECT 1 ab\x81", S, W, "SELECT 1 ab"},
      {"a cut last character, copied", PG_GB18030, 0, "SELECT 1 ab\x81\x30", S, W, "SELECT 1 ab"},
  };
}

struct sql_call {
  const char* what;
  std::function<DPIRETURN(dhstmt, const std::string&)> run;
  bool deferred = false;  // the prepare sends nothing yet
  bool rewrite = false;   // the server asks for constants as parameters
};

std::vector<sql_call> sql_calls() {
  auto t = [](const std::string& s) { return sb(s.c_str()); };
  return {
      {"dpi_exec_direct", [=](dhstmt h, const std::string& s) { return dpi_exec_direct(h, t(s)); }},
      {"dpi_exec_direct, constants as parameters",
       [=](dhstmt h, const std::string& s) { return dpi_exec_direct(h, t(s)); }, false, true},
      {"dpi_prepare", [=](dhstmt h, const std::string& s) { return dpi_prepare(h, t(s)); }},
      {"dpi_prepare2", [=](dhstmt h, const std::string& s) { return dpi_prepare2(h, t(s)); }},
      {"deferred dpi_prepare", [=](dhstmt h, const std::string& s) { return dpi_prepare(h, t(s)); }, true},
      {"dpi_exec_direct_catalog", [=](dhstmt h, const std::string& s) { return dpi_exec_direct_catalog(h, t(s)); }},
      {"dpi_fldr_select", [=](dhstmt h, const std::string& s) { return dpi_fldr_select(h, t(s), 0); }},
  };
}

struct SqlText : StmtFixture {
  // By code page (0, 1), each without and with constants as parameters.
  std::vector<qzp::peer_server*> servers;
  std::vector<std::unique_ptr<qzp::peer_engine>> engines;
  u8 old_char_check = dpi_mdl_get_chr_chk();

  void SetUp() override {
    StmtFixture::SetUp();
    for (int cp : {0, 1})
      for (u8 rewrite : {0, 1}) {
        qzp::peer_options o;
        o.code_page = cp;
        o.param_rewrite = rewrite;
        servers.push_back(&start_peer(o));
        engines.push_back(std::make_unique<qzp::peer_engine>(*servers.back(), qzp::engine_options{}));
      }
  }
  void TearDown() override {
    dpi_mdl_set_chr_chk(old_char_check);
    StmtFixture::TearDown();
  }
  // A new connection of the client's code page with CHAR_CHECK, logged in
  // to the peer of the server's code page, with a statement.
  void connect(i32 client, int server, int char_check, const sql_call& call) {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_logout(con);
    ASSERT_EQ(dpi_free_con(con), DSQL_SUCCESS);
    dpi_mdl_set_chr_chk(static_cast<u8>(char_check));  // what CHAR_CHK of the service file sets
    ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, sql_iv(client), 0), DSQL_SUCCESS);
    peer = servers[static_cast<size_t>(server * 2 + (call.rewrite ? 1 : 0))];
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    c()->prepare_opt = call.deferred ? 1 : 0;
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
};

TEST_F(SqlText, TextThatDoesNotConvertUnalteredIsRefusedOrSentWithAWarning) {
  for (const int char_check : {1, 0}) {
    for (const sql_text_case& k : sql_text_cases()) {
      for (const sql_call& call : sql_calls()) {
        const std::string where = std::string(k.what) + ", " + call.what + ", CHAR_CHECK " + std::to_string(char_check);
        connect(k.client, k.server, char_check, call);
        if (HasFatalFailure()) return;
        const i32 want = char_check == 1 ? k.refused : k.lenient;
        const size_t m = mark();
        const DPIRETURN rc = call.run(stmt, k.sql);
        if (want < 0) {
          EXPECT_EQ(rc, DSQL_ERROR) << where;
          EXPECT_EQ(stmt_codes(), std::vector<int>{want}) << where;
          EXPECT_EQ(cmds_since(m), std::vector<int>{}) << where;  // nothing went out
          continue;
        }
        EXPECT_EQ(rc, want == 0 ? DSQL_SUCCESS : DSQL_SUCCESS_WITH_INFO) << where << " " << stmt_codes().size();
        EXPECT_EQ(stmt_codes(), want == 0 ? std::vector<int>{} : std::vector<int>{want}) << where;
        if (call.deferred) {
          EXPECT_EQ(cmds_since(m), std::vector<int>{}) << where;
          continue;
        }
        // With constants as parameters the statement goes as request 91,
        // or, when that cannot be built, as it came.
        if (call.rewrite && cmds_since(m) != std::vector<int>{5}) {
          EXPECT_EQ(cmds_since(m), std::vector<int>{91}) << where;
          continue;
        }
        ASSERT_FALSE(prepared_texts().empty()) << where;
        EXPECT_EQ(spaced_hex(prepared_texts().back()), spaced_hex(k.sent)) << where;
      }
    }
  }
}

}  // namespace
