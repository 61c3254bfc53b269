// String cell assignment: blanks moved into the count, the empty value of
// COMPATIBLE_MODE 2, binaries, text behind the in-row LOB header and one
// string over many rows; and every routine that writes a string cell again
// giving back the block of its old value.
#include <gtest/gtest.h>

#include "bdta3_fixture.h"
#include "qz/batch_msg.h"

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

namespace {

// A VARCHAR batch of 4 rows, every row a value of 300 bytes in a block of
// its own (the byte space holds 4 x 48) and the column all present; a
// second such batch is the source of the copies.
struct FullCols {
  CountingMem mem;
  bdta3* b = nullptr;
  bdta3* src = nullptr;
  size_t base = 0;  // blocks of the batches themselves
  FullCols() {
    const u16 type = NTYPE_VARCHAR;
    b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
    src = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, &type, 4, __FILE__, __LINE__);
    base = mem.blocks();
    for (bdta3* x : {b, src}) {
      for (u32 r = 0; r < 4; ++r) {
        const std::string v(300, static_cast<char>((x == b ? 'a' : 'p') + r));
        x->cols[0].data->null_flags[r] = DOP_STATE_VALUE;
        bdta3_col_assign_str(&g_env, mem.m(), &x->cols[0], r, reinterpret_cast<const u8*>(v.data()), 300, 0);
      }
      x->cols[0].all_present = 1;
      x->n_rows = 4;
    }
  }
  ~FullCols() { release(); }
  void release() {
    bdta3_free2(&g_env, mem.m(), b);
    bdta3_free2(&g_env, mem.m(), src);
    b = src = nullptr;
  }
  bdta3_col* col() { return &b->cols[0]; }
  bdta3_str_cell* cell(u32 r) { return &bdta3_str_cells(col()->data)[r]; }
  std::string value(u32 r) { return std::string(reinterpret_cast<const char*>(cell(r)->data), cell(r)->len); }
  static size_t held(const bdta3* x) {
    const bdta3_coldata* d = x->cols[0].data;
    size_t n = 0;
    for (u32 r = 0; r < d->capacity; ++r)
      n += d->null_flags[r] != 0 && bdta3_cell_block(d, &bdta3_str_cells(d)[r]) != nullptr;
    return n;
  }
  // Every block taken is held by a row in use, where releasing finds it.
  bool balanced() const { return mem.blocks() == base + held(b) + held(src); }
};

const u8* bytes_of(const char* s) { return reinterpret_cast<const u8*>(s); }
const u8* bytes_of(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

i32 msg_put(FullCols& f, const void* v, u16 len) {
  ntype t{};
  t.code = NTYPE_VARCHAR;
  t.len = 400;
  return bdta3_from_msg(&g_env, f.mem.m(), static_cast<const u8*>(v), len, f.b, 1, 0, &t, 0);
}

}  // namespace

// Every routine that writes row 1 of the full column, a value or none: the
// assigners (also from the cell's own bytes, which must survive until they
// are copied), the empty-value rule, the cell setters, the text setters,
// message values and the copies onto the column.  Whatever the routine,
// the block row 1's old value held goes back (no block is held by a row
// the release walk skips), the new value is right, a row made NULL clears
// the all-present mark, and releasing the batches gives back everything.
TEST(Bdta3StrAssign, EveryWriterOfACellGivesBackItsOldBlock) {
  const struct {
    const char* name;
    i32 (*write)(FullCols& f);
    const char* want;  // row 1 afterwards ("=": as before; NULL: not compared)
    u32 mark;          // the all-present mark afterwards (0: row 1 made NULL)
  } cases[] = {
      {"assign_str", [](FullCols& f) { return bdta3_col_assign_str(&g_env, f.mem.m(), f.col(), 1, bytes_of("xy"), 2, 0); },
       "xy", 1},
      {"assign_str, long",
       [](FullCols& f) {
         const std::string v(400, 'L');
         return bdta3_col_assign_str(&g_env, f.mem.m(), f.col(), 1, bytes_of(v), 400, 0);
       },
       nullptr, 1},
      {"assign_str from its own bytes",
       [](FullCols& f) {
         return bdta3_col_assign_str(&g_env, f.mem.m(), f.col(), 1, f.cell(1)->data + 290, 10, 0);
       },
       "bbbbbbbbbb", 1},
      {"assign_str_for_unpack",
       [](FullCols& f) { return bdta3_col_assign_str_for_unpack(&g_env, f.mem.m(), f.col(), 1, bytes_of("u"), 1, 0); },
       "u", 1},
      {"assign_str_integrated",
       [](FullCols& f) {
         return bdta3_col_assign_str_integrated(&g_env, f.mem.m(), 0, f.col(), 1, bytes_of("abc"), 3, 0);
       },
       "abc", 1},
      {"assign_bin", [](FullCols& f) { return bdta3_col_assign_bin(&g_env, f.mem.m(), f.col(), 1, bytes_of("b "), 2); },
       "b ", 1},
      {"assign_bin_for_unpack",
       [](FullCols& f) { return bdta3_col_assign_bin_for_unpack(&g_env, f.mem.m(), f.col(), 1, bytes_of("q"), 1); },
       "q", 1},
      {"assign_text",
       [](FullCols& f) {
         const i32 rc = bdta3_col_assign_text(&g_env, f.mem.m(), f.col(), 1, bytes_of("tt"), 2);
         f.cell(1)->data += NSTR_LOB_HDR_LEN;  // the text behind the header, compared below
         f.cell(1)->len -= NSTR_LOB_HDR_LEN;
         return rc;
       },
       "tt", 1},
      {"assign_text from its own bytes",
       [](FullCols& f) {
         const i32 rc = bdta3_col_assign_text(&g_env, f.mem.m(), f.col(), 1, f.cell(1)->data, 3);
         f.cell(1)->data += NSTR_LOB_HDR_LEN;
         f.cell(1)->len -= NSTR_LOB_HDR_LEN;
         return rc;
       },
       "bbb", 1},
      {"assign_without_value",
       [](FullCols& f) {
         u8* p = bdta3_colstr_assign_without_value(&g_env, f.mem.m(), f.col()->data, 1, 2, 0);
         if (p == nullptr) return EC_OUT_OF_MEMORY;
         std::memcpy(p, "wv", 2);
         return 0;
       },
       "wv", 1},
      {"duplicate_str over every row",
       [](FullCols& f) { return bdta3_col_duplicate_str(&g_env, f.mem.m(), f.col(), 0, 4, bytes_of("d"), 1, 0); },
       "d", 1},
      {"duplicate_str of row 2's own bytes",
       [](FullCols& f) {
         return bdta3_col_duplicate_str(&g_env, f.mem.m(), f.col(), 0, 4, f.cell(2)->data, 4, 0);
       },
       "cccc", 1},
      {"assign_str empty in mode 2",
       [](FullCols& f) {
         ModeGuard mode(2);
         return bdta3_col_assign_str(&g_env, f.mem.m(), f.col(), 1, bytes_of(""), 0, 0);
       },
       nullptr, 0},
      {"duplicate_str empty in mode 2",
       [](FullCols& f) {
         ModeGuard mode(2);
         return bdta3_col_duplicate_str(&g_env, f.mem.m(), f.col(), 1, 2, bytes_of(""), 0, 0);
       },
       nullptr, 0},
      {"set_str",
       [](FullCols& f) {
         nstr v{};
         v.state = DOP_STATE_VALUE;
         v.len = 2;
         std::memcpy(v.buf, "ns", 2);
         v.data = v.buf;
         return bdta3_set_str(&g_env, f.mem.m(), f.col(), 1, &v);
       },
       "ns", 1},
      {"set_str of a value lent from the cell",
       [](FullCols& f) {
         nstr v{};
         bdta3_get_str2(&g_env, f.mem.m(), f.col(), 1, &v);
         v.len = 100;
         return bdta3_set_str(&g_env, f.mem.m(), f.col(), 1, &v);
       },
       nullptr, 1},
      {"set_str NULL",
       [](FullCols& f) {
         nstr v{};
         v.state = DOP_STATE_NULL;
         return bdta3_set_str(&g_env, f.mem.m(), f.col(), 1, &v);
       },
       nullptr, 0},
      {"set_str_from_str", [](FullCols& f) { return bdta3_set_str_from_str(&g_env, f.mem.m(), f.col(), 1, "tx"); },
       "tx", 1},
      {"set_str_from_str NULL",
       [](FullCols& f) { return bdta3_set_str_from_str(&g_env, f.mem.m(), f.col(), 1, nullptr); }, nullptr, 0},
      {"set_str_from_str_with_len",
       [](FullCols& f) { return bdta3_set_str_from_str_with_len(&g_env, f.mem.m(), f.col(), 1, bytes_of("wl"), 2); },
       "wl", 1},
      {"set_str_from_binary",
       [](FullCols& f) { return bdta3_set_str_from_binary(&g_env, f.mem.m(), f.col(), 1, nullptr, 0); }, nullptr, 0},
      {"message value",
       [](FullCols& f) { return msg_put(f, "mv", 2); }, "mv", 1},
      {"message NULL", [](FullCols& f) { return msg_put(f, "", 0xFFFE); }, nullptr, 0},
      {"message value refused",
       [](FullCols& f) {
         const std::string v(450, 'm');
         return msg_put(f, v.data(), 450) == EC_STRING_TRUNCATED ? 0 : -1;
       },
       nullptr, 0},
      {"row 2 copied onto row 1",
       [](FullCols& f) { return bdta3_cpy_fld_data(&g_env, f.mem.m(), f.col(), 2, f.b, 1, 0); }, nullptr, 1},
      {"row 1 copied onto itself",
       [](FullCols& f) { return bdta3_cpy_fld_data(&g_env, f.mem.m(), f.col(), 1, f.b, 1, 0); }, "=", 1},
      {"a NULL row copied onto row 1",
       [](FullCols& f) {
         bdta3_set_str_from_str(&g_env, f.mem.m(), &f.src->cols[0], 0, nullptr);
         return bdta3_cpy_fld_data(&g_env, f.mem.m(), &f.src->cols[0], 0, f.b, 1, 0);
       },
       nullptr, 0},
      {"colstr_copy",
       [](FullCols& f) {
         const bdta3_str_cell from{3, 0, const_cast<u8*>(bytes_of("cpy"))};
         return bdta3_colstr_copy(&g_env, f.mem.m(), f.col()->data, f.cell(1), &from);
       },
       "cpy", 1},
      {"column copy",
       [](FullCols& f) { return bdta3_col_copy(&g_env, f.mem.m(), f.col(), &f.src->cols[0], 4); }, nullptr, 1},
      {"column copy of 3 rows",
       [](FullCols& f) { return bdta3_col_copy(&g_env, f.mem.m(), f.col(), &f.src->cols[0], 3); }, nullptr, 1},
      {"scatter copy, row 1 NULL",
       [](FullCols& f) {
         bdta3_set_str_from_str(&g_env, f.mem.m(), &f.src->cols[0], 3, nullptr);
         const u32 index[] = {0, 3, 2, 1};
         return bdta3_col_scatter_copy(&g_env, f.mem.m(), f.col(), &f.src->cols[0], index, 4, NTYPE_VARCHAR);
       },
       nullptr, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FullCols f;
    const std::string before = f.value(1);
    ASSERT_EQ(f.held(f.b), 4u);
    ASSERT_EQ(k.write(f), 0);
    if (k.want != nullptr) {
      EXPECT_EQ(f.col()->data->null_flags[1], DOP_STATE_VALUE);
      EXPECT_EQ(f.value(1), *k.want == '=' ? before : k.want);
    }
    if (std::string(k.name).rfind("assign_text", 0) == 0) {  // back to the whole cell
      f.cell(1)->data -= NSTR_LOB_HDR_LEN;
      f.cell(1)->len += NSTR_LOB_HDR_LEN;
    }
    EXPECT_EQ(f.col()->all_present, k.mark);
    if (k.mark == 0) {
      EXPECT_EQ(f.col()->data->null_flags[1], DOP_STATE_NULL);
    }
    EXPECT_TRUE(f.balanced()) << f.mem.blocks() << " blocks, " << f.base << " + " << f.held(f.b) << " + "
                              << f.held(f.src) << " held";
    f.release();
    EXPECT_EQ(f.mem.blocks(), 0u) << "blocks left by releasing the batches";
  }
}

// Every routine that takes rows out of use (the last row off the batch, the
// bytes of a row or a range given back) makes them NULL and the column no
// longer all present: read through the mark they are NULL, while the rows
// left keep their values; no block is held by a row the release walk
// skips, and releasing the batches gives back everything.
TEST(Bdta3StrAssign, RowsTakenOutOfUseLeaveTheColumnNotAllPresent) {
  const struct {
    const char* name;
    void (*take)(FullCols& f);
    u32 first, rows;  // the rows made NULL
  } cases[] = {
      {"delete_last_row", [](FullCols& f) { bdta3_delete_last_row(&g_env, f.mem.m(), f.b); }, 3, 1},
      {"row_space_free", [](FullCols& f) { bdta3_row_space_free(&g_env, f.mem.m(), f.b, 1); }, 1, 1},
      {"col_clear_ex of rows 1 and 2", [](FullCols& f) { bdta3_col_clear_ex(&g_env, f.mem.m(), f.col(), 1, 2); }, 1,
       2},
      {"col_clear_ex from row 0", [](FullCols& f) { bdta3_col_clear_ex(&g_env, f.mem.m(), f.col(), 0, 4); }, 0, 4},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FullCols f;
    k.take(f);
    EXPECT_EQ(f.col()->all_present, 0u);
    for (u32 r = 0; r < 4; ++r) {
      const bool gone = r >= k.first && r < k.first + k.rows;
      EXPECT_EQ(f.col()->data->null_flags[r], gone ? DOP_STATE_NULL : DOP_STATE_VALUE) << r;
      EXPECT_EQ(bdta3_col_get_fld_ptr(f.col(), r) == nullptr, gone) << r;
      if (!gone) {
        EXPECT_EQ(f.value(r), std::string(300, static_cast<char>('a' + r)));
      }
    }
    EXPECT_TRUE(f.balanced()) << f.mem.blocks() << " blocks, " << f.base << " + " << f.held(f.b) << " + "
                              << f.held(f.src) << " held";
    f.release();
    EXPECT_EQ(f.mem.blocks(), 0u);
  }
}

// A value cut in place to length 0 (trimmed to nothing, with or without
// counted blanks, or truncated by the fitters' cut) still lies in its block
// of its own: releasing the batch gives it back, and so does a cell writer
// assigning the row again.  In COMPATIBLE_MODE 2 the empty row becomes NULL
// (the column not all present) and keeps its block until the release walk,
// which looks at every row, or a write of the row gives it back.
TEST(Bdta3StrAssign, AValueCutToNothingKeepsItsBlockWhereItIsFound) {
  const struct {
    const char* name;
    i32 mode;
    void (*cut)(FullCols& f);
    u8 flag;  // row 1 afterwards
  } cases[] = {
      {"trim_with_blank, blanks counted", 0,
       [](FullCols& f) { bdta3_colstr_trim_with_blank(&g_env, f.col(), 1, 0, 2); }, DOP_STATE_VALUE},
      {"trim_with_blank to NULL", 2, [](FullCols& f) { bdta3_colstr_trim_with_blank(&g_env, f.col(), 1, 0, 0); },
       DOP_STATE_NULL},
      {"colstr_trim", 0, [](FullCols& f) { bdta3_colstr_trim(f.cell(1), 0); }, DOP_STATE_VALUE},
      {"trunc_value", 0, [](FullCols& f) { bdta3_trunc_value(f.cell(1), 0); }, DOP_STATE_VALUE},
  };
  for (const auto& k : cases) {
    for (const bool write_again : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (write_again ? ", written again" : ", released"));
      ModeGuard mode(k.mode);
      FullCols f;
      const size_t held = f.mem.blocks();
      k.cut(f);
      EXPECT_EQ(f.cell(1)->len, 0u);
      EXPECT_EQ(f.col()->data->null_flags[1], k.flag);
      EXPECT_EQ(f.col()->all_present, k.flag == DOP_STATE_NULL ? 0u : 1u);
      if (write_again) {
        f.col()->data->null_flags[1] = DOP_STATE_VALUE;
        ASSERT_EQ(bdta3_col_assign_str(&g_env, f.mem.m(), f.col(), 1, bytes_of("new"), 3, 0), 0);
        EXPECT_EQ(f.value(1), "new");
        EXPECT_EQ(f.mem.blocks(), held) << "the cut value's block not given back";
      }
      f.release();
      EXPECT_EQ(f.mem.blocks(), 0u);
    }
  }
}
