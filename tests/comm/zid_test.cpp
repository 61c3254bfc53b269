// Zone ids and local addresses: list splitting, the choice of zone ids
// with and without adaptation, the remembered pairs, the local address
// list with its tests, on a host made through the system-call table.
#include "comm/comm_zid.h"
#include "iface_seam.h"
#include "qz/errcodes.h"

namespace {

// Callers pass the filling call as the second argument. It finishes before this body runs, so the
// slots are already written when they are copied; a count of 0 gives an empty list.
std::vector<std::string> slots_of(char s[][COMM_NAME_SIZE], i32 n) {
  std::vector<std::string> v;
  for (i32 i = 0; i < n; i++) v.push_back(s[i]);
  return v;
}
using names = std::vector<std::string>;

TEST(ZoneIds, SeparatorDecoding) {
  char s[COMM_ZID_MAX][COMM_NAME_SIZE];
  struct Case {
    std::string text;
    names want;
  };
  // One character over the longest piece kept. The cases show that 129 characters are dropped
  // whole rather than cut, while 128 are kept.
  std::string long_piece(129, 'x');
  const Case cases[] = {
      {" eth0 ,, eth1\t", {"eth0", "eth1"}},
      {"", {}},
      {"a", {"a"}},
      {"a,", {"a"}},
      {",a", {"a"}},
      {" , \t,b", {"b"}},
      {long_piece + ",b", {"b"}},
      {std::string(128, 'y') + ",b", {std::string(128, 'y'), "b"}},
  };
  for (const Case& c : cases) {
    i32 n = comm_decode_str_by_seperator(c.text.c_str(), s, ',');
    EXPECT_EQ(slots_of(s, n), c.want) << c.text;
  }
  // Twenty-five pieces, z0 to z24, meet room for twenty: the first twenty are kept in order, the
  // surplus is ignored and the call still succeeds.
  std::string many;
  for (int i = 0; i < 25; i++) {
    if (i) many += ",";
    many += 'z';
    many += std::to_string(i);
  }
  i32 n = comm_decode_str_by_seperator(many.c_str(), s, ',');
  ASSERT_EQ(n, 20);
  EXPECT_STREQ(s[19], "z19");
  EXPECT_EQ(comm_decode_str_by_seperator(nullptr, s, ','), 0);
  // Letter case does not matter, but the bare four characters are not enough, and fe81 does not
  // count.
  EXPECT_EQ(qz_vio_is_ipv6_link_local("FE80::1"), 1);
  EXPECT_EQ(qz_vio_is_ipv6_link_local("fe80"), 0);
  EXPECT_EQ(qz_vio_is_ipv6_link_local("fe81::1"), 0);
}

struct ZidTest : ::testing::Test {
  SysfnGuard guard;
  qzenv env = qz_test::make_env();
  char s[COMM_ZID_MAX][COMM_NAME_SIZE];
  void SetUp() override {
    IfaceSeam::standard_host();
    IfaceSeam::install();
  }
};

TEST_F(ZidTest, ChoiceOfZoneIds) {
  EXPECT_EQ(slots_of(s, comm_zid_adapt_get_arr(0, "a, b", s)), (names{"a", "b"}));
  EXPECT_EQ(slots_of(s, comm_zid_adapt_get_arr(0, "", s)), names{});
  // With adaptation on, only names that exist on the host survive. They are matched without regard
  // to case but keep the configured spelling and order, so ETH1 stays in capitals ahead of eth0.
  // If none survives, every interface is taken, as the next two cases show.
  EXPECT_EQ(slots_of(s, comm_zid_adapt_get_arr(1, "ETH1, wlan0, eth0", s)), (names{"ETH1", "eth0"}));
  EXPECT_EQ(slots_of(s, comm_zid_adapt_get_arr(1, "wlan0", s)), (names{"lo", "eth0", "eth1"}));
  EXPECT_EQ(slots_of(s, comm_zid_adapt_get_arr(1, nullptr, s)), (names{"lo", "eth0", "eth1"}));
  IfaceSeam::ifaces().resize(1);
  EXPECT_EQ(comm_zid_adapt_get_arr(1, "", s), 0);  // fewer than two interfaces
  // No names means no record, so a caller must expect null here.
  EXPECT_EQ(comm_zid_adapt_create(&env, 1, ""), nullptr);
  IfaceSeam::list_fails() = true;
  // When the interfaces cannot be listed there is nothing to check against, so the configured
  // names are used unfiltered.
  EXPECT_EQ(slots_of(s, comm_zid_adapt_get_arr(1, "x,y", s)), (names{"x", "y"}));
  EXPECT_EQ(qz_vio_get_zid(s), 0);
}

TEST_F(ZidTest, RememberedPairs) {
  comm_zid_adapt* r = comm_zid_adapt_create(&env, 0, "eth0,eth1");
  ASSERT_NE(r, nullptr);
  char name[COMM_NAME_SIZE];
  // The index counts from 0 and the result is the number of names, whichever index was asked for.
  EXPECT_EQ(comm_zid_adapt_get_names(r, 1, name), 2);
  EXPECT_STREQ(name, "eth1");
  comm_add_ipv6_zid_lst(&env, "fe80::1", "wlan0", r);  // not among the names: nothing
  char text[COMM_NAME_SIZE] = "fe80::1";
  EXPECT_EQ(comm_search_zid_from_lst(r, text, "fe80::1"), 0);
  comm_add_ipv6_zid_lst(&env, "fe80::1", "ETH1", r);
  comm_add_ipv6_zid_lst(&env, "FE80::1", "eth0", r);  // remembered already
  // The first pair for an address wins, and FE80::1 counts as the same address. The buffer is
  // rewritten only now, as address, percent sign and the zone spelled as it was added.
  EXPECT_EQ(comm_search_zid_from_lst(r, text, "fe80::1"), 1);
  EXPECT_STREQ(text, "fe80::1%ETH1");
  // A settings change keeps the record and forgets what it remembered.
  comm_zid_adapt* same = comm_zid_adapt_para_change(&env, 0, "eth2", r);
  // The same pointer comes back, so holders of the record stay valid across a change of settings.
  EXPECT_EQ(same, r);
  EXPECT_EQ(comm_zid_adapt_get_names(r, 0, name), 1);
  EXPECT_STREQ(name, "eth2");
  // The buffer still carries the %ETH1 form from the earlier hit and is set back before the next
  // search.
  std::strcpy(text, "fe80::1");
  EXPECT_EQ(comm_search_zid_from_lst(r, text, "fe80::1"), 0);
  // Unlike creation, a change to no names keeps the record, now with a count of 0.
  EXPECT_EQ(comm_zid_adapt_para_change(&env, 0, "", r), r);
  EXPECT_EQ(comm_zid_adapt_get_names(r, 0, name), 0);
  comm_zid_adapt_free(&env, r);
  comm_zid_adapt* fresh = comm_zid_adapt_para_change(&env, 0, "eth3", nullptr);
  ASSERT_NE(fresh, nullptr);
  comm_zid_adapt_free(&env, fresh);

  comm_global_zid_adapt_init(&env, 0, "eth0");
  comm_zid_adapt* g = comm_get_zid_adapt();
  ASSERT_NE(g, nullptr);
  comm_global_zid_adapt_init(&env, 0, "eth1");  // kept when one exists
  EXPECT_EQ(comm_get_zid_adapt(), g);
  comm_global_zid_adapt_para_change(&env, 0, "eth1");
  EXPECT_EQ(comm_get_zid_adapt(), g);
  comm_global_zid_adapt_free(&env);
  EXPECT_EQ(comm_get_zid_adapt(), nullptr);
}

// ---- local addresses -------------------------------------------------------------------

struct FakeAddrs {
  static ifaddrs* make() {
    const char* texts[] = {"10.1.1.7", "127.0.0.5", "10.1.1.255", "fe80::1", "10.1.1.7", "10.3.0.0"};
    ifaddrs* head = nullptr;
    // The tail points at the link to fill next, so the first node needs no special case and the
    // order of the texts is kept.
    ifaddrs** tail = &head;
    for (const char* t : texts) {
      auto* a = new ifaddrs{};
      auto* ss = new sockaddr_storage{};
      if (std::strchr(t, ':') != nullptr) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(ss);
        in6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, t, &in6->sin6_addr);
      } else {
        auto* in = reinterpret_cast<sockaddr_in*>(ss);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, t, &in->sin_addr);
      }
      a->ifa_addr = reinterpret_cast<sockaddr*>(ss);
      *tail = a;
      tail = &a->ifa_next;
    }
    auto* none = new ifaddrs{};  // an interface without an address
    *tail = none;
    return head;
  }
  static int get(ifaddrs** out) {
    *out = make();
    return 0;
  }
  static int fail(ifaddrs**) { return errno = ENOMEM, -1; }
  static void release(ifaddrs* a) {
    while (a != nullptr) {
      // The link is read before its node is deleted. Addresses are deleted as the sockaddr_storage
      // they were allocated as, and the null of the last node is harmless to delete.
      ifaddrs* n = a->ifa_next;
      delete reinterpret_cast<sockaddr_storage*>(a->ifa_addr);
      delete a;
      a = n;
    }
  }
};

TEST(LocalAddresses, OwnAddressRules) {
  struct Case {
    const char* text;
    i32 want;
  };
  // Loopback addresses, a last part of 0 or 255 and text without dots are refused; 254 is the
  // highest last part shown to pass.
  for (Case c : {Case{"127.0.0.5", 0}, Case{"10.1.1.255", 0}, Case{"10.1.1.7", 1}, Case{"10.1.1.0", 0},
                 Case{"10.1.1.254", 1}, Case{"nodot", 0}})
    EXPECT_EQ(comm_check_local_ipv4(c.text), c.want) << c.text;
}

TEST(LocalAddresses, ListAndTests) {
  SysfnGuard guard;
  IfaceSeam::install();
  g_comm_sysfn.getifaddrs = FakeAddrs::get;
  g_comm_sysfn.freeifaddrs = FakeAddrs::release;
  IfaceSeam::names() = {{"myhost", "10.1.1.7"}, {"mapped", "::ffff:127.0.0.1"}, {"other", "10.1.1.8"},
                        {"six", "fe80::1"}, {"loop6", "::1"}};
  ASSERT_EQ(comm_localhost_init(), 0);
  ASSERT_EQ(comm_localhost_init(), 0);  // a second reference
  struct Case {
    const char* host;
    i32 local;
    i32 special;
  };
  for (Case c : {Case{"myhost", 1, 0}, Case{"mapped", 1, 0}, Case{"other", 0, 0}, Case{"six", 1, 0},
                 Case{"loop6", 1, 1}, Case{"127.3.4.5", 1, 1}, Case{"0.0.0.0", 1, 1}, Case{"localhost", 1, 1},
                 Case{"no-such-host.invalid", 0, 0}}) {
    EXPECT_EQ(comm_is_local_ip(c.host), c.local) << c.host;
    EXPECT_EQ(comm_is_special_local_ip(c.host), c.special) << c.host;
  }
  EXPECT_EQ(comm_is_special_local_ip(""), 0);
  u8 a[16];
  i32 fam = 0;
  struct Net {
    const char* text;
    u32 prefix;
    i32 want;
  };
  for (Net n : {Net{"10.1.0.0", 16, 1}, Net{"10.2.0.0", 16, 0}, Net{"127.0.0.1", 32, 1}, Net{"0.0.0.0", 32, 1},
                Net{"::ffff:10.1.0.0", 112, 1}, Net{"::ffff:10.2.0.0", 112, 0}, Net{"fe80::", 64, 1},
                Net{"::1", 128, 1}, Net{"10.3.0.0", 24, 0}}) {
    ASSERT_EQ(ip_str2addr(n.text, a, &fam), 1);
    EXPECT_EQ(local_ip_is_in_comm(a, fam, n.prefix), n.want) << n.text << "/" << n.prefix;
  }
  // Two starts need two stops: the first only lowers the count, and the list goes with the second.
  comm_localhost_destroy();
  EXPECT_EQ(comm_is_local_ip("myhost"), 1);  // one reference left
  comm_localhost_destroy();
  EXPECT_EQ(comm_is_local_ip("myhost"), 0);
  // A failing getifaddrs is only logged: the list is empty, the start not failed.
  g_comm_sysfn.getifaddrs = FakeAddrs::fail;
  EXPECT_EQ(comm_localhost_init(), 0);
  EXPECT_EQ(comm_is_local_ip("myhost"), 0);
  // The start with an empty list still took a reference, which has to be given back.
  comm_localhost_destroy();
}

TEST(LocalAddresses, CommStartAndStop) {
  SysfnGuard guard;
  qzenv env = qz_test::make_env();
  IfaceSeam::standard_host();
  IfaceSeam::install();
  EXPECT_EQ(comm_init(&env, 0, "eth0", 1, 128, 512, 100, 29696, 256), 1);
  ASSERT_NE(comm_get_zid_adapt(), nullptr);
  EXPECT_EQ(comm_is_local_ip("127.0.0.1"), 1);
  comm_destroy(&env);
  // The stop also frees the global zone record, so the next start builds a new one instead of
  // keeping the old names.
  EXPECT_EQ(comm_get_zid_adapt(), nullptr);
  EXPECT_EQ(comm_sys_init(&env, 0, 1, "", 0, 0, 0, 0, 0), 1);
  EXPECT_NE(comm_get_zid_adapt(), nullptr);  // three interfaces: all of them
  // The record is global and a later start keeps any that exists, so it is freed here before other
  // tests run.
  comm_global_zid_adapt_free(&env);
}

}  // namespace
