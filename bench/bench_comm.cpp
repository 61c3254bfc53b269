// Message framing against plain transfers of the same bytes, one message
// per iteration, the sender in its own thread:
//   frame_unix/{qz,plain}/N  comm_msg_send + comm_msg_recv_low over a Unix
//                            socketpair, against a write/read loop;
//   frame_tcp/{qz,plain}/N   the same over loopback TCP;
//   frame_zlib/{qz,zlib}/N   zlib framing (compression mode 1) against
//                            compress + write + read + uncompress.
// The protocol has one message in flight at a time (a second one in the
// same read is an error of the single-message receive), so the sender waits
// for the receiver's turn; the plain and zlib peers wait the same way.
// Before timing, each pair is checked to deliver the same bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <semaphore>
#include <thread>
#include <vector>

#include "qz/comm.h"
#include "qz/mem.h"
#include "qz/util.h"
#include "support/qzenv.h"
#include "support/row_data.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "bench_comm: %s\n", what);
  std::abort();
}

void setup_once() {
  static bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    cpr_dll_init(CPR_LOAD_ZLIB);
    if (!cpr_zlib_loaded()) fail("zlib could not be loaded");
    if (reinterpret_cast<void*>(g_cpr_func.compress) != reinterpret_cast<void*>(&compress))
      fail("the loaded zlib is not the linked one");
    return true;
  }();
  (void)done;
}

// A message of n bytes in all: header and row data, 4 spare bytes.
std::vector<u8> make_message(size_t n) {
  std::vector<u8> body = row_data(n - 64);
  std::vector<u8> m(n + 4, 0);
  m[4] = 42;
  u32 len = static_cast<u32>(n - 64);
  std::memcpy(m.data() + 6, &len, 4);
  std::memcpy(m.data() + 64, body.data(), body.size());
  return m;
}

bool write_all(int fd, const u8* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, u8* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Two connected descriptors: a Unix socketpair or loopback TCP.
struct Link {
  int a = -1, b = -1;
  explicit Link(bool tcp) {
    if (!tcp) {
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fail("socketpair");
      a = fds[0];
      b = fds[1];
      return;
    }
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l, 1) != 0) fail("listen");
    getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
    // The client side through the library's connect (options as in a login).
    static comm_port port;
    comm_port_init(&port);
    qzenv env = qz_test::make_env();
    if (comm_server_connect_port(&env, &port, "127.0.0.1", ntohs(sa.sin_port)) != 1) fail("connect");
    a = static_cast<int>(port.vio.fd);
    b = accept(l, nullptr, nullptr);
    close(l);
  }
  ~Link() {
    close(a);
    close(b);
  }
};

// Ports over the link's two ends.
struct Ports {
  comm_port tx{}, rx{};
  qzenv env = qz_test::make_env();
  Ports(const Link& l, bool zlib) {
    for (comm_port* p : {&tx, &rx}) {
      comm_port_init(p);
      if (zlib) comm_port_set_msg_cpr(p, COMM_CPR_ALL, COMM_CPR_ZLIB);
    }
    qz_vio_setsocket(&tx.vio, l.a);
    qz_vio_setsocket(&rx.vio, l.b);
  }
  ~Ports() {
    comm_port_deinit(&env, &tx);
    comm_port_deinit(&env, &rx);
  }
};

// The receiving thread and the sending thread each on a processor of its
// own for the whole run, so that a wake-up costs the same for every pair.
void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu % static_cast<int>(std::thread::hardware_concurrency()), &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}
constexpr int RECV_CPU = 2;
constexpr int SEND_CPU = 3;

// Strict turns between the sending and the receiving thread.
struct Turns {
  std::binary_semaphore go{0};
  void wait() { go.acquire(); }
  void next() { go.release(); }
};

void bench_qz(benchmark::State& st, bool tcp, bool zlib) {
  setup_once();
  const size_t n = static_cast<size_t>(st.range(0));
  Link link(tcp);
  Ports ports(link, zlib);
  std::vector<u8> msg = make_message(n);
  const std::vector<u8> sent = msg;
  std::vector<u8> area(COMM_MSG_RECV_CAP);
  // Agreement check: one message there and back to what was sent.
  std::thread check([&] { comm_msg_send(&ports.env, &ports.tx, msg.data(), static_cast<u32>(n)); });
  u8* buf = area.data();
  u32 len = 0;
  if (comm_msg_recv_low(&ports.env, &ports.rx, &len, &buf, COMM_MSG_RECV_CAP, 1) != 0 || len != n ||
      std::memcmp(buf + 64, sent.data() + 64, n - 64) != 0)
    fail("framed message differs");
  check.join();
  if (buf != area.data()) mem_free(&ports.env, buf);

  const i64 total = st.max_iterations;
  Turns turns;
  pin(RECV_CPU);
  std::thread sender([&] {
    pin(SEND_CPU);
    for (i64 i = 0; i < total; i++) {
      if (comm_msg_send(&ports.env, &ports.tx, msg.data(), static_cast<u32>(n)) != 0) fail("send");
      turns.wait();
    }
  });
  for (auto _ : st) {
    buf = area.data();
    if (comm_msg_recv_low(&ports.env, &ports.rx, &len, &buf, COMM_MSG_RECV_CAP, 1) != 0) fail("receive");
    benchmark::DoNotOptimize(buf);
    if (buf != area.data()) mem_free(&ports.env, buf);
    turns.next();
  }
  sender.join();
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(n));
}

void bench_plain(benchmark::State& st, bool tcp) {
  const size_t n = static_cast<size_t>(st.range(0));
  Link link(tcp);
  std::vector<u8> msg = make_message(n);
  std::vector<u8> in(n);
  const i64 total = st.max_iterations + 1;
  Turns turns;
  pin(RECV_CPU);
  std::thread sender([&] {
    pin(SEND_CPU);
    for (i64 i = 0; i < total; i++) {
      if (!write_all(link.a, msg.data(), n)) fail("write");
      turns.wait();
    }
  });
  if (!read_all(link.b, in.data(), n) || std::memcmp(in.data(), msg.data(), n) != 0) fail("plain bytes differ");
  turns.next();
  for (auto _ : st) {
    if (!read_all(link.b, in.data(), n)) fail("read");
    benchmark::DoNotOptimize(in.data());
    turns.next();
  }
  sender.join();
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(n));
}

// compress + write (length first) in one thread, read + uncompress in the other.
void bench_zlib_peer(benchmark::State& st) {
  setup_once();
  const size_t n = static_cast<size_t>(st.range(0));
  Link link(false);
  std::vector<u8> msg = make_message(n);
  const i64 total = st.max_iterations + 1;
  Turns turns;
  pin(RECV_CPU);
  std::thread sender([&] {
    pin(SEND_CPU);
    std::vector<u8> packed(compressBound(n) + 8);
    for (i64 i = 0; i < total; i++) {
      if (i > 0) turns.wait();
      uLongf zl = compressBound(n);
      if (compress(packed.data() + 8, &zl, msg.data() + 64, n - 64) != Z_OK) fail("compress");
      u32 lens[2] = {static_cast<u32>(zl), static_cast<u32>(n - 64)};
      std::memcpy(packed.data(), lens, 8);
      if (!write_all(link.a, msg.data(), 64) || !write_all(link.a, packed.data(), zl + 8)) fail("write");
    }
  });
  std::vector<u8> hdr(64), packed(compressBound(n) + 8), out(n);
  auto one = [&] {
    u32 lens[2];
    if (!read_all(link.b, hdr.data(), 64) || !read_all(link.b, reinterpret_cast<u8*>(lens), 8) ||
        !read_all(link.b, packed.data(), lens[0]))
      fail("read");
    uLongf ol = lens[1];
    if (uncompress(out.data() + 64, &ol, packed.data(), lens[0]) != Z_OK || ol != n - 64) fail("uncompress");
  };
  out.resize(n + 64);
  one();
  if (std::memcmp(out.data() + 64, msg.data() + 64, n - 64) != 0) fail("zlib peer bytes differ");
  for (auto _ : st) {
    turns.next();
    one();
    benchmark::DoNotOptimize(out.data());
  }
  sender.join();
  st.SetBytesProcessed(st.iterations() * static_cast<i64>(n));
}

void frame_unix_qz(benchmark::State& st) { bench_qz(st, false, false); }
void frame_unix_plain(benchmark::State& st) { bench_plain(st, false); }
void frame_tcp_qz(benchmark::State& st) { bench_qz(st, true, false); }
void frame_tcp_plain(benchmark::State& st) { bench_plain(st, true); }
void frame_zlib_qz(benchmark::State& st) { bench_qz(st, false, true); }
void frame_zlib_zlib(benchmark::State& st) { bench_zlib_peer(st); }

}  // namespace

BENCHMARK(frame_unix_qz)->Name("frame_unix/qz")->Arg(4096)->Arg(65536)->Arg(1 << 20)->UseRealTime();
BENCHMARK(frame_unix_plain)->Name("frame_unix/plain")->Arg(4096)->Arg(65536)->Arg(1 << 20)->UseRealTime();
BENCHMARK(frame_tcp_qz)->Name("frame_tcp/qz")->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(frame_tcp_plain)->Name("frame_tcp/plain")->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(frame_zlib_qz)->Name("frame_zlib/qz")->Arg(65536)->Arg(1 << 20)->UseRealTime();
BENCHMARK(frame_zlib_zlib)->Name("frame_zlib/zlib")->Arg(65536)->Arg(1 << 20)->UseRealTime();
