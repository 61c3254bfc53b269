// LOB values at their ends through locators, against the test peer's
// demo store: reading at the last unit and past it, in-row (the locator's
// copy) and out of row (GET_LOB_DATA) alike, and writing after the last
// unit of an in-row value, which the server applies to the value stored
// in the row that the locator names.  Each runs against a server whose LOB
// row forms carry the table, column and ROWID, and against one whose row
// forms do not: there the locator takes the table and column from the
// column's description, and the server finds the row by the LOB id.
#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_demo.h"

namespace {

constexpr size_t INROW_MAX = 8;

struct LobEnds : CoreFixture, ::testing::WithParamInterface<bool> {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  // Row 1: BLOB 01 02 03 and CLOB "abc", both in the row; row 2: 20 bytes
  // and 20 characters, out of the row.
  dhloblctr blob[2] = {nullptr, nullptr};
  dhloblctr clob[2] = {nullptr, nullptr};
  const std::string long_text = "ABCDEFGHIJKLMNOPQRST";

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    po.lob_ids = GetParam() ? 1 : 0;  // row forms and requests carry table, column and ROWID
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.inrow_max = INROW_MAX;
    o.ext = GetParam();
    demo = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE B (id INT, b BLOB, c CLOB)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (?, ?, ?)")), DSQL_SUCCESS);
    const std::string bytes[2] = {std::string("\x01\x02\x03", 3), std::string(20, '\x07')};
    const std::string texts[2] = {"abc", long_text};
    for (i32 id = 1; id <= 2; ++id) {
      slength blen = static_cast<slength>(bytes[id - 1].size()), clen = static_cast<slength>(texts[id - 1].size());
      ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr),
                DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0,
                               const_cast<char*>(bytes[id - 1].data()), blen, &blen),
                DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0,
                               const_cast<char*>(texts[id - 1].data()), clen, &clen),
                DSQL_SUCCESS);
      ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
    }
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(dpi_alloc_lob_locator(stmt, &blob[i]), DSQL_SUCCESS);
      ASSERT_EQ(dpi_alloc_lob_locator(stmt, &clob[i]), DSQL_SUCCESS);
    }
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(2), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT b, c FROM B")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, blob, sizeof blob[0], ind[0]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_LOB_HANDLE, clob, sizeof clob[0], ind[1]), DSQL_SUCCESS);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    ASSERT_EQ(n, 2u);
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  }
  void TearDown() override {
    for (auto* set : {blob, clob})
      for (int i = 0; i < 2; ++i)
        if (set[i] != nullptr) dpi_free_lob_locator(set[i]);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  slength ind[2][2] = {};

  // Reads count units from start into a fresh buffer: the result, the
  // units (-99 when not written) and what the buffer holds.
  struct read_out {
    DPIRETURN rc;
    slength units;
    std::string got;
  };
  read_out read(dhloblctr l, ulength start, bool text, slength count = 0) {
    char buf[64];
    std::memset(buf, 0, sizeof buf);
    slength units = -99;
    const DPIRETURN rc =
        dpi_lob_read(l, start, text ? DSQL_C_NCHAR : DSQL_C_BINARY, count, buf, sizeof buf, &units);
    const size_t n = units < 0 ? 0 : text ? std::strlen(buf) : static_cast<size_t>(units);
    return {rc, units, std::string(buf, n)};
  }
  // Column col of row id as text (its bytes for a BLOB) through get data.
  std::string stored(int id, int col) {
    const std::string sql = "SELECT b, c FROM B WHERE id = " + std::to_string(id);
    EXPECT_EQ(dpi_exec_direct(stmt, sb(sql.c_str())), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
    ulength n = 0;
    EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    char buf[64] = {};
    slength len = 0;
    EXPECT_EQ(dpi_get_data(stmt, static_cast<udint2>(col), col == 1 ? DSQL_C_BINARY : DSQL_C_NCHAR, buf, sizeof buf,
                           &len),
              DSQL_SUCCESS);
    dpi_close_cursor(stmt);
    return std::string(buf, len < 0 ? 0 : static_cast<size_t>(len));
  }
};

}  // namespace

// The last unit reads as itself; the unit after it, and any further one,
// is no data (100) in the row and out of it alike, so a loop that reads
// until 100 ends on every value.
TEST_P(LobEnds, ReadingPastTheLastUnitIsNoDataInAndOutOfTheRow) {
  const struct {
    const char* what;
    dhloblctr loc;
    bool text;
    ulength len;
    std::string last;
  } values[] = {
      {"in-row BLOB", blob[0], false, 3, "\x03"},
      {"in-row CLOB", clob[0], true, 3, "c"},
      {"out-of-row BLOB", blob[1], false, 20, "\x07"},
      {"out-of-row CLOB", clob[1], true, 20, "T"},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.what);
    const read_out last = read(v.loc, v.len, v.text);
    EXPECT_EQ(last.rc, DSQL_SUCCESS);
    EXPECT_EQ(last.units, 1);
    EXPECT_EQ(last.got, v.last);
    for (ulength start : {v.len + 1, v.len + 2}) {
      const read_out past = read(v.loc, start, v.text);
      EXPECT_EQ(past.rc, DSQL_NO_DATA) << start;
      EXPECT_EQ(past.units, -99) << start;
    }
    // Two units a call until no data: the whole value, then the end.
    std::string all;
    ulength at = 1;
    int calls = 0;
    for (; calls < 20; ++calls) {
      const read_out r = read(v.loc, at, v.text, 2);
      if (r.rc == DSQL_NO_DATA) break;
      ASSERT_TRUE(DSQL_SUCCEEDED(r.rc)) << at;
      ASSERT_GT(r.units, 0) << at;
      all += r.got;
      at += static_cast<ulength>(r.units);
    }
    EXPECT_LT(calls, 20);
    EXPECT_EQ(all.size(), v.len);
  }
}

// Writing after the last unit of an in-row value appends to the value the
// row holds: the locator's copy and the stored value agree.  A value that
// grows past what the row keeps moves out of it and is read from the
// server from then on.
TEST_P(LobEnds, WritingAfterTheEndOfAnInRowValueAppendsToTheStoredValue) {
  const struct {
    const char* what;
    dhloblctr loc;
    int col;
    bool text;
    std::string data;
    std::string after;
  } writes[] = {
      {"CLOB", clob[0], 2, true, "XYZ", "abcXYZ"},
      {"BLOB", blob[0], 1, false, std::string("\x09", 1), std::string("\x01\x02\x03\x09", 4)},
      {"CLOB past the row", clob[0], 2, true, "0123456", "abcXYZ0123456"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    slength len = 0;
    ASSERT_EQ(dpi_lob_get_length(w.loc, &len), DSQL_SUCCESS);
    ulength written = 0;
    ASSERT_EQ(dpi_lob_write(w.loc, static_cast<ulength>(len) + 1, w.text ? DSQL_C_NCHAR : DSQL_C_BINARY,
                            const_cast<char*>(w.data.data()), w.data.size(), &written),
              DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, w.loc);
    EXPECT_EQ(written, w.data.size());
    ASSERT_EQ(dpi_lob_get_length(w.loc, &len), DSQL_SUCCESS);
    EXPECT_EQ(len, static_cast<slength>(w.after.size()));
    const read_out r = read(w.loc, 1, w.text);
    EXPECT_EQ(r.rc, DSQL_SUCCESS);
    EXPECT_EQ(r.got, w.after);
    EXPECT_EQ(stored(1, w.col), w.after);
  }
  // The out-of-row values of row 2 are untouched.
  EXPECT_EQ(stored(2, 2), long_text);
}

// A write that starts past the unit after the last one is refused by the
// server with its error, in the row and out of it alike: nothing is
// stored, the call fails with the server's record and no units, and the
// locator still names the value as it was (its length and copy unchanged),
// so that a write at the unit after the last one still appends.
TEST_P(LobEnds, WritingPastTheUnitAfterTheEndIsRefusedAndChangesNothing) {
  const std::string bytes3("\x01\x02\x03", 3), bytes20(20, '\x07');
  const struct {
    const char* what;
    dhloblctr loc;
    int id, col;
    bool text;
    std::string before;
  } writes[] = {
      {"in-row CLOB", clob[0], 1, 2, true, "abc"},
      {"in-row BLOB", blob[0], 1, 1, false, bytes3},
      {"out-of-row CLOB", clob[1], 2, 2, true, long_text},
      {"out-of-row BLOB", blob[1], 2, 1, false, bytes20},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    const sdint2 ctype = w.text ? DSQL_C_NCHAR : DSQL_C_BINARY;
    const ulength len = w.before.size();
    ulength written = 99;
    EXPECT_EQ(dpi_lob_write(w.loc, len + 2, ctype, const_cast<char*>("XYZ"), 3, &written), DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, w.loc), std::vector<int>{-9110});
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stored(w.id, w.col), w.before);
    slength now = 0;
    ASSERT_EQ(dpi_lob_get_length(w.loc, &now), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, w.loc);
    EXPECT_EQ(now, static_cast<slength>(len));
    EXPECT_EQ(read(w.loc, 1, w.text).got, w.before);
    ASSERT_EQ(dpi_lob_write(w.loc, len + 1, ctype, const_cast<char*>("!"), 1, &written), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, w.loc);
    EXPECT_EQ(stored(w.id, w.col), w.before + "!");
  }
}

// A write goes in pieces (7,680 bytes of text, 15,360 of bytes); when the
// server refuses a later piece, the pieces before it stay stored: the call
// fails with the server's record, and the units written and the locator
// (its length, what it reads) tell what the server holds.
TEST_P(LobEnds, ALaterPieceRefusedLeavesTheCountOfThePiecesStored) {
  constexpr size_t WRITE = 17000, LIMIT = 16000, STORED = 15360;
  demo->lob_limit(LIMIT);
  const struct {
    const char* what;
    dhloblctr loc;
    bool text, wide;
  } writes[] = {{"in-row CLOB", clob[0], true, false},
                {"in-row BLOB", blob[0], false, false},
                {"out-of-row CLOB", clob[1], true, false},
                {"out-of-row BLOB", blob[1], false, false},
                {"out-of-row CLOB, UTF-16 text", clob[1], true, true}};
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    const std::string data(WRITE, w.text ? 'y' : '\x05');
    std::string wide;
    for (char ch : data) wide += std::string{ch, '\0'};
    slength len = 0;  // asked before: the locator knows the length it had
    ASSERT_EQ(dpi_lob_get_length(w.loc, &len), DSQL_SUCCESS);
    ulength written = 99;
    const sdint2 ctype = w.text ? DSQL_C_NCHAR : DSQL_C_BINARY;
    EXPECT_EQ(w.wide ? dpi_lob_writeW(w.loc, 1, ctype, wide.data(), wide.size(), &written)
                     : dpi_lob_write(w.loc, 1, ctype, const_cast<char*>(data.data()), data.size(), &written),
              DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, w.loc), std::vector<int>{qzp::LOB_TOO_LONG});
    EXPECT_EQ(written, STORED);
    ASSERT_EQ(dpi_lob_get_length(w.loc, &len), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, w.loc);
    EXPECT_EQ(len, static_cast<slength>(STORED));
    EXPECT_EQ(read(w.loc, STORED, w.text).got, data.substr(0, 1));
    EXPECT_EQ(read(w.loc, STORED + 1, w.text).rc, DSQL_NO_DATA);
  }
}

// A locator that get data fills names the value as one from a bound
// column does: writing through it changes the value in its row.
TEST_P(LobEnds, ALocatorFromGetDataWritesIntoItsRow) {
  dhloblctr loc = nullptr;
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &loc), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT b, c FROM B WHERE id = 1")), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  slength ind_len = 0;
  ASSERT_EQ(dpi_get_data(stmt, 2, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind_len), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_STMT, stmt);
  dpi_close_cursor(stmt);
  ulength written = 0;
  EXPECT_EQ(dpi_lob_write(loc, 4, DSQL_C_NCHAR, const_cast<char*>("!"), 1, &written), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
  EXPECT_EQ(stored(1, 2), "abc!");
  dpi_free_lob_locator(loc);
}

INSTANTIATE_TEST_SUITE_P(RowForms, LobEnds, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
  return i.param ? std::string("WithRowReference") : std::string("WithoutRowReference");
});
