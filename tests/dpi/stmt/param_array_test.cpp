// Parameter arrays against the demo store: the status array, the
// processed count, the diagnostics and the rows stored when rows fail on
// the client or are refused by the server, with and without ignoring batch
// errors, in one message or in a message per row.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dpi/stmt/dpi_exec_req.h"
#include "qzdpi.h"
#include "dpi/store_peer.h"

namespace {

struct array_case {
  const char* what;
  std::vector<sdint4> keys;  // one parameter row each: 300 does not fit the column, 9 is stored already
  sdint4 ign_bp_err;
  u32 msg_limit;             // 0 one message; 1 a message per row
  DPIRETURN rc;
  std::vector<udint2> status;
  ulength processed;
  std::vector<std::string> stored;
  std::vector<std::pair<sdint4, slength>> recs;  // (code, row) of the diagnostic records
};

std::vector<std::pair<sdint4, slength>> records(dhstmt stmt) {
  std::vector<std::pair<sdint4, slength>> out;
  for (sdint2 n = 1;; ++n) {
    sdint4 code = 0;
    slength row = 0;
    if (dpi_get_diag_field(DSQL_HANDLE_STMT, stmt, n, DSQL_DIAG_ERROR_CODE, &code, 0, nullptr) != DSQL_SUCCESS) break;
    dpi_get_diag_field(DSQL_HANDLE_STMT, stmt, n, DSQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    out.emplace_back(code, row);
  }
  return out;
}

constexpr udint2 OK = DSQL_PARAM_SUCCESS, ERR = DSQL_PARAM_ERROR, UNUSED = DSQL_PARAM_UNUSED;
constexpr sdint4 DUP = -6612, OVERFLOW = -70012;

}  // namespace

// No row the server did not store reads as done: a refused statement
// fails every row of its message, a reply with per-row errors fails those
// rows, and rows never sent are unused.
TEST(ParamArray, StatusesAndProcessedCountFollowTheServer) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE pa (k TINYINT PRIMARY KEY)"), "");
  const std::vector<array_case> cases = {
      {"refused statement", {1, 2, 1, 4}, 0, 0, DSQL_ERROR, {ERR, ERR, ERR, ERR}, 4, {"9"}, {{DUP, -1}}},
      {"refused row, errors ignored", {1, 2, 1, 4}, 1, 0, DSQL_SUCCESS_WITH_INFO, {OK, OK, ERR, OK}, 4,
       {"9", "1", "2", "4"}, {{DUP, 3}}},
      {"client and server failures, errors ignored", {1, 2, 300, 4, 1, 5, 6, 7}, 1, 0, DSQL_SUCCESS_WITH_INFO,
       {OK, OK, ERR, OK, ERR, OK, OK, OK}, 8, {"9", "1", "2", "4", "5", "6", "7"}, {{OVERFLOW, 3}, {DUP, 5}}},
      {"every row refused, errors ignored", {9, 9}, 1, 0, DSQL_ERROR, {ERR, ERR}, 2, {"9"}, {{DUP, 1}, {DUP, 2}}},
      {"refused message of several", {1, 2, 1, 4}, 0, 1, DSQL_ERROR, {OK, OK, ERR, UNUSED}, 3, {"9", "1", "2"},
       {{DUP, -1}}},
      {"refused row in a message of several", {1, 2, 1, 4}, 1, 1, DSQL_SUCCESS_WITH_INFO, {OK, OK, ERR, OK}, 4,
       {"9", "1", "2", "4"}, {{DUP, 3}}},
  };
  for (const array_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(s.run_ok("DELETE FROM pa"), "");
    ASSERT_EQ(s.run_ok("INSERT INTO pa VALUES (9)"), "");
    ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO pa VALUES (?)")), DSQL_SUCCESS);
    std::vector<sdint4> keys = c.keys;
    const size_t n = keys.size();
    std::vector<udint2> status(n, 99);
    ulength processed = 99;
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(n), 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_IGN_BP_ERR, reinterpret_cast<dpointer>(static_cast<intptr_t>(c.ign_bp_err)), 0);
    ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_TINYINT, 3, 0, keys.data(), 0, nullptr),
              DSQL_SUCCESS);
    dpi_set_msg_len_limit(c.msg_limit);
    EXPECT_EQ(dpi_exec(s.stmt), c.rc) << diag(DSQL_HANDLE_STMT, s.stmt);
    dpi_set_msg_len_limit(0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(processed, c.processed);
    EXPECT_EQ(records(s.stmt), c.recs) << diag(DSQL_HANDLE_STMT, s.stmt);
    dpi_unbind_params(s.stmt);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
    dpi_set_stmt_attr(s.stmt, DSQL_ATTR_IGN_BP_ERR, reinterpret_cast<dpointer>(0), 0);
    EXPECT_EQ(s.column1("SELECT k FROM pa"), c.stored);
  }
  EXPECT_EQ(s.run_ok("DROP TABLE pa"), "");
}

// Indicators of a parameter array step by the indicator bind type when one
// is set, whatever path encodes the rows.
TEST(ParamArray, IndicatorsStepByTheIndicatorBindType) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE pa_ind (n INT)"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO pa_ind VALUES (?)")), DSQL_SUCCESS);
  sdint4 vals[3] = {10, 20, 30};
  // Row r's indicator is element 2r: the elements between belong to
  // something else (here they would read as NULL).
  slength ind[6] = {4, DSQL_NULL_DATA, DSQL_NULL_DATA, DSQL_NULL_DATA, 4, DSQL_NULL_DATA};
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(3), 0);
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_IND_BIND_TYPE, reinterpret_cast<dpointer>(2 * sizeof(slength)), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, vals, 0, ind), DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_IND_BIND_TYPE, reinterpret_cast<dpointer>(0), 0);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
  EXPECT_EQ(s.column1("SELECT n FROM pa_ind"), (std::vector<std::string>{"10", "NULL", "30"}));
  EXPECT_EQ(s.run_ok("DROP TABLE pa_ind"), "");
}
