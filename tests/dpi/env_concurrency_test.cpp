// One environment shared by eight threads that allocate and free
// connections, fail calls on the environment and read its diagnostics at
// once: the environment's diagnostics and connection list stay consistent
// (ThreadSanitizer reports any unguarded access), and the live-handle
// registry ends with the handles it began with.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dpi/con/dpi_hhead.h"
#include "dpi/con/dpi_hreg.h"
#include "qzdpi.h"

TEST(EnvironmentConcurrency, ConnectionsFromEightThreadsOnOneEnvironment) {
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  const u64 cons_before = dpi_hreg_count(DPI_HNDL_CON);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([env, &bad] {
      for (int i = 0; i < 150; ++i) {
        dhcon con = nullptr;
        if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) ++bad;
        // A failing call writes the environment's diagnostics.
        if (dpi_alloc_con(env, nullptr) != DSQL_ERROR) ++bad;
        sdint4 code = 0;
        sdbyte text[256];
        sdint2 len = 0;
        const DPIRETURN rc = dpi_get_diag_rec(DSQL_HANDLE_ENV, env, 1, &code, text, sizeof text, &len);
        if (rc != DSQL_SUCCESS && rc != DSQL_NO_DATA) ++bad;
        if (dpi_free_con(con) != DSQL_SUCCESS) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(dpi_hreg_count(DPI_HNDL_CON), cons_before);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}
