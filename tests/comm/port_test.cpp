// The port and the socket operations: defaults, the operation table per
// kind, one-way closing, the "no socket" answers, socket options read back
// from the kernel, the handle form, the dispatch's edge cases and the local
// peer test.
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>

#include "qz/vioudp.h"
#include "comm_test_util.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

TEST(Port, FreshPortHasTheDefaults) {
  comm_port p;
  // The 0x5A fill leaves garbage in every field, so the zeros and nulls checked below prove that
  // comm_port_init wrote them and did not just find zeroed stack memory.
  std::memset(&p, 0x5A, sizeof p);
  comm_port_init(&p);
  EXPECT_EQ(p.tag, COMM_PORT_TAG);
  EXPECT_EQ(p.connect_timeout_ms, 5000u);
  EXPECT_EQ(p.cipher_id, -1);
  EXPECT_EQ(p.digest_id, -1);
  EXPECT_EQ(p.cpr_mode, 0);
  EXPECT_EQ(p.cpr_alg, 255);
  EXPECT_EQ(p.integrity_mode, 0);
  EXPECT_EQ(p.report_errors, 1);
  EXPECT_EQ(p.crypt_buf, nullptr);
  EXPECT_EQ(p.cpr_buf, nullptr);
  EXPECT_EQ(p.tls, nullptr);
  EXPECT_EQ(p.crypto_session, nullptr);
  // Descriptor 0 means "no socket" in this code: a fresh port has it and viosocket_close puts it
  // back.
  EXPECT_EQ(p.vio.fd, 0);
  EXPECT_EQ(p.vio.kind, VIO_KIND_TCP);
  EXPECT_EQ(p.err_code, 0);
  EXPECT_STREQ(p.err_text, "");
  EXPECT_EQ(p.send_count, 0);
  for (u8 b : p.session_key) EXPECT_EQ(b, 0);

  comm_port_init_with_ack_timeout(&p, 7);
  EXPECT_EQ(p.ack_timeout_s, 7u);
  comm_port_init2(&p, VIO_KIND_UNIX, 1);
  EXPECT_EQ(p.stats_on, 1);
  EXPECT_EQ(p.vio.kind, VIO_KIND_UNIX);
  // The -1 reads back as 255, the same value a fresh port holds.
  comm_port_set_msg_cpr(&p, 0, -1);
  EXPECT_EQ(p.cpr_alg, 255);
}

// The eleven slots qz_vio_reset installs for each kind.
TEST(Port, ResetFillsTheSlotsOfEachKind) {
  struct Row {
    i32 kind;
    // Held as untyped pointers because the slots have different signatures. The order must match
    // the got array below, as the comparison goes by index.
    const void* slots[11];
  };
  // Marks a slot the kind leaves empty. Kind 6 has no keep-alive, no-delay or linger entry, so
  // code calling through the table has to test those for null first.
  const void* n = nullptr;
  const Row rows[] = {
      {0, {(void*)viosocket_errno, (void*)viosocket_recv, (void*)viosocket_peek, (void*)viosocket_send,
           (void*)viosocket_setkeepalive, (void*)viosocket_setnodelay, (void*)viosocket_peer_addr,
           (void*)viosocket_close, (void*)viosocket_settimeout, (void*)viosocket_free, (void*)viosocket_reset_linger}},
      {6, {(void*)viosocket_errno, (void*)viosocket_recv, (void*)viosocket_peek, (void*)viosocket_send, n, n,
           (void*)viounixsocket_peer_addr, (void*)viosocket_close, (void*)viounixsocket_settimeout,
           (void*)viosocket_free, n}},
      {1, {(void*)vio_ssl_errno, (void*)vio_ssl_recv, (void*)vio_ssl_peek, (void*)vio_ssl_send,
           (void*)vio_ssl_setkeepalive, (void*)vio_ssl_setnodelay, (void*)vio_ssl_peer_addr, (void*)vio_ssl_close,
           (void*)vio_ssl_settimeout, (void*)vio_ssl_free, (void*)vio_ssl_reset_linger}},
  };
  for (const Row& r : rows) {
    comm_port p;
    comm_port_init_low(&p, r.kind);
    const void* got[11] = {(void*)p.vio.ops.vio_errno, (void*)p.vio.ops.recv, (void*)p.vio.ops.peek,
                           (void*)p.vio.ops.send, (void*)p.vio.ops.setkeepalive, (void*)p.vio.ops.setnodelay,
                           (void*)p.vio.ops.peer_addr, (void*)p.vio.ops.close, (void*)p.vio.ops.settimeout,
                           (void*)p.vio.ops.free, (void*)p.vio.ops.reset_linger};
    // The message names the row and slot, since a bare pointer mismatch would not tell which
    // operation is wrong.
    for (int i = 0; i < 11; i++) EXPECT_EQ(got[i], r.slots[i]) << "kind " << r.kind << " slot " << i;
    EXPECT_EQ(p.vio.kind_copy, r.kind);
  }
  // Kinds 2 and 3 take the socket operations; kind 4 has its own no-op
  // option setters; kinds 5 and 7 fail their transfers cleanly.
  for (i32 k : {2, 3}) {
    comm_port p;
    comm_port_init_low(&p, k);
    EXPECT_EQ(p.vio.ops.recv, viosocket_recv);
    EXPECT_EQ(p.vio.ops.reset_linger, viosocket_reset_linger);
    EXPECT_EQ(p.ipc != nullptr, k == VIO_KIND_IPC);  // the IPC record of kind 2
    comm_port_deinit(nullptr, &p);
  }
  comm_port u;
  comm_port_init_low(&u, VIO_KIND_UDP);
  EXPECT_EQ(u.vio.ops.recv, viosocket_recv);
  EXPECT_EQ(u.vio.ops.setkeepalive, vioudp_setkeepalive);
  EXPECT_EQ(u.vio.ops.setnodelay, vioudp_setnodelay);
  EXPECT_EQ(u.vio.ops.reset_linger, vioudp_reset_linger);
  // These return 0 on a port that was never given a socket, where the viosocket versions return -1
  // in the same state.
  EXPECT_EQ(u.vio.ops.setkeepalive(&u.vio, 1), 0);
  EXPECT_EQ(u.vio.ops.setnodelay(&u.vio), 0);
  EXPECT_EQ(u.vio.ops.reset_linger(&u.vio), 0);
  for (i32 k : {5, 7}) {
    comm_port p;
    comm_port_init_low(&p, k);
    u8 b[4];
    // Cleared so that the ENOTCONN checked below must come from this receive and not from an
    // earlier call.
    errno = 0;
    EXPECT_EQ(p.vio.ops.recv(&p.vio, b, 4), -1);
    // An RDMA port without a connection is not connected.
    if (k == VIO_KIND_RDMA) {
      EXPECT_EQ(errno, ENOTCONN);
    }
  }
}

// A fresh port has descriptor 0, which POSIX also uses for standard input, so each call must treat
// it as "no socket" and not act on it. The answers differ by call: transfers and option setters
// give -1, the peer address calls give 1, and the poll gives EC_CONNECTION_EXCEPTION.
TEST(Socket, NoDescriptorFailsEveryOperation) {
  comm_port p;
  comm_port_init(&p);
  vio_obj* v = &p.vio;
  u8 b[8];
  char text[COMM_PEER_IP_SIZE];
  u16 port = 0;
  EXPECT_EQ(viosocket_recv(v, b, 8), -1);
  EXPECT_EQ(viosocket_peek(v, b, 8), -1);
  EXPECT_EQ(viosocket_send(v, b, 8), -1);
  EXPECT_EQ(viosocket_setnodelay(v), -1);
  EXPECT_EQ(viosocket_setkeepalive(v, 1), -1);
  EXPECT_EQ(viosocket_reset_linger(v), -1);
  EXPECT_EQ(viosocket_set_tcp_ack_timeout(v, 3), -1);
  EXPECT_EQ(viosocket_peer_addr(v, text, &port, 0), 1);
  EXPECT_EQ(viosocket_poll(v, 0, 1), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(viounixsocket_peer_addr(v, text, &port, 0), 1);
}

TEST(Socket, ClosingIsOneWay) {
  PortPair pp;
  // Saved first, because the close resets the port's own copy to 0 and the kernel check below
  // needs the old number.
  int fd = port_fd(pp.a);
  EXPECT_EQ(viosocket_close(&pp.a.vio), 0);
  EXPECT_EQ(pp.a.vio.kind, VIO_KIND_CLOSED);
  EXPECT_EQ(pp.a.vio.fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is gone
  // A second close succeeds and does nothing more, so clean-up paths may close a port that is
  // already closed.
  EXPECT_EQ(viosocket_close(&pp.a.vio), 0);
  bytes m = make_msg(7, bytes(10, 1));
  // The message calls report a closed port with EC_CONNECTION_EXCEPTION, not with the -1 of the
  // socket calls beneath them.
  EXPECT_EQ(comm_msg_send(&pp.env, &pp.a, m.data(), 74), EC_CONNECTION_EXCEPTION);
  u8* buf = m.data();
  u32 len = 0;
  EXPECT_EQ(comm_msg_recv(&pp.env, &pp.a, &len, &buf, 64 + 14), EC_CONNECTION_EXCEPTION);
  u32 got = 0;
  EXPECT_EQ(comm_msg_peek(&pp.a, &got, m.data(), 8, 0), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(comm_server_disconnect_port(&pp.a), 1);
  EXPECT_EQ(comm_check_port_closed(&pp.a), 1);
}

// Reads one integer option. The result of getsockopt is not checked: on failure v stays -1, which
// no caller here expects, so the comparison fails.
int get_int_opt(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  getsockopt(fd, level, name, &v, &len);
  return v;
}

TEST(Socket, OptionsReadBack) {
  TcpPair tp;
  int fd = port_fd(tp.client);
  // The connect set them: no delay, linger 0, keep-alive 5 s / 3 s / 5.
  EXPECT_EQ(get_int_opt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  linger lg{};
  socklen_t len = sizeof lg;
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len);
  EXPECT_EQ(lg.l_onoff, 1);
  // Linger on with a time of 0 makes a TCP close drop the connection with a reset instead of the
  // normal shutdown; the viosocket_reset_linger call below switches that off.
  EXPECT_EQ(lg.l_linger, 0);
  EXPECT_EQ(get_int_opt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(get_int_opt(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(get_int_opt(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(get_int_opt(fd, IPPROTO_TCP, TCP_KEEPCNT), 5);
  // The connect time-out stays as the send time-out.
  EXPECT_EQ(tp.client.vio.snd_timeout_ms, 5000u);

  vio_obj* v = &tp.client.vio;
  EXPECT_EQ(viosocket_reset_linger(v), 0);
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len);
  EXPECT_EQ(lg.l_onoff, 0);
  EXPECT_EQ(viosocket_setkeepalive(v, 0), 0);
  EXPECT_EQ(get_int_opt(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
  // The argument is in seconds and the kernel option in milliseconds, so 7 reads back as 7000.
  EXPECT_EQ(viosocket_set_tcp_ack_timeout(v, 7), 0);
  EXPECT_EQ(get_int_opt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 7000);

  // The second argument picks the direction, 0 for receive and 1 for send, and the third is in
  // milliseconds: 1500 becomes 1 s plus 500000 microseconds.
  EXPECT_EQ(viosocket_settimeout(v, 0, 1500), 0);
  timeval tv{};
  // getsockopt takes len as the buffer size, and it still holds the size of the linger struct.
  // Without the reset a larger timeval would come back cut short.
  len = sizeof tv;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
  EXPECT_EQ(v->rcv_timeout_ms, 1500u);
  EXPECT_EQ(viosocket_settimeout(v, 0, 0), 0);  // 0 switches it off and is recorded
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
  EXPECT_EQ(v->rcv_timeout_ms, 0u);
  EXPECT_EQ(viosocket_settimeout(v, 1, 2000), 0);
  getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(v->snd_timeout_ms, 2000u);

  // Takes the bare descriptor, not the port, and has to change O_NONBLOCK in both directions.
  EXPECT_EQ(viosocket_set_nonblock(fd, 1), 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(viosocket_set_nonblock(fd, 0), 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

  // A failed option keeps the recorded time-out.
  SysfnGuard g;
  // The socket layer calls the system through this table, so replacing the entry makes a healthy
  // socket refuse its options.
  g_comm_sysfn.setsockopt = [](int, int, int, const void*, socklen_t) {
    errno = EINVAL;
    return -1;
  };
  // The recorded value may change only after the kernel accepts the new one: 900 is refused, so
  // the 2000 set above stays.
  EXPECT_LT(viosocket_settimeout(v, 1, 900), 0);
  EXPECT_EQ(v->snd_timeout_ms, 2000u);
  EXPECT_EQ(viosocket_setnodelay(v), -1);
}

TEST(Socket, PollPeerAddressAndPeek) {
  TcpPair tp;
  vio_obj* v = &tp.client.vio;
  u32 t0 = qz_get_tick_count();
  // With nothing to read the poll waits and returns 100; once bytes are there it returns 0, as
  // checked further down.
  EXPECT_EQ(viosocket_poll(v, 0, 20), 100);
  // Asks for 15 ms and not the full 20, which leaves room for a coarse tick counter.
  EXPECT_GE(qz_get_tick_count_interval(t0, qz_get_tick_count()), 15u);
  char text[COMM_PEER_IP_SIZE];
  u16 port = 0;
  EXPECT_EQ(viosocket_peer_addr(v, text, &port, 0), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_STREQ(v->peer_ip, "127.0.0.1");
  EXPECT_EQ(port, tp.l.port);
  u8 x[3] = {1, 2, 3};
  write_raw(port_fd(tp.server), x, 3);
  EXPECT_EQ(viosocket_poll(v, 1, 0), 0);
  u8 b[8];
  // Eight bytes are asked for and three are there: a short count is a normal result, not an error.
  EXPECT_EQ(viosocket_peek(v, b, 8), 3);
  EXPECT_EQ(viosocket_recv(v, b, 8), 3);  // the peek consumed nothing
  EXPECT_EQ(viosocket_peek(v, b, 8), -1);  // never waits
  EXPECT_EQ(errno, EAGAIN);
  // An open connection with no data must not be taken for a closed one, although the peek just
  // above returned -1 for it.
  EXPECT_EQ(comm_check_port_closed(&tp.client), 0);
  comm_server_disconnect_port(&tp.server);
  // The check also acts: on finding the peer gone it closes this side, which is why the kind
  // changes.
  EXPECT_EQ(comm_check_port_closed(&tp.client), 1);
  EXPECT_EQ(tp.client.vio.kind, VIO_KIND_CLOSED);
}

TEST(Port, LocalPeerTest) {
  TcpPair tp;
  EXPECT_EQ(comm_port_get_local_flag(&tp.client), 0u);
  comm_port_set_local_flag(&tp.client);
  EXPECT_EQ(comm_port_get_local_flag(&tp.client), 1u);
  EXPECT_EQ(tp.client.peer_port, tp.l.port);

  // "::ffff:127.0.0.1" is local without asking for the own address.
  SysfnGuard g;
  g_comm_sysfn.getpeername = [](int, sockaddr* sa, socklen_t* len) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6.sin6_addr);
    // Writes a whole sockaddr_in6, which is larger than a plain sockaddr, so the caller has to
    // pass a buffer big enough for IPv6.
    std::memcpy(sa, &in6, sizeof in6);
    *len = sizeof in6;
    return 0;
  };
  g_comm_sysfn.getsockname = [](int, sockaddr*, socklen_t*) -> int {
    ADD_FAILURE() << "getsockname called";
    return -1;
  };
  comm_port p;
  comm_port_init(&p);
  // 99 only has to be non-zero so that the port counts as having a socket; the addresses come from
  // the replaced calls.
  qz_vio_setsocket(&p.vio, 99);
  comm_port_set_local_flag(&p);
  EXPECT_EQ(p.vio.local, 1u);
  // Another address that differs from the own one leaves the flag.
  g_comm_sysfn.getpeername = [](int, sockaddr* sa, socklen_t* len) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, "10.9.8.7", &in.sin_addr);
    std::memcpy(sa, &in, sizeof in);
    *len = sizeof in;
    return 0;
  };
  g_comm_sysfn.getsockname = [](int, sockaddr* sa, socklen_t* len) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, "10.9.8.6", &in.sin_addr);
    std::memcpy(sa, &in, sizeof in);
    *len = sizeof in;
    return 0;
  };
  // A new port is needed, because the flag of p is already 1 and would hide a call that leaves the
  // flag alone.
  comm_port q;
  comm_port_init(&q);
  qz_vio_setsocket(&q.vio, 99);
  comm_port_set_local_flag(&q);
  EXPECT_EQ(q.vio.local, 0u);
}

TEST(Port, DispatchEdgeCases) {
  qzenv env = qz_test::make_env();
  EXPECT_EQ(comm_server_connect_port_low(&env, nullptr, "x", 1, 1, 0, 0, 0, nullptr), 0);
  comm_port p;
  comm_port_init_low(&p, VIO_KIND_CLOSED);
  EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", 1), 0);
  // Connecting a port of the closed kind fails without recording an error, unlike the failures
  // below.
  EXPECT_EQ(p.err_code, 0);
  EXPECT_EQ(comm_server_disconnect_port(&p), 1);
  // RDMA without its libraries (or context): the connect fails, port closed.
  comm_port_init_low(&p, VIO_KIND_RDMA);
  EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", 1), 0);
  EXPECT_EQ(p.err_code, COMM_ERR_CONNECT);
  EXPECT_EQ(p.vio.kind, VIO_KIND_CLOSED);
  // IPC without a listener under the key directory.
  comm_port_init_low(&p, VIO_KIND_IPC);
  ASSERT_NE(p.ipc, nullptr);
  EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", 1), 0);
  EXPECT_EQ(p.err_code, COMM_ERR_CONNECT);
  // Init also runs on uninitialised ports in these tests, so it cannot release what an earlier use
  // left behind. A port that holds an IPC record must go through deinit before it is set up again.
  comm_port_deinit(&env, &p);
  // A reliable-UDP port without its state (never set up) cannot connect.
  comm_port_init_low(&p, VIO_KIND_UDP);
  EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", 1), 0);
  EXPECT_EQ(p.err_code, EINVAL);
  comm_port_deinit(&env, &p);
  comm_port_init_low(&p, VIO_KIND_IPC);
  EXPECT_EQ(comm_server_disconnect_port(&p), 1);
  u8 m[64] = {};
  u32 len = 0;
  u8* buf = m;
  EXPECT_EQ(comm_msg_send(&env, &p, m, 64), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(comm_msg_recv(&env, &p, &len, &buf, 64), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(comm_msg_peek(&p, &len, m, 8, 0), -1);
  // A kind that none of the set-ups here use: receive now gives -1 where the IPC port gave
  // EC_CONNECTION_EXCEPTION.
  p.vio.kind = 9;
  EXPECT_EQ(comm_msg_recv(&env, &p, &len, &buf, 64), -1);
  EXPECT_EQ(comm_msg_peek(&p, &len, m, 8, 0), -1);
  EXPECT_EQ(comm_port_is_rdma(&p), 0);

  comm_set_global_comm_encrypt_id(42);
  EXPECT_EQ(comm_get_global_comm_encrypt_id(), 42);
  // The id is global to the process, so 0 is put back for the tests that run later.
  comm_set_global_comm_encrypt_id(0);
  EXPECT_EQ(comm_xmal_ep2ap_conn_process_low(nullptr, &p, nullptr), -1);
  // Restores the kind the port was set up with, so that deinit does not meet the made-up 9.
  p.vio.kind = VIO_KIND_IPC;
  comm_port_deinit(&env, &p);
}

TEST(Port, FreePluginSessionNeedsAName) {
  comm_port p;
  comm_port_init(&p);
  // Its address stands in for a session and is only compared. It lies on the stack, so nothing may
  // free it or read it as a session.
  int marker = 0;
  p.crypto_session = &marker;
  comm_port_free_psess(&p, "");
  EXPECT_EQ(p.crypto_session, &marker);
  comm_port_free_psess(&p, nullptr);
  comm_port_free_psess(&p, "NO_SUCH_ENGINE");  // no plug-in of that name: kept
  EXPECT_EQ(p.crypto_session, &marker);
}

// The handle form through a memory object's allocator, and its refusal
// when memory runs out.
struct CountingObj {
  rt_memobj obj{};
  // Counts attempts, the refused one included.
  int allocs = 0;
  int frees = 0;
  int fail_at = -1;  // the n-th allocation (from 0) fails
};

void* counting_alloc(qzenv*, void* ctx, u64 size, const char*, i32) {
  auto* c = static_cast<CountingObj*>(ctx);
  // Compares the count before raising it, so with fail_at 1 the first call (0) succeeds and the
  // second (1) fails. With -1 no call matches.
  if (c->allocs++ == c->fail_at) return nullptr;
  return std::malloc(size);
}
i32 counting_free(qzenv*, void* ctx, void* p) {
  static_cast<CountingObj*>(ctx)->frees++;
  std::free(p);
  return 0;
}

TEST(Port, HandleCreateAndDestroy) {
  qzenv env = qz_test::make_env();
  // The runs are: no failure, the first allocation fails, the second fails. Create makes two
  // allocations, so this covers each point where it can run out of memory.
  for (int fail_at : {-1, 0, 1}) {
    CountingObj c;
    c.obj.alloc = counting_alloc;
    c.obj.free = counting_free;
    // The allocator gets back only ctx, so it must point at the counting object itself.
    c.obj.ctx = &c;
    c.fail_at = fail_at;
    // Starts as a non-null junk value, so the null expected after a failure proves that create
    // cleared the output.
    comm_hdl* h = reinterpret_cast<comm_hdl*>(1);
    i32 r = comm_hdl_create(&env, &c.obj, &h);
    if (fail_at >= 0) {
      EXPECT_EQ(r, EC_OUT_OF_MEMORY);
      EXPECT_EQ(h, nullptr);
      // The refused attempt counts in allocs but needs no free: fail_at 0 gives 1 attempt and 0
      // frees, fail_at 1 gives 2 attempts and 1 free.
      EXPECT_EQ(c.frees, c.allocs - 1);  // nothing kept
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(h->port->tag, COMM_PORT_TAG);
    EXPECT_EQ(h->port->vio.kind, VIO_KIND_TCP);
    comm_hdl_destory(&env, &c.obj, h);
    // Both blocks must go back through the same memory object that supplied them.
    EXPECT_EQ(c.frees, 2);
  }
}

}  // namespace
