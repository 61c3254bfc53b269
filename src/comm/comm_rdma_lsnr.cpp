// The server side of the RDMA transport for host programs: listeners, the
// listener threads, connect requests and the port hand-over of each
// listener type through the host's hook table.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>

#include "comm/comm_rdma.h"
#include "qz/mem.h"

// Accepts RDMA connections and hands each to the host as a port. A listener owns a connection id
// and an event channel; its thread polls the channel, copies and acknowledges an event, then
// dispatches it. A connect request gets its resources, is accepted, and goes to the port function
// for the listener's type, which passes the port on through a host hook. The owner creates the
// listener, starts one thread on it, asks that thread to exit and then closes the listener. The
// flags running and stop are the state shared between owner and thread, so both are accessed
// atomically.
struct comm_rdma_listener {
  qzr_cm_id* cm_id;
  qzr_event_channel* channel;
  u32 running;
  u32 stop;
  u32 lsnr_type;
};

namespace {

const char* err_text(int e) { return strerror(e); }

// The cast is unchecked: F must match the signature of the function the host put in that slot. The
// result is NULL when the slot is not set, so callers test it before the call.
template <typename F>
F hook(i32 i) {
  return reinterpret_cast<F>(comm_hook_get(i));
}

// A host state of hooks 0, 2 and 14 (0 when the hook is not set).
i32 host_state(i32 i) {
  auto h = hook<i32 (*)(void)>(i);
  return h != nullptr ? h() : 0;
}

bool host_refuses(void) { return host_state(1) != 0; }
// An unset hook 2 reads as state 0, which lets the MAL listener run.
bool mal_may_run(void) {
  i32 s = host_state(2);
  return s == 0 || s == 3;
}
// With neither hook set both states read as 0, so the listener runs until it is asked to stop or
// an error ends its loop.
bool host_ends(void) { return host_state(0) == 6 || host_state(14) == 4; }

void* listener_thread(void* arg);
void* mal_listener_thread(void* arg);

// The id's connection resources as a port of kind 5 (1 attached).
i32 attach(qzr_cm_id* id, comm_port* port) {
  comm_port_init_low(port, VIO_KIND_RDMA);
  return comm_rdma_comm_port_init(id, port);
}

}  // namespace

// Returns 1 with a listening record in *out that the caller owns, or 0 with *out NULL and the
// partial work undone. A NULL or empty host listens on all IPv4 interfaces; otherwise the name is
// resolved and may give either address family.
i32 comm_rdma_create_listener(qzenv* env, const char* host, u16 port_no, u32 lsnr_type, comm_rdma_listener** out) {
  *out = nullptr;
  // The libraries must be loaded before the first call through f, because the table is empty until
  // then.
  if (g_rdma_ctx == nullptr || comm_rdma_load_libs() == 0 || comm_rdma_build_conn_mgr(1) == 0) return 0;
  const comm_rdma_funs& f = g_rdma_funs;
  auto* l = static_cast<comm_rdma_listener*>(mem_malloc_ex(env, sizeof(comm_rdma_listener), __FILE__, __LINE__));
  if (l == nullptr) {
    aq_fprintf_inner(stderr, "comm_rdma_create_listener: out of memory.\n");
    return 0;
  }
  std::memset(l, 0, sizeof *l);
  l->lsnr_type = lsnr_type;
  sockaddr_storage addr{};
  if (host != nullptr && host[0] != '\0') {
    // The longest port text, 65535, needs six bytes with its terminator.
    char service[8];
    (void)snprintf(service, sizeof service, "%u", static_cast<unsigned>(port_no));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (g_comm_sysfn.getaddrinfo(host, service, &hints, &res) != 0) {
      elog_report_ex(EL_WARNING, "comm_rdma_create_listener, getaddrinfo failed, ip %s, port %d", host,
                     static_cast<int>(port_no));
      mem_free(env, l);
      return 0;
    }
    if (res == nullptr) {
      elog_report_ex(EL_WARNING, "comm_rdma_create_listener, addr_info is NULL, ip %s, port %d", host,
                     static_cast<int>(port_no));
      mem_free(env, l);
      return 0;
    }
    // Uses the first address found. It is copied, bounded by the size of addr, so that the result
    // list can be freed before the bind.
    std::memcpy(&addr, res->ai_addr, res->ai_addrlen < sizeof addr ? res->ai_addrlen : sizeof addr);
    freeaddrinfo(res);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_ANY);
    a4->sin_port = htons(port_no);
  }
  l->channel = f.create_event_channel();
  if (l->channel == nullptr) {
    int e = errno;
    rdma_report(EL_WARNING, "comm_rdma_create_listener: rdma_create_event_channel failed, port is %d, errno is %d, desc is %s.\n",
                static_cast<int>(port_no), e, err_text(e));
    mem_free(env, l);
    return 0;
  }
  // Names the first call that failed; the chain stops there, so one block can report and undo any
  // of the failures. NULL means that the listener is ready.
  const char* step = nullptr;
  if (f.create_id(l->channel, &l->cm_id, nullptr, QZR_PS_TCP) != 0) {
    // Keeps the cleanup below from destroying an id that was never created.
    l->cm_id = nullptr;
    step = "rdma_create_id";
  } else if (f.bind_addr(l->cm_id, reinterpret_cast<sockaddr*>(&addr)) != 0) {
    step = "rdma_bind_addr";
  } else if (l->cm_id->verbs != nullptr && comm_rdma_build_context(l->cm_id->verbs, 0) == 0) {
    // An id bound to the wildcard address belongs to no device yet and has no verbs context. The
    // step is then skipped, and accept_request builds the context from the id of the incoming
    // request.
    step = "comm_rdma_build_context";
  } else if (f.listen(l->cm_id, 10) != 0) {
    step = "rdma_listen";
  }
  if (step != nullptr) {
    // Saved first, since reporting and cleanup may change errno.
    int e = errno;
    rdma_report(EL_WARNING, "%s: %s failed, port is %d, errno is %d, desc is %s.\n", "comm_rdma_create_listener", step,
                static_cast<int>(port_no), e, err_text(e));
    // librdmacm requires the ids on an event channel to be destroyed before the channel itself.
    if (l->cm_id != nullptr) f.destroy_id(l->cm_id);
    f.destroy_event_channel(l->channel);
    mem_free(env, l);
    return 0;
  }
  *out = l;
  return 1;
}

namespace {

// running is set before the thread starts, so an exit request right after
// the start waits for the thread.
i32 start(comm_rdma_listener* l, os_thread_start_t fn, const char* name) {
  __atomic_store_n(&l->running, 1u, __ATOMIC_RELEASE);
  os_thread_t t;
  if (os_thread_create_2(fn, l, &t, name) != OS_THREAD_INVALID) return 1;
  // No thread exists to clear the flag, so without this comm_rdma_exit_lsnr_thread would wait
  // forever.
  __atomic_store_n(&l->running, 0u, __ATOMIC_RELEASE);
  return 0;
}

}  // namespace

i32 comm_rdma_create_listener_thread(comm_rdma_listener* listener) {
  return start(listener, listener_thread, "comm_rdma_listener_thread");
}

i32 comm_rdma_create_mal_listener_thread(comm_rdma_listener* listener) {
  return start(listener, mal_listener_thread, "comm_rdma_mal_listener_thread");
}

// Blocks until the thread has cleared running. The thread looks at stop between polls of up to
// 1,000 ms, so this can take about a second, or longer while a request is being processed. The
// record is not freed here.
void comm_rdma_exit_lsnr_thread(comm_rdma_listener* listener) {
  if (listener == nullptr) return;
  __atomic_store_n(&listener->stop, 1u, __ATOMIC_RELEASE);
  while (__atomic_load_n(&listener->running, __ATOMIC_ACQUIRE) == 1) os_thread_sleep(10);
}

// The thread uses both the id and the channel, so it must have ended before this is called.
void comm_rdma_close_listener(qzenv* env, comm_rdma_listener* listener) {
  if (listener == nullptr) return;
  if (listener->cm_id != nullptr) g_rdma_funs.destroy_id(listener->cm_id);
  if (listener->channel != nullptr) g_rdma_funs.destroy_event_channel(listener->channel);
  mem_free(env, listener);
}

i32 comm_rdma_listener_connect_request(qzr_cm_id* id) {
  qzr_conn_param p;
  comm_rdma_build_params(&p);
  if (g_rdma_funs.accept(id, &p) != 0) {
    int e = errno;
    rdma_report(EL_WARNING, "comm_rdma_listener_connect_request: rdma_accept failed, errno is %d, desc is %s.\n", e,
                err_text(e));
    return 0;
  }
  return 1;
}

// ---- port creation per type ---------------------------------------------------------------------

i32 comm_rdma_lsnr_port_create(qzenv*, qzr_cm_id* id) {
  // A result of 0 leaves the connection with the caller, which rejects it; 1 means that the host
  // has it.
  if (host_refuses()) return 0;
  auto* port = static_cast<comm_port*>(os_malloc(sizeof(comm_port)));
  if (port == nullptr) {
    rdma_report(EL_WARNING, "comm_rdma_lsnr_accept: os_malloc client_port failed,out of memory\n");
    return 0;
  }
  if (attach(id, port) == 0) {
    os_free(port);
    return 0;
  }
  // The port is on the heap because it outlives this call: once hook 4 has it, it is neither
  // touched nor freed here.
  if (auto h = hook<void (*)(i32, i32, comm_port*)>(4)) {
    h(-1, 1, port);
    return 1;
  }
  // Nobody takes the port: it goes (the caller releases the connection).
  port->vio.rdma = nullptr;
  os_free(port);
  return 0;
}

i32 comm_rdma_lsnr_port_create_for_mal(qzenv* env, qzr_cm_id* id) {
  if (!mal_may_run()) return 0;
  // The port lives on this stack frame, so hook 3 must be finished with it when it returns.
  comm_port port;
  if (attach(id, &port) == 0) return 0;
  if (auto h = hook<void (*)(qzenv*, comm_port*)>(3)) h(env, &port);
  return 1;
}

namespace {

// Shared by listener types 8 and 9. As in the MAL case, the port is valid just for the duration of
// the hook.
i32 stack_port_to(qzenv* env, qzr_cm_id* id, i32 slot) {
  comm_port port;
  if (attach(id, &port) == 0) return 0;
  if (auto h = hook<void (*)(qzenv*, comm_port*)>(slot)) h(env, &port);
  return 1;
}

// The allocator that hook 7 gives for an assistant type.
struct ap_allocator {
  void* (*alloc)(void* pool, u64 n, const char* file, i32 line);
  void (*release)(void* pool, void* p);
  void* pool;
};

}  // namespace

i32 comm_rdma_lsnr_port_create_for_netsvr(qzenv* env, qzr_cm_id* id) { return stack_port_to(env, id, 12); }

i32 comm_rdma_lsnr_port_create_for_mlnk_test(qzenv* env, qzr_cm_id* id) { return stack_port_to(env, id, 13); }

// Places the port in memory from the host's allocator, has hook 6 read the handshake, and passes
// port and message to comm_xmal_ep2ap_conn_process_low. A result of 0 leaves the connection for
// the caller to reject; 1 means that it was handed over or already released here.
i32 comm_rdma_lsnr_port_create_for_ap(qzenv* env, qzr_cm_id* id, u32 lsnr_type) {
  if (host_refuses()) return 0;
  auto get = hook<i32 (*)(u32, ap_allocator*)>(7);
  ap_allocator a{};
  if (get == nullptr || get(lsnr_type, &a) == 0 || a.alloc == nullptr) return 0;
  auto* port = static_cast<comm_port*>(a.alloc(a.pool, sizeof(comm_port), __FILE__, __LINE__));
  if (port == nullptr) {
    rdma_report(EL_WARNING, "comm_rdma_ap_lsnr_port_create: RT_MEM_ALLOC client_port failed,out of memory\n");
    return 0;
  }
  // The memory goes back only if the host supplied both a pool and a release function.
  auto give_back = [&] {
    if (a.pool != nullptr && a.release != nullptr) a.release(a.pool, port);
  };
  if (attach(id, port) == 0) {
    give_back();
    return 0;
  }
  port->vio.ops.settimeout(&port->vio, 0, 0);
  port->vio.ops.settimeout(&port->vio, 1, 0);
  u8 small[1024];
  // The hook receives the address of buf and may point it at a larger buffer of its own. The
  // comparison with small at the end tells the two cases apart, and a replacement must come from
  // the os_malloc family because os_free releases it.
  u8* buf = small;
  u32 got = 0;
  auto read_hs = hook<i32 (*)(qzenv*, i32, comm_port*, u8**, u32, u32*)>(6);
  // A missing hook 6 counts as a failed handshake.
  i32 r = read_hs != nullptr ? read_hs(env, 0, port, &buf, sizeof small, &got) : -1;
  if (r < 0) {
    // The resources are fetched before the link in the port is cleared. They are released here,
    // which is why the function still returns 1: a 0 would make the event handler reject, and so
    // release, the same connection a second time.
    auto* conn = static_cast<comm_rdma_conn_res*>(port->vio.rdma);
    port->vio.ops.close(&port->vio);
    port->vio.rdma = nullptr;
    comm_rdma_free_conn_res(env, conn);
    give_back();
  } else {
    comm_xmal_ep2ap_conn_process_low(env, port, buf);
  }
  if (buf != small) os_free(buf);
  return 1;
}

// ---- events ----------------------------------------------------------------------------------------

namespace {

// Disconnects the id of an event when its connection is still live.
void disconnect_live(qzr_cm_id* id) {
  // The lock spans both the lookup and the disconnect, so the connection cannot leave the live
  // list in between. An event for an id no longer listed is ignored.
  comm_rdma_live_lock();
  if (comm_rdma_live_find(id) != nullptr) comm_rdma_real_disconnect(id);
  comm_rdma_live_unlock();
}

// Builds and accepts a connect request's connection: its resources, or
// NULL after releasing them.
comm_rdma_conn_res* accept_request(qzenv* env, qzr_cm_id* id, u32 type) {
  if (comm_rdma_build_context(id->verbs, 0) == 0) return nullptr;
  comm_rdma_conn_res* conn = comm_rdma_alloc_conn_res(env, id, type);
  if (conn == nullptr) return nullptr;
  // The order matters: once rdma_accept succeeds the peer may start sending, so the connection's
  // resources must be in place before it.
  if (comm_rdma_build_conn_res(conn, 1) == 0 || comm_rdma_listener_connect_request(id) == 0) {
    comm_rdma_free_conn_res(env, conn);
    return nullptr;
  }
  // Set as soon as the accept succeeds; the later ESTABLISHED event is just logged and changes no
  // state.
  conn->connected = 1;
  return conn;
}

// Disconnects while the id and its resources still exist, then releases them; neither may be used
// afterwards.
void reject(qzenv* env, qzr_cm_id* id, comm_rdma_conn_res* conn) {
  comm_rdma_real_disconnect(id);
  comm_rdma_free_conn_res(env, conn);
}

}  // namespace

// The listener type selects the host hook for a new connection: 1 goes to hook 4, 2 to hook 3, 3
// to 7 through the allocator of hook 7 and the handshake of hook 6, 8 to hook 12 and 9 to hook 13.
// The calls run on the listener thread, so a slow hook delays the next event.
void comm_rdma_listener_event_process(qzenv* env, qzr_cm_event* ev, u32 lsnr_type) {
  switch (ev->event) {
    case QZR_CM_ESTABLISHED:
      aq_printf_inner("RDMA_CM_EVENT_ESTABLISHED\n");
      elog_report_ex(EL_INFO, "comm_rdma_listener_event_process: RDMA_CM_EVENT_ESTABLISHED\n");
      return;
    case QZR_CM_DISCONNECTED:
      aq_printf_inner("RDMA_CM_EVENT_DISCONNECTED\n");
      elog_report_ex(EL_INFO, "comm_rdma_listener_event_process: RDMA_CM_EVENT_DISCONNECTED\n");
      disconnect_live(ev->id);
      return;
    case QZR_CM_CONNECT_REQUEST: {
      // For a connect request this is the new connection's own id, not the one that is listening.
      qzr_cm_id* id = ev->id;
      comm_rdma_conn_res* conn = accept_request(env, id, lsnr_type);
      if (conn == nullptr) return;
      // Stays 0 for an unknown type, so such a connection is rejected below.
      i32 ok = 0;
      switch (lsnr_type) {
        case 1: ok = comm_rdma_lsnr_port_create(env, id); break;
        case 2: ok = comm_rdma_lsnr_port_create_for_mal(env, id); break;
        case 3: case 4: case 5: case 6: case 7: ok = comm_rdma_lsnr_port_create_for_ap(env, id, lsnr_type); break;
        case 8: comm_rdma_lsnr_port_create_for_netsvr(env, id); return;
        case 9: comm_rdma_lsnr_port_create_for_mlnk_test(env, id); return;
        default:
          aq_printf_inner("comm_rdma_listener_event_process: unknow listener type\n");
          elog_report_ex(EL_INFO, "comm_rdma_listener_event_process: unknow listener type\n");
          break;
      }
      if (ok == 0) reject(env, id, conn);
      return;
    }
    default:
      aq_printf_inner("comm_rdma_listener_event_process: unknown event %d, %s.\n", ev->event,
                      g_rdma_funs.event_str(ev->event));
      elog_report_ex(EL_WARNING, "comm_rdma_listener_event_process: unknown event %d, %s\n", ev->event,
                     g_rdma_funs.event_str(ev->event));
      return;
  }
}

void comm_rdma_mal_listener_event_process(qzenv* env, qzr_cm_event* ev) {
  switch (ev->event) {
    case QZR_CM_ESTABLISHED:
      elog_report_ex(EL_INFO, "comm_rdma_mal_listener_event_process:RDMA_CM_EVENT_ESTABLISHED\n");
      return;
    case QZR_CM_DISCONNECTED:
      elog_report_ex(EL_INFO, "comm_rdma_mal_listener_event_process:RDMA_CM_EVENT_DISCONNECTED\n");
      disconnect_live(ev->id);
      return;
    case QZR_CM_CONNECT_REQUEST: {
      // Type 2 is fixed here, whatever lsnr_type the listener record holds.
      comm_rdma_conn_res* conn = accept_request(env, ev->id, 2);
      if (conn != nullptr && comm_rdma_lsnr_port_create_for_mal(env, ev->id) == 0) reject(env, ev->id, conn);
      return;
    }
    default:
      aq_printf_inner("comm_rdma_mal_listener_event_process: unknown event %d, %s.\n", ev->event,
                      g_rdma_funs.event_str(ev->event));
      elog_report_ex(EL_WARNING, "comm_rdma_mal_listener_event_process: unknown event %d, %s\n", ev->event,
                     g_rdma_funs.event_str(ev->event));
      return;
  }
}

namespace {

// The loop both listener threads share; mal selects the MAL variant.
void listen_loop(comm_rdma_listener* l, bool mal) {
  const char* who = mal ? "comm_rdma_mal_listener_thread" : "comm_rdma_listener_thread";
  while (__atomic_load_n(&l->stop, __ATOMIC_ACQUIRE) == 0) {
    // The two variants end on different host states: the MAL one when mal_may_run turns false, the
    // other when host_ends turns true.
    if (mal ? !mal_may_run() : host_ends()) break;
    // The limit of 1,000 ms bounds how long a stop request or a change of host state goes
    // unnoticed. A result of 0 means that no event came, and the loop tests both again.
    i32 r = comm_rdma_event_chnl_poll(l->channel->fd, 1000);
    if (r == 0) continue;
    if (r < 0) {
      int e = errno;
      rdma_report(EL_WARNING, "%s: comm_rdma_event_chnl_poll failed, errno is %d, desc is %s.\n", who, e, err_text(e));
      break;
    }
    qzr_cm_event* ev = nullptr;
    if (g_rdma_funs.get_cm_event(l->channel, &ev) != 0) {
      int e = errno;
      rdma_report(EL_WARNING, "%s: rdma_get_cm_event failed, errno is %d, desc is %s.\n", who, e, err_text(e));
      break;
    }
    // Acknowledging frees the event, so the handlers work on a copy. It is done before they run
    // because rdma_destroy_id, which releasing a connection can lead to, waits until the id's
    // events are acknowledged.
    qzr_cm_event copy = *ev;
    if (g_rdma_funs.ack_cm_event(ev) != 0) {
      int e = errno;
      rdma_report(EL_WARNING, "%s: rdma_ack_cm_event failed, errno is %d, desc is %s.\n", who, e, err_text(e));
      break;
    }
    // The host state may have changed during the wait, so it is tested again before the event is
    // processed.
    if (mal ? !mal_may_run() : host_ends()) break;
    if (mal) comm_rdma_mal_listener_event_process(nullptr, &copy);
    else comm_rdma_listener_event_process(nullptr, &copy, l->lsnr_type);
  }
}

void* listener_thread(void* arg) {
  auto* l = static_cast<comm_rdma_listener*>(arg);
  elog_report_ex(EL_INFO, "comm_rdma_listener_thread successfully created.");
  aq_printf_inner("*****************comm_rdma_listener_thread running...\n");
  listen_loop(l, false);
  // A link-test listener that ended by itself frees its record; one asked
  // to stop belongs to the caller, who still reads it and closes it.
  bool free_it = l->lsnr_type == 9 && __atomic_load_n(&l->stop, __ATOMIC_ACQUIRE) == 0;
  // After this store the owner may close and free the record, so the thread must not touch it
  // again unless free_it is set. That is why free_it is worked out beforehand.
  __atomic_store_n(&l->running, 0u, __ATOMIC_RELEASE);
  if (free_it) comm_rdma_close_listener(nullptr, l);
  aq_printf_inner("*****************comm_rdma_listener_thread stop...\n");
  return nullptr;
}

void* mal_listener_thread(void* arg) {
  auto* l = static_cast<comm_rdma_listener*>(arg);
  aq_printf_inner("*****************comm_rdma_mal_listener_thread running...\n");
  listen_loop(l, true);
  // The last access to the record: a waiting owner may free it from here on. This variant never
  // frees it itself.
  __atomic_store_n(&l->running, 0u, __ATOMIC_RELEASE);
  return nullptr;
}

}  // namespace
