// The upper rooms' parts that the base floor and the connection floor run
// without knowing the rooms that own them: library start and stop (the
// API call trace, the column-encryption caches, the failover room's steps
// of the exchange, the liveness probe thread), the result-set caches of
// the settings and of a login, and the release of what a connection still
// holds when it is freed (objects, statements, descriptors) and the reset
// of its statements after a rollback.  The api room
// fills the table at library start, before the first start; until then
// (and for a part left NULL) every part is a no-op: the trace stays off,
// the encryption caches start, no cache is made, nothing is released or
// reset.
#pragma once

#include "qz/base.h"

struct dpi_stmt;

struct dpi_room_steps {
  // trc: applies the service file's trace setting.
  void (*trace_init)(const char* value);
  // stmt: starts the column-encryption caches (0: the library does not
  // start) and stops them.
  i32 (*fenc_init)(void);
  void (*fenc_deinit)(void);
  // ha: installs the exchange's failover steps; stops the probe thread.
  void (*install_exchange)(void);
  void (*stop_probes)(void);
  // result: a result-set cache (size in MB, refresh in ms) or NULL when
  // memory or its mutex is short; its release (NULL accepted).
  void* (*rs_cache_create)(i32 size_mb, i32 refresh);
  void (*rs_cache_destroy)(void* cache);
  // The release of a freed connection's records, each already unlinked
  // from the connection's lists: an object value (obj), a statement that
  // was live (live 1: its run-time state is cleared first) or pooled
  // (stmt), a user descriptor (result), an object descriptor (obj).
  void (*free_obj)(void* obj);
  void (*free_stmt)(dpi_stmt* stmt, i32 live);
  void (*free_udesc)(void* desc);
  void (*free_obj_desc)(void* desc);
  // stmt: marks a statement's cursor closed after a rollback of a
  // connection whose cursors do not outlive a rollback.
  void (*stmt_rollback)(dpi_stmt* stmt);
};

// Installs the table (NULL: the no-op table).  The table must outlive the
// library; it is read without a lock, so it is set before the first start.
void dpi_room_steps_set(const dpi_room_steps* steps);
// The installed table, never NULL; its parts may be NULL.
const dpi_room_steps* dpi_room_steps_get(void);
