// Two UDP sockets on the loopback interface, each bound to a port of its
// own and connected to the other, as a reliable-UDP connection has them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qz_test {

// False (nothing left open) when the loopback interface cannot be had.
inline bool udp_pair(int fds[2]) {
  sockaddr_in sa[2];
  for (int k = 0; k < 2; k++) {
    fds[k] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::memset(&sa[k], 0, sizeof sa[k]);
    sa[k].sin_family = AF_INET;
    sa[k].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa[k];
    if (fds[k] < 0 || bind(fds[k], reinterpret_cast<sockaddr*>(&sa[k]), sizeof sa[k]) != 0 ||
        getsockname(fds[k], reinterpret_cast<sockaddr*>(&sa[k]), &sl) != 0) {
      if (fds[k] >= 0) close(fds[k]);
      if (k == 1) close(fds[0]);
      return false;
    }
  }
  if (connect(fds[0], reinterpret_cast<sockaddr*>(&sa[1]), sizeof sa[1]) != 0 ||
      connect(fds[1], reinterpret_cast<sockaddr*>(&sa[0]), sizeof sa[0]) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  return true;
}

}  // namespace qz_test
