// Memory facade and the OS path of the block allocator: header, guard and
// trailing magic on every block, their checks at release, the block dump
// written when a check fails, the host hook table and the fixed entry points.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "elog/elog.h"
#include "elog/halt.h"
#include "knl/mem2.h"
#include "knl/mem2_pool.h"
#include "knl/mem2_pool_impl.h"
#include "knl/mem2_reginfo.h"
#include "knl/mem_tcache.h"
#include "os/os_mem.h"
#include "os/os_open.h"
#include "os/os_print.h"

mem_hook global_mem_hook;

namespace {

constexpr u64 OS_PATH_EXTRA = MEM2_BLK_HEAD + MEM2_TAIL_MAGIC;  // 60
// Largest request the OS path accepts: its block size must stay a positive
// signed 64-bit size for the OS allocator.
constexpr u64 MAX_REQUEST = 0x7FFFFFFFFFFFFFFFull - 256;
constexpr const char* DUMP_PATH = "/tmp/qzmemmagic.dmp";

inline mem2_blk* header_of_payload(void* payload) {
  return reinterpret_cast<mem2_blk*>(static_cast<u8*>(payload) - MEM2_BLK_HEAD);
}

inline u32 tail_magic(const u8* payload, u64 req) {
  u32 v;
  std::memcpy(&v, payload + req, 4);
  return v;
}

// The share pool a facade request goes to: none until a host creates share
// pools; with several, they are taken in turn.
inline mem2_pool* facade_pool(qzenv*) {
  if (QZ_LIKELY(g_n_share_pools < 2)) return g_share_pool;
  u32 i = static_cast<u32>(__atomic_add_fetch(&g_n_share_index, 1, __ATOMIC_SEQ_CST));
  return g_share_pools[i % static_cast<u32>(g_n_share_pools)];
}

[[gnu::noinline, gnu::cold]] void* os_path_out_of_memory(u64 m, const char* file, i32 line) {
  elog_report_ex(EL_ERROR, "mem_malloc_ex2(%d) out of memory!, fail to allocate memory from OS. file: %s line: %d \n",
                 static_cast<i32>(m), file, line);
  aq_fprintf_inner(stderr, "out of memory, fail to allocate memory from OS\n");
  return nullptr;
}

// The OS-path block when the per-thread cache does not serve it: checked
// blocks, limits or statistics on, or a block above the largest class.
[[gnu::noinline]] void* os_path_block(qzenv* env, u64 total) {
  if (env && env->mem_check) return os_malloc_ex(total, nullptr);
  return os_malloc_inline(total);
}

[[gnu::always_inline]] inline void* os_path_malloc(qzenv* env, u64 m, const char* file, i32 line) {
  if (QZ_UNLIKELY(m == 0 || m > MAX_REQUEST)) return nullptr;
  u64 total = m + OS_PATH_EXTRA;
  void* mem;
  if (QZ_LIKELY(mem_tc::ENABLED && !(env && env->mem_check) && total <= mem_tc::MAX_SIZE && os_mem_plain()))
    mem = mem_tc::take(total);
  else
    mem = os_path_block(env, total);
  if (QZ_UNLIKELY(!mem)) return os_path_out_of_memory(m, file, line);
  auto* h = static_cast<mem2_blk*>(mem);
  u32 magic = mem2_magic_of(h);
  h->size = total;
  h->dedicated = 0;
  h->region = nullptr;
  h->site = nullptr;
  h->pool = nullptr;
  h->magic = magic;
  h->site_gen = 0;
  h->req_size = m;
  u8* payload = reinterpret_cast<u8*>(h) + MEM2_BLK_HEAD;
  std::memcpy(payload + m, &magic, 4);
  return payload;
}

inline void* block_malloc(qzenv* env, mem2_pool* pool, u64 m, const char* file, i32 line) {
  if (QZ_LIKELY(!pool)) return os_path_malloc(env, m, file, line);
  return mem2::pool_block_malloc(env, pool, m, file, line);
}

inline void* facade_malloc(qzenv* env, mem2_pool* pool, u64 n, const char* file, i32 line) {
  // A pool serves no empty request and none past its largest size.
  if (pool) return mem2::pool_facade_malloc(env, pool, n, file, line);
  if (QZ_UNLIKELY(n > MAX_REQUEST)) return nullptr;
  u8* b = static_cast<u8*>(block_malloc(env, pool, n + MEM2_GUARD, file, line));
  if (QZ_UNLIKELY(!b)) return nullptr;
  u64 req = n + MEM2_GUARD;
  u64 self = reinterpret_cast<u64>(b);
  std::memcpy(b, &req, 8);
  std::memcpy(b + 8, &self, 8);
  return b + MEM2_GUARD;
}

[[noreturn, gnu::noinline, gnu::cold]] void magic_failed(mem2_blk* h, const char* msg) {
  mem2_blk_dump_to_tmp(h);
  qz_sys_halt(msg, -1);
}

// The trailing magic of a block whose header has checks on.
[[noreturn, gnu::noinline, gnu::cold]] void halt_corrupt(const char* msg) { qz_sys_halt(msg, -1); }

inline void tail_check(mem2_blk* h, void* payload) {
  u32 magic = h->magic;
  if (magic != 0 && QZ_UNLIKELY(tail_magic(static_cast<u8*>(payload), h->req_size) != magic))
    magic_failed(h, "mem2 magic check failed! system halt!");
}

inline void magic_check(void* payload) {
  if (!payload) return;
  mem2_blk* h = header_of_payload(payload);
  if (h->magic == 0) return;
  tail_check(h, payload);
  mem2_pool* pool = h->pool;
  if (pool && pool->magic_checked > 1 && QZ_UNLIKELY(!mem2::pool_slack_ok(h)))
    magic_failed(h, "mem2_free extra magic check failed!");
}

// The guard in front of a facade caller's pointer: both words must agree
// with the block.  Returns the payload.
inline u8* guard_check(void* ptr) {
  u8* p = static_cast<u8*>(ptr);
  u64 req_copy, payload_addr;
  std::memcpy(&req_copy, p - 16, 8);
  std::memcpy(&payload_addr, p - 8, 8);
  // A facade payload always starts at the guard; the stored address must say
  // so.  Using the computed address afterwards keeps the header loads off
  // the stored word.
  u8* payload = p - MEM2_GUARD;
  if (QZ_UNLIKELY(payload_addr != reinterpret_cast<u64>(payload) || req_copy != header_of_payload(payload)->req_size))
    halt_corrupt("memory block header is corrupted!");
  return payload;
}

// A block of a pool, or one registered with the host's memory regions.
[[gnu::noinline]] void release_other(qzenv* env, void* payload) {
  mem2_blk* h = header_of_payload(payload);
  magic_check(payload);
  mem2_pool* pool = h->pool;
  if (pool == nullptr) {
    if (QZ_UNLIKELY(*static_cast<mem2_pool* volatile*>(&h->pool) != nullptr))
      halt_corrupt("mem2_free local variable abnormal");
    if (global_mem_hook.free_notify) global_mem_hook.free_notify(h->region);
    os_free_inline(h);
    return;
  }
  mem2::pool_block_free(env, h);
}

// Checks the block, then releases it: the plain OS-path block inline (to
// the per-thread cache), others out of line.
inline void release_payload(qzenv* env, void* payload) {
  mem2_blk* h = header_of_payload(payload);
  if (QZ_LIKELY(h->pool == nullptr && h->region == nullptr)) {
    tail_check(h, payload);
    if (QZ_UNLIKELY(*static_cast<mem2_pool* volatile*>(&h->pool) != nullptr))
      halt_corrupt("mem2_free local variable abnormal");
    mem_tc::release(h);
    return;
  }
  release_other(env, payload);
}

}  // namespace

void* mem_malloc_ex(qzenv* env, u32 n, const char* file, i32 line) {
  return facade_malloc(env, facade_pool(env), n, file, line);
}

void* mem_realloc_ex(qzenv* env, void* old_ptr, u32 new_n, u32 old_n, const char* file, i32 line) {
  return mem2_realloc_ex(env, facade_pool(env), old_ptr, new_n, old_n, file, line);
}

void mem_free(qzenv* env, void* ptr) {
  if (!ptr) return;
  release_payload(env, guard_check(ptr));
}

char* mem_strdup(qzenv* env, const char* text, const char* file, i32 line) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  if (n > 0xFFFFFFFFu) return nullptr;
  char* p = static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(n), file, line));
  if (p) std::memcpy(p, text, n);
  return p;
}

void* mem2_malloc_ex(qzenv* env, mem2_pool* pool, u64 n, u64, const char* file, i32 line) {
  return facade_malloc(env, pool, n, file, line);
}

void* mem2_malloc_ex2(qzenv* env, mem2_pool* pool, u64 n, const char* file, i32 line) {
  return block_malloc(env, pool, n, file, line);
}

void* mem2_malloc_low(qzenv* env, mem2_pool* pool, u64 n, const char* file, i32 line, i64) {
  if (!pool) return os_path_malloc(env, n, file, line);
  return mem2::pool_malloc_low(env, pool, n, file, line);
}

void* mem2_realloc_ex(qzenv* env, mem2_pool* pool, void* old_ptr, u32 new_n, u32 old_n, const char* file,
                      i32 line) {
  if (!old_ptr) return facade_malloc(env, pool, new_n, file, line);
  void* p = facade_malloc(env, pool, new_n, file, line);
  if (!p) return nullptr;
  std::memcpy(p, old_ptr, old_n < new_n ? old_n : new_n);
  mem2_free(env, old_ptr);
  return p;
}

void mem2_free(qzenv* env, void* ptr) {
  if (!ptr) return;
  release_payload(env, guard_check(ptr));
}

void mem2_free_without_protect(qzenv* env, void* payload) { release_payload(env, payload); }

mem2_pool* mem2_share_pool_get(qzenv* env, i64) { return facade_pool(env); }

mem2_blk* mem2_blk_get(void* ptr) {
  u8* payload;
  std::memcpy(&payload, static_cast<u8*>(ptr) - 8, 8);
  return header_of_payload(payload);
}

u64 mem2_get_alloc_size(void* ptr) {
  u64 req;
  std::memcpy(&req, static_cast<u8*>(ptr) - 16, 8);
  return req - MEM2_GUARD;
}

u64 mem2_avaiable_size(void* ptr) {
  if (!ptr) return 0;
  mem2_blk* h = mem2_blk_get(ptr);
  if (h->magic) {
    h->magic = 0;  // the caller may now use the trailing magic's bytes
    return h->size - (MEM2_BLK_HEAD + MEM2_GUARD + MEM2_TAIL_MAGIC);
  }
  return h->size - (MEM2_BLK_HEAD + MEM2_GUARD);
}

u64 mem2_size_adjusted(u64 n) {
  if (n < 65536) return n;
  if (n > (1ull << 63)) return n;
  u64 p = 1ull << (64 - __builtin_clzll(n - 1));
  return p - (MEM2_BLK_HEAD + MEM2_GUARD + MEM2_TAIL_MAGIC);
}

i32 mem2_magic_check_ex(qzenv* env, void* ptr) {
  if (!ptr) return 0;
  return mem2_magic_check2(env, guard_check(ptr));
}

i32 mem2_blk_xcode_check(qzenv* env, void* ptr) { return mem2_magic_check_ex(env, ptr); }

i32 mem2_magic_check2(qzenv*, void* payload) {
  magic_check(payload);
  return 0;
}

i32 mem2_magic_check(void) { return 0; }

void mem2_blk_dump_to_tmp(mem2_blk* header) {
  // A fixed name in a shared directory: never follow a link planted there,
  // and write only into a regular file of our own.
  int fd = os_open_gate(DUMP_PATH, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600, nullptr);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || ftruncate(fd, 0) != 0) {
    close(fd);
    return;
  }
  // write() reports an unreadable range instead of faulting, so a damaged
  // size word cannot crash the dump.
  const u8* p = reinterpret_cast<const u8*>(header);
  u64 left = header->size;
  while (left > 0) {
    ssize_t w = write(fd, p, left > (1u << 30) ? (1u << 30) : left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<u64>(w);
  }
  close(fd);
}

void mem_pool_size(qzenv*, u64* total, u64* reserved, u64* os_total, u64* extend_bytes) {
  *total = 0;
  *reserved = 0;
  *extend_bytes = 0;
  if (os_total) *os_total = os_mem_alloced();
  if (!g_mem2_pool_sys_inited) return;
  mem2_pool_lst_enter(0);
  for (mem2_pool* p = g_mem2_pool_lst.head; p; p = p->next) {
    if (!p->global_share) continue;
    u64 t = mem2::rd(p->total_size);
    *total += t;
    *reserved += mem2::rd(p->reserved);
    *extend_bytes += t - p->org_size;
  }
  mem2_pool_lst_leave(0);
}

i32 mem_pools_free(qzenv* env) {
  mem_tc::flush();
  mem2_gsa_deinit(env);
  mem2_reginfo_leak_check();
  mem2_share_bak_pools_destroy(env);
  return 1;
}

i64 mem_sys_get_status_low(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8) {
  mem_status_fn fn = global_mem_hook.status_report;
  return fn ? fn(a1, a2, a3, a4, a5, a6, a7, a8) : -1;
}

void mem_dll_hook_init(mem_status_fn status_report, mem_region_reg_fn region_reg, mem_free_notify_fn free_notify) {
  global_mem_hook.status_report = status_report;
  global_mem_hook.region_reg = region_reg;
  global_mem_hook.free_notify = free_notify;
}

i32 mem_pool_free(void) { return 1; }
i32 mem_pool_mon_collect_node(void) { return 100; }
i32 mem_pool_create(void) { return 1; }
void* mem_pools_get(void) { return nullptr; }
i32 mem_pools_create(void) { return 1; }
i32 mem_is_overflow(void) { return 0; }
i32 mem_pool_enable_mem_mon(void) { return 0; }
i32 mem_pool_in_mon(void) { return 0; }
i32 mem_pool_exist(void) { return 0; }
void mem_pool_print_info(void) {}
