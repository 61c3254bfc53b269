// NUMA placement through a run-time loaded libnuma, used only when the host
// dedicates the machine (cpu_percent 100).  Every block handed out carries
// an 8-byte header: 0xC8 in its top byte, and below it the block's whole
// length when libnuma made it, 0 when it came from os_malloc.
//
// os_numa_init and os_numa_deinit run once at a host's start and stop; the
// other calls only read the table.
#include <cstdio>
#include <cstring>

#include "os/os_types.h"
#include "qz/elog.h"
#include "qz/os.h"

namespace {

constexpr u64 NUMA_TAG = 0xC800000000000000ull;
// Exactly the bits that NUMA_TAG leaves clear, so masking a header yields the length.
constexpr u64 NUMA_LEN_MASK = 0x37FFFFFFFFFFFFFFull;
constexpr u64 NUMA_HDR = 8;
constexpr i32 NUMA_NODE_MAX = 256;

// Entry points looked up in libnuma at run time. A non-null handle means that the whole table is
// filled.
struct numa_funs {
  int (*available)();
  int (*num_configured_nodes)();
  void* (*alloc_local)(size_t);
  void* (*alloc_onnode)(size_t, int);
  void (*free)(void*, size_t);
  void* (*bitmask_alloc)(unsigned);
  int (*max_node)();
  int (*run_on_node)(int);
  void* (*bitmask_setbit)(void*, unsigned);
  void (*set_membind)(void*);
  void (*bitmask_free)(void*);
  void* (*alloc_interleaved)(size_t);
  void (*set_localalloc)();
  void* (*alloc)(size_t);
  void* handle;
};

numa_funs g_os_numa_funs = {};

bool numa_on() { return global_os_var.numa_enabled != 0 && g_os_numa_funs.handle != nullptr; }

// Writes the header and returns the address after it. A 100-byte request served by libnuma stores
// 0xC80000000000006C, as the whole block is 108 bytes; one from os_malloc stores the bare tag.
void* numa_finish(void* block, u64 whole, bool from_numa) {
  u64 hdr = NUMA_TAG | (from_numa ? whole : 0);
  std::memcpy(block, &hdr, sizeof hdr);
  return static_cast<u8*>(block) + NUMA_HDR;
}

// From libnuma through `get`, else from os_malloc.
template <typename F>
void* numa_block(u64 n, bool use_numa, F get) {
  const u64 whole = n + NUMA_HDR;
  // A null result from libnuma is not final: the request then falls through to os_malloc, and the
  // zero length in the header records that.
  if (use_numa) {
    if (void* b = get(whole)) return numa_finish(b, whole, true);
  }
  void* b = os_malloc(whole);
  return b == nullptr ? nullptr : numa_finish(b, whole, false);
}

// T is deduced from the table member, so each symbol is cast to its own function type. The false
// result ends the && chain in os_numa_init at the first missing symbol.
template <typename T>
bool numa_sym(void* h, const char* name, T* out) {
  *out = reinterpret_cast<T>(qz_dlsym(h, name));
  return *out != nullptr;
}

}  // namespace

extern "C" {

QZ_API void os_numa_init(void) {
  global_os_var.numa_enabled = 0;
  global_os_var.numa_nodes = 0;
  if (global_os_var.cpu_percent != 100 || g_os_numa_funs.handle != nullptr) return;
  void* h = qz_dlopen2("libnuma.so");
  if (h == nullptr) h = qz_dlopen2("libnuma.so.1");
  if (h == nullptr) return;
  // Filled as a local copy first, so the shared table never holds a partial set of functions.
  numa_funs f = {};
  bool all = numa_sym(h, "numa_available", &f.available) &&
             numa_sym(h, "numa_num_configured_nodes", &f.num_configured_nodes) &&
             numa_sym(h, "numa_alloc_local", &f.alloc_local) && numa_sym(h, "numa_alloc_onnode", &f.alloc_onnode) &&
             numa_sym(h, "numa_free", &f.free) && numa_sym(h, "numa_bitmask_alloc", &f.bitmask_alloc) &&
             numa_sym(h, "numa_max_node", &f.max_node) && numa_sym(h, "numa_run_on_node", &f.run_on_node) &&
             numa_sym(h, "numa_bitmask_setbit", &f.bitmask_setbit) &&
             numa_sym(h, "numa_set_membind", &f.set_membind) && numa_sym(h, "numa_bitmask_free", &f.bitmask_free) &&
             numa_sym(h, "numa_alloc_interleaved", &f.alloc_interleaved) &&
             numa_sym(h, "numa_set_localalloc", &f.set_localalloc) && numa_sym(h, "numa_alloc", &f.alloc);
  // numa_available must come before other libnuma calls, and -1 means that the rest cannot be
  // used. Testing `all` first avoids calling through a null pointer.
  if (!all || f.available() == -1) {
    qz_dlclose(h);
    return;
  }
  int nodes = f.num_configured_nodes();
  if (nodes <= 0) {
    qz_dlclose(h);
    return;
  }
  f.handle = h;
  g_os_numa_funs = f;
  global_os_var.numa_nodes = nodes;
  global_os_var.numa_enabled = 1;
  // Makes the calling thread allocate from the node it is running on.
  f.set_localalloc();
  aq_printf_inner("numa supported!\n");
  std::fflush(stdout);
}

// Blocks made by libnuma have to be freed before this call, because os_numa_free needs the loaded
// table to give them back.
QZ_API void os_numa_deinit(void) {
  if (g_os_numa_funs.handle != nullptr) qz_dlclose(g_os_numa_funs.handle);
  g_os_numa_funs = numa_funs{};
  global_os_var.numa_enabled = 0;
  global_os_var.numa_nodes = 0;
}

QZ_API i32 os_numa_supported(void) { return global_os_var.numa_enabled != 0 ? 1 : 0; }

QZ_API void* os_numa_alloc(u64 n) {
  return numa_block(n, numa_on(), [](u64 whole) { return g_os_numa_funs.alloc_local(whole); });
}

QZ_API void* os_numa_alloc_onnode(u64 n, i32 node) {
  // Node -1, or one above NUMA_NODE_MAX, is served by os_malloc without placement.
  const bool use = numa_on() && node != -1 && node <= NUMA_NODE_MAX && global_os_var.numa_nodes > 0;
  return numa_block(n, use, [node](u64 whole) {
    // Node numbers wrap round the configured count: with 2 nodes, node 5 becomes node 1.
    return g_os_numa_funs.alloc_onnode(whole, node % global_os_var.numa_nodes);
  });
}

QZ_API void* os_numa_alloc_interleaved(u64 n) {
  return numa_block(n, numa_on(), [](u64 whole) { return g_os_numa_funs.alloc_interleaved(whole); });
}

// numa_free needs the size of the block, which is why the header carries it. A length of 0 sends
// the block to os_free, starting from the header, since that is the address os_malloc returned.
QZ_API void os_numa_free(void* ptr) {
  if (ptr == nullptr) return;
  u8* block = static_cast<u8*>(ptr) - NUMA_HDR;
  u64 hdr;
  std::memcpy(&hdr, block, sizeof hdr);
  const u64 len = hdr & NUMA_LEN_MASK;
  if (len != 0 && numa_on()) g_os_numa_funs.free(block, len);
  else os_free(block);
}

// Ties the calling thread's execution and its later memory allocations to one node. It does
// nothing for node -1 or while NUMA support is off.
QZ_API void os_numa_bind(i32 node) {
  if (!numa_on() || node == -1 || global_os_var.numa_nodes <= 0) return;
  // max_node gives the highest node number, so the mask needs one bit more than that.
  void* mask = g_os_numa_funs.bitmask_alloc(static_cast<unsigned>(g_os_numa_funs.max_node() + 1));
  if (mask == nullptr) return;
  const int m = node % global_os_var.numa_nodes;
  g_os_numa_funs.run_on_node(m);
  g_os_numa_funs.bitmask_setbit(mask, static_cast<unsigned>(m));
  g_os_numa_funs.set_membind(mask);
  // The policy is already in force once set_membind returns, so the mask is no longer needed.
  g_os_numa_funs.bitmask_free(mask);
}

}  // extern "C"
