// The multi-copy registry: discovery of its copies, the set check with
// image comparison, the open, loads by vote with the repair of torn and
// stale copies, flushes copy after copy under write faults, and copies
// added and removed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dcr3_dll/dcr3_sys.h"
#include "os/os_file_internal.h"
#include "os/os_sysfn.h"
#include "support/dcr_fixture.h"
#include "support/temp_dir.h"

using namespace dcrfx;

namespace {

constexpr uint64_t IMG_OFF = 16 * MIB;  // registry file at AU 16

// Write faults on chosen descriptors: fail, cut after n bytes (then fail,
// as a crash would leave it), or corrupt one byte and report success.
struct WriteFaults {
  enum Kind { NONE, FAIL, CUT, CORRUPT };
  struct Rule {
    Kind kind = NONE;
    size_t cut = 0;
  };
  static inline std::mutex mu;
  static inline std::map<int, Rule> rules;
  static inline int sleeps = 0;
  static ssize_t pwrite_f(int fd, const void* b, size_t n, off_t off) {
    Rule r;
    {
      std::lock_guard<std::mutex> g(mu);
      auto it = rules.find(fd);
      if (it != rules.end()) r = it->second;
    }
    switch (r.kind) {
      case FAIL: errno = EIO; return -1;
      case CUT:
        if (r.cut != 0 && ::pwrite(fd, b, r.cut < n ? r.cut : n, off) < 0) return -1;
        errno = EIO;
        return -1;
      case CORRUPT: {
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        copy[n / 2] ^= 0x5A;
        return ::pwrite(fd, copy.data(), n, off);
      }
      default: return ::pwrite(fd, b, n, off);
    }
  }
  static void no_sleep(u32) { sleeps++; }
  os_fio_table saved = g_os_fio;
  WriteFaults() {
    clear();
    g_os_fio.pwrite = pwrite_f;
    g_os_fio.sleep_ms = no_sleep;
  }
  ~WriteFaults() {
    clear();
    g_os_fio = saved;
  }
  static void clear() {
    std::lock_guard<std::mutex> g(mu);
    rules.clear();
    sleeps = 0;
  }
  static void set(int fd, Kind k, size_t cut = 0) {
    std::lock_guard<std::mutex> g(mu);
    rules[fd] = Rule{k, cut};
  }
};

// Event-log lines.
struct Lines {
  static inline std::mutex mu;
  static inline std::vector<std::string> lines;
  static void sink(i32, const char* line) {
    std::lock_guard<std::mutex> g(mu);
    lines.emplace_back(line);
  }
  Lines() {
    lines.clear();
    g_os_sysfn.report = sink;
  }
  ~Lines() { g_os_sysfn.report = nullptr; }
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

[[noreturn]] void test_halt(const char* msg, i32 code) {
  fprintf(stderr, "halt(%d): %s\n", code, msg);
  _exit(3);
}

// An image with a CSS group and a DB group (disk-check count 2).
Image make_image() {
  Image img;
  img.header(261, 2, "/shared/vtd");
  img.group(0, 2, "GRP_CSS", {0, 1});
  img.group(1, 4, "GRP_DB", {2, 0, 1});
  put32(img.grp(1), 164, 2);
  seal(img.grp(1), 4092);
  img.endpoint(2, 0, 0, "CSS0", "10.0.0.1", 9341);
  img.endpoint(2, 1, 1, "CSS1", "10.0.0.2", 9342);
  img.endpoint(4, 0, 1, "db_b", "10.0.0.3", 5236);
  img.endpoint(4, 1, 2, "DB_C", "10.0.0.4", 5237);
  img.endpoint(4, 2, 0, "db_a", "10.0.0.5", 5238);
  return img;
}

// Three (or n) copies of one registry set in one or two directories.
struct Set {
  TempDir t{"dcr3"};
  SetSpec layout;
  Image img = make_image();
  std::vector<std::string> paths;
  Set(int n = 3, uint32_t generation = 8, const char* stem = "c", int dirs = 1) {
    layout.n_copies = uint16_t(n);
    layout.generation = generation;
    mkdir((t / "a").c_str(), 0755);
    mkdir((t / "b").c_str(), 0755);
    for (int i = 0; i < n; ++i)
      paths.push_back(t / (std::string(dirs == 2 && i % 2 ? "b/" : "a/") + stem + std::to_string(i) + ".asm"));
  }
  std::string list(int dirs = 1) const { return dirs == 2 ? t / "a" + "," + t / "b" : t / "a"; }
  void write(int copy, const Image* image = nullptr) {
    ASSERT_TRUE(write_multi(paths[size_t(copy)], layout, uint16_t(copy), paths, image != nullptr ? image : &img));
  }
  void write_all() {
    for (size_t i = 0; i < paths.size(); ++i) write(int(i));
  }
  std::vector<uint8_t> disk(int copy, uint32_t off, size_t n) { return pread_at(paths[size_t(copy)], IMG_OFF + off, n); }
  void put(int copy, uint32_t off, const std::vector<uint8_t>& b) { pwrite_at(paths[size_t(copy)], IMG_OFF + off, b.data(), b.size()); }
};

struct Front {
  WriteFaults faults;
  Lines lines;
  os_sysfn_table saved = g_os_sysfn;
  char msg[512] = {};
  i32 len = 0;
  Front() { g_os_sysfn.halt = test_halt; }
  i32 open(const std::string& list, u16 type = 0) { return dcr3_sys_init(nullptr, list.c_str(), type, 0, msg, &len); }
  ~Front() {
    dcr3_sys_destroy(nullptr);
    g_os_sysfn.halt = saved.halt;
  }
};

// A group block as it stands in the image, with a chosen counter and name.
std::vector<uint8_t> grp_block(const Image& img, int g, uint64_t counter, const char* name = nullptr, bool good = true) {
  Image copy = img;
  uint8_t* p = copy.grp(g);
  if (name != nullptr) {
    std::memset(p + 2, 0, 128);
    std::strncpy(reinterpret_cast<char*>(p + 2), name, 127);
  }
  put64(p, 176, counter);
  seal(p, 4092);
  if (!good) p[100] ^= 1;
  return std::vector<uint8_t>(p, p + 4096);
}

// ---- discovery and the set check -------------------------------------------------------

TEST(Dcr3Disks, NewestGenerationWinsInEitherOrder) {
  Set old_set(3, 7, "o");
  old_set.write_all();
  Set cur(3, 8, "n");
  cur.write_all();
  for (const std::string& list : {old_set.t / "a" + "," + cur.t / "a", cur.t / "a" + "," + old_set.t / "a"}) {
    os_handle h[5];
    char p[5][257];
    u16 nos[5], opened = 0, count = 0;
    u32 gen = 0;
    ASSERT_EQ(dcr3_dll_load_disks(list.c_str(), h, p, nos, &opened, &count, &gen), 0) << list;
    EXPECT_EQ(gen, 8u);
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p[i], cur.paths[size_t(i)]);
      EXPECT_EQ(nos[i], i);
      EXPECT_NE(h[i], -1);
      os_file_close(h[i]);
    }
    EXPECT_EQ(nos[3], 0xFFFF);
  }
}

TEST(Dcr3Disks, ListsAndMajorities) {
  Set s(3);
  s.write(0);
  s.write(2);
  os_handle h[5];
  char p[5][257];
  u16 nos[5], opened = 0, count = 0;
  // A directory twice, in another case: refused.
  std::string upper = s.t / "A";
  mkdir(upper.c_str(), 0755);
  EXPECT_EQ(dcr3_check_multipath_validate((s.list() + "," + s.list() + "/").c_str()), 0);
  EXPECT_EQ(dcr3_dll_load_disks((s.list() + "," + s.list()).c_str(), h, p, nos, &opened, &count, nullptr), -11002);
  EXPECT_EQ(dcr3_check_multipath_validate((s.list() + "," + upper).c_str()), 0);
  EXPECT_EQ(dcr3_check_multipath_validate((s.t / "plain.asm").c_str()), 1);
  EXPECT_EQ(dcr3_check_multipath_validate((s.list() + ",/no/such").c_str()), 0);
  // Two of three copies found: enough.
  ASSERT_EQ(dcr3_dll_load_disks(s.list().c_str(), h, p, nos, &opened, &count, nullptr), 0);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(h[1], -1);
  EXPECT_EQ(std::string(p[1]), s.paths[1]);
  for (int i : {0, 2}) os_file_close(h[i]);
  // Without handles: the count of listed copies.
  ASSERT_EQ(dcr3_dll_load_disks(s.list().c_str(), nullptr, p, nos, &opened, &count, nullptr), 0);
  EXPECT_EQ(opened, 3);
  // One of three: too few.
  unlink(s.paths[2].c_str());
  EXPECT_EQ(dcr3_dll_load_disks(s.list().c_str(), h, p, nos, &opened, &count, nullptr), -11061);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h[i], -1);
  EXPECT_EQ(dcr3_dll_load_disks((s.t / "b").c_str(), h, p, nos, &opened, &count, nullptr), -4601);
}

TEST(Dcr3Disks, ImageComparisonChoosesTheMajority) {
  Lines lines;
  Set s(3);
  s.write_all();
  Image other = make_image();
  other.group(0, 2, "OTHER", {0});
  s.write(0, &other);
  os_handle h[3];
  for (int i = 0; i < 3; ++i) h[i] = os_file_open_real(s.paths[size_t(i)].c_str(), 4, 0, 0);
  i64 offs[5];
  u16 chosen = 9, copy = 9;
  u32 gen = 0, ver = 0, au = 0;
  ASSERT_EQ(dcr3_dcrv_check_and_get(3, h, offs, &copy, &gen, &ver, &au, 1, &chosen), 0);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(offs[2], i64(IMG_OFF));
  EXPECT_EQ(offs[3], -1);
  EXPECT_EQ(copy, 2);
  EXPECT_EQ(ver, 0x3001u);
  EXPECT_EQ(au, 1u << 20);
  EXPECT_EQ(gen, 8u);
  EXPECT_TRUE(lines.has("dcr metadata check fail src_disk_id:0 dst_disk_id:1"));
  // Copy 2 differs as well: no majority.
  Image third = make_image();
  third.group(0, 2, "THIRD", {0});
  s.write(2, &third);
  EXPECT_EQ(dcr3_dcrv_check_and_get(3, h, offs, nullptr, nullptr, nullptr, nullptr, 1, &chosen), -13217);
  // One copy alone is chosen once read; two disks claiming one copy number.
  EXPECT_EQ(dcr3_dcrv_check_and_get(1, h, offs, nullptr, nullptr, nullptr, nullptr, 1, &chosen), 0);
  EXPECT_EQ(chosen, 0);
  os_handle twice[2] = {h[1], h[1]};
  EXPECT_EQ(dcr3_dcrv_check_and_get(2, twice, offs, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -11055);
  for (int i = 0; i < 3; ++i) os_file_close(h[i]);
  // A single-copy disk alone: 100 with its offset and version.
  const std::string single = s.t / "single.asm";
  ASSERT_TRUE(write_single(single, 4100, nullptr));
  os_handle hs = os_file_open_real(single.c_str(), 4, 0, 0);
  ver = 0;
  EXPECT_EQ(dcr3_dcrv_check_and_get(1, &hs, offs, nullptr, nullptr, &ver, nullptr, 1, nullptr), 100);
  EXPECT_EQ(ver, 4100u);
  EXPECT_EQ(offs[0], i64(9 * MIB));
  os_handle two[2] = {hs, hs};
  EXPECT_EQ(dcr3_dcrv_check_and_get(2, two, offs, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -13217);
  os_file_close(hs);
}

// ---- open and queries ------------------------------------------------------------------

TEST(Dcr3Front, OpensFromTwoDirectoriesAndAnswersQueries) {
  Front f;
  Set s(3, 8, "c", 2);
  s.write_all();
  ASSERT_EQ(f.open(s.list(2), 4), 0) << f.msg;
  EXPECT_EQ(dcr3_sys_get_ver(), 0x3001);
  EXPECT_EQ(dcr3_sys_get_dcr_offset(), i64(IMG_OFF));
  EXPECT_EQ(global_dcr3_sys.own_group, 1);
  EXPECT_EQ(global_dcr3_sys.load_timeout_ms, 2000u);
  EXPECT_EQ(dcr3_get_dcr_mode(), 1);
  char p[5][257];
  u16 n = 0;
  EXPECT_EQ(dcr3_dll_get_disk_path(p, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(p[1]), s.paths[1]);
  dcr_ep_info ep;
  std::memset(&ep, 0, sizeof ep);
  ASSERT_EQ(dcr3_dll_get_ep_info_by_name(4, "DB_A", &ep), 0);
  EXPECT_STREQ(ep.host, "10.0.0.5");
  EXPECT_EQ(ep.port, 5238);
  u8 index = 0;
  EXPECT_EQ(dcr3_dll_get_group_seq_by_name("grp_db", &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(dcr3_dll_get_n_group(4), 1);
  EXPECT_EQ(f.open(s.list(2)), 0);  // already open
}

// Group and endpoint blocks changed on the copies behind the image: the
// plain reads (load 0) keep answering from the image, the _ex reads with
// load 1 take the copies' vote; a minority of bad copies (torn, or a lone
// other block) changes nothing and is repaired.
TEST(Dcr3Front, ReloadsFromTheCopiesOnlyWhenAsked) {
  Front f;
  Set s(3);
  s.write_all();
  ASSERT_EQ(f.open(s.list()), 0) << f.msg;
  const uint32_t goff = 4096 * 2;  // group 1
  dcr_grp_info g;
  ASSERT_EQ(dcr3_dll_get_grp_info(1, &g), 0);
  const uint64_t c0 = uint64_t(g.counter);
  for (int i = 0; i < 3; ++i) s.put(i, goff, grp_block(s.img, 1, c0 + 1, "RENAMED"));
  ASSERT_EQ(dcr3_dll_get_grp_info(1, &g), 0);
  EXPECT_STREQ(g.name, "GRP_DB");
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(1, &g, 0), 0);
  EXPECT_STREQ(g.name, "GRP_DB");
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(1, &g, 1), 0);
  EXPECT_STREQ(g.name, "RENAMED");
  EXPECT_EQ(uint64_t(g.counter), c0 + 1);
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(1, &g, 0), 0);  // the image now holds it
  EXPECT_STREQ(g.name, "RENAMED");
  for (bool torn : {true, false}) {
    SCOPED_TRACE(torn ? "torn copy" : "lone other copy");
    s.put(0, goff, grp_block(s.img, 1, c0 + 5, "OTHER", !torn));
    ASSERT_EQ(dcr3_dll_get_grp_info_ex(1, &g, 1), 0);
    EXPECT_STREQ(g.name, "RENAMED");
    if (torn) {
      EXPECT_EQ(s.disk(0, goff, 4096), s.disk(1, goff, 4096));
    }
  }
  // An endpoint block: the host of slot 0 of the DB group.
  Image theirs = make_image();
  theirs.endpoint(4, 0, 1, "db_b", "10.9.9.9", 5236);
  const uint32_t eoff = Image::area(4);
  std::vector<uint8_t> blk(theirs.ep(4, 0), theirs.ep(4, 0) + 65536);
  for (int i = 0; i < 3; ++i) s.put(i, eoff, blk);
  dcr_ep_info ep;
  std::memset(&ep, 0, sizeof ep);
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type(4, 0, &ep), 0);
  EXPECT_STREQ(ep.host, "10.0.0.3");
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type_ex(4, 0, &ep, 0), 0);
  EXPECT_STREQ(ep.host, "10.0.0.3");
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type_ex(4, 0, &ep, 1), 0);
  EXPECT_STREQ(ep.host, "10.9.9.9");
  blk[600] ^= 1;  // the host's bytes of one copy torn
  s.put(2, eoff, blk);
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type_ex(4, 0, &ep, 1), 0);
  EXPECT_STREQ(ep.host, "10.9.9.9");
  ASSERT_EQ(dcr3_dll_get_ep_info_by_type(4, 0, &ep), 0);
  EXPECT_STREQ(ep.host, "10.9.9.9");
}

TEST(Dcr3Front, OpenFailuresLeaveItClosed) {
  Front f;
  Set s(3);
  s.write_all();
  EXPECT_EQ(f.open(""), -13307);
  EXPECT_STREQ(f.msg, "dcr file path is empty\n");
  EXPECT_EQ(f.len, 23);
  EXPECT_EQ(f.open(s.list() + "," + s.list()), -11002);
  EXPECT_STREQ(f.msg, "dcr get disk from load dir failed\n");
  EXPECT_EQ(f.len, 34);
  Image bad = make_image();
  bad.hdr()[300] ^= 1;  // header checksum
  for (int i = 0; i < 3; ++i) s.write(i, &bad);
  EXPECT_EQ(f.open(s.list()), -13217);
  EXPECT_EQ(dcr3_sys_get_ver(), 0);
  EXPECT_EQ(dcr3_sys_get_dcr_offset(), -1);
  s.write_all();
  EXPECT_EQ(f.open(s.list(), 3), -13203);  // no group of that type
  EXPECT_EQ(dcr3_sys_get_ver(), 0);
}

// ---- loads by vote ---------------------------------------------------------------------

TEST(Dcr3Load, CountersVoteAndStaleCopiesAreRepaired) {
  Front f;
  Set s(3);
  s.write_all();
  ASSERT_EQ(f.open(s.list()), 0);
  const uint32_t off = 4096 * 2;  // group 1
  struct Case {
    uint64_t c[3];
    bool good[3];
    int agreed;       // with the command flag
    uint64_t chosen;  // counter of the block loaded
    bool equal_after;
  } cases[] = {
      {{5, 5, 4}, {true, true, true}, 1, 5, true},
      {{4, 5, 5}, {true, true, true}, 1, 5, true},
      {{5, 5, 9}, {true, true, false}, 1, 5, true},   // a torn copy
      {{5, 4, 3}, {true, true, true}, 0, 5, false},   // no majority: nothing rewritten
      {{6, 5, 5}, {true, true, true}, 1, 5, false},   // a writer in flight: its copy is left
  };
  for (auto& k : cases) {
    for (int i = 0; i < 3; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "G%u", unsigned(k.c[i]));
      s.put(i, off, grp_block(s.img, 1, k.c[i], name, k.good[i]));
    }
    dcr3_sys_set_cmd_flag(1);
    alignas(4096) static uint8_t out[4096];
    EXPECT_EQ(dcr3_load_from_disk(out, off, 4096, 1), k.agreed) << k.c[0] << k.c[1] << k.c[2];
    EXPECT_EQ(get32(out, 176), k.chosen);
    const bool eq = s.disk(0, off, 4096) == s.disk(1, off, 4096) && s.disk(1, off, 4096) == s.disk(2, off, 4096);
    EXPECT_EQ(eq, k.equal_after) << k.c[0] << k.c[1] << k.c[2];
  }
  // Without the command flag, no majority is retried until the time-out;
  // then the newest valid block wins and the others follow it.
  dcr3_sys_set_cmd_flag(0);
  global_dcr3_sys.load_timeout_ms = 50;
  for (int i = 0; i < 3; ++i) s.put(i, off, grp_block(s.img, 1, 5 - i));
  alignas(4096) static uint8_t out[4096];
  EXPECT_EQ(dcr3_load_from_disk(out, off, 4096, 1), 1);
  EXPECT_EQ(get32(out, 176), 5u);
  EXPECT_GT(WriteFaults::sleeps, 0);
  EXPECT_EQ(s.disk(2, off, 4096), s.disk(0, off, 4096));
}

TEST(Dcr3LoadDeath, NoMajorityReadableHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Set s(3);
  s.write_all();
  EXPECT_EXIT(
      {
        Front f;
        if (f.open(s.list()) != 0) _exit(9);
        unlink(s.paths[1].c_str());
        unlink(s.paths[2].c_str());
        os_file_close(global_dcr3_sys.handles[1]);
        os_file_close(global_dcr3_sys.handles[2]);
        global_dcr3_sys.handles[1] = global_dcr3_sys.handles[2] = -1;
        alignas(4096) static uint8_t out[4096];
        (void)dcr3_load_from_disk(out, 4096, 4096, 1);
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "halt\\(-4601\\): dcr_load_from_disk fail");
  // Torn on every copy: no valid block by the time-out.
  EXPECT_EXIT(
      {
        Front f;
        if (f.open(s.list()) != 0) _exit(9);
        for (int i = 0; i < 3; ++i) s.put(i, 4096, grp_block(s.img, 0, uint64_t(i), "X", false));
        global_dcr3_sys.load_timeout_ms = 20;
        alignas(4096) static uint8_t out[4096];
        (void)dcr3_load_from_disk(out, 4096, 4096, 1);
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "dcr_load_from_disk timeout");
}

// ---- flushes under faults --------------------------------------------------------------

// Every fault of one group write on each copy in turn: the update is
// acknowledged, a fresh open reads it, and the next load of the block
// makes the faulty copy byte-equal to the good ones.
TEST(Dcr3Faults, GroupWriteSurvivesAFaultOnAnyOneCopy) {
  Set s(3);
  s.write_all();
  const uint32_t off = 4096 * 2;
  struct Fault {
    WriteFaults::Kind kind;
    size_t cut;
  };
  std::vector<Fault> faults = {{WriteFaults::FAIL, 0}, {WriteFaults::CORRUPT, 0}};
  for (size_t cut = 0; cut < 4096; cut += 512) faults.push_back({WriteFaults::CUT, cut});
  int round = 0;
  for (int copy = 0; copy < 3; ++copy) {
    for (const Fault& ft : faults) {
      SCOPED_TRACE("copy " + std::to_string(copy) + " kind " + std::to_string(ft.kind) + " cut " + std::to_string(ft.cut));
      ++round;
      {
        Front f;
        ASSERT_EQ(f.open(s.list()), 0) << f.msg;
        WriteFaults::set(global_dcr3_sys.handles[copy], ft.kind, ft.cut);
        dcr_grp_info g;
        ASSERT_EQ(dcr3_dll_get_grp_info(1, &g), 0);
        const u8 seq = u8(round % 3);
        ASSERT_EQ(dcr3_dll_group_err_ep_clear(1), 0);
        ASSERT_EQ(dcr3_dll_group_append_err_ep(1, seq), 0);
        WriteFaults::clear();
      }
      Front f;
      ASSERT_EQ(f.open(s.list()), 0) << f.msg;
      u8 n_err = 0, errs[16], map[16];
      ASSERT_EQ(dcr3_dll_group_get_err_ep_arr(1, &n_err, errs, map), 0);
      ASSERT_EQ(n_err, 1);
      const u8 slots[3] = {2, 0, 1};
      EXPECT_EQ(errs[0], slots[round % 3]);
      const auto good = s.disk((copy + 1) % 3, off, 4096);
      EXPECT_EQ(s.disk(copy, off, 4096), good);
      EXPECT_EQ(s.disk((copy + 2) % 3, off, 4096), good);
    }
  }
}

TEST(Dcr3Faults, FlushWritesOnlyTheRangeAndRaisesTheCounter) {
  Front f;
  Set s(3);
  s.write_all();
  ASSERT_EQ(f.open(s.list()), 0);
  // Another node's update of an endpoint block after this process loaded
  // the image: a group flush must not put the stale endpoint back.
  Image theirs = make_image();
  theirs.endpoint(4, 0, 1, "db_b", "10.9.9.9", 5236);
  const uint32_t ep = Image::area(4);
  for (int i = 0; i < 3; ++i) s.put(i, ep, std::vector<uint8_t>(theirs.ep(4, 0), theirs.ep(4, 0) + 65536));
  dcr_grp_info g;
  ASSERT_EQ(dcr3_dll_get_grp_info(1, &g), 0);
  const uint64_t before = g.counter;
  ASSERT_EQ(dcr3_dll_group_append_err_ep(1, 1), 0);
  ASSERT_EQ(dcr3_dll_get_grp_info(1, &g), 0);
  EXPECT_EQ(g.counter, int64_t(before + 1));
  const std::vector<uint8_t> host = {'1', '0', '.', '9', '.', '9', '.', '9'};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.disk(i, ep + 512, 8), host) << i;
  // A failing copy is closed and comes back on the next access.
  WriteFaults::set(global_dcr3_sys.handles[2], WriteFaults::FAIL);
  ASSERT_EQ(dcr3_dll_group_remove_err_ep(1, 1), 0);
  EXPECT_EQ(global_dcr3_sys.handles[2], -1);
  WriteFaults::clear();
  ASSERT_EQ(dcr3_dll_get_grp_info_ex(1, &g, 1), 0);
  EXPECT_NE(global_dcr3_sys.handles[2], -1);
  EXPECT_EQ(g.n_err, 0);
  EXPECT_EQ(s.disk(2, 4096 * 2, 4096), s.disk(0, 4096 * 2, 4096));
}

TEST(Dcr3FaultsDeath, FlushWithoutAMajorityHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Set s(3);
  s.write_all();
  EXPECT_EXIT(
      {
        Front f;
        if (f.open(s.list()) != 0) _exit(9);
        WriteFaults::set(global_dcr3_sys.handles[0], WriteFaults::FAIL);
        WriteFaults::set(global_dcr3_sys.handles[1], WriteFaults::FAIL);
        (void)dcr3_dll_group_append_err_ep(1, 1);
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "halt\\(-4548\\): flush dcr file fail");
}

// ---- copies added and removed ----------------------------------------------------------

TEST(Dcr3Copies, RemoveRaisesTheGenerationAndAddChecks) {
  Front f;
  Set s(3);
  s.write_all();
  ASSERT_EQ(f.open(s.list()), 0);
  u16 before = 9, after = 9;
  EXPECT_EQ(dcr3_sys_mod_disk(1, "/none", &before, &after), -11013);
  EXPECT_EQ(before + after, 0);
  ASSERT_EQ(dcr3_sys_mod_disk(1, s.paths[0].c_str(), &before, &after), 0);
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 2);
  EXPECT_EQ(global_dcr3_sys.generation, 9u);
  EXPECT_EQ(std::string(global_dcr3_sys.paths[0]), s.paths[1]);
  EXPECT_EQ(global_dcr3_sys.copy_nos[0], 1);
  EXPECT_EQ(global_dcr3_sys.copy_nos[2], 0xFFFF);
  EXPECT_EQ(dcr3_sys_mod_disk(0, s.paths[0].c_str(), &before, &after), -11055);  // generation 8 < 9
  EXPECT_EQ(dcr3_sys_mod_disk(0, std::string(300, 'x').c_str(), &before, &after), -6108);
  EXPECT_EQ(dcr3_sys_mod_disk(0, (s.t / "none").c_str(), &before, &after), -4546);
  s.layout.generation = 9;
  s.write(0);
  ASSERT_EQ(dcr3_sys_mod_disk(0, s.paths[0].c_str(), &before, &after), 0);
  EXPECT_EQ(after, 3);
  EXPECT_EQ(global_dcr3_sys.copy_nos[2], 0);
  EXPECT_EQ(dcr3_sys_mod_disk(0, s.paths[0].c_str(), &before, &after), -11055);  // already in
  // The reopened copy must carry the set's generation.
  EXPECT_NE(dcr3_sys_reopen_disk(s.paths[0].c_str()), -1);
  EXPECT_EQ(dcr3_sys_reopen_disk(s.paths[1].c_str()), -1);  // still generation 8
  // Closing a handle keeps the copy; an unknown copy number changes nothing.
  EXPECT_EQ(dcr3_sys_close_handle(7), 0);
  EXPECT_EQ(dcr3_sys_close_handle(0), 0);
  EXPECT_EQ(global_dcr3_sys.handles[2], -1);
  EXPECT_EQ(global_dcr3_sys.n_copy, 3);
}

}  // namespace

// ---- a writer killed at random points --------------------------------------------------

namespace {

// The child: raises group 1's disk-check count by one per update and
// reports each acknowledged value through the pipe, until it is killed.
[[noreturn]] void writer_loop(const std::string& list, int ack_fd) {
  char msg[512];
  if (dcr3_sys_init(nullptr, list.c_str(), 0, 0, msg, nullptr) != 0) _exit(7);
  for (;;) {
    dcr_grp_info g;
    if (dcr3_dll_get_grp_info(1, &g) != 0) _exit(8);
    g.dskchk_cnt++;
    if (dcr3_dll_set_grp_info(1, &g) != 0) _exit(9);
    const uint32_t v = g.dskchk_cnt;
    if (write(ack_fd, &v, sizeof v) != ssize_t(sizeof v)) _exit(10);
  }
}

TEST(Dcr3Faults, KilledWriterLosesNoAcknowledgedUpdate) {
  Set s(3);
  s.write_all();
  uint32_t acked = 2;
  unsigned seed = 12345;
  for (int round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer_loop(s.list(), fds[1]);
    }
    close(fds[1]);
    // Let it acknowledge a random number of updates, then kill it.
    seed = seed * 1103515245u + 12345u;
    const int want = 1 + int((seed >> 16) % 25);
    uint32_t v = 0;
    for (int got = 0; got < want && read(fds[0], &v, sizeof v) == ssize_t(sizeof v); ++got) acked = v;
    usleep((seed >> 8) % 2000);
    kill(pid, SIGKILL);
    while (read(fds[0], &v, sizeof v) == ssize_t(sizeof v)) acked = v;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended with " << WEXITSTATUS(status);
    // A fresh open sees at least every acknowledged update.
    Front f;
    ASSERT_EQ(f.open(s.list()), 0) << f.msg;
    dcr_grp_info g;
    ASSERT_EQ(dcr3_dll_get_grp_info(1, &g), 0);
    EXPECT_GE(g.dskchk_cnt, acked) << "round " << round;
    EXPECT_LE(g.dskchk_cnt, acked + 1) << "round " << round;
  }
}

}  // namespace

namespace {

// Two processes edit one error list of a three-copy registry: the record
// lock on the first copy makes their read-modify-writes take turns.
TEST(Dcr3Faults, TwoProcessesEditOneListOnEveryCopy) {
  Set s(3);
  std::vector<uint8_t> slots;
  for (uint8_t i = 0; i < 16; ++i) slots.push_back(i);
  s.img.group(1, 4, "GRP_DB", slots);
  s.write_all();
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      char msg[512];
      if (dcr3_sys_init(nullptr, s.list().c_str(), 0, 0, msg, nullptr) != 0) _exit(2);
      for (int round = 0; round < 10; ++round)
        for (u16 q = static_cast<u16>(k); q < 16; q += 2) {
          if (dcr3_dll_group_append_err_ep(1, q) != 0) _exit(3);
          if (round + 1 < 10 && dcr3_dll_group_remove_err_ep(1, q) != 0) _exit(4);
        }
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  for (int c = 0; c < 3; ++c) {
    auto disk = s.disk(c, 4096 * 2, 4096);
    ASSERT_EQ(disk.size(), 4096u);
    EXPECT_EQ(disk[147], 16) << c;
    std::vector<int> seen(16, 0);
    for (int i = 0; i < 16; ++i) seen[disk[148 + i] & 15]++;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(seen[i], 1) << c << " " << i;
  }
}

}  // namespace

namespace {

// Four processes each raise the disk-check count of their own group: a
// flush writes only its block, so none of them undoes another's update.
// All four open the set before any of them writes: opening compares the
// copies' images, which disagree while another process is between copies.
TEST(Dcr3Faults, FourProcessesUpdatingDifferentGroupsLoseNothing) {
  Set s(3);
  s.img.header(261, 4, "/shared/vtd");
  const char* names[4] = {"G0", "G1", "G2", "G3"};
  for (int g = 0; g < 4; ++g) s.img.group(g, 4, names[g], {0});
  s.write_all();
  constexpr int N = 25;
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[4];
  for (int k = 0; k < 4; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      close(ready[0]);
      close(go[1]);
      char msg[512];
      const bool opened = dcr3_sys_init(nullptr, s.list().c_str(), 0, 0, msg, nullptr) == 0;
      const char b = opened ? 1 : 0;
      if (write(ready[1], &b, 1) != 1) _exit(5);
      char any = 0;
      while (read(go[0], &any, 1) > 0) {
      }
      if (!opened) _exit(2);
      for (int i = 0; i < N; ++i) {
        dcr_grp_info g;
        if (dcr3_dll_get_grp_info(u16(k), &g) != 0) _exit(3);
        g.dskchk_cnt++;
        if (dcr3_dll_set_grp_info(u16(k), &g) != 0) _exit(4);
      }
      _exit(0);
    }
  }
  close(ready[1]);
  close(go[0]);
  for (int k = 0; k < 4; ++k) {
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
  }
  close(go[1]);  // every child opened the set (or failed): let them write
  close(ready[0]);
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  Front f;
  ASSERT_EQ(f.open(s.list()), 0) << f.msg;
  for (int k = 0; k < 4; ++k) {
    dcr_grp_info g;
    ASSERT_EQ(dcr3_dll_get_grp_info(u16(k), &g), 0);
    EXPECT_EQ(g.dskchk_cnt, u32(N)) << k;
  }
}

}  // namespace
