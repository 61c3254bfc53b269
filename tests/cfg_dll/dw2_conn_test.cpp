// What a watcher group takes from its instance's own parameter, MAL and
// archive files (all written by the test): connections between the
// watchers of two instances, the checks of the group's type against the
// archive file, the user-name rules, and the monitor sections printed from
// the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "elog/elog.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/mal.h"
#include "qz/mpp.h"
#include "qz/netsvr.h"
#include "qz/os.h"
#include "qz/watch.h"
#include "support/elog_scratch.h"
#include "support/temp_dir.h"

namespace {

// One instance of a test. The name serves as directory name, INSTANCE_NAME and MAL section, and
// site() derives further ports from port, so two instances need different names and ports.
struct Inst {
  std::string name;
  int port, dw_port;
};

// Each test writes real instance directories under base_, creates a group that points at one of
// them, and then runs the validation or the monitor printout, which read those files. The
// configuration, the parameter table and its mutexes are process-wide, which is why the teardown
// restores them.
class Dw2Conn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scratch folder: the parameter file's path checks refuse temporary
    // directories.
    base_ = work_.path;
    std::filesystem::create_directories(std::filesystem::path(logdir_.path) / "log");
    dw2_cfg_sys_destroy();
    aq_enable_print();
  }
  void TearDown() override {
    dw2_cfg_sys_destroy();
    // Reading an instance's parameter file marks its rows and releasing it
    // frees the parameter and MPP mutexes: leave them as the next test
    // expects.
    for (u32 i = 0; i < INI_N_PARAS; i++) qzini_alter_array_1[i].item_flags &= static_cast<u8>(~INI_ITEM_LOCAL);
    ini_mutex_create();
    mpp_cfg_sys_mutex_create();
  }

  // One instance directory: control file, parameter file (extra lines
  // appended), MAL file and archive file.
  std::string instance(const Inst& i, const std::string& mal, const std::string& arch, const std::string& extra = "") {
    const std::string dir = base_ + "/" + i.name;
    for (const char* sub : {"/arch", "/bak", "/ctl_bak", "/prikey_bak"}) std::filesystem::create_directories(dir + sub);
    write_file(dir + "/qz.ctl", "ctl");
    write_file(dir + "/qzmal.ini", mal);
    // A LOCAL archive is present in each instance; arch adds further sections behind it.
    write_file(dir + "/qzarch.ini", "[ARCHIVE_LOCAL1]\nARCH_TYPE = LOCAL\nARCH_DEST = " + dir + "/arch\n" + arch);
    // MAL_INI = 1 is written only when extra does not mention the key, so a test can switch it off
    // without having the key in the file twice.
    write_file(dir + "/qz.ini", "CTL_PATH = " + dir + "/qz.ctl\nINSTANCE_NAME = " + i.name + "\nTEMP_PATH = " + dir +
                                    "\nSYSTEM_PATH = " + dir + "\nCONFIG_PATH = " + dir +
                                    "\nPORT_NUM = " + std::to_string(i.port) +
                                    "\nDW_PORT = " + std::to_string(i.dw_port) + "\nARCH_INI = 1\n" +
                                    (extra.find("MAL_INI") == std::string::npos ? "MAL_INI = 1\n" : "") + extra);
    return dir + "/qz.ini";
  }
  // Builds one MAL section. dw picks the watcher port: 0 derives it as port + 4000, a positive
  // value is taken as it is, and a negative one leaves the MAL_DW_PORT line out. For A on 5236 the
  // defaults give MAL_PORT 7236 and MAL_DW_PORT 9236.
  static std::string site(const Inst& i, const char* host, const char* inst_host, int magic = 0, int dw = 0) {
    return "[MAL_" + i.name + "]\nMAL_INST_NAME = " + i.name + "\nMAL_HOST = " + host +
           "\nMAL_PORT = " + std::to_string(i.port + 2000) + "\nMAL_INST_HOST = " + inst_host +
           "\nMAL_INST_PORT = " + std::to_string(i.port) +
           (dw < 0 ? "" : "\nMAL_DW_PORT = " + std::to_string(dw ? dw : i.port + 4000)) + "\nMAL_INST_DW_PORT = " + std::to_string(i.dw_port) + "\nMAL_LINK_MAGIC = " + std::to_string(magic) + "\n";
  }
  // Here dest is the name of the other instance, not a directory as in the LOCAL section. It has
  // to match a MAL_INST_NAME for the target's host and port to be found.
  static std::string realtime(const std::string& dest) {
    return "[ARCHIVE_REALTIME1]\nARCH_TYPE = REALTIME\nARCH_DEST = " + dest + "\n";
  }
  static std::string timely(const std::string& dest) {
    return "[ARCHIVE_TIMELY1]\nARCH_TYPE = TIMELY\nARCH_DEST = " + dest + "\n";
  }
  // Sets the keys that the full check asks for first, so a failure afterwards comes from the
  // instance's files or from keys the test adds. The fixed INST_OGUID 7 shows up again in the
  // monitor sections.
  dw2_group_cfg* group(const std::string& ini, const char* type = "GLOBAL", const char* name = "grp1") {
    dw2_group_cfg* g = nullptr;
    EXPECT_EQ(dw2_group_cfg_create(name, &g, "qzwatcher.ini"), 0);
    EXPECT_EQ(dw2_group_cfg_add_value(g, "DW_TYPE", type), 0);
    EXPECT_EQ(dw2_group_cfg_add_value(g, "INST_OGUID", "7"), 0);
    EXPECT_EQ(dw2_group_cfg_add_value(g, "INST_INI", ini.c_str()), 0);
    return g;
  }
  // A group's full validation with what it printed on the console.
  i32 validate(dw2_group_cfg* g, std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    const i32 rc = dw2_cfg_group_validate(nullptr, g, 1);
    // The capture is ended before returning because gtest allows one stderr capture at a time; a
    // test may call validate() repeatedly.
    const std::string out = ::testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = out;
    return rc;
  }
  // Looks for the text anywhere in a message of the scratch host's history, so prefixes added by
  // the log do not matter.
  static bool logged(const std::string& text) {
    for (const auto& m : ElogScratchHost::history())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir work_{"dw2_conn_"};
  std::string base_;
  TempDir logdir_{"qzdw2c_"};
  // Takes its folder from logdir_, so it must stay declared after it. Members are built in this
  // order and destroyed in reverse, which also ends the host before the folder goes.
  ElogScratchHost host_{logdir_.path};
  IniGuard guard_;
  const Inst a_{"A", 5236, 5536};
  const Inst b_{"B", 5237, 5537};
};

}  // namespace

TEST_F(Dw2Conn, TwoInstancesWatchingEachOther) {
  elog_dll_var_init(1, 0, "qztest", "INST", 1, 1);  // the history ring the INFO events land in
  // Both instances get the same MAL text. The position of a section in it gives the sequence
  // number: A is 0 and B is 1.
  const std::string mal = site(a_, "10.0.0.1", "192.168.0.1") + site(b_, "10.0.0.2", "192.168.0.2");
  const std::string ini_a = instance(a_, mal, realtime("B"));
  const std::string ini_b = instance(b_, mal, realtime("A"));
  dw2_group_cfg* ga = group(ini_a);
  ASSERT_EQ(validate(ga), 0);
  EXPECT_STREQ(ga->inst_name, "A");
  EXPECT_EQ(ga->inst_port, 5236u);
  EXPECT_EQ(ga->dw_port, 5536u);
  // MAL_DW_PORT from the MAL file, 5236 + 4000; dw_port above is the DW_PORT of the parameter
  // file.
  EXPECT_EQ(ga->mal_dw_port, 9236u);
  EXPECT_STREQ(ga->mal_host, "10.0.0.1");
  EXPECT_EQ(std::string(ga->system_path), base_ + "/A");
  // DW_TYPE said only GLOBAL. The archive kind is added to the type by the validation, from the
  // REALTIME section of A's archive file.
  EXPECT_TRUE(dw2_type_is_realtime(ga->type));
  EXPECT_FALSE(dw2_type_is_mpp(ga->type));
  ASSERT_EQ(ga->n_conn, 1u);  // A (sequence 0) connects to B (1)
  // Both watchers have the same link magic, so the address is B's MAL_HOST, with B's MAL_DW_PORT
  // 5237 + 4000 = 9237.
  EXPECT_STREQ(ga->conn_host[0], "10.0.0.2");
  EXPECT_EQ(ga->conn_port[0], 9237u);
  // A's archive file has two sections, but the LOCAL one has no remote target and is not counted.
  ASSERT_EQ(ga->n_arch, 1u);
  ASSERT_EQ(ga->arch[0].inst_num, 1u);
  EXPECT_STREQ(ga->arch[0].inst[0].name, "B");
  EXPECT_STREQ(ga->arch[0].inst[0].inst_host, "192.168.0.2");
  EXPECT_EQ(ga->arch[0].inst[0].dw_port, 9237u);
  // The validation renames the log's instance as well, to qzwatcher_ followed by the instance
  // name.
  EXPECT_STREQ(elog_dll_get_inst_name(), "qzwatcher_A");

  // ga is dangling from here on. The destroy is needed because B's group uses the name grp1 too.
  dw2_cfg_sys_destroy();
  elog_dll_var_init(1, 0, "qztest", "INST", 1, 1);
  dw2_group_cfg* gb = group(ini_b);
  ASSERT_EQ(validate(gb), 0);
  EXPECT_EQ(gb->n_conn, 0u);  // B waits for A
  // Having no outgoing connection does not empty the archive list: B still records A as its
  // target.
  EXPECT_EQ(gb->n_arch, 1u);
  EXPECT_TRUE(logged("Qzwatcher(B) do not need to connect remote qzwatchers."));

  // Another link magic: the connection goes to the instance host.
  dw2_cfg_sys_destroy();
  // Same sites as before except for the magics 1 and 2, so the change of address below can only
  // come from them.
  const std::string mal2 = site(a_, "10.0.0.1", "192.168.0.1", 1) + site(b_, "10.0.0.2", "192.168.0.2", 2);
  dw2_group_cfg* g2 = group(instance(a_, mal2, realtime("B")));
  ASSERT_EQ(validate(g2), 0);
  ASSERT_EQ(g2->n_conn, 1u);
  // B's MAL_INST_HOST instead of its MAL_HOST 10.0.0.2.
  EXPECT_STREQ(g2->conn_host[0], "192.168.0.2");

}

TEST_F(Dw2Conn, TypeAgainstTheInstanceFiles) {
  const std::string mal = site(a_, "10.0.0.1", "192.168.0.1") + site(b_, "10.0.0.2", "192.168.0.2");
  struct {
    // More than a label: the loop compares it with a literal to add two keys for one case, so the
    // text must be changed in both places.
    const char* what;
    const char* type;
    std::string arch, extra, mal;
    bool with_ini;
    i32 rc;
    // Part of the expected console text. An empty string is found in any output, so the good case
    // checks the return code alone.
    const char* msg;
  } cases[] = {
      {"LOCAL with TIMELY", "LOCAL", timely("B"), "MAL_INI = 1\n", mal, true, EC_INVALID_INI_CONFIG_VALUE,
       "Local qzwatcher's DW_TYPE is LOCAL"},
      {"GLOBAL without REALTIME or TIMELY", "GLOBAL", "", "MAL_INI = 1\n", mal, true, EC_INVALID_INI_CONFIG_VALUE,
       "has not configured REALTIME or TIMELY archive"},
      {"GLOBAL without MAL_INI", "GLOBAL", "", "MAL_INI = 0\n", mal, true, EC_INVALID_INI_FILE, "has not configured arch_ini"},
      {"no INST_INI", "GLOBAL", "", "", mal, false, EC_INVALID_INI_FILE, "INST_INI has not configured"},
      {"own instance without MAL_DW_PORT", "GLOBAL", realtime("B"), "MAL_INI = 1\n",
       site(a_, "10.0.0.1", "192.168.0.1", 0, -1) + site(b_, "10.0.0.2", "192.168.0.2"), true,
       EC_INVALID_INI_CONFIG_VALUE, "not configured MAL_DW_PORT"},
      {"REMOTE without DCR_INI", "GLOBAL", "[ARCHIVE_REMOTE1]\nARCH_TYPE = REMOTE\nARCH_DEST = B\nARCH_INCOMING_PATH = " + base_ + "/A/in\n", "MAL_INI = 1\n",
       mal, true, EC_INVALID_INI_FILE, "need configure DCR_INI"},
      {"open-force time-out with auto restart", "GLOBAL", realtime("B"), "", mal, true, EC_INVALID_INI_CONFIG_VALUE,
       "DW_OPEN_FORCE_TIMEOUT > 0 and INST_AUTO_RESTART = 1"},
      {"LOCAL alone", "LOCAL", "", "MAL_INI = 1\n", mal, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dw2_cfg_sys_destroy();
    // Rewrites A's files for the case, so nothing of the previous archive or MAL text remains.
    const std::string ini = instance(a_, c.mal, c.arch, c.extra);
    dw2_group_cfg* g = group(c.with_ini ? ini : "", c.type);
    if (!c.with_ini) g->inst_ini[0] = '\0';
    // These two keys are each accepted on their own; only the validation sees that they conflict.
    // The case has a proper REALTIME archive, so the type checks pass and the conflict is what
    // gets reported.
    if (std::string(c.what) == "open-force time-out with auto restart") {
      ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_OPEN_FORCE_TIMEOUT", "5"), 0);
      ASSERT_EQ(dw2_group_cfg_add_value(g, "INST_AUTO_RESTART", "1"), 0);
    }
    std::string err;
    EXPECT_EQ(validate(g, &err), c.rc);
    EXPECT_NE(err.find(c.msg), std::string::npos) << err;
  }
}

TEST_F(Dw2Conn, NetworkServerNames) {
  const std::string mal = site(a_, "10.0.0.1", "192.168.0.1") + site(b_, "10.0.0.2", "192.168.0.2");
  // NETSVR_SHM_KEY and DW_NAME switch the watcher to names from the network server in place of MAL
  // addresses.
  const std::string ini =
      instance(a_, mal, realtime("B"), "MAL_INI = 1\nNETSVR_SHM_KEY = 1234\nDW_NAME = DWA\n");
  dw2_group_cfg* g = group(ini);
  // The list has "dwa" and the parameter file "DWA", so the refusal depends on a comparison that
  // ignores case.
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_USR_NAME_ARR", "dwb,dwa"), 0);
  std::string err;
  EXPECT_EQ(validate(g, &err), EC_INVALID_WATCHER_USER_NAME);
  EXPECT_NE(err.find("DW_NAME DWA cannot configure in DW_USR_NAME_ARR"), std::string::npos);

  dw2_cfg_sys_destroy();
  g = group(ini);
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_USR_NAME_ARR", "dwb,dwc"), 0);
  ASSERT_EQ(validate(g), 0);
  EXPECT_EQ(dw2_cfg_use_netsvr(), 1);
  // The watcher's own name is stored once for the whole configuration, not in the group.
  EXPECT_STREQ(dw2_cfg_sys_get()->dw_name, "DWA");
  // One for each of the names dwb and dwc. The MAL route gives a single connection for the same
  // two instances.
  EXPECT_EQ(g->n_conn, 2u);  // the user id count
  ASSERT_EQ(g->n_arch, 1u);
  EXPECT_STREQ(g->arch[0].inst[0].name, "B");
  EXPECT_STREQ(g->arch[0].inst[0].mal_host, "");  // names only

  // User ids: a second id is appended once; a full list refuses more.
  g->n_usr_id = 1;
  g->usr_id[0] = 5;
  EXPECT_EQ(dw2_group_cfg_add_dw_usr_if_necessary(g, 5), 0);
  EXPECT_EQ(g->n_usr_id, 1u);
  EXPECT_EQ(dw2_group_cfg_add_dw_usr_if_necessary(g, 6), 0);
  EXPECT_EQ(g->n_usr_id, 2u);
  EXPECT_EQ(g->usr_id[1], 6u);
  // Only the count is raised to the limit, which is enough to make the list look full to the next
  // append.
  g->n_usr_id = DW2_USR_MAX;
  EXPECT_EQ(dw2_group_cfg_add_dw_usr_if_necessary(g, 999), EC_INVALID_INI_CONFIG_VALUE);
}

TEST_F(Dw2Conn, MonitorSections) {
  const std::string mal = site(a_, "10.0.0.1", "192.168.0.1") + site(b_, "10.0.0.2", "192.168.0.2");
  // There is no validate() before the printout: dw2_cfg_group_show_mon_conf reads the instance's
  // files itself.
  dw2_group_cfg* g = group(instance(a_, mal, realtime("B"), "MAL_INI = 1\n"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(dw2_cfg_group_show_mon_conf(nullptr, g), 0);
  // One MON_DW_IP line for each MAL site in file order, A's own included, with MAL_HOST and
  // MAL_DW_PORT.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[grp1]\nMON_INST_OGUID          = 7\nMON_DW_IP               = 10.0.0.1:9236\n"
            "MON_DW_IP               = 10.0.0.2:9237\n\n");

  dw2_cfg_sys_destroy();
  g = group(instance(a_, mal, realtime("B"), "MAL_INI = 1\nNETSVR_SHM_KEY = 1\nDW_NAME = DWA\n"));
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_USR_NAME_ARR", "dwb"), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(dw2_cfg_group_show_mon_conf(nullptr, g), 0);
  // With a network server the sections list names instead of addresses: the watcher's own DW_NAME
  // first, then those of DW_USR_NAME_ARR as they were typed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[grp1]\nMON_INST_OGUID          = 7\nMON_DW_NAME               = DWA\n"
            "MON_DW_NAME               = dwb\n\n");

  // A GLOBAL group without MAL sites; an unreadable parameter file.
  dw2_cfg_sys_destroy();
  g = group(instance(a_, "", realtime("B"), "MAL_INI = 0\nNETSVR_SHM_KEY = 0\n"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dw2_cfg_group_show_mon_conf(nullptr, g), EC_INVALID_INI_FILE);
  (void)::testing::internal::GetCapturedStderr();
  (void)::testing::internal::GetCapturedStdout();
  // Overwrites the path in the group directly, so that the same group now names a file that does
  // not exist.
  std::strcpy(g->inst_ini, (base_ + "/none.ini").c_str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dw2_cfg_group_show_mon_conf(nullptr, g), EC_INVALID_INI_FILE);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Read qz.ini("), std::string::npos);
  (void)::testing::internal::GetCapturedStdout();
}

namespace {
i32 own_addr(const char* a) { return std::strcmp(a, "10.0.0.2") == 0 || std::strcmp(a, "127.0.0.1") == 0; }
}  // namespace

TEST_F(Dw2Conn, UserIdsFromTheNetworkServer) {
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), logdir_.path.c_str());
  // Names compare without regard to case, so "dwb" in the group finds DWB in the server file.
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_GLOBAL_STR_CASE_SENSITIVE), 0);
  global_cfg_hook.is_own_addr = own_addr;
  // Two users hang on server 1: DWA with id 10 and an address, and DWB with id 11 and none.
  const std::string net =
      "[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG\nNETSVR_ADDR = 10.0.0.1:7000\n"
      "[NETSVR]\nNETSVR_ID = 1\nNETSVR_NAME = SVR1\nNETSVR_ADDR = 10.0.0.2:7001\n"
      "[NETUSR]\nNETSVR_ID = 1\nNETUSR_ID = 10\nNETUSR_NAME = DWA\nNETUSR_ADDR = 10.0.0.2:5236\n"
      "[NETUSR]\nNETSVR_ID = 1\nNETUSR_ID = 11\nNETUSR_NAME = DWB\n";
  write_file(logdir_.path + "/qznetsvr.ini", net);
  // Has to come before the ids are looked up, because the names are resolved against this loaded
  // file.
  ASSERT_EQ(netsvr_cfg_sys_init(nullptr, "DWA", (logdir_.path + "/qznetsvr.ini").c_str()), 0);
  // Set by hand because the group is not validated here; in NetworkServerNames the validation
  // fills in dw_name from the parameter file.
  std::strcpy(dw2_cfg_sys_get()->dw_name, "DWA");
  dw2_cfg_sys_get()->netsvr = 1;
  dw2_group_cfg* g = nullptr;
  ASSERT_EQ(dw2_group_cfg_create("grp1", &g, "qzwatcher.ini"), 0);
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_USR_NAME_ARR", "dwb"), 0);
  ASSERT_EQ(dw2_group_cfg_add_value(g, "INST_SERVICE_IP_CHECK", "1"), 0);
  EXPECT_EQ(dw2_cfg_set_dw_usr_id_arr(), 0);
  // "dwb" became DWB's NETUSR_ID.
  EXPECT_EQ(g->usr_id[0], 11u);
  dw2_cfg_set_self_uid(10);
  EXPECT_EQ(dw2_cfg_sys_get()->self_uid, 10u);
  // Taken from the server file without the port. The group has INST_SERVICE_IP_CHECK switched on
  // before the own id is set.
  EXPECT_STREQ(g->service_ip, "10.0.0.2");

  std::string err;
  // Setting the key again replaces the earlier list; it does not add to it. The later "nobody" run
  // relies on this, or dwa would still be reported.
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_USR_NAME_ARR", "dwb,dwa"), 0);
  ::testing::internal::CaptureStderr();
  // dwa is the watcher's own dw_name, and a watcher must not list itself among its peers.
  EXPECT_EQ(dw2_cfg_set_dw_usr_id_arr(), EC_INVALID_WATCHER_USER_NAME);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netusr dwa is local qzwatcher"), std::string::npos) << err;
  ASSERT_EQ(dw2_group_cfg_add_value(g, "DW_USR_NAME_ARR", "nobody"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_LT(dw2_cfg_set_dw_usr_id_arr(), 0);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("netusr nobody not found!"), std::string::npos) << err;
  // The network server configuration is separate from the watcher's and TearDown does not release
  // it, so the test does.
  netsvr_cfg_sys_destroy(nullptr);
}
