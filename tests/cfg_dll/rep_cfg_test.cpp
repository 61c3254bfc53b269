// The replication file: golden file with headers, comments and tabs, the
// six-word map lines and "-1" schema names, the column lines, both hash
// indexes, the read-only test and the REP_INI switch.
#include <filesystem>
#include <fstream>
#include <utility>

#include "cfg_dll/cluster/mal_cfg.h"
#include "ctl_fixture.h"
#include "host_index.h"
#include "qz/dbcfg.h"
#include "qz/mal.h"
#include "support/qzenv.h"

using namespace ctl_test;

namespace {

// Counts across the whole process, so a test sets it to 0 just before the calls it wants to count.
int g_rep_off_calls = 0;
void rep_off(qzenv*) {
  ++g_rep_off_calls;
}

// Sets up and takes down the global log and replication records around one test. The hooks are set
// before the init calls, and the logs come before the replications because a master entry points
// to its log. The destructor goes the other way round, emptying each record before closing it.
struct RepEnv : CtlEnv {
  // with_mal false: the host never started the MAL module.
  explicit RepEnv(bool with_mal = true) {
    // An index of just 5 cells lets a test work out by hand which cell an entry belongs in.
    global_cfg_hook.mem_alloc = cfg_test::host_index<5>;
    global_cfg_hook.mem_free = cfg_test::host_index_free;
    // The hook is kept under a general function type and must be called with rep_off's own
    // signature.
    global_cfg_hook.rep_off = reinterpret_cast<cfg_hook_fn>(rep_off);
    ini_set_str_value(INI_CONFIG_PATH, dir.path.c_str());
    EXPECT_EQ(llog_sys_cfg_init(nullptr), 0);
    EXPECT_EQ(rep_sys_cfg_init(nullptr), 0);
    rep2_sys.readonly_check = 1;
    if (with_mal) mal_cfg_sys_pre_init();
  }
  ~RepEnv() {
    rep_sys_unload_info();
    rep_sys_cfg_deinit(nullptr);
    llog_sys_unload_info();
    llog_sys_cfg_deinit(nullptr);
    // Also runs when the MAL module was not started, so destroy must accept a record that was
    // never made.
    mal_cfg_sys_destroy();
  }
  std::string file() const { return dir / "qzrep.ini"; }
};

// The second and third map lines have an empty schema name, seen only as two tabs in a row. A
// column line has nine numbers under six headings: the first five name its map by replication,
// source schema and table, and destination schema and table, and the column's own four follow.
const char* kGolden =
    "#VelDor Database REP Configuration file\n#this is comments\n\n"
    "[REP_RPS_INST_NAME]\n\tRPS1\n"
    "\n[REP_MASTER_INFO]\n\t#REP_ID\n\t1\n"
    "\n[REP_SLAVE_INFO]\n\t#REP_ID\tMASTER_INSTNAME\tADD_TICK\n\t10\tMASTER_A\t77\n"
    "\n[REP_SLAVE_TAB_MAP]\n\t#REP_ID\tSRC_SCH_ID\tSRC_SCH_NAME\tSRC_TAB_ID\tDST_SRC_ID\tDST_TAB_ID\tREADONLY_MODE\n"
    "\t10\t150\tSYSDBA\t1001\t150\t2001\t1\n"
    "\t10\t150\t\t1001\t151\t2002\t0\n"
    "\t10\t-1\t\t-1\t7\t-1\t1\n"
    "\n[REP_SLAVE_SRC_COL_INFO]\n\t#REP_ID\tSRC_TAB_ID\tCOL_ID\tSQL_PL_TYPE\tLEN\tPREC\n"
    "\t10\t150\t1001\t150\t2001\t0\t2\t4\t0\n"
    "\t10\t150\t1001\t150\t2001\t1\t6\t50\t0\n";

}  // namespace

TEST(Rep, GoldenFileReadsBackAndWritesTheSame) {
  RepEnv env;
  // Master 1 in the file is linked to log 1 while loading, so the log must be there first.
  ASSERT_EQ(llog_sys_add_llog_low(1, "/arch/l1", 1, 0, "", "", "", nullptr), 0);
  // Read with a comment line and a six-word map whose name was "-1".
  std::string text = kGolden;
  // The 17 characters replaced, tabs included, end at 151, so the line then mixes blanks with
  // tabs. The third map keeps its empty name and so has only six words.
  text.replace(text.find("\t10\t150\t\t1001\t151"), 17, "  10 150 -1 1001 151");
  write_file(env.file(), "; header comment\n" + text);
  ASSERT_EQ(rep_sys_load_info(), 0);
  EXPECT_STREQ(rep2_sys.rps_inst_name, "RPS1");
  ASSERT_EQ(rep2_sys.n_master, 1u);
  EXPECT_EQ(rep2_sys.master_first->llog, llog_sys_find_llog(1));
  rep_slave* s = rep_sys_get_slave_by_id(10);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->n_tab_map, 3u);
  rep_s_tab_map* second = rep_sys_get_s_tab_map_by_id(10, 150, 1001, 151, 2002);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->src_sch_name, "");
  EXPECT_EQ(rep_s_tab_col_info_appare_before(second), 1);
  EXPECT_EQ(rep_sys_get_s_tab_map_by_id(10, 150, 1001, 150, 2001)->n_col, 2u);
  EXPECT_EQ(rep_sys_is_rep_dst_tab(2002), 1);
  // The map with destination -1 does not make other tables count as destinations here.
  EXPECT_EQ(rep_sys_is_rep_dst_tab(2003), 0);
  // Both keys by the cell rule of the host's 5 cells.
  rep_s_tab_map key{};
  key.rep_id = 10;
  key.src_sch_id = 150;
  key.src_tab_id = 1001;
  // The sum is 9831441, or 0x960411. Combined with the constant it gives 1644326494, and the
  // remainder by 5 puts the entry in cell 4.
  EXPECT_EQ(rep_tab_map_get_fold(&key), 1001u + 150u * 65536u + 40u);
  const u32 cell = (rep_tab_map_get_fold(&key) ^ 0x62946a4fu) % 5;
  bool found = false;
  // The first two maps share source table 1001 in schema 150 and therefore one chain, so the loop
  // has to look past the first match.
  for (auto* m = static_cast<rep_s_tab_map*>(rep2_sys.src_index->cells[cell].first); m; m = m->src_next)
    found = found || m == second;
  EXPECT_TRUE(found);
  // An empty schema name is written as "-1", which reads back empty in
  // both reading modes.
  std::string written = kGolden;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\t10\t150\t\t1001", "\t10\t150\t-1\t1001"},
                                 {"\t10\t-1\t\t-1", "\t10\t-1\t-1\t-1"}})
    written.replace(written.find(from), from.size(), to);
  // The writer builds the file anew, so the header comment put in above is gone afterwards.
  ASSERT_EQ(rep_sys_write_to_file(), 0);
  EXPECT_EQ(read_file(env.file()), written);
}

// A host that reads the replication file without having started the MAL
// module: the master instances have no MAL site (sequence number 0xFFFF).
// Run in a fresh process, where the MAL record was never made.
TEST(Rep, GoldenFileLoadsWithoutTheMalModule) {
  // This style starts the test program again for the child, so a MAL record made by an earlier
  // test is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exits through exit() so that the child's scratch folders go too.
  auto load = [] {
    // Confirms the premise; code 4 sets it apart from a failed load (2) and a wrong master name or
    // number (3).
    if (mal_sys() != nullptr) std::exit(4);
    int rc = 0;
    {
      // The inner block ends before exit is called, because exit does not run the destructors of
      // local objects.
      RepEnv env(false);
      write_file(env.file(), kGolden);
      const rep_slave* s = rep_sys_load_info() == 0 ? rep_sys_get_slave_by_id(10) : nullptr;
      if (s == nullptr)
        rc = 2;
      else if (std::strcmp(s->inst_name, "MASTER_A") != 0 || s->seqno != 0xFFFF)
        rc = 3;
    }
    std::exit(rc);
  };
  EXPECT_EXIT(load(), testing::ExitedWithCode(0), "");
}

TEST(Rep, ReadOnlyTest) {
  RepEnv env;
  write_file(env.file(), kGolden);
  ASSERT_EQ(rep_sys_load_info(), 0);
  EXPECT_EQ(rep_sys_tab_is_readonly(2001, 150), 1);
  EXPECT_EQ(rep_sys_tab_is_readonly(2002, 151), 0);
  // The map with destination -1 covers schema 7, yet table 998 below is not read-only, so the
  // table number counts too.
  EXPECT_EQ(rep_sys_tab_is_readonly(5000, 7), 1) << "destination -1 with schema 7";
  EXPECT_EQ(rep_sys_tab_is_readonly(5000, 8), 0);
  EXPECT_EQ(rep_sys_tab_is_readonly(998, 7), 0);
  rep2_sys.readonly_check = 0;
  EXPECT_EQ(rep_sys_tab_is_readonly(2001, 150), 0);
}

TEST(Rep, LineFailuresKeepNothingOfTheFile) {
  RepEnv env;
  struct Case {
    const char* what;
    const char* text;
  };
  // Where a case needs a slave or a map, valid lines for it come first, so the refusal comes from
  // the last line. 2147483648 is one more than a signed 32-bit number can hold.
  const Case cases[] = {
      {"column line naming no map", "[REP_SLAVE_SRC_COL_INFO]\n\t1\t1\t1\t1\t1\t0\t2\t4\t0\n"},
      {"repeated col_id",
       "[REP_SLAVE_INFO]\n\t1\tM\t0\n[REP_SLAVE_TAB_MAP]\n\t1\t1\tS\t1\t1\t1\t0\n[REP_SLAVE_SRC_COL_INFO]\n"
       "\t1\t1\t1\t1\t1\t0\t2\t4\t0\n\t1\t1\t1\t1\t1\t0\t2\t4\t0\n"},
      {"master id beyond 32 bits", "[REP_MASTER_INFO]\n\t4089605053136921599\n"},
      {"map number beyond 32 bits",
       "[REP_SLAVE_INFO]\n\t1\tM\t0\n[REP_SLAVE_TAB_MAP]\n\t1\t1\tS\t1\t1\t2147483648\t0\n"},
      {"repeated master", "[REP_MASTER_INFO]\n\t3\n\t3\n"},
      {"repeated slave", "[REP_SLAVE_INFO]\n\t1\tM\t0\n\t1\tN\t0\n"},
      {"map without slave", "[REP_SLAVE_TAB_MAP]\n\t9\t1\tS\t1\t1\t1\t0\n"},
      {"unknown section", "[OTHER]\n\tx\n"},
      {"bad number", "[REP_SLAVE_TAB_MAP]\n\t1\tx\tS\t1\t1\t1\t0\n"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty record, so an entry left from the one before cannot pass for
    // a repeated one.
    rep_sys_unload_info();
    write_file(env.file(), c.text);
    EXPECT_EQ(rep_sys_load_info(), -803) << c.what;
  }
  EXPECT_EQ(rep2_sys.n_slave, 0u);
  rep_sys_unload_info();
  write_file(env.file(), "[REP_MASTER_INFO]\n\t3\n\tx\n");
  EXPECT_EQ(rep_sys_load_info(), -803);
  EXPECT_EQ(rep2_sys.n_master, 0u) << "entries before the failing line go again";
  EXPECT_EQ(rep2_sys.master_first, nullptr);
  // A writable array, since adding a slave changes the name in place to upper case. When read
  // back, the blank would split the name into two words.
  char bad[] = "A B";
  EXPECT_EQ(rep_sys_add_slave_low(5, bad, 0), -803) << "a name a line cannot hold";
}

TEST(Rep, SwitchFollowsTheReplications) {
  RepEnv env;
  TempDir work{"rep_switch_"};  // the parameter file's path checks refuse temporary directories
  const std::string base = work.path;
  std::filesystem::create_directories(base + "/sys");
  std::ofstream(base + "/sys/qz.ctl") << "ctl";
  const std::string ini = base + "/sys/qz.ini";
  std::ofstream(ini) << "CTL_PATH = " + base + "/sys/qz.ctl\nINSTANCE_NAME = qzsvr\nTEMP_PATH = " + base +
                            "/sys\nREP_INI = 1\n";
  // Defaults go in first, so that parameters the short file does not name have a value.
  ini_set_default_value_low(&default_ini_info, 0, 0);
  qzenv qenv = qz_test::make_env();
  // The parameters come from a real file because closing the switch must also change that file.
  ASSERT_EQ(ini_read_info_for_posix_low(&qenv, ini.c_str(), &global_ini_info, 0, 0, 1, 0), 0);
  ASSERT_EQ(ini_get_value2(nullptr, INI_REP_INI), 1);
  ASSERT_EQ(rep_sys_add_master(4, 0), 0);
  char name[] = "m1";
  ASSERT_EQ(rep_sys_add_slave(2, name, 0), 0);
  EXPECT_STREQ(name, "M1");
  EXPECT_EQ(rep_sys_open_or_close_if_necessary(&qenv), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_REP_INI), 1);
  // Both the master and the slave have to go before the switch may be turned off.
  EXPECT_EQ(rep_sys_remove_master(rep_sys_find_master_replication(4), 0), 0);
  EXPECT_EQ(rep_sys_remove_slave(rep_sys_get_slave_by_id(2), 0), 0);
  g_rep_off_calls = 0;
  // With no replication left, the call sets REP_INI to 0 in memory and in the file and tells the
  // host. The repeated call finds the switch off and must not tell it again.
  EXPECT_EQ(rep_sys_open_or_close_if_necessary(&qenv), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_REP_INI), 0);
  EXPECT_EQ(g_rep_off_calls, 1);
  const std::string written = read_file(ini);
  EXPECT_EQ(written.find("REP_INI = 1"), std::string::npos) << "the file no longer switches it on";
  EXPECT_EQ(rep_sys_open_or_close_if_necessary(&qenv), 0);
  EXPECT_EQ(g_rep_off_calls, 1) << "once";
  ini_clear_trash(&global_ini_info);
  ini_clear_trash(&temp_ini_info);
}
