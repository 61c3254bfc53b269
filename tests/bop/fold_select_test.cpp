// Fold selectors: every type code under both families, the case rule and
// its forcing flags, the modes, the descriptor forms, and the combination
// of folds.
#include <gtest/gtest.h>

#include "qz/fold.h"
#include "support/qzenv.h"

namespace {

// Copies the whole settings global on construction and writes it back on scope exit, so a test may
// change any field and still leave the next test the values it found.
struct Settings {
  dta_var saved = global_dta_var;
  ~Settings() { global_dta_var = saved; }
};

// One type code with the function expected from the three selectors, each with the FNV-1a switch
// off and on. For strings and LOBs the second selector returns the family the first one does not.
// For fixed-width types the first selector ignores the switch and the other two return the FNV-1a
// member either way.
struct Row {
  u16 t;
  bfd_fold_fn f_off, f_on, f2_off, f2_on, f3_off, f3_on;
};

// Case-sensitive flag 1, no forcing flags, modes 0.
const Row ROWS[] = {
    {0, bfd_varlen_cs, bfd_varlen_cs_fnv1a, bfd_varlen_cs_fnv1a, bfd_varlen_cs, bfd_varlen_cs_with_blank_fnv1a,
     bfd_varlen_with_blank_cs},
    {1, bfd_varlen_cs, bfd_varlen_cs_fnv1a, bfd_varlen_cs_fnv1a, bfd_varlen_cs, bfd_varlen_cs_with_blank_fnv1a,
     bfd_varlen_with_blank_cs},
    {2, bfd_varlen_cs, bfd_varlen_cs_fnv1a, bfd_varlen_cs_fnv1a, bfd_varlen_cs, bfd_varlen_cs_with_blank_fnv1a,
     bfd_varlen_with_blank_cs},
    {3, bfd_l4, bfd_l4, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a},
    {4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {5, bfd_l4, bfd_l4, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a},
    {6, bfd_l4, bfd_l4, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a},
    {7, bfd_ge4, bfd_ge4, bfd_ge4_fnv1a, bfd_ge4_fnv1a, bfd_ge4_fnv1a, bfd_ge4_fnv1a},
    {8, bfd_int64, bfd_int64, bfd_int64_fnv1a, bfd_int64_fnv1a, bfd_int64_fnv1a, bfd_int64_fnv1a},
    {9, bfd_dec, bfd_dec, bfd_dec_fnv1a, bfd_dec_fnv1a, bfd_dec_fnv1a, bfd_dec_fnv1a},
    {10, bfd_ge4, bfd_ge4, bfd_ge4_fnv1a, bfd_ge4_fnv1a, bfd_ge4_fnv1a, bfd_ge4_fnv1a},
    {11, bfd_double, bfd_double, bfd_double_fnv1a, bfd_double_fnv1a, bfd_double_fnv1a, bfd_double_fnv1a},
    {12, bfd_blob_cs, bfd_blob_cs_fnv1a, bfd_blob_cs_fnv1a, bfd_blob_cs, bfd_blob_cs_fnv1a, bfd_blob_cs},
    {13, bfd_l4, bfd_l4, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a},
    {14, bfd_date, bfd_date, bfd_date_fnv1a, bfd_date_fnv1a, bfd_date_fnv1a, bfd_date_fnv1a},
    {15, bfd_time, bfd_time, bfd_time_fnv1a, bfd_time_fnv1a, bfd_time_fnv1a, bfd_time_fnv1a},
    {16, bfd_datetime, bfd_datetime, bfd_datetime_fnv1a, bfd_datetime_fnv1a, bfd_datetime_fnv1a,
     bfd_datetime_fnv1a},
    {17, bfd_varlen_cs, bfd_varlen_cs_fnv1a, bfd_varlen_cs_fnv1a, bfd_varlen_cs, bfd_varlen_cs_with_blank_fnv1a,
     bfd_varlen_with_blank_cs},
    {18, bfd_varlen_cs, bfd_varlen_cs_fnv1a, bfd_varlen_cs_fnv1a, bfd_varlen_cs, bfd_varlen_cs_with_blank_fnv1a,
     bfd_varlen_with_blank_cs},
    {19, bfd_clob_cs, bfd_clob_cs_fnv1a, bfd_clob_cs_fnv1a, bfd_clob_cs, bfd_clob_cs_fnv1a, bfd_clob_cs},
    {20, bfd_ivym, bfd_ivym, bfd_ivym_fnv1a, bfd_ivym_fnv1a, bfd_ivym_fnv1a, bfd_ivym_fnv1a},
    {21, bfd_ivdt, bfd_ivdt, bfd_ivdt_fnv1a, bfd_ivdt_fnv1a, bfd_ivdt_fnv1a, bfd_ivdt_fnv1a},
    {22, bfd_time_with_tz, bfd_time_with_tz, bfd_time_with_tz_fnv1a, bfd_time_with_tz_fnv1a, bfd_time_with_tz_fnv1a,
     bfd_time_with_tz_fnv1a},
    {23, bfd_datetime_with_tz, bfd_datetime_with_tz, bfd_datetime_with_tz_fnv1a, bfd_datetime_with_tz_fnv1a,
     bfd_datetime_with_tz_fnv1a, bfd_datetime_with_tz_fnv1a},
    {24, bfd_dec, bfd_dec, bfd_dec_fnv1a, bfd_dec_fnv1a, bfd_dec_fnv1a, bfd_dec_fnv1a},
    {25, bfd_dec, bfd_dec, bfd_dec_fnv1a, bfd_dec_fnv1a, bfd_dec_fnv1a, bfd_dec_fnv1a},
    {26, bfd_datetime, bfd_datetime, bfd_datetime_fnv1a, bfd_datetime_fnv1a, bfd_datetime_fnv1a,
     bfd_datetime_fnv1a},
    {27, bfd_datetime_with_tz, bfd_datetime_with_tz, bfd_datetime_with_tz_fnv1a, bfd_datetime_with_tz_fnv1a,
     bfd_datetime_with_tz_fnv1a, bfd_datetime_with_tz_fnv1a},
    {28, bfd_rowid, bfd_rowid, bfd_rowid_fnv1a, bfd_rowid_fnv1a, bfd_rowid_fnv1a, bfd_rowid_fnv1a},
    {29, bfd_l4, bfd_l4, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a, bfd_l4_fnv1a},
    {30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {54, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {117, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Codes whose row holds nullptr must come back as nullptr from the three selectors, not as some
// default fold.
TEST(FoldSelect, EveryCellOfTheTables) {
  Settings s;
  qzenv env = qz_test::make_env();
  global_dta_var.case_sensitive = 1;
  global_dta_var.blank_significant = 0;
  global_dta_var.space_compare_mode = 0;
  global_dta_var.double_mode = 0;
  global_dta_var.compatible_mode = 0;
  for (u8 sw : {0, 1, 2}) {  // 2 counts as off
    global_dta_var.fnv1a_hash = sw;
    const bool on = sw == 1;
    for (const Row& r : ROWS) {
      // Names the failing cell as one number, type code times ten plus switch value: 122 is type
      // 12 with the switch at 2.
      SCOPED_TRACE(r.t * 10 + sw);
      EXPECT_EQ(bfd_get_fold_fun(&env, r.t, 0), on ? r.f_on : r.f_off);
      EXPECT_EQ(bfd_get_fold_fun2(&env, r.t, 0), on ? r.f2_on : r.f2_off);
      EXPECT_EQ(bfd_get_fold_fun3(&env, r.t, 0), on ? r.f3_on : r.f3_off);
    }
  }
}

// The settings build up from top to bottom and each expectation depends on what was assigned above
// it, so moving a line changes what it checks.
TEST(FoldSelect, CaseRuleModesAndDescriptors) {
  Settings s;
  qzenv env = qz_test::make_env();
  global_dta_var.fnv1a_hash = 0;
  global_dta_var.case_sensitive = 1;
  EXPECT_EQ(bfd_get_fold_fun(&env, 2, BFD_SEL_FORCE_NCS), bfd_varlen_ncs);
  // With both forcing flags given, the case-sensitive one wins.
  EXPECT_EQ(bfd_get_fold_fun(&env, 2, BFD_SEL_FORCE_NCS | BFD_SEL_FORCE_CS), bfd_varlen_cs);
  global_dta_var.case_sensitive = 0;
  EXPECT_EQ(bfd_get_fold_fun(&env, 1, 0), bfd_varlen_ncs);
  EXPECT_EQ(bfd_get_fold_fun(&env, 1, BFD_SEL_FORCE_CS), bfd_varlen_cs);
  // Forcing case-sensitivity works for type 1 but not for type 12, which keeps following the
  // setting, here 0.
  EXPECT_EQ(bfd_get_fold_fun(&env, 12, BFD_SEL_FORCE_CS), bfd_blob_ncs);
  EXPECT_EQ(bfd_get_fold_fun(&env, 19, 0), bfd_clob_ncs);
  EXPECT_EQ(bfd_get_fold_fun(&env, 17, 0), bfd_varlen_cs);  // binaries stay case-sensitive
  EXPECT_EQ(bfd_get_fold_fun2(&env, 0, 0), bfd_varlen_ncs_fnv1a);
  EXPECT_EQ(bfd_get_fold_fun3(&env, 0, 0), bfd_varlen_ncs_with_blank_fnv1a);
  global_dta_var.case_sensitive = 1;
  // VARCHAR through the second selector: blanks count under SPACE_COMPARE_MODE.
  EXPECT_EQ(bfd_get_fold_fun2(&env, 2, 0), bfd_varlen_cs_fnv1a);
  // Only type 2 reacts to this mode; type 1 keeps the trimming member two lines below.
  global_dta_var.space_compare_mode = 1;
  EXPECT_EQ(bfd_get_fold_fun2(&env, 2, 0), bfd_varlen_cs_with_blank_fnv1a);
  EXPECT_EQ(bfd_get_fold_fun2(&env, 1, 0), bfd_varlen_cs_fnv1a);
  global_dta_var.space_compare_mode = 0;
  // Either setting is enough by itself: space_compare_mode is back at 0, and type 2 still gets the
  // member that counts blanks. The value stays 1 to the end of the test.
  global_dta_var.blank_significant = 1;
  EXPECT_EQ(bfd_get_fold_fun2(&env, 2, 0), bfd_varlen_cs_with_blank_fnv1a);
  // Changes the first selector alone; the second keeps its FNV-1a double member.
  global_dta_var.double_mode = 1;
  EXPECT_EQ(bfd_get_fold_fun(&env, 11, 0), bfd_double_lpq);
  EXPECT_EQ(bfd_get_fold_fun2(&env, 11, 0), bfd_double_fnv1a);
  // In this mode type 18 gets the same function from the three selectors, so the split between the
  // two families disappears for it.
  global_dta_var.compatible_mode = 3;
  for (auto sel : {bfd_get_fold_fun, bfd_get_fold_fun2, bfd_get_fold_fun3}) {
    EXPECT_EQ(sel(&env, 18, 0), bfd_get_binary_fold_in_sqlserver_mode);
  }
  // The vector flag acts on the first selector, under both switch values, while the second one
  // ignores it and returns the blob fold.
  EXPECT_EQ(bfd_get_fold_fun(&env, 12, BFD_SEL_VECTOR), bfd_vector);
  EXPECT_EQ(bfd_get_fold_fun2(&env, 12, BFD_SEL_VECTOR), bfd_blob_cs_fnv1a);
  global_dta_var.fnv1a_hash = 1;
  EXPECT_EQ(bfd_get_fold_fun(&env, 12, BFD_SEL_VECTOR), bfd_vector_fnv1a);
  global_dta_var.fnv1a_hash = 0;
  struct D {
    u16 code, len, scale;
    bfd_fold_fn want;
  };
  // Selection by descriptor also looks at length and scale. Length 1 turns type 0 into the
  // one-character fold. Scale 21 gives the vector fold, and so does 0x115, whose low byte 0x15 is
  // 21, while scale 0 stays a blob although the flag is passed. Type 14 takes the four-byte fold,
  // types 22, 23 and 27 lose their time zone forms, and type 11 gives the plain double fold even
  // with double_mode still at 1.
  for (const D& d : {D{0, 1, 0, bfd_char1}, D{0, 2, 0, bfd_varlen_cs}, D{11, 8, 0, bfd_double},
                     D{12, 0, 21, bfd_vector}, D{12, 0, 0x115, bfd_vector}, D{12, 0, 0, bfd_blob_cs},
                     D{14, 0, 0, bfd_ge4}, D{15, 0, 0, bfd_time}, D{22, 0, 0, bfd_time}, D{16, 0, 0, bfd_datetime},
                     D{23, 0, 0, bfd_datetime}, D{26, 0, 0, bfd_datetime}, D{27, 0, 0, bfd_datetime},
                     D{7, 4, 0, bfd_ge4}, D{4, 0, 0, nullptr}, D{40, 0, 0, nullptr}}) {
    ntype t{};
    t.code = d.code;
    t.len = d.len;
    t.scale = d.scale;
    EXPECT_EQ(bfd_get_fold_fun_with_len(&env, &t, BFD_SEL_VECTOR), d.want) << d.code << "/" << d.scale;
  }
}

// The output array is also the input: its old contents seed the result. The expected numbers fit h
// = 4 * h + fold. From 0 the steps are 1, 6, 27; from 1 they are 5, 22, 91.
TEST(FoldSelect, MakeupFolds) {
  const u32 f[3] = {1, 2, 3};
  const u32* rows[2] = {f, f};
  u32 out[2] = {0, 1};
  bfd_makeup_folds(rows, 3, out, 2);
  EXPECT_EQ(out[0], 27u);
  EXPECT_EQ(out[1], 91u);
  // With no folds to combine the seed must survive, so out[0] keeps the 27 of the call before.
  bfd_makeup_folds(rows, 0, out, 2);
  EXPECT_EQ(out[0], 27u);
}

}  // namespace
