// Memory facade: the allocator the whole common code calls, given the
// caller's environment record and source position.  Without share pools
// (always so in the client library) blocks come from the OS allocator.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

QZ_API void* mem_malloc_ex(qzenv* env, u32 n, const char* file, i32 line);
QZ_API void* mem_realloc_ex(qzenv* env, void* old_ptr, u32 new_n, u32 old_n, const char* file, i32 line);
QZ_API void mem_free(qzenv* env, void* ptr);
QZ_API char* mem_strdup(qzenv* env, const char* text, const char* file, i32 line);

#define MEM_MALLOC(env, n) mem_malloc_ex((env), (n), __FILE__, __LINE__)
