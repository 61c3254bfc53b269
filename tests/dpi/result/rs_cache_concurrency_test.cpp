// Eight threads adding, using and releasing nodes of one result-set
// cache: the mutex guards the tables and list, references keep a node in
// use alive.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dpi/result/dpi_rs_cache.h"
#include "qz/container.h"
#include "qz/mem.h"
#include "qzdpi.h"

namespace {

// Builds a one-row node of len bytes, all 0x5A, for the text sql. The text is copied, so the
// caller may reuse its buffer.
dpi_cr_node* node_of(const char* sql, u32 len) {
  auto* sn = static_cast<dpi_sql_info_node*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_sql_info_node), __FILE__, __LINE__));
  std::memset(static_cast<void*>(sn), 0, sizeof(*sn));
  sn->sql_len = static_cast<u32>(std::strlen(sql));
  sn->sql = static_cast<char*>(di_malloc(&dpi_mem_mgmt, sn->sql_len + 1, __FILE__, __LINE__));
  std::memcpy(sn->sql, sql, sn->sql_len + 1);
  sn->hash = qz_hash_get_fold(sql);
  dpi_cr_node* n = dpi_gen_cr_node(sn, 0);
  n->data = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, len, __FILE__, __LINE__));
  std::memset(n->data, 0x5A, len);
  n->data_len = len;
  n->rows = 1;
  return n;
}

}  // namespace

TEST(RsCacheRecord, EightThreadsShareOneCache) {
  dhenv env = nullptr;  // the library started, as for any application
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  dpi_rs_cache* c = dpi_rs_cache_create(1, 0);
  std::atomic<int> hits{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([c, t, &hits] {
      for (int i = 0; i < 300; ++i) {
        char sql[16];
        // Neighbouring threads meet on the same texts: thread 0 at pass 1 and thread 1 at pass 0
        // both use "s1". Thirteen results of 50,000 bytes come to 650,000, below the limit of
        // 1,048,576.
        std::snprintf(sql, sizeof sql, "s%d", (t + i) % 13);
        dpi_add_cr_node(c, node_of(sql, 50000));
        // Reading newest and counting the reference need one hold of the mutex, or another thread
        // could free the node in between. The node may be another thread's.
        os_mutex2_enter(&c->mutex);
        dpi_cr_node* n = c->newest;
        if (n != nullptr) n->refs++;
        os_mutex2_exit(&c->mutex);
        if (n == nullptr) continue;
        if (n->data[0] == 0x5A) hits++;
        // The reference ends here, so n must not be touched afterwards.
        dpi_dec_cr_ref(c, n, i % 7 == 0 ? 1 : 0);
      }
    });
  }
  // After the joins, bytes can be read without the mutex.
  for (auto& th : ts) th.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_LE(static_cast<u64>(c->bytes), c->limit);
  dpi_rs_cache_destroy(c);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}
