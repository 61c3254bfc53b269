// The whole client against a spoiled reply stream: a server thread on a
// Unix socket answers each request of the client's conversation (login,
// one query, fetch into bound columns, get data; fuzz_client_flow.h) with
// the next reply of the input.  The input is a list of replies, each a u32
// little-endian length and that many bytes as sent on the wire (64-byte
// header, body); the seeds are the test peer's own replies to the same
// conversation (written by qzpeer_seeds).  The server re-marks the check
// byte of each header so that a changed header reaches the client's
// parsers instead of stopping at the integrity check, and cuts a body
// length that claims more bytes than the reply carries to what it carries
// (a lying frame length only sizes a receive buffer of up to the message
// limit before the link ends, which fuzz_comm_recv covers; here it would
// cost that allocation on most inputs).  The end of the input ends the
// link, so the client never waits on its time-outs; a request that does
// not come within 10 ms while an input runs (the client waits on a reply
// the server thinks it sent whole, e.g. under a changed framing) ends it
// too.
//
// Set up once: one environment, one listening socket, one server thread.
// One logged-in connection is kept across inputs: an input whose login
// replies are the ones that connection logged in with runs only the query
// on it, from the reply after them; any other input (or a lost link) drops
// it and logs in anew from the first reply.  The query leaves state on the
// connection (session values a reply set), so a finding may need the
// inputs before it: replay the corpus run (-runs) to reproduce one.
// Whenever the harness drops a connection it connects once more with a
// marker request; the server takes connections in order, so reaching the
// marker means it is done with the old one.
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

#include "dpi/con/dpi_con.h"
#include "fuzz_client_flow.h"

namespace {

constexpr uint32_t HDR = 64;
constexpr uint32_t CHECK_AT = 19;
constexpr uint16_t MARKER_CMD = 0xFFFF;
constexpr int REQUEST_WAIT_MS = 10;    // a request that does not come ends the link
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

void put_le32(uint8_t* p, size_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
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
  std::vector<uint8_t> input;  // the current input's replies
  size_t pos = 0;              // the next reply of it
  bool running = false;        // an input is being run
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

  // Waits for n request bytes: between inputs as long as it takes, while
  // an input runs at most REQUEST_WAIT_MS each time nothing comes.
  bool read_request(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
      if (!wait_readable(fd, REQUEST_WAIT_MS)) {
        std::lock_guard<std::mutex> g(mu);
        if (running) return false;
        continue;
      }
      const ssize_t k = ::recv(fd, p, n, 0);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  // The next reply of the current input, cut and re-marked; false when the
  // input has none left.
  bool next_reply(std::vector<uint8_t>* reply) {
    std::lock_guard<std::mutex> g(mu);
    if (pos + 4 > input.size()) return false;
    size_t n = le32(input.data() + pos);
    pos += 4;
    if (n > input.size() - pos) n = input.size() - pos;
    reply->assign(input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos + n));
    pos += n;
    if (n >= HDR && HDR + static_cast<uint64_t>(le32(reply->data() + 6)) > n) put_le32(reply->data() + 6, n - HDR);
    if (n >= HDR) (*reply)[CHECK_AT] = check_byte(reply->data());
    return true;
  }

  // One connection: answer each request with the next reply.  False when
  // the connection was the harness's marker.
  bool serve(int fd) {
    uint8_t req[HDR];
    std::vector<uint8_t> rest, reply;
    for (;;) {
      if (!read_request(fd, req, HDR)) return true;
      if ((req[4] | req[5] << 8) == MARKER_CMD) return false;
      uint32_t body = le32(req + 6);
      if (body > REQUEST_MAX) return true;
      rest.resize(body);
      if (body != 0 && !read_request(fd, rest.data(), body)) return true;
      if (!next_reply(&reply)) return true;
      if (!write_all(fd, reply.data(), reply.size())) return true;
      if (reply.size() < HDR) return true;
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

  // Starts an input: its replies from byte `from` on.
  void begin(const uint8_t* data, size_t size, size_t from) {
    std::lock_guard<std::mutex> g(mu);
    input.assign(data, data + size);
    pos = from;
    running = true;
  }
  size_t used() {
    std::lock_guard<std::mutex> g(mu);
    return pos;
  }
  void end() {
    std::lock_guard<std::mutex> g(mu);
    running = false;
  }

  // Waits until the server took every connection opened before this call
  // (one the client left open but silent ends after REQUEST_WAIT_MS).
  void settle() {
    {
      std::lock_guard<std::mutex> g(mu);
      marker_seen = false;
      running = true;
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
  dhcon kept = nullptr;          // the logged-in connection kept across inputs
  std::vector<uint8_t> login;    // the input bytes it logged in with
  harness() {
    if (dpi_alloc_env(&env) != DSQL_SUCCESS) std::abort();
    fuzz_client_settings();
  }
  void drop() {
    if (kept == nullptr) return;
    dpi_kill_con(kept);
    dpi_logout(kept);
    dpi_free_con(kept);
    kept = nullptr;
    srv.settle();
  }
  // Still logged in with its link up, as far as the client knows (asking
  // the server would take a reply).
  bool alive() const {
    const auto* c = static_cast<const dpi_con*>(kept);
    return c->connected != 0 && c->alive != 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static harness* h = new harness();
  const bool same_login = h->kept != nullptr && size >= h->login.size() &&
                          std::memcmp(data, h->login.data(), h->login.size()) == 0;
  if (!same_login) {
    h->drop();
    h->srv.begin(data, size, 0);
    h->kept = fuzz_client_login(h->env, h->srv.path.c_str());
    if (h->kept != nullptr) h->login.assign(data, data + h->srv.used());
  } else {
    h->srv.begin(data, size, h->login.size());
  }
  if (h->kept != nullptr) fuzz_client_query(h->kept);
  h->srv.end();
  if (h->kept != nullptr && !h->alive()) h->drop();
  if (h->kept == nullptr) h->srv.settle();
  return 0;
}
