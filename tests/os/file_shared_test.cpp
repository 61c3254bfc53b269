// Files on ASM and DFS storage through the fake back-end: what reaches the
// back-end, and which failures stop the process (only a lost shared-storage
// connection and DFS data-file failures) and which are returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fake_backend.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os_test_support.h"

namespace {

// Runs each test against a fake back-end that keeps files in memory, counts calls by entry name
// and fails the entries listed in fb.fail. The handle value tells the storage: ASM handles are
// below -1, DFS handles are at or above OS_DFS_HANDLE_BIT, and -1 is a failed open. Tests check
// the range first, since it decides which back-end a later call reaches.
struct SharedFileTest : ::testing::Test {
  SysfnGuard guard;
  FakeBackend fb;
  void SetUp() override { fb.install(); }
};

TEST_F(SharedFileTest, DfsFilesGetThePathWithoutTheDollar) {
  os_handle h = os_file_create_normal("$/db/a.txt");
  ASSERT_GE(h, OS_DFS_HANDLE_BIT);
  EXPECT_EQ(os_file_type_via_id(h), OS_FILE_KIND_DFS);
  EXPECT_EQ(fb.paths.back(), "/db/a.txt");
  EXPECT_EQ(os_file_write_by_offset_normal(h, 0, "abcdef", 6), 1);
  // Continues at offset 6, so the two writes together make the 8 bytes read back below.
  EXPECT_EQ(os_file_write_by_offset(h, 6, "gh", 2), 1);
  char buf[8];
  EXPECT_EQ(os_file_read_by_offset_normal(h, 0, buf, 8), 1);
  EXPECT_EQ(memcmp(buf, "abcdefgh", 8), 0);
  EXPECT_EQ(os_file_size_in_bytes(h), 8u);
  // Starts at a value the append cannot produce, so the 2 checked later must come from the call.
  u32 n = 7;
  // An empty write returns 0 here, while on a local file it succeeds with 1.
  EXPECT_EQ(os_file_write_normal(h, "", 0, &n), 0);  // nothing to append
  EXPECT_EQ(os_file_write_normal(h, "ij", 2, &n), 1);  // appended at the end
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(os_file_size_in_bytes(h), 10u);
  EXPECT_EQ(os_file_trunc_normal(h, 3), 1);
  EXPECT_EQ(os_file_size_in_bytes(h), 3u);
  EXPECT_EQ(os_file_flush(h), 1);
  EXPECT_EQ(os_file_close_normal(h), 1);
  EXPECT_EQ(fb.count("dfs_file_close"), 1);
  EXPECT_EQ(os_file_open_normal_ex("$/db/a.txt") >= OS_DFS_HANDLE_BIT, true);
  EXPECT_EQ(os_file_delete("$/db/a.txt"), 1);
  // The back-end knows the file by the path without the dollar, so that is the key that must be
  // gone.
  EXPECT_EQ(fb.files.count("/db/a.txt"), 0u);
}

TEST_F(SharedFileTest, DataFileCreateOnSharedStorage) {
  // Static so that the hook, a lambda without captures, can read it; the separate assignment
  // resets it if the test runs again in the same process.
  static i64 init_async;
  init_async = 0;
  global_os_hook.para_get = [](void*, i32, u32 row) -> i64 {
    return row == OS_PARA_QZX_FILE_INIT_ASYNC ? init_async : 0;
  };
  os_handle a = os_file_create_with_init(nullptr, "+DATA/t1.dbf", 16384, 0, 1);
  ASSERT_LT(a, -1);
  EXPECT_EQ(fb.last_init, 0);  // caller's flag only when the host asks for asynchronous initialisation
  EXPECT_EQ(fb.count("asm_file_extend"), 0);  // ASM files come with their size
  EXPECT_EQ(os_file_size_in_bytes(a), 16384u);
  init_async = 1;
  EXPECT_LT(os_file_create_with_init(nullptr, "+DATA/t2.dbf", 8192, 0, 1), -1);
  EXPECT_EQ(fb.last_init, 1);
  // The back-end sees 1 only when both the host setting and the caller's flag are 1; with the
  // setting still on, a caller's 0 stays 0.
  EXPECT_LT(os_file_create_with_init(nullptr, "+DATA/t3.dbf", 8192, 0, 0), -1);
  EXPECT_EQ(fb.last_init, 0);

  // The arguments 3 and 5 are the copy count and the region, and must arrive unchanged.
  os_handle d = os_file_create_ex1(nullptr, "$/db/t.dbf", 8192, 0, 0, 0, 3, 5, 0, 1);
  ASSERT_GE(d, OS_DFS_HANDLE_BIT);
  EXPECT_EQ(fb.last_copies, 3);
  EXPECT_EQ(fb.last_region, 5);
  EXPECT_EQ(os_file_size_in_bytes(d), 8192u);  // extended to the size
  os_handle d2 = os_file_create(nullptr, "$/db/u.dbf", 0, 0);
  EXPECT_EQ(fb.last_copies, 2);  // the default copy count
  EXPECT_EQ(fb.last_region, 0);
  EXPECT_EQ(os_file_close(d2), 1);

  // Page transfers of ASM files go through the back-end's transfer entries.
  std::vector<u8> page(8192, 0x5A), back(8192);
  EXPECT_EQ(os_file_write(nullptr, a, 8192, page.data(), 8192, 0, nullptr, 0), 1);
  EXPECT_EQ(os_file_read(nullptr, a, 8192, back.data(), 8192, 0, nullptr, 0), 1);
  EXPECT_EQ(back, page);
  EXPECT_EQ(fb.count("asm_async_write"), 1);
  EXPECT_EQ(os_file_close(a), 1);
}

TEST_F(SharedFileTest, OrdinaryBackendErrorsAreReturned) {
  LogCapture log;
  os_handle h = os_file_create_normal("+DATA/x");
  ASSERT_LT(h, -1);
  // Code -5 is not one of the lost-connection codes, so each call below must come back with its
  // own failure value.
  fb.fail = {{"asm_read", -5}, {"asm_write_normal", -5}, {"asm_get_info", -5}, {"asm_file_trunc", -5},
             {"asm_file_delete", -5}, {"asm_file_open", -5}};
  char buf[4];
  EXPECT_EQ(os_file_read_by_offset(h, 0, buf, 4), 0);
  EXPECT_EQ(os_file_write_by_offset_normal(h, 0, "abcd", 4), 0);
  // A failed size query returns 0, the same value as for an empty file.
  EXPECT_EQ(os_file_size_in_bytes(h), 0u);
  EXPECT_EQ(os_file_trunc(nullptr, h, 0), 0);
  EXPECT_EQ(os_file_delete("+DATA/x"), 0);
  EXPECT_EQ(os_file_open_normal_ex("+DATA/x"), -1);
  EXPECT_EQ(os_file_open_normal_ex_noerr("+DATA/x"), -1);
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_delete->os_asm_file_delete error.path: +DATA/x, [CODE:-5] "));
  EXPECT_TRUE(log.has(EL_ERROR, "os_file_open_low->os_asm_file_open: [path: +DATA/x]: [CODE:-5] no such file"));
  // Both failed opens above went to the back-end, but only the first may leave a line in the log.
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](auto& l) { return l.second.find("os_asm_file_open") != std::string::npos; }),
            1);  // the no-report open says nothing
  // This call returns an error code, so 0 means success here, unlike the other writes. It goes
  // through asm_write, which has no failure set until the next line.
  EXPECT_EQ(os_file_write_by_offset_no_halt(h, 0, "ab", 2, 0), 0);
  fb.fail["asm_write"] = -6010;
  EXPECT_EQ(os_file_write_by_offset_no_halt(h, 0, "ab", 2, 0), -6010);  // never stops
}

using SharedFileDeathTest = SharedFileTest;

// Each death statement runs in a child process, so the parent keeps its handles and can set the
// next failure. ASM calls stop only on lost-connection codes such as -6010, -6007 and -11003,
// while for DFS an ordinary -3 is enough.
TEST_F(SharedFileDeathTest, LostSharedStorageStopsTheProcess) {
  os_handle a = os_file_create_normal("+DATA/x");
  os_handle d = os_file_create_normal("$/db/x");
  ASSERT_LT(a, -1);
  ASSERT_GE(d, OS_DFS_HANDLE_BIT);
  char buf[4] = {};
  // Has to come before the death checks, whose patterns match the halt code and message printed to
  // stderr.
  use_printing_halt();
  fb.fail = {{"asm_read", -6010}};
  // Reads and writes on ASM halt with code 0, while the size query and truncation below pass on
  // the back-end's code.
  EXPECT_DEATH(os_file_read_by_offset(a, 0, buf, 4), "halt\\(0\\): os_file_read_by_offset->os_asm_file_read_by_offset error!");
  fb.fail = {{"asm_write_normal", -6007}};
  EXPECT_DEATH(os_file_write_by_offset_normal(a, 0, buf, 4),
               "halt\\(0\\): os_file_write_by_offset_normal->os_asm_file_write_by_offset error!");
  fb.fail = {{"asm_get_info", -6007}};
  EXPECT_DEATH(os_file_size_in_bytes(a), "halt\\(-6007\\): os_file_size_in_bytes->os_asm_file_get_info error!");
  fb.fail = {{"asm_file_trunc", -6010}};
  EXPECT_DEATH(os_file_trunc(nullptr, a, 0), "halt\\(-6010\\): os_file_trunc->os_asm_file_trunc error!");
  fb.fail = {{"asm_async_write", -11003}};
  EXPECT_DEATH(os_file_write(nullptr, a, 0, buf, 4, 0, nullptr, 0), "halt\\(0\\): ");
  fb.fail = {{"dfs_file_trunc", -3}};
  EXPECT_DEATH(os_file_trunc(nullptr, d, 0), "halt\\(-3\\): os_file_trunc->os_dfs_file_trunc error.handle: 0x40000000, \\[CODE:-3\\]");
  fb.fail = {{"dfs_write", -3}};
  EXPECT_DEATH(os_file_write_by_offset(d, 0, buf, 4), "halt\\(-3\\): os_file_write_by_offset->os_dfs_file_write_by_offset error!");
  fb.fail = {{"dfs_get_info", -3}};
  EXPECT_DEATH(os_file_size_in_bytes(d), "halt\\(-3\\): os_file_size_in_bytes->os_dfs_file_get_info error! code=-6007");
}

TEST(LocalIoDeathTest, FailedPageTransferStopsTheProcess) {
  SysfnGuard guard;
  use_printing_halt();
  // Prints to stderr, which the death check matches, so the pattern also proves that the host is
  // notified before the halt.
  global_os_hook.io_fail_notice = [](void*, i32 what) {
    fprintf(stderr, "notice %d\n", what);
    fflush(stderr);
  };
  char buf[512];
  // 12345 stands for a descriptor that is not open, which makes the system read fail.
  EXPECT_DEATH(os_file_read(nullptr, 12345, 0, buf, sizeof buf, 0, nullptr, 0),
               "notice 242\nhalt\\(0\\): os_io_low read error! disk may be not mounted");
}

}  // namespace
