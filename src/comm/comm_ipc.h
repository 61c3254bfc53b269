// Internal: what the rest of the transport asks of a client's IPC port
// besides its exported connect, send and receive.
#pragma once

#include "qz/ipc.h"

// Whether the reply is in the segment, without waiting and without taking
// it: 0 the private read semaphore has been given (comm_ipc_msg_recv takes
// the reply at once); 100 not yet; EC_CONNECTION_EXCEPTION when the port
// is not connected or marked closed, its semaphore is gone, or the server
// can no longer answer (as comm_ipc_msg_recv's wait tells it).
i32 comm_ipc_msg_ready(comm_port* port);

// A port's IPC record as comm_port_init_low allocates it: the record of
// qz/ipc.h, then the word comm_ipc_shut sets (atomic operations only).
struct comm_ipc_rec {
  ipc_info info;
  u32 shut;
};

// Marks a client's IPC link shut, from any thread: a receive waiting for
// its reply fails within one wait slice (100 ms), as it does when the
// server is gone, and so does every later one.  The record stays the
// port's until comm_port_deinit.
void comm_ipc_shut(comm_port* port);

// Test seam: when set, a connect calls it in its own thread as soon as it
// has given the listener its request, before it waits for the answer (a
// test ends the process there).  Null in every host.
extern void (*g_comm_ipc_asked_hook)();
