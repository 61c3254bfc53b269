// Memory objects: the operation table, heap, pool and dual objects, their
// creation and clearing, pool sizing, limit types and the object cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "knl/mem_heap.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// One environment serves all tests here, and the share pool and object cache are process-wide too.
// A test that switches either on has to take it down again: VpoolSizing, for one, expects pools
// without a parent, which holds only while no share pool exists.
qzenv g_env = make_env();

constexpr u64 kMiB = 1ull << 20;

// Makes a pool object with defaults. A null parent means the global share pool if there is one,
// otherwise no parent, and a null name gives the pool the name RT_MEMOBJ_VPOOL.
rt_memobj* vpool(u64 n, rt_memobj* parent = nullptr, const char* name = nullptr) {
  return rt_memobj_vpool_create_ex(&g_env, name, parent, n, __FILE__, __LINE__, 0);
}

TEST(RtMemobj, OperationTableByKind) {
  struct Row {
    u32 kind;
    rt_memobj_alloc_fn alloc;
    rt_memobj_free_fn free;
    rt_memobj_overflow_fn overflow;
  } rows[] = {
      {0, rt_mem_heap_alloc, nullptr, mem_heap_mem_overflow},
      {1, rt_mem_heap_alloc_fast, nullptr, mem_heap_mem_overflow},
      {2, rt_mem2_pool_new, rt_mem2_pool_ref_dec, mem2_pool_is_overflow},
      {3, rt_memobj_dual_alloc, rt_memobj_dual_free, rt_memobj_dual_is_overflow},
  };
  for (const Row& r : rows) {
    rt_memobj obj;
    // The pattern makes untouched fields visible: whatever rt_memobj_init leaves alone still reads
    // 0xAB in every byte, as dual_heap does below.
    std::memset(&obj, 0xAB, sizeof obj);
    void* ctx = &obj;
    rt_memobj_init(&obj, r.kind, ctx);
    EXPECT_EQ(obj.alloc, r.alloc) << r.kind;
    // Heap kinds have a null free entry, so code holding an object of unknown kind must test the
    // entry before calling it. Heap memory goes back only by clearing or destroying.
    EXPECT_EQ(obj.free, r.free) << r.kind;
    EXPECT_EQ(obj.is_overflow, r.overflow) << r.kind;
    EXPECT_EQ(obj.ctx, ctx);
    EXPECT_EQ(obj.kind, r.kind);
    EXPECT_EQ(reinterpret_cast<u64>(obj.dual_heap), 0xABABABABABABABABull);  // not touched
    EXPECT_EQ(rt_mem_is_heap(&obj), r.kind < 2 ? 1 : 0);
  }
}

TEST(RtMemobj, HeapObjectLivesInItsHeap) {
  alignas(8) u8 buf[2048];
  rt_memobj* obj = rt_memobj_heap_create_fast_ex(&g_env, &g_env, sizeof buf, buf, 1, __FILE__, __LINE__);
  ASSERT_NE(obj, nullptr);
  mem_heap* heap = rt_mem_get_heap(obj);
  ASSERT_EQ(static_cast<void*>(heap), buf);
  EXPECT_EQ(reinterpret_cast<u8*>(obj), buf + 136);  // the heap's first allocation
  EXPECT_EQ(obj->kind, RT_MEMOBJ_HEAP);
  EXPECT_EQ(heap->user_data, &g_env);
  EXPECT_EQ(heap->reg, nullptr);
  EXPECT_EQ(rt_memobj_is_zero_init(obj), 1);
  // Taken before the copy, because the heap hands out memory upwards from its top: the next
  // allocation must start exactly here.
  void* top = rt_memobj_get_heap_top(obj);
  char* s = rt_memobj_strdup(&g_env, obj, "abc");
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(static_cast<void*>(s), top);
  EXPECT_EQ(rt_memobj_strdup(&g_env, obj, nullptr), nullptr);
  // The 136 bytes are the heap's own header, 56 the object, and 8 the string, whose 4 bytes with
  // terminator are rounded up to the alignment. That makes 200.
  EXPECT_EQ(rt_memobj_size_used(obj), 136u + 56 + 8);
  EXPECT_EQ(rt_memobj_current_total_size(obj), rt_memobj_size_used(obj));
  EXPECT_EQ(rt_memobj_validate(nullptr, obj), 1);
  EXPECT_EQ(rt_memobj_has_enough_space(&g_env, obj, 1ull << 40, nullptr), 1);

  // Clearing releases the object with everything else; the one-step form
  // makes it again.
  rt_memobj* again = obj;
  // Takes the address of the pointer because the old object goes away with the heap's contents and
  // the caller must continue with the new one.
  ASSERT_EQ(rt_memobj_hj_dhash3_clear(&g_env, &again), 0);
  EXPECT_EQ(again, obj);  // the first allocation after emptying
  EXPECT_EQ(again->alloc, rt_mem_heap_alloc);
  EXPECT_EQ(again->ctx, heap);
  EXPECT_EQ(heap->top, 136u + 56);
  // The string began at offset 192, which is the new top, so it is now unallocated. Reading it
  // still works because the heap sits in the local buffer, and the zero shows that the old "abc"
  // was wiped.
  EXPECT_EQ(s[0], 0);  // zero fill
  rt_memobj_destroy(&g_env, again);
  rt_memobj_destroy(&g_env, nullptr);
  EXPECT_EQ(rt_mem_get_heap(nullptr), nullptr);
}

TEST(RtMemobj, CreateRefusesNullContextAndUnknownKind) {
  EXPECT_EQ(rt_memobj_create_ex(&g_env, 0, nullptr, __FILE__, __LINE__), nullptr);
  alignas(8) u8 buf[512];
  mem_heap* heap = mem_heap_create_low2(&g_env, nullptr, nullptr, sizeof buf, buf, __FILE__, __LINE__, 0, 0);
  u32 top = heap->top;
  EXPECT_EQ(rt_memobj_create_ex(&g_env, 4, heap, __FILE__, __LINE__), nullptr);
  // An unchanged top shows that the unknown kind was refused before anything was taken from the
  // heap.
  EXPECT_EQ(heap->top, top);
  rt_memobj* obj = rt_memobj_create_ex(&g_env, RT_MEMOBJ_HEAP_FAST, heap, __FILE__, __LINE__);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->alloc, rt_mem_heap_alloc_fast);
  EXPECT_EQ(rt_mem_get_heap(obj), heap);
  EXPECT_EQ(rt_memobj_heap_create_ex(&g_env, nullptr, 0x80000000u, __FILE__, __LINE__), nullptr);
  // The object was allocated inside this heap, so freeing the heap releases it as well and no
  // separate destroy follows.
  mem_heap_free(&g_env, heap);
}

TEST(RtMemobj, HeapOverAPoolObjectReturnsItsBlocks) {
  rt_memobj* pool_obj = vpool(kMiB);
  ASSERT_NE(pool_obj, nullptr);
  mem2_pool* pool = static_cast<mem2_pool*>(pool_obj->ctx);
  // Not zero even now, since the pool object itself is allocated in the pool. The baseline has to
  // include it for the final comparison to hold.
  u64 used0 = pool->used;
  rt_memobj* heap_obj = rt_memobj_heap_create_ex(&g_env, pool_obj, 100, __FILE__, __LINE__);
  ASSERT_NE(heap_obj, nullptr);
  mem_heap* heap = rt_mem_get_heap(heap_obj);
  EXPECT_EQ(heap->parent, pool_obj);
  // 20 times 500 is 10000 bytes against a starting size of 100, so the heap has to grow by further
  // blocks, each taken from the pool object.
  for (int i = 0; i < 20; i++) ASSERT_NE(RT_MEMOBJ_ALLOC(&g_env, heap_obj, 500), nullptr);
  EXPECT_GT(heap->n_blocks, 3u);
  for (mem_heap* b = heap->current; b; b = b->older) EXPECT_EQ(b->parent, pool_obj);
  EXPECT_GT(pool->used, used0);
  // The heap goes first: its blocks belong to the pool and must be returned while the pool still
  // exists.
  rt_memobj_destroy(&g_env, heap_obj);
  EXPECT_EQ(pool->used, used0);  // every block went back to the pool
  rt_memobj_destroy(&g_env, pool_obj);
}

// The rows fit an extend size of n capped at 32 MiB and a target of three times n but at least 32
// MiB. So 64 MiB gives 32 and 192, 16 MiB gives 16 and 48, and 1 MiB gives 1 and the floor of 32.
// A size of zero makes no object.
TEST(RtMemobj, VpoolSizing) {
  struct Row {
    u64 n, extend, target;
  } rows[] = {
      {kMiB, kMiB, 32 * kMiB},
      {64 * kMiB, 32 * kMiB, 192 * kMiB},
      {16 * kMiB, 16 * kMiB, 48 * kMiB},
  };
  for (const Row& r : rows) {
    rt_memobj* obj = vpool(r.n);
    ASSERT_NE(obj, nullptr);
    auto* pool = static_cast<mem2_pool*>(obj->ctx);
    EXPECT_EQ(obj->kind, RT_MEMOBJ_POOL);
    EXPECT_EQ(pool->extend_size, r.extend) << r.n;
    EXPECT_EQ(pool->size_target, r.target) << r.n;
    EXPECT_EQ(pool->org_size, r.n);
    EXPECT_STREQ(pool->name, "RT_MEMOBJ_VPOOL");
    EXPECT_EQ(pool->parent, nullptr);  // no share pool in the client
    rt_memobj_destroy(&g_env, obj);
  }
  EXPECT_EQ(vpool(0), nullptr);
}

TEST(RtMemobj, PoolParentAndName) {
  rt_memobj* parent = vpool(kMiB, RT_MEMOBJ_NO_PARENT, "PARENT");
  ASSERT_NE(parent, nullptr);
  rt_memobj* child = vpool(kMiB, parent, "CHILD");
  ASSERT_NE(child, nullptr);
  auto* pool = static_cast<mem2_pool*>(child->ctx);
  EXPECT_STREQ(pool->name, "CHILD");
  // The link runs between the pools, not the objects: the child's pool points at the parent
  // object's ctx.
  EXPECT_EQ(pool->parent, parent->ctx);
  // The object is the pool's first allocation, and single frees go back.
  void* p = RT_MEMOBJ_ALLOC(&g_env, child, 1000);
  u64 used = pool->used;
  child->free(&g_env, child->ctx, p);
  EXPECT_EQ(pool->used, used - 1016);  // the facade guard counts too
  // For a pool object the used size is the peak, so the free just above does not lower it. Read
  // pool->used for what is allocated now.
  EXPECT_EQ(rt_memobj_size_used(child), pool->peak_size);
  EXPECT_EQ(rt_memobj_current_reserved_size(child), pool->reserved);
  EXPECT_EQ(rt_memobj_current_total_size(child), pool->total_size);
  EXPECT_EQ(rt_memobj_get_heap_top(child), nullptr);
  EXPECT_EQ(rt_memobj_is_zero_init(child), 0);
  u64 suggested = 0;
  EXPECT_EQ(rt_memobj_has_enough_space(&g_env, child, 1000, &suggested), 1);

  // Clearing and making the object again in one step.
  rt_memobj* again = child;
  ASSERT_EQ(rt_memobj_hj_dhash3_clear(&g_env, &again), 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ctx, pool);
  EXPECT_EQ(again->alloc, rt_mem2_pool_new);
  EXPECT_EQ(pool->used, 56u + 16);
  // The child is destroyed before the parent, whose pool its own pool refers to.
  rt_memobj_destroy(&g_env, again);
  rt_memobj_destroy(&g_env, parent);
}

TEST(RtMemobj, GlobalSharePoolIsNeverDestroyedThroughAnObject) {
  ASSERT_EQ(mem2_share_pool_create(&g_env, 30, 1, 0), 0);
  ASSERT_NE(g_share_pool, nullptr);
  rt_memobj* obj = rt_memobj_create_ex(&g_env, RT_MEMOBJ_POOL, g_share_pool, __FILE__, __LINE__);
  ASSERT_NE(obj, nullptr);
  // Destroying does nothing when the object's pool is the global share pool. The allocation below
  // proves that the pool still works.
  rt_memobj_destroy(&g_env, obj);
  EXPECT_EQ(obj->ctx, g_share_pool);  // the object is still there
  void* p = RT_MEMOBJ_ALLOC(&g_env, obj, 64);
  EXPECT_NE(p, nullptr);
  obj->free(&g_env, obj->ctx, p);
  // A pool object made with no parent object takes the share pool as parent.
  rt_memobj* child = vpool(kMiB);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(static_cast<mem2_pool*>(child->ctx)->parent, g_share_pool);
  rt_memobj_destroy(&g_env, child);
  // As destroy leaves this object alone, its own memory is freed directly, and that must happen
  // before the share pool it came from is torn down.
  mem2_free(&g_env, obj);
  mem2_share_bak_pools_destroy(&g_env);
}

TEST(RtMemobj, LimitTypes) {
  rt_memobj* pool_obj = vpool(kMiB);
  alignas(8) u8 buf[512];
  rt_memobj* heap_obj = rt_memobj_heap_create_fast_ex(&g_env, nullptr, sizeof buf, buf, 0, __FILE__, __LINE__);
  for (rt_memobj* obj : {pool_obj, heap_obj}) {
    EXPECT_EQ(rt_memobj_set_limit_type(obj, 0x30000), 0);  // low 16 bits 0: nothing
    EXPECT_EQ(rt_memobj_get_limit_type(obj), 0u);
    // Only the low 16 bits count, both when setting and when asking: 0x10003 is stored as 3, and
    // 0x70003 matches it.
    rt_memobj_set_limit_type(obj, 0x10003);
    EXPECT_EQ(rt_memobj_get_limit_type(obj), 3u);
    EXPECT_EQ(rt_memobj_has_limit_type(obj, 0x70003), 1);
    EXPECT_EQ(rt_memobj_has_limit_type(obj, 2), 0);
  }
  rt_memobj dual;
  rt_memobj_dual_init(&dual, rt_mem_get_heap(heap_obj), static_cast<mem2_pool*>(pool_obj->ctx));
  rt_memobj_set_limit_type(&dual, 1);
  // A dual object takes no limit type, and the call does not reach the pool underneath, which
  // keeps its 3.
  EXPECT_EQ(rt_memobj_get_limit_type(&dual), 0u);
  EXPECT_EQ(rt_memobj_get_limit_type(pool_obj), 3u);
  // The dual object is not destroyed, since that would also free the heap and pool that these two
  // objects still own.
  rt_memobj_destroy(&g_env, heap_obj);
  rt_memobj_destroy(&g_env, pool_obj);
}

TEST(RtMemobj, DualObjectPrefersItsHeap) {
  rt_memobj* pool_obj = vpool(kMiB);
  auto* pool = static_cast<mem2_pool*>(pool_obj->ctx);
  mem_heap* heap = mem_heap_create_low2(&g_env, nullptr, nullptr, 1000, nullptr, __FILE__, __LINE__, 0, 0);
  rt_memobj dual;
  rt_memobj_dual_init(&dual, heap, pool);
  EXPECT_EQ(dual.ctx, &dual);
  EXPECT_EQ(dual.kind, RT_MEMOBJ_DUAL);
  void* small = RT_MEMOBJ_ALLOC(&g_env, &dual, 100);
  EXPECT_TRUE(mem_heap_is_in_heap(heap, small));
  u64 used = pool->used;
  // A free through the dual object reaches the pool only for pool memory. A heap pointer is left
  // where it is until the heap is cleared, so the pool's count must not move.
  dual.free(&g_env, dual.ctx, small);  // stays with the heap
  EXPECT_EQ(pool->used, used);
  EXPECT_EQ(rt_memobj_dual_is_overflow(&dual), 0);
  // A heap whose first block is a host page asks the pool first.
  heap->page_mode = 1;
  void* first = RT_MEMOBJ_ALLOC(&g_env, &dual, 100);
  EXPECT_FALSE(mem_heap_is_in_heap(heap, first));
  EXPECT_EQ(pool->used, used + 100 + 16);
  dual.free(&g_env, dual.ctx, first);
  EXPECT_EQ(pool->used, used);
  heap->page_mode = 0;

  // Without growth the heap hands over to the pool once it is full.
  rt_memobj_init_for_vm(&dual, RT_MEMOBJ_DUAL, &dual);
  EXPECT_EQ(heap->no_growth, 1);
  u32 blocks = heap->n_blocks;
  // 5000 bytes cannot fit the heap made with 1000, and with growth off it may not add a block. The
  // request therefore moves to the pool, at 5000 plus 16 bytes of overhead.
  void* spill = RT_MEMOBJ_ALLOC(&g_env, &dual, 5000);
  EXPECT_FALSE(mem_heap_is_in_heap(heap, spill));
  EXPECT_EQ(heap->n_blocks, blocks);
  EXPECT_EQ(pool->used, used + 5000 + 16);
  // Memory objects made over the dual object use its heap and pool.
  rt_memobj* over = rt_memobj_create_ex(&g_env, RT_MEMOBJ_DUAL, &dual, __FILE__, __LINE__);
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(rt_memobj_size_used(over), rt_memobj_size_used(&dual));
  rt_memobj_clear(&g_env, &dual);
  // Only the heap's header is left. The dual object survives the clear because it is a local
  // variable, not an allocation in its own heap.
  EXPECT_EQ(heap->top, 136u);
  // Nothing is done for pool_obj afterwards: it lived inside the pool and went with it.
  rt_memobj_destroy(&g_env, &dual);  // frees the heap, destroys the pool
}

// Follows ownership through a cache with room for one object. A return of 1 hands the object to
// the cache, and the caller must stop using it; 0 leaves it with the caller, whether the cache is
// off or full.
TEST(RtMemobj, ObjectCache) {
  EXPECT_EQ(mem2_memobj_alloc_from_gsa(&g_env), nullptr);  // off
  rt_memobj* a = vpool(kMiB);
  EXPECT_EQ(mem2_memobj_free_to_gsa(&g_env, a), 0);
  ASSERT_EQ(mem2_gsa_init(&g_env, 1), 0);
  EXPECT_EQ(mem2_gsa_sys_get()->on, 1);
  EXPECT_EQ(mem2_memobj_alloc_from_gsa(&g_env), nullptr);  // empty
  // Kept because the cache clears the pool and makes the object anew, so the pool address is what
  // identifies the cached entry later.
  auto* pool = static_cast<mem2_pool*>(a->ctx);
  RT_MEMOBJ_ALLOC(&g_env, a, 4000);
  EXPECT_EQ(mem2_memobj_free_to_gsa(&g_env, a), 1);
  EXPECT_EQ(pool->used, 56u + 16);  // cleared, the object made again
  rt_memobj* b = vpool(kMiB);
  EXPECT_EQ(mem2_memobj_free_to_gsa(&g_env, b), 0);  // full: the caller keeps it
  rt_memobj* got = mem2_memobj_alloc_from_gsa(&g_env);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->ctx, pool);
  EXPECT_EQ(mem2_memobj_alloc_from_gsa(&g_env), nullptr);
  EXPECT_EQ(mem2_memobj_free_to_gsa(&g_env, got), 1);
  EXPECT_EQ(mem2_gsa_deinit(&g_env), 0);  // destroys the cached one
  EXPECT_EQ(mem2_gsa_sys_get()->on, 0);
  rt_memobj_destroy(&g_env, b);
}

}  // namespace
