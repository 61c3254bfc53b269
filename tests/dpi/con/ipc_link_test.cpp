// Requests over the System V IPC transport (protocol 2), whose messages
// must fit the connection's 2 MiB segment: LOB values bound whole, put at
// execution or written through a locator go in pieces that fit it, a
// parameter array is split into messages that fit it, and a request that
// cannot fit is refused before it is sent, the connection staying usable.
// DETECT_TIMEOUT bounds the wait for a reply as over sockets.  Against the
// test peer's demo store on IPC, keys under a QZ_HOME of the test's own.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dpi/core/dpi_mdl.h"
#include "dpi/ipc_peer_fixture.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/ipc.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

struct IpcLink : IpcPeerFixture {
  void SetUp() override {
    IpcPeerFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    start_ipc_peer(po, qzp::demo_options{});
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE B (id INT, b BLOB)")), DSQL_SUCCESS) << stmt_text();
  }
  std::vector<int> stmt_codes() { return api_diag_codes(DSQL_HANDLE_STMT, stmt); }
  // The longest request the peer received.
  size_t longest_request() {
    size_t n = 0;
    for (const auto& r : peer->requests()) n = std::max(n, r.size());
    return n;
  }
  // Column b of row id, read whole through get data.
  std::string stored(int id) {
    const std::string sql = "SELECT b FROM B WHERE id = " + std::to_string(id);
    EXPECT_EQ(dpi_exec_direct(stmt, sb(sql.c_str())), DSQL_SUCCESS) << stmt_text();
    ulength n = 0;
    EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    std::string out;
    std::vector<char> part(1 << 20);
    for (;;) {
      slength len = 0;
      const DPIRETURN rc = dpi_get_data(stmt, 1, DSQL_C_BINARY, part.data(), static_cast<slength>(part.size()), &len);
      if (rc == DSQL_NO_DATA) break;
      EXPECT_TRUE(rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) << stmt_text();
      if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) break;
      const size_t got = len < 0 || static_cast<size_t>(len) > part.size() ? part.size() : static_cast<size_t>(len);
      out.append(part.data(), got);
      if (rc == DSQL_SUCCESS) break;
    }
    dpi_close_cursor(stmt);
    return out;
  }
};

}  // namespace

// A BLOB bound whole above what one message carries goes out of the row in
// PUT_DATA2 pieces that each fit the segment, as it does below it; the
// value read back is the one bound.
TEST_F(IpcLink, ABlobBoundWholeGoesInPiecesThatFitTheSegment) {
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (?, ?)")), DSQL_SUCCESS) << stmt_text();
  const size_t sizes[] = {2000000, 3000000, 5 * 1024 * 1024 + 7};
  i32 id = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ++id;
    const std::string v = pattern(size, static_cast<unsigned>(id));
    slength len = static_cast<slength>(v.size());
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, const_cast<char*>(v.data()),
                             len, &len),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_text();
    EXPECT_LE(longest_request(), static_cast<size_t>(IPC_SEG_SIZE));
  }
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  id = 0;
  for (size_t size : sizes) {
    ++id;
    EXPECT_TRUE(stored(id) == pattern(size, static_cast<unsigned>(id))) << size;
  }
}

// Put at execution in one piece, and written through a locator, 3 MB of
// BLOB go in messages that fit the segment.
TEST_F(IpcLink, ABlobPutAtExecutionOrWrittenThroughALocatorFitsTheSegment) {
  const std::string v = pattern(3000000, 5);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (1, ?)")), DSQL_SUCCESS) << stmt_text();
  char token[8] = "blob";
  slength at_exec = DSQL_DATA_AT_EXEC;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, token, 8, &at_exec),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  dpointer p = nullptr;
  ASSERT_EQ(dpi_param_data(stmt, &p), DSQL_NEED_DATA);
  ASSERT_EQ(dpi_put_data(stmt, const_cast<char*>(v.data()), static_cast<slength>(v.size())), DSQL_SUCCESS)
      << stmt_text();
  ASSERT_EQ(dpi_param_data(stmt, &p), DSQL_SUCCESS) << stmt_text();
  EXPECT_LE(longest_request(), static_cast<size_t>(IPC_SEG_SIZE));
  EXPECT_TRUE(stored(1) == v);

  // The row's value rewritten through its locator.
  const std::string w = pattern(3000000, 9);
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  dhloblctr loc = nullptr;
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &loc), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT b FROM B WHERE id = 1")), DSQL_SUCCESS) << stmt_text();
  slength ind = 0;
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  dpi_close_cursor(stmt);
  ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  ulength units = 0;
  EXPECT_EQ(dpi_lob_write(loc, 1, DSQL_C_BINARY, const_cast<char*>(w.data()), w.size(), &units), DSQL_SUCCESS);
  EXPECT_EQ(units, w.size());
  dpi_free_lob_locator(loc);
  EXPECT_TRUE(stored(1) == w);
}

// An array of rows whose values stay in the row (BLOBs of 12,000 bytes),
// 2.4 MB in all, is sent in EXECUTE messages that each fit the segment;
// every row is stored.
TEST_F(IpcLink, AParameterArrayIsSplitIntoMessagesThatFitTheSegment) {
  constexpr size_t ROWS = 200, SIZE = 12000;
  std::vector<i32> ids(ROWS);
  std::vector<char> data(ROWS * SIZE);
  std::vector<slength> lens(ROWS, static_cast<slength>(SIZE));
  for (size_t r = 0; r < ROWS; ++r) {
    ids[r] = static_cast<i32>(r + 1);
    const std::string v = pattern(SIZE, static_cast<unsigned>(r));
    std::memcpy(data.data() + r * SIZE, v.data(), SIZE);
  }
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (?, ?)")), DSQL_SUCCESS) << stmt_text();
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 4, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, data.data(),
                           static_cast<slength>(SIZE), lens.data()),
            DSQL_SUCCESS);
  const size_t before = commands(*peer).size();
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_text();
  EXPECT_LE(longest_request(), static_cast<size_t>(IPC_SEG_SIZE));
  const std::vector<int> cmds = commands(*peer);
  EXPECT_GT(cmds.size() - before, 1u);  // more than one message
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  for (size_t r : {size_t{0}, ROWS / 2, ROWS - 1})
    EXPECT_TRUE(stored(static_cast<int>(r + 1)) == pattern(SIZE, static_cast<unsigned>(r))) << r;
}

// A request that no split makes fit (an SQL text of 2.2 MB) is refused
// before anything is sent, with -70114 on the statement; the connection
// stays logged in and serves the next request.
TEST_F(IpcLink, ARequestThatCannotFitIsRefusedBeforeItIsSent) {
  std::string sql = "SELECT id FROM B /*";
  sql.append(2200000, ' ');
  sql += "*/";
  const size_t before = peer->requests().size();
  EXPECT_EQ(dpi_exec_direct(stmt, sb(sql.c_str())), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG});
  EXPECT_EQ(peer->requests().size(), before);
  EXPECT_EQ(dpi_exec_direct(stmt, sb("INSERT INTO B VALUES (7, NULL)")), DSQL_SUCCESS) << stmt_text();
  dhstmt other = nullptr;
  EXPECT_EQ(dpi_alloc_stmt(con, &other), DSQL_SUCCESS);
  if (other != nullptr) dpi_free_stmt(other);
}

// With the liveness on, DETECT_TIMEOUT (1 s) bounds the whole wait for a
// statement's reply over IPC too: a server that holds the request ends the
// call with -70019 long before it would answer, and the link is dropped.
TEST_F(IpcLink, DetectTimeoutBoundsTheWaitForAReply) {
  const u8 saved_on = dpi_mdl_get_tcp_detect();
  const u32 saved_limit = dpi_mdl_get_detect_timeout();
  dpi_mdl_set_tcp_detect(1);
  dpi_mdl_set_detect_timeout(1);
  // Shared with the peer's thread, which may look at it after this test.
  auto release = std::make_shared<std::atomic<bool>>(false);
  peer->script(5, [release](qzp::peer_conn&, const qzp::bytes&) {
    for (int i = 0; i < 800 && !release->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return qzp::message(qzp::header{}, {});
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dpi_exec_direct(stmt, sb("UPDATE B SET id = 1")), DSQL_ERROR);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NETWORK});
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  *release = true;
  dhstmt other = nullptr;
  EXPECT_EQ(dpi_alloc_stmt(con, &other), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
  dpi_mdl_set_detect_timeout(saved_limit);
  dpi_mdl_set_tcp_detect(saved_on);
}
