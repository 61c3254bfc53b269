// The test peer (the qzpeer program, as a server would be) over the System V
// IPC transport after a thousand clients that leave without logout: forked
// children whose connections log in (or give up their login right after
// its connect) and end with the child, and children killed at some moment
// of their logins.  The peer ends each such connection and removes its
// segment and semaphores, never hands out the objects of a connection still
// in use, and keeps serving: it lives on, its objects do not pile up, and a
// sound login works after them.  And a login that gives up while the
// listener works on its request, or is killed the moment it asked, leaves
// the next client its own answer.
// Keys under a QZ_HOME of the test's own.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_ipc.h"
#include "dpi/core_test_util.h"
#include "dpi/peer_process.h"
#include "os/qzenv.h"
#include "qz/comm.h"
#include "qz/ipc.h"
#include "support/env_guard.h"
#include "support/ipc_leftovers.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The System V objects of the peer: segments it created (the listener's and
// the connections'), removed ones still mapped included, and semaphore sets
// keyed under its key directory.
struct ipc_count {
  int segments = 0;
  int semaphores = 0;
};

ipc_count count_objects(pid_t peer, const std::string& dir) {
  ipc_count n;
  std::set<long> keys;
  for (int proj = 1; proj < 256; ++proj) keys.insert(static_cast<long>(ftok(dir.c_str(), proj)));
  std::ifstream shm("/proc/sysvipc/shm");
  std::string line;
  std::getline(shm, line);  // the column names
  while (std::getline(shm, line)) {
    std::istringstream f(line);
    long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    if (f >> key >> id >> perms >> size >> cpid && cpid == peer) ++n.segments;
  }
  std::ifstream sem("/proc/sysvipc/sem");
  std::getline(sem, line);
  while (std::getline(sem, line)) {
    std::istringstream f(line);
    long key = 0;
    if (f >> key && keys.count(key) != 0) ++n.semaphores;
  }
  return n;
}

bool running(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) == 0;
}

struct IpcPeerClients : CoreFixture {};

// Removes the objects a peer keyed under dir, at scope end (after the
// peer stopped, also when it died).
struct leftovers {
  const std::string& dir;
  ~leftovers() { remove_ipc_objects(dir); }
};

// The peer on IPC under a QZ_HOME of its own, its listener answering 500
// ms after each request; stopped, and its objects removed, at scope end.
struct slow_ipc_peer {
  TempDir home{"qzipcslow"};
  EnvGuard qz_home{"QZ_HOME", home.path};
  leftovers cleanup{home.path};
  peer_process server{{"--ipc", home.path.c_str(), "--demo", "rows", "--ipc-answer-ms", "500"}};
};

// Twenty calls on a new statement of the connection: how many failed
// (with the last one's diagnostics in *why).
int failed_of_twenty(dhcon c, std::string* why) {
  dhstmt stmt = nullptr;
  if (dpi_alloc_stmt(c, &stmt) != DSQL_SUCCESS) {
    *why = api_diag_text(DSQL_HANDLE_DBC, c);
    return 20;
  }
  int failed = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string sql = i == 0 ? "CREATE TABLE G (id INT)" : "INSERT INTO G VALUES (" + std::to_string(i) + ")";
    if (dpi_exec_direct(stmt, sb(sql.c_str())) == DSQL_SUCCESS) continue;
    ++failed;
    *why = api_diag_text(DSQL_HANDLE_STMT, stmt);
  }
  dpi_free_stmt(stmt);
  return failed;
}

// The peer's segments once they are down to `want` (or after 5 s).
int segments_within_a_moment(pid_t peer, const std::string& dir, int want) {
  int segments = count_objects(peer, dir).segments;
  for (int i = 0; i < 100 && segments != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    segments = count_objects(peer, dir).segments;
  }
  return segments;
}

}  // namespace

TEST_F(IpcPeerClients, AThousandClientsThatLeaveWithoutLogoutLeaveThePeerServing) {
  TempDir home("qzipcpeer");
  EnvGuard qz_home("QZ_HOME", home.path);
  leftovers cleanup{home.path};
  peer_process server({"--ipc", home.path.c_str()});
  ASSERT_EQ(server.lines().size(), 1u);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0), DSQL_SUCCESS);

  // Each child makes PER_CHILD connections, every other one logged in, and
  // ends without a word to the server; one child in four is killed at
  // some moment of its logins (before one asks the listener, while it
  // holds the listener's lock, before it maps the private segment, in
  // STARTUP or LOGIN).  The children that run to their end bring CLIENTS
  // connections.  What the run costs is the logins' own work: the peer
  // frees a connection within 100 ms of its client's going.
  constexpr int CLIENTS = 1000;
  constexpr int PER_CHILD = 20;
  constexpr int AT_ONCE = 3;  // children at a time
  std::mt19937 rnd(91);
  struct child {
    pid_t pid;
    bool killed;  // how the logins of a killed child went does not count
  };
  std::vector<child> live;
  int whole = 0, failed = 0, killed = 0;
  ipc_count most;
  // One child ends: one that was not killed must have logged in each time.
  auto reap_one = [&] {
    int st = 0;
    const pid_t pid = ::waitpid(-1, &st, 0);
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (it->pid != pid) continue;
      if (!it->killed && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) ++failed;
      live.erase(it);
      return;
    }
  };
  const auto t0 = clock_type::now();
  for (int n = 1; whole < CLIENTS / PER_CHILD && failed == 0; ++n) {
    while (static_cast<int>(live.size()) >= AT_ONCE) reap_one();
    const bool kill_it = n % 4 == 0;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);
      // Handles of its own: a lock of the parent's handle, shared across
      // the fork, would stay held by a child killed while it held it.
      dhenv e = nullptr;
      if (dpi_alloc_env(&e) != DSQL_SUCCESS) _exit(2);
      for (int i = 0; i < PER_CHILD; ++i) {
        if (i % 2 == 1) {
          // A login given up right after its connect: it never sends a
          // request (and costs the client little).
          auto* port = new comm_port{};
          comm_port_init_low(port, VIO_KIND_IPC);
          static_cast<ipc_info*>(port->ipc)->role = IPC_ROLE_CLIENT;
          qzenv qe{};
          qe.sess_id = -1;
          if (comm_server_connect_port(&qe, port, "", 0) != 1) _exit(1);
          continue;
        }
        dhcon c = nullptr;
        if (dpi_alloc_con(e, &c) != DSQL_SUCCESS ||
            dpi_set_con_attr(c, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0) != DSQL_SUCCESS)
          _exit(2);
        if (dpi_login(c, sb("localhost"), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) _exit(1);
      }
      _exit(0);
    }
    if (kill_it) {
      std::this_thread::sleep_for(std::chrono::microseconds(rnd() % 20000));
      ::kill(pid, SIGKILL);
      ++killed;
    } else {
      ++whole;
    }
    live.push_back({pid, kill_it});
    if (n % 10 == 0) {
      const ipc_count now = count_objects(server.pid(), home.path);
      most.segments = std::max(most.segments, now.segments);
      most.semaphores = std::max(most.semaphores, now.semaphores);
    }
  }
  while (!live.empty()) reap_one();
  const auto took = clock_type::now() - t0;
  EXPECT_EQ(failed, 0) << "after " << whole << " children";
  EXPECT_EQ(whole * PER_CHILD, CLIENTS);
  EXPECT_TRUE(running(server.pid())) << "the peer ended";

  // The objects of the clients that left are removed within a moment; at
  // no time did they grow past the connections the peer can hold.
  ipc_count left = count_objects(server.pid(), home.path);
  for (int i = 0; i < 100 && (left.segments > 1 || left.semaphores > 3); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = count_objects(server.pid(), home.path);
  }
  EXPECT_EQ(left.segments, 1) << "the listener's segment alone";
  EXPECT_EQ(left.semaphores, 3) << "the listener's lock and two semaphores alone";
  EXPECT_LE(most.segments, 1 + 81);
  EXPECT_LE(most.semaphores, 3 + 2 * 81);

  // A sound login works, and its logout ends its connection on the peer.
  const auto t1 = clock_type::now();
  EXPECT_EQ(login("localhost"), DSQL_SUCCESS) << text();
  EXPECT_LT(clock_type::now() - t1, std::chrono::seconds(2));
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  EXPECT_TRUE(running(server.pid())) << "the peer ended";
  EXPECT_EQ(server.stop(), 0);
  RecordProperty("killed", killed);
  RecordProperty("ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// The peer's listener answers 500 ms after each request.  A client process
// whose login gives up at its 300 ms time-out ends; a second client, 0.35 s
// after the first began, logs in and runs 20 calls, each of which
// succeeds, and the peer ends the connection made for the first.  Before,
// the second logged in on the connection made for the first, which the
// peer dropped once the first one's process had ended: its calls failed
// with -70019.
TEST_F(IpcPeerClients, ALoginThatGivesUpLeavesTheNextClientItsOwnAnswer) {
  slow_ipc_peer peer;
  ASSERT_EQ(peer.server.lines().size(), 1u);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0), DSQL_SUCCESS);
  const auto t0 = clock_type::now();
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    alarm(20);
    dhenv e = nullptr;
    dhcon c = nullptr;
    if (dpi_alloc_env(&e) != DSQL_SUCCESS || dpi_alloc_con(e, &c) != DSQL_SUCCESS ||
        dpi_set_con_attr(c, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0) != DSQL_SUCCESS ||
        dpi_set_con_attr(c, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(300), 0) != DSQL_SUCCESS)
      _exit(2);
    _exit(dpi_login(c, sb("localhost"), sb("SYSDBA"), sb("Sysdba_pw_1")) == DSQL_ERROR ? 0 : 1);
  }
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(350));
  ASSERT_EQ(login("localhost"), DSQL_SUCCESS) << text();
  int st = 0;
  ASSERT_EQ(::waitpid(first, &st, 0), first);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the first login did not fail: " << st;
  // The peer looks at its clients while it waits for their requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string why;
  EXPECT_EQ(failed_of_twenty(con, &why), 0) << why;
  // The listener's segment and this client's connection's alone.
  EXPECT_EQ(segments_within_a_moment(peer.server.pid(), peer.home.path, 2), 2);
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  EXPECT_EQ(peer.server.stop(), 0);
}

// The peer's listener answers 500 ms after each request.  A client process
// is killed the moment its login has given the listener its request; a
// second client then logs in and runs 20 calls, each of which succeeds,
// and the peer ends the connection made for the first.  Before, the
// killed client's request had no mark yet: the second took the answer
// made for the first and logged in on a connection the peer dropped, as
// the first one's process had ended (19 of its 20 calls failed with
// -70019).
TEST_F(IpcPeerClients, AClientKilledAsItAsksLeavesTheNextClientItsOwnAnswer) {
  slow_ipc_peer peer;
  ASSERT_EQ(peer.server.lines().size(), 1u);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0), DSQL_SUCCESS);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    alarm(20);
    g_comm_ipc_asked_hook = [] { ::raise(SIGKILL); };
    dhenv e = nullptr;
    dhcon c = nullptr;
    if (dpi_alloc_env(&e) != DSQL_SUCCESS || dpi_alloc_con(e, &c) != DSQL_SUCCESS ||
        dpi_set_con_attr(c, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0) != DSQL_SUCCESS)
      _exit(2);
    dpi_login(c, sb("localhost"), sb("SYSDBA"), sb("Sysdba_pw_1"));
    _exit(1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(first, &st, 0), first);
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the first client never asked: " << st;
  ASSERT_EQ(login("localhost"), DSQL_SUCCESS) << text();
  // The peer looks at its clients while it waits for their requests.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string why;
  EXPECT_EQ(failed_of_twenty(con, &why), 0) << why;
  EXPECT_EQ(segments_within_a_moment(peer.server.pid(), peer.home.path, 2), 2);
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  EXPECT_EQ(peer.server.stop(), 0);
}
