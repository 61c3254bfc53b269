// Internal pieces of the reliable UDP transport shared by its files: the
// checked datagram view, the time unit of its waits, tracing and error
// recording shorthands.
#pragma once

#include <cerrno>
#include <cstddef>

#include "comm/comm_internal.h"
#include "qz/vioudp.h"

// Milliseconds of one protocol second: every wait, idle limit and
// round-trip measurement of the transport counts in it.  Tests shrink it
// so that time-outs pass quickly; 1000 otherwise.
extern u32 g_vioudp_unit_ms;

constexpr u32 VIOUDP_NO_TC = 0xffffffffu;  // "no idle reference", "no probe yet"

// The port that owns a transport object (every vio_obj of a port lives in
// its comm_port).
inline comm_port* vioudp_port_of(vio_obj* vio) {
  return reinterpret_cast<comm_port*>(reinterpret_cast<u8*>(vio) - offsetof(comm_port, vio));
}
inline vioudp_port* vioudp_of(comm_port* port) { return static_cast<vioudp_port*>(port->vio.udp); }

// The fields of one received datagram, read through the bounded reader:
// false when it is shorter than its type needs (9 bytes, 13 for DATA).
struct vioudp_dgram {
  u8 type;
  u32 seq;
  u32 tc;
  u32 len;  // DATA only
};
inline bool vioudp_rd_dgram(const u8* buf, u32 n, vioudp_dgram* d) {
  qz_rd r = qz_rd_make(buf, n);
  if (!qz_rd_u8(&r, &d->type) || !qz_rd_u32(&r, &d->seq) || !qz_rd_u32(&r, &d->tc)) return false;
  d->len = 0;
  return d->type != VIOUDP_DATA || qz_rd_u32(&r, &d->len);
}

// The blocks of a message of len bytes.
inline u32 vioudp_nblocks(u32 len) { return len / VIOUDP_BLOCK + (len % VIOUDP_BLOCK != 0 ? 1u : 0u); }

// Whether a DATA datagram of n bytes may be block k of a message of total
// bytes: a non-empty message within the limit, k one of its blocks, and
// the block exactly as long as that block is.
inline bool vioudp_block_fits(u32 total, u32 k, u32 n) {
  if (total == 0 || total > VIOUDP_MSG_MAX || n <= VIOUDP_HDR_SIZE) return false;
  u32 nb = vioudp_nblocks(total);
  if (k >= nb) return false;
  u32 want = k + 1 < nb ? VIOUDP_BLOCK : total - (nb - 1) * VIOUDP_BLOCK;
  return n - VIOUDP_HDR_SIZE == want;
}

// The window a receive takes blocks in: from `base` (the first block not
// yet handed on) to `span` blocks past `need` (the first block still
// missing).  A sender has at most its window of blocks out, counted from
// the first block it has not seen acknowledged, which is never past the
// receiver's `need`: a block numbered further is not the block it names.
// `start`: the message's first block; `total`: its length, 0 while no
// block of it has been taken.
struct vioudp_rx_window {
  u32 start;
  u32 base;
  u32 need;
  u32 span;
  u32 total;
};

// The window of a port's next message, before any block of it: one block
// in single mode (the next in order), the port's window in multi mode.
inline vioudp_rx_window vioudp_next_window(const vioudp_port* uport, u32 first) {
  const u32 span = uport->mode == VIOUDP_MODE_SINGLE || uport->btu_count == 0 ? 1u : uport->btu_count;
  return {first, first, first, span, 0};
}

// Whether DATA d of n bytes is a block of the message w receives: its
// number within the window, its length the message's, its size that of
// the block it names.  A first block announcing more than the largest
// message passes, for the receive to refuse the message (2019).  Every
// path that takes a block, or takes one for the start of the reply, asks
// this.
inline bool vioudp_data_fits(const vioudp_rx_window* w, const vioudp_dgram* d, u32 n) {
  if (d->seq - w->base >= (w->need - w->base) + w->span) return false;
  if (w->total != 0 && d->len != w->total) return false;
  if (d->len > VIOUDP_MSG_MAX) return w->total == 0;
  return vioudp_block_fits(d->len, d->seq - w->start, n);
}

// The milliseconds left of a wait that began at tick `began` and lasts
// `wait` protocol seconds, cut to what the port's receive deadline leaves
// (comm_port.recv_deadline_usec: the caller's bound on the transfer); 0
// when either is over.  A wait is not started again by datagrams that
// bring the transfer no progress: only its end, a time-out, counts a try.
i32 vioudp_wait_left(const comm_port* port, u32 began, i32 wait);

// The rest of such a wait for one datagram (vioudp_do_poll); 1 at once when
// nothing is left of it.
inline i32 vioudp_wait_rest(comm_port* port, u32 began, i32 wait, u8* buf, u32* n) {
  const i32 ms = vioudp_wait_left(port, began, wait);
  if (ms <= 0) {
    errno = 0;
    return 1;
  }
  return vioudp_do_poll(&port->vio, 0, ms, buf, n);
}

// Whether the port's receive deadline has passed.
inline bool vioudp_past_deadline(const comm_port* port) {
  return port->recv_deadline_usec != 0 && qz_get_usec_tick_count() >= port->recv_deadline_usec;
}

// Sends one datagram whole: true when all n bytes went out.
bool vioudp_send_dgram(vio_obj* vio, const u8* buf, u32 n);

// The batched input and output of a port, behind its reassembly area in
// the record's own allocation.  inbox: datagrams read from the socket and
// not yet taken.  A multi-mode send or receive reads every datagram
// waiting at a wake-up in one call and takes them one at a time; what a
// finished transfer did not take stays for the next one (the blocks of a
// reply that came behind the last acknowledgement).  segment: whether the
// kernel cuts one buffer into the port's equal datagrams (segment
// offload): 0 not tried yet, 1 it does, -1 refused on this socket.
constexpr u32 VIOUDP_INBOX_N = 32;
struct vioudp_inbox {
  u32 head;   // the next datagram to take
  u32 count;  // datagrams held from head on
  u32 len[VIOUDP_INBOX_N];
  u8 data[VIOUDP_INBOX_N][VIOUDP_DGRAM_MAX];
};
struct vioudp_io {
  i32 segment;
  vioudp_inbox inbox;
};
constexpr size_t VIOUDP_IO_SIZE = sizeof(vioudp_io);
inline vioudp_io* vioudp_io_of(vioudp_port* uport) {
  return reinterpret_cast<vioudp_io*>(uport->area + static_cast<size_t>(VIOUDP_AREA_SIZE));
}
inline vioudp_inbox* vioudp_inbox_of(vioudp_port* uport) { return &vioudp_io_of(uport)->inbox; }
inline bool vioudp_inbox_waiting(vioudp_port* uport) { return vioudp_inbox_of(uport)->count != 0; }
inline void vioudp_inbox_clear(vioudp_port* uport) {
  vioudp_inbox* box = vioudp_inbox_of(uport);
  box->head = 0;
  box->count = 0;
}

// The next datagram of a multi-mode transfer, as vioudp_do_poll gives it:
// from the inbox, else from the socket (waiting at most ms, 0 only looks)
// together with every other datagram already waiting there.  0 one
// datagram in buf (512 bytes) with its length, 1 nothing came, -1 a failed
// read (errno kept), -2 a poll error, hang-up or a read of 0 bytes.
i32 vioudp_take(vio_obj* vio, vioudp_port* uport, i32 ms, u8* buf, u32* n);

// The DATA datagrams of one send, built as a 13-byte header and the
// block's bytes in place in the message, and sent in as few system calls
// as the kernel takes.
constexpr u32 VIOUDP_BATCH_N = 32;
struct vioudp_batch {
  u32 n;
  struct mmsghdr msgs[VIOUDP_BATCH_N];
  struct iovec iov[VIOUDP_BATCH_N][2];
  u8 hdr[VIOUDP_BATCH_N][VIOUDP_HDR_SIZE];
};
// Adds DATA of block seq (stamp tc, message length len) with blen bytes of
// the message at block; the batch must have room.
void vioudp_batch_add(vioudp_batch* b, u32 seq, u32 tc, u32 len, const u8* block, u32 blen);
// Sends what the batch holds over the port's socket and empties it: true
// when every datagram went out whole.
bool vioudp_batch_flush(vio_obj* vio, vioudp_batch* b);

#define VIOUDP_TRACE(uport, ...)                                                   \
  do {                                                                             \
    if ((uport)->trace != 0 && (uport)->log_fd >= 0) vioudp_print((uport)->log_fd, __VA_ARGS__); \
  } while (0)

#define VIOUDP_ERR(port, code) vioudp_set_last_err((port), __FILE__, __LINE__, (code))

// A wait that timed out (r == 1) or whose read failed: true when the retry
// rule allows another try and the port's receive deadline has not passed;
// otherwise records the failure (ETIMEDOUT past the deadline or when
// nothing more precise is known) and returns false.  tries counts the
// time-outs since the transfer last progressed.
inline bool vioudp_may_retry(comm_port* port, vioudp_port* uport, i32 r, i32 tries, u32 idle_tc) {
  if (r == 1) errno = 0;
  const bool late = vioudp_past_deadline(port);
  if (!late && vioudp_err_need_retry(uport, tries, idle_tc) != 0) return true;
  if (late || r == 1 || errno == 0) errno = ETIMEDOUT;
  VIOUDP_ERR(port, 0);
  return false;
}

// A failed wait of `wait` seconds inside a send or receive loop: traced,
// then, when the retry rule allows, counted in *tries and the round-trip
// timer backed off.  False when the failure is recorded instead.
inline bool vioudp_retry_wait(comm_port* port, vioudp_port* uport, i32 r, i32* tries, i32 wait, u32 idle_tc) {
  VIOUDP_TRACE(uport, "FAIL, try_cnt: %d, wait_sec: %d\n", *tries, wait);
  if (!vioudp_may_retry(port, uport, r, *tries, idle_tc)) return false;
  ++*tries;
  rtt_backup(&uport->rtt);
  return true;
}

// The blocks held in a row from the window's start.
inline u32 vioudp_held_run(const vioudp_env* env) {
  u32 n = 0;
  while (env->start + n <= env->last && env->flags[env->start + n] != 0) n++;
  return n;
}
