// Reliable UDP in batches: the datagrams of a multi-mode transfer read from
// the socket all at once into the port's inbox, and a send's DATA
// datagrams gathered and sent with one system call.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>

#include <cerrno>

#include "comm/vioudp.h"

namespace {

// Reads every datagram waiting (at most a full inbox) into the empty inbox
// without waiting: as vioudp_take.
i32 fill(vio_obj* vio, vioudp_inbox* box) {
  struct mmsghdr msgs[VIOUDP_INBOX_N];
  struct iovec iov[VIOUDP_INBOX_N];
  std::memset(msgs, 0, sizeof msgs);
  for (u32 i = 0; i < VIOUDP_INBOX_N; i++) {
    iov[i].iov_base = box->data[i];
    iov[i].iov_len = VIOUDP_DGRAM_MAX;
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  int got = g_comm_sysfn.recvmmsg(static_cast<int>(vio->fd), msgs, VIOUDP_INBOX_N, MSG_DONTWAIT, nullptr);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    errno = 0;
    return 1;
  }
  if (got == 0) return 1;
  // A longer datagram arrives cut to 512 bytes, as one read into a
  // 512-byte buffer gives it.
  for (int i = 0; i < got; i++) box->len[i] = msgs[i].msg_len;
  box->head = 0;
  box->count = static_cast<u32>(got);
  return 0;
}

// Whether the socket's reading side was shut down (dpi_kill_con, or the
// liveness thread, shuts a link down from another thread): a wake-up that
// brings no datagram then ends the wait.  A read without waiting cannot
// tell, since it finds nothing either way; the poll's hang-up marks can.
bool read_shut(vio_obj* vio) {
  struct pollfd p;
  p.fd = static_cast<int>(vio->fd);
  p.events = POLLRDHUP;
  p.revents = 0;
  if (g_comm_sysfn.poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

}  // namespace

i32 vioudp_take(vio_obj* vio, vioudp_port* uport, i32 ms, u8* buf, u32* n) {
  vioudp_inbox* box = vioudp_inbox_of(uport);
  const u32 began = qz_get_tick_count();
  while (box->count == 0) {
    errno = 0;
    i32 left = 0;
    if (ms > 0) {
      const u32 spent = qz_get_tick_count_interval(began, qz_get_tick_count());
      left = spent < static_cast<u32>(ms) ? ms - static_cast<i32>(spent) : 0;
      i32 r = left > 0 ? viosocket_poll(vio, 0, left) : 100;
      if (r == 100) {
        errno = 0;
        return 1;
      }
      if (r != 0) return -2;
    }
    // A datagram the poll saw may be gone again (a bad checksum): then the
    // wait goes on for the time left, unless the link was shut down.
    i32 r = fill(vio, box);
    if (r == 1 && left > 0) {
      if (read_shut(vio)) return -2;
      continue;
    }
    if (r != 0) return r;
  }
  u32 i = box->head;
  box->head++;
  box->count--;
  if (box->count == 0) box->head = 0;
  if (box->len[i] == 0) return -2;
  std::memcpy(buf, box->data[i], box->len[i]);
  *n = box->len[i];
  return 0;
}

void vioudp_batch_add(vioudp_batch* b, u32 seq, u32 tc, u32 len, const u8* block, u32 blen) {
  u32 k = b->n++;
  u8* h = b->hdr[k];
  vioudp_init_hdr(h, VIOUDP_DATA, seq, tc);
  vioudp_hdr_set_len(h, len);
  b->iov[k][0].iov_base = h;
  b->iov[k][0].iov_len = VIOUDP_HDR_SIZE;
  b->iov[k][1].iov_base = const_cast<u8*>(block);
  b->iov[k][1].iov_len = blen;
  std::memset(&b->msgs[k], 0, sizeof b->msgs[k]);
  b->msgs[k].msg_hdr.msg_iov = b->iov[k];
  b->msgs[k].msg_hdr.msg_iovlen = blen != 0 ? 2 : 1;
}

namespace {

// The batch as one buffer cut by the kernel into datagrams of the first
// one's size: every datagram but the last must have that size.  1 sent
// whole, 0 failed, -1 not possible here (the caller sends one by one).
i32 flush_segmented(vio_obj* vio, vioudp_batch* b) {
  vioudp_io* io = vioudp_io_of(static_cast<vioudp_port*>(vio->udp));
  if (b->n < 2 || io->segment < 0) return -1;
  if (io->segment == 0) {
    // Only an Internet datagram socket cuts: another kind (a local
    // datagram pair) would carry the whole buffer as one datagram.
    sockaddr_storage own{};
    socklen_t own_len = sizeof own;
    if (g_comm_sysfn.getsockname(static_cast<int>(vio->fd), reinterpret_cast<sockaddr*>(&own), &own_len) != 0 ||
        (own.ss_family != AF_INET && own.ss_family != AF_INET6)) {
      io->segment = -1;
      return -1;
    }
  }
  size_t seg = 0;
  size_t total = 0;
  for (u32 k = 0; k < b->n; k++) {
    size_t d = VIOUDP_HDR_SIZE + (b->msgs[k].msg_hdr.msg_iovlen == 2 ? b->iov[k][1].iov_len : 0);
    if (k == 0) seg = d;
    if ((k + 1 < b->n && d != seg) || d > seg) return -1;
    total += d;
  }
  struct iovec iov[2 * VIOUDP_BATCH_N];
  u32 n_iov = 0;
  for (u32 k = 0; k < b->n; k++)
    for (size_t j = 0; j < b->msgs[k].msg_hdr.msg_iovlen; j++) iov[n_iov++] = b->iov[k][j];
  alignas(struct cmsghdr) u8 control[CMSG_SPACE(sizeof(u16))] = {};
  struct mmsghdr one;
  std::memset(&one, 0, sizeof one);
  one.msg_hdr.msg_iov = iov;
  one.msg_hdr.msg_iovlen = n_iov;
  one.msg_hdr.msg_control = control;
  one.msg_hdr.msg_controllen = sizeof control;
  struct cmsghdr* cm = CMSG_FIRSTHDR(&one.msg_hdr);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(u16));
  const u16 size = static_cast<u16>(seg);
  std::memcpy(CMSG_DATA(cm), &size, sizeof size);
  int k = g_comm_sysfn.sendmmsg(static_cast<int>(vio->fd), &one, 1, 0);
  if (k == 1 && one.msg_len == total) {
    io->segment = 1;
    return 1;
  }
  // Refused as an option the socket or its route cannot take (a device
  // without it, a path that got too narrow for the datagrams in one piece):
  // not again on this socket; these datagrams go one by one.
  if (k < 0 && (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP || errno == EMSGSIZE)) {
    io->segment = -1;
    return -1;
  }
  return 0;
}

}  // namespace

bool vioudp_batch_flush(vio_obj* vio, vioudp_batch* b) {
  if (const i32 r = flush_segmented(vio, b); r >= 0) {
    b->n = 0;
    return r == 1;
  }
  u32 sent = 0;
  bool whole = true;
  while (sent < b->n) {
    int k = g_comm_sysfn.sendmmsg(static_cast<int>(vio->fd), b->msgs + sent, b->n - sent, 0);
    if (k <= 0) {
      whole = false;
      break;
    }
    for (int i = 0; i < k; i++) {
      const struct msghdr& h = b->msgs[sent + static_cast<u32>(i)].msg_hdr;
      size_t want = 0;
      for (size_t j = 0; j < h.msg_iovlen; j++) want += h.msg_iov[j].iov_len;
      if (b->msgs[sent + static_cast<u32>(i)].msg_len != want) whole = false;
    }
    sent += static_cast<u32>(k);
    if (!whole) break;
  }
  b->n = 0;
  return whole;
}
