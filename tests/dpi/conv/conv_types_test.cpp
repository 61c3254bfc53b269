// Type numberings, classification, mappings and per-type sizes, checked
// over the whole id range against tables written from the type
// definitions (not from the library's own tables).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dpi/conv_fixture.h"

// These are checked at compile time because the conversion tests compare elements byte by byte: a
// changed size or offset would invalidate the expected bytes.
static_assert(sizeof(dpi_date_t) == 6 && sizeof(dpi_time_t) == 6, "date and time structures");
static_assert(sizeof(dpi_timestamp_t) == 16 && offsetof(dpi_timestamp_t, fraction) == 12, "timestamp structure");
// Three bytes come before the value and 16 hold it, 19 in all, so there is no padding.
static_assert(sizeof(dpi_numeric_t) == 19 && offsetof(dpi_numeric_t, val) == 3, "numeric structure");
static_assert(sizeof(dpi_interval_t) == 28 && offsetof(dpi_interval_t, intval) == 8, "interval structure");
// The union starts at 8, and four 4-byte fields from day to second come before the fraction: 8 + 4
// * 4 = 24.
static_assert(offsetof(dpi_interval_t, intval.day_second.fraction) == 24, "interval fraction");
static_assert(sizeof(qztime) == 13 && sizeof(interval_ym) == 12 && sizeof(interval_dt) == 24, "stored values");

namespace {

// Fixed lengths by application type (0 variable), from the type table.
const std::map<i32, i32> FIXED = {
    {1, 2},   {2, 2},   {3, 4},   {4, 4},   {5, 4},   {6, 8},   {7, 1},   {8, 1},    {9, 1},    {10, 8},
    {11, 8},  {13, 6},  {14, 6},  {15, 16}, {16, 19}, {31, 8},  {32, 8},  {33, 8},   {34, 8},   {999, 8},
    {1000, 8}, {1002, 8}};

TEST(ConvTypes, ApplicationTypesOverTheWholeIdRange) {
  // The range runs well past the defined ids on both sides, so the answer for unknown ids is fixed
  // as well.
  for (i32 id = -40; id <= 1100; ++id) {
    const dpi_ctype c = static_cast<dpi_ctype>(id);
    // The thirteen interval types, 17 to 29, share one structure of 28 bytes and are handled here
    // instead of in the table.
    i32 fixed = FIXED.count(id) ? FIXED.at(id) : (id >= 17 && id <= 29 ? 28 : 0);
    EXPECT_EQ(dpi_get_fix_ctype_len(c), fixed) << id;
    EXPECT_EQ(dpi_ctype_is_fix_len(c), fixed != 0 ? 1 : 0) << id;
    // Only these four ids are refused. Undefined ids such as -40 are expected to count as valid,
    // so a result of 1 does not prove that a type exists.
    const bool refused = id == 999 || id == 1000 || id == 1001 || id == 1003;
    EXPECT_EQ(dpi_is_valid_c_type(c), refused ? 0 : 1) << id;
    EXPECT_EQ(dpi_ctype_is_obj(c), id >= 31 && id <= 34 ? 1 : 0) << id;
  }
}

TEST(ConvTypes, DefaultSqlTypeOfEachApplicationType) {
  // Indexed by application type, from 0 to 34. Ids outside the table give 54, apart from 1002,
  // which gives 1000.
  const i32 sql[35] = {2,   6,   6,   7,   7,   10,  11,  3,   5,   5,   8,   8,   17,  14,  15,  16,  9,   100,
                       101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 54,  24,  25,  26,  27};
  for (i32 id = -5; id <= 1100; ++id) {
    i32 want = id >= 0 && id < 35 ? sql[id] : id == 1002 ? 1000 : 54;
    EXPECT_EQ(dpi_ctype_dtype_mapping(static_cast<dpi_ctype>(id)), want) << id;
  }
}

TEST(ConvTypes, TypeCodeClassesOverTheWholeRange) {
  for (i32 t = -5; t <= 200; ++t) {
    const bool fixed = (t >= 3 && t <= 11) || (t >= 13 && t <= 16) || (t >= 20 && t <= 23) || (t >= 26 && t <= 28) ||
                       t == 54 || t == 120;
    EXPECT_EQ(dpi_dtype_is_fix_len(t), fixed ? 1 : 0) << t;
    EXPECT_EQ(dpi_dtype_is_lob(t), t == 12 || t == 19 ? 1 : 0) << t;
    EXPECT_EQ(dpi_dtype_is_obj_low(t), t == 117 || t == 119 || t == 121 || t == 122 ? 1 : 0) << t;
    const bool support = (t >= 0 && t <= 3) || (t >= 5 && t <= 23) || (t >= 26 && t <= 28) || t == 54 || t == 117 ||
                         (t >= 119 && t <= 122);
    EXPECT_EQ(dpi_is_support_dtype(t), support ? 1 : 0) << t;
    EXPECT_EQ(dpi_is_sensitive_dtype(t), t >= 0 && t <= 2 ? 1 : 0) << t;
    // A 1 does not mean an unsigned number: the answer is 1 for each code outside 5 to 11, so
    // VARCHAR, code 2, gets it too.
    EXPECT_EQ(dpi_is_type_unsigned(t), t >= 5 && t <= 11 ? 0 : 1) << t;
    // 2 is the answer for the codes 3 to 28 that no test below catches. 12 and 19 lie inside that
    // range and have their own answers.
    i32 search = 2;
    if (t == 12) search = 0;
    else if (t == 19) search = 1;
    else if ((t >= 0 && t <= 2) || t == 4 || t == 24 || t == 25 || t < 3 || t > 28) search = 3;
    EXPECT_EQ(dpi_dtype_search_type(t), search) << t;
    // Codes that share or move to another row of the conversion matrices. Other codes map to
    // themselves, even those that have no row.
    const std::map<i32, i32> rows = {{26, 16}, {27, 23}, {119, 24}, {121, 25}, {117, 26}, {122, 27}};
    EXPECT_EQ(dpi_get_client_dtype(t), rows.count(t) ? rows.at(t) : t) << t;
  }
  // The scale separates the two: type 12 with scale 5 is a class object, with scale 0 a plain
  // BLOB.
  dpi_dtype blob_cls = dtype_of(12, 0, 5), blob = dtype_of(12);
  EXPECT_EQ(dpi_dtype_is_obj(&blob_cls), 1);
  EXPECT_EQ(dpi_dtype_is_obj(&blob), 0);
}

TEST(ConvTypes, DefaultApplicationTypeOfEachColumnType) {
  const std::map<i32, i32> plain = {{3, 7},  {5, 8},  {6, 1},  {7, 3},  {8, 10}, {9, 16}, {10, 5},   {11, 6},
                                    {12, 12}, {13, 3}, {14, 13}, {15, 14}, {16, 15}, {17, 12}, {18, 12}, {24, 31},
                                    {25, 32}, {26, 33}, {27, 34}, {1000, 1002}};
  for (i32 t = -3; t <= 1100; ++t) {
    // The answer for the interval types depends on the kind in the scale, so they are checked
    // separately below.
    if (t == 20 || t == 21) continue;
    // The concise interval codes map by a fixed distance: 100 gives 17 and 112 gives 29.
    i32 want = plain.count(t) ? plain.at(t) : (t >= 100 && t <= 112 ? t - 83 : 0);
    EXPECT_EQ(dpi_dtype_ctype_mapping(t, 0), want) << t;
  }
  // Indexed by stored kind, whose order differs from that of the application types: kind 1, YEAR
  // TO MONTH, is 23, while kind 2, MONTH, is 18.
  const i32 by_kind[13] = {17, 23, 18, 19, 24, 25, 26, 20, 27, 28, 21, 29, 22};
  for (i32 k = 0; k < 20; ++k) {
    EXPECT_EQ(dpi_dtype_ctype_mapping(20, k << 8), k <= 12 ? by_kind[k] : 0) << k;
    // The kind sits above the low byte, so the filled low byte must not change the answer. Kinds
    // past 12 give 0.
    EXPECT_EQ(dpi_dtype_ctype_mapping(21, k << 8 | 0x96), k <= 12 ? by_kind[k] : 0) << k;
  }
}

TEST(ConvTypes, DatetimeIntervalCodes) {
  for (i32 t = -2; t < 130; ++t) {
    // Codes start at 1 in both ranges: 14 gives 1 and 16 gives 3, 100 gives 1 and 112 gives 13.
    // Other types give 0.
    i32 want = t >= 14 && t <= 16 ? t - 13 : t >= 100 && t <= 112 ? t - 99 : 0;
    EXPECT_EQ(dpi_get_interval_code_from_dtype(t), want);
    i32 cw = t >= 13 && t <= 15 ? t - 12 : t >= 17 && t <= 29 ? t - 16 : 0;
    EXPECT_EQ(dpi_get_interval_code_from_ctype(static_cast<dpi_ctype>(t)), cw);
  }
  for (i32 kind = 1; kind <= 6; ++kind) {
    // Descriptor kinds 3 to 5 use the application numbering and the others the SQL one. Interval
    // code 10 is therefore 26 for the first group and 109 for the second, and date code 1 is 13 or
    // 14.
    const bool app = kind >= 3 && kind <= 5;
    for (i32 code = 0; code <= 14; ++code) {
      EXPECT_EQ(dpi_datetime_interval_2_concise_type(kind, 50, code),
                code >= 1 && code <= 3 ? (app ? 12 + code : 13 + code) : 0);
      EXPECT_EQ(dpi_datetime_interval_2_concise_type(kind, 51, code),
                code >= 1 && code <= 13 ? (app ? 16 + code : 99 + code) : 0);
      EXPECT_EQ(dpi_is_valid_datetime_interval_sub_type(50, code), code >= 1 && code <= 3 ? 1 : 0);
      EXPECT_EQ(dpi_is_valid_datetime_interval_sub_type(51, code), code >= 1 && code <= 13 ? 1 : 0);
    }
  }
  // Only 50 for date-time and 51 for intervals are known as verbose types; 52 gives 0 even with a
  // usable code.
  EXPECT_EQ(dpi_datetime_interval_2_concise_type(3, 52, 1), 0);
}

struct size_case {
  dpi_dtype t;
  i64 col, disp;
};

TEST(ConvTypes, ColumnAndDisplaySizes) {
  // Column sizes follow the text form. TIME with 3 fraction digits is 8 + 1 + 3 = 12, and DAY(2)
  // TO SECOND(6) is 2 + 9 + 7 = 18, or 11 without a fraction. DEC(12,3) displays in 14, with room
  // for sign and point, and binary in two characters a byte, 20 giving 40. The display size of an
  // interval ignores its declared precisions: both DAY TO SECOND cases give 56.
  const size_case cases[] = {
      {dtype_of(3), 1, 1},
      {dtype_of(5), 3, 4},
      {dtype_of(6), 5, 6},
      {dtype_of(13), 5, 6},
      {dtype_of(7), 10, 11},
      {dtype_of(8), 19, 20},
      {dtype_of(9, 12, 3), 12, 14},
      {dtype_of(9, 10, 129), 10, 42},
      {dtype_of(10), 14, 54},
      {dtype_of(11), 53, 54},
      {dtype_of(14), 10, 10},
      {dtype_of(15, 0, 0), 8, 8},
      {dtype_of(15, 0, 3), 12, 12},
      {dtype_of(16, 0, 6), 26, 26},
      {dtype_of(16, 0, 0x1000), 19, 19},
      {dtype_of(26, 0, 0x2009), 29, 29},
      {dtype_of(17, 20), 20, 40},
      {dtype_of(18, 7), 7, 14},
      {dtype_of(21, 24, iv_word(6, 2, 6)), 18, 56},  // DAY(2) TO SECOND(6)
      {dtype_of(21, 24, iv_word(6, 2, 0)), 11, 56},
      {dtype_of(21, 24, iv_word(7, 3, 0)), 3, 28},   // HOUR(3)
      {dtype_of(20, 12, iv_word(1, 4, 0)), 7, 40},
      {dtype_of(21, 24, iv_word(5, 2, 0)), 8, 43},
      {dtype_of(21, 24, iv_word(9, 2, 3)), 12, 54},
      {dtype_of(21, 24, iv_word(9, 2, 0)), 8, 54},
      {dtype_of(21, 24, iv_word(11, 2, 3)), 9, 53},
      {dtype_of(21, 24, iv_word(12, 2, 3)), 6, 33},
      {dtype_of(21, 24, iv_word(12, 2, 0)), 2, 33},
      {dtype_of(21, 24, 13 << 8), 27, 27},
      {dtype_of(22), 27, 27},
      {dtype_of(23), 36, 36},
      {dtype_of(27), 36, 36},
      {dtype_of(28), 12, 18},
      {dtype_of(2, 300), 300, 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dpi_get_column_size_by_dtype(&c.t), c.col) << c.t.type << "/" << c.t.scale;
    EXPECT_EQ(dpi_get_column_display_size_by_dtype(&c.t, 0), c.disp) << c.t.type << "/" << c.t.scale;
  }
  const dpi_dtype dec00 = dtype_of(9);
  // The second argument matters for DEC without precision and scale: with 1 it displays as wide as
  // a DOUBLE, 54, and with 0 it takes 42.
  EXPECT_EQ(dpi_get_column_display_size_by_dtype(&dec00, 1), 54);
  EXPECT_EQ(dpi_get_column_display_size_by_dtype(&dec00, 0), 42);
}

// Gives the descriptor fields of one column type. dec2doub makes a DEC without precision and scale
// appear as DOUBLE, and vmax caps the length of VARCHAR.
dpi_desc_view view_of(const dpi_dtype& t, i32 dec2doub = 0, i32 vmax = -1) {
  dpi_desc_view v;
  // Filled with a pattern so that a field the call fails to set does not pass for an expected 0.
  std::memset(&v, 0x5A, sizeof v);
  dpi_dtype_2_desc_type(&t, dec2doub, vmax, &v);
  return v;
}

TEST(ConvTypes, DescriptorViewOfColumnTypes) {
  // VARCHAR(8000) under VARCHAR_MAXSZ_DESC 4000; scale 8 is a CHAR; -1 no cap.
  auto v = view_of(dtype_of(2, 8000), 0, 4000);
  EXPECT_EQ(v.concise_type, DSQL_VARCHAR);
  EXPECT_EQ(v.length, 4000);
  EXPECT_EQ(v.octet_len, 4000);
  EXPECT_EQ(v.prec, 4000);
  // Scale 9 is capped like scale 0, while scale 3 below keeps the full 8000.
  EXPECT_EQ(view_of(dtype_of(2, 8000, 9), 0, 4000).length, 4000);
  EXPECT_EQ(view_of(dtype_of(2, 8000, 3), 0, 4000).length, 8000);
  v = view_of(dtype_of(2, 8000, 8), 0, 4000);
  EXPECT_EQ(v.type, DSQL_CHAR);
  EXPECT_EQ(v.length, 8000);
  EXPECT_EQ(view_of(dtype_of(2, 8000), 0, -1).length, 8000);
  // BFILE form.
  EXPECT_EQ(view_of(dtype_of(2, 512, 6)).concise_type, DSQL_BFILE);
  // DEC without precision and scale.
  v = view_of(dtype_of(9), 1);
  EXPECT_EQ(v.concise_type, DSQL_DOUBLE);
  EXPECT_EQ(v.prec, 53);
  EXPECT_EQ(v.octet_len, 8);
  v = view_of(dtype_of(9), 0);
  EXPECT_EQ(v.concise_type, DSQL_DEC);
  EXPECT_EQ(v.octet_len, 42);
  EXPECT_EQ(v.length, 0);
  // Scale 129 is reported as it is and takes the fixed length 42, whereas DEC(12,2) needs its
  // precision plus 2, which is 14.
  v = view_of(dtype_of(9, 12, 129));
  EXPECT_EQ(v.scale, 129);
  EXPECT_EQ(v.octet_len, 42);
  EXPECT_EQ(view_of(dtype_of(9, 12, 2)).octet_len, 14);
  // REAL: precision 24 in the view, 14 as the column size.
  v = view_of(dtype_of(10, 4));
  EXPECT_EQ(v.prec, 24);
  EXPECT_EQ(v.length, 24);
  EXPECT_EQ(v.octet_len, 4);
  // Date-time kinds.
  v = view_of(dtype_of(16, 8, 6));
  // type is the general class, 50 for date-time; concise_type and dt_code tell which one it is.
  // Code 3 stands for TIMESTAMP and code 1, below, for DATE.
  EXPECT_EQ(v.type, 50);
  EXPECT_EQ(v.concise_type, DSQL_TIMESTAMP);
  EXPECT_EQ(v.dt_code, 3);
  EXPECT_EQ(v.prec, 6);
  EXPECT_EQ(v.length, 26);
  EXPECT_EQ(v.octet_len, 8);
  v = view_of(dtype_of(14, 3));
  EXPECT_EQ(v.dt_code, 1);
  EXPECT_EQ(v.prec, 0);
  // Intervals.
  v = view_of(dtype_of(21, 24, iv_word(6, 2, 6)));
  EXPECT_EQ(v.type, 51);
  EXPECT_EQ(v.concise_type, DSQL_INTERVAL_DAY_TO_SECOND);
  // Matches the concise numbering: 109 for DAY TO SECOND less 99 is 10.
  EXPECT_EQ(v.dt_code, 10);
  EXPECT_EQ(v.iv_lead_prec, 2);
  // For intervals prec holds the digits of the second's fraction; those of the leading field are
  // kept apart in iv_lead_prec.
  EXPECT_EQ(v.prec, 6);
  EXPECT_EQ(v.length, 18);
  v = view_of(dtype_of(20, 12, iv_word(1, 4, 0)));
  EXPECT_EQ(v.concise_type, DSQL_INTERVAL_YEAR_TO_MONTH);
  EXPECT_EQ(v.prec, 0);
  // Composite and internal codes.
  EXPECT_EQ(view_of(dtype_of(12, 0, 5)).concise_type, DSQL_CLASS);
  EXPECT_EQ(view_of(dtype_of(117)).concise_type, DSQL_ARRAY);
  EXPECT_EQ(view_of(dtype_of(120)).concise_type, DSQL_RSET);
  // This code has no column type of its own in the tables above and is shown as a VARCHAR of 8188.
  v = view_of(dtype_of(41));
  EXPECT_EQ(v.concise_type, DSQL_VARCHAR);
  EXPECT_EQ(v.length, 8188);
  v = view_of(dtype_of(13, 1));
  // length counts the decimal digits, five for this type, while octet_len is the stored length
  // taken from the type, here 1.
  EXPECT_EQ(v.length, 5);
  EXPECT_EQ(v.octet_len, 1);
}

TEST(ConvTypes, ValueLengthWithoutADataBuffer) {
  // A fixed-size target gives its own size and ignores the other two arguments.
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_SLONG, 2, 10), 4);
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_TIMESTAMP, 16, 10), 16);
  // For a binary target and a text column the answer is the third argument.
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_BINARY, 2, 10), 10);
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_DEFAULT, 2, 10), -1);
  // DEFAULT stands for the column's own application type, so DEC gives the 19 bytes of the numeric
  // structure. For text and CLOB, which have no fixed size, the answer is -1.
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_DEFAULT, 9, 10), 19);
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_BINARY, 19, 10), 10);
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_DEFAULT, 19, 10), -1);
  // Intervals become the 28-byte structure in a binary target, so the stored 24 bytes and the
  // given 10 play no part.
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_BINARY, 21, 10), 28);
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_BINARY, 28, 10), 12);
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_BINARY, 22, 10), -1);
  EXPECT_EQ(dpi_get_d2c_val_len(DSQL_C_NCHAR, 7, 10), -1);
}

}  // namespace
