// Shared pieces of the transport tests: ports over socketpairs and
// loopback TCP, message building, and a guard that puts the transport's
// system-call table back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_internal.h"
#include "elog/tick.h"
#include "qz/comm.h"
#include "support/qzenv.h"

using bytes = std::vector<u8>;

// Puts the system-call table back at scope end.
struct SysfnGuard {
  comm_sysfn_table saved = g_comm_sysfn;
  ~SysfnGuard() { g_comm_sysfn = saved; }
};

inline void put_u16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void put_u32(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
}
inline u32 get_u32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

// Row-like data: repeated short records, so that compression has work.
inline bytes row_data(size_t n, u32 seed) {
  std::mt19937 g(seed);
  bytes b(n);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "2024-01-15", "12345.678", "QZ", "row"};
  size_t i = 0;
  while (i < n) {
    const char* w = words[g() % 8];
    for (size_t k = 0; w[k] != '\0' && i < n; k++) b[i++] = static_cast<u8>(w[k]);
    if (i < n) b[i++] = static_cast<u8>(g() % 4 == 0 ? g() : '|');
  }
  return b;
}

// A message: 64-byte header (statement id, command, body length, some
// header fields) and the body, with 4 spare bytes for a CRC trailer.
inline bytes make_msg(u16 cmd, const bytes& body, u32 stmt = 0x01020304) {
  bytes m(64 + body.size() + 4, 0);
  put_u32(m.data(), stmt);
  put_u16(m.data() + 4, cmd);
  put_u32(m.data() + 6, static_cast<u32>(body.size()));
  for (int i = 10; i < 18; i++) m[static_cast<size_t>(i)] = static_cast<u8>(0xA0 + i);
  for (int i = 20; i < 64; i++) m[static_cast<size_t>(i)] = static_cast<u8>(i);
  if (!body.empty()) std::memcpy(m.data() + 64, body.data(), body.size());
  return m;
}

// Two ports joined by a socketpair (kind 0 over Unix stream sockets).
struct PortPair {
  comm_port a{};
  comm_port b{};
  qzenv env = qz_test::make_env();
  PortPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    comm_port_init(&a);
    comm_port_init(&b);
    qz_vio_setsocket(&a.vio, fds[0]);
    qz_vio_setsocket(&b.vio, fds[1]);
  }
  ~PortPair() {
    comm_server_disconnect_port(&a);
    comm_server_disconnect_port(&b);
    comm_port_deinit(&env, &a);
    comm_port_deinit(&env, &b);
  }
  PortPair(const PortPair&) = delete;
  PortPair& operator=(const PortPair&) = delete;
};

// A loopback TCP listener on a free port.
struct Listener {
  int fd = -1;
  u16 port = 0;
  explicit Listener(int backlog = 16, const char* addr = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &sa.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(fd, backlog), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  int accept_one() const { return accept(fd, nullptr, nullptr); }
};

// A TCP connection pair over loopback: a connected client port and the
// accepted server port.
struct TcpPair {
  Listener l;
  comm_port client{};
  comm_port server{};
  qzenv env = qz_test::make_env();
  TcpPair() {
    comm_port_init(&client);
    comm_port_init(&server);
    EXPECT_EQ(comm_server_connect_port(&env, &client, "127.0.0.1", l.port), 1) << client.err_text;
    int s = l.accept_one();
    EXPECT_GT(s, 2);
    qz_vio_setsocket(&server.vio, s);
    qz_net_init(&server);
  }
  ~TcpPair() {
    comm_server_disconnect_port(&client);
    comm_server_disconnect_port(&server);
    comm_port_deinit(&env, &client);
    comm_port_deinit(&env, &server);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
};

// Everything a raw descriptor delivers until n bytes arrived (or the peer
// closed).
inline bytes read_raw(int fd, size_t n) {
  bytes out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

inline void write_raw(int fd, const u8* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

inline int port_fd(const comm_port& p) { return static_cast<int>(p.vio.fd); }
