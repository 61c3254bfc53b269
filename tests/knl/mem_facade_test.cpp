// Memory facade on the OS path: block layout and sizes, guard and magic
// checks with their fatal stops and dump file, realloc, the size rules, the
// host hooks and the fixed entry points.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "elog/halt.h"
#include "knl/mem2.h"
#include "knl/mem_tcache.h"
#include "os/os_mem.h"
#include "os/os_var.h"
#include "support/dump_lock.h"
#include "support/temp_dir.h"
#include "support/qzenv.h"

extern "C" void __real_qz_sys_halt(const char* msg, i32 code);
extern "C" void __wrap_qz_sys_halt(const char* msg, i32 code) {
  fprintf(stderr, "halt(%d): %s\n", code, msg);
  fflush(stderr);
  __real_qz_sys_halt(msg, code);
  abort();
}

namespace {

using qz_test::make_env;

// The library's block dump: a fixed name outside the scratch folder, written
// only under a DumpLock, which removes it.
constexpr const char* kDump = DumpLock::DUMP;

class MemFacade : public ::testing::Test {
 protected:
  qzenv env = make_env();
  os_global_var saved_var = global_os_var;
  os_mem_info saved_info = global_os_mem_info;
  mem_hook saved_hook = global_mem_hook;
  void TearDown() override {
    global_os_var = saved_var;
    global_os_mem_info = saved_info;
    global_mem_hook = saved_hook;
  }
  // Routes facade blocks through checked OS blocks, whose guarded area
  // records the exact size asked of the OS allocator.
  void use_checked_os_blocks() {
    global_os_var.mem_check = 1;
    env.mem_check = 1;
  }
};

using MemFacadeDeathTest = MemFacade;

u64 word_at(const void* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

void fill(void* p, u32 n, u8 seed) {
  for (u32 i = 0; i < n; i++) static_cast<u8*>(p)[i] = static_cast<u8>(seed + i);
}

// Serialises the tests that write the fixed dump path, across processes.
std::string file_text(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST_F(MemFacade, OsPathTakesNPlus76BytesAndKeepsTheLayout) {
  use_checked_os_blocks();
  for (u32 n : {0u, 1u, 100u, 4093u, 65460u}) {
    u64 before = os_mem_reserved_size();
    u8* p = static_cast<u8*>(mem_malloc_ex(&env, n, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr) << n;
    // The guarded OS block records L = asked + 8.
    EXPECT_EQ(os_mem_reserved_size() - before, n + 76u + 8u) << n;
    EXPECT_EQ(mem2_get_alloc_size(p), n);
    mem2_blk* h = mem2_blk_get(p);
    EXPECT_EQ(reinterpret_cast<u8*>(h), p - 72);
    EXPECT_EQ(h->size, n + 76u);
    EXPECT_EQ(h->req_size, n + 16u);
    EXPECT_EQ(h->pool, nullptr);
    EXPECT_EQ(h->site, nullptr);
    EXPECT_EQ(h->region, nullptr);
    EXPECT_EQ(h->dedicated, 0u);
    EXPECT_EQ(h->magic, ((reinterpret_cast<u64>(h) >> 8) & 0xFFFF) + 0x786723u);
    EXPECT_EQ(word_at(p - 16), n + 16u);
    EXPECT_EQ(word_at(p - 8), reinterpret_cast<u64>(p - 16));
    u32 tail;
    std::memcpy(&tail, p + n, 4);
    EXPECT_EQ(tail, h->magic);
    fill(p, n, 3);
    EXPECT_EQ(mem2_magic_check_ex(&env, p), 0);
    mem_free(&env, p);
    EXPECT_EQ(os_mem_reserved_size(), before);
  }
  mem_free(&env, nullptr);
  mem2_free(&env, nullptr);
}

TEST_F(MemFacade, PlainOsPathWithoutTheCheckedFlag) {
  global_os_var.mem_check = 1;  // only blocks of a context that asks are checked
  u64 before = os_mem_reserved_size();
  void* p = mem_malloc_ex(&env, 40, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(os_mem_reserved_size(), before + 40 + 76 + 8);  // os_malloc checks under mem_check too
  mem_free(&env, p);
  global_os_var.mem_check = 0;
  p = mem_malloc_ex(&env, 40, __FILE__, __LINE__);
  // A block of the per-thread cache (off under AddressSanitizer).
  EXPECT_EQ(static_cast<u8*>(p)[-72 - 8], mem_tc::ENABLED ? OS_MEM_TAG_CLASS : OS_MEM_TAG_PLAIN);
  mem_free(&env, p);
}

// The per-thread cache: a released block serves the next request of its
// class on the same thread; each class keeps at most its cap; with
// statistics on the cache is bypassed and every block is counted; a block
// above the largest class is a plain block.
TEST_F(MemFacade, PerThreadCacheReusesBoundsAndStepsAside) {
  if (!mem_tc::ENABLED) GTEST_SKIP() << "the cache is off under AddressSanitizer";
  mem_tc::flush();
  auto* a = static_cast<u8*>(mem_malloc_ex(&env, 1000, __FILE__, __LINE__));
  ASSERT_NE(a, nullptr);
  mem_free(&env, a);
  auto* b = static_cast<u8*>(mem_malloc_ex(&env, 1024, __FILE__, __LINE__));  // same class (1024 + 84 bytes)
  EXPECT_EQ(b, a);
  fill(b, 1024, 7);
  EXPECT_EQ(mem2_magic_check_ex(&env, b), 0);
  EXPECT_EQ(mem2_get_alloc_size(b), 1024u);
  mem_free(&env, b);

  u32 c = mem_tc::class_of(1024 + 84);
  u32 cap = mem_tc::CLASS_TABLE.cap[c];
  std::vector<void*> many;
  for (u32 i = 0; i < cap + 10; i++) many.push_back(mem_malloc_ex(&env, 1024, __FILE__, __LINE__));
  for (void* p : many) mem_free(&env, p);
  EXPECT_EQ(mem_tc::t_cache.count[c], cap);
  mem_tc::flush();
  EXPECT_EQ(mem_tc::t_cache.count[c], 0u);
  EXPECT_EQ(mem_tc::t_cache.head[c], nullptr);

  global_os_var.mem_stat = 1;
  u64 allocs = 0;
  for (u64 v : global_os_mem_info.n_alloc) allocs += v;
  void* s = mem_malloc_ex(&env, 1024, __FILE__, __LINE__);
  u64 after = 0;
  for (u64 v : global_os_mem_info.n_alloc) after += v;
  EXPECT_EQ(after, allocs + 1);
  EXPECT_NE(static_cast<u8*>(s)[-72 - 8], OS_MEM_TAG_CLASS);
  mem_free(&env, s);
  global_os_var.mem_stat = 0;

  void* big = mem_malloc_ex(&env, 200000, __FILE__, __LINE__);
  EXPECT_EQ(static_cast<u8*>(big)[-72 - 8], OS_MEM_TAG_PLAIN);
  mem_free(&env, big);

  // A block made under statistics and released without them leaves the
  // cache as it was.
  global_os_var.mem_stat = 1;
  void* counted = mem_malloc_ex(&env, 64, __FILE__, __LINE__);
  global_os_var.mem_stat = 0;
  mem_free(&env, counted);
}

// An unload gives back the blocks that every thread keeps, not only the
// unloading thread's: a host's pool thread outlives the library, and its
// cache would be lost with the library's thread-local storage.  Afterwards
// no thread keeps a block.  In a child process: the caches stay closed.
TEST_F(MemFacade, UnloadGivesBackTheBlocksOfEveryLiveThread) {
  if (!mem_tc::ENABLED) GTEST_SKIP() << "the cache is off under AddressSanitizer";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const u32 c = mem_tc::class_of(1000 + 84);
    std::atomic<int> step{0};
    int failed = 0;
    std::thread pool([&] {
      mem_free(&env, mem_malloc_ex(&env, 1000, __FILE__, __LINE__));
      if (mem_tc::t_cache.head[c] == nullptr) failed |= 1;  // kept for reuse
      step = 1;
      while (step != 2) std::this_thread::yield();
      if (mem_tc::t_cache.head[c] != nullptr || mem_tc::t_cache.count[c] != mem_tc::CLOSED) failed |= 2;
      mem_free(&env, mem_malloc_ex(&env, 1000, __FILE__, __LINE__));
      if (mem_tc::t_cache.head[c] != nullptr) failed |= 4;  // straight back to the heap
    });
    while (step != 1) std::this_thread::yield();
    mem_free(&env, mem_malloc_ex(&env, 1000, __FILE__, __LINE__));
    mem_thread_caches_release();
    if (mem_tc::t_cache.head[c] != nullptr) failed |= 8;
    step = 2;
    pool.join();
    _exit(failed);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1 kept nothing, 2 the pool thread's blocks stayed, 4 kept after, 8 this thread's stayed";
}

// Class sizes cover every block up to the largest with at most a quarter
// to spare, and the classes grow with the size.
TEST(MemTcache, ClassesFitEveryBlock) {
  u32 last = 0;
  for (u64 t = 1; t <= mem_tc::MAX_SIZE; t++) {
    u32 c = mem_tc::class_of(t);
    ASSERT_LT(c, mem_tc::CLASSES);
    u64 sz = mem_tc::class_size(c);
    ASSERT_GE(sz, t) << t;
    ASSERT_LE(sz, t < 16 ? 16 : t + t / 4 + 16) << t;
    ASSERT_GE(c, last);
    last = c;
  }
  EXPECT_LE(mem_tc::MAX_BYTES, 3u << 20);
}

TEST_F(MemFacade, BlockAllocatorEdges) {
  EXPECT_EQ(mem2_malloc_ex2(&env, nullptr, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(mem2_malloc_ex(&env, nullptr, ~0ull - 8, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(mem2_malloc_ex(&env, nullptr, 0x7FFFFFFFFFFFFFF0ull, 0, __FILE__, __LINE__), nullptr);
  u8* payload = static_cast<u8*>(mem2_malloc_ex2(&env, nullptr, 24, __FILE__, __LINE__));
  ASSERT_NE(payload, nullptr);
  auto* h = reinterpret_cast<mem2_blk*>(payload - 56);
  EXPECT_EQ(h->size, 24u + 60u);
  EXPECT_EQ(h->req_size, 24u);
  mem2_free_without_protect(&env, payload);

  // A null context takes the plain path.
  void* q = mem_malloc_ex(nullptr, 8, __FILE__, __LINE__);
  EXPECT_NE(q, nullptr);
  mem_free(nullptr, q);

  // An OS limit that os_malloc enforces makes the OS path fail: null,
  // nothing held.
  global_os_var.mem_check = 1;
  global_os_mem_info.abs_limit = os_mem_reserved_size() + 100;
  u64 before = os_mem_reserved_size();
  EXPECT_EQ(mem_malloc_ex(&env, 1000, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(mem_strdup(&env, std::string(500, 'x').c_str(), __FILE__, __LINE__), nullptr);
  EXPECT_EQ(os_mem_reserved_size(), before);
}

TEST_F(MemFacade, StrdupCopiesTheText) {
  char* s = mem_strdup(&env, "facade text", __FILE__, __LINE__);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "facade text");
  EXPECT_EQ(mem2_get_alloc_size(s), 12u);
  mem_free(&env, s);
  EXPECT_EQ(mem_strdup(&env, nullptr, __FILE__, __LINE__), nullptr);
}

TEST_F(MemFacade, ReallocCopiesTheSmallerSize) {
  struct {
    u32 from, to;
  } cases[] = {{100, 40}, {40, 100}, {64, 64}, {1, 0}};
  for (auto& c : cases) {
    u8* p = static_cast<u8*>(mem_malloc_ex(&env, c.from, __FILE__, __LINE__));
    fill(p, c.from, 9);
    u8* q = static_cast<u8*>(mem_realloc_ex(&env, p, c.to, c.from, __FILE__, __LINE__));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(mem2_get_alloc_size(q), c.to);
    u32 kept = c.from < c.to ? c.from : c.to;
    for (u32 i = 0; i < kept; i++) ASSERT_EQ(q[i], static_cast<u8>(9 + i)) << c.from << "->" << c.to;
    mem_free(&env, q);  // also proves the copy stayed inside the new block
  }
  void* p = mem_realloc_ex(&env, nullptr, 33, 0, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mem2_get_alloc_size(p), 33u);

  // When the new block cannot be had, the old one stays.
  global_os_var.mem_check = 1;
  global_os_mem_info.abs_limit = os_mem_reserved_size() + 100;
  fill(p, 33, 1);
  EXPECT_EQ(mem_realloc_ex(&env, p, 4096, 33, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(static_cast<u8*>(p)[32], 33);
  mem_free(&env, p);
}

TEST_F(MemFacade, SizeAdjustedToWholePowersOfTwo) {
  struct {
    u64 n, adjusted;
  } cases[] = {{0, 0},           {65535, 65535},   {65536, 65460},   {65537, 130996},
               {100000, 130996}, {131072, 130996}, {131073, 262068}, {1ull << 40, (1ull << 40) - 76}};
  for (auto& c : cases) EXPECT_EQ(mem2_size_adjusted(c.n), c.adjusted) << c.n;

  use_checked_os_blocks();
  u64 before = os_mem_reserved_size();
  void* p = mem_malloc_ex(&env, static_cast<u32>(mem2_size_adjusted(100000)), __FILE__, __LINE__);
  EXPECT_EQ(os_mem_reserved_size() - before, 131072u + 8u);
  mem_free(&env, p);
}

TEST_F(MemFacade, AvailableSizeGivesUpTheMagic) {
  EXPECT_EQ(mem2_avaiable_size(nullptr), 0u);
  u8* p = static_cast<u8*>(mem_malloc_ex(&env, 50, __FILE__, __LINE__));
  EXPECT_EQ(mem2_avaiable_size(p), 50u);
  EXPECT_EQ(mem2_blk_get(p)->magic, 0u);
  EXPECT_EQ(mem2_avaiable_size(p), 54u);  // the magic's 4 bytes are the caller's now
  std::memset(p, 0xCC, 54);
  mem_free(&env, p);  // no check left to fail
}

TEST_F(MemFacade, RegionHandleIsReportedOnRelease) {
  static void* notified;
  notified = nullptr;
  mem_dll_hook_init(nullptr, nullptr, [](void* region) { notified = region; });
  void* p = mem_malloc_ex(&env, 8, __FILE__, __LINE__);
  int region;
  mem2_blk_get(p)->region = &region;
  mem_free(&env, p);
  EXPECT_EQ(notified, &region);
}

TEST_F(MemFacade, HooksAndFixedEntryPoints) {
  EXPECT_EQ(mem_sys_get_status_low(1, 2, 3, 4, 5, 6, 7, 8), -1);
  mem_dll_hook_init([](i64 a, i64, i64, i64, i64, i64, i64, i64 h) -> i64 { return a * 100 + h; }, nullptr, nullptr);
  EXPECT_EQ(mem_sys_get_status_low(1, 2, 3, 4, 5, 6, 7, 8), 108);

  EXPECT_EQ(mem_pool_mon_collect_node(), 100);
  EXPECT_EQ(mem_pool_free(), 1);
  EXPECT_EQ(mem_pool_create(), 1);
  EXPECT_EQ(mem_pools_create(), 1);
  EXPECT_EQ(mem_pools_get(), nullptr);
  EXPECT_EQ(mem_is_overflow(), 0);
  EXPECT_EQ(mem_pool_enable_mem_mon(), 0);
  EXPECT_EQ(mem_pool_in_mon(), 0);
  EXPECT_EQ(mem_pool_exist(), 0);
  EXPECT_EQ(mem2_magic_check(), 0);
  EXPECT_EQ(mem2_share_pool_get(&env, 0), nullptr);

  u64 total = 1, reserved = 1, os_total = 1, extend = 1;
  mem_pool_size(&env, &total, &reserved, &os_total, &extend);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(extend, 0u);
  EXPECT_EQ(os_total, os_mem_alloced());
  mem_pool_size(&env, &total, &reserved, nullptr, &extend);
}

TEST_F(MemFacadeDeathTest, DamagedGuardHalts) {
  u8* p = static_cast<u8*>(mem_malloc_ex(&env, 32, __FILE__, __LINE__));
  u64 saved = word_at(p - 16);
  p[-16] ^= 1;
  EXPECT_EXIT(mem_free(&env, p), ::testing::KilledBySignal(SIGABRT), "halt\\(-1\\): memory block header is corrupted!");
  EXPECT_EXIT(mem2_magic_check_ex(&env, p), ::testing::KilledBySignal(SIGABRT), "memory block header is corrupted!");
  std::memcpy(p - 16, &saved, 8);
  p[-8] ^= 0x40;  // the payload address
  EXPECT_EXIT(mem_free(&env, p), ::testing::KilledBySignal(SIGABRT), "memory block header is corrupted!");
  p[-8] ^= 0x40;
  mem_free(&env, p);
}

TEST_F(MemFacadeDeathTest, OverrunHaltsAndDumpsTheBlockSafely) {
  DumpLock lock;
  u8* p = static_cast<u8*>(mem_malloc_ex(&env, 40, __FILE__, __LINE__));
  fill(p, 40, 7);
  p[40] ^= 0xFF;  // one byte past the request: the trailing magic

  // A link planted at the dump path is not followed.
  TempDir dir("qz_dump_target_");
  const std::string link_target = dir.put("target", "");
  const char* target = link_target.c_str();
  unlink(kDump);
  if (symlink(target, kDump) == 0) {
    EXPECT_EXIT(mem_free(&env, p), ::testing::KilledBySignal(SIGABRT),
                "halt\\(-1\\): mem2 magic check failed! system halt!");
    EXPECT_EQ(file_text(target), "");
    struct stat st;
    EXPECT_EQ(lstat(kDump, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  unlink(target);
  unlink(kDump);

  EXPECT_EXIT(mem_free(&env, p), ::testing::KilledBySignal(SIGABRT), "mem2 magic check failed! system halt!");
  struct stat st;
  ASSERT_EQ(stat(kDump, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string dump = file_text(kDump);
  ASSERT_EQ(dump.size(), 40u + 76u);
  EXPECT_EQ(std::memcmp(dump.data(), p - 72, dump.size()), 0);
  unlink(kDump);

  p[40] ^= 0xFF;
  mem_free(&env, p);
}
