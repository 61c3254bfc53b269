// Loading libssl and libcrypto: a directory given with or without its
// trailing '/', the order of the names tried, required entry points, the
// older initialisation and locking interface, a library without the TLS
// method, and TLCP through a libssl that adds its names.
#include <dlfcn.h>

#include "os/os_thread.h"
#include "support/env_guard.h"
#include "tls_util.h"

namespace {

std::string stub_dir(const char* variant) { return std::string(QZT_SSL_STUB_DIR) + "/" + variant; }

template <typename F>
F stub_fn(const char* name) {
  // Looks in whatever library is loaded now, so call it only between a load and its close. Nothing
  // checks F against the symbol's real type, and a pointer kept past the unload no longer points
  // at code.
  return reinterpret_cast<F>(dlsym(g_ssl.ssl, name));
}

// The loaded library, the init flag and the lock array are process-wide, so each test starts and
// ends by destroying them; TearDown also runs after a failed ASSERT has left the body early. svc
// must stay declared before svc_path, which reads svc.path while it is being constructed.
struct SslLibTest : ::testing::Test {
  TempDir svc{"qzt_svc_"};
  EnvGuard svc_path{"QZ_SVC_PATH", svc.path};
  TempDir work{"qzt_lib_"};
  void SetUp() override { vio_ssl_client_destroy(); }
  void TearDown() override { vio_ssl_client_destroy(); }
};

TEST_F(SslLibTest, DirectoryWithOrWithoutItsSlashAndTheVersionThreeNamesFirst) {
  std::string lib = stub_dir("full") + "/libssl.so";
  std::string d = work.path + "/v3";
  mkdir(d.c_str(), 0755);
  // Both names link to the one stub file, which therefore has to export the crypto and the ssl
  // entry points alike.
  ASSERT_EQ(symlink(lib.c_str(), (d + "/libcrypto-3.so").c_str()), 0);
  ASSERT_EQ(symlink(lib.c_str(), (d + "/libssl-3.so").c_str()), 0);
  // The plain names are not libraries at all: they must not be needed.
  write_file(d + "/libcrypto.so", "not a library");
  write_file(d + "/libssl.so", "not a library");
  // Each pass has to close the library, because a load that finds one already open returns 1
  // without looking at the path.
  for (const std::string& path : {d, d + "/"}) {
    EXPECT_EQ(vio_load_ssl_lib_client(path.c_str()), 1) << path;
    EXPECT_NE(g_ssl.crypto, nullptr);
    EXPECT_NE(stub_fn<int (*)(void)>("stub_init_calls"), nullptr);
    vio_close_ssl_lib();
    EXPECT_EQ(g_ssl.crypto, nullptr);
    EXPECT_EQ(g_ssl.ssl, nullptr);
  }
  // A directory without the libraries loads nothing.
  EXPECT_EQ(vio_load_ssl_lib_client(work.path.c_str()), 0);
  EXPECT_EQ(g_ssl.crypto, nullptr);
  // A directory too long for the names: none fits, none is tried.
  std::string deep = "/" + std::string(250, 'd');
  // The directory alone is 251 characters; even the short "/libssl.so" makes it 261.
  EXPECT_EQ(vio_load_ssl_lib_with_path(deep.c_str()), 0);
}

TEST_F(SslLibTest, RequiredEntryPointMissingLoadsNothing) {
  EXPECT_EQ(vio_load_ssl_lib_client(stub_dir("nosec").c_str()), 0);
  EXPECT_EQ(g_ssl.crypto, nullptr);
  EXPECT_EQ(g_ssl.ssl, nullptr);
  EXPECT_EQ(vio_ssl_client_init(stub_dir("nosec").c_str()), 0);
  EXPECT_EQ(ssl_client_init_flag, 0);
  // The same build with the name loads.
  EXPECT_EQ(vio_load_ssl_lib_client(stub_dir("full").c_str()), 1);
  EXPECT_EQ(vio_load_ssl_lib_client(stub_dir("nosec").c_str()), 1);  // loaded already: nothing looked up again
  vio_close_ssl_lib();
}

TEST_F(SslLibTest, OlderLibraryUsesTheInitialisationPairAndGetsLocks) {
  ASSERT_EQ(vio_ssl_client_init(stub_dir("old").c_str()), 1);
  EXPECT_EQ(stub_fn<int (*)(void)>("stub_init_calls")(), 2);
  ASSERT_NE(lock_cs, nullptr);
  // Three locks means indices 0 to 2, so lock 2 used below is the last one.
  EXPECT_EQ(lock_cs_count, 3);
  auto has_cb = stub_fn<int (*)(void)>("stub_has_locking_cb");
  auto call_lock = stub_fn<void (*)(int, int)>("stub_call_lock");
  EXPECT_EQ(has_cb(), 1);
  call_lock(1, 2);  // the library enters lock 2 ...
  // Tried from a second thread, so that the answer does not depend on whether the mutex lets its
  // owner in twice. Zero means the lock was busy.
  std::thread other([] { EXPECT_EQ(os_mutex2_try_enter(&lock_cs[2]), 0); });
  other.join();
  call_lock(0, 2);  // ... and leaves it
  // A non-zero result means this thread now holds the lock, hence the exit that follows.
  EXPECT_NE(os_mutex2_try_enter(&lock_cs[2]), 0);
  os_mutex2_exit(&lock_cs[2]);
  EXPECT_EQ(vio_ssl_thread_id(), static_cast<unsigned long>(os_thread_self_id()));
  EXPECT_EQ(vio_ssl_client_init(nullptr), 1);  // once per process
  vio_ssl_client_destroy();
  EXPECT_EQ(lock_cs, nullptr);
  EXPECT_EQ(ssl_client_init_flag, 0);
}

TEST_F(SslLibTest, WithoutTheTlsMethodContextsUseTlsV1) {
  std::string dir = work.path;
  write_file(dir + "/ca-cert.pem", "stand-in");
  for (const char* v : {"notls", "full"}) {
    ASSERT_EQ(vio_ssl_client_init(stub_dir(v).c_str()), 1) << v;
    i32 code = -1;
    void* ctx =
        vio_ssl_client_startup("", nullptr, &code, dir.c_str(), nullptr, nullptr, nullptr, 1, VIO_SSL_SERVER_CA);
    ASSERT_NE(ctx, nullptr) << v;
    // Read before the destroy below: both the function and the string it returns live in the stub
    // library.
    EXPECT_STREQ(stub_fn<const char* (*)(void)>("stub_last_method")(),
                 std::string(v) == "notls" ? "TLSv1_client_method" : "TLS_client_method");
    vio_ssl_client_close(ctx);
    vio_ssl_client_destroy();
  }
}

TEST_F(SslLibTest, TlcpContextStepsThroughALibsslWithTheTlcpNames) {
  std::string shim = stub_dir("tlcp");
  std::string log = work / "shim.log";
  EnvGuard shim_log("QZT_SHIM_LOG", log);
  TempDir certs("qzt_tlcp_");
  for (const char* f : {"client-sign.crt", "client-sign.key", "client-enc.crt", "client-enc.key"})
    write_file(certs / f, "stand-in");

  ASSERT_EQ(vio_ssl_client_init(shim.c_str()), 1);
  i32 code = -1;
  {
    tls_test::StderrCapture err;
    EXPECT_EQ(vio_ssl_tlcp_client_startup(&code, certs.path.c_str()), nullptr);
    EXPECT_EQ(code, VIO_SSL_ERR_KIND_REFUSED);  // TLCP verifies nothing of the server
    EXPECT_EQ(err.text(), "TLS kind 6 refused by client settings.\n");
  }
  // The client is taken down before the settings file is written and initialised after it, so the
  // second attempt starts with SSL_VERIFY=(0) in place.
  vio_ssl_client_destroy();
  svc.put("qz_svc.conf", "SSL_VERIFY=(0)\n");
  ASSERT_EQ(vio_ssl_client_init(shim.c_str()), 1);
  void* ctx = vio_ssl_tlcp_client_startup(&code, certs.path.c_str());
  ASSERT_NE(ctx, nullptr) << code;
  EXPECT_EQ(code, 0);
  vio_ssl_client_close(ctx);
  // Order matters here: the signing pair goes in before the encryption pair, each with its own
  // number (10, then 11), and the cipher comes last. The refused startup left no line.
  EXPECT_EQ(read_file(log),
            "cert client-sign.crt 10\nkey client-sign.key 10\ncert client-enc.crt 11\nkey client-enc.key 11\n"
            "ciphers ECC-SM4-CBC-SM3 0\n");
  // One missing file of the four is enough to refuse the context.
  std::remove((certs / "client-enc.key").c_str());
  EXPECT_EQ(vio_ssl_tlcp_client_startup(&code, certs.path.c_str()), nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_NO_CERT);
}

TEST_F(SslLibTest, InitExAndTheOnlyEncryptionContext) {
  i32 code = -1;
  EXPECT_EQ(vio_ssl_client_startup_only_encryption(&code), nullptr);
  EXPECT_EQ(code, VIO_SSL_ERR_NOT_INIT);
  // Initialises and returns a context in one call. Closing that context leaves the client
  // initialised, which is why the encryption-only startup that failed above succeeds next.
  void* ctx = vio_ssl_client_init_ex(&code);
  ASSERT_NE(ctx, nullptr) << code;
  EXPECT_EQ(ssl_client_init_flag, 1);
  vio_ssl_client_close(ctx);
  ctx = vio_ssl_client_startup_only_encryption(&code);
  ASSERT_NE(ctx, nullptr);
  vio_ssl_client_close(ctx);
}

}  // namespace
