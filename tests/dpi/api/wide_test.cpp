// The UTF-16 calls against their narrow twins on the loopback peer, with
// UTF-8 and GB18030 as the connection's code page and Chinese texts: same
// codes and records, texts equal through iconv, lengths in bytes, one zero
// code unit; then the small buffers, the long texts that leave the stack
// buffers, the SQL code page, the diagnostics and the BFILE names.
#include <iconv.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dpi/result/dpi_lob.h"
#include "qz/charset.h"
#include "dpi/stmt_fixture.h"

namespace {

const char* const ZH = "\xE4\xB8\xAD\xE6\x96\x87";  // two Chinese characters in UTF-8

// Bytes of text in code page `from` as `to` (iconv names).
std::string iconv_to(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv>";
  std::string out(text.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size(), out_left = out.size();
  char* o = out.data();
  const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<iconv>";
  out.resize(out.size() - out_left);
  return out;
}
std::string u16(const std::string& utf8) { return iconv_to(utf8, "UTF-8", "UTF-16LE"); }
// UTF-16 text with its zero code unit.
std::string u16z(const std::string& utf8) { return u16(utf8) + std::string(2, '\0'); }

sdbyte* wb(const std::string& s) { return reinterpret_cast<sdbyte*>(const_cast<char*>(s.data())); }
udbyte* ub(const std::string& s) { return reinterpret_cast<udbyte*>(const_cast<char*>(s.data())); }

struct Wide : StmtFixture, ::testing::WithParamInterface<int> {
  const char* local_name() const { return GetParam() == PG_UTF8 ? "UTF-8" : "GB18030"; }
  // The narrow form of a UTF-8 text in the connection's code page.
  std::string local(const std::string& utf8) const { return iconv_to(utf8, "UTF-8", local_name()); }
  // UTF-16 of a narrow result.
  std::string wide_of(const std::string& narrow) const { return iconv_to(narrow, local_name(), "UTF-16LE"); }

  // The peer's code page: 0 GB18030, 1 UTF-8; params: what it describes
  // for a statement with parameters.
  void open_wide(int server = 1, std::vector<qzp::desc_rec> params = {}) {
    qzp::peer_options po;
    po.code_page = server;
    peer = &start_peer(po);
    qzp::engine_options eo;
    eo.params = std::move(params);
    qzp::desc_rec c;
    c.type = 7;
    c.prec = 4;
    c.name = std::string("C") + ZH;
    eo.cols = {c};
    eo.table.push_back({qzp::bytes{1, 0, 0, 0}});
    eo.answer = [](const std::string& sql) -> std::optional<qzp::exec_reply> {
      if (sql.rfind("BAD", 0) != 0) return std::nullopt;
      qzp::exec_reply r;
      r.ret = -2106;
      r.err = std::string("bad ") + ZH;
      return r;
    };
    engine = std::make_unique<qzp::peer_engine>(*peer, eo);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(GetParam())),
                               0),
              DSQL_SUCCESS);
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  std::string stmt_msg() { return api_diag_text(DSQL_HANDLE_STMT, stmt, 1); }
};

TEST_P(Wide, GettersAgainstTheirNarrowTwins) {
  open_wide();
  ASSERT_EQ(dpi_set_cursor_nameW(stmt, wb(u16z(std::string("cur") + ZH)), DSQL_NTS), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_directW(stmt, wb(u16z("SELECT C1 FROM T")), DSQL_NTS), DSQL_SUCCESS) << stmt_msg();
  struct text_call {
    const char* what;
    std::function<DPIRETURN(char*, i32, i64*)> narrow, wide;
  };
  auto con_attr = [this](sdint4 attr, bool w) {
    return [this, attr, w](char* buf, i32 len, i64* out) {
      sdint4 n = 0;
      const DPIRETURN rc = w ? dpi_get_con_attrW(con, attr, buf, len, &n) : dpi_get_con_attr(con, attr, buf, len, &n);
      *out = n;
      return rc;
    };
  };
  auto col_name = [this](bool w) {
    return [this, w](char* buf, i32 len, i64* out) {
      sdint2 n = 0, type = 0, digits = 0, nullable = 0;
      ulength size = 0;
      const DPIRETURN rc = w ? dpi_desc_columnW(stmt, 1, reinterpret_cast<sdbyte*>(buf),
                                                static_cast<sdint2>(len), &n, &type, &size, &digits, &nullable)
                             : dpi_desc_column(stmt, 1, reinterpret_cast<sdbyte*>(buf), static_cast<sdint2>(len), &n,
                                               &type, &size, &digits, &nullable);
      *out = n;
      return rc;
    };
  };
  auto col_attr = [this](bool w) {
    return [this, w](char* buf, i32 len, i64* out) {
      sdint2 n = 0;
      slength num = 0;
      const DPIRETURN rc = w ? dpi_col_attrW(stmt, 1, DSQL_DESC_NAME, buf, static_cast<sdint2>(len), &n, &num)
                             : dpi_col_attr(stmt, 1, DSQL_DESC_NAME, buf, static_cast<sdint2>(len), &n, &num);
      *out = n;
      return rc;
    };
  };
  auto cursor = [this](bool w) {
    return [this, w](char* buf, i32 len, i64* out) {
      sdint2 n = 0;
      const DPIRETURN rc = w ? dpi_get_cursor_nameW(stmt, reinterpret_cast<sdbyte*>(buf), static_cast<sdint2>(len), &n)
                             : dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(buf), static_cast<sdint2>(len), &n);
      *out = n;
      return rc;
    };
  };
  const text_call calls[] = {
      {"LOGIN_USER", con_attr(DSQL_ATTR_LOGIN_USER, false), con_attr(DSQL_ATTR_LOGIN_USER, true)},
      {"SERVER_VERSION", con_attr(DSQL_ATTR_SERVER_VERSION, false), con_attr(DSQL_ATTR_SERVER_VERSION, true)},
      {"CURRENT_SCHEMA", con_attr(DSQL_ATTR_CURRENT_SCHEMA, false), con_attr(DSQL_ATTR_CURRENT_SCHEMA, true)},
      {"INSTANCE_NAME", con_attr(DSQL_ATTR_INSTANCE_NAME, false), con_attr(DSQL_ATTR_INSTANCE_NAME, true)},
      {"desc_column", col_name(false), col_name(true)},
      {"col_attr", col_attr(false), col_attr(true)},
      {"cursor name", cursor(false), cursor(true)},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    char nb[512] = {}, wbuf[512];
    std::memset(wbuf, 0x7F, sizeof wbuf);
    i64 nl = 0, wl = 0;
    const DPIRETURN nrc = c.narrow(nb, sizeof nb, &nl);
    const DPIRETURN wrc = c.wide(wbuf, sizeof wbuf, &wl);
    EXPECT_EQ(wrc, nrc);
    const std::string expect = wide_of(std::string(nb, static_cast<size_t>(nl)));
    EXPECT_EQ(wl, static_cast<i64>(expect.size()));
    EXPECT_EQ(std::string(wbuf, expect.size() + 2), expect + std::string(2, '\0'));
  }
  // The Chinese texts really were converted.
  char wbuf[64];
  sdint2 n = 0;
  ASSERT_EQ(dpi_get_cursor_nameW(stmt, reinterpret_cast<sdbyte*>(wbuf), sizeof wbuf, &n), DSQL_SUCCESS);
  EXPECT_EQ(std::string(wbuf, static_cast<size_t>(n)), u16(std::string("cur") + ZH));
}

TEST_P(Wide, ResultBuffersFromZeroBytesUp) {
  open_wide();
  // LOGIN_USER "SYSDBA" is 12 bytes in UTF-16.
  const struct {
    i32 len;
    DPIRETURN rc;
    std::string written;  // what the buffer holds after the call
  } cases[] = {
      {0, DSQL_SUCCESS_WITH_INFO, ""},
      {1, DSQL_SUCCESS_WITH_INFO, ""},
      {2, DSQL_SUCCESS_WITH_INFO, std::string(2, '\0')},
      {3, DSQL_SUCCESS_WITH_INFO, std::string(2, '\0')},
      {10, DSQL_SUCCESS_WITH_INFO, u16z("SYSD")},
      {13, DSQL_SUCCESS_WITH_INFO, u16z("SYSDB")},
      {14, DSQL_SUCCESS, u16z("SYSDBA")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    char buf[32];
    std::memset(buf, 0x7F, sizeof buf);
    sdint4 n = -1;
    EXPECT_EQ(dpi_get_con_attrW(con, DSQL_ATTR_LOGIN_USER, buf, c.len, &n), c.rc);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(std::string(buf, c.written.size()), c.written);
    EXPECT_EQ(buf[c.written.size()], 0x7F);  // nothing past the terminator
    const std::vector<int> codes = api_diag_codes(DSQL_HANDLE_DBC, con);
    EXPECT_EQ(codes, c.rc == DSQL_SUCCESS ? std::vector<int>{} : std::vector<int>{DPI_WARN_STR_TRUNCATE});
  }
  char buf[8];
  sdint4 n = 0;
  EXPECT_EQ(dpi_get_con_attrW(con, DSQL_ATTR_NLS_NUMERIC_CHARACTERS, buf, 4, &n), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_DBC, con), std::vector<int>{DPI_ERR_BUF_NOT_ENOUGH});
  ASSERT_EQ(dpi_get_con_attrW(con, DSQL_ATTR_NLS_NUMERIC_CHARACTERS, buf, 6, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(buf[5], 0);
}

TEST_P(Wide, LongSqlThroughStackAndHeapKeepsTheSqlCodePage) {
  open_wide();
  const i32 before = s()->sql_charset;
  for (const std::string& unit : {std::string("a"), std::string(ZH, 3)}) {
    // 600 characters: 600 bytes of UTF-8 (stack) or 1,800 (heap).
    std::string sql = "SELECT C1 FROM T WHERE X='";
    while (sql.size() < 600 * unit.size()) sql += unit;
    sql += "'";
    ASSERT_EQ(dpi_exec_directW(stmt, wb(u16z(sql)), DSQL_NTS), DSQL_SUCCESS) << stmt_msg();
    EXPECT_EQ(s()->sql_charset, before);
    dpi_close_cursor(stmt);
    EXPECT_EQ(prepared_texts().back(), sql);
    const std::string w = u16(sql);
    ASSERT_EQ(dpi_prepareW(stmt, wb(w), static_cast<sdint4>(w.size())), DSQL_SUCCESS);
    EXPECT_EQ(prepared_texts().back(), sql);
  }
  EXPECT_EQ(dpi_exec_directW(stmt, wb(u16z("SELECT 1")), 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_STR_LEN});
  EXPECT_EQ(dpi_exec_directW(nullptr, wb(u16z("SELECT 1")), DSQL_NTS), DSQL_INVALID_HANDLE);
}

// UTF-16 SQL text whose end cuts its last character off (an odd last
// byte, a high surrogate without its pair) follows the text rule as
// narrow text does: refused with nothing sent, or under CHAR_CHECK 0 sent
// without that character, with warning 70012.
TEST_P(Wide, SqlTextCutInsideItsLastCharacterFollowsTheTextRule) {
  open_wide();
  const std::string head = u16("SELECT 1");
  const std::string cuts[] = {head + "x", head + std::string("\x3d\xd8", 2)};
  for (const int char_check : {1, 0}) {
    c()->cnvt_cfg.char_check = static_cast<u8>(char_check);
    for (const std::string& t : cuts)
      for (const bool direct : {true, false}) {
        SCOPED_TRACE(testing::Message() << "CHAR_CHECK " << char_check << ", " << t.size() << " bytes, "
                                        << (direct ? "direct" : "prepared"));
        const size_t m = mark();
        const DPIRETURN rc = direct ? dpi_exec_directW(stmt, wb(t), static_cast<sdint4>(t.size()))
                                    : dpi_prepareW(stmt, wb(t), static_cast<sdint4>(t.size()));
        if (char_check == 1) {
          EXPECT_EQ(rc, DSQL_ERROR);
          EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
          EXPECT_EQ(cmds_since(m), std::vector<int>{});
          continue;
        }
        EXPECT_EQ(rc, DSQL_SUCCESS_WITH_INFO) << stmt_msg();
        EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_WARN_CHAR_NOT_INTEGRATED});
        EXPECT_EQ(prepared_texts().back(), "SELECT 1");
        dpi_close_cursor(stmt);
      }
  }
}

// A deferred prepare (PREPARE_OPTIMIZE 1) keeps the text it took from
// UTF-16 as UTF-8, while the statement's SQL code page goes back to the
// connection's: the executions that send the text later, and the prepare
// on the server that a describe asks for, still convert it from UTF-8.
TEST_P(Wide, DeferredPrepareSendsItsUtf8TextLater) {
  open_wide(0, {described(7, 4)});
  c()->prepare_opt = 1;
  const std::string upd = std::string("UPDATE T SET C1 = '") + ZH + "'";
  const size_t m = mark();
  ASSERT_EQ(dpi_prepareW(stmt, wb(u16z(upd)), DSQL_NTS), DSQL_SUCCESS) << stmt_msg();
  EXPECT_EQ(s()->sql_charset, GetParam());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_msg();
  EXPECT_EQ(cmds_since(m), (std::vector<int>{91, 91}));
  const std::vector<qzp::exec_req> ex = engine->executes();
  ASSERT_EQ(ex.size(), 2u);
  for (const qzp::exec_req& e : ex) EXPECT_EQ(e.sql, iconv_to(upd, "UTF-8", "GB18030"));

  const std::string with_param = upd + " WHERE C2 = ?";
  ASSERT_EQ(dpi_prepareW(stmt, wb(u16z(with_param)), DSQL_NTS), DSQL_SUCCESS) << stmt_msg();
  EXPECT_EQ(cmds_since(m).size(), 2u);
  sdint2 type = 0, digits = 0, nullable = 0;
  ulength size = 0;
  ASSERT_EQ(dpi_desc_param(stmt, 1, &type, &size, &digits, &nullable), DSQL_SUCCESS) << stmt_msg();
  EXPECT_EQ(cmds_since(m), (std::vector<int>{91, 91, 5}));
  ASSERT_FALSE(prepared_texts().empty());
  EXPECT_EQ(prepared_texts().back(), iconv_to(with_param, "UTF-8", "GB18030"));
}

// A narrow text keeps the code page it was given in as well: a deferred
// statement whose connection then changes its code page still sends its
// text as what it was.
TEST_P(Wide, DeferredTextKeepsItsCodePageWhenTheConnectionChangesIt) {
  open_wide(0);
  c()->prepare_opt = 1;
  const std::string upd = std::string("UPDATE T SET C1 = '") + ZH + "'";
  ASSERT_EQ(dpi_prepare(stmt, sb(local(upd).c_str())), DSQL_SUCCESS) << stmt_msg();
  const intptr_t other = GetParam() == PG_UTF8 ? PG_GB18030 : PG_UTF8;
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(other), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_msg();
  ASSERT_EQ(engine->executes().size(), 1u);
  EXPECT_EQ(engine->executes()[0].sql, iconv_to(upd, "UTF-8", "GB18030"));
}

TEST_P(Wide, DiagnosticsReadInUtf16SurviveTheRead) {
  open_wide();
  ASSERT_EQ(dpi_exec_direct(stmt, sb("BAD ONE")), DSQL_ERROR);
  char narrow[256];
  slength nl = 0;
  ASSERT_EQ(dpi_get_diag_field(DSQL_HANDLE_STMT, stmt, 1, DSQL_DIAG_MESSAGE_TEXT, narrow, sizeof narrow, &nl),
            DSQL_SUCCESS);
  const std::string expect = wide_of(std::string(narrow, static_cast<size_t>(nl)));
  ASSERT_NE(expect.find(u16(ZH)), std::string::npos);
  char w[512];
  slength wl = 0;
  ASSERT_EQ(dpi_get_diag_fieldW(DSQL_HANDLE_STMT, stmt, 1, DSQL_DIAG_MESSAGE_TEXT, w, sizeof w, &wl), DSQL_SUCCESS);
  EXPECT_EQ(std::string(w, static_cast<size_t>(wl)), expect);
  sdint4 code = 0;
  sdint2 rl = 0;
  ASSERT_EQ(dpi_get_diag_recW(DSQL_HANDLE_STMT, stmt, 1, &code, reinterpret_cast<sdbyte*>(w), sizeof w, &rl),
            DSQL_SUCCESS);
  EXPECT_EQ(code, -2106);
  EXPECT_EQ(std::string(w, static_cast<size_t>(rl)), expect);
  // A cut message warns; the records are still there to read.
  EXPECT_EQ(dpi_get_diag_fieldW(DSQL_HANDLE_STMT, stmt, 1, DSQL_DIAG_MESSAGE_TEXT, w, 6, &wl), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(wl, static_cast<slength>(expect.size()));
  EXPECT_EQ(dpi_get_diag_fieldW(DSQL_HANDLE_OBJECT, stmt, 1, DSQL_DIAG_MESSAGE_TEXT, w, 6, &wl), DSQL_INVALID_HANDLE);
  EXPECT_FALSE(stmt_codes().empty());
  EXPECT_EQ(stmt_codes().front(), -2106);
}

TEST_P(Wide, HandleKindsCodePagesAndRecords) {
  open_wide();
  EXPECT_EQ(dpi_get_local_coding(DSQL_HANDLE_DBC, con), GetParam());
  EXPECT_EQ(dpi_get_local_coding(DSQL_HANDLE_STMT, stmt), GetParam());
  EXPECT_EQ(dpi_get_local_coding(DSQL_HANDLE_OBJECT, stmt), 0);
  dpi_add_diag_info(DSQL_HANDLE_STMT, stmt, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_WARN_STR_TRUNCATE});
  EXPECT_EQ(dpi_clear_diag_info(DSQL_HANDLE_STMT, stmt), 0);
  EXPECT_TRUE(stmt_codes().empty());
  for (sdint2 kind : {DSQL_HANDLE_DBC, DSQL_HANDLE_OBJECT, DSQL_HANDLE_OBJDESC, DSQL_HANDLE_BFILE})
    EXPECT_EQ(dpi_clear_diag_info(kind, stmt), DSQL_INVALID_HANDLE) << kind;
  EXPECT_EQ(dpi_clear_diag_info(DSQL_HANDLE_STMT, nullptr), DSQL_INVALID_HANDLE);
  // Cursor names: an empty text is the narrow call's NULL name.
  const DPIRETURN narrow = dpi_set_cursor_name(stmt, nullptr, 0);
  const std::vector<int> narrow_codes = stmt_codes();
  EXPECT_EQ(dpi_set_cursor_nameW(stmt, wb(std::string(2, '\0')), DSQL_NTS), narrow);
  EXPECT_EQ(stmt_codes(), narrow_codes);
  // Descriptor names in both directions.
  dhdesc apd = nullptr;
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_IMP_PARAM_DESC, &apd, 0, nullptr), DSQL_SUCCESS);
  const std::string name = u16(std::string("p") + ZH);
  ASSERT_EQ(dpi_set_desc_fieldW(apd, 1, DSQL_DESC_NAME, wb(name), static_cast<sdint4>(name.size())), DSQL_SUCCESS);
  char n8[64] = {};
  sdint4 nl = 0;
  ASSERT_EQ(dpi_get_desc_field(apd, 1, DSQL_DESC_NAME, n8, sizeof n8, &nl), DSQL_SUCCESS);
  EXPECT_EQ(std::string(n8, static_cast<size_t>(nl)), local(std::string("p") + ZH));
  char w[64];
  ASSERT_EQ(dpi_get_desc_fieldW(apd, 1, DSQL_DESC_NAME, w, sizeof w, &nl), DSQL_SUCCESS);
  EXPECT_EQ(std::string(w, static_cast<size_t>(nl)), name);
}

TEST_P(Wide, LoginConvertsAllThreeTexts) {
  qzp::peer_options po;
  po.user = std::string("U") + ZH;
  po.code_page = 1;
  peer = &start_peer(po);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(GetParam())), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_loginW(con, wb(u16z(addr(*peer))), wb(u16z(po.user)), wb(u16z(po.password))), DSQL_SUCCESS)
      << text();
  char w[64];
  sdint4 n = 0;
  ASSERT_EQ(dpi_get_con_attrW(con, DSQL_ATTR_LOGIN_USER, w, sizeof w, &n), DSQL_SUCCESS);
  EXPECT_EQ(std::string(w, static_cast<size_t>(n)), u16(po.user));
  dpi_logout(con);
  // A user whose local form is 600 bytes leaves the 512-byte buffer: the
  // narrow call sees it whole and answers as it answers the narrow form.
  std::string big;
  while (local(big).size() < 600) big += ZH;
  const DPIRETURN wrc = dpi_loginW(con, wb(u16z(addr(*peer))), wb(u16z(big)), wb(u16z(po.password)));
  const std::vector<int> wcodes = codes();
  const std::string lbig = local(big);
  const DPIRETURN nrc = dpi_login(con, sb(addr(*peer).c_str()), wb(lbig), sb(po.password.c_str()));
  EXPECT_EQ(wrc, nrc);
  EXPECT_EQ(wcodes, codes());
  EXPECT_NE(wrc, DSQL_SUCCESS);
}

TEST_P(Wide, BfileNamesInTheServersCodePage) {
  open_wide();
  dhbfile bf = nullptr;
  ASSERT_EQ(dpi_alloc_bfile(con, &bf), DSQL_SUCCESS);
  const std::string dir = u16(std::string("D") + ZH), file = u16("data.bin");
  ASSERT_EQ(dpi_bfile_constructW(bf, ub(dir), static_cast<sdint4>(dir.size()), ub(u16z("data.bin")), DSQL_NTS),
            DSQL_SUCCESS);
  // The server's code page (UTF-8 here) whatever the connection's.
  EXPECT_STREQ(static_cast<dpi_bfile*>(bf)->dir, (std::string("D") + ZH).c_str());
  char d[64], f[64];
  udint4 dl = 0, fl = 0;
  ASSERT_EQ(dpi_bfile_get_nameW(bf, reinterpret_cast<udbyte*>(d), sizeof d, &dl, reinterpret_cast<udbyte*>(f), sizeof f,
                                &fl),
            DSQL_SUCCESS);
  EXPECT_EQ(std::string(d, dl), dir);
  EXPECT_EQ(std::string(f, fl), file);
  // A 2-byte buffer: the terminator only, warned; below 2 refused.
  ASSERT_EQ(dpi_bfile_get_nameW(bf, reinterpret_cast<udbyte*>(d), 2, &dl, reinterpret_cast<udbyte*>(f), sizeof f, &fl),
            DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(d[0] | d[1], 0);
  EXPECT_EQ(dl, dir.size());
  EXPECT_EQ(dpi_bfile_get_nameW(bf, reinterpret_cast<udbyte*>(d), 1, &dl, reinterpret_cast<udbyte*>(f), sizeof f, &fl),
            DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_BFILE, bf), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
  // 129 bytes of directory once converted: too long, names left empty.
  std::string long_dir;
  for (int i = 0; i < 43; ++i) long_dir += ZH;  // 43 x 6 = 258 bytes of UTF-8
  EXPECT_EQ(dpi_bfile_constructW(bf, ub(u16z(long_dir)), DSQL_NTS, ub(u16z("x")), DSQL_NTS), DSQL_ERROR);
  EXPECT_STREQ(static_cast<dpi_bfile*>(bf)->dir, "");
  // A fetched value (with a file id) cannot be renamed.
  static_cast<dpi_bfile*>(bf)->file_id = 7;
  EXPECT_EQ(dpi_bfile_constructW(bf, ub(dir), static_cast<sdint4>(dir.size()), nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_BFILE, bf), std::vector<int>{DPI_ERR_HANDLE_STATUS});
  static_cast<dpi_bfile*>(bf)->file_id = 0;
  dpi_free_bfile(bf);
}

INSTANTIATE_TEST_SUITE_P(CodePages, Wide, ::testing::Values(PG_UTF8, PG_GB18030),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == PG_UTF8 ? "utf8" : "gb18030"; });

// Big5 has one code for each of four letters with a combining mark (U+00CA
// or U+00EA, then U+0304 or U+030C): UTF-16 text holding them converts into
// a Big5 client's code page, each pair as its code (here a cursor name);
// a mark without its letter has no code and is refused.
struct WideBig5 : StmtFixture {};

TEST_F(WideBig5, LettersWithTheirMarksConvertIntoABig5ClientsCodePage) {
  open();
  if (HasFatalFailure()) return;
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(PG_BIG5), 0), DSQL_SUCCESS);
  const std::u16string name = u"c\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C";
  ASSERT_EQ(dpi_set_cursor_nameW(stmt, reinterpret_cast<sdbyte*>(const_cast<char16_t*>(name.data())),
                                 static_cast<sdint2>(2 * name.size())),
            DSQL_SUCCESS)
      << ::testing::PrintToString(stmt_codes());
  char buf[32] = {};
  sdint2 n = 0;
  ASSERT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(buf), sizeof buf, &n), DSQL_SUCCESS);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "c\x88\x62\x88\x64\x88\xA3\x88\xA5");
  const std::u16string mark = u"c\u0304";
  EXPECT_EQ(dpi_set_cursor_nameW(stmt, reinterpret_cast<sdbyte*>(const_cast<char16_t*>(mark.data())), 4),
            DSQL_ERROR);
}

}  // namespace
