// Login and a query over the message transports of the loopback peer:
// reliable UDP (protocol 1, single and multi mode) and System V IPC
// (protocol 2, keys under a QZ_HOME of the test's own).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "qz/comm.h"
#include "dpi/demo_cells.h"
#include "peer_demo.h"
#include "support/temp_dir.h"

struct TransportLogin : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  // A peer on the given transport with table T (ID 1..5).
  qzp::peer_server& open(bool udp) {
    qzp::peer_options po;
    po.lob64 = 1;
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    EXPECT_TRUE(udp ? p.start_udp() : p.start_ipc());
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back({int_cell(i)});
    demo->load("T", {{"ID", 7, 4, 0}}, rows);
    return p;
  }
  // SELECT of the whole table: the IDs fetched.
  std::vector<int> ids() {
    std::vector<int> out;
    if (stmt == nullptr && dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) return out;
    dpi_close_cursor(stmt);
    if (!DSQL_SUCCEEDED(dpi_exec_direct(stmt, sb("SELECT ID FROM T")))) {
      ADD_FAILURE() << text();
      return out;
    }
    sdint4 v = 0;
    slength ind = 0;
    dpi_bind_col(stmt, 1, DSQL_C_SLONG, &v, sizeof v, &ind);
    ulength n = 0;
    while (dpi_fetch(stmt, &n) == DSQL_SUCCESS) out.push_back(v);
    return out;
  }
  void end_session() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
};

TEST_F(TransportLogin, ReliableUdpInBothModes) {
  qzp::peer_server& p = open(true);
  const std::vector<int> want = {1, 2, 3, 4, 5};
  for (intptr_t mode : {1, 2}) {
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(mode), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    EXPECT_EQ(static_cast<dpi_con*>(con)->svr[0].cport->vio.kind, VIO_KIND_UDP);
    EXPECT_EQ(ids(), want) << mode;
    end_session();
  }
  EXPECT_TRUE(p.errors().empty());
}

// Small round trips over reliable UDP, one after another, as an
// application makes them: each (a statement allocated, a query executed,
// the statement freed) comes back at loopback speed.  When a side leaves a
// block of the next message unseen, the sender waits for its
// retransmission time-out (3 seconds at least) before the call goes on.
TEST_F(TransportLogin, ReliableUdpRoundTripsNeverWaitForARetransmission) {
  using clock = std::chrono::steady_clock;
  qzp::peer_server& p = open(true);
  constexpr int ROUNDS = 30;
  // Generous for a loaded machine, far below one retransmission time-out.
  constexpr auto CALL_LIMIT = std::chrono::milliseconds(1000);
  constexpr auto TOTAL_LIMIT = std::chrono::milliseconds(3000);
  for (intptr_t mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "single mode" : "multi mode");
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(mode), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    const auto t0 = clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
      const auto r0 = clock::now();
      dhstmt h = nullptr;
      ASSERT_EQ(dpi_alloc_stmt(con, &h), DSQL_SUCCESS);
      EXPECT_EQ(dpi_exec_direct(h, sb("SELECT ID FROM T")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, h);
      EXPECT_EQ(dpi_free_stmt(h), DSQL_SUCCESS);
      const auto took = clock::now() - r0;
      // One stall is the fault; more rounds would only wait longer.
      ASSERT_LT(took, CALL_LIMIT) << "round " << i << " took "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    EXPECT_LT(clock::now() - t0, TOTAL_LIMIT);
    end_session();
  }
  EXPECT_TRUE(p.errors().empty());
}

TEST_F(TransportLogin, SystemVIpc) {
  TempDir home("qzipc");
  const char* old = std::getenv("QZ_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("QZ_HOME", home.path.c_str(), 1);
  {
    qzp::peer_server& p = open(false);
    const std::vector<int> want = {1, 2, 3, 4, 5};
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0), DSQL_SUCCESS);
      ASSERT_EQ(login("localhost"), DSQL_SUCCESS) << text();
      EXPECT_EQ(static_cast<dpi_con*>(con)->svr[0].cport->vio.kind, VIO_KIND_IPC);
      EXPECT_EQ(ids(), want);
      end_session();
    }
    EXPECT_TRUE(p.errors().empty());
    p.stop();
  }
  if (old != nullptr)
    setenv("QZ_HOME", saved.c_str(), 1);
  else
    unsetenv("QZ_HOME");
}

// RDMA (protocol 3) with the stand-in verbs and connection-manager
// libraries under QZ_HOME/bin; the peer listens through the library's
// listener.  Without the libraries the login fails and no RDMA library is
// left loaded.
TEST_F(TransportLogin, Rdma) {
  const char* old = std::getenv("QZ_HOME");
  const std::string saved = old != nullptr ? old : "";
  TempDir empty("qzrdma");
  setenv("QZ_HOME", empty.path.c_str(), 1);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(3), 0), DSQL_SUCCESS);
  EXPECT_EQ(login("127.0.0.1:5236"), DSQL_ERROR);
  const std::vector<int> lost = codes();
  setenv("QZ_HOME", QZT_RDMA_STUB_HOME, 1);
  {
    qzp::peer_options po;
    po.lob64 = 1;
    po.threaded = true;
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    ASSERT_TRUE(p.start_rdma());
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back({int_cell(i)});
    demo->load("T", {{"ID", 7, 4, 0}}, rows);
    const std::vector<int> want = {1, 2, 3, 4, 5};
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(3), 0), DSQL_SUCCESS);
      ASSERT_EQ(login("127.0.0.1:" + std::to_string(p.port())), DSQL_SUCCESS) << text() << [&] { std::string s; for (auto& e : p.errors()) s += e + "\n"; return s; }();
      EXPECT_EQ(static_cast<dpi_con*>(con)->svr[0].cport->vio.kind, VIO_KIND_RDMA);
      EXPECT_EQ(ids(), want);
      end_session();
    }
    EXPECT_TRUE(p.errors().empty());
    p.stop();
  }
  if (old != nullptr)
    setenv("QZ_HOME", saved.c_str(), 1);
  else
    unsetenv("QZ_HOME");
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost[0], DPI_ERR_CREATE_SOCKET) << lost[0];
}
