// HDFS files over the test stand-in of the client library (a local
// directory as the default file system): reopen after a write, handle
// numbering, close without flush, listings, copies both ways, and a library
// that lacks an entry point or cannot connect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>

#include "os_test_support.h"
#include "qz/container.h"
#include "qz/os.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void* make_table(u32 n) { return hash_create_from_os(n); }
void free_table(void* t) { hash_table_free_from_os(static_cast<hash_table*>(t)); }

class Hdfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    fs::create_directories(root_);
    setenv("HDFS_STANDIN_ROOT", root_.c_str(), 1);
    // Both hooks and the thread count are in place before os_file_sys_init runs. The two hooks
    // belong together: what make_table creates, free_table has to release.
    global_os_hook.hash_create = make_table;
    global_os_hook.hash_free = free_table;
    global_os_var.n_io_thread = 1;
    ASSERT_EQ(os_file_sys_init(nullptr), 1);
  }
  void use(const char* build) {
    // Overwriting is needed because one test calls use twice in the same directory.
    fs::copy_file(fs::path(QZ_HDFS_STANDIN_DIR) / build / "libhdfs.so", fs::path(dir_.path) / "libhdfs.so",
                  fs::copy_options::overwrite_existing);
    fs::current_path(dir_.path);
  }
  // The entry points called since the last look.
  std::string record() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so looking at the
    // record never loads it. The dlclose below gives back just the reference taken here.
    void* h = dlopen((fs::path(dir_.path) / "libhdfs.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return "<not loaded>";
    std::string out = reinterpret_cast<const char* (*)()>(dlsym(h, "hdfs_standin_record"))();
    reinterpret_cast<void (*)()>(dlsym(h, "hdfs_standin_clear"))();
    dlclose(h);
    return out;
  }
  void TearDown() override {
    // The shared connection goes first, while the file system layer that SetUp started is still
    // up.
    os_file_destroy_share();
    os_file_sys_destory();
    // The environment outlives the test, so both variables are removed to keep them from reaching
    // the next one.
    unsetenv("HDFS_STANDIN_ROOT");
    unsetenv("HDFS_STANDIN_FAIL_CONNECT");
  }
  SysfnGuard guard_;
  TempDir dir_{"qzhdfs_"};
  CwdGuard cwd_;
  std::string root_;
};

TEST_F(Hdfs, ReadAfterWriteReopensAndSeesTheData) {
  use("whole");
  ASSERT_EQ(os_file_init_share(), 1);
  EXPECT_EQ(os_file_check_init_share(), 1);
  write_file(root_ + "/log", "abc");
  i32 h = os_file_open_real_share(nullptr, "/log", 0, __FILE__, __LINE__);
  ASSERT_GE(h, 0);
  char buf[16] = {};
  EXPECT_EQ(os_file_read_share(nullptr, h, 0, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // The offset passed is 0, yet the 4 bytes land after "abc": the write appends, giving the size
  // of 7 checked next.
  EXPECT_EQ(os_file_write_share(h, 0, "defg", 4), 4);
  EXPECT_EQ(os_file_size_in_bytes_share(nullptr, h), 7);
  std::memset(buf, 0, sizeof buf);
  // A reader opened at 3 bytes would stop there. Getting 7 - 1 = 6 bytes shows that the read after
  // the write used a newly opened file behind the same handle number.
  EXPECT_EQ(os_file_read_share(nullptr, h, 1, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "bcdefg");
  EXPECT_EQ(os_file_flush_share(h), 1);
  EXPECT_EQ(os_file_close_share(h), 1);
  EXPECT_EQ(read_file(root_ + "/log"), "abcdefg");
  // The number is gone.
  EXPECT_EQ(os_file_read_share(nullptr, h, 0, buf, 1), -1);
  EXPECT_EQ(os_file_size_in_bytes_share(nullptr, h), -1);
  EXPECT_EQ(os_file_write_share(h, 0, "x", 1), -1);
  EXPECT_EQ(os_file_flush_share(h), 0);
  EXPECT_EQ(os_file_close_normal_share(h), 0);
  // A missing file does not open.
  EXPECT_EQ(os_file_open_real_share(nullptr, "/none", 0, __FILE__, __LINE__), -1);
}

TEST_F(Hdfs, NumbersSkipMinusOneAndCloseOfMinusOneDoesNotFlush) {
  use("whole");
  ASSERT_EQ(os_file_init_share(), 1);
  // Starts the counter just below its wrap. 0xFFFFFFFE is -2 as an i32; the next value,
  // 0xFFFFFFFF, would be -1, which is the failure result of an open, so the second file gets 0 and
  // the third 1.
  os_sys_get()->hdfs_next_handle = 0xFFFFFFFEu;
  i32 a = os_file_create_share("/a");
  i32 b = os_file_create_share("/b");
  i32 c = os_file_create_share("/c");
  EXPECT_EQ(a, -2);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(os_file_write_share(b, 0, "xy", 2), 2);
  // Throws away the calls made so far, so the check after the close of -1 sees only what that
  // close did.
  record();
  EXPECT_EQ(os_file_close_share(-1), 0);
  EXPECT_EQ(record(), "");
  for (i32 h : {a, b, c}) EXPECT_EQ(os_file_close_share(h), 1);
  EXPECT_EQ(read_file(root_ + "/b"), "xy");
}

TEST_F(Hdfs, ListingExistenceAndDeletion) {
  use("whole");
  ASSERT_EQ(os_file_init_share(), 1);
  dir_.put("root/d/f1", "1");
  fs::create_directories(root_ + "/d/sub");
  i32 n = -1;
  os_hdfs_file_info* list = os_dir_get_list_share("/d", &n);
  ASSERT_EQ(n, 2);
  char name[257];
  u8 kind = 0;
  std::string seen;
  for (i32 i = 0; i < n; i++) {
    os_dir_file_info_share(list, i, name, &kind);
    seen += std::string(name) + ":" + static_cast<char>(kind) + " ";
  }
  // Directory order is not defined, so either order passes.
  EXPECT_TRUE(seen == "f1:F sub:D " || seen == "sub:D f1:F ") << seen;
  os_dir_free_list_share(list, n);
  EXPECT_EQ(os_dir_get_list_share("/none", &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(os_file_is_exist_share("/d/f1"), 1);
  EXPECT_EQ(os_file_is_exist_share(nullptr), 0);
  // The directory still holds f1 and sub, so this succeeds only if the deletion is recursive.
  EXPECT_EQ(os_dir_delete_share("/d"), 1);
  EXPECT_EQ(os_file_is_exist_share("/d/f1"), 0);
  // Already removed by the call above, so deleting it again reports 0.
  EXPECT_EQ(os_file_delete_share("/d"), 0);
}

TEST_F(Hdfs, CopiesBothWays) {
  use("whole");
  ASSERT_EQ(os_file_init_share(), 1);
  dir_.put("root/tree/a.txt", "alpha");
  dir_.put("root/tree/in/b.txt", "beta");
  std::string local = dir_ / "local";
  EXPECT_EQ(os_dir_copy_from_share("/tree", local.c_str(), 0), 1);
  EXPECT_EQ(read_file(local + "/a.txt"), "alpha");
  EXPECT_EQ(read_file(local + "/in/b.txt"), "beta");
  EXPECT_EQ(os_dir_copy_to_share(local.c_str(), "/back", 0), 1);
  EXPECT_EQ(read_file(root_ + "/back/in/b.txt"), "beta");
  EXPECT_EQ(os_dir_copy_from_share("/missing", local.c_str(), 0), 0);
  // The local connection is made and let go each time.
  std::string r = record();
  // Looks for the three calls side by side, which shows that nothing else reached the library
  // between connecting, copying and disconnecting.
  EXPECT_NE(r.find("hdfsConnect;hdfsCopy;hdfsDisconnect;"), std::string::npos) << r;
}

TEST_F(Hdfs, LibraryWithoutAnEntryPointOrConnectionIsNotUsed) {
  use("partial");
  // This build has no hdfsExists, and one missing entry point is enough to refuse the whole
  // library.
  EXPECT_EQ(os_file_init_share(), 0);
  EXPECT_EQ(os_file_check_init_share(), 0);
  EXPECT_EQ(os_file_create_share("/x"), -1);
  use("whole");
  setenv("HDFS_STANDIN_FAIL_CONNECT", "1", 1);
  EXPECT_EQ(os_file_init_share(), 0);
  EXPECT_EQ(os_file_check_init_share(), 0);
  unsetenv("HDFS_STANDIN_FAIL_CONNECT");
  // Succeeds after two failed attempts, so a failure must leave no state behind that blocks a
  // later start.
  ASSERT_EQ(os_file_init_share(), 1);
  os_file_destroy_share();
  EXPECT_EQ(os_file_check_init_share(), 0);
  // The root directory does exist; the answer is 0 because the connection has been destroyed.
  EXPECT_EQ(os_file_is_exist_share("/"), 0);
}

}  // namespace
