// Results larger than one message over the System V IPC transport, whose
// messages must fit the connection's 2 MiB segment: the client asks the
// server for no more rows, and no more prefetched LOB bytes, than one reply
// can carry, and takes the rest in later requests; the test peer, as a
// server, never answers with more than the segment holds, and marks a
// reply it cannot fit (one row longer than the segment), which refuses
// that call alone; a loader batch that cannot fit is refused unsent.
// Against the peer's demo store on IPC, keys under a QZ_HOME of the test's
// own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dpi/ipc_peer_fixture.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/ipc.h"

namespace {

constexpr size_t VLEN = 8000;  // bytes of each VARCHAR value
constexpr size_t ROWS = 400;   // about 3.2 MB in all

// Row r's value: letters, each row its own.
std::string value_of(size_t r, size_t n = VLEN) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + r) % 26);
  return s;
}

u64 le64(const qzp::bytes& m, size_t at) {
  u64 v = 0;
  for (int b = 0; b < 8; ++b) v |= static_cast<u64>(m[at + b]) << (8 * b);
  return v;
}

struct IpcResult : IpcPeerFixture {
  // A peer on IPC with the demo options given, logged in, a statement.
  void start(const qzp::demo_options& o, i32 fetch_pkg_kb = 0) {
    qzp::peer_options po;
    po.lob64 = 1;
    po.record_replies = true;
    po.fetch_pkg_kb = fetch_pkg_kb;
    start_ipc_peer(po, o);
  }
  size_t longest_reply() {
    size_t n = 0;
    for (const auto& r : peer->replies()) n = std::max(n, r.size());
    return n;
  }
  // The row counts the FETCH requests asked for.
  std::vector<u64> fetch_counts() {
    std::vector<u64> out;
    for (const auto& r : peer->requests())
      if ((r[4] | (r[5] << 8)) == 7 && le64(r, 20) != 0x7FFFFFFFFFFFFFFFull) out.push_back(le64(r, 28));
    return out;
  }
  // Rows ids 1..n, each with a value as its value_of, put with a parameter
  // array (sent in messages that fit the segment).
  void fill(const char* create, const char* insert, size_t n, size_t vlen, i16 sql_type) {
    ASSERT_EQ(dpi_exec_direct(stmt, sb(create)), DSQL_SUCCESS) << stmt_text();
    std::vector<i32> ids(n);
    std::vector<char> data(n * vlen);
    std::vector<slength> lens(n, static_cast<slength>(vlen));
    for (size_t r = 0; r < n; ++r) {
      ids[r] = static_cast<i32>(r + 1);
      const std::string v = value_of(r, vlen);
      std::memcpy(data.data() + r * vlen, v.data(), vlen);
    }
    ASSERT_EQ(dpi_prepare(stmt, sb(insert)), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(n), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 4, nullptr),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, sql_type, static_cast<ulength>(vlen), 0,
                             data.data(), static_cast<slength>(vlen), lens.data()),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  }
  // Table name of an INT id and n VARCHAR(32000) columns, loaded straight
  // into the store (no INSERT of a row longer than the segment could go):
  // row k has id k + 1 and, when wide[k], values of 32,000 bytes, else
  // short ones.
  void load_wide(const char* name, size_t n, const std::vector<bool>& wide) {
    std::vector<qzp::peer_demo::column> cols{{"ID", 7, 4, 0}};
    for (size_t j = 1; j <= n; ++j) cols.push_back({"C" + std::to_string(j), 2, static_cast<int32_t>(WIDE), 0});
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (size_t k = 0; k < wide.size(); ++k) {
      std::vector<qzp::peer_demo::cell> row(n + 1);
      const i32 id = static_cast<i32>(k + 1);
      row[0] = {false, qzp::bytes(reinterpret_cast<const u8*>(&id), reinterpret_cast<const u8*>(&id) + 4)};
      for (size_t j = 1; j <= n; ++j) {
        const std::string v = wide_value(k, j, wide[k]);
        row[j] = {false, qzp::bytes(v.begin(), v.end())};
      }
      rows.push_back(std::move(row));
    }
    demo->load(name, cols, std::move(rows));
  }
  static constexpr size_t WIDE = 32000;
  static std::string wide_value(size_t row, size_t col, bool wide) {
    return wide ? value_of(row * 131 + col, WIDE) : "r" + std::to_string(row) + "c" + std::to_string(col);
  }
  // The next row of the statement's result read whole, column by column
  // with get data: its id and each value as load_wide made it.
  void expect_row(size_t n, size_t k, bool wide) {
    i32 id = 0;
    slength ind = 0;
    ASSERT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &id, 4, &ind), DSQL_SUCCESS) << stmt_text();
    EXPECT_EQ(id, static_cast<i32>(k + 1));
    std::vector<char> v(WIDE);
    for (u16 j = 1; j <= n; ++j) {
      ASSERT_EQ(dpi_get_data(stmt, static_cast<u16>(j + 1), DSQL_C_BINARY, v.data(), static_cast<slength>(WIDE), &ind),
                DSQL_SUCCESS)
          << j << ": " << stmt_text();
      const std::string want = wide_value(k, j, wide);
      ASSERT_EQ(ind, static_cast<slength>(want.size())) << j;
      ASSERT_TRUE(std::memcmp(v.data(), want.data(), want.size()) == 0) << j;
    }
  }
  std::vector<int> stmt_codes() { return api_diag_codes(DSQL_HANDLE_STMT, stmt); }
  // SELECT * of (id, value) in rowsets of `rowset` rows bound column-wise:
  // every row comes back in order with its value, and the link stays up.
  void read_all(const char* select, size_t n, size_t vlen, size_t rowset) {
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(rowset), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb(select)), DSQL_SUCCESS) << stmt_text();
    std::vector<i32> ids(rowset);
    std::vector<char> vals(rowset * vlen);
    std::vector<slength> ind(rowset), vind(rowset);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids.data(), 4, ind.data()), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_BINARY, vals.data(), static_cast<slength>(vlen), vind.data()),
              DSQL_SUCCESS);
    size_t seen = 0;
    for (;;) {
      ulength got = 0;
      const DPIRETURN rc = dpi_fetch(stmt, &got);
      if (rc == DSQL_NO_DATA) break;
      ASSERT_EQ(rc, DSQL_SUCCESS) << "after " << seen << " rows: " << stmt_text();
      for (ulength k = 0; k < got; ++k, ++seen) {
        ASSERT_EQ(ids[k], static_cast<i32>(seen + 1));
        ASSERT_EQ(vind[k], static_cast<slength>(vlen));
        ASSERT_TRUE(std::memcmp(vals.data() + k * vlen, value_of(seen, vlen).data(), vlen) == 0) << seen;
      }
    }
    EXPECT_EQ(seen, n);
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  }
};

}  // namespace

// 400 rows of (INT, VARCHAR of 8,000 bytes), 3.2 MB, read with SELECT *
// in rowsets of 1, 10, 100 and 1,000 rows, the server's opening reply
// offering 100 rows or as many as it can (1,000 asked): every row arrives.
// No FETCH asks for more rows of 8,000 bytes than one segment holds, and
// no reply of the server is longer than the segment.
TEST_F(IpcResult, ALargeResultComesInRepliesThatFitTheSegment) {
  for (const u32 first_rows : {100u, 1000u}) {
    SCOPED_TRACE(first_rows);
    qzp::demo_options o;
    o.first_rows = first_rows;
    start(o);
    if (HasFatalFailure()) return;
    fill("CREATE TABLE T (id INT, v VARCHAR(8000))", "INSERT INTO T VALUES (?, ?)", ROWS, VLEN, DSQL_VARCHAR);
    if (HasFatalFailure()) return;
    for (const size_t rowset : {size_t{1}, size_t{10}, size_t{100}, size_t{1000}}) {
      SCOPED_TRACE(rowset);
      read_all("SELECT * FROM T", ROWS, VLEN, rowset);
      if (HasFatalFailure()) return;
    }
    EXPECT_LE(longest_reply(), static_cast<size_t>(IPC_SEG_SIZE));
    const std::vector<u64> counts = fetch_counts();
    EXPECT_FALSE(counts.empty());
    for (u64 c : counts) {
      EXPECT_GE(c, 1u);
      EXPECT_LE(c * VLEN, static_cast<u64>(IPC_SEG_SIZE)) << c;
    }
    // Another session later: this one ends here.
    dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_logout(con);
    peers.back()->stop();
    demo.reset();
    peers.clear();
    peer = nullptr;
  }
}

// LOB values kept out of the row (40,000 bytes each, 4 MB over 100 rows)
// read with a fetch package of 64 MB: the values prefetched in one
// exchange fit one reply; every value arrives and the link stays up.
TEST_F(IpcResult, PrefetchedLobValuesComeInRepliesThatFitTheSegment) {
  constexpr size_t N = 100, LEN = 40000;
  qzp::demo_options o;
  o.inrow_max = 1000;
  start(o, 65536);
  if (HasFatalFailure()) return;
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_FETCH_PACKAGE_SIZE, reinterpret_cast<dpointer>(65536), 0),
            DSQL_SUCCESS);
  fill("CREATE TABLE L (id INT, b BLOB)", "INSERT INTO L VALUES (?, ?)", N, LEN, DSQL_BLOB);
  if (HasFatalFailure()) return;
  read_all("SELECT id, b FROM L", N, LEN, N);
  if (HasFatalFailure()) return;
  EXPECT_LE(longest_reply(), static_cast<size_t>(IPC_SEG_SIZE));
  EXPECT_GT(demo->count(24), 1);  // GET_DATA_ARR more than once
}

// The bulk loader's batches are the caller's bytes, which the client
// cannot split: one longer than the segment, through the loader's call or
// as a whole message, is refused with -70114 before anything is sent, and
// the link serves the next request.
TEST_F(IpcResult, ALoaderBatchLongerThanTheSegmentIsRefusedUnsent) {
  start(qzp::demo_options{});
  if (HasFatalFailure()) return;
  std::vector<udbyte> batch(IPC_SEG_SIZE + 1, 0x41);
  // A whole INSERT message (command 55) whose body fills the rest.
  const u32 body = static_cast<u32>(batch.size() - 64);
  std::memset(batch.data(), 0, 64);
  batch[4] = 55;
  std::memcpy(batch.data() + 6, &body, 4);
  const size_t before = peer->requests().size();
  EXPECT_EQ(dpi_fldr_insert(con, 1, batch.data(), static_cast<udint4>(batch.size())), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG});
  EXPECT_EQ(dpi_fldr_insert_direct(con, batch.data(), static_cast<udint4>(batch.size())), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG});
  EXPECT_EQ(peer->requests().size(), before);
  EXPECT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE F (id INT)")), DSQL_SUCCESS) << stmt_text();
}

// A row of 40 VARCHAR(32000) values (1.28 MB) reads whole, as the rows of
// short values around it.  One of 80 (2.56 MB) no reply of the segment can
// carry: the server marks the reply too long, and the FETCH of that row is
// refused with -70114 after the rows before it were read; the link stays,
// the same statement runs the next query and a later FETCH of the long row
// is refused again.  The same when the long row is a result's only row
// (the reply that opens the result carries none, the FETCH is refused).
TEST_F(IpcResult, ARowLongerThanTheSegmentIsRefusedAndTheLinkStays) {
  start(qzp::demo_options{});
  if (HasFatalFailure()) return;
  load_wide("W40", 40, {false, true, false});
  load_wide("W80", 80, {false, true, false});
  ulength got = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM W40")), DSQL_SUCCESS) << stmt_text();
    for (size_t k = 0; k < 3; ++k) {
      ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << k << ": " << stmt_text();
      expect_row(40, k, k == 1);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_NO_DATA);
    ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS) << stmt_text();

    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM W80")), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << stmt_text();
    expect_row(80, 0, false);
    if (HasFatalFailure()) return;
    EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_ERROR);
    EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG}) << stmt_text();
    dpi_close_cursor(stmt);

    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM W80 WHERE ID = 2")), DSQL_SUCCESS) << stmt_text();
    EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_ERROR);
    EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG}) << stmt_text();
    dpi_close_cursor(stmt);
  }
  EXPECT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE F (id INT)")), DSQL_SUCCESS) << stmt_text();
}

// Any reply the server cannot fit in the segment refuses its own call with
// -70114 and leaves the link in step, whichever way the call waits for it:
// a synchronous statement, an asynchronous one, and a whole message the
// application sends.  Each time the next call is answered.
TEST_F(IpcResult, AReplyTooLongForTheSegmentRefusesItsCallAlone) {
  start(qzp::demo_options{});
  if (HasFatalFailure()) return;
  auto swell = std::make_shared<std::atomic<bool>>(false);
  // The next reply grows past the segment (its body padded).
  peer->on_reply([swell](const qzp::bytes&, qzp::bytes& reply) {
    if (!swell->exchange(false)) return;
    reply.resize(reply.size() + IPC_SEG_SIZE, 0);
    const u32 body = static_cast<u32>(reply.size() - 64);
    std::memcpy(reply.data() + 6, &body, 4);
  });
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (id INT)")), DSQL_SUCCESS) << stmt_text();
  ulength got = 0;
  auto answered = [&] {
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM T")), DSQL_SUCCESS) << stmt_text();
    EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_NO_DATA) << stmt_text();
    dpi_close_cursor(stmt);
  };
  // Synchronous.
  *swell = true;
  EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM T")), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG}) << stmt_text();
  answered();
  // Asynchronous.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  *swell = true;
  DPIRETURN rc = DSQL_STILL_EXECUTING;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rc == DSQL_STILL_EXECUTING && std::chrono::steady_clock::now() < give_up) {
    rc = dpi_exec_direct(stmt, sb("SELECT * FROM T"));
    if (rc == DSQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(rc, DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG}) << stmt_text();
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  answered();
  // A whole message of the application (a COMMIT).
  std::vector<udbyte> commit(64, 0);
  commit[4] = 8;
  *swell = true;
  EXPECT_EQ(dpi_fldr_insert_direct(con, commit.data(), static_cast<udint4>(commit.size())), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_MSG_TOO_LONG}) << text();
  EXPECT_EQ(dpi_fldr_insert_direct(con, commit.data(), static_cast<udint4>(commit.size())), DSQL_SUCCESS) << text();
  answered();
  peer->on_reply(nullptr);
}
