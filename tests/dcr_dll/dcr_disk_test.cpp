// Disk descriptor and disk map: the kind-4 checksum, descriptor checks,
// detection of registry and multi-copy disks, and the checks of the disks
// of one set.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dcr_dll/dcr_disk.h"
#include "qz/elog.h"
#include "support/dcr_fixture.h"
#include "support/temp_dir.h"

using namespace dcrfx;

namespace {

// The length passed is the number of bytes covered, not the block size: 4092 of 4096 bytes are
// summed, which leaves four for the stored value. An empty input gives 0x80000000 rather than 0,
// so the top bit is set even when nothing was summed.
TEST(DcrChecksum, Kind4VectorsAndStoredCheck) {
  EXPECT_EQ(dcr_chksum("abc", 3), 0x80009618u);
  EXPECT_EQ(dcr_chksum("", 0), 0x80000000u);
  EXPECT_EQ(k4("abc", 3), 0x80009618u);
  std::vector<uint8_t> blk(4096);
  for (size_t i = 0; i < blk.size(); ++i) blk[i] = uint8_t(i * 7 + 3);
  seal(blk.data(), 4092);
  EXPECT_EQ(dcr3_check_chksum(blk.data(), 4092), 1);
  // One flipped bit inside the covered range must be enough to fail the stored check.
  blk[100] ^= 0x10;
  EXPECT_EQ(dcr3_check_chksum(blk.data(), 4092), 0);
  // Zero bytes after 4092 leave the checksum as it was (fed from the end, initial 0).
  std::vector<uint8_t> ep(65536, 0);
  // Only the first 2048 bytes are non-zero, so both lengths below cover all of the data and differ
  // only in trailing zeros.
  for (size_t i = 0; i < 2048; ++i) ep[i] = uint8_t(i ^ 0x5A);
  EXPECT_EQ(dcr_chksum(ep.data(), 65532), dcr_chksum(ep.data(), 4092));
}

TEST(DcrChecksum, EightAtATimeEqualsTheByteLoopAtEveryLength) {
  // Running every length from 0 to 1100 passes through each remainder modulo 8 many times, so the
  // tail left after the eight-byte steps is tested as well as the steps.
  std::vector<uint8_t> buf(1100);
  uint32_t x = 12345;
  for (auto& b : buf) {
    // A generator with a fixed seed gives the same bytes on each run, so a failing length can be
    // reproduced. The byte is taken from bit 16 up because the low bits of such a generator repeat
    // quickly.
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  for (uint32_t n = 0; n <= buf.size(); ++n) {
    ASSERT_EQ(dcr_chksum(buf.data(), n), os_file_gen_checksum(buf.data(), n, 4)) << n;
    // Starting 3 bytes in shifts the alignment of the data. The guard is needed because n is
    // unsigned: n - 3 would wrap to a huge length for n below 3.
    ASSERT_EQ(dcr_chksum(buf.data() + 3, n > 3 ? n - 3 : 0), k4(buf.data() + 3, n > 3 ? n - 3 : 0)) << n;
  }
}

TEST(DcrPath, ParentDirAndCompare) {
  // The cut is made at the last separator of either kind, so "a/b\c" gives "a/b". A name with no
  // separator, or with only a leading one, returns 0 and an empty string.
  struct Case { const char* in; int rc; const char* out; } cases[] = {
      {"/a/b/c.asm", 1, "/a/b"}, {"a\\b/c", 1, "a\\b"}, {"a/b\\c", 1, "a/b"},
      {"c.asm", 0, ""}, {"/c.asm", 0, ""}, {"", 0, ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that the rows returning 0 prove the output is cleared, not merely left
    // alone.
    char out[64] = "x";
    EXPECT_EQ(dcr_get_parent_dir(c.in, out), c.rc) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  EXPECT_EQ(dcr3_path_cmp("/a/b", "/a/b"), 1);
  EXPECT_EQ(dcr3_path_cmp("/a/b", "/a/B"), 0);
  // The extra offset starts at version 4100. It equals the gap between the two good rows of the
  // descriptor test: 0x900000 - 0x800000 = 0x100000.
  EXPECT_EQ(dcr3_get_old_disk_offset(4100), 0x100000);
  EXPECT_EQ(dcr3_get_old_disk_offset(4099), 0);
}

TEST(DcrDesc, OldDescriptorCheck) {
  // Success is 100, not 0. An unaccepted version gives -13218, while a bad checksum or kind 125
  // gives -13217; in those rows the outputs must still hold their preset values.
  struct Case { std::vector<uint8_t> d; int rc; int version; int64_t off; } cases[] = {
      {desc(4099), 100, 4099, 0x800000},
      {desc(4100), 100, 4100, 0x900000},
      {desc(4098), -13218, 0, -1},
      {desc(4099, 126, false), -13217, 0, -1},
      {desc(4100, 125), -13217, 0, -1},
  };
  for (auto& c : cases) {
    int64_t off = -1;
    int32_t version = 0;
    EXPECT_EQ(dcr3_old_dcr_check_and_get(c.d.data(), &off, &version), c.rc);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(off, c.off);
  }
}

TEST(DcrDetect, SingleCopyDisksByKind) {
  TempDir t("dcrdet");
  const std::string reg = t / "reg.asm", vtd = t / "vtd.asm", badsum = t / "bad.asm", tiny = t / "tiny.asm";
  ASSERT_TRUE(write_single(reg, 4099, nullptr));
  ASSERT_TRUE(write_single(vtd, 4100, nullptr, 125));
  auto d = desc(4099, 126, false);
  ASSERT_TRUE(pwrite_at(badsum, 0, d.data(), d.size(), 4096));
  // Same bytes as bad.asm; only the last argument differs, 1000 against 4096, and that alone turns
  // the answer from 1 to 0.
  ASSERT_TRUE(pwrite_at(tiny, 0, d.data(), d.size(), 1000));
  struct Case { std::string path; int kind; int want; } cases[] = {
      {reg, 1, 1}, {reg, 2, 0}, {reg, 0, 1}, {vtd, 1, 0}, {vtd, 2, 1}, {vtd, 7, 1},
      {badsum, 1, 1},  // the checksum is tested only when the disk is opened
      {tiny, 1, 0}, {"+DG/reg", 1, 0}, {t / "none", 1, 0},
  };
  for (auto& c : cases) EXPECT_EQ(dcr_file_is_dcr_vote(c.path.c_str(), c.kind), c.want) << c.path << " " << c.kind;

  // Another registry disk beside the path.
  EXPECT_EQ(dcr_check_dcr_vtd_is_multi(nullptr, reg.c_str(), 1), 1);  // bad.asm is a registry disk too
  // A separate directory is needed, since the first one holds bad.asm, which counts as a second
  // registry disk.
  TempDir u("dcrdet1");
  const std::string only = u / "only.asm";
  ASSERT_TRUE(write_single(only, 4099, nullptr));
  ASSERT_TRUE(write_single(u / "vote.asm", 4099, nullptr, 125));
  u.put("note.txt", "x");
  EXPECT_EQ(dcr_check_dcr_vtd_is_multi(nullptr, only.c_str(), 1), 0);
  // The directory is unchanged, but kind 0 gives 1 where kind 1 gave 0, so the kind decides which
  // neighbours count.
  EXPECT_EQ(dcr_check_dcr_vtd_is_multi(nullptr, only.c_str(), 0), 1);
  EXPECT_EQ(dcr_check_dcr_vtd_is_multi(nullptr, "only.asm", 1), 0);
}

TEST(DcrDetect, MultiCopyDisk) {
  TempDir t("dcrmul");
  SetSpec s;
  const std::string a = t / "a.asm";
  ASSERT_TRUE(write_multi(a, s, 1, {t / "x.asm", a}));
  uint32_t id = 0;
  uint16_t copies = 0;
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk(a.c_str(), &id, &copies), 1);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(copies, 3);
  const std::string single = t / "s.asm";
  ASSERT_TRUE(write_single(single, 4099, nullptr));
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk(single.c_str(), nullptr, nullptr), 0);
  const std::string small = t / "small.asm";
  // A well-formed header is not sufficient: on a file made with a size of 16 MiB the disk is still
  // refused.
  auto h = multi_header(s, 0);
  ASSERT_TRUE(pwrite_at(small, 0, h.data(), h.size(), 16 * MIB));
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk(small.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(dcr3_dll_is_dcrv_asmdisk("+DG/x", nullptr, nullptr), 0);
}

// ---- the checks of a set ---------------------------------------------------------------

struct SetFixture {
  TempDir t{"dcrset"};
  std::vector<std::string> paths;
  std::vector<os_handle> handles;
  // The handles are closed in the body, before the members are destroyed, so the temporary
  // directory goes away only after its files are closed.
  ~SetFixture() {
    for (os_handle h : handles)
      if (h >= 0) os_file_close(h);
  }
  // copies[i] is the copy number written to disk i; numbers may repeat, be missing or be out of
  // order. Names are collected first because write_multi needs the complete path list for each
  // disk.
  void make(const SetSpec& s, std::vector<uint16_t> copies) {
    for (size_t i = 0; i < copies.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "d%zu.asm", i);
      paths.push_back(t / name);
    }
    for (size_t i = 0; i < copies.size(); ++i) ASSERT_TRUE(write_multi(paths[i], s, copies[i], paths));
  }
  // Rewrites block `off` of disk i through `edit`, resealing at `seal_at` when not 0.
  void edit(size_t i, uint64_t off, size_t seal_at, const std::function<void(uint8_t*)>& f) {
    auto b = pread_at(paths[i], off, 512);
    ASSERT_EQ(b.size(), 512u);
    f(b.data());
    if (seal_at != 0) seal(b.data(), seal_at);
    ASSERT_TRUE(pwrite_at(paths[i], off, b.data(), b.size()));
  }
  // Runs the checks over every disk; the first failing code, else the
  // result of the file search (data offset in *off).
  int run(uint64_t* off = nullptr, uint16_t* file = nullptr, uint16_t first = 8, uint16_t last = 12) {
    for (auto& p : paths) handles.push_back(os_file_open_real(p.c_str(), 4, 0, 0));
    dcrv_set_check st;
    dcrv_set_check_init(&st);
    for (os_handle& h : handles) {
      dcr_disk_io io = dcr_disk_io_of(&h);
      uint16_t copy = 0xFFFF;
      int rc = dcrv_check_disk(&st, &io, &copy);
      if (rc != 0) return rc;
    }
    int rc = dcrv_set_finish(&st);
    if (rc != 0) return rc;
    dcr_disk_io io0 = dcr_disk_io_of(&handles[0]);
    return dcrv_find_file(&io0, &st, first, last, off, file, "dcr3_read_xdesc_on_disk");
  }
};

TEST(DcrSet, GoodSetFindsRegistryAndVotingFiles) {
  SetFixture f;
  f.make(SetSpec{}, {0, 1, 2});
  uint64_t off = 0;
  uint16_t file = 0;
  EXPECT_EQ(f.run(&off, &file), 0);
  EXPECT_EQ(off, 16 * MIB);
  EXPECT_EQ(file, 8);
  // Copy 1 is absent and copy 2 comes first, yet the set passes: neither full membership nor order
  // is required.
  SetFixture g;
  g.make(SetSpec{}, {2, 0});
  EXPECT_EQ(g.run(&off, &file, 13, 17), 0);
  EXPECT_EQ(off, 24 * MIB);
  EXPECT_EQ(file, 13);
}

TEST(DcrSet, EveryCheckWithItsCode) {
  const uint64_t AU = MIB;
  // Header edits reseal at 252 and set block edits at 508, so the checksum holds and only the
  // changed field can fail. Rows passing 0 leave the old checksum in place on purpose. The last
  // row hits file 8's entry: entries are 512 bytes and start at file 1, so it is number 7 after 2
  // MiB.
  struct Case {
    const char* what;
    std::vector<uint16_t> copies;
    std::function<void(SetFixture&)> damage;
    int want;
  } cases[] = {
      {"copy 2 twice", {0, 2, 2}, nullptr, -11055},
      {"copy 0xFFFF", {0, 1}, [](SetFixture& f) { f.edit(1, 0, 252, [](uint8_t* b) { put16(b, 2, 0xFFFF); }); }, -11055},
      {"copy 5", {0, 1}, [](SetFixture& f) { f.edit(1, 0, 252, [](uint8_t* b) { put16(b, 2, 5); }); }, -11009},
      {"kind 125", {0, 1}, [](SetFixture& f) { f.edit(0, 0, 252, [](uint8_t* b) { put16(b, 16, 125); }); }, -11009},
      {"bad magic", {0}, [](SetFixture& f) { f.edit(0, 0, 252, [](uint8_t* b) { put32(b, 12, 1); }); }, -13217},
      {"bad version", {0}, [](SetFixture& f) { f.edit(0, 0, 252, [](uint8_t* b) { put32(b, 8, 0x3002); }); }, -13217},
      {"field 110", {0, 1}, [](SetFixture& f) { f.edit(1, 0, 252, [](uint8_t* b) { put16(b, 110, 2); }); }, -11009},
      {"AU 0", {0}, [](SetFixture& f) { f.edit(0, 0, 252, [](uint8_t* b) { put16(b, 0, 0); }); }, -11009},
      {"set block checksum", {0, 1}, [AU](SetFixture& f) { f.edit(1, AU, 0, [](uint8_t* b) { b[300] ^= 1; }); }, -13217},
      {"set block kind", {0, 1}, [AU](SetFixture& f) { f.edit(1, AU, 508, [](uint8_t* b) { put16(b, 10, 3); }); }, -11009},
      {"set id differs", {0, 1}, [AU](SetFixture& f) { f.edit(1, AU, 508, [](uint8_t* b) { put32(b, 2, 78); }); }, -11009},
      {"generation differs", {0, 1, 2}, [AU](SetFixture& f) { f.edit(2, AU, 508, [](uint8_t* b) { put32(b, 6, 7); }); }, -11009},
      {"limit at 56", {0, 1}, [AU](SetFixture& f) { f.edit(1, AU, 508, [](uint8_t* b) { put16(b, 56, 5); }); }, -11009},
      {"no entry", {0}, [](SetFixture& f) { f.edit(0, 2 * MIB + 512 * 7, 0, [](uint8_t* b) { b[0] ^= 1; }); }, -13217},
  };
  for (auto& c : cases) {
    // A fresh fixture for each row keeps damage and open handles from carrying over.
    SetFixture f;
    f.make(SetSpec{}, c.copies);
    if (c.damage) c.damage(f);
    EXPECT_EQ(f.run(), c.want) << c.what;
  }
}

TEST(DcrSet, SingleCopyFormIsNotMulti) {
  SetFixture f;
  f.paths.push_back(f.t / "s.asm");
  ASSERT_TRUE(write_single(f.paths[0], 4099, nullptr));
  EXPECT_EQ(f.run(), DCRV_NOT_MULTI);
  SetFixture g;
  g.make(SetSpec{}, {0});
  // Without resealing, the header is not recognised at all, hence this result and not the -13217
  // that a resealed bad magic gives.
  g.edit(0, 0, 0, [](uint8_t* b) { b[40] ^= 1; });  // header checksum broken
  EXPECT_EQ(g.run(), DCRV_NOT_MULTI);
}

TEST(DcrSet, ExtentCheckNeedsThePlus1111) {
  SetFixture f;
  SetSpec s;
  s.xdesc_plus = false;
  f.make(s, {0});
  EXPECT_EQ(f.run(), -13217);

  // Entry 8 names an AU owned by another file: entry 9 is used.
  SetFixture g;
  SetSpec s2;
  s2.reg_file = 9;
  g.make(s2, {0});
  // Entry 8 points at AU 20, whose 32-byte descriptor lies at 20 * 32 = 640 and names file 13, so
  // the owner does not match.
  auto e = file_entry(8, 20);
  ASSERT_TRUE(pwrite_at(g.paths[0], 2 * MIB + 512 * 7, e.data(), e.size()));
  auto x = xdesc(13, true);
  ASSERT_TRUE(pwrite_at(g.paths[0], 20 * 32, x.data(), x.size()));
  uint16_t file = 0;
  uint64_t off = 0;
  EXPECT_EQ(g.run(&off, &file), 0);
  EXPECT_EQ(file, 9);
  EXPECT_EQ(off, 16 * MIB);

  // The exported reader on a handle.
  os_handle h = os_file_open_real(g.paths[0].c_str(), 4, 0, 0);
  ASSERT_GE(h, 0);
  // The returned pointer d points into this buffer, so the buffer must outlive its use.
  alignas(512) uint8_t sector[512];
  uint8_t* d = nullptr;
  EXPECT_EQ(dcr3_read_xdesc_on_disk(h, 16, sector, &d, 1 << 20), 0);
  ASSERT_EQ(d, sector + 0);  // AU 16 at byte 512 of AU 0: the second sector
  EXPECT_EQ(get16(d, 24), 9);
  // The same request with 16 in place of 1 MiB as the last argument fails with its own code.
  EXPECT_EQ(dcr3_read_xdesc_on_disk(h, 16, sector, &d, 16), -4601);
  os_file_close(h);
}

}  // namespace
