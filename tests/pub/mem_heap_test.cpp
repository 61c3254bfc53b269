// Mark/release heaps: caller buffers, block sizes and growth, marks,
// zero fill, guards, refused input, page hooks and the heap list.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "knl/mem2.h"
#include "knl/mem2_limit.h"
#include "support/os_mem_refused.h"
#include "knl/mem2_talloc.h"
#include "knl/mem_heap.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// Checks heaps that hand out memory by moving a top offset through a chain of blocks, the first of
// which holds the heap itself, and that release everything above a mark at once. Most tests
// allocate through the Heap wrapper until a block overflows and then compare sizes, tops and block
// counts. Other groups cover guard words, blocks made from host pages and the global list of
// heaps. Hooks, limit items and the list are global, so a test that sets one also takes it down.
qzenv g_env = make_env();

u8* at(mem_heap* b, u32 off) { return reinterpret_cast<u8*>(b) + off; }

// Goes from the oldest block to the newest, so the sizes appear in the order of growth.
std::vector<u32> block_sizes(mem_heap* heap) {
  std::vector<u32> v;
  for (mem_heap* b = heap->oldest; b; b = b->newer) v.push_back(b->size);
  return v;
}

// A heap without a caller buffer, released at the end of the test.
struct Heap {
  mem_heap* h;
  explicit Heap(i32 size, i32 zero = 0, qzenv* env = &g_env)
      : h(mem_heap_create_low2(env, nullptr, nullptr, size, nullptr, __FILE__, __LINE__, zero, 0)) {}
  ~Heap() { mem_heap_free(&g_env, h); }
  void* alloc(u32 n) { return mem_heap_alloc_low(&g_env, h, n, 0, __FILE__, __LINE__); }
};

TEST(MemHeap, CallerBufferOf1024BytesHolds872) {
  alignas(8) u8 buf[1024];
  mem_heap* heap = mem_heap_create_low2(&g_env, nullptr, nullptr, 1024, buf, __FILE__, __LINE__, 0, 0);
  ASSERT_EQ(static_cast<void*>(heap), buf);
  EXPECT_EQ(heap->size, 1008u);
  EXPECT_TRUE(heap->caller_buf);
  // Five bytes take 8, and the first 136 bytes of the block are its header, so 109 allocations use
  // 872 bytes and end exactly at 1,008.
  for (int i = 0; i < 109; i++) ASSERT_NE(mem_heap_alloc_low(&g_env, heap, 5, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(heap->n_blocks, 1u);
  EXPECT_EQ(heap->top, 1008u);
  // No byte is left, so a single one already needs a second block.
  void* p = mem_heap_alloc_low(&g_env, heap, 1, 0, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heap->n_blocks, 2u);
  EXPECT_NE(heap->current, heap);
  EXPECT_EQ(mem2_get_alloc_size(heap->current), heap->current->size);  // taken through the facade
  EXPECT_EQ(heap->current->size, 3796u);                               // twice 1,008 asked for
  EXPECT_EQ(mem_heap_get_size(heap), 1008u + 3796u);

  // Emptying drops the added block and puts the top back just behind the header, while the
  // caller's buffer stays in use.
  mem_heap_empty(&g_env, heap);
  EXPECT_EQ(heap->n_blocks, 1u);
  EXPECT_EQ(heap->current, heap);
  EXPECT_EQ(heap->top, 136u);
  EXPECT_EQ(mem_heap_get_size2(heap), 1008u);
  mem_heap_free(&g_env, heap);  // the buffer stays the caller's

  // A buffer not on an 8-byte boundary: the header moves up, the block
  // still ends inside the buffer.
  mem_heap* odd = mem_heap_create_low2(&g_env, nullptr, nullptr, 1021, buf + 3, __FILE__, __LINE__, 1, 0);
  ASSERT_EQ(static_cast<void*>(odd), buf + 8);
  EXPECT_EQ(odd->size, 1008u);
  // The header moves from buf + 3 to buf + 8, so the block ends at buf + 1,016, inside a buffer
  // that ends at buf + 1,024.
  EXPECT_LE(at(odd, odd->size), buf + 3 + 1021);
  mem_heap_free(&g_env, odd);
}

TEST(MemHeap, RefusesBuffersThatCannotHoldTheHeader) {
  alignas(8) u8 buf[256];
  std::memset(buf, 0x5A, sizeof buf);
  // 144 is the longest length refused for this aligned buffer; 145, tried below, is the shortest
  // accepted.
  for (i32 len : {0, -1, 9, 144}) {
    EXPECT_EQ(mem_heap_create_low2(&g_env, nullptr, nullptr, len, buf, __FILE__, __LINE__, 1, 0), nullptr) << len;
  }
  EXPECT_EQ(buf[0], 0x5A);  // nothing changed
  EXPECT_NE(mem_heap_create_low2(&g_env, nullptr, nullptr, 145, buf, __FILE__, __LINE__, 0, 0), nullptr);
  EXPECT_EQ(mem_heap_create_low2(&g_env, nullptr, nullptr, -5, nullptr, __FILE__, __LINE__, 0, 0), nullptr);
}

// The rows sit on both edges of a step: 120 still gives 212 while 121 gives 724. From 724 to 7,892
// the largest request is 140 below the block size, as in 724 - 584. At 1 GiB the result is just
// the request plus the 136-byte header.
TEST(MemHeap, BlockSizeTable) {
  struct Row {
    u32 n, size;
  } rows[] = {
      {0, 212},         {120, 212},       {121, 724},       {584, 724},          {585, 1748},
      {1608, 1748},     {1609, 3796},     {3656, 3796},     {3657, 7892},        {7752, 7892},
      {65536, 130772},  {67108864, 134217428},              {1073741824, 1073741960},
      {0xFFFFFFFFu, 0},  // would not fit 32 bits
  };
  for (const Row& r : rows) EXPECT_EQ(mem_heap_calc_block_size(r.n), r.size) << r.n;
}

TEST(MemHeap, GrowsByDoublingBlocks) {
  Heap heap(0);
  ASSERT_NE(heap.h, nullptr);
  EXPECT_EQ(heap.h->size, 212u);  // size 0 is taken as 64
  for (int i = 0; i < 5; i++) {
    while (heap.h->current->top + 64 <= heap.h->current->size) heap.alloc(64);
    // The loop above stops when 64 more bytes do not fit, so this call opens the next block. Its
    // size comes from twice the current one: 2 * 212 = 424 lies between 121 and 584 and gives 724.
    heap.alloc(64);
  }
  EXPECT_EQ(block_sizes(heap.h), (std::vector<u32>{212, 724, 1748, 3796, 7892, 16084}));
  // A request bigger than twice the current block gets a block of its own
  // size.
  ASSERT_NE(heap.alloc(100000), nullptr);
  // Twice 16,084 is 32,168, too little for this request, so the request plus the 136-byte header
  // sets the size.
  EXPECT_EQ(heap.h->current->size, mem_heap_calc_block_size(100000 + 136));
}

TEST(MemHeap, ZeroBytesTakeOneUnit) {
  Heap heap(256);
  auto* a = static_cast<u8*>(heap.alloc(0));
  auto* b = static_cast<u8*>(heap.alloc(0));
  // An allocation of no bytes still moves the top by 8, so two of them never share an address.
  EXPECT_EQ(b - a, 8);
  EXPECT_EQ(reinterpret_cast<u64>(a) % 8, 0u);
  EXPECT_EQ(static_cast<u8*>(heap.alloc(3)) - b, 8);
}

TEST(MemHeap, ReleaseToAMark) {
  Heap heap(1000, 1);
  heap.alloc(100);
  void* mark = mem_heap_get_heap_top(heap.h);
  EXPECT_EQ(mem_heap_free_heap_top(&g_env, heap.h, mark), 0u);  // nothing since
  u32 top = heap.h->top;
  // Filled with ones so that space not cleared on reuse would show below.
  std::memset(heap.alloc(200), 0xFF, 200);
  std::vector<u8*> big;
  // The first 3,000 bytes need block two, the next two requests share block three, and the last
  // opens block four.
  for (int i = 0; i < 4; i++) big.push_back(static_cast<u8*>(heap.alloc(3000)));
  ASSERT_EQ(heap.h->n_blocks, 4u);
  // The sum of the sizes of all blocks but the first.
  u64 newer = heap.h->total_size - heap.h->size;
  // Blocks above the mark's block count with their full size, while in the mark's own block just
  // the 200 bytes past the mark count.
  EXPECT_EQ(mem_heap_free_heap_top(&g_env, heap.h, mark), newer + 200);
  EXPECT_EQ(heap.h->n_blocks, 1u);
  EXPECT_EQ(heap.h->top, top);
  EXPECT_EQ(heap.h->total_size, heap.h->size);
  // With zero fill the space comes back cleared.
  auto* again = static_cast<u8*>(heap.alloc(200));
  for (int i = 0; i < 200; i++) ASSERT_EQ(again[i], 0) << i;

  // A mark at the start of a later block releases that block too.
  while (heap.h->top + 8 <= heap.h->size) heap.alloc(8);
  // The first block is full, so this lands at the start of a second one, right after its header at
  // offset 136.
  void* in_second = heap.alloc(8);
  ASSERT_EQ(heap.h->n_blocks, 2u);
  mem_heap* second = heap.h->current;
  ASSERT_EQ(in_second, at(second, 136));
  heap.alloc(50);
  // 50 bytes take 56, so 64 bytes lie past the mark. The block holding the mark counts by these
  // used bytes, although it is released as a whole.
  EXPECT_EQ(mem_heap_free_heap_top(&g_env, heap.h, in_second), 8u + 56u);
  EXPECT_EQ(heap.h->n_blocks, 1u);
  EXPECT_EQ(heap.h->current, heap.h);
  EXPECT_EQ(mem_heap_get_used(heap.h), heap.h->top);
}

TEST(MemHeap, MarksOutsideTheHeapAreRefused) {
  Heap heap(1000), other(1000);
  heap.alloc(64);
  heap.alloc(4000);  // second block
  other.alloc(8);
  mem_heap* first = heap.h;
  mem_heap* second = heap.h->current;
  u32 n = heap.h->n_blocks, top1 = first->top, top2 = second->top;
  void* bad[] = {nullptr,
                 at(first, 8),                              // inside the first header
                 at(second, 100),                           // inside the second header
                 at(first, top1 + 8),                       // above the first block's top
                 at(second, top2 + 8),                      // above the current top
                 mem_heap_get_heap_top(other.h),            // another heap
                 reinterpret_cast<u8*>(&n)};
  for (void* m : bad) {
    EXPECT_EQ(mem_heap_free_heap_top(&g_env, heap.h, m), 0u);
    EXPECT_EQ(mem_heap_free_heap_top_low(&g_env, heap.h, m), 0u);
  }
  // A release with nothing to give back also returns 0, so the return value alone does not prove a
  // refusal; the block count and both tops must be unchanged too.
  EXPECT_EQ(heap.h->n_blocks, n);
  EXPECT_EQ(first->top, top1);
  EXPECT_EQ(second->top, top2);
  EXPECT_EQ(mem_heap_is_in_heap(heap.h, at(second, 200)), 1);
  // The top is the first free byte and no longer counts as inside, although it is accepted as a
  // mark.
  EXPECT_EQ(mem_heap_is_in_heap(heap.h, at(second, top2)), 0);
  EXPECT_EQ(mem_heap_is_in_heap(heap.h, nullptr), 0);
}

TEST(MemHeap, NoGrowthAndErrorTarget) {
  Heap heap(100);
  // The block has 212 - 136 = 76 bytes of room: 40 fit, and the 100 asked for next would need a
  // second block.
  heap.h->no_growth = 1;
  EXPECT_NE(heap.alloc(40), nullptr);
  EXPECT_EQ(heap.alloc(100), nullptr);
  EXPECT_EQ(heap.h->n_blocks, 1u);

  std::jmp_buf target;
  heap.h->err_target = &target;
  // Volatile because a local changed between setjmp and longjmp otherwise has no defined value
  // after the jump.
  volatile int reached = 0;
  int rc = setjmp(target);
  if (rc == 0) {
    heap.alloc(100);
    // Reached only if the allocation returns instead of jumping to the target.
    reached = 1;
  }
  EXPECT_EQ(rc, -503);
  EXPECT_EQ(reached, 0);
  // The jump buffer is destroyed before the heap's wrapper runs its destructor, so the heap must
  // not keep pointing at it.
  heap.h->err_target = nullptr;
  EXPECT_EQ(heap.h->n_blocks, 1u);
}

TEST(MemHeap, RequestsPastTheLimitGiveNull) {
  Heap heap(100);
  std::jmp_buf target;
  // No setjmp has filled this buffer, so the test depends on these requests returning null and not
  // jumping.
  heap.h->err_target = &target;  // not taken for sizes past the limit
  EXPECT_EQ(heap.alloc(0xFFFFFBFFu), nullptr);
  EXPECT_EQ(heap.alloc(0xFFFFFFFFu), nullptr);
  heap.h->err_target = nullptr;
  EXPECT_EQ(heap.h->n_blocks, 1u);
  char* s = mem_heap_strdup(&g_env, heap.h, "text");
  EXPECT_STREQ(s, "text");
  EXPECT_EQ(mem_heap_strdup(&g_env, heap.h, nullptr), nullptr);
}

TEST(MemHeap, OutOfMemoryGivesNullAndKeepsTheHeap) {
  Heap heap(100);
  // Takes 56 of the 76 free bytes, so the 500 asked for below cannot be met without a new block.
  void* p = heap.alloc(50);
  {
    mem_test::OsMemRefused refused;
    EXPECT_EQ(heap.alloc(500), nullptr);
    EXPECT_EQ(mem_heap_create_low2(&g_env, nullptr, nullptr, 100, nullptr, __FILE__, __LINE__, 0, 0), nullptr);
  }
  EXPECT_EQ(heap.h->n_blocks, 1u);
  EXPECT_TRUE(mem_heap_is_in_heap(heap.h, p));
  // Memory is available again, and the heap grows as if the refusal had not happened.
  EXPECT_NE(heap.alloc(500), nullptr);
}

TEST(MemHeap, HostSettingsForGrowth) {
  Heap heap(100);
  heap.h->grow_from_os = 1;
  // Too big for the 76 bytes left in the first block, so a block is added under the setting just
  // made.
  heap.alloc(500);
  EXPECT_TRUE(heap.h->current->from_os);
  heap.h->grow_from_os = 0;
  heap.alloc(4000);
  // The setting is read at each growth, and every block records where it came from.
  EXPECT_FALSE(heap.h->current->from_os);
}

TEST(MemHeap, AddedBlocksCountInTheLimitItem) {
  mem2_limit_item_init(3, 1ull << 30);
  Heap heap(100);
  EXPECT_EQ(mem_heap_init_limit_type(heap.h, 3), 0);
  heap.alloc(5000);
  heap.alloc(20000);
  u64 counted = heap.h->total_size - heap.h->size;  // the first block is not counted
  EXPECT_EQ(mem2_limit_get_used_size(3), counted);
  EXPECT_TRUE(heap.h->current->limit_reg);
  // Takes the added blocks off the item before it is shut down; the heap itself is freed later,
  // when the wrapper ends.
  mem_heap_empty(&g_env, heap.h);
  EXPECT_EQ(mem2_limit_get_used_size(3), 0u);
  mem2_limit_item_deinit(3);
}

// Host pages: a heap's first block over a page when memory is short, and
// later blocks from pages in page mode 2.
struct Pages {
  // Owns the pages until the test clears it, so a page the heap has returned stays allocated and
  // its address cannot be reused.
  static inline std::vector<std::unique_ptr<u8[]>> live;
  static inline int freed = 0;
  static void* alloc(qzenv*, mem2_hook_t*, u32 size, i32) {
    live.emplace_back(new u8[size]);
    return live.back().get();
  }
  static void free(qzenv*, void* page, void*) {
    bool found = false;
    // The address that comes back must be one that alloc handed out, not one moved past a header.
    for (auto& p : live) found |= p.get() == page;
    EXPECT_TRUE(found);
    freed++;
  }
};

TEST(MemHeap, PagesFromTheHostHooks) {
  mem2_dll_hook_init(nullptr, 0, Pages::alloc, Pages::free, 0, 0);
  mem2_set_g_buf_page(8192);
  mem_heap* heap;
  {
    mem_test::OsMemRefused refused;
    // A page block has 8,168 bytes, and the 136-byte header leaves 8,032, so 8,100 do not fit and
    // no memory can be had elsewhere.
    EXPECT_EQ(mem_heap_create_low2(&g_env, nullptr, nullptr, 8100, nullptr, __FILE__, __LINE__, 0, 0), nullptr);
    heap = mem_heap_create_low2(&g_env, nullptr, nullptr, 1000, nullptr, __FILE__, __LINE__, 0, 0);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->page_mode, 1);
    EXPECT_TRUE(heap->from_page);
    // The first block gives up 24 bytes of its page, a later one 16, as the check after the growth
    // shows.
    EXPECT_EQ(heap->size, 8192u - 24);
    // Growth falls back to a page while memory is short.
    while (heap->top + 8 <= heap->size) mem_heap_alloc_low(&g_env, heap, 8, 0, __FILE__, __LINE__);
    ASSERT_NE(mem_heap_alloc_low(&g_env, heap, 8, 0, __FILE__, __LINE__), nullptr);
    EXPECT_TRUE(heap->current->from_page);
    EXPECT_EQ(heap->current->size, 8192u - 16);
  }
  heap->page_mode = 2;
  while (heap->current->top + 8 <= heap->current->size) mem_heap_alloc_low(&g_env, heap, 8, 0, __FILE__, __LINE__);
  mem_heap_alloc_low(&g_env, heap, 8, 0, __FILE__, __LINE__);
  EXPECT_TRUE(heap->current->from_page);  // taken from the hook while memory is there
  mem_heap_alloc_low(&g_env, heap, 9000, 0, __FILE__, __LINE__);
  EXPECT_FALSE(heap->current->from_page);  // does not fit a page
  mem_heap_free(&g_env, heap);
  // Three pages: the first block, the fallback block and the one taken in page mode 2. The
  // 9,000-byte block did not come from the hook.
  EXPECT_EQ(Pages::freed, 3);
  // The hooks must stay in place until the heap is freed, since its pages go back through them.
  mem2_dll_hook_init(nullptr, 0, nullptr, nullptr, 0, 0);
  mem2_set_g_buf_page(0);
  Pages::live.clear();
}

// Guard words, on for sessions whose worker asks for memory checks above 1.
class MemHeapGuard : public ::testing::Test {
 protected:
  qzworker worker{2};
  // Declared after worker because it takes that member's address.
  qzenv env = make_env(-1, 0, &worker);
  mem_heap* create(i32 size = 1000) {
    return mem_heap_create_low2(&env, nullptr, nullptr, size, nullptr, __FILE__, __LINE__, 0, 0);
  }
  void* alloc(mem_heap* h, u32 n) { return mem_heap_alloc_low(&env, h, n, 0, __FILE__, __LINE__); }
};
using MemHeapGuardDeathTest = MemHeapGuard;

TEST_F(MemHeapGuard, AllocationsAreFramed) {
  worker.mem_check_level = 1;
  mem_heap* plain = create();
  EXPECT_FALSE(plain->guard);
  mem_heap_free(&env, plain);
  worker.mem_check_level = 2;
  mem_heap* h = create();
  ASSERT_TRUE(h->guard);
  auto* p = static_cast<u8*>(alloc(h, 5));
  // A frame is a guard word, the length, the caller's bytes and a second guard word. p points past
  // the first two words, so the frame starts 8 bytes earlier.
  u8* a = p - 8;
  // The guard depends on the frame's address: a frame at 0x12345678 adds 0x3456 to the constant.
  u32 g = 0x2D9507B3u + static_cast<u32>((reinterpret_cast<u64>(a) >> 8) & 0xFFFF);
  u32 w[3];
  std::memcpy(&w[0], a, 4);
  std::memcpy(&w[1], a + 4, 4);
  // The rear word follows the fifth byte directly and is unaligned, so it is copied out rather
  // than read through a pointer.
  std::memcpy(&w[2], a + 8 + 5, 4);
  EXPECT_EQ(w[0], g);
  EXPECT_EQ(w[1], 5u);
  EXPECT_EQ(w[2], g);
  // Holds the offset of the newest frame, here the first one after the header.
  EXPECT_EQ(h->last_alloc, 136u);
  EXPECT_EQ(h->top, 136u + 24);  // 5 + 12 rounded up to 8
  // Growth, marks and validation keep the frames intact.
  void* mark = mem_heap_get_heap_top(h);
  // Fifty frames of at least 112 bytes are more than the first block can hold.
  for (int i = 0; i < 50; i++) std::memset(alloc(h, 100 + i), 0x33, 100 + i);
  EXPECT_GT(h->n_blocks, 1u);
  EXPECT_EQ(mem_heap_validate(nullptr, h), 1);
  EXPECT_EQ(mem_heap_block_check(h), 1);
  mem_heap_mem_blk_check(&env, h);
  EXPECT_GT(mem_heap_free_heap_top(&env, h, mark), 0u);
  EXPECT_EQ(h->n_blocks, 1u);
  // The mark was taken at 136 + 24 = 160, and the release sets last_alloc to that offset.
  EXPECT_EQ(h->last_alloc, 160u);
  alloc(h, 0);
  mem_heap_free(&env, h);
}

TEST_F(MemHeapGuardDeathTest, OverrunStopsAtTheNextAllocation) {
  EXPECT_EXIT(
      {
        mem_heap* h = create();
        auto* p = static_cast<u8*>(alloc(h, 10));
        p[10] ^= 0xFF;  // one byte past
        alloc(h, 1);
      },
      ::testing::ExitedWithCode(255), "Server MAGIC check error at file :.*mem_heap.*System Halt!");
  // The front word, before the heap grows.
  EXPECT_EXIT(
      {
        mem_heap* h = create(100);
        auto* p = static_cast<u8*>(alloc(h, 60));
        p[-8] ^= 1;  // the front word
        alloc(h, 200);
      },
      ::testing::ExitedWithCode(255), "Server MAGIC check error");
}

TEST_F(MemHeapGuardDeathTest, CheckCodeMismatchStops) {
  EXPECT_EXIT(
      {
        mem_heap* h = create();
        h->xcode = 12345;
        alloc(h, 8);
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(MemHeapGuardDeathTest, DamageIsFoundOnRelease) {
  EXPECT_EXIT(
      {
        mem_heap* h = create();
        void* mark = mem_heap_get_heap_top(h);
        auto* p = static_cast<u8*>(alloc(h, 16));
        alloc(h, 16);
        p[-4] = 0xEE;  // the size word: the walk would leave the area
        mem_heap_free_heap_top(&env, h, mark);
      },
      ::testing::ExitedWithCode(255), "Server MAGIC check error");
  EXPECT_EXIT(
      {
        alignas(8) u8 buf[512];
        mem_heap* h = mem_heap_create_low2(&env, nullptr, nullptr, 512, buf, __FILE__, __LINE__, 0, 0);
        auto* p = static_cast<u8*>(alloc(h, 16));
        alloc(h, 16);
        p[16] ^= 0xFF;
        mem_heap_free(&env, h);
      },
      ::testing::ExitedWithCode(255), "Server MAGIC check error");
}

// The heap list: registration, walking, spare records.
class MemHeapList : public ::testing::Test {
 protected:
  void SetUp() override { mem_heap_lst_init(&g_env, 1); }
  void TearDown() override { mem_heap_lst_deinit(&g_env); }
};

TEST_F(MemHeapList, RegisteredHeapsCanBeWalked) {
  EXPECT_EQ(mem_heap_get_inited(), 1);
  mem_heap* h = mem_heap_create_low(&g_env, nullptr, nullptr, 100, nullptr, "creator.cpp", 42, 0);
  // mem_heap_create_low enters the heap in the list while the list is on; file and line are kept
  // in its record for the walk.
  ASSERT_NE(h->reg, nullptr);
  EXPECT_EQ(mem_heap_in_lst(h), 1);
  u32 k;
  // Given a heap, the call locks that heap's bucket and stores its number in k, which the matching
  // exit needs.
  mem_heap_lst_enter(h, &k);
  EXPECT_EQ(k, mem_heap_bucket_of(h));
  const char* file = nullptr;
  u32 line = 0;
  mem_heap* found = nullptr;
  bool seen = false;
  for (heap_node* n = mem_heap_list_get_first(&file, &line, &found, k); n;
       n = mem_heap_list_get_next(n, &file, &line, &found)) {
    if (found == h) {
      seen = true;
      EXPECT_STREQ(file, "creator.cpp");
      EXPECT_EQ(line, 42u);
    }
  }
  mem_heap_lst_exit(k);
  EXPECT_TRUE(seen);
  mem_heap_list_check();
  // Switched off, new heaps are not registered; registered ones stay.
  mem_heap_info_deinit();
  mem_heap* quiet = mem_heap_create_low(&g_env, nullptr, nullptr, 100, nullptr, __FILE__, __LINE__, 0);
  EXPECT_EQ(quiet->reg, nullptr);
  // The answer is 0 for any heap while the list is off, even though h still has its record;
  // switching it on again brings the answer back.
  EXPECT_EQ(mem_heap_in_lst(h), 0);
  mem_heap_info_reinit();
  EXPECT_EQ(mem_heap_in_lst(h), 1);
  mem_heap_free(&g_env, quiet);
  mem_heap_free(&g_env, h);
  // One spare record, from h; the quiet heap had none to leave behind.
  EXPECT_EQ(mem_heap_sys_free_lst_count(&g_env), 1);
}

TEST_F(MemHeapList, SpareRecordsStopAtAThousandABucket) {
  // 1,001 heaps over caller buffers whose addresses share one bucket.
  std::vector<u8> area(8u << 20);
  u8* p = reinterpret_cast<u8*>((reinterpret_cast<u64>(area.data()) + 7) & ~7ull);
  // The margin of 160 bytes keeps a 152-byte buffer inside the area even at the last start tried.
  u8* end = area.data() + area.size() - 160;
  u32 bucket = mem_heap_bucket_of(p);
  std::vector<mem_heap*> heaps;
  for (; p < end && heaps.size() < 1001; p += 8) {
    if (mem_heap_bucket_of(p) != bucket) continue;
    heaps.push_back(mem_heap_create_low(&g_env, nullptr, nullptr, 152, p, __FILE__, __LINE__, 0));
    ASSERT_EQ(static_cast<void*>(heaps.back()), p);
    ASSERT_NE(heaps.back()->reg, nullptr);
    // Together with the loop's own step this moves 160 bytes on, so the next buffer cannot overlap
    // this one.
    p += 152;
  }
  ASSERT_EQ(heaps.size(), 1001u);
  EXPECT_EQ(g_heap_info.used[bucket].count, 1001);
  for (mem_heap* h : heaps) mem_heap_free(&g_env, h);
  EXPECT_EQ(g_heap_info.used[bucket].count, 0);
  // Of the 1,001 records released the last finds the bucket's spare list full and is not kept.
  EXPECT_EQ(g_heap_info.spare[bucket].count, 1000);
  EXPECT_EQ(mem_heap_sys_free_lst_count(&g_env), 1000);
  mem_heap_sys_free_lst_clear(&g_env);
  EXPECT_EQ(mem_heap_sys_free_lst_count(&g_env), 0);
}

TEST_F(MemHeapList, SpareRecordsAreAFreeListOfTheMemoryLayer) {
  mem_heap_lst_deinit(&g_env);
  i32 sites_on = 0;
  // The registry has to exist before the heap list starts, so that the list can enter its spare
  // records there; SetUp had already started the list, hence the shutdown above.
  imon_regsys_init(nullptr, &sites_on);
  mem_heap_lst_init(&g_env, 1);
  mem_heap_free(&g_env, mem_heap_create_low(&g_env, nullptr, nullptr, 100, nullptr, __FILE__, __LINE__, 0));
  EXPECT_EQ(mem_heap_sys_free_lst_count(&g_env), 1);
  EXPECT_EQ(mem2_free_lst_sys_clear(&g_env, "heap sys"), 0);
  EXPECT_EQ(mem_heap_sys_free_lst_count(&g_env), 0);
  mem_heap_lst_deinit(&g_env);
  EXPECT_EQ(mem2_free_lst_sys_clear(&g_env, "HEAP SYS"), -6866);  // unregistered
  imon_regsys_destroy();
  // Starts the list again so that TearDown has one to shut down.
  mem_heap_lst_init(&g_env, 1);
}

TEST_F(MemHeapList, HeapOutlivingTheListReleasesItsRecord) {
  mem_heap* h = mem_heap_create_low(&g_env, nullptr, nullptr, 100, nullptr, __FILE__, __LINE__, 0);
  ASSERT_NE(h->reg, nullptr);
  mem_heap_lst_deinit(&g_env);
  EXPECT_EQ(mem_heap_get_inited(), 0);
  mem_heap_free(&g_env, h);  // no bucket lock to take; the record goes
  mem_heap_lst_init(&g_env, 1);
}

}  // namespace

// Large blocks a heap lets go are kept for the same thread's next heap of
// the same shape (no fresh pages to fault in), never handed to another
// thread, and a zero-filled heap still reads zeros from a reused block.
TEST(MemHeap, LargeBlocksComeBackToTheSameThread) {
  // Asks for 2.5 MiB in 64 KiB pieces and fills them with a pattern, so a block reused without
  // clearing would show. Blocks below 128 KiB are left out of the result, since the test is about
  // large ones.
  auto grow = [](Heap& h) {
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) std::memset(h.alloc(64 * 1024), 0x5A, 64 * 1024);
    for (mem_heap* b = h.h->oldest; b; b = b->newer) {
      if (b->size >= (128u << 10)) blocks.push_back(b);
    }
    return blocks;
  };
  std::vector<void*> first;
  {
    Heap h(4096);
    // The heap ends with this scope and lets go of its blocks; from here on the addresses are
    // compared but not followed.
    first = grow(h);
  }
  ASSERT_FALSE(first.empty());
  {
    Heap h(4096);
    EXPECT_EQ(grow(h), first) << "the same blocks, in the same order";
  }
  std::vector<void*> other;
  // Runs while the main thread has blocks put aside from the heap above, so a shared store would
  // hand some of them over.
  std::thread([&] {
    Heap h(4096);
    for (void* b : grow(h)) other.push_back(b);
  }).join();
  for (void* b : other) EXPECT_EQ(std::find(first.begin(), first.end(), b), first.end());
  Heap z(4096, 1);
  for (int i = 0; i < 40; ++i) {
    auto* p = static_cast<u8*>(z.alloc(64 * 1024));
    // One OR tests the first and last byte of the piece.
    ASSERT_EQ(p[0] | p[64 * 1024 - 1], 0) << i;
  }
}
