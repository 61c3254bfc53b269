// The TLS server side against libssl clients run by the test (in a thread,
// over an accepted loopback connection): which kinds ask for a client
// certificate, the client certificate's issuer and dates, the bounded
// handshake, the context made once, the refused minimum version, TLCP
// through the shim, and the second client context against the system's
// trust store (pointed at the test CA).
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>

#include "qz/errcodes.h"
#include "support/elog_scratch.h"
#include "support/env_guard.h"
#include "tls_util.h"

namespace {

using tls_test::Pki;
using tls_test::StderrCapture;

// What a libssl client saw of one handshake.
struct ClientResult {
  // Says only that SSL_connect returned 1. In TLS 1.3 a client can finish before the server has
  // judged its certificate, so a refusal has to be read from the server's result.
  bool connected = false;
  bool cert_asked = false;
};

// Lives at file level because the libssl callback carries no pointer to the test's own data. It is
// set in the client thread and cleared by handshake() before each run.
std::atomic<bool> g_asked{false};
// Runs when the server asks for a certificate. client_ctx installs it only when the client has
// none of its own, so cert_asked says nothing about clients with a leaf.
int note_cert_request(SSL*, X509** x, EVP_PKEY** k) {
  g_asked = true;
  *x = nullptr;
  *k = nullptr;
  // Zero lets the handshake go on without a client certificate; whether that is enough is then the
  // server's decision.
  return 0;  // no certificate from this callback
}

// A server port accepted over loopback, and the raw client socket.
struct Conn {
  Listener l;
  int client = -1;
  qzenv env = qz_test::make_env();
  comm_port server{};
  Conn() {
    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(l.port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    // Connects before accept_one is called in the same thread, which works because the kernel
    // completes the connection from the listening socket's queue.
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    comm_port_init(&server);
    qz_vio_setsocket(&server.vio, l.accept_one());
  }
  // The port is disconnected before its memory is given back. The raw client socket is unknown to
  // the port, so it is closed here, unless socket() had failed.
  ~Conn() {
    comm_server_disconnect_port(&server);
    comm_port_deinit(&env, &server);
    if (client >= 0) close(client);
  }
  // A copy would close the same client descriptor twice.
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

class TlsServer : public ::testing::Test {
 protected:
  Pki pki;
  TempDir work{"qzt_srv_"};
  // Declared after work, so it is destroyed before the directory that SetUp changes into.
  CwdGuard cwd;
  void SetUp() override {
    // Writing to a connection the peer has closed would otherwise raise SIGPIPE and end the whole
    // test process; ignored, the write just fails.
    signal(SIGPIPE, SIG_IGN);
    // The server context outlives a test and a later init keeps an existing one, so each test
    // starts by dropping it.
    vio_ssl_server_destroy();
    // vio_ssl_server_init takes no directory: the server_ssl files are found relative to the
    // current one.
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    pki.leaf("srv", "server.test");
    work.put("server_ssl/ca-cert.pem", read_file(pki.dir / "ca.pem"));
    work.put("server_ssl/server-cert.pem", read_file(pki.dir / "srv-cert.pem"));
    work.put("server_ssl/server-key.pem", read_file(pki.dir / "srv-key.pem"));
  }
  void TearDown() override { vio_ssl_server_destroy(); }

  // A client context with the leaf <name> as its certificate (none: nullptr).
  SSL_CTX* client_ctx(const char* name) {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    // The client takes whatever certificate the server shows, so a failed handshake never comes
    // from the client's distrust. The caller frees the context.
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    if (name != nullptr) {
      SSL_CTX_use_certificate_file(c, (pki.dir / (std::string(name) + "-cert.pem")).c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(c, (pki.dir / (std::string(name) + "-key.pem")).c_str(), SSL_FILETYPE_PEM);
    } else {
      SSL_CTX_set_client_cert_cb(c, note_cert_request);
    }
    return c;
  }

  // The server handshake of kind against a client with ctx; the server's
  // result, the client's view in *seen.
  i32 handshake(Conn* conn, SSL_CTX* ctx, i32 kind, ClientResult* seen, i64 timeout = 20) {
    g_asked = false;
    // Both ends of a handshake block waiting for each other, so the client needs its own thread.
    std::thread t([&] {
      SSL* s = SSL_new(ctx);
      SSL_set_fd(s, conn->client);
      seen->connected = SSL_connect(s) == 1;
      if (seen->connected) {
        char b = 0;
        // Without this read the client would close right after its own part, possibly while the
        // server was still finishing.
        SSL_read(s, &b, 1);  // wait for the server's verdict (a close or a byte)
      }
      SSL_free(s);
      // Only shuts the socket down; the descriptor stays valid until Conn closes it.
      shutdown(conn->client, SHUT_RDWR);
    });
    i32 r = vio_ssl_server_accept(&conn->server.vio, timeout, kind);
    // Each branch has to release the client's one-byte read: on success the byte arrives,
    // otherwise the shutdown gives it an end of stream. Without that, the join below could wait
    // forever.
    if (r == 1) vio_ssl_send(&conn->server.vio, reinterpret_cast<const u8*>("k"), 1);
    else shutdown(static_cast<int>(conn->server.vio.fd), SHUT_RDWR);
    t.join();
    seen->cert_asked = g_asked;
    return r;
  }
};

TEST_F(TlsServer, KindsFourAndFiveAskNoCertificate) {
  for (i32 kind : {VIO_SSL_NO_CERT, VIO_SSL_SERVER_CA}) {
    // A context left from the previous kind would survive the next init, and the second round
    // would test the first kind again.
    vio_ssl_server_destroy();
    ASSERT_EQ(vio_ssl_server_init(0, 1, kind), 0);
    EXPECT_EQ(vio_check_tls(), 1);
    SSL_CTX* c = client_ctx(nullptr);
    Conn conn;
    ClientResult seen;
    EXPECT_EQ(handshake(&conn, c, kind, &seen), 1) << kind;
    EXPECT_TRUE(seen.connected);
    EXPECT_FALSE(seen.cert_asked) << kind;
    EXPECT_EQ(conn.server.vio.kind, VIO_KIND_TLS);
    EXPECT_EQ(vio_ssl_server_login_verify(&conn.server.vio, kind), 0);
    SSL_CTX_free(c);
  }
}

// Separates what stops the handshake from what only stops the login. No certificate or one of
// another CA gives 0 at once; a bad date passes the handshake and shows up in
// vio_ssl_server_login_verify. For example, "expired" ended 3600 seconds ago: accepted is 1, then
// login is EC_SSL_CERT_HAS_EXPIRED.
TEST_F(TlsServer, KindOneRequiresACertificateOfTheCa) {
  ASSERT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_MUTUAL), 0);
  EVP_PKEY* other_key = tls_test::new_key();
  X509* other = tls_test::new_cert(other_key, "Other CA", nullptr, nullptr, -3600, 86400, true);
  pki.leaf("good", "alice");
  pki.leaf("expired", "alice", -7200, -3600);
  pki.leaf("future", "alice", 3600, 7200);
  // Same subject and a current validity period as "good"; only the issuer differs, so the refusal
  // can only come from that.
  pki.leaf("foreign", "alice", -3600, 86400, nullptr, other, other_key);
  // The login value counts only where accepted is 1; in the refused rows it is a filler.
  struct Case {
    const char* cert;
    i32 accepted;
    i32 login;
  } cases[] = {
      {nullptr, 0, 0},
      {"good", 1, 0},
      {"expired", 1, EC_SSL_CERT_HAS_EXPIRED},
      {"future", 1, EC_SSL_CERT_NOT_YET_VALID},
      {"foreign", 0, 0},
  };
  for (const auto& c : cases) {
    const char* what = c.cert != nullptr ? c.cert : "none";
    SSL_CTX* ctx = client_ctx(c.cert);
    Conn conn;
    ClientResult seen;
    EXPECT_EQ(handshake(&conn, ctx, VIO_SSL_MUTUAL, &seen), c.accepted) << what;
    if (c.cert == nullptr) {
      EXPECT_TRUE(seen.cert_asked);
    }
    // The port turns to TLS only after a completed handshake; a refused one leaves it a plain TCP
    // port.
    EXPECT_EQ(conn.server.vio.kind, c.accepted == 1 ? VIO_KIND_TLS : VIO_KIND_TCP) << what;
    if (c.accepted == 1) {
      EXPECT_EQ(vio_ssl_server_login_verify(&conn.server.vio, VIO_SSL_MUTUAL), c.login) << what;
    }
    SSL_CTX_free(ctx);
  }
  X509_free(other);
  EVP_PKEY_free(other_key);
}

TEST_F(TlsServer, SecondInitChangesNothing) {
  ASSERT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_NO_CERT), 0);
  EXPECT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_MUTUAL), 0);
  SSL_CTX* c = client_ctx(nullptr);
  Conn conn;
  ClientResult seen;
  // The accept asks for the mutual kind, yet a client without a certificate gets in unasked: what
  // the server demands is fixed when the context is made, not at each accept.
  EXPECT_EQ(handshake(&conn, c, VIO_SSL_MUTUAL, &seen), 1);
  EXPECT_FALSE(seen.cert_asked);
  SSL_CTX_free(c);
}

TEST_F(TlsServer, RefusedMinimumVersionIsReportedAndTheContextKept) {
  TempDir logdir("qzt_srvlog_");
  mkdir((logdir.path + "/log").c_str(), 0755);
  ElogScratchHost host(logdir.path);
  elog_dll_var_init(1, 0, "qzt", "INST", 1, 1);
  StderrCapture err;
  // The library refuses this version number, but that counts as a warning: init still returns 0
  // and the context exists.
  ASSERT_EQ(vio_ssl_server_init(0x7F01, 1, VIO_SSL_NO_CERT), 0);
  EXPECT_EQ(vio_check_tls(), 1);
  EXPECT_NE(err.text().find("set SSL_CTRL_SET_MIN_PROTO_VERSION: 0x7f01 failed, please upgrade libcrypto.so and "
                            "libssl.so version\n"),
            std::string::npos)
      << err.text();
  int lines = 0;
  // The event log's wording has two spaces before libcrypto.so where the stderr line has one, so
  // the two texts cannot share a constant. Each matching line adds 1.
  for (const std::string& l : ElogScratchHost::history())
    lines += l.find("set SSL_CTRL_SET_MIN_PROTO_VERSION: 0x7f01 failed, please upgrade  libcrypto.so and libssl.so") !=
             std::string::npos;
  EXPECT_EQ(lines, 1);
  // A version the library knows is simply set: TLS 1.3 only.
  vio_ssl_server_destroy();
  ASSERT_EQ(vio_ssl_server_init(TLS1_3_VERSION, 1, VIO_SSL_NO_CERT), 0);
  SSL_CTX* c = client_ctx(nullptr);
  // The client stops at TLS 1.2 and the server starts at 1.3, so they share no version; the
  // expected 0 shows that the minimum took effect.
  SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
  Conn conn;
  ClientResult seen;
  EXPECT_EQ(handshake(&conn, c, VIO_SSL_NO_CERT, &seen), 0);
  SSL_CTX_free(c);
}

TEST_F(TlsServer, MissingOrBrokenFilesLeaveNoContext) {
  unlink("server_ssl/server-key.pem");
  EXPECT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_NO_CERT), -1);
  // A failed init must leave no half-built context behind, so the check has to give 0 after every
  // -1.
  EXPECT_EQ(vio_check_tls(), 0);
  // Each round repairs what the one before spoilt, so that only one file is wrong at a time.
  work.put("server_ssl/server-key.pem", read_file(pki.dir / "srv-key.pem"));
  work.put("server_ssl/ca-cert.pem", "not a certificate\n");
  EXPECT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_MUTUAL), -1);
  EXPECT_EQ(vio_check_tls(), 0);
  // A key of another certificate.
  work.put("server_ssl/ca-cert.pem", read_file(pki.dir / "ca.pem"));
  pki.leaf("stray", "x");
  work.put("server_ssl/server-key.pem", read_file(pki.dir / "stray-key.pem"));
  EXPECT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_NO_CERT), -1);
  EXPECT_EQ(vio_check_tls(), 0);
  // Without a context nothing is accepted.
  Conn conn;
  EXPECT_EQ(vio_ssl_server_accept(&conn.server.vio, 1, VIO_SSL_NO_CERT), 0);
  EXPECT_EQ(conn.server.vio.kind, VIO_KIND_TCP);
}

TEST_F(TlsServer, SilentClientEndsTheHandshakeAtTheTimeout) {
  ASSERT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_NO_CERT), 0);
  Conn conn;
  const u32 start = qz_get_tick_count();
  EXPECT_EQ(vio_ssl_server_accept(&conn.server.vio, 1, VIO_SSL_NO_CERT), 0);
  const u32 took = qz_get_tick_count_interval(start, qz_get_tick_count());
  // The timeout argument is in seconds: 1 should take about 1000 ms. The lower bound allows 100 ms
  // of slack, and the upper one is wide enough for a busy machine.
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 10000u);
  EXPECT_EQ(conn.server.vio.kind, VIO_KIND_TCP);
  // The TLS object made for the failed handshake is gone from the port as well.
  EXPECT_EQ(conn.server.vio.tls_conn, nullptr);
  // The socket keeps its blocking mode.
  EXPECT_EQ(fcntl(port_fd(conn.server), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(TlsServer, TlcpContextThroughTheShim) {
  // The machine's libssl has to be let go before the shim can be loaded in its place.
  vio_close_ssl_lib();
  const std::string shim = std::string(QZT_SSL_STUB_DIR) + "/tlcp";
  const std::string log = work / "shim.log";
  // The shim reads this variable at each recorded call and drops the line if it is unset, so it
  // must be in place before the first init.
  EnvGuard shim_log("QZT_SHIM_LOG", log);
  ASSERT_EQ(vio_load_ssl_lib_client(shim.c_str()), 1);
  // The shim appends to its log and the whole log is compared below, so this failed init must end
  // before it hands over any certificate or key.
  EXPECT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_TLCP), -1);  // no TLCP files yet
  // The content does not matter, since the shim records names and opens none of these files.
  for (const char* f : {"server-sign.crt", "server-sign.key", "server-enc.crt", "server-enc.key"})
    work.put(std::string("server_ssl/") + f, "x");
  ASSERT_EQ(vio_ssl_server_init(0, 1, VIO_SSL_TLCP), 0);
  EXPECT_EQ(vio_check_tls(), 1);
  // The number is type * 10 + usage: 10 is type 1 with usage 0 for the signing pair, 11 is type 1
  // with usage 1 for the encryption pair. Each certificate comes before its key, and no cipher
  // list is set.
  EXPECT_EQ(read_file(log),
            "cert server-sign.crt 10\nkey server-sign.key 10\ncert server-enc.crt 11\nkey server-enc.key 11\n");
  vio_ssl_server_destroy();
  EXPECT_EQ(vio_check_tls(), 0);
}

TEST_F(TlsServer, SecondClientContextVerifiesTheServerAndItsName) {
  std::string cert = pki.leaf("web", "localhost");
  tls_test::Server srv(cert, pki.dir / "web-key.pem");
  ASSERT_NE(srv.port, 0);
  qzenv env = qz_test::make_env();
  // Makes one connection on a fresh port and returns the kind it ended up with, or -1 if the TLS
  // step failed. A null host goes through the call that takes no name.
  auto connect_to = [&](const char* host) {
    comm_port p{};
    comm_port_init(&p);
    EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", srv.port), 1);
    i32 r = host != nullptr ? vio_ssl_http_connect_ex(&p.vio, 20, host) : vio_ssl_http_connect(&p.vio, 20);
    // Read before the disconnect, which changes the kind.
    const i32 kind = p.vio.kind;
    comm_server_disconnect_port(&p);
    comm_port_deinit(&env, &p);
    return r == 1 ? kind : -1;
  };
  {
    // The system's store does not hold the test CA.
    TempDir empty("qzt_store_");
    // OpenSSL's default store is found through these two variables. Both lead to nothing here, so
    // the machine's own certificates have no part in the result, and init still gives 1 with an
    // empty store.
    EnvGuard store("SSL_CERT_FILE", empty / "none.pem");
    EnvGuard store_dir("SSL_CERT_DIR", empty.path);
    ASSERT_EQ(vio_ssl_http_init(), 1);
    EXPECT_EQ(connect_to(nullptr), -1);
    // Drops the context built on the empty store, so that the next init builds one from the
    // changed variable.
    EXPECT_EQ(vio_ssl_http_destroy(), 0);
  }
  EnvGuard store("SSL_CERT_FILE", pki.dir / "ca.pem");
  ASSERT_EQ(vio_ssl_http_init(), 1);
  EXPECT_EQ(vio_ssl_http_init(), 1);
  EXPECT_EQ(connect_to(nullptr), VIO_KIND_TLS);
  EXPECT_EQ(connect_to("localhost"), VIO_KIND_TLS);
  // The chain is the same as in the two connections above; only the name makes this one fail.
  EXPECT_EQ(connect_to("other.example"), -1);
  EXPECT_EQ(connect_to("127.0.0.1"), -1);  // the certificate names no address
  EXPECT_EQ(vio_ssl_http_destroy(), 0);
  comm_port p{};
  comm_port_init(&p);
  EXPECT_EQ(vio_ssl_http_connect(&p.vio, 1), 0);  // no context
}

}  // namespace
