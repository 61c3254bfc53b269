// Allocation-site registry: off in the client (file and line still reach
// the allocator's block words), counting per site when a host turns it on,
// generations across a switch-off, shard choice and the snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "knl/mem2_reginfo.h"
#include "os/os_mem.h"
#include "support/os_mem_refused.h"
#include "qz/errcodes.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

const char kSiteA[] = "site_a.cpp";
const char kSiteB[] = "site_b.cpp";

class Sites : public ::testing::Test {
 protected:
  qzenv env = make_env();
  i32 enabled = 1;
  mem2_pool* pool = nullptr;

  void SetUp() override {
    pool = mem2_pool_create_low(&env, "SITES", 1 << 20, 0, 0, 0, 0, 0, nullptr, nullptr, __FILE__, __LINE__);
  }
  void TearDown() override {
    mem2_pool_destroy(&env, pool);
    mem2_reginfo_sys_deinit();
  }
  void* get(u64 n, const char* file, i32 line) { return mem2_malloc_ex(&env, pool, n, 0, file, line); }
  void put(void* p) { mem2_free(&env, p); }
  static u32 used_in_shard(u32 s) { return static_cast<u32>(g_mem2_reginfo_sys.used_lst[s].count); }
};

const char* block_file(void* p) {
  const char* f;
  std::memcpy(&f, reinterpret_cast<u8*>(mem2_blk_get(p)) - 24, 8);
  return f;
}
u32 block_line(void* p) {
  u32 l;
  std::memcpy(&l, reinterpret_cast<u8*>(mem2_blk_get(p)) - 16, 4);
  return l;
}

TEST_F(Sites, OffInTheClient) {
  void* p = get(100, kSiteA, 42);
  EXPECT_EQ(mem2_blk_get(p)->site, nullptr);
  EXPECT_EQ(block_file(p), kSiteA);
  EXPECT_EQ(block_line(p), 42u);
  EXPECT_EQ(pool->site_tab, nullptr);
  mem2_reginfo_row* rows = reinterpret_cast<mem2_reginfo_row*>(1);
  u32 n = 7;
  mem2_reginfo_usedinfo_get(0, &rows, &n);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(mem2_reginfo_alloc(0), nullptr);
  EXPECT_EQ(mem2_reginfo_leak_check(), 1);
  put(p);
}

TEST_F(Sites, CountsPerSite) {
  mem2_reginfo_sys_init(&enabled);
  void* a1 = get(100, kSiteA, 10);
  void* a2 = get(300, kSiteA, 10);
  void* b = get(50, kSiteB, 10);  // same line, other file
  mem2_reginfo* site = static_cast<mem2_reginfo*>(mem2_blk_get(a1)->site);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(mem2_blk_get(a2)->site, site);
  EXPECT_NE(mem2_blk_get(b)->site, site);
  EXPECT_EQ(site->n_live, 2);
  EXPECT_EQ(site->n_ops, 2);
  EXPECT_EQ(site->live_bytes, 116u + 316u);
  EXPECT_EQ(site->live_blk_bytes, mem2_blk_get(a1)->size + mem2_blk_get(a2)->size);
  EXPECT_EQ(pool->leak_list, 2);
  // Session -1 files its sites in shard 15.
  EXPECT_EQ(pool->shard, 15);
  EXPECT_EQ(used_in_shard(15), 2u);

  mem2_reginfo_row* rows = nullptr;
  u32 n = 0;
  mem2_reginfo_usedinfo_get(0, &rows, &n);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(rows[0].file, kSiteA);
  EXPECT_EQ(rows[0].n_live, 2);
  EXPECT_STREQ(rows[0].pool_name, "SITES");
  os_free(rows);

  put(a1);
  EXPECT_EQ(site->n_live, 1);
  EXPECT_EQ(site->n_ops, 3);
  put(a2);  // last live block: the entry goes back to its shard
  EXPECT_EQ(site->gen, 0);
  EXPECT_EQ(pool->leak_list, 1);
  EXPECT_EQ(used_in_shard(15), 1u);
  put(b);
  EXPECT_EQ(used_in_shard(15), 0u);
  EXPECT_EQ(pool->site_head, nullptr);

  // The pool's own extension requests are never registered.
  void* big = get(2 << 20, kSiteA, 11);
  EXPECT_EQ(pool->leak_list, 1);
  put(big);
}

TEST_F(Sites, SwitchOffStartsANewGeneration) {
  mem2_reginfo_sys_init(&enabled);
  void* old_block = get(100, kSiteA, 20);
  i32 gen = pool->site_gen;
  enabled = 0;
  void* quiet = get(100, kSiteA, 21);  // releases all the pool's sites
  EXPECT_EQ(mem2_blk_get(quiet)->site, nullptr);
  EXPECT_EQ(block_line(quiet), 21u);
  EXPECT_EQ(pool->site_tab, nullptr);
  EXPECT_EQ(used_in_shard(15), 0u);
  enabled = 1;
  void* fresh = get(100, kSiteA, 20);
  EXPECT_EQ(pool->site_gen, gen + 1);
  mem2_reginfo* site = static_cast<mem2_reginfo*>(mem2_blk_get(fresh)->site);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->n_live, 1);
  put(old_block);  // registered under the old generation: changes nothing
  EXPECT_EQ(site->n_live, 1);
  EXPECT_EQ(site->gen, gen + 1);
  put(fresh);
  put(quiet);
  EXPECT_EQ(used_in_shard(15), 0u);
}

TEST_F(Sites, ClearAndShardExhaustion) {
  mem2_reginfo_sys_init(&enabled);
  env.sess_id = 127 + 3;  // shard 3
  // Every shard has 1,024 entries; later sites go unrecorded.
  for (i32 line = 1; line <= 1030; line++) get(16, kSiteA, line);
  EXPECT_EQ(pool->shard, 3);
  EXPECT_EQ(pool->leak_list, 1024);
  EXPECT_EQ(used_in_shard(3), 1024u);
  mem2_pool_clear(&env, pool);
  EXPECT_EQ(pool->leak_list, 0);
  EXPECT_EQ(used_in_shard(3), 0u);
  EXPECT_NE(pool->site_tab, nullptr);  // table and generation stay
}

// The entries are taken when a host starts the registry, not held by the
// library, and kept across a stop so that a stale site pointer in a block
// header still names the registry's memory.
TEST_F(Sites, EntriesComeWithTheFirstStartAndStay) {
  ASSERT_EQ(mem2_reginfo_sys_init(&enabled), 0);
  mem2_reginfo* first = g_mem2_reginfo_sys.entries;
  ASSERT_NE(first, nullptr);
  mem2_reginfo_sys_deinit();
  EXPECT_EQ(g_mem2_reginfo_sys.entries, nullptr);
  ASSERT_EQ(mem2_reginfo_sys_init(&enabled), 0);
  EXPECT_EQ(g_mem2_reginfo_sys.entries, first);
  EXPECT_EQ(g_mem2_reginfo_sys.free_lst[0].count, static_cast<i32>(MEM2_REG_PER_SHARD));
}

// A first start without memory for the entries fails and leaves the
// registry off (run in a fresh process, where no start kept them yet).
TEST(SiteRegistry, FirstStartWithoutMemoryFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mem_test::OsMemRefused refused;
        i32 enabled = 1;
        i32 rc = mem2_reginfo_sys_init(&enabled);
        bool off = g_mem2_reginfo_sys.enabled == nullptr && mem2_reginfo_alloc(0) == nullptr;
        std::_Exit(rc == EC_OUT_OF_MEMORY && off ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SiteTable, BuiltInCallerSpace) {
  alignas(8) u8 space[72 + 16 * 11];
  std::memset(space, 0xEE, sizeof(space));
  mem2_hash* t = mem2_hash_create_with_space(space, 11);
  EXPECT_EQ(static_cast<void*>(t), space);
  EXPECT_EQ(t->n_cells, 11u);
  EXPECT_EQ(reinterpret_cast<u8*>(t->cells), space + 72);
  for (u32 i = 0; i < 11; i++) EXPECT_EQ(t->cells[i].head, nullptr);
}

}  // namespace
