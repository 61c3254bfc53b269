// Pieces of the TLS tests: certificates made with OpenSSL (a test CA,
// server and client certificates with chosen names and dates), a TLS echo
// server in a child process on a free loopback port, and the capture of
// the lines the library writes to standard error.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "comm/vio_ssl.h"
#include "comm_test_util.h"
#include "os/os_print.h"
#include "qz/mem.h"
#include "support/temp_dir.h"

namespace tls_test {

inline EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

// A certificate for key with common name cn, valid from now + from_s to
// now + to_s, signed by issuer (NULL: self-signed).
inline X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long from_s, long to_s,
                      bool ca) {
  static long serial = 1000;
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), from_s);
  X509_gmtime_adj(X509_getm_notAfter(x), to_s);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return x;
}

inline void write_cert(const std::string& path, X509* x) {
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
}

inline void write_key(const std::string& path, EVP_PKEY* k, const char* pass = nullptr) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (pass != nullptr)
    PEM_write_PrivateKey(f, k, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(pass),
                         static_cast<int>(std::strlen(pass)), nullptr, nullptr);
  else
    PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// A test CA with its key, and the files of one scratch directory.
struct Pki {
  TempDir dir{"qzt_tls_"};
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "QZ Test CA", nullptr, nullptr, -3600, 86400, true);
  Pki() { write_cert(dir / "ca.pem", ca); }
  ~Pki() {
    X509_free(ca);
    EVP_PKEY_free(ca_key);
  }
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;

  // A leaf of this CA (or of another issuer) written as <name>-cert.pem and
  // <name>-key.pem; returns the certificate's path.
  std::string leaf(const std::string& name, const char* cn, long from_s = -3600, long to_s = 86400,
                   const char* pass = nullptr, X509* issuer = nullptr, EVP_PKEY* issuer_key = nullptr) {
    EVP_PKEY* k = new_key();
    X509* x = new_cert(k, cn, issuer != nullptr ? issuer : ca, issuer_key != nullptr ? issuer_key : ca_key, from_s,
                       to_s, false);
    write_cert(dir / (name + "-cert.pem"), x);
    write_key(dir / (name + "-key.pem"), k, pass);
    X509_free(x);
    EVP_PKEY_free(k);
    return dir / (name + "-cert.pem");
  }

  // A client certificate directory: ca-cert.pem and, when cn is given,
  // client-cert.pem and client-key.pem.
  std::string client_dir(const std::string& sub, const char* cn, const char* pass = nullptr) {
    std::string d = dir / sub;
    mkdir(d.c_str(), 0755);
    write_file(d + "/ca-cert.pem", read_file(dir / "ca.pem"));
    if (cn != nullptr) {
      leaf(sub + "-client", cn, -3600, 86400, pass);
      write_file(d + "/client-cert.pem", read_file(dir / (sub + "-client-cert.pem")));
      write_file(d + "/client-key.pem", read_file(dir / (sub + "-client-key.pem")));
    }
    return d;
  }
};

// The echo server in a child process (we started it; we end it by pid).
struct Server {
  pid_t pid = -1;
  u16 port = 0;
  Server(const std::string& cert, const std::string& key, const std::string& ca = "-", const char* mode = "echo") {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string script = std::string(QZT_COMM_DATA_DIR) + "/tls_echo_server.py";
      execl(QZT_PYTHON, QZT_PYTHON, script.c_str(), cert.c_str(), key.c_str(), ca.c_str(), mode,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char line[32] = {};
    size_t n = 0;
    while (n + 1 < sizeof line && read(out[0], line + n, 1) == 1 && line[n] != '\n') n++;
    close(out[0]);
    port = static_cast<u16>(std::atoi(line));
  }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
};

// What the library writes to standard error during a scope (console
// printing is switched on for the process: the tests read those lines).
struct StderrCapture {
  int saved = -1;
  std::string path;
  TempDir dir{"qzt_err_"};
  StderrCapture() {
    aq_enable_print();
    std::fflush(stderr);
    path = dir / "err";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  std::string text() {
    std::fflush(stderr);
    return read_file(path);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
};

// A port connected over TCP to the server.
struct Client {
  qzenv env = qz_test::make_env();
  comm_port p{};
  explicit Client(u16 port) {
    comm_port_init(&p);
    EXPECT_EQ(comm_server_connect_port(&env, &p, "127.0.0.1", port), 1) << p.err_text;
  }
  ~Client() {
    comm_server_disconnect_port(&p);
    comm_port_deinit(&env, &p);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One framed message there and back; true when the echo is the message.
  bool echo(size_t body) {
    bytes m = make_msg(42, row_data(body, static_cast<u32>(body)));
    const bytes sent = m;
    if (comm_msg_send(&env, &p, m.data(), static_cast<u32>(body + 64)) != 0) return false;
    bytes area(COMM_MSG_RECV_CAP);
    u8* buf = area.data();
    u32 len = 0;
    if (comm_msg_recv_low(&env, &p, &len, &buf, COMM_MSG_RECV_CAP, 1) != 0) return false;
    bool same = len == body + 64 && std::memcmp(buf + 64, sent.data() + 64, body) == 0 &&
                std::memcmp(buf, sent.data(), 18) == 0;
    if (buf != area.data()) mem_free(&env, buf);
    return same;
  }
};

}  // namespace tls_test
