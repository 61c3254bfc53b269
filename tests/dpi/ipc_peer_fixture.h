// A client logged in over the System V IPC transport to the test peer's
// demo store, its keys under a QZ_HOME of the test's own: the fixture of the
// tests of what crosses the IPC segment, requests and replies alike.
#pragma once

#include <memory>
#include <string>

#include "dpi/core_test_util.h"
#include "peer_demo.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

struct IpcPeerFixture : CoreFixture {
  TempDir home{"qzipc"};
  std::unique_ptr<EnvGuard> qz_home;
  qzp::peer_server* peer = nullptr;
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  void SetUp() override {
    qz_home = std::make_unique<EnvGuard>("QZ_HOME", home.path);
    CoreFixture::SetUp();
  }
  // A peer on IPC with the options given serving its demo store, logged in
  // over IPC, a statement.
  void start_ipc_peer(const qzp::peer_options& po, const qzp::demo_options& o) {
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    peer = peers.back().get();
    ASSERT_TRUE(peer->start_ipc());
    demo = std::make_unique<qzp::peer_demo>(*peer, o);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0), DSQL_SUCCESS);
    ASSERT_EQ(login("localhost"), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
    EXPECT_TRUE(peer == nullptr || peer->errors().empty());
    qz_home.reset();
  }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }
};
