// PROXY headers from arbitrary bytes, arriving in two reads split where the
// first byte says: the parser never grows the data, a header it takes
// leaves exactly the bytes after it and a client address that is an IPv4
// or IPv6 address in text form (nothing else from the line), and the port
// is released without a leak.
#include <arpa/inet.h>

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
  static const bool trusted = comm_proxy_set_trusted("127.0.0.1") == 1;
  check(trusted);
  if (size < 1 || size > 4096) return 0;
  const u32 total = static_cast<u32>(size - 1);
  const u32 split = data[0] % (total + 1);
  std::vector<u8> buf(data + 1, data + size);
  comm_port port;
  comm_port_init(&port);
  port.vio.proxy_state = 1;
  std::strcpy(port.vio.peer_ip, "127.0.0.1");
  u32 n = split;
  i32 r = comm_proxy_protocol(nullptr, nullptr, &port, buf.data(), &n);
  u32 fed = split;
  if (r == 1) {
    check(n == split && port.vio.proxy_state == 1);
    n = total;
    fed = total;
    r = comm_proxy_protocol(nullptr, nullptr, &port, buf.data(), &n);
  }
  check(r >= -1 && r <= 1 && n <= fed);
  if (r == 0 && port.vio.proxy_ip != nullptr) {
    check(std::memchr(port.vio.proxy_ip, 0, COMM_PEER_IP_SIZE) != nullptr);
    u8 addr[16];
    check(inet_pton(AF_INET, port.vio.proxy_ip, addr) == 1 || inet_pton(AF_INET6, port.vio.proxy_ip, addr) == 1);
    check(std::memcmp(buf.data(), data + 1 + (fed - n), n) == 0);
  }
  if (r == 0) check(port.vio.proxy_state == 2);
  comm_port_deinit(nullptr, &port);
  return 0;
}
