// Server liveness: one background thread of the process watches the
// servers of logged-in links whose send or receive timed out.  A link that
// waited one socket step hands its port over and waits again; the thread
// probes the server with a fresh TCP connection and, when the server no
// longer accepts connections or the port has waited longer than
// DETECT_TIMEOUT allows, shuts the link down so that the waiting exchange
// fails with -70019 (and the failover may start).
#pragma once

#include <atomic>

#include "qz/base.h"
#include "qz/comm.h"
#include "qz/os.h"

// The exchange port of a connection: the transport port first, then the
// words the liveness thread owns.  Every port a connection exchanges on
// is one of these (dpi_init_comm_port makes them).
struct dpi_watch_port {
  comm_port cport;
  std::atomic<u32> waiting{0};     // time-outs in a row; 0 after every transfer
  std::atomic<u32> in_detect{0};   // 1 while on a server's waiting list
  std::atomic<u8> shut_ok{0};      // 1 while a kill may shut the link down (bound, not yet quiesced)
  std::atomic<u8> shutting{0};     // 1 while a kill shuts it down (dpi_detect_port_shut)
  dpi_watch_port* next = nullptr;  // waiting-list link
  char host[COMM_NAME_SIZE] = {};  // the server the link logged in to (a path for a Unix socket)
  u16 host_port = 0;
};

inline dpi_watch_port* dpi_watch_of(comm_port* port) {
  return reinterpret_cast<dpi_watch_port*>(port);
}

struct dpi_detect_svr;

// The liveness state (one per process).
struct dpi_detect_info {
  std::atomic<i32> owner{-1};        // process whose thread runs; -1 before it starts
  std::atomic<u32> state{0};         // 0 not running, 1 running, 2 stop asked
  u8 made = 0;                       // mutex and event exist
  os_mutex2 mutex;                   // the server hash and list, the waiting lists
  os_event2 wake;                    // set at a hand-over and at stop
  dpi_detect_svr** cells = nullptr;  // DPI_DETECT_CELLS chains
  dpi_detect_svr* first = nullptr;
  dpi_detect_svr* last = nullptr;
  u32 count = 0;
};

constexpr u32 DPI_DETECT_CELLS = 500;

// The timing of the liveness (the shipped values; tests may shorten them).
struct dpi_detect_timing {
  u32 step_ms;   // socket time-out of a logged-in link (8000)
  u32 wake_ms;   // longest sleep of the thread between visits (5000)
  u32 reuse_s;   // a good probe younger than this is reused (15)
  u32 probe_ms;  // connect time-out of a probe (1000)
};
dpi_detect_timing* dpi_detect_timing_get(void);

dpi_detect_info* dpi_mdl_get_tcp_detect_info(void);
// Starts the thread ("dpi_tcp_detect_thread") and waits until it runs;
// any failure leaves no thread and nothing allocated.
void dpi_create_tcp_detect_thread(void);
// Stops the thread (when this process owns it) and frees the state.
void dpi_destroy_tcp_detect_thread(void);
// Hands a port whose transfer timed out to the thread.
void dpi_add_port_tcp_detect(comm_port* port);
// The next server after *cursor (from the head when NULL) with waiting
// ports: its waiting list moves to *list and is cleared; *cursor becomes
// that server, or NULL at the end.  Takes the liveness mutex.
void dpi_tcp_detect_get_port(dpi_detect_info* info, dpi_detect_svr** cursor, dpi_watch_port** list);

// The socket time-outs of a logged-in link: the step with DPI_TCP_DETECT
// on, else 0 (no time-out).
u32 dpi_detect_socket_timeout_ms(void);
// Before the receive of the reply to request cmd on a logged-in link (and
// over reliable UDP before the send of the request, whose delivery waits
// on the server's acknowledgements): with the liveness on and
// DETECT_TIMEOUT above 0, the whole transfer must end within
// DETECT_TIMEOUT seconds (a receive deadline on the port), so a server
// that stays silent, sends its reply a byte at a time or sends nothing of
// use cannot hold the request longer.  True when it set the deadline, with
// the socket's receive time-out in *rcv_ms (the caller ends the bound with
// dpi_detect_end_bound after the transfer); false for STARTUP and LOGIN
// (the login time-out bounds them) and when a deadline is already set.
bool dpi_detect_bound_reply(comm_port* port, u16 cmd, u32* rcv_ms);
// Clears the deadline and puts back the socket's receive time-out rcv_ms,
// which the receive cut to the time left.
void dpi_detect_end_bound(comm_port* port, u32 rcv_ms);
// Before a transfer on a logged-in link (events POLLIN or POLLOUT): waits
// until the socket is ready, handing the port over after every step that
// passed without it; a receive deadline of the port ends the wait.  0
// ready (also at once for a receive when the transport holds bytes it
// took off the socket, comm_msg_held; or nothing to wait for: the
// socket's own operation decides), -1 the link was shut down or failed,
// or the deadline passed.
i32 dpi_detect_wait_ready(comm_port* port, i16 events, u16 cmd);
// Names the server a logged-in port talks to (probed by the thread); from
// then on a kill may shut the port's link down (dpi_detect_port_shut).
void dpi_detect_port_bind(comm_port* port, const char* host, u16 host_port);
// Shuts the link of a bound port down without closing it, from a thread
// that holds no call on the connection (dpi_kill_con beside a call): a
// socket is shut down, an IPC port marked shut (comm_ipc_shut); the call
// waiting on it fails (-70019).  Nothing for a port that is not bound or
// is being quiesced.
void dpi_detect_port_shut(comm_port* port);
// After a transfer: the waiting counter back to 0.
inline void dpi_detect_transfer_done(comm_port* port) {
  dpi_watch_of(port)->waiting.store(0, std::memory_order_relaxed);
}
// Before a port is closed, reconnected or freed: no kill may shut it down
// any more; waits (1 ms steps) until neither the thread nor a kill holds
// it.
void dpi_detect_port_quiesce(comm_port* port);
