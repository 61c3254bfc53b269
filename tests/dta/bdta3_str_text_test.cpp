// String cells from text: trailing blanks counted apart, the empty text in
// COMPATIBLE_MODE 2, byte limits on whole UTF-8 characters, CLOB text in a
// LOB block, conversions to and from nstr values, trimming, and the fit to
// a character length.
#include <gtest/gtest.h>

#include "bdta3_fixture.h"
#include "qz/mbs.h"
#include "qz/nstr.h"

namespace {

qzenv g_env = qz_test::make_env();

struct StrCol {
  CountingMem mem;
  bdta3* b = nullptr;
  explicit StrCol(u16 type = NTYPE_VARCHAR) {
    b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 8, __FILE__, __LINE__);
  }
  ~StrCol() { bdta3_free2(&g_env, mem.m(), b); }
  bdta3_col* col() { return &b->cols[0]; }
  u8 flag(u32 r) { return col()->data->null_flags[r]; }
  const bdta3_str_cell& cell(u32 r) { return bdta3_str_cells(col()->data)[r]; }
  std::string bytes(u32 r) { return std::string(reinterpret_cast<const char*>(cell(r).data), cell(r).len); }
};

struct Mode {
  i32 saved = global_dta_var.compatible_mode;
  explicit Mode(i32 m) { global_dta_var.compatible_mode = m; }
  ~Mode() { global_dta_var.compatible_mode = saved; }
};

}  // namespace

TEST(Bdta3StrText, BlanksCountedAndEmptyTextByMode) {
  for (i32 mode : {0, 2}) {
    Mode m(mode);
    StrCol c;
    rt_memobj* mo = c.mem.m();
    ASSERT_EQ(bdta3_set_str_from_str(&g_env, mo, c.col(), 0, "abc  "), 0);
    EXPECT_EQ(c.flag(0), 1);
    EXPECT_EQ(c.bytes(0), "abc");
    EXPECT_EQ(c.cell(0).n_blank, 2u);
    ASSERT_EQ(bdta3_set_str_from_str(&g_env, mo, c.col(), 1, "   "), 0);
    EXPECT_EQ(c.flag(1), 1);  // three blanks are a value in every mode
    EXPECT_EQ(c.cell(1).len, 0u);
    EXPECT_EQ(c.cell(1).n_blank, 3u);
    ASSERT_EQ(bdta3_set_str_from_str(&g_env, mo, c.col(), 2, ""), 0);
    EXPECT_EQ(c.flag(2), mode == 2 ? 0 : 1);
    ASSERT_EQ(bdta3_set_str_from_str(&g_env, mo, c.col(), 3, nullptr), 0);
    EXPECT_EQ(c.flag(3), 0);
    // Trimming to nothing makes the cell NULL in mode 2 only.
    c.col()->all_present = 1;
    bdta3_colstr_trim_with_blank(&g_env, c.col(), 0, 0, 0);
    EXPECT_EQ(c.flag(0), mode == 2 ? 0 : 1);
    EXPECT_EQ(c.col()->all_present, mode == 2 ? 0u : 1u);
    bdta3_colstr_trim_with_blank(&g_env, c.col(), 1, 0, 3);
    EXPECT_EQ(c.flag(1), 1);
    EXPECT_EQ(c.cell(1).n_blank, 3u);
    // Counted bytes and binaries.
    ASSERT_EQ(bdta3_set_str_from_str_with_len(&g_env, mo, c.col(), 4, reinterpret_cast<const u8*>("xy  z "), 6), 0);
    EXPECT_EQ(c.bytes(4), "xy  z");
    EXPECT_EQ(c.cell(4).n_blank, 1u);
    ASSERT_EQ(bdta3_set_str_from_str_with_len(&g_env, mo, c.col(), 5, reinterpret_cast<const u8*>(""), 0), 0);
    EXPECT_EQ(c.flag(5), 1);
    ASSERT_EQ(bdta3_set_str_from_binary(&g_env, mo, c.col(), 6, reinterpret_cast<const u8*>("b  "), 3), 0);
    EXPECT_EQ(c.bytes(6), "b  ");
    EXPECT_EQ(c.cell(6).n_blank, 0u);
    ASSERT_EQ(bdta3_set_str_from_binary(&g_env, mo, c.col(), 7, nullptr, 3), 0);
    EXPECT_EQ(c.flag(7), 0);
  }
}

TEST(Bdta3StrText, ByteLimitKeepsWholeCharacters) {
  StrCol c;
  rt_memobj* mo = c.mem.m();
  // "abc" then e-acute (2 bytes) under UTF-8: a limit of 4 would cut it.
  const qz_mb_char_len_fun keep = qz_mb_char_len_f;
  const qz_mb_char_len_ex_fun keep_ex = qz_mb_char_len_f_ex;
  qz_mb_char_len_f = qz_utf8_char_len;
  qz_mb_char_len_f_ex = qz_utf8_char_len_ex;
  const i32 rc = bdta3_set_str_from_str_ex(&g_env, mo, c.col(), 0, "abc\xc3\xa9xyz  ", 4);
  qz_mb_char_len_f = keep;
  qz_mb_char_len_f_ex = keep_ex;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(c.bytes(0), "abc");
  EXPECT_EQ(c.cell(0).n_blank, 0u);  // the full text's blanks are dropped
  // Blanks at the end of the cut prefix are counted.
  ASSERT_EQ(bdta3_set_str_from_str_ex(&g_env, mo, c.col(), 1, "ab  cd", 4), 0);
  EXPECT_EQ(c.bytes(1), "ab");
  EXPECT_EQ(c.cell(1).n_blank, 2u);
  // Within the limit the blanks stay.
  ASSERT_EQ(bdta3_set_str_from_str_ex(&g_env, mo, c.col(), 2, "ab  ", 2), 0);
  EXPECT_EQ(c.bytes(2), "ab");
  EXPECT_EQ(c.cell(2).n_blank, 2u);
  // No room: the flag goes back to 0.
  c.mem.fail_after = 0;
  EXPECT_EQ(bdta3_set_str_from_str_ex(&g_env, mo, c.col(), 3, std::string(500, 'q').c_str(), 1000),
            EC_OUT_OF_MEMORY);
  EXPECT_EQ(c.flag(3), 0);
  EXPECT_EQ(bdta3_set_str_from_str(&g_env, mo, c.col(), 4, std::string(500, 'q').c_str()), EC_OUT_OF_MEMORY);
  EXPECT_EQ(c.flag(4), 1);
  c.col()->data->null_flags[4] = 0;
  c.mem.fail_after = -1;
}

TEST(Bdta3StrText, ClobTextPointsAtItsLobBlock) {
  StrCol c(NTYPE_CLOB);
  rt_memobj* mo = c.mem.m();
  const std::string text(100, 'L');
  const size_t blocks = c.mem.blocks();
  ASSERT_EQ(bdta3_set_clob_from_str(&g_env, mo, c.col(), 0, text.c_str()), 0);
  EXPECT_EQ(c.flag(0), 1);
  EXPECT_EQ(c.cell(0).len, 147u);  // 47-byte in-row header and the text
  EXPECT_EQ(c.mem.blocks(), blocks + 1);
  EXPECT_FALSE(bdta3_in_space(c.col()->data, c.cell(0).data));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.cell(0).data) + 47, 100), text);
  ASSERT_EQ(bdta3_set_clob_from_str(&g_env, mo, c.col(), 1, nullptr), 0);
  EXPECT_EQ(c.flag(1), 0);
  // Set again, the cell gives its block back; releasing the column gives
  // back the new one.
  ASSERT_EQ(bdta3_set_clob_from_str(&g_env, mo, c.col(), 0, (text + "M").c_str()), 0);
  EXPECT_EQ(c.mem.blocks(), blocks + 1);
  bdta3_free2(&g_env, mo, c.b);
  c.b = nullptr;
  EXPECT_EQ(c.mem.blocks(), 0u);
}

TEST(Bdta3StrText, NstrConversions) {
  CountingMem mem;
  nstr v{};
  v.state = 1;
  v.len = 3;
  v.n_blank = 2;
  std::memcpy(v.buf, "xyz", 3);
  v.data = v.buf;
  bdta3_str_cell cell{};
  bdta3_colstr_from_nstr_fast(&v, &cell);
  EXPECT_EQ(cell.data, v.buf);
  EXPECT_EQ(cell.n_blank, 2u);
  ASSERT_EQ(bdta3_colstr_from_nstr(&g_env, mem.m(), &v, &cell), 0);
  EXPECT_NE(cell.data, v.buf);
  EXPECT_EQ(std::memcmp(cell.data, "xyz", 3), 0);
  nstr w{};
  bdta3_colstr_to_nstr_fast(&cell, &w);
  EXPECT_EQ(w.data, cell.data);
  EXPECT_EQ(std::memcmp(w.buf, "xyz", 3), 0);
  nstr t{};
  t.data = t.buf;
  ASSERT_EQ(bdta3_colstr_to_nstr_for_trv(&g_env, mem.m(), &cell, &t), 0);
  EXPECT_EQ(t.len, 3u);
  EXPECT_EQ(t.n_blank, 2u);
  nstr bin{};
  bin.data = bin.buf;
  ASSERT_EQ(bdta3_colstr_to_bin_for_trv(&g_env, mem.m(), &cell, &bin), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bin.data), bin.len), "xyz  ");
  // A cell over the value's own storage is left alone.
  bdta3_str_cell own{t.len, t.n_blank, t.buf};
  EXPECT_EQ(bdta3_colstr_to_nstr_for_trv(&g_env, mem.m(), &own, &t), 0);
  EXPECT_EQ(t.len, 3u);
  bdta3_free(&g_env, mem.m(), cell.data);
  // Trim: blanks at the end of the first n bytes.
  char text[] = "ab   cd";
  bdta3_str_cell tr{7, 0, reinterpret_cast<u8*>(text)};
  bdta3_colstr_trim(&tr, 5);
  EXPECT_EQ(tr.len, 2u);
  EXPECT_EQ(tr.n_blank, 3u);
}

TEST(Bdta3StrText, FitToACharacterLength) {
  char text[] = "abc\xc3\xa9x";
  bdta3_str_cell c{3, 0, reinterpret_cast<u8*>(text)};
  ASSERT_EQ(bdta3_col_adjust_char_clen_for_bldr(&g_env, &c, 5), 0);
  EXPECT_EQ(c.n_blank, 2u);
  c = bdta3_str_cell{6, 0, reinterpret_cast<u8*>(text)};
  EXPECT_EQ(bdta3_col_adjust_char_clen_for_bldr(&g_env, &c, 2), EC_STRING_TRUNCATED);  // a strict session
  EXPECT_EQ(c.len, 6u);
}
