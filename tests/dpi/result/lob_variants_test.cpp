// The LOB locator variants against the test peer's demo store: copying a
// locator and comparing locators, the UTF-16 read and write forms, the
// bytes-written output and the 64-bit forms of length, write and
// truncation, on an in-row and an out-of-row CLOB.
#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_demo.h"
#include "qz/charset.h"

struct LobVariants : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  std::string longer;
  // a[i] and b[i] both name row i's note: row 0 "abcdefghij" (in-row),
  // row 1 5,000 characters (out of row).
  dhloblctr a[2] = {nullptr, nullptr};
  dhloblctr b[2] = {nullptr, nullptr};
  dhloblctr spare[2] = {nullptr, nullptr};

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    qzp::peer_server& p = start_peer(po);
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    for (int i = 0; i < 5000; ++i) longer += static_cast<char>('a' + i % 26);
    const std::string notes[2] = {"abcdefghij", longer};
    make_note_table(stmt, notes, 2);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    for (auto* set : {a, b, spare})
      for (int i = 0; i < 2; ++i) ASSERT_EQ(dpi_alloc_lob_locator(stmt, &set[i]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(2), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note, note FROM L")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, a, sizeof a[0], ind[0]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_LOB_HANDLE, b, sizeof b[0], ind[1]), DSQL_SUCCESS);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    ASSERT_EQ(n, 2u);
  }
  void TearDown() override {
    for (auto* set : {a, b, spare})
      for (int i = 0; i < 2; ++i)
        if (set[i] != nullptr) dpi_free_lob_locator(set[i]);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  slength ind[2][2] = {};

  sdint4 equal(dhloblctr x, dhloblctr y) {
    sdint4 r = -1;
    EXPECT_EQ(dpi_lob_is_equal(x, y, &r), DSQL_SUCCESS);
    return r;
  }
  std::vector<int> codes(dhloblctr l) { return api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, l); }
};

TEST_F(LobVariants, EqualityOfLocators) {
  dhloblctr fresh = spare[0], fresh2 = spare[1];
  const struct {
    dhloblctr x, y;
    sdint4 want;
  } cases[] = {{a[0], a[0], 1},     {a[1], a[1], 1},      // the same handle
               {a[0], b[0], 1},     {a[1], b[1], 1},      // the same row, two fills
               {a[0], a[1], 0},     {b[1], a[0], 0},      // different values
               {fresh, fresh, 0},   {fresh, fresh2, 0},   // unassigned
               {a[0], fresh, 0}};
  for (const auto& c : cases) EXPECT_EQ(equal(c.x, c.y), c.want);
  EXPECT_EQ(dpi_lob_is_equal(a[0], b[0], nullptr), DSQL_SUCCESS);  // the answer may be dropped
  sdint4 r = 0;
  EXPECT_EQ(dpi_lob_is_equal(a[0], stmt, &r), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_lob_is_equal(nullptr, a[0], &r), DSQL_INVALID_HANDLE);
}

TEST_F(LobVariants, AssignCopiesTheValueAndReadsAfresh) {
  dhloblctr copy = spare[0];
  char buf[64];
  slength units = 0, bytes = 0;
  sdint8 len = 0;
  // Out of row: the copy names the same value and asks the server itself,
  // even after the source has read on.
  ASSERT_EQ(dpi_lob_read(a[1], 1, DSQL_C_NCHAR, 10, buf, sizeof buf, &units), DSQL_SUCCESS);
  ASSERT_EQ(dpi_lob_assign(a[1], copy), DSQL_SUCCESS);
  EXPECT_EQ(equal(copy, a[1]), 1);
  EXPECT_EQ(dpi_lob_get_length2(copy, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 5000);
  EXPECT_EQ(dpi_lob_read3(copy, 4991, DSQL_C_NCHAR, 0, buf, sizeof buf, &units, &bytes), DSQL_SUCCESS);
  EXPECT_EQ(std::string(buf), longer.substr(4990));
  EXPECT_EQ(units, 10);
  EXPECT_EQ(bytes, 10);
  // In row: the copy carries the text; a shorter buffer counts the bytes
  // placed without the terminator.
  ASSERT_EQ(dpi_lob_assign(a[0], copy), DSQL_SUCCESS);
  EXPECT_EQ(equal(copy, a[0]), 1);
  EXPECT_EQ(equal(copy, a[1]), 0);
  EXPECT_EQ(dpi_lob_read3(copy, 2, DSQL_C_NCHAR, 0, buf, 5, &units, &bytes), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "bcde");
  EXPECT_EQ(units, 4);
  EXPECT_EQ(bytes, 4);
  // Assigning a locator to itself keeps its value.
  ASSERT_EQ(dpi_lob_assign(copy, copy), DSQL_SUCCESS);
  EXPECT_EQ(dpi_lob_get_length2(copy, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 10);
  // From an unassigned locator: the target names nothing any more.
  ASSERT_EQ(dpi_lob_assign(spare[1], copy), DSQL_SUCCESS);
  EXPECT_EQ(equal(copy, a[0]), 0);
  EXPECT_EQ(dpi_lob_get_length2(copy, &len), DSQL_ERROR);
  EXPECT_EQ(codes(copy), std::vector<int>{DPI_ERR_HANDLE_STATUS});
  EXPECT_EQ(dpi_lob_get_length2(a[0], nullptr), DSQL_ERROR);
  EXPECT_EQ(codes(a[0]), std::vector<int>{DPI_ERR_NULL_POINTER});
  EXPECT_EQ(dpi_lob_assign(stmt, copy), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_lob_assign(a[0], nullptr), DSQL_INVALID_HANDLE);
}

// UTF-16 reads: characters of the CLOB as 16-bit units with a 16-bit
// terminator, whole characters only; the bytes output counts bytes.
TEST_F(LobVariants, Utf16Reads) {
  char16_t w[16];
  slength units = 0, bytes = 0;
  EXPECT_EQ(dpi_lob_readW(a[0], 1, DSQL_C_NCHAR, 0, w, 8, &units), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(w), u"abc");
  EXPECT_EQ(units, 3);
  EXPECT_EQ(dpi_lob_readW3(a[0], 8, DSQL_C_NCHAR, 0, w, sizeof w, &units, &bytes), DSQL_SUCCESS);
  EXPECT_EQ(std::u16string(w), u"hij");
  EXPECT_EQ(units, 3);
  EXPECT_EQ(bytes, 6);
  EXPECT_EQ(dpi_lob_readW2(a[1], 4996, DSQL_C_NCHAR, 0, w, sizeof w, &units), DSQL_SUCCESS);
  std::u16string tail;
  for (char c : longer.substr(4995)) tail += static_cast<char16_t>(c);
  EXPECT_EQ(std::u16string(w), tail);
  EXPECT_EQ(units, 5);
  // Past the end of the value.
  EXPECT_EQ(dpi_lob_readW2(a[0], 12, DSQL_C_NCHAR, 0, w, sizeof w, &units), DSQL_NO_DATA);
  EXPECT_EQ(dpi_lob_readW2(a[1], 0x100000000ull, DSQL_C_NCHAR, 0, w, sizeof w, &units), DSQL_NO_DATA);
}

// UTF-16 writes are converted to the client's code page first; an odd
// last byte is left out with 70012.  The 64-bit forms of write, length
// and truncation work on the same value.
TEST_F(LobVariants, Utf16WritesAndTheWideForms) {
  ulength written = 0;
  const char16_t xyz[] = u"XYZ";
  ASSERT_EQ(dpi_lob_writeW(a[1], 1, DSQL_C_NCHAR, const_cast<char16_t*>(xyz), 6, &written), DSQL_SUCCESS);
  EXPECT_EQ(written, 3u);
  char buf[16];
  slength units = 0;
  ASSERT_EQ(dpi_lob_read2(a[1], 1, DSQL_C_NCHAR, 5, buf, sizeof buf, &units), DSQL_SUCCESS);
  EXPECT_STREQ(buf, "XYZde");
  // Seven bytes: three characters and a half.
  const char16_t pq[] = u"PQRS";
  EXPECT_EQ(dpi_lob_writeW2(a[1], 2, DSQL_C_NCHAR, const_cast<char16_t*>(pq), 7, &written), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(codes(a[1]), std::vector<int>{DPI_WARN_CHAR_NOT_INTEGRATED});
  ASSERT_EQ(dpi_lob_read2(a[1], 1, DSQL_C_NCHAR, 5, buf, sizeof buf, &units), DSQL_SUCCESS);
  EXPECT_STREQ(buf, "XPQRe");
  // A single odd byte holds no character: nothing is sent.
  EXPECT_EQ(dpi_lob_writeW(a[1], 1, DSQL_C_NCHAR, const_cast<char16_t*>(pq), 1, &written), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(written, 0u);
  // Appending at the end with the 64-bit position; the length is asked
  // again after a write and known after a truncation.
  ASSERT_EQ(dpi_lob_write2(a[1], 5001, DSQL_C_NCHAR, const_cast<char*>("!!"), 2, &written), DSQL_SUCCESS);
  EXPECT_EQ(written, 2u);
  sdint8 len = 0;
  ASSERT_EQ(dpi_lob_get_length2(a[1], &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 5002);
  udint8 after = 0;
  ASSERT_EQ(dpi_lob_truncate2(a[1], 100, &after), DSQL_SUCCESS);
  EXPECT_EQ(after, 100u);
  ASSERT_EQ(dpi_lob_get_length2(a[1], &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 100);
  // The checks of the wide forms are the plain ones'.
  EXPECT_EQ(dpi_lob_writeW2(a[1], 0, DSQL_C_NCHAR, const_cast<char16_t*>(xyz), 6, &written), DSQL_ERROR);
  EXPECT_EQ(codes(a[1]), std::vector<int>{DPI_ERR_DESC_INDEX});
  EXPECT_EQ(dpi_lob_truncate2(spare[0], 1, &after), DSQL_ERROR);
  EXPECT_EQ(codes(spare[0]), std::vector<int>{DPI_ERR_HANDLE_STATUS});
}

// Table L holding the one note given, selected on stmt with a locator
// of the note bound and fetched into *loc.
void fetch_one_note(dhstmt stmt, const std::string& note, dhloblctr* loc, slength* ind) {
  make_note_table(stmt, &note, 1);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, loc), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, loc, sizeof *loc, ind), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
}

// A server that keeps its text in UTF-8, so that the letters of every
// client code page can be stored: one in-row CLOB "abc".
struct LobPages : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  dhloblctr loc = nullptr;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    po.code_page = 1;
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.code_page = 1;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    fetch_one_note(stmt, "abc", &loc, &ind);
    if (HasFatalFailure()) return;
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (loc != nullptr) dpi_free_lob_locator(loc);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  slength ind = 0;

  // The client's code page, set on the connection's record as the
  // attribute sets it (the attribute takes UTF-16 on the environment only,
  // for the connections made after it).
  void client_page(i32 page) {
    dpi_con* c = static_cast<dpi_con*>(con);
    c->cnvt.local_code = page;
    dpi_cnvt_update_modes(&c->cnvt);
  }
  // Table L made anew with the one row "abc", fetched into a fresh locator.
  void renew() {
    if (loc != nullptr) dpi_free_lob_locator(loc);
    loc = nullptr;
    ASSERT_EQ(dpi_exec_direct(stmt, sb("DROP TABLE L")), DSQL_SUCCESS);
    fetch_one_note(stmt, "abc", &loc, &ind);
    if (HasFatalFailure()) return;
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  }

  // The value the row holds, through get data as UTF-16.
  std::u16string stored() {
    EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
    ulength n = 0;
    EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    char16_t buf[32] = {};
    slength len = 0;
    EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_WCHAR, buf, sizeof buf, &len), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, stmt);
    dpi_close_cursor(stmt);
    return std::u16string(buf, len < 0 ? 0 : static_cast<size_t>(len) / 2);
  }
};

// A UTF-16 write is converted to the client's code page first, whatever
// that page: in each, an ASCII letter and one of the page's own letters
// are written after "abc", and the locator and the row both hold them.
TEST_F(LobPages, Utf16WritesInEveryClientCodePage) {
  const struct {
    const char* what;
    i32 page;
    std::u16string text;
  } pages[] = {
      {"UTF-8", PG_UTF8, u"A\u4E2D"},         {"GBK", PG_GBK, u"A\u4E2D"},
      {"BIG5", PG_BIG5, u"A\u4E2D"},          {"ISO 8859-9", PG_ISO_8859_9, u"A\u011E"},
      {"EUC-JP", PG_EUC_JP, u"A\u4E2D"},      {"EUC-KR", PG_EUC_KR, u"A\uAC00"},
      {"KOI8-R", PG_KOI8R, u"A\u0416"},       {"ISO 8859-1", PG_ISO_8859_1, u"A\u00E9"},
      {"SQL_ASCII", PG_SQL_ASCII, u"AB"},     {"GB18030", PG_GB18030, u"A\u4E2D"},
      {"ISO 8859-11", PG_ISO_8859_11, u"A\u0E01"},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.what);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(p.page)), 0),
              DSQL_SUCCESS);
    ulength written = 0;
    EXPECT_EQ(dpi_lob_writeW(loc, 4, DSQL_C_NCHAR, const_cast<char16_t*>(p.text.data()), 2 * p.text.size(), &written),
              DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
    EXPECT_EQ(written, p.text.size());
    char16_t w[16] = {};
    slength units = 0;
    EXPECT_EQ(dpi_lob_readW(loc, 1, DSQL_C_NCHAR, 0, w, sizeof w, &units), DSQL_SUCCESS);
    EXPECT_EQ(std::u16string(w), u"abc" + p.text);
    EXPECT_EQ(stored(), u"abc" + p.text);
  }
}

// dpi_lob_writeW under a client code page of UTF-8, GB18030 and UTF-16,
// with texts of one chunk and of several (past the 4,096 bytes converted
// inside the call and past the 7,680-byte text chunk, with a surrogate
// pair across the end of a chunk): appended to "abc", the text is stored
// whole, the units written count its characters, and a second write from
// where they say goes on after it.
TEST_F(LobPages, Utf16AppendsInEveryClientCodePageAndChunkSize) {
  std::u16string mid, longest = u"y";
  for (int i = 0; i < 1500; ++i) mid += u"a\u4E2D";
  for (int i = 0; i < 4000; ++i) longest += u"x\u4E2D\U0001F600";
  const struct {
    const char* what;
    std::u16string text;
    size_t chars;
  } texts[] = {{"two letters", u"AB", 2}, {"3,000 characters", mid, 3000}, {"12,001 characters", longest, 12001}};
  const std::u16string more = u"Z\U0001F601";
  for (const i32 page : {PG_UTF8, PG_GB18030, PG_UTF16}) {
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(qz_get_code_str_by_id(page)) + ", " + t.what);
      client_page(PG_UTF8);
      renew();
      if (HasFatalFailure()) return;
      client_page(page);
      ulength written = 99;
      EXPECT_EQ(dpi_lob_writeW(loc, 4, DSQL_C_NCHAR, const_cast<char16_t*>(t.text.data()), 2 * t.text.size(),
                               &written),
                DSQL_SUCCESS)
          << ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc));
      EXPECT_EQ(written, t.chars);
      EXPECT_EQ(dpi_lob_writeW2(loc, 4 + written, DSQL_C_NCHAR, const_cast<char16_t*>(more.data()), 2 * more.size(),
                                &written),
                DSQL_SUCCESS)
          << ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc));
      EXPECT_EQ(written, 2u);
      sdint8 len = 0;
      EXPECT_EQ(dpi_lob_get_length2(loc, &len), DSQL_SUCCESS);
      EXPECT_EQ(len, static_cast<sdint8>(3 + t.chars + 2));
      std::vector<char16_t> w(t.text.size() + 16);
      slength units = 0;
      EXPECT_EQ(dpi_lob_readW(loc, 1, DSQL_C_NCHAR, 0, w.data(), static_cast<slength>(2 * w.size()), &units),
                DSQL_SUCCESS);
      EXPECT_EQ(units, len);
      EXPECT_TRUE(std::u16string(w.data()) == u"abc" + t.text + more);
    }
  }
  client_page(PG_UTF8);
}

// Big5 has one code for each of four letters with a combining mark (U+00CA
// or U+00EA, then U+0304 or U+030C): a Big5 client's UTF-16 write of them
// converts each pair to its code and stores it whole, between two letters
// and at the end of the first 7,680-byte piece of a longer text.  The
// units written count the server's characters (two for a pair in UTF-8),
// and the value reads back the same in UTF-16 and narrow (the pair's code,
// the units read counting the server's characters).
TEST_F(LobPages, Big5LettersWithTheirMarksAreWrittenWhole) {
  const std::u16string run(7678, u'a');  // 7,678 bytes in Big5: the pair ends the first piece
  for (const char16_t letter : {u'\u00CA', u'\u00EA'}) {
    for (const char16_t mark : {u'\u0304', u'\u030C'}) {
      const std::u16string pair{letter, mark};
      const u16 code = (letter == u'\u00CA' ? 0x8862 : 0x88A3) + (mark == u'\u030C' ? 2 : 0);
      const std::string big5{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      const struct {
        std::u16string text;
        std::string narrow;
      } texts[] = {{u"a" + pair + u"b", "a" + big5 + "b"}, {run + pair + u"b", std::string(7678, 'a') + big5 + "b"}};
      for (const auto& t : texts) {
        SCOPED_TRACE(::testing::Message() << std::hex << code << std::dec << ", " << t.text.size() << " units");
        client_page(PG_UTF8);
        renew();
        if (HasFatalFailure()) return;
        client_page(PG_BIG5);
        ulength written = 0;
        EXPECT_EQ(dpi_lob_writeW(loc, 4, DSQL_C_NCHAR, const_cast<char16_t*>(t.text.data()), 2 * t.text.size(),
                                 &written),
                  DSQL_SUCCESS)
            << ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc));
        EXPECT_EQ(written, t.text.size());
        std::vector<char16_t> w(t.text.size() + 16);
        slength units = 0;
        EXPECT_EQ(dpi_lob_readW(loc, 1, DSQL_C_NCHAR, 0, w.data(), static_cast<slength>(2 * w.size()), &units),
                  DSQL_SUCCESS);
        EXPECT_EQ(units, static_cast<slength>(3 + t.text.size()));
        EXPECT_TRUE(std::u16string(w.data()) == u"abc" + t.text);
        std::vector<char> n(t.narrow.size() + 16);
        EXPECT_EQ(dpi_lob_read(loc, 1, DSQL_C_NCHAR, 0, n.data(), static_cast<slength>(n.size()), &units),
                  DSQL_SUCCESS);
        EXPECT_EQ(units, static_cast<slength>(3 + t.text.size()));
        EXPECT_EQ(std::string(n.data()), "abc" + t.narrow);
      }
    }
  }
  client_page(PG_UTF8);
}

// Characters above U+FFFF in a CLOB, read and written through the UTF-16
// calls: start, count, the units read and written and the length all count
// characters of the CLOB as the server does (its code page's characters),
// so a surrogate pair is one and is never split, whatever the server's code
// page and wherever the value is kept.  Parameters: the server's code page
// (0 GB18030, 1 UTF-8) and whether the values are kept in their rows.
struct LobPairs : CoreFixture, ::testing::WithParamInterface<std::tuple<int, bool>> {
  static constexpr int N = 6;
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  dhloblctr loc[N] = {};
  slength ind[N] = {};
  // The notes, each as its characters in UTF-16.
  std::vector<std::u16string> notes[N];

  static std::vector<std::u16string> chars_of(const std::u16string& t) {
    std::vector<std::u16string> out;
    for (size_t i = 0; i < t.size();) {
      const size_t w = t[i] >= 0xD800 && t[i] <= 0xDBFF ? 2 : 1;
      out.push_back(t.substr(i, w));
      i += w;
    }
    return out;
  }
  static std::string utf8(const std::u16string& t) {
    std::string s;
    for (size_t i = 0; i < t.size(); ++i) {
      char32_t c = t[i];
      if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return s;
  }
  static std::u16string join(const std::vector<std::u16string>& cs, size_t from, size_t n) {
    std::u16string s;
    for (size_t i = from; i < from + n && i < cs.size(); ++i) s += cs[i];
    return s;
  }

  void SetUp() override {
    CoreFixture::SetUp();
    const auto [page, inrow] = GetParam();
    qzp::peer_options po;
    po.lob64 = 1;
    po.code_page = page;
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.code_page = page;
    o.inrow_max = inrow ? 8000 : 0;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(PG_UTF8), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    std::u16string longer;
    for (int i = 0; i < 200; ++i) longer += u"a\U0001F600\u4E2D";
    const std::u16string texts[N] = {
        u"abc\u4E2D\u6587def",                        // no pair
        u"\U0001F600xyz",                             // a pair first
        u"x\u4E2D\U0001F600y",                        // in the middle
        u"ab\u4E2D\U0001F600",                        // last
        u"\U0001F600\U0001F601\U0001F004\U0001D11E",  // pairs only
        longer,                                       // 600 characters, 800 units
    };
    std::string stored[N];
    for (int i = 0; i < N; ++i) {
      notes[i] = chars_of(texts[i]);
      stored[i] = utf8(texts[i]);
    }
    make_note_table(stmt, stored, N);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    for (auto& l : loc) ASSERT_EQ(dpi_alloc_lob_locator(stmt, &l), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(N), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, loc, sizeof loc[0], ind), DSQL_SUCCESS);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    ASSERT_EQ(n, static_cast<ulength>(N));
    for (auto* l : loc)  // the premise: where the value is kept
      ASSERT_EQ(static_cast<dpi_lob_locator*>(l)->info.kind == DPI_LOB_KIND_INROW, inrow);
  }
  void TearDown() override {
    for (auto* l : loc)
      if (l != nullptr) dpi_free_lob_locator(l);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
};

// Every note read in pieces of 1, 2 and 7 characters and whole (count 0),
// through dpi_lob_readW3 and through dpi_lob_read3 into DSQL_C_WCHAR: each
// piece is the next characters whole, its units read count them and its
// bytes their units; the pieces make up the note, and the length agrees.
// The same pieces read narrow (UTF-8) give the same characters.
TEST_P(LobPairs, PiecesAreWholeCharactersCountedAsTheServerCounts) {
  for (int t = 0; t < N; ++t) {
    const auto& cs = notes[t];
    SCOPED_TRACE("note " + std::to_string(t));
    sdint8 len = 0;
    ASSERT_EQ(dpi_lob_get_length2(loc[t], &len), DSQL_SUCCESS);
    EXPECT_EQ(len, static_cast<sdint8>(cs.size()));
    for (const slength piece : {1, 2, 7, 0}) {
      for (const bool wide_call : {true, false}) {
        SCOPED_TRACE("piece " + std::to_string(piece) + (wide_call ? " readW3" : " read3 WCHAR"));
        std::u16string got;
        udint8 start = 1;
        for (int guard = 0; guard < 1000; ++guard) {
          char16_t buf[2048];
          slength units = -5, bytes = -5;
          const DPIRETURN rc =
              wide_call ? dpi_lob_readW3(loc[t], start, DSQL_C_NCHAR, piece, buf, sizeof buf, &units, &bytes)
                        : dpi_lob_read3(loc[t], start, DSQL_C_WCHAR, piece, buf, sizeof buf, &units, &bytes);
          if (rc == DSQL_NO_DATA) break;
          ASSERT_EQ(rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc[t]);
          const size_t want = piece == 0 ? cs.size() - (start - 1) : std::min<size_t>(piece, cs.size() - (start - 1));
          const std::u16string expect = join(cs, start - 1, want);
          ASSERT_EQ(units, static_cast<slength>(want)) << "at " << start;
          ASSERT_EQ(std::u16string(buf), expect) << "at " << start;
          ASSERT_EQ(bytes, static_cast<slength>(2 * expect.size()));
          got += expect;
          start += static_cast<udint8>(units);
        }
        EXPECT_EQ(got, join(cs, 0, cs.size()));
        EXPECT_EQ(start - 1, cs.size());
      }
      // Narrow: UTF-8 text of the same characters.
      std::string narrow;
      udint8 start = 1;
      for (int guard = 0; guard < 1000; ++guard) {
        char buf[4096];
        slength units = 0;
        const DPIRETURN rc = dpi_lob_read2(loc[t], start, DSQL_C_NCHAR, piece, buf, sizeof buf, &units);
        if (rc == DSQL_NO_DATA) break;
        ASSERT_EQ(rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc[t]);
        const size_t want = piece == 0 ? cs.size() - (start - 1) : std::min<size_t>(piece, cs.size() - (start - 1));
        ASSERT_EQ(std::string(buf), utf8(join(cs, start - 1, want)));
        ASSERT_EQ(units, static_cast<slength>(want));
        narrow += buf;
        start += static_cast<udint8>(units);
      }
      EXPECT_EQ(narrow, utf8(join(cs, 0, cs.size())));
    }
  }
}

// A room short of the next character's units: the read stops before it
// (1, 70004) and the next read starts at it.  A room that holds one unit
// and the terminator when the next character is a pair reads nothing.
TEST_P(LobPairs, ARoomNeverSplitsAPair) {
  const auto& cs = notes[2];  // x U+4E2D U+1F600 y
  char16_t buf[8];
  slength units = -5, bytes = -5;
  for (const slength room : {4, 5}) {
    EXPECT_EQ(dpi_lob_readW3(loc[2], 3, DSQL_C_NCHAR, 0, buf, room, &units, &bytes), DSQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(units, 0);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc[2]), std::vector<int>{DPI_WARN_STR_TRUNCATE});
  }
  EXPECT_EQ(dpi_lob_readW3(loc[2], 2, DSQL_C_NCHAR, 0, buf, 6, &units, &bytes), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buf), cs[1]);
  EXPECT_EQ(units, 1);
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(dpi_lob_readW3(loc[2], 3, DSQL_C_NCHAR, 0, buf, 6, &units, &bytes), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buf), cs[2]);
  EXPECT_EQ(units, 1);
  EXPECT_EQ(bytes, 4);
  // Rooms of 3 to 6 units and the terminator, each read as much as fits
  // and the next one going on from there, give back every note.
  for (int t = 0; t < N; ++t) {
    for (const slength room : {6, 7, 10, 14}) {
      SCOPED_TRACE("note " + std::to_string(t) + " room " + std::to_string(room));
      std::u16string got;
      udint8 start = 1;
      for (int guard = 0; guard < 1000; ++guard) {
        char16_t w[8];
        const DPIRETURN rc = dpi_lob_readW2(loc[t], start, DSQL_C_NCHAR, 0, w, room, &units);
        if (rc == DSQL_NO_DATA) break;
        ASSERT_TRUE(rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) << rc;
        ASSERT_GT(units, 0) << "at " << start;
        const std::u16string expect = join(notes[t], start - 1, static_cast<size_t>(units));
        ASSERT_EQ(std::u16string(w), expect) << "at " << start;
        got += expect;
        start += static_cast<udint8>(units);
        if (rc == DSQL_SUCCESS) break;
      }
      EXPECT_EQ(got, join(notes[t], 0, notes[t].size()));
    }
  }
}

// UTF-16 writes count characters too: a pair written after a pair, and
// the units written, the length and a read from the write's position
// agree.
TEST_P(LobPairs, WritesCountCharacters) {
  const std::u16string add = u"\U0001F601z";
  ulength written = 0;
  ASSERT_EQ(dpi_lob_writeW(loc[2], 4, DSQL_C_NCHAR, const_cast<char16_t*>(add.data()), 2 * add.size(), &written),
            DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc[2]);
  EXPECT_EQ(written, 2u);
  sdint8 len = 0;
  ASSERT_EQ(dpi_lob_get_length2(loc[2], &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 5);
  char16_t buf[16];
  slength units = 0;
  ASSERT_EQ(dpi_lob_readW(loc[2], 1, DSQL_C_NCHAR, 0, buf, sizeof buf, &units), DSQL_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"x\u4E2D\U0001F600\U0001F601z");
  EXPECT_EQ(units, 5);
  ASSERT_EQ(dpi_lob_readW(loc[2], 4, DSQL_C_NCHAR, 1, buf, sizeof buf, &units), DSQL_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"\U0001F601");
  EXPECT_EQ(units, 1);
  // A pair cut by the end of the data is left out (70012) and not counted.
  ASSERT_EQ(dpi_lob_writeW2(loc[2], 6, DSQL_C_NCHAR, const_cast<char16_t*>(add.data()), 2, &written),
            DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(dpi_lob_get_length2(loc[2], &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 5);
}

// A client whose own code page is UTF-16 reads UTF-16 text through the
// narrow calls too, by the same rule: whole characters, a 16-bit
// terminator for DSQL_C_NCHAR and none for DSQL_C_CHAR.
TEST_P(LobPairs, AUtf16ClientCodePageReadsByTheSameRule) {
  dpi_con* c = static_cast<dpi_con*>(con);
  const i32 was = c->cnvt.local_code;
  c->cnvt.local_code = PG_UTF16;
  char16_t buf[8];
  slength units = 0, bytes = 0;
  std::memset(buf, 0x55, sizeof buf);
  EXPECT_EQ(dpi_lob_read3(loc[2], 3, DSQL_C_NCHAR, 1, buf, sizeof buf, &units, &bytes), DSQL_SUCCESS);
  EXPECT_EQ(std::u16string(buf), u"\U0001F600");
  EXPECT_EQ(units, 1);
  EXPECT_EQ(bytes, 4);
  std::memset(buf, 0x55, sizeof buf);
  EXPECT_EQ(dpi_lob_read3(loc[2], 2, DSQL_C_CHAR, 0, buf, 6, &units, &bytes), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(buf, 3), u"\u4E2D\U0001F600");
  EXPECT_EQ(units, 2);
  EXPECT_EQ(bytes, 6);
  c->cnvt.local_code = was;
}

INSTANTIATE_TEST_SUITE_P(PagesAndPlaces, LobPairs, ::testing::Combine(::testing::Values(0, 1), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& i) {
                           return std::string(std::get<0>(i.param) == 0 ? "GB18030" : "UTF8") +
                                  (std::get<1>(i.param) ? "InRow" : "OutOfRow");
                         });

// A read whose buffer ends before the value does reports it the same way
// wherever the value is kept: a buffer that the first 8,192 characters (one
// GET_LOB_DATA reply of an out-of-row value) fill exactly, terminator included,
// gives 1 with 70004 and those characters, and the read from the next
// position gives the rest with 0.  Parameter: whether the value is kept in
// its row.
struct LobRoomEnd : CoreFixture, ::testing::WithParamInterface<bool> {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  dhloblctr loc = nullptr;
  slength ind = 0;
  std::string note;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.inrow_max = GetParam() ? 20000 : 0;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    for (int i = 0; i < 10000; ++i) note += static_cast<char>('a' + i % 26);
    fetch_one_note(stmt, note, &loc, &ind);
    if (HasFatalFailure()) return;
    ASSERT_EQ(static_cast<dpi_lob_locator*>(loc)->info.kind == DPI_LOB_KIND_INROW, GetParam());
  }
  void TearDown() override {
    if (loc != nullptr) dpi_free_lob_locator(loc);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
};

TEST_P(LobRoomEnd, ARoomThatEndsBeforeTheValueIsReportedAlike) {
  const struct {
    const char* what;
    i16 ctype;
    slength unit;  // bytes a character takes in the buffer
  } forms[] = {{"narrow", DSQL_C_NCHAR, 1}, {"UTF-16", DSQL_C_WCHAR, 2}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    std::vector<char> buf(static_cast<size_t>(8192 * f.unit + f.unit) + 64, 'X');
    slength units = -5, bytes = -5;
    EXPECT_EQ(dpi_lob_read3(loc, 1, f.ctype, 0, buf.data(), 8192 * f.unit + f.unit, &units, &bytes),
              DSQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(units, 8192);
    EXPECT_EQ(bytes, 8192 * f.unit);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc), std::vector<int>{DPI_WARN_STR_TRUNCATE});
    // The rest, from where the units read say.
    EXPECT_EQ(dpi_lob_read3(loc, 8193, f.ctype, 0, buf.data(), static_cast<slength>(buf.size()), &units, &bytes),
              DSQL_SUCCESS);
    EXPECT_EQ(units, 10000 - 8192);
    // A count that the room reaches exactly is no truncation.
    EXPECT_EQ(dpi_lob_read3(loc, 1, f.ctype, 8192, buf.data(), 8192 * f.unit + f.unit, &units, &bytes), DSQL_SUCCESS);
    EXPECT_EQ(units, 8192);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, LobRoomEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "InRow" : "OutOfRow"; });
