// A cancelled asynchronous call that a call on the connection drops while
// another thread still polls the statement that owns it, against the test
// peer's demo store: the server refuses the cancel and works on until the
// test lets it finish.  The connection call (a commit, or a new statement)
// either finds the statement in the poller's hands (and the call still
// pending: the function-sequence refusal, tried again) or takes the
// statement, collects and drops its reply; the poller ends with its call
// completed, or, when it was dropped, with a new call of its own completed.
// Neither thread waits for a reply the other one read, and the link stays
// in step.
// Also built for ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dpi/core_test_util.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"

namespace async_drop_race {

using namespace std::chrono_literals;

// Waits (up to 20 s) until cond holds.
template <typename F>
bool wait_for(F cond) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Served {
  std::unique_ptr<qzp::peer_server> server;
  std::unique_ptr<qzp::peer_demo> store;
  Served() {
    qzp::peer_options po;
    po.threaded = true;
    server = std::make_unique<qzp::peer_server>(po);
    EXPECT_TRUE(server->start_tcp());
    qzp::demo_options opt;
    opt.refuse_cancel = -2007;
    store = std::make_unique<qzp::peer_demo>(*server, opt);
  }
  ~Served() { server->stop(); }
};

enum class ConCall { COMMIT, ALLOC_STMT };

// The connection call; DSQL_ERROR with the function-sequence refusal while
// an asynchronous call keeps the connection busy.
DPIRETURN con_call(dhcon con, ConCall what) {
  if (what == ConCall::COMMIT) return dpi_commit(con);
  dhstmt s = nullptr;
  const DPIRETURN rc = dpi_alloc_stmt(con, &s);
  if (rc == DSQL_SUCCESS) {
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
  }
  return rc;
}

TEST(AsyncDropRace, AConnectionCallDropsACancelledCallOnlyWhenNoOneElseHoldsItsStatement) {
  Served s;
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  const std::string server = "127.0.0.1:" + std::to_string(s.server->port());
  ASSERT_EQ(dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  dhstmt setup = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &setup), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(setup, sb("CREATE TABLE a (n INT)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_free_stmt(setup), DSQL_SUCCESS);
  for (const ConCall what : {ConCall::COMMIT, ConCall::ALLOC_STMT, ConCall::COMMIT, ConCall::ALLOC_STMT}) {
    SCOPED_TRACE(static_cast<int>(what));
    dhstmt h = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &h), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(h, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    s.store->row_work(60000000);
    ASSERT_EQ(dpi_exec_direct(h, sb("INSERT INTO a VALUES (1)")), DSQL_STILL_EXECUTING);
    ASSERT_TRUE(wait_for([&] { return s.store->working() == 1; }));
    // The server refuses the cancel: the call stays pending, marked.
    EXPECT_EQ(dpi_cancel(h), DSQL_ERROR);
    DPIRETURN polled = DSQL_STILL_EXECUTING;
    std::thread poller([&] {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (polled == DSQL_STILL_EXECUTING && std::chrono::steady_clock::now() < end) {
        polled = dpi_exec_direct(h, sb("INSERT INTO a VALUES (1)"));
        std::this_thread::sleep_for(200us);
      }
    });
    std::thread release([&] {
      std::this_thread::sleep_for(150ms);
      s.store->row_work(0);
    });
    DPIRETURN rc = DSQL_ERROR;
    EXPECT_TRUE(wait_for([&] {
      rc = con_call(con, what);
      if (rc == DSQL_SUCCESS) return true;
      // Refused while a call keeps the link: the poller's, or the new one
      // it sent after the drop, before this call's request went out.
      const std::vector<int> codes = api_diag_codes(DSQL_HANDLE_DBC, con);
      EXPECT_TRUE(codes == std::vector<int>{DPI_ERR_FUNC_SEQUENCE} || codes == std::vector<int>{DPI_ERR_ASYNC_PENDING})
          << (codes.empty() ? 0 : codes[0]);
      return false;
    }));
    release.join();
    // The poller's call, or the new one it started after the drop, ends.
    poller.join();
    EXPECT_EQ(polled, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, h);
    // The link is in step: the statement and the connection take more work.
    EXPECT_EQ(dpi_exec_direct(h, sb("INSERT INTO a VALUES (2)")), DSQL_STILL_EXECUTING);
    DPIRETURN last = DSQL_STILL_EXECUTING;
    EXPECT_TRUE(wait_for([&] { return (last = dpi_exec_direct(h, sb("INSERT INTO a VALUES (2)"))) != DSQL_STILL_EXECUTING; }));
    EXPECT_EQ(last, DSQL_SUCCESS);
    EXPECT_EQ(con_call(con, what), DSQL_SUCCESS);
    EXPECT_EQ(dpi_free_stmt(h), DSQL_SUCCESS);
  }
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}

}  // namespace async_drop_race
