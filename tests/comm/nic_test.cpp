// Interfaces, MAC addresses, ARP entries and the link-local zone-id order:
// on interfaces made by the test in a network namespace of its own (a veth
// pair; iproute2), and on a host made through the system-call table where
// the sandbox allows no namespace.
#include <sched.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>

#include "iface_seam.h"
#include "support/temp_dir.h"

namespace {

std::string join(char (*s)[COMM_NAME_SIZE], i32 n) {
  std::string out;
  for (i32 i = 0; i < n; i++) {
    if (i) out += ",";
    out += s[i];
  }
  return out;
}

std::string join_macs(char (*s)[COMM_MAC_SIZE], i32 n) {
  std::string out;
  for (i32 i = 0; i < n; i++) {
    if (i) out += ",";
    out += s[i];
  }
  return out;
}

std::string mac_for_peer(const char* peer) {
  vio_obj v{};
  auto* in = reinterpret_cast<sockaddr_in*>(v.peer_sa.bytes);
  in->sin_family = AF_INET;
  std::snprintf(v.peer_ip, sizeof v.peer_ip, "%s", peer);
  qz_vio_get_mac(&v);
  return v.mac;
}

// The facts the checks read, as key=value lines.
using facts = std::map<std::string, std::string>;

// What the transport sees of the current network, once the namespace or
// the seam is set up.
void observe(facts* f) {
  char s[COMM_ZID_MAX][COMM_NAME_SIZE];
  (*f)["zid"] = join(s, qz_vio_get_zid(s));
  (*f)["adapt"] = join(s, comm_zid_adapt_get_arr(1, "", s));
  char m[4][COMM_MAC_SIZE] = {};
  (*f)["mac3"] = join_macs(m, comm_get_mac(3, m));
  char one[1][COMM_MAC_SIZE] = {};
  (*f)["mac1"] = join_macs(one, comm_get_mac(1, one));
  char name[COMM_NAME_SIZE];
  i32 exact = -1;
  for (const char* ip : {"10.9.0.1", "10.9.0.77", "10.8.0.1"}) {
    qz_vio_get_eth_name_by_ip(ip, name, &exact);
    (*f)[std::string("eth ") + ip] = std::string(name) + "/" + std::to_string(exact);
  }
  char ips[4][COMM_IP_TEXT_SIZE];
  i32 got = 0;
  const char* subnets[] = {"10.9.1.9"};
  comm_get_nic_ip(1, nullptr, nullptr, 4, subnets, 1, ips, &got);
  std::string nic;
  for (i32 i = 0; i < got; i++) {
    if (i) nic += ",";
    nic += ips[i];
  }
  (*f)["nic"] = nic;
  comm_get_nic_ip(0, nullptr, nullptr, 4, subnets, 1, ips, &got);
  (*f)["nic0"] = std::to_string(got);
  (*f)["mac neighbour"] = mac_for_peer("10.9.0.5");
  (*f)["mac own"] = mac_for_peer("10.9.1.1");
  (*f)["mac loop"] = mac_for_peer("127.0.0.1");
  (*f)["mac unknown"] = mac_for_peer("10.7.0.1");
}

// The checks, the same in the namespace and on the seam's host.
void check(const facts& f) {
  EXPECT_EQ(f.at("zid"), "lo,qa,qb");
  EXPECT_EQ(f.at("adapt"), "lo,qa,qb");
  EXPECT_EQ(f.at("mac3"), "00:00:00:00:00:00,02:00:00:00:00:0A,02:00:00:00:00:0B");
  EXPECT_EQ(f.at("mac1"), "02:00:00:00:00:0A");  // the loopback's zeros give way
  EXPECT_EQ(f.at("eth 10.9.0.1"), "qa/1");
  EXPECT_EQ(f.at("eth 10.9.0.77"), "qa/0");
  EXPECT_EQ(f.at("eth 10.8.0.1"), "/0");
  EXPECT_EQ(f.at("nic"), "10.9.1.1,10.9.0.1");  // the given subnet first, no loopback
  EXPECT_EQ(f.at("nic0"), "0");
  EXPECT_EQ(f.at("mac neighbour"), "02:00:00:00:00:05");
  EXPECT_EQ(f.at("mac own"), "02:00:00:00:00:0A");
  EXPECT_EQ(f.at("mac loop"), "02:00:00:00:00:0A");
  EXPECT_EQ(f.at("mac unknown"), "");
}

// The link-local connect in the namespace: zone ids "lo" then "qb"; the
// server listens on fe80::100%qb.
void observe_link_local(facts* f) {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::100", &sa.sin6_addr);
  sa.sin6_scope_id = if_nametoindex("qb");
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 4) != 0) {
    (*f)["link"] = std::string("bind failed: ") + std::strerror(errno);
    return;
  }
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  qzenv env = qz_test::make_env();
  comm_zid_adapt* zid = comm_zid_adapt_create(&env, 0, "lo,qb");
  comm_port p;
  comm_port_init(&p);
  p.connect_timeout_ms = 1000;
  i32 ok = comm_server_connect_port_inner(&env, &p, "fe80::100", ntohs(sa.sin6_port), zid);
  (*f)["link"] = std::to_string(ok) + " " + p.peer_host;
  comm_server_disconnect_port(&p);
  char text[COMM_NAME_SIZE] = "fe80::100";
  comm_search_zid_from_lst(zid, text, "fe80::100");
  (*f)["remembered"] = text;
  comm_zid_adapt_free(&env, zid);
  close(s);
}

// Runs in a child: a network namespace with lo, a veth pair qa/qb, an ARP
// entry and a link-local address.  Exit 77 when no namespace can be made.
[[noreturn]] void namespace_child(int out_fd) {
  if (unshare(CLONE_NEWNET) != 0) _exit(77);
  const char* setup =
      "ip link set lo up && ip link add qb type veth peer name qa && "
      "ip link set qa address 02:00:00:00:00:0a && ip link set qb address 02:00:00:00:00:0b && "
      "ip addr add 10.9.0.1/24 dev qa && ip addr add 10.9.1.1/24 dev qb && "
      "ip link set qa up && ip link set qb up && "
      "ip neigh add 10.9.0.5 lladdr 02:00:00:00:00:05 dev qa nud permanent && "
      "ip -6 addr add fe80::100/64 dev qb nodad && "
      // The pair's carrier comes up asynchronously; a loaded machine may
      // take a while, and the link-local address is usable only then.
      "for i in $(seq 100); do ip -o link show qb | grep -q LOWER_UP && "
      "ip -o link show qa | grep -q LOWER_UP && break; sleep 0.05; done";
  if (std::system(setup) != 0) _exit(77);
  facts f;
  observe(&f);
  observe_link_local(&f);
  // The ARP table of the kernel when the ARP request fails.
  g_comm_sysfn.ioctl = [](int fd, unsigned long req, void* arg) -> int {
    if (req == SIOCGARP) return errno = ENXIO, -1;
    return ::ioctl(fd, req, arg);
  };
  f["mac arp table"] = mac_for_peer("10.9.0.5");
  std::string text;
  for (auto& kv : f) text += kv.first + "=" + kv.second + "\n";
  write_raw(out_fd, reinterpret_cast<const u8*>(text.data()), text.size());
  _exit(0);
}

bool run_in_namespace(facts* f) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    namespace_child(fds[1]);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    size_t eq = line.find('=');
    (*f)[line.substr(0, eq)] = line.substr(eq + 1);
    pos = nl + 1;
  }
  return true;
}

TEST(Interfaces, InANetworkNamespace) {
  facts f;
  if (!run_in_namespace(&f)) GTEST_SKIP() << "no network namespace here (unshare -n); the seam test covers it";
  check(f);
  EXPECT_EQ(f.at("mac arp table"), "02:00:00:00:00:05");
  EXPECT_EQ(f.at("link"), "1 fe80::100%qb");
  EXPECT_EQ(f.at("remembered"), "fe80::100%qb");
}

TEST(Interfaces, ThroughTheSeam) {
  SysfnGuard guard;
  TempDir dir("qzt_comm_");
  std::string arp = dir.put("arp",
                            "IP address       HW type     Flags       HW address            Mask     Device\n"
                            "10.9.0.55        0x1         0x2         02:00:00:00:00:55     *        qa\n"
                            "10.9.0.5         0x1         0x2         02:00:00:00:00:05     *        qa\n");
  IfaceSeam::ifaces() = {{"lo", "127.0.0.1", {0, 0, 0, 0, 0, 0}},
                         {"qa", "10.9.0.1", {2, 0, 0, 0, 0, 0x0A}},
                         {"qb", "10.9.1.1", {2, 0, 0, 0, 0, 0x0B}}};
  IfaceSeam::list_fails() = false;
  IfaceSeam::install();
  g_comm_sysfn.arp_path = arp.c_str();
  facts f;
  observe(&f);
  check(f);
  // The socket of the interface list cannot be made: nothing is listed.
  g_comm_sysfn.socket = [](int, int, int) { return errno = EMFILE, -1; };
  char s[COMM_ZID_MAX][COMM_NAME_SIZE];
  EXPECT_EQ(qz_vio_get_zid(s), 0);
  char m[1][COMM_MAC_SIZE];
  EXPECT_EQ(comm_get_mac(1, m), 0);
  char name[COMM_NAME_SIZE];
  i32 exact = 0;
  EXPECT_EQ(qz_vio_get_eth_name_by_ip("10.9.0.1", name, &exact), -1);
}

TEST(Interfaces, MacAddressesFromACommand) {
  char slots[4][18];
  i32 n = comm_get_mac_ex(4, slots, 3);
  for (i32 i = 0; i < n; i++) EXPECT_EQ(std::strlen(slots[i]), 17u) << slots[i];
}

}  // namespace

// The local address list's building array holds 1024 addresses and grows
// by 1024 when an address finds it full; its own call grows it again.
TEST(LocalAddresses, TheBuildingArrayGrowsWhenFull) {
  ASSERT_EQ(comm_localhost_init(), 0);
  for (int i = 1; i <= 1500; i++) {
    char text[32];
    std::snprintf(text, sizeof text, "fd00::%x", i);
    ASSERT_EQ(comm_localhost_add_ip(0, text), 0) << text;
  }
  EXPECT_EQ(comm_localhost_extend_buf(), 0);
  ASSERT_EQ(comm_localhost_add_ip(0, "fd00::ffff"), 0);
  comm_set_localhost();
  EXPECT_EQ(comm_is_local_ip("fd00::5dc"), 1);
  EXPECT_EQ(comm_is_local_ip("fd00::ffff"), 1);
  EXPECT_EQ(comm_is_local_ip("fd00::5dd"), 0);
  comm_localhost_destroy();
}
