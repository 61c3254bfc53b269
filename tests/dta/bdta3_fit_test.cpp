// Fitting column values to a declared type: CHAR and VARCHAR by bytes and
// by characters (UTF-8 cuts, incomplete tails), BFILE texts, BIT, decimals
// and date-times, the builder's rules, the fault-tolerance and
// COMPATIBLE_MODE switches, the rows looked at and the error-stack pushes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdta3_fixture.h"
#include "calc/qztime.h"
#include "calc/xdec.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "err/qzerr_stk.h"
#include "qz/err.h"
#include "qz/ini.h"
#include "qz/mbs.h"

namespace {

// Each switch is saved by its member initialiser, which runs before the constructor body
// overwrites it. Nested instances therefore unwind correctly: the inner one puts back the outer
// one's setting, not the original.
struct Switches {
  i32 compat = global_dta_var.compatible_mode;
  i32 tolerant = global_dta_var.my_fault_tolerant;
  Switches(i32 c, i32 t) {
    global_dta_var.compatible_mode = c;
    global_dta_var.my_fault_tolerant = t;
  }
  ~Switches() {
    global_dta_var.compatible_mode = compat;
    global_dta_var.my_fault_tolerant = tolerant;
  }
};

// Points the four process-wide multi-byte function pointers at the UTF-8 routines for one scope.
// The old pointers are captured by the member initialisers, so they must stay ahead of the
// assignments in the constructor body.
struct Utf8 {
  qz_mb_char_len_fun a = qz_mb_char_len_f;
  qz_mb_char_len_ex_fun b = qz_mb_char_len_f_ex;
  qz_mbstrlen_end_fun c = qz_mbstrlen_end_f;
  qz_mbstrlen_ex_fun d = qz_mbstrlen_ex_f;
  Utf8() {
    qz_mb_char_len_f = qz_utf8_char_len;
    qz_mb_char_len_f_ex = qz_utf8_char_len_ex;
    qz_mbstrlen_end_f = qz_utf8_mbstrlen_end;
    qz_mbstrlen_ex_f = qz_utf8_mbstrlen_ex;
  }
  ~Utf8() {
    qz_mb_char_len_f = a;
    qz_mb_char_len_f_ex = b;
    qz_mbstrlen_end_f = c;
    qz_mbstrlen_ex_f = d;
  }
};

// A session with an error stack of its own.
struct Session {
  // The constructor hands the addresses of both members to qzerr_stk_init_ex, so a Session has to
  // stay where it was built.
  qzerr_stk stk;
  qzenv env = qz_test::make_env();
  Session() {
    qzerr_sys_init(0, 0);
    qzerr_stk_init_ex(&env, &stk, 1);
  }
  // Gives each entry as its code and function name, from index 0 up. The expectations list the
  // inner routine first and then the caller that passed the failure on.
  std::vector<std::string> pushed() const {
    std::vector<std::string> v;
    for (i32 i = 0; i < stk.n; i++) v.push_back(std::to_string(stk.entries[i].code) + " " + stk.entries[i].func);
    return v;
  }
};

// A column of one type whose string rows are set from texts (trailing
// blanks counted apart); flag 0 rows are NULL.
struct Col {
  CountingMem mem;
  bdta3_col col{};
  Session s;
  explicit Col(u16 type, u32 capacity = 8) {
    // Every flag is cleared after the column is created, so a row that no test has put counts as
    // NULL.
    bdta3_col_data_create_low_ex(&s.env, mem.m(), &col, type, capacity, __FILE__, __LINE__);
    std::memset(col.data->null_flags, 0, capacity);
  }
  // The members are destroyed only after this body has run, so the environment and the allocator
  // are still alive for the release.
  ~Col() { bdta3_coldata_free(&s.env, mem.m(), col.data, 0); }
  // The bytes are stored while the row is marked as present, and the requested flag is set last. A
  // NULL row thus still holds real bytes, which lets a test prove that the fitting left them
  // alone. The text is passed on as it is: spaces inside it stay bytes, and only the separate
  // count becomes trailing blanks.
  void put(u32 row, const std::string& text, u32 blanks = 0, u8 flag = DOP_STATE_VALUE) {
    col.data->null_flags[row] = DOP_STATE_VALUE;
    ASSERT_EQ(bdta3_col_assign_str_for_unpack(&s.env, mem.m(), &col, row, reinterpret_cast<const u8*>(text.data()),
                                              static_cast<u32>(text.size()), blanks),
              0);
    col.data->null_flags[row] = flag;
  }
  // Indexes the stored row directly; a selector on the column is not applied. The reference is to
  // the live cell, so tests can also change it.
  bdta3_str_cell& cell(u32 row) { return bdta3_str_cells(col.data)[row]; }
  std::string bytes(u32 row) { return std::string(reinterpret_cast<const char*>(cell(row).data), cell(row).len); }
};

// What scale means depends on the code: for DEC it is the digits after the point, while for
// VARCHAR the values 6, 7 and 8 pick the BFILE, variable-character and fixed-character rules. Only
// those character rules use clen as their limit; len is the limit in bytes.
ntype decl(u16 code, u16 len, u16 scale = 0, u16 clen = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  t.clen = clen;
  return t;
}

}  // namespace

TEST(Bdta3Fit, CutRuleMovesKeptSpacesIntoTheCount) {
  Col c(NTYPE_VARCHAR);
  c.put(0, "ab   cd", 4);
  // The first 5 bytes are "ab" and three spaces. The spaces leave the bytes and become the blank
  // count, giving 2 and 3, and the 4 blanks counted before are dropped because they lay beyond the
  // cut.
  EXPECT_EQ(bdta3_trunc_value(&c.cell(0), 5), 0);
  EXPECT_EQ(c.cell(0).len, 2u);
  EXPECT_EQ(c.cell(0).n_blank, 3u);
  c.put(1, "abc", 2);
  bdta3_trunc_value(&c.cell(1), 0);
  EXPECT_EQ(c.cell(1).len, 0u);
  EXPECT_EQ(c.cell(1).n_blank, 0u);
  bdta3_trunc_value(&c.cell(1), 9);  // never past the bytes
  EXPECT_EQ(c.cell(1).len, 0u);
}

TEST(Bdta3Fit, CharAndVarcharByBytes) {
  // CHAR sets the blanks to fill L: "ab" in 5 gets 3, whether it came with 0 or 6. VARCHAR only
  // lowers them: "abc" with 4 blanks in 5 keeps 2, with 1 it keeps 1. With compat 2, surplus
  // blanks are an error and the cell keeps its count. Tolerance cuts surplus bytes, so "ab cd" in
  // 3 becomes "ab" plus one blank.
  struct Case {
    u16 code, L;
    const char* text;
    u32 blanks;
    i32 compat, tolerant;
    i32 rc;
    u32 len, n_blank;
  } cases[] = {
      {NTYPE_CHAR, 5, "ab", 0, 0, 0, 0, 2, 3},
      {NTYPE_CHAR, 5, "ab", 6, 0, 0, 0, 2, 3},
      {NTYPE_CHAR, 5, "ab", 6, 2, 0, EC_STRING_TRUNCATED, 2, 6},
      {NTYPE_CHAR, 5, "ab", 3, 2, 0, 0, 2, 3},
      {NTYPE_CHAR, 3, "abcd", 0, 0, 0, EC_STRING_TRUNCATED, 4, 0},
      {NTYPE_CHAR, 3, "ab cd", 0, 0, 1, 0, 2, 1},
      {NTYPE_VARCHAR, 5, "abc", 4, 0, 0, 0, 3, 2},
      {NTYPE_VARCHAR, 5, "abc", 4, 2, 0, EC_STRING_TRUNCATED, 3, 4},
      {NTYPE_VARCHAR, 5, "abc", 1, 2, 0, 0, 3, 1},
      {NTYPE_VARCHAR, 3, "abcd", 0, 0, 0, EC_STRING_TRUNCATED, 4, 0},
      {NTYPE_VARCHAR, 3, "abcd", 0, 0, 1, 0, 3, 0},
  };
  for (const Case& k : cases) {
    Switches sw(k.compat, k.tolerant);
    // A new column for each case brings a new error stack, so the pushes checked below belong to
    // this case alone.
    Col c(k.code);
    c.put(0, k.text, k.blanks);
    const ntype t = decl(k.code, k.L);
    EXPECT_EQ(bdta3_col_adjust_values(&c.s.env, &c.col, 1, &t), k.rc) << k.code << k.text << k.blanks;
    EXPECT_EQ(c.cell(0).len, k.len) << k.code << k.text << k.blanks;
    EXPECT_EQ(c.cell(0).n_blank, k.n_blank) << k.code << k.text << k.blanks;
    // Only the VARCHAR rule pushes its failure; a failing CHAR value returns the same code and
    // leaves the stack empty.
    const std::vector<std::string> want =
        k.rc < 0 && k.code == NTYPE_VARCHAR ? std::vector<std::string>{"-6108 bdta3_adjust_varchar_value"}
                                            : std::vector<std::string>{};
    EXPECT_EQ(c.s.pushed(), want);
  }
}

TEST(Bdta3Fit, RowsThroughTheSelectorWithAFlagOnly) {
  Switches sw(0, 0);
  Col c(NTYPE_CHAR);
  c.put(0, "abcdef");           // too long but never looked at
  c.put(1, "a");
  c.put(2, "zzzzzz", 0, 0);     // NULL: not looked at
  // A flag other than DOP_STATE_VALUE still counts as present as long as it is not 0, so this row
  // is padded too.
  c.put(3, "b", 0, DOP_STATE_MAX);
  // Walk positions 0, 1 and 2 map to stored rows 1, 2 and 3, which leaves the overlong row 0 out
  // of reach.
  u16 sel[] = {1, 2, 3};
  c.col.selector = sel;
  const ntype t = decl(NTYPE_CHAR, 4);
  ASSERT_EQ(bdta3_col_adjust_values(&c.s.env, &c.col, 3, &t), 0);
  EXPECT_EQ(c.cell(1).n_blank, 3u);
  EXPECT_EQ(c.cell(3).n_blank, 3u);
  EXPECT_EQ(c.cell(0).len, 6u);
  EXPECT_EQ(c.cell(2).n_blank, 0u);
  // The first failing row stops the walk: the rows after it are untouched.
  c.col.selector = nullptr;
  // The first pass left 3 blanks here. Clearing them makes a visit detectable, since padding "b"
  // to 4 would bring the 3 back.
  c.cell(3).n_blank = 0;
  EXPECT_EQ(bdta3_col_adjust_values(&c.s.env, &c.col, 4, &t), EC_STRING_TRUNCATED);
  EXPECT_EQ(c.cell(3).n_blank, 0u);
}

TEST(Bdta3Fit, CharactersUnderUtf8) {
  Utf8 u;
  const std::string e = "\xc3\xa9";  // e-acute, 2 bytes
  // Lengths are counted in characters, blanks included. "a" plus e-acute is 3 bytes but 2
  // characters, so a fixed length of 4 adds 2 blanks. Two e-acutes with 4 blanks make 6
  // characters, so a variable length of 3 leaves 1 blank. Failures of the fixed rule push nothing,
  // while those of the variable rule push two entries.
  struct Case {
    u16 scale;  // 7: variable character length, 8: fixed
    u16 L, Lc;
    std::string text;
    u32 blanks;
    i32 compat, tolerant;
    i32 rc;
    std::string bytes;
    u32 n_blank;
    std::vector<std::string> pushes;
  } cases[] = {
      // Fixed: padded to Lc characters.
      {8, 20, 4, "a" + e, 0, 0, 0, 0, "a" + e, 2, {}},
      {8, 20, 4, "a" + e, 5, 2, 0, EC_STRING_TRUNCATED, "a" + e, 5, {}},
      {8, 20, 2, e + e + e, 0, 0, 0, EC_STRING_TRUNCATED, e + e + e, 0, {}},
      {8, 20, 2, e + " " + e, 0, 0, 1, 0, e, 1, {}},
      // An incomplete tail counts one character a byte.
      {8, 20, 3, "ab\xc3", 0, 0, 0, 0, "ab\xc3", 0, {}},
      // Variable: bytes fit, characters do not: cut at a character boundary.
      {7, 20, 2, e + e + e, 0, 0, 1, 0, e + e, 0, {}},
      {7, 20, 2, e + e + e, 0, 0, 0, EC_STRING_TRUNCATED, e + e + e, 0,
       {"-6108 bdta3_adjust_clen_value_low", "-6108 bdta3_adjust_clen_value"}},
      // The excess lies in the blanks.
      {7, 20, 3, e + e, 4, 0, 0, 0, e + e, 1, {}},
      {7, 20, 3, e + e, 4, 2, 0, EC_STRING_TRUNCATED, e + e, 4,
       {"-6108 bdta3_adjust_clen_value_low", "-6108 bdta3_adjust_clen_value"}},
      // Surplus tail bytes are dropped.
      {7, 20, 3, "ab\xe2\x82", 0, 0, 1, 0, "ab\xe2", 0, {}},
      // Too many bytes fails before the characters are counted.
      {7, 4, 10, "abcde", 0, 0, 0, EC_STRING_TRUNCATED, "abcde", 0,
       {"-6108 bdta3_adjust_varchar_value", "-6108 bdta3_adjust_clen_value"}},
  };
  for (const Case& k : cases) {
    Switches sw(k.compat, k.tolerant);
    Col c(NTYPE_VARCHAR);
    c.put(0, k.text, k.blanks);
    // The code is VARCHAR for the fixed-length cases as well; scale alone selects between the two
    // character rules.
    const ntype t = decl(NTYPE_VARCHAR, k.L, k.scale, k.Lc);
    EXPECT_EQ(bdta3_col_adjust_values(&c.s.env, &c.col, 1, &t), k.rc) << k.text << " " << k.Lc;
    EXPECT_EQ(c.bytes(0), k.bytes) << k.text << " " << k.Lc;
    EXPECT_EQ(c.cell(0).n_blank, k.n_blank) << k.text << " " << k.Lc;
    EXPECT_EQ(c.s.pushed(), k.pushes) << k.text << " " << k.Lc;
  }
}

TEST(Bdta3Fit, BfileTexts) {
  Switches sw(0, 0);
  const ntype t = decl(NTYPE_VARCHAR, 512, 6);
  {
    Col c(NTYPE_VARCHAR);
    // The second colon and the digits after it are removed, leaving only the directory and file
    // parts.
    c.put(0, "d:f:0000000001");
    c.put(1, "nocolon", 0, 0);  // NULL: never checked
    c.put(2, "dir:file");
    ASSERT_EQ(bdta3_col_adjust_values(&c.s.env, &c.col, 3, &t), 0);
    EXPECT_EQ(c.bytes(0), "d:f");
    EXPECT_EQ(c.cell(0).n_blank, 0u);
    EXPECT_EQ(c.bytes(2), "dir:file");
  }
  {
    Col c(NTYPE_VARCHAR);
    // A text without a colon is rejected, and the cell keeps both its bytes and its 2 blanks.
    c.put(0, "nocolon", 2);
    EXPECT_EQ(bdta3_col_adjust_values(&c.s.env, &c.col, 1, &t), EC_INVALID_BFILE_DATA);
    EXPECT_EQ(c.bytes(0), "nocolon");
    EXPECT_EQ(c.cell(0).n_blank, 2u);
    EXPECT_EQ(c.s.pushed(), std::vector<std::string>{"-2255 bdta3_adjust_bfile_value"});
  }
  {
    // Over the declared bytes after the id is cut.
    Col c(NTYPE_VARCHAR);
    // Without the id the text is "dd:ff", 5 bytes against a limit of 4, so it still fails; under
    // tolerance the last "f" is cut.
    c.put(0, "dd:ff:0000000001");
    const ntype small = decl(NTYPE_VARCHAR, 4, 6);
    EXPECT_EQ(bdta3_col_adjust_bfile_values(&c.s.env, &c.col, 0, 1, &small), EC_STRING_TRUNCATED);
    EXPECT_EQ(c.s.pushed(),
              (std::vector<std::string>{"-6108 bdta3_adjust_varchar_value", "-6108 bdta3_adjust_bfile_value"}));
    Switches tol(0, 1);
    EXPECT_EQ(bdta3_col_adjust_bfile_values(&c.s.env, &c.col, 0, 1, &small), 0);
    EXPECT_EQ(c.bytes(0), "dd:f");
  }
}

TEST(Bdta3Fit, BitDecimalAndDateTime) {
  Session s;
  CountingMem mem;
  const u16 types[] = {NTYPE_BIT, NTYPE_DEC, 26};
  bdta3* b = bdta3_create_with_col_data_ex(&s.env, mem.m(), 3, types, 4, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  for (u32 r = 0; r < 4; ++r) {
    // The rows hold 0, 7, 14 and 21, with the last one NULL. BIT fitting turns any nonzero value
    // into 1, hence the expected 0, 1, 1.
    const dop_int v{r == 3 ? 0u : 1u, static_cast<i32>(r * 7)};
    bdta3_set_int(&s.env, mem.m(), &b->cols[0], r, &v);
    b->cols[0].data->null_flags[r] = r == 3 ? 0 : 1;
  }
  static_cast<i32*>(b->cols[0].data->values)[3] = 9;  // NULL row keeps its bytes
  const ntype bit = decl(NTYPE_BIT, 1);
  ASSERT_EQ(bdta3_col_adjust_values(&s.env, &b->cols[0], 4, &bit), 0);
  const i32* ints = static_cast<const i32*>(b->cols[0].data->values);
  EXPECT_EQ(ints[0], 0);
  EXPECT_EQ(ints[1], 1);
  EXPECT_EQ(ints[2], 1);
  EXPECT_EQ(ints[3], 9);

  // Decimals go through xdec_format: 1.256 to DEC(5, 2) is 1.26.
  xdec* d = static_cast<xdec*>(b->cols[1].data->values);
  ASSERT_EQ(xdec_from_dec_int64(&d[0], 1256, 3), 0);
  b->cols[1].data->null_flags[0] = 1;
  const ntype dec = decl(NTYPE_DEC, 5, 2);
  ASSERT_EQ(bdta3_col_adjust_values(&s.env, &b->cols[1], 1, &dec), 0);
  xdec want;
  ASSERT_EQ(xdec_from_dec_int64(&want, 126, 2), 0);
  EXPECT_EQ(xdec_cmp(&d[0], &want), 0);
  // DEC(2, 2) has no digit left before the point, so 1.26 cannot fit and the call must fail.
  const ntype small = decl(NTYPE_DEC, 2, 2);
  EXPECT_NE(bdta3_col_adjust_values(&s.env, &b->cols[1], 1, &small), 0);

  // Date-times round to the fraction precision; above 8 nothing happens.
  qztime* t = static_cast<qztime*>(b->cols[2].data->values);
  qztime v{};
  v.year = 2020;
  v.month = 1;
  v.day = 2;
  v.tz = QZ_TZ_NONE;
  qztime_frac_set(&v, 123456789);
  // Values written straight into the column array bypass the setters, so the presence flag has to
  // be set by hand or the row would be skipped.
  t[0] = v;
  b->cols[2].data->null_flags[0] = 1;
  const ntype keep = decl(26, 13, 0x1009);
  ASSERT_EQ(bdta3_col_adjust_values(&s.env, &b->cols[2], 1, &keep), 0);
  EXPECT_EQ(qztime_frac_get(&t[0]), 123456789u);
  // Three digits are kept of .123456789; the next digit is 4, so the value rounds down to .123.
  const ntype round = decl(26, 13, 3);
  ASSERT_EQ(bdta3_col_adjust_values(&s.env, &b->cols[2], 1, &round), 0);
  EXPECT_EQ(qztime_frac_get(&t[0]), 123000000u);

  // The builder's entry leaves BIT, decimal and date-time columns alone.
  ints = static_cast<const i32*>(b->cols[0].data->values);
  // 5 is chosen because the BIT rule would turn it into 1, which would show that the builder's
  // entry had run it.
  static_cast<i32*>(b->cols[0].data->values)[1] = 5;
  EXPECT_EQ(bdta3_col_adjust_values_for_bldr(&s.env, &b->cols[0], 4, &bit), 0);
  EXPECT_EQ(ints[1], 5);
  bdta3_free2(&s.env, mem.m(), b);
}

TEST(Bdta3Fit, BuilderRules) {
  Switches sw(2, 0);  // the builder's CHAR rule has no COMPATIBLE_MODE check
  // These settings are process-wide and are put back by hand at the end of the test, so nothing
  // may return from the body before that.
  const i32 old_compat = ini_get_value2(nullptr, INI_COMPATIBLE_MODE);
  const i32 old_strict = ini_get_value2(nullptr, INI_MY_STRICT_TABLES);
  // The builder pads and trims CHAR blanks even where the plain entry reports an error: "ab" with
  // 6 blanks in 5 ends with 3. Unlike there, a CHAR failure is pushed. Types 17 and 18 are cut by
  // bytes, and a short value of type 17 gets no blanks.
  struct Case {
    u16 code, L;
    const char* text;
    u32 blanks;
    bool tolerant;
    i32 rc;
    u32 len, n_blank;
    const char* push;
  } cases[] = {
      {NTYPE_CHAR, 5, "ab", 6, false, 0, 2, 3, nullptr},
      {NTYPE_CHAR, 2, "abc", 0, false, EC_STRING_TRUNCATED, 3, 0, "bdta3_col_adjust_fix_char_values_for_bldr"},
      {NTYPE_CHAR, 2, "abc", 0, true, 0, 2, 0, nullptr},
      {17, 2, "abc", 0, false, EC_STRING_TRUNCATED, 3, 0, "bdta3_col_adjust_fix_bin_values_for_bldr"},
      {17, 2, "abc", 0, true, 0, 2, 0, nullptr},
      {17, 5, "abc", 0, false, 0, 3, 0, nullptr},
      {18, 2, "abc", 0, false, EC_STRING_TRUNCATED, 3, 0, "bdta3_col_adjust_varbin_values_for_bldr"},
      {18, 2, "abc", 0, true, 0, 2, 0, nullptr},
  };
  for (const Case& k : cases) {
    // Tolerance for the builder comes from the ini values, mode 4 with strict tables off, and not
    // from my_fault_tolerant, which stays 0 throughout this test.
    ini_set_value(INI_COMPATIBLE_MODE, k.tolerant ? 4 : 0);
    ini_set_value(INI_MY_STRICT_TABLES, 0);
    Col c(k.code);
    c.put(0, k.text, k.blanks);
    const ntype t = decl(k.code, k.L);
    EXPECT_EQ(bdta3_col_adjust_values_for_bldr(&c.s.env, &c.col, 1, &t), k.rc) << k.code << k.text;
    EXPECT_EQ(c.cell(0).len, k.len) << k.code << k.text;
    EXPECT_EQ(c.cell(0).n_blank, k.n_blank) << k.code << k.text;
    const std::vector<std::string> want =
        k.push != nullptr ? std::vector<std::string>{std::string("-6108 ") + k.push} : std::vector<std::string>{};
    EXPECT_EQ(c.s.pushed(), want) << k.code << k.text;
  }
  ini_set_value(INI_COMPATIBLE_MODE, old_compat);
  ini_set_value(INI_MY_STRICT_TABLES, old_strict);
}
