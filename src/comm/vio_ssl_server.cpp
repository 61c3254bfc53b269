// The server side of the TLS transport for a host program: one
// process-wide server context from the files of "./server_ssl", the
// handshake of each accepted connection and the login's check of the client
// certificate's dates; and a second, independent client context for other
// outgoing connections of the host.
//
// The server trusts its CA file only (no fall-back to the system's default
// paths), and the mutual-certificate kind requires a client certificate.
// A handshake waits on the socket for at most its time-out in total.  The
// second client context verifies servers against the system's trust store;
// vio_ssl_http_connect_ex also checks the server's name.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

#include "comm/vio_ssl.h"
#include "elog/tick.h"
#include "os/os_dir.h"

namespace {

constexpr u32 PATH_SIZE = 257;
constexpr const char* SERVER_DIR = "./server_ssl";
constexpr int CTRL_SESS_CACHE_SIZE = 42;
constexpr int CTRL_SET_MIN_PROTO_VERSION = 123;
constexpr int VERIFY_FAIL_IF_NO_PEER_CERT = 2;
constexpr int VERIFY_CLIENT_ONCE = 4;
constexpr u64 OP_TLCP_SERVER = 2;

void* g_server_ctx = nullptr;  // ssl_server_ctx
void* g_http_ctx = nullptr;    // sslctx_http

// dir + "/" + name with the format's layout, resolved; true when it exists.
bool resolve(const char* fmt, char* out) {
  int n = std::snprintf(out, PATH_SIZE, fmt, SERVER_DIR, "/");
  if (n < 0 || static_cast<u32>(n) >= PATH_SIZE) return false;
  qz_get_valid_file_name(out, out);
  struct stat st;
  return ::stat(out, &st) == 0;
}

i32 fail_server_ctx() {
  vio_ssl_report_errors();
  if (g_server_ctx != nullptr) g_ssl.ctx_free(g_server_ctx);
  g_server_ctx = nullptr;
  return -1;
}

bool start_library() { return vio_ssl_libray_init() == 1 && vio_ssl_load_error_strings() == 1; }

// Unloads the libraries when nothing of this process uses them any more.
void release_library_if_unused() {
  if (g_server_ctx != nullptr || g_http_ctx != nullptr || ssl_client_init_flag != 0) return;
  vio_ssl_locks_release();
  vio_close_ssl_lib();
}

bool switches(i32 kind) {
  return kind == VIO_SSL_MUTUAL || kind == VIO_SSL_NO_CERT || kind == VIO_SSL_SERVER_CA || kind == VIO_SSL_TLCP;
}

// Milliseconds left until deadline (a tick count); -1 means no limit.
int remaining_ms(bool bounded, u32 start, u32 limit) {
  if (!bounded) return -1;
  u32 used = qz_get_tick_count_interval(start, qz_get_tick_count());
  return used >= limit ? 0 : static_cast<int>(limit - used);
}

// Repeats step (SSL_do_handshake or SSL_connect) on a non-blocking socket,
// waiting for it to become readable or writable as the library asks, at
// most timeout_s seconds in total (0: no limit).  The socket's blocking
// mode is put back.
bool handshake(void* conn, int fd, i64 timeout_s, bool accept_side) {
  const int flags = fcntl(fd, F_GETFL);
  const bool was_blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  if (was_blocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const bool bounded = timeout_s > 0;
  const u32 limit = timeout_s > 0x3FFFFF ? 0xFFFFFFFFu : static_cast<u32>(timeout_s) * 1000u;
  const u32 start = qz_get_tick_count();
  bool ok = false;
  for (;;) {
    int r = accept_side ? g_ssl.ssl_do_handshake(conn) : g_ssl.ssl_connect(conn);
    if (r > 0) {
      ok = true;
      break;
    }
    int e = g_ssl.ssl_get_error(conn, r);
    if (e != ossl::ERROR_WANT_READ && e != ossl::ERROR_WANT_WRITE) break;
    int left = remaining_ms(bounded, start, limit);
    if (left == 0) break;
    struct pollfd p {fd, static_cast<short>(e == ossl::ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    int pr = g_comm_sysfn.poll(&p, 1, left);
    if (pr < 0 && errno != EINTR) break;
  }
  if (was_blocking) fcntl(fd, F_SETFL, flags);
  return ok;
}

// A client handshake with ctx over the port's socket, switched to kind 1;
// host (may be NULL) must be named by the server's certificate.
i32 http_handshake(vio_obj* vio, i64 timeout, const char* host) {
  if (g_http_ctx == nullptr || g_ssl.ssl == nullptr) return 0;
  const i32 prev = vio->kind;
  qz_vio_reset(vio, VIO_KIND_TLS);
  void* conn = g_ssl.ssl_new(g_http_ctx);
  if (conn == nullptr) {
    COMM_CONSOLE("SSL_new failure\n");
    vio_ssl_report_errors();
    qz_vio_reset(vio, prev);
    return 0;
  }
  bool ok = true;
  if (host != nullptr) {
    u8 raw[16];
    const bool is_ip = inet_pton(AF_INET, host, raw) == 1 || inet_pton(AF_INET6, host, raw) == 1;
    if (is_ip) {
      auto get0_param = reinterpret_cast<void* (*)(void*)>(qz_dlsym(g_ssl.ssl, "SSL_get0_param"));
      void* param = get0_param != nullptr ? get0_param(conn) : nullptr;
      ok = param != nullptr && g_ssl.param_set1_ip_asc != nullptr && g_ssl.param_set1_ip_asc(param, host) == 1;
    } else {
      auto set1_host = reinterpret_cast<int (*)(void*, const char*)>(qz_dlsym(g_ssl.ssl, "SSL_set1_host"));
      ok = host[0] != '\0' && set1_host != nullptr && set1_host(conn, host) == 1;
    }
  }
  if (ok) {
    vio->tls_conn = conn;
    g_ssl.ssl_clear(conn);
    g_ssl.session_set_timeout(g_ssl.ssl_get_session(conn), static_cast<long>(timeout));
    g_ssl.ssl_set_fd(conn, static_cast<int>(vio->fd));
    g_ssl.ssl_set_connect_state(conn);
    ok = handshake(conn, static_cast<int>(vio->fd), timeout, false) && g_ssl.ssl_get_verify_result(conn) == 0;
    if (!ok) COMM_CONSOLE("SSL_connect failure\n");
  }
  if (ok) return 1;
  vio_ssl_report_errors();
  g_ssl.ssl_free(conn);
  vio->tls_conn = nullptr;
  qz_vio_reset(vio, prev);
  return 0;
}

}  // namespace

i32 vio_ssl_tlcp_server_init(void) {
  if (g_ssl.ssl == nullptr || g_ssl.use_gm_certificate_file == nullptr || g_ssl.use_gm_private_key_file == nullptr ||
      g_ssl.ctx_set_options == nullptr || g_ssl.ctx_set_cipher_list == nullptr || g_ssl.tlcp_server_method == nullptr)
    return -1;
  if (g_server_ctx != nullptr) return 0;
  char sign_cert[PATH_SIZE], sign_key[PATH_SIZE], enc_cert[PATH_SIZE], enc_key[PATH_SIZE];
  if (!resolve("%s%sserver-sign.crt", sign_cert) || !resolve("%s%sserver-sign.key", sign_key) ||
      !resolve("%s%sserver-enc.crt", enc_cert) || !resolve("%s%sserver-enc.key", enc_key))
    return -1;
  g_server_ctx = g_ssl.ctx_new(g_ssl.tlcp_server_method());
  if (g_server_ctx == nullptr) return fail_server_ctx();
  if (g_ssl.use_gm_certificate_file(g_server_ctx, sign_cert, ossl::FILETYPE_PEM, 0) == 0 ||
      g_ssl.use_gm_private_key_file(g_server_ctx, sign_key, ossl::FILETYPE_PEM, 0) == 0 ||
      g_ssl.use_gm_certificate_file(g_server_ctx, enc_cert, ossl::FILETYPE_PEM, 1) == 0 ||
      g_ssl.use_gm_private_key_file(g_server_ctx, enc_key, ossl::FILETYPE_PEM, 1) == 0)
    return fail_server_ctx();
  g_ssl.ctx_set_options(g_server_ctx, OP_TLCP_SERVER);
  return 0;
}

i32 vio_ssl_server_init(i32 min_version, i32 security_level, i32 kind) {
  if (vio_load_ssl_lib() == 0) return -1;
  if (g_server_ctx != nullptr) return 0;
  if (kind == VIO_SSL_TLCP) {
    if (!start_library()) return -1;
    return vio_ssl_tlcp_server_init();
  }
  char ca[PATH_SIZE], cert[PATH_SIZE], key[PATH_SIZE];
  if (!resolve("%s%sca-cert.pem", ca) || !resolve("%s%sserver-cert.pem", cert) || !resolve("%s%sserver-key.pem", key))
    return -1;
  if (!start_library()) return -1;
  const void* method = g_ssl.tls_server_method != nullptr ? g_ssl.tls_server_method() : g_ssl.tlsv1_server_method();
  g_server_ctx = g_ssl.ctx_new(method);
  if (g_server_ctx == nullptr) return fail_server_ctx();
  g_ssl.ctx_ctrl(g_server_ctx, CTRL_SESS_CACHE_SIZE, 128, nullptr);
  int mode = ossl::VERIFY_NONE;
  if (kind == VIO_SSL_MUTUAL)
    mode = ossl::VERIFY_PEER | VERIFY_FAIL_IF_NO_PEER_CERT | VERIFY_CLIENT_ONCE;
  else if (kind != VIO_SSL_NO_CERT && kind != VIO_SSL_SERVER_CA)
    mode = ossl::VERIFY_PEER | VERIFY_CLIENT_ONCE;
  g_ssl.ctx_set_verify(g_server_ctx, mode, reinterpret_cast<int (*)(int, void*)>(vio_ssl_verify_callback));
  // The CA file is the only trust anchor.
  if (g_ssl.ctx_load_verify_locations(g_server_ctx, ca, nullptr) == 0) return fail_server_ctx();
  g_ssl.ctx_set_security_level(g_server_ctx, security_level);
  if (g_ssl.ctx_use_certificate_chain_file(g_server_ctx, cert) <= 0) return fail_server_ctx();
  if (g_ssl.ctx_use_private_key_file(g_server_ctx, key, ossl::FILETYPE_PEM) <= 0) {
    COMM_CONSOLE("get private key from '%s' fail.\n", key);
    return fail_server_ctx();
  }
  if (g_ssl.ctx_check_private_key(g_server_ctx) == 0) return fail_server_ctx();
  vio_ssl_locks_create();
  if (min_version != 0 && g_ssl.ctx_ctrl(g_server_ctx, CTRL_SET_MIN_PROTO_VERSION, min_version, nullptr) < 1) {
    COMM_CONSOLE("set SSL_CTRL_SET_MIN_PROTO_VERSION: 0x%x failed, please upgrade %s and %s version\n",
                 static_cast<unsigned>(min_version), "libcrypto.so", "libssl.so");
    elog_report_ex(EL_WARNING, "set SSL_CTRL_SET_MIN_PROTO_VERSION: 0x%x failed, please upgrade  %s and %s version\n",
                   static_cast<unsigned>(min_version), "libcrypto.so", "libssl.so");
  }
  return 0;
}

i32 vio_ssl_server_accept(vio_obj* vio, i64 timeout, i32 kind) {
  if (g_server_ctx == nullptr || g_ssl.ssl == nullptr) return 0;
  const i32 prev = vio->kind;
  if (switches(kind)) qz_vio_reset(vio, VIO_KIND_TLS);
  void* conn = g_ssl.ssl_new(g_server_ctx);
  if (conn == nullptr) {
    COMM_CONSOLE("SSL_new failure\n");
    vio_ssl_report_errors();
    qz_vio_reset(vio, prev);
    return 0;
  }
  vio->tls_conn = conn;
  if (kind == VIO_SSL_HANDSHAKE && g_ssl.set_not_resumable_session_callback != nullptr)
    g_ssl.set_not_resumable_session_callback(
        conn, reinterpret_cast<int (*)(void*, int)>(vio_ssl_set_not_resumable_session_callback));
  g_ssl.ssl_clear(conn);
  g_ssl.session_set_timeout(g_ssl.ssl_get_session(conn), static_cast<long>(timeout));
  g_ssl.ssl_set_fd(conn, static_cast<int>(vio->fd));
  g_ssl.ssl_set_accept_state(conn);
  if (handshake(conn, static_cast<int>(vio->fd), timeout, true)) return 1;
  COMM_CONSOLE("SSL_do_handshake failure\n");
  vio_ssl_report_errors();
  g_ssl.ssl_free(conn);
  vio->tls_conn = nullptr;
  qz_vio_reset(vio, prev);
  return 0;
}

i32 vio_ssl_server_login_verify(vio_obj* vio, i32 kind) {
  if (g_server_ctx == nullptr) return 0;
  return vio_ssl_client_login_verify(vio, kind);
}

i32 vio_check_tls(void) { return g_server_ctx != nullptr ? 1 : 0; }

void vio_ssl_server_destroy(void) {
  if (g_server_ctx != nullptr && g_ssl.ssl != nullptr) g_ssl.ctx_free(g_server_ctx);
  g_server_ctx = nullptr;
  release_library_if_unused();
}

i32 vio_ssl_http_init(void) {
  if (g_http_ctx != nullptr) return 1;
  if (g_server_ctx == nullptr) {
    if (vio_load_ssl_lib() == 0) return 0;
    if (!start_library()) {
      release_library_if_unused();
      return 0;
    }
    vio_ssl_locks_create();
  }
  const void* method = g_ssl.tls_client_method != nullptr ? g_ssl.tls_client_method() : g_ssl.tlsv1_client_method();
  void* ctx = g_ssl.ctx_new(method);
  if (ctx == nullptr) {
    vio_ssl_report_errors();
    release_library_if_unused();
    return 0;
  }
  // Servers are verified against the system's trust store.
  g_ssl.ctx_set_verify(ctx, ossl::VERIFY_PEER, nullptr);
  if (g_ssl.ctx_set_default_verify_paths(ctx) == 0) {
    vio_ssl_report_errors();
    g_ssl.ctx_free(ctx);
    release_library_if_unused();
    return 0;
  }
  g_http_ctx = ctx;
  return 1;
}

i32 vio_ssl_http_connect(vio_obj* vio, i64 timeout) { return http_handshake(vio, timeout, nullptr); }

i32 vio_ssl_http_connect_ex(vio_obj* vio, i64 timeout, const char* host) {
  if (host == nullptr) return 0;
  return http_handshake(vio, timeout, host);
}

i32 vio_ssl_http_destroy(void) {
  if (g_http_ctx != nullptr && g_ssl.ssl != nullptr) g_ssl.ctx_free(g_http_ctx);
  g_http_ctx = nullptr;
  release_library_if_unused();
  return 0;
}
