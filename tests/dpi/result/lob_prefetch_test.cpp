// The LOB value cache of row-buffer results against the test peer: small
// out-of-row values of the held rows come in one GET_DATA_ARR exchange per
// fetch package; a value too long for the package is read on its own, and
// the value that overflows a package starts the next one.
#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_stmt.h"
#include "peer_demo.h"

namespace {

std::string letters(size_t n, char from) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(from + i % 26);
  return s;
}

}  // namespace

struct LobPrefetch : CoreFixture, ::testing::WithParamInterface<i32> {
  std::unique_ptr<qzp::peer_demo> keep;  // outlives the logout in TearDown
  dhstmt stmt = nullptr;
  const std::string rows[4][2] = {{letters(300, 'a'), "short"},
                                  {"", letters(400, 'b')},
                                  {letters(5000, 'c'), letters(200, 'd')},
                                  {letters(600, 'e'), letters(300, 'f')}};

  // The table P of the rows below on a peer whose login announces a fetch
  // package (pkg 0: none), and a statement with that package size; `rows`
  // holds (a, b) of ids 0..3.
  void make_table(i32 pkg) {
    qzp::peer_options po;
    po.lob64 = 1;
    po.fetch_pkg_kb = pkg == 0 ? 0 : 64;
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options o;
    o.inrow_max = 100;
    keep = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    EXPECT_EQ(static_cast<dpi_con*>(con)->fetch_pkg_size, pkg == 0 ? 0 : 64);  // from the login reply
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    // The attribute stores at least 32 KB: the 1 KB package is set directly.
    static_cast<dpi_stmt*>(stmt)->fetch_pkg_size = pkg;
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE P (id INT, a CLOB, b CLOB)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO P VALUES (?, ?, ?)")), DSQL_SUCCESS);
    for (i32 id = 0; id < 4; ++id) {
      slength len[2];
      ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr),
                DSQL_SUCCESS);
      for (int k = 0; k < 2; ++k) {
        const std::string& v = rows[id][k];
        len[k] = v.empty() ? DSQL_NULL_DATA : static_cast<slength>(v.size());
        ASSERT_EQ(dpi_bind_param(stmt, static_cast<udint2>(2 + k), DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0,
                                 const_cast<char*>(v.data()), static_cast<slength>(v.size()), &len[k]),
                  DSQL_SUCCESS);
      }
      ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    }
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  }
};

// Rows of (a, b); "" stands for NULL.  Values over 100 bytes are kept out
// of the row.  With a 1 KB package: the first exchange takes 300 + 400
// and stops at the 5,000-byte value; that one, first of its scan, is
// skipped (read by itself), the second takes 200 + 600 and stops at 300,
// which the third takes.
TEST_P(LobPrefetch, PackagesOfSmallValues) {
  const i32 pkg = GetParam();
  make_table(pkg);
  if (HasFatalFailure()) return;
  qzp::peer_demo& demo = *keep;
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(4), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT a, b FROM P")), DSQL_SUCCESS);
  constexpr slength CAP = 8192;
  std::vector<char> buf(2 * 4 * CAP);
  slength ind[2][4];
  for (udint2 k = 0; k < 2; ++k)
    ASSERT_EQ(dpi_bind_col(stmt, k + 1, DSQL_C_NCHAR, buf.data() + k * 4 * CAP, CAP, ind[k]), DSQL_SUCCESS);
  const int arr_before = demo.count(24), reads_before = demo.count(32) + demo.count(15);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  ASSERT_EQ(n, 4u);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 2; ++k) {
      const std::string& want = rows[r][k];
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << k);
      if (want.empty()) {
        EXPECT_EQ(ind[k][r], DSQL_NULL_DATA);
        continue;
      }
      EXPECT_EQ(ind[k][r], static_cast<slength>(want.size()));
      EXPECT_EQ(std::string(buf.data() + (k * 4 + r) * CAP), want);
    }
  // Out-of-row values: 300, 400, 5,000, 200, 600, 300.
  EXPECT_EQ(demo.count(24) - arr_before, pkg == 0 ? 0 : 3);
  EXPECT_EQ(demo.count(32) + demo.count(15) - reads_before, pkg == 0 ? 6 : 1);
  EXPECT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
}

// Get data reads the same values through the cache, in pieces, one row at
// a time: the held rows' small values still come in package exchanges.
TEST_P(LobPrefetch, GetDataReadsThroughTheCache) {
  const i32 pkg = GetParam();
  make_table(pkg);
  if (HasFatalFailure()) return;
  qzp::peer_demo& demo = *keep;
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT a, b FROM P")), DSQL_SUCCESS);
  const int arr_before = demo.count(24), reads_before = demo.count(32) + demo.count(15);
  for (int r = 0; r < 4; ++r) {
    ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    for (udint2 k = 0; k < 2; ++k) {
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << k);
      std::string got;
      char piece[128];
      slength ind = 0;
      DPIRETURN rc;
      while ((rc = dpi_get_data(stmt, k + 1, DSQL_C_NCHAR, piece, sizeof piece, &ind)) != DSQL_NO_DATA) {
        ASSERT_TRUE(rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
        if (ind == DSQL_NULL_DATA) break;
        // Each call tells what is left of the value.
        EXPECT_EQ(ind, static_cast<slength>(rows[r][k].size() - got.size()));
        got += piece;
        if (rc == DSQL_SUCCESS) break;
      }
      EXPECT_EQ(ind == DSQL_NULL_DATA ? std::string() : got, rows[r][k]);
    }
  }
  const int arr = demo.count(24) - arr_before, single = demo.count(32) + demo.count(15) - reads_before;
  // Pieces of 127 characters: the 5,000-byte value comes in one GET_DATA
  // read whose rest waits in the column's LOB information for the next
  // calls, a cached value's rest waits in the cache; each small value
  // takes one read of its own without the cache.
  EXPECT_EQ(arr, pkg == 0 ? 0 : 3);
  EXPECT_EQ(single, pkg == 0 ? 1 + 5 : 1);
  EXPECT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Package, LobPrefetch, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "none" : "kb1"; });
