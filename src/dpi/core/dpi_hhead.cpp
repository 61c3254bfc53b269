// Handle tags: writing, clearing and checking the tag that begins every
// handle, together with the handle's entry in the live-handle registry.
// The tag is written before the registry entry is made (the entry is made
// under its shard's mutex, which a lookup takes too, so whoever finds the
// handle sees its tag) and cleared after the entry is retired, so a handle
// the registry has always carries its tag while it is live, and no call
// that pinned it still runs when the tag goes.  A record the library
// reuses at the same address (a pooled statement) is thus never read by a
// call holding its old pointer while it is being made live again.  A
// released record's memory is held back for a while (hhead_release), so
// that its value is not given out again to the next handle of its kind.
#include "dpi/core/dpi_hhead.h"

#include "os/os_fork.h"

#include <pthread.h>

#include "qz/mem.h"

void hhead_set_magic(void* handle, i32 kind) {
  const u64 tag = hhead_tag_of(kind);
  if (tag == 0) return;
  *static_cast<dpi_hhead*>(handle) = tag;
  dpi_hreg_add(handle, kind);
}

void hhead_bzero(void* handle) {
  auto* t = static_cast<dpi_hhead*>(handle);
  const i32 kind = hhead_kind_of(*t);
  if (kind != 0) dpi_hreg_retire(handle, kind);
  *t = 0;
}

i32 hhead_magic_valid(const void* handle, i32 kind) {
  const u64 tag = hhead_tag_of(kind);
  return handle != nullptr && tag != 0 && dpi_hreg_has(handle, kind) != 0 &&
                 *static_cast<const dpi_hhead*>(handle) == tag
             ? 1
             : 0;
}

namespace {

// The records held back, a ring per kind, under one mutex (a leaf: the
// allocator is called after it is let go).
struct hold_ring {
  void* recs[HHEAD_HOLD_DEPTH];
  u32 first;  // the oldest
  u32 n;
};

pthread_mutex_t g_hold_mutex = PTHREAD_MUTEX_INITIALIZER;
constexpr i32 HOLD_KINDS = DPI_HNDL_BFILE + 1;  // kinds 1..8
hold_ring g_hold[HOLD_KINDS];

// Held across a fork, given back on both sides.
void fork_take() { pthread_mutex_lock(&g_hold_mutex); }
void fork_give() { pthread_mutex_unlock(&g_hold_mutex); }
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_DPI_HELD, fork_take, fork_give, fork_give);

}  // namespace

void hhead_release(void* rec, i32 kind) {
  if (rec == nullptr) return;
  if (hhead_tag_of(kind) == 0) {
    di_free(&dpi_mem_mgmt, rec);
    return;
  }
  void* out = nullptr;
  pthread_mutex_lock(&g_hold_mutex);
  hold_ring& r = g_hold[kind];
  if (r.n == HHEAD_HOLD_DEPTH) {
    out = r.recs[r.first];
    r.recs[r.first] = rec;
    r.first = (r.first + 1) % HHEAD_HOLD_DEPTH;
  } else {
    r.recs[(r.first + r.n) % HHEAD_HOLD_DEPTH] = rec;
    ++r.n;
  }
  pthread_mutex_unlock(&g_hold_mutex);
  if (out != nullptr) di_free(&dpi_mem_mgmt, out);
}

void hhead_release_held(void) {
  // Every ring taken whole under the mutex, its records freed after it.
  hold_ring taken[HOLD_KINDS];
  pthread_mutex_lock(&g_hold_mutex);
  for (i32 k = 0; k < HOLD_KINDS; ++k) {
    taken[k] = g_hold[k];
    g_hold[k].first = g_hold[k].n = 0;
  }
  pthread_mutex_unlock(&g_hold_mutex);
  for (const hold_ring& r : taken)
    for (u32 i = 0; i < r.n; ++i) di_free(&dpi_mem_mgmt, r.recs[(r.first + i) % HHEAD_HOLD_DEPTH]);
}

u32 hhead_held_count(i32 kind) {
  if (hhead_tag_of(kind) == 0) return 0;
  pthread_mutex_lock(&g_hold_mutex);
  const u32 n = g_hold[kind].n;
  pthread_mutex_unlock(&g_hold_mutex);
  return n;
}
