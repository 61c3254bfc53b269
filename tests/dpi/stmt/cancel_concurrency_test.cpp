// dpi_cancel against the test peer's demo store, whose sessions run at
// once, whose statements take a while per parameter row, and where
// SP_CANCEL_SESSION_OPERATION from another session stops the statement a
// session runs (or is refused, when the store is told to).
//  - From another thread while dpi_exec sends a parameter array in many
//    messages: the execution ends with an error, the rows of the messages
//    answered before are stored and read as done, no other row is stored
//    or reads as done, and the statement and its connection stay usable.
//  - Of a pending asynchronous call: whatever the server answered, the call
//    can be completed or dropped, and the statement, the connection and the
//    environment can be freed; a dropped array execution's statuses and
//    processed count are those of the completed call.
// Also built for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"

namespace {

using namespace std::chrono_literals;

constexpr u64 ROWS = 20000;
constexpr u16 UNTOUCHED = 0xBEEF;  // a status no execution writes

// Waits (up to 5 s) until cond holds.
template <typename F>
bool wait_for(F cond) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One logged-in connection of its own environment to a peer.
struct Link {
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt stmt = nullptr;
  explicit Link(const qzp::peer_server& p) {
    const std::string server = "127.0.0.1:" + std::to_string(p.port());
    EXPECT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
    EXPECT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
    EXPECT_EQ(dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
    EXPECT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  ~Link() {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    if (con != nullptr) {
      dpi_logout(con);
      dpi_free_con(con);
    }
    if (env != nullptr) dpi_free_env(env);
  }
  std::vector<int> codes(dhstmt s) const { return api_diag_codes(DSQL_HANDLE_STMT, s); }
  // The first column of every row of a query, as integers.
  std::vector<int> ints(const char* sql) {
    std::vector<int> out;
    dhstmt s = nullptr;
    if (dpi_alloc_stmt(con, &s) != DSQL_SUCCESS) return {-1};
    if (dpi_exec_direct(s, sb(sql)) != DSQL_SUCCESS) {
      ADD_FAILURE() << sql << ": " << api_diag_text(DSQL_HANDLE_STMT, s);
    } else {
      sdint4 v = 0;
      slength ind = 0;
      dpi_bind_col(s, 1, DSQL_C_SLONG, &v, 4, &ind);
      ulength n = 0;
      while (dpi_fetch(s, &n) == DSQL_SUCCESS) out.push_back(v);
    }
    dpi_free_stmt(s);
    return out;
  }
};

struct Served {
  std::unique_ptr<qzp::peer_server> server;
  std::unique_ptr<qzp::peer_demo> store;
  explicit Served(qzp::demo_options opt) {
    qzp::peer_options po;
    po.threaded = true;
    server = std::make_unique<qzp::peer_server>(po);
    EXPECT_TRUE(server->start_tcp());
    store = std::make_unique<qzp::peer_demo>(*server, opt);
  }
  ~Served() { server->stop(); }
};

// ---- an array insert cancelled from another thread ------------------------

struct Outcome {
  DPIRETURN exec_rc = 0, cancel_rc = 0;
  std::vector<int> codes;
  std::vector<u16> status;
  u64 processed = 0;
  std::vector<int> stored;
};

// Inserts ROWS rows in messages of about 180 rows each, the server working
// row_us per row, and cancels from this thread once `answered` messages
// were answered and the server works on the next.  The executing thread
// frees the statement (or logs out) as soon as its call returns, while the
// cancel may still be on its way out.
Outcome insert_and_cancel(int32_t refuse, uint32_t row_us, int answered, bool logout = false) {
  qzp::demo_options opt;
  opt.row_work_us = row_us;
  opt.refuse_cancel = refuse;
  Served s(opt);
  Link l(*s.server);
  Outcome o;
  EXPECT_EQ(dpi_exec_direct(l.stmt, sb("CREATE TABLE t (n INT)")), DSQL_SUCCESS);
  std::vector<sdint4> vals(ROWS);
  for (u64 i = 0; i < ROWS; ++i) vals[i] = static_cast<sdint4>(i);
  o.status.assign(ROWS, UNTOUCHED);
  EXPECT_EQ(dpi_prepare(l.stmt, sb("INSERT INTO t VALUES (?)")), DSQL_SUCCESS);
  dpi_set_stmt_attr(l.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0);
  dpi_set_stmt_attr(l.stmt, DSQL_ATTR_PARAM_STATUS_PTR, o.status.data(), 0);
  dpi_set_stmt_attr(l.stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, &o.processed, 0);
  dpi_bind_param(l.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, vals.data(), 4, nullptr);
  dpi_set_msg_len_limit(1200);
  dhstmt h = l.stmt;
  l.stmt = nullptr;
  std::thread runner([&] {
    o.exec_rc = dpi_exec(h);
    o.codes = l.codes(h);
    if (logout) EXPECT_EQ(dpi_logout(l.con), DSQL_SUCCESS);
    else EXPECT_EQ(dpi_free_stmt(h), DSQL_SUCCESS);
  });
  EXPECT_TRUE(wait_for([&] { return s.store->count(13) >= answered && s.store->working() == 1; }));
  o.cancel_rc = dpi_cancel(h);
  runner.join();
  dpi_set_msg_len_limit(0);
  Link check(*s.server);
  o.stored = check.ints("SELECT n FROM t");
  return o;
}

// What every cancelled insert shows: the stored rows are the first sets,
// those and only those read as done, and the processed count says how many.
void expect_prefix_done(const Outcome& o) {
  const size_t done = o.stored.size();
  EXPECT_LT(done, ROWS);
  for (size_t i = 0; i < done; ++i) ASSERT_EQ(o.stored[i], static_cast<int>(i));
  EXPECT_EQ(o.processed, done);
  for (size_t i = 0; i < ROWS; ++i) {
    if (i < done) ASSERT_EQ(o.status[i], DSQL_PARAM_SUCCESS) << i;
    else ASSERT_NE(o.status[i], DSQL_PARAM_SUCCESS) << i << " of " << done;
  }
}

// A cancel a few messages in: the server stops the message it works on
// (the call fails with the server's code), or, when the call reaches its
// next message first, the call stops there.
TEST(CancelExec, ACancelEndsTheCallAfterTheMessagesAnswered) {
  const Outcome o = insert_and_cancel(0, 100, 2);
  EXPECT_EQ(o.cancel_rc, DSQL_SUCCESS);
  EXPECT_EQ(o.exec_rc, DSQL_ERROR);
  ASSERT_FALSE(o.codes.empty());
  EXPECT_TRUE(o.codes[0] == qzp::DEMO_CANCELLED || o.codes[0] == DPI_ERR_GENERAL) << o.codes[0];
  EXPECT_FALSE(o.stored.empty());
  expect_prefix_done(o);
}

// The server works long on the first message and stops it at the cancel:
// the call fails with the server's code and no row is stored or done.  The
// session logs out at once.
TEST(CancelExec, TheServerStopsTheMessageItWorksOn) {
  const Outcome o = insert_and_cancel(0, 20000, 0, true);
  EXPECT_EQ(o.cancel_rc, DSQL_SUCCESS);
  EXPECT_EQ(o.exec_rc, DSQL_ERROR);
  EXPECT_EQ(o.codes, std::vector<int>{qzp::DEMO_CANCELLED});
  EXPECT_TRUE(o.stored.empty());
  expect_prefix_done(o);
}

// The server refuses the cancel (-1 for the cancel, no record: the
// statement belongs to the running call); the message being worked on
// completes and the execution stops before it sends the next.
TEST(CancelExec, ARefusedCancelStillStopsTheCallBeforeItsNextMessage) {
  const Outcome o = insert_and_cancel(-5501, 100, 2);
  EXPECT_EQ(o.cancel_rc, DSQL_ERROR);
  EXPECT_EQ(o.exec_rc, DSQL_ERROR);
  EXPECT_EQ(o.codes, std::vector<int>{DPI_ERR_GENERAL});
  EXPECT_FALSE(o.stored.empty());
  expect_prefix_done(o);
}

// After a cancelled execution the statement executes again in full: the
// mark went with the call it stopped.
TEST(CancelExec, TheStatementRunsAgainAfterACancelledCall) {
  qzp::demo_options opt;
  opt.row_work_us = 100;
  Served s(opt);
  Link l(*s.server);
  ASSERT_EQ(dpi_exec_direct(l.stmt, sb("CREATE TABLE t (n INT)")), DSQL_SUCCESS);
  std::vector<sdint4> vals(ROWS, 7);
  ASSERT_EQ(dpi_prepare(l.stmt, sb("INSERT INTO t VALUES (?)")), DSQL_SUCCESS);
  dpi_set_stmt_attr(l.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0);
  dpi_bind_param(l.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, vals.data(), 4, nullptr);
  dpi_set_msg_len_limit(1200);
  std::atomic<DPIRETURN> first{0};
  std::thread runner([&] { first = dpi_exec(l.stmt); });
  EXPECT_TRUE(wait_for([&] { return s.store->count(13) >= 2 && s.store->working() == 1; }));
  EXPECT_EQ(dpi_cancel(l.stmt), DSQL_SUCCESS);
  runner.join();
  EXPECT_EQ(first.load(), DSQL_ERROR);
  const size_t kept = l.ints("SELECT n FROM t").size();
  dpi_set_stmt_attr(l.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(300), 0);
  EXPECT_EQ(dpi_exec(l.stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, l.stmt);
  dpi_set_msg_len_limit(0);
  EXPECT_EQ(l.ints("SELECT n FROM t").size(), kept + 300);
}

// ---- a pending asynchronous call --------------------------------------------

enum class After { COMPLETE, FREE_STMT, LOGOUT };

// An asynchronous INSERT, cancelled while the server works on it (until the
// cancel stops it, or, when it refuses the cancel, until the test lets it
// finish); then the call is completed, or dropped by freeing the statement
// or by logging out.  The row is stored only when the cancel was refused.
TEST(CancelAsync, ThePendingCallCanBeCompletedOrDroppedWhateverTheCancelAnswered) {
  int n = 0;
  for (const int32_t refuse : {0, -2007}) {
    qzp::demo_options opt;
    opt.refuse_cancel = refuse;
    Served s(opt);
    {
      Link setup(*s.server);
      ASSERT_EQ(dpi_exec_direct(setup.stmt, sb("CREATE TABLE a (n INT)")), DSQL_SUCCESS);
    }
    for (const After after : {After::COMPLETE, After::FREE_STMT, After::LOGOUT}) {
      SCOPED_TRACE(::testing::Message() << "refuse " << refuse << ", after " << static_cast<int>(after));
      auto l = std::make_unique<Link>(*s.server);
      const std::string insert = "INSERT INTO a VALUES (" + std::to_string(++n) + ")";
      const size_t before = l->ints("SELECT n FROM a").size();
      const size_t stored = before + (refuse != 0 ? 1 : 0);
      s.store->row_work(60000000);
      ASSERT_EQ(dpi_set_stmt_attr(l->stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
      ASSERT_EQ(dpi_exec_direct(l->stmt, sb(insert.c_str())), DSQL_STILL_EXECUTING);
      ASSERT_TRUE(wait_for([&] { return s.store->working() == 1; }));
      if (refuse != 0) {
        EXPECT_EQ(dpi_cancel(l->stmt), DSQL_ERROR);
        EXPECT_EQ(l->codes(l->stmt), std::vector<int>{refuse});
      } else {
        EXPECT_EQ(dpi_cancel(l->stmt), DSQL_SUCCESS);
      }
      s.store->row_work(0);
      switch (after) {
        case After::COMPLETE: {
          DPIRETURN rc = DSQL_STILL_EXECUTING;
          while (rc == DSQL_STILL_EXECUTING) {
            rc = dpi_exec_direct(l->stmt, sb(insert.c_str()));
            if (rc == DSQL_STILL_EXECUTING) std::this_thread::sleep_for(1ms);
          }
          if (refuse != 0) {
            EXPECT_EQ(rc, DSQL_SUCCESS);
          } else {
            EXPECT_EQ(rc, DSQL_ERROR);
            EXPECT_EQ(l->codes(l->stmt), std::vector<int>{qzp::DEMO_CANCELLED});
          }
          // The statement takes other work, and the link is in step.
          EXPECT_EQ(dpi_prepare(l->stmt, sb("SELECT n FROM a")), DSQL_SUCCESS);
          EXPECT_EQ(l->ints("SELECT n FROM a").size(), stored);
          break;
        }
        case After::FREE_STMT:
          EXPECT_EQ(dpi_free_stmt(l->stmt), DSQL_SUCCESS);
          l->stmt = nullptr;
          EXPECT_EQ(l->ints("SELECT n FROM a").size(), stored);
          break;
        case After::LOGOUT:
          EXPECT_EQ(dpi_logout(l->con), DSQL_SUCCESS);
          EXPECT_EQ(dpi_free_con(l->con), DSQL_SUCCESS);
          l->con = nullptr;
          l->stmt = nullptr;
          EXPECT_EQ(dpi_free_env(l->env), DSQL_SUCCESS);
          l->env = nullptr;
          l = std::make_unique<Link>(*s.server);
          EXPECT_EQ(l->ints("SELECT n FROM a").size(), stored);
          break;
      }
    }
  }
}

// ---- a dropped asynchronous array execution ---------------------------------

enum class Drop { NONE, FREE_STMT, OTHER_CALL, COMMIT, LOGOUT };

struct DropCase {
  const char* what;
  int32_t refuse;    // the cancel's answer at the server (0: it stops the call)
  u64 rows;          // parameter sets
  sdint4 ign_bp_err;
  sdint4 dup_at;     // a set whose key repeats set 0's (-1: none)
};

struct Dropped {
  DPIRETURN completed = 0;  // the call's own return when it is completed
  std::vector<u16> status;
  u64 processed = 0;
  size_t stored = 0;
};

// A status array as runs ("S*1500 E*1 S*1499"; S success, E error, U
// unused, ? anything else), short enough to read in a failure.
std::string runs(const std::vector<u16>& st) {
  std::string out;
  for (size_t i = 0; i < st.size();) {
    size_t j = i;
    while (j < st.size() && st[j] == st[i]) ++j;
    const char c = st[i] == DSQL_PARAM_SUCCESS ? 'S' : st[i] == DSQL_PARAM_ERROR ? 'E' : st[i] == DSQL_PARAM_UNUSED ? 'U' : '?';
    out += (out.empty() ? "" : " ") + std::string(1, c) + "*" + std::to_string(j - i);
    i = j;
  }
  return out;
}

// An asynchronous INSERT of c.rows parameter sets into a keyed table,
// cancelled while the server works on it, then completed (NONE) or
// dropped by the route given.  The status array and the processed count
// are the test's own, so they are read after the statement is gone.
Dropped run_dropped(const DropCase& c, Drop how) {
  qzp::demo_options opt;
  opt.refuse_cancel = c.refuse;
  Served s(opt);
  auto l = std::make_unique<Link>(*s.server);
  Dropped d;
  EXPECT_EQ(dpi_exec_direct(l->stmt, sb("CREATE TABLE d (k INT PRIMARY KEY)")), DSQL_SUCCESS);
  std::vector<sdint4> keys(c.rows);
  for (u64 i = 0; i < c.rows; ++i) keys[i] = static_cast<sdint4>(i);
  if (c.dup_at >= 0) keys[static_cast<size_t>(c.dup_at)] = keys[0];
  d.status.assign(c.rows, UNTOUCHED);
  d.processed = 0xBEEF;
  EXPECT_EQ(dpi_prepare(l->stmt, sb("INSERT INTO d VALUES (?)")), DSQL_SUCCESS);
  dpi_set_stmt_attr(l->stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(c.rows), 0);
  dpi_set_stmt_attr(l->stmt, DSQL_ATTR_PARAM_STATUS_PTR, d.status.data(), 0);
  dpi_set_stmt_attr(l->stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, &d.processed, 0);
  dpi_set_stmt_attr(l->stmt, DSQL_ATTR_IGN_BP_ERR, reinterpret_cast<dpointer>(static_cast<intptr_t>(c.ign_bp_err)), 0);
  dpi_bind_param(l->stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, keys.data(), 4, nullptr);
  EXPECT_EQ(dpi_set_stmt_attr(l->stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  s.store->row_work(60000000);
  EXPECT_EQ(dpi_exec(l->stmt), DSQL_STILL_EXECUTING);
  EXPECT_TRUE(wait_for([&] { return s.store->working() == 1; }));
  EXPECT_EQ(dpi_cancel(l->stmt), c.refuse != 0 ? DSQL_ERROR : DSQL_SUCCESS);
  s.store->row_work(0);
  switch (how) {
    case Drop::NONE:
      d.completed = DSQL_STILL_EXECUTING;
      while (d.completed == DSQL_STILL_EXECUTING) {
        d.completed = dpi_exec(l->stmt);
        if (d.completed == DSQL_STILL_EXECUTING) std::this_thread::sleep_for(1ms);
      }
      break;
    case Drop::FREE_STMT:
      EXPECT_EQ(dpi_free_stmt(l->stmt), DSQL_SUCCESS);
      l->stmt = nullptr;
      break;
    case Drop::OTHER_CALL:
      EXPECT_EQ(dpi_prepare(l->stmt, sb("SELECT k FROM d")), DSQL_SUCCESS);
      EXPECT_TRUE(l->codes(l->stmt).empty());  // the dropped reply leaves no record behind
      break;
    case Drop::COMMIT:
      EXPECT_EQ(dpi_commit(l->con), DSQL_SUCCESS);
      break;
    case Drop::LOGOUT:
      EXPECT_EQ(dpi_logout(l->con), DSQL_SUCCESS);
      EXPECT_EQ(dpi_free_con(l->con), DSQL_SUCCESS);
      EXPECT_EQ(dpi_free_env(l->env), DSQL_SUCCESS);
      l->con = nullptr;
      l->stmt = nullptr;
      l->env = nullptr;
      l = std::make_unique<Link>(*s.server);
      break;
  }
  d.stored = l->ints("SELECT k FROM d").size();
  return d;
}

// A pending asynchronous array execution that a cancel was asked for and
// that another call, a free, a commit or a logout then drops: its reply is
// read, and the statuses and the processed count are those the same call
// shows when it is completed.  A set reads as done only when the server
// stored it: none when the cancel stopped the call, all of them (but a
// refused one) when the server refused the cancel and finished the call.
TEST(CancelAsync, ADroppedArrayCallReadsAsTheCompletedCall) {
  const DropCase cases[] = {
      {"the server stops the call", 0, 3000, 0, -1},
      {"the server stops a call of one set", 0, 1, 0, -1},
      {"the server finishes the call", -2007, 3000, 0, -1},
      {"the server finishes the call but for a refused set", -2007, 3000, 1, 1500},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Dropped done = run_dropped(c, Drop::NONE);
    const bool stops = c.refuse == 0;
    EXPECT_EQ(done.completed, stops ? DSQL_ERROR : c.dup_at >= 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS);
    EXPECT_EQ(done.stored, stops ? 0 : c.rows - (c.dup_at >= 0 ? 1 : 0));
    EXPECT_EQ(done.processed, c.rows);
    const std::string all_ok = "S*" + std::to_string(c.rows);
    if (stops) EXPECT_EQ(runs(done.status), "E*" + std::to_string(c.rows));
    else if (c.dup_at < 0) EXPECT_EQ(runs(done.status), all_ok);
    else EXPECT_EQ(runs(done.status), "S*1500 E*1 S*1499");
    for (const Drop how : {Drop::FREE_STMT, Drop::OTHER_CALL, Drop::COMMIT, Drop::LOGOUT}) {
      SCOPED_TRACE(static_cast<int>(how));
      const Dropped d = run_dropped(c, how);
      EXPECT_EQ(d.stored, done.stored);
      EXPECT_EQ(d.processed, done.processed);
      EXPECT_EQ(runs(d.status), runs(done.status));
    }
  }
}

// A dropped call's reply is read but nothing more comes of it: a query's
// result set is not left open (the next prepare is not refused for it),
// and a positioned UPDATE that the server answered with a request for
// its cursor's row is not executed again with that row.
TEST(CancelAsync, ADroppedCallRunsNothingMoreAndLeavesNoResultOpen) {
  Served s(qzp::demo_options{});
  Link l(*s.server);
  ASSERT_EQ(dpi_exec_direct(l.stmt, sb("CREATE TABLE q (k INT)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(l.stmt, sb("INSERT INTO q VALUES (1), (2)")), DSQL_SUCCESS);
  dhstmt cur = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(l.con, &cur), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(cur, sb("SELECT k FROM q")), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(cur, &n), DSQL_SUCCESS);
  char name[130] = {};
  sdint2 len = 0;
  ASSERT_EQ(dpi_get_cursor_name(cur, sb(name), sizeof name, &len), DSQL_SUCCESS);
  const std::string update = std::string("UPDATE q SET k = 99 WHERE CURRENT OF ") + name;
  ASSERT_EQ(dpi_set_stmt_attr(l.stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  for (const char* sql : {"SELECT k FROM q", update.c_str()}) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(dpi_exec_direct(l.stmt, sb(sql)), DSQL_STILL_EXECUTING);
    EXPECT_EQ(dpi_cancel(l.stmt), DSQL_SUCCESS);
    EXPECT_EQ(dpi_prepare(l.stmt, sb("SELECT k FROM q")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, l.stmt);
  }
  EXPECT_EQ(dpi_free_stmt(cur), DSQL_SUCCESS);
  EXPECT_EQ(l.ints("SELECT k FROM q"), (std::vector<int>{1, 2}));
}

}  // namespace
