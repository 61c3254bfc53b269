// Column-data registry and pool: registrations past the 512 inline slots,
// release of everything in one call, recreation in place, the pool's size
// halving under an OS limit, and data given back onto its class list.
#include <gtest/gtest.h>

#include "bdta3_fixture.h"
#include "qz/mem.h"
#include "support/os_mem_refused.h"

namespace {

qzenv g_env = qz_test::make_env();

}  // namespace

TEST(Bdta3Pool, RegistryOverflowsToItsListAndFreesEverything) {
  CountingMem mem;
  auto* reg = static_cast<bdta3_reginfo*>(mem.obj.alloc(&g_env, &mem, sizeof(bdta3_reginfo), __FILE__, __LINE__));
  std::memset(static_cast<void*>(reg), 0, sizeof *reg);
  std::vector<bdta3_col> cols(515);
  for (u32 i = 0; i < cols.size(); ++i) {
    const u16 type = i % 3 == 0 ? NTYPE_VARCHAR : (i % 3 == 1 ? NTYPE_INT : NTYPE_ROWID);
    ASSERT_EQ(bdta3_col_data_create(&g_env, mem.m(), reg, &cols[i], type, 4), 0);
  }
  EXPECT_EQ(reg->count, 512);
  EXPECT_EQ(reg->list_count, 3u);
  EXPECT_EQ(reg->head->data, cols[512].data);
  EXPECT_EQ(reg->tail->data, cols[514].data);
  const bdta3_owner owner{&g_env, mem.m()};
  // A string cell that overflowed its space is released with the data.
  u8* big = bdta3_col_space_alloc(&g_env, mem.m(), cols[0].data, 1000);
  ASSERT_FALSE(bdta3_in_space(cols[0].data, big));
  cols[0].data->null_flags[0] = 1;
  bdta3_str_cells(cols[0].data)[0] = bdta3_str_cell{1000, 0, big};
  // Recreation replaces the slot (inline and on the list); the old data
  // stays with the memory object.
  bdta3_coldata* old = cols[1].data;
  ASSERT_EQ(bdta3_col_data_recreate(&g_env, mem.m(), reg, &cols[1], NTYPE_INT, 8), 0);
  EXPECT_EQ(reg->slots[1], cols[1].data);
  EXPECT_EQ(cols[1].data->recreated, 1);
  bdta3_coldata_dealloc(&owner, old);
  old = cols[513].data;
  ASSERT_EQ(bdta3_col_data_recreate(&g_env, mem.m(), reg, &cols[513], NTYPE_INT, 8), 0);
  EXPECT_EQ(reg->head->next->data, cols[513].data);
  bdta3_coldata_dealloc(&owner, old);
  // Data never registered: -1 after the new data is made.
  bdta3_col stray{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &stray, NTYPE_INT, 2, __FILE__, __LINE__), 0);
  old = stray.data;
  EXPECT_EQ(bdta3_col_data_recreate(&g_env, mem.m(), reg, &stray, NTYPE_INT, 2), -1);
  bdta3_coldata_dealloc(&owner, old);
  bdta3_coldata_dealloc(&owner, stray.data);
  // A failed recreation returns its code and leaves the registry.
  mem.fail_after = 0;
  bdta3_coldata* before = cols[2].data;
  EXPECT_EQ(bdta3_col_data_recreate(&g_env, mem.m(), reg, &cols[2], NTYPE_INT, 8), EC_OUT_OF_MEMORY);
  EXPECT_EQ(reg->slots[2], before);
  mem.fail_after = -1;
  bdta3_reginfo_free(&owner, reg);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(Bdta3Pool, PoolSizesHalveUnderALimit) {
  bdta3_coldata_pool* p = bdta3_coldata_pool_create(&g_env, 0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->sized, 0u);
  EXPECT_EQ(p->mutex_made, 1u);
  bdta3_coldata_pool_free(&g_env, p);
  {
    // Room for 16 MiB more, not for 32.
    mem_test::OsMemRefused refuse;
    global_os_mem_info.abs_limit = global_os_mem_info.reserved + 20 * 1024 * 1024;
    p = bdta3_coldata_pool_create(&g_env, 1, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sized, 1u);
    EXPECT_EQ(p->mutex_made, 0u);
    EXPECT_EQ(rt_memobj_has_enough_space(&g_env, p->mem, 15 * 1024 * 1024, nullptr), 1);
    bdta3_coldata_pool_free(&g_env, p);
    global_os_mem_info.abs_limit = 1;
    EXPECT_EQ(bdta3_coldata_pool_create(&g_env, 1, 4), nullptr);  // halving ends
    EXPECT_EQ(bdta3_coldata_pool_create(&g_env, 1, 0), nullptr);
  }
  bdta3_coldata_pool_free(&g_env, nullptr);
}

TEST(Bdta3Pool, DataGivenBackGoesOnItsClassList) {
  bdta3_coldata_pool* p = bdta3_coldata_pool_create(&g_env, 0, 1);
  ASSERT_NE(p, nullptr);
  struct Case {
    u16 type;
    u32 list;
  } cases[] = {{NTYPE_INT, 0}, {NTYPE_VARCHAR, 2}, {NTYPE_ROWID, 11}, {52, 9}, {53, 10}, {NTYPE_DATE, 6}};
  for (const Case& c : cases) {
    bdta3_col col{};
    ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, p->mem, &col, c.type, 4, __FILE__, __LINE__), 0);
    ASSERT_EQ(bdta3_coldata_dealloc_low(&g_env, p, p->mem, col.data, 0), 0);
    EXPECT_EQ(p->lists[c.list].count, 1u) << c.type;
    EXPECT_EQ(p->lists[c.list].head->data, col.data);
  }
  // A spare node is taken first.
  bdta3_reg_node spare{};
  p->spare_head = p->spare_tail = &spare;
  p->spare_count = 1;
  bdta3_col col{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, p->mem, &col, NTYPE_INT, 4, __FILE__, __LINE__), 0);
  bdta3_coldata_dealloc_low(&g_env, p, p->mem, col.data, 0);
  EXPECT_EQ(p->lists[0].head, &spare);
  EXPECT_EQ(p->lists[0].count, 2u);
  EXPECT_EQ(p->spare_count, 0u);
  EXPECT_EQ(p->spare_head, nullptr);
  p->lists[0].head = spare.next;  // the spare node is the test's
  bdta3_coldata_pool_free(&g_env, p);
}
