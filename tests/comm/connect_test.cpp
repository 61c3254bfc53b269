// TCP and Unix-socket connects: defaults, descriptors 0 to 2, the connect
// time-out against a full backlog, the error texts, the zone-id candidates
// of a link-local host, and the EINPROGRESS rule.
#include <sys/un.h>

#include <cerrno>

#include "comm/comm_zid.h"
#include "comm_test_util.h"
#include "support/temp_dir.h"

namespace {

// Every test starts with a newly initialised port and ends by disconnecting and then releasing it.
// A test may leave p connected, already disconnected or after a failed connect; the same teardown
// runs for all three, so the disconnect has to accept each of these states.
struct ConnectTest : ::testing::Test {
  qzenv env = qz_test::make_env();
  comm_port p{};
  void SetUp() override { comm_port_init(&p); }
  void TearDown() override {
    comm_server_disconnect_port(&p);
    comm_port_deinit(&env, &p);
  }
};

TEST_F(ConnectTest, EmptyHostAndPortZeroReachTheDefaults) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Address reuse lets the bind succeed while connections of an earlier run on this fixed port are
  // still in TIME_WAIT. Without it a quick second run could be skipped.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5236);
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    GTEST_SKIP() << "127.0.0.1:5236 is taken on this machine";
  }
  listen(fd, 4);
  // An empty host and port 0 mean "not given". The port must record the values put in their place,
  // so the checks below look for the address and number, not for the arguments.
  EXPECT_EQ(comm_server_connect_port(&env, &p, "", 0), 1) << p.err_text;
  EXPECT_STREQ(p.peer_host, "127.0.0.1");
  EXPECT_EQ(p.peer_port, 5236);
  EXPECT_EQ(p.err_code, 0);
  // The kernel finishes a loopback handshake from the listen queue, so the connect above returns
  // before accept is called and one thread is enough. Getting a socket here shows that the
  // connection reached this listener.
  int s = accept(fd, nullptr, nullptr);
  EXPECT_GE(s, 0);
  close(s);
  close(fd);
}

// With descriptor 0 closed, the connect's first socket would take it: the
// standard descriptors stay unused, for TCP and for Unix sockets.
TEST_F(ConnectTest, StandardDescriptorsStayUnused) {
  Listener l;
  TempDir dir("qzt_comm_", TempDir::SOCKETS);
  std::string path = dir / "s.sock";
  int us = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  std::strcpy(ua.sun_path, path.c_str());
  ASSERT_EQ(bind(us, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
  listen(us, 4);

  // The duplicate keeps the original standard input so that it can be put back. Until dup2 does so
  // the results are only stored in locals; a fatal check in between would leave the rest of the
  // program without descriptor 0.
  int saved = dup(0);
  close(0);
  i32 tcp = comm_server_connect_port(&env, &p, "127.0.0.1", l.port);
  i64 tcp_fd = p.vio.fd;
  // F_GETFD fails on a descriptor that is not open, so true means that nothing is left on 0 once
  // the connect has returned.
  bool zero_free = fcntl(0, F_GETFD) == -1;
  comm_port u;
  // For a port of the Unix kind the host argument of the connect below carries the socket's path.
  comm_port_init_low(&u, VIO_KIND_UNIX);
  i32 unix_ok = comm_server_connect_port(&env, &u, path.c_str(), 0);
  i64 unix_fd = u.vio.fd;
  bool zero_free2 = fcntl(0, F_GETFD) == -1;
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(tcp, 1) << p.err_text;
  EXPECT_GT(tcp_fd, 2);
  EXPECT_TRUE(zero_free) << "the descriptor kept aside was closed again";
  EXPECT_EQ(unix_ok, 1) << u.err_text;
  EXPECT_GT(unix_fd, 2);
  EXPECT_TRUE(zero_free2);
  // TearDown handles p alone, so this second port is disconnected here.
  comm_server_disconnect_port(&u);
  close(us);
}

// A listener whose queue is full drops the handshake: the connect gives
// up after one time-out.
TEST_F(ConnectTest, FullBacklogFailsAfterOneTimeout) {
  Listener l(0);
  std::vector<int> fill;
  // The four connects are non-blocking and never accepted. Their results are ignored: one that
  // completes holds a place in the queue, one still in progress waits for it.
  for (int i = 0; i < 4; i++) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(l.port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fill.push_back(s);
  }
  // Gives the four handshakes time to settle. Without the pause the measured connect could still
  // find a free place and succeed.
  usleep(50000);
  p.connect_timeout_ms = 300;
  u32 t0 = qz_get_tick_count();
  EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", l.port), 0);
  u32 took = qz_get_tick_count_interval(t0, qz_get_tick_count());
  EXPECT_EQ(p.err_code, COMM_ERR_CONNECT);
  // With a limit of 300 ms the call must take 250 to 899 ms. The lower bound shows that it really
  // waited, with some room for the clock; the upper one that it did not go on for three time-outs
  // or for the kernel's much longer handshake retries.
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 900u);
  char want[128];
  // The expected number is EINPROGRESS, the state of a non-blocking connect that is still pending,
  // and not ETIMEDOUT.
  std::snprintf(want, sizeof want, "Can't connect to QZ server on '127.0.0.1' port(%d) errno(%d)", l.port, EINPROGRESS);
  EXPECT_STREQ(p.err_text, want);
  EXPECT_EQ(p.vio.kind, VIO_KIND_CLOSED);  // closed through the close operation
  // A closed transport stores 0 as its descriptor. That can stand for "none" because connects do
  // not hand out descriptors 0 to 2.
  EXPECT_EQ(p.vio.fd, 0);
  for (int s : fill) close(s);
}

TEST_F(ConnectTest, RefusedConnectReportsRow2003) {
  Listener l;
  // The port number is noted before the listener is closed. Nothing listens there afterwards, so
  // loopback refuses at once with ECONNREFUSED, which is 111 on Linux, instead of running into the
  // time-out.
  u16 dead = l.port;
  close(l.fd);
  // The descriptor is already closed and its number may go to a later socket, which a second close
  // would hit.
  l.fd = -1;
  p.tls = nullptr;
  EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", dead), 0);
  EXPECT_EQ(p.err_code, COMM_ERR_CONNECT);
  EXPECT_NE(std::string(p.err_text).find("errno(111)"), std::string::npos) << p.err_text;
  // A name that does not resolve reports only through the logs.
  comm_port q;
  comm_port_init(&q);
  EXPECT_EQ(comm_server_connect_port(&env, &q, "no-such-host.invalid", 5236), 0);
  // err_code stays 0 although the connect failed, so a caller has to judge by the return value.
  // The host is recorded all the same.
  EXPECT_EQ(q.err_code, 0);
  EXPECT_STREQ(q.peer_host, "no-such-host.invalid");
}

TEST_F(ConnectTest, UnixSocketFailures) {
  comm_port u;
  comm_port_init_low(&u, VIO_KIND_UNIX);
  // Switching the reports off does not suppress the result: err_code and err_text are still filled
  // in, as the checks below require.
  u.report_errors = 0;
  EXPECT_EQ(comm_server_connect_port(&env, &u, "/tmp/qzt-no-such.sock", 0), 0);
  EXPECT_EQ(u.err_code, COMM_ERR_CONNECT);
  EXPECT_STREQ(u.err_text, "Can't connect to local QZ server through socket '/tmp/qzt-no-such.sock' (2)");
  EXPECT_EQ(u.vio.fd, 0);
  // 108 characters do not fit the address: refused, never cut.
  std::string longp = "/tmp/" + std::string(103, 'x');
  ASSERT_EQ(longp.size(), 108u);
  // sun_path holds 108 bytes on Linux, the closing NUL included. The path has 5 + 103 = 108
  // characters, so the NUL has no room and the error is 36, ENAMETOOLONG.
  EXPECT_EQ(comm_unix_socket_server_connect(&u, longp.c_str(), 0), 0);
  EXPECT_EQ(u.err_code, COMM_ERR_CONNECT);
  EXPECT_NE(std::string(u.err_text).find("(36)"), std::string::npos) << u.err_text;
  // One character less: 5 + 102 = 107 and the NUL make exactly 108. This path passes the length
  // check and fails later with 2, ENOENT, because no such socket exists.
  std::string fits = "/tmp/" + std::string(102, 'x');
  EXPECT_EQ(comm_unix_socket_server_connect(&u, fits.c_str(), 0), 0);
  EXPECT_NE(std::string(u.err_text).find("(2)"), std::string::npos) << u.err_text;
}

// The zone ids of a link-local host, through the resolver and connect of
// the system-call table: every candidate resolves to loopback; the one on
// "eth0" reaches a closed port.
struct ZoneSeam {
  // The system-call table takes plain function pointers, which cannot carry state, so the seam
  // keeps its state in function-local statics. It outlives a test step; names must be cleared
  // before each connect that is to be checked.
  static std::vector<std::string>& names() {
    static std::vector<std::string> v;
    return v;
  }
  static u16& good_port() {
    static u16 p = 0;
    return p;
  }
  static u16& dead_port() {
    static u16 p = 0;
    return p;
  }
  // Records the name asked for, then resolves loopback in its place. The zone picks the port:
  // "%eth1" gives the good one, another zone the dead one, and a name without a zone keeps the
  // service it came with.
  static int resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    names().push_back(node);
    std::string n(node);
    const char* port_text = service;
    char buf[8];
    if (n.find('%') != std::string::npos) {
      std::snprintf(buf, sizeof buf, "%d", n.find("%eth1") != std::string::npos ? good_port() : dead_port());
      port_text = buf;
    }
    return getaddrinfo("127.0.0.1", port_text, hints, res);
  }
};

TEST_F(ConnectTest, LinkLocalHostTriesTheZoneIdsInOrderAndRemembersTheOneThatWorked) {
  Listener good;
  Listener dead_l;
  u16 dead = dead_l.port;
  close(dead_l.fd);
  dead_l.fd = -1;
  ZoneSeam::names().clear();
  ZoneSeam::good_port() = good.port;
  ZoneSeam::dead_port() = dead;
  SysfnGuard g;
  g_comm_sysfn.getaddrinfo = ZoneSeam::resolve;
  // The list has a blank after the comma, yet the second candidate below is "fe80::1%eth1", so the
  // blank must not become part of the zone id.
  comm_zid_adapt* zid = comm_zid_adapt_create(&env, 0, "eth0, eth1");
  ASSERT_NE(zid, nullptr);
  // The eth0 candidate is refused at the dead port, then eth1 connects. Port 7 is never contacted,
  // since the seam replaces it for names with a zone.
  EXPECT_EQ(comm_server_connect_port_inner(&env, &p, "fe80::1", 7, zid), 1) << p.err_text;
  EXPECT_EQ(ZoneSeam::names(), (std::vector<std::string>{"fe80::1%eth0", "fe80::1%eth1"}));
  EXPECT_STREQ(p.peer_host, "fe80::1%eth1");
  comm_server_disconnect_port(&p);

  ZoneSeam::names().clear();
  comm_port_init(&p);
  EXPECT_EQ(comm_server_connect_port_inner(&env, &p, "FE80::1", 7, zid), 1);
  // A single lookup shows that eth0 was skipped. The record is matched without regard to case, but
  // the name passed on keeps the caller's spelling.
  EXPECT_EQ(ZoneSeam::names(), (std::vector<std::string>{"FE80::1%eth1"}));  // remembered, any case
  comm_server_disconnect_port(&p);

  // A host with its own zone id is used as it is.
  ZoneSeam::names().clear();
  comm_port_init(&p);
  comm_server_connect_port_inner(&env, &p, "fe80::2%eth1", 7, zid);
  EXPECT_EQ(ZoneSeam::names(), (std::vector<std::string>{"fe80::2%eth1"}));
  comm_server_disconnect_port(&p);

  // When every zone id fails, the last candidate is reported.
  ZoneSeam::good_port() = dead;
  ZoneSeam::names().clear();
  comm_port_init(&p);
  // Both zones now lead to the dead port. The host is a new one, so no remembered zone id shortens
  // the list and both candidates are tried.
  EXPECT_EQ(comm_server_connect_port_inner(&env, &p, "fe80::3", 7, zid), 0);
  EXPECT_EQ(ZoneSeam::names().size(), 2u);
  EXPECT_NE(std::string(p.err_text).find("'fe80::3%eth1'"), std::string::npos) << p.err_text;
  comm_zid_adapt_free(&env, zid);
}

struct InProgressSeam {
  static int& left() {
    static int n = 0;
    return n;
  }
  static int connect(int fd, const sockaddr* a, socklen_t l) {
    // Each count left fails one call without touching the socket; at zero the real connect takes
    // over. With left() = 2 the third call is the first real one.
    if (left() > 0) {
      left()--;
      errno = EINPROGRESS;
      return -1;
    }
    return ::connect(fd, a, l);
  }
};

TEST_F(ConnectTest, InProgressIsRetriedOnlyWhenAllowed) {
  Listener l;
  SysfnGuard g;
  g_comm_sysfn.connect = InProgressSeam::connect;
  InProgressSeam::left() = 2;
  EXPECT_EQ(comm_inet_server_connect_port(&env, &p, "127.0.0.1", l.port, 1, 1, nullptr), 1) << p.err_text;
  comm_server_disconnect_port(&p);
  comm_port_init(&p);
  // Six failures must outlast the retries. Were a seventh attempt made, it would reach the
  // listener and the connect would succeed.
  InProgressSeam::left() = 6;
  EXPECT_EQ(comm_inet_server_connect_port(&env, &p, "127.0.0.1", l.port, 1, 1, nullptr), 0);
  EXPECT_EQ(p.err_code, COMM_ERR_CONNECT);
  comm_port_init(&p);
  InProgressSeam::left() = 1;
  // With the argument before the last at 0, a single EINPROGRESS is final, although the next
  // attempt would have succeeded.
  EXPECT_EQ(comm_inet_server_connect_port(&env, &p, "127.0.0.1", l.port, 1, 0, nullptr), 0);
}

TEST(HostAddr, DottedTextsAndNames) {
  EXPECT_EQ(comm_get_host_addr("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(comm_get_host_addr("localhost"), htonl(0x7F000001));
  EXPECT_EQ(comm_get_host_addr("no-such-host.invalid"), 0xFFFFFFFFu);
  EXPECT_EQ(comm_get_host_addr(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(comm_inet_init(), 1);
}

}  // namespace
