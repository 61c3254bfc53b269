// Machine-fact readers over fixture trees: /proc, /sys and /etc files are
// read below a test root.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/os_mem.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class SysFacts : public ::testing::Test {
 protected:
  // Must stay declared before root, which is initialised from its path; members are constructed in
  // declaration order.
  TempDir dir_{"qz_sysinfo_"};
  const fs::path root = dir_.path;
  void SetUp() override { os_sysinfo_set_root(root.c_str()); }
  // Runs before the members are destroyed, so the readers leave the test root while root and the
  // directory still exist.
  void TearDown() override { os_sysinfo_set_root(nullptr); }
  // Drops the leading slash so that "/proc/stat" becomes a path relative to the test directory.
  // rel must not be empty, as substr(1) would throw.
  void put(const std::string& rel, const std::string& text) { dir_.put(rel.substr(1), text); }
  void put_cgroup(const std::string& limit, const std::string& usage, const std::string& sw_limit,
                  const std::string& sw_usage) {
    put("/sys/fs/cgroup/memory/memory.limit_in_bytes", limit);
    put("/sys/fs/cgroup/memory/memory.usage_in_bytes", usage);
    put("/sys/fs/cgroup/memory/memory.memsw.limit_in_bytes", sw_limit);
    put("/sys/fs/cgroup/memory/memory.memsw.usage_in_bytes", sw_usage);
  }
};

}  // namespace

TEST_F(SysFacts, MeminfoKeysWithinTheFirst1020Bytes) {
  EXPECT_EQ(os_mem_installed(), 0u);  // no file
  std::string text =
      "MemTotal:       16318412 kB\nMemFree:         1204360 kB\nBuffers:          204800 kB\n"
      "Cached:          1024000 kB\n";
  // "Late" lies inside the first 1020 bytes, its number beyond them.
  text += std::string(1012 - text.size(), 'x') + "\nLate:      77 kB\nGone: 5 kB\n";
  // The padding ends at byte 1012, so "Late:" takes bytes 1013 to 1017 and its number starts at
  // 1024. A key cut off from its number reads as 0, like a missing key.
  put("/proc/meminfo", text);
  EXPECT_EQ(os_mem_installed(), 16318412u);
  EXPECT_EQ(os_mem_get_free_space(), 1204360u);
  EXPECT_EQ(os_mem_get_mem_info("Cached"), 1024000u);
  EXPECT_EQ(os_mem_get_mem_info("SwapTotal"), 0u);
  EXPECT_EQ(os_mem_get_mem_info("Late"), 0u);
  EXPECT_EQ(os_mem_get_mem_info("Gone"), 0u);
}

TEST_F(SysFacts, MachineMemoryUsedExcludesBuffersAndCache) {
  put("/proc/meminfo", "MemTotal: 1 kB\nBuffers: 0 kB\nCached: 0 kB\n");
  u64 t, u, f, st, sf;
  os_mem_info_get(&t, &u, &f, &st, &sf);
  EXPECT_GT(t, 0u);
  EXPECT_LE(f, t);
  EXPECT_LE(u, t);
  // Buffers and cache larger than the machine: used clamps at 0.
  put("/proc/meminfo", "Buffers: 99999999999 kB\nCached: 1 kB\n");
  os_mem_info_get(&t, &u, &f, &st, &sf);
  // The figures are unsigned, so without the clamp the subtraction would wrap to a huge value.
  EXPECT_EQ(u, 0u);
}

TEST_F(SysFacts, ContainerLimitsOrMachineFigures) {
  u64 t, u, f, st, sf;
  // Free is limit minus usage: 1 GiB - 256 MiB = 805306368, and for the swap pair 2 GiB - 512 MiB
  // = 1610612736.
  put_cgroup("1073741824\n", "268435456\n", "2147483648\n", "536870912\n");
  os_mem_info_get_in_containered(&t, &u, &f, &st, &sf);
  EXPECT_EQ(t, 1073741824u);
  EXPECT_EQ(u, 268435456u);
  EXPECT_EQ(f, 805306368u);
  EXPECT_EQ(st, 2147483648u);
  EXPECT_EQ(sf, 1610612736u);

  u64 mt, mu, mf, mst, msf;
  os_mem_info_get(&mt, &mu, &mf, &mst, &msf);
  // The large number is 2^63 - 4096, which the kernel reports for a memory cgroup without a limit.
  // Only the totals are compared below, since used and free can change between two calls.
  const char* no_limit_cases[][4] = {
      {"9223372036854771712\n", "1000\n", "9223372036854771712\n", "1000\n"},  // no limit
      {"junk\n", "1000\n", "2000\n", "1000\n"},                                 // unreadable number
  };
  for (auto& c : no_limit_cases) {
    put_cgroup(c[0], c[1], c[2], c[3]);
    os_mem_info_get_in_containered(&t, &u, &f, &st, &sf);
    EXPECT_EQ(t, mt);
    EXPECT_EQ(st, mst);
  }
  // The valid limit is written back, so the one missing file is the only reason left for falling
  // back to the machine figures.
  fs::remove(root / "sys/fs/cgroup/memory/memory.memsw.usage_in_bytes");
  put("/sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n");
  os_mem_info_get_in_containered(&t, &u, &f, &st, &sf);
  EXPECT_EQ(t, mt);
}

TEST_F(SysFacts, LoadAverages) {
  float a = -1, b = -1, c = -1;
  os_load_info_get(&a, &b, &c);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(c, 0.0f);
  put("/proc/loadavg", "0.50 1.25 2.00 1/123 4567\n");
  os_load_info_get(&a, &b, &c);
  EXPECT_FLOAT_EQ(a, 0.5f);
  EXPECT_FLOAT_EQ(b, 1.25f);
  EXPECT_FLOAT_EQ(c, 2.0f);
}

TEST_F(SysFacts, ProcessorRatesBetweenTwoReadings) {
  EXPECT_EQ(os_total_jiffies("cpu  1 2 3 4 5 6 7 8 9 10", 4), 10u);
  // Ten values are asked for, but the sum stops after the seventh: 1 + 2 + ... + 7 = 28, not 55.
  EXPECT_EQ(os_total_jiffies("cpu  1 2 3 4 5 6 7 8 9 10", 10), 28u);

  float us, sy, id;
  put("/proc/stat", "cpu  100 0 50 800 10 5 5 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1\n");
  // Only sets the starting point: the rates come from the difference to the previous call, which
  // the reader keeps between calls.
  os_cpu_rate_info_get(&us, &sy, &id);
  // +100 user, +40 system (30 + 5 + 5), +60 idle over a total of +200.
  put("/proc/stat", "cpu  200 0 80 860 10 10 10 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
  os_cpu_rate_info_get(&us, &sy, &id);
  EXPECT_FLOAT_EQ(us, 50.0f);
  EXPECT_FLOAT_EQ(sy, 20.0f);
  EXPECT_FLOAT_EQ(id, 30.0f);
  // Nothing moved: all 0.
  os_cpu_rate_info_get(&us, &sy, &id);
  EXPECT_EQ(us, 0.0f);
  EXPECT_EQ(sy, 0.0f);
  EXPECT_EQ(id, 0.0f);
  // Four values: total of 4, system without the sixth and seventh.
  put("/proc/stat", "cpu 10 0 10 80\ncpu0 1 2 3 4\n");
  // Takes a new starting point in the four-value form. The next reading adds 10 + 0 + 20 + 70 =
  // 100, so the rates equal the differences.
  os_cpu_rate_info_get(&us, &sy, &id);
  put("/proc/stat", "cpu 20 0 30 150\ncpu0 1 2 3 4\n");
  os_cpu_rate_info_get(&us, &sy, &id);
  EXPECT_FLOAT_EQ(us, 10.0f);
  EXPECT_FLOAT_EQ(sy, 20.0f);
  EXPECT_FLOAT_EQ(id, 70.0f);
  fs::remove(root / "proc/stat");
  // Starting from -1 shows that zeros are really written when the file is missing; untouched
  // values would sum to -3.
  us = sy = id = -1;
  os_cpu_rate_info_get(&us, &sy, &id);
  EXPECT_EQ(us + sy + id, 0.0f);
}

TEST_F(SysFacts, DiskSpaceOverMountTable) {
  u64 total = 1, free_bytes = 1;
  put("/etc/mtab", "");
  os_disk_info_get(&total, &free_bytes);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(free_bytes, 0u);

  put("/etc/mtab",
      "rootfs / rootfs rw 0 0\n/dev/root / ext4 rw 0 0\n/dev/gone /no/such/mount ext4 rw 0 0\n");
  struct statvfs st;
  ASSERT_EQ(statvfs("/", &st), 0);
  os_disk_info_get(&total, &free_bytes);
  // Two lines name "/" and one a missing directory, yet the total is that of "/" counted once.
  EXPECT_EQ(total, static_cast<u64>(st.f_frsize) * st.f_blocks);
  // Other processes may write to the disk between the two statvfs calls, so free space may differ
  // by up to 64 MiB.
  EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(st.f_frsize) * st.f_bfree, 64.0 * (1 << 20));

  fs::remove(root / "etc/mtab");
  os_disk_info_get(&total, &free_bytes);
  EXPECT_EQ(total, 0u);
}

TEST_F(SysFacts, DiskUuidFromSysBlock) {
  // An ordinary file plays the device; only its last path part, qzdisk7, selects the directory
  // below /sys/block.
  fs::path dev = root / "qzdisk7";
  std::ofstream(dev) << "";
  char out[64];
  EXPECT_EQ(os_disk_uuid_get(dev.c_str(), out), 0);  // no uuid file
  EXPECT_STREQ(out, "UNKNOWN");

  put("/sys/block/qzdisk7/uuid", "6f1c-22ab");
  EXPECT_EQ(os_disk_uuid_get(dev.c_str(), out), 1);
  EXPECT_STREQ(out, "6f1c-22ab");

  put("/sys/block/qzdisk7/uuid", std::string(50, 'u'));  // only 36 bytes are read
  EXPECT_EQ(os_disk_uuid_get(dev.c_str(), out), 1);
  EXPECT_EQ(std::string(out), std::string(36, 'u'));

  put("/sys/block/qzdisk7/uuid", "");
  EXPECT_EQ(os_disk_uuid_get(dev.c_str(), out), 0);
  EXPECT_STREQ(out, "UNKNOWN");

  EXPECT_EQ(os_disk_uuid_get("/", out), 0);  // resolved path too short
  EXPECT_EQ(os_disk_uuid_get((root / "missing").c_str(), out), 0);
}

TEST_F(SysFacts, ReadWholeFileOrAPrefix) {
  std::string big;
  for (int i = 0; i < 1000; i++) big += "line " + std::to_string(i) + "\n";
  // With a 64-byte step, one byte of which is kept for the terminator, 63 * 20 makes the file end
  // exactly on a step boundary. Size 0 must still give an allocated, empty string.
  for (size_t size : {big.size(), static_cast<size_t>(63 * 20), static_cast<size_t>(0)}) {
    put("/f", big.substr(0, size));
    // A null pointer asks the reader to allocate, and the caller then releases the buffer with
    // os_free. With a buffer of its own, as below, the caller gets at most size - 1 bytes and a
    // terminator.
    char* buf = nullptr;
    i64 n = os_open_and_read_file((root / "f").c_str(), &buf, 64);
    ASSERT_EQ(n, static_cast<i64>(size));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf), big.substr(0, size));
    os_free(buf);
  }
  put("/f", big);
  char small[16];
  char* sp = small;
  EXPECT_EQ(os_open_and_read_file((root / "f").c_str(), &sp, sizeof small), 15);
  EXPECT_EQ(std::string(small), big.substr(0, 15));
  char* none = nullptr;
  EXPECT_EQ(os_open_and_read_file((root / "nothing").c_str(), &none, 64), -1);
  EXPECT_EQ(none, nullptr);
}

TEST(SysFactsText, SmallHelpers) {
  char text[] = "  \t word next";
  EXPECT_EQ(os_mem_skip_space(text), text + 4);
  // Skips leading blanks as well as the token: four blanks and the four letters of "word" give 8.
  EXPECT_EQ(os_mem_skip_token(text), text + 8);
  EXPECT_EQ(os_char_blank(' '), 1);
  EXPECT_EQ(os_char_blank('\t'), 1);
  EXPECT_EQ(os_char_blank('\n'), 0);
  timeval a{10, 250000}, b{8, 750000};
  // 2 s minus 0.5 s: the microsecond part is negative here and must be subtracted with its sign.
  EXPECT_FLOAT_EQ(os_time_dif(&a, &b), 1.5f);
  EXPECT_FLOAT_EQ(os_time_dif(&b, &a), -1.5f);
  // Starts at 1 so that the zeros expected below must have been written by the call.
  u64 v[6] = {1, 1, 1, 1, 1, 1};
  os_net_info_get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  for (u64 x : v) EXPECT_EQ(x, 0u);
}
