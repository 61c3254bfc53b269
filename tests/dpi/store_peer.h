// A qzpeer program with its demo store for a whole test program, and one
// logged-in session with one statement, through the public header only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "peer_process.h"
#include "qzdpi.h"

namespace {

// qzpeer --port 0 --demo rows (or batch), for the whole test program.
class StorePeer {
 public:
  explicit StorePeer(const char* form = "rows") : proc_({"--port", "0", "--demo", form}) {
    if (const int port = proc_.number("port")) server_ = "127.0.0.1:" + std::to_string(port);
  }
  const std::string& server() const { return server_; }

 private:
  peer_process proc_;
  std::string server_;
};

StorePeer& peer() {
  static StorePeer p;
  return p;
}

// The same store answering queries in batch packages.
[[maybe_unused]] StorePeer& batch_peer() {
  static StorePeer p("batch");
  return p;
}

sdbyte* sb(const char* s) { return reinterpret_cast<sdbyte*>(const_cast<char*>(s)); }

std::string diag(sdint2 kind, dhandle h) {
  std::string all;
  sdint4 code = 0;
  sdbyte text[512];
  sdint2 len = 0;
  for (sdint2 n = 1; dpi_get_diag_rec(kind, h, n, &code, text, sizeof text, &len) == DSQL_SUCCESS; ++n)
  {
    char line[600];
    std::snprintf(line, sizeof line, "[%d] %s\n", static_cast<int>(code), reinterpret_cast<char*>(text));
    all += line;
  }
  return all;
}

// One logged-in session with one statement.
struct Session {
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt stmt = nullptr;
  bool ok = false;

  explicit Session(StorePeer& store = peer()) {
    if (dpi_alloc_env(&env) != DSQL_SUCCESS || dpi_alloc_con(env, &con) != DSQL_SUCCESS) return;
    if (dpi_login(con, sb(store.server().c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) {
      ADD_FAILURE() << diag(DSQL_HANDLE_DBC, con);
      return;
    }
    ok = dpi_alloc_stmt(con, &stmt) == DSQL_SUCCESS;
  }
  ~Session() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    if (ok) dpi_logout(con);
    if (con != nullptr) dpi_free_con(con);
    if (env != nullptr) dpi_free_env(env);
  }
  DPIRETURN run(const char* sql) {
    dpi_close_cursor(stmt);
    return dpi_exec_direct(stmt, sb(sql));
  }
  std::string run_ok(const char* sql) {
    const DPIRETURN rc = run(sql);
    return DSQL_SUCCEEDED(rc) ? "" : std::string(sql) + ": " + diag(DSQL_HANDLE_STMT, stmt);
  }
  sdint4 error_code(const char* sql) {
    if (DSQL_SUCCEEDED(run(sql))) return 0;
    sdint4 code = 0;
    sdbyte text[512];
    sdint2 len = 0;
    dpi_get_diag_rec(DSQL_HANDLE_STMT, stmt, 1, &code, text, sizeof text, &len);
    return code;
  }
  // The first column of every row of a query, as text ("NULL" for NULL).
  std::vector<std::string> column1(const char* sql) {
    std::vector<std::string> out;
    if (!DSQL_SUCCEEDED(run(sql))) {
      ADD_FAILURE() << sql << ": " << diag(DSQL_HANDLE_STMT, stmt);
      return out;
    }
    char buf[128];
    slength ind = 0;
    dpi_bind_col(stmt, 1, DSQL_C_NCHAR, buf, sizeof buf, &ind);
    ulength n = 0;
    while (dpi_fetch(stmt, &n) == DSQL_SUCCESS) out.push_back(ind == DSQL_NULL_DATA ? "NULL" : std::string(buf));
    dpi_unbind_columns(stmt);
    return out;
  }
};

}  // namespace
