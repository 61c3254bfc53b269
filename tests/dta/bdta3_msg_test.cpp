// Message values into batch cells and the batch predicates.
#include <gtest/gtest.h>

#include <cmath>

#include "bdta3_fixture.h"
#include "qz/batch_msg.h"
#include "qz/mbs.h"

namespace {

// Shared by both tests. It is a namespace-scope object, so it exists before any test body runs.
qzenv g_env = qz_test::make_env();

// Each test gets a fresh batch with room for 4 rows, one column per storage class. The tests
// address columns by their index in types, so a reordered list would break the literal column
// numbers below. TearDown frees the batch while mem is still alive, because members are destroyed
// only afterwards.
struct Msg : ::testing::Test {
  CountingMem mem;
  bdta3* b = nullptr;
  const std::vector<u16> types{NTYPE_VARCHAR2, NTYPE_INT, NTYPE_ROWID, NTYPE_DOUBLE, NTYPE_VARBINARY, NTYPE_REAL};
  void SetUp() override {
    b = bdta3_create_with_col_data_ex(&g_env, mem.m(), static_cast<u16>(types.size()), types.data(), 4, __FILE__,
                                      __LINE__);
  }
  void TearDown() override { bdta3_free2(&g_env, mem.m(), b); }
  // Builds a type from the code and declared length alone and stores one message value. len is the
  // length word of the message, not always a byte count: 0xFFFE marks NULL.
  i32 put(u16 col, const void* v, u16 len, u16 code, u16 decl_len = 10, i32 empty_null = 0, u32 row = 0) {
    ntype t{};
    t.code = code;
    t.len = decl_len;
    return bdta3_from_msg(&g_env, mem.m(), static_cast<const u8*>(v), len, b, row, col, &t, empty_null);
  }
  // Returns a reference into the column data, so a later put to the same row shows through it.
  const bdta3_str_cell& cell(u16 col, u32 row = 0) { return bdta3_str_cells(b->cols[col].data)[row]; }
  u8 flag(u16 col, u32 row = 0) { return b->cols[col].data->null_flags[row]; }
};

}  // namespace

TEST_F(Msg, ValuesByTypeCode) {
  // 0xFFFE is NULL for every code, even one that would fail.
  for (u16 col = 0; col < types.size(); ++col) {
    // Set to "present" first, so that the 0 read back proves put cleared it. Code 4 is refused
    // with a real value further down, which shows that the NULL mark is tested before the code.
    b->cols[col].data->null_flags[1] = 1;
    EXPECT_EQ(put(col, "", 0xFFFE, 4, 10, 0, 1), 0);
    EXPECT_EQ(flag(col, 1), 0);
  }
  // CHAR held in variable form, length 10: padded with counted blanks.
  ASSERT_EQ(put(0, "abc", 3, NTYPE_VARCHAR2), 0);
  EXPECT_EQ(cell(0).len, 3u);
  EXPECT_EQ(cell(0).n_blank, 7u);
  EXPECT_EQ(flag(0), 1);
  // Trailing blanks move from the bytes to the count: 4 bytes become 2, and 10 - 2 = 8 blanks are
  // counted.
  ASSERT_EQ(put(0, "ab  ", 4, NTYPE_VARCHAR2), 0);
  EXPECT_EQ(cell(0).len, 2u);
  EXPECT_EQ(cell(0).n_blank, 8u);
  EXPECT_EQ(put(0, "01234567890", 11, NTYPE_VARCHAR2), EC_STRING_TRUNCATED);
  // The row held "ab" until now, so a refused value leaves NULL behind and not the old text.
  EXPECT_EQ(flag(0), 0);
  // The empty text: NULL with the flag, else an empty value.
  ASSERT_EQ(put(0, "", 0, NTYPE_VARCHAR2, 10, 1), 0);
  EXPECT_EQ(flag(0), 0);
  ASSERT_EQ(put(0, "", 0, NTYPE_VARCHAR, 10, 0), 0);
  EXPECT_EQ(flag(0), 1);
  EXPECT_EQ(cell(0).len, 0u);
  // Fixed widths exactly; code 4 and above 28 refused.
  const i32 seven = 7;
  ASSERT_EQ(put(1, &seven, 4, NTYPE_INT), 0);
  EXPECT_EQ(static_cast<i32*>(b->cols[1].data->values)[0], 7);
  EXPECT_EQ(put(1, &seven, 3, NTYPE_INT), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(put(1, &seven, 4, 4), EC_INVALID_DATA_TYPE);
  EXPECT_EQ(put(1, &seven, 4, 29), EC_INVALID_DATA_TYPE);
  EXPECT_EQ(flag(1), 0);
  // ROWID: twelve 0xFF bytes are row -1; others keep their 48-bit row.
  u8 ff[12];
  std::memset(ff, 0xFF, 12);
  ASSERT_EQ(put(2, ff, 12, NTYPE_ROWID), 0);
  EXPECT_EQ(static_cast<qzrd*>(b->cols[2].data->values)[0].row, -1);
  ff[0] = 0;
  ASSERT_EQ(put(2, ff, 12, NTYPE_ROWID), 0);
  // With only the first byte cleared the value is no longer the special one: the node is 0x00FF
  // and the last six bytes read as 2^48 - 1 instead of -1.
  EXPECT_EQ(static_cast<qzrd*>(b->cols[2].data->values)[0].row, 0xFFFFFFFFFFFFLL);
  EXPECT_EQ(static_cast<qzrd*>(b->cols[2].data->values)[0].node, 0x00FF);
  // NaN by FLOAT_MODE.
  const double nan = std::nan("");
  EXPECT_EQ(put(3, &nan, 8, NTYPE_DOUBLE), EC_DATA_OVERFLOW);
  const float fnan = std::nanf("");
  EXPECT_EQ(put(5, &fnan, 4, NTYPE_REAL), EC_DATA_OVERFLOW);
  const i32 saved = global_dta_var.float_mode;
  global_dta_var.float_mode = 1;
  EXPECT_EQ(put(3, &nan, 8, NTYPE_DOUBLE), 0);
  EXPECT_TRUE(std::isnan(static_cast<double*>(b->cols[3].data->values)[0]));
  // The mode is global to the process. The checks above are EXPECTs, which do not return early, so
  // this line is reached even when one fails.
  global_dta_var.float_mode = saved;
  // Binaries: blanks are data, the declared length holds.
  ASSERT_EQ(put(4, "b  ", 3, NTYPE_VARBINARY, 3), 0);
  EXPECT_EQ(cell(4).len, 3u);
  // The third byte is only a blank, yet it counts against the declared length of 2.
  EXPECT_EQ(put(4, "b  ", 3, NTYPE_VARBINARY, 2), EC_STRING_TRUNCATED);
  // A column that cannot hold the declared type.
  EXPECT_EQ(put(1, "abc", 3, NTYPE_VARCHAR), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

TEST_F(Msg, Predicates) {
  bdta3_col* c = &b->cols[1];
  std::memset(c->data->null_flags, 0, 4);
  // With no value found the result is the row count itself, here 4.
  EXPECT_EQ(bdta3_col_get_first_not_null_line(&g_env, c, 4), 4u);
  EXPECT_EQ(bdta3_col_get_first_not_null_line(&g_env, c, 0), 0u);
  // Flags count as present by being nonzero, not by being 1; 5 and 6 are used to pin that.
  c->data->null_flags[2] = 5;
  EXPECT_EQ(bdta3_col_get_first_not_null_line(&g_env, c, 4), 2u);
  EXPECT_EQ(bdta3_col_contains_null(&g_env, c, 4), 1);
  std::memset(c->data->null_flags, 6, 4);
  EXPECT_EQ(bdta3_col_contains_null(&g_env, c, 4), 0);
  c->all_present = 1;
  std::memset(c->data->null_flags, 0, 4);
  // all_present wins over the flags, which are all 0 here.
  EXPECT_EQ(bdta3_col_contains_null(&g_env, c, 4), 0);
  c->all_present = 0;
  u8 ab[] = {'a', 'b'}, AB[] = {'A', 'B'};
  // Cells are length, blank count, bytes: x is "ab" and one blank, y is "ab" and two.
  const bdta3_str_cell x{2, 1, ab}, y{2, 2, ab}, z{2, 1, AB};
  EXPECT_EQ(bdta3_colstr_is_equ_cs_with_blank(&g_env, &x, &y), 0);
  EXPECT_EQ(bdta3_colstr_is_equ_cs_with_blank(&g_env, &x, &x), 1);
  EXPECT_EQ(bdta3_colstr_is_equ_with_blank(&g_env, &x, &y, 0), 0);
  EXPECT_EQ(bdta3_colstr_is_equ_with_blank(&g_env, &x, &z, QZ_MBS_CMP_NCS), 1);
  EXPECT_EQ(bdta3_colstr_is_equ_with_blank(&g_env, &x, &z, QZ_MBS_CMP_BINARY), 0);
  // A null column list means the whole batch, while a list with count 0 means no columns, as the
  // last check on l shows.
  EXPECT_EQ(bdta3_fields_contain_blob(b, nullptr, 0), 0);
  const u16 lob[] = {NTYPE_INT, NTYPE_CLOB};
  bdta3* l = bdta3_create_ex(&g_env, mem.m(), 2, lob, __FILE__, __LINE__);
  EXPECT_EQ(bdta3_fields_contain_blob(l, nullptr, 0), 1);
  const u16 first[] = {0, 1};
  EXPECT_EQ(bdta3_fields_contain_blob(l, first, 1), 0);
  EXPECT_EQ(bdta3_fields_contain_blob(l, first, 2), 1);
  EXPECT_EQ(bdta3_fields_contain_blob(l, first, 0), 0);
  bdta3_free(&g_env, mem.m(), l);
  struct Case {
    u16 a, b;
    i32 same;
  } cases[] = {{5, 7, 1}, {8, 7, 0}, {8, 8, 1}, {0, 2, 1}, {17, 18, 1}, {9, 25, 1}, {16, 26, 1}, {23, 27, 1},
               {16, 23, 0}, {2, 17, 0}, {12, 19, 0}};
  for (const Case& k : cases) EXPECT_EQ(bdta3_plsql_type_is_same(k.a, k.b), k.same) << k.a << " " << k.b;
}
