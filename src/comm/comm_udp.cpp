// Plain datagram ports for host programs: a sending port aimed at one
// unicast, broadcast or multicast destination, and receiving ports bound
// to one address or to every address, optionally joined to an IPv4
// multicast group.  Whole datagrams, no framing; receiving ports wait at
// most a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>

#include "comm/comm_internal.h"
#include "os/os_fd.h"
#include "qz/os.h"

namespace {

// Each init function clears the port, creates the socket and stores the address in the port; the
// receiving ones also bind it. Sending never connects the socket but passes the stored address
// each time, and both receive calls go through recv_from. An init that fails after creating the
// socket leaves the descriptor in port->sock, so comm_udp_port_destory has to be called then too.
constexpr socklen_t ADDR_SIZE = sizeof(sockaddr_storage);
// The port holds the address and the group request as plain bytes that are copied and passed to
// the kernel as these structures, so the sizes must agree.
static_assert(sizeof(sockaddr_storage) == sizeof(comm_udp_port::addr), "address storage");
static_assert(sizeof(ip_mreq) == sizeof(comm_udp_port::membership), "membership request");

// Does not close anything: running an init function on a port that is still open loses its
// descriptor.
void port_clear(comm_udp_port* port) {
  port->sock = -1;
  std::memset(port->addr, 0, sizeof port->addr);
  port->multicast = 0;
  std::memset(port->membership, 0, sizeof port->membership);
}

// Numeric host and port of datagram sockets, any family.
addrinfo* resolve(const char* host, i64 port_no) {
  char service[24];
  (void)std::snprintf(service, sizeof service, "%d", static_cast<i32>(port_no));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // A host name fails at once instead of being looked up.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  // The caller owns the returned list and must free it with freeaddrinfo; the init functions use
  // just its first entry.
  if (host == nullptr || getaddrinfo(host, service, &hints, &res) != 0 || res == nullptr) return nullptr;
  return res;
}

// A failure does not stop the init. Only the receive side warns, since without the time-out a
// receive could wait forever.
void set_timeout_1s(i64 sock, i32 opt) {
  timeval tv{};
  tv.tv_sec = 1;
  if (setsockopt(static_cast<i32>(sock), SOL_SOCKET, opt, &tv, sizeof tv) != 0 && opt == SO_RCVTIMEO)
    aq_fprintf_inner(stderr, "warning: Couldn't set socket option for set timeout.\n");
}

bool set_multicast_ttl(i64 sock, u8 ttl) {
  if (setsockopt(static_cast<i32>(sock), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0) return true;
  aq_fprintf_inner(stderr, "Set MULTICAST TTL failed!\n");
  std::perror("Set MULTICAST TTL failed!");
  return false;
}

void group_failed(const char* group) {
  aq_fprintf_inner(stderr, "ADD to MULTICAST group %s failed!!\n", group);
  std::perror("ADD to MULTICAST group failed");
}

// One datagram.  A datagram longer than size is not handed on cut short:
// the kernel keeps only its first bytes, so the receive fails (EMSGSIZE)
// and the caller knows it lost the rest.
i32 recv_from(comm_udp_port* port, i32* len, u32* sender, void* buf, u32 size) {
  sockaddr_storage from{};
  iovec iov{buf, size};
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = ADDR_SIZE;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  // recvmsg rather than recvfrom, because msg_flags is what reports a cut datagram. If 1500 bytes
  // arrive for a size of 512, n is 512 with MSG_TRUNC set, and the call turns that into -1.
  ssize_t n = recvmsg(static_cast<i32>(port->sock), &m, 0);
  if (n >= 0 && (m.msg_flags & MSG_TRUNC) != 0) {
    errno = EMSGSIZE;
    n = -1;
  }
  // An empty datagram is a valid receive and gives 0; failures and time-outs give -1, both here
  // and in *len.
  i32 r = n < 0 ? -1 : static_cast<i32>(n);
  if (len != nullptr) *len = r;
  // Only an IPv4 sender has a 4-byte address to give back.
  if (sender != nullptr && n >= 0 && from.ss_family == AF_INET)
    *sender = ntohl(reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr);
  return r;
}

}  // namespace

QZ_API i32 comm_udp_send_port_init(comm_udp_port* port, const char* host, i32 port_no, u16 multicast, u8 ttl) {
  if (port == nullptr) return 1;
  port_clear(port);
  addrinfo* res = resolve(host, port_no);
  if (res == nullptr) {
    aq_fprintf_inner(stderr, "Can not get the remote address information\n");
    return 1;
  }
  i32 fd = os_fd_socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "UDP send socket create error:%d\n", errno);
    freeaddrinfo(res);
    return 1;
  }
  port->sock = fd;
  set_timeout_1s(fd, SO_SNDTIMEO);
  // The TTL option used here belongs to IPv4, so an IPv6 destination skips it.
  if (res->ai_family == AF_INET && multicast == 1 && !set_multicast_ttl(fd, ttl)) {
    freeaddrinfo(res);
    return 1;
  }
  std::memcpy(port->addr, res->ai_addr, res->ai_addrlen <= ADDR_SIZE ? res->ai_addrlen : ADDR_SIZE);
  port->multicast = multicast;
  freeaddrinfo(res);
  return 0;
}

QZ_API i32 comm_udp_recv_port_init_not_null(comm_udp_port* port, const char* host, u32 port_no) {
  if (port == nullptr) return 1;
  port_clear(port);
  addrinfo* res = resolve(host, port_no);
  if (res == nullptr) {
    aq_fprintf_inner(stderr, "Can not get the local address information: %d\n", errno);
    return 1;
  }
  i32 fd = os_fd_socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "UDP recv socket create error:%d\n", errno);
    freeaddrinfo(res);
    return 1;
  }
  port->sock = fd;
  set_timeout_1s(fd, SO_RCVTIMEO);
  // bind gets the length that belongs to the address family, not the size of the whole storage.
  socklen_t alen = res->ai_addrlen <= ADDR_SIZE ? res->ai_addrlen : ADDR_SIZE;
  std::memcpy(port->addr, res->ai_addr, alen);
  freeaddrinfo(res);
  if (bind(fd, reinterpret_cast<const sockaddr*>(port->addr), alen) != 0) {
    aq_fprintf_inner(stderr, "UDP recv can not bind port %d!\n", static_cast<i32>(port_no));
    std::perror("Err:");
    return 1;
  }
  return 0;
}

// Binds to every local IPv4 address. group and ttl matter only when multicast is exactly 1.
QZ_API i32 comm_udp_recv_port_init_null(comm_udp_port* port, const char* group, u32 port_no, u16 multicast, u8 ttl) {
  if (port == nullptr) return 1;
  port_clear(port);
  i32 fd = os_fd_socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    aq_fprintf_inner(stderr, "UDP recv socket create error:%d\n", errno);
    return 1;
  }
  port->sock = fd;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<u16>(port_no));
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  std::memcpy(port->addr, &any, sizeof any);
  set_timeout_1s(fd, SO_RCVTIMEO);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    aq_fprintf_inner(stderr, "UDP recv can not bind port: %d!\n", static_cast<i32>(port_no));
    std::perror("binding datagram socket err");
    return 1;
  }
  if (multicast != 1) return 0;

  ip_mreq mreq{};
  if (group == nullptr || inet_pton(AF_INET, group, &mreq.imr_multiaddr) != 1 ||
      mreq.imr_multiaddr.s_addr == htonl(INADDR_BROADCAST)) {
    group_failed(group == nullptr ? "(null)" : group);
    return 1;
  }
  if (!set_multicast_ttl(fd, ttl)) return 1;
  // Leaves the choice of interface to the kernel, which goes by its routes; hence the hint about
  // the route table when joining fails.
  mreq.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
    // Saved first, because the calls that follow may change errno.
    i32 err = errno;
    const char* text = utl_strerror(err);
    aq_fprintf_inner(stderr, "setsockopt IP_ADD_MEMBERSHIP(%d) error! desc: %s, code: %d\n", IP_ADD_MEMBERSHIP, text,
                     err);
    utl_strerror_free(text);
    group_failed(group);
    aq_fprintf_inner(stderr, "Please check multicast address 224.0.0.0 in route table!\n");
    elog_report_ex(4, "Please check multicast address 224.0.0.0 in route table!\n");
    return 1;
  }
  // Set only after the join has succeeded, together with the request itself, because leaving the
  // group needs the same bytes again.
  port->multicast = 1;
  std::memcpy(port->membership, &mreq, sizeof mreq);
  return 0;
}

QZ_API i32 comm_udp_port_destory(comm_udp_port* port) {
  if (port == nullptr) return 0;
  // A sending port can have multicast 1 as well, but it never joined a group and its membership
  // bytes are zero; the result of the drop is ignored.
  if (port->multicast == 1 && port->sock >= 0)
    (void)setsockopt(static_cast<i32>(port->sock), IPPROTO_IP, IP_DROP_MEMBERSHIP, port->membership,
                     sizeof(ip_mreq));
  i32 r = vio_close_sock(port->sock);
  port->sock = -1;
  return r;
}

QZ_API i32 comm_udp_sendto(comm_udp_port* port, const void* data, u32 len) {
  if (port == nullptr) return -1;
  // The full storage length, as peers of this port have always passed it.
  ssize_t n = sendto(static_cast<i32>(port->sock), data, len, 0, reinterpret_cast<const sockaddr*>(port->addr),
                     ADDR_SIZE);
  return n < 0 ? -1 : static_cast<i32>(n);
}

QZ_API i32 comm_udp_broadcast(comm_udp_port* port, const void* data, u32 len) {
  if (port == nullptr) return -1;
  // The kernel refuses to send to a broadcast address without this option. It is set again on each
  // call, and if setting it fails, the send that follows reports the error.
  if (port->multicast == 0) {
    i32 on = 1;
    (void)setsockopt(static_cast<i32>(port->sock), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  return comm_udp_sendto(port, data, len);
}

QZ_API i32 comm_udp_recvfrom(comm_udp_port* port, i32* len, void* buf, u32 size) {
  if (port == nullptr) return 1;
  return recv_from(port, len, nullptr, buf, size);
}

QZ_API i32 comm_udp_recvfrom_ret_ip(comm_udp_port* port, i32* len, u32* sender, void* buf, u32 size) {
  if (sender != nullptr) *sender = 0;
  if (port == nullptr) return 1;
  return recv_from(port, len, sender, buf, size);
}
