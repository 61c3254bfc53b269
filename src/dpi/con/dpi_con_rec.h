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
// primary record unless keep_primary).
void dpi_free_con_svr(dpi_con* con, i32 keep_primary);
// Grows the server-option buffer to capacity bytes: 70000 or -70017.
i32 dpi_extend_con_svr_opt(dpi_con* con, u32 capacity);
// Drops the per-connection service record.
void dpi_free_con_svc(dpi_con* con);

// States.
void dpi_set_con_login(dpi_con* con);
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
