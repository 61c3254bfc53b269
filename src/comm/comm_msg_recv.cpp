// The receive loop of the TCP-family transports: the header first, then
// every message the reads have begun is completed, so that the buffer ends
// on a message boundary; a message that does not fit the caller's buffer
// moves to a heap buffer.
//
// Invariant: the first reads ask for at most cap - hdr_size - held bytes,
// so the missing header bytes of a following message always fit behind
// what is held; every length taken from a header is checked against the
// limit before it sizes anything.
#include "comm/comm_internal.h"
#include "comm/comm_proxy.h"
#include "elog/tick.h"
#include "knl/mem2.h"
#include "qz/mem.h"

namespace {

constexpr u32 RAISE_BIG = 0x9FFFFF;     // above this, 1000 ms per MiB
constexpr u32 RAISE_SMALL_MS = 10000;   // below it, at least this
constexpr u32 GROW_MIN = 0x10000;       // the smallest buffer a message grows to
constexpr u32 CLAIM_SHARE = 32;         // a claim up to this many times what arrived is taken whole
constexpr u32 DROP_SCRATCH = 4096;      // the read size of a message dropped for want of memory

void* grow_alloc(qzenv* env, rt_memobj* mem, u32 size) {
  if (mem != nullptr && mem->alloc != nullptr) return mem->alloc(env, mem->ctx, size, __FILE__, __LINE__);
  return MEM_MALLOC(env, size);
}

void grow_free(qzenv* env, rt_memobj* mem, void* p) {
  if (mem != nullptr && mem->free != nullptr && mem->ctx != nullptr) mem->free(env, mem->ctx, p);
  else if (mem == nullptr || mem->alloc == nullptr) mem_free(env, p);
}

// The size a full buffer of `room` bytes grows to for a message of `need`
// bytes: the whole message once what arrived is a 32nd of it, else twice
// the buffer (at least GROW_MIN, at most need).  The bytes in hand are
// copied at each step, and a doubling all the way copies about as much as
// the message holds; the jump stops it at a 32nd (a message of up to 1 MiB
// behind the client's 32 KiB area moves once), while a peer that claims
// more than it sends still makes the receive hold at most 32 times what
// it sent (of a fresh block of the OS allocator only the pages written
// become resident).
u32 next_room(u32 room, u32 need) {
  if (static_cast<u64>(room) * CLAIM_SHARE >= need) return need;
  u64 next = static_cast<u64>(room) * 2;
  if (next < GROW_MIN) next = GROW_MIN;
  return next < need ? static_cast<u32>(next) : need;
}

// A message whose buffer could not grow: its bytes still on the link are
// read and dropped, so that the link stays on a message boundary for the
// next one.  They go through a scratch area of the stack, never over the
// caller's buffer, which may hold whole messages in front of this one.
// err_code tells the caller what became of the message: COMM_ERR_MSG_DROPPED
// when it was read whole, COMM_ERR_OUT_OF_MEMORY when the link failed on
// the way (the rest of it is unknown, the link is out of step).
void drop_rest(comm_port* port, u32 have, u32 need) {
  u8 scratch[DROP_SCRATCH];
  while (have < need) {
    const u32 n = need - have < DROP_SCRATCH ? need - have : DROP_SCRATCH;
    if (data_recv_inet(port, scratch, static_cast<i32>(n)) == 0) {
      port->err_code = COMM_ERR_OUT_OF_MEMORY;
      return;
    }
    have += n;
  }
  port->err_code = COMM_ERR_MSG_DROPPED;
}

// The receive time-out for the rest of a message of need bytes: 0 when
// the current one stays.
u32 raised_timeout(u32 need, u32 t) {
  if (need > RAISE_BIG) {
    u32 want = (need / (1024u * 1024u)) * 1000u;
    return t != 0 && t < want ? want : 0;
  }
  return t >= 1 && t < RAISE_SMALL_MS ? RAISE_SMALL_MS : 0;
}

// The old protocol's first command: its speaker is refused, with a line.
void report_old_client(comm_port* port) {
  vio_obj* vio = &port->vio;
  if (vio->ops.peer_addr != nullptr && vio->ops.peer_addr(vio, vio->peer_ip, &port->peer_port, 0) == 0)
    elog_report_ex(EL_INFO, "receive QZ6 connection from %s", vio->peer_ip);
  else
    elog_report_ex(EL_INFO, "receive QZ6 connection from UNKNOWN ip");
}

// A batch whose last message could not be completed: with a one-shot
// receive time-out the complete messages in front are kept (*len their
// total); otherwise the receive fails.
i32 incomplete_batch(comm_port* port, const u8* buf, u32 held, u32* len, u32 len_offset, u32 hdr_size) {
  elog_report_ex(EL_WARNING, "comm_deal_msg_recv: received len(%u)", held);
  u32 off = 0;
  i32 n = 0;
  u32 body = 0;
  while (held - off >= hdr_size && comm_rd_u32_at(buf + off, held - off, len_offset, &body)) {
    u64 size = static_cast<u64>(hdr_size) + body;
    if (size > held - off) {
      elog_report_ex(EL_WARNING, "comm_deal_msg_recv: the last msg is incomplete, valid len(%d), actual len(%d)\n",
                     static_cast<int>(size), static_cast<int>(held - off));
      break;
    }
    off += static_cast<u32>(size);
    n++;
  }
  if (held - off < hdr_size && held != off)
    elog_report_ex(EL_WARNING, "comm_deal_msg_recv: the last msg is incomplete, last msg received len(%d)\n",
                   static_cast<int>(held - off));
  elog_report_ex(EL_WARNING, "comm_deal_msg_recv: receive (%d) complete msg, total valid msg len (%d)\n", n,
                 static_cast<int>(off));
  if (port->xfer_recv_timeout_ms != 0) {
    *len = off;
    return 1;
  }
  elog_report_ex(EL_ERROR, "comm_inet_msg_recv_low->comm_inet_msg_recv_more got error");
  return 0;
}

// Walks the messages after the first (which ends at off): fills in missing
// headers, completes the last begun one.  1 with *len, or 0.
i32 walk_batch(qzenv* env, rt_memobj* mem, comm_port* port, u32* len, u8** buf, u32 cap, u32 off, u32 held,
               u32 len_offset, u32 hdr_size) {
  while (off < held) {
    if (held - off < hdr_size) {
      u32 missing = hdr_size - (held - off);
      if (static_cast<u64>(held) + missing > cap) return incomplete_batch(port, *buf, held, len, len_offset, hdr_size);
      if (data_recv_inet(port, *buf + held, static_cast<i32>(missing)) == 0)
        return incomplete_batch(port, *buf, held, len, len_offset, hdr_size);
      held += missing;
    }
    u32 body = 0;
    if (!comm_rd_u32_at(*buf + off, held - off, len_offset, &body) || body > COMM_MSG_MAX - hdr_size) {
      comm_inet_set_oversize_error(port, body);
      return 0;
    }
    u64 end = static_cast<u64>(off) + hdr_size + body;
    if (end > COMM_MSG_MAX) {
      comm_inet_set_oversize_error(port, static_cast<u32>(end - off));
      return 0;
    }
    if (end > held) {
      if (comm_inet_msg_recv_more(env, mem, port, buf, cap, held, static_cast<u32>(end)) == 0)
        return incomplete_batch(port, *buf, held, len, len_offset, hdr_size);
      *len = static_cast<u32>(end);
      return 1;
    }
    off = static_cast<u32>(end);
  }
  *len = held;
  return 1;
}

// The loop proper (no statistics): 1 with *len, or 0.
i32 comm_inet_msg_recv_low(qzenv* env, rt_memobj* mem, comm_port* port, u32* len, u8** buf, u32 cap, u32 len_offset,
                           u32 hdr_size) {
  *len = 0;
  if (cap == 0) {
    u32 got = 0;
    return data_recv_inet_once(port, *buf, &got, 0);
  }
  if (cap <= hdr_size || len_offset + 4 > hdr_size) {
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "receive buffer of %u bytes too small", cap);
    return 0;
  }
  u32 held = 0;
  while (held < hdr_size || port->vio.proxy_state == 1) {
    u32 want = cap - hdr_size > held ? cap - hdr_size - held : hdr_size - held;
    u32 n = 0;
    if (data_recv_inet_once(port, *buf + held, &n, want) == 0) return 0;
    held += n;
    // A PROXY header may lead the first bytes of an accepted port.
    if (port->vio.proxy_state == 1) {
      i32 r = comm_proxy_protocol_low(env, port, *buf, &held, cap - hdr_size);
      if (r < 0 || (r == 1 && held >= cap - hdr_size)) {
        comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "invalid PROXY header");
        return 0;
      }
    }
  }
  u32 body = 0;
  if (!comm_rd_u32_at(*buf, held, len_offset, &body) || body > COMM_MSG_MAX - hdr_size) {
    comm_inet_set_oversize_error(port, body);
    return 0;
  }
  u32 size = hdr_size + body;
  if (held == size) {
    *len = size;
    return 1;
  }
  if (held < size) {
    if (comm_inet_msg_recv_more(env, mem, port, buf, cap, held, size) == 0) {
      elog_report_ex(EL_ERROR, "comm_inet_msg_recv_low got error, msg_len:%u, real_len:%u", size, held);
      return 0;
    }
    *len = size;
    return 1;
  }
  if (comm_msg_cmd(*buf) == 200) {
    report_old_client(port);
    return 0;
  }
  return walk_batch(env, mem, port, len, buf, cap, size, held, len_offset, hdr_size);
}

}  // namespace

i32 comm_inet_msg_recv_more(qzenv* env, rt_memobj* mem, comm_port* port, u8** buf, u32 cap, u32 have, u32 need) {
  if (need > cap && need > COMM_MSG_MAX) {
    comm_inet_set_oversize_error(port, need);
    return 0;
  }
  u8* const prev = *buf;
  u32 t = port->xfer_recv_timeout_ms;
  u32 raised = raised_timeout(need, t);
  if (raised != 0) port->vio.ops.settimeout(&port->vio, 0, raised);
  // The buffer grows only as bytes arrive: the one in hand is filled
  // first, then replaced by a larger one (next_room), so a peer that
  // claims more than it sends costs a bounded multiple of what it sent.
  u8* cur = prev;
  u32 room = cap < need ? cap : need;
  i32 ok = 1;
  while (ok != 0 && have < need) {
    if (have == room) {
      const u32 next = next_room(room, need);
      u8* grown = static_cast<u8*>(grow_alloc(env, mem, next));
      if (grown == nullptr) {
        comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "comm_inet_msg_recv_more msg mem alloc failed to %d",
                          static_cast<int>(next));
        drop_rest(port, have, need);
        ok = 0;
        break;
      }
      std::memcpy(grown, cur, have);
      if (cur != prev) grow_free(env, mem, cur);
      cur = grown;
      room = next;
    }
    ok = data_recv_inet(port, cur + have, static_cast<i32>(room - have));
    if (ok != 0) have = room;
  }
  if (raised != 0) port->vio.ops.settimeout(&port->vio, 0, t);
  if (ok == 0 && cur != prev) {
    grow_free(env, mem, cur);
    cur = prev;
  }
  *buf = cur;
  return ok;
}

i32 comm_inet_msg_recv(qzenv* env, rt_memobj* mem, comm_port* port, u32* len, u8** buf, u32 cap, u32 len_offset,
                       u32 hdr_size) {
  i64 t0 = port->stats_on == 1 ? qz_get_usec_tick_count() : 0;
  if (comm_inet_msg_recv_low(env, mem, port, len, buf, cap, len_offset, hdr_size) == 0) return 0;
  if (*buf != nullptr) {
    port->recv_count += 1;
    port->recv_bytes += *len;
    if (port->stats_on == 1) port->recv_usec += qz_get_usec_tick_count() - t0;
  }
  return 1;
}
