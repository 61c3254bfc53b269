// Copies with DFS storage on the fake back-end (codes and chunking), the
// raw-device list and disk sizes through the stat and ioctl entries of the
// system-call table, scratch mappings and the back-end forwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fake_backend.h"
#include "os_test_support.h"
#include "qz/errcodes.h"
#include "qz/os.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> pattern(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 13 + 1);
  return v;
}

class DfsCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    fb_.install();
    ASSERT_FALSE(work_.path.empty());
    dir_ = work_.path;
  }
  std::string local(const char* name) { return (dir_ / name).string(); }
  void write_local(const std::string& p, const std::vector<u8>& v) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size());
  }
  std::vector<u8> read_local(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  SysfnGuard guard_;
  FakeBackend fb_;
  TempDir work_{"qz_dfscopy_"};
  fs::path dir_;
};

TEST_F(DfsCopy, CodesOfTheDispatchAndTheWorkers) {
  void* conn = global_os_var.dfs_conn;
  const std::string src = local("src");
  write_local(src, pattern(10000));
  fb_.files["/exists"] = pattern(100);
  fb_.files["/plain"] = pattern(100);
  struct Case {
    const char* what;
    std::string source, dest;
    u16 n_copy;
    i32 replace;
    i32 want;
  } cases[] = {
      {"copy count with bit 15", "$/plain", "$/new", 0x8002, 1, EC_INTEGRATED_SYNTAX_ITEM},
      {"two local paths", src, local("x"), 2, 1, EC_UNSUPPORTED_SQL_TYPE},
      {"missing DFS source", "$/none", "$/new", 2, 1, EC_THE_FILE_NOT_FOUND},
      {"existing DFS destination", "$/plain", "$/exists", 2, 0, EC_FILE_EXISTS},
      {"invalid local destination", "$/plain", "", 2, 1, EC_INVALID_DIRECTORY_NAME},
      {"10,000 bytes to a new DFS file", src, "$/new", 2, 1, EC_FILE_TYPE_MISMATCH},
      {"missing local source", local("none"), "$/new", 2, 1, EC_THE_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(os_dfs_file_copy(conn, c.source.c_str(), c.dest.c_str(), c.n_copy, c.replace), c.want);
  }
  EXPECT_EQ(os_file_copy_dfs_to_local(conn, "/plain", local("y").c_str(), 2, 1, 0),
            EC_ONLY_DATABASE_SHARE_FILE_SUPPORTS_THE);
  EXPECT_EQ(os_file_copy_local_to_dfs(conn, src.c_str(), "/new", 2, 1, 0), EC_ONLY_DATABASE_SHARE_FILE_SUPPORTS_THE);
  EXPECT_FALSE(fb_.files.count("/new"));
}

TEST_F(DfsCopy, ChunksByKind) {
  void* conn = global_os_var.dfs_conn;
  const size_t n = (1u << 20) + 100;
  auto chunks = [n](u32 c) {
    std::vector<u32> v;
    for (size_t off = 0; off < n; off += c) v.push_back(static_cast<u32>(std::min<size_t>(c, n - off)));
    return v;
  };
  struct Case {
    u8 kind;
    std::vector<u32> reads;
  } cases[] = {{4, chunks(0x21000)}, {3, {static_cast<u32>(n)}}, {0, {1u << 20, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    fb_.files["/share"] = pattern(n);
    fb_.kinds["/share"] = c.kind;
    fb_.read_lens.clear();
    const std::string dst = local("out");
    write_local(dst, std::vector<u8>(n + 5000, 0xAB));  // longer: cut to the copy
    ASSERT_GE(os_dfs_file_copy(conn, "$/share", dst.c_str(), 2, 1), 0);
    EXPECT_EQ(fb_.read_lens, c.reads);
    EXPECT_EQ(read_local(dst), pattern(n));
  }
  // DFS to DFS in 1 MiB chunks; replacing an existing destination truncates it.
  fb_.files["/big"] = pattern((1u << 20) + 7);
  fb_.files["/copy"] = pattern(5 << 20);
  fb_.read_lens.clear();
  ASSERT_GE(os_dfs_file_copy(conn, "$/big", "$/copy", 2, 1), 0);
  EXPECT_EQ(fb_.read_lens, (std::vector<u32>{1u << 20, 7}));
  EXPECT_EQ(fb_.files["/copy"], fb_.files["/big"]);
  // Local to a new DFS file of whole pages, through os_file_copy.
  const std::string src = local("pages");
  write_local(src, pattern(3 * 8192));
  EXPECT_EQ(os_file_copy(src.c_str(), "$/pages", 1), 1);
  EXPECT_EQ(fb_.files["/pages"], pattern(3 * 8192));
  EXPECT_EQ(os_file_copy(src.c_str(), "$/pages", 1), 0) << "fail-if-exists";
  EXPECT_EQ(os_file_copy("$/pages", local("back").c_str(), 0), 1);
  EXPECT_EQ(read_local(local("back")), pattern(3 * 8192));
}

// ---- devices ------------------------------------------------------------------

std::string g_block, g_rawchr;

int fake_stat(const char* path, struct stat* st) {
  int r = stat(path, st);
  if (r == 0 && g_block == path) st->st_mode = (st->st_mode & ~S_IFMT) | S_IFBLK;
  if (r == 0 && g_rawchr == path) {
    st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;
    st->st_rdev = makedev(162, 1);
  }
  return r;
}

int fake_ioctl(int, unsigned long request, void* arg) {
  if (request != BLKGETSIZE64) {
    errno = ENOTTY;
    return -1;
  }
  *static_cast<u64*>(arg) = 0x123456789ull;
  return 0;
}

TEST(RawDevices, ListAndSizes) {
  SysfnGuard guard;
  TempDir work("qz_rawdev_");
  ASSERT_FALSE(work.path.empty());
  fs::path dir = work.path;
  for (const char* n : {"blk", "raw", "plain"}) std::ofstream(dir / n) << "x";
  g_block = (dir / "blk").string();
  g_rawchr = (dir / "raw").string();
  g_os_sysfn.stat = fake_stat;
  g_os_sysfn.ioctl = fake_ioctl;

  char names[4][257];
  u32 count = 99;
  EXPECT_EQ(os_dir_get_raw_dev(dir.c_str(), names, 0, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(os_dir_get_raw_dev(dir.c_str(), names, 4, &count), 1);
  ASSERT_EQ(count, 2u);
  std::vector<std::string> got = {names[0], names[1]};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"blk", "raw"}));
  EXPECT_EQ(os_dir_get_raw_dev((dir / "none").c_str(), names, 4, &count), 0);

  u64 total = 1, free_bytes = 1;
  EXPECT_EQ(os_disk_info(g_block.c_str(), &total, &free_bytes), 1);
  EXPECT_EQ(total, 0x123456789ull);
  EXPECT_EQ(free_bytes, 0u);
  EXPECT_EQ(os_disk_info(dir.c_str(), &total, &free_bytes), 1);
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir.c_str(), &vfs), 0);
  EXPECT_EQ(total, static_cast<u64>(vfs.f_bsize) * vfs.f_blocks);
  LogCapture log;
  EXPECT_EQ(os_disk_info((dir / "none").c_str(), &total, &free_bytes), 0);
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(log.has(EL_ERROR, "Fail to get disk information. errno is 2"));
  EXPECT_EQ(os_disk_info("+DG/x", &total, &free_bytes), 0);
}

TEST(ScratchFiles, MappingAndTemporaryFile) {
  i32 code = 1;
  EXPECT_EQ(os_create_mem_map_file(-1, 1, &code), nullptr);
  EXPECT_EQ(code, EC_FAIL_TO_GET_VALID_HANDLE);
  EXPECT_EQ(os_create_mem_map_file(5, 0, &code), nullptr);
  EXPECT_EQ(code, EC_INVALID_PARAMETER_VALUE_2206);
  // The file is made in TMPDIR, without a name (nothing is left there): the
  // usual folder, whatever the caller's TMPDIR says.
  EnvGuard tmpdir("TMPDIR", "/tmp");
  int fd = os_linux_tmp_file_create(nullptr, 2);
  ASSERT_GT(fd, 2);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 2 << 20);
  EXPECT_EQ(st.st_nlink, 0u) << "anonymous";
  void* p = os_create_mem_map_file(fd, 2, &code);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(code, 0);
  static_cast<char*>(p)[(2 << 20) - 1] = 'z';
  munmap(p, 2 << 20);
  {
    SysfnGuard guard;
    g_os_sysfn.mmap = [](void*, size_t, int, int, int, off_t) -> void* { return MAP_FAILED; };
    EXPECT_EQ(os_create_mem_map_file(fd, 2, &code), nullptr) << "a failed mapping is never handed out";
    EXPECT_EQ(code, EC_FAIL_TO_GET_VALID_HANDLE);
  }
  close(fd);
}

// ---- forwards -------------------------------------------------------------------

i32 g_hfs_answer = 0;
i32 hfs_read(void*, os_handle, i64, void*, u32, i32 last) { return last == -1 ? g_hfs_answer : -999; }
i32 n_copy_entry(void*, os_handle, u8* n, u8* flag, char*, i32*) {
  *n = 3;
  *flag = 0;
  return 7;
}

TEST(Forwards, Table) {
  u8 n = 9, flag = 9;
  EXPECT_EQ(os_asm3_get_file_n_copy(-5, &n, &flag), EC_ASM_SYSTEM_DOES_NOT_INITIALIZED);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(flag, 1);
  SysfnGuard guard;
  FakeBackend fb;
  fb.install();
  os_dfs_file_read_for_hfs = reinterpret_cast<os_be_fn>(hfs_read);
  struct Case {
    i32 answer, want;
  } cases[] = {{EC_REGION_DOES_NOT_EXIST, 100}, {0, 0}, {-4, -4}};
  char buf[16];
  for (const Case& c : cases) {
    g_hfs_answer = c.answer;
    EXPECT_EQ(os_hfs_file_read(OS_DFS_HANDLE_BIT | 5, 0, buf, sizeof buf), c.want);
  }
  EXPECT_EQ(os_hfs_file_read(-1, 0, buf, sizeof buf), EC_READ_ERROR) << "no local file";
  EXPECT_EQ(os_asm3_get_file_n_copy(5, &n, &flag), 0) << "a local handle";
  os_asm_get_file_n_copy = reinterpret_cast<os_be_fn>(n_copy_entry);
  EXPECT_EQ(os_asm3_get_file_n_copy(-5, &n, &flag), 7);
  EXPECT_EQ(n, 3);
  os_asm_sys_ver_set(0x3000);
  EXPECT_EQ(os_asm3_get_file_n_copy(-5, &n, &flag), 0) << "older server";
  EXPECT_EQ(n, 0);
  EXPECT_EQ(flag, 1);
}

}  // namespace
