// Prepare, execute and execute-direct against the peer's statement
// engine: the requests the peer decoded, the function-sequence and cursor
// errors, the deferred prepare of PREPARE_OPTIMIZE, the retry after the
// server's try-again errors, asynchronous execution and cancel.
#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

#include "dpi/stmt/dpi_cancel.h"
#include "dpi/core/dpi_init.h"
#include "dpi/result/dpi_stmt_req.h"
#include "qz/errcodes.h"
#include "peer_demo.h"
#include "dpi/stmt_fixture.h"

namespace {

using Exec = StmtFixture;

TEST_F(Exec, DirectPreparedAndTheirSequenceErrors) {
  open();
  size_t m = mark();
  EXPECT_EQ(dpi_exec_direct(stmt, sb("INSERT INTO t VALUES(1)")), DSQL_SUCCESS) << stmt_codes().size();
  EXPECT_EQ(cmds_since(m), std::vector<int>{5});
  EXPECT_EQ(dpi_exec(stmt), DSQL_ERROR);  // execute-direct leaves the statement unprepared
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
  EXPECT_EQ(dpi_exec_direct(stmt, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70023});
  EXPECT_EQ(dpi_prepare(stmt, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70023});
  m = mark();
  ASSERT_EQ(dpi_prepare(stmt, sb("DELETE FROM t")), DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(cmds_since(m), (std::vector<int>{5, 13, 13}));
  EXPECT_EQ(prepared_texts().back(), "DELETE FROM t");
}

TEST_F(Exec, AnOpenCursorRefusesPrepareAndExecution) {
  qzp::engine_options eng;
  eng.cols = {described(2, 10)};
  eng.table = {{qzp::bytes{'a'}}, {qzp::bytes{'b'}}, {qzp::bytes{'c'}}};
  open({}, eng);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM t")), DSQL_SUCCESS);
  ASSERT_EQ(s()->cursor_open, 1);
  EXPECT_EQ(dpi_prepare(stmt, sb("SELECT c FROM t")), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70027});
  EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM t")), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70027});
  EXPECT_EQ(dpi_cancel(stmt), DSQL_SUCCESS);  // idle: closes the cursor state
  EXPECT_EQ(s()->cursor_open, 0);
  EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM t")), DSQL_SUCCESS);
}

}  // namespace

namespace {

qzp::bytes plain_exec_reply() {
  qzp::exec_reply r;
  r.stmt_type = 158;
  r.rows = 1;
  return qzp::encode_exec_reply(r);
}

TEST_F(Exec, DeferredPrepareSendsTheCombinedRequestUntilTheServerPrepares) {
  qzp::engine_options eng;
  eng.params = {described(7, 4)};
  open({}, eng);
  c()->prepare_opt = 1;
  size_t m = mark();
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
  EXPECT_TRUE(cmds_since(m).empty());
  EXPECT_EQ(stmt_is_prepared(s()), 1);
  i32 v = 7;
  slength ind = 4;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(cmds_since(m), (std::vector<int>{91, 91}));
  auto ex = engine->executes();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].sql, "INSERT INTO t VALUES(?)");
  ASSERT_EQ(ex[0].descs.size(), 1u);
  EXPECT_EQ(ex[0].descs[0].type, 7);
  ASSERT_EQ(ex[0].rows.size(), 1u);
  EXPECT_EQ(ex[0].rows[0][0].v, (qzp::bytes{7, 0, 0, 0}));
  // A describe call before an execution prepares on the server; the
  // executions then use EXECUTE.
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
  sdint2 type = 0;
  ASSERT_EQ(dpi_desc_param(stmt, 1, &type, nullptr, nullptr, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(type, DSQL_INT);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(cmds_since(m), (std::vector<int>{91, 91, 5, 13}));
  EXPECT_EQ(stmt_is_prepared(s()), 2);
}

TEST_F(Exec, DeferredPrepareOfAnOutputParameterPreparesOnTheServer) {
  open();
  c()->prepare_opt = 1;
  ASSERT_EQ(dpi_prepare(stmt, sb("CALL p(?)")), DSQL_SUCCESS);
  i32 v = 0;
  slength ind = 0;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_OUTPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  const size_t m = mark();
  dpi_exec(stmt);
  EXPECT_EQ(cmds_since(m).front(), 5);
}

// A deferred prepare asks the server to describe a LOB parameter only when
// its value goes out of the row (over 16,384 bytes).  Text bound without a
// length is as long as execute will send it: up to its terminator within
// the buffer, not the buffer; DSQL_NTS and a buffer length of 0 measure the
// text too.
TEST_F(Exec, DeferredPrepareMeasuresLobTextAsExecuteSendsIt) {
  qzp::engine_options eng;
  eng.params = {described(19, 0x7FFFFFFF)};
  open({}, eng);
  std::vector<char> big(64 << 10, 'Z');
  big[0] = 'x';
  big[1] = 'y';
  big[2] = '\0';
  std::vector<char> long_text(20000, 'a');
  long_text.push_back('\0');
  slength nts = DSQL_NTS;
  const struct {
    char* data;
    slength buf_len;
    slength* len;
    int first_cmd;  // 91: the combined request, 5: a prepare on the server first
  } cases[] = {
      {big.data(), static_cast<slength>(big.size()), nullptr, 91},
      {long_text.data(), 0, nullptr, 5},
      {long_text.data(), static_cast<slength>(long_text.size()), &nts, 5},
  };
  for (const auto& k : cases) {
    // A session of its own: this peer takes no LOB written before its row.
    if (&k != cases) {
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
      ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
      ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    }
    c()->prepare_opt = 1;
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, k.data, k.buf_len, k.len),
              DSQL_SUCCESS);
    const size_t m = mark();
    dpi_exec(stmt);
    const std::vector<int> cmds = cmds_since(m);
    ASSERT_FALSE(cmds.empty()) << k.buf_len;
    EXPECT_EQ(cmds.front(), k.first_cmd) << k.buf_len;
  }
}

TEST_F(Exec, TryAgainErrorsAreSentAtMostSixTimes) {
  open();
  for (int failures : {5, 6}) {
    std::atomic<int> seen{0};
    peer->script(13, [&](qzp::peer_conn&, const qzp::bytes&) {
      return ++seen <= failures ? qzp::encode_error_reply(0, EC_AN_ERROR_OCCURS_TRY_AGAIN, "An error occurs, try again")
                                : plain_exec_reply();
    });
    ASSERT_EQ(dpi_prepare(stmt, sb("DELETE FROM t")), DSQL_SUCCESS);
    const DPIRETURN rc = dpi_exec(stmt);
    EXPECT_EQ(seen.load(), 6) << failures;
    if (failures == 5) {
      EXPECT_EQ(rc, DSQL_SUCCESS);
    } else {
      EXPECT_EQ(rc, DSQL_ERROR);
      EXPECT_EQ(stmt_codes(), std::vector<int>{EC_AN_ERROR_OCCURS_TRY_AGAIN});
    }
  }
}

TEST_F(Exec, AsynchronousExecutionAnswersStillExecuting) {
  open();
  std::atomic<bool> release{false};
  peer->script(13, [&](qzp::peer_conn&, const qzp::bytes&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return plain_exec_reply();
  });
  dhstmt other = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &other), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("DELETE FROM t")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  const size_t before = mark();
  EXPECT_EQ(dpi_exec(stmt), DSQL_STILL_EXECUTING);
  for (int i = 0; i < 2000 && cmds_since(before).empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dpi_exec(stmt), DSQL_STILL_EXECUTING);
  EXPECT_EQ(dpi_prepare(stmt, sb("DELETE FROM t")), DSQL_ERROR);  // another call on the statement
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
  EXPECT_EQ(dpi_exec_direct(stmt, sb("DELETE FROM t")), DSQL_ERROR);
  // Another statement of the connection must not send while the link owes
  // the pending request its reply, or it would take that reply as its own.
  const size_t m = mark();
  EXPECT_EQ(dpi_exec_direct(other, sb("INSERT INTO t VALUES(1)")), DSQL_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // anything sent would have arrived
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, other), std::vector<int>{-70118});
  EXPECT_EQ(cmds_since(m), std::vector<int>{});
  release = true;
  DPIRETURN rc = DSQL_STILL_EXECUTING;
  for (int i = 0; i < 5000 && rc == DSQL_STILL_EXECUTING; i++) {
    rc = dpi_exec(stmt);
    if (rc == DSQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rc, DSQL_SUCCESS);
  EXPECT_EQ(s()->async_fid, 0);
  EXPECT_EQ(dpi_exec(stmt), DSQL_STILL_EXECUTING);  // the next one is asynchronous again
  while (dpi_exec(stmt) == DSQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dpi_exec_direct(other, sb("INSERT INTO t VALUES(1)")), DSQL_SUCCESS);  // once the reply is read
  EXPECT_EQ(dpi_free_stmt(other), DSQL_SUCCESS);
}

TEST_F(Exec, CancelWhileARequestRunsAsksAnotherSessionToEndIt) {
  qzp::peer_options opt;
  opt.threaded = true;
  open(opt);
  std::atomic<bool> release{false};
  peer->script(13, [&](qzp::peer_conn&, const qzp::bytes&) {
    for (int i = 0; i < 5000 && !release; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return plain_exec_reply();
  });
  const i64 session = c()->svr[0].session_id;
  ASSERT_EQ(dpi_prepare(stmt, sb("DELETE FROM t")), DSQL_SUCCESS);
  std::thread runner([&] { EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS); });
  while (os_shared_mutex_try_enter(&c()->req_mutex) != 0) {  // until the request holds the mutex
    dpi_shared_mutex_exit(&c()->req_mutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(dpi_cancel(stmt), DSQL_SUCCESS);
  release = true;
  runner.join();
  const auto texts = prepared_texts();
  EXPECT_EQ(texts.back(), "SP_CANCEL_SESSION_OPERATION(" + std::to_string(session) + ")");
  EXPECT_EQ(c()->svr[0].session_id, session);
}

TEST(ExecCancel, IPv6HostsAreWrittenInBrackets) {
  char out[80];
  dpi_cancel_host_text("::1", out);
  EXPECT_STREQ(out, "[::1]");
  dpi_cancel_host_text("fe80::1", out);
  EXPECT_STREQ(out, "[fe80::1]");
  dpi_cancel_host_text("127.0.0.1", out);
  EXPECT_STREQ(out, "127.0.0.1");
}

}  // namespace

namespace {

TEST_F(Exec, TheLibrarysOwnStatementsRunAsDirectExecutions) {
  open();
  EXPECT_TRUE(prepared_texts().empty());  // level 22: no settings query
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_ACCESS_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_ACCESS_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_ACCESS_MODE, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  EXPECT_EQ(prepared_texts(), (std::vector<std::string>{"SP_SET_SESSION_READONLY(1)", "SP_SET_SESSION_READONLY(0)"}));
}

TEST_F(Exec, LoginAtLevel15RunsTheSettingsQuery) {
  qzp::peer_options opt;
  opt.level = 15;
  open(opt);
  const auto texts = prepared_texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "SELECT PARA_NAME, PARA_VALUE FROM V$QZ_INI WHERE PARA_NAME IN ('MPP_INI', 'MAX_EP_SITES', 'DPC_MODE', "
            "'COMPATIBLE_MODE')");
  EXPECT_EQ(c()->compat_mode_ini, 0);
}

// The settings query's rows: each value taken by its name in any case
// (PARA_VALUE read as a 32-bit integer from its text), COMPATIBLE_MODE
// kept by the connection and, at level 8 or lower, the old ROWID layout
// computed from MAX_EP_SITES, MPP_INI and DPC_MODE; the defaults when the
// query fails.
TEST_F(Exec, TheSettingsQuerysRowsSetTheConnection) {
  auto str = [](const char* t) { return std::optional<qzp::bytes>(qzp::bytes(t, t + std::strlen(t))); };
  struct row {
    int level;
    bool table;
    int compat;
    u32 hpno, bits_epno, bits_real, max_epno;  // hpno 0: the layout is not the query's
  } rows[] = {
      {8, true, 2, 131071, 3, 44, 7},
      {8, false, 0, 0xFFFE, 0, 48, 0},
      {15, true, 2, 0, 0, 0, 0},
  };
  // A server that answers the query with these rows whatever their names'
  // case, or refuses it (no such view).
  std::vector<std::unique_ptr<qzp::peer_engine>> engines;
  for (const row& r : rows) {
    qzp::peer_options opt;
    opt.level = r.level;
    qzp::peer_server& p = start_peer(opt);
    qzp::engine_options eng;
    eng.level = r.level;
    eng.first_rows = 4;
    eng.cols = {described(2, 128), described(2, 256)};
    eng.table = {{str("MAX_EP_SITES"), str("8")},
                 {str("mpp_ini"), str("0")},
                 {str("Dpc_Mode"), str("1")},
                 {str("compatible_mode"), str(" 2")}};
    if (!r.table)
      eng.answer = [](const std::string&) -> std::optional<qzp::exec_reply> {
        qzp::exec_reply e;
        e.ret = -2106;
        e.err = "Invalid table or view name [V$QZ_INI]";
        return e;
      };
    engines.push_back(std::make_unique<qzp::peer_engine>(p, eng));
    dhcon c2 = nullptr;
    ASSERT_EQ(dpi_alloc_con(env, &c2), DSQL_SUCCESS);
    const std::string server = addr(p);
    ASSERT_EQ(dpi_login(c2, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS) << r.level;
    const dpi_con* k = static_cast<dpi_con*>(c2);
    EXPECT_EQ(k->compat_mode_ini, r.compat) << r.level << r.table;
    if (r.hpno != 0) {
      EXPECT_EQ(k->rowid_max_hpno, r.hpno) << r.level << r.table;
      EXPECT_EQ(k->rowid_bits_epno, r.bits_epno) << r.level << r.table;
      EXPECT_EQ(k->rowid_bits_real, r.bits_real) << r.level << r.table;
      EXPECT_EQ(k->rowid_max_epno, r.max_epno) << r.level << r.table;
    }
    dpi_logout(c2);
    EXPECT_EQ(dpi_free_con(c2), DSQL_SUCCESS);
  }
}

}  // namespace
