// One request and its reply on a logged-in connection: through the
// library's exchange (buffer lent by the connection, request built, dpi_msg,
// reply checked, buffer given back) against plain send and recv of the same
// framed bytes on a socket of its own.  Both talk to the same responder,
// the loopback test peer, which answers every request with a header-only
// reply.  Sizes are whole requests, header included.
//
// roundtrip_udp/qz is the library's exchange over reliable UDP (multi
// mode, the default) against the same peer's UDP endpoint, beside
// roundtrip/qz over TCP.  Its slowest call is reported (slowest_ms), and a
// call that took a second or more (a retransmission time-out, 3 s at
// least) fails the run.  Medians on a loopback shared with other work (8
// cores, 8 interleaved repetitions of 0.2 s): 64 bytes 38 us over UDP
// against 29 us over TCP (1.3 x); 8,192 bytes 121 us against 33 us (3.7 x:
// 17 blocks in windows of 8 against one TCP write).  The slowest UDP call
// of a run stayed under 6 ms.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "dpi/result/dpi_stmt_req.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/msgbuf.h"
#include "peer_server.h"
#include "qzdpi.h"

namespace {

constexpr u16 CMD = 17;  // a header-only reply, checked by its return code

std::unique_ptr<qzp::peer_server> start_peer(bool udp) {
  qzp::peer_options opt;
  opt.record_requests = false;
  auto s = std::make_unique<qzp::peer_server>(opt);
  if (udp) s->start_udp();
  else s->start_tcp();
  return s;
}

qzp::peer_server& peer() {
  static std::unique_ptr<qzp::peer_server> p = start_peer(false);
  return *p;
}

qzp::peer_server& udp_peer() {
  static std::unique_ptr<qzp::peer_server> p = start_peer(true);
  return *p;
}

// A call that took this long waited for a retransmission time-out.
constexpr auto RETRANSMITTED = std::chrono::seconds(1);

std::vector<u8> body(size_t total) { return std::vector<u8>(total - 64, 0x5A); }

// The exchange over TCP (udp false) or reliable UDP.
void roundtrip_over(benchmark::State& st, bool udp) {
  const size_t total = static_cast<size_t>(st.range(0));
  dhenv env = nullptr;
  dhcon con = nullptr;
  dpi_alloc_env(&env);
  dpi_alloc_con(env, &con);
  if (udp) dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(1), 0);
  const std::string server = "127.0.0.1:" + std::to_string((udp ? udp_peer() : peer()).port());
  if (dpi_login(con, reinterpret_cast<sdbyte*>(const_cast<char*>(server.c_str())),
                reinterpret_cast<sdbyte*>(const_cast<char*>("SYSDBA")),
                reinterpret_cast<sdbyte*>(const_cast<char*>("Sysdba_pw_1"))) != DSQL_SUCCESS) {
    st.SkipWithError("login");
    return;
  }
  auto* c = static_cast<dpi_con*>(con);
  const std::vector<u8> b = body(total);
  std::chrono::steady_clock::duration slowest{};
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    msgbuf* buf = dpi_alloc_con_msgbuf(c);
    dpi_req_nsimple(buf, CMD, nullptr);
    msgbuf_write(buf, b.data(), static_cast<u32>(b.size()));
    msgbuf_set_nlen(buf);
    const i32 rc = dpi_msg(c, buf);
    benchmark::DoNotOptimize(rc);
    dpi_release_con_msgbuf(c, buf);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    if (rc != 70000) {
      st.SkipWithError("exchange");
      break;
    }
    if (slowest >= RETRANSMITTED) {
      st.SkipWithError("a call waited for a retransmission");
      break;
    }
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
  st.counters["slowest_ms"] = std::chrono::duration<double, std::milli>(slowest).count();
  dpi_logout(con);
  dpi_free_con(con);
  dpi_free_env(env);
}

void roundtrip_qz(benchmark::State& st) { roundtrip_over(st, false); }
void roundtrip_udp_qz(benchmark::State& st) { roundtrip_over(st, true); }

// A public call that stops before any exchange: dpi_commit on a logged-in
// connection with autocommit on and nothing open costs the handle check,
// the diagnostics clear and the state tests only.  Set against the round
// trip above, it bounds what the live-handle check adds to a call.
void handle_call_qz(benchmark::State& st) {
  dhenv env = nullptr;
  dhcon con = nullptr;
  dpi_alloc_env(&env);
  dpi_alloc_con(env, &con);
  const std::string server = "127.0.0.1:" + std::to_string(peer().port());
  if (dpi_login(con, reinterpret_cast<sdbyte*>(const_cast<char*>(server.c_str())),
                reinterpret_cast<sdbyte*>(const_cast<char*>("SYSDBA")),
                reinterpret_cast<sdbyte*>(const_cast<char*>("Sysdba_pw_1"))) != DSQL_SUCCESS) {
    st.SkipWithError("login");
    return;
  }
  for (auto _ : st) {
    const DPIRETURN rc = dpi_commit(con);
    benchmark::DoNotOptimize(rc);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
  dpi_logout(con);
  dpi_free_con(con);
  dpi_free_env(env);
}

bool send_all(int fd, const u8* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool recv_all(int fd, u8* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void roundtrip_raw(benchmark::State& st) {
  const size_t total = static_cast<size_t>(st.range(0));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u16>(peer().port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    st.SkipWithError("connect");
    ::close(fd);
    return;
  }
  qzp::header h;
  h.cmd = CMD;
  qzp::frame_cfg cfg;
  const qzp::bytes framed = qzp::frame(qzp::message(h, body(total)), cfg);
  u8 reply[64];
  for (auto _ : st) {
    if (!send_all(fd, framed.data(), framed.size()) || !recv_all(fd, reply, sizeof reply)) {
      st.SkipWithError("transfer");
      break;
    }
    benchmark::DoNotOptimize(reply[10]);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
  ::close(fd);
}

}  // namespace

BENCHMARK(roundtrip_qz)->Name("roundtrip/qz")->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK(roundtrip_udp_qz)->Name("roundtrip_udp/qz")->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK(roundtrip_raw)->Name("roundtrip/raw")->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK(handle_call_qz)->Name("handle_call/qz")->Arg(0);
