// Console gate, bounded aq_ wrappers and the number parsers.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "os/os_num_parse.h"
#include "os/os_print.h"
#include "support/temp_dir.h"

namespace {

// Runs fn with file descriptor fd pointed at an anonymous memory file and
// returns what was written to it.
template <class Fn>
std::string capture_fd(int fd, FILE* stream, Fn fn) {
  int tmp = memfd_create("qz_console", MFD_CLOEXEC);
  EXPECT_GE(tmp, 0);
  fflush(stream);
  int saved = dup(fd);
  dup2(tmp, fd);
  fn();
  fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::string out;
  lseek(tmp, 0, SEEK_SET);
  char b[256];
  ssize_t n;
  while ((n = read(tmp, b, sizeof b)) > 0) out.append(b, static_cast<size_t>(n));
  close(tmp);
  return out;
}

}  // namespace

TEST(ConsoleGate, SilentUntilEnabledButFilesAlwaysWritten) {
  if (aq_print_is_enable()) GTEST_SKIP() << "console already enabled in this process";
  std::string out = capture_fd(1, stdout, [] { EXPECT_EQ(aq_printf_inner("hello %d", 5), 0); });
  EXPECT_EQ(out, "");
  std::string err = capture_fd(2, stderr, [] { EXPECT_EQ(aq_fprintf_inner(stderr, "oops"), 0); });
  EXPECT_EQ(err, "");

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(aq_fprintf_inner(f, "log %s", "line"), 8);
  rewind(f);
  char buf[32] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "log line");
  fclose(f);
}

TEST(ConsoleGateDeathTest, EnabledPrintReachesTheConsole) {
  EXPECT_EXIT(
      {
        aq_enable_print();
        if (aq_print_is_enable() != 1) std::_Exit(2);
        aq_fprintf_inner(stderr, "visible %d\n", 42);
        std::_Exit(aq_printf_inner("%s", "abc") == 3 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "visible 42");
}

TEST(AqWrappers, SprintfBoundAndCount) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(aq_sprintf_inner(buf, 4, "%s", "abcdefgh"), 8);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');
  char big[16];
  EXPECT_EQ(aq_sprintf_inner(big, AQ_SIZE_UNBOUNDED, "%d-%d", 1, 2), 3);
  EXPECT_STREQ(big, "1-2");
}

// Every copy stops at the destination size; a guard byte after the
// destination must survive.
TEST(AqWrappers, CopiesNeverPassTheDestinationSize) {
  struct Area {
    char dst[8];
    char guard;
  };
  const char* src = "0123456789abcdef";

  Area a;
  std::memset(&a, '#', sizeof a);
  aq_memcpy_inner(a.dst, sizeof a.dst, src, 16);
  EXPECT_EQ(std::memcmp(a.dst, "01234567", 8), 0);
  EXPECT_EQ(a.guard, '#');

  std::memset(&a, '#', sizeof a);
  aq_memcpy_large_inner(a.dst, sizeof a.dst, src, 16);
  EXPECT_EQ(a.guard, '#');

  std::memset(&a, '#', sizeof a);
  aq_memset_inner(a.dst, sizeof a.dst, 0, 100);
  EXPECT_EQ(a.dst[7], 0);
  EXPECT_EQ(a.guard, '#');

  std::memset(&a, '#', sizeof a);
  aq_memmove_inner(a.dst, sizeof a.dst, src, 12);
  EXPECT_EQ(a.guard, '#');

  std::memset(&a, '#', sizeof a);
  EXPECT_STREQ(aq_strcpy_inner(a.dst, sizeof a.dst, src), "0123456");
  EXPECT_EQ(a.guard, '#');

  std::memset(&a, '#', sizeof a);
  aq_strcpy_inner(a.dst, sizeof a.dst, "ab");
  EXPECT_STREQ(aq_strcat_inner(a.dst, sizeof a.dst, "cdefghij"), "abcdefg");
  EXPECT_EQ(a.guard, '#');

  std::memset(&a, '#', sizeof a);
  aq_strcpy_inner(a.dst, sizeof a.dst, "ab");
  EXPECT_STREQ(aq_strncat_inner(a.dst, sizeof a.dst, "cdefghij", 2), "abcd");
  EXPECT_STREQ(aq_strncat_inner(a.dst, sizeof a.dst, "XYZW", 9), "abcdXYZ");
  EXPECT_EQ(a.guard, '#');

  // An unterminated destination is left alone rather than scanned past.
  std::memset(&a, '#', sizeof a);
  aq_strcat_inner(a.dst, sizeof a.dst, "z");
  EXPECT_EQ(a.dst[7], '#');
  EXPECT_EQ(a.guard, '#');
}

TEST(AqWrappers, RealpathChecksItsBuffer) {
  char small[2];
  EXPECT_EQ(aq_realpath_low("/tmp", small, sizeof small), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  char buf[AQ_REALPATH_BUF_SIZE];
  ASSERT_NE(aq_realpath_low("/", buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "/");
  EXPECT_EQ(aq_realpath_low("/no/such/dir/qz", buf, sizeof buf), nullptr);
  // The exported form fills a buffer of the documented size.
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(aq_realpath_inner("/tmp/../tmp/.", buf), buf);
  EXPECT_STREQ(buf, "/tmp");
  EXPECT_EQ(aq_realpath_inner("/no/such/dir/qz", buf), nullptr);
}

TEST(AqWrappers, FileRoundTrip) {
  TempDir dir("qz_aq_");
  const std::string file = dir.put("f", "");
  const char* path = file.c_str();
  FILE* f = aq_fopen_inner(path, "w+");
  ASSERT_NE(f, nullptr);
  fputs("abcdef", f);
  EXPECT_EQ(aq_fseek64_inner(f, 2, SEEK_SET), 0);
  EXPECT_EQ(aq_ftell64_inner(f), 2);
  fclose(f);
  std::string moved = std::string(path) + ".moved";
  EXPECT_EQ(aq_rename_inner(path, moved.c_str()), 0);
  EXPECT_EQ(aq_unlink_inner(moved.c_str()), 0);
  EXPECT_EQ(aq_unlink_inner(moved.c_str()), -1);
}

struct IntCase {
  const char* text;
  i64 value;
  i32 code;
  i32 code64;
};

TEST(NumberParsing, IntegerValueAndCode) {
  const IntCase cases[] = {
      {"12", 12, 0, 0},
      {"12a", 12, EC_INVALID_NUMBER, EC_INVALID_NUMBER},
      {" 12", 12, 0, 0},
      {"12 ", 12, EC_INVALID_NUMBER, EC_INVALID_NUMBER},
      {"", 0, 0, 0},
      {"abc", 0, EC_INVALID_NUMBER, EC_INVALID_NUMBER},
      {"-42", -42, 0, 0},
      {"9223372036854775807", LLONG_MAX, 0, 0},
      {"9223372036854775808", LLONG_MAX, 0, EC_DATA_OVERFLOW},
      {"-9223372036854775809", LLONG_MIN, 0, EC_DATA_OVERFLOW},
      {"99999999999999999999x", LLONG_MAX, EC_INVALID_NUMBER, EC_INVALID_NUMBER},
  };
  for (const auto& c : cases) {
    i32 code = 99, code64 = 99;
    EXPECT_EQ(qz_atoi_with_code(c.text, &code), c.value) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(qz_atoi64_with_code(c.text, &code64), c.value) << c.text;
    EXPECT_EQ(code64, c.code64) << c.text;
  }
  EXPECT_EQ(qz_atoi_with_code("7", nullptr), 7);
  EXPECT_EQ(qz_atoi64_with_code("7", nullptr), 7);
}

TEST(NumberParsing, DoubleValueAndCode) {
  struct {
    const char* text;
    i32 code;
  } cases[] = {
      {"0", 0}, {"1.5", 0}, {"1e999", EC_DATA_OVERFLOW}, {"-1e999", EC_DATA_OVERFLOW},
      {"1e-999", EC_DATA_OVERFLOW}, {"1e-310", 0}, {"1.5x", EC_INVALID_NUMBER}, {"x", EC_INVALID_NUMBER},
  };
  for (const auto& c : cases) {
    i32 code = 99;
    qz_atof_with_code(c.text, &code);
    EXPECT_EQ(code, c.code) << c.text;
  }
  i32 code = 99;
  EXPECT_EQ(qz_atof_with_code("0", &code), 0.0);
  EXPECT_EQ(qz_atof_with_code("1e-999", &code), 0.0);
  EXPECT_GT(qz_atof_with_code("1e999", &code), DBL_MAX);
  EXPECT_DOUBLE_EQ(qz_atof_with_code("2.25", nullptr), 2.25);
}
