// Cell routines of every storage class: get through selectors, set with
// its state rules, copy with and without index arrays, pointers, the
// string cells, and the field-access forms.
#include <gtest/gtest.h>

#include "bdta3_fixture.h"
#include "calc/qztime.h"
#include "calc/xdec.h"

namespace {

// Cols uses this environment in its constructor and its destructor. At namespace scope it outlives
// the Cols objects, which are locals of the tests.
qzenv g_env = qz_test::make_env();

// Owns one batch together with the memory object it was created from. The destructor body runs
// before the members are destroyed, so mem is still alive when the batch is freed through it.
struct Cols {
  CountingMem mem;
  bdta3* b = nullptr;
  explicit Cols(std::vector<u16> types, u32 capacity = 8) {
    b = bdta3_create_with_col_data_ex(&g_env, mem.m(), static_cast<u16>(types.size()), types.data(), capacity,
                                      __FILE__, __LINE__);
  }
  ~Cols() { bdta3_free2(&g_env, mem.m(), b); }
  bdta3_col* col(u16 i) { return &b->cols[i]; }
};

}  // namespace

TEST(Bdta3Cells, IntegerStatesAndSelectors) {
  Cols c({NTYPE_INT, NTYPE_BIGINT, NTYPE_REAL, NTYPE_DOUBLE});
  rt_memobj* m = c.mem.m();
  // The state doubles as the row number: row 5 is the row set with state 5, and so on. Each node
  // carries a nonzero value, so a zero read back later was put there by the cell routines.
  for (u32 st : {1u, 2u, 5u, 6u, 0u}) {
    const dop_int v = int_node(st, 42);
    bdta3_set_int(&g_env, m, c.col(0), st, &v);
    const dop_int64 w{st, 0, 42};
    bdta3_set_int64(&g_env, m, c.col(1), st, &w);
    const dop_float f{st, 4.5f};
    bdta3_set_float(&g_env, m, c.col(2), st, &f);
    const dop_double d{st, 0, 4.5};
    bdta3_set_double(&g_env, m, c.col(3), st, &d);
  }
  dop_int v{};
  bdta3_get_int(&g_env, m, c.col(0), 5, &v);
  EXPECT_EQ(v.state, 5u);  // flag 5 and the value set made 0
  EXPECT_EQ(v.value, 0);
  bdta3_get_int(&g_env, m, c.col(0), 1, &v);
  EXPECT_EQ(v.value, 42);
  dop_int64 w{};
  bdta3_get_int64(&g_env, m, c.col(1), 6, &w);
  EXPECT_EQ(w.value, 0);
  dop_float f{};
  bdta3_get_float(&g_env, m, c.col(2), 5, &f);  // floats zero only state 2
  EXPECT_EQ(f.value, 4.5f);
  bdta3_get_float(&g_env, m, c.col(2), 2, &f);
  EXPECT_EQ(f.value, 0.0f);
  dop_double d{};
  bdta3_get_double(&g_env, m, c.col(3), 6, &d);
  EXPECT_EQ(d.value, 4.5);
  // Pointers: only flag 1 unless all present.
  EXPECT_NE(bdta3_ptr_int(c.col(0), 1), nullptr);
  // Row 2 holds state 2 and a readable zero, but the pointer form carries no state, so it answers
  // null for anything other than flag 1.
  EXPECT_EQ(bdta3_ptr_int(c.col(0), 2), nullptr);
  EXPECT_EQ(bdta3_ptr_float(c.col(2), 5), nullptr);
  // The mark is set by hand although several rows are not flag 1. The pointer routine then trusts
  // it and returns the address of row 2 without regard to its flag.
  c.col(0)->all_present = 1;
  EXPECT_EQ(bdta3_ptr_int(c.col(0), 2), static_cast<i32*>(c.col(0)->data->values) + 2);
  // A selector redirects reads, not writes.
  u16 sel[] = {1, 1, 1, 1, 1, 1, 1, 1};
  c.col(0)->selector = sel;
  // Row 7 was not written before this, so 42 can only come from row 1, where the selector sends
  // the read.
  bdta3_get_int(&g_env, m, c.col(0), 7, &v);
  EXPECT_EQ(v.value, 42);
  const dop_int seven = int_node(1, 7);
  bdta3_set_int(&g_env, m, c.col(0), 7, &seven);
  EXPECT_EQ(static_cast<i32*>(c.col(0)->data->values)[7], 7);
  // The selector array is a local declared after the batch and so is destroyed first. Detaching it
  // keeps the column from pointing at a dead array when the batch is freed.
  c.col(0)->selector = nullptr;
}

TEST(Bdta3Cells, DecimalDatetimeIntervalAndRowid) {
  Cols c({NTYPE_DEC, NTYPE_DATETIME, NTYPE_INTERVAL_YM, NTYPE_INTERVAL_DT, NTYPE_ROWID});
  rt_memobj* m = c.mem.m();
  dop_dec dec{};
  dec.state = 1;
  ASSERT_EQ(xdec_from_char(dop_xdec(&dec), "-12.5", 5), 0);
  bdta3_set_dec(&g_env, m, c.col(0), 0, &dec);
  // Only the state changes and the node still holds -12.5. Row 1 must nevertheless read back as
  // zero, while row 0 can still be compared with this same node.
  dec.state = 2;
  bdta3_set_dec(&g_env, m, c.col(0), 1, &dec);
  dop_dec back{};
  bdta3_get_dec(&g_env, m, c.col(0), 0, &back);
  EXPECT_EQ(xdec_cmp(dop_xdec(&back), dop_xdec(&dec)), 0);
  bdta3_get_dec(&g_env, m, c.col(0), 1, &back);
  EXPECT_EQ(back.state, 2u);
  EXPECT_EQ(dop_xdec(&back)->sign, XDEC_SIGN_ZERO);

  dop_datetime dt{};
  // The node's value is left all zero, yet row 3 reads back as 1900-01-01. State 2 therefore
  // stands for a fixed empty date, not for the bytes in the node.
  dt.state = 2;
  bdta3_set_datetime(&g_env, m, c.col(1), 3, &dt);
  dop_datetime got{};
  bdta3_get_datetime(&g_env, m, c.col(1), 3, &got);
  qztime t;
  std::memcpy(&t, got.value, 13);
  EXPECT_EQ(got.state, 2u);
  EXPECT_EQ(t.year, 1900);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.tz, 1000);
  EXPECT_EQ(qztime_is_empty(&t), 1);

  dop_ivdt iv{};
  iv.state = 1;
  const interval_dt val{1, 2, 3, 4, 5, 0x0600};
  std::memcpy(iv.value, &val, 24);
  bdta3_set_ivdt(&g_env, m, c.col(3), 0, &iv);
  // The node still carries the interval stored in row 0, so day 0 in row 1 shows that state 2
  // replaces the value instead of copying it.
  iv.state = 2;
  bdta3_set_ivdt(&g_env, m, c.col(3), 1, &iv);
  dop_ivdt ivb{};
  bdta3_get_ivdt(&g_env, m, c.col(3), 0, &ivb);
  EXPECT_EQ(std::memcmp(ivb.value, &val, 24), 0);
  bdta3_get_ivdt(&g_env, m, c.col(3), 1, &ivb);
  EXPECT_EQ(reinterpret_cast<interval_dt*>(ivb.value)->day, 0);

  dop_rowid rid{};
  // An undefined row id is placed under state 2 on purpose: reading back the zero id proves that
  // the node's value was ignored.
  rid.state = 2;
  *dop_qzrd(&rid) = qzrd_undef_create();
  bdta3_set_rowid(&g_env, m, c.col(4), 0, &rid);
  rid.state = 1;
  bdta3_set_rowid(&g_env, m, c.col(4), 1, &rid);
  rid.state = 8;
  bdta3_set_rowid(&g_env, m, c.col(4), 1, &rid);  // leaves the stored value
  dop_rowid rb{};
  bdta3_get_rowid(&g_env, m, c.col(4), 0, &rb);
  EXPECT_EQ(qzrd_is_equal(*dop_qzrd(&rb), qzrd_zero_create()), 1);
  // Clearing the node first gives the check its meaning: the stored id has row -1, so a row still
  // 0 afterwards shows that the get left the value alone.
  rb = dop_rowid{};
  bdta3_get_rowid(&g_env, m, c.col(4), 1, &rb);
  EXPECT_EQ(rb.state, 8u);
  EXPECT_EQ(dop_qzrd(&rb)->row, 0);  // NULL: the value is not read
  EXPECT_EQ(static_cast<qzrd*>(c.col(4)->data->values)[1].row, -1);
}

TEST(Bdta3Cells, CopyWithIndexAndSelector) {
  Cols src({NTYPE_INT, NTYPE_VARCHAR});
  Cols dst({NTYPE_INT, NTYPE_VARCHAR});
  rt_memobj* m = src.mem.m();
  for (u32 r = 0; r < 4; ++r) {
    // Rows 0 to 3 hold 10 to 13 and strings of 2 to 5 bytes, with row 2 NULL in both columns, so a
    // value or length identifies its source row.
    const dop_int v = int_node(r == 2 ? 0 : 1, static_cast<i32>(10 + r));
    bdta3_set_int(&g_env, m, src.col(0), r, &v);
    nstr s{};
    s.state = r == 2 ? 0 : 1;
    s.len = 2 + r;
    std::memcpy(s.buf, "abcdef", 6);
    s.data = s.buf;
    ASSERT_EQ(bdta3_set_str(&g_env, m, src.col(1), r, &s), 0);
  }
  // Source rows 0 to 3 go to destination rows 2 to 5, which puts the 13 of row 3 in row 5.
  bdta3_cpy_int(&g_env, dst.mem.m(), src.col(0), 0, dst.col(0), 2, nullptr, 4);
  dop_int v{};
  bdta3_get_int(&g_env, m, dst.col(0), 5, &v);
  EXPECT_EQ(v.value, 13);
  const u32 index[] = {3, 0};
  // The index array names source rows, while the destination is filled consecutively: row 0 takes
  // source row 3 and row 1 takes source row 0.
  bdta3_cpy_int(&g_env, dst.mem.m(), src.col(0), 0, dst.col(0), 0, index, 2);
  bdta3_get_int(&g_env, m, dst.col(0), 0, &v);
  EXPECT_EQ(v.value, 13);
  u16 sel[] = {1, 0, 0, 0};
  src.col(0)->selector = sel;
  // The copy reads its source through the selector: source row 0 is sent to cell 1, so destination
  // row 6 gets 11.
  bdta3_cpy_int(&g_env, dst.mem.m(), src.col(0), 0, dst.col(0), 6, nullptr, 1);
  bdta3_get_int(&g_env, m, dst.col(0), 6, &v);
  EXPECT_EQ(v.value, 11);
  src.col(0)->selector = nullptr;

  // A NULL string row: the destination is not all present and its cell stays.
  dst.col(1)->all_present = 1;
  bdta3_str_cell* dc = bdta3_str_cells(dst.col(1)->data);
  // A length of 77 is a marker no source string has, so it can only survive if the copy skips the
  // cell of the NULL row.
  dc[2] = bdta3_str_cell{77, 0, nullptr};
  ASSERT_EQ(bdta3_cpy_str(&g_env, dst.mem.m(), src.col(1), 0, dst.col(1), 0, nullptr, 4), 0);
  EXPECT_EQ(dst.col(1)->all_present, 0u);
  EXPECT_EQ(dc[2].len, 77u);
  EXPECT_EQ(dc[3].len, 5u);
  // The destination must own its bytes: the copied cell points into the destination's space, not
  // into the source batch, which is freed separately.
  EXPECT_TRUE(bdta3_in_space(dst.col(1)->data, dc[3].data));
  EXPECT_EQ(std::memcmp(dc[3].data, "abcde", 5), 0);
}

TEST(Bdta3Cells, StringCellsInlineAndLong) {
  Cols c({NTYPE_VARCHAR, NTYPE_CLOB});
  rt_memobj* m = c.mem.m();
  const std::string t48(48, 'x'), t49(49, 'y'), t100(100, 'z');
  // The lengths straddle the inline limit: 48 bytes fit the node's own buffer, 49 do not. The same
  // texts go into a CLOB column to compare buffer sizes below.
  for (auto [row, text] : {std::pair<u32, const std::string*>{0, &t48}, {1, &t49}, {2, &t100}}) {
    ASSERT_EQ(bdta3_col_assign_str(&g_env, m, c.col(0), row, reinterpret_cast<const u8*>(text->data()),
                                   static_cast<u32>(text->size()), 0), 0);
    // The assign routine is given only the bytes, so the loop sets the flag that makes the row
    // read as a value.
    c.col(0)->data->null_flags[row] = 1;
    ASSERT_EQ(bdta3_col_assign_str(&g_env, m, c.col(1), row, reinterpret_cast<const u8*>(text->data()),
                                   static_cast<u32>(text->size()), 0), 0);
    c.col(1)->data->null_flags[row] = 1;
  }
  nstr s{};
  const size_t before = c.mem.blocks();
  ASSERT_EQ(bdta3_get_str(&g_env, m, c.col(0), 0, &s), 0);
  EXPECT_EQ(s.data, s.buf);
  EXPECT_EQ(c.mem.blocks(), before);
  const u64 bytes = c.mem.allocated;
  ASSERT_EQ(bdta3_get_str(&g_env, m, c.col(0), 1, &s), 0);
  EXPECT_EQ(c.mem.allocated - bytes, 49u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data), 49), t49);
  // A text too long for the inline buffer comes in a block the caller must free. The 48-byte row
  // needed no free because its data pointed into the node.
  bdta3_mem_free(&g_env, m, s.data);
  // The borrowing form lends the cell's bytes.
  nstr b{};
  bdta3_get_fld_data2(&g_env, c.b, m, &b, 1, 0);
  EXPECT_EQ(b.data, bdta3_str_cells(c.col(0)->data)[1].data);
  // Reuse buffers: 32767 bytes for VARCHAR, the length for CLOB.
  nstr o{};
  u64 at = c.mem.allocated;
  ASSERT_NE(bdta3_get_str_data_with_max_len(&g_env, c.b, m, &o, 2, 0), nullptr);
  EXPECT_EQ(c.mem.allocated - at, 32767u);
  bdta3_mem_free(&g_env, m, o.data);
  at = c.mem.allocated;
  ASSERT_NE(bdta3_get_str_data_with_max_len(&g_env, c.b, m, &o, 2, 1), nullptr);
  EXPECT_EQ(c.mem.allocated - at, 100u);
  bdta3_mem_free(&g_env, m, o.data);
  // A NULL row returns the node with state 0. A null pointer is therefore not the sign of a NULL
  // row.
  ASSERT_EQ(bdta3_get_str_data_with_max_len(&g_env, c.b, m, &o, 5, 0), &o);  // NULL row
  EXPECT_EQ(o.state, 0u);
  c.mem.fail_after = 0;
  // Row 2 has 100 bytes and needs a block, so the refusal is reached; the 48-byte row would not
  // have asked for memory.
  EXPECT_EQ(bdta3_get_str(&g_env, m, c.col(0), 2, &s), EC_OUT_OF_MEMORY);
  c.mem.fail_after = -1;
  // State 2 gives an empty cell.
  nstr z{};
  z.state = 2;
  // The length contradicts state 2 on purpose: the cell must end up with length 0 and no data
  // pointer whatever the node says.
  z.len = 9;
  ASSERT_EQ(bdta3_set_str(&g_env, m, c.col(0), 3, &z), 0);
  EXPECT_EQ(bdta3_str_cells(c.col(0)->data)[3].len, 0u);
  EXPECT_EQ(bdta3_str_cells(c.col(0)->data)[3].data, nullptr);
}

TEST(Bdta3Cells, RawClassesAndFieldAccess) {
  Cols c({NTYPE_BTR_POINTER, NTYPE_MVCC, NTYPE_INT}, 4);
  rt_memobj* m = c.mem.m();
  const u8 p6[6] = {1, 2, 3, 4, 5, 6};
  u8 flags_before[4];
  // This raw class has no NULL state of its own, so writing a cell must leave the flags as they
  // were. They are saved here to compare afterwards.
  std::memcpy(flags_before, c.col(0)->data->null_flags, 4);
  bdta3_set_bt_p(&g_env, m, c.col(0), 3, p6);
  EXPECT_EQ(std::memcmp(flags_before, c.col(0)->data->null_flags, 4), 0);
  u8 g6[6];
  bdta3_get_bt_p(&g_env, m, c.col(0), 3, g6);
  EXPECT_EQ(std::memcmp(g6, p6, 6), 0);
  u8 node[32];
  for (int i = 0; i < 32; ++i) node[i] = static_cast<u8>(i);
  bdta3_set_mvcc(&g_env, m, c.col(1), 2, node);
  u8 back[32] = {};
  bdta3_get_mvcc(&g_env, m, c.col(1), 2, back);
  EXPECT_EQ(std::memcmp(back, node, 32), 0);

  const dop_int v = int_node(1, 99);
  EXPECT_EQ(bdta3_put_fld_data(&g_env, c.b, &v, m, 1, 2), 0);
  dop_int g{};
  EXPECT_EQ(bdta3_get_fld_data(&g_env, c.b, m, &g, 1, 2), 0);
  EXPECT_EQ(g.value, 99);
  // The last two arguments are row and column. Columns are numbered 0 to 2 here, so column 3 is
  // out of range and gives an error code.
  EXPECT_EQ(bdta3_get_fld_data(&g_env, c.b, m, &g, 1, 3), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(*static_cast<i32*>(bdta3_get_fld_ptr(c.b, 1, 2)), 99);
  EXPECT_EQ(bdta3_col_get_fld_ptr(c.col(2), 0), nullptr);
  const u32 index[] = {2, 0};
  const i32 src[] = {5, 6, 7};
  // Values are picked through the index and stored consecutively from row 2: row 2 gets src[2] = 7
  // and row 3 gets src[0] = 5.
  bdta3_set_int_with_arr(&g_env, m, c.col(2), 2, index, 2, src);
  EXPECT_EQ(static_cast<i32*>(c.col(2)->data->values)[2], 7);
  EXPECT_EQ(static_cast<i32*>(c.col(2)->data->values)[3], 5);
  // The scatter form uses the index on both sides: src[index[0]] = src[2] = 7 goes to row 1 +
  // index[0] = 3, replacing the 5 stored above.
  bdta3_scatter_set_int_with_arr(&g_env, m, c.col(2), 1, index, 1, src);
  EXPECT_EQ(static_cast<i32*>(c.col(2)->data->values)[3], 7);
  EXPECT_EQ(c.col(2)->data->null_flags[3], 1);
}

// A column marked all present that is given a NULL row by its class's set
// routine (states 0 and 8), or by a copy of a NULL row from a column that
// is not all present, is no longer all present: the NULL row reads as
// NULL through the pointer routine (and through every routine that trusts
// the mark), the other rows still read as values.
TEST(Bdta3Cells, ANullRowWrittenMakesTheColumnNotAllPresent) {
  const u16 types[] = {NTYPE_INT,  NTYPE_BIGINT,      NTYPE_REAL,        NTYPE_DOUBLE, NTYPE_DEC,
                       NTYPE_DATETIME, NTYPE_INTERVAL_YM, NTYPE_INTERVAL_DT, NTYPE_ROWID,  NTYPE_VARCHAR};
  for (const u16 type : types) {
    // The fifth character selects the state. For "copy" it is the terminating zero, so the index
    // stays within the string and the plain NULL state is used.
    for (const char* how : {"set 0", "set 8", "copy"}) {
      SCOPED_TRACE(std::to_string(type) + ", " + how);
      Cols c({type}, 4);
      Cols from({type}, 4);
      bdta3_col* col = c.col(0);
      // All rows start as values, so the mark is true at first and row 0 must still yield a
      // pointer after row 1 turns NULL.
      std::memset(col->data->null_flags, DOP_STATE_VALUE, 4);
      col->all_present = 1;
      alignas(16) u8 node[128] = {};
      const u32 state = how[4] == '8' ? DOP_STATE_NULL2 : DOP_STATE_NULL;
      // Only the leading state word is filled in, which lets one zeroed buffer serve as the node
      // of each type, since a NULL row's value does not matter.
      std::memcpy(node, &state, sizeof state);
      if (how[0] == 's') {
        ASSERT_EQ(bdta3_put_fld_data(&g_env, c.b, node, c.mem.m(), 1, 0), 0);
      } else {
        ASSERT_EQ(bdta3_put_fld_data(&g_env, from.b, node, from.mem.m(), 2, 0), 0);
        // Source row 2 goes to destination row 1, so mixing up the two row arguments would leave
        // row 1 flagged as a value and fail the checks.
        ASSERT_EQ(bdta3_cpy_fld_data(&g_env, c.mem.m(), from.col(0), 2, c.b, 1, 0), 0);
      }
      EXPECT_EQ(col->data->null_flags[1], how[4] == '8' ? DOP_STATE_NULL2 : DOP_STATE_NULL);
      EXPECT_EQ(col->all_present, 0u);
      EXPECT_EQ(bdta3_col_get_fld_ptr(col, 1), nullptr);
      EXPECT_NE(bdta3_col_get_fld_ptr(col, 0), nullptr);
    }
  }
}
