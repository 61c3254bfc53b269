// Facade blocks made and released on many threads, including releases on a
// thread other than the allocating one, with checked OS blocks whose
// reservation total must come back to where it started.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "knl/mem2.h"
#include "os/os_mem.h"
#include "os/os_var.h"
#include "support/qzenv.h"

using qz_test::make_env;

TEST(MemFacadeConcurrency, AllocateAndReleaseAcrossThreads) {
  global_os_var.mem_check = 1;
  global_os_var.mem_stat = 1;
  os_mem_info_ini();
  u64 before = os_mem_reserved_size();
  constexpr int kThreads = 8, kRounds = 4000;
  std::vector<std::vector<void*>> handed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      qzenv env = make_env(t, 1);
      for (int i = 0; i < kRounds; i++) {
        u32 n = static_cast<u32>((i * 37 + t) % 3000);
        auto* p = static_cast<u8*>(mem_malloc_ex(&env, n, __FILE__, __LINE__));
        ASSERT_NE(p, nullptr);
        std::memset(p, t, n);
        if (i % 4 == 0)
          handed[t].push_back(p);
        else
          mem_free(&env, p);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread's survivors are released by a different thread.
  threads.clear();
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      qzenv env = make_env(t, 1);
      for (void* p : handed[(t + 1) % kThreads]) mem_free(&env, p);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(os_mem_reserved_size(), before);
  u64 allocs = 0, frees = 0;
  for (int k = 0; k < 64; k++) {
    allocs += global_os_mem_info.n_alloc[k];
    frees += global_os_mem_info.n_free[k];
  }
  EXPECT_EQ(allocs, static_cast<u64>(kThreads) * kRounds);
  EXPECT_EQ(frees, allocs);
  global_os_var.mem_check = 0;
  global_os_var.mem_stat = 0;
}

// The per-thread cache on the plain path: blocks made on one thread and
// released on another land in the releasing thread's cache, and every
// thread's cache goes back to the system heap when it ends; the thread
// sanitizer build checks that no two threads ever share a list.
TEST(MemFacadeConcurrency, PerThreadCachesAcrossThreads) {
  constexpr int kThreads = 8, kRounds = 3000;
  std::vector<std::vector<void*>> handed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      qzenv env = make_env(t, 1);
      for (int i = 0; i < kRounds; i++) {
        u32 n = static_cast<u32>((i * 131 + t) % 70000) + 1;
        auto* p = static_cast<u8*>(mem_malloc_ex(&env, n, __FILE__, __LINE__));
        ASSERT_NE(p, nullptr);
        p[0] = static_cast<u8>(t);
        p[n - 1] = static_cast<u8>(t);
        if (i % 3 == 0)
          handed[t].push_back(p);
        else
          mem_free(&env, p);
      }
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      qzenv env = make_env(t, 1);
      for (void* p : handed[(t + 3) % kThreads]) mem_free(&env, p);
      // Reuse what was just cached, then end with a full cache.
      for (int i = 0; i < 500; i++) {
        void* p = mem_malloc_ex(&env, static_cast<u32>(i * 97 % 5000) + 1, __FILE__, __LINE__);
        ASSERT_NE(p, nullptr);
        mem_free(&env, p);
      }
    });
  }
  for (auto& th : threads) th.join();
}
