// Reliable UDP: datagram formats against the test's own encoder, the
// connect handshake against a test server, whole messages through a lossy
// relay in both modes, the window's acknowledgement arithmetic, the
// sequence reset, the size limit, the retry schedule, and the keep-alive
// thread.  Protocol seconds are shrunk (g_vioudp_unit_ms) so time-outs
// pass quickly.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "comm/vioudp.h"
#include "qz/mem.h"
#include "qz/vioudp.h"
#include "support/qzenv.h"
#include "support/udp_pair.h"

namespace {

using bytes = std::vector<u8>;
using clk = std::chrono::steady_clock;

// ---- the test's own encoder of the datagrams ---------------------------------------------

void le32(bytes& b, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<u8>(v >> (8 * i));
}
u32 rd32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

bytes ctl(u8 type, u32 seq, u32 tc) {
  bytes b(9, 0);
  b[0] = type;
  le32(b, 1, seq);
  le32(b, 5, tc);
  return b;
}
bytes data_dgram(u32 seq, u32 tc, u32 total, const bytes& block) {
  bytes b(13, 0);
  b[0] = 0;
  le32(b, 1, seq);
  le32(b, 5, tc);
  le32(b, 9, total);
  b.resize(13 + block.size());
  if (!block.empty()) std::memcpy(b.data() + 13, block.data(), block.size());
  return b;
}
bytes ack_multi(u32 seq, u32 tc, u32 first, const bytes& dist) {
  bytes b = ctl(1, seq, tc);
  b.push_back(static_cast<u8>(dist.size() + 1));
  bytes f(4);
  le32(f, 0, first);
  for (u8 x : f) b.push_back(x);
  for (u8 x : dist) b.push_back(x);
  return b;
}
bytes request(u8 mode, u8 window, u8 idle, u32 tag = 0x07010547) {
  bytes b(64, 0);
  le32(b, 6, tag);
  b[10] = mode;
  b[18] = window;
  b[19] = idle;
  return b;
}
bytes reply(i32 result, u8 mode, u8 idle, u8 window) {
  bytes b(67, 0);
  le32(b, 10, static_cast<u32>(result));
  b[64] = mode;
  b[65] = idle;
  b[66] = window;
  return b;
}

bytes pattern(size_t n, u32 seed) {
  std::mt19937 g(seed);
  bytes b(n);
  for (auto& x : b) x = static_cast<u8>(g());
  return b;
}

// Shrinks protocol seconds for one test.
struct UnitGuard {
  u32 saved = g_vioudp_unit_ms;
  explicit UnitGuard(u32 ms) { g_vioudp_unit_ms = ms; }
  ~UnitGuard() { g_vioudp_unit_ms = saved; }
};

// ---- ports ----------------------------------------------------------------------------------

// One kind-4 port over a given datagram socket.
struct UPort {
  qzenv env = qz_test::make_env();
  comm_port port{};
  UPort(int fd, u8 mode, u8 window, u8 idle = 15, vioudp_sys* sys = nullptr) {
    comm_port_init_low(&port, VIO_KIND_UDP);
    EXPECT_EQ(1, vioudp_udp_create(&env, &port.vio, sys, getenv("QZT_UDP_TRACE") != nullptr ? 1 : 0, mode, idle, window));
    qz_vio_setsocket(&port.vio, fd);
  }
  ~UPort() {
    if (port.vio.kind != VIO_KIND_CLOSED) port.vio.ops.close(&port.vio);
    comm_port_deinit(&env, &port);
  }
  vioudp_port* u() { return static_cast<vioudp_port*>(port.vio.udp); }
  bool send(const bytes& m) { return vioudp_msg_send(&port, m.data(), static_cast<u32>(m.size())) == 1; }
  // Receives one message: true with its bytes.
  bool recv(bytes* out) {
    u8 small[256];
    u8* buf = small;
    u32 len = 0;
    if (vioudp_msg_recv(&env, &port, &len, &buf, sizeof small) != 1) return false;
    out->assign(buf, buf + len);
    if (buf != small) mem_free(&env, buf);
    return true;
  }
};

void dgram_pair(int fds[2]) { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds)); }

// A relay between two datagram sockets that drops, duplicates, reorders
// and delays datagrams of both directions from a seed; `drop_if` may
// drop chosen datagrams outright.
struct Relay {
  int a_end[2], b_end[2];  // a_end[0] for port A, a_end[1] relay side; same for B
  std::atomic<bool> stop{false};
  std::atomic<bool> silent{false};
  double p_drop, p_dup, p_reorder;
  u32 seed;
  std::function<bool(bool to_b, const u8* d, size_t n)> drop_if;
  // Datagrams put on the way at once, before the one seen goes on: each
  // with its direction (true towards B).
  std::function<void(bool to_b, const u8* d, size_t n, std::vector<std::pair<bool, bytes>>* out)> inject;
  std::thread t;

  Relay(double drop, double dup, double reorder, u32 s) : p_drop(drop), p_dup(dup), p_reorder(reorder), seed(s) {
    dgram_pair(a_end);
    dgram_pair(b_end);
  }
  void start() {
    t = std::thread([this] { run(); });
  }
  ~Relay() {
    stop = true;
    if (t.joinable()) t.join();
    close(a_end[1]);
    close(b_end[1]);
  }
  void run() {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0, 1);
    struct held {
      bytes d;
      int to;
      clk::time_point due;
    };
    std::deque<held> q;
    u8 buf[2048];
    while (!stop) {
      pollfd p[2] = {{a_end[1], POLLIN, 0}, {b_end[1], POLLIN, 0}};
      poll(p, 2, 1);
      for (int i = 0; i < 2; i++) {
        if ((p[i].revents & POLLIN) == 0) continue;
        ssize_t n = recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) continue;
        bool to_b = i == 0;
        int to = to_b ? b_end[1] : a_end[1];
        if (silent) continue;
        if (inject) {
          std::vector<std::pair<bool, bytes>> extra;
          inject(to_b, buf, static_cast<size_t>(n), &extra);
          for (const auto& e : extra) send(e.first ? b_end[1] : a_end[1], e.second.data(), e.second.size(), MSG_DONTWAIT);
        }
        if (drop_if && drop_if(to_b, buf, static_cast<size_t>(n))) continue;
        if (u(g) < p_drop) continue;
        auto due = clk::now() + std::chrono::microseconds(u(g) < p_reorder ? 1500 : 0);
        int copies = u(g) < p_dup ? 2 : 1;
        for (int c = 0; c < copies; c++) q.push_back({bytes(buf, buf + n), to, due});
      }
      auto now = clk::now();
      for (auto it = q.begin(); it != q.end();) {
        if (it->due <= now) {
          send(it->to, it->d.data(), it->d.size(), MSG_DONTWAIT);
          it = q.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
};

// ---- formats --------------------------------------------------------------------------------

TEST(VioudpFormat, WritersMatchTheDatagramLayout) {
  u8 b[512];
  EXPECT_EQ(9u, vioudp_init_hdr(b, VIOUDP_DETECT, 0x11223344, 0xa1b2c3d4));
  EXPECT_EQ(ctl(2, 0x11223344, 0xa1b2c3d4), bytes(b, b + 9));
  EXPECT_EQ(9u, vioudp_init_disconn(b));
  EXPECT_EQ(ctl(4, 0, 0), bytes(b, b + 9));
  bytes block = pattern(499, 1);
  b[0] = VIOUDP_DATA;
  vioudp_hdr_set_tc(b, 77);
  vioudp_hdr_set_len(b, 1000);
  EXPECT_EQ(512u, vioudp_init_send(block.data(), 499, 5, b));
  EXPECT_EQ(data_dgram(5, 77, 1000, block), bytes(b, b + 512));
  EXPECT_EQ(5u, vioudp_hdr_get_seq(b));
  EXPECT_EQ(1000u, vioudp_hdr_get_len(b));
  EXPECT_EQ(67u, vioudp_build_res_conn(b, sizeof b, 2, 15, 8, 0));
  EXPECT_EQ(reply(0, 2, 15, 8), bytes(b, b + 67));
  EXPECT_STREQ("#ACK_RESET", vioudp_get_msg_type(6));
  EXPECT_STREQ("#UNKNOWN", vioudp_get_msg_type(7));
}

TEST(VioudpFormat, ConnectRequestAndReplyChecks) {
  struct req_case {
    bytes r;
    i32 want;
  } reqs[] = {
      {request(2, 8, 15), 0},   {request(1, 4, 5), 0},     {request(2, 32, 60), 0},
      {request(0, 8, 15), -1},  {request(2, 3, 15), -1},   {request(2, 33, 15), -1},
      {request(2, 8, 4), -1},   {request(2, 8, 61), -1},   {request(2, 8, 15, 0x07010548), -1},
      {bytes(63, 0), -1},
  };
  for (auto& c : reqs) {
    u8 m = 0, i = 0, w = 0;
    EXPECT_EQ(c.want, vioudp_parse_req_conn(c.r.data(), static_cast<u32>(c.r.size()), &m, &i, &w));
  }
  u8 m = 9, i = 9, w = 9;
  bytes bad = request(2, 33, 15);
  vioudp_parse_req_conn(bad.data(), 64, &m, &i, &w);
  EXPECT_EQ(33, w);  // copied out even when refused
  struct res_case {
    bytes r;
    i32 want;
  } reps[] = {
      {reply(0, 2, 15, 8), 0}, {reply(7, 1, 5, 4), 0},  {reply(0, 2, 15, 33), -1}, {reply(0, 2, 4, 8), -1},
      {reply(0, 0, 15, 8), -1}, {reply(-70019, 2, 15, 8), -70019},
      {bytes(66, 0), -1},
  };
  for (auto& c : reps) {
    u8 mm = 0, ii = 0, ww = 0;
    EXPECT_EQ(c.want, vioudp_parse_res_conn(c.r.data(), static_cast<u32>(c.r.size()), &mm, &ii, &ww));
  }
}

TEST(VioudpRtt, WaitsThreeSixTenTenTenAndTheFifthTimeOutFails) {
  vioudp_rtt r;
  rtt_init(&r);
  i32 seen[5];
  for (int k = 0; k < 5; k++) {
    seen[k] = rtt_start(&r);
    rtt_backup(&r);
  }
  EXPECT_EQ((std::vector<i32>{3, 6, 10, 10, 10}), std::vector<i32>(seen, seen + 5));
  EXPECT_EQ(3, rtt_minmax(0.2));
  EXPECT_EQ(10, rtt_minmax(55));
  UnitGuard unit(20);
  // A sender whose peer never answers: five waits (39 units), then ETIMEDOUT.
  int fds[2];
  dgram_pair(fds);
  UPort a(fds[0], VIOUDP_MODE_SINGLE, 8);
  auto t0 = clk::now();
  EXPECT_FALSE(a.send(pattern(10, 2)));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
  EXPECT_EQ(ETIMEDOUT, a.port.err_code);
  EXPECT_GE(ms, 39 * 20 - 20);
  int sent = 0;
  u8 b[600];
  while (recv(fds[1], b, sizeof b, MSG_DONTWAIT) > 0) sent++;
  EXPECT_EQ(5, sent);  // the block went five times
  close(fds[1]);
}

// ---- window arithmetic -------------------------------------------------------------------------

TEST(VioudpWindow, AcknowledgementListsTheMissingBlocks) {
  vioudp_port up{};
  up.btu_count = 8;
  vioudp_env w{};
  w.port = &up;
  w.base = 4;
  static u8 area[VIOUDP_AREA_SIZE];
  for (u32 s : {5u, 7u, 8u}) {
    bytes d = data_dgram(s, 0, 4000, pattern(499, s));
    EXPECT_EQ(1, vioudp_adjust_recv(&w, area, d.data(), static_cast<u32>(d.size()), s));
  }
  bytes dup = data_dgram(7, 0, 4000, pattern(499, 7));
  EXPECT_EQ(0, vioudp_adjust_recv(&w, area, dup.data(), static_cast<u32>(dup.size()), 7));
  u8 ack[512];
  EXPECT_EQ(15u, vioudp_init_ack_multi(&w, ack, 8, 99));
  EXPECT_EQ(ack_multi(8, 99, 4, {2}), bytes(ack, ack + 15));  // 4 and 6 missing
  // Nothing missing: count 1 and the next block expected.
  for (u32 s : {4u, 6u}) {
    bytes d = data_dgram(s, 0, 4000, pattern(499, s));
    vioudp_adjust_recv(&w, area, d.data(), static_cast<u32>(d.size()), s);
  }
  EXPECT_EQ(14u, vioudp_init_ack_multi(&w, ack, 6, 1));
  EXPECT_EQ(ack_multi(6, 1, 9, {}), bytes(ack, ack + 14));
}

// ---- whole messages ------------------------------------------------------------------------------

struct Exchange {
  u8 mode;
  u8 window;
  std::vector<size_t> sizes;
};

// A sends each message, B receives it and answers 64 bytes, A receives the
// answer: every message arrives once and intact.
void run_exchange(Relay& r, u8 mode, u8 window, const std::vector<size_t>& sizes) {
  UPort a(r.a_end[0], mode, window);
  UPort b(r.b_end[0], mode, window);
  r.start();
  std::atomic<int> got{0};
  std::thread server([&] {
    for (size_t k = 0; k < sizes.size(); k++) {
      bytes m;
      if (!b.recv(&m)) return;
      if (m != pattern(sizes[k], static_cast<u32>(k + 1))) return;
      got++;
      if (!b.send(pattern(64, 1000 + static_cast<u32>(k)))) return;
    }
  });
  for (size_t k = 0; k < sizes.size(); k++) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " window " << int(window) << " size " << sizes[k]);
    ASSERT_TRUE(a.send(pattern(sizes[k], static_cast<u32>(k + 1)))) << a.port.err_code;
    bytes ans;
    ASSERT_TRUE(a.recv(&ans)) << a.port.err_code;
    EXPECT_EQ(pattern(64, 1000 + static_cast<u32>(k)), ans);
  }
  server.join();
  EXPECT_EQ(static_cast<int>(sizes.size()), got.load());
  // A counted every block of both directions (B's last send may still have
  // been waiting for an acknowledgement that the relay dropped).
  u32 blocks = 0;
  for (size_t n : sizes) blocks += static_cast<u32>((n + 498) / 499) + 1;
  EXPECT_EQ(blocks, a.u()->seq);
}

TEST(VioudpMessage, LossyRelayDeliversEveryMessageOnceAndIntact) {
  UnitGuard unit(15);
  const std::vector<size_t> sizes = {1, 499, 500, 65536, 1048576};
  const Exchange cases[] = {
      {VIOUDP_MODE_SINGLE, 8, sizes},
      {VIOUDP_MODE_MULTI, 4, sizes},
      {VIOUDP_MODE_MULTI, 8, sizes},
      {VIOUDP_MODE_MULTI, 32, sizes},
  };
  u32 seed = 7;
  for (const auto& c : cases) {
    Relay r(0.01, 0.01, 0.02, seed++);
    run_exchange(r, c.mode, c.window, c.sizes);
  }
}

TEST(VioudpMessage, EmptyMessageSendsNothing) {
  int fds[2];
  dgram_pair(fds);
  UPort a(fds[0], VIOUDP_MODE_SINGLE, 8);
  EXPECT_TRUE(a.send({}));
  u8 b[16];
  EXPECT_LT(recv(fds[1], b, sizeof b, MSG_DONTWAIT), 0);
  close(fds[1]);
}

// A peer written in the test: reads the blocks of a multi-mode message and
// answers with one ACK whose first field is the message's end.
TEST(VioudpMessage, AckNamingTheEndCompletesASendAfterLostAcks) {
  UnitGuard unit(20);
  int fds[2];
  dgram_pair(fds);
  UPort a(fds[0], VIOUDP_MODE_MULTI, 8);
  a.u()->seq = 100;
  std::thread peer([&] {
    u8 b[600];
    u32 last = 0;
    for (;;) {
      pollfd p = {fds[1], POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return;
      ssize_t n = recv(fds[1], b, sizeof b, 0);
      if (n < 13) continue;
      last = rd32(b + 1);
      if (last == 104) break;  // the fifth and last block
    }
    bytes a2 = ack_multi(last, rd32(b + 5), 105, {});
    send(fds[1], a2.data(), a2.size(), 0);
  });
  EXPECT_TRUE(a.send(pattern(5 * 499, 3)));
  peer.join();
  EXPECT_EQ(105u, a.u()->seq);
  close(fds[1]);
}

TEST(VioudpMessage, SequenceResetPastTheHighestEndAlsoWhenItsAnswerIsLost) {
  UnitGuard unit(15);
  for (bool lose_first_answer : {false, true}) {
    SCOPED_TRACE(lose_first_answer);
    Relay r(0, 0, 0, 1);
    std::atomic<int> lost{0};
    if (lose_first_answer)
      r.drop_if = [&](bool to_b, const u8* d, size_t) { return !to_b && d[0] == VIOUDP_ACK_RESET && lost++ == 0; };
    UPort a(r.a_end[0], VIOUDP_MODE_MULTI, 8);
    UPort b(r.b_end[0], VIOUDP_MODE_MULTI, 8);
    a.u()->seq = b.u()->seq = VIOUDP_END_SEQ_MAX - 2;
    r.start();
    bytes got;
    std::thread server([&] { b.recv(&got); });
    EXPECT_TRUE(a.send(pattern(3 * 499, 4)));
    server.join();
    EXPECT_EQ(pattern(3 * 499, 4), got);
    EXPECT_EQ(3u, a.u()->seq);
    EXPECT_EQ(3u, b.u()->seq);
    if (lose_first_answer) {
      EXPECT_GE(lost.load(), 2);
    }
  }
}

// Every DATA a window send puts on its socket is one block as the format
// has it: 13 header bytes (type 0, its number, the message length) and 499
// bytes of the message (the last block the rest), whether the blocks of a
// window went out one call each or cut by the kernel from one buffer (UDP
// only: a local datagram socket would carry that buffer whole).
TEST(VioudpMessage, WindowSendPutsEachBlockInADatagramOfItsOwn) {
  UnitGuard unit(20);
  const u32 nblocks = 70, start = 500;
  const bytes msg = pattern((nblocks - 1) * 499 + 123, 11);
  for (int kind = 0; kind < 4; kind++) {
    const bool udp = kind < 2;
    const u8 window = kind % 2 == 0 ? 8 : 32;
    SCOPED_TRACE(testing::Message() << (udp ? "udp" : "unix") << " window " << int(window));
    int fds[2];
    if (udp) {
      ASSERT_TRUE(qz_test::udp_pair(fds));
    } else {
      dgram_pair(fds);
    }
    UPort a(fds[0], VIOUDP_MODE_MULTI, window);
    a.u()->seq = start;
    std::vector<bytes> seen;
    std::thread peer([&] {
      std::vector<bool> have(nblocks, false);
      u32 held = 0;
      u8 b[2048];
      while (held < nblocks) {
        pollfd p = {fds[1], POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return;
        ssize_t n = recv(fds[1], b, sizeof b, 0);
        if (n <= 0) return;
        seen.emplace_back(b, b + n);
        u32 k = rd32(b + 1) - start;
        if (n >= 13 && b[0] == 0 && k < nblocks && !have[k]) {
          have[k] = true;
          held++;
        }
        // Every block up to the newest held is acknowledged as it comes.
        u32 first = 0;
        while (first < nblocks && have[first]) first++;
        bytes ack = ack_multi(rd32(b + 1), rd32(b + 5), start + first, {});
        send(fds[1], ack.data(), ack.size(), 0);
      }
    });
    EXPECT_TRUE(a.send(msg)) << a.port.err_code;
    peer.join();
    ASSERT_FALSE(seen.empty());
    for (const bytes& d : seen) {
      ASSERT_GE(d.size(), 13u);
      EXPECT_EQ(0, d[0]);
      u32 k = rd32(d.data() + 1) - start;
      ASSERT_LT(k, nblocks);
      EXPECT_EQ(msg.size(), rd32(d.data() + 9));
      size_t blen = k + 1 < nblocks ? 499 : 123;
      ASSERT_EQ(13 + blen, d.size()) << k;
      EXPECT_TRUE(std::equal(d.begin() + 13, d.end(), msg.begin() + static_cast<long>(k) * 499)) << k;
    }
    EXPECT_EQ(start + nblocks, a.u()->seq);
    // A window's blocks are cut from one buffer where the kernel does it,
    // else sent one call each; either way the attempt has been made.
    EXPECT_NE(0, vioudp_io_of(a.u())->segment);
    close(fds[1]);
  }
}

// Messages of every size both ways between two ports on UDP sockets.
TEST(VioudpMessage, UdpSocketsCarryEveryMessageIntact) {
  UnitGuard unit(50);
  for (u8 window : {8, 32}) {
    SCOPED_TRACE(int(window));
    int fds[2];
    ASSERT_TRUE(qz_test::udp_pair(fds));
    UPort a(fds[0], VIOUDP_MODE_MULTI, window);
    UPort b(fds[1], VIOUDP_MODE_MULTI, window);
    const std::vector<size_t> sizes = {1, 499, 500, 16384, 65536, 1048576};
    std::thread server([&] {
      for (size_t k = 0; k < sizes.size(); k++) {
        bytes m;
        if (!b.recv(&m) || m != pattern(sizes[k], static_cast<u32>(k + 1))) return;
        if (!b.send(pattern(sizes[sizes.size() - 1 - k], 100 + static_cast<u32>(k)))) return;
      }
    });
    for (size_t k = 0; k < sizes.size(); k++) {
      ASSERT_TRUE(a.send(pattern(sizes[k], static_cast<u32>(k + 1)))) << a.port.err_code;
      bytes ans;
      ASSERT_TRUE(a.recv(&ans)) << a.port.err_code;
      EXPECT_EQ(pattern(sizes[sizes.size() - 1 - k], 100 + static_cast<u32>(k)), ans) << k;
    }
    server.join();
  }
}

// The peer's reply is all there when the send first looks: the send ends
// at its first block, and the other blocks, read with it, are the next
// receive's (the peer sends nothing twice).
TEST(VioudpMessage, ReplyBlocksReadWithTheSendsEndAreReceived) {
  UnitGuard unit(20);
  int fds[2];
  dgram_pair(fds);
  UPort a(fds[0], VIOUDP_MODE_MULTI, 8);
  const bytes msg = pattern(4 * 499, 21), answer = pattern(3 * 499 + 10, 22);
  for (u32 k = 0; k < 4; k++) {
    size_t at = k * 499, n = std::min<size_t>(499, answer.size() - at);
    bytes d = data_dgram(4 + k, 0, static_cast<u32>(answer.size()),
                         bytes(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(at + n)));
    ASSERT_EQ(static_cast<ssize_t>(d.size()), send(fds[1], d.data(), d.size(), 0));
  }
  EXPECT_TRUE(a.send(msg)) << a.port.err_code;
  EXPECT_EQ(vioudp_msg_ready(&a.port), 0);  // the blocks the send read count as arrived
  bytes got;
  EXPECT_TRUE(a.recv(&got)) << a.port.err_code;
  EXPECT_EQ(answer, got);
  EXPECT_EQ(8u, a.u()->seq);
  close(fds[1]);
}

TEST(VioudpMessage, SizeLimitOfTheFirstBlock) {
  struct size_case {
    u32 total;
    i32 want_err;
  } cases[] = {{VIOUDP_MSG_MAX, 0}, {VIOUDP_MSG_MAX + 1, COMM_ERR_MSG_TOO_LONG}};
  for (u8 mode : {VIOUDP_MODE_SINGLE, VIOUDP_MODE_MULTI}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << int(mode) << " " << c.total);
      int fds[2];
      dgram_pair(fds);
      UPort b(fds[1], mode, 8);
      bytes first = data_dgram(0, 0, c.total, pattern(499, 5));
      send(fds[0], first.data(), first.size(), 0);
      bytes bye = ctl(VIOUDP_DISCONN, 0, 0);
      send(fds[0], bye.data(), bye.size(), 0);
      bytes m;
      EXPECT_FALSE(b.recv(&m));
      EXPECT_EQ(c.want_err, b.port.err_code);
      close(fds[0]);
    }
  }
}

TEST(VioudpMessage, MalformedDatagramsAreDropped) {
  UnitGuard unit(15);
  int fds[2];
  dgram_pair(fds);
  UPort b(fds[1], VIOUDP_MODE_MULTI, 8);
  bytes body = pattern(600, 6);
  const bytes junk[] = {
      bytes{0, 0},                                                      // too short for a header
      data_dgram(0, 0, 600, bytes(body.begin(), body.begin() + 300)),  // first block not whole
      data_dgram(1, 0, 600, bytes(body.begin(), body.begin() + 499)),  // second block too long
      data_dgram(2, 0, 600, bytes(body.begin(), body.begin() + 101)),  // past the message
      data_dgram(0, 0, 0, {}),                                          // an empty block
  };
  for (const auto& j : junk) send(fds[0], j.data(), j.size(), 0);
  bytes good0 = data_dgram(0, 0, 600, bytes(body.begin(), body.begin() + 499));
  bytes wrong_len = data_dgram(1, 0, 700, bytes(body.begin() + 499, body.end()));
  bytes good1 = data_dgram(1, 0, 600, bytes(body.begin() + 499, body.end()));
  for (const auto* d : {&good0, &wrong_len, &good1}) send(fds[0], d->data(), d->size(), 0);
  bytes m;
  ASSERT_TRUE(b.recv(&m));
  EXPECT_EQ(body, m);
  EXPECT_EQ(2u, b.u()->seq);
  close(fds[0]);
}

// A block is taken only in its own message's window and slot.  A sender
// has at most its window of blocks out, from the first block the receiver
// still misses; a DATA numbered past that, or numbered as the reply while
// the message is still being sent, is not the block it names, whatever
// its length says (a relay puts one such forgery, of other bytes, on the
// way just before the block it names).  It is dropped, and the message
// arrives as it was sent.
TEST(VioudpMessage, ABlockOutsideItsMessagesWindowIsNotTaken) {
  UnitGuard unit(20);
  constexpr u32 WINDOW = 8, START = 40;
  struct forged_case {
    const char* what;
    u8 mode;
    size_t sent;     // A's message (blocks from START)
    size_t answer;   // B's reply (blocks from START + A's blocks)
    u32 seen;        // the forgery goes ahead of the block of this number
    bool to_a;       // and towards A (else towards B)
    u32 seq;         // its number
  };
  const u8 S = VIOUDP_MODE_SINGLE, M = VIOUDP_MODE_MULTI;
  const size_t BIG = 200 * 499, ONE = 499;
  const forged_case cases[] = {
      {"just past the window at the start", M, BIG, 64, START, false, START + WINDOW},
      {"further past the window", M, BIG, 64, START + 16, false, START + 16 + WINDOW + 5},
      {"at the last slot of the area", M, BIG, 64, START, false, START + 127},
      {"past the reply's window, during the send", M, ONE, BIG, START, true, START + 1 + WINDOW},
      {"numbered as the reply's first block before the message ends", S, 3 * 499, 600, START, true, START + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Relay r(0, 0, 0, 5);
    const bytes msg = pattern(c.sent, 51), answer = pattern(c.answer, 52);
    const u32 forged_len = static_cast<u32>(c.to_a ? c.answer : c.sent);
    std::atomic<int> forged{0};
    r.inject = [&](bool to_b, const u8* d, size_t n, std::vector<std::pair<bool, bytes>>* out) {
      if (!to_b || n < 13 || d[0] != VIOUDP_DATA || rd32(d + 1) != c.seen || forged++ != 0) return;
      out->push_back({!c.to_a, data_dgram(c.seq, 0, forged_len, pattern(499, 53))});
    };
    UPort a(r.a_end[0], c.mode, WINDOW);
    UPort b(r.b_end[0], c.mode, WINDOW);
    a.u()->seq = b.u()->seq = START;
    r.start();
    bytes got;
    std::thread server([&] {
      if (b.recv(&got) && got == msg) b.send(answer);
    });
    EXPECT_TRUE(a.send(msg)) << a.port.err_code;
    bytes back;
    EXPECT_TRUE(a.recv(&back)) << a.port.err_code;
    server.join();
    EXPECT_EQ(1, forged.load());
    EXPECT_TRUE(got == msg);
    EXPECT_TRUE(back == answer);
  }
}

// Whether the next message has begun to arrive, asked without waiting:
// what a waiting receive passes over is taken off the socket (a probe for
// the port's number answered) and the answer is "not yet" (100); what it
// acts on stays on the socket (0), and the receive then takes the message
// whole, or fails as it would have.  A fresh port expects block 0 of a
// 600-byte message (two blocks).
TEST(VioudpMessage, ReadinessPassesOverWhatAReceiveWouldAndLeavesTheRest) {
  UnitGuard unit(20);
  const bytes body = pattern(600, 31);
  const bytes block0 = data_dgram(0, 0, 600, bytes(body.begin(), body.begin() + 499));
  const bytes block1 = data_dgram(1, 0, 600, bytes(body.begin() + 499, body.end()));
  const bytes half0 = data_dgram(0, 0, 600, bytes(body.begin(), body.begin() + 300));
  const bytes huge0 = data_dgram(0, 0, VIOUDP_MSG_MAX + 1, bytes(body.begin(), body.begin() + 499));
  const bytes probe = ctl(VIOUDP_DETECT, 0, 77);
  enum class then { MESSAGE, FAILS };
  struct ready_case {
    const char* what;
    u8 mode;
    std::vector<bytes> sent;  // what acts (if anything does) comes last
    i32 want;
    bool answered;  // the probe was answered
    then after;
  };
  const u8 S = VIOUDP_MODE_SINGLE, M = VIOUDP_MODE_MULTI;
  const ready_case cases[] = {
      {"nothing", S, {}, 100, false, then::MESSAGE},
      {"acks, a short datagram, an old probe", M, {ctl(VIOUDP_ACK, 0, 0), bytes{1, 0}, ctl(VIOUDP_DETECT, 9, 1)}, 100,
       false, then::MESSAGE},
      {"probe single", S, {probe}, 100, true, then::MESSAGE},
      {"probe multi", M, {probe, ctl(VIOUDP_ACK, 0, 0)}, 100, true, then::MESSAGE},
      {"first block not whole", M, {half0}, 100, false, then::MESSAGE},
      {"a later block single", S, {block1}, 100, false, then::MESSAGE},
      {"a later block multi", M, {probe, block1}, 0, true, then::MESSAGE},
      {"a block past the window multi", M, {data_dgram(8, 0, 10 * 499, pattern(499, 32))}, 100, false, then::MESSAGE},
      {"first block single", S, {ctl(VIOUDP_ACK, 0, 0), block0}, 0, false, then::MESSAGE},
      {"first block multi", M, {half0, block0}, 0, false, then::MESSAGE},
      {"reset single", S, {ctl(VIOUDP_RESET, 0, 0)}, 100, false, then::MESSAGE},
      {"reset multi", M, {ctl(VIOUDP_RESET, 0, 0)}, 0, false, then::MESSAGE},
      {"message above the limit", S, {huge0}, 0, false, then::FAILS},
      {"disconnect", M, {probe, ctl(VIOUDP_DISCONN, 0, 0)}, 0, true, then::FAILS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    dgram_pair(fds);
    UPort b(fds[1], c.mode, 8);
    for (const bytes& d : c.sent) ASSERT_EQ(static_cast<ssize_t>(d.size()), send(fds[0], d.data(), d.size(), 0));
    EXPECT_EQ(vioudp_msg_ready(&b.port), c.want);
    u8 in[VIOUDP_DGRAM_MAX];
    const ssize_t left = recv(fds[1], in, sizeof in, MSG_PEEK | MSG_DONTWAIT);
    if (c.want == 0) {
      ASSERT_GT(left, 0);
      EXPECT_EQ(bytes(in, in + left), c.sent.back());
    } else {
      EXPECT_LT(left, 0);
    }
    const ssize_t answer = recv(fds[0], in, sizeof in, MSG_DONTWAIT);
    if (c.answered)
      EXPECT_EQ(bytes(in, in + std::max<ssize_t>(answer, 0)), ctl(VIOUDP_ACK_DETECT, 0, 77));
    else
      EXPECT_LT(answer, 0);
    bytes m;
    if (c.after == then::FAILS) {
      EXPECT_FALSE(b.recv(&m));
    } else {
      for (const bytes* d : {&block0, &block1}) send(fds[0], d->data(), d->size(), 0);
      EXPECT_EQ(vioudp_msg_ready(&b.port), 0);
      ASSERT_TRUE(b.recv(&m)) << b.port.err_code;
      EXPECT_EQ(body, m);
    }
    close(fds[0]);
  }
}

// ---- bounds on a transfer --------------------------------------------------------------------------

// A peer written in the test that never lets a transfer on fds[0]'s port
// progress: it sends `first`, then `junk` every `every` until stopped,
// and reads whatever comes to it.
struct Pest {
  int fd;
  std::atomic<bool> stop{false};
  std::thread t;
  Pest(int peer_fd, std::vector<bytes> first, bytes junk, std::chrono::milliseconds every) : fd(peer_fd) {
    t = std::thread([this, first = std::move(first), junk = std::move(junk), every] {
      for (const bytes& d : first) send(fd, d.data(), d.size(), 0);
      u8 b[2048];
      while (!stop) {
        if (!junk.empty()) send(fd, junk.data(), junk.size(), MSG_DONTWAIT);
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(every.count())) > 0) {
          while (recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
          }
        }
      }
    });
  }
  ~Pest() {
    stop = true;
    t.join();
    close(fd);
  }
};

// One transfer of the case's side against the pest: its result and time.
struct hold_case {
  const char* what;
  u8 mode;
  bool sending;         // a send of 1,000 bytes (3 blocks), else a receive
  u32 seq;              // the port's number at the start
  std::vector<bytes> first;
  bytes junk;
};
struct held {
  bool ok;
  i32 err;
  long ms;
};
held hold(const hold_case& c, std::chrono::milliseconds every, i64 bound_us, u32 pest_stops_ms) {
  int fds[2];
  dgram_pair(fds);
  UPort a(fds[0], c.mode, 8);
  a.u()->seq = c.seq;
  // Timed from the moment the bound is set: on a loaded machine the pest's
  // thread may take a while to start, and that time counts against the bound.
  const auto t0 = clk::now();
  if (bound_us != 0) a.port.recv_deadline_usec = qz_get_usec_tick_count() + bound_us;
  Pest pest(fds[1], c.first, c.junk, every);
  std::thread stopper([&] {
    for (u32 t = 0; t < pest_stops_ms && !pest.stop; t += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pest.stop = true;
  });
  bytes m;
  const bool ok = c.sending ? a.send(pattern(1000, 61)) : a.recv(&m);
  const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count());
  pest.stop = true;
  stopper.join();
  return {ok, a.port.err_code, ms};
}

// Block 0 of a 1,000-byte message (three blocks), numbered from 0.
bytes block0() { return data_dgram(0, 0, 1000, pattern(499, 62)); }

// Only progress of the message renews a transfer's retries: datagrams that
// bring none, however often they come, leave the wait running, and the
// transfer ends with ETIMEDOUT after the retry rule's five waits (39
// units; as little as 15 when duplicates measured the round trip short),
// as against a silent peer.  The pest stops after 300 units, so a
// transfer that each of its datagrams renewed would still end, but late.
TEST(VioudpBound, DatagramsThatBringNoProgressDoNotHoldATransfer) {
  constexpr u32 UNIT = 15;
  UnitGuard unit(UNIT);
  const u8 S = VIOUDP_MODE_SINGLE, M = VIOUDP_MODE_MULTI;
  const hold_case cases[] = {
      {"receive single: a datagram too short for its type", S, false, 0, {}, bytes{0, 1, 2}},
      {"receive single: a probe of another number", S, false, 0, {}, ctl(VIOUDP_DETECT, 7, 0)},
      {"receive single: the first block with a lying length", S, false, 0, {}, data_dgram(0, 0, 1000, pattern(300, 1))},
      {"receive single: the block just taken again", S, false, 0, {block0()}, block0()},
      {"receive single: a block ahead of the next", S, false, 0, {block0()}, data_dgram(2, 0, 1000, pattern(2, 1))},
      {"receive multi: a block of a shifted number", M, false, 0, {}, data_dgram(500, 0, 1000, pattern(499, 1))},
      {"receive multi: a reset of another number", M, false, 0, {}, ctl(VIOUDP_RESET, 9, 0)},
      {"receive multi: the block just taken again", M, false, 0, {block0()}, block0()},
      {"send single: an acknowledgement of another block", S, true, 0, {}, ctl(VIOUDP_ACK, 9, 0)},
      {"send multi: an acknowledgement out of the window", M, true, 0, {}, ack_multi(50, 0, 60, {})},
      {"send multi: a block of an earlier message", M, true, 100, {}, data_dgram(50, 0, 1000, pattern(499, 1))},
      {"send multi, reset: an answer of another number", M, true, VIOUDP_END_SEQ_MAX - 1, {},
       ctl(VIOUDP_ACK_RESET, 5, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const held h = hold(c, std::chrono::milliseconds(3), 0, 300 * UNIT);
    EXPECT_FALSE(h.ok);
    EXPECT_EQ(ETIMEDOUT, h.err);
    EXPECT_GE(h.ms, 5 * 3 * static_cast<long>(UNIT) - 20);  // five waits of at least 3 units
    EXPECT_LT(h.ms, 100 * static_cast<long>(UNIT));
  }
}

// The caller's bound on a transfer (comm_port.recv_deadline_usec, which a
// client sets from its detect settings) ends every wait of it in time,
// whatever the retry rule or the idle limit would still allow: against a
// silent peer, a peer whose probes keep a receive waiting, the rest of a
// message that stops coming, a sequence reset nobody answers.
TEST(VioudpBound, TheCallersDeadlineEndsTheTransfer) {
  constexpr u32 UNIT = 300;  // the first wait alone is 900 ms
  constexpr long BOUND_MS = 100;
  UnitGuard unit(UNIT);
  const u8 S = VIOUDP_MODE_SINGLE, M = VIOUDP_MODE_MULTI;
  const bytes probe = ctl(VIOUDP_DETECT, 0, 5);
  const hold_case cases[] = {
      {"receive single: silence", S, false, 0, {}, {}},
      {"receive multi: silence", M, false, 0, {}, {}},
      {"receive single: probes", S, false, 0, {}, probe},
      {"receive multi: probes", M, false, 0, {}, probe},
      {"receive single: the rest does not come", S, false, 0, {block0()}, {}},
      {"receive multi: the rest does not come", M, false, 0, {block0()}, {}},
      {"send single: silence", S, true, 0, {}, {}},
      {"send multi: silence", M, true, 0, {}, {}},
      {"send multi, reset: silence", M, true, VIOUDP_END_SEQ_MAX - 1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const held h = hold(c, std::chrono::milliseconds(20), BOUND_MS * 1000, 20 * UNIT);
    EXPECT_FALSE(h.ok);
    EXPECT_EQ(ETIMEDOUT, h.err);
    EXPECT_GE(h.ms, BOUND_MS - 2);
    EXPECT_LT(h.ms, 2 * UNIT);
  }
}

// ---- connect -------------------------------------------------------------------------------------

// A server written in the test: takes one request on its listening
// socket, checks it, and answers from a second socket (the connection's
// own endpoint), optionally from another address.
struct TestServer {
  int lsn = -1, conn = -1;
  u16 port = 0;
  bytes got;
  bytes answer;
  std::thread t;
  std::atomic<bool> stop{false};
  // repeat_ms: the answer goes again every 3 ms for that long.
  explicit TestServer(bytes ans, const char* answer_from = "127.0.0.1", int repeat_ms = 0) : answer(std::move(ans)) {
    lsn = socket(AF_INET, SOCK_DGRAM, 0);
    conn = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(lsn, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    socklen_t sl = sizeof sa;
    getsockname(lsn, reinterpret_cast<sockaddr*>(&sa), &sl);
    port = ntohs(sa.sin_port);
    sockaddr_in ca{};
    ca.sin_family = AF_INET;
    inet_pton(AF_INET, answer_from, &ca.sin_addr);
    EXPECT_EQ(0, bind(conn, reinterpret_cast<sockaddr*>(&ca), sizeof ca));
    t = std::thread([this, repeat_ms] {
      u8 b[128];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      pollfd p = {lsn, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) return;
      ssize_t n = recvfrom(lsn, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) got.assign(b, b + n);
      const auto until = clk::now() + std::chrono::milliseconds(repeat_ms);
      do {
        sendto(conn, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      } while (!stop && clk::now() < until);
    });
  }
  ~TestServer() {
    stop = true;
    if (t.joinable()) t.join();
    close(lsn);
    close(conn);
  }
  u16 conn_port() const {
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(conn, reinterpret_cast<sockaddr*>(&sa), &sl);
    return ntohs(sa.sin_port);
  }
};

struct ClientPort {
  qzenv env = qz_test::make_env();
  comm_port port{};
  ClientPort(u8 mode, u8 window, u8 idle) {
    comm_port_init_low(&port, VIO_KIND_UDP);
    vioudp_udp_create(&env, &port.vio, nullptr, 0, mode, idle, window);
  }
  ~ClientPort() {
    port.vio.ops.close(&port.vio);
    comm_port_deinit(&env, &port);
  }
  vioudp_port* u() { return static_cast<vioudp_port*>(port.vio.udp); }
};

TEST(VioudpConnect, HandshakeTakesTheRepliesValuesAndItsEndpoint) {
  TestServer srv(reply(0, 1, 20, 16));
  ClientPort c(2, 8, 15);
  ASSERT_EQ(1, comm_server_connect_port(&c.env, &c.port, "127.0.0.1", srv.port));
  srv.t.join();
  EXPECT_EQ(request(2, 8, 15), srv.got);
  EXPECT_EQ(1, c.u()->mode);
  EXPECT_EQ(20, c.u()->max_idle_s);
  EXPECT_EQ(16, c.u()->btu_count);
  char ip[COMM_PEER_IP_SIZE];
  u16 peer = 0;
  ASSERT_EQ(0, c.port.vio.ops.peer_addr(&c.port.vio, ip, &peer, 0));
  EXPECT_EQ(srv.conn_port(), peer);  // connected to the endpoint that answered
}

TEST(VioudpConnect, BadRepliesAreRefusedAndTheSocketClosed) {
  UnitGuard unit(20);
  const bytes bad[] = {reply(0, 2, 15, 33), reply(0, 2, 4, 8), reply(0, 0, 15, 8), reply(-5, 2, 15, 8),
                       bytes(66, 0)};
  for (const auto& r : bad) {
    TestServer srv(r);
    ClientPort c(2, 8, 15);
    EXPECT_EQ(0, comm_server_connect_port(&c.env, &c.port, "127.0.0.1", srv.port));
    EXPECT_EQ(VIO_KIND_CLOSED, c.port.vio.kind);
    EXPECT_NE(0, c.port.err_code);
  }
}

// Replies from another address are ignored, and however many come, the
// five waits of one unit each are not started again by them.
TEST(VioudpConnect, ReplyFromAnotherAddressIsIgnored) {
  UnitGuard unit(20);
  for (int repeat_ms : {0, 2000}) {
    SCOPED_TRACE(repeat_ms);
    TestServer srv(reply(0, 2, 15, 8), "127.0.0.2", repeat_ms);
    ClientPort c(2, 8, 15);
    const auto t0 = clk::now();
    EXPECT_EQ(0, comm_server_connect_port(&c.env, &c.port, "127.0.0.1", srv.port));
    EXPECT_EQ(ETIMEDOUT, c.port.err_code);
    EXPECT_LT(clk::now() - t0, std::chrono::milliseconds(20 * 20));
  }
}

TEST(VioudpConnect, EmptyHostAndPortZeroMeanLoopbackAndTheDefaultPort) {
  UnitGuard unit(10);
  comm_sysfn_table saved = g_comm_sysfn;
  static std::string seen_host, seen_service;
  g_comm_sysfn.getaddrinfo = [](const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    seen_host = node;
    seen_service = service;
    return getaddrinfo(node, service, hints, res);
  };
  ClientPort c(2, 8, 15);
  comm_server_connect_port(&c.env, &c.port, "", 0);
  g_comm_sysfn = saved;
  EXPECT_EQ("127.0.0.1", seen_host);
  EXPECT_EQ("5236", seen_service);
  EXPECT_EQ(5236, c.port.peer_port);
}

// ---- keep-alive -------------------------------------------------------------------------------------

int detect_threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    if (name.rfind("vioudp_detect", 0) == 0) n++;
  }
  closedir(d);
  return n;
}

TEST(VioudpKeepAlive, OneThreadProbesAndASilentPeerIsClosed) {
  UnitGuard unit(100);
  vioudp_sys sys;
  ASSERT_EQ(1, vioudp_init_sys(&sys, 1));
  // Two logins at once start one thread.
  std::thread s1([&] { vioudp_detect_thread_create(&sys); });
  std::thread s2([&] { vioudp_detect_thread_create(&sys); });
  s1.join();
  s2.join();
  // The thread names itself when it starts running.
  for (int k = 0; k < 200 && detect_threads() == 0; k++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, detect_threads());
  {
    Relay r(0, 0, 0, 3);
    UPort a(r.a_end[0], VIOUDP_MODE_MULTI, 8, 5, &sys);
    UPort b(r.b_end[0], VIOUDP_MODE_MULTI, 8, 5, nullptr);
    r.start();
    std::thread server([&] {
      bytes m;
      if (b.recv(&m)) b.send(m);
      b.recv(&m);  // waits, answering the probes
    });
    ASSERT_TRUE(a.send(pattern(100, 8)));
    bytes echo;
    ASSERT_TRUE(a.recv(&echo));  // A is now idle and listed
    EXPECT_EQ(1, a.u()->listed);
    // The peer answers probes: A stays open past twice its idle limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(VIO_KIND_UDP, a.port.vio.kind);
    // Silence: closed about max_idle_s (500 ms) after the last answer.
    r.silent = true;
    auto t0 = clk::now();
    while (a.port.vio.kind != VIO_KIND_CLOSED && clk::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
    EXPECT_EQ(VIO_KIND_CLOSED, a.port.vio.kind);
    EXPECT_GE(ms, 300);
    EXPECT_EQ(0, a.u()->listed);
    u8 msg[64] = {};
    EXPECT_EQ(EC_CONNECTION_EXCEPTION, comm_msg_send(&a.env, &a.port, msg, 64));
    r.silent = false;
    server.join();
  }
  auto t0 = clk::now();
  vioudp_deinit_sys(&sys);
  EXPECT_LT(clk::now() - t0, std::chrono::seconds(1));
  // It returns right after marking itself stopped.
  for (int k = 0; k < 200 && detect_threads() != 0; k++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, detect_threads());
}

TEST(VioudpKeepAlive, UnstartedThreadStopsAtOnce) {
  vioudp_sys sys;
  ASSERT_EQ(1, vioudp_init_sys(&sys, 1));
  auto t0 = clk::now();
  vioudp_deinit_sys(&sys);
  EXPECT_LT(clk::now() - t0, std::chrono::milliseconds(500));
}

}  // namespace

// ---- the kernel's own lossy link ---------------------------------------------------------------

namespace {

constexpr int NETEM_SKIP = 77;

// Runs in a child: a network namespace of its own whose loopback drops,
// duplicates, reorders and delays with netem; both modes carry messages of
// 0 to 1 MiB there and back.  0 passed, NETEM_SKIP when the namespace or
// netem cannot be had, else the number of the failed step.
int exchange_under_netem() {
  if (unshare(CLONE_NEWNET) != 0) return NETEM_SKIP;
  if (std::system("ip link set lo up >/dev/null 2>&1") != 0) return NETEM_SKIP;
  if (std::system("tc qdisc add dev lo root netem delay 1ms 1ms loss 2% duplicate 1% reorder 5% 50% "
                  ">/dev/null 2>&1") != 0)
    return NETEM_SKIP;
  g_vioudp_unit_ms = 15;
  const std::vector<size_t> sizes = {0, 1, 499, 500, 65536, 1048576};
  int step = 0;
  for (u8 mode : {VIOUDP_MODE_SINGLE, VIOUDP_MODE_MULTI}) {
    for (u8 window : {4, 8, 32}) {
      if (mode == VIOUDP_MODE_SINGLE && window != 8) continue;
      int fd[2];
      sockaddr_in at[2] = {};
      for (int i = 0; i < 2; ++i) {
        fd[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        at[i].sin_family = AF_INET;
        at[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof at[i];
        if (bind(fd[i], reinterpret_cast<sockaddr*>(&at[i]), sizeof at[i]) != 0 ||
            getsockname(fd[i], reinterpret_cast<sockaddr*>(&at[i]), &n) != 0)
          return 1;
      }
      for (int i = 0; i < 2; ++i)
        if (connect(fd[i], reinterpret_cast<sockaddr*>(&at[1 - i]), sizeof at[1 - i]) != 0) return 2;
      UPort a(fd[0], mode, window), b(fd[1], mode, window);
      std::atomic<bool> server_ok{true};
      std::thread server([&] {
        for (size_t k = 0; k < sizes.size(); ++k) {
          if (sizes[k] == 0) continue;  // an empty message sends nothing
          bytes m;
          if (!b.recv(&m) || m != pattern(sizes[k], static_cast<u32>(k + 1)) ||
              !b.send(pattern(64, 1000 + static_cast<u32>(k)))) {
            server_ok = false;
            return;
          }
        }
      });
      for (size_t k = 0; k < sizes.size(); ++k) {
        ++step;
        if (!a.send(pattern(sizes[k], static_cast<u32>(k + 1)))) {
          server.detach();
          return 10 + step;
        }
        if (sizes[k] == 0) continue;
        bytes ans;
        if (!a.recv(&ans) || ans != pattern(64, 1000 + static_cast<u32>(k))) {
          server.detach();
          return 10 + step;
        }
      }
      server.join();
      if (!server_ok) return 3;
    }
  }
  return 0;
}

}  // namespace

TEST(VioudpMessage, NetemLinkDeliversEveryMessageOnceAndIntact) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(exchange_under_netem());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == NETEM_SKIP)
    GTEST_SKIP() << "netem is not available here (needs root, a network namespace and the kernel's sch_netem)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step";
}
