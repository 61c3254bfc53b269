// The logical-log file: golden file, reading with its line rules, the
// links between logs and tables, the hash index of the host, the buffer.
#include "ctl_fixture.h"
#include "host_index.h"
#include "qz/dbcfg.h"
#include "qz/mal.h"

using namespace ctl_test;

namespace {

// Stands in for the host's date conversion: it ignores the text and gives 1 January 2000 at
// midnight, so creating a timer does not depend on a real date parser.
i32 t_from_char(qzenv*, const char*, u32, qztime* dt) {
  std::memset(dt, 0, sizeof *dt);
  dt->year = 2000;
  dt->month = 1;
  dt->day = 1;
  return 1;
}

struct LlogEnv : CtlEnv {
  LlogEnv() {
    // Seven cells are far fewer than the tables one test adds, so entries must share chains.
    global_cfg_hook.mem_alloc = cfg_test::host_index<7>;
    global_cfg_hook.mem_free = cfg_test::host_index_free;
    global_cfg_hook.dt_from_char = reinterpret_cast<cfg_hook_fn>(t_from_char);
    // The log file is written to and read from this directory, which is why file() looks for
    // qzllog.ini there.
    ini_set_str_value(INI_CONFIG_PATH, dir.path.c_str());
    ini_set_str_value(INI_SYSTEM_PATH, "/db");
    ini_set_value(INI_LLOG_INI, 1);
    // The paths and LLOG_INI have to be set before this call; the default log file name
    // "/db/llog_01.log" is built from the system path.
    EXPECT_EQ(llog_sys_cfg_init(nullptr), 0);
    // One MAL site for the remote instance I2 and one timer T1.
    ini_set_str_value(INI_INSTANCE_NAME, "I1");
    ini_set_value(INI_MAL_INI, 1);
    mal_cfg_sys_pre_init();
    dir.put("qzmal.ini",
            "[M1]\nMAL_INST_NAME = I1\nMAL_HOST = 10.0.0.1\nMAL_PORT = 7001\n"
            "[M2]\nMAL_INST_NAME = I2\nMAL_HOST = 10.0.0.2\nMAL_PORT = 7002\n");
    // The MAL file and its parameters must be in place before this call, as a remote log is
    // accepted only when its instance has a MAL site.
    EXPECT_EQ(mal_cfg_sys_init(nullptr, nullptr, 0, nullptr), 0);
    ntimer_cfg_sys_destroy();
    EXPECT_EQ(ntimer_cfg_sys_init(nullptr, 0), 0);
    ntimer_cfg* t = nullptr;
    EXPECT_EQ(ntimer_cfg_create(nullptr, "T1", &t), 0);
  }
  ~LlogEnv() {
    // The logs go first because they refer to timers and MAL instances, which are released after
    // them.
    llog_sys_unload_info();
    llog_sys_cfg_deinit(nullptr);
    ntimer_cfg_sys_destroy();
    mal_cfg_sys_destroy();
  }
  std::string file() const { return dir / "qzllog.ini"; }
};

}  // namespace

TEST(Llog, GoldenFileReadsBackAndWritesTheSame) {
  LlogEnv env;
  EXPECT_STREQ(llog_sys_get()->llog_file1, "/db/llog_01.log");
  const std::string golden =
      "#VelDor Database LLOG Configuration file\n#this is comments\n\n"
      "\n[LLOG_INFO]\n"
      "\t#ID\tLLOG_PATH\tLOCAL_ARCH_SPACE_LIMIT(G)\tREMOTE_ARCH_FLAG\tREMOTE_ARCH_INSTNAME\tREMOTE_ARCH_TYPE\t"
      "REMOTE_ARCH_TIMER\n"
      "\t1\t/arch/l1\t1\t0\t\tNULL\t\tNULL\t\tNULL\n"
      "\t2\t/arch/l2\t5\t1\t\tI2\t\tSYNC\t\tNULL\n"
      "\t3\t/arch/l3\t7\t1\t\tI2\t\tASYNC\t\tT1\n"
      "\n[LLOG_TAB_MAP]\n\t#LLOG_ID\tSCH_ID\tTAB_ID\n"
      "\t1\t150\t1001\n\t1\t-1\t-1\n\t2\t150\t1001\n";
  // With the remote flag 0 the words X, Y and Z are dropped and written as NULL.
  ASSERT_EQ(llog_sys_add_llog(1, "/arch/l1", 0, 0, "X", "Y", "Z", 0, nullptr), 0);
  // The type is matched without regard to case and written as SYNC. A synchronous log has no
  // timer, so the unknown T9 is no error and becomes NULL.
  ASSERT_EQ(llog_sys_add_llog(2, "/arch/l2", 5, 1, "I2", "sync", "T9", 0, nullptr), 0);
  ASSERT_EQ(llog_sys_add_llog(3, "/arch/l3", 7, 1, "I2", "ASYNC", "T1", 0, nullptr), 0);
  ASSERT_EQ(llog_sys_add_tab_info(1, 150, 1001, 0), 0);
  // The pair of -1 and the largest 32-bit value stands for all tables: it sets the log's
  // all_tab_flag and is written as -1 and -1.
  ASSERT_EQ(llog_sys_add_tab_info(1, -1, 0xFFFFFFFFu, 0), 0);
  // The final 1 has the file written, with everything added before it; the test makes no separate
  // write call before comparing.
  ASSERT_EQ(llog_sys_add_tab_info(2, 150, 1001, 1), 0);
  EXPECT_EQ(read_file(env.file()), golden);
  EXPECT_EQ(llog_sys_find_llog(1)->all_tab_flag, 1u);
  EXPECT_EQ(llog_sys_find_llog(1)->space_limit, 1u) << "a limit of 0 is stored as 1";
  // Logs 1 and 2 share one entry for this table, which counts its links.
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(150, 1001)->n_ref, 2u);
  llog_sys_unload_info();
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(150, 1001), nullptr);
  // Comment lines, tabs and blanks read as the writer wrote them.
  write_file(env.file(), "# a comment\n" + golden.substr(golden.find("\n[LLOG_INFO]")) + "; end\n");
  ASSERT_EQ(llog_sys_load_info(), 0);
  EXPECT_EQ(llog_sys_get()->n_llog, 3u);
  EXPECT_EQ(llog_sys_find_llog(2)->remote->remote_type, LLOG_REMOTE_SYNC);
  // The file holds only the instance name; the sequence number is looked up in the MAL
  // configuration while loading.
  EXPECT_EQ(llog_sys_find_llog(2)->remote->remote_seqno, static_cast<u16>(mal_cfg_get_seqno_by_inst_name("I2")));
  ASSERT_EQ(llog_sys_write_to_file(), 0);
  // The input had another comment at its head and a line at its end; the writer puts back its own
  // header and keeps neither.
  EXPECT_EQ(read_file(env.file()), golden);
}

TEST(Llog, LineRulesAndRefusals) {
  LlogEnv env;
  const std::string head = "[LLOG_INFO]\n";
  struct Case {
    const char* what;
    std::string text;
    i32 rc;
  };
  // A line that reads well but names a missing timer or MAL site gives -503; a malformed line, a
  // repeated path, an unknown section or a map to a missing log gives -803. The id 2147483648 is
  // one more than a signed 32-bit number can hold.
  const Case cases[] = {
      {"ASYNC with a missing timer", head + "\t4\t/a\t1\t1\tI2\tASYNC\tNOPE\n", -503},
      {"remote instance without MAL site", head + "\t4\t/a\t1\t1\tI9\tSYNC\tNULL\n", -503},
      {"id not a number", head + "\tx\t/a\t1\t0\tNULL\tNULL\tNULL\n", -803},
      {"id beyond 32 bits", head + "\t0004089605053136921599\t/a\t1\t0\tNULL\tNULL\tNULL\n", -803},
      {"id just beyond 32 bits", head + "\t2147483648\t/a\t1\t0\tNULL\tNULL\tNULL\n", -803},
      {"space limit beyond 32 bits", head + "\t1\t/a\t4294967296\t0\tNULL\tNULL\tNULL\n", -803},
      {"map id beyond 32 bits", "[LLOG_TAB_MAP]\n\t1\t99999999999\t1\n", -803},
      {"same path in other case", head + "\t1\t/A\t1\t0\tN\tN\tN\n\t2\t/a\t1\t0\tN\tN\tN\n", -803},
      {"unknown section", "[OTHER]\n\t1\t2\t3\n", -803},
      {"map to a missing log", "[LLOG_TAB_MAP]\n\t9\t1\t1\n", -803},
      {"empty section name", "[]\n", -803},
  };
  for (const Case& c : cases) {
    // Every case starts with no logs loaded, so a path or id of the case before cannot cause the
    // refusal.
    llog_sys_unload_info();
    write_file(env.file(), c.text);
    EXPECT_EQ(llog_sys_load_info(), c.rc) << c.what;
    // Nothing of a half-read file stays (the first line's log used to).
    EXPECT_EQ(llog_sys_get()->first, nullptr) << c.what;
  }
  llog_sys_unload_info();
  // LLOG_INI 2: an id of -1 is a local log whatever its remote words say.
  ini_set_value(INI_LLOG_INI, 2);
  write_file(env.file(), head + "\t-1\t/a\t1\t1\tI2\tASYNC\tT1\n");
  ASSERT_EQ(llog_sys_load_info(), 0);
  ASSERT_NE(llog_sys_find_llog(-1), nullptr);
  EXPECT_EQ(llog_sys_find_llog(-1)->remote, nullptr);
  // What a line cannot hold is refused when added.
  EXPECT_EQ(llog_sys_add_llog_low(5, "/with blank", 1, 0, "", "", "", nullptr), -803);
  // 128 characters is already too long for a path.
  EXPECT_EQ(llog_sys_add_llog_low(5, std::string(128, 'p').c_str(), 1, 0, "", "", "", nullptr), -803);
  EXPECT_EQ(llog_sys_add_llog_low(5, "/ok", 1, 1, "I 2", "SYNC", "", nullptr), -803);
}

TEST(Llog, TableLinksBothWays) {
  LlogEnv env;
  llog_cfg* a = nullptr;
  ASSERT_EQ(llog_sys_add_llog_low(1, "/a", 1, 0, "", "", "", &a), 0);
  ASSERT_EQ(llog_sys_add_llog_low(2, "/b", 1, 0, "", "", "", nullptr), 0);
  // Many keys in 7 cells share chains.
  for (u32 t = 0; t < 40; ++t) ASSERT_EQ(llog_sys_add_tab_info_low(1, 7, t), 0);
  EXPECT_EQ(llog_sys_add_tab_info_low(1, 7, 3), -803) << "already linked";
  // The same table may be linked to another log; only a second link from the same log is refused.
  ASSERT_EQ(llog_sys_add_tab_info_low(2, 7, 3), 0);
  EXPECT_EQ(a->n_tab, 40u);
  for (u32 t = 0; t < 40; ++t) ASSERT_NE(llog_sys_find_tab_info_by_tabid(7, t), nullptr) << t;
  EXPECT_EQ(llog_sys_remove_tab_info(1, 7, 5, 0), 0);
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(7, 5), nullptr) << "the last reference frees the entry";
  EXPECT_EQ(llog_sys_remove_tab_info(1, 7, 5, 0), -803);
  EXPECT_EQ(llog_sys_del_llog(a, 0), -803) << "a log with tables is not freed under them";
  // Unlike the deletion refused above, this call releases the log's table links first. Table 4 had
  // no other log and disappears; table 3 stays with the one link from log 2. The pointer a must
  // not be used from here on.
  llog_sys_remove_llog(1);
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(7, 4), nullptr);
  ASSERT_NE(llog_sys_find_tab_info_by_tabid(7, 3), nullptr);
  EXPECT_EQ(llog_sys_find_tab_info_by_tabid(7, 3)->n_ref, 1u);
  EXPECT_EQ(llog_sys_remove_tab_info(2, 7, 3, 0), 0);
  // Log 2 can be deleted now because its only table link was removed just before.
  EXPECT_EQ(llog_sys_del_llog(llog_sys_find_llog(2), 1), 0);
  EXPECT_EQ(llog_sys_get()->n_llog, 0u);
}

TEST(Llog, WriteBuffer) {
  llog_sys_buf* b = llog_sys_buf_create();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->cap, 262144u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data) % 1024, 0u);
  EXPECT_EQ(llog_sys_buf_append_if_necessary(b, 100), 0);
  EXPECT_EQ(b->cap, 262144u);
  // The capacity grows in steps of 1024: 300000 needs 293 of them, which makes 300032. The request
  // for 100 bytes before it fitted, so nothing changed.
  EXPECT_EQ(llog_sys_buf_append_if_necessary(b, 300000), 0);
  EXPECT_EQ(b->cap, 300032u);
  // Growing may move the data, so the alignment is checked again.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data) % 1024, 0u);
  // Writing every byte up to the capacity lets a memory checker notice an allocation smaller than
  // cap says.
  std::memset(b->data, 0xAB, b->cap);
  llog_sys_buf_free(b);
}
