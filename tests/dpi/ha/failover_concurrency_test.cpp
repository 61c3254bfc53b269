// Threads that send on one connection while its server is lost, each as a
// call does (holding the connection's call lock): the call that finds the
// link down runs the switch, the others wait for the lock and send on the
// new server, and the connection moves once (ThreadSanitizer reports any
// unguarded access to the switch state).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_link.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_msg.h"
#include "peer_server.h"
#include "qzdpi.h"
#include "support/temp_dir.h"

namespace {

sdbyte* sb(const char* s) { return reinterpret_cast<sdbyte*>(const_cast<char*>(s)); }

i32 ping(dpi_con* c) {
  dpi_con_call_enter(c);
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, DPI_CMD_COMMIT, nullptr);
  const i32 rc = dpi_msg(c, buf);
  dpi_release_con_msgbuf(c, buf);
  dpi_con_call_leave(c);
  return rc;
}

}  // namespace

TEST(FailoverConcurrency, CallsSendingDuringASwitchRunAfterIt) {
  qzp::peer_server a;
  qzp::peer_options slow;
  slow.threaded = true;
  slow.faults.stall_ms = 100;  // the switch's login takes a while
  qzp::peer_server b(slow);
  ASSERT_TRUE(a.start_tcp());
  ASSERT_TRUE(b.start_tcp());
  TempDir dir("qzfailc");
  dir.put("qz_svc.conf", "PEERS=(127.0.0.1:" + std::to_string(a.port()) + ",127.0.0.1:" + std::to_string(b.port()) +
                             ")\n[PEERS]\nEP_SELECTOR=(1)\nAUTO_RECONNECT=(1)\nSWITCH_INTERVAL=(10)\n");
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
  ASSERT_EQ(dpi_login(con, sb("PEERS"), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  auto* c = static_cast<dpi_con*>(con);
  ASSERT_EQ(c->svr[0].host_port, a.port());
  a.stop();
  constexpr int THREADS = 4;
  std::vector<i32> first(THREADS), second(THREADS);
  std::vector<std::thread> ts;
  for (int t = 0; t < THREADS; ++t)
    ts.emplace_back([&, t] {
      first[static_cast<size_t>(t)] = ping(c);
      second[static_cast<size_t>(t)] = ping(c);
    });
  for (auto& t : ts) t.join();
  int switched = 0;
  for (int t = 0; t < THREADS; ++t) {
    // A request either saw the switch (-70065, not sent) or came after it.
    EXPECT_TRUE(first[static_cast<size_t>(t)] == -70065 || first[static_cast<size_t>(t)] == 70000)
        << first[static_cast<size_t>(t)];
    switched += first[static_cast<size_t>(t)] == -70065;
    EXPECT_EQ(second[static_cast<size_t>(t)], 70000);
  }
  EXPECT_GE(switched, 1);
  EXPECT_EQ(c->svr[0].host_port, b.port());
  int logins = 0;
  for (const auto& r : b.requests()) logins += (r[4] | (r[5] << 8)) == 1;
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
  b.stop();
}
