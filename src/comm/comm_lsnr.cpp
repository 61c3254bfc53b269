// Listeners of a host program: the address to bind, one bound socket per
// family (retried while the port is busy), listening and polling the pair,
// accepting connections into ports, and random free ports.  The client
// library itself never listens.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

#include "comm/comm_lsnr.h"
#include "comm/comm_zid.h"
#include "os/os_fd.h"
#include "qz/tlog.h"
#include "qz/util.h"

void (*g_comm_lsnr_sleep)(u32 ms) = os_thread_sleep;

namespace {

constexpr int BACKLOG = 128;
// Together with BUSY_SLEEP_MS this bounds the wait for a busy port: seven attempts with six sleeps
// of 2000 ms between them, so about 12 seconds.
constexpr int MAX_ATTEMPTS = 7;
constexpr u32 BUSY_SLEEP_MS = 2000;
constexpr int SELECT_TIMEOUT_MS = 3000;

// Accepts -1 for a socket that was never made, and leaves -1 behind so that a second call closes
// nothing.
void close_fd(i32* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Puts the text ip into the address of result r (its own family); false
// when the text is not an address of that family.
bool set_ip(struct addrinfo* r, const char* ip) {
  // Only the address field is overwritten; the port that getaddrinfo stored beside it stays.
  // inet_pton returns 1 only for a text of the requested family.
  if (r->ai_family == AF_INET)
    return inet_pton(AF_INET, ip, &reinterpret_cast<struct sockaddr_in*>(r->ai_addr)->sin_addr) == 1;
  if (r->ai_family == AF_INET6)
    return inet_pton(AF_INET6, ip, &reinterpret_cast<struct sockaddr_in6*>(r->ai_addr)->sin6_addr) == 1;
  return false;
}

// RETRY_ANY means the given address fitted none of the results, and the caller repeats the pass
// without an address. NO_SOCKET means candidates were tried or ruled out, with the reason in *err.
// RESOLVE_FAILED ends the attempts at once.
enum class pass_result { CREATED, NO_SOCKET, RETRY_ANY, RESOLVE_FAILED };

// One pass: resolve, pick the candidates, create sockets.
pass_result create_pass(const char* ip, u16 port, i32* v4_fd, i32* v6_fd, u32* v4_len, u32* v6_len, i32 socktype,
                        i32 ipv6_on, i32 cloexec, int* err) {
  struct addrinfo hints {};
  // With no host name, AI_PASSIVE makes the resolver return the wildcard address of each family
  // with the port filled in. A specific address is then written over it by set_ip.
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  char service[16];
  (void)std::snprintf(service, sizeof service, "%d", static_cast<int>(port));
  struct addrinfo* list = nullptr;
  if (g_comm_sysfn.getaddrinfo(nullptr, service, &hints, &list) != 0 || list == nullptr) {
    *err = errno;
    COMM_CONSOLE("Listener can not get the address information: %d\n", *err);
    elog_st_report(325, 2, "Listener get address information (getaddrinfo)", *err);
    return pass_result::RESOLVE_FAILED;
  }
  struct addrinfo* v4 = nullptr;
  struct addrinfo* v6 = nullptr;
  bool kept = false;
  for (struct addrinfo* r = list; r != nullptr; r = r->ai_next) {
    if (ip != nullptr && !set_ip(r, ip)) continue;
    // An IPv6 result counts as kept even when ipv6_on is off. A valid IPv6 address then leaves no
    // candidate, and the pass ends as NO_SOCKET with EAFNOSUPPORT instead of falling back to any
    // address.
    kept = kept || r->ai_family == AF_INET || r->ai_family == AF_INET6;
    if (r->ai_family == AF_INET) v4 = r;
    if (r->ai_family == AF_INET6 && ipv6_on == 1) v6 = r;
  }
  if (ip != nullptr && !kept) {
    COMM_CONSOLE("nsvr_create_lsnr_sockets_low, Invalid ip addr:[%s] or create socket failed, errno:%d\n", ip, errno);
    elog_report_ex(EL_ERROR, "nsvr_create_lsnr_sockets_low, Invalid ip addr:[%s] or create socket failed, errno:%d",
                   ip, errno);
    freeaddrinfo(list);
    return pass_result::RETRY_ANY;
  }
  *err = EAFNOSUPPORT;
  if (v6 != nullptr) {
    // On failure comm_lsnr_create_sock leaves the cause in errno, so errno must be read right
    // after the call, before the log call can change it.
    i32 r = comm_lsnr_create_sock(v6_fd, v6, port, ip, cloexec);
    *err = errno;
    elog_report_ex(EL_INFO, "comm_create_lsnr_sockets_low, create ipv6 sock for port[%d] ret:%d, sock:%d",
                   static_cast<int>(port), r, *v6_fd);
    *v6_len = static_cast<u32>(v6->ai_addrlen);
  }
  // IPv4 is tried only when no IPv6 socket was made, so one pass yields at most one socket. The
  // test relies on both descriptors being -1 on entry, which the callers ensure. If both families
  // fail, *err holds the IPv4 cause.
  if (v4 != nullptr && *v6_fd < 0) {
    i32 r = comm_lsnr_create_sock(v4_fd, v4, port, ip, cloexec);
    *err = errno;
    elog_report_ex(EL_INFO, "comm_create_lsnr_sockets_low, create ipv4 sock for port[%d] ret:%d, sock:%d",
                   static_cast<int>(port), r, *v4_fd);
    *v4_len = static_cast<u32>(v4->ai_addrlen);
  }
  // v4 and v6 point into this list, so it is freed only after the sockets are bound and the
  // address lengths copied.
  freeaddrinfo(list);
  return *v4_fd >= 0 || *v6_fd >= 0 ? pass_result::CREATED : pass_result::NO_SOCKET;
}

void trace(qzenv* env, i32 id) {
  if (tlog_need_trc_ex(id) == 1) tlog_trace_ex(env, __FILE__, __LINE__, "LSNR", 0, 0, id);
}

}  // namespace

// Returns either the caller's own pointer, not a copy, or NULL. NULL stands for no particular
// address: create_pass then keeps the wildcard addresses. A text that is neither IPv4 nor IPv6 is
// logged and also gives NULL.
const char* comm_lsnr_check_ip(const char* ip) {
  if (ip == nullptr || ip[0] == '\0' || strcasecmp(ip, "localhost") == 0 || std::strcmp(ip, "127.0.0.1") == 0)
    return nullptr;
  if (ip_validate(ip) == 1) {
    struct hostent he {};
    struct hostent* res = nullptr;
    // The lookup's result points into this buffer, so the address must be turned to text before
    // the function returns.
    char work[1024];
    int herr = 0;
    if (gethostbyname_r(ip, &he, work, sizeof work, &res, &herr) != 0 || res == nullptr ||
        res->h_addr_list[0] == nullptr) {
      COMM_CONSOLE("comm_lsnr_check_ip gethostbyname failed,error desc[%s], return empty ip.\n", hstrerror(herr));
      return nullptr;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, res->h_addr_list[0], text, sizeof text);
    // The IPv4 text is accepted only if the resolved address, written back by inet_ntop, gives the
    // same text.
    return strcasecmp(text, ip) == 0 ? ip : nullptr;
  }
  if (ipv6_validate(ip) == 1) return ip;
  elog_report_ex(EL_ERROR, "comm_lsnr_check_ip invalid ip [%s]", ip);
  return nullptr;
}

// Returns 1 with a bound socket that the caller must close, or 0 with *out_fd at -1 and errno
// telling why. The socket does not listen yet. The port argument is unnamed because the address
// already carries it.
i32 comm_lsnr_create_sock(i32* out_fd, const struct addrinfo* address, u16, const char* ip, i32 cloexec) {
  *out_fd = -1;
  int fd = g_comm_sysfn.socket(address->ai_family, address->ai_socktype, address->ai_protocol);
  if (fd < 0) return 0;
  int on = 1;
  // SO_REUSEADDR lets a restarted listener bind while old connections on its port are still in
  // TIME_WAIT. It has to be set before bind.
  bool ok = g_comm_sysfn.setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
  // A socket for one specific IPv6 address is limited to IPv6. For the wildcard address the
  // system's default stays, which decides whether the socket also takes IPv4 connections.
  if (ok && address->ai_family == AF_INET6 && ip != nullptr)
    ok = g_comm_sysfn.setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0;
  if (!ok) {
    // The console output and close may both change errno, so the cause is saved and put back for
    // the caller.
    int e = errno;
    COMM_CONSOLE("QZ Listener can not set the options of the socket:%d\n", e);
    ::close(fd);
    errno = e;
    return 0;
  }
  // The socket is close-on-exec from the start; a caller that passes 0
  // asks for a listener that a program it execs inherits.
  if (cloexec == 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
  if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return 0;
  }
  *out_fd = fd;
  return 1;
}

// Returns 0 with one of the two descriptors set, or EC_INVALID_PORT with both at -1. Only a busy
// port is tried again; other failures end the loop at once. The call can block for the whole retry
// period, so it does not suit a thread that must stay responsive.
i32 comm_create_lsnr_sockets_low_ex(const char* ip, u16 port, i32* v4_fd, i32* v6_fd, u32* v4_len, u32* v6_len,
                                    i32 socktype, i32 ipv6_on, i32 cloexec) {
  const char* bind_ip = comm_lsnr_check_ip(ip);
  *v4_fd = -1;
  *v6_fd = -1;
  int err = 0;
  for (int attempt = 1;; attempt++) {
    pass_result r = create_pass(bind_ip, port, v4_fd, v6_fd, v4_len, v6_len, socktype, ipv6_on, cloexec, &err);
    if (r == pass_result::RETRY_ANY) {
      bind_ip = nullptr;
      r = create_pass(nullptr, port, v4_fd, v6_fd, v4_len, v6_len, socktype, ipv6_on, cloexec, &err);
    }
    if (r == pass_result::RESOLVE_FAILED) return EC_INVALID_PORT;
    if (r == pass_result::CREATED) {
      if (attempt > 1)
        elog_report_ex(EL_WARNING, "comm_create_lsnr_sockets_low used to conflict with others port:%d, times:%d",
                       static_cast<int>(port), attempt - 1);
      return 0;
    }
    if (err == EADDRINUSE && attempt < MAX_ATTEMPTS) {
      g_comm_lsnr_sleep(BUSY_SLEEP_MS);
      bind_ip = nullptr;
      continue;
    }
    COMM_CONSOLE("comm_create_lsnr_sockets_low failed to create socket or listen port:%d, errno:%d.\n",
                 static_cast<int>(port), err);
    elog_st_report(324, 2, static_cast<int>(port), err);
    if (err == EADDRINUSE) nsvr_log_port_cflt(port);
    return EC_INVALID_PORT;
  }
}

// Takes the IPv6 setting from comm_get_ipv6_lsnr and passes 0 for cloexec, so programs this
// process execs inherit the socket.
i32 comm_create_lsnr_sockets_low(const char* ip, u16 port, i32* v4_fd, i32* v6_fd, u32* v4_len, u32* v6_len,
                                 i32 socktype) {
  return comm_create_lsnr_sockets_low_ex(ip, port, v4_fd, v6_fd, v4_len, v6_len, socktype, comm_get_ipv6_lsnr(), 0);
}

i32 comm_listen_one_sock(void* set, i32 fd) {
  if (::listen(fd, BACKLOG) != 0) {
    int e = errno;
    COMM_CONSOLE("QZ Listener's unable to listen on socket, errno:%d\n", e);
    elog_st_report(416, 0);
    return 0;
  }
  // FD_SET with a descriptor of FD_SETSIZE or more would write outside the set. Such a socket
  // still listens and the call still returns 1, but it is not in the set.
  if (set != nullptr && fd >= 0 && fd < FD_SETSIZE) FD_SET(fd, static_cast<fd_set*>(set));
  return 1;
}

i32 comm_fdset_listen_socks(comm_lsnr_poll* rec, i32 v4_fd, i32 v6_fd, u32 v4_len, u32 v6_len) {
  std::memset(rec, 0, sizeof *rec);
  // Listens on one socket only, the IPv6 one when there is one, which matches create_pass making
  // at most one. With both at -1 listen fails and the result is 0.
  if (comm_listen_one_sock(nullptr, v6_fd >= 0 ? v6_fd : v4_fd) == 0) return 0;
  // Slot 0 is IPv4 and slot 1 is IPv6, and len uses the same order. An unused slot keeps -1, which
  // poll ignores.
  rec->entry[0].fd = v4_fd;
  rec->entry[0].events = POLLIN;
  rec->entry[1].fd = v6_fd;
  rec->entry[1].events = POLLIN;
  rec->len[0] = v4_len;
  rec->len[1] = v6_len;
  return 1;
}

// Returns poll's own result: the number of ready sockets, 0 after 3000 ms without one, or -1 on
// failure. The events are cleared first, so a timeout leaves no stale readiness for
// comm_fdset_is_set.
i32 comm_fdset_select(comm_lsnr_poll* rec) {
  struct pollfd fds[2];
  for (int i = 0; i < 2; i++) {
    rec->entry[i].revents = 0;
    fds[i].fd = rec->entry[i].fd;
    fds[i].events = rec->entry[i].events;
    fds[i].revents = 0;
  }
  int r = g_comm_sysfn.poll(fds, 2, SELECT_TIMEOUT_MS);
  for (int i = 0; i < 2; i++) rec->entry[i].revents = fds[i].revents;
  return r;
}

// Reports the first readable slot, so IPv4 is looked at before IPv6. It does not clear the event:
// a second call without a new comm_fdset_select returns the same socket. When none is ready *len
// is left unwritten.
i32 comm_fdset_is_set(comm_lsnr_poll* rec, i32* fd, u32* len) {
  for (int i = 0; i < 2; i++) {
    if (rec->entry[i].fd >= 0 && (rec->entry[i].revents & POLLIN) != 0) {
      *fd = rec->entry[i].fd;
      *len = rec->len[i];
      return 1;
    }
  }
  *fd = -1;
  return 0;
}

// Initializes the port before accepting, so even after a 0 the port holds initialized fields. On 1
// the accepted socket has been handed to the port's vio.
i32 comm_lsnr_accept_sock(qzenv* env, i32 listener_fd, u32 addr_len, comm_port* port) {
  comm_port_init(port);
  vio_sockaddr sa;
  socklen_t len = addr_len <= sizeof sa.bytes ? addr_len : sizeof sa.bytes;
  int fd = os_fd_accept(listener_fd, reinterpret_cast<struct sockaddr*>(sa.bytes), &len);
  if (fd < 0) {
    int e = errno;
    if (e == ENFILE || e == EMFILE) {
      trace(env, e == ENFILE ? 7000 : 7001);
      // With the descriptor table full the connection stays pending and the listener stays
      // readable, so without this pause the caller's poll loop would spin.
      g_comm_lsnr_sleep(1);
      return 0;
    }
    if (tlog_need_trc_ex(7002) == 1) tlog_trace_ex(env, __FILE__, __LINE__, "LSNR", 0, 0, 7002, e, std::strerror(e));
    return 0;
  }
  // accept has overwritten len with the peer address's size, so the full buffer size is restored
  // before the next call.
  len = sizeof sa.bytes;
  if (g_comm_sysfn.getsockname(fd, reinterpret_cast<struct sockaddr*>(sa.bytes), &len) != 0) {
    int e = errno;
    if (tlog_need_trc_ex(7002) == 1) tlog_trace_ex(env, __FILE__, __LINE__, "LSNR", 0, 0, 7002, e, std::strerror(e));
    // The port has not been given the socket yet, so it must be closed here or it would leak.
    vio_close_sock(fd);
    return 0;
  }
  qz_vio_setsocket(&port->vio, fd);
  qz_net_init(port);
  return 1;
}

// Stores the peer's address and port in the port; failing to get them is the only cause of a 0.
// Keepalive is set only where the transport offers it, and the acknowledgement timeout only on
// TCP, with 0 leaving it unchanged.
i32 check_new_connection(comm_port* port, u32 ack_timeout_s, i32 with_mac) {
  vio_obj* vio = &port->vio;
  if (vio->ops.peer_addr == nullptr || vio->ops.peer_addr(vio, vio->peer_ip, &port->peer_port, with_mac) != 0)
    return 0;
  if (vio->ops.setkeepalive != nullptr) vio->ops.setkeepalive(vio, 1);
  if (vio->kind == VIO_KIND_TCP && ack_timeout_s != 0) viosocket_set_tcp_ack_timeout(vio, ack_timeout_s);
  return 1;
}

// Tries up to ten random ports by really binding each one. On failure *port stays 65535 and the
// last error is returned. It calls create_pass directly, so a busy port costs no sleep, just
// another draw.
i32 comm_get_rand_tcp_port(void*, u16* port) {
  *port = 65535;
  i32 err = 0;
  for (int i = 0; i < 10; i++) {
    u64 v = utl_rand_ulint64() % 65535u;
    // The draw is 0 to 65534, and low values are moved up: 0 becomes 1000 and 1000 becomes 2000,
    // while 1001 stays. The candidates thus run from 1000 to 65534.
    if (v <= 1000) v += 1000;
    i32 v4 = -1, v6 = -1;
    u32 l4 = 0, l6 = 0;
    int e = 0;
    if (create_pass(nullptr, static_cast<u16>(v), &v4, &v6, &l4, &l6, SOCK_STREAM, comm_get_ipv6_lsnr(), 0, &e) ==
        pass_result::CREATED) {
      // The probe socket is closed again so that the caller can bind the port itself. Nothing
      // reserves the port in between, so the caller's bind can still fail.
      close_fd(&v4);
      close_fd(&v6);
      *port = static_cast<u16>(v);
      return 0;
    }
    errno = e;
    err = errno;
  }
  return err;
}

void nsvr_log_port_cflt(u16) {}
