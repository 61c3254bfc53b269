// Both lock levels of the tenant cache under threads: sessions of a few
// tenants attach (cache mutex), change and read their values (copy mutex)
// while a copy of another tenant is freed and made again.  Built under
// ThreadSanitizer as tsan_cfg_dll.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_tenant.h"
#include "support/qzenv.h"

namespace {

TEST(TenantConcurrency, AttachChangeReadAndFree) {
  qzenv env = qz_test::make_env();
  ASSERT_EQ(ini_tenant_sys_init(&env), 0);
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 400;
  std::atomic<int> bad{0};
  std::vector<std::thread> pool;
  for (int k = 0; k < THREADS; k++) {
    pool.emplace_back([k, &bad] {
      qzenv e = qz_test::make_env();
      const u16 id = static_cast<u16>(1 + k % 2);  // two threads share each tenant
      for (int r = 0; r < ROUNDS; r++) {
        ini_qzenv_attr_set_tenant_ini(&e, id);
        ini_tenant_t* t = ini_qzenv_attr_get_tenant_ini(&e);
        if (t == nullptr) {
          bad++;
          continue;
        }
        const i64 v = id * 1000 + r % 7;
        ini_tenant_node_t* dup = ini_tenant_mod_ini_mem(&e, INI_SORT_BUF_SIZE + static_cast<u32>(r % 5), 0, 2, &v, t);
        if (dup == nullptr || dup->owner != static_cast<i16>(id)) bad++;
        ini_tenant_ini_node_free(&e, t, dup);
        ini_tenant_node_t* n = ini_qzenv_attr_get_tenant_ini_node(&e, INI_SORT_BUF_SIZE, 2);
        if (n != nullptr && n->owner != static_cast<i16>(id)) bad++;
        if (r % 3 == 0) ini_tenant_ini_node_free(&e, t, ini_tenant_clear_ini_mem(&e, INI_SORT_BUF_SIZE + 1, 2, t));
        if (r % 50 == 0) {
          ini_tenant_t* c = ini_tenant_ini_cpy(&e, t);
          ini_tenant_ini_free(&e, c, 1);
        }
        // A third tenant comes and goes: cache mutex, then its own.
        i32 code = 0;
        ini_tenant_t* other = ini_find_tenant_ini_with_alloc(&e, static_cast<u16>(100 + k), &code);
        if (other != nullptr) ini_tenant_ini_free(&e, other, 0);
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(ini_tenant_sys_get()->count, 2u);
  ini_tenant_sys_deinit(&env);
}

}  // namespace
