// The steps of the exchange that belong to rooms above it: the redirect a
// reply asked for (with the rebuild of the connection's statements), the
// replay of the read-write pair's queued tasks, and the liveness wait
// around a transfer.  The exchange and the links run them through this
// table without knowing the rooms that fill it; the failover room
// installs it at library start.  Until then a table of defaults that skip
// every step stands in, so the table and each of its steps are always
// there to call.
#pragma once

#include "qz/base.h"

struct dpi_con;
struct comm_port;

struct dpi_exchange_steps {
  // Inside the exchange, with the request mutex held, when the server
  // asked for a redirect: 70000 when none was needed, 70015 after the
  // move (*switched 1), else a negative code.
  i32 (*redirect)(dpi_con* con, u8* switched);
  // Before a request: 1 when the queued tasks were replayed (or none
  // were queued), 0 when one failed again.
  i32 (*replay)(dpi_con* con);
  // Before a transfer on a logged-in link: 0 ready, -1 shut down.
  i32 (*wait_ready)(comm_port* port, i16 events, u16 cmd);
  // After a transfer.
  void (*transfer_done)(comm_port* port);
  // Before a reply is received (and, over reliable UDP, before a request
  // is sent: its blocks wait on the server's acknowledgements): true when
  // it set a deadline for the whole transfer, with the socket's receive
  // time-out to restore in *rcv_ms.
  bool (*bound_reply)(comm_port* port, u16 cmd, u32* rcv_ms);
  // After a bounded receive: clears the deadline, restores rcv_ms.
  void (*end_bound)(comm_port* port, u32 rcv_ms);
};

// Installs the table (kept, not copied: it must stay for the process's
// life, with every step set); NULL puts the defaults back.
void dpi_exchange_steps_set(const dpi_exchange_steps* steps);
// The installed table, or the defaults: never NULL.
const dpi_exchange_steps* dpi_exchange_steps_get(void);
