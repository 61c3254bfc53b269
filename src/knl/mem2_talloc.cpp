// Temporary blocks and page-sized blocks over the facade or the host's
// page hooks.
#include "knl/mem2_talloc.h"

#include <cstring>

#include "elog/halt.h"
#include "qz/mem.h"

// Hands out temporary blocks and pages, from the facade or through the page functions that
// mem2_dll_hook_init stores in g_mem2_hook. A temporary block carries a tag word in front of the
// caller's pointer, and mem2_tfree reads it to choose the way back. Pages carry no such tag:
// mem2_page_free goes by the hook, so the hooks must not change between allocation and release.
mem2_hook_t g_mem2_hook;
u32 g_buf_page_size;
u32 g_mem2_page_size;

namespace {

constexpr u64 TAG_BYTES = 8;
constexpr u64 MAX_FACADE = 0xFFFFFFFFull;  // the facade takes a u32 size

inline u64* tag_of(void* ptr) { return reinterpret_cast<u64*>(static_cast<u8*>(ptr) - TAG_BYTES); }

}  // namespace

void mem2_dll_hook_init(void* opaque, u64 value, mem2_page_alloc_fn page_alloc, mem2_page_free_fn page_free,
                        i32 flag, u64 value2) {
  g_mem2_hook.flag = flag;
  g_mem2_hook.opaque = opaque;
  g_mem2_hook.value = value;
  g_mem2_hook.page_alloc = page_alloc;
  g_mem2_hook.page_free = page_free;
  g_mem2_hook.value2 = value2;
}

void mem2_set_g_buf_page(u32 size) { g_buf_page_size = size; }

void* mem2_talloc_with_flinfo(qzenv* env, u32 n, u32* usable, const char* file, i32 line) {
  u64 total = static_cast<u64>(n) + TAG_BYTES;
  // The 64-bit sum cannot wrap: n = 0xFFFFFFFA gives 0x100000002 and is refused. Zero and
  // oversized requests return null instead of halting.
  if (n == 0 || total > MAX_FACADE) return nullptr;
  if (void* b = mem_malloc_ex(env, static_cast<u32>(total), file, line)) {
    *static_cast<u64*>(b) = MEM2_TBLK_FACADE;
    if (usable) *usable = n;
    return static_cast<u8*>(b) + TAG_BYTES;
  }
  // The test for more than 16 keeps the unsigned subtraction from wrapping. With 8,192-byte pages
  // the largest request that fits is 8,167 bytes.
  if (g_mem2_hook.page_alloc && g_buf_page_size > 16 && total < g_buf_page_size - 16u) {
    if (void* page = g_mem2_hook.page_alloc(env, &g_mem2_hook, g_buf_page_size, 0)) {
      *static_cast<u64*>(page) = MEM2_TBLK_PAGE;
      if (usable) *usable = g_mem2_page_size > 24 ? g_mem2_page_size - 24 : 0;
      return static_cast<u8*>(page) + TAG_BYTES;
    }
  }
  qz_sys_halt("Out of memory at mem2_talloc", -1);
}

void mem2_tfree(qzenv* env, void* ptr) {
  if (ptr == nullptr) return;
  // Needs the exact pointer mem2_talloc_with_flinfo returned; any other address reads a wrong tag.
  u64* tag = tag_of(ptr);
  if (*tag == MEM2_TBLK_PAGE) {
    if (g_mem2_hook.page_free) g_mem2_hook.page_free(env, tag, nullptr);
    return;
  }
  mem_free(env, tag);
}

// Moves the data to a new block every time. If new_n is 0 or too large the result is null and the
// old block still belongs to the caller.
void* mem2_trealloc(qzenv* env, void* ptr, u32 new_n, u32 old_n, u32* usable) {
  void* p = mem2_talloc_with_flinfo(env, new_n, usable, __FILE__, __LINE__);
  if (p == nullptr || ptr == nullptr) return p;
  std::memcpy(p, ptr, old_n < new_n ? old_n : new_n);
  mem2_tfree(env, ptr);
  return p;
}

void* mem2_page_alloc(qzenv* env, void* handle[2], u32 size, i32 flag) {
  if (size == 0) return nullptr;
  if (g_mem2_hook.page_alloc) {
    auto* page = static_cast<u8*>(g_mem2_hook.page_alloc(env, &g_mem2_hook, size, flag));
    if (page == nullptr) return nullptr;
    // The 16 bytes in front of the hook's page are saved in the handle, and mem2_page_free gives
    // them back through scratch.
    std::memcpy(handle, page - 16, 16);
    return page - 16;
  }
  // Flag 1 asks for a page aligned to its size; twice the size leaves room for one wherever the
  // block starts.
  u64 bytes = flag == 1 ? 2ull * size : size;
  if (bytes > MAX_FACADE) return nullptr;
  void* b = mem_malloc_ex(env, static_cast<u32>(bytes), __FILE__, __LINE__);
  if (b == nullptr) return nullptr;
  // Keeps the block's real start for mem2_page_free, as the pointer returned below may lie further
  // in.
  handle[0] = b;
  handle[1] = nullptr;
  if (flag != 1) return b;
  u64 a = reinterpret_cast<u64>(b);
  // With size 4096, a block at 0x10010 yields 0x11000; that page ends at 0x12000, inside the
  // block's end at 0x12010.
  return reinterpret_cast<void*>((a + size - 1) / size * size);
}

void mem2_page_free(qzenv* env, void* handle[2], void* scratch) {
  if (g_mem2_hook.page_free) {
    // Scratch must offer 16 writable bytes; the hook gets the address just behind them as the
    // page.
    std::memcpy(scratch, handle, 16);
    g_mem2_hook.page_free(env, static_cast<u8*>(scratch) + 16, scratch);
    return;
  }
  mem_free(env, handle[0]);
}
