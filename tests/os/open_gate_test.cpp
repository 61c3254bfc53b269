// The open gate: no file of the OS layer or the event log is ever handed
// descriptor 0, 1 or 2, every open of those layers goes through the gate,
// and each file system call of the system-call table can be made to fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_file.h"
#include "os/os_open.h"
#include "os/os_print.h"
#include "os_test_support.h"
#include "support/source_text.h"
#include "support/temp_dir.h"

namespace {

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool std_fds_closed() { return !fd_open(0) && !fd_open(1) && !fd_open(2); }

// With the standard descriptors closed, every open of the gate (and of the
// wrappers and file operations above it) gets a descriptor above 2, and
// the standard descriptors are closed again afterwards.  Run in a child:
// the test process keeps its own standard streams.
TEST(OpenGate, NeverHandsOutTheStandardDescriptors) {
  TempDir t;
  const std::string existing = t / "existing", fresh = t / "fresh", data = t / "data";
  write_file(existing, "0123456789");
  EXPECT_EXIT(
      {
        SysfnGuard guard;
        LogCapture log;
        close(0);
        close(1);
        close(2);
        bool ok = true;
        int a = os_open_gate(existing.c_str(), O_RDONLY | O_CLOEXEC, 0, "probe");
        ok = ok && a > 2 && std_fds_closed();
        // An exclusive create is reopened, not created twice (which would fail).
        int b = os_open_gate(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644, nullptr);
        ok = ok && b > 2 && std_fds_closed() && path_exists(fresh);
        close(a);
        close(b);
        FILE* f = os_fopen_gate(existing.c_str(), "r");
        ok = ok && f != nullptr && fileno(f) > 2 && std_fds_closed();
        if (f) fclose(f);
        DIR* d = os_opendir_gate(t.path.c_str());
        ok = ok && d != nullptr && dirfd(d) > 2 && std_fds_closed();
        if (d) closedir(d);
        int c = aq_open_3_inner(existing.c_str(), O_RDONLY, 0);
        ok = ok && c > 2 && std_fds_closed();
        close(c);
        FILE* g = aq_fopen_inner(existing.c_str(), "r");
        ok = ok && g != nullptr && fileno(g) > 2 && std_fds_closed();
        if (g) fclose(g);
        os_handle h = os_file_create(nullptr, data.c_str(), 8192, 0);
        ok = ok && h > 2 && std_fds_closed();
        os_file_close(h);
        os_handle r = os_file_open_low_real(data.c_str(), 0, 0, 1, 0);
        ok = ok && r > 2 && std_fds_closed();
        os_file_close(r);
        // Each low descriptor held is told with the caller's name.
        ok = ok && log.has(EL_INFO, "probe, handle = 0, file_path: " + existing) &&
             log.has(EL_INFO, "probe, handle = 2, file_path: " + existing);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OpenGate, StreamModes) {
  TempDir t;
  const std::string p = t / "f";
  struct Case {
    const char* mode;
    const char* write;
    const char* after;  // content after writing; null: the open fails
  };
  const Case cases[] = {
      {"r", nullptr, "abc"},   {"r+", "X", "Xbc"}, {"rb+", "X", "Xbc"}, {"w", "XY", "XY"},
      {"w+", "XY", "XY"},      {"a", "XY", "abcXY"}, {"a+", "XY", "abcXY"}, {"ae", "XY", "abcXY"},
      {"wx", nullptr, nullptr}, {"q", nullptr, nullptr}, {"r?", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    write_file(p, "abc");
    errno = 0;
    FILE* f = os_fopen_gate(p.c_str(), c.mode);
    if (c.after == nullptr) {
      EXPECT_EQ(f, nullptr);
      EXPECT_NE(errno, 0);
      continue;
    }
    ASSERT_NE(f, nullptr);
    if (c.write) {
      EXPECT_GE(fputs(c.write, f), 0);
    }
    fclose(f);
    EXPECT_EQ(read_file(p), c.after);
  }
  EXPECT_EQ(os_fopen_gate((t / "missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  FILE* f = os_fopen_gate((t / "new").c_str(), "we");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  fclose(f);
}

// Each file call of the system-call table fails once; the operation above
// it reports the failure as it does for a real one, and the next call
// succeeds.
template <int Err>
struct fail_once {
  static inline int left = 0;
  static bool take() {
    if (left == 0) return false;
    --left;
    errno = Err;
    return true;
  }
  static int open(const char* p, int f, mode_t m) { return take() ? -1 : os_sys_open(p, f, m); }
  static int close(int fd) { return take() ? -1 : ::close(fd); }
  static int fstat(int fd, struct stat* st) { return take() ? -1 : ::fstat(fd, st); }
  static int ftruncate(int fd, off_t n) { return take() ? -1 : ::ftruncate(fd, n); }
  static int unlink(const char* p) { return take() ? -1 : ::unlink(p); }
};

struct SeamTest : ::testing::Test {
  SysfnGuard guard;
  LogCapture log;
  TempDir t;
  std::string path = t / "file";
  void SetUp() override { write_file(path, "0123456789"); }
};

TEST_F(SeamTest, OpenFailsOnce) {
  using f = fail_once<EACCES>;
  g_os_sysfn.open = f::open;
  f::left = 1;
  EXPECT_EQ(os_file_open_normal_rw(path.c_str(), 1), -1);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_open_normal_rw error! path: '" + path + "', code: 13, desc: Permission denied"));
  os_handle h = os_file_open_normal_rw(path.c_str(), 1);
  EXPECT_GT(h, 2);
  EXPECT_EQ(os_file_close_normal(h), 1);
}

TEST_F(SeamTest, CloseFailsOnce) {
  using f = fail_once<EIO>;
  os_handle h = os_file_open_normal_rw(path.c_str(), 1);
  ASSERT_GT(h, 2);
  g_os_sysfn.close = f::close;
  f::left = 1;
  EXPECT_EQ(os_file_close_normal(h), 0);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_close_normal error! code: 5, handle: " + std::to_string(h)));
  EXPECT_EQ(os_file_close_normal(h), 1);  // the descriptor was left open: this close takes it
  EXPECT_FALSE(fd_open(h));
}

TEST_F(SeamTest, FstatFailsOnce) {
  using f = fail_once<EIO>;
  g_os_sysfn.fstat = f::fstat;
  f::left = 1;
  // An open file whose status cannot be read is not taken for a regular
  // file: it is closed again and the open fails.
  EXPECT_EQ(os_file_open_normal_rw(path.c_str(), 1), -1);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_open_normal_rw error! path: '" + path + "', code: 5, desc: Input/output error"));
  os_handle h = os_file_open_normal_rw(path.c_str(), 1);
  ASSERT_GT(h, 2);
  EXPECT_EQ(os_file_size_in_bytes(h), 10u);
  EXPECT_EQ(os_file_close_normal(h), 1);
}

TEST_F(SeamTest, FtruncateFailsOnce) {
  using f = fail_once<EIO>;
  os_handle h = os_file_open_normal_rw(path.c_str(), 1);
  ASSERT_GT(h, 2);
  g_os_sysfn.ftruncate = f::ftruncate;
  f::left = 1;
  EXPECT_EQ(os_file_trunc_normal(h, 4), 0);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_trunc_normal [SetEndOfFile] error! handle: " + std::to_string(h) +
                                    ", offset: 4, code: 5, desc: Input/output error"));
  EXPECT_EQ(os_file_size_in_bytes(h), 10u);
  EXPECT_EQ(os_file_trunc_normal(h, 4), 1);
  EXPECT_EQ(os_file_size_in_bytes(h), 4u);
  EXPECT_EQ(os_file_close_normal(h), 1);
}

TEST_F(SeamTest, UnlinkFailsOnce) {
  using f = fail_once<EACCES>;
  g_os_sysfn.unlink = f::unlink;
  f::left = 1;
  EXPECT_EQ(os_file_delete(path.c_str()), 0);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_delete file error! name: " + path + ", code: 13, desc: Permission denied"));
  EXPECT_TRUE(path_exists(path));
  EXPECT_EQ(os_file_delete(path.c_str()), 1);
  EXPECT_FALSE(path_exists(path));
}

// ---- one gate -----------------------------------------------------------------

// No file of the OS layer or the event log opens a file or directory but
// the gate: no system open, creat, stream or directory-stream open, and no
// call of the table's open entry.
TEST(OpenGate, IsTheOnlyOpenOfTheOsLayerAndTheEventLog) {
  const std::regex call(
      R"((?:^|[^\w.>])(open|open64|openat|openat2|creat|creat64|fopen|fopen64|freopen|fdopen|opendir|)"
      R"(fdopendir|setmntent|mkstemp|mkostemp|tmpfile)\s*\(|sysfn\s*\.\s*open\s*\()");
  const std::filesystem::path src = std::filesystem::path(QZ_SOURCE_DIR) / "src";
  int files = 0;
  for (const char* module : {"os", "elog"}) {
    for (const auto& e : std::filesystem::directory_iterator(src / module)) {
      const std::string rel = e.path().lexically_relative(src).string();
      if (rel == "os/os_open.cpp") continue;  // the gate itself
      ++files;
      const std::string text = code_only(slurp(e.path()));
      std::smatch m;
      EXPECT_FALSE(std::regex_search(text, m, call)) << rel << " opens outside the gate: " << m.str();
    }
  }
  EXPECT_GT(files, 40);
  // The gate really is where the opens are.
  EXPECT_TRUE(std::regex_search(code_only(slurp(src / "os/os_open.cpp")), call));
}

}  // namespace
