// Computation settings: defaults without a host, the host's values through
// its hooks, and the ddword counter.
#include <gtest/gtest.h>

#include "calc/calc_var.h"
#include "calc/xdec.h"

namespace {

// Saves the process-wide hooks when built and puts them back when destroyed, so a test that leaves
// early does not pass its host on to the next one.
struct HookGuard {
  calc_hook saved = global_calc_hook;
  ~HookGuard() { global_calc_hook = saved; }
};

// The host's readiness, kept in a variable so that a test can switch it between two calls.
i32 g_ready = 1;
// Adds 100000 to the id, so a result shows both that the host was asked and for which setting:
// 100508 is id 508.
i32 host_get(void*, u32 id) { return static_cast<i32>(id) + 100000; }
i32 host_sess(void*, ...) { return 1; }
i32 host_ready() { return g_ready; }

}  // namespace

TEST(CalcVar, DefaultsWithoutHost) {
  qzenv env{};
  EXPECT_EQ(calc_var_get_compatible_mode(&env), 0);
  EXPECT_EQ(calc_var_get_compatible_mode(nullptr), 0);
  // Several defaults are 1 and not 0, so a missing host does not mean that everything is off.
  EXPECT_EQ(calc_var_get_ifun_datetime_mode(&env), 1);
  EXPECT_EQ(calc_var_get_xdec_enhanced(nullptr), 1);
  EXPECT_EQ(calc_var_get_double_to_dec_mask(nullptr), 1);
  EXPECT_EQ(calc_var_get_case_conversion_enhanced(nullptr), 1);
  EXPECT_EQ(calc_var_get_oracle_reverse_mode(nullptr), 1);
  EXPECT_EQ(calc_var_get_xdec2double_mode(nullptr), 1);
  EXPECT_EQ(calc_var_get_time_mode(nullptr), 0);
  EXPECT_EQ(calc_var_get_datetime_strict_flag(nullptr), 0);
  EXPECT_EQ(global_calc_var.time_zone, CALC_TIME_ZONE_UNSET);
  EXPECT_EQ(global_calc_var.char_code, 0);
}

TEST(CalcVar, HostValuesOnlyWhenSessionAndReady) {
  // Must stand before the hook init, since it saves whatever is installed at that moment.
  HookGuard guard;
  qzenv env{};
  calc_dll_hook_init(nullptr, nullptr, nullptr, nullptr, host_get, host_sess, host_ready, 0);
  g_ready = 1;
  EXPECT_EQ(calc_var_get_compatible_mode(&env), 100508);
  EXPECT_EQ(calc_var_get_datetime_strict_flag(&env), 101117);
  EXPECT_EQ(calc_var_get_compatible_mode(nullptr), 0);  // no session: the record
  g_ready = 0;
  // Readiness is asked on each call: the same session now gets the default from the record,
  // without a new init.
  EXPECT_EQ(calc_var_get_compatible_mode(&env), 0);
  EXPECT_EQ(calc_var_get_ifun_datetime_mode(&env), 1);
}

TEST(CalcVar, InitForExeKeepsDataValidateAndXdec2Double) {
  calc_var saved = global_calc_var;
  // These two are set before the init, which fills the rest of the record and has to leave them
  // alone.
  calc_dll_set_data_validate(7);
  calc_dll_set_xdec2double_mode(9);
  calc_dll_var_init_for_exe(nullptr, 1, 1, 2, 1, 480, 3, 4, 0, 0, 0, 1, 0, 1, 1);
  EXPECT_EQ(global_calc_var.data_validate, 7);
  EXPECT_EQ(global_calc_var.xdec2double_mode, 9);
  EXPECT_EQ(global_calc_var.char_code, 1);
  EXPECT_EQ(global_calc_var.time_zone, 480);
  EXPECT_EQ(global_calc_var.datetime_strict_flag, 1);
  EXPECT_EQ(global_calc_var.oracle_reverse_mode, 0);
  global_calc_var = saved;
  xdec_sys_init(nullptr);  // the decimal settings follow the restored record
}

TEST(Ddword, CompareAndAdd) {
  ddword zero = ddword_zero_create(), mx = ddword_max_create(), mn = ddword_min_create();
  // The smallest value sorts below zero and the largest above all others tried here, in either
  // argument order.
  EXPECT_EQ(ddword_cmp(mn, zero), -1);
  EXPECT_EQ(ddword_cmp(zero, mn), 1);
  EXPECT_EQ(ddword_cmp(mx, ddword_create(5, 0)), 1);
  EXPECT_EQ(ddword_cmp(ddword_create(5, 0), mx), -1);
  EXPECT_EQ(ddword_cmp(mx, mn), 1);
  EXPECT_EQ(ddword_cmp(ddword_create(0, 3), ddword_create(0, 2)), 1);
  // The high word decides first, so {1, 0} is above {0, 0xFFFFFFFF} despite its smaller low word.
  EXPECT_EQ(ddword_cmp(ddword_create(1, 0), ddword_create(0, 0xFFFFFFFFu)), 1);
  EXPECT_EQ(ddword_cmp(ddword_create(2, 1), ddword_create(2, 1)), 0);
  // The low word wraps from 0xFFFFFFFF to 0 and carries 1 into the high word.
  ddword s = ddword_add(ddword_create(0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(s.high, 1u);
  EXPECT_EQ(s.low, 0u);
}
