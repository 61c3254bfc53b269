// A plain loopback socket to the test peer for the tests that frame
// messages with the peer's own codec: connect, whole sends and receives,
// and one request/reply exchange through a message buffer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "wire_test_util.h"

inline bool peer_send_raw(int fd, const u8* p, size_t n) {
  for (size_t at = 0; at < n;) {
    const ssize_t k = ::send(fd, p + at, n - at, MSG_NOSIGNAL);
    if (k <= 0) return false;
    at += static_cast<size_t>(k);
  }
  return true;
}

inline bool peer_send_all(int fd, const bytes& b) { return peer_send_raw(fd, b.data(), b.size()); }

inline bool peer_recv_all(int fd, u8* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The buffer's request out, the reply (64-byte header, body) into the buffer.
inline bool peer_exchange(int fd, msgbuf* buf, qzp::frame_cfg& cfg) {
  if (!peer_send_all(fd, qzp::frame(request_bytes(buf), cfg))) return false;
  bytes reply(64, 0);
  if (!peer_recv_all(fd, reply.data(), 64)) return false;
  reply.resize(64 + msg_get_u32(&reply[6]));
  if (!peer_recv_all(fd, reply.data() + 64, reply.size() - 64)) return false;
  std::string why;
  if (!qzp::unframe(reply, cfg, &why)) return false;
  put_reply(buf, reply);
  return true;
}

// A TCP connection to 127.0.0.1:port, or -1.
inline int peer_connect_tcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u16>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
