// The debug display switches and the shared-storage cluster's forbidden
// rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "support/qzenv.h"

namespace {

TEST(IniSwitches, DebugSwitchesTakeTheirRanges) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  // Switch 3 must stay below this value, so with 8 in place 7 is accepted and 8 refused.
  ini_set_value_low(INI_MAX_PARALLEL_DEGREE, 8, 0);
  struct Case {
    u32 which, value;
    i32 rc;
  } cases[] = {
      {1, 1, 0}, {1, 2, -3503}, {2, 0, 0}, {4, 1, 0}, {4, 5, -3503},
      {3, 7, 0}, {3, 8, -3503},  // below MAX_PARALLEL_DEGREE
      {5, 9, 0}, {0, 9, 0},      // no such switch: nothing
  };
  for (const Case& c : cases) {
    // Read before the call, because a refused value or an unknown switch must leave the reading as
    // it was. Switch 5 with value 9 answers 0 and still reads as before.
    const u32 before = ini_get_global_dbg_show_info(c.which);
    EXPECT_EQ(ini_set_global_dbg_show_info(&env, c.which, c.value), c.rc) << c.which << " " << c.value;
    EXPECT_EQ(ini_get_global_dbg_show_info(c.which), c.rc == 0 && c.which >= 1 && c.which <= 4 ? c.value : before);
  }
  // With the degree at 200 the fixed limit takes over: 128 is below 200 and is refused all the
  // same.
  ini_set_value_low(INI_MAX_PARALLEL_DEGREE, 200, 0);
  EXPECT_EQ(ini_set_global_dbg_show_info(&env, 3, 128), -3503);  // 127 at most
  EXPECT_EQ(ini_set_global_dbg_show_info(&env, 3, 127), 0);
  // The switches are process-wide, so they go back to 0 for later tests.
  for (u32 i = 1; i <= 4; i++) ini_set_global_dbg_show_info(&env, i, 0);
}

TEST(IniSwitches, ClusterForbiddenRows) {
  EXPECT_EQ(ini_rac_forbid_ini(INI_BUFFER), 0);
  static const u32 rows[] = {INI_BUFFER, INI_PORT_NUM};
  // The setter takes a count and an array of row ids. Setting a count of 0 with no array empties
  // the list again, after which BUFFER is no longer forbidden.
  ini_rac_forbid_set(2, rows);
  EXPECT_EQ(ini_rac_forbid_ini(INI_PORT_NUM), 1);
  EXPECT_EQ(ini_rac_forbid_ini(INI_KEEP), 0);
  ini_rac_forbid_set(0, nullptr);
  EXPECT_EQ(ini_rac_forbid_ini(INI_BUFFER), 0);
}

}  // namespace

namespace {

TEST(IniSmall, VisibleRowsAndComparedDefaults) {
  EXPECT_EQ(ini_is_visible(INI_GLOBAL_SVR_KEY), 0);
  EXPECT_EQ(ini_is_visible(INI_TIMEOUT), 0);
  EXPECT_EQ(ini_is_visible(INI_BUFFER), 1);
  IniGuard guard;
  ini_set_default_value_low(&default_ini_info, 0, 0);
  qzenv env = qz_test::make_env();
  ini_diff_entry e{};
  // The search takes the first integer row from 86 on, so the test does not depend on the type of
  // row 86 itself.
  u32 k = 86;
  while (ini_para_is_integer(k) == 0) k++;
  ASSERT_EQ(ini_get_concerned_ini_default_value_2str(&env, &e, k), 0);
  // The integer is printed as unsigned, so a default of -1 would read 4294967295.
  EXPECT_STREQ(e.text, std::to_string(static_cast<u32>(ini_slot_get_int(qzini_alter_array_1[k].def_slot))).c_str());
  ASSERT_EQ(ini_get_concerned_ini_default_value_2str(&env, &e, INI_SEL_RATE_EQU), 0);
  char want[32];
  // Doubles are compared as text with six decimals: 0.5 would be 0.500000.
  std::snprintf(want, sizeof want, "%.6f", ini_get_default_double_value(INI_SEL_RATE_EQU));
  EXPECT_STREQ(e.text, want);
  EXPECT_EQ(ini_get_concerned_ini_default_value_2str(&env, &e, INI_PORT_NUM), -2);
  EXPECT_EQ(ini_diff_ini_concerned(85), 0);
  EXPECT_EQ(ini_diff_ini_concerned(INI_SORT_BUF_SIZE), 0);  // row 38
  EXPECT_EQ(ini_diff_ini_concerned(269), 0);
}

}  // namespace
