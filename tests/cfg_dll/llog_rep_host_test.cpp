// The logical-log and replication files of qz/dbcfg.h driven as a host
// program drives them, through the public headers alone: records holding
// every field at its limits come back field by field, in both reading
// modes of LLOG_INI; what a line would not give back is refused (at the
// addition, or by the writer with the old file kept, which still loads);
// writers killed before each file call leave the old or the new file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host_index.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

namespace {

// Every field of every log, its tables in order and the logs of each table.
std::string logs() {
  std::ostringstream o;
  for (const llog_cfg* l = llog_sys_get()->first; l != nullptr; l = l->next) {
    o << l->id << " <" << l->llog_path << "> space=" << l->space_limit << " flag=" << l->remote_arch_flag
      << " all=" << l->all_tab_flag << " n_tab=" << l->n_tab;
    if (const llog_remote* r = l->remote)
      o << " remote=" << r->remote_type << " <" << r->remote_inst << "> site=" << r->remote_seqno << " <"
        << r->remote_timer << ">";
    for (const llog_tab_node* n = l->tab_first; n != nullptr; n = n->next) {
      // The logs of a table, as a set: their order is the order of the
      // file's lines, not of the additions.
      std::vector<i32> refs;
      for (const llog_ref_node* r = n->tab->ref_first; r != nullptr; r = r->next) refs.push_back(r->llog->id);
      std::sort(refs.begin(), refs.end());
      o << " " << n->tab->sch_id << "/" << n->tab->tab_id << "{";
      for (i32 id : refs) o << id << ",";
      o << "}";
    }
    o << "\n";
  }
  return o.str() + "n=" + std::to_string(llog_sys_get()->n_llog);
}

// Every field of the replication record: a master by its id, marked when
// its log pointer is not the log of that id (NULL when there is none).
std::string reps() {
  std::ostringstream o;
  o << "<" << rep2_sys.rps_inst_name << "> masters=" << rep2_sys.n_master << ":";
  for (const rep_master* m = rep2_sys.master_first; m != nullptr; m = m->next)
    o << " " << m->llog_id << (m->llog == llog_sys_find_llog(m->llog_id) ? "" : "(not its log)");
  o << "\nslaves=" << rep2_sys.n_slave << "\n";
  for (const rep_slave* s = rep2_sys.slave_first; s != nullptr; s = s->next) {
    o << s->rep_id << " <" << s->inst_name << "> site=" << s->seqno << " tick=" << s->add_tick
      << " maps=" << s->n_tab_map << "\n";
    for (const rep_s_tab_map* m = s->map_first; m != nullptr; m = m->next) {
      o << "  " << m->rep_id << " " << m->src_sch_id << " <" << m->src_sch_name << "> " << m->src_tab_id << " "
        << m->dst_sch_id << " " << m->dst_tab_id << " ro=" << m->readonly_mode << " cols=" << m->n_col << ":";
      for (const rep_col_info* c = m->col_first; c != nullptr; c = c->next)
        o << " " << c->col_id << "/" << c->sql_pl_type << "/" << c->len << "/" << c->prec;
      o << "\n";
    }
  }
  return o.str();
}

// A bare MAL site of that instance (the remote instance of a log).
i32 mal_site(const char* inst) {
  mal_cfg* site = nullptr;
  const i32 rc = mal_cfg_create(inst, &site, nullptr, "host");
  return rc != 0 ? rc : mal_cfg_add_value(nullptr, site, "MAL_INST_NAME", inst, "host");
}

class LlogRepHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    params_.text("CONFIG_PATH", dir_.path);
    params_.text("SYSTEM_PATH", dir_.path);
    params_.text("INSTANCE_NAME", "I1");
    params_.num("LLOG_INI", 1);
    hook_ = global_cfg_hook;
    global_cfg_hook.mem_alloc = cfg_test::host_index<7>;
    global_cfg_hook.mem_free = cfg_test::host_index_free;
    ASSERT_EQ(llog_sys_cfg_init(nullptr), 0);
    ASSERT_EQ(rep_sys_cfg_init(nullptr), 0);
    // The remote instance I2 (a MAL site) and the timer T1 of the logs.
    // The service-wide values a start gives (buffer sizes from the
    // parameter file's defaults): the MAL writer rewrites the file when I2
    // is dropped and reads it back as the next start would.
    mal_cfg_sys_pre_init();
    mal_cfg_sys_set_def_ini(nullptr);
    mal_cfg_sys_get()->buf_size = 100;
    mal_cfg_sys_get()->vpool_size = 200;
    for (const char* inst : {"I1", "I2"}) ASSERT_EQ(mal_site(inst), 0);
    ntimer_cfg_sys_destroy();
    ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 0), 0);
    ntimer_cfg* timer = nullptr;
    ASSERT_EQ(ntimer_cfg_create(nullptr, "T1", &timer), 0);
  }
  void TearDown() override {
    rep_sys_unload_info();
    rep2_sys.rps_inst_name[0] = '\0';
    rep_sys_cfg_deinit(nullptr);
    llog_sys_unload_info();
    llog_sys_cfg_deinit(nullptr);
    ntimer_cfg_sys_destroy();
    mal_cfg_sys_destroy();
    global_cfg_hook = hook_;
  }
  std::string llog_file() const { return dir_ / "qzllog.ini"; }
  std::string rep_file() const { return dir_ / "qzrep.ini"; }

  host_check::Params params_;
  TempDir dir_{"qzllogrep_"};
  cfg_hook hook_;
};

// Logs and table links at the limits of every field, written and read back
// in both reading modes.
TEST_F(LlogRepHost, LogFileReadsBackFieldByField) {
  struct log_def {
    i32 id;
    std::string path;
    u32 space;
    i32 remote;
    const char* inst;
    const char* type;
    const char* timer;
  };
  const log_def defs[] = {
      {1, "/arch/l1", 0, 0, "", "", ""},  // a limit of 0 is kept as 1
      {0, "-1", 1, 1, "I2", "sync", "NO_SUCH_TIMER"},
      {INT32_MAX, std::string(127, 'p'), UINT32_MAX, 1, "I2", "ASYNC", "T1"},
      {-1, "x'y=z[a]", 0x80000000u, 1, "I2", "ASYNC", "T1"},  // log -1 takes no remote part
      {7, "NULL", 2, 0, "I2", "SYNC", ""},
  };
  struct tab_def {
    i32 log;
    i32 sch;
    u32 tab;
  };
  const tab_def tabs[] = {
      {1, -1, 0xFFFFFFFFu}, {1, INT32_MIN, 0x80000000u}, {INT32_MAX, 5, 0}, {-1, 5, 0}, {7, 150, 1001}, {1, 150, 1001}};
  for (const i32 mode : {1, 2}) {
    SCOPED_TRACE(mode);
    params_.num("LLOG_INI", mode);
    llog_sys_unload_info();
    for (const log_def& d : defs)
      ASSERT_EQ(llog_sys_add_llog(d.id, d.path.c_str(), d.space, d.remote, d.inst, d.type, d.timer, 0, nullptr), 0)
          << d.path;
    for (const tab_def& t : tabs) ASSERT_EQ(llog_sys_add_tab_info(t.log, t.sch, t.tab, 1), 0);
    // The other calls that rewrite the file, each leaving it as it was.
    llog_cfg* spare = nullptr;
    ASSERT_EQ(llog_sys_add_llog(99, "/arch/spare", 1, 0, "", "", "", 1, &spare), 0);
    ASSERT_EQ(llog_sys_add_tab_info(99, 1, 1, 1), 0);
    ASSERT_EQ(llog_sys_remove_tab_info(99, 1, 1, 1), 0);
    ASSERT_EQ(llog_sys_del_llog(spare, 1), 0);
    const std::string want = logs();
    const std::string file = read_file(llog_file());
    llog_sys_unload_info();
    ASSERT_EQ(llog_sys_load_info(), 0) << file;
    EXPECT_EQ(logs(), want) << file;
    ASSERT_EQ(llog_sys_write_to_file(), 0);
    EXPECT_EQ(read_file(llog_file()), file);
  }
}

// What a log line would not give back is refused, by the addition or by
// the writer; the file keeps its sound logs and still loads.
TEST_F(LlogRepHost, LogFileRefusesWhatCannotReadBack) {
  ASSERT_EQ(llog_sys_add_llog(1, "/arch/l1", 1, 0, "", "", "", 1, nullptr), 0);
  const std::string sound = read_file(llog_file());
  const std::string sound_logs = logs();
  // A log added whole, or added soundly as log 9 and then changed in place.
  struct bad {
    const char* what;
    std::function<i32()> act;
  };
  auto poked = [](i32 remote, const std::function<void(llog_cfg*)>& change) {
    return [remote, change] {
      llog_cfg* l = nullptr;
      const i32 rc = llog_sys_add_llog_low(9, "/arch/l9", 3, remote, "I2", "ASYNC", "T1", &l);
      if (rc != 0) return rc;
      change(l);
      return llog_sys_write_to_file();
    };
  };
  // A remote log 9 added while its instance and timer exist, one of them
  // then dropped; the write is refused, and the record given it back.
  auto gone = [](const std::function<i32()>& drop, const std::function<i32()>& restore) {
    return [drop, restore] {
      i32 rc = llog_sys_add_llog_low(9, "/arch/l9", 3, 1, "I2", "ASYNC", "T1", nullptr);
      if (rc != 0) return rc;
      if ((rc = drop()) != 0) return rc + 100000;  // never taken for the writer's refusal
      rc = llog_sys_write_to_file();
      return restore() == 0 ? rc : -1;
    };
  };
  const bad cases[] = {
      {"id -2", [] { return llog_sys_add_llog(-2, "/a", 1, 0, "", "", "", 1, nullptr); }},
      {"id INT_MIN", [] { return llog_sys_add_llog(INT32_MIN, "/a", 1, 0, "", "", "", 1, nullptr); }},
      {"path with a line end", [] { return llog_sys_add_llog(2, "/a\n[LLOG_TAB_MAP]", 1, 0, "", "", "", 1, nullptr); }},
      {"timer with a blank", [] { return llog_sys_add_llog(2, "/a", 1, 1, "I2", "ASYNC", "T 1", 1, nullptr); }},
      {"id changed to -5", poked(0, [](llog_cfg* l) { l->id = -5; })},
      {"path changed to hold a tab", poked(0, [](llog_cfg* l) { std::strcpy(l->llog_path, "/a\tb"); })},
      {"space limit changed to 0", poked(0, [](llog_cfg* l) { l->space_limit = 0; })},
      {"remote flag set without a remote part", poked(0, [](llog_cfg* l) { l->remote_arch_flag = 1; })},
      {"remote flag cleared", poked(1, [](llog_cfg* l) { l->remote_arch_flag = 0; })},
      {"remote type 7", poked(1, [](llog_cfg* l) { l->remote->remote_type = 7; })},
      {"timer changed to hold a blank", poked(1, [](llog_cfg* l) { std::strcpy(l->remote->remote_timer, "T 1"); })},
      {"id changed to -1 with a remote part", poked(1, [](llog_cfg* l) { l->id = -1; })},
      // The timer or the remote instance dropped by its own module after
      // the log named it: the reader would refuse the log, and the file.
      {"timer dropped", gone([] { return ntimer_cfg_drop(nullptr, "T1"); },
                             [] {
                               ntimer_cfg* t = nullptr;
                               return ntimer_cfg_create(nullptr, "T1", &t);
                             })},
      {"remote instance dropped",
       gone([this] { return mal_cfg_sys_del("I2", "I2", dir_.path.c_str()); }, [] { return mal_site("I2"); })},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(llog_file(), sound);
    llog_sys_unload_info();
    ASSERT_EQ(llog_sys_load_info(), 0);
    EXPECT_EQ(c.act(), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(llog_file()), sound);
    llog_sys_unload_info();
    EXPECT_EQ(llog_sys_load_info(), 0);
    EXPECT_EQ(logs(), sound_logs);
  }
}

// The replication record at the limits of every field, written and read
// back in both reading modes: unsigned slave ids, maps with and without a
// schema name, a later map of a source table with columns of its own,
// masters whose log was removed by either call (their pointer cleared) or
// added after them (their pointer set).
TEST_F(LlogRepHost, RepFileReadsBackFieldByField) {
  for (const i32 mode : {1, 2}) {
    SCOPED_TRACE(mode);
    params_.num("LLOG_INI", mode);
    rep_sys_unload_info();
    llog_sys_unload_info();
    std::strcpy(rep2_sys.rps_inst_name, ("RPS#;[" + std::string(121, 'N')).c_str());
    llog_cfg* log0 = nullptr;
    ASSERT_EQ(llog_sys_add_llog_low(0, "/arch/l0", 1, 0, "", "", "", &log0), 0);
    ASSERT_EQ(llog_sys_add_llog_low(5, "/arch/l5", 1, 0, "", "", "", nullptr), 0);
    for (const i32 id : {0, 5, INT32_MAX}) ASSERT_EQ(rep_sys_add_master_low(id), 0);
    llog_sys_remove_llog(5);
    ASSERT_EQ(llog_sys_del_llog(log0, 0), 0);
    ASSERT_EQ(llog_sys_add_llog_low(INT32_MAX, "/arch/lmax", 1, 0, "", "", "", nullptr), 0);
    for (const i32 id : {0, 5, INT32_MAX})
      EXPECT_EQ(rep_sys_find_master_replication(id)->llog, llog_sys_find_llog(id)) << id;
    struct slave_def {
      u32 id;
      std::string name;
      u32 tick;
    };
    for (const slave_def& s : {slave_def{0, "m0", 0}, slave_def{0x80000000u, "master_a", 0x80000000u},
                               slave_def{UINT32_MAX, std::string(127, 'M'), UINT32_MAX}}) {
      std::vector<char> name(s.name.begin(), s.name.end());
      name.push_back('\0');
      ASSERT_EQ(rep_sys_add_slave_low(s.id, name.data(), s.tick), 0) << s.id;
    }
    struct map_def {
      i32 rep, src_sch;
      std::string name;
      i32 src_tab, dst_sch, dst_tab, ro;
      std::vector<std::vector<u32>> cols;
    };
    const map_def maps[] = {
        {INT32_MIN, 150, "SYSDBA", 1001, 150, 2001, 1, {{0, 2, 4, 0}, {INT32_MAX, 65535, 65535, 65535}}},
        {INT32_MIN, 150, "", 1001, 151, 2002, 0, {{3, 6, 50, 2}}},  // the same source table
        {INT32_MIN, -1, "-1", -1, 7, -1, 1, {{1, 1, 1, 1}}},
        {INT32_MIN, INT32_MIN, std::string(127, 's'), INT32_MAX, INT32_MIN, INT32_MAX, -7, {}},
        {-1, 1, "s", 2, 3, 4, 0, {{5, 0, 0, 0}}},
    };
    for (const map_def& d : maps) {
      rep_s_tab_map* m = rep_s_tab_map_create(d.rep, d.src_sch, d.name.c_str(), d.src_tab, d.dst_sch, d.dst_tab, d.ro);
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(rep_sys_add_tab_map_low(m), 0) << d.name;
      for (const std::vector<u32>& c : d.cols)
        ASSERT_EQ(
            rep_sys_add_col_info_low(m, c[0], static_cast<u16>(c[1]), static_cast<u16>(c[2]), static_cast<u16>(c[3])),
            0);
    }
    // The calls that rewrite the file, the last leaving the record as built.
    char spare_name[] = "SPARE";
    ASSERT_EQ(rep_sys_add_slave(77, spare_name, 1), 0);
    ASSERT_EQ(rep_sys_add_tab_map_low(rep_s_tab_map_create(77, 1, "S", 1, 1, 1, 0)), 0);
    ASSERT_EQ(rep_sys_remove_tab_map(77, 1, 1, 1, 1, 1), 0);
    ASSERT_EQ(rep_sys_remove_slave(rep_sys_get_slave_by_id(77), 1), 0);
    ASSERT_EQ(rep_sys_add_master(6, 1), 0);
    ASSERT_EQ(rep_sys_remove_master(rep_sys_find_master_replication(6), 1), 0);
    const std::string want = reps();
    const std::string file = read_file(rep_file());
    rep_sys_unload_info();
    rep2_sys.rps_inst_name[0] = '\0';
    ASSERT_EQ(rep_sys_load_info(), 0) << file;
    EXPECT_EQ(reps(), want) << file;
    ASSERT_EQ(rep_sys_write_to_file(), 0);
    EXPECT_EQ(read_file(rep_file()), file);
  }
}

// What a replication line would not give back is refused, by the addition
// or by the writer; the file keeps its sound entries and still loads.
TEST_F(LlogRepHost, RepFileRefusesWhatCannotReadBack) {
  std::strcpy(rep2_sys.rps_inst_name, "RPS1");
  ASSERT_EQ(rep_sys_add_master(1, 0), 0);
  char master[] = "MASTER_A";
  ASSERT_EQ(rep_sys_add_slave_low(10, master, 77), 0);
  rep_s_tab_map* first = rep_s_tab_map_create(10, 150, "SYSDBA", 1001, 150, 2001, 1);
  ASSERT_EQ(rep_sys_add_tab_map_low(first), 0);
  ASSERT_EQ(rep_sys_add_col_info_low(first, 0, 2, 4, 0), 0);
  auto map = [] { return rep_sys_get_s_tab_map_by_id(10, 150, 1001, 150, 2001); };
  ASSERT_EQ(rep_sys_write_to_file(), 0);
  const std::string sound = read_file(rep_file());
  const std::string sound_rec = reps();
  auto service = [](const std::string& name) {
    return [name] {
      std::strcpy(rep2_sys.rps_inst_name, name.c_str());
      const i32 rc = rep_sys_write_to_file();
      std::strcpy(rep2_sys.rps_inst_name, "RPS1");
      return rc;
    };
  };
  struct bad {
    const char* what;
    std::function<i32()> act;
  };
  const bad cases[] = {
      {"service name in lower case", service("rps1")},
      {"service name with a blank", service("RPS 1")},
      {"service name with a line end", service("RPS1\n[REP_MASTER_INFO]\n\t7")},
      {"service name that is a section line", service("[RPS1]")},
      {"service name that is a comment", service("#RPS1")},
      {"service name of 128 bytes", service(std::string(128, 'R'))},
      {"master over log -1", [] { return rep_sys_add_master(-1, 1); }},
      {"column id 2^31", [&] { return rep_sys_add_col_info_low(map(), 0x80000000u, 2, 4, 0); }},
      {"slave's instance changed to lower case",
       [] {
         std::strcpy(rep_sys_get_slave_by_id(10)->inst_name, "master_a");
         const i32 rc = rep_sys_write_to_file();
         std::strcpy(rep_sys_get_slave_by_id(10)->inst_name, "MASTER_A");
         return rc;
       }},
      {"schema name changed to -1",
       [&] {
         std::strcpy(map()->src_sch_name, "-1");
         const i32 rc = rep_sys_write_to_file();
         std::strcpy(map()->src_sch_name, "SYSDBA");
         return rc;
       }},
  };
  auto reload = [] {
    rep_sys_unload_info();
    rep2_sys.rps_inst_name[0] = '\0';
    return rep_sys_load_info();
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(rep_file(), sound);
    ASSERT_EQ(reload(), 0);
    EXPECT_EQ(c.act(), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(rep_file()), sound);
    EXPECT_EQ(reps(), sound_rec);
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(reps(), sound_rec);
  }
}

// Both writers killed before each of their file calls: the old or the new
// file, whole; the next write leaves no temporary behind.
TEST_F(LlogRepHost, KilledWritersLeaveTheOldOrTheNewFile) {
  struct writer {
    const char* what;
    std::string file;
    std::function<i32()> write;
    std::function<void()> change;
  };
  char slave[] = "M2";
  const writer writers[] = {
      {"log file", llog_file(), llog_sys_write_to_file,
       [] { ASSERT_EQ(llog_sys_add_llog_low(2, "/arch/l2", 1, 1, "I2", "ASYNC", "T1", nullptr), 0); }},
      {"replication file", rep_file(), rep_sys_write_to_file,
       [&] { ASSERT_EQ(rep_sys_add_slave_low(2, slave, 9), 0); }},
  };
  ASSERT_EQ(llog_sys_add_llog_low(1, "/arch/l1", 1, 0, "", "", "", nullptr), 0);
  ASSERT_EQ(rep_sys_add_master_low(1), 0);
  for (const writer& w : writers) {
    SCOPED_TRACE(w.what);
    ASSERT_EQ(w.write(), 0);
    const std::string old_file = read_file(w.file);
    w.change();
    ASSERT_EQ(w.write(), 0);
    const std::string new_file = read_file(w.file);
    ASSERT_NE(old_file, new_file);
    write_file(w.file, old_file);
    const int rounds = host_check::kills_leave_old_or_new(dir_.path, w.file, old_file, new_file, w.write);
    if (rounds < 0) GTEST_SKIP() << "processes cannot be traced here";
    ASSERT_EQ(w.write(), 0);
    EXPECT_EQ(read_file(w.file), new_file);
    EXPECT_TRUE(host_check::temporaries(dir_.path).empty());
  }
}

}  // namespace
