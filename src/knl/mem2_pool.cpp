// Pools: allocation with its fallbacks (own area, a new extension chunk, a
// dedicated block from a share pool or the OS, the backup pool), release,
// extension, clearing, trimming to the target, fullness tests, the slack
// check and the small accessors.
//
// Lock order: a pool's mutex before the site registry's shard mutex and
// before its parent pool's mutex.  An extension chunk is taken from the
// parent while the child's mutex is held; a dedicated block is taken and
// given back with the child's mutex released.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "elog/elog.h"
#include "elog/halt.h"
#include "knl/mem2_limit.h"
#include "knl/mem2_pool.h"
#include "knl/mem2_pool_impl.h"
#include "knl/mem2_reginfo.h"
#include "knl/mem3_tlsf_impl.h"
#include "os/os_interlock.h"
#include "os/os_print.h"
#include "os/os_thread.h"

using mem2::bump;
using mem2::rd;
using mem2::wr;

namespace {

// Serves each request from the pool's TLSF allocator; when that has no room, a chunk is added and
// the request retried, and if no chunk can be had, a dedicated block or the backup pool steps in.
// Extension chunks and dedicated blocks hang on one list of mem2_eblk records placed in front of
// their memory. The mem2_blk header written at allocation (pool, size, req_size, dedicated) is
// what pool_block_free relies on to undo the same counts. A pool not marked shared is served
// without its mutex and must stay with one thread.
constexpr u64 EXTEND_MIN = 256ull << 10;
constexpr u64 EXTEND_MAX = 64ull << 20;
constexpr u64 EXTEND_POW2_MAX = 0x7FFFFFFull;
constexpr u64 NO_PARENT_MIN = 4ull << 20;
constexpr u64 EXTEND_ALLOC_MAX = 0x7FFFFFFFull;

inline u64 round8(u64 x) { return (x + 7) & ~7ull; }

// For 5, x - 1 is 4 with 61 leading zeros, giving 1 << 3 = 8; 8 stays 8. Values up to 1 are
// handled apart because __builtin_clzll(0) is undefined.
inline u64 pow2_ceil(u64 x) { return x <= 1 ? 1 : 1ull << (64 - __builtin_clzll(x - 1)); }

inline mem2_eblk* rec_of_dedicated(mem2_blk* h) {
  return reinterpret_cast<mem2_eblk*>(reinterpret_cast<u8*>(h) - MEM2_EBLK_HEAD);
}
inline u8* chunk_of(mem2_eblk* rec) { return reinterpret_cast<u8*>(rec) + MEM2_EBLK_HEAD; }
// The allocator addresses a block 8 bytes before the chunk that holds it; extra_chunk_release goes
// the other way with b + 8.
inline u8* first_block_of(mem2_eblk* rec) { return chunk_of(rec) - 8; }

// New records go to the tail, whose size mem2_extend_if_necessary doubles to choose the next
// chunk.
void list_append(mem2_pool* pool, mem2_eblk* rec) {
  rec->next = nullptr;
  rec->prev = pool->extend_tail;
  if (pool->extend_tail)
    pool->extend_tail->next = rec;
  else
    pool->extend_head = rec;
  pool->extend_tail = rec;
  pool->extend_list_len++;
}

// Must run before the record's memory is given back, since the links lie inside that memory.
void list_unlink(mem2_pool* pool, mem2_eblk* rec) {
  if (rec->prev)
    rec->prev->next = rec->next;
  else
    pool->extend_head = rec->next;
  if (rec->next)
    rec->next->prev = rec->prev;
  else
    pool->extend_tail = rec->prev;
  rec->prev = rec->next = nullptr;
  pool->extend_list_len--;
}

inline void raise_peak(mem2_pool* pool) {
  u64 t = rd(pool->total_size);
  if (t > pool->peak_size) pool->peak_size = t;
}

// Covers a registration hook that was installed after the pool was made: the locked paths call
// this until the pool has a region.
inline void region_catch_up(mem2_pool* pool) {
  if (QZ_UNLIKELY(pool->region_mode == 1) && !pool->region && global_mem_hook.region_reg) mem2_pool_rmda_mr_reg(pool);
}

inline bool hard_refused(mem2_pool* pool, u64 m) {
  if (QZ_LIKELY(!pool->hard_target)) return false;
  u64 t = rd(pool->size_target);
  // With a target of 1000 and 900 used, a request of 100 passes and 101 is refused. A target of 0
  // means no bound.
  return t != 0 && t < m + rd(pool->used);
}

// Header words, magic, slack and allocation site of a block being handed
// out; the pool's counts.  Called with the pool's mutex held (shared pools).
inline void finish_block(qzenv* env, mem2_pool* pool, u32 level, mem2_blk* h, u64 m, const char* file, i32 line) {
  if (QZ_LIKELY(level == 0 && !__atomic_load_n(&g_mem2_reginfo_sys.enabled, __ATOMIC_RELAXED))) {
    h->req_size = m;
    h->pool = pool;
    h->magic = 0;
    // Only a block carved from the allocator has an allocator block to store file and line in; in
    // front of a dedicated block lies its record.
    if (!(h->dedicated & 0xFF)) {
      u8* b = tlsf::block_of(h);
      tlsf::stp(b + tlsf::OFF_FILE, file);
      tlsf::st(b + tlsf::OFF_LINE, static_cast<u32>(line) & ~MEM2_LINE_NO_SITE);
    }
  } else {
    mem2_magic_leak_process(env, pool, level, h, m, file, line, 0);
  }
  pool->n_alloc++;
}

// A dedicated block from the share pool (or the OS), else the backup pool.
void* dedicated_or_backup(qzenv* env, mem2_pool* pool, u32 level, u64 m, u64 d, const char* file, i32 line) {
  mem2_pool* parent = nullptr;
  // Share pools and the backup pool pass a null parent here, so they do not draw on a share pool
  // for their own fallback.
  if (!mem2_pool_is_share_pool(pool) && pool != g_bak_pool && g_share_pool) parent = mem2_share_pool_get(env, 0);
  u64 need = d + MEM2_EBLK_HEAD;
  // The last argument 1 counts the bytes against the limit without refusing them, unlike the
  // extension path, which passes 0.
  void* mem = pool->limit_type ? mem2_extend_malloc_with_limit(env, pool, parent, need, 1)
                               : mem2_malloc_ex2(env, parent, need, "POOL_EXTEND", 0);
  if (mem) {
    mem2_blk* ph = mem2_blk_of_payload(mem);
    // Comes before the region is copied into the record and the header, so that both carry the new
    // registration.
    if (pool->region && !ph->region) mem2::region_register(ph);
    auto* rec = static_cast<mem2_eblk*>(mem);
    std::memset(mem, 0, MEM2_EBLK_HEAD);  // record and the gap word before the block
    rec->size = need;
    rec->kind = 1;
    rec->region = ph->region;
    auto* h = reinterpret_cast<mem2_blk*>(static_cast<u8*>(mem) + MEM2_EBLK_HEAD);
    // For m = 100 without guard words, d is 156: total_size and reserved grow by 156, used by 100.
    h->size = d;
    h->dedicated = 1;
    h->region = rec->region;
    h->site = nullptr;
    h->site_gen = 0;
    bool shared = pool->is_shared;
    // Until it is linked the block is known to this thread alone, so the mutex is needed only from
    // here on.
    if (shared) mem2::pool_lock(env, pool);
    bump(pool->total_size, d);
    raise_peak(pool);
    bump(pool->reserved, d);
    bump(pool->used, m);
    list_append(pool, rec);
    pool->n_dedicated++;
    finish_block(env, pool, level, h, m, file, line);
    if (shared) mem2::pool_unlock(pool);
    return reinterpret_cast<u8*>(h) + MEM2_BLK_HEAD;
  }
  // The backup pool has nothing further to fall back on, so this is where the recursion ends and
  // the failure is reported.
  if (pool == g_bak_pool) {
    elog_report_ex(EL_ERROR, "mem2_malloc_ex2(%d) out of memory! file: %s line: %d", static_cast<i32>(m), file, line);
    aq_fprintf_inner(stderr, "out of memory, fail to allocate memory from mem pool: %s\n", pool->name);
    return nullptr;
  }
  // Marks that this pool had to turn to the backup pool; mem2_pool_is_overflow reports it. The
  // pool's byte counts are not touched for such a block.
  wr(pool->overflow, static_cast<u8>(1));
  void* p = mem2_malloc_ex2(env, g_bak_pool, m, file, line);
  if (p && pool->region) mem2::region_register(mem2_blk_of_payload(p));
  return p;
}

// Header words of a block just taken from the allocator; the pool's counts.
__attribute__((always_inline)) inline void* hand_out(qzenv* env, mem2_pool* pool, u32 level, u8* u, u64 m,
                                                     const char* file, i32 line) {
  auto* h = reinterpret_cast<mem2_blk*>(u);
  u8* b = tlsf::block_of(u);
  u64 size = tlsf::block_size(b);
  // A chunk's own region takes precedence, as an extension chunk may be registered apart from the
  // pool.
  void* chunk_region = tlsf::ldp(b + tlsf::OFF_REGION);
  // The allocator may give more than was asked; reserved counts this real size and used only m, so
  // a release must subtract the same two values.
  h->size = size;
  h->dedicated = 0;
  h->region = chunk_region ? chunk_region : pool->region;
  h->site = nullptr;
  h->site_gen = 0;
  bump(pool->reserved, size);
  bump(pool->used, m);
  finish_block(env, pool, level, h, m, file, line);
  return u + MEM2_BLK_HEAD;
}

// The whole allocation path: the pool's mutex (shared pools), region
// catch-up, the allocator, extension, then the fallbacks.
__attribute__((noinline)) void* malloc_full(qzenv* env, mem2_pool* pool, u32 level, u64 m, u64 d, u64 r, u32 fl,
                                            u32 sl, const char* file, i32 line) {
  // An extension hands out no block, it only adds room. In a shared pool another thread may take
  // that room before this one locks again, and then the loop extends once more.
  for (;;) {
    bool shared = pool->is_shared;
    if (shared) mem2::pool_lock(env, pool);
    region_catch_up(pool);
    u8* u = tlsf::malloc(pool->tlsf, r, fl, sl);
    if (QZ_LIKELY(u != nullptr)) {
      void* p = hand_out(env, pool, level, u, m, file, line);
      if (shared) mem2::pool_unlock(pool);
      return p;
    }
    i32 ext = mem2_extend_if_necessary(env, pool, r + 100, file, line);
    // Released before the fallbacks, because dedicated_or_backup takes the mutex itself when it
    // links its block.
    if (shared) mem2::pool_unlock(pool);
    if (ext != 0) break;
    // Extended: the request starts over, target check included.
    if (hard_refused(pool, m)) return nullptr;
  }
  // A pool laid out in the caller's memory ends with null here and takes no dedicated or backup
  // block.
  if (pool->caller_mem) return nullptr;
  return dedicated_or_backup(env, pool, level, m, d, file, line);
}

// The pool path of mem2_malloc_low, inlined into each entry: a pool used by
// one thread without region registration is served straight from its
// allocator when it has room.
__attribute__((always_inline)) inline void* malloc_low(qzenv* env, mem2_pool* pool, u64 m, const char* file,
                                                       i32 line) {
  if (QZ_UNLIKELY(m == 0 || m > MEM2_POOL_MAX_REQUEST)) return nullptr;
  u32 level = pool->magic_checked;
  // For m = 100, d is 156 and r is 160; with guard words d is 160 already. The search indexes are
  // computed once and reused by malloc_full.
  u64 d = m + (level ? MEM2_BLK_HEAD + MEM2_TAIL_MAGIC : MEM2_BLK_HEAD);
  u64 r = round8(d);
  u32 fl, sl;
  tlsf::mapping_search(r, fl, sl);
  if (QZ_LIKELY((pool->is_shared | pool->region_mode) == 0)) {
    u8* u = tlsf::malloc(pool->tlsf, r, fl, sl);
    if (QZ_LIKELY(u != nullptr)) return hand_out(env, pool, level, u, m, file, line);
  }
  return malloc_full(env, pool, level, m, d, r, fl, sl, file, line);
}

// A wholly free extra chunk leaves the pool.
__attribute__((noinline)) void extra_chunk_release(qzenv* env, mem2_pool* pool, u8* b) {
  auto* rec = reinterpret_cast<mem2_eblk*>(b + 8 - MEM2_EBLK_HEAD);
  // The block leaves the free lists and the record leaves the pool's list before the memory goes,
  // since both lie inside it.
  tlsf::remove_block(pool->tlsf, b);
  list_unlink(pool, rec);
  // bump adds, so 0 - size subtracts through unsigned wraparound: 500 plus (0 - 200) gives 300.
  bump(pool->total_size, 0 - rec->size);
  bump(pool->chunk_total, 0 - rec->size);
  mem2_pool_free_extend_blk(env, pool, rec);
}

// Returns a block to the allocator; the pool's mutex is held (shared pools).
__attribute__((always_inline)) inline void free_low(qzenv* env, mem2_pool* pool, mem2_blk* h, u64 size) {
  if (QZ_UNLIKELY(h->region != nullptr) && !pool->region) {
    // The block carries a region though its pool has none, so the hook is told before the region
    // is dropped.
    if (global_mem_hook.free_notify) global_mem_hook.free_notify(h->region);
    h->region = nullptr;
  }
  // After this call the header words belong to the allocator, which is why size comes in as an
  // argument. The result is the block after merging with free neighbours, the one to test for
  // covering its whole chunk.
  u8* merged = tlsf::block_of(tlsf::free(pool->tlsf, tlsf::block_of(h)));
  bump(pool->reserved, 0 - size);
  if (QZ_UNLIKELY(tlsf::chunk_is_extra(merged)) && tlsf::spans_chunk_free(merged))
    extra_chunk_release(env, pool, merged);
}

}  // namespace

// Makes no hard-target test, unlike pool_block_malloc.
void* mem2::pool_malloc_low(qzenv* env, mem2_pool* pool, u64 m, const char* file, i32 line) {
  return malloc_low(env, pool, m, file, line);
}

namespace mem2 {

void pool_lock(qzenv* env, mem2_pool* pool) {
  // Both branches take the same mutex; a null env merely has no session to pass along with the
  // wait event.
  if (env)
    os_mutex_enter_sess_wevt(env, &pool->mutex, 0, MEM2_POOL_WAIT_EVENT, env->worker ? 1 : 0);
  else
    os_mutex2_enter(&pool->mutex);
}

void region_register(mem2_blk* h) {
  mem_region_reg_fn reg = global_mem_hook.region_reg;
  // Without a hook, or with a region already set, nothing happens, so no block is registered
  // twice.
  if (reg && !h->region) reg(h, h->size, &h->region);
}

void* pool_block_malloc(qzenv* env, mem2_pool* pool, u64 m, const char* file, i32 line) {
  if (hard_refused(pool, m)) return nullptr;
  return malloc_low(env, pool, m, file, line);
}

void* pool_facade_malloc(qzenv* env, mem2_pool* pool, u64 n, const char* file, i32 line) {
  if (QZ_UNLIKELY(n - 1 >= MEM2_POOL_MAX_REQUEST)) return nullptr;  // also n = 0
  u64 m = n + MEM2_GUARD;
  // A pool used by one thread, without guard words, target refusal or
  // region registration, while no sites are recorded: the block comes
  // straight from the allocator when there is room.
  if (QZ_LIKELY((pool->is_shared | pool->magic_checked | pool->region_mode | pool->hard_target) == 0 &&
                !__atomic_load_n(&g_mem2_reginfo_sys.enabled, __ATOMIC_RELAXED))) {
    // For n = 100, m is 116 and r is 176; the caller's pointer lies 72 bytes behind u, after the
    // header and the guard.
    u64 r = round8(m + MEM2_BLK_HEAD);
    u32 fl, sl;
    tlsf::mapping_search(r, fl, sl);
    u8* u = tlsf::malloc(pool->tlsf, r, fl, sl);
    if (QZ_LIKELY(u != nullptr)) {
      u8* b = tlsf::block_of(u);
      u64 size = tlsf::block_size(b);
      auto* h = reinterpret_cast<mem2_blk*>(u);
      h->size = size;
      h->dedicated = 0;
      void* chunk_region = tlsf::ldp(b + tlsf::OFF_REGION);
      h->region = chunk_region ? chunk_region : pool->region;
      h->site = nullptr;
      h->pool = pool;
      h->magic = 0;
      h->site_gen = 0;
      h->req_size = m;
      tlsf::stp(b + tlsf::OFF_FILE, file);
      tlsf::st(b + tlsf::OFF_LINE, static_cast<u32>(line) & ~MEM2_LINE_NO_SITE);
      bump(pool->reserved, size);
      bump(pool->used, m);
      pool->n_alloc++;
      u8* payload = u + MEM2_BLK_HEAD;
      // The guard repeats req_size and the payload's own address, the same two words the slower
      // path below writes.
      tlsf::st(payload, m);
      tlsf::stp(payload + 8, payload);
      return payload + MEM2_GUARD;
    }
  }
  // Also reached when the direct attempt found no room. The target is tested only here because
  // that attempt excludes pools with a hard target.
  if (hard_refused(pool, m)) return nullptr;
  u8* b = static_cast<u8*>(malloc_low(env, pool, m, file, line));
  if (QZ_UNLIKELY(!b)) return nullptr;
  tlsf::st(b, m);
  tlsf::stp(b + 8, b);
  return b + MEM2_GUARD;
}

void pool_block_free(qzenv* env, mem2_blk* h) {
  mem2_pool* pool = h->pool;
  // A block of a one-thread pool without region registration, carved from
  // the allocator and without a site.
  if (QZ_LIKELY((pool->is_shared | pool->region_mode | (h->dedicated & 0xFF)) == 0 && !h->site && !h->region)) {
    u8* b = tlsf::block_of(h);
    // A set free bit means the block was released before; going on would damage the free lists, so
    // the process halts.
    if (QZ_UNLIKELY(tlsf::size_word(b) & tlsf::FREE_BIT)) qz_sys_halt("memory block header is corrupted!", -1);
    // Read before the allocator gets the block, whose header must not be relied on afterwards.
    u64 size = h->size;
    bump(pool->used, 0 - h->req_size);
    u8* merged = tlsf::block_of(tlsf::free(pool->tlsf, b));
    bump(pool->reserved, 0 - size);
    if (QZ_UNLIKELY(tlsf::chunk_is_extra(merged)) && tlsf::spans_chunk_free(merged))
      extra_chunk_release(env, pool, merged);
    pool->n_free++;
    return;
  }
  bool shared = pool->is_shared;
  if (shared) pool_lock(env, pool);
  // The word in front of a live pool block is its allocator size word with
  // the free bit clear (or the zero gap word of a dedicated block): a set
  // bit means the block was released already.  Neighbours change that word
  // under the pool's mutex.
  if (QZ_UNLIKELY(tlsf::ld(reinterpret_cast<u8*>(h) - 8) & tlsf::FREE_BIT))
    qz_sys_halt("memory block header is corrupted!", -1);
  if (h->dedicated & 0xFF) {
    region_catch_up(pool);
    // The site entry is updated while the header is intact, since its sizes and generation come
    // from there.
    if (h->site)
      mem2_reginfo_unreg_it(pool, static_cast<mem2_reginfo*>(h->site), h->req_size, h->size, h->site_gen);
    mem2_eblk* rec = rec_of_dedicated(h);
    list_unlink(pool, rec);
    bump(pool->total_size, 0 - h->size);
    bump(pool->reserved, 0 - h->size);
    pool->n_free++;
    bump(pool->used, 0 - h->req_size);
    if (shared) pool_unlock(pool);
    // The header and the record both lie in this memory, so nothing may read them afterwards. The
    // mutex is already released, as the lock order asks.
    mem2_pool_free_extend_blk(env, pool, rec);
    return;
  }
  region_catch_up(pool);
  if (h->site) mem2_reginfo_unreg_it(pool, static_cast<mem2_reginfo*>(h->site), h->req_size, h->size, h->site_gen);
  bump(pool->used, 0 - h->req_size);
  free_low(env, pool, h, h->size);
  pool->n_free++;
  if (shared) pool_unlock(pool);
}

// The slack runs from behind the trailing magic to the end of the block. One too short to hold
// check words passes as well.
bool pool_slack_ok(mem2_blk* h) {
  u8* payload = reinterpret_cast<u8*>(h) + MEM2_BLK_HEAD;
  return mem2_xcode_process(0, h, payload + h->req_size + MEM2_TAIL_MAGIC, reinterpret_cast<u8*>(h) + h->size,
                            'C') == 0;
}

}  // namespace mem2

i32 mem2_extend_if_necessary(qzenv* env, mem2_pool* pool, u64 a, const char* file, i32 line) {
  // An extend_size of 0 marks a pool that does not grow. Each -1 leaves the pool as it was, and
  // malloc_full then turns to its fallbacks.
  if (!pool || pool->extend_size == 0 || a == 0) return -1;
  // Chunks double: a 1 MB tail leads to 2 MB, held between 256 KB and 64 MB. A larger extend_size
  // overrides this and is not held to 64 MB.
  u64 base = pool->extend_tail ? 2 * pool->extend_tail->size : 2 * rd(pool->total_size);
  if (base < EXTEND_MIN) base = EXTEND_MIN;
  if (base > EXTEND_MAX) base = EXTEND_MAX;
  u64 e = pool->extend_size > base ? pool->extend_size : base;
  u32 l = tlsf::log2_floor(a);
  // The allocator's search rounds a request up to its next size class, so the chunk needs that
  // margin too. For a = 10000, l is 13 and the margin 255, giving 10000 + 4096 + 255 = 14351.
  u64 need = a + 4096 + (l >= 5 ? (1ull << (l - 5)) - 1 : 0);
  u64 g = need > e ? need : e;
  if (g <= EXTEND_POW2_MAX) {
    // A 300 KB chunk becomes 512 KB, and 4 MB when the pool has no parent.
    g = pow2_ceil(g);
    if (!pool->parent && g < NO_PARENT_MIN) g = NO_PARENT_MIN;
  }
  if (g + MEM2_EBLK_HEAD > EXTEND_ALLOC_MAX) return -1;
  u64 target = rd(pool->size_target);
  // A chunk that takes the pool past its target is marked extra, so it is given back as soon as it
  // is wholly free. With target 8 MB and total 7 MB, a 2 MB chunk is extra.
  bool extra = target != 0 && rd(pool->total_size) + g + MEM2_EBLK_HEAD > target;
  void* mem = pool->limit_type
                  ? mem2_extend_malloc_with_limit(env, pool, pool->parent, g + MEM2_EBLK_HEAD, 0)
                  : mem2_malloc_ex2(env, pool->parent, g + MEM2_EBLK_HEAD, file,
                                    static_cast<i32>(static_cast<u32>(line) | MEM2_LINE_NO_SITE));
  if (!mem) return -1;
  mem2_blk* ph = mem2_blk_of_payload(mem);
  if (pool->region && !ph->region) mem2::region_register(ph);
  auto* rec = static_cast<mem2_eblk*>(mem);
  // Cleared before the region is set, since the memory arrives with unknown content.
  std::memset(rec, 0, sizeof(*rec));
  rec->region = ph->region;
  bool shared = pool->is_shared;
  // The caller of a shared pool already holds the mutex; for other pools it is taken just for
  // linking the chunk.
  if (!shared) os_mutex2_enter(&pool->mutex);
  mem2_put_extend_blk(env, pool, mem, g, 0, extra ? 1 : 0);
  if (!shared) os_mutex2_exit(&pool->mutex);
  return 0;
}

// The record's region must be set beforehand. Here size leaves out the record itself, whereas a
// dedicated block's record counts it in. Also used by mem2_pool_clear_low to put kept chunks back.
void mem2_put_extend_blk(qzenv*, mem2_pool* pool, void* mem, u64 chunk_size, i64, i32 extra) {
  auto* rec = static_cast<mem2_eblk*>(mem);
  rec->size = chunk_size;
  rec->kind = 0;
  list_append(pool, rec);
  tlsf::add_chunk(pool->tlsf, chunk_of(rec), chunk_size, extra != 0, rec->region);
  bump(pool->total_size, chunk_size);
  bump(pool->chunk_total, chunk_size);
  pool->n_extend_chunks++;
  raise_peak(pool);
}

void mem2_free_low(qzenv* env, mem2_pool* pool, mem2_blk* h, u64 size) { free_low(env, pool, h, size); }

// freed is the block as it stands after merging. Returns 1 when its chunk was given back, after
// which freed must not be used.
i32 mem2_share_extra_blk_free_if_necessary(qzenv* env, mem2_pool* pool, void* freed) {
  u8* b = tlsf::block_of(freed);
  if (!tlsf::chunk_is_extra(b) || !tlsf::spans_chunk_free(b)) return 0;
  extra_chunk_release(env, pool, b);
  return 1;
}

void mem2_pool_free_extend_blk(qzenv* env, mem2_pool* pool, mem2_eblk* rec) {
  // Uses the size in the parent's block header, the figure that was counted at allocation, and
  // reads it before the block is freed. List and pool counts are left to the caller.
  if (pool->limit_type) mem2_extend_limit_unreg(pool->limit_type, mem2_blk_of_payload(rec)->size);
  mem2_free_without_protect(env, rec);
}

i32 mem2_xcode_process(u64 sess_word, mem2_blk* h, u8* s, u8* e, u8 mode) {
  // The slack holds a check word, the session word and the header address, then filler from s + 24
  // on. With s at 1005, s + 24 is 1029 and a is 1032.
  u8* a = reinterpret_cast<u8*>(round8(reinterpret_cast<u64>(s + 24)));
  if (e <= a) {
    // Too short for the check words: one fill byte made from the size covers the slack, and a
    // later check accepts it unseen.
    if (mode == 'S' && e > s) {
      u8 fill = 0x62;
      u64 size = h->size;
      for (int i = 0; i < 8; i++) fill ^= static_cast<u8>(size >> (8 * i));
      std::memset(s, fill, static_cast<size_t>(e - s));
    }
    return 0;
  }
  if (mode == 'S') {
    std::memset(a, 0xAB, static_cast<size_t>(e - a));
    std::memset(s + 24, 0x23, static_cast<size_t>(a - (s + 24)));
  }
  // Folds the filler into f, bytewise up to a so that the word loads are aligned, and bytewise
  // again for the rest. Checking repeats this over the bytes found, so one changed filler byte
  // alters f.
  u64 f = 0x317372;
  u8* p = s + 24;
  for (; p < a; p++) f ^= *p;
  for (; p + 8 <= e; p += 8) f ^= tlsf::ld(p);
  for (; p < e; p++) f ^= *p;
  if (mode == 'S') {
    tlsf::st(s, sess_word ^ reinterpret_cast<u64>(h) ^ f);
    tlsf::st(s + 8, sess_word);
    tlsf::stp(s + 16, h);
    return 0;
  }
  u64 check = tlsf::ld(s), word = tlsf::ld(s + 8), head = tlsf::ld(s + 16);
  if (check != (word ^ head ^ f)) return -1;
  // A null h skips the comparison with the block's own address.
  if (h && head != reinterpret_cast<u64>(h)) return -1;
  return 0;
}

mem2_blk* mem2_xcode_read(void* payload) {
  if (!payload) return nullptr;
  mem2_blk* h = mem2_blk_of_payload(payload);
  // Check words are expected only above level 1. The result is the header address as stored in the
  // slack; the check word is not verified here.
  if (!h->magic || !h->pool || h->pool->magic_checked <= 1) return nullptr;
  u8* s = static_cast<u8*>(payload) + h->req_size + MEM2_TAIL_MAGIC;
  u8* e = reinterpret_cast<u8*>(h) + h->size;
  if (e <= reinterpret_cast<u8*>(round8(reinterpret_cast<u64>(s + 24)))) return nullptr;
  return reinterpret_cast<mem2_blk*>(tlsf::ldp(s + 16));
}

// ---------------------------------------------------------------------------
// Maintenance.

i32 mem2_pool_clear(qzenv* env, mem2_pool* pool) {
  if (!pool) return 0;
  i32 rc = mem2_pool_clear_low(env, pool);
  mem2_reginfo_list_free(pool);
  return rc;
}

i32 mem2_pool_clear_low(qzenv* env, mem2_pool* pool) {
  if (!pool) return 0;
  // The settings are saved because the memset below wipes them. No mutex is taken, so no other
  // thread may use the pool, and blocks handed out before become invalid.
  u8 leak = pool->leak_checked, magic = pool->magic_checked, shared = pool->is_shared;
  u8 region_mode = pool->region_mode, caller_mem = pool->caller_mem;
  mem2_pool* parent = pool->parent;
  u64 extend_size = pool->extend_size, target = rd(pool->size_target), org = pool->org_size;
  u8* buf = pool->buf;

  // Ordinary chunks stay (unless every extension goes), in list order.
  mem2_eblk* keep_head = nullptr;
  mem2_eblk* keep_tail = nullptr;
  for (mem2_eblk* rec = pool->extend_head; rec;) {
    mem2_eblk* next = rec->next;
    if (g_mem2_pool_clear_flag || rec->kind != 0 || tlsf::chunk_is_extra(first_block_of(rec))) {
      mem2_pool_free_extend_blk(env, pool, rec);
    } else {
      // The kept chain uses next alone, inside the chunks themselves; list_append rebuilds prev
      // when they are put back.
      rec->next = nullptr;
      if (keep_tail)
        keep_tail->next = rec;
      else
        keep_head = rec;
      keep_tail = rec;
    }
    rec = next;
  }

  std::memset(static_cast<void*>(pool), 0, offsetof(mem2_pool_fields, tlsf));
  i32 rc = mem2_pool_init(env, pool, org, buf, shared, extend_size, target, region_mode, caller_mem, 1, 0);
  for (mem2_eblk* rec = keep_head; rec;) {
    mem2_eblk* next = rec->next;
    // Runs after the initialisation, because the chunk must enter the fresh allocator. Its size
    // and region survive in the record.
    mem2_put_extend_blk(env, pool, rec, rec->size, 0, 0);
    rec = next;
  }
  pool->is_shared = shared;
  pool->parent = parent;
  pool->leak_checked = leak;
  pool->magic_checked = magic;
  // Putting the kept chunks back raised n_extend_chunks, so the counters are zeroed last.
  pool->n_alloc = pool->n_free = pool->n_extend_chunks = pool->n_dedicated = 0;
  return rc;
}

void mem2_pool_destroy(qzenv* env, mem2_pool* pool) {
  if (!pool) return;
  // The pool leaves the list first, then the loop below waits for those counted in n_users before
  // any memory is released.
  if (g_mem2_pool_sys_inited && __atomic_load_n(&g_mem2_pool_lst.count, __ATOMIC_RELAXED) > 0)
    mem2::pool_list_remove(pool);
  while (__atomic_load_n(&pool->n_users, __ATOMIC_ACQUIRE) > 0) os_thread_sleep(1);
  for (mem2_eblk* rec = pool->extend_head; rec;) {
    // Read before the release, because the record goes with its memory.
    mem2_eblk* next = rec->next;
    mem2_pool_free_extend_blk(env, pool, rec);
    rec = next;
  }
  pool->extend_head = pool->extend_tail = nullptr;
  mem2_reginfo_list_free(pool);
  os_mutex2_free(&pool->mutex);
  // The pool header is itself a facade block unless the caller supplied the memory, so it goes
  // last.
  if (!pool->caller_mem) mem2_free(env, pool);
}

void mem2_target_adjust(qzenv* env, mem2_pool* pool, u64 t) {
  if (!pool) return;
  u64 cur = rd(pool->size_target);
  if (t == cur) return;
  if (t == 0) {
    wr(pool->size_target, static_cast<u64>(0));
  } else if (cur < t) {
    // From 100 to 150 this adds 50; a result other than 150 shows that another thread interfered,
    // and its value stands.
    i64 now = os_interlock_add64(reinterpret_cast<i64*>(&pool->size_target), static_cast<i64>(t - cur));
    if (static_cast<u64>(now) != t) return;  // another thread changed it meanwhile
  }
  u64 target = rd(pool->size_target);
  // Trimming cannot go below the pool's own area, so a target no larger than that is not pursued;
  // this also covers 0.
  if (pool->org_size < target && rd(pool->chunk_total) > target) mem2_target_adjust_ex(env, pool);
}

void mem2_target_adjust_ex(qzenv* env, mem2_pool* pool) {
  if (!pool) return;
  bool shared = pool->is_shared;
  if (shared) mem2::pool_lock(env, pool);
  region_catch_up(pool);
  u64 target = rd(pool->size_target);
  for (mem2_eblk* rec = pool->extend_head; rec && rd(pool->chunk_total) > target;) {
    mem2_eblk* next = rec->next;
    // Oldest chunks are tried first. One that still holds a live block is skipped, so chunk_total
    // may stay above the target.
    if (rec->kind == 0 && tlsf::spans_chunk_free(first_block_of(rec))) {
      tlsf::remove_block(pool->tlsf, first_block_of(rec));
      list_unlink(pool, rec);
      bump(pool->total_size, 0 - rec->size);
      bump(pool->chunk_total, 0 - rec->size);
      mem2_pool_free_extend_blk(env, pool, rec);
    }
    rec = next;
  }
  if (shared) mem2::pool_unlock(pool);
}

void mem2_share_pools_target_adjust(qzenv* env, u64 total_target) {
  i32 n = g_n_share_pools;
  if (n <= 0) return;
  // The division rounds down: 1000 over three pools gives each 333.
  for (i32 i = 0; i < n; i++) mem2_target_adjust(env, mem2_get_nth_share_pool(i), total_target / static_cast<u64>(n));
}

i32 mem2_pool_is_full(qzenv*, mem2_pool* pool, u64 bytes, u64* suggested) {
  if (suggested) *suggested = bytes;
  if (!pool) return 1;
  u64 s = rd(pool->total_size), t = rd(pool->size_target), r = rd(pool->reserved), o = pool->org_size;
  if (t == 0 || s <= t) return 0;
  // A pool with little in use is not full even above its target, as long as it stays below twice
  // that target.
  if ((r <= o / 10 || r <= (1ull << 20)) && s < 2 * t) return 0;
  if (r >= t) return 1;
  // With a target of 100 MB, a total of 130 MB and 80 MB reserved count as full (above 125 and at
  // least 75); with 60 MB reserved they do not.
  if (s > 5 * t / 4 && r >= 3 * t / 4) return 1;
  return 0;
}

i32 mem2_pool_should_recycle(qzenv*, mem2_pool* pool, u64 bytes, u64* suggested) {
  if (suggested) *suggested = bytes;
  if (!pool) return 1;
  u64 s = rd(pool->total_size), t = rd(pool->size_target), r = rd(pool->reserved);
  if (t == 0) return 0;
  // The suggestion is the amount by which the request would pass the target, plus 1024: total
  // 9000, target 10000 and 3000 bytes give 3024. It does not affect the result.
  if (suggested && s <= t && t < s + bytes) *suggested = s + bytes - t + 1024;
  return (r >= t || s > 5 * t / 4) ? 1 : 0;
}

// Returns with the pool's mutex held; mem2_pool_release must follow.
void mem2_pool_open(mem2_pool* pool) { os_mutex2_enter(&pool->mutex); }
void mem2_pool_release(mem2_pool* pool) { os_mutex2_exit(&pool->mutex); }

i32 mem2_pool_rmda_mr_reg(mem2_pool* pool) {
  mem_region_reg_fn reg = global_mem_hook.region_reg;
  if (!pool || !reg) return 0;
  if (pool->caller_mem) {
    // The header and area lie in the creator's memory: register that span.
    u64 len = static_cast<u64>(pool->buf + pool->org_size - reinterpret_cast<u8*>(pool));
    reg(pool, len, &pool->region);
    return 0;
  }
  // The pool header lies in a block of its own, so that block's registration serves the pool and
  // is reused if already there.
  mem2_blk* h = mem2_blk_get(pool);
  if (!h->region) reg(h, h->size, &h->region);
  pool->region = h->region;
  return 0;
}

// ---------------------------------------------------------------------------
// Share and backup pools, block origins.

mem2_pool* mem2_get_nth_share_pool(i32 index) {
  if (index < 0 || index >= g_n_share_pools) return nullptr;
  // A single share pool is read from g_share_pool, not from the array.
  if (g_n_share_pools == 1) return g_share_pool;
  return g_share_pools[index];
}

i32 mem2_share_pools_num(void) { return g_n_share_pools; }

i32 mem2_pool_is_share_pool(mem2_pool* pool) {
  // Recognised by the first ten characters of the name, so renaming a share pool would change the
  // parent chosen in dedicated_or_backup.
  return pool && std::strncmp(pool->name, "SHARE POOL", 10) == 0 ? 1 : 0;
}

i32 mem2_pool_is_global_share(mem2_pool* pool) { return pool ? pool->global_share : 0; }

i32 mem2_share_pool_magic(void) { return g_share_pool ? g_share_pool->magic_checked : 0; }

// Covers the backup pool's own area; an address in one of its extension chunks gives 0.
i32 mem2_is_from_bak_pool(void* addr) {
  mem2_pool* bak = g_bak_pool;
  if (!bak) return 0;
  u8* p = static_cast<u8*>(addr);
  return p >= bak->buf && p < bak->buf + bak->org_size ? 1 : 0;
}

// Returns 3 without a pool, 0 for the pool's own area, 2 for an extra chunk and 1 for other chunks
// and dedicated blocks.
i32 mem2_from_flag_get(void* ptr, mem2_pool** out) {
  mem2_blk* h = mem2_blk_get(ptr);
  mem2_pool* pool = h->pool;
  if (!pool) return 3;
  if (out) *out = pool;
  u8* payload = reinterpret_cast<u8*>(h) + MEM2_BLK_HEAD;
  if (payload >= pool->buf && payload < pool->buf + pool->org_size) return 0;
  // dedicated is tested first, since such a block has no allocator block for chunk_is_extra to
  // read.
  if (!(h->dedicated & 0xFF) && tlsf::chunk_is_extra(tlsf::block_of(h))) return 2;
  return 1;
}

i32 mem2_check_first_addr(mem2_pool* pool, void* addr) {
  if (!pool) return 0;
  if (addr == pool->buf) return 1;
  for (mem2_eblk* rec = pool->extend_head; rec; rec = rec->next)
    if (addr == reinterpret_cast<u8*>(rec) + MEM2_EBLK_HEAD) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Settings and accessors.

void mem2_pool_set_check(mem2_pool* pool, i32 leak, i32 magic) {
  if (!pool) return;
  // Both levels are cut to one byte, so 256 would be stored as 0.
  pool->leak_checked = static_cast<u8>(leak);
  pool->magic_checked = static_cast<u8>(magic);
}
i32 mem2_pool_leak_checked(mem2_pool* pool) { return pool ? pool->leak_checked : 0; }
i32 mem2_pool_magic_checked(mem2_pool* pool) { return pool ? pool->magic_checked : 0; }
u64 mem2_pool_size_get(mem2_pool* pool) { return pool ? rd(pool->total_size) : 0; }
u64 mem2_pool_reserved_get(mem2_pool* pool) { return pool ? rd(pool->reserved) : 0; }
i32 mem2_pool_is_overflow(void* pool) { return pool ? rd(static_cast<mem2_pool*>(pool)->overflow) : 0; }
i32 mem2_pool_is_shared(mem2_pool* pool) { return pool ? pool->is_shared : 0; }
void mem2_pool_set_shared(i64, mem2_pool* pool) {
  // To be set before a second thread uses the pool, because the allocation paths read is_shared to
  // decide whether to lock at all.
  if (pool) pool->is_shared = 1;
}
const char* mem2_pool_get_name(mem2_pool* pool) { return pool ? pool->name : "NULL"; }
u32 mem2_pool_struct_size(void) { return MEM2_POOL_STRUCT_SIZE; }
void mem2_set_pool_extend_mode(i32 mode) { g_mem2_pool_extend_mode = mode ? 1 : 0; }

void mem2_sess_max_mem_set(i64, i64, i32 magic_level, u32 buf_page_size, i32 clear_flag) {
  g_mem2_magic_check = magic_level;
  g_mem2_pool_clear_flag = clear_flag;
  g_buf_page_size = buf_page_size;
  long page = sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which is stored as 0.
  g_mem2_page_size = page > 0 ? static_cast<u32>(page) : 0;
}

u64 mem2_phy_size_in_M(void) {
  struct sysinfo si;
  if (sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 16384 MB.
  return static_cast<u64>(si.totalram) * si.mem_unit / (1ull << 20);
}

// Writes the same 16-byte guard as pool_facade_malloc and returns the address behind it, so area
// needs at least 16 bytes in front of the caller's data.
void* mem2_protect(void* area, i64, u64 word) {
  u8* p = static_cast<u8*>(area);
  tlsf::st(p, word);
  tlsf::stp(p + 8, area);
  return p + 16;
}

// The entries from here on inspect no memory: their results are constants and say nothing about a
// pool's state.
i32 mem2_pool_validate(void) { return 1; }
i32 mem2_pool_validate_low(void) { return 1; }
i32 mem2_pool_validate_low2(void) { return 1; }
i32 mem2_protect_chk(void) { return 1; }
i32 mem_blk_validate(void) { return 1; }
i32 mem2_pool_get_thread_id(void) { return 0; }
void mem2_pool_set_thread_id(void) {}
void vm_set_mem_pool_extend_mode2(void) {}
