// The watcher's configuration file: every key's rule in one table, group
// names (length, reserved words, duplicates), whole files through the
// sectioned reader, validation and the start commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qz/errcodes.h"
#include "qz/watch.h"
#include "support/temp_dir.h"

namespace {

// The watcher configuration is one process-wide object that the tests reach through
// dw2_cfg_sys_get(). It is emptied before and after each test, because a group left behind would
// count in n_group and make the next "grp1" a duplicate.
class Dw2Cfg : public ::testing::Test {
 protected:
  void SetUp() override { dw2_cfg_sys_destroy(); }
  void TearDown() override { dw2_cfg_sys_destroy(); }
  // Returns a pointer into the global configuration, so it is good only until the next
  // dw2_cfg_sys_destroy(). A second call with the same name needs a destroy in between, or the
  // creation fails as a duplicate.
  dw2_group_cfg* group(const char* name = "grp1") {
    dw2_group_cfg* g = nullptr;
    EXPECT_EQ(dw2_group_cfg_create(name, &g, "qzwatcher.ini"), 0);
    return g;
  }
  TempDir dir_{"qzdw2"};
};

}  // namespace

TEST_F(Dw2Cfg, KeyRules) {
  struct row {
    const char* key;
    const char* value;
    // A null field means that the row checks the return code alone and want is ignored. The
    // lambdas capture nothing, so they convert to this plain function pointer.
    i32 rc;
    // What the group holds afterwards (read by the check).
    u32 (*field)(const dw2_group_cfg*);
    u32 want;
  };
  // The last row stores a pointer into this string, so it has to be declared before the table and
  // live until the loop ends.
  const std::string long_value(129, 'A');
  // INST_OGUID follows C notation: "010" is octal 8 and "0x10" is 16, while 2147483648 is one
  // above the largest i32 and is refused. INST_RECOVER_TIME 1 is raised to 3, unlike DW_ERROR_TIME
  // 2, which is an error. The empty item in "a,,b,c" is dropped, leaving three names. A bad value
  // does not always give the value code: DW_TYPE = STANDBY and INST_AUTO_RESTART = 2 return the
  // parameter code.
  const row rows[] = {
      {"DW_TYPE", "LOCAL", 0, [](const dw2_group_cfg* g) -> u32 { return g->type; }, 0},
      {"DW_TYPE", "realtime", 0, [](const dw2_group_cfg* g) -> u32 { return g->cfg_type; }, 1},
      {"DW_TYPE", "STANDBY", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"DW_MODE", "auto", 0, [](const dw2_group_cfg* g) -> u32 { return g->dw_mode; }, 1},
      {"DW_MODE", "sometimes", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"INST_OGUID", "010", 0, [](const dw2_group_cfg* g) -> u32 { return static_cast<u32>(g->inst_oguid); }, 8},
      {"INST_OGUID", "0x10", 0, [](const dw2_group_cfg* g) -> u32 { return static_cast<u32>(g->inst_oguid); }, 16},
      {"INST_OGUID", "2147483648", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"INST_OGUID", "12ab", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"INST_AUTO_RESTART", "2", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"DW_ERROR_TIME", "2", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"DW_ERROR_TIME", "1800", 0, [](const dw2_group_cfg* g) -> u32 { return g->dw_error_time; }, 1800},
      {"INST_ERROR_TIME", "1801", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"INST_HOST_CHECK", "77", 0, nullptr, 0},
      {"INST_HOST_CHECK", "x", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"INST_RECOVER_TIME", "1", 0, [](const dw2_group_cfg* g) -> u32 { return g->inst_recover_time; }, 3},
      {"INST_RECOVER_TIME", "86401", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"RLOG_APPLY_THRESHOLD", "600000", 0, [](const dw2_group_cfg* g) -> u32 { return g->rlog_apply_threshold; },
       600000},
      {"DW_RECONNECT", "3", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"DCS_PORT", "1023", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"DCS_PORT", "65534", 0, [](const dw2_group_cfg* g) -> u32 { return g->dcs_port; }, 65534},
      {"INST_RESTART_CNT", "1025", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"MODE_CHANGE_TIMEOUT", "2", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"AUTO_MODE_CHANGE", "degrade_fail", 0, [](const dw2_group_cfg* g) -> u32 { return g->auto_mode_change; }, 4},
      {"AUTO_MODE_CHANGE", "SIDEWAYS", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"INST_STARTUP_CMD", "", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"INST_STARTUP_CMD", "/opt/qz/bin/qzserver; rm x", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"DCS_STARTUP_CMD", "/opt/qzdcs $(id)", EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
      {"DW_USR_NAME_ARR", "a,,b,c", 0, [](const dw2_group_cfg* g) -> u32 { return g->n_usr_name; }, 3},
      // Keys of the watcher's other files and of the monitor; unknown keys.
      {"DW_BRO_ADDR", "x", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"QZDCR_SEQNO", "1", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"INST_STARTUP_MODE", "1", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"MON_DW_IP", "1.2.3.4", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"NO_SUCH_KEY", "1", EC_INVALID_INI_CONFIG_PARAMETER, nullptr, 0},
      {"DW_MODE", long_value.c_str(), EC_INVALID_INI_CONFIG_VALUE, nullptr, 0},
  };
  for (const row& r : rows) {
    // A fresh group for each row keeps a value set by an earlier row from satisfying a later
    // check, and frees the name "grp1" for reuse.
    dw2_cfg_sys_destroy();
    dw2_group_cfg* g = group();
    // Fatal, because the field readers below dereference g.
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(dw2_group_cfg_add_value(g, r.key, r.value), r.rc) << r.key << "=" << r.value;
    if (r.field != nullptr) {
      EXPECT_EQ(r.field(g), r.want) << r.key << "=" << r.value;
    }
  }
  // A null group is answered with the value code, although key and value are both good.
  EXPECT_EQ(dw2_group_cfg_add_value(nullptr, "DW_MODE", "AUTO"), EC_INVALID_INI_CONFIG_VALUE);
  // Defaults of a new group.
  dw2_cfg_sys_destroy();
  dw2_group_cfg* g = group();
  // -1 stands for "not configured": FullCheckOfAGroup shows that the full check refuses a group in
  // this state.
  EXPECT_EQ(g->inst_oguid, -1);
  EXPECT_EQ(g->inst_error_time, 15);
  EXPECT_EQ(g->dw_error_time, 16);
  EXPECT_EQ(g->inst_recover_time, 60u);
  EXPECT_EQ(g->mode_change_timeout, 5u);
  // The three switches are checked through their sum. The writer's golden text prints each of them
  // as 1 for a group whose file does not set them.
  EXPECT_EQ(g->dw_reconnect + g->dw_failover_force + g->dw_suspend_check, 3u);
}

TEST_F(Dw2Cfg, GroupNames) {
  // Unlike the key rows, these cases share one group list, so their order matters: the last name
  // is a duplicate only because the second was accepted. Sixteen characters fit and seventeen do
  // not. "auto restart on " is refused despite its trailing blank, whereas the leading blank makes
  // " state" an ordinary name.
  struct {
    const char* name;
    i32 rc;
  } cases[] = {{"", EC_INVALID_INI_CONFIG_VALUE},
               {"abcdefghijklmnop", 0},
               {"abcdefghijklmnopq", EC_INVALID_INI_CONFIG_VALUE},
               {"STATE", EC_INVALID_INI_CONFIG_VALUE},
               {"auto restart on ", EC_INVALID_INI_CONFIG_VALUE},
               {" state", 0},
               {"ABCDEFGHIJKLMNOP", EC_DUPLICATE_CONFIGURATION_NAME}};
  for (const auto& c : cases) {
    dw2_group_cfg* g = nullptr;
    EXPECT_EQ(dw2_group_cfg_create(c.name, &g, "f"), c.rc) << "[" << c.name << "]";
    // The out pointer is filled exactly when the creation succeeds; a refused name leaves it null.
    EXPECT_EQ(g != nullptr, c.rc == 0);
  }
  // The two survivors are the sixteen-letter name and " state".
  EXPECT_EQ(dw2_cfg_sys_get()->n_group, 2u);
  // The group was created in lower case, so this lookup succeeds only if letter case is ignored.
  EXPECT_NE(dw2_cfg_find_by_name("ABCDEFGHIJKLMNOP"), nullptr);
  // This must be a writable array: the check cuts trailing blanks in place, and writing into a
  // string literal would be undefined.
  char trailing[] = "mpp  ";
  EXPECT_EQ(dw2_check_include_key_str(trailing), 1);
  EXPECT_STREQ(trailing, "mpp");
}

TEST_F(Dw2Cfg, NamesOfCodes) {
  // The u16 packs several facts. The group type, the archive kind and the MPP mark are set one
  // after another, and the checks below make sure that no step disturbs what an earlier one
  // stored.
  u16 t = dw2_cfg_get_type_by_name("global");
  dw2_cfg_set_arch_type(&t, DW2_ARCH_REALTIME);
  EXPECT_TRUE(dw2_type_is_realtime(t));
  EXPECT_FALSE(dw2_type_is_mpp(t));
  dw2_type_set_mpp(&t, 1);
  EXPECT_TRUE(dw2_type_is_mpp(t));
  // With bit 0x2000 also set, the value no longer counts as MPP even though the MPP mark is still
  // in it.
  EXPECT_FALSE(dw2_type_is_mpp(static_cast<u16>(t | 0x2000)));
  EXPECT_STREQ(dw2_cfg_get_type_name(t), "GLOBAL");
  EXPECT_STREQ(dw2_cfg_get_arch_type_name(t), "REALTIME");
  u16 timely = 1;
  dw2_cfg_set_arch_type(&timely, DW2_ARCH_TIMELY);
  EXPECT_TRUE(dw2_type_is_timely(timely));
  EXPECT_STREQ(dw2_cfg_get_type_name(0xFF), "UNKNOWN");
  // 255 is the "no such name" result for empty and null input alike. It is the same 0xFF that
  // dw2_cfg_get_type_name turns into "UNKNOWN", so a failed lookup can still be printed.
  EXPECT_EQ(dw2_cfg_get_type_by_name(""), 255);
  EXPECT_EQ(dw2_cfg_get_type_by_name(nullptr), 255);
  EXPECT_STREQ(dw2_cfg_get_mode_name(1), "AUTO");
  EXPECT_STREQ(dw2_cfg_get_mode_name(2), "UNKNOWN");
  // Mode changes use another not-found value than types do: 0xFFFF instead of 255.
  EXPECT_EQ(dw2_cfg_get_mode_change_by_name(""), 0xFFFF);
  EXPECT_EQ(dw2_cfg_get_mode_change_by_name("Upgrade_Fail"), 7);
  // An unknown state prints as "OFF", not as "UNKNOWN" like the type and mode names.
  EXPECT_STREQ(dw2_cfg_get_mode_change_str_by_stat(9), "OFF");
  // The function is given no size, so the caller has to provide the room: the text takes 77
  // characters and a terminator.
  char buf[128];
  EXPECT_STREQ(dw2_cfg_mode_change_str_make(buf),
               "[OFF, ON, PRE_DEGRADE, DEGRADE_SUCC, DEGRADE_FAIL, PRE_UPGRADE, UPGRADE_SUCC]");
}

TEST_F(Dw2Cfg, FilesThroughTheReader) {
  ASSERT_FALSE(dir_.path.empty());
  const std::string ok = dir_.put("ok.ini",
                                  "# watcher\n[GRP1]\nDW_TYPE = GLOBAL\nDW_MODE = AUTO\nINST_OGUID = 010\n"
                                  "INST_INI = /opt/qz/data/qz.ini\nINST_RECOVER_TIME = 1\n\n[grp2]\nINST_OGUID = 9\n");
  // The last argument 0 leaves out the full check. With 1 this file would be refused, since grp2
  // has no INST_INI.
  ASSERT_EQ(dw2_cfg_sys_init(nullptr, ok.c_str(), 0), 0);
  const dw2_cfg_sys_t* s = dw2_cfg_sys_get();
  EXPECT_EQ(s->n_group, 2u);
  EXPECT_EQ(s->path, ok);
  // The file spells the section [GRP1], so this also covers the lookup regardless of case.
  const dw2_group_cfg* g = dw2_cfg_find_by_name("grp1");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->inst_oguid, 8);
  // The file says 1; the reader applies the same raise to 3 as dw2_group_cfg_add_value.
  EXPECT_EQ(g->inst_recover_time, 3u);
  EXPECT_TRUE(dw2_type_is_global(g->type));
  // Groups are linked in file order, so last is grp2.
  EXPECT_EQ(s->last->inst_oguid, 9);

  // Besides the empty file and the early key, these cover names that differ only in case, two
  // groups that disagree on DCR_INI, and nine groups, which is over the limit.
  struct {
    const char* text;
    i32 rc;
  } bad[] = {
      {"", EC_INVALID_INI_CONFIG_VALUE},
      {"DW_MODE = AUTO\n[g]\n", EC_INVALID_INI_CONFIG_VALUE},  // a key before any group
      {"[g]\n[G]\n", EC_DUPLICATE_CONFIGURATION_NAME},
      {"[g1]\nDCR_INI=/a\n[g2]\nDCR_INI=/b\n", EC_INVALID_INI_CONFIG_VALUE},
      {"[g1]\n[g2]\n[g3]\n[g4]\n[g5]\n[g6]\n[g7]\n[g8]\n[g9]\n", EC_TOO_MANY_WATCHER_GROUPS},
  };
  for (const auto& b : bad) {
    const std::string f = dir_.put("bad.ini", b.text);
    EXPECT_EQ(dw2_cfg_sys_init(nullptr, f.c_str(), 0), b.rc) << b.text;
    // A failed load leaves no groups at all, neither those read before the bad line nor those of
    // the good file loaded earlier. No destroy is called in between, so the load itself drops the
    // old content.
    EXPECT_EQ(dw2_cfg_sys_get()->n_group, 0u);
    EXPECT_EQ(dw2_cfg_sys_get()->first, nullptr);
  }
  // The same INST_OGUID twice: accepted without the full check only.
  const std::string twice = dir_.put("twice.ini", "[a]\nINST_OGUID=1\n[b]\nINST_OGUID=1\n");
  EXPECT_EQ(dw2_cfg_sys_init(nullptr, twice.c_str(), 0), 0);
  // Neither group has an INST_INI, which alone would give EC_INVALID_INI_FILE. The value code
  // therefore shows that the repeated INST_OGUID is found first.
  EXPECT_EQ(dw2_cfg_sys_init(nullptr, twice.c_str(), 1), EC_INVALID_INI_CONFIG_VALUE);
}

TEST_F(Dw2Cfg, FullCheckOfAGroup) {
  // The instance's own files are read after these checks (see the
  // connection tests).
  dw2_group_cfg* g = group();
  // The checks run in a fixed order, so filling in one missing key brings up the next error: first
  // INST_OGUID, then INST_INI.
  EXPECT_EQ(dw2_cfg_group_validate(nullptr, g, 1), EC_INVALID_INI_CONFIG_VALUE);  // no INST_OGUID
  g->inst_oguid = 5;
  EXPECT_EQ(dw2_cfg_group_validate(nullptr, g, 1), EC_INVALID_INI_FILE);  // no INST_INI
  // The group still has no INST_INI, yet it passes when the full check is not asked for.
  EXPECT_EQ(dw2_cfg_group_validate(nullptr, g, 0), 0);
}

TEST_F(Dw2Cfg, StartCommands) {
  // When the program's own name is qzserver in any letter case, flag is 1 and the ini path is
  // appended to the command to run, after any options. Names that merely contain it, such as
  // qzserver_tool or qzserverd, run as written. A path with a blank or a quote is wrapped in
  // single quotes, and an inner quote becomes '\'' so that a shell reads it back as one character.
  struct {
    const char* cmd;
    const char* ini;
    u16 flag;
    const char* run;
  } cases[] = {
      {"/opt/qz/bin/QzServer", "/opt/qz/data/qz.ini", 1, "/opt/qz/bin/QzServer /opt/qz/data/qz.ini"},
      {"/opt/qz/bin/qzserver  -x", "/d/qz.ini", 1, "/opt/qz/bin/qzserver  -x /d/qz.ini"},
      {"/opt/qz/bin/qzserver_tool", "/d/qz.ini", 0, "/opt/qz/bin/qzserver_tool"},
      {"service qzserverd start", "/d/qz.ini", 0, "service qzserverd start"},
      {"/bin/qzserver", "/my data/q'z.ini", 1, "/bin/qzserver '/my data/q'\\''z.ini'"},
  };
  for (const auto& c : cases) {
    dw2_cfg_sys_destroy();
    dw2_group_cfg* g = group();
    ASSERT_EQ(dw2_group_cfg_add_value(g, "INST_STARTUP_CMD", c.cmd), 0) << c.cmd;
    ASSERT_EQ(dw2_group_cfg_add_value(g, "INST_INI", c.ini), 0);
    // Builds startup_cmd from the two keys, so both have to be set before this call.
    dw2_cfg_cmd_str_validate(g);
    EXPECT_EQ(g->startup_is_server, c.flag) << c.cmd;
    EXPECT_STREQ(g->startup_cmd, c.run);
    // The configured text is kept apart from the built line and stays as it was entered.
    EXPECT_STREQ(g->inst_startup_cmd, c.cmd);
  }
  // The loop destroys the list at the start of a pass, not at the end, so the group of the last
  // case is still there to use.
  dw2_group_cfg* g = dw2_cfg_sys_get()->first;
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DCS_STARTUP_CMD", "/opt/qz/bin/qzdcs"), 0);
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DCS_INI", "/opt/qz/dcs.ini"), 0);
  dw2_cfg_dcs_cmd_str_validate(g);
  // The DCS command follows the same scheme with its own flag and its own ini path.
  EXPECT_EQ(g->dcs_is_direct, 1);
  EXPECT_STREQ(g->dcs_cmd, "/opt/qz/bin/qzdcs /opt/qz/dcs.ini");
}
