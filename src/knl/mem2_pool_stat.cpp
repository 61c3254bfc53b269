// Inspection of pools for a host's diagnostics: extension counters, the
// peak reset, walkers over the physical blocks of a pool's chunks and the
// text dumps of one pool, of every pool and of the share pools.  Nothing
// here changes a pool except the peak reset.
//
// Lock order: the per-pool dumps hold the pool mutex for their walk; the
// all-pools dump reads the pool list without g_mem2_sys_mutex (a pool
// mutex must never be taken under it), so it is meant for a quiet process.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "knl/mem2_pool_impl.h"
#include "knl/mem3_tlsf_impl.h"
#include "os/os_print.h"

namespace {

// Bounds the pointer array that mem2_pools_print keeps on its stack.
constexpr u32 PRINT_MAX_POOLS = 512;

// Meaningful only for a record of kind 0. After any other record comes the header of a dedicated
// block, not a chunk position.
inline u8* rec_chunk(mem2_eblk* rec) { return reinterpret_cast<u8*>(rec) + MEM2_EBLK_HEAD; }

// The own area's chunk position, or NULL for a pool without an allocator.
inline void* org_chunk(mem2_pool* pool) {
  // For an own area the allocator supplies the chunk position, as there is no extension record to
  // count from.
  return pool->tlsf ? mem3_tlsf_init_eblk_get(pool->tlsf) : nullptr;
}

// Lines of every physical block of a chunk, in address order.
void print_chunk_blocks(void* chunk) {
  if (!chunk) return;
  // The walk ends at the chunk's zero-size sentinel, for which both block functions return null.
  for (u8* b = static_cast<u8*>(mem2_oblk_first_block(chunk)); b;
       b = static_cast<u8*>(mem2_eblk_next_block(b))) {
    i32 used = 0;
    u64 size = 0;
    const char* file = nullptr;
    u32 line = 0;
    mem2_eblk_block_info(b, &used, &size, &file, &line);
    // File and line are printed for used blocks only; mem2_eblk_block_info fills them in for free
    // ones too.
    if (used)
      std::fprintf(stderr, "BLOCK: addr(%p), is_used(%c), size(%" PRId64 "), file(%s), line(%d)\n",
                   static_cast<void*>(b), 'T', static_cast<i64>(size), file ? file : "(null)",
                   static_cast<i32>(line));
    else
      std::fprintf(stderr, "BLOCK: addr(%p), is_used(%c), size(%" PRId64 "), FREE BLOCK\n",
                   static_cast<void*>(b), 'F', static_cast<i64>(size));
  }
}

// The record lines shared by the pool dump (unsigned forms) and the share
// pool dump (signed forms, "%d TH" with a blank).
void print_pool_eblks(mem2_pool* pool, bool share_form) {
  // The zeros are what the ORG line shows for a pool without an allocator, since mem2_oblk_info is
  // then skipped.
  u64 size = 0, used = 0;
  u32 n = 0, n_used = 0;
  if (share_form)
    std::fprintf(stderr, "number of extend blocks: %d\n", static_cast<i32>(pool->extend_list_len));
  else
    std::fprintf(stderr, "number of extend blocks: %u\n", pool->extend_list_len);
  void* org = org_chunk(pool);
  if (org) mem2_oblk_info(org, &size, &used, &n, &n_used);
  if (share_form)
    std::fprintf(stderr, "ORG EBLK info:size(%" PRId64 "K), used_size(%" PRId64 "K), n_blks(%d), n_used_blks(%d)\n",
                 static_cast<i64>(size >> 10), static_cast<i64>(used >> 10), static_cast<i32>(n),
                 static_cast<i32>(n_used));
  else
    std::fprintf(stderr, "ORG EBLK info:size(%" PRIu64 "K), used_size(%" PRIu64 "K), n_blks(%u), n_used_blks(%u)\n",
                 size >> 10, used >> 10, n, n_used);
  print_chunk_blocks(org);
  u32 i = 0;
  for (mem2_eblk* rec = pool->extend_head; rec; rec = rec->next, i++) {
    mem2_eblk_info(rec, &size, &used, &n, &n_used);
    if (share_form)
      std::fprintf(stderr,
                   "%d TH EBLK info:size(%" PRId64 "K), used_size(%" PRId64 "K), n_blks(%d), n_used_blks(%d)\n",
                   static_cast<i32>(i), static_cast<i64>(size >> 10), static_cast<i64>(used >> 10),
                   static_cast<i32>(n), static_cast<i32>(n_used));
    else
      std::fprintf(stderr, "%uTH EBLK info:size(%" PRIu64 "K), used_size(%" PRIu64 "K), n_blks(%u), n_used_blks(%u)\n",
                   i, size >> 10, used >> 10, n, n_used);
    // Adds the block lines of a chunk. A dedicated block returns at once there, so it gets the
    // summary line alone.
    mem2_vv_eblk_debug(rec);
  }
}

}  // namespace

extern "C" {

i32 mem2_pool_extended(qzenv* env, mem2_pool* pool, u64* bytes, u32* count) {
  // A pool that is not shared is read without its mutex, so the call must then come from whoever
  // is using the pool.
  if (pool->is_shared) mem2::pool_lock(env, pool);
  // Registers the pool's memory late if the region hook was not there when the pool was made. This
  // happens under the mutex of a shared pool, like the list walk below.
  if (QZ_UNLIKELY(pool->region_mode == 1) && !pool->region && global_mem_hook.region_reg)
    mem2_pool_rmda_mr_reg(pool);
  // The sum covers chunks and dedicated blocks alike, as both are on this list; the pool's own
  // area is left out.
  u64 sum = 0;
  for (mem2_eblk* rec = pool->extend_head; rec; rec = rec->next) sum += rec->size;
  if (count) *count = pool->extend_list_len;
  if (bytes) *bytes = sum;
  if (pool->is_shared) mem2::pool_unlock(pool);
  return 0;
}

u32 mem2_pool_extend_num(mem2_pool* pool) { return mem2::rd(pool->extend_list_len); }

i32 mem2_pool_reset_peak_size(i64) {
  mem2_pool_lst_enter(0);
  // The list lock keeps the pools linked during the walk. No pool mutex is taken, hence the
  // relaxed atomic access to the sizes. A pool that grew to 4 MB and now holds 1 MB gets a peak of
  // 1 MB. Pools that were never listed are not reached.
  for (mem2_pool* p = g_mem2_pool_lst.head; p; p = p->next) mem2::wr(p->peak_size, mem2::rd(p->total_size));
  mem2_pool_lst_leave(0);
  return 0;
}

// Iterator step: a null record gives the first extension, and the last one gives null. A caller
// must stop at that null, because passing it back starts the list again.
mem2_eblk* mem2_get_next_eblk(mem2_pool* pool, mem2_eblk* rec) { return rec ? rec->next : pool->extend_head; }

// Totals the blocks of one chunk. A used block of 1,024 bytes and a free one of 512 give size
// 1,536, used_size 1,024, two blocks and one used. An empty chunk gives four zeros. Any output
// pointer may be null.
void mem2_oblk_info(void* chunk, u64* size, u64* used_size, u32* n_blks, u32* n_used_blks) {
  u64 s = 0, u = 0;
  u32 n = 0, nu = 0;
  for (u8* b = static_cast<u8*>(mem2_oblk_first_block(chunk)); b;
       b = static_cast<u8*>(mem2_eblk_next_block(b))) {
    // The size excludes the OFF_SIZE bytes the walk adds per block, so the total is less than the
    // distance covered.
    u64 c = tlsf::block_size(b);
    s += c;
    n++;
    if (!(tlsf::size_word(b) & tlsf::FREE_BIT)) {
      u += c;
      nu++;
    }
  }
  if (size) *size = s;
  if (used_size) *used_size = u;
  if (n_blks) *n_blks = n;
  if (n_used_blks) *n_used_blks = nu;
}

void mem2_eblk_info(mem2_eblk* rec, u64* size, u64* used_size, u32* n_blks, u32* n_used_blks) {
  // A dedicated block has no chunk to walk; it counts as one used block with the full size of its
  // record.
  if (rec->kind != 0) {
    if (size) *size = rec->size;
    if (used_size) *used_size = rec->size;
    if (n_blks) *n_blks = 1;
    if (n_used_blks) *n_used_blks = 1;
    return;
  }
  mem2_oblk_info(rec_chunk(rec), size, used_size, n_blks, n_used_blks);
}

void* mem2_oblk_first_block(void* chunk) {
  // An allocator block starts 8 bytes before the chunk position, where its predecessor link
  // overlays the last word of the record.
  u8* b = static_cast<u8*>(chunk) - 8;
  // An empty chunk is its sentinel alone.
  return tlsf::block_size(b) == 0 ? nullptr : b;
}

void* mem2_eblk_first_block(mem2_eblk* rec) { return mem2_oblk_first_block(rec_chunk(rec)); }

void* mem2_eblk_next_block(void* block) {
  u8* b = static_cast<u8*>(block);
  // The next block lies OFF_SIZE plus this block's size further on. The argument must therefore be
  // a real block, never the sentinel, behind which there is nothing to read.
  u8* next = b + tlsf::OFF_SIZE + tlsf::block_size(b);
  return tlsf::block_size(next) == 0 ? nullptr : next;
}

void mem2_eblk_block_info(void* block, i32* used, u64* size, const char** file, u32* line) {
  const u8* b = static_cast<const u8*>(block);
  // Both the used state and the size come from this single read, so they belong together; the flag
  // bits are masked off the size.
  u64 word = tlsf::size_word(b);
  if (used) *used = (word & tlsf::FREE_BIT) ? 0 : 1;
  if (size) *size = word & ~tlsf::FLAG_MASK;
  if (file) *file = reinterpret_cast<const char*>(tlsf::ldp(b + tlsf::OFF_FILE));
  if (line) {
    u32 l;
    // Copied bytewise, which asks nothing of the alignment or type of the stored line number.
    std::memcpy(&l, b + tlsf::OFF_LINE, 4);
    *line = l;
  }
}

// Takes no lock. The counters that can change are read atomically one by one, so the values need
// not fit together on a busy pool.
void mem2_pool_print(mem2_pool* pool) {
  aq_printf_inner("mem2_pool information: (0x%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pool)));
  aq_printf_inner("buf = 0x%llx, buf_org = 0x%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pool->buf)),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pool->buf_org)));
  aq_printf_inner("is_shared = %d, magic_checked = %d, leak_checked = %d\n", pool->is_shared, pool->magic_checked,
                  pool->leak_checked);
  aq_printf_inner("org_size       = 0x%llx\n", static_cast<unsigned long long>(pool->org_size));
  aq_printf_inner("total_size     = 0x%llx\n", static_cast<unsigned long long>(mem2::rd(pool->total_size)));
  aq_printf_inner("reserved       = 0x%llx\n", static_cast<unsigned long long>(mem2::rd(pool->reserved)));
  aq_printf_inner("extend_size    = 0x%llx\n", static_cast<unsigned long long>(pool->extend_size));
  aq_printf_inner("size_target    = 0x%llx\n", static_cast<unsigned long long>(pool->size_target));
  aq_printf_inner("free_list =====> \n");
  aq_printf_inner("extend_list_len = %d\n", static_cast<i32>(mem2::rd(pool->extend_list_len)));
}

void mem2_vv_eblk_debug(mem2_eblk* rec) {
  if (rec->kind != 0) return;
  print_chunk_blocks(rec_chunk(rec));
}

void mem2_vv_debug_pool(mem2_pool* pool) {
  std::fprintf(stderr, "\n\n--------------------- .....\n\n");
  // Keeps the extension list and the block headers still while they are walked.
  mem2_pool_open(pool);
  print_pool_eblks(pool, false);
  mem2_pool_release(pool);
}

void mem2_pools_print(void) {
  // A quiet process only: the list is read without its lock (see above).
  mem2_pool* arr[PRINT_MAX_POOLS];
  u32 n = 0;
  // The limit applies before sorting: with more than 512 pools, those further down the list are
  // left out whatever their size.
  for (mem2_pool* p = g_mem2_pool_lst.head; p && n < PRINT_MAX_POOLS; p = p->next) arr[n++] = p;
  for (u32 i = 0; i < n; i++)
    for (u32 j = i + 1; j < n; j++)
      if (mem2::rd(arr[j]->total_size) > mem2::rd(arr[i]->total_size)) {
        // Swapping whenever a later pool is larger puts the biggest first: totals of 1, 3 and 2
        // become 3, 1, 2 and then 3, 2, 1.
        mem2_pool* t = arr[i];
        arr[i] = arr[j];
        arr[j] = t;
      }
  char dashes[100];
  std::memset(dashes, '-', 99);
  dashes[99] = '\0';
  std::fprintf(stderr, "%s\n", dashes);
  for (u32 i = 0; i < n; i++) {
    mem2_pool* p = arr[i];
    // Signed, so that a difference below zero prints as a negative number and does not wrap.
    i64 n_alloc = static_cast<i64>(mem2::rd(p->n_alloc));
    i64 n_free = static_cast<i64>(mem2::rd(p->n_free));
    aq_printf_inner("pool[%20s]:  total_size[%12" PRIu64 "] reserved[%12" PRIu64 "] extend_list[%4d] leak_list[%4d] n_alloc[%10" PRId64
                    "] n_free[%10" PRId64 "], diff[%8" PRId64 "]\n",
                    p->name, mem2::rd(p->total_size), mem2::rd(p->reserved),
                    static_cast<i32>(mem2::rd(p->extend_list_len)), p->leak_list, n_alloc, n_free, n_alloc - n_free);
    // Takes the pool's own mutex, which is why the list lock may not be held in this loop.
    mem2_vv_debug_pool(p);
  }
  aq_printf_inner("\n");
}

void mem2_vv_debug(void) {
  i32 n = g_n_share_pools;
  std::fprintf(stderr, "n_global_share_pools: %d\n", n);
  for (i32 i = 0; i < n; i++) {
    // mem2_share_bak_pools_destroy clears the array pointer before the count, so a null array with
    // a non-zero count is possible and is skipped.
    mem2_pool* pool = g_share_pools ? g_share_pools[i] : nullptr;
    if (!pool) continue;
    std::fprintf(stderr, "\n\nthe %dTH share pool info .....\n\n", i);
    mem2_pool_open(pool);
    print_pool_eblks(pool, true);
    mem2_pool_release(pool);
  }
}

}  // extern "C"
