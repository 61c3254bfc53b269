// Server programs for the authentication tests: a free loopback port, a
// background server waited for on its port, and a Kerberos realm "R" with
// its KDC for a whole test suite.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qz/auth.h"
#include "support/temp_dir.h"
#include "support/shell_quote.h"

extern char** environ;

namespace qzt_auth {

// A loopback TCP port nobody listens on right now.
inline int free_port() {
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

inline bool port_open(int port) {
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

inline bool have(const char* path) { return access(path, X_OK) == 0; }

// Runs a shell line quietly; its exit status.
inline int sh(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); }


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
    // The service key of this node is named after the node: a machine whose
    // name does not resolve cannot be the Kerberos server of these tests.
    addrinfo* ai = nullptr;
    if (getaddrinfo(node.c_str(), nullptr, nullptr, &ai) != 0) {
      why_not = "the node name " + node + " does not resolve";
      return;
    }
    freeaddrinfo(ai);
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
        sh(adm + sh_quote("ktadd -k \"" + *dir / "kt" + "\" qzserver/localhost qzserver/" + node)) != 0) {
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
      if (sh("echo " + line.substr(sp + 1) + " | KRB5CCNAME=" + sh_quote(cache(who)) + " /usr/bin/kinit " +
             line.substr(0, sp)) != 0) {
        why_not = "kinit failed";
        return;
      }
    }
    if (qz_auth_init() != 1) why_not = "libgssapi_krb5 did not load";
  }
  // The GSSAPI library stays loaded: a client library's start loaded it.
  static void TearDownTestSuite() {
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
inline TempDir* KrbRealm::dir = nullptr;
inline ServerProcess* KrbRealm::kdc = nullptr;
inline std::string KrbRealm::why_not;
inline std::string KrbRealm::node;

}  // namespace qzt_auth
