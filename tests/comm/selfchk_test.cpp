// Network self-checks and registry messages: a fake ifconfig on PATH, the
// Internet checksum against its definition, the kernel answering the echo
// on loopback (and the check without raw-socket privilege), registry
// messages over socketpairs with zlib's CRC-32 as oracle, and a pty pair
// as serial line.
#include <sys/wait.h>
#include <termios.h>
#include <zlib.h>

#include <functional>

#include "comm_test_util.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

// ---- interface check -------------------------------------------------------------

struct FakeIfconfig {
  TempDir dir{"qzt_ifc_"};
  // An ifconfig printing out and exiting with code.
  void script(const std::string& out, int code = 0) {
    // The output goes through a file, so quotes, dollar signs or backslashes in it never meet the
    // shell's own quoting.
    dir.put("out.txt", out);
    // Both /bin/sh and /bin/cat are given in full because one test sets a PATH in which a plain
    // cat would not be found.
    dir.put("ifconfig", "#!/bin/sh\n/bin/cat '" + (dir / "out.txt") + "'\nexit " + std::to_string(code) + "\n");
    chmod((dir / "ifconfig").c_str(), 0755);
  }
};

// Each case feeds one ifconfig listing to the check. The name must be followed by a blank, and
// RUNNING counts only between the same blank lines as the name, before or after it.
TEST(NetCheck, RunningInTheSameParagraphAsTheName) {
  FakeIfconfig fake;
  // The temporary directory comes first, so its ifconfig hides a real one in the later
  // directories.
  EnvGuard path("PATH", fake.dir.path + ":/usr/bin:/bin");
  // lo has no RUNNING of its own but stands between paragraphs that do, so a search running over a
  // blank line would answer 1 for it.
  const std::string two =
      "eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55\n"
      "          UP BROADCAST RUNNING MULTICAST  MTU:1500\n"
      "\n"
      "eth01     Link encap:Ethernet\n"
      "          UP BROADCAST RUNNING\n"
      "\n"
      "lo        Link encap:Local Loopback\n"
      "          UP LOOPBACK  MTU:65536\n"
      "\n"
      "eth2 UP RUNNING\n";
  struct Case {
    const char* output;
    const char* iface;
    i32 answer;
  } cases[] = {
      {two.c_str(), "eth0", 1},
      {two.c_str(), "eth01", 1},
      {two.c_str(), "lo", 0},     // no RUNNING in its paragraph
      {two.c_str(), "eth2", 1},   // on the name line
      {two.c_str(), "eth9", 0},
      {"lo Link\n\n   RUNNING\n", "lo", 0},  // a blank line between them
      {"  RUNNING\nlo Link\n", "lo", 1},     // RUNNING first, same paragraph
      {"eth0: flags=4163<UP,RUNNING>\n", "eth0", 0},  // the name needs a blank after it
  };
  for (const auto& c : cases) {
    fake.script(c.output);
    // The text starts as "x" so that the empty string expected below proves the call cleared it,
    // for an answer of 0 as well as 1.
    char err[COMM_NET_CHECK_ERR_SIZE] = "x";
    EXPECT_EQ(comm_net_check(c.iface, err), c.answer) << c.iface << " in\n" << c.output;
    EXPECT_STREQ(err, "") << c.iface;
  }
}

TEST(NetCheck, FailuresCarryTheReasonAndThePath) {
  FakeIfconfig fake;
  {
    // No ifconfig anywhere on PATH: the shell's message.
    EnvGuard path("PATH", fake.dir.path);
    char err[COMM_NET_CHECK_ERR_SIZE];
    EXPECT_EQ(comm_net_check("eth0", err), 0);
    const std::string e = err;
    // rfind with position 0 tests for a prefix. The middle of the message is the shell's wording,
    // which differs between shells, so only fragments of it are looked for.
    EXPECT_EQ(e.rfind("comm_net_check failed, err_info: ", 0), 0u) << e;
    EXPECT_NE(e.find("ifconfig"), std::string::npos) << e;
    EXPECT_NE(e.find("not found"), std::string::npos) << e;
    EXPECT_NE(e.find(" Current PATH: " + fake.dir.path), std::string::npos) << e;
  }
  // Exit code 3 sits in the high byte of the wait status, 3 * 256 = 768, and that raw status is
  // the number in the expected message.
  fake.script("eth0 Link\n", 3);
  // The 200 added letters push PATH past 128 characters, so the message must cut it there and add
  // three dots. The script's directory still comes first and is found.
  const std::string long_path = fake.dir.path + ":" + std::string(200, 'p');
  EnvGuard path("PATH", long_path);
  char err[COMM_NET_CHECK_ERR_SIZE];
  EXPECT_EQ(comm_net_check("eth0", err), 0);
  EXPECT_EQ(std::string(err), "comm_net_check failed, err_info: pclose or subprocess exit failed, status = 768. "
                              "Current PATH: " +
                                  long_path.substr(0, 128) + "...");
}

TEST(NetCheck, PopenReadsAtMostLenBytes) {
  char buf[8];
  // The limit counts text only: three characters are kept and the terminator takes a fourth byte,
  // so a buffer needs one byte more than the length passed.
  EXPECT_EQ(nsvr_popen("printf abcdef", buf, 3), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(nsvr_popen("true", buf, 7), 0);
  EXPECT_STREQ(buf, "");
}

// ---- checksum and echo -------------------------------------------------------------

// RFC 1071 over big-endian words: the checksum's bytes as they go on the
// wire.
bytes rfc1071(const bytes& d) {
  u32 sum = 0;
  // An odd last byte is the high half of a word whose low half is zero. The longest input here,
  // 1033 bytes, makes 517 words, far too few to overflow 32 bits before the carries are folded.
  for (size_t i = 0; i < d.size(); i += 2) sum += (static_cast<u32>(d[i]) << 8) | (i + 1 < d.size() ? d[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const u16 c = static_cast<u16>(~sum);
  return {static_cast<u8>(c >> 8), static_cast<u8>(c)};
}

TEST(Icmp, ChecksumAgainstItsDefinition) {
  const bytes rfc_example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The oracle is tested before it judges anything: the four words add up to 0x2ddf0, folding the
  // carry gives 0xddf2, and the complement is 0x220d.
  EXPECT_EQ(rfc1071(rfc_example), (bytes{0x22, 0x0d}));
  std::mt19937 g(7);
  for (size_t n : {1u, 2u, 3u, 63u, 1032u, 1033u}) {
    bytes d(n);
    for (auto& b : d) b = static_cast<u8>(g());
    u16 ours = comm_icmp_checksum(d.data(), static_cast<u32>(n));
    u8 wire[2];
    // The returned value is compared as it lies in memory, not as a number, because a caller
    // stores it straight into the packet. This holds for either byte order of the host.
    std::memcpy(wire, &ours, 2);
    EXPECT_EQ(bytes(wire, wire + 2), rfc1071(d)) << n;
    if (n % 2 == 1) {
      bytes padded = d;
      padded.push_back(0);
      EXPECT_EQ(comm_icmp_checksum(padded.data(), static_cast<u32>(n + 1)), ours) << n;
    }
  }
  // With no data the sum is 0 and its complement 0xFFFF; the null pointer goes with a length of
  // zero.
  EXPECT_EQ(comm_icmp_checksum(nullptr, 0), 0xFFFF);
}

bool raw_sockets_allowed() {
  int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(Icmp, SelfLinkCheck) {
  // A check that cannot be made, for want of an address or because the name does not resolve,
  // answers 1, the same as a working link. Only a failed echo is meant to give 0.
  for (const char* cannot : {static_cast<const char*>(nullptr), "", "no-such-host.invalid"})
    EXPECT_EQ(comm_self_link_check(1000, cannot), 1) << (cannot != nullptr ? cannot : "NULL");
  EXPECT_EQ(comm_self_link_check(5000, "127.0.0.1"), 1);
  if (!raw_sockets_allowed()) GTEST_SKIP() << "no raw-socket privilege: the remaining answers are all 1";
  // An address of a documentation network, which nobody answers for: not
  // reachable within the time-out (or not even sent to).
  const u32 start = qz_get_tick_count();
  const i32 r = comm_self_link_check(1200, "198.51.100.7");
  // The bound is far looser than the time-out of 1200, so a slow machine passes while a check that
  // ignores its time-out does not.
  EXPECT_LT(qz_get_tick_count_interval(start, qz_get_tick_count()), 10000u);
  // Some networks' gateways answer every echo, even for that address.
  if (r == 1) GTEST_SKIP() << "this network answers for 198.51.100.7";
  EXPECT_EQ(r, 0);
}

TEST(Icmp, WithoutRawSocketPrivilegeTheAnswerIsOne) {
  if (geteuid() != 0) {
    EXPECT_EQ(comm_self_link_check(1000, "198.51.100.7"), raw_sockets_allowed() ? 0 : 1);
    return;
  }
  // Giving up root cannot be undone, so a child does it and the test process keeps its rights for
  // the tests that follow.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. _exit keeps
    // the child from running the parent's exit handlers or flushing its copied output.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    _exit(comm_self_link_check(1000, "198.51.100.7") == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The raw status tells the failures apart: 256 is a wrong answer from the check, 2560 a child
  // that could not drop its rights.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- registry messages ---------------------------------------------------------------

bytes registry_msg(size_t body, u16 version = 1, u8 seed = 1) {
  // The header is 14 bytes: total length at 0, version at 4, CRC at 10. The length includes the
  // header, so a body of 50 gives 64.
  bytes m(14 + body);
  put_u32(m.data(), static_cast<u32>(m.size()));
  put_u16(m.data() + 4, version);
  for (size_t i = 6; i < m.size(); i++) m[i] = static_cast<u8>(seed + i);
  // The fill loop has also run over the CRC field, so it is zeroed afterwards.
  put_u32(m.data() + 10, 0);
  return m;
}

// The CRC covers the whole message with its own field taken as zero. It works on a copy, so the
// caller's field stays as it was.
u32 zlib_crc(const bytes& m) {
  bytes z = m;
  put_u32(z.data() + 10, 0);
  return static_cast<u32>(crc32(0, z.data(), static_cast<uInt>(z.size())));
}

TEST(Registry, SentMessagesCarryTheCrcAndValidate) {
  PortPair pp;
  bytes m = registry_msg(50);
  // Sending writes the CRC into the caller's buffer, which is why m itself is compared with the
  // oracle and later with the bytes received.
  ASSERT_EQ(dcrs_msg_send(&pp.a, m.data(), static_cast<u32>(m.size())), 1);
  EXPECT_EQ(get_u32(m.data() + 10), zlib_crc(m));
  EXPECT_EQ(dcrs_msg_calc_crc(m.data(), 5), static_cast<u32>(crc32(0, m.data(), 5)));
  u8 buf[256];
  u32 got = 0;
  ASSERT_EQ(dcrs_msg_recv(&pp.env, &pp.b, buf, sizeof buf, &got), 1);
  EXPECT_EQ(bytes(buf, buf + got), m);

  struct Case {
    const char* what;
    std::function<void(bytes&)> change;
  } cases[] = {
      {"version 2", [](bytes& b) { put_u16(b.data() + 4, 2); }},
      {"length differs", [](bytes& b) { put_u32(b.data(), static_cast<u32>(b.size() + 1)); }},
      {"a flipped byte", [](bytes& b) { b[20] ^= 0x10; }},
  };
  for (const auto& c : cases) {
    bytes bad = m;
    c.change(bad);
    // The first two changes get a fresh CRC, so only the version or the length can cause the
    // refusal. The flipped byte keeps the old CRC, which must then fail.
    if (std::string(c.what) != "a flipped byte") put_u32(bad.data() + 10, zlib_crc(bad));
    EXPECT_EQ(dcrs_msg_is_valid(bad.data(), static_cast<u32>(bad.size())), 0) << c.what;
  }
  EXPECT_EQ(dcrs_msg_is_valid(m.data(), static_cast<u32>(m.size())), 1);
  EXPECT_EQ(get_u32(m.data() + 10), zlib_crc(m));  // the field is put back
  // One byte less than the header is refused, although the buffer holds a valid message.
  EXPECT_EQ(dcrs_msg_is_valid(m.data(), 13), 0);
}

TEST(Registry, WholeMessagesOfOneOrMoreReads) {
  PortPair pp;
  u8 buf[512];
  u32 got = 0;
  // Three in one write.
  bytes all;
  for (u8 i = 0; i < 3; i++) {
    // The messages are 24, 31 and 38 bytes long with different fills, so a lost or swapped one
    // shows in the 93 bytes compared.
    bytes m = registry_msg(10u + i * 7u, 1, i);
    all.insert(all.end(), m.begin(), m.end());
  }
  write_raw(port_fd(pp.a), all.data(), all.size());
  ASSERT_EQ(comm_inet_msg_recv_for_ecs(&pp.env, nullptr, &pp.b, 14, &got, buf, sizeof buf), 1);
  EXPECT_EQ(bytes(buf, buf + got), all);
  // The count is of receives, not messages: three messages taken by one call add 1.
  EXPECT_EQ(pp.b.recv_count, 1);
  EXPECT_EQ(pp.b.recv_bytes, static_cast<i64>(all.size()));

  // The second message's length split across reads.
  bytes m1 = registry_msg(20), m2 = registry_msg(30, 1, 9);
  bytes first = m1;
  // Only two of the four length bytes follow the first message, so the receive has to read on
  // before it can know where the second one ends.
  first.insert(first.end(), m2.begin(), m2.begin() + 2);
  write_raw(port_fd(pp.a), first.data(), first.size());
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_raw(port_fd(pp.a), m2.data() + 2, m2.size() - 2);
  });
  ASSERT_EQ(comm_inet_msg_recv_for_ecs(&pp.env, nullptr, &pp.b, 14, &got, buf, sizeof buf), 1);
  late.join();
  bytes both = m1;
  both.insert(both.end(), m2.begin(), m2.end());
  EXPECT_EQ(bytes(buf, buf + got), both);

  // A following message below the minimum ends the receive before it.
  bytes short_next = registry_msg(6);
  bytes tiny(8, 0);
  put_u32(tiny.data(), 8);
  short_next.insert(short_next.end(), tiny.begin(), tiny.end());
  write_raw(port_fd(pp.a), short_next.data(), short_next.size());
  ASSERT_EQ(comm_inet_msg_recv_for_ecs(&pp.env, nullptr, &pp.b, 14, &got, buf, sizeof buf), 1);
  // 14 + 6 = 20: the 8 bytes of the undersized message are not counted in the length.
  EXPECT_EQ(got, 20u);
}

TEST(Registry, LengthsBelowTheMinimumOrBeyondTheBufferFail) {
  struct Case {
    const char* what;
    u32 length;
  } cases[] = {{"below the minimum", 13}, {"zero", 0}, {"beyond the buffer", 300}};
  for (const auto& c : cases) {
    // Each case has its own pair, so bytes left unread by a refused receive cannot reach the next
    // one.
    PortPair pp;
    bytes m(20, 0x33);
    put_u32(m.data(), c.length);
    write_raw(port_fd(pp.a), m.data(), m.size());
    u8 buf[256];
    // 99 is a marker: a failing receive must itself set the length to 0.
    u32 got = 99;
    EXPECT_EQ(comm_inet_msg_recv_for_ecs(&pp.env, nullptr, &pp.b, 14, &got, buf, sizeof buf), 0) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
  }
  // A peer that closes before a whole length.
  PortPair pp;
  u8 two[2] = {1, 0};
  write_raw(port_fd(pp.a), two, 2);
  comm_server_disconnect_port(&pp.a);
  u8 buf[64];
  u32 got = 0;
  EXPECT_EQ(dcrs_msg_recv(&pp.env, &pp.b, buf, sizeof buf, &got), 0);
}

// ---- serial line -----------------------------------------------------------------------

TEST(Serial, PtyPairAsSerialLine) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling one. The slave can be opened
  // only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  i32 fd = -1;
  ASSERT_EQ(comm_serial_port_init(slave.c_str(), &fd), 1);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

  // The newline ends the first receive and is left out of its result. The second stops after "ab"
  // because its buffer holds two bytes, with no newline seen.
  ASSERT_EQ(write(master, "hello\r\nabc", 10), 10);
  u8 buf[16];
  u32 got = 0;
  ASSERT_EQ(comm_serial_port_recv(fd, buf, sizeof buf, &got), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "hello\r");  // CR kept: no translation
  ASSERT_EQ(comm_serial_port_recv(fd, buf, 2, &got), 1);  // the buffer fills
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "ab");
  EXPECT_EQ(comm_serial_port_send(fd, "ping\n", 5), 1);
  char echo[8] = {};
  // If output processing were on, the newline would go out as CR LF and these five bytes would end
  // in CR.
  EXPECT_EQ(read(master, echo, 5), 5);
  EXPECT_STREQ(echo, "ping\n");  // no output processing
  close(master);
  EXPECT_EQ(comm_serial_port_recv(fd, buf, sizeof buf, &got), 0);  // the line is gone
  comm_serial_port_close(fd);
  comm_serial_port_close(-1);
  // fd still holds the number of the closed descriptor, so a failed open must overwrite it with
  // -1, a value the close above accepts.
  EXPECT_EQ(comm_serial_port_init("/nonexistent/tty", &fd), 0);
  EXPECT_EQ(fd, -1);
}

}  // namespace
