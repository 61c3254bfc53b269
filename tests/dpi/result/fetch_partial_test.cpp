// A fetch that fails as a whole after it placed rows: rowsets of 150 over
// FETCH replies of at most 100 rows, the opening reply holding rows
// 1-100, and the FETCH reply for the rest refused (a negative total,
// -70101, only parsed so the session stays).  The fetch answers 1 with the
// rows it placed as the rowset (the rows fetched, DSQL_ROW_NOROW for the
// elements it could not fill, the refusal's record), and the next fetch
// goes on from the first row not placed: in the row and the batch form,
// bound and with nothing bound, forward on a forward-only cursor and by
// absolute position on a static one.  Before, -1 with the rows counted as
// fetched and the cursor past them, so an application that drops a rowset
// on -1 lost them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qz/dpicodes.h"
#include "total_fixture.h"

namespace {

constexpr ulength ROWSET = 150;

struct FetchPartial : TotalFixture, ::testing::WithParamInterface<std::tuple<bool, bool>> {
  sdint4 wide_ids[ROWSET];
  slength wide_ind[ROWSET];
  udint2 status[ROWSET];

  FetchPartial() : TotalFixture(std::get<0>(GetParam()), std::get<1>(GetParam())) {}

  // The next FETCH reply announces a negative total: refused.
  void refuse_next_fetch() {
    peer->on_reply([armed = std::make_shared<bool>(true)](const qzp::bytes& req, qzp::bytes& reply) {
      if (!*armed || req.size() < 64 || reply.size() < 64 || qzp::decode_header(req.data()).cmd != 7) return;
      const int64_t total = -1;
      std::memcpy(reply.data() + 20, &total, 8);
      *armed = false;
    });
  }

  // One fetch: its result, rows and record codes; the ids of the rows (when
  // bound) run from first_id, every element past them has no row.
  void expect_fetch(sdint2 orientation, slength offset, DPIRETURN rc, ulength rows, int first_id,
                    const std::vector<int>& codes) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation << " offset " << offset);
    std::fill(wide_ids, wide_ids + ROWSET, -1);
    std::fill(status, status + ROWSET, 0xEEEE);
    ulength got = 0;
    const DPIRETURN r = orientation == DSQL_FETCH_NEXT ? dpi_fetch(stmt, &got)
                                                       : dpi_fetch_scroll(stmt, orientation, offset, &got);
    EXPECT_EQ(r, rc) << stmt_text();
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), codes);
    ASSERT_EQ(got, rows);
    // Nothing bound, the rows' own elements are not written.
    std::vector<udint2> want_status(status, status + ROWSET);
    std::vector<sdint4> want_ids(ROWSET, -1);
    for (ulength k = 0; k < ROWSET; ++k) {
      if (k >= rows) want_status[k] = DSQL_ROW_NOROW;
      else if (bound) want_status[k] = DSQL_ROW_SUCCESS;
      if (k < rows && bound) want_ids[k] = first_id + static_cast<int>(k);
    }
    EXPECT_EQ(std::vector<udint2>(status, status + ROWSET), want_status);
    EXPECT_EQ(std::vector<sdint4>(wide_ids, wide_ids + ROWSET), want_ids);
  }
};

}  // namespace

TEST_P(FetchPartial, RowsPlacedBeforeAFailureAreReportedAndTheNextFetchGoesOn) {
  for (const slength type : {slength{DSQL_CURSOR_FORWARD_ONLY}, slength{DSQL_CURSOR_STATIC}}) {
    SCOPED_TRACE(testing::Message() << "cursor type " << type);
    const bool forward = type == DSQL_CURSOR_FORWARD_ONLY;
    fresh(false);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(type), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(ROWSET), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_STATUS_PTR, status, 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID FROM T")), DSQL_SUCCESS) << stmt_text();
    if (bound) {
      ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, wide_ids, 4, wide_ind), DSQL_SUCCESS);
    }
    // Forward from row 1, or from row 51 on the static cursor: the rows up
    // to 100 are held, the rest are asked for and refused.
    refuse_next_fetch();
    const int first = forward ? 1 : 51;
    expect_fetch(forward ? DSQL_FETCH_NEXT : DSQL_FETCH_ABSOLUTE, first, DSQL_SUCCESS_WITH_INFO,
                 static_cast<ulength>(101 - first), first, {DPI_ERR_INVALID_COMM_MSG});
    peer->on_reply(nullptr);
    // On from row 101, to the end (its elements past row 300 without rows).
    expect_fetch(DSQL_FETCH_NEXT, 0, DSQL_SUCCESS, ROWSET, 101, {});
    expect_fetch(DSQL_FETCH_NEXT, 0, DSQL_SUCCESS, 50, 251, {});
    ulength got = 0;
    EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_NO_DATA);
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndReads, FetchPartial, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& i) {
                           return TotalFixture::form_name(std::get<0>(i.param), std::get<1>(i.param));
                         });
