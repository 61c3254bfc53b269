// Start and stop from many threads at once: the interlock admits one at a
// time and the count ends where it began.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dpi/core/dpi_mdl.h"
#include "qzdpi.h"

TEST(LibraryStartConcurrency, StartsAndStopsFromManyThreadsKeepTheCount) {
  ASSERT_EQ(dpi_mdl_get_initialized(), 1);
  const i32 n = dpi_mdl_get()->n_fix;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        dpi_init();
        dpi_deinit();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(dpi_mdl_get()->n_fix, n);
  EXPECT_EQ(dpi_mdl_get_initialized(), 1);
}

TEST(LibraryStartConcurrency, AFullStopAndRestartRaceWithEnvironmentAllocation) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        dhenv env = nullptr;
        if (dpi_alloc_env(&env) == DSQL_SUCCESS) dpi_free_env(env);
      }
    });
  for (int i = 0; i < 50; ++i) {
    dpi_init();
    dpi_deinit();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(dpi_mdl_get_initialized(), 1);
}
