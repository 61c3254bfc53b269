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
#include "support/krb_realm.h"
#include "support/temp_dir.h"

namespace {

using namespace qzt_auth;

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
  ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + sh_quote(d / "key.pem") + " -out " +
               sh_quote(d / "cert.pem") + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"),
            0);
  mkdir((d / "db").c_str(), 0700);
  // The file names in double quotes: the folder may have blanks.
  const auto q = [](const std::string& s) { return "\"" + s + "\""; };
  d.put("slapd.conf", "include /etc/ldap/schema/core.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                      "pidfile " + q(d / "slapd.pid") + "\nTLSCertificateFile " + q(d / "cert.pem") +
                          "\nTLSCertificateKeyFile " + q(d / "key.pem") +
                          "\ndatabase mdb\nsuffix \"dc=qz,dc=test\"\nrootdn \"cn=admin,dc=qz,dc=test\"\n"
                          "rootpw right-pw\ndirectory " + q(d / "db") + "\n");
  const int port = free_port();
  ServerProcess slapd;
  ASSERT_TRUE(slapd.start({"/usr/sbin/slapd", "-f", d / "slapd.conf", "-h",
                           "ldap://127.0.0.1:" + std::to_string(port) + "/", "-d", "0"},
                          d / "slapd.log", port))
      << read_file(d / "slapd.log");
  EnvGuard ca("LDAPTLS_CACERT", d / "cert.pem");
  // libldap and the TLS library under it keep process-wide state that no
  // call releases; unloading them strands it (the leak checker reports it).
  // The machine's library stays mapped for the rest of the test process.
  static void* const pinned = dlopen("libldap-2.5.so.0", RTLD_NOW | RTLD_NODELETE);
  (void)pinned;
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
