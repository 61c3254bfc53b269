// One environment shared by threads that allocate and free connections,
// fail calls on the environment, clear and add its diagnostics through the
// wide-text layer's calls and read them at once: the environment's
// diagnostics and connection list stay consistent (ThreadSanitizer reports
// any unguarded access), and the live-handle registry ends with the
// handles it began with.  And an environment freed beside calls on it:
// the calls before the free run on a live record, those after it answer
// -2, and nothing hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "dpi/core/dpi_hhead.h"
#include "dpi/core/dpi_hreg.h"
#include "qzdpi.h"
#include "support/usable_cores.h"

namespace {

// n threads, each round allocating a connection, writing the
// environment's diagnostics (a failing call, or with wide_calls the
// clear and add calls), reading them and freeing the connection.  The
// number of calls that answered wrongly.
int churn(dhenv env, int n, int rounds, bool wide_calls) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t)
    threads.emplace_back([env, rounds, wide_calls, &bad] {
      for (int i = 0; i < rounds; ++i) {
        dhcon con = nullptr;
        if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) ++bad;
        if (wide_calls) {
          if (dpi_clear_diag_info(DSQL_HANDLE_ENV, env) != 0) ++bad;
          dpi_add_diag_info(DSQL_HANDLE_ENV, env, DPI_ERR_INVALID_PARAM_VALUE);
        } else if (dpi_alloc_con(env, nullptr) != DSQL_ERROR) {  // writes the environment's diagnostics
          ++bad;
        }
        sdint4 code = 0;
        sdbyte text[256];
        sdint2 len = 0;
        const DPIRETURN rc = dpi_get_diag_rec(DSQL_HANDLE_ENV, env, 1, &code, text, sizeof text, &len);
        if (rc != DSQL_SUCCESS && rc != DSQL_NO_DATA) ++bad;
        if (dpi_free_con(con) != DSQL_SUCCESS) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  return bad.load();
}

// Ends the process when a round does not end within its bound: a call
// hung on a freed environment's mutex cannot be joined, and a hung test
// would hold CI until its time-out.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds bound) : bound_(bound), t_([this] { watch(); }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // A round begins.
  void round(int r) { round_.store(r); }

 private:
  void watch() {
    std::unique_lock<std::mutex> g(mu_);
    int seen = -1;
    while (!cv_.wait_for(g, bound_, [this] { return done_; })) {
      const int now = round_.load();
      if (now != seen) {
        seen = now;
        continue;
      }
      std::fprintf(stderr, "\nenvironment free race: round %d did not end within %d s; ending the process\n", now,
                   static_cast<int>(bound_.count()));
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(3);
    }
  }
  const std::chrono::seconds bound_;
  std::atomic<int> round_{-1};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};

// The rounds of the race: round r begins when `round` takes the value r,
// its environment in `env`; each side counts itself in `started`, runs
// its calls of the round and counts itself in `ended`.  `stop` ends the
// sides between rounds.
struct Race {
  std::atomic<int> round{-1};
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<bool> stop{false};
  dhenv env = nullptr;
};

// One side's calls in a round, checked as they return: each gives one of
// its own results or -2, and once one gave -2 (the free had begun) every
// later one does.
struct Side {
  dhenv env = nullptr;
  int bad = 0;
  bool gone = false;
  int calls = 0;
  int live = 0;              // calls that ran on the environment
  std::atomic<int> made{0};  // calls made in the round, for the free's timing

  void begin(dhenv e) {
    env = e;
    gone = false;
    calls = live = 0;
    made.store(0);
  }
  // Counts the result; false once the side should stop (a few calls
  // after the environment went).
  bool check(DPIRETURN rc, std::initializer_list<DPIRETURN> own) {
    made.fetch_add(1);
    ++calls;
    bool fits = rc == DSQL_INVALID_HANDLE;
    for (const DPIRETURN r : own) fits = fits || rc == r;
    if (!fits || (gone && rc != DSQL_INVALID_HANDLE)) ++bad;
    if (rc == DSQL_INVALID_HANDLE) gone = true;
    else ++live;
    return !gone || calls % 8 != 0;
  }
};

// A side calls until the free came (a few calls after its first -2), at
// most SIDE_CALLS times through its loop: the free then always lands among
// its calls, however late the main thread gets to run on a busy machine
// (with a fixed handful of calls, a side ran them all before the free in
// nearly every round there).
constexpr int SIDE_CALLS = 200000;

// Attributes, diagnostics (narrow and wide) and an end of transaction
// over the environment.
void attr_calls(Side* s) {
  for (int i = 0; i < SIDE_CALLS; ++i) {
    sdint4 v = 0, len = 0;
    if (!s->check(dpi_get_env_attr(s->env, DSQL_ATTR_LOCAL_CODE, &v, sizeof v, &len), {DSQL_SUCCESS})) return;
    const auto lang = reinterpret_cast<dpointer>(static_cast<intptr_t>(i % 3));
    if (!s->check(dpi_set_env_attr(s->env, DSQL_ATTR_LANG_ID, lang, 0), {DSQL_SUCCESS})) return;
    if (!s->check(dpi_set_env_attr(s->env, 424242, nullptr, 0), {DSQL_ERROR})) return;  // records an error
    sdint4 code = 0;
    sdbyte text[128];
    sdint2 tl = 0;
    if (!s->check(dpi_get_diag_rec(DSQL_HANDLE_ENV, s->env, 1, &code, text, sizeof text, &tl),
                  {DSQL_SUCCESS, DSQL_NO_DATA}))
      return;
    if (!s->check(dpi_get_diag_recW(DSQL_HANDLE_ENV, s->env, 1, &code, text, sizeof text, &tl),
                  {DSQL_SUCCESS, DSQL_NO_DATA}))
      return;
    sdint4 n = 0;
    if (!s->check(dpi_get_diag_field(DSQL_HANDLE_ENV, s->env, 0, DSQL_DIAG_NUMBER, &n, 0, nullptr), {DSQL_SUCCESS}))
      return;
    // Over the connections the other side has at this moment (none
    // logged in): every try fails, or each was freed before its turn.
    if (!s->check(dpi_end_tran(DSQL_HANDLE_ENV, s->env, DSQL_COMMIT), {DSQL_ERROR, DSQL_SUCCESS})) return;
  }
}

// Connections allocated and freed, by their own calls and by the
// handle-kind calls; a connection allocated is used (a call on it) and
// freed (0).
void con_calls(Side* s) {
  for (int i = 0; i < SIDE_CALLS; ++i) {
    dhcon con = nullptr;
    const bool by_kind = i % 2 != 0;
    const DPIRETURN rc = by_kind ? dpi_alloc_handle(DSQL_HANDLE_DBC, s->env, &con) : dpi_alloc_con(s->env, &con);
    if (rc == DSQL_SUCCESS) {
      sdint4 v = 0, len = 0;
      if (dpi_get_con_attr(con, DSQL_ATTR_AUTOCOMMIT, &v, sizeof v, &len) != DSQL_SUCCESS) ++s->bad;
      const DPIRETURN fr = by_kind ? dpi_free_handle(DSQL_HANDLE_DBC, con) : dpi_free_con(con);
      if (fr != DSQL_SUCCESS) ++s->bad;
    }
    if (!s->check(rc, {DSQL_SUCCESS})) return;
  }
}

// Diagnostics added, read and cleared through the wide-text layer's calls:
// an addition or a clear that pinned the environment before its free may
// take its mutex only after the free released it, and writes the records
// the free then releases; the free must wait for such calls before it
// releases the records.  The sides call without a pause: the free then
// finds them queued on the environment's mutex, pinned before it, which is
// where the fault shows.
void wide_diag_calls(Side* s) {
  for (int i = 0; i < SIDE_CALLS; ++i) {
    dpi_add_diag_info(DSQL_HANDLE_ENV, s->env, DPI_ERR_INVALID_PARAM_VALUE);
    sdint4 code = 0;
    sdbyte text[128];
    sdint2 tl = 0;
    if (!s->check(dpi_get_diag_recW(DSQL_HANDLE_ENV, s->env, 1, &code, text, sizeof text, &tl),
                  {DSQL_SUCCESS, DSQL_SUCCESS_WITH_INFO, DSQL_NO_DATA}))
      return;
    slength fl = 0;
    if (!s->check(dpi_get_diag_fieldW(DSQL_HANDLE_ENV, s->env, 2, DSQL_DIAG_MESSAGE_TEXT, text, sizeof text, &fl),
                  {DSQL_SUCCESS, DSQL_SUCCESS_WITH_INFO, DSQL_NO_DATA}))
      return;
    if (i % 4 == 3 && !s->check(static_cast<DPIRETURN>(dpi_clear_diag_info(DSQL_HANDLE_ENV, s->env)), {DSQL_SUCCESS}))
      return;
  }
}

// When the rounds of a race stop: not before `least` rounds have run and
// the race took place (the free landed among the calls of every side) in
// `wanted` of them; then after `most` rounds or `budget`, whichever comes
// first.  A race that has not taken place by `limit` fails the test; a
// loaded two-core machine (ten busy loops beside the test) meets the
// race in its first rounds.
struct RoundPlan {
  int least, most, wanted;
  std::chrono::seconds budget, limit;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  bool go_on(int r, int met) const {
    const auto spent = std::chrono::steady_clock::now() - t0;
    if (spent >= limit) return false;
    if (r < least || met < wanted) return true;
    return r < most && spent < budget;
  }
};

// The times the race must take place: on one core the sides may never run
// between the main thread's steps (the cores counted are those the process
// may run on, fewer than the machine's when it is pinned or limited).
int races_wanted(int n) { return usable_cores() > 1 ? n : 0; }

// A side's thread: every round's calls as the round begins.
void run_side(Race* race, Side* s, void (*calls)(Side*)) {
  for (int r = 0;; ++r) {
    while (race->round.load(std::memory_order_acquire) < r) {
      if (race->stop.load()) return;
      std::this_thread::yield();
    }
    s->begin(race->env);
    race->started.fetch_add(1, std::memory_order_acq_rel);
    calls(s);
    race->ended.fetch_add(1, std::memory_order_acq_rel);
  }
}

}  // namespace

// dpi_free_env beside two threads calling on the same environment, the
// free landing at a different moment of their calls each round: it is
// refused (-1) while a connection exists and then frees the environment
// (0); the calls answer their own results or -2, never a result of a
// freed record, and none hangs; a second free answers -2.  Before the
// environment was held by its calls, a call that had passed the handle
// check went on into the freed record: a hang on its mutex, an abort, or
// a use after free for the sanitizers.
TEST(EnvironmentConcurrency, FreeBesideCallsOnTheEnvironment) {
  Race race;
  // A round takes up to tens of milliseconds under the sanitizers or on a
  // busy machine (the sides' calls before the free, the wake-ups the free
  // waits for).  The faults this catches showed within tens of rounds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  const RoundPlan plan{100, 250, races_wanted(20), std::chrono::seconds(3), std::chrono::seconds(40)};
#else
  const RoundPlan plan{100, 800, races_wanted(20), std::chrono::seconds(3), std::chrono::seconds(40)};
#endif
  Watchdog dog(std::chrono::seconds(10));
  const u64 envs_before = dpi_hreg_count(DPI_HNDL_ENV);
  const u64 cons_before = dpi_hreg_count(DPI_HNDL_CON);
  Side a, b;
  std::thread ta(run_side, &race, &a, attr_calls), tb(run_side, &race, &b, con_calls);
  int bad = 0, met = 0, r = 0;
  for (; plan.go_on(r, met); ++r) {
    dog.round(r);
    if (dpi_alloc_env(&race.env) != DSQL_SUCCESS) {
      ADD_FAILURE() << "dpi_alloc_env failed";
      break;
    }
    race.round.store(r, std::memory_order_release);
    // The free lands at another point of the sides' calls from round to
    // round: after 0 to 7 calls of each side, and a while into the next.
    while (race.started.load(std::memory_order_acquire) != 2 * (r + 1)) std::this_thread::yield();
    while (a.made.load() < r % 8 || b.made.load() < (r / 8) % 8) std::this_thread::yield();
    std::atomic<int> spin{0};
    while (spin.fetch_add(1, std::memory_order_relaxed) < (r % 13) * 40) {
    }
    // Refused while a connection of the other side exists.
    DPIRETURN rc;
    while ((rc = dpi_free_env(race.env)) == DSQL_ERROR) std::this_thread::yield();
    if (rc != DSQL_SUCCESS) ++bad;
    if (dpi_free_env(race.env) != DSQL_INVALID_HANDLE) ++bad;
    while (race.ended.load(std::memory_order_acquire) != 2 * (r + 1)) std::this_thread::yield();
    // Both sides called on the environment before its free and met it:
    // the free landed among their calls.
    if (a.live != 0 && b.live != 0 && a.gone && b.gone) ++met;
  }
  race.stop.store(true);
  ta.join();
  tb.join();
  EXPECT_EQ(bad + a.bad + b.bad, 0);
  // The race took place: frees landed among both sides' calls.
  EXPECT_GE(met, plan.wanted) << "races in " << r << " rounds";
  EXPECT_EQ(dpi_hreg_count(DPI_HNDL_ENV), envs_before);
  EXPECT_EQ(dpi_hreg_count(DPI_HNDL_CON), cons_before);
}

TEST(EnvironmentConcurrency, ConnectionsFromEightThreadsOnOneEnvironment) {
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  const u64 cons_before = dpi_hreg_count(DPI_HNDL_CON);
  EXPECT_EQ(churn(env, 8, 150, false), 0);
  EXPECT_EQ(dpi_hreg_count(DPI_HNDL_CON), cons_before);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}

// The diagnostics calls of the wide-text layer on an environment take the
// environment's lock like every other writer.
TEST(EnvironmentConcurrency, DiagnosticsCallsWhileConnectionsComeAndGo) {
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  EXPECT_EQ(churn(env, 4, 200, true), 0);
  EXPECT_EQ(dpi_clear_diag_info(DSQL_HANDLE_ENV, env), 0);
  dpi_add_diag_info(DSQL_HANDLE_ENV, env, DPI_ERR_INVALID_PARAM_VALUE);
  sdint4 code = 0;
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_ENV, env, 1, &code, nullptr, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(code, DPI_ERR_INVALID_PARAM_VALUE);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}

// Three threads add, read and clear the environment's diagnostics through
// the wide-text layer's calls while it is freed, the free landing after a
// different number of their calls each round: the calls answer their own
// results or -2, and under ThreadSanitizer the free's release of the
// records is ordered after every call that pinned the environment.  When
// the records were released before the wait for those calls, an addition
// that had pinned the environment and waited for its mutex wrote them
// beside the release (a data race, or a use after free).
TEST(EnvironmentConcurrency, WideDiagnosticsCallsBesideTheFree) {
  Race race;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  const RoundPlan plan{60, 200, races_wanted(20), std::chrono::seconds(2), std::chrono::seconds(40)};
#else
  const RoundPlan plan{60, 600, races_wanted(20), std::chrono::seconds(2), std::chrono::seconds(40)};
#endif
  constexpr int SIDES = 3;
  Watchdog dog(std::chrono::seconds(10));
  const u64 envs_before = dpi_hreg_count(DPI_HNDL_ENV);
  Side sides[SIDES];
  std::vector<std::thread> threads;
  for (Side& s : sides) threads.emplace_back(run_side, &race, &s, wide_diag_calls);
  int bad = 0, met = 0, r = 0;
  for (; plan.go_on(r, met); ++r) {
    dog.round(r);
    if (dpi_alloc_env(&race.env) != DSQL_SUCCESS) {
      ADD_FAILURE() << "dpi_alloc_env failed";
      break;
    }
    race.round.store(r, std::memory_order_release);
    while (race.started.load(std::memory_order_acquire) != SIDES * (r + 1)) std::this_thread::yield();
    for (Side& s : sides)
      while (s.made.load() < r % 6) std::this_thread::yield();
    if (dpi_free_env(race.env) != DSQL_SUCCESS) ++bad;
    if (dpi_free_env(race.env) != DSQL_INVALID_HANDLE) ++bad;
    while (race.ended.load(std::memory_order_acquire) != SIDES * (r + 1)) std::this_thread::yield();
    bool all = true;
    for (const Side& s : sides) all = all && s.live != 0 && s.gone;
    if (all) ++met;
  }
  race.stop.store(true);
  for (auto& t : threads) t.join();
  int side_bad = 0;
  for (const Side& s : sides) side_bad += s.bad;
  EXPECT_EQ(bad + side_bad, 0);
  EXPECT_GE(met, plan.wanted) << "races in " << r << " rounds";
  EXPECT_EQ(dpi_hreg_count(DPI_HNDL_ENV), envs_before);
}
