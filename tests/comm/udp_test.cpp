// Datagram ports: unicast over loopback, the broadcast switch, the
// receive time-out, refused groups and absent ports; multicast in a
// network namespace the test makes (skipped where the machine does not
// allow one).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "qz/comm.h"

namespace {

// A UDP port nobody uses at the moment (the kernel's choice).
u16 free_udp_port(int family = AF_INET) {
  int fd = socket(family, SOCK_DGRAM, 0);
  sockaddr_storage ss{};
  socklen_t sl = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  ss.ss_family = static_cast<sa_family_t>(family);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), sl) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                           : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

int sockopt_int(const comm_udp_port& p, int level, int opt) {
  int v = -1;
  socklen_t l = sizeof v;
  if (getsockopt(static_cast<int>(p.sock), level, opt, &v, &l) != 0) return -2;
  return l == 1 ? static_cast<u8>(v) : v;
}

struct PortGuard {
  comm_udp_port p{};
  PortGuard() { p.sock = -1; }
  ~PortGuard() {
    if (p.sock >= 0) comm_udp_port_destory(&p);
  }
};

TEST(UdpTest, LoopbackUnicastWithTheSender) {
  struct Case {
    const char* host;
    int family;
  } cases[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    u16 port_no = free_udp_port(c.family);
    if (port_no == 0) continue;  // no IPv6 on this machine
    PortGuard rx, tx;
    ASSERT_EQ(comm_udp_recv_port_init_not_null(&rx.p, c.host, port_no), 0);
    ASSERT_EQ(comm_udp_send_port_init(&tx.p, c.host, port_no, 0, 1), 0);
    EXPECT_EQ(tx.p.multicast, 0);
    const char msg[] = "datagram one";
    ASSERT_EQ(comm_udp_sendto(&tx.p, msg, sizeof msg), static_cast<i32>(sizeof msg));
    char buf[64];
    i32 len = 0;
    u32 sender = 0xDEADBEEF;
    ASSERT_EQ(comm_udp_recvfrom_ret_ip(&rx.p, &len, &sender, buf, sizeof buf), static_cast<i32>(sizeof msg));
    EXPECT_EQ(len, static_cast<i32>(sizeof msg));
    EXPECT_STREQ(buf, msg);
    EXPECT_EQ(sender, c.family == AF_INET ? 0x7F000001u : 0u);
    // Whole datagrams: a second send is a second receive.
    ASSERT_EQ(comm_udp_sendto(&tx.p, "xy", 2), 2);
    EXPECT_EQ(comm_udp_recvfrom(&rx.p, &len, buf, sizeof buf), 2);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(comm_udp_port_destory(&tx.p), 0);
    EXPECT_EQ(tx.p.sock, -1);
  }
}

// A datagram longer than the buffer is not handed on cut short: the
// receive fails with EMSGSIZE, and the next datagram is whole again.
TEST(UdpTest, DatagramLongerThanTheBufferIsRefused) {
  u16 port_no = free_udp_port();
  ASSERT_NE(port_no, 0);
  PortGuard rx, tx;
  ASSERT_EQ(comm_udp_recv_port_init_not_null(&rx.p, "127.0.0.1", port_no), 0);
  ASSERT_EQ(comm_udp_send_port_init(&tx.p, "127.0.0.1", port_no, 0, 1), 0);
  const std::string big(4000, 'd');
  char buf[100];
  i32 len = 0;
  u32 sender = 7;
  ASSERT_EQ(comm_udp_sendto(&tx.p, big.data(), static_cast<u32>(big.size())), 4000);
  errno = 0;
  EXPECT_EQ(comm_udp_recvfrom_ret_ip(&rx.p, &len, &sender, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(sender, 0u);
  // Exactly the buffer's size still fits.
  ASSERT_EQ(comm_udp_sendto(&tx.p, big.data(), sizeof buf), static_cast<i32>(sizeof buf));
  EXPECT_EQ(comm_udp_recvfrom(&rx.p, &len, buf, sizeof buf), static_cast<i32>(sizeof buf));
  EXPECT_EQ(len, static_cast<i32>(sizeof buf));
  ASSERT_EQ(comm_udp_sendto(&tx.p, big.data(), sizeof buf + 1), static_cast<i32>(sizeof buf + 1));
  EXPECT_EQ(comm_udp_recvfrom(&rx.p, &len, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EMSGSIZE);
}

TEST(UdpTest, EveryAddressPortReceivesAndBroadcastSwitch) {
  u16 port_no = free_udp_port();
  ASSERT_NE(port_no, 0);
  PortGuard rx, tx, mc;
  ASSERT_EQ(comm_udp_recv_port_init_null(&rx.p, nullptr, port_no, 0, 1), 0);
  EXPECT_EQ(rx.p.multicast, 0);
  ASSERT_EQ(comm_udp_send_port_init(&tx.p, "127.0.0.1", static_cast<i32>(port_no), 0, 1), 0);
  EXPECT_EQ(sockopt_int(tx.p, SOL_SOCKET, SO_BROADCAST), 0);
  ASSERT_EQ(comm_udp_broadcast(&tx.p, "b", 1), 1);
  EXPECT_EQ(sockopt_int(tx.p, SOL_SOCKET, SO_BROADCAST), 1);
  char buf[8];
  i32 len = 0;
  EXPECT_EQ(comm_udp_recvfrom(&rx.p, &len, buf, sizeof buf), 1);

  // A multicast sending port carries the time-to-live and is never
  // switched to broadcast.
  ASSERT_EQ(comm_udp_send_port_init(&mc.p, "127.0.0.1", static_cast<i32>(port_no), 1, 7), 0);
  EXPECT_EQ(mc.p.multicast, 1);
  EXPECT_EQ(sockopt_int(mc.p, IPPROTO_IP, IP_MULTICAST_TTL), 7);
  ASSERT_EQ(comm_udp_broadcast(&mc.p, "m", 1), 1);
  EXPECT_EQ(sockopt_int(mc.p, SOL_SOCKET, SO_BROADCAST), 0);
  EXPECT_EQ(comm_udp_recvfrom(&rx.p, &len, buf, sizeof buf), 1);
}

TEST(UdpTest, SilentReceiveTimesOutAfterAboutASecond) {
  u16 port_no = free_udp_port();
  ASSERT_NE(port_no, 0);
  PortGuard rx;
  ASSERT_EQ(comm_udp_recv_port_init_not_null(&rx.p, "127.0.0.1", port_no), 0);
  char buf[8];
  i32 len = 99;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(comm_udp_recvfrom(&rx.p, &len, buf, sizeof buf), -1);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(len, -1);
  EXPECT_GE(s, 0.9);
  EXPECT_LT(s, 30.0);
}

TEST(UdpTest, RefusedSetUpsReturnOne) {
  u16 port_no = free_udp_port();
  ASSERT_NE(port_no, 0);
  u16 other = free_udp_port();
  ASSERT_NE(other, 0);
  PortGuard a, b, c, d, e, f;
  EXPECT_EQ(comm_udp_send_port_init(&a.p, "localhost", static_cast<i32>(port_no), 0, 1), 1);  // not numeric
  EXPECT_EQ(a.p.sock, -1);
  EXPECT_EQ(comm_udp_recv_port_init_not_null(&b.p, "no.such.host", port_no), 1);
  EXPECT_EQ(comm_udp_recv_port_init_null(&c.p, "255.255.255.255", other, 1, 1), 1);
  EXPECT_EQ(c.p.multicast, 0);
  EXPECT_EQ(comm_udp_port_destory(&c.p), 0);
  EXPECT_EQ(comm_udp_recv_port_init_null(&d.p, "239.1.2", other, 1, 1), 1);
  // The port is taken: both receiving forms refuse the bind.
  ASSERT_EQ(comm_udp_recv_port_init_not_null(&e.p, "0.0.0.0", port_no), 0);
  EXPECT_EQ(comm_udp_recv_port_init_not_null(&f.p, "127.0.0.1", port_no), 1);
  EXPECT_GE(f.p.sock, 0);  // released by destory
  EXPECT_EQ(comm_udp_port_destory(&f.p), 0);
  EXPECT_EQ(comm_udp_recv_port_init_null(&f.p, nullptr, port_no, 0, 1), 1);
}

TEST(UdpTest, AbsentPorts) {
  char buf[4];
  i32 len = 42;
  u32 sender = 5;
  EXPECT_EQ(comm_udp_send_port_init(nullptr, "127.0.0.1", 9, 0, 1), 1);
  EXPECT_EQ(comm_udp_recv_port_init_not_null(nullptr, "127.0.0.1", 9), 1);
  EXPECT_EQ(comm_udp_recv_port_init_null(nullptr, "239.1.1.1", 9, 1, 1), 1);
  EXPECT_EQ(comm_udp_port_destory(nullptr), 0);
  EXPECT_EQ(comm_udp_sendto(nullptr, "x", 1), -1);
  EXPECT_EQ(comm_udp_broadcast(nullptr, "x", 1), -1);
  EXPECT_EQ(comm_udp_recvfrom(nullptr, &len, buf, sizeof buf), 1);
  EXPECT_EQ(len, 42);
  EXPECT_EQ(comm_udp_recvfrom_ret_ip(nullptr, &len, &sender, buf, sizeof buf), 1);
  EXPECT_EQ(sender, 0u);
}

// --- multicast in a network namespace of its own -------------------------

constexpr int SKIP = 77;

bool lo_up(int fd) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return false;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
  return ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
}

bool route_224_on_lo(int fd) {
  rtentry rt{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
  dst->sin_family = AF_INET;
  dst->sin_addr.s_addr = htonl(0xE0000000);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = htonl(0xF0000000);
  rt.rt_flags = RTF_UP;
  char dev[] = "lo";
  rt.rt_dev = dev;
  return ioctl(fd, SIOCADDRT, &rt) == 0;
}

// Runs in a child: 0 passed, SKIP when no namespace can be made, else the
// number of the step that failed.
int multicast_in_namespace() {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return SKIP;
  int ctl = socket(AF_INET, SOCK_DGRAM, 0);
  if (ctl < 0 || !lo_up(ctl)) return SKIP;
  const u32 port_no = 41234;
  const char group[] = "239.7.7.7";
  comm_udp_port rx{};
  // No route for the group yet: the join is refused.
  if (comm_udp_recv_port_init_null(&rx, group, port_no, 1, 1) != 1) return 10;
  comm_udp_port_destory(&rx);
  if (!route_224_on_lo(ctl)) return SKIP;
  if (comm_udp_recv_port_init_null(&rx, group, port_no, 1, 3) != 0) return 11;
  if (rx.multicast != 1) return 12;
  in_addr want{};
  inet_pton(AF_INET, group, &want);
  if (std::memcmp(rx.membership, &want, 4) != 0) return 13;
  comm_udp_port tx{};
  if (comm_udp_send_port_init(&tx, group, static_cast<i32>(port_no), 1, 1) != 0) return 14;
  if (comm_udp_sendto(&tx, "group hello", 11) != 11) return 15;
  char buf[32];
  i32 len = 0;
  u32 sender = 0;
  if (comm_udp_recvfrom_ret_ip(&rx, &len, &sender, buf, sizeof buf) != 11 || len != 11) return 16;
  if (std::memcmp(buf, "group hello", 11) != 0) return 17;
  // (The sender is 0.0.0.0 here: the host-scope 127.0.0.1 is no source
  // for the group's route, so the sender's address is checked by the
  // unicast test.)
  if (comm_udp_port_destory(&rx) != 0) return 19;  // leaves the group, closes
  if (comm_udp_port_destory(&tx) != 0) return 20;
  return 0;
}

TEST(UdpTest, MulticastInANetworkNamespace) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(multicast_in_namespace());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == SKIP) GTEST_SKIP() << "no network namespace with a multicast route on this machine";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step";
}

}  // namespace
