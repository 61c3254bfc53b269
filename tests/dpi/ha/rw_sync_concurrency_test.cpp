// The replay queue of a read-write pair under several sending threads: one
// thread replays the queued session statement (its own requests pass),
// the others wait for it, and the statement runs once.
#include <thread>
#include <vector>

#include "dpi/ha/dpi_rw_sync.h"
#include "rw_pair.h"

TEST_F(RwPair, ThreadsWaitForTheOneReplayingTheQueue) {
  ASSERT_EQ(login_pair(100), DSQL_SUCCESS) << text();
  constexpr int N = 4;
  std::vector<dhstmt> stmts;
  for (int i = 0; i < N; ++i) stmts.push_back(stmt());
  tz_refusals = 1;
  ASSERT_EQ(run(stmts[0], rwt::SET_TZ), DSQL_SUCCESS);
  ASSERT_EQ(c()->sync_count, 1u);
  const long before = rwt::count_of(rwt::prepared(*standby), rwt::SET_TZ);
  tz_delay_ms = 150;  // the replay is still running when the others arrive
  std::vector<std::thread> threads;
  std::vector<DPIRETURN> rcs(N, DSQL_ERROR);
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] { rcs[static_cast<size_t>(i)] = run(stmts[static_cast<size_t>(i)], "UPDATE T SET A = 1"); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < N; ++i) EXPECT_EQ(rcs[static_cast<size_t>(i)], DSQL_SUCCESS) << i;
  EXPECT_EQ(rwt::count_of(rwt::prepared(*standby), rwt::SET_TZ) - before, 1);
  EXPECT_EQ(rwt::count_of(rwt::prepared(*prim), "UPDATE T SET A = 1"), N);
  EXPECT_EQ(c()->sync_count, 0u);
  for (dhstmt s : stmts) EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}
