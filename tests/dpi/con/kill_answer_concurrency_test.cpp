// What a kill (dpi_kill_con from other threads) answers follows what the
// call it raced returned: 1 exactly when that call returned -1 with
// -70019, 0 or -1 when it returned anything else, whichever step of the
// call the kill met.  Rounds of a race until each outcome has come often
// enough (within a generous time budget), over TCP, a Unix socket and
// IPC.  Besides rounds whose kills come at a random moment, some rounds
// have the server hold a reply until a kill's first step has shut the link
// down, so that each outcome comes on one core and on a busy machine too,
// where the calling thread would otherwise mostly finish first:
//   - a login to a server of protocol level 15, whose settings query runs
//     after the session stands (the server holds its reply a moment): a
//     kill that meets that query finds a session to drop, not a login it
//     ended; one that meets the login before finds a login it ended;
//   - the same with three kills at once: one of them reports the login
//     ended, and the others leave its records (-70019 first, then 70018);
//   - statement calls on a logged-in connection (execute, fetch, close,
//     free): a kill answers 1 exactly when one of them returned -1 with
//     -70019, never when a call dropped what it held on the server as best
//     it could and succeeded.
// The calling thread holds the connection across each call and the
// reading of its records, which another kill's step could clear first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/core_test_util.h"
#include "dpi/wire/transport_kind.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/ipc_leftovers.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The rounds end as soon as each outcome came ENOUGH times; the budget
// only bounds a machine far slower than usual.
constexpr auto BUDGET = std::chrono::seconds(60);
// How long the server holds a reply for a kill at most.
constexpr auto HOLD_LIMIT = std::chrono::seconds(2);
// Rounds of each outcome that end a transport's rounds early.
constexpr int ENOUGH = 25;
// Rounds of each outcome the budget must have given: fewer, and the test
// would not show the rule.
constexpr int AT_LEAST = 3;

// How long the server holds its reply to the login's settings query.
constexpr microseconds QUERY_HELD{1500};

const char* const SETTINGS_QUERY = "V$QZ_INI";

// The request that frees a statement on the server, and how long the
// server holds its reply; the requests of a login.
constexpr int CMD_STMT_FREE = 4;
constexpr int CMD_LOGIN = 1;
constexpr int CMD_STARTUP = 200;
constexpr microseconds FREE_HELD{500};

bool holds(const qzp::bytes& b, const char* text) {
  const auto n = std::strlen(text);
  return std::search(b.begin(), b.end(), text, text + n) != b.end();
}

void spin_for(clock_type::duration d) {
  const auto end = clock_type::now() + d;
  while (clock_type::now() < end) std::this_thread::yield();
}

std::string show(const std::vector<int>& v) {
  std::ostringstream o;
  for (int c : v) o << c << ' ';
  return o.str();
}

struct KillAnswer : CoreFixture, ::testing::WithParamInterface<via> {
  TempDir ipc_home{"qzkaipc"};
  TempDir sock{"qzkasock", TempDir::SOCKETS};
  EnvGuard home{"QZ_HOME", ipc_home.path};
  std::unique_ptr<qzp::peer_demo> demo;
  std::atomic<i64> query_at{0};  // when the server last took the settings query (ns)
  std::atomic<i64> free_at{0};   // ... a statement's free
  // Which reply the server holds until a kill shut the link down: none,
  // the LOGIN's, the settings query's, or the next statement request's.
  enum class hold : int { NONE, LOGIN, QUERY, STMT };
  std::atomic<hold> holding{hold::NONE};
  std::atomic<bool> held{false};  // the server holds a reply now
  std::mt19937 rng{12345};

  void TearDown() override {
    CoreFixture::TearDown();
    demo.reset();
    remove_ipc_objects(ipc_home.path);
  }
  dpi_con* c() { return static_cast<dpi_con*>(con); }
  // A logout gives the transport back to the library's default: each
  // login names it again.
  DPIRETURN login(const std::string& srv) {
    protocol_on(con, GetParam());
    // A freed statement goes back to the server, not to the pool.
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_USE_STMT_POOL, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
    return CoreFixture::login(srv);
  }
  static i64 now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
  }

  // The demo store on the transport at the protocol level given; the
  // settings query's reply held QUERY_HELD, the moment it came noted.
  std::string server(int level) {
    qzp::peer_options po;
    po.level = static_cast<uint16_t>(level);
    po.record_requests = false;
    po.threaded = true;  // a killed session's connection never holds up the next
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    EXPECT_TRUE(start_on(p, GetParam(), sock.path));
    qzp::demo_options o;
    o.level = level;
    demo = std::make_unique<qzp::peer_demo>(p, o);
    p.on_reply([this](const qzp::bytes& req, qzp::bytes&) {
      const int cmd = req.size() >= 6 ? (req[4] | req[5] << 8) : -1;
      const bool query = holds(req, SETTINGS_QUERY);
      if (query) query_at = now_ns();
      const hold h = holding.load();
      if ((h == hold::LOGIN && cmd == CMD_LOGIN) || (h == hold::QUERY && query) ||
          (h == hold::STMT && cmd != CMD_LOGIN && cmd != CMD_STARTUP))
        hold_until_killed();
      if (cmd == CMD_STMT_FREE) {
        free_at = now_ns();
        spin_for(FREE_HELD);
      }
      if (query) spin_for(QUERY_HELD);
    });
    return client_on(con, GetParam(), p);
  }

  // Holds the server's reply (once per round) until a kill's first step
  // has shut the client's link down, or HOLD_LIMIT: the kill then meets
  // the call waiting for this reply, whatever the threads' scheduling.
  void hold_until_killed() {
    if (holding.exchange(hold::NONE) == hold::NONE) return;
    held = true;
    const auto limit = clock_type::now() + HOLD_LIMIT;
    while (dpi_con_killed(c()) == 0 && clock_type::now() < limit)
      std::this_thread::sleep_for(microseconds(20));
    held = false;
  }

  // One round: a login on a thread, `kills` kills on others, each after
  // a delay drawn from [0, spread), or as soon as the server holds the
  // reply the round names.
  struct round {
    DPIRETURN rc = DSQL_SUCCESS;
    std::vector<int> codes;       // the login's records as it returned
    std::vector<int> after_all;   // the connection's records once every call returned
    std::vector<DPIRETURN> kill_rc;
    bool met_query = false;       // a kill came while the settings query ran
  };
  // How long a sound login takes here.
  struct timing {
    clock_type::duration login{};
  };
  round login_raced(const std::string& srv, int kills, const timing& t, hold h) {
    round out;
    out.kill_rc.assign(static_cast<size_t>(kills), DSQL_SUCCESS);
    std::atomic<bool> started{false};
    std::atomic<i64> ended_at{0};
    query_at = 0;
    held = false;
    holding = h;
    // Without a held reply, every other round the kills come at any time
    // of a login as long as a sound one takes here, else once the server
    // has the settings query (within the time it holds its reply, or just
    // after).
    const auto us = [](clock_type::duration d) { return std::chrono::duration_cast<microseconds>(d).count(); };
    std::uniform_int_distribution<i64> anywhere(0, us(t.login) * 6 / 5);
    std::uniform_int_distribution<i64> in_query(0, us(QUERY_HELD) * 3 / 2);
    const bool aim = h == hold::NONE && (rng() & 1) != 0;
    std::vector<clock_type::duration> delays;
    for (int k = 0; k < kills; ++k)
      delays.push_back(microseconds(h != hold::NONE ? 0 : aim ? in_query(rng) : anywhere(rng)));
    std::vector<i64> kill_at(static_cast<size_t>(kills), 0);
    std::thread login_thread([&] {
      dpi_con_call_enter(c());
      started = true;
      out.rc = login(srv);
      ended_at = now_ns();
      out.codes = codes();
      dpi_con_call_leave(c());
    });
    std::vector<std::thread> killers;
    for (int k = 0; k < kills; ++k)
      killers.emplace_back([&, k] {
        while (!started.load()) std::this_thread::yield();
        while (aim && query_at.load() == 0 && ended_at.load() == 0) std::this_thread::yield();
        while (h != hold::NONE && !held.load() && ended_at.load() == 0) std::this_thread::yield();
        spin_for(delays[static_cast<size_t>(k)]);
        kill_at[static_cast<size_t>(k)] = now_ns();
        out.kill_rc[static_cast<size_t>(k)] = dpi_kill_con(con);
      });
    login_thread.join();
    for (auto& t : killers) t.join();
    holding = hold::NONE;
    out.after_all = codes();
    const i64 q = query_at.load();
    for (const i64 at : kill_at) out.met_query = out.met_query || (q != 0 && q < at && at < ended_at.load());
    if (out.rc >= 0) {
      EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
    }
    // Whatever the kills met, they leave nothing behind: a sound login on
    // the same handle stands the first time.
    EXPECT_EQ(login(srv), DSQL_SUCCESS) << "after a round of " << kills << " kills: " << show(codes()) << text();
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
    return out;
  }

  // The rule: a kill answers 1 exactly when the login returned -1 with
  // -70019, and then one kill alone does; that login keeps -70019 first,
  // the report 70018 after it, whatever the other kills found.  Every
  // other answer is 0 or -1.
  static void check(const round& r, int kills) {
    const bool ended = r.rc == DSQL_ERROR && !r.codes.empty() && r.codes[0] == DPI_ERR_NETWORK;
    const auto ones = std::count(r.kill_rc.begin(), r.kill_rc.end(), DSQL_SUCCESS_WITH_INFO);
    const std::string what = "login " + std::to_string(r.rc) + " [" + show(r.codes) + "], records after [" +
                             show(r.after_all) + "], kills " + show(std::vector<int>(r.kill_rc.begin(), r.kill_rc.end()));
    EXPECT_TRUE(ended || r.rc >= 0) << what;
    // A login that stood reports its own records, not the failure its
    // settings query met.
    if (r.rc >= 0) {
      EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), DPI_ERR_NETWORK), 0) << what;
    }
    EXPECT_EQ(ones, ended ? 1 : 0) << what;
    for (const DPIRETURN k : r.kill_rc) {
      EXPECT_TRUE(k == DSQL_SUCCESS_WITH_INFO || k == DSQL_SUCCESS || k == DSQL_ERROR) << what;
    }
    if (ended) {
      ASSERT_GE(r.after_all.size(), 2u) << what;
      EXPECT_EQ(r.after_all[0], DPI_ERR_NETWORK) << what;
      EXPECT_EQ(r.after_all[1], DPI_WARN_KILL_ENDED_CALL) << what;
    }
    (void)kills;
  }

  // Rounds until both races came ENOUGH times or the budget ran out: a
  // kill that ended the login, and a kill that met the settings query of a
  // login that stood.
  void rounds(int kills) {
    const std::string srv = server(15);
    // How long a login takes here, the least of a few; each runs the
    // settings query.
    timing t{clock_type::duration::max()};
    for (int i = 0; i < 5; ++i) {
      query_at = 0;
      const auto t0 = clock_type::now();
      ASSERT_EQ(login(srv), DSQL_SUCCESS) << text();
      t.login = std::min(t.login, clock_type::now() - t0);
      ASSERT_NE(query_at.load(), 0) << "no settings query";
      ASSERT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
    }
    int n = 0, ended = 0, met_query = 0;
    const auto give_up = clock_type::now() + BUDGET;
    // Rounds in turn: random moments twice, then the LOGIN's reply held,
    // then the settings query's.
    const hold turn[] = {hold::NONE, hold::NONE, hold::LOGIN, hold::QUERY};
    while ((ended < ENOUGH || met_query < ENOUGH) && clock_type::now() < give_up) {
      const round r = login_raced(srv, kills, t, turn[n % 4]);
      ++n;
      check(r, kills);
      if (::testing::Test::HasFailure()) break;
      if (r.rc == DSQL_ERROR) ++ended;
      else if (r.met_query) ++met_query;
    }
    RecordProperty("rounds", n);
    if (::testing::Test::HasFailure()) return;
    EXPECT_GE(ended, AT_LEAST) << "of " << n << " rounds";
    EXPECT_GE(met_query, AT_LEAST) << "of " << n << " rounds";
  }

  // One call of the calling thread, held with the reading of its records
  // (kind and handle: where it records them).  False once it failed.
  struct calls_seen {
    bool ended = false;  // a call returned -1 with -70019
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};  // the calls stopped
    std::string last;
  };
  template <typename F>
  bool call(calls_seen& seen, const char* name, sdint2 kind, const dhandle& h, F f) {
    dpi_con_call_enter(c());
    const DPIRETURN rc = f();
    const std::vector<int> got = rc == DSQL_ERROR ? api_diag_codes(kind, h) : std::vector<int>{};
    dpi_con_call_leave(c());
    ++seen.calls;
    if (rc >= 0 || rc == DSQL_NO_DATA) return true;
    seen.last = std::string(name) + " " + std::to_string(rc) + " [" + show(got) + "]";
    seen.ended = rc == DSQL_ERROR && !got.empty() && got[0] == DPI_ERR_NETWORK;
    return false;
  }
  // Statement calls one after another until one fails or `stop`.
  void statement_calls(calls_seen& seen, const std::atomic<bool>& stop) {
    while (!stop.load()) {
      dhstmt s = nullptr;
      if (!call(seen, "alloc", DSQL_HANDLE_DBC, con, [&] { return dpi_alloc_stmt(con, &s); })) return;
      dhandle h = s;
      bool ok = call(seen, "exec", DSQL_HANDLE_STMT, h, [&] { return dpi_exec_direct(s, sb("SELECT N FROM K")); });
      while (ok) {
        DPIRETURN f = DSQL_SUCCESS;
        ok = call(seen, "fetch", DSQL_HANDLE_STMT, h, [&] { return f = dpi_fetch(s, nullptr); });
        if (f == DSQL_NO_DATA) break;
      }
      ok = ok && call(seen, "close", DSQL_HANDLE_STMT, h, [&] { return dpi_close_cursor(s); });
      const bool freed = call(seen, "free", DSQL_HANDLE_STMT, h, [&] { return dpi_free_stmt(s); });
      if (!ok || !freed) return;
    }
  }
};

}  // namespace

TEST_P(KillAnswer, AKillRacingALoginAnswersByWhatTheLoginReturned) { rounds(1); }

TEST_P(KillAnswer, ThreeKillsAtOnceReportAnEndedLoginOnceAndKeepItsRecords) { rounds(3); }


// A kill beside statement calls answers 1 exactly when one of them
// returned -1 with -70019; never when each call succeeded, a free that
// dropped its server statement as best it could included.
TEST_P(KillAnswer, AKillBesideStatementCallsAnswersByWhatTheyReturned) {
  const std::string srv = server(22);
  ASSERT_EQ(login(srv), DSQL_SUCCESS) << text();
  dhstmt s = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(s, sb("CREATE TABLE K (N INT)")), DSQL_SUCCESS);
  for (int i = 0; i < 30; ++i) {
    const std::string sql = "INSERT INTO K VALUES (" + std::to_string(i) + ")";
    ASSERT_EQ(dpi_exec_direct(s, sb(sql.c_str())), DSQL_SUCCESS);
  }
  ASSERT_EQ(dpi_commit(con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
  // How long one pass of the calls takes here: the kills spread over a
  // few.
  calls_seen probe;
  std::atomic<bool> stop{false};
  const auto t0 = clock_type::now();
  std::thread one([&] { statement_calls(probe, stop); });
  while (probe.calls < 40) std::this_thread::yield();
  stop = true;
  one.join();
  const i64 spread_us = std::chrono::duration_cast<microseconds>(clock_type::now() - t0).count();
  ASSERT_TRUE(probe.last.empty()) << probe.last;
  ASSERT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();

  int n = 0, ended = 0, not_ended = 0;
  const auto give_up = clock_type::now() + BUDGET;
  std::uniform_int_distribution<i64> pick(0, spread_us);
  std::uniform_int_distribution<i64> in_free(0, FREE_HELD.count());
  while ((ended < ENOUGH || not_ended < ENOUGH) && clock_type::now() < give_up) {
    ASSERT_EQ(login(srv), DSQL_SUCCESS) << text();
    // Every third round the server holds its reply to a request until the
    // kill's first step: the kill meets a call that waits for the server.
    const bool hold_one = n % 3 == 2;
    held = false;
    holding = hold_one ? hold::STMT : hold::NONE;
    calls_seen seen;
    std::atomic<bool> kill_done{false};
    DPIRETURN kill_rc = DSQL_SUCCESS;
    std::thread calls([&] {
      statement_calls(seen, kill_done);
      seen.done = true;
    });
    // Else every other round at any time of a few passes, or while the
    // server holds its answer to a statement's free.
    const bool aim = !hold_one && (rng() & 1) != 0;
    const i64 delay = hold_one ? 0 : aim ? in_free(rng) : pick(rng);
    const i64 free_before = free_at.load();
    std::thread killer([&] {
      while (seen.calls == 0 && !held.load()) std::this_thread::yield();
      const auto limit = clock_type::now() + std::chrono::seconds(1);
      while (aim && free_at.load() == free_before && !seen.done.load() && clock_type::now() < limit)
        std::this_thread::yield();
      while (hold_one && !held.load() && !seen.done.load() && clock_type::now() < limit) std::this_thread::yield();
      spin_for(microseconds(delay));
      kill_rc = dpi_kill_con(con);
      kill_done = true;
    });
    killer.join();
    calls.join();
    holding = hold::NONE;
    ++n;
    EXPECT_EQ(kill_rc, seen.ended ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS)
        << "after " << seen.calls.load() << " calls, the last failed: " << seen.last;
    if (::testing::Test::HasFailure()) break;
    (seen.ended ? ended : not_ended) += 1;
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  }
  RecordProperty("rounds", n);
  if (::testing::Test::HasFailure()) return;
  EXPECT_GE(ended, AT_LEAST) << "of " << n << " rounds";
  EXPECT_GE(not_ended, AT_LEAST) << "of " << n << " rounds";
}

// Every -1 leaves its records, also when kills run beside the calls and
// the calling thread reads the records only after the call returned (here
// once every kill has returned): an INSERT and a commit in turn while
// three kills come, until enough rounds saw a call fail after a kill's
// step had dropped the session, which the other kills' steps then follow.
// Every other round the calls wait for the first kill after their first
// INSERT, so that such rounds come on one core too.
TEST_P(KillAnswer, ACallThatFailsBesideKillsLeavesItsRecords) {
  const std::string srv = server(22);
  ASSERT_EQ(login(srv), DSQL_SUCCESS) << text();
  dhstmt made = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &made), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(made, sb("CREATE TABLE K (N INT)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_free_stmt(made), DSQL_SUCCESS);
  ASSERT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  int n = 0, after_step = 0;
  const auto give_up = clock_type::now() + BUDGET;
  std::uniform_int_distribution<i64> pick(0, 2000);
  while (after_step < ENOUGH && clock_type::now() < give_up) {
    ASSERT_EQ(login(srv), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0),
              DSQL_SUCCESS);
    dhstmt s = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS);
    std::atomic<int> calls{0};
    std::atomic<int> kills_done{0};
    const bool wait_first = n % 2 == 1;
    const auto limit = clock_type::now() + HOLD_LIMIT;
    const auto wait_kills = [&](int k) {
      while (kills_done.load() < k && clock_type::now() < limit) std::this_thread::yield();
    };
    std::string failed;       // the call that failed and its records
    std::vector<int> got;
    std::thread worker([&] {
      for (int i = 0;; ++i) {
        const std::string sql = "INSERT INTO K VALUES (" + std::to_string(i) + ")";
        DPIRETURN rc = dpi_exec_direct(s, sb(sql.c_str()));
        ++calls;
        if (i == 0 && wait_first) wait_kills(1);
        if (rc == DSQL_ERROR) {
          wait_kills(3);
          got = api_diag_codes(DSQL_HANDLE_STMT, s);
          failed = "INSERT";
          return;
        }
        rc = dpi_commit(con);
        ++calls;
        if (rc == DSQL_ERROR) {
          wait_kills(3);
          got = codes();
          failed = "commit";
          return;
        }
      }
    });
    std::vector<std::thread> killers;
    for (int k = 0; k < 3; ++k)
      killers.emplace_back([&, k, d = pick(rng)] {
        while (calls.load() == 0) std::this_thread::yield();
        if (k != 0 || !wait_first) spin_for(microseconds(d));
        (void)dpi_kill_con(con);
        ++kills_done;
      });
    for (auto& t : killers) t.join();
    worker.join();
    ++n;
    EXPECT_FALSE(got.empty()) << failed << " returned -1 without a record in round " << n;
    if (::testing::Test::HasFailure()) break;
    if (got[0] != DPI_ERR_NETWORK) ++after_step;
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  }
  RecordProperty("rounds", n);
  if (::testing::Test::HasFailure()) return;
  EXPECT_GE(after_step, AT_LEAST) << "of " << n << " rounds";
}

// Over IPC the in-process peer and the client share a segment that System
// V semaphores hand over, which ThreadSanitizer does not see: its build
// runs the other transports (the IPC rounds run in the other builds).
#if defined(__SANITIZE_THREAD__)
INSTANTIATE_TEST_SUITE_P(Transports, KillAnswer, ::testing::Values(via::TCP, via::UNIX),
#else
INSTANTIATE_TEST_SUITE_P(Transports, KillAnswer, ::testing::Values(via::TCP, via::UNIX, via::IPC),
#endif
                         [](const ::testing::TestParamInfo<via>& i) { return std::string(name_of(i.param)); });


