// Moving a connection with N prepared statements to another server.  qz:
// the library's redirect, asked by a "SWITCH" reply of the current server
// and run by the next request (log on to the target, allocate and prepare
// the N statements again, then send the request).  relogin: what an
// application does without it: a new connection logs in to the target,
// allocates and prepares the same N statements, sends the request and
// logs the old connection out.  Two in-process loopback
// test peers answer; each one's COMMIT reply names the other, so every
// iteration moves the connection once.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_msg.h"
#include "peer_engine.h"
#include "peer_server.h"
#include "qzdpi.h"

namespace {

struct pair_of_peers {
  std::unique_ptr<qzp::peer_server> srv[2];
  std::unique_ptr<qzp::peer_engine> eng[2];
  pair_of_peers() {
    for (auto& s : srv) {
      qzp::peer_options o;
      o.record_requests = false;
      o.threaded = true;
      s = std::make_unique<qzp::peer_server>(o);
      s->start_tcp();
    }
    for (int k = 0; k < 2; ++k) {
      eng[k] = std::make_unique<qzp::peer_engine>(*srv[k], qzp::engine_options{});
      const std::string other = "127.0.0.1:" + std::to_string(srv[1 - k]->port());
      srv[k]->script_reply(DPI_CMD_COMMIT, qzp::with_status(qzp::message(qzp::header{}, {}), "SWITCH", other));
    }
  }
  std::string addr(int k) const { return "127.0.0.1:" + std::to_string(srv[k]->port()); }
};

pair_of_peers& peers() {
  static pair_of_peers p;
  return p;
}

sdbyte* sb(const char* s) { return reinterpret_cast<sdbyte*>(const_cast<char*>(s)); }

// A COMMIT (its reply names the other peer) or a ROLLBACK (a plain
// reply) through the exchange, whatever the transaction state.
i32 request(dhcon con, u16 cmd) {
  auto* c = static_cast<dpi_con*>(con);
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, cmd, nullptr);
  const i32 rc = dpi_msg(c, buf);
  dpi_release_con_msgbuf(c, buf);
  return rc;
}

bool logged_in(dhenv env, const std::string& server, dhcon* con, std::vector<dhstmt>* stmts, int n) {
  if (dpi_alloc_con(env, con) != DSQL_SUCCESS) return false;
  if (dpi_login(*con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) return false;
  stmts->assign(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    if (dpi_alloc_stmt(*con, &(*stmts)[static_cast<size_t>(i)]) != DSQL_SUCCESS) return false;
    const std::string sql = "UPDATE T SET C" + std::to_string(i) + " = 1";
    if (dpi_prepare((*stmts)[static_cast<size_t>(i)], sb(sql.c_str())) != DSQL_SUCCESS) return false;
  }
  return true;
}

void drop(dhcon con, std::vector<dhstmt>* stmts) {
  for (dhstmt s : *stmts)
    if (s != nullptr) dpi_free_stmt(s);
  stmts->clear();
  dpi_logout(con);
  dpi_free_con(con);
}

void redirect_qz(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  pair_of_peers& p = peers();
  dhenv env = nullptr;
  dhcon con = nullptr;
  std::vector<dhstmt> stmts;
  dpi_alloc_env(&env);
  // The first COMMIT asks for the move; each later one runs it first.
  if (!logged_in(env, p.addr(0), &con, &stmts, n) || request(con, DPI_CMD_COMMIT) != 70000) {
    st.SkipWithError("login");
    return;
  }
  for (auto _ : st) {
    if (request(con, DPI_CMD_COMMIT) != 70000) {
      st.SkipWithError("redirect");
      break;
    }
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
  drop(con, &stmts);
  dpi_free_env(env);
}

void redirect_relogin(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  pair_of_peers& p = peers();
  dhenv env = nullptr;
  dpi_alloc_env(&env);
  dhcon con = nullptr;
  std::vector<dhstmt> stmts;
  int on = 0;
  for (auto _ : st) {
    dhcon next = nullptr;
    std::vector<dhstmt> next_stmts;
    on = 1 - on;
    if (!logged_in(env, p.addr(on), &next, &next_stmts, n) || request(next, DPI_CMD_ROLLBACK) != 70000) {
      st.SkipWithError("relogin");
      break;
    }
    // The application leaves the old connection: logout frees its
    // statements in the library and closes the link, as the redirect does.
    if (con != nullptr) {
      dpi_logout(con);
      dpi_free_con(con);
    }
    con = next;
    stmts.swap(next_stmts);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
  if (con != nullptr) drop(con, &stmts);
  dpi_free_env(env);
}

}  // namespace

BENCHMARK(redirect_qz)->Name("redirect/qz")->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(redirect_relogin)->Name("redirect/relogin")->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();
