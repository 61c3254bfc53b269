// Slice arrays and the {id, value} stack built on one.  Invariant of an
// array: with a cursor slice, 0 <= cur_idx < cur->capacity; slices are
// linked both ways from first to last and n_slices counts them.  The stack
// takes its mutex around push, pop, pop-min and size.
#include "pub/mem2_arr.h"

#include <cstring>

#include "qz/elog.h"

// Element data begins directly behind the head, at s + 1, so this size is also the offset that the
// capacity calculation subtracts.
static_assert(sizeof(mem2_slice) == 32, "a slice head is 32 bytes");
// mem2_stack_pop_min sizes its scratch buffer as n * 8 and relies on this.
static_assert(sizeof(mem2_stack_elem) == 8, "a stack element is 8 bytes");

namespace {

constexpr u32 PAGE_HEAD = 56;
constexpr const char* SRC_TAG = "pub/mem2_arr";

inline u8* slot(const mem2_arr* a, mem2_slice* s, u32 idx) {
  return s->data + u64{idx} * a->elem_size;
}

// The slice and index of position pos, or false beyond the last slice.
bool locate(const mem2_arr* a, u32 pos, mem2_slice** s_out, u32* idx_out) {
  // Slices may differ in capacity, so the position is reduced slice by slice. With capacities 4
  // and 4, position 5 becomes 5 - 4 = 1, index 1 of the second slice.
  for (mem2_slice* s = a->first; s; s = s->next) {
    if (pos < s->capacity) {
      *s_out = s;
      *idx_out = pos;
      return true;
    }
    pos -= s->capacity;
  }
  return false;
}

void lock(qzenv* env, mem2_stack* st) {
  os_mutex_enter_sess_wevt(env, &st->mutex, 0, MEM2_STACK_WAIT_ID, 1);
}

void unlock(mem2_stack* st) {
  os_mutex2_exit(&st->mutex);
}

}  // namespace

void mem2_arr_init(qzenv*, mem2_arr* a, u32 per_slice, u32 elem_size) {
  std::memset(a, 0, sizeof *a);
  a->elem_size = elem_size;
  // The page size is 0 until a host sets it, and the unsigned subtraction would wrap then;
  // page_cap stays 0 instead. A page of 8192 bytes and 8-byte elements give (8192 - 56) / 8 =
  // 1017.
  a->page_cap = (elem_size == 0 || g_buf_page_size <= PAGE_HEAD) ? 0 : (g_buf_page_size - PAGE_HEAD) / elem_size;
  a->per_slice = per_slice;
}

// Appends one slice at the end of the chain and leaves the cursor alone; a caller that wants to
// write there moves it itself.
mem2_slice* mem2_arr_slice_new(qzenv* env, mem2_arr* a) {
  u64 bytes = u64{a->per_slice} * a->elem_size + sizeof(mem2_slice);
  // The allocator takes a 32-bit size, so a larger product is refused before the cast could cut
  // it.
  if (bytes > 0xFFFFFFFFull) return nullptr;
  u32 usable = 0;
  auto* s = static_cast<mem2_slice*>(mem2_talloc_with_flinfo(env, static_cast<u32>(bytes), &usable, SRC_TAG, __LINE__));
  if (s == nullptr) return nullptr;
  // Keeps the subtraction below from wrapping should the reported length be smaller than the
  // request.
  if (usable < bytes) usable = static_cast<u32>(bytes);
  s->used = 0;
  // Spare room in the block becomes extra elements, so capacity can exceed per_slice. Ten 8-byte
  // elements ask for 112 bytes; if 128 are usable, the slice holds (128 - 32) / 8 = 12.
  s->capacity = a->elem_size ? (usable - static_cast<u32>(sizeof(mem2_slice))) / a->elem_size : 0;
  s->data = reinterpret_cast<u8*>(s + 1);
  s->prev = a->last;
  s->next = nullptr;
  if (a->last) {
    a->last->next = s;
  } else {
    a->first = s;
  }
  a->last = s;
  a->n_slices++;
  return s;
}

i32 mem2_arr_push(qzenv* env, mem2_arr* a, const void* elem) {
  if (a->elem_size == 0 || a->per_slice == 0) return -1;
  if (a->cur == nullptr) {
    // A null cursor is accepted only for an array without slices. After mem2_arr_fetch has run off
    // the end, slices still exist, and a push fails until the cursor is rewound.
    if (a->cur_idx != 0 || a->n_slices != 0) return -1;
    a->cur = mem2_arr_slice_new(env, a);
    if (a->cur == nullptr) return -1;
    a->cur_idx = 0;
  }
  std::memcpy(slot(a, a->cur, a->cur_idx), elem, a->elem_size);
  // The cursor moves on as soon as a slice fills, which keeps cur_idx below capacity for the next
  // call. Slices left over from earlier pops are reused before a new one is allocated.
  if (++a->cur_idx >= a->cur->capacity) {
    mem2_slice* next = a->cur->next ? a->cur->next : mem2_arr_slice_new(env, a);
    if (next == nullptr) {  // cannot happen past the halting allocator; stay on the last element
      a->cur_idx = a->cur->capacity - 1;
      return -1;
    }
    a->cur = next;
    a->cur_idx = 0;
  }
  return 0;
}

i32 mem2_arr_pop(qzenv*, mem2_arr* a, void* out) {
  if (a->cur == nullptr) return 100;
  if (a->cur_idx == 0) {
    if (a->cur->prev == nullptr) return 100;
    a->cur = a->cur->prev;
    // One past the end for a moment; the decrement below brings it to the last element of the
    // previous slice.
    a->cur_idx = a->cur->capacity;
  }
  a->cur_idx--;
  std::memcpy(out, slot(a, a->cur, a->cur_idx), a->elem_size);
  return 0;
}

// Reads forward. The result is the index inside the slice before the step, not the position in the
// whole array. Past the last slice the cursor becomes null, and further calls leave out untouched.
u32 mem2_arr_fetch(qzenv*, mem2_arr* a, void* out) {
  u32 before = a->cur_idx;
  if (a->cur == nullptr) return before;
  std::memcpy(out, slot(a, a->cur, a->cur_idx), a->elem_size);
  if (++a->cur_idx >= a->cur->capacity) {
    a->cur = a->cur->next;
    a->cur_idx = 0;
  }
  return before;
}

void mem2_arr_cur(qzenv*, mem2_arr* a, void* out) {
  if (a->cur != nullptr) std::memcpy(out, slot(a, a->cur, a->cur_idx), a->elem_size);
}

// Unlike mem2_arr_fetch, this never runs off the end: at the last slot it returns 0 and the cursor
// stays.
i32 mem2_arr_next(mem2_arr* a) {
  if (a->cur == nullptr) return 0;
  if (a->cur_idx + 1 < a->cur->capacity) {
    a->cur_idx++;
    return 1;
  }
  if (a->cur->next == nullptr) return 0;
  a->cur = a->cur->next;
  a->cur_idx = 0;
  return 1;
}

void mem2_arr_rewind(mem2_arr* a) {
  a->cur = a->first;
  a->cur_idx = 0;
}

i32 mem2_arr_is_rewinded(mem2_arr* a) {
  return a->cur == a->first && a->cur_idx == 0 ? 1 : 0;
}

i32 mem2_arr_cur_check(mem2_arr* a, u32 pos) {
  mem2_slice* s = nullptr;
  u32 idx = 0;
  return locate(a, pos, &s, &idx) && s == a->cur && idx == a->cur_idx ? 1 : 0;
}

void* mem2_arr_get(mem2_arr* a, u32 pos) {
  mem2_slice* s = nullptr;
  u32 idx = 0;
  return locate(a, pos, &s, &idx) ? slot(a, s, idx) : nullptr;
}

// Counts the slots of all slices, whether or not anything was pushed into them.
u32 mem2_arr_get_size(mem2_arr* a) {
  u32 n = 0;
  for (mem2_slice* s = a->first; s; s = s->next) n += s->capacity;
  return n;
}

mem2_slice* mem2_arr_last_slice(mem2_arr* a) {
  return a->last;
}

// Gives back up to n slots, but only as whole slices from the end and never the cursor's slice.
// With capacities 4, 4, 4, the cursor in the first and n = 6, one slice goes and the remaining 2
// are too few for another.
i32 mem2_arr_shrink(qzenv* env, mem2_arr* a, u32 n) {
  while (a->last != nullptr && n >= a->last->capacity && a->last != a->cur) {
    n -= a->last->capacity;
    mem2_slice_free(env, a, a->last);
  }
  return 1;
}

// Unlinks and releases s without looking at the cursor, so a caller freeing the cursor's slice
// must reset cur afterwards.
void mem2_slice_free(qzenv* env, mem2_arr* a, mem2_slice* s) {
  if (s->prev) {
    s->prev->next = s->next;
  } else {
    a->first = s->next;
  }
  if (s->next) {
    s->next->prev = s->prev;
  } else {
    a->last = s->prev;
  }
  a->n_slices--;
  mem2_tfree(env, s);
}

void mem2_arr_clear(qzenv* env, mem2_arr* a) {
  while (a->last != nullptr && a->last != a->first) mem2_slice_free(env, a, a->last);
  if (a->first) a->first->used = 0;
  a->cur = a->first;
  a->cur_idx = 0;
}

void mem2_arr_destroy(qzenv* env, mem2_arr* a) {
  while (a->last != nullptr) mem2_slice_free(env, a, a->last);
  a->cur = nullptr;
  a->cur_idx = 0;
}

i32 mem2_arr_is_empty(mem2_arr* a) {
  for (mem2_slice* s = a->first; s; s = s->next) {
    if (s->used != 0) return 0;
  }
  return 1;
}

i32 mem2_arr_is_full(mem2_arr* a) {
  return a->last == nullptr || a->last->used == a->last->capacity ? 1 : 0;
}

// ---- stacks ----

void mem2_stack_init(qzenv* env, mem2_stack* st, u32 per_slice) {
  st->count = 0;
  mem2_arr_init(env, &st->arr, per_slice, sizeof(mem2_stack_elem));
  os_mutex2_create(&st->mutex);
  os_mutex2_set_level(&st->mutex, MEM2_STACK_LOCK_LEVEL);
  st->on = 1;
}

void mem2_stack_destroy(qzenv* env, mem2_stack* st) {
  st->on = 0;
  mem2_arr_destroy(env, &st->arr);
  os_mutex2_free(&st->mutex);
}

void mem2_stack_clear(qzenv* env, mem2_stack* st) {
  mem2_arr_clear(env, &st->arr);
  st->count = 0;
}

i32 mem2_stack_get_size(mem2_stack* st) {
  lock(nullptr, st);
  i32 n = st->count;
  unlock(st);
  return n;
}

// Takes no mutex; the caller holds it. The count rises only when the array accepted the element.
void mem2_stack_push_low(qzenv* env, mem2_stack* st, const mem2_stack_elem* e) {
  if (mem2_arr_push(env, &st->arr, e) == 0) st->count++;
}

i32 mem2_stack_push(qzenv* env, mem2_stack* st, const mem2_stack_elem* e) {
  // A stack that is switched off drops the element and still returns 0.
  if (st->on == 0) return 0;
  lock(env, st);
  mem2_stack_push_low(env, st, e);
  unlock(st);
  return 0;
}

namespace {

constexpr mem2_stack_elem NONE = {0xFFFF, 0, 0xFFFFFFFFu};

}  // namespace

i32 mem2_stack_pop(qzenv* env, mem2_stack* st, mem2_stack_elem* out) {
  *out = NONE;
  lock(env, st);
  i32 rc = 100;
  if (st->count > 0) {
    st->count--;
    mem2_arr_pop(env, &st->arr, out);
    rc = 0;
  }
  unlock(st);
  return rc;
}

i32 mem2_stack_pop_min(qzenv* env, mem2_stack* st, mem2_stack_elem* out) {
  *out = NONE;
  lock(env, st);
  if (st->count <= 0) {
    unlock(st);
    return 100;
  }
  u32 n = static_cast<u32>(st->count);
  auto* buf = static_cast<mem2_stack_elem*>(mem_malloc_ex(env, n * 8u, SRC_TAG, __LINE__));
  if (buf == nullptr) {
    // mem2_stack_pop takes the mutex itself, so it must be released first.
    unlock(st);
    elog_report_ex(EL_WARNING, "mem2_stack_pop_min out of memory, pop stack top");
    return mem2_stack_pop(env, st, out);
  }
  // Pop from the top; entry k is stack position k (0 = bottom).
  bool have = false;
  for (u32 i = n; i-- > 0;) {
    mem2_arr_pop(env, &st->arr, &buf[i]);
    // The have flag lets the first element win even if its value is 0xFFFFFFFF, which is not below
    // the preset. The strict comparison keeps the element nearest the top among equal values.
    if (!have || buf[i].value < out->value) {
      *out = buf[i];
      have = true;
    }
  }
  // mem2_stack_push_low counts each returned element again, so the count restarts from zero.
  st->count = 0;
  // Refilling starts with the former top, so the survivors end up in reverse order: 5, 2, 7 from
  // the bottom gives out 2 and leaves 7, 5. The pops freed no slices, so these pushes find their
  // room in place.
  for (u32 k = n; k-- > 0;) {
    if (buf[k].id == out->id && buf[k].value == out->value) continue;
    mem2_stack_push_low(env, st, &buf[k]);
  }
  unlock(st);
  mem_free(env, buf);
  return 0;
}
