// Temporary blocks and the host's page hooks.
//
// A temporary block is a facade block with a one-word tag in front (0), or,
// when memory is short and the host lends buffer pages, a page of the host
// (tag 1).  The caller's pointer lies just after the tag.  In the client
// library no hook is set, so a temporary block is always a facade block and
// a failed one stops the process.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

struct mem2_hook_t;

// The host's page functions.  The allocation gets the hook table, the size
// and an alignment flag; the release gets the page and, for pages handed
// out by mem2_page_alloc, the address of their two-word handle.
typedef void* (*mem2_page_alloc_fn)(qzenv* env, mem2_hook_t* hook, u32 size, i32 flag);
typedef void (*mem2_page_free_fn)(qzenv* env, void* page, void* handle);

struct mem2_hook_t {
  i32 flag;
  void* opaque;
  u64 value;
  mem2_page_alloc_fn page_alloc;
  mem2_page_free_fn page_free;
  u64 value2;
};

#define MEM2_TBLK_FACADE 0ull
#define MEM2_TBLK_PAGE 1ull

// Page hooks, and the sizes of a host buffer page and of an OS page (both 0
// until a host sets them).
extern "C" __attribute__((visibility("default"))) mem2_hook_t g_mem2_hook;
extern "C" __attribute__((visibility("default"))) u32 g_buf_page_size;
extern "C" __attribute__((visibility("default"))) u32 g_mem2_page_size;

QZ_API void mem2_dll_hook_init(void* opaque, u64 value, mem2_page_alloc_fn page_alloc, mem2_page_free_fn page_free,
                               i32 flag, u64 value2);
QZ_API void mem2_set_g_buf_page(u32 size);

// Temporary blocks.  n bytes (usable length stored when asked); a request
// of 0 bytes, or one too large to carry its tag, gives null.  When neither
// memory nor a host page can be had the process stops.
QZ_API void* mem2_talloc_with_flinfo(qzenv* env, u32 n, u32* usable, const char* file, i32 line);
QZ_API void mem2_tfree(qzenv* env, void* ptr);
QZ_API void* mem2_trealloc(qzenv* env, void* ptr, u32 new_n, u32 old_n, u32* usable);

#define MEM2_TALLOC(env, n, usable) mem2_talloc_with_flinfo((env), (n), (usable), __FILE__, __LINE__)

// Page-sized blocks.  handle receives two words that mem2_page_free needs.
// Without hooks: a facade block of size bytes, or, with flag 1, of twice
// the size with the result rounded up to a multiple of the size.
QZ_API void* mem2_page_alloc(qzenv* env, void* handle[2], u32 size, i32 flag);
QZ_API void mem2_page_free(qzenv* env, void* handle[2], void* scratch);
