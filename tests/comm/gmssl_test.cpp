// The GM-TLS transport against a stand-in libgmssl over OpenSSL, placed as
// ./lib/libgmssl.so of a scratch working directory: the client's start-up
// codes and certificate directories, the handshake of both sides with the
// constants and piece sizes the library receives, the kind after a failed
// handshake, the library's required names, and the certificate
// information of a key device's SM2 certificate.
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "comm/gmssl_lib.h"
#include "qz/gmssl.h"
#include "support/env_guard.h"
#include "support/shell_quote.h"
#include "tls_util.h"

namespace {

using tls_test::Pki;

// Returns an empty list when the file cannot be opened, so the log can be read after it was
// deleted and before the library has written again.
std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Compares whole lines, so a longer line that merely contains the text does not count.
bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  for (const std::string& l : lines)
    if (l == want) return true;
  return false;
}

// A connected loopback TCP pair: {client, server}.
std::pair<int, int> tcp_pair() {
  // Binding to port 0 lets the kernel choose a free port, and getsockname then fills in the number
  // for the connect. The handshake completes from the listen queue, so connect and accept can
  // follow each other on one thread. Closing the listener does not affect the accepted socket.
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
  listen(l, 1);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int s = accept(l, nullptr, nullptr);
  close(l);
  return {c, s};
}

// Owns the descriptor it is given through a port's transport, and closes it through the current
// close operation, which after a handshake is the GM-TLS one.
struct Port {
  comm_port p{};
  explicit Port(int fd) {
    comm_port_init(&p);
    qz_vio_setsocket(&p.vio, fd);
  }
  ~Port() {
    // A transport that the test has closed itself holds descriptor 0, so this check keeps it from
    // being closed twice.
    if (p.vio.fd > 0) p.vio.ops.close(&p.vio);
    comm_port_deinit(nullptr, &p);
  }
};

// Both sides' handshakes at once, the server's on a thread: {client's
// result, server's result}.
std::pair<i32, i32> handshake(void* ctx, Port& cli, Port& srv) {
  // Each side waits for the other's messages, so running the two calls one after the other on one
  // thread would block. accepted is read only after the join.
  i32 accepted = -1;
  std::thread t([&] { accepted = vio_gmssl_server_accept(&srv.p.vio, 10); });
  const i32 connected = vio_gmssl_client_connect(ctx, &cli.p.vio, 10);
  t.join();
  return {connected, accepted};
}

struct GmsslTest : ::testing::Test {
  // work is declared before cwd and therefore destroyed after it: the scratch directory outlives
  // the guard of the working directory.
  TempDir work{"qzt_gm_"};
  CwdGuard cwd;
  EnvGuard log{"QZT_GMSSL_LOG"};
  Pki pki;

  void use_stub(const char* variant) {
    mkdir((work / "lib").c_str(), 0755);
    unlink((work / "lib/libgmssl.so").c_str());
    const std::string lib = std::string(QZT_GMSSL_STUB_DIR) + "/" + variant + "/libgmssl.so";
    ASSERT_EQ(symlink(lib.c_str(), (work / "lib/libgmssl.so").c_str()), 0);
  }
  void SetUp() override {
    // The contexts and the loaded library belong to the whole process. Without this, a test could
    // go on with the library and the certificates of an earlier one. The working directory and the
    // log variable are set next, before a test makes the library load.
    vio_gmssl_server_destroy();
    vio_gmssl_client_destroy();
    vio_close_gmssl_lib();
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    log.set((work / "gm.log").c_str());
    use_stub("full");
  }
  void TearDown() override {
    vio_gmssl_server_destroy();
    vio_gmssl_client_destroy();
    // The library goes last, after both sides have released what they created through it.
    vio_close_gmssl_lib();
  }
  // The client files in dir (relative to the working directory): those
  // named in `which` of CA, certificate and key; the key under password.
  void client_files(const std::string& dir, const std::string& which = "cak", const char* pass = "kpw") {
    const std::string full = work / dir;
    // Creates each parent in turn: for "/a/b" the calls are for "", "/a" and "/a/b". The calls for
    // the empty name and for directories that exist fail, and that is ignored.
    for (size_t i = 0; i <= full.size(); ++i)
      if (i == full.size() || full[i] == '/') mkdir(full.substr(0, i).c_str(), 0755);
    pki.leaf("c", "SYSDBA", -3600, 86400, pass);
    // The letters leave out single files, so a test can see which missing file is reported.
    if (which.find('c') != std::string::npos) write_file(full + "/rootcacert.pem", read_file(pki.dir / "ca.pem"));
    if (which.find('a') != std::string::npos) write_file(full + "/clientcert.pem", read_file(pki.dir / "c-cert.pem"));
    if (which.find('k') != std::string::npos) write_file(full + "/clientkey.pem", read_file(pki.dir / "c-key.pem"));
  }
  void server_files(bool with_ca) {
    mkdir((work / "server_gmssl").c_str(), 0755);
    pki.leaf("s", "127.0.0.1", -3600, 86400, "spw");
    // The encryption key comes from a leaf of its own with its own password. vio_gmssl_server_init
    // takes the signing password first and the encryption password second.
    pki.leaf("e", "127.0.0.1", -3600, 86400, "epw");
    write_file(work / "server_gmssl/double_certs.pem", read_file(pki.dir / "s-cert.pem"));
    write_file(work / "server_gmssl/signkey.pem", read_file(pki.dir / "s-key.pem"));
    write_file(work / "server_gmssl/enckey.pem", read_file(pki.dir / "e-key.pem"));
    // Without this file a test can start a server that has no CA, or put another CA in its place.
    if (with_ca) write_file(work / "server_gmssl/cacert.pem", read_file(pki.dir / "ca.pem"));
  }
};

TEST_F(GmsslTest, ClientStartupCodesInTheirOrder) {
  // Set to -1 so that the 0 of a successful start-up can be told from a value that was never
  // written.
  i32 code = -1;
  // Before the client side is initialised.
  EXPECT_EQ(vio_gmssl_client_startup("u", nullptr, &code, "", "kpw"), nullptr);
  EXPECT_EQ(code, GMSSL_ERR_NOT_INIT);
  ASSERT_EQ(vio_gmssl_client_init(), 1);
  // No password: refused before any file is looked at (none exists).
  for (const char* pw : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(vio_gmssl_client_startup("u", nullptr, &code, "", pw), nullptr);
    EXPECT_EQ(code, GMSSL_ERR_NO_PASSWORD);
  }
  struct Case {
    const char* files;
    // Each set has one file more than the one before, so the codes show the order of the search:
    // CA, then certificate, then key.
    i32 want;
  } cases[] = {{"", GMSSL_ERR_NO_CA}, {"c", GMSSL_ERR_NO_CERT}, {"ca", GMSSL_ERR_NO_KEY}};
  int n = 0;
  for (const Case& k : cases) {
    // A directory for each case, so that files of one set cannot complete the next.
    const std::string dir = "set" + std::to_string(n++);
    client_files(dir, k.files);
    EXPECT_EQ(vio_gmssl_client_startup("u", nullptr, &code, dir.c_str(), "kpw"), nullptr) << k.files;
    EXPECT_EQ(code, k.want) << k.files;
  }
  client_files("good");
  EXPECT_EQ(vio_gmssl_client_startup("u", nullptr, &code, "good", "wrong"), nullptr);
  // All three files are there, so the code now tells of a context that could not be built and not
  // of a missing file.
  EXPECT_EQ(code, GMSSL_ERR_CTX);
  void* ctx = vio_gmssl_client_startup("u", nullptr, &code, "good", "kpw");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(code, 0);
  vio_gmssl_client_close(ctx);
  // Closing a null context is allowed and does nothing that the caller would see.
  vio_gmssl_client_close(nullptr);
}

TEST_F(GmsslTest, TheUserNamePicksTheDirectoryWithItsCaseAndSlashes) {
  ASSERT_EQ(vio_gmssl_client_init(), 1);
  client_files("client_gmssl/Abc");
  struct Case {
    const char* user;
    // The name goes into the path as it is: "./client_gmssl/" and "//Abc" make three slashes in a
    // row. The system reads several slashes as one, so all three spellings reach the same
    // directory.
    const char* ca_path;
  } cases[] = {{"/Abc", "./client_gmssl/Abc/rootcacert.pem"},
               {"//Abc", "./client_gmssl///Abc/rootcacert.pem"},
               {"Abc", "./client_gmssl/Abc/rootcacert.pem"}};
  for (const Case& k : cases) {
    i32 code = -1;
    // An empty directory argument makes the user name choose the directory. A given one, such as
    // "good" in the test above, is used directly.
    void* ctx = vio_gmssl_client_startup(k.user, nullptr, &code, "", "kpw");
    ASSERT_NE(ctx, nullptr) << k.user << " " << code;
    EXPECT_TRUE(has_line(log_lines(work / "gm.log"), std::string("ca file=") + k.ca_path)) << k.user;
    vio_gmssl_client_close(ctx);
    // The log is removed so that the next case cannot pass on a line written by this one.
    unlink((work / "gm.log").c_str());
  }
  i32 code = -1;
  EXPECT_EQ(vio_gmssl_client_startup("abc", nullptr, &code, "", "kpw"), nullptr);  // the case is kept
  // There is no directory "abc" on a file system that keeps case apart, so the search fails at its
  // first file, the CA.
  EXPECT_EQ(code, GMSSL_ERR_NO_CA);
}

TEST_F(GmsslTest, HandshakeOfBothSidesThenPiecesOfAtMost16352Bytes) {
  ASSERT_EQ(vio_gmssl_client_init(), 1);
  client_files("cl");
  server_files(true);
  // An empty or missing password is refused for either key. The server's init returns 0 for
  // success and -1 for failure, while the client's returns 1 for success.
  EXPECT_EQ(vio_gmssl_server_init("", "epw"), -1);
  EXPECT_EQ(vio_gmssl_server_init("spw", nullptr), -1);
  ASSERT_EQ(vio_gmssl_server_init("spw", "epw"), 0);
  i32 code = -1;
  void* ctx = vio_gmssl_client_startup("u", nullptr, &code, "cl", "kpw");
  ASSERT_NE(ctx, nullptr);
  auto [cfd, sfd] = tcp_pair();
  Port cli(cfd), srv(sfd);
  const auto [connected, accepted] = handshake(ctx, cli, srv);
  ASSERT_EQ(connected, 1);
  ASSERT_EQ(accepted, 1);
  EXPECT_EQ(cli.p.vio.kind, VIO_KIND_GMTLS);
  // Both ends have the same kind after the handshake; this flag tells the client's end from the
  // server's.
  EXPECT_EQ(cli.p.vio.gmtls_client, 1);
  EXPECT_EQ(srv.p.vio.gmtls_client, 0);
  EXPECT_EQ(cli.p.vio.rcv_timeout_ms, 0u);  // the handshake's time-outs are taken back
  const std::vector<std::string> setup = log_lines(work / "gm.log");
  for (const char* want : {"ctx_init protocol=0x0101 client=1", "ctx_init protocol=0x0101 client=0",
                           "suites n=1 first=0xe013", "ca depth=4"})
    EXPECT_TRUE(has_line(setup, want)) << want;
  // Drops the set-up lines, so the log read after the transfer holds nothing but the pieces sent.
  unlink((work / "gm.log").c_str());
  const bytes msg = row_data(40000, 7);
  bytes got(msg.size());
  // The reader runs beside the sender because 40000 bytes may not fit the socket's buffers. One
  // receive may return less than asked for, so the loop adds up the parts; 0 or an error ends it,
  // and the comparison then fails.
  std::thread r([&] {
    size_t at = 0;
    while (at < got.size()) {
      const i32 n = srv.p.vio.ops.recv(&srv.p.vio, got.data() + at, static_cast<u32>(got.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  });
  // The caller sees one result for the whole message, although it was cut into pieces: 2 * 16352 =
  // 32704, and 40000 - 32704 = 7296 are left for the last.
  EXPECT_EQ(cli.p.vio.ops.send(&cli.p.vio, msg.data(), static_cast<u32>(msg.size())), 40000);
  r.join();
  EXPECT_EQ(got, msg);
  EXPECT_EQ(log_lines(work / "gm.log"), (std::vector<std::string>{"send 16352", "send 16352", "send 7296"}));
  EXPECT_EQ(cli.p.vio.ops.close(&cli.p.vio), 0);
  EXPECT_EQ(cli.p.vio.kind, VIO_KIND_CLOSED);
  EXPECT_EQ(cli.p.vio.fd, 0);
  // Since the port takes over the context, the test must not also pass it to
  // vio_gmssl_client_close. In the tests that do not hand it over, that call is needed.
  cli.p.gmtls = ctx;  // the port owns its context: freed with it
}

TEST_F(GmsslTest, AFailedHandshakeRestoresTheKindAndKeepsNoConnection) {
  ASSERT_EQ(vio_gmssl_client_init(), 1);
  client_files("cl");
  // The server trusts another CA: it refuses the client's certificate.
  server_files(false);
  Pki other;
  // The server's own certificate and keys are in order; only the CA that it checks clients against
  // is a different one.
  write_file(work / "server_gmssl/cacert.pem", read_file(other.dir / "ca.pem"));
  ASSERT_EQ(vio_gmssl_server_init("spw", "epw"), 0);
  i32 code = -1;
  void* ctx = vio_gmssl_client_startup("u", nullptr, &code, "cl", "kpw");
  ASSERT_NE(ctx, nullptr);
  auto [cfd, sfd] = tcp_pair();
  Port cli(cfd), srv(sfd);
  const auto [connected, accepted] = handshake(ctx, cli, srv);
  EXPECT_EQ(connected, 0);
  // After the failure the port is a plain TCP transport again, with the socket send function back
  // in place and no pointer to the failed connection. Closing it in Port's destructor therefore
  // does not go through GM-TLS.
  EXPECT_EQ(cli.p.vio.kind, VIO_KIND_TCP);
  EXPECT_EQ(cli.p.vio.gmtls_conn, nullptr);
  EXPECT_EQ(cli.p.vio.ops.send, viosocket_send);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(srv.p.vio.kind, VIO_KIND_TCP);
  EXPECT_EQ(srv.p.vio.gmtls_conn, nullptr);
  vio_gmssl_client_close(ctx);
}

TEST_F(GmsslTest, ServerWithoutCaFileAndWithoutItsFiles) {
  EXPECT_EQ(vio_gmssl_server_init("spw", "epw"), -1);  // no files
  server_files(false);
  ASSERT_EQ(vio_gmssl_server_init("spw", "epw"), 0);
  // The CA file is optional for the server: init succeeds without it, and the library is then
  // never given a CA.
  EXPECT_FALSE(has_line(log_lines(work / "gm.log"), "ca depth=4"));
  // The password is checked again even though a server set-up already exists from the call before.
  EXPECT_EQ(vio_gmssl_server_init("wrong", "epw"), -1);
}

TEST_F(GmsslTest, RequiredNamesAndTheOptionalDerWriter) {
  use_stub("noreq");
  EXPECT_EQ(vio_load_gmssl_lib(), 0);
  // A failed load must leave no handle behind. That lets the next variant load below with no
  // explicit close, and it makes the client's init fail instead of calling into a half-filled
  // table.
  EXPECT_EQ(gmssl_func_lib_tab.handle, nullptr);
  EXPECT_EQ(vio_gmssl_client_init(), 0);
  use_stub("nosm2der");
  EXPECT_EQ(vio_load_gmssl_lib(), 1);
  EXPECT_EQ(vio_load_gmssl_lib_check_funaddr(), 1);
  // A missing optional name leaves a null entry and the load still succeeds, so code that uses
  // this function has to test the pointer first.
  EXPECT_EQ(gmssl_func_lib_tab.sm2_public_key_to_der, nullptr);
}

// ---- certificate information ------------------------------------------------------

// SM2 keys and SM3-signed certificates made by the openssl program.
struct Sm2Pki {
  TempDir d{"qzt_sm2_"};
  bool ok = true;
  // ok stays false after the first failed command and the later ones are then not run, so a single
  // check after all certificates have been made is enough.
  void run(const std::string& line) { ok = ok && std::system((line + " >/dev/null 2>&1").c_str()) == 0; }
  // The CA signs itself and carries the critical CA:TRUE constraint, which verification asks of an
  // issuer. The name goes into the command unquoted, so it must be a plain word.
  void ca(const std::string& name) {
    run("openssl genpkey -algorithm SM2 -out " + sh_quote(d / (name + "-key.pem")));
    run("openssl req -x509 -key " + sh_quote(d / (name + "-key.pem")) + " -sm3 -days 2 -subj /CN=" + name +
        " -addext basicConstraints=critical,CA:TRUE -out " + sh_quote(d / (name + ".pem")));
  }
  // A user certificate of the CA, DER bytes.
  bytes user(const std::string& ca_name, const std::string& cn) {
    const std::string k = d / (cn + "-key.pem"), csr = d / (cn + ".csr"), der = d / (cn + ".der");
    run("openssl genpkey -algorithm SM2 -out " + sh_quote(k));
    run("openssl req -new -key " + sh_quote(k) + " -sm3 -subj /CN=" + cn + " -out " + sh_quote(csr));
    run("openssl x509 -req -in " + sh_quote(csr) + " -CA " + sh_quote(d / (ca_name + ".pem")) + " -CAkey " +
        sh_quote(d / (ca_name + "-key.pem")) + " -sm3 -days 2 -set_serial 7 -outform DER -out " + sh_quote(der));
    const std::string s = read_file(der);
    return bytes(s.begin(), s.end());
  }
};

TEST_F(GmsslTest, CertificateInformationOfAKeyDeviceUser) {
  Sm2Pki sm2;
  sm2.ca("UkeyCA");
  sm2.ca("OtherCA");
  const bytes alice = sm2.user("UkeyCA", "alice");
  const bytes mallory = sm2.user("OtherCA", "mallory");
  ASSERT_TRUE(sm2.ok) << "openssl could not make SM2 certificates";
  u8 caller[GMSSL_KEY_BUF_SIZE];
  char name[4096];
  // key goes in pointing at the caller's buffer. The call either fills that buffer or repoints key
  // to a new block, and comparing the two pointers tells which.
  u8* key = caller;
  i32 len = 0;
  // No CA file anywhere.
  EXPECT_EQ(vio_cert_get_info(nullptr, alice.data(), static_cast<u32>(alice.size()), name, &key, &len),
            EC_FAILED_TO_LOAD_CA_CERTIFICATE);
  // "./server_ukey" when "./server_ukey/gmssl" has none.
  mkdir((work / "server_ukey").c_str(), 0755);
  write_file(work / "server_ukey/ca-cert.pem", read_file(sm2.d / "UkeyCA.pem"));
  ASSERT_EQ(vio_cert_get_info(nullptr, alice.data(), static_cast<u32>(alice.size()), name, &key, &len), 0);
  EXPECT_STREQ(name, "alice");
  EXPECT_EQ(key, caller);
  ASSERT_EQ(len, 91);  // SubjectPublicKeyInfo of an SM2 point
  EXPECT_EQ(caller[0], 0x30);
  // 26 bytes of header, the 0x04 mark at index 26 and two coordinates of 32 bytes each make 26 + 1
  // + 64 = 91.
  EXPECT_EQ(caller[26], 0x04);  // the uncompressed point follows the bit-string header
  EXPECT_TRUE(has_line(log_lines(work / "gm.log"), "verify type=1 depth=5"));
  // mallory's certificate is well formed, but its issuer is not the CA in the file.
  EXPECT_EQ(vio_cert_get_info(nullptr, mallory.data(), static_cast<u32>(mallory.size()), name, &key, &len),
            EC_USER_CERTIFICATE_VERIFICATION_FAILED);
  // Every byte is 0x30, the tag of a DER sequence, so the data starts plausibly but is no
  // certificate. The caller gets the same code as for an untrusted one.
  const bytes junk(200, 0x30);
  EXPECT_EQ(vio_cert_get_info(nullptr, junk.data(), static_cast<u32>(junk.size()), name, &key, &len),
            EC_USER_CERTIFICATE_VERIFICATION_FAILED);
  // "./server_ukey/gmssl" comes first: another CA there refuses alice.
  mkdir((work / "server_ukey/gmssl").c_str(), 0755);
  write_file(work / "server_ukey/gmssl/ca-cert.pem", read_file(sm2.d / "OtherCA.pem"));
  EXPECT_EQ(vio_cert_get_info(nullptr, alice.data(), static_cast<u32>(alice.size()), name, &key, &len),
            EC_USER_CERTIFICATE_VERIFICATION_FAILED);
  // The first directory replaces the second and is not added to it: alice is refused although her
  // CA file is still in place, and mallory now passes.
  EXPECT_EQ(vio_cert_get_info(nullptr, mallory.data(), static_cast<u32>(mallory.size()), name, &key, &len), 0);
  EXPECT_STREQ(name, "mallory");
  // A DER key over 256 bytes goes to a new block.
  {
    EnvGuard big("QZT_GMSSL_BIG_DER", "1");
    ASSERT_EQ(vio_cert_get_info(nullptr, mallory.data(), static_cast<u32>(mallory.size()), name, &key, &len), 0);
    EXPECT_EQ(len, 300);
    ASSERT_NE(key, caller);
    EXPECT_EQ(key[0], 0x30);
    EXPECT_EQ(key[299], 0xA5);
    // The new block belongs to the caller and is freed with mem_free. key is then set back to the
    // buffer, because the next call would otherwise be given a freed block.
    mem_free(nullptr, key);
    key = caller;
  }
  // A library without the DER writer: the certificate cannot be read.
  vio_close_gmssl_lib();
  use_stub("nosm2der");
  // mallory passed verification just before with the same CA file, so the different code comes
  // from the missing key writer.
  EXPECT_EQ(vio_cert_get_info(nullptr, mallory.data(), static_cast<u32>(mallory.size()), name, &key, &len),
            EC_INVALID_USER_CERTIFICATE);
  // No library at all.
  vio_close_gmssl_lib();
  unlink((work / "lib/libgmssl.so").c_str());
  // The call loads the library by itself when none is loaded. With the link gone that fails, and
  // the code differs from those for a bad certificate or a missing CA.
  EXPECT_EQ(vio_cert_get_info(nullptr, mallory.data(), static_cast<u32>(mallory.size()), name, &key, &len),
            EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR);
}

}  // namespace
