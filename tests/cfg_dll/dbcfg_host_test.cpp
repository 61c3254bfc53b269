// The database configuration files of qz/dbcfg.h driven as a host program
// drives them, through the public headers alone: the timer file and the MP
// node file give back what was written field by field (texts that a line
// finds hard to keep quoted, what cannot be kept refused before anything
// is written), their writers killed before each file call leave the old
// or the new file, the MP and DFS forms come back byte for byte at their
// largest, and the functions that fill a caller's room keep to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "support/fake_dates.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

namespace {

using host_check::quoted;

using fake_dates::from_char;
using fake_dates::order;
i32 repeat_ok(qzenv*, const char*, void*, const qztime*) { return 0; }

qztime at(const char* text) {
  qztime t;
  EXPECT_EQ(from_char(nullptr, text, 0, &t), 1);
  return t;
}

// The fields of every timer, one a line.
std::string timers() {
  std::ostringstream o;
  for (const ntimer_cfg* t = ntimer_cfg_sys_get(nullptr)->first; t != nullptr; t = t->next)
    o << "[" << t->name << "] type=" << t->type << " mw=" << t->month_week_interval << " sub=" << t->sub_interval
      << " min=" << t->minute_interval << " repeat=<" << t->repeat_interval << "> start=" << order(&t->start_time)
      << " end=" << order(&t->end_time) << " from=" << order(&t->during_start_date)
      << " to=" << order(&t->during_end_date) << " no_end=" << t->no_end_date_flag << " describe=<" << t->describe
      << "> valid=" << t->is_valid << "\n";
  return o.str();
}

std::string nodes(const mp_cfg_sys_t& r) {
  std::ostringstream o;
  o << "reconn=" << r.reconn_timeout << " n=" << r.n_node << "\n";
  for (u32 i = 0; i < r.n_node; ++i) o << "[" << r.nodes[i].name << "] <" << r.nodes[i].host << "> " << r.nodes[i].port << "\n";
  return o.str();
}

class DbcfgHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    params_.text("CONFIG_PATH", dir_.path);
    hook_ = global_cfg_hook;
    fake_dates::install();
    global_cfg_hook.timer_check = reinterpret_cast<cfg_hook_fn>(repeat_ok);
    ntimer_cfg_sys_destroy();
    mp_saved_ = mp_cfg_sys;
    dfs_saved_ = dfs_cfg_sys;
  }
  void TearDown() override {
    ntimer_cfg_sys_destroy();
    global_cfg_hook = hook_;
    mp_cfg_sys = mp_saved_;
    dfs_cfg_sys = dfs_saved_;
  }
  std::string timer_file() const { return dir_ / "qztimer.ini"; }
  std::string mp_file() const { return dir_ / "mp.ini"; }
  i32 add(const char* name, const char* repeat, const char* describe, i16 type = 2) {
    const qztime s = at("08:00:00"), e = at("18:30:00"), d0 = at("2024-01-01 00:00:00"), d1 = at("2024-06-30 00:00:00");
    ntimer_cfg* out = nullptr;
    return ntimer_cfg_add_timer(nullptr, &out, name, type, type == 10 ? -1 : 1, 0, 30, repeat, &s, &e, &d0, &d1, 0,
                                describe, 1);
  }

  host_check::Params params_;
  TempDir dir_{"qzdbcfgh_"};
  cfg_hook hook_;
  mp_cfg_sys_t mp_saved_;
  dfs_cfg_sys_t dfs_saved_;
};

// Timers whose texts hold what a line finds hard to keep: written (each
// addition rewrites the file) and read back, every field.
TEST_F(DbcfgHost, TimerFileReadsBackFieldByField) {
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  const std::string longest(128, 'd');
  const char* const texts[] = {"a;b", "'q", "x'y'", "k=v", "[br]", "in side", "", longest.c_str()};
  int i = 0;
  for (const char* t : texts) {
    const std::string name = "T" + std::to_string(i++);
    ASSERT_EQ(add(name.c_str(), "", t), 0) << t;
    const std::string repeat_name = "R" + std::to_string(i);
    ASSERT_EQ(add(repeat_name.c_str(), t[0] == '\0' ? "r" : t, "", 10), 0) << t;
  }
  ASSERT_EQ(add(std::string(128, 'N').c_str(), "", "longest name"), 0);
  const std::string want = timers();
  ntimer_cfg_sys_destroy();
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0) << read_file(timer_file());
  EXPECT_EQ(timers(), want) << read_file(timer_file());

  // The cluster message: as long as its size says; the caller frees it.
  u8* msg = nullptr;
  const u32 len = ntimer_build_timer_msg_for_qzx(nullptr, &msg);
  EXPECT_EQ(len, ntimer_calc_timer_for_qzx(ntimer_cfg_sys_get(nullptr)));
  mem_free(nullptr, msg);
}

// The section decoder keeps tabs at the ends of a name (spaces it takes
// away): a file with a timer so named is written back as it reads.
TEST_F(DbcfgHost, ATimerNamedWithTabsAtItsEndsReadsBack) {
  write_file(timer_file(), "[\tTAB\t]\n\tTYPE = 1\n[T1]\n\tTYPE = 1\n");
  const auto rewritten = [&] {
    EXPECT_EQ(ntimer_cfg_sys_init(nullptr, 0), 0);
    ntimer_cfg_sys_enter();
    EXPECT_EQ(ntimer_cfg_sys_write_to_file(nullptr), 0);
    ntimer_cfg_sys_exit();
    const std::string names = timers();
    ntimer_cfg_sys_destroy();
    return std::make_pair(names.substr(0, 7), read_file(timer_file()));
  };
  const auto once = rewritten();
  EXPECT_EQ(once.first, "[\tTAB\t]");
  EXPECT_EQ(rewritten(), once);
}

// A timer the reader would not give back is refused before anything is
// written; its writer killed before each file call leaves the old or the
// new file.
TEST_F(DbcfgHost, TimerWriterRefusesAndSurvivesKills) {
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  ASSERT_EQ(add("T1", "", "one"), 0);
  const std::string old_file = read_file(timer_file());
  // The file's reader takes no quotes: a '#' ends a value, blanks at its
  // ends are lost.
  const std::string too_long(129, 'd');
  for (const char* bad : {"a\nb", "a\rb", "a#b", " lead", "trail ", too_long.c_str()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(add("T2", "", bad), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(timer_file()), old_file);
  }
  // Timers made through the reader's section callback and changed by the
  // host: a name no section line gives back, a text with blanks at an end.
  for (const char* what : {"name", "text"}) {
    SCOPED_TRACE(what);
    ntimer_cfg* t = nullptr;
    ASSERT_EQ(ntimer_cfg_create(nullptr, what[0] == 'n' ? "a]b" : "T9", &t), 0);
    if (what[0] == 't') std::strcpy(t->describe, " lead");
    ntimer_cfg_sys_enter();
    EXPECT_EQ(ntimer_cfg_sys_write_to_file(nullptr), EC_INVALID_INI_CONFIG_VALUE);
    ntimer_cfg_sys_exit();
    EXPECT_EQ(read_file(timer_file()), old_file);
    ASSERT_EQ(ntimer_cfg_drop(nullptr, t->name), 0);  // without it the file can be written again
  }

  ASSERT_EQ(add("T2", "", "two; and more"), 0);
  const std::string new_file = read_file(timer_file());
  write_file(timer_file(), old_file);
  const int rounds = host_check::kills_leave_old_or_new(dir_.path, timer_file(), old_file, new_file, [&] {
    ntimer_cfg_sys_enter();
    const i32 rc = ntimer_cfg_sys_write_to_file(nullptr);
    ntimer_cfg_sys_exit();
    return rc;
  });
  if (rounds < 0) GTEST_SKIP() << "processes cannot be traced here";
  EXPECT_EQ(ntimer_cfg_close_timer_cfg(nullptr, "T2"), 0);
  EXPECT_TRUE(host_check::temporaries(dir_.path).empty());
}

i32 once_ok(qzenv*, const qztime*, const qztime*, double) { return 0; }

// One timer as ntimer_cfg_add_timer takes it.
struct timer_row {
  const char* what;
  i16 type, month_week, sub, minute;
  const char* repeat;
  u32 no_end, valid;
};

// A timer without an end date has 9999-12-31 23:59:59 as its end in the
// file, whatever its stored date: it is given that end.
i32 add_row(const timer_row& r, const std::string& name) {
  const qztime s = at("08:00:00"), e = at("18:30:00"), d0 = at("2024-01-01 00:00:00"),
               d1 = at(r.no_end != 0 ? "9999-12-31 23:59:59" : "2024-06-30 00:00:00");
  ntimer_cfg* out = nullptr;
  return ntimer_cfg_add_timer(nullptr, &out, name.c_str(), r.type, r.month_week, r.sub, r.minute, r.repeat, &s, &e,
                              &d0, &d1, r.no_end, "d", r.valid);
}

// Every schedule type at the limits of its fields, added (each addition
// rewrites the file) and read back whole, without validation and with it.
TEST_F(DbcfgHost, EveryTimerTypeReadsBackWithAndWithoutValidation) {
  global_cfg_hook.dt_add_minutes = reinterpret_cast<cfg_hook_fn>(once_ok);
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  const timer_row rows[] = {
      {"once, week interval unset", NTIMER_TYPE_ONCE, -1, 0, 0, "", 0, 1},
      {"once at its limits", NTIMER_TYPE_ONCE, 100, 127, 1440, "", 0, 0},
      {"daily", NTIMER_TYPE_DAILY, 1, 0, 0, "", 1, 1},
      {"daily at its limits", NTIMER_TYPE_DAILY, 100, 127, 1440, "", 0, 0},
      {"weekly", NTIMER_TYPE_WEEKLY, 1, 1, 30, "", 0, 1},
      {"weekly at its limits", NTIMER_TYPE_WEEKLY, 100, 127, 1440, "", 1, 0},
      {"by day of the month", NTIMER_TYPE_MONTH_DAY, 1, 31, 0, "", 0, 1},
      {"by the first week", NTIMER_TYPE_MONTH_WEEK_FIRST, 100, 7, 60, "", 0, 1},
      {"by a middle week", 7, 12, 1, 1, "", 1, 1},
      {"by the last week", NTIMER_TYPE_MONTH_WEEK_LAST, 2, 7, 1440, "", 0, 0},
      {"repeat, intervals unset", NTIMER_TYPE_REPEAT, -1, -1, -1, "FREQ=DAILY;INTERVAL=1", 0, 1},
      {"repeat with intervals", NTIMER_TYPE_REPEAT, 0, 127, 1440, "FREQ=WEEKLY", 1, 0},
  };
  int i = 0;
  for (const timer_row& r : rows) ASSERT_EQ(add_row(r, "T" + std::to_string(i++)), 0) << r.what;
  const std::string want = timers();
  for (const i32 check : {0, 1}) {
    SCOPED_TRACE(check == 1 ? "validated" : "not validated");
    ntimer_cfg_sys_destroy();
    ASSERT_EQ(ntimer_cfg_sys_init(nullptr, check), 0) << read_file(timer_file());
    EXPECT_EQ(timers(), want) << read_file(timer_file());
  }
}

// Integer values that validation lets through for some types but the
// reader refuses (it checks every key's range for every type): refused
// before anything is written, the file and the other timers kept.  A host
// that changes a listed timer so gets the same refusal from the writer.
TEST_F(DbcfgHost, TimerValuesTheReaderRefusesAreNotWritten) {
  global_cfg_hook.dt_add_minutes = reinterpret_cast<cfg_hook_fn>(once_ok);
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  ASSERT_EQ(add("SOUND", "", "kept"), 0);
  const std::string old_file = read_file(timer_file());
  const timer_row rows[] = {
      {"once, week interval past 100", NTIMER_TYPE_ONCE, 101, 0, 0, "", 0, 1},
      {"once, negative week interval", NTIMER_TYPE_ONCE, -5, 0, 0, "", 0, 1},
      {"once, open flag 2", NTIMER_TYPE_ONCE, -1, 0, 0, "", 0, 2},
      {"daily, open flag 7", NTIMER_TYPE_DAILY, 1, 0, 0, "", 0, 7},
      {"repeat, day interval 128", NTIMER_TYPE_REPEAT, -1, 128, -1, "FREQ=DAILY", 0, 1},
      {"repeat, minute interval 1441", NTIMER_TYPE_REPEAT, -1, -1, 1441, "FREQ=DAILY", 0, 1},
      {"repeat, week interval -2", NTIMER_TYPE_REPEAT, -2, -1, -1, "FREQ=DAILY", 0, 1},
      {"repeat, no-end flag 2", NTIMER_TYPE_REPEAT, -1, -1, -1, "FREQ=DAILY", 2, 1},
  };
  for (const timer_row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(add_row(r, "BAD"), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(ntimer_cfg_find_by_name("BAD"), nullptr);
    EXPECT_EQ(read_file(timer_file()), old_file);
  }
  struct change {
    const char* what;
    void (*apply)(ntimer_cfg*);
  };
  const change changes[] = {
      {"type 0", [](ntimer_cfg* t) { t->type = 0; }},
      {"type 11", [](ntimer_cfg* t) { t->type = 11; }},
      {"minute interval -3", [](ntimer_cfg* t) { t->minute_interval = -3; }},
      {"no-end flag 9", [](ntimer_cfg* t) { t->no_end_date_flag = 9; }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    ntimer_cfg* t = ntimer_cfg_find_by_name("SOUND");
    const ntimer_cfg before = *t;
    c.apply(t);
    ntimer_cfg_sys_enter();
    EXPECT_EQ(ntimer_cfg_sys_write_to_file(nullptr), EC_INVALID_INI_CONFIG_VALUE);
    ntimer_cfg_sys_exit();
    EXPECT_EQ(read_file(timer_file()), old_file);
    *t = before;
  }
  // A record the reader would not read back: a timer renamed by the host
  // to another's name in other letters, which the reader refuses (-828).
  ASSERT_EQ(add("OTHER", "", "x"), 0);
  const std::string two = read_file(timer_file());
  std::strcpy(ntimer_cfg_find_by_name("OTHER")->name, "sound");
  ntimer_cfg_sys_enter();
  EXPECT_EQ(ntimer_cfg_sys_write_to_file(nullptr), EC_TIMER_EXIST);
  ntimer_cfg_sys_exit();
  EXPECT_EQ(read_file(timer_file()), two);
  ntimer_cfg_sys_destroy();
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 0), 0);
  EXPECT_NE(ntimer_cfg_find_by_name("SOUND"), nullptr);
}

// The MP node file: what the writer writes reads back, or the writer
// refuses it with the old file and record kept.
TEST_F(DbcfgHost, MpFileReadsBackOrIsRefused) {
  struct node {
    const char* name;
    const char* host;
    u16 port;
  };
  struct record {
    const char* what;
    u32 reconn;
    std::vector<node> nodes;
    bool writable;
  };
  const std::string longest_name(MP_NAME_MAX, 'n'), longest_host(MP_HOST_MAX, 'h');
  const record cases[] = {
      {"texts that need quotes", 5, {{"a#b", "h;1", 1024}, {"k=v", " lead", 65534}, {"'q", "trail ", 5236}}, true},
      {"the longest texts, nine nodes", MP_RECONN_UNSET,
       {{longest_name.c_str(), longest_host.c_str(), 7000}, {"N2", "h", 7001}, {"N3", "h", 7002}, {"N4", "h", 7003},
        {"N5", "h", 7004}, {"N6", "h", 7005}, {"N7", "h", 7006}, {"N8", "h", 7007}, {"N9", "h", 7008}},
       true},
      {"a node without port or host", 1, {{"N1", "", 0}}, true},
      {"one unnamed node (its keys before any section)", 3, {{"", "h0", 7000}}, true},
      {"an unnamed node before others", 3, {{"", "h0", 7000}, {"N2", "h", 7001}}, false},
      {"an unnamed node after the first", 3, {{"N1", "h0", 7000}, {"", "h", 7001}}, false},
      {"a name twice, other case", 3, {{"n1", "h0", 7000}, {"N1", "h", 7001}}, false},
      {"a name with a bracket", 3, {{"a]b", "h0", 7000}}, false},
      {"a name with a blank at its end", 3, {{"ab ", "h0", 7000}}, false},
      {"a host with a line end", 3, {{"N1", "h\n[N2]", 7000}}, false},
      {"a port the reader refuses", 3, {{"N1", "h", 1023}}, false},
      {"an IPv6 address in brackets (read without them)", 3, {{"N1", "[::1]", 7000}}, false},
      {"a time-out of 0 (read as 1)", 0, {{"N1", "h", 7000}}, false},
      {"a time-out past the last one read (left out, read back as unset)", 0xFFFFFFFFu, {{"N1", "h", 7000}}, false},
  };
  for (const record& c : cases) {
    SCOPED_TRACE(c.what);
    mp_cfg_sys_t r;
    std::memset(&r, 0, sizeof r);
    r.reconn_timeout = c.reconn;
    for (const node& n : c.nodes) ASSERT_EQ(mp_cfg_inst_create2(&r, n.name, n.host, n.port), 0);
    std::memset(&mp_cfg_sys, 0, sizeof mp_cfg_sys);
    write_file(mp_file(), "old");
    if (!c.writable) {
      EXPECT_EQ(mp_cfg_sys_refresh(nullptr, &r, 1), EC_INVALID_INI_CONFIG_VALUE);
      EXPECT_EQ(read_file(mp_file()), "old");
      EXPECT_EQ(mp_cfg_sys.n_node, 0);
      continue;
    }
    ASSERT_EQ(mp_cfg_sys_refresh(nullptr, &r, 1), 0);
    ASSERT_EQ(mp_cfg_sys_init(nullptr, nullptr), 0) << read_file(mp_file());
    EXPECT_EQ(nodes(mp_cfg_sys), nodes(r)) << read_file(mp_file());
  }
}

// The MP writer killed before each of its file calls.
TEST_F(DbcfgHost, KilledMpWriterLeavesTheOldOrTheNewFile) {
  mp_cfg_sys_t r;
  std::memset(&r, 0, sizeof r);
  r.reconn_timeout = 9;
  ASSERT_EQ(mp_cfg_inst_create2(&r, "N1", "h1", 7000), 0);
  ASSERT_EQ(mp_cfg_sys_refresh(nullptr, &r, 1), 0);
  const std::string old_file = read_file(mp_file());
  ASSERT_EQ(mp_cfg_inst_create2(&r, "N2", "h2", 7001), 0);
  ASSERT_EQ(mp_cfg_sys_refresh(nullptr, &r, 1), 0);
  const std::string new_file = read_file(mp_file());
  const int rounds = host_check::kills_leave_old_or_new(dir_.path, mp_file(), old_file, new_file,
                                                       [&] { return mp_cfg_sys_refresh(nullptr, &r, 1); });
  if (rounds < 0) GTEST_SKIP() << "processes cannot be traced here";
  ASSERT_EQ(mp_cfg_sys_refresh(nullptr, &r, 1), 0);
  EXPECT_TRUE(host_check::temporaries(dir_.path).empty());
}

// The MP and DFS forms at their largest, each in exactly its stated room,
// come back; and the other rooms of the family.
TEST_F(DbcfgHost, FormsAndRoomsAtTheirLimits) {
  mp_cfg_sys_t r;
  std::memset(&r, 0, sizeof r);
  r.reconn_timeout = 0xFFFFFFFDu;
  for (u32 i = 0; i < MP_NODE_MAX; ++i) {
    const std::string tag = std::to_string(i);
    ASSERT_EQ(mp_cfg_inst_create2(&r, (std::string(MP_NAME_MAX - 1, 'n') + tag).c_str(),
                                  (std::string(MP_HOST_MAX - 1, 'h') + tag).c_str(), static_cast<u16>(65535 - i)),
              0);
  }
  host_check::Room mp(MP_ENCODE_MAX);
  ASSERT_EQ(mp_cfg_sys_encode(&r, mp.bytes()), MP_ENCODE_MAX);
  mp_cfg_sys_t back;
  ASSERT_EQ(mp_cfg_sys_decode_safe(&back, mp.bytes(), MP_ENCODE_MAX), 0);
  EXPECT_EQ(nodes(back), nodes(r));
  EXPECT_EQ(mp_cfg_sys_decode_safe(&back, mp.bytes(), MP_ENCODE_MAX - 1), EC_INVALID_INI_CONFIG_VALUE);

  std::memset(&dfs_cfg_sys, 0, sizeof dfs_cfg_sys);
  dfs_cfg_sys.copy_num = 0xFFFF;
  dfs_cfg_sys.trace = 0xFFFFFFFFu;
  dfs_cfg_sys.hb_interval = 1;
  dfs_cfg_sys.switch_times = 0x80000000u;
  dfs_cfg_sys.switch_interval = 2000;
  dfs_cfg_sys.read_copy_num = 10;
  dfs_cfg_sys.n_node = DFS_NODE_MAX;
  for (u32 i = 0; i < DFS_NODE_MAX; ++i) {
    std::memset(dfs_cfg_sys.hosts[i], 'a' + static_cast<int>(i), 64);
    dfs_cfg_sys.ports[i] = static_cast<u16>(65535 - i);
  }
  const dfs_cfg_sys_t dfs = dfs_cfg_sys;
  host_check::Room packed(DFS_PACK_MAX);
  ASSERT_EQ(dfs_cfg_sys_pack(packed.bytes()), DFS_PACK_MAX);
  std::memset(&dfs_cfg_sys, 0, sizeof dfs_cfg_sys);
  ASSERT_EQ(dfs_cfg_sys_unpack_safe(packed.bytes(), DFS_PACK_MAX), 0);
  EXPECT_EQ(std::memcmp(&dfs_cfg_sys, &dfs, sizeof dfs), 0);
  EXPECT_EQ(dfs_cfg_sys_unpack_safe(packed.bytes(), DFS_PACK_MAX - 1), EC_INVALID_INI_CONFIG_VALUE);

  // An address in brackets into a room of its size, and one byte short.
  const std::string v6 = "[fe80::1]";
  host_check::Room inside(8);  // "fe80::1" and its NUL
  EXPECT_EQ(mp_cfg_ipv6_format(v6.c_str(), static_cast<u32>(v6.size()), inside.get(), 8), 1);
  EXPECT_STREQ(inside.get(), "fe80::1");
  host_check::Room plain(4);
  EXPECT_EQ(mp_cfg_ipv6_format("abcdef", 6, plain.get(), 4), 0);
  EXPECT_STREQ(plain.get(), "abc");

  // The RADIUS values into rooms of their stated sizes.
  const std::string server(RADIUS_SERVER_MAX, 's'), secret(RADIUS_SECRET_MAX, 'k');
  write_file(dir_ / "qzradius.ini",
             "RADIUS_SERVER = " + server + "\nRADIUS_PORT = 1812\nRADIUS_SECRET = " + secret + "\n");
  ASSERT_EQ(radius_cfg_sys_init(nullptr), 0);
  host_check::Room s(RADIUS_SERVER_MAX + 1), k(RADIUS_SECRET_MAX + 1);
  ASSERT_EQ(radius_cfg_get_value(0, s.get()), 0);
  ASSERT_EQ(radius_cfg_get_value(2, k.get()), 0);
  EXPECT_EQ(std::string(s.get()), server);
  EXPECT_EQ(std::string(k.get()), secret);

  // The creation control file's message room.
  init_ctl_rec* rec = new init_ctl_rec;
  init_ctl_cfg_init(rec);
  host_check::Room err(INIT_ERR_TEXT_SIZE);
  EXPECT_EQ(init_ctl_cfg_parse(nullptr, rec, std::string(300, 'p').c_str(), err.get()), EC_INVALID_PATH);
  EXPECT_STREQ(err.get(), "invalid control file.\n");
  delete rec;
}

}  // namespace
