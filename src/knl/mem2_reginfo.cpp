// Allocation-site registry and the writer of a pool block's magic words,
// slack record and site.  A pool's site table and the counts of its entries
// change under the pool's own locking; a shard's free and used lists under
// the shard mutex, which is taken inside the pool mutex.  Counts and the
// generation word are accessed atomically so that a snapshot taken under
// the shard mutexes reads them safely.
#include "knl/mem2_reginfo.h"

#include <cstring>

#include "knl/mem2_pool_impl.h"
#include "knl/mem_fork.h"
#include "knl/mem3_tlsf_impl.h"
#include "os/os_mem.h"
#include "qz/errcodes.h"

// Counts live blocks and bytes per allocation site and stamps the bookkeeping words of a new pool
// block. mem2_magic_leak_process finds the block's site in the pool's hash table or takes an entry
// from the pool's shard; mem2_reginfo_unreg_it undoes the count on release and gives the entry
// back with the site's last block. A registered entry is linked three ways: on its shard's used
// list, on a cell chain and on the pool's site list. Block header and entry both carry the pool's
// generation, and a mismatch makes a release leave the counts alone. Until mem2_reginfo_sys_init
// has run, no site is recorded.
mem2_reginfo_sys_t g_mem2_reginfo_sys;

namespace {

constexpr u64 ENTRY_COUNT = static_cast<u64>(MEM2_REG_SHARDS) * MEM2_REG_PER_SHARD;

// The entries (about 12.5 MB), taken from the OS allocator at the first
// start and never given back, so that a stale site pointer in a block
// header always names valid memory, even across a stop and a new start.
// A process that never starts the registry (every client) pays nothing.
mem2_reginfo* g_entries;

// Tests the switch pointer, not its value: a started registry may still be switched off, which
// register_site checks separately.
inline bool inited() { return __atomic_load_n(&g_mem2_reginfo_sys.enabled, __ATOMIC_ACQUIRE) != nullptr; }

using mem2::bump;
using mem2::rd;

void lst_append(mem2_reginfo_lst& l, mem2_reginfo* e) {
  e->lst_next = nullptr;
  e->lst_prev = l.last;
  if (l.last)
    l.last->lst_next = e;
  else
    l.first = e;
  l.last = e;
  l.count++;
}

void lst_remove(mem2_reginfo_lst& l, mem2_reginfo* e) {
  if (e->lst_prev)
    e->lst_prev->lst_next = e->lst_next;
  else
    l.first = e->lst_next;
  if (e->lst_next)
    e->lst_next->lst_prev = e->lst_prev;
  else
    l.last = e->lst_prev;
  e->lst_prev = e->lst_next = nullptr;
  l.count--;
}

// Only the low 16 bits of the line choose the cell, so equal lines of different files share a
// chain and are told apart by the file pointer.
inline u32 cell_of(u32 line, u32 n_cells) { return ((line & 0xFFFFu) ^ HASH_CELL_XOR) % n_cells; }

// Moves an entry back to its shard's free list; the shard mutex is held.
inline void to_free_list(u32 shard, mem2_reginfo* e) {
  // Generation 0 marks an entry without a site: snapshots skip it, and block headers that still
  // point here no longer match.
  __atomic_store_n(&e->gen, 0, __ATOMIC_RELEASE);
  lst_remove(g_mem2_reginfo_sys.used_lst[shard], e);
  lst_append(g_mem2_reginfo_sys.free_lst[shard], e);
}

void register_site(qzenv* env, mem2_pool* pool, mem2_blk* h, u64 req, const char* file, i32 line) {
  if (__atomic_load_n(g_mem2_reginfo_sys.enabled, __ATOMIC_RELAXED) == 0) {
    // Switched off: the pool lets go of its sites; the next registration
    // builds a new table under a new generation.
    if (pool->site_tab) {
      // Must run before site_tab is cleared, because mem2_reginfo_list_free returns at once for a
      // pool without a table.
      mem2_reginfo_list_free(pool);
      pool->site_tab = nullptr;
    }
    return;
  }
  if (!pool->site_tab) {
    pool->site_tab = mem2_hash_create_with_space(pool->site_space, MEM2_SITE_CELLS);
    // Added as unsigned so that the wrap is defined; 0 is skipped because it marks a free entry,
    // so -1 is followed by 1.
    i32 gen = static_cast<i32>(static_cast<u32>(pool->site_gen) + 1);
    pool->site_gen = gen == 0 ? 1 : gen;
    u32 sess = static_cast<u32>(env ? env->sess_id : 0);
    // Sessions spread over the shards by remainder: with 127 shards, sessions 5 and 132 both use
    // shard 5.
    pool->shard = static_cast<i32>(sess % MEM2_REG_SHARDS);
  }
  mem2_hash* tab = pool->site_tab;
  u16 key = static_cast<u16>(line);
  mem2_hash_cell& cell = tab->cells[cell_of(key, tab->n_cells)];
  // Files are compared by pointer, so the same name at two addresses makes two sites.
  mem2_reginfo* e = cell.head;
  while (e && (e->line != key || e->file != file)) e = e->chain;
  if (e) {
    bump(e->n_ops, 1);
    bump(e->n_live, 1);
    bump(e->live_bytes, req);
    bump(e->live_blk_bytes, h->size);
  } else {
    e = mem2_reginfo_alloc(static_cast<u32>(pool->shard));
    if (!e) return;  // shard exhausted: no site for this block
    e->file = file;
    e->line = key;
    e->n_ops = 1;
    e->n_live = 1;
    e->live_bytes = req;
    e->live_blk_bytes = h->size;
    e->pool = pool;
    // Stored after the fields above: the entry is already on the used list, and a snapshot that
    // reads a nonzero generation must find them filled in.
    __atomic_store_n(&e->gen, pool->site_gen, __ATOMIC_RELEASE);
    e->chain = cell.head;
    cell.head = e;
    pool->leak_list++;
    // The site list lets mem2_reginfo_list_free reach the pool's entries without scanning the
    // cells.
    e->site_next = nullptr;
    e->site_prev = pool->site_tail;
    if (pool->site_tail)
      pool->site_tail->site_next = e;
    else
      pool->site_head = e;
    pool->site_tail = e;
  }
  h->site = e;
  h->site_gen = static_cast<u32>(pool->site_gen);
}

}  // namespace

i32 mem2_reginfo_sys_init(i32* enabled) {
  if (!enabled) return -1;
  auto& sys = g_mem2_reginfo_sys;
  if (g_entries == nullptr) {
    g_entries = static_cast<mem2_reginfo*>(os_malloc(ENTRY_COUNT * sizeof(mem2_reginfo)));
    if (g_entries == nullptr) return EC_OUT_OF_MEMORY;
  }
  // Sets each generation to 0, so headers left from an earlier run match nothing.
  std::memset(static_cast<void*>(g_entries), 0, ENTRY_COUNT * sizeof(mem2_reginfo));
  sys.entries = g_entries;
  for (u32 s = 0; s < MEM2_REG_SHARDS; s++) {
    os_mutex2_create(&sys.mutex[s]);
    sys.free_lst[s] = {};
    sys.used_lst[s] = {};
    // Each shard owns a fixed run of entries: with 1,024 per shard, entry 5 of shard 2 is
    // g_entries[2053].
    for (u32 i = 0; i < MEM2_REG_PER_SHARD; i++) lst_append(sys.free_lst[s], &g_entries[s * MEM2_REG_PER_SHARD + i]);
  }
  // Published last with release order: a thread that sees the pointer through inited() also sees
  // finished lists and mutexes.
  __atomic_store_n(&sys.enabled, enabled, __ATOMIC_RELEASE);
  return 0;
}

void mem2_reginfo_sys_deinit(void) {
  auto& sys = g_mem2_reginfo_sys;
  if (!inited()) return;
  for (u32 s = 0; s < MEM2_REG_SHARDS; s++) os_mutex2_free(&sys.mutex[s]);
  std::memset(static_cast<void*>(&sys), 0, sizeof(sys));
  std::memset(static_cast<void*>(g_entries), 0, ENTRY_COUNT * sizeof(mem2_reginfo));
}

// Moves the shard's oldest free entry to the used list, or returns null when none is left. The
// entry keeps generation 0 until register_site has filled it. Freed entries join the tail, so
// reuse comes as late as possible.
mem2_reginfo* mem2_reginfo_alloc(u32 shard) {
  if (!inited() || shard >= MEM2_REG_SHARDS) return nullptr;
  auto& sys = g_mem2_reginfo_sys;
  mem_fork_enter(&sys.mutex[shard], g_mem_sites_frozen);
  mem2_reginfo* e = sys.free_lst[shard].first;
  if (e) {
    lst_remove(sys.free_lst[shard], e);
    lst_append(sys.used_lst[shard], e);
  }
  os_mutex2_exit(&sys.mutex[shard]);
  return e;
}

void mem2_reginfo_free(mem2_reginfo* e) {
  if (!e || !e->pool || !inited()) return;
  // The shard comes from the owning pool, so that pool must still exist and the entry must already
  // be off its chain and site list.
  u32 shard = static_cast<u32>(e->pool->shard);
  mem_fork_enter(&g_mem2_reginfo_sys.mutex[shard], g_mem_sites_frozen);
  to_free_list(shard, e);
  os_mutex2_exit(&g_mem2_reginfo_sys.mutex[shard]);
}

// Expects h->size to be set, with room behind the request for the tail magic when level is
// nonzero. Level 0 writes a zero magic, level 1 adds the head and tail magic, and level 2 also
// processes the slack up to the block's end if there is a pool.
i32 mem2_magic_leak_process(qzenv* env, mem2_pool* pool, u32 level, mem2_blk* h, u64 req, const char* file,
                            i32 line, i64) {
  u8* payload = reinterpret_cast<u8*>(h) + MEM2_BLK_HEAD;
  h->req_size = req;
  h->pool = pool;
  if (level) {
    u32 magic = mem2_magic_of(h);
    h->magic = magic;
    // Copied bytewise because the tail follows the request directly: a request of 10 bytes puts it
    // at payload bytes 10 to 13, which is unaligned.
    std::memcpy(payload + req, &magic, 4);
    if (level >= 2 && pool)
      mem2_xcode_process(reinterpret_cast<u64>(env), h, payload + req + MEM2_TAIL_MAGIC,
                         reinterpret_cast<u8*>(h) + h->size, 'S');
  } else {
    h->magic = 0;
  }
  // Cleared first, since register_site leaves both fields alone when the registry is switched off
  // or the shard is exhausted.
  h->site = nullptr;
  h->site_gen = 0;
  bool own_request = (static_cast<u32>(line) & MEM2_LINE_NO_SITE) != 0;
  if (pool && !own_request && inited()) register_site(env, pool, h, req, file, line);
  if (pool && !(h->dedicated & 0xFF)) {
    u8* b = tlsf::block_of(h);
    tlsf::stp(b + tlsf::OFF_FILE, file);
    tlsf::st(b + tlsf::OFF_LINE, static_cast<u32>(line) & ~MEM2_LINE_NO_SITE);
  }
  return 0;
}

void mem2_reginfo_unreg_it(mem2_pool* pool, mem2_reginfo* e, u64 req, u64 blk_size, u32 header_gen) {
  if (!inited() || !pool || !e || !pool->site_tab) return;
  i32 gen = __atomic_load_n(&e->gen, __ATOMIC_ACQUIRE);
  // A record from another generation (or handed to another pool since) is stale.
  if (static_cast<u32>(gen) != header_gen || gen != pool->site_gen || e->pool != pool) return;
  if (rd(e->n_live) > 1) {
    // n_ops counts releases as well as allocations, so it rises here while n_live falls.
    bump(e->n_ops, 1);
    bump(e->n_live, -1);
    // Subtracts by unsigned wrap-around: 100 live bytes plus (0 - 40) gives 60.
    bump(e->live_bytes, 0 - req);
    bump(e->live_blk_bytes, 0 - blk_size);
    return;
  }
  mem2_hash* tab = pool->site_tab;
  // Walks the links rather than the entries, so unlinking the chain's head needs no special case.
  // Registration used the same stored line, hence the same cell.
  mem2_reginfo** link = &tab->cells[cell_of(e->line, tab->n_cells)].head;
  while (*link && *link != e) link = &(*link)->chain;
  if (*link) *link = e->chain;
  e->chain = nullptr;
  pool->leak_list--;
  if (e->site_prev)
    e->site_prev->site_next = e->site_next;
  else
    pool->site_head = e->site_next;
  if (e->site_next)
    e->site_next->site_prev = e->site_prev;
  else
    pool->site_tail = e->site_prev;
  e->site_prev = e->site_next = nullptr;
  mem2_reginfo_free(e);
}

// Returns the pool's whole site list under one hold of the shard mutex, then empties the table.
// The table itself stays attached to the pool.
void mem2_reginfo_list_free(mem2_pool* pool) {
  if (!inited() || !pool || !pool->site_tab || !pool->site_head) return;
  u32 shard = static_cast<u32>(pool->shard);
  mem_fork_enter(&g_mem2_reginfo_sys.mutex[shard], g_mem_sites_frozen);
  for (mem2_reginfo* e = pool->site_head; e;) {
    // Read before the links are cleared, or the walk would end after one entry.
    mem2_reginfo* next = e->site_next;
    e->site_prev = e->site_next = nullptr;
    e->chain = nullptr;
    to_free_list(shard, e);
    e = next;
  }
  os_mutex2_exit(&g_mem2_reginfo_sys.mutex[shard]);
  pool->leak_list = 0;
  pool->site_head = pool->site_tail = nullptr;
  mem2_hash_reset(pool->site_tab);
}

// Hands the caller an os_malloc buffer to own. Rows stay null if the registry is not started or
// memory is short; with no site in use the buffer is non-null and the count 0. Shards are locked
// one after another, so the rows do not show a single instant.
void mem2_reginfo_usedinfo_get(i64, mem2_reginfo_row** rows, u32* count) {
  *rows = nullptr;
  *count = 0;
  if (!inited()) return;
  // Sized for every entry of the registry, so the loop needs no bounds check while entries come
  // and go.
  u64 bytes = sizeof(mem2_reginfo_row) * MEM2_REG_SHARDS * MEM2_REG_PER_SHARD;
  auto* out = static_cast<mem2_reginfo_row*>(os_malloc(bytes));
  if (!out) return;
  u32 n = 0;
  auto& sys = g_mem2_reginfo_sys;
  for (u32 s = 0; s < MEM2_REG_SHARDS; s++) {
    mem_fork_enter(&sys.mutex[s], g_mem_sites_frozen);
    for (mem2_reginfo* e = sys.used_lst[s].first; e; e = e->lst_next) {
      // Taken by mem2_reginfo_alloc but not yet filled in by register_site.
      if (__atomic_load_n(&e->gen, __ATOMIC_ACQUIRE) == 0) continue;
      mem2_reginfo_row& r = out[n++];
      std::memset(&r, 0, sizeof(r));
      r.file = e->file;
      r.line = e->line;
      r.n_live = rd(e->n_live);
      r.n_ops = rd(e->n_ops);
      r.live_bytes = rd(e->live_bytes);
      r.live_blk_bytes = rd(e->live_blk_bytes);
      r.pool = e->pool;
      if (e->pool) std::memcpy(r.pool_name, e->pool->name, MEM2_POOL_NAME_LEN + 1);
    }
    os_mutex2_exit(&sys.mutex[s]);
  }
  *rows = out;
  *count = n;
}

// Passes through each shard mutex once without reading an entry; the result is 1 whether or not
// the registry is started.
i32 mem2_reginfo_leak_check(void) {
  if (!inited()) return 1;
  for (u32 s = 0; s < MEM2_REG_SHARDS; s++) {
    mem_fork_enter(&g_mem2_reginfo_sys.mutex[s], g_mem_sites_frozen);
    os_mutex2_exit(&g_mem2_reginfo_sys.mutex[s]);
  }
  return 1;
}

void mem2_reginfo_report_flag_set(i32 value) { g_mem2_reginfo_sys.report_flag = value; }

// Builds the table inside the caller's memory, which must hold 72 bytes, up to 7 of padding and
// the cells. Nothing is allocated, so dropping the pointer is enough to discard it.
mem2_hash* mem2_hash_create_with_space(void* space, u32 n_cells) {
  auto* tab = static_cast<mem2_hash*>(space);
  tab->n_cells = n_cells;
  tab->pad = 0;
  // Rounds up to 8: a space at 0x1004 puts the cells at 0x1050.
  u64 at = (reinterpret_cast<u64>(space) + 72 + 7) & ~7ull;
  tab->cells = reinterpret_cast<mem2_hash_cell*>(at);
  mem2_hash_reset(tab);
  return tab;
}

// Forgets the chains without releasing their entries; mem2_reginfo_list_free does that first.
void mem2_hash_reset(mem2_hash* tab) {
  if (tab && tab->n_cells) std::memset(tab->cells, 0, sizeof(mem2_hash_cell) * tab->n_cells);
}

namespace {

constexpr u32 LARGEST_PRIME32 = 4294967291u;

bool is_prime_candidate(u64 c) {
  if (c == 2 || c == 3) return true;
  // Primes above 3 leave 1 or 5 modulo 6.
  u64 r = c % 6;
  if (r != 1 && r != 5) return false;
  // The first composite that passes the test above is 25, so below it only 1 has to be refused.
  if (c < 25) return c != 1;
  if (c % 5 == 0 || c % 7 == 0) return false;
  // Divisors 6k + 5 and 6k + 7 from 11 on.
  for (u64 d = 11; d * d <= c; d += 6) {
    if (c % d == 0 || c % (d + 2) == 0) return false;
  }
  return true;
}

// The cell count before the prime search: a little above n + 100 and away
// from powers of two.
u64 prime_search_start(u32 n) {
  u64 a = static_cast<u64>(n) + 100;
  u64 hi = 1;
  while (hi < a) hi <<= 1;
  u64 lo = hi / 2;
  // Just above a power of two the count is pushed up: 1050 is under 1024 * 1.05 = 1075.2 and
  // becomes 1093.
  if (static_cast<double>(a) < static_cast<double>(lo) * 1.05) a = static_cast<u64>(static_cast<double>(a) * 1.0412321);
  // Just below the next power it is pushed past it: 2000 exceeds 2048 * 0.95 = 1945.6 and becomes
  // 2226. The next test then adds 30.
  if (static_cast<double>(hi) * 0.95 < static_cast<double>(a)) a = static_cast<u64>(static_cast<double>(a) * 1.1131347);
  if (a > hi - 20) a += 30;
  return static_cast<u64>(static_cast<double>(a) * 1.0132677);
}

}  // namespace

// Returns the first prime from the start value up: 1000 gives 1100, then 1114, then the prime
// 1117.
u32 mem2_hash_find_prime(u32 n) {
  u64 c = prime_search_start(n);
  // Below this cap the search ends at the largest 32-bit prime at the latest, so the cast loses
  // nothing.
  if (c >= LARGEST_PRIME32) return LARGEST_PRIME32;
  while (!is_prime_candidate(c)) c++;
  return static_cast<u32>(c);
}
