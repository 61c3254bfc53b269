// Shared pieces of the client-core tests: the API's diagnostics as strings
// and codes, and a fixture with an environment, a connection and loopback
// test peers to log in to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peer_server.h"
#include "qzdpi.h"

inline std::vector<int> api_diag_codes(sdint2 kind, dhandle h) {
  std::vector<int> out;
  for (sdint2 n = 1;; ++n) {
    sdint4 code = 0;
    if (dpi_get_diag_rec(kind, h, n, &code, nullptr, 0, nullptr) != DSQL_SUCCESS) break;
    out.push_back(code);
  }
  return out;
}

inline std::string api_diag_text(sdint2 kind, dhandle h, sdint2 n = 1) {
  char buf[4096];
  sdint2 len = 0;
  if (dpi_get_diag_rec(kind, h, n, nullptr, reinterpret_cast<sdbyte*>(buf), sizeof buf, &len) != DSQL_SUCCESS) return "";
  return std::string(buf, static_cast<size_t>(len));
}

inline sdbyte* sb(const char* s) { return reinterpret_cast<sdbyte*>(const_cast<char*>(s)); }

// A port of 127.0.0.1 on which nothing listens (connects are refused).
// Creates table L (id INT, note CLOB) and inserts notes[i] with id i + 1
// through one prepared INSERT; the parameters stay bound.
inline void make_note_table(dhstmt stmt, const std::string* notes, int n) {
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE L (id INT, note CLOB)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO L VALUES (?, ?)")), DSQL_SUCCESS);
  for (i32 id = 1; id <= n; ++id) {
    slength len = static_cast<slength>(notes[id - 1].size());
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0,
                             const_cast<char*>(notes[id - 1].data()), len, &len),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  }
}

int refused_port();

// A certificate authority and certificates made with the openssl program
// in dir: server-cert.pem (signed by the CA of subdirectory server_ca_dir,
// "ca" or "other") and server-key.pem in dir/server, client-cert.pem and
// client-key.pem (common name SYSDBA, signed by "ca") in dir/client, the
// certificate of "ca" as ca-cert.pem in both.  The server's certificate
// names server_name (common name and alternative name; 127.0.0.1 also
// carries ::1 and localhost).
bool make_certs(const std::string& dir, const std::string& server_ca_dir,
                const std::string& server_name = "127.0.0.1");

struct CoreFixture : ::testing::Test {
  dhenv env = nullptr;
  dhcon con = nullptr;
  std::vector<std::unique_ptr<qzp::peer_server>> peers;

  void SetUp() override {
    ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (con != nullptr) {
      dpi_logout(con);
      EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
    }
    if (env != nullptr) {
      EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
    }
    for (auto& p : peers) p->stop();
  }
  qzp::peer_server& start_peer(qzp::peer_options opt = {}) {
    peers.push_back(std::make_unique<qzp::peer_server>(std::move(opt)));
    EXPECT_TRUE(peers.back()->start_tcp());
    return *peers.back();
  }
  static std::string addr(const qzp::peer_server& p) { return "127.0.0.1:" + std::to_string(p.port()); }
  DPIRETURN login(const std::string& server, const char* user = "SYSDBA", const char* pwd = "Sysdba_pw_1") {
    return dpi_login(con, sb(server.c_str()), sb(user), sb(pwd));
  }
  std::vector<int> codes() { return api_diag_codes(DSQL_HANDLE_DBC, con); }
  std::string text(sdint2 n = 1) { return api_diag_text(DSQL_HANDLE_DBC, con, n); }
  // Commands of the requests a peer decoded, in order.
  static std::vector<int> commands(qzp::peer_server& p) {
    std::vector<int> out;
    for (const auto& r : p.requests()) out.push_back(r[4] | (r[5] << 8));
    return out;
  }
};
