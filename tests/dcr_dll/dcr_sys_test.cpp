// The single-copy registry disk: open steps with their texts and codes,
// loads and range flushes, and the halts on a disk that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dcr_dll/dcr_sys.h"
#include "os/os_file_internal.h"
#include "os/os_sysfn.h"
#include "support/dcr_fixture.h"
#include "support/temp_dir.h"

using namespace dcrfx;

namespace {

// Closes the registry at scope end.
struct DcrClose {
  // The registry is state of the whole process. Left open after an early ASSERT return, it would
  // turn the next test's open into a no-op.
  ~DcrClose() { dcr_sys_destroy(nullptr); }
};

// The version here is the one in the registry header (261 and neighbours), not the disk
// descriptor's 4099 or 4100, which write_single takes.
Image good_image(uint16_t version = 261) {
  Image img;
  img.header(version, 2);
  img.group(0, 2, "GRP_CSS", {0, 1});
  img.group(1, 4, "GRP_DB", {1, 0});
  img.endpoint(2, 0, 0, "CSS0", "10.0.0.1", 9341);
  return img;
}

struct Opened {
  int rc;
  int32_t version;
  std::string msg;
  int msglen;
};

Opened open_path(const std::string& path) {
  Opened o{};
  char msg[512];
  // The filler and the -1 values below make an output visible that the open did not write; an
  // empty message, for one, needs a NUL put there by the open.
  std::memset(msg, 'z', sizeof msg);
  o.version = -1;
  o.msglen = -1;
  o.rc = dcr_sys_init(nullptr, path.c_str(), &o.version, msg, &o.msglen);
  o.msg = msg;
  return o;
}

TEST(DcrSys, OpensBothVersionsAndSecondOpenIsNoOp) {
  for (int32_t version : {4099, 4100}) {
    // Has to sit inside the loop: without a close after the first round, the open for version 4100
    // would do nothing.
    DcrClose close;
    TempDir t("dcrsys");
    const std::string p = t / "reg.asm";
    Image img = good_image();
    ASSERT_TRUE(write_single(p, version, &img));
    Opened o = open_path(p);
    ASSERT_EQ(o.rc, 0) << o.msg;
    EXPECT_EQ(o.version, version);
    EXPECT_EQ(o.msg, "");
    // A 4100 disk has a second descriptor at 1 MiB, and its registry image starts 1 MiB later than
    // on a 4099 disk.
    EXPECT_EQ(dcr_get_disk_offset(), version == 4100 ? 0x100000 : 0);
    EXPECT_EQ(dcr_get_dcr_mode(), 1);
    EXPECT_EQ(global_dcr_sys.n_group, 2);
    EXPECT_EQ(std::memcmp(global_dcr_sys.image, img.b.data(), img.b.size()), 0);
    // 512 bytes is also the sector size to which a flush widens its range.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(global_dcr_sys.mirror) % 512, 0u);
    // A second open does not touch the disk, even a bad path.
    EXPECT_EQ(dcr_sys_init(nullptr, "/nonexistent/x", nullptr, nullptr, nullptr), 0);
    dcr_set_dcr_mode(0);
    EXPECT_EQ(dcr_get_dcr_mode(), 0);
    // This is the version from the registry header, the same for both descriptor versions.
    EXPECT_EQ(dcr_dll_get_version(), 261);
  }
}

// Each case starts from a good disk and breaks one thing, so the code and text belong to that
// check; two cases differ, having a short disk and no file at all. After the failure the same path
// must open with a good disk.
TEST(DcrSys, OpenFailuresWithTextsAndCodes) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // writes the disk at the path
    int rc;
    std::string (*text)(const std::string&);
  } cases[] = {
      {"bad descriptor checksum",
       [](const std::string& p) {
         Image img = good_image();
         write_single(p, 4099, &img);
         // Passing false leaves the descriptor with a checksum that does not fit, while the rest
         // of the disk stays good.
         auto d = desc(4099, 126, false);
         pwrite_at(p, 0, d.data(), d.size());
       },
       -13217, [](const std::string& p) { return "Check dcr disk:[" + p + "] checksum failed\n"; }},
      {"4100 copy bad",
       [](const std::string& p) {
         Image img = good_image();
         write_single(p, 4100, &img);
         auto d = desc(4100, 126, false);
         // The descriptor at offset 0 is still good, so the failure shows that the copy at 1 MiB
         // is checked as well.
         pwrite_at(p, MIB, d.data(), d.size());
       },
       -13217, [](const std::string& p) { return "Check dcr disk:[" + p + "] checksum failed\n"; }},
      {"4100 copy says 4099",
       [](const std::string& p) {
         Image img = good_image();
         write_single(p, 4100, &img);
         // This copy has a valid checksum of its own but disagrees with the first descriptor; that
         // too is reported as a checksum failure.
         auto d = desc(4099);
         pwrite_at(p, MIB, d.data(), d.size());
       },
       -13217, [](const std::string& p) { return "Check dcr disk:[" + p + "] checksum failed\n"; }},
      {"version 4098",
       [](const std::string& p) {
         Image img = good_image();
         write_single(p, 4099, &img);
         // 4098 is the 0x1002 of the expected text, and 0x1004 is 4100.
         auto d = desc(4098);
         pwrite_at(p, 0, d.data(), d.size());
       },
       -13218,
       [](const std::string& p) {
         return "Check dcr disk:[" + p +
                "] version mismatched, disk_version:(0x1002) cur_version:(0x1004), please reinit dcr.\n";
       }},
      {"voting type",
       [](const std::string& p) {
         Image img = good_image();
         // The disk is marked with id 125 where a registry disk carries 126.
         write_single(p, 4099, &img, 125);
       },
       -13217, [](const std::string& p) { return "Check dcr disk:[" + p + "] group_id:[125] failed, expected id:[126]\n"; }},
      {"header 262",
       [](const std::string& p) {
         // 262 is 0x106, one above the 0x105 (261) that the message gives as the server's version.
         Image img = good_image(262);
         write_single(p, 4099, &img);
       },
       -11033,
       [](const std::string&) {
         return std::string("DCR version mismatched, server version:0x105, dcr version:0x106 please check and try again");
       }},
      {"header 259 bad checksum",
       [](const std::string& p) {
         Image img = good_image(259);
         // Not sealed again, so the header checksum is wrong. The same flip goes unnoticed in a
         // version 258 header, which makes 259 the first version checked.
         img.hdr()[20] ^= 1;
         write_single(p, 4099, &img);
       },
       -13217, [](const std::string&) { return std::string("DCR disk check checksum failed, please check and try again."); }},
      {"signature",
       [](const std::string& p) {
         Image img = good_image();
         put32(img.hdr(), 0, 0x12345678);
         // Sealing again is needed to reach the signature check; a stale checksum would end the
         // open earlier with -13217.
         seal(img.hdr(), 4092);
         write_single(p, 4099, &img);
       },
       -13306, [](const std::string&) { return std::string("Decode DCR disk failed"); }},
      {"short disk",
       [](const std::string& p) {
         auto d = desc(4099);
         // The descriptor is good, but a disk of 4 MiB ends before the image area at 8 MiB, so
         // loading the metadata fails.
         pwrite_at(p, 0, d.data(), d.size(), 4 * MIB);
       },
       -4601, [](const std::string& p) { return "CRS load DCR " + p + " metadata fail.\n"; }},
      {"missing file", [](const std::string&) {}, -4546,
       [](const std::string& p) { return "Invalid file path[" + p + "]\n"; }},
  };
  for (auto& c : cases) {
    DcrClose close;
    TempDir t("dcrsysf");
    const std::string p = t / "reg.asm";
    c.make(p);
    Opened o = open_path(p);
    EXPECT_EQ(o.rc, c.rc) << c.what;
    EXPECT_EQ(o.msg, c.text(p)) << c.what;
    EXPECT_EQ(o.msglen, static_cast<int>(c.text(p).size())) << c.what;
    // A failed open must leave no open flag, handle or buffer behind, or the open that follows on
    // the same path could not start afresh.
    EXPECT_EQ(global_dcr_sys.open, 0) << c.what;
    EXPECT_EQ(global_dcr_sys.handle, -1) << c.what;
    EXPECT_EQ(global_dcr_sys.raw, nullptr) << c.what;
    // The same path with a good disk opens afterwards.
    Image img = good_image();
    ASSERT_TRUE(write_single(p, 4099, &img));
    EXPECT_EQ(open_path(p).rc, 0) << c.what;
    // Closes before the next case, whose open would otherwise return 0 without looking at its
    // broken disk.
    dcr_sys_destroy(nullptr);
  }
}

TEST(DcrSys, EmptyPathTooManyDisksAndHeader258) {
  DcrClose close;
  Opened o = open_path("");
  EXPECT_EQ(o.rc, -13307);
  EXPECT_EQ(o.msg, "dcr file path is empty\n");
  // The length counts the newline but not the NUL.
  EXPECT_EQ(o.msglen, 23);

  TempDir t("dcrsys2");
  Image img = good_image();
  ASSERT_TRUE(write_single(t / "reg.asm", 4099, &img));
  ASSERT_TRUE(write_single(t / "reg2.asm", 4099, &img));
  // The path names just reg.asm, yet the open fails because of reg2.asm beside it: the directory
  // is searched for further registry disks.
  o = open_path(t / "reg.asm");
  EXPECT_EQ(o.rc, -11055);
  EXPECT_EQ(o.msg, "Too many dcr disks\n");
  EXPECT_EQ(o.msglen, 19);

  // A new directory is needed, since the first one still holds two disks.
  TempDir u("dcrsys3");
  Image old = good_image(258);
  old.hdr()[20] ^= 1;  // not checked below 259
  ASSERT_TRUE(write_single(u / "reg.asm", 4099, &old));
  o = open_path(u / "reg.asm");
  EXPECT_EQ(o.rc, 0) << o.msg;
  EXPECT_EQ(dcr_get_dcr_mode(), 0);  // mode read as 0 below 260
}

TEST(DcrSys, LoadReadsTheImageAndFlushWritesOnlyItsRange) {
  DcrClose close;
  TempDir t("dcrsysl");
  const std::string p = t / "reg.asm";
  Image img = good_image();
  ASSERT_TRUE(write_single(p, 4100, &img));
  ASSERT_EQ(open_path(p).rc, 0);
  // The image starts at 8 MiB, plus the 1 MiB shift of a 4100 disk.
  const uint64_t base = 9 * MIB;

  // Another node changes group 1 on disk; a load of that block sees it.
  img.group(1, 4, "GRP_DB2", {0});
  ASSERT_TRUE(pwrite_at(p, base + 8192, img.grp(1), 4096));
  dcr_sys_enter();
  // The offset 8192 counts from the start of the image, not of the disk; the load itself adds the
  // 9 MiB.
  dcr_load_from_disk(global_dcr_sys.image + 8192, 8192, 4096);
  dcr_sys_exit();
  EXPECT_EQ(std::memcmp(global_dcr_sys.image + 8192, img.grp(1), 4096), 0);

  // Another node changes group 0 on disk; this process flushes 100 bytes
  // inside the endpoint area: only that sector goes out.
  img.group(0, 2, "OTHER", {0});
  // This change is not loaded, so memory still holds the old group 0. A flush of more than the
  // requested range would put the old block back on the disk.
  ASSERT_TRUE(pwrite_at(p, base + 4096, img.grp(0), 4096));
  dcr_sys_enter();
  std::memset(global_dcr_sys.image + 0x101000 + 600, 0x5A, 100);
  // Bytes 600 to 699 of the endpoint area lie within its sector 512 to 1023, so the 100 bytes go
  // out as that one sector.
  dcr_flush_to_disk(0x101000 + 600, 100);
  dcr_sys_exit();
  auto disk = pread_at(p, base, IMAGE_SIZE);
  ASSERT_EQ(disk.size(), IMAGE_SIZE);
  EXPECT_EQ(std::memcmp(disk.data() + 4096, img.grp(0), 4096), 0);
  // The full sector is compared, so the bytes around the 100 changed ones must have been written
  // from the image unharmed.
  EXPECT_EQ(std::memcmp(disk.data() + 0x101000 + 512, global_dcr_sys.image + 0x101000 + 512, 512), 0);
  EXPECT_EQ(disk[0x101000 + 600], 0x5A);
  EXPECT_EQ(disk[0x101000 + 1024], img.b[0x101000 + 1024]);
}

// The fatal stop prints its text, then ends the child.
[[noreturn]] void printing_halt(const char* msg, i32 code) {
  fprintf(stderr, "halt(%d): %s", code, msg);
  // _exit does not flush stdio, and the parent matches its pattern against what reached stderr.
  fflush(stderr);
  _exit(3);
}

TEST(DcrSysDeath, FailedReadOrWriteHalts) {
  // In this style the child runs the test binary again from the start of this test, instead of
  // going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir t("dcrsysh");
  const std::string p = t / "reg.asm";
  Image img = good_image();
  ASSERT_TRUE(write_single(p, 4099, &img));
  auto load_failing = [&] {
    if (dcr_sys_init(nullptr, p.c_str(), nullptr, nullptr, nullptr) != 0) _exit(9);
    // The hooks go in after the open, which needs working reads; a failed open would show as exit
    // code 9. Nothing is restored, because the changes end with the child.
    g_os_sysfn.halt = printing_halt;
    g_os_fio.pread = [](int, void*, size_t, off_t) -> ssize_t { errno = EIO; return -1; };
    dcr_load_from_disk(global_dcr_sys.image, 0, 4096);
  };
  // A failed read halts with the same opening text as a failed write, so the code tells them
  // apart: -4601 here, -4548 for the write.
  EXPECT_EXIT(load_failing(), testing::ExitedWithCode(3),
              "halt\\(-4601\\): \\[!!!QZX INFO!!!\\]flush dcr file fail, suggest to check shared storage.");
  auto flush_failing = [&] {
    if (dcr_sys_init(nullptr, p.c_str(), nullptr, nullptr, nullptr) != 0) _exit(9);
    g_os_sysfn.halt = printing_halt;
    // Reads keep working in this child, so the halt can come from the write alone.
    g_os_fio.pwrite = [](int, const void*, size_t, off_t) -> ssize_t { errno = EIO; return -1; };
    dcr_flush_to_disk(4096, 4096);
  };
  EXPECT_EXIT(flush_failing(), testing::ExitedWithCode(3),
              "halt\\(-4548\\): \\[!!!QZX INFO!!!\\]flush dcr file fail");
}

}  // namespace
