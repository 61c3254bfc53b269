// The TLS transport operations of a kind-1 port, the client handshake that
// switches a connected TCP port to them, and the login's check of the
// server certificate's dates.
//
// A want-read or want-write is tried again only until the transport's
// time-out of the direction: a server that stops answering cannot hold the
// client forever when the caller asked for a time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>

#include <cerrno>

#include "comm/vio_ssl.h"
#include "elog/tick.h"

namespace {

enum class io_kind { READ, PEEK, WRITE };

// Runs one read, peek or write, repeating it while the library asks to wait. A result of 0 or more
// goes straight to the caller, so a count below len is possible. -1 comes with errno set: EBADF
// without a connection or a loaded library, EAGAIN once the time-out is used up, else the code
// from SSL_get_error.
i32 ssl_io(vio_obj* vio, void* buf, u32 len, io_kind kind) {
  void* conn = vio->tls_conn;
  if (conn == nullptr || g_ssl.ssl == nullptr) {
    errno = EBADF;
    return -1;
  }
  // The library takes lengths as int, so a request of 0x80000000 bytes is cut to 0x7FFFFFFF; the
  // caller sees the smaller count and must ask again for the rest.
  int n = len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len);
  u32 limit = kind == io_kind::WRITE ? vio->snd_timeout_ms : vio->rcv_timeout_ms;
  u32 start = qz_get_tick_count();
  for (;;) {
    int r = kind == io_kind::READ   ? g_ssl.ssl_read(conn, buf, n)
            : kind == io_kind::PEEK ? g_ssl.ssl_peek(conn, buf, n)
                                    : g_ssl.ssl_write(conn, buf, n);
    if (r >= 0) return r;
    int e = g_ssl.ssl_get_error(conn, r);
    if (e != ossl::ERROR_WANT_READ && e != ossl::ERROR_WANT_WRITE) {
      errno = e;
      return -1;
    }
    // Tested only after an attempt has failed, so even a limit of 1 ms gets one try. A limit of 0
    // leaves the loop unbounded.
    if (limit != 0 && qz_get_tick_count_interval(start, qz_get_tick_count()) >= limit) {
      errno = EAGAIN;
      return -1;
    }
    sched_yield();
  }
}

int sock_opt(vio_obj* vio, int level, int name, int value) {
  return g_comm_sysfn.setsockopt(static_cast<int>(vio->fd), level, name, &value, sizeof value);
}

// A handshake through step (SSL_do_handshake or SSL_connect) after the
// connection handle is set up; the port switches to kind 1 first when
// switch_kind, and goes back when the handshake fails.
i32 client_handshake(void* ctx, vio_obj* vio, i64 timeout, bool switch_kind, bool use_connect) {
  i32 prev = vio->kind;
  if (ctx == nullptr || g_ssl.ssl == nullptr) return 0;
  // The switch comes before tls_conn is set, and prev lets the failure paths below put the old
  // kind back.
  if (switch_kind) qz_vio_reset(vio, VIO_KIND_TLS);
  void* conn = g_ssl.ssl_new(ctx);
  if (conn == nullptr) {
    COMM_CONSOLE("SSL_new failure\n");
    vio_ssl_report_errors();
    if (switch_kind) qz_vio_reset(vio, prev);
    return 0;
  }
  vio->tls_conn = conn;
  g_ssl.ssl_clear(conn);
  g_ssl.session_set_timeout(g_ssl.ssl_get_session(conn), static_cast<long>(timeout));
  g_ssl.ssl_set_fd(conn, static_cast<int>(vio->fd));
  g_ssl.ssl_set_connect_state(conn);
  int r = use_connect ? g_ssl.ssl_connect(conn) : g_ssl.ssl_do_handshake(conn);
  // OpenSSL returns 1 for a finished handshake and 0 or less for a failed one, so 0 must not pass.
  // On success the handle stays in tls_conn, owned by the port until vio_ssl_free.
  if (r > 0) return 1;
  COMM_CONSOLE(use_connect ? "SSL_connect failure\n" : "SSL_do_handshake failure\n");
  vio_ssl_report_errors();
  g_ssl.ssl_free(conn);
  // Cleared so that vio_ssl_free cannot free the same handle a second time.
  vio->tls_conn = nullptr;
  if (switch_kind) qz_vio_reset(vio, prev);
  return 0;
}

// For a kind outside this list the handshake still runs, but the port keeps its present kind.
bool switches(i32 kind) {
  return kind == VIO_SSL_MUTUAL || kind == VIO_SSL_NO_CERT || kind == VIO_SSL_SERVER_CA || kind == VIO_SSL_TLCP;
}

}  // namespace

i32 vio_ssl_errno(vio_obj*) { return errno; }

i32 vio_ssl_recv(vio_obj* vio, u8* buf, u32 len) { return ssl_io(vio, buf, len, io_kind::READ); }

i32 vio_ssl_peek(vio_obj* vio, u8* buf, u32 len) { return ssl_io(vio, buf, len, io_kind::PEEK); }

i32 vio_ssl_send(vio_obj* vio, const u8* buf, u32 len) {
  return ssl_io(vio, const_cast<u8*>(buf), len, io_kind::WRITE);
}

// Bytes already decrypted inside the library do not make the socket readable, so a wait on the
// descriptor alone would miss them.
u32 vio_ssl_pending(vio_obj* vio) {
  void* conn = vio->tls_conn;
  if (conn == nullptr || g_ssl.ssl == nullptr || g_ssl.ssl_pending == nullptr) return 0;
  const int n = g_ssl.ssl_pending(conn);
  return n > 0 ? static_cast<u32>(n) : 0;
}

i32 vio_ssl_setkeepalive(vio_obj* vio, i32 on) {
  if (sock_opt(vio, SOL_SOCKET, SO_KEEPALIVE, on != 0 ? 1 : 0) != 0) {
    COMM_CONSOLE("warning: Couldn't set socket option for set keeplive.\n");
    return -1;
  }
  return 0;
}

i32 vio_ssl_setnodelay(vio_obj* vio) {
  if (sock_opt(vio, IPPROTO_TCP, TCP_NODELAY, 1) != 0) {
    COMM_CONSOLE("warning: Couldn't set socket option for set nodelay.\n");
    return -1;
  }
  return 0;
}

i32 vio_ssl_peer_addr(vio_obj* vio, char* text, u16* port, i32) {
  socklen_t len = sizeof vio->peer_sa.bytes;
  auto* sa = reinterpret_cast<struct sockaddr*>(vio->peer_sa.bytes);
  if (g_comm_sysfn.getpeername(static_cast<int>(vio->fd), sa, &len) != 0) {
    COMM_CONSOLE("getpeername, error: %d", errno);
    return 1;
  }
  char buf[COMM_PEER_IP_SIZE] = "";
  const u16 p = comm_sa_text(sa, buf, sizeof buf);
  if (port != nullptr) *port = p;
  // Copies the whole buffer, so text needs room for COMM_PEER_IP_SIZE bytes however short the
  // address is.
  if (text != nullptr) std::memcpy(text, buf, sizeof buf);
  return 0;
}

i32 vio_ssl_close(vio_obj* vio) {
  if (vio->kind == VIO_KIND_CLOSED) return 0;
  i32 r = 0;
  void* conn = vio->tls_conn;
  if (conn != nullptr && g_ssl.ssl != nullptr) {
    // After a fatal protocol or system-call error OpenSSL forbids SSL_shutdown, so the shutdown is
    // skipped then.
    int e = g_ssl.ssl_get_error(conn, 0);
    if (e != ossl::ERROR_SSL && e != ossl::ERROR_SYSCALL) {
      // With both directions already marked as shut, SSL_shutdown neither sends a close alert nor
      // waits for the peer's, so closing does not hang on a silent peer.
      g_ssl.ssl_set_shutdown(conn, ossl::SHUTDOWN_BOTH);
      r = g_ssl.ssl_shutdown(conn);
    }
  }
  if (vio->fd > 0) {
    // Replaces the shutdown's result: r keeps that one only when the port has no descriptor.
    r = vio_close_sock(vio->fd);
    qz_vio_setsocket(vio, 0);
  }
  if (r < 0) {
    COMM_CONSOLE("close() failed, error: %d\n", errno);
    vio_ssl_report_errors();
  }
  // The closed kind makes a second close return 0 at the top. tls_conn is left in place for
  // vio_ssl_free to release.
  vio->kind = VIO_KIND_CLOSED;
  vio->kind_copy = VIO_KIND_CLOSED;
  return r;
}

i32 vio_ssl_settimeout(vio_obj* vio, i32 which, u32 ms) { return viosocket_settimeout(vio, which, ms); }

void vio_ssl_free(vio_obj* vio) {
  if (vio->tls_conn == nullptr) return;
  // Without the loaded library its functions cannot be called, so only the pointer is dropped.
  if (g_ssl.ssl != nullptr) {
    g_ssl.ssl_free(vio->tls_conn);
    g_ssl.err_remove_state(0);
  }
  vio->tls_conn = nullptr;
}

i32 vio_ssl_reset_linger(vio_obj*) { return 0; }

i32 vio_ssl_type(vio_obj* vio) { return vio->kind; }

i64 vio_ssl_fd(vio_obj* vio) { return vio->fd; }

i32 vio_ssl_client_connect(void* ctx, vio_obj* vio, i64 timeout, i32 kind) {
  return client_handshake(ctx, vio, timeout, switches(kind), false);
}

i32 vio_ssl_client_connect_ex(void* ctx, vio_obj* vio, i64 timeout) {
  return client_handshake(ctx, vio, timeout, true, true);
}

i32 vio_ssl_client_login_verify(vio_obj* vio, i32 kind) {
  // VIO_SSL_TLCP is not in this list, so such a login gets 0 without a look at the certificate's
  // dates.
  if (kind != VIO_SSL_MUTUAL && kind != VIO_SSL_NO_CERT && kind != VIO_SSL_SERVER_CA) return 0;
  if (vio->tls_conn == nullptr || g_ssl.ssl == nullptr) return 0;
  long r = g_ssl.ssl_get_verify_result(vio->tls_conn);
  if (r == ossl::V_ERR_CERT_NOT_YET_VALID || r == ossl::V_ERR_NOT_BEFORE_FIELD) return EC_SSL_CERT_NOT_YET_VALID;
  if (r == ossl::V_ERR_CERT_HAS_EXPIRED || r == ossl::V_ERR_NOT_AFTER_FIELD) return EC_SSL_CERT_HAS_EXPIRED;
  return 0;
}
