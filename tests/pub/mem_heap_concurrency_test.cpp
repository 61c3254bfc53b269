// The heap list from many threads: registration and removal in every
// bucket while another thread walks, checks and counts the buckets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "knl/mem_heap.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// Four workers create, fill and free 2,000 heaps apiece on one shared list, while a walker locks
// each bucket in turn, checks that the heaps found there belong to it, and counts the spare
// records. The list must be initialised before the threads start and torn down after they end.
TEST(MemHeapListConcurrency, RegisterAndWalkTogether) {
  qzenv env = make_env();
  mem_heap_lst_init(&env, 1);
  std::atomic<bool> done{false};
  std::thread walker([&] {
    while (!done.load()) {
      for (u32 k = 0; k < MEM_HEAP_LST_BUCKETS; k++) {
        mem_heap_lst_enter(nullptr, &k);
        mem_heap* h = nullptr;
        for (heap_node* n = mem_heap_list_get_first(nullptr, nullptr, &h, k); n;
             n = mem_heap_list_get_next(n, nullptr, nullptr, &h))
          EXPECT_EQ(mem_heap_bucket_of(h), k);
        mem_heap_lst_exit(k);
      }
      mem_heap_list_check();
      EXPECT_GE(mem_heap_sys_free_lst_count(&env), 0);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++) {
    workers.emplace_back([&env] {
      // Each worker allocates through its own copy of the session.
      qzenv mine = env;
      for (int i = 0; i < 2000; i++) {
        mem_heap* h = mem_heap_create_low(&mine, nullptr, nullptr, 64, nullptr, __FILE__, __LINE__, 0);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(mem_heap_alloc_low(&mine, h, 500, 0, __FILE__, __LINE__), nullptr);
        mem_heap_free(&mine, h);
      }
    });
  }
  for (auto& w : workers) w.join();
  // Set after the workers are joined, so walking overlaps their whole run; the counts below are
  // read with no thread left.
  done = true;
  walker.join();
  for (u32 k = 0; k < MEM_HEAP_LST_BUCKETS; k++) EXPECT_EQ(g_heap_info.used[k].count, 0) << k;
  mem_heap_sys_free_lst_clear(&env);
  EXPECT_EQ(mem_heap_sys_free_lst_count(&env), 0);
  mem_heap_lst_deinit(&env);
}

}  // namespace
