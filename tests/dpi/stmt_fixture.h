// A logged-in connection to the loopback peer with its statement engine,
// and a statement on it, for the statement tests; helpers to read the
// requests the peer decoded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_stmt.h"
#include "peer_engine.h"
#include "peer_stmt.h"

struct StmtFixture : CoreFixture {
  qzp::peer_server* peer = nullptr;
  std::unique_ptr<qzp::peer_engine> engine;
  dhstmt stmt = nullptr;

  // Starts the peer (options and engine options given) and logs in.
  void open(qzp::peer_options opt = {}, qzp::engine_options eng = {}) {
    peer = &start_peer(std::move(opt));
    engine = std::make_unique<qzp::peer_engine>(*peer, std::move(eng));
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  dpi_stmt* s() const { return static_cast<dpi_stmt*>(stmt); }
  dpi_con* c() const { return static_cast<dpi_con*>(con); }
  std::vector<int> stmt_codes() const { return api_diag_codes(DSQL_HANDLE_STMT, stmt); }
  // Commands the peer decoded after the login.
  std::vector<int> cmds_since(size_t from) {
    std::vector<int> all = commands(*peer);
    return std::vector<int>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  size_t mark() { return commands(*peer).size(); }
  // Texts of the PREPARE requests (command 5) the peer decoded.
  std::vector<std::string> prepared_texts() {
    std::vector<std::string> out;
    for (const auto& r : peer->requests()) {
      if ((r[4] | (r[5] << 8)) != 5) continue;
      size_t end = 64;
      while (end < r.size() && r[end] != 0) ++end;
      out.emplace_back(r.begin() + 64, r.begin() + static_cast<long>(end));
    }
    return out;
  }
};

// A parameter described by the server.
inline qzp::desc_rec described(uint32_t type, int32_t prec, uint16_t mode = 0) {
  qzp::desc_rec d;
  d.type = type;
  d.prec = prec;
  d.mode = mode;
  return d;
}
