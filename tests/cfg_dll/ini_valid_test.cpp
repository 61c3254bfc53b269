// Validation of parameter values: commit-write and SQL-log mask grammars,
// allowed client versions, the start-up cross-checks, the rules of a change
// by name, text checks, the system users' passwords, the temporary
// directory test through a symbolic link and the slot-overlap self-check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "elog/elog.h"
#include "ini_guard.h"
#include "qz/err.h"
#include "support/elog_scratch.h"
#include "support/qzenv.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

// Turns an address into the i64 value argument of ini_set_para_value_check_valid, which takes text
// and double parameters by address. The object must outlive the call.
i64 ptr(const void* p) { return static_cast<i64>(reinterpret_cast<intptr_t>(p)); }

// First integer row of a kind and in-file state.
u32 row_of(u8 kind, u32 infile) {
  for (u32 i = 0; i < INI_N_PARAS; i++)
    if (qzini_alter_array_1[i].kind == kind && qzini_alter_array_1[i].infile == infile && ini_para_is_integer(i) &&
        qzini_alter_array_1[i].max > 10)
      return i;
  // One past the last valid row, meaning no match; it must not be used as an index.
  return INI_N_PARAS;
}

// Gives a test an event log in a scratch directory, so that it can check the messages a validation
// writes as well as its return code.
class IniValidEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(dir_.path) / "log");
    elog_dll_var_init(1, 0, "qzini", "INST", 1, 1);
  }
  // Looks for a part of a message in the whole recorded history, not just the latest entry, so the
  // text searched for should be specific to the check.
  static bool logged(const std::string& text) {
    for (const auto& m : ElogScratchHost::history())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  // Declared before host_, which is built from its path; the reverse order of destruction also
  // keeps the path alive for as long as host_ exists.
  TempDir dir_{"qzvalid_"};
  ElogScratchHost host_{dir_.path};
  IniGuard guard_;
};

}  // namespace

// The wait part decides the mode: NOWAIT gives 0, WAIT 1, NOTIFY 2, and a text without one, such
// as "BATCH", counts as WAIT. IMMEDIATE or BATCH has to come first, so "WAIT,IMMEDIATE" fails.
// Letter case, blanks and tabs around the words do not matter.
TEST(IniValid, CommitWriteTexts) {
  struct {
    const char* text;
    i32 rc, mode;
  } cases[] = {{"batch, nowait", 0, 0}, {"NOTIFY", 0, 2},         {"WAIT", 0, 1},          {"BATCH", 0, 1},
               {" immediate ,\tnotify ", 0, 2}, {"IMMEDIATE,WAIT", 0, 1}, {"WAIT,IMMEDIATE", -843, 9},
               {"IMMEDIATE,WAIT,NOWAIT", -843, 9}, {"abc", -843, 9}, {"NOWAITX", -843, 9},
               {"IMMEDIATE,", -843, 9}};
  for (auto c : cases) {
    // 9 is not a valid mode, so finding it again after a refusal shows that the output was left
    // alone.
    i32 mode = 9;
    EXPECT_EQ(ini_commit_write_str_validate(nullptr, c.text, &mode), c.rc) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
  IniGuard guard;
  ini_set_default_value_low(&global_ini_info, 0, 0);
  EXPECT_EQ(ini_get_commit_write_value(nullptr), 1);  // derived from the default text
  EXPECT_EQ(ini_set_commit_write_value(nullptr, "BATCH,NOWAIT"), 0);
  EXPECT_EQ(ini_get_commit_write_value(nullptr), 0);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_COMMIT_WRITE), "BATCH,NOWAIT");
  // A refused text must change neither the stored string nor the mode derived from it, or the two
  // would disagree.
  EXPECT_EQ(ini_set_commit_write_value(nullptr, "WAIT,BATCH"), EC_INVALID_PARAMETER_VALUE_843);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_COMMIT_WRITE), "BATCH,NOWAIT");
  // The record-copy setter validates and parses too.
  EXPECT_EQ(ini_set_ini_info_value_string(nullptr, &temp_ini_info, INI_COMMIT_WRITE, "NOTIFY"), 0);
  EXPECT_EQ(temp_ini_info.commit_write_mode, 2);
  EXPECT_EQ(ini_set_ini_info_value_string(nullptr, &temp_ini_info, INI_COMMIT_WRITE, "X,Y,Z"), -843);
  EXPECT_STREQ(reinterpret_cast<char*>(ini_rec_slot(&temp_ini_info, INI_COMMIT_WRITE)), "NOTIFY");
  EXPECT_EQ(ini_set_ini_info_value_string(nullptr, &temp_ini_info, INI_INVITED_IP, "10.0.0.0/8,::1"), 0);
  EXPECT_EQ(temp_ini_info.invited_ip_list.count, 2u);
  EXPECT_EQ(ini_set_ini_info_value_string(nullptr, &temp_ini_info, INI_INVITED_IP, "10.0.0.1/8"),
            EC_CAN_T_USE_SPECIAL_IP_ADDRESS);
  EXPECT_EQ(temp_ini_info.invited_ip_list.count, 2u);
  // The parsed list belongs to temp_ini_info and is released here by hand.
  ini_ip_lst_destroy(&temp_ini_info.invited_ip_list);
}

// Number n in the text sets bit n - 1: "1:2:31" gives 1 + 2 + 0x40000000 = 0x40000003, and "13:2"
// gives 0x1000 + 2. Kind 1 takes 1 to 31; kind 2 stops at 13 but accepts a lone 0 as an empty
// mask. Repeated numbers, a trailing colon and three digits ("001") are refused, while "01"
// passes.
TEST(IniValid, SqlLogMasks) {
  struct {
    const char* text;
    i32 kind, valid;
    u32 mask;
  } cases[] = {{"1:2:31", 1, 1, 0x40000003u}, {"1:1", 1, 0, 0}, {"32", 1, 0, 1},   {"001:2", 1, 0, 1},
               {"1:", 1, 0, 0},           {"", 1, 0, 0},   {"0", 1, 0, 0},    {"0", 2, 1, 0},
               {"13:2", 2, 1, 0x1002u},   {"14", 2, 0, 1}, {"01:2", 1, 1, 3}, {"1:a", 1, 0, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ini_check_sql_log_mask(c.text, c.kind), c.valid);
    // For a refused text, a mask of 1 in the table means that the conversion is tested too and
    // must fall back to 1; a mask of 0 means it is not called.
    if (c.valid == 1 || c.mask == 1) {
      EXPECT_EQ(ini_convert_sql_log_mask(c.text, c.kind), c.mask);
    }
  }
  // Builds "1:2:...:31", the fullest list of kind 1. It sets the low 31 bits and leaves the top
  // bit clear.
  std::string many;
  for (int i = 1; i <= 31; i++) many += std::to_string(i) + (i < 31 ? ":" : "");
  EXPECT_EQ(ini_check_sql_log_mask(many.c_str(), 1), 1);
  EXPECT_EQ(ini_convert_sql_log_mask(many.c_str(), 1), 0x7FFFFFFFu);
  EXPECT_EQ(ini_get_mask_num(1), 31u);
  EXPECT_EQ(ini_get_mask_num(0), 13u);
}

TEST_F(IniValidEvents, AllowedClientVersionsAndRangeEvents) {
  std::string ten;
  // Ten elements are the limit. The eleventh below is well formed, so it is refused for the count
  // alone, and the message names it.
  for (int i = 1; i <= 10; i++) ten += "V8.1." + std::to_string(i) + ".0" + (i < 10 ? "," : "");
  EXPECT_EQ(ini_check_allowed_clt_ver(nullptr, ten.c_str()), 0);
  EXPECT_EQ(ini_check_allowed_clt_ver(nullptr, ""), 0);
  EXPECT_EQ(ini_check_allowed_clt_ver(nullptr, (ten + ",8.1.11.0").c_str()), EC_INVALID_PARAMETER_VALUE_838);
  EXPECT_TRUE(logged("Too many ALLOWED_CLIENT_VERSIONS elements 8.1.11.0."));
  EXPECT_EQ(ini_check_allowed_clt_ver(nullptr, "8.1.1.0,bogus"), EC_INVALID_PARAMETER_VALUE_838);
  EXPECT_TRUE(logged("Invalid ALLOWED_CLIENT_VERSIONS elements bogus."));
  EXPECT_EQ(ini_check_allowed_clt_ver(nullptr, "V8.1.1.12345678"), EC_INVALID_PARAMETER_VALUE_838);
  u32 version = 0, count = 0;
  EXPECT_EQ(ini_check_allowed_clt_ver_low("V8.1.2.3xx", 8, &version, &count), 0);
  EXPECT_EQ(version, 0x08010203u);
  EXPECT_EQ(count, 1u);

  // The result is the other way round from the validators above: 0 means out of range, with an
  // event logged, and 1 means the value is fine.
  EXPECT_EQ(ini_check_value(INI_LPQ_MOTION_FACTOR, 1e12), 0);
  EXPECT_TRUE(logged("INI[LPQ_MOTION_FACTOR]'s value("));
  EXPECT_EQ(ini_check_value(INI_LPQ_MOTION_FACTOR, 58.0), 1);
}

TEST_F(IniValidEvents, SlotOverlapIsReported) {
  EXPECT_EQ(ini_check_ini_info_t(nullptr), 0);
  const u32 saved = qzini_alter_array_1[INI_BUFFER].offset;
  // Moves the slot of BUFFER to two bytes past the start of PORT_NUM's, inside that integer, so
  // the self-check has to report the pair.
  qzini_alter_array_1[INI_BUFFER].offset = qzini_alter_array_1[INI_PORT_NUM].offset + 2;
  EXPECT_EQ(ini_check_ini_info_t(nullptr), 1);
  // The table is shared by the whole program, so it is put back at once. The check before it is an
  // EXPECT, not an ASSERT, because a failure must not skip this line.
  qzini_alter_array_1[INI_BUFFER].offset = saved;
  EXPECT_TRUE(logged("check ini_info. ini(PORT_NUM,"));
}

TEST(IniValid, StartUpCrossChecks) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  // Brings the record back to a state that passes. Each case starts from it and changes a little,
  // so a refusal comes from that change and not from what an earlier case left behind.
  auto base = [] {
    ini_set_default_value_low(&global_ini_info, 0, 0);
    ini_set_str_value(INI_INSTANCE_NAME, "QZSVR");
    ini_set_value_low(INI_MAX_RECV_WR, 64, 0);
    ini_set_value_low(INI_MAX_SEND_WR, 16, 0);
    ini_set_value_low(INI_CQ_MOD, 4, 0);
  };
  base();
  // An ASSERT, because the refusals below mean nothing if the untouched base is refused as well.
  ASSERT_EQ(ini_info_valid(&env), 0);
  // Seventeen characters, which is too long; an empty name is refused too.
  ini_set_str_value(INI_INSTANCE_NAME, "A2345678901234567");
  EXPECT_EQ(ini_info_valid(&env), EC_INVALID_INI_CONFIG_VALUE);
  ini_set_str_value(INI_INSTANCE_NAME, "");
  EXPECT_EQ(ini_info_valid(&env), EC_INVALID_INI_CONFIG_VALUE);
  base();
  ini_set_value_low(INI_MPP_INI, 1, 0);
  EXPECT_EQ(ini_info_valid(&env), EC_INVALID_INI_CONFIG_VALUE);
  base();
  // These values are corrected rather than refused, so the result is 0 and the record changes.
  // WORKER_THREADS goes from 100 to 64 and SVR_LOG_FILE_NUM from 1 to 5. With MAX_RECV_WR at 16,
  // MAX_SEND_WR drops from 16 to 8, and CQ_MOD ends at 7, one below that new limit.
  ini_set_value_low(INI_UTHR_FLAG, 1, 0);
  ini_set_value_low(INI_WORKER_THREADS, 100, 0);
  ini_set_value_low(INI_SVR_LOG, 2, 0);
  ini_set_value_low(INI_SVR_LOG_FILE_NUM, 1, 0);
  ini_set_value_low(INI_MAX_RECV_WR, 16, 0);
  ini_set_value_low(INI_CQ_MOD, 8, 0);
  ini_set_str_value(INI_NLS_DATE_FORMAT, "YYYY-MM-DD");
  // An unusable format is blanked on its own; the valid date format set next to it must survive.
  ini_set_str_value(INI_NLS_TIME_FORMAT, "NOT A FORMAT");
  EXPECT_EQ(ini_info_valid(&env), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_WORKER_THREADS), 64);
  EXPECT_EQ(ini_get_value2(nullptr, INI_SVR_LOG_FILE_NUM), 5);
  EXPECT_EQ(ini_get_value2(nullptr, INI_MAX_SEND_WR), 8);
  EXPECT_EQ(ini_get_value2(nullptr, INI_CQ_MOD), 7);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_NLS_DATE_FORMAT), "YYYY-MM-DD");
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_NLS_TIME_FORMAT), "");
}

TEST(IniValid, ChangeRules) {
  IniGuard guard;
  ini_set_default_value_low(&global_ini_info, 0, 0);
  const u32 static_row = row_of(INI_KIND_STATIC, 1);
  const u32 fixed_row = row_of(INI_KIND_FIXED, 1);
  const u32 system_row = row_of(INI_KIND_SYSTEM, 1);
  const u32 memonly_row = row_of(INI_KIND_SYSTEM, 0);
  ASSERT_LT(static_row + fixed_row + system_row + memonly_row, 4 * INI_N_PARAS);
  // The lower bound of the row, so a refusal of this value cannot be about its range.
  const i64 sys_ok = qzini_alter_array_1[system_row].min;
  // Scope 0 changes memory, 2 the file and 1 both; 3 is refused. scope_after is there because the
  // checker may narrow the scope: a row that is not in the file turns 1 into 0, and with 2 nothing
  // would be left to change, so that is an error. A static row is the reverse case, accepted for
  // the file and refused for memory.
  struct Case {
    u32 scope, index;
    i64 value;
    i32 rc;
    u32 scope_after;
  } cases[] = {
      {3, system_row, sys_ok, EC_INVALID_PROCEDURE_PARAMETER, 3},
      {0, static_row, qzini_alter_array_1[static_row].min, EC_TRY_TO_ALTER_STATIC_INI_PARAMETER, 0},
      {2, static_row, qzini_alter_array_1[static_row].min, 0, 2},
      {1, fixed_row, qzini_alter_array_1[fixed_row].min, EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED, 1},
      {1, system_row, sys_ok, 0, 1},
      {1, system_row, static_cast<i64>(qzini_alter_array_1[system_row].max) + 1, EC_INVALID_PARAMETER_VALUE_838, 1},
      {1, memonly_row, qzini_alter_array_1[memonly_row].min, 0, 0},
      {2, memonly_row, qzini_alter_array_1[memonly_row].min, EC_INVALID_PARAMETER_VALUE_838, 2},
      {1, INI_RESULT_SET_LIMIT, 0, 0, 1},
      {1, INI_RESULT_SET_LIMIT, 99, EC_INVALID_PARAMETER_VALUE_838, 1},
      {2, INI_ISOLATION_LEVEL, 2, EC_INVALID_PARAMETER_VALUE_838, 2},
      {2, INI_ISOLATION_LEVEL, 3, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qzini_alter_array_1[c.index].name);
    // A fresh copy for each case, as the checker writes through the pointer.
    u32 scope = c.scope;
    i32 flag = 0;
    EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, c.index, c.value, &flag), c.rc);
    EXPECT_EQ(scope, c.scope_after);
  }
  u32 scope = 1;
  i32 flag = 0;
  // A change by name reports these text errors with one common code, although
  // ini_commit_write_str_validate itself returns -843 for the same text and the address list has a
  // code of its own.
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_COMMIT_WRITE, ptr("WAIT,BATCH"), &flag),
            EC_INVALID_PARAMETER_VALUE_838);
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_INVITED_IP, ptr("1.2.3.4/8"), &flag),
            EC_INVALID_PARAMETER_VALUE_838);
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_SQL_TRACE_MASK, ptr("1:32"), &flag),
            EC_INVALID_PARAMETER_VALUE_838);
  // Needs a named variable, because the checker gets its address.
  const double big = 1e15;
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_LPQ_MOTION_FACTOR, ptr(&big), &flag),
            EC_INVALID_PARAMETER_VALUE_838);
  // From here on the outcome depends on other parameters: a value that is in range is still
  // refused because of SQL_LOG_FORBID, and further down because of SEC_PRIV_MODE.
  ini_set_value_low(INI_SQL_LOG_FORBID, 1, 0);
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_SVR_LOG, 1, &flag), EC_SQL_LOG_IS_FORBIDDEN);
  ini_set_value_low(INI_SEC_PRIV_MODE, 2, 0);
  EXPECT_EQ(ini_set_para_value_check_valid(nullptr, &scope, INI_ENABLE_AUDIT, 0, &flag), EC_INVALID_PARAMETER_VALUE_838);
  EXPECT_EQ(ini_check_memonly(nullptr, static_row, 1), EC_TRY_TO_ALTER_STATIC_INI_PARAMETER);
  EXPECT_EQ(ini_check_memonly(nullptr, static_row, 2), 0);
}

// Each text rule belongs to a row. PORT_NUM has none, so "anything" passes there, while a line
// break in SVR_LOG_NAME or an address list holding just a comma is refused.
TEST(IniValid, TextValues) {
  struct {
    u32 index;
    const char* text;
    i32 rc;
  } cases[] = {{INI_INSTANCE_NAME, "QZSVR_1", 0},        {INI_INSTANCE_NAME, "9abc", -838},
               {INI_INSTANCE_NAME, "A2345678901234567", -838}, {INI_LISTEN_IP, "localhost", 0},
               {INI_LISTEN_IP, "1.2.3", -838},           {INI_LOG_FILE_POSTFIX_NAME, "", -838},
               {INI_LOG_FILE_POSTFIX_NAME, "log", 0},    {INI_BLOCK_ENCRYPTION_MODE, "aes-256-cbc", 0},
               {INI_BLOCK_ENCRYPTION_MODE, "des", -838}, {INI_EXCLUDED_IP, "fe80::/10", 0},
               {INI_EXCLUDED_IP, ",", -838},             {INI_SVR_LOG_NAME, "a\nb", -838},
               {INI_ALLOWED_CLIENT_VERSIONS, "V8.1.1.1", 0}, {INI_RANDOM_CRYPTO, "plugin", -838},
               {INI_PORT_NUM, "anything", 0}};
  for (auto c : cases) EXPECT_EQ(ini_str_para_is_valid(nullptr, c.index, c.text), c.rc) << c.text;
  // 512 characters is the longest text accepted, and 513 is one too many. The temporary string
  // lives until the end of the full expression, so its c_str() is valid throughout the call.
  EXPECT_EQ(ini_str_para_is_valid(nullptr, INI_LOAD_TABLE, std::string(513, 'x').c_str()), -838);
  EXPECT_EQ(ini_str_para_is_valid(nullptr, INI_LOAD_TABLE, std::string(512, 'x').c_str()), 0);
}

// outcome tells the caller what happened: 0 when the passwords are accepted, 1 when a required one
// is not set, 2 when one breaks the complexity rule. In the last case user and msg name the
// account. The settings changed along the way add up, so the order of the steps matters.
TEST(IniValid, SystemUserPasswords) {
  IniGuard guard;
  ini_set_default_value_low(&global_ini_info, 0, 0);
  char user[32] = "", msg[INI_PWD_MSG_SIZE];
  i32 outcome = -1;
  EXPECT_EQ(ini_check_eval_validate(nullptr, 0, "Good1Pass", "Good2Pass", nullptr, nullptr, user, &outcome, msg), 0);
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(ini_check_eval_validate(nullptr, 5, "Good1Pass", "Good2Pass", "", nullptr, user, &outcome, msg),
            EC_PASSWORDS_OF_THREE_SYSTEM_USERS_NOT_SET);
  EXPECT_EQ(outcome, 1);
  EXPECT_STREQ(msg,
               "please set [SYSDBA_PWD], [SYSAUDITOR_PWD] and [SYSSSO_PWD] values. Passwords length [8, 48], "
               "contain uppercase and lowercase characters combined with numbers.\n");
  EXPECT_NE(ini_check_eval_validate(nullptr, 0, "Good1Pass", "weak", nullptr, nullptr, user, &outcome, msg), 0);
  EXPECT_EQ(outcome, 2);
  EXPECT_STREQ(user, "SYSAUDITOR");
  // rfind with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(std::string(msg).rfind("[SYSAUDITOR_PWD] value does not accord with complexity rule.", 0), 0u);
  // With this flag a fourth password is required, so three good ones and a null fourth count as
  // not set.
  ini_set_value_low(INI_GLOBAL_PRIV_FLAG, 1, 0);
  EXPECT_EQ(ini_check_eval_validate(nullptr, 8, "Good1Pass", "Good2Pass", "Good3Pass", nullptr, user, &outcome, msg),
            EC_PASSWORDS_OF_FOUR_SYSTEM_USERS_NOT_SET);
  ini_set_value_low(INI_SEC_PRIV_MODE, 2, 0);
  ini_set_value_low(INI_DB_BLOCK_ENC_ID, 0, 0);
  EXPECT_EQ(ini_check_eval_validate(nullptr, 8, nullptr, nullptr, nullptr, nullptr, user, &outcome, msg), -1);
  EXPECT_EQ(outcome, 1);
  ini_set_value_low(INI_DB_BLOCK_ENC_ID, 2, 0);
  // "Good1Pass" was accepted in the first call and fails now, purely because of the settings made
  // since.
  EXPECT_NE(ini_check_eval_validate(nullptr, 0, "Good1Pass", "Good2Pass", nullptr, nullptr, user, &outcome, msg), 0);
  EXPECT_EQ(outcome, 2);  // no special character under the stricter policy
}

// The test has to follow links: to_tmp lies under the work directory by name but leads into the
// temporary folder. The subdirectory "sub" is not created, so a path whose last parts do not exist
// yet must still be resolved as far as it goes.
TEST(IniValid, TemporaryDirectoryThroughSymlink) {
  // Must lie outside the temporary folder, or the "/real" cases, which expect 0, would fail.
  TempDir work{"ini_tmpdir_test"};
  const std::string base = work.path;
  std::filesystem::create_directories(base + "/real");
  TempDir tmp{"qztmpdir_", TempDir::SYSTEM_TEMP};  // the temporary folder the link leads to
  // An empty path would leave the link without a target and make the cases below meaningless.
  ASSERT_FALSE(tmp.path.empty());
  std::filesystem::create_directory_symlink(tmp.path, base + "/to_tmp");
  EnvGuard tmpdir("TMPDIR", nullptr);
  struct {
    std::string path;
    i32 dir_part, want;
  } cases[] = {{base + "/to_tmp/sub/file.db", 0, 1}, {base + "/to_tmp/file.db", 1, 1}, {base + "/real/x", 0, 0},
               {base + "/real/", 0, 0},              {"/tmpdata/x", 0, 1},              {"/VAR/TMP/x", 0, 1},
               {"relative", 0, 0},                   {"", 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ini_path_is_os_tmpdir(c.path.c_str(), c.dir_part), c.want) << c.path;
  // The path under "real" gave 0 in the table and gives 1 now, so TMPDIR has to be read at each
  // call and not remembered from the first.
  tmpdir.set((base + "/real").c_str());
  EXPECT_EQ(ini_path_is_os_tmpdir((base + "/real/x").c_str(), 0), 1);
}
