// The qzpeer program's demo store answering what it is asked, through the
// public header only: WHERE clauses of SELECT, UPDATE and DELETE (rows
// chosen by the condition, or the statement refused, never every row);
// changes that belong to their transaction; primary keys; and the catalog
// calls showing the tables the sessions created.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qzdpi.h"
#include "dpi/store_peer.h"

namespace {

using strings = std::vector<std::string>;

// The catalog calls take non-const unsigned bytes. The callers pass string literals, so what this
// returns may only be read.
udbyte* ub(const char* s) { return reinterpret_cast<udbyte*>(const_cast<char*>(s)); }

sdint4 first_code(dhstmt st) {
  // Remains 0 if the statement has no record, so a missing error cannot pass for an expected one.
  // The message text is fetched but dropped.
  sdint4 code = 0;
  sdbyte text[512];
  sdint2 len = 0;
  dpi_get_diag_rec(DSQL_HANDLE_STMT, st, 1, &code, text, sizeof text, &len);
  return code;
}

slength row_count(dhstmt st) {
  // The start value is neither -1 nor a possible count, so a call that wrote nothing is noticed.
  slength n = -5;
  EXPECT_EQ(dpi_row_count(st, &n), DSQL_SUCCESS);
  return n;
}

// Column k of every row of the statement's open result, as text.
strings column(dhstmt st, udint2 k) {
  // Needs an open result with one row per fetch. A fetch that fails ends the list just as the end
  // of the rows does, so callers compare the full contents.
  strings out;
  ulength n = 0;
  while (dpi_fetch(st, &n) == DSQL_SUCCESS) {
    char buf[128];
    slength ind = 0;
    // EXPECT is used because ASSERT returns without a value, which a function returning strings
    // cannot do.
    EXPECT_TRUE(DSQL_SUCCEEDED(dpi_get_data(st, k, DSQL_C_NCHAR, buf, sizeof buf, &ind)));
    // A NULL becomes the text "NULL", so test data must not hold that word as a real value.
    out.emplace_back(ind == DSQL_NULL_DATA ? "NULL" : buf);
  }
  // The cursor is closed here so the caller can execute the same statement again straight away.
  dpi_close_cursor(st);
  return out;
}

// Table name (id INT, name VARCHAR(10), d DOUBLE, c CHAR(4), x DEC(10,2))
// with rows 1 'a' 1.5 'p', 2 'b' 2.5 NULL, 3 NULL 3.5 'q', 4 'b' -1 'p'.
void make_rows(Session& s, const char* name) {
  // A failed ASSERT leaves only this helper; the calling test goes on, and its own checks then
  // fail.
  ASSERT_EQ(s.run_ok(("CREATE TABLE " + std::string(name) + " (id INT, name VARCHAR(10), d DOUBLE, c CHAR(4), " +
                      "x DEC(10,2))").c_str()),
            "");
  // The column list leaves out x, so it is NULL in all four rows, as the "x IS NULL" condition
  // expects.
  ASSERT_EQ(s.run_ok(("INSERT INTO " + std::string(name) + " (id, name, d, c) VALUES (1, 'a', 1.5, 'p'), " +
                      "(2, 'b', 2.5, NULL), (3, NULL, 3.5, 'q'), (4, 'b', -1, 'p')").c_str()),
            "");
}

TEST(PeerStoreQuery, WhereChoosesTheRowsOrTheStatementIsRefused) {
  Session s;
  ASSERT_TRUE(s.ok);
  make_rows(s, "w_sel");
  // Each condition is paired with the ids it must choose, in insertion order. In "(id <= 1 OR id >
  // 3) AND d < 0" the bracket keeps rows 1 and 4, and only row 4 has a negative d. "d > id"
  // compares two columns: 1.5 > 1, 2.5 > 2 and 3.5 > 3 hold, -1 > 4 does not. Row 3 has no name,
  // so comparisons on name leave it out, and "name = NULL" is true for no row.
  const struct {
    const char* where;
    strings ids;
  } picks[] = {
      {"id = 2", {"2"}},
      {"id <> 2", {"1", "3", "4"}},
      {"id != 2 AND id < 4", {"1", "3"}},
      {"id >= 3 OR name = 'a'", {"1", "3", "4"}},
      {"(id <= 1 OR id > 3) AND d < 0", {"4"}},
      {"name IS NULL", {"3"}},
      {"name IS NOT NULL AND c IS NULL", {"2"}},
      {"name = 'b'", {"2", "4"}},
      {"name > 'a'", {"2", "4"}},
      {"c = 'p'", {"1", "4"}},
      {"d = 2.5", {"2"}},
      {"d > id", {"1", "2", "3"}},
      {"id = -1 OR w_sel.id = 1", {"1"}},
      {"x IS NULL AND id = 4", {"4"}},
      {"name = NULL", {}},
  };
  for (const auto& p : picks) {
    SCOPED_TRACE(p.where);
    const std::string sql = std::string("SELECT id FROM w_sel WHERE ") + p.where;
    ASSERT_EQ(s.run(sql.c_str()), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(column(s.stmt, 1), p.ids);
  }
  // Refused, never answered with every row.
  const struct {
    // Three kinds of refusal: -6116 where the two sides of a comparison do not go together, -2007
    // where the statement is not in the grammar the store reads, and -2111 for a column the table
    // lacks. The unknown column is refused even when the other side of the OR would be true.
    const char* sql;
    sdint4 code;
  } refusals[] = {
      {"SELECT id FROM w_sel WHERE id = 'a'", -6116},
      {"SELECT id FROM w_sel WHERE name = 1", -6116},
      {"SELECT id FROM w_sel WHERE x = 1", -6116},
      {"SELECT id FROM w_sel WHERE id =", -2007},
      {"SELECT id FROM w_sel WHERE id = 1 ORDER BY id", -2007},
      {"SELECT id FROM w_sel WHERE (id = 1", -2007},
      {"SELECT id FROM w_sel WHERE id BETWEEN 1 AND 2", -2007},
      {"SELECT id FROM w_sel, w_sel", -2007},
      {"SELECT COUNT(*) FROM w_sel", -2007},
      {"SELECT nope FROM w_sel", -2111},
      {"SELECT id FROM w_sel WHERE nope = 1 OR id = 1", -2111},
      {"SELECT id FROM w_sel WHERE name = 'unterminated", -2007},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.sql);
    EXPECT_EQ(s.error_code(r.sql), r.code);
  }
  EXPECT_EQ(s.run_ok("DROP TABLE w_sel"), "");
}

TEST(PeerStoreQuery, ParametersOfAWhereClauseAreTheColumnsTheyMeet) {
  Session s;
  ASSERT_TRUE(s.ok);
  make_rows(s, "w_par");
  // The number of parameters is asked for before anything is bound or executed, so it must be
  // known from the prepare alone.
  ASSERT_EQ(dpi_prepare(s.stmt, sb("SELECT name FROM w_par WHERE id > ? AND name = ?")), DSQL_SUCCESS)
      << diag(DSQL_HANDLE_STMT, s.stmt);
  udint2 n = 0;
  ASSERT_EQ(dpi_number_params(s.stmt, &n), DSQL_SUCCESS);
  EXPECT_EQ(n, 2);
  sdint4 id = 1;
  // Ten characters for the VARCHAR(10) column and one for the terminator.
  char name[11] = "b";
  slength name_len = DSQL_NTS;
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 10, 0, name, sizeof name, &name_len),
            DSQL_SUCCESS);
  // The parameter is bound by address, so changing id is enough for the next execution. Above 1
  // the name 'b' is in rows 2 and 4, above 2 only in row 4, and above 4 there is no row.
  for (const auto& [low, want] : std::vector<std::pair<sdint4, strings>>{{1, {"b", "b"}}, {2, {"b"}}, {4, {}}}) {
    id = low;
    ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(column(s.stmt, 1), want) << low;
  }
  // A NULL parameter compares as unknown: no row.
  slength null_ind = DSQL_NULL_DATA;
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, &null_ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS);
  EXPECT_TRUE(column(s.stmt, 1).empty());
  dpi_unbind_params(s.stmt);
  // A parameter needs a column to be compared with.
  EXPECT_EQ(dpi_prepare(s.stmt, sb("SELECT id FROM w_par WHERE ? = ?")), DSQL_ERROR);
  // The refusal already shows at prepare, with no value bound.
  EXPECT_EQ(first_code(s.stmt), -2007);
  EXPECT_EQ(s.run_ok("DROP TABLE w_par"), "");
}

TEST(PeerStoreQuery, UpdateAndDeleteChangeTheRowsTheirWhereChooses) {
  Session s;
  ASSERT_TRUE(s.ok);
  make_rows(s, "w_chg");
  // Rows 3 and 4 match, and both SET items must apply to each: the next two queries read back name
  // and d separately.
  ASSERT_EQ(s.run("UPDATE w_chg SET name = 'z', d = 0 WHERE id >= 3"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(row_count(s.stmt), 2);
  EXPECT_EQ(s.column1("SELECT name FROM w_chg"), (strings{"a", "b", "z", "z"}));
  EXPECT_EQ(s.column1("SELECT d FROM w_chg WHERE d = 0"), (strings{"0", "0"}));
  // A condition that matches nothing is still a success, with a count of 0.
  ASSERT_EQ(s.run("UPDATE w_chg SET name = NULL WHERE id = 9"), DSQL_SUCCESS);
  EXPECT_EQ(row_count(s.stmt), 0);
  // Parameters: the SET values first, then those of the condition.
  ASSERT_EQ(dpi_prepare(s.stmt, sb("UPDATE w_chg SET name = ? WHERE id = ?")), DSQL_SUCCESS);
  char name[11] = "two";
  sdint4 id = 2;
  slength nts = DSQL_NTS;
  // Markers are numbered by their place in the text, so the new name is 1 and the id in the
  // condition is 2.
  dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 10, 0, name, sizeof name, &nts);
  dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, nullptr);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(row_count(s.stmt), 1);
  dpi_unbind_params(s.stmt);
  EXPECT_EQ(s.column1("SELECT name FROM w_chg"), (strings{"a", "two", "z", "z"}));
  // By now rows 3 and 4 are named 'z' and row 2 has a NULL c, so either side of the OR contributes
  // and only row 1 is left.
  ASSERT_EQ(s.run("DELETE FROM w_chg WHERE name = 'z' OR c IS NULL"), DSQL_SUCCESS);
  EXPECT_EQ(row_count(s.stmt), 3);
  EXPECT_EQ(s.column1("SELECT id FROM w_chg"), strings{"1"});
  // Refused and nothing changed.
  EXPECT_EQ(s.error_code("UPDATE w_chg SET id = 'x' WHERE id = 1"), -6111);
  // A bare column is not a condition. Reading it as true would have changed the one row that
  // remains.
  EXPECT_EQ(s.error_code("UPDATE w_chg SET name = 'x' WHERE id"), -2007);
  EXPECT_EQ(s.error_code("DELETE FROM w_chg WHERE name LIKE 'a%'"), -2007);
  // The surviving row would have been hit by these statements had their conditions been dropped,
  // so its old name shows they did nothing.
  EXPECT_EQ(s.column1("SELECT name FROM w_chg"), strings{"a"});
  // Without a WHERE the delete takes every row, here the last one.
  ASSERT_EQ(s.run("DELETE FROM w_chg"), DSQL_SUCCESS);
  EXPECT_EQ(row_count(s.stmt), 1);
  EXPECT_TRUE(s.column1("SELECT id FROM w_chg").empty());
  EXPECT_EQ(s.run_ok("DROP TABLE w_chg"), "");
}

// An execution refused, by the server or before anything is sent, changed
// nothing: the row count is -1, not the count of the change before it, on
// every road of an execution (direct, prepared, asynchronous, an array).
TEST(PeerStoreQuery, ARefusedExecutionLeavesNoRowCountOfTheOneBefore) {
  Session s;
  ASSERT_TRUE(s.ok);
  // The key on id is what makes the later inserts of 1 fail with -6612.
  ASSERT_EQ(s.run_ok("CREATE TABLE w_rc (id INT PRIMARY KEY, name VARCHAR(10))"), "");
  ASSERT_EQ(s.run_ok("INSERT INTO w_rc VALUES (1, 'a'), (2, 'b'), (3, 'c')"), "");
  sdint4 ids[2] = {1, 2};
  // All n parameters point at the same ids array. A single execution reads its first element, 1;
  // an array of two reads 1 and then 2, both keys already stored. Asking for more parameters than
  // the statement has markers produces the refusal before sending.
  auto bind_ids = [&](udint2 n) {
    for (udint2 k = 1; k <= n; ++k)
      ASSERT_EQ(dpi_bind_param(s.stmt, k, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids, 4, nullptr),
                DSQL_SUCCESS);
  };
  // In asynchronous mode the first call may return while still executing, and repeating the same
  // call asks for its outcome. The mode is left on for the caller to switch off.
  auto exec_async = [&]() {
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0);
    DPIRETURN rc = dpi_exec_direct(s.stmt, sb("INSERT INTO w_rc VALUES (1, 'x')"));
    // Polled for up to 5 s, a loaded machine's peer answering late.
    for (int i = 0; i < 5000 && rc == DSQL_STILL_EXECUTING; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rc = dpi_exec_direct(s.stmt, sb("INSERT INTO w_rc VALUES (1, 'x')"));
    }
    // If the time runs out this is still the executing code, and the caller's check for an error
    // fails.
    return rc;
  };
  // The lambdas hold references to the session and the ids, so they run only inside this test.
  // Each returns the code of the refused execution and leaves its bindings and attributes for the
  // loop to undo.
  const struct {
    const char* what;
    std::function<DPIRETURN()> refused;
    sdint4 code;
  } runs[] = {
      {"direct, by the server", [&] { return s.run("INSERT INTO w_rc VALUES (1, 'x')"); }, -6612},
      {"direct, before sending",
       [&] {
         // One binding more than the single marker, hence -70039 instead of an answer from the
         // server.
         bind_ids(2);
         return s.run("UPDATE w_rc SET name = 'x' WHERE id = ?");
       },
       -70039},
      {"prepared, by the server",
       [&] {
         EXPECT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO w_rc VALUES (?, 'x')")), DSQL_SUCCESS);
         bind_ids(1);
         return dpi_exec(s.stmt);
       },
       -6612},
      {"prepared, before sending",
       [&] {
         EXPECT_EQ(dpi_prepare(s.stmt, sb("UPDATE w_rc SET name = 'x' WHERE id = ?")), DSQL_SUCCESS);
         // The surplus parameter is bound after a prepare that succeeded, so the refusal belongs
         // to the execution.
         bind_ids(2);
         return dpi_exec(s.stmt);
       },
       -70039},
      {"asynchronous", exec_async, -6612},
      {"an array",
       [&] {
         EXPECT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO w_rc VALUES (?, 'x')")), DSQL_SUCCESS);
         // Two parameter rows in one execution; errors are not set to be ignored, so the repeated
         // key makes the whole call an error.
         dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(2), 0);
         bind_ids(1);
         return dpi_exec(s.stmt);
       },
       -6612},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    // A successful change comes first so that there is a count to go stale: if the refused run
    // left it alone, the last check would read 2 instead of -1.
    ASSERT_EQ(s.run("UPDATE w_rc SET name = 'z' WHERE id >= 2"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(row_count(s.stmt), 2);
    EXPECT_EQ(r.refused(), DSQL_ERROR);
    EXPECT_EQ(first_code(s.stmt), r.code) << diag(DSQL_HANDLE_STMT, s.stmt);
    EXPECT_EQ(row_count(s.stmt), -1);
    // The UPDATE at the top of the loop has no markers, so leftover bindings would be surplus to
    // it. Asynchronous mode and the array size must not reach the next case either.
    dpi_unbind_params(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(0), 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
  }
  // No 'x' anywhere: none of the refused runs stored or changed a row.
  EXPECT_EQ(s.column1("SELECT name FROM w_rc"), (strings{"a", "z", "z"}));
  EXPECT_EQ(s.run_ok("DROP TABLE w_rc"), "");
}

// UPDATE and DELETE belong to their transaction as INSERT does: another
// session sees them at commit, a rollback takes them back, and a row an
// open transaction changed is refused to the others (-6402).
TEST(PeerStoreQuery, ChangesAreTheTransactionsOwnUntilCommit) {
  // Two sessions on one store, a with the open transaction and b as the onlooker.
  Session a, b;
  ASSERT_TRUE(a.ok && b.ok);
  make_rows(a, "w_tx");
  // Switched off only after the table and its rows are in place, so that b can see them from the
  // start.
  ASSERT_EQ(dpi_set_con_attr(a.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(a.run_ok("UPDATE w_tx SET name = 'new' WHERE id = 1"), "");
  ASSERT_EQ(a.run_ok("DELETE FROM w_tx WHERE id = 2"), "");
  ASSERT_EQ(a.run_ok("INSERT INTO w_tx (id, name) VALUES (5, 'e')"), "");
  // Session a sees its own work at once: row 1 renamed, row 2 gone, row 5 added. Session b still
  // reads the four rows as they were.
  EXPECT_EQ(a.column1("SELECT name FROM w_tx"), (strings{"new", "NULL", "b", "e"}));
  EXPECT_EQ(b.column1("SELECT name FROM w_tx"), (strings{"a", "b", "NULL", "b"}));
  EXPECT_EQ(b.error_code("UPDATE w_tx SET name = 'b2' WHERE id = 1"), -6402);
  // Rows 3 and 4 are free, but rows 1 and 2 are held by a, and one held row refuses the whole
  // statement.
  EXPECT_EQ(b.error_code("DELETE FROM w_tx WHERE id >= 1"), -6402);
  EXPECT_EQ(b.column1("SELECT id FROM w_tx").size(), 4u);  // the refused statement left nothing
  ASSERT_EQ(dpi_rollback(a.con), DSQL_SUCCESS);
  EXPECT_EQ(a.column1("SELECT name FROM w_tx"), (strings{"a", "b", "NULL", "b"}));
  ASSERT_EQ(b.run_ok("UPDATE w_tx SET name = 'b2' WHERE id = 1"), "");  // free again
  // Row 1 is now 'b2', so this deletes rows 2 and 4 only. Session b keeps seeing all four until
  // the commit.
  ASSERT_EQ(a.run_ok("DELETE FROM w_tx WHERE name = 'b'"), "");
  EXPECT_EQ(b.column1("SELECT id FROM w_tx"), (strings{"1", "2", "3", "4"}));
  ASSERT_EQ(dpi_commit(a.con), DSQL_SUCCESS);
  EXPECT_EQ(b.column1("SELECT id FROM w_tx"), (strings{"1", "3"}));
  // The drop comes after the commit, when a no longer holds changes to the table.
  EXPECT_EQ(b.run_ok("DROP TABLE w_tx"), "");
}

TEST(PeerStoreQuery, APrimaryKeyRefusesNullsAndRepeatsAndTheKeyCallsShowIt) {
  Session s;
  ASSERT_TRUE(s.ok);
  // The key names its columns in the opposite order to the table, so the catalog checks below can
  // tell key order from column order.
  ASSERT_EQ(s.run_ok("CREATE TABLE w_key (k1 INT, k2 VARCHAR(8), v DOUBLE NOT NULL, PRIMARY KEY (k2, k1))"), "");
  // Rows may share k1 or k2; only the pair has to be unique.
  ASSERT_EQ(s.run_ok("INSERT INTO w_key VALUES (1, 'a', 1), (2, 'a', 2), (1, 'b', 3)"), "");
  EXPECT_EQ(s.error_code("INSERT INTO w_key VALUES (1, 'a', 4)"), -6612);
  // The repeat is inside a single statement, so the new rows must be checked against each other as
  // well as against the table.
  EXPECT_EQ(s.error_code("INSERT INTO w_key VALUES (3, 'c', 5), (3, 'c', 6)"), -6612);
  EXPECT_EQ(s.error_code("INSERT INTO w_key VALUES (NULL, 'c', 5)"), -6610);
  // v is left out and would become NULL. It is not part of the key, but its NOT NULL gives the
  // same code as a NULL in the key.
  EXPECT_EQ(s.error_code("INSERT INTO w_key (k1, k2) VALUES (3, 'c')"), -6610);
  // This would turn (1, 'a') into (2, 'a'), which is taken. Moving to 5 in the next statement
  // collides with nothing.
  EXPECT_EQ(s.error_code("UPDATE w_key SET k1 = 2 WHERE k1 = 1 AND k2 = 'a'"), -6612);
  ASSERT_EQ(s.run_ok("UPDATE w_key SET k1 = 5 WHERE k2 = 'a' AND k1 = 1"), "");
  // The changed row keeps its place, and no 3 appears, so the refused two-row insert did not leave
  // its first row behind.
  EXPECT_EQ(s.column1("SELECT k1 FROM w_key"), (strings{"5", "2", "1"}));
  EXPECT_EQ(s.error_code("CREATE TABLE w_key2 (a INT PRIMARY KEY, b INT PRIMARY KEY)"), -2007);
  EXPECT_EQ(s.error_code("CREATE TABLE w_key2 (a CLOB PRIMARY KEY)"), -2007);

  // The catalog calls return their result on this same statement, so any result still open is
  // closed first.
  dpi_close_cursor(s.stmt);
  ASSERT_TRUE(DSQL_SUCCEEDED(dpi_primarykeys(s.stmt, nullptr, 0, nullptr, 0, ub("W_KEY"), DSQL_NTS)))
      << diag(DSQL_HANDLE_STMT, s.stmt);
  // Column 4 carries the column names, listed in key order, K2 before K1. The lower-case names of
  // the CREATE are found and reported in upper case.
  EXPECT_EQ(column(s.stmt, 4), (strings{"K2", "K1"}));
  ASSERT_TRUE(DSQL_SUCCEEDED(dpi_statistics(s.stmt, nullptr, 0, nullptr, 0, ub("W_KEY"), DSQL_NTS, 0, 0)));
  EXPECT_EQ(column(s.stmt, 9), (strings{"NULL", "K2", "K1"}));  // the table's row, then the key's index
  EXPECT_EQ(s.run_ok("DROP TABLE w_key"), "");
}

TEST(PeerStoreQuery, CatalogCallsShowTheTablesTheSessionsCreated) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE w_cat1 (id INT NOT NULL, name VARCHAR(30), amount DEC(12,3), at TIMESTAMP(6))"),
            "");
  ASSERT_EQ(s.run_ok("CREATE TABLE w_cat2 (n BIGINT PRIMARY KEY)"), "");
  dpi_close_cursor(s.stmt);
  // Takes a name pattern and returns the matching table names from column 3. It closes its result
  // through column(), so it can be called again at once.
  auto tables = [&](const char* pattern) {
    EXPECT_TRUE(DSQL_SUCCEEDED(dpi_tables(s.stmt, nullptr, 0, nullptr, 0, ub(pattern), DSQL_NTS, nullptr, 0)))
        << diag(DSQL_HANDLE_STMT, s.stmt);
    return column(s.stmt, 3);
  };
  // The backslash makes the underscore literal; a bare one would match any single character.
  EXPECT_EQ(tables("W\\_CAT%"), (strings{"W_CAT1", "W_CAT2"}));
  EXPECT_TRUE(tables("T1").empty());  // no table the store does not hold
  ASSERT_TRUE(DSQL_SUCCEEDED(dpi_columns(s.stmt, nullptr, 0, nullptr, 0, ub("W_CAT1"), DSQL_NTS, nullptr, 0)));
  strings cols;
  ulength n = 0;
  // Four columns of each row are needed together, so the rows are read here and not through
  // column(), which returns just one.
  while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) {
    char name[64], type[64];
    sdint4 size = 0;
    sdint2 nullable = 0;
    slength ind = 0;
    dpi_get_data(s.stmt, 4, DSQL_C_NCHAR, name, sizeof name, &ind);
    dpi_get_data(s.stmt, 6, DSQL_C_NCHAR, type, sizeof type, &ind);
    dpi_get_data(s.stmt, 7, DSQL_C_SLONG, &size, 0, &ind);
    dpi_get_data(s.stmt, 11, DSQL_C_SSHORT, &nullable, 0, &ind);
    // Each column is folded into one line of name, type, size and nullability, so a single
    // comparison covers them all.
    cols.push_back(std::string(name) + " " + type + " " + std::to_string(size) + " " + std::to_string(nullable));
  }
  dpi_close_cursor(s.stmt);
  // Only the NOT NULL column reports 0 as nullability. For DEC(12,3) the size is the precision,
  // and for TIMESTAMP(6) it is the length of the printed form: 19 characters, a point and 6 digits
  // make 26.
  EXPECT_EQ(cols, (strings{"ID INT 10 0", "NAME VARCHAR 30 1", "AMOUNT DEC 12 1", "AT TIMESTAMP 26 1"}));
  ASSERT_TRUE(DSQL_SUCCEEDED(dpi_primarykeys(s.stmt, nullptr, 0, nullptr, 0, ub("W_CAT2"), DSQL_NTS)));
  EXPECT_EQ(column(s.stmt, 4), strings{"N"});
  EXPECT_EQ(s.run_ok("DROP TABLE w_cat1"), "");
  // The dropped table leaves the catalog at once, while the other one stays.
  EXPECT_EQ(tables("W\\_CAT%"), strings{"W_CAT2"});
  EXPECT_EQ(s.run_ok("DROP TABLE w_cat2"), "");
}

}  // namespace
