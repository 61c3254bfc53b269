// The liveness thread and the hand-over of ports that timed out.
//
// Ownership: a port on a waiting list belongs to the thread until it
// clears the port's in-detection flag; whoever closes or frees the port
// waits for that first (dpi_detect_port_quiesce).  The thread never
// closes a descriptor: an exchange may be waiting on it, and a closed
// number could be reused by another thread at once.  It shuts the link
// down instead, which ends the wait, and the exchange closes the port.
// dpi_kill_con shuts a bound port's link down the same way from the
// killing thread (dpi_detect_port_shut); the quiesce takes the port back
// from a kill too.
#include "dpi/ha/dpi_detect.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "comm/comm_ipc.h"
#include "comm/comm_msg_ready.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/trc/dpi_trc.h"
#include "qz/elog.h"
#include "qz/mem.h"
#include "qz/os.h"

struct dpi_detect_svr {
  char host[COMM_NAME_SIZE];
  u16 port = 0;
  u8 unix_path = 0;
  i64 last_good = 0;
  i32 waiting = 0;
  dpi_watch_port* wfirst = nullptr;
  dpi_watch_port* wlast = nullptr;
  dpi_detect_svr* next = nullptr;   // server list
  dpi_detect_svr* hnext = nullptr;  // hash chain
};

namespace {

constexpr u32 HASH_XOR = 0x62946a4f;
// The chain heads of the server hash (pointers, all of one size).
constexpr size_t CELLS_BYTES = DPI_DETECT_CELLS * sizeof(void*);

dpi_detect_info g_info;
dpi_detect_timing g_timing = {8000, 5000, 15, 1000};

void* detect_alloc(size_t n) {
  return di_malloc(&dpi_mem_mgmt, n, "dpi/src/detect", __LINE__);
}

u32 cell_of(const char* host, u16 port) {
  char key[129];
  int n = std::snprintf(key, sizeof key, "%s:%d", host, static_cast<int>(port));
  if (n < 0) n = 0;
  if (n > 128) n = 128;
  return (utl_hash_get_bkdr_fold(key, static_cast<u32>(n)) ^ HASH_XOR) % DPI_DETECT_CELLS;
}

dpi_detect_svr* find(u32 cell, const char* host, u16 port, u8 unix_path) {
  for (dpi_detect_svr* s = g_info.cells[cell]; s != nullptr; s = s->hnext)
    if (s->port == port && s->unix_path == unix_path && strcasecmp(s->host, host) == 0) return s;
  return nullptr;
}

void free_servers() {
  dpi_detect_svr* s = g_info.first;
  while (s != nullptr) {
    dpi_detect_svr* n = s->next;
    s->~dpi_detect_svr();
    di_free(&dpi_mem_mgmt, s);
    s = n;
  }
  g_info.first = g_info.last = nullptr;
  g_info.count = 0;
  if (g_info.cells != nullptr) di_free(&dpi_mem_mgmt, g_info.cells);
  g_info.cells = nullptr;
}

i64 now_s() {
  return static_cast<i64>(std::time(nullptr));
}

// A fresh connection to the server, closed at once: 1 when it connected.
i32 probe(const dpi_detect_svr* s) {
  comm_port p;
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  comm_port_init_low(&p, s->unix_path != 0 ? VIO_KIND_UNIX : VIO_KIND_TCP);
  p.connect_timeout_ms = g_timing.probe_ms;
  p.report_errors = 0;
  const i32 ok = comm_server_connect_port(dpi_mdl_get_env(), &p, s->host, s->port) == 1 ? 1 : 0;
  comm_server_disconnect_port(&p);
  comm_port_deinit(dpi_mdl_get_env(), &p);
  return ok;
}

// Ends a port's link without closing its descriptor.
void shut_link(comm_port* port) {
  if (port->vio.kind == VIO_KIND_IPC) {
    comm_ipc_shut(port);
    return;
  }
  const i64 fd = port->vio.fd;
  if (fd > 2 && port->vio.kind != VIO_KIND_CLOSED) ::shutdown(static_cast<int>(fd), SHUT_RDWR);
}

void visit(dpi_detect_svr* s, dpi_watch_port* list, u32 limit_s, i64 now) {
  i32 alive;
  if (s->last_good != 0 && now - s->last_good <= static_cast<i64>(g_timing.reuse_s)) {
    alive = 1;
  } else {
    alive = probe(s);
    s->last_good = alive != 0 ? now_s() : 0;
  }
  if (dpi_trc_on() != 0)
    dpi_trace("dpi_tcp_detect_thread check server[%s:%d] status(%d)", s->host, static_cast<int>(s->port), alive);
  while (list != nullptr) {
    dpi_watch_port* w = list;
    list = w->next;
    w->next = nullptr;
    const u32 waited = w->waiting.load(std::memory_order_relaxed);
    if (alive == 0 || (limit_s != 0 && waited > limit_s / 8)) {
      if (dpi_trc_on() != 0)
        dpi_trace("dpi_tcp_detect_thread close dpi port(%p) connect to [%s:%d]", static_cast<void*>(&w->cport), s->host,
                  static_cast<int>(s->port));
      shut_link(&w->cport);
    }
    w->in_detect.store(0, std::memory_order_release);
  }
}

void* detect_thread(void*) {
  g_info.owner.store(os_prcs_get_cur_id());
  g_info.state.store(1);
  const u32 limit_s = dpi_mdl_get_detect_timeout();
  for (;;) {
    const i32 woke = os_event2_wait_timeout(&g_info.wake, g_timing.wake_ms);
    if (g_info.state.load() == 2) break;
    if (woke == 0) continue;
    os_event2_reset(&g_info.wake);
    const i64 now = now_s();
    dpi_detect_svr* cur = nullptr;
    for (;;) {
      dpi_watch_port* list = nullptr;
      dpi_tcp_detect_get_port(&g_info, &cur, &list);
      if (cur == nullptr) break;
      visit(cur, list, limit_s, now);
    }
  }
  g_info.state.store(0);
  return nullptr;
}

bool watched_kind(const comm_port* port) {
  const i32 k = port->vio.kind;
  return k == VIO_KIND_TCP || k == VIO_KIND_TLS || k == VIO_KIND_UNIX;
}

}  // namespace

dpi_detect_info* dpi_mdl_get_tcp_detect_info(void) {
  return &g_info;
}
dpi_detect_timing* dpi_detect_timing_get(void) {
  return &g_timing;
}

void dpi_create_tcp_detect_thread(void) {
  if (g_info.state.load() != 0) return;
  g_info.owner.store(-1);
  g_info.first = g_info.last = nullptr;
  g_info.count = 0;
  g_info.cells = static_cast<dpi_detect_svr**>(detect_alloc(CELLS_BYTES));
  if (g_info.cells == nullptr) return;
  std::memset(static_cast<void*>(g_info.cells), 0, CELLS_BYTES);
  os_mutex2_create(&g_info.mutex);
  os_event2_create(&g_info.wake);
  g_info.made = 1;
  os_thread_t t = os_thread_create_2(detect_thread, nullptr, nullptr, "dpi_tcp_detect_thread");
  if (t == OS_THREAD_INVALID) {
    os_event2_free(&g_info.wake);
    os_mutex2_free(&g_info.mutex);
    g_info.made = 0;
    free_servers();
    return;
  }
  while (g_info.state.load() != 1) os_thread_sleep(10);
}

void dpi_destroy_tcp_detect_thread(void) {
  if (g_info.cells == nullptr) return;
  const bool own = g_info.owner.load() == os_prcs_get_cur_id();
  if (own && g_info.state.load() == 1) {
    g_info.state.store(2);
    os_event2_set(&g_info.wake);
    while (g_info.state.load() != 0) os_thread_sleep(10);
  }
  // In a forked child the thread does not run; its state is dropped as
  // it stands (the parent's mutex and event are not this process's).
  free_servers();
  if (own && g_info.made != 0) {
    os_event2_free(&g_info.wake);
    os_mutex2_free(&g_info.mutex);
  }
  g_info.made = 0;
  g_info.state.store(0);
  g_info.owner.store(-1);
}

void dpi_add_port_tcp_detect(comm_port* port) {
  port->err_code = 0;
  if (dpi_mdl_get_tcp_detect() == 0 || g_info.owner.load() != os_prcs_get_cur_id() || g_info.state.load() != 1) return;
  dpi_watch_port* w = dpi_watch_of(port);
  if (w->in_detect.load(std::memory_order_acquire) != 0) {
    w->waiting.fetch_add(1);
    return;
  }
  const u8 unix_path = port->vio.kind == VIO_KIND_UNIX ? 1 : 0;
  const u32 cell = cell_of(w->host, w->host_port);
  os_mutex2_enter(&g_info.mutex);
  dpi_detect_svr* s = find(cell, w->host, w->host_port, unix_path);
  os_mutex2_exit(&g_info.mutex);
  if (s == nullptr) {
    void* mem = detect_alloc(sizeof(dpi_detect_svr));
    if (mem == nullptr) return;
    auto* made = new (mem) dpi_detect_svr;
    (void)std::snprintf(made->host, sizeof made->host, "%s", w->host);
    made->port = w->host_port;
    made->unix_path = unix_path;
    os_mutex2_enter(&g_info.mutex);
    s = find(cell, w->host, w->host_port, unix_path);
    if (s == nullptr) {
      s = made;
      if (g_info.last != nullptr)
        g_info.last->next = s;
      else
        g_info.first = s;
      g_info.last = s;
      g_info.count++;
      s->hnext = g_info.cells[cell];
      g_info.cells[cell] = s;
      made = nullptr;
    }
    os_mutex2_exit(&g_info.mutex);
    if (made != nullptr) {
      made->~dpi_detect_svr();
      di_free(&dpi_mem_mgmt, made);
    }
  }
  os_mutex2_enter(&g_info.mutex);
  w->in_detect.store(1, std::memory_order_release);
  w->waiting.fetch_add(1);
  w->next = nullptr;
  if (s->wlast != nullptr)
    s->wlast->next = w;
  else
    s->wfirst = w;
  s->wlast = w;
  s->waiting++;
  os_mutex2_exit(&g_info.mutex);
  if (dpi_trc_on() != 0)
    dpi_trace("dpi_add_port_tcp_detect add dpi port(%p) connect to [%s:%d]", static_cast<void*>(port), s->host,
              static_cast<int>(s->port));
  os_event2_set(&g_info.wake);
}

void dpi_tcp_detect_get_port(dpi_detect_info* info, dpi_detect_svr** cursor, dpi_watch_port** list) {
  *list = nullptr;
  os_mutex2_enter(&info->mutex);
  dpi_detect_svr* s = *cursor == nullptr ? info->first : (*cursor)->next;
  while (s != nullptr && s->waiting == 0) s = s->next;
  if (s != nullptr) {
    *list = s->wfirst;
    s->wfirst = s->wlast = nullptr;
    s->waiting = 0;
  }
  *cursor = s;
  os_mutex2_exit(&info->mutex);
}

u32 dpi_detect_socket_timeout_ms(void) {
  return dpi_mdl_get_tcp_detect() != 0 ? g_timing.step_ms : 0;
}

void dpi_detect_port_bind(comm_port* port, const char* host, u16 host_port) {
  dpi_watch_port* w = dpi_watch_of(port);
  (void)std::snprintf(w->host, sizeof w->host, "%s", host != nullptr ? host : "");
  w->host_port = host_port;
  w->shut_ok.store(1, std::memory_order_seq_cst);
}

// The kill marks the port before it looks whether it may shut it down,
// the quiesce takes the leave before it looks whether a kill holds it:
// either the kill sees the leave and does nothing, or the quiesce waits.
void dpi_detect_port_shut(comm_port* port) {
  dpi_watch_port* w = dpi_watch_of(port);
  w->shutting.store(1, std::memory_order_seq_cst);
  if (w->shut_ok.load(std::memory_order_seq_cst) != 0) shut_link(port);
  w->shutting.store(0, std::memory_order_release);
}

bool dpi_detect_bound_reply(comm_port* port, u16 cmd, u32* rcv_ms) {
  if (cmd == 1 || cmd == 200 || port->recv_deadline_usec != 0 || dpi_mdl_get_tcp_detect() == 0) return false;
  const u32 limit_s = dpi_mdl_get_detect_timeout();
  if (limit_s == 0) return false;
  *rcv_ms = port->vio.rcv_timeout_ms;
  port->recv_deadline_usec = qz_get_usec_tick_count() + static_cast<i64>(limit_s) * 1000000;
  return true;
}

void dpi_detect_end_bound(comm_port* port, u32 rcv_ms) {
  port->recv_deadline_usec = 0;
  if (port->vio.rcv_timeout_ms != rcv_ms && port->vio.ops.settimeout != nullptr)
    port->vio.ops.settimeout(&port->vio, 0, rcv_ms);
}

i32 dpi_detect_wait_ready(comm_port* port, i16 events, u16 cmd) {
  if (dpi_mdl_get_tcp_detect() == 0 || cmd == 1 || cmd == 200 || !watched_kind(port) || port->vio.fd <= 2) return 0;
  const u32 t = events == POLLIN ? port->vio.rcv_timeout_ms : port->vio.snd_timeout_ms;
  if (t == 0) return 0;
  // Bytes the transport already took off the socket (TLS) are ready, though
  // the socket shows nothing.
  if (events == POLLIN && comm_msg_held(port) != 0) return 0;
  const i64 deadline = events == POLLIN ? port->recv_deadline_usec : 0;
  pollfd p{static_cast<int>(port->vio.fd), events, 0};
  for (;;) {
    u32 wait = t;
    if (deadline != 0) {
      const i64 left_us = deadline - qz_get_usec_tick_count();
      if (left_us <= 0) {
        port->err_code = ETIMEDOUT;
        return -1;
      }
      const i64 left_ms = (left_us + 999) / 1000;
      if (left_ms < static_cast<i64>(wait)) wait = static_cast<u32>(left_ms);
    }
    p.revents = 0;
    const int n = ::poll(&p, 1, static_cast<int>(wait));
    if (n > 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    port->err_code = ETIMEDOUT;
    if (deadline != 0 && qz_get_usec_tick_count() >= deadline) return -1;
    dpi_add_port_tcp_detect(port);
  }
}

void dpi_detect_port_quiesce(comm_port* port) {
  if (port == nullptr) return;
  dpi_watch_port* w = dpi_watch_of(port);
  w->shut_ok.store(0, std::memory_order_seq_cst);
  while (w->in_detect.load(std::memory_order_acquire) != 0 || w->shutting.load(std::memory_order_seq_cst) != 0)
    os_thread_sleep(1);
}
