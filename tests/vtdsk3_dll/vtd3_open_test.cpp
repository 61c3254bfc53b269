// Opening a multi-copy voting disk from directories, closing it, and
// changing its copies at run time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "vtdsk3_dll/vtd_engine.h"

using namespace dcrfx;
using namespace vtdfx;

namespace {

// Disks of one set in directories, each listed in the set's path table.
struct Set {
  TempDir t{"vtdopen"};
  SetSpec layout;
  std::vector<std::string> paths;
  // Only creates the directory and works out the names, such as d/c1.asm for i = 1; no disk file
  // exists until write is called. Tests can thus leave a copy out.
  Set(int n, uint32_t generation = 8, const char* sub = "d", const char* stem = "c") {
    layout.n_copies = uint16_t(n);
    layout.generation = generation;
    mkdir((t / sub).c_str(), 0755);
    for (int i = 0; i < n; ++i) paths.push_back(t / (std::string(sub) + "/" + stem + std::to_string(i) + ".asm"));
  }
  std::string dir(const char* sub = "d") const { return t / sub; }
  // The table is passed separately from the file's own path, so a test can write a disk that
  // records another name. ASSERT_TRUE leaves only this function on failure; the calling test goes
  // on.
  void write(int copy, const std::vector<std::string>& table) { ASSERT_TRUE(write_multi(paths[copy], layout, uint16_t(copy), table)); }
  void write_all() {
    for (size_t i = 0; i < paths.size(); ++i) write(int(i), paths);
  }
};

// Closes the voting disk at the end of the scope, also when an ASSERT leaves the test early.
// Declared after the Set, it runs before the Set is destroyed.
struct Closer {
  ~Closer() { vtd3_sys_close(); }
};

TEST(Vtd3Open, ThreeCopiesFromOneDirectory) {
  Faults f;
  Lines lines;
  Set s(3);
  s.write_all();
  Closer c;
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  EXPECT_EQ(vtd3_sys_inited(), 1u);
  EXPECT_EQ(g_vtd_sys.n_copy, 3);
  EXPECT_EQ(g_vtd_sys.generation, 8u);
  EXPECT_EQ(g_vtd_sys.disk_version, 0x3001u);
  // The fifth argument of the open is 0 here and gives 60000 ms; a later test passes 5 and gets
  // 5000.
  EXPECT_EQ(g_vtd_sys.io_timeout_ms, 60000u);
  // The voting data starts 24 MiB into each file. Reading a block straight from a disk file means
  // adding this base to its offset.
  EXPECT_EQ(g_vtd_sys.copies[0].base, 24ull << 20);
  char paths[5][257];
  ASSERT_EQ(vtd3_get_dcrv_path(paths), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(paths[i], s.paths[size_t(i)]);
  uint8_t st[5];
  // The index 0xFFFF names no slot, so the return value is UNUSED, yet the array is still filled:
  // 1 for the three open copies and 2 for the two empty slots.
  EXPECT_EQ(vtd3_get_dcrv_stat(st, 0xFFFF), VTD3_DCRV_UNUSED);
  EXPECT_EQ(std::vector<uint8_t>(st, st + 5), (std::vector<uint8_t>{1, 1, 1, 2, 2}));
  EXPECT_TRUE(lines.has("Group info updated"));
  EXPECT_TRUE(lines.has("with id"));
  // Open while open; the versioned write path works on the opened set.
  EXPECT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), -14007);
  auto b = blk(0, 0, 0x5A);
  EXPECT_EQ(vtd3_write_buf(8192, b.data(), 512, 0, nullptr), 0);
  alignas(512) uint8_t out[512];
  EXPECT_EQ(vtd3_read_buf(8192, out, 512), 0);
  EXPECT_EQ(out[100], 0x5A);
  EXPECT_EQ(vtd3_sys_close(), 0);
  EXPECT_EQ(vtd3_sys_inited(), 0u);
  EXPECT_EQ(vtd3_get_dcrv_path(paths), 0);
}

TEST(Vtd3Open, RefusedListsAndSets) {
  Faults f;
  Lines lines;
  Set s(3);
  s.write_all();
  Closer c;
  const std::string d = s.dir();
  struct Case {
    std::string list;
    i32 rc;
  } cases[] = {
      {d + "," + d, -11090},                      // every copy seen twice
      {d + "," + s.t / "missing", -11002},        // not a directory
      {d + ",+DATA", -11002},                     // an ASM path
      {s.t.path, -4601},                          // a directory without disks
      {"a,b,c,d,e,f,g,h,i", 0},                   // over 8 entries: the splitter's code
  };
  for (auto& k : cases) {
    const i32 rc = vtd3_sys_open(k.list.c_str(), 0, 0xFFFF, 0, 0, 0);
    // A zero in the table does not mean success: it marks a case where any negative code will do.
    if (k.rc == 0) EXPECT_LT(rc, 0) << k.list;
    else EXPECT_EQ(rc, k.rc) << k.list;
    EXPECT_EQ(vtd3_sys_inited(), 0u) << k.list;
    // A refused open must leave no descriptor behind in any of the five slots, including those of
    // disks it had already looked at.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_vtd_sys.copies[i].handle, -1) << k.list;
  }
  // A plain path is the single-copy disk.
  EXPECT_EQ(vtd3_sys_open((s.t / "nothing").c_str(), 0, 0xFFFF, 0, 0, 0), -14006);
  // The version is set even though the open failed, and 0x1004 instead of 0x3001 shows that the
  // path was handled as a single-copy disk.
  EXPECT_EQ(g_vtd_sys.disk_version, 0x1004u);
  EXPECT_EQ(vtd3_sys_inited(), 0u);
}

TEST(Vtd3Open, NewestGenerationWinsInEitherOrder) {
  Faults f;
  Lines lines;
  Set old_set(3, 7, "a", "o");
  old_set.write_all();
  Set cur(3, 8, "b", "n");
  cur.write_all();
  // Both sets in the same two directories, listed in both orders.
  const std::string a = old_set.dir("a"), b = cur.dir("b");
  // Both orders are needed: in one the newer set has to replace the older one already found, in
  // the other the older set must not displace the newer.
  for (const std::string& list : {a + "," + b, b + "," + a}) {
    Closer c;
    ASSERT_EQ(vtd3_sys_open(list.c_str(), 0, 0xFFFF, 0, 0, 0), 0) << list;
    EXPECT_EQ(g_vtd_sys.generation, 8u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(g_vtd_sys.copies[i].path), cur.paths[size_t(i)]);
    vtd3_sys_close();
  }
  EXPECT_TRUE(lines.has("find obsolete disk"));
}

TEST(Vtd3Open, MajorityOfCopiesNeeded) {
  Faults f;
  Lines lines;
  Set s(3);
  // Copy 1 is named in both path tables but its file is never created, so the open finds two of
  // three copies.
  s.write(0, s.paths);
  s.write(2, s.paths);
  {
    // The inner scope closes the set before the next disk is removed; otherwise the second open
    // would be refused with -14007 for being already open.
    Closer c;
    ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
    EXPECT_EQ(g_vtd_sys.n_copy, 3);
    EXPECT_EQ(vtd3_get_dcrv_stat(nullptr, 1), VTD3_DCRV_FAILED);
    EXPECT_EQ(vtd3_get_dcrv_stat(nullptr, 2), VTD3_DCRV_OK);
    EXPECT_TRUE(lines.has("vtd3_sys_open set dcrv[1]'s state to error"));
    // A write still reaches a majority: the FAILED copy counts in the quorum.
    auto b = blk(0, 0, 0x33);
    EXPECT_EQ(vtd3_write_buf(4096, b.data(), 512, 0, nullptr), 0);
  }
  unlink(s.paths[2].c_str());
  // One copy of three is left, short of the two that make a majority.
  EXPECT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), -11061);
  EXPECT_EQ(vtd3_sys_inited(), 0u);
}

TEST(Vtd3Open, CandidatesThatAreSkipped) {
  Faults f;
  Lines lines;
  Set s(3);
  s.layout.au_mib = 2;  // valid as a set, not as a voting disk
  s.write_all();
  // The caller sees only that no usable disk was found; the reason for each skipped disk, -11009
  // here, is in the log.
  EXPECT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), -4601);
  EXPECT_TRUE(lines.has("Error -11009 occurred when VTD sys load disk"));
  // A disk found under another name than its set records.
  Set m(1);
  m.write(0, {"/elsewhere/c0.asm"});
  u32 id = 0, gen = 0;
  EXPECT_EQ(vtd3_sys_load_disk(m.paths[0].c_str(), &id, &gen), -11089);
  // A disk of a lower set id than the best seen.
  m.write(0, m.paths);
  // The id passed in is the best one seen so far, and 1000 is above the id of this disk. With the
  // path table now correct, the id is what gets it refused.
  id = 1000;
  EXPECT_EQ(vtd3_sys_load_disk(m.paths[0].c_str(), &id, &gen), -11007);
  // Not a set disk: a single-copy registry descriptor fails the header checksum.
  auto d = desc(4099);
  pwrite_at(m.paths[0], 0, d.data(), d.size());
  // Back to 0, so that the next result cannot come from the comparison of set ids.
  id = 0;
  EXPECT_EQ(vtd3_sys_load_disk(m.paths[0].c_str(), &id, &gen), -13217);
  EXPECT_EQ(vtd3_sys_load_disk((m.t / "none").c_str(), &id, &gen), -4546);
}

TEST(Vtd3Open, OwnTimestampLeavesTheCounter10000Above) {
  Faults f;
  Lines lines;
  Set s(3);
  s.write_all();
  Closer c;
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  // The next write takes 5000, a version easy to follow through the two reopenings below.
  g_vtd_sys.own_ver = 4999;
  u64 v = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(1, 2, 0, 1, 1, "up", &v), 0);
  ASSERT_EQ(v, 5000u);
  vtd3_sys_close();
  // The 1 and 2 are the same pair the flush used, so the open finds version 5000 there and sets
  // the counter to 5000 + 10000 = 15000. The timestamp read back as 15000 shows that the open also
  // wrote the block anew.
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 1, 2, 5, 0), 0);
  EXPECT_EQ(g_vtd_sys.io_timeout_ms, 5000u);
  EXPECT_EQ(g_vtd_sys.own_ver, 15000u);
  u64 ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_read(1, 2, &ts, 0), 0);
  EXPECT_EQ(ts, 15000u);
  EXPECT_TRUE(lines.has("VTD tick_count:"));
  // Reopening continues above the old versions.
  vtd3_sys_close();
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 1, 2, 0, 0), 0);
  // The second reopening starts from the 15000 written by the first: 15000 + 10000 = 25000.
  EXPECT_EQ(g_vtd_sys.own_ver, 25000u);
}

// ---- copies changed at run time ------------------------------------------------------------

TEST(Vtd3ModDisk, RemoveSwapsRaisesTheGenerationAndAddChecks) {
  Faults f;
  Lines lines;
  Set s(3);
  s.write_all();
  Closer c;
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  // Kept now because the removal gives slot 0 to another copy, and the old descriptor could not be
  // looked up afterwards.
  const int fd0 = g_vtd_sys.copies[0].handle;
  u16 before = 9, after = 9;
  EXPECT_EQ(vtd3_sys_mod_disk(1, "/not/a/copy", &before, &after), -11013);
  // Both started at 9 and are unsigned, so a sum of 0 means the failed call cleared each of them.
  EXPECT_EQ(before + after, 0);
  ASSERT_EQ(vtd3_sys_mod_disk(1, s.paths[0].c_str(), &before, &after), 0);
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 2);
  EXPECT_EQ(g_vtd_sys.n_copy, 2);
  EXPECT_EQ(g_vtd_sys.generation, 9u);
  // The last copy moves into the freed slot, so slot 0 now holds copy 2 and slot 2 is empty. From
  // here on a slot's index and its copy_no differ.
  EXPECT_EQ(std::string(g_vtd_sys.copies[0].path), s.paths[2]);
  EXPECT_EQ(g_vtd_sys.copies[0].copy_no, 2);
  EXPECT_EQ(g_vtd_sys.copies[2].handle, -1);
  // F_GETFD fails on a descriptor that is not open. The check relies on no other open having been
  // given the same number meanwhile.
  EXPECT_EQ(fcntl(fd0, F_GETFD), -1);  // closed
  EXPECT_EQ(vtd3_get_dcrv_stat(nullptr, 0), VTD3_DCRV_UNUSED);
  // Adding it back: its set block still says generation 8.
  EXPECT_EQ(vtd3_sys_mod_disk(0, s.paths[0].c_str(), &before, &after), -11055);
  EXPECT_EQ(g_vtd_sys.n_copy, 2);
  // Once the storage tools moved it to the new generation it is taken.
  s.layout.generation = 9;
  s.write(0, s.paths);
  ASSERT_EQ(vtd3_sys_mod_disk(0, s.paths[0].c_str(), &before, &after), 0);
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 3);
  // The disk takes the free slot 2 but keeps the copy number 0 recorded for it.
  EXPECT_EQ(g_vtd_sys.copies[2].copy_no, 0);
  EXPECT_EQ(g_vtd_sys.copies[2].base, 24ull << 20);
  EXPECT_EQ(vtd3_sys_mod_disk(0, s.paths[0].c_str(), &before, &after), -11055);  // already a copy
  EXPECT_TRUE(lines.has("already exist"));
  // 300 characters are more than a 257-byte path entry, as used by vtd3_get_dcrv_path, can hold.
  EXPECT_EQ(vtd3_sys_mod_disk(0, std::string(300, 'p').c_str(), &before, &after), -6108);
  EXPECT_EQ(vtd3_sys_mod_disk(0, (s.t / "none").c_str(), &before, &after), -4546);
  // The new copy takes writes.
  auto b = blk(0, 0, 0x44);
  EXPECT_EQ(vtd3_write_buf(4096, b.data(), 512, 0, nullptr), 0);
  // The write may return once a majority has it, with this copy still busy. Wait up to 2000 times
  // 1 ms for its pending count to reach 0 before looking at the file itself.
  for (int spin = 0; spin < 2000 && g_vtd_sys.copies[2].pending != 0; ++spin) usleep(1000);
  EXPECT_EQ(pread_at(s.paths[0], (24ull << 20) + 4096 + 100, 1)[0], 0x44);
}

TEST(Vtd3ModDisk, SixthCopyRefused) {
  Faults f;
  Lines lines;
  Set s(5);
  s.write_all();
  Closer c;
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  EXPECT_EQ(g_vtd_sys.n_copy, 5);
  const std::string extra = s.t / "x.asm";
  // The extra disk lists its own path, so it is not turned away for being found under a name its
  // set does not record.
  ASSERT_TRUE(write_multi(extra, s.layout, 1, {s.paths[0], extra}));
  u16 before = 9, after = 9;
  EXPECT_EQ(vtd3_sys_mod_disk(0, extra.c_str(), &before, &after), -11055);
  EXPECT_EQ(before + after, 0);
  EXPECT_EQ(g_vtd_sys.n_copy, 5);
}

TEST(Vtd3ModDisk, RemovalWaitsForTheCopysRunningRead) {
  Faults f;
  Lines lines;
  Set s(3);
  s.write_all();
  Closer c;
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  const int slow_fd = g_vtd_sys.copies[1].handle;
  f.read_slow(slow_fd);
  std::atomic<bool> read_done{false};
  std::thread reader([&] {
    alignas(512) uint8_t out[512];
    (void)vtd3_read_buf_low(4096, out, 512, 1, 0, nullptr);
    read_done = true;
  });
  // Wait until the slow copy's task is handed out.
  for (int spin = 0; spin < 2000 && g_vtd_sys.copies[1].pending == 0; ++spin) usleep(500);
  u16 before = 0, after = 0;
  ASSERT_EQ(vtd3_sys_mod_disk(1, s.paths[1].c_str(), &before, &after), 0);
  // The removed copy's task has finished: nothing of it is pending and its
  // descriptor is closed.
  EXPECT_EQ(g_vtd_sys.copies[2].pending, 0);
  // Slot 2 is checked although slot 1 was removed: the last copy moved down into slot 1, which
  // leaves slot 2 as the emptied one.
  EXPECT_EQ(g_vtd_sys.copies[2].handle, -1);
  EXPECT_EQ(fcntl(slow_fd, F_GETFD), -1);
  reader.join();
  EXPECT_TRUE(read_done);
  EXPECT_EQ(after, 2);
}

TEST(Vtd3ModDisk, CloseHandleMarksFailedAndStateQueries) {
  Faults f;
  Lines lines;
  Set s(3);
  s.write_all();
  Closer c;
  EXPECT_EQ(vtd3_get_dcrv_stat(nullptr, 0), VTD3_DCRV_UNUSED);  // not open
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  EXPECT_EQ(vtd3_sys_close_handle(1), 0);
  EXPECT_TRUE(lines.has("vtd3_sys_close_handle set dcrv[1]'s state to error"));
  uint8_t st[5];
  EXPECT_EQ(vtd3_get_dcrv_stat(st, 4), VTD3_DCRV_UNUSED);
  // The closed copy shows 3, failed, and not 2 like an empty slot: it stays a member of the set.
  EXPECT_EQ(std::vector<uint8_t>(st, st + 5), (std::vector<uint8_t>{1, 3, 1, 2, 2}));
  EXPECT_EQ(vtd3_get_dcrv_stat(st, 1), VTD3_DCRV_FAILED);
  EXPECT_STREQ(vtd3_mdcrv_type_str_get(0), "ADD_DCRV");
  EXPECT_STREQ(vtd3_mdcrv_type_str_get(1), "DEL_DCRV");
  EXPECT_STREQ(vtd3_mdcrv_type_str_get(7), "UNKNOWN");
}

}  // namespace

namespace {

// Guards the names and the counter below, since the hooks that fill them may be called from
// several I/O threads at once.
std::mutex g_reg_mu;
std::vector<std::string> g_reg_names;
int g_released = 0;
int g_host_token = 0;
// Records the name and description, and returns the address of g_host_token as the handle.
void* record_reg(void*, void*, u64, const char* name, const char* desc, const char*, i32) {
  std::lock_guard<std::mutex> g(g_reg_mu);
  g_reg_names.push_back(std::string(name) + "|" + desc);
  return &g_host_token;
}
void record_release(void* h) {
  std::lock_guard<std::mutex> g(g_reg_mu);
  // Counts a release only when the handle is the one record_reg gave out, so a wrong pointer shows
  // up as a count that is too low.
  if (h == &g_host_token) ++g_released;
}

TEST(Vtd3Open, IoThreadsJoinTheHostsThreadTable) {
  Faults f;
  Lines lines;
  Set s(3);
  s.write_all();
  const os_global_hook saved = global_os_hook;
  global_os_hook.thread_reg = record_reg;
  global_os_hook.env_res_deinit = record_release;
  g_reg_names.clear();
  g_released = 0;
  ASSERT_EQ(vtd3_sys_open(s.dir().c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  vtd3_sys_close();
  // Restored only after the close, because the threads give back their handles through the release
  // hook while the set is being closed.
  global_os_hook = saved;
  // Five threads register although the set has three copies, and each must be released once.
  ASSERT_EQ(g_reg_names.size(), 5u);
  for (auto& n : g_reg_names) EXPECT_EQ(n, "vtd_pll_io_thread|Thread for vtd pll io");
  EXPECT_EQ(g_released, 5);
}

}  // namespace
