// Feeds datagrams to a reliable-UDP port.  Byte 0 picks the transfer mode
// (bit 0) and the window (4 + the other bits modulo 29), bytes 1..4 the
// port's sequence number; the rest is a list of datagrams, each a u16
// length (at most 512 used) and its bytes, written to the port's peer and
// followed by a DISCONN.  The port receives one message; then every
// datagram goes through the sender's classifier against a window of 40
// blocks, and the whole input through the connect request and reply
// checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/vioudp.h"
#include "qz/mem.h"
#include "qz/vioudp.h"
#include "support/qzenv.h"
#include "support/udp_pair.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t MAX_DGRAMS = 128;


int g_fds[2] = {-1, -1};

void drain(int fd) {
  u8 b[VIOUDP_DGRAM_MAX];
  while (recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every wait of the transport ends within a millisecond or two.
  g_vioudp_unit_ms = 1;
  if (!qz_test::udp_pair(g_fds)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  // Two loopback UDP sockets, made once: fds[0] plays the peer, fds[1] is
  // the port's, connected to the peer (a full queue drops datagrams, never
  // blocks).  Nothing of the last input stays queued.
  int* fds = g_fds;
  drain(fds[0]);
  drain(fds[1]);
  u8 mode = (data[0] & 1) != 0 ? VIOUDP_MODE_SINGLE : VIOUDP_MODE_MULTI;
  u8 window = static_cast<u8>(VIOUDP_WINDOW_MIN + (data[0] >> 1) % 29);
  u32 seq = static_cast<u32>(data[1]) | (static_cast<u32>(data[2]) << 8) | (static_cast<u32>(data[3]) << 16) |
            (static_cast<u32>(data[4]) << 24);

  // The datagrams, also kept for the classifier.
  const u8* dg[MAX_DGRAMS];
  u32 dl[MAX_DGRAMS];
  size_t n = 0;
  size_t at = 5;
  while (at + 2 <= size && n < MAX_DGRAMS) {
    size_t len = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    if (len > size - at) len = size - at;
    size_t used = len > VIOUDP_DGRAM_MAX ? VIOUDP_DGRAM_MAX : len;
    if (used > 0) {
      dg[n] = data + at;
      dl[n] = static_cast<u32>(used);
      send(fds[0], data + at, used, MSG_DONTWAIT);
      n++;
    }
    at += len;
  }
  u8 bye[VIOUDP_CTL_SIZE];
  vioudp_init_disconn(bye);
  send(fds[0], bye, sizeof bye, MSG_DONTWAIT);

  qzenv env = qz_test::make_env();
  comm_port port;
  comm_port_init_low(&port, VIO_KIND_UDP);
  check(vioudp_udp_create(&env, &port.vio, nullptr, 0, mode, VIOUDP_IDLE_MIN, window) == 1);
  qz_vio_setsocket(&port.vio, fds[1]);
  auto* uport = static_cast<vioudp_port*>(port.vio.udp);
  uport->seq = seq;

  u8 small[256];
  u8* buf = small;
  u32 got = 0;
  if (vioudp_msg_recv(&env, &port, &got, &buf, sizeof small) == 1) {
    check(got <= VIOUDP_MSG_MAX);
    check(got <= sizeof small || buf != small);
  } else {
    check(buf == small);
  }
  if (buf != small) mem_free(&env, buf);

  // The sender's side: a window of 40 blocks at seq, grown to its size.
  vioudp_env w;
  vioudp_send_state st;
  u32 start = seq > VIOUDP_END_SEQ_MAX - 40 ? 0 : seq;
  vioudp_send_init(&w, uport, start, &st);
  st.end_seq = start + 40;
  for (int k = 0; k < 8; k++) vioudp_adjust_send_mode(&st, uport);
  for (size_t k = 0; k < n; k++) {
    i32 r = vioudp_ack_send(&port, &st, dg[k], dl[k]);
    check(r >= 0 && r <= 3);
    check(w.start <= w.last && w.last < VIOUDP_FLAGS);
    check(w.base <= st.end_seq);
    if (r == 1) vioudp_adjust_send_mode(&st, uport);
  }

  u8 m = 0, i = 0, win = 0;
  vioudp_parse_req_conn(data, static_cast<u32>(size), &m, &i, &win);
  if (vioudp_parse_res_conn(data, static_cast<u32>(size), &m, &i, &win) == 0)
    check(m != 0 && i >= VIOUDP_IDLE_MIN && i <= VIOUDP_IDLE_MAX && win >= VIOUDP_WINDOW_MIN &&
          win <= VIOUDP_WINDOW_MAX);

  // The sockets stay for the next input: the port lets go of its own.
  qz_vio_setsocket(&port.vio, 0);
  comm_port_deinit(&env, &port);
  return 0;
}
