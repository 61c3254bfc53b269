// Text of the client's code page that goes in pieces or as a name:
// character values put at execution (collected, and streamed beyond
// 10 MiB), text written through a LOB locator, cursor names and BFILE
// names.  Each is judged in the client's code page as a whole parameter
// (or SQL text) is: a sequence the code page does not have is refused
// before it is sent, or under CHAR_CHECK 0 goes with warning 70012; a
// character split over two pieces is one character.  Against the demo
// store of a GB18030 and of a UTF-8 server.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dpi/conv/dpi_bfile_rec.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt_fixture.h"
#include "peer_demo.h"
#include "qz/charset.h"
#include "qz/dpicodes.h"
#include "support/hex_text.h"

namespace {

dpointer pt_iv(intptr_t v) { return reinterpret_cast<dpointer>(v); }

bool sends_data(const std::vector<int>& cmds) {
  // PUT_DATA, PUT_DATA2, EXECUTE, EXECUTE2, SET_LOB_DATA, SET_CUR_NAME
  for (int c : cmds)
    if (c == 14 || c == 26 || c == 6 || c == 13 || c == 30 || c == 27) return true;
  return false;
}

// A client code page and the server's (0 GB18030, 1 UTF-8), with text of
// the client: one valid character of two bytes or more, and a sequence the
// code page does not have.
struct page_pair {
  const char* what;
  i32 client;
  int server;
  std::string ch;      // one character
  std::string svr_ch;  // the same in the server's code page
  std::string bad;     // not a character of the client's code page
};
const page_pair kGbkGb{"GBK to GB18030", PG_GBK, 0, "\xd6\xd0", "\xd6\xd0", "\x81 "};
const page_pair kGbGb{"GB18030 to GB18030", PG_GB18030, 0, "\x81\x30\x81\x30", "\x81\x30\x81\x30", "\x80"};
const page_pair kKrGb{"EUC-KR to GB18030", PG_EUC_KR, 0, "\xb0\xa1", "\xb0\xa1", "\x81 "};
const page_pair kU8U8{"UTF-8 to UTF-8", PG_UTF8, 1, "\xe4\xb8\xad", "\xe4\xb8\xad", "\xff\xfe"};
const page_pair kU8Gb{"UTF-8 to GB18030", PG_UTF8, 0, "\xe4\xb8\xad", "\xd6\xd0", "\xff\xfe"};
const page_pair kGbkU8{"GBK to UTF-8", PG_GBK, 1, "\xd6\xd0", "\xe4\xb8\xad", "\x81 "};
const page_pair* const kPairs[] = {&kGbkGb, &kGbGb, &kKrGb, &kU8U8, &kU8Gb, &kGbkU8};

// Valid text of the pair in the server's code page.
std::string in_server(const page_pair& p, std::string text) {
  for (size_t at = text.find(p.ch); at != std::string::npos; at = text.find(p.ch, at + p.svr_ch.size()))
    text.replace(at, p.ch.size(), p.svr_ch);
  return text;
}

struct PieceText : StmtFixture {
  std::vector<qzp::peer_server*> servers;  // by code page
  std::vector<std::unique_ptr<qzp::peer_demo>> demos;
  u8 old_char_check = dpi_mdl_get_chr_chk();

  void SetUp() override {
    StmtFixture::SetUp();
    for (int cp : {0, 1}) {
      qzp::peer_options o;
      o.code_page = cp;
      o.lob64 = 1;
      servers.push_back(&start_peer(o));
      qzp::demo_options d;
      d.code_page = cp;
      demos.push_back(std::make_unique<qzp::peer_demo>(*servers.back(), d));
    }
  }
  void TearDown() override {
    dpi_mdl_set_chr_chk(old_char_check);
    StmtFixture::TearDown();
  }
  // A new connection of the client's code page with CHAR_CHECK, logged in
  // to the server of the pair, with a statement and an empty table
  // tl (n INT, c CLOB, v VARCHAR(200)).
  void connect(const page_pair& p, int char_check, bool own_server = false) {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_logout(con);
    ASSERT_EQ(dpi_free_con(con), DSQL_SUCCESS);
    dpi_mdl_set_chr_chk(static_cast<u8>(char_check));
    ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, pt_iv(p.client), 0), DSQL_SUCCESS);
    peer = servers[static_cast<size_t>(p.server)];
    if (own_server) {
      // A server of its own, whose log of requests holds only this
      // connection's (values of 10 MiB each).
      qzp::peer_options o;
      o.code_page = p.server;
      o.lob64 = 1;
      peer = &start_peer(o);
      qzp::demo_options d;
      d.code_page = p.server;
      demos.push_back(std::make_unique<qzp::peer_demo>(*peer, d));
    }
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    dpi_exec_direct(stmt, sb("DROP TABLE tl"));
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE tl (n INT, c CLOB, v VARCHAR(200))")), DSQL_SUCCESS);
  }
  // The stored bytes of row n's column ("NULL" for no row or NULL).
  std::string stored(int n, const char* column = "c") {
    dpi_close_cursor(stmt);
    dpi_unbind_params(stmt);
    const std::string sql = std::string("SELECT ") + column + " FROM tl WHERE n = " + std::to_string(n);
    if (dpi_exec_direct(stmt, sb(sql.c_str())) != DSQL_SUCCESS) return "NULL";
    ulength rows = 0;
    if (dpi_fetch(stmt, &rows) != DSQL_SUCCESS) return "NULL";
    std::string out;
    std::vector<char> buf(1 << 16);
    for (;;) {
      slength ind = 0;
      const DPIRETURN rc = dpi_get_data(stmt, 1, DSQL_C_BINARY, buf.data(), static_cast<slength>(buf.size()), &ind);
      if (rc == DSQL_NO_DATA) break;
      if (!DSQL_SUCCEEDED(rc) || ind == DSQL_NULL_DATA) return "NULL";
      const size_t got = ind < 0 || static_cast<size_t>(ind) > buf.size() ? buf.size() : static_cast<size_t>(ind);
      out.append(buf.data(), got);
      if (rc == DSQL_SUCCESS) break;
    }
    dpi_close_cursor(stmt);
    return out;
  }
  // Inserts row n with text and returns a locator of its CLOB.
  dhloblctr clob_of_new_row(int n, const std::string& text) {
    dpi_close_cursor(stmt);
    dpi_unbind_params(stmt);
    i32 id = n;
    slength len = static_cast<slength>(text.size());
    if (dpi_prepare(stmt, sb("INSERT INTO tl (n, c) VALUES (?, ?)")) != DSQL_SUCCESS ||
        dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr) != DSQL_SUCCESS ||
        dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, const_cast<char*>(text.data()), len,
                       &len) != DSQL_SUCCESS ||
        dpi_exec(stmt) != DSQL_SUCCESS)
      return nullptr;
    dpi_unbind_params(stmt);
    const std::string sql = "SELECT c FROM tl WHERE n = " + std::to_string(n);
    dhloblctr loc = nullptr;
    ulength rows = 0;
    slength ind = 0;
    if (dpi_alloc_lob_locator(stmt, &loc) != DSQL_SUCCESS || dpi_exec_direct(stmt, sb(sql.c_str())) != DSQL_SUCCESS ||
        dpi_fetch(stmt, &rows) != DSQL_SUCCESS ||
        dpi_get_data(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind) != DSQL_SUCCESS) {
      if (loc != nullptr) dpi_free_lob_locator(loc);
      return nullptr;
    }
    dpi_close_cursor(stmt);
    return loc;
  }
};

// ---- data at execution -------------------------------------------------------

struct put_result {
  DPIRETURN rc = DSQL_SUCCESS;  // the first failure, else the last call's answer
  std::vector<int> codes;       // its records
  std::vector<int> warned;      // records of the calls that answered 1
  std::vector<int> cmds;        // requests sent after the execution asked for data
  std::string streamed;         // the bytes of their PUT_DATA2 pieces
  int puts = 0;                 // dpi_put_data calls made
};

// Inserts row n with its column put at execution in the pieces given.
put_result put_row(PieceText& f, int n, const char* column, i16 sql_type, const std::vector<std::string>& pieces,
                   i16 ctype = DSQL_C_NCHAR) {
  put_result r;
  dhstmt st = f.stmt;
  dpi_close_cursor(st);
  dpi_unbind_params(st);
  static i32 id;
  id = n;
  static slength at_exec;
  at_exec = DSQL_DATA_AT_EXEC;
  static char token[8] = "TOKEN";
  dpointer p = nullptr;
  const std::string sql = std::string("INSERT INTO tl (n, ") + column + ") VALUES (?, ?)";
  if (dpi_prepare(st, sb(sql.c_str())) != DSQL_SUCCESS ||
      dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr) != DSQL_SUCCESS ||
      dpi_bind_param(st, 2, DSQL_PARAM_INPUT, ctype, sql_type, sql_type == DSQL_CLOB ? 0 : 200, 0, token, 8,
                     &at_exec) != DSQL_SUCCESS ||
      dpi_exec(st) != DSQL_NEED_DATA || dpi_param_data(st, &p) != DSQL_NEED_DATA) {
    r.rc = -9;
    r.codes = f.stmt_codes();
    return r;
  }
  const size_t m = f.peer->requests().size();
  for (const std::string& piece : pieces) {
    ++r.puts;
    r.rc = dpi_put_data(st, const_cast<char*>(piece.data()), static_cast<slength>(piece.size()));
    r.codes = f.stmt_codes();
    if (r.rc == DSQL_SUCCESS_WITH_INFO) r.warned.insert(r.warned.end(), r.codes.begin(), r.codes.end());
    if (r.rc == DSQL_ERROR) break;
  }
  if (r.rc != DSQL_ERROR) {
    r.rc = dpi_param_data(st, &p);
    r.codes = f.stmt_codes();
    if (r.rc == DSQL_SUCCESS_WITH_INFO) r.warned.insert(r.warned.end(), r.codes.begin(), r.codes.end());
  }
  const std::vector<qzp::bytes> reqs = f.peer->requests();
  for (size_t i = m; i < reqs.size(); ++i) {
    const qzp::bytes& q = reqs[i];
    r.cmds.push_back(q[4] | (q[5] << 8));
    if (r.cmds.back() != 26) continue;
    // Blob head (29 bytes of kind 4, else 21), byte and character counts.
    const size_t at = 64 + (q[64] == 4 ? 29 : 21);
    const size_t n = q[at] | q[at + 1] << 8 | q[at + 2] << 16 | static_cast<size_t>(q[at + 3]) << 24;
    r.streamed.append(reinterpret_cast<const char*>(q.data() + at + 8), n);
  }
  return r;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& s : pieces) all += s;
  return all;
}

// A value collected whole before it is placed into the row is judged
// whole, as a value bound whole is: in a CLOB kept in the row, in one long
// enough to go out of the row (PUT_DATA2 before the row), and in a
// VARCHAR.  A character may be split over any pieces; a sequence the code
// page does not have, in any piece, and a value that ends inside a
// character are refused before anything is sent, or under CHAR_CHECK 0 go
// with one warning, the cut character left out of a CLOB.
TEST_F(PieceText, ValuesCollectedAtExecutionAreJudgedWhole) {
  const struct {
    const char* what;
    const char* column;
    i16 type;
    std::string head;  // before the first piece
  } targets[] = {
      {"CLOB", "c", DSQL_CLOB, ""},
      {"CLOB out of the row", "c", DSQL_CLOB, std::string(20000, 'q')},
      {"VARCHAR", "v", DSQL_VARCHAR, ""},
  };
  for (const page_pair* pp : kPairs) {
    const page_pair& p = *pp;
    const std::string head = p.ch.substr(0, 1), tail = p.ch.substr(1);
    const struct {
      const char* what;
      std::vector<std::string> pieces;
      bool invalid;  // a sequence the code page does not have
      bool cut;      // the value ends inside a character
    } cases[] = {
        {"whole pieces", {"ab" + p.ch, p.ch + "cd"}, false, false},
        {"a character split over two pieces", {"ab" + head, tail + "cd"}, false, false},
        {"a character split over three pieces", {"a" + head, tail.substr(0, 1), tail.substr(1) + "z"}, false, false},
        {"invalid in the first piece", {"a" + p.bad + "b", "cd"}, true, false},
        {"invalid in a middle piece", {"ab", "x" + p.bad + "y", "cd"}, true, false},
        {"the last piece ends inside a character", {"ab", "c" + head}, false, true},
    };
    for (const int char_check : {1, 0}) {
      connect(p, char_check);
      if (HasFatalFailure()) return;
      int n = 0;
      for (const auto& t : targets) {
        for (const auto& k : cases) {
          const std::string where =
              std::string(p.what) + ", " + t.what + ", " + k.what + ", CHAR_CHECK " + std::to_string(char_check);
          std::vector<std::string> pieces = k.pieces;
          pieces.front() = t.head + pieces.front();
          const put_result r = put_row(*this, ++n, t.column, t.type, pieces);
          if ((k.invalid || k.cut) && char_check == 1) {
            EXPECT_EQ(r.rc, DSQL_ERROR) << where;
            EXPECT_EQ(r.codes, std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE}) << where;
            EXPECT_FALSE(sends_data(r.cmds)) << where;
            EXPECT_EQ(stored(n, t.column), "NULL") << where;
            continue;
          }
          const bool warned = k.invalid || k.cut;
          EXPECT_EQ(r.rc, warned ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS) << where;
          EXPECT_EQ(r.warned, warned ? std::vector<int>{DPI_WARN_CHAR_NOT_INTEGRATED} : std::vector<int>{}) << where;
          const std::string got = stored(n, t.column);
          if (k.invalid || (k.cut && t.type != DSQL_CLOB)) {
            EXPECT_NE(got, "NULL") << where;
            continue;
          }
          // Valid text arrives whole, in the server's code page; a CLOB
          // leaves a cut last character out.
          std::string want = in_server(p, joined(pieces));
          if (k.cut) want.pop_back();
          EXPECT_EQ(spaced_hex(got), spaced_hex(want)) << where;
        }
      }
    }
  }
}

// A CLOB value bound whole that is long enough to go out of the row
// (PUT_DATA2 before the row) is judged as one kept in the row: refused
// before anything of it is sent, or sent with the warning.
TEST_F(PieceText, LongClobsBoundWholeAreJudgedAsShortOnesAre) {
  for (const page_pair* pp : {&kGbGb, &kU8Gb, &kGbkU8}) {
    for (const int char_check : {1, 0}) {
      const page_pair& p = *pp;
      const std::string where = std::string(p.what) + ", CHAR_CHECK " + std::to_string(char_check);
      connect(p, char_check);
      if (HasFatalFailure()) return;
      const std::string text = std::string(20000, 'q') + p.bad + p.ch;
      i32 id = 1;
      slength len = static_cast<slength>(text.size());
      ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO tl (n, c) VALUES (?, ?)")), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, const_cast<char*>(text.data()),
                               len, &len),
                DSQL_SUCCESS);
      const size_t m = mark();
      const DPIRETURN rc = dpi_exec(stmt);
      if (char_check == 1) {
        EXPECT_EQ(rc, DSQL_ERROR) << where;
        EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE}) << where;
        EXPECT_FALSE(sends_data(cmds_since(m))) << where;
        EXPECT_EQ(stored(1, "n"), "NULL") << where;
        continue;
      }
      EXPECT_EQ(rc, DSQL_SUCCESS_WITH_INFO) << where;
      EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_WARN_CHAR_NOT_INTEGRATED}) << where;
      const std::string got = stored(1);
      EXPECT_EQ(got.substr(got.size() - p.svr_ch.size()), p.svr_ch) << where;
    }
  }
}

// Beyond 10 MiB a CLOB streams while it is put: each piece is judged as it
// goes, with the incomplete character at its end kept for the next piece,
// so a character split where a piece ends is whole.  A sequence the code
// page does not have is refused before it is sent: with its piece, or,
// when it starts as a character of the code page would at the end of a
// piece, with the next one.  A value that ends inside a character is
// refused when it is placed.  Under CHAR_CHECK 0 each of these goes with
// warning 70012 on the call that judged it, a last cut character left out.
TEST_F(PieceText, StreamedValuesAreJudgedPieceByPiece) {
  const std::string big(10 * 1024 * 1024 + 1, 'q');  // streams at once
  for (const page_pair* pp : {&kGbGb, &kU8Gb, &kGbkU8}) {
    const page_pair& p = *pp;
    const std::string head = p.ch.substr(0, 1), tail = p.ch.substr(1);
    const struct {
      const char* what;
      std::vector<std::string> pieces;
      int bad_put;       // the put refused (-1: the placing of the value)
      std::string sent;  // what went out after the 10 MiB then
    } refused[] = {
        {"invalid in a streamed piece", {big, "x" + p.bad + "y", "cd"}, 1, ""},
        {"a lead byte the next piece does not continue", {big, "x" + head, "!!!cd"}, 2, "x"},
        {"the last piece ends inside a character", {big, "c" + head}, -1, "c"},
    };
    connect(p, 1, true);
    if (HasFatalFailure()) return;
    int n = 0;
    for (const auto& k : refused) {
      const std::string where = std::string(p.what) + ", " + k.what;
      const put_result r = put_row(*this, ++n, "c", DSQL_CLOB, k.pieces);
      EXPECT_EQ(r.rc, DSQL_ERROR) << where;
      EXPECT_EQ(r.codes, std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE}) << where;
      EXPECT_EQ(r.puts, k.bad_put >= 0 ? k.bad_put + 1 : static_cast<int>(k.pieces.size())) << where;
      EXPECT_EQ(stored(n, "n"), "NULL") << where;
      ASSERT_GE(r.streamed.size(), big.size()) << where;
      EXPECT_EQ(spaced_hex(r.streamed.substr(big.size())), spaced_hex(k.sent)) << where;
    }
    // A character split where a streamed piece ends.
    const std::vector<std::string> split = {big + head, tail + "cd" + p.ch};
    put_result r = put_row(*this, ++n, "c", DSQL_CLOB, split);
    EXPECT_EQ(r.rc, DSQL_SUCCESS) << p.what;
    EXPECT_EQ(r.warned, std::vector<int>{}) << p.what;
    EXPECT_NE(stored(n, "n"), "NULL") << p.what;
    ASSERT_GE(r.streamed.size(), big.size()) << p.what;
    EXPECT_EQ(spaced_hex(r.streamed.substr(big.size())), spaced_hex(p.svr_ch + "cd" + p.svr_ch)) << p.what;
    // All of them leniently, in one value.
    connect(p, 0, true);
    if (HasFatalFailure()) return;
    const std::vector<std::string> all = {big + head, tail + "x" + p.bad + "y", "x" + head, "!!!cd", "c" + head};
    r = put_row(*this, 1, "c", DSQL_CLOB, all);
    const int W = DPI_WARN_CHAR_NOT_INTEGRATED;
    EXPECT_EQ(r.rc, DSQL_SUCCESS_WITH_INFO) << p.what;
    EXPECT_EQ(r.warned, (std::vector<int>{W, W, W})) << p.what;
    EXPECT_NE(stored(1, "n"), "NULL") << p.what;
    ASSERT_GE(r.streamed.size(), big.size() + p.svr_ch.size()) << p.what;
    const std::string rest = r.streamed.substr(big.size());
    EXPECT_EQ(spaced_hex(rest.substr(0, p.svr_ch.size())), spaced_hex(p.svr_ch)) << p.what;
    EXPECT_EQ(rest.substr(rest.size() - 3), "cdc") << p.what;
  }
}

// Big5 has one code for a letter with a combining mark (88 62: U+00CA
// U+0304): a UTF-8 client's value streamed to a Big5 server, with a piece
// that ends right after the letter and the next beginning with its mark,
// arrives as that code, also when the letter is a piece of its own; a
// letter that ends the value is sent as its own code when the value is
// placed.  (The peer keeps GB18030 text, whose two-byte codes it counts as
// Big5's: the client is told the server's code page is Big5.)
TEST_F(PieceText, StreamedValuesKeepBig5PairsWhole) {
  const std::string big(10 * 1024 * 1024 + 1, 'q');  // streams at once
  const std::string letter = "\xC3\x8A", mark = "\xCC\x84";
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    std::string sent;  // after the 10 MiB
  } cases[] = {
      {"a pair split after its letter", {big + "x" + letter, mark + "cd"}, "x\x88\x62" "cd"},
      {"a letter alone in a piece, one that ends the value", {big, letter, mark + "z" + letter}, "\x88\x62z\x88\x66"},
  };
  connect(kU8Gb, 1, true);
  if (HasFatalFailure()) return;
  c()->cnvt.svr_code = PG_BIG5;
  dpi_cnvt_update_modes(&c()->cnvt);
  int n = 0;
  for (const auto& k : cases) {
    const put_result r = put_row(*this, ++n, "c", DSQL_CLOB, k.pieces);
    EXPECT_EQ(r.rc, DSQL_SUCCESS) << k.what << " " << testing::PrintToString(r.codes);
    ASSERT_GE(r.streamed.size(), big.size()) << k.what;
    EXPECT_EQ(spaced_hex(r.streamed.substr(big.size())), spaced_hex(k.sent)) << k.what;
  }
}

// UTF-16 text streams by its units: a unit split over two pieces, and a
// pair of surrogates split between its halves, arrive whole; a value that
// ends inside a unit, or with half a pair, ends inside a character.
TEST_F(PieceText, StreamedUtf16ValuesKeepTheirUnitsWhole) {
  std::string big;  // 10 MiB and one unit of "q"
  for (size_t i = 0; i <= 5 * 1024 * 1024; ++i) big.append("q\0", 2);
  const std::string zh("\x2d\x4e", 2), smile("\x3d\xd8\x00\xde", 4), cd("c\0d\0", 4), z("z\0", 2);
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    bool refused;
  } cases[] = {
      {"split units and surrogates", {big + zh.substr(0, 1), zh.substr(1) + cd + smile.substr(0, 2), smile.substr(2) + z},
       false},
      {"an odd last byte", {big, cd + zh.substr(0, 1)}, true},
      {"half a pair at the end", {big, cd + smile.substr(0, 2)}, true},
  };
  int n = 0;
  for (const auto& k : cases) {
    connect(kU8Gb, 1, true);
    if (HasFatalFailure()) return;
    const put_result r = put_row(*this, ++n, "c", DSQL_CLOB, k.pieces, DSQL_C_WCHAR);
    const size_t head = big.size() / 2;  // the units of "q" in GB18030
    ASSERT_GE(r.streamed.size(), head) << k.what;
    if (k.refused) {
      EXPECT_EQ(r.rc, DSQL_ERROR) << k.what;
      EXPECT_EQ(r.codes, std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE}) << k.what;
      EXPECT_EQ(stored(n, "n"), "NULL") << k.what;
      EXPECT_EQ(r.streamed.substr(head), "cd") << k.what;
      continue;
    }
    EXPECT_EQ(r.rc, DSQL_SUCCESS) << k.what << " " << testing::PrintToString(r.codes);
    EXPECT_EQ(spaced_hex(r.streamed.substr(head)), spaced_hex("\xd6\xd0" "cd\x94\x39\xfc\x36z")) << k.what;
  }
}

// ---- LOB writes --------------------------------------------------------------

// Text written through a locator is judged whole before the first of its
// pieces (7,680 bytes each) goes out: a sequence the code page does not
// have, in any piece, is refused with -70023 and the value stays as it
// was, or under CHAR_CHECK 0 the text goes with warning 70012.  A last
// character cut by the end of the text is left out with warning 70012
// whatever CHAR_CHECK says: the units written tell the application where
// to go on, with that character's bytes at the start of its next write.
TEST_F(PieceText, LobWritesJudgeTheirTextBeforeAnyPieceGoesOut) {
  for (const page_pair* pp : {&kGbGb, &kU8U8, &kU8Gb, &kGbkU8, &kKrGb}) {
    const page_pair& p = *pp;
    const std::string many = std::string(5000, 'w') + p.ch + std::string(5000, 'w');  // two pieces
    const struct {
      const char* what;
      std::string text;
      bool invalid;
      bool cut;
    } cases[] = {
        {"valid text of two pieces", many + p.ch, false, false},
        {"invalid in the second piece", many + p.bad + "z", true, false},
        {"the last character cut", many + p.ch.substr(0, 1), false, true},
    };
    for (const int char_check : {1, 0}) {
      connect(p, char_check);
      if (HasFatalFailure()) return;
      int n = 0;
      for (const auto& k : cases) {
        const std::string where = std::string(p.what) + ", " + k.what + ", CHAR_CHECK " + std::to_string(char_check);
        dhloblctr loc = clob_of_new_row(++n, "ab");
        ASSERT_NE(loc, nullptr) << where << " " << api_diag_text(DSQL_HANDLE_STMT, stmt);
        const size_t m = mark();
        ulength units = 0;
        const DPIRETURN rc =
            dpi_lob_write(loc, 3, DSQL_C_NCHAR, const_cast<char*>(k.text.data()), k.text.size(), &units);
        const std::vector<int> codes = api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc);
        dpi_free_lob_locator(loc);
        if (k.invalid && char_check == 1) {
          EXPECT_EQ(rc, DSQL_ERROR) << where;
          EXPECT_EQ(codes, std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE}) << where;
          EXPECT_FALSE(sends_data(cmds_since(m))) << where;
          EXPECT_EQ(stored(n), "ab") << where;
          continue;
        }
        const bool warned = k.invalid || k.cut;
        EXPECT_EQ(rc, warned ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS) << where;
        EXPECT_EQ(codes, warned ? std::vector<int>{DPI_WARN_CHAR_NOT_INTEGRATED} : std::vector<int>{}) << where;
        const std::string got = stored(n);
        if (k.invalid) {
          EXPECT_EQ(got.substr(got.size() - 1), "z") << where;
          continue;
        }
        std::string want = "ab" + in_server(p, k.text);
        if (k.cut) want.pop_back();
        EXPECT_EQ(spaced_hex(got), spaced_hex(want)) << where;
        EXPECT_EQ(units, 10000u + (k.cut ? 1 : 2)) << where;
      }
    }
  }
}

// UTF-16 text written through a locator is judged before it is converted
// into the client's code page: an unpaired surrogate, or a character that
// code page lacks, is refused as narrow text is (the converter would stop
// there and write only the text before it), or under CHAR_CHECK 0 goes
// with warning 70012; a high surrogate cut off by the end is left out with
// warning 70012 under either setting, as a cut character of narrow text.
TEST_F(PieceText, WideLobWritesJudgeTheirText) {
  const struct {
    std::u16string text;
    bool cut;  // only its end is cut off
  } texts[] = {{u"ab\xd800z", false}, {u"ab\xdc00z", false}, {u"ab\U0001F600z", false}, {u"abz\xd800", true}};
  for (const int char_check : {1, 0}) {
    connect(kGbkGb, char_check);
    if (HasFatalFailure()) return;
    int n = 0;
    for (const auto& [t, cut] : texts) {
      const std::string where = "text " + std::to_string(n) + ", CHAR_CHECK " + std::to_string(char_check);
      dhloblctr loc = clob_of_new_row(++n, "ab");
      ASSERT_NE(loc, nullptr) << where;
      const size_t m = mark();
      ulength units = 0;
      const DPIRETURN rc = dpi_lob_writeW(loc, 3, DSQL_C_NCHAR, const_cast<char16_t*>(t.data()), 2 * t.size(), &units);
      const std::vector<int> codes = api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc);
      dpi_free_lob_locator(loc);
      if (char_check == 1 && !cut) {
        EXPECT_EQ(rc, DSQL_ERROR) << where;
        EXPECT_EQ(codes, std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE}) << where;
        EXPECT_FALSE(sends_data(cmds_since(m))) << where;
        EXPECT_EQ(stored(n), "ab") << where;
        continue;
      }
      EXPECT_EQ(rc, DSQL_SUCCESS_WITH_INFO) << where;
      EXPECT_EQ(codes, std::vector<int>{DPI_WARN_CHAR_NOT_INTEGRATED}) << where;
      if (cut) {
        EXPECT_EQ(units, 3u) << where;
        EXPECT_EQ(stored(n), "ababz") << where;
      } else {
        EXPECT_NE(stored(n), "ab") << where;
      }
    }
  }
}

// ---- cursor names ------------------------------------------------------------

// A cursor name goes to the server as SQL text does and is judged as SQL
// text is: refused before it is sent (-70009 for UTF-8, -70037 for another
// code page), or under CHAR_CHECK 0 sent with warning 70012, a character
// cut off by the end of the name left out.  Valid names arrive in the
// server's code page.
TEST_F(PieceText, CursorNamesAreJudgedAsSqlTextIs) {
  const i32 U = DPI_ERR_UTF_NOT_INTEGRATED, S = DPI_ERR_STR_NOT_INTEGRATED, W = DPI_WARN_CHAR_NOT_INTEGRATED;
  const struct {
    const page_pair* p;
    std::string name;
    i32 strict, lenient;  // the codes under CHAR_CHECK 1 and 0 (0: none)
  } cases[] = {
      {&kU8Gb, "cur\xe4\xb8\xad", 0, 0},
      {&kU8Gb, "cur\xff\xfe", U, W},
      {&kU8U8, "cur\xed\xa0\x80", U, W},
      {&kU8U8, "cur\xe4\xb8", U, W},
      {&kGbkU8, "cur\xd6\xd0", 0, 0},
      {&kGbkU8, "cur\x81 x", S, W},
      {&kGbGb, "cur\x80x", S, W},
      {&kKrGb, "cur\x81 x", S, W},
      {&kKrGb, "cur\xb0", S, W},
  };
  for (const int char_check : {1, 0}) {
    for (const auto& k : cases) {
      const page_pair& p = *k.p;
      const std::string where = std::string(p.what) + ", " + spaced_hex(k.name) + ", CHAR_CHECK " + std::to_string(char_check);
      connect(p, char_check);
      if (HasFatalFailure()) return;
      char before[200] = {};
      sdint2 len = 0;
      ASSERT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(before), sizeof before, &len), DSQL_SUCCESS);
      const size_t m = mark();
      const DPIRETURN rc = dpi_set_cursor_name(stmt, sb(k.name.c_str()), static_cast<sdint2>(k.name.size()));
      const i32 want = char_check == 1 ? k.strict : k.lenient;
      char after[200] = {};
      if (want < 0) {
        EXPECT_EQ(rc, DSQL_ERROR) << where;
        EXPECT_EQ(stmt_codes(), std::vector<int>{want}) << where;
        EXPECT_EQ(cmds_since(m), std::vector<int>{}) << where;
        EXPECT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(after), sizeof after, &len), DSQL_SUCCESS);
        EXPECT_STREQ(after, before) << where;
        continue;
      }
      EXPECT_EQ(rc, want == 0 ? DSQL_SUCCESS : DSQL_SUCCESS_WITH_INFO) << where;
      EXPECT_EQ(stmt_codes(), want == 0 ? std::vector<int>{} : std::vector<int>{want}) << where;
      ASSERT_EQ(cmds_since(m), std::vector<int>{27}) << where;
      if (want != 0) continue;
      const qzp::bytes req = peer->requests().back();
      const std::string sent(req.begin() + 64, req.end() - 5);
      EXPECT_EQ(spaced_hex(sent), spaced_hex(in_server(p, k.name))) << where;
    }
  }
}

// ---- BFILE names ---------------------------------------------------------------

// The directory and file names of a BFILE name a file of the server: a
// name with a sequence the client's code page does not have would name
// another file once converted (or copied as it is), so it is refused with
// -70023 whatever CHAR_CHECK says, as a UTF-16 name that does not convert
// is.  Valid names are kept in the server's code page.
TEST_F(PieceText, BfileNamesAreJudgedInTheClientsCodePage) {
  const struct {
    const page_pair* p;
    std::string name;
    bool valid;
  } cases[] = {
      {&kU8Gb, "dir\xe4\xb8\xad", true},   {&kU8Gb, "dir\xff\xfe", false}, {&kU8U8, "dir\xed\xa0\x80", false},
      {&kGbkU8, "dir\xd6\xd0", true},     {&kGbkU8, "dir\x81 x", false}, {&kGbGb, "dir\x80x", false},
      {&kKrGb, "dir\x81 x", false},
  };
  for (const int char_check : {1, 0}) {
    for (const auto& k : cases) {
      const page_pair& p = *k.p;
      const std::string where = std::string(p.what) + ", " + spaced_hex(k.name) + ", CHAR_CHECK " + std::to_string(char_check);
      connect(p, char_check);
      if (HasFatalFailure()) return;
      dhbfile bf = nullptr;
      ASSERT_EQ(dpi_alloc_bfile(con, &bf), DSQL_SUCCESS);
      const auto* rec = static_cast<const dpi_bfile*>(bf);
      const DPIRETURN rc = dpi_bfile_construct(bf, reinterpret_cast<udbyte*>(const_cast<char*>(k.name.c_str())),
                                               reinterpret_cast<udbyte*>(const_cast<char*>("f")));
      if (k.valid) {
        EXPECT_EQ(rc, DSQL_SUCCESS) << where;
        EXPECT_EQ(spaced_hex(rec->dir), spaced_hex(in_server(p, k.name))) << where;
      } else {
        EXPECT_EQ(rc, DSQL_ERROR) << where;
        EXPECT_EQ(api_diag_codes(DSQL_HANDLE_BFILE, bf), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE}) << where;
        EXPECT_STREQ(rec->dir, "") << where;
      }
      dpi_free_bfile(bf);
    }
  }
}

}  // namespace
