// A listening Unix socket whose accept queue is full, for the tests of a
// login's connect: a connect to it is refused with EAGAIN (a blocking
// connect would wait for room) until the listener goes.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// Backlog 0 and connects never accepted, until one more is refused.
struct full_unix_listener {
  int fd = -1;
  std::vector<int> fill;
  bool make(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 0) != 0) return false;
    for (int i = 0; i < 16; ++i) {
      const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fill.push_back(s);
      if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return errno == EAGAIN;
    }
    return false;
  }
  full_unix_listener() = default;
  full_unix_listener(const full_unix_listener&) = delete;
  full_unix_listener& operator=(const full_unix_listener&) = delete;
  ~full_unix_listener() {
    for (int s : fill) close(s);
    if (fd >= 0) close(fd);
  }
};
