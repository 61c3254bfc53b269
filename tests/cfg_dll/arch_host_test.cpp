// The archive configuration driven as a host program drives it, through
// qz/arch.h alone: what the writer writes reads back field by field
// (random configurations whose texts hold what a line finds hard to keep),
// what it cannot write so is refused with the old file kept, a writer
// killed before each of its file calls leaves the old or the new file, and
// the functions that fill a caller's room keep to it.  Every destination
// type is also read with validation, as the server reads it at start from
// its instance's files (instance_files.h writes them).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "instance_files.h"
#include "qz/arch.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

namespace {

using host_check::quoted;

// Every stored field of the record and its destinations, one per line.
std::string dump() {
  std::ostringstream o;
  const arch_cfg_sys_t* r = arch_cfg_sys_get();
  o << "wait_apply=" << r->wait_apply << " xmal_ip=<" << r->xmal_ip << "> xmal_port=" << r->xmal_port
    << " xmal_hb=" << r->xmal_hb_interval << " raft_hb=" << r->raft_hb_interval
    << " raft_vote=" << r->raft_vote_interval << " self_id=" << r->raft_self_id
    << " self_center=" << r->self_center_id << " pkg=" << r->raft_pkg_interval
    << " learner=" << r->raft_learner << " reserve=" << r->reserve_time << " share=" << r->local_share
    << " share_check=" << r->local_share_check << " mirror=" << +r->asm_mirror << " striping=" << r->asm_striping
    << " policy=" << r->send_policy << " district=" << r->self_district_id << " vote=" << r->self_vote_priority
    << " commit=" << r->self_center_commit << " count=" << r->dest_count << "\n";
  for (const arch_dest_cfg* d = r->dest_first; d != nullptr; d = d->next) {
    o << "[" << d->name << "] type=" << d->arch_type << " n=" << +d->inst_count;
    for (u32 i = 0; i < d->inst_count && i < ARCH_INST_MAX; ++i) o << " inst=<" << d->inst_names[i] << ">";
    o << " dest=<" << d->dest << "> recv=<" << d->recv_path << "> timer=<" << d->timer_name
      << "> space=" << d->space_limit << " size=" << d->file_size << " hang=" << d->hang_flag
      << " flush=" << d->flush_buf_size << " ip=<" << d->dest_ip << "> port=" << d->dest_port
      << " delay=" << d->send_delay << " id=" << d->dest_id << " center=" << d->center_id
      << " recover=" << d->recover_time_cfg << "/" << d->recover_time << " wait=" << d->wait_apply
      << " failover=" << d->failover << " mode=" << d->subscribe_mode << " threshold=" << d->threshold_per_second
      << " standby=" << d->standby_apply << " district=" << d->district_id << " vote=" << d->vote_priority
      << " commit=" << d->center_commit << "\n";
  }
  arch_cfg_sys_release();
  return o.str();
}

class ArchHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    params_.text("CONFIG_PATH", dir_.path);
    params_.text("INSTANCE_NAME", "SELF");
    params_.num("PORT_NUM", 5236);
    params_.num("ARCH_INI", 1);
  }
  void TearDown() override { arch_cfg_sys_destroy(); }

  std::string file() const { return dir_ / "qzarch.ini"; }
  // Reads a text as the file, without validation.
  i32 load(const std::string& text) {
    write_file(file(), text);
    return arch_cfg_sys_init_with_check(nullptr, nullptr, 0, 0, 0, 1);
  }
  i32 reload() { return arch_cfg_sys_init_with_check(nullptr, nullptr, 0, 0, 0, 1); }
  i32 rewrite() {
    arch_cfg_sys_enter();
    const i32 rc = arch_cfg_sys_write_to_file();
    arch_cfg_sys_exit();
    return rc;
  }

  host_check::Params params_;
  TempDir dir_{"qzarchh_"};
};

struct gen {
  std::mt19937 rng;
  std::string scratch;
  int serial = 0;

  u32 num(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); }
  bool coin() { return num(0, 1) == 1; }
  std::string hard() { return host_check::hard_text(rng); }
  // What a section name may hold: no bracket.
  std::string name_part() {
    std::string h = hard();
    return h.find_first_of("[]") == std::string::npos ? h : "=n";
  }
  std::string uniq(const std::string& base) { return base + std::to_string(++serial); }
  // A key line with the value quoted as the file form allows.
  static std::string key(const std::string& k, const std::string& v) { return k + " = " + quoted(v) + "\n"; }
  static std::string key(const std::string& k, u32 v) { return k + " = " + std::to_string(v) + "\n"; }

  // A directory (a path holds no ';' and no quote), and the remote
  // instance checked as one.
  std::string path_part() {
    static const char* const kParts[] = {"a#b", "k=v", "s p", "b[r]", "p"};
    return kParts[num(0, 4)];
  }
  std::string path() { return scratch + "/" + uniq(path_part()); }
  std::string inst() { return uniq("I" + hard().substr(0, 3)).substr(0, 16); }
  std::string list() {
    std::string l = inst();
    for (u32 i = num(0, 2); i > 0; --i) l += "/" + inst();
    return l;
  }

  std::string globals() {
    std::string s;
    if (coin()) s += key("ARCH_WAIT_APPLY", num(0, 1));
    if (coin()) s += key("ARCH_RESERVE_TIME", num(0, 2147483647u));
    if (coin()) s += key("ARCH_LOCAL_SHARE", num(0, 1));
    if (coin()) s += key("ARCH_LOCAL_SHARE_CHECK", num(0, 1));
    if (coin()) s += key("XMAL_HB_INTERVAL", num(0, 600));
    if (coin()) s += key("RAFT_HB_INTERVAL", num(5, 1800));
    if (coin()) s += key("RAFT_VOTE_INTERVAL", num(10, 3600000));
    if (coin()) s += key("XMAL_IP", coin() ? hard() : std::string(ARCH_IP_MAX, 'x'));
    if (coin()) s += key("XMAL_PORT", num(0, 65534));
    if (coin()) s += key("RAFT_SELF_ID", num(0, 31));
    if (coin()) s += key("RAFT_PKG_INTERVAL", num(60, 36000));
    if (coin()) s += key("SELF_CENTER_ID", num(0, 18));
    if (coin()) s += key("ARCH_SEND_POLICY", num(0, 1));
    if (coin()) s += key("SELF_DISTRICT_ID", num(0, 18));
    if (coin()) s += key("SELF_VOTE_PRIORITY", num(0, 18));
    if (coin()) s += key("SELF_CENTER_COMMIT", num(0, 1));
    if (coin()) s += key("RAFT_LEARNER", num(0, 1));
    if (coin()) s += key("ARCH_ASM_MIRROR", num(1, 3));
    if (coin()) s += key("ARCH_ASM_STRIPING", num(0, 1) == 0 ? 0u : 8u << num(0, 5));
    return s;
  }

  std::string section() {
    // Each type by a name the reader takes for it (MARCH is REALTIME), in
    // any case.
    static const char* const kTypes[] = {"LOCAL", "REALTIME", "SYNC",    "ASYNC",    "TIMELY",
                                         "REMOTE", "RAFT",    "LEARNER", "SUBSCRIBE"};
    const u32 t = num(0, 8);
    const std::string name = num(0, 9) == 0 ? std::string(128 - 4, 'N') + std::to_string(1000 + ++serial)
                                            : uniq("D" + name_part());
    std::string type = t == 1 && coin() ? "MARCH" : kTypes[t];
    if (coin()) type[0] = static_cast<char>(type[0] - 'A' + 'a');
    std::string s = "[" + name + "]\n" + key("ARCH_TYPE", type);
    if (coin()) s += key("ARCH_RECV_PATH", uniq(hard()));
    switch (t + 1) {
      case ARCH_TYPE_LOCAL:
        s += key("ARCH_DEST", path()) + key("ARCH_FILE_SIZE", num(64, 2048)) +
             key("ARCH_SPACE_LIMIT", coin() ? 0 : num(1024, 2147483647u)) + key("ARCH_FLUSH_BUF_SIZE", num(0, 128)) +
             key("ARCH_HANG_FLAG", num(0, 2));
        break;
      case ARCH_TYPE_REALTIME:
      case ARCH_TYPE_TIMELY:
        s += key("ARCH_DEST", list());
        if (coin()) s += key("WAIT_APPLY", num(0, 1));
        if (coin()) s += key("ARCH_FAILOVER", num(0, 1));
        if (coin()) s += key("ARCH_STANDBY_APPLY", num(0, 1));
        break;
      case ARCH_TYPE_SYNC:
        s += key("ARCH_DEST", list()) + key("ARCH_RECOVER_TIME", num(1, 86400));
        if (coin()) s += key("ARCH_STANDBY_APPLY", num(0, 1));
        break;
      case ARCH_TYPE_ASYNC:
        s += key("ARCH_DEST", list()) + key("ARCH_TIMER_NAME", uniq(hard())) + key("ARCH_SEND_DELAY", num(0, 1440));
        if (coin()) s += key("ARCH_STANDBY_APPLY", num(0, 1));
        break;
      case ARCH_TYPE_REMOTE:
        s += key("ARCH_DEST", uniq("R" + path_part())) + key("ARCH_INCOMING_PATH", path()) + key("ARCH_FILE_SIZE", num(64, 2048)) +
             key("ARCH_SPACE_LIMIT", num(1024, 4096)) + key("ARCH_FLUSH_BUF_SIZE", num(0, 128));
        break;
      case ARCH_TYPE_RAFT:
      case ARCH_TYPE_LEARNER:
        s += key("ARCH_DEST", inst());
        if (coin()) s += key("ARCH_DEST_IP", uniq(hard()));
        if (coin()) s += key("ARCH_DEST_PORT", num(0, 65534));
        if (coin()) s += key("ARCH_DEST_ID", num(0, 31));
        if (coin()) s += key("ARCH_CENTER_ID", num(0, 18));
        if (t + 1 == ARCH_TYPE_RAFT && coin()) s += key("ARCH_STANDBY_APPLY", num(0, 1));
        if (coin()) s += key("ARCH_DISTRICT_ID", num(0, 18));
        if (coin()) s += key("ARCH_VOTE_PRIORITY", num(0, 18));
        if (coin()) s += key("ARCH_CENTER_COMMIT", num(0, 1));
        break;
      default:  // SUBSCRIBE: a password may hold anything a line finds hard
        if (coin()) s += key("ARCH_SUBSCRIBE_MODE", coin() ? 1 : 3);
        s += key("ARCH_DEST", "usr/" + uniq("pw" + hard()) + "@h:5000") + key("ARCH_TIMER_NAME", uniq(hard())) +
             key("ARCH_THRESHOLD_PER_SECOND", num(0, 1024)) + key("ARCH_SEND_DELAY", num(0, 1440));
        break;
    }
    return s;
  }
};

// Random configurations read, written and read again: every field of the
// record and of each destination comes back.
TEST_F(ArchHost, WrittenFileReadsBackFieldByField) {
  gen g{std::mt19937(20240611u), dir_.path};
  for (int round = 0; round < 60; ++round) {
    std::string text = g.globals();
    const bool one_subscriber = g.coin();
    for (u32 i = g.num(1, 6); i > 0; --i) {
      std::string s = g.section();
      // At most one subscriber.
      if (s.find("UBSCRIBE'") != std::string::npos && !one_subscriber) continue;
      text += s;
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(load(text), 0);
    const std::string first = dump();
    ASSERT_EQ(rewrite(), 0);
    arch_cfg_sys_destroy();
    ASSERT_EQ(reload(), 0) << read_file(file());
    EXPECT_EQ(dump(), first) << read_file(file());
    arch_cfg_sys_destroy();
  }
}

// A record the reader would not give back is refused before anything is
// written: the old file stays, the code says why.  What reads back at the
// limits is written.
TEST_F(ArchHost, WhatCannotReadBackIsRefusedAndTheLimitsAreWritten) {
  struct unwritable {
    const char* what;
    std::string name;  // of a LOCAL destination made through the reader callback
    std::string dest;
  };
  const std::string path = dir_ / "arch";
  const unwritable cases[] = {
      {"a name with a bracket", "a]b", path},
      {"a name opening with a blank", " ab", path},
      {"a name over 128 characters", std::string(129, 'n'), path},
      {"an empty name", "", path},
      {"a name with a line end", "a\n[b]", path},
      {"a destination with a line end", "ok", path + "\nARCH_TYPE = SYNC"},
      {"a destination with a carriage return", "ok", path + "\r"},
  };
  for (const unwritable& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(load(""), 0);
    write_file(file(), "old");
    arch_dest_cfg* d = nullptr;
    ASSERT_EQ(arch_cfg_create(nullptr, c.name.c_str(), &d), 0);
    d->arch_type = ARCH_TYPE_LOCAL;
    arch_cfg_set_dest(d, c.dest.c_str());
    EXPECT_EQ(rewrite(), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(file()), "old");
    std::vector<char> text(ARCH_TEXT_MAX, 'z');
    text[0] = '\0';
    arch_cfg_sys_enter();
    EXPECT_EQ(arch_cfg_sys_write_to_rec(text.data()), EC_INVALID_INI_CONFIG_VALUE);
    arch_cfg_sys_exit();
    EXPECT_EQ(text[0], '\0');
    arch_cfg_sys_destroy();
  }

  // An instance list as a statement may give it, with the longest names:
  // the reader takes 128 characters in such a section, so the longest list
  // that fits is written and read back, a longer one refused.
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "a list of 128 characters" : "sixteen names of sixteen characters");
    ASSERT_EQ(load(""), 0);
    std::string list;
    for (int i = 0; i < (fits ? 7 : 16); ++i) list += (i == 0 ? "" : "/") + std::string(16, static_cast<char>('A' + i));
    if (fits) list += "/" + std::string(128 - list.size() - 1, 'Z');
    arch_dest_cfg* d = nullptr;
    ASSERT_EQ(arch_cfg_create(nullptr, "LONG", &d), 0);
    d->arch_type = ARCH_TYPE_REALTIME;
    ASSERT_EQ(arch_cfg_inst_dests_validate(nullptr, d, list.c_str()), 0);
    const std::string before = dump();
    write_file(file(), "old");
    if (!fits) {
      EXPECT_EQ(rewrite(), EC_INVALID_INI_CONFIG_VALUE);
      EXPECT_EQ(read_file(file()), "old");
      arch_cfg_sys_destroy();
      continue;
    }
    ASSERT_EQ(rewrite(), 0);
    arch_cfg_sys_destroy();
    ASSERT_EQ(reload(), 0) << read_file(file());
    EXPECT_EQ(dump(), before);
    arch_cfg_sys_destroy();
  }

  // The own XMAL_IP: 64 characters are kept, 65 refused with nothing
  // changed (the file and arch_cfg_sys_get_info hold 64).
  EXPECT_EQ(arch_cfg_sys_update_raft_info(nullptr, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, std::string(65, 'i').c_str(), 0,
                                          0xFFFF, 0xFFFF),
            EC_CAN_T_USE_SPECIAL_IP_ADDRESS);
  EXPECT_STREQ(arch_cfg_sys_get()->xmal_ip, "");
  arch_cfg_sys_release();
}

// An integer the reader would refuse, set by a host on a destination or
// the record, is refused with the old file kept; the parts of the text
// (the global keys, each destination's section through any of the three
// part writers) make the whole text.
TEST_F(ArchHost, IntegersTheReaderRefusesAreNotWrittenAndThePartsMakeTheWhole) {
  const std::string text = "RAFT_HB_INTERVAL = 30\n[L]\nARCH_TYPE = LOCAL\nARCH_DEST = " + dir_.path +
                           "/l\n[S]\nARCH_TYPE = SYNC\nARCH_DEST = I1\nARCH_RECOVER_TIME = 60\n"
                           "[B]\nARCH_TYPE = SUBSCRIBE\nARCH_DEST = u/p@h:5000\nARCH_TIMER_NAME = t1\n"
                           "ARCH_SUBSCRIBE_MODE = 3\n";
  ASSERT_EQ(load(text), 0);
  ASSERT_EQ(rewrite(), 0);
  const std::string old_file = read_file(file());

  std::vector<char> whole(ARCH_TEXT_MAX), parts(ARCH_TEXT_MAX), work(ARCH_LINE_MAX);
  whole[0] = '\0';
  const arch_cfg_sys_t* r = arch_cfg_sys_get();  // the mutex held
  EXPECT_EQ(arch_cfg_sys_write_to_rec(whole.data()), 0);
  for (i32 (*part)(char*, char*, const arch_dest_cfg*) :
       {arch_cfg_write_local_ini, arch_cfg_write_raft_ini, arch_cfg_write_subscribe_ini}) {
    parts[0] = '\0';
    EXPECT_EQ(arch_cfg_write_global_ini(parts.data(), work.data()), 0);
    for (const arch_dest_cfg* d = r->dest_first; d != nullptr; d = d->next)
      EXPECT_EQ(part(parts.data(), work.data(), d), 0);
    EXPECT_NE(std::string(whole.data()).find(parts.data()), std::string::npos) << parts.data();
  }
  arch_cfg_sys_release();

  struct change {
    const char* what;
    void (*apply)(arch_cfg_sys_t*);
  };
  const change changes[] = {
      {"a file size past 2048", [](arch_cfg_sys_t* r) { r->dest_first->file_size = 5000; }},
      {"a space limit below 1024, not 0", [](arch_cfg_sys_t* r) { r->dest_first->space_limit = 100; }},
      {"a hang flag of 3", [](arch_cfg_sys_t* r) { r->dest_first->hang_flag = 3; }},
      {"a recover time of 0", [](arch_cfg_sys_t* r) { r->dest_first->next->recover_time = 0; }},
      {"a subscribe mode of 2", [](arch_cfg_sys_t* r) { r->dest_last->subscribe_mode = 2; }},
      {"a Raft heartbeat below 5", [](arch_cfg_sys_t* r) { r->raft_hb_interval = 2; }},
      {"an ASM striping of 12", [](arch_cfg_sys_t* r) { r->asm_striping = 12; }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(reload(), 0);
    c.apply(arch_cfg_sys_get());
    arch_cfg_sys_release();
    EXPECT_EQ(rewrite(), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(file()), old_file);
    arch_cfg_sys_destroy();
  }
}

// A caller's text replaces the file only when the reader reads it: one
// the reader refuses is refused with -803 and the old file stays.  The
// check reads into a record of its own: the process record, its Raft and
// XMAL values and its RAFT count included, stays as it was either way.
TEST_F(ArchHost, GivenTextsTheReaderRefusesAreNotWritten) {
  ASSERT_EQ(load("XMAL_IP = 1.1.1.1\nRAFT_SELF_ID = 3\n[L]\nARCH_TYPE = LOCAL\nARCH_DEST = " + dir_.path + "/l\n"), 0);
  ASSERT_EQ(rewrite(), 0);
  const std::string old_file = read_file(file());
  const std::string before = dump();
  const std::string raft = "XMAL_IP = 9.9.9.9\nRAFT_SELF_ID = 7\n[F]\nARCH_TYPE = RAFT\nARCH_DEST = I9\n";
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"a type the reader does not know", "[A]\nARCH_TYPE = BOGUS\n"},
      {"a destination's key before any section", "ARCH_DEST = /x\n"},
      {"a key the reader does not know", "[A]\nARCH_TYPE = LOCAL\nNO_SUCH_KEY = 1\n"},
      {"an integer past its range", "[A]\nARCH_TYPE = LOCAL\nARCH_FILE_SIZE = 4294967296\n"},
      {"two sections of one name", "[A]\nARCH_TYPE = LOCAL\n[a]\nARCH_TYPE = LOCAL\n"},
      {"the own instance as destination", "[S]\nARCH_TYPE = SYNC\nARCH_DEST = SELF\n"},
      {"a second type in a section", "[A]\nARCH_TYPE = LOCAL\nARCH_TYPE = SYNC\n"},
      {"Raft and XMAL keys, then a refused line", raft + "ARCH_DEST_PORT = 70000\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(arch_cfg_sys_write_by_rec(c.text.c_str(), 1), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(arch_cfg_sys_write_by_rec(c.text.c_str(), 0), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(file()), old_file);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);
  }
  // A text the reader takes is written as given; the record changes only
  // when the host reads the file again.
  const std::string taken = raft + "ARCH_DEST_PORT = 7000\n[L]\nARCH_TYPE = LOCAL\nARCH_DEST = " + dir_.path + "/l\n";
  EXPECT_EQ(arch_cfg_sys_write_by_rec(taken.c_str(), 1), 0);
  EXPECT_EQ(read_file(file()), taken);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);
  ASSERT_EQ(reload(), 0);
  EXPECT_STREQ(arch_cfg_sys_get()->xmal_ip, "9.9.9.9");
  arch_cfg_sys_release();
  EXPECT_EQ(arch_cfg_get_raft_cnt() & 0xFFFFu, 1u);
}

// A loaded record the file cannot give back: in a RAFT, LEARNER or
// SUBSCRIBE section an ARCH_INCOMING_PATH line after ARCH_DEST takes the
// destination's place, and the writer would write a destination its reader
// refuses.  The rewrite is refused with the reader's code, the file kept.
TEST_F(ArchHost, LoadedRecordTheReaderWouldNotGiveBackIsNotWritten) {
  const std::string path = dir_.path + "/in";
  const struct {
    const char* type;
    const char* dest;
    i32 code;  // the reader's, for the destination the path leaves
  } cases[] = {{"RAFT", "I9", EC_INVALID_ARCHIVE_CONFIG_DESTINATION},
               {"LEARNER", "I9", EC_INVALID_ARCHIVE_CONFIG_DESTINATION},
               {"SUBSCRIBE", "u/p@h:5000", EC_INVALID_ARCHIVE_CONFIG_DESTINATION}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string text = std::string("[D]\nARCH_TYPE = ") + c.type + "\nARCH_DEST = " + c.dest +
                             "\nARCH_INCOMING_PATH = " + path + "\n";
    ASSERT_EQ(load(text), 0);
    EXPECT_EQ(rewrite(), c.code);
    EXPECT_EQ(read_file(file()), text);
    arch_cfg_sys_destroy();
  }
  // A record the reader takes but gives back otherwise: a local
  // destination that ends in a separator, which the reader cuts.
  const std::string local = "[L]\nARCH_TYPE = LOCAL\nARCH_DEST = " + dir_.path + "/l\n";
  ASSERT_EQ(load(local), 0);
  arch_cfg_sys_t* r = arch_cfg_sys_get();
  std::strcat(r->dest_first->dest, "/");
  arch_cfg_sys_release();
  EXPECT_EQ(rewrite(), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(read_file(file()), local);
}

// Every destination type read with validation as the server reads it at
// start (the instance's parameter file, which names the timer and MAL
// files beside the archive file): the record validation settled is
// written, and the file gives it back read without validation and read
// again with it.
TEST(ArchValidated, EveryTypeReadsBackWithValidation) {
  instance_files::Folder f;
  const std::string d = f.dir("A");
  const std::string local = "[ARCHIVE_LOCAL1]\nARCH_TYPE = LOCAL\nARCH_DEST = " + d + "/arch\nARCH_FILE_SIZE = 64\n";
  const std::string raft = "XMAL_IP = 10.0.1.1\nXMAL_PORT = 7100\nXMAL_HB_INTERVAL = 10\nRAFT_HB_INTERVAL = 10\n"
                           "RAFT_VOTE_INTERVAL = 20\nRAFT_SELF_ID = 0\n";
  const struct {
    const char* what;
    std::string text;
    std::vector<u32> types;
  } cases[] = {
      {"local, real-time, synchronous, asynchronous and remote",
       local + "[R]\nARCH_TYPE = MARCH\nARCH_DEST = B\n[S]\nARCH_TYPE = SYNC\nARCH_DEST = C\nARCH_RECOVER_TIME = 30\n"
               "[Y]\nARCH_TYPE = ASYNC\nARCH_DEST = D\nARCH_TIMER_NAME = T1\nARCH_SEND_DELAY = 5\n"
               "[M]\nARCH_TYPE = REMOTE\nARCH_DEST = E\nARCH_INCOMING_PATH = " + d + "/in\nARCH_FILE_SIZE = 64\n",
       {ARCH_TYPE_LOCAL, ARCH_TYPE_REALTIME, ARCH_TYPE_SYNC, ARCH_TYPE_ASYNC, ARCH_TYPE_REMOTE}},
      {"timely to two instances", local + "[T]\nARCH_TYPE = TIMELY\nARCH_DEST = B/C\n", {ARCH_TYPE_TIMELY}},
      {"Raft member and learner",
       raft + local + "[F]\nARCH_TYPE = RAFT\nARCH_DEST = B\nARCH_DEST_ID = 1\nARCH_DEST_IP = 10.0.1.2\n"
                      "ARCH_DEST_PORT = 7101\n[N]\nARCH_TYPE = LEARNER\nARCH_DEST = C\nARCH_DEST_IP = 10.0.1.3\n"
                      "ARCH_DEST_PORT = 7102\n",
       {ARCH_TYPE_RAFT, ARCH_TYPE_LEARNER}},
      {"subscriber",
       local + "[B]\nARCH_TYPE = SUBSCRIBE\nARCH_DEST = usr/pwd@h:5000\nARCH_TIMER_NAME = T1\n"
               "ARCH_SUBSCRIBE_MODE = 3\nARCH_THRESHOLD_PER_SECOND = 10\n",
       {ARCH_TYPE_SUBSCRIBE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.instance("A", c.text);
    ASSERT_EQ(f.read("A"), 0);
    for (u32 t : c.types) EXPECT_EQ(arch_cfg_get_cnt_by_type(t), 1u) << t;
    const std::string want = dump();
    arch_cfg_sys_enter();
    ASSERT_EQ(arch_cfg_sys_write_to_file(), 0);
    arch_cfg_sys_exit();
    SCOPED_TRACE(read_file(d + "/qzarch.ini"));
    ASSERT_EQ(arch_cfg_sys_init_with_check(nullptr, nullptr, 0, 0, 0, 1), 0);
    EXPECT_EQ(dump(), want);
    ASSERT_EQ(f.read("A"), 0);
    EXPECT_EQ(dump(), want);
  }
}

// The writer killed before each of its file calls: the file holds the old
// or the new text, whole; the next write leaves no temporary behind.
TEST_F(ArchHost, KilledWriterLeavesTheOldOrTheNewFile) {
  const std::string old_text = "[L]\nARCH_TYPE = LOCAL\nARCH_DEST = " + dir_.path + "/old\n";
  ASSERT_EQ(load(old_text), 0);
  ASSERT_EQ(rewrite(), 0);
  const std::string old_file = read_file(file());
  arch_cfg_set_dest(arch_cfg_sys_get()->dest_first, (dir_.path + "/new").c_str());
  arch_cfg_sys_release();
  arch_cfg_sys_enter();
  std::vector<char> text(ARCH_TEXT_MAX);
  text[0] = '\0';
  ASSERT_EQ(arch_cfg_sys_write_to_rec(text.data()), 0);
  arch_cfg_sys_exit();
  const std::string new_file = text.data();
  const int rounds =
      host_check::kills_leave_old_or_new(dir_.path, file(), old_file, new_file, [&] { return rewrite(); });
  if (rounds < 0) GTEST_SKIP() << "processes cannot be traced here";
  EXPECT_GT(rounds, 2);
  ASSERT_EQ(rewrite(), 0);
  EXPECT_EQ(read_file(file()), new_file);
  EXPECT_TRUE(host_check::temporaries(dir_.path).empty());
}

// Each function that fills a caller's room, given exactly the room its
// header states and the longest value it can hold.
TEST_F(ArchHost, RoomWritersKeepToTheirRooms) {
  std::string text = "XMAL_IP = " + std::string(ARCH_IP_MAX, 'x') + "\n";
  for (int i = 0; i < 3; ++i) {  // lists of 128 characters, the longest the reader takes
    std::string list;
    for (int k = 0; k < 7; ++k) list += (k == 0 ? "" : "/") + std::string(15, static_cast<char>('A' + k)) + std::to_string(i);
    list += "/" + std::string(8, 'Z') + std::to_string(i);
    text += "[ARCHIVE_REALTIME" + std::to_string(i) + "]\nARCH_TYPE = REALTIME\nARCH_DEST = " + list + "\n";
  }
  const std::string longest_path = dir_.path + "/" + std::string(ARCH_DEST_MAX - dir_.path.size() - 1, 'p');
  text += "[L]\nARCH_TYPE = LOCAL\nARCH_DEST = " + longest_path + "\n";
  text += "[R]\nARCH_TYPE = REMOTE\nARCH_DEST = REMOTE1\nARCH_INCOMING_PATH = " + dir_.path + "/" + std::string(ARCH_DEST_MAX - dir_.path.size() - 1, 'q') + "\n";
  ASSERT_EQ(load(text), 0);

  host_check::Room name(ARCH_NAME_MAX + 1);
  EXPECT_EQ(arch_cfg_get_name(ARCH_TYPE_REALTIME, name.get()), 0);
  EXPECT_STREQ(name.get(), "ARCHIVE_REALTIME3");

  host_check::Room ip(65);
  arch_cfg_sys_get()->has_init = 1;  // the host's start mark
  arch_cfg_sys_release();
  u32 inited = 0;
  u16 u16s[6];
  u32 u32s[12];
  u8 u8s[2];
  arch_cfg_sys_get_info(&inited, &u16s[0], &u32s[0], &u16s[1], &u8s[0], ip.get(), &u16s[2], &u32s[1], &u32s[2],
                        &u32s[3], &u16s[3], &u32s[4], &u32s[5], &u32s[6], &u32s[7], &u8s[1], &u16s[4], &u16s[5],
                        &u32s[8], &u32s[9], &u32s[10]);
  EXPECT_EQ(inited, 1u);
  EXPECT_EQ(std::string(ip.get()), std::string(ARCH_IP_MAX, 'x'));
  arch_cfg_sys_get()->has_init = 0;
  arch_cfg_sys_release();

  host_check::Room entries(3 * ARCH_ARR_ENTRY_SIZE);
  u32 count = 0;
  arch_cfg_get_arch_arr_by_type(ARCH_TYPE_REALTIME, entries.get(), &count);
  EXPECT_EQ(count, 3u);

  host_check::Room local_entry(ARCH_ARR_ENTRY_SIZE);  // a 256-character path, cut to the entry
  arch_cfg_get_arch_arr_by_type(ARCH_TYPE_LOCAL, local_entry.get(), &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::string(local_entry.get()), longest_path.substr(0, 128));

  host_check::Room groups(4 * ARCH_GROUP_SIZE);  // three REALTIME, one REMOTE
  u32 pos = 0;
  arch_cfg_collect_inst_name(groups.bytes(), &pos);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(std::string(groups.get() + 2 * ARCH_GROUP_SIZE + 2 + 6 * ARCH_ARR_ENTRY_SIZE), "GGGGGGGGGGGGGGG2");

  host_check::Room elem(ARCH_INST_DEST_MAX + 1);
  const std::string longest(ARCH_INST_DEST_MAX, 'e');
  u32 at = 0;
  EXPECT_EQ(arch_cfg_calc_next_inst_dest((longest + "/x").c_str(), &at, elem.get()), 1);
  EXPECT_EQ(elem.get(), longest);

  host_check::Room dest(ARCH_SQL_DEST_MAX + 1);
  std::string sql = "TYPE=REALTIME, DEST=" + std::string(ARCH_SQL_DEST_MAX, 'd');
  arch_dest_cfg rec;
  u16 keys = 0;
  u32 vote = 0;
  EXPECT_EQ(arch_cfg_parse_sql(&sql[0], &rec, dest.get(), &keys, &vote), 0);
  EXPECT_EQ(std::strlen(dest.get()), ARCH_SQL_DEST_MAX);

  const u32 len = arch_cfg_info_len_calc(1);
  host_check::Room encoded(len);
  EXPECT_EQ(arch_cfg_info_encode(encoded.bytes(), 0, 1), len);
}

}  // namespace
