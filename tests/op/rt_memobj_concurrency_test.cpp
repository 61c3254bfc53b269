// Pool objects from many threads: the object cache handing objects in and
// out, and one shared pool object used by every thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// Each thread runs 300 rounds on its own copy of the environment: take an object from the cache or
// make one, allocate and fill, then give it back. In the same round it allocates and frees 64
// bytes in the shared object, so both paths are contended at once.
TEST(RtMemobjConcurrency, CacheAndSharedPoolObject) {
  qzenv env = make_env();
  ASSERT_EQ(mem2_gsa_init(&env, 4), 0);
  rt_memobj* shared = rt_memobj_vpool_create_ex(&env, "SHARED", nullptr, 1 << 20, __FILE__, __LINE__, 1);
  ASSERT_NE(shared, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&env, shared, t] {
      qzenv mine = env;
      for (int i = 0; i < 300; i++) {
        rt_memobj* obj = mem2_memobj_alloc_from_gsa(&mine);
        if (obj == nullptr) obj = rt_memobj_vpool_create_ex(&mine, nullptr, nullptr, 1 << 16, __FILE__, __LINE__, 0);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(obj->kind, RT_MEMOBJ_POOL);
        void* p = RT_MEMOBJ_ALLOC(&mine, obj, 200 + i);
        ASSERT_NE(p, nullptr);
        std::memset(p, t, 200 + i);
        // A zero return means the cache did not take the object, so this thread still owns it and
        // has to destroy it.
        if (!mem2_memobj_free_to_gsa(&mine, obj)) rt_memobj_destroy(&mine, obj);
        void* q = RT_MEMOBJ_ALLOC(&mine, shared, 64);
        ASSERT_NE(q, nullptr);
        std::memset(q, t, 64);
        shared->free(&mine, shared->ctx, q);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(mem2_gsa_sys_get()->count, 4u);
  // All 1200 shared blocks were freed by their threads; one lost block would leave the figure
  // above 72.
  EXPECT_EQ(static_cast<mem2_pool*>(shared->ctx)->used, 56u + 16);  // only the object itself
  mem2_gsa_deinit(&env);
  rt_memobj_destroy(&env, shared);
}

}  // namespace
