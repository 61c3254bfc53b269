// Processor counts and the container limit, read from fixture trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "os/os_cpu.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A throw-away system tree: path below the root -> file content.
class CpuTree : public ::testing::Test {
 protected:
  TempDir dir_{"qz_cpu_"};
  const fs::path root = dir_.path;
  void TearDown() override { os_cpu_set_root(""); }
  void make(const std::map<std::string, std::string>& files) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (auto& [path, text] : files) dir_.put(path.substr(1), text);
    os_cpu_set_root(root.c_str());
  }
};

const char* k_cpuinfo =
    "processor\t: 0\nphysical id\t: 0\ncpu cores\t: 2\n\n"
    "processor\t: 1\nphysical id\t: 0\ncpu cores\t: 2\n\n"
    "PROCESSOR\t: 2\nphysical id\t: 3\ncpu cores\t: 4\n\n"
    "processor\t: 3\nphysical id\t: 1\ncpu cores\t: 4\n";

TEST_F(CpuTree, CountsFromCpuinfo) {
  make({{"/proc/cpuinfo", k_cpuinfo}});
  EXPECT_EQ(cpu_get_cpu_num(), 4);
  EXPECT_EQ(cpu_get_core_num(), 2);    // first "cpu cores" line
  EXPECT_EQ(cpu_get_socket_num(), 4);  // largest physical id + 1
  // Kept after the first reading.
  fs::remove(root / "proc/cpuinfo");
  EXPECT_EQ(cpu_get_cpu_num(), 4);
  EXPECT_EQ(cpu_get_core_num(), 0);  // not kept: the file is gone
}

TEST_F(CpuTree, MissingOrEmptyFacts) {
  make({{"/proc/cpuinfo", "model name : x\ncpu cores : 0\n"}});
  EXPECT_EQ(cpu_get_cpu_num(), 1);  // no processor lines
  EXPECT_EQ(cpu_get_core_num(), 1);
  EXPECT_EQ(cpu_get_socket_num(), 1);
  make({});
  EXPECT_EQ(cpu_get_cpu_num(), 1);
  std::string missing = (root / "proc/cpuinfo").string();
  EXPECT_EQ(cpu_get_cpu_num_low(missing.c_str(), "processor", 9), -1);
  EXPECT_EQ(cpu_get_core_num_low(missing.c_str(), "cpu cores", 9), 0);
  EXPECT_EQ(cpu_get_socket_num_low(missing.c_str(), "physical id", 11), 0);
}

TEST_F(CpuTree, OverlongLineCountsOnce) {
  // The tail of a line longer than 2047 characters is not a line of its own.
  std::string text = "flags : " + std::string(2100, 'x') + "processor : 9\nprocessor : 0\n";
  make({{"/proc/cpuinfo", text}});
  EXPECT_EQ(cpu_get_cpu_num(), 1);
}

TEST(OsCpu, ValueOfListItem) {
  struct Case {
    const char* text;
    i32 want;
  };
  const Case cases[] = {{"0-3", 4}, {"8", 1}, {"10-11", 2}, {"7-7", 1}, {"", 0}, {"5-2", 0}, {"x", 0}, {"1-", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(cpu_get_value_of_str(c.text, static_cast<i32>(strlen(c.text))), c.want) << c.text;
  EXPECT_EQ(cpu_get_value_of_str("0-3,9", 3), 4);  // only the given length
}

TEST_F(CpuTree, ContainerLimit) {
  struct Case {
    const char* cpus;
    const char* period;
    const char* quota;
    i32 want;
  };
  const Case cases[] = {
      {"0-3,10-11,8\n", "100000\n", "200000\n", 2},  // 7 in the set, quota of 2
      {"0-3,10-11,8\n", "100000\n", "-1\n", 7},      // no quota
      {"0-3,10-11,8\n", "100000\n", "50000\n", 1},   // quota below one processor
      {"0-1\n", "100000\n", "800000\n", 2},          // the set is smaller
      {"0-3\n", "0\n", "100000\n", 1},               // period 0 gives 0, then 1
      {"\n", "100000\n", "-1\n", 1},                 // empty set
  };
  for (const Case& c : cases) {
    make({{"/proc/cpuinfo", k_cpuinfo},
          {"/sys/fs/cgroup/cpuset/cpuset.cpus", c.cpus},
          {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", c.period},
          {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", c.quota}});
    EXPECT_EQ(cpu_get_in_containered(), c.want) << c.cpus << " " << c.quota;
  }
  // Without the cgroup files: the processor count.
  make({{"/proc/cpuinfo", k_cpuinfo}, {"/sys/fs/cgroup/cpuset/cpuset.cpus", "0-1\n"}});
  EXPECT_EQ(cpu_get_in_containered(), 4);
}

TEST_F(CpuTree, FileValueIsFirstLine) {
  make({{"/f", "first line\r\nsecond\n"}});
  char buf[64];
  EXPECT_EQ(cpu_get_file_val((root / "f").c_str(), buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "first line");
  EXPECT_EQ(cpu_get_file_val((root / "missing").c_str(), buf, sizeof buf), 0);
}

}  // namespace
