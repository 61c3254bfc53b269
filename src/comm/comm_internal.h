// Private pieces shared by the files of the transport: the system-call
// table that every socket, interface and file call goes through (so that
// tests can fail any of them), little-endian header access, and the
// port's error reporting.
#pragma once

#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "elog/elog.h"
#include "os/os_print.h"
#include "os/os_types.h"
#include "os/qz_rd.h"
#include "qz/comm.h"
#include "qz/errcodes.h"

// ---- system calls ------------------------------------------------------------------

struct comm_sysfn_table {
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  ssize_t (*recv)(int fd, void* buf, size_t n, int flags);
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
  int (*close)(int fd);
  int (*shutdown)(int fd, int how);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t len);
  int (*getpeername)(int fd, struct sockaddr* addr, socklen_t* len);
  int (*getsockname)(int fd, struct sockaddr* addr, socklen_t* len);
  int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
  int (*getaddrinfo)(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  int (*getifaddrs)(struct ifaddrs** out);
  void (*freeifaddrs)(struct ifaddrs* list);
  // The kernel's ARP table, read when the ARP request fails.
  const char* arp_path;
  // Several datagrams in one call (reliable UDP).
  int (*sendmmsg)(int fd, struct mmsghdr* msgs, unsigned int n, int flags);
  int (*recvmmsg)(int fd, struct mmsghdr* msgs, unsigned int n, int flags, struct timespec* timeout);
};

extern comm_sysfn_table g_comm_sysfn;

// The table with the system's own functions (tests restore from it).
const comm_sysfn_table& comm_sysfn_default();

// ---- header access ---------------------------------------------------------------------

inline u16 comm_rd_u16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 comm_rd_u32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}
inline void comm_wr_u32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

inline u16 comm_msg_cmd(const u8* msg) { return comm_rd_u16(msg + COMM_HDR_CMD); }
inline u32 comm_msg_len(const u8* msg) { return comm_rd_u32(msg + COMM_HDR_LEN); }
inline void comm_msg_set_len(u8* msg, u32 len) { comm_wr_u32(msg + COMM_HDR_LEN, len); }

// Takes the next whole message from bytes that came from outside: its
// start and the body length its header names, the body and `tail` more
// bytes behind it all present.  False, with the reader unchanged, when the
// header or what it names is not all there.
inline bool comm_rd_message(qz_rd* r, const u8** msg, u32* body, u32 tail = 0) {
  qz_rd t = *r;
  qz_rd h = t;
  const u8* m = nullptr;
  u32 len = 0;
  if (!qz_rd_skip(&h, COMM_HDR_LEN) || !qz_rd_u32(&h, &len)) return false;
  if (!qz_rd_view(&t, COMM_MSG_HDR_SIZE, &m) || !qz_rd_skip(&t, len) || !qz_rd_skip(&t, tail)) return false;
  *r = t;
  *msg = m;
  *body = len;
  return true;
}

// The u32 at offset `at` of the first `held` bytes of a frame; false when
// it is not all there.
inline bool comm_rd_u32_at(const u8* frame, u32 held, u32 at, u32* v) {
  qz_rd r = qz_rd_make(frame, held);
  return qz_rd_skip(&r, at) && qz_rd_u32(&r, v);
}

// The check byte of a message whose body length is the header's: the
// 8-bit sum of the body for commands 379..398, else the XOR of header
// bytes 0..18.  The body must lie in the buffer.
u8 comm_msg_check_byte(const u8* msg);

// The numeric address of an IPv4 or IPv6 socket address into buf (cap
// bytes; empty for another family); returns its port.
u16 comm_sa_text(const struct sockaddr* sa, char* buf, socklen_t cap);

// ---- interfaces ------------------------------------------------------------------------

// The interface list of SIOCGIFCONF (interfaces with an IPv4 address) read
// into a buffer of max records: the count, or -1 when the socket or the
// request fails (perror-style line "<what> socket" / "<what> ioctl
// SIOCGIFCONF" on the console when what is given).
struct ifreq;
i32 comm_if_list(struct ifreq* out, i32 max, const char* what);

// ---- errors ---------------------------------------------------------------------------

// err_text := the formatted text (at most `limit` characters).
void comm_set_err_text(comm_port* port, u32 limit, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// A console line on standard error (dropped unless console printing is on).
#define COMM_CONSOLE(...) aq_fprintf_inner(stderr, __VA_ARGS__)

// ---- operations of transports this build does not carry --------------------------------

extern const vio_ops g_vio_none_ops;
// err_code COMM_ERR_NOT_AVAILABLE and its text for a kind.
void comm_set_not_available(comm_port* port, i32 kind);

// ---- the TLS side, as the port and the transfer rules need it ----------------------------

// The process-wide switch read from SSL_VERIFY: 1 (default) protection is
// required, 0 the client consents to unprotected kinds.
extern i32 g_vio_ssl_verify;
