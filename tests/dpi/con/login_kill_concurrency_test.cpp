// A kill (dpi_kill_con from another thread) reaches a login wherever it
// waits: its connect over every transport (a TCP listener whose accept
// queue is full, with the login time-out off and at 10 s; a Unix socket
// whose queue is full; IPC and reliable UDP in both modes with the server
// process stopped), its passes over a server list whose servers close at
// once, and a login that began after the kill's first step.  Each login
// returns -1 with -70019 within 1 s of the kill, the kill returns after
// it, a logout finds nothing to end, and the same handle then logs in to a
// sound server and reads rows.  The kill says it ended the login (1 with
// its warning after the login's -70019); one that finds nothing running
// says so.  A login that the kill does not end cannot be joined: the test
// ends the process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/core_test_util.h"
#include "dpi/full_unix_listener.h"
#include "dpi/peer_process.h"
#include "dpi/wire/transport_kind.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/ipc_leftovers.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long into the login the kill comes, and how long a login may go on
// after it before the test gives up on it.
constexpr milliseconds KILL_AFTER{500};
constexpr auto PATIENCE = std::chrono::seconds(15);

// A listening TCP socket of 127.0.0.1 whose accept queue is full: backlog
// 0 and connects that are never accepted, added until one does not
// complete within 200 ms (from then on the kernel drops new handshakes, and
// a connect waits for its time-out or the kernel's).
struct full_tcp_listener {
  int fd = -1;
  int port = 0;
  std::vector<int> fill;
  bool make() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return false;
    port = ntohs(sa.sin_port);
    for (int i = 0; i < 16; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fill.push_back(s);
      if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) continue;
      pollfd p{s, POLLOUT, 0};
      if (errno == EINPROGRESS && poll(&p, 1, 200) == 0) return true;
    }
    return false;
  }
  ~full_tcp_listener() {
    for (int s : fill) close(s);
    if (fd >= 0) close(fd);
  }
};

// The qzpeer program with its demo store on a transport, stopped
// (SIGSTOP) until resume().
struct stopped_peer {
  std::unique_ptr<peer_process> p;
  bool stopped = false;
  stopped_peer(via link, const std::string& ipc_home) {
    std::vector<const char*> args;
    if (link == via::IPC) args = {"--ipc", ipc_home.c_str()};
    else args = {"--udp", "0"};
    args.push_back("--demo");
    args.push_back("rows");
    p = std::make_unique<peer_process>(args);
    stopped = p->pid() > 0 && p->lines().size() == 1 && ::kill(p->pid(), SIGSTOP) == 0;
  }
  void resume() {
    if (stopped) ::kill(p->pid(), SIGCONT);
    stopped = false;
  }
  // Ended at once: its sessions would wait for the connect the kill left.
  ~stopped_peer() {
    if (p->pid() > 0) ::kill(p->pid(), SIGKILL);
    resume();
  }
};

struct LoginKill : CoreFixture {
  TempDir ipc_home{"qzlkipc"};
  TempDir sock{"qzlksock", TempDir::SOCKETS};
  EnvGuard home{"QZ_HOME", ipc_home.path};
  TempDir conf{"qzlkconf"};
  std::unique_ptr<qzp::peer_demo> demo;
  std::function<void()> at_kill;  // run just before the kill

  void TearDown() override {
    CoreFixture::TearDown();
    demo.reset();
    remove_ipc_objects(ipc_home.path);
  }
  dpi_con* c() { return static_cast<dpi_con*>(con); }

  // What a login that a kill from another thread met came to.
  struct killed_login {
    DPIRETURN rc = DSQL_SUCCESS;
    std::vector<int> codes;
    clock_type::duration after_kill{};  // from the kill's start to the login's return
    DPIRETURN kill_rc = DSQL_SUCCESS;
    clock_type::duration kill_took{};
    std::vector<int> after_both;  // the connection's records once both calls returned
  };

  // dpi_login(server) on a thread, killed KILL_AFTER into it.  The login's
  // thread holds the connection across the login and the reading of its
  // records, which the kill's own step would clear first.
  killed_login login_killed(const std::string& server) {
    killed_login out;
    std::atomic<bool> ended{false};
    clock_type::time_point end;
    std::thread login_thread([&] {
      dpi_con_call_enter(c());
      out.rc = login(server);
      out.codes = codes();
      end = clock_type::now();
      dpi_con_call_leave(c());
      ended = true;
    });
    std::this_thread::sleep_for(KILL_AFTER);
    EXPECT_FALSE(ended.load()) << "the login ended before the kill";
    if (at_kill) at_kill();
    const auto t0 = clock_type::now();
    std::thread kill_thread([&] {
      out.kill_rc = dpi_kill_con(con);
      out.kill_took = clock_type::now() - t0;
    });
    while (!ended.load() && clock_type::now() - t0 < PATIENCE) std::this_thread::sleep_for(milliseconds(1));
    if (!ended.load()) {
      ADD_FAILURE() << "the kill did not end the login";
      std::fprintf(stderr, "\nlogin kill: the login went on after the kill; ending the process\n");
      std::fflush(stderr);
      std::_Exit(3);
    }
    login_thread.join();
    kill_thread.join();
    out.after_kill = end - t0;
    out.after_both = codes();
    return out;
  }

  // The kill ended the login at once (within `limit`) with -70019, which
  // stays the connection's first record once both calls returned; the
  // kill says it ended a call, and a logout finds no session.
  void ended_by_the_kill(const killed_login& k, milliseconds limit = milliseconds(1000)) {
    EXPECT_EQ(k.rc, DSQL_ERROR);
    EXPECT_EQ(k.codes, std::vector<int>{DPI_ERR_NETWORK});
    EXPECT_LT(k.after_kill, limit) << "the login went on after the kill";
    EXPECT_LT(k.kill_took, std::chrono::seconds(1));
    EXPECT_EQ(k.kill_rc, DSQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(k.after_both, (std::vector<int>{DPI_ERR_NETWORK, DPI_WARN_KILL_ENDED_CALL}));
    EXPECT_EQ(dpi_logout(con), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
  }

  // An in-process peer with its demo store on the transport.
  std::string sound_peer(via link) {
    peers.push_back(std::make_unique<qzp::peer_server>());
    EXPECT_TRUE(start_on(*peers.back(), link, sock.path));
    demo = std::make_unique<qzp::peer_demo>(*peers.back(), qzp::demo_options{});
    return server_text(link, peers.back()->port(), link == via::UNIX ? peers.back()->path() : std::string());
  }

  // The handle logs in to server and reads back three rows it stores there.
  void reads_rows(const std::string& server) {
    ASSERT_EQ(login(server), DSQL_SUCCESS) << text();
    dhstmt s = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec_direct(s, sb("CREATE TABLE K (N INT)")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
    for (const char* sql : {"INSERT INTO K VALUES (1)", "INSERT INTO K VALUES (2)", "INSERT INTO K VALUES (3)"})
      EXPECT_EQ(dpi_exec_direct(s, sb(sql)), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
    EXPECT_EQ(dpi_exec_direct(s, sb("SELECT N FROM K")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
    sdint4 n = 0;
    slength ind = 0;
    dpi_bind_col(s, 1, DSQL_C_SLONG, &n, sizeof n, &ind);
    std::vector<int> got;
    while (dpi_fetch(s, nullptr) == DSQL_SUCCESS) got.push_back(n);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  }
};

}  // namespace

// The connect itself waits (the kernel drops its handshake): with the
// login time-out off the kernel's own connect time-out (minutes) would end
// it, at 10 s the login's.
TEST_F(LoginKill, AKillEndsAConnectToAFullTcpQueue) {
  for (const intptr_t timeout_ms : {0, 10000}) {
    SCOPED_TRACE(timeout_ms);
    full_tcp_listener full;
    ASSERT_TRUE(full.make()) << "the listener's queue did not fill";
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<dpointer>(timeout_ms), 0), 0);
    ended_by_the_kill(login_killed("127.0.0.1:" + std::to_string(full.port)));
  }
  reads_rows(sound_peer(via::TCP));
}

// A Unix socket's connect waits for room in a full queue, without a
// time-out of its own.
TEST_F(LoginKill, AKillEndsAConnectToAFullUnixSocketQueue) {
  full_unix_listener full;
  const std::string path = sock / "full.sock";
  ASSERT_TRUE(full.make(path)) << "the listener's queue did not fill";
  protocol_on(con, via::UNIX);
  ended_by_the_kill(login_killed(path));
  reads_rows(sound_peer(via::UNIX));
}

// The server process is stopped: the IPC listener never answers, and the
// reliable-UDP handshake gets no reply; a login the kill does not end
// waits for the default login time-out of 5 s on each.  The kill's bound
// is the same 1 s for every transport: on a loaded machine the IPC wait's
// end at its next 20 ms slice took up to 178 ms.  Resumed, the same
// server takes the handle's next login.
TEST_F(LoginKill, AKillEndsAConnectToAStoppedServer) {
  for (const via link : {via::IPC, via::UDP_SINGLE, via::UDP_MULTI}) {
    SCOPED_TRACE(name_of(link));
    stopped_peer server(link, ipc_home.path);
    ASSERT_TRUE(server.stopped) << "the server did not start";
    protocol_on(con, link);
    const std::string text = server_text(link, server.p->number("port"), "");
    ended_by_the_kill(login_killed(text));
    server.resume();
    std::this_thread::sleep_for(milliseconds(300));  // it answers the connect the kill left
    reads_rows(text);
  }
}

// Two servers that close every connection at once, 100 passes 100 ms
// apart, then 3 passes 5 s apart: the kill ends the passes at the try or
// pause it meets (the long pause too), and no try follows.
TEST_F(LoginKill, AKillEndsThePassesOverAServerList) {
  std::atomic<int> tries{0};
  std::vector<int> ports;
  for (int i = 0; i < 2; ++i) {
    qzp::peer_options po;
    po.faults.close_on_accept = true;
    auto& p = start_peer(po);
    p.on_close([&](qzp::peer_conn&) { ++tries; });
    ports.push_back(p.port());
  }
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(conf.path.c_str()), DSQL_NTS), 0);
  const struct {
    int passes, interval_ms;
  } cases[] = {{100, 100}, {3, 5000}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.interval_ms);
    conf.put("qz_svc.conf", "PAIR=(127.0.0.1:" + std::to_string(ports[0]) + ",127.0.0.1:" +
                                std::to_string(ports[1]) + ")\n[PAIR]\nSWITCH_TIMES=(" + std::to_string(k.passes) +
                                ")\nSWITCH_INTERVAL=(" + std::to_string(k.interval_ms) + ")\n");
    tries = 0;
    int at_kill_tries = 0;
    at_kill = [&] { at_kill_tries = tries.load(); };
    ended_by_the_kill(login_killed("PAIR"));
    std::this_thread::sleep_for(milliseconds(100));  // the last tries' connections end at the servers
    EXPECT_GE(at_kill_tries, 2);
    // The servers count a connection when it ends, the two of the pass
    // the kill met possibly only after the kill.
    EXPECT_LE(tries.load() - at_kill_tries, 2) << "tries went on after the kill";
  }
  for (auto& p : peers) p->on_close(nullptr);
  reads_rows(sound_peer(via::TCP));
}

// A login that began after a kill's first step (it waited for a call that
// held the connection, and the kill came behind it) is the kill's: over a
// Unix socket, whose connect never waits, it is refused once its link is
// bound instead of logging in; over TCP to a full queue (its connect waits
// up to the 10 s login time-out) the wake-up fires as it is armed, since
// the kill came first, and the connect ends at once.  The kill says it
// ended a call.
TEST_F(LoginKill, ALoginThatBeganAfterAKillsFirstStepIsRefused) {
  full_tcp_listener full;
  ASSERT_TRUE(full.make()) << "the listener's queue did not fill";
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<dpointer>(intptr_t{10000}), 0), 0);
  const std::string server = sound_peer(via::UNIX);
  auto waiting = [&](u32 n) {
    const auto give_up = clock_type::now() + std::chrono::seconds(5);
    while (__atomic_load_n(&c()->call.next, __ATOMIC_SEQ_CST) - __atomic_load_n(&c()->call.serving, __ATOMIC_SEQ_CST) <
               n &&
           clock_type::now() < give_up)
      std::this_thread::sleep_for(milliseconds(1));
  };
  const struct {
    const char* what;
    via link;
    std::string server;
  } cases[] = {{"Unix socket", via::UNIX, server}, {"TCP, full queue", via::TCP, "127.0.0.1:" + std::to_string(full.port)}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    protocol_on(con, k.link);
    dpi_con_call_enter(c());  // a call holds the connection
    DPIRETURN rc = DSQL_SUCCESS, kill_rc = DSQL_SUCCESS;
    std::vector<int> got;
    clock_type::time_point begun, end;
    std::thread login_thread([&] {
      dpi_con_call_enter(c());  // the login and the reading of its records, as one call
      begun = clock_type::now();
      rc = login(k.server);
      end = clock_type::now();
      got = codes();
      dpi_con_call_leave(c());
    });
    waiting(2);
    std::thread kill_thread([&] { kill_rc = dpi_kill_con(con); });
    waiting(3);  // the kill shut the link down and waits behind the login
    EXPECT_EQ(__atomic_load_n(&c()->killed, __ATOMIC_SEQ_CST), 1);
    dpi_con_call_leave(c());
    login_thread.join();
    kill_thread.join();
    EXPECT_LT(end - begun, milliseconds(1000)) << "the login waited for its connect";
    EXPECT_EQ(rc, DSQL_ERROR);
    EXPECT_EQ(got, std::vector<int>{DPI_ERR_NETWORK});
    EXPECT_EQ(kill_rc, DSQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(codes(), (std::vector<int>{DPI_ERR_NETWORK, DPI_WARN_KILL_ENDED_CALL}));
  }
  protocol_on(con, via::UNIX);
  reads_rows(server);
}

// A kill that found no call running says so: before a login, -1 with
// -70025, and the login after it runs as though no kill had come; on a
// logged-in connection with no call running, 0 (the session dropped).
// The records of the connection's last call stay when it returned -1 (its
// thread may read them beside the kill), not when it succeeded.
TEST_F(LoginKill, AKillThatFindsNothingRunningSaysSo) {
  const std::string server = sound_peer(via::TCP);
  EXPECT_EQ(dpi_kill_con(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
  EXPECT_EQ(__atomic_load_n(&c()->killed, __ATOMIC_SEQ_CST), 0);
  reads_rows(server);
  ASSERT_EQ(login(server), DSQL_SUCCESS) << text();
  EXPECT_EQ(login(server), DSQL_ERROR);  // a record of the connection's last call
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_IN_USE});
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(codes(), std::vector<int>{});
  EXPECT_EQ(dpi_commit(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  EXPECT_EQ(login(server), DSQL_SUCCESS) << text();
}
