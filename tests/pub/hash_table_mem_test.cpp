// Hash tables made in heaps and memory objects.
#include <gtest/gtest.h>

#include <cstring>

#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "os/os_mem.h"
#include "pub/hash_table.h"
#include "knl/mem_heap.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// Checks hash tables whose memory comes from a heap, from a pool-backed memory object or from a
// source picked by number. The fixture makes a new pool object for each test and exposes the pool
// behind it, so tests can compare its used byte count before and after a call. Tables left unfreed
// go when the object is destroyed in TearDown. Old bytes are planted in some memory first, so that
// a constructor that skips clearing its cells can be caught.
qzenv g_env = make_env();

bool cells_zero(const hash_table* t) {
  for (u32 i = 0; i < t->n_cells; i++)
    if (t->cells[i].head || t->cells[i].data) return false;
  return true;
}

class HashInMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_obj = rt_memobj_vpool_create_ex(&g_env, nullptr, nullptr, 1 << 20, __FILE__, __LINE__, 0);
    ASSERT_NE(pool_obj, nullptr);
    // The object's ctx is the pool itself, which is what lets tests read its byte count.
    pool = static_cast<mem2_pool*>(pool_obj->ctx);
  }
  void TearDown() override { rt_memobj_destroy(&g_env, pool_obj); }
  rt_memobj* pool_obj = nullptr;
  mem2_pool* pool = nullptr;
};

TEST_F(HashInMemory, HeapTablesHaveClearCells) {
  for (i32 zero : {0, 1}) {
    mem_heap* heap = mem_heap_create_low2(&g_env, nullptr, nullptr, 100, nullptr, __FILE__, __LINE__, zero, 0);
    // Leave old contents behind in the heap's memory.
    void* mark = mem_heap_get_heap_top(heap);
    std::memset(mem_heap_alloc_low(&g_env, heap, 20000, 0, __FILE__, __LINE__), 0x77, 20000);
    // Rewinding to the mark gives the 20000 bytes of 0x77 back to the heap. The next table needs
    // 80 + 16 * 607 = 9792 bytes and can land on them, so it has to clear its own cells.
    mem_heap_free_heap_top(&g_env, heap, mark);
    hash_table* t = hash_create_in_heap(&g_env, heap, 500);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->n_cells, 607u);
    EXPECT_TRUE(mem_heap_is_in_heap(heap, t));
    EXPECT_TRUE(cells_zero(t)) << zero;
    EXPECT_EQ(t->flags, nullptr);
    hash_table* exact = hash_create_in_heap_without_prime(&g_env, heap, 10);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->n_cells, 10u);
    // The exact form uses the count as given, so 0 cells is refused, whereas the prime form turns
    // 0 into 101.
    EXPECT_EQ(hash_create_in_heap_without_prime(&g_env, heap, 0), nullptr);
    // With growth off, the 101429 cells asked for next, over 1.6 million bytes, cannot be had, and
    // the constructor must return null.
    heap->no_growth = 1;
    EXPECT_EQ(hash_create_in_heap(&g_env, heap, 100000), nullptr);
    mem_heap_free(&g_env, heap);
  }
}

TEST_F(HashInMemory, ObjectTablesAreOneBlock) {
  u64 used = pool->used;
  hash_table* t = hash_create_in_memobj(&g_env, pool_obj, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 101u);
  EXPECT_EQ(reinterpret_cast<u8*>(t->cells), reinterpret_cast<u8*>(t) + 80);
  EXPECT_TRUE(cells_zero(t));
  // 80 bytes of header and 16 * 101 of cells form one block, and the pool counts 16 bytes more for
  // it: 1712 in total.
  EXPECT_EQ(pool->used, used + 80 + 16 * 101 + 16);
  hash_table_free_by_memobj(&g_env, t, pool_obj);
  EXPECT_EQ(pool->used, used);
  hash_table_free_by_memobj(&g_env, nullptr, pool_obj);

  // A last argument of 1 rounds 100 up to the prime 211, while 0 keeps 100. The v2 form rounds 10
  // to 149, and its group size 0 leaves the table ungrouped.
  struct Row {
    hash_table* t;
    u32 cells;
  } rows[] = {
      {hash_create_in_memobj_ex(&g_env, pool_obj, 100, 1), 211},
      {hash_create_in_memobj_ex(&g_env, pool_obj, 100, 0), 100},
      {hash_create_in_memobj_after_dhash(&g_env, pool_obj, 64), 64},
      {hash_create_in_memobj_v2(&g_env, pool_obj, 10, 0), 149},
  };
  for (const Row& r : rows) {
    ASSERT_NE(r.t, nullptr);
    EXPECT_EQ(r.t->n_cells, r.cells);
    EXPECT_EQ(r.t->group_cells, 0u);
    EXPECT_TRUE(cells_zero(r.t));
  }
  EXPECT_EQ(hash_create_in_memobj_ex(&g_env, pool_obj, 0, 0), nullptr);

  // Over a heap object the table comes from the heap.
  alignas(8) u8 buf[4096];
  rt_memobj* heap_obj = rt_memobj_heap_create_fast_ex(&g_env, nullptr, sizeof buf, buf, 0, __FILE__, __LINE__);
  // The fill starts 300 bytes in to spare what the create call put at the front. The table takes
  // 80 + 16 * 101 = 1696 bytes, so within this buffer it must cover some of the 0x55 bytes.
  std::memset(buf + 300, 0x55, sizeof buf - 300);
  hash_table* h = hash_create_in_memobj(&g_env, heap_obj, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(cells_zero(h));
  hash_table_free_by_memobj(&g_env, h, heap_obj);  // no single frees: nothing happens
  rt_memobj_destroy(&g_env, heap_obj);
}

TEST_F(HashInMemory, GroupedTables) {
  hash_table* t = hash_create_in_memobj_v2_without_prime(&g_env, pool_obj, 101, 8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 101u);
  EXPECT_EQ(t->group_cells, 8u);
  EXPECT_EQ(t->group_shift, 3u);
  // 101 / 8 + 1 = 13 flags, one for each group including the short last one.
  EXPECT_EQ(t->n_flags, 13u);
  for (u32 i = 0; i < t->n_flags; i++) EXPECT_EQ(t->flags[i], 0) << i;
  EXPECT_EQ(hash_get_first_cell_v2(t), nullptr);
  // The last group holds 5 cells (96..100).
  int entry;
  // Iteration reads the cells of a flagged group, so they are cleared before the flag is set; only
  // the flags were checked as clear after creation.
  std::memset(&t->cells[96], 0, 5 * sizeof(hash_cell));
  t->flags[12] = 1;
  t->cells[100].head = &entry;
  EXPECT_EQ(hash_get_first_cell_v2(t), &entry);
  EXPECT_EQ(t->iter_cell, 100u);
  // Cell 100 is the last one, so the walk must stop there and not run on to 103, where a full
  // group would end.
  EXPECT_EQ(hash_get_next_cell_v2(t), nullptr);

  hash_table* ones = hash_create_in_memobj_v2(&g_env, pool_obj, 0, 1);
  ASSERT_NE(ones, nullptr);
  EXPECT_EQ(ones->n_cells, 101u);
  // With one cell per group the count is 101 / 1 + 1 = 102, one more than there are cells.
  EXPECT_EQ(ones->n_flags, 102u);
  EXPECT_EQ(ones->group_cells, 1u);
}

TEST_F(HashInMemory, SmallCellTablesAndFlags) {
  hash_table5* t5 = hash_create_in_memobj_with_hash5(&g_env, pool_obj, 10);
  ASSERT_NE(t5, nullptr);
  EXPECT_EQ(t5->n_cells, 10u);
  EXPECT_EQ(t5->zero, 0u);
  EXPECT_EQ(t5->cells, reinterpret_cast<u8*>(t5) + 16);
  // Cells take 8 bytes here, 16 + 10 * 8 = 96, and 4 bytes in the hash6 form below, 16 + 10 * 4 =
  // 56.
  EXPECT_EQ(mem2_get_alloc_size(t5), 16u + 80);
  hash_table5* t6 = hash_create_in_memobj_with_hash6(&g_env, pool_obj, 10);
  ASSERT_NE(t6, nullptr);
  EXPECT_EQ(mem2_get_alloc_size(t6), 16u + 40);
  u64 used = pool->used;
  hash_free5(&g_env, pool_obj, t5);
  hash_free6(&g_env, pool_obj, t6);
  // Each block gives back its own size plus 16 bytes of pool accounting: 96 + 16 + 56 + 16 = 184.
  EXPECT_EQ(pool->used, used - 96 - 16 - 56 - 16);

  u8* flags = hash_cell_conflict_flag_create(&g_env, pool_obj, 7);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(mem2_get_alloc_size(flags), 8u);
  // For 7 cells the block has 8 bytes, and index 7 must be set to 0xFF as well.
  for (int i = 0; i < 8; i++) EXPECT_EQ(flags[i], 0xFF);
}

TEST_F(HashInMemory, MallocBySource) {
  alignas(8) u8 buf[1024];
  mem_heap* heap = mem_heap_create_low2(&g_env, nullptr, nullptr, sizeof buf, buf, __FILE__, __LINE__, 0, 0);
  void* os = hash_malloc_ex(&g_env, 1, nullptr, 64, __FILE__, __LINE__);
  void* sess = hash_malloc_ex(&g_env, 2, nullptr, 64, __FILE__, __LINE__);
  // 0x103 has low byte 3, which selects the heap passed as the third argument.
  void* in_heap = hash_malloc_ex(&g_env, 0x103, heap, 64, __FILE__, __LINE__);  // only the low byte counts
  void* in_obj = hash_malloc_ex(&g_env, 5, pool_obj, 64, __FILE__, __LINE__);
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(mem2_get_alloc_size(sess), 64u);
  EXPECT_TRUE(mem_heap_is_in_heap(heap, in_heap));
  EXPECT_EQ(mem2_get_alloc_size(in_obj), 64u);
  // Source 4 is refused even with a valid object, and source 3 is refused when no heap is given.
  EXPECT_EQ(hash_malloc_ex(&g_env, 4, pool_obj, 64, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(hash_malloc_ex(&g_env, 3, nullptr, 64, __FILE__, __LINE__), nullptr);
  // Each block goes back to the source it came from; in_obj is left for TearDown to release with
  // the pool object.
  os_free(os);
  mem_free(&g_env, sess);
  mem_heap_free(&g_env, heap);
}

}  // namespace
