// Read-write separation against a primary and its standby serving one
// demo store: the standby reads what the primary committed and refuses
// every change (-710), so the client moves changes to the primary, keeps
// an open transaction there, and sends read-only work to the standby by
// its share.  Then the same through the qzpeer program's --standby.
#include <string>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "peer_demo.h"
#include "dpi/peer_process.h"
#include "support/temp_dir.h"

namespace {

using strings = std::vector<std::string>;

struct RwStore : CoreFixture {
  TempDir dir{"qzrws"};
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  // Logs in to the pair with the standby's share of read-only work and
  // more settings of the pair's section (a cache of the connection's own
  // makes the store's whole results cacheable).
  void login_pair(int share, const std::string& more = "") {
    qzp::peer_options so;
    so.svr_mode = 2;
    so.lob64 = 1;
    qzp::peer_server& standby = start_peer(so);
    qzp::peer_options po;
    po.svr_mode = 1;
    po.lob64 = 1;
    po.partner_host = "127.0.0.1";
    po.partner_port = standby.port();
    qzp::peer_server& prim = start_peer(po);
    qzp::demo_options d;
    d.rs_cache = more.find("ENABLE_RS_CACHE=(1)") != std::string::npos;
    demo = std::make_unique<qzp::peer_demo>(prim, d);
    demo->serve_standby(standby);
    dir.put("qz_svc.conf", "PAIR=(127.0.0.1:" + std::to_string(prim.port()) + ")\n[PAIR]\nRW_SEPARATE=(1)\nRW_PERCENT=(" +
                               std::to_string(share) + ")\n" + more);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    ASSERT_EQ(login("PAIR"), DSQL_SUCCESS) << text();
    ASSERT_EQ(static_cast<dpi_con*>(con)->rw_active, 1);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  std::string run(const char* sql) {
    dpi_close_cursor(stmt);
    return DSQL_SUCCEEDED(dpi_exec_direct(stmt, sb(sql))) ? "" : api_diag_text(DSQL_HANDLE_STMT, stmt);
  }
  strings ids(const char* sql) {
    strings out;
    if (!run(sql).empty()) return {"failed"};
    sdint4 id = 0;
    slength ind = 0;
    dpi_bind_col(stmt, 1, DSQL_C_SLONG, &id, 4, &ind);
    while (dpi_fetch(stmt, nullptr) == DSQL_SUCCESS) out.push_back(std::to_string(id));
    dpi_unbind_columns(stmt);
    return out;
  }
  // The servers that ran a statement, in order ("P" primary, "S" standby).
  std::string where_ran(const std::string& sql) {
    std::string out;
    for (const auto& t : demo->run_texts())
      if (t.substr(2) == sql) out += t[0];
    return out;
  }
};

TEST_F(RwStore, ChangesRunOnThePrimaryAndReadsOnTheStandbySeeThem) {
  login_pair(0);  // every read-only statement on the standby
  ASSERT_EQ(run("CREATE TABLE rw (id INT PRIMARY KEY, name VARCHAR(10))"), "");
  ASSERT_EQ(run("INSERT INTO rw VALUES (1, 'a'), (2, 'b')"), "");
  // Refused by the standby, then run on the primary; the refusal is not
  // the application's.
  EXPECT_EQ(where_ran("CREATE TABLE rw (id INT PRIMARY KEY, name VARCHAR(10))"), "SP");
  EXPECT_EQ(where_ran("INSERT INTO rw VALUES (1, 'a'), (2, 'b')"), "SP");
  EXPECT_TRUE(api_diag_codes(DSQL_HANDLE_STMT, stmt).empty());
  EXPECT_EQ(ids("SELECT id FROM rw WHERE id > 1"), strings{"2"});
  EXPECT_EQ(where_ran("SELECT id FROM rw WHERE id > 1"), "S");

  // An open transaction stays on the primary, which sees its own rows.
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(run("UPDATE rw SET name = 'c' WHERE id = 2"), "");
  EXPECT_EQ(where_ran("UPDATE rw SET name = 'c' WHERE id = 2"), "SP");
  ASSERT_EQ(run("INSERT INTO rw VALUES (3, 'c')"), "");
  EXPECT_EQ(where_ran("INSERT INTO rw VALUES (3, 'c')"), "P");
  EXPECT_EQ(ids("SELECT id FROM rw WHERE name = 'c'"), (strings{"2", "3"}));
  EXPECT_EQ(where_ran("SELECT id FROM rw WHERE name = 'c'"), "P");
  // A refusal of the primary stands (here a repeated key).
  EXPECT_NE(run("INSERT INTO rw VALUES (3, 'd')"), "");
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{-6612});
  ASSERT_EQ(dpi_commit(con), DSQL_SUCCESS);
  // The transaction over, reads go to the standby again and see what it
  // committed.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ids("SELECT id FROM rw WHERE name = 'c' OR id = 1"), (strings{"1", "2", "3"}));
  EXPECT_EQ(where_ran("SELECT id FROM rw WHERE name = 'c' OR id = 1"), "SS");
}

// The reply of a commit or a rollback ends the transaction: the very next
// read goes to the standby, not to the primary that held the transaction.
TEST_F(RwStore, TheReadAfterACommitOrRollbackRunsOnTheStandby) {
  login_pair(0);
  ASSERT_EQ(run("CREATE TABLE rwe (id INT)"), "");
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0),
            DSQL_SUCCESS);
  const struct {
    const char* change;
    const char* read;
    bool commit;
    strings seen;
  } cases[] = {
      {"INSERT INTO rwe VALUES (1)", "SELECT id FROM rwe WHERE id >= 1", true, {"1"}},
      {"INSERT INTO rwe VALUES (2)", "SELECT id FROM rwe WHERE id >= 0", false, {"1"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.change);
    ASSERT_EQ(run(k.change), "");
    EXPECT_EQ(where_ran(k.change), "SP");
    ASSERT_EQ(k.commit ? dpi_commit(con) : dpi_rollback(con), DSQL_SUCCESS) << text();
    EXPECT_EQ(ids(k.read), k.seen);
    EXPECT_EQ(where_ran(k.read), "S");
  }
}

// With a result-set cache of the connection's own, a query read on the
// standby is answered from the cache until the session changes its table
// (on the primary); then it runs on the primary, which shows the session
// its own row, until the rollback gives the cached rows back.
TEST_F(RwStore, TheCacheStaysAwayWhileTheTransactionOnThePrimaryHoldsChanges) {
  login_pair(0, "ENABLE_RS_CACHE=(1)\nRS_REFRESH_FREQ=(0)\n");
  ASSERT_NE(static_cast<dpi_con*>(con)->rs_cache, nullptr);
  ASSERT_EQ(run("CREATE TABLE rwc (id INT)"), "");
  ASSERT_EQ(run("INSERT INTO rwc VALUES (1)"), "");
  const char* query = "SELECT id FROM rwc";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ids(query), strings{"1"});
  EXPECT_EQ(where_ran(query), "S");
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(run("INSERT INTO rwc VALUES (2)"), "");
  EXPECT_EQ(ids(query), (strings{"1", "2"}));
  EXPECT_EQ(where_ran(query), "SP");
  ASSERT_EQ(dpi_rollback(con), DSQL_SUCCESS);
  EXPECT_EQ(ids(query), strings{"1"});
  EXPECT_EQ(where_ran(query), "SP");
}

TEST_F(RwStore, AShareOf100KeepsEverythingOnThePrimary) {
  login_pair(100);
  ASSERT_EQ(run("CREATE TABLE rw100 (id INT)"), "");
  ASSERT_EQ(run("INSERT INTO rw100 VALUES (1)"), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ids("SELECT id FROM rw100"), strings{"1"});
  for (const auto& t : demo->run_texts()) EXPECT_EQ(t[0], 'P') << t;
}

// qzpeer --standby 0: the program serves the pair, and an application
// logs in with read-write separation through the public calls alone.
TEST(RwStoreProgram, ThePeerProgramServesAPrimaryAndItsStandby) {
  peer_process peer({"--port", "0", "--demo", "rows", "--standby", "0"}, 2);
  const int port = peer.number("port"), standby = peer.number("standby");
  ASSERT_NE(port, 0);
  ASSERT_NE(standby, 0);
  EXPECT_NE(port, standby);

  TempDir dir{"qzrwp"};
  dir.put("qz_svc.conf", "PAIR=(127.0.0.1:" + std::to_string(port) + ")\n[PAIR]\nRW_SEPARATE=(1)\nRW_PERCENT=(0)\n");
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt st = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
  // 0, not 1: the standby the primary named accepted the second login.
  EXPECT_EQ(dpi_login(con, sb("PAIR"), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_DBC, con);
  ASSERT_EQ(dpi_alloc_stmt(con, &st), DSQL_SUCCESS);
  for (const char* sql : {"CREATE TABLE rwp (id INT)", "INSERT INTO rwp VALUES (7), (8)"})
    EXPECT_EQ(dpi_exec_direct(st, sb(sql)), DSQL_SUCCESS) << sql << ": " << api_diag_text(DSQL_HANDLE_STMT, st);
  ASSERT_EQ(dpi_exec_direct(st, sb("SELECT id FROM rwp WHERE id = 8")), DSQL_SUCCESS);
  sdint4 id = 0;
  slength ind = 0;
  ASSERT_EQ(dpi_bind_col(st, 1, DSQL_C_SLONG, &id, 4, &ind), DSQL_SUCCESS);
  strings got;
  while (dpi_fetch(st, nullptr) == DSQL_SUCCESS) got.push_back(std::to_string(id));
  EXPECT_EQ(got, strings{"8"});
  dpi_free_stmt(st);
  dpi_logout(con);
  dpi_free_con(con);
  dpi_free_env(env);
  EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
