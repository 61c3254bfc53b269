// The GM-TLS transport: client and server contexts, the handshakes that
// turn a connected TCP port into kind 7, and the kind's operations.
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/comm_internal.h"
#include "comm/gmssl_lib.h"
#include "os/os_mem.h"

namespace {

// Sets up TLCP sessions on sockets that are already connected and carries their traffic, calling
// the library through the run-time table. An init call for the client or the server side has to
// come first, because it loads that library. Client contexts belong to the caller, while the
// server side shares one context held here. A handshake borrows a context and attaches a
// connection block to the port; closing leaves that block allocated until the free operation. The
// two globals together decide when the library is unloaded.
i32 g_client_init_flag = 0;
void* g_server_ctx = nullptr;

// Both context set-ups pass this list with a literal count of 1, so a further suite needs that
// count changed in both places.
const int SUITES[] = {GMSSL_SUITE_ECC_SM4_CBC_SM3};
constexpr size_t PATH_SIZE = 257;

gmssl_func_lib& lib() { return gmssl_func_lib_tab; }

// dir + "/" + file into out (PATH_SIZE bytes), resolved; true when the
// resolved file exists.
bool find_file(const char* dir, const char* file, char* out) {
  // snprintf returns the length it wanted to write, so 257 or more means the path was cut; 256
  // characters is the longest that fits.
  if (std::snprintf(out, PATH_SIZE, "%s%s%s", dir, "/", file) >= static_cast<int>(PATH_SIZE)) return false;
  char resolved[QZ_PATH_BUF_SIZE];
  if (qz_get_valid_file_name(out, resolved) == 0) return false;
  if (std::strlen(resolved) >= PATH_SIZE) return false;
  std::memmove(out, resolved, std::strlen(resolved) + 1);
  struct stat st;
  return stat(out, &st) == 0;
}

// After an unload the table entries are null, so the library's cleanup runs only while a handle is
// held; the block itself is freed either way.
void free_ctx(void* ctx) {
  if (ctx == nullptr) return;
  if (lib().handle != nullptr) lib().tls_ctx_cleanup(ctx);
  os_free(ctx);
}

// The client directory of a user: "./client_gmssl/" and the name, one
// leading '/' dropped from "/x" (not from "//x").
bool client_dir(const char* user, char* out, size_t cap) {
  const char* u = user != nullptr ? user : "";
  // "/bob" gives "./client_gmssl/bob"; a lone "/" is shorter than two characters and stays as it
  // is.
  if (std::strlen(u) >= 2 && u[0] == '/' && u[1] != '/') ++u;
  return std::snprintf(out, cap, "%s%s%s", "./client_gmssl", "/", u) < static_cast<int>(cap);
}

// The three files are looked up before anything is allocated, so those early returns have nothing
// to release, and *code names the first one missing. On success *code is not touched and the
// caller owns the returned block.
void* client_ctx(i32* code, const char* dir, const char* key_password) {
  char ca[PATH_SIZE], cert[PATH_SIZE], key[PATH_SIZE];
  if (!find_file(dir, "rootcacert.pem", ca)) {
    COMM_CONSOLE("stat private key fail.\n");
    *code = GMSSL_ERR_NO_CA;
    return nullptr;
  }
  if (!find_file(dir, "clientcert.pem", cert)) {
    COMM_CONSOLE("stat private cert fail.\n");
    *code = GMSSL_ERR_NO_CERT;
    return nullptr;
  }
  if (!find_file(dir, "clientkey.pem", key)) {
    COMM_CONSOLE("stat key file fail.\n");
    *code = GMSSL_ERR_NO_KEY;
    return nullptr;
  }
  void* ctx = os_malloc(GMSSL_CTX_SIZE);
  if (ctx == nullptr) {
    COMM_CONSOLE("GmSSL client malloc TLS_CTX fail.\n");
    *code = GMSSL_ERR_CTX;
    return nullptr;
  }
  // The failure path passes this block to tls_ctx_cleanup even when tls_ctx_init failed, so it
  // must not hold leftover heap bytes.
  std::memset(ctx, 0, GMSSL_CTX_SIZE);
  const char* failed = nullptr;
  if (lib().tls_ctx_init(ctx, GMSSL_PROTOCOL_TLCP, 1) != 1)
    failed = "GmSSL tls_ctx_init fail.\n";
  else if (lib().tls_ctx_set_cipher_suites(ctx, SUITES, 1) != 1)
    failed = "GmSSL tls_ctx_set_cipher_suites fail.\n";
  else if (lib().tls_ctx_set_ca_certificates(ctx, ca, GMSSL_CA_DEPTH) != 1)
    failed = "GmSSL tls_ctx_set_ca_certificates fail.\n";
  else if (lib().tls_ctx_set_certificate_and_key(ctx, cert, key, key_password != nullptr ? key_password : "") != 1)
    failed = "GmSSL tls_ctx_set_certificate_and_key fail.\n";
  if (failed != nullptr) {
    COMM_CONSOLE("%s", failed);
    free_ctx(ctx);
    *code = GMSSL_ERR_CTX;
    return nullptr;
  }
  return ctx;
}

// The handshake shared by both sides: 1, or 0 with the kind restored.
i32 handshake(void* ctx, vio_obj* vio, i64 timeout_s, bool client) {
  const i32 old_kind = vio->kind;
  qz_vio_reset(vio, VIO_KIND_GMTLS);
  // Cleared before the allocation, because the out-of-memory path returns without setting it
  // again.
  vio->gmtls_conn = nullptr;
  void* conn = os_malloc(GMSSL_CONN_SIZE);
  if (conn == nullptr) {
    COMM_CONSOLE(client ? "GmSSL malloc failure\n" : "GmSSL malloc tls_conn failed\n");
    qz_vio_reset(vio, old_kind);
    return 0;
  }
  std::memset(conn, 0, GMSSL_CONN_SIZE);
  if (!client) lib().tls_cleanup(conn);
  const char* failed = nullptr;
  if (lib().tls_init(conn, ctx) != 1) {
    failed = "GmSSL tls_init failed\n";
  } else if (lib().tls_set_socket(conn, static_cast<int>(vio->fd)) != 1) {
    failed = "GmSSL tls_set_socket failed\n";
  } else {
    // Seconds become milliseconds, so 5 gives 5000; zero or a negative value gives 0.
    const u32 ms = timeout_s > 0 ? static_cast<u32>(timeout_s * 1000) : 0;
    vio->ops.settimeout(vio, 0, ms);
    vio->ops.settimeout(vio, 1, ms);
    if (lib().tls_do_handshake(conn) != 1) failed = "GmSSL tls_do_handshake failed\n";
  }
  if (failed != nullptr) {
    COMM_CONSOLE("%s", failed);
    // The library's state is released while the block still exists, then the block is freed and
    // the old kind restored. The socket is not closed here, so the caller still has to deal with
    // it.
    lib().tls_cleanup(conn);
    os_free(conn);
    vio->gmtls_conn = nullptr;
    qz_vio_reset(vio, old_kind);
    return 0;
  }
  vio->gmtls_conn = conn;
  // The time limit was meant for the handshake alone; without this reset it would also apply to
  // later reads and writes.
  vio->ops.settimeout(vio, 0, 0);
  vio->ops.settimeout(vio, 1, 0);
  // vio_gmssl_close reads this to decide whether the connection gets a tls_shutdown.
  vio->gmtls_client = client ? 1 : 0;
  return 1;
}

}  // namespace

// ---- client ------------------------------------------------------------------------

i32 vio_gmssl_client_init(void) {
  if (g_client_init_flag == 1) return 1;
  if (vio_load_gmssl_lib() == 0) return 0;
  // Set only after a successful load, so a failed init can simply be called again.
  g_client_init_flag = 1;
  return 1;
}

// A given dir wins over the one built from user, and the second parameter is ignored. The returned
// context is released with vio_gmssl_client_close.
void* vio_gmssl_client_startup(const char* user, const char*, i32* code, const char* dir,
                               const char* key_password) {
  i32 scratch = 0;
  if (code == nullptr) code = &scratch;
  *code = 0;
  if (g_client_init_flag == 0 || lib().handle == nullptr) {
    *code = GMSSL_ERR_NOT_INIT;
    return nullptr;
  }
  if (key_password == nullptr || key_password[0] == '\0') {
    COMM_CONSOLE("must provide ssl client key file password!\n");
    *code = GMSSL_ERR_NO_PASSWORD;
    return nullptr;
  }
  // Declared outside the branch because dir may point into it until client_ctx returns.
  char built[PATH_SIZE];
  if (dir == nullptr || dir[0] == '\0') {
    // A directory path that does not fit is reported with the same code as a missing CA file.
    if (!client_dir(user, built, sizeof built)) {
      *code = GMSSL_ERR_NO_CA;
      return nullptr;
    }
    dir = built;
  }
  return client_ctx(code, dir, key_password);
}

// Unlike vio_gmssl_client_startup, this accepts a missing password and always uses the common
// client directory.
void* vio_gmssl_client_startup_only_encryption(i32* code, const char* key_password) {
  i32 scratch = 0;
  if (code == nullptr) code = &scratch;
  *code = 0;
  if (g_client_init_flag == 0 || lib().handle == nullptr) {
    *code = GMSSL_ERR_NOT_INIT;
    return nullptr;
  }
  return client_ctx(code, "./client_gmssl", key_password);
}

i32 vio_gmssl_client_connect(void* ctx, vio_obj* vio, i64 timeout_s) {
  if (ctx == nullptr || vio == nullptr || lib().handle == nullptr) return 0;
  return handshake(ctx, vio, timeout_s, true);
}

// Releases a context, not a connection; connections end through vio_gmssl_close and
// vio_gmssl_free.
void vio_gmssl_client_close(void* ctx) { free_ctx(ctx); }

// Contexts should be closed before this call: once the library is unloaded, free_ctx can free the
// block but no longer run the library's cleanup on it.
void vio_gmssl_client_destroy(void) {
  if (g_client_init_flag == 0) return;
  // A host's server side keeps the library it loaded.
  if (g_server_ctx == nullptr) vio_close_gmssl_lib();
  g_client_init_flag = 0;
}

// ---- server ------------------------------------------------------------------------

i32 vio_gmssl_server_init(const char* sign_password, const char* enc_password) {
  if (sign_password == nullptr || sign_password[0] == '\0' || enc_password == nullptr || enc_password[0] == '\0') {
    COMM_CONSOLE("GmSSL: must provide password for signkey.pem and enckey.pem\n");
    return -1;
  }
  if (vio_load_gmssl_lib() == 0) return -1;
  const char* dir = "./server_gmssl";
  char certs[PATH_SIZE], sign[PATH_SIZE], enc[PATH_SIZE], ca[PATH_SIZE];
  if (!find_file(dir, "double_certs.pem", certs) || !find_file(dir, "signkey.pem", sign) ||
      !find_file(dir, "enckey.pem", enc))
    return -1;
  // The CA file is optional; one that resolves but cannot be read is not.
  bool with_ca = false;
  {
    // find_file returns false both for a name that does not resolve and for a file that stat
    // rejects. Its steps are repeated here because the first case is allowed and the second fails
    // the init.
    char resolved[QZ_PATH_BUF_SIZE];
    (void)std::snprintf(ca, sizeof ca, "%s%s%s", dir, "/", "cacert.pem");
    if (qz_get_valid_file_name(ca, resolved) == 1) {
      if (std::strlen(resolved) >= PATH_SIZE) return -1;
      std::memmove(ca, resolved, std::strlen(resolved) + 1);
      struct stat st;
      if (stat(ca, &st) != 0) return -1;
      with_ca = true;
    }
  }
  // The previous context is dropped only once the files are found, so an earlier failure leaves it
  // in service. A failure after this point leaves no server context, and accepts are refused.
  if (g_server_ctx != nullptr) free_ctx(g_server_ctx);
  g_server_ctx = os_malloc(GMSSL_CTX_SIZE);
  if (g_server_ctx == nullptr) {
    COMM_CONSOLE("GmSSL malloc TLS_CTX failed\n");
    return -1;
  }
  std::memset(g_server_ctx, 0, GMSSL_CTX_SIZE);
  const char* failed = nullptr;
  if (lib().tls_ctx_init(g_server_ctx, GMSSL_PROTOCOL_TLCP, 0) != 1)
    failed = "GmSSL tls_ctx_init failed\n";
  else if (lib().tls_ctx_set_cipher_suites(g_server_ctx, SUITES, 1) != 1)
    failed = "GmSSL tls_ctx_set_cipher_suites failed\n";
  else if (lib().tls_ctx_set_tlcp_server_certificate_and_keys(g_server_ctx, certs, sign, sign_password, enc,
                                                              enc_password) != 1)
    failed = "GmSSL tls_ctx_set_tlcp_server_certificate_and_keys failed\n";
  else if (with_ca && lib().tls_ctx_set_ca_certificates(g_server_ctx, ca, GMSSL_CA_DEPTH) != 1)
    failed = "GmSSL tls_ctx_set_ca_certificates failed\n";
  if (failed != nullptr) {
    COMM_CONSOLE("%s", failed);
    free_ctx(g_server_ctx);
    // Without this, the next init or destroy would free the same block again.
    g_server_ctx = nullptr;
    return -1;
  }
  return 0;
}

i32 vio_gmssl_server_accept(vio_obj* vio, i64 timeout_s) {
  if (g_server_ctx == nullptr || vio == nullptr || lib().handle == nullptr) return 0;
  return handshake(g_server_ctx, vio, timeout_s, false);
}

i32 vio_gmssl_server_destroy(void) {
  // The context goes first, since its cleanup function lives in the library that may be unloaded
  // below. An initialised client side keeps the library loaded.
  free_ctx(g_server_ctx);
  g_server_ctx = nullptr;
  if (g_client_init_flag == 0) vio_close_gmssl_lib();
  return 0;
}

// ---- operations of kind 7 ----------------------------------------------------------

i32 vio_gmssl_errno(vio_obj*) { return errno; }

i32 vio_gmssl_recv(vio_obj* vio, u8* buf, u32 len) {
  if (vio->gmtls_conn == nullptr || lib().handle == nullptr) return -1;
  size_t got = 0;
  const int r = lib().tls_recv(vio->gmtls_conn, buf, len, &got);
  // A result other than 1 reaches the caller unchanged, so its meaning is the library's own.
  if (r != 1) return r;
  return got <= len ? static_cast<i32>(got) : -1;
}

i32 vio_gmssl_peek(vio_obj* vio, u8* buf, u32 len) {
  if (vio->fd == 0) return -1;
  // This looks at the raw socket: the bytes are still encrypted records, they stay queued, and
  // data already taken in by the library is not seen. With nothing waiting, the call returns -1 at
  // once instead of blocking.
  return static_cast<i32>(recv(static_cast<int>(vio->fd), buf, len, MSG_PEEK | MSG_DONTWAIT));
}

// Sends the whole buffer in pieces of at most GMSSL_SEND_PIECE bytes and returns len. A failure
// midway returns the library's result, not the number of bytes already sent. A len of 0 returns 0
// without a library call.
i32 vio_gmssl_send(vio_obj* vio, const u8* buf, u32 len) {
  if (vio->gmtls_conn == nullptr || lib().handle == nullptr) return -1;
  u32 done = 0;
  while (done < len) {
    const size_t piece = len - done < GMSSL_SEND_PIECE ? len - done : GMSSL_SEND_PIECE;
    size_t sent = 0;
    const int r = lib().tls_send(vio->gmtls_conn, buf + done, piece, &sent);
    if (r != 1) return r;
    // A library that reports nothing sent would loop for ever.
    if (sent == 0 || sent > piece) return -1;
    done += static_cast<u32>(sent);
  }
  return static_cast<i32>(done);
}

i32 vio_gmssl_setkeepalive(vio_obj* vio, i32 on) { return vio_ssl_setkeepalive(vio, on); }
i32 vio_gmssl_setnodelay(vio_obj* vio) { return vio_ssl_setnodelay(vio); }
i32 vio_gmssl_peer_addr(vio_obj* vio, char* text, u16* port, i32 with_mac) {
  return vio_ssl_peer_addr(vio, text, port, with_mac);
}
i32 vio_gmssl_settimeout(vio_obj* vio, i32 which, u32 ms) { return vio_ssl_settimeout(vio, which, ms); }
i32 vio_gmssl_reset_linger(vio_obj*) { return 0; }

i32 vio_gmssl_close(vio_obj* vio) {
  if (vio->kind == VIO_KIND_CLOSED) return 0;
  i32 r = 0;
  void* conn = vio->gmtls_conn;
  // With only the server side active, the connection is cleaned up without a shutdown. Otherwise a
  // shutdown is sent for connections opened as client, and it must precede tls_cleanup because it
  // needs the live session.
  if (g_client_init_flag != 1 && g_server_ctx != nullptr) {
    if (conn != nullptr && lib().handle != nullptr) lib().tls_cleanup(conn);
  } else {
    if (vio->gmtls_client == 1 && conn != nullptr && lib().handle != nullptr) {
      const int s = lib().tls_shutdown(conn);
      if (s != 1) {
        COMM_CONSOLE("gmssl shutdown failed\n");
        r = s;
      }
    }
    if (conn != nullptr && lib().handle != nullptr) lib().tls_cleanup(conn);
  }
  // Cleaned up once: the free below may clean the zeroed block again.
  if (conn != nullptr) std::memset(conn, 0, GMSSL_CONN_SIZE);
  if (vio->fd > 0) {
    const i32 c = vio_close_sock(vio->fd);
    qz_vio_setsocket(vio, 0);
    if (c < 0) COMM_CONSOLE("close() failed, error: %d\n", errno);
    // The socket's result replaces a failed shutdown's, which is therefore returned only when
    // there was no socket to close.
    r = c;
  }
  // The closed kind turns a second close into a no-op; the connection block remains for
  // vio_gmssl_free.
  vio->kind = VIO_KIND_CLOSED;
  vio->kind_copy = VIO_KIND_CLOSED;
  return r;
}

void vio_gmssl_free(vio_obj* vio) {
  if (vio->gmtls_conn == nullptr) return;
  // A connection never closed still holds the library's state; cleaning a
  // closed (zeroed) block again does nothing.
  if (lib().handle != nullptr) lib().tls_cleanup(vio->gmtls_conn);
  os_free(vio->gmtls_conn);
  vio->gmtls_conn = nullptr;
}
