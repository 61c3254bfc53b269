// The row total of the reply that opens a result, and of a FETCH reply
// that ends the rows, against the rows beside it, through a peer whose
// replies get one field rewritten: in the row and the batch form, with
// bound columns and with nothing bound (get data then reads each row).
//   - An opening reply carrying 100 rows of a 300-row result whose total
//     is -1, 0 or 50 is refused as broken (-70101), validated or only
//     parsed, and a fetch after it delivers no row; a total of exactly
//     the 100 rows carried is only unusual and is believed (100 rows, then
//     no data).
//   - A batch-form opening reply whose head counts 0x7FFFFFFF rows beside
//     a batch of 100 holds the 100 rows decoded: the result reads whole.
//   - An end of rows whose total lies below the 200 rows the cursor has
//     delivered is refused and changes nothing: the cursor stays where it
//     was, so a forward-only one reads on from row 201 and a static one
//     reads every row; a total of exactly 200 is believed.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qz/dpicodes.h"
#include "total_fixture.h"

namespace {

constexpr int64_t EXTOT_KEEP = INT64_MIN;  // a case that leaves the total alone

// The reply that opens the query's result (a query's statement type and
// columns, to any request but FETCH): its total (i64 at 24) and the rows
// its head counts (u32 at 35) rewritten.
void spoil_opening(qzp::bytes& reply, int64_t total, uint32_t head_rows) {
  uint16_t type = 0, cols = 0;
  std::memcpy(&type, reply.data() + 20, 2);
  std::memcpy(&cols, reply.data() + 22, 2);
  if (type != 160 || cols == 0) return;
  if (total != EXTOT_KEEP) std::memcpy(reply.data() + 24, &total, 8);
  if (head_rows != 0) std::memcpy(reply.data() + 35, &head_rows, 4);
}

// A FETCH reply turned into the end of rows with the given total.
void end_of_rows(qzp::bytes& reply, int64_t total) {
  reply.resize(64);
  const int32_t ret = -7036;
  const uint32_t none = 0;
  std::memcpy(reply.data() + 6, &none, 4);
  std::memcpy(reply.data() + 10, &ret, 4);
  std::memcpy(reply.data() + 20, &total, 8);
  std::memcpy(reply.data() + 28, &none, 4);
}

struct ExecTotal : TotalFixture, ::testing::WithParamInterface<std::tuple<bool, bool>> {
  ulength rowset = 1;

  ExecTotal() : TotalFixture(std::get<0>(GetParam()), std::get<1>(GetParam())) {}

  // The query on a cursor of the type: bound, in rowsets of n (at most
  // 100); nothing bound, in rowsets of one.  The result of the execution.
  DPIRETURN open(slength cursor_type, ulength n = TOTAL_ROWSET_MAX) {
    dpi_close_cursor(stmt);
    dpi_unbind_columns(stmt);
    rowset = bound ? n : 1;
    EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(cursor_type), 0), DSQL_SUCCESS);
    EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(rowset), 0), DSQL_SUCCESS);
    const DPIRETURN rc = dpi_exec_direct(stmt, sb("SELECT ID FROM T"));
    if (rc == DSQL_SUCCESS && bound) {
      EXPECT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, 4, ind), DSQL_SUCCESS);
    }
    return rc;
  }
  // The ids of the rows one fetch gives (empty on no data), each read from
  // the bound column or by get data; the fetch's result in *rc.
  std::vector<int> fetch(sdint2 orientation, slength offset, DPIRETURN* rc) {
    std::fill(ids, ids + TOTAL_ROWSET_MAX, -1);
    ulength got = 0;
    *rc = dpi_fetch_scroll(stmt, orientation, offset, &got);
    std::vector<int> out;
    if (*rc != DSQL_SUCCESS) return out;
    for (ulength k = 0; k < got; ++k) {
      if (bound) {
        out.push_back(ids[k]);
        continue;
      }
      sdint4 id = -1;
      slength len = 0;
      const DPIRETURN g = dpi_get_data(stmt, 1, DSQL_C_SLONG, &id, 4, &len);
      EXPECT_EQ(g, DSQL_SUCCESS) << stmt_text();
      out.push_back(g == DSQL_SUCCESS ? id : -1);
    }
    return out;
  }
  // The ids of rows first.. (n of them).
  static std::vector<int> run(int first, int n) {
    std::vector<int> v;
    for (int k = 0; k < n; ++k) v.push_back(first + k);
    return v;
  }
  // NEXT until no data: the ids read, at most the result's rows and one more.
  std::vector<int> read_to_end() {
    std::vector<int> all;
    for (int i = 0; i <= TOTAL_T_ROWS; ++i) {
      DPIRETURN rc = 0;
      const std::vector<int> got = fetch(DSQL_FETCH_NEXT, 0, &rc);
      if (rc == DSQL_NO_DATA) break;
      EXPECT_EQ(rc, DSQL_SUCCESS) << stmt_text();
      if (rc != DSQL_SUCCESS || got.empty()) break;
      all.insert(all.end(), got.begin(), got.end());
    }
    return all;
  }
  // Rows through fetches of the orientation: each must give the rows
  // first_id.. that fit a rowset (n in all from there).
  void expect(sdint2 orientation, slength offset, int first_id, int n) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation << " offset " << offset);
    DPIRETURN rc = 0;
    const std::vector<int> got = fetch(orientation, offset, &rc);
    ASSERT_EQ(rc, DSQL_SUCCESS) << stmt_text();
    EXPECT_EQ(got, run(first_id, std::min<int>(n, static_cast<int>(rowset))));
  }
};

}  // namespace

TEST_P(ExecTotal, AnOpeningTotalBelowItsRowsIsRefused) {
  const struct {
    const char* what;
    int64_t total;
    uint32_t head_rows;  // 0: as sent
    bool batch_only;
    bool refused;
    int rows_read;  // rows the result reads when believed
  } cases[] = {
      {"total -1", -1, 0, false, true, 0},
      {"total 0", 0, 0, false, true, 0},
      {"total 50, below the 100 rows carried", 50, 0, false, true, 0},
      {"total 100, the rows carried", 100, 0, false, false, 100},
      {"head counts 0x7FFFFFFF rows beside 100 decoded", EXTOT_KEEP, 0x7FFFFFFF, true, false, TOTAL_T_ROWS},
  };
  for (const auto& c : cases) {
    if (c.batch_only && !batch) continue;
    for (const slength type : {slength{DSQL_CURSOR_FORWARD_ONLY}, slength{DSQL_CURSOR_STATIC}}) {
      for (const bool validated : {true, false}) {
        if (!c.refused && !validated) continue;
        SCOPED_TRACE(testing::Message() << c.what << ", cursor type " << type << (validated ? ", validated" : ""));
        fresh(validated);
        peer->on_reply([&c](const qzp::bytes& req, qzp::bytes& reply) {
          if (req.size() >= 64 && reply.size() >= 64 && qzp::decode_header(req.data()).cmd != 7)
            spoil_opening(reply, c.total, c.head_rows);
        });
        const DPIRETURN rc = open(type);
        peer->on_reply(nullptr);
        if (c.refused) {
          EXPECT_EQ(rc, DSQL_ERROR);
          EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{DPI_ERR_INVALID_COMM_MSG}) << stmt_text();
          if (validated) continue;
          // The refused result gives no row: a fetch on it delivers
          // nothing.  (A batch's total taken before its rows were stored
          // left the cursor with a total and no rows: the fetch then
          // answered rows that no reply had given.)
          DPIRETURN frc = 0;
          EXPECT_EQ(fetch(DSQL_FETCH_NEXT, 0, &frc), std::vector<int>{});
          EXPECT_NE(frc, DSQL_SUCCESS);
          EXPECT_NE(frc, DSQL_SUCCESS_WITH_INFO);
          // Nothing was lost: the same query reads every row.
          ASSERT_EQ(open(type), DSQL_SUCCESS) << stmt_text();
          EXPECT_EQ(read_to_end(), run(1, TOTAL_T_ROWS));
          continue;
        }
        ASSERT_EQ(rc, DSQL_SUCCESS) << stmt_text();
        EXPECT_EQ(read_to_end(), run(1, c.rows_read));
      }
    }
  }
}

TEST_P(ExecTotal, AnEndOfRowsBelowTheRowsDeliveredIsRefused) {
  const struct {
    const char* what;
    int64_t total;
    bool refused;
  } cases[] = {{"total 0", 0, true}, {"total 199", 199, true}, {"total 200, the rows delivered", 200, false}};
  for (const auto& c : cases) {
    for (const slength type : {slength{DSQL_CURSOR_FORWARD_ONLY}, slength{DSQL_CURSOR_STATIC}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", cursor type " << type);
      fresh(false);
      ASSERT_EQ(open(type, 50), DSQL_SUCCESS) << stmt_text();
      // Rows 1-200 delivered: the opening reply's 100 and one FETCH's.
      for (int id = 1; id <= 200; id += static_cast<int>(rowset)) expect(DSQL_FETCH_NEXT, 0, id, 200 - id + 1);
      peer->on_reply([&c, armed = std::make_shared<bool>(true)](const qzp::bytes& req, qzp::bytes& reply) {
        if (*armed && req.size() >= 64 && reply.size() >= 64 && qzp::decode_header(req.data()).cmd == 7) {
          end_of_rows(reply, c.total);
          *armed = false;
        }
      });
      // The next rows ask the server: forward for a forward-only cursor,
      // back to row 20 for a static one.
      const bool forward = type == DSQL_CURSOR_FORWARD_ONLY;
      DPIRETURN rc = 0;
      (void)fetch(forward ? DSQL_FETCH_NEXT : DSQL_FETCH_ABSOLUTE, forward ? 0 : 20, &rc);
      peer->on_reply(nullptr);
      if (!c.refused) {
        // Believed: the result ends at the total.
        EXPECT_EQ(rc, DSQL_NO_DATA);
        if (forward) continue;
        EXPECT_EQ(fetch(DSQL_FETCH_ABSOLUTE, 201, &rc), std::vector<int>{});
        EXPECT_EQ(rc, DSQL_NO_DATA);
        expect(DSQL_FETCH_ABSOLUTE, 200, 200, 1);
        continue;
      }
      EXPECT_EQ(rc, DSQL_ERROR);
      EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{DPI_ERR_INVALID_COMM_MSG}) << stmt_text();
      // Changed nothing: the rows from 201 on (the rowset the refused fetch
      // was for, asked for again), and every way back, read whole.
      if (forward) {
        EXPECT_EQ(read_to_end(), run(201, TOTAL_T_ROWS - 200));
        continue;
      }
      expect(DSQL_FETCH_ABSOLUTE, 20, 20, TOTAL_T_ROWS - 19);
      expect(DSQL_FETCH_ABSOLUTE, 290, 290, 11);
      EXPECT_EQ(fetch(DSQL_FETCH_ABSOLUTE, 900, &rc), std::vector<int>{});
      EXPECT_EQ(rc, DSQL_NO_DATA);
      expect(DSQL_FETCH_LAST, 0, TOTAL_T_ROWS - static_cast<int>(rowset) + 1, static_cast<int>(rowset));
      expect(DSQL_FETCH_FIRST, 0, 1, TOTAL_T_ROWS);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndReads, ExecTotal, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& i) {
                           return TotalFixture::form_name(std::get<0>(i.param), std::get<1>(i.param));
                         });
