// Failover against loopback test peers: a lost server with and without
// AUTO_RECONNECT, the tries over the server list, the redirect a "SWITCH"
// reply asks for and the statement rebuild on the new server.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/cyt_internal.h"
#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_msg.h"
#include "peer_demo.h"
#include "peer_engine.h"
#include "peer_fenc.h"
#include "peer_stmt.h"
#include "qz/charset.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A normal server, open: switch level 0 under the default LOGIN_MODE 4,
// so the login and the switch stop at the first that accepts.
qzp::peer_options open_server() { return qzp::peer_options{}; }

std::string sql_of(const qzp::bytes& req) {
  size_t end = 64;
  while (end < req.size() && req[end] != 0) ++end;
  return std::string(req.begin() + 64, req.begin() + static_cast<long>(end));
}

int cmd_of(const qzp::bytes& r) { return r[4] | (r[5] << 8); }
int32_t id_of(const qzp::bytes& r) { return static_cast<int32_t>(r[0] | (r[1] << 8) | (r[2] << 16) | (r[3] << 24)); }

}  // namespace

struct Failover : CoreFixture {
  TempDir dir{"qzfail"};
  std::vector<std::unique_ptr<qzp::peer_engine>> engines;

  qzp::peer_server& engine_peer(qzp::peer_options o = open_server()) {
    auto& p = start_peer(std::move(o));
    engines.push_back(std::make_unique<qzp::peer_engine>(p, qzp::engine_options{}));
    return p;
  }
  // Restarts a peer on the port of peers[k] (stopped first).
  qzp::peer_server& restart(size_t k, qzp::peer_options o) {
    const int port = peers[k]->port();
    peers[k]->stop();
    peers.push_back(std::make_unique<qzp::peer_server>(std::move(o)));
    EXPECT_TRUE(peers.back()->start_tcp(port));
    return *peers.back();
  }
  DPIRETURN login_list(const std::vector<int>& ports, const std::string& settings) {
    std::string text = "PEERS=(";
    for (size_t i = 0; i < ports.size(); ++i) text += (i != 0 ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(ports[i]);
    text += ")\n[PEERS]\n" + settings;
    dir.put("qz_svc.conf", text);
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    return login("PEERS");
  }
  dpi_con* c() { return static_cast<dpi_con*>(con); }
  u16 port_on() { return c()->svr[0].host_port; }
  dhstmt stmt() {
    dhstmt s = nullptr;
    EXPECT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS) << text();
    return s;
  }
  static std::vector<int> stmt_codes(dhstmt s) { return api_diag_codes(DSQL_HANDLE_STMT, s); }
  static DPIRETURN run(dhstmt s, const char* sql) { return dpi_exec_direct(s, sb(sql)); }
  // One request through the exchange (a COMMIT, sent whatever the
  // transaction state): its code.
  i32 ping() {
    msgbuf* buf = dpi_alloc_con_msgbuf(c());
    dpi_req_nsimple(buf, DPI_CMD_COMMIT, nullptr);
    const i32 rc = dpi_msg(c(), buf);
    dpi_release_con_msgbuf(c(), buf);
    return rc;
  }
};

// The server of the connection dies during a request.  With AUTO_RECONNECT
// 1 the request is not sent again: it answers -70065 and the connection is
// on the next server of the list under a new login generation, where a
// buffer of the old one is refused and the old statements are rebuilt at
// the next call.
// With 0 the request answers -70019 and later ones -70025.
TEST_F(Failover, LostServerSwitchesOrDropsTheLink) {
  for (int reconnect : {1, 0}) {
    SCOPED_TRACE(reconnect);
    peers.clear();
    engines.clear();
    auto& a = engine_peer();
    auto& b = engine_peer();
    ASSERT_EQ(login_list({a.port(), b.port()},
                         "EP_SELECTOR=(1)\nSWITCH_INTERVAL=(10)\nAUTO_RECONNECT=(" + std::to_string(reconnect) + ")\n"),
              DSQL_SUCCESS)
        << text();
    ASSERT_EQ(port_on(), a.port());
    dhstmt s = stmt();
    ASSERT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS);
    // A buffer first sent under this login.
    msgbuf* kept = dpi_alloc_con_msgbuf(c());
    dpi_req_nsimple(kept, DPI_CMD_COMMIT, nullptr);
    ASSERT_EQ(dpi_msg(c(), kept), 70000);
    const i64 gen = c()->login_gen;
    a.stop();
    EXPECT_EQ(run(s, "UPDATE T SET A = 2"), DSQL_ERROR);
    if (reconnect == 1) {
      EXPECT_EQ(stmt_codes(s), std::vector<int>{-70065});
      EXPECT_EQ(port_on(), b.port());
      EXPECT_EQ(c()->login_gen, gen + 1);
      EXPECT_EQ(dpi_msg(c(), kept), -70065);
      // Rebuilt on the new server at the next call.
      EXPECT_EQ(run(s, "UPDATE T SET A = 3"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
      dhstmt fresh = stmt();
      EXPECT_EQ(run(fresh, "UPDATE T SET A = 4"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, fresh);
      EXPECT_EQ(dpi_free_stmt(fresh), DSQL_SUCCESS);
    } else {
      EXPECT_EQ(stmt_codes(s), std::vector<int>{-70019});
      EXPECT_EQ(ping(), -70025);
    }
    dpi_release_con_msgbuf(c(), kept);
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}

// The changes an open transaction held went with the lost server's
// session: after the switch the new session holds none of its own.
TEST_F(Failover, TheSwitchEndsTheChangesTheOldSessionHeld) {
  auto& a = engine_peer();
  auto& b = engine_peer();
  ASSERT_EQ(login_list({a.port(), b.port()}, "EP_SELECTOR=(1)\nSWITCH_INTERVAL=(10)\nAUTO_RECONNECT=(1)\n"),
            DSQL_SUCCESS)
      << text();
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0),
            DSQL_SUCCESS);
  dhstmt s = stmt();
  ASSERT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS);
  EXPECT_EQ(dpi_trx_holds_changes(c()), 1);
  a.stop();
  EXPECT_EQ(run(s, "UPDATE T SET A = 2"), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(s), std::vector<int>{-70065});
  EXPECT_EQ(port_on(), b.port());
  EXPECT_EQ(dpi_trx_holds_changes(c()), 0);
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// Where the switch starts: at EP_SELECTOR - 1, so with the server there
// dead the connection moves to the one after it.
TEST_F(Failover, SwitchStartsAtTheSelectedServer) {
  for (int ep : {2, 3}) {
    SCOPED_TRACE(ep);
    peers.clear();
    engines.clear();
    for (int k = 0; k < 3; ++k) engine_peer();
    ASSERT_EQ(login_list({peers[0]->port(), peers[1]->port(), peers[2]->port()},
                         "EP_SELECTOR=(" + std::to_string(ep) + ")\nAUTO_RECONNECT=(1)\nSWITCH_INTERVAL=(10)\n"),
              DSQL_SUCCESS)
        << text();
    ASSERT_EQ(port_on(), peers[static_cast<size_t>(ep - 1)]->port());
    peers[static_cast<size_t>(ep - 1)]->stop();
    EXPECT_EQ(ping(), -70065);
    EXPECT_EQ(port_on(), peers[static_cast<size_t>(ep % 3)]->port());
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}

// The tries: SWITCH_TIMES rounds of the list with a SWITCH_INTERVAL sleep
// after each round but the last, then -70066 with the link dropped; with
// SWITCH_TIMES 0 the switch goes on until a server answers.
TEST_F(Failover, SwitchTriesEachServerSwitchTimesThenGivesUp) {
  auto& a = start_peer(open_server());
  constexpr int INTERVAL_MS = 150;
  ASSERT_EQ(login_list({a.port()}, "AUTO_RECONNECT=(1)\nSWITCH_TIMES=(3)\nSWITCH_INTERVAL=(" +
                                       std::to_string(INTERVAL_MS) + ")\n"),
            DSQL_SUCCESS)
      << text();
  // The server's port now accepts and closes at once: every try fails.
  qzp::peer_options dead = open_server();
  dead.faults.close_on_accept = true;
  auto& d = restart(0, dead);
  std::atomic<int> tries{0};
  d.on_close([&](qzp::peer_conn&) { ++tries; });
  const auto t0 = clock_type::now();
  EXPECT_EQ(ping(), -70066);
  EXPECT_EQ(tries.load(), 3);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count(), 2 * INTERVAL_MS);
  EXPECT_EQ(c()->svr[0].cport, nullptr);
  EXPECT_EQ(ping(), -70025);
  d.on_close(nullptr);
}

TEST_F(Failover, SwitchTimesZeroTriesUntilAServerAnswers) {
  auto& a = start_peer(open_server());
  ASSERT_EQ(login_list({a.port()}, "AUTO_RECONNECT=(1)\nSWITCH_INTERVAL=(20)\n"), DSQL_SUCCESS) << text();
  // The files refuse 0 (a login would try no server); the library-wide
  // setter takes it, and the connection copies it.
  c()->switch_times = 0;
  qzp::peer_options dead = open_server();
  dead.faults.close_on_accept = true;
  auto& d = restart(0, dead);
  std::atomic<int> tries{0};
  d.on_close([&](qzp::peer_conn&) { ++tries; });
  // After three rounds a working server comes up on the port.
  std::thread later([&] {
    while (tries.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    d.on_close(nullptr);
    restart(1, open_server());
  });
  EXPECT_EQ(ping(), -70065);
  later.join();
  EXPECT_GE(tries.load(), 3);
  EXPECT_EQ(ping(), 70000);
  EXPECT_EQ(CoreFixture::commands(*peers.back()), (std::vector<int>{200, 1, DPI_CMD_COMMIT}));
}

// A reply whose status block says "SWITCH" with a target: the next request
// first moves the connection there and rebuilds every statement (new
// server ids, a default cursor name made anew, an application's name set
// again, prepared statements prepared again), then runs there.  A
// statement the new server will not prepare stays unusable; the others
// go on.
TEST_F(Failover, SwitchReplyMovesTheConnectionAndRebuildsItsStatements) {
  auto& a = engine_peer();
  auto& b = engine_peer();
  std::atomic<int32_t> next_id{500};
  b.script(3, [&](qzp::peer_conn&, const qzp::bytes&) {
    qzp::header h;
    h.stmt_id = next_id++;
    return qzp::message(h, {});
  });
  b.script(5, [](qzp::peer_conn&, const qzp::bytes& req) {
    if (sql_of(req).find("BROKEN") != std::string::npos) return qzp::encode_error_reply(0, -2007, "syntax error");
    qzp::prepare_reply p;
    p.stmt_id = id_of(req);
    p.stmt_type = 158;
    return qzp::encode_prepare_reply(p);
  });
  ASSERT_EQ(login_list({a.port()}, "AUTO_RECONNECT=(1)\n"), DSQL_SUCCESS) << text();
  dhstmt plain = stmt(), named = stmt(), idle = stmt(), broken = stmt();
  ASSERT_EQ(dpi_prepare(plain, sb("UPDATE T SET A = 1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_cursor_name(named, sb("MYCUR"), DSQL_NTS), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(named, sb("UPDATE T SET B = 2")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(broken, sb("UPDATE BROKEN SET C = 3")), DSQL_SUCCESS);
  const qzp::bytes commit_ok = qzp::message(qzp::header{}, {});
  a.script_reply(DPI_CMD_COMMIT, qzp::with_status(commit_ok, "switch", "127.0.0.1:" + std::to_string(b.port())));
  ASSERT_EQ(ping(), 70000);
  const size_t a_requests = a.requests().size();
  const i64 gen = c()->login_gen;

  ASSERT_EQ(dpi_exec(plain), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, plain);
  EXPECT_EQ(a.requests().size(), a_requests);
  EXPECT_EQ(port_on(), b.port());
  EXPECT_EQ(c()->login_gen, gen + 1);
  // On B: the login, each statement allocated again (with its name or
  // prepare as needed), then the execute under plain's new id.
  std::map<int32_t, std::vector<std::string>> by_id;
  std::vector<int> order;
  int32_t exec_id = -1;
  for (const auto& r : b.requests()) {
    order.push_back(cmd_of(r));
    if (cmd_of(r) == DPI_CMD_PREPARE) by_id[id_of(r)].push_back(sql_of(r));
    if (cmd_of(r) == DPI_CMD_CURSOR_SET_NAME) by_id[id_of(r)].push_back("NAME");
    if (cmd_of(r) == DPI_CMD_EXECUTE || cmd_of(r) == DPI_CMD_EXECUTE2) exec_id = id_of(r);
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 2), (std::vector<int>{200, 1}));
  EXPECT_EQ(std::count(order.begin(), order.end(), DPI_CMD_STMT_ALLOCATE), 4);
  const auto* ps = static_cast<dpi_stmt*>(plain);
  const auto* ns = static_cast<dpi_stmt*>(named);
  EXPECT_GE(ps->svr_stmt_id[0], 500);
  EXPECT_EQ(exec_id, ps->svr_stmt_id[0]);
  EXPECT_EQ(by_id[ps->svr_stmt_id[0]], std::vector<std::string>{"UPDATE T SET A = 1"});
  EXPECT_EQ(by_id[ns->svr_stmt_id[0]], (std::vector<std::string>{"NAME", "UPDATE T SET B = 2"}));
  char name[130];
  sdint2 n = 0;
  ASSERT_EQ(dpi_get_cursor_name(plain, reinterpret_cast<sdbyte*>(name), sizeof name, &n), DSQL_SUCCESS);
  EXPECT_EQ(std::string(name, static_cast<size_t>(n)), "QZ7CUR" + std::to_string(ps->svr_stmt_id[0]));
  ASSERT_EQ(dpi_get_cursor_name(named, reinterpret_cast<sdbyte*>(name), sizeof name, &n), DSQL_SUCCESS);
  EXPECT_EQ(std::string(name, static_cast<size_t>(n)), "MYCUR");

  EXPECT_EQ(dpi_exec(named), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, named);
  EXPECT_EQ(run(idle, "UPDATE T SET D = 4"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, idle);
  EXPECT_EQ(dpi_exec(broken), DSQL_INVALID_HANDLE);
  for (dhstmt s : {plain, named, idle, broken}) EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// A statement prepared from UTF-16 is prepared again on the new server as
// it was on the first: its text is UTF-8, whatever the connection's code
// page (GB18030 here, the servers' too).
TEST_F(Failover, RebuildSendsAUtf16TextAsTheFirstPrepareDid) {
  auto& a = engine_peer();
  auto& b = engine_peer();
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(PG_GB18030)), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(login_list({a.port()}, "AUTO_RECONNECT=(1)\n"), DSQL_SUCCESS) << text();
  dhstmt s = stmt();
  std::u16string w = u"UPDATE T SET A = '\u4e2d'";
  ASSERT_EQ(dpi_prepareW(s, reinterpret_cast<sdbyte*>(w.data()), DSQL_NTS), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_STMT, s);
  a.script_reply(DPI_CMD_COMMIT, qzp::with_status(qzp::message(qzp::header{}, {}), "switch",
                                                  "127.0.0.1:" + std::to_string(b.port())));
  ASSERT_EQ(ping(), 70000);
  ASSERT_EQ(dpi_exec(s), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(port_on(), b.port());
  for (qzp::peer_server* p : {&a, &b}) {
    std::vector<std::string> texts;
    for (const auto& r : p->requests())
      if (cmd_of(r) == DPI_CMD_PREPARE) texts.push_back(sql_of(r));
    EXPECT_EQ(texts, std::vector<std::string>{"UPDATE T SET A = '\xd6\xd0'"});
  }
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// "SWITCH" without a target: on a one-server list the request fails with
// -70019 and the link is dropped; on a longer list the connection switches
// to the next server, rebuilds its statements there and sends the request.
TEST_F(Failover, SwitchReplyWithoutTarget) {
  for (int servers : {1, 2}) {
    SCOPED_TRACE(servers);
    peers.clear();
    engines.clear();
    auto& a = engine_peer();
    auto& b = engine_peer();
    std::vector<int> ports = {a.port()};
    if (servers == 2) ports.push_back(b.port());
    ASSERT_EQ(login_list(ports, "EP_SELECTOR=(1)\nAUTO_RECONNECT=(1)\n"), DSQL_SUCCESS) << text();
    dhstmt s = stmt();
    ASSERT_EQ(dpi_prepare(s, sb("UPDATE T SET A = 1")), DSQL_SUCCESS);
    a.script_reply(DPI_CMD_COMMIT, qzp::with_status(qzp::message(qzp::header{}, {}), "SWITCH", ""));
    ASSERT_EQ(ping(), 70000);
    // A goes away: the switch must find the next server of the list.
    a.stop();
    if (servers == 1) {
      EXPECT_EQ(dpi_exec(s), DSQL_ERROR);
      EXPECT_EQ(stmt_codes(s), std::vector<int>{-70019});
      EXPECT_EQ(ping(), -70025);
    } else {
      EXPECT_EQ(dpi_exec(s), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
      EXPECT_EQ(port_on(), b.port());
      const auto cmds = CoreFixture::commands(b);
      EXPECT_EQ(cmds, (std::vector<int>{200, 1, DPI_CMD_STMT_ALLOCATE, DPI_CMD_PREPARE, DPI_CMD_EXECUTE2}));
    }
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}

// Read-write separation over a primary and the standby its LOGIN reply
// names: with a primary share of 25 the selector starts on the standby
// and the balancing at each transaction end sends one transaction in four
// to the primary (counted from what each server executed); a statement
// lives on both servers.
TEST_F(Failover, ReadWriteSplitSendsOneTransactionInFourToThePrimary) {
  qzp::peer_options so = open_server();
  so.svr_mode = 2;
  auto& standby = engine_peer(so);
  qzp::peer_options po = open_server();
  po.svr_mode = 1;
  po.partner_host = "127.0.0.1";
  po.partner_port = standby.port();
  auto& prim = engine_peer(po);
  ASSERT_EQ(login_list({prim.port()}, "RW_SEPARATE=(1)\nRW_PERCENT=(25)\n"), DSQL_SUCCESS) << text();
  ASSERT_EQ(c()->rw_active, 1);
  dhstmt s = stmt();
  const auto* st = static_cast<dpi_stmt*>(s);
  EXPECT_GT(st->svr_stmt_id[0], 0);
  EXPECT_GT(st->svr_stmt_id[1], 0);
  // Each direct execution is one PREPARE-with-execute request.
  auto runs = [](qzp::peer_server& p) {
    const auto cmds = CoreFixture::commands(p);
    return std::count(cmds.begin(), cmds.end(), DPI_CMD_PREPARE);
  };
  const auto p0 = runs(prim), s0 = runs(standby);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(runs(prim) - p0, 3);
  EXPECT_EQ(runs(standby) - s0, 9);
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
}

// The target's link fails during the rebuild: the rebuild ends there, the
// request that ran the redirect answers -70019 and is not sent, and the
// connection is no longer open.
TEST_F(Failover, ALinkLostDuringTheRebuildEndsIt) {
  auto& a = engine_peer();
  qzp::peer_options bo = open_server();
  bo.faults.close_after = 3;  // STARTUP, LOGIN, one STMT_ALLOCATE
  auto& b = engine_peer(bo);
  ASSERT_EQ(login_list({a.port()}, "AUTO_RECONNECT=(1)\n"), DSQL_SUCCESS) << text();
  dhstmt first = stmt(), second = stmt();
  ASSERT_EQ(dpi_prepare(first, sb("UPDATE T SET A = 1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(second, sb("UPDATE T SET B = 2")), DSQL_SUCCESS);
  a.script_reply(DPI_CMD_COMMIT, qzp::with_status(qzp::message(qzp::header{}, {}), "SWITCH",
                                                  "127.0.0.1:" + std::to_string(b.port())));
  ASSERT_EQ(ping(), 70000);
  EXPECT_EQ(ping(), -70019);
  EXPECT_EQ(CoreFixture::commands(b), (std::vector<int>{200, 1, DPI_CMD_STMT_ALLOCATE}));
  EXPECT_EQ(ping(), -70025);
}

// A service of two demo stores with AUTO_RECONNECT, the first selected:
// the link to the first is lost during the second execution of a prepared
// INSERT (-70065, the row not sent again).  The next call on any statement
// of the connection rebuilds them all on the second server, as a redirect
// does, so the INSERT's third execution runs there with its bound values,
// and so do a prepared SELECT and a statement that was only allocated;
// in plain mode and with column encryption, where the encrypted column's
// values go out under the second server's own column key.
TEST_F(Failover, AReconnectRebuildsThePreparedStatements) {
  constexpr const char* OWNER = "KEYOWNER";
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  ASSERT_EQ(mkdir("femks", 0700), 0);
  EVP_PKEY* owner = qzp::fenc_make_rsa(2048);
  ASSERT_NE(owner, nullptr);
  std::ofstream(std::string("femks/") + OWNER + "_rsa_private.pem") << qzp::fenc_private_pem(owner);
  const qzp::bytes key_a(32, 0x1A), key_b(32, 0x2B);
  for (const bool fe : {false, true}) {
    SCOPED_TRACE(fe ? "column encryption" : "plain");
    std::vector<std::unique_ptr<qzp::peer_demo>> stores;
    peers.clear();
    for (const qzp::bytes* key : {&key_a, &key_b}) {
      qzp::peer_server& p = start_peer();
      qzp::demo_options d;
      if (fe) d.fenc = {{"T", "S", 7, OWNER, false}};
      d.fenc_owner_key = owner;
      stores.push_back(std::make_unique<qzp::peer_demo>(p, d));
      stores.back()->keys()->set(7, *key);
      stores.back()->load("T", {{"ID", 7, 4, 0}, {"S", 2, 20, 0}}, {});
    }
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(fe ? 1 : 0), 0), DSQL_SUCCESS);
    ASSERT_EQ(login_list({peers[0]->port(), peers[1]->port()},
                         "EP_SELECTOR=(1)\nSWITCH_INTERVAL=(10)\nAUTO_RECONNECT=(1)\n"),
              DSQL_SUCCESS)
        << text();
    dhstmt ins = stmt(), sel = stmt(), idle = stmt();
    sdint4 id = 1, key = 0;
    char val[21] = "v1", got[21] = {};
    slength val_len = DSQL_NTS, got_len = 0;
    ASSERT_EQ(dpi_prepare(ins, sb("INSERT INTO T VALUES (?, ?)")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, ins);
    ASSERT_EQ(dpi_bind_param(ins, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(ins, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, val, 21, &val_len),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_prepare(sel, sb("SELECT S FROM T WHERE ID = ?")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, sel);
    ASSERT_EQ(dpi_bind_param(sel, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &key, 4, nullptr), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(ins), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, ins);
    peers[0]->stop();
    id = 2;
    std::snprintf(val, sizeof val, "v2");
    EXPECT_EQ(dpi_exec(ins), DSQL_ERROR);
    EXPECT_EQ(stmt_codes(ins), std::vector<int>{DPI_ERR_SWITCHED});
    EXPECT_EQ(port_on(), peers[1]->port());
    // Reading the diagnostics sent nothing: the rebuild waits for a call.
    const std::vector<int> after_switch = CoreFixture::commands(*peers[1]);
    EXPECT_EQ(std::count(after_switch.begin(), after_switch.end(), DPI_CMD_STMT_ALLOCATE), 0);
    for (const sdint4 next : {3, 4}) {
      id = next;
      std::snprintf(val, sizeof val, "v%d", next);
      EXPECT_EQ(dpi_exec(ins), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, ins);
    }
    key = 3;
    ASSERT_EQ(dpi_exec(sel), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, sel);
    ASSERT_EQ(dpi_bind_col(sel, 1, DSQL_C_NCHAR, got, sizeof got, &got_len), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(sel, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, sel);
    EXPECT_STREQ(got, "v3");
    EXPECT_EQ(run(idle, "SELECT ID FROM T"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, idle);
    // The second store holds rows 3 and 4 alone, each value as sent.
    std::vector<std::string> ids, texts;
    for (const qzp::bytes& v : stores[1]->stored("T", "ID")) {
      int32_t n = 0;
      if (v.size() == 4) std::memcpy(&n, v.data(), 4);
      ids.push_back(std::to_string(n));
    }
    for (const qzp::bytes& v : stores[1]->stored("T", "S")) {
      const qzp::bytes plain = fe ? qzp::fenc_aes256cbc(key_b, qz_default_iv, v, false) : v;
      texts.emplace_back(plain.begin(), plain.end());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"v3", "v4"}));
    for (dhstmt s : {ins, sel, idle}) EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  }
  EVP_PKEY_free(owner);
}

// ---- a killed link -----------------------------------------------------------

// dpi_kill_con from another thread, on a connection with a server list and
// AUTO_RECONNECT.
struct KilledLink : Failover {
  std::unique_ptr<qzp::peer_demo> demo;
  void TearDown() override {
    if (demo != nullptr) demo->row_work(0);
    Failover::TearDown();
    demo.reset();
  }
};

// A call waiting for its reply: the kill ends it with -70019 and the link
// goes to no other server of the list.
TEST_F(KilledLink, ACallTheKillEndsSwitchesToNoOtherServer) {
  qzp::peer_options po;
  po.threaded = true;
  auto& a = start_peer(po);
  qzp::demo_options opt;
  opt.row_work_us = 1000;
  demo = std::make_unique<qzp::peer_demo>(a, opt);
  auto& b = engine_peer();
  ASSERT_EQ(login_list({a.port(), b.port()}, "EP_SELECTOR=(1)\nSWITCH_INTERVAL=(10)\nAUTO_RECONNECT=(1)\n"),
            DSQL_SUCCESS)
      << text();
  ASSERT_EQ(port_on(), a.port());
  dhstmt s = stmt();
  ASSERT_EQ(run(s, "CREATE TABLE C (N INT)"), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  constexpr size_t ROWS = 10000;  // 10 s of the store's work
  std::vector<sdint4> vals(ROWS, 5);
  ASSERT_EQ(dpi_prepare(s, sb("INSERT INTO C VALUES (?)")), DSQL_SUCCESS);
  dpi_set_stmt_attr(s, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0);
  dpi_bind_param(s, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, vals.data(), 4, nullptr);
  DPIRETURN rc = DSQL_SUCCESS;
  std::vector<int> got;
  std::thread call([&] {
    rc = dpi_exec(s);
    got = stmt_codes(s);
  });
  const auto give_up = clock_type::now() + std::chrono::seconds(5);
  while (demo->working() == 0 && clock_type::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(demo->working(), 1);
  const auto t0 = clock_type::now();
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS_WITH_INFO) << text();
  call.join();
  EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(rc, DSQL_ERROR);
  EXPECT_EQ(got, std::vector<int>{DPI_ERR_NETWORK});
  EXPECT_TRUE(commands(b).empty()) << "the killed link logged in to the other server";
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
}

// The server is lost and the reconnect logs in to the next one of the
// list, which never answers: a kill ends that login, and with it the call,
// at once (the login's time-out is 5 s), though the reconnect would try
// the list without end.  A call that never ends cannot be joined: it ends
// the process.
TEST_F(KilledLink, AKillEndsAReconnectsLogin) {
  auto& a = engine_peer();
  qzp::peer_options mute;
  mute.threaded = true;
  mute.faults.silent = true;
  auto& b = start_peer(mute);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<dpointer>(5000), 0), DSQL_SUCCESS);
  ASSERT_EQ(login_list({a.port(), b.port()},
                       "EP_SELECTOR=(1)\nSWITCH_INTERVAL=(10)\nSWITCH_TIMES=(0)\nAUTO_RECONNECT=(1)\n"),
            DSQL_SUCCESS)
      << text();
  ASSERT_EQ(port_on(), a.port());
  dhstmt s = stmt();
  ASSERT_EQ(run(s, "UPDATE T SET A = 1"), DSQL_SUCCESS);
  a.stop();
  DPIRETURN rc = DSQL_SUCCESS;
  clock_type::time_point end;
  std::atomic<bool> ended{false};
  std::thread call([&] {
    rc = run(s, "UPDATE T SET A = 2");
    end = clock_type::now();
    ended = true;
  });
  // The lost link is found at once, the first server refuses, and the
  // second one's login waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto t0 = clock_type::now();
  std::thread kill([&] { EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS_WITH_INFO) << text(); });
  while (!ended.load() && clock_type::now() - t0 < std::chrono::seconds(8))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!ended.load()) {
    ADD_FAILURE() << "the killed reconnect went on";
    std::fprintf(stderr, "\nkilled link: the reconnect went on; ending the process\n");
    std::fflush(stderr);
    std::_Exit(3);
  }
  kill.join();
  const auto kill_took = clock_type::now() - t0;
  call.join();
  EXPECT_LT(end - t0, std::chrono::seconds(1)) << "the kill waited for the login's time-out";
  EXPECT_LT(kill_took, std::chrono::seconds(1));
  EXPECT_EQ(rc, DSQL_ERROR);
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
  dpi_logout(con);
}
