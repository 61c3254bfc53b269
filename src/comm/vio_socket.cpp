// The plain socket operations of the transport table (TCP, the closed
// marker, and with two variants Unix sockets), and the socket helpers the
// connect and receive code call directly.  A descriptor of 0 means "no
// socket": every operation then fails without a system call.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>

#include "comm/comm_internal.h"
#include "qz/vioudp.h"

namespace {

// Each operation takes the descriptor from the connection record and goes to the kernel mostly
// through the g_comm_sysfn table, so that table must be filled before the first call. Reads and
// writes hand back the raw byte count or -1, and the reason stays in errno, where viosocket_errno
// picks it up. Option setters share the small helpers below and log a failure as a warning.
// Closing marks the record closed before the descriptor is released, which makes a second close
// harmless.
inline int fd_of(const vio_obj* vio) { return static_cast<int>(vio->fd); }

// Sets one option; 0 or -1 with errno.
int set_opt(const vio_obj* vio, int level, int name, const void* value, socklen_t len) {
  return g_comm_sysfn.setsockopt(fd_of(vio), level, name, value, len);
}

int set_int_opt(const vio_obj* vio, int level, int name, int value) {
  return set_opt(vio, level, name, &value, sizeof value);
}

// The two lines of a failed option: "warning: <what>" on the console and
// <what> in the event log.
void warn_option(const char* what) {
  COMM_CONSOLE("warning: %s", what);
  elog_report_ex(EL_WARNING, "%s", what);
}

// A linger time of 0 with the option on makes close discard unsent data and reset the connection;
// with the option off, close returns at once and the kernel still tries to deliver what is queued.
int set_linger(const vio_obj* vio, int on) {
  struct linger lg;
  lg.l_onoff = on;
  lg.l_linger = 0;
  return set_opt(vio, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

}  // namespace

// Meaningful only right after a failed call on the same thread, since later library calls may
// overwrite errno.
i32 viosocket_errno(vio_obj*) { return errno; }

i32 viosocket_recv(vio_obj* vio, u8* buf, u32 len) {
  if (vio->fd == 0) return -1;
  for (;;) {
    ssize_t n = g_comm_sysfn.read(fd_of(vio), buf, len);
    // A signal that arrives before any byte was read is no failure, so the read starts again; 0
    // still means the peer ended the stream.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<i32>(n);
  }
}

i32 viosocket_peek(vio_obj* vio, u8* buf, u32 len) {
  if (vio->fd == 0) return -1;
  // The bytes stay queued for the next recv. With nothing queued the call gives -1 at once instead
  // of waiting, and 0 means the peer has closed.
  return static_cast<i32>(g_comm_sysfn.recv(fd_of(vio), buf, len, MSG_PEEK | MSG_DONTWAIT));
}

i32 viosocket_send(vio_obj* vio, const u8* buf, u32 len) {
  if (vio->fd == 0) return -1;
  // A single write may accept fewer than len bytes, so the caller has to compare the count and
  // send the rest.
  return static_cast<i32>(g_comm_sysfn.write(fd_of(vio), buf, len));
}

i32 viosocket_setnodelay(vio_obj* vio) {
  if (vio->fd == 0) return -1;
  // Failing to set this option costs only latency, so it is logged and the linger setting alone
  // decides the result.
  if (set_int_opt(vio, IPPROTO_TCP, TCP_NODELAY, 1) != 0) warn_option("Couldn't set socket option for set nodelay.\n");
  if (set_linger(vio, 1) != 0) {
    warn_option("Couldn't set socket option for SO_LINGER.\n");
    return -1;
  }
  return 0;
}

i32 viosocket_reset_linger(vio_obj* vio) {
  if (vio->fd == 0) return -1;
  if (set_linger(vio, 0) != 0) {
    warn_option("Couldn't reset socket option for SO_LINGER.\n");
    return -1;
  }
  return 0;
}

i32 viosocket_setkeepalive(vio_obj* vio, i32 on) {
  if (vio->fd == 0) return -1;
  if (set_int_opt(vio, SOL_SOCKET, SO_KEEPALIVE, on) != 0) {
    warn_option("Couldn't set socket option for set keeplive.\n");
    return -1;
  }
  // The probe timings matter only while keep-alive is on. A failure to set one is logged but still
  // gives 0, because keep-alive itself is already active.
  if (on == 0) return 0;
  // A probe after 5 idle seconds, then every 3 seconds; 5 unanswered
  // probes drop the connection (about 20 seconds after the peer is gone).
  if (set_int_opt(vio, IPPROTO_TCP, TCP_KEEPIDLE, 5) != 0)
    elog_report_ex(EL_WARNING, "Couldn't set TCP option for TCP_KEEPIDLE.\n");
  if (set_int_opt(vio, IPPROTO_TCP, TCP_KEEPINTVL, 3) != 0)
    elog_report_ex(EL_WARNING, "Couldn't set TCP option for TCP_KEEPINTVL.\n");
  if (set_int_opt(vio, IPPROTO_TCP, TCP_KEEPCNT, 5) != 0)
    elog_report_ex(EL_WARNING, "Couldn't set TCP option for TCP_KEEPCNT.\n");
  return 0;
}

i32 viosocket_peer_addr(vio_obj* vio, char* text, u16* port, i32 with_mac) {
  if (vio->fd == 0) return 1;
  socklen_t len = sizeof vio->peer_sa.bytes;
  auto* sa = reinterpret_cast<struct sockaddr*>(vio->peer_sa.bytes);
  if (g_comm_sysfn.getpeername(fd_of(vio), sa, &len) != 0) {
    COMM_CONSOLE("viosocket_peer_addr getpeername error: %d\n", errno);
    elog_report_ex(EL_WARNING, "viosocket_peer_addr getpeername error: %d\n", errno);
    return 1;
  }
  // Zero-filled, so an unknown family yields an empty string and the fixed-size copies below read
  // only initialised bytes.
  char buf[COMM_PEER_IP_SIZE] = "";
  const u16 p = comm_sa_text(sa, buf, sizeof buf);
  // Another family (never a TCP socket's) reports an empty address.
  if (port != nullptr) *port = p;
  // The whole buffer is copied, so text needs room for COMM_PEER_IP_SIZE bytes. A caller may pass
  // the record's own peer_ip, which the next copy fills.
  if (text != nullptr && text != vio->peer_ip) std::memcpy(text, buf, sizeof buf);
  std::memcpy(vio->peer_ip, buf, sizeof buf);
  if (with_mac != 0) qz_vio_get_mac(vio);
  return 0;
}

i32 viosocket_close(vio_obj* vio) { return viosocket_close_low(vio, 1); }

i32 viosocket_close_low(vio_obj* vio, i32 lock) {
  if (vio->kind == VIO_KIND_CLOSED) return 0;
  // A reliable-UDP port tells its peer and leaves the keep-alive list (lock
  // 0: the caller holds the list mutex); its record stays until the port
  // is released.
  if (vio->udp != nullptr) vioudp_udp_destroy(vio, lock);
  // Set only after the reliable-UDP teardown, which still receives the record with its open kind;
  // from here on a repeated close returns at the first check.
  vio->kind = VIO_KIND_CLOSED;
  vio->kind_copy = VIO_KIND_CLOSED;
  if (vio->fd <= 0) return 0;
  // Copied first because the record is given 0 before the descriptor is closed.
  i64 fd = vio->fd;
  qz_vio_setsocket(vio, 0);
  return vio_close_sock(fd);
}

i32 viosocket_settimeout(vio_obj* vio, i32 which, u32 ms) {
  // Nothing to set here counts as success, unlike the -1 of the other option setters.
  if (vio->kind == VIO_KIND_IPC || vio->fd <= 0) return 0;
  struct timeval tv;
  // 2500 ms becomes 2 s and 500000 us; 0 ms gives a zero timeval, which the kernel takes as no
  // time limit.
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  int r = set_opt(vio, SOL_SOCKET, which == 0 ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv);
  if (r != 0) {
    // Saved before the logging calls, which could change errno.
    int e = errno;
    COMM_CONSOLE("warning: Couldn't set socket option for set timeout: %u, err_code: %d.\n", ms, e);
    elog_report_ex(EL_WARNING, "warning: Couldn't set socket option for set timeout: %u, err_code: %d, which:%d, r:%d.\n",
                   ms, e, which, r);
    return r;
  }
  // Reached only once the kernel took the option, so a failed call leaves the recorded timeout
  // unchanged.
  if (which == 0) vio->rcv_timeout_ms = ms;
  else if (which == 1) vio->snd_timeout_ms = ms;
  return 0;
}

void viosocket_free(vio_obj*) {}

i32 viounixsocket_peer_addr(vio_obj*, char*, u16*, i32) { return 1; }

i32 viounixsocket_settimeout(vio_obj*, i32, u32) { return 0; }

i32 vio_close_sock(i64 fd) {
  int d = static_cast<int>(fd);
  // Shutdown ends the connection even if another descriptor still refers to the same socket, which
  // close alone would not do. Its result is ignored because it fails on an unconnected socket;
  // close decides the outcome.
  g_comm_sysfn.shutdown(d, SHUT_RDWR);
  return g_comm_sysfn.close(d) == 0 ? 0 : -1;
}

i32 vio_close_unix_sock(i64 fd, const char* path) {
  i32 r = vio_close_sock(fd);
  // Closing a Unix socket leaves its file behind, and a later bind to the same path would fail
  // while it exists.
  if (path != nullptr && path[0] != '\0') unlink(path);
  return r;
}

i32 viosocket_poll(vio_obj* vio, i32 seconds, i32 ms) {
  if (vio->fd == 0) return EC_CONNECTION_EXCEPTION;
  struct pollfd p;
  p.fd = fd_of(vio);
  p.events = POLLIN | POLLERR;
  p.revents = 0;
  // The two parts add up to one wait: 2 and 500 give 2500 ms.
  if (g_comm_sysfn.poll(&p, 1, seconds * 1000 + ms) < 0) return EC_CONNECTION_EXCEPTION;
  // Tested before POLLIN, so a pending socket error wins even when data is readable.
  if ((p.revents & POLLERR) != 0) return EC_CONNECTION_EXCEPTION;
  if ((p.revents & POLLIN) != 0) return 0;
  return 100;
}

i32 viosocket_set_nonblock(i64 fd, i32 on) {
  int d = static_cast<int>(fd);
  int flags = fcntl(d, F_GETFL, 0);
  if (flags < 0) return -1;
  // Starts from the current flags so that the descriptor's other status flags survive.
  flags = on != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(d, F_SETFL, flags) == 0 ? 0 : -1;
}

i32 viosocket_set_tcp_ack_timeout(vio_obj* vio, u32 seconds) {
  if (vio->fd == 0) return -1;
  // The option counts milliseconds: 30 seconds become 30000. It limits how long sent data may stay
  // unacknowledged before the connection is dropped.
  unsigned int ms = seconds * 1000u;
  if (set_opt(vio, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) != 0) {
    warn_option("Couldn't set socket option for set TCP_USER_TIMEOUT.\n");
    return -1;
  }
  return 0;
}

void qz_vio_inet_ntoa(u32 address, char* text) {
  struct in_addr a;
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, 16);
}

// Returns the port in host byte order, so port bytes 0x1F 0x90 give 8080; a family other than IPv4
// or IPv6 gives 0 and leaves the text empty.
u16 comm_sa_text(const struct sockaddr* sa, char* buf, socklen_t cap) {
  if (cap > 0) buf[0] = '\0';
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, cap);
    return ntohs(in->sin_port);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, cap);
    return ntohs(in6->sin6_port);
  }
  return 0;
}
