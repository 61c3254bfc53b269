// Handles: the environment record, the LOB-locator and BFILE handle heads,
// and the allocation and release of every handle with the lists that tie
// them together (an environment owns its connections; a connection owns its
// statements, statement pool, user descriptors, LOB locators and BFILEs).
#pragma once

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"
#include "qz/mem.h"
#include "qz/os.h"

// The environment.  Its calls run beside one another, each holding it by
// a pin (stmt/dpi_stmt_use.h): the mutex guards the connection list, the
// diagnostics and the closing mark; the language and code page, which its
// attribute call changes beside the calls that read them, are single
// words read and written atomically (dpi_env_langid, dpi_env_local_code).
struct dpi_env {
  dpi_hhead tag;
  os_mutex2 mutex;  // the connection list, the diagnostics and `closing`
  i32 langid;       // atomic operations only
  i32 local_code;   // atomic operations only
  i32 attr_88888;   // atomic operations only
  u8 closing;       // its free has begun: no connection is added any more
  dpi_diag diag;
  u32 con_count;
  dpi_con* con_first;
  dpi_con* con_last;
  u32 pool_count;  // pooled connections: pooling never runs
  dpi_con* pool_first;
  dpi_con* pool_last;
};

// A zeroed record of the client's allocation tracking, or NULL without
// memory.
template <typename T>
T* dpi_alloc_zeroed(const char* file, i32 line) {
  auto* p = static_cast<T*>(di_malloc(&dpi_mem_mgmt, sizeof(T), file, line));
  if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

// Object-list helpers: append and unlink a record with prev/next links.
template <typename T>
void dpi_list_append(dpi_obj_list* l, T* e) {
  e->prev = static_cast<T*>(l->last);
  e->next = nullptr;
  if (l->last != nullptr) static_cast<T*>(l->last)->next = e;
  else l->first = e;
  l->last = e;
  ++l->count;
}

template <typename T>
void dpi_list_unlink(dpi_obj_list* l, T* e) {
  if (e->prev != nullptr) e->prev->next = e->next;
  else l->first = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  else l->last = e->prev;
  e->prev = e->next = nullptr;
  --l->count;
}

// The environment's language and code page, and their change by its
// attribute call.
inline i32 dpi_env_langid(const dpi_env* env) { return __atomic_load_n(&env->langid, __ATOMIC_RELAXED); }
inline i32 dpi_env_local_code(const dpi_env* env) { return __atomic_load_n(&env->local_code, __ATOMIC_RELAXED); }
inline void dpi_env_set_word(i32* word, i32 v) { __atomic_store_n(word, v, __ATOMIC_RELAXED); }

// The environment's diagnostics, each step under the environment's mutex
// (connections of one environment are allocated and freed from many
// threads at once): clear, add a record of the client code, copy the
// records into another area.  The diagnostic readers of the API take the
// same mutex.  None may be called with the mutex held.
void dpi_env_diag_clear(dpi_env* env);
void dpi_env_diag_add(dpi_env* env, i32 code);
void dpi_env_diag_copy_to(dpi_env* env, dpi_diag* to);

i32 dpi_alloc_env_inner(dpi_env** out);
// Frees an environment that has no connection: under its mutex it checks
// the list (-1, DPI_ERR_FUNC_SEQUENCE, while a connection remains), sets
// the closing mark and marks the handle dead, so that the calls that start
// after it answer -2 without reading the record; then it waits for the
// calls that pin it (dpi_deinit_env) and frees it.  Called by a call that
// pins the environment and holds no lock.
i32 dpi_free_env_inner(dpi_env* env);
i32 dpi_init_env(dpi_env* env);
// Takes the handle out of the registry once no other thread pins it, then
// releases the record's parts.
void dpi_deinit_env(dpi_env* env);
// A new connection on the environment's list: -2 once the environment's
// free has begun.
i32 dpi_alloc_con_inner(dpi_env* env, dpi_con** out);
// Frees a logged-out connection.  Called by a call that holds its call
// lock, the record itself goes when the lock is given back (dpi_con_end).
i32 dpi_free_con_inner(dpi_con* con);
// A new, zeroed per-server record, or NULL without memory.
dpi_con_svr* dpi_alloc_con_svr_info(void);
i32 dpi_set_con_iso(dpi_con* con, i32 level);
// After a commit or rollback (rollback 1): a connection whose cursors do not
// outlive a rollback closes its statements' cursor states.
void dpi_set_after_commit_rollback(dpi_con* con, i32 rollback);
// After a lost link: the connection's statements are no longer usable
// (-2) until a rebuild on a server makes them so again; the pooled ones
// are freed.
void dpi_unable_stmts(dpi_con* con);
// Checks the tag of a statement that must still be usable on its server
// (within a call on its connection).
inline bool dpi_stmt_usable(const dpi_stmt* stmt) {
  return hhead_magic_valid(stmt, DPI_HNDL_STMT) != 0 && stmt->valid != 0;
}
