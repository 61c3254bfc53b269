// Asynchronous execution over every transport of the loopback peer: while
// the server works on the request each call answers "still executing" at
// once, and once the reply is there the call completes with the
// statement's result, also when a liveness look at the port (which over
// TLS draws the reply's record off the socket into the TLS layer) came
// between.  Over reliable UDP the server probes the waiting client
// meanwhile; over IPC and RDMA the port has no socket to poll.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/vioudp.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "dpi/wire/transport_kind.h"
#include "peer_demo.h"
#include "qz/comm.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using poll_clock = std::chrono::steady_clock;

// Protocol seconds of the reliable UDP transport shortened, so that the
// server's probes come while the request runs.
struct UdpUnitGuard {
  u32 saved = g_vioudp_unit_ms;
  explicit UdpUnitGuard(u32 ms) { g_vioudp_unit_ms = ms; }
  ~UdpUnitGuard() { g_vioudp_unit_ms = saved; }
};

constexpr uint32_t ASYNC_WORK_US = 400000;                   // the server's time on the INSERT
constexpr auto ASYNC_QUICK = std::chrono::milliseconds(150);  // a call that does not wait for the reply
constexpr auto ASYNC_PATIENCE = std::chrono::seconds(10);     // the reply has come by then

// A reply that once begun takes longer than this is a lost link: a call
// that waits for a reply it wrongly took for there fails within it.
constexpr u32 ASYNC_DETECT_LIMIT_S = 3;

struct AsyncPoll : CoreFixture, ::testing::WithParamInterface<via> {
  TempDir certs{"qzcerts"};
  TempDir ipc_home{"qzipc"};
  TempDir sock{"qzsock", TempDir::SOCKETS};
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  u32 saved_limit = dpi_mdl_get_detect_timeout();

  void SetUp() override {
    CoreFixture::SetUp();
    dpi_mdl_set_detect_timeout(ASYNC_DETECT_LIMIT_S);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_mdl_set_detect_timeout(saved_limit);
    CoreFixture::TearDown();
  }
  dpi_con* c() { return static_cast<dpi_con*>(con); }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }

  // A peer on the transport with table T (ID 1), logged in to.
  ::testing::AssertionResult open(via l) {
    qzp::peer_options po;
    po.threaded = l == via::RDMA;
    if (l == via::TLS) {
      po.tls_kind = 1;
      po.tls_dir = certs / "server";
    }
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    if (!start_on(p, l, sock.path)) return ::testing::AssertionFailure() << "the peer did not start";
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    demo->load("T", {{"ID", 7, 4, 0}}, {{int_cell(1)}});
    const std::string server = client_on(con, l, p);
    const std::string client_dir = certs / "client";
    dpi_set_con_attr(con, DSQL_ATTR_SSL_PATH, const_cast<char*>(l == via::TLS ? client_dir.c_str() : ""), DSQL_NTS);
    if (login(server) != DSQL_SUCCESS)
      return ::testing::AssertionFailure() << "login: " << text();
    if (dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) return ::testing::AssertionFailure() << "no statement";
    return ::testing::AssertionSuccess();
  }
  void close() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
    EXPECT_TRUE(peers.back()->errors().empty()) << peers.back()->errors()[0];
    peers.back()->stop();
    demo.reset();
  }
  // One call of the pending execution: its result; *slow when it did not
  // come back at once.
  DPIRETURN poll(bool* slow) {
    const auto t0 = poll_clock::now();
    const DPIRETURN rc = dpi_exec(stmt);
    if (poll_clock::now() - t0 > ASYNC_QUICK) *slow = true;
    return rc;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    if (dpi_exec_direct(stmt, sb("SELECT ID FROM T")) != DSQL_SUCCESS) {
      ADD_FAILURE() << stmt_text();
      return out;
    }
    sdint4 v = 0;
    slength ind = 0;
    dpi_bind_col(stmt, 1, DSQL_C_SLONG, &v, sizeof v, &ind);
    ulength n = 0;
    while (dpi_fetch(stmt, &n) == DSQL_SUCCESS) out.push_back(v);
    dpi_close_cursor(stmt);
    return out;
  }

  // The asynchronous INSERT: "still executing" at once while the server
  // works, then complete after the reply came and a liveness look.
  void run(via l) {
    ASSERT_TRUE(open(l));
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO T VALUES (42)")), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    demo->row_work(ASYNC_WORK_US);
    ASSERT_EQ(dpi_exec(stmt), DSQL_STILL_EXECUTING) << stmt_text();
    const auto give_up = poll_clock::now() + ASYNC_PATIENCE;
    while (demo->working() == 0 && poll_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(demo->working(), 1) << "the request never reached the store";
    bool slow = false;
    DPIRETURN rc = DSQL_STILL_EXECUTING;
    int still = 0;
    while (rc == DSQL_STILL_EXECUTING && demo->working() != 0 && poll_clock::now() < give_up) {
      rc = poll(&slow);
      still += rc == DSQL_STILL_EXECUTING ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(slow) << "a call waited for the reply";
    EXPECT_GT(still, 0);
    EXPECT_EQ(rc, DSQL_STILL_EXECUTING) << "the call completed before the server answered";
    // The reply is on its way; a liveness look at the port finds the link
    // up (over TLS it reads the reply's record into the TLS layer).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(comm_check_port_closed(c()->svr[0].cport), 0);
    while (rc == DSQL_STILL_EXECUTING && poll_clock::now() < give_up) {
      rc = poll(&slow);
      if (rc == DSQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(rc, DSQL_SUCCESS) << stmt_text();
    EXPECT_FALSE(slow) << "a call waited for the reply";
    demo->row_work(0);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
    EXPECT_EQ(ids(), (std::vector<int>{1, 42}));
    close();
  }
};

}  // namespace

// Each transport a connection of its own: a call left pending on one does
// not hold the next.  QZ_HOME keys the IPC objects (a directory of the
// test's own) and, for RDMA, leads to the stand-in verbs and
// connection-manager libraries under QZ_HOME/bin.
TEST_P(AsyncPoll, StillExecutingUntilTheReplyThenComplete) {
  const via l = GetParam();
  if (l == via::TLS) {
    ASSERT_TRUE(make_certs(certs.path, "ca"));
  }
  EnvGuard home("QZ_HOME", l == via::RDMA ? std::string(QZT_RDMA_STUB_HOME) : ipc_home.path);
  UdpUnitGuard unit(50);
  run(l);
}

INSTANTIATE_TEST_SUITE_P(Transports, AsyncPoll,
                         ::testing::Values(via::TCP, via::UNIX, via::TLS, via::IPC, via::UDP_SINGLE, via::UDP_MULTI,
                                           via::RDMA),
                         [](const ::testing::TestParamInfo<via>& i) { return name_of(i.param); });
