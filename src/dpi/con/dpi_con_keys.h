// The column keys of the sessions: decrypted column-encryption keys as
// the servers handed them out, in one process-wide cache.  A key belongs
// to the one session that fetched it (dpi_con::login_gen, unique in the
// process): another connection, or this one after it logged on again (to
// whatever server), fetches its own, so a value is never encrypted or
// decrypted with another server's key; and the key leaves the cache,
// wiped, when that session ends.  At most DPI_FENC_KEY_CELLS keys are
// kept unless the oldest is in use.  Keys in use are pinned by an
// interlocked use count.  The cache's mutex is held only for lookups,
// insertions, evictions and a session's end, never around a round trip
// or a cryptographic operation.  Key material is wiped when a key is freed
// and never traced.  The round trip that fetches a key and the work done
// with it are column encryption's (result/dpi_fenc.h).
#pragma once

#include "dpi/con/dpi_con.h"
#include "qz/base.h"
#include "qz/os.h"

#define DPI_FENC_KEY_MAX 128u       // largest column key
#define DPI_FENC_KEY_CELLS 1000u    // column keys kept before the oldest unused one goes

// One cached column key.
struct dpi_fenc_key {
  u32 key_id;
  u8 key[DPI_FENC_KEY_MAX];
  i32 key_len;
  u32 cipher_id;
  i32 use_count;
  char user[DPI_NAME_MAX + 1];
  i64 login_gen;  // the login whose server handed the key out (dpi_con::login_gen)
  dpi_fenc_key* hash_next;
  dpi_fenc_key* older;
  dpi_fenc_key* newer;
};

// Library start: an empty cache.  1, or 0 when its table or mutex cannot
// be made (nothing left behind).
i32 dpi_con_keys_start(void);
// Library stop: every key freed (wiped), the table and the mutex too.  Safe
// when the start failed or never ran.
void dpi_con_keys_stop(void);
// Whether the cache serves (started and not stopped).
bool dpi_con_keys_live(void);

// The key of key_id fetched for `user` by session login_gen, pinned, or
// NULL (also while the cache does not serve).
dpi_fenc_key* dpi_con_keys_find(u32 key_id, const char* user, i64 login_gen);
// Caches key n that con's session (n->login_gen) fetched, unless a key of
// it came meanwhile, and returns the cached one pinned; n is freed when it
// is not kept, and so is the oldest unused key once the cache is full.
// The session's end finds its keys by con->fenc_gen, set here.
dpi_fenc_key* dpi_con_keys_put(dpi_con* con, dpi_fenc_key* n);
// The mark a key's use count gets when its session ends while it is
// pinned: the key has left the cache (no lookup finds it, no eviction
// takes it) and the release that lets go of its last pin wipes it.
#define DPI_FENC_KEY_ENDED 0x40000000

// A key whose session ended: out of the cache, wiped and freed when the
// last pin goes (dpi_con_keys_release).
void dpi_con_keys_ended_gone(dpi_fenc_key* key);
// Unpins a key; the last pin of a key whose session ended wipes it.
inline void dpi_con_keys_release(dpi_fenc_key* key) {
  if (key != nullptr && os_interlock_dec(&key->use_count) == DPI_FENC_KEY_ENDED) dpi_con_keys_ended_gone(key);
}
// Wipes and frees a key the cache does not hold.
void dpi_con_keys_free(dpi_fenc_key* key);
// The number of cached keys (for tests and checks; read under the mutex).
u32 dpi_con_keys_count(void);
// The number of keys whose session ended while they were pinned, not yet
// let go (for tests and checks; read under the mutex).
u32 dpi_con_keys_ended_count(void);

// The connection's session ends for this process: the column keys it
// cached leave the cache, in one pass under the cache's mutex, and their
// bytes are wiped; a key still pinned is wiped by the release of its last
// pin (a pin delays the wipe, never past its release).  Every end of a
// session calls it: the release of the servers (logout, a link dropped
// after a failed exchange, a kill, the connection's free), a new login
// that replaces the session (a switch or redirect too), and the give up of
// a connection a forked child inherited.  Free of cost for a session that
// cached no key; takes only the cache's mutex (a leaf).
void dpi_con_drop_session_keys(dpi_con* con);
