// Reliable UDP receiving: block by block with one acknowledgement each
// (single mode), or into a reassembly area of 128 blocks whose
// acknowledgements list the missing blocks (multi mode).
#include <cerrno>

#include "comm/vioudp.h"
#include "knl/mem2.h"
#include "qz/mem.h"

namespace {

bool begin_recv(comm_port* port, vioudp_port* uport, const char* who) {
  if (port->vio.kind == VIO_KIND_CLOSED || port->vio.fd <= 0) {
    errno = ENOTCONN;
    VIOUDP_ERR(port, 0);
    return false;
  }
  if (uport->trace != 0) vioudp_logfile_flush(uport, 0);
  VIOUDP_TRACE(uport, "\n%s\n##############start_seq: %u##############\n", who, uport->seq);
  return true;
}

// A buffer that the receive allocated goes back when the receive fails.
struct recv_buf {
  qzenv* env;
  u8** slot;
  u8* callers;
  i32 fail() {
    if (*slot != callers) {
      mem_free(env, *slot);
      *slot = callers;
    }
    return 0;
  }
};

bool send_ack(comm_port* port, const u8* ack, i32 acklen) {
  if (acklen <= 0) return true;
  if (vioudp_send_dgram(&port->vio, ack, static_cast<u32>(acklen))) return true;
  VIOUDP_ERR(port, 0);
  return false;
}

}  // namespace

i32 vioudp_alloc_recvbuf(qzenv* env, comm_port* port, u8** inout_buf, u32 cap, u32 len) {
  if (len > VIOUDP_MSG_MAX) return VIOUDP_ERR(port, COMM_ERR_MSG_TOO_LONG);
  if (len <= cap && *inout_buf != nullptr) return 1;
  auto* buf = static_cast<u8*>(MEM_MALLOC(env, len == 0 ? 1 : len));
  if (buf == nullptr) return VIOUDP_ERR(port, COMM_ERR_OUT_OF_MEMORY);
  *inout_buf = buf;
  return 1;
}

// ---- single mode -------------------------------------------------------------------------

i32 vioudp_recv_more(comm_port* port, u8* buf, u32 total, u32 got, u32 seq, u32 tc) {
  vioudp_port* uport = vioudp_of(port);
  u8 ack[VIOUDP_CTL_SIZE];
  u8 in[VIOUDP_DGRAM_MAX];
  vioudp_init_hdr(ack, VIOUDP_ACK, seq, tc);
  while (got < total) {
    // The next block only: its number, the message's length, and the size
    // that block must have (every block before it was whole).
    vioudp_rx_window w = vioudp_next_window(uport, uport->seq);
    w.start = uport->seq - got / VIOUDP_BLOCK;
    w.span = 1;
    w.total = total;
    bool resent = false;
    u32 t_ack = qz_get_tick_count();
    i32 tries = 0;
    VIOUDP_TRACE(uport, "#ACK, seq: %u\n", vioudp_hdr_get_seq(ack));
    if (!send_ack(port, ack, sizeof ack)) return 0;
    i32 wait = rtt_start(&uport->rtt);
    u32 began = qz_get_tick_count();
    bool next = false;
    while (!next) {
      u32 n = 0;
      i32 r = vioudp_wait_rest(port, began, wait, in, &n);
      if (r == -2) return VIOUDP_ERR(port, 0);
      if (r != 0) {
        if (!vioudp_retry_wait(port, uport, r, &tries, wait, VIOUDP_NO_TC)) return 0;
        resent = true;
        t_ack = qz_get_tick_count();
        VIOUDP_TRACE(uport, "#ACK, seq: %u\n", vioudp_hdr_get_seq(ack));
        if (!send_ack(port, ack, sizeof ack)) return 0;
        wait = rtt_start(&uport->rtt);
        began = qz_get_tick_count();
        continue;
      }
      vioudp_dgram d;
      bool ok = vioudp_rd_dgram(in, n, &d);
      if (ok && d.type == VIOUDP_DISCONN) {
        VIOUDP_TRACE(uport, "#DISCONN, seq: %u\n", d.seq);
        return 0;
      }
      if (ok && d.type == VIOUDP_DATA && vioudp_data_fits(&w, &d, n)) {
        uport->seq++;
        if (!resent) rtt_stop(&uport->rtt, t_ack);
        VIOUDP_TRACE(uport, "#DATA, seq: %u\n", d.seq);
        vioudp_init_hdr(ack, VIOUDP_ACK, d.seq, d.tc);
        std::memcpy(buf + got, in + VIOUDP_HDR_SIZE, n - VIOUDP_HDR_SIZE);
        got += n - VIOUDP_HDR_SIZE;
        next = true;
        continue;
      }
      // Anything else leaves the wait running: at its end the
      // acknowledgement goes again, as after silence.
      if (!ok || d.type != VIOUDP_DATA)
        VIOUDP_TRACE(uport, "need #DATA => %s\n", ok ? vioudp_get_msg_type(d.type) : "#UNKNOWN");
      else
        VIOUDP_TRACE(uport, "#DATA, seq: %u => need_seq: %u\n", d.seq, uport->seq);
    }
  }
  VIOUDP_TRACE(uport, "#ACK, seq: %u\n", vioudp_hdr_get_seq(ack));
  return send_ack(port, ack, sizeof ack) ? 1 : 0;
}

i32 vioudp_recv_single(qzenv* env, comm_port* port, u32* out_len, u8** inout_buf, u32 cap) {
  vioudp_port* uport = vioudp_of(port);
  if (!begin_recv(port, uport, "vioudp_recv_single")) return 0;
  u8 in[VIOUDP_DGRAM_MAX];
  u32 n = 0;
  vioudp_dgram d;
  const vioudp_rx_window w = vioudp_next_window(uport, uport->seq);
  bool have = false;
  if (uport->saved_len != 0) {
    n = uport->saved_len;
    std::memcpy(in, uport->saved, n);
    uport->saved_len = 0;
    have = vioudp_rd_dgram(in, n, &d) && d.type == VIOUDP_DATA && vioudp_data_fits(&w, &d, n);
  }
  // The idle reference: the latest probe of the peer for this number (its
  // keep-alive while it prepares the message).  Nothing else renews the
  // wait or the tries.
  u32 idle_tc = VIOUDP_NO_TC;
  i32 tries = 0;
  i32 wait = rtt_start(&uport->rtt);
  u32 began = qz_get_tick_count();
  while (!have) {
    i32 r = vioudp_wait_rest(port, began, wait, in, &n);
    if (r == -2) return VIOUDP_ERR(port, 0);
    if (r != 0) {
      if (!vioudp_retry_wait(port, uport, r, &tries, wait, idle_tc)) return 0;
      wait = rtt_start(&uport->rtt);
      began = qz_get_tick_count();
      continue;
    }
    bool ok = vioudp_rd_dgram(in, n, &d);
    if (ok && d.type == VIOUDP_DISCONN) {
      VIOUDP_TRACE(uport, "#DISCONN, seq: %u\n", d.seq);
      return 0;
    }
    if (ok && d.type == VIOUDP_DETECT && d.seq == uport->seq) {
      VIOUDP_TRACE(uport, "#DETECT, seq: %u\n", d.seq);
      if (vioudp_resp_detect(port, d.seq, d.tc) == 0) return 0;
      idle_tc = qz_get_tick_count();
    } else if (ok && d.type == VIOUDP_DETECT) {
      VIOUDP_TRACE(uport, "#DETECT, seq: %u => need_seq: %u\n", d.seq, uport->seq);
    } else if (ok && d.type == VIOUDP_DATA && vioudp_data_fits(&w, &d, n)) {
      have = true;
    } else if (ok && d.type == VIOUDP_DATA) {
      VIOUDP_TRACE(uport, "#DATA, seq: %u => need_seq: %u\n", d.seq, uport->seq);
    } else {
      VIOUDP_TRACE(uport, "need #DATA => %s\n", ok ? vioudp_get_msg_type(d.type) : "#UNKNOWN");
    }
  }
  u32 total = d.len;
  recv_buf rb = {env, inout_buf, *inout_buf};
  if (vioudp_alloc_recvbuf(env, port, inout_buf, cap, total) == 0) return 0;
  u32 blen = n - VIOUDP_HDR_SIZE;
  std::memcpy(*inout_buf, in + VIOUDP_HDR_SIZE, blen);
  uport->seq++;
  VIOUDP_TRACE(uport, "#DATA, seq: %u\n", d.seq);
  if (vioudp_recv_more(port, *inout_buf, total, blen, d.seq, d.tc) == 0) return rb.fail();
  if (uport->sys != nullptr) vioudp_add_detect(&port->vio);
  *out_len = total;
  return 1;
}

// ---- multi mode --------------------------------------------------------------------------

i32 vioudp_adjust_recv(vioudp_env* env, u8* area, const u8* dgram, u32 dlen, u32 seq) {
  if (seq < env->base || dlen < VIOUDP_HDR_SIZE || dlen > VIOUDP_DGRAM_MAX) return 0;
  u32 d = seq - env->base;
  // Blocks 128 or more places ahead are dropped: the sender sends them again.
  if (d >= VIOUDP_FLAGS) return 0;
  u32 i = env->start + d;
  if (i > VIOUDP_FLAGS - 1) {
    vioudp_move_start(env);
    i = d;
  }
  if (i > env->last) {
    for (u32 j = static_cast<u32>(env->last) + 1; j <= i; j++) env->flags[j] = 0;
    env->last = static_cast<u8>(i);
  }
  if (env->flags[i] != 0) return 0;
  env->flags[i] = 1;
  std::memcpy(area + static_cast<size_t>(d) * VIOUDP_BLOCK, dgram + VIOUDP_HDR_SIZE, dlen - VIOUDP_HDR_SIZE);
  return 1;
}

u32 vioudp_init_ack_multi(vioudp_env* env, u8* ack, u32 seq, u32 tc) {
  vioudp_init_hdr(ack, VIOUDP_ACK, seq, tc);
  u32 count = 0;
  u32 first_i = 0;
  for (u32 j = env->start; j <= env->last; j++) {
    if (env->flags[j] != 0) continue;
    if (count == 0) {
      first_i = j;
      comm_wr_u32(ack + 10, env->base + (j - env->start));
    } else {
      ack[14 + count - 1] = static_cast<u8>(j - first_i);
    }
    count++;
  }
  if (count == 0) {
    count = 1;
    comm_wr_u32(ack + 10, env->base + static_cast<u32>(env->last - env->start) + 1);
  }
  ack[9] = static_cast<u8>(count);
  return 14 + count - 1;
}

i32 vioudp_flush_msg(vioudp_env* env, u8* area, u8* msgbuf, u32 total, u32* copied) {
  u32 n = vioudp_held_run(env);
  u32 bytes = n * VIOUDP_BLOCK;
  vioudp_port* uport = env->port;
  if (static_cast<u64>(*copied) + bytes >= total) {
    VIOUDP_TRACE(uport, "FLUSH: %d\n", static_cast<int>(total - *copied));
    std::memcpy(msgbuf + *copied, area, total - *copied);
    *copied = total;
    return 1;
  }
  if (n == 0 || n < uport->btu_count) return 0;
  VIOUDP_TRACE(uport, "FLUSH: %d\n", static_cast<int>(bytes));
  std::memcpy(msgbuf + *copied, area, bytes);
  *copied += bytes;
  u32 held = static_cast<u32>(env->last - env->start) + 1;
  if (n == held) {
    vioudp_move_last_to_next(env);
  } else {
    std::memmove(area, area + bytes, static_cast<size_t>(held - n) * VIOUDP_BLOCK);
    vioudp_move_start_by_offset(env, n);
  }
  return 0;
}

void vioudp_resp_reset_seq(vioudp_env* env, vioudp_port* uport, u32 seq, u8* ack, i32* acklen) {
  *acklen = static_cast<i32>(vioudp_init_hdr(ack, VIOUDP_ACK_RESET, seq, 0));
  uport->seq = 0;
  env->base = 0;
}

namespace {

// The state of one multi-mode receive.
struct multi_rx {
  vioudp_env w;
  u32 msg_start;   // the message's first block
  bool known;      // its first block arrived (total known)
  u32 total;
  u32 copied;
  u8 ack[VIOUDP_DGRAM_MAX];
  i32 acklen;      // -1 no acknowledgement pending
};

// Whether a DATA is a block of the message being received: the window as
// it stands (from its first missing block, the port's window of blocks),
// the message's length once known.
bool data_fits(const multi_rx* m, const vioudp_dgram* d, u32 n, const vioudp_port* uport) {
  vioudp_rx_window w = vioudp_next_window(uport, m->msg_start);
  w.base = m->w.base;
  w.need = m->w.base + vioudp_held_run(&m->w);
  w.total = m->known ? m->total : 0;
  return vioudp_data_fits(&w, d, n);
}

}  // namespace

i32 vioudp_recv_first(qzenv* env, comm_port* port, vioudp_env* w, u8* area, const u8* dgram, u32 dlen, u8** inout_buf,
                      u32 cap, u32* total, u8* ack, i32* acklen, u32* copied) {
  vioudp_dgram d;
  if (!vioudp_rd_dgram(dgram, dlen, &d) || d.type != VIOUDP_DATA) return 0;
  *total = d.len;
  if (vioudp_alloc_recvbuf(env, port, inout_buf, cap, d.len) == 0) return -1;
  vioudp_adjust_recv(w, area, dgram, dlen, d.seq);
  *acklen = static_cast<i32>(vioudp_init_ack_multi(w, ack, d.seq, d.tc));
  if (vioudp_flush_msg(w, area, *inout_buf, *total, copied) == 0) return 0;
  return send_ack(port, ack, *acklen) ? 1 : -1;
}

i32 vioudp_recv_multi(qzenv* env, comm_port* port, u32* out_len, u8** inout_buf, u32 cap) {
  vioudp_port* uport = vioudp_of(port);
  if (!begin_recv(port, uport, "vioudp_recv_multi")) return 0;
  multi_rx m;
  std::memset(&m.w, 0, sizeof m.w);
  m.w.port = uport;
  m.w.base = uport->seq;
  m.msg_start = uport->seq;
  m.known = false;
  m.total = 0;
  m.copied = 0;
  m.acklen = -1;
  recv_buf rb = {env, inout_buf, *inout_buf};
  u8* area = uport->area;
  u8 in[VIOUDP_DGRAM_MAX];
  u32 idle_tc = VIOUDP_NO_TC;
  bool complete = false;
  if (uport->saved_len != 0) {
    u32 n = uport->saved_len;
    std::memcpy(in, uport->saved, n);
    uport->saved_len = 0;
    vioudp_dgram d;
    if (vioudp_rd_dgram(in, n, &d)) {
      if (d.type == VIOUDP_RESET) {
        vioudp_resp_reset_seq(&m.w, uport, d.seq, m.ack, &m.acklen);
        m.msg_start = 0;
      } else if (d.type == VIOUDP_DATA && data_fits(&m, &d, n, uport)) {
        i32 r = vioudp_recv_first(env, port, &m.w, area, in, n, inout_buf, cap, &m.total, m.ack, &m.acklen, &m.copied);
        if (r < 0) return rb.fail();
        m.known = true;
        complete = r == 1;
      }
    }
  }
  // Only progress of the message (a block not held before, a reset that
  // restarts the numbering) starts the wait anew and clears the tries: a
  // round that a duplicate began sends the acknowledgement again but waits
  // out the rest of the wait before.
  i32 tries = 0;
  i32 wait = 0;
  u32 began = 0;
  bool renew = true;
  while (!complete) {
    u32 t_ack = qz_get_tick_count();
    bool resent = false;
    if (!send_ack(port, m.ack, m.acklen)) return rb.fail();
    if (renew) {
      tries = 0;
      wait = rtt_start(&uport->rtt);
      began = qz_get_tick_count();
      renew = false;
    }
    bool round = true;
    // The blocks read at one wake-up are all taken before the one
    // acknowledgement that answers them goes out (it lists every block
    // still missing, so it answers them all); the round trip is measured
    // by the first of them.
    bool answer = false;
    while (round) {
      if (answer && !vioudp_inbox_waiting(uport)) break;
      u32 n = 0;
      // What the inbox holds was read already: it is taken whatever is left
      // of the wait.
      const i32 ms = vioudp_wait_left(port, began, wait);
      i32 r = ms > 0 || vioudp_inbox_waiting(uport) ? vioudp_take(&port->vio, uport, ms, in, &n) : 1;
      if (r == -2) {
        VIOUDP_ERR(port, 0);
        return rb.fail();
      }
      if (r != 0) {
        if (!vioudp_retry_wait(port, uport, r, &tries, wait, idle_tc)) return rb.fail();
        resent = true;
        if (!send_ack(port, m.ack, m.acklen)) return rb.fail();
        wait = rtt_start(&uport->rtt);
        began = qz_get_tick_count();
        continue;
      }
      vioudp_dgram d;
      bool ok = vioudp_rd_dgram(in, n, &d);
      if (!ok) {
        VIOUDP_TRACE(uport, "need #DATA => %s\n", "#UNKNOWN");
        continue;
      }
      switch (d.type) {
        case VIOUDP_DISCONN: VIOUDP_TRACE(uport, "#DISCONN, seq: %u\n", d.seq); return rb.fail();
        case VIOUDP_DETECT:
          if (d.seq == uport->seq) {
            VIOUDP_TRACE(uport, "#DETECT, seq: %u\n", d.seq);
            if (!m.known) {
              if (vioudp_resp_detect(port, d.seq, d.tc) == 0) return rb.fail();
              idle_tc = qz_get_tick_count();
            }
          } else {
            VIOUDP_TRACE(uport, "#DETECT, seq: %u => need_seq: %u\n", d.seq, uport->seq);
          }
          break;
        case VIOUDP_RESET:
          // A reset comes before any block of the message; one that moves
          // the numbering is progress (a repeated one moves nothing).
          if (d.seq == uport->seq && !m.known) {
            VIOUDP_TRACE(uport, "#RESET, seq: %u\n", d.seq);
            if (uport->seq != 0) {
              tries = 0;
              wait = rtt_start(&uport->rtt);
              began = qz_get_tick_count();
            }
            vioudp_resp_reset_seq(&m.w, uport, d.seq, m.ack, &m.acklen);
            m.msg_start = 0;
          } else {
            VIOUDP_TRACE(uport, "#RESET, seq: %u => need_seq: %u\n", d.seq, uport->seq);
          }
          if (m.acklen == VIOUDP_CTL_SIZE && m.ack[0] == VIOUDP_ACK_RESET) {
            if (!send_ack(port, m.ack, m.acklen)) return rb.fail();
            resent = true;
          }
          break;
        case VIOUDP_DATA: {
          if (!data_fits(&m, &d, n, uport)) {
            VIOUDP_TRACE(uport, "#DATA, seq: %u => need_min_seq: %u\n", d.seq, m.w.base);
            break;
          }
          VIOUDP_TRACE(uport, "#DATA, seq: %u\n", d.seq);
          if (!m.known) {
            m.total = d.len;
            if (vioudp_alloc_recvbuf(env, port, inout_buf, cap, m.total) == 0) return 0;
            m.known = true;
            idle_tc = VIOUDP_NO_TC;
          }
          if (vioudp_adjust_recv(&m.w, area, in, n, d.seq) != 0) {
            renew = true;
            m.acklen = static_cast<i32>(vioudp_init_ack_multi(&m.w, m.ack, d.seq, d.tc));
            if (vioudp_flush_msg(&m.w, area, *inout_buf, m.total, &m.copied) != 0) {
              if (!send_ack(port, m.ack, m.acklen)) return rb.fail();
              complete = true;
              round = false;
              break;
            }
          }
          if (!resent && !answer) rtt_stop(&uport->rtt, t_ack);
          answer = true;
          break;
        }
        default:
          VIOUDP_TRACE(uport, "need #DATA => %s\n", vioudp_get_msg_type(d.type));
          break;
      }
    }
  }
  *out_len = m.total;
  uport->seq = m.msg_start + vioudp_nblocks(m.total);
  if (uport->sys != nullptr) vioudp_add_detect(&port->vio);
  return 1;
}

// ---- readiness ---------------------------------------------------------------------------

namespace {

// What a receive that waits for the next message does with a datagram that
// comes before any block of it: passes over it (acknowledgements, blocks
// it does not take, a datagram too short for its type), answers and
// passes over it (a probe of the peer), or acts on it: a block it takes
// (single mode the next one only, multi mode one of the window ahead; one
// announcing a message above the limit fails the receive), in multi mode a
// reset before the message, the peer's disconnect, an empty datagram
// (which fails the receive).
enum class dgram_use { PASS, PROBE, ACT };

dgram_use use_of(const vioudp_port* uport, const u8* buf, u32 n, vioudp_dgram* d) {
  if (n == 0) return dgram_use::ACT;
  if (!vioudp_rd_dgram(buf, n, d)) return dgram_use::PASS;
  const bool multi = uport->mode != VIOUDP_MODE_SINGLE;
  switch (d->type) {
    case VIOUDP_DATA: {
      const vioudp_rx_window w = vioudp_next_window(uport, uport->seq);
      return vioudp_data_fits(&w, d, n) ? dgram_use::ACT : dgram_use::PASS;
    }
    case VIOUDP_RESET: return multi && d->seq == uport->seq ? dgram_use::ACT : dgram_use::PASS;
    case VIOUDP_DISCONN: return dgram_use::ACT;
    case VIOUDP_DETECT: return dgram_use::PROBE;
    default: return dgram_use::PASS;
  }
}

// A datagram passed over: a probe for this port's sequence is answered as
// the receive answers it.  False when the answer could not be sent.
bool pass_over(comm_port* port, vioudp_port* uport, dgram_use use, const vioudp_dgram& d) {
  if (use != dgram_use::PROBE || d.seq != uport->seq) return true;
  VIOUDP_TRACE(uport, "#DETECT, seq: %u\n", d.seq);
  return vioudp_resp_detect(port, d.seq, d.tc) != 0;
}

// Datagrams looked at in one call at most: a peer that keeps sending what
// is passed over cannot hold the caller.
constexpr u32 READY_LOOKS = 4 * VIOUDP_INBOX_N;

}  // namespace

i32 vioudp_msg_ready(comm_port* port) {
  vioudp_port* uport = vioudp_of(port);
  if (uport == nullptr || port->vio.kind == VIO_KIND_CLOSED || port->vio.fd <= 0) return EC_CONNECTION_EXCEPTION;
  // The send keeps only the first block of the reply (or, in multi mode,
  // the reset before it), which the receive takes.
  if (uport->saved_len != 0) return 0;
  vioudp_dgram d;
  u32 looks = 0;
  // What a multi-mode transfer read and left in the inbox comes first.
  vioudp_inbox* box = vioudp_inbox_of(uport);
  for (; uport->mode != VIOUDP_MODE_SINGLE && box->count != 0 && looks < READY_LOOKS; looks++) {
    const dgram_use use = use_of(uport, box->data[box->head], box->len[box->head], &d);
    if (use == dgram_use::ACT) return 0;
    box->head++;
    box->count--;
    if (box->count == 0) box->head = 0;
    if (!pass_over(port, uport, use, d)) return EC_CONNECTION_EXCEPTION;
  }
  const int fd = static_cast<int>(port->vio.fd);
  u8 buf[VIOUDP_DGRAM_MAX];
  for (; looks < READY_LOOKS; looks++) {
    const ssize_t n = g_comm_sysfn.recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 100 : 0;  // the receive meets the error
    const dgram_use use = use_of(uport, buf, static_cast<u32>(n), &d);
    if (use == dgram_use::ACT) return 0;
    // Taken as peeked: nothing else reads the socket meanwhile.
    if (g_comm_sysfn.recv(fd, buf, sizeof buf, MSG_DONTWAIT) < 0) return 0;
    if (!pass_over(port, uport, use, d)) return EC_CONNECTION_EXCEPTION;
  }
  return 100;
}
