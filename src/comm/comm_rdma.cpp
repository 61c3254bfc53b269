// The RDMA transport's process-wide context, the connection resources of
// one connection, the client connect driven by the one connect thread,
// disconnect and release.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdarg>

#include "comm/comm_rdma.h"
#include "comm/comm_wake.h"
#include "qz/mem.h"

// Opens client connections through the RDMA connection manager and holds what each of them needs.
// A caller creates an id, hangs a conn on it and waits on connect_done, while one background
// thread reads the shared event channel and takes the connect through address, route and
// establishment. The two sides meet in the live list: the thread looks up an event's id there with
// live_mutex held, so a conn taken off the list is out of its reach. comm_rdma_init must run
// first, since g_rdma_ctx carries the channel, the device context, the protection domain and the
// mutexes.
comm_rdma_ctx* g_rdma_ctx = nullptr;

namespace {

constexpr u32 AREA_ALIGN = 512;
// A client connection's queue sizes.
constexpr u32 SMALL_SEND_WR = 1, SMALL_RECV_WR = 16;

// strerror's text may be overwritten by a later call, so callers pass the result straight into a
// message and do not keep it.
const char* err_text(int e) { return strerror(e); }

// Console line on standard error plus, when level is set, the event log
// (without the trailing newline).
void report_v(i32 level, const char* fmt, va_list ap) {
  // Longer messages are cut to 1199 characters. A cut message has lost its newline, so the check
  // on the last character below leaves its text alone.
  char line[1200];
  (void)vsnprintf(line, sizeof line, fmt, ap);
  aq_fprintf_inner(stderr, "%s", line);
  if (level != 0) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    elog_report_ex(level, "%s", line);
  }
}

}  // namespace

void rdma_report(i32 level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report_v(level, fmt, ap);
  va_end(ap);
}

// ---- start and stop -------------------------------------------------------------------

i32 comm_rdma_init(qzenv* env, u32 max_send_wr, u32 max_recv_wr, u32 cq_mod, u32 buf_size, u32 max_inline) {
  // One zero among the first four settings replaces all four by the defaults: a call with 64, 128,
  // 0 and 8192 loses its 64, 128 and 8192 too. max_inline is taken as given, because 0 is a valid
  // value for it.
  if (max_send_wr == 0 || max_recv_wr == 0 || cq_mod == 0 || buf_size == 0) {
    max_send_wr = COMM_RDMA_MAX_SEND_WR;
    max_recv_wr = COMM_RDMA_MAX_RECV_WR;
    cq_mod = COMM_RDMA_CQ_MOD;
    buf_size = COMM_RDMA_BUF_SIZE;
  }
  // A later call keeps the existing context, with its mutexes, device and thread, and changes just
  // the settings. Connections already allocated hold their own copies and are not affected.
  comm_rdma_ctx* c = g_rdma_ctx;
  if (c == nullptr) {
    c = static_cast<comm_rdma_ctx*>(mem_malloc_ex(env, sizeof *c, __FILE__, __LINE__));
    if (c == nullptr) {
      aq_fprintf_inner(stderr, "comm_rdma_init: out of memory.\n");
      elog_report_ex(EL_WARNING, "comm_rdma_init: out of memory.\n");
      return 0;
    }
    std::memset(c, 0, sizeof *c);
    if (os_mutex2_create_with_desc(&c->mutex, nullptr) == 0) {
      mem_free(env, c);
      return 0;
    }
    os_mutex2_set_level(&c->mutex, -51);
    if (os_mutex2_create_with_desc(&c->setup_mutex, nullptr) == 0) {
      os_mutex2_free_with_desc(&c->mutex, nullptr);
      mem_free(env, c);
      return 0;
    }
    if (os_mutex2_create_with_desc(&c->live_mutex, nullptr) == 0) {
      os_mutex2_free_with_desc(&c->setup_mutex, nullptr);
      os_mutex2_free_with_desc(&c->mutex, nullptr);
      mem_free(env, c);
      return 0;
    }
    // Published after all three mutexes exist, so a failure above leaves g_rdma_ctx null and a
    // later call can start afresh.
    g_rdma_ctx = c;
  }
  c->max_send_wr = max_send_wr;
  c->max_recv_wr = max_recv_wr;
  c->cq_mod = cq_mod;
  c->buf_size = buf_size;
  c->max_inline = max_inline;
  return 1;
}

// Connections are to be released before this: ibv_dealloc_pd fails while queue pairs or memory
// regions still use the domain.
void comm_rdma_destroy(qzenv* env) {
  comm_rdma_ctx* c = g_rdma_ctx;
  if (c == nullptr) return;
  if (c->verbs != nullptr && c->pd != nullptr) g_rdma_funs.dealloc_pd(c->pd);
  // A non-null channel means that the connect thread was started and that c->event exists, as
  // comm_rdma_build_conn_mgr sets these up together or not at all.
  if (c->channel != nullptr) {
    __atomic_store_n(&c->stop, 1, __ATOMIC_RELEASE);
    // The thread polls the channel and reads the context, so both must outlive it. It looks at
    // stop when a poll of 1000 ms ends without an event, so this wait usually lasts up to about a
    // second.
    os_event2_wait(&c->event);
    os_event2_free_with_desc(&c->event, nullptr);
    g_rdma_funs.destroy_event_channel(c->channel);
  }
  os_mutex2_free_with_desc(&c->live_mutex, nullptr);
  os_mutex2_free_with_desc(&c->setup_mutex, nullptr);
  os_mutex2_free_with_desc(&c->mutex, nullptr);
  g_rdma_ctx = nullptr;
  mem_free(env, c);
  // Last, because the calls above go through the function table that the libraries fill.
  comm_rdma_unload_libs();
}

// ---- the live list ------------------------------------------------------------------------

void comm_rdma_live_lock(void) { os_mutex2_enter(&g_rdma_ctx->live_mutex); }
void comm_rdma_live_unlock(void) { os_mutex2_exit(&g_rdma_ctx->live_mutex); }

// Puts conn at the head of the list. Takes the live lock itself, so the caller must not hold it.
void comm_rdma_live_add(comm_rdma_conn_res* conn) {
  comm_rdma_live_lock();
  conn->live_prev = nullptr;
  conn->live_next = g_rdma_ctx->live;
  if (g_rdma_ctx->live != nullptr) g_rdma_ctx->live->live_prev = conn;
  g_rdma_ctx->live = conn;
  conn->listed = 1;
  comm_rdma_live_unlock();
}

void comm_rdma_live_remove(comm_rdma_conn_res* conn) {
  // Without a context there is neither list nor mutex to work on.
  if (g_rdma_ctx == nullptr) return;
  comm_rdma_live_lock();
  // listed makes a second removal harmless: the stale neighbour links of a conn already off the
  // list are not followed.
  if (conn->listed != 0) {
    if (conn->live_prev != nullptr) conn->live_prev->live_next = conn->live_next;
    else g_rdma_ctx->live = conn->live_next;
    if (conn->live_next != nullptr) conn->live_next->live_prev = conn->live_prev;
    conn->listed = 0;
  }
  comm_rdma_live_unlock();
}

// The caller holds the live lock, and keeps it for as long as it uses the result. The id is
// compared as a pointer and not read, so one that was already released can be looked up too.
comm_rdma_conn_res* comm_rdma_live_find(qzr_cm_id* id) {
  for (comm_rdma_conn_res* c = g_rdma_ctx->live; c != nullptr; c = c->live_next)
    if (c->cm_id == id) return c;
  return nullptr;
}

// ---- device context, connection manager ------------------------------------------------------

i32 comm_rdma_event_chnl_poll(i32 fd, u32 ms) {
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN | POLLERR | POLLHUP | POLLNVAL, 0};
  i32 r = -1;
  // A signal restarts the poll with the full ms, up to four tries, so interrupted calls can take
  // up to four times ms. Returns more than 0 when an event is ready, 0 on time-out and -1 on
  // failure or when the fourth try was interrupted as well.
  for (int i = 0; i < 4; i++) {
    r = poll(&p, 1, static_cast<int>(ms));
    if (r >= 0 || errno != EINTR) break;
  }
  return r;
}

// The first connection's device context becomes the one for the process, and the protection domain
// is made on it. Later connections must resolve to the same context; one that arrives through
// another device is refused.
i32 comm_rdma_build_context(qzr_context* verbs, i32 log) {
  comm_rdma_ctx* c = g_rdma_ctx;
  i32 ok = 1;
  os_mutex2_enter(&c->mutex);
  if (c->verbs != nullptr) {
    if (c->verbs != verbs) {
      aq_fprintf_inner(stderr, "comm_rdma_build_context: cannot handle events in more than one context.\n");
      if (log != 0) elog_report_ex(EL_WARNING, "comm_rdma_build_context: cannot handle events in more than one context.\n");
      ok = 0;
    }
  } else {
    c->verbs = verbs;
    c->pd = g_rdma_funs.alloc_pd(verbs);
    if (c->pd == nullptr) {
      int e = errno;
      // Cleared again so that a set verbs means a usable pd too, and the next connection can try
      // once more.
      c->verbs = nullptr;
      rdma_report(log != 0 ? EL_WARNING : 0, "comm_rdma_build_context: ibv_alloc_pd failed,errno %d, desc is %s.\n", e,
                  err_text(e));
      ok = 0;
    }
  }
  os_mutex2_exit(&c->mutex);
  return ok;
}

// Reads verbs under the mutex, which hides the moment in comm_rdma_build_context when verbs is set
// but its protection domain is not yet made.
i32 comm_rdma_context_inited(void) {
  comm_rdma_ctx* c = g_rdma_ctx;
  if (c == nullptr) return 0;
  os_mutex2_enter(&c->mutex);
  i32 r = c->verbs != nullptr ? 1 : 0;
  os_mutex2_exit(&c->mutex);
  return r;
}

qzr_device* comm_rdma_get_default_dev(void) {
  // The entry is null until the libraries have been loaded; that gives the same answer as having
  // no device.
  if (g_rdma_funs.get_device_list == nullptr) return nullptr;
  int n = 0;
  qzr_device** list = g_rdma_funs.get_device_list(&n);
  return list != nullptr && n > 0 ? list[0] : nullptr;
}

i32 comm_rdma_netsvr_reg_mr(void) {
  comm_hook_fn h = comm_hook_get(11);
  // Having no hook installed counts as success, so the connect goes on without this registration.
  if (h == nullptr) return 1;
  return reinterpret_cast<i32 (*)(void)>(h)();
}

i32 comm_rdma_reg_mr(void* addr, u64 len, qzr_mr** out_mr) {
  *out_mr = nullptr;
  comm_rdma_ctx* c = g_rdma_ctx;
  // Success without a registration: before a device context exists the call returns 1 and *out_mr
  // stays null, so a caller that needs the key must test the pointer as well.
  if (c == nullptr || c->verbs == nullptr) return 1;
  // Incoming data is written into the region, which needs local write; the verbs rules also demand
  // local write wherever remote write is granted.
  qzr_mr* mr = g_rdma_funs.reg_mr(c->pd, addr, len, QZR_ACCESS_LOCAL_WRITE | QZR_ACCESS_REMOTE_WRITE);
  if (mr == nullptr) {
    int e = errno;
    rdma_report(0, "comm_rdma_reg_mr: ibv_reg_mr failed, errno is %d, desc is %s.\n", e, err_text(e));
    return 0;
  }
  *out_mr = mr;
  return 1;
}

void comm_rdma_dereg_mr(qzr_mr* mr) {
  if (mr != nullptr && g_rdma_ctx != nullptr && g_rdma_ctx->verbs != nullptr) g_rdma_funs.dereg_mr(mr);
}

// Fields not set here stay zero, so no private data goes with the connect.
void comm_rdma_build_params(qzr_conn_param* p) {
  std::memset(p, 0, sizeof *p);
  p->responder_resources = 1;
  p->initiator_depth = 1;
  p->retry_count = 7;
  p->rnr_retry_count = 7;
}

// ---- connection resources ---------------------------------------------------------------------

comm_rdma_conn_res* comm_rdma_alloc_conn_res(qzenv* env, qzr_cm_id* id, u32 conn_type) {
  comm_rdma_ctx* c = g_rdma_ctx;
  auto* conn = static_cast<comm_rdma_conn_res*>(mem_malloc_ex(env, sizeof(comm_rdma_conn_res), __FILE__, __LINE__));
  if (conn == nullptr) {
    aq_fprintf_inner(stderr, "comm_rdma_alloc_conn_res: out of memory.\n");
    return nullptr;
  }
  std::memset(conn, 0, sizeof *conn);
  // Connection types 2, 8 and 9 get the configured queue sizes. Others get 1 send and 16 receives,
  // a cq_mod of 1 and no inline data. buf_size is the same for both.
  bool big = conn_type == 2 || conn_type == 8 || conn_type == 9;
  conn->max_send_wr = big ? c->max_send_wr : SMALL_SEND_WR;
  conn->max_recv_wr = big ? c->max_recv_wr : SMALL_RECV_WR;
  conn->cq_mod = big ? c->cq_mod : 1;
  conn->max_inline = big ? c->max_inline : 0;
  conn->buf_size = c->buf_size;
  conn->conn_type = conn_type;
  conn->cm_id = id;
  elog_report_ex(EL_INFO, "comm_rdma_alloc_conn_res:max_send_wr %d, max_recv_wr %d, cq_mod %d",
                 static_cast<int>(conn->max_send_wr), static_cast<int>(conn->max_recv_wr),
                 static_cast<int>(conn->cq_mod));
  // The product is taken in 64 bits and checked before it is narrowed to the allocator's 32-bit
  // size. With buffers of 8192 bytes, 16 receives give an area of 131072 and an allocation of
  // 131584 bytes. The largest area accepted is 4294966655 bytes.
  u64 area = static_cast<u64>(conn->max_recv_wr) * conn->buf_size;
  if (area + AREA_ALIGN > 0xFFFFFFFFull - 128) {
    mem_free(env, conn);
    return nullptr;
  }
  conn->area_size = static_cast<u32>(area);
  conn->area_raw = static_cast<u8*>(mem_malloc_ex(env, static_cast<u32>(area + AREA_ALIGN), __FILE__, __LINE__));
  conn->slots = static_cast<comm_rdma_recv_slot*>(
      mem_malloc_ex(env, conn->max_recv_wr * static_cast<u32>(sizeof(comm_rdma_recv_slot)), __FILE__, __LINE__));
  conn->objs = static_cast<comm_rdma_obj_entry*>(
      mem_malloc_ex(env, conn->max_send_wr * static_cast<u32>(sizeof(comm_rdma_obj_entry)), __FILE__, __LINE__));
  // The event is created last in the chain, so on any failure here there is no event to free.
  if (conn->area_raw == nullptr || conn->slots == nullptr || conn->objs == nullptr ||
      os_event2_create_with_desc(&conn->connect_done, nullptr) == 0) {
    mem_free(env, conn->area_raw);
    mem_free(env, conn->slots);
    mem_free(env, conn->objs);
    mem_free(env, conn);
    return nullptr;
  }
  os_event2_reset(&conn->connect_done);
  auto a = reinterpret_cast<uintptr_t>(conn->area_raw);
  // Moves the start up to the next multiple of 512: an address with remainder 16 moves by 496, one
  // with remainder 0 stays, because 512 % 512 is 0. The move is at most 511 bytes, which the extra
  // AREA_ALIGN covers. area_raw is kept for the free.
  conn->area = conn->area_raw + ((AREA_ALIGN - a % AREA_ALIGN) % AREA_ALIGN);
  std::memset(conn->slots, 0, conn->max_recv_wr * sizeof(comm_rdma_recv_slot));
  // Zeroed entries have a null obj, which lets release_objs walk the whole array whether or not an
  // entry was used.
  std::memset(conn->objs, 0, conn->max_send_wr * sizeof(comm_rdma_obj_entry));
  id->context = conn;
  // Listed before the caller starts address resolution, so the thread finds the conn when the
  // first event comes.
  comm_rdma_live_add(conn);
  return conn;
}

// Needs a successful comm_rdma_build_context for verbs and pd. On failure it returns 0 and leaves
// what was already made in conn; free_conn_res tests each object and releases just those that
// exist.
i32 comm_rdma_build_conn_res(comm_rdma_conn_res* conn, i32 log) {
  comm_rdma_ctx* c = g_rdma_ctx;
  const comm_rdma_funs& f = g_rdma_funs;
  // Saves errno first, since the printing may change it.
  auto fail2 = [](const char* call) {
    int e = errno;
    aq_fprintf_inner(stderr, "comm_rdma_build_conn_res: %s failed,errno %d, desc is %s.\n", call, e, err_text(e));
    elog_report_ex(EL_WARNING, "comm_rdma_alloc_conn_res: %s failed,errno %d, desc is %s.\n", call, e, err_text(e));
    return 0;
  };
  if ((conn->send_chan = f.create_comp_channel(c->verbs)) == nullptr) return fail2("ibv_create_comp_channel");
  if ((conn->recv_chan = f.create_comp_channel(c->verbs)) == nullptr) return fail2("ibv_create_comp_channel");
  // Each completion queue has as many entries as its side has work requests, as each request
  // yields at most one completion.
  conn->send_cq = f.create_cq(c->verbs, static_cast<int>(conn->max_send_wr), nullptr, conn->send_chan, 0);
  if (conn->send_cq == nullptr) return fail2("ibv_create_cq");
  conn->recv_cq = f.create_cq(c->verbs, static_cast<int>(conn->max_recv_wr), nullptr, conn->recv_chan, 0);
  if (conn->recv_cq == nullptr) return fail2("ibv_create_cq");
  // Armed before the queue pair exists, so that the first completion already raises a
  // notification. The 0 asks for notice of any completion, not just solicited ones.
  if (f.req_notify_cq(conn->send_cq, 0) != 0 || f.req_notify_cq(conn->recv_cq, 0) != 0)
    return fail2("ibv_req_notify_cq");
  qzr_qp_init_attr a{};
  a.send_cq = conn->send_cq;
  a.recv_cq = conn->recv_cq;
  a.cap.max_send_wr = conn->max_send_wr;
  a.cap.max_recv_wr = conn->max_recv_wr;
  a.cap.max_send_sge = 1;
  a.cap.max_recv_sge = 1;
  a.cap.max_inline_data = conn->max_inline;
  a.qp_type = QZR_QPT_RC;
  // Sends complete visibly only when their own request asks for it, so the sender chooses which
  // ones to signal.
  a.sq_sig_all = 0;
  if (f.create_qp(conn->cm_id, c->pd, &a) != 0) {
    int e = errno;
    rdma_report(log != 0 ? EL_WARNING : 0, "comm_rdma_build_conn: rdma_create_qp failed,errno %d, desc is %s.\n", e,
                err_text(e));
    return 0;
  }
  if (comm_rdma_reg_mr(conn->area, conn->area_size, &conn->recv_mr) == 0) return 0;
  // Cuts the area into one buffer per receive and posts them all before the connect, because a
  // peer's send needs a posted receive to land in. The index i goes along as the request's number:
  // with buffers of 8192 bytes, request 3 is the one at offset 24576.
  for (u32 i = 0; i < conn->max_recv_wr; i++) {
    u8* buf = conn->area + static_cast<u64>(i) * conn->buf_size;
    conn->slots[i] = comm_rdma_recv_slot{reinterpret_cast<uintptr_t>(buf), 0, 0};
    if (comm_rdma_post_recv(conn->cm_id->qp, conn->recv_mr, buf, conn->buf_size, i) == 0) return 0;
  }
  conn->qp = conn->cm_id->qp;
  conn->pd = c->pd;
  return 1;
}

void comm_rdma_real_disconnect(qzr_cm_id* id) {
  auto* conn = static_cast<comm_rdma_conn_res*>(id->context);
  // The flag limits this to one disconnect per established connection: the thread may come here
  // for a peer's disconnect after the connection was already closed from this side.
  if (conn != nullptr && conn->connected == 1) {
    g_rdma_funs.disconnect(id);
    conn->connected = 0;
  }
}

namespace {

void release_objs(qzenv* env, comm_rdma_conn_res* conn) {
  for (u32 i = 0; i < conn->max_send_wr; i++) comm_rdma_obj_release(env, &conn->objs[i]);
}

// The release; destroy_id 0 leaves the id to the caller.
void free_conn_res(qzenv* env, comm_rdma_conn_res* conn, bool destroy_id) {
  const comm_rdma_funs& f = g_rdma_funs;
  // First of all: the connect thread handles an event with the live lock held, so once this
  // returns it is done with the conn and cannot find it again. The caller must not hold that lock.
  comm_rdma_live_remove(conn);
  if (conn->recv_mr != nullptr) comm_rdma_dereg_mr(conn->recv_mr);
  if (conn->objs != nullptr) release_objs(env, conn);
  if (conn->cm_id != nullptr) {
    // Tested through the id, since conn->qp is filled in at the very end of a successful build.
    // The queue pair goes before the completion queues it uses, and each queue before its channel,
    // as verbs refuses to destroy an object still in use.
    if (conn->cm_id->qp != nullptr) f.destroy_qp(conn->cm_id);
    conn->cm_id->context = nullptr;
    if (destroy_id) f.destroy_id(conn->cm_id);
  }
  conn->qp = nullptr;
  conn->cm_id = nullptr;
  if (conn->recv_cq != nullptr) f.destroy_cq(conn->recv_cq);
  if (conn->recv_chan != nullptr) f.destroy_comp_channel(conn->recv_chan);
  if (conn->send_cq != nullptr) f.destroy_cq(conn->send_cq);
  if (conn->send_chan != nullptr) f.destroy_comp_channel(conn->send_chan);
  os_event2_free_with_desc(&conn->connect_done, nullptr);
  mem_free(env, conn->area_raw);
  mem_free(env, conn->slots);
  mem_free(env, conn->objs);
  mem_free(env, conn);
}

}  // namespace

void comm_rdma_free_conn_res(qzenv* env, comm_rdma_conn_res* conn) {
  if (conn != nullptr) free_conn_res(env, conn, true);
}

// For callers that still need the id or destroy it themselves; its context is null afterwards.
void comm_rdma_free_conn_res_keep_id(qzenv* env, comm_rdma_conn_res* conn) {
  if (conn != nullptr) free_conn_res(env, conn, false);
}

// ---- the connect thread ------------------------------------------------------------------------

namespace {

// One step of the connect per event, run with the live lock held. Each failure sets connect_done
// while connected is still 0, so the waiting caller gives up at once and need not sit out its
// time-out.
void connect_process(const qzr_cm_event& ev) {
  qzr_cm_id* id = ev.id;
  comm_rdma_conn_res* conn = comm_rdma_live_find(id);
  if (conn == nullptr) return;  // released meanwhile
  switch (ev.event) {
    case QZR_CM_ADDR_RESOLVED: {
      // The order matters: the protection domain comes first, as memory registration and the queue
      // pair need it, and the route is asked for once the connection's receives are posted.
      // Success sets no event here, because the route event carries the connect on.
      i32 ok = comm_rdma_build_context(id->verbs, 1);
      if (ok != 0 && comm_hook_get(11) != nullptr) ok = comm_rdma_netsvr_reg_mr();
      if (ok != 0) ok = comm_rdma_build_conn_res(conn, 1);
      if (ok != 0 && g_rdma_funs.resolve_route(id, 500) != 0) {
        int e = errno;
        rdma_report(EL_WARNING, "comm_rdma_server_connect_process: rdma_resolve_route_fun failed, errno %d, desc is %s.\n",
                    e, err_text(e));
        ok = 0;
      }
      if (ok == 0) os_event2_set(&conn->connect_done);
      break;
    }
    case QZR_CM_ROUTE_RESOLVED: {
      qzr_conn_param p;
      comm_rdma_build_params(&p);
      if (g_rdma_funs.connect(id, &p) != 0) {
        int e = errno;
        rdma_report(EL_WARNING, "comm_rdma_server_connect_process: rdma_connect_fun failed, errno %d, desc is %s.\n", e,
                    err_text(e));
        os_event2_set(&conn->connect_done);
      }
      break;
    }
    case QZR_CM_ESTABLISHED:
      // Set before the event, so a caller woken by it finds the decision made.
      conn->connected = 1;
      os_event2_set(&conn->connect_done);
      elog_report_ex(EL_INFO, "comm_rdma_server_connect_process: RDMA_CM_EVENT_ESTABLISHED\n");
      break;
    case QZR_CM_DISCONNECTED:
      elog_report_ex(EL_INFO, "comm_rdma_server_connect_process: RDMA_CM_EVENT_DISCONNECTED\n");
      comm_rdma_real_disconnect(id);
      break;
    case QZR_CM_TIMEWAIT_EXIT: break;
    // Failures of the connection manager such as a rejected connect arrive here. connected is 0
    // afterwards, so the woken caller reports a failed connect.
    default:
      comm_rdma_real_disconnect(id);
      aq_fprintf_inner(stderr, "comm_rdma_server_connect_process: unknown event %d, %s.\n", ev.event,
                       g_rdma_funs.event_str(ev.event));
      elog_report_ex(EL_INFO, "comm_rdma_server_connect_process: unknown event %d, %s\n", ev.event,
                     g_rdma_funs.event_str(ev.event));
      os_event2_set(&conn->connect_done);
      break;
  }
}

void* connect_thread(void*) {
  comm_rdma_ctx* c = g_rdma_ctx;
  aq_printf_inner("comm_rdma_server_connect_thread is running ......\n");
  for (;;) {
    i32 r = comm_rdma_event_chnl_poll(c->channel->fd, 1000);
    if (r == 0) {
      // stop is looked at when the channel has been quiet for a whole poll, so events already
      // waiting are handled first.
      if (__atomic_load_n(&c->stop, __ATOMIC_ACQUIRE) == 1) break;
      continue;
    }
    if (r < 0) {
      int e = errno;
      rdma_report(EL_WARNING, "comm_rdma_server_connect_thread: comm_rdma_event_chnl_poll failed, errno %d, desc is %s.\n",
                  e, err_text(e));
      break;
    }
    qzr_cm_event* ev = nullptr;
    if (g_rdma_funs.get_cm_event(c->channel, &ev) != 0) {
      int e = errno;
      rdma_report(EL_WARNING, "comm_rdma_server_connect_thread: rdma_get_cm_event_fun failed, errno %d, desc is %s.\n", e,
                  err_text(e));
      break;
    }
    // Acknowledging frees the event, hence the copy; it is used for the id and the event number.
    // The acknowledgement must come in any case, because rdma_destroy_id blocks until the id's
    // events are acknowledged.
    qzr_cm_event copy = *ev;
    g_rdma_funs.ack_cm_event(ev);
    comm_rdma_live_lock();
    connect_process(copy);
    comm_rdma_live_unlock();
  }
  // Reached from each way out of the loop, errors included, so comm_rdma_destroy does not wait for
  // a thread that has already ended.
  os_event2_set(&c->event);
  return nullptr;
}

}  // namespace

// Creates the event channel and its thread at the first connect. setup_mutex makes parallel first
// connects share one pair, and a non-null channel tells later callers that the thread was started.
i32 comm_rdma_build_conn_mgr(i32 log) {
  comm_rdma_ctx* c = g_rdma_ctx;
  if (c == nullptr) return 0;
  os_mutex2_enter(&c->setup_mutex);
  i32 ok = 1;
  if (c->channel == nullptr) {
    c->channel = g_rdma_funs.create_event_channel();
    if (c->channel == nullptr) {
      int e = errno;
      rdma_report(log != 0 ? EL_WARNING : 0,
                  "comm_rdma_build_conn_mgr: rdma_create_event_channel_fun failed,errno %d, desc is %s.\n", e,
                  err_text(e));
      ok = 0;
    } else {
      c->stop = 0;
      if (os_event2_create_with_desc(&c->event, nullptr) == 0) {
        g_rdma_funs.destroy_event_channel(c->channel);
        // Back to null, here and after a failed thread start, so that the next connect tries again
        // and comm_rdma_destroy does not wait for a thread that was not started.
        c->channel = nullptr;
        ok = 0;
      } else {
        os_event2_reset(&c->event);
        os_thread_t t;
        if (os_thread_create_2(connect_thread, nullptr, &t, "comm_rdma_server_connect_thread") == OS_THREAD_INVALID) {
          os_event2_free_with_desc(&c->event, nullptr);
          g_rdma_funs.destroy_event_channel(c->channel);
          c->channel = nullptr;
          ok = 0;
        }
      }
    }
  }
  os_mutex2_exit(&c->setup_mutex);
  return ok;
}

// ---- the client connect -------------------------------------------------------------------------

i32 comm_rdma_comm_port_init(qzr_cm_id* id, comm_port* port) {
  if (qz_net_init(port) == 0) return 0;
  // The port's descriptor word holds the id pointer in place of a socket number.
  qz_vio_setsocket(&port->vio, static_cast<i64>(reinterpret_cast<intptr_t>(id)));
  // From here the port owns the conn, and with it the id: comm_port_deinit releases both through
  // vio.rdma.
  port->vio.rdma = id->context;
  return 1;
}

namespace {

// Returns a list the caller must release with freeaddrinfo, or null. The stream hint keeps an
// address from being listed once per socket type; callers use the first entry.
addrinfo* lookup(const char* host, const char* service) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (g_comm_sysfn.getaddrinfo(host, service, &hints, &res) != 0) return nullptr;
  return res;
}

// Closes the port's kind and records the error. Returns 0, so that callers can return its result
// directly.
i32 connect_failed(comm_port* port, const char* server, u16 port_no) {
  port->vio.kind = VIO_KIND_CLOSED;
  port->vio.kind_copy = VIO_KIND_CLOSED;
  port->err_code = COMM_ERR_CONNECT;
  comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "Can't connect to QZ server on '%-.100s' port(%d) over RDMA", server,
                    static_cast<int>(port_no));
  return 0;
}

// Waits up to ms for the connect thread's decision; the port's wake-up
// may end the wait (the connect then fails as after a time-out).
void await_decision(const comm_port* port, comm_rdma_conn_res* conn, u32 ms) {
  // The result of the wait is dropped: the caller reads conn->connected afterwards, which tells
  // success from failure, time-out or wake-up.
  auto decided = [&](u32 slice) -> i32 { return os_event2_wait_timeout(&conn->connect_done, slice) != 0 ? 1 : 0; };
  (void)comm_wait_in_slices(port, ms, decided);
}

}  // namespace

// Starts the connect and leaves its steps to the connect thread. Until the port takes them over,
// each failure branch releases the id and conn itself; the two address lists are released on
// success and failure alike.
i32 comm_rdma_server_connect_port(qzenv* env, comm_port* port, const char* self_ip, const char* server, u16 port_no,
                                  i32 log, u32 conn_type, u32) {
  if (server == nullptr || server[0] == '\0') server = "127.0.0.1";
  if (port_no == 0) port_no = 5236;
  // Evaluated in this order because the manager creates its channel through the libraries'
  // functions and keeps it in the context.
  if (g_rdma_ctx == nullptr || comm_rdma_load_libs() == 0 || comm_rdma_build_conn_mgr(log) == 0)
    return connect_failed(port, server, port_no);
  const comm_rdma_funs& f = g_rdma_funs;
  addrinfo* self = nullptr;
  if (self_ip != nullptr && self_ip[0] != '\0') {
    self = lookup(self_ip, nullptr);
    if (self == nullptr) {
      rdma_report(log != 0 ? EL_WARNING : 0,
                  "comm_rdma_server_connect_port cannot get the address information, self_ip is %s.\n", self_ip);
      return connect_failed(port, server, port_no);
    }
  }
  // Enough for the largest port, 65535, and its terminator.
  char service[8];
  (void)snprintf(service, sizeof service, "%u", static_cast<unsigned>(port_no));
  addrinfo* dst = lookup(server, service);
  if (dst == nullptr) {
    rdma_report(log != 0 ? EL_WARNING : 0,
                "comm_rdma_server_connect_port cannot get the address information, server name is %s, port is %s.\n",
                server, service);
    if (self != nullptr) freeaddrinfo(self);
    return connect_failed(port, server, port_no);
  }
  const i64 end = comm_connect_deadline(port);
  qzr_cm_id* id = nullptr;
  comm_rdma_conn_res* conn = nullptr;
  i32 ok = 0;
  if (f.create_id(g_rdma_ctx->channel, &id, nullptr, QZR_PS_TCP) != 0) {
    int e = errno;
    rdma_report(log != 0 ? EL_WARNING : 0,
                "comm_rdma_server_connect_port: rdma_create_id failed, errno is %d, desc is %s.\n", e, err_text(e));
  } else {
    if (self != nullptr) f.bind_addr(id, self->ai_addr);
    conn = comm_rdma_alloc_conn_res(env, id, conn_type);
    if (conn == nullptr) {
      f.destroy_id(id);
      id = nullptr;
    } else if (f.resolve_addr(id, nullptr, dst->ai_addr, static_cast<int>(port->connect_timeout_ms)) != 0) {
      int e = errno;
      rdma_report(log != 0 ? EL_WARNING : 0,
                  "comm_rdma_server_connect_port: rdma_resolve_addr failed, self_ip is %s, server is %s, port is %s, "
                  "errno is %d, desc is %s.\n",
                  self_ip != nullptr ? self_ip : "", server, service, e, err_text(e));
      // The conn leaves the live list before its id is destroyed, so a late event cannot reach
      // either of them.
      comm_rdma_free_conn_res_keep_id(env, conn);
      conn = nullptr;
      f.destroy_id(id);
      id = nullptr;
    } else {
      // The connect thread decides; the wait ends at the connect's
      // deadline, the login time-out from the connect's start.  Without
      // one (time-out 0) it is bounded by the route time-out and one poll
      // of the thread.
      const i32 left = comm_connect_left_ms(end);
      if (left != 0) await_decision(port, conn, left > 0 ? static_cast<u32>(left) : 500 + 1000);
      // The thread writes connected under this lock. An establishment that comes in just after the
      // wait ran out but before this lock still counts. The lock is given back before the failure
      // path, whose release takes it again.
      comm_rdma_live_lock();
      ok = conn->connected == 1 ? 1 : 0;
      comm_rdma_live_unlock();
      if (ok == 1) ok = comm_rdma_comm_port_init(id, port);
      if (ok == 0) {
        // Destroys the id as well. An event that was already on its way then finds no conn in the
        // list and is dropped.
        comm_rdma_free_conn_res(env, conn);
        conn = nullptr;
      }
    }
  }
  if (self != nullptr) freeaddrinfo(self);
  freeaddrinfo(dst);
  if (ok == 0) return connect_failed(port, server, port_no);
  (void)snprintf(port->peer_host, sizeof port->peer_host, "%s", server);
  port->peer_port = port_no;
  return 1;
}

// Gives the entry's object back through the hook for its kind: hook 5 for kind 1, hook 10 for kind
// 2. The entry is cleared whether or not a hook was installed, so a second call does nothing.
void comm_rdma_obj_release(qzenv* env, comm_rdma_obj_entry* e) {
  if (e->obj != nullptr) {
    if (e->kind == 1) {
      if (comm_hook_fn h = comm_hook_get(5)) reinterpret_cast<void (*)(qzenv*, void*)>(h)(env, e->obj);
    } else if (e->kind == 2) {
      if (comm_hook_fn h = comm_hook_get(10))
        reinterpret_cast<void (*)(void*, const char*, i32)>(h)(e->obj, __FILE__, __LINE__);
    }
  }
  *e = comm_rdma_obj_entry{};
}
