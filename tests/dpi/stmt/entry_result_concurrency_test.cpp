// Every API entry that holds a connection's lock hands its result to its
// guard (dpi_use::done): that is how a kill beside the call learns whether
// it ended it.  An entry that forgets it is counted by the guard; this
// file checks the count after every test of the program, so that any path
// of an entry the suite runs without its result fails the test that ran
// it.  (Named as a concurrency test so that the ThreadSanitizer program,
// which runs the kill tests, carries the check too.)
#include <gtest/gtest.h>

#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

namespace {

// Misses a test makes on purpose (the test of the count itself).
u64 g_expected = 0;

struct missed_results_check : ::testing::EmptyTestEventListener {
  u64 before = 0;
  void OnTestStart(const ::testing::TestInfo&) override {
    before = dpi_use_missed_results();
    g_expected = 0;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const u64 missed = dpi_use_missed_results() - before;
    if (missed != g_expected)
      ADD_FAILURE() << missed - g_expected << " API entries gave the call lock back without their result (dpi_use::done)";
  }
};

const bool g_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new missed_results_check);
  return true;
}();

}  // namespace

// The guard counts an entry that holds a lock and returns without done,
// and only that: a pin alone, or a call that hands its result on, is no
// miss.
TEST(EntryResult, AGuardThatGivesItsLockBackWithoutTheResultIsCounted) {
  ASSERT_TRUE(g_installed);
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  const u64 before = dpi_use_missed_results();
  {
    dhcon h = con;
    const dpi_use pin(h, DPI_HNDL_CON, DPI_USE_PIN);
  }
  {
    dhcon h = con;
    const dpi_use use(h, DPI_HNDL_CON);
    EXPECT_EQ(use.done(DSQL_SUCCESS), DSQL_SUCCESS);
  }
  EXPECT_EQ(dpi_use_missed_results(), before);
  {
    dhcon h = con;
    const dpi_use forgot(h, DPI_HNDL_CON);
  }
  EXPECT_EQ(dpi_use_missed_results(), before + 1);
  g_expected = 1;
  EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}
