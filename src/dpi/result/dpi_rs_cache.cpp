// The result-set cache record: its tables, use-order list, insertion with
// replacement and eviction, references and freeing.  Everything that
// changes the tables or the list runs under the cache's mutex.
#include "dpi/result/dpi_rs_cache.h"

#include <cstring>

#include "dpi/result/dpi_desc.h"
#include "qz/container.h"
#include "qz/elog.h"
#include "qz/mem.h"

namespace {

// Stores query results in two hash tables, one by statement and one by statement with parameter
// values, and keeps them in a list ordered by use. An inserted node replaces the valid one with
// the same key, then unreferenced nodes are evicted from the oldest end until it fits. A result
// node owns its statement node, and both enter and leave the tables together. A referenced node
// that has been replaced is only marked invalid; it stays linked and counted until its last
// reference is released.
void free_desc(dpi_desc* d) {
  if (d == nullptr) return;
  dpi_desc_deinit(d);
  di_free(&dpi_mem_mgmt, d);
}

// Same statement key: address, user, schema and SQL text.
bool same_stmt(const dpi_sql_info_node* a, const dpi_sql_info_node* b) {
  return a->hash == b->hash && a->sql_len == b->sql_len && std::strcmp(a->addr, b->addr) == 0 &&
         std::strcmp(a->user, b->user) == 0 && std::strcmp(a->schema, b->schema) == 0 &&
         std::memcmp(a->sql, b->sql, a->sql_len) == 0;
}

void unlink_use(dpi_rs_cache* c, dpi_cr_node* n) {
  // The ends move only when they point at n, so a node that is not in the list leaves it
  // unchanged.
  if (n->newer != nullptr) n->newer->older = n->older;
  else if (c->newest == n) c->newest = n->older;
  if (n->older != nullptr) n->older->newer = n->newer;
  else if (c->oldest == n) c->oldest = n->newer;
  n->newer = n->older = nullptr;
}

// n must not be in the list already; a node being refreshed goes through unlink_use first. The
// first node becomes both newest and oldest.
void push_newest(dpi_rs_cache* c, dpi_cr_node* n) {
  n->older = c->newest;
  n->newer = nullptr;
  if (c->newest != nullptr) c->newest->newer = n;
  c->newest = n;
  if (c->oldest == nullptr) c->oldest = n;
}

// Unlinks and frees an unreferenced node (mutex held).
void drop(dpi_rs_cache* c, dpi_cr_node* n) {
  // Unlinking comes first because it reads the hash of the statement node, which the second call
  // frees.
  dpi_rm_cr_node_from_hash(c, n);
  dpi_free_cr_node(n);
}

}  // namespace

i32 dpi_init_rs_cache_info(dpi_rs_cache* cache, i32 size_mb, i32 refresh) {
  std::memset(static_cast<void*>(cache), 0, sizeof(*cache));
  // A size of 0 or less means 20 MB, while a refresh of 0 is kept as given and only a negative one
  // becomes 10.
  cache->size_mb = size_mb > 0 ? static_cast<u32>(size_mb) : 20u;
  cache->refresh = refresh >= 0 ? refresh : 10;
  cache->limit = static_cast<u64>(cache->size_mb) * DPI_RS_MB;
  return os_mutex2_create_with_desc(&cache->mutex, nullptr) != 0 ? 1 : 0;
}

dpi_rs_cache* dpi_rs_cache_create(i32 size_mb, i32 refresh) {
  auto* c = static_cast<dpi_rs_cache*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_rs_cache), __FILE__, __LINE__));
  if (c == nullptr) return nullptr;
  if (dpi_init_rs_cache_info(c, size_mb, refresh) == 0) {
    di_free(&dpi_mem_mgmt, c);
    return nullptr;
  }
  return c;
}

// Nodes are dropped whatever their reference count, so no statement may still be using one. Each
// drop moves newest on to the next older node, which ends the loop.
void dpi_free_cached_rs_low(dpi_rs_cache* cache) {
  os_mutex2_free(&cache->mutex);
  while (cache->newest != nullptr) drop(cache, cache->newest);
  std::memset(cache->stmts, 0, sizeof cache->stmts);
  std::memset(cache->results, 0, sizeof cache->results);
}

void dpi_rs_cache_destroy(dpi_rs_cache* cache) {
  if (cache == nullptr) return;
  dpi_free_cached_rs_low(cache);
  di_free(&dpi_mem_mgmt, cache);
}

void dpi_free_sql_info_node(dpi_sql_info_node* node) {
  if (node == nullptr) return;
  if (node->params != nullptr)
    for (u16 i = 0; i < node->n_params; ++i) di_free(&dpi_mem_mgmt, node->params[i].val);
  di_free(&dpi_mem_mgmt, node->params);
  di_free(&dpi_mem_mgmt, node->sql);
  free_desc(node->ipd);
  free_desc(node->ird);
  di_free(&dpi_mem_mgmt, node);
}

// The node must already be out of the tables and the list, or never have been in them, since
// nothing is unlinked here.
void dpi_free_cr_node(dpi_cr_node* node) {
  if (node == nullptr) return;
  dpi_free_sql_info_node(node->stmt);
  di_free(&dpi_mem_mgmt, node->data);
  di_free(&dpi_mem_mgmt, node);
}

i32 dpi_cr_params_is_same(const dpi_sql_info_node* a, const dpi_sql_info_node* b) {
  if (a->n_params != b->n_params) return 0;
  for (u16 i = 0; i < a->n_params; ++i) {
    const dpi_rs_param& p = a->params[i];
    const dpi_rs_param& q = b->params[i];
    // A negative length marks NULL. Two NULLs match whatever their types, and NULL never matches a
    // value of length 0.
    if ((p.len < 0) != (q.len < 0)) return 0;
    if (p.len < 0) continue;
    if (p.ctype != q.ctype || p.sql_type != q.sql_type || p.len != q.len) return 0;
    if (p.len != 0 && std::memcmp(p.val, q.val, static_cast<size_t>(p.len)) != 0) return 0;
  }
  return 1;
}

void dpi_rm_cr_node_from_hash(dpi_rs_cache* cache, dpi_cr_node* node) {
  // p points at the link that leads to the node, so the head of a bucket and a node inside the
  // chain are removed in the same way.
  for (dpi_cr_node** p = &cache->results[node->hash % DPI_RS_BUCKETS]; *p != nullptr; p = &(*p)->chain) {
    if (*p != node) continue;
    *p = node->chain;
    break;
  }
  dpi_sql_info_node* sn = node->stmt;
  for (dpi_sql_info_node** p = &cache->stmts[sn->hash % DPI_RS_BUCKETS]; *p != nullptr; p = &(*p)->chain) {
    if (*p != sn) continue;
    *p = sn->chain;
    break;
  }
  node->chain = nullptr;
  sn->chain = nullptr;
  unlink_use(cache, node);
  // The counters drop even if neither chain held the node, so call this exactly once for each
  // inserted node.
  cache->count--;
  cache->bytes -= node->data_len;
}

void dpi_add_cr_node(dpi_rs_cache* cache, dpi_cr_node* node) {
  // A result over the limit could not fit even in an empty cache, so it is freed before anything
  // is evicted for it. The caller must not touch node after this call, as several paths free it.
  if (node->data_len > cache->limit) {
    dpi_free_cr_node(node);
    return;
  }
  dpi_rs_cache_lock g(&cache->mutex);
  for (dpi_cr_node* o = cache->results[node->hash % DPI_RS_BUCKETS]; o != nullptr; o = o->chain) {
    // The hash only narrows the search; the full key and parameter values decide. Invalid nodes
    // are passed over, as they merely wait for their last user.
    if (o->invalid != 0 || o->hash != node->hash || !same_stmt(o->stmt, node->stmt) ||
        dpi_cr_params_is_same(o->stmt, node->stmt) == 0)
      continue;
    if (o->rows == node->rows && o->data_len == node->data_len &&
        (o->data_len == 0 || std::memcmp(o->data, node->data, o->data_len) == 0)) {
      // The same rows again: the stored node is fresh.
      unlink_use(cache, o);
      push_newest(cache, o);
      o->last_check = qz_get_tick_count();
      o->gen = cache->gen;
      std::memcpy(o->table_ts, node->table_ts, sizeof o->table_ts);
      dpi_free_cr_node(node);
      return;
    }
    if (o->refs > 0) {
      o->invalid = 1;  // freed by its last user
    } else {
      drop(cache, o);
    }
    // The search must stop here because o may have been freed and its chain can no longer be read.
    // One match is enough, since each insertion retires the valid node before it.
    break;
  }
  // With a limit of 20,971,520, 20,000,000 bytes held and a new result of 1,500,000, evicting a
  // node of 600,000 bytes brings the sum to 20,900,000 and ends the loop.
  while (static_cast<u64>(cache->bytes) + node->data_len > cache->limit) {
    dpi_cr_node* victim = cache->oldest;
    while (victim != nullptr && victim->refs > 0) victim = victim->newer;
    // All remaining nodes are in use, so the new result is given up rather than the limit
    // exceeded.
    if (victim == nullptr) {
      dpi_free_cr_node(node);
      return;
    }
    drop(cache, victim);
  }
  dpi_sql_info_node* sn = node->stmt;
  sn->result = node;
  sn->chain = cache->stmts[sn->hash % DPI_RS_BUCKETS];
  cache->stmts[sn->hash % DPI_RS_BUCKETS] = sn;
  node->chain = cache->results[node->hash % DPI_RS_BUCKETS];
  cache->results[node->hash % DPI_RS_BUCKETS] = node;
  push_newest(cache, node);
  node->last_check = qz_get_tick_count();
  node->gen = cache->gen;
  cache->count++;
  cache->bytes += node->data_len;
}

void dpi_dec_cr_ref(dpi_rs_cache* cache, dpi_cr_node* node, i32 invalidate) {
  dpi_rs_cache_lock g(&cache->mutex);
  node->refs--;
  // A valid node stays cached at 0 references. With 2 references, a release with invalidate set
  // leaves 1 and marks the node; the next release frees it even without the flag.
  if (node->refs <= 0 && (node->invalid != 0 || invalidate != 0)) {
    node->refs = 0;
    // An invalid node may have been unlinked already (replaced while
    // referenced): it is still in the tables until its last user goes.
    drop(cache, node);
    return;
  }
  if (invalidate != 0) node->invalid = 1;
}

// Equal values of one type give equal folds, but different values may collide, so a match still
// needs dpi_cr_params_is_same. For the fixed-size types the bytes read depend on ctype alone, so
// val must hold the whole value whatever len says.
u32 dpi_get_param_val_fold(i16 ctype, const void* val, i64 len) {
  if (val == nullptr || len < 0) return 0;
  const auto* b = static_cast<const u8*>(val);
  auto rd16 = [&](u32 at) {
    u16 v = 0;
    std::memcpy(&v, b + at, 2);
    return v;
  };
  auto rd32 = [&](u32 at) {
    u32 v = 0;
    std::memcpy(&v, b + at, 4);
    return v;
  };
  switch (ctype) {
    case 0:
    case 12:
    case 1001:
    case 1003:
      return hash_get_fold_ex(val, static_cast<u32>(len));
    case 1:
      // Sign extension makes the bytes of -2 fold to 0xFFFFFFFE here, while the unsigned case
      // below gives 65534.
      return static_cast<u32>(static_cast<i32>(static_cast<i16>(rd16(0))));
    case 2:
      return rd16(0);
    case 3:
    case 4:
    case 5:
      return rd32(0);
    case 6:
    case 10:
    case 11:
      // The two halves are added with wraparound, so 4294967297 (1 + 1) and 2 (2 + 0) both fold to
      // 2.
      return rd32(0) + rd32(4);
    case 7:
      return b[0] != 0 ? 1u : 0u;
    case 8:
      return static_cast<u32>(static_cast<i32>(static_cast<i8>(b[0])));
    case 9:
      return b[0];
    case 13:  // year (i16), month, day (u16)
      // 2024-03-05 gives 0x7E8 | 3 | 5 = 0x7EF, and so does 2024-03-07.
      return static_cast<u32>(static_cast<i32>(static_cast<i16>(rd16(0)))) | rd16(2) | rd16(4);
    case 14:
      return static_cast<u32>(rd16(0) | rd16(2) | rd16(4));
    case 15:
      return static_cast<u32>(static_cast<i32>(static_cast<i16>(rd16(0)))) | rd16(2) | rd16(4) | rd16(6) |
             rd16(8) | rd16(10);
    case 16:  // precision, scale, sign, then the value bytes
      // Offset 3 skips the three one-byte header fields. Only the first four value bytes count, so
      // numbers differing only in sign or scale share a fold.
      return rd32(3);
    default:
      if (ctype >= 17 && ctype <= 29) {
        // Interval: kind (i32), sign (i16), then year/month or day..second.
        const u32 sign = static_cast<u32>(static_cast<i32>(static_cast<i16>(rd16(4))));
        // These three kinds use two fields from byte 8 on, the others four. Sign 1 with fields 5
        // and 0 folds to 6.
        if (ctype == 17 || ctype == 18 || ctype == 23) return sign + (rd32(8) | rd32(12));
        return sign + (rd32(8) | rd32(12) | rd32(16) | rd32(20));
      }
      return 0;
  }
}
