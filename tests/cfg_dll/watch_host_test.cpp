// The watcher and monitor files of qz/watch.h driven as a host program
// drives them, through the public headers alone: the watcher file gives
// back every field of random groups after a change rewrites it, a value or
// name no line gives back is refused with the old file and value kept (the
// group monitor's text too), the change killed before each of its file
// calls leaves the old or the new file, and the functions that fill a
// caller's room keep to it.  Every group type is also read with the full
// validation, which reads each group's instance files (instance_files.h
// writes them).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "instance_files.h"
#include "qz/errcodes.h"
#include "qz/watch.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

namespace {

using host_check::quoted;

// Every field of every group that the file sets, one group a line.
std::string groups() {
  // Builds one text from the whole group list, so a round trip is checked with a single string
  // comparison and a mismatch prints as a readable difference. A field left out of this text is
  // not covered by the round-trip tests, so a new key in the file needs an entry here.
  std::ostringstream o;
  for (const dw2_group_cfg* g = dw2_cfg_sys_get()->first; g != nullptr; g = g->next) {
    o << "[" << g->name << "] type=" << g->cfg_type << "/" << g->type << " mode=" << g->dw_mode
      << " oguid=" << g->inst_oguid << " restart=" << g->inst_auto_restart << " server=" << g->startup_is_server
      << " cmd=<" << g->inst_startup_cmd << "|" << g->startup_cmd << "> ip_check=" << g->inst_service_ip_check
      << " errt=" << g->inst_error_time << "/" << g->dw_error_time << " recover=" << g->inst_recover_time
      << " send=" << g->rlog_send_threshold << " apply=" << g->rlog_apply_threshold << " rmode=" << g->dw_recover_mode
      << " reconnect=" << g->dw_reconnect << " force=" << g->dw_failover_force << " suspend=" << g->dw_suspend_check
      << " ini=<" << g->inst_ini << "> dcr=<" << g->dcr_ini << "> dcs=" << g->dcs_port << "/" << g->dcs_is_direct
      << "<" << g->dcs_ini << "|" << g->dcs_startup_cmd << "|" << g->dcs_cmd << "> log=" << g->dw_log_flag
      << " cnt=" << g->inst_restart_cnt << " users=" << g->n_usr_name;
    for (u32 i = 0; i < g->n_usr_name; ++i) o << "<" << g->usr_name[i] << ">";
    o << " change=" << g->auto_mode_change << " timeout=" << g->mode_change_timeout
      << " open=" << g->dw_open_force_timeout << " svr=" << g->dw_conn_svr_check;
    // What the full validation takes from the instance's files.
    o << " inst=<" << g->inst_name << "> ports=" << g->inst_port << "/" << g->dw_port << " mal=<" << g->mal_host
      << ">:" << g->mal_dw_port << " sys=<" << g->system_path << "|" << g->system_path2 << "> ip=<" << g->service_ip
      << "> conn=" << g->n_conn;
    // The loop stops at the array bound while n_conn itself is printed uncapped, so a count that
    // is too large shows in the text without a read past the arrays. The archive loops below do
    // the same for n_arch, though inst_num is not printed.
    for (u32 i = 0; i < g->n_conn && i < DW2_CONN_MAX; ++i) o << "<" << g->conn_host[i] << ":" << g->conn_port[i] << ">";
    o << " arch=" << g->n_arch;
    for (u32 i = 0; i < g->n_arch && i < DW2_ARCH_MAX; ++i)
      for (u32 k = 0; k < g->arch[i].inst_num && k < DW2_DEST_INST_MAX; ++k) {
        const dw2_dest_inst& d = g->arch[i].inst[k];
        o << " " << i << "<" << d.name << "|" << d.mal_host << "|" << d.inst_host << "|" << d.dw_port << ">";
      }
    o << "\n";
  }
  return o.str();
}

// Gives the tests that use it a temporary directory and an empty start. The watcher's and the
// group monitor's records are process-wide, reached through getters, so both are destroyed before
// and after a test; otherwise groups from one test would appear in the next.
class WatchHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so nothing is written when the
    // directory could not be made.
    ASSERT_FALSE(dir_.path.empty());
    dw2_cfg_sys_destroy();
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
  }
  void TearDown() override {
    dw2_cfg_sys_destroy();
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
  }
  std::string file() const { return dir_ / "qzwatcher.ini"; }
  // Replaces the record and the file with the given text and returns the reader's code. The final
  // 0 reads without the full validation. Pointers to groups taken before this call are stale
  // afterwards and must be looked up again.
  i32 load(const std::string& text) {
    dw2_cfg_sys_destroy();
    write_file(file(), text);
    return dw2_cfg_sys_init(nullptr, file().c_str(), 0);
  }
  TempDir dir_{"qzwatchh_"};
  char msg_[DW2_MSG_SIZE] = {};
};

// A group monitor's file that validation takes.
const char* const kGmon =
    "GMON_STARTUP_CMD = /opt/bin/qzmonitor\nMON_NAME = gm\nGMON_PORT = 4000\nMON_INST_NUM = 1\n"
    "[G1]\nMON_DW_IP = 10.1.1.1:5000\nMON_INST_OGUID = 1\n";

// Random groups (every key of the file, texts that need quotes) read,
// changed through dw2_cfg_alter, which rewrites the file, and read again.
TEST_F(WatchHost, ChangedFileReadsBackFieldByField) {
  // The fixed seed repeats the same sequence of files, so a failing round can be run again;
  // SCOPED_TRACE below prints its text.
  std::mt19937 rng(5150u);
  auto num = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  auto hard = [&] { return host_check::hard_text(rng); };
  auto key = [](const char* k, const std::string& v) { return std::string(k) + " = " + quoted(v) + "\n"; };
  auto n = [&](const char* k, u32 lo, u32 hi) { return key(k, std::to_string(num(lo, hi))); };
  static const char* const kModes[] = {"OFF", "ON", "UPGRADE_FAIL"};
  for (int round = 0; round < 20; ++round) {
    std::string text;
    // The number of groups is drawn once, in the loop's initialiser. Drawing it in the condition
    // would change the bound on each pass.
    for (u32 i = 0, groups_n = num(1, 8); i < groups_n; ++i) {
      // The index in the section name keeps names apart even when the random part repeats, as in
      // G0_17 and G1_17.
      text += "[G" + std::to_string(i) + "_" + std::to_string(num(0, 999)) + "]\n" +
              key("DW_TYPE", num(0, 1) == 1 ? "GLOBAL" : "LOCAL") + key("DW_MODE", num(0, 1) == 1 ? "AUTO" : "MANUAL") +
              n("DW_ERROR_TIME", 3, 1800) + n("INST_ERROR_TIME", 3, 1800) + n("INST_RECOVER_TIME", 0, 86400) +
              key("INST_INI", "/d/" + hard() + "/qz.ini") + n("INST_OGUID", 0, 2147483647u) +
              key("INST_STARTUP_CMD", num(0, 1) == 1 ? "/opt/qz/bin/qzserver" : "service qz start") +
              n("INST_AUTO_RESTART", 0, 1) + n("INST_SERVICE_IP_CHECK", 0, 1) + n("RLOG_SEND_THRESHOLD", 0, 86400) +
              n("RLOG_APPLY_THRESHOLD", 0, 600000) + n("DW_RECONNECT", 0, 2) + n("DW_FAILOVER_FORCE", 0, 1) +
              n("DW_SUSPEND_CHECK", 0, 1) + n("INST_RESTART_CNT", 0, 1024) + n("DW_LOG_FLAG", 0, 1) +
              n("DW_RECOVER_MODE", 0, 1) + key("DW_USR_NAME_ARR", "u" + hard() + ",v" + hard()) +
              key("AUTO_MODE_CHANGE", kModes[num(0, 2)]) + n("MODE_CHANGE_TIMEOUT", 3, 1800) +
              n("DW_OPEN_FORCE_TIMEOUT", 0, 86400) + n("DW_CONN_SVR_CHECK", 0, 1);
      if (i == 0) text += key("DCR_INI", "/r/" + hard());  // one group of a file may name the registry file
      // The three DCS keys are written together or not at all, so groups with and without a
      // control service both occur in the files.
      if (num(0, 1) == 1)
        text += key("DCS_STARTUP_CMD", "/opt/qz/bin/qzdcs") + key("DCS_INI", "/c/" + hard()) + n("DCS_PORT", 1024, 65534);
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(load(text), 0);
    const std::string name = dw2_cfg_sys_get()->first->name;
    // The change sets one flag, but it goes through the rewrite of the entire file, and that
    // rewrite is what the round tests.
    ASSERT_EQ(dw2_cfg_alter(file().c_str(), name.c_str(), "DW_LOG_FLAG", 1, msg_, 0), 0) << msg_;
    // Taken after the change, so it holds the record in memory that the rewritten file has to
    // match, the new flag included.
    const std::string want = groups();
    // The record is dropped before the second read, so what groups() prints next can come only
    // from the file.
    dw2_cfg_sys_destroy();
    ASSERT_EQ(dw2_cfg_sys_init(nullptr, file().c_str(), 0), 0) << read_file(file());
    EXPECT_EQ(groups(), want) << read_file(file());
  }
}

// Every group type read with the full validation, which reads the
// instance files each group names: a LOCAL group, and GLOBAL ones by every
// other name the reader takes for the type, following a real-time, a
// timely and an MPP instance's archives.  A change rewrites the file, and
// the file reads back with the same validation to the same groups.
TEST(WatchValidated, EveryGroupTypeReadsBackWithValidation) {
  instance_files::Folder f;
  // A local archive section that goes into the files of all five instances; the other archive,
  // where there is one, is appended after it.
  auto local = [&](const char* inst) {
    return "[ARCHIVE_LOCAL1]\nARCH_TYPE = LOCAL\nARCH_DEST = " + f.dir(inst) + "/arch\nARCH_FILE_SIZE = 64\n";
  };
  auto to = [](const char* type, const char* dest) {
    return std::string("[W]\nARCH_TYPE = ") + type + "\nARCH_DEST = " + dest + "\n";
  };
  // The type column is the name put in the watcher file and the last column checks the type the
  // reader settles on. The two need not agree: GR is written as REALTIME, but instance F's files
  // must turn it into an MPP group. Building the table also calls f.instance for each row, before
  // the watcher file that uses the returned paths is written.
  const struct {
    const char* group;
    const char* type;
    const char* inst;
    std::string ini;
    i32 (*is)(u16);
  } groups_of[] = {
      {"GL", "LOCAL", "E", f.instance("E", local("E")), dw2_type_is_local},
      {"GG", "GLOBAL", "A", f.instance("A", local("A") + to("REALTIME", "B")), dw2_type_is_realtime},
      {"GM", "MARCH", "B", f.instance("B", local("B") + to("MARCH", "C/D")), dw2_type_is_realtime},
      {"GT", "TIMELY", "C", f.instance("C", local("C") + to("TIMELY", "D")), dw2_type_is_timely},
      {"GR", "REALTIME", "F", f.instance("F", local("F") + to("REALTIME", "A"), true), dw2_type_is_mpp},
  };
  std::string text;
  // Incremented before use, so the groups get the distinct numbers 1 to 5.
  int oguid = 0;
  for (const auto& g : groups_of)
    text += std::string("[") + g.group + "]\nDW_TYPE = " + g.type + "\nINST_OGUID = " + std::to_string(++oguid) +
            "\nINST_INI = " + g.ini + "\nINST_STARTUP_CMD = /opt/qz/bin/qzserver\nINST_SERVICE_IP_CHECK = 1\n";
  const std::string file = f.base() + "/qzwatcher.ini";
  write_file(file, text);
  // The final 1 asks for the full validation, unlike the 0 that the fixture's load passes.
  ASSERT_EQ(dw2_cfg_sys_init(nullptr, file.c_str(), 1), 0);
  for (const auto& g : groups_of) {
    SCOPED_TRACE(g.group);
    const dw2_group_cfg* got = dw2_cfg_find_by_name(g.group);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(g.is(got->type), 0) << got->type;
    // The watcher file never states the instance's name, so a match shows that the name was taken
    // from the instance's own files.
    EXPECT_STREQ(got->inst_name, g.inst);
  }
  char msg[DW2_MSG_SIZE] = {};
  ASSERT_EQ(dw2_cfg_alter(file.c_str(), "GT", "DW_ERROR_TIME", 9, msg, 0), 0) << msg;
  EXPECT_EQ(dw2_cfg_find_by_name("GT")->dw_error_time, 9);
  const std::string want = groups();
  SCOPED_TRACE(read_file(file));
  // The first record is still live at this point. The comparison that follows therefore also shows
  // that a second init replaces the groups: appending would print ten lines where five are
  // expected.
  ASSERT_EQ(dw2_cfg_sys_init(nullptr, file.c_str(), 1), 0);
  EXPECT_EQ(groups(), want);
  // This test does not use the WatchHost fixture, so no TearDown clears the process-wide record
  // for it.
  dw2_cfg_sys_destroy();
}

// A value with a line end, or a group name no section line gives back:
// the change is refused, the file and the group's value stay; the group
// monitor's text is refused the same way.
TEST_F(WatchHost, WhatCannotReadBackIsRefused) {
  ASSERT_EQ(load("[G1]\nDW_TYPE = LOCAL\nINST_OGUID = 1\n"), 0);
  const std::string old_file = read_file(file());
  dw2_group_cfg* g = dw2_cfg_find_by_name("G1");
  // Written out raw, the first value would put "[G2]" on a line of its own, where it reads as a
  // new section. The second ends in a carriage return.
  for (const char* bad : {"/d/x\n[G2]", "/d/x\r"}) {
    // The text is copied straight into the record, past the reader's checks, the way a host
    // program could change it.
    std::strcpy(g->inst_ini, bad);
    // DW_ERROR_TIME 9 is a good value in itself. The change is refused because the rewrite covers
    // the whole record, and inst_ini cannot be written.
    EXPECT_EQ(dw2_cfg_alter(file().c_str(), "G1", "DW_ERROR_TIME", 9, msg_, 0), EC_INVALID_INI_CONFIG_VALUE);
    // The file sets no DW_ERROR_TIME, so 16 is the value the group had from the load.
    EXPECT_EQ(g->dw_error_time, 16);
    EXPECT_EQ(read_file(file()), old_file);
    char buf[4096] = "";
    // A refusal returns length 0 and leaves an empty string, so a caller does not get half a
    // group.
    EXPECT_EQ(dw2_cfg_to_buf(buf, sizeof buf, g), 0u);
    EXPECT_STREQ(buf, "");
  }
  // The path is repaired first, which leaves the name as the only reason for the next refusal. A
  // section line "[G]1]" has its first closing bracket too early.
  std::strcpy(g->inst_ini, "/d/x");
  std::strcpy(g->name, "G]1");
  EXPECT_EQ(dw2_cfg_alter(file().c_str(), "G]1", "DW_ERROR_TIME", 9, msg_, 0), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(read_file(file()), old_file);

  const std::string gmon = dir_ / "qzgrpmon.ini";
  write_file(gmon, kGmon);
  ASSERT_EQ(gmon_cfg_sys_init(nullptr, gmon.c_str()), 0);
  std::strcpy(gmon_cfg_sys_get()->grp_first->log_path, "/var/g\n[X]");
  // The buffer starts as an empty string followed by z's, so text written from the start would
  // show in the first byte.
  std::vector<char> text(1 << 16, 'z');
  text[0] = '\0';
  EXPECT_EQ(gmon_cfg_sys_write_to_rec_safe(text.data(), static_cast<u32>(text.size())), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(gmon_cfg_sys_write_to_rec(text.data()), EC_INVALID_INI_CONFIG_VALUE);
}

// A change to a named code (the file holds the name) is taken only for a
// code with a name; a group changed by the host into what the reader would
// refuse or read otherwise is not written.  The file and the group's value
// stay; what can be written reads back.
TEST_F(WatchHost, CodesAndGroupsTheReaderWouldNotGiveBackAreRefused) {
  ASSERT_EQ(load("[G1]\nDW_TYPE = LOCAL\nINST_OGUID = 1\n[G2]\nDW_TYPE = TIMELY\nINST_OGUID = 2\n"), 0);
  const std::string old_file = read_file(file());
  dw2_group_cfg* g = dw2_cfg_find_by_name("G1");
  struct code_change {
    const char* key;
    u32 value;
    bool taken;
  };
  // The codes above 65535 test for narrowing. The field has 16 bits, and 65537 cut to 16 bits is
  // 1, a code that is taken in a later row; 65543 is likewise 7. The full value must be checked
  // before it is stored. Refused rows come first, so they run against the loaded values.
  const code_change codes[] = {
      {"DW_MODE", 7, false},           {"DW_MODE", 65537, false},      {"AUTO_MODE_CHANGE", 8, false},
      {"AUTO_MODE_CHANGE", 65543, false}, {"DW_MODE", 1, true},         {"AUTO_MODE_CHANGE", 7, true},
  };
  for (const code_change& c : codes) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    // Read again for each row, because a change that is taken rewrites the file.
    const std::string before = read_file(file());
    const u16 mode = g->dw_mode, change = g->auto_mode_change;
    if (!c.taken) {
      EXPECT_EQ(dw2_cfg_alter(file().c_str(), "G1", c.key, c.value, msg_, 0), EC_INVALID_INI_CONFIG_VALUE);
      EXPECT_EQ(g->dw_mode, mode);
      EXPECT_EQ(g->auto_mode_change, change);
      EXPECT_EQ(read_file(file()), before);
      continue;
    }
    ASSERT_EQ(dw2_cfg_alter(file().c_str(), "G1", c.key, c.value, msg_, 0), 0) << msg_;
    const std::string want = groups();
    // The argument is read before load runs, so the file's text survives the destroy and rewrite
    // inside it.
    ASSERT_EQ(load(read_file(file())), 0) << read_file(file());
    EXPECT_EQ(groups(), want);
    // load destroyed the old groups, so the pointer has to be fetched again for the next row.
    g = dw2_cfg_find_by_name("G1");
  }

  // The file after the two accepted changes; the refused changes below must leave exactly this
  // text.
  const std::string written = read_file(file());
  struct change {
    const char* what;
    void (*apply)(dw2_group_cfg*);
  };
  const change changes[] = {
      {"an unknown type", [](dw2_group_cfg* x) { x->type = DW2_TYPE_UNKNOWN; }},
      {"a recover time read as 3", [](dw2_group_cfg* x) { x->inst_recover_time = 2; }},
      {"a reconnect value past 2", [](dw2_group_cfg* x) { x->dw_reconnect = 3; }},
      {"a control-service port below 1024", [](dw2_group_cfg* x) { x->dcs_port = 80; }},
      {"a negative oguid other than unset", [](dw2_group_cfg* x) { x->inst_oguid = -5; }},
      {"a path over 128 characters", [](dw2_group_cfg* x) { std::memset(x->inst_ini, 'p', 129); x->inst_ini[129] = '\0'; }},
      {"a command the filter refuses", [](dw2_group_cfg* x) { std::strcpy(x->inst_startup_cmd, "qzserver | tee"); }},
      {"a user name holding a comma",
       [](dw2_group_cfg* x) {
         // The count goes up with the name, otherwise the writer would have no user name to look
         // at. The names share one comma-separated value, so "a,b" would read back as two users.
         x->n_usr_name = 1;
         std::strcpy(x->usr_name[0], "a,b");
       }},
      {"a user name with a leading blank",
       [](dw2_group_cfg* x) {
         x->n_usr_name = 1;
         std::strcpy(x->usr_name[0], " a");
       }},
      {"a name of 17 characters", [](dw2_group_cfg* x) { std::strcpy(x->name, "G1234567890123456"); }},
      {"a name of the monitor's commands", [](dw2_group_cfg* x) { std::strcpy(x->name, "all"); }},
      {"the other group's name", [](dw2_group_cfg* x) { std::strcpy(x->name, "g2"); }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    g = dw2_cfg_sys_get()->first;
    // A copy of the whole struct undoes a row's change in one assignment, the next link included,
    // so the following row starts from the state that the file holds.
    const dw2_group_cfg before = *g;
    c.apply(g);
    // Read after the change, since some rows rename the group and dw2_cfg_alter finds it by its
    // current name. The last row's "g2" differs from G2 only in case and is still refused.
    const std::string name = g->name;
    EXPECT_EQ(dw2_cfg_alter(file().c_str(), name.c_str(), "DW_ERROR_TIME", 9, msg_, 0), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(g->dw_error_time, before.dw_error_time);
    EXPECT_EQ(read_file(file()), written);
    *g = before;
  }
  // DW_TYPE names the reader takes for GLOBAL are written as GLOBAL.
  EXPECT_NE(written.find("[G2]\n    DW_TYPE               = GLOBAL\n"), std::string::npos) << written;
}

// Every field of the group monitor's record, one group or instance a line.
std::string gmon_record() {
  // Works like groups() for the other record: a single text to compare before and after a round
  // trip. Groups and instances hang on two separate lists, so both are walked, and their order
  // counts in the comparison.
  std::ostringstream o;
  const gmon_cfg_sys* s = gmon_cfg_sys_get();
  o << "log=<" << s->gmon_log_path << "> cmd=<" << s->startup_cmd << "> restart=" << s->restart_interval
    << " gflag=" << s->gmon_log_flag << " confirm=" << s->confirm << " check=" << s->message_check
    << " takeover=" << s->takeover_shutdown << " hb=" << s->hb_interval << " bro=" << s->bro_interval
    << " vote=" << s->vote_interval << " wallet=<" << s->wallet_location << "> interval=" << s->log_interval
    << " flag=" << s->log_flag << " port=" << s->port << " num=" << s->inst_num << " id=" << s->self_id
    << " name=<" << s->mon_name << "> size=" << s->log_file_size << " limit=" << s->log_space_limit << "\n";
  for (const gmon_grp* g = s->grp_first; g != nullptr; g = g->next) {
    o << "[" << g->name << "] oguid=" << g->oguid << " cmd=<" << g->startup_cmd << "|" << g->run_cmd
      << "> log=<" << g->log_path << "> mid=" << g->mid << " raft=";
    for (u32 i = 0; i < g->n_raft_port; ++i) o << g->raft_port[i] << ":";
    o << " prio=";
    for (u32 i = 0; i < g->n_raft_prio; ++i) o << g->raft_prio[i] << ":";
    // A group holds several address sets, each with its own priority and its own count of
    // addresses.
    for (u32 d = 0; d < g->n_dw; ++d) {
      o << " dw(" << g->dw[d].priority << ")";
      for (u32 i = 0; i < g->dw[d].count; ++i)
        o << "<" << g->dw[d].host[i] << ">" << g->dw[d].port[i] << "/" << g->dw[d].ipv6[i];
    }
    o << "\n";
  }
  for (const gmon_inst* in = s->inst_first; in != nullptr; in = in->next)
    o << "[" << in->name << "] id=" << in->id << " host=<" << in->host << "> port=" << in->port
      << " vote=" << in->vote_priority << "\n";
  return o.str();
}

// Random group-monitor files (every key, a single monitor or three that
// cooperate) read, written and read again: every field comes back.
TEST_F(WatchHost, GroupMonitorTextReadsBackFieldByField) {
  std::mt19937 rng(9177u);
  auto num = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  auto coin = [&] { return num(0, 1) == 1; };
  auto key = [](const char* k, const std::string& v) { return std::string(k) + " = " + quoted(v) + "\n"; };
  auto n = [&](const char* k, u32 lo, u32 hi) { return key(k, std::to_string(num(lo, hi))); };
  const std::string path = dir_ / "gmon.ini";
  for (int round = 0; round < 30; ++round) {
    const bool many = coin();  // three cooperating instances
    // Drawn once for the file and not per group, because groups must agree on having raft ports.
    // Three cooperating monitors must have them, a single one may.
    const bool raft = many || coin();  // every group or none has raft ports
    std::string text = key("MON_NAME", "g" + host_check::hard_text(rng).substr(0, 4)) +
                       key("GMON_STARTUP_CMD", "/opt/bin/qzmonitor" + std::string(coin() ? " #" : "")) +
                       n("MON_DW_CONFIRM", 0, 1) + n("MON_MESSAGE_CHECK", 0, 1) + n("MON_TAKEOVER_SHUTDOWN", 0, 86400) +
                       n("MON_HB_INTERVAL", 5, 600) + n("MON_BRO_INTERVAL", 5, 600) + n("MON_LOG_FLAG", 0, 1) +
                       n("MON_LOG_FILE_SIZE", 16, 2048) + n("GMON_RESTART_INTERVAL", 3, 86400) + n("GMON_LOG_FLAG", 0, 1);
    // Values 2 to 4 are left out on purpose: the interval is 0, 1 or at least 5, and the test of
    // refused values below uses 2.
    text += key("MON_LOG_INTERVAL", std::to_string(coin() ? num(0, 1) : num(5, 3600)));
    // Zero or at least 256; nothing between is drawn, and 100 is one of the refused values below.
    text += key("MON_LOG_SPACE_LIMIT", std::to_string(coin() ? 0 : num(256, 4096)));
    // The # in this path and the = in the next need quoting to come back whole.
    if (coin()) text += key("MON_WALLET_LOCATION", dir_.path + "/w#" + std::to_string(round));
    if (coin()) text += key("GMON_LOG_PATH", dir_.path + "/l=" + std::to_string(round));
    // The two shapes take different keys: three monitors need a vote interval, the instance number
    // and the monitor's own id, a single one gets a port and may state an instance number of 1.
    text += many ? n("MON_VOTE_INTERVAL", 10, 3600000) + "MON_INST_NUM = 3\n" + n("MON_ID", 1, 3)
                 : "GMON_PORT = 4000\n" + std::string(coin() ? "MON_INST_NUM = 1\n" : "");
    for (u32 g = 0, groups_n = num(1, 4); g < groups_n; ++g) {
      text += "[G" + std::to_string(g) + "]\n" + key("MON_INST_OGUID", std::to_string(100 + g));
      // MON_DW_IP may be repeated in a section; each line becomes a set of its own in the record.
      for (u32 d = 0, lines = num(1, 3); d < lines; ++d) {
        std::string list;
        for (u32 a = 0, addrs = num(1, 8); a < addrs; ++a)
          list += (a == 0 ? "" : "/") +
                  (coin() ? "10.0." + std::to_string(g) + "." + std::to_string(d * 8 + a)
                          : "[fe80::" + std::to_string(g) + ":" + std::to_string(d * 8 + a) + "]") +
                  ":" + std::to_string(5000 + a);
        text += key("MON_DW_IP", coin() ? "(" + std::to_string(num(1, 8)) + "," + list + ")" : list);
      }
      if (coin()) text += key("MON_LOG_PATH", dir_.path + "/g" + std::to_string(g) + "/");
      if (coin()) text += key("MON_STARTUP_CMD", "/opt/bin/qzmonitor -g" + std::to_string(g));
      if (many || coin()) text += key("MON_MID", std::to_string(1 + g));
      if (many) {
        // One port for each of the three instances. The step of 10 keeps groups apart: group 0 has
        // 7000 to 7002, group 1 has 7010 to 7012.
        text += key("MON_RAFT_PORT", std::to_string(7000 + 10 * g) + ":" + std::to_string(7001 + 10 * g) + ":" +
                                         std::to_string(7002 + 10 * g));
        if (coin()) text += key("MON_RAFT_PRIORITY", std::to_string(num(1, 9)) + ":2:" + std::to_string(num(1, 9)));
      } else if (raft) {
        text += key("MON_RAFT_PORT", std::to_string(7000 + 10 * g));
        if (coin()) text += key("MON_RAFT_PRIORITY", std::to_string(num(1, 9)));
      }
    }
    // Instance sections are added only for the cooperating shape. Ids run against the order of the
    // sections (I1 has id 3, I3 has id 1), so an id taken from a section's position would fail the
    // comparison.
    for (u32 i = 1; many && i <= 3; ++i)
      text += "[I" + std::to_string(i) + "]\n" + key("MON_HOST", "h" + std::to_string(i)) +
              key("MON_INST_ID", std::to_string(4 - i)) + key("GMON_INST_PORT", std::to_string(6000 + i)) +
              (coin() ? n("MON_VOTE_PRIORITY", 1, 9) : std::string());
    SCOPED_TRACE(text);
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
    write_file(path, text);
    ASSERT_EQ(gmon_cfg_sys_init(nullptr, path.c_str()), 0);
    // Taken before the text is made, so the comparison at the end is between the first read and
    // the second.
    const std::string want = gmon_record();
    std::vector<char> buf(1 << 16);
    ASSERT_EQ(gmon_cfg_sys_write_to_rec_safe(buf.data(), static_cast<u32>(buf.size())), 0);
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
    // The group monitor's writer fills memory and not a file, so the test stores the text itself
    // before reading it back.
    write_file(path, buf.data());
    ASSERT_EQ(gmon_cfg_sys_init(nullptr, path.c_str()), 0) << buf.data();
    EXPECT_EQ(gmon_record(), want) << buf.data();
  }
}

// A group-monitor record changed by the host into values its reader
// refuses is not written: the text stays untouched.
TEST_F(WatchHost, GroupMonitorValuesTheReaderRefusesAreNotWritten) {
  const std::string path = dir_ / "qzgrpmon.ini";
  struct change {
    const char* what;
    void (*apply)(gmon_cfg_sys*);
  };
  // Each row spoils one setting of a record that is otherwise good. The oguid 0x80000000 is
  // 2147483648, one past the largest value allowed.
  const change changes[] = {
      {"a restart interval below 3", [](gmon_cfg_sys* s) { s->restart_interval = 2; }},
      {"a log interval of 2", [](gmon_cfg_sys* s) { s->log_interval = 2; }},
      {"an even instance number", [](gmon_cfg_sys* s) { s->inst_num = 2; }},
      {"a space limit of 100", [](gmon_cfg_sys* s) { s->log_space_limit = 100; }},
      {"an oguid past 2^31 - 1", [](gmon_cfg_sys* s) { s->grp_first->oguid = 0x80000000u; }},
      {"a raft priority of 10",
       [](gmon_cfg_sys* s) {
         // kGmon gives no raft priority, so the count must be raised too for the 10 to be part of
         // the record.
         s->grp_first->n_raft_prio = 1;
         s->grp_first->raft_prio[0] = 10;
       }},
      {"a start command the filter refuses", [](gmon_cfg_sys* s) { std::strcpy(s->startup_cmd, "qzmonitor; reboot"); }},
  };
  std::vector<char> text(1 << 16);
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    // A fresh load for each row keeps an earlier row's bad value from causing the refusal.
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
    write_file(path, kGmon);
    ASSERT_EQ(gmon_cfg_sys_init(nullptr, path.c_str()), 0);
    // The unchanged record must be written without error first, which ties the later refusal to
    // the change alone.
    ASSERT_EQ(gmon_cfg_sys_write_to_rec_safe(text.data(), static_cast<u32>(text.size())), 0);
    c.apply(gmon_cfg_sys_get());
    // The successful write left text in the buffer, so the first byte is cleared again before the
    // refused ones.
    text[0] = '\0';
    EXPECT_EQ(gmon_cfg_sys_write_to_rec_safe(text.data(), static_cast<u32>(text.size())), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(gmon_cfg_sys_write_to_rec(text.data()), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(text[0], '\0');
  }
}

// A change killed before each file call of its rewrite: the old or the new
// file, whole; the next change leaves no temporary behind.
TEST_F(WatchHost, KilledChangeLeavesTheOldOrTheNewFile) {
  ASSERT_EQ(load("[G1]\nDW_TYPE = LOCAL\nINST_OGUID = 1\nINST_INI = '/d/a#b'\n"), 0);
  // This first change puts the file into the writer's own layout. The old and the new text then
  // differ by the change from 9 to 10 and not by the formatting of the text loaded above.
  ASSERT_EQ(dw2_cfg_alter(file().c_str(), "G1", "DW_ERROR_TIME", 9, msg_, 0), 0);
  const std::string old_file = read_file(file());
  ASSERT_EQ(dw2_cfg_alter(file().c_str(), "G1", "DW_ERROR_TIME", 10, msg_, 0), 0);
  const std::string new_file = read_file(file());
  const int rounds = host_check::kills_leave_old_or_new(
      dir_.path, file(), old_file, new_file, [&] { return dw2_cfg_alter(file().c_str(), "G1", "DW_ERROR_TIME", 10, msg_, 0); });
  if (rounds < 0) GTEST_SKIP() << "processes cannot be traced here";
  // A change that runs to its end has to give the new file and also clear away what the killed
  // ones left in the directory.
  ASSERT_EQ(dw2_cfg_alter(file().c_str(), "G1", "DW_ERROR_TIME", 10, msg_, 0), 0);
  EXPECT_EQ(read_file(file()), new_file);
  EXPECT_TRUE(host_check::temporaries(dir_.path).empty());
}

// Each function that fills a caller's room, given exactly the room its
// header states and the longest value it can hold.
TEST_F(WatchHost, RoomWritersKeepToTheirRooms) {
  host_check::Room modes(128);
  EXPECT_EQ(dw2_cfg_mode_change_str_make(modes.get()), modes.get());
  EXPECT_EQ(modes.get()[0], '[');

  ASSERT_EQ(load("[G1]\nDW_TYPE = LOCAL\nINST_OGUID = 1\n"), 0);
  host_check::Room msg(DW2_MSG_SIZE);
  // An unknown group gives the code for a wrong value, an unknown key the code for a wrong
  // parameter. Both long names meet a message room of exactly DW2_MSG_SIZE bytes.
  const std::string long_key(127, 'K');
  EXPECT_EQ(dw2_cfg_alter(file().c_str(), std::string(200, 'g').c_str(), "DW_ERROR_TIME", 9, msg.get(), 0),
            EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(dw2_cfg_alter(file().c_str(), "G1", long_key.c_str(), 9, msg.get(), 0), EC_INVALID_INI_CONFIG_PARAMETER);
  char whole[4096] = "";
  // The returned length leaves out the terminator, so len + 1 bytes are just enough. With len
  // bytes the function returns 0 and not a shortened text.
  const u32 len = dw2_cfg_to_buf(whole, sizeof whole, dw2_cfg_find_by_name("G1"));
  ASSERT_GT(len, 0u);
  host_check::Room exact(len + 1, 0);
  EXPECT_EQ(dw2_cfg_to_buf(exact.get(), len + 1, dw2_cfg_find_by_name("G1")), len);
  host_check::Room short_by_one(len, 0);
  EXPECT_EQ(dw2_cfg_to_buf(short_by_one.get(), len, dw2_cfg_find_by_name("G1")), 0u);

  // 64 characters and the terminator fill the 65 bytes exactly; the second call below adds one
  // more h and must be refused.
  const std::string host(64, 'h');
  for (const bool cssm : {false, true}) {
    host_check::Room h(65);
    u16 port = 0;
    const std::string text = host + ":5236";
    EXPECT_EQ(cssm ? cssm_cfg_split_ip_port(text.c_str(), h.get(), &port)
                   : dwmon_cfg_split_ip_port(text.c_str(), h.get(), &port),
              0);
    EXPECT_EQ(std::string(h.get()), host);
    EXPECT_EQ(cssm ? cssm_cfg_split_ip_port((host + "h:1").c_str(), h.get(), &port)
                   : dwmon_cfg_split_ip_port((host + "h:1").c_str(), h.get(), &port),
              EC_INVALID_INI_CONFIG_VALUE);
  }
  host_check::Room h6(65);
  u16 port = 0;
  u32 v6 = 0;
  EXPECT_EQ(gmon_cfg_split_ip_port("10.0.0.1:5236", h6.get(), &port, &v6), 0);

  // The list has 304 characters: three for "(3,", 300 letters and the closing bracket. A room of
  // 305 therefore holds even the unsplit text.
  const std::string list = "(3," + std::string(300, 'l') + ")";
  host_check::Room items(list.size() + 1);
  u32 priority = 0;
  EXPECT_EQ(dwmon_cfg_get_takeover_priority(list.c_str(), items.get(), &priority), 0);
  EXPECT_EQ(priority, 3u);

  // Seventeen items: dwmon's caller holds every item, gmon's sixteen.
  std::string many;
  // An item is one character shorter than its slot, so with the terminator it fills the slot
  // completely.
  for (int i = 0; i < 17; ++i) many += (i == 0 ? "" : "/") + std::string(DWMON_ITEM_SIZE - 1, 'a' + i % 26);
  host_check::Room all(17 * DWMON_ITEM_SIZE), sixteen(16 * DWMON_ITEM_SIZE);
  u32 count = 0;
  EXPECT_EQ(dwmon_cfg_get_ip_port_str(many.c_str(), &count, reinterpret_cast<char(*)[DWMON_ITEM_SIZE]>(all.get())), 0);
  EXPECT_EQ(count, 17u);
  (void)gmon_cfg_get_ip_port_str(many.c_str(), &count, reinterpret_cast<char(*)[DWMON_ITEM_SIZE]>(sixteen.get()));
  // The return code is ignored above; what matters is that the count stops at the sixteen slots
  // the caller has.
  EXPECT_EQ(count, 16u);

  // A pair of the longest key and value.
  host_check::Room k(129), v(513);
  // The first pair ends with the string, the second with a blank and another pair, so both ways
  // for a value to end are tried at full length. The parser takes a writable char pointer, hence
  // &pair[0] and not c_str().
  std::string pair = std::string(128, 'K') + " = " + std::string(512, 'v');
  char* rest = nullptr;
  EXPECT_EQ(gmon_cfg_parse_key_value_str(&pair[0], k.get(), v.get(), &rest), 0);
  EXPECT_EQ(std::strlen(v.get()), 512u);
  // The value must stop at its 512 characters and not take in " NEXT = 1".
  pair = std::string(128, 'K') + " = " + std::string(512, 'v') + " NEXT = 1";
  EXPECT_EQ(gmon_cfg_parse_key_value_str(&pair[0], k.get(), v.get(), &rest), 0);
  EXPECT_EQ(std::strlen(v.get()), 512u);

  // A run-time group whose long name is cut for the caller's messages.
  const std::string gmon = dir_ / "qzgrpmon.ini";
  write_file(gmon, kGmon);
  ASSERT_EQ(gmon_cfg_sys_init(nullptr, gmon.c_str()), 0);
  host_check::Room name(DWMON_NAME_MAX + 1), err(GMON_ERR_SIZE);
  gmon_grp* out = nullptr;
  EXPECT_NE(gmon_cfg_add_grp(&out, ("GROUP_NAME = " + std::string(40, 'n') + " MON_INST_OGUID = 2").c_str(), "f",
                             err.get(), name.get()),
            0);
  // The 40 letters are cut to 13 plus three dots, 16 characters in total.
  EXPECT_EQ(std::string(name.get()), std::string(13, 'n') + "...");

  // Nine instances fill the slots of the instance list; a tenth is left out.
  std::string text = "MON_ID = 1\nMON_INST_NUM = 3\nMON_VOTE_INTERVAL = 5000\nMON_HB_INTERVAL = 5\nMON_BRO_INTERVAL = 5\nGMON_STARTUP_CMD = /opt/bin/qzmonitor\nMON_NAME = gm\n"
                     "[G1]\nMON_DW_IP = 10.1.1.1:5000\nMON_INST_OGUID = 1\nMON_RAFT_PORT = 7001:7002:7003\nMON_MID = 1\n";
  for (int i = 1; i <= 3; ++i)
    text += "[I" + std::to_string(i) + "]\nMON_INST_ID = " + std::to_string(i) + "\nMON_HOST = " + std::string(64, 'h') +
            "\nGMON_INST_PORT = " + std::to_string(6000 + i) + "\n";
  // The record from the single-monitor file above is still loaded and has to go before the file
  // with three instances is read.
  gmon_cfg_sys_destroy(gmon_cfg_sys_get());
  write_file(gmon, text);
  ASSERT_EQ(gmon_cfg_sys_init(nullptr, gmon.c_str()), 0);
  // Room for exactly three hosts of 64 characters with their terminators, and for three ports.
  host_check::Room hosts(3 * 65), ports(3 * sizeof(u16));
  gmon_cfg_inst_ip_arr_get(gmon_cfg_sys_get(), &count, reinterpret_cast<u16*>(ports.get()),
                           reinterpret_cast<char(*)[65]>(hosts.get()));
  EXPECT_EQ(count, 3u);
  std::vector<char> buf(1 << 16);
  ASSERT_EQ(gmon_cfg_sys_write_to_rec_safe(buf.data(), static_cast<u32>(buf.size())), 0);
  // The size includes the terminator, and one byte less must fail. Here 0 means success and a
  // short room has its own error code, whereas dw2_cfg_to_buf returns a length and uses 0 for
  // failure.
  const size_t size = std::strlen(buf.data()) + 1;
  host_check::Room exact_text(size, 0);
  EXPECT_EQ(gmon_cfg_sys_write_to_rec_safe(exact_text.get(), static_cast<u32>(size)), 0);
  EXPECT_EQ(gmon_cfg_sys_write_to_rec_safe(exact_text.get(), static_cast<u32>(size - 1)), EC_TOO_LONG_STRING);
}

}  // namespace
