// The watcher file's writer and online changes: the golden text of a
// group, what a rewrite reads back as, the change messages and codes, and
// failed changes that leave both the file and the group as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qz/errcodes.h"
#include "qz/watch.h"
#include "support/temp_dir.h"

namespace {

// grp1 sets keys of several kinds, while grp2 sets two and leaves the rest at their defaults. grp1
// also leaves keys out, so the golden text shows defaults next to configured values.
const char* const K_FILE =
    "[grp1]\nDW_TYPE = GLOBAL\nDW_MODE = MANUAL\nINST_OGUID = 45\nINST_INI = /opt/qz/qz.ini\n"
    "INST_STARTUP_CMD = /opt/qz/bin/qzserver\nDW_USR_NAME_ARR = N1,N2,N3\nDCS_STARTUP_CMD = /opt/qz/bin/qzdcs\n"
    "DCS_PORT = 6000\n[grp2]\nINST_OGUID = 46\nAUTO_MODE_CHANGE = ON\n";

// dw2_cfg_alter works on the loaded groups and on the file together, so SetUp writes the file and
// loads it without the full check, as the paths in it need not exist. A failed ASSERT there makes
// gtest skip the test body.
class Dw2Write : public ::testing::Test {
 protected:
  void SetUp() override {
    dw2_cfg_sys_destroy();
    ASSERT_FALSE(dir_.path.empty());
    path_ = dir_.put("qzwatcher.ini", K_FILE);
    ASSERT_EQ(dw2_cfg_sys_init(nullptr, path_.c_str(), 0), 0);
  }
  void TearDown() override { dw2_cfg_sys_destroy(); }
  TempDir dir_{"qzdw2w"};
  std::string path_;
  // dw2_cfg_alter is given no size for the message, so the buffer has the full DW2_MSG_SIZE.
  char msg_[DW2_MSG_SIZE];
};

}  // namespace

TEST_F(Dw2Write, GroupTextGolden) {
  // Text already in the buffer shows that the writer appends behind it.
  char buf[4096] = "#head\n";
  const u32 n = dw2_cfg_to_buf(buf, sizeof buf, dw2_cfg_find_by_name("grp1"));
  // The return value is the length of the whole buffer, "#head" line included, not of the added
  // part.
  EXPECT_EQ(n, std::strlen(buf));
  EXPECT_STREQ(buf,
               "#head\n"
               "\n[grp1]\n"
               "    DW_TYPE               = GLOBAL\n"
               "    DW_MODE               = MANUAL\n"
               "    DW_ERROR_TIME         = 16\n"
               "    INST_ERROR_TIME       = 15\n"
               "    INST_RECOVER_TIME     = 60\n"
               "    INST_INI              = /opt/qz/qz.ini\n"
               "    DCR_INI               = \n"
               "    INST_OGUID            = 45\n"
               "    INST_STARTUP_CMD      = /opt/qz/bin/qzserver\n"
               "    INST_AUTO_RESTART     = 0\n"
               "    INST_SERVICE_IP_CHECK = 0\n"
               "    RLOG_SEND_THRESHOLD   = 0\n"
               "    RLOG_APPLY_THRESHOLD  = 0\n\n"
               "    DW_RECONNECT          = 1\n"
               "    DW_FAILOVER_FORCE     = 1\n"
               "    DW_SUSPEND_CHECK      = 1\n"
               "    INST_RESTART_CNT      = 0\n"
               "    DW_LOG_FLAG           = 0\n"
               "    DW_RECOVER_MODE       = 0\n"
               "    DW_USR_NAME_ARR       = N1,N2,N3\n"
               "    AUTO_MODE_CHANGE      = OFF\n"
               "    MODE_CHANGE_TIMEOUT   = 5\n"
               "    DW_OPEN_FORCE_TIMEOUT = 0\n"
               "    DW_CONN_SVR_CHECK = 0\n"
               "    DCS_STARTUP_CMD       = /opt/qz/bin/qzdcs\n"
               "    DCS_PORT              = 6000\n");
  // No user names: no line.  Too small a buffer: nothing appended.
  char small[64] = "x";
  // The group is written whole or not at all: 64 bytes cannot hold it, so the result is 0 and the
  // old "x" stays.
  EXPECT_EQ(dw2_cfg_to_buf(small, sizeof small, dw2_cfg_find_by_name("grp2")), 0u);
  EXPECT_STREQ(small, "x");
  char b2[4096] = "";
  dw2_cfg_to_buf(b2, sizeof b2, dw2_cfg_find_by_name("grp2"));
  EXPECT_EQ(std::strstr(b2, "DW_USR_NAME_ARR"), nullptr);
  EXPECT_NE(std::strstr(b2, "AUTO_MODE_CHANGE      = ON\n"), nullptr);
}

TEST_F(Dw2Write, ChangesAndTheirMessages) {
  // The cases run in order against one group, and a successful change stays for the following
  // ones. With monitor 1, DW_ERROR_TIME may be changed but DW_MODE may not; the same DW_MODE
  // change succeeds with 0. Messages show names for coded values, such as MANUAL to AUTO for 1.
  struct {
    const char* key;
    u32 value;
    i32 monitor;
    i32 rc;
    const char* msg;
  } cases[] = {
      {"DW_ERROR_TIME", 2, 0, EC_INVALID_INI_CONFIG_VALUE,
       "Invalid parameter name or parameter value, parameter name: DW_ERROR_TIME value:2.\n"},
      {"DW_ERROR_TIME", 3, 1, 0, "Set qzwatcher parameter(DW_ERROR_TIME) from 16 to 3 success.\n"},
      {"DW_MODE", 1, 1, EC_INVALID_INI_CONFIG_PARAMETER,
       "Invalid parameter name or parameter value, parameter name: DW_MODE value:1.\n"},
      {"DW_MODE", 1, 0, 0, "Set qzwatcher parameter(DW_MODE) from MANUAL to AUTO success.\n"},
      {"AUTO_MODE_CHANGE", 2, 0, 0, "Set qzwatcher parameter(AUTO_MODE_CHANGE) from OFF to PRE_DEGRADE success.\n"},
      {"DCS_PORT", 7000, 0, 0, "Set qzwatcher parameter(DCS_PORT) from 0 to 7000 success.\n"},
      {"INST_RECOVER_TIME", 86401, 0, EC_INVALID_INI_CONFIG_VALUE,
       "Invalid parameter name or parameter value, parameter name: INST_RECOVER_TIME value:86401.\n"},
      {"NO_SUCH", 1, 0, EC_INVALID_INI_CONFIG_PARAMETER,
       "Invalid parameter name or parameter value, parameter name: NO_SUCH value:1.\n"},
  };
  for (const auto& c : cases) {
    // The group is given as "GRP1" although the file has [grp1], so the lookup ignores case here
    // too.
    EXPECT_EQ(dw2_cfg_alter(path_.c_str(), "GRP1", c.key, c.value, msg_, c.monitor), c.rc) << c.key;
    EXPECT_STREQ(msg_, c.msg);
  }
  EXPECT_EQ(dw2_cfg_alter(path_.c_str(), "nobody", "DW_MODE", 1, msg_, 0), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(msg_, "Group(nobody)'s configuration info not found!\n");
  // DCS_PORT is accepted but not changed; the file keeps the configured one.
  EXPECT_EQ(dw2_cfg_find_by_name("grp1")->dcs_port, 6000u);

  // What was written reads back as the groups now are.
  const std::string text = read_file(path_);
  // rfind with position 0 tests whether the text starts with this header.
  EXPECT_EQ(text.rfind("#Qzwatcher Configuration file\n\n[grp1]\n", 0), 0u);
  // Each call appends to the buffer, so walking the list rebuilds the complete file text from the
  // groups in memory.
  char expect[8192] = "#Qzwatcher Configuration file\n";
  for (const dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next)
    dw2_cfg_to_buf(expect, sizeof expect, g);
  EXPECT_EQ(text, expect);
  // Dropping the groups makes the values below come from the written file alone.
  dw2_cfg_sys_destroy();
  ASSERT_EQ(dw2_cfg_sys_init(nullptr, path_.c_str(), 0), 0);
  const dw2_group_cfg* g = dw2_cfg_find_by_name("grp1");
  EXPECT_EQ(g->dw_error_time, 3);
  EXPECT_EQ(g->dw_mode, 1);
  EXPECT_EQ(g->auto_mode_change, 2);
  EXPECT_EQ(g->n_usr_name, 3);
  EXPECT_STREQ(g->dcs_startup_cmd, "/opt/qz/bin/qzdcs");
  char again[8192] = "#Qzwatcher Configuration file\n";
  for (const dw2_group_cfg* o = dw2_cfg_sys_get()->first; o != nullptr; o = o->next)
    dw2_cfg_to_buf(again, sizeof again, o);
  // Writing, reading and writing again gives the same text, so repeated changes do not make the
  // file drift.
  EXPECT_STREQ(again, expect);
}

TEST_F(Dw2Write, FailedChangesKeepFileAndGroup) {
  const std::string before = read_file(path_);
  // Another ending: refused before anything is written.
  const std::string cfg = dir_.put("qzwatcher.cfg", "old");
  EXPECT_EQ(dw2_cfg_alter(cfg.c_str(), "grp1", "DW_ERROR_TIME", 30, msg_, 0), EC_INVALID_FILE_NAME_SUFFIX);
  EXPECT_STREQ(msg_, ("Qzwatcher ini file " + cfg + " should be postfixed with ini\n").c_str());
  EXPECT_EQ(read_file(cfg), "old");
  // The group in memory must not run ahead of the file: 30 is a valid value, but it is not taken
  // over when the write is refused.
  EXPECT_EQ(dw2_cfg_find_by_name("grp1")->dw_error_time, 16);
  // A file that is not there.
  const std::string gone = dir_ / "gone.ini";
  EXPECT_EQ(dw2_cfg_alter(gone.c_str(), "grp1", "DW_ERROR_TIME", 30, msg_, 0), EC_INVALID_INI_FILE);
  EXPECT_STREQ(msg_, ("Open qzwatcher ini file failed, path: " + gone + ".\n").c_str());
  // A missing file is an error and is not created by the attempt.
  EXPECT_FALSE(path_exists(gone));
  EXPECT_EQ(dw2_cfg_find_by_name("grp1")->dw_error_time, 16);
  EXPECT_EQ(read_file(path_), before);
}

TEST_F(Dw2Write, TextsTheLineReaderWouldChangeAreQuoted) {
  dw2_group_cfg* g = dw2_cfg_find_by_name("grp2");
  // Unquoted, the line reader would take # or ; as the start of a comment, strip the outer quotes
  // and drop the leading blank. The fields are filled directly so that the writer meets exactly
  // these texts.
  std::strcpy(g->inst_ini, "/data/qz#1.ini");
  std::strcpy(g->dcr_ini, "'quoted'");
  std::strcpy(g->dcs_ini, " lead;");
  // The middle item consists of blanks only and is dropped, which leaves u1 and u#2.
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_USR_NAME_ARR", " u1 ,  ,u#2"), 0);
  EXPECT_EQ(g->n_usr_name, 2);  // blanks around names are not kept
  EXPECT_STREQ(g->usr_name[0], "u1");
  // The key itself is unrelated; a successful change rewrites the whole file, and with it the
  // texts set above.
  ASSERT_EQ(dw2_cfg_alter(path_.c_str(), "grp2", "DW_LOG_FLAG", 1, msg_, 0), 0) << msg_;
  const std::string text = read_file(path_);
  EXPECT_NE(text.find("    INST_INI              = '/data/qz#1.ini'\n"), std::string::npos);
  // Each inner quote is doubled and one pair is put around the whole, so 'quoted' is written with
  // three quotes on either side.
  EXPECT_NE(text.find("    DCR_INI               = '''quoted'''\n"), std::string::npos);
  dw2_cfg_sys_destroy();
  // Reading the file back is the real proof: the quoting must be undone to give the original
  // texts.
  ASSERT_EQ(dw2_cfg_sys_init(nullptr, path_.c_str(), 0), 0);
  g = dw2_cfg_find_by_name("grp2");
  EXPECT_STREQ(g->inst_ini, "/data/qz#1.ini");
  EXPECT_STREQ(g->dcr_ini, "'quoted'");
  EXPECT_STREQ(g->dcs_ini, " lead;");
  EXPECT_STREQ(g->usr_name[1], "u#2");
}
