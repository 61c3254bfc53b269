// String cell assignment: blanks moved into the count, the empty value of
// COMPATIBLE_MODE 2, binaries, text behind the in-row LOB header and one
// string over many rows.
#include <gtest/gtest.h>

#include "bdta3_fixture.h"

namespace {

qzenv g_env = qz_test::make_env();

struct StrCol {
  CountingMem mem;
  bdta3_col col{};
  StrCol() { bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_VARCHAR, 4, __FILE__, __LINE__); }
  ~StrCol() { bdta3_coldata_free(&g_env, mem.m(), col.data, 0); }
  const bdta3_str_cell& cell(u32 r) { return bdta3_str_cells(col.data)[r]; }
  const u8* u(const char* s) { return reinterpret_cast<const u8*>(s); }
};

struct ModeGuard {
  i32 saved = global_dta_var.compatible_mode;
  explicit ModeGuard(i32 mode) { global_dta_var.compatible_mode = mode; }
  ~ModeGuard() { global_dta_var.compatible_mode = saved; }
};

}  // namespace

TEST(Bdta3StrAssign, TrailingBlanksJoinTheCount) {
  StrCol s;
  ASSERT_EQ(bdta3_col_assign_str(&g_env, s.mem.m(), &s.col, 0, s.u("AB  "), 4, 0), 0);
  EXPECT_EQ(s.cell(0).len, 2u);
  EXPECT_EQ(s.cell(0).n_blank, 2u);
  ASSERT_EQ(bdta3_col_assign_str(&g_env, s.mem.m(), &s.col, 1, s.u("    "), 4, 1), 0);
  EXPECT_EQ(s.cell(1).len, 0u);
  EXPECT_EQ(s.cell(1).n_blank, 5u);
  ASSERT_EQ(bdta3_col_assign_str(&g_env, s.mem.m(), &s.col, 2, s.u("A\t "), 3, 0), 0);
  EXPECT_EQ(s.cell(2).len, 2u);  // a tab is data
  ASSERT_EQ(bdta3_col_assign_bin(&g_env, s.mem.m(), &s.col, 3, s.u("AB  "), 4), 0);
  EXPECT_EQ(s.cell(3).len, 4u);
  EXPECT_EQ(s.cell(3).n_blank, 0u);
}

TEST(Bdta3StrAssign, EmptyValueIsNullInMode2) {
  StrCol s;
  s.col.all_present = 1;
  s.col.data->null_flags[0] = 1;
  {
    ModeGuard mode(2);
    ASSERT_EQ(bdta3_col_assign_str(&g_env, s.mem.m(), &s.col, 0, s.u(""), 0, 0), 0);
    EXPECT_EQ(s.col.data->null_flags[0], 0);
    EXPECT_EQ(s.col.all_present, 0u);
    s.col.data->null_flags[1] = 1;
    ASSERT_EQ(bdta3_col_assign_str(&g_env, s.mem.m(), &s.col, 1, s.u(""), 0, 3), 0);  // blanks: never NULL
    EXPECT_EQ(s.col.data->null_flags[1], 1);
    EXPECT_EQ(s.cell(1).n_blank, 3u);
    s.col.data->null_flags[2] = 1;
    ASSERT_EQ(bdta3_col_assign_bin(&g_env, s.mem.m(), &s.col, 2, s.u(""), 0), 0);
    EXPECT_EQ(s.col.data->null_flags[2], 0);
    // The unpack forms keep the empty value.
    s.col.data->null_flags[3] = 1;
    ASSERT_EQ(bdta3_col_assign_str_for_unpack(&g_env, s.mem.m(), &s.col, 3, s.u(""), 0, 0), 0);
    EXPECT_EQ(s.col.data->null_flags[3], 1);
  }
  s.col.data->null_flags[0] = 1;
  ASSERT_EQ(bdta3_col_assign_str(&g_env, s.mem.m(), &s.col, 0, s.u(""), 0, 0), 0);
  EXPECT_EQ(s.col.data->null_flags[0], 1);
  EXPECT_EQ(s.cell(0).len, 0u);
  EXPECT_EQ(s.cell(0).data, static_cast<u8*>(s.col.data->values) + s.col.data->used);
}

TEST(Bdta3StrAssign, TextBehindLobHeader) {
  StrCol s;
  ASSERT_EQ(bdta3_col_assign_text(&g_env, s.mem.m(), &s.col, 0, s.u("0123456789"), 10), 0);
  const bdta3_str_cell& c = s.cell(0);
  EXPECT_EQ(c.len, 57u);
  EXPECT_EQ(c.data[0], 1);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(c.data[i], 0xFF);
  u32 len;
  std::memcpy(&len, c.data + 9, 4);
  EXPECT_EQ(len, 10u);
  for (int i = 21; i < 39; ++i) EXPECT_EQ(c.data[i], 0xFF) << i;
  for (int i = 39; i < 47; ++i) EXPECT_EQ(c.data[i], 0) << i;
  EXPECT_EQ(std::memcmp(c.data + 47, "0123456789", 10), 0);
}

TEST(Bdta3StrAssign, DuplicateOverRows) {
  StrCol s;
  ASSERT_EQ(bdta3_col_duplicate_str(&g_env, s.mem.m(), &s.col, 1, 3, s.u("xy "), 3, 0), 0);
  for (u32 r = 1; r < 4; ++r) {
    EXPECT_EQ(s.cell(r).len, 2u);
    EXPECT_EQ(s.cell(r).n_blank, 1u);
    EXPECT_EQ(std::memcmp(s.cell(r).data, "xy", 2), 0);
  }
  EXPECT_NE(s.cell(1).data, s.cell(2).data);
  EXPECT_NE(s.cell(2).data, s.cell(3).data);
  ModeGuard mode(2);
  s.col.data->null_flags[0] = 1;
  s.col.data->null_flags[1] = 1;
  ASSERT_EQ(bdta3_col_duplicate_str(&g_env, s.mem.m(), &s.col, 0, 2, s.u(""), 0, 0), 0);
  EXPECT_EQ(s.col.data->null_flags[0], 0);
  EXPECT_EQ(s.col.data->null_flags[1], 0);
  // Out of room: the first row without bytes reports it.
  s.mem.fail_after = 0;
  const std::string big(200, 'q');
  EXPECT_EQ(bdta3_col_duplicate_str(&g_env, s.mem.m(), &s.col, 0, 2, s.u(big.c_str()), 200, 0), EC_OUT_OF_MEMORY);
  EXPECT_EQ(s.cell(0).data, nullptr);
  EXPECT_EQ(s.cell(0).len, 200u);
  s.mem.fail_after = -1;
}

TEST(Bdta3StrAssign, IntegratedCutsToWholeCharacters) {
  StrCol s;
  ASSERT_EQ(bdta3_col_assign_str_integrated(&g_env, s.mem.m(), 0, &s.col, 0, s.u("abc"), 3, 0), 0);
  EXPECT_EQ(s.cell(0).len, 3u);
  u8* p = bdta3_colstr_assign_without_value(&g_env, s.mem.m(), s.col.data, 1, 5, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(s.cell(1).len, 5u);
  EXPECT_EQ(s.cell(1).n_blank, 2u);
}
