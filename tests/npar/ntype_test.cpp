// Type codes and descriptors: the per-code table row by row as the type
// system defines it (zeros outside every table's range), descriptor
// sizes, builders, predicates and overflow checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/dop_data.h"
#include "npar/ntype.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "support/qzenv.h"

namespace {

// node, words, batch, memory, max (-1 declared), default (-1 none),
// chars (-1 declared, -2 computed), fixed, string.
struct Row {
  // Codes in the rows run from 0 to 122 with gaps; the sweep that follows the rows takes the gaps,
  // so a row added here moves its code out of the expected zeros.
  u16 code;
  i32 node, words, batch, mem, max, def, chars, fixed, string;
};

// DECL and NONE share the value -1 and are told apart by column: DECL appears under max and chars,
// NONE under def. COMP appears under chars alone.
constexpr i32 DECL = -1, NONE = -1, COMP = -2;

// Up to code 29, words is node divided by eight and rounded up, so 20 gives 3 and 36 gives 5. Rows
// 52 to 54 do not follow that (32 goes with 0, and 0 with 1), which is why both numbers are
// written out in each row.
const Row ROWS[] = {
    {0, 80, 10, 48, 0, DECL, 32767, DECL, 1, 1},   {1, 80, 10, 48, 0, DECL, 32767, DECL, 0, 1},
    {2, 80, 10, 48, 0, DECL, 32767, DECL, 0, 1},   {3, 8, 1, 1, 4, 1, 32767, 1, 1, 0},
    {4, 0, 0, 0, 0, 0, 32767, 32767, 0, 0},        {5, 8, 1, 1, 4, 1, 1, 4, 1, 0},
    {6, 8, 1, 2, 4, 2, 2, 6, 1, 0},                {7, 8, 1, 4, 4, 4, 4, 11, 1, 0},
    {8, 16, 2, 8, 8, 8, 8, 20, 1, 0},              {9, 36, 5, 30, 30, 21, 0, COMP, 0, 0},
    {10, 8, 1, 4, 4, 4, 4, 30, 1, 0},              {11, 16, 2, 8, 8, 8, 8, 50, 1, 0},
    {12, 80, 10, 48, 0, 32635, 32767, 0, 0, 1},    {13, 8, 1, 1, 4, 1, 1, 5, 1, 0},
    {14, 20, 3, 13, 13, 3, 3, 10, 1, 0},           {15, 20, 3, 13, 13, 5, 5, 15, 1, 0},
    {16, 20, 3, 13, 13, 8, 8, 26, 1, 0},           {17, 80, 10, 48, 0, DECL, 32767, COMP, 1, 1},
    {18, 80, 10, 48, 0, DECL, 32767, COMP, 0, 1},  {19, 80, 10, 48, 0, 32635, 32767, 32630, 0, 1},
    {20, 16, 2, 12, 12, 12, 12, 46, 1, 0},         {21, 28, 4, 24, 24, 24, 24, 67, 1, 0},
    {22, 20, 3, 13, 13, 7, 7, 22, 1, 0},           {23, 20, 3, 13, 13, 10, 8, 33, 1, 0},
    {24, 36, 5, 30, 30, 4, 0, COMP, 1, 0},         {25, 36, 5, 30, 30, 8, 0, COMP, 1, 0},
    {26, 20, 3, 13, 13, 9, 12, 29, 1, 0},          {27, 20, 3, 13, 13, 11, 0, 36, 1, 0},
    {28, 24, 3, 12, 16, 12, 0, 18, 1, 0},          {29, 8, 1, 4, 4, 4, NONE, 0, 1, 0},
    {41, 0, 0, 4, 0, 0, NONE, 0, 0, 0},            {42, 0, 0, 4, 0, 0, NONE, 0, 0, 0},
    {52, 6, 0, 6, 6, 6, NONE, 0, 1, 0},            {53, 32, 0, 0, 32, 0, NONE, 0, 1, 0},
    {54, 0, 1, 4, 0, 0, NONE, 32767, 1, 0},        {101, 8, 1, 0, 0, 0, NONE, 0, 0, 0},
    {116, 0, 0, 0, 0, 0, NONE, 0, 0, 0},           {117, 8, 1, 0, 0, 0, NONE, 0, 0, 0},
    {119, 8, 1, 0, 0, 32635, NONE, 32767, 0, 0},   {120, 104, 13, 0, 0, 0, NONE, 0, 0, 0},
    {121, 0, 0, 0, 0, 0, NONE, 0, 0, 0},           {122, 0, 0, 0, 0, 0, NONE, 0, 0, 0},
};

// Starts from a zeroed descriptor, so cinfo is null until a test sets it; the record and array
// tests must do that before they ask for a composite length.
ntype desc(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

}  // namespace

TEST(Ntype, PerCodeTableAsGiven) {
  // Marks the codes that have a row. The size only has to exceed 122, the highest row code, and
  // the sweep checks c < 200 before it reads an entry.
  bool listed[200] = {};
  for (const Row& r : ROWS) {
    listed[r.code] = true;
    // The length 77 occurs nowhere in the table, so an answer of 77 shows that the declared length
    // was returned, and any other answer shows that the code alone decided.
    const ntype t = desc(r.code, 77);
    EXPECT_EQ(ntype_get_dop_length_by_plsql_type(r.code), r.node) << r.code;
    EXPECT_EQ(ntype_get_length_low(r.code), r.words) << r.code;
    EXPECT_EQ(ntype_get_length(&t), r.words) << r.code;
    EXPECT_EQ(ntype_get_bdta_len_low(r.code), r.batch) << r.code;
    EXPECT_EQ(ntype_get_bdta_len(&t), r.batch) << r.code;
    EXPECT_EQ(ntype_get_mem_len_low(r.code), r.code >= 3 ? r.mem : 0) << r.code;
    EXPECT_EQ(ntype_get_max_len(&t), r.max == DECL ? 77 : r.max) << r.code;
    // The default lengths are read straight from an array, so the index is held to codes 0 to 28;
    // from row 29 on the column holds NONE.
    if (r.code < 29) {
      EXPECT_EQ(ntype_default_len_arr[r.code], r.def) << r.code;
    }
    // Computed display lengths depend on the length and scale in the descriptor, so one number per
    // code cannot state them; DisplayLengths checks them with chosen values.
    if (r.chars != COMP) {
      EXPECT_EQ(ntype_get_char_len(&t), r.chars == DECL ? 77 : r.chars) << r.code;
    }
    EXPECT_EQ(ntype_represent_fixed_flag_arr[r.code], r.fixed) << r.code;
    EXPECT_EQ(ntype_represent_nstr_flag_arr[r.code], r.string) << r.code;
  }
  // Fixed with every size 0: 31, 32, 33; batch bytes 4: 40; NULL's pop size 0.
  for (u16 c : {31, 32, 33}) EXPECT_EQ(ntype_represent_fixed_flag_arr[c], 1) << c;
  EXPECT_EQ(ntype_get_bdta_len_low(40), 4);
  EXPECT_EQ(ntype_get_pop_size_by_plsql_type(29), 0);
  EXPECT_EQ(ntype_get_pop_size_by_plsql_type(8), 2);
  // Everything else is 0, and every table answers 0 outside its range.
  for (u32 c = 0; c < 0x10000; ++c) {
    // The counter is 32 bits wide because a u16 would wrap from 65535 to 0 and never reach the end
    // of the loop.
    const u16 code = static_cast<u16>(c);
    // Leaves out the codes checked through the rows and the four checked by hand just before,
    // whose flags or batch size are not 0.
    if (c < 200 && (listed[c] || c == 31 || c == 32 || c == 33 || c == 40)) continue;
    const ntype t = desc(code, 77);
    // ASSERT ends the test at the first wrong code, where EXPECT could print a failure for each of
    // some 65,000 codes.
    ASSERT_EQ(ntype_get_dop_length_by_plsql_type(code), 0) << c;
    ASSERT_EQ(ntype_get_length_low(code), 0) << c;
    ASSERT_EQ(ntype_get_bdta_len_low(code), 0) << c;
    ASSERT_EQ(ntype_get_mem_len_low(code), 0) << c;
    ASSERT_EQ(ntype_get_max_len(&t), 0) << c;
    ASSERT_EQ(ntype_get_char_len(&t), 0) << c;
    // The functions accept any 16-bit code, but the two flag tables are plain arrays, so they are
    // read only for codes 0 to 122.
    if (c < 123) {
      ASSERT_EQ(ntype_represent_fixed_flag_arr[c], 0) << c;
      ASSERT_EQ(ntype_represent_nstr_flag_arr[c], 0) << c;
    }
  }
}

TEST(Ntype, DisplayLengths) {
  // A decimal with neither precision nor scale has a fixed display length. With a precision it is
  // that plus two: 10 gives 12, and 18 gives 20 for the 64-bit form.
  ntype t = desc(NTYPE_DEC);
  EXPECT_EQ(ntype_get_char_len(&t), 130);
  t = desc(NTYPE_DEC, 10, 2);
  EXPECT_EQ(ntype_get_char_len(&t), 12);
  // Scale 129 with precision 53 is the pair ntype_is_float_dec accepts further down; here only one
  // is added to the precision, giving 54.
  t = desc(NTYPE_DEC, 53, 129);
  EXPECT_EQ(ntype_get_char_len(&t), 54);
  t = desc(NTYPE_DEC_INT64, 18, 4);
  EXPECT_EQ(ntype_get_char_len(&t), 20);
  t = desc(NTYPE_CLOB);
  EXPECT_EQ(ntype_get_char_len(&t), 32630);
  // Binary values take two characters per byte plus two more: 2 * 10 + 2 = 22. By that rule 8000
  // bytes would need 16002, so the next case shows the cap.
  t = desc(NTYPE_BINARY, 10);
  EXPECT_EQ(ntype_get_char_len(&t), 22);
  t = desc(NTYPE_VARBINARY, 8000);
  EXPECT_EQ(ntype_get_char_len(&t), 1024);  // the data layer's string limit
  // The longest stored length of a decimal stays 21, as in its row, whatever precision is
  // declared.
  t = desc(NTYPE_DEC, 38, 10);
  EXPECT_EQ(ntype_get_max_len(&t), 21);
}

// A record's length is the sum over its linked fields, and a static array's is the element length
// times the count. A record without fields gives 0.
TEST(Ntype, CompositeLengths) {
  ntype_rec_info rec{};
  ntype r = desc(NTYPE_RECORD);
  r.cinfo = &rec;
  EXPECT_EQ(ntype_get_length2(&r), 0);
  ntype_sarr_info arr{};
  arr.elem = desc(NTYPE_BIGINT);
  arr.count = 3;
  ntype s = desc(NTYPE_SARR);
  s.cinfo = &arr;
  // One BIGINT takes 2 words, so three elements take 6.
  EXPECT_EQ(ntype_get_length2(&s), 6);
  ntype_fld f2{};
  f2.type = s;
  ntype_fld f1{};
  f1.type = desc(NTYPE_VARCHAR, 10);
  f1.next = &f2;
  // The descriptor r already points at rec, so filling rec now changes what the next call adds up:
  // 10 words for the VARCHAR and 6 for the array make 16. The 10 is the word count of the type's
  // row, not the declared length, which happens to be 10 too.
  rec.n_flds = 2;
  rec.flds = &f1;
  EXPECT_EQ(ntype_get_length2(&r), 16);
  const ntype i = desc(NTYPE_INT);
  EXPECT_EQ(ntype_get_length2(&i), 1);
}

TEST(Ntype, DescriptorOfAValue) {
  ntype t;
  dop_dec dec{};
  // While the decimal is still zeroed, the answer is a plain DEC with no precision, even though
  // DEC_INT was asked for.
  ntype_get_data_ntype(NTYPE_DEC_INT, &dec, &t);
  EXPECT_EQ(t.code, NTYPE_DEC);
  EXPECT_EQ(t.len, 0);
  EXPECT_EQ(t.scale, 0);
  dec.state = DOP_STATE_VALUE;
  ASSERT_EQ(xdec_from_char(dop_xdec(&dec), "123.45", 6), 0);
  // With a value present the requested code is kept and the digits are counted: 123.45 has five
  // digits, two of them after the point.
  ntype_get_data_ntype(NTYPE_DEC_INT64, &dec, &t);
  EXPECT_EQ(t.code, NTYPE_DEC_INT64);
  EXPECT_EQ(t.len, 5);
  EXPECT_EQ(t.scale, 2);
  dop_ivdt iv{};
  // An interval that holds no value gets the default scale 1574; the length is 24 either way.
  ntype_get_data_ntype(NTYPE_INTERVAL_DT, &iv, &t);
  EXPECT_EQ(t.scale, 1574);
  EXPECT_EQ(t.len, 24);
  iv.state = DOP_STATE_VALUE;
  // Once the state says there is a value, the scale comes from the last four of its 24 bytes, at
  // offset 20. The number differs from 1574 so that the default cannot pass for it.
  const u32 word = 0x0962;
  std::memcpy(iv.value + 20, &word, 4);
  ntype_get_data_ntype(NTYPE_INTERVAL_DT, &iv, &t);
  EXPECT_EQ(t.scale, 0x0962);
  dop_ivym ym{};
  ym.state = DOP_STATE_NULL2;
  ntype_get_data_ntype(NTYPE_INTERVAL_YM, &ym, &t);
  EXPECT_EQ(t.scale, 294);
  dop_datetime dt{};
  // The lengths 12 and 8 are the def column of ROWS for these two types. The max column has 9 and
  // 10, which is what ntype_adjust writes in the next test.
  ntype_get_data_ntype(NTYPE_DATETIME2, &dt, &t);
  EXPECT_EQ(t.scale, 6);
  EXPECT_EQ(t.len, 12);
  ntype_get_data_ntype(NTYPE_DATETIME_TZ, &dt, &t);
  EXPECT_EQ(t.len, 8);
}

TEST(Ntype, AdjustFixedLengths) {
  // Fixed-size types get their length from the code, and the date and time types with a precision
  // keep their scale. VARCHAR length 0 becomes 1 and an ordinary scale is cleared, but pairs such
  // as VARCHAR 512 with scale 6 or VARBINARY 0 with scale 0x1000 pass through untouched. BIT keeps
  // its length and loses its scale.
  struct Case {
    ntype in;
    u16 len, scale;
  } cases[] = {
      {desc(NTYPE_TIME, 0, 3), 5, 3},         {desc(NTYPE_DATETIME, 0, 6), 8, 6},
      {desc(NTYPE_INTERVAL_YM, 0, 294), 12, 294}, {desc(NTYPE_INTERVAL_DT, 1, 1574), 24, 1574},
      {desc(NTYPE_TIME_TZ, 0, 6), 7, 6},      {desc(NTYPE_DATETIME_TZ, 0, 6), 10, 6},
      {desc(NTYPE_DATETIME2, 0, 9), 9, 9},    {desc(NTYPE_DATETIME2_TZ, 0, 9), 11, 9},
      {desc(NTYPE_CHAR, 20, 7), 20, 7},       {desc(NTYPE_VARCHAR, 0, 3), 1, 0},
      {desc(NTYPE_VARBINARY, 30, 2), 30, 0},  {desc(NTYPE_TINYINT, 9, 1), 1, 0},
      {desc(NTYPE_SMALLINT), 2, 0},           {desc(NTYPE_REAL), 4, 0},
      {desc(NTYPE_BIGINT), 8, 0},             {desc(NTYPE_DOUBLE), 8, 0},
      {desc(NTYPE_DATE, 0, 5), 3, 0},         {desc(NTYPE_ROWID), 12, 0},
      {desc(NTYPE_DEC, 10, 2), 10, 2},        {desc(NTYPE_BLOB, 0, 0x2000), 0, 0x2000},
      {desc(NTYPE_VARCHAR, 512, 6), 512, 6},  {desc(NTYPE_VARBINARY, 0, 0x1000), 0, 0x1000},
      {desc(NTYPE_CLOB, 0, 8), 0, 8},         {desc(NTYPE_RECORD, 3, 3), 3, 3},
      {desc(NTYPE_BIT, 5, 1), 5, 0},
  };
  // ntype_adjust rewrites the descriptor it is given, so the loop takes each case by non-const
  // reference and compares the input field afterwards.
  for (Case& c : cases) {
    ntype_adjust(nullptr, &c.in);
    EXPECT_EQ(c.in.len, c.len) << c.in.code;
    EXPECT_EQ(c.in.scale, c.scale) << c.in.code;
  }
  ntype a{};
  const ntype elem = desc(NTYPE_VARCHAR, 20, 3);
  // An array descriptor reuses its fields: len holds the element count and scale the element's
  // code. cinfo is no pointer here but the element's length and scale packed together, 20 * 65536
  // + 3 = 1310723, so it must not be dereferenced.
  ntype_set_array_ntype(&a, &elem, 5);
  EXPECT_EQ(a.code, NTYPE_ARR);
  EXPECT_EQ(a.len, 5);
  EXPECT_EQ(a.scale, NTYPE_VARCHAR);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.cinfo), (20u << 16) | 3u);
}

TEST(Ntype, PseudoFieldDescriptors) {
  // Before the init call there is nothing to hand out, so the lookup gives null. This holds only
  // while no earlier test in the process has left the descriptors initialised.
  EXPECT_EQ(ntype_get_oid_or_rowinfo_tp(0xFFF1, 0), nullptr);
  qzenv env = qz_test::make_env();
  ASSERT_EQ(ntype_oid_rowinfo_type_init(&env), 0);
  EXPECT_EQ(ntype_get_oid_or_rowinfo_tp(0xFFF1, 0)->code, NTYPE_BLOB);
  EXPECT_EQ(ntype_get_oid_or_rowinfo_tp(0xFFF1, 0)->len, 0x8000);
  // For this field the second argument picks the length: 1024 when it is 1, and 16 when it is 0.
  EXPECT_EQ(ntype_get_oid_or_rowinfo_tp(0xFFF2, 1)->len, 1024);
  EXPECT_EQ(ntype_get_oid_or_rowinfo_tp(0xFFF2, 0)->len, 16);
  EXPECT_EQ(ntype_get_oid_or_rowinfo_tp(3, 0)->code, NTYPE_ROWID);
  EXPECT_EQ(ntype_get_oid_or_rowinfo_tp(3, 0)->len, 12);
  nytpe_oid_rowinfo_type_deinit(&env);
  EXPECT_EQ(global_ntype_objtab_tp, nullptr);
}

TEST(Ntype, CodeSetPredicates) {
  // Collects the codes below 200 that a predicate accepts. Comparing the whole list catches a code
  // wrongly accepted as well as one missing; codes from 200 up are not tried.
  auto set_of = [](i32 (*p)(u16)) {
    std::vector<u16> v;
    for (u16 c = 0; c < 200; ++c)
      if (p(c)) v.push_back(c);
    return v;
  };
  using V = std::vector<u16>;
  EXPECT_EQ(set_of(ntype_is_pltype), (V{101, 116, 117, 119, 120, 121, 122}));
  EXPECT_EQ(set_of(ntype_is_present_by_integer), (V{3, 5, 6, 7}));
  EXPECT_EQ(set_of(ntype_is_integer), (V{3, 5, 6, 7, 8}));
  EXPECT_EQ(set_of(ntype_is_digit), (V{5, 6, 7, 8, 9, 10, 11, 24, 25}));
  EXPECT_EQ(set_of(ntype_is_interval), (V{20, 21}));
  EXPECT_EQ(set_of(ntype_is_binary), (V{17, 18}));
  EXPECT_EQ(set_of(ntype_is_time), (V{15, 22}));
  EXPECT_EQ(set_of(ntype_is_date_tz), (V{22, 23, 27}));
  EXPECT_EQ(set_of(ntype_is_define_datetime), (V{16, 26}));
  EXPECT_EQ(set_of(ntype_is_define_datetime_tz), (V{23, 27}));
  EXPECT_EQ(set_of(ntype_is_packable), (V{1, 2, 7, 8, 9, 11, 14, 17, 18, 24, 25}));
  EXPECT_EQ(set_of(ntype_can_be_json_path), (V{0, 1, 2, 29, 54}));
  EXPECT_EQ(ntype_is_packable_vertical(12) + ntype_is_packable_vertical(19), 0);
  EXPECT_EQ(ntype_is_packable_vertical(13), 1);
  // For code 16 the scale decides: 7 is accepted, while 0x1006 is not although it is the larger
  // number, so a plain "greater than 6" would be wrong. Code 26 is refused even with scale 9.
  EXPECT_EQ(ntype_is_dt2_low(16, 7), 1);
  EXPECT_EQ(ntype_is_dt2_low(16, 0x1006), 0);
  EXPECT_EQ(ntype_is_dt2_tz_low(23, 9), 1);
  EXPECT_EQ(ntype_is_dt2_low(26, 9), 0);

  qzenv env = qz_test::make_env();
  EXPECT_EQ(ntype_is_datetime(&env, 22), 0);
  EXPECT_EQ(ntype_is_datetime(&env, 14), 1);
  EXPECT_EQ(ntype_is_datetime_with_prec(&env, 14), 0);
  EXPECT_EQ(ntype_is_datetime_with_prec(&env, 22), 1);
  // The setting belongs to the process, not to env, and the predicate follows it at the next call:
  // code 22 was refused a moment ago and is accepted in mode 1. It must be back at 0 before other
  // tests run.
  ini_set_value(INI_COMPATIBLE_MODE, 1);
  EXPECT_EQ(ntype_is_datetime(&env, 22), 1);
  ini_set_value(INI_COMPATIBLE_MODE, 2);
  ntype e = desc(NTYPE_VARCHAR);
  EXPECT_EQ(ntype_is_empty_str(&env, &e), 1);
  ini_set_value(INI_COMPATIBLE_MODE, 0);
  EXPECT_EQ(ntype_is_empty_str(&env, &e), 0);

  // The limit lies between 500 and 501: a longer CHAR is treated as varchar2 unless
  // INI_CHAR_FIX_STORAGE is on.
  ntype c500 = desc(NTYPE_CHAR, 500), c501 = desc(NTYPE_CHAR, 501), c7 = desc(NTYPE_CHAR, 7);
  EXPECT_EQ(ntype_is_varchar2(&env, &c500), 0);
  EXPECT_EQ(ntype_is_varchar2(&env, &c501), 1);
  EXPECT_EQ(ntype_is_varchar2(&env, &c7), 0);
  ini_set_value(INI_CHAR_FIX_STORAGE, 1);
  EXPECT_EQ(ntype_is_varchar2(&env, &c501), 0);
  ini_set_value(INI_CHAR_FIX_STORAGE, 0);

  // The pair of length 512 and scale 6 is refused by both predicates although it is longer than
  // 48, so length alone does not settle the answer. For ordinary text, out-of-line form starts at
  // 48.
  ntype bfile = desc(NTYPE_VARCHAR, 512, 6), v48 = desc(NTYPE_VARCHAR, 48), v47 = desc(NTYPE_VARCHAR, 47);
  EXPECT_EQ(ntype_can_be_json_string(&bfile), 0);
  EXPECT_EQ(ntype_can_be_json_string(&v48), 1);
  EXPECT_EQ(ntype_can_using_outtext(&v48), 1);
  EXPECT_EQ(ntype_can_using_outtext(&v47), 0);
  EXPECT_EQ(ntype_can_using_outtext(&bfile), 0);
  ntype n00 = desc(NTYPE_DEC), f53 = desc(NTYPE_DEC, 53, 129), cl = desc(NTYPE_CHAR, 10, 8);
  EXPECT_EQ(ntype_is_number_00(&n00), 1);
  EXPECT_EQ(ntype_is_float_dec(&env, &f53), 1);
  EXPECT_EQ(ntype_is_clen(&env, &cl), 1);
  EXPECT_EQ(ntype_is_fix_clen(&env, &cl), 1);
  // The order of the arguments matters: BIGINT followed by INT is compatible, the reverse is not.
  ntype i8 = desc(NTYPE_BIGINT, 8), i4 = desc(NTYPE_INT, 4);
  EXPECT_EQ(ntype_is_real_compatible(&i8, &i4), 1);
  EXPECT_EQ(ntype_is_real_compatible(&i4, &i8), 0);
  EXPECT_EQ(ntype_is_real_compatible(&i8, &v48), 0);
  EXPECT_EQ(ntype_param_can_cvt_double_to_dec(10, 0x100), 1);
  EXPECT_EQ(ntype_param_can_cvt_double_to_dec(11, 1), 0);
  EXPECT_EQ(ntype_param_is_double_to_dec(9, 11), 1);
  EXPECT_EQ(ntype_check_date_to_oracle_date(nullptr, 14, 16), 1);
  EXPECT_EQ(ntype_check_date_to_oracle_date_for_desc(nullptr, 14), 0);
}

TEST(Ntype, OverflowChecks) {
  // Each check is tried at or next to the edge of its range, and the two ends differ: -128 fits in
  // a byte while 128 does not.
  EXPECT_EQ(ntype_is_tint_overflow(128), EC_DATA_OVERFLOW);
  EXPECT_EQ(ntype_is_tint_overflow(-128), 0);
  EXPECT_EQ(ntype_is_sint_overflow(32767), 0);
  EXPECT_EQ(ntype_is_sint_overflow(-32769), EC_DATA_OVERFLOW);
  EXPECT_EQ(ntype_is_lint_overflow(2147483648LL), EC_DATA_OVERFLOW);
  EXPECT_EQ(ntype_is_lint_overflow(-2147483648LL), 0);
  // The low end, minus 2^63, is exact as a double and fits. The largest 64-bit integer has no
  // exact double, so the first value refused at the top is 2^63 itself.
  EXPECT_EQ(ntype_is_lint64_overflow(-9223372036854775808.0), 0);
  EXPECT_EQ(ntype_is_lint64_overflow(9223372036854775808.0), EC_DATA_OVERFLOW);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // An integer cannot hold NaN, so the integer check refuses it, while the double and float checks
  // let it through and refuse only magnitudes that are too large.
  EXPECT_EQ(ntype_is_lint64_overflow(nan), EC_DATA_OVERFLOW);
  EXPECT_EQ(ntype_is_double_overflow(nan), 0);
  EXPECT_EQ(ntype_is_double_overflow(-inf), EC_DATA_OVERFLOW);
  EXPECT_EQ(ntype_is_double_overflow(1.7976931348623157e308), 0);
  EXPECT_EQ(ntype_is_float_overflow(nan), 0);
  // This decimal lies slightly above the largest float but rounds down to it, so it is accepted.
  EXPECT_EQ(ntype_is_float_overflow(3.4028235e38), 0);
  EXPECT_EQ(ntype_is_float_overflow(3.5e38), EC_DATA_OVERFLOW);
  EXPECT_EQ(ntype_is_float_overflow(-inf), EC_DATA_OVERFLOW);
  // The rounding boundary: the largest float plus half its last step
  // rounds to infinity, anything below it to the largest float.
  const double flt_max = std::ldexp(2.0 - std::ldexp(1.0, -23), 127), half_step = std::ldexp(1.0, 103);
  EXPECT_EQ(flt_max, static_cast<double>(std::numeric_limits<float>::max()));
  // The two checks sit on either side of the boundary: the nearest double below the sum passes and
  // the sum itself fails. The failing one is negative, so the sign is covered as well.
  EXPECT_EQ(ntype_is_float_overflow(std::nextafter(flt_max + half_step, 0.0)), 0);
  EXPECT_EQ(ntype_is_float_overflow(-(flt_max + half_step)), EC_DATA_OVERFLOW);
}
