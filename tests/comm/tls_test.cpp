// The TLS client against a TLS server started by the test on a free
// loopback port, with a CA and certificates the test makes: the switch to
// the TLS transport, the start-up codes and their lines, the verification
// of the server and its dates, the refusal of unprotected kinds, the
// certificate directory of a login, and the time-outs of a silent server.
#include <openssl/err.h>

#include "qz/errcodes.h"
#include "qz/mem.h"
#include "support/elog_scratch.h"
#include "support/env_guard.h"
#include "tls_util.h"

namespace {

using tls_test::Client;
using tls_test::Pki;
using tls_test::Server;
using tls_test::StderrCapture;

// The client side started on the machine's libraries, with a service file
// of our choosing (none by default: SSL_VERIFY takes its default 1).
struct TlsTest : ::testing::Test {
  TempDir svc{"qzt_svc_"};
  // Members are made in the order of declaration, so svc must stand before this one, which uses
  // its path.
  EnvGuard svc_path{"QZ_SVC_PATH", svc.path};
  Pki pki;
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    // A client side left running by an earlier test would keep settings read from another service
    // file.
    vio_ssl_client_destroy();
    ASSERT_EQ(vio_ssl_client_init(nullptr), 1);
  }
  void TearDown() override { vio_ssl_client_destroy(); }
  // Starts the client side again under a service file with this text.
  void restart_with(const std::string& svc_text) {
    // The service file is read during init, so it must be written before the client side is
    // stopped and started again. Only the directory was put in QZ_SVC_PATH, hence the fixed file
    // name.
    svc.put("qz_svc.conf", svc_text);
    vio_ssl_client_destroy();
    ASSERT_EQ(vio_ssl_client_init(nullptr), 1);
  }
};

TEST_F(TlsTest, ServerVerifiedAgainstTheCaSwitchesToTlsAndCarriesFrames) {
  std::string cert = pki.leaf("server", "localhost");
  Server srv(cert, pki.dir / "server-key.pem");
  ASSERT_NE(srv.port, 0);
  std::string dir = pki.client_dir("kind5", nullptr);
  i32 code = -1;
  void* ctx = vio_ssl_client_startup("", nullptr, &code, dir.c_str(), nullptr, nullptr, nullptr, 1, VIO_SSL_SERVER_CA);
  ASSERT_NE(ctx, nullptr) << code;
  EXPECT_EQ(code, 0);
  Client c(srv.port);
  c.p.tls = ctx;  // the port owns the context from here
  ASSERT_EQ(vio_ssl_client_connect(ctx, &c.p.vio, 60, VIO_SSL_SERVER_CA), 1);
  EXPECT_EQ(c.p.vio.kind, VIO_KIND_TLS);
  // The switch to TLS replaces the port's table of operations, so the frame code above it sends
  // and receives without knowing which transport it has.
  EXPECT_EQ(c.p.vio.ops.recv, vio_ssl_recv);
  EXPECT_EQ(vio_ssl_client_login_verify(&c.p.vio, VIO_SSL_SERVER_CA), 0);
  EXPECT_TRUE(c.echo(100));
  // A TLS record carries at most 16384 bytes, so 100000 bytes need at least seven, and the
  // receiving side has to put the frame together from several reads.
  EXPECT_TRUE(c.echo(100000));  // several records, a heap buffer
  // The frame's own checksum is independent of the transport and has to work on top of TLS too.
  c.p.integrity_mode = COMM_CHECK_CRC;
  EXPECT_TRUE(c.echo(5000));
  char text[COMM_PEER_IP_SIZE];
  u16 port = 0;
  // The address comes from the socket beneath the TLS layer, so it is the server's loopback
  // address and port.
  EXPECT_EQ(vio_ssl_peer_addr(&c.p.vio, text, &port, 0), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(port, srv.port);
  EXPECT_EQ(vio_ssl_type(&c.p.vio), VIO_KIND_TLS);
  EXPECT_EQ(vio_ssl_fd(&c.p.vio), c.p.vio.fd);
  EXPECT_EQ(vio_ssl_setnodelay(&c.p.vio), 0);
  EXPECT_EQ(vio_ssl_setkeepalive(&c.p.vio, 1), 0);
  EXPECT_EQ(comm_server_disconnect_port(&c.p), 1);
  EXPECT_EQ(c.p.vio.kind, VIO_KIND_CLOSED);
  EXPECT_EQ(vio_ssl_close(&c.p.vio), 0);  // already closed: nothing
}

TEST_F(TlsTest, MutualCertificatesMatchTheUserNameInAnyCase) {
  std::string cert = pki.leaf("server", "localhost");
  Server srv(cert, pki.dir / "server-key.pem", pki.dir / "ca.pem");
  ASSERT_NE(srv.port, 0);
  std::string dir = pki.client_dir("mutual", "sysdba");
  i32 code = -1;
  // The certificate was made for "sysdba" and the login is "SYSDBA", so start-up succeeds only if
  // the comparison ignores case. The empty pass phrase goes with a key that has none.
  void* ctx = vio_ssl_client_startup("SYSDBA", nullptr, &code, dir.c_str(), nullptr, nullptr, "", 1, VIO_SSL_MUTUAL);
  ASSERT_NE(ctx, nullptr) << code;
  Client c(srv.port);
  c.p.tls = ctx;
  ASSERT_EQ(vio_ssl_client_connect(ctx, &c.p.vio, 60, VIO_SSL_MUTUAL), 1);
  EXPECT_EQ(c.p.vio.kind, VIO_KIND_TLS);
  EXPECT_TRUE(c.echo(2000));
  EXPECT_EQ(vio_ssl_client_login_verify(&c.p.vio, VIO_SSL_MUTUAL), 0);

  // Created only now, so that it holds nothing but the line of the failing start-up.
  StderrCapture err;
  // "SYSDBA1" begins with the certificate's name, so this also shows that the whole name is
  // compared and not just a prefix. The mismatch is found at start-up, before any connection.
  EXPECT_EQ(vio_ssl_client_startup("SYSDBA1", nullptr, &code, dir.c_str(), nullptr, nullptr, "", 1, VIO_SSL_MUTUAL),
            nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_USER_CN);
  EXPECT_EQ(err.text(), "case insense user compare fail.\n");
}

TEST_F(TlsTest, KeyWithAPassPhrase) {
  std::string dir = pki.client_dir("pass", "USER1", "secret-1");
  i32 code = -1;
  void* ctx = vio_ssl_client_startup("user1", nullptr, &code, dir.c_str(), nullptr, nullptr, "secret-1", 1,
                                     VIO_SSL_MUTUAL);
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(code, 0);
  // No port took over this context, so the test has to close it itself.
  vio_ssl_client_close(ctx);
  StderrCapture err;
  EXPECT_EQ(vio_ssl_client_startup("user1", nullptr, &code, dir.c_str(), nullptr, nullptr, "wrong", 1, VIO_SSL_MUTUAL),
            nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_PRIVATE_KEY);
  // A wrong pass phrase gives the same code as an unreadable key in StartupCodesAndTheirLines but
  // a different line, because a key with a pass phrase is loaded by another path.
  EXPECT_EQ(err.text(), "vio_ssl_ctx_use_privatekey_file_pass fail.\n");
}

// The start-up codes with their lines, each from a directory that lacks
// or spoils one file.
TEST_F(TlsTest, StartupCodesAndTheirLines) {
  struct Case {
    const char* what;
    i32 kind;
    i32 code;
    const char* line;
  };
  std::string good = pki.client_dir("good", "U");
  // Makes a copy of the good directory that differs in one file: drop names a file to leave out,
  // file one to overwrite with text, and null means none. Each call needs a new name, since a
  // reused directory would still hold the file that was to be dropped.
  auto variant = [&](const std::string& name, const char* drop, const char* file, const std::string& text) {
    std::string d = pki.dir / name;
    mkdir(d.c_str(), 0755);
    for (const char* f : {"ca-cert.pem", "client-cert.pem", "client-key.pem"})
      if (drop == nullptr || std::strcmp(drop, f) != 0) write_file(d + "/" + f, read_file(good + "/" + f));
    if (file != nullptr) write_file(d + "/" + file, text);
    return d;
  };
  // A key of another type: the library takes it into its own slot, and only
  // the check of the pair finds that it does not belong to the certificate.
  EVP_PKEY* rsa = EVP_RSA_gen(1024);
  tls_test::write_key(pki.dir / "other-key.pem", rsa);
  EVP_PKEY_free(rsa);
  // The framing is valid PEM but the content is no certificate. Appended to the good leaf, it lets
  // the first certificate be read and makes only the loading of the chain fail.
  const std::string bad_block = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Dir {
    std::string path;
    i32 kind;
    i32 code;
    std::string line;
  };
  // Each row expects a null context with its code and its exact line. A lost CA file is tried with
  // two kinds, since both need it. In the last row the code is 0 although no context is returned,
  // so a caller must judge by the pointer and not by the code.
  const Dir dirs[] = {
      {variant("no-ca", "ca-cert.pem", nullptr, ""), VIO_SSL_SERVER_CA, VIO_SSL_ERR_NO_CA, "stat private key fail.\n"},
      {variant("no-ca1", "ca-cert.pem", nullptr, ""), VIO_SSL_MUTUAL, VIO_SSL_ERR_NO_CA, "stat private key fail.\n"},
      {variant("no-cert", "client-cert.pem", nullptr, ""), VIO_SSL_MUTUAL, VIO_SSL_ERR_NO_CERT,
       "stat private cert fail.\n"},
      {variant("no-key", "client-key.pem", nullptr, ""), VIO_SSL_MUTUAL, VIO_SSL_ERR_NO_KEY, "stat key file fail.\n"},
      {variant("bad-ca", nullptr, "ca-cert.pem", "not a certificate\n"), VIO_SSL_SERVER_CA, VIO_SSL_ERR_CA_LOAD,
       "SSL_CTX_set_default_verify_paths fail.\n"},
      {variant("bad-chain", nullptr, "client-cert.pem", read_file(good + "/client-cert.pem") + bad_block),
       VIO_SSL_MUTUAL, VIO_SSL_ERR_CHAIN, "SSL_CTX_use_certificate_chain_file fail.\n"},
      {variant("bad-key", nullptr, "client-key.pem", "garbage\n"), VIO_SSL_MUTUAL, VIO_SSL_ERR_PRIVATE_KEY,
       "SSL_CTX_use_PrivateKey_file fail.\n"},
      {variant("other-key", nullptr, "client-key.pem", read_file(pki.dir / "other-key.pem")), VIO_SSL_MUTUAL,
       VIO_SSL_ERR_KEY_MISMATCH, "SSL_CTX_check_private_key fail.\n"},
      {variant("unreadable-cert", nullptr, "client-cert.pem", "x\n"), VIO_SSL_MUTUAL, 0, "read private cert fail.\n"},
  };
  for (const Dir& d : dirs) {
    SCOPED_TRACE(d.path);
    // A new capture for each row keeps the lines of earlier rows out of the comparison.
    StderrCapture err;
    // Starts at -1, which no row expects, so that even the code 0 of the last row proves that the
    // call wrote it.
    i32 code = -1;
    EXPECT_EQ(vio_ssl_client_startup("U", nullptr, &code, d.path.c_str(), nullptr, nullptr, nullptr, 1, d.kind),
              nullptr);
    EXPECT_EQ(code, d.code);
    EXPECT_EQ(err.text(), d.line);
  }
  // The context itself cannot be made.
  ssl_func_lib saved = g_ssl;
  // g_ssl holds the library's functions as pointers, so one of them can be swapped for a lambda
  // without captures. The files in good are complete, which leaves the context as the only
  // possible failure.
  g_ssl.ctx_new = [](const void*) -> void* { return nullptr; };
  i32 code = -1;
  EXPECT_EQ(vio_ssl_client_startup("U", nullptr, &code, good.c_str(), nullptr, nullptr, nullptr, 1, VIO_SSL_SERVER_CA),
            nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_CTX);
  EXPECT_EQ(vio_ssl_client_startup_only_encryption(&code), nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_CTX);
  // The real table must be back before the client side is stopped below, which may call into the
  // library.
  g_ssl = saved;
  // Before the client side is started.
  vio_ssl_client_destroy();
  // The directory is complete, so the refusal can only come from the client side not running.
  // TearDown stops it once more afterwards, so a repeated destroy has to be harmless.
  EXPECT_EQ(vio_ssl_client_startup("U", nullptr, &code, good.c_str(), nullptr, nullptr, nullptr, 1, VIO_SSL_SERVER_CA),
            nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_NOT_INIT);
}

// Server certificates the client must refuse, and dates it reports.
TEST_F(TlsTest, ServerCertificateChecks) {
  std::string dir = pki.client_dir("check", nullptr);
  // The handshake value is the result of the connect; verify is compared only where that is 1.
  // Times are in seconds relative to now.
  struct Case {
    const char* name;
    long from_s;
    long to_s;
    bool foreign;
    i32 handshake;
    i32 verify;
  };
  // Dates alone do not break the handshake: "expired" ran from 7200 to 3600 seconds ago, connects
  // with 1 and is reported only by the login check. An unknown issuer does break it, and
  // "foreign-expired" shows that this holds when the dates are bad as well.
  const Case cases[] = {
      {"expired", -7200, -3600, false, 1, EC_SSL_CERT_HAS_EXPIRED},
      {"future", 3600, 7200, false, 1, EC_SSL_CERT_NOT_YET_VALID},
      {"foreign", -3600, 86400, true, 0, 0},
      {"foreign-expired", -7200, -3600, true, 0, 0},
  };
  EVP_PKEY* other_key = tls_test::new_key();
  X509* other_ca = tls_test::new_cert(other_key, "Other CA", nullptr, nullptr, -3600, 86400, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null issuer leaves the signing to the test's own CA; the foreign rows pass the second CA
    // and its key.
    std::string cert = pki.leaf(c.name, "localhost", c.from_s, c.to_s, nullptr, c.foreign ? other_ca : nullptr,
                                c.foreign ? other_key : nullptr);
    Server srv(cert, pki.dir / (std::string(c.name) + "-key.pem"));
    ASSERT_NE(srv.port, 0);
    i32 code = -1;
    void* ctx =
        vio_ssl_client_startup("", nullptr, &code, dir.c_str(), nullptr, nullptr, nullptr, 1, VIO_SSL_SERVER_CA);
    ASSERT_NE(ctx, nullptr);
    Client cl(srv.port);
    // The port owns the context from here, so each round needs one of its own.
    cl.p.tls = ctx;
    EXPECT_EQ(vio_ssl_client_connect(ctx, &cl.p.vio, 60, VIO_SSL_SERVER_CA), c.handshake);
    if (c.handshake == 1) {
      EXPECT_EQ(vio_ssl_client_login_verify(&cl.p.vio, VIO_SSL_SERVER_CA), c.verify);
    } else {
      EXPECT_EQ(cl.p.vio.kind, VIO_KIND_TCP);  // the previous operations are back
      EXPECT_EQ(cl.p.vio.tls_conn, nullptr);
      EXPECT_EQ(cl.p.vio.ops.recv, viosocket_recv);
    }
  }
  X509_free(other_ca);
  EVP_PKEY_free(other_key);
}

TEST_F(TlsTest, UnprotectedKindsNeedTheClientsConsent) {
  std::string dir = pki.client_dir("consent", "U");
  // These kinds are refused under the default settings even though the directory holds a
  // certificate for the user. The line carries the number, so 9 gives "TLS kind 9 refused by
  // client settings."
  for (i32 kind : {VIO_SSL_HANDSHAKE, VIO_SSL_NO_CERT, 9}) {
    StderrCapture err;
    i32 code = -1;
    EXPECT_EQ(vio_ssl_client_startup("U", nullptr, &code, dir.c_str(), nullptr, nullptr, nullptr, 1, kind), nullptr);
    EXPECT_EQ(code, VIO_SSL_ERR_KIND_REFUSED);
    EXPECT_EQ(err.text(), "TLS kind " + std::to_string(kind) + " refused by client settings.\n");
  }
  i32 code = -1;
  EXPECT_EQ(vio_ssl_tlcp_client_startup(&code, dir.c_str()), nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_NOT_INIT);  // this libssl has no TLCP at all

  // This setting is the client's consent; the kinds refused above are tried again under it.
  restart_with("SSL_VERIFY=(0)\n");
  EXPECT_EQ(g_vio_ssl_verify, 0);
  std::string cert = pki.leaf("server", "localhost");
  Server srv(cert, pki.dir / "server-key.pem");
  // Kind 4: no files, no verification, an encrypted connection.
  TempDir empty("qzt_empty_");
  // The empty directory shows that this kind reads no certificate files at all.
  void* ctx = vio_ssl_client_startup("", nullptr, &code, empty.path.c_str(), nullptr, nullptr, nullptr, 1,
                                     VIO_SSL_NO_CERT);
  ASSERT_NE(ctx, nullptr);
  {
    // The block ends this client before ctx is assigned a new context.
    Client c(srv.port);
    c.p.tls = ctx;
    ASSERT_EQ(vio_ssl_client_connect(ctx, &c.p.vio, 60, VIO_SSL_NO_CERT), 1);
    EXPECT_EQ(c.p.vio.kind, VIO_KIND_TLS);
    EXPECT_TRUE(c.echo(300));
  }
  // Kind 2: the handshake, then the plain socket's operations.
  ctx = vio_ssl_client_startup("U", nullptr, &code, dir.c_str(), nullptr, nullptr, nullptr, 1, VIO_SSL_HANDSHAKE);
  ASSERT_NE(ctx, nullptr);
  Client c(srv.port);
  c.p.tls = ctx;
  // The connect returns 1 and yet the port stays plain TCP: for this kind success means only that
  // the handshake took place, not that the traffic after it is encrypted.
  EXPECT_EQ(vio_ssl_client_connect(ctx, &c.p.vio, 60, VIO_SSL_HANDSHAKE), 1);
  EXPECT_EQ(c.p.vio.kind, VIO_KIND_TCP);
  EXPECT_EQ(c.p.vio.ops.recv, viosocket_recv);
  EXPECT_EQ(vio_ssl_client_login_verify(&c.p.vio, VIO_SSL_HANDSHAKE), 0);
}

TEST_F(TlsTest, SilentServerEndsAtTheTimeout) {
  std::string cert = pki.leaf("server", "localhost");
  // In this mode the server still completes the handshake, as the connect below expects, and then
  // sends nothing.
  Server srv(cert, pki.dir / "server-key.pem", "-", "silent");
  std::string dir = pki.client_dir("silent", nullptr);
  i32 code = -1;
  void* ctx = vio_ssl_client_startup("", nullptr, &code, dir.c_str(), nullptr, nullptr, nullptr, 1, VIO_SSL_SERVER_CA);
  ASSERT_NE(ctx, nullptr);
  Client c(srv.port);
  c.p.tls = ctx;
  ASSERT_EQ(vio_ssl_client_connect(ctx, &c.p.vio, 60, VIO_SSL_SERVER_CA), 1);
  // Goes through the operations table, as the transport's users do. The 0 selects the receive
  // side, as rcv_timeout_ms shows, and the 300 is in milliseconds.
  ASSERT_EQ(c.p.vio.ops.settimeout(&c.p.vio, 0, 300), 0);
  EXPECT_EQ(c.p.vio.rcv_timeout_ms, 300u);
  u8 b[16];
  u32 t0 = qz_get_tick_count();
  EXPECT_EQ(vio_ssl_recv(&c.p.vio, b, sizeof b), -1);
  // Checked directly after the receive, before another call can overwrite errno. EAGAIN is what
  // tells a time-out from a broken connection.
  EXPECT_EQ(errno, EAGAIN);
  u32 took = qz_get_tick_count_interval(t0, qz_get_tick_count());
  // Allows 50 ms below the 300 ms set, for coarse ticks, and much more above it for a busy
  // machine.
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 2000u);
  bytes area(COMM_MSG_RECV_CAP);
  u8* buf = area.data();
  u32 len = 0;
  // The same silence seen from the frame layer: it reports a connection error and keeps the errno
  // of the transport in err_code, so the caller can still see that it was a time-out.
  EXPECT_EQ(comm_msg_recv_low(&c.env, &c.p, &len, &buf, COMM_MSG_RECV_CAP, 1), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(c.p.err_code, EAGAIN);
}

TEST(TlsCertDir, OfALogin) {
  struct Case {
    const char* ssl_path;
    const char* user;
    const char* dir;
    const char* name;
  };
  // Without an ssl_path, empty or null, the directory is ./client_ssl/ plus the user in upper
  // case, while the name keeps its case. Leading slashes are dropped from the user, so "//abc"
  // gives "ABC" and "abc", but "//" with nothing after it stays whole. A given ssl_path is used as
  // it is, with no user part added.
  const Case cases[] = {
      {"", "/abc", "./client_ssl/ABC", "abc"},   {"", "//abc", "./client_ssl/ABC", "abc"},
      {"", "//", "./client_ssl///", "//"},       {"", "/", "./client_ssl/", ""},
      {"", "Sys_Dba", "./client_ssl/SYS_DBA", "Sys_Dba"}, {nullptr, "u", "./client_ssl/U", "u"},
      {"/etc/certs", "/abc", "/etc/certs", "abc"},
  };
  for (const Case& c : cases) {
    char dir[257], name[129];
    ASSERT_EQ(vio_ssl_client_cert_dir(c.ssl_path, c.user, dir, sizeof dir, name, sizeof name), 1) << c.user;
    EXPECT_STREQ(dir, c.dir) << c.user;
    EXPECT_STREQ(name, c.name) << c.user;
  }
  char small[8];
  // "./client_ssl/ABCDEF" needs 19 characters and a terminator, which 8 bytes cannot hold: the
  // result is 0 and not a shortened path. The name buffer may be null with size 0.
  EXPECT_EQ(vio_ssl_client_cert_dir("", "abcdef", small, sizeof small, nullptr, 0), 0);
}

TEST(TlsErrors, QueuedErrorsBecomeEventLines) {
  TempDir dir("qzt_comm_");
  mkdir((dir.path + "/log").c_str(), 0755);
  ElogScratchHost host(dir.path);
  elog_dll_var_init(1, 0, "qzt", "INST", 1, 1);
  elog_sel_arr_create();
  // This test has no fixture, so it brings the client side into a known state itself.
  vio_ssl_client_destroy();
  ASSERT_EQ(vio_ssl_client_init(nullptr), 1);
  // OpenSSL keeps its error queue per thread and gives out the oldest entry first, so the errors
  // must be raised in the thread that reports them.
  for (int i = 1; i <= 3; i++) ERR_raise_data(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER, "queued-%d", i);
  vio_ssl_report_errors();
  std::vector<std::string> lines;
  // The history can hold other lines too; only those with the library's prefix are counted.
  for (const std::string& l : ElogScratchHost::history())
    if (l.find("OpenSSL: ") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  // Line i must carry "queued-" and i + 1, for example lines[0] has "queued-1": this checks that
  // the order of raising is kept and not only the count.
  for (int i = 0; i < 3; i++) EXPECT_NE(lines[static_cast<size_t>(i)].find("queued-" + std::to_string(i + 1)), std::string::npos);
  // Stops the client side while the event log is still there, in the reverse order of the set-up.
  vio_ssl_client_destroy();
  elog_sel_arr_destroy();
}

}  // namespace
