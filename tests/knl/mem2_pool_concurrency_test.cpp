// Pools under threads: a shared pool with extensions, extra chunks released
// while others allocate, blocks freed by other threads, trimming and
// fullness readers; share pools feeding per-thread pools with the site
// registry on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "knl/mem2.h"
#include "knl/mem2_limit.h"
#include "knl/mem2_pool.h"
#include "knl/mem2_reginfo.h"
#include "os/os_mem.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

constexpr int kThreads = 6;

// Blocks handed from one thread to another, to be freed there.
struct Exchange {
  std::mutex m;
  std::vector<void*> q;
  void push(void* p) {
    std::lock_guard<std::mutex> g(m);
    q.push_back(p);
  }
  // Null means that nothing is waiting. The lock also orders the giving thread's writes into a
  // block before the reads of the thread that takes it.
  void* pop() {
    std::lock_guard<std::mutex> g(m);
    if (q.empty()) return nullptr;
    void* p = q.back();
    q.pop_back();
    return p;
  }
};

// The first and last byte of a block hold the low byte of its size; 300 bytes are marked with 44.
// The size is asked of the allocator, so the check also fails if that differs from the size
// requested. A failed ASSERT leaves only this function, not the worker.
void check_block(void* p) {
  u64 n = mem2_get_alloc_size(p);
  const u8* b = static_cast<const u8*>(p);
  ASSERT_EQ(b[0], static_cast<u8>(n));
  ASSERT_EQ(b[n - 1], static_cast<u8>(n));
}

TEST(PoolConcurrency, SharedPoolStress) {
  qzenv env = make_env();
  // A target close to the own area makes most extensions extra chunks,
  // released as soon as they are wholly free.
  mem2_pool* pool =
      mem2_pool_create_low(&env, "STRESS", 1 << 20, 0, 2 << 20, 1, 0, 0, nullptr, nullptr, __FILE__, __LINE__);
  ASSERT_NE(pool, nullptr);
  mem2_pool_set_check(pool, 0, 2);
  // Read before any thread starts; the final comparison shows that the extra chunks were all
  // released.
  u64 initial_reserved = pool->reserved;
  Exchange ex;
  std::atomic<bool> stop{false};
  // The answers change while the workers run, so none is checked; the calls are there to read and
  // trim the pool at the same time as they allocate and free.
  std::thread watcher([&] {
    qzenv w = make_env(999);
    while (!stop) {
      mem2_pool_is_full(&w, pool, 4096, nullptr);
      mem2_pool_should_recycle(&w, pool, 4096, nullptr);
      mem2_target_adjust_ex(&w, pool);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      qzenv e = make_env(t);
      // A fixed seed for each thread repeats its random numbers from run to run, though not the
      // order in which the threads meet.
      std::mt19937 rng(static_cast<u32>(t * 7919 + 1));
      std::vector<void*> mine;
      for (int i = 0; i < 4000; i++) {
        u32 roll = rng() % 100;
        if (roll < 50 || mine.empty()) {
          // Small requests are 16 to 4096 bytes; rolls divisible by 25 ask for 64 KiB up to just
          // under 64 KiB + 1 MiB.
          u64 n = roll % 25 == 0 ? 64 * 1024 + rng() % (1 << 20) : 16 + rng() % 4081;
          auto* p = static_cast<u8*>(mem2_malloc_ex(&e, pool, n, 0, __FILE__, __LINE__));
          ASSERT_NE(p, nullptr);
          // The marks must be written before the block is pushed, since another thread may check
          // and free it at once.
          p[0] = p[n - 1] = static_cast<u8>(n);
          if (roll % 5 == 0)
            ex.push(p);
          else
            mine.push_back(p);
        } else if (roll < 60) {
          if (void* p = ex.pop()) {
            check_block(p);
            mem2_free(&e, p);
          }
        } else {
          size_t k = rng() % mine.size();
          check_block(mine[k]);
          mem2_free(&e, mine[k]);
          // Moving the last entry into the gap avoids shifting the rest, and also works when k is
          // the last entry itself.
          mine[k] = mine.back();
          mine.pop_back();
        }
      }
      for (void* p : mine) mem2_free(&e, p);
    });
  }
  for (auto& th : threads) th.join();
  // Set only after the workers are done, and before the join, which would otherwise never return.
  stop = true;
  watcher.join();
  while (void* p = ex.pop()) mem2_free(&env, p);
  EXPECT_EQ(pool->used, 0u);
  EXPECT_EQ(pool->reserved, initial_reserved);
  EXPECT_EQ(pool->n_alloc, pool->n_free);
  // Extensions may still hang on the pool here, but they must be of kind 0 and wholly free.
  for (mem2_eblk* r = pool->extend_head; r; r = r->next) {
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(mem3_tlsf_is_eblk_free(reinterpret_cast<u8*>(r) + 56, 'k'), 1);
  }
  mem2_pool_destroy(&env, pool);
}

TEST(PoolConcurrency, SharePoolsFeedSessionPools) {
  qzenv env = make_env();
  ASSERT_EQ(mem2_share_pool_create_2(&env, 64, 1, 0, 2), 0);
  ASSERT_EQ(mem2_share_pools_num(), 2);
  i32 sites_on = 1;
  mem2_reginfo_sys_init(&sites_on);
  mem2_limit_item_init(3, 8 << 20);
  std::atomic<int> snapshots{0};
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    // At least one snapshot even when the workers finish before this
    // thread is first scheduled (a loaded machine).
    do {
      // The caller owns the rows, and the pointer stays null when there is nothing to free.
      mem2_reginfo_row* rows = nullptr;
      u32 n = 0;
      mem2_reginfo_usedinfo_get(0, &rows, &n);
      if (rows) os_free(rows);
      u64 total, reserved, ext;
      mem_pool_size(&env, &total, &reserved, nullptr, &ext);
      snapshots++;
      std::this_thread::yield();
    } while (!stop);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      qzenv e = make_env(t);
      // A session pool whose extensions come from a share pool, counted
      // under the sort budget; past the budget it takes dedicated blocks.
      mem2_pool* own = mem2_pool_create_low(&e, "SESSION", 1000, 0, 0, 0, 0, 0, nullptr,
                                            mem2_share_pool_get(&e, 0), __FILE__, __LINE__);
      ASSERT_NE(own, nullptr);
      mem2_pool_init_limit_type(own, 3);
      std::mt19937 rng(static_cast<u32>(t + 11));
      std::vector<void*> blocks;
      for (int i = 0; i < 1500; i++) {
        // Every fiftieth block has 200000 to 999999 bytes, the others 16 to 2015. Multiples of 50
        // are even, so the large ones all go through mem_malloc_ex and not the session pool.
        u64 n = i % 50 == 0 ? 200000 + rng() % 800000 : 16 + rng() % 2000;
        // Adding to __LINE__ makes one call look like seven allocation sites, or five for the
        // other, which the threads then share in the registry.
        void* p = (i & 1) ? mem2_malloc_ex(&e, own, n, 0, __FILE__, __LINE__ + i % 7)
                          : mem_malloc_ex(&e, static_cast<u32>(n), __FILE__, __LINE__ + i % 5);
        ASSERT_NE(p, nullptr);
        std::memset(p, t, n < 64 ? n : 64);
        blocks.push_back(p);
        // The 41st block triggers a free, so a thread holds at most 40 between rounds.
        if (blocks.size() > 40) {
          size_t k = rng() % blocks.size();
          // Blocks from both kinds of allocation are mixed in the list; mem_free takes either
          // without being told the pool.
          mem_free(&e, blocks[k]);
          blocks[k] = blocks.back();
          blocks.pop_back();
        }
      }
      for (void* p : blocks) mem_free(&e, p);
      EXPECT_EQ(own->used, 0u);
      mem2_pool_destroy(&e, own);
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  reporter.join();
  EXPECT_GT(snapshots.load(), 0);
  // The session pools are destroyed by now, so all their extensions must have been taken off the
  // sort budget.
  EXPECT_EQ(mem2_limit_get_used_size(3), 0u);
  for (i32 i = 0; i < mem2_share_pools_num(); i++) {
    // Has to be read before the share pools are destroyed below.
    EXPECT_EQ(mem2_get_nth_share_pool(i)->used, 0u);
    EXPECT_EQ(mem2_get_nth_share_pool(i)->leak_list, 0);
  }
  mem2_reginfo_leak_check();
  mem2_share_bak_pools_destroy(&env);
  mem2_reginfo_sys_deinit();
  mem2_limit_item_deinit(3);
}

}  // namespace
