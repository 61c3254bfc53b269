// Session parameter values: the by-name setters and getters on a session
// block, their checks (each failure leaves the block as it was), the
// host's pre-set step, the file-copy flag and the reset to current values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ini_guard.h"
#include "qz/ini.h"

namespace {

// Each test works on its own heap copy of default_ini_info, so a value set in one test's block
// does not reach another's.
struct SessBlock : ::testing::Test {
  IniGuard guard;
  std::unique_ptr<ini_info> block{new ini_info(default_ini_info)};
  qzenv env{};
  void SetUp() override { env.sess_id = -1; }
  std::unique_ptr<ini_info> snapshot() const { return std::unique_ptr<ini_info>(new ini_info(*block)); }
  // The whole block is compared byte for byte, so a stray write to some other row shows as well as
  // one to the row being set.
  bool unchanged(const ini_info& before) const { return std::memcmp(&before, block.get(), sizeof before) == 0; }
};

TEST_F(SessBlock, IntegerSetterChecksInOrderAndChangesNothingOnFailure) {
  // The cases share one block, so values carry over from case to case. When 99 is refused, for
  // example, the block still holds the 0 stored by the case before it.
  struct Case {
    const char* name;
    i64 value;
    i32 rc;
  } cases[] = {
      {"RESULT_SET_LIMIT", 0, 0},      // 0 is admitted outside 100..65000
      {"RESULT_SET_LIMIT", 99, -838},
      {"RESULT_SET_LIMIT", 100, 0},
      {"RESULT_SET_LIMIT", 65001, -838},
      {"result_set_limit", 500, 0},    // names fold case
      {"NO_SUCH_PARAMETER", 1, -837},
      {"PORT_NUM", 5236, -842},         // not session-level
      {"SEL_RATE_EQU", 0, -838},        // a double row through the integer setter
      {"SORT_BUF_SIZE", -1, -838},
  };
  for (const Case& c : cases) {
    auto before = snapshot();
    const i32 rc = ini_set_sess_ini_para_value(&env, nullptr, block.get(), c.name, c.value, 1);
    EXPECT_EQ(rc, c.rc) << c.name << " " << c.value;
    if (rc != 0) {
      EXPECT_TRUE(unchanged(*before)) << c.name;
    } else {
      // None of the accepted values is -1, so a getter that answered 0 without writing its output
      // would be caught.
      i32 got = -1;
      ASSERT_EQ(ini_get_sess_ini_para_value(&env, block.get(), c.name, &got), 0);
      EXPECT_EQ(got, c.value);
    }
  }
}

TEST_F(SessBlock, FileFlagZeroAlsoWritesTheFileCopyOnly) {
  // Taken before either write, so that the comparison at the end can show the current value did
  // not move.
  const i32 cur = ini_get_value2(nullptr, INI_SORT_BUF_SIZE);
  ASSERT_EQ(ini_set_sess_ini_para_value(&env, nullptr, block.get(), "SORT_BUF_SIZE", 77, 1), 0);
  // With flag 1 the value 77 goes to the block and stays out of the file copy. The next call
  // differs in its flag, and its 78 reaches both.
  EXPECT_NE(ini_get_tmp_ini_value(nullptr, INI_SORT_BUF_SIZE), 77);
  ASSERT_EQ(ini_set_sess_ini_para_value(&env, nullptr, block.get(), "SORT_BUF_SIZE", 78, 0), 0);
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_SORT_BUF_SIZE), 78);
  EXPECT_EQ(ini_get_value2(nullptr, INI_SORT_BUF_SIZE), cur);  // the current copy is never touched
  EXPECT_EQ(ini_get_sess_value(block.get(), INI_SORT_BUF_SIZE), 78);
}

// The hook is a plain function pointer and cannot capture, so what it saw is handed to the test
// through this global.
i64 g_preset_seen = 0;
// The value is passed by pointer, which is how the hook can replace it. Its result 1 becomes the
// setter's own result, so a caller may get 1, and not 0, from a call that stored the value.
i32 preset_double(void*, i32, const char*, i64* value, i32, i32, i32*, i32*, i32) {
  g_preset_seen = *value;
  *value *= 2;
  return 1;
}
// A negative result stops the setter before it writes, and the caller receives the same code.
i32 preset_refuse(void*, i32, const char*, i64*, i32, i32, i32*, i32*, i32) { return -6001; }

TEST_F(SessBlock, PreSetStepMayRewriteOrRefuseAndTheSwitchSkipsIt) {
  global_cfg_hook.sess_para_pre_set = preset_double;
  // The caller passes 30, the hook sees 30 and doubles it, and the block ends up with 60.
  EXPECT_EQ(ini_set_sess_ini_para_value(&env, nullptr, block.get(), "SORT_BUF_SIZE", 30, 1), 1);
  EXPECT_EQ(g_preset_seen, 30);
  EXPECT_EQ(ini_get_sess_value(block.get(), INI_SORT_BUF_SIZE), 60);
  // The range check sees the caller's value, the block the rewritten one.
  global_cfg_hook.sess_para_pre_set = preset_refuse;
  auto before = snapshot();
  EXPECT_EQ(ini_set_sess_ini_para_value(&env, nullptr, block.get(), "SORT_BUF_SIZE", 40, 1), -6001);
  EXPECT_TRUE(unchanged(*before));
  // The refusing hook is still installed here. The call that has just returned -6001 now stores 40
  // and answers 0, so the hook cannot have decided the outcome.
  g_ini_seam.sess_pre_set_off = [](void*) { return 1; };
  EXPECT_EQ(ini_set_sess_ini_para_value(&env, nullptr, block.get(), "SORT_BUF_SIZE", 40, 1), 0);
  EXPECT_EQ(ini_get_sess_value(block.get(), INI_SORT_BUF_SIZE), 40);
}

TEST_F(SessBlock, DoublesAndTexts) {
  // The double setter takes the integer 1 before the value, while the integer and text setters
  // take it last. Swapped arguments would still compile, through implicit conversion.
  EXPECT_EQ(ini_set_sess_ini_para_value_double(&env, block.get(), "SEL_RATE_EQU", 1, 0.5), 0);
  double d = 0;
  ASSERT_EQ(ini_get_sess_ini_para_value_double(&env, block.get(), "SEL_RATE_EQU", &d), 0);
  EXPECT_EQ(d, 0.5);
  // The double setter has its own codes: an out-of-range value gives -843, where the integer
  // setter gives -838, and an integer row gives -6803. A row that is not session-level and an
  // unknown name give -842 and -837, as in the integer setter.
  EXPECT_EQ(ini_set_sess_ini_para_value_double(&env, block.get(), "SEL_RATE_EQU", 1, 1.5), -843);
  EXPECT_EQ(ini_set_sess_ini_para_value_double(&env, block.get(), "SORT_BUF_SIZE", 1, 1.0), -6803);
  EXPECT_EQ(ini_set_sess_ini_para_value_double(&env, block.get(), "QZX_RESERVE_PERCENT", 1, 0.1), -842);
  EXPECT_EQ(ini_set_sess_ini_para_value_double(&env, block.get(), "NOPE", 1, 0.1), -837);

  EXPECT_EQ(ini_set_sess_ini_para_value_string(&env, block.get(), "SQLTUNE_CATEGORY", "NIGHTLY", 1), 0);
  // One byte more than the longest text accepted below, to leave room for the closing NUL.
  char out[129];
  ASSERT_EQ(ini_get_sess_ini_para_value_string(&env, block.get(), "SQLTUNE_CATEGORY", out), 0);
  EXPECT_STREQ(out, "NIGHTLY");
  i32 i = 0;
  // The getters check the row's type too: a text row read as an integer and an integer row read as
  // text both give -838.
  EXPECT_EQ(ini_get_sess_ini_para_value(&env, block.get(), "SQLTUNE_CATEGORY", &i), -838);
  EXPECT_EQ(ini_get_sess_ini_para_value_string(&env, block.get(), "SORT_BUF_SIZE", out), -838);

  // 128 bytes fit the inline area; 129 are refused and change nothing.
  const std::string fits(128, 'a');
  const std::string over(129, 'b');
  EXPECT_EQ(ini_set_sess_ini_para_value_string(&env, block.get(), "BLOCK_ENCRYPTION_MODE", fits.c_str(), 1), 0);
  EXPECT_EQ(ini_set_sess_ini_para_value_string(&env, block.get(), "BLOCK_ENCRYPTION_MODE", over.c_str(), 1), -838);
  // The text read back is still the 128 a's, so the refused b's did not overwrite even a part of
  // it.
  ASSERT_EQ(ini_get_sess_ini_para_value_string(&env, block.get(), "BLOCK_ENCRYPTION_MODE", out), 0);
  EXPECT_EQ(std::string(out), fits);
  // A non-session text row reads the process-wide text.
  EXPECT_EQ(ini_get_sess_value_string(block.get(), INI_INSTANCE_NAME), ini_get_str_value(nullptr, INI_INSTANCE_NAME));
}

TEST_F(SessBlock, ResetTakesTheCurrentValueOfEachType) {
  // The current values are changed first and the session values are then set to something else, so
  // 321 and 0.125 can reach the block only through the reset. 0.125 is exact in binary, which
  // allows a comparison with ==.
  ini_set_value(INI_SORT_BUF_SIZE, 321);
  ini_set_double_value_low(INI_SEL_RATE_EQU, 0, 0.125);
  ASSERT_EQ(ini_set_sess_ini_para_value(&env, nullptr, block.get(), "SORT_BUF_SIZE", 5, 1), 0);
  ASSERT_EQ(ini_set_sess_ini_para_value_double(&env, block.get(), "SEL_RATE_EQU", 1, 0.75), 0);
  EXPECT_EQ(ini_reset_sess_ini_para_value(&env, block.get(), "SORT_BUF_SIZE"), 0);
  EXPECT_EQ(ini_reset_sess_ini_para_value(&env, block.get(), "SEL_RATE_EQU"), 0);
  EXPECT_EQ(ini_get_sess_value(block.get(), INI_SORT_BUF_SIZE), 321);
  EXPECT_EQ(ini_get_sess_value_double(block.get(), INI_SEL_RATE_EQU), 0.125);
  EXPECT_EQ(ini_reset_sess_ini_para_value(&env, block.get(), "PORT_NUM"), -842);
  // The -1 makes it visible if the call leaves its output unwritten.
  i32 ddl = -1;
  ini_set_sess_para_value(&ddl);
  EXPECT_EQ(ddl, ini_get_value2(nullptr, INI_DDL_AUTO_COMMIT));
  EXPECT_EQ(ini_is_sess_para(INI_SORT_BUF_SIZE), 1);
  EXPECT_EQ(ini_is_sess_para(INI_PORT_NUM), 0);
}

}  // namespace

namespace {

// These totals pin the catalogue: a session row that is added, removed or given another type must
// be matched here. Of the 322 rows, 313 are neither double nor text.
TEST(SessRows, ThreeHundredTwentyTwoSessionRowsOfWhichSevenDoublesAndTwoTexts) {
  u32 n = 0, doubles = 0, texts = 0;
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    if (ini_is_sess_para(i) == 0) continue;
    n++;
    doubles += ini_para_is_double(i);
    texts += ini_para_is_string(i);
  }
  EXPECT_EQ(n, 322u);
  EXPECT_EQ(doubles, 7u);
  EXPECT_EQ(texts, 2u);
  // INI_N_PARAS is one past the last row, and the query answers 0 for it.
  EXPECT_EQ(ini_is_sess_para(INI_N_PARAS), 0);
}

}  // namespace
