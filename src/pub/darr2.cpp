// Segmented dynamic array and the hash table paired with one.  Invariants:
// element i lives in segment i / per at slot i mod per; segments before
// cur are full, cur holds used elements, segments after cur are spares;
// count == (index of cur) x per + used whenever cur is set.
#include "pub/darr2.h"

#include <pthread.h>

#include <cstring>

#include "elog/elog.h"
#include "qz/elog.h"

// Stores elements in linked segments of fixed capacity, so growth never moves an element and
// pointers to slots survive later appends. darr2_extend_ex hands out the next slot, moving to a
// spare segment before allocating a new one, and darr2_trim turns the tail back into spares. An
// iterator walks the same list up to the count it saw at its start. hash_create3_ex joins such an
// array with a hash table and a spin lock, which callers must take themselves.
static_assert(sizeof(darr2_seg) == 32, "a segment header is 32 bytes");
static_assert(sizeof(pthread_spinlock_t) <= sizeof(uint64_t), "the spin lock fits its field");

namespace {

void* src_alloc(qzenv* env, rt_memobj* mem, u64 n, const char* file, i32 line) {
  if (mem != nullptr) return mem->alloc(env, mem->ctx, n, file, line);
  // mem_malloc_ex gets a 32-bit size, so a larger request is refused instead of being cut down.
  if (n > 0xFFFFFFFFull) return nullptr;
  return mem_malloc_ex(env, static_cast<u32>(n), file, line);
}

void src_free(qzenv* env, rt_memobj* mem, void* p) {
  if (p == nullptr) return;
  if (mem == nullptr) {
    mem_free(env, p);
  } else if (mem->ctx != nullptr && mem->free != nullptr) {
    // When the memory object has no ctx or no free function, nothing is released here.
    mem->free(env, mem->ctx, p);
  }
}

inline u8* first_slot(darr2_seg* s) {
  return reinterpret_cast<u8*>(s + 1);
}

inline u64 slots_bytes(const darr2* a) {
  // Multiplied in 64 bits: 65,536 slots of 65,536 bytes would wrap to 0 in 32.
  return u64{a->per_seg} * a->elem_size;
}

// Makes s the segment receiving elements, from its first slot.
void enter(darr2* a, darr2_seg* s) {
  a->cur = s;
  a->next_slot = first_slot(s);
  a->used = 0;
  // Clearing on entry also covers a reused spare, which may still hold trimmed elements.
  if (a->zero_fill) std::memset(first_slot(s), 0, slots_bytes(a));
}

darr2_seg* nth_seg(const darr2* a, u32 n) {
  darr2_seg* s = a->first;
  while (s != nullptr && n-- > 0) s = s->next;
  return s;
}

}  // namespace

// No segment is allocated until the first extend. The array keeps mem and uses it for later
// segments, so mem must outlive it.
darr2* darr2_create_ex(qzenv* env, rt_memobj* mem, u32 per_seg, u32 elem_size, i32 zero_fill, const char* file,
                       i32 line) {
  if (per_seg == 0 || elem_size == 0) return nullptr;
  auto* a = static_cast<darr2*>(src_alloc(env, mem, sizeof(darr2), file, line));
  if (a == nullptr) return nullptr;
  std::memset(a, 0, sizeof *a);
  a->mem = mem;
  a->per_seg = per_seg;
  a->elem_size = elem_size;
  a->zero_fill = zero_fill;
  return a;
}

void* darr2_extend_ex(qzenv* env, darr2* a, const char* file, i32 line) {
  // With 4 slots a segment, the fifth element finds used at 4 and moves on to the next segment.
  if (a->cur == nullptr || a->used >= a->per_seg) {
    if (a->cur != nullptr && a->cur->next != nullptr) {
      enter(a, a->cur->next);
    } else if (a->cur == nullptr && a->first != nullptr) {
      enter(a, a->first);  // after a trim to 0 of an array that had segments
    } else {
      auto* s = static_cast<darr2_seg*>(src_alloc(env, a->mem, sizeof(darr2_seg) + slots_bytes(a), file, line));
      // Nothing has been linked or counted yet, so a failed allocation leaves the array as it was.
      if (s == nullptr) return nullptr;
      s->reserved[0] = s->reserved[1] = 0;
      s->prev = a->last;
      s->next = nullptr;
      if (a->last) {
        a->last->next = s;
      } else {
        a->first = s;
      }
      a->last = s;
      a->n_segs++;
      enter(a, s);
    }
  }
  u8* slot = a->next_slot;
  a->next_slot += a->elem_size;
  a->used++;
  a->count++;
  // Runs after any zero fill, and before darr2_put_ex copies its source over the whole slot.
  if (a->init) a->init(slot);
  return slot;
}

void* darr2_put_ex(qzenv* env, darr2* a, const void* src, const char* file, i32 line) {
  void* slot = darr2_extend_ex(env, a, file, line);
  if (slot != nullptr) std::memcpy(slot, src, a->elem_size);
  return slot;
}

void* darr2_get(darr2* a, u32 index) {
  // Also covers the empty array. With 4 slots a segment, index 9 leads to segment 2, slot 1, after
  // a walk from the first segment.
  if (index >= a->count) return nullptr;
  darr2_seg* s = nth_seg(a, index / a->per_seg);
  return first_slot(s) + u64{index % a->per_seg} * a->elem_size;
}

void* darr2_set(qzenv*, darr2* a, u32 index, const void* src) {
  void* slot = darr2_get(a, index);
  if (slot != nullptr) std::memcpy(slot, src, a->elem_size);
  return slot;
}

// Frees no memory. With 4 slots a segment, cutting 10 elements to 5 makes segment 1 current with
// one used slot and leaves segment 2 as a spare.
void darr2_trim(qzenv*, darr2* a, u32 n) {
  if (n >= a->count) return;
  darr2_seg* s = nth_seg(a, n / a->per_seg);
  a->cur = s;
  a->used = n % a->per_seg;
  a->count = n;
  a->next_slot = first_slot(s) + u64{a->used} * a->elem_size;
  // Only the rest of this segment needs clearing now; later spares are cleared when they are
  // entered.
  if (a->zero_fill) std::memset(a->next_slot, 0, u64{a->per_seg - a->used} * a->elem_size);
}

// The array stays usable: its sizes, allocator and init function are kept, and the next extend
// allocates a first segment again.
void darr2_clear(qzenv* env, darr2* a) {
  darr2_seg* s = a->first;
  a->first = a->last = a->cur = nullptr;
  a->next_slot = nullptr;
  a->used = a->count = a->n_segs = 0;
  while (s != nullptr) {
    // The link lives inside the block being freed, so it has to be read first.
    darr2_seg* next = s->next;
    src_free(env, a->mem, s);
    s = next;
  }
}

void darr2_free(qzenv* env, darr2* a) {
  if (a == nullptr) return;
  darr2_clear(env, a);
  src_free(env, a->mem, a);
}

void darr2_init_fun(darr2* a, darr2_init_fn init, void* value) {
  a->init = init;
  a->init_value = value;
}

void darr2_itr_init(qzenv*, darr2_itr* it, darr2* a) {
  it->arr = a;
  // Elements appended after this point are not returned.
  it->count = a->count;
  it->seg = a->first;
  it->next_slot = a->first ? first_slot(a->first) : nullptr;
  it->index = 0;
  it->handed = 0;
  // Resets the filter, so darr2_itr_init_fun has to be called after this.
  it->filter = nullptr;
}

void* darr2_itr_next(darr2_itr* it) {
  const darr2* a = it->arr;
  for (;;) {
    if (it->seg != nullptr && it->index >= a->per_seg) {
      it->seg = it->seg->next;
      it->index = 0;
      it->next_slot = it->seg ? first_slot(it->seg) : nullptr;
    }
    if (it->seg == nullptr || it->handed >= it->count) return nullptr;
    u8* slot = it->next_slot;
    it->next_slot += a->elem_size;
    it->index++;
    // Filtered elements count too; otherwise the walk would run past the last element into unused
    // slots.
    it->handed++;
    if (it->filter == nullptr || it->filter(slot) == 0) return slot;
  }
}

// Expects an iterator at the start of a segment, since index is set and not added to. From a fresh
// one, 5 with 4 slots a segment gives segment 1, slot 1.
void darr2_itr_forward(darr2_itr* it, u32 k) {
  const darr2* a = it->arr;
  for (u32 n = k / a->per_seg; n > 0 && it->seg != nullptr; --n) it->seg = it->seg->next;
  it->index = k % a->per_seg;
  it->next_slot = it->seg ? first_slot(it->seg) + u64{it->index} * a->elem_size : nullptr;
  it->handed += k;
}

void darr2_itr_init_fun(darr2_itr* it, darr2_filter_fn filter) {
  it->filter = filter;
}

i32 darr_validate(void) {
  return 1;
}

// Only the array uses mem; the record and the table come from env. If any part cannot be
// allocated, the earlier ones are released and null is returned.
hash_table3* hash_create3_ex(qzenv* env, rt_memobj* mem, u32 n, u32 per_seg, u32 elem_size, const char* file,
                             i32 line) {
  auto* rec = static_cast<hash_table3*>(mem_malloc_ex(env, sizeof(hash_table3), file, line));
  if (rec == nullptr) return nullptr;
  std::memset(rec, 0, sizeof *rec);
  rec->table = qz_hash_create(env, n, file, line);
  rec->arr = rec->table ? darr2_create_ex(env, mem, per_seg, elem_size, 1, file, line) : nullptr;
  if (rec->arr == nullptr) {
    if (rec->table) qz_hash_table_free(env, rec->table);
    mem_free(env, rec);
    return nullptr;
  }
  int rc = pthread_spin_init(reinterpret_cast<pthread_spinlock_t*>(&rec->lock), PTHREAD_PROCESS_PRIVATE);
  if (rc != 0) {
    elog_st_report(ELOG_EVENT_CALL_FAILED, 2, "pthread_spin_init", rc);
    qz_sys_halt("pthread_spin_init is failed", -1);
  }
  return rec;
}

// Nobody may hold the lock or still use the record, as the array goes first, then the lock, the
// table and the record itself.
void hash_free3(qzenv* env, hash_table3* rec) {
  if (rec == nullptr) return;
  darr2_free(env, rec->arr);
  int rc = pthread_spin_destroy(reinterpret_cast<pthread_spinlock_t*>(&rec->lock));
  if (rc != 0) {
    elog_st_report(ELOG_EVENT_CALL_FAILED, 2, "pthread_spin_destroy", rc);
    qz_sys_halt("pthread_spin_destroy is failed", -1);
  }
  qz_hash_table_free(env, rec->table);
  mem_free(env, rec);
}
