// The live-handle registry: 64 shards, each an open-addressing table of
// (pointer, kind) pairs with linear probing and backward-shift removal,
// guarded by the shard's own mutex (held only for one probe or one
// insertion; no other lock is taken under it).  Tables grow by doubling at
// half load.  Their memory comes straight from the C allocator: the
// registry serves handles before and after the library's memory objects
// exist.
#include "dpi/core/dpi_hreg.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 SHARDS = 64;
constexpr u64 FIRST_CAP = 32;
constexpr i32 KINDS = 9;

struct entry {
  uintptr_t key;  // 0: empty slot
  i32 kind;
};

struct alignas(64) shard {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  entry* slots = nullptr;
  u64 cap = 0;  // a power of two, or 0
  u64 used = 0;
};

shard g_shards[SHARDS];
std::atomic<u64> g_live[KINDS];
std::atomic<u8> g_incomplete[KINDS];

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

bool kind_ok(i32 kind) { return kind >= 1 && kind < KINDS; }

}  // namespace

void dpi_hreg_add(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  pthread_mutex_lock(&s.mutex);
  if ((s.used + 1) * 2 > s.cap && !grow(s)) {
    pthread_mutex_unlock(&s.mutex);
    g_incomplete[kind].store(1, std::memory_order_relaxed);
    return;
  }
  const u64 i = probe(s, key, kind, hv);
  if (s.slots[i].key == 0) {
    s.slots[i] = entry{key, kind};
    ++s.used;
    g_live[kind].fetch_add(1, std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&s.mutex);
}

void dpi_hreg_remove(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  pthread_mutex_lock(&s.mutex);
  if (s.cap != 0) {
    const u64 mask = s.cap - 1;
    u64 i = probe(s, key, kind, hv);
    if (s.slots[i].key != 0) {
      // Backward shift: pull later entries of the run into the hole unless
      // their home lies cyclically after the hole.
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
      s.slots[i] = entry{0, 0};
      --s.used;
      g_live[kind].fetch_sub(1, std::memory_order_relaxed);
    }
  }
  pthread_mutex_unlock(&s.mutex);
}

i32 dpi_hreg_has(const void* h, i32 kind) {
  if (h == nullptr || !kind_ok(kind)) return 0;
  const auto key = reinterpret_cast<uintptr_t>(h);
  const u64 hv = hash_of(key, kind);
  shard& s = shard_of(hv);
  pthread_mutex_lock(&s.mutex);
  const bool found = s.cap != 0 && s.slots[probe(s, key, kind, hv)].key != 0;
  pthread_mutex_unlock(&s.mutex);
  return found || g_incomplete[kind].load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

u64 dpi_hreg_count(i32 kind) { return kind_ok(kind) ? g_live[kind].load(std::memory_order_relaxed) : 0; }
