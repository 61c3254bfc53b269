// Two threads on one connection, against the test peer's demo store: each
// runs one kind of call in a loop (or, for logout and disconnect, once at a
// random moment) for a short window, for many rounds; every pair of kinds
// of the table below runs against each other.  The store works a while on
// each execution (row_work_us) and answers fetches a few rows at a time,
// so the two threads' requests interleave on the link.
//
// A round passes when
//   - every call returns its result or an error it may give beside the
//     partner's calls: its own codes and those the partner's kind causes
//     (a freed handle's -2 only where the partner frees handles);
//   - no call takes longer than CALL_BOUND; a round that does not end
//     within ROUND_BOUND (a call that hangs cannot be joined) reports its
//     pair and the calls in flight and ends the process;
//   - no row is lost: after the round the connection commits, and another
//     connection reads back exactly the rows whose insert reported success
//     (at most the inserts tried, when the partner may drop the open
//     transaction: rollback, logout, disconnect); and a pass of fetches
//     over the read table that no error cut short gives all its rows;
// and, under ThreadSanitizer, nothing races.
//
// Among what the pairs catch: a call that goes on with a statement that a
// logout on the other thread freed (fetch, exec, get_data, async_poll,
// desc_free, stmt_alloc_free against logout: a hang or a race on the
// handle's tag); the transaction flag and autocommit read and written
// beside the reply handling's writes without one lock (fetch, exec,
// async_poll against commit, end_tran, autocommit: a race, or rows lost
// because a commit was not sent); statement states reset by a rollback
// while a call runs on the statement (fetch, get_data, exec against
// rollback); the connection's statement list walked while the other
// thread frees a statement (stmt_alloc_free against itself); one LOB
// locator read by both threads, written or freed by one (lob_read against
// lob_read, lob_write, lob_free: wrong bytes or a race on the locator's
// reply buffer and diagnostics); a descriptor copied into the row
// descriptor of the partner's running statement (copy_desc against fetch:
// its records reset under the fetch); the connection's diagnostics read
// while the partner's calls add to them (diag_rec); an object value used
// while the partner frees it or the connection (obj against obj_free,
// logout); a server's move that rebuilds the statements the partner runs
// (switch); a cancel of a call on another connection of the environment
// while dpi_end_tran runs over the environment (cancel against
// end_tran_env: the cancel waited for that call to end); the connection
// freed while a call that freed a handle of its own (and so pinned nothing
// of the connection) still hands the lock on (con_free against lob_free,
// stmt_alloc_free, obj_free: a read of the freed record).
//
// QZ_SHARED_CON_ROUNDS (rounds per pair, 8; 6 under ThreadSanitizer,
// whose rounds run longer; four times as many for the connection's free
// against a kind that frees its own handles) and QZ_SHARED_CON_WINDOW_MS
// (the window of a round, 15) scale the run; QZ_SHARED_CON_PAIRS picks
// pairs by name (fetch_vs_logout,...).  Each pair's name goes to stderr as
// it starts, so that a sanitizer report that ends the process names it.
// Also built for ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dpi/core_test_util.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"

namespace shared_con_race {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr auto CALL_BOUND = 5s;
// A cancel never waits for a call: it runs beside it.
constexpr auto CANCEL_BOUND = 1500ms;
constexpr auto ROUND_BOUND = 20s;
constexpr int FETCH_ROWS = 48;
constexpr int MIN_CALLS = 16;
// The round's shared BLOB: LOB_LEN bytes of pattern(), read in pieces of
// LOB_PIECE (a piece's bytes told from the next one's); a write goes past
// them.
constexpr int LOB_LEN = 30000;
constexpr int LOB_PIECE = 3001;
// The statement whose reply carries the server's "SWITCH" (to the same
// server): the peer marks the reply to a request that holds this number.
constexpr const char* SWITCH_SQL = "SELECT n FROM F WHERE n = 987654";
// Rows of each execution of the busy call on the environment's other
// connection (end_tran_env), each worked row_work_us by the store.
constexpr int BUSY_ROWS = 10000;
#if defined(__SANITIZE_THREAD__)
constexpr int DEFAULT_ROUNDS = 6;  // its rounds run to their extension: calls are slow
#else
constexpr int DEFAULT_ROUNDS = 8;
#endif

enum class Op {
  FETCH,
  EXEC,
  GET_DATA,
  ASYNC_POLL,
  CANCEL,
  COMMIT,
  ROLLBACK,
  END_TRAN,
  AUTOCOMMIT,
  STMT_ALLOC_FREE,
  DESC_FREE,
  LOGOUT,
  DISCONNECT,
  LOB_READ,
  LOB_WRITE,
  LOB_FREE,
  COPY_DESC,
  DIAG_REC,
  OBJ,
  OBJ_FREE,
  SWITCH,
  END_TRAN_ENV,
  CON_FREE,
};

constexpr int FS = DPI_ERR_FUNC_SEQUENCE;
constexpr int AP = DPI_ERR_ASYNC_PENDING;
constexpr int CS = DPI_ERR_CURSOR_STATUS;
constexpr int NOT_OPEN = DPI_ERR_CON_NOT_OPENED;
constexpr int NET = DPI_ERR_NETWORK;
constexpr int MARKED = DPI_ERR_GENERAL;  // a call that a cancel marked stops before its next request
constexpr int TSU = DPI_ERR_TRX_STATE_UNKNOWN;
constexpr int NO_RESULT = -6001;  // the store's: the result a fetch asks for is not open (a new session)
constexpr int BAD_OBJ_DESC = DPI_ERR_INVALID_OBJECT_DESCRIPTOR;
constexpr int BAD_VALUE = DPI_ERR_INVALID_ATTR_VALUE;

// What a kind of call does besides its call.
enum : unsigned {
  ONCE = 1,            // called once per round, at a random moment, not in a loop
  OWN_STMT = 2,        // runs on a statement of its own, prepared before the round
  DROPS_ROWS = 4,      // may end the open transaction without committing it
  FREES = 8,           // frees the partner's handles or makes its statements unusable: -2
  CON_DIAG = 16,       // records its failures on the connection
  ON_PARTNER = 32,     // calls on the partner's statement (its own when the partner has none)
  FREES_OWN = 64,      // frees the handles it shows the partner: -2 on those
  FREES_LOB = 128,     // frees the round's shared LOB locator: -2 on it
  SHARED_LOB = 256,    // calls on the round's shared LOB locator
  ENDS_SESSION = 512,  // the connection logs out and in again after the round
  FREES_CON = 1024,    // frees the connection itself: -2 on it too; a new one is made after the round
};

struct OpInfo {
  Op op;
  const char* name;
  unsigned flags;
  std::vector<int> codes;   // -1 codes of its own calls, whatever the partner
  std::vector<int> causes;  // -1 codes that the partner's calls may get from it
  bool has(unsigned f) const { return (flags & f) != 0; }
};

// The kinds of call and their codes.  Besides these, any call may give
// -1 with DPI_ERR_FUNC_SEQUENCE (refused while the other one runs), and
// -2 when the partner FREES.  causes: an asynchronous call keeps the
// connection busy; a cancel marks or stops the running call (the store's
// code) or closes an idle cursor; a rollback closes the cursors (the
// connection is set so); logout and disconnect end the session.
const std::vector<OpInfo>& ops() {
  static const std::vector<OpInfo> table = {
      // dpi_fetch; at the end of the rows, or after an error, dpi_close_cursor and the query again
      {Op::FETCH, "fetch", OWN_STMT, {CS}, {}},
      // dpi_exec_direct of an INSERT
      {Op::EXEC, "exec", OWN_STMT, {}, {}},
      // dpi_get_data of the current row, then dpi_fetch of the next
      {Op::GET_DATA, "get_data", OWN_STMT, {CS}, {}},
      // an asynchronous INSERT, polled by the same call until it ends
      {Op::ASYNC_POLL, "async_poll", OWN_STMT, {}, {AP}},
      // dpi_cancel of the partner's statement
      {Op::CANCEL, "cancel", OWN_STMT | ON_PARTNER, {}, {MARKED, qzp::DEMO_CANCELLED, CS}},
      {Op::COMMIT, "commit", CON_DIAG, {}, {}},
      {Op::ROLLBACK, "rollback", CON_DIAG | DROPS_ROWS, {}, {CS}},
      // a commit by dpi_end_tran, of the connection and of its environment in turn
      {Op::END_TRAN, "end_tran", CON_DIAG, {TSU}, {}},
      // DSQL_ATTR_AUTOCOMMIT on and off in turn (on commits)
      {Op::AUTOCOMMIT, "autocommit", CON_DIAG, {TSU}, {}},
      // dpi_alloc_stmt and dpi_free_stmt of another statement
      {Op::STMT_ALLOC_FREE, "stmt_alloc_free", CON_DIAG | FREES_OWN, {}, {}},
      // dpi_alloc_desc, made the partner's row descriptor, and dpi_free_desc
      {Op::DESC_FREE, "desc_free", OWN_STMT | ON_PARTNER | CON_DIAG, {}, {}},
      {Op::LOGOUT, "logout", ONCE | ENDS_SESSION | CON_DIAG | DROPS_ROWS | FREES, {}, {NOT_OPEN}},
      // dpi_kill_con: the link dropped, the statements unusable until the logout
      {Op::DISCONNECT, "disconnect", ONCE | ENDS_SESSION | CON_DIAG | DROPS_ROWS | FREES, {}, {NOT_OPEN, NET}},
      // the shared locator read whole in pieces, each piece's bytes checked
      {Op::LOB_READ, "lob_read", SHARED_LOB, {}, {}},
      // a piece written past the shared locator's bytes
      {Op::LOB_WRITE, "lob_write", SHARED_LOB, {}, {}},
      // dpi_free_lob_locator of the shared locator
      {Op::LOB_FREE, "lob_free", ONCE | SHARED_LOB | FREES_LOB, {}, {}},
      // dpi_copy_desc of an empty user descriptor into the partner's row descriptor
      {Op::COPY_DESC, "copy_desc", OWN_STMT | ON_PARTNER | CON_DIAG, {}, {}},
      // a refused connection attribute (a record on the connection), then
      // dpi_get_diag_rec and dpi_get_diag_field on the connection
      {Op::DIAG_REC, "diag_rec", CON_DIAG, {BAD_VALUE}, {}},
      // dpi_set_obj_val and dpi_get_obj_val on the partner's object value (its own when the partner has none)
      {Op::OBJ, "obj", CON_DIAG, {}, {}},
      // an object value allocated, bound, shown to the partner, set and freed
      // (its object descriptor is gone after the partner's logout)
      {Op::OBJ_FREE, "obj_free", CON_DIAG | FREES_OWN, {BAD_OBJ_DESC}, {}},
      // a statement whose reply asks the client to move (to the same server):
      // the next request logs in again and rebuilds every statement
      {Op::SWITCH, "switch", OWN_STMT | CON_DIAG | DROPS_ROWS, {CS}, {CS, NO_RESULT}},
      // dpi_end_tran over the environment, which holds a second connection
      // (its statement shown to the partner); against a cancel, a long
      // execution runs there meanwhile, which the cancel ends
      {Op::END_TRAN_ENV, "end_tran_env", CON_DIAG, {TSU}, {}},
      // dpi_logout and dpi_free_con of the connection, while a call of the
      // partner runs (refused while an asynchronous call is pending)
      {Op::CON_FREE, "con_free", ONCE | CON_DIAG | DROPS_ROWS | FREES | FREES_CON, {DPI_ERR_CON_IN_USE}, {NOT_OPEN}},
  };
  return table;
}

const OpInfo& info(Op op) { return ops()[static_cast<size_t>(op)]; }

struct Pair {
  Op a, b;
};

// Every pair of kinds, a kind against itself included.
std::vector<Pair> all_pairs() {
  std::vector<Pair> out;
  for (size_t i = 0; i < ops().size(); ++i)
    for (size_t j = i; j < ops().size(); ++j) out.push_back({ops()[i].op, ops()[j].op});
  return out;
}

int env_int(const char* name, int dflt) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : dflt;
}

std::string pair_name(const Pair& p) { return std::string(info(p.a).name) + "_vs_" + info(p.b).name; }

// The bytes of the shared BLOB: byte i of it, never the same in two
// pieces at the same place.
u8 pattern(int i) { return static_cast<u8>((i * 7 + i / LOB_PIECE * 13) % 251); }

// What both sides of a round share.
struct Shared {
  dhenv env = nullptr;
  dhcon con = nullptr;
  int key = 0;                     // the round's rows in W carry it
  std::atomic<dhstmt> stmt[2]{};   // each side's statement in use (for the partner's cancel and descriptor)
  std::atomic<dhobj> obj[2]{};     // each side's object value in use (for the partner's object calls)
  dhloblctr lob = nullptr;         // the round's shared LOB locator (pairs with a LOB kind)
  std::string server;              // the served store's address
  std::atomic<int> inserted{0};    // inserts that reported success
  std::atomic<int> tried{0};       // inserts tried
  std::atomic<int> ready{0};
  std::atomic<int> made[2]{};      // calls each side made
  std::atomic<bool> stopped[2]{};  // each side's loop has ended
  std::atomic<const char*>* in_call[2] = {nullptr, nullptr};  // each side's call in flight (Side::in_call)
  clock_type::time_point end;      // end of the window
  clock_type::time_point last;     // end of its extension (see Side::go_on)
};

// The environment's second connection of end_tran_env, and the long
// execution a thread of its own runs there against a cancel.
struct Busy {
  dhcon con = nullptr;
  dhstmt stmt = nullptr;
  std::vector<i32> values = std::vector<i32>(BUSY_ROWS, 1);
  std::atomic<bool> stop{false};
  std::thread runner;

  bool open(dhenv env, const std::string& server) {
    if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) return false;
    if (dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS) return false;
    // Its execution opens a transaction that the commit over the
    // environment must send.
    if (dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0) != DSQL_SUCCESS) return false;
    return dpi_alloc_stmt(con, &stmt) == DSQL_SUCCESS && dpi_prepare(stmt, sb("INSERT INTO B VALUES (?)")) == DSQL_SUCCESS &&
           dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(BUSY_ROWS), 0) == DSQL_SUCCESS &&
           dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 0, 0, values.data(), 4, nullptr) ==
               DSQL_SUCCESS;
  }
  // Executions one after the other until stopped (each ends by itself or
  // by the partner's cancel).
  void start() {
    runner = std::thread([this] {
      while (!stop.load()) (void)dpi_exec(stmt);
    });
  }
  ~Busy() {
    stop = true;
    if (runner.joinable()) {
      if (stmt != nullptr) dpi_cancel(stmt);
      runner.join();
    }
    if (con == nullptr) return;
    dpi_rollback(con);
    dpi_logout(con);
    EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  }
};

class Side {
 public:
  Side(int idx, Op me, Op partner, Shared& sh) : idx_(idx), me_(info(me)), partner_(info(partner)), sh_(sh) {}

  dhstmt own = nullptr;
  std::atomic<const char*> in_call{nullptr};  // for the watchdog

  void run(unsigned seed) {
    sh_.ready.fetch_add(1);
    while (sh_.ready.load() < 2) std::this_thread::yield();
    if (me_.has(ONCE)) {
      std::mt19937 rng(seed);
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(sh_.end - clock_type::now()).count();
      std::this_thread::sleep_for(std::chrono::microseconds(std::max<long long>(left, 0) * (rng() % 80) / 100));
      step();
      sh_.stopped[idx_].store(true);
      return;
    }
    do step();
    while (!dead_ && go_on());
    sh_.stopped[idx_].store(true);
    while (pending_ && !dead_) {  // the asynchronous call ends with the round
      std::this_thread::sleep_for(100us);
      poll();
    }
  }

 private:
  const int idx_;
  const OpInfo& me_;
  const OpInfo& partner_;
  Shared& sh_;
  bool dead_ = false;  // the partner freed this side's handles
  bool pending_ = false;
  bool autocommit_ = false;
  int pass_rows_ = -1;  // rows of the current pass over F, -1 when the pass is not counted
  int k_ = 0;
  int n_ = 0;
  std::string sql_;

  struct How {
    sdint2 kind;
    dhandle h;
    std::vector<DPIRETURN> more_ok;  // results besides 0 and 1
    bool partners = false;           // a handle of the partner's, or one it may free
    bool shared = false;             // the round's shared LOB locator
  };

  // Runs one API call: timed, its result checked.
  template <typename F>
  DPIRETURN call(const char* what, const How& how, F f) {
    in_call.store(what);
    sh_.made[idx_].fetch_add(1);
    const auto t0 = clock_type::now();
    const DPIRETURN rc = f();
    const auto took = clock_type::now() - t0;
    in_call.store(nullptr);
    if (took > (me_.op == Op::CANCEL ? std::chrono::duration_cast<clock_type::duration>(CANCEL_BOUND)
                                     : std::chrono::duration_cast<clock_type::duration>(CALL_BOUND)))
      ADD_FAILURE() << side() << what << " took "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    check(what, how, rc);
    return rc;
  }

  // The round goes on for its window, then (up to its extension) until
  // each side still running has made MIN_CALLS calls: a slow build gets
  // overlapping calls too.
  bool go_on() const {
    const auto now = clock_type::now();
    if (now >= sh_.last) return false;
    if (now < sh_.end) return true;
    for (int i = 0; i < 2; ++i)
      if (!sh_.stopped[i].load() && sh_.made[i].load() < MIN_CALLS) return true;
    return false;
  }

  std::string side() const {
    return std::string("[") + me_.name + " against " + partner_.name + "] ";
  }

  void check(const char* what, const How& how, DPIRETURN rc) {
    if (rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) return;
    if (std::find(how.more_ok.begin(), how.more_ok.end(), rc) != how.more_ok.end()) return;
    const bool con_gone = how.kind == DSQL_HANDLE_DBC && (me_.has(FREES_CON) || partner_.has(FREES_CON));
    const bool may_be_gone = con_gone ||
                             (how.kind != DSQL_HANDLE_DBC && how.kind != DSQL_HANDLE_ENV &&
                              (partner_.has(FREES) || (how.partners && partner_.has(FREES_OWN)) ||
                               (how.shared && (me_.has(FREES_LOB) || partner_.has(FREES_LOB)))));
    if (rc == DSQL_INVALID_HANDLE) {
      if (!may_be_gone) ADD_FAILURE() << side() << what << ": -2 for a handle that no one freed";
      return;
    }
    if (rc != DSQL_ERROR) {
      ADD_FAILURE() << side() << what << ": unexpected result " << rc;
      return;
    }
    // The records of a handle that the partner's calls write too are not
    // read while it runs (they may be its own, and reading them would add
    // a call the table does not pair); a cancel records nothing for a
    // running call.  Those codes are checked in the other pairs.
    const bool partner_calls_on_it = how.kind == DSQL_HANDLE_STMT && how.h == own && partner_.has(ON_PARTNER);
    if (how.partners || how.shared || partner_calls_on_it || me_.op == Op::CANCEL ||
        (how.kind == DSQL_HANDLE_DBC && partner_.has(CON_DIAG)))
      return;
    std::vector<int> allowed = me_.codes;
    allowed.insert(allowed.end(), partner_.causes.begin(), partner_.causes.end());
    allowed.push_back(FS);  // any call may be refused while the other one runs
    const std::vector<int> got = api_diag_codes(how.kind, how.h);
    if (got.empty() && !may_be_gone) ADD_FAILURE() << side() << what << ": -1 without a record";
    for (const int c : got)
      if (std::find(allowed.begin(), allowed.end(), c) == allowed.end())
        ADD_FAILURE() << side() << what << ": -1 with " << c << " " << api_diag_text(how.kind, how.h);
  }

  How on_own(std::vector<DPIRETURN> more = {}) { return {DSQL_HANDLE_STMT, own, std::move(more)}; }
  How on_con() { return {DSQL_HANDLE_DBC, sh_.con, {}}; }
  How on_lob() { return {DSQL_HANDLE_LOB_LOCATOR, sh_.lob, {}, false, true}; }

  // The partner's statement in use, else this side's own.
  dhstmt target(bool* partners) {
    dhstmt t = sh_.stmt[1 - idx_].load();
    *partners = t != nullptr;
    return t != nullptr ? t : own;
  }

  void step() {
    switch (me_.op) {
      case Op::FETCH: return fetch_or_reopen();
      case Op::EXEC: return exec();
      case Op::GET_DATA: return get_data();
      case Op::ASYNC_POLL: return poll();
      case Op::CANCEL: return cancel();
      case Op::COMMIT:
        call("dpi_commit", on_con(), [&] { return dpi_commit(sh_.con); });
        return;
      case Op::ROLLBACK:
        call("dpi_rollback", on_con(), [&] { return dpi_rollback(sh_.con); });
        return;
      case Op::END_TRAN: return end_tran();
      case Op::AUTOCOMMIT: return autocommit();
      case Op::STMT_ALLOC_FREE: return stmt_alloc_free();
      case Op::DESC_FREE: return desc_free();
      case Op::LOGOUT:
        call("dpi_logout", on_con(), [&] { return dpi_logout(sh_.con); });
        return;
      case Op::DISCONNECT:
        call("dpi_kill_con", on_con(), [&] { return dpi_kill_con(sh_.con); });
        return;
      case Op::LOB_READ: return lob_read();
      case Op::LOB_WRITE: return lob_write();
      case Op::LOB_FREE:
        call("dpi_free_lob_locator", on_lob(), [&] { return dpi_free_lob_locator(sh_.lob); });
        return;
      case Op::COPY_DESC: return copy_desc();
      case Op::DIAG_REC: return diag_rec();
      case Op::OBJ: return obj();
      case Op::OBJ_FREE: return obj_free();
      case Op::SWITCH: return switch_server();
      case Op::END_TRAN_ENV:
        call("dpi_end_tran(ENV)", {DSQL_HANDLE_ENV, sh_.env, {}}, [&] { return dpi_end_tran(DSQL_HANDLE_ENV, sh_.env, 0); });
        return;
      case Op::CON_FREE: return con_free();
    }
  }

  // The connection logged out and freed while a call of the partner runs
  // (waited for up to the end of the round): the free meets the partner's
  // call in its every step, its hand-over of the lock included.
  void con_free() {
    std::atomic<const char*>* partner = sh_.in_call[1 - idx_];
    while (partner != nullptr && partner->load() == nullptr && !sh_.stopped[1 - idx_].load() &&
           clock_type::now() < sh_.last)
      std::this_thread::yield();
    call("dpi_logout", on_con(), [&] { return dpi_logout(sh_.con); });
    call("dpi_free_con", on_con(), [&] { return dpi_free_con(sh_.con); });
  }

  // Closes the cursor (if open) and runs the query again.
  void reopen() {
    if (call("dpi_close_cursor", on_own(), [&] { return dpi_close_cursor(own); }) == DSQL_INVALID_HANDLE) {
      dead_ = true;
      return;
    }
    const DPIRETURN rc =
        call("dpi_exec_direct(SELECT)", on_own(), [&] { return dpi_exec_direct(own, sb("SELECT n FROM F")); });
    pass_rows_ = DSQL_SUCCEEDED(rc) ? 0 : -1;
    if (rc == DSQL_INVALID_HANDLE) dead_ = true;
  }

  // A pass over F that no error cut short gives all its rows.
  DPIRETURN fetch() {
    const DPIRETURN rc = call("dpi_fetch", on_own({DSQL_NO_DATA}), [&] { return dpi_fetch(own, nullptr); });
    if (DSQL_SUCCEEDED(rc) && pass_rows_ >= 0) {
      ++pass_rows_;
    } else if (rc == DSQL_NO_DATA && pass_rows_ >= 0 && pass_rows_ != FETCH_ROWS) {
      ADD_FAILURE() << side() << "a pass over F gave " << pass_rows_ << " rows of " << FETCH_ROWS;
    }
    if (!DSQL_SUCCEEDED(rc)) pass_rows_ = -1;
    if (rc == DSQL_INVALID_HANDLE) dead_ = true;
    return rc;
  }

  void fetch_or_reopen() {
    const DPIRETURN rc = fetch();
    if (rc == DSQL_NO_DATA || rc == DSQL_ERROR) reopen();
  }

  void get_data() {
    i32 v = 0;
    slength ind = 0;
    const DPIRETURN rc =
        call("dpi_get_data", on_own({DSQL_NO_DATA}), [&] { return dpi_get_data(own, 1, DSQL_C_SLONG, &v, 4, &ind); });
    if (rc == DSQL_INVALID_HANDLE) {
      dead_ = true;
    } else if (!DSQL_SUCCEEDED(rc)) {
      // The value was read (100), or the cursor or row is gone: the next row.
      if (DSQL_SUCCEEDED(fetch()) || dead_) return;
      reopen();
      if (!dead_) fetch();
    }
  }

  std::string insert_text() {
    return "INSERT INTO W VALUES (" + std::to_string(sh_.key) + ", " + std::to_string(idx_ * 1000000 + ++k_) + ")";
  }

  void exec() {
    const std::string sql = insert_text();
    sh_.tried.fetch_add(1);
    const DPIRETURN rc = call("dpi_exec_direct(INSERT)", on_own(), [&] { return dpi_exec_direct(own, sb(sql.c_str())); });
    if (DSQL_SUCCEEDED(rc)) sh_.inserted.fetch_add(1);
    if (rc == DSQL_INVALID_HANDLE) dead_ = true;
  }

  // One look at the asynchronous INSERT (a new one when none is pending).
  void poll() {
    if (!pending_) {
      sql_ = insert_text();
      sh_.tried.fetch_add(1);
    }
    const DPIRETURN rc = call("async dpi_exec_direct(INSERT)", on_own({DSQL_STILL_EXECUTING}),
                              [&] { return dpi_exec_direct(own, sb(sql_.c_str())); });
    pending_ = rc == DSQL_STILL_EXECUTING;
    if (DSQL_SUCCEEDED(rc)) sh_.inserted.fetch_add(1);
    if (rc == DSQL_INVALID_HANDLE) dead_ = true;
  }

  void cancel() {
    bool partners = false;
    const dhstmt t = target(&partners);
    const DPIRETURN rc = call("dpi_cancel", {DSQL_HANDLE_STMT, t, {}, partners}, [&] { return dpi_cancel(t); });
    if (rc == DSQL_INVALID_HANDLE && !partners) dead_ = true;
  }

  void end_tran() {
    // By the connection, and every other time by its environment (which
    // holds only this connection).
    if (n_++ % 2 == 0) {
      call("dpi_end_tran(DBC)", on_con(), [&] { return dpi_end_tran(DSQL_HANDLE_DBC, sh_.con, 0); });
    } else {
      call("dpi_end_tran(ENV)", {DSQL_HANDLE_ENV, sh_.env, {}},
           [&] { return dpi_end_tran(DSQL_HANDLE_ENV, sh_.env, 0); });
    }
  }

  void autocommit() {
    const bool on = !autocommit_;
    const DPIRETURN rc = call("dpi_set_con_attr(AUTOCOMMIT)", on_con(), [&] {
      return dpi_set_con_attr(sh_.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(static_cast<intptr_t>(on)), 0);
    });
    if (DSQL_SUCCEEDED(rc)) autocommit_ = on;
  }

  // Allocates a statement (shown to the partner while it lives) and frees it.
  void stmt_alloc_free() {
    dhstmt s = nullptr;
    if (!DSQL_SUCCEEDED(call("dpi_alloc_stmt", on_con(), [&] { return dpi_alloc_stmt(sh_.con, &s); }))) return;
    sh_.stmt[idx_].store(s);
    std::this_thread::yield();
    sh_.stmt[idx_].store(nullptr);
    call("dpi_free_stmt", {DSQL_HANDLE_STMT, s, {}}, [&] { return dpi_free_stmt(s); });
  }

  // The shared locator read whole, LOB_PIECE bytes at a time; each piece
  // must hold its own bytes.
  void lob_read() {
    std::vector<u8> buf(LOB_PIECE);
    for (int at = 0; at < LOB_LEN && !dead_; at += LOB_PIECE) {
      const slength want = std::min(LOB_PIECE, LOB_LEN - at);
      slength got = 0;
      const DPIRETURN rc = call("dpi_lob_read", on_lob({DSQL_NO_DATA}), [&] {
        return dpi_lob_read(sh_.lob, static_cast<ulength>(at) + 1, DSQL_C_BINARY, want, buf.data(), LOB_PIECE, &got);
      });
      if (rc == DSQL_INVALID_HANDLE) dead_ = true;
      if (!DSQL_SUCCEEDED(rc)) return;
      if (got != want) {
        ADD_FAILURE() << side() << "dpi_lob_read at " << at << " gave " << got << " bytes of " << want;
        return;
      }
      for (int i = 0; i < want; ++i)
        if (buf[static_cast<size_t>(i)] != pattern(at + i)) {
          ADD_FAILURE() << side() << "dpi_lob_read at " << at << ": byte " << at + i << " is "
                        << int{buf[static_cast<size_t>(i)]} << ", not " << int{pattern(at + i)};
          return;
        }
    }
  }

  // A piece written past the bytes the readers check.
  void lob_write() {
    u8 tail[100];
    for (int i = 0; i < 100; ++i) tail[i] = static_cast<u8>(k_ + i);
    ++k_;
    ulength wrote = 0;
    const DPIRETURN rc = call("dpi_lob_write", on_lob(), [&] {
      return dpi_lob_write(sh_.lob, LOB_LEN + 1, DSQL_C_BINARY, tail, sizeof tail, &wrote);
    });
    if (rc == DSQL_INVALID_HANDLE) dead_ = true;
  }

  How on_lob(std::vector<DPIRETURN> more) {
    How h = on_lob();
    h.more_ok = std::move(more);
    return h;
  }

  // An empty user descriptor copied into the partner's row descriptor (the
  // partner binds no column, so its calls read the same either way).
  void copy_desc() {
    bool partners = false;
    const dhstmt t = target(&partners);
    dhdesc ard = nullptr;
    sdint4 len = 0;
    DPIRETURN rc = call("dpi_get_stmt_attr(APP_ROW_DESC)", {DSQL_HANDLE_STMT, t, {}, partners},
                        [&] { return dpi_get_stmt_attr(t, DSQL_ATTR_APP_ROW_DESC, &ard, sizeof ard, &len); });
    if (rc == DSQL_INVALID_HANDLE && !partners) dead_ = true;
    if (rc != DSQL_SUCCESS) return;
    rc = call("dpi_copy_desc", {DSQL_HANDLE_DESC, empty_, {}, true}, [&] { return dpi_copy_desc(empty_, ard); });
    if (rc == DSQL_INVALID_HANDLE && !partners) dead_ = true;
  }

  // The connection's records, as this side's refused call and the
  // partner's calls add them.
  void diag_rec() {
    call("dpi_set_con_attr(AUTOCOMMIT, 5)", on_con(), [&] {
      return dpi_set_con_attr(sh_.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(5), 0);
    });
    sdint4 code = 0;
    sdbyte text[128];
    sdint2 text_len = 0;
    call("dpi_get_diag_rec(DBC)", {DSQL_HANDLE_DBC, sh_.con, {DSQL_NO_DATA}},
         [&] { return dpi_get_diag_rec(DSQL_HANDLE_DBC, sh_.con, 1, &code, text, sizeof text, &text_len); });
    i32 count = 0;
    call("dpi_get_diag_field(DBC, NUMBER)", {DSQL_HANDLE_DBC, sh_.con, {}},
         [&] { return dpi_get_diag_field(DSQL_HANDLE_DBC, sh_.con, 0, DSQL_DIAG_NUMBER, &count, 0, nullptr); });
  }

  // A value written, in turn, to the partner's object (when it shows one)
  // and to this side's own, and read back (the same value when no one
  // else writes it).
  void obj() {
    dhobj o = n_++ % 2 == 0 ? sh_.obj[1 - idx_].load() : nullptr;
    const bool partners = o != nullptr;
    if (!partners) o = own_obj_;
    // An object keeps the application's cell (not a copy): it lives as
    // long as the side, and is not written while a partner may read it.
    const i32 v = cell_;
    const DPIRETURN rc = call("dpi_set_obj_val", {DSQL_HANDLE_OBJECT, o, {}, partners},
                              [&] { return dpi_set_obj_val(o, 1, DSQL_C_SLONG, &cell_, 4); });
    if (rc == DSQL_INVALID_HANDLE && !partners) dead_ = true;
    if (rc != DSQL_SUCCESS) return;
    i32 back = 0;
    slength len = 0;
    const DPIRETURN got = call("dpi_get_obj_val", {DSQL_HANDLE_OBJECT, o, {}, partners},
                               [&] { return dpi_get_obj_val(o, 1, DSQL_C_SLONG, &back, 4, &len); });
    // (A partner of the same kind writes this side's own object too.)
    if (got == DSQL_SUCCESS && !partners && partner_.op != Op::OBJ && back != v)
      ADD_FAILURE() << side() << "dpi_get_obj_val gave " << back << ", not " << v;
  }

  // An object value allocated, bound, shown to the partner, set and freed.
  void obj_free() {
    dhobj o = nullptr;
    if (!DSQL_SUCCEEDED(call("dpi_alloc_obj", on_con(), [&] { return dpi_alloc_obj(sh_.con, &o); }))) return;
    if (call("dpi_bind_obj_desc", {DSQL_HANDLE_OBJECT, o, {}}, [&] { return dpi_bind_obj_desc(o, point_); }) ==
        DSQL_SUCCESS) {
      sh_.obj[idx_].store(o);
      call("dpi_set_obj_val", {DSQL_HANDLE_OBJECT, o, {}},
           [&] { return dpi_set_obj_val(o, 1, DSQL_C_SLONG, &cell_, 4); });
      std::this_thread::yield();
      sh_.obj[idx_].store(nullptr);
    }
    call("dpi_free_obj", {DSQL_HANDLE_OBJECT, o, {}}, [&] { return dpi_free_obj(o); });
  }

  // The statement whose reply asks the client to move; the partner's next
  // request (or this side's) moves first.
  void switch_server() {
    const DPIRETURN rc =
        call("dpi_exec_direct(SWITCH)", on_own({DSQL_NO_DATA}), [&] { return dpi_exec_direct(own, sb(SWITCH_SQL)); });
    if (rc == DSQL_INVALID_HANDLE) {
      dead_ = true;
      return;
    }
    if (call("dpi_close_cursor", on_own(), [&] { return dpi_close_cursor(own); }) == DSQL_INVALID_HANDLE) dead_ = true;
  }

 public:
  dhdesc empty_ = nullptr;        // copy_desc: the empty user descriptor it copies
  dhobjdesc point_ = nullptr;     // obj, obj_free: the descriptor of SYSDBA.QZ_POINT
  dhobj own_obj_ = nullptr;       // obj: its own object value
  i32 cell_ = 7;                  // obj, obj_free: the cell its objects' slot 1 is set to (kept, not copied; set before the round)

 private:
  // A user descriptor made the row descriptor of the partner's statement,
  // then freed while the partner works on it.
  void desc_free() {
    dhdesc d = nullptr;
    if (!DSQL_SUCCEEDED(call("dpi_alloc_desc", on_con(), [&] { return dpi_alloc_desc(sh_.con, &d); }))) return;
    bool partners = false;
    const dhstmt t = target(&partners);
    const DPIRETURN rc = call("dpi_set_stmt_attr(APP_ROW_DESC)", {DSQL_HANDLE_STMT, t, {}, partners},
                              [&] { return dpi_set_stmt_attr(t, DSQL_ATTR_APP_ROW_DESC, d, 0); });
    if (rc == DSQL_INVALID_HANDLE && !partners) dead_ = true;
    call("dpi_free_desc", {DSQL_HANDLE_DESC, d, {}}, [&] { return dpi_free_desc(d); });
  }
};

// Ends the process when a round runs past ROUND_BOUND: a hung call cannot
// be joined, and a hung test would hold CI until its time-out.
class Watchdog {
 public:
  Watchdog() : t_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  // Watches a round while it lives.
  struct Armed {
    Watchdog& dog;
    Armed(Watchdog& d, const std::string& what, Side* a, Side* b) : dog(d) { dog.arm(what, a, b); }
    ~Armed() { dog.disarm(); }
  };

 private:
  void arm(const std::string& what, Side* a, Side* b) {
    std::lock_guard<std::mutex> g(mu_);
    what_ = what;
    sides_[0] = a;
    sides_[1] = b;
    start_ = clock_type::now();
    armed_ = true;
  }
  void disarm() {
    std::lock_guard<std::mutex> g(mu_);
    armed_ = false;
  }

  void watch() {
    std::unique_lock<std::mutex> g(mu_);
    while (!stop_) {
      cv_.wait_for(g, 50ms);
      if (!armed_ || clock_type::now() - start_ < ROUND_BOUND) continue;
      std::string calls;
      for (Side* s : sides_) {
        const char* c = s->in_call.load();
        calls += std::string(" ") + (c != nullptr ? c : "(between calls)");
      }
      ADD_FAILURE() << what_ << ": the round did not end within 20 s; calls in flight:" << calls;
      std::fprintf(stderr, "\nshared connection test: %s did not end within 20 s (calls in flight:%s); ending the process\n",
                   what_.c_str(), calls.c_str());
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool armed_ = false;
  std::string what_;
  Side* sides_[2] = {};
  clock_type::time_point start_;
  std::thread t_;
};

// A logged-in connection of an environment of its own.
struct Link {
  dhenv env = nullptr;
  dhcon con = nullptr;
  std::string server;
  bool open() {
    return dpi_alloc_env(&env) == DSQL_SUCCESS && dpi_alloc_con(env, &con) == DSQL_SUCCESS && login();
  }
  bool login() {
    // A rollback closes the cursors: the statements' states are reset.
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR, reinterpret_cast<dpointer>(DSQL_CB_CLOSE), 0),
              DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_DBC, con);
    const DPIRETURN rc = dpi_login(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1"));
    EXPECT_EQ(rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_DBC, con);
    return rc == DSQL_SUCCESS;
  }
  ~Link() {
    if (con != nullptr) {
      dpi_logout(con);
      EXPECT_EQ(dpi_free_con(con), DSQL_SUCCESS);
    }
    if (env != nullptr) {
      EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
    }
  }
};

DPIRETURN run_sql(dhcon con, const std::string& sql) {
  dhstmt s = nullptr;
  DPIRETURN rc = dpi_alloc_stmt(con, &s);
  if (rc != DSQL_SUCCESS) return rc;
  rc = dpi_exec_direct(s, sb(sql.c_str()));
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
  return rc;
}

// Rows of W with the round's key, read by another session (committed rows only).
int rows_of(dhcon con, int key) {
  dhstmt s = nullptr;
  if (dpi_alloc_stmt(con, &s) != DSQL_SUCCESS) return -1;
  int n = 0;
  const std::string sql = "SELECT k FROM W WHERE r = " + std::to_string(key);
  if (dpi_exec_direct(s, sb(sql.c_str())) != DSQL_SUCCESS) n = -1;
  while (n >= 0) {
    const DPIRETURN rc = dpi_fetch(s, nullptr);
    if (rc == DSQL_NO_DATA) break;
    if (!DSQL_SUCCEEDED(rc)) n = -1;
    else ++n;
  }
  EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
  return n;
}

// The served store: table F of FETCH_ROWS committed rows to read, table W
// (round key, value) for the inserts.
struct Served {
  std::unique_ptr<qzp::peer_server> server;
  std::unique_ptr<qzp::peer_demo> store;
  std::string address;
  bool start() {
    qzp::peer_options po;
    po.threaded = true;
    po.record_requests = false;
    po.lob64 = 1;  // as the demo store answers LOB requests
    server = std::make_unique<qzp::peer_server>(po);
    if (!server->start_tcp()) return false;
    qzp::demo_options opt;
    opt.first_rows = 3;  // a fetch asks the server every few rows
    opt.max_reply_rows = 3;
    opt.row_work_us = 300;  // each execution works a while
    store = std::make_unique<qzp::peer_demo>(*server, opt);
    address = "127.0.0.1:" + std::to_string(server->port());
    // The reply to the switch statement asks the client to move, to this
    // same server: it logs in again and rebuilds every statement.
    server->on_reply([target = address](const qzp::bytes& req, qzp::bytes& reply) {
      const std::string marker = "987654";
      if (std::search(req.begin(), req.end(), marker.begin(), marker.end()) != req.end())
        reply = qzp::with_status(reply, "SWITCH", target);
    });
    Link setup;
    setup.server = address;
    if (!setup.open()) return false;
    std::string rows = "INSERT INTO F VALUES (1)";
    for (int i = 2; i <= FETCH_ROWS; ++i) rows += ", (" + std::to_string(i) + ")";
    return run_sql(setup.con, "CREATE TABLE F (n INT)") == DSQL_SUCCESS && run_sql(setup.con, rows) == DSQL_SUCCESS &&
           run_sql(setup.con, "CREATE TABLE W (r INT, k INT)") == DSQL_SUCCESS &&
           run_sql(setup.con, "CREATE TABLE B (v INT)") == DSQL_SUCCESS && store_lob(setup.con);
  }
  // Table L: one row of LOB_LEN bytes of pattern(), kept out of the row.
  static bool store_lob(dhcon con) {
    std::vector<u8> v(LOB_LEN);
    for (int i = 0; i < LOB_LEN; ++i) v[static_cast<size_t>(i)] = pattern(i);
    if (run_sql(con, "CREATE TABLE L (id INT, b BLOB)") != DSQL_SUCCESS) return false;
    dhstmt s = nullptr;
    if (dpi_alloc_stmt(con, &s) != DSQL_SUCCESS) return false;
    slength len = LOB_LEN;
    bool ok = dpi_prepare(s, sb("INSERT INTO L VALUES (1, ?)")) == DSQL_SUCCESS &&
              dpi_bind_param(s, 1, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, LOB_LEN, 0, v.data(), LOB_LEN, &len) ==
                  DSQL_SUCCESS &&
              dpi_exec(s) == DSQL_SUCCESS;
    EXPECT_TRUE(ok) << api_diag_text(DSQL_HANDLE_STMT, s);
    EXPECT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
    return ok;
  }
  ~Served() {
    if (server != nullptr) server->on_reply(nullptr);
    // A session whose client went away may still work on a statement: it
    // ends now, and the server's sessions end before the store goes.
    if (store != nullptr) store->row_work(0);
    if (server != nullptr) server->stop();
    store.reset();
  }
};

// The side's own statement and handles, ready for its kind of call.
bool prepare(Op op, Op partner, Side& side, Shared& sh, int idx, Busy& busy) {
  if (op == Op::END_TRAN_ENV) {
    // Both sides of end_tran_env against itself share the one.
    if (busy.con == nullptr && !busy.open(sh.env, sh.server)) return false;
    sh.stmt[idx].store(busy.stmt);
    if (partner == Op::CANCEL && !busy.runner.joinable()) busy.start();
    return true;
  }
  if (op == Op::COPY_DESC && dpi_alloc_desc(sh.con, &side.empty_) != DSQL_SUCCESS) return false;
  if (op == Op::OBJ || op == Op::OBJ_FREE) {
    side.cell_ = idx * 1000 + 7;
    if (dpi_desc_obj(sh.con, sb("SYSDBA"), sb("QZ_POINT"), &side.point_) != DSQL_SUCCESS) return false;
    if (op == Op::OBJ) {
      if (dpi_alloc_obj(sh.con, &side.own_obj_) != DSQL_SUCCESS ||
          dpi_bind_obj_desc(side.own_obj_, side.point_) != DSQL_SUCCESS)
        return false;
      sh.obj[idx].store(side.own_obj_);
    }
  }
  if (!info(op).has(OWN_STMT)) return true;
  if (dpi_alloc_stmt(sh.con, &side.own) != DSQL_SUCCESS) return false;
  sh.stmt[idx].store(side.own);
  if (op == Op::EXEC || op == Op::COPY_DESC || op == Op::SWITCH) return true;
  if (op == Op::ASYNC_POLL)
    return dpi_set_stmt_attr(side.own, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0) == DSQL_SUCCESS;
  if (dpi_exec_direct(side.own, sb("SELECT n FROM F")) != DSQL_SUCCESS) return false;
  return op != Op::GET_DATA || dpi_fetch(side.own, nullptr) == DSQL_SUCCESS;
}

// The pairs to run: all, or those whose names QZ_SHARED_CON_PAIRS lists
// (comma-separated, e.g. "fetch_vs_logout,commit_vs_fetch"; either order).
bool selected(const Pair& p) {
  const char* v = std::getenv("QZ_SHARED_CON_PAIRS");
  if (v == nullptr || *v == '\0') return true;
  const std::string list = std::string(",") + v + ",";
  const std::string ab = pair_name(p), ba = pair_name({p.b, p.a});
  return list.find("," + ab + ",") != std::string::npos || list.find("," + ba + ",") != std::string::npos;
}

// Failures recorded so far in the running test.
int failures() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// The round's shared LOB locator: the row of table L read into a locator
// of the connection (cut back to its LOB_LEN bytes a write may have passed),
// freed after the round unless a side freed it (or a logout did).
struct SharedLob {
  Shared& sh;
  std::string failed;  // the step that failed, with its record
  SharedLob(Shared& shared, bool wanted) : sh(shared) {
    if (!wanted) return;
    dhstmt s = nullptr;
    slength ind = 0;
    ulength cut = 0;
    // A move the round before asked for is made by the first request
    // (success with a warning).
    if (dpi_alloc_lob_locator2(sh.con, &sh.lob) != DSQL_SUCCESS || dpi_alloc_stmt(sh.con, &s) != DSQL_SUCCESS) {
      failed = "allocation: " + api_diag_text(DSQL_HANDLE_DBC, sh.con);
    } else if (!DSQL_SUCCEEDED(dpi_exec_direct(s, sb("SELECT b FROM L"))) || !DSQL_SUCCEEDED(dpi_fetch(s, nullptr)) ||
               !DSQL_SUCCEEDED(dpi_get_data(s, 1, DSQL_C_LOB_HANDLE, &sh.lob, sizeof sh.lob, &ind))) {
      failed = "the row: " + api_diag_text(DSQL_HANDLE_STMT, s);
    } else if (!DSQL_SUCCEEDED(dpi_lob_truncate(sh.lob, LOB_LEN, &cut))) {
      failed = "the cut: " + api_diag_text(DSQL_HANDLE_LOB_LOCATOR, sh.lob);
    }
    if (s != nullptr) dpi_free_stmt(s);
  }
  ~SharedLob() {
    if (sh.lob != nullptr) (void)dpi_free_lob_locator(sh.lob);
  }
};

// Rounds of one pair on the logged-in connection link; the checker reads
// the rows back.
void run_pair(const Pair& pair, Link& link, Link& checker, Watchdog& dog, int* next_key) {
  const OpInfo& a = info(pair.a);
  const OpInfo& b = info(pair.b);
  const bool ends_session = a.has(ENDS_SESSION) || b.has(ENDS_SESSION);
  const bool frees_con = a.has(FREES_CON) || b.has(FREES_CON);
  const bool may_drop = a.has(DROPS_ROWS) || b.has(DROPS_ROWS);
  // The connection's free against a call that frees a handle of its own
  // (whose hand-over of the lock, with nothing of the connection pinned,
  // the free must outlast) meets it in its few last steps only now and
  // then: those short pairs run more rounds.
  const bool frees_beside_own_free =
      (a.has(FREES_CON) && b.has(FREES_OWN | FREES_LOB)) || (b.has(FREES_CON) && a.has(FREES_OWN | FREES_LOB));
  const int rounds = env_int("QZ_SHARED_CON_ROUNDS", DEFAULT_ROUNDS) * (frees_beside_own_free ? 4 : 1);
  const int failed_before = failures();
  const auto window = std::chrono::milliseconds(env_int("QZ_SHARED_CON_WINDOW_MS", 15));
  int calls[2] = {0, 0};
  struct Tell {  // how much the pair ran, whichever way it ends
    const Pair& pair;
    int* calls;
    ~Tell() { std::fprintf(stderr, "pair %s: %d and %d calls\n", pair_name(pair).c_str(), calls[0], calls[1]); }
  } tell{pair, calls};
  for (int round = 0; round < rounds; ++round) {
    const std::string what = pair_name(pair) + " round " + std::to_string(round);
    SCOPED_TRACE(what);
    ASSERT_EQ(dpi_set_con_attr(link.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
    Shared sh;
    sh.env = link.env;
    sh.con = link.con;
    sh.key = ++*next_key;
    sh.server = link.server;
    Side sa(0, pair.a, pair.b, sh), sb_(1, pair.b, pair.a, sh);
    sh.in_call[0] = &sa.in_call;
    sh.in_call[1] = &sb_.in_call;
    // Watched from here to the end of the round's checks (the sides outlive it).
    const Watchdog::Armed armed(dog, what, &sa, &sb_);
    const SharedLob lob(sh, a.has(SHARED_LOB) || b.has(SHARED_LOB));
    ASSERT_EQ(lob.failed, "");
    Busy busy;
    ASSERT_TRUE(prepare(pair.a, pair.b, sa, sh, 0, busy)) << api_diag_text(DSQL_HANDLE_STMT, sa.own);
    ASSERT_TRUE(prepare(pair.b, pair.a, sb_, sh, 1, busy)) << api_diag_text(DSQL_HANDLE_STMT, sb_.own);
    sh.end = clock_type::now() + window;
    sh.last = sh.end + 2 * window;
    std::thread ta([&] { sa.run(static_cast<unsigned>(sh.key * 2)); });
    std::thread tb([&] { sb_.run(static_cast<unsigned>(sh.key * 2 + 1)); });
    ta.join();
    tb.join();
    calls[0] += sh.made[0].load();
    calls[1] += sh.made[1].load();

    if (frees_con) {
      // The connection is gone (or, when its logout was refused, goes now
      // with what it holds): the next round runs on a new one.
      (void)dpi_logout(link.con);
      (void)dpi_free_con(link.con);
      link.con = nullptr;
      ASSERT_EQ(dpi_alloc_con(link.env, &link.con), DSQL_SUCCESS);
      ASSERT_TRUE(link.login());
    } else if (ends_session) {
      // The logout frees the statements (and logs out, when a side's
      // logout was refused or the side only dropped the link).
      const DPIRETURN rc = dpi_logout(link.con);
      EXPECT_TRUE(rc == DSQL_SUCCESS ||
                  (rc == DSQL_ERROR && api_diag_codes(DSQL_HANDLE_DBC, link.con) == std::vector<int>{NOT_OPEN}))
          << rc << " " << api_diag_text(DSQL_HANDLE_DBC, link.con);
      ASSERT_TRUE(link.login());
    } else {
      EXPECT_TRUE(DSQL_SUCCEEDED(dpi_commit(link.con))) << api_diag_text(DSQL_HANDLE_DBC, link.con);
      for (Side* s : {&sa, &sb_}) {
        if (s->own != nullptr) {
          EXPECT_EQ(dpi_free_stmt(s->own), DSQL_SUCCESS);
        }
        if (s->empty_ != nullptr) {
          EXPECT_EQ(dpi_free_desc(s->empty_), DSQL_SUCCESS);
        }
        if (s->own_obj_ != nullptr) {
          EXPECT_EQ(dpi_free_obj(s->own_obj_), DSQL_SUCCESS);
        }
        if (s->point_ != nullptr) {
          EXPECT_EQ(dpi_free_obj_desc(s->point_), DSQL_SUCCESS);
        }
      }
    }
    const int read = rows_of(checker.con, sh.key);
    if (may_drop) {
      EXPECT_GE(read, 0);
      EXPECT_LE(read, sh.tried.load());
    } else {
      EXPECT_EQ(read, sh.inserted.load()) << "rows read back / inserts that succeeded (" << sh.tried.load()
                                          << " tried)";
    }
    if (failures() > failed_before) return;
  }
}

TEST(SharedConnection, EveryPairOfCallsFromTwoThreads) {
  Served served;
  ASSERT_TRUE(served.start());
  Link checker;
  checker.server = served.address;
  ASSERT_TRUE(checker.open());
  Watchdog dog;
  int next_key = 0;
  std::unique_ptr<Link> link;
  for (const Pair& pair : all_pairs()) {
    if (!selected(pair)) continue;
    SCOPED_TRACE(pair_name(pair));
    // Named before it runs: a sanitizer report that ends the process
    // follows the name of its pair.
    std::fprintf(stderr, "pair %s\n", pair_name(pair).c_str());
    // A pair ends with its first failing round; the next pair starts on a
    // new connection then.
    const int failed_before = failures();
    if (link == nullptr) {
      link = std::make_unique<Link>();
      link->server = served.address;
      ASSERT_TRUE(link->open());
    }
    run_pair(pair, *link, checker, dog, &next_key);
    if (failures() > failed_before) link.reset();
  }
}

}  // namespace shared_con_race

namespace shared_con_race {

// A statement of the connection prepared to insert BUSY_ROWS rows into B:
// its execution keeps the store working for seconds (row_work_us a row).
struct LongInsert {
  dhstmt stmt = nullptr;
  std::vector<i32> values = std::vector<i32>(BUSY_ROWS, 1);
  bool prepare(dhcon con) {
    return dpi_alloc_stmt(con, &stmt) == DSQL_SUCCESS &&
           dpi_prepare(stmt, sb("INSERT INTO B VALUES (?)")) == DSQL_SUCCESS &&
           dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(BUSY_ROWS), 0) == DSQL_SUCCESS &&
           dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 0, 0, values.data(), 4, nullptr) ==
               DSQL_SUCCESS;
  }
};

// Waits (up to 5 s) until the store works on a statement.
bool store_works(Served& served) {
  const auto end = clock_type::now() + 5s;
  while (served.store->working() == 0) {
    if (clock_type::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::chrono::milliseconds since(clock_type::time_point t0, clock_type::time_point t = clock_type::now()) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0);
}

// The served store and one logged-in connection to it.
struct SharedCall : ::testing::Test {
  Served served;
  Link link;
  void SetUp() override {
    ASSERT_TRUE(served.start());
    link.server = served.address;
    ASSERT_TRUE(link.open());
  }
};

// A call of another thread: its result, its statement's records and when
// it returned.
struct CallThread {
  DPIRETURN rc = DSQL_SUCCESS;
  std::vector<int> codes;
  clock_type::time_point end;
  std::thread t;
  template <typename F>
  void start(F f, dhstmt stmt) {
    t = std::thread([this, f, stmt] {
      rc = f();
      end = clock_type::now();
      if (stmt != nullptr) codes = api_diag_codes(DSQL_HANDLE_STMT, stmt);
    });
  }
  ~CallThread() {
    if (t.joinable()) t.join();
  }
};

// Two threads copy descriptors between two connections in opposite
// directions, each call holding both connections' locks: they take them
// in one order (the lower address first), so neither holds one while it
// waits for the other's.  A deadlock cannot be joined: it ends the process.
TEST(TwoConnections, CallsOnBothTakeTheirLocksInOneOrder) {
  qzp::peer_options po;
  po.threaded = true;
  qzp::peer_server peer(po);
  ASSERT_TRUE(peer.start_tcp());
  const std::string server = "127.0.0.1:" + std::to_string(peer.port());
  Link links[2];
  dhdesc d[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    links[i].server = server;
    ASSERT_TRUE(links[i].open());
    ASSERT_EQ(dpi_alloc_desc(links[i].con, &d[i]), DSQL_SUCCESS);
  }
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  auto copier = [&](dhdesc from, dhdesc to) {
    const auto end = clock_type::now() + 300ms;
    for (int n = 0; n < 3000 && clock_type::now() < end; ++n)
      if (dpi_copy_desc(from, to) != DSQL_SUCCESS) ++failed;
    ++done;
  };
  std::thread a(copier, d[0], d[1]), b(copier, d[1], d[0]);
  const auto give_up = clock_type::now() + 10s;
  while (done.load() < 2 && clock_type::now() < give_up) std::this_thread::sleep_for(1ms);
  if (done.load() < 2) {
    ADD_FAILURE() << "two copies between two connections deadlocked";
    std::fprintf(stderr, "\ntwo connections: the copies deadlocked; ending the process\n");
    std::fflush(stderr);
    std::_Exit(3);
  }
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(dpi_free_desc(d[i]), DSQL_SUCCESS);
}

// A logout waits for the call running on the connection and no more:
// threads that call again and again (two of them, calls that send
// nothing, so that one has always just begun) do not keep it out, since
// calls are let in in the order they asked.
TEST_F(SharedCall, ALogoutIsNotKeptOutByOtherThreadsCalls) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> busy;
  for (int t = 0; t < 2; ++t) {
    dhstmt s = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(link.con, &s), DSQL_SUCCESS);
    busy.emplace_back([&, s] {
      const auto end = clock_type::now() + 10s;
      while (!stop.load() && clock_type::now() < end) {
        slength v = 0;
        sdint4 len = 0;
        if (dpi_get_stmt_attr(s, DSQL_ATTR_ROW_ARRAY_SIZE, &v, sizeof v, &len) == DSQL_INVALID_HANDLE) return;
        ++calls;
      }
    });
  }
  while (calls.load() < 1000) std::this_thread::sleep_for(1ms);
  const auto t0 = clock_type::now();
  EXPECT_EQ(dpi_logout(link.con), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_DBC, link.con);
  EXPECT_LT(since(t0), 1000ms);
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_TRUE(link.login());
}

// A cancel reaches the call that a waiting logout waits for: it runs
// beside both, the call ends cancelled, and the logout follows at once.
TEST_F(SharedCall, ACancelReachesACallThatAWaitingLogoutWaitsFor) {
  LongInsert ins;
  ASSERT_TRUE(ins.prepare(link.con)) << api_diag_text(DSQL_HANDLE_STMT, ins.stmt);
  CallThread exec, logout;
  exec.start([&] { return dpi_exec(ins.stmt); }, nullptr);
  ASSERT_TRUE(store_works(served));
  logout.start([&] { return dpi_logout(link.con); }, nullptr);
  std::this_thread::sleep_for(100ms);  // the logout waits for the execution
  const auto t0 = clock_type::now();
  EXPECT_EQ(dpi_cancel(ins.stmt), DSQL_SUCCESS);
  EXPECT_LT(since(t0), 1000ms);
  exec.t.join();
  logout.t.join();
  EXPECT_EQ(exec.rc, DSQL_ERROR);
  EXPECT_LT(since(t0, exec.end), 1000ms);  // ended by the cancel, not by itself
  EXPECT_EQ(logout.rc, DSQL_SUCCESS);
  EXPECT_LT(since(t0, logout.end), 1500ms);
  EXPECT_TRUE(link.login());
}

// dpi_kill_con from another thread ends a call that waits for the server:
// the call returns -70019 at once (and does not reconnect), the kill
// returns once that call gave the connection up, and the connection logs
// out and in again.
TEST_F(SharedCall, AKillEndsACallThatWaitsForTheServer) {
  LongInsert ins;
  ASSERT_TRUE(ins.prepare(link.con)) << api_diag_text(DSQL_HANDLE_STMT, ins.stmt);
  CallThread exec;
  exec.start([&] { return dpi_exec(ins.stmt); }, ins.stmt);
  ASSERT_TRUE(store_works(served));
  const auto t0 = clock_type::now();
  EXPECT_EQ(dpi_kill_con(link.con), DSQL_SUCCESS_WITH_INFO) << api_diag_text(DSQL_HANDLE_DBC, link.con);
  EXPECT_LT(since(t0), 1000ms);
  exec.t.join();
  EXPECT_EQ(exec.rc, DSQL_ERROR);
  EXPECT_EQ(exec.codes, std::vector<int>{NET});
  EXPECT_LT(since(t0, exec.end), 1000ms);
  // The statements stay until the logout, unusable (-2).
  EXPECT_EQ(dpi_exec(ins.stmt), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_logout(link.con), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_DBC, link.con);
  EXPECT_TRUE(link.login());
}

// A rollback of a connection whose cursors do not outlive it closes every
// statement's cursor (the call has all the statements to itself), and an
// execution after it opens a new one.
TEST_F(SharedCall, ARollbackClosesEveryStatementsCursor) {
  dhstmt s[2] = {nullptr, nullptr};
  for (dhstmt& x : s) {
    ASSERT_EQ(dpi_alloc_stmt(link.con, &x), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(x, sb("SELECT n FROM F")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(x, nullptr), DSQL_SUCCESS);
  }
  ASSERT_EQ(dpi_set_con_attr(link.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  dhstmt w = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(link.con, &w), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(w, sb("INSERT INTO W VALUES (-2, 1)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_rollback(link.con), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_DBC, link.con);
  for (dhstmt x : s) {
    EXPECT_EQ(dpi_fetch(x, nullptr), DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, x), std::vector<int>{CS});
  }
  EXPECT_EQ(dpi_exec_direct(s[1], sb("SELECT n FROM F")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s[1]);
  EXPECT_EQ(dpi_fetch(s[1], nullptr), DSQL_SUCCESS);
}

// An asynchronous execution sent with autocommit off opens its
// transaction when its reply comes, even when autocommit was switched on
// meanwhile (the switch's commit is refused while the call is pending):
// the next commit is sent, and its row is stored.
TEST_F(SharedCall, AnAsyncExecutionOpensItsTransactionByTheModeItWasSentIn) {
  Link checker;
  checker.server = served.address;
  ASSERT_TRUE(checker.open());
  ASSERT_EQ(dpi_set_con_attr(link.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  dhstmt s = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(link.con, &s), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  const char* sql = "INSERT INTO W VALUES (-1, 1)";
  DPIRETURN rc = dpi_exec_direct(s, sb(sql));
  ASSERT_EQ(rc, DSQL_STILL_EXECUTING);
  EXPECT_TRUE(DSQL_SUCCEEDED(dpi_set_con_attr(link.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(1), 0)));
  for (int i = 0; i < 5000 && rc == DSQL_STILL_EXECUTING; ++i) {
    std::this_thread::sleep_for(1ms);
    rc = dpi_exec_direct(s, sb(sql));
  }
  EXPECT_EQ(rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s);
  EXPECT_EQ(dpi_commit(link.con), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_DBC, link.con);
  EXPECT_EQ(rows_of(checker.con, -1), 1);
}

}  // namespace shared_con_race
