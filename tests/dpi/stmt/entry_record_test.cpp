// Every -1 an API entry returns leaves a record where the call reports.
// The entry's guard (dpi_use::done) gives a -1 that left none a record on
// the entry's handle: -70019 when a step of the call failed for a kill or
// a kill's mark stands, else -70106.  A record the call left on another
// handle it holds (a copy reports on its target), or added on the
// connection behind it (as the subscription calls of a statement do), is
// its report, and the guard adds nothing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/core_test_util.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qz/dpicodes.h"

namespace {

struct EntryRecord : CoreFixture {
  dhdesc d1 = nullptr, d2 = nullptr;
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(login(addr(start_peer())), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_desc(con, &d1), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_desc(con, &d2), DSQL_SUCCESS);
  }
  dpi_con* c() { return static_cast<dpi_con*>(con); }
  static void add(dpi_diag* d, i32 code) { dpi_diag_add_rec(d, code, -1, -1, nullptr, 1, 0); }
  static dpi_diag* diag_of(dhdesc d) { return dpi_handle_diag(d, DPI_HNDL_DESC); }
  std::vector<int> codes_of(dhdesc d) { return api_diag_codes(DSQL_HANDLE_DESC, d); }
};

// A failed call under the guard of d1 (and d2 with `two`) that runs
// `during` under it.
void fail_under_guard(EntryRecord& t, bool two, const std::function<void(EntryRecord&)>& during) {
  dhdesc a = t.d1, b = t.d2;
  if (two) {
    const dpi_use use(a, DPI_HNDL_DESC, b, DPI_HNDL_DESC);
    if (during) during(t);
    EXPECT_EQ(use.done(DSQL_ERROR), DSQL_ERROR);
  } else {
    const dpi_use use(a, DPI_HNDL_DESC);
    if (during) during(t);
    EXPECT_EQ(use.done(DSQL_ERROR), DSQL_ERROR);
  }
}

TEST_F(EntryRecord, AFailureThatLeftNoRecordWhereTheCallReportsGetsOne) {
  using step = std::function<void(EntryRecord&)>;
  const struct {
    const char* what;
    bool two;     // the guard holds d1 and d2
    step before;  // ahead of the call
    step during;  // inside it, under the guard
    std::vector<int> d1_codes;
  } cases[] = {
      {"nothing recorded", false, nullptr, nullptr, {DPI_ERR_INTERNAL}},
      {"a step failed for a kill", false, nullptr, [](EntryRecord& t) { t.c()->kill_hit = 1; }, {DPI_ERR_NETWORK}},
      {"its own record", false, nullptr, [](EntryRecord& t) { add(diag_of(t.d1), DPI_ERR_INVALID_PARAM_VALUE); },
       {DPI_ERR_INVALID_PARAM_VALUE}},
      {"a record on the other handle it holds", true, nullptr,
       [](EntryRecord& t) { add(diag_of(t.d2), DPI_ERR_INVALID_PARAM_VALUE); }, {}},
      {"a record it added on the connection", false, nullptr,
       [](EntryRecord& t) { add(&t.c()->diag, DPI_ERR_INVALID_ARG); }, {}},
      {"a record the connection held before", false,
       [](EntryRecord& t) { add(&t.c()->diag, DPI_ERR_INVALID_ARG); }, nullptr, {DPI_ERR_INTERNAL}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (dpi_diag* d : {diag_of(d1), diag_of(d2), &c()->diag}) dpi_diag_clear(d);
    if (k.before) k.before(*this);
    fail_under_guard(*this, k.two, k.during);
    EXPECT_EQ(codes_of(d1), k.d1_codes);
  }
  // A kill's mark standing (its first step shut the link down): the lost
  // link is the record; the kill's own step then ends it.
  dpi_diag_clear(diag_of(d1));
  dpi_con_shut_link(c());
  fail_under_guard(*this, false, nullptr);
  EXPECT_EQ(codes_of(d1), std::vector<int>{DPI_ERR_NETWORK});
  dpi_kill_con(con);
}

}  // namespace
