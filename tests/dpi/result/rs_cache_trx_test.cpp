// The result-set cache and the session's own transaction, against the
// demo store with cacheable results (the stamps of its tables move when a
// change is committed): while the session's transaction holds changes its
// queries go to the server, which shows it its own rows, and nothing of
// them is kept; once they are committed, what was cached before is checked
// against the tables' stamps; another session keeps using the cache.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core_test_util.h"
#include "dpi/result/dpi_rs_cache.h"
#include "peer_demo.h"

namespace {

using ints = std::vector<i32>;

// A text as NUL-terminated UTF-16 (ASCII only).
std::string u16z(const std::string& s) {
  std::string out;
  for (char ch : s) out += {ch, '\0'};
  return out + std::string(2, '\0');
}

}  // namespace

struct RsCacheTrx : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* server = nullptr;
  dhstmt reader = nullptr;  // the session's queries
  dhstmt writer = nullptr;  // its changes, on a statement of their own
  dhcon other = nullptr;    // another session
  dhstmt other_reader = nullptr;

  // The library-wide cache with the refresh (ms), the store, and both
  // sessions logged in.
  void open(i32 refresh) {
    dpi_mdl_set_enable_rs_cache(nullptr, 1, refresh, 1);
    qzp::peer_options po;
    po.threaded = true;
    po.lob64 = 1;
    server = &start_peer(po);
    qzp::demo_options d;
    d.rs_cache = true;
    demo = std::make_unique<qzp::peer_demo>(*server, d);
    ASSERT_EQ(login(addr(*server)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &reader), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &writer), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_con(env, &other), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(other, sb(addr(*server).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(other, &other_reader), DSQL_SUCCESS);
  }
  void TearDown() override {
    for (dhstmt s : {reader, writer, other_reader})
      if (s != nullptr) dpi_free_stmt(s);
    if (other != nullptr) {
      dpi_logout(other);
      dpi_free_con(other);
    }
    CoreFixture::TearDown();
    dpi_free_cached_rs_all();
  }
  std::string run(dhstmt s, const std::string& sql) {
    dpi_close_cursor(s);
    return DSQL_SUCCEEDED(dpi_exec_direct(s, sb(sql.c_str()))) ? "" : api_diag_text(DSQL_HANDLE_STMT, s);
  }
  // A table of its own with the values 1 to 4, committed.
  void make_table(const std::string& t) {
    ASSERT_EQ(run(writer, "CREATE TABLE " + t + " (N INT)"), "");
    ASSERT_EQ(run(writer, "INSERT INTO " + t + " VALUES (1), (2), (3), (4)"), "");
  }
  // The values of the table through a statement: the rows, or {-1} when
  // the query failed.
  ints read(dhstmt s, const std::string& t) {
    if (!run(s, "SELECT N FROM " + t).empty()) return {-1};
    ints out;
    i32 v = 0;
    slength ind = 0;
    dpi_bind_col(s, 1, DSQL_C_SLONG, &v, 4, &ind);
    while (dpi_fetch(s, nullptr) == DSQL_SUCCESS) out.push_back(v);
    dpi_close_cursor(s);
    dpi_unbind_columns(s);
    return out;
  }
  // How often the server ran a statement.
  int server_runs(const std::string& sql) {
    int n = 0;
    for (const std::string& r : demo->run_texts()) n += r == "P " + sql ? 1 : 0;
    return n;
  }
  int server_reads(const std::string& t) { return server_runs("SELECT N FROM " + t); }
  DPIRETURN autocommit(dhcon c, i32 on) {
    return dpi_set_con_attr(c, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(static_cast<intptr_t>(on)), 0);
  }
};

// Each way of changing the table (another statement of the connection,
// prepared with a parameter, a wide call, an asynchronous execution, a
// LOB-free delete) with each way of ending the transaction.
TEST_F(RsCacheTrx, OwnChangesAreReadFromTheServerUntilTheTransactionEnds) {
  open(0);  // never checked by the refresh: only the transaction keeps the cache away
  enum write_kind { DIRECT, PREPARED, WIDE, ASYNC };
  enum end_kind { COMMIT, ROLLBACK, SQL_COMMIT, SQL_ROLLBACK, END_TRAN, AUTOCOMMIT_ON };
  const struct {
    const char* what;
    write_kind how;
    const char* change;  // %T: the table
    end_kind end;
    ints changed;
  } cases[] = {
      {"insert, commit", DIRECT, "INSERT INTO %T VALUES (5)", COMMIT, {1, 2, 3, 4, 5}},
      {"update with a parameter, rollback", PREPARED, "UPDATE %T SET N = ? WHERE N = 4", ROLLBACK, {1, 2, 3, 9}},
      {"wide delete, COMMIT as SQL", WIDE, "DELETE FROM %T WHERE N = 4", SQL_COMMIT, {1, 2, 3}},
      {"asynchronous insert, ROLLBACK as SQL", ASYNC, "INSERT INTO %T VALUES (5)", SQL_ROLLBACK, {1, 2, 3, 4, 5}},
      {"insert, dpi_end_tran", DIRECT, "INSERT INTO %T VALUES (5)", END_TRAN, {1, 2, 3, 4, 5}},
      {"delete, autocommit on", DIRECT, "DELETE FROM %T WHERE N = 4", AUTOCOMMIT_ON, {1, 2, 3}},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string t = "T" + std::to_string(++k);
    std::string change = c.change;
    change.replace(change.find("%T"), 2, t);
    make_table(t);
    ASSERT_EQ(autocommit(con, 0), DSQL_SUCCESS);
    const ints before{1, 2, 3, 4};
    ASSERT_EQ(read(reader, t), before);
    ASSERT_EQ(read(reader, t), before);
    ASSERT_EQ(server_reads(t), 1);  // the second one came from the cache
    switch (c.how) {
      case DIRECT:
        ASSERT_EQ(run(writer, change), "");
        break;
      case PREPARED: {
        i32 v = 9;
        slength ind = 4;
        ASSERT_EQ(dpi_prepare(writer, sb(change.c_str())), DSQL_SUCCESS);
        ASSERT_EQ(dpi_bind_param(writer, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind),
                  DSQL_SUCCESS);
        ASSERT_EQ(dpi_exec(writer), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, writer);
        dpi_unbind_params(writer);
        break;
      }
      case WIDE:
        ASSERT_EQ(dpi_exec_directW(writer, sb(u16z(change).c_str()), DSQL_NTS), DSQL_SUCCESS);
        break;
      case ASYNC: {
        ASSERT_EQ(dpi_set_stmt_attr(writer, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
        DPIRETURN rc = dpi_exec_direct(writer, sb(change.c_str()));
        for (int i = 0; i < 5000 && rc == DSQL_STILL_EXECUTING; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          rc = dpi_exec_direct(writer, sb(change.c_str()));
        }
        ASSERT_EQ(rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, writer);
        ASSERT_EQ(dpi_set_stmt_attr(writer, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
        break;
      }
    }
    // The session sees its change, from the server, and keeps it out of
    // the cache: again from the server.
    EXPECT_EQ(read(reader, t), c.changed);
    EXPECT_EQ(read(writer, t), c.changed);
    EXPECT_EQ(server_reads(t), 3);
    // Another session reads the committed rows from the cache.
    EXPECT_EQ(read(other_reader, t), before);
    EXPECT_EQ(server_reads(t), 3);
    const bool committed = c.end == COMMIT || c.end == SQL_COMMIT || c.end == END_TRAN || c.end == AUTOCOMMIT_ON;
    switch (c.end) {
      case COMMIT:
        ASSERT_EQ(dpi_commit(con), DSQL_SUCCESS);
        break;
      case ROLLBACK:
        ASSERT_EQ(dpi_rollback(con), DSQL_SUCCESS);
        break;
      case SQL_COMMIT:
        ASSERT_EQ(run(writer, "COMMIT"), "");
        break;
      case SQL_ROLLBACK:
        ASSERT_EQ(run(writer, "ROLLBACK"), "");
        break;
      case END_TRAN:
        ASSERT_EQ(dpi_end_tran(DSQL_HANDLE_DBC, con, 0), DSQL_SUCCESS);
        break;
      case AUTOCOMMIT_ON:
        ASSERT_EQ(autocommit(con, 1), DSQL_SUCCESS);
        break;
    }
    // Committed: the cached rows are checked against the changed stamp and
    // read anew; rolled back: they are the session's rows again.
    const int stamps = demo->count(71);
    EXPECT_EQ(read(reader, t), committed ? c.changed : before);
    EXPECT_EQ(demo->count(71), stamps + (committed ? 1 : 0));
    EXPECT_EQ(server_reads(t), committed ? 4 : 3);
    // What the session reads now is cached again.
    EXPECT_EQ(read(writer, t), committed ? c.changed : before);
    EXPECT_EQ(server_reads(t), committed ? 4 : 3);
    ASSERT_EQ(autocommit(con, 1), DSQL_SUCCESS);
  }
}

// A LOB value written through its locator is a change of the session's
// too: with autocommit off the query of its table goes to the server until
// the commit, with autocommit on the cached rows are checked first.
TEST_F(RsCacheTrx, ALobWrittenThroughItsLocatorIsAChange) {
  open(0);
  ASSERT_EQ(run(writer, "CREATE TABLE L (C CLOB)"), "");
  ASSERT_EQ(dpi_prepare(writer, sb("INSERT INTO L VALUES (?)")), DSQL_SUCCESS);
  char text[] = "ab";
  slength len = 2;
  ASSERT_EQ(dpi_bind_param(writer, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, text, len, &len), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(writer), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, writer);
  ASSERT_EQ(dpi_unbind_params(writer), DSQL_SUCCESS);
  dhloblctr loc = nullptr;
  ASSERT_EQ(dpi_alloc_lob_locator(writer, &loc), DSQL_SUCCESS);
  // The value as the reader's query shows it.
  auto value = [&] {
    if (!run(reader, "SELECT C FROM L").empty() || dpi_fetch(reader, nullptr) != DSQL_SUCCESS) return std::string("?");
    char v[16] = {};
    slength n = 0;
    dpi_get_data(reader, 1, DSQL_C_NCHAR, v, sizeof v, &n);
    dpi_close_cursor(reader);
    return std::string(v);
  };
  std::string seen = "ab";
  for (i32 on : {0, 1}) {
    SCOPED_TRACE(on);
    ASSERT_EQ(autocommit(con, on), DSQL_SUCCESS);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(value(), seen);
    const int reads = server_runs("SELECT C FROM L");
    ASSERT_EQ(run(writer, "SELECT C FROM L"), "");
    ASSERT_EQ(dpi_fetch(writer, nullptr), DSQL_SUCCESS);
    slength ind = 0;
    ASSERT_EQ(dpi_get_data(writer, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
    dpi_close_cursor(writer);
    seen += "!";
    ASSERT_EQ(dpi_lob_write(loc, static_cast<ulength>(seen.size()), DSQL_C_NCHAR, const_cast<char*>("!"), 1, nullptr),
              DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
    EXPECT_EQ(value(), seen);
    EXPECT_EQ(server_runs("SELECT C FROM L"), reads + 1);  // the locator's own query was a cached one
    ASSERT_EQ(dpi_commit(con), DSQL_SUCCESS);
  }
  dpi_free_lob_locator(loc);
}
