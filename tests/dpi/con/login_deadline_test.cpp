// A login's connect keeps the login's time-out on transports where nothing
// else would end it: a Unix socket whose listener's queue stays full (each
// try is refused at once and tried again), a reliable-UDP server that
// never answers the handshake (whose own tries last 5 s), both with the
// application's time-out and a service section's CONNECT_TIMEOUT; and an
// IPC listener whose server is stopped during the login and then killed,
// which with CONNECT_TIMEOUT=(0) no time-out ends: the login notices the
// server is gone, whatever else maps the listener's segment.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dpi/core/dpi_mdl.h"
#include "dpi/core_test_util.h"
#include "dpi/full_unix_listener.h"
#include "dpi/peer_process.h"
#include "dpi/wire/transport_kind.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/ipc_leftovers.h"
#include "support/ipc_monitor.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

i64 ms_since(clock_type::time_point t) {
  return std::chrono::duration_cast<milliseconds>(clock_type::now() - t).count();
}

// The pause a login makes before it reports that no server took it.
constexpr i64 NO_SERVER_PAUSE_MS = 1000;

// A UDP socket that takes the handshake and never answers: of the
// loopback, or of the address given.
struct mute_udp_server {
  int fd = -1;
  int port = 0;
  mute_udp_server() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    take(reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  explicit mute_udp_server(sockaddr_in6 sa) { take(reinterpret_cast<sockaddr*>(&sa), sizeof sa); }
  ~mute_udp_server() {
    if (fd >= 0) close(fd);
  }
  void take(sockaddr* sa, socklen_t len) {
    fd = socket(sa->sa_family, SOCK_DGRAM, 0);
    if (fd >= 0 && bind(fd, sa, len) == 0 && getsockname(fd, sa, &len) == 0)
      port = ntohs(sa->sa_family == AF_INET ? reinterpret_cast<sockaddr_in*>(sa)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(sa)->sin6_port);
  }
};

// An IPv6 link-local address of an interface that is up, with the
// interface's name; false when the machine has none.
bool link_local_address(sockaddr_in6* out, std::string* interface_name) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  bool found = false;
  for (ifaddrs* a = all; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6 || (a->ifa_flags & IFF_UP) == 0) continue;
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
    if (!IN6_IS_ADDR_LINKLOCAL(&sa->sin6_addr)) continue;
    *out = *sa;
    out->sin6_port = 0;
    *interface_name = a->ifa_name;
    found = true;
  }
  freeifaddrs(all);
  return found;
}

struct LoginDeadline : CoreFixture {
  TempDir ipc_home{"qzldipc"};
  EnvGuard home{"QZ_HOME", ipc_home.path};
  TempDir sock{"qzldsock", TempDir::SOCKETS};
  TempDir conf{"qzldconf"};

  void TearDown() override {
    CoreFixture::TearDown();
    remove_ipc_objects(ipc_home.path);
  }
  // A login through the service `name`, whose section lays the time-out
  // given over the library's, to the one server text.
  std::string service(dhcon c, const std::string& server, int timeout_ms, const std::string& name) {
    conf.put("qz_svc.conf",
             name + "=(" + server + ")\n[" + name + "]\nCONNECT_TIMEOUT=(" + std::to_string(timeout_ms) + ")\n");
    EXPECT_EQ(dpi_set_con_attr(c, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(conf.path.c_str()), DSQL_NTS), 0);
    return name;
  }

  // What a login on handle c came to, with actions of another thread at
  // set times into it (those not yet due when it ends never run).
  struct step {
    i64 at_ms;
    std::function<void()> act;
  };
  struct outcome {
    DPIRETURN rc = DSQL_SUCCESS;
    i64 took_ms = 0;
    size_t steps_run = 0;
    std::vector<int> codes;
    std::string text;
  };
  static outcome login_with(dhcon c, const std::string& server, const std::vector<step>& steps) {
    outcome out;
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    const auto t = clock_type::now();
    std::thread other([&] {
      std::unique_lock<std::mutex> lock(m);
      for (const step& st : steps) {
        if (cv.wait_until(lock, t + milliseconds(st.at_ms), [&] { return ended; })) return;
        st.act();
        ++out.steps_run;
      }
    });
    out.rc = dpi_login(c, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1"));
    out.took_ms = ms_since(t);
    out.codes = api_diag_codes(DSQL_HANDLE_DBC, c);
    out.text = api_diag_text(DSQL_HANDLE_DBC, c);
    {
      std::lock_guard<std::mutex> lock(m);
      ended = true;
    }
    cv.notify_all();
    other.join();
    return out;
  }
};

}  // namespace

// Each login fails (the connect timed out) at its time-out plus the pause
// before "no server", not later: before, the Unix socket's connect tried
// again until a kill and the reliable-UDP handshake ran its 5 s.  The
// cases run side by side, each on a handle of its own.
TEST_F(LoginDeadline, AConnectThatNothingElseEndsEndsAtTheLoginTimeout) {
  full_unix_listener full;
  const std::string path = sock / "full.sock";
  ASSERT_TRUE(full.make(path)) << "the listener's queue did not fill";
  mute_udp_server mute;
  ASSERT_GT(mute.port, 0);
  const struct {
    via link;
    bool by_section;  // the section's CONNECT_TIMEOUT, else the application's attribute
    int timeout_ms;
  } cases[] = {{via::UNIX, false, 1000}, {via::UNIX, true, 2000}, {via::UDP_SINGLE, false, 1000}};
  constexpr size_t N = sizeof cases / sizeof cases[0];
  dhcon handles[N] = {};
  std::string servers[N];
  outcome outcomes[N];
  for (size_t i = 0; i < N; ++i) {
    const auto& k = cases[i];
    ASSERT_EQ(dpi_alloc_con(env, &handles[i]), DSQL_SUCCESS);
    protocol_on(handles[i], k.link);
    servers[i] = server_text(k.link, mute.port, path);
    if (k.by_section) {
      servers[i] = service(handles[i], servers[i], k.timeout_ms, "SVC");
    } else {
      ASSERT_EQ(dpi_set_con_attr(handles[i], DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(k.timeout_ms), 0), 0);
    }
  }
  // A login that goes on 3 s past its end is killed, so it fails here
  // instead of waiting for ever.
  std::vector<std::thread> logins;
  for (size_t i = 0; i < N; ++i) {
    const i64 due = cases[i].timeout_ms + NO_SERVER_PAUSE_MS;
    logins.emplace_back([&, i, due] {
      dhcon c = handles[i];
      outcomes[i] = login_with(c, servers[i], {{due + 3000, [c] { dpi_kill_con(c); }}});
    });
  }
  for (std::thread& t : logins) t.join();
  for (size_t i = 0; i < N; ++i) {
    const auto& k = cases[i];
    const outcome& o = outcomes[i];
    SCOPED_TRACE(std::string(name_of(k.link)) + (k.by_section ? " section " : " attribute ") +
                 std::to_string(k.timeout_ms));
    const i64 due = k.timeout_ms + NO_SERVER_PAUSE_MS;
    EXPECT_EQ(o.rc, DSQL_ERROR);
    EXPECT_EQ(o.steps_run, 0u) << "the login went on until a kill";
    EXPECT_GE(o.took_ms, due - 50);
    EXPECT_LE(o.took_ms, due + 500);
    EXPECT_TRUE(!o.codes.empty() && o.codes[0] == DPI_ERR_CREATE_SOCKET) << o.text;
    EXPECT_EQ(dpi_free_con(handles[i]), DSQL_SUCCESS);
  }
}

// A link-local server address without a zone id is tried with each zone
// id of the service's IPV6_ZID: over reliable UDP every one of these
// handshakes waits within the login's one time-out, so a mute server
// fails the login at the time-out, not at one time-out for each zone id.
TEST_F(LoginDeadline, AReliableUdpLoginOverSeveralZoneIdsEndsAtTheLoginTimeout) {
  sockaddr_in6 local{};
  std::string interface_name;
  if (!link_local_address(&local, &interface_name)) GTEST_SKIP() << "no interface has an IPv6 link-local address";
  mute_udp_server mute(local);
  ASSERT_GT(mute.port, 0);
  char text[INET6_ADDRSTRLEN] = {};
  ASSERT_NE(inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text), nullptr);
  // Three zone ids, each the interface's, so that each candidate reaches the mute server.
  conf.put("qz_svc.conf", "MUTE=([" + std::string(text) + "]:" + std::to_string(mute.port) +
                              ")\n[MUTE]\nIPV6_ZID_FLAG=(0)\nIPV6_ZID=(" + interface_name + "," + interface_name +
                              "," + interface_name + ")\n");
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(conf.path.c_str()), DSQL_NTS), 0);
  protocol_on(con, via::UDP_SINGLE);
  constexpr i64 TIMEOUT_MS = 1000;
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(TIMEOUT_MS), 0), 0);
  const u32 pause_ms = dpi_mdl_get()->login_fail_sleep_ms;
  dpi_mdl_get()->login_fail_sleep_ms = 0;
  const outcome o = login_with(con, "MUTE", {{3 * TIMEOUT_MS + 3000, [&] { dpi_kill_con(con); }}});
  dpi_mdl_get()->login_fail_sleep_ms = pause_ms;
  EXPECT_EQ(o.rc, DSQL_ERROR);
  EXPECT_EQ(o.steps_run, 0u) << "the login went on until a kill";
  EXPECT_GE(o.took_ms, TIMEOUT_MS - 50);
  EXPECT_LE(o.took_ms, TIMEOUT_MS + 500);
  EXPECT_TRUE(!o.codes.empty() && o.codes[0] == DPI_ERR_CREATE_SOCKET) << o.text;
}

// The IPC server is stopped before the login asks its listener and killed
// 1.3 s in; the login, with CONNECT_TIMEOUT=(0) or a time-out of 6 s, sees
// the listener's server gone and fails with a network error about 1 s (its
// pause before "no server") after the kill, also while another process (a
// monitor) maps the listener's segment.  Before, that mapping passed for
// the server: the login failed at its time-out, or waited until the
// listener's objects were removed 9.3 s in, which ends its wait.
TEST_F(LoginDeadline, AnIpcLoginEndsWhenTheServerDiesDuringIt) {
  constexpr i64 KILL_AT_MS = 1300;
  const struct {
    bool monitor;
    int timeout_ms;
  } cases[] = {{false, 0}, {true, 0}, {true, 6000}};
  protocol_on(con, via::IPC);
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.monitor ? "monitor " : "") + std::to_string(k.timeout_ms));
    peer_process server({"--ipc", ipc_home.path.c_str(), "--demo", "rows"});
    ASSERT_EQ(server.lines().size(), 1u) << "the server did not start";
    std::unique_ptr<ipc_monitor> monitor;
    if (k.monitor) {
      monitor = std::make_unique<ipc_monitor>(ipc_home.path);
      ASSERT_GT(monitor->pid, 0);
    }
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    // An IPC login names the server "localhost": the service of that name.
    const std::string svc = service(con, "localhost", k.timeout_ms, "localhost");
    const outcome o = login_with(con, svc,
                                 {{KILL_AT_MS, [&] { ::kill(server.pid(), SIGKILL); }},
                                  {9300, [&] { remove_ipc_objects(ipc_home.path); }}});
    EXPECT_EQ(o.steps_run, 1u) << "the login waited until the listener's objects were removed";
    EXPECT_EQ(o.rc, DSQL_ERROR);
    EXPECT_GE(o.took_ms, KILL_AT_MS);
    EXPECT_LT(o.took_ms, KILL_AT_MS + NO_SERVER_PAUSE_MS + 1500);
    const std::vector<int>& got = o.codes;
    ASSERT_FALSE(got.empty());
    // -70028 for a connect that failed, -70019 once more than one address
    // (localhost's) failed.
    EXPECT_TRUE(got[0] == DPI_ERR_CREATE_SOCKET || got[0] == DPI_ERR_NETWORK) << o.text;
    monitor.reset();
    remove_ipc_objects(ipc_home.path);
  }
}
