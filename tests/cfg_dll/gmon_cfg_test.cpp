// The group monitor's configuration: section kinds, keys and addresses,
// the run commands, the instance order and the raft port plan, and the
// check of one new group with its message in the caller's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os/os_mem.h"
#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/watch.h"
#include "support/temp_dir.h"

namespace {

// Loads group monitor texts from a temporary file into the one record that gmon_cfg_sys_get
// returns, and checks the linked groups and instances, the derived commands and ports, and the
// printed reasons for refusal. That record is shared by the whole program, so it is destroyed
// before and after each test and before each load. The last test leaves the file path behind and
// builds one group beside a loaded configuration, with its errors going to a caller's buffer.
class GmonCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
    aq_enable_print();
  }
  void TearDown() override { gmon_cfg_sys_destroy(gmon_cfg_sys_get()); }
  // Reads `text`; what went to the console in *printed.
  i32 load(const std::string& text, std::string* printed = nullptr) {
    // Emptied before the capture starts, so *printed holds only what the new read wrote.
    gmon_cfg_sys_destroy(gmon_cfg_sys_get());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const i32 rc = gmon_cfg_sys_init(nullptr, dir_.put("qzgrpmon.ini", text).c_str());
    std::string p = ::testing::internal::GetCapturedStderr();
    p += ::testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = p;
    return rc;
  }
  static gmon_cfg_sys* s() { return gmon_cfg_sys_get(); }
  // The cast is unchecked and the tests dereference the result at once, so pass only the name of a
  // group that the last load created.
  static gmon_grp* grp(const char* name) { return static_cast<gmon_grp*>(gmon_cfg_find_by_name(s(), name)); }

  TempDir dir_{"qzgmon"};
};

// Globals for a single instance. GMON_PORT is required in this case, and the startup command
// serves groups that have none of their own.
const std::string ONE = "MON_NAME = gm\nGMON_PORT = 4000\nMON_INST_NUM = 1\nGMON_STARTUP_CMD = /opt/bin/qzmonitor\n";
// Lines in extra follow the address and stay in this group's section, so a group key can be added
// or set again there.
std::string group(const std::string& name, int oguid, const std::string& ip, const std::string& extra = "") {
  return "[" + name + "]\nMON_INST_OGUID = " + std::to_string(oguid) + "\nMON_DW_IP = " + ip + "\n" + extra;
}
// The sections stand in the order 3, 1, 2, so a list left in file order would fail the check by
// id.
const std::string THREE_INST =
    "[I3]\nMON_INST_ID = 3\nMON_HOST = 10.0.0.3\nGMON_INST_PORT = 4003\n"
    "[I1]\nMON_INST_ID = 1\nMON_HOST = 10.0.0.1\nGMON_INST_PORT = 4001\n"
    "[I2]\nMON_INST_ID = 2\nMON_HOST = 10.0.0.2\nGMON_INST_PORT = 4002\n";
// There is no GMON_PORT here: with MON_ID = 2 the port comes from GMON_INST_PORT of the instance
// with that id.
const std::string THREE = "MON_NAME = gm\nMON_INST_NUM = 3\nMON_ID = 2\nMON_VOTE_INTERVAL = 20\nMON_BRO_INTERVAL = 5\n"
                          "GMON_STARTUP_CMD = /opt/bin/qzmonitor\n";

}  // namespace

TEST_F(GmonCfg, SectionsKeysAndRunCommands) {
  // MON_LOG_PATH and MON_STARTUP_CMD open groups; GMON_INST_PORT an
  // instance; a stray MON_HOST in a group is skipped.
  ASSERT_EQ(load(ONE + "[G1]\nMON_STARTUP_CMD = /bin/QzMonitor -x\nMON_INST_OGUID = 1\nMON_DW_IP = 10.1.1.1:5000\n"
                       "MON_HOST = h\n"
                       "[G2]\nMON_LOG_PATH = /var/log/g2/\nMON_INST_OGUID = 2\nMON_DW_IP = (2,10.1.1.2:5000/[::1]:5001)\n"
                       "[G3]\nMON_STARTUP_CMD = Service qzmonitor start\nMON_INST_OGUID = 3\nMON_DW_IP = 10.1.1.3:1\n"
                       "[G4]\nMON_STARTUP_CMD = /bin/qzmonitor_x\nMON_INST_OGUID = 4\nMON_DW_IP = 10.1.1.4:1\n"),
            0);
  EXPECT_EQ(s()->n_grp, 4u);
  EXPECT_EQ(s()->n_inst, 0u);
  // The type, port and group id are appended because the program's name is qzmonitor in any case;
  // the group's own argument -x stays in front of them.
  EXPECT_STREQ(grp("G1")->run_cmd, "/bin/QzMonitor -x MON_TYPE=1 GMON_PORT=4000 OGUID=1");
  EXPECT_EQ(grp("G1")->run_is_monitor, 1);
  EXPECT_STREQ(grp("G2")->log_path, "/var/log/g2");
  EXPECT_STREQ(grp("G2")->run_cmd, "/opt/bin/qzmonitor MON_TYPE=1 GMON_PORT=4000 OGUID=2");  // the global command
  EXPECT_EQ(grp("G2")->dw[0].priority, 2u);
  // Index 1 is [::1], the second address of the list; the flag is kept per address, while the
  // priority 2 covers the whole entry.
  EXPECT_EQ(grp("G2")->dw[0].ipv6[1], 1u);
  // The first word is Service, so qzmonitor is only an argument here and the command is left as
  // written.
  EXPECT_STREQ(grp("G3")->run_cmd, "Service qzmonitor start");
  EXPECT_EQ(grp("G3")->run_is_monitor, 0);
  // The name must match in full: qzmonitor_x is not taken for the monitor, and nothing is
  // appended.
  EXPECT_STREQ(grp("G4")->run_cmd, "/bin/qzmonitor_x");
  // Neither this value nor the restart interval below is in the text; 1 and 60 are the defaults.
  EXPECT_EQ(s()->confirm, 1u);
  EXPECT_EQ(s()->restart_interval, 60u);

  ASSERT_EQ(load(ONE + "[I]\nGMON_INST_PORT = 4100\nMON_HOST = 10.0.0.1\nMON_INST_ID = 1\nMON_ID = 1\n" +
                 group("G", 1, "10.1.1.1:1")),
            0);
  EXPECT_EQ(s()->n_inst, 1u);
  // MON_ID = 1 is a global key although it stands in [I]. It selects the instance with id 1, whose
  // 4100 replaces the global 4000.
  EXPECT_EQ(s()->port, 4100u);  // the own instance's port

  // Unlike the monitor's own file, host names are refused as addresses here, and so is a list of
  // nine. A raft port list must have as many ports as MON_INST_NUM, so two ports fail with one
  // instance, and a raft port may not equal GMON_PORT, as 4000 does.
  struct {
    std::string text;
    i32 rc;
    const char* msg;
  } bad[] = {
      {"MON_NAME = gm\nMON_INST_NUM = 1\n" + group("G", 1, "10.1.1.1:1"), EC_INVALID_INI_CONFIG_VALUE,
       "Must configure GMON_PORT when MON_INST_NUM <= 1."},
      {ONE + group("G", 1, "host1:5000"), EC_INVALID_INI_CONFIG_VALUE, "Invalid MON_DW_IP value: host1:5000!"},
      {ONE + group("G", 1, "10.0.0.1:1/10.0.0.2:1/10.0.0.3:1/10.0.0.4:1/10.0.0.5:1/10.0.0.6:1/10.0.0.7:1/10.0.0.8:1/"
                           "10.0.0.9:1"),
       EC_INVALID_INI_CONFIG_VALUE, "Invalid MON_DW_IP value"},
      {ONE + group("G", 1, "10.1.1.1:1") + group("H", 2, "10.1.1.1:1"), EC_INVALID_INI_CONFIG_VALUE,
       "Configured same ip:port[10.1.1.1:1]!"},
      {ONE + group("G", 1, "10.1.1.1:1", "MON_STARTUP_CMD = /bin/qzmonitor | reboot\n"), EC_INVALID_INI_CONFIG_VALUE,
       "MON_STARTUP_CMD value is invalid(value: /bin/qzmonitor | reboot)"},
      {ONE + group("G", 1, "10.1.1.1:1", "MON_STARTUP_CMD = reboot now\n"), EC_INVALID_INI_CONFIG_VALUE, ""},
      {"MON_NAME = gm\nGMON_PORT = 4000\n" + group("G", 1, "10.1.1.1:1"), EC_INVALID_INI_CONFIG_VALUE,
       "Must configure GMON_STARTUP_CMD when MON_STARTUP_CMD is not configured!."},
      {ONE + group("state", 1, "10.1.1.1:1"), EC_INVALID_INI_CONFIG_VALUE, "used in qzgrpmon command"},
      {ONE + group("G", 1, "10.1.1.1:1") + "[g]\nMON_HOST = 10.0.0.1\n", EC_DUPLICATE_CONFIGURATION_NAME, ""},
      {ONE + group("G", 1, "10.1.1.1:1") + "MON_PORT = 3000\n", EC_INVALID_INI_CONFIG_PARAMETER, ""},  // a monitor-file key
      {ONE + "GMON_RESTART_INTERVAL = 2\n", EC_INVALID_INI_CONFIG_VALUE, "must be 3~86400"},
      {ONE + group("G", 1, "10.1.1.1:1", "MON_RAFT_PORT = 5000:5001\n"), EC_INVALID_INI_CONFIG_VALUE,
       "Invalid MON_RAFT_PORT in [G], MON_INST_NUM is 1!"},
      {ONE + group("G", 1, "10.1.1.1:1", "MON_RAFT_PORT = 4000\n"), EC_INVALID_INI_CONFIG_VALUE,
       "Can not configure same GMON_PORT or GMON_INST_PORT with MON_RAFT_PORT value(4000)!"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    std::string printed;
    EXPECT_EQ(load(b.text, &printed), b.rc);
    EXPECT_NE(printed.find(b.msg), std::string::npos) << printed;
    // Even when the fault is in a later section, as with the second group here, the groups already
    // read are released.
    EXPECT_EQ(s()->grp_first, nullptr);
  }
}

// The accepted plan gives each group one raft port for each of the three instances. The refused
// rows then change the plan or the settings it depends on.
TEST_F(GmonCfg, InstancesAndRaftPortPlan) {
  const std::string ok = THREE + group("G1", 1, "10.1.1.1:1", "MON_MID = 1\nMON_RAFT_PORT = 5001:5002:5003\n") +
                         group("G2", 2, "10.1.1.2:1", "MON_MID = 2\nMON_RAFT_PORT = 6001:6002:6003\n"
                                                      "MON_RAFT_PRIORITY = 1:2:3\n") +
                         THREE_INST;
  ASSERT_EQ(load(ok), 0);
  const gmon_inst* in = s()->inst_first;
  // The null check comes before the step to the next element, so a list that is too short stops
  // the test instead of being followed.
  for (u32 id = 1; id <= 3; ++id, in = in->next) {
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->id, id);  // re-linked by id
  }
  EXPECT_EQ(s()->inst_last->id, 3u);
  // The backward link is checked too, since re-linking by id has to set both directions.
  EXPECT_EQ(s()->inst_last->prev->id, 2u);
  EXPECT_EQ(s()->port, 4002u);
  EXPECT_EQ(grp("G2")->raft_prio[2], 3u);

  // In the second row both groups use 5002 in the second place, and in the fifth 4002 is already
  // the GMON_INST_PORT of I2. The third leaves out MON_MID, which the plan needs. In the last one
  // MON_VOTE_INTERVAL is absent, so it is still 0 when checked.
  struct {
    std::string text;
    const char* msg;
  } bad[] = {
      {THREE + group("G1", 1, "10.1.1.1:1", "MON_MID = 1\nMON_RAFT_PORT = 5001:5002\n") + THREE_INST,
       "Invalid MON_RAFT_PORT in [G1], MON_INST_NUM is 3!"},
      {THREE + group("G1", 1, "10.1.1.1:1", "MON_MID = 1\nMON_RAFT_PORT = 5001:5002:5003\n") +
           group("G2", 2, "10.1.1.2:1", "MON_MID = 2\nMON_RAFT_PORT = 6001:5002:6003\n") + THREE_INST,
       "MON_RAFT_PORT in [G1] has been conflicted with which in [G2]!."},
      {THREE + group("G1", 1, "10.1.1.1:1", "MON_RAFT_PORT = 5001:5002:5003\n") + THREE_INST,
       "Invalid MON_MID in group[G1]"},
      {THREE + group("G1", 1, "10.1.1.1:1", "MON_MID = 1\nMON_RAFT_PORT = 5001:5002:5003\n") +
           "[I1]\nMON_INST_ID = 1\nMON_HOST = 10.0.0.1\nGMON_INST_PORT = 4001\n",
       "Invalid MON_INST_NUM(3), must equal to the number of instances configured!"},
      {THREE + group("G1", 1, "10.1.1.1:1", "MON_MID = 1\nMON_RAFT_PORT = 5001:4002:5003\n") + THREE_INST,
       "Invalid MON_RAFT_PORT in [G1], conflict with GMON_INST_PORT value(4002)!"},
      {THREE + group("G1", 1, "10.1.1.1:1", "MON_MID = 1\nMON_RAFT_PORT = 5001:5002:5003\nMON_RAFT_PRIORITY = 1:2\n") +
           THREE_INST,
       "Invalid MON_RAFT_PRIORITY in [G1], MON_INST_NUM is 3!"},
      {"MON_NAME = gm\nMON_INST_NUM = 3\nMON_ID = 2\n" + group("G1", 1, "10.1.1.1:1") + THREE_INST,
       "Invalid MON_VOTE_INTERVAL(0)"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    std::string printed;
    EXPECT_EQ(load(b.text, &printed), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_NE(printed.find(b.msg), std::string::npos) << printed;
  }

  // 1024 and 65534 are accepted and 1023 is not. An empty text and an empty item between two
  // colons are both errors, not skipped.
  struct {
    const char* text;
    i32 rc;
    u16 n;
  } lists[] = {{"1024:65534", 0, 2}, {"1023", EC_INVALID_INI_CONFIG_VALUE, 0}, {"", EC_INVALID_INI_CONFIG_VALUE, 0},
               {"1:2:3:4:5:6:7:8:9:10", EC_INVALID_INI_CONFIG_VALUE, 0}, {"5000::5001", EC_INVALID_INI_CONFIG_VALUE, 0}};
  for (const auto& l : lists) {
    u16 n = 0;
    u16 ports[GMON_RAFT_MAX];
    EXPECT_EQ(gmon_cfg_split_port_str(l.text, &n, ports), l.rc) << l.text;
    // The count is compared only on success; a refused list makes no promise about it.
    if (l.rc == 0) {
      EXPECT_EQ(n, l.n);
    }
  }
  u16 n = 0;
  u32 prio[GMON_RAFT_MAX];
  // A leading zero does not make the number octal or too long: "05" is 5. The next call shows that
  // 9 is still accepted and 10 is not.
  EXPECT_EQ(gmon_cfg_split_priority_str("1:9:05", &n, prio), 0);
  EXPECT_EQ(prio[2], 5u);
  EXPECT_EQ(gmon_cfg_split_priority_str("1:9:10", &n, prio), EC_INVALID_INI_CONFIG_VALUE);
}

// A new group is created, filled key by key and validated against the running configuration
// without joining its list. The final 1 passed to create and add_value goes with the use of err
// for the messages.
TEST_F(GmonCfg, OneNewGroup) {
  ASSERT_EQ(load(ONE + group("G1", 1, "10.1.1.1:1")), 0);
  char err[GMON_ERR_SIZE] = {};
  gmon_grp* g = nullptr;
  ASSERT_EQ(gmon_cfg_grp_create(s(), "G2", &g, nullptr, err, 1), 0);
  EXPECT_EQ(s()->n_grp, 1u);  // not linked
  EXPECT_EQ(gmon_cfg_grp_add_value(s(), g, "MON_NAME", "x", err, 1), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(err, "Only allow configure group info!\n");
  // Blanks around key and value are trimmed. The id 1 already belongs to G1, yet it is accepted
  // here; ids are compared only when the group is validated.
  EXPECT_EQ(gmon_cfg_grp_add_value(s(), g, " MON_INST_OGUID ", " 1 ", err, 1), 0);
  // A repeated address is refused at once, and it does not remain in the group, since validation
  // succeeds later.
  EXPECT_EQ(gmon_cfg_grp_add_value(s(), g, "MON_DW_IP", "10.1.1.1:1", err, 1), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(err, "Configured same ip:port[10.1.1.1:1]!\n");
  ASSERT_EQ(gmon_cfg_grp_add_value(s(), g, "MON_DW_IP", "10.1.1.2:1", err, 1), 0);
  EXPECT_EQ(gmon_cfg_sys_validate(s(), g, 1, err), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(err, "Can not configure same INST_OGUID[1] value in different group!.\n");
  // Setting the key again replaces the earlier 1, which removes the clash with G1.
  ASSERT_EQ(gmon_cfg_grp_add_value(s(), g, "MON_INST_OGUID", "2", err, 1), 0);
  // Clears the text of the failed check, so a failure here prints only its own message.
  err[0] = '\0';
  EXPECT_EQ(gmon_cfg_sys_validate(s(), g, 1, err), 0) << err;
  // Validation also builds the command, here from the global startup command, since G2 has none.
  EXPECT_STREQ(g->run_cmd, "/opt/bin/qzmonitor MON_TYPE=1 GMON_PORT=4000 OGUID=2");
  os_free(g);  // never linked: the caller's
  // A writable array is needed because the function trims the name in place. The word is reserved
  // in any case, hence the result 1.
  char name[] = "  Global ";
  EXPECT_EQ(gmon_cfg_include_key_str(name), 1);
  EXPECT_STREQ(name, "Global");
}
