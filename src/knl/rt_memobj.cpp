// Memory objects of the four kinds (heap, fast heap, pool, dual), their
// operation table, creation over heaps and pools, inspection, and the
// host-enabled cache of pool objects.
#include "knl/rt_memobj.h"

#include <climits>
#include <cstring>

#include "knl/mem2_pool.h"
#include "knl/mem_fork.h"
#include "knl/mem_heap.h"
#include "qz/errcodes.h"

// Puts one allocate, free and overflow interface over heaps, pools and a heap paired with a pool.
// An object carries function pointers copied from the table by its kind, plus the ctx they are
// called with; the inspection calls switch on the kind instead. Objects made by the create calls
// are allocated from the very memory they manage, so clearing or destroying that memory takes the
// object with it, and code that needs its fields afterwards copies them first. g_mem2_gsa holds
// cleared pool objects for reuse, under its own mutex once mem2_gsa_init has switched it on.
mem2_gsa_t g_mem2_gsa;

// Indexed by kind, so the row order must match the RT_MEMOBJ_ constants. Both heap rows have a
// null free: heap memory is given back only as a whole or to a mark, so callers must test the
// pointer before calling it.
const rt_memobj_fun global_rt_memobj_fun_arr[RT_MEMOBJ_KINDS] = {
    {rt_mem_heap_alloc, nullptr, mem_heap_mem_overflow},
    {rt_mem_heap_alloc_fast, nullptr, mem_heap_mem_overflow},
    {rt_mem2_pool_new, rt_mem2_pool_ref_dec, mem2_pool_is_overflow},
    {rt_memobj_dual_alloc, rt_memobj_dual_free, rt_memobj_dual_is_overflow},
};

namespace {

constexpr u64 OBJ_BYTES = sizeof(rt_memobj);
constexpr u64 MIB = 1ull << 20;
constexpr u64 VPOOL_CAP = 32 * MIB;
constexpr const char* VPOOL_NAME = "RT_MEMOBJ_VPOOL";

inline bool is_heap_kind(const rt_memobj* obj) { return obj->kind == RT_MEMOBJ_HEAP || obj->kind == RT_MEMOBJ_HEAP_FAST; }
inline mem_heap* heap_of(const rt_memobj* obj) { return static_cast<mem_heap*>(obj->ctx); }
inline mem2_pool* pool_of(const rt_memobj* obj) { return static_cast<mem2_pool*>(obj->ctx); }

// The dual object that holds the heap and pool: the object itself, or, for
// a kind-3 object made by rt_memobj_create_ex, the object it allocates
// through.
inline rt_memobj* dual_of(const rt_memobj* obj) { return static_cast<rt_memobj*>(obj->ctx); }
inline mem_heap* dual_heap(const rt_memobj* obj) { return static_cast<mem_heap*>(dual_of(obj)->dual_heap); }
inline mem2_pool* dual_pool(const rt_memobj* obj) { return static_cast<mem2_pool*>(dual_of(obj)->dual_pool); }

void fill(rt_memobj* obj, u32 kind, void* ctx) {
  obj->alloc = global_rt_memobj_fun_arr[kind].alloc;
  obj->free = global_rt_memobj_fun_arr[kind].free;
  obj->is_overflow = global_rt_memobj_fun_arr[kind].is_overflow;
  obj->ctx = ctx;
  obj->kind = kind;
}

// A heap object as the first allocation in its heap; the heap is released
// when the object cannot be made.
rt_memobj* heap_object(qzenv* env, mem_heap* heap, const char* file, i32 line) {
  // Lets the create calls pass the result of heap creation straight in, failed or not.
  if (heap == nullptr) return nullptr;
  auto* obj = static_cast<rt_memobj*>(mem_heap_alloc_inline(env, heap, OBJ_BYTES, file, line));
  if (obj == nullptr) {
    mem_heap_free(env, heap);
    return nullptr;
  }
  std::memset(obj, 0, sizeof(*obj));
  // The plain and the fast creation calls all end here, so their objects carry RT_MEMOBJ_HEAP.
  fill(obj, RT_MEMOBJ_HEAP, heap);
  return obj;
}

// Heap creation takes a signed 32-bit size; 0x80000000 would turn negative in the cast, so it is
// refused here.
inline bool heap_size_ok(u32 size) { return size <= static_cast<u32>(INT_MAX); }

}  // namespace

void* rt_mem_heap_alloc(qzenv* env, void* heap, u64 size, const char* file, i32 line) {
  // Heap requests are 32-bit. Without this test a size of 0x100000010 would be cut to 16 and
  // return a block far too small.
  if (size > 0xFFFFFFFFull) return nullptr;
  return mem_heap_alloc_inline(env, static_cast<mem_heap*>(heap), static_cast<u32>(size), file, line);
}

void* rt_mem_heap_alloc_fast(qzenv* env, void* heap, u64 size, const char*, i32) {
  if (size > 0xFFFFFFFFull) return nullptr;
  return mem_heap_alloc_inline(env, static_cast<mem_heap*>(heap), static_cast<u32>(size), __FILE__, 0);
}

void* rt_mem2_pool_new(qzenv* env, void* pool, u64 size, const char* file, i32 line) {
  return mem2_malloc_ex(env, static_cast<mem2_pool*>(pool), size, 0, file, line);
}

i32 rt_mem2_pool_ref_dec(qzenv* env, void*, void* ptr) {
  mem2_free(env, ptr);
  return 0;
}

// Tries one source and falls back to the other, so a block may come from either;
// rt_memobj_dual_free finds out which by asking the heap about the address.
void* rt_memobj_dual_alloc(qzenv* env, void* dual, u64 size, const char* file, i32 line) {
  auto* obj = static_cast<rt_memobj*>(dual);
  auto* heap = static_cast<mem_heap*>(obj->dual_heap);
  auto* pool = static_cast<mem2_pool*>(obj->dual_pool);
  // A heap whose first block is a host page keeps its pages for last.
  if (heap->page_mode != 0) {
    if (void* p = mem2_malloc_ex(env, pool, size, 0, file, line)) return p;
    if (size > 0xFFFFFFFFull) return nullptr;
    return mem_heap_alloc_inline(env, heap, static_cast<u32>(size), file, line);
  }
  // Larger sizes skip the heap and go to the pool, which takes the full 64-bit size.
  if (size <= 0xFFFFFFFDull) {
    if (void* p = mem_heap_alloc_inline(env, heap, static_cast<u32>(size), file, line)) return p;
  }
  return mem2_malloc_ex(env, pool, size, 0, file, line);
}

i32 rt_memobj_dual_free(qzenv* env, void* dual, void* ptr) {
  auto* obj = static_cast<rt_memobj*>(dual);
  // Memory of the heap goes with the heap.
  if (mem_heap_is_in_heap(static_cast<mem_heap*>(obj->dual_heap), ptr)) return 0;
  mem2_free(env, ptr);
  return 0;
}

// Only the pool is asked; the heap half has no part in the answer.
i32 rt_memobj_dual_is_overflow(void* dual) {
  return mem2_pool_is_overflow(static_cast<rt_memobj*>(dual)->dual_pool);
}

void rt_memobj_init(rt_memobj* obj, u32 kind, void* ctx) {
  if (kind >= RT_MEMOBJ_KINDS) return;
  fill(obj, kind, ctx);
}

// The object becomes its own ctx, which is how dual_of finds the heap and pool again. Copying it
// to another address leaves ctx pointing at the first one.
void rt_memobj_dual_init(rt_memobj* obj, mem_heap* heap, mem2_pool* pool) {
  obj->dual_heap = heap;
  obj->dual_pool = pool;
  fill(obj, RT_MEMOBJ_DUAL, obj);
}

void rt_memobj_init_for_vm(rt_memobj* obj, u32 kind, void* ctx) {
  rt_memobj_init(obj, kind, ctx);
  // For a dual object, dual_heap must be set before this call, since rt_memobj_init does not write
  // it; a null one is tolerated.
  if (kind == RT_MEMOBJ_DUAL && obj->dual_heap) static_cast<mem_heap*>(obj->dual_heap)->no_growth = 1;
}

rt_memobj* rt_memobj_create_ex(qzenv* env, u32 kind, void* ctx, const char* file, i32 line) {
  if (ctx == nullptr || kind >= RT_MEMOBJ_KINDS) return nullptr;
  // The object is the first thing taken through the new interface: for a dual ctx it may land in
  // the heap or in the pool. ctx stays the caller's when this fails.
  auto* obj = static_cast<rt_memobj*>(global_rt_memobj_fun_arr[kind].alloc(env, ctx, OBJ_BYTES, file, line));
  if (obj == nullptr) return nullptr;
  std::memset(obj, 0, sizeof(*obj));
  fill(obj, kind, ctx);
  return obj;
}

rt_memobj* rt_memobj_heap_create_ex(qzenv* env, rt_memobj* parent, u32 size, const char* file, i32 line) {
  if (!heap_size_ok(size)) return nullptr;
  return heap_object(env, mem_heap_create_low(env, nullptr, parent, static_cast<i32>(size), nullptr, file, line, 1),
                     file, line);
}

rt_memobj* rt_memobj_heap_create_fast_ex(qzenv* env, void* user_data, u32 size, void* buf, i32 zero_fill,
                                         const char* file, i32 line) {
  if (!heap_size_ok(size)) return nullptr;
  return heap_object(
      env, mem_heap_create_low2(env, user_data, nullptr, static_cast<i32>(size), buf, file, line, zero_fill, 0), file,
      line);
}

rt_memobj* rt_memobj_heap_create_fast_from_memp_ex(qzenv* env, rt_memobj* parent, u32 size, void* buf, i32 zero_fill,
                                                   const char* file, i32 line, i32 reg) {
  if (!heap_size_ok(size)) return nullptr;
  return heap_object(
      env, mem_heap_create_low2(env, nullptr, parent, static_cast<i32>(size), buf, file, line, zero_fill, reg), file,
      line);
}

rt_memobj* rt_memobj_mem2_pool_create_hard_target_low(qzenv* env, const char* name, rt_memobj* parent, u64 size,
                                                      u64 extend_size, u64 target, i32 shared, i32 region_mode,
                                                      void* buf, i32 hard_target, const char* file, i32 line) {
  if (name == nullptr) name = VPOOL_NAME;
  mem2_pool* parent_pool;
  // The marker is compared before parent is dereferenced, as it stands for no object. A null
  // parent, or one that is not a pool, falls back to share pool 0.
  if (parent == RT_MEMOBJ_NO_PARENT)
    parent_pool = nullptr;
  else if (parent == nullptr || parent->kind != RT_MEMOBJ_POOL)
    parent_pool = mem2_share_pool_get(env, 0);
  else
    parent_pool = pool_of(parent);
  mem2_pool* pool = mem2_pool_create_low(env, name, size, extend_size, target, shared, region_mode, hard_target, buf,
                                         parent_pool, file, line);
  if (pool == nullptr) return nullptr;
  auto* obj = static_cast<rt_memobj*>(rt_mem2_pool_new(env, pool, OBJ_BYTES, file, line));
  if (obj == nullptr) {
    // Without its object the pool could not be reached by the caller, so it is destroyed here.
    mem2_pool_destroy(env, pool);
    return nullptr;
  }
  std::memset(obj, 0, sizeof(*obj));
  fill(obj, RT_MEMOBJ_POOL, pool);
  return obj;
}

rt_memobj* rt_memobj_mem2_pool_create_low(qzenv* env, const char* name, rt_memobj* parent, u64 size,
                                          u64 extend_size, u64 target, i32 shared, i32 region_mode, void* buf,
                                          const char* file, i32 line) {
  return rt_memobj_mem2_pool_create_hard_target_low(env, name, parent, size, extend_size, target, shared,
                                                    region_mode, buf, 0, file, line);
}

rt_memobj* rt_memobj_vpool_create_ex(qzenv* env, const char* name, rt_memobj* parent, u64 n, const char* file,
                                     i32 line, i32 shared) {
  // The upper bound keeps 3 * n from wrapping in 64 bits.
  if (n == 0 || n > (~0ull) / 3) return nullptr;
  // The extension is n but at most 32 MiB, the target 3 * n but at least 32 MiB. For n = 1 MiB
  // that gives 1 and 32 MiB, for 20 MiB it gives 20 and 60, for 40 MiB it gives 32 and 120.
  u64 extend = n < VPOOL_CAP ? n : VPOOL_CAP;
  u64 target = 3 * n > VPOOL_CAP ? 3 * n : VPOOL_CAP;
  return rt_memobj_mem2_pool_create_low(env, name, parent, n, extend, target, shared, 0, nullptr, file, line);
}

// An object that lies in its own memory is gone after this call. To go on using it, copy it
// beforehand and allocate it anew, as rt_memobj_hj_dhash3_clear does.
void rt_memobj_clear(qzenv* env, rt_memobj* obj) {
  if (obj == nullptr) return;
  switch (obj->kind) {
    case RT_MEMOBJ_HEAP:
    case RT_MEMOBJ_HEAP_FAST:
      mem_heap_empty(env, heap_of(obj));
      break;
    case RT_MEMOBJ_POOL:
      mem2_pool_clear(env, pool_of(obj));
      break;
    case RT_MEMOBJ_DUAL: {
      // Read before the pool is cleared, because the object itself may lie in the pool.
      mem_heap* heap = dual_heap(obj);
      mem2_pool_clear(env, dual_pool(obj));
      mem_heap_empty(env, heap);
      break;
    }
    default:
      break;
  }
}

void rt_memobj_destroy(qzenv* env, rt_memobj* obj) {
  if (obj == nullptr) return;
  switch (obj->kind) {
    case RT_MEMOBJ_HEAP:
    case RT_MEMOBJ_HEAP_FAST:
      mem_heap_free(env, heap_of(obj));
      break;
    case RT_MEMOBJ_POOL:
      // The process's share pools outlive every object made over them.
      if (!mem2_pool_is_global_share(pool_of(obj))) mem2_pool_destroy(env, pool_of(obj));
      break;
    case RT_MEMOBJ_DUAL: {
      // Both pointers are fetched first: the object may lie in the heap or the pool, and is
      // unreadable once its holder is released.
      mem_heap* heap = dual_heap(obj);
      mem2_pool* pool = dual_pool(obj);
      mem_heap_free(env, heap);
      mem2_pool_destroy(env, pool);
      break;
    }
    default:
      break;
  }
}

i32 rt_memobj_hj_dhash3_clear(qzenv* env, rt_memobj** pobj) {
  // Clearing releases the memory the object lies in, so its fields are saved here and the new
  // object is allocated through the saved function and ctx. The address may change, hence the
  // pointer to pointer; on failure the caller's pointer is set to null.
  rt_memobj copy = **pobj;
  rt_memobj_clear(env, *pobj);
  auto* obj = static_cast<rt_memobj*>(copy.alloc(env, copy.ctx, OBJ_BYTES, __FILE__, __LINE__));
  *pobj = obj;
  if (obj == nullptr) return EC_OUT_OF_MEMORY;
  *obj = copy;
  return 0;
}

char* rt_memobj_strdup(qzenv* env, rt_memobj* obj, const char* text) {
  if (text == nullptr) return nullptr;
  // Counts the terminator: "abc" takes 4 bytes, and the copy below brings the final zero along.
  size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(obj->alloc(env, obj->ctx, n, __FILE__, __LINE__));
  if (p) std::memcpy(p, text, n);
  return p;
}

i32 rt_memobj_is_zero_init(rt_memobj* obj) { return is_heap_kind(obj) ? heap_of(obj)->zero_fill : 0; }

i32 rt_memobj_is_public(void) { return 0; }

i32 rt_memobj_has_enough_space(qzenv* env, rt_memobj* obj, u64 size, u64* suggested) {
  // Other kinds report enough space without being asked, and then *suggested is not written.
  if (obj->kind != RT_MEMOBJ_POOL) return 1;
  return mem2_pool_is_full(env, pool_of(obj), size, suggested) ? 0 : 1;
}

void* rt_memobj_get_heap_top(rt_memobj* obj) { return is_heap_kind(obj) ? mem_heap_get_heap_top(heap_of(obj)) : nullptr; }

rt_memobj* rt_memobj_create_for_heap_top_low(void) { return nullptr; }

i32 rt_memobj_validate(void*, rt_memobj* obj) {
  if (obj == nullptr) return 1;
  if (obj->kind == RT_MEMOBJ_POOL) return mem2_pool_validate();
  if (is_heap_kind(obj)) return mem_heap_validate(nullptr, heap_of(obj));
  if (obj->kind == RT_MEMOBJ_DUAL) return mem_heap_validate(nullptr, dual_heap(obj)) ? 1 : 0;
  return 1;
}

namespace {

// A size of an object: the given figure of its pool, the bytes its heap
// uses, or both added for a dual object.
u64 size_of(rt_memobj* obj, u64 mem2_pool::*figure) {
  if (obj->kind == RT_MEMOBJ_POOL) return pool_of(obj)->*figure;
  if (is_heap_kind(obj)) return mem_heap_get_used(heap_of(obj));
  if (obj->kind == RT_MEMOBJ_DUAL) return dual_pool(obj)->*figure + mem_heap_get_used(dual_heap(obj));
  return 0;
}

}  // namespace

// For pools this is the peak, not the present use, so it need not fall when blocks are freed.
u64 rt_memobj_size_used(rt_memobj* obj) { return size_of(obj, &mem2_pool::peak_size); }

u64 rt_memobj_current_reserved_size(rt_memobj* obj) { return size_of(obj, &mem2_pool::reserved); }

u64 rt_memobj_current_total_size(rt_memobj* obj) { return size_of(obj, &mem2_pool::total_size); }

void rt_memobj_heap_show(rt_memobj* obj) {
  // Only heap objects have a heap to show.
  if (obj && is_heap_kind(obj)) mem_heap_info_show(heap_of(obj));
}

i32 rt_mem_is_heap(rt_memobj* obj) {
  // Recognizes a heap by its allocation function rather than by kind, and accepts null, which
  // rt_mem_get_heap relies on.
  return obj && (obj->alloc == rt_mem_heap_alloc || obj->alloc == rt_mem_heap_alloc_fast) ? 1 : 0;
}

mem_heap* rt_mem_get_heap(rt_memobj* obj) { return rt_mem_is_heap(obj) ? heap_of(obj) : nullptr; }

i32 rt_memobj_set_limit_type(rt_memobj* obj, u32 type) {
  // Only the low 16 bits count: 0x10000 is treated as no type and leaves the object as it was.
  // Dual objects are passed over, still with a return of 0.
  if ((type & 0xFFFF) == 0) return 0;
  if (obj->kind == RT_MEMOBJ_POOL)
    mem2_pool_init_limit_type(pool_of(obj), static_cast<u16>(type));
  else if (is_heap_kind(obj))
    mem_heap_init_limit_type(heap_of(obj), static_cast<i16>(type));
  return 0;
}

u32 rt_memobj_get_limit_type(rt_memobj* obj) {
  if (obj->kind == RT_MEMOBJ_POOL) return pool_of(obj)->limit_type;
  // The heap keeps the type as a signed 16-bit value; the cast stops sign extension, so 0x8001
  // reads back as 0x8001 and not 0xFFFF8001.
  if (is_heap_kind(obj)) return static_cast<u16>(heap_of(obj)->limit_item);
  return 0;
}

i32 rt_memobj_has_limit_type(rt_memobj* obj, u32 type) { return (type & 0xFFFF) == rt_memobj_get_limit_type(obj); }

i32 mem2_gsa_init(qzenv* env, u32 capacity) {
  // A zero capacity leaves the cache off, and a second call keeps the existing array; both count
  // as success.
  if (capacity == 0 || g_mem2_gsa.on) return 0;
  // The allocation size is 32-bit. With 8-byte pointers a capacity of 0x1FFFFFFF still fits, while
  // 0x20000000 would wrap to 0 in the cast below.
  if (static_cast<u64>(capacity) * sizeof(rt_memobj*) > 0xFFFFFFFFull) return EC_OUT_OF_MEMORY;
  auto* objs = static_cast<rt_memobj**>(
      mem_malloc_ex(env, static_cast<u32>(capacity * sizeof(rt_memobj*)), __FILE__, __LINE__));
  if (objs == nullptr) return EC_OUT_OF_MEMORY;
  (void)mem_fork_enrol();
  os_mutex2_create(&g_mem2_gsa.mutex);
  g_mem2_gsa.objs = objs;
  g_mem2_gsa.capacity = capacity;
  g_mem2_gsa.count = 0;
  // Set last, since the other calls take this flag to mean that the mutex and the array exist.
  g_mem2_gsa.on = 1;
  return 0;
}

i32 mem2_gsa_deinit(qzenv* env) {
  if (!g_mem2_gsa.on) return 0;
  g_mem2_gsa.on = 0;
  // Objects still cached belong to the cache, so their pools are destroyed with them; those handed
  // out earlier are no longer in the array.
  for (u32 i = 0; i < g_mem2_gsa.count; i++) rt_memobj_destroy(env, g_mem2_gsa.objs[i]);
  mem_free(env, g_mem2_gsa.objs);
  os_mutex2_free(&g_mem2_gsa.mutex);
  g_mem2_gsa.objs = nullptr;
  g_mem2_gsa.capacity = g_mem2_gsa.count = 0;
  return 0;
}

rt_memobj* mem2_memobj_alloc_from_gsa(qzenv*) {
  if (!g_mem2_gsa.on) return nullptr;
  os_mutex2_enter(&g_mem2_gsa.mutex);
  rt_memobj* obj = nullptr;
  if (g_mem2_gsa.count > 0) {
    // Last in, first out. The slot is emptied and the object now belongs to the caller; null means
    // that the cache is off or empty.
    obj = g_mem2_gsa.objs[--g_mem2_gsa.count];
    g_mem2_gsa.objs[g_mem2_gsa.count] = nullptr;
  }
  os_mutex2_exit(&g_mem2_gsa.mutex);
  return obj;
}

// Returns 1 when the object has been taken over and must not be touched again, and 0 when it is
// still the caller's to destroy: cache off or full, null, or not a pool object.
i32 mem2_memobj_free_to_gsa(qzenv* env, rt_memobj* obj) {
  if (!g_mem2_gsa.on || obj == nullptr || obj->kind != RT_MEMOBJ_POOL) return 0;
  os_mutex2_enter(&g_mem2_gsa.mutex);
  // Tested before the pool is cleared, so that a refused object goes back to the caller intact.
  if (g_mem2_gsa.count >= g_mem2_gsa.capacity) {
    os_mutex2_exit(&g_mem2_gsa.mutex);
    return 0;
  }
  // The object lies in the pool about to be cleared; its fields are saved to fill the one
  // allocated afterwards, which may have another address.
  rt_memobj copy = *obj;
  mem2_pool* pool = pool_of(obj);
  mem2_pool_clear(env, pool);
  auto* fresh = static_cast<rt_memobj*>(rt_mem2_pool_new(env, pool, OBJ_BYTES, __FILE__, __LINE__));
  if (fresh == nullptr) {
    // The object went with the clearing: the pool goes too, so that the
    // caller is not left to destroy an object that no longer exists.
    os_mutex2_exit(&g_mem2_gsa.mutex);
    if (!mem2_pool_is_global_share(pool)) mem2_pool_destroy(env, pool);
    return 1;
  }
  *fresh = copy;
  // The capacity test above still holds here, because the mutex has been kept since then.
  g_mem2_gsa.objs[g_mem2_gsa.count++] = fresh;
  os_mutex2_exit(&g_mem2_gsa.mutex);
  return 1;
}

mem2_gsa_t* mem2_gsa_sys_get(void) { return &g_mem2_gsa; }
