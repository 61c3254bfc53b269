// Memory object: the allocator handle passed between modules.  A container
// or a search that needs memory takes one and allocates through its own
// functions, without knowing whether the memory comes from a heap, a pool
// or a pair of both.  A heap or pool object lives inside the heap or pool
// it describes (its first allocation there), so destroying or clearing that
// heap or pool takes the object with it; a dual object is placed by its
// caller.
#pragma once

#include "os/os_mutex.h"
#include "os/os_types.h"
#include "os/qzenv.h"

struct mem_heap;
struct mem2_pool;

typedef void* (*rt_memobj_alloc_fn)(qzenv* env, void* ctx, u64 size, const char* file, i32 line);
typedef i32 (*rt_memobj_free_fn)(qzenv* env, void* ctx, void* ptr);
typedef i32 (*rt_memobj_overflow_fn)(void* ctx);

struct rt_memobj {
  void* dual_heap;  // kind 3 only
  void* dual_pool;  // kind 3 only
  rt_memobj_alloc_fn alloc;
  rt_memobj_free_fn free;  // null: the kind frees only in bulk
  rt_memobj_overflow_fn is_overflow;
  void* ctx;  // the heap (kinds 0, 1), the pool (2), the dual object (3)
  u32 kind;   // 0 heap, 1 fast heap, 2 pool, 3 dual
};
static_assert(sizeof(rt_memobj) == 56, "a memory object is 56 bytes");

#define RT_MEMOBJ_HEAP 0u
#define RT_MEMOBJ_HEAP_FAST 1u
#define RT_MEMOBJ_POOL 2u
#define RT_MEMOBJ_DUAL 3u
#define RT_MEMOBJ_KINDS 4u
// Parent object meaning "no parent pool: extend from the OS".
#define RT_MEMOBJ_NO_PARENT (reinterpret_cast<rt_memobj*>(~static_cast<u64>(0)))

struct rt_memobj_fun {
  rt_memobj_alloc_fn alloc;
  rt_memobj_free_fn free;
  rt_memobj_overflow_fn is_overflow;
};
extern "C" __attribute__((visibility("default"))) const rt_memobj_fun global_rt_memobj_fun_arr[RT_MEMOBJ_KINDS];

// Allocation through an object.
inline void* rt_memobj_alloc(qzenv* env, rt_memobj* obj, u64 size, const char* file, i32 line) {
  return obj->alloc(env, obj->ctx, size, file, line);
}
#define RT_MEMOBJ_ALLOC(env, obj, n) rt_memobj_alloc((env), (obj), (n), __FILE__, __LINE__)

// The functions of the operation table.
QZ_API void* rt_mem_heap_alloc(qzenv* env, void* heap, u64 size, const char* file, i32 line);
QZ_API void* rt_mem_heap_alloc_fast(qzenv* env, void* heap, u64 size, const char* file, i32 line);
QZ_API void* rt_mem2_pool_new(qzenv* env, void* pool, u64 size, const char* file, i32 line);
QZ_API i32 rt_mem2_pool_ref_dec(qzenv* env, void* pool, void* ptr);
QZ_API void* rt_memobj_dual_alloc(qzenv* env, void* dual, u64 size, const char* file, i32 line);
QZ_API i32 rt_memobj_dual_free(qzenv* env, void* dual, void* ptr);
QZ_API i32 rt_memobj_dual_is_overflow(void* dual);

// Creation and set-up.
QZ_API void rt_memobj_init(rt_memobj* obj, u32 kind, void* ctx);
QZ_API void rt_memobj_dual_init(rt_memobj* obj, mem_heap* heap, mem2_pool* pool);
QZ_API void rt_memobj_init_for_vm(rt_memobj* obj, u32 kind, void* ctx);
QZ_API rt_memobj* rt_memobj_create_ex(qzenv* env, u32 kind, void* ctx, const char* file, i32 line);
QZ_API rt_memobj* rt_memobj_heap_create_ex(qzenv* env, rt_memobj* parent, u32 size, const char* file, i32 line);
QZ_API rt_memobj* rt_memobj_heap_create_fast_ex(qzenv* env, void* user_data, u32 size, void* buf, i32 zero_fill,
                                                const char* file, i32 line);
QZ_API rt_memobj* rt_memobj_heap_create_fast_from_memp_ex(qzenv* env, rt_memobj* parent, u32 size, void* buf,
                                                          i32 zero_fill, const char* file, i32 line, i32 reg);
QZ_API rt_memobj* rt_memobj_mem2_pool_create_hard_target_low(qzenv* env, const char* name, rt_memobj* parent,
                                                             u64 size, u64 extend_size, u64 target, i32 shared,
                                                             i32 region_mode, void* buf, i32 hard_target,
                                                             const char* file, i32 line);
QZ_API rt_memobj* rt_memobj_mem2_pool_create_low(qzenv* env, const char* name, rt_memobj* parent, u64 size,
                                                 u64 extend_size, u64 target, i32 shared, i32 region_mode,
                                                 void* buf, const char* file, i32 line);
// Pool object for n bytes: extension min(n, 32 MiB), target max(3n, 32 MiB).
QZ_API rt_memobj* rt_memobj_vpool_create_ex(qzenv* env, const char* name, rt_memobj* parent, u64 n,
                                            const char* file, i32 line, i32 shared);

// Use and inspection.
QZ_API void rt_memobj_clear(qzenv* env, rt_memobj* obj);
QZ_API void rt_memobj_destroy(qzenv* env, rt_memobj* obj);
// Clears the object's heap or pool and makes the object again inside it;
// *pobj names the new object (null, with -503, when it could not be made).
QZ_API i32 rt_memobj_hj_dhash3_clear(qzenv* env, rt_memobj** pobj);
QZ_API char* rt_memobj_strdup(qzenv* env, rt_memobj* obj, const char* text);
QZ_API i32 rt_memobj_is_zero_init(rt_memobj* obj);
QZ_API i32 rt_memobj_is_public(void);
QZ_API i32 rt_memobj_has_enough_space(qzenv* env, rt_memobj* obj, u64 size, u64* suggested);
QZ_API void* rt_memobj_get_heap_top(rt_memobj* obj);
QZ_API rt_memobj* rt_memobj_create_for_heap_top_low(void);
QZ_API i32 rt_memobj_validate(void* ptr, rt_memobj* obj);
QZ_API u64 rt_memobj_size_used(rt_memobj* obj);
QZ_API u64 rt_memobj_current_reserved_size(rt_memobj* obj);
QZ_API u64 rt_memobj_current_total_size(rt_memobj* obj);
QZ_API void rt_memobj_heap_show(rt_memobj* obj);
QZ_API i32 rt_mem_is_heap(rt_memobj* obj);
QZ_API mem_heap* rt_mem_get_heap(rt_memobj* obj);
QZ_API i32 rt_memobj_set_limit_type(rt_memobj* obj, u32 type);
QZ_API u32 rt_memobj_get_limit_type(rt_memobj* obj);
QZ_API i32 rt_memobj_has_limit_type(rt_memobj* obj, u32 type);

// Memory-object cache: a host-enabled stack of ready pool objects.
struct mem2_gsa_t {
  i32 on;
  os_mutex2 mutex;
  u32 capacity;
  u32 count;
  rt_memobj** objs;
};
extern "C" __attribute__((visibility("default"))) mem2_gsa_t g_mem2_gsa;

QZ_API i32 mem2_gsa_init(qzenv* env, u32 capacity);
QZ_API i32 mem2_gsa_deinit(qzenv* env);
QZ_API rt_memobj* mem2_memobj_alloc_from_gsa(qzenv* env);
QZ_API i32 mem2_memobj_free_to_gsa(qzenv* env, rt_memobj* obj);
QZ_API mem2_gsa_t* mem2_gsa_sys_get(void);
