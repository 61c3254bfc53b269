// Failover: a connection that lost its server, or whose server asked it
// to go elsewhere, logs on again to a server of its list with the
// credentials its primary record still holds.  A redirect rebuilds the
// connection's statements on the new server at once (new server statement
// ids, cursor names, PREPARE again); a reconnect asks the next call on a
// statement to rebuild them (dpi_con::rebuild_asked).
#pragma once

#include "qz/base.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_stmt;

// The switch: goes over the server list (SWITCH_TIMES rounds of it, 0
// without limit, SWITCH_INTERVAL ms after each round) from EP_SELECTOR or
// the rotating seed, ranking every server that accepts by its switch
// level, and stays on the best.  -70065 when the connection is logged on
// again (login generation + 1; its statements are unusable until the
// rebuild it asks for runs), -70066 when
// no server could be used (the ports are dropped).  Runs without the
// request mutex, or inside a redirect that holds it.
i32 dpi_comm_switch(dpi_con* con);
// Runs the redirect a reply asked for ("SWITCH", with or without a
// host:port target), inside the exchange that holds the request mutex:
// 70000 when none was asked; 70015 after the move and the rebuild
// (*switched 1); else a negative code (-70019 without a target on a
// one-server list, or when the link failed during the rebuild).
i32 dpi_redirect_con_if_necessary(dpi_con* con, u8* switched);
// The rebuild of the statements after a redirect or a reconnect is the
// statement room's: stmt/dpi_stmt_rebuild.h.
