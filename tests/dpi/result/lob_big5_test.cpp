// Big5's codes of a letter and a combining mark (88 62: U+00CA U+0304) on
// the LOB paths that convert a value a chunk at a time: a UTF-8 server's
// CLOB read by a Big5 client in GET_LOB_DATA chunks of 8,192 characters
// and through get data in GET_DATA chunks, one of each ending right after
// the letter; and a UTF-8 client's write to a Big5 server in 7,680-byte
// requests, one ending right after the letter.  Each pair arrives as the one
// code that the whole text gives, and the units count the server's
// characters.
#include <string>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/core_test_util.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_demo.h"
#include "qz/charset.h"

namespace {

const std::string PAIR = "\xC3\x8A\xCC\x84";  // U+00CA U+0304 in UTF-8
const std::string CODE = "\x88\x62";          // the pair in Big5

struct LobBig5Chunks : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  dhloblctr loc = nullptr;
  slength ind = 0;

  // A peer keeping its values out of the row in code page `page` (0
  // GB18030, 1 UTF-8) with table L of the n notes given, put as the
  // client's UTF-8 text.
  void open(int page, const std::string* notes, int n) {
    qzp::peer_options po;
    po.lob64 = 1;
    po.code_page = page;
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.code_page = page;
    o.inrow_max = 0;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(PG_UTF8), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    make_note_table(stmt, notes, n);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  }
  // The same with the one note given, and a fetched locator of it.
  void open_locator(int page, const std::string& note) {
    open(page, &note, 1);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_alloc_lob_locator(stmt, &loc), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    ASSERT_EQ(static_cast<dpi_lob_locator*>(loc)->info.kind == DPI_LOB_KIND_INROW, false);
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (loc != nullptr) dpi_free_lob_locator(loc);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  // The connection's code pages, set on its record (the client's as the
  // attribute sets it).
  void pages(i32 client, i32 server) {
    dpi_con* c = static_cast<dpi_con*>(con);
    c->cnvt.local_code = client;
    c->cnvt.svr_code = server;
    dpi_cnvt_update_modes(&c->cnvt);
  }
  std::vector<int> lob_codes() { return api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc); }
};

// The first chunk (8,192 characters) holds a pair, then ends with a letter
// whose mark begins the second.  Read whole, and in counts of characters
// as the client has them, each read going on from the units the one before
// read.
TEST_F(LobBig5Chunks, ChunksOfAUtf8ClobKeepEachPairWhole) {
  const std::string note = PAIR + std::string(8189, 'a') + PAIR + std::string(10, 'b');  // 8,203 characters
  open_locator(1, note);
  if (HasFatalFailure()) return;
  pages(PG_BIG5, PG_UTF8);
  const std::string want = CODE + std::string(8189, 'a') + CODE + std::string(10, 'b');
  std::vector<char> buf(want.size() + 16);
  slength units = 0;
  ASSERT_EQ(dpi_lob_read(loc, 1, DSQL_C_NCHAR, 0, buf.data(), static_cast<slength>(buf.size()), &units), DSQL_SUCCESS)
      << ::testing::PrintToString(lob_codes());
  EXPECT_TRUE(std::string(buf.data()) == want);
  EXPECT_EQ(units, 8203);
  for (const slength count : {8191, 8192, 5000}) {
    SCOPED_TRACE(count);
    std::string got;
    ulength start = 1;
    for (int guard = 0; guard < 10; ++guard) {
      const DPIRETURN rc =
          dpi_lob_read(loc, start, DSQL_C_NCHAR, count, buf.data(), static_cast<slength>(buf.size()), &units);
      if (rc == DSQL_NO_DATA) break;
      ASSERT_EQ(rc, DSQL_SUCCESS) << ::testing::PrintToString(lob_codes());
      got += buf.data();
      start += static_cast<ulength>(units);
    }
    EXPECT_TRUE(got == want);
    EXPECT_EQ(start, 8204u);
  }
}

// Get data of the CLOB column as the client's text: GET_DATA chunks of
// 31,616 bytes, one of them ending after a letter whatever the first
// character's width (a one- to four-byte head before the pairs).
TEST_F(LobBig5Chunks, GetDataChunksOfAUtf8ClobKeepEachPairWhole) {
  std::string notes[4], want[4];
  for (int h = 0; h < 4; ++h) {
    notes[h] = want[h] = std::string("abc").substr(0, static_cast<size_t>(h));
    for (int i = 0; i < 9000; ++i) notes[h] += PAIR, want[h] += CODE;
  }
  open(1, notes, 4);
  if (HasFatalFailure()) return;
  pages(PG_BIG5, PG_UTF8);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
  for (const std::string& w : want) {
    SCOPED_TRACE(&w - want);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    std::vector<char> buf(w.size() + 16);
    slength len = 0;
    ASSERT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf.data(), static_cast<slength>(buf.size()), &len), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    EXPECT_EQ(len, static_cast<slength>(w.size()));
    EXPECT_TRUE(std::string(buf.data()) == w);
  }
}

// A UTF-8 client writes to a Big5 server: a pair is one character there,
// accepted by the text check as the conversion takes it, and the first
// 7,680-byte request, which would end right after the letter, ends before
// it.  (The peer keeps GB18030 text, whose two-byte codes it counts as
// Big5's: the client is told the server's code page is Big5.)
TEST_F(LobBig5Chunks, WritesToABig5ServerKeepEachPairWhole) {
  open_locator(0, "abc");
  if (HasFatalFailure()) return;
  pages(PG_UTF8, PG_BIG5);
  for (const std::string& text : {"a" + PAIR + "b", std::string(7678, 'a') + PAIR + "b"}) {
    SCOPED_TRACE(text.size());
    ASSERT_EQ(dpi_lob_truncate(loc, 3, nullptr), DSQL_SUCCESS);
    ulength written = 0;
    ASSERT_EQ(dpi_lob_write(loc, 4, DSQL_C_NCHAR, const_cast<char*>(text.data()), text.size(), &written), DSQL_SUCCESS)
        << ::testing::PrintToString(lob_codes());
    EXPECT_EQ(written, text.size() - 3);  // the pair is one character of the server's
    std::vector<char> buf(text.size() + 16);
    slength units = 0;
    ASSERT_EQ(dpi_lob_read(loc, 1, DSQL_C_NCHAR, 0, buf.data(), static_cast<slength>(buf.size()), &units),
              DSQL_SUCCESS);
    EXPECT_TRUE(std::string(buf.data()) == "abc" + text);
    EXPECT_EQ(units, static_cast<slength>(written + 3));
  }
}

}  // namespace
