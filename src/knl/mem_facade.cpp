// Memory facade.
#include "knl/mem2.h"

#include <cstdlib>
#include <cstring>

void* mem_malloc_ex(qzenv*, u32 n, const char*, i32) { return n ? std::malloc(n) : nullptr; }

void* mem_realloc_ex(qzenv* env, void* old_ptr, u32 new_n, u32 old_n, const char* file, i32 line) {
  void* p = mem_malloc_ex(env, new_n, file, line);
  if (p && old_ptr) {
    std::memcpy(p, old_ptr, old_n < new_n ? old_n : new_n);
    std::free(old_ptr);
  }
  return p;
}

void mem_free(qzenv*, void* ptr) { std::free(ptr); }

char* mem_strdup(qzenv* env, const char* text, const char* file, i32 line) {
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(n), file, line));
  if (p) std::memcpy(p, text, n);
  return p;
}
