// CLOB writes under client code pages that take a GB18030 server's text as
// it is (ISO-8859-1 and KOI8-R: every byte a character of the client's
// page, many of them lead bytes of the server's): French and Cyrillic text
// and random GB18030 text, each ending inside a character of the server,
// written as a bound value, with one dpi_lob_write, in calls of 100 and of
// 1,000 bytes each at 1 + the units reported so far, and in streamed
// dpi_put_data pieces of 100,000 bytes (also EUC-JP text, whose characters
// the two code pages cut in different places).  The server holds the text byte for
// byte, and the units the writes report, like the length read back, are
// its characters as the server counts them.  A write that continues a
// cut character sends its bytes again only where the value still holds
// them (two locators of one value, a locator fetched again, a value cut
// short, another session's write, a locator of another connection), in
// the row and out of it, also in a store that keeps values of up to
// 32,000 bytes in their rows (past the 8,192 characters of one read of
// the value); a read of the value's end that fails fails the write; a
// reply whose amount is not the characters of the piece is refused.
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core_test_util.h"
#include "dpi/peer_process.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/gb18030_chars.h"
#include "peer_demo.h"
#include "qz/charset.h"

namespace {


// Words repeated to exactly n bytes, the last two a blank and `lead`, a
// lead byte of the server whose character the end cuts.
std::string words_to(const std::vector<std::string>& words, size_t n, char lead) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += words[i % words.size()];
  s.resize(n);
  s[n - 2] = ' ';
  s[n - 1] = lead;
  return s;
}

std::string french(size_t n) {
  return words_to({"caf\xE9 ", "\xE9t\xE9, ", "fran\xE7", "ais ", "o\xF9 ", "\xE0 ", "na\xEFve ", "gar\xE7on. ",
                   "p\xE8re ", "No\xEBl ", "1\xE9 ", "\xFC\xDF\xFF", "b\xE2t "},
                  n, '\xE9');
}

std::string cyrillic(size_t n) {
  return words_to({"\xF0\xD2\xC9\xD7\xC5\xD4 ", "\xED\xC9\xD2", ", ", "\xD4\xC5\xD3\xD4 ", "\xFF\xC1 ", "7\xCB ",
                   "\xE4\xC1\xCE\xCE\xD9\xC5. ", "\xD1"},
                  n, '\xC1');
}

// Random GB18030 characters (one, two and four bytes) cut to exactly n
// bytes, so that its end may fall inside one.
std::string random_gb18030(size_t n, unsigned seed) {
  std::mt19937 r(seed);
  auto in = [&](int lo, int hi) { return static_cast<char>(std::uniform_int_distribution<int>(lo, hi)(r)); };
  std::string s;
  while (s.size() < n) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(r);
    if (kind < 3) {
      s += in(0x20, 0x7E);
    } else if (kind < 8) {
      s += in(0x81, 0xFE);
      char d = in(0x40, 0xFE);
      s += d == 0x7F ? '\x80' : d;
    } else {
      s += in(0x81, 0xFE);
      s += in(0x30, 0x39);
      s += in(0x81, 0xFE);
      s += in(0x30, 0x39);
    }
  }
  s.resize(n);
  return s;
}

struct Text {
  const char* what;
  i32 page;  // the client's
  std::string bytes;
};

std::vector<Text> texts() {
  return {{"French 20,000", PG_ISO_8859_1, french(20000)},
          {"French 40,000", PG_ISO_8859_1, french(40000)},
          {"Cyrillic 20,000", PG_KOI8R, cyrillic(20000)},
          {"Cyrillic 40,000", PG_KOI8R, cyrillic(40000)},
          {"random GB18030 15,361 (ISO-8859-1)", PG_ISO_8859_1, random_gb18030(15361, 1)},
          {"random GB18030 70,000 (ISO-8859-1)", PG_ISO_8859_1, random_gb18030(70000, 2)},
          {"random GB18030 15,361 (KOI8-R)", PG_KOI8R, random_gb18030(15361, 3)},
          {"random GB18030 70,000 (KOI8-R)", PG_KOI8R, random_gb18030(70000, 4)}};
}

struct LobAsIsWrite : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* peer = nullptr;
  dhstmt stmt = nullptr;
  dhcon con2 = nullptr;  // a second session (second_session)
  dhstmt stmt2 = nullptr;
  int tables = 0;
  size_t inrow_max = qzp::demo_options{}.inrow_max;  // LOB bytes the store keeps in the row

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    po.threaded = true;  // sessions served beside one another
    peer = &start_peer(po);
    qzp::demo_options d;
    d.inrow_max = inrow_max;
    demo = std::make_unique<qzp::peer_demo>(*peer, d);
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (peer != nullptr) peer->on_reply(nullptr);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    if (stmt2 != nullptr) dpi_free_stmt(stmt2);
    if (con2 != nullptr) {
      dpi_logout(con2);
      EXPECT_EQ(dpi_free_con(con2), DSQL_SUCCESS);
    }
    CoreFixture::TearDown();
  }
  // con2 and stmt2: another session of the same ISO-8859-1 client.
  void second_session() {
    ASSERT_EQ(dpi_alloc_con(env, &con2), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(con2, sb(addr(*peer).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con2, DSQL_ATTR_LOCAL_CODE,
                               reinterpret_cast<dpointer>(static_cast<intptr_t>(PG_ISO_8859_1)), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con2, &stmt2), DSQL_SUCCESS);
  }
  // A write of text at unit `at` that succeeds with `units` written.
  void write(dhloblctr loc, u64 at, const std::string& text, ulength units) {
    ulength written = 99;
    EXPECT_EQ(dpi_lob_write(loc, at, DSQL_C_NCHAR, const_cast<char*>(text.data()), text.size(), &written),
              DSQL_SUCCESS)
        << "at " << at << ": " << ::testing::PrintToString(codes(loc));
    EXPECT_EQ(written, units) << "at " << at;
  }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }
  void page(i32 p) {
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(p)), 0),
              DSQL_SUCCESS);
  }
  // A new table T<n> (v CLOB): its name.
  std::string new_table() {
    const std::string name = "T" + std::to_string(++tables);
    EXPECT_EQ(dpi_exec_direct(stmt, sb(("CREATE TABLE " + name + " (v CLOB)").c_str())), DSQL_SUCCESS) << stmt_text();
    return name;
  }
  // One row of value v bound whole (DSQL_C_NCHAR).
  void insert(const std::string& name, const std::string& v) {
    ASSERT_EQ(dpi_prepare(stmt, sb(("INSERT INTO " + name + " VALUES (?)").c_str())), DSQL_SUCCESS) << stmt_text();
    slength len = static_cast<slength>(v.size());
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, const_cast<char*>(v.data()), len,
                             &len),
              DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_text();
    dpi_unbind_params(stmt);
  }
  // A locator of the table's one value, of the statement's connection.
  dhloblctr locator(const std::string& name, dhstmt through = nullptr) {
    dhloblctr loc = nullptr;
    EXPECT_EQ(dpi_alloc_lob_locator(through != nullptr ? through : stmt, &loc), DSQL_SUCCESS);
    fetch_into(name, loc, through);
    return loc;
  }
  // The table's one value fetched into the locator through the statement.
  void fetch_into(const std::string& name, dhloblctr loc, dhstmt through = nullptr) {
    dhstmt st = through != nullptr ? through : stmt;
    EXPECT_EQ(dpi_exec_direct(st, sb(("SELECT v FROM " + name).c_str())), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, st);
    slength ind = 0;
    EXPECT_EQ(dpi_bind_col(st, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
    ulength n = 0;
    EXPECT_EQ(dpi_fetch(st, &n), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
    dpi_close_cursor(st);
    dpi_unbind_columns(st);
  }
  std::vector<int> codes(dhloblctr loc) { return api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc); }
  // The server's value, as stored.
  std::string held(const std::string& name) {
    const std::vector<qzp::bytes> v = demo->stored(name, "V");
    EXPECT_EQ(v.size(), 1u);
    return v.empty() ? std::string() : std::string(v[0].begin(), v[0].end());
  }
  // Each text written every way below.
    void every_way(const std::vector<Text>& ts) {
    // The value bound whole, or written in calls of `step` bytes of the
    // text (0: one call) from 1 + the units reported so far: dpi_lob_write,
    // or dpi_lob_writeW with the text in UTF-16 (an ISO-8859-1 byte is its
    // code point), which the client converts back before it goes as it is.
    // `again`: the locator is fetched again after each call (texts of
    // 20,000 bytes), so that it knows of the value only what the server
    // holds.
    const struct {
      const char* what;
      bool bound;
      size_t step;
      bool wide;
      bool again;
    } ways[] = {{"bound value", true, 0, false, false},
                {"one call", false, 0, false, false},
                {"calls of 100", false, 100, false, false},
                {"calls of 100, fetched again after each", false, 100, false, true},
                {"calls of 1,000", false, 1000, false, false},
                {"UTF-16 calls of 1,000", false, 1000, true, false}};
    for (const Text& t : ts) {
      page(t.page);
      const i64 len = gb18030_chars(t.bytes);
      for (const auto& w : ways) {
        if ((w.wide && t.page != PG_ISO_8859_1) || (w.again && t.bytes.size() > 20000)) continue;
        SCOPED_TRACE(testing::Message() << t.what << ", " << w.what);
        const std::string name = new_table();
        if (w.bound) {
          insert(name, t.bytes);
          EXPECT_TRUE(held(name) == t.bytes) << stmt_text();
          continue;
        }
        insert(name, "x");
        dhloblctr loc = locator(name);
        const size_t step = w.step != 0 ? w.step : t.bytes.size();
        ulength units = 0;
        for (size_t off = 0; off < t.bytes.size(); off += step) {
          const std::string part = t.bytes.substr(off, step);
          std::u16string wide;
          for (const char c : part) wide += static_cast<char16_t>(static_cast<u8>(c));
          ulength written = 0;
          const DPIRETURN rc =
              w.wide ? dpi_lob_writeW(loc, 1 + units, DSQL_C_NCHAR, wide.data(), 2 * wide.size(), &written)
                     : dpi_lob_write(loc, 1 + units, DSQL_C_NCHAR, const_cast<char*>(part.data()), part.size(), &written);
          EXPECT_EQ(rc, DSQL_SUCCESS) << "write at byte " << off << ": "
                                      << ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc));
          units += written;
          if (rc != DSQL_SUCCESS) break;
          if (w.again) fetch_into(name, loc);
        }
        EXPECT_TRUE(held(name) == t.bytes) << held(name).size() << " bytes held";
        EXPECT_EQ(static_cast<i64>(units), len);
        slength got = -1;
        EXPECT_EQ(dpi_lob_get_length(loc, &got), DSQL_SUCCESS);
        EXPECT_EQ(got, static_cast<slength>(units));
        dpi_free_lob_locator(loc);
      }
    }
  }
};

// A store that keeps values of up to 32,000 bytes in their rows.
struct LobAsIsWriteInRow : LobAsIsWrite {
  LobAsIsWriteInRow() { inrow_max = 32000; }
};

TEST_F(LobAsIsWrite, EveryWayStoresTheTextWholeAndCountsTheServersCharacters) { every_way(texts()); }

// The same in a store that keeps values of up to 32,000 bytes in their
// rows: texts of 20,000 bytes stay there, texts of 40,000 leave the row
// on the way.
TEST_F(LobAsIsWriteInRow, EveryWayStoresTheTextWholeAndCountsTheServersCharacters) {
  std::vector<Text> ts = texts();
  ts.resize(4);
  every_way(ts);
}

constexpr size_t PIECE = 100000, PIECES = 106;  // 10.6 MB

// Single-byte text whose every piece of 100,000 bytes ends with a blank
// and a lead byte of the server (its character cut).
std::string cut_pieces(std::string v) {
  for (size_t k = 1; k <= PIECES; ++k) {
    v[k * PIECE - 2] = ' ';
    v[k * PIECE - 1] = '\xE9';
  }
  return v;
}

// EUC-JP text (two- and three-byte characters, which GB18030 reads in
// other steps, and ASCII) whose every piece but the last ends with a
// three-byte character and the first byte of a two-byte one that the next
// piece ends: the client's code page sees the pieces cut one byte before
// their ends, the server's two (it reads 8F B0 and then A1 A4), so the
// bytes the server's characters leave for the next piece start inside a
// character of the client's (A1 A4 A2 61 is no EUC-JP text).
std::string euc_jp_pieces() {
  const std::vector<std::string> chars = {"\xA4\xA2", "\x8F\xB0\xA1", "a", "\x8E\xB1", "\xC6\xFC", " ", "\x8F\xB0\xA3"};
  std::string v;
  for (size_t k = 0, i = 0; k < PIECES; ++k) {
    const size_t end = (k + 1) * PIECE - (k + 1 < PIECES ? 1 : 0);
    if (k != 0) v += std::string("\xA2") + "a";
    while (v.size() + 6 <= end) v += chars[i++ % chars.size()];
    v.append(end - 3 - v.size(), 'x');
    v += "\x8F\xB0\xA1";
    if (k + 1 < PIECES) v += '\xA4';
  }
  return v;
}

// Past 10 MiB collected, a value put at execution streams to the server
// piece by piece; each piece of 100,000 bytes ends inside a character of
// the server.
TEST_F(LobAsIsWrite, StreamedPutDataPiecesStoreTheTextWhole) {
  for (const Text& t :
       {Text{"French", PG_ISO_8859_1, cut_pieces(french(PIECE * PIECES))},
        Text{"Cyrillic", PG_KOI8R, cut_pieces(cyrillic(PIECE * PIECES))}, Text{"EUC-JP", PG_EUC_JP, euc_jp_pieces()}}) {
    SCOPED_TRACE(t.what);
    page(t.page);
    const std::string& v = t.bytes;
    ASSERT_EQ(v.size(), PIECE * PIECES);
    const std::string name = new_table();
    ASSERT_EQ(dpi_prepare(stmt, sb(("INSERT INTO " + name + " VALUES (?)").c_str())), DSQL_SUCCESS) << stmt_text();
    char token[8] = "TOKEN";
    slength len = DSQL_DATA_AT_EXEC;
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, token, 8, &len), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA) << stmt_text();
    dpointer p = nullptr;
    ASSERT_EQ(dpi_param_data(stmt, &p), DSQL_NEED_DATA) << stmt_text();
    for (size_t k = 0; k < PIECES; ++k)
      ASSERT_EQ(dpi_put_data(stmt, const_cast<char*>(v.data()) + k * PIECE, static_cast<slength>(PIECE)), DSQL_SUCCESS)
          << "piece " << k << ": " << stmt_text();
    ASSERT_EQ(dpi_param_data(stmt, &p), DSQL_SUCCESS) << stmt_text();
    dpi_unbind_params(stmt);
    EXPECT_TRUE(held(name) == v) << held(name).size() << " bytes held";
  }
}

// Writes through two locators of one value, a locator fetched again or cut
// short, over a value of four characters after a prefix (none: the value
// stays in the row; 1,200 bytes: out of it): a write that continues a cut
// character sends it again only where the value still holds it, and its
// units keep 1 + the units at the value's end.
TEST_F(LobAsIsWrite, ACutCharacterGoesAgainOnlyWhereTheValueHoldsIt) {
  page(PG_ISO_8859_1);
  // op 'w': locator `loc` writes text at unit `at` after the prefix (rc,
  // and the units it reports, -1 unchecked); 'f': it is fetched (again);
  // 't': it cuts the value to `at` units after the prefix.
  struct step {
    char op;
    int loc;
    u64 at;
    const char* text;
    DPIRETURN rc;
    i64 units;
  };
  const struct {
    const char* what;
    std::vector<step> steps;
    const char* value;  // after the prefix
  } cases[] = {
      {"B writes over A's cut character, then A goes on",
       {{'w', 0, 1, "abc\xE9", 0, 4}, {'f', 1, 0, "", 0, -1}, {'w', 1, 4, "XY", 0, 2}, {'w', 0, 5, "@Z", 0, 2}},
       "abcX@Z"},
      {"B, fetched first, writes over A's cut character, then A goes on",
       {{'f', 1, 0, "", 0, -1}, {'f', 0, 0, "", 0, -1}, {'w', 0, 1, "abc\xE9", 0, 4}, {'w', 1, 4, "XY", 0, 2},
        {'w', 0, 5, "@Z", 0, 2}},
       "abcX@Z"},
      {"A fetched again after its cut character",
       {{'w', 0, 1, "abc\xE9", 0, 4}, {'f', 0, 0, "", 0, -1}, {'w', 0, 5, "@Z", 0, 1}},
       "abc\xE9@Z"},
      {"A fetched again after B wrote over its cut character",
       {{'w', 0, 1, "abc\xE9", 0, 4}, {'f', 1, 0, "", 0, -1}, {'w', 1, 4, "X", 0, 1}, {'f', 0, 0, "", 0, -1},
        {'w', 0, 5, "@Z", 0, 2}},
       "abcX@Z"},
      {"cut short before A goes on",
       {{'w', 0, 1, "abc\xE9", 0, 4}, {'t', 0, 3, "", 0, -1}, {'w', 0, 5, "@Z", DSQL_ERROR, 0}},
       "abc"},
      {"cut at its end before A goes on",
       {{'w', 0, 1, "abc\xE9", 0, 4}, {'t', 0, 4, "", 0, -1}, {'w', 0, 5, "@Z", 0, 1}},
       "abc\xE9@Z"},
  };
  for (const std::string& prefix : {std::string(), std::string(1200, 'p')}) {
    const u64 p = prefix.size();
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (p == 0 ? ", in the row" : ", out of the row"));
      const std::string name = new_table();
      insert(name, prefix + "xxxx");
      dhloblctr locs[2] = {locator(name), nullptr};
      for (const step& st : c.steps) {
        SCOPED_TRACE(testing::Message() << "step " << st.op << " " << st.loc << " " << st.at);
        dhloblctr& loc = locs[st.loc];
        if (st.op == 'f') {
          if (loc == nullptr) loc = locator(name);
          else fetch_into(name, loc);
        } else if (st.op == 't') {
          ulength out = 0;
          EXPECT_EQ(dpi_lob_truncate(loc, p + st.at, &out), DSQL_SUCCESS) << ::testing::PrintToString(codes(loc));
          EXPECT_EQ(out, p + st.at);
        } else {
          ulength written = 99;
          const std::string part = st.text;
          EXPECT_EQ(dpi_lob_write(loc, p + st.at, DSQL_C_NCHAR, const_cast<char*>(part.data()), part.size(), &written),
                    st.rc)
              << ::testing::PrintToString(codes(loc));
          if (st.rc == DSQL_ERROR) {
            EXPECT_EQ(codes(loc), std::vector<int>{-9110});
          }
          if (st.units >= 0) {
            EXPECT_EQ(static_cast<i64>(written), st.units);
          }
        }
      }
      const std::string want = prefix + c.value;
      EXPECT_TRUE(held(name) == want) << ::testing::PrintToString(held(name).substr(p));
      // The length the server counts is the units the writes reported.
      dhloblctr check = locator(name);
      slength got = -1;
      EXPECT_EQ(dpi_lob_get_length(check, &got), DSQL_SUCCESS);
      EXPECT_EQ(got, static_cast<slength>(gb18030_chars(want)));
      for (dhloblctr l : {locs[0], locs[1], check})
        if (l != nullptr) dpi_free_lob_locator(l);
    }
  }
}

// A connection's count of the requests that may change a value.
u64& change_count(dhcon c) { return static_cast<dpi_con*>(c)->data_epoch; }

// A cut character that locator A of one connection wrote goes again only
// where the server's value still ends with it.  Another session's locator
// B writes over it; then A goes on, or a locator of B's connection that
// took A's picture (assigned from A, or fetched through A's statement),
// with its connection's count equal to the picture's, as it may be by
// chance.  In the row, and out of it in values of 9,000 and 20,000 bytes.
TEST_F(LobAsIsWrite, ACutCharacterNeverOverwritesAnotherSessionsText) {
  page(PG_ISO_8859_1);
  second_session();
  enum way { A_GOES_ON, ASSIGNED, FETCHED_ACROSS };
  for (const size_t p : {size_t{0}, size_t{9000}, size_t{20000}}) {
    for (const way w : {A_GOES_ON, ASSIGNED, FETCHED_ACROSS}) {
      SCOPED_TRACE(testing::Message() << "prefix " << p << ", way " << w);
      const std::string prefix(p, 'p');
      const std::string name = new_table();
      insert(name, prefix + "xxxx");
      dhloblctr a = locator(name);
      write(a, p + 1, "abc\xE9", 4);
      dhloblctr other = nullptr;  // B's connection's, with A's picture
      if (w == FETCHED_ACROSS) {
        ASSERT_EQ(dpi_alloc_lob_locator(stmt2, &other), DSQL_SUCCESS);
        fetch_into(name, other, stmt);
      }
      dhloblctr b = locator(name, stmt2);
      write(b, p + 4, "XY", 2);
      if (w == ASSIGNED) {
        ASSERT_EQ(dpi_alloc_lob_locator(stmt2, &other), DSQL_SUCCESS);
        ASSERT_EQ(dpi_lob_assign(a, other), DSQL_SUCCESS);
      }
      // A's connection has sent nothing since the picture was taken.
      if (other != nullptr) change_count(con2) = change_count(con);
      write(other != nullptr ? other : a, p + 5, "@Z", 2);
      const std::string want = prefix + "abcX@Z";
      EXPECT_TRUE(held(name) == want) << ::testing::PrintToString(held(name).substr(p));
      if (w == A_GOES_ON) {
        // A, which saw the server's value before its write, reads it back.
        char back[64] = {};
        slength n = 0;
        EXPECT_EQ(dpi_lob_read(a, p + 1, DSQL_C_NCHAR, 0, back, sizeof back, &n), DSQL_SUCCESS);
        EXPECT_STREQ(back, "abcX@Z");
      }
      for (dhloblctr l : {a, b, other})
        if (l != nullptr) dpi_free_lob_locator(l);
    }
  }
}

// What a locator knows of how its value ends stays with its connection.
// Locator A of one connection knows that its value ends on a whole
// character; another session then ends the value with a cut character,
// which a locator C of that session continues, C having taken A's
// picture (assigned from A, or filled through A's statement) while its
// connection's count equals the picture's, as it may by chance.  C must
// not trust that picture: it reads the value's end, and the cut
// character's bytes go again (1 unit for "@Z").  In the row and out of it.
TEST_F(LobAsIsWrite, APictureOfTheValueStaysWithItsConnection) {
  page(PG_ISO_8859_1);
  second_session();
  for (const size_t p : {size_t{0}, size_t{1200}}) {
    for (const bool assigned : {true, false}) {
      SCOPED_TRACE(testing::Message() << "prefix " << p << (assigned ? ", assigned" : ", filled across"));
      const std::string prefix(p, 'p');
      const std::string name = new_table();
      insert(name, prefix + "xxxx");
      dhloblctr a = locator(name);
      write(a, p + 3, "ab", 2);  // A knows the end: "xxab"
      dhloblctr c = nullptr;
      ASSERT_EQ(dpi_alloc_lob_locator(stmt2, &c), DSQL_SUCCESS);
      if (!assigned) fetch_into(name, c, stmt);
      dhloblctr b = locator(name, stmt2);
      write(b, p + 5, "\xE9", 1);
      if (assigned) {
        ASSERT_EQ(dpi_lob_assign(a, c), DSQL_SUCCESS);
      }
      change_count(con2) = change_count(con);
      write(c, p + 6, "@Z", 1);
      EXPECT_TRUE(held(name) == prefix + "xxab\xE9@Z") << ::testing::PrintToString(held(name).substr(p));
      for (dhloblctr l : {a, b, c}) dpi_free_lob_locator(l);
    }
  }
}

// A value kept in its row whose last character the end of a write cuts,
// that character lying around the end of the first read of the value
// (8,192 characters): one read holds the value, or it takes two.  The
// character is cut after each of its bytes but the last.  The write that
// continues it, then one after it, each at 1 + the units so far: the
// whole text is stored and its length is the sum of the units.
TEST_F(LobAsIsWriteInRow, ACutCharacterPastTheFirstReadOfTheValueGoesAgain) {
  page(PG_ISO_8859_1);
  const struct {
    const char* head;  // the character's bytes the first write ends with
    const char* rest;
  } cuts[] = {{"\xE9", "@"}, {"\x81", "\x30\x81\x30"}, {"\x81\x30", "\x81\x30"}, {"\x81\x30\x81", "\x30"}};
  for (const size_t n : {size_t{8190}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{8999}}) {
    for (const auto& c : cuts) {
      SCOPED_TRACE(testing::Message() << n << " characters, then " << std::strlen(c.head) << " bytes");
      const std::string name = new_table();
      insert(name, "x");
      dhloblctr loc = locator(name);
      const std::string first = std::string(n, 'a') + c.head;
      write(loc, 1, first, n + 1);
      write(loc, n + 2, std::string(c.rest) + "Z", 1);
      write(loc, n + 3, "!", 1);
      const std::string want = first + c.rest + "Z!";
      EXPECT_TRUE(held(name) == want) << held(name).size() << " bytes held";
      dhloblctr check = locator(name);
      slength got = -1;
      EXPECT_EQ(dpi_lob_get_length(check, &got), DSQL_SUCCESS);
      EXPECT_EQ(got, static_cast<slength>(n + 3));
      for (dhloblctr l : {loc, check}) dpi_free_lob_locator(l);
    }
  }
}

// A locator of a value kept in its row, which another session has since
// grown out of the row, past what a copy holds, ending it in a cut
// character, while the locator's connection ran a statement (its picture
// no longer holds).  The write that continues the character reads the
// value's end as one out of the row, and its bytes go again.
TEST_F(LobAsIsWriteInRow, AValueGrownOutOfItsRowIsReadAtItsEnd) {
  page(PG_ISO_8859_1);
  second_session();
  const std::string name = new_table();
  insert(name, "x");
  dhloblctr a = locator(name);
  dhloblctr b = locator(name, stmt2);
  const std::string v = std::string(39999, 'a') + "\xE9";
  write(b, 1, v, 40000);
  new_table();
  write(a, 40001, "@Z", 1);
  EXPECT_TRUE(held(name) == v + "@Z") << held(name).size() << " bytes held";
  for (dhloblctr l : {a, b}) dpi_free_lob_locator(l);
}

// A read of the value's end that fails fails the write that needed it,
// with the read's record, and nothing is written: a value in the row whose
// first or second read the server refuses, and one out of the row.  The
// same write afterwards continues the cut character.
TEST_F(LobAsIsWriteInRow, AFailedReadOfTheValuesEndFailsTheWrite) {
  page(PG_ISO_8859_1);
  const struct {
    size_t n;     // bytes before the cut character
    int refused;  // the read refused: 1 the first, 2 the second
  } cases[] = {{3, 1}, {8999, 1}, {8999, 2}, {33000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " bytes, read " << c.refused << " refused");
    const std::string v = std::string(c.n, 'a') + "\xE9";
    const std::string name = new_table();
    insert(name, v);
    dhloblctr loc = locator(name);
    peer->on_reply([left = std::make_shared<int>(c.refused)](const qzp::bytes& req, qzp::bytes& reply) {
      if (req.size() < 64 || qzp::decode_header(req.data()).cmd != 32 || --*left != 0) return;
      qzp::exec_reply r;
      r.ret = -6001;
      r.err = "no read of this value";
      reply = qzp::encode_exec_reply(r);
    });
    const int sets = demo->count(30);
    ulength written = 99;
    EXPECT_EQ(dpi_lob_write(loc, c.n + 2, DSQL_C_NCHAR, const_cast<char*>("@Z"), 2, &written), DSQL_ERROR);
    peer->on_reply(nullptr);
    EXPECT_EQ(codes(loc), std::vector<int>{-6001});
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(demo->count(30), sets);
    EXPECT_TRUE(held(name) == v);
    write(loc, c.n + 2, "@Z", 1);
    EXPECT_TRUE(held(name) == v + "@Z");
    dpi_free_lob_locator(loc);
  }
}

// The characters of the first piece of a write of text that travels as it
// is: whole GB18030 characters within 7,680 bytes.
i64 first_piece_chars(const std::string& s) {
  size_t at = 0;
  i64 n = 0;
  for (;;) {
    size_t step = 1;
    const auto c = static_cast<u8>(s[at]);
    if (c >= 0x81 && c <= 0xFE) {
      const auto d = static_cast<u8>(s[at + 1]);
      step = d >= 0x40 && d <= 0xFE && d != 0x7F ? 2 : 4;
    }
    if (at + step > 7680) return n;
    at += step;
    ++n;
  }
}

// A reply to a write of text that travels as it is whose amount is not
// the characters the piece holds, one short or one over, for text that
// is GB18030 text and for French text that is not: refused (-70101), the
// write ends there and counts only the pieces before it.
TEST_F(LobAsIsWrite, AWriteAmountOtherThanThePiecesCharactersIsRefused) {
  page(PG_ISO_8859_1);
  std::string gb;
  while (gb.size() < 20000) gb += "\xD6\xD0\xCE\xC4 ab";
  gb.resize(20000);
  for (const std::string& t : {french(20000), gb}) {
    for (const int delta : {-1, 1}) {
      SCOPED_TRACE(testing::Message() << (t == gb ? "GB18030 text" : "French text") << ", amount " << delta);
      const std::string name = new_table();
      insert(name, "x");
      dhloblctr loc = locator(name);
      const int sets = demo->count(30);
      peer->on_reply([delta, left = std::make_shared<int>(1)](const qzp::bytes& req, qzp::bytes& reply) {
        if (req.size() < 64 || reply.size() < 68 || qzp::decode_header(req.data()).cmd != 30) return;
        if ((*left)-- != 0) return;
        i32 amount = 0;
        std::memcpy(&amount, reply.data() + 64, 4);
        amount += delta;
        std::memcpy(reply.data() + 64, &amount, 4);
      });
      ulength written = 0;
      EXPECT_EQ(dpi_lob_write(loc, 1, DSQL_C_NCHAR, const_cast<char*>(t.data()), t.size(), &written), DSQL_ERROR);
      peer->on_reply(nullptr);
      EXPECT_EQ(codes(loc), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
      EXPECT_EQ(static_cast<i64>(written), first_piece_chars(t));
      EXPECT_EQ(demo->count(30) - sets, 2);  // nothing after the refused piece
      dpi_free_lob_locator(loc);
    }
  }
}

// The qzpeer program with --lob-inrow-max 32000, reached through the
// public calls alone: an ISO-8859-1 client writes 9,000 bytes that end in
// a cut character into a value the server keeps in its row, then "@Z" and
// "!", each at 1 + the units so far; the server holds the text whole and
// counts the sum of the units.
TEST(LobAsIsWriteProgram, AValueKeptInItsRowPast8192CharactersKeepsItsCutCharacter) {
  peer_process peer({"--port", "0", "--demo", "rows", "--lob-inrow-max", "32000"});
  ASSERT_NE(peer.number("port"), 0);
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt st = nullptr;
  dhloblctr loc = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  const std::string server = "127.0.0.1:" + std::to_string(peer.number("port"));
  ASSERT_EQ(dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(PG_ISO_8859_1)),
                             0),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_stmt(con, &st), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(st, sb("CREATE TABLE t (v CLOB)")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
  char x[] = "x";
  slength x_len = 1;
  ASSERT_EQ(dpi_prepare(st, sb("INSERT INTO t VALUES (?)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, x, x_len, &x_len), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(st), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
  dpi_unbind_params(st);
  // The value of the table's one row into the locator.
  auto fetch = [&] {
    slength ind = 0;
    ulength rows = 0;
    EXPECT_EQ(dpi_exec_direct(st, sb("SELECT v FROM t")), DSQL_SUCCESS);
    EXPECT_EQ(dpi_bind_col(st, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
    EXPECT_EQ(dpi_fetch(st, &rows), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
    dpi_close_cursor(st);
    dpi_unbind_columns(st);
  };
  ASSERT_EQ(dpi_alloc_lob_locator(st, &loc), DSQL_SUCCESS);
  fetch();
  const std::string parts[] = {std::string(8999, 'a') + "\xE9", "@Z", "!"};
  const ulength want_units[] = {9000, 1, 1};
  ulength units = 0;
  for (size_t k = 0; k < 3; ++k) {
    ulength written = 0;
    EXPECT_EQ(dpi_lob_write(loc, 1 + units, DSQL_C_NCHAR, const_cast<char*>(parts[k].data()), parts[k].size(),
                            &written),
              DSQL_SUCCESS)
        << "call " << k << ": " << ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc));
    EXPECT_EQ(written, want_units[k]) << "call " << k;
    units += written;
  }
  fetch();
  EXPECT_EQ(static_cast<dpi_lob_locator*>(loc)->info.kind, DPI_LOB_KIND_INROW);  // the value stayed in its row
  slength len = -1;
  EXPECT_EQ(dpi_lob_get_length(loc, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 9002);
  std::string back(9010, '\0');
  slength got = 0;
  EXPECT_EQ(dpi_lob_read(loc, 1, DSQL_C_NCHAR, 0, back.data(), static_cast<slength>(back.size()), &got), DSQL_SUCCESS);
  back.resize(std::strlen(back.c_str()));
  EXPECT_TRUE(back == parts[0] + "@Z!") << back.size() << " bytes read";
  dpi_free_lob_locator(loc);
  dpi_free_stmt(st);
  dpi_logout(con);
  dpi_free_con(con);
  dpi_free_env(env);
  EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
