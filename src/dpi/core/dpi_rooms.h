// The upper rooms' parts that the base floor, the exchange and the
// connection floor run without knowing the rooms that own them: library
// start and stop (the API call trace, the column-encryption caches, the
// failover room's steps of the exchange, the liveness probe thread), the
// result-set caches of the settings and of a login, and the release of what
// a connection still holds when it is freed (objects, statements,
// descriptors, LOB locators, BFILEs) and the reset of its statements after a
// rollback; the failover room's parts that the connection floor runs (the
// liveness probe's ports and the link ports that carry its words, the switch
// to another server, the read-write pair's end); the statement room's parts
// that it runs (a re-prepare on the other server of a pair, its own SQL,
// what a dropped asynchronous call's reply says of its parameter sets) and
// the state of a request's statement that the exchange reads.  The api room
// fills the table at library start, before the first start; until then a
// table of defaults stands in, so the table and each of its parts are always
// there to call: the trace stays off, the encryption caches start, no cache
// is made, nothing is released or reset, no probe runs, no port is shut
// down, no switch succeeds,
// no own SQL runs and no object descriptor is made.
#pragma once

#include "qz/base.h"
#include "qz/dpicodes.h"

struct comm_port;
struct dpi_con;
struct msgbuf;
struct dpi_stmt;
struct dpi_diag;
struct dpi_dtype;
struct dpi_obj_desc;

// What the exchange reads of the statement a request is sent for.

struct dpi_stmt_send_state {
  u8 valid;               // 0: the statement may no longer be used
  u8 second_name_failed;  // its cursor name did not reach the second server
  u8 ign_bp_err;          // the flag byte of a batch resent after -5004
  u8 sealed;              // its request carries values encrypted with its session's column keys
  i32 svr_stmt_id[2];     // its ids on the primary and the second server
};

struct dpi_room_steps {
  // trc: applies the service file's trace setting.
  void (*trace_init)(const char* value);
  // result: starts the column-encryption caches (0: the library does not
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
  // The release of a freed connection's records: a statement already
  // unlinked from the connection's lists, that was live (live 1: its
  // run-time state is cleared first) or pooled (stmt); and every object
  // value (obj), user descriptor, LOB locator and BFILE (result) and
  // object descriptor (obj) still on the connection's lists, each unlinked
  // and released.
  void (*free_objs)(dpi_con* con);
  void (*free_stmt)(dpi_stmt* stmt, i32 live);
  void (*free_udescs)(dpi_con* con);
  void (*free_obj_descs)(dpi_con* con);
  void (*free_lobs)(dpi_con* con);
  void (*free_bfiles)(dpi_con* con);
  // stmt: a rollback of a connection whose cursors do not outlive a
  // rollback closes a statement's cursor state.
  void (*stmt_rollback)(dpi_stmt* stmt);
  // ha, for the connection floor: starts the liveness probe thread once
  // (with DPI_TCP_DETECT on); names the server a logged-in port talks to;
  // waits until the probe thread no longer holds a port about to close;
  // the socket time-outs of a logged-in link (0: none); switches a lost
  // connection to another server (-70066 when none can be used); ends a
  // read-write pair's separation; frees its queued tasks.
  void (*start_probes)(void);
  void (*port_bind)(comm_port* port, const char* host, u16 host_port);
  void (*port_quiesce)(comm_port* port);
  // ha, for dpi_kill_con beside a call: shuts a bound port's link down
  // without closing it, so that a call waiting on it fails.
  void (*port_shut)(comm_port* port);
  // A new zeroed link port for a connection, with the room the liveness
  // probe keeps after it (NULL without memory), and its release.
  comm_port* (*port_alloc)(void);
  void (*port_free)(comm_port* port);
  u32 (*socket_timeout_ms)(void);
  i32 (*comm_switch)(dpi_con* con);
  void (*end_rw_run)(dpi_con* con);
  void (*drop_sync_tasks)(dpi_con* con);
  // stmt: before a request moves to the other server of a read-write
  // pair, prepares its statement there when it is not prepared there yet:
  // 70000 (a request without a statement too), or the exchange's or the
  // statement's code.
  i32 (*reprepare_for_msg)(msgbuf* buf);
  // stmt: what the exchange reads of a request's statement, read at the
  // moment the exchange needs it.
  void (*stmt_send_state)(const dpi_stmt* stmt, dpi_stmt_send_state* out);
  // stmt: a pending asynchronous call of the statement was dropped after
  // its reply was read into buf (got 1) or none came (got 0): the
  // parameter statuses and the processed count become what the completed
  // call would show, and the rest of the reply is discarded.
  void (*async_dropped)(dpi_stmt* stmt, msgbuf* buf, u8 got);
  // stmt: the connection's own SQL on a temporary inner statement (the
  // execution's API code, -1 when no statement could be had; keep_diag 1
  // copies an execution's failure records to the connection), and the
  // settings query after login (0).
  i32 (*exec_own_sql)(dpi_con* con, const char* sql, i32 keep_diag);
  i32 (*query_ini_settings)(dpi_con* con);
  // obj, for the descriptor fields of an object column: a new object
  // descriptor on con whose tree is a copy of type: 0, or -1 with the
  // reason in diag.
  i32 (*obj_desc_of_type)(dpi_diag* diag, dpi_con* con, const dpi_dtype* type, dpi_obj_desc** out);
};

// Installs the table (kept, not copied: it must outlive the library, with
// every part set); NULL puts the defaults back.  It is set before the first
// start.
void dpi_room_steps_set(const dpi_room_steps* steps);
// The installed table, or the defaults: never NULL, every part set.
const dpi_room_steps* dpi_room_steps_get(void);

// The failover and statement rooms' parts, as the connection floor calls
// them.
inline dpi_stmt_send_state dpi_room_stmt_send_state(const dpi_stmt* stmt) {
  dpi_stmt_send_state s;
  dpi_room_steps_get()->stmt_send_state(stmt, &s);
  return s;
}
inline void dpi_room_start_probes(void) { dpi_room_steps_get()->start_probes(); }
inline void dpi_room_port_bind(comm_port* port, const char* host, u16 host_port) {
  dpi_room_steps_get()->port_bind(port, host, host_port);
}
inline void dpi_room_port_quiesce(comm_port* port) { dpi_room_steps_get()->port_quiesce(port); }
inline void dpi_room_port_shut(comm_port* port) { dpi_room_steps_get()->port_shut(port); }
inline u32 dpi_room_socket_timeout_ms(void) { return dpi_room_steps_get()->socket_timeout_ms(); }
inline i32 dpi_room_comm_switch(dpi_con* con) { return dpi_room_steps_get()->comm_switch(con); }
inline void dpi_room_end_rw_run(dpi_con* con) { dpi_room_steps_get()->end_rw_run(con); }
inline void dpi_room_drop_sync_tasks(dpi_con* con) { dpi_room_steps_get()->drop_sync_tasks(con); }
inline i32 dpi_room_reprepare_for_msg(msgbuf* buf) { return dpi_room_steps_get()->reprepare_for_msg(buf); }
inline i32 dpi_room_exec_own_sql(dpi_con* con, const char* sql, i32 keep_diag) {
  return dpi_room_steps_get()->exec_own_sql(con, sql, keep_diag);
}
inline i32 dpi_room_query_ini_settings(dpi_con* con) { return dpi_room_steps_get()->query_ini_settings(con); }
// The object room's part, as the descriptor fields call it (-1 when no
// object room is installed).
inline i32 dpi_room_obj_desc_of_type(dpi_diag* diag, dpi_con* con, const dpi_dtype* type, dpi_obj_desc** out) {
  return dpi_room_steps_get()->obj_desc_of_type(diag, con, type, out);
}
