// CLOB reads by count under client code pages that take the server's text
// as it is (no conversion between the two pages) and under a UTF-8 control
// that converts: against a GB18030 server, text written in each page is
// read back by counts 1, 2, 3, 7 and 8,192, each read from start + the
// units the reads before it gave, and whole.  The reads join to the text
// stored, each read's units count the server's characters of the bytes it
// placed (never more than its count), and the units of all of them, like
// those of the whole read, are the length.
#include <string>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/gb18030_chars.h"
#include "peer_demo.h"
#include "qz/charset.h"

namespace {


// UTF-8 characters (the control's text, each one character of the server).
i64 utf8_chars(const std::string& s) {
  i64 n = 0;
  for (const char c : s) n += (static_cast<u8>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Pieces repeated up to about n bytes.
std::string repeated_to(const std::vector<std::string>& pieces, size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += pieces[i % pieces.size()];
  return s;
}

struct CountPage {
  const char* what;
  i32 page;
  bool as_is;  // the client's page takes the server's text without conversion
  std::vector<std::string> texts;
};

std::vector<CountPage> count_pages() {
  return {
      {"KOI8-R",
       PG_KOI8R,
       true,
       {std::string(10, '\xF6'), repeated_to({"\xF7\xCF\xD4", " ", "\xFF", "a", "\xE4\x31", "\xC1\xC2\xD7\xC7"}, 3000),
        // 9,601 characters, past one GET_LOB_DATA chunk of 8,192
        repeated_to({"\xF7\xCF", "b", "\xE4\x31\xC1\x32", " ", "\xD4\xFF"}, 24000)}},
      {"ISO 8859-1",
       PG_ISO_8859_1,
       true,
       {std::string(13, '\xE9'), repeated_to({"caf\xE9", " ", "\xFC\xDF\xE0", "9", "\xFF", "x\xF1"}, 3001)}},
      {"code page 874",
       PG_ISO_8859_11,
       true,
       {std::string(10, '\xA1'), repeated_to({"\xCA\xC7\xD1\xCA\xB4\xD5", " ", "\xA1\x35", "k", "\xE0\xBE\xC5\xA7"}, 2999)}},
      {"EUC-JP",
       PG_EUC_JP,
       true,
       {"\xA4\xA2\xA4\xA4\xC6\xFC\xCB\xDC",
        repeated_to({"a", "\xA4\xA2", " ", "\x8E\xB1", "\x8F\xB0\xA1", "\xC6\xFC", "1", "\n", "\x8E\xB6\xA4\xA4"}, 3000)}},
      {"UTF-8 (converted)",
       PG_UTF8,
       false,
       {"\xE4\xB8\xAD\xE6\x96\x87", repeated_to({"\xE4\xB8\xAD", "b", "\xC3\xA9", " ", "\xE6\x96\x87", "7"}, 3000)}},
  };
}

// Param: the values kept in their rows (true) or out of them.
struct LobCountRead : CoreFixture, ::testing::WithParamInterface<bool> {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.inrow_max = GetParam() ? 8000 : 0;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }

  // The value read from start + units read by count (0: whole, one read):
  // its bytes, the reads' units checked against each read's bytes.
  std::string read_by(dhloblctr loc, slength count, i64 (*svr_chars)(const std::string&), i64 len) {
    std::string joined;
    std::vector<char> buf(40000);  // room for every value whole
    udint8 start = 1;
    for (int reads = 0;; ++reads) {
      slength units = -9, bytes = -9;
      const DPIRETURN rc = dpi_lob_read3(loc, start, DSQL_C_NCHAR, count, buf.data(),
                                         static_cast<slength>(buf.size()), &units, &bytes);
      if (rc == DSQL_NO_DATA) break;
      EXPECT_EQ(rc, DSQL_SUCCESS) << "read from " << start << ": "
                                  << ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc));
      if (rc != DSQL_SUCCESS || bytes <= 0 || reads > 30000) break;
      const std::string got(buf.data(), static_cast<size_t>(bytes));
      EXPECT_EQ(units, svr_chars(got)) << "read from " << start;
      if (count != 0) {
        EXPECT_LE(units, count) << "read from " << start;
      } else {
        EXPECT_EQ(units, len);
      }
      joined += got;
      start += static_cast<udint8>(units);
      if (count == 0) break;
    }
    EXPECT_EQ(static_cast<i64>(start - 1), len) << "units of all reads";
    return joined;
  }
};

TEST_P(LobCountRead, ReadsByCountJoinToTheStoredTextAndCountTheServersCharacters) {
  for (const CountPage& pg : count_pages()) {
    SCOPED_TRACE(pg.what);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(pg.page)),
                               0),
              DSQL_SUCCESS);
    dpi_exec_direct(stmt, sb("DROP TABLE L"));
    const int n = static_cast<int>(pg.texts.size());
    make_note_table(stmt, pg.texts.data(), n);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    std::vector<dhloblctr> loc(static_cast<size_t>(n), nullptr);
    std::vector<slength> ind(static_cast<size_t>(n), 0);
    for (auto& l : loc) ASSERT_EQ(dpi_alloc_lob_locator(stmt, &l), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(static_cast<intptr_t>(n)),
                                0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, loc.data(), sizeof loc[0], ind.data()), DSQL_SUCCESS);
    ulength got = 0;
    ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS);
    ASSERT_EQ(got, static_cast<ulength>(n));
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(pg.texts[static_cast<size_t>(i)].size());
      const std::string& t = pg.texts[static_cast<size_t>(i)];
      // A value past 8,000 bytes is out of the row in either place: read
      // once.
      if (GetParam() && t.size() > 8000) continue;
      // The premise: where the value is kept.
      EXPECT_EQ(static_cast<dpi_lob_locator*>(loc[static_cast<size_t>(i)])->info.kind == DPI_LOB_KIND_INROW,
                GetParam());
      // The server's length: its characters of the stored bytes (the
      // control's characters are one each in either page).
      const i64 len = pg.as_is ? gb18030_chars(t) : utf8_chars(t);
      slength l = -1;
      ASSERT_EQ(dpi_lob_get_length(loc[static_cast<size_t>(i)], &l), DSQL_SUCCESS);
      EXPECT_EQ(l, len);
      auto* chars = pg.as_is ? gb18030_chars : utf8_chars;
      for (const slength count : {1, 2, 3, 7, 8192, 0}) {
        SCOPED_TRACE(count);
        EXPECT_TRUE(read_by(loc[static_cast<size_t>(i)], count, chars, len) == t);
      }
    }
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
    for (auto* l : loc) dpi_free_lob_locator(l);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, LobCountRead, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "InRow" : "OutOfRow"; });

}  // namespace
