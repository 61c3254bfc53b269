// Temporary blocks and page-sized blocks, over the facade and over host
// page hooks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

#include "knl/mem2.h"
#include "support/os_mem_refused.h"
#include "knl/mem2_talloc.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// Exercises temporary blocks, which carry an eight-byte tag in front of the caller's pointer, and
// page blocks, which come with two handle words. With memory refused, a temporary block is taken
// from a host page instead; FakePages plays the host and records what is returned. Hooks and page
// sizes are process-wide, so the fixture resets them after each test, and a test that wants pages
// calls use_pages before it allocates.
qzenv g_env = make_env();

// Host pages handed out from a fixed area; every release is recorded.
struct FakePages {
  alignas(16) static inline u8 area[4][8192];
  static inline int next = 0;
  static inline std::vector<std::pair<void*, void*>> freed;
  static void* alloc(qzenv*, mem2_hook_t* hook, u32 size, i32) {
    EXPECT_EQ(hook, &g_mem2_hook);
    EXPECT_LE(size, sizeof(area[0]));
    // A fifth request gets null, as from a host that has run out of pages.
    if (next == 4) return nullptr;
    return area[next++] + 16;  // two handle words before every page
  }
  static void free(qzenv*, void* page, void* handle) { freed.emplace_back(page, handle); }
};

class Talloc : public ::testing::Test {
 protected:
  void TearDown() override {
    mem2_dll_hook_init(nullptr, 0, nullptr, nullptr, 0, 0);
    g_buf_page_size = 0;
    g_mem2_page_size = 0;
    FakePages::next = 0;
    FakePages::freed.clear();
  }
  // The two page sizes differ on purpose, so a result shows which of them was used.
  static void use_pages() {
    mem2_dll_hook_init(nullptr, 7, FakePages::alloc, FakePages::free, 1, 9);
    mem2_set_g_buf_page(8192);
    g_mem2_page_size = 4096;
  }
};

TEST_F(Talloc, ClientBlockIsAFacadeBlockWithATag) {
  u32 usable = 0;
  auto* p = static_cast<u8*>(mem2_talloc_with_flinfo(&g_env, 100, &usable, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(usable, 100u);
  u64 tag;
  // The tag fills the eight bytes before p, so the facade block starts at p - 8 and is 100 + 8 =
  // 108 bytes long.
  std::memcpy(&tag, p - 8, 8);
  EXPECT_EQ(tag, MEM2_TBLK_FACADE);
  EXPECT_EQ(mem2_get_alloc_size(p - 8), 108u);
  std::memset(p, 0xAB, 100);
  mem2_tfree(&g_env, p);
  mem2_tfree(&g_env, nullptr);
  // Nothing to allocate, or more than the facade can carry with the tag.
  EXPECT_EQ(mem2_talloc_with_flinfo(&g_env, 0, &usable, __FILE__, __LINE__), nullptr);
  // 0xFFFFFFF8 plus the eight tag bytes is exactly 2^32, one more than a u32 can hold.
  EXPECT_EQ(mem2_talloc_with_flinfo(&g_env, 0xFFFFFFF8u, &usable, __FILE__, __LINE__), nullptr);
}

TEST_F(Talloc, ReallocCopiesTheSmallerLength) {
  struct Row {
    u32 from, to;
  } rows[] = {{100, 40}, {40, 100}};
  for (const Row& r : rows) {
    auto* p = static_cast<u8*>(MEM2_TALLOC(&g_env, r.from, nullptr));
    for (u32 i = 0; i < r.from; i++) p[i] = static_cast<u8>(i + 1);
    u32 usable = 0;
    auto* q = static_cast<u8*>(mem2_trealloc(&g_env, p, r.to, r.from, &usable));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(usable, r.to);
    // Both rows give n = 40: shrinking keeps the first 40 bytes, and growing has only 40 to copy.
    u32 n = r.from < r.to ? r.from : r.to;
    for (u32 i = 0; i < n; i++) ASSERT_EQ(q[i], static_cast<u8>(i + 1)) << i;
    mem2_tfree(&g_env, q);
  }
}

TEST_F(Talloc, HostPageStandsInWhenMemoryIsShort) {
  use_pages();
  EXPECT_EQ(g_mem2_hook.value, 7u);
  EXPECT_EQ(g_mem2_hook.flag, 1);
  EXPECT_EQ(g_mem2_hook.value2, 9u);
  mem_test::OsMemRefused refused;
  u32 usable = 0;
  auto* p = static_cast<u8*>(mem2_talloc_with_flinfo(&g_env, 100, &usable, __FILE__, __LINE__));
  // Area 0 is the first page handed out; 16 bytes of handle words and 8 of tag come before the
  // caller's bytes.
  ASSERT_EQ(p, FakePages::area[0] + 16 + 8);
  // The usable length follows g_mem2_page_size, 4,096, less the same 24 bytes, and not the 8,192
  // of the buffer page.
  EXPECT_EQ(usable, 4096u - 24);
  u64 tag;
  std::memcpy(&tag, p - 8, 8);
  EXPECT_EQ(tag, MEM2_TBLK_PAGE);
  mem2_tfree(&g_env, p);
  ASSERT_EQ(FakePages::freed.size(), 1u);
  EXPECT_EQ(FakePages::freed[0].first, p - 8);
}

using TallocDeathTest = Talloc;

TEST_F(TallocDeathTest, NoMemoryAndNoPageStops) {
  // 8,168 bytes and the tag do not fit below the page size less 16.
  use_pages();
  // 8,168 + 8 is 8,176, which equals 8,192 - 16 and so just misses the limit. The statement runs
  // in a child process, so the abort and the refusal do not reach this one.
  EXPECT_EXIT(
      {
        mem_test::OsMemRefused refused;
        mem2_talloc_with_flinfo(&g_env, 8192 - 24, nullptr, __FILE__, __LINE__);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // With the hooks gone even 16 bytes have no page to fall back on.
  mem2_dll_hook_init(nullptr, 0, nullptr, nullptr, 0, 0);
  EXPECT_EXIT(
      {
        mem_test::OsMemRefused refused;
        mem2_talloc_with_flinfo(&g_env, 16, nullptr, __FILE__, __LINE__);
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(Talloc, PageAllocWithoutHooksAlignsToTheSize) {
  for (u32 size : {4096u, 3000u}) {
    // The second word starts as non-null, so finding null later proves that the call wrote it.
    void* handle[2] = {nullptr, reinterpret_cast<void*>(1)};
    auto* p = static_cast<u8*>(mem2_page_alloc(&g_env, handle, size, 1));
    ASSERT_NE(p, nullptr);
    // 3,000 is no power of two, so the start must be a true multiple of the size. A block of twice
    // the size has room for such a start wherever it lies.
    EXPECT_EQ(reinterpret_cast<u64>(p) % size, 0u);
    auto* block = static_cast<u8*>(handle[0]);
    EXPECT_EQ(handle[1], nullptr);
    EXPECT_EQ(mem2_get_alloc_size(block), 2ull * size);
    EXPECT_GE(p, block);
    EXPECT_LE(p + size, block + 2 * size);
    std::memset(p, 0, size);
    u8 scratch[16];
    mem2_page_free(&g_env, handle, scratch);
  }
  void* handle[2];
  void* plain = mem2_page_alloc(&g_env, handle, 512, 0);
  // With a last argument of 0 nothing is aligned, and the page is the block itself.
  EXPECT_EQ(plain, handle[0]);
  u8 scratch[16];
  mem2_page_free(&g_env, handle, scratch);
  EXPECT_EQ(mem2_page_alloc(&g_env, handle, 0, 1), nullptr);
  EXPECT_EQ(mem2_page_alloc(&g_env, handle, 0x80000000u, 1), nullptr);  // twice the size does not fit
}

TEST_F(Talloc, PageAllocThroughHooksCarriesTheHandle) {
  use_pages();
  void* words[2] = {reinterpret_cast<void*>(0x1111), reinterpret_cast<void*>(0x2222)};
  // Planted where the host keeps its handle, in the 16 bytes before the page that FakePages::alloc
  // returns.
  std::memcpy(FakePages::area[0], words, 16);
  void* handle[2] = {};
  auto* p = static_cast<u8*>(mem2_page_alloc(&g_env, handle, 4096, 0));
  // The result starts at the handle words, 16 bytes before the address the hook gave.
  EXPECT_EQ(p, FakePages::area[0]);
  EXPECT_EQ(handle[0], words[0]);
  EXPECT_EQ(handle[1], words[1]);
  alignas(8) u8 scratch[16];
  mem2_page_free(&g_env, handle, scratch);
  ASSERT_EQ(FakePages::freed.size(), 1u);
  // The release rebuilds the host's layout in scratch: the two words first, then the page address
  // right after them.
  EXPECT_EQ(FakePages::freed[0].first, scratch + 16);
  EXPECT_EQ(FakePages::freed[0].second, scratch);
  EXPECT_EQ(std::memcmp(scratch, words, 16), 0);
}

}  // namespace
