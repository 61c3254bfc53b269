// Scatter copy and append against a plain gather loop over std::vector:
// the ten classes, selectors and bases, repeated rows owning their bytes,
// markers with their values, the all-present flags, the codes that copy
// nothing, and the drivers' room and refusal.
#include <gtest/gtest.h>

#include <random>

#include "bdta3_fixture.h"

namespace {

// Random source columns are copied by index into a destination, while a plain loop does the same
// work on shadow vectors; comparing the whole buffers also catches writes outside the target rows.
// Strings get a test of their own because their cells point at bytes that each destination row
// must own. The last test runs the batch drivers, which carry a position through the index list
// and stop when the destination is full.
qzenv g_env = qz_test::make_env();

// The size is the bytes per value and scales every offset in the gather loop, so it must match the
// stored width of the type.
struct Col {
  u16 type;
  u32 size;
};

const Col k_fixed[] = {{NTYPE_INT, 4},   {NTYPE_BIGINT, 8},      {NTYPE_ROWID, 16},       {NTYPE_DEC, 30},
                       {NTYPE_REAL, 4},  {NTYPE_DOUBLE, 8},      {NTYPE_DATETIME, 13},    {NTYPE_INTERVAL_YM, 12},
                       {NTYPE_INTERVAL_DT, 24}};

}  // namespace

TEST(Bdta3Scatter, EveryClassAgainstAGatherLoop) {
  std::mt19937 rng(201);
  CountingMem mem;
  constexpr u32 ROWS = 40, N = 25;
  for (const Col& c : k_fixed) {
    for (int form = 0; form < 3; ++form) {  // copy, append, append with a base
      for (u32 all : {0u, 1u}) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(form) + "/" + std::to_string(all));
        bdta3_col src{}, dst{};
        ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &src, c.type, ROWS, __FILE__, __LINE__), 0);
        // At most 28 rows are written (3 + 25) out of 65, so the tail shows any overrun.
        ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &dst, c.type, ROWS + N, __FILE__, __LINE__), 0);
        std::vector<u8> sv(ROWS * c.size), sf(ROWS);
        for (auto& b : sv) b = static_cast<u8>(rng());
        // 0 is NULL; 5 and 6 are markers whose values are copied like those of state 1. Repeating
        // 1 makes ordinary rows about half of the data.
        const u8 states[] = {0, 1, 1, 1, 5, 6};
        for (auto& f : sf) f = states[rng() % 6];
        std::memcpy(src.data->values, sv.data(), sv.size());
        std::memcpy(src.data->null_flags, sf.data(), ROWS);
        // The row flags keep their zeros even when this is 1, so that run shows the copy relies on
        // the column flag and writes 1 for every row.
        src.all_present = all;
        std::vector<u16> sel(ROWS);
        // 7 and 40 share no factor, so this visits each row once in shuffled order; k = 6 gives 42
        // % 40 = 2.
        for (u32 k = 0; k < ROWS; ++k) sel[k] = static_cast<u16>((k * 7) % ROWS);
        if (form == 1) src.selector = sel.data();
        const u32 base = form == 2 ? 1000 : 0;
        std::vector<u32> index(N);
        // Indexes are drawn with repeats, and in the base form they run from 1000 to 1039, so
        // using one without subtracting the base would read far outside the column.
        for (auto& x : index) x = base + rng() % ROWS;
        const u32 d = form == 0 ? 0 : 3;
        // The same filler goes into the shadow vectors and the real column, so any row the copy
        // should leave alone must still hold 0xEE and 0x77.
        std::vector<u8> dv(static_cast<size_t>(ROWS + N) * c.size, 0xEE), df(ROWS + N, 0x77);
        std::memcpy(dst.data->values, dv.data(), dv.size());
        std::memcpy(dst.data->null_flags, df.data(), df.size());
        // Starting from 1 makes the append's AND visible: the result equals the source's flag, and
        // a 0 here would hide it.
        dst.all_present = 1;
        i32 rc;
        if (form == 0)
          rc = bdta3_col_scatter_copy(&g_env, mem.m(), &dst, &src, index.data(), N, c.type);
        else if (form == 1)
          rc = bdta3_col_scatter_append(&g_env, mem.m(), &dst, d, &src, index.data(), N, c.type);
        else
          rc = bdta3_col_scatter_append_ex3(&g_env, mem.m(), &dst, d, &src, index.data(), base, N, c.type);
        ASSERT_EQ(rc, 0);
        // The gather loop.
        for (u32 i = 0; i < N; ++i) {
          const u32 p = index[i] - base;
          // With the selector, index 6 leads to sel[6] = 2 and so to source row 2; without one,
          // the position is the row.
          const u32 r = form == 1 ? sel[p] : p;
          const u8 f = all ? 1 : sf[r];
          df[d + i] = f;
          // A NULL row gets its flag but no value, so the filler must survive there; a copy that
          // moved the value bytes anyway would fail the comparison.
          if (f != 0) std::memcpy(&dv[static_cast<size_t>(d + i) * c.size], &sv[static_cast<size_t>(r) * c.size], c.size);
        }
        EXPECT_EQ(std::memcmp(dst.data->null_flags, df.data(), df.size()), 0);
        EXPECT_EQ(std::memcmp(dst.data->values, dv.data(), dv.size()), 0);
        EXPECT_EQ(dst.all_present, all);  // the source's, or the AND with 1
        bdta3_coldata_free(&g_env, mem.m(), src.data, 0);
        bdta3_coldata_free(&g_env, mem.m(), dst.data, 0);
      }
    }
  }
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Bdta3Scatter, StringsGetTheirOwnBytes) {
  CountingMem mem;
  const u16 t = NTYPE_VARCHAR;
  bdta3* src = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &t, 4, __FILE__, __LINE__);
  bdta3* dst = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &t, 8, __FILE__, __LINE__);
  const char* texts[] = {"zero  ", nullptr, "two", "three three three three three three three three three"};
  for (u32 r = 0; r < 4; ++r) bdta3_set_str_from_str(&g_env, mem.m(), &src->cols[0], r, texts[r]);
  // Row 3 is taken twice, to show that repeated rows do not share bytes, then the NULL row, then
  // the one with trailing blanks.
  const u32 index[] = {3, 3, 1, 0};
  ASSERT_EQ(bdta3_col_scatter_copy_str(&g_env, mem.m(), &dst->cols[0], &src->cols[0], index, 4), 0);
  const bdta3_str_cell* dc = bdta3_str_cells(dst->cols[0].data);
  const bdta3_str_cell* sc = bdta3_str_cells(src->cols[0].data);
  EXPECT_NE(dc[0].data, dc[1].data);
  EXPECT_NE(dc[0].data, sc[3].data);
  EXPECT_EQ(dst->cols[0].data->null_flags[2], 0);
  // The two trailing blanks of "zero  " are kept as a count, not as bytes, so the cell's length
  // covers only "zero".
  EXPECT_EQ(dc[3].n_blank, 2u);
  // The source may go: the destination keeps its bytes (ASan sees a use).
  bdta3_free2(&g_env, mem.m(), src);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dc[1].data), dc[1].len), std::string(texts[3]));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dc[3].data), dc[3].len), "zero");
  bdta3_free2(&g_env, mem.m(), dst);
}

TEST(Bdta3Scatter, CodesWithoutAClassAndTheFlags) {
  CountingMem mem;
  bdta3_col src{}, dst{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &src, NTYPE_INT, 4, __FILE__, __LINE__), 0);
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &dst, NTYPE_INT, 4, __FILE__, __LINE__), 0);
  // 9 is no flag the copy would write, so finding it later proves that row was untouched.
  std::memset(dst.data->null_flags, 9, 4);
  const u32 index[] = {0, 1};
  for (u16 type : {4, 52, 53, 117}) {
    src.all_present = 0;
    dst.all_present = 1;
    EXPECT_EQ(bdta3_col_scatter_copy(&g_env, mem.m(), &dst, &src, index, 2, type), 0);
    // The column flag follows the source even though no row was copied for these codes.
    EXPECT_EQ(dst.all_present, 0u);
    dst.all_present = 1;
    EXPECT_EQ(bdta3_col_scatter_append(&g_env, mem.m(), &dst, 1, &src, index, 2, type), 0);
    EXPECT_EQ(dst.all_present, 0u);
    EXPECT_EQ(dst.data->null_flags[0], 9);
  }
  // n = 0 writes no flag but sets the all-present flag.
  src.all_present = 1;
  // The source's flag is taken over even with zero rows, so an empty copy still changes the
  // destination column.
  EXPECT_EQ(bdta3_col_scatter_copy(&g_env, mem.m(), &dst, &src, index, 0, NTYPE_INT), 0);
  EXPECT_EQ(dst.all_present, 1u);
  EXPECT_EQ(dst.data->null_flags[0], 9);
  bdta3_coldata_free(&g_env, mem.m(), src.data, 0);
  bdta3_coldata_free(&g_env, mem.m(), dst.data, 0);
}

TEST(Bdta3Scatter, DriversKeepToTheirRoom) {
  CountingMem mem;
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3* src = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, types, 8, __FILE__, __LINE__);
  bdta3* dst = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, types, 6, __FILE__, __LINE__);
  for (u32 r = 0; r < 8; ++r) {
    const dop_int v = int_node(1, static_cast<i32>(r * 10));
    bdta3_set_int(&g_env, mem.m(), &src->cols[0], r, &v);
    bdta3_set_str_from_str(&g_env, mem.m(), &src->cols[1], r, "s");
  }
  src->n_rows = 8;
  // The list runs backwards, so position p picks row 7 - p, whose value is 70 - 10p.
  const u32 index[] = {7, 6, 5, 4, 3, 2, 1, 0};
  u32 next = 0;
  // Takes up to 4 entries from position 0 and returns the next position in the list, which the
  // following call passes back in.
  ASSERT_EQ(bdta3_append_with_site_ex(&g_env, mem.m(), src, 6, 0, 4, index, dst, &next), 0);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(dst->n_rows, 4u);
  // Four entries are asked for, but only 6 - 4 = 2 rows are free, so the position stops at 6. The
  // last row comes from index[5] = 2, value 20.
  ASSERT_EQ(bdta3_append_with_site_ex(&g_env, mem.m(), src, 6, next, 4, index, dst, &next), 0);
  EXPECT_EQ(next, 6u);  // two rows of room
  EXPECT_EQ(dst->n_rows, 6u);
  EXPECT_EQ(static_cast<i32*>(dst->cols[0].data->values)[5], 20);
  ASSERT_EQ(bdta3_append_with_site_ex(&g_env, mem.m(), src, 6, next, 4, index, dst, &next), 0);
  EXPECT_EQ(next, 6u);  // full: nothing taken
  // Over capacity: refused.
  dst->n_rows = 7;
  EXPECT_EQ(bdta3_append_with_site_ex(&g_env, mem.m(), src, 6, 0, 1, index, dst, &next),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  u32 out = 99;
  EXPECT_EQ(bdta3_scatter_append(&g_env, mem.m(), src, 0, dst, 0, 6, index, 8, &out),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // Position-based: the room, and a position past the source's rows.
  dst->n_rows = 2;
  // Four rows are free from row 2, but only 8 - 5 = 3 index entries remain, so the smaller number
  // wins. Row 2 receives index[5] = 2, value 20.
  ASSERT_EQ(bdta3_scatter_append(&g_env, mem.m(), src, 5, dst, 2, 6, index, 8, &out), 0);
  EXPECT_EQ(out, 3u);  // index count - position
  EXPECT_EQ(dst->n_rows, 5u);
  EXPECT_EQ(static_cast<i32*>(dst->cols[0].data->values)[2], 20);
  out = 99;
  // A position at the end of the list returns success without writing the count, so a caller must
  // set it beforehand to tell that nothing was added.
  ASSERT_EQ(bdta3_scatter_append(&g_env, mem.m(), src, 8, dst, 5, 6, index, 8, &out), 0);
  EXPECT_EQ(out, 99u);
  const u16 list[] = {0};
  // The column list names column 0. One row is free, so only index[0] = 7 is taken, value 70, and
  // the row count rises to 6.
  ASSERT_EQ(bdta3_scatter_append_for_model(&g_env, mem.m(), src, 0, dst, 5, 6, index, 8, &out, 1, list), 0);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(static_cast<i32*>(dst->cols[0].data->values)[5], 70);
  EXPECT_EQ(dst->n_rows, 6u);
  bdta3_free2(&g_env, mem.m(), src);
  bdta3_free2(&g_env, mem.m(), dst);
}
