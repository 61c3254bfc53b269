// Statements.
//
// lex: the client SQL lexer against SQLite's statement-completeness
// scanner over the same texts (a 1 MiB script of mixed DML with strings,
// comments and quoted names, and one 150-byte OLTP statement).  The lexer
// cuts the text into its word list in a heap whose first 8 KB block lies
// on the stack, as the statement layer calls it.
//
// prepare_exec and exec: the client's CPU for one INSERT of three
// parameters (INT, VARCHAR(20), DOUBLE): dpi_prepare + dpi_exec under
// PREPARE_OPTIMIZE 1 (one combined request) and dpi_exec again, against
// the loopback test peer; libpq's PQexecParams and PQexecPrepared against
// a PostgreSQL server the program starts.  The time reported is the
// calling thread's CPU time, so no server work counts.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_c2p.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/msgbuf.h"
#include "peer_engine.h"
#include "peer_server.h"
#include "peer_stmt.h"
#include "pg_server.h"
#include "qz/charset.h"
#include "qz/clex.h"
#include "qzdpi.h"

namespace {

std::string make_script(size_t bytes) {
  std::string s;
  char line[512];
  for (int i = 0; s.size() < bytes; i++) {
    std::snprintf(line, sizeof line,
                  "-- batch %d\n"
                  "INSERT INTO \"Orders\" (id, name, price, note) VALUES (%d, 'widget ''%d''', %d.50, "
                  "'it''s /* not a comment */'); /* audit %d */\n"
                  "UPDATE stock SET qty = qty - 1, ts = SYSDATE WHERE id = %d AND \"Mode\" <> 'x';\n"
                  "SELECT a.id, b.\"Total\" FROM a JOIN b ON a.id = b.id WHERE a.x >= %d ORDER BY 1;\n"
                  "DELETE FROM log WHERE ts < '2024-01-01' AND kind IN (1, 2, 3);\n",
                  i, i, i, i % 1000, i, i, i);
    s += line;
  }
  return s;
}

const std::string& text_of(int64_t n) {
  static const std::string big = make_script(1 << 20);
  static const std::string oltp =
      "SELECT c_id, c_first, c_middle, c_last, c_balance FROM customer WHERE c_w_id = 1 AND c_d_id = 7 "
      "AND c_last = 'BARBARBAR' ORDER BY c_first  FOR UPDATE;";
  return n == 150 ? oltp : big;
}

void lex_qz(benchmark::State& st) {
  const std::string& text = text_of(st.range(0));
  qzenv env{};
  env.sess_id = -1;
  for (auto _ : st) {
    alignas(8) char area[8192];
    mem_heap* heap = clex_mem_heap_create_fast(&env, sizeof area, area);
    clex_word_lst* list = nullptr;
    if (clex_get_word_lst_with_charset(&env, heap, text.c_str(), PG_UTF8, &list) != 1) st.SkipWithError("lexer failed");
    benchmark::DoNotOptimize(list);
    clex_mem_heap_free(&env, heap);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

void lex_sqlite(benchmark::State& st) {
  const std::string& text = text_of(st.range(0));
  for (auto _ : st) {
    int complete = sqlite3_complete(text.c_str());
    benchmark::DoNotOptimize(complete);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char* const INSERT_SQL = "INSERT INTO t VALUES(?, ?, ?)";

// The peer answers STMT_ALLOCATE and every execution with fixed replies
// and keeps no copy of the requests.
qzp::peer_server& stmt_peer() {
  static std::unique_ptr<qzp::peer_server> p = [] {
    qzp::peer_options opt;
    opt.record_requests = false;
    auto s = std::make_unique<qzp::peer_server>(opt);
    s->script(3, [](qzp::peer_conn&, const qzp::bytes&) {
      qzp::header h;
      h.stmt_id = 100;
      return qzp::message(h, {});
    });
    qzp::exec_reply r;
    r.stmt_type = 158;
    r.rows = 1;
    const qzp::bytes reply = qzp::encode_exec_reply(r);
    for (uint16_t cmd : {6, 13, 91}) s->script(cmd, [reply](qzp::peer_conn&, const qzp::bytes&) { return reply; });
    s->start_tcp();
    return s;
  }();
  return *p;
}

// A logged-in connection with PREPARE_OPTIMIZE 1 and a statement whose
// three parameters are bound.
struct qz_session {
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt stmt = nullptr;
  int32_t a = 42;
  char b[21] = "twenty-byte-value-01";
  double c = 3.25;
  slength la = 4, lb = 20, lc = 8;
  bool ok = false;
  qz_session() {
    dpi_alloc_env(&env);
    dpi_alloc_con(env, &con);
    const std::string server = "127.0.0.1:" + std::to_string(stmt_peer().port());
    auto text = [](const char* t) { return reinterpret_cast<sdbyte*>(const_cast<char*>(t)); };
    if (dpi_login(con, text(server.c_str()), text("SYSDBA"), text("Sysdba_pw_1")) != DSQL_SUCCESS) return;
    static_cast<dpi_con*>(con)->prepare_opt = 1;
    dpi_alloc_stmt(con, &stmt);
    ok = dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &a, 4, &la) == DSQL_SUCCESS &&
         dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, b, 21, &lb) == DSQL_SUCCESS &&
         dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_DOUBLE, DSQL_DOUBLE, 15, 0, &c, 8, &lc) == DSQL_SUCCESS;
  }
  ~qz_session() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    dpi_logout(con);
    dpi_free_con(con);
    dpi_free_env(env);
  }
};

void prepare_exec_qz(benchmark::State& st) {
  qz_session q;
  if (!q.ok) return st.SkipWithError("login to the test peer failed");
  for (auto _ : st) {
    const double t0 = thread_cpu();
    const bool done = dpi_prepare(q.stmt, reinterpret_cast<sdbyte*>(const_cast<char*>(INSERT_SQL))) == DSQL_SUCCESS &&
                      dpi_exec(q.stmt) == DSQL_SUCCESS;
    st.SetIterationTime(thread_cpu() - t0);
    if (!done) return st.SkipWithError("execution failed");
  }
}

void exec_qz(benchmark::State& st) {
  qz_session q;
  if (!q.ok || dpi_prepare(q.stmt, reinterpret_cast<sdbyte*>(const_cast<char*>(INSERT_SQL))) != DSQL_SUCCESS)
    return st.SkipWithError("login or prepare failed");
  for (auto _ : st) {
    const double t0 = thread_cpu();
    const bool done = dpi_exec(q.stmt) == DSQL_SUCCESS;
    st.SetIterationTime(thread_cpu() - t0);
    if (!done) return st.SkipWithError("execution failed");
  }
}

// A libpq connection to the started server with an unlogged table.
struct pg_session {
  PGconn* conn = nullptr;
  std::string why;
  const char* values[3] = {"42", "twenty-byte-value-01", "3.25"};
  pg_session() {
    conn = qzbench::pg_connect(&why);
    if (!why.empty()) return;
    PQclear(PQexec(conn, "CREATE UNLOGGED TABLE IF NOT EXISTS t (a int, b varchar(20), c double precision)"));
  }
  ~pg_session() { PQfinish(conn); }
  bool ok() const { return why.empty(); }
};

void prepare_exec_libpq(benchmark::State& st) {
  pg_session pg;
  if (!pg.ok()) return st.SkipWithError(pg.why.c_str());
  for (auto _ : st) {
    const double t0 = thread_cpu();
    PGresult* r =
        PQexecParams(pg.conn, "INSERT INTO t VALUES($1, $2, $3)", 3, nullptr, pg.values, nullptr, nullptr, 0);
    const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    st.SetIterationTime(thread_cpu() - t0);
    if (!done) return st.SkipWithError("PQexecParams failed");
  }
}

void exec_libpq(benchmark::State& st) {
  pg_session pg;
  if (!pg.ok()) return st.SkipWithError(pg.why.c_str());
  PQclear(PQprepare(pg.conn, "ins", "INSERT INTO t VALUES($1, $2, $3)", 3, nullptr));
  for (auto _ : st) {
    const double t0 = thread_cpu();
    PGresult* r = PQexecPrepared(pg.conn, "ins", 3, pg.values, nullptr, nullptr, 0);
    const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    st.SetIterationTime(thread_cpu() - t0);
    if (!done) return st.SkipWithError("PQexecPrepared failed");
  }
}

}  // namespace

BENCHMARK(prepare_exec_qz)->Name("prepare_exec/qz")->Arg(3)->UseManualTime();
BENCHMARK(prepare_exec_libpq)->Name("prepare_exec/libpq")->Arg(3)->UseManualTime();
BENCHMARK(exec_qz)->Name("exec/qz")->Arg(3)->UseManualTime();
BENCHMARK(exec_libpq)->Name("exec/libpq")->Arg(3)->UseManualTime();
BENCHMARK(lex_qz)->Name("lex/qz")->Arg(1048576)->Arg(150);
BENCHMARK(lex_sqlite)->Name("lex/sqlite")->Arg(1048576)->Arg(150);

// Constant-to-parameter rewriting up to the built request 91 (no
// exchange) against the lexer's own pass over the same text.  c2p/qz/2
// against c2p/lex/2 (medians of 5 repetitions, one pinned core of a
// machine under a load of about 40 on 8 cores, three rounds with the
// builds taken in turn): 0.36-0.44 x the lexer, where the build before the
// request path's text checks gave 0.36-0.38 x in the same rounds.  On an
// idle pinned core (7 repetitions): 498 ns against 198 ns, 0.40 x.  The
// request text goes without a conversion when it is ASCII, which every
// code page but UTF-16 holds as the same bytes.  Short of the 0.5 x aimed
// at: the time is in the lexer's pass and the rewrite itself, as it was
// before the checks.
namespace {

const char* c2p_text(int64_t n) {
  static const std::string two =
      "SELECT c_first, c_middle, c_last, c_balance FROM customer WHERE c_w_id = 1 AND c_last = 'BARBARBAR' "
      "ORDER BY c_first";
  static const std::string twenty =
      "INSERT INTO orders (a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t) VALUES (1, 'widget', 2.50, "
      "0x1F2E, 3, 'it''s', 4.25, 1e3, 5, 'gadget', 6.75, 7, 'x', 8.5, 9, 'long text value', 10.125, 11, -12, 'z')";
  return n == 2 ? two.c_str() : twenty.c_str();
}

struct c2p_stmt {
  dpi_con* con = static_cast<dpi_con*>(std::malloc(sizeof(dpi_con)));
  dpi_stmt* stmt = static_cast<dpi_stmt*>(std::malloc(sizeof(dpi_stmt)));
  msgbuf* buf = static_cast<msgbuf*>(std::malloc(sizeof(msgbuf)));
  c2p_stmt() {
    dpi_con_init_defaults(con);
    con->proto_level = 22;
    dpi_stmt_init(stmt, con);
    stmt->sql_buf = stmt->sql_inline;
    stmt->sql_cap = DPI_SQL_INLINE;
    stmt->sql_charset = PG_UTF8;
    msgbuf_init(buf, MSGBUF_KIND_POOL);
  }
  ~c2p_stmt() {
    dpi_clear_stmt_rt_info(stmt);
    dpi_stmt_deinit(stmt);
    dpi_con_deinit(con);
    std::free(stmt);
    std::free(con);
    std::free(buf);
  }
  c2p_stmt(const c2p_stmt&) = delete;
  c2p_stmt& operator=(const c2p_stmt&) = delete;
};

void c2p_qz(benchmark::State& st) {
  const char* text = c2p_text(st.range(0));
  c2p_stmt s;
  for (auto _ : st) {
    if (dpi_c2p_rewrite(s.stmt, text) != 0 || dpi_req_exec_c2p(s.stmt, s.buf) != 0) st.SkipWithError("rewrite failed");
    benchmark::DoNotOptimize(s.buf->inline_area[0]);
    msgbuf_free_tail(s.buf);
    msgbuf_init(s.buf, MSGBUF_KIND_POOL);
  }
}

void c2p_lex(benchmark::State& st) {
  const char* text = c2p_text(st.range(0));
  qzenv env{};
  env.sess_id = -1;
  for (auto _ : st) {
    alignas(8) char area[8192];
    mem_heap* heap = clex_mem_heap_create_fast(&env, sizeof area, area);
    clex_word_lst* list = nullptr;
    i32 n = 0;
    if (clex_get_word_lst_without_escape_mark(&env, heap, text, 0, 0, PG_UTF8, &list, &n) != 1)
      st.SkipWithError("lexer failed");
    benchmark::DoNotOptimize(list);
    clex_mem_heap_free(&env, heap);
  }
}

}  // namespace

BENCHMARK(c2p_qz)->Name("c2p/qz")->Arg(2)->Arg(20);
BENCHMARK(c2p_lex)->Name("c2p/lex")->Arg(2)->Arg(20);

// rs_cache: dpi_exec_direct of a SELECT and fetching every row, with the
// library-wide result-set cache (default refresh: the tables' stamps are
// asked for at most every 10 ms) against the cache off, so every
// execution is a round trip to the loopback peer.  Wall time.
namespace {

qzp::peer_server& cache_peer(int64_t rows) {
  struct holder {
    std::unique_ptr<qzp::peer_server> srv;
    std::unique_ptr<qzp::peer_engine> eng;
  };
  static holder h1, h100;
  holder& h = rows == 1 ? h1 : h100;
  if (h.srv == nullptr) {
    qzp::peer_options opt;
    opt.record_requests = false;
    h.srv = std::make_unique<qzp::peer_server>(opt);
    qzp::engine_options eo;
    qzp::desc_rec c;
    c.type = 7;
    c.prec = 4;
    eo.cols = {c};
    for (int64_t i = 0; i < rows; ++i)
      eo.table.push_back({qzp::bytes{static_cast<uint8_t>(i), 0, 0, 0}});
    eo.first_rows = static_cast<uint32_t>(rows);
    eo.cache_tables = {{11, 1}};
    h.eng = std::make_unique<qzp::peer_engine>(*h.srv, eo);
    h.srv->start_tcp();
  }
  return *h.srv;
}

void rs_cache_run(benchmark::State& st, bool cached) {
  const int64_t rows = st.range(0);
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt stmt = nullptr;
  dpi_alloc_env(&env);
  dpi_mdl_set_enable_rs_cache(nullptr, cached ? 20 : 0, -1, 1);
  dpi_alloc_con(env, &con);
  const std::string server = "127.0.0.1:" + std::to_string(cache_peer(rows).port());
  auto text = [](const char* t) { return reinterpret_cast<sdbyte*>(const_cast<char*>(t)); };
  if (dpi_login(con, text(server.c_str()), text("SYSDBA"), text("Sysdba_pw_1")) != DSQL_SUCCESS) {
    st.SkipWithError("login to the test peer failed");
  } else {
    dpi_alloc_stmt(con, &stmt);
    int64_t got = 0;
    for (auto _ : st) {
      if (dpi_exec_direct(stmt, text("SELECT C1 FROM T")) != DSQL_SUCCESS) {
        st.SkipWithError("execution failed");
        break;
      }
      ulength n = 0;
      while (dpi_fetch(stmt, &n) == DSQL_SUCCESS) {
        int32_t v = 0;
        slength ind = 0;
        dpi_get_data(stmt, 1, DSQL_C_SLONG, &v, 4, &ind);
        ++got;
      }
      dpi_close_cursor(stmt);
    }
    if (got != rows * static_cast<int64_t>(st.iterations())) st.SkipWithError("rows lost");
    dpi_free_stmt(stmt);
    dpi_logout(con);
  }
  dpi_free_con(con);
  dpi_free_cached_rs_all();
  dpi_free_env(env);
}

void rs_cache_qz(benchmark::State& st) { rs_cache_run(st, true); }
void rs_cache_roundtrip(benchmark::State& st) { rs_cache_run(st, false); }

}  // namespace

BENCHMARK(rs_cache_qz)->Name("rs_cache/qz")->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK(rs_cache_roundtrip)->Name("rs_cache/roundtrip")->Arg(1)->Arg(100)->UseRealTime();
