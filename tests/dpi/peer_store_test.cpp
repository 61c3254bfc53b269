// The qzpeer program's demo store as an application meets it, through the
// public header only: several sessions served at once, a transaction per
// session (rows of an open transaction are the session's own until commit,
// gone after rollback), and INSERT with literal values stored or refused.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qzdpi.h"

// Starts one peer process on first use and runs the tests against it through ordinary logins. Each
// Session asks peer() for the address in its constructor, logs in and owns one statement, which
// its run helpers reuse by closing the last cursor before the next execution. The helpers turn
// diagnostics into strings or codes, so a failed comparison prints the reason. The store is shared
// for the life of the program, so the tests use different table names and drop them at the end.
extern char** environ;

namespace {

// qzpeer --port 0 --demo rows, for the whole test program.
class StorePeer {
 public:
  // The child's standard output goes into a pipe, and the line `port N` read from it tells which
  // port was taken. If the pipe fails or the line does not match, server_ stays empty, which the
  // first test asserts against.
  StorePeer() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {QZPEER_PATH, "--port", "0", "--demo", "rows", nullptr};
    posix_spawn(&pid_, QZPEER_PATH, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char line[64] = {};
    // The loop stops one short of the array, so at most 63 bytes are stored and sscanf meets a
    // terminating zero. The parent has closed its own write end by now, so a child that exits
    // without a newline ends the loop by end of file instead of blocking it.
    size_t n = 0;
    while (n + 1 < sizeof line && ::read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
    ::close(out[0]);
    int port = 0;
    if (std::sscanf(line, "port %d", &port) == 1) server_ = "127.0.0.1:" + std::to_string(port);
  }
  ~StorePeer() {
    // A pid of 0 given to kill would signal the test program's own process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  const std::string& server() const { return server_; }

 private:
  pid_t pid_ = 0;
  std::string server_;
};

// The function-local static starts the peer at the first call, safely even from two threads, and
// its destructor stops the process at program exit.
StorePeer& peer() {
  static StorePeer p;
  return p;
}

sdbyte* sb(const char* s) { return reinterpret_cast<sdbyte*>(const_cast<char*>(s)); }

// Records count from 1, and any result other than DSQL_SUCCESS ends the list. A line needs at most
// 527 bytes: 511 of text, 11 for the number, 4 of punctuation and newline, and the zero.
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

  // A constructor cannot use ASSERT to stop the test, so it records the outcome in ok, which
  // becomes true only after the statement exists. Callers assert it before using stmt.
  Session() {
    if (dpi_alloc_env(&env) != DSQL_SUCCESS || dpi_alloc_con(env, &con) != DSQL_SUCCESS) return;
    if (dpi_login(con, sb(peer().server().c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) {
      ADD_FAILURE() << diag(DSQL_HANDLE_DBC, con);
      return;
    }
    ok = dpi_alloc_stmt(con, &stmt) == DSQL_SUCCESS;
  }
  // Handles go in reverse order of creation, with the logout between the statement and the
  // connection. The logout also ends a transaction left open, which the transaction test relies
  // on.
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
  // Returns 0 when the statement succeeds, so a statement wrongly accepted fails the comparison
  // with a negative code. Otherwise the code comes from the first record.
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
    // buf and ind are locals, so the binding must go before they do; the statement outlives this
    // call.
    dpi_unbind_columns(stmt);
    return out;
  }
};

TEST(PeerStore, SessionsAreServedAtOnce) {
  ASSERT_FALSE(peer().server().empty());
  // A failed ASSERT leaves just this lambda, which is why it returns void; the other thread
  // carries on and both are still joined.
  auto flow = [](int k) {
    Session s;
    ASSERT_TRUE(s.ok);
    const std::string t = "flow_" + std::to_string(k);
    EXPECT_EQ(s.run_ok(("CREATE TABLE " + t + " (id INT, name VARCHAR(20))").c_str()), "");
    ASSERT_EQ(dpi_prepare(s.stmt, sb(("INSERT INTO " + t + " VALUES (?, ?)").c_str())), DSQL_SUCCESS);
    sdint4 ids[3] = {1, 2, 3};
    char names[3][8] = {"a", "bb", "ccc"};
    slength lens[3] = {1, 2, 3};
    // The attribute's value travels in the pointer argument itself. With a set size of 3, one
    // dpi_exec sends three rows, stepping 4 bytes through ids and 8 through names; 20 rounds make
    // the 60 rows expected below.
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(3), 0);
    dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids, sizeof ids[0], nullptr);
    dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, names, sizeof names[0], lens);
    for (int round = 0; round < 20; ++round) ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    dpi_unbind_params(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
    EXPECT_EQ(s.column1(("SELECT name FROM " + t).c_str()).size(), 60u);
    EXPECT_EQ(s.run_ok(("DROP TABLE " + t).c_str()), "");
  };
  // The second login used to wait for the first session to end.
  std::thread a(flow, 1), b(flow, 2);
  a.join();
  b.join();
}

TEST(PeerStore, ATransactionIsTheSessionsOwnUntilCommitAndRollbackDropsIt) {
  Session a, b;
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(a.run_ok("CREATE TABLE tx_rows (id INT)"), "");
  // Autocommit goes off after the table is created, so b can query the table while a's inserts are
  // still uncommitted.
  ASSERT_EQ(dpi_set_con_attr(a.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(a.run_ok(("INSERT INTO tx_rows VALUES (" + std::to_string(i) + ")").c_str()), "");
  EXPECT_EQ(a.column1("SELECT id FROM tx_rows").size(), 10u);
  EXPECT_TRUE(b.column1("SELECT id FROM tx_rows").empty());
  ASSERT_EQ(dpi_rollback(a.con), DSQL_SUCCESS);
  EXPECT_TRUE(a.column1("SELECT id FROM tx_rows").empty());
  // Autocommit is still off after the rollback, so this insert belongs to a new transaction and b
  // sees nothing until the commit.
  ASSERT_EQ(a.run_ok("INSERT INTO tx_rows VALUES (41), (42)"), "");
  EXPECT_TRUE(b.column1("SELECT id FROM tx_rows").empty());
  ASSERT_EQ(dpi_commit(a.con), DSQL_SUCCESS);
  EXPECT_EQ(b.column1("SELECT id FROM tx_rows"), (std::vector<std::string>{"41", "42"}));
  {
    // A session that ends with its transaction open leaves nothing behind.
    Session c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(dpi_set_con_attr(c.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
    ASSERT_EQ(c.run_ok("INSERT INTO tx_rows VALUES (99)"), "");
  }
  // The closing brace has run c's destructor, so b counts 41 and 42 but not 99.
  EXPECT_EQ(b.column1("SELECT id FROM tx_rows").size(), 2u);
  EXPECT_EQ(b.run_ok("DROP TABLE tx_rows"), "");
}

TEST(PeerStore, LiteralValuesAreStoredOrTheStatementIsRefused) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE lit (n INT, t VARCHAR(10), d DOUBLE, x DEC(10,2))"), "");
  ASSERT_EQ(s.run_ok("INSERT INTO lit (n, t, d) VALUES (7, 'it''s', 2.5), (-3, NULL, -1e3)"), "");
  EXPECT_EQ(s.column1("SELECT n FROM lit"), (std::vector<std::string>{"7", "-3"}));
  EXPECT_EQ(s.column1("SELECT t FROM lit"), (std::vector<std::string>{"it's", "NULL"}));
  EXPECT_EQ(s.column1("SELECT d FROM lit"), (std::vector<std::string>{"2.5", "-1000"}));
  // Never success with nothing stored.
  EXPECT_EQ(s.error_code("INSERT INTO lit (x) VALUES (1.5)"), -2007);
  // The number is above 2147483647, the largest 32-bit INT, and is refused for its range with a
  // code of its own.
  EXPECT_EQ(s.error_code("INSERT INTO lit (n) VALUES (3000000000)"), -6102);
  EXPECT_EQ(s.error_code("INSERT INTO lit (n) VALUES (1, 2)"), -2007);
  EXPECT_EQ(s.error_code("INSERT INTO lit VALUES 7"), -2007);
  // Still the two rows of the first insert: the four refused statements left none behind.
  EXPECT_EQ(s.column1("SELECT n FROM lit").size(), 2u);
  EXPECT_EQ(s.run_ok("DROP TABLE lit"), "");
}

}  // namespace
