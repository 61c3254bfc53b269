// The result-set cache against the loopback peer (results marked
// cacheable with their tables' stamps, request 71 answered), and the
// cache record alone: the byte limit, eviction and references.
#include <signal.h>

#include <cstring>
#include <chrono>
#include <future>
#include <thread>

#include "dpi/core/dpi_mdl.h"
#include "dpi/result/dpi_rs_cache.h"
#include "qz/mem.h"
#include "dpi/stmt_fixture.h"
#include "dpi/core_restart.h"
#include "dpi/peer_process.h"

namespace {

qzp::desc_rec int_col() {
  qzp::desc_rec d;
  d.type = 7;
  d.prec = 4;
  return d;
}

qzp::bytes le32(i32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)}; }

int count_of(const std::vector<int>& cmds, int cmd) {
  int n = 0;
  for (int c : cmds) n += c == cmd ? 1 : 0;
  return n;
}

}  // namespace

struct RsCache : StmtFixture {
  // The library-wide cache with the size (MB) and refresh (ms), then the
  // peer with a three-row table read from tables 11 and 12.
  void open_cached(i32 mb, i32 refresh, u32 first_rows = 5) {
    dpi_mdl_set_enable_rs_cache(nullptr, mb, refresh, 1);
    qzp::engine_options eo;
    eo.cols = {int_col()};
    eo.params = {int_col()};
    for (i32 v : {10, 20, 30}) eo.table.push_back({le32(v)});
    eo.first_rows = first_rows;
    eo.cache_tables = {{11, 100}, {12, 200}};
    open({}, eo);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    if (con != nullptr) dpi_logout(con);
    dpi_free_cached_rs_all();
    StmtFixture::TearDown();
  }
  // Every value of the current result, fetched through the API.
  std::vector<i32> rows() {
    std::vector<i32> out;
    ulength n = 0;
    while (dpi_fetch(stmt, &n) == DSQL_SUCCESS) {
      i32 v = 0;
      slength ind = 0;
      EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_SLONG, &v, 4, &ind), DSQL_SUCCESS);
      out.push_back(v);
    }
    dpi_close_cursor(stmt);
    return out;
  }
  DPIRETURN select() { return dpi_exec_direct(stmt, sb("SELECT C1 FROM T")); }
  dpi_rs_cache* cache() { return c()->rs_cache; }
};

TEST_F(RsCache, TheSameSelectTwiceSendsOneRequest) {
  open_cached(1, 0);
  ASSERT_NE(cache(), nullptr);
  const size_t m = mark();
  ASSERT_EQ(select(), DSQL_SUCCESS) << stmt_codes().size();
  EXPECT_EQ(rows(), (std::vector<i32>{10, 20, 30}));
  const size_t after_first = cmds_since(m).size();
  ASSERT_EQ(select(), DSQL_SUCCESS);
  EXPECT_EQ(rows(), (std::vector<i32>{10, 20, 30}));
  std::vector<int> sent = cmds_since(m);
  EXPECT_EQ(count_of(sent, 5), 1);  // one PREPARE with execution
  // The cached answer sent nothing but what closing a cursor sends.
  for (size_t i = after_first; i < sent.size(); ++i) EXPECT_NE(sent[i], 5);
  EXPECT_EQ(cache()->count, 1);
  // Refresh 0: never a stamp request, even after a change.
  engine->touch(11);
  ASSERT_EQ(select(), DSQL_SUCCESS);
  EXPECT_EQ(engine->stamp_requests(), 0);
}

TEST_F(RsCache, APartialResultIsNotKept) {
  open_cached(1, 0, 2);  // two of three rows in the opening reply
  ASSERT_EQ(select(), DSQL_SUCCESS);
  EXPECT_EQ(rows(), (std::vector<i32>{10, 20, 30}));
  EXPECT_EQ(cache()->count, 0);
}

TEST_F(RsCache, RefreshAsksForStampsAndAChangeGoesToTheServer) {
  open_cached(1, 1);
  ASSERT_EQ(select(), DSQL_SUCCESS);
  rows();
  struct step {
    const char* what;
    int touch;         // table to change first, 0 none
    bool fail;         // request 71 refused
    int prepares;      // PREPARE requests the execution sends
  } steps[] = {
      {"unchanged", 0, false, 0},
      {"changed stamp", 12, false, 1},
      {"failed exchange", 0, true, 1},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    // Past the 1 ms refresh on the coarse tick clock, whose steps are a
    // scheduler tick (up to 10 ms) wide.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (s.touch != 0) engine->touch(s.touch);
    engine->fail_stamps(s.fail);
    const int asked = engine->stamp_requests();
    const size_t m = mark();
    ASSERT_EQ(select(), DSQL_SUCCESS);
    EXPECT_EQ(rows(), (std::vector<i32>{10, 20, 30}));
    EXPECT_EQ(engine->stamp_requests(), asked + 1);
    EXPECT_EQ(count_of(cmds_since(m), 5), s.prepares);
    engine->fail_stamps(false);
  }
  // The server's newer answer replaced the dropped node.
  EXPECT_EQ(cache()->count, 1);
}

TEST_F(RsCache, ParameterValuesKeepNodesApart) {
  open_cached(1, 0);
  i32 v = 5;
  slength ind = 4;
  ASSERT_EQ(dpi_prepare(stmt, sb("SELECT C1 FROM T WHERE C1 > ?")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  rows();
  v = 6;
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  rows();
  EXPECT_EQ(cache()->count, 2);
  // A new prepare of the text comes from the cache and sends nothing;
  // 5 and 6 are answered from memory, 7 goes to the server.
  const size_t m = mark();
  ASSERT_EQ(dpi_prepare(stmt, sb("SELECT C1 FROM T WHERE C1 > ?")), DSQL_SUCCESS);
  EXPECT_TRUE(cmds_since(m).empty());
  sdint2 cols = 0;
  ASSERT_EQ(dpi_number_columns(stmt, &cols), DSQL_SUCCESS);
  EXPECT_EQ(cols, 1);
  for (i32 x : {5, 6}) {
    v = x;
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
    EXPECT_EQ(rows(), (std::vector<i32>{10, 20, 30}));
  }
  EXPECT_EQ(count_of(cmds_since(m), 5) + count_of(cmds_since(m), 6) + count_of(cmds_since(m), 13), 0);
  v = 7;
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(rows(), (std::vector<i32>{10, 20, 30}));
  EXPECT_EQ(count_of(cmds_since(m), 5), 1);  // prepared at the server on the miss
  EXPECT_EQ(cache()->count, 3);
}

TEST_F(RsCache, DataAtExecutionAndNullParameters) {
  open_cached(1, 0);
  ASSERT_EQ(dpi_prepare(stmt, sb("SELECT C1 FROM T WHERE C1 > ?")), DSQL_SUCCESS);
  // Sent at execution: never cached.
  i32 v = 5;
  slength ind = DSQL_DATA_AT_EXEC;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  DPIRETURN rc = dpi_exec(stmt);
  if (rc == DSQL_NEED_DATA) {
    dpointer tok = nullptr;
    ASSERT_EQ(dpi_param_data(stmt, &tok), DSQL_NEED_DATA);
    ASSERT_EQ(dpi_put_data(stmt, &v, 4), DSQL_SUCCESS);
    rc = dpi_param_data(stmt, &tok);
  }
  ASSERT_EQ(rc, DSQL_SUCCESS);
  rows();
  EXPECT_EQ(cache()->count, 0);
  // A NULL value is a value of its own.
  ind = DSQL_NULL_DATA;
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  rows();
  EXPECT_EQ(cache()->count, 1);
}

// ---- the cache record alone -------------------------------------------------

namespace {

// A result node of len row bytes for text sql and one INT parameter value.
dpi_cr_node* node_of(const char* sql, u32 len, i32 param = -1) {
  auto* sn = static_cast<dpi_sql_info_node*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_sql_info_node), __FILE__, __LINE__));
  std::memset(static_cast<void*>(sn), 0, sizeof(*sn));
  std::strcpy(sn->addr, "h:1");
  sn->sql_len = static_cast<u32>(std::strlen(sql));
  sn->sql = static_cast<char*>(di_malloc(&dpi_mem_mgmt, sn->sql_len + 1, __FILE__, __LINE__));
  std::memcpy(sn->sql, sql, sn->sql_len + 1);
  sn->hash = qz_hash_get_fold(sql);
  if (param >= 0) {
    sn->n_params = 1;
    sn->params = static_cast<dpi_rs_param*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_rs_param), __FILE__, __LINE__));
    sn->params[0] = {DSQL_C_SLONG, DSQL_INT, 4, static_cast<u8*>(di_malloc(&dpi_mem_mgmt, 4, __FILE__, __LINE__))};
    std::memcpy(sn->params[0].val, &param, 4);
  }
  dpi_cr_node* n = dpi_gen_cr_node(sn, 0);
  n->data = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, len + 1u, __FILE__, __LINE__));
  std::memset(n->data, 0x5A, len);
  n->data_len = len;
  n->rows = 1;
  return n;
}

bool holds(dpi_rs_cache* c, const dpi_cr_node* n) {
  for (dpi_cr_node* o = c->newest; o != nullptr; o = o->older)
    if (o == n) return true;
  return false;
}

}  // namespace

TEST(RsCacheRecord, ByteLimitIsTheSizeInMegabytes) {
  dpi_rs_cache* c = dpi_rs_cache_create(1, 0);
  ASSERT_NE(c, nullptr);
  dpi_add_cr_node(c, node_of("a", 1048577));
  EXPECT_EQ(c->count, 0);
  dpi_add_cr_node(c, node_of("a", 1048576));
  EXPECT_EQ(c->count, 1);
  EXPECT_EQ(c->bytes, 1048576);
  dpi_rs_cache_destroy(c);
  // 65,535 MB does not wrap in 32 bits.
  c = dpi_rs_cache_create(65535, 0);
  EXPECT_EQ(c->limit, 65535ull * 1048576ull);
  dpi_rs_cache_destroy(c);
}

TEST(RsCacheRecord, EvictionSkipsReferencedNodesAndReplacementWaitsForUsers) {
  dpi_rs_cache* c = dpi_rs_cache_create(1, 0);
  dpi_cr_node* a = node_of("a", 400000);
  dpi_cr_node* b = node_of("b", 400000);
  dpi_add_cr_node(c, a);
  dpi_add_cr_node(c, b);
  a->refs = 1;  // the oldest is in use
  dpi_cr_node* d = node_of("d", 400000);
  dpi_add_cr_node(c, d);
  EXPECT_TRUE(holds(c, a));
  EXPECT_FALSE(holds(c, b));  // the next older unreferenced one went
  EXPECT_TRUE(holds(c, d));
  d->refs = 1;
  dpi_add_cr_node(c, node_of("e", 400000));  // nothing left to evict: not cached
  EXPECT_EQ(c->count, 2);
  // A newer result for a referenced node only marks it invalid; its last
  // user frees it.
  dpi_cr_node* a2 = node_of("a", 10);
  dpi_add_cr_node(c, a2);
  EXPECT_EQ(a->invalid, 1);
  EXPECT_TRUE(holds(c, a));
  dpi_dec_cr_ref(c, a, 0);
  EXPECT_FALSE(holds(c, a));
  // The same rows again refresh the node and drop the newcomer.
  dpi_add_cr_node(c, node_of("a", 10));
  EXPECT_EQ(c->newest, a2);
  EXPECT_EQ(c->count, 2);
  d->refs = 0;
  dpi_rs_cache_destroy(c);
}

TEST(RsCacheRecord, ParameterComparisonAndFolds) {
  dpi_cr_node* five = node_of("q", 1, 5);
  dpi_cr_node* six = node_of("q", 1, 6);
  dpi_cr_node* five2 = node_of("q", 1, 5);
  EXPECT_EQ(dpi_cr_params_is_same(five->stmt, five2->stmt), 1);
  EXPECT_EQ(dpi_cr_params_is_same(five->stmt, six->stmt), 0);
  EXPECT_NE(five->hash, six->hash);
  six->stmt->params[0].len = -1;  // NULL only matches NULL
  EXPECT_EQ(dpi_cr_params_is_same(five->stmt, six->stmt), 0);
  const struct {
    i16 ctype;
    std::vector<u8> v;
    u32 fold;
  } folds[] = {
      {DSQL_C_SSHORT, {0xFE, 0xFF}, 0xFFFFFFFEu},
      {DSQL_C_SBIGINT, {1, 0, 0, 0, 2, 0, 0, 0}, 3u},
      {DSQL_C_BIT, {9}, 1u},
      {DSQL_C_STINYINT, {0xFF}, 0xFFFFFFFFu},
      {DSQL_C_DATE, {0xE8, 0x07, 1, 0, 2, 0}, 2024u | 1u | 2u},
  };
  for (const auto& f : folds) EXPECT_EQ(dpi_get_param_val_fold(f.ctype, f.v.data(), 8), f.fold) << f.ctype;
  EXPECT_EQ(dpi_get_param_val_fold(DSQL_C_SLONG, nullptr, -1), 0u);
  for (dpi_cr_node* n : {five, six, five2}) dpi_free_cr_node(n);
}

// The statement's bound values against a cached node's: the same value
// matches, another value, a NULL against a value and a value sent at
// execution do not; a NULL matches a NULL.
TEST_F(RsCache, BoundValuesAgainstACachedNode) {
  open_cached(1, 0);
  ASSERT_EQ(dpi_prepare(stmt, sb("SELECT C1 FROM T WHERE C1 > ?")), DSQL_SUCCESS);
  i32 v = 5;
  slength ind = 4;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  dpi_cr_node* five = node_of("q", 1, 5);
  dpi_cr_node* null = node_of("q", 1, 5);
  null->stmt->params[0].len = -1;
  const struct {
    i32 v;
    slength ind;
    i32 five, null;
  } cases[] = {
      {5, 4, 1, 0}, {6, 4, 0, 0}, {5, DSQL_NULL_DATA, 0, 1}, {5, DSQL_DATA_AT_EXEC, 0, 0},
  };
  for (const auto& k : cases) {
    v = k.v;
    ind = k.ind;
    EXPECT_EQ(dpi_cr_bind_params_is_same(five->stmt, s()), k.five) << k.v << " " << k.ind;
    EXPECT_EQ(dpi_cr_bind_params_is_same(null->stmt, s()), k.null) << k.v << " " << k.ind;
  }
  dpi_free_cr_node(five);
  dpi_free_cr_node(null);
}

// The library's items by service name (any case; none: the library-wide
// one): with replace 1 an item goes, with replace 0 it stays and the
// set-up that follows keeps it.
TEST_F(RsCache, FreeingAServiceItemOnlyWhenReplaced) {
  dpi_module* m = dpi_mdl_get();
  dpi_mdl_set_enable_rs_cache(nullptr, 1, 0, 1);
  dpi_mdl_set_enable_rs_cache("svc_a", 2, 0, 1);
  ASSERT_EQ(m->rs_count, 2u);
  dpi_rs_ent* a = m->rs_last;
  EXPECT_EQ(dpi_free_cached_rs("SVC_A", 0), 0);
  EXPECT_EQ(dpi_free_cached_rs("svc_b", 0), 1);  // none
  dpi_mdl_set_enable_rs_cache("svc_a", 3, 0, 0);
  EXPECT_EQ(m->rs_last, a);
  EXPECT_EQ(a->size_mb, 2);
  EXPECT_EQ(dpi_free_cached_rs("svc_a", 1), 1);
  EXPECT_EQ(m->rs_count, 1u);
  EXPECT_EQ(m->rs_first->name, nullptr);
  EXPECT_EQ(dpi_free_cached_rs(nullptr, 1), 1);
  EXPECT_EQ(m->rs_count, 0u);
}

// ---- a stopped server ---------------------------------------------------------

namespace {

// A logged-in connection with two statements, freed (after a logout) at
// the end of the scope.
struct cached_session {
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt first = nullptr, second = nullptr;
  ~cached_session() {
    for (dhstmt s : {first, second})
      if (s != nullptr) dpi_free_stmt(s);
    if (con != nullptr) {
      dpi_logout(con);
      dpi_free_con(con);
    }
    if (env != nullptr) dpi_free_env(env);
  }
};

// The first column of every row of the statement's result.
std::vector<i32> int_rows(dhstmt stmt) {
  std::vector<i32> out;
  i32 v = 0;
  slength ind = 0;
  if (dpi_bind_col(stmt, 1, DSQL_C_SLONG, &v, 4, &ind) != DSQL_SUCCESS) return {-1};
  ulength n = 0;
  while (dpi_fetch(stmt, &n) == DSQL_SUCCESS) out.push_back(v);
  dpi_close_cursor(stmt);
  dpi_unbind_columns(stmt);
  return out;
}

// SIGSTOP on a process for the life of the guard (or until resume).
struct stopped {
  pid_t pid;
  explicit stopped(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
  void resume() {
    if (pid > 0) ::kill(pid, SIGCONT);
    pid = 0;
  }
  ~stopped() { resume(); }
};

}  // namespace

// The service file turns on the library-wide cache without re-validation;
// a query answered once (rows or batch form) is answered again from memory
// on another statement of the connection while the server, logged in to by
// its address, is stopped and could answer nothing.
TEST(RsCacheFromServiceFile, AStoppedServerIsNotAskedAgain) {
  restart_with_file file("ENABLE_RS_CACHE=(1)\nRS_REFRESH_FREQ=(0)\n");
  if (HasFatalFailure()) return;
  for (const char* form : {"rows", "batch"}) {
    SCOPED_TRACE(form);
    peer_process proc({"--port", "0", "--demo", form, "--rs-cache", "1"});
    ASSERT_GT(proc.number("port"), 0);
    const std::string server = "127.0.0.1:" + std::to_string(proc.number("port"));
    cached_session s;
    ASSERT_EQ(dpi_alloc_env(&s.env), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_con(s.env, &s.con), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(s.con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_DBC, s.con);
    ASSERT_EQ(dpi_alloc_stmt(s.con, &s.first), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(s.con, &s.second), DSQL_SUCCESS);
    for (const char* sql : {"CREATE TABLE RC (n INT)", "INSERT INTO RC VALUES (7), (8)"})
      ASSERT_EQ(dpi_exec_direct(s.first, sb(sql)), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s.first);
    const char* query = "SELECT n FROM RC";
    ASSERT_EQ(dpi_exec_direct(s.first, sb(query)), DSQL_SUCCESS);
    ASSERT_EQ(int_rows(s.first), (std::vector<i32>{7, 8}));
    stopped pause(proc.pid());
    auto answer = std::async(std::launch::async, [&] {
      const DPIRETURN rc = dpi_exec_direct(s.second, sb(query));
      return rc == DSQL_SUCCESS ? int_rows(s.second) : std::vector<i32>{rc};
    });
    const bool prompt = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    pause.resume();  // a request that went to the server gets its answer now
    EXPECT_TRUE(prompt) << "the query waited for the stopped server";
    EXPECT_EQ(answer.get(), (std::vector<i32>{7, 8}));
  }
}

// With autocommit off a session changes a table it read through the cache
// and, past the refresh time (the table's stamp moves only at commit),
// reads it again: it sees its own row, and so it does after the commit.
TEST(RsCacheFromServiceFile, ASessionReadsItsOwnUncommittedInsert) {
  restart_with_file file("ENABLE_RS_CACHE=(1)\nRS_REFRESH_FREQ=(1)\n");
  if (HasFatalFailure()) return;
  peer_process proc({"--port", "0", "--demo", "rows", "--rs-cache", "1"});
  ASSERT_GT(proc.number("port"), 0);
  const std::string server = "127.0.0.1:" + std::to_string(proc.number("port"));
  cached_session s;
  ASSERT_EQ(dpi_alloc_env(&s.env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(s.env, &s.con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_login(s.con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_stmt(s.con, &s.first), DSQL_SUCCESS);
  for (const char* sql : {"CREATE TABLE RC (n INT)", "INSERT INTO RC VALUES (1), (2), (3), (4)"})
    ASSERT_EQ(dpi_exec_direct(s.first, sb(sql)), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, s.first);
  ASSERT_EQ(dpi_set_con_attr(s.con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0),
            DSQL_SUCCESS);
  const char* query = "SELECT n FROM RC";
  ASSERT_EQ(dpi_exec_direct(s.first, sb(query)), DSQL_SUCCESS);
  ASSERT_EQ(int_rows(s.first), (std::vector<i32>{1, 2, 3, 4}));
  ASSERT_EQ(dpi_exec_direct(s.first, sb("INSERT INTO RC VALUES (5)")), DSQL_SUCCESS);
  for (const char* when : {"uncommitted", "committed"}) {
    SCOPED_TRACE(when);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(dpi_exec_direct(s.first, sb(query)), DSQL_SUCCESS);
    EXPECT_EQ(int_rows(s.first), (std::vector<i32>{1, 2, 3, 4, 5}));
    ASSERT_EQ(dpi_commit(s.con), DSQL_SUCCESS);
  }
}
