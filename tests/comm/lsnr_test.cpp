// Listeners and PROXY headers: binding, busy ports (the sleeps counted
// through the seam), the listen-poll-accept round, the descriptor limit in
// a child process, random ports, and PROXY headers built here from the
// published version 1 and 2 formats, alone and through the receive loop.
#include <sys/resource.h>
#include <sys/wait.h>

#include "comm/comm_lsnr.h"
#include "comm/comm_proxy.h"
#include "comm_test_util.h"
#include "qz/mem.h"
#include "support/elog_scratch.h"
#include "support/temp_dir.h"

namespace {

// Filled by record_sleep in place of real waiting, and cleared by each new SleepSeam, so a test
// reads only its own waits.
std::vector<u32> g_sleeps;
void record_sleep(u32 ms) { g_sleeps.push_back(ms); }

// The sleep hook is a plain function pointer and can carry no state, hence the global list.
// Undoing it in the destructor restores the real sleep even when a failed ASSERT leaves the test
// early.
struct SleepSeam {
  SleepSeam() {
    g_sleeps.clear();
    g_comm_lsnr_sleep = record_sleep;
  }
  ~SleepSeam() { g_comm_lsnr_sleep = os_thread_sleep; }
};

// Tests bind to port 0 and let the kernel choose, so the real port has to be read back from the
// socket. It is returned in host byte order. The storage type has room for either family.
u16 bound_port(int fd, std::string* addr = nullptr) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char text[INET6_ADDRSTRLEN] = "";
  u16 port = 0;
  if (ss.ss_family == AF_INET) {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &s4->sin_addr, text, sizeof text);
    port = ntohs(s4->sin_port);
  } else {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text);
    port = ntohs(s6->sin6_port);
  }
  if (addr != nullptr) *addr = text;
  return port;
}

// EXPECT_EQ on char pointers compares the pointers, not the text, so a good address must come back
// as the very pointer passed in, not as a copy.
TEST(Lsnr, CheckIpKeepsOnlyAddressesThatBindAsWritten) {
  const char* v4 = "10.1.2.3";
  const char* v6 = "fe80::1";
  EXPECT_EQ(comm_lsnr_check_ip(v4), v4);
  EXPECT_EQ(comm_lsnr_check_ip(v6), v6);
  // Without the cast the list would mix nullptr_t with const char* and its element type could not
  // be deduced.
  for (const char* none : {static_cast<const char*>(nullptr), "", "localhost", "LOCALHOST", "127.0.0.1",
                           "db.example.invalid", "10.1.2", "1.2.3.4.5"})
    EXPECT_EQ(comm_lsnr_check_ip(none), nullptr) << (none != nullptr ? none : "NULL");
}

TEST(Lsnr, InvalidTextIsLogged) {
  TempDir dir("qzt_lsnr_");
  mkdir((dir.path + "/log").c_str(), 0755);
  ElogScratchHost host(dir.path);
  elog_dll_var_init(1, 0, "qzt", "INST", 1, 1);
  EXPECT_EQ(comm_lsnr_check_ip("db.example.invalid"), nullptr);
  int n = 0;
  // Each matching line adds one, so a message logged twice fails the test just as a missing one
  // does.
  for (const std::string& l : ElogScratchHost::history())
    n += l.find("comm_lsnr_check_ip invalid ip [db.example.invalid]") != std::string::npos;
  EXPECT_EQ(n, 1);
}

// Seven tries have six gaps between them, so six sleeps are expected and none after the last try.
// Real sleeping would cost 6 * 2000 ms, or 12 seconds.
TEST(Lsnr, BusyPortIsTriedSevenTimesTwoSecondsApart) {
  SleepSeam seam;
  Listener busy(4, "0.0.0.0");
  // Both start at 7 so that the -1 checked below can only have been written by the failing call.
  i32 v4 = 7, v6 = 7;
  u32 l4 = 0, l6 = 0;
  EXPECT_EQ(comm_create_lsnr_sockets_low_ex(nullptr, busy.port, &v4, &v6, &l4, &l6, SOCK_STREAM, 0, 0),
            EC_INVALID_PORT);
  EXPECT_EQ(v4, -1);
  EXPECT_EQ(v6, -1);
  // With parentheses this is six elements of 2000; braces would make it the two elements 6 and
  // 2000.
  EXPECT_EQ(g_sleeps, std::vector<u32>(6, 2000));
}

// Only IPv4 results, so an IPv6 address fits none of them.
int v4_only(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  // The caller's hints are const, so the family is changed in a copy. They are dereferenced at
  // once and must not be null.
  addrinfo h = *hints;
  h.ai_family = AF_INET;
  return getaddrinfo(node, service, &h, res);
}

TEST(Lsnr, AnAddressOfNoResultFamilyFallsBackToAny) {
  SysfnGuard guard;
  g_comm_sysfn.getaddrinfo = v4_only;
  i32 v4 = -1, v6 = -1;
  u32 l4 = 0, l6 = 0;
  ASSERT_EQ(comm_create_lsnr_sockets_low_ex("::1", 0, &v4, &v6, &l4, &l6, SOCK_STREAM, 1, 1), 0);
  ASSERT_GE(v4, 0);
  EXPECT_EQ(v6, -1);
  EXPECT_EQ(l4, sizeof(sockaddr_in));
  std::string addr;
  bound_port(v4, &addr);
  EXPECT_EQ(addr, "0.0.0.0");
  EXPECT_NE(fcntl(v4, F_GETFD) & FD_CLOEXEC, 0);
  close(v4);
}

// One thread plays both ends. The order matters: the socket must be listening before the client
// connects, and select must run before is_set, which gives the descriptor and address length that
// accept needs.
TEST(Lsnr, ListenPollAcceptAndCheckTheNewConnection) {
  i32 v4 = -1, v6 = -1;
  u32 l4 = 0, l6 = 0;
  ASSERT_EQ(comm_create_lsnr_sockets_low_ex("127.0.0.1", 0, &v4, &v6, &l4, &l6, SOCK_STREAM, 0, 0), 0);
  ASSERT_GE(v4, 0);
  comm_lsnr_poll rec;
  ASSERT_EQ(comm_fdset_listen_socks(&rec, v4, v6, l4, l6), 1);
  EXPECT_EQ(rec.entry[0].fd, v4);
  // There is no IPv6 listener here, and poll skips an entry whose descriptor is negative.
  EXPECT_EQ(rec.entry[1].fd, -1);
  const u16 port = bound_port(v4);

  comm_port client{};
  comm_port_init(&client);
  qzenv env = qz_test::make_env();
  // This returns before anyone accepts, because the kernel completes the handshake and queues the
  // connection on the listening socket. That is why no second thread is needed.
  ASSERT_EQ(comm_server_connect_port(&env, &client, "127.0.0.1", port), 1);
  ASSERT_EQ(comm_fdset_select(&rec), 1);
  // -2 is neither a descriptor nor the -1 that is_set gives when nothing is waiting, so a value
  // left unwritten would show.
  i32 fd = -2;
  u32 len = 0;
  ASSERT_EQ(comm_fdset_is_set(&rec, &fd, &len), 1);
  EXPECT_EQ(fd, v4);
  EXPECT_EQ(len, l4);
  comm_port server{};
  ASSERT_EQ(comm_lsnr_accept_sock(&env, fd, len, &server), 1);
  EXPECT_EQ(server.tag, COMM_PORT_TAG);
  // The listener asked for no close-on-exec keeps none; the connection's
  // two ends are close-on-exec.
  EXPECT_EQ(fcntl(v4, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(port_fd(server), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(port_fd(client), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(check_new_connection(&server, 30, 0), 1);
  EXPECT_STREQ(server.vio.peer_ip, "127.0.0.1");
  // The peer port on the server side must equal the client's own local port, which also shows that
  // it is stored in host byte order.
  EXPECT_EQ(server.peer_port, bound_port(port_fd(client)));
  int keep = 0;
  socklen_t kl = sizeof keep;
  getsockopt(port_fd(server), SOL_SOCKET, SO_KEEPALIVE, &keep, &kl);
  EXPECT_EQ(keep, 1);
  // Nothing waiting: is_set says so.
  rec.entry[0].revents = 0;
  EXPECT_EQ(comm_fdset_is_set(&rec, &fd, &len), 0);
  // The descriptor from the earlier call must be overwritten, so a caller cannot accept on a stale
  // one.
  EXPECT_EQ(fd, -1);
  comm_server_disconnect_port(&client);
  comm_server_disconnect_port(&server);
  comm_port_deinit(&env, &client);
  comm_port_deinit(&env, &server);
  close(v4);
}

// The limit is lowered in a forked child so that the test process keeps its own. The child leaves
// by _exit, which skips the exit handlers and buffered output inherited from the parent. Codes 10
// to 13 tell which setup step failed, and 20 + r reports a wrong outcome of the accept.
TEST(Lsnr, FullDescriptorTableGivesNoConnectionAndSleeps) {
  pid_t pid = fork();
  if (pid == 0) {
    SleepSeam seam;
    i32 v4 = -1, v6 = -1;
    u32 l4 = 0, l6 = 0;
    if (comm_create_lsnr_sockets_low_ex("127.0.0.1", 0, &v4, &v6, &l4, &l6, SOCK_STREAM, 0, 0) != 0) _exit(10);
    if (listen(v4, 8) != 0) _exit(11);
    // The client socket has to exist and be connected before the limit drops, since it needs a
    // descriptor too.
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(bound_port(v4));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) _exit(12);
    // No descriptor above the highest in use may be opened now.
    rlimit lim{static_cast<rlim_t>(c + 1), static_cast<rlim_t>(c + 1)};
    // The kernel hands out the lowest free number, so every number below c is taken. If c is 5, a
    // limit of 6 allows only 0 to 5, and accept finds no free slot.
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(13);
    comm_port port{};
    i32 r = comm_lsnr_accept_sock(nullptr, v4, l4, &port);
    // Braces make this a list with the single element 1: exactly one sleep of 1 ms. The connection
    // stays queued, so a polling caller would otherwise be woken again at once.
    _exit(r == 0 && g_sleeps == std::vector<u32>{1} && port.tag == COMM_PORT_TAG ? 0 : 20 + r);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One draw could land in range by luck, so forty are made. The port starts at 0, so a call that
// succeeds without writing it fails the lower bound.
TEST(Lsnr, RandomPortsAreNeverBelowOneThousand) {
  for (int i = 0; i < 40; i++) {
    u16 port = 0;
    ASSERT_EQ(comm_get_rand_tcp_port(nullptr, &port), 0);
    EXPECT_GE(port, 1000);
    EXPECT_LT(port, 65535);
  }
}

// ---- PROXY headers ----------------------------------------------------------------------

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Builds a whole version 2 header around any address block, so tests can pair a block with a
// family or command it does not suit.
bytes v2(u8 ver_cmd, u8 fam, const bytes& addr) {
  static const u8 sig[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  bytes h(16 + addr.size(), 0);
  std::memcpy(h.data(), sig, 12);
  h[12] = ver_cmd;
  h[13] = fam;
  // The block length goes in high byte first: 36 bytes give 0 and 36, 300 would give 1 and 44. It
  // does not count the 16 fixed bytes.
  h[14] = static_cast<u8>(addr.size() >> 8);
  h[15] = static_cast<u8>(addr.size());
  for (size_t i = 0; i < addr.size(); i++) h[16 + i] = addr[i];
  return h;
}

// The command fills the low half of the byte: 1 gives 0x21 and 0 gives 0x20. A shorter len cuts
// the block before v2 writes its length, so the header is consistent and wrong only in being too
// small for its family.
bytes v2_tcp4(u8 cmd = 1, size_t len = 12) {
  bytes a = {192, 0, 2, 7, 198, 51, 100, 1, 0x1F, 0x90, 0x14, 0x74};
  a.resize(len, 0);
  return v2(static_cast<u8>(0x20 | cmd), 0x11, a);
}

// A len of 20 keeps the whole 16-byte source but cuts the destination, so a parser that checked
// only the source would wrongly take it.
bytes v2_tcp6(size_t len = 36) {
  bytes a(36, 0);
  const u8 src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  std::memcpy(a.data(), src, 16);
  a[16] = 0xFE;
  a[17] = 0x80;
  a.resize(len, 0);
  return v2(0x21, 0x21, a);
}

bytes first(const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// proxy_state starts at 1 and moves to 2 once the header is settled, whether taken, refused or
// found absent. It stays 1 while more bytes are needed. The trusted list is not part of the port,
// so TearDown clears it for later tests.
class Proxy : public ::testing::Test {
 protected:
  qzenv env = qz_test::make_env();
  comm_port port{};
  // Table tests call SetUp and TearDown by hand around each case, besides the framework's own
  // calls, so both must bear being repeated.
  void SetUp() override {
    comm_port_init(&port);
    port.vio.proxy_state = 1;
    std::strcpy(port.vio.peer_ip, "127.0.0.1");
    ASSERT_EQ(comm_proxy_set_trusted("10.0.0.0/8, 127.0.0.1"), 1);
  }
  void TearDown() override {
    comm_port_deinit(&env, &port);
    comm_proxy_set_trusted(nullptr);
  }
  // comm_proxy_protocol over data: its result, data after the call.
  i32 run(bytes* data) {
    u32 n = static_cast<u32>(data->size());
    i32 r = comm_proxy_protocol(&env, nullptr, &port, data->data(), &n);
    // The length goes in as the bytes held and comes out as the bytes left, so data then holds
    // only what follows the header.
    data->resize(n);
    return r;
  }
  std::string client() const { return port.vio.proxy_ip != nullptr ? port.vio.proxy_ip : "(none)"; }
};

// Result 0 means go on, 1 means more bytes are needed, -1 means refused. The incomplete version 2
// case has 20 of its 16 + 12 = 28 bytes, so it waits. The overlong version 1 line also lacks its
// end, but at 131 bytes it can no longer become valid and is refused.
TEST_F(Proxy, HeadersOfBothVersions) {
  struct Case {
    const char* what;
    bytes in;
    i32 result;
    const char* client;  // nullptr: none taken
    size_t left;         // bytes left in the buffer
  } cases[] = {
      {"v1 TCP4", text("PROXY TCP4 192.168.0.1 192.168.0.11 56324 443\r\nDATA"), 0, "192.168.0.1", 4},
      {"v1 TCP6", text("PROXY TCP6 2001:db8::1 2001:db8::2 4000 5236\r\n"), 0, "2001:db8::1", 0},
      {"v1 UNKNOWN", text("PROXY UNKNOWN\r\nxy"), 0, nullptr, 2},
      {"v1 UDP4", text("PROXY UDP4 192.168.0.1 192.168.0.11 56324 443\r\n"), -1, nullptr, 0},
      {"v1 CR without LF", text("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX\n"), -1, nullptr, 0},
      {"v1 no space after source", text("PROXY TCP4 1.2.3.4\r\n"), -1, nullptr, 0},
      {"v1 line over 107 bytes", text("PROXY TCP4 " + std::string(120, '1')), -1, nullptr, 0},
      {"v1 line unfinished", text("PROXY TCP4 192.168.0.1 19"), 1, nullptr, 25},
      {"v2 TCP4", v2_tcp4(), 0, "192.0.2.7", 0},
      {"v2 TCP6", v2_tcp6(), 0, "2001:db8::1234", 0},
      {"v2 LOCAL", v2_tcp4(0), -1, nullptr, 0},
      {"v2 UDP4", v2(0x21, 0x12, bytes(12, 1)), -1, nullptr, 0},
      {"v2 TCP4 block too short", v2_tcp4(1, 8), -1, nullptr, 0},
      {"v2 TCP6 block too short", v2_tcp6(20), -1, nullptr, 0},
      {"v2 incomplete", first(v2_tcp4(), 20), 1, nullptr, 20},
      {"too short to tell", text("PROXY TCP4 1"), 1, nullptr, 12},
      {"no header", make_msg(5, bytes(8, 9)), 0, nullptr, 76},
  };
  for (auto& c : cases) {
    SetUp();
    bytes data = c.in;
    EXPECT_EQ(run(&data), c.result) << c.what;
    EXPECT_EQ(client(), c.client != nullptr ? c.client : "(none)") << c.what;
    if (c.result >= 0) {
      EXPECT_EQ(data.size(), c.left) << c.what;
    }
    EXPECT_EQ(port.vio.proxy_state, c.result == 1 ? 1 : 2) << c.what;
    // What is left must be the tail of the input, moved to the front of the buffer. The case's own
    // copy was not passed to run and serves as the reference.
    if (c.result == 0 && c.left > 0) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), c.in.end() - static_cast<long>(c.left))) << c.what;
    }
    TearDown();
  }
}

// A version-1 line is taken only as the protocol writes it; the stored
// address is the parsed one, never the line's bytes.
TEST_F(Proxy, VersionOneLinesAreParsedWordByWord) {
  struct Case {
    std::string line;  // CR LF is added
    const char* client;  // nullptr: refused
  } cases[] = {
      {"PROXY TCP4 1.2.3.4 10.0.0.1 1 2", "1.2.3.4"},
      {"PROXY TCP4 255.255.255.255 0.0.0.0 65535 0", "255.255.255.255"},
      {"PROXY TCP6 ::1 ::2 0 65535", "::1"},
      {"PROXY TCP6 ::ffff:1.2.3.4 2001:db8::2 80 443", "::ffff:1.2.3.4"},
      {"PROXY TCP6 2001:DB8:0:0:0:0:0:1 ::2 80 443", "2001:db8::1"},
      {"PROXY UNKNOWN", "(none)"},
      {"PROXY UNKNOWN 1.2.3.4 5.6.7.8 1 2", "(none)"},
      // The line of the report: an address with a line break in it.
      {"PROXY TCP4 1.2.3.4\nFORGED:line 10.0.0.1 1 2", nullptr},
      {"PROXY TCP4 ../../etc/x%n 10.0.0.1 1 2", nullptr},
      {"PROXY TCP4 UNKNOWN 10.0.0.1 1 2", nullptr},
      {"PROXY UNKNOWNX", nullptr},
      {"PROXY TCP4 1.2.3 10.0.0.1 1 2", nullptr},
      {"PROXY TCP4 1.2.3.256 10.0.0.1 1 2", nullptr},
      {"PROXY TCP4 01.2.3.4 10.0.0.1 1 2", nullptr},
      {"PROXY TCP4 ::1 10.0.0.1 1 2", nullptr},          // not of the family
      {"PROXY TCP6 1.2.3.4 ::2 1 2", nullptr},
      {"PROXY TCP6 fe80::1%eth0 ::2 1 2", nullptr},       // no zone
      {"PROXY TCP4 1.2.3.4 10.0.0.x 1 2", nullptr},       // destination checked too
      {"PROXY TCP4 1.2.3.4 10.0.0.1 65536 2", nullptr},
      {"PROXY TCP4 1.2.3.4 10.0.0.1 1 99999", nullptr},
      {"PROXY TCP4 1.2.3.4 10.0.0.1 -1 2", nullptr},
      {"PROXY TCP4 1.2.3.4 10.0.0.1 01 2", nullptr},
      {"PROXY TCP4 1.2.3.4 10.0.0.1 1", nullptr},         // a port missing
      {"PROXY TCP4 1.2.3.4 10.0.0.1 1 2 3", nullptr},     // a word too many
      {"PROXY TCP4 1.2.3.4 10.0.0.1 1 2 ", nullptr},      // trailing blank
      {"PROXY TCP4  1.2.3.4 10.0.0.1 1 2", nullptr},      // double blank
      {"PROXY TCP4 1.2.3.4  10.0.0.1 1 2", nullptr},
      {"PROXY TCP4 1.2.3.4\t10.0.0.1 1 2", nullptr},
      {"PROXY  TCP4 1.2.3.4 10.0.0.1 1 2", nullptr},
      {"PROXY tcp4 1.2.3.4 10.0.0.1 1 2", nullptr},
      {"PROXY TCP4", nullptr},
  };
  for (const auto& c : cases) {
    SetUp();
    bytes data = text(c.line + "\r\nDATA");
    EXPECT_EQ(run(&data), c.client != nullptr ? 0 : -1) << c.line;
    EXPECT_EQ(client(), c.client != nullptr ? c.client : "(none)") << c.line;
    if (c.client != nullptr) {
      EXPECT_EQ(data, text("DATA")) << c.line;
    }
    EXPECT_EQ(port.vio.proxy_state, 2) << c.line;
    TearDown();
  }
  // The longest lines: 104 bytes of full IPv6 texts are taken; with
  // IPv4 tails the line passes the 107 bytes and is refused.
  const std::string a6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  const std::string longest = "PROXY TCP6 " + a6 + " " + a6 + " 65535 65535";
  // The sum is 11 for the prefix, 39 + 1 + 39 + 1 for the addresses and blanks, 11 for the ports
  // and 2 for CR LF.
  ASSERT_EQ(longest.size() + 2, 104u);
  SetUp();
  bytes data = text(longest + "\r\n");
  EXPECT_EQ(run(&data), 0);
  EXPECT_EQ(client(), a6);
  TearDown();
  SetUp();
  const std::string t4 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  data = text("PROXY TCP6 " + t4 + " " + t4 + " 65535 65535\r\n");
  EXPECT_EQ(run(&data), -1);
  TearDown();
  SetUp();
  // At 105 bytes this line is within the limit, so it is the leading zero of the port that gets it
  // refused.
  data = text("PROXY TCP6 " + a6 + " " + a6 + " 65535 065535\r\n");
  EXPECT_EQ(run(&data), -1);
  TearDown();
}

// The split falls between CR and LF, the hardest place. The first call must keep every byte and
// leave the state at 1, so that the caller can append the next read and call again.
TEST_F(Proxy, VersionOneLineInTwoReadsKeepsWhatFollows) {
  bytes data = text("PROXY TCP4 203.0.113.9 10.0.0.1 4000 5236\r");
  EXPECT_EQ(run(&data), 1);
  EXPECT_EQ(port.vio.proxy_state, 1);
  const bytes rest = text("\nSTARTUP");
  data.insert(data.end(), rest.begin(), rest.end());
  EXPECT_EQ(run(&data), 0);
  EXPECT_EQ(client(), "203.0.113.9");
  EXPECT_EQ(data, text("STARTUP"));
}

TEST_F(Proxy, OnlyTrustedPeersMaySendAHeader) {
  struct Case {
    const char* peer;
    i32 result;
  } cases[] = {{"127.0.0.1", 0}, {"10.200.3.4", 0}, {"::ffff:10.1.1.1", 0}, {"127.0.0.2", -1},
               {"11.0.0.1", -1}, {"::1", -1},       {"", -1}};
  for (const auto& c : cases) {
    SetUp();
    std::strcpy(port.vio.peer_ip, c.peer);
    bytes data = v2_tcp4();
    EXPECT_EQ(run(&data), c.result) << c.peer;
    EXPECT_EQ(port.vio.proxy_state, 2) << c.peer;
    TearDown();
  }
  EXPECT_EQ(comm_proxy_set_trusted("10.0.0.0/33"), 0);
  // One bad entry refuses the whole list, though the first address is valid.
  EXPECT_EQ(comm_proxy_set_trusted("10.0.0.1, host.example"), 0);
  EXPECT_EQ(comm_proxy_set_trusted("2001:db8::/32 192.0.2.0/24"), 1);
  // Nothing trusted: even a plain message fails on a PROXY port.
  comm_proxy_set_trusted("");
  SetUp();
  // SetUp has just put the default list back, so it must be emptied again here.
  comm_proxy_set_trusted("");
  bytes plain = make_msg(5, {});
  EXPECT_EQ(run(&plain), -1);
}

// Header and message go out in one write, so the loop may read both together and must hand over
// only the message, without the 16 + 36 header bytes before it.
TEST_F(Proxy, ReceiveLoopCutsTheHeaderAndRefusesOneThatCannotFit) {
  PortPair pp;
  pp.b.vio.proxy_state = 1;
  std::strcpy(pp.b.vio.peer_ip, "127.0.0.1");
  bytes msg = make_msg(7, bytes(100, 0x5A));
  msg.resize(msg.size() - 4);
  bytes wire = v2_tcp6();
  wire.insert(wire.end(), msg.begin(), msg.end());
  write_raw(port_fd(pp.a), wire.data(), wire.size());
  u8 area[4096];
  u8* buf = area;
  u32 len = 0;
  ASSERT_EQ(comm_inet_msg_recv(&pp.env, nullptr, &pp.b, &len, &buf, sizeof area, 6, 64), 1);
  // The result is read through buf, which the call takes by address and may change, and not
  // through area.
  EXPECT_EQ(bytes(buf, buf + len), msg);
  ASSERT_NE(pp.b.vio.proxy_ip, nullptr);
  EXPECT_STREQ(pp.b.vio.proxy_ip, "2001:db8::1234");
  EXPECT_EQ(pp.b.vio.proxy_state, 2);

  // A header whose address block is larger than the receive area.
  PortPair pq;
  pq.b.vio.proxy_state = 1;
  std::strcpy(pq.b.vio.peer_ip, "127.0.0.1");
  bytes big = v2(0x21, 0x11, bytes(200, 1));
  write_raw(port_fd(pq.a), big.data(), big.size());
  u8 small[256];
  buf = small;
  EXPECT_EQ(comm_inet_msg_recv(&pq.env, nullptr, &pq.b, &len, &buf, sizeof small, 6, 64), 0);
  // State 2 shows that the header was settled as refused; 1 would mean the port still waits for
  // more of it.
  EXPECT_EQ(pq.b.vio.proxy_state, 2);
}

}  // namespace
