// Transfer and retry rules on socketpairs, with errors injected through the
// system-call table: would-block waits bounded by the socket's time-out,
// ETIMEDOUT's five chances, peer closes and TLS failures never retried, and
// the -6029 of the ex2 forms.
#include <cerrno>
#include <deque>

#include "comm/vio_ssl.h"
#include "comm_test_util.h"
#include "support/elog_scratch.h"
#include "support/temp_dir.h"

namespace {

// Scripted failures: each call takes the next error number (0: the real
// call); an empty script with `always` set fails every call with it.
struct Script {
  static std::deque<int>& errs() {
    static std::deque<int> d;
    return d;
  }
  static int& always() {
    static int e = 0;
    return e;
  }
  static int& calls() {
    static int n = 0;
    return n;
  }
  static int& delay_first_ms() {
    static int ms = 0;
    return ms;
  }
  static void reset() {
    errs().clear();
    always() = 0;
    calls() = 0;
    delay_first_ms() = 0;
  }
  // Counting comes before the script is consulted, so a scripted failure and a real call both
  // count. The queue goes first and always() applies once it is empty. A queued 0 therefore lets
  // one real call through even while always() holds an error.
  static int next() {
    calls()++;
    if (!errs().empty()) {
      int e = errs().front();
      errs().pop_front();
      return e;
    }
    return always();
  }
  static ssize_t read(int fd, void* b, size_t n) {
    int e = next();
    // The delayed first call uses up a script entry but ignores its error number. It asks the
    // kernel for one byte whatever n is, so a caller wanting more has to come back for the rest.
    if (calls() == 1 && delay_first_ms() > 0) {
      usleep(static_cast<useconds_t>(delay_first_ms()) * 1000);
      return ::read(fd, b, 1);
    }
    if (e != 0) {
      errno = e;
      return -1;
    }
    return ::read(fd, b, n);
  }
  static ssize_t write(int fd, const void* b, size_t n) {
    int e = next();
    if (e != 0) {
      errno = e;
      return -1;
    }
    return ::write(fd, b, n);
  }
  static ssize_t recv(int fd, void* b, size_t n, int flags) {
    int e = next();
    if (e != 0) {
      errno = e;
      return -1;
    }
    return ::recv(fd, b, n, flags);
  }
};

struct XferTest : ::testing::Test {
  PortPair pp;
  SysfnGuard guard;
  // The script's state is static and outlives each test, so it is cleared before the table is
  // pointed at it. The guard member is already constructed by then and sees the table before these
  // three entries change.
  void SetUp() override {
    Script::reset();
    g_comm_sysfn.read = Script::read;
    g_comm_sysfn.write = Script::write;
    g_comm_sysfn.recv = Script::recv;
  }
  u32 elapsed(u32 t0) { return qz_get_tick_count_interval(t0, qz_get_tick_count()); }
};

TEST_F(XferTest, WouldBlockIsRetriedUntilTheReceiveTimeout) {
  Script::always() = EAGAIN;
  pp.a.vio.rcv_timeout_ms = 60;
  u8 b[8];
  u32 got = 0;
  u32 t0 = qz_get_tick_count();
  EXPECT_EQ(data_recv_inet_once(&pp.a, b, &got, 8), 0);
  // The bound is 55 rather than 60 to leave room for coarse ticks. More than five calls within
  // that time show that the call really is repeated, not made once and followed by one long sleep.
  EXPECT_GE(elapsed(t0), 55u);
  EXPECT_GT(Script::calls(), 5);
  // The script only ever gave EAGAIN. Running out of time replaces it with ETIMEDOUT, which is the
  // 110 in the text, beside the 8 bytes asked for.
  EXPECT_EQ(pp.a.err_code, ETIMEDOUT);
  EXPECT_STREQ(pp.a.err_text, "Failure occurs in data_recv_inet_once, code(110) len(8, -1)");
}

TEST_F(XferTest, ReceiveAllCountsFromItsStart) {
  // The first read takes 150 ms and brings a byte; then the socket would
  // block.  data_recv_inet gives up 200 ms after its start, not after the
  // first failure.
  u8 one = 1;
  write_raw(port_fd(pp.b), &one, 1);
  Script::delay_first_ms() = 150;
  Script::always() = EAGAIN;
  pp.a.vio.rcv_timeout_ms = 200;
  u8 b[8];
  u32 t0 = qz_get_tick_count();
  EXPECT_EQ(data_recv_inet(&pp.a, b, 8), 0);
  u32 took = elapsed(t0);
  EXPECT_GE(took, 195u);
  // A clock started at the first failure would end near 150 + 200 = 350 ms. The limit of 330 rules
  // that out, while 195 shows that the full time-out was still used.
  EXPECT_LT(took, 330u);
  EXPECT_EQ(pp.a.err_code, ETIMEDOUT);
  EXPECT_STREQ(pp.a.err_text, "Error occurs in data_recv_inet, code 110");
}

TEST_F(XferTest, TimedOutGetsFiveMoreChancesOnlyWithoutTimeout) {
  Script::always() = ETIMEDOUT;
  u8 b[8];
  u32 got = 0;
  EXPECT_EQ(data_recv_inet_once(&pp.a, b, &got, 8), 0);
  // One first call plus five repeats makes six. With a time-out set, as below, the same error ends
  // the transfer after a single call.
  EXPECT_EQ(Script::calls(), 6);
  EXPECT_EQ(pp.a.err_code, ETIMEDOUT);
  Script::calls() = 0;
  pp.a.vio.rcv_timeout_ms = 1000;
  EXPECT_EQ(data_recv_inet_once(&pp.a, b, &got, 8), 0);
  EXPECT_EQ(Script::calls(), 1);
  // The decision itself, for the table of its cases.
  comm_port& p = pp.a;
  p.vio.rcv_timeout_ms = 0;
  p.err_code = ETIMEDOUT;
  // The arguments after the port are the retries already made, the direction (1 receive, 0 send)
  // and the milliseconds elapsed. Counts 0 to 4 are granted and 5 is refused, which gives the five
  // chances.
  EXPECT_EQ(socket_err_should_retry(-1, &p, 4, 1, 0), 1);
  EXPECT_EQ(socket_err_should_retry(-1, &p, 5, 1, 0), 0);
  EXPECT_EQ(socket_err_should_retry(-1, &p, 0, 0, 0), 0);  // sends do not retry it
  EXPECT_EQ(socket_err_should_retry(0, &p, 0, 1, 0), 0);   // a result that is not negative
  p.err_code = EINTR;
  EXPECT_EQ(socket_err_should_retry(-1, &p, 1000, 0, 999999), 1);  // no time-out: forever
  p.vio.snd_timeout_ms = 10;
  // The limit is inclusive: 10 ms elapsed against a time-out of 10 is already too late. The
  // refusal also overwrites the port's EINTR with ETIMEDOUT, so err_code has to be set again
  // before the next case.
  EXPECT_EQ(socket_err_should_retry(-1, &p, 0, 0, 10), 0);
  EXPECT_EQ(p.err_code, ETIMEDOUT);
  p.err_code = EAGAIN;
  EXPECT_EQ(socket_err_should_retry(-1, &p, 0, 7, 0), 0);  // another direction gives up
  for (int e : {0, ENOENT, ECONNRESET, EPIPE}) {
    p.err_code = e;
    EXPECT_EQ(socket_err_should_retry(-1, &p, 0, 1, 0), 0) << e;
  }
  p.err_code = EAGAIN;
  // EAGAIN on a receive without a time-out would otherwise be retried; the closed kind alone turns
  // it into a refusal. The kind is put back afterwards, before the port pair is destroyed.
  p.vio.kind = VIO_KIND_CLOSED;
  EXPECT_EQ(socket_err_should_retry(-1, &p, 0, 1, 0), 0);
  p.vio.kind = VIO_KIND_TCP;
}

TEST_F(XferTest, SendsRetryInterruptsAndLogEveryEighthRetry) {
  TempDir dir("qzt_comm_");
  mkdir((dir.path + "/log").c_str(), 0755);
  ElogScratchHost host(dir.path);
  elog_dll_var_init(1, 0, "qzt", "INST", 1, 1);
  // Seventeen failures take the retry count past 16, and the eighteenth call is a real write. The
  // EINTR at index 3 must not restart the count: only 13 failures follow it, so a restarted count
  // would not reach 16.
  for (int i = 0; i < 17; i++) Script::errs().push_back(i == 3 ? EINTR : EAGAIN);
  bytes m(100, 7);
  EXPECT_EQ(data_send_inet(&pp.a, m.data(), 100), 1);
  // The receiver gets exactly the 100 bytes, so the failed attempts put nothing extra into the
  // stream.
  EXPECT_EQ(read_raw(port_fd(pp.b), 100), m);
  int lines8 = 0, lines16 = 0, others = 0;
  for (const std::string& l : ElogScratchHost::history()) {
    if (l.find("data_send_inet retry 8 time, data_len:100, code:11") != std::string::npos) lines8++;
    else if (l.find("data_send_inet retry 16 time") != std::string::npos) lines16++;
    else if (l.find("data_send_inet retry") != std::string::npos) others++;
  }
  // Code 11 is EAGAIN, the error in force at the eighth retry. The last check shows that retries
  // between the multiples of eight leave no line.
  EXPECT_EQ(lines8, 1);
  EXPECT_EQ(lines16, 1);
  EXPECT_EQ(others, 0);
}

TEST_F(XferTest, PeerCloseIsNeverRetried) {
  u8 half[3] = {1, 2, 3};
  write_raw(port_fd(pp.b), half, 3);
  shutdown(port_fd(pp.b), SHUT_WR);
  u8 b[8];
  EXPECT_EQ(data_recv_inet(&pp.a, b, 8), 0);
  // The first call brings the 3 bytes and the second returns end of stream. The transfer fails
  // with 3 of 8 bytes, yet err_code stays 0, which is how a caller tells a peer's close from a
  // socket error.
  EXPECT_EQ(Script::calls(), 2);
  EXPECT_EQ(pp.a.err_code, 0);
  u32 got = 0;
  Script::calls() = 0;
  EXPECT_EQ(data_recv_inet_once(&pp.a, b, &got, 8), 0);
  EXPECT_EQ(Script::calls(), 1);
}

// A TLS port: an interrupted read (EINTR, which the socket's rules retry
// without limit) ends the transfer at once.
struct FakeTls {
  static int& reads() {
    static int n = 0;
    return n;
  }
  static int read(void*, void*, int) {
    reads()++;
    return -1;
  }
  // This value reaches the port's err_code unchanged, so the test can present a TLS failure under
  // a number that the socket rules would retry.
  static int get_error(const void*, int) { return EINTR; }
};

TEST_F(XferTest, TlsFailuresAreNeverRetried) {
  ssl_func_lib saved = g_ssl;
  g_ssl.ssl = &saved;  // any non-null handle
  g_ssl.ssl_read = FakeTls::read;
  g_ssl.ssl_get_error = FakeTls::get_error;
  FakeTls::reads() = 0;
  comm_port& p = pp.a;
  p.vio.ops.recv = vio_ssl_recv;
  // The fake read ignores its handle, so any address serves. This one is a local variable, which
  // is why tls_conn is cleared before the function ends.
  p.vio.tls_conn = &saved;
  u8 b[8];
  u32 got = 0;
  EXPECT_EQ(data_recv_inet_once(&p, b, &got, 8), 0);
  EXPECT_EQ(FakeTls::reads(), 1);
  EXPECT_EQ(p.err_code, EINTR);
  EXPECT_EQ(data_recv_inet(&p, b, 8), 0);
  EXPECT_EQ(FakeTls::reads(), 2);
  // The checks above are EXPECTs, which do not leave the function, so the port and the global
  // table are restored even when one fails.
  p.vio.tls_conn = nullptr;
  p.vio.ops.recv = viosocket_recv;
  g_ssl = saved;
}

TEST_F(XferTest, Ex2FormsReportTimeoutsAsTheirOwnCode) {
  u8 b[8] = {};
  Script::always() = EAGAIN;
  pp.a.vio.snd_timeout_ms = 30;
  EXPECT_EQ(data_send_inet_ex2(nullptr, &pp.a, b, 8), EC_COMMUNICATION_TIMED_OUT);
  EXPECT_STREQ(pp.a.err_text, "Error occurs in data_send_inet_ex2, code 110");
  Script::always() = EPIPE;
  EXPECT_EQ(data_send_inet_ex2(nullptr, &pp.a, b, 8), EC_CONNECTION_EXCEPTION);
  // With a receive time-out set, ETIMEDOUT gets no further chances and is reported as a time-out
  // straight away. ECONNRESET below maps to the connection error instead.
  Script::always() = ETIMEDOUT;
  pp.a.vio.rcv_timeout_ms = 30;
  u32 got = 9;
  EXPECT_EQ(data_recv_inet_ex2(nullptr, &pp.a, b, 8, &got), EC_COMMUNICATION_TIMED_OUT);
  Script::always() = ECONNRESET;
  EXPECT_EQ(data_recv_inet_ex2(nullptr, &pp.a, b, 8, &got), EC_CONNECTION_EXCEPTION);
  // A peer that closes without an error number: 0 with what arrived.
  Script::always() = 0;
  u8 part[5] = {1, 2, 3, 4, 5};
  write_raw(port_fd(pp.b), part, 5);
  shutdown(port_fd(pp.b), SHUT_WR);
  // Five of the eight bytes arrive and the result is still 0, so a caller of this form must
  // compare the count with what it asked for.
  EXPECT_EQ(data_recv_inet_ex2(nullptr, &pp.a, b, 8, &got), 0);
  EXPECT_EQ(got, 5u);
  pp.a.vio.snd_timeout_ms = 0;
  // The peer shut down only its sending side, so this direction still works, and 0 here means that
  // all was sent.
  EXPECT_EQ(data_send_inet_ex2(nullptr, &pp.a, b, 8), 0);
}

TEST_F(XferTest, OneShotFormsAndSingleReads) {
  pp.a.xfer_recv_timeout_ms = 2000;
  u8 text[5] = {'a', 'b', 'c', 'd', 0x7F};
  write_raw(port_fd(pp.b), text, 3);
  u8 b[8];
  std::memset(b, 0x55, sizeof b);
  // The size includes room for a terminator: with 4, the three bytes are taken and b[3], filled
  // with 0x55 beforehand, becomes zero. A size of 0 leaves no room and fails, whereas
  // data_recv_inet treats 0 and negative lengths as already done.
  EXPECT_EQ(data_recv_inet_ex(&pp.a, b, 4), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(b), "abc");
  // The one-shot form copies the port's xfer time-out into the socket's own, where it stays after
  // the call.
  EXPECT_EQ(pp.a.vio.rcv_timeout_ms, 2000u);
  EXPECT_EQ(data_recv_inet_ex(&pp.a, b, 0), 0);
  EXPECT_EQ(data_recv_inet(&pp.a, b, 0), 1);
  EXPECT_EQ(data_recv_inet(&pp.a, b, -3), 1);

  pp.b.xfer_send_timeout_ms = 1000;
  EXPECT_EQ(data_send_inet_ex(&pp.b, text, 4), 1);
  EXPECT_EQ(pp.b.vio.snd_timeout_ms, 1000u);
  u32 got = 0;
  // A single read succeeds with what is there, 4 of 8 bytes. Its three results are 1 for success,
  // 100 for a would-block and 0 for a real error such as EBADF.
  EXPECT_EQ(data_recv_inet_once_try(&pp.a, b, &got, 8), 1);
  EXPECT_EQ(got, 4u);
  Script::errs().push_back(EAGAIN);
  EXPECT_EQ(data_recv_inet_once_try(&pp.a, b, &got, 8), 100);  // nothing yet
  Script::errs().push_back(EBADF);
  EXPECT_EQ(data_recv_inet_once_try(&pp.a, b, &got, 8), 0);
  EXPECT_EQ(data_recv_inet_once_try(&pp.a, b, &got, 0), 1);
  EXPECT_EQ(got, 0u);

  // Peek: a would-block is not a failure; the retrying peek waits for data.
  Script::errs().push_back(EAGAIN);
  EXPECT_EQ(comm_inet_msg_peek(&pp.a, &got, b, 8), 1);
  EXPECT_EQ(got, 0u);
  // The bytes come 20 ms late, so the retrying peek has to meet an empty socket first. The thread
  // borrows locals by reference and must be joined before they go away.
  std::thread later([&] {
    usleep(20000);
    write_raw(port_fd(pp.b), text, 2);
  });
  EXPECT_EQ(comm_inet_msg_peek_retry(&pp.a, &got, b, 8), 1);
  later.join();
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(comm_msg_peek(&pp.a, &got, b, 8, 0), 0);
  // The same two bytes are seen again because peeking leaves them in the socket; the fixed receive
  // below finally takes them.
  EXPECT_EQ(data_peek_inet_once(&pp.a, b, &got, 8), 1);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(comm_inet_msg_recv_fixed(&pp.a, b, 2), 1);
  // The length goes both ways: the buffer's room on entry, the bytes received on return.
  u32 len = 8;
  write_raw(port_fd(pp.b), text, 1);
  EXPECT_EQ(comm_rdma_msg_recv_once(&pp.a, b, &len), 1);
  EXPECT_EQ(len, 1u);
}

TEST_F(XferTest, MessageLets) {
  u8 buf[64];
  u32 got = 9;
  // First read of nothing: no wait, 1 with nothing.
  Script::errs().push_back(EAGAIN);
  EXPECT_EQ(comm_inet_msg_recv_one_mlet(&pp.a, buf, sizeof buf, 4, 1, &got), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(pp.a.xfer_recv_timeout_ms, 0u);
  u8 unit[20] = {};
  // The first 4 bytes hold the length of the whole unit, themselves included, hence 20 and not 16.
  put_u32(unit, 20);
  for (int i = 4; i < 20; i++) unit[i] = static_cast<u8>(i);
  write_raw(port_fd(pp.b), unit, 20);
  EXPECT_EQ(comm_inet_msg_recv_one_mlet(&pp.a, buf, sizeof buf, 4, 0, &got), 1);
  EXPECT_EQ(got, 20u);
  EXPECT_EQ(std::memcmp(buf, unit, 20), 0);
  // One more than the 64-byte buffer. Only 20 bytes are sent, so the refusal must come from the
  // length field without waiting for the other 45.
  put_u32(unit, 65);
  write_raw(port_fd(pp.b), unit, 20);
  EXPECT_EQ(comm_inet_msg_recv_one_mlet(&pp.a, buf, sizeof buf, 4, 0, &got), 0);
  EXPECT_EQ(pp.a.err_code, COMM_ERR_MSG_TOO_LONG);
  EXPECT_STREQ(pp.a.err_text, "msg too long to 65");
}

}  // namespace
