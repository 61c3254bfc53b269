// The total row count of a FETCH reply against the reply itself, through
// a peer whose FETCH replies get a rewritten total: negative, 0, or one
// below the rows the same reply delivers (its start row plus its rows).
// Such a reply is refused as broken (-70101) in the row and the batch
// form, with bound columns and with nothing bound, whether the replies
// are validated (the session then ends, as on any broken reply) or only
// parsed; parsed, it changes nothing: the rows held before stay held and
// the result reads on whole once the replies are right again.
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"

namespace {

constexpr int TOTAL_ROWS = 300;
constexpr ulength TOTAL_ROWSET = 100;

enum class bad_total_kind { NEGATIVE, ZERO, BELOW_DELIVERED };

// The total a rewritten reply announces: -1, 0, or one below the last row
// it delivers.
int64_t bad_total(bad_total_kind b, const qzp::bytes& req, const qzp::bytes& reply) {
  int64_t first = 0;
  uint32_t rows = 0;
  std::memcpy(&first, req.data() + 20, 8);
  std::memcpy(&rows, reply.data() + 28, 4);
  switch (b) {
    case bad_total_kind::NEGATIVE: return -1;
    case bad_total_kind::ZERO: return 0;
    case bad_total_kind::BELOW_DELIVERED: return first - 1 + rows - 1;
  }
  return 0;
}

struct FetchTotal : CoreFixture, ::testing::WithParamInterface<std::tuple<bool, bool, bool>> {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* peer = nullptr;
  dhstmt stmt = nullptr;
  bool batch = std::get<0>(GetParam());
  bool bound = std::get<1>(GetParam());
  bool validated = std::get<2>(GetParam());
  sdint4 ids[TOTAL_ROWSET];
  slength ind[TOTAL_ROWSET];

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_server& p = start_peer();
    peer = &p;
    qzp::demo_options o;
    o.batch = batch;
    o.max_reply_rows = 100;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int id = 1; id <= TOTAL_ROWS; ++id) data.push_back({int_cell(id)});
    demo->load("T", {{"ID", 7, 4, 0}}, data);
  }
  // A new session: a reply the validator refuses ends the one it came on.
  void fresh() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_logout(con);
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    static_cast<dpi_con*>(con)->msg_validate = validated ? 1 : 0;
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (peer != nullptr) peer->on_reply(nullptr);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }

  // The next FETCH reply that carries rows gets the bad total.
  void spoil_next(bad_total_kind b) {
    peer->on_reply([b, armed = std::make_shared<bool>(true)](const qzp::bytes& req, qzp::bytes& reply) {
      if (!*armed || req.size() < 64 || reply.size() < 64 || qzp::decode_header(req.data()).cmd != 7) return;
      int32_t ret = 0;
      std::memcpy(&ret, reply.data() + 10, 4);
      if (ret < 0) return;
      const int64_t total = bad_total(b, req, reply);
      std::memcpy(reply.data() + 20, &total, 8);
      *armed = false;
    });
  }

  void expect_rows(sdint2 orientation, slength offset, int first_id, ulength rows) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation << " offset " << offset);
    std::fill(ids, ids + TOTAL_ROWSET, -1);
    ulength got = 0;
    ASSERT_EQ(dpi_fetch_scroll(stmt, orientation, offset, &got), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(got, rows);
    if (bound) {
      for (ulength k = 0; k < rows; ++k) EXPECT_EQ(ids[k], first_id + static_cast<int>(k));
    }
  }
};

}  // namespace

TEST_P(FetchTotal, ATotalBelowTheRowsDeliveredIsRefused) {
  for (const bad_total_kind b : {bad_total_kind::NEGATIVE, bad_total_kind::ZERO, bad_total_kind::BELOW_DELIVERED}) {
    SCOPED_TRACE(testing::Message() << "bad total " << static_cast<int>(b));
    fresh();
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(DSQL_CURSOR_STATIC), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(TOTAL_ROWSET), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID FROM T")), DSQL_SUCCESS) << stmt_text();
    if (bound) {
      ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, 4, ind), DSQL_SUCCESS);
    }
    expect_rows(DSQL_FETCH_NEXT, 0, 1, 100);
    spoil_next(b);
    ulength got = 0;
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &got), DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{DPI_ERR_INVALID_COMM_MSG}) << stmt_text();
    peer->on_reply(nullptr);
    if (validated) continue;
    // The rows held before are held still: no request for them.
    const int fetches = demo->count(7);
    expect_rows(DSQL_FETCH_ABSOLUTE, 1, 1, 100);
    EXPECT_EQ(demo->count(7), fetches);
    expect_rows(DSQL_FETCH_NEXT, 0, 101, 100);
    expect_rows(DSQL_FETCH_NEXT, 0, 201, 100);
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &got), DSQL_NO_DATA);
    expect_rows(DSQL_FETCH_LAST, 0, 201, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndReads, FetchTotal, ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool, bool>>& i) {
                           return std::string(std::get<0>(i.param) ? "Batch" : "Rows") + "_" +
                                  (std::get<1>(i.param) ? "Bound" : "NothingBound") + "_" +
                                  (std::get<2>(i.param) ? "Validated" : "ParsedOnly");
                         });
