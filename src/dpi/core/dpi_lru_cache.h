// A process-wide cache of the client: a hash table of entries chained by
// their hash_next, an LRU list from the oldest to the newest entry (older,
// newer), a count and a mutex.  The column-key cache of the sessions and
// the private-key cache of column encryption are two of them.  Every
// function takes the cache's mutex as held (init and deinit excepted,
// which run under the library's start interlock).
#pragma once

#include <cstring>

#include "os/os_mutex.h"
#include "qz/base.h"
#include "qz/container.h"
#include "qz/os.h"

namespace dpi_lru {

template <typename T>
struct cache {
  hash_table* table;
  u32 count;
  T* oldest;
  T* newest;
  os_mutex2 mutex;
  bool live;
};

// An entry's cell: its fold XOR 0x62946a4f, modulo the cells.
template <typename T>
T** cell_of(cache<T>* c, u32 fold) {
  constexpr u32 HASH_MIX = 0x62946a4fu;
  return reinterpret_cast<T**>(&c->table->cells[(fold ^ HASH_MIX) % c->table->n_cells].head);
}

template <typename T>
void chain_remove(T** head, T* e) {
  for (T** p = head; *p != nullptr; p = &(*p)->hash_next) {
    if (*p == e) {
      *p = e->hash_next;
      e->hash_next = nullptr;
      return;
    }
  }
}

template <typename T>
void lru_unlink(cache<T>* c, T* e) {
  if (e->older != nullptr) e->older->newer = e->newer; else c->oldest = e->newer;
  if (e->newer != nullptr) e->newer->older = e->older; else c->newest = e->older;
  e->older = e->newer = nullptr;
}

template <typename T>
void lru_append(cache<T>* c, T* e) {
  e->older = c->newest;
  e->newer = nullptr;
  if (c->newest != nullptr) c->newest->newer = e; else c->oldest = e;
  c->newest = e;
}

template <typename T>
void lru_touch(cache<T>* c, T* e) {
  if (c->newest == e) return;
  lru_unlink(c, e);
  lru_append(c, e);
}

// Links a new entry into cell `fold` as the newest.
template <typename T>
void insert(cache<T>* c, T* e, u32 fold) {
  ++c->count;
  lru_append(c, e);
  T** head = cell_of(c, fold);
  e->hash_next = *head;
  *head = e;
}

// Unlinks entry e of cell `fold` from the table and the list.
template <typename T>
void remove(cache<T>* c, T* e, u32 fold) {
  chain_remove(cell_of(c, fold), e);
  lru_unlink(c, e);
  --c->count;
}

// Once the cache holds more than `most` entries, the oldest goes when it is
// not the entry just added (`fresh`) and no one holds it (use_count): it is
// unlinked and returned for the caller to free after the mutex; else NULL.
template <typename T, typename F>
T* evict_oldest(cache<T>* c, u32 most, const T* fresh, F fold_of) {
  T* old = c->oldest;
  if (c->count <= most || old == fresh || __atomic_load_n(&old->use_count, __ATOMIC_ACQUIRE) >= 1) return nullptr;
  remove(c, old, fold_of(old));
  return old;
}

// The entry a lookup found meanwhile (`found`, made the newest), else the
// new entry *fresh linked in as the newest (*fresh is then NULL: the cache
// holds it), pinned either way; *evicted gets the entry evict_oldest gave
// up, or NULL.  The caller frees *fresh and *evicted after the mutex.
template <typename T, typename F>
T* keep_pinned(cache<T>* c, T* found, T** fresh, u32 most, F fold_of, T** evicted) {
  *evicted = nullptr;
  T* e = found;
  if (e != nullptr) {
    lru_touch(c, e);
  } else {
    e = *fresh;
    *fresh = nullptr;
    insert(c, e, fold_of(e));
    *evicted = evict_oldest(c, most, e, fold_of);
  }
  os_interlock_inc(&e->use_count);
  return e;
}

// The steps of cache C across a fork (os/os_fork.h): its mutex is held
// when the cache exists (it starts and stops with the library, under its
// start interlock, which the fork holds first) and given back on both
// sides.  In the child runs only the thread that forked, which held no
// pin (a pin lasts within one call inside the library): the pins of the
// parent's other threads, which no thread gives back there, are dropped
// first, so that the entries they held can leave.
template <typename T, cache<T>* C>
struct fork_steps {
  static inline bool held = false;
  static void take() {
    held = C->live;
    if (held) os_mutex2_enter(&C->mutex);
  }
  static void give() {
    if (held) os_mutex2_exit(&C->mutex);
  }
  static void child() {
    if (held)
      for (T* e = C->oldest; e != nullptr; e = e->newer) e->use_count = 0;
    give();
  }
};

// An empty cache of `cells` cells: true, or false with nothing left behind.
template <typename T>
bool init(cache<T>* c, u32 cells) {
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->table = hash_create_from_os(cells);
  if (c->table == nullptr) return false;
  if (os_mutex2_create_with_desc(&c->mutex, nullptr) == 0) {
    hash_table_free_from_os(c->table);
    c->table = nullptr;
    return false;
  }
  c->live = true;
  return true;
}

// Frees every entry (free_one), the table and the mutex; nothing for a
// cache that is not live.
template <typename T, typename F>
void deinit(cache<T>* c, F free_one) {
  if (!c->live) return;
  for (T* e = c->oldest; e != nullptr;) {
    T* next = e->newer;
    free_one(e);
    e = next;
  }
  hash_table_free_from_os(c->table);
  os_mutex2_free_with_desc(&c->mutex, nullptr);
  std::memset(static_cast<void*>(c), 0, sizeof *c);
}

// The count, read under the mutex; 0 for a cache that is not live.
template <typename T>
u32 count_of(cache<T>* c) {
  if (!c->live) return 0;
  os_mutex2_enter(&c->mutex);
  const u32 n = c->count;
  os_mutex2_exit(&c->mutex);
  return n;
}

}  // namespace dpi_lru
