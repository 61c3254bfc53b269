// The qzpeer program's demo store as an application meets it, through the
// public header only: several sessions served at once, a transaction per
// session (rows of an open transaction are the session's own until commit,
// gone after rollback), INSERT with literal values stored or refused, and
// text the store cannot read refused at PREPARE.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qzdpi.h"
#include "dpi/store_peer.h"

namespace {

TEST(PeerStore, SessionsAreServedAtOnce) {
  ASSERT_FALSE(peer().server().empty());
  auto flow = [](int k) {
    Session s;
    ASSERT_TRUE(s.ok);
    const std::string t = "flow_" + std::to_string(k);
    EXPECT_EQ(s.run_ok(("CREATE TABLE " + t + " (id INT, name VARCHAR(20))").c_str()), "");
    ASSERT_EQ(dpi_prepare(s.stmt, sb(("INSERT INTO " + t + " VALUES (?, ?)").c_str())), DSQL_SUCCESS);
    sdint4 ids[3] = {1, 2, 3};
    char names[3][8] = {"a", "bb", "ccc"};
    slength lens[3] = {1, 2, 3};
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(3), 0);
    dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids, sizeof ids[0], nullptr);
    dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, names, sizeof names[0], lens);
    for (int round = 0; round < 20; ++round) ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    dpi_unbind_params(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
    EXPECT_EQ(s.column1(("SELECT name FROM " + t).c_str()).size(), 60u);
    EXPECT_EQ(s.run_ok(("DROP TABLE " + t).c_str()), "");
  };
  // The second login used to wait for the first session to end.
  std::thread a(flow, 1), b(flow, 2);
  a.join();
  b.join();
}

TEST(PeerStore, ATransactionIsTheSessionsOwnUntilCommitAndRollbackDropsIt) {
  Session a, b;
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_EQ(a.run_ok("CREATE TABLE tx_rows (id INT)"), "");
  ASSERT_EQ(dpi_set_con_attr(a.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(a.run_ok(("INSERT INTO tx_rows VALUES (" + std::to_string(i) + ")").c_str()), "");
  EXPECT_EQ(a.column1("SELECT id FROM tx_rows").size(), 10u);
  EXPECT_TRUE(b.column1("SELECT id FROM tx_rows").empty());
  ASSERT_EQ(dpi_rollback(a.con), DSQL_SUCCESS);
  EXPECT_TRUE(a.column1("SELECT id FROM tx_rows").empty());
  ASSERT_EQ(a.run_ok("INSERT INTO tx_rows VALUES (41), (42)"), "");
  EXPECT_TRUE(b.column1("SELECT id FROM tx_rows").empty());
  ASSERT_EQ(dpi_commit(a.con), DSQL_SUCCESS);
  EXPECT_EQ(b.column1("SELECT id FROM tx_rows"), (std::vector<std::string>{"41", "42"}));
  {
    // A session that ends with its transaction open leaves nothing behind.
    Session c;
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(dpi_set_con_attr(c.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
    ASSERT_EQ(c.run_ok("INSERT INTO tx_rows VALUES (99)"), "");
  }
  EXPECT_EQ(b.column1("SELECT id FROM tx_rows").size(), 2u);
  EXPECT_EQ(b.run_ok("DROP TABLE tx_rows"), "");
}

TEST(PeerStore, LiteralValuesAreStoredOrTheStatementIsRefused) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE lit (n INT, t VARCHAR(10), d DOUBLE, x DEC(10,2))"), "");
  ASSERT_EQ(s.run_ok("INSERT INTO lit (n, t, d) VALUES (7, 'it''s', 2.5), (-3, NULL, -1e3)"), "");
  EXPECT_EQ(s.column1("SELECT n FROM lit"), (std::vector<std::string>{"7", "-3"}));
  EXPECT_EQ(s.column1("SELECT t FROM lit"), (std::vector<std::string>{"it's", "NULL"}));
  EXPECT_EQ(s.column1("SELECT d FROM lit"), (std::vector<std::string>{"2.5", "-1000"}));
  // Never success with nothing stored.
  EXPECT_EQ(s.error_code("INSERT INTO lit (x) VALUES (123456789.5)"), -6102);
  EXPECT_EQ(s.error_code("INSERT INTO lit (n) VALUES (3000000000)"), -6102);
  EXPECT_EQ(s.error_code("INSERT INTO lit (n) VALUES (1, 2)"), -2007);
  EXPECT_EQ(s.error_code("INSERT INTO lit VALUES 7"), -2007);
  EXPECT_EQ(s.column1("SELECT n FROM lit").size(), 2u);
  EXPECT_EQ(s.run_ok("DROP TABLE lit"), "");
}

// DEC literals are stored as the client stores the same value sent as a
// parameter, fitted to the column's scale.
TEST(PeerStore, DecimalLiteralsAreStoredInTheColumnsForm) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE lit_dec (id INT, x DEC(10,3))"), "");
  ASSERT_EQ(s.run_ok("INSERT INTO lit_dec VALUES (1, 12.345), (2, -0.5), (3, 0), (4, 1e3), (5, 1.2345), "
                     "(6, -1.2345), (7, 9999999.999)"),
            "");
  EXPECT_EQ(s.error_code("INSERT INTO lit_dec VALUES (8, 10000000)"), -6102);
  const std::vector<std::string> texts = {"12.345", "-0.5", "0", "1000", "1.235", "-1.235", "9999999.999"};
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO lit_dec VALUES (?, ?)")), DSQL_SUCCESS);
  for (size_t i = 0; i < texts.size(); ++i) {
    sdint4 id = static_cast<sdint4>(11 + i);
    slength len = static_cast<slength>(texts[i].size());
    dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr);
    dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DEC, 10, 3, const_cast<char*>(texts[i].data()), len,
                   &len);
    ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << texts[i] << " " << diag(DSQL_HANDLE_STMT, s.stmt);
  }
  dpi_unbind_params(s.stmt);
  const std::vector<std::string> stored = s.column1("SELECT x FROM lit_dec");
  ASSERT_EQ(stored.size(), 2 * texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(stored[i], stored[texts.size() + i]) << texts[i];  // literal and parameter alike
  }
  EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + static_cast<long>(texts.size())), texts);
  EXPECT_EQ(s.run_ok("DROP TABLE lit_dec"), "");
}

// Dates and timestamps through the whole path, in rows and in batch
// packages: a day of the October 1582 gap (which the session's calendar
// skips) is stored as 1582-10-15 however it is bound (structure arrays,
// text, data at execution), and a column keeps every fraction digit it
// holds: TIMESTAMP(9) all nine, TIMESTAMP(6) rounded to six; a precision
// above nine is refused.
TEST(PeerStore, DatesAndTimestampsKeepWhatTheirColumnsHold) {
  for (StorePeer* store : {&peer(), &batch_peer()}) {
    Session s(*store);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.error_code("CREATE TABLE ts_ten (t TIMESTAMP(10))"), -6121);
    ASSERT_EQ(s.run_ok("CREATE TABLE ts_kept (id INT, d DATE, t6 TIMESTAMP(6), t9 TIMESTAMP(9))"), "");
    ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO ts_kept VALUES (?, ?, ?, ?)")), DSQL_SUCCESS);
    // Two rows of structures.
    sdint4 ids[2] = {1, 2};
    dpi_date_t days[2] = {{1582, 10, 10}, {1582, 10, 4}};
    dpi_timestamp_t t6[2] = {{1582, 10, 12, 1, 2, 3, 0}, {2024, 6, 15, 12, 34, 56, 999999999}};
    dpi_timestamp_t t9[2] = {{1582, 10, 5, 0, 0, 0, 0}, {2024, 6, 15, 12, 34, 56, 999999999}};
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(2), 0);
    dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids, 4, nullptr);
    dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_DATE, DSQL_DATE, 10, 0, days, sizeof days[0], nullptr);
    dpi_bind_param(s.stmt, 3, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 26, 6, t6, sizeof t6[0], nullptr);
    dpi_bind_param(s.stmt, 4, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 29, 9, t9, sizeof t9[0], nullptr);
    ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    dpi_unbind_params(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
    // A row of text, the DATE given at execution as a structure.
    sdint4 id = 3;
    char ts_text[] = "2024-06-15 12:34:56.999999999";
    slength at_exec = DSQL_DATA_AT_EXEC, nts = DSQL_NTS;
    dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr);
    dpi_bind_param(s.stmt, 2, DSQL_PARAM_INPUT, DSQL_C_DATE, DSQL_DATE, 10, 0, &days[0], sizeof days[0], &at_exec);
    dpi_bind_param(s.stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_TIMESTAMP, 26, 6, ts_text, sizeof ts_text, &nts);
    dpi_bind_param(s.stmt, 4, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_TIMESTAMP, 29, 9, ts_text, sizeof ts_text, &nts);
    ASSERT_EQ(dpi_exec(s.stmt), DSQL_NEED_DATA) << diag(DSQL_HANDLE_STMT, s.stmt);
    dpointer which = nullptr;
    ASSERT_EQ(dpi_param_data(s.stmt, &which), DSQL_NEED_DATA);
    dpi_date_t late{1582, 10, 14};
    ASSERT_EQ(dpi_put_data(s.stmt, &late, sizeof late), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    ASSERT_EQ(dpi_param_data(s.stmt, &which), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
    dpi_unbind_params(s.stmt);
    EXPECT_EQ(s.column1("SELECT d FROM ts_kept"), (std::vector<std::string>{"1582-10-15", "1582-10-04", "1582-10-15"}));
    EXPECT_EQ(s.column1("SELECT t6 FROM ts_kept"),
              (std::vector<std::string>{"1582-10-15 01:02:03.000000", "2024-06-15 12:34:57.000000",
                                        "2024-06-15 12:34:57.000000"}));
    EXPECT_EQ(s.column1("SELECT t9 FROM ts_kept"),
              (std::vector<std::string>{"1582-10-15 00:00:00.000000000", "2024-06-15 12:34:56.999999999",
                                        "2024-06-15 12:34:56.999999999"}));
    EXPECT_EQ(s.run_ok("DROP TABLE ts_kept"), "");
  }
}

// A server compiles a statement at PREPARE: text it cannot read is refused
// there, not at the execution.
TEST(PeerStore, TextTheStoreCannotReadIsRefusedAtPrepare) {
  Session s;
  ASSERT_TRUE(s.ok);
  const struct {
    const char* sql;
    sdint4 code;
  } refused[] = {
      {"SELEC id FROM nowhere", -2007},
      {"CREATE TABLE pre_t (a INT", -2007},
      {"CREATE TABLE pre_t (a WIDGET)", -2207},
      {"CREATE TABLE", -2007},
      {"INSERT INTO", -2007},
      {"DROP pre_t", -2007},
      {"COMMIT WORK", -2007},
  };
  for (const auto& r : refused) {
    dpi_close_cursor(s.stmt);
    EXPECT_EQ(dpi_prepare(s.stmt, sb(r.sql)), DSQL_ERROR) << r.sql;
    sdint4 code = 0;
    dpi_get_diag_rec(DSQL_HANDLE_STMT, s.stmt, 1, &code, nullptr, 0, nullptr);
    EXPECT_EQ(code, r.code) << r.sql;
  }
  // Text it reads is prepared, and runs only when executed.
  ASSERT_EQ(dpi_prepare(s.stmt, sb("CREATE TABLE pre_t (a INT)")), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  Session other;
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.error_code("SELECT a FROM pre_t"), -2106);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(other.column1("SELECT a FROM pre_t"), std::vector<std::string>{});
  ASSERT_EQ(dpi_prepare(s.stmt, sb("DROP TABLE pre_t")), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
}

}  // namespace

TEST(PeerStore, TheProgramAnswersCatalogCalls) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE cat_t1 (id INT PRIMARY KEY, name VARCHAR(8))"), "");
  dpi_close_cursor(s.stmt);
  ASSERT_TRUE(DSQL_SUCCEEDED(dpi_primarykeys(s.stmt, nullptr, 0, nullptr, 0,
                                             reinterpret_cast<udbyte*>(const_cast<char*>("CAT_T1")), -3)))
      << diag(DSQL_HANDLE_STMT, s.stmt);
  char buf[64];
  slength ind = 0;
  ASSERT_EQ(dpi_bind_col(s.stmt, 4, DSQL_C_NCHAR, buf, sizeof buf, &ind), DSQL_SUCCESS);
  std::vector<std::string> keys;
  ulength n = 0;
  while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) keys.emplace_back(buf);
  EXPECT_EQ(keys, std::vector<std::string>{"ID"});
  dpi_unbind_columns(s.stmt);
  EXPECT_EQ(s.run_ok("DROP TABLE cat_t1"), "");
}
