// The key-set cache: expanded keys by (cipher id, key bytes, direction) in
// a hash table with least-recently-used eviction, all inside one pool of
// bounded size.  It exists only when the layer starts with a memory
// context; without one, lookups miss and inserts do nothing.
//
// Lock: one os_mutex2 guards the chains, the recency list, the count and
// the pool's use; key sets are copied in and out under it.  The head
// pointer changes only at the layer's start and stop.
// Invariant: every entry is in exactly one chain and in the recency list;
// count is the list's length; no two entries share (id, key, direction).
#include <cstring>

#include "crypto/cyt_internal.h"
#include "knl/rt_memobj.h"
#include "os/os_fork.h"
#include "pub/hash_table.h"

struct cyt_cache_node {
  u32 cipher_id;
  u8 key[CYT_KEY_MAX];
  u32 hash;  // the key's fold before the table's mask: finds the cell on eviction
  u16 key_len;
  cyt_key_set key_set;
  u32 direction;
  cyt_cache_node* bucket_next;
  cyt_cache_node* prev;  // towards the most recently used end
  cyt_cache_node* next;  // towards the least recently used end
};

struct cyt_cache {
  hash_table* table;
  i32 count;
  cyt_cache_node* mru;
  cyt_cache_node* lru;
  os_mutex2 lock;
  rt_memobj* pool;
};

cyt_cache global_cyt_cache_space = {};
cyt_cache* global_cyt_cache = nullptr;

namespace {

constexpr u64 POOL_SIZE = 65536;
constexpr u64 POOL_STEP = 65536;
constexpr u64 POOL_TARGET = 10485760;  // 10 MiB
constexpr u32 BUCKETS = 10000;
constexpr u32 FNV_PRIME = 16777619u;

u32 key_fold(const u8* key, u32 len) {
  if (len == 2) return static_cast<u32>(key[0]) | static_cast<u32>(key[1]) << 8;
  u32 h = 0;
  for (u32 i = 0; i < len; ++i) h = (h ^ key[i]) * FNV_PRIME;
  return h;
}

hash_cell* cell_of(cyt_cache* c, u32 fold) { return hash_cell_of(c->table, fold); }

bool same(const cyt_cache_node* n, u32 id, const u8* key, u32 len, u32 dir) {
  return n->key_len == len && n->cipher_id == id && n->direction == dir && std::memcmp(n->key, key, len) == 0;
}

cyt_cache_node* find(cyt_cache* c, u32 fold, u32 id, const u8* key, u32 len, u32 dir) {
  for (auto* n = static_cast<cyt_cache_node*>(cell_of(c, fold)->head); n != nullptr; n = n->bucket_next)
    if (same(n, id, key, len, dir)) return n;
  return nullptr;
}

void list_unlink(cyt_cache* c, cyt_cache_node* n) {
  (n->prev != nullptr ? n->prev->next : c->mru) = n->next;
  (n->next != nullptr ? n->next->prev : c->lru) = n->prev;
  n->prev = n->next = nullptr;
}

void list_push_mru(cyt_cache* c, cyt_cache_node* n) {
  n->prev = nullptr;
  n->next = c->mru;
  (c->mru != nullptr ? c->mru->prev : c->lru) = n;
  c->mru = n;
}

void chain_unlink(cyt_cache* c, cyt_cache_node* n) {
  hash_cell* cell = cell_of(c, n->hash);
  auto** link = reinterpret_cast<cyt_cache_node**>(&cell->head);
  while (*link != nullptr && *link != n) link = &(*link)->bucket_next;
  if (*link == n) *link = n->bucket_next;
}

// The least recently used entry, taken out of the cache for reuse.
cyt_cache_node* evict(cyt_cache* c) {
  cyt_cache_node* n = c->lru;
  chain_unlink(c, n);
  list_unlink(c, n);
  --c->count;
  return n;
}

cyt_cache_node* new_node(qzenv* ctx, cyt_cache* c) {
  const bool full = rt_memobj_has_enough_space(ctx, c->pool, sizeof(cyt_cache_node), nullptr) == 0;
  if (full && c->lru != nullptr) return evict(c);
  return static_cast<cyt_cache_node*>(RT_MEMOBJ_ALLOC(ctx, c->pool, sizeof(cyt_cache_node)));
}

void free_node(qzenv* ctx, cyt_cache* c, cyt_cache_node* n) {
  cyt_wipe(n, sizeof *n);
  if (c->pool->free != nullptr) c->pool->free(ctx, c->pool->ctx, n);
}

}  // namespace

u32 cyt_cache_key_hash(const u8* key, u32 len) { return key_fold(key, len) ^ HASH_CELL_XOR; }

void cyt_cache_init(qzenv* ctx) {
  if (ctx == nullptr || global_cyt_cache != nullptr || cyt_get_syscips_length() == 0) return;
  cyt_cache* c = &global_cyt_cache_space;
  *c = cyt_cache{};
  c->pool = rt_memobj_mem2_pool_create_low(ctx, "CYT_CACHE", nullptr, POOL_SIZE, POOL_STEP, POOL_TARGET, 1, 0,
                                           nullptr, __FILE__, __LINE__);
  if (c->pool == nullptr) return;
  c->table = hash_create_in_memobj(ctx, c->pool, BUCKETS);
  if (c->table == nullptr) {
    rt_memobj_destroy(ctx, c->pool);
    *c = cyt_cache{};
    return;
  }
  os_mutex2_create(&c->lock);
  global_cyt_cache = c;
}

void cyt_cache_deinit(qzenv* ctx) {
  cyt_cache* c = global_cyt_cache;
  if (c == nullptr) return;
  while (c->mru != nullptr) {
    cyt_cache_node* n = c->mru;
    list_unlink(c, n);
    free_node(ctx, c, n);
  }
  hash_table_free_by_memobj(ctx, c->table, c->pool);
  os_mutex2_free(&c->lock);
  rt_memobj_destroy(ctx, c->pool);
  *c = cyt_cache{};
  global_cyt_cache = nullptr;
}

i32 cyt_cache_get_keyset(u32 cipher_id, const u8* key, u32 key_len, u32 direction, cyt_key_set* key_set) {
  cyt_cache* c = global_cyt_cache;
  key_len &= 0xFFFFu;
  if (c == nullptr || key_set == nullptr || (key == nullptr && key_len != 0) || key_len > CYT_KEY_MAX) return 0;
  const u32 fold = key_fold(key, key_len);
  os_mutex2_enter(&c->lock);
  cyt_cache_node* n = find(c, fold, cipher_id, key, key_len, direction);
  if (n != nullptr) {
    *key_set = n->key_set;
    list_unlink(c, n);
    list_push_mru(c, n);
  }
  os_mutex2_exit(&c->lock);
  return n != nullptr ? 1 : 0;
}

void cyt_cache_insert_keyset(qzenv* ctx, u32 cipher_id, const u8* key, u32 key_len, const cyt_key_set* key_set,
                             u32 direction) {
  cyt_cache* c = global_cyt_cache;
  key_len &= 0xFFFFu;
  if (c == nullptr || key_set == nullptr || (key == nullptr && key_len != 0) || key_len > CYT_KEY_MAX) return;
  const u32 fold = key_fold(key, key_len);
  os_mutex2_enter(&c->lock);
  cyt_cache_node* n = nullptr;
  if (find(c, fold, cipher_id, key, key_len, direction) == nullptr) n = new_node(ctx, c);
  if (n != nullptr) {
    std::memset(n, 0, sizeof *n);
    n->cipher_id = cipher_id;
    if (key_len != 0) std::memcpy(n->key, key, key_len);
    n->key_len = static_cast<u16>(key_len);
    n->hash = fold;
    n->key_set = *key_set;
    n->direction = direction;
    hash_cell* cell = cell_of(c, fold);
    n->bucket_next = static_cast<cyt_cache_node*>(cell->head);
    cell->head = n;
    list_push_mru(c, n);
    ++c->count;
  }
  os_mutex2_exit(&c->lock);
}

cyt_cache_node* cyt_search_key_set(const cyt_key_set* key_set, u32 cipher_id, u32 direction) {
  cyt_cache* c = global_cyt_cache;
  if (c == nullptr || key_set == nullptr) return nullptr;
  os_mutex2_enter(&c->lock);
  cyt_cache_node* n = c->mru;
  while (n != nullptr && !(n->cipher_id == cipher_id && n->direction == direction &&
                           std::memcmp(&n->key_set, key_set, sizeof *key_set) == 0))
    n = n->next;
  os_mutex2_exit(&c->lock);
  return n;
}

void cyt_enter(void) {
  if (global_cyt_cache != nullptr) os_mutex2_enter(&global_cyt_cache->lock);
}

void cyt_leave(void) {
  if (global_cyt_cache != nullptr) os_mutex2_exit(&global_cyt_cache->lock);
}

i32 cyt_cache_count(void) {
  cyt_cache* c = global_cyt_cache;
  if (c == nullptr) return -1;
  os_mutex2_enter(&c->lock);
  const i32 n = c->count;
  os_mutex2_exit(&c->lock);
  return n;
}

// Across a fork: the cache's lock, then the plug-in registry's state word
// (both leaves; the cache and the registry start and stop with the crypto
// layer, under the client's start interlock, which the fork takes first).
namespace {

cyt_cache* g_fork_cache = nullptr;
bool g_fork_state = false;

void fork_take() {
  g_fork_cache = global_cyt_cache;
  g_fork_state = g_cyt_inited != 0;
  if (g_fork_cache != nullptr) os_mutex2_enter(&g_fork_cache->lock);
  if (g_fork_state) os_mutex2_enter(&qz_external_ciphers.ctl.mutex);
}

void fork_give() {
  if (g_fork_state) os_mutex2_exit(&qz_external_ciphers.ctl.mutex);
  if (g_fork_cache != nullptr) os_mutex2_exit(&g_fork_cache->lock);
}

[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_CRYPTO_TABLES, fork_take, fork_give, fork_give);

}  // namespace
