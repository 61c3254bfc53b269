// Pools: creation sizes, extension sizes, the dedicated-block and backup
// fallbacks, release of extra chunks, fullness tests, clearing, trimming,
// destruction, share pools, guard levels with their fatal stops, and an
// accounting model under random use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "knl/mem2.h"
#include "knl/mem2_limit.h"
#include "knl/mem2_pool.h"
#include "os/os_mem.h"
#include "os/os_var.h"
#include "support/qzenv.h"
#include "support/dump_lock.h"

namespace {

using qz_test::make_env;

constexpr u64 kKiB = 1024;
constexpr u64 kMiB = 1024 * 1024;

class Pool : public ::testing::Test {
 protected:
  qzenv env = make_env();
  std::vector<mem2_pool*> made;

  void TearDown() override {
    // Reverse order destroys a child before its parent, whose memory holds the child's extension
    // chunks.
    for (auto it = made.rbegin(); it != made.rend(); ++it) mem2_pool_destroy(&env, *it);
    mem2_share_bak_pools_destroy(&env);
    // PoolClear sets this global flag, and other tests expect ordinary chunks to survive a clear.
    g_mem2_pool_clear_flag = 0;
    for (u16 t = 1; t <= 3; t++) mem2_limit_item_deinit(t);
  }

  mem2_pool* make(const char* name, u64 size, u64 ext, u64 target, mem2_pool* parent = nullptr, i32 shared = 0,
                  i32 hard = 0) {
    mem2_pool* p =
        mem2_pool_create_low(&env, name, size, ext, target, shared, 0, hard, nullptr, parent, __FILE__, __LINE__);
    // TearDown destroys every pool recorded here, so a test that destroys one itself must clear
    // the list or create the pool directly.
    if (p) made.push_back(p);
    return p;
  }
  void* get(mem2_pool* pool, u64 n) { return mem2_malloc_ex(&env, pool, n, 0, __FILE__, __LINE__); }
  void put(void* p) { mem2_free(&env, p); }

  // A 100-byte block handed out whole from a freed 232-byte block, so that
  // it has slack behind its trailing magic (level 2: record at caller
  // offset 104, filler from 128 to 160).
  void* slack_block(mem2_pool* p) {
    void* big = get(p, 150);
    // The fence stays in use behind the big block, so the freed space cannot merge with the free
    // rest of the pool and is offered again at its old size.
    void* fence = get(p, 8);
    put(big);
    void* q = get(p, 100);
    EXPECT_EQ(q, big);
    EXPECT_EQ(mem2_blk_get(q)->size, 232u);
    // The fence is left to the test: it can free it to bring the pool's use back to zero, or let
    // the pool's destruction take it.
    fences.push_back(fence);
    return q;
  }
  std::vector<void*> fences;
};

using PoolDeathTest = Pool;

// Every OS allocation fails while one of these lives: checked blocks
// against a reservation limit of one byte.
struct OsExhausted {
  // Both globals are copied by these initialisers before the constructor body changes them, and
  // the destructor puts them back. The object's scope is thus the exact span in which allocations
  // fail.
  os_global_var var = global_os_var;
  os_mem_info info = global_os_mem_info;
  OsExhausted() {
    global_os_var.mem_check = 1;
    global_os_mem_info.abs_limit = 1;
  }
  ~OsExhausted() {
    global_os_var = var;
    global_os_mem_info = info;
  }
};

// The result is null for a block that came straight from the OS, as SharePools shows once its
// share pools are gone.
mem2_pool* owner_of(void* p) { return mem2_blk_get(p)->pool; }

TEST_F(Pool, CreationSizes) {
  EXPECT_EQ(mem2_pool_struct_size(), 3832u);
  // The first three numbers are the request and the rest the expected result. Sizes below 64 KiB
  // become 65536, a target is raised to at least the pool's size, and a target of 0 stays 0. An
  // extension size of 100000 becomes 131072. The allocation is the pool's size plus 3848, so
  // 200000 gives 203848.
  struct Case {
    u64 size, ext, target;
    u64 org, want_target, want_ext, alloc;
  } cases[] = {
      {1000, 1000, 10000, 65536, 65536, 65536, 65536 + 3848},
      {1000, 0, 0, 65536, 0, 65536, 65536 + 3848},
      {1 * kMiB, 0, 512 * kKiB, 1 * kMiB, 1 * kMiB, 65536, 1052424},
      {1 * kMiB, 100000, 0, 1 * kMiB, 0, 131072, 1052424},
      {200000, 1 * kMiB, 300000, 200000, 300000, 1 * kMiB, 203848},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    mem2_pool* p = make("P", c.size, c.ext, c.target);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->org_size, c.org);
    EXPECT_EQ(p->size_target, c.want_target);
    EXPECT_EQ(p->extend_size, c.want_ext);
    EXPECT_EQ(mem2_get_alloc_size(p), c.alloc);
    EXPECT_EQ(p->buf, reinterpret_cast<u8*>(p) + 3832);
    EXPECT_EQ(p->total_size, c.org);
    EXPECT_EQ(p->chunk_total, c.org);
    // An empty pool does not report zero reserved bytes. Later tests therefore compare with 6504,
    // or with a value measured at the start, once everything is freed.
    EXPECT_GE(p->reserved, 6504u);
    EXPECT_LE(p->reserved, 6504u + 224u);
    EXPECT_STREQ(mem2_pool_get_name(p), "P");
  }
  EXPECT_STREQ(mem2_pool_get_name(nullptr), "NULL");
  // The name is cut at 32 characters.
  mem2_pool* p = make("0123456789012345678901234567890123456789", 1000, 0, 0);
  EXPECT_EQ(std::string(p->name), "01234567890123456789012345678901");
}

TEST_F(Pool, CallerMemory) {
  // Elements of type u64 give the pool structure an 8-byte aligned start.
  std::vector<u64> mem(200000 / 8);
  auto* buf = reinterpret_cast<u8*>(mem.data());
  mem2_pool* p =
      mem2_pool_create_low(&env, "CALLER", 200000, 0, 0, 0, 0, 0, buf, nullptr, __FILE__, __LINE__);
  ASSERT_EQ(p, reinterpret_cast<mem2_pool*>(buf));
  EXPECT_EQ(p->buf, buf + 3832);
  // In caller memory the structure is taken out of the given size, leaving 196168 bytes. A pool
  // that allocates its own memory adds the structure on top and keeps the full 200000.
  EXPECT_EQ(p->org_size, 200000u - 3832u);
  void* a = get(p, 1000);
  EXPECT_EQ(owner_of(a), p);
  {
    // A pool in caller memory never falls back: without an extension the
    // request fails and the pool is not marked overflowed.
    OsExhausted oom;
    // 300000 bytes exceed the whole area, so only an extension could serve the request, and the OS
    // refuses that here.
    EXPECT_EQ(get(p, 300000), nullptr);
  }
  EXPECT_EQ(mem2_pool_is_overflow(p), 0);
  put(a);
  mem2_pool_destroy(&env, p);  // the caller's memory stays the caller's
  // Of these 9832 bytes only 6000 remain after the structure, less than the 6504 an empty pool
  // already counts as reserved, so creation fails.
  EXPECT_EQ(mem2_pool_create_low(&env, "SMALL", 3832 + 6000, 0, 0, 0, 0, 0, buf, nullptr, __FILE__, __LINE__),
            nullptr);
}

TEST_F(Pool, ExtensionSizes) {
  // No parent: from the OS, at least 4 MiB.
  mem2_pool* alone = make("ALONE", 1000, 0, 0);
  // The request is larger than the pool's own 65536 bytes and can only be met by extending.
  void* a = get(alone, 70000);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(alone->extend_list_len, 1u);
  EXPECT_EQ(alone->extend_head->size, 4 * kMiB);
  EXPECT_EQ(alone->total_size, 65536 + 4 * kMiB);
  // The block around an extension names the pool it was taken from; null means it came from the
  // OS.
  EXPECT_EQ(mem2_blk_of_payload(alone->extend_head)->pool, nullptr);
  mem2_pool* out = nullptr;
  // The answer 1 stands for an ordinary extension chunk. ExtraChunkReleasedWhenWhollyFree shows
  // the others: 0 for the pool's own area and 2 for an extra chunk.
  EXPECT_EQ(mem2_from_flag_get(a, &out), 1);
  EXPECT_EQ(out, alone);

  // With a parent: twice the pool's size, at least 256 KiB, then doubling.
  mem2_pool* parent = make("PARENT", 16 * kMiB, 0, 0);
  mem2_pool* child = make("CHILD", 1000, 0, 0, parent);
  u64 parent_used = parent->used;
  void* b = get(child, 70000);
  ASSERT_EQ(child->extend_list_len, 1u);
  // Twice the pool's 64 KiB would be 128 KiB, so the minimum of 256 KiB applies.
  EXPECT_EQ(child->extend_head->size, 256 * kKiB);
  EXPECT_EQ(mem2_blk_of_payload(child->extend_head)->pool, parent);
  // The parent is charged for the chunk and for the 56 bytes of its record.
  EXPECT_EQ(parent->used, parent_used + 256 * kKiB + 56);
  // The first chunk has 262144 bytes and 70000 are taken, so 250000 more do not fit and a second
  // extension is needed.
  void* c = get(child, 250000);
  ASSERT_EQ(child->extend_list_len, 2u);
  EXPECT_EQ(child->extend_tail->size, 512 * kKiB);

  // A larger extension size wins.
  mem2_pool* big = make("BIG", 1000, 1 * kMiB, 0, parent);
  void* d = get(big, 70000);
  // The pool asked for 1 MiB extensions, which exceeds the 256 KiB it would get otherwise.
  EXPECT_EQ(big->extend_head->size, 1 * kMiB);
  for (void* p : {a, b, c, d}) put(p);
  // Ordinary chunks stay when their blocks are freed.
  EXPECT_EQ(child->extend_list_len, 2u);
  EXPECT_EQ(child->used, 0u);
}

TEST_F(Pool, DedicatedBlockWhenExtensionRefused) {
  // An extension of the child would pass the sort budget; the dedicated
  // block is counted without a check.
  mem2_limit_item_init(3, 1 * kMiB);
  mem2_pool* child = make("CHILD", 1000, 0, 0);
  // The pool has no parent, so an extension would be at least 4 MiB, well over this budget of 1
  // MiB.
  mem2_pool_init_limit_type(child, 3);

  void* a = get(child, 100000);  // no share pool: from the OS
  ASSERT_NE(a, nullptr);
  mem2_blk* h = mem2_blk_get(a);
  EXPECT_EQ(h->dedicated, 1u);
  EXPECT_EQ(h->pool, child);
  EXPECT_EQ(child->n_dedicated, 1u);
  EXPECT_EQ(child->extend_list_len, 1u);
  // A dedicated block is entered in the extension list and counted in the total like a chunk, and
  // its free must undo both.
  EXPECT_EQ(child->total_size, 65536 + h->size);
  // The budget is charged with the size of the outer block that holds the record, not with the
  // bytes requested.
  EXPECT_EQ(mem2_limit_get_used_size(3), mem2_blk_of_payload(child->extend_head)->size);
  EXPECT_EQ(mem2_check_first_addr(child, h), 1);
  put(a);
  EXPECT_EQ(child->extend_list_len, 0u);
  EXPECT_EQ(child->total_size, 65536u);
  EXPECT_EQ(mem2_limit_get_used_size(3), 0u);

  // With a share pool the dedicated block comes from it, and goes back at once.
  ASSERT_EQ(mem2_share_pool_create(&env, 32, 1, 0), 0);
  u64 share_used = g_share_pool->used;
  void* b = get(child, 100000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mem2_blk_of_payload(child->extend_head)->pool, g_share_pool);
  // The share pool's use grows by more than the 100000 bytes asked for, since the record and
  // header are stored there too.
  EXPECT_GT(g_share_pool->used, share_used + 100000);
  put(b);
  EXPECT_EQ(g_share_pool->used, share_used);
  // Falling back to a dedicated block does not count as overflow; only reaching for the backup
  // pool does, as the next test shows.
  EXPECT_EQ(mem2_pool_is_overflow(child), 0);
}

TEST_F(Pool, BackupPoolAndOverflow) {
  ASSERT_EQ(mem2_share_pool_create(&env, 32, 1, 0), 0);
  ASSERT_EQ(mem2_bak_pool_create(&env, 4, 1, 0), 0);
  ASSERT_NE(g_bak_pool, nullptr);
  EXPECT_STREQ(g_bak_pool->name, "BACKUP POOL");
  mem2_limit_item_init(3, 1 * kMiB);
  mem2_pool* child = make("CHILD", 1000, 0, 0);
  mem2_pool_init_limit_type(child, 3);
  // The share pool refuses as well.
  g_share_pool->hard_target = 1;
  u64 share_target = g_share_pool->size_target;
  // With a hard target of one byte the share pool turns down any request, because its use plus the
  // request always passes the target.
  g_share_pool->size_target = 1;

  // The request runs through the whole chain: the budget refuses the extension, the share pool
  // refuses the dedicated block, and the backup pool finally serves it.
  void* a = get(child, 100000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(owner_of(a), g_bak_pool);
  EXPECT_EQ(mem2_is_from_bak_pool(a), 1);
  EXPECT_EQ(mem2_pool_is_overflow(child), 1);
  u64 bak_used = g_bak_pool->used;
  EXPECT_GE(bak_used, 100000u);
  put(a);
  EXPECT_EQ(g_bak_pool->used, 0u);
  // The overflow mark outlives the block that caused it; freeing leaves it set, and only the clear
  // below removes it.
  EXPECT_EQ(mem2_pool_is_overflow(child), 1);
  mem2_pool_clear(&env, child);
  EXPECT_EQ(mem2_pool_is_overflow(child), 0);
  g_share_pool->hard_target = 0;
  g_share_pool->size_target = share_target;
}

TEST_F(Pool, BackupPoolExhausted) {
  ASSERT_EQ(mem2_bak_pool_create(&env, 1, 1, 0), 0);
  mem2_pool* p = make("P", 1000, 0, 0);
  OsExhausted oom;
  // 2 MiB cannot fit the 1 MiB backup pool, and the OS is closed to every other route. The mark is
  // set although the caller got nothing.
  EXPECT_EQ(get(p, 2 * kMiB), nullptr);
  EXPECT_EQ(mem2_pool_is_overflow(p), 1);
  EXPECT_EQ(g_bak_pool->used, 0u);
}

TEST_F(Pool, ExtraChunkReleasedWhenWhollyFree) {
  // Past the target every extension is an extra chunk.
  mem2_pool* p = make("P", 1000, 0, 65536);
  // The target equals the pool's own size, so the very first extension already lies past it.
  void* a = get(p, 100000);
  // This block still fits the pool's own area, which leaves the first one alone in the extra
  // chunk. Freeing that one empties the chunk and gives it back at once.
  void* b = get(p, 1000);
  ASSERT_EQ(p->extend_list_len, 1u);
  EXPECT_EQ(mem2_from_flag_get(a, nullptr), 2);
  EXPECT_EQ(mem2_from_flag_get(b, nullptr), 0);
  put(a);
  EXPECT_EQ(p->extend_list_len, 0u);
  EXPECT_EQ(p->total_size, 65536u);
  EXPECT_EQ(p->chunk_total, 65536u);
  put(b);
  EXPECT_EQ(p->reserved, 6504u);
}

TEST_F(Pool, FullAndRecycleTests) {
  mem2_pool* p = make("P", 1000, 0, 0);
  mem2_pool saved;
  // The cases below write false totals into a live pool. The raw copy must be put back before
  // TearDown, which destroys the pool by its real figures.
  std::memcpy(static_cast<void*>(&saved), p, sizeof(saved));
  // The sizes are total, target, reserved and original size. The second and last rows differ only
  // in reserved, 50 against 100 MiB, and that alone turns both answers. Between the first and
  // fifth rows, reserved drops from 80 to 1 MiB, which ends fullness but not the wish to recycle.
  struct Case {
    u64 s, t, r, o;
    i32 full, recycle;
  } cases[] = {
      {150 * kMiB, 100 * kMiB, 80 * kMiB, 10 * kMiB, 1, 1},
      {110 * kMiB, 100 * kMiB, 50 * kMiB, 10 * kMiB, 0, 0},
      {150 * kMiB, 0, 150 * kMiB, 10 * kMiB, 0, 0},    // no target
      {90 * kMiB, 100 * kMiB, 95 * kMiB, 10 * kMiB, 0, 0},  // within the target
      {150 * kMiB, 100 * kMiB, 1 * kMiB, 10 * kMiB, 0, 1},  // little reserved
      {110 * kMiB, 100 * kMiB, 100 * kMiB, 10 * kMiB, 1, 1},
  };
  for (const Case& c : cases) {
    p->total_size = c.s;
    p->size_target = c.t;
    p->reserved = c.r;
    p->org_size = c.o;
    u64 sugg = 0;
    EXPECT_EQ(mem2_pool_is_full(&env, p, 4096, &sugg), c.full) << c.s << " " << c.r;
    EXPECT_EQ(sugg, 4096u);
    EXPECT_EQ(mem2_pool_should_recycle(&env, p, 4096, nullptr), c.recycle) << c.s << " " << c.r;
  }
  // A request that would carry the pool past its target.
  p->total_size = 99 * kMiB;
  p->size_target = 100 * kMiB;
  p->reserved = 0;
  u64 sugg = 0;
  EXPECT_EQ(mem2_pool_should_recycle(&env, p, 2 * kMiB, &sugg), 0);
  // The suggestion is the room left below the target, 100 - 99 = 1 MiB, plus 1024 bytes, instead
  // of the 2 MiB asked for.
  EXPECT_EQ(sugg, 1 * kMiB + 1024);
  // A missing pool counts as full and as due for recycling, and the suggestion pointer may be
  // null.
  EXPECT_EQ(mem2_pool_is_full(&env, nullptr, 1, nullptr), 1);
  EXPECT_EQ(mem2_pool_should_recycle(&env, nullptr, 1, nullptr), 1);
  std::memcpy(static_cast<void*>(p), &saved, sizeof(saved));
}

class PoolClear : public Pool, public ::testing::WithParamInterface<i32> {};

TEST_P(PoolClear, KeepsOrdinaryChunksUnlessAllGo) {
  // With 0 the ordinary chunk must survive the clear; with 1 every extension has to go.
  g_mem2_pool_clear_flag = GetParam();
  mem2_pool* p = make("P", 1000, 0, 0, nullptr, 1);
  // The guard settings, the shared mark and the target are configuration and must come through the
  // clear, while the counters start again from zero.
  mem2_pool_set_check(p, 1, 2);
  get(p, 100000);  // ordinary chunk
  // The target is set only after the first extension, which makes that chunk ordinary and the next
  // one extra.
  p->size_target = 65536;
  get(p, 5 * kMiB);  // extra chunk
  get(p, 1000);
  ASSERT_EQ(p->extend_list_len, 2u);
  // None of the three blocks was freed; the clear drops them all together, so pointers into the
  // pool are dead from here on.
  ASSERT_EQ(mem2_pool_clear(&env, p), 0);
  EXPECT_EQ(p->used, 0u);
  EXPECT_EQ(p->n_alloc, 0u);
  EXPECT_EQ(p->n_free, 0u);
  EXPECT_EQ(p->n_extend_chunks, 0u);
  EXPECT_EQ(p->is_shared, 1);
  EXPECT_EQ(p->magic_checked, 2);
  EXPECT_EQ(p->leak_checked, 1);
  EXPECT_EQ(p->size_target, 65536u);
  if (GetParam()) {
    EXPECT_EQ(p->extend_list_len, 0u);
    EXPECT_EQ(p->total_size, 65536u);
  } else {
    ASSERT_EQ(p->extend_list_len, 1u);
    EXPECT_EQ(p->extend_head->size, 4 * kMiB);
    EXPECT_EQ(p->total_size, 65536 + 4 * kMiB);
    // The chunk's area starts 56 bytes past its record. It must be one free block again, ready for
    // reuse.
    EXPECT_EQ(mem3_tlsf_is_eblk_free(reinterpret_cast<u8*>(p->extend_head) + 56, 'k'), 1);
    EXPECT_EQ(mem3_tlsf_is_eblk_extra_share(reinterpret_cast<u8*>(p->extend_head) + 56, 'k'), 0);
  }
  EXPECT_EQ(p->reserved, 6504u);
  // Usable as before.
  void* a = get(p, 100000);
  ASSERT_NE(a, nullptr);
  put(a);
}

INSTANTIATE_TEST_SUITE_P(Flag, PoolClear, ::testing::Values(0, 1));

TEST_F(Pool, TargetAdjustTrimsFreeChunks) {
  mem2_pool* p = make("P", 1000, 0, 0);
  void* a = get(p, 100000);
  // 4 MiB of data plus headers do not fit the first 4 MiB chunk, so this block forces a second,
  // larger one.
  void* b = get(p, 4 * kMiB);
  ASSERT_EQ(p->extend_list_len, 2u);
  put(a);
  mem2_target_adjust(&env, p, 128 * kKiB);  // first chunk wholly free, second in use
  EXPECT_EQ(p->size_target, 128 * kKiB);
  ASSERT_EQ(p->extend_list_len, 1u);
  // Only the second chunk is larger than 4 MiB, so this shows that the free one was trimmed and
  // the one in use stayed.
  EXPECT_GT(p->extend_head->size, 4 * kMiB);
  mem2_target_adjust(&env, p, 100 * kKiB);  // lower: unchanged
  EXPECT_EQ(p->size_target, 128 * kKiB);
  put(b);
  // This form takes no new target and trims against the present 128 KiB, which lets the second
  // chunk go now that it is free.
  mem2_target_adjust_ex(&env, p);
  EXPECT_EQ(p->extend_list_len, 0u);
  EXPECT_EQ(p->total_size, 65536u);
  // Zero is the exception to the rule that a lower target is ignored: it removes the target.
  mem2_target_adjust(&env, p, 0);
  EXPECT_EQ(p->size_target, 0u);
}

TEST_F(Pool, DestroyWaitsForUsers) {
  // The pool is created directly because the test destroys it itself; through make, TearDown would
  // destroy it a second time.
  mem2_pool* p = mem2_pool_create_low(&env, "P", 1000, 0, 0, 1, 0, 0, nullptr, nullptr, __FILE__, __LINE__);
  get(p, 100000);
  // This poses as one thread still inside the pool, and the destroy call has to wait for the count
  // to return to zero.
  __atomic_store_n(&p->n_users, 1, __ATOMIC_RELEASE);
  std::atomic<bool> released{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The flag must be set before the count drops. In the other order the destroy could return,
    // and the check below run, while the flag was still false.
    released = true;
    __atomic_store_n(&p->n_users, 0, __ATOMIC_RELEASE);
  });
  mem2_pool_destroy(&env, p);
  EXPECT_TRUE(released);
  t.join();
}

TEST_F(Pool, BadRequestsAndHardTarget) {
  mem2_pool* p = make("P", 1000, 0, 0);
  EXPECT_EQ(get(p, 0), nullptr);
  // This value lies 1024 below 0xFFFFFFFF. Such sizes are turned away before they are counted, so
  // n_alloc stays 0.
  EXPECT_EQ(get(p, 0xFFFFFBFFull), nullptr);
  EXPECT_EQ(mem2_malloc_ex2(&env, p, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(p->n_alloc, 0u);

  mem2_pool* hard = make("HARD", 1000, 0, 65536, nullptr, 0, 1);
  ASSERT_EQ(hard->hard_target, 1);
  EXPECT_EQ(get(hard, 70000), nullptr);  // refused before any attempt
  EXPECT_EQ(hard->n_alloc, 0u);
  EXPECT_EQ(hard->extend_list_len, 0u);
  void* a = get(hard, 1000);
  ASSERT_NE(a, nullptr);
  // The block above uses 1000 + 16 = 1016 bytes. This request is 64521, and together they make
  // 65537, one byte past the target.
  EXPECT_EQ(get(hard, 65536 - 1016 + 1), nullptr);  // used + request passes the target
  EXPECT_NE(get(hard, 2000), nullptr);
}

TEST_F(Pool, MagicLevels) {
  mem2_pool* p = make("P", 1000, 0, 0);
  void* plain = get(p, 100);
  EXPECT_EQ(mem2_blk_get(plain)->magic, 0u);
  EXPECT_EQ(mem2_blk_get(plain)->size, 176u);  // 100 + 16 + 56, rounded to 8

  // A new level affects blocks handed out from now on. The earlier block keeps its zero magic and
  // is still freed without complaint at level 2 below.
  mem2_pool_set_check(p, 0, 1);
  void* one = get(p, 100);
  mem2_blk* h = mem2_blk_get(one);
  EXPECT_EQ(h->magic, mem2_magic_of(h));
  u32 tail;
  std::memcpy(&tail, static_cast<u8*>(one) + 100, 4);
  EXPECT_EQ(tail, h->magic);
  // The slack record is looked up from 16 bytes before the caller's address; null means the block
  // has none, as at level 1.
  EXPECT_EQ(mem2_xcode_read(static_cast<u8*>(one) - 16), nullptr);

  mem2_pool_set_check(p, 0, 2);
  void* tight = get(p, 1000);  // split to size: no room for a slack record
  EXPECT_EQ(mem2_xcode_read(static_cast<u8*>(tight) - 16), nullptr);
  void* two = slack_block(p);
  mem2_blk* h2 = mem2_blk_get(two);
  EXPECT_EQ(mem2_xcode_read(static_cast<u8*>(two) - 16), h2);
  EXPECT_EQ(mem2_magic_check_ex(&env, two), 0);
  for (void* q : {plain, one, tight, two}) put(q);
  for (void* q : fences) put(q);
  EXPECT_EQ(p->used, 0u);
}

TEST_F(PoolDeathTest, DamagedBlocksStop) {
  DumpLock lock;  // the magic failures below write the block dump
  mem2_pool* p = make("P", 1000, 0, 0);
  mem2_pool_set_check(p, 0, 2);
  u8* a = static_cast<u8*>(slack_block(p));
  // Level 2 checks the slack: a byte of its filler changed.
  EXPECT_DEATH(
      {
        a[140] ^= 1;
        put(a);
      },
      "mem2_free extra magic check failed!");
  // The trailing magic right after the caller's 100 bytes.
  EXPECT_DEATH(
      {
        a[100] ^= 1;
        put(a);
      },
      "mem2 magic check failed! system halt!");
  // Each death body runs in a child process, so the flipped bytes never reach this copy and the
  // block can be freed normally.
  put(a);
  // At level 0 new blocks carry no magic, so the double free must be caught by the block header
  // itself.
  mem2_pool_set_check(p, 0, 0);
  void* b = get(p, 64);
  EXPECT_DEATH(
      {
        put(b);
        put(b);
      },
      "memory block header is corrupted!");
  // Both frees above happened in the child; here the block is still in use and is freed for the
  // first time.
  put(b);
}

TEST_F(Pool, SharePools) {
  ASSERT_EQ(mem2_share_pool_create_2(&env, 100, 1, 200, 8), 0);
  // Eight pools were asked for but three are made. Whole MiB are shared out: 100 / 3 gives 33 each
  // and the target 200 / 3 gives 66.
  ASSERT_EQ(mem2_share_pools_num(), 3);
  EXPECT_EQ(g_mem2_pool_lst.count, 3);
  for (i32 i = 0; i < 3; i++) {
    mem2_pool* s = mem2_get_nth_share_pool(i);
    char name[40];
    std::snprintf(name, sizeof(name), "SHARE POOL %03d", i);
    EXPECT_STREQ(s->name, name);
    EXPECT_EQ(s->org_size, 33 * kMiB);
    EXPECT_EQ(s->size_target, 66 * kMiB);
    EXPECT_EQ(mem2_pool_is_global_share(s), 1);
    EXPECT_EQ(mem2_pool_is_share_pool(s), 1);
    EXPECT_EQ(s->is_shared, 1);
  }
  EXPECT_EQ(mem2_get_nth_share_pool(3), nullptr);
  EXPECT_EQ(g_share_pool, mem2_get_nth_share_pool(0));

  // The facade spreads its requests over the share pools in turn.
  std::map<mem2_pool*, int> seen;
  std::vector<void*> blocks;
  for (int i = 0; i < 6; i++) {
    void* q = mem_malloc_ex(&env, 100, __FILE__, __LINE__);
    seen[owner_of(q)]++;
    blocks.push_back(q);
  }
  EXPECT_EQ(seen.size(), 3u);
  for (auto& [pool, n] : seen) EXPECT_EQ(n, 2);
  u64 total, reserved, os_total, ext;
  mem_pool_size(&env, &total, &reserved, &os_total, &ext);
  // The rounding down shows in the sum: 3 * 33 = 99 MiB, not the 100 requested.
  EXPECT_EQ(total, 99 * kMiB);
  EXPECT_EQ(ext, 0u);
  // Each block takes at least 100 + 16 + 56 = 172 bytes before rounding, hence a lower bound
  // instead of an exact figure.
  EXPECT_GE(reserved, 3 * 6504u + 6 * 172u);
  for (void* q : blocks) mem_free(&env, q);

  // New pools take the share pool's guard settings and join the list.
  mem2_pool_set_check(g_share_pool, 1, 1);
  mem2_pool* p = make("P", 1000, 0, 0);
  EXPECT_EQ(p->magic_checked, 1);
  EXPECT_EQ(p->leak_checked, 1);
  EXPECT_EQ(g_mem2_pool_lst.count, 4);
  mem2_pool_destroy(&env, p);
  // The only recorded pool was just destroyed by hand, so it must leave the list before TearDown
  // runs.
  made.clear();
  EXPECT_EQ(g_mem2_pool_lst.count, 3);

  mem2_share_bak_pools_destroy(&env);
  EXPECT_EQ(mem2_share_pools_num(), 0);
  EXPECT_EQ(g_share_pool, nullptr);
  EXPECT_EQ(g_mem2_pool_sys_inited, 0);
  // Without share pools the facade goes to the OS, and the block has no owning pool.
  void* q = mem_malloc_ex(&env, 100, __FILE__, __LINE__);
  EXPECT_EQ(owner_of(q), nullptr);
  mem_free(&env, q);

  // A count of 0 is one pool of the whole size.
  ASSERT_EQ(mem2_share_pool_create_2(&env, 40, 1, 0, 0), 0);
  EXPECT_EQ(mem2_share_pools_num(), 1);
  EXPECT_EQ(g_share_pool->org_size, 40 * kMiB);
  EXPECT_EQ(g_share_pool->size_target, 0u);
  ASSERT_EQ(mem2_bak_pool_create(&env, 1, 1, 0), 0);
  // The host's teardown ends them all.
  EXPECT_EQ(mem_pools_free(&env), 1);
  EXPECT_EQ(mem2_share_pools_num(), 0);
  EXPECT_EQ(g_bak_pool, nullptr);
  EXPECT_EQ(g_mem2_pool_lst.count, 0);
}

TEST_F(Pool, RegionRegistration) {
  // The hooks are plain function pointers, so the lambdas cannot capture and their records must be
  // static. Statics outlive a run of the test, which is why they are reset first.
  static std::vector<std::pair<void*, u64>> regs;
  static int notified;
  regs.clear();
  notified = 0;
  mem_hook saved = global_mem_hook;
  mem_dll_hook_init(nullptr, [](void* h, u64 size, void** slot) {
    regs.push_back({h, size});
    *slot = reinterpret_cast<void*>(0x1000 + regs.size());
  }, [](void*) { notified++; });
  mem2_pool* p = mem2_pool_create_low(&env, "RDMA", 1000, 0, 0, 0, 1, 0, nullptr, nullptr, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(regs.size(), 1u);
  // The region covers the pool's whole block from its header on, not just the part that is handed
  // out.
  EXPECT_EQ(regs[0].first, mem2_blk_get(p));
  EXPECT_EQ(p->region, reinterpret_cast<void*>(0x1001));
  void* a = get(p, 100);
  // Blocks cut from the pool's own area take over the pool's region, without a registration of
  // their own.
  EXPECT_EQ(mem2_blk_get(a)->region, p->region);
  void* b = get(p, 100000);  // the extension is registered as it comes in
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(p->extend_head->region, reinterpret_cast<void*>(0x1002));
  EXPECT_EQ(mem2_blk_get(b)->region, reinterpret_cast<void*>(0x1002));
  put(a);
  put(b);
  EXPECT_EQ(notified, 0);  // the pool owns the registrations
  mem2_pool_destroy(&env, p);
  EXPECT_EQ(notified, 2);  // the extension and the pool's block leave through the OS path
  // The hooks are restored only after the destroy, whose notifications are counted through them.
  global_mem_hook = saved;
}

// Magic level 0 takes the pools' straight path, level 2 the general one.
class PoolAccounting : public Pool, public ::testing::WithParamInterface<i32> {};

TEST_P(PoolAccounting, UnderRandomUse) {
  // With this target early extensions are ordinary chunks and later ones extra, so random use
  // passes through both kinds.
  mem2_pool* p = make("P", 1000, 0, 8 * kMiB);
  mem2_pool_set_check(p, 0, GetParam());
  // A fixed seed makes a failing sequence repeat exactly.
  std::mt19937_64 rng(99);
  std::map<void*, u64> live;
  u64 initial_reserved = p->reserved;
  for (int step = 0; step < 3000; step++) {
    if (live.empty() || rng() % 100 < 55) {
      // About one request in eight ranges up to 600 KiB, enough to force extensions; the others
      // stay within 4 KiB.
      u64 n = rng() % 8 == 0 ? 1 + rng() % (600 * kKiB) : 1 + rng() % 4096;
      void* q = get(p, n);
      ASSERT_NE(q, nullptr);
      // The block is filled with the low byte of its size, and its last byte is checked before the
      // free, which would reveal a neighbour that wrote over it.
      std::memset(q, static_cast<int>(n), n);
      live[q] = n;
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_EQ(static_cast<u8*>(it->first)[it->second - 1], static_cast<u8>(it->second));
      put(it->first);
      live.erase(it);
    }
    u64 used = 0, blocks = 0;
    for (auto& [q, n] : live) {
      // Use counts the request plus 16 bytes, while reserved counts whole blocks with header and
      // rounding: a plain 100-byte block adds 116 to one and 176 to the other.
      used += n + 16;
      blocks += mem2_blk_get(q)->size;
    }
    ASSERT_EQ(p->used, used);
    ASSERT_EQ(p->reserved, initial_reserved + blocks);
    ASSERT_EQ(p->n_alloc - p->n_free, live.size());
  }
  for (auto& [q, n] : live) put(q);
  EXPECT_EQ(p->used, 0u);
  EXPECT_EQ(p->reserved, initial_reserved);
  // Extensions that remain are kept for reuse and must each have merged back into a single free
  // block.
  for (mem2_eblk* r = p->extend_head; r; r = r->next)
    EXPECT_EQ(mem3_tlsf_is_eblk_free(reinterpret_cast<u8*>(r) + 56, 'k'), 1);
}

INSTANTIATE_TEST_SUITE_P(MagicLevel, PoolAccounting, ::testing::Values(0, 2));

}  // namespace
