// Any bytes as the server's side of a login and a COMMIT: a server thread
// on a Unix socket answers each request of the client with the next piece
// of the input ([u16 length][bytes]...) and closes after the last, so the
// client meets truncated, malformed and hostile replies at every step
// (STARTUP, LOGIN, COMMIT).  Nothing may crash, read past what arrived or
// wait past a time-out.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "fuzz_msg_claims.h"
#include "qzdpi.h"

namespace {

struct server {
  int lfd = -1;
  char path[108];
  server() {
    std::snprintf(path, sizeof path, "/tmp/qzfuzz-login-%d.sock", static_cast<int>(getpid()));
    unlink(path);
    lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path, std::strlen(path) + 1);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0) abort();
  }
  ~server() {
    close(lfd);
    unlink(path);
  }
};

// A request in whole, or false after a second without bytes (a client
// that neither sends nor closes; a cut reply ends the link at once, see
// serve).
bool read_all(int fd, u8* p, size_t n) {
  while (n > 0) {
    pollfd w{fd, POLLIN, 0};
    if (poll(&w, 1, 1000) != 1) return false;
    const ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Whether bytes walked as messages (64-byte header, body length at 6)
// end inside one: a cut header or a body shorter than its length.
bool ends_short(const std::vector<u8>& piece) {
  size_t off = 0;
  while (piece.size() - off >= 64) {
    const u64 len = fuzz_body_len(piece.data() + off);
    if (len > piece.size() - off - 64) return true;
    off += 64 + static_cast<size_t>(len);
  }
  return off != piece.size();
}

// Serves one connection: a request in, the next piece out; an empty piece
// closes the link.
void serve(int lfd, const std::vector<std::vector<u8>>* pieces) {
  pollfd p{lfd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return;
  const int fd = accept(lfd, nullptr, nullptr);
  if (fd < 0) return;
  std::vector<u8> body;
  for (const auto& piece : *pieces) {
    u8 hdr[64];
    if (!read_all(fd, hdr, sizeof hdr)) break;
    const u32 len = fuzz_body_len(hdr);
    if (len > (1u << 20)) break;
    body.resize(len);
    if (!read_all(fd, body.data(), len)) break;
    if (piece.empty() || send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    // A piece that ends inside a message leaves the client waiting for
    // its rest: the link ends now, as it would after the wait above.
    if (ends_short(piece)) break;
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static server srv;
  static dhenv env = [] {
    dhenv e = nullptr;
    dpi_alloc_env(&e);
    return e;
  }();
  std::vector<std::vector<u8>> pieces;
  for (size_t at = 0; at + 2 <= size && pieces.size() < 4;) {
    const size_t n = static_cast<size_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    const size_t k = n < size - at ? n : size - at;
    pieces.emplace_back(data + at, data + at + k);
    at += k;
  }
  dhcon con = nullptr;
  if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) return 0;
  dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(4), 0);
  dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(300), 0);
  auto* c = static_cast<dpi_con*>(con);
  c->switch_interval = 0;
  dpi_mdl_get()->login_fail_sleep_ms = 0;  // the pause after a failed login is not under test
  std::thread t(serve, srv.lfd, &pieces);
  const DPIRETURN rc = dpi_login(con, reinterpret_cast<sdbyte*>(srv.path), reinterpret_cast<sdbyte*>(const_cast<char*>("SYSDBA")),
                                 reinterpret_cast<sdbyte*>(const_cast<char*>("Sysdba_pw_1")));
  if (rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) {
    dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<void*>(0), 0);
    c->trx_idle = 0;  // an open transaction: COMMIT goes out
    dpi_commit(con);
    dpi_logout(con);
  } else if (rc == DSQL_NEED_DATA) {
    dpi_login(con, nullptr, nullptr, reinterpret_cast<sdbyte*>(const_cast<char*>("answer")));
    dpi_logout(con);
  }
  t.join();
  dpi_free_con(con);
  return 0;
}
