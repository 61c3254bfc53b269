// Column copy and append: the all-present rule, the row count limits of the
// batch append, the string fast path with overflowed cells and a memory
// failure, rows by index and one row repeated, the last row taken off, and
// the lent long string of bdta3_get_str2.
#include <gtest/gtest.h>

#include <memory>

#include "bdta3_fixture.h"

namespace {

qzenv g_env = qz_test::make_env();

struct Batch {
  CountingMem& mem;
  bdta3* b = nullptr;
  Batch(CountingMem& m, std::vector<u16> types, u32 capacity) : mem(m) {
    b = bdta3_create_with_col_data_ex(&g_env, mem.m(), static_cast<u16>(types.size()), types.data(), capacity,
                                      __FILE__, __LINE__);
    for (u16 i = 0; i < b->n_cols; ++i) std::memset(b->cols[i].data->null_flags, 0, capacity);
  }
  ~Batch() {
    if (b != nullptr) bdta3_free2(&g_env, mem.m(), b);
  }
  bdta3_col* col(u16 i) { return &b->cols[i]; }
  void put_int(u16 c, u32 row, i32 v, u32 state = 1) {
    const dop_int n = int_node(state, v);
    ASSERT_EQ(bdta3_set_int(&g_env, mem.m(), col(c), row, &n), 0);
  }
  void put_str(u16 c, u32 row, const std::string& s) {
    col(c)->data->null_flags[row] = DOP_STATE_VALUE;
    ASSERT_EQ(bdta3_col_assign_str(&g_env, mem.m(), col(c), row, reinterpret_cast<const u8*>(s.data()),
                                   static_cast<u32>(s.size()), 0),
              0);
  }
  i32 get_int(u16 c, u32 row) { return static_cast<i32*>(col(c)->data->values)[row]; }
  std::string get_str(u16 c, u32 row) {
    const bdta3_str_cell& cell = bdta3_str_cells(col(c)->data)[row];
    return std::string(reinterpret_cast<const char*>(cell.data), cell.len) + std::string(cell.n_blank, ' ');
  }
};

std::string text(u32 row, u32 len) {
  std::string s(len, static_cast<char>('a' + row % 26));
  s[0] = static_cast<char>('A' + row % 26);
  return s;
}

}  // namespace

TEST(Bdta3Copy, AllPresentFlagOfTheAppends) {
  CountingMem mem;
  Batch src(mem, {NTYPE_INT}, 16);
  Batch dst(mem, {NTYPE_INT}, 16);
  for (u32 r = 0; r < 4; ++r) src.put_int(0, r, static_cast<i32>(r));
  struct Case {
    u32 src_flag, dst_flag, d, want;
  } cases[] = {{1, 0, 0, 1}, {1, 0, 5, 0}, {1, 1, 5, 1}, {0, 1, 0, 0}, {0, 1, 5, 0}};
  for (const Case& c : cases) {
    src.col(0)->all_present = c.src_flag;
    dst.col(0)->all_present = c.dst_flag;
    ASSERT_EQ(bdta3_col_append(&g_env, mem.m(), dst.col(0), src.col(0), 4, c.d), 0);
    EXPECT_EQ(dst.col(0)->all_present, c.want) << c.src_flag << c.dst_flag << c.d;
    EXPECT_EQ(dst.get_int(0, c.d + 3), 3);
    dst.col(0)->all_present = c.dst_flag;
    ASSERT_EQ(bdta3_col_append_from_one_row(&g_env, mem.m(), dst.col(0), src.col(0), 2, 1, c.d), 0);
    EXPECT_EQ(dst.col(0)->all_present, c.want);
  }
  // bdta3_col_copy takes the source's flag whatever the destination held.
  src.col(0)->all_present = 0;
  dst.col(0)->all_present = 1;
  ASSERT_EQ(bdta3_col_copy(&g_env, mem.m(), dst.col(0), src.col(0), 4), 0);
  EXPECT_EQ(dst.col(0)->all_present, 0u);
}

TEST(Bdta3Copy, AppendLowLimitsTheRowCount) {
  CountingMem mem;
  Batch src(mem, {NTYPE_INT, NTYPE_VARCHAR}, 10);
  Batch dst(mem, {NTYPE_VARCHAR, NTYPE_INT}, 10);
  for (u32 r = 0; r < 10; ++r) {
    src.put_int(0, r, static_cast<i32>(100 + r));
    src.put_str(1, r, text(r, 3));
  }
  src.b->n_rows = 10;
  dst.b->n_rows = 8;
  const u16 map[] = {1, 0};
  u32 out = 77;
  // Capacity 10, 8 rows, n 5: two rows.
  ASSERT_EQ(bdta3_append_low(&g_env, mem.m(), dst.b, 10, src.b, map, 3, 5, &out), 0);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(dst.b->n_rows, 10u);
  EXPECT_EQ(dst.get_str(0, 8), text(3, 3));
  EXPECT_EQ(dst.get_int(1, 9), 104);
  // s at the source's rows: nothing, out untouched.
  out = 77;
  dst.b->n_rows = 0;
  ASSERT_EQ(bdta3_append_low(&g_env, mem.m(), dst.b, 10, src.b, map, 10, 5, &out), 0);
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(dst.b->n_rows, 0u);
  // Never beyond the source's rows from s on.
  ASSERT_EQ(bdta3_append_low(&g_env, mem.m(), dst.b, 10, src.b, map, 7, 9, &out), 0);
  EXPECT_EQ(out, 3u);
  EXPECT_EQ(dst.b->n_rows, 3u);
  // A destination already at (or over) its capacity takes nothing.
  dst.b->n_rows = 12;
  ASSERT_EQ(bdta3_append(&g_env, mem.m(), dst.b, 10, dst.b, 0, 5, &out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(dst.b->n_rows, 12u);
  dst.b->n_rows = 0;
}

TEST(Bdta3Copy, AppendLowPushesAColumnFailure) {
  CountingMem mem;
  Batch src(mem, {NTYPE_VARCHAR}, 4);
  Batch dst(mem, {NTYPE_VARCHAR}, 4);
  src.put_str(0, 0, std::string(300, 'x'));  // beyond the destination's space
  src.b->n_rows = 1;
  mem.fail_after = 0;
  u32 out = 0;
  EXPECT_EQ(bdta3_append_low(&g_env, mem.m(), dst.b, 4, src.b, nullptr, 0, 1, &out), EC_OUT_OF_MEMORY);
  EXPECT_EQ(dst.b->n_rows, 0u);
  mem.fail_after = -1;
}

TEST(Bdta3Copy, StringCopyMovesTheSpaceAndOwnsOverflowedCells) {
  for (long fail : {-1L, 1L}) {
    CountingMem mem;
    auto src = std::make_unique<Batch>(mem, std::vector<u16>{NTYPE_VARCHAR}, 8);
    Batch dst(mem, {NTYPE_VARCHAR}, 8);
    // 8 x 60 bytes against a space of 8 x 48: rows 6 and 7 overflow.
    for (u32 r = 0; r < 8; ++r) src->put_str(0, r, text(r, 60));
    const bdta3_coldata* sd = src->col(0)->data;
    ASSERT_FALSE(bdta3_in_space(sd, bdta3_str_cells(sd)[6].data));
    ASSERT_TRUE(bdta3_in_space(sd, bdta3_str_cells(sd)[5].data));
    src->col(0)->all_present = 1;
    mem.fail_after = fail;
    const size_t before = mem.blocks();
    const i32 rc = bdta3_col_copy(&g_env, mem.m(), dst.col(0), src->col(0), 8);
    mem.fail_after = -1;
    const bdta3_coldata* dd = dst.col(0)->data;
    EXPECT_EQ(dd->used, sd->used);
    std::vector<std::string> want;
    for (u32 r = 0; r < 8; ++r) want.push_back(src->get_str(0, r));
    // Row 6's block is taken in both runs; row 7's only when memory lasts.
    EXPECT_EQ(mem.blocks() - before, fail < 0 ? 2u : 1u);
    src.reset();  // the copy must not lean on the source's bytes
    for (u32 r = 0; r < 8; ++r) {
      const bool kept = fail < 0 || r < 7;
      ASSERT_EQ(dd->null_flags[r], kept ? 1 : 0) << r;
      if (kept) {
        EXPECT_EQ(dst.get_str(0, r), want[r]);
        EXPECT_EQ(bdta3_in_space(dd, bdta3_str_cells(dd)[r].data), r < 6);
      }
    }
    EXPECT_EQ(rc, fail < 0 ? 0 : EC_OUT_OF_MEMORY);
    // The rows the failed copy left NULL make the column not all present.
    EXPECT_EQ(dst.col(0)->all_present, fail < 0 ? 1u : 0u);
  }
}

TEST(Bdta3Copy, StringCopyOfFewerRowsAndThroughASelector) {
  CountingMem mem;
  Batch src(mem, {NTYPE_VARCHAR, NTYPE_INT}, 8);
  Batch dst(mem, {NTYPE_VARCHAR, NTYPE_INT}, 8);
  for (u32 r = 0; r < 8; ++r) {
    src.put_str(0, r, text(r, 5));
    src.put_int(1, r, static_cast<i32>(r));
  }
  src.col(0)->data->null_flags[2] = DOP_STATE_NULL;
  ASSERT_EQ(bdta3_col_copy(&g_env, mem.m(), dst.col(0), src.col(0), 5), 0);
  for (u32 r : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(dst.get_str(0, r), text(r, 5));
    EXPECT_TRUE(bdta3_in_space(dst.col(0)->data, bdta3_str_cells(dst.col(0)->data)[r].data));
  }
  EXPECT_EQ(dst.col(0)->data->null_flags[2], 0);
  // A selector sends even a fixed-size column through the copy routine.
  u16 sel[] = {7, 6, 5, 4};
  src.col(1)->selector = sel;
  ASSERT_EQ(bdta3_col_copy(&g_env, mem.m(), dst.col(1), src.col(1), 4), 0);
  EXPECT_EQ(dst.get_int(1, 0), 7);
  EXPECT_EQ(dst.get_int(1, 3), 4);
  src.col(1)->selector = nullptr;
}

TEST(Bdta3Copy, RowsByIndexAndOneRowRepeated) {
  CountingMem mem;
  Batch src(mem, {NTYPE_VARCHAR}, 8);
  Batch dst(mem, {NTYPE_VARCHAR}, 8);
  for (u32 r = 0; r < 6; ++r) src.put_str(0, r, text(r, 4));
  const u32 index[] = {9, 9, 5, 0, 3};
  ASSERT_EQ(bdta3_col_append_with_seqarr(&g_env, mem.m(), dst.col(0), src.col(0), index, 3, 2, 1), 0);
  EXPECT_EQ(dst.get_str(0, 1), text(5, 4));
  EXPECT_EQ(dst.get_str(0, 2), text(0, 4));
  EXPECT_EQ(dst.get_str(0, 3), text(3, 4));
  ASSERT_EQ(bdta3_col_append_from_one_row(&g_env, mem.m(), dst.col(0), src.col(0), 3, 4, 4), 0);
  const bdta3_str_cell* c = bdta3_str_cells(dst.col(0)->data);
  for (u32 r = 4; r < 7; ++r) EXPECT_EQ(dst.get_str(0, r), text(4, 4));
  EXPECT_NE(c[4].data, c[5].data);  // each row its own bytes
  // A failure is pushed under the routine's name and returned.
  src.put_str(0, 0, std::string(500, 'q'));
  mem.fail_after = 0;
  EXPECT_EQ(bdta3_col_append_from_one_row(&g_env, mem.m(), dst.col(0), src.col(0), 2, 0, 0), EC_OUT_OF_MEMORY);
  mem.fail_after = -1;
  dst.col(0)->data->null_flags[0] = 0;
}

TEST(Bdta3Copy, DeleteLastRowGivesBackTheBytes) {
  CountingMem mem;
  Batch b(mem, {NTYPE_INT, NTYPE_VARCHAR}, 4);
  bdta3_coldata* d = b.col(1)->data;
  const u32 empty = d->used;
  bdta3_delete_last_row(&g_env, mem.m(), b.b);  // no rows: nothing
  b.put_int(0, 0, 1);
  b.put_str(1, 0, "hello");
  b.b->n_rows = 1;
  bdta3_delete_last_row(&g_env, mem.m(), b.b);
  EXPECT_EQ(b.b->n_rows, 0u);
  EXPECT_EQ(d->used, empty);
  EXPECT_EQ(d->null_flags[0], 0);
  // Two rows: the space as after the first.
  b.put_str(1, 0, "first");
  const u32 after_first = d->used;
  b.put_str(1, 1, "second");
  b.b->n_rows = 2;
  bdta3_delete_last_row(&g_env, mem.m(), b.b);
  EXPECT_EQ(d->used, after_first);
  EXPECT_EQ(b.get_str(1, 0), "first");
  // A full space: an overflowed last row gives its block back; an in-space
  // one sets the used offset back to its bytes.
  b.put_str(1, 1, std::string(100, 'y'));
  b.put_str(1, 2, std::string(300, 'z'));
  ASSERT_EQ(d->used, d->size);
  b.b->n_rows = 3;
  const size_t blocks = mem.blocks();
  bdta3_delete_last_row(&g_env, mem.m(), b.b);
  EXPECT_EQ(mem.blocks(), blocks - 1);
  bdta3_delete_last_row(&g_env, mem.m(), b.b);
  EXPECT_EQ(d->used, after_first);
  EXPECT_EQ(b.b->n_rows, 1u);
}

// The last row's bytes are the last ones taken from a space that then ran
// out (rows filled out of order, or an earlier row written again after the
// last): the other rows' values lie in blocks of their own.  The space
// stays full when the last row goes, so releasing the batch still finds
// those blocks, and the rows keep their bytes.
TEST(Bdta3Copy, DeleteLastRowKeepsAFullSpaceWhoseCellsHoldBlocks) {
  CountingMem mem;
  Batch b(mem, {NTYPE_VARCHAR}, 4);  // 192 bytes of space
  b.put_str(0, 3, text(3, 150));
  for (u32 r = 0; r < 3; ++r) b.put_str(0, r, text(r, 100));
  bdta3_coldata* d = b.col(0)->data;
  ASSERT_EQ(d->used, d->size);
  b.b->n_rows = 4;
  bdta3_delete_last_row(&g_env, mem.m(), b.b);
  EXPECT_EQ(d->used, d->size);
  for (u32 r = 0; r < 3; ++r) EXPECT_EQ(b.get_str(0, r), text(r, 100));
  bdta3_free2(&g_env, mem.m(), b.b);
  b.b = nullptr;
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Bdta3Copy, GetStr2LendsLongCells) {
  CountingMem mem;
  Batch b(mem, {NTYPE_VARCHAR}, 4);
  b.put_str(0, 0, std::string(48, 'a'));
  b.put_str(0, 1, std::string(49, 'b'));
  const size_t blocks = mem.blocks();
  nstr v{};
  ASSERT_EQ(bdta3_get_str2(&g_env, nullptr, b.col(0), 0, &v), 0);
  EXPECT_EQ(v.data, v.buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v.data), v.len), std::string(48, 'a'));
  ASSERT_EQ(bdta3_get_str2(&g_env, nullptr, b.col(0), 1, &v), 0);
  EXPECT_EQ(v.data, bdta3_str_cells(b.col(0)->data)[1].data);
  EXPECT_EQ(v.len, 49u);
  EXPECT_EQ(mem.blocks(), blocks);
}
