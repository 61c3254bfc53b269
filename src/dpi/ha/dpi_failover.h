// Failover: a connection that lost its server, or whose server asked it
// to go elsewhere, logs on again to a server of its list with the
// credentials its primary record still holds, and a redirect rebuilds the
// connection's statements on the new server (new server statement ids,
// cursor names, PREPARE again).
#pragma once

#include "qz/base.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;

// The switch: goes over the server list (SWITCH_TIMES rounds of it, 0
// without limit, SWITCH_INTERVAL ms after each round) from EP_SELECTOR or
// the rotating seed, ranking every server that accepts by its switch
// level, and stays on the best.  -70065 when the connection is logged on
// again (login generation + 1; its statements stay unusable), -70066 when
// no server could be used (the ports are dropped).  Runs without the
// request mutex, or inside a redirect that holds it.
i32 dpi_comm_switch(dpi_con* con);
// Runs the redirect a reply asked for ("SWITCH", with or without a
// host:port target), inside the exchange that holds the request mutex:
// 70000 when none was asked; 70015 after the move and the rebuild
// (*switched 1); else a negative code (-70019 without a target on a
// one-server list, or when the link failed during the rebuild).
i32 dpi_redirect_con_if_necessary(dpi_con* con, u8* switched);
// Rebuilds every statement of the connection on its current server: 70000,
// or -70019 when the link failed.  A
// statement whose rebuild failed otherwise stays unusable.
i32 dpi_rebuild_stmt(dpi_con* con);
// One statement: 70000 or the code of the failed step.
i32 dpi_rebuild_stmt_low(dpi_con* con, dpi_stmt* stmt);
// STMT_ALLOCATE on the primary; the new id is stored in the statement.
i32 dpi_realloc_stmt(dpi_con* con, dpi_stmt* stmt);
// SET_CUR_NAME with the statement's name: the reply code, or a negative
// exchange code.
i32 dpi_rebuild_curname(dpi_con* con, dpi_stmt* stmt);
// PREPARE of the statement's text on the primary, without execution:
// 70000, or the statement's error code.
i32 dpi_prepare_for_rebuild_stmt(dpi_stmt* stmt);
// STMT_FREE of the statement's current primary id: the exchange's code.
i32 dpi_notify_free_stmt(dpi_con* con, dpi_stmt* stmt);
// 1 when the statement's cursor name is its default one (any case).
i32 dpi_stmt_cur_is_def(const dpi_stmt* stmt);
