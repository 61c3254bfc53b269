// Positioned operations on a rowset: positioning moves the row get-data
// reads; the refusals by row number, cursor type, concurrency and
// updatability, each with its code.
#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_demo.h"

// Each test calls open once, which loads the demo peer, logs in and leaves a fetched rowset
// current on stmt, then calls dpi_set_pos and checks the outcome. Successful moves are confirmed
// through id_at_cursor, refusals through codes. Since IDs start at 1, row n of this rowset holds
// ID n.
struct SetPos : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  // Table T: ID 1..10; a rowset of 4 rows fetched from the first row.
  void open(slength cursor_type) {
    qzp::peer_server& p = start_peer();
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int32_t i = 1; i <= 10; ++i) {
      qzp::peer_demo::cell c;
      c.null = false;
      c.v.resize(4);
      // The cell takes the integer's four raw bytes in host order.
      std::memcpy(c.v.data(), &i, 4);
      data.push_back({c});
    }
    demo->load("T", {{"ID", 7, 4, 0}}, data);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(cursor_type), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(4), 0), DSQL_SUCCESS);
    // Nothing has been executed yet, so there is no rowset to position in.
    EXPECT_EQ(dpi_set_pos(stmt, 1, DSQL_POSITION, DSQL_LOCK_NO_CHANGE), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CURSOR_STATUS});
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID FROM T")), DSQL_SUCCESS);
    int32_t ids[4];
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, 4, nullptr), DSQL_SUCCESS);
    ulength rows = 0;
    ASSERT_EQ(dpi_fetch(stmt, &rows), DSQL_SUCCESS);
    ASSERT_EQ(rows, 4u);
    // The bound array is local to open, so a later fetch must not write to it.
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  // Comparing the whole list also proves that codes of earlier failed calls do not pile up.
  std::vector<int> codes() { return api_diag_codes(DSQL_HANDLE_STMT, stmt); }
  int32_t id_at_cursor() {
    // No row has ID -1, so a failed read cannot pass for a row.
    int32_t v = -1;
    slength ind = 0;
    EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &v, 4, &ind), DSQL_SUCCESS);
    return v;
  }
};

TEST_F(SetPos, PositionMovesTheRowGetDataReads) {
  open(3);
  EXPECT_EQ(dpi_set_pos(stmt, 3, DSQL_POSITION, DSQL_LOCK_NO_CHANGE), DSQL_SUCCESS);
  EXPECT_EQ(id_at_cursor(), 3);
  EXPECT_EQ(dpi_set_pos(stmt, 1, DSQL_POSITION, DSQL_LOCK_EXCLUSIVE), DSQL_SUCCESS);
  EXPECT_EQ(id_at_cursor(), 1);
  // Order of checks matters: on a read-only result, updating row 5 of 4 reports the row number,
  // while adding at row 5 reports read-only.
  const struct {
    ulength row;
    udint2 op;
    int code;
  } refusals[] = {
      {0, DSQL_POSITION, DPI_ERR_INVALID_OPERATION},
      {5, DSQL_POSITION, DPI_ERR_ROW_VALUE_OUT_OF_RANGE},
      {5, DSQL_UPDATE, DPI_ERR_ROW_VALUE_OUT_OF_RANGE},
      {2, DSQL_REFRESH, DPI_ERR_NOT_SUPPORT},
      {2, DSQL_UPDATE, DPI_ERR_RESULTSET_READONLY},  // a read-only result (set below)
      {5, DSQL_ADD, DPI_ERR_RESULTSET_READONLY},
      {2, 9, DPI_ERR_INVALID_OPERATION},
  };
  // Set directly in the statement behind the handle, before the loop, because two entries depend
  // on it.
  static_cast<dpi_stmt*>(stmt)->updatable = 0;
  for (const auto& r : refusals) {
    SCOPED_TRACE(testing::Message() << "row " << r.row << " operation " << r.op);
    EXPECT_EQ(dpi_set_pos(stmt, r.row, r.op, DSQL_LOCK_NO_CHANGE), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{r.code});
  }
  // Read-only concurrency refuses update and delete on an updatable result.
  static_cast<dpi_stmt*>(stmt)->updatable = 1;
  // Row 2 exists and open left concurrency at its default, so only concurrency can refuse.
  EXPECT_EQ(dpi_set_pos(stmt, 2, DSQL_DELETE, DSQL_LOCK_NO_CHANGE), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_INVALID_CONCURRENCY});
  EXPECT_EQ(dpi_set_pos(nullptr, 1, DSQL_POSITION, 0), DSQL_INVALID_HANDLE);
}

TEST_F(SetPos, ForwardOnlyCursorRefusesPositioning) {
  open(0);
  // Row 2 lies within the rowset, leaving the cursor type as the reason.
  EXPECT_EQ(dpi_set_pos(stmt, 2, DSQL_POSITION, DSQL_LOCK_NO_CHANGE), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_INVALID_CURSOR_TYPE});
}
