// Address text: the validators, conversions and inclusion tests in one
// table of cases; binary forms checked against inet_pton.
#include <functional>

#include "comm_test_util.h"
#include "qz/errcodes.h"

namespace {

// One row of the table-driven test: the function to call, its inputs and the expected results. The
// functions have different signatures, so a row names its function as text and run() picks the
// call by comparing that name.
struct TextCase {
  const char* fn;
  const char* a;
  const char* b;  // second input, when the function takes one
  // For the validators, conversions and inclusion tests 1 means yes and 0 means no. Rows of
  // utl_cfg_split_ip_port differ: there 0 is success and a failure is one of the EC_ codes.
  i32 result;
  // Null means the text is not compared at all, while "" demands that the output be empty. The
  // refused utl_cfg_split_ip_port rows use "" and so also check that no partial host is left
  // behind.
  const char* out;  // text output, when the function has one
  u32 num;          // prefix or length output, when the function has one
};

// The prefix expected when the text carries no "/n" part. It lies outside the range 0 to 128, so
// it can't be confused with a real prefix, 0 included.
constexpr u32 NONE = 0xFFFFFFFFu;

const TextCase CASES[] = {
    // Strict IPv4.
    {"ip_validate", "1.2.3.4", nullptr, 1, nullptr, 0},
    {"ip_validate", "1.2.3.4.", nullptr, 1, nullptr, 0},
    {"ip_validate", "0.0.0.0", nullptr, 1, nullptr, 0},
    {"ip_validate", "255.255.255.255", nullptr, 1, nullptr, 0},
    {"ip_validate", "01.2.3.4", nullptr, 0, nullptr, 0},
    {"ip_validate", "1.2.3.256", nullptr, 0, nullptr, 0},
    {"ip_validate", "1.2.3", nullptr, 0, nullptr, 0},
    {"ip_validate", "1..2.3", nullptr, 0, nullptr, 0},
    {"ip_validate", "1.2.3.4.5", nullptr, 0, nullptr, 0},
    {"ip_validate", "1.2.3.4..", nullptr, 0, nullptr, 0},
    {"ip_validate", "1.2.3.1234", nullptr, 0, nullptr, 0},
    {"ip_validate", "1.2.3.a", nullptr, 0, nullptr, 0},
    {"ip_validate", "1.2.3", nullptr, 0, nullptr, 0},
    {"ip_validate", "", nullptr, 0, nullptr, 0},
    // Wildcard IPv4.
    {"ip_validate_ex", "10.255.0.0", nullptr, 0, nullptr, 0},
    {"ip_validate_ex", "10.254.*.*", nullptr, 1, nullptr, 0},
    {"ip_validate_ex", "192.168.*.*", nullptr, 1, nullptr, 0},
    {"ip_validate_ex", "10.*.1.*", nullptr, 0, nullptr, 0},
    {"ip_validate_ex", "192.*.1.1", nullptr, 0, nullptr, 0},
    {"ip_validate_ex", "10.1.*5.1", nullptr, 0, nullptr, 0},
    {"ip_validate_ex", "1.*.*.*", nullptr, 1, nullptr, 0},
    // IPv4 tail of an IPv6 text.
    {"ip46_validate_ex", "1.2.3.4", nullptr, 1, nullptr, 0},
    {"ip46_validate_ex", "1.2.3.255", nullptr, 1, nullptr, 0},
    {"ip46_validate_ex", "10.1.*.*", nullptr, 1, nullptr, 0},
    {"ip46_validate_ex", "10.1.2.*", nullptr, 1, nullptr, 0},
    {"ip46_validate_ex", "10.*.1.1", nullptr, 0, nullptr, 0},
    {"ip46_validate_ex", "10.1..2", nullptr, 0, nullptr, 0},
    {"ip46_validate_ex", "1.2.3", nullptr, 0, nullptr, 0},
    // IPv6.
    {"ipv6_validate", "::1", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "::", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "[fe80::1%eth0]", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "[fe80::1", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "fe80::1/64", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "fe80::1%eth0", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "::ffff:1.2.3.4", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "1:2:3:4:5:6:1.2.3.4", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "1:2:3:4:5:6:7:1.2.3.4", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "1:2:3:4:5:6:7:*", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "1:2:3:4:5:6:*", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "fe80::*", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "*::1", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "1:2:3:4:5:6:7:8", nullptr, 1, nullptr, 0},
    {"ipv6_validate", "1:2:3:4:5:6:7", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "1:2:3:4:5:6:7:8:9", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "1::2::3", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "1:::2", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "12345::1", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "g::1", nullptr, 0, nullptr, 0},
    {"ipv6_validate", "", nullptr, 0, nullptr, 0},
    // Raw address: zone and prefix go, brackets stay.
    {"ipv6_get_raw_ip", "fe80::1%eth0", nullptr, 1, "fe80::1", 0},
    {"ipv6_get_raw_ip", "fe80::1/64", nullptr, 1, "fe80::1", 0},
    {"ipv6_get_raw_ip", "[fe80::1%eth0]", nullptr, 1, "[fe80::1", 0},
    {"ipv6_get_raw_ip", "1.2.3.4", nullptr, 0, nullptr, 0},
    // "::" expansion.
    {"simple_format_ipv6_str", "1::", nullptr, 1, "1:0:0:0:0:0:0:0", 15},
    {"simple_format_ipv6_str", "fe80::1", nullptr, 1, "fe80:0:0:0:0:0:0:1", 18},
    {"simple_format_ipv6_str", "::", nullptr, 1, "0:0:0:0:0:0:0:0", 15},
    {"simple_format_ipv6_str", "::1", nullptr, 1, "0:0:0:0:0:0:0:1", 15},
    {"simple_format_ipv6_str", "1:2:3:4:5:6:7:8", nullptr, 1, "1:2:3:4:5:6:7:8", 15},
    {"simple_format_ipv6_str", "1:2:3:4::5:6:7:8", nullptr, 0, nullptr, 0},
    // IPv4 tail rewrite.
    {"ip46_to_ip6", "::ffff:192.168.1.1", nullptr, 1, "::ffff:c0a8:0101", 0},
    {"ip46_to_ip6", "::ffff:10.1.*.*", nullptr, 1, "::ffff:0a01:*", 0},
    {"ip46_to_ip6", "fe80::1", nullptr, 1, "fe80::1", 0},
    {"ip46_to_ip6", "1.2.3.4", nullptr, 1, "1.2.3.4", 0},
    // Inclusion.
    {"ipv6_is_included", "fe80::1", "fe80:0:0:0:0:0:0:01", 1, nullptr, 0},
    {"ipv6_is_included", "fe80::1", "fe80::*", 1, nullptr, 0},
    {"ipv6_is_included", "fe80::1%eth0", "fe80::1", 0, nullptr, 0},
    {"ipv6_is_included", "fe80::1", "fe80::1%eth0", 1, nullptr, 0},
    {"ipv6_is_included", "FE80::1", "fe80::1", 1, nullptr, 0},
    {"ipv6_is_included", "fe80::2", "fe80::1", 0, nullptr, 0},
    {"ipv6_is_included", "fe81::1", "fe80::*", 0, nullptr, 0},
    {"ipv6_is_included", "::ffff:192.168.1.1", "::ffff:192.168.*.*", 1, nullptr, 0},
    {"ipv6_is_included", "::ffff:192.169.1.1", "::ffff:192.168.*.*", 0, nullptr, 0},
    {"ipv6_is_included", "::ffff:192.168.1.1", "::ffff:c0a8:*", 1, nullptr, 0},
    {"ipv6_is_included", "1.2.3.4", "::1", 0, nullptr, 0},
    {"ip_is_included", "::ffff:10.1.1.1", "10.1.1.1", 1, nullptr, 0},
    {"ip_is_included", "10.1.1.1", "::ffff:10.1.1.1", 1, nullptr, 0},
    {"ip_is_included", "10.1.1.1", "10.1.*.*", 1, nullptr, 0},
    {"ip_is_included", "10.1.1.1", "10.2.*", 0, nullptr, 0},
    {"ip_is_included", "::1", "::1", 1, nullptr, 0},
    {"ipv4_is_included", "10.1.1.1", "10.1.1.1", 1, nullptr, 0},
    {"ipv4_is_included", "10.1.1.1", "10.*", 1, nullptr, 0},
    {"ipv4_is_included", "10.1.1.1", "10.1.1.2", 0, nullptr, 0},
    {"ipv4_is_included", "10.1.1.1", "10.1.01.1", 0, nullptr, 0},
    {"ipv4_is_included", "10.1.1.1", "10.1.1", 0, nullptr, 0},
    {"ipv4_is_included", "10.1.1", "10.1.1", 0, nullptr, 0},
    // Networks.
    {"ip_validate_cidr", "10.1.0.0/16", nullptr, 1, "10.1.0.0", 16},
    {"ip_validate_cidr", "10.1.0.1/16", nullptr, 0, nullptr, 16},
    {"ip_validate_cidr", "10.1.0.0", nullptr, 1, "10.1.0.0", NONE},
    {"ip_validate_cidr", "10.1.*.*/16", nullptr, 0, nullptr, NONE},
    {"ip_validate_cidr", "10.1.0.0/33", nullptr, 0, nullptr, 33},
    {"ip_validate_cidr", "010.000.000.000/8", nullptr, 1, "10.0.0.0", 8},
    {"ip_validate_cidr", "010.001.000.000/8", nullptr, 0, nullptr, 8},
    {"ip_validate_cidr", "fe80::/10", nullptr, 1, "fe80::", 10},
    {"ip_validate_cidr", "fe80::1/10", nullptr, 0, nullptr, 10},
    {"ip_validate_cidr", "fe80::0001%eth0", nullptr, 1, "fe80::1", NONE},
    {"ip_validate_cidr", "fe80::/129", nullptr, 0, nullptr, 129},
    {"ip_validate_cidr", "10.1.0.0/", nullptr, 0, nullptr, 0},
    {"ip_validate_cidr", "10.1.0.0/1a", nullptr, 0, nullptr, 0},
    {"ip_cidr_split", "010.001.000.001", nullptr, 1, "10.1.0.1", NONE},
    {"ip_cidr_split", "fe80::0001%eth0", nullptr, 1, "fe80::1", NONE},
    {"ip_cidr_split", "10.0.0.0/8", nullptr, 1, "10.0.0.0", 8},
    {"ip_cidr_split", "10.*.0.0/8", nullptr, 0, nullptr, 8},
    {"ip_cidr_star_split", "10.1.*.*", nullptr, 1, "10.1.0.0", 16},
    {"ip_cidr_star_split", "192.168.*.*", nullptr, 1, "192.168.0.0", 16},
    {"ip_cidr_star_split", "10.1.2.3", nullptr, 1, "10.1.2.3", 32},
    {"ip_cidr_star_split", "fe80::*", nullptr, 1, "fe80::0", 112},
    {"ip_cidr_star_split", "10.0.0.0/8", nullptr, 1, "10.0.0.0", 8},
    // Broadcast addresses.
    {"ipv4_get_broadcast_address", "192.168.1.7", "255.255.255.0", 1, "192.168.1.255", 0},
    {"ipv4_get_broadcast_address", "192.168.1.7", "0.0.0.0", 1, "255.255.255.255", 0},
    {"ipv4_get_broadcast_address", "10.1.2.3", "255.255.240.0", 1, "10.1.15.255", 0},
    {"ipv4_get_broadcast_address", "10.1.2", "255.255.240.0", 0, nullptr, 0},
    // Configuration lists.
    {"utl_cfg_split_ip_port", "[::1]:5236", nullptr, 0, "::1", 5236},
    {"utl_cfg_split_ip_port", "localhost:0", nullptr, 0, "localhost", 0},
    {"utl_cfg_split_ip_port", "LocalHost:12", nullptr, 0, "LocalHost", 12},
    {"utl_cfg_split_ip_port", "10.1.2.3:65535", nullptr, 0, "10.1.2.3", 65535},
    {"utl_cfg_split_ip_port", "db-1.example_net:5236", nullptr, 0, "db-1.example_net", 5236},
    {"utl_cfg_split_ip_port", "fe80::1:5236", nullptr, EC_INVALID_INI_CONFIG_VALUE, "", 0},
    {"utl_cfg_split_ip_port", "host:65536", nullptr, EC_INVALID_PORT, "", 0},
    {"utl_cfg_split_ip_port", "host:12a", nullptr, EC_INVALID_PORT, "", 0},
    {"utl_cfg_split_ip_port", "host:", nullptr, EC_INVALID_PORT, "", 0},
    {"utl_cfg_split_ip_port", "host:123456", nullptr, EC_INVALID_PORT, "", 0},
    {"utl_cfg_split_ip_port", ":5236", nullptr, EC_INVALID_INI_CONFIG_VALUE, "", 0},
    {"utl_cfg_split_ip_port", "host", nullptr, EC_INVALID_INI_CONFIG_VALUE, "", 0},
    {"utl_cfg_split_ip_port", "[::1:5236", nullptr, EC_INVALID_INI_CONFIG_VALUE, "", 0},
    {"utl_cfg_split_ip_port", "[zz]:5236", nullptr, EC_INVALID_INI_CONFIG_VALUE, "", 0},
    {"utl_cfg_split_ip_port", "-bad:5236", nullptr, EC_INVALID_INI_CONFIG_VALUE, "", 0},
};

// Runs one case; the text output and the number output it gave.
i32 run(const TextCase& c, std::string* out, u32* num) {
  // One buffer serves every function that writes text, so it has to hold the longest output of any
  // of them. Because it is cleared first, a function that writes nothing yields an empty string
  // rather than stale bytes.
  char buf[COMM_IP6_FMT_SIZE + 64];
  std::memset(buf, 0, sizeof buf);
  u32 n = 0;
  u16 port = 0;
  // Held as a std::string so that the comparisons below look at the characters; comparing two
  // const char pointers would compare addresses.
  std::string f = c.fn;
  // Stays in place when no branch matches the name, so a misspelt function in a row that expects 0
  // or 1 fails instead of passing unnoticed.
  i32 r = -999;
  // A newly tested function needs its own branch in this chain, and if it yields a number, also a
  // place in the has_num condition of the test that walks the table.
  if (f == "ip_validate") r = ip_validate(c.a);
  else if (f == "ip_validate_ex") r = ip_validate_ex(c.a);
  else if (f == "ip46_validate_ex") r = ip46_validate_ex(c.a);
  else if (f == "ipv6_validate") r = ipv6_validate(c.a);
  else if (f == "ipv6_get_raw_ip") r = ipv6_get_raw_ip(c.a, buf);
  else if (f == "simple_format_ipv6_str") r = simple_format_ipv6_str(c.a, buf, &n);
  else if (f == "ip46_to_ip6") r = ip46_to_ip6(c.a, buf);
  else if (f == "ipv6_is_included") r = ipv6_is_included(c.a, c.b);
  else if (f == "ip_is_included") r = ip_is_included(c.a, c.b);
  else if (f == "ipv4_is_included") r = ipv4_is_included(c.a, c.b);
  else if (f == "ip_validate_cidr") r = ip_validate_cidr(c.a, buf, &n);
  else if (f == "ip_cidr_split") r = ip_cidr_split(c.a, buf, &n);
  else if (f == "ip_cidr_star_split") {
    // The address family has no column in TextCase, so it is checked here, and only after a
    // successful split. A colon in the input marks IPv6; 10 and 2 are the Linux values of AF_INET6
    // and AF_INET.
    i32 fam = 0;
    r = ip_cidr_star_split(c.a, buf, &n, &fam);
    if (r == 1) {
      EXPECT_EQ(fam, std::strchr(c.a, ':') ? 10 : 2) << c.a;
    }
  } else if (f == "ipv4_get_broadcast_address") r = ipv4_get_broadcast_address(c.a, c.b, buf);
  else if (f == "utl_cfg_split_ip_port") {
    // The port comes back through a 16-bit variable and is widened into n, so the caller can
    // compare ports, prefixes and lengths in the same way.
    r = utl_cfg_split_ip_port(c.a, buf, &port);
    n = port;
  }
  *out = buf;
  *num = n;
  return r;
}

// Walks the whole table in one test. The checks are EXPECT rather than ASSERT, so a failing row
// doesn't stop the rows after it.
TEST(IpText, EveryCaseOfTheTable) {
  for (const TextCase& c : CASES) {
    // Adds the call to every failure message raised in this iteration, including the family check
    // inside run(), since all rows share the same source lines. The second input is appended only
    // when it is non-null, because a std::string can't be built from a null pointer.
    SCOPED_TRACE(testing::Message() << c.fn << "(" << c.a << (c.b ? std::string(", ") + c.b : "") << ")");
    std::string out;
    u32 num = 0;
    i32 r = run(c, &out, &num);
    EXPECT_EQ(r, c.result);
    if (c.out != nullptr) {
      EXPECT_EQ(out, c.out);
    }
    // Picks the functions whose number output means something. Searching for "cidr" covers
    // ip_validate_cidr, ip_cidr_split and ip_cidr_star_split at once; for the other functions the
    // num column is just a filler 0.
    bool has_num = std::string(c.fn) == "simple_format_ipv6_str" || std::string(c.fn).find("cidr") != std::string::npos ||
                   std::string(c.fn) == "utl_cfg_split_ip_port";
    // The number is compared only in rows that also expect a text and whose expected result is 0
    // or 1. Both values are needed because utl_cfg_split_ip_port reports success as 0 and the
    // others as 1.
    if (has_num && (c.result == 1 || c.result == 0) && c.out != nullptr) {
      EXPECT_EQ(num, c.num);
    }
  }
}

// Feeds each function a text whose form is otherwise acceptable but whose length is not, and
// expects a refusal instead of a shortened result.
TEST(IpText, OverLongTextsAreRefusedNotCut) {
  // Eight characters plus 130 make 138. The table accepts the same address with the short zone
  // "eth0", so here it is the length that decides.
  std::string v6 = "fe80::1%" + std::string(130, 'e');
  char buf[COMM_IP6_FMT_SIZE];
  u32 n = 0;
  EXPECT_EQ(ipv6_validate(v6.c_str()), 0);
  EXPECT_EQ(ip_cidr_split(v6.c_str(), buf, &n), 0);
  EXPECT_EQ(simple_format_ipv6_str(("1::" + std::string(130, '1')).c_str(), buf, &n), 0);
  EXPECT_EQ(ip46_to_ip6(v6.c_str(), buf), 0);
  std::string item(257, 'h');
  char entries[4][COMM_CFG_ITEM_SIZE];
  // Starts at a value the call should not leave, so the check for 0 below proves that the function
  // wrote the count itself.
  i16 count = 5;
  // The first item, "a:1", is well formed, yet the over-long second one makes the whole list fail
  // and the count go to 0: no partial list is reported.
  EXPECT_EQ(utl_cfg_get_ip_port_str(("a:1/" + item).c_str(), &count, entries), 0);
  EXPECT_EQ(count, 0);
  u16 port = 0;
  char host[COMM_CFG_ITEM_SIZE];
  // The port part is valid, so the expected code is the one for a bad host text and not
  // EC_INVALID_PORT.
  EXPECT_EQ(utl_cfg_split_ip_port((item + ":1").c_str(), host, &port), EC_INVALID_INI_CONFIG_VALUE);
}

// Items are separated by "/". The counting and the copying function treat an empty list
// differently: utl_cfg_get_ip_port_num returns 1 with a count of 0, while utl_cfg_get_ip_port_str
// returns 0 with a count of 0.
TEST(IpText, ConfigurationLists) {
  i16 count = -1;
  EXPECT_EQ(utl_cfg_get_ip_port_num("", &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(utl_cfg_get_ip_port_num(nullptr, &count), 1);
  EXPECT_EQ(count, 0);
  // The colons inside "[::1]" must not upset the count, as only "/" parts the items.
  EXPECT_EQ(utl_cfg_get_ip_port_num("a:1/b:2/[::1]:3", &count), 1);
  EXPECT_EQ(count, 3);
  // The array has exactly as many rows as the list has items; a longer list in this test needs a
  // larger array.
  char entries[3][COMM_CFG_ITEM_SIZE];
  EXPECT_EQ(utl_cfg_get_ip_port_str("a:1/b:2/[::1]:3", &count, entries), 1);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(entries[0], "a:1");
  EXPECT_STREQ(entries[2], "[::1]:3");
  // The count still holds 3 from the call above, so the 0 checked next shows that it is reset on
  // this path too.
  EXPECT_EQ(utl_cfg_get_ip_port_str("", &count, entries), 0);
  EXPECT_EQ(count, 0);
}

TEST(IpText, SplitAndBinaryForms) {
  u8 q[4];
  EXPECT_EQ(ipv4_addr_split("10.20.30.40", q), 1);
  EXPECT_EQ(q[0], 10);
  EXPECT_EQ(q[3], 40);
  EXPECT_EQ(ipv4_addr_split("10.20", q), 0);
  EXPECT_EQ(ipv4_addr_split("123456789012.1.1.1", q), 0);  // a group longer than 11 characters

  // The bytes of want start as zero and bin is left uninitialised on purpose of the comparison
  // below: inet_pton fills only the first four bytes for IPv4.
  u8 bin[16], want[16] = {};
  i32 fam = 0;
  EXPECT_EQ(ip_str2addr("10.1.2.3", bin, &fam), 1);
  EXPECT_EQ(fam, 2);
  inet_pton(AF_INET, "10.1.2.3", want);
  // Comparing all 16 bytes requires ip_str2addr to clear the 12 bytes behind an IPv4 address as
  // well as to set the first four.
  EXPECT_EQ(std::memcmp(bin, want, 16), 0);
  EXPECT_EQ(ip_str2addr("fe80::1", bin, &fam), 1);
  EXPECT_EQ(fam, 10);
  char text[COMM_IP_TEXT_SIZE];
  // Turns the bytes left in bin by the fe80::1 conversion back into text, so no other conversion
  // may be put in between. The next call passes 3, which is neither of the two families, and
  // expects 0.
  EXPECT_EQ(ip_addr2str(bin, text, 10), 1);
  EXPECT_STREQ(text, "fe80::1");
  EXPECT_EQ(ip_addr2str(bin, text, 3), 0);
  // A zone is refused here, although ipv6_validate accepts one: the 16 address bytes have no room
  // for it.
  EXPECT_EQ(ip_str2addr("fe80::1%x", bin, &fam), 0);
  u32 prefix = 0;
  // The stars become zero bytes and the two literal octets give the prefix, 2 * 8 = 16.
  EXPECT_EQ(ip_raw_str2addr("10.1.*.*", bin, &fam, &prefix), 1);
  EXPECT_EQ(prefix, 16u);
  inet_pton(AF_INET, "10.1.0.0", want);
  EXPECT_EQ(std::memcmp(bin, want, 4), 0);

  u8 a[16], net[16];
  // The family pointer may be null when the caller doesn't need the family.
  ip_str2addr("10.1.2.3", a, nullptr);
  ip_str2addr("10.1.0.0", net, nullptr);
  EXPECT_EQ(ip_is_in_cidr_with_zero(a, net, 16), 1);
  // Still inside at 17 bits: the third octets are 2 (00000010) and 0, and their top bit is equal.
  // At 24 bits the whole octet counts, 2 differs from 0, and the address falls outside.
  EXPECT_EQ(ip_is_in_cidr_with_zero(a, net, 17), 1);
  EXPECT_EQ(ip_is_in_cidr_with_zero(a, net, 24), 0);
  // A prefix of 0 compares no bits, so any address matches, but the next line shows that a null
  // address is refused even then. The largest meaningful prefix is 128, the bits in 16 bytes, so
  // 129 is refused.
  EXPECT_EQ(ip_is_in_cidr_with_zero(a, net, 0), 1);
  EXPECT_EQ(ip_is_in_cidr_with_zero(nullptr, net, 0), 0);
  EXPECT_EQ(ip_is_in_cidr_with_zero(a, net, 129), 0);
  ip_str2addr("::ffff:1.2.3.4", a, nullptr);
  EXPECT_EQ(is_ipv4_mapped_ipv6(a), 1);
  // Has the same leading zero bytes as the mapped address but lacks the ffff group in front of the
  // last four bytes, which is what tells the two apart.
  ip_str2addr("::1", a, nullptr);
  EXPECT_EQ(is_ipv4_mapped_ipv6(a), 0);

  u16 groups = 0;
  i32 dc = 0;
  // The groups 1, 2 and 3 are counted, and dc records that a "::" has been seen.
  EXPECT_EQ(ipv6_substr("1:2::3", &groups, &dc), 1);
  EXPECT_EQ(groups, 3);
  EXPECT_EQ(dc, 1);
  // Depends on dc still being 1 from the call above. With dc reset to 0 in between, this "::"
  // would be the first one and the case would no longer test a repeat.
  EXPECT_EQ(ipv6_substr("::4", &groups, &dc), 0);  // a second "::"
}

}  // namespace
