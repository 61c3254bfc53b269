// A long-running application in short form, against the test peer's demo
// store: sessions of array inserts with CLOB and BLOB parameters, ended by
// a commit or a rollback, with the rows deleted now and then, leave the
// store holding what its rows hold (and the values it still holds read
// back whole); a long LOB value reads back piece by piece in time that
// grows with its length, not with its square.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/peer_process.h"
#include "peer_demo.h"

namespace {

using run_clock = std::chrono::steady_clock;

std::string run_text(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26 + seed) % 26);
  return s;
}

std::string run_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099 + seed) & 0xFF);
  return s;
}

struct LongRun : CoreFixture {
  qzp::peer_server* peer = nullptr;
  std::unique_ptr<qzp::peer_demo> store;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;  // as the store's LOB replies, and as qzpeer serves it
    qzp::peer_server& p = start_peer(po);
    peer = &p;
    qzp::demo_options o;
    o.inrow_max = 100;
    store = std::make_unique<qzp::peer_demo>(p, o);
  }

  // A session of its own: logs in with autocommit off, runs body on a
  // statement, logs out.
  template <typename F>
  void session(F body) {
    dhcon c = nullptr;
    ASSERT_EQ(dpi_alloc_con(env, &c), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(c, sb(addr(*peer).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_DBC, c);
    dpi_set_con_attr(c, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0);
    dhstmt st = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(c, &st), DSQL_SUCCESS);
    body(c, st);
    dpi_free_stmt(st);
    EXPECT_EQ(dpi_logout(c), DSQL_SUCCESS);
    dpi_free_con(c);
  }

  // Inserts rows (id, CLOB, BLOB) from `first` in one array execution.
  static void insert(dhstmt st, int first, const std::vector<std::string>& clobs,
                     const std::vector<std::string>& blobs) {
    const size_t n = clobs.size();
    size_t cw = 1, bw = 1;
    for (size_t r = 0; r < n; ++r) cw = std::max(cw, clobs[r].size()), bw = std::max(bw, blobs[r].size());
    std::vector<sdint4> ids(n);
    std::vector<char> cbuf(cw * n), bbuf(bw * n);
    std::vector<slength> cl(n), bl(n);
    for (size_t r = 0; r < n; ++r) {
      ids[r] = first + static_cast<int>(r);
      std::memcpy(&cbuf[r * cw], clobs[r].data(), clobs[r].size());
      std::memcpy(&bbuf[r * bw], blobs[r].data(), blobs[r].size());
      cl[r] = static_cast<slength>(clobs[r].size());
      bl[r] = static_cast<slength>(blobs[r].size());
    }
    ASSERT_EQ(dpi_prepare(st, sb("INSERT INTO T VALUES (?, ?, ?)")), DSQL_SUCCESS);
    dpi_set_stmt_attr(st, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(n), 0);
    ASSERT_EQ(dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 4, nullptr),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(st, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, cbuf.data(),
                             static_cast<slength>(cw), cl.data()),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(st, 3, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, bbuf.data(),
                             static_cast<slength>(bw), bl.data()),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(st), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
    dpi_unbind_params(st);
    dpi_set_stmt_attr(st, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
  }

  // The whole value of column col of the fetched row, by dpi_get_data.
  static std::string get_all(dhstmt st, udint2 col, sdint2 ctype) {
    std::string out;
    std::vector<char> buf(40000);
    for (;;) {
      slength ind = 0;
      const DPIRETURN rc = dpi_get_data(st, col, ctype, buf.data(), static_cast<slength>(buf.size()), &ind);
      if (rc == DSQL_NO_DATA) break;
      EXPECT_TRUE(DSQL_SUCCEEDED(rc)) << api_diag_text(DSQL_HANDLE_STMT, st);
      if (!DSQL_SUCCEEDED(rc)) break;
      const size_t room = buf.size() - (ctype == DSQL_C_NCHAR ? 1 : 0);
      out.append(buf.data(), rc == DSQL_SUCCESS_WITH_INFO ? room : static_cast<size_t>(ind));
      if (rc == DSQL_SUCCESS) break;
    }
    return out;
  }
};

}  // namespace

// Sessions as a long-running application runs them, on one environment;
// the store then holds its rows' values and the deleted places at the end
// of the table are given back.
TEST_F(LongRun, TheStoreHoldsWhatItsRowsHold) {
  session([](dhcon, dhstmt st) {
    ASSERT_EQ(dpi_exec_direct(st, sb("CREATE TABLE T (ID INT, C CLOB, B BLOB)")), DSQL_SUCCESS);
  });
  // Rows committed first and kept to the end: their values must survive
  // every cleaning of the store.
  std::vector<std::string> keep_c, keep_b;
  for (unsigned r = 0; r < 4; ++r) keep_c.push_back(run_text(3000 + r, r)), keep_b.push_back(run_bytes(5000 + r, r));
  session([&](dhcon c, dhstmt st) {
    insert(st, 1000, keep_c, keep_b);
    ASSERT_EQ(dpi_commit(c), DSQL_SUCCESS);
  });
  constexpr int SESSIONS = 120;
  for (int n = 0; n < SESSIONS; ++n) {
    session([&](dhcon c, dhstmt st) {
      std::vector<std::string> cs, bs;
      for (unsigned r = 0; r < 8; ++r)
        cs.push_back(run_text(1500 + 37 * r + n, r)), bs.push_back(run_bytes(2500 + 41 * r + n, r));
      insert(st, n * 8, cs, bs);
      ASSERT_EQ(n % 3 == 2 ? dpi_rollback(c) : dpi_commit(c), DSQL_SUCCESS);
      if (n % 10 == 9) {
        ASSERT_EQ(dpi_exec_direct(st, sb("DELETE FROM T WHERE ID < 1000")), DSQL_SUCCESS)
            << api_diag_text(DSQL_HANDLE_STMT, st);
        ASSERT_EQ(dpi_commit(c), DSQL_SUCCESS);
      }
    });
    if (HasFatalFailure()) return;
  }
  // The kept rows and 8 of the last sessions' at most, stored twice over
  // while they wait for the next cleaning, and a slack of 16 values.
  // The last session's end reaches the store after its logout returned.
  qzp::peer_demo::usage u = store->held();
  for (int i = 0; i < 200 && (u.stmts != 0 || u.txs != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    u = store->held();
  }
  EXPECT_LE(u.lobs, 2u * 2 * (4 + 8 * 10) + 16) << "LOB values held";
  EXPECT_LE(u.lob_bytes, size_t{4} << 20) << "LOB bytes held";
  EXPECT_EQ(u.stmts, 0u) << "statements of ended sessions";
  EXPECT_EQ(u.txs, 0u) << "transactions of ended sessions";
  // The deleted places after the kept rows are given back.
  EXPECT_EQ(u.rows, 4u);
  session([&](dhcon, dhstmt st) {
    ASSERT_EQ(dpi_exec_direct(st, sb("SELECT ID, C, B FROM T WHERE ID >= 1000")), DSQL_SUCCESS)
        << api_diag_text(DSQL_HANDLE_STMT, st);
    ulength rows = 0;
    for (unsigned r = 0; r < 4; ++r) {
      ASSERT_EQ(dpi_fetch(st, &rows), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
      EXPECT_TRUE(get_all(st, 2, DSQL_C_NCHAR) == keep_c[r]) << "CLOB of kept row " << r;
      EXPECT_TRUE(get_all(st, 3, DSQL_C_BINARY) == keep_b[r]) << "BLOB of kept row " << r;
    }
    EXPECT_EQ(dpi_fetch(st, &rows), DSQL_NO_DATA);
  });
}

// A long value read piece by piece: each piece costs its own length, so
// that 20 MB read back in a few seconds (as the square of the length,
// minutes).  A read that runs past the limit stops there.
TEST_F(LongRun, ALongLobReadsBackInTimeLinearInItsLength) {
  constexpr size_t LEN = size_t{20} << 20;
  const auto limit = std::chrono::seconds(8);
  const std::string clob = run_text(LEN, 3), blob = run_bytes(LEN, 5);
  session([&](dhcon c, dhstmt st) {
    ASSERT_EQ(dpi_exec_direct(st, sb("CREATE TABLE T (ID INT, C CLOB, B BLOB)")), DSQL_SUCCESS);
    insert(st, 1, {clob}, {blob});
    ASSERT_EQ(dpi_commit(c), DSQL_SUCCESS);
  });
  enum class way { GET_DATA, LOCATOR };
  struct read_case {
    const char* what;
    udint2 col;
    sdint2 ctype;
    way by;
    const std::string* value;
  } cases[] = {
      {"BLOB by dpi_get_data", 3, DSQL_C_BINARY, way::GET_DATA, &blob},
      {"CLOB by dpi_get_data", 2, DSQL_C_NCHAR, way::GET_DATA, &clob},
      {"CLOB by a LOB locator", 2, DSQL_C_NCHAR, way::LOCATOR, &clob},
  };
  for (const read_case& rc : cases) {
    session([&](dhcon, dhstmt st) {
      ASSERT_EQ(dpi_exec_direct(st, sb("SELECT ID, C, B FROM T")), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
      ulength rows = 0;
      ASSERT_EQ(dpi_fetch(st, &rows), DSQL_SUCCESS);
      std::string back;
      // Pieces of 32 KB, as an application reading a stream takes them.
      std::vector<char> buf(32768);
      const auto t0 = run_clock::now();
      bool late = false;
      if (rc.by == way::GET_DATA) {
        for (;;) {
          slength ind = 0;
          const DPIRETURN r = dpi_get_data(st, rc.col, rc.ctype, buf.data(), static_cast<slength>(buf.size()), &ind);
          if (r == DSQL_NO_DATA) break;
          ASSERT_TRUE(DSQL_SUCCEEDED(r)) << rc.what << ": " << api_diag_text(DSQL_HANDLE_STMT, st);
          const size_t room = buf.size() - (rc.ctype == DSQL_C_NCHAR ? 1 : 0);
          back.append(buf.data(), r == DSQL_SUCCESS_WITH_INFO ? room : static_cast<size_t>(ind));
          if (r == DSQL_SUCCESS) break;
          if ((late = run_clock::now() - t0 > limit)) break;
        }
      } else {
        dhloblctr loc = nullptr;
        slength ind = 0;
        ASSERT_EQ(dpi_alloc_lob_locator(st, &loc), DSQL_SUCCESS);
        ASSERT_EQ(dpi_get_data(st, rc.col, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
        while (back.size() < rc.value->size()) {
          slength got = 0;
          const DPIRETURN r = dpi_lob_read(loc, back.size() + 1, rc.ctype, 0, buf.data(),
                                           static_cast<slength>(buf.size()), &got);
          ASSERT_TRUE(DSQL_SUCCEEDED(r) && got > 0) << rc.what << " at " << back.size() << ": " << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
          back.append(buf.data(), static_cast<size_t>(got));
          if ((late = run_clock::now() - t0 > limit)) break;
        }
        dpi_free_lob_locator(loc);
      }
      EXPECT_FALSE(late) << rc.what << ": " << (back.size() >> 20) << " MB of " << (LEN >> 20) << " read in "
                         << std::chrono::duration<double>(run_clock::now() - t0).count() << " s";
      if (!late) {
        EXPECT_TRUE(back == *rc.value) << rc.what << ": " << back.size() << " bytes back";
      }
    });
  }
}

namespace {

// Resident size of a process in KB (0 when it cannot be read).
long resident_kb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

}  // namespace

// The qzpeer program as the demo and the examples run it: after sessions
// that inserted 80 MB of LOB values and deleted or rolled them back, it
// keeps about what its table holds, not every request it answered.
TEST(LongRunProgram, ThePeerProgramKeepsWhatItsTableHolds) {
  peer_process server({"--port", "0", "--demo", "rows"});
  const int port = server.number("port");
  ASSERT_GT(port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  constexpr size_t LOB = 50000;
  std::vector<char> cbuf(LOB * 8, 'c'), bbuf(LOB * 8, '\x5A');
  std::vector<slength> lens(8, static_cast<slength>(LOB));
  std::vector<sdint4> ids(8);
  auto session = [&](int n) {
    dhcon c = nullptr;
    dhstmt st = nullptr;
    ASSERT_EQ(dpi_alloc_con(env, &c), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(c, sb(at.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
    dpi_set_con_attr(c, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(DSQL_AUTOCOMMIT_OFF), 0);
    ASSERT_EQ(dpi_alloc_stmt(c, &st), DSQL_SUCCESS);
    if (n < 0) {
      ASSERT_EQ(dpi_exec_direct(st, sb("CREATE TABLE P (ID INT, C CLOB, B BLOB)")), DSQL_SUCCESS);
    } else {
      for (int r = 0; r < 8; ++r) ids[static_cast<size_t>(r)] = n * 8 + r;
      ASSERT_EQ(dpi_prepare(st, sb("INSERT INTO P VALUES (?, ?, ?)")), DSQL_SUCCESS);
      dpi_set_stmt_attr(st, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(8), 0);
      dpi_bind_param(st, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 4, nullptr);
      dpi_bind_param(st, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, cbuf.data(), LOB, lens.data());
      dpi_bind_param(st, 3, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, bbuf.data(), LOB, lens.data());
      ASSERT_EQ(dpi_exec(st), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, st);
      if (n % 2 == 1) {
        EXPECT_EQ(dpi_rollback(c), DSQL_SUCCESS);
      } else {
        EXPECT_EQ(dpi_commit(c), DSQL_SUCCESS);
        EXPECT_EQ(dpi_exec_direct(st, sb("DELETE FROM P")), DSQL_SUCCESS);
        EXPECT_EQ(dpi_commit(c), DSQL_SUCCESS);
      }
    }
    dpi_free_stmt(st);
    EXPECT_EQ(dpi_logout(c), DSQL_SUCCESS);
    dpi_free_con(c);
  };
  session(-1);
  for (int n = 0; n < 10 && !HasFatalFailure(); ++n) session(n);  // the peer's heap takes its working size
  const long before = resident_kb(server.pid());
  for (int n = 10; n < 110 && !HasFatalFailure(); ++n) session(n);
  const long after = resident_kb(server.pid());
  // A sanitizer's allocator keeps freed memory back (its quarantine): the
  // resident size then says nothing of what the peer holds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(after - before, 20 * 1024) << "KB the peer grew by: " << before << " -> " << after;
#else
  (void)before;
  (void)after;
#endif
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}
