// Server liveness against loopback test peers: a slow server that still
// accepts connections, with and without DETECT_TIMEOUT, a server that
// stops answering and accepting, and a forked child.  The liveness steps
// are shortened through the timing record (8 s, 5 s become 300 ms, 100 ms).
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/ha/dpi_detect.h"
#include "dpi/trc/dpi_trc.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/result/dpi_stmt_req.h"
#include "peer_codec.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A gate the peer's script waits on until the test opens it (or a limit passes).
// The peer's thread may still be leaving wait_for when the test lets the
// gate go: the gate opens and waits for it before it is destroyed.
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;                    // peer threads in wait_for
  std::atomic<bool> entered{false};  // the script holds a request
  void wait_for(std::chrono::milliseconds limit) {
    entered = true;
    std::unique_lock<std::mutex> l(mu);
    ++inside;
    cv.wait_for(l, limit, [&] { return open; });
    --inside;
    cv.notify_all();
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
  ~gate() {
    std::unique_lock<std::mutex> l(mu);
    open = true;
    cv.notify_all();
    cv.wait(l, [&] { return inside == 0; });
  }
};

// Restarts the liveness thread with a DETECT_TIMEOUT (it reads it once)
// and short steps; the destructor puts the shipped values back.
struct detect_setup {
  dpi_detect_timing saved = *dpi_detect_timing_get();
  u32 saved_limit = dpi_mdl_get_detect_timeout();
  u8 saved_on = dpi_mdl_get_tcp_detect();
  explicit detect_setup(u32 limit_s) {
    dpi_destroy_tcp_detect_thread();
    dpi_mdl_set_tcp_detect(1);
    dpi_mdl_set_detect_timeout(limit_s);
    dpi_detect_timing_get()->step_ms = 300;
    dpi_detect_timing_get()->wake_ms = 100;
    dpi_create_tcp_detect_thread();
  }
  ~detect_setup() {
    dpi_destroy_tcp_detect_thread();
    *dpi_detect_timing_get() = saved;
    dpi_mdl_set_detect_timeout(saved_limit);
    dpi_mdl_set_tcp_detect(saved_on);
    dpi_create_tcp_detect_thread();
  }
};

std::string ptr_text(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// Servers the liveness thread has entries for.
int servers_watched() { return static_cast<int>(dpi_mdl_get_tcp_detect_info()->count); }

}  // namespace

struct Detect : CoreFixture {
  dpi_con* c() { return static_cast<dpi_con*>(con); }
  // One COMMIT through the exchange: its code.
  i32 ping() {
    msgbuf* buf = dpi_alloc_con_msgbuf(c());
    dpi_req_nsimple(buf, DPI_CMD_COMMIT, nullptr);
    const i32 rc = dpi_msg(c(), buf);
    dpi_release_con_msgbuf(c(), buf);
    return rc;
  }
  // A peer whose COMMIT waits on g (at most limit) before it answers.
  qzp::peer_server& slow_peer(gate& g, std::chrono::milliseconds limit, bool threaded = false) {
    qzp::peer_options o;
    o.threaded = threaded;
    auto& p = start_peer(std::move(o));
    p.script(DPI_CMD_COMMIT, [&g, limit](qzp::peer_conn&, const qzp::bytes&) {
      g.wait_for(limit);
      return qzp::message(qzp::header{}, {});
    });
    return p;
  }
};

// A server that answers late but still accepts connections: with
// DETECT_TIMEOUT 0 the request waits through many steps and succeeds (the
// port was handed over: its server is known to the thread); with 1 (at
// most 1 / 8 = 0 steps) the port is shut down at the first visit after a
// step, and the request fails with -70019 long before the answer.
TEST_F(Detect, ASlowServerIsWaitedForUntilDetectTimeoutIsUsedUp) {
  const struct {
    u32 limit_s;
    i32 want;
    bool quick;
  } rows[] = {{0, DPI_SUCCESS, false}, {1, DPI_ERR_NETWORK, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.limit_s);
    detect_setup setup(r.limit_s);
    gate g;
    auto& p = slow_peer(g, std::chrono::milliseconds(2500));
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    const auto t0 = clock_type::now();
    EXPECT_EQ(ping(), r.want);
    const auto took = clock_type::now() - t0;
    if (r.quick) {
      EXPECT_LT(took, std::chrono::milliseconds(2400));
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(2400));
      EXPECT_EQ(servers_watched(), 1);
      EXPECT_EQ(dpi_watch_of(c()->svr[0].cport)->waiting.load(), 0u);
    }
    g.release();
    dpi_logout(con);
  }
}

// DETECT_TIMEOUT 30 closes a port once its waiting counter passes 30 / 8
// = 3: after four steps, not at the first.
TEST_F(Detect, ThePortIsClosedOnceItsCounterPassesAnEighthOfTheLimit) {
  detect_setup setup(30);
  gate g;
  auto& p = slow_peer(g, std::chrono::milliseconds(20000));
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  const auto t0 = clock_type::now();
  EXPECT_EQ(ping(), DPI_ERR_NETWORK);
  const auto took = clock_type::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(4 * 300));
  EXPECT_LT(took, std::chrono::milliseconds(15000));
  g.release();
}

// A server that stops answering and accepting (its listener closed while
// it holds the request): the first visit finds it dead, DETECT_TIMEOUT 0
// notwithstanding.  Without AUTO_RECONNECT the request fails with -70019.
TEST_F(Detect, AServerThatStopsAcceptingIsClosedAtTheFirstVisit) {
  detect_setup setup(0);
  gate g;
  auto& p = slow_peer(g, std::chrono::milliseconds(20000), true);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  TempDir dir("qzdetect");
  dpi_trace_init((dir.path + "/t.log").c_str());
  const void* port = c()->svr[0].cport;
  // The peer stops accepting once it holds the request (its connection
  // stays open and silent).
  std::atomic<i32> rc{1};
  std::thread req([&] { rc = ping(); });
  while (!g.entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto t0 = clock_type::now();
  p.stop_listening();
  req.join();
  EXPECT_EQ(rc.load(), DPI_ERR_NETWORK);
  EXPECT_LT(clock_type::now() - t0, std::chrono::milliseconds(15000));
  g.release();
  dpi_trace_init("0");
  // With the trace on, the hand-over, the probe and the close are written.
  const std::string log = read_file(dir.path + "/t.log");
  const std::string where = "connect to [127.0.0.1:" + std::to_string(p.port()) + "]";
  EXPECT_NE(log.find("dpi_add_port_tcp_detect add dpi port(" + ptr_text(port) + ") " + where),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("dpi_tcp_detect_thread check server[127.0.0.1:" + std::to_string(p.port()) + "] status(0)"),
            std::string::npos);
  EXPECT_NE(log.find("dpi_tcp_detect_thread close dpi port(" + ptr_text(port) + ") " + where),
            std::string::npos);
}

// A forked child hands nothing over (the thread is its parent's) and its
// stop of the liveness state does not wait for a thread.
TEST_F(Detect, AForkedChildHandsNothingOver) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  comm_port* port = c()->svr[0].cport;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    dpi_add_port_tcp_detect(port);
    int rc = dpi_watch_of(port)->in_detect.load() == 0 && dpi_watch_of(port)->waiting.load() == 0 ? 0 : 1;
    dpi_destroy_tcp_detect_thread();
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's thread still serves.
  EXPECT_EQ(dpi_mdl_get_tcp_detect_info()->state.load(), 1u);
}

// After login, DETECT_TIMEOUT bounds the whole wait for a statement's
// reply: a server that never answers, and one that sends its reply a byte
// at a time (each byte well within the socket's step), end the call with
// -70019 after about DETECT_TIMEOUT seconds, long before the liveness
// step of 8 s or the trickled reply's end.  Later replies are read with
// the socket's step again (the deadline cut it for the receive only).
TEST_F(Detect, DetectTimeoutBoundsTheWaitForAStatementsReply) {
  detect_setup setup(1);
  dpi_detect_timing_get()->step_ms = 8000;
  for (const bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickling" : "silent");
    gate g;
    qzp::peer_options o;
    if (trickle) {
      o.faults.trickle_ms = 100;
      o.faults.trickle_from = 4;  // after STARTUP, LOGIN and the statement's allocation
    }
    auto& p = start_peer(std::move(o));
    if (!trickle)
      p.script(DPI_CMD_PREPARE, [&g](qzp::peer_conn&, const qzp::bytes&) {
        g.wait_for(std::chrono::milliseconds(20000));
        return qzp::message(qzp::header{}, {});
      });
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    EXPECT_EQ(c()->svr[0].cport->vio.rcv_timeout_ms, 8000u);
    dhstmt st = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &st), DSQL_SUCCESS);
    const auto t0 = clock_type::now();
    EXPECT_EQ(dpi_exec_direct(st, sb("UPDATE T SET C = 1")), DSQL_ERROR);
    const auto took = clock_type::now() - t0;
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, st), std::vector<int>{DPI_ERR_NETWORK});
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    g.release();
    dpi_free_stmt(st);
    dpi_logout(con);
  }
  // A reply that comes in time is read, and the socket keeps its step.
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_EQ(ping(), DPI_SUCCESS);
  EXPECT_EQ(ping(), DPI_SUCCESS);
  EXPECT_EQ(c()->svr[0].cport->vio.rcv_timeout_ms, 8000u);
  EXPECT_EQ(c()->svr[0].cport->recv_deadline_usec, 0);
}
