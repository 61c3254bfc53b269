// Bulk add: 1,000 rows of (INT, VARCHAR(20), DEC(18,4)) into a table of
// the test peer's demo store (qzpeer, a child process, row form), the
// table emptied (dropped and created again with one row to open the
// result on) untimed before every iteration.
//
//   bulk_add/qz/1000          dpi_bulk_operation(DSQL_ADD) of a rowset of
//                             1,000 rows bound column-wise to the ARD of
//                             an open result of the table
//   bulk_add/rowwise/1000     the same rows through one prepared INSERT,
//                             dpi_exec per row
//   bulk_add/paramarray/1000  one dpi_exec with a 1,000-row parameter
//                             array (context: one round trip in all)
//
// Both sides send one request per row; the result of each run is checked
// by counting the table's rows.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz_peer.h"
#include "qzdpi.h"

namespace {

// Sets the array sizes, the rowset and parameter array sizes and the expected row count. The
// benchmark names spell out 1000 separately.
constexpr int ROWS = 1000;

// Drops const only to fit the parameter type of the dpi calls; nothing may write through the
// result when it comes from a literal.
sdbyte* sb(const char* t) { return reinterpret_cast<sdbyte*>(const_cast<char*>(t)); }


// The rows, column-wise.
struct rows_buf {
  int32_t ids[ROWS];
  // Twenty characters and the closing zero. The widths 21 and 24 are also the element sizes given
  // to the bind calls, which step from row to row by them, so they must change together.
  char names[ROWS][21];
  char amounts[ROWS][24];
  slength id_len[ROWS], name_len[ROWS], amount_len[ROWS];
  rows_buf() {
    for (int i = 0; i < ROWS; ++i) {
      ids[i] = i;
      // Lengths run from 1 to 20 and start again: row 0 has 1 character, row 19 has 20, row 20 has
      // 1.
      const int n = i % 20 + 1;
      for (int k = 0; k < n; ++k) names[i][k] = static_cast<char>('a' + (i + k) % 26);
      names[i][n] = '\0';
      name_len[i] = n;
      // Row 27 gives "999.0027". The fraction always has four digits, to fit the scale of the
      // amount column.
      std::snprintf(amounts[i], sizeof amounts[i], "%d.%04d", i * 37, i % 10000);
      amount_len[i] = static_cast<slength>(std::strlen(amounts[i]));
      id_len[i] = 4;
    }
  }
};

struct client {
  // Declared first, so the peer is up before the constructor body logs in and is destroyed only
  // after the destructor body has logged out.
  qz_peer peer{"rows"};
  dhenv env = nullptr;
  dhcon con = nullptr;
  // Empty while the client is usable. The benchmarks test it first and skip with this text
  // otherwise.
  std::string why;
  rows_buf* rows = new rows_buf;
  client() {
    if (!peer.why.empty()) {
      why = peer.why;
      // env and con are still null here, so the destructor has no handles to release.
      return;
    }
    dpi_alloc_env(&env);
    dpi_alloc_con(env, &con);
    const std::string server = "127.0.0.1:" + std::to_string(peer.port);
    if (dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) why = "login to qzpeer failed";
  }
  // Releases from the inside out: session, connection handle, environment.
  ~client() {
    if (con != nullptr) {
      dpi_logout(con);
      dpi_free_con(con);
    }
    if (env != nullptr) dpi_free_env(env);
    delete rows;
  }
  static std::string diag(dhstmt st) {
    sdint4 code = 0;
    sdbyte text[512] = {};
    sdint2 len = 0;
    // Reads the first diagnostic record of the statement, so it has to be called before the
    // statement is freed, as exec does.
    dpi_get_diag_rec(DSQL_HANDLE_STMT, st, 1, &code, text, sizeof text, &len);
    return std::to_string(code) + " " + reinterpret_cast<char*>(text);
  }
  bool exec(const char* sql) {
    dhstmt st = nullptr;
    dpi_alloc_stmt(con, &st);
    const bool ok = dpi_exec_direct(st, sb(sql)) == DSQL_SUCCESS;
    if (!ok) why = std::string(sql) + ": " + diag(st);
    dpi_free_stmt(st);
    return ok;
  }
  // The table with its one seed row.
  bool empty_table() {
    // The drop may fail, as it does when there is no table yet. Its result is ignored and the
    // message that exec left in why is cleared, or later runs would be skipped.
    exec("DROP TABLE b");
    why.clear();
    // The seed row has id -1, outside the added ids 0 to 999, and no amount. It is why the runs
    // expect ROWS + 1 rows afterwards.
    return exec("CREATE TABLE b (id INT, name VARCHAR(20), amount DEC(18,4))") &&
           exec("INSERT INTO b (id, name) VALUES (-1, 'seed')");
  }
  slength count() {
    dhstmt st = nullptr;
    dpi_alloc_stmt(con, &st);
    // Stays -1 when the query fails, which cannot match the expected count, so a failure shows up
    // as missing rows.
    slength n = -1;
    dpi_set_stmt_attr(st, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(DSQL_CURSOR_STATIC), 0);
    if (dpi_exec_direct(st, sb("SELECT id FROM b")) == DSQL_SUCCESS) dpi_row_count(st, &n);
    dpi_free_stmt(st);
    return n;
  }
  // Binds the whole arrays by their first element. The caller must set DSQL_ATTR_PARAMSET_SIZE to
  // ROWS for all rows to be sent. The ids need no length array, as none of them is NULL.
  void bind_params(dhstmt st) {
    dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, rows->ids, 4, nullptr);
    dpi_bind_param(st, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, rows->names, 21, rows->name_len);
    dpi_bind_param(st, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DEC, 18, 4, rows->amounts, 24, rows->amount_len);
  }
};

// One peer process and one connection, started on first use and shared by the three benchmarks, so
// startup and login stay outside the timed loops.
client& the_client() {
  static client c;
  return c;
}

void BM_bulk_add_qz(benchmark::State& state) {
  client& c = the_client();
  if (!c.why.empty()) return state.SkipWithError(c.why.c_str());
  rows_buf& r = *c.rows;
  for (auto _ : state) {
    // Each iteration begins and ends with the timer handled in pairs: table setup and counting are
    // paused, and only the bulk call itself is measured.
    state.PauseTiming();
    dhstmt st = nullptr;
    if (!c.empty_table()) return state.SkipWithError(c.why.c_str());
    dpi_alloc_stmt(c.con, &st);
    dpi_set_stmt_attr(st, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(DSQL_CURSOR_STATIC), 0);
    dpi_exec_direct(st, sb("SELECT id, name, amount FROM b"));
    // The rowset size decides how many bound rows the bulk add takes, so it is set along with the
    // column buffers before the call.
    dpi_set_stmt_attr(st, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(static_cast<intptr_t>(ROWS)), 0);
    // The buffers are bound as result columns, but nothing is fetched into them; the bulk add
    // reads the new rows from them.
    dpi_bind_col(st, 1, DSQL_C_SLONG, r.ids, 4, r.id_len);
    dpi_bind_col(st, 2, DSQL_C_NCHAR, r.names, 21, r.name_len);
    dpi_bind_col(st, 3, DSQL_C_NCHAR, r.amounts, 24, r.amount_len);
    state.ResumeTiming();
    const DPIRETURN rc = dpi_bulk_operation(st, DSQL_ADD);
    state.PauseTiming();
    if (rc != DSQL_SUCCESS) return state.SkipWithError(("bulk add: " + client::diag(st)).c_str());
    dpi_free_stmt(st);
    // The added rows plus the seed row.
    if (c.count() != ROWS + 1) return state.SkipWithError("bulk add: rows missing");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void BM_bulk_add_rowwise(benchmark::State& state) {
  client& c = the_client();
  if (!c.why.empty()) return state.SkipWithError(c.why.c_str());
  rows_buf& r = *c.rows;
  for (auto _ : state) {
    state.PauseTiming();
    if (!c.empty_table()) return state.SkipWithError(c.why.c_str());
    dhstmt st = nullptr;
    dpi_alloc_stmt(c.con, &st);
    state.ResumeTiming();
    // Preparing is inside the timed part here, and so is the binding in the loop.
    dpi_prepare(st, sb("INSERT INTO b (id, name, amount) VALUES(?, ?, ?)"));
    // Row k's values bound as the one parameter row of each execution.
    for (int k = 0; k < ROWS; ++k) {
      // Binding again for each row moves the addresses to row k, because every execution sends
      // just one parameter row.
      dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &r.ids[k], 4, nullptr);
      dpi_bind_param(st, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, r.names[k], 21, &r.name_len[k]);
      dpi_bind_param(st, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DEC, 18, 4, r.amounts[k], 24, &r.amount_len[k]);
      if (dpi_exec(st) != DSQL_SUCCESS) return state.SkipWithError(("insert: " + client::diag(st)).c_str());
    }
    state.PauseTiming();
    dpi_free_stmt(st);
    if (c.count() != ROWS + 1) return state.SkipWithError("rowwise: rows missing");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

void BM_bulk_add_paramarray(benchmark::State& state) {
  client& c = the_client();
  if (!c.why.empty()) return state.SkipWithError(c.why.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    if (!c.empty_table()) return state.SkipWithError(c.why.c_str());
    dhstmt st = nullptr;
    dpi_alloc_stmt(c.con, &st);
    state.ResumeTiming();
    dpi_prepare(st, sb("INSERT INTO b (id, name, amount) VALUES(?, ?, ?)"));
    // Tells the single execution below to take ROWS entries from each array that bind_params
    // binds.
    dpi_set_stmt_attr(st, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(static_cast<intptr_t>(ROWS)), 0);
    c.bind_params(st);
    if (dpi_exec(st) != DSQL_SUCCESS) return state.SkipWithError(("insert: " + client::diag(st)).c_str());
    state.PauseTiming();
    dpi_free_stmt(st);
    if (c.count() != ROWS + 1) return state.SkipWithError("paramarray: rows missing");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}

}  // namespace

// Wall-clock time is used because much of the work happens in the peer process and in waiting for
// its replies, which this process's CPU time would not show.
BENCHMARK(BM_bulk_add_qz)->Name("bulk_add/qz/1000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_bulk_add_rowwise)->Name("bulk_add/rowwise/1000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_bulk_add_paramarray)->Name("bulk_add/paramarray/1000")->Unit(benchmark::kMillisecond)->UseRealTime();
