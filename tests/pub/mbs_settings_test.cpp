// The multi-byte library reads the computation settings through its
// accessor: the settings record is attached to it at load, any source can
// take its place, and without one the record's defaults hold.
#include "pub/mbs_settings.h"

#include <string>

#include "calc/calc_var.h"
#include "mbs_test_util.h"

namespace {

using mbs_test::hx;

// The record as the settings module attaches it.
const mbs_settings_source RECORD = {&global_calc_var.char_code, &global_calc_var.case_sensitive,
                                    calc_var_get_case_conversion_enhanced, calc_var_get_compatible_mode,
                                    calc_var_get_oracle_reverse_mode};

// A source of its own: Korean, case-insensitive, no enhanced case
// conversion, compatibility mode 2 with ORA_REVERSE_MODE off.
const i32 KOREAN = 2, INSENSITIVE = 0;
i32 zero(qzenv*) { return 0; }
i32 two(qzenv*) { return 2; }
const mbs_settings_source OWN = {&KOREAN, &INSENSITIVE, zero, two, zero};

class MbsSettings : public mbs_test::MbsTest {
 protected:
  void TearDown() override {
    mbs_settings_attach(&RECORD);
    MbsTest::TearDown();
  }
  static void fill() {
    qz_init_mb_char_fun(nullptr);
    qz_init_mb_char_fun_ex();
  }
};

TEST_F(MbsSettings, TheRecordIsReadFromLoadOn) {
  global_calc_var.char_code = 1;
  global_calc_var.compatible_mode = 2;
  global_calc_var.oracle_reverse_mode = 0;
  fill();
  EXPECT_EQ(qz_mb_char_len_f, qz_utf8_char_len);
  EXPECT_EQ(qz_mb_char_len_f_ex, qz_utf8_char_len_ex);
  std::string t = hx("61 E4 B8 AD 62");
  qz_mbsrev_with_compatible_mode(nullptr, t.data(), 5);
  EXPECT_EQ(t, hx("62 AD B8 E4 61"));  // byte by byte, as the record says
}

TEST_F(MbsSettings, WithoutASourceTheDefaultsHold) {
  global_calc_var.char_code = 1;
  global_calc_var.case_sensitive = 1;
  mbs_settings_attach(nullptr);
  fill();
  EXPECT_EQ(qz_mb_char_len_f, qz_gb18030_char_len);
  EXPECT_EQ(qz_mbsncmp_fun, qz_mbsncmp_ncs);
  std::string t = hx("61 D6 D0 62");
  qz_mbsrev_with_compatible_mode(nullptr, t.data(), 4);
  EXPECT_EQ(t, hx("62 D6 D0 61"));  // by characters
}

TEST_F(MbsSettings, AnotherSourceTakesTheRecordsPlace) {
  mbs_settings_attach(&OWN);
  fill();
  EXPECT_EQ(qz_mb_char_len_f, qz_korean_char_len);
  EXPECT_EQ(qz_mb_char_len_f_ex, qz_korean_char_len_ex);
  // Without the enhanced conversion the Korean comparison folds ASCII only,
  // and like strncasecmp stops at a zero byte both texts share.
  EXPECT_EQ(qz_mbsncmp_f(nullptr, "Ab\0x", "aB\0y", 4), 0);
  EXPECT_LT(qz_mbsncmp_f(nullptr, "Ab", "aC", 2), 0);
  EXPECT_EQ(qz_mbsncmp_with_flag_f(nullptr, "ABC", "abc", 3, QZ_MBS_CMP_NCS), 0);
  std::string t = hx("61 B0 A1 62");
  qz_mbsrev_with_compatible_mode(nullptr, t.data(), 4);
  EXPECT_EQ(t, hx("62 A1 B0 61"));
}

}  // namespace
