// LOB writes through a locator, against the loopback test peer's demo
// store: a CLOB value of 2,000 bytes, kept out of its row.
//
// lob_write: dpi_lob_write of n bytes of ASCII text at unit 1 of the value
// (one SET_LOB_DATA piece for 100 bytes, two for 15,360), a GB18030
// client of the GB18030 store.
// lob_write_cut: an ISO-8859-1 client, whose text the store takes as it
// is, writing 100 bytes that end in a lead byte of the store's code page
// (0xE9) at 1 + the units written so far: each write continues the
// character the one before it cut, which costs it a read of the value's
// end first.  The value is cut back to 2,000 bytes every 100 writes,
// outside the time.
// Wall time of the calls (the peer answers on a thread of the process).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "peer_demo.h"
#include "peer_server.h"
#include "qz/charset.h"
#include "qzdpi.h"

namespace {

sdbyte* text(const char* t) { return reinterpret_cast<sdbyte*>(const_cast<char*>(t)); }

struct lob_store {
  std::unique_ptr<qzp::peer_server> srv;
  std::unique_ptr<qzp::peer_demo> demo;
};

qzp::peer_server& store() {
  static lob_store s = [] {
    lob_store h;
    qzp::peer_options opt;
    opt.record_requests = false;
    opt.lob64 = 1;
    h.srv = std::make_unique<qzp::peer_server>(opt);
    qzp::demo_options d;
    d.record = false;
    h.demo = std::make_unique<qzp::peer_demo>(*h.srv, d);
    h.srv->start_tcp();
    return h;
  }();
  return *s.srv;
}

// A logged-in connection of the code page with a locator of the value of
// a new table's one row.
struct lob_session {
  dhenv env = nullptr;
  dhcon con = nullptr;
  dhstmt stmt = nullptr;
  dhloblctr loc = nullptr;
  bool ok = false;
  explicit lob_session(i32 page) {
    static int tables = 0;
    dpi_alloc_env(&env);
    dpi_alloc_con(env, &con);
    const std::string server = "127.0.0.1:" + std::to_string(store().port());
    if (dpi_login(con, text(server.c_str()), text("SYSDBA"), text("Sysdba_pw_1")) != DSQL_SUCCESS) return;
    dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(static_cast<intptr_t>(page)), 0);
    dpi_alloc_stmt(con, &stmt);
    const std::string name = "LW" + std::to_string(++tables);
    std::string v(2000, 'v');
    slength len = static_cast<slength>(v.size());
    slength ind = 0;
    ulength n = 0;
    ok = dpi_exec_direct(stmt, text(("CREATE TABLE " + name + " (v CLOB)").c_str())) == DSQL_SUCCESS &&
         dpi_prepare(stmt, text(("INSERT INTO " + name + " VALUES (?)").c_str())) == DSQL_SUCCESS &&
         dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, v.data(), len, &len) ==
             DSQL_SUCCESS &&
         dpi_exec(stmt) == DSQL_SUCCESS && dpi_unbind_params(stmt) == DSQL_SUCCESS &&
         dpi_alloc_lob_locator(stmt, &loc) == DSQL_SUCCESS &&
         dpi_exec_direct(stmt, text(("SELECT v FROM " + name).c_str())) == DSQL_SUCCESS &&
         dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind) == DSQL_SUCCESS &&
         dpi_fetch(stmt, &n) == DSQL_SUCCESS && dpi_close_cursor(stmt) == DSQL_SUCCESS;
  }
  ~lob_session() {
    if (loc != nullptr) dpi_free_lob_locator(loc);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    dpi_logout(con);
    dpi_free_con(con);
    dpi_free_env(env);
  }
};

using wall = std::chrono::steady_clock;

double since(wall::time_point t0) { return std::chrono::duration<double>(wall::now() - t0).count(); }

// Writes of st.range(0) bytes by a client of the code page: at unit 1,
// or (cut) each at 1 + the units written so far, ending in 0xE9.
void lob_write_run(benchmark::State& st, i32 page, bool cut) {
  lob_session s(page);
  if (!s.ok) {
    st.SkipWithError("the test peer's table or locator failed");
    return;
  }
  std::string data(static_cast<size_t>(st.range(0)), 'w');
  if (cut) data.back() = '\xE9';
  ulength end = 2000;
  int since_cut = 0;
  for (auto _ : st) {
    if (cut && ++since_cut == 100) {
      ulength len = 0;
      dpi_lob_truncate(s.loc, 2000, &len);
      end = 2000;
      since_cut = 0;
    }
    ulength units = 0;
    const auto t0 = wall::now();
    const DPIRETURN rc = dpi_lob_write(s.loc, cut ? end + 1 : 1, DSQL_C_NCHAR, data.data(), data.size(), &units);
    st.SetIterationTime(since(t0));
    if (rc != DSQL_SUCCESS) {
      st.SkipWithError("dpi_lob_write failed");
      break;
    }
    end += units;
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

void lob_write_qz(benchmark::State& st) { lob_write_run(st, PG_GB18030, false); }
void lob_write_cut_qz(benchmark::State& st) { lob_write_run(st, PG_ISO_8859_1, true); }

}  // namespace

BENCHMARK(lob_write_qz)->Name("lob_write/qz")->Arg(100)->Arg(15360)->UseManualTime();
BENCHMARK(lob_write_cut_qz)->Name("lob_write_cut/qz")->Arg(100)->UseManualTime();
