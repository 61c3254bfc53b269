// TCP and Unix-socket connects of a port, with the client error table of
// their failures.
//
// Map: the error table; descriptors kept off 0..2; the zone-id
// candidates of a link-local host; one TCP attempt; the TCP connect; the
// Unix-socket connect; the host-address helper.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cerrno>

#include "comm/comm_wake.h"
#include "comm/comm_zid.h"

namespace {

// Texts of the client error table used here (code = 2000 + row).
constexpr const char* TXT_UNIX_SOCKET = "Can't create UNIX socket (%d)";
constexpr const char* TXT_UNIX_CONNECT = "Can't connect to local QZ server through socket '%-.100s' (%d)";
constexpr const char* TXT_CONNECT = "Can't connect to QZ server on '%-.100s' port(%d) errno(%d)";
constexpr const char* TXT_TCP_SOCKET = "Can't create TCP/IP socket (%d)";
constexpr u32 CONNECT_TEXT_MAX = 510;

// A socket that never takes a standard descriptor: up to three that land
// on 0..2 are held in `held` (closed by the caller when the connect ends).
int socket_off_std(int family, int type, int protocol, int held[3], int* n_held) {
  for (;;) {
    int fd = g_comm_sysfn.socket(family, type, protocol);
    if (fd < 0 || fd > 2 || *n_held >= 3) return fd;
    held[(*n_held)++] = fd;
  }
}

void close_held(const int held[3], int n_held) {
  for (int i = 0; i < n_held; i++) g_comm_sysfn.close(held[i]);
}

// The failure path shared by every TCP failure: the port's TLS objects go.
void drop_tls(comm_port* port) {
  vio_ssl_client_close(port->tls);
  port->tls = nullptr;
  port->gmtls = nullptr;
}

// One connect as a blocking one bounded by the port's connect time-out
// would run, made of a non-blocking connect and the wait that the port's
// wake-up ends (comm_connect_wait): 0 connected, or -1 with errno
// (EINPROGRESS when the time-out passed, ECANCELED when woken).  A socket
// that turns writable without an error but has no peer (no connect was
// under way) counts as still in progress.
int connect_once(comm_port* port, int fd, const struct addrinfo* ai) {
  if (g_comm_sysfn.connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR) return -1;
  const i32 w = comm_connect_wait(port, fd, POLLOUT, comm_connect_limit_ms(port->connect_timeout_ms));
  if (w == 0) errno = EINPROGRESS;
  if (w <= 0) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err != 0) {
    errno = err;
    return -1;
  }
  struct sockaddr_storage peer;
  socklen_t plen = sizeof peer;
  if (g_comm_sysfn.getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &plen) == 0) return 0;
  errno = EINPROGRESS;
  return -1;
}

// The connect with the EINPROGRESS rule; 0 or -1 (errno).  The socket is
// non-blocking while it connects and blocking again after.
int connect_with_retries(comm_port* port, int fd, const struct addrinfo* ai, u32 flags) {
  if (viosocket_set_nonblock(fd, 1) != 0) return -1;
  int r = -1;
  if (port->connect_timeout_ms == 0) {
    r = connect_once(port, fd, ai);
  } else {
    // The send time-out a blocking connect was bounded by stays set.
    port->vio.ops.settimeout(&port->vio, 1, port->connect_timeout_ms);
    i32 n_inprogress = 0;
    for (;;) {
      r = connect_once(port, fd, ai);
      if (r == 0 || (errno == EISCONN && n_inprogress > 0)) {
        if (n_inprogress > 0) qz_conn_process_einprogss(fd, 0, n_inprogress);
        r = 0;
        break;
      }
      const int e = errno;
      // A second call on a socket still connecting reports EALREADY: the
      // same wait once more.
      const bool in_progress = e == EINPROGRESS || (e == EALREADY && n_inprogress > 0);
      if (!in_progress || (flags & 1u) == 0) break;
      if (++n_inprogress > 5) {
        qz_conn_process_einprogss(fd, -1, n_inprogress);
        errno = e;
        break;
      }
    }
  }
  const int e = errno;
  (void)viosocket_set_nonblock(fd, 0);
  errno = e;
  return r;
}

struct candidates {
  char base[COMM_NAME_SIZE];                 // host as given (at most 128 characters)
  char names[COMM_ZID_MAX][COMM_NAME_SIZE];  // zone ids to append, from the record's list
  i32 n_names;                               // 0: the single candidate `single`
  char single[COMM_NAME_SIZE];
};

// Fills the candidates of host; false when the host text does not fit.
bool make_candidates(comm_zid_adapt* zid, const char* host, candidates* c) {
  c->n_names = 0;
  if (std::strlen(host) >= COMM_NAME_SIZE) return false;
  std::strcpy(c->base, host);
  std::strcpy(c->single, host);
  bool link_local = qz_vio_is_ipv6_link_local(host) != 0 && std::strchr(host, '%') == nullptr;
  if (zid == nullptr || !link_local || comm_zid_adapt_get_names(zid, 0, nullptr) < 1) return true;
  if (comm_search_zid_from_lst(zid, c->single, host) != 0) return true;
  c->n_names = comm_zid_adapt_snapshot(zid, c->names);
  return true;
}

// Candidate j as text; false when it does not fit (it is then skipped).
bool candidate_text(const candidates* c, i32 j, char* out) {
  if (c->n_names == 0) {
    std::strcpy(out, c->single);
    return true;
  }
  int n = std::snprintf(out, COMM_NAME_SIZE, "%s%%%s", c->base, c->names[j]);
  return n > 0 && n < COMM_NAME_SIZE;
}

void report_connect_failure(comm_port* port, const char* cand, u16 port_no, int e, i32 log_on) {
  port->err_code = COMM_ERR_CONNECT;
  comm_set_err_text(port, CONNECT_TEXT_MAX, TXT_CONNECT, cand, port_no, e);
  if (log_on != 0) elog_report_ex(EL_ERROR, "%s", port->err_text);
}

// Outcome of one candidate.
enum attempt_result { ATTEMPT_OK, ATTEMPT_CONNECT_FAILED, ATTEMPT_FATAL };

attempt_result try_candidate(comm_port* port, const char* cand, u16 port_no, i32 log_on, u32 flags, int* err,
                             int held[3], int* n_held) {
  std::strcpy(port->peer_host, cand);
  char service[8];
  std::snprintf(service, sizeof service, "%d", port_no);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (g_comm_sysfn.getaddrinfo(cand, service, &hints, &res) != 0 || res == nullptr) {
    COMM_CONSOLE("comm_inet_server_connect_port cannot get the address information, servername is %s, port is %s.\n",
                 cand, service);
    if (log_on != 0)
      elog_report_ex(EL_WARNING,
                     "comm_inet_server_connect_port cannot get the address information, servername is %s, port is %s.\n",
                     cand, service);
    return ATTEMPT_FATAL;
  }
  int fd = socket_off_std(res->ai_family, res->ai_socktype, res->ai_protocol, held, n_held);
  if (fd < 0) {
    port->err_code = COMM_ERR_TCP_SOCKET;
    comm_set_err_text(port, CONNECT_TEXT_MAX, TXT_TCP_SOCKET, errno);
    if (log_on != 0) elog_report_ex(EL_WARNING, "%s", port->err_text);
    freeaddrinfo(res);
    return ATTEMPT_FATAL;
  }
  qz_vio_setsocket(&port->vio, fd);
  int r = connect_with_retries(port, fd, res, flags);
  *err = errno;
  freeaddrinfo(res);
  return r == 0 ? ATTEMPT_OK : ATTEMPT_CONNECT_FAILED;
}

// A Unix-socket connect: a listener whose queue is full refuses a
// non-blocking connect with EAGAIN, where a blocking one would wait for
// room; it is tried again (the pause grows to 50 ms) until the port's
// connect time-out passes (ETIMEDOUT) or its wake-up fires (ECANCELED).
// The pauses look at the clock, so the time-out holds also for a port
// without a wake-up descriptor; a time-out of 0 sets no deadline (the
// connect waits for room, as a blocking one would).  0, or -1 with errno.
int unix_connect(comm_port* port, int fd, const struct sockaddr* sa, socklen_t len) {
  if (viosocket_set_nonblock(fd, 1) != 0) return g_comm_sysfn.connect(fd, sa, len);
  const i64 end = comm_connect_deadline(port);
  i32 pause_ms = 1;
  int r;
  for (;;) {
    r = g_comm_sysfn.connect(fd, sa, len);
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    const i32 left = comm_connect_left_ms(end);
    if (left == 0) {
      errno = ETIMEDOUT;
      break;
    }
    if (comm_connect_wait(port, -1, 0, left > 0 && left < pause_ms ? left : pause_ms) == -1) {
      r = -1;
      break;
    }
    pause_ms = pause_ms < 25 ? pause_ms * 2 : 50;
  }
  const int e = errno;
  (void)viosocket_set_nonblock(fd, 0);
  errno = e;
  return r;
}

// After a successful TCP connect: error fields, TCP_NODELAY and SO_LINGER,
// keep-alive, and the acknowledgement time-out.
void finish_connect(comm_port* port) {
  qz_net_init(port);
  if (port->vio.ops.setkeepalive != nullptr) port->vio.ops.setkeepalive(&port->vio, 1);
  if (port->ack_timeout_s != 0) viosocket_set_tcp_ack_timeout(&port->vio, port->ack_timeout_s);
}

}  // namespace

i32 comm_inet_server_connect_port(qzenv* env, comm_port* port, const char* host, u16 port_no, i32 log_on, u32 flags,
                                  comm_zid_adapt* zid) {
  if (port_no == 0) port_no = COMM_DEFAULT_PORT;
  if (host == nullptr || host[0] == '\0') host = "127.0.0.1";
  port->peer_port = port_no;
  candidates c;
  if (!make_candidates(zid, host, &c)) {
    report_connect_failure(port, host, port_no, ENAMETOOLONG, log_on);
    drop_tls(port);
    return 0;
  }
  int held[3] = {-1, -1, -1};
  int n_held = 0;
  i32 n = c.n_names == 0 ? 1 : c.n_names;
  char cand[COMM_NAME_SIZE] = "";
  int err = 0;
  attempt_result r = ATTEMPT_CONNECT_FAILED;
  i32 j = 0;
  for (; j < n; j++) {
    if (!candidate_text(&c, j, cand)) continue;
    r = try_candidate(port, cand, port_no, log_on, flags, &err, held, &n_held);
    if (r != ATTEMPT_CONNECT_FAILED) break;
    // The next zone id gets a fresh socket; the kind stays as it is.
    if (j + 1 < n && port->vio.fd > 0) {
      vio_close_sock(port->vio.fd);
      qz_vio_setsocket(&port->vio, 0);
    }
  }
  close_held(held, n_held);
  if (r == ATTEMPT_OK) {
    if (c.n_names > 0) comm_add_ipv6_zid_lst(env, c.base, c.names[j], zid);
    finish_connect(port);
    return 1;
  }
  if (r == ATTEMPT_CONNECT_FAILED) report_connect_failure(port, cand, port_no, err, log_on);
  if (port->vio.fd > 0 && port->vio.ops.close != nullptr) port->vio.ops.close(&port->vio);
  drop_tls(port);
  return 0;
}

i32 comm_unix_socket_server_connect(comm_port* port, const char* path, i32 log_on) {
  int held[3] = {-1, -1, -1};
  int n_held = 0;
  int fd = socket_off_std(AF_UNIX, SOCK_STREAM, 0, held, &n_held);
  close_held(held, n_held);
  if (fd < 0) {
    port->err_code = COMM_ERR_UNIX_SOCKET;
    comm_set_err_text(port, CONNECT_TEXT_MAX, TXT_UNIX_SOCKET, errno);
    if (log_on != 0) elog_report_ex(EL_WARNING, "%s", port->err_text);
    return 0;
  }
  struct sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  size_t len = path == nullptr ? 0 : std::strlen(path);
  int e = ENAMETOOLONG;
  // A path that does not fit the address (with its NUL) is refused, never cut.
  if (path != nullptr && len < sizeof sa.sun_path) {
    std::memcpy(sa.sun_path, path, len + 1);
    socklen_t alen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
    if (unix_connect(port, fd, reinterpret_cast<struct sockaddr*>(&sa), alen) == 0) {
      qz_vio_setsocket(&port->vio, fd);
      return 1;
    }
    e = errno;
  } else if (path == nullptr) {
    e = EINVAL;
  }
  port->err_code = COMM_ERR_CONNECT;
  comm_set_err_text(port, CONNECT_TEXT_MAX, TXT_UNIX_CONNECT, path == nullptr ? "" : path, e);
  if (log_on != 0 && port->report_errors == 1) {
    COMM_CONSOLE("%s\n", port->err_text);
    elog_report_ex(EL_ERROR, "%s", port->err_text);
  }
  vio_close_sock(fd);
  return 0;
}

void qz_conn_process_einprogss(i64 fd, i32 result, i32 retries) {
  int fl = fcntl(static_cast<int>(fd), F_GETFL, 0);
  if (result == 0)
    elog_report_ex(EL_INFO, "qz_connect_async connection success with EINPROGRESS. hndl[%d] flag[%d] n_retry[%d].",
                   static_cast<int>(fd), fl, retries);
  else
    elog_report_ex(EL_INFO, "qz_connect_async connection fail because EINPROGRESS. hndl[%d] flag[%d] n_retry[%d].",
                   static_cast<int>(fd), fl, retries);
}

u32 comm_get_host_addr(const char* host) {
  if (host == nullptr) return 0xFFFFFFFFu;
  struct in_addr a;
  if (inet_pton(AF_INET, host, &a) == 1 && a.s_addr != 0xFFFFFFFFu) return a.s_addr;
  // The resolver's first IPv4 address (getaddrinfo: thread-safe).
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (g_comm_sysfn.getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return 0xFFFFFFFFu;
  u32 v = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return v;
}
