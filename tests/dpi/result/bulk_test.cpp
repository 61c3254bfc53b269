// Bulk and positioned changes of an open result against the demo store:
// the generated texts byte for byte (names quoted safely), row statuses,
// skipped rows and columns, a failing row, the row count and function code
// they leave, and fetch by bookmark.
#include <cstdio>
#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/demo_cells.h"
#include "peer_demo.h"

// Table T (ID INT, NAME VARCHAR(20)) with rows (i, "n<i>") for i = 1..5;
// a static cursor over SELECT ID, NAME FROM T, the first rowset of 3 rows
// fetched into column-wise buffers with the bookmark column bound.
struct Bulk : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  int32_t ids[3] = {};
  char names[3][21] = {};
  slength id_len[3] = {}, name_len[3] = {};
  uint8_t bms[3][12] = {};
  slength bm_len[3] = {};
  udint2 status[3] = {};
  ulength done = 0;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_server& p = start_peer();
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int32_t i = 1; i <= 5; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "n%d", i);
      data.push_back({int_cell(i), text_cell(name)});
    }
    demo->load("T", {{"ID", 7, 10, 0}, {"NAME", 2, 20, 0}}, data);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    set_attr(DSQL_ATTR_CURSOR_TYPE, DSQL_CURSOR_STATIC);
    set_attr(DSQL_ATTR_CONCURRENCY, DSQL_CONCUR_LOCK);
    set_attr(DSQL_ATTR_USE_BOOKMARKS, DSQL_UB_ON);
    set_attr(DSQL_ATTR_ROW_ARRAY_SIZE, 3);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_STATUS_PTR, status, 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROWS_FETCHED_PTR, &done, 0), DSQL_SUCCESS);
    open();
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  void set_attr(sdint4 id, slength v) {
    ASSERT_EQ(dpi_set_stmt_attr(stmt, id, reinterpret_cast<dpointer>(v), 0), DSQL_SUCCESS);
  }
  void open() {
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID, NAME FROM T")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 0, DSQL_C_BINARY, bms, 12, bm_len), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, 4, id_len), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_CHAR, names, 21, name_len), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS);
    ASSERT_EQ(done, 3u);
  }
  std::vector<int> codes() { return api_diag_codes(DSQL_HANDLE_STMT, stmt); }
  void set_name(int row, const char* s) {
    std::strcpy(names[row], s);
    name_len[row] = static_cast<slength>(std::strlen(s));
  }
  std::vector<udint2> statuses() { return {status[0], status[1], status[2]}; }
  // The function code the last change left in the diagnostic head.
  int fcode() { return static_cast<dpi_stmt*>(stmt)->diag.fcode; }
  slength row_count() {
    slength n = -5;
    EXPECT_EQ(dpi_row_count(stmt, &n), DSQL_SUCCESS);
    return n;
  }
  // The table's rows as "id:name" through a fresh statement.
  std::vector<std::string> table() {
    dhstmt s = nullptr;
    EXPECT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec_direct(s, sb("SELECT ID, NAME FROM T")), DSQL_SUCCESS);
    std::vector<std::string> out;
    while (dpi_fetch(s, nullptr) == DSQL_SUCCESS) {
      int32_t id = 0;
      char name[32] = {};
      slength ind = 0;
      EXPECT_EQ(dpi_get_data(s, 1, DSQL_C_SLONG, &id, 4, &ind), DSQL_SUCCESS);
      EXPECT_EQ(dpi_get_data(s, 2, DSQL_C_CHAR, name, sizeof name, &ind), DSQL_SUCCESS);
      out.push_back(std::to_string(id) + ":" + name);
    }
    dpi_free_stmt(s);
    return out;
  }
};

TEST_F(Bulk, UpdateAndDeleteByBookmarkSendTheirTextsAndChangeTheRows) {
  set_name(0, "one");
  ids[1] = 20;
  set_name(2, "three");
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_UPDATE_BY_BOOKMARK), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(statuses(), (std::vector<udint2>{DSQL_ROW_UPDATED, DSQL_ROW_UPDATED, DSQL_ROW_UPDATED}));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(row_count(), 3);
  EXPECT_EQ(fcode(), 4);
  // One preparation serves the three rows: the text stays the same.
  EXPECT_EQ(demo->change_texts(),
            std::vector<std::string>{R"(UPDATE "SYSDBA"."T" SET "ID" = ?, "NAME" = ? WHERE ROWID=?)"});
  EXPECT_EQ(table(), (std::vector<std::string>{"1:one", "20:n2", "3:three", "4:n4", "5:n5"}));

  open();
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_DELETE_BY_BOOKMARK), DSQL_SUCCESS);
  EXPECT_EQ(statuses(), (std::vector<udint2>{DSQL_ROW_DELETED, DSQL_ROW_DELETED, DSQL_ROW_DELETED}));
  EXPECT_EQ(row_count(), 3);
  EXPECT_EQ(fcode(), 3);
  EXPECT_EQ(demo->change_texts().back(), R"(DELETE FROM "SYSDBA"."T" WHERE ROWID=?)");
  EXPECT_EQ(table(), (std::vector<std::string>{"4:n4", "5:n5"}));
}

TEST_F(Bulk, SkippedRowsAndColumnsAndAFailingRow) {
  // Row 2 skipped by the operation array: status 1, nothing sent for it.
  udint2 ops[3] = {0, DSQL_ROW_IGNORE, 0};
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_OPERATION_PTR, ops, 0), DSQL_SUCCESS);
  set_name(0, "a");
  set_name(1, "b");
  // Row 3's NAME stays out of its text.
  name_len[2] = DSQL_COLUMN_IGNORE;
  ids[2] = 30;
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_UPDATE_BY_BOOKMARK), DSQL_SUCCESS);
  EXPECT_EQ(statuses(), (std::vector<udint2>{DSQL_ROW_UPDATED, DSQL_ROW_IGNORE, DSQL_ROW_UPDATED}));
  EXPECT_EQ(row_count(), 2);
  EXPECT_EQ(demo->change_texts(), (std::vector<std::string>{
                                      R"(UPDATE "SYSDBA"."T" SET "ID" = ?, "NAME" = ? WHERE ROWID=?)",
                                      R"(UPDATE "SYSDBA"."T" SET "ID" = ? WHERE ROWID=?)"}));
  EXPECT_EQ(table(), (std::vector<std::string>{"1:a", "2:n2", "30:n3", "4:n4", "5:n5"}));

  // One failing row of three (a bookmark naming no row): result 1 with
  // -70080 after the server's error, status 5, two rows expected.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_OPERATION_PTR, nullptr, 0), DSQL_SUCCESS);
  open();
  bms[1][11] = 99;
  set_name(0, "x");
  set_name(1, "y");
  set_name(2, "z");
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_UPDATE_BY_BOOKMARK), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(statuses(), (std::vector<udint2>{DSQL_ROW_UPDATED, DSQL_ROW_ERROR, DSQL_ROW_UPDATED}));
  const std::vector<int> c = codes();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), DPI_ERR_ERROR_IN_ROW);
  EXPECT_EQ(c.front(), -7035);  // the server's own error for the row
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(row_count(), 2);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:x", "2:n2", "30:z", "4:n4", "5:n5"}));

  // Every row failing: -1.
  open();
  for (auto& b : bms) b[11] = 99;
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_DELETE_BY_BOOKMARK), DSQL_ERROR);
  EXPECT_EQ(codes().back(), DPI_ERR_ERROR_IN_ROW);
  EXPECT_EQ(row_count(), 0);
}

TEST_F(Bulk, AddInsertsTheBoundRows) {
  ids[0] = 6;
  set_name(0, "six");
  ids[1] = 7;
  name_len[1] = DSQL_NULL_DATA;
  ids[2] = 8;
  name_len[2] = DSQL_COLUMN_IGNORE;
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_ADD), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(statuses(), (std::vector<udint2>{DSQL_ROW_ADDED, DSQL_ROW_ADDED, DSQL_ROW_ADDED}));
  EXPECT_EQ(row_count(), 3);
  EXPECT_EQ(fcode(), 2);
  EXPECT_EQ(demo->change_texts(), (std::vector<std::string>{R"(INSERT INTO "SYSDBA"."T" ("ID" ,"NAME") VALUES(?, ?))",
                                                            R"(INSERT INTO "SYSDBA"."T" ("ID") VALUES(?))"}));
  EXPECT_EQ(table(), (std::vector<std::string>{"1:n1", "2:n2", "3:n3", "4:n4", "5:n5", "6:six", "7:", "8:"}));
}

TEST_F(Bulk, RefusalsComeBeforeAnyRowIsSent) {
  const struct {
    udint2 op;
    uint8_t updatable;
    int code;
  } cases[] = {
      {3, 1, DPI_ERR_INVALID_OPERATION},
      {8, 1, DPI_ERR_INVALID_OPERATION},
      {DSQL_ADD, 0, DPI_ERR_RESULTSET_READONLY},
      {DSQL_DELETE_BY_BOOKMARK, 0, DPI_ERR_RESULTSET_READONLY},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.op);
    static_cast<dpi_stmt*>(stmt)->updatable = k.updatable;
    EXPECT_EQ(dpi_bulk_operation(stmt, k.op), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{k.code});
  }
  EXPECT_TRUE(demo->change_texts().empty());
  ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_ADD), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CURSOR_STATUS});
  EXPECT_EQ(dpi_bulk_operation(nullptr, DSQL_ADD), DSQL_INVALID_HANDLE);
}

TEST_F(Bulk, NamesFromTheServerAreQuotedAndTheCursorNameOnlyBareWhenRegular) {
  std::vector<std::vector<qzp::peer_demo::cell>> data{{int_cell(1)}};
  demo->load("Q", {{"A\"B", 7, 10, 0}}, data);
  ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
  set_attr(DSQL_ATTR_ROW_ARRAY_SIZE, 1);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM Q")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, 4, id_len), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS);
  // The demo store cannot parse a doubled quote: the row fails, the text
  // is what matters.
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_ADD), DSQL_ERROR);
  EXPECT_EQ(demo->change_texts().back(), R"(INSERT INTO "SYSDBA"."Q" ("A""B") VALUES(?))");

  // Positioned deletes through the cursor: a regular cursor name bare, any
  // other quoted.
  set_attr(DSQL_ATTR_ROW_ARRAY_SIZE, 3);
  for (const char* name : {"C_1", "c 1; DROP TABLE T"}) {
    SCOPED_TRACE(name);
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_set_cursor_name(stmt, sb(name), DSQL_NTS), DSQL_SUCCESS);
    open();
    EXPECT_EQ(dpi_set_pos(stmt, 2, DSQL_DELETE, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, stmt);
    EXPECT_EQ(status[1], DSQL_ROW_DELETED);
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(fcode(), 43);
  }
  const std::vector<std::string> t = demo->change_texts();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 2], R"(DELETE FROM "SYSDBA"."T" WHERE CURRENT OF C_1)");
  EXPECT_EQ(t.back(), R"(DELETE FROM "SYSDBA"."T" WHERE CURRENT OF "c 1; DROP TABLE T")");
}

TEST_F(Bulk, SetPosUpdatesOneRowOrTheRowsetThroughTheCursor) {
  set_name(1, "two");
  EXPECT_EQ(dpi_set_pos(stmt, 2, DSQL_UPDATE, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS);
  EXPECT_EQ(status[1], DSQL_ROW_UPDATED);
  EXPECT_EQ(row_count(), 1);
  EXPECT_EQ(fcode(), 44);
  std::string want = R"(UPDATE "SYSDBA"."T" SET "ID" = ?, "NAME" = ? WHERE CURRENT OF )";
  want.append(static_cast<dpi_stmt*>(stmt)->cur_name);
  EXPECT_EQ(demo->change_texts(), std::vector<std::string>{want});
  // The cursor's rowset offset is back where it was.
  EXPECT_EQ(static_cast<dpi_stmt*>(stmt)->cursor->rowset_off, 0);
  // Row 0: every row of the rowset; DSQL_ADD of row 4 past the rowset.
  EXPECT_EQ(dpi_set_pos(stmt, 0, DSQL_UPDATE, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS);
  EXPECT_EQ(statuses(), (std::vector<udint2>{DSQL_ROW_UPDATED, DSQL_ROW_UPDATED, DSQL_ROW_UPDATED}));
  EXPECT_EQ(row_count(), 3);
  ids[2] = 9;
  EXPECT_EQ(dpi_set_pos(stmt, 3, DSQL_ADD, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS);
  EXPECT_EQ(table().back(), "9:n3");
  // A new execution ends what the change left in the row count.
  open();
  EXPECT_EQ(row_count(), 6);
}

// The server changes the row under the cursor (the rowset's row the
// operation names) and no other; a positioned statement of the
// application's own reaches the row the cursor stands on too.
TEST_F(Bulk, SetPosChangesTheRowUnderTheCursorAndNoOther) {
  set_name(1, "two");
  EXPECT_EQ(dpi_set_pos(stmt, 2, DSQL_UPDATE, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:n1", "2:two", "3:n3", "4:n4", "5:n5"}));
  EXPECT_EQ(dpi_set_pos(stmt, 3, DSQL_DELETE, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(status[2], DSQL_ROW_DELETED);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:n1", "2:two", "4:n4", "5:n5"}));
  // The row already deleted: refused by the server, nothing else changes.
  EXPECT_EQ(dpi_set_pos(stmt, 3, DSQL_DELETE, DSQL_LOCK_NO_CHANGE), DSQL_ERROR);
  EXPECT_EQ(status[2], DSQL_ROW_ERROR);
  EXPECT_EQ(table().size(), 4u);
  // The second rowset: its first row is the table's fourth.
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(ids[0], 4);
  set_name(0, "four");
  EXPECT_EQ(dpi_set_pos(stmt, 1, DSQL_UPDATE, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:n1", "2:two", "4:four", "5:n5"}));

  // UPDATE ... WHERE CURRENT OF from another statement, its text run
  // directly: the server asks for the cursor's position (code 107) and
  // the client executes it again with the row positioning chose.
  ASSERT_EQ(dpi_set_pos(stmt, 2, DSQL_POSITION, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS);
  dhstmt other = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &other), DSQL_SUCCESS);
  const std::string sql =
      std::string("UPDATE T SET NAME = 'five' WHERE CURRENT OF ") + static_cast<dpi_stmt*>(stmt)->cur_name;
  EXPECT_EQ(dpi_exec_direct(other, sb(sql.c_str())), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, other);
  slength n = 0;
  EXPECT_EQ(dpi_row_count(other, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(dpi_exec_direct(other, sb("DELETE FROM T WHERE CURRENT OF NO_SUCH_CURSOR")), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, other), std::vector<int>{-2007});
  dpi_free_stmt(other);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:n1", "2:two", "4:four", "5:five"}));
}

TEST_F(Bulk, FetchByBookmarkRefillsTheRowsTheBookmarksName) {
  std::swap(bms[0], bms[2]);
  ids[0] = ids[1] = ids[2] = 0;
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_FETCH_BY_BOOKMARK), DSQL_SUCCESS);
  EXPECT_EQ((std::vector<int32_t>{ids[0], ids[1], ids[2]}), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(std::string(names[0]), "n3");
  EXPECT_EQ(statuses(), (std::vector<udint2>{1, 1, 1}));
  EXPECT_EQ(done, 3u);
  EXPECT_TRUE(demo->change_texts().empty());

  // An unknown bookmark: that row's status 5, result 1, the others filled;
  // the rowset size is the same afterwards.
  bms[1][11] = 99;
  ids[1] = -1;
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_FETCH_BY_BOOKMARK), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(statuses(), (std::vector<udint2>{1, DSQL_ROW_ERROR, 1}));
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_DATA_NOT_IN_BUF});
  EXPECT_EQ(ids[1], -1);
  EXPECT_EQ(done, 2u);
  slength size = 0;
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(size, 3);
  // Skipped rows are not fetched.
  udint2 ops[3] = {DSQL_ROW_IGNORE, DSQL_ROW_IGNORE, DSQL_ROW_IGNORE};
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_OPERATION_PTR, ops, 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_FETCH_BY_BOOKMARK), DSQL_SUCCESS);
  EXPECT_EQ(done, 0u);
}

TEST_F(Bulk, DataAtExecutionParksTheChangeUntilTheRowHasItsData) {
  set_name(0, "a");
  name_len[1] = DSQL_DATA_AT_EXEC;
  set_name(2, "c");
  EXPECT_EQ(dpi_set_pos(stmt, 0, DSQL_UPDATE, DSQL_LOCK_NO_CHANGE), DSQL_NEED_DATA)
      << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(status[0], DSQL_ROW_UPDATED);
  // The cursor stands on the waiting row meanwhile.
  EXPECT_EQ(static_cast<dpi_stmt*>(stmt)->cursor->rowset_off, 1);
  dpointer p = nullptr;
  EXPECT_EQ(dpi_param_data(stmt, &p), DSQL_NEED_DATA);
  EXPECT_EQ(p, static_cast<dpointer>(names[1]));
  EXPECT_EQ(dpi_put_data(stmt, const_cast<char*>("late"), 4), DSQL_SUCCESS);
  EXPECT_EQ(dpi_param_data(stmt, &p), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_EQ(statuses(), (std::vector<udint2>{DSQL_ROW_UPDATED, DSQL_ROW_UPDATED, DSQL_ROW_UPDATED}));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(row_count(), 3);
  EXPECT_EQ(static_cast<dpi_stmt*>(stmt)->cursor->rowset_off, 0);
  EXPECT_EQ(demo->change_texts().size(), 1u);

  // By bookmark the data reaches the table; closing the cursor while a
  // row waits frees the parked change.
  open();
  name_len[0] = DSQL_DATA_AT_EXEC;
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_UPDATE_BY_BOOKMARK), DSQL_NEED_DATA);
  EXPECT_EQ(dpi_param_data(stmt, &p), DSQL_NEED_DATA);
  EXPECT_EQ(dpi_put_data(stmt, const_cast<char*>("first"), 5), DSQL_SUCCESS);
  EXPECT_EQ(dpi_param_data(stmt, &p), DSQL_SUCCESS);
  EXPECT_EQ(table().front(), "1:first");
  open();
  name_len[2] = DSQL_DATA_AT_EXEC;
  EXPECT_EQ(dpi_bulk_operation(stmt, DSQL_UPDATE_BY_BOOKMARK), DSQL_NEED_DATA);
  EXPECT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
  EXPECT_EQ(static_cast<dpi_stmt*>(stmt)->bulk.run, nullptr);
}
