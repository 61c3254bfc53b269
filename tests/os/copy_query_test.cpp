// File copies (rounds, fail-if-exists, and never a part-written destination
// after a failing write, a shrinking source or a killed copier), back-end
// creation times, and persistent memory over the system's libpmem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_backend.h"
#include "os/os_file_internal.h"
#include "os_test_support.h"
#include "qz/os.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

struct FioGuard {
  os_fio_table saved = g_os_fio;
  ~FioGuard() { g_os_fio = saved; }
};

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path.empty());
    dir_ = work_.path;
    src_ = dir_ / "src";
    dst_ = dir_ / "dst";
  }
  // The names in the directory: nothing but what the test made may remain.
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(dir_)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  TempDir work_{"qz_copy_"};
  fs::path dir_, src_, dst_;
};

int no_tmpfile_open(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return open(path, flags, mode);
}

std::vector<u32> g_reads;
int g_writes = 0;
int g_fail_write_at = 0;
const char* g_shrink = nullptr;

ssize_t counting_pread(int fd, void* buf, size_t n, off_t off) {
  g_reads.push_back(static_cast<u32>(n));
  if (g_shrink != nullptr && g_reads.size() == 2) truncate(g_shrink, 100);
  return pread(fd, buf, n, off);
}

ssize_t failing_pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (++g_writes == g_fail_write_at) {
    errno = ENOSPC;
    return -1;
  }
  return pwrite(fd, buf, n, off);
}

TEST_F(CopyTest, CopiesInRoundsAndHonoursFailIfExists) {
  FioGuard g;
  g_os_fio.pread = counting_pread;
  g_reads.clear();
  g_shrink = nullptr;
  std::string data = bytes(8193, 1);
  spit(src_, data);
  ASSERT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 1), 1);
  EXPECT_EQ(slurp(dst_), data);
  EXPECT_EQ(g_reads, (std::vector<u32>{8192, 1}));
  EXPECT_EQ(fs::status(dst_).permissions() & fs::perms::owner_write, fs::perms::owner_write);

  spit(dst_, "old");
  EXPECT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 1), 0);
  EXPECT_EQ(slurp(dst_), "old");
  EXPECT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 0), 1);
  EXPECT_EQ(slurp(dst_), data);

  spit(src_, "");
  EXPECT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 0), 1);
  EXPECT_EQ(slurp(dst_), "");
  EXPECT_EQ(os_file_copy((dir_ / "missing").c_str(), dst_.c_str(), 0), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"dst", "src"}));

  // Without unnamed temporary files: a named one beside the destination.
  SysfnGuard sg;
  g_os_sysfn.open = no_tmpfile_open;
  spit(src_, data);
  EXPECT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 1), 0);
  EXPECT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 0), 1);
  EXPECT_EQ(slurp(dst_), data);
  fs::remove(dst_);
  EXPECT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 1), 1);
  EXPECT_EQ(slurp(dst_), data);
  EXPECT_EQ(names(), (std::vector<std::string>{"dst", "src"}));
}

// Each failure leaves the destination absent or with its old bytes.
TEST_F(CopyTest, FailuresLeaveNoPartialDestination) {
  struct Case {
    const char* what;
    bool dest_exists;
    bool shrink;
    bool no_unnamed;  // the file system refuses unnamed temporary files
  } cases[] = {{"full disk, new", false, false, false},
               {"full disk, existing", true, false, false},
               {"shrinking source, new", false, true, false},
               {"shrinking source, existing", true, true, false},
               {"named temporary, full disk", true, false, true},
               {"named temporary, shrinking source", false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FioGuard g;
    SysfnGuard sg;
    LogCapture log;
    if (c.no_unnamed) g_os_sysfn.open = no_tmpfile_open;
    g_os_fio.pread = counting_pread;
    g_os_fio.pwrite = failing_pwrite;
    g_reads.clear();
    g_writes = 0;
    g_fail_write_at = c.shrink ? 0 : 2;
    g_shrink = c.shrink ? src_.c_str() : nullptr;
    fs::remove(dst_);
    spit(src_, bytes(3 * 8192, 2));
    if (c.dest_exists) spit(dst_, "old bytes");
    EXPECT_EQ(os_file_copy(src_.c_str(), dst_.c_str(), 0), 0);
    if (c.dest_exists) {
      EXPECT_EQ(slurp(dst_), "old bytes");
      EXPECT_EQ(names(), (std::vector<std::string>{"dst", "src"}));
    } else {
      EXPECT_EQ(names(), (std::vector<std::string>{"src"}));
    }
    g_shrink = nullptr;
  }
}

TEST_F(CopyTest, KilledCopierLeavesTheOldDestination) {
  spit(src_, bytes(4 * 8192, 3));
  spit(dst_, "old bytes");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_writes = 0;
    g_os_fio.pwrite = [](int fd, const void* buf, size_t n, off_t off) -> ssize_t {
      if (++g_writes == 3) raise(SIGKILL);
      return pwrite(fd, buf, n, off);
    };
    os_file_copy(src_.c_str(), dst_.c_str(), 0);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(slurp(dst_), "old bytes");
  EXPECT_EQ(names(), (std::vector<std::string>{"dst", "src"}));
}

TEST(BackendQuery, CreationTimesAndWithoutConnection) {
  i64 c = 0, m = 0;
  EXPECT_EQ(os_asm_get_file_create_time("+g/f", &c, &m), 0);
  EXPECT_EQ(os_dfs_get_file_create_time("$/f", &c, &m), 0);
  EXPECT_EQ(os_file_path_is_asmdisk("+g/f"), 0);
  SysfnGuard sg;
  FakeBackend fb;
  fb.install();
  fb.files["+g/f"] = {};
  fb.dirs.insert("+g/d");
  fb.files["/f"] = {};
  fb.dirs.insert("/d");
  EXPECT_EQ(os_asm_get_file_create_time("+g/f", &c, &m), 1);
  EXPECT_EQ(c, 11);
  EXPECT_EQ(m, 22);
  EXPECT_EQ(os_asm_get_file_create_time("+g/d", &c, nullptr), 0);
  EXPECT_EQ(os_asm_get_file_create_time("+g/none", nullptr, nullptr), 0);
  c = m = 0;
  EXPECT_EQ(os_dfs_get_file_create_time("$/f", &c, &m), 1);
  EXPECT_EQ(c, 11);
  EXPECT_EQ(os_dfs_get_file_create_time("$/d", &c, &m), 0);
  EXPECT_EQ(os_file_copy("+g/f", "+g/h", 1), 0) << "the fake registers no copy entry";
}

i32 fail_write_log(void*, i64, i64, i64, i64, i64) { return -77; }
i32 fail_ep_lsn(void*, i64*, i64*) { return -78; }

void rlog_write_failing() {
  SysfnGuard sg;
  use_printing_halt();
  FakeBackend fb;
  fb.install();
  os_dfs_file_write_log = reinterpret_cast<os_be_fn>(fail_write_log);
  os_file_rlog_write(1, 2, 100, 200, 5);
}

void ep_lsn_failing() {
  SysfnGuard sg;
  use_printing_halt();
  FakeBackend fb;
  fb.install();
  os_dfs_adjust_ep_lsn = reinterpret_cast<os_be_fn>(fail_ep_lsn);
  i64 lsn = 0;
  i64 seq = 0;
  os_file_get_dfs_ep_lsn(&lsn, &seq);
}

TEST(BackendQueryDeathTest, RedoLogAndEndPointFailuresHalt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(rlog_write_failing(), "halt\\(-77\\): os_dfs_rlog_write error! min_lsn: 100, max_lsn: 200, \\[CODE: -77\\]");
  EXPECT_DEATH(ep_lsn_failing(), "halt\\(-78\\): os_dfs_get_cur_ep_lsn error! \\[CODE: -78\\]");
}

TEST(Pmem, OrdinaryFileIsRefusedForcedFileIsWritten) {
  EXPECT_EQ(os_pmem_map_file("/nonexistent", nullptr), nullptr) << "before loading";
  if (!os_pmem_load_lib()) GTEST_SKIP() << "libpmem is not installed";
  TempDir dir("qz_pmem_");
  const std::string file = dir.put("f", std::string(8192, '\0'));
  const char* tmpl = file.c_str();
  unsetenv("PMEM_IS_PMEM_FORCE");
  u64 len = 0;
  auto maps = [] { return slurp("/proc/self/maps"); };
  EXPECT_EQ(os_pmem_map_file(tmpl, &len), nullptr);
  EXPECT_EQ(maps().find(tmpl), std::string::npos) << "nothing stays mapped";
  os_pmem_lib_deinit();

  // The library reads the variable once, at its first load: a fresh process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("PMEM_IS_PMEM_FORCE", "1", 1);
    if (os_pmem_load_lib() != 1) _exit(1);
    void* base = os_pmem_map_file(tmpl, &len);
    if (base == nullptr || len != 8192) _exit(2);
    os_pmem_write_by_offset(base, 4000, "persist", 7);
    os_pmem_flush();
    char back[8] = {};
    os_pmem_read_by_offset(base, 4000, back, 7);
    if (strcmp(back, "persist") != 0) _exit(3);
    if (os_pmem_unmap(base, len) != 0) _exit(4);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(tmpl).substr(4000, 7), "persist");
}

}  // namespace
