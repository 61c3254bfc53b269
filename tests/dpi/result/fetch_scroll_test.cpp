// Scrolling back over rows the client no longer holds, against the test
// peer's demo store, in the row and the batch form, on each scrollable
// cursor kind, with bound columns and with nothing bound (then get data
// scroll_reads a rowset of one): a result of 250 rows whose opening reply holds
// the first 100 and whose FETCH replies hold every row asked for, so that
// one FETCH can bring every row left.  Once every row has been received
// the rows before the held ones must still be asked for and given: after
// ABSOLUTE 101, after reading forward to the end.  A cursor past its end
// (forward-only too) answers no data without a request, and a server
// that refuses a row gives its error, never no data.
//
// At the edges of the rows held: a rowset whose rows run past a total the
// server announced only with its last rows answers no data there without
// a request; a batch reply whose packages fail to decode leaves the batch
// held before readable.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "peer_batch.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"

namespace {

constexpr int SCROLL_ROWS = 250;
constexpr slength SCROLL_TEXT_ROOM = 16;
constexpr int32_t SCROLL_REFUSED = -6001;

std::string scroll_text(int id) { return "n" + std::to_string(id); }

enum class scroll_reads { BOUND, NOTHING_BOUND };

struct FetchScroll : CoreFixture, ::testing::WithParamInterface<std::tuple<bool, slength, scroll_reads>> {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* peer = nullptr;
  dhstmt stmt = nullptr;
  bool batch = std::get<0>(GetParam());
  slength kind = std::get<1>(GetParam());
  scroll_reads how = std::get<2>(GetParam());
  ulength rowset = 1;
  std::vector<sdint4> ids;
  std::vector<char> texts;
  std::vector<slength> id_ind, s_ind;
  bool unknown_totals = false;  // totals announced only with the last rows
  uint32_t reply_rows = 1000;   // rows at most per FETCH reply

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_server& p = start_peer();
    peer = &p;
    qzp::demo_options o;
    o.batch = batch;
    o.unknown_total = unknown_totals;
    o.max_reply_rows = reply_rows;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int id = 1; id <= SCROLL_ROWS; ++id) data.push_back({int_cell(id), text_cell(scroll_text(id))});
    demo->load("T", {{"ID", 7, 4, 0}, {"S", 2, 20, 0}}, data);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (peer != nullptr) peer->on_reply(nullptr);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }

  // The query on a cursor of the kind (or forward-only), in rowsets of n.
  void open(ulength n, slength cursor_type) {
    dpi_close_cursor(stmt);
    dpi_unbind_columns(stmt);
    rowset = n;
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(cursor_type), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(n), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID, S FROM T")), DSQL_SUCCESS) << stmt_text();
    ids.assign(n, 0);
    texts.assign(n * SCROLL_TEXT_ROOM, 0);
    id_ind.assign(n, 0);
    s_ind.assign(n, 0);
    if (how == scroll_reads::BOUND) {
      ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids.data(), 4, id_ind.data()), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, texts.data(), SCROLL_TEXT_ROOM, s_ind.data()), DSQL_SUCCESS);
    }
  }

  // A scroll that must give the rows first_id.. (rows of them), each read
  // and checked: from the bound columns, or by get data on a rowset of one.
  void expect_rows(sdint2 orientation, slength offset, int first_id, ulength rows) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation << " offset " << offset);
    ulength got = 0;
    ASSERT_EQ(dpi_fetch_scroll(stmt, orientation, offset, &got), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(got, rows);
    if (how == scroll_reads::BOUND) {
      for (ulength k = 0; k < rows; ++k) {
        const int id = first_id + static_cast<int>(k);
        EXPECT_EQ(ids[k], id);
        EXPECT_EQ(std::string(&texts[k * SCROLL_TEXT_ROOM]), scroll_text(id)) << "row " << id;
      }
    } else if (rowset == 1) {
      sdint4 id = 0;
      char s[SCROLL_TEXT_ROOM] = {};
      slength ii = 0, si = 0;
      ASSERT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &id, 4, &ii), DSQL_SUCCESS) << stmt_text();
      ASSERT_EQ(dpi_get_data(stmt, 2, DSQL_C_NCHAR, s, SCROLL_TEXT_ROOM, &si), DSQL_SUCCESS) << stmt_text();
      EXPECT_EQ(id, first_id);
      EXPECT_EQ(std::string(s), scroll_text(first_id));
    }
  }
};

struct FetchScrollEnd : FetchScroll {
  FetchScrollEnd() {
    unknown_totals = true;
    reply_rows = 100;
  }
};

struct FetchScrollHeld : FetchScroll {};

// The FETCH replies, from the next one on, rewritten by edit.
void scroll_spoil_fetches(qzp::peer_server* peer, std::function<void(qzp::bytes&)> edit) {
  peer->on_reply([edit](const qzp::bytes& req, qzp::bytes& reply) {
    if (req.size() >= 64 && reply.size() >= 64 && qzp::decode_header(req.data()).cmd == 7) edit(reply);
  });
}

}  // namespace

// ABSOLUTE 101 receives rows 101-250, the last of the result: each way
// back from there reaches its rows.
TEST_P(FetchScroll, BackFromTheLastRowsReceived) {
  const struct {
    sdint2 orientation;
    slength offset;
    int id;
  } back[] = {{DSQL_FETCH_FIRST, 0, 1}, {DSQL_FETCH_PRIOR, 0, 100}, {DSQL_FETCH_RELATIVE, -40, 61}};
  for (const auto& b : back) {
    open(1, kind);
    expect_rows(DSQL_FETCH_ABSOLUTE, 101, 101, 1);
    expect_rows(b.orientation, b.offset, b.id, 1);
    expect_rows(DSQL_FETCH_NEXT, 0, b.id + 1, 1);
  }
  // Each row before the held ones in turn, from 100 down to 1.
  open(1, kind);
  expect_rows(DSQL_FETCH_ABSOLUTE, 101, 101, 1);
  for (int id = 100; id >= 1; --id) expect_rows(DSQL_FETCH_ABSOLUTE, id, id, 1);
  expect_rows(DSQL_FETCH_ABSOLUTE, SCROLL_ROWS, SCROLL_ROWS, 1);
}

// Forward to the end in rowsets of 100, then every way back.  A
// forward-only cursor at its end answers no data without a request.
TEST_P(FetchScroll, BackAfterReadingToTheEnd) {
  for (const slength type : {slength{DSQL_CURSOR_FORWARD_ONLY}, kind}) {
    SCOPED_TRACE(testing::Message() << "cursor type " << type);
    open(100, type);
    expect_rows(DSQL_FETCH_NEXT, 0, 1, 100);
    expect_rows(DSQL_FETCH_NEXT, 0, 101, 100);
    expect_rows(DSQL_FETCH_NEXT, 0, 201, 50);
    const int fetches = demo->count(7);
    ulength got = 0;
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &got), DSQL_NO_DATA);
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &got), DSQL_NO_DATA);
    EXPECT_EQ(demo->count(7), fetches);
  }
  expect_rows(DSQL_FETCH_FIRST, 0, 1, 100);
  expect_rows(DSQL_FETCH_LAST, 0, 151, 100);
  expect_rows(DSQL_FETCH_PRIOR, 0, 51, 100);
  expect_rows(DSQL_FETCH_RELATIVE, -50, 1, 100);
  expect_rows(DSQL_FETCH_ABSOLUTE, 120, 120, 100);
}

// A server that will not give the rows before 101 again: its error.
TEST_P(FetchScroll, ARefusedRowGivesTheServersError) {
  open(1, kind);
  expect_rows(DSQL_FETCH_ABSOLUTE, 101, 101, 1);
  peer->on_reply([](const qzp::bytes& req, qzp::bytes& reply) {
    if (req.size() < 64 || qzp::decode_header(req.data()).cmd != 7) return;
    int64_t first = 0;
    std::memcpy(&first, req.data() + 20, 8);
    if (first < 101) reply = qzp::encode_error_reply(7, SCROLL_REFUSED, "rows before 101 are gone");
  });
  for (const slength row : {1, 50, 100}) {
    ulength got = 0;
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_ABSOLUTE, row, &got), DSQL_ERROR) << row;
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{SCROLL_REFUSED}) << row;
  }
  peer->on_reply(nullptr);
  expect_rows(DSQL_FETCH_FIRST, 0, 1, 1);
}

// Rowsets of 100 over 250 rows whose total comes with the last of them:
// the third rowset's window is sized before the total is known, and its
// rows past the total are no data without a request.
TEST_P(FetchScrollEnd, ARowsetPastTheTotalAnnouncedLateAsksNothingMore) {
  for (const slength type : {slength{DSQL_CURSOR_FORWARD_ONLY}, kind}) {
    SCOPED_TRACE(testing::Message() << "cursor type " << type);
    const int fetches = demo->count(7);
    open(100, type);
    expect_rows(DSQL_FETCH_NEXT, 0, 1, 100);
    expect_rows(DSQL_FETCH_NEXT, 0, 101, 100);
    expect_rows(DSQL_FETCH_NEXT, 0, 201, 50);
    ulength got = 0;
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &got), DSQL_NO_DATA);
    // One FETCH for rows 101-200, one for 201-250.
    EXPECT_EQ(demo->count(7) - fetches, 2);
  }
}

// A batch reply whose packages fail to decode, though their lengths and
// row counts, which the total is checked against, are whole: a package
// whose flags byte is one no package has, and a package of no rows.  The
// fetch fails, and the batch held before is read on without a request.
TEST_P(FetchScrollHeld, ABatchThatFailsToDecodeLeavesTheHeldOneReadable) {
  qzp::bytes empty;
  std::string why;
  ASSERT_TRUE(qzp::encode_package({7, 2}, {}, &empty, &why)) << why;
  const struct {
    const char* what;
    std::function<void(qzp::bytes&)> edit;
  } spoils[] = {
      {"flags byte 0xFF",
       [](qzp::bytes& reply) {
         constexpr size_t flags_at = 64 + 14;
         if (reply.size() > flags_at) reply[flags_at] = 0xFF;
       }},
      {"a package of no rows",
       [&empty](qzp::bytes& reply) {
         qzp::bytes r = qzp::encode_fetch_reply(0, SCROLL_ROWS, 0, empty);
         std::memcpy(r.data(), reply.data(), 4);  // the statement the reply is for
         reply = r;
       }},
  };
  for (const auto& sp : spoils) {
    SCOPED_TRACE(sp.what);
    open(1, kind);
    expect_rows(DSQL_FETCH_ABSOLUTE, 50, 50, 1);
    scroll_spoil_fetches(peer, sp.edit);
    ulength got = 0;
    EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_ABSOLUTE, 150, &got), DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt).size(), 1u) << stmt_text();
    peer->on_reply(nullptr);
    const int fetches = demo->count(7);
    for (int id = 1; id <= 100; id += 33) expect_rows(DSQL_FETCH_ABSOLUTE, id, id, 1);
    EXPECT_EQ(demo->count(7), fetches);
    expect_rows(DSQL_FETCH_ABSOLUTE, 150, 150, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndReads, FetchScrollEnd,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(DSQL_CURSOR_STATIC),
                                            ::testing::Values(scroll_reads::BOUND, scroll_reads::NOTHING_BOUND)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, slength, scroll_reads>>& i) {
                           return std::string(std::get<0>(i.param) ? "Batch" : "Rows") + "_" +
                                  (std::get<2>(i.param) == scroll_reads::BOUND ? "Bound" : "NothingBound");
                         });

INSTANTIATE_TEST_SUITE_P(BatchReads, FetchScrollHeld,
                         ::testing::Combine(::testing::Values(true), ::testing::Values(DSQL_CURSOR_STATIC),
                                            ::testing::Values(scroll_reads::BOUND, scroll_reads::NOTHING_BOUND)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, slength, scroll_reads>>& i) {
                           return std::string(std::get<2>(i.param) == scroll_reads::BOUND ? "Bound" : "NothingBound");
                         });

INSTANTIATE_TEST_SUITE_P(FormsAndKinds, FetchScroll,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(DSQL_CURSOR_STATIC, DSQL_CURSOR_KEYSET_DRIVEN,
                                                              DSQL_CURSOR_DYNAMIC),
                                            ::testing::Values(scroll_reads::BOUND, scroll_reads::NOTHING_BOUND)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, slength, scroll_reads>>& i) {
                           const slength k = std::get<1>(i.param);
                           return std::string(std::get<0>(i.param) ? "Batch" : "Rows") + "_" +
                                  (k == DSQL_CURSOR_STATIC ? "Static" : k == DSQL_CURSOR_KEYSET_DRIVEN ? "Keyset" : "Dynamic") +
                                  "_" + (std::get<2>(i.param) == scroll_reads::BOUND ? "Bound" : "NothingBound");
                         });
