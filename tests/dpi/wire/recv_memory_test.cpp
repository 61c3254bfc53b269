// A reply that the client has no memory for, over TCP, a Unix socket and
// IPC: a client process whose address space is limited to just above its
// size (as `prlimit --as` limits it) runs a wide query, whose opening reply
// is about 1.6 MB, or fetches 3,000 rows, about 3 MB in three replies.  The
// call must fail with -70017 "Out of memory" and leave the session and the
// statement as they were: once the limit is lifted, the refused fetch
// gives the same rows, and the same connection runs a query and reads its
// rows.  Before, the receive reported the lack as a lost link (-70019) and
// the next call found no connection (-70025).  A fetch of a rowset of all
// 3,000 rows right after the query places the 100 rows the opening reply
// brought before memory runs out for the rest: it reports them (1, 100
// rows fetched), and the next fetch goes on from row 101.
//
// The client runs in a process of its own (this program again, its test
// RecvMemoryChild) so that the limit binds it alone; the peer serves from
// this process.  Sanitizer builds reserve far more address
// space than they use, which no such limit can follow: they skip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "dpi/peer_socket_util.h"
#include "dpi/wire/transport_kind.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZT_AS_LIMIT_USABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QZT_AS_LIMIT_USABLE 0
#endif
#endif
#ifndef QZT_AS_LIMIT_USABLE
#define QZT_AS_LIMIT_USABLE 1
#endif

namespace {

enum class work { WIDE_SELECT, FETCH_3000, CUT_MID_REPLY, FETCH_PAST_HELD };

const char* name_of(work w) {
  switch (w) {
    case work::WIDE_SELECT: return "WideSelect";
    case work::FETCH_3000: return "Fetch3000Rows";
    case work::CUT_MID_REPLY: return "CutMidReply";
    case work::FETCH_PAST_HELD: return "FetchPastHeldRows";
  }
  return "";
}

// WIDE: 100 rows (all in the opening reply) of 4 texts of 4,000 bytes.
// LONG: 3,000 rows of an integer and a text of 1,000 bytes, 1,000 rows a
// FETCH reply.
constexpr int WIDE_ROWS = 100, WIDE_COLS = 4, WIDE_LEN = 4000;
constexpr int LONG_ROWS = 3000, LONG_LEN = 1000;
constexpr ulength FIRST_ROWS = 100;  // rows of the reply that opens a result
// Room left above the process's size: enough for the small blocks of a
// call, far too little for a reply of a megabyte.
constexpr rlim_t MARGIN = 384 * 1024;

std::string text_of(int i, int len) { return std::string(static_cast<size_t>(len), static_cast<char>('A' + i % 26)); }

// The process's address space in bytes (VmSize), 0 when unknown.
rlim_t vm_size() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  return 0;
}

bool set_as_limit(rlim_t soft) {
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) != 0) return false;
  r.rlim_cur = soft;
  return setrlimit(RLIMIT_AS, &r) == 0;
}

// The child's side is a test of this program that runs only where this
// variable names its case ("<link> <work> <server>"), in a process of its
// own: a fork would carry over this process's heap, whose free blocks let
// a limited process allocate with no new address space.
constexpr const char* CHILD_CASE = "QZT_RECV_MEMORY_CASE";

// Runs this program's child test for the case in a new process and returns
// what it reported: empty when it passed, else its output.
std::string in_child(via link, work w, const std::string& server) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const std::string what = std::to_string(static_cast<int>(link)) + " " + std::to_string(static_cast<int>(w)) + " " + server;
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    setenv(CHILD_CASE, what.c_str(), 1);
    alarm(60);
    execl("/proc/self/exe", "test_dpi", "--gtest_filter=RecvMemoryChild.*", "--gtest_brief=1", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char b[512];
  ssize_t n;
  while ((n = read(fds[0], b, sizeof b)) > 0) out.append(b, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return "";
  return "child status " + std::to_string(st) + ":\n" + out;
}

// A TCP relay between one client and the peer that passes every message
// whole, except that it sends only half of the first reply longer than
// CUT_ABOVE and then closes both links: a server that goes in the middle
// of a reply.
constexpr u32 CUT_ABOVE = 1u << 20;

struct CuttingRelay {
  int lsn = -1;
  int port = 0;
  std::thread accepter;
  std::vector<int> fds;
  std::mutex mu;
  std::vector<std::thread> pumps;

  explicit CuttingRelay(int peer_port) {
    lsn = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (lsn < 0 || ::bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lsn, 4) != 0 ||
        ::getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &al) != 0)
      return;
    port = ntohs(a.sin_port);
    accepter = std::thread([this, peer_port] {
      const int c = ::accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in p{};
      p.sin_family = AF_INET;
      p.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      p.sin_port = htons(static_cast<u16>(peer_port));
      if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&p), sizeof p) != 0) {
        ::close(c);
        if (s >= 0) ::close(s);
        return;
      }
      std::lock_guard<std::mutex> g(mu);
      fds = {c, s};
      pumps.emplace_back([c, s] {
        u8 b[65536];
        ssize_t k;
        while ((k = ::recv(c, b, sizeof b, 0)) > 0)
          if (!peer_send_raw(s, b, static_cast<size_t>(k))) break;
        ::shutdown(s, SHUT_WR);
      });
      pumps.emplace_back([c, s] {
        std::vector<u8> m(64);
        while (peer_recv_all(s, m.data(), 64)) {
          u32 body = 0;
          std::memcpy(&body, &m[6], 4);
          m.resize(64 + static_cast<size_t>(body));
          if (!peer_recv_all(s, m.data() + 64, body)) break;
          const bool cut = body > CUT_ABOVE;
          if (!peer_send_raw(c, m.data(), cut ? 64 + body / 2 : m.size()) || cut) break;
          m.resize(64);
        }
        ::shutdown(c, SHUT_RDWR);
        ::shutdown(s, SHUT_RDWR);
      });
    });
  }
  ~CuttingRelay() {
    if (lsn >= 0) ::shutdown(lsn, SHUT_RDWR);
    if (accepter.joinable()) accepter.join();
    {
      std::lock_guard<std::mutex> g(mu);
      for (const int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps) t.join();
    for (const int fd : fds) ::close(fd);
    if (lsn >= 0) ::close(lsn);
  }
};

std::string stmt_diag(dhstmt s) {
  const std::vector<int> c = api_diag_codes(DSQL_HANDLE_STMT, s);
  return (c.empty() ? std::string("no record") : std::to_string(c[0])) + " " + api_diag_text(DSQL_HANDLE_STMT, s);
}

struct RecvMemory : CoreFixture, ::testing::WithParamInterface<std::tuple<via, work>> {
  TempDir ipc_home{"qzipcoom"};
  TempDir sock{"qzsockoom", TempDir::SOCKETS};
  EnvGuard home{"QZ_HOME", ipc_home.path};
  std::unique_ptr<qzp::peer_demo> demo;
  via link = std::get<0>(GetParam());
  std::string server;

  void TearDown() override {
    CoreFixture::TearDown();
    demo.reset();
  }

  ::testing::AssertionResult open() {
    qzp::peer_options po;
    po.threaded = true;  // the child's session is served while this process waits
    po.record_requests = false;
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    if (!start_on(p, link, sock.path)) return ::testing::AssertionFailure() << "the peer did not start";
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    std::vector<qzp::peer_demo::column> wide_cols;
    for (int c = 0; c < WIDE_COLS; ++c) wide_cols.push_back({"C" + std::to_string(c), 2, WIDE_LEN, 0});
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (int i = 0; i < WIDE_ROWS; ++i) rows.push_back(std::vector<qzp::peer_demo::cell>(WIDE_COLS, text_cell(text_of(i, WIDE_LEN))));
    demo->load("WIDE", wide_cols, rows);
    rows.clear();
    for (int i = 0; i < LONG_ROWS; ++i) rows.push_back({int_cell(i), text_cell(text_of(i, LONG_LEN))});
    demo->load("LONG", {{"ID", 7, 4, 0}, {"S", 2, LONG_LEN, 0}}, rows);
    rows.clear();
    for (int i = 0; i < 3; ++i) rows.push_back({int_cell(i * 7)});
    demo->load("SMALL", {{"ID", 7, 4, 0}}, rows);
    server = client_on(con, link, p);
    return ::testing::AssertionSuccess();
  }
};

using RecvMemoryCut = RecvMemory;

// The call under the limit, in the child: -70017 on its statement, then,
// with the limit lifted, a query on the same connection that reads back.
std::string refused_then_usable(via link, const std::string& server, work w) {
  dhenv e = nullptr;
  dhcon c = nullptr;
  dhstmt s = nullptr;
  if (dpi_alloc_env(&e) != DSQL_SUCCESS || dpi_alloc_con(e, &c) != DSQL_SUCCESS) return "no handles";
  protocol_on(c, link);
  if (dpi_login(c, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")) != DSQL_SUCCESS)
    return "login: " + api_diag_text(DSQL_HANDLE_DBC, c);
  if (dpi_alloc_stmt(c, &s) != DSQL_SUCCESS) return "no statement";
  std::vector<sdint4> ids(LONG_ROWS);
  std::vector<slength> ind(LONG_ROWS);
  std::vector<udint2> status(LONG_ROWS);
  ulength got = 0;
  if (w == work::FETCH_PAST_HELD) {
    // A rowset of every row: the opening reply's 100 are held, the rest
    // are asked for under the limit.
    if (dpi_set_stmt_attr(s, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(LONG_ROWS), 0) != DSQL_SUCCESS ||
        dpi_set_stmt_attr(s, DSQL_ATTR_ROW_STATUS_PTR, status.data(), 0) != DSQL_SUCCESS ||
        dpi_exec_direct(s, sb("SELECT ID, S FROM LONG")) != DSQL_SUCCESS ||
        dpi_bind_col(s, 1, DSQL_C_SLONG, ids.data(), 4, ind.data()) != DSQL_SUCCESS)
      return "open: " + stmt_diag(s);
  }
  if (w == work::FETCH_3000) {
    // The opening reply's 100 rows are read first, so that every row of
    // the fetch under the limit comes in FETCH replies.  The rowset's own
    // arrays are the application's, bound before.
    if (dpi_set_stmt_attr(s, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(FIRST_ROWS), 0) != DSQL_SUCCESS ||
        dpi_exec_direct(s, sb("SELECT ID, S FROM LONG")) != DSQL_SUCCESS ||
        dpi_bind_col(s, 1, DSQL_C_SLONG, ids.data(), 4, ind.data()) != DSQL_SUCCESS ||
        dpi_fetch(s, &got) != DSQL_SUCCESS || got != FIRST_ROWS ||
        dpi_set_stmt_attr(s, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(LONG_ROWS), 0) != DSQL_SUCCESS)
      return "open: " + stmt_diag(s);
  }
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  const rlim_t size = vm_size();
  if (size == 0 || !set_as_limit(size + MARGIN)) return "no address-space limit";
  const bool fetch = w == work::FETCH_3000 || w == work::FETCH_PAST_HELD;
  const DPIRETURN rc = fetch ? dpi_fetch(s, &got) : dpi_exec_direct(s, sb("SELECT * FROM WIDE"));
  const std::vector<int> codes = api_diag_codes(DSQL_HANDLE_STMT, s);
  const std::string said = stmt_diag(s);
  if (!set_as_limit(saved.rlim_cur)) return "the limit stayed";
  if (w == work::CUT_MID_REPLY) {
    // The rest of the reply never came: the session is gone, as the record
    // says, and the connection's next call finds it closed.
    if (rc != DSQL_ERROR || codes.empty() || codes[0] != DPI_ERR_OUT_OF_MEMORY ||
        said.find("Out of memory, the session was dropped") == std::string::npos)
      return "cut under the limit: rc " + std::to_string(rc) + ", " + said;
    dhstmt s2 = nullptr;
    if (dpi_alloc_stmt(c, &s2) == DSQL_SUCCESS) {
      const DPIRETURN next = dpi_exec_direct(s2, sb("SELECT ID FROM SMALL"));
      const std::vector<int> c2 = api_diag_codes(DSQL_HANDLE_STMT, s2);
      if (next != DSQL_ERROR || c2.empty() || c2[0] != DPI_ERR_CON_NOT_OPENED)
        return "the next call: rc " + std::to_string(next) + ", " + stmt_diag(s2);
    } else if (api_diag_codes(DSQL_HANDLE_DBC, c).empty() || api_diag_codes(DSQL_HANDLE_DBC, c)[0] != DPI_ERR_CON_NOT_OPENED) {
      return "the next call: " + api_diag_text(DSQL_HANDLE_DBC, c);
    }
    return "";
  }
  if (w == work::FETCH_PAST_HELD) {
    // The rows held are placed and reported, the rest have no row yet;
    // the next fetch goes on from row 101.
    if (rc != DSQL_SUCCESS_WITH_INFO || codes.empty() || codes[0] != DPI_ERR_OUT_OF_MEMORY || got != FIRST_ROWS)
      return "under the limit: rc " + std::to_string(rc) + ", " + std::to_string(got) + " rows, " + said;
    for (ulength i = 0; i < LONG_ROWS; ++i) {
      const bool placed = i < FIRST_ROWS;
      if ((placed && (ids[i] != static_cast<sdint4>(i) || status[i] != DSQL_ROW_SUCCESS)) ||
          (!placed && status[i] != DSQL_ROW_NOROW))
        return "under the limit, row " + std::to_string(i) + ": id " + std::to_string(ids[i]) + ", status " +
               std::to_string(status[i]);
    }
    const DPIRETURN again = dpi_fetch(s, &got);
    if (again != DSQL_SUCCESS || got != LONG_ROWS - FIRST_ROWS || ids[0] != static_cast<sdint4>(FIRST_ROWS) ||
        ids[got - 1] != LONG_ROWS - 1)
      return "the next fetch: rc " + std::to_string(again) + ", " + std::to_string(got) + " rows, " + stmt_diag(s);
  } else if (rc != DSQL_ERROR || codes.empty() || codes[0] != DPI_ERR_OUT_OF_MEMORY) {
    return "under the limit: rc " + std::to_string(rc) + ", " + said;
  }
  if (said.find("dropped") != std::string::npos) return "the session was said dropped: " + said;
  if (w == work::FETCH_3000) {
    // The refused fetch moved nothing: the same fetch now gives its rows,
    // the 2,900 after the first 100.
    const DPIRETURN again = dpi_fetch(s, &got);
    if (again != DSQL_SUCCESS || got != LONG_ROWS - FIRST_ROWS)
      return "the fetch again: rc " + std::to_string(again) + ", " + std::to_string(got) + " rows, ids " + std::to_string(ids[0]) + ".." + std::to_string(got > 0 ? ids[got - 1] : -1) + ", " + stmt_diag(s);
    for (ulength i = 0; i < got; ++i)
      if (ids[i] != static_cast<sdint4>(FIRST_ROWS + i))
        return "the fetch again, row " + std::to_string(FIRST_ROWS + i) + ": " + std::to_string(ids[i]);
  }
  // The same connection, the same statement: a query read to its end.
  dpi_close_cursor(s);
  dpi_unbind_columns(s);
  if (dpi_set_stmt_attr(s, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(1), 0) != DSQL_SUCCESS ||
      dpi_exec_direct(s, sb("SELECT ID FROM SMALL")) != DSQL_SUCCESS)
    return "the next call: " + stmt_diag(s);
  sdint4 id = -1;
  slength id_ind = 0;
  dpi_bind_col(s, 1, DSQL_C_SLONG, &id, 4, &id_ind);
  for (int i = 0; i < 3; ++i) {
    if (dpi_fetch(s, &got) != DSQL_SUCCESS || id != i * 7)
      return "row " + std::to_string(i) + ": " + std::to_string(id) + " " + stmt_diag(s);
  }
  if (dpi_fetch(s, &got) != DSQL_NO_DATA) return "more than three rows";
  dpi_free_stmt(s);
  dpi_logout(c);
  dpi_free_con(c);
  dpi_free_env(e);
  return "";
}

TEST_P(RecvMemory, ARefusedReplyKeepsTheSession) {
  if (!QZT_AS_LIMIT_USABLE) GTEST_SKIP() << "a sanitizer build reserves address space that no limit can follow";
  ASSERT_TRUE(open());
  EXPECT_EQ(in_child(link, std::get<1>(GetParam()), server), "");
}

// The limited client of a case of RecvMemory (skipped when run alone).
TEST(RecvMemoryChild, UnderAnAddressSpaceLimit) {
  const char* what = std::getenv(CHILD_CASE);
  if (what == nullptr) GTEST_SKIP() << "run by RecvMemory in a process of its own";
  int l = 0, w = 0;
  char server[512] = {};
  ASSERT_EQ(std::sscanf(what, "%d %d %511[^\n]", &l, &w, server), 3) << what;
  EXPECT_EQ(refused_then_usable(static_cast<via>(l), server, static_cast<work>(w)), "");
}

// A reply whose rest never comes after memory ran out for it leaves the
// link out of step: -70017, a record that says the session was dropped,
// and the connection's next call -70025.  The rule is one for every
// transport; a relay cuts the reply over TCP.  Before, -70019.
TEST_P(RecvMemoryCut, ARefusedReplyCutShortDropsTheSession) {
  if (!QZT_AS_LIMIT_USABLE) GTEST_SKIP() << "a sanitizer build reserves address space that no limit can follow";
  ASSERT_TRUE(open());
  CuttingRelay relay(peers.back()->port());
  ASSERT_NE(relay.port, 0);
  EXPECT_EQ(in_child(via::TCP, work::CUT_MID_REPLY, "127.0.0.1:" + std::to_string(relay.port)), "");
}

// Rows placed before memory ran out for the rest of the rowset are
// reported (1, the rows fetched, no row in the other elements), and the
// next fetch goes on after them.  Before, -1 with the rows counted as
// fetched.  The rule is the fill's, whatever the transport.
using RecvMemoryPlaced = RecvMemory;

TEST_P(RecvMemoryPlaced, RowsPlacedBeforeMemoryRanOutAreReported) {
  if (!QZT_AS_LIMIT_USABLE) GTEST_SKIP() << "a sanitizer build reserves address space that no limit can follow";
  ASSERT_TRUE(open());
  EXPECT_EQ(in_child(link, std::get<1>(GetParam()), server), "");
}

INSTANTIATE_TEST_SUITE_P(Tcp, RecvMemoryPlaced,
                         ::testing::Values(std::make_tuple(via::TCP, work::FETCH_PAST_HELD)),
                         [](const ::testing::TestParamInfo<std::tuple<via, work>>&) { return std::string("Tcp"); });

INSTANTIATE_TEST_SUITE_P(Tcp, RecvMemoryCut, ::testing::Values(std::make_tuple(via::TCP, work::CUT_MID_REPLY)),
                         [](const ::testing::TestParamInfo<std::tuple<via, work>>&) { return std::string("Tcp"); });

INSTANTIATE_TEST_SUITE_P(Transports, RecvMemory,
                         ::testing::Combine(::testing::Values(via::TCP, via::UNIX, via::IPC),
                                            ::testing::Values(work::WIDE_SELECT, work::FETCH_3000)),
                         [](const ::testing::TestParamInfo<std::tuple<via, work>>& i) {
                           return std::string(name_of(std::get<0>(i.param))) + "_" + name_of(std::get<1>(i.param));
                         });

}  // namespace
