// Whole batches: copy and clone own every string byte (overflowed cells
// included; ASan and the counting memory object see sharing or leaks),
// failures keep nothing, a window move keeps cells readable and later
// allocations right, and the two size estimates.
#include <gtest/gtest.h>

#include <string>

#include "bdta3_fixture.h"
#include "cfg_dll/ini_catalogue.h"
#include "qz/ini.h"

namespace {

qzenv g_env = qz_test::make_env();

std::string cell_text(const bdta3_col* col, u32 row) {
  const bdta3_str_cell& c = bdta3_str_cells(col->data)[bdta3_src_row(col, row)];
  return std::string(reinterpret_cast<const char*>(c.data), c.len) + std::string(c.n_blank, ' ');
}

// INT and VARCHAR rows; every third row NULL; strings long enough from
// row 5 on to overflow the byte space.
bdta3* make(CountingMem& mem, u32 rows, u32 capacity) {
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, types, capacity, __FILE__, __LINE__);
  for (u16 i = 0; i < 2; ++i) std::memset(b->cols[i].data->null_flags, 0, capacity);
  for (u32 r = 0; r < rows; ++r) {
    const u32 st = r % 3 == 2 ? 0 : 1;
    const dop_int v{st, static_cast<i32>(r * 11)};
    bdta3_set_int(&g_env, mem.m(), &b->cols[0], r, &v);
    b->cols[1].data->null_flags[r] = static_cast<u8>(st);
    if (st == 0) continue;
    const std::string s(r < 5 ? 3 : 150 + r, static_cast<char>('a' + r));
    bdta3_col_assign_str(&g_env, mem.m(), &b->cols[1], r, reinterpret_cast<const u8*>(s.data()),
                         static_cast<u32>(s.size()), r % 2);
  }
  b->n_rows = rows;
  return b;
}

void expect_same(const bdta3* a, const bdta3* b) {
  ASSERT_EQ(a->n_rows, b->n_rows);
  for (u32 r = 0; r < a->n_rows; ++r) {
    const bool has = a->cols[1].data->null_flags[r] != 0;
    EXPECT_EQ(has, b->cols[1].data->null_flags[r] != 0) << r;
    if (!has) continue;
    EXPECT_EQ(static_cast<const i32*>(a->cols[0].data->values)[r], static_cast<const i32*>(b->cols[0].data->values)[r]);
    EXPECT_EQ(cell_text(&a->cols[1], r), cell_text(&b->cols[1], r)) << r;
    EXPECT_NE(bdta3_str_cells(a->cols[1].data)[r].data, bdta3_str_cells(b->cols[1].data)[r].data) << r;
  }
}

}  // namespace

TEST(Bdta3BatchCopy, CopyAndCloneOwnTheirBytes) {
  CountingMem mem;
  for (u32 rows : {0u, 4u, 12u}) {
    bdta3* src = make(mem, rows, 12);
    bdta3* dst = make(mem, 12, 12);  // full of other rows: cleared first
    // The all-present flags come from the source.
    src->cols[0].all_present = 1;
    dst->cols[1].all_present = 1;
    ASSERT_EQ(bdta3_copy(&g_env, mem.m(), src, dst), 0);
    EXPECT_EQ(dst->cols[0].all_present, 1u);
    EXPECT_EQ(dst->cols[1].all_present, 0u);
    EXPECT_EQ(dst->n_rows, rows);
    expect_same(src, dst);
    bdta3* clone = nullptr;
    ASSERT_EQ(bdta3_clone(&g_env, mem.m(), src, &clone, 20), 0);
    expect_same(src, clone);
    EXPECT_EQ(clone->cols[1].data->capacity, 20u);
    // The clone has room for more rows.
    const dop_int v{1, 99};
    bdta3_set_int(&g_env, mem.m(), &clone->cols[0], 19, &v);
    bdta3_free2(&g_env, mem.m(), src);  // copies outlive their source
    bdta3_free2(&g_env, mem.m(), dst);
    bdta3_free2(&g_env, mem.m(), clone);
    EXPECT_EQ(mem.blocks(), 0u) << rows;
  }
}

TEST(Bdta3BatchCopy, FailuresKeepNothing) {
  CountingMem mem;
  bdta3* src = make(mem, 12, 12);
  bdta3* small = make(mem, 0, 4);
  bdta3* out = nullptr;
  EXPECT_EQ(bdta3_copy(&g_env, mem.m(), src, small), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(bdta3_clone(&g_env, mem.m(), src, &out, 11), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  const size_t base = mem.blocks();
  for (long k = 0;; ++k) {
    mem.fail_after = k;
    const i32 rc = bdta3_clone(&g_env, mem.m(), src, &out, 12);
    mem.fail_after = -1;
    if (rc == 0) {
      expect_same(src, out);
      bdta3_free2(&g_env, mem.m(), out);
      break;
    }
    EXPECT_EQ(rc, EC_OUT_OF_MEMORY) << k;
    EXPECT_EQ(mem.blocks(), base) << k;
  }
  bdta3* dst = make(mem, 0, 12);
  for (long k = 0;; ++k) {
    mem.fail_after = k;
    const i32 rc = bdta3_copy(&g_env, mem.m(), src, dst);
    mem.fail_after = -1;
    if (rc == 0) break;
    EXPECT_EQ(rc, EC_OUT_OF_MEMORY);
    EXPECT_EQ(dst->n_rows, 0u);
  }
  expect_same(src, dst);
  for (bdta3* b : {src, small, dst}) bdta3_free2(&g_env, mem.m(), b);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Bdta3BatchCopy, WindowMoveKeepsCellsAndTheSpace) {
  CountingMem mem;
  bdta3* b = make(mem, 4, 12);
  bdta3_col* col = &b->cols[1];
  bdta3_coldata* d = col->data;
  u8* const flags0 = d->null_flags;
  void* const values0 = d->values;
  const u32 used0 = d->used, size0 = d->size, start0 = d->start;
  bdta3_col_move_n_rows(col, 3);
  bdta3_col_move_n_rows(&b->cols[0], 3);
  EXPECT_EQ(d->null_flags, flags0 + 3);
  EXPECT_EQ(static_cast<u8*>(d->values), static_cast<u8*>(values0) + 48);
  EXPECT_EQ(d->start, start0 - 48);
  EXPECT_EQ(d->size, size0 - 48);
  EXPECT_EQ(d->used, used0 - 48);
  EXPECT_EQ(cell_text(col, 0), "ddd ");
  EXPECT_EQ(static_cast<const i32*>(b->cols[0].data->values)[0], 33);
  // A new value goes to the same free byte, inside the space.
  const u8* next = static_cast<u8*>(values0) + used0;
  d->null_flags[1] = 1;
  ASSERT_EQ(bdta3_col_assign_str(&g_env, mem.m(), col, 1, reinterpret_cast<const u8*>("xyz"), 3, 0), 0);
  EXPECT_EQ(bdta3_str_cells(d)[1].data, next);
  EXPECT_TRUE(bdta3_in_space(d, next));
  EXPECT_EQ(cell_text(col, 0), "ddd ");
  // Restore the window before the data goes back.
  d->null_flags = flags0;
  d->values = values0;
  d->start = start0;
  d->size = size0;
  d->used = used0 + 3;
  b->cols[0].data->null_flags -= 3;
  b->cols[0].data->values = static_cast<i32*>(b->cols[0].data->values) - 3;
  bdta3_free2(&g_env, mem.m(), b);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Bdta3BatchCopy, AverageRowSize) {
  CountingMem mem;
  const u32 saved = global_ini_info.max_data_len;
  global_ini_info.max_data_len = 100;
  EXPECT_EQ(bdta3_calc_avg_row_size(nullptr), 0u);
  {
    // An INT (4) and a VARCHAR whose space never filled: 48 a row.
    bdta3* b = make(mem, 4, 12);
    EXPECT_EQ(bdta3_calc_avg_row_size(b), 4u + 48u);
    b->n_rows = 0;
    EXPECT_EQ(bdta3_calc_avg_row_size(b), 0u);
    bdta3_free2(&g_env, mem.m(), b);
  }
  {
    // A full space: the values from the one that passes it on cost 56 more.
    bdta3* b = make(mem, 12, 12);
    const bdta3_coldata* d = b->cols[1].data;
    ASSERT_EQ(d->used, d->size);
    const u64 space = d->size - d->start;
    u64 sum = 0, outside = 0;
    bool over = false;
    for (u32 r = 0; r < 12; ++r) {
      if (d->null_flags[r] == 0) continue;
      const u32 len = bdta3_str_cells(d)[r].len;
      if (!over) sum += len, over = sum > space;
      if (over) outside += len + 56;
    }
    ASSERT_TRUE(over);
    const u64 want = 4 + (space + outside) / 12;
    const u64 f = 100;
    const u64 reduced = want < 2 * f ? want : want < 6 * f ? 2 * f : want / 3;
    EXPECT_EQ(bdta3_calc_avg_row_size(b), reduced);
    bdta3_free2(&g_env, mem.m(), b);
  }
  {
    // The reduction against f = 100 on a sum of fixed kinds: 150, 350, 900.
    struct Case {
      u16 n_dec;  // DEC is 30 bytes, BIGINT 8, INT 4
      u16 n_big, n_int;
      u32 want;
    } cases[] = {{5, 0, 0, 150}, {11, 2, 1, 200}, {30, 0, 0, 300}};
    for (const Case& c : cases) {
      std::vector<u16> types(c.n_dec, NTYPE_DEC);
      types.insert(types.end(), c.n_big, NTYPE_BIGINT);
      types.insert(types.end(), c.n_int, NTYPE_INT);
      bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), static_cast<u16>(types.size()), types.data(), 2,
                                               __FILE__, __LINE__);
      b->n_rows = 1;
      EXPECT_EQ(bdta3_calc_avg_row_size(b), c.want) << c.n_dec;
      bdta3_free2(&g_env, mem.m(), b);
    }
  }
  {
    // LOB locators by their stored size (kind 1: 13 + in-row bytes); flags
    // 0 and 8 are NULL.
    const u16 types[] = {NTYPE_BLOB};
    bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, types, 4, __FILE__, __LINE__);
    for (u32 r = 0; r < 3; ++r) {
      u8 loc[60] = {};
      loc[0] = 1;
      const u32 n = 10 * (r + 1);
      std::memcpy(loc + 9, &n, 4);
      b->cols[0].data->null_flags[r] = r == 2 ? 8 : 1;
      bdta3_col_assign_bin(&g_env, mem.m(), &b->cols[0], r, loc, 13 + n);
    }
    b->n_rows = 3;
    EXPECT_EQ(bdta3_calc_avg_row_size(b), (23u + 33u) / 3u);
    bdta3_free2(&g_env, mem.m(), b);
  }
  global_ini_info.max_data_len = saved;
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Bdta3BatchCopy, RowsForABudget) {
  EXPECT_EQ(bdta3_calc_rows_by_size(1, 2, 20, 10000, 0), 445u);
  EXPECT_EQ(bdta3_calc_rows_by_size(1, 2, 20, 10000, 5), 376u);  // 26 a row
  EXPECT_EQ(bdta3_calc_rows_by_size(0, 2, 20, 10000, 0), 0u);
  EXPECT_EQ(bdta3_calc_rows_by_size(1, 0, 20, 10000, 0), 0u);
  EXPECT_EQ(bdta3_calc_rows_by_size(1, 2, 20, 100, 0), 1u);  // below the fixed bytes
  EXPECT_EQ(bdta3_calc_rows_by_size(1, 2, 20, 210, 0), 1u);  // 0 rows become 1
  EXPECT_EQ(bdta3_calc_rows_by_size(1, 1, 0, ~0ull, 0), 0xFFFFFFFFu);
}
