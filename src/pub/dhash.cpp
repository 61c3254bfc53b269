// Growable hash tables: the segmented dhash that doubles by adding a
// segment, and the two-holder rebuild of dhash2.  Invariant of a dhash:
// segment s covers cell indexes bounds[s] .. bounds[s+1]-1, segment 0 has
// 2^level0 cells and each later segment as many as all before it, so
// n_cells == bounds[last_seg + 1].
#include "pub/dhash.h"

#include <cstring>

#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

// Grows hash tables in two ways. A dhash grows in place: create builds segment 0 from a source,
// and extend appends a segment as large as everything before it, so existing cells never move. A
// dhash2 grows by replacement: an extend call builds a larger table in a fresh heap or memory
// object, the caller moves the entries, and a clean call releases the holder of the old
// generation. The which value reported by the extend call has to reach the clean call, because it
// tells the two holders apart.
constexpr const char* SRC_TAG = "pub/dhash";
constexpr u32 DHASH2_HEAP_SIZE = 1024;
constexpr u32 N_LIMIT = 0x80000000u;  // n of 2^31 or more is not supported

// The memory source of one table kind.
struct source {
  qzenv* env;
  i16 kind;
  mem_heap* heap;
  rt_memobj* obj;

  // The session and heap allocators take a 32-bit size, so larger requests fail here rather than
  // being cut down by the cast.
  void* alloc(u64 n) const {
    switch (kind) {
      case DHASH_MEM_SESS:
        if (n > 0xFFFFFFFFull) return nullptr;
        return mem_malloc_ex(env, static_cast<u32>(n), SRC_TAG, __LINE__);
      case DHASH_MEM_HEAP:
        if (n > 0xFFFFFFFFull) return nullptr;
        return mem_heap_alloc_low(env, heap, static_cast<u32>(n), 0, SRC_TAG, __LINE__);
      default:
        return obj->alloc(env, obj->ctx, n, SRC_TAG, __LINE__);
    }
  }
  // Heaps give back nothing singly.
  void free(void* p) const {
    if (p == nullptr) return;
    if (kind == DHASH_MEM_SESS) {
      mem_free(env, p);
    } else if (kind == DHASH_MEM_MEMOBJ && obj->ctx != nullptr && obj->free != nullptr) {
      obj->free(env, obj->ctx, p);
    }
  }
};

u32 floor_log2(u64 v) {
  u32 r = 0;
  while (v > 1) {
    v >>= 1;
    ++r;
  }
  return r;
}

// Visits every possible segment rather than stopping at last_seg, which also serves a half-built
// table: create zeroes the record first, so slots not yet allocated are null and are skipped. The
// record goes last because the other pointers are read from it.
void release_all(const source& src, dhash* t) {
  for (u32 s = 0; s < DHASH_MAX_SEGS; ++s) {
    src.free(t->ptrs[s]);
    src.free(t->cells[s]);
  }
  src.free(t->aux);
  src.free(t);
}

dhash* create(const source& src, u32 n, u32 m) {
  if (n >= N_LIMIT) return nullptr;
  u32 big_n = n < DHASH_MIN_N ? DHASH_MIN_N : n;
  u32 level = floor_log2(big_n);
  // The size is rounded down to a power of two: a big_n of 5000 gives level 12 and 4096 cells.
  u64 s = u64{1} << level;
  auto* t = static_cast<dhash*>(src.alloc(sizeof(dhash)));
  if (t == nullptr) return nullptr;
  std::memset(t, 0, sizeof *t);
  t->mem_kind = src.kind;
  t->heap = src.heap;
  t->memobj = src.obj;
  t->ptrs[0] = static_cast<hash_cell**>(src.alloc(s * sizeof(hash_cell*)));
  t->cells[0] = t->ptrs[0] ? static_cast<hash_cell*>(src.alloc(s * sizeof(hash_cell))) : nullptr;
  if (t->cells[0] == nullptr) {
    release_all(src, t);
    return nullptr;
  }
  t->bounds[0] = 0;
  t->bounds[1] = static_cast<i32>(s);
  t->last_seg = 0;
  t->n_cells = static_cast<u32>(s);
  t->level = static_cast<u16>(level);
  u32 k = m < 2 ? 1 : floor_log2(m);
  if (k == 0) k = 1;
  // m fixes how many doublings a heap table may make. With level 10 and m = 8192, k is 13, so
  // ext_limit is 3 and aux gets 2^5 + 1 = 33 words. When k does not exceed level, ext_limit stays
  // 0 and a heap table cannot be extended.
  if (level < k) {
    u32 d = k - level;
    t->ext_limit = static_cast<u16>(d);
    u64 words = (u64{1} << (2 * d - 1)) + 1;
    t->aux = static_cast<u32*>(src.alloc(words * sizeof(u32)));
    if (t->aux == nullptr) {
      release_all(src, t);
      return nullptr;
    }
  }
  dhash_reset(t);
  return t;
}

// Returns 0, -1 when a limit forbids growth, or EC_OUT_OF_MEMORY. Both blocks are obtained before
// the table is touched, so a failed call leaves it at its old size. src must match the source the
// table was created from, since release_all frees all segments through one source.
i32 extend(const source& src, dhash* t) {
  if (t->last_seg >= DHASH_MAX_SEGS - 1) return -1;
  if (src.kind == DHASH_MEM_HEAP && t->last_seg >= t->ext_limit) return -1;
  u64 total = t->n_cells;
  if (2 * total > 0x7FFFFFFFull) return -1;  // the bounds are 32-bit
  auto* ptrs = static_cast<hash_cell**>(src.alloc(total * sizeof(hash_cell*)));
  if (ptrs == nullptr) return EC_OUT_OF_MEMORY;
  auto* cells = static_cast<hash_cell*>(src.alloc(total * sizeof(hash_cell)));
  if (cells == nullptr) {
    src.free(ptrs);
    return EC_OUT_OF_MEMORY;
  }
  // The new pointer slots start null, whereas dhash_reset points each slot at its own cell.
  std::memset(ptrs, 0, total * sizeof(hash_cell*));
  std::memset(cells, 0, total * sizeof(hash_cell));
  u32 idx = t->last_seg + 1u;
  t->ptrs[idx] = ptrs;
  t->cells[idx] = cells;
  // Growing from 1024 cells for the first time, bounds[1] stays 1024 and bounds[2] becomes 2048;
  // n_cells and level follow, which keeps n_cells == 2^level.
  t->bounds[idx] = static_cast<i32>(total);
  t->bounds[idx + 1] = static_cast<i32>(2 * total);
  t->n_cells = static_cast<u32>(2 * total);
  t->level++;
  t->last_seg = static_cast<u16>(idx);
  return 0;
}

}  // namespace

dhash* dhash_create(qzenv* env, u32 n, u32 m) {
  return create({env, DHASH_MEM_SESS, nullptr, nullptr}, n, m);
}

dhash* dhash_create_in_heap(qzenv* env, mem_heap* heap, u32 n, u32 m) {
  return create({env, DHASH_MEM_HEAP, heap, nullptr}, n, m);
}

dhash* dhash_create_in_memobj(qzenv* env, rt_memobj* obj, u32 n, u32 m) {
  return create({env, DHASH_MEM_MEMOBJ, nullptr, obj}, n, m);
}

// Empties the table at its present size: segments added by extend are kept.
void dhash_reset(dhash* t) {
  for (u32 s = 0; s <= t->last_seg; ++s) {
    u32 size = static_cast<u32>(t->bounds[s + 1] - t->bounds[s]);
    std::memset(t->cells[s], 0, u64{size} * sizeof(hash_cell));
    for (u32 j = 0; j < size; ++j) t->ptrs[s][j] = &t->cells[s][j];
  }
}

i32 dhash_extend_low_for_normal(qzenv* env, dhash* t) {
  return extend({env, DHASH_MEM_SESS, nullptr, nullptr}, t);
}

i32 dhash_extend_low_for_heap(qzenv* env, dhash* t, mem_heap* heap) {
  return extend({env, DHASH_MEM_HEAP, heap, nullptr}, t);
}

i32 dhash_extend_low_for_memobj(qzenv* env, dhash* t, rt_memobj* obj) {
  return extend({env, DHASH_MEM_MEMOBJ, nullptr, obj}, t);
}

i32 dhash_extend_low(qzenv* env, dhash* t) {
  switch (t->mem_kind) {
    case DHASH_MEM_SESS:
      return dhash_extend_low_for_normal(env, t);
    case DHASH_MEM_HEAP:
      return dhash_extend_low_for_heap(env, t, t->heap);
    default:
      return dhash_extend_low_for_memobj(env, t, t->memobj);
  }
}

void dhash_table_free(qzenv* env, dhash* t) {
  if (t == nullptr) return;
  // Blocks go back through mem_free, so this suits only tables made by dhash_create.
  release_all({env, DHASH_MEM_SESS, nullptr, nullptr}, t);
}

void dhash_table_free_by_memobj(qzenv* env, dhash* t, rt_memobj* obj) {
  if (t == nullptr || obj == nullptr || obj->ctx == nullptr || obj->free == nullptr) return;
  release_all({env, DHASH_MEM_MEMOBJ, nullptr, obj}, t);
}

// ---- dhash2 ----

namespace {

// The holder that receives the new generation and the which it reports.
void** target_holder(void** a, void** b, i32* which_out) {
  // The reported value names the holder of the old generation, 1 for a and 2 for b, as old_holder
  // reads it back. With both holders occupied b is chosen and later overwritten, so the old one
  // has to be cleaned before the next extension.
  if (*a != nullptr) {
    *which_out = 1;
    return b;
  }
  *which_out = 2;
  return a;
}

bool doubled_size(const hash_table* old, u32* n) {
  if (old->n_cells > 0x3FFFFFFFu) return false;
  *n = old->n_cells * 2;
  return true;
}

}  // namespace

hash_table* dhash2_extend_in_heap(qzenv* env, hash_table* old, void** a, void** b, i32, i32* which) {
  u32 n = 0;
  if (!doubled_size(old, &n)) return nullptr;
  i32 w = 0;
  void** holder = target_holder(a, b, &w);
  mem_heap* heap = mem_heap_create_low(env, nullptr, nullptr, DHASH2_HEAP_SIZE, nullptr, SRC_TAG, __LINE__, 1);
  if (heap == nullptr) return nullptr;
  hash_table* t = hash_create_in_heap(env, heap, n);
  if (t == nullptr) {
    // The table lives inside the new heap, so freeing the heap disposes of it whole. The holder
    // and *which are still unwritten, and the caller can carry on with the old table.
    mem_heap_free(env, heap);
    return nullptr;
  }
  *holder = heap;
  *which = w;
  qz_hash_reset(t);
  return t;
}

hash_table* dhash2_extend_in_memobj(qzenv* env, hash_table* old, void** a, void** b, i32, i32* which) {
  u32 n = 0;
  if (!doubled_size(old, &n)) return nullptr;
  i32 w = 0;
  void** holder = target_holder(a, b, &w);
  // The holder not chosen belongs to the old generation, if there is one; its limit type is
  // carried over to the new object.
  void* other = holder == a ? *b : *a;
  rt_memobj* obj = rt_memobj_heap_create_fast_ex(env, nullptr, DHASH2_HEAP_SIZE, nullptr, 1, SRC_TAG, __LINE__);
  if (obj == nullptr) return nullptr;
  if (other != nullptr) rt_memobj_set_limit_type(obj, rt_memobj_get_limit_type(static_cast<rt_memobj*>(other)));
  hash_table* t = hash_create_in_memobj(env, obj, n);
  if (t == nullptr) {
    rt_memobj_destroy(env, obj);
    return nullptr;
  }
  *holder = obj;
  *which = w;
  qz_hash_reset(t);
  return t;
}

hash_table* dhash2_extend_in_mem(qzenv* env, hash_table* old, void**, void**, i32, i32*) {
  u32 n = 0;
  if (!doubled_size(old, &n)) return nullptr;
  hash_table* t = qz_hash_create(env, n, SRC_TAG, __LINE__);
  if (t != nullptr) qz_hash_reset(t);
  return t;
}

hash_table* dhash2_extend_low(qzenv* env, hash_table* old, void** a, void** b, i32 type, i32* which) {
  if (type == DHASH2_MEM_HEAP) return dhash2_extend_in_heap(env, old, a, b, type, which);
  if (type == DHASH2_MEM_MEMOBJ) return dhash2_extend_in_memobj(env, old, a, b, type, which);
  return dhash2_extend_in_mem(env, old, a, b, type, which);
}

namespace {
void** old_holder(void** a, void** b, i32 which) {
  return which == 1 ? a : b;
}
}  // namespace

void dhash2_clean_old_after_rehash_for_heap(qzenv* env, void** a, void** b, i32 which, i32) {
  void** h = old_holder(a, b, which);
  mem_heap_free(env, static_cast<mem_heap*>(*h));
  *h = nullptr;
}

void dhash2_clean_old_after_rehash_for_memobj(qzenv* env, void** a, void** b, i32 which, i32) {
  void** h = old_holder(a, b, which);
  if (*h != nullptr) rt_memobj_destroy(env, static_cast<rt_memobj*>(*h));
  *h = nullptr;
}

void dhash2_clean_old_after_rehash_for_normal(qzenv*, void** a, void** b, i32 which, i32) {
  void** h = old_holder(a, b, which);
  if (*h != nullptr) os_free(*h);
  *h = nullptr;
}

// Call this only after the entries have been moved, because a heap or memory object takes the old
// header and cells with it. A wrong which would release the new generation instead.
void dhash2_clean_old_after_rehash(qzenv* env, void** a, void** b, i32 which, i32 type) {
  if (type == DHASH2_MEM_HEAP) {
    dhash2_clean_old_after_rehash_for_heap(env, a, b, which, type);
  } else if (type == DHASH2_MEM_MEMOBJ) {
    dhash2_clean_old_after_rehash_for_memobj(env, a, b, which, type);
  } else {
    dhash2_clean_old_after_rehash_for_normal(env, a, b, which, type);
  }
}
