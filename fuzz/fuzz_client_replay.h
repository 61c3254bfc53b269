// The harness of the whole-client fuzz targets: the client against a
// spoiled reply stream.  A server thread on a Unix socket answers each
// request of the client's conversation (a login, then the target's query
// of fuzz_client_flow.h).  The login is the harness's: every connection's
// first two requests (STARTUP, LOGIN) get the test peer's own replies
// (fuzz_client_conv_login.h), so a mutation never costs a failed login.
// So is each statement's allocation (STMT_ALLOCATE gets the peer's reply
// from the same file): a connection allocates a statement on the server
// only while its pool of freed statements is empty, so the input could
// not know which of its queries sends one, and a query that takes a
// pooled statement would read every reply one place out of step (and
// end the link).  The input is the query part: a
// list of replies, each a u32 little-endian length and that many bytes as
// sent on the wire (64-byte header, body), answering the query's requests
// in turn; the seeds are the peer's replies to the same conversation
// (written by qzpeer_seeds).  The server re-marks the check byte of each
// header so that a changed header reaches the client's parsers instead of
// stopping at the integrity check, and cuts a body length that claims more
// bytes than the reply carries to what it carries (a lying frame length
// only leaves the client waiting for bytes that never come until the link
// ends, which fuzz_comm_recv covers; here it would cost that wait on most
// inputs).  Bytes past a header's length are the next messages of a
// batch, as the client reads them: they are framed the same way, and a
// reply that is empty or ends in part of a header ends the link after it.  A request
// past the input's last reply gets an error reply for its command, so the
// conversation ends with the link up; a request that does not come within
// 10 ms while an input runs (the client waits on a reply for a reason of
// its own) ends the link.
//
// Set up once: one environment, one connection handle, one listening
// socket, one server thread.  The connection stays logged in across
// inputs; when an input leaves its link down, the harness logs out and
// logs the same handle in again before the input ends.  The query leaves
// state on the connection (session values a reply set), so a finding may
// need the inputs before it: replay the corpus run (-runs) to reproduce
// one.  Whenever the link went down the harness connects once more with a
// marker request; the server takes connections in order, so reaching the
// marker means it is done with the old one.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
#include "fuzz_client_conv_login.h"
#include "fuzz_client_flow.h"
#include "fuzz_work_files.h"

namespace fuzz_replay {


constexpr uint32_t HDR = 64;
constexpr uint32_t CHECK_AT = 19;
constexpr uint16_t MARKER_CMD = 0xFFFF;
constexpr size_t MARKER_NO_AT = 20;     // the marker's number in its header
constexpr int REQUEST_WAIT_MS = 10;    // a request that does not come ends the link
constexpr uint32_t REQUEST_MAX = 1u << 24;
constexpr uint32_t LOGIN_REPLIES = 2;
constexpr uint16_t STMT_ALLOCATE_CMD = 3;
constexpr int32_t INPUT_ENDED = -1;   // the return code of the replies past the input

// The check byte of a header: the exclusive or of the 19 bytes before it.
inline uint8_t check_byte(const uint8_t* h) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < CHECK_AT; ++i) x = static_cast<uint8_t>(x ^ h[i]);
  return x;
}

inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void put_le32(uint8_t* p, size_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The error reply to a request the input has no reply for: the request's
// statement id and command, the return code, an error record of three
// empty texts and the message.
inline void input_ended_reply(const uint8_t* req, std::vector<uint8_t>* reply) {
  static const char msg[] = "input ended";
  const uint32_t body = 16 + sizeof msg - 1;
  reply->assign(HDR + body, 0);
  uint8_t* h = reply->data();
  std::memcpy(h, req, 6);  // statement id, command
  put_le32(h + 6, body);
  put_le32(h + 10, static_cast<uint32_t>(INPUT_ENDED));
  put_le32(h + HDR + 12, sizeof msg - 1);
  std::memcpy(h + HDR + 16, msg, sizeof msg - 1);
  h[CHECK_AT] = check_byte(h);
}

inline bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

inline bool write_all(int fd, const uint8_t* p, size_t n) {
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
  uint32_t marker_sent = 0;    // the number of the last settle's marker
  uint32_t marker_seen = 0;    // the highest marker number the server read
  std::thread th;

  replay_server() {
    dir = fuzz_make_tmpdir("qzfuzzconv");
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
  // Bytes already there are taken without waiting first.
  bool read_request(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t k = ::recv(fd, p, n, MSG_DONTWAIT);
      if (k > 0) {
        p += k;
        n -= static_cast<size_t>(k);
        continue;
      }
      if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      if (!wait_readable(fd, REQUEST_WAIT_MS)) {
        std::lock_guard<std::mutex> g(mu);
        if (running) return false;
      }
    }
    return true;
  }

  // The next reply of the current input, framed as the client will read
  // it: the bytes are walked as messages (a reply that carries bytes past
  // its header's length holds more than one), each message's body length
  // cut to the bytes it carries and its check byte re-marked, so the client
  // never waits on bytes the input does not hold.  False when the input
  // has no reply left.
  bool next_reply(std::vector<uint8_t>* reply) {
    std::lock_guard<std::mutex> g(mu);
    if (pos + 4 > input.size()) return false;
    size_t n = le32(input.data() + pos);
    pos += 4;
    if (n > input.size() - pos) n = input.size() - pos;
    reply->assign(input.begin() + static_cast<long>(pos), input.begin() + static_cast<long>(pos + n));
    pos += n;
    for (size_t off = 0; n - off >= HDR;) {
      uint8_t* m = reply->data() + off;
      if (HDR + static_cast<uint64_t>(le32(m + 6)) > n - off) put_le32(m + 6, n - off - HDR);
      m[CHECK_AT] = check_byte(m);
      off += HDR + le32(m + 6);
    }
    return true;
  }

  // Whether a reply is empty or ends in a part of a header (the client
  // would wait on its rest): the link ends after it.
  static bool ends_short(const std::vector<uint8_t>& reply) {
    size_t off = 0;
    while (reply.size() - off >= HDR) off += HDR + le32(reply.data() + off + 6);
    return reply.empty() || off != reply.size();
  }

  // One connection: the login replies, then each request answered with
  // the next reply.  False when the connection was the harness's marker.
  bool serve(int fd) {
    uint8_t req[HDR];
    std::vector<uint8_t> rest, reply;
    for (uint32_t n = 0;; ++n) {
      if (!read_request(fd, req, HDR)) return true;
      if ((req[4] | req[5] << 8) == MARKER_CMD) {
        std::lock_guard<std::mutex> g(mu);
        if (le32(req + MARKER_NO_AT) > marker_seen) marker_seen = le32(req + MARKER_NO_AT);
        cv.notify_all();
        return false;
      }
      uint32_t body = le32(req + 6);
      if (body > REQUEST_MAX) return true;
      rest.resize(body);
      if (body != 0 && !read_request(fd, rest.data(), body)) return true;
      if (n == 0) {
        reply.assign(fuzz_conv_startup_reply, fuzz_conv_startup_reply + sizeof fuzz_conv_startup_reply);
      } else if (n < LOGIN_REPLIES) {
        reply.assign(fuzz_conv_login_reply, fuzz_conv_login_reply + sizeof fuzz_conv_login_reply);
      } else if ((req[4] | req[5] << 8) == STMT_ALLOCATE_CMD) {
        reply.assign(fuzz_conv_alloc_reply, fuzz_conv_alloc_reply + sizeof fuzz_conv_alloc_reply);
      } else if (!next_reply(&reply)) {
        input_ended_reply(req, &reply);
      }
      if (!write_all(fd, reply.data(), reply.size())) return true;
      if (ends_short(reply)) return true;
    }
  }

  void run() {
    for (;;) {
      const int fd = ::accept(lfd, nullptr, nullptr);
      if (fd < 0) continue;
      (void)serve(fd);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  // Starts an input.
  void begin(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> g(mu);
    input.assign(data, data + size);
    pos = 0;
    running = true;
  }
  void end() {
    std::lock_guard<std::mutex> g(mu);
    running = false;
  }

  // Waits until the server took every connection opened before this call
  // (one the client left open but silent ends after REQUEST_WAIT_MS).  The
  // marker is numbered and sent again each second until the server read
  // it: on a loaded machine the server may take the marker's connection
  // and give up on it before its bytes are written.
  void settle() {
    uint32_t no;
    {
      std::lock_guard<std::mutex> g(mu);
      running = true;
      no = ++marker_sent;
    }
    for (;;) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
      uint8_t marker[HDR] = {};
      marker[4] = MARKER_CMD & 0xFF;
      marker[5] = MARKER_CMD >> 8;
      put_le32(marker + MARKER_NO_AT, no);
      write_all(fd, marker, sizeof marker);
      std::unique_lock<std::mutex> g(mu);
      const bool seen = cv.wait_for(g, std::chrono::seconds(1), [this, no] { return marker_seen >= no; });
      g.unlock();
      ::close(fd);
      if (seen) return;
    }
  }
};

struct harness {
  replay_server srv;
  dhenv env = nullptr;
  dhcon con = nullptr;       // the one connection handle, logged in across inputs
  bool logged_in = false;
  harness() {
    if (dpi_alloc_env(&env) != DSQL_SUCCESS) std::abort();
    fuzz_client_settings();
  }
  // Logs in with the harness's replies: the same handle again when it has
  // one, a new one when that fails.
  void login() {
    if (con != nullptr && fuzz_client_relogin(con, srv.path.c_str())) {
      logged_in = true;
      return;
    }
    if (con != nullptr) {
      dpi_free_con(con);
      srv.settle();
    }
    con = fuzz_client_login(env, srv.path.c_str());
    logged_in = con != nullptr;
    if (!logged_in) srv.settle();
  }
  // Ends a session whose link went down and waits until the server let
  // go of it.
  void logout() {
    dpi_kill_con(con);
    dpi_logout(con);
    logged_in = false;
    srv.settle();
  }
  // Still logged in with its link up, as far as the client knows (asking
  // the server would take a reply).
  bool alive() const {
    const auto* c = static_cast<const dpi_con*>(con);
    return c->connected != 0 && c->alive != 0;
  }
};

}  // namespace fuzz_replay

// For a target's LLVMFuzzerInitialize: libFuzzer's entropic schedule
// (on by default) keeps a count for every feature each input reaches,
// and over the coverage of a whole client that bookkeeping takes several
// times what the conversation itself does; it is turned off unless the
// command line turns it on again (a flag given later wins).
inline void fuzz_client_replay_flags(int* argc, char*** argv) {
  static char entropic_off[] = "-entropic=0";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), entropic_off);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

// One input of a target: its replies answer the requests of query (run
// on the harness's logged-in connection).  The harness is made at the
// first input, once for the program.
inline void fuzz_client_replay(const uint8_t* data, size_t size, void (*query)(dhcon)) {
  static fuzz_replay::harness* h = new fuzz_replay::harness();
  h->srv.begin(data, size);
  if (!h->logged_in) h->login();
  if (h->logged_in) query(h->con);
  // A link the input took down is set up again within the same input, so
  // that what the logout frees and the login allocates balance (an input
  // that ends with more allocations than frees costs a leak check).
  if (h->logged_in && !h->alive()) {
    h->logout();
    h->login();
  }
  h->srv.end();
}
