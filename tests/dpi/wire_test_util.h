// Shared pieces of the wire tests: a connection record with the crypto
// layer started, the request of a buffer as bytes, and a reply placed into
// a buffer as the receiving side leaves it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dpi/stmt/dpi_reply_checks.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/wire/msgbuf.h"
#include "peer_codec.h"
#include "qz/crypto.h"
#include "qz/mem.h"

using qzp::bytes;

// The bytes a writer function puts down: a reply body built in place.
inline bytes written_by(const std::function<void(qzp::writer&)>& put) {
  qzp::writer w;
  put(w);
  return w.b;
}

// The crypto layer, started once for the program and stopped at its exit.
inline void start_crypto() {
  static const bool once = [] {
    if (cyt_sys_init(nullptr) != 0) return false;
    std::atexit([] { cyt_sys_destroy(nullptr); });
    return true;
  }();
  ASSERT_TRUE(once) << "libcrypto could not be loaded";
}

// A heap msgbuf (it is 64 KB and more) with its tail freed at the end.
struct test_buf {
  msgbuf* b;
  test_buf() : b(static_cast<msgbuf*>(std::malloc(sizeof(msgbuf)))) { msgbuf_init(b, MSGBUF_KIND_POOL); }
  ~test_buf() {
    msgbuf_free_tail(b);
    std::free(b);
  }
  msgbuf* operator->() { return b; }
  operator msgbuf*() { return b; }
};

// The request in the buffer as one run of bytes.
inline bytes request_bytes(msgbuf* buf) {
  u32 len = 0;
  i32 owned = 0;
  u8* p = msgbuf_gather(buf, &len, &owned);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return {};
  bytes out(p, p + len);
  if (owned != 0) mem_free(dpi_mdl_get_env(), p);
  return out;
}

// Puts reply bytes where the receiving side leaves them: the inline area,
// or a heap buffer for a reply above 32 KB.
inline void put_reply(msgbuf* buf, const bytes& reply) {
  if (reply.size() > MSGBUF_RECV_SIZE) {
    auto* p = static_cast<u8*>(mem_malloc_ex(dpi_mdl_get_env(), static_cast<u32>(reply.size()), __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, reply.data(), reply.size());
    if (buf->recv_buf != msgbuf_recv_area(buf) && buf->recv_heap != MSGBUF_RECV_TAKEN)
      mem_free(dpi_mdl_get_env(), buf->recv_buf);
    buf->recv_buf = p;
    buf->recv_heap = MSGBUF_RECV_HEAP;
  } else {
    if (buf->recv_buf != msgbuf_recv_area(buf) && buf->recv_heap != MSGBUF_RECV_TAKEN)
      mem_free(dpi_mdl_get_env(), buf->recv_buf);
    buf->recv_buf = msgbuf_recv_area(buf);
    buf->recv_heap = 0;
    if (!reply.empty()) std::memcpy(msgbuf_recv_area(buf), reply.data(), reply.size());
  }
  buf->recv_len = static_cast<u32>(reply.size());
}

// The reply with one byte (0) more at its end, its body length grown.
inline bytes one_byte_more(bytes r) {
  r.push_back(0);
  const u32 body = static_cast<u32>(r.size() - MSG_HDR_SIZE);
  std::memcpy(r.data() + 6, &body, 4);
  return r;
}

// The reply followed by a server's status block asking for a switch to
// "h:1", which starts where the reply ends and ends the reply.  Taken
// after each reply's layout; after one stray byte (switch_after of
// one_byte_more), or followed by one more byte (one_byte_more of
// switch_after), it is no part of any layout.
inline bytes switch_after(const bytes& r) {
  return qzp::with_status(r, "SWITCH", std::string("h:1"));
}

struct con_fixture : ::testing::Test {
  dpi_con* con = nullptr;
  test_buf buf;
  void SetUp() override {
    start_crypto();
    dpi_register_reply_checks();
    con = static_cast<dpi_con*>(std::malloc(sizeof(dpi_con)));
    dpi_con_init_defaults(con);
    std::strcpy(con->svr[0].user, "SYSDBA");
    std::strcpy(con->svr[0].pwd, "Sysdba_pw_1");
    std::strcpy(con->svr[0].host, "127.0.0.1");
    con->svr[0].host_port = 5236;
    buf->svr_sel = 0;
  }
  void TearDown() override {
    dpi_con_deinit(con);
    std::free(con);
  }
  // Codes of the connection's diagnostics, in order.
  std::vector<i32> diag_codes() {
    std::vector<i32> out;
    for (u32 i = 1; i <= con->diag.count; ++i) out.push_back(dpi_get_diag_nth_rec(&con->diag, i)->code);
    return out;
  }
  std::string diag_text(u32 n) { return dpi_get_diag_nth_rec(&con->diag, n)->text; }
};
