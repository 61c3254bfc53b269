// Login against the loopback test peer: transports, server selection by
// switch level, failures, time-outs, the RADIUS challenge, the second
// server the LOGIN reply names and the address probe.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include "dpi/core_restart.h"
#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_logon.h"
#include "dpi/core/dpi_mdl.h"
#include "peer_codec.h"
#include "peer_demo.h"
#include "qz/charset.h"
#include "qz/comm.h"
#include "qz/crypto.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/conf_svc.h"
#include "util/conf_svc_keys.h"

namespace {

using clock_type = std::chrono::steady_clock;

i64 ms_since(clock_type::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

// A connection's own service file naming the peers, with settings.
std::string svc_file(const std::vector<int>& ports, const std::string& settings) {
  std::string text = "PEERS=(";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i != 0) text += ',';
    text += "127.0.0.1:";
    text += std::to_string(ports[i]);
  }
  text += ")\n[PEERS]\nEP_SELECTOR=(1)\n";
  text += settings;
  return text;
}

qzp::peer_options server(int16_t mode, int16_t status) {
  qzp::peer_options o;
  o.svr_mode = mode;
  o.svr_status = status;
  return o;
}

int logins(qzp::peer_server& p) {
  int n = 0;
  for (int c : CoreFixture::commands(p)) n += c == 1;
  return n;
}

}  // namespace

struct PeerLogin : CoreFixture {
  TempDir dir{"qzlogin"};
  // Logs in to the peers through a service file of the connection.
  DPIRETURN login_svc(const std::vector<int>& ports, const std::string& settings) {
    dir.put("qz_svc.conf", svc_file(ports, settings));
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    return login("PEERS");
  }
  u16 port_on() { return static_cast<dpi_con*>(con)->svr[0].host_port; }
  std::string no_match(i32 lang, i32 page) {
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LANG_ID, reinterpret_cast<void*>(static_cast<intptr_t>(lang)), 0), 0);
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<void*>(static_cast<intptr_t>(page)), 0), 0);
    const std::vector<int> refused = {refused_port(), refused_port()};
    EXPECT_EQ(login_svc(refused, ""), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{-70019});
    return text();
  }
};

TEST_F(PeerLogin, TcpLoginLogoutAndLoginAgain) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70024});
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_EQ(commands(p), (std::vector<int>{200, 1, 200, 1}));
}

// A request may take the server longer than any login time-out: once
// logged in, the socket waits in 8 s liveness steps whatever DETECT_TIMEOUT
// says (the liveness thread decides when to give up), and without limit
// when DPI_TCP_DETECT is off.
TEST_F(PeerLogin, ALoggedInLinkWaitsInLivenessSteps) {
  auto& p = start_peer();
  const u8 detect = dpi_mdl_get_tcp_detect();
  const u32 limit = dpi_mdl_get_detect_timeout();
  const struct {
    u8 detect;
    u32 limit_s;
    time_t want_s;
  } rows[] = {{1, 0, 8}, {1, 30, 8}, {1, 0xFFFFFFFFu, 8}, {0, 30, 0}, {0, 0, 0}};
  for (const auto& r : rows) {
    dpi_mdl_set_tcp_detect(r.detect);
    dpi_mdl_set_detect_timeout(r.limit_s);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    const int fd = static_cast<int>(static_cast<dpi_con*>(con)->svr[0].cport->vio.fd);
    for (int opt : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      timeval tv{1, 1};
      socklen_t n = sizeof tv;
      ASSERT_EQ(getsockopt(fd, SOL_SOCKET, opt, &tv, &n), 0);
      EXPECT_EQ(tv.tv_sec, r.want_s) << +r.detect << " " << r.limit_s << " " << opt;
    }
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
  dpi_mdl_set_tcp_detect(detect);
  dpi_mdl_set_detect_timeout(limit);
}

TEST_F(PeerLogin, UnixSocketLoginLogoutAndLoginAgain) {
  TempDir sock("qzsock", TempDir::SOCKETS);
  peers.push_back(std::make_unique<qzp::peer_server>());
  ASSERT_TRUE(peers.back()->start_unix(sock.path));
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(4), 0), DSQL_SUCCESS);
  ASSERT_EQ(login(peers.back()->path()), DSQL_SUCCESS) << text();
  char state[256];
  slength n = 0;
  ASSERT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_SERVER_STAT, state, sizeof state, &n), 0);
  EXPECT_EQ(std::string(state), "Server[" + peers.back()->path() + ":0]:mode is normal, state is open");
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  // Logout puts the transport back to the library-wide setting.
  EXPECT_EQ(login(peers.back()->path()), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70064});
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(4), 0), DSQL_SUCCESS);
  ASSERT_EQ(login(peers.back()->path()), DSQL_SUCCESS) << text();
}

TEST_F(PeerLogin, TlsLoginWithCertificatesOfBothSides) {
  TempDir certs("qzcert");
  ASSERT_TRUE(make_certs(certs.path, "ca"));
  qzp::peer_options o;
  o.tls_kind = 1;
  o.tls_dir = certs / "server";
  auto& p = start_peer(o);
  const std::string client = certs / "client";
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SSL_PATH, const_cast<char*>(client.c_str()), DSQL_NTS), 0);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_TRUE(p.errors().empty());
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SSL_PATH, const_cast<char*>(client.c_str()), DSQL_NTS), 0);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
}

TEST_F(PeerLogin, TlsServerCertificateOfAnotherAuthorityFails) {
  TempDir certs("qzcert");
  ASSERT_TRUE(make_certs(certs.path, "other"));
  qzp::peer_options o;
  o.tls_kind = 1;
  o.tls_dir = certs / "server";
  auto& p = start_peer(o);
  const std::string client = certs / "client";
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SSL_PATH, const_cast<char*>(client.c_str()), DSQL_NTS), 0);
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
}

TEST_F(PeerLogin, TlsAskedForButNotOfferedRefusesBeforeLogin) {
  auto& p = start_peer();
  TempDir own("qzown");
  own.put("qz_svc.conf", "P=(" + addr(p) + ")\n[P]\nTLS=(1)\n");
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(own.path.c_str()), DSQL_NTS), 0);
  EXPECT_EQ(login("P"), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70082});
  EXPECT_EQ(commands(p), std::vector<int>{200});  // no LOGIN went out
}

TEST(SwitchLevel, TableOfLoginModesServerModesAndStates) {
  constexpr u16 N = DPI_LEVEL_NONE;
  // [login mode][primary, normal, standby][open, mount, suspend], standby flag 0.
  const u16 want[5][3][3] = {{{0, 1, 2}, {3, 4, 5}, {6, 8, 10}},
                             {{0, 1, 2}, {N, N, N}, {N, N, N}},
                             {{N, N, N}, {N, N, N}, {0, 2, 4}},
                             {{6, 7, 8}, {9, 10, 11}, {0, 2, 4}},
                             {{3, 4, 5}, {0, 1, 2}, {6, 8, 10}}};
  const i16 modes[3] = {1, 0, 2}, states[3] = {4, 3, 5};
  for (u16 lm = 0; lm < 5; ++lm)
    for (int m = 0; m < 3; ++m)
      for (int s = 0; s < 3; ++s)
        for (u8 f = 0; f < 2; ++f) {
          u16 level = 0;
          dpi_adjust_switch_level(lm, modes[m], states[s], f, &level);
          const u16 w = want[lm][m][s];
          EXPECT_EQ(level, w == N || m != 2 ? w : static_cast<u16>(w + f)) << lm << " " << m << " " << s << " " << +f;
        }
  u16 level = 0;
  dpi_adjust_switch_level(4, 3, 4, 0, &level);
  EXPECT_EQ(level, N);
  dpi_adjust_switch_level(5, 1, 4, 0, &level);
  EXPECT_EQ(level, N);
  dpi_adjust_switch_level(0, 1, 2, 0, &level);
  EXPECT_EQ(level, N);
  const i32 classes[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}};  // suspend, mount, open, other
  const i16 st[4] = {5, 3, 4, 1};
  for (int s = 0; s < 4; ++s)
    for (int m = 0; m < 3; ++m) EXPECT_EQ(dpi_svr_stat_mode_chk(st[s], static_cast<i16>(m == 2 ? 7 : m + 1)), classes[s][m]);
}

TEST_F(PeerLogin, ThreeServersChosenByLoginMode) {
  auto& primary = start_peer(server(1, 4));
  auto& standby = start_peer(server(2, 4));
  auto& normal = start_peer(server(0, 4));
  const std::vector<int> ports = {primary.port(), standby.port(), normal.port()};
  const int want[5] = {primary.port(), primary.port(), standby.port(), standby.port(), normal.port()};
  for (int mode = 0; mode < 5; ++mode) {
    const DPIRETURN rc = login_svc(ports, "LOGIN_MODE=(" + std::to_string(mode) + ")\n");
    ASSERT_TRUE(DSQL_SUCCEEDED(rc)) << mode << text();
    EXPECT_EQ(port_on(), want[mode]) << mode;
    // A standby's state comes back as warning 70011.
    EXPECT_EQ(codes(), want[mode] == standby.port() ? std::vector<int>{70011} : std::vector<int>{}) << mode;
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}

TEST_F(PeerLogin, MountAndSuspendRankBelowOpen) {
  auto& a = start_peer(server(1, 3));  // primary mount: level 4 in mode 4
  auto& b = start_peer(server(0, 5));  // normal suspend: level 2
  auto& c = start_peer(server(2, 4));  // standby open: level 6
  ASSERT_EQ(login_svc({a.port(), b.port(), c.port()}, ""), DSQL_SUCCESS) << text();
  EXPECT_EQ(port_on(), b.port());
  EXPECT_EQ(logins(a) + logins(b) + logins(c), 4);  // all tried once, then back to the best
}

TEST_F(PeerLogin, OnlyStandbysUnderPrimaryModeFailAfterTheSleep) {
  auto& a = start_peer(server(2, 4));
  auto& b = start_peer(server(2, 4));
  const auto t = clock_type::now();
  EXPECT_EQ(login_svc({a.port(), b.port()}, "LOGIN_MODE=(1)\n"), DSQL_ERROR);
  EXPECT_GE(ms_since(t), 1000);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
  EXPECT_EQ(text(), "No matching server to login");
  EXPECT_EQ(logins(a), 1);
  EXPECT_EQ(logins(b), 1);
}

TEST_F(PeerLogin, NoPassesTryNoServer) {
  auto& p = start_peer();
  static_cast<dpi_con*>(con)->switch_times = 0;  // the files accept only counts above 0
  const auto t = clock_type::now();
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_GE(ms_since(t), 1000);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
  EXPECT_EQ(text(), "No matching server to login");
  EXPECT_TRUE(commands(p).empty());
}

TEST_F(PeerLogin, APrimaryOfLevelThreeGoesThroughEveryPass) {
  auto& a = start_peer(server(1, 4));
  const auto t = clock_type::now();
  ASSERT_EQ(login_svc({a.port()}, "SWITCH_TIMES=(3)\nSWITCH_INTERVAL=(100)\n"), DSQL_SUCCESS) << text();
  EXPECT_GE(ms_since(t), 200);
  EXPECT_EQ(logins(a), 3);
}

TEST_F(PeerLogin, OneRefusingServerReportsItsConnectError) {
  EXPECT_EQ(login("127.0.0.1:" + std::to_string(refused_port())), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70028});
  EXPECT_NE(text(), "Create SOCKET connection failure");
  EXPECT_NE(text().find("Can't connect"), std::string::npos) << text();
}

TEST_F(PeerLogin, TwoRefusingServersGiveNoMatchingServerInEveryLanguage) {
  EXPECT_EQ(no_match(1, 10), "No matching server to login");
  EXPECT_EQ(no_match(0, 1), "没有匹配的可登陆服务器");
  EXPECT_EQ(no_match(2, 1), "沒有匹配的可登陸服務器");
}

TEST_F(PeerLogin, ADeadFirstServerAndALiveSecond) {
  auto& p = start_peer();
  ASSERT_EQ(login_svc({refused_port(), p.port()}, ""), DSQL_SUCCESS) << text();
  EXPECT_EQ(port_on(), p.port());
}

TEST_F(PeerLogin, AWrongPasswordStopsUnlessItsCodeIsAReconnectError) {
  qzp::peer_options other;
  other.password = "another";
  auto& a = start_peer(other);
  auto& b = start_peer();
  EXPECT_EQ(login_svc({a.port(), b.port()}, ""), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
  EXPECT_EQ(logins(b), 0);
  ASSERT_EQ(login_svc({a.port(), b.port()}, "RECONNECTERRORS=(-2501)\n"), DSQL_SUCCESS) << text();
  EXPECT_EQ(port_on(), b.port());
}

TEST_F(PeerLogin, ASilentServerFailsTheTryAfterTheLoginTimeout) {
  qzp::peer_options o;
  o.faults.silent = true;
  auto& p = start_peer(o);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(300), 0), 0);
  const auto t = clock_type::now();
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_LT(ms_since(t), 3000);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
}

// The login time-out defaults to the connection's CONNECT_TIMEOUT, which a
// service's section lays over the library-wide 5,000 ms when a login finds
// it: a silent server of a service with CONNECT_TIMEOUT=(300) fails the
// login in well under 5 s; a time-out the application set wins over the
// section's; the attribute reads what the next login will use.
TEST_F(PeerLogin, AServicesConnectTimeoutIsTheLoginTimeoutUnlessTheApplicationSetOne) {
  qzp::peer_options o;
  o.faults.silent = true;
  auto& p = start_peer(o);
  TempDir conf("qzsvcto");
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(conf.path.c_str()), DSQL_NTS), 0);
  sdint4 got = 0;
  ASSERT_EQ(dpi_get_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, &got, 0, nullptr), 0);
  EXPECT_EQ(got, 5000);
  const struct {
    const char* what;
    int section_ms;
    int app_ms;  // 0: not set
  } cases[] = {{"section's 300 ms", 300, 0}, {"application's 300 ms over the section's 60 s", 60000, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    conf.put("qz_svc.conf", "SILENT=(" + addr(p) + ")\n[SILENT]\nCONNECT_TIMEOUT=(" + std::to_string(c.section_ms) +
                                ")\n");
    if (c.app_ms != 0) {
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(c.app_ms), 0), 0);
    }
    const auto t = clock_type::now();
    EXPECT_EQ(login("SILENT"), DSQL_ERROR);
    EXPECT_LT(ms_since(t), 3000);
    EXPECT_EQ(codes(), std::vector<int>{-70019});
  }
}

// A login that fails leaves the handle as it found it: whatever the
// service's section set for it (here the client code page, the plain login
// and the login time-out) is taken back, and what the application set
// itself stays.  The handle then logs in by address: the text it stores
// reaches the server in the right code page (read back as UTF-16, which
// does not go through the client code page) and the password crosses
// enciphered, as the peer sees it.  Each failure: a refused password, no
// server, and the section's own time-out.
TEST_F(PeerLogin, AFailedLoginTakesBackWhatItsServiceSectionSet) {
  auto& sound = start_peer();
  qzp::peer_demo demo(sound, qzp::demo_options{});
  qzp::peer_options so;
  so.faults.silent = true;
  auto& silent = start_peer(so);
  auto* c = static_cast<dpi_con*>(con);
  const u32 pause_ms = dpi_mdl_get()->login_fail_sleep_ms;
  dpi_mdl_get()->login_fail_sleep_ms = 0;  // the failed login's pause changes nothing here
  auto read_i32 = [&](sdint4 attr) {
    sdint4 v = -1;
    EXPECT_EQ(dpi_get_con_attr(con, attr, &v, 0, nullptr), DSQL_SUCCESS);
    return v;
  };
  const struct {
    const char* why;
    int port;
    const char* pwd;
    bool app_timeout;  // the application set a login time-out of its own
  } cases[] = {{"a refused password", sound.port(), "wrong_pw", false},
               {"the section's time-out", silent.port(), "Sysdba_pw_1", false},
               {"no server", refused_port(), "Sysdba_pw_1", true}};
  const sdint4 new_timeout = read_i32(DSQL_ATTR_LOGIN_TIMEOUT);
  const u8 new_encrypt = c->login_encrypt;
  ASSERT_NE(new_encrypt, 0);
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // The application's code page: the text it stores is UTF-8.
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(intptr_t{PG_UTF8}), 0), 0);
    sdint4 want_timeout = new_timeout;
    if (k.app_timeout) {
      want_timeout = 3000;
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<dpointer>(intptr_t{3000}), 0), 0);
    }
    // (A logout empties the service directory.)
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    const std::string svc = "SVC" + std::to_string(++n);
    dir.put("qz_svc.conf", svc + "=(127.0.0.1:" + std::to_string(k.port) + ")\n[" + svc +
                               "]\nCHAR_CODE=(PG_GBK)\nLOGIN_ENCRYPT=(0)\nCONNECT_TIMEOUT=(1000)\n");
    const auto t = clock_type::now();
    EXPECT_EQ(dpi_login(con, sb(svc.c_str()), sb("SYSDBA"), sb(k.pwd)), DSQL_ERROR);
    EXPECT_LT(ms_since(t), 3000) << text();
    EXPECT_EQ(read_i32(DSQL_ATTR_LOCAL_CODE), PG_UTF8);
    EXPECT_EQ(read_i32(DSQL_ATTR_LOGIN_TIMEOUT), want_timeout);
    EXPECT_EQ(c->login_encrypt, new_encrypt);
    EXPECT_EQ(c->connect_timeout, dpi_mdl_get_connect_timeout());
    // The next login, by address.
    const size_t before = sound.requests().size();
    ASSERT_EQ(login(addr(sound)), DSQL_SUCCESS) << text();
    std::vector<qzp::bytes> pwds;
    const auto reqs = sound.requests();
    for (size_t i = before; i < reqs.size(); ++i) {
      if ((reqs[i][4] | (reqs[i][5] << 8)) != 1) continue;
      qzp::login_req l;
      std::string why;
      EXPECT_TRUE(qzp::decode_login_req(reqs[i], false, 0, &l, &why)) << why;
      pwds.push_back(l.pwd);
    }
    ASSERT_EQ(pwds.size(), 1u);
    EXPECT_NE(std::string(pwds[0].begin(), pwds[0].end()), "Sysdba_pw_1") << "the password crossed in clear";
    dhstmt s = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS);
    const std::string table = "T" + std::to_string(n);
    EXPECT_EQ(dpi_exec_direct(s, sb(("CREATE TABLE " + table + " (V VARCHAR(40))").c_str())), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, s);
    EXPECT_EQ(dpi_exec_direct(s, sb(("INSERT INTO " + table + " VALUES ('caf\xc3\xa9 \xc3\xa9t\xc3\xa9')").c_str())),
              DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, s);
    EXPECT_EQ(dpi_exec_direct(s, sb(("SELECT V, V FROM " + table).c_str())), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, s);
    char narrow[64] = {};
    char16_t wide[32] = {};
    slength ind1 = 0, ind2 = 0;
    dpi_bind_col(s, 1, DSQL_C_NCHAR, narrow, sizeof narrow, &ind1);
    dpi_bind_col(s, 2, DSQL_C_WCHAR, wide, sizeof wide, &ind2);
    EXPECT_EQ(dpi_fetch(s, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
    EXPECT_STREQ(narrow, "caf\xc3\xa9 \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(std::u16string(wide), u"caf\u00e9 \u00e9t\u00e9");
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
  dpi_mdl_get()->login_fail_sleep_ms = pause_ms;
}

// Every key the client service file can set in a section (the reader's
// own key table and the function it applies a section's line with), alone
// in the section of a login that fails for a wrong password (its server's
// address with a "/suffix"), with each value of a few that the reader
// takes: the handle, whose default port and compression the application
// set, comes back byte for byte as it was before the login, but for what a failed login leaves by
// design (its diagnostics, the message buffer, the call lock's counts, the
// settings record it kept, the protocol level the server's STARTUP gave
// and the count of requests that may change a value, which its requests
// join like any).  Each key changes the connection's copy of the settings for one
// of its values at least, but those the login keeps with the service.
TEST_F(PeerLogin, AFailedLoginTakesBackEveryKeyASectionCanSet) {
  auto& sound = start_peer();
  const u32 pause_ms = dpi_mdl_get()->login_fail_sleep_ms;
  dpi_mdl_get()->login_fail_sleep_ms = 0;
  // A login by reliable UDP to the peer's TCP port ends by this.
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<dpointer>(intptr_t{500}), 0), 0);
  // The application's own default port and compression, which a failed
  // login's reset of the server record would otherwise give back to the
  // library's values.
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_PORT, reinterpret_cast<dpointer>(intptr_t{7236}), 0), 0);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_COMPRESS_MSG, reinterpret_cast<dpointer>(intptr_t{0}), 0), 0) << text();
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
  using bytes = std::vector<unsigned char>;
  auto image = [](dhcon h) {
    const auto* p = static_cast<const unsigned char*>(h);
    return bytes(p, p + sizeof(dpi_con));
  };
  // Whether a section changes the connection's copy of the settings (on a
  // handle of its own).
  auto changes_the_connection = [&](const conf_svc_conf& section) {
    dhcon h = nullptr;
    EXPECT_EQ(dpi_alloc_con(env, &h), DSQL_SUCCESS);
    const bytes before = image(h);
    conf_svc_node node{};
    node.conf = const_cast<conf_svc_conf*>(&section);
    EXPECT_EQ(dpi_set_svc_conf(&node, static_cast<dpi_con*>(h)), DPI_SUCCESS);
    const bool changed = image(h) != before;
    EXPECT_EQ(dpi_free_con(h), DSQL_SUCCESS);
    return changed;
  };
  const struct {
    size_t at, size;
  } by_design[] = {{offsetof(dpi_con, call), sizeof(dpi_call_lock)},
                   {offsetof(dpi_con, proto_level), sizeof(u16)},
                   {offsetof(dpi_con, data_epoch), sizeof(u64)},
                   {offsetof(dpi_con, svc_before), sizeof(dpi_svc_before)},
                   {offsetof(dpi_con, diag), sizeof(dpi_diag)},
                   {offsetof(dpi_con, call_failed), sizeof(u8)},  // goes with the records: a kill keeps them
                   {offsetof(dpi_con, embedded_buf), sizeof(msgbuf)}};
  auto left_by_design = [&](size_t i) {
    for (const auto& r : by_design)
      if (i >= r.at && i < r.at + r.size) return true;
    return false;
  };
  // The result cache, the keywords and the zone ids go to the login's own
  // record of the service, which a failed login frees.
  const std::set<std::string> kept_with_the_service = {
      "ENABLE_RS_CACHE", "RS_CACHE_SIZE", "RS_REFRESH_FREQ", "KEYWORDS", "KEY_WORDS", "PRIMARY_KEY",
      "IPV6_ZID_FLAG",   "IPV6_ZID"};
  const char* const candidates[] = {"0",      "1",       "2",   "4",   "60",           "EN", "CN",
                                    "PG_GBK", "PG_UTF8", "UDP", "IPC", "-70019,-6001", "x"};
  int keys = 0;
  for (const conf_key_def& key : conf_keys::KEYS) {
    if (key.klass != CONF_KEY_RECOGNISED) continue;
    conf_svc_conf preset;
    conf_init_svc_conf(&preset);
    bool in_section = false, applied = false;
    for (const char* value : candidates) {
      conf_svc_conf section;
      conf_init_svc_conf(&section);
      in_section = conf_apply_svc(&key, CONF_FLAG_DPI, &section, value, static_cast<i32>(std::strlen(value))) == 1;
      const bool taken = std::memcmp(&section, &preset, sizeof section) != 0;
      if (taken) applied = changes_the_connection(section) || applied;
      conf_destory_svc_conf(&section, 0);
      if (!in_section) break;
      if (!taken) continue;
      SCOPED_TRACE(std::string(key.name) + "=(" + value + ")");
      dir.put("qz_svc.conf", "SVC=(127.0.0.1:" + std::to_string(sound.port()) + "/sfx)\n[SVC]\n" + key.name + "=(" +
                                 value + ")\n");
      const bytes before = image(con);
      EXPECT_EQ(dpi_login(con, sb("SVC"), sb("SYSDBA"), sb("wrong_pw")), DSQL_ERROR);
      const bytes after = image(con);
      std::string moved;
      for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i] && !left_by_design(i)) moved += " " + std::to_string(i);
      EXPECT_EQ(moved, "") << "bytes of the connection the failed login left changed";
    }
    if (!in_section) continue;
    ++keys;
    EXPECT_TRUE(applied || kept_with_the_service.count(key.name) != 0) << key.name << " changes nothing";
  }
  EXPECT_GE(keys, 30);
  dpi_mdl_get()->login_fail_sleep_ms = pause_ms;
}

// A server that sends its replies one byte every 50 ms never lets a single
// read wait past the time-out; the login time-out still ends the login,
// over TCP and over a Unix socket.
TEST_F(PeerLogin, ATricklingServerCannotHoldTheLoginPastTheLoginTimeout) {
  qzp::peer_options o;
  o.faults.trickle_ms = 50;
  auto& p = start_peer(o);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(400), 0), 0);
  auto t = clock_type::now();
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_LT(ms_since(t), 4500);  // a whole trickled STARTUP reply takes over 8 s
  EXPECT_EQ(codes(), std::vector<int>{-70019});
  p.stop();

  TempDir sock("qzsock", TempDir::SOCKETS);
  peers.push_back(std::make_unique<qzp::peer_server>(o));
  ASSERT_TRUE(peers.back()->start_unix(sock.path));
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(4), 0), DSQL_SUCCESS);
  t = clock_type::now();
  EXPECT_EQ(login(peers.back()->path()), DSQL_ERROR);
  EXPECT_LT(ms_since(t), 4500);  // a whole trickled STARTUP reply takes over 8 s
}

TEST_F(PeerLogin, ARadiusChallengeIsAnsweredOnTheSameLink) {
  qzp::peer_options o;
  o.radius_challenge = "Enter the code";
  auto& p = start_peer(o);
  ASSERT_EQ(login(addr(p)), DSQL_NEED_DATA) << text();
  EXPECT_EQ(codes(), std::vector<int>{70016});
  EXPECT_EQ(text(), "Enter the code");
  ASSERT_EQ(dpi_login(con, nullptr, nullptr, sb("Sysdba_pw_1")), DSQL_SUCCESS) << text();
  EXPECT_EQ(commands(p), (std::vector<int>{200, 1, 1}));
}

TEST_F(PeerLogin, TheSecondServerTheLoginReplyNames) {
  auto& standby = start_peer(server(2, 4));
  qzp::peer_options o = server(1, 4);
  o.partner_host = "127.0.0.1";
  o.partner_port = standby.port();
  auto& primary = start_peer(o);
  ASSERT_EQ(login_svc({primary.port()}, "LOGIN_MODE=(1)\n"), DSQL_SUCCESS) << text();
  sdint4 rw = 0;
  ASSERT_EQ(dpi_get_con_attr(con, DSQL_ATTR_RWSEPARATE, &rw, 4, nullptr), 0);
  EXPECT_EQ(rw, 1);
  ASSERT_EQ(logins(standby), 1);
  qzp::login_req l;
  std::string why;
  ASSERT_TRUE(qzp::decode_login_req(standby.requests()[1], false, 0, &l, &why)) << why;
  EXPECT_EQ(l.second, 1);  // the LOGIN of the second server of a pair
}

TEST_F(PeerLogin, ControlNodeLoginOnlyRefusesOtherServers) {
  qzp::peer_options o;
  o.ctrl_node = 0;
  auto& p = start_peer(o);
  auto* c = static_cast<dpi_con*>(con);
  c->login_qzx_ctrl = 1;
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
  EXPECT_EQ(text(), "Only login control nodes are allowed");
}

TEST_F(PeerLogin, ACryptoLibraryThatDidNotLoadStopsEveryLogin) {
  cyt_lib_slot* lib = cyt_get_ssl_lib();
  const i32 saved = lib[CYT_LIB_STATUS].status;
  lib[CYT_LIB_STATUS].status = -115;
  EXPECT_EQ(login("127.0.0.1:1"), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70089});
  lib[CYT_LIB_STATUS].status = -116;
  EXPECT_EQ(login("127.0.0.1:1"), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70090});
  lib[CYT_LIB_STATUS].status = saved;
}

TEST_F(PeerLogin, TheAddressProbeFindsALiveServerOfAService) {
  auto& p = start_peer();
  TempDir d("qzprobe");
  EXPECT_EQ(dpi_server_is_alive(sb(addr(p).c_str()), 5236), 1);
  EXPECT_EQ(dpi_server_is_alive(sb(("127.0.0.1:" + std::to_string(refused_port())).c_str()), 5236), 0);
  EXPECT_EQ(dpi_server_is_alive(nullptr, 5236), 0);
  EXPECT_EQ(dpi_server_is_alive(sb("a:b:c"), 5236), 0);
}

TEST(AddressProbe, AServiceIsAliveWhenAnyOfItsServersListens) {
  qzp::peer_server p;
  ASSERT_TRUE(p.start_tcp());
  const std::string dead = "127.0.0.1:" + std::to_string(refused_port());
  {
    std::string file = "PAIR=(" + dead;
    file += ",127.0.0.1:" + std::to_string(p.port());
    file += ")\nDEAD=(" + dead + ")\n";
    restart_with_file lib(file);
    EXPECT_EQ(dpi_server_is_alive(sb("PAIR"), 5236), 1);
    EXPECT_EQ(dpi_server_is_alive(sb("dead"), 5236), 0);
  }
  p.stop();
}

TEST_F(PeerLogin, ASilentServerOnAUnixSocketFailsTheTryAfterTheLoginTimeout) {
  TempDir sock("qzsock", TempDir::SOCKETS);
  qzp::peer_options o;
  o.faults.silent = true;
  peers.push_back(std::make_unique<qzp::peer_server>(o));
  ASSERT_TRUE(peers.back()->start_unix(sock.path));
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(4), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(300), 0), 0);
  const auto t = clock_type::now();
  EXPECT_EQ(login(peers.back()->path()), DSQL_ERROR);
  EXPECT_LT(ms_since(t), 3000);
}

// The default session time zone is the host's offset in force when the
// library starts, whatever the size or sign of daylight saving: Irish
// winter time (the zone data's saving period, one hour behind standard
// time) and Troll's two-hour summer between them cover every day of the
// year.  The library reads the zone when it loads, so each zone runs in a
// child started with TZ set; it reports the environment attribute and
// the zone field of the LOGIN it sent, against the C library's reading.
TEST_F(CoreFixture, TheHostsOffsetInForceIsTheDefaultTimeZoneAndTheLoginCarriesIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* zone : {"Europe/Dublin", "Antarctica/Troll", "Asia/Kathmandu", "America/St_Johns"}) {
    ASSERT_TRUE(std::ifstream(std::string("/usr/share/zoneinfo/") + zone).good())
        << zone << ": no zone file (tools/install-deps.sh test installs tzdata)";
    EnvGuard tz("TZ", zone);
    EXPECT_EXIT(
        {
          const time_t now = time(nullptr);
          tm local{};
          localtime_r(&now, &local);
          const long want = local.tm_gmtoff / 60;
          i16 env_tz = 0;
          dpi_get_env_attr(env, DSQL_ATTR_TIME_ZONE, &env_tz, 2, nullptr);
          auto& p = start_peer();
          long sent = -99999;
          if (login(addr(p)) == DSQL_SUCCESS) {
            for (const auto& r : p.requests()) {
              qzp::login_req l;
              std::string why;
              if ((r[4] | (r[5] << 8)) == 1 && qzp::decode_login_req(r, false, 0, &l, &why))
                sent = static_cast<i16>(l.h.get_u16(33));
            }
          }
          std::fprintf(stderr, "in force %ld, attribute %d, login %ld\n", want, env_tz, sent);
          std::_Exit(env_tz == want && sent == want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << zone;
  }
}
