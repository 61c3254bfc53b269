// Directory texts, working directory and environment helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "os/os_path_env.h"
#include "support/env_guard.h"

// Checks small text helpers at their limits, mostly by looking at both the return value and the
// bytes left in the caller's buffer. The buffer writers answer 1 when the result fits and 0 when
// they refuse. Tests prefill buffers with marker text to show what a refused call left alone. The
// working directory and the variables belong to the whole process, so they are changed while a
// guard object is in scope.
TEST(PathEnd, CutAndAdd) {
  // At most one trailing separator goes, so "a//" becomes "a/"; a backslash counts as one too, and
  // a lone "/" stays.
  struct {
    const char* in;
    const char* cut;
  } cuts[] = {{"/", "/"}, {"a/", "a"}, {"a//", "a/"}, {"a\\", "a"}, {"abc", "abc"}, {"", ""}};
  for (const auto& c : cuts) {
    char b[16];
    std::strcpy(b, c.in);
    cut_path_end_dir(b);
    EXPECT_STREQ(b, c.cut) << c.in;
  }

  char b[300];
  std::strcpy(b, "/");
  EXPECT_EQ(add_path_end_dir(b), 1);
  EXPECT_STREQ(b, "/");
  std::strcpy(b, "/a/");
  EXPECT_EQ(add_path_end_dir(b), 1);
  EXPECT_STREQ(b, "/a/");
  std::strcpy(b, "/a");
  EXPECT_EQ(add_path_end_dir(b), 1);
  EXPECT_STREQ(b, "/a/");
  b[0] = '\0';
  EXPECT_EQ(add_path_end_dir(b), 0);

  // The limit applies to the result: 255 characters plus the slash make 256, with the slash at
  // index 255, while 256 characters are refused and keep their length.
  std::string s255(255, 'x');
  std::strcpy(b, s255.c_str());
  EXPECT_EQ(add_path_end_dir(b), 1);
  EXPECT_EQ(std::strlen(b), 256u);
  EXPECT_EQ(b[255], '/');
  std::string s256(256, 'x');
  std::strcpy(b, s256.c_str());
  EXPECT_EQ(add_path_end_dir(b), 0);
  EXPECT_EQ(std::strlen(b), 256u);

  EXPECT_EQ(path_is_root_dir("/"), 1);
  EXPECT_EQ(path_is_root_dir("//"), 0);
  EXPECT_EQ(path_is_root_dir(""), 0);
}

TEST(CurrentDir, TrailingSlashAndRoom) {
  CwdGuard guard;
  ASSERT_EQ(chdir("/"), 0);
  char b[16];
  EXPECT_EQ(get_current_dir(b, sizeof b), 1);
  EXPECT_STREQ(b, "/");

  ASSERT_EQ(chdir("/tmp"), 0);
  char real[4096];
  ASSERT_NE(getcwd(real, sizeof real), nullptr);
  size_t len = std::strlen(real);
  std::string big(len + 8, '#');
  // The path, the slash and the terminator need len + 2 bytes: for "/tmp", 6 are enough and 5 are
  // not.
  EXPECT_EQ(get_current_dir(big.data(), static_cast<u32>(len + 2)), 1);
  EXPECT_EQ(std::string(big.c_str()), std::string(real) + "/");
  // Room for the directory but not for the slash.
  std::string tight(len + 8, '#');
  EXPECT_EQ(get_current_dir(tight.data(), static_cast<u32>(len + 1)), 0);
  // Index len + 1 is the first byte beyond the size passed in, so the filler there must survive.
  EXPECT_EQ(tight[len + 1], '#');
  // Too small for the directory itself.
  EXPECT_EQ(get_current_dir(tight.data(), 2), 0);
  EXPECT_EQ(get_current_exec_dir(big.data(), static_cast<u32>(len + 2)), 1);
}

TEST(EnvPath, LengthLimits) {
  char dst[300];
  std::string v256(256, 'v');
  {
    EnvGuard g("QZ_HOME", v256.c_str());
    std::memset(dst, 0, sizeof dst);
    EXPECT_EQ(get_env_qzhome(dst), 1);
    EXPECT_EQ(std::string(dst), v256);
  }
  std::string v257(257, 'v');
  {
    EnvGuard g("QZ_SVC_PATH", v257.c_str());
    // This marker must outlast three refusals in a row: a value of 257 characters, an empty one
    // and a null one.
    std::strcpy(dst, "keep");
    EXPECT_EQ(get_env_qzsvc_path(dst), 0);
    EXPECT_STREQ(dst, "keep");
  }
  {
    EnvGuard g("QZ_SVC_PATH", "");
    EXPECT_EQ(get_env_qzsvc_path(dst), 0);
    EXPECT_STREQ(dst, "keep");
  }
  {
    EnvGuard g("QZ_HOME", nullptr);
    EXPECT_EQ(get_env_qzhome(dst), 0);
    EXPECT_STREQ(dst, "keep");
  }
  {
    EnvGuard g("QZ_SVC_PATH", "/etc/qz/");
    EXPECT_EQ(get_env_path("QZ_SVC_PATH", dst), 1);
    EXPECT_STREQ(dst, "/etc/qz/");
  }
}

TEST(ErrorText, SystemText) {
  const char* t = utl_strerror(ENOENT);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, strerror(ENOENT));
  utl_strerror_free(t);
  EXPECT_NE(utl_strerror(123456), nullptr);
}
