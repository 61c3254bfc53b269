// The whole client against a spoiled reply stream: a server thread on a
// Unix socket answers each request of the client's conversation (login,
// one query, fetch into bound columns, get data; fuzz_client_flow.h) with
// the next reply of the input.  The input is a list of replies, each a u32
// little-endian length and that many bytes as sent on the wire (64-byte
// header, body); the seeds are the test peer's own replies to the same
// conversation (written by qzpeer_seeds).  The server re-marks the check
// byte of each header so that a changed header reaches the client's
// parsers instead of stopping at the integrity check.  A reply that
// promises more bytes than it carries ends the link, as does the end of
// the input, so the client never waits on its time-outs; a request that
// does not come within 25 ms (the client waits on a reply the server
// thinks it sent whole, e.g. under a changed framing) ends it too.
//
// Set up once: one environment, one listening socket, one server thread.
// Every login of an input opens a connection, served from the first reply
// on.  After the client's calls the harness connects once more with a
// marker request; the server takes connections in order, so reaching the
// marker means it is done with the input.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_client_flow.h"

namespace {

constexpr uint32_t HDR = 64;
constexpr uint32_t CHECK_AT = 19;
constexpr uint16_t MARKER_CMD = 0xFFFF;
constexpr int REQUEST_WAIT_MS = 25;    // a request that does not come ends the link
constexpr uint32_t REQUEST_MAX = 1u << 24;

// The check byte of a header: the exclusive or of the 19 bytes before it.
uint8_t check_byte(const uint8_t* h) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < CHECK_AT; ++i) x = static_cast<uint8_t>(x ^ h[i]);
  return x;
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

bool read_exact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    if (!wait_readable(fd, REQUEST_WAIT_MS)) return false;
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

struct replay_server {
  std::string dir, path;
  int lfd = -1;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint8_t> input;
  bool marker_seen = false;
  std::thread th;

  replay_server() {
    char tmpl[] = "/tmp/qzfuzzconvXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    path = dir + "/s";
    lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 64) != 0)
      std::abort();
    th = std::thread([this] { run(); });
    th.detach();
  }

  // One connection: answer each request with the next reply.  False when
  // the connection was the harness's marker.
  bool serve(int fd) {
    uint8_t req[HDR];
    size_t pos = 0;
    for (;;) {
      if (!read_exact(fd, req, HDR)) return true;
      if ((req[4] | req[5] << 8) == MARKER_CMD) return false;
      uint32_t body = le32(req + 6);
      if (body > REQUEST_MAX) return true;
      std::vector<uint8_t> rest(body);
      if (body != 0 && !read_exact(fd, rest.data(), body)) return true;
      if (pos + 4 > input.size()) return true;
      size_t n = le32(input.data() + pos);
      pos += 4;
      if (n > input.size() - pos) n = input.size() - pos;
      std::vector<uint8_t> reply(input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos + n));
      pos += n;
      if (n >= HDR) reply[CHECK_AT] = check_byte(reply.data());
      if (!write_all(fd, reply.data(), reply.size())) return true;
      if (n < HDR || HDR + static_cast<uint64_t>(le32(reply.data() + 6)) > n) return true;
    }
  }

  void run() {
    for (;;) {
      const int fd = ::accept(lfd, nullptr, nullptr);
      if (fd < 0) continue;
      const bool client = serve(fd);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
      if (!client) {
        std::lock_guard<std::mutex> g(mu);
        marker_seen = true;
        cv.notify_all();
      }
    }
  }

  // Waits until the server took every connection opened before this call.
  void settle() {
    {
      std::lock_guard<std::mutex> g(mu);
      marker_seen = false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    uint8_t marker[HDR] = {};
    marker[4] = MARKER_CMD & 0xFF;
    marker[5] = MARKER_CMD >> 8;
    write_all(fd, marker, sizeof marker);
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [this] { return marker_seen; });
    g.unlock();
    ::close(fd);
  }
};

struct harness {
  replay_server srv;
  dhenv env = nullptr;
  harness() {
    if (dpi_alloc_env(&env) != DSQL_SUCCESS) std::abort();
    fuzz_client_settings();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static harness* h = new harness();
  {
    std::lock_guard<std::mutex> g(h->srv.mu);
    h->srv.input.assign(data, data + size);
  }
  fuzz_client_flow(h->env, h->srv.path.c_str());
  h->srv.settle();
  return 0;
}
