// The total row count of a FETCH reply against the reply itself, through
// a peer whose FETCH replies get a rewritten total: negative, 0, or one
// below the rows the same reply delivers (its start row plus its rows).
// Such a reply is refused as broken (-70101) in the row and the batch
// form, with bound columns and with nothing bound, whether the replies
// are validated (the session then ends, as on any broken reply) or only
// parsed; parsed, it changes nothing: the rows held before stay held, the
// cursor stays on them, and the result reads on whole from the rows the
// refused reply was for, on a forward-only cursor as on a static one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qz/dpicodes.h"
#include "total_fixture.h"

namespace {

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

struct FetchTotal : TotalFixture, ::testing::WithParamInterface<std::tuple<bool, bool, bool>> {
  const bool validated = std::get<2>(GetParam());

  FetchTotal() : TotalFixture(std::get<0>(GetParam()), std::get<1>(GetParam())) {}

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
    std::fill(ids, ids + TOTAL_ROWSET_MAX, -1);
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
    for (const slength type : {slength{DSQL_CURSOR_FORWARD_ONLY}, slength{DSQL_CURSOR_STATIC}}) {
      SCOPED_TRACE(testing::Message() << "bad total " << static_cast<int>(b) << ", cursor type " << type);
      fresh(validated);
      ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(type), 0), DSQL_SUCCESS);
      ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(TOTAL_ROWSET_MAX), 0),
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
      if (type == DSQL_CURSOR_STATIC) {
        // The rows held before are held still: no request for them.
        const int fetches = demo->count(7);
        expect_rows(DSQL_FETCH_ABSOLUTE, 1, 1, 100);
        EXPECT_EQ(demo->count(7), fetches);
      }
      // The cursor stayed on rows 1-100: the next rows are those the
      // refused reply was for.
      expect_rows(DSQL_FETCH_NEXT, 0, 101, 100);
      expect_rows(DSQL_FETCH_NEXT, 0, 201, 100);
      EXPECT_EQ(dpi_fetch_scroll(stmt, DSQL_FETCH_NEXT, 0, &got), DSQL_NO_DATA);
      if (type == DSQL_CURSOR_STATIC) expect_rows(DSQL_FETCH_LAST, 0, 201, 100);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndReads, FetchTotal, ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool, bool>>& i) {
                           return TotalFixture::form_name(std::get<0>(i.param), std::get<1>(i.param)) + "_" +
                                  (std::get<2>(i.param) ? "Validated" : "ParsedOnly");
                         });
