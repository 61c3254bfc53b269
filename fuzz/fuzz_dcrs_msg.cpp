// Registry messages from arbitrary bytes: the header check on the bytes
// themselves (which it must leave as they were), and the length-prefixed
// receive of whole messages over a socketpair whose writer has sent the
// input and closed, with the minimum and the buffer size taken from the
// first two bytes.  Whatever arrives, the receive reports only whole
// messages within its buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qz/comm.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const u32 min_len = data[0] % 32;
  const u32 cap = 8u + data[1] * 16u;
  const u8* wire = data + 2;
  const u32 n = static_cast<u32>(size - 2);

  // One spare byte so the copy has storage even for an empty message.
  std::vector<u8> copy(n + 1, 0);
  if (n > 0) std::memcpy(copy.data(), wire, n);
  (void)dcrs_msg_is_valid(copy.data(), n);
  check(n == 0 || std::memcmp(copy.data(), wire, n) == 0);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  size_t off = 0;
  while (off < n) {
    ssize_t w = write(fds[0], wire + off, n - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  close(fds[0]);
  comm_port port;
  comm_port_init(&port);
  qz_vio_setsocket(&port.vio, fds[1]);
  std::vector<u8> buf(cap + 16, 0xA5);
  u32 got = 0;
  if (comm_inet_msg_recv_for_ecs(nullptr, nullptr, &port, min_len, &got, buf.data(), cap) == 1) {
    check(got <= cap && got <= n && got >= 4);
    check(std::memcmp(buf.data(), wire, got) == 0);
  }
  for (u32 i = cap; i < cap + 16; i++) check(buf[i] == 0xA5);
  comm_server_disconnect_port(&port);
  comm_port_deinit(nullptr, &port);
  return 0;
}
