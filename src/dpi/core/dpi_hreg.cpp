// The live-handle registry: 64 shards, each an open-addressing table of
// (pointer, kind) pairs with linear probing and backward-shift removal,
// guarded by the shard's own mutex, with the shard's condition variable
// for a release that waits for the pins of its pair to be given back.  No
// other lock is taken under a shard's mutex.  Tables grow by doubling at
// half load, so an entry moves: a waiter looks its pair up again after
// every wait.  Their memory comes straight from the C allocator: the
// registry serves handles before and after the library's memory objects
// exist.
//
// Across a fork the shards are frozen (os/os_fork.h): every shard's mutex
// is taken and given back in turn with the registry marked frozen, and a
// thread that takes one while it is marked waits for the fork to end.  The
// child also starts each shard's mutex and condition variable afresh,
// since the parent's threads that hold or wait on them do not exist there.
#include "dpi/core/dpi_hreg.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "os/os_fork.h"

namespace {

constexpr u32 SHARDS = 64;
constexpr u64 FIRST_CAP = 32;
constexpr i32 KINDS = 9;
constexpr u32 HELD_MAX = 32;

struct entry {
  uintptr_t key;  // 0: empty slot
  i32 kind;
  u32 pins;       // threads that pin the pair
  u8 dead;        // released: no pin is given any more
  u32 gen;        // the fork generation that made the handle (os/os_fork.h)
};

struct alignas(64) shard {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  entry* slots = nullptr;
  u64 cap = 0;  // a power of two, or 0
  u64 used = 0;
};

shard g_shards[SHARDS];
std::atomic<u64> g_live[KINDS];
std::atomic<u8> g_incomplete[KINDS];

// The pins of this thread: one registry count per pair, however often the
// thread pins it.  A pair whose release this thread ran is `retired`: its
// remaining pins are given back without touching the registry.
struct held {
  uintptr_t key;
  i32 kind;
  u32 n;
  u8 retired;
};
thread_local held t_held[HELD_MAX];
thread_local u32 t_held_n;

held* held_find(uintptr_t key, i32 kind) {
  for (u32 i = t_held_n; i-- > 0;)
    if (t_held[i].key == key && t_held[i].kind == kind) return &t_held[i];
  return nullptr;
}

// A full table keeps the pin in the registry only (given back by the
// matching unpin all the same).
void held_push(uintptr_t key, i32 kind) {
  if (t_held_n < HELD_MAX) t_held[t_held_n++] = held{key, kind, 1, 0};
}

void held_drop(held* h) { *h = t_held[--t_held_n]; }

u64 hash_of(uintptr_t p, i32 kind) {
  u64 x = static_cast<u64>(p) ^ (static_cast<u64>(kind) << 59);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

shard& shard_of(u64 h) { return g_shards[h >> 58]; }

// The slot of the pair, or of the empty slot where it would go.
u64 probe(const shard& s, uintptr_t key, i32 kind, u64 h) {
  const u64 mask = s.cap - 1;
  u64 i = h & mask;
  while (s.slots[i].key != 0 && !(s.slots[i].key == key && s.slots[i].kind == kind)) i = (i + 1) & mask;
  return i;
}

// The pair's entry, NULL when absent (the shard's mutex held).
entry* find(shard& s, uintptr_t key, i32 kind, u64 h) {
  if (s.cap == 0) return nullptr;
  entry* e = &s.slots[probe(s, key, kind, h)];
  return e->key != 0 ? e : nullptr;
}

bool grow(shard& s) {
  const u64 cap = s.cap == 0 ? FIRST_CAP : s.cap * 2;
  auto* slots = static_cast<entry*>(std::calloc(cap, sizeof(entry)));
  if (slots == nullptr) return false;
  entry* old = s.slots;
  const u64 old_cap = s.cap;
  s.slots = slots;
  s.cap = cap;
  for (u64 i = 0; i < old_cap; ++i) {
    if (old[i].key == 0) continue;
    s.slots[probe(s, old[i].key, old[i].kind, hash_of(old[i].key, old[i].kind))] = old[i];
  }
  std::free(old);
  return true;
}

// Takes the entry at slot i out (the shard's mutex held).  Backward shift:
// later entries of the run move into the hole unless their home lies
// cyclically after the hole.
void erase_at(shard& s, u64 i, i32 kind) {
  const u64 mask = s.cap - 1;
  u64 j = i;
  for (;;) {
    j = (j + 1) & mask;
    if (s.slots[j].key == 0) break;
    const u64 home = hash_of(s.slots[j].key, s.slots[j].kind) & mask;
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    s.slots[i] = s.slots[j];
    i = j;
  }
  s.slots[i] = entry{};
  --s.used;
  g_live[kind].fetch_sub(1, std::memory_order_relaxed);
}

os_fork_freeze g_frozen{};

// Takes the shard's mutex once no fork is being prepared.
void lock(shard& s) { os_fork_enter(&s.mutex, g_frozen); }

pthread_mutex_t* shard_mutex(u32 i) { return &g_shards[i].mutex; }

void fork_prepare() { os_fork_freeze_family(g_frozen, shard_mutex, SHARDS); }

void fork_parent() { os_fork_thaw_family(g_frozen); }

void fork_child() {
  for (shard& s : g_shards) s.changed = PTHREAD_COND_INITIALIZER;
  os_fork_thaw_family_child(g_frozen, shard_mutex, SHARDS);
}

[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_DPI_REGISTRY, fork_prepare, fork_parent, fork_child);

bool kind_ok(i32 kind) { return kind >= 1 && kind < KINDS; }

bool incomplete(i32 kind) { return g_incomplete[kind].load(std::memory_order_relaxed) != 0; }

}  // namespace

void dpi_hreg_add(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  if ((s.used + 1) * 2 > s.cap && !grow(s)) {
    pthread_mutex_unlock(&s.mutex);
    g_incomplete[kind].store(1, std::memory_order_relaxed);
    return;
  }
  const u64 i = probe(s, key, kind, hv);
  if (s.slots[i].key == 0) {
    s.slots[i] = entry{key, kind, 0, 0, os_fork_gen()};
    ++s.used;
    g_live[kind].fetch_add(1, std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&s.mutex);
}

i32 dpi_hreg_has(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return 0;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  const bool found = find(s, key, kind, hv) != nullptr;
  pthread_mutex_unlock(&s.mutex);
  return found || incomplete(kind) ? 1 : 0;
}

u64 dpi_hreg_count(i32 kind) { return kind_ok(kind) ? g_live[kind].load(std::memory_order_relaxed) : 0; }

dpi_pin_result dpi_hreg_pin(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return DPI_PIN_GONE;
  const auto key = reinterpret_cast<uintptr_t>(h);
  if (held* mine = held_find(key, kind); mine != nullptr) {
    if (mine->retired != 0) return DPI_PIN_GONE;
    ++mine->n;
    return DPI_PIN_OK;
  }
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  entry* e = find(s, key, kind, hv);
  if (e == nullptr || e->dead != 0) {
    pthread_mutex_unlock(&s.mutex);
    return e == nullptr && incomplete(kind) ? DPI_PIN_UNCHECKED : DPI_PIN_GONE;
  }
  ++e->pins;
  pthread_mutex_unlock(&s.mutex);
  held_push(key, kind);
  return DPI_PIN_OK;
}

void dpi_hreg_unpin(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return;
  const auto key = reinterpret_cast<uintptr_t>(h);
  held* mine = held_find(key, kind);
  if (mine != nullptr) {
    if (--mine->n != 0) return;
    const bool retired = mine->retired != 0;
    held_drop(mine);
    if (retired) return;
  }
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  if (entry* e = find(s, key, kind, hv); e != nullptr && e->pins != 0) {
    --e->pins;
    if (e->dead != 0) pthread_cond_broadcast(&s.changed);
  }
  pthread_mutex_unlock(&s.mutex);
}

i32 dpi_hreg_kill(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return 0;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  entry* e = find(s, key, kind, hv);
  const bool killed = e != nullptr && e->dead == 0;
  if (killed) e->dead = 1;
  pthread_mutex_unlock(&s.mutex);
  return killed ? 1 : 0;
}

void dpi_hreg_retire(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return;
  const auto key = reinterpret_cast<uintptr_t>(h);
  held* mine = held_find(key, kind);
  const u32 own = mine != nullptr && mine->retired == 0 ? 1 : 0;
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  entry* e = find(s, key, kind, hv);
  if (e != nullptr) {
    e->dead = 1;
    while (e != nullptr && e->pins > own) {
      pthread_cond_wait(&s.changed, &s.mutex);
      if (os_fork_frozen(g_frozen)) {
        pthread_mutex_unlock(&s.mutex);
        lock(s);
      }
      e = find(s, key, kind, hv);
    }
    if (e != nullptr) erase_at(s, static_cast<u64>(e - s.slots), kind);
  }
  pthread_mutex_unlock(&s.mutex);
  if (mine != nullptr) mine->retired = 1;
}

i32 dpi_hreg_inherited(const void* h, i32 kind) {
  const u32 gen = os_fork_gen();
  if (gen == 0 || h == nullptr || !kind_ok(kind)) return 0;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  const entry* e = find(s, key, kind, hv);
  const bool inherited = e != nullptr && e->gen != gen;
  pthread_mutex_unlock(&s.mutex);
  return inherited ? 1 : 0;
}

i32 dpi_hreg_forget(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return 0;
  const u32 gen = os_fork_gen();
  if (gen == 0) return 0;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  lock(s);
  entry* e = find(s, key, kind, hv);
  const bool inherited = e != nullptr && e->dead == 0 && e->gen != gen;
  if (inherited) e->dead = 1;
  pthread_mutex_unlock(&s.mutex);
  return inherited ? 1 : 0;
}

i32 dpi_hreg_pinned_here(const void* h, i32 kind) {
  const held* mine = held_find(reinterpret_cast<uintptr_t>(h), kind);
  return mine != nullptr && mine->retired == 0 ? 1 : 0;
}

void dpi_hreg_release_all(void) {
  for (shard& s : g_shards) {
    lock(s);
    std::free(s.slots);
    s.slots = nullptr;
    s.cap = s.used = 0;
    pthread_mutex_unlock(&s.mutex);
  }
  for (i32 k = 0; k < KINDS; ++k) {
    g_live[k].store(0, std::memory_order_relaxed);
    g_incomplete[k].store(0, std::memory_order_relaxed);
  }
}
