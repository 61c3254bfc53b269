// Reliable UDP sending: stop-and-wait (single mode), the sliding window
// with selective acknowledgement (multi mode), and the sequence reset that
// restarts numbering before a message would run past the highest end.
#include <cerrno>

#include "comm/vioudp.h"

namespace {

// The start of every send: out of the keep-alive list (the socket is ours
// again), the client's trace flush, no datagram kept.  False when the
// keep-alive thread closed the port meanwhile.
bool begin_send(comm_port* port, vioudp_port* uport, const char* who, u32 len) {
  if (uport->sys != nullptr) vioudp_remove_detect(&port->vio, 1);
  if (port->vio.kind == VIO_KIND_CLOSED || port->vio.fd <= 0) {
    errno = ENOTCONN;
    VIOUDP_ERR(port, 0);
    return false;
  }
  if (uport->trace != 0) vioudp_logfile_flush(uport, 1);
  VIOUDP_TRACE(uport, "\n%s\n##############start_seq: %u, msg_len: %d##############\n", who, uport->seq,
               static_cast<int>(len));
  uport->saved_len = 0;
  // What an earlier transfer read and left belongs to that transfer.
  if (uport->area != nullptr) vioudp_inbox_clear(uport);
  return true;
}

// Keeps a datagram for the next receive.
void keep(vioudp_port* uport, const u8* d, u32 n) {
  u32 m = n < VIOUDP_DGRAM_MAX ? n : VIOUDP_DGRAM_MAX;
  std::memcpy(uport->saved, d, m);
  uport->saved_len = m;
}

void mark(vioudp_env* env, u32 blk) {
  if (blk < env->base) return;
  u32 d = blk - env->base;
  if (d <= static_cast<u32>(env->last - env->start)) env->flags[env->start + d] = 1;
}

}  // namespace

// ---- single mode -----------------------------------------------------------------------

i32 vioudp_send_single(comm_port* port, const u8* msg, u32 len) {
  vioudp_port* uport = vioudp_of(port);
  if (!begin_send(port, uport, "vioudp_send_single", len)) return 0;
  if (len == 0) return 1;
  u8 dg[VIOUDP_DGRAM_MAX];
  u8 in[VIOUDP_DGRAM_MAX];
  dg[0] = VIOUDP_DATA;
  vioudp_hdr_set_len(dg, len);
  // The number past the message's last block: the peer's reply starts
  // there, and a peer that counts it holds the whole message.
  const u32 end = uport->seq + vioudp_nblocks(len);
  const vioudp_rx_window reply = vioudp_next_window(uport, end);
  for (u32 off = 0; off < len;) {
    u32 blen = len - off < VIOUDP_BLOCK ? len - off : VIOUDP_BLOCK;
    u32 b = uport->seq;
    uport->seq = b + 1;
    u32 dlen = vioudp_init_send(msg + off, blen, b, dg);
    // Only the acknowledgement of the block starts the next one's tries:
    // whatever else comes leaves the wait running to its end.
    i32 tries = 0;
    bool acked = false;
    while (!acked) {
      vioudp_hdr_set_tc(dg, qz_get_tick_count());
      VIOUDP_TRACE(uport, "#DATA, seq: %u\n", b);
      if (!vioudp_send_dgram(&port->vio, dg, dlen)) return VIOUDP_ERR(port, 0);
      i32 wait = rtt_start(&uport->rtt);
      u32 began = qz_get_tick_count();
      for (;;) {
        u32 n = 0;
        i32 r = vioudp_wait_rest(port, began, wait, in, &n);
        if (r == -2) return VIOUDP_ERR(port, 0);
        if (r != 0) {
          if (!vioudp_retry_wait(port, uport, r, &tries, wait, VIOUDP_NO_TC)) return 0;
          break;  // the datagram goes again
        }
        vioudp_dgram d;
        bool ok = vioudp_rd_dgram(in, n, &d);
        bool ack_test = false;
        if (!ok) {
          VIOUDP_TRACE(uport, "need #ACK => %s\n", "#UNKNOWN");
        } else if (d.type == VIOUDP_DATA && vioudp_data_fits(&reply, &d, n)) {
          // The peer has begun its reply: it holds the whole message.
          VIOUDP_TRACE(uport, "#DATA, seq: %u\n", d.seq);
          keep(uport, in, n);
          uport->seq = end;
          return 1;
        } else if (d.type == VIOUDP_DATA) {
          VIOUDP_TRACE(uport, "#DATA, seq: %u => need_seq: %u\n", d.seq, uport->seq);
          ack_test = true;
        } else if (d.type == VIOUDP_DETECT && d.seq == end) {
          VIOUDP_TRACE(uport, "#DETECT, seq: %u\n", d.seq);
          uport->seq = end;
          return vioudp_resp_detect(port, d.seq, d.tc);
        } else if (d.type == VIOUDP_DETECT) {
          VIOUDP_TRACE(uport, "#DETECT, seq: %u => need_seq: %u\n", d.seq, uport->seq);
          ack_test = true;
        } else if (d.type == VIOUDP_DISCONN) {
          VIOUDP_TRACE(uport, "#DISCONN, seq: %u\n", d.seq);
          return 0;
        } else if (d.type == VIOUDP_ACK) {
          ack_test = true;
        } else {
          VIOUDP_TRACE(uport, "need #ACK => %s\n", vioudp_get_msg_type(d.type));
        }
        if (ack_test && d.seq == b) {
          VIOUDP_TRACE(uport, "#ACK, seq: %u\n", b);
          rtt_stop(&uport->rtt, d.tc);
          acked = true;
          break;
        }
        if (ack_test) VIOUDP_TRACE(uport, "#ACK, seq: %u => need_seq: %u\n", d.seq, b);
      }
    }
    off += blen;
  }
  return 1;
}

// ---- window operations -----------------------------------------------------------------

u8 vioudp_get_last_block(vioudp_env* env) { return static_cast<u8>(env->last - env->start); }

void vioudp_move_start(vioudp_env* env) {
  u8 n = static_cast<u8>(env->last - env->start + 1);
  std::memmove(env->flags, env->flags + env->start, n);
  env->last = static_cast<u8>(env->last - env->start);
  env->start = 0;
}

void vioudp_move_start_by_offset(vioudp_env* env, u32 n) {
  if (n == 0) return;
  env->start = static_cast<u8>(env->start + n);
  env->base += n;
}

void vioudp_move_last_to_next(vioudp_env* env) {
  env->base += static_cast<u32>(env->last - env->start) + 1;
  env->start = 0;
  env->last = 0;
  env->flags[0] = 0;
}

u8 vioudp_send_end_move_next(vioudp_env* env) {
  env->last = static_cast<u8>(env->last + 1);
  env->flags[env->last] = 0;
  return static_cast<u8>(env->last - env->start);
}

// ---- multi mode ---------------------------------------------------------------------------

void vioudp_send_init(vioudp_env* env, vioudp_port* uport, u32 seq, vioudp_send_state* state) {
  std::memset(env, 0, sizeof *env);
  env->port = uport;
  env->sending = 1;
  env->base = seq;
  std::memset(state, 0, sizeof *state);
  state->env = env;
  state->mode = 1;
  state->start_seq = seq;
  state->end_seq = 0xffffffffu;
  state->cur = seq;
}

void vioudp_adjust_send_start(vioudp_port* uport, vioudp_env* env, vioudp_send_state* state, u32 n) {
  if (n == 0) return;
  if (n >= static_cast<u32>(env->last - env->start) + 1) {
    vioudp_move_last_to_next(env);
    state->mode = 0;
    state->ahead = 0;
  } else {
    vioudp_move_start_by_offset(env, n);
    state->ahead = n > state->ahead ? 0 : state->ahead - n;
  }
  if (static_cast<u32>(env->start) + uport->btu_count > 127) vioudp_move_start(env);
}

void vioudp_adjust_send_mode(vioudp_send_state* state, vioudp_port* uport) {
  vioudp_env* env = state->env;
  if (state->mode == 0) {
    state->cur = env->base;
    if (env->base + 1 < state->end_seq) {
      state->mode = 1;
    } else if (env->base + 1 == state->end_seq) {
      state->last_flag = 1;
      state->mode = 2;
    } else {
      state->done = 1;
    }
    return;
  }
  if (static_cast<u32>(env->last - env->start) + 1 < uport->btu_count && state->last_flag == 0) {
    vioudp_send_end_move_next(env);
    state->ahead = static_cast<u32>(env->last - env->start);
    state->cur = env->base + state->ahead;
    if (state->cur + 1 == state->end_seq) {
      state->mode = 2;
      state->last_flag = 1;
    } else {
      state->mode = 1;
    }
  } else {
    state->mode = 2;
    state->ahead = 0;
    state->cur = env->base;
  }
}

i32 vioudp_adjust_send(vioudp_send_state* state, vioudp_port* uport, const u8* ack, u32 acklen, u32 seq) {
  vioudp_env* env = state->env;
  qz_rd r = qz_rd_make(ack, acklen);
  u8 count = 0;
  u32 first = 0;
  if (!qz_rd_skip(&r, VIOUDP_CTL_SIZE) || !qz_rd_u8(&r, &count) || !qz_rd_u32(&r, &first)) return 0;
  u32 in_window = static_cast<u32>(env->last - env->start) + 1;
  if (env->base < first) {
    if (first == state->end_seq) return 2;
    // Never past the newest block sent.
    if (first - env->base <= in_window) {
      vioudp_adjust_send_start(uport, env, state, first - env->base);
      if (state->mode == 0) return 1;
    }
  }
  if (seq >= env->base) mark(env, seq);
  if (count >= 2) {
    VIOUDP_TRACE(uport, "LOST_CNT: %d, LOST_ARR: %u, ", static_cast<int>(count), first);
    // Only blocks inside the window are marked, whatever the peer names.
    const u64 w_lo = env->base;
    const u64 w_hi = w_lo + static_cast<u32>(env->last - env->start) + 1;
    u64 prev = first;
    for (u32 i = 1; i < count; i++) {
      u8 dist = 0;
      if (!qz_rd_u8(&r, &dist)) break;
      u64 miss = static_cast<u64>(first) + dist;
      VIOUDP_TRACE(uport, i + 1 < count ? " %u," : " %u\n\n", static_cast<u32>(miss));
      u64 lo = prev + 1 > w_lo ? prev + 1 : w_lo;
      u64 hi = miss < w_hi ? miss : w_hi;
      for (u64 b = lo; b < hi; b++) mark(env, static_cast<u32>(b));
      if (miss > prev) prev = miss;
    }
  }
  u32 n = vioudp_held_run(env);
  vioudp_adjust_send_start(uport, env, state, n);
  if (state->mode == 0) return 1;
  if (state->mode == 1) return 0;
  if (state->cur < env->base) return 1;
  u32 d = state->cur - env->base;
  return d <= static_cast<u32>(env->last - env->start) && env->flags[env->start + d] != 0 ? 1 : 0;
}

i32 vioudp_ack_send(comm_port* port, vioudp_send_state* state, const u8* dgram, u32 dlen) {
  vioudp_port* uport = vioudp_of(port);
  vioudp_dgram d;
  if (!vioudp_rd_dgram(dgram, dlen, &d)) return 0;
  switch (d.type) {
    case VIOUDP_DISCONN: VIOUDP_TRACE(uport, "#DISCONN, seq: %u\n", uport->seq); return 3;
    case VIOUDP_DATA: {
      // A block of the reply's first window: the peer holds the message.
      const vioudp_rx_window reply = vioudp_next_window(uport, state->end_seq);
      if (vioudp_data_fits(&reply, &d, dlen)) {
        VIOUDP_TRACE(uport, "OVER=>#DATA, seq: %u\n\n", d.seq);
        keep(uport, dgram, dlen);
        return 2;
      }
      VIOUDP_TRACE(uport, "#DATA, seq: %u => need_min_seq: %u\n", d.seq, state->end_seq);
      return 0;
    }
    case VIOUDP_ACK: {
      u8 count = dlen > VIOUDP_CTL_SIZE ? dgram[VIOUDP_CTL_SIZE] : 0;
      // A well-formed window acknowledgement: 1..128 missing blocks in
      // exactly 13 + count bytes.
      bool form = count >= 1 && count <= VIOUDP_FLAGS && dlen == 13u + count;
      if (form && d.seq >= state->start_seq && d.seq < state->end_seq) {
        VIOUDP_TRACE(uport, "#ACK, seq: %u\n", d.seq);
        rtt_stop(&uport->rtt, d.tc);
        return vioudp_adjust_send(state, uport, dgram, dlen, d.seq);
      }
      VIOUDP_TRACE(uport, "#ACK, seq: %u => need_seq:(%u, %u)\n", d.seq, state->start_seq, state->end_seq);
      return 0;
    }
    case VIOUDP_DETECT:
      if (d.seq == state->end_seq) {
        VIOUDP_TRACE(uport, "OVER=>#DETECT, seq: %u\n\n", d.seq);
        return vioudp_resp_detect(port, d.seq, d.tc) != 0 ? 2 : 3;
      }
      VIOUDP_TRACE(uport, "#DETECT, seq: %u => need_seq: %u\n", d.seq, state->end_seq);
      return 0;
    case VIOUDP_RESET:
      if (d.seq == state->end_seq) {
        VIOUDP_TRACE(uport, "OVER=>#RESET, seq: %u\n\n", d.seq);
        keep(uport, dgram, VIOUDP_CTL_SIZE);
        return 2;
      }
      VIOUDP_TRACE(uport, "#RESET, seq: %u => need_seq: %u\n", d.seq, state->end_seq);
      return 0;
    default: return 0;
  }
}

namespace {

// A datagram read while a window is out: -1 when it settles nothing (read
// on), otherwise the result of the send step (1 go on, 0 failed).  Only
// progress (blocks acknowledged, the message held by the peer) clears the
// tries of the send.
i32 take_reply(comm_port* port, vioudp_send_state* state, vioudp_port* uport, const u8* buf, u32 n) {
  switch (vioudp_ack_send(port, state, buf, n)) {
    case 2: state->done = 1; state->tries = 0; return 1;
    case 3: return 0;
    case 1: state->tries = 0; vioudp_adjust_send_mode(state, uport); return 1;
    default: return -1;
  }
}

}  // namespace

namespace {

// Datagrams a no-wait round looks at, at most.
constexpr u32 NOWAIT_LOOKS = 4 * VIOUDP_INBOX_N;

// A no-wait round.  look: the socket is read for what waits there;
// otherwise only datagrams read before are taken, and none left means
// nothing is waiting (the blocks of a window go out together, and the
// socket is read once they are out).
i32 nowait_round(comm_port* port, vioudp_send_state* state, u8* buf, bool look) {
  vioudp_port* uport = vioudp_of(port);
  for (u32 looked = 0;; looked++) {
    u32 n = 0;
    // However many datagrams that settle nothing keep coming, the round
    // ends as when none waits: the window goes on filling, and its wait
    // bounds the send.
    const bool more = looked < NOWAIT_LOOKS && (look || vioudp_inbox_waiting(uport));
    i32 r = more ? vioudp_take(&port->vio, uport, 0, buf, &n) : 1;
    if (r == -2) return VIOUDP_ERR(port, 0);
    if (r == -1) {
      if (!vioudp_may_retry(port, uport, r, state->tries, VIOUDP_NO_TC)) return 0;
      state->tries++;
      vioudp_adjust_send_mode(state, uport);
      return 1;
    }
    if (r == 1) {
      vioudp_adjust_send_mode(state, uport);
      return 1;
    }
    if (const i32 rc = take_reply(port, state, uport, buf, n); rc >= 0) return rc;
  }
}

}  // namespace

i32 vioudp_send_nowait(comm_port* port, vioudp_send_state* state, u8* buf) {
  return nowait_round(port, state, buf, true);
}

i32 vioudp_send_wait(comm_port* port, vioudp_send_state* state, u8* buf) {
  vioudp_port* uport = vioudp_of(port);
  const i32 wait = rtt_start(&uport->rtt);
  const u32 began = qz_get_tick_count();
  for (;;) {
    // A datagram that brings no progress does not start the wait again,
    // and the wait's end counts a try however many came: a receiver that
    // keeps repeating its acknowledgement would otherwise hold the sender
    // from ever sending the block it misses, and a peer that sends nothing
    // of use would hold it for ever.  What the inbox holds was read
    // already and is taken whatever is left of the wait.
    u32 n = 0;
    const i32 ms = vioudp_wait_left(port, began, wait);
    i32 r = ms > 0 || vioudp_inbox_waiting(uport) ? vioudp_take(&port->vio, uport, ms, buf, &n) : 1;
    if (r == -2) return VIOUDP_ERR(port, 0);
    if (r != 0) {
      VIOUDP_TRACE(uport, "FAIL, try_cnt: %d, wait_sec: %d\n\n", static_cast<int>(state->tries), wait);
      if (!vioudp_may_retry(port, uport, r, state->tries, VIOUDP_NO_TC)) return 0;
      state->tries++;
      rtt_backup(&uport->rtt);
      return 1;
    }
    if (const i32 rc = take_reply(port, state, uport, buf, n); rc >= 0) return rc;
  }
}

i32 vioudp_req_reset_seq(comm_port* port, vioudp_send_state* state, u32 nblocks) {
  vioudp_port* uport = vioudp_of(port);
  u8 req[VIOUDP_CTL_SIZE];
  u8 in[VIOUDP_DGRAM_MAX];
  vioudp_init_hdr(req, VIOUDP_RESET, uport->seq, 0);
  VIOUDP_TRACE(uport, "#RESET, seq: %u\n", uport->seq);
  // Only the answer ends the tries; anything else leaves the wait running.
  i32 tries = 0;
  for (;;) {
    if (!vioudp_send_dgram(&port->vio, req, sizeof req)) return VIOUDP_ERR(port, 0);
    i32 wait = rtt_start(&uport->rtt);
    const u32 began = qz_get_tick_count();
    for (;;) {
      u32 n = 0;
      i32 r = vioudp_wait_rest(port, began, wait, in, &n);
      if (r == -2) return VIOUDP_ERR(port, 0);
      if (r != 0) {
        if (!vioudp_retry_wait(port, uport, r, &tries, wait, VIOUDP_NO_TC)) return 0;
        break;
      }
      vioudp_dgram d;
      bool ok = vioudp_rd_dgram(in, n, &d);
      if (ok && d.type == VIOUDP_DISCONN) {
        VIOUDP_TRACE(uport, "#DISCONN, seq: %u\n", d.seq);
        return 0;
      }
      if (ok && d.type == VIOUDP_ACK_RESET && d.seq == uport->seq) {
        uport->seq = 0;
        state->env->base = 0;
        state->start_seq = 0;
        state->end_seq = nblocks;
        state->cur = 0;
        return 1;
      }
      if (!ok || d.type != VIOUDP_ACK_RESET)
        VIOUDP_TRACE(uport, "need #ACK_RESET => %s\n", ok ? vioudp_get_msg_type(d.type) : "#UNKNOWN");
    }
  }
}

i32 vioudp_send_multi(comm_port* port, const u8* msg, u32 len) {
  vioudp_port* uport = vioudp_of(port);
  if (!begin_send(port, uport, "vioudp_send_multi", len)) return 0;
  vioudp_env env;
  vioudp_send_state st;
  vioudp_send_init(&env, uport, uport->seq, &st);
  u32 nblocks = vioudp_nblocks(len);
  if (static_cast<u64>(uport->seq) + nblocks <= VIOUDP_END_SEQ_MAX) {
    st.end_seq = uport->seq + nblocks;
  } else if (vioudp_req_reset_seq(port, &st, nblocks) == 0) {
    return 0;
  }
  // The DATA datagrams go out in batches: those of a no-wait run together
  // when the run ends (the window is full, the last block is reached) or
  // the batch is full, each before its wait.  In no-wait mode the stamp
  // stays that of the last datagram sent in wait mode.
  vioudp_batch batch;
  batch.n = 0;
  u8 in[VIOUDP_DGRAM_MAX];
  u32 tc = 0;
  if (nblocks == 1) st.mode = 2;
  else tc = qz_get_tick_count();
  u32 in_hand = 0xffffffffu;  // the block of the datagram built last
  u32 hand_off = 0;
  u32 hand_len = 0;
  bool build = true;
  while (!st.done) {
    if (build) {
      if (env.base >= st.end_seq) break;
      u32 k = st.cur;
      hand_off = (k - st.start_seq) * VIOUDP_BLOCK;
      hand_len = k + 1 == st.end_seq ? len - hand_off : VIOUDP_BLOCK;
      in_hand = k;
    }
    build = true;
    if (st.mode != 1) tc = qz_get_tick_count();
    vioudp_batch_add(&batch, in_hand, tc, len, msg + hand_off, hand_len);
    bool to_wait = st.mode != 1;
    if (!to_wait) {
      VIOUDP_TRACE(uport, "NOWAIT: seq: %u\n", st.cur);
      // A short send fails the message, whatever came before.
      const bool full = batch.n == VIOUDP_BATCH_N;
      if (full && !vioudp_batch_flush(&port->vio, &batch)) return VIOUDP_ERR(port, 0);
      if (nowait_round(port, &st, in, full) == 0) return 0;
      if (st.done) break;
      if (st.last_flag == 1) {
        st.last_flag = 2;
        continue;
      }
      if (st.mode == 1) continue;
      to_wait = true;
    }
    while (to_wait) {
      if (!vioudp_batch_flush(&port->vio, &batch)) return VIOUDP_ERR(port, 0);
      VIOUDP_TRACE(uport, "WAIT: seq: %u\n", st.cur);
      if (vioudp_send_wait(port, &st, in) == 0) return 0;
      if (st.done) break;
      if (st.cur == in_hand) {
        build = false;  // the same datagram goes again
      } else if (st.last_flag == 1) {
        st.last_flag = 2;
      }
      to_wait = false;
    }
  }
  uport->seq = st.end_seq;
  return 1;
}
