// Server addresses: the address grammar as a table, service address texts,
// list growth, resolution, service-status elements and start positions,
// and a connection's own client service file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dpi/core_restart.h"
#include "dpi/core_test_util.h"
#include "dpi/con/dpi_addr.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_init.h"

namespace {

// The field unix_path is an input, handed to the parser as its last argument; the others are
// expected results. A port of -1 means that the text named none. Host, port and suffix are
// compared just for rows that expect success, 70000.
struct addr_row {
  const char* text;
  i32 rc;
  const char* host;
  i32 port;
  const char* suffix;
  i32 unix_path;
};

}  // namespace

TEST(Address, Grammar) {
  // The rows mark the limits: a port has at most five digits and ends at 65535, a suffix has at
  // most 16 characters, and a colon or slash must be followed by something. An IPv6 address needs
  // its brackets if a port is to follow, and a socket path is accepted when the last field is 1.
  const addr_row rows[] = {
      {"db1", 70000, "db1", -1, "", 0},
      {"  db1:5237", 70000, "db1", 5237, "", 0},
      {"[fe80::1]:5237/x", 70000, "fe80::1", 5237, "x", 0},
      {"[fe80::1]", 70000, "fe80::1", -1, "", 0},
      {"[fe80::1]/s1", 70000, "fe80::1", -1, "s1", 0},
      {"[fe80::1]x", -70064, "", -1, "", 0},
      {"[fe80::1", -70064, "", -1, "", 0},
      {"[]:1", -70064, "", -1, "", 0},
      {"host:", -70064, "", -1, "", 0},
      {"host:123456", -70064, "", -1, "", 0},
      {"host:12a", -70064, "", -1, "", 0},
      {"host:65535", 70000, "host", 65535, "", 0},
      {"host:65536", -70064, "", -1, "", 0},
      {"host/", -70064, "", -1, "", 0},
      {"host/ x", -70064, "", -1, "", 0},
      {"host/abcdefghijklmnop", 70000, "host", -1, "abcdefghijklmnop", 0},
      {"host/abcdefghijklmnopq", -70064, "", -1, "", 0},
      {"h:1/sfx  ", 70000, "h", 1, "sfx", 0},
      {"", -70064, "", -1, "", 0},
      {"   ", -70064, "", -1, "", 0},
      {":5236", -70064, "", -1, "", 0},
      {"/run/qz/qz.sock", 70000, "/run/qz/qz.sock", -1, "", 1},
      {"/run/qz.sock", -70064, "", -1, "", 0},
  };
  for (const addr_row& r : rows) {
    // Room for 64 and 16 characters plus the terminating zero, the longest host and suffix
    // accepted.
    char host[65], suffix[17];
    i32 port = 0;
    const i32 rc = dpi_resolve_ip_port(r.text, static_cast<u32>(std::strlen(r.text)), host, &port, suffix, r.unix_path);
    EXPECT_EQ(rc, r.rc) << r.text;
    if (rc != 70000) continue;
    EXPECT_STREQ(host, r.host) << r.text;
    EXPECT_EQ(port, r.port) << r.text;
    EXPECT_STREQ(suffix, r.suffix) << r.text;
  }
  const std::string long_host(65, 'h');
  // 65 characters with the slash. Passed with length 64 the same text is accepted, so the length
  // argument sets the end, not the terminating zero.
  const std::string long_path = "/" + std::string(64, 'p');
  char host[65], suffix[17];
  i32 port = 0;
  EXPECT_EQ(dpi_resolve_ip_port(long_host.c_str(), 65, host, &port, suffix, 0), -70064);
  EXPECT_EQ(dpi_resolve_ip_port(long_path.c_str(), 65, host, &port, suffix, 1), -70064);
  EXPECT_EQ(dpi_resolve_ip_port(long_path.c_str(), 64, host, &port, suffix, 1), 70000);
}

TEST(Address, ServiceAddressTextsAndListGrowth) {
  dpi_svr_lst lst;
  dpi_init_con_svc(&lst);
  // The comma at the end is tolerated, and two entries still fit into the array inside the list.
  EXPECT_EQ(dpi_deal_conf_ip_strs(&lst, "a:1,b:2,", 5236, 0), 70000);
  EXPECT_EQ(lst.count, 2u);
  EXPECT_EQ(lst.addrs, lst.inline_addr);
  // A third entry moves the list to separate storage for four, and the first two must survive the
  // move. "c" has no port and takes the default of this call, 5240, not the earlier 5236.
  EXPECT_EQ(dpi_deal_conf_ip_strs(&lst, "c", 5240, 0), 70000);
  ASSERT_EQ(lst.count, 3u);
  EXPECT_EQ(lst.capacity, 4u);
  EXPECT_NE(lst.addrs, lst.inline_addr);
  EXPECT_STREQ(lst.addrs[0].host, "a");
  EXPECT_EQ(lst.addrs[1].port, 2);
  EXPECT_EQ(lst.addrs[2].port, 5240);
  dpi_reset_con_svc(&lst);
  // Unlike a comma at the end, an empty item in the middle is an error.
  EXPECT_EQ(dpi_deal_conf_ip_strs(&lst, "a:1,,b:2", 5236, 0), -70064);
  EXPECT_EQ(lst.count, 1u);  // what came before the bad item stays
  dpi_reset_con_svc(&lst);
}

TEST(Address, ResolutionThroughTheServiceList) {
  restart_with_file lib("SVC=(10.0.0.1:7001,10.0.0.2:7002)\n");
  auto resolve = [](const char* text, u16 def, std::vector<std::string>* out) {
    dpi_svr_lst lst;
    dpi_init_con_svc(&lst);
    conf_svc_node* node = nullptr;
    const i32 rc = dpi_resolve_svc_name(&lst, text, def, &node, 0);
    // On success the resolver returns with refresh_lock held for reading, and its caller must
    // release it; after a failure there is nothing to release.
    if (rc == 70000) dpi_rw_unlock_r(&dpi_mdl_get()->refresh_lock);
    for (u32 i = 0; i < lst.count; ++i) out->push_back(std::string(lst.addrs[i].host) + ":" + std::to_string(lst.addrs[i].port));
    dpi_reset_con_svc(&lst);
    return rc;
  };
  std::vector<std::string> got;
  EXPECT_EQ(resolve("db1", 5236, &got), 70000);
  EXPECT_EQ(got, std::vector<std::string>{"db1:5236"});
  got.clear();
  // The service is found whatever the case of its name, and its addresses keep their own ports, so
  // 5240 is not used.
  EXPECT_EQ(resolve("svc:5240", 5236, &got), 70000);
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.1:7001", "10.0.0.2:7002"}));
  got.clear();
  // No service has this name, so the text is taken as an address and gets the default port.
  EXPECT_EQ(resolve("10.0.0.9", 6000, &got), 70000);
  EXPECT_EQ(got, std::vector<std::string>{"10.0.0.9:6000"});
  got.clear();
  EXPECT_EQ(resolve("h:x", 6000, &got), -70064);
}

TEST(Address, AServiceOfManyAddressesLoadsInLinearTime) {
  std::string file = "BIG=(";
  char item[40];
  for (int i = 0; i < 200000; ++i) {
    // The third number runs up to 799, which is no valid IPv4 address, but the hosts are just
    // stored as text here. Ports stay within 1000 to 60999. The last item, 199999, gives 799 and
    // 249.
    std::snprintf(item, sizeof item, "%s10.1.%d.%d:%d", i != 0 ? "," : "", i / 250, i % 250, 1000 + i % 60000);
    file += item;
  }
  file += ")\n";
  restart_with_file lib(file);
  dpi_svr_lst lst;
  dpi_init_con_svc(&lst);
  conf_svc_node* node = nullptr;
  // The clock starts after the file has been read, so the limit covers filling the list alone.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(dpi_resolve_svc_name(&lst, "BIG", 5236, &node, 0), 70000);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  dpi_rw_unlock_r(&dpi_mdl_get()->refresh_lock);
  EXPECT_EQ(lst.count, 200000u);
  EXPECT_STREQ(lst.addrs[199999].host, "10.1.799.249");
  EXPECT_LT(s, 10.0);  // the list once grew two entries at a time: minutes
  dpi_reset_con_svc(&lst);
}

TEST(Address, StatusElementsAreReusedForTwentySecondsAndStartPositionsSkipBadServers) {
  dpi_svr_lst lst;
  dpi_init_con_svc(&lst);
  std::strcpy(lst.name, "ELEMENT_TEST");
  for (const char* h : {"a", "b", "c"}) ASSERT_EQ(dpi_set_ip_info(&lst, h, 1, 5236, ""), 70000);
  auto* con = static_cast<dpi_con*>(std::calloc(1, sizeof(dpi_con)));
  dpi_con_init_defaults(con);
  // Selector 0 takes the start from a rotating seed; a value n above 0 asks for index n - 1.
  con->ep_selector = 0;
  // Nothing has been recorded under this name yet, so there is nothing to reuse.
  EXPECT_EQ(dpi_svc_ele_reuse(&lst), 0);
  dpi_svr_lst_start_pos(con, &lst, 0);  // makes the element
  dpi_mdl_svc_set_stat(&lst, 0, &lst.addrs[0], 1);
  EXPECT_EQ(dpi_svc_ele_reuse(&lst), 1);
  EXPECT_EQ(lst.stat[0], 1);
  con->ep_selector = 1;  // start at the first, which failed: the next good one
  EXPECT_EQ(dpi_svr_lst_start_pos(con, &lst, 1), 1u);
  con->ep_selector = 3;
  // Selector 3 starts at index 2. With every server marked bad the marks are cleared and the
  // result is (2 + 1) modulo 3, which is 0.
  lst.stat[1] = lst.stat[2] = 1;
  EXPECT_EQ(dpi_svr_lst_start_pos(con, &lst, 1), 0u);  // all bad: reset, the one after the start
  EXPECT_EQ(lst.stat[2], 0);
  // The lookup and the use of the element it returns stay between enter and exit. Setting the time
  // back 21 seconds passes the limit of 20 without waiting.
  dpi_mdl_svc_enter();
  dpi_mdl_find_svc_ele(lst.name, nullptr)->ctime = std::time(nullptr) - 21;
  dpi_mdl_svc_exit();
  EXPECT_EQ(dpi_svc_ele_reuse(&lst), 0);  // too old: destroyed
  dpi_mdl_svc_enter();
  EXPECT_EQ(dpi_mdl_find_svc_ele(lst.name, nullptr), nullptr);
  dpi_mdl_svc_exit();
  lst.count = 2;
  con->ep_selector = 3;
  EXPECT_EQ(dpi_svr_lst_start_pos(con, &lst, 0), 0u);  // 2 modulo 2
  con->ep_selector = 0;
  // Both calls stand in one declaration but run from left to right, so b is the position after a.
  const u32 a = dpi_svr_lst_start_pos(con, &lst, 0), b = dpi_svr_lst_start_pos(con, &lst, 1);
  EXPECT_EQ((a + 1) % 2, b);  // the seed rotates
  dpi_con_deinit(con);
  std::free(con);
  dpi_reset_con_svc(&lst);
}

TEST_F(CoreFixture, AConnectionsOwnServiceFileChangesOnlyThatConnectionUntilLogout) {
  auto& p = start_peer();
  TempDir dir("qzown");
  // The name MINE is defined in this file with the port of the test peer, so a successful login
  // shows that the file was used.
  dir.put("qz_svc.conf", "MINE=(127.0.0.1:" + std::to_string(p.port()) + ")\n[MINE]\nSWITCH_TIMES=(3)\nRECONNECTERRORS=(-77)\n");
  const std::string d = dir.path + "/";
  EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(d.c_str()), DSQL_NTS), DSQL_SUCCESS);
  char got[300];
  sdint4 len = 0;
  ASSERT_EQ(dpi_get_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, got, sizeof got, &len), DSQL_SUCCESS);
  EXPECT_EQ(std::string(got), dir.path);  // one trailing "/" dropped
  ASSERT_EQ(login("MINE"), DSQL_SUCCESS) << text();
  auto* c = static_cast<dpi_con*>(con);
  EXPECT_EQ(c->switch_times, 3);
  ASSERT_EQ(c->n_reconnect_errors, 1u);
  EXPECT_EQ(c->reconnect_errors[0], -77);
  dhcon other = nullptr;
  // A second connection in the same environment still has the default of 1 switch, so the file did
  // not change shared settings.
  ASSERT_EQ(dpi_alloc_con(env, &other), DSQL_SUCCESS);
  EXPECT_EQ(static_cast<dpi_con*>(other)->switch_times, 1);
  EXPECT_EQ(dpi_free_con(other), DSQL_SUCCESS);
  // Logout resets the settings but keeps the connection structure, which is why c can still be
  // read afterwards.
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  EXPECT_EQ(c->switch_times, 1);
  EXPECT_EQ(c->n_reconnect_errors, 0u);
  EXPECT_EQ(c->svc_dir[0], '\0');
  const std::string too_long(245, 'd');
  EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(too_long.c_str()), DSQL_NTS), DSQL_ERROR);
}
