// A FETCH the server answers with an error, against the test peer's demo
// store: a result of 400 rows whose opening reply carries its first F rows
// and whose FETCH replies carry at most 53, read to its end with NEXT in
// rowsets of S, in the row and the batch form, on a forward-only and a
// static cursor.  One FETCH request is answered with -6001.  The fetch
// that sent it reports the error (with the rows it placed before it, if
// any, as a warning); the cursor stays on what it delivered, so the next
// fetch asks again from the first row not delivered: every row comes
// once, in order.
//
// The same shapes from the qzpeer program, through its --first-rows and
// --fetch-rows options.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "dpi/peer_process.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "peer_demo.h"

namespace {

constexpr int FAIL_ROWS = 400;
constexpr uint32_t FAIL_REPLY_ROWS = 53;
constexpr int32_t FAIL_CODE = -6001;

struct FetchFail : CoreFixture, ::testing::WithParamInterface<std::tuple<bool, slength>> {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* peer = nullptr;
  dhstmt stmt = nullptr;

  void SetUp() override {
    CoreFixture::SetUp();
    peer = &start_peer();
    qzp::demo_options o;
    o.batch = std::get<0>(GetParam());
    demo = std::make_unique<qzp::peer_demo>(*peer, o);
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int id = 1; id <= FAIL_ROWS; ++id) data.push_back({int_cell(id)});
    demo->load("T", {{"ID", 7, 4, 0}}, data);
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (peer != nullptr) peer->on_reply(nullptr);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }

  // The n-th FETCH for rows (not the one for the total alone) from now on
  // is answered with FAIL_CODE.
  void fail_fetch(int n) {
    peer->on_reply([n, seen = std::make_shared<std::atomic<int>>(0)](const qzp::bytes& req, qzp::bytes& reply) {
      if (req.size() < 64 || qzp::decode_header(req.data()).cmd != 7) return;
      int64_t first = 0;
      std::memcpy(&first, req.data() + 20, 8);
      if (first != INT64_MAX && ++*seen == n) reply = qzp::encode_error_reply(7, FAIL_CODE, "the rows cannot be read now");
    });
  }

  // The rows a NEXT loop delivers to its end, in order; *failures counts
  // the fetches that reported FAIL_CODE.
  std::vector<sdint4> read_all(ulength rowset, int* failures) {
    std::vector<sdint4> ids(rowset), out;
    std::vector<slength> ind(rowset);
    *failures = 0;
    dpi_close_cursor(stmt);
    dpi_unbind_columns(stmt);
    const slength type = std::get<1>(GetParam());
    EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(type), 0), DSQL_SUCCESS);
    EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(rowset), 0), DSQL_SUCCESS);
    if (dpi_exec_direct(stmt, sb("SELECT ID FROM T")) != DSQL_SUCCESS) {
      ADD_FAILURE() << api_diag_text(DSQL_HANDLE_STMT, stmt);
      return out;
    }
    EXPECT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids.data(), 4, ind.data()), DSQL_SUCCESS);
    for (int calls = 0; calls < 2 * FAIL_ROWS; ++calls) {
      ulength got = 0;
      const DPIRETURN rc = dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &got);
      if (rc == DSQL_NO_DATA) return out;
      if (rc != DSQL_SUCCESS) {
        EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{FAIL_CODE});
        // -1 places nothing; rows placed before the failure come as a warning.
        EXPECT_EQ(rc == DSQL_ERROR, got == 0) << rc << " with " << got << " rows";
        ++*failures;
      }
      out.insert(out.end(), ids.begin(), ids.begin() + static_cast<long>(got));
    }
    ADD_FAILURE() << "no end of rows";
    return out;
  }
};

}  // namespace

TEST_P(FetchFail, TheNextFetchAsksAgainFromTheFirstRowNotDelivered) {
  struct fail_case {
    ulength rowset;
    uint32_t first_rows;  // rows of the opening reply
    int fail;             // which FETCH fails
  };
  std::vector<fail_case> cases;
  // The first FETCH, at every row of the first two rowsets of 37.
  for (uint32_t f = 0; f <= 74; ++f) cases.push_back({37, f, 1});
  cases.push_back({37, 37, 2});  // in the middle of the third rowset
  cases.push_back({1, 37, 1});
  cases.push_back({1, 37, 2});
  cases.push_back({333, 0, 1});
  cases.push_back({333, 0, 3});  // after the rowset's first 106 rows
  std::vector<sdint4> all(FAIL_ROWS);
  for (int id = 1; id <= FAIL_ROWS; ++id) all[static_cast<size_t>(id - 1)] = id;
  for (const fail_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rowset " << c.rowset << ", opening rows " << c.first_rows << ", FETCH "
                                    << c.fail << " fails");
    demo->reply_rows(c.first_rows, FAIL_REPLY_ROWS);
    fail_fetch(c.fail);
    int failures = 0;
    EXPECT_EQ(read_all(c.rowset, &failures), all);
    EXPECT_EQ(failures, 1);
    peer->on_reply(nullptr);
    if (HasFailure()) break;
  }
}

struct FetchFailScroll : FetchFail {};

// On a scrolling cursor a failed ABSOLUTE leaves the cursor on the rowset
// it stood on: NEXT then gives the rowset after it, PRIOR the one before.
TEST_P(FetchFailScroll, AFailedJumpLeavesTheCursorWhereItWas) {
  demo->reply_rows(37, FAIL_REPLY_ROWS);
  int failures = 0;
  read_all(37, &failures);  // opens the cursor with its rowset and binding
  std::vector<sdint4> ids(37);
  std::vector<slength> ind(37);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids.data(), 4, ind.data()), DSQL_SUCCESS);
  ulength got = 0;
  ASSERT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_ABSOLUTE, 75, &got), DSQL_SUCCESS);
  ASSERT_EQ(ids[0], 75);
  for (const sdint2 then : {DSQL_FETCH_NEXT, DSQL_FETCH_PRIOR}) {
    SCOPED_TRACE(then == DSQL_FETCH_NEXT ? "NEXT" : "PRIOR");
    fail_fetch(1);
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_ABSOLUTE, 300, &got), DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{FAIL_CODE});
    peer->on_reply(nullptr);
    ASSERT_EQ(dpi_fetch_scroll(stmt, then, 0, &got), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
    EXPECT_EQ(got, 37u);
    EXPECT_EQ(ids[0], then == DSQL_FETCH_NEXT ? 112 : 75);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FetchFailScroll,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(DSQL_CURSOR_STATIC)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, slength>>& i) {
                           return std::string(std::get<0>(i.param) ? "Batch" : "Rows");
                         });

INSTANTIATE_TEST_SUITE_P(FormsAndCursors, FetchFail,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(DSQL_CURSOR_FORWARD_ONLY, DSQL_CURSOR_STATIC)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, slength>>& i) {
                           return std::string(std::get<0>(i.param) ? "Batch" : "Rows") + "_" +
                                  (std::get<1>(i.param) == DSQL_CURSOR_STATIC ? "Static" : "ForwardOnly");
                         });

// qzpeer --first-rows 37 --fetch-rows 53: the reply that opens a result of
// 100 rows holds rows 1-37, the first FETCH reply rows 38-90, the next the
// rest; read in rowsets of one, every row comes once, in order.
TEST_F(CoreFixture, ThePeerProgramSizesItsRepliesAsAsked) {
  peer_process p({"--port", "0", "--demo", "rows", "--first-rows", "37", "--fetch-rows", "53"});
  ASSERT_GT(p.number("port"), 0);
  ASSERT_EQ(login("127.0.0.1:" + std::to_string(p.number("port"))), DSQL_SUCCESS) << text();
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (ID INT)")), DSQL_SUCCESS);
  std::string insert = "INSERT INTO T VALUES (1)";
  for (int id = 2; id <= 100; ++id) insert += ", (" + std::to_string(id) + ")";
  ASSERT_EQ(dpi_exec_direct(stmt, sb(insert.c_str())), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID FROM T")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  const dpi_cursor* cur = static_cast<dpi_stmt*>(stmt)->cursor;
  EXPECT_EQ(cur->rows_held, 37);
  sdint4 id = 0;
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, &id, 4, nullptr), DSQL_SUCCESS);
  const struct {
    int after;  // rows read
    i64 first, held;
  } held[] = {{37, 0, 37}, {38, 37, 53}, {90, 37, 53}, {91, 90, 10}};
  size_t next = 0;
  for (int want = 1; want <= 100; ++want) {
    ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
    ASSERT_EQ(id, want);
    if (next < std::size(held) && held[next].after == want) {
      EXPECT_EQ(cur->first_row, held[next].first) << "after row " << want;
      EXPECT_EQ(cur->rows_held, held[next].held) << "after row " << want;
      ++next;
    }
  }
  EXPECT_EQ(dpi_fetch(stmt, nullptr), DSQL_NO_DATA);
  EXPECT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
}
