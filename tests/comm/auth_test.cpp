// Directory bind and Kerberos tokens.  The bind runs against a stand-in
// libldap (what the library hands it, each failing step) and against a
// directory server with StartTLS that the test starts; the tokens against
// a KDC that the test starts, with the machine's GSSAPI library on both
// sides.  The server tests skip with a message where the server programs
// are not installed.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qz/auth.h"
#include "qz/errcodes.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

// A loopback TCP port nobody listens on right now.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return 0;
  }
  close(s);
  return ntohs(a.sin_port);
}

bool port_open(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u16>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A server program in the background (its output to log), waited for on
// its TCP port for up to 20 s; stopped at scope end.
struct ServerProcess {
  pid_t pid = -1;
  bool start(const std::vector<std::string>& argv, const std::string& log, int port) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid = -1;
      return false;
    }
    for (int i = 0; i < 400; ++i) {
      if (port_open(port)) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(50000);
    }
    return false;
  }
  ~ServerProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

bool have(const char* path) { return access(path, X_OK) == 0; }

// Runs a shell line quietly; its exit status.
int sh(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); }

// ---- LDAP through the stand-in ------------------------------------------------------

struct LdapStub {
  void* h = nullptr;
  explicit LdapStub(const char* variant, const std::string& dir) {
    const std::string lib = std::string(QZT_LDAP_STUB_DIR) + "/" + variant + "/libldap.so";
    EXPECT_EQ(symlink(lib.c_str(), (dir + "/libldap.so").c_str()), 0);
  }
  // The copy the library loaded (the same file, the same instance).
  bool attach() {
    h = dlopen("./libldap.so", RTLD_NOW | RTLD_NOLOAD);
    return h != nullptr;
  }
  ~LdapStub() {
    if (h != nullptr) dlclose(h);
  }
  template <typename T>
  T& var(const char* name) {
    return *static_cast<T*>(dlsym(h, name));
  }
  void reset(int fail_step) { reinterpret_cast<void (*)(int)>(dlsym(h, "stub_reset"))(fail_step); }
};

struct LdapTest : ::testing::Test {
  TempDir work{"qzt_ldap_"};
  CwdGuard cwd;
  void SetUp() override {
    vio_ldap_destroy();
    ASSERT_EQ(chdir(work.path.c_str()), 0);
  }
  void TearDown() override { vio_ldap_destroy(); }
};

TEST_F(LdapTest, InitOpensSecuresAndBindsWithThePasswordAsSimpleCredential) {
  LdapStub stub("full", work.path);
  EXPECT_EQ(vio_ldap_init(""), 0);
  EXPECT_EQ(vio_ldap_init(nullptr), 0);
  // No connection yet: refused without the library being asked.
  EXPECT_EQ(qz_ldap_auth_ssl("cn=a", "pw"), EC_LDAP_AUTHENTICATION_FAILED);
  ASSERT_EQ(vio_ldap_init("127.0.0.1:7389"), 0);
  ASSERT_TRUE(stub.attach());
  EXPECT_STREQ(&stub.var<char>("stub_host"), "127.0.0.1:7389");
  EXPECT_EQ(stub.var<int>("stub_port"), 389);
  EXPECT_EQ(stub.var<int>("stub_option"), 17);
  EXPECT_EQ(stub.var<int>("stub_version"), 3);
  EXPECT_EQ(stub.var<int>("stub_tls_calls"), 1);
  EXPECT_EQ(qz_ldap_auth_ssl("cn=alice,dc=qz", "s3cret!"), 0);
  EXPECT_STREQ(&stub.var<char>("stub_dn"), "cn=alice,dc=qz");
  EXPECT_EQ(stub.var<unsigned long>("stub_cred_len"), 7u);
  EXPECT_EQ(stub.var<int>("stub_mech_null"), 1);
  // Empty credentials would be an unauthenticated bind: never sent.
  for (auto [dn, pw] : {std::pair<const char*, const char*>{"cn=alice", ""}, {"", "pw"}, {nullptr, "pw"},
                        {"cn=alice", nullptr}}) {
    const int before = stub.var<int>("stub_binds");
    EXPECT_EQ(qz_ldap_auth_ssl(dn, pw), EC_LDAP_AUTHENTICATION_FAILED);
    EXPECT_EQ(stub.var<int>("stub_binds"), before);
  }
  stub.reset(4);
  EXPECT_EQ(qz_ldap_auth_ssl("cn=alice", "bad"), EC_LDAP_AUTHENTICATION_FAILED);
  stub.reset(0);
  vio_ldap_destroy();
  EXPECT_EQ(qz_ldap_auth_ssl("cn=alice", "pw"), EC_LDAP_AUTHENTICATION_FAILED);
}

TEST_F(LdapTest, EachFailingStepGivesTheCodeAndKeepsNoConnection) {
  LdapStub stub("full", work.path);
  ASSERT_EQ(vio_load_ldap_lib(), 1);
  ASSERT_TRUE(stub.attach());
  for (int step : {1, 2, 3}) {
    stub.reset(step);
    EXPECT_EQ(vio_ldap_init("ldap.example"), EC_LDAP_AUTHENTICATION_FAILED) << step;
    // A half-opened connection is let go, never used for a bind.
    EXPECT_EQ(stub.var<int>("stub_unbinds"), step == 1 ? 0 : 1) << step;
    EXPECT_EQ(qz_ldap_auth_ssl("cn=a", "pw"), EC_LDAP_AUTHENTICATION_FAILED) << step;
    EXPECT_EQ(stub.var<int>("stub_binds"), 0) << step;
  }
}

TEST_F(LdapTest, ALibraryWithoutStartTlsDoesNotLoad) {
  LdapStub stub("notls", work.path);
  EXPECT_EQ(vio_load_ldap_lib(), 0);
  EXPECT_EQ(vio_ldap_init("127.0.0.1"), EC_LDAP_AUTHENTICATION_FAILED);
}

// ---- LDAP against a directory server ------------------------------------------------

TEST(LdapServer, StartTlsThenTheRightPasswordBindsAndAWrongOneFails) {
  if (!have("/usr/sbin/slapd")) GTEST_SKIP() << "slapd is not installed (Debian packages slapd, ldap-utils)";
  vio_ldap_destroy();
  TempDir d("qzt_slapd_");
  ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d / "key.pem" + " -out " + d / "cert.pem" +
               " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"),
            0);
  mkdir((d / "db").c_str(), 0700);
  d.put("slapd.conf", "include /etc/ldap/schema/core.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                      "pidfile " + d / "slapd.pid" + "\nTLSCertificateFile " + d / "cert.pem" +
                          "\nTLSCertificateKeyFile " + d / "key.pem" +
                          "\ndatabase mdb\nsuffix \"dc=qz,dc=test\"\nrootdn \"cn=admin,dc=qz,dc=test\"\n"
                          "rootpw right-pw\ndirectory " + d / "db" + "\n");
  const int port = free_port();
  ServerProcess slapd;
  ASSERT_TRUE(slapd.start({"/usr/sbin/slapd", "-f", d / "slapd.conf", "-h",
                           "ldap://127.0.0.1:" + std::to_string(port) + "/", "-d", "0"},
                          d / "slapd.log", port))
      << read_file(d / "slapd.log");
  EnvGuard ca("LDAPTLS_CACERT", d / "cert.pem");
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(vio_ldap_init(host.c_str()), 0);
  EXPECT_EQ(qz_ldap_auth_ssl("cn=admin,dc=qz,dc=test", "right-pw"), 0);
  EXPECT_EQ(qz_ldap_auth_ssl("cn=admin,dc=qz,dc=test", "wrong-pw"), EC_LDAP_AUTHENTICATION_FAILED);
  // The connection stays usable after a refused bind.
  EXPECT_EQ(qz_ldap_auth_ssl("cn=admin,dc=qz,dc=test", "right-pw"), 0);
  vio_ldap_destroy();
}

// ---- Kerberos -----------------------------------------------------------------------

TEST(KrbService, AnAddressTextIsNamedThroughItsReverseAndCanonicalName) {
  char name[266];
  EXPECT_EQ(auth_get_service_name("127.0.0.1", name), 1);
  EXPECT_STREQ(name, "qzserver@localhost");
  EXPECT_EQ(auth_get_service_name("localhost", name), 1);
  EXPECT_STREQ(name, "qzserver@localhost");
  EXPECT_EQ(auth_get_service_name("no-such-host.invalid", name), 0);
  EXPECT_EQ(auth_get_service_name(std::string(300, 'a').c_str(), name), 0);
}

// A realm "R" with its KDC on a free loopback port, for the whole suite:
// alice, alice/admin, users of 125 and 126 characters, each with its own
// credential cache, and the service keys of this node and of localhost.
struct KrbRealm : ::testing::Test {
  static TempDir* dir;
  static ServerProcess* kdc;
  static std::string why_not;
  static std::string node;

  static std::string cache(const std::string& who) { return "FILE:" + *dir / ("cc_" + who); }

  static void SetUpTestSuite() {
    if (!have("/usr/sbin/krb5kdc") || !have("/usr/sbin/kdb5_util") || !have("/usr/bin/kinit")) {
      why_not = "no KDC programs (Debian packages krb5-kdc, krb5-admin-server, krb5-user)";
      return;
    }
    utsname u;
    uname(&u);
    node = u.nodename;
    dir = new TempDir("qzt_krb_");
    const int port = free_port();
    const std::string p = std::to_string(port);
    dir->put("krb5.conf", "[libdefaults]\n default_realm = R\n rdns = false\n dns_canonicalize_hostname = false\n"
                          " dns_lookup_kdc = false\n dns_lookup_realm = false\n[realms]\n R = {\n  kdc = 127.0.0.1:" +
                              p + "\n }\n");
    dir->put("kdc.conf", "[kdcdefaults]\n kdc_ports = " + p + "\n kdc_tcp_ports = " + p + "\n[realms]\n R = {\n" +
                             "  database_name = " + *dir / "principal" + "\n  key_stash_file = " + *dir / "stash" +
                             "\n  kdc_ports = " + p + "\n  kdc_tcp_ports = " + p + "\n }\n");
    setenv("KRB5_CONFIG", (*dir / "krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (*dir / "kdc.conf").c_str(), 1);
    setenv("KRB5_KTNAME", ("FILE:" + *dir / "kt").c_str(), 1);
    setenv("KRB5RCACHETYPE", "none", 1);
    const std::string u125(125, 'u'), u126(126, 'v');
    const std::string adm = "/usr/sbin/kadmin.local -r R -q ";
    if (sh("/usr/sbin/kdb5_util -r R create -s -P master-pw") != 0 ||
        sh(adm + "'addprinc -pw pw-a alice'") != 0 || sh(adm + "'addprinc -pw pw-b alice/admin'") != 0 ||
        sh(adm + "'addprinc -pw pw-c " + u125 + "'") != 0 || sh(adm + "'addprinc -pw pw-d " + u126 + "'") != 0 ||
        sh(adm + "'addprinc -randkey qzserver/localhost'") != 0 || sh(adm + "'addprinc -randkey qzserver/" + node + "'") != 0 ||
        sh(adm + "'ktadd -k " + *dir / "kt" + " qzserver/localhost qzserver/" + node + "'") != 0) {
      why_not = "the realm could not be made";
      return;
    }
    kdc = new ServerProcess;
    if (!kdc->start({"/usr/sbin/krb5kdc", "-n"}, *dir / "kdc.log", port)) {
      why_not = "the KDC did not start: " + read_file(*dir / "kdc.log");
      return;
    }
    const std::pair<const char*, std::string> users[] = {
        {"alice", "alice pw-a"}, {"admin", "alice/admin pw-b"}, {"u125", u125 + " pw-c"}, {"u126", u126 + " pw-d"}};
    for (const auto& [who, line] : users) {
      const size_t sp = line.find(' ');
      if (sh("echo " + line.substr(sp + 1) + " | KRB5CCNAME=" + cache(who) + " /usr/bin/kinit " + line.substr(0, sp)) !=
          0) {
        why_not = "kinit failed";
        return;
      }
    }
    if (qz_auth_init() != 1) why_not = "libgssapi_krb5 did not load";
  }
  static void TearDownTestSuite() {
    qz_auth_destroy();
    delete kdc;
    kdc = nullptr;
    delete dir;
    dir = nullptr;
    for (const char* v : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5_KTNAME", "KRB5RCACHETYPE"}) unsetenv(v);
  }
  void SetUp() override {
    if (!why_not.empty()) GTEST_SKIP() << why_not;
  }
};
TempDir* KrbRealm::dir = nullptr;
ServerProcess* KrbRealm::kdc = nullptr;
std::string KrbRealm::why_not;
std::string KrbRealm::node;

TEST_F(KrbRealm, TheServerAcceptsTheClientsTokenAndRefusesOthers) {
  EnvGuard cc("KRB5CCNAME", cache("alice"));
  auth_info* c = auth_gen_client_auth_info(AUTH_KIND_KERBEROS, node.c_str());
  ASSERT_NE(c, nullptr);
  ASSERT_GT(c->token_len, 16u);
  EXPECT_EQ(c->token[0], 0x60);  // a framed initial context token
  EXPECT_EQ(c->cred_held, 0);
  auth_info* s = auth_gen_server_auth_info(AUTH_KIND_KERBEROS, c->token_len, c->token);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->cred_held, 1);
  EXPECT_EQ(s->ctx_held, 1);
  auth_info_free(s);
  // A token for another service, a damaged one, none at all.
  auth_info* other = auth_gen_client_auth_info(AUTH_KIND_KERBEROS, "127.0.0.1");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(auth_gen_server_auth_info(AUTH_KIND_KERBEROS, other->token_len, other->token), nullptr);
  std::string bad(reinterpret_cast<const char*>(c->token), c->token_len);
  bad[bad.size() / 2] ^= 0x55;
  EXPECT_EQ(auth_gen_server_auth_info(AUTH_KIND_KERBEROS, c->token_len, reinterpret_cast<const u8*>(bad.data())),
            nullptr);
  EXPECT_EQ(auth_gen_server_auth_info(AUTH_KIND_KERBEROS, 0, nullptr), nullptr);
  EXPECT_EQ(auth_gen_server_auth_info(1, c->token_len, c->token), nullptr);
  EXPECT_EQ(auth_gen_client_auth_info(1, node.c_str()), nullptr);
  auth_info_free(other);
  auth_info_free(c);
}

TEST_F(KrbRealm, TheUserNameIsThePrincipalsUserPart) {
  struct Case {
    const char* cache;
    int ok;
    std::string user;
  } cases[] = {
      {"alice", 1, "alice"}, {"admin", 1, "alice"}, {"u125", 1, std::string(125, 'u')}, {"u126", 0, ""}};
  for (const Case& k : cases) {
    EnvGuard cc("KRB5CCNAME", cache(k.cache));
    auth_info* c = auth_gen_client_auth_info(AUTH_KIND_KERBEROS, "127.0.0.1");
    ASSERT_NE(c, nullptr) << k.cache;
    char buf[AUTH_USER_NAME_MAX + 1];
    ASSERT_EQ(auth_get_cred_user_name(c, AUTH_USER_NAME_MAX, buf), k.ok) << k.cache;
    if (k.ok == 1) {
      EXPECT_EQ(std::string(buf), k.user) << k.cache;
    }
    auth_info_free(c);
  }
}

TEST_F(KrbRealm, NoCredentialOrAnUnknownServiceGivesNoToken) {
  {
    EnvGuard cc("KRB5CCNAME", "FILE:" + *dir / "cc_nobody");
    EXPECT_EQ(auth_gen_client_auth_info(AUTH_KIND_KERBEROS, "127.0.0.1"), nullptr);
  }
  EnvGuard cc("KRB5CCNAME", cache("alice"));
  EXPECT_EQ(auth_gen_client_auth_info(AUTH_KIND_KERBEROS, "no-such-host.invalid"), nullptr);
}

}  // namespace
