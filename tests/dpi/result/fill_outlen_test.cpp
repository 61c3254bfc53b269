// The batch form of the fetch fill beside the converters: lengths only by
// the column's type code, NULL cells without an indicator array, and (in
// a fetch against the peer's batch replies) column-wise bookmarks and runs
// whose rows all failed.
#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/result/dpi_fill_outlen.h"
#include "dpi/result/dpi_row_err.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_demo.h"

namespace {

// A string column of three rows ("ab" with one trailing blank, NULL,
// "xyz") and the same three rows as a fixed-width column.
struct cols3 {
  u8 nulls[3] = {1, 0, 1};
  u8 a[2] = {'a', 'b'}, x[3] = {'x', 'y', 'z'};
  bdta3_str_cell cells[3] = {{2, 1, a}, {0, 0, nullptr}, {3, 0, x}};
  bdta3_coldata data{};
  bdta3_col col{};
  cols3() {
    data.null_flags = nulls;
    data.values = cells;
    col.data = &data;
  }
};

}  // namespace

TEST(FillOutlen, LengthsOnlyByTypeCode) {
  const struct {
    i32 type;
    i64 first, third;  // lengths of rows 1 and 3; 0: refused
  } cases[] = {
      {0, 3, 3}, {2, 3, 3}, {17, 3, 3}, {18, 3, 3},  // stored length with trailing blanks
      {3, 1, 1}, {7, 4, 4}, {8, 8, 8}, {9, 19, 19}, {14, 6, 6}, {16, 16, 16}, {21, 28, 28}, {28, 12, 12},
      {4, 0, 0}, {12, 0, 0}, {19, 0, 0}, {24, 0, 0}, {29, 0, 0}, {117, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    cols3 s;
    i64 ind[3] = {-9, -9, -9}, len[3] = {-9, -9, -9}, copied[3] = {-9, -9, -9};
    dpi_fill_info fill;
    dpi_set_fill_info(&fill, nullptr, 20, ind, len, copied);
    EXPECT_EQ(fill.stride, 0);
    const i32 rc = dpi_fill_outlen_from_col_ex(c.type, &s.col, 0, 3, &fill, nullptr);
    if (c.first == 0) {
      EXPECT_EQ(rc, DPI_ERR_DTYPE_CNVT);
      EXPECT_EQ(ind[0], -9);  // nothing written
      continue;
    }
    EXPECT_EQ(rc, DPI_SUCCESS);
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(len[0], c.first);
    EXPECT_EQ(ind[1], -1);
    EXPECT_EQ(copied[1], 0);
    EXPECT_EQ(len[2], c.third);
    EXPECT_EQ(copied[2], 0);
  }
  // The cell length of a batch cell: stored length with its blanks, -1
  // for NULL, 16 for a ROWID.
  cols3 s;
  EXPECT_EQ(dpi_get_nth_len_from_bdta(2, &s.col, 0), 3);
  EXPECT_EQ(dpi_get_nth_len_from_bdta(2, &s.col, 1), -1);
  EXPECT_EQ(dpi_get_nth_len_from_bdta(28, &s.col, 0), 16);
  EXPECT_EQ(dpi_get_nth_len_from_bdta(12, &s.col, 0), 0);
}

// The two forms by name: the stored string lengths, or one length for
// every present row (the handles of a LOB column report 8).
TEST(FillOutlen, TheStringAndTheFixedForms) {
  cols3 s;
  i64 ind[3] = {-9, -9, -9}, len[3] = {-9, -9, -9};
  dpi_fill_info fill;
  dpi_set_fill_info(&fill, nullptr, 0, ind, len, nullptr);
  ASSERT_EQ(dpi_fill_outlen_from_colstr(&s.col, 0, 3, &fill, nullptr), DPI_SUCCESS);
  EXPECT_EQ(len[0], 3);
  EXPECT_EQ(ind[1], -1);
  EXPECT_EQ(len[2], 3);
  ASSERT_EQ(dpi_fill_outlen_from_col(&s.col, 1, 2, 8, &fill, nullptr), DPI_SUCCESS);
  EXPECT_EQ(ind[0], -1);  // row 1 is NULL
  EXPECT_EQ(len[1], 8);
}

TEST(FillOutlen, NullWithoutIndicatorFailsOnlyItsRow) {
  cols3 s;
  i64 len[3] = {-9, -9, -9}, copied[3] = {-9, -9, -9};
  dpi_fill_info fill;
  dpi_set_fill_info(&fill, nullptr, 0, nullptr, len, copied);
  dpi_diag diag;
  dpi_init_diag(&diag, 3, nullptr);
  u8 flags[3] = {0, 0, 0};
  dpi_row_err_info err;
  dpi_init_err_info_simple(&err, &diag, flags, 3, 1, 10);
  dpi_init_err_info_phase3(&err, 1);
  EXPECT_EQ(dpi_fill_outlen_from_col_ex(2, &s.col, 0, 3, &fill, &err), DPI_SUCCESS);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[2], 0);
  EXPECT_EQ(copied[1], 0);
  EXPECT_EQ(len[2], 3);
  ASSERT_EQ(diag.count, 1u);
  EXPECT_EQ(dpi_get_diag_nth_rec(&diag, 1)->code, DPI_ERR_INVALID_IND_PTR);
  dpi_deinit_diag(&diag);
}

struct BatchFill : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  void open() {
    qzp::peer_server& p = start_peer();
    qzp::demo_options o;
    o.batch = true;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    std::vector<std::vector<qzp::peer_demo::cell>> data;
    for (int i = 1; i <= 3; ++i) {
      qzp::peer_demo::cell id, name;
      id.null = false;
      id.v.resize(4);
      std::memcpy(id.v.data(), &i, 4);
      name.null = i == 2;
      if (i != 2) name.v = {'n', static_cast<uint8_t>('0' + i)};
      data.push_back({id, name});
    }
    demo->load("T", {{"ID", 7, 4, 0}, {"NAME", 2, 20, 0}}, data);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_USE_BOOKMARKS, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(3), 0), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
};

// Column-wise bookmarks: one per row at its own application row (all zero:
// the batch has no ROWID column); a column whose every row failed stops
// the run's later columns; lengths without data buffers.
TEST_F(BatchFill, BookmarksFailedRunsAndLengths) {
  open();
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID, NAME FROM T")), DSQL_SUCCESS);
  uint8_t bm[3][12];
  std::memset(bm, 0xAA, sizeof bm);
  slength bm_ind[3] = {-9, -9, -9};
  ASSERT_EQ(dpi_bind_col(stmt, 0, DSQL_C_BINARY, bm, 12, bm_ind), DSQL_SUCCESS);
  slength id_len[3] = {-9, -9, -9};
  // Column 1: lengths only (no data buffer), set through the ARD.
  slength h = 0;
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_APP_ROW_DESC, &h, 0, nullptr), DSQL_SUCCESS);
  auto* ard = reinterpret_cast<dhdesc>(h);
  ASSERT_EQ(dpi_set_desc_field(ard, 1, DSQL_DESC_CONCISE_TYPE, reinterpret_cast<dpointer>(DSQL_C_SLONG), 0),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_field(ard, 1, DSQL_DESC_OCTET_LENGTH_PTR, id_len, 0), DSQL_SUCCESS);
  char names[3][8];
  slength name_ind[3] = {-9, -9, -9};
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, names, 8, name_ind), DSQL_SUCCESS);
  ulength rows = 0;
  EXPECT_EQ(dpi_fetch(stmt, &rows), DSQL_SUCCESS);
  EXPECT_EQ(rows, 3u);
  const uint8_t zero[12] = {};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(bm[i], zero, 12), 0);
    EXPECT_EQ(bm_ind[i], 12);
    EXPECT_EQ(id_len[i], 4);  // INT: its fixed length, no data buffer
  }
  EXPECT_EQ(name_ind[1], -1);
  EXPECT_STREQ(names[2], "n3");
}

// A column whose every row of the run failed (NULL without an indicator)
// leaves the run's later columns untouched.
TEST_F(BatchFill, ARunWhoseRowsAllFailedSkipsItsLaterColumns) {
  open();
  qzp::peer_demo::cell null_cell, one;
  one.null = false;
  one.v = {1, 0, 0, 0};
  demo->load("U", {{"NAME", 2, 20, 0}, {"ID", 7, 4, 0}}, {{null_cell, one}, {null_cell, one}, {null_cell, one}});
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT NAME, ID FROM U")), DSQL_SUCCESS);
  char names[3][8];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, names, 8, nullptr), DSQL_SUCCESS);
  int32_t ids[3] = {-7, -7, -7};
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_SLONG, ids, 4, nullptr), DSQL_SUCCESS);
  ulength rows = 0;
  EXPECT_EQ(dpi_fetch(stmt, &rows), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt),
            (std::vector<int>{DPI_ERR_INVALID_IND_PTR, DPI_ERR_INVALID_IND_PTR, DPI_ERR_INVALID_IND_PTR}));
  for (int32_t id : ids) EXPECT_EQ(id, -7);
}

// A LOB bound without a data buffer reports the length its row form
// carries; a length no value can have is refused, never taken for NULL.
TEST(FillOutlen, LobLengthWithoutDataBuffer) {
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  auto* c = static_cast<dpi_con*>(con);
  c->proto_level = 22;  // 12-byte ROWIDs: a kind-4 form's length sits at byte 39
  auto form = [](u8 kind, u64 len32, i64 len64) {
    std::vector<u8> f(47, 0);
    f[0] = kind;
    for (int b = 0; b < 4; ++b) f[9 + b] = static_cast<u8>(len32 >> (8 * b));
    for (int b = 0; b < 8; ++b) f[39 + b] = static_cast<u8>(static_cast<u64>(len64) >> (8 * b));
    return f;
  };
  const struct {
    std::vector<u8> rf;
    i32 rc;
    i64 len;
  } cases[] = {
      {form(2, 1234, 0), DPI_SUCCESS, 1234},
      {form(4, 7, 5000000000), DPI_SUCCESS, 5000000000},
      {form(2, 0xFFFFFFFFu, 0), DPI_ERR_ROW_TOO_LONG, 0},
      {form(4, 0, -5), DPI_ERR_ROW_TOO_LONG, 0},
      {std::vector<u8>{2, 0, 0}, DPI_ERR_ROW_TOO_LONG, 0},  // too short to say
  };
  for (const auto& k : cases) {
    i64 ind = -9, len = -9, copied = -9;
    EXPECT_EQ(dpi_fill_outlen_from_dlob(c, k.rf.data(), static_cast<u32>(k.rf.size()), &ind, &len, &copied), k.rc);
    if (k.rc == DPI_SUCCESS) {
      EXPECT_EQ(ind, 0);
      EXPECT_EQ(len, k.len);
      EXPECT_EQ(copied, 0);
    } else {
      EXPECT_EQ(len, -9);  // nothing written
      EXPECT_EQ(ind, -9);
    }
  }
  dpi_free_con(con);
  dpi_free_env(env);
}
