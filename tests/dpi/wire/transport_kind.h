// The transports of the loopback peer for tests parameterised over them:
// each one's name, how the in-process peer starts on it, and the
// connection attributes and server text a client logs in with.
#pragma once

#include <cstdint>
#include <string>

#include "peer_server.h"
#include "qzdpi.h"

namespace {

enum class via { TCP, UNIX, TLS, IPC, UDP_SINGLE, UDP_MULTI, RDMA };

[[maybe_unused]] const char* name_of(via l) {
  switch (l) {
    case via::TCP: return "Tcp";
    case via::UNIX: return "UnixSocket";
    case via::TLS: return "Tls";
    case via::IPC: return "Ipc";
    case via::UDP_SINGLE: return "UdpSingleMode";
    case via::UDP_MULTI: return "UdpMultiMode";
    case via::RDMA: return "Rdma";
  }
  return "";
}

[[maybe_unused]] bool is_udp(via l) { return l == via::UDP_SINGLE || l == via::UDP_MULTI; }

// Starts the peer on the transport (a Unix socket under sock_dir; IPC
// keys under the QZ_HOME the caller set).
[[maybe_unused]] bool start_on(qzp::peer_server& p, via l, const std::string& sock_dir) {
  switch (l) {
    case via::IPC: return p.start_ipc();
    case via::UDP_SINGLE:
    case via::UDP_MULTI: return p.start_udp();
    case via::RDMA: return p.start_rdma();
    case via::UNIX: return p.start_unix(sock_dir);
    case via::TCP:
    case via::TLS: return p.start_tcp();
  }
  return false;
}

// Sets the connection's protocol (and UDP mode) for the transport.
[[maybe_unused]] void protocol_on(dhcon con, via l) {
  const intptr_t inet = l == via::IPC ? 2 : is_udp(l) ? 1 : l == via::RDMA ? 3 : l == via::UNIX ? 4 : 0;
  dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(inet), 0);
  if (is_udp(l))
    dpi_set_con_attr(con, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(l == via::UDP_SINGLE ? 1 : 2), 0);
}

// The server text a login names: "localhost" over IPC, the socket's path
// over a Unix socket, else the loopback address and the port.
[[maybe_unused]] std::string server_text(via l, int port, const std::string& path) {
  if (l == via::IPC) return "localhost";
  if (l == via::UNIX) return path;
  return "127.0.0.1:" + std::to_string(port);
}

// Both for a client of the in-process peer: the server text to log in to.
[[maybe_unused]] std::string client_on(dhcon con, via l, const qzp::peer_server& p) {
  protocol_on(con, l);
  return server_text(l, p.port(), l == via::UNIX ? p.path() : std::string());
}

}  // namespace
