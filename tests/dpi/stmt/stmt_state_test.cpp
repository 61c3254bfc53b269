// The statement's state and cursor names: initial values, the SQL buffer
// going back to its inline area at prepare, the converted-row buffer's
// growth steps and limit, default cursor names from the server statement
// id, reading and setting names (the SET_CUR_NAME request as the peer
// received it) and a renamed statement staying out of the pool.
#include <cstring>
#include "dpi/stmt/dpi_cursor_name.h"

#include "dpi/stmt/dpi_rowbuf.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt_fixture.h"

namespace {

using State = StmtFixture;

TEST_F(State, ANewStatementsInitialValues) {
  open();
  EXPECT_EQ(stmt_is_prepared(s()), 0);
  EXPECT_EQ(s()->concurrency, 1);
  EXPECT_EQ(s()->retrieve_data, 1);
  EXPECT_EQ(s()->retry_allowed, 1);
  EXPECT_EQ(s()->result_is_query, 1);
  EXPECT_EQ(s()->sql_buf, s()->sql_inline);
  EXPECT_EQ(s()->sql_cap, 256u);
  EXPECT_EQ(s()->svr_stmt_id[1], -1);
  dpi_stmt fresh{};
  dpi_init_stmt(c(), &fresh);
  EXPECT_EQ(fresh.svr_stmt_id[0], -1);
  EXPECT_EQ(fresh.cur_name[0], '\0');  // named once the server gave it an id
  dpi_stmt_unlink(&fresh);
  dpi_clear_stmt_rt_info(&fresh);
  dpi_stmt_deinit(&fresh);
}

TEST_F(State, AnSqlBufferAbove1024BytesGoesBackToTheInlineArea) {
  open();
  ASSERT_EQ(dpi_prepare(stmt, sb(("DELETE FROM t WHERE c = '" + std::string(280, 'x') + "'").c_str())), DSQL_SUCCESS);
  EXPECT_NE(s()->sql_buf, s()->sql_inline);
  EXPECT_EQ(s()->sql_cap, 306u * 13 / 10);
  ASSERT_EQ(dpi_prepare(stmt, sb("DELETE FROM t")), DSQL_SUCCESS);
  EXPECT_NE(s()->sql_buf, s()->sql_inline);  // up to 1,024 bytes the buffer stays
  ASSERT_EQ(dpi_prepare(stmt, sb(("DELETE FROM t WHERE c = '" + std::string(900, 'x') + "'").c_str())), DSQL_SUCCESS);
  EXPECT_EQ(s()->sql_cap, 926u * 13 / 10);
  ASSERT_EQ(dpi_prepare(stmt, sb("DELETE FROM t")), DSQL_SUCCESS);
  EXPECT_EQ(s()->sql_buf, s()->sql_inline);
  EXPECT_EQ(s()->sql_cap, 256u);
  EXPECT_STREQ(s()->sql_buf, "DELETE FROM t");
}

TEST(StateRowbuf, GrowthStepsAndTheirLimit) {
  struct row {
    u64 cap, extra, want;
  } rows[] = {
      {0xC000, 1, 0x18000},          {0xC000, 0xC000, 0x408000},    {0x18000, 0x3F0000, 0x4008000},
      {0x408000, 0x100, 0x4008000},  {0x4008000, 1, 0x10008000},    {0x10008000, 1, 0x20008000},
      {0x10008000, 0x10000000, 0},   {0x20008000, 0, 0},            {0x20007FFF, 0, 0x20008000},
  };
  for (const row& r : rows) EXPECT_EQ(dpi_cnvt_rowbuf_next_cap(r.cap, r.extra), r.want) << std::hex << r.cap;
  // Refused growth keeps the buffer as it is.
  u8 held[4] = {1, 2, 3, 4};
  dpi_cnvt_rowbuf rb{held, 0x10008000, 4, 4};
  EXPECT_EQ(dpi_inc_cnvt_rowbuf(&rb, 0x10000000), -70060);
  EXPECT_EQ(rb.data, held);
  EXPECT_EQ(rb.cap, 0x10008000u);
  EXPECT_EQ(rb.used, 4u);
}

TEST_F(State, DefaultCursorNamesComeFromTheServerStatementId) {
  open();
  s()->svr_stmt_id[0] = 5;
  dpi_create_default_cursorname(s());
  char buf[16];
  sdint2 n = 0;
  ASSERT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(buf), sizeof buf, &n), DSQL_SUCCESS);
  EXPECT_STREQ(buf, "QZ7CUR5");
  EXPECT_EQ(n, 7);
  ASSERT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(buf), 7, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "QZ7CUR");
  EXPECT_EQ(stmt_codes(), std::vector<int>{70004});
  EXPECT_EQ(n, 7);
  ASSERT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(buf), 8, &n), DSQL_SUCCESS);
  EXPECT_STREQ(buf, "QZ7CUR5");
  EXPECT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(buf), 0, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(dpi_get_cursor_name(stmt, nullptr, 8, &n), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70023});
  EXPECT_EQ(dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(buf), -1, &n), DSQL_ERROR);
}

TEST_F(State, SettingACursorName) {
  open();
  s()->svr_stmt_id[0] = 5;
  dpi_create_default_cursorname(s());
  const std::string long_name(129, 'n');
  struct row {
    const char* name;
    sdint2 len;
    int code;
  } refused[] = {
      {"qz7cur5", DSQL_NTS, -70072}, {"QZ7", DSQL_NTS, -70072}, {"", DSQL_NTS, -70072},
      {long_name.c_str(), DSQL_NTS, -70023}, {long_name.c_str(), 129, -70023}, {nullptr, 3, -70023},
      {"abc", -7, -70023},
  };
  const size_t m = mark();
  for (const row& r : refused) {
    EXPECT_EQ(dpi_set_cursor_name(stmt, sb(r.name), r.len), DSQL_ERROR) << (r.name ? r.name : "NULL");
    EXPECT_EQ(stmt_codes(), std::vector<int>{r.code});
  }
  EXPECT_TRUE(cmds_since(m).empty());
  ASSERT_EQ(dpi_set_cursor_name(stmt, sb("MYCURxyz"), 5), DSQL_SUCCESS);
  EXPECT_STREQ(s()->cur_name, "MYCUR");
  const qzp::bytes req = peer->requests().back();
  ASSERT_EQ(req[4] | (req[5] << 8), 27);
  EXPECT_EQ(qzp::bytes(req.begin() + 64, req.end()), (qzp::bytes{'M', 'Y', 'C', 'U', 'R', 0, 1, 0, 0, 0}));
  // A renamed statement is freed on the server, not pooled.
  const u32 pooled = c()->stmt_pool.count;
  ASSERT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
  stmt = nullptr;
  EXPECT_EQ(c()->stmt_pool.count, pooled);
  EXPECT_EQ(cmds_since(m).back(), 4);
}

}  // namespace
