// The column keys of the sessions (see dpi_con_keys.h).
#include "dpi/con/dpi_con_keys.h"

#include <strings.h>

#include <cstring>

#include "dpi/core/dpi_lru_cache.h"
#include "os/os_fork.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

dpi_lru::cache<dpi_fenc_key> g_keys;

u32 fold_of(const dpi_fenc_key* e) { return e->key_id; }

// Keys whose session ended while pinned (DPI_FENC_KEY_ENDED), linked by
// older and newer, under the cache's mutex: out of the cache, each goes
// with the release of its last pin.
dpi_fenc_key* g_ended = nullptr;
u32 g_ended_count = 0;

void ended_link(dpi_fenc_key* e) {
  e->older = nullptr;
  e->newer = g_ended;
  if (g_ended != nullptr) g_ended->older = e;
  g_ended = e;
  ++g_ended_count;
}

void ended_unlink(dpi_fenc_key* e) {
  if (e->older != nullptr) e->older->newer = e->newer; else g_ended = e->newer;
  if (e->newer != nullptr) e->newer->older = e->older;
  e->older = e->newer = nullptr;
  --g_ended_count;
}

// The ended keys, taken out of their list (the caller wipes them).
dpi_fenc_key* ended_take_all() {
  dpi_fenc_key* all = g_ended;
  g_ended = nullptr;
  g_ended_count = 0;
  return all;
}

void free_chain_by_newer(dpi_fenc_key* e) {
  while (e != nullptr) {
    dpi_fenc_key* const next = e->newer;
    dpi_con_keys_free(e);
    e = next;
  }
}

using fork_steps = dpi_lru::fork_steps<dpi_fenc_key, &g_keys>;

// In a forked child the pins of the ended keys were the parent's other
// threads' (the forking thread held none): nothing lets go of them there,
// so the child wipes those keys at once.
void fork_child() {
  dpi_fenc_key* ended = fork_steps::held ? ended_take_all() : nullptr;
  fork_steps::child();
  free_chain_by_newer(ended);
}

[[maybe_unused]] const i32 FORK_STEPS_ENROLLED =
    os_fork_enrol(OS_FORK_DPI_COLUMN_KEYS, fork_steps::take, fork_steps::give, fork_child);

dpi_fenc_key* find(u32 key_id, const char* user, i64 login_gen) {
  for (dpi_fenc_key* e = *dpi_lru::cell_of(&g_keys, key_id); e != nullptr; e = e->hash_next)
    if (e->key_id == key_id && e->login_gen == login_gen && strcasecmp(e->user, user) == 0) return e;
  return nullptr;
}

}  // namespace

i32 dpi_con_keys_start(void) { return dpi_lru::init(&g_keys, DPI_FENC_KEY_CELLS) ? 1 : 0; }

void dpi_con_keys_stop(void) {
  if (g_keys.live) free_chain_by_newer(ended_take_all());
  dpi_lru::deinit(&g_keys, dpi_con_keys_free);
}

bool dpi_con_keys_live(void) { return g_keys.live; }

dpi_fenc_key* dpi_con_keys_find(u32 key_id, const char* user, i64 login_gen) {
  if (!g_keys.live) return nullptr;
  os_mutex2_enter(&g_keys.mutex);
  dpi_fenc_key* e = find(key_id, user, login_gen);
  if (e != nullptr) {
    dpi_lru::lru_touch(&g_keys, e);
    os_interlock_inc(&e->use_count);
  }
  os_mutex2_exit(&g_keys.mutex);
  return e;
}

dpi_fenc_key* dpi_con_keys_put(dpi_con* con, dpi_fenc_key* n) {
  dpi_fenc_key* evicted = nullptr;
  os_mutex2_enter(&g_keys.mutex);
  dpi_fenc_key* const e = dpi_lru::keep_pinned(&g_keys, find(n->key_id, n->user, n->login_gen), &n,
                                               DPI_FENC_KEY_CELLS, fold_of, &evicted);
  __atomic_store_n(&con->fenc_gen, e->login_gen, __ATOMIC_RELAXED);
  os_mutex2_exit(&g_keys.mutex);
  if (n != nullptr) dpi_con_keys_free(n);
  if (evicted != nullptr) dpi_con_keys_free(evicted);
  return e;
}

void dpi_con_keys_free(dpi_fenc_key* key) {
  explicit_bzero(key, sizeof *key);
  di_free(&dpi_mem_mgmt, key);
}

u32 dpi_con_keys_count(void) { return dpi_lru::count_of(&g_keys); }

u32 dpi_con_keys_ended_count(void) {
  if (!g_keys.live) return 0;
  os_mutex2_enter(&g_keys.mutex);
  const u32 n = g_ended_count;
  os_mutex2_exit(&g_keys.mutex);
  return n;
}

void dpi_con_keys_ended_gone(dpi_fenc_key* key) {
  os_mutex2_enter(&g_keys.mutex);
  ended_unlink(key);
  os_mutex2_exit(&g_keys.mutex);
  dpi_con_keys_free(key);
}

void dpi_con_drop_session_keys(dpi_con* con) {
  if (__atomic_load_n(&con->fenc_gen, __ATOMIC_RELAXED) == 0 || !g_keys.live) return;
  dpi_fenc_key* gone = nullptr;  // chained by hash_next, wiped after the mutex
  os_mutex2_enter(&g_keys.mutex);
  const i64 gen = __atomic_load_n(&con->fenc_gen, __ATOMIC_RELAXED);
  __atomic_store_n(&con->fenc_gen, i64{0}, __ATOMIC_RELAXED);
  for (dpi_fenc_key* e = gen != 0 ? g_keys.oldest : nullptr; e != nullptr;) {
    dpi_fenc_key* const next = e->newer;
    if (e->login_gen == gen) {
      dpi_lru::remove(&g_keys, e, fold_of(e));
      // Pinned: marked in the same word as its pins, so that exactly one
      // side frees it: this pass when the last pin went meanwhile, else
      // the release that brings the word down to the bare mark.
      if ((__atomic_fetch_or(&e->use_count, DPI_FENC_KEY_ENDED, __ATOMIC_ACQ_REL) & ~DPI_FENC_KEY_ENDED) > 0) {
        ended_link(e);
      } else {
        e->hash_next = gone;
        gone = e;
      }
    }
    e = next;
  }
  os_mutex2_exit(&g_keys.mutex);
  while (gone != nullptr) {
    dpi_fenc_key* const next = gone->hash_next;
    dpi_con_keys_free(gone);
    gone = next;
  }
}
