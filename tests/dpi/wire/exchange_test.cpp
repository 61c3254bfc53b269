// The request and reply exchange on a connection logged in to the test
// peer: size limit, serialisation of threads, the code mapping, malformed
// replies, buffers of an earlier session, asynchronous requests, replies
// that ask for a server change and the -5004 resend.
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "dpi/core_test_util.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/con/dpi_link.h"
#include "dpi/ha/dpi_ha_steps.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_steps.h"
#include "dpi/wire/msgbuf.h"
#include "peer_stmt.h"

namespace {

// A database-link table lookup: its reply, a body of any length, is taken
// whole.
constexpr u16 LINK_TV = 462;

qzp::bytes reply_with(uint16_t cmd, int32_t ret, const qzp::bytes& body = {}) {
  qzp::header h;
  h.cmd = cmd;
  h.ret = ret;
  return qzp::message(h, body);
}

// A reply whose status block holds text and, for "SWITCH", a target.
qzp::bytes status_reply(uint16_t cmd, const std::string& text, const std::string& target) {
  qzp::writer w;
  w.lv32(text);
  if (!target.empty()) w.lv32(target);
  qzp::header h;
  h.cmd = cmd;
  h.status = 64;
  return qzp::message(h, w.b);
}

}  // namespace

struct Exchange : CoreFixture {
  qzp::peer_server* peer = nullptr;
  dpi_con* c = nullptr;
  void SetUp() override {
    CoreFixture::SetUp();
    peer = &start_peer();
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    c = static_cast<dpi_con*>(con);
  }
  // One request of a command and body through the exchange; the reply's
  // return code in *ret.
  i32 send(u16 cmd, u32 body = 0, i32* ret = nullptr) {
    msgbuf* buf = dpi_alloc_con_msgbuf(c);
    const i32 rc = send_in(buf, cmd, body, ret);
    dpi_release_con_msgbuf(c, buf);
    return rc;
  }
  // The same in a buffer of the caller's (the connection's buffer pool is
  // kept under its call lock, which a thread calling the exchange directly
  // does not hold).
  i32 send_in(msgbuf* buf, u16 cmd, u32 body, i32* ret) {
    msgbuf_reset(buf);
    dpi_req_nsimple(buf, cmd, nullptr);
    std::vector<u8> b(body, 0x33);
    msgbuf_write(buf, b.data(), body);
    msgbuf_set_nlen(buf);
    const i32 rc = dpi_msg(c, buf);
    if (ret != nullptr) *ret = rc == 70000 ? msg_get_i32(buf->recv_buf + MSG_HDR_RET) : 0;
    return rc;
  }
  int count(int cmd) {
    int n = 0;
    for (int x : commands(*peer)) n += x == cmd;
    return n;
  }
};

TEST_F(Exchange, ALengthAboveTheLimitIsRefusedWithoutTouchingTheLink) {
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 17, nullptr);
  buf->total_len = MSGBUF_MAX_TOTAL + 1;
  EXPECT_EQ(dpi_msg(c, buf), -70114);
  dpi_release_con_msgbuf(c, buf);
  EXPECT_EQ(count(17), 0);
  EXPECT_EQ(send(17), 70000);  // the link is untouched
  ASSERT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 17, nullptr);
  buf->total_len = MSGBUF_MAX_TOTAL;  // exactly the limit passes the size check
  EXPECT_EQ(dpi_msg(c, buf), -70025);
  dpi_release_con_msgbuf(c, buf);
}

TEST_F(Exchange, TwoThreadsAreSerialisedAndEachGetsItsOwnReply) {
  for (u16 cmd : {14, 17})
    peer->script(cmd, [cmd](qzp::peer_conn&, const qzp::bytes&) { return reply_with(cmd, cmd * 100); });
  std::atomic<int> wrong{0};
  msgbuf* bufs[2] = {dpi_alloc_con_msgbuf(c), dpi_alloc_con_msgbuf(c)};
  auto run = [&](u16 cmd, msgbuf* buf) {
    for (int i = 0; i < 200; ++i) {
      i32 ret = 0;
      if (send_in(buf, cmd, static_cast<u32>(i * 37 % 3000), &ret) != 70000 || ret != cmd * 100) ++wrong;
    }
  };
  std::thread a(run, 14, bufs[0]), b(run, 17, bufs[1]);
  a.join();
  b.join();
  for (msgbuf* buf : bufs) dpi_release_con_msgbuf(c, buf);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CoreFixture, ALostLinkIsANetworkFailureThenTheConnectionIsNotOpen) {
  qzp::peer_options o;
  o.faults.close_after = 2;  // closes right after the LOGIN reply
  auto& p = start_peer(o);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  auto* c = static_cast<dpi_con*>(con);
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 17, nullptr);
  EXPECT_EQ(dpi_msg(c, buf), -70019);
  EXPECT_EQ(c->alive, 0);
  EXPECT_EQ(c->svr[0].cport, nullptr);  // the ports were dropped
  msgbuf_reset(buf);
  dpi_req_nsimple(buf, 17, nullptr);
  EXPECT_EQ(dpi_msg(c, buf), -70025);
  dpi_release_con_msgbuf(c, buf);
}

TEST_F(Exchange, AMalformedReplyIsRefusedAndDropsTheLink) {
  qzp::header h;
  h.cmd = 17;
  h.status = 100;  // a status block past the reply
  peer->script_reply(17, qzp::message(h, {}));
  EXPECT_EQ(send(17), -70101);
  EXPECT_EQ(c->alive, 0);
  EXPECT_EQ(send(17), -70025);
}

// A reply whose frame fails the transport's checks: the transport's code
// becomes the client's, and only a lost link takes the connection down.
TEST_F(CoreFixture, FramingFailuresOfAReplyMapToClientCodes) {
  struct row {
    const char* what;
    int integrity, cpr_mode;
    int32_t cipher, digest;
    i32 code;
    i8 alive_after;
  } rows[] = {
      {"CRC trailer", 1, 0, -1, -1, -70019, 0},
      {"zlib stream", 0, 1, -1, -1, -70069, 1},
      {"digest", 0, 0, 2050, 2304, -70083, 1},
  };
  for (const row& r : rows) {
    qzp::peer_options o;
    o.integrity = r.integrity;
    o.cpr_mode = r.cpr_mode;
    o.cipher_id = r.cipher;
    o.digest_id = r.digest;
    o.faults.bad_tail_from = 3;  // STARTUP and LOGIN go through
    auto& p = start_peer(o);
    p.script_reply(LINK_TV, reply_with(LINK_TV, 0, qzp::bytes(100, 0x61)));
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << r.what << text();
    auto* c = static_cast<dpi_con*>(con);
    msgbuf* buf = dpi_alloc_con_msgbuf(c);
    dpi_req_nsimple(buf, LINK_TV, nullptr);
    EXPECT_EQ(dpi_msg(c, buf), r.code) << r.what;
    EXPECT_EQ(c->alive, r.alive_after) << r.what;
    dpi_release_con_msgbuf(c, buf);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << r.what;
  }
}

TEST_F(Exchange, StatusTextsAndTargetsOverTheirBoundsAreMalformed) {
  peer->script_reply(17, status_reply(17, std::string(129, 's'), ""));
  EXPECT_EQ(send(17), -70101);
}

TEST_F(Exchange, ASwitchTargetOverSixtyFourBytesIsMalformed) {
  peer->script_reply(17, status_reply(17, "SWITCH", std::string(65, 't')));
  EXPECT_EQ(send(17), -70101);
  EXPECT_EQ(c->redirect_asked, 0);
}

TEST_F(Exchange, ABufferOfAnEarlierSessionIsRefused) {
  ASSERT_EQ(dpi_logout(con), DSQL_SUCCESS);
  ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS);
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 17, nullptr);
  buf->login_gen = static_cast<u64>(c->login_gen - 1);  // first sent under the earlier login
  EXPECT_EQ(dpi_msg(c, buf), -70065);
  dpi_release_con_msgbuf(c, buf);
}

TEST_F(Exchange, AnAsynchronousRequestIsPendingUntilItsReplyArrives) {
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  auto* s = static_cast<dpi_stmt*>(stmt);
  std::atomic<bool> go{false};
  peer->script(6, [&](qzp::peer_conn&, const qzp::bytes&) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    qzp::bytes r = reply_with(6, 0);
    r[20] = 158;  // an execute reply names its statement type: an UPDATE
    return r;
  });
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 6, s);
  ASSERT_EQ(dpi_async_msg_send(s, c, buf, 1), 70000);
  EXPECT_EQ(c->async_pending, 1);
  EXPECT_EQ(dpi_async_msg_recv(s, c, buf, 1), 70000);  // nothing to read yet
  EXPECT_EQ(c->async_pending, 1);
  msgbuf* other = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(other, 6, s);
  EXPECT_EQ(dpi_async_msg_send(s, c, other, 1), -70118);
  dpi_release_con_msgbuf(c, other);
  // A synchronous request meanwhile would read the pending request's
  // reply as its own: it is refused before anything is sent, on both
  // exchanges.
  const int sent = count(17);
  EXPECT_EQ(send(17), -70118);
  qzp::header h17;
  h17.cmd = 17;
  qzp::bytes raw = qzp::message(h17, {});
  raw.resize(raw.size() + 4);
  std::vector<u8> area(0x8000);
  u8* reply = area.data();
  u32 reply_len = 0;
  EXPECT_EQ(dpi_msg_direct(c, raw.data(), static_cast<u32>(raw.size() - 4), &reply, &reply_len), -70118);
  EXPECT_EQ(count(17), sent);
  EXPECT_EQ(c->async_pending, 1);
  EXPECT_EQ(dpi_free_con(con), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70026});
  go = true;
  for (int i = 0; i < 2000 && c->async_pending != 0; ++i) {
    EXPECT_EQ(dpi_async_msg_recv(s, c, buf, 1), 70000);
    if (c->async_pending != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(c->async_pending, 0);
  EXPECT_EQ(s->async_fid, 0);
  dpi_release_con_msgbuf(c, buf);
}

TEST_F(Exchange, ASwitchReplyRedirectsTheNextRequest) {
  peer->script_reply(17, status_reply(17, "switch", "127.0.0.1:1"));
  EXPECT_EQ(send(17), 70000);
  EXPECT_EQ(c->redirect_asked, 1);
  EXPECT_STREQ(c->redirect_target, "127.0.0.1:1");
  // Nothing listens at the target: the move fails with the connect's
  // code before the request is sent, and the link stays down.
  EXPECT_EQ(send(14), -70028);
  EXPECT_EQ(count(14), 0);
  EXPECT_EQ(send(14), -70025);
}

// The codes of an accepted STARTUP and LOGIN mean nothing in the reply to
// another request that runs no statement: its "SWITCH" is acted on.
TEST_F(Exchange, ASwitchIsReadWhateverCodeTheReplyCarries) {
  for (uint16_t code : {0, 17, 163, 228}) {
    peer->script_reply(17, status_reply(code, "switch", "127.0.0.1:1"));
    c->redirect_asked = 0;
    EXPECT_EQ(send(17), 70000) << code;
    EXPECT_EQ(c->redirect_asked, 1) << code;
  }
  c->redirect_asked = 0;
}

TEST_F(Exchange, AMovedSessionNamesItsTarget) {
  qzp::writer w;
  // The target is a loopback port nothing listens on: the switch tries it
  // (and only it) and gives up.
  const int moved_port = refused_port();
  qzp::put_err_record(w, "", "", "", "session moved_127.0.0.1:" + std::to_string(moved_port));
  peer->script_reply(17, qzp::message([] {
                       qzp::header h;
                       h.cmd = 17;
                       h.ret = -613;
                       return h;
                     }(),
                                      w.b));
  c->auto_reconnect = 1;
  EXPECT_EQ(send(17), -70066);
  EXPECT_STREQ(c->moved_target.host, "127.0.0.1");
  EXPECT_EQ(c->moved_target.port, moved_port);
  EXPECT_EQ(c->alive, 0);
}

TEST_F(Exchange, Reply5004IsSentAgainOnceWithTheBatchErrorByte) {
  int n = 0;
  peer->script(13, [&n](qzp::peer_conn&, const qzp::bytes&) {
    qzp::header h;
    h.cmd = 13;
    h.ret = ++n == 1 ? -5004 : 0;
    h.put_u16(20, 159);
    qzp::writer w;
    if (h.ret < 0) qzp::put_err_record(w, "", "", "", "again");
    return qzp::message(h, w.b);
  });
  c->msg_validate = 0;
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  auto* s = static_cast<dpi_stmt*>(stmt);
  s->ign_bp_err = 1;
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 13, s);
  EXPECT_EQ(dpi_msg(c, buf), 70000);
  EXPECT_EQ(msg_get_i32(buf->recv_buf + MSG_HDR_RET), 0);
  dpi_release_con_msgbuf(c, buf);
  const auto reqs = peer->requests();
  std::vector<qzp::bytes> execs;
  for (const auto& r : reqs)
    if ((r[4] | (r[5] << 8)) == 13) execs.push_back(r);
  ASSERT_EQ(execs.size(), 2u);
  EXPECT_EQ(execs[0][49], 0);
  EXPECT_EQ(execs[1][49], 0x81);
  n = -10;  // every reply -5004 now: sent twice, then the reply stands
  buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, 13, s);
  EXPECT_EQ(dpi_msg(c, buf), 70000);
  dpi_release_con_msgbuf(c, buf);
}

TEST_F(Exchange, TheKeepAliveAndTheDirectExchange) {
  EXPECT_EQ(dpi_con_is_active(c), 1);
  qzp::header h;
  h.cmd = 17;
  qzp::bytes msg = qzp::message(h, qzp::bytes(100, 7));
  msg.resize(msg.size() + 4);
  u8 area[0x8000];
  u8* reply = area;
  u32 len = 0;
  EXPECT_EQ(dpi_msg_direct(c, msg.data(), static_cast<u32>(msg.size() - 4), &reply, &len), 70000);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(reply, area);
  msg[6] = 200;  // a length that disagrees with the bytes given
  EXPECT_EQ(dpi_msg_direct(c, msg.data(), static_cast<u32>(msg.size() - 4), &reply, &len), -70101);
  ASSERT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_con_is_active(c), 0);
  EXPECT_EQ(dpi_msg_direct(c, msg.data(), 64, &reply, &len), -70025);
}

// Without the failover room's steps (before library start installs them,
// or put back to the defaults) the exchange skips them: a request the
// server asked to redirect, a plain one and a direct one go out and come
// back on the same link.
TEST_F(Exchange, TheDefaultStepsSkipTheRedirectTheReplayAndTheLivenessWait) {
  struct Reinstall {
    ~Reinstall() { dpi_ha_install_exchange_steps(); }
  } reinstall;
  dpi_exchange_steps_set(nullptr);
  ASSERT_NE(dpi_exchange_steps_get(), nullptr);
  c->redirect_asked = 1;
  EXPECT_EQ(send(17), 70000);
  c->redirect_asked = 0;
  EXPECT_EQ(send(14, 3000), 70000);
  qzp::header h;
  h.cmd = 17;
  qzp::bytes msg = qzp::message(h, {});
  msg.resize(msg.size() + 4);
  u8 area[0x8000];
  u8* reply = area;
  u32 len = 0;
  EXPECT_EQ(dpi_msg_direct(c, msg.data(), static_cast<u32>(msg.size() - 4), &reply, &len), 70000);
  EXPECT_EQ(count(17), 2);
  EXPECT_EQ(dpi_con_is_active(c), 1);
}

namespace {

// A compressed frame of command 17 whose body inflates to n zero bytes
// (deflated as a stream, so the test never holds the n bytes itself).
qzp::bytes compressed_zeros(uint32_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 16);
  qzp::bytes stream;
  for (uint32_t left = n;;) {
    const uint32_t take = left < zeros.size() ? left : static_cast<uint32_t>(zeros.size());
    z.next_in = zeros.data();
    z.avail_in = take;
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      stream.insert(stream.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  qzp::header h;
  h.cmd = 17;
  qzp::writer w;
  w.u32(n).raw(stream);
  qzp::bytes msg = qzp::message(h, w.b);
  msg[18] = 1;
  msg[19] = qzp::check_byte(msg);
  return msg;
}

// The process's resident and peak resident kilobytes; the peak starts
// over from the resident size after reset_peak().
long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}
bool reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return static_cast<bool>(f.flush());
}

}  // namespace

// A compressed reply inflates straight into the one buffer the exchange
// hands back: a 64 MiB reply raises the peak by the reply and a small
// constant, not by twice the reply.
TEST_F(CoreFixture, ACompressedReplyIsInflatedIntoOneBuffer) {
  constexpr uint32_t N = 64u << 20;
  qzp::peer_options o;
  o.cpr_mode = 1;
  o.faults.raw_reply = compressed_zeros(N);
  o.faults.raw_reply_at = 3;  // after STARTUP and LOGIN
  ASSERT_LT(o.faults.raw_reply.size(), 1u << 20);
  auto& p = start_peer(o);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  auto* c = static_cast<dpi_con*>(con);
  msgbuf* buf = dpi_alloc_con_msgbuf(c);
  dpi_req_nsimple(buf, LINK_TV, nullptr);
  if (!reset_peak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  const long before = status_kb("VmRSS:");
  ASSERT_EQ(dpi_msg(c, buf), DPI_SUCCESS);
  const long peak = status_kb("VmHWM:");
  ASSERT_EQ(buf->recv_len, 64 + N);
  EXPECT_EQ(buf->recv_buf[64 + N / 2], 0);
  dpi_release_con_msgbuf(c, buf);
  EXPECT_LT(peak - before, static_cast<long>((N + (16u << 20)) / 1024)) << "KB above the resident size";
}

namespace {

// A deflate stream fed in pieces, so that a test never holds a large
// reply's bytes whole.
struct deflater {
  z_stream z{};
  qzp::bytes out;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(1 << 16);
  deflater() { EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK); }
  ~deflater() { deflateEnd(&z); }
  void add(const uint8_t* p, size_t n, bool last) {
    z.next_in = const_cast<uint8_t*>(p);
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      const int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
      if (last ? rc == Z_STREAM_END : z.avail_out != 0) break;
    }
  }
};

}  // namespace

// A SELECT whose compressed reply inflates to 64 MiB of rows: the cursor
// keeps its rows in the reply the exchange inflated instead of copying them,
// so the peak rises by the reply and a small constant, not twice the reply;
// the rows read back whole.
TEST_F(CoreFixture, ACompressedSelectHoldsItsRowsOnce) {
  constexpr uint32_t ROWS = 2176, W = 32000;
  qzp::exec_reply r;
  r.stmt_type = 160;
  r.cols = 1;
  r.rows = ROWS;
  r.rows_in_reply = ROWS;
  qzp::desc_rec col;
  col.type = 2;
  col.prec = W;
  col.name = "V";
  qzp::writer d;
  qzp::put_desc(d, col);
  r.part = d.b;
  const qzp::bytes head = qzp::encode_exec_reply(r);
  deflater z;
  z.add(head.data() + 64, head.size() - 64, false);
  uint64_t body = head.size() - 64;
  for (uint32_t k = 0; k < ROWS; ++k) {
    const std::vector<std::vector<std::optional<qzp::bytes>>> one{{qzp::bytes(W, static_cast<uint8_t>('a' + k % 26))}};
    qzp::rows_opt o;
    o.rowid_base = k + 1;
    const qzp::bytes rec = qzp::encode_rows(one, o);
    body += rec.size();
    z.add(rec.data(), rec.size(), k + 1 == ROWS);
  }
  ASSERT_GT(body, 64u << 20);
  qzp::writer w;
  w.u32(static_cast<uint32_t>(body)).raw(z.out);
  qzp::bytes msg(64 + w.b.size());
  std::memcpy(msg.data(), head.data(), 64);
  std::memcpy(msg.data() + 64, w.b.data(), w.b.size());
  const uint32_t n = static_cast<uint32_t>(w.b.size());
  std::memcpy(msg.data() + 6, &n, 4);
  msg[18] = 1;
  msg[19] = qzp::check_byte(msg);
  qzp::peer_options o;
  o.cpr_mode = 1;
  o.faults.raw_reply = msg;
  o.faults.raw_reply_at = 4;  // after STARTUP, LOGIN and the statement's allocation
  auto& p = start_peer(o);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  dhstmt st = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &st), DSQL_SUCCESS);
  if (!reset_peak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  const long before = status_kb("VmRSS:");
  ASSERT_EQ(dpi_exec_direct(st, (sdbyte*)"SELECT v FROM t"), DSQL_SUCCESS);
  const long peak = status_kb("VmHWM:");
  EXPECT_LT(peak - before, static_cast<long>((body + (16u << 20)) / 1024)) << "KB above the resident size";
  std::vector<char> v(W + 1);
  for (uint32_t k = 0; k < ROWS; ++k) {
    ulength got = 0;
    ASSERT_EQ(dpi_fetch(st, &got), DSQL_SUCCESS) << k;
    if (k % 511 != 0 && k + 1 != ROWS) continue;
    slength ind = 0;
    ASSERT_EQ(dpi_get_data(st, 1, DSQL_C_NCHAR, v.data(), static_cast<slength>(v.size()), &ind), DSQL_SUCCESS) << k;
    ASSERT_EQ(ind, static_cast<slength>(W)) << k;
    EXPECT_EQ(v[0], static_cast<char>('a' + k % 26));
    EXPECT_EQ(v[W - 1], static_cast<char>('a' + k % 26));
  }
  dpi_free_stmt(st);
}
