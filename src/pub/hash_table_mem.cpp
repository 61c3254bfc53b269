// Hash-table constructors and releases over heaps and memory objects.
#include <cstring>

#include "os/os_mem.h"
#include "pub/hash_table.h"
#include "knl/mem_heap.h"
#include "qz/mem.h"

namespace {

// Places hash tables in memory heaps and memory objects, with the caller's count either raised to
// a prime or used unchanged. Heap tables take header and cells as two allocations, while object
// tables take one block that a single free returns. Grouped tables add a separate flag block and
// leave their cells uncleared, relying on the flags to mark which groups may be read. Failed
// allocations and zero cell counts come back as null.
constexpr u64 HEADER_BYTES = sizeof(hash_table);
constexpr u64 CELL_BYTES = sizeof(hash_cell);

inline void* heap_alloc(qzenv* env, mem_heap* heap, u64 n) {
  // Larger sizes fail here, before the cast to 32 bits could cut them down.
  if (n > MEM_HEAP_MAX_TOP) return nullptr;
  return mem_heap_alloc_inline(env, heap, static_cast<u32>(n), __FILE__, __LINE__);
}

inline void* obj_alloc(qzenv* env, rt_memobj* obj, u64 n) {
  if (obj == nullptr || obj->alloc == nullptr) return nullptr;
  return obj->alloc(env, obj->ctx, n, __FILE__, __LINE__);
}

inline void obj_free(qzenv* env, rt_memobj* obj, void* p) {
  // When the object has no free call or no context, nothing happens and the block stays with the
  // object.
  if (p && obj && obj->free && obj->ctx) obj->free(env, obj->ctx, p);
}

void set_header(hash_table* t, u32 n_cells, hash_cell* cells) {
  std::memset(t, 0, sizeof(*t));
  t->n_cells = n_cells;
  t->cells = cells;
}

hash_table* in_heap(qzenv* env, mem_heap* heap, u32 n_cells) {
  if (heap == nullptr || n_cells == 0) return nullptr;
  auto* t = static_cast<hash_table*>(heap_alloc(env, heap, HEADER_BYTES));
  if (t == nullptr) return nullptr;
  auto* cells = static_cast<hash_cell*>(heap_alloc(env, heap, CELL_BYTES * n_cells));
  // The header already taken stays in the heap until the heap itself is freed.
  if (cells == nullptr) return nullptr;
  // A heap that does not clear its blocks leaves old contents behind.
  if (!heap->zero_fill) std::memset(cells, 0, CELL_BYTES * n_cells);
  set_header(t, n_cells, cells);
  return t;
}

// Header and cells in one block of the object; cleared=false leaves the
// cells as they are.
hash_table* in_obj(qzenv* env, rt_memobj* obj, u32 n_cells, bool clear) {
  if (n_cells == 0) return nullptr;
  auto* t = static_cast<hash_table*>(obj_alloc(env, obj, HEADER_BYTES + CELL_BYTES * n_cells));
  if (t == nullptr) return nullptr;
  auto* cells = reinterpret_cast<hash_cell*>(reinterpret_cast<u8*>(t) + HEADER_BYTES);
  // An object that zero-initialises its memory has already cleared the cells, so a second pass is
  // saved.
  if (clear && !rt_memobj_is_zero_init(obj)) std::memset(cells, 0, CELL_BYTES * n_cells);
  set_header(t, n_cells, cells);
  return t;
}

hash_table* grouped(qzenv* env, rt_memobj* obj, u32 n_cells, u32 g) {
  // Only the flags need a known start: 1117 cells with g = 8 mean 140 flag bytes to clear instead
  // of 17872 bytes of cells. In return, whoever sets a group's flag must have cleared that group's
  // cells first.
  hash_table* t = in_obj(env, obj, n_cells, false);
  if (t == nullptr) return nullptr;
  u32 n_flags = hash_group_flag_count(n_cells, g);
  auto* flags = static_cast<u8*>(obj_alloc(env, obj, n_flags));
  if (flags == nullptr) {
    obj_free(env, obj, t);
    return nullptr;
  }
  if (!rt_memobj_is_zero_init(obj)) std::memset(flags, 0, n_flags);
  hash_table_set_groups(t, g, flags);
  return t;
}

// The public callers choose cells of 8 or 4 bytes. The cells are not cleared here, so unless the
// object zero-initialises its memory the caller must set them before the first lookup.
hash_table5* small_cells(qzenv* env, rt_memobj* obj, u32 n_cells, u64 cell_bytes) {
  if (n_cells == 0) return nullptr;
  auto* t = static_cast<hash_table5*>(obj_alloc(env, obj, sizeof(hash_table5) + cell_bytes * n_cells));
  if (t == nullptr) return nullptr;
  t->n_cells = n_cells;
  t->zero = 0;
  t->cells = t + 1;
  return t;
}

}  // namespace

hash_table* hash_create_in_heap(qzenv* env, mem_heap* heap, u32 n) {
  return in_heap(env, heap, qz_hash_find_prime(n));
}

hash_table* hash_create_in_heap_without_prime(qzenv* env, mem_heap* heap, u32 n_cells) {
  return in_heap(env, heap, n_cells);
}

hash_table* hash_create_in_memobj(qzenv* env, rt_memobj* obj, u32 n) {
  return in_obj(env, obj, qz_hash_find_prime(n), true);
}

hash_table* hash_create_in_memobj_ex(qzenv* env, rt_memobj* obj, u32 n, i32 use_prime) {
  return in_obj(env, obj, use_prime ? qz_hash_find_prime(n) : n, true);
}

hash_table* hash_create_in_memobj_after_dhash(qzenv* env, rt_memobj* obj, u32 n_cells) {
  return in_obj(env, obj, n_cells, true);
}

hash_table* hash_create_in_memobj_v2(qzenv* env, rt_memobj* obj, u32 n, u32 g) {
  // A g of 0 selects the ungrouped form, whose cells are cleared at once.
  if (g == 0) return hash_create_in_memobj(env, obj, n);
  return grouped(env, obj, qz_hash_find_prime(n), g);
}

hash_table* hash_create_in_memobj_v2_without_prime(qzenv* env, rt_memobj* obj, u32 n_cells, u32 g) {
  if (g == 0) return hash_create_in_memobj_ex(env, obj, n_cells, 0);
  return grouped(env, obj, n_cells, g);
}

hash_table5* hash_create_in_memobj_with_hash5(qzenv* env, rt_memobj* obj, u32 n_cells) {
  return small_cells(env, obj, n_cells, 8);
}

hash_table5* hash_create_in_memobj_with_hash6(qzenv* env, rt_memobj* obj, u32 n_cells) {
  return small_cells(env, obj, n_cells, 4);
}

u8* hash_cell_conflict_flag_create(qzenv* env, rt_memobj* obj, u32 n) {
  // Widened before the addition, so n = 0xFFFFFFFF asks for 2^32 bytes instead of wrapping to 0.
  u64 bytes = static_cast<u64>(n) + 1;
  auto* flags = static_cast<u8*>(obj_alloc(env, obj, bytes));
  if (flags) std::memset(flags, 0xFF, bytes);
  return flags;
}

// Only the low byte of source selects the allocator, so 0x105 acts as 5. obj must be a mem_heap
// for 3 and an rt_memobj for 5, and is ignored for 1 and 2. The block does not record its source,
// so the caller has to remember it for the release.
void* hash_malloc_ex(qzenv* env, u32 source, void* obj, u64 n, const char* file, i32 line) {
  switch (source & 0xFF) {
    case 1:
      return os_malloc(n);
    case 2:
      return n > 0xFFFFFFFFull ? nullptr : mem_malloc_ex(env, static_cast<u32>(n), file, line);
    case 3:
      if (obj == nullptr || n > MEM_HEAP_MAX_TOP) return nullptr;
      return mem_heap_alloc_inline(env, static_cast<mem_heap*>(obj), static_cast<u32>(n), file, line);
    case 5: {
      auto* o = static_cast<rt_memobj*>(obj);
      if (o == nullptr || o->alloc == nullptr) return nullptr;
      return o->alloc(env, o->ctx, n, file, line);
    }
    default:
      return nullptr;
  }
}

void hash_table_free_by_memobj(qzenv* env, hash_table* table, rt_memobj* obj) { obj_free(env, obj, table); }

void hash_free5(qzenv* env, rt_memobj* obj, hash_table5* table) { obj_free(env, obj, table); }

void hash_free6(qzenv* env, rt_memobj* obj, hash_table5* table) { obj_free(env, obj, table); }
