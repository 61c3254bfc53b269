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
// the row and out of it; a reply whose amount is not the characters of
// the piece is refused.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core_test_util.h"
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
  int tables = 0;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    po.threaded = true;  // sessions served beside one another
    peer = &start_peer(po);
    demo = std::make_unique<qzp::peer_demo>(*peer, qzp::demo_options{});
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (peer != nullptr) peer->on_reply(nullptr);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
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
};

TEST_F(LobAsIsWrite, EveryWayStoresTheTextWholeAndCountsTheServersCharacters) {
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
  for (const Text& t : texts()) {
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
  dhcon con2 = nullptr;
  dhstmt stmt2 = nullptr;
  ASSERT_EQ(dpi_alloc_con(env, &con2), DSQL_SUCCESS);
  ASSERT_EQ(dpi_login(con2, sb(addr(*peer).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con2, DSQL_ATTR_LOCAL_CODE,
                             reinterpret_cast<dpointer>(static_cast<intptr_t>(PG_ISO_8859_1)), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_stmt(con2, &stmt2), DSQL_SUCCESS);
  enum way { A_GOES_ON, ASSIGNED, FETCHED_ACROSS };
  auto write = [this](dhloblctr loc, u64 at, const std::string& text, ulength units) {
    ulength written = 99;
    EXPECT_EQ(dpi_lob_write(loc, at, DSQL_C_NCHAR, const_cast<char*>(text.data()), text.size(), &written),
              DSQL_SUCCESS)
        << ::testing::PrintToString(codes(loc));
    EXPECT_EQ(written, units);
  };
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
  dpi_free_stmt(stmt2);
  dpi_logout(con2);
  EXPECT_EQ(dpi_free_con(con2), DSQL_SUCCESS);
}

// A server that refuses to read a value kept in its row: a write that
// would continue the cut character cannot tell whether the value still
// ends with it, and sends its text as it is at the position given (the
// server stores every byte; the units are the characters it counts in
// the text sent).
TEST_F(LobAsIsWrite, WithoutAReadOfTheRowsValueTheTextGoesAsItIs) {
  page(PG_ISO_8859_1);
  const std::string name = new_table();
  insert(name, "xxxx");
  dhloblctr loc = locator(name);
  ulength written = 0;
  ASSERT_EQ(dpi_lob_write(loc, 1, DSQL_C_NCHAR, const_cast<char*>("abc\xE9"), 4, &written), DSQL_SUCCESS);
  peer->on_reply([](const qzp::bytes& req, qzp::bytes& reply) {
    if (req.size() < 64 || qzp::decode_header(req.data()).cmd != 32) return;
    qzp::exec_reply r;
    r.ret = -6001;
    r.err = "no read of a value kept in its row";
    reply = qzp::encode_exec_reply(r);
  });
  EXPECT_EQ(dpi_lob_write(loc, 5, DSQL_C_NCHAR, const_cast<char*>("@Z"), 2, &written), DSQL_SUCCESS)
      << ::testing::PrintToString(codes(loc));
  peer->on_reply(nullptr);
  EXPECT_EQ(codes(loc), std::vector<int>{});
  EXPECT_EQ(written, 2u);
  EXPECT_TRUE(held(name) == "abc\xE9@Z") << ::testing::PrintToString(held(name));
  dpi_free_lob_locator(loc);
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

}  // namespace
