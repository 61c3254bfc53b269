// Data transfer over an established RDMA connection: the operation slots
// of transport kind 5, chunked sends with their completions, and the ring
// of posted receive buffers handed out chunk by chunk.
//
// A received chunk is trusted only as far as the receive buffer and the
// completion's byte count: its immediate length must equal the bytes that
// arrived and fit the buffer, else the receive fails.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>

#include "comm/comm_rdma.h"

namespace {

const char* err_text(int e) { return strerror(e); }

// Gives NULL for a port that is closed, of another kind or without resources; the callers turn
// that into ENOTCONN or EC_CONNECTION_EXCEPTION.
comm_rdma_conn_res* conn_of(vio_obj* vio) {
  if (vio->kind != VIO_KIND_RDMA || vio->fd == 0 || vio->rdma == nullptr) return nullptr;
  return static_cast<comm_rdma_conn_res*>(vio->rdma);
}

// The descriptor word of a kind-5 port holds its connection-manager id.
qzr_cm_id* id_of(vio_obj* vio) {
  return reinterpret_cast<qzr_cm_id*>(static_cast<intptr_t>(vio->fd));  // NOLINT(performance-no-int-to-ptr)
}

// Receive buffer i of the area (slot i's).
u8* slot_buf(comm_rdma_conn_res* conn, const comm_rdma_recv_slot* s) {
  // The slot's index is its distance from the array's start: slot 3 with a buf_size of 4096 begins
  // at area + 12288.
  return conn->area + static_cast<u64>(s - conn->slots) * conn->buf_size;
}

u32 lkey_of(const qzr_mr* mr) { return mr != nullptr ? mr->lkey : 0; }

}  // namespace

// ---- posting -----------------------------------------------------------------------------------

i32 comm_rdma_post_recv(void* qp, qzr_mr* mr, u8* addr, u32 len, u64 wr_id) {
  if (qp == nullptr) {
    aq_fprintf_inner(stderr, "comm_rdma_post_recv:ibv_post_recv failed, qp null\n");
    return 0;
  }
  qzr_sge sge{reinterpret_cast<uintptr_t>(addr), len, lkey_of(mr)};
  qzr_recv_wr wr{};
  wr.wr_id = wr_id;
  wr.sg_list = &sge;
  wr.num_sge = 1;
  qzr_recv_wr* bad = nullptr;
  int r = g_rdma_funs.post_recv(static_cast<qzr_qp*>(qp), &wr, &bad);
  // The verbs post calls return the error number itself, so r is printed and errno is not
  // consulted.
  if (r != 0) {
    aq_fprintf_inner(stderr, "comm_rdma_post_recv:ibv_post_recv failed,errno is %d,desc is %s\n", r, err_text(r));
    return 0;
  }
  return 1;
}

i32 comm_rdma_post_send_low(comm_rdma_conn_res* conn, qzr_mr* mr, const u8* addr, u32 len, i32 signalled) {
  if (conn->qp == nullptr) {
    aq_fprintf_inner(stderr, "comm_rdma_post_send: ibv_post_send failed, qp null\n");
    return 0;
  }
  qzr_sge sge{reinterpret_cast<uintptr_t>(addr), len, lkey_of(mr)};
  qzr_send_wr wr{};
  wr.wr_id = 0;
  wr.sg_list = &sge;
  wr.num_sge = 1;
  wr.opcode = QZR_WR_SEND_WITH_IMM;
  // The chunk's length travels as immediate data in network order; comm_rdma_post_recv_wait_ms
  // checks it against the bytes that arrived.
  wr.imm_data = htonl(len);
  if (signalled != 0) wr.send_flags |= QZR_SEND_SIGNALED;
  // Inline data is copied into the work request while posting, so the buffer is free again on
  // return. A max_inline of 0 turns this off.
  if (conn->max_inline != 0 && len <= conn->max_inline) wr.send_flags |= QZR_SEND_INLINE;
  qzr_send_wr* bad = nullptr;
  int r = g_rdma_funs.post_send(conn->qp, &wr, &bad);
  if (r != 0) {
    aq_fprintf_inner(stderr,
                     "%s:ibv_post_send failed, conn->send_num %lld, conn->send_cq_poll_cnt %lld, errno is %d,desc is %s\n",
                     "comm_rdma_post_send_low", static_cast<long long>(conn->send_seq),
                     static_cast<long long>(conn->send_reaped), r, err_text(r));
    return 0;
  }
  return 1;
}

// Blocks until the send queue reports a completion. Call it only when a signalled send is
// outstanding, since unsignalled ones raise no successful completion to wake it.
i32 comm_rdma_ack_wait(comm_rdma_conn_res* conn) {
  const comm_rdma_funs& f = g_rdma_funs;
  qzr_cq* cq = nullptr;
  void* ctx = nullptr;
  if (f.get_cq_event(conn->send_chan, &cq, &ctx) != 0) {
    int e = errno;
    aq_fprintf_inner(stderr, "comm_rdma_ack_wait:ibv_get_cq_event failed, errno is %d,desc is %s\n", e, err_text(e));
    return 0;
  }
  // Verbs require every event taken to be acknowledged; destroying the completion queue waits for
  // those that are not.
  f.ack_cq_events(cq, 1);
  // An event disarms the queue's notification. It is armed again before the poll, so a completion
  // arriving after the poll still raises an event.
  if (f.req_notify_cq(conn->send_cq, 0) != 0) {
    int e = errno;
    aq_fprintf_inner(stderr, "comm_rdma_ack_wait:ibv_req_notify_cq failed, errno is %d,desc is %s\n", e, err_text(e));
    return 0;
  }
  qzr_wc wc{};
  int n = f.poll_cq(conn->send_cq, 1, &wc);
  if (n < 0) return 0;
  if (n == 1 && wc.status != QZR_WC_SUCCESS) {
    rdma_report(EL_WARNING, "comm_rdma_ack_wait status[%d->%s] is not IBV_WC_SUCCESS for [SEND]\n", wc.status,
                f.wc_status_str(wc.status));
    return 0;
  }
  conn->send_reaped += 1;
  return 1;
}

void comm_rdma_msg_obj_reg(comm_rdma_conn_res* conn, void* obj, u8 kind) {
  if (conn->max_send_wr == 0) return;
  // send_seq was already raised for this send, hence the - 1: with max_send_wr 8, send 1 uses
  // entry 0 and send 9 uses entry 0 again.
  comm_rdma_obj_entry& e = conn->objs[(conn->send_seq - 1) % conn->max_send_wr];
  e.obj = obj;
  e.kind = kind;
}

// Releases the objects of the oldest cq_mod sends once their completion has come. With max_send_wr
// 8, cq_mod 4 and send_seq 8 it starts at entry 0 and frees entries 0 to 3, those of sends 1 to 4.
void comm_rdma_msg_obj_unreg(qzenv* env, comm_rdma_conn_res* conn) {
  if (conn->cq_mod == 0 || conn->max_send_wr == 0) return;
  u32 at = static_cast<u32>(conn->send_seq % conn->max_send_wr);
  for (u32 i = 0; i < conn->cq_mod && i < conn->max_send_wr; i++) {
    comm_rdma_obj_release(env, &conn->objs[at]);
    at = (at + 1) % conn->max_send_wr;
  }
}

i32 comm_rdma_ack_wait_if_necessary(qzenv* env, comm_rdma_conn_res* conn) {
  // Waits once the send queue may be full, and then once per cq_mod sends. With max_send_wr 8 and
  // cq_mod 4 that is at send_seq 8, 12, 16 and so on, before the next send is posted. cq_mod must
  // not be 0 here; comm_rdma_post_send comes this way only with 2 or more.
  if (conn->send_seq >= conn->max_send_wr && (conn->send_seq + conn->cq_mod - conn->max_send_wr) % conn->cq_mod == 0) {
    if (comm_rdma_ack_wait(conn) == 0) return 0;
    comm_rdma_msg_obj_unreg(env, conn);
  }
  return 1;
}

i32 comm_rdma_post_send(qzenv* env, comm_rdma_conn_res* conn, qzr_mr* mr, const u8* addr, u32 len, void* obj,
                        u8 kind) {
  // Without batching, each send is signalled and waited for before the call returns.
  if (conn->cq_mod < 2) {
    if (comm_rdma_post_send_low(conn, mr, addr, len, 1) == 0) return 0;
    conn->signalled += 1;
    if (comm_rdma_ack_wait(conn) == 0) return 0;
    comm_rdma_msg_obj_unreg(env, conn);
    return 1;
  }
  if (comm_rdma_ack_wait_if_necessary(env, conn) == 0) return 0;
  conn->send_seq += 1;
  // One send in cq_mod asks for a completion: with cq_mod 4, sends 4, 8 and 12. Requests of a send
  // queue complete in order, so that one completion also covers the unsignalled sends before it.
  i32 sig = conn->send_seq % conn->cq_mod == 0 ? 1 : 0;
  if (comm_rdma_post_send_low(conn, mr, addr, len, sig) == 0) return 0;
  if (sig != 0) conn->signalled += 1;
  // Recorded only after a successful post; the object must then stay alive until
  // comm_rdma_msg_obj_unreg reaches its entry.
  comm_rdma_msg_obj_reg(conn, obj, kind);
  return 1;
}

// ---- receiving ------------------------------------------------------------------------------------

i32 comm_rdma_post_recv_wait_ms(comm_rdma_conn_res* conn, u32 ms) {
  const comm_rdma_funs& f = g_rdma_funs;
  i32 r = comm_rdma_event_chnl_poll(conn->recv_chan->fd, ms);
  if (r == 0) return 1;
  if (r < 0) {
    int e = errno;
    aq_fprintf_inner(stderr, "comm_rdma_post_recv_wait: comm_rdma_event_chnl_poll failed, errno is %d, desc is %s.\n", e,
                     err_text(e));
    return 0;
  }
  qzr_cq* cq = nullptr;
  void* ctx = nullptr;
  if (f.get_cq_event(conn->recv_chan, &cq, &ctx) != 0) {
    int e = errno;
    aq_fprintf_inner(stderr, "comm_rdma_post_recv_wait:ibv_get_cq_event failed, errno is %d,desc is %s\n", e,
                     err_text(e));
    return 0;
  }
  f.ack_cq_events(cq, 1);
  if (f.req_notify_cq(conn->recv_cq, 0) != 0) {
    int e = errno;
    aq_fprintf_inner(stderr, "comm_rdma_post_recv_wait:ibv_req_notify_cq failed, errno is %d,desc is %s\n", e,
                     err_text(e));
    return 0;
  }
  // One event can stand for several completions, and those left behind would raise no new one, so
  // the queue is polled until empty. A later event may therefore find nothing, which is no error.
  for (;;) {
    qzr_wc wc[16];
    int n = f.poll_cq(conn->recv_cq, 16, wc);
    if (n < 0) {
      int e = errno;
      aq_fprintf_inner(stderr, "comm_rdma_post_recv_wait:ibv_poll_cq_fun failed, errno is %d,desc is %s\n", e,
                       err_text(e));
      return 0;
    }
    if (n == 0) return 1;
    for (int i = 0; i < n; i++) {
      if (wc[i].status != QZR_WC_SUCCESS) {
        elog_report_ex(EL_WARNING,
                       "comm_rdma_post_recv_wait status[%d->%s] is not IBV_WC_SUCCESS for [RECV], conn->copy_rcnt[%d]\n",
                       wc[i].status, f.wc_status_str(wc[i].status), static_cast<int>(conn->recv_taken));
        return 0;
      }
      u32 len = ntohl(wc[i].imm_data);
      // A length of 0 is refused as well because it marks an empty slot: such a chunk could never
      // be taken.
      if (len == 0 || len != wc[i].byte_len || len > conn->buf_size) {
        elog_report_ex(EL_WARNING, "comm_rdma_post_recv_wait: chunk of %u bytes announced, %u received, buffer %u\n",
                       len, wc[i].byte_len, conn->buf_size);
        return 0;
      }
      // Slots are filled by count, not by wr_id, which relies on buffers being posted in ring
      // order. With max_recv_wr 16, completion number 17, counted from 0, goes to slot 1.
      conn->slots[conn->recv_done % conn->max_recv_wr].len = len;
      conn->recv_done += 1;
    }
  }
}

i32 comm_rdma_post_recv_wait(comm_rdma_conn_res* conn) { return comm_rdma_post_recv_wait_ms(conn, 1000); }

namespace {

// The next chunk's slot, waited for (honouring the port's receive
// time-out); NULL with errno set when none comes.
comm_rdma_recv_slot* next_chunk(vio_obj* vio, comm_rdma_conn_res* conn) {
  u32 waited = 0;
  for (;;) {
    comm_rdma_recv_slot* s = &conn->slots[conn->recv_taken % conn->max_recv_wr];
    if (s->len != 0) return s;
    u32 step = 1000;
    if (vio->rcv_timeout_ms != 0) {
      if (waited >= vio->rcv_timeout_ms) {
        errno = EAGAIN;
        return nullptr;
      }
      // Cuts the last wait to what is left: a time-out of 2500 ms gives waits of 1000, 1000 and
      // 500, then EAGAIN. With a time-out of 0 the loop goes on in steps of a second until a chunk
      // comes or the link fails.
      step = vio->rcv_timeout_ms - waited < step ? vio->rcv_timeout_ms - waited : step;
    }
    if (comm_rdma_post_recv_wait_ms(conn, step) == 0) {
      errno = ECONNRESET;
      return nullptr;
    }
    waited += step;
  }
}

}  // namespace

// Hands out bytes of one chunk at most, so the count may be below len: from a chunk of 100 bytes,
// two calls with len 60 give 60 and then 40. The slot stays current until its last byte is copied.
i32 viordma_recv_with_offset(vio_obj* vio, u8* buf, u32 len) {
  comm_rdma_conn_res* conn = conn_of(vio);
  if (conn == nullptr) {
    errno = ENOTCONN;
    return -1;
  }
  comm_rdma_recv_slot* s = next_chunk(vio, conn);
  if (s == nullptr) return -1;
  u32 left = s->len - s->copied;
  u32 n = len < left ? len : left;
  std::memcpy(buf, slot_buf(conn, s) + s->copied, n);
  os_interlock_add(reinterpret_cast<i32*>(&s->copied), static_cast<i32>(n));
  if (s->copied >= s->len) {
    // An emptied slot must read 0 before its buffer is posted again, else the ring would come
    // round to the old length and hand out a chunk that has not arrived.
    s->len = 0;
    s->copied = 0;
    u32 idx = static_cast<u32>(s - conn->slots);
    if (comm_rdma_post_recv(conn->qp, conn->recv_mr, slot_buf(conn, s), conn->buf_size, idx) == 0) {
      errno = EIO;
      return -1;
    }
    conn->recv_taken += 1;
  }
  return static_cast<i32>(n);
}

i32 viordma_recv(vio_obj* vio, u8* buf, u32 len) { return viordma_recv_with_offset(vio, buf, len); }

// 0 means that bytes can be received now, 100 that nothing is there yet. A partly read chunk
// counts as ready, since its len stays set until it is used up.
i32 viordma_msg_ready(vio_obj* vio) {
  comm_rdma_conn_res* conn = conn_of(vio);
  if (conn == nullptr) return EC_CONNECTION_EXCEPTION;
  const comm_rdma_recv_slot* s = &conn->slots[conn->recv_taken % conn->max_recv_wr];
  if (s->len != 0) return 0;
  // Completions that arrived are reaped into their slots, without waiting.
  if (comm_rdma_post_recv_wait_ms(conn, 0) == 0) {
    // The failed completion is taken: a receive would wait for another one
    // that never comes.  Closed, the link fails the receive at once.
    vio->ops.close(vio);
    return EC_CONNECTION_EXCEPTION;
  }
  // s points into the ring, so this sees a length that the reaping above has just stored.
  return s->len != 0 ? 0 : 100;
}

// ---- sending ---------------------------------------------------------------------------------------

i32 viordma_send(vio_obj* vio, const u8* buf, u32 len) {
  comm_rdma_conn_res* conn = conn_of(vio);
  if (conn == nullptr) {
    errno = ENOTCONN;
    return -1;
  }
  auto* mr = static_cast<qzr_mr*>(vio->rdma_send_reg);
  bool own = false;
  // A registration set by comm_rdma_send_mr_set is used as it is; otherwise the buffer is
  // registered for this call alone. An empty send needs none, posts nothing and returns 0.
  if (mr == nullptr && len > 0) {
    if (comm_rdma_reg_mr(const_cast<u8*>(buf), len, &mr) == 0) {
      conn->reg_err = COMM_RDMA_ERR_REG;
      errno = ENOMEM;
      return -1;
    }
    own = true;
  }
  auto* env = static_cast<qzenv*>(vio->rdma_env);
  i32 result = static_cast<i32>(len);
  for (u32 off = 0; off < len;) {
    // With a buf_size of 4096, 10000 bytes go out as 4096, 4096 and 1808. The receiver refuses
    // chunks above its own buf_size, so both ends must agree on it.
    u32 n = len - off < conn->buf_size ? len - off : conn->buf_size;
    bool last = off + n == len;
    // Only the last chunk carries the object to release, so it is not released while earlier
    // chunks of the message still read from it.
    if (comm_rdma_post_send(env, conn, mr, buf + off, n, last ? vio->rdma_release_msg : nullptr,
                            last ? vio->rdma_release_kind : 0) == 0) {
      errno = ECONNRESET;
      result = -1;
      break;
    }
    off += n;
  }
  if (own) comm_rdma_dereg_mr(mr);
  return result;
}

// Prepares the port's next sends: mr must cover the buffer passed to viordma_send, and obj is what
// the completion of the last chunk releases. Each send on the port uses these values until
// comm_rdma_send_mr_reset.
void comm_rdma_send_mr_set(qzenv* env, comm_port* port, qzr_mr* mr, void* obj, u8 kind) {
  port->vio.rdma_send_reg = mr;
  port->vio.rdma_release_msg = obj;
  port->vio.rdma_release_kind = kind;
  port->vio.rdma_env = env;
}

// Forgets the pointers without deregistering or releasing anything; an object already recorded
// with a send is still released through the connection's own table.
void comm_rdma_send_mr_reset(comm_port* port) {
  port->vio.rdma_send_reg = nullptr;
  port->vio.rdma_release_msg = nullptr;
  port->vio.rdma_release_kind = 0;
  port->vio.rdma_env = nullptr;
}

// ---- the other slots ---------------------------------------------------------------------------------

i32 viordma_error(vio_obj*) { return errno; }
// Does not look at the ring; viordma_msg_ready is the call that does.
i32 viordma_peek(vio_obj*, u8*, u32) { return 1; }
i32 viordma_setkeepalive(vio_obj*, i32) { return 0; }
i32 viordma_setnodelay(vio_obj*) { return 0; }
i32 viordma_reset_linger(vio_obj*) { return 0; }

// Reads the address kept in the connection-manager id, so no system call is made. A family other
// than AF_INET6 is read as IPv4.
i32 viordma_peer_addr(vio_obj* vio, char* text, u16* port, i32) {
  if (vio->fd == 0) return 1;
  const qzr_cm_id* id = id_of(vio);
  const auto* sa = reinterpret_cast<const sockaddr*>(&id->dst_addr);
  char buf[1025] = {};
  if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &s6->sin6_addr, buf, sizeof buf);
    if (port != nullptr) *port = ntohs(s6->sin6_port);
  } else {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &s4->sin_addr, buf, sizeof buf);
    if (port != nullptr) *port = ntohs(s4->sin_port);
  }
  // Copies just the text and its terminator; text needs room for the longest IPv6 form,
  // INET6_ADDRSTRLEN bytes.
  if (text != nullptr) std::memcpy(text, buf, strlen(buf) + 1);
  return 0;
}

i32 viordma_close(vio_obj* vio) {
  if (vio->kind == VIO_KIND_CLOSED) return 0;
  if (vio->fd != 0) {
    // The id is taken out first because the descriptor word that holds it is cleared next. The
    // port is marked closed before the disconnect, so conn_of already refuses it while the link is
    // taken down.
    qzr_cm_id* id = id_of(vio);
    qz_vio_setsocket(vio, 0);
    vio->kind = VIO_KIND_CLOSED;
    vio->kind_copy = VIO_KIND_CLOSED;
    comm_rdma_real_disconnect(id);
  }
  return 0;
}

// Only stores the value; next_chunk reads the receive limit at each pass, and 0 there means no
// limit.
i32 viordma_settimeout(vio_obj* vio, i32 which, u32 ms) {
  if (which == 0) vio->rcv_timeout_ms = ms;
  else vio->snd_timeout_ms = ms;
  return 0;
}

// Releases nothing: the resources behind vio->rdma are untouched by this slot.
void viordma_free(vio_obj*) {}
