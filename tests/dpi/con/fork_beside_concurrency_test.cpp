// A program that forks while other threads of it work on connections of
// their own, as a server that forks workers on demand does: two threads
// log in, read and log out in a loop, and the main thread forks children
// beside them.  Each child (no exec) makes an environment of its own,
// logs in, reads a table of 100 rows and logs out.  A lock of the
// library's that the fork copied while another thread held it (a
// registry shard, a memory pool, the crypto library's random generator
// in the login's key exchange) would stay held in the child for ever: no
// child may hang or fail, and the parent's threads must read right all
// along.  Over every transport of the loopback peer.  Also built for
// ThreadSanitizer, whose stage runs it with the sanitizer's default
// options (its deadlock detector follows at most 64 locks that one thread
// holds, which a fork must keep within).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core_test_util.h"
#include "dpi/peer_process.h"
#include "dpi/wire/transport_kind.h"
#include "support/env_guard.h"
#include "support/fork_holder.h"
#include "support/ipc_leftovers.h"
#include "support/temp_dir.h"

namespace {

constexpr int ROWS = 100;
#if defined(__SANITIZE_THREAD__)
constexpr int CHILDREN = 30;  // each several times slower under the sanitizer
#else
constexpr int CHILDREN = 300;
#endif
constexpr int BUSY_THREADS = 2;
// A child's whole session takes milliseconds on a loopback; this bounds
// one that hangs on a busy machine.
constexpr auto CHILD_PATIENCE = std::chrono::seconds(20);

// What a child or a busy thread met, by the step that failed.
enum step : int {
  OK = 0, ENV, CON, LOGIN, STMT, EXEC, BIND, FETCH, VALUE, END, LOGOUT, FREE, INHERITED_FREE, INHERITED_USE
};

// Reads table T on the logged-in con to its end, checking every row.
step read_table(dhcon con) {
  dhstmt stmt = nullptr;
  step got = OK;
  sdint4 id = 0;
  slength ind = 0;
  if (dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) {
    got = STMT;
  } else if (dpi_exec_direct(stmt, sb("SELECT ID FROM T")) != DSQL_SUCCESS) {
    got = EXEC;
  } else if (dpi_bind_col(stmt, 1, DSQL_C_SLONG, &id, 4, &ind) != DSQL_SUCCESS) {
    got = BIND;
  } else {
    for (int i = 0; i < ROWS && got == OK; ++i) {
      ulength n = 0;
      if (dpi_fetch(stmt, &n) != DSQL_SUCCESS || n != 1) got = FETCH;
      else if (id != 7 * i + 1 || ind != 4) got = VALUE;
    }
    ulength n = 0;
    if (got == OK && dpi_fetch(stmt, &n) != DSQL_NO_DATA) got = END;
  }
  if (stmt != nullptr) dpi_free_stmt(stmt);
  return got;
}

// Logs in on con, reads table T, logs out.
step session(dhcon con, via link, const std::string& server) {
  protocol_on(con, link);
  if (dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) return LOGIN;
  const step got = read_table(con);
  if (dpi_logout(con) != DSQL_SUCCESS && got == OK) return LOGOUT;
  return got;
}

// The parent's handles a child inherits: the busy threads' connections
// (a call of the thread may hold one's lock at the fork), the fixture's
// logged-in connection and its environment.
struct inherited {
  std::atomic<dhcon> busy[2];
  dhcon con;
  dhenv env;
};

// The child's whole life: it frees what it inherited (at once, without a
// word to the server; a call on such a handle then gives -2), makes
// handles of its own for one session, and the exit status says the step
// that failed.
[[noreturn]] void child(via link, const std::string& server, const inherited& from) {
  alarm(60);  // never outlives a parent that stopped waiting
  for (const auto& c : from.busy) {
    dhcon busy = c.load();
    if (dpi_free_con(busy) != DSQL_SUCCESS) _exit(INHERITED_FREE);
    dhstmt s = nullptr;
    if (dpi_alloc_stmt(busy, &s) != DSQL_INVALID_HANDLE || dpi_free_con(busy) != DSQL_INVALID_HANDLE)
      _exit(INHERITED_USE);
  }
  if (dpi_free_con(from.con) != DSQL_SUCCESS || dpi_free_env(from.env) != DSQL_SUCCESS) _exit(INHERITED_FREE);
  dhenv e = nullptr;
  dhcon c = nullptr;
  if (dpi_alloc_env(&e) != DSQL_SUCCESS) _exit(ENV);
  if (dpi_alloc_con(e, &c) != DSQL_SUCCESS) _exit(CON);
  const step got = session(c, link, server);
  if (got != OK) _exit(got);
  if (dpi_free_con(c) != DSQL_SUCCESS || dpi_free_env(e) != DSQL_SUCCESS) _exit(FREE);
  _exit(OK);
}

struct ForkBeside : CoreFixture, ::testing::WithParamInterface<via> {
  TempDir ipc_home{"qzipcfork"};
  TempDir sock{"qzsockfork", TempDir::SOCKETS};
  EnvGuard home{"QZ_HOME", ipc_home.path};
  std::unique_ptr<peer_process> server;
  via link = GetParam();

  void TearDown() override {
    CoreFixture::TearDown();
    server.reset();
    remove_ipc_objects(ipc_home.path);
  }

  // The peer program, in a process of its own: the library's calls are
  // then the only ones into the crypto library in this process, as in a
  // client program.  Table T of 100 rows (ID 7 * i + 1) is made through
  // the fixture's connection, which stays logged in.  The server text a
  // client logs in to, empty when something failed.
  std::string start() {
    const char* const demo[] = {"--demo", "rows"};
    switch (link) {
      case via::TCP: server = std::make_unique<peer_process>(std::vector<const char*>{"--port", "0", demo[0], demo[1]}); break;
      case via::UNIX:
        server = std::make_unique<peer_process>(std::vector<const char*>{"--unix", sock.path.c_str(), demo[0], demo[1]});
        break;
      default:
        server = std::make_unique<peer_process>(std::vector<const char*>{"--ipc", ipc_home.path.c_str(), demo[0], demo[1]});
    }
    if (server->lines().empty()) return {};
    const std::string& first = server->lines()[0];
    const std::string text = link == via::TCP    ? "127.0.0.1:" + std::to_string(server->number("port"))
                             : link == via::UNIX ? first.substr(first.find(' ') + 1)
                                                 : std::string("localhost");
    protocol_on(con, link);
    if (login(text) != DSQL_SUCCESS) return {};
    dhstmt stmt = nullptr;
    if (dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) return {};
    std::vector<sdint4> ids(ROWS);
    for (int i = 0; i < ROWS; ++i) ids[static_cast<size_t>(i)] = 7 * i + 1;
    const bool made =
        dpi_exec_direct(stmt, sb("CREATE TABLE T (ID INT)")) == DSQL_SUCCESS &&
        dpi_prepare(stmt, sb("INSERT INTO T VALUES (?)")) == DSQL_SUCCESS &&
        dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0) == DSQL_SUCCESS &&
        dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 4, nullptr) ==
            DSQL_SUCCESS &&
        dpi_exec(stmt) == DSQL_SUCCESS;
    dpi_free_stmt(stmt);
    return made ? text : std::string();
  }

  void fork_beside_busy(int forkers);
};

// The child's exit status, or -1 when it was still running at the
// deadline (then it is killed).
int wait_child(pid_t pid) { return fork_holder::wait_child(pid, CHILD_PATIENCE); }

// Runs BUSY_THREADS threads of sessions and `forkers` threads (the test's
// own first) that fork CHILDREN children between them at once, each
// waiting for its own; checks every child, thread and the fixture's
// session.
void ForkBeside::fork_beside_busy(int forkers) {
  const std::string text = start();
  ASSERT_FALSE(text.empty()) << "the peer did not start";
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0}, thread_failures{0}, last_failure{OK};
  inherited handles{{nullptr, nullptr}, con, env};
  std::vector<std::thread> busy;
  for (int t = 0; t < BUSY_THREADS; ++t) {
    busy.emplace_back([&, t] {
      dhcon c = nullptr;
      if (dpi_alloc_con(env, &c) != DSQL_SUCCESS) {
        ++thread_failures;
        return;
      }
      handles.busy[t] = c;
      while (!stop.load()) {
        const step got = session(c, link, text);
        if (got != OK) {
          ++thread_failures;
          last_failure = got;
        }
        ++rounds;
      }
      if (dpi_free_con(c) != DSQL_SUCCESS) ++thread_failures;
    });
  }
  // The threads are at work before the first fork.
  while ((rounds.load() < BUSY_THREADS || handles.busy[0].load() == nullptr || handles.busy[1].load() == nullptr) &&
         thread_failures.load() == 0)
    std::this_thread::yield();

  std::atomic<int> hung{0}, failed{0}, last_status{0}, first_bad{-1}, next{0};
  const auto fork_children = [&] {
    for (int n = next++; n < CHILDREN && hung.load() == 0; n = next++) {
      const pid_t pid = ::fork();
      if (pid < 0) {
        ++failed;
        return;
      }
      if (pid == 0) child(link, text, handles);
      const int st = wait_child(pid);
      if (st == 0) continue;
      int none = -1;
      first_bad.compare_exchange_strong(none, n);
      last_status = st;
      ++(st < 0 ? hung : failed);
    }
  };
  std::vector<std::thread> others;
  for (int t = 1; t < forkers; ++t) others.emplace_back(fork_children);
  fork_children();
  for (auto& t : others) t.join();
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(hung.load(), 0) << "child " << first_bad.load() << " of " << CHILDREN << " hung";
  EXPECT_EQ(failed.load(), 0) << failed.load() << " children failed, the last with status " << last_status.load()
                              << " (128 + a signal's number: ended by it)";
  EXPECT_EQ(thread_failures.load(), 0) << "last failed step " << last_failure.load();
  EXPECT_GT(rounds.load(), BUSY_THREADS);
  // The children's frees said nothing on the parent's session.
  EXPECT_EQ(read_table(con), OK);
}

}  // namespace

TEST_P(ForkBeside, ChildrenForkedBesideBusyThreadsLogInReadAndLogOut) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's own allocator takes no lock across a fork: a
  // child forked while a busy thread allocates waits in its first malloc
  // for a region lock of the sanitizer's, whatever the library does.
  GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe beside running threads";
#endif
  fork_beside_busy(1);
}

// Three threads fork at once (the fork handler runs for one fork at a
// time, and a child may come of any of them while the others are inside
// the handler or a session).
TEST_P(ForkBeside, ThreadsForkingAtOnceBesideBusyThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe beside running threads";
#endif
  fork_beside_busy(3);
}

// The IPC transport's shared segments are handed over by System V
// semaphores, which ThreadSanitizer does not see: its build forks beside
// the other transports.
#if defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Transports, ForkBeside, ::testing::Values(via::TCP, via::UNIX),
#else
INSTANTIATE_TEST_SUITE_P(Transports, ForkBeside, ::testing::Values(via::TCP, via::UNIX, via::IPC),
#endif
                         [](const ::testing::TestParamInfo<via>& i) { return std::string(name_of(i.param)); });

// A connection that one of the parent's threads was calling on at the fork
// (its call lock held, the reply still coming a byte at a time): in the
// child a call on it, or on its statement, answers -2 at once instead of
// waiting for ever for the parent's thread, and its free gives it up
// without a word to the server; the parent's call ends as it would have.
struct ForkedChild : CoreFixture {};

TEST_F(ForkedChild, RefusesAConnectionBusyAtTheForkAndFreesIt) {
  qzp::peer_options o;
  o.faults.trickle_ms = 20;
  o.faults.trickle_from = 4;  // after STARTUP, LOGIN and the statement's allocation
  auto& p = start_peer(std::move(o));
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  std::thread caller([&] { dpi_exec_direct(stmt, sb("UPDATE T SET C = 1")); });
  auto* rec = static_cast<dpi_con*>(con);
  while (__atomic_load_n(&rec->call.owner, __ATOMIC_SEQ_CST) == 0) std::this_thread::yield();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    dhstmt other = nullptr;
    const bool refused = dpi_alloc_stmt(con, &other) == DSQL_INVALID_HANDLE &&
                         dpi_exec_direct(stmt, sb("SELECT 1")) == DSQL_INVALID_HANDLE;
    const bool freed = dpi_free_stmt(stmt) == DSQL_SUCCESS && dpi_free_con(con) == DSQL_SUCCESS &&
                       dpi_free_env(env) == DSQL_SUCCESS && dpi_free_con(con) == DSQL_INVALID_HANDLE;
    _exit(refused && freed ? 0 : 1);
  }
  const int st = wait_child(pid);
  caller.join();
  EXPECT_EQ(st, 0) << (st < 0 ? "the child hung" : "a call in the child answered wrong");
  dpi_free_stmt(stmt);
}
