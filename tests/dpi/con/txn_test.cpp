// Logout, commit, rollback and the forced drop against the test peer, and
// what execute replies tell of the session's own changes.
#include "dpi/core_test_util.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/msgbuf.h"

namespace {

int count(qzp::peer_server& p, int cmd) {
  int n = 0;
  for (int c : CoreFixture::commands(p)) n += c == cmd;
  return n;
}

// An executed statement's request (a transaction command), carrying the
// connection's autocommit mode in header byte 20 as every execute request
// does (the server opens a transaction by that byte).
void execute(dhcon con) {
  auto* c = static_cast<dpi_con*>(con);
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 6, nullptr);
  msgbuf_hdr(buf)[20] = c->autocommit;
  c->msg_validate = 0;  // the peer's header-only EXECUTE reply
  EXPECT_EQ(dpi_msg(c, buf), 70000);
  c->msg_validate = 1;
  dpi_release_con_msgbuf(c, buf);
}

sdint4 trx_state(dhcon con) {
  sdint4 v = -1;
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_TRX_STATE, &v, 4, nullptr), DSQL_SUCCESS);
  return v;
}

}  // namespace

TEST_F(CoreFixture, CommitSendsNothingWithAutocommitAndCommitsAnOpenTransaction) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  execute(con);
  EXPECT_EQ(dpi_commit(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_rollback(con), DSQL_SUCCESS);
  EXPECT_EQ(count(p, 8) + count(p, 9), 0);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<void*>(0), 0), DSQL_SUCCESS);
  EXPECT_EQ(trx_state(con), 0);
  execute(con);
  EXPECT_EQ(trx_state(con), 1);
  EXPECT_EQ(dpi_commit(con), DSQL_SUCCESS);
  EXPECT_EQ(count(p, 8), 1);
  EXPECT_EQ(trx_state(con), 0);
  EXPECT_EQ(dpi_commit(con), DSQL_SUCCESS);
  EXPECT_EQ(count(p, 8), 1);
  execute(con);
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_DBC, con, DSQL_ROLLBACK), DSQL_SUCCESS);
  EXPECT_EQ(count(p, 9), 1);
  execute(con);  // switching autocommit on commits first
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<void*>(1), 0), DSQL_SUCCESS);
  EXPECT_EQ(count(p, 8), 2);
}

TEST_F(CoreFixture, ACommitTheServerRefusesReportsItsError) {
  auto& p = start_peer();
  p.script_reply(8, qzp::encode_error_reply(8, -6402, "transaction failed"));
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<void*>(0), 0), DSQL_SUCCESS);
  execute(con);
  EXPECT_EQ(dpi_commit(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-6402});
  EXPECT_EQ(text(), "transaction failed");
}

TEST_F(CoreFixture, AfterTheForcedDropCommitFailsAndLogoutSucceeds) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_commit(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70025});
  EXPECT_EQ(dpi_free_con(con), DSQL_ERROR);  // still logged in
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_kill_con(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70025});
  EXPECT_EQ(count(p, 2), 0);  // no LOGOUT request over TCP
}

// A kill that follows a call that returned -1 leaves that call's records
// (its thread may read them only after the kill's step): a commit refused
// after a first kill, then more kills, as threads beside it would run
// them.  Repeated kills add no second record of the same code.
TEST_F(CoreFixture, AKillLeavesTheRecordsOfACallThatFailedBeforeIt) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_commit(con), DSQL_ERROR);
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(codes(), std::vector<int>{-70025});
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_commit(con), DSQL_ERROR);
  EXPECT_EQ(dpi_kill_con(con), DSQL_ERROR);
  EXPECT_EQ(dpi_kill_con(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70025});
  // A call that succeeded leaves nothing for a kill to keep.
  EXPECT_EQ(login(addr(p)), DSQL_SUCCESS);
  EXPECT_EQ(dpi_commit(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(codes(), std::vector<int>{});
}

TEST_F(CoreFixture, LogoutFreesTheConnectionsObjectsAndWipesItsPassword) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  dhstmt stmt = nullptr;
  dhdesc desc = nullptr;
  dhbfile bfile = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_desc(con, &desc), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_bfile(con, &bfile), DSQL_SUCCESS);
  auto* c = static_cast<dpi_con*>(con);
  EXPECT_STREQ(c->svr[0].pwd, "Sysdba_pw_1");
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  EXPECT_EQ(c->stmt_count + c->udescs.count + c->bfiles.count, 0u);
  EXPECT_STREQ(c->svr[0].pwd, "");
}

// What an execute reply tells of the session's own changes, by autocommit,
// function code, transaction word and reply code; and what a request in
// flight adds.
TEST_F(CoreFixture, ExecuteRepliesTellWhetherTheTransactionHoldsChanges) {
  auto* c = static_cast<dpi_con*>(con);
  const struct {
    const char* what;
    u8 autocommit, trx_open, held;
    i16 fcode;
    i32 word, ret;
    u8 held_after, recheck;
  } cases[] = {
      {"query", 0, 0, 0, 1, 0, 0, 0, 0},
      {"query in a transaction the word says is open", 0, 0, 0, 1, 1, 0, 1, 0},
      {"insert with a word of 0", 0, 0, 0, 2, 0, 0, 1, 0},
      {"update with per-row warnings", 0, 0, 0, 3, 0, 121, 1, 0},
      {"procedure call", 0, 0, 0, 28, 0, 0, 1, 0},
      {"statement of an unknown kind", 0, 0, 0, 0, 0, 0, 1, 0},
      {"session setting", 0, 0, 0, 70, 0, 0, 0, 0},
      {"refused insert", 0, 0, 0, 2, 0, -6612, 0, 0},
      {"refused insert, transaction still open", 0, 0, 0, 2, 1, -6612, 1, 0},
      {"query after a change", 0, 0, 1, 1, 0, 0, 1, 0},
      {"COMMIT as SQL", 0, 0, 1, 16, 0, 0, 0, 1},
      {"ROLLBACK as SQL", 0, 0, 1, 17, 0, 0, 0, 0},
      {"refused COMMIT as SQL", 0, 0, 1, 16, 1, -6402, 1, 0},
      {"insert with autocommit", 1, 0, 0, 2, 0, 0, 0, 1},
      {"query with autocommit", 1, 0, 0, 1, 0, 0, 0, 0},
      {"query with autocommit after a failed commit", 1, 0, 1, 1, 0, 0, 0, 1},
      {"insert in a transaction the server opened", 1, 1, 0, 2, 1, 0, 1, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The recorded changes the case starts from, through the flag's own
    // writers.
    dpi_trx_reset(c);
    c->autocommit = 0;
    if (k.held != 0) dpi_trx_note_change(c);
    c->autocommit = k.autocommit;
    c->trx_open = k.trx_open;
    c->rs_recheck = 0;
    dpi_trx_note_exec(c, k.fcode, k.word, k.ret);
    EXPECT_EQ(dpi_trx_has_recorded_changes(c), k.held_after);
    EXPECT_EQ(dpi_trx_holds_changes(c), k.held_after);
    EXPECT_EQ(c->rs_recheck, k.recheck);
  }
  // A request in flight may be a change until its reply tells, with
  // autocommit off.
  dpi_trx_reset(c);
  c->trx_open = 0;
  c->async_pending = 1;
  for (u8 on : {0, 1}) {
    c->autocommit = on;
    EXPECT_EQ(dpi_trx_holds_changes(c), on == 0 ? 1 : 0) << int(on);
  }
  c->async_pending = 0;
  c->autocommit = 1;
}
