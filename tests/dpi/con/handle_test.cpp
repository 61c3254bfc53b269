// Handles: the fixed tags, invalid handles, the failure table, the
// statement pool, end of transaction over an environment, and the
// statement and descriptor records' lifecycle, and the locks a connection
// makes and destroys.
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_hreg.h"
#include "dpi/core/dpi_init.h"
#include "os/os_sysfn.h"

namespace {

// Copies the first eight bytes of the record behind a handle. memcpy keeps the read valid whatever
// the pointer's alignment or the record's type; h must point at a live record of at least eight
// bytes, since null is not checked.
u64 tag_of(const void* h) {
  u64 t;
  std::memcpy(&t, h, sizeof t);
  return t;
}

// Watches the system calls that make and destroy mutexes, conditions and
// reader-writer locks and counts the destroys of an object that was
// destroyed already and not made again since (undefined behaviour that
// the system does not report).
struct lock_watch {
  // The state is static because the hooks below capture nothing and so have no object to reach it
  // through. The mutex lets made and gone run on several threads at once.
  static std::mutex mu;
  // Addresses destroyed and not made again since; an address leaves the set when a lock is made
  // there.
  static std::set<const void*> destroyed;
  static int twice;
  // An allocator may hand a freed address out again. Without this erase, the proper destroy of a
  // new lock at an old address would count as a second one.
  static void made(const void* p) {
    std::lock_guard<std::mutex> g(mu);
    destroyed.erase(p);
  }
  // insert reports false when the address is already in the set. Destroying A twice in a row
  // leaves twice at 1; with an init of A between the two it stays 0. A lock made before the watch
  // began counts from its first destroy seen.
  static void gone(const void* p) {
    std::lock_guard<std::mutex> g(mu);
    if (!destroyed.insert(p).second) ++twice;
  }
  // The statics outlive each watch, so they are emptied before the hooks go in.
  lock_watch() {
    destroyed.clear();
    twice = 0;
    // Each hook notes the address, then forwards through os_sysfn_default(). Going through
    // g_os_sysfn would call the hook itself again without end.
    g_os_sysfn.mutex_init = [](pthread_mutex_t* m, const pthread_mutexattr_t* a) {
      made(m);
      return os_sysfn_default().mutex_init(m, a);
    };
    g_os_sysfn.mutex_destroy = [](pthread_mutex_t* m) {
      gone(m);
      return os_sysfn_default().mutex_destroy(m);
    };
    g_os_sysfn.cond_init = [](pthread_cond_t* c, const pthread_condattr_t* a) {
      made(c);
      return os_sysfn_default().cond_init(c, a);
    };
    g_os_sysfn.cond_destroy = [](pthread_cond_t* c) {
      gone(c);
      return os_sysfn_default().cond_destroy(c);
    };
    g_os_sysfn.rwlock_init = [](pthread_rwlock_t* l, const pthread_rwlockattr_t* a) {
      made(l);
      return os_sysfn_default().rwlock_init(l, a);
    };
    g_os_sysfn.rwlock_destroy = [](pthread_rwlock_t* l) {
      gone(l);
      return os_sysfn_default().rwlock_destroy(l);
    };
  }
  // Puts the whole table back to the defaults, so no hook outlasts the watch. A replacement set by
  // someone else before the watch is not restored.
  ~lock_watch() { g_os_sysfn = os_sysfn_default(); }
};
std::mutex lock_watch::mu;
std::set<const void*> lock_watch::destroyed;
int lock_watch::twice = 0;

}  // namespace

// Freeing a connection destroys each of its locks once: its mutexes, its
// events and its date-format lock, whether or not it logged in.
TEST_F(CoreFixture, FreeingAConnectionDestroysEachLockOnce) {
  auto& p = start_peer();
  lock_watch w;
  for (const bool logged_in : {false, true}) {
    // Only the counter starts anew, so that a failure names its own round. The set of destroyed
    // addresses carries over, which is right as long as the second connection makes its locks
    // before destroying them.
    lock_watch::twice = 0;
    dhcon c = nullptr;
    ASSERT_EQ(dpi_alloc_con(env, &c), DSQL_SUCCESS);
    if (logged_in) {
      ASSERT_EQ(dpi_login(c, sb(addr(p).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
      // The logout has to come first: freeing a connection that is still logged in is refused with
      // -70024.
      ASSERT_EQ(dpi_logout(c), DSQL_SUCCESS);
    }
    ASSERT_EQ(dpi_free_con(c), DSQL_SUCCESS);
    EXPECT_EQ(lock_watch::twice, 0) << (logged_in ? "after a login" : "never logged in");
  }
}

// A connection freed by an entry nested in another call (the call lock
// held twice) goes when the outermost entry leaves, not never.
TEST_F(CoreFixture, AConnectionFreedInsideANestedCallGoesWhenTheCallEnds) {
  // A connection of the test's own, because it is gone by the end and the fixture still holds con.
  dhcon c = nullptr;
  ASSERT_EQ(dpi_alloc_con(env, &c), DSQL_SUCCESS);
  auto* rec = static_cast<dpi_con*>(c);
  dpi_con_call_enter(rec);
  dpi_con_call_enter(rec);
  // Returns 0 though the record stays: with the lock held twice, the free is only noted and left
  // to the last leave.
  ASSERT_EQ(dpi_free_con_inner(rec), 0);
  dpi_con_call_leave(rec);
  EXPECT_EQ(dpi_hreg_has(c, DPI_HNDL_CON), 1);  // the call still runs on it
  // The depth goes from 1 to 0 and the noted free is carried out. From here rec must not be
  // dereferenced; c serves only as a value to look up.
  dpi_con_call_leave(rec);
  EXPECT_EQ(dpi_hreg_has(c, DPI_HNDL_CON), 0);
  EXPECT_EQ(dpi_free_con(c), DSQL_INVALID_HANDLE);
}

TEST_F(CoreFixture, EveryHandleKindCarriesItsTag) {
  auto& p = start_peer();
  // Statements, descriptors and BFILEs are refused with -70025 before a login.
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  dhstmt stmt = nullptr;
  dhdesc desc = nullptr;
  dhloblctr lob = nullptr;
  dhbfile bfile = nullptr;
  ASSERT_EQ(dpi_alloc_handle(DSQL_HANDLE_STMT, con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_handle(DSQL_HANDLE_DESC, con, &desc), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_handle(DSQL_HANDLE_LOB_LOCATOR, stmt, &lob), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_handle(DSQL_HANDLE_BFILE, con, &bfile), DSQL_SUCCESS);
  EXPECT_EQ(tag_of(env), 0x6ec730a9589cf1daull);
  EXPECT_EQ(tag_of(con), 0x3165c89acb408217ull);
  EXPECT_EQ(tag_of(stmt), 0xcf88291d720a4403ull);
  EXPECT_EQ(tag_of(desc), 0x812ca6d8b12963b6ull);
  EXPECT_EQ(tag_of(lob), 0x7dcf59201ba85c72ull);
  EXPECT_EQ(tag_of(bfile), 0x4cff3a792388eca2ull);
  // Kind 6: an object value of the connection, as dpi_alloc_obj gives.
  dhobj obj = nullptr;
  ASSERT_EQ(dpi_alloc_handle(DSQL_HANDLE_OBJECT, con, &obj), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_handle(DSQL_HANDLE_OBJECT, obj), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_handle(DSQL_HANDLE_BFILE, bfile), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_handle(DSQL_HANDLE_LOB_LOCATOR, lob), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_handle(DSQL_HANDLE_DESC, desc), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_handle(DSQL_HANDLE_STMT, stmt), DSQL_SUCCESS);
}

TEST_F(CoreFixture, NullWrongKindAndUnknownKindsAreInvalidHandles) {
  dhandle out = nullptr;
  EXPECT_EQ(dpi_alloc_handle(DSQL_HANDLE_ENV, env, &out), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_alloc_handle(DSQL_HANDLE_OBJDESC, con, &out), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_free_handle(DSQL_HANDLE_OBJDESC, con), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_alloc_handle(9, con, &out), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_alloc_stmt(env, &out), DSQL_INVALID_HANDLE);  // an environment where a connection is expected
  EXPECT_EQ(dpi_alloc_con(con, &out), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_free_con(nullptr), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_login(env, sb("x"), sb("u"), sb("p")), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_STMT, con, 0), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_DBC, env, 1, nullptr, nullptr, 0, nullptr), DSQL_INVALID_HANDLE);
  // A refused handle leaves no diagnostic, not even on the live handles passed as the wrong kind;
  // the return value is all the caller gets.
  EXPECT_TRUE(api_diag_codes(DSQL_HANDLE_ENV, env).empty());
  EXPECT_TRUE(codes().empty());
}

TEST_F(CoreFixture, FailureTable) {
  struct row {
    const char* what;
    std::function<DPIRETURN()> call;
    sdint2 kind;
    // The kind and handle on which the diagnostic is expected.
    dhandle where;
    int code;
  };
  dhandle out = nullptr;
  const row before[] = {
      {"statement before login", [&] { return dpi_alloc_stmt(con, &out); }, DSQL_HANDLE_DBC, con, -70025},
      {"descriptor before login", [&] { return dpi_alloc_desc(con, &out); }, DSQL_HANDLE_DBC, con, -70025},
      {"BFILE before login", [&] { return dpi_alloc_bfile(con, &out); }, DSQL_HANDLE_DBC, con, -70025},
      {"connection into NULL", [&] { return dpi_alloc_con(env, nullptr); }, DSQL_HANDLE_ENV, env, -70023},
      {"LOB locator into NULL", [&] { return dpi_alloc_lob_locator2(con, nullptr); }, DSQL_HANDLE_DBC, con, -70023},
      {"environment with a connection", [&] { return dpi_free_env(env); }, DSQL_HANDLE_ENV, env, -70026},
      {"end of transaction of type 2", [&] { return dpi_end_tran(DSQL_HANDLE_DBC, con, 2); }, DSQL_HANDLE_DBC, con,
       -70021},
      {"commit before login", [&] { return dpi_commit(con); }, DSQL_HANDLE_DBC, con, -70025},
      {"logout before login", [&] { return dpi_logout(con); }, DSQL_HANDLE_DBC, con, -70025},
  };
  for (const row& r : before) {
    EXPECT_EQ(r.call(), DSQL_ERROR) << r.what;
    // Comparing with a list of exactly one code also shows that records do not pile up from row to
    // row, as several rows fail on the same con.
    EXPECT_EQ(api_diag_codes(r.kind, r.where), std::vector<int>{r.code}) << r.what;
  }
  auto& p = start_peer();
  // Command 3 allocates a statement. The server's own code and text must reach the connection's
  // diagnostics unchanged.
  p.script_reply(3, qzp::encode_error_reply(3, -2106, "no more statements"));
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_con(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70024});
  dhstmt stmt = nullptr;
  EXPECT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-2106});
  EXPECT_EQ(text(), "no more statements");
  // Replaces the scripted error with a bare header, which is enough for the allocation to succeed.
  p.script(3, [](qzp::peer_conn&, const qzp::bytes&) {
    qzp::header h;
    h.cmd = 3;
    return qzp::message(h, {});
  });
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  // This descriptor belongs to the statement, so the caller may not free it; the error is recorded
  // on the descriptor itself.
  dhdesc ird = nullptr;
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_desc(ird), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_DESC, ird), std::vector<int>{-70043});
  EXPECT_EQ(api_diag_text(DSQL_HANDLE_DESC, ird), "Ivalid descriptor type");
}

TEST_F(CoreFixture, ThePoolKeepsFifteenStatementsAndLendsThemWithoutTheServer) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  // One more than the pool keeps, so that the last free finds it full.
  std::vector<dhstmt> s(16);
  for (auto& h : s) ASSERT_EQ(dpi_alloc_stmt(con, &h), DSQL_SUCCESS);
  // Counts how many of the commands the peer received carry this code.
  auto count = [&](int cmd) {
    int n = 0;
    for (int c : commands(p)) n += c == cmd;
    return n;
  };
  EXPECT_EQ(count(3), 16);
  for (auto& h : s) EXPECT_EQ(dpi_free_stmt(h), DSQL_SUCCESS);
  EXPECT_EQ(static_cast<dpi_con*>(con)->stmt_pool.count, 15u);
  EXPECT_EQ(count(4), 1);  // the sixteenth is freed on the server
  dhstmt again = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &again), DSQL_SUCCESS);
  // Still 16: the statement came out of the pool, whose count fell from 15 to 14.
  EXPECT_EQ(count(3), 16);
  auto* st = static_cast<dpi_stmt*>(again);
  std::strcpy(st->cur_name, "MINE");  // a renamed statement is never pooled
  EXPECT_EQ(dpi_free_stmt(again), DSQL_SUCCESS);
  // A pooled free would have brought the count back to 15; instead a second command 4 goes to the
  // server.
  EXPECT_EQ(static_cast<dpi_con*>(con)->stmt_pool.count, 14u);
  EXPECT_EQ(count(4), 2);
}

TEST_F(CoreFixture, EnvironmentWideEndOfTransactionCountsTheFailures) {
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_ENV, env, DSQL_COMMIT), DSQL_ERROR);  // one connection, not logged in
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_ENV, env), std::vector<int>{-70022});
  dhcon second = nullptr;
  ASSERT_EQ(dpi_alloc_con(env, &second), DSQL_SUCCESS);
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_ENV, env, DSQL_ROLLBACK), DSQL_ERROR);  // both fail
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_ENV, env, DSQL_ROLLBACK), DSQL_ERROR);
  // Two calls failed on two connections each, yet there are two records: with none cleared in
  // between, that is one for each call, not one for each connection.
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_ENV, env), (std::vector<int>{-70022, -70022}));  // not cleared first
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  // The result weighs the failures: when all connections fail it is an error, when only some do it
  // is success with info. Here con commits and second, never logged in, fails.
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_ENV, env, DSQL_COMMIT), DSQL_SUCCESS_WITH_INFO);  // one of two fails
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_ENV, env, 7), DSQL_ERROR);
  // Only the newest record is looked at, since earlier ones may still be there.
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_ENV, env).back(), -70021);
  EXPECT_EQ(dpi_free_con(second), DSQL_SUCCESS);
  dpi_env* e = static_cast<dpi_env*>(env);
  // The count is read under the environment's mutex; freeing second took it from 2 to 1, leaving
  // the fixture's con.
  dpi_mutex_enter(&e->mutex);  // the list is consistent again
  EXPECT_EQ(e->con_count, 1u);
  dpi_mutex_exit(&e->mutex);
}
