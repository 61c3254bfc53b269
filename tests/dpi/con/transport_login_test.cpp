// Login and a query over the message transports of the loopback peer:
// reliable UDP (protocol 1, single and multi mode, also through a man in
// the middle) and System V IPC (protocol 2, keys under a QZ_HOME of the
// test's own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/vioudp.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "qz/comm.h"
#include "dpi/demo_cells.h"
#include "peer_demo.h"
#include "support/temp_dir.h"

namespace {

using relay_clock = std::chrono::steady_clock;
using dgram = std::vector<uint8_t>;

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int loopback_socket(sockaddr_in* at) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  *at = {};
  at->sin_family = AF_INET;
  at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof *at;
  if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(at), sizeof *at) != 0 ||
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(at), &n) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A man in the middle of one reliable-UDP connection: the client sends its
// connect request to the relay's port, the relay hands it on to the peer
// and answers with the peer's reply from a socket of its own, so every
// datagram of the connection passes through it.  `tamper` sees each one
// (towards the server or the client) and may change it, drop it (false)
// or put others on the way.  Once `cut` is set the relay passes nothing
// from the server (and, with `cut_requests`, nothing from the client) and
// sends the client `junk` every 20 ms instead, until `junk_until`.
struct UdpRelay {
  int lsn = -1, up = -1, down = -1;
  sockaddr_in lsn_at{}, peer_at{}, server_at{}, client_at{};
  bool linked = false;
  uint8_t window = 0;  // the window the peer agreed
  using tamper_fn = std::function<bool(const UdpRelay& r, bool to_server, dgram& d, std::vector<dgram>* extra)>;
  const tamper_fn tamper;
  std::atomic<bool> cut{false};
  bool cut_requests = false;
  dgram junk;
  relay_clock::time_point junk_until;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> last_seen{0};  // when a datagram last came, in ms of relay_clock
  std::thread t;

  explicit UdpRelay(int peer_port, tamper_fn t_fn = {}) : tamper(std::move(t_fn)) {
    sockaddr_in up_at{};
    lsn = loopback_socket(&lsn_at);
    up = loopback_socket(&up_at);
    peer_at.sin_family = AF_INET;
    peer_at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer_at.sin_port = htons(static_cast<uint16_t>(peer_port));
    t = std::thread([this] { run(); });
  }
  // What is on the way (the last acknowledgement, the client's disconnect)
  // still passes: an uncut relay ends once nothing came for 50 ms.
  ~UdpRelay() {
    const auto until = relay_clock::now() + std::chrono::seconds(1);
    while (!cut && relay_clock::now() < until && now_ms() - last_seen.load() < 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    t.join();
    for (int fd : {lsn, up, down})
      if (fd >= 0) ::close(fd);
  }
  static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(relay_clock::now().time_since_epoch()).count();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(ntohs(lsn_at.sin_port)); }
  void to(bool server, const dgram& d) {
    if (server)
      ::sendto(up, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&server_at), sizeof server_at);
    else
      ::send(down, d.data(), d.size(), 0);
  }
  void pass(bool to_server, dgram d) {
    std::vector<dgram> extra;
    const bool keep = !tamper || tamper(*this, to_server, d, &extra);
    for (const dgram& e : extra) to(to_server, e);
    if (keep) to(to_server, d);
  }
  void run() {
    uint8_t buf[2048];
    auto last_junk = relay_clock::now();
    while (!stop) {
      pollfd p[3] = {{lsn, POLLIN, 0}, {up, POLLIN, 0}, {down, POLLIN, 0}};
      ::poll(p, down >= 0 ? 3 : 2, 5);
      if ((p[0].revents & POLLIN) != 0) {  // the connect request
        socklen_t n = sizeof client_at;
        const ssize_t k = ::recvfrom(lsn, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client_at), &n);
        if (k > 0) ::sendto(up, buf, static_cast<size_t>(k), 0, reinterpret_cast<sockaddr*>(&peer_at), sizeof peer_at);
      }
      if ((p[1].revents & POLLIN) != 0) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t k = ::recvfrom(up, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (k > 0 && !linked) {  // the connect reply, from the peer's endpoint for this connection
          sockaddr_in down_at{};
          server_at = from;
          down = loopback_socket(&down_at);
          ::connect(down, reinterpret_cast<sockaddr*>(&client_at), sizeof client_at);
          if (k >= 67) window = buf[66];
          linked = true;
          ::send(down, buf, static_cast<size_t>(k), 0);
        } else if (k > 0 && !cut) {
          last_seen = now_ms();
          pass(false, dgram(buf, buf + k));
        }
      }
      if (down >= 0 && (p[2].revents & POLLIN) != 0) {
        const ssize_t k = ::recv(down, buf, sizeof buf, 0);
        if (k > 0) last_seen = now_ms();
        if (k > 0 && !(cut && cut_requests)) pass(true, dgram(buf, buf + k));
      }
      const auto now = relay_clock::now();
      if (cut && !junk.empty() && now < junk_until && now - last_junk >= std::chrono::milliseconds(20)) {
        ::send(down, junk.data(), junk.size(), 0);
        last_junk = now;
      }
    }
  }
};

// Protocol seconds of the reliable UDP transport shortened for one test.
struct UdpUnit {
  u32 saved = g_vioudp_unit_ms;
  explicit UdpUnit(u32 ms) { g_vioudp_unit_ms = ms; }
  ~UdpUnit() { g_vioudp_unit_ms = saved; }
};

// The detect settings of a test, put back after it.
struct DetectSettings {
  u8 saved_on = dpi_mdl_get_tcp_detect();
  u32 saved_limit = dpi_mdl_get_detect_timeout();
  u32 saved_idle = dpi_mdl_get_udp_max_idle();
  DetectSettings(u32 limit_s, u32 idle_s) {
    dpi_mdl_set_tcp_detect(1);
    dpi_mdl_set_detect_timeout(limit_s);
    dpi_mdl_set_udp_max_idle(idle_s);
  }
  ~DetectSettings() {
    dpi_mdl_set_tcp_detect(saved_on);
    dpi_mdl_set_detect_timeout(saved_limit);
    dpi_mdl_set_udp_max_idle(saved_idle);
  }
};

}  // namespace

struct TransportLogin : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  // A peer on the given transport with table T (ID 1..5).
  qzp::peer_server& open(bool udp, bool threaded = false) {
    qzp::peer_options po;
    po.lob64 = 1;
    po.threaded = threaded;
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    EXPECT_TRUE(udp ? p.start_udp() : p.start_ipc());
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back({int_cell(i)});
    demo->load("T", {{"ID", 7, 4, 0}}, rows);
    return p;
  }
  // SELECT of the whole table: the IDs fetched.
  std::vector<int> ids() {
    std::vector<int> out;
    if (stmt == nullptr && dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) return out;
    dpi_close_cursor(stmt);
    if (!DSQL_SUCCEEDED(dpi_exec_direct(stmt, sb("SELECT ID FROM T")))) {
      ADD_FAILURE() << text();
      return out;
    }
    sdint4 v = 0;
    slength ind = 0;
    dpi_bind_col(stmt, 1, DSQL_C_SLONG, &v, sizeof v, &ind);
    ulength n = 0;
    while (dpi_fetch(stmt, &n) == DSQL_SUCCESS) out.push_back(v);
    return out;
  }
  void end_session() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
};

TEST_F(TransportLogin, ReliableUdpInBothModes) {
  qzp::peer_server& p = open(true);
  const std::vector<int> want = {1, 2, 3, 4, 5};
  for (intptr_t mode : {1, 2}) {
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(mode), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    EXPECT_EQ(static_cast<dpi_con*>(con)->svr[0].cport->vio.kind, VIO_KIND_UDP);
    EXPECT_EQ(ids(), want) << mode;
    end_session();
  }
  EXPECT_TRUE(p.errors().empty());
}

// Small round trips over reliable UDP, one after another, as an
// application makes them: each (a statement allocated, a query executed,
// the statement freed) comes back at loopback speed.  When a side leaves a
// block of the next message unseen, the sender waits for its
// retransmission time-out (3 seconds at least) before the call goes on.
TEST_F(TransportLogin, ReliableUdpRoundTripsNeverWaitForARetransmission) {
  using clock = std::chrono::steady_clock;
  qzp::peer_server& p = open(true);
  constexpr int ROUNDS = 30;
  // Generous for a loaded machine, far below one retransmission time-out.
  constexpr auto CALL_LIMIT = std::chrono::milliseconds(1000);
  constexpr auto TOTAL_LIMIT = std::chrono::milliseconds(3000);
  for (intptr_t mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "single mode" : "multi mode");
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(mode), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    const auto t0 = clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
      const auto r0 = clock::now();
      dhstmt h = nullptr;
      ASSERT_EQ(dpi_alloc_stmt(con, &h), DSQL_SUCCESS);
      EXPECT_EQ(dpi_exec_direct(h, sb("SELECT ID FROM T")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, h);
      EXPECT_EQ(dpi_free_stmt(h), DSQL_SUCCESS);
      const auto took = clock::now() - r0;
      // One stall is the fault; more rounds would only wait longer.
      ASSERT_LT(took, CALL_LIMIT) << "round " << i << " took "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    EXPECT_LT(clock::now() - t0, TOTAL_LIMIT);
    end_session();
  }
  EXPECT_TRUE(p.errors().empty());
}

// A man in the middle cuts a logged-in reliable-UDP link (the requests
// too, or only the replies) and sends the client a datagram that fits no
// message every 20 ms.  With DPI_TCP_DETECT on, DETECT_TIMEOUT 1 and
// UDP_MAX_IDLE 5 the call fails with -70019 about a second after it
// began, in both modes: those datagrams renew nothing, and the detect
// settings bound the request's delivery and the reply's arrival as they
// bound a reply over TCP.  (The junk stops after 8 s: a call it held
// would still end, 39 protocol seconds later.)
TEST_F(TransportLogin, ReliableUdpCallIsBoundedByTheDetectSettings) {
  UdpUnit unit(100);
  DetectSettings detect(1, 5);
  qzp::peer_server& p = open(true, true);
  dgram junk(13 + 499, 'x');
  junk[0] = VIOUDP_DATA;
  put32(&junk[1], 0x40000000u);  // a number far from the link's
  put32(&junk[9], 1000);
  for (intptr_t mode : {1, 2}) {
    for (bool cut_requests : {true, false}) {
      SCOPED_TRACE(testing::Message() << (mode == 1 ? "single mode" : "multi mode")
                                      << (cut_requests ? ", requests cut" : ", replies cut"));
      UdpRelay relay(p.port());
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(1), 0), DSQL_SUCCESS);
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(mode), 0), DSQL_SUCCESS);
      ASSERT_EQ(login(relay.address()), DSQL_SUCCESS) << text();
      EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5}));
      dpi_close_cursor(stmt);
      relay.junk = junk;
      relay.junk_until = relay_clock::now() + std::chrono::seconds(8);
      relay.cut_requests = cut_requests;
      relay.cut = true;
      const auto t0 = relay_clock::now();
      EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT ID FROM T")), DSQL_ERROR);
      const auto took = relay_clock::now() - t0;
      EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), (std::vector<int>{DPI_ERR_NETWORK}));
      EXPECT_GE(took, std::chrono::milliseconds(900));
      EXPECT_LT(took, std::chrono::milliseconds(3000));
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
    }
  }
}

// A man in the middle puts a forged block on the way of a long reply in
// both modes: numbered just past the window the server may have out, with
// the reply's length and other text.  The client does not take it in the
// place it names, and the text comes back as the server sent it.
TEST_F(TransportLogin, ReliableUdpBlockOutsideItsWindowIsNotTaken) {
  qzp::peer_server& p = open(true, true);
  std::string value;
  for (size_t i = 0; i < 8000; ++i) value += static_cast<char>('a' + i % 26);
  demo->load("W", {{"S", 2, 8000, 0}}, {{text_cell(value)}});
  for (intptr_t mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "single mode" : "multi mode");
    std::atomic<int> forged{0};
    UdpRelay relay(p.port(), [&](const UdpRelay& r, bool to_server, dgram& d, std::vector<dgram>* extra) {
      const uint32_t w = r.window;
      if (to_server || d.size() < 13 || d[0] != VIOUDP_DATA || le32(&d[9]) < (w + 2) * 499 || forged != 0)
        return true;
      dgram f(13 + 499, 'Z');
      std::memcpy(f.data(), d.data(), 13);
      put32(&f[1], le32(&d[1]) + w);
      extra->push_back(f);
      ++forged;
      return true;
    });
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_UDP_FLAG, reinterpret_cast<void*>(mode), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(relay.address()), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT S FROM W")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
    std::vector<char> got(8001);
    slength ind = 0;
    EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, got.data(), static_cast<slength>(got.size()), &ind), DSQL_SUCCESS);
    EXPECT_EQ(ind, 8000);
    EXPECT_TRUE(std::string(got.data(), 8000) == value);
    EXPECT_EQ(forged.load(), 1);
    end_session();
  }
  EXPECT_TRUE(p.errors().empty());
}

TEST_F(TransportLogin, SystemVIpc) {
  TempDir home("qzipc");
  const char* old = std::getenv("QZ_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("QZ_HOME", home.path.c_str(), 1);
  {
    qzp::peer_server& p = open(false);
    const std::vector<int> want = {1, 2, 3, 4, 5};
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0), DSQL_SUCCESS);
      ASSERT_EQ(login("localhost"), DSQL_SUCCESS) << text();
      EXPECT_EQ(static_cast<dpi_con*>(con)->svr[0].cport->vio.kind, VIO_KIND_IPC);
      EXPECT_EQ(ids(), want);
      end_session();
    }
    EXPECT_TRUE(p.errors().empty());
    p.stop();
  }
  if (old != nullptr)
    setenv("QZ_HOME", saved.c_str(), 1);
  else
    unsetenv("QZ_HOME");
}

// RDMA (protocol 3) with the stand-in verbs and connection-manager
// libraries under QZ_HOME/bin; the peer listens through the library's
// listener.  Without the libraries the login fails and no RDMA library is
// left loaded.
TEST_F(TransportLogin, Rdma) {
  const char* old = std::getenv("QZ_HOME");
  const std::string saved = old != nullptr ? old : "";
  TempDir empty("qzrdma");
  setenv("QZ_HOME", empty.path.c_str(), 1);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(3), 0), DSQL_SUCCESS);
  EXPECT_EQ(login("127.0.0.1:5236"), DSQL_ERROR);
  const std::vector<int> lost = codes();
  setenv("QZ_HOME", QZT_RDMA_STUB_HOME, 1);
  {
    qzp::peer_options po;
    po.lob64 = 1;
    po.threaded = true;
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    ASSERT_TRUE(p.start_rdma());
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (int i = 1; i <= 5; ++i) rows.push_back({int_cell(i)});
    demo->load("T", {{"ID", 7, 4, 0}}, rows);
    const std::vector<int> want = {1, 2, 3, 4, 5};
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(3), 0), DSQL_SUCCESS);
      ASSERT_EQ(login("127.0.0.1:" + std::to_string(p.port())), DSQL_SUCCESS) << text() << [&] { std::string s; for (auto& e : p.errors()) s += e + "\n"; return s; }();
      EXPECT_EQ(static_cast<dpi_con*>(con)->svr[0].cport->vio.kind, VIO_KIND_RDMA);
      EXPECT_EQ(ids(), want);
      end_session();
    }
    EXPECT_TRUE(p.errors().empty());
    p.stop();
  }
  if (old != nullptr)
    setenv("QZ_HOME", saved.c_str(), 1);
  else
    unsetenv("QZ_HOME");
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost[0], DPI_ERR_CREATE_SOCKET) << lost[0];
}
