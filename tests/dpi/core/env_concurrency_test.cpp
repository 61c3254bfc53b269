// One environment shared by threads that allocate and free connections,
// fail calls on the environment, clear and add its diagnostics through the
// wide-text layer's calls and read them at once: the environment's
// diagnostics and connection list stay consistent (ThreadSanitizer reports
// any unguarded access), and the live-handle registry ends with the
// handles it began with.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dpi/core/dpi_hhead.h"
#include "dpi/core/dpi_hreg.h"
#include "qzdpi.h"

namespace {

// n threads, each round allocating a connection, writing the
// environment's diagnostics (a failing call, or with wide_calls the
// clear and add calls), reading them and freeing the connection.  The
// number of calls that answered wrongly.
int churn(dhenv env, int n, int rounds, bool wide_calls) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t)
    threads.emplace_back([env, rounds, wide_calls, &bad] {
      for (int i = 0; i < rounds; ++i) {
        dhcon con = nullptr;
        if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) ++bad;
        if (wide_calls) {
          if (dpi_clear_diag_info(DSQL_HANDLE_ENV, env) != 0) ++bad;
          dpi_add_diag_info(DSQL_HANDLE_ENV, env, DPI_ERR_INVALID_PARAM_VALUE);
        } else if (dpi_alloc_con(env, nullptr) != DSQL_ERROR) {  // writes the environment's diagnostics
          ++bad;
        }
        sdint4 code = 0;
        sdbyte text[256];
        sdint2 len = 0;
        const DPIRETURN rc = dpi_get_diag_rec(DSQL_HANDLE_ENV, env, 1, &code, text, sizeof text, &len);
        if (rc != DSQL_SUCCESS && rc != DSQL_NO_DATA) ++bad;
        if (dpi_free_con(con) != DSQL_SUCCESS) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  return bad.load();
}

}  // namespace

TEST(EnvironmentConcurrency, ConnectionsFromEightThreadsOnOneEnvironment) {
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  const u64 cons_before = dpi_hreg_count(DPI_HNDL_CON);
  EXPECT_EQ(churn(env, 8, 150, false), 0);
  EXPECT_EQ(dpi_hreg_count(DPI_HNDL_CON), cons_before);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}

// The diagnostics calls of the wide-text layer on an environment take the
// environment's lock like every other writer.
TEST(EnvironmentConcurrency, DiagnosticsCallsWhileConnectionsComeAndGo) {
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  EXPECT_EQ(churn(env, 4, 200, true), 0);
  EXPECT_EQ(dpi_clear_diag_info(DSQL_HANDLE_ENV, env), 0);
  dpi_add_diag_info(DSQL_HANDLE_ENV, env, DPI_ERR_INVALID_PARAM_VALUE);
  sdint4 code = 0;
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_ENV, env, 1, &code, nullptr, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(code, DPI_ERR_INVALID_PARAM_VALUE);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}
