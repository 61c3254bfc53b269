// Memory wrappers of the lexer: heaps and memory objects of the memory
// subsystem, every allocation recorded under this module's file name and
// the line of the request.
#include <cstring>

#include "qzclientlex/clex_internal.h"

// These wrappers add argument checks and narrowing guards in front of the memory subsystem, in one
// group for heaps and one for memory objects. The recorded line is that of the wrapper, not of its
// caller.
QZ_API mem_heap* clex_mem_heap_create(qzenv* env) {
  return mem_heap_create_low(env, nullptr, nullptr, 256, nullptr, CLEX_HEAP_FILE, __LINE__, 0);
}

QZ_API mem_heap* clex_mem_heap_create_fast(qzenv* env, uint32_t size, void* buf) {
  // The size is passed on as a signed 32-bit value, where anything larger would turn negative.
  if (size > INT32_MAX) return nullptr;
  return mem_heap_create_low2(env, nullptr, nullptr, static_cast<i32>(size), buf, CLEX_HEAP_FILE, __LINE__, 0, 0);
}

QZ_API void* clex_mem_heap_alloc(qzenv* env, mem_heap* heap, uint32_t size) {
  return heap == nullptr ? nullptr : mem_heap_alloc_low(env, heap, size, 0, CLEX_HEAP_FILE, __LINE__);
}

QZ_API void clex_mem_heap_free(qzenv* env, mem_heap* heap) { mem_heap_free(env, heap); }

QZ_API char* clex_mem_heap_strdup(qzenv* env, mem_heap* heap, const char* text) {
  if (heap == nullptr || text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  // Keeps n + 1, the size with the NUL, within 32 bits; otherwise the cast would shorten the
  // request while the copy used the full length.
  if (n >= UINT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(mem_heap_alloc_low(env, heap, static_cast<u32>(n + 1), 0, CLEX_HEAP_FILE, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

QZ_API rt_memobj* clex_mem_rt_memobj_create(qzenv* env, uint32_t size) {
  return rt_memobj_heap_create_fast_ex(env, nullptr, size, nullptr, 0, CLEX_HEAP_FILE, __LINE__);
}

QZ_API void clex_mem_rt_memobj_free(qzenv* env, rt_memobj* obj) { rt_memobj_destroy(env, obj); }

QZ_API void* clex_rt_mem_alloc(qzenv* env, rt_memobj* obj, uint64_t size) {
  if (obj == nullptr || obj->alloc == nullptr) return nullptr;
  return obj->alloc(env, obj->ctx, size, CLEX_HEAP_FILE, __LINE__);
}

QZ_API void clex_rt_mem_free(qzenv* env, rt_memobj* obj, void* ptr) {
  // An object without a free operation makes this a no-op, and the block then stays until the
  // object's memory is released as a whole.
  if (ptr == nullptr || obj == nullptr || obj->ctx == nullptr || obj->free == nullptr) return;
  obj->free(env, obj->ctx, ptr);
}
