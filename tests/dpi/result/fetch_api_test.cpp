// Fetching into bound columns against the test peer's demo store: the
// orientations of a scrollable cursor (window, warnings, parked states),
// the lengths and indicators a fill writes, failing rows and their
// statuses, column description and binding, in row and batch form.
#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/demo_cells.h"
#include "peer_demo.h"

struct FetchApi : CoreFixture, ::testing::WithParamInterface<bool> {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  // Table t: id 1..rows, name "n<id>" (NULL every 4th row).
  void open(int rows, bool batch = false) {
    qzp::peer_options po;
    po.lob64 = 1;  // as the store's LOB replies
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.batch = batch;
    o.first_rows = 3;
    o.max_reply_rows = 4;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int i = 1; i <= rows; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "n%d", i);
      data.push_back({int_cell(i), i % 4 == 0 ? null_cell() : text_cell(name)});
    }
    demo->load("T", {{"ID", 7, 4, 0}, {"NAME", 2, 20, 0}}, data);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  void set(sdint4 attr, slength v) {
    ASSERT_EQ(dpi_set_stmt_attr(stmt, attr, reinterpret_cast<dpointer>(v), 0), DSQL_SUCCESS);
  }
  std::vector<int> stmt_codes() { return api_diag_codes(DSQL_HANDLE_STMT, stmt); }
};

TEST_F(FetchApi, OrientationsOfAScrollableCursor) {
  open(10);
  set(DSQL_ATTR_CURSOR_TYPE, 3);
  set(DSQL_ATTR_ROW_ARRAY_SIZE, 5);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT id FROM t")), DSQL_SUCCESS);
  i32 ids[5];
  slength ind[5];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, 4, ind), DSQL_SUCCESS);
  const struct {
    sdint2 orientation;
    slength offset;
    DPIRETURN rc;
    i32 first;   // id of the rowset's first row
    ulength rows;
    int warn;    // code expected in the diagnostics, 0 none
  } steps[] = {
      {DSQL_FETCH_NEXT, 0, DSQL_SUCCESS, 1, 5, 0},
      {DSQL_FETCH_NEXT, 0, DSQL_SUCCESS, 6, 5, 0},
      {DSQL_FETCH_NEXT, 0, DSQL_NO_DATA, 0, 0, 0},
      {DSQL_FETCH_NEXT, 0, DSQL_NO_DATA, 0, 0, 0},        // stays after the last row
      {DSQL_FETCH_RELATIVE, 2, DSQL_NO_DATA, 0, 0, 0},    // N >= 0 after the last row stays there
      {DSQL_FETCH_PRIOR, 0, DSQL_SUCCESS, 6, 5, 0},
      {DSQL_FETCH_ABSOLUTE, 3, DSQL_SUCCESS, 3, 5, 0},
      {DSQL_FETCH_PRIOR, 0, DSQL_SUCCESS_WITH_INFO, 1, 5, DPI_WARN_CURSOR_CONFLICT},
      {DSQL_FETCH_ABSOLUTE, -2, DSQL_SUCCESS, 9, 2, 0},
      {DSQL_FETCH_LAST, 0, DSQL_SUCCESS, 6, 5, 0},
      {DSQL_FETCH_FIRST, 0, DSQL_SUCCESS, 1, 5, 0},
      {DSQL_FETCH_RELATIVE, -1, DSQL_NO_DATA, 0, 0, 0},   // from row 1: before the first
      {DSQL_FETCH_PRIOR, 0, DSQL_NO_DATA, 0, 0, 0},       // stays before the first
      {DSQL_FETCH_RELATIVE, 4, DSQL_SUCCESS, 4, 5, 0},    // from before the first: ABSOLUTE 4
      {DSQL_FETCH_RELATIVE, -2, DSQL_SUCCESS, 2, 5, 0},
      {DSQL_FETCH_RELATIVE, -4, DSQL_SUCCESS, 1, 5, 0},   // clipped at row 1 without a warning
      {DSQL_FETCH_RELATIVE, 20, DSQL_NO_DATA, 0, 0, 0},
      {DSQL_FETCH_ABSOLUTE, -12, DSQL_NO_DATA, 0, 0, 0},  // |N| above the total and the rowset
      {DSQL_FETCH_ABSOLUTE, 0, DSQL_NO_DATA, 0, 0, 0},
      {DSQL_FETCH_ABSOLUTE, 11, DSQL_NO_DATA, 0, 0, 0},
      {7, 0, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_OPERATION},
      {DSQL_FETCH_BOOKMARK, 0, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_FETCH_TYPE},  // bookmarks off
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << "orientation " << s.orientation << " offset " << s.offset);
    std::fill(ids, ids + 5, -1);
    ulength n = 99;
    EXPECT_EQ(dpi_fetch_scroll(stmt, s.orientation, s.offset, &n), s.rc);
    if (s.rc != DSQL_ERROR) {
      EXPECT_EQ(n, s.rows);
    }
    for (ulength i = 0; i < s.rows; ++i) EXPECT_EQ(ids[i], s.first + static_cast<i32>(i));
    if (s.warn != 0) {
      EXPECT_EQ(stmt_codes(), std::vector<int>{s.warn});
    }
  }
}

TEST_F(FetchApi, ForwardOnlyRefusesScrollingAndEndsWithoutARequest) {
  open(7);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT id FROM t")), DSQL_SUCCESS);
  i32 id = 0;
  ulength n = 0;
  EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_FIRST, 0, &n), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_FETCH_TYPE});
  // No bound columns: rows are counted all the same.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, &id, 4, nullptr), DSQL_SUCCESS);
  for (int want = 4; want <= 7; ++want) {
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    EXPECT_EQ(id, want);
  }
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_NO_DATA);
  const int fetches = demo->count(7);
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_NO_DATA);
  EXPECT_EQ(demo->count(7), fetches);
  dpi_free_stmt(stmt);
  stmt = nullptr;
  // No open cursor.
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_CURSOR_STATUS});
}

// Indicators and lengths: separate pointers, one shared pointer, NULL
// without an indicator, text cut to the buffer, row statuses.
TEST_P(FetchApi, LengthsIndicatorsAndRowStatuses) {
  open(8, GetParam());
  set(DSQL_ATTR_ROW_ARRAY_SIZE, 4);
  u16 status[4];
  ulength fetched = 0;
  set(DSQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<slength>(status));
  set(DSQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<slength>(&fetched));
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT id, name FROM t")), DSQL_SUCCESS);
  char names[4][3];
  slength ind[4], copied[4];
  i32 ids[4];
  slength id_len[4];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, 4, id_len), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col2(stmt, 2, DSQL_C_NCHAR, names, 3, ind, copied), DSQL_SUCCESS);
  ulength n = 0;
  // Rows 1..4: "n1" fits (3 bytes with the NUL), row 4 is NULL.
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(fetched, 4u);
  EXPECT_STREQ(names[0], "n1");
  EXPECT_EQ(ind[0], 2);
  EXPECT_EQ(copied[0], 2);
  EXPECT_EQ(ind[3], -1);
  EXPECT_EQ(id_len[2], 4);  // shared indicator and length: the full length
  for (u16 s : status) EXPECT_EQ(s, DSQL_ROW_SUCCESS);
  // Rows 5..8 into a 2-byte buffer: every name is cut with 70004.
  ASSERT_EQ(dpi_bind_col2(stmt, 2, DSQL_C_NCHAR, names, 2, ind, copied), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ind[0], 2);  // the full length
  EXPECT_EQ(copied[0], 1);
  EXPECT_STREQ(names[0], "n");
  EXPECT_EQ(status[0], DSQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[3], DSQL_ROW_SUCCESS);  // NULL
  ASSERT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &n), DSQL_NO_DATA);
}

TEST_P(FetchApi, NullWithoutIndicatorFailsItsRow) {
  open(4, GetParam());
  set(DSQL_ATTR_ROW_ARRAY_SIZE, 4);
  u16 status[4];
  set(DSQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<slength>(status));
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT name FROM t")), DSQL_SUCCESS);
  char names[4][8];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, names, 8, nullptr), DSQL_SUCCESS);
  ulength n = 0;
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(status[2], DSQL_ROW_SUCCESS);
  EXPECT_EQ(status[3], DSQL_ROW_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_IND_PTR});
}

TEST_F(FetchApi, RowsetOfOneWithAFailedRowAndStopAtFirstFailure) {
  open(4);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT name FROM t")), DSQL_SUCCESS);
  char name[8];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, name, 8, nullptr), DSQL_SUCCESS);
  ulength n = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_ERROR);  // S = 1: the NULL row fails the call
  EXPECT_EQ(n, 1u);
}

TEST_F(FetchApi, BindingAndDescribingColumns) {
  open(2);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT id, name FROM t")), DSQL_SUCCESS);
  sdint2 count = 0;
  ASSERT_EQ(dpi_number_columns(stmt, &count), DSQL_SUCCESS);
  EXPECT_EQ(count, 2);
  i32 v = 0;
  EXPECT_EQ(dpi_bind_col(stmt, 2049, DSQL_C_SLONG, &v, 4, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_COL_INDEX});
  EXPECT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, &v, -1, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_STR_LEN});
  EXPECT_EQ(dpi_bind_col(stmt, 0, DSQL_C_SLONG, &v, 4, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_CTYPE});
  // Binding column 3 of the two-record ARD raises its count.
  ASSERT_EQ(dpi_bind_col(stmt, 3, DSQL_C_SLONG, &v, 4, nullptr), DSQL_SUCCESS);
  dhdesc ard = nullptr;
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(static_cast<dpi_desc*>(ard)->count, 3u);
  // A name of exactly the buffer length loses its last character.
  char name[4];
  sdint2 len = 0, type = 0, digits = -1, nullable = -1;
  ulength size = 0;
  EXPECT_EQ(dpi_desc_column(stmt, 2, sb(name), 4, &len, &type, &size, &digits, &nullable), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "NAM");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(type, DSQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_WARN_STR_TRUNCATE});
  EXPECT_EQ(dpi_desc_column(stmt, 3, sb(name), 4, &len, &type, &size, &digits, &nullable), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_DESC_INDEX});
  EXPECT_EQ(dpi_desc_column(stmt, 0, sb(name), 4, &len, &type, &size, &digits, &nullable), DSQL_ERROR);
  EXPECT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  EXPECT_EQ(static_cast<dpi_desc*>(ard)->count, 0u);
}

// Text columns as UTF-16 and as text without a terminator.
TEST_F(FetchApi, WideAndUnterminatedText) {
  open(1);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT name, name FROM t")), DSQL_SUCCESS);
  u16 wide[8];
  char plain[8];
  std::memset(plain, 'x', sizeof plain);
  slength wlen = 0, plen = 0;
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_WCHAR, wide, sizeof wide, &wlen), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_CHAR, plain, sizeof plain, &plen), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  EXPECT_EQ(wlen, 4);
  EXPECT_EQ(wide[0], u'n');
  EXPECT_EQ(wide[1], u'1');
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(plen, 2);
  EXPECT_EQ(std::string(plain, 3), "n1x");
}

INSTANTIATE_TEST_SUITE_P(Forms, FetchApi, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "batch" : "rows"; });

// LOB columns: locators filled by the fetch, lengths and reads from the
// in-row copy and from the server in pieces; an in-row value straight
// into a text buffer.
TEST_P(FetchApi, LobLocatorsLengthsAndReads) {
  open(0, GetParam());
  std::string longer;
  for (int i = 0; i < 5000; ++i) longer += static_cast<char>('a' + i % 26);
  const std::string notes[2] = {"abcdefghij", longer};
  make_note_table(stmt, notes, 2);
  if (HasFatalFailure()) return;
  dhloblctr unassigned = nullptr;
  dhloblctr locs[2] = {nullptr, nullptr};
  for (auto* l : {&unassigned, &locs[0], &locs[1]}) ASSERT_EQ(dpi_alloc_lob_locator(stmt, l), DSQL_SUCCESS);
  set(DSQL_ATTR_ROW_ARRAY_SIZE, 2);
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note, note FROM L")), DSQL_SUCCESS);
  slength ind[2], text_ind[2];
  char text[2][16];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, locs, sizeof locs[0], ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, text, sizeof text[0], text_ind), DSQL_SUCCESS);
  ulength n = 0;
  // Both values convert into text; the out-of-row one is read from the
  // server and cut to the buffer with 70004.
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(text[0], "abcdefghij");
  EXPECT_EQ(text_ind[0], 10);
  EXPECT_EQ(std::string(text[1]), longer.substr(0, 15));
  EXPECT_EQ(text_ind[1], 5000);
  EXPECT_EQ(ind[0], 8);
  slength len = 0, got = 0;
  ASSERT_EQ(dpi_lob_get_length(locs[0], &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 10);
  ASSERT_EQ(dpi_lob_get_length(locs[1], &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 5000);
  // Ten characters through 4 bytes: 3 characters and 70004, then the rest.
  char buf[128];
  EXPECT_EQ(dpi_lob_read(locs[0], 1, DSQL_C_NCHAR, 0, buf, 4, &got), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(got, 3);
  EXPECT_EQ(dpi_lob_read(locs[0], 4, DSQL_C_NCHAR, 0, buf, sizeof buf, &got), DSQL_SUCCESS);
  EXPECT_STREQ(buf, "defghij");
  EXPECT_EQ(got, 7);
  // From the server: a count, and a tail that ends the value.
  EXPECT_EQ(dpi_lob_read(locs[1], 1, DSQL_C_NCHAR, 20, buf, sizeof buf, &got), DSQL_SUCCESS);
  EXPECT_EQ(std::string(buf), longer.substr(0, 20));
  EXPECT_EQ(dpi_lob_read(locs[1], 4990, DSQL_C_NCHAR, 0, buf, sizeof buf, &got), DSQL_SUCCESS);
  EXPECT_EQ(std::string(buf), longer.substr(4989));
  EXPECT_EQ(got, 11);
  // Checks in their order.
  const struct {
    dhloblctr loc;
    ulength start;
    sdint2 ctype;
    slength buf_len;
    int code;
  } bad[] = {{unassigned, 1, DSQL_C_NCHAR, 8, DPI_ERR_HANDLE_STATUS},
             {locs[0], 0, DSQL_C_NCHAR, 8, DPI_ERR_DESC_INDEX},
             {locs[0], 1, DSQL_C_NCHAR, 0, DPI_ERR_INVALID_DATA_BUF},
             {locs[0], 1, DSQL_C_BINARY, 8, DPI_ERR_INVALID_CTYPE}};
  for (const auto& b : bad) {
    EXPECT_EQ(dpi_lob_read(b.loc, b.start, b.ctype, 0, buf, b.buf_len, &got), DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, b.loc), std::vector<int>{b.code});
  }
  EXPECT_EQ(dpi_lob_get_length(unassigned, &len), DSQL_ERROR);
  for (auto* l : {unassigned, locs[0], locs[1]}) EXPECT_EQ(dpi_free_lob_locator(l), DSQL_SUCCESS);
  // Get data reads the out-of-row value in pieces of whole characters.
  ASSERT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  std::vector<char> piece(4096);
  slength left = 0;
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, piece.data(), 4096, &left), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(left, 5000);
  std::string got_text(piece.data());
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, piece.data(), 4096, &left), DSQL_SUCCESS);
  EXPECT_EQ(left, 5000 - 4095);
  got_text += piece.data();
  EXPECT_EQ(got_text, longer);
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, piece.data(), 4096, &left), DSQL_NO_DATA);
}

// Get data: a text value in pieces, a fixed value once, UTF-16, NULL, and
// the cursor checks.
TEST_P(FetchApi, GetDataInPieces) {
  open(0, GetParam());
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE G (id INT, v VARCHAR(20))")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO G VALUES (?, ?)")), DSQL_SUCCESS);
  i32 id = 7;
  char text[] = "0123456789";
  slength text_len = 10, null_ind = DSQL_NULL_DATA;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, text, 10, &text_len),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, text, 10, &null_ind),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT id, v FROM G")), DSQL_SUCCESS);
  char buf[4];
  slength ind = 0;
  EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_NCHAR, buf, 4, &ind), DSQL_ERROR);  // before the first row
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_CURSOR_STATUS});
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  // Ten bytes through 4: 3, 3, 3 and 1 byte, each with what remains.
  const struct {
    DPIRETURN rc;
    const char* text;
    slength ind;
  } pieces[] = {{DSQL_SUCCESS_WITH_INFO, "012", 10},
                {DSQL_SUCCESS_WITH_INFO, "345", 7},
                {DSQL_SUCCESS_WITH_INFO, "678", 4},
                {DSQL_SUCCESS, "9", 1},
                {DSQL_NO_DATA, nullptr, 0}};
  for (const auto& p : pieces) {
    ind = 0;
    EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_NCHAR, buf, 4, &ind), p.rc);
    if (p.text != nullptr) {
      EXPECT_STREQ(buf, p.text);
      EXPECT_EQ(ind, p.ind);
    }
  }
  i32 v = 0;
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &v, 4, &ind), DSQL_SUCCESS);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &v, 4, &ind), DSQL_NO_DATA);
  EXPECT_EQ(dpi_get_data(stmt, 3, DSQL_C_SLONG, &v, 4, &ind), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_COL_INDEX});
  // The next row: NULL needs an indicator; UTF-16 through the W form.
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_NCHAR, buf, 4, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_IND_PTR});
  EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_NCHAR, buf, 4, &ind), DSQL_SUCCESS);
  EXPECT_EQ(ind, -1);
  u16 wide[8];
  EXPECT_EQ(dpi_get_dataW(stmt, 1, DSQL_C_NCHAR, wide, sizeof wide, &ind), DSQL_SUCCESS);
  EXPECT_EQ(ind, 2);
  EXPECT_EQ(wide[0], u'7');
  EXPECT_EQ(wide[1], 0);
  // A forward-only cursor with a rowset above 1.
  set(DSQL_ATTR_ROW_ARRAY_SIZE, 2);
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &v, 4, &ind), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_CURSOR_POSITION});
}

// A batch keeps a CHAR value's trailing blanks as a count beside its text;
// get data writes them back.  The count comes from the server: one past the
// column's declared length is a broken reply (-70101), never the size of a
// copy.  The peer sends the blanks of whatever value the store holds, so a
// value longer than its column makes it lie.
TEST_F(FetchApi, GetDataBoundsTheBlankCountOfABatchCharCell) {
  open(0, true);
  demo->load("B", {{"C", 0, 4, 0}},
             {{text_cell("ab  ")}, {text_cell("ab" + std::string(1000, ' '))}, {text_cell("cd  ")}});
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM b")), DSQL_SUCCESS);
  const struct {
    DPIRETURN rc;
    const char* text;
  } rows[] = {{DSQL_SUCCESS, "ab  "}, {DSQL_ERROR, nullptr}, {DSQL_SUCCESS, "cd  "}};
  for (const auto& r : rows) {
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    char buf[16] = "?";
    slength ind = 0;
    EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf, sizeof buf, &ind), r.rc);
    if (r.text != nullptr) {
      EXPECT_STREQ(buf, r.text);
      EXPECT_EQ(ind, 4);
    } else {
      EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
    }
  }
}

// Column attributes of data columns and of the bookmark column.
TEST_F(FetchApi, ColumnAttributes) {
  open(1);
  demo->load("V", {{"IV", 21, 24, (6u << 8) | 6u}}, {});
  set(DSQL_ATTR_USE_BOOKMARKS, 1);
  slength num = -1;
  EXPECT_EQ(dpi_col_attr(stmt, 1, DSQL_DESC_COUNT, nullptr, 0, nullptr, &num), DSQL_SUCCESS);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(dpi_col_attr(stmt, 1, DSQL_DESC_TYPE, nullptr, 0, nullptr, &num), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_CURSOR_TYPE});
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID, NAME FROM T")), DSQL_SUCCESS);
  const struct {
    udint2 col;
    udint2 id;
    DPIRETURN rc;
    slength num;        // numeric answers
    const char* text;   // text answers
    int code;           // diagnostic, 0 none
  } cases[] = {
      {0, DSQL_DESC_COUNT, DSQL_SUCCESS, 2, nullptr, 0},
      {1, DSQL_DESC_CONCISE_TYPE, DSQL_SUCCESS, DSQL_INT, nullptr, 0},
      {2, DSQL_DESC_LENGTH, DSQL_SUCCESS, 20, nullptr, 0},
      {1, DSQL_DESC_NUM_PREC_RADIX, DSQL_SUCCESS, 10, nullptr, 0},
      {1, DSQL_DESC_UNSIGNED, DSQL_SUCCESS, 0, nullptr, 0},
      {2, DSQL_DESC_NAME, DSQL_SUCCESS, 0, "NAME", 0},
      {2, DSQL_DESC_CATALOG_NAME, DSQL_SUCCESS, 0, "", 0},
      {2, DSQL_DESC_LITERAL_PREFIX, DSQL_SUCCESS, 0, "'", 0},
      {1, DSQL_DESC_LITERAL_SUFFIX, DSQL_SUCCESS, 0, "", 0},
      {1, 9999, DSQL_ERROR, 0, nullptr, DPI_ERR_FIELD_ID},
      {3, DSQL_DESC_TYPE, DSQL_ERROR, 0, nullptr, DPI_ERR_DESC_INDEX},
      {0, DSQL_DESC_TYPE_NAME, DSQL_SUCCESS, 0, "bigint", 0},
      {0, DSQL_DESC_DISPLAY_SIZE, DSQL_SUCCESS, 20, nullptr, 0},
      {0, DSQL_DESC_UNNAMED, DSQL_SUCCESS, 1, nullptr, 0},
      {0, 9999, DSQL_ERROR, 0, nullptr, DPI_ERR_INVALID_ATTR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.col << " attribute " << c.id);
    char text[32] = "?";
    sdint2 len = -1;
    num = -1;
    EXPECT_EQ(dpi_col_attr(stmt, c.col, c.id, text, sizeof text, &len, &num), c.rc);
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text);
      EXPECT_EQ(len, static_cast<sdint2>(std::strlen(c.text)));
    } else if (c.rc == DSQL_SUCCESS) {
      EXPECT_EQ(num, c.num);
    }
    if (c.code != 0) {
      EXPECT_EQ(stmt_codes(), std::vector<int>{c.code});
    }
  }
  // A text of exactly the buffer length loses its last character.
  char four[4];
  sdint2 len = 0;
  EXPECT_EQ(dpi_col_attr(stmt, 2, DSQL_DESC_LABEL, four, 4, &len, nullptr), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(four, "NAM");
  EXPECT_EQ(len, 4);
  // The literal suffix of an INTERVAL DAY TO SECOND column.
  ASSERT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT IV FROM V")), DSQL_SUCCESS);
  char suffix[32];
  EXPECT_EQ(dpi_col_attr(stmt, 1, DSQL_DESC_LITERAL_SUFFIX, suffix, sizeof suffix, &len, nullptr), DSQL_SUCCESS);
  EXPECT_STREQ(suffix, "' day to second");
  EXPECT_EQ(len, 15);
  EXPECT_EQ(dpi_col_attr(stmt, 1, DSQL_DESC_LITERAL_PREFIX, suffix, sizeof suffix, &len, nullptr), DSQL_SUCCESS);
  EXPECT_STREQ(suffix, "interval '");
}

// Row counts of a forward-only query read partly and to its end, of an
// insert, before any execution; the next result after a query.
TEST_F(FetchApi, RowCountAndMoreResults) {
  open(10);
  slength count = 0;
  EXPECT_EQ(dpi_row_count(stmt, &count), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_FUNC_SEQUENCE});
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID FROM T")), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  // Row 2 is held but the rows after the held ones are not: not countable.
  EXPECT_EQ(dpi_row_count(stmt, &count), DSQL_SUCCESS);
  EXPECT_EQ(count, -1);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  EXPECT_EQ(dpi_row_count(stmt, &count), DSQL_SUCCESS);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(dpi_more_results(stmt), DSQL_NO_DATA);
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_CURSOR_STATUS});
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO T VALUES (?, ?)")), DSQL_SUCCESS);
  i32 ids[3] = {11, 12, 13};
  set(DSQL_ATTR_PARAMSET_SIZE, 3);
  slength name_ind[3] = {DSQL_NULL_DATA, DSQL_NULL_DATA, DSQL_NULL_DATA};
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids, 4, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, ids, 4, name_ind),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(dpi_row_count(stmt, &count), DSQL_SUCCESS);
  EXPECT_EQ(count, 3);
}

// A LOB column bound for a rowset, in both forms alike: an in-row, a NULL
// and an out-of-row value as handles and as text; a NULL value without an
// indicator fails its row only.
TEST_P(FetchApi, LobRowsetWithANullValue) {
  open(0, GetParam());
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE N (id INT, note CLOB)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO N VALUES (?, ?)")), DSQL_SUCCESS);
  const std::string notes[3] = {"abc", "", std::string(5000, 'z')};
  for (i32 id = 1; id <= 3; ++id) {
    const slength size = static_cast<slength>(notes[id - 1].size());
    slength len = id == 2 ? DSQL_NULL_DATA : size;
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0,
                             const_cast<char*>(notes[id - 1].data()), size, &len),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  }
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  dhloblctr locs[3] = {nullptr, nullptr, nullptr};
  for (auto& l : locs) ASSERT_EQ(dpi_alloc_lob_locator(stmt, &l), DSQL_SUCCESS);
  udint2 status[3];
  set(DSQL_ATTR_ROW_ARRAY_SIZE, 3);
  set(DSQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<slength>(status));
  slength ind[3], text_ind[3];
  char text[3][8];
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note, note FROM N")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, locs, sizeof locs[0], ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, text, sizeof text[0], text_ind), DSQL_SUCCESS);
  ulength n = 0;
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS_WITH_INFO) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<slength>(ind, ind + 3), (std::vector<slength>{8, DSQL_NULL_DATA, 8}));
  EXPECT_EQ(std::vector<slength>(text_ind, text_ind + 3), (std::vector<slength>{3, DSQL_NULL_DATA, 5000}));
  EXPECT_STREQ(text[0], "abc");
  EXPECT_STREQ(text[2], "zzzzzzz");
  EXPECT_EQ(std::vector<udint2>(status, status + 3),
            (std::vector<udint2>{DSQL_ROW_SUCCESS, DSQL_ROW_SUCCESS, DSQL_ROW_SUCCESS_WITH_INFO}));
  slength len = 0;
  ASSERT_EQ(dpi_lob_get_length(locs[2], &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 5000);
  ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);

  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM N")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, locs, sizeof locs[0], nullptr), DSQL_SUCCESS);
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::vector<udint2>(status, status + 3),
            (std::vector<udint2>{DSQL_ROW_SUCCESS, DSQL_ROW_ERROR, DSQL_ROW_SUCCESS}));
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_IND_PTR});
  for (auto* l : locs) EXPECT_EQ(dpi_free_lob_locator(l), DSQL_SUCCESS);
}

// Writing through a locator: bytes in pieces of 15,360 with the first and
// last flags, text without an incomplete last character, truncation.
TEST_F(FetchApi, LobWritesAndTruncation) {
  open(0);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE B (b BLOB, c CLOB)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (?, ?)")), DSQL_SUCCESS);
  std::vector<u8> start(2000, 0x11);
  std::string text(2000, 'q');
  slength blen = 2000, clen = 2000;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, start.data(), 2000, &blen),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, text.data(), 2000, &clen),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  dhloblctr blob = nullptr, clob = nullptr;
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &blob), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &clob), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT b, c FROM B")), DSQL_SUCCESS);
  slength ind[2];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &blob, sizeof blob, &ind[0]), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_LOB_HANDLE, &clob, sizeof clob, &ind[1]), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  qzp::peer_server& peer = *peers.back();
  const size_t before = peer.requests().size();
  std::vector<u8> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
  ulength written = 0;
  ASSERT_EQ(dpi_lob_write(blob, 1, DSQL_C_BINARY, data.data(), data.size(), &written), DSQL_SUCCESS);
  EXPECT_EQ(written, 20000u);
  std::vector<u8> flags;
  const auto reqs = peer.requests();
  for (size_t i = before; i < reqs.size(); ++i)
    if ((reqs[i][4] | reqs[i][5] << 8) == 30) flags.push_back(reqs[i][65]);
  EXPECT_EQ(flags, (std::vector<u8>{1, 2}));
  slength len = 0;
  ASSERT_EQ(dpi_lob_get_length(blob, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 20000);
  std::vector<u8> back(20000);
  slength got = 0;
  ASSERT_EQ(dpi_lob_read(blob, 1, DSQL_C_BINARY, 0, back.data(), 20000, &got), DSQL_SUCCESS);
  EXPECT_EQ(got, 20000);
  EXPECT_EQ(back, data);
  // Text: the incomplete last character (a lead byte in UTF-8 and in
  // GB18030) is left out with 70012.
  char partial[] = "ab\xe4";
  EXPECT_EQ(dpi_lob_write(clob, 1, DSQL_C_NCHAR, partial, 3, &written), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, clob), std::vector<int>{DPI_WARN_CHAR_NOT_INTEGRATED});
  char head[8];
  ASSERT_EQ(dpi_lob_read(clob, 1, DSQL_C_NCHAR, 4, head, sizeof head, &got), DSQL_SUCCESS);
  EXPECT_STREQ(head, "abqq");
  ulength after = 0;
  ASSERT_EQ(dpi_lob_truncate(clob, 3, &after), DSQL_SUCCESS);
  EXPECT_EQ(after, 3u);
  ASSERT_EQ(dpi_lob_get_length(clob, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(dpi_lob_write(clob, 0, DSQL_C_NCHAR, partial, 2, &written), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, clob), std::vector<int>{DPI_ERR_DESC_INDEX});
  for (auto* l : {blob, clob}) EXPECT_EQ(dpi_free_lob_locator(l), DSQL_SUCCESS);
}
