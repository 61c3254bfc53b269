// Memory limit items, their use by pool extensions, and the free-list
// registry.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <vector>

#include "knl/mem2.h"
#include "knl/mem2_limit.h"
#include "knl/mem2_pool.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

constexpr u64 kMiB = 1024 * 1024;

// The items are global, so each test must drop what it set up. Types 1 to 3 are enough, because
// type 4 counts in item 1.
class Limit : public ::testing::Test {
 protected:
  void TearDown() override {
    for (u16 t = 1; t <= 3; t++) mem2_limit_item_deinit(t);
  }
};

TEST_F(Limit, ChecksAgainstTheMaximum) {
  mem2_limit_item_init(3, 100 * kMiB);
  ASSERT_EQ(mem2_extend_limit_reg(3, 90 * kMiB, 0), 1);
  // The size here is in MiB, unlike the byte counts of the other calls. With 90 of 100 in use, 10
  // just fits, since reaching the maximum is allowed, and 11 does not.
  EXPECT_EQ(mem2_limit_check_global_buf(3, 10), 1);
  EXPECT_EQ(mem2_limit_check_global_buf(3, 11), 0);
  EXPECT_EQ(mem2_limit_get_free_size(3), 10 * kMiB);
  // The result is 1 while the count is within the maximum and 0 once it has passed it, as the
  // second call below shows.
  EXPECT_EQ(mem2_limit_check_global_overflow(3), 1);
  // A checked count past the maximum is refused and taken back.
  EXPECT_EQ(mem2_extend_limit_reg(3, 11 * kMiB, 1), 0);
  EXPECT_EQ(mem2_limit_get_used_size(3), 90 * kMiB);
  EXPECT_EQ(mem2_extend_limit_reg(3, 10 * kMiB, 1), 1);
  // An unchecked count may pass it; the free size is then 0.
  EXPECT_EQ(mem2_extend_limit_reg(3, 5 * kMiB, 0), 1);
  EXPECT_EQ(mem2_limit_get_free_size(3), 0u);
  EXPECT_EQ(mem2_limit_check_global_overflow(3), 0);
  // The largest u64 added to the 105 MiB in use wraps to one byte less than 105 MiB, which is
  // still past the maximum of 100.
  EXPECT_EQ(mem2_extend_check_limit(3, ~0ull), 0);
  // Gives back 90 + 10 + 5; the refused 11 was never kept and must not be given back.
  mem2_extend_limit_unreg(3, 105 * kMiB);
  EXPECT_EQ(mem2_limit_get_used_size(3), 0u);
  // The maximum can be changed while counting goes on.
  mem2_limit_item_update(3, 1 * kMiB);
  EXPECT_EQ(mem2_limit_get_max_size(3), 1 * kMiB);
  // Items are separate.
  EXPECT_EQ(mem2_limit_get_max_size(2), 0u);
}

TEST_F(Limit, MergeJoinTypeCountsInHashJoinItem) {
  mem2_limit_item_init(4, 50 * kMiB);
  EXPECT_EQ(mem2_limit_get_max_size(1), 50 * kMiB);
  // Type 4 adds its 3 MiB to the shared item and to the separate hj2mj count. The 2 MiB of type 1
  // go to the shared item only, hence 5 against 3.
  mem2_extend_limit_reg(4, 3 * kMiB, 1);
  mem2_extend_limit_reg(1, 2 * kMiB, 1);
  EXPECT_EQ(mem2_limit_get_used_size(1), 5 * kMiB);
  EXPECT_EQ(mem2_limit_get_hj2mj_used(1), 3 * kMiB);
  EXPECT_EQ(mem2_limit_get_hj2mj_used(4), 3 * kMiB);
  mem2_extend_limit_unreg(4, 3 * kMiB);
  EXPECT_EQ(mem2_limit_get_used_size(4), 2 * kMiB);
  EXPECT_EQ(mem2_limit_get_hj2mj_used(1), 0u);
}

TEST_F(Limit, PoolExtensionsAreCounted) {
  qzenv env = make_env();
  mem2_limit_item_init(2, 16 * kMiB);
  mem2_pool* p = mem2_pool_create_low(&env, "HAGG", 1000, 0, 0, 0, 0, 0, nullptr, nullptr, __FILE__, __LINE__);
  // The type has to be set before the first allocation, or the extension made by it would not be
  // counted under item 2.
  mem2_pool_init_limit_type(p, 2);
  void* a = mem2_malloc_ex(&env, p, 100000, 0, __FILE__, __LINE__);
  ASSERT_EQ(p->extend_list_len, 1u);
  // What is counted is the size of the whole extension block, read from its header, not the 100000
  // bytes asked for.
  u64 counted = mem2_blk_of_payload(p->extend_head)->size;
  EXPECT_EQ(mem2_limit_get_used_size(2), counted);
  // An extension that would pass the budget is refused.
  EXPECT_EQ(mem2_extend_malloc_with_limit(&env, p, nullptr, 20 * kMiB, 0), nullptr);
  EXPECT_EQ(mem2_limit_get_used_size(2), counted);
  mem2_free(&env, a);
  // The count is looked at only after the pool is destroyed, so the test does not say whether
  // mem2_free alone gives it back.
  mem2_pool_destroy(&env, p);
  EXPECT_EQ(mem2_limit_get_used_size(2), 0u);
}

// ---------------------------------------------------------------------------
// Free-list registry.

int g_cleared[3];
void clear0(qzenv*) { g_cleared[0]++; }
void clear1(qzenv*) { g_cleared[1]++; }
// The two fixed numbers differ, so a report shows which slot's callback it asked.
i32 count7(qzenv*) { return 7; }
i32 count9(qzenv*) { return 9; }

// The registry and the call counters are global: the counters are zeroed before each test and the
// registry is shut down after it.
class FreeLst : public ::testing::Test {
 protected:
  qzenv env = make_env();
  void SetUp() override { std::memset(g_cleared, 0, sizeof(g_cleared)); }
  void TearDown() override { mem2_free_lst_sys_deinit(); }
};

TEST_F(FreeLst, Uninitialised) {
  mem2_free_lst_sys_deinit();
  EXPECT_EQ(mem2_free_lst_reg(&env, "HEAP SYS", clear0, count7), nullptr);
  EXPECT_EQ(mem2_free_lst_sys_clear(&env, nullptr), -7087);
  // The outputs start with values no empty registry would report, so the checks prove that the
  // calls wrote them.
  i16 n = -1;
  char names[256][129];
  i32 counts[256];
  mem2_free_lst_info_get(&env, &n, names, counts);
  EXPECT_EQ(n, 0);
  const char* name = "x";
  i32 c = -1;
  mem2_free_lst_info_get_by_index(&env, 0, &name, &c);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(c, 0);
}

TEST_F(FreeLst, RegisterClearAndReport) {
  EXPECT_EQ(mem2_free_lst_sys_init(), 0x8651921u);
  mem2_free_lst_slot* heap = mem2_free_lst_reg(&env, "HEAP SYS", clear0, count7);
  mem2_free_lst_slot* tlog = mem2_free_lst_reg(&env, "TLOG SYS", clear1, count9);
  ASSERT_EQ(heap, &g_mem2_free_lst_sys.slots[0]);
  ASSERT_EQ(tlog, &g_mem2_free_lst_sys.slots[1]);

  EXPECT_EQ(mem2_free_lst_sys_clear(&env, "heap sys"), 0);  // name ignoring case
  EXPECT_EQ(g_cleared[0], 1);
  EXPECT_EQ(g_cleared[1], 0);
  EXPECT_EQ(mem2_free_lst_sys_clear(&env, "NO SUCH"), -6866);
  EXPECT_EQ(mem2_free_lst_sys_clear(&env, nullptr), 0);
  // Two calls for clear0 and one for clear1: the unknown name in between must have run neither
  // callback.
  EXPECT_EQ(g_cleared[0], 2);
  EXPECT_EQ(g_cleared[1], 1);

  i16 n = 0;
  static char names[256][129];
  i32 counts[256];
  mem2_free_lst_info_get(&env, &n, names, counts);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(names[0], "HEAP SYS");
  EXPECT_EQ(counts[1], 9);
  const char* name = nullptr;
  i32 c = 0;
  mem2_free_lst_info_get_by_index(&env, 1, &name, &c);
  EXPECT_STREQ(name, "TLOG SYS");
  EXPECT_EQ(c, 9);

  // A freed slot is taken again first.
  mem2_free_lst_unreg(&env, heap);
  // An index is a slot number, so a freed slot reports a null name and the ones after it do not
  // move down.
  mem2_free_lst_info_get_by_index(&env, 0, &name, &c);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(mem2_free_lst_reg(&env, "AGAIN", clear0, count7), heap);
}

TEST_F(FreeLst, FullRegistryOverwritesLastSlot) {
  mem2_free_lst_sys_init();
  static char names[257][16];
  for (int i = 0; i < 257; i++) {
    std::snprintf(names[i], sizeof(names[i]), "M%d", i);
    mem2_free_lst_slot* s = mem2_free_lst_reg(&env, names[i], clear0, count7);
    // The calls for i = 255 and i = 256 both return slot 255. The later one replaces M255 there,
    // and slot 254 keeps its own name.
    EXPECT_EQ(s, &g_mem2_free_lst_sys.slots[i < 256 ? i : 255]);
  }
  EXPECT_STREQ(g_mem2_free_lst_sys.slots[255].name, "M256");
  EXPECT_STREQ(g_mem2_free_lst_sys.slots[254].name, "M254");
}

}  // namespace
