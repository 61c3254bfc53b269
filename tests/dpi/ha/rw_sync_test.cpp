// Read-write pairs against two loopback peers (a primary naming its
// standby): where read-only work runs, the fall-back to the primary when
// the standby refuses a request, and the replay of session statements on
// the other server with its queue.
#include <string>
#include <vector>

#include "dpi/ha/dpi_rw_sync.h"
#include "qz/charset.h"
#include "rw_pair.h"

using rwt::count_of;
using rwt::prepared;
using rwt::SET_TZ;

// Where read-only work runs: a share of 100 keeps it all on the primary,
// 0 all on the standby, and isolation level 3 on the primary pins every
// transaction there whatever the share.
TEST_F(RwPair, ShareAndIsolationChooseTheServer) {
  struct row {
    int share;
    int isolation;
    long on_primary, on_standby;
  };
  for (const row& r : {row{100, 1, 8, 0}, row{0, 1, 0, 8}, row{25, 3, 8, 0}}) {
    SCOPED_TRACE(r.share * 10 + r.isolation);
    ASSERT_EQ(login_pair(r.share), DSQL_SUCCESS) << text();
    ASSERT_EQ(c()->rw_active, 1);
    dhstmt s = stmt();
    if (r.isolation == 3) {
      c()->svr[0].isolation = 3;
      // The next transaction end moves the selector to the primary.
      ASSERT_EQ(run(s, "UPDATE T SET A = 0"), DSQL_SUCCESS);
    }
    const auto p0 = count_of(prepared(*prim), "UPDATE T SET A = 1");
    for (int i = 0; i < 8; ++i) ASSERT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
    EXPECT_EQ(count_of(prepared(*prim), "UPDATE T SET A = 1") - p0, r.on_primary);
    EXPECT_EQ(count_of(prepared(*standby), "UPDATE T SET A = 1"), r.on_standby);
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
    engines.clear();
    for (auto& p : peers) p->stop();
    peers.clear();
  }
}

// An INSERT the read-only standby refuses: the client commits, runs it on
// the primary and returns the primary's result; the standby's refusal is
// not reported.
TEST_F(RwPair, AStandbyRefusalRunsTheRequestOnThePrimary) {
  ASSERT_EQ(login_pair(0), DSQL_SUCCESS) << text();
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0), DSQL_SUCCESS);
  insert_code = -6112;
  dhstmt s = stmt();
  ASSERT_EQ(os_interlock_read(&c()->svr_sel), 1);
  EXPECT_EQ(run(s, "INSERT INTO T VALUES (1)"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_TRUE(stmt_codes(s).empty());
  EXPECT_EQ(count_of(prepared(*standby), "INSERT INTO T VALUES (1)"), 1);
  EXPECT_EQ(count_of(prepared(*prim), "INSERT INTO T VALUES (1)"), 1);
  // The transaction on the standby was ended before the move.
  const auto cmds = CoreFixture::commands(*standby);
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), DPI_CMD_COMMIT), cmds.end());

  // When that commit fails, the refusal is the result and the primary
  // never sees the request.
  standby->script_reply(DPI_CMD_COMMIT, qzp::encode_error_reply(0, -2207, "commit failed"));
  ASSERT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS);  // a transaction open on the standby
  EXPECT_EQ(run(s, "INSERT INTO T VALUES (2)"), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(s), std::vector<int>{-6112});
  EXPECT_EQ(count_of(prepared(*prim), "INSERT INTO T VALUES (2)"), 0);
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// A query prepared from UTF-16 on the standby, whose execution there is
// refused: the fall-back prepares it on the primary from the text it
// cached, which is still UTF-8 while the connection's code page is
// GB18030 (the servers' too).
TEST_F(RwPair, AFallBackPreparesAUtf16QueryOnThePrimaryAsOnTheStandby) {
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(PG_GB18030)), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(login_pair(0), DSQL_SUCCESS) << text();
  dhstmt s = stmt();
  const std::string received = "SELECT A FROM T WHERE B = '\xd6\xd0'";
  std::u16string w = u"SELECT A FROM T WHERE B = '\u4e2d'";
  ASSERT_EQ(dpi_prepareW(s, reinterpret_cast<sdbyte*>(w.data()), DSQL_NTS), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(count_of(prepared(*standby), received), 1);
  standby->script_reply(DPI_CMD_EXECUTE2, qzp::encode_error_reply(0, -6112, "refused"));
  EXPECT_EQ(dpi_exec(s), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(count_of(prepared(*prim), received), 1);
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// A session statement run on the primary is replayed on the standby.  A
// refused replay is queued and runs before the next request; refused
// again, that request answers -70105, is not sent, and the task stays
// until a replay succeeds.
TEST_F(RwPair, ARefusedReplayIsQueuedAndRunsBeforeTheNextRequest) {
  ASSERT_EQ(login_pair(100), DSQL_SUCCESS) << text();
  dhstmt s = stmt();
  // Accepted at once: nothing queued.
  ASSERT_EQ(run(s, SET_TZ), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(count_of(prepared(*standby), SET_TZ), 1);
  EXPECT_EQ(c()->sync_count, 0u);

  // Refused once: queued, then replayed before the next request.
  tz_refusals = 1;
  ASSERT_EQ(run(s, SET_TZ), DSQL_SUCCESS);
  EXPECT_EQ(count_of(prepared(*standby), SET_TZ), 2);
  ASSERT_EQ(c()->sync_count, 1u);
  EXPECT_EQ(c()->sync_first->svr, 1);
  EXPECT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(count_of(prepared(*standby), SET_TZ), 3);
  EXPECT_EQ(c()->sync_count, 0u);

  // Refused twice: the next request fails unsent, the task stays.
  tz_refusals = 2;
  ASSERT_EQ(run(s, SET_TZ), DSQL_SUCCESS);
  const auto updates = count_of(prepared(*prim), "UPDATE T SET A = 2");
  EXPECT_EQ(run(s, "UPDATE T SET A = 2"), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(s), std::vector<int>{-70105});
  EXPECT_EQ(api_diag_text(DSQL_HANDLE_STMT, s), "The link status for primary and standby is inconsistent");
  EXPECT_EQ(count_of(prepared(*prim), "UPDATE T SET A = 2"), updates);
  EXPECT_EQ(c()->sync_count, 1u);
  EXPECT_EQ(run(s, "UPDATE T SET A = 2"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(c()->sync_count, 0u);
  EXPECT_EQ(count_of(prepared(*standby), SET_TZ), 6);
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// A session statement given in UTF-16, whose replay the standby refuses
// once: the queued task keeps the code page of its text (UTF-8, not the
// connection's GB18030), so the replay before the next request sends the
// statement as the first try did.
TEST_F(RwPair, AQueuedReplayKeepsTheCodePageOfItsText) {
  tz_sql = "SET TIME ZONE '+08:00' /*\xd6\xd0*/";  // as the GB18030 servers receive it
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(PG_GB18030)), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(login_pair(100), DSQL_SUCCESS) << text();
  dhstmt s = stmt();
  tz_refusals = 1;
  std::u16string w = u"SET TIME ZONE '+08:00' /*\u4e2d*/";
  ASSERT_EQ(dpi_exec_directW(s, reinterpret_cast<sdbyte*>(w.data()), DSQL_NTS), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(count_of(prepared(*prim), tz_sql), 1);
  ASSERT_EQ(c()->sync_count, 1u);
  EXPECT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(c()->sync_count, 0u);
  EXPECT_EQ(prepared(*standby), (std::vector<std::string>{tz_sql, tz_sql}));
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// A task queued under an earlier login generation is dropped unplayed;
// logout frees what is queued and ends the pair's state.
TEST_F(RwPair, StaleTasksAreDroppedAndLogoutClearsThePair) {
  ASSERT_EQ(login_pair(100), DSQL_SUCCESS) << text();
  dhstmt s = stmt();
  dpi_add_one_sync_tsk(c(), 1, 1, static_cast<u64>(c()->login_gen - 1), "SET SCHEMA OLD");
  ASSERT_EQ(c()->sync_count, 1u);
  EXPECT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(c()->sync_count, 0u);
  EXPECT_EQ(count_of(prepared(*standby), "SET SCHEMA OLD"), 0);
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);

  dpi_add_one_sync_tsk(c(), 1, 1, static_cast<u64>(c()->login_gen), "SET SCHEMA S1");
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  EXPECT_EQ(c()->sync_count, 0u);
  EXPECT_EQ(c()->sync_first, nullptr);
  EXPECT_EQ(c()->rw_active, 0);
  EXPECT_EQ(os_interlock_read(&c()->svr_sel), 0);
  EXPECT_EQ(c()->trx_cnt[0] + c()->trx_cnt[1], 0);
  EXPECT_EQ(c()->partner_host[0], '\0');
}
