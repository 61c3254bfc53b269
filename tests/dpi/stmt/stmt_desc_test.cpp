// The statement record's initial values, resets, convert row buffer and
// asynchronous-call check, and the descriptor lifecycle: growth in chunks,
// the count limit, resets and the application record's type information.
#include <cstdlib>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/result/dpi_stmt_req.h"
#include "gtest/gtest.h"

namespace {

// A statement record is built here in zeroed memory over a connection that never logs in, so the
// tests read its fields directly and need no server. The connection's limits must be set before
// dpi_init_stmt, which copies them into the statement. TearDown goes in reverse, since the
// statement was set up from the connection.
struct Record : ::testing::Test {
  dpi_con* con = nullptr;
  dpi_stmt* stmt = nullptr;
  void SetUp() override {
    con = static_cast<dpi_con*>(std::calloc(1, sizeof(dpi_con)));
    dpi_con_init_defaults(con);
    con->max_rows = 77;
    con->query_timeout = 5;
    con->fetch_pkg_size = 512;
    stmt = static_cast<dpi_stmt*>(std::calloc(1, sizeof(dpi_stmt)));
    dpi_init_stmt(con, stmt);
  }
  void TearDown() override {
    dpi_clear_stmt_rt_info(stmt);
    std::free(stmt);
    dpi_con_deinit(con);
    std::free(con);
  }
};

}  // namespace

TEST_F(Record, ANewStatementsInitialValues) {
  EXPECT_EQ(stmt_is_prepared(stmt), 0);
  EXPECT_STREQ(stmt->cur_name, "");
  EXPECT_EQ(stmt->concurrency, 1);
  EXPECT_EQ(stmt->retrieve_data, 1);
  EXPECT_EQ(stmt->svr_stmt_id[0], -1);
  EXPECT_EQ(stmt->svr_stmt_id[1], -1);
  EXPECT_EQ(stmt->max_rows, 77);
  EXPECT_EQ(stmt->query_timeout, 5);
  EXPECT_EQ(stmt->fetch_pkg_size, 512);
  EXPECT_EQ(stmt->cursor_svr, -1);
  EXPECT_EQ(stmt->valid, 1);
  EXPECT_EQ(stmt->cur_apd, &stmt->apd);
  EXPECT_EQ(stmt->ipd.kind, DPI_DESC_IPD);
  EXPECT_EQ(stmt->helper_apd.kind, DPI_DESC_APD);
  EXPECT_EQ(stmt->ard.kind, DPI_DESC_ARD);
  EXPECT_EQ(stmt->cur_ard, &stmt->ard);
  EXPECT_EQ(stmt->ird.tag, 0x812ca6d8b12963b6ull);
  EXPECT_EQ(stmt->sql_buf, stmt->sql_inline);
  // Readiness has three values: 0 unprepared, 1 for a prepare only deferred, 2 once the server has
  // prepared. The flag is reset before the deferred case so that the 2 does not hide the 1.
  stmt_set_cur_svr_prepared(stmt, 1);
  EXPECT_EQ(stmt_is_prepared(stmt), 2);
  stmt_init_prepared_flag(stmt);
  stmt->prepare_deferred = 1;
  EXPECT_EQ(stmt_is_prepared(stmt), 1);
}

TEST_F(Record, DefaultCursorNamesAndThePoolReset) {
  dpi_create_default_cursorname(stmt);
  EXPECT_EQ(std::strncmp(stmt->cur_name, "QZ7CUR", 6), 0);
  EXPECT_EQ(dpi_stmt_has_default_cur_name(stmt), 1);
  // The default-name check ignores case but looks past the prefix: qz7cur12 still counts as
  // generated, QZ7CURX does not.
  std::strcpy(stmt->cur_name, "qz7cur12");
  EXPECT_EQ(dpi_stmt_has_default_cur_name(stmt), 1);
  std::strcpy(stmt->cur_name, "QZ7CURX");
  EXPECT_EQ(dpi_stmt_has_default_cur_name(stmt), 0);
  stmt->query_timeout = 99;
  stmt->async_fid = 3;
  // The pool reset drops the statement's own 99 and takes the connection's 5 again. TearDown
  // clears the same record a second time, so that clearing has to be repeatable.
  dpi_clear_stmt_rt_info(stmt);
  dpi_reset_stmt_for_pool(stmt);
  EXPECT_EQ(stmt->tag, 0u);
  EXPECT_EQ(stmt->query_timeout, 5);
  EXPECT_EQ(stmt->async_fid, 0);
}

TEST_F(Record, TheAsynchronousCallCheck) {
  struct row {
    u16 pending, fid;
    i32 rc;
  } rows[] = {{0, 1, 0}, {2, 2, 0}, {15, 7, 0}, {2, 1, -1}, {7, 15, -1}, {1, 0, -1}};
  for (const row& r : rows) {
    // Without this, refusals from earlier rows would add to the count checked below.
    dpi_diag_clear(&stmt->diag);
    stmt->async_fid = r.pending;
    EXPECT_EQ(dpi_check_async(stmt, r.fid), r.rc) << r.pending << " " << r.fid;
    EXPECT_EQ(stmt->diag.count, r.rc == 0 ? 0u : 1u);
  }
  stmt->async_fid = 0;
  EXPECT_EQ(dpi_exec_add_batch(), -1);
  EXPECT_EQ(dpi_exec_batch(), -1);
}

TEST_F(Record, TheDataAtExecutionRecord) {
  ASSERT_EQ(dpi_create_stmt_dyn_info(stmt), 0);
  dpi_dyn_info* d = stmt->dyn;
  EXPECT_EQ(d->cur_param, 1);
  EXPECT_EQ(d->blob_head[0], 2);
  EXPECT_EQ(d->blob_head[1], 0xFF);
  d->data_len = 5;
  // Creating again reuses the same record and empties it, so pointers to it stay good until the
  // reset for a prepare detaches it.
  ASSERT_EQ(dpi_create_stmt_dyn_info(stmt), 0);
  EXPECT_EQ(stmt->dyn, d);
  EXPECT_EQ(d->data_len, 0u);
  stmt_reset_for_prepare(stmt);
  EXPECT_EQ(stmt->dyn, nullptr);
}

TEST_F(Record, DescriptorsGrowWithThreeSpareRecordsUpToTheLimit) {
  dpi_desc* ipd = &stmt->ipd;
  // Capacity is the count plus three: 1 gives 4, 10 gives 13.
  ASSERT_EQ(dpi_set_desc_count(ipd, 1), 70000);
  EXPECT_EQ(ipd->cap, 4u);
  dpi_ipd(ipd, 1)->described = 1;
  ASSERT_EQ(dpi_set_desc_count(ipd, 10), 70000);
  EXPECT_EQ(ipd->cap, 13u);
  EXPECT_EQ(dpi_ipd(ipd, 1)->described, 1);  // growth keeps the records
  ASSERT_EQ(dpi_set_desc_count(ipd, 2), 70000);
  ASSERT_EQ(dpi_set_desc_count(ipd, 3), 70000);
  EXPECT_EQ(dpi_ipd(ipd, 1)->described, 1);  // lowering and raising within the capacity keeps records
  // A refused count leaves both the count and the capacity as they were.
  EXPECT_EQ(dpi_set_desc_count(ipd, 65536), -70095);
  EXPECT_EQ(ipd->count, 3u);
  EXPECT_EQ(ipd->cap, 13u);
  dpi_reset_desc(ipd);
  EXPECT_EQ(ipd->count, 0u);
  EXPECT_EQ(ipd->cap, 13u);
  dpi_desc* ard = &stmt->ard;
  // Three spares would make 65537, so the capacity stops at the limit of 65535.
  ASSERT_EQ(dpi_set_desc_count(ard, 65534), 70000);
  EXPECT_EQ(ard->cap, 65535u);
}

TEST_F(Record, AUserDescriptorsLifecycle) {
  dpi_desc d;
  // Success is 1 here, not the 70000 that dpi_set_desc_count gives.
  ASSERT_EQ(dpi_init_desc_u(&d, con, &con->diag, 1, 10), 1);
  EXPECT_EQ(d.tag, 0x812ca6d8b12963b6ull);
  EXPECT_EQ(d.kind, DPI_DESC_USER);
  EXPECT_EQ(d.owner, con);
  EXPECT_EQ(d.array_size, 1u);
  ASSERT_EQ(dpi_set_desc_count(&d, 2), 70000);
  dpi_deinit_desc_u(&d);
  EXPECT_EQ(d.tag, 0u);
  EXPECT_EQ(d.cap, 0u);
}
