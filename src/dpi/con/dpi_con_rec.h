// The connection record's life: its initial values, the per-connection
// copy of the service settings (taken from the settings record, with a
// service section laid over it at login and the copy taken again at
// logout), the per-server records and their ports, the logged-in and
// logged-out states, logout, commit, rollback and the forced drop.
#pragma once

#include "dpi/con/dpi_con.h"
#include "qz/base.h"

struct dpi_env;

// Service settings (the connection's copy of the settings record).
void dpi_init_svc_conf(dpi_con* con);
i32 dpi_set_svc_conf(const conf_svc_node* node, dpi_con* con);
void dpi_reset_svc_conf(dpi_con* con);
// A login keeps the settings a section can change as they stand when it
// begins (con->svc_before); a login that fails puts them back, so that a
// failed login leaves the handle as it found it: the application's own
// settings stay, nothing of the section does.  The lists a section brings
// (reconnect errors, SERVER_OPTION) are freed and the library-wide ones
// borrowed again.
void dpi_svc_conf_save(dpi_con* con);
void dpi_svc_conf_take_back(dpi_con* con);
void dpi_init_svr_ini(dpi_con* con);
// Local code page and both language ids from the environment; server code
// page and the conversion modes cleared.
void dpi_init_con_cnvt_info(dpi_con* con);

// Record life.
i32 dpi_init_con(dpi_env* env, dpi_con* con);
void dpi_reset_con(dpi_con* con);
void dpi_deinit_con(dpi_con* con);
void dpi_init_key_info(dpi_con_svr* svr);
void dpi_init_msg_reg_low(u64* words);
// Creates the port of the record that the server selector names: 70000 or
// -70017.
i32 dpi_init_comm_port(dpi_con* con);
void dpi_deinit_comm_port(dpi_con* con, dpi_con_svr* svr);
// Disconnects and releases the ports and the second record (and wipes the
// primary record unless keep_primary): the session has ended, and its
// column keys are dropped.
void dpi_free_con_svr(dpi_con* con, i32 keep_primary);
// Grows the server-option buffer to capacity bytes: 70000 or -70017.
i32 dpi_extend_con_svr_opt(dpi_con* con, u32 capacity);
// Drops the per-connection service record.
void dpi_free_con_svc(dpi_con* con);

// Calls (the rule at the head of dpi_con.h).  dpi_con_call_enter holds the
// connection's call lock, after the calls that asked before it;
// dpi_con_call_try holds it only when no call runs or waits (1, or 0 at
// once).  dpi_con_call_leave gives one entry back; the last entry of a
// call that freed the connection (dpi_con_end) then waits until no thread
// pins the connection any more and releases it.
void dpi_con_call_enter(dpi_con* con);
i32 dpi_con_call_try(dpi_con* con);
void dpi_con_call_leave(dpi_con* con);
// Frees what a connection holds (its statements, descriptors, LOB
// locators, BFILEs and objects) and takes the connection out of use: the
// calls that wait for its lock find it gone (-2).  The caller holds the
// call lock; the record goes when the lock is given back.
void dpi_con_end(dpi_con* con);

// The link lock's part.  dpi_con_publish_ticket copies what a cancel needs
// of the sessions now running (called when a session starts);
// dpi_con_read_ticket copies the ticket out (a cancel, beside a call).
// dpi_con_shut_link marks the connection killed, fires the wake-up of a
// login's connect or pause (con/dpi_con_wake.h) and shuts its ports'
// links down without closing them (dpi_kill_con beside a call): a call
// waiting on one returns -70019, and no exchange starts or switches on the
// connection until the kill's own step under the call lock ends.
void dpi_con_publish_ticket(dpi_con* con);
void dpi_con_read_ticket(dpi_con* con, dpi_cancel_ticket* out);
void dpi_con_shut_link(dpi_con* con);

// States.  dpi_set_con_login marks the connection logged on and counts
// its login (dpi_con_count_login) under the request mutex.
void dpi_set_con_login(dpi_con* con);
// Gives the connection the next login generation of the process (one
// counter for every connection, never 0): what a reply, a queued replay or
// a cached column key names its session by.  The session it replaces
// has ended (dpi_con_drop_session_keys, con/dpi_con_keys.h).  Caller: the login, or a switch
// that logged on again; under the request mutex.
void dpi_con_count_login(dpi_con* con);
void dpi_set_con_logout(dpi_con* con);
void dpi_set_port_alive_false(dpi_con* con);
// Wipes the secrets of the records (passwords, answers, SSL pass phrases,
// UKEY PINs).
void dpi_wipe_con_secrets(dpi_con* con);

// API workers.
i32 dpi_logout_inner(dpi_con* con);
i32 dpi_commit_inner(dpi_con* con);
// Cursor behaviour after a transaction end (rollback 0 commit, 1
// rollback): every cursor of this client stays open, so nothing changes.
void dpi_cursors_after_trx_end(dpi_con* con, i32 rollback);
i32 dpi_rollback_inner(dpi_con* con);
i32 dpi_kill_con_inner(dpi_con* con);
