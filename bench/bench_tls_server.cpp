// TLS server accept: accept of a loopback connection, a full TLS 1.3
// handshake and the close, per iteration.  qz: vio_ssl_server_accept on the
// server context of vio_ssl_server_init (kind 4: no client certificate);
// openssl: SSL_new, SSL_set_fd, SSL_accept on a context with the same
// settings (session cache 128, no verification).  Both serve one ECDSA
// P-256 certificate to the same libssl client, which never resumes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "qz/comm.h"
#include "support/temp_dir.h"

namespace {

// A self-signed P-256 certificate and its key in dir/server_ssl.
void write_server_files(const std::string& dir) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Offsets are in seconds from now: valid since an hour ago, which tolerates small clock
  // differences, and for one day ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, k);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  // Issuer equals subject and the key signs its own certificate. Signing comes last because the
  // signature covers the fields set above.
  X509_set_issuer_name(x, n);
  X509_sign(x, k, EVP_sha256());
  mkdir((dir + "/server_ssl").c_str(), 0755);
  // A self-signed certificate is its own issuer, so the same one is written as the CA file and as
  // the server's.
  for (const char* f : {"ca-cert.pem", "server-cert.pem"}) {
    FILE* fp = std::fopen((dir + "/server_ssl/" + f).c_str(), "w");
    PEM_write_X509(fp, x);
    std::fclose(fp);
  }
  FILE* fp = std::fopen((dir + "/server_ssl/server-key.pem").c_str(), "w");
  // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
  PEM_write_PrivateKey(fp, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(fp);
  X509_free(x);
  EVP_PKEY_free(k);
}

// The loopback listener and the client thread, which connects and
// handshakes once per request.
struct Rig {
  TempDir dir{"qzb_tls_"};
  int lsn = -1;
  sockaddr_in addr{};
  SSL_CTX* client = nullptr;
  SSL_CTX* peer = nullptr;
  std::mutex m;
  std::condition_variable cv;
  // Connections asked for but not yet started by the client thread. Guarded by m, as is stop.
  int requests = 0;
  bool stop = false;
  std::thread t;

  Rig() {
    // Writing to a socket the other side has closed would otherwise end the whole process with a
    // signal instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    write_server_files(dir.path);
    // The ./server_ssl paths given to the peer context below are relative, so the working
    // directory must change before they are loaded.
    if (chdir(dir.path.c_str()) != 0) return;
    lsn = socket(AF_INET, SOCK_STREAM, 0);
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // The port is still 0 here, so the kernel picks a free one; getsockname then puts it into
    // addr, where run_client finds it.
    bind(lsn, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(lsn, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(lsn, 128);
    client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(client, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(client, SSL_OP_NO_TICKET);
    // The client refuses anything older, which holds both servers to TLS 1.3.
    SSL_CTX_set_min_proto_version(client, TLS1_3_VERSION);
    peer = SSL_CTX_new(TLS_server_method());
    SSL_CTX_sess_set_cache_size(peer, 128);
    SSL_CTX_set_verify(peer, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_load_verify_locations(peer, "./server_ssl/ca-cert.pem", nullptr);
    SSL_CTX_use_certificate_chain_file(peer, "./server_ssl/server-cert.pem");
    SSL_CTX_use_PrivateKey_file(peer, "./server_ssl/server-key.pem", SSL_FILETYPE_PEM);
    vio_ssl_server_init(0, 1, VIO_SSL_NO_CERT);
    // Started last: the thread reads addr and client without the lock, so both must be final by
    // now.
    t = std::thread([this] { run_client(); });
  }
  ~Rig() {
    {
      // Setting stop under the lock keeps the client thread from missing the wake-up between
      // testing its condition and going to sleep.
      std::lock_guard<std::mutex> g(m);
      stop = true;
    }
    cv.notify_all();
    // The thread must be gone before the client context it uses is freed.
    t.join();
    vio_ssl_server_destroy();
    SSL_CTX_free(client);
    SSL_CTX_free(peer);
    close(lsn);
    // Leaves the temporary directory before the dir member is destroyed.
    if (chdir("/") != 0) return;
  }

  // Serves one connection per request. The count keeps a request posted while the thread is still
  // busy with the previous connection, when nobody is waiting on the condition variable. The lock
  // is released before connecting, so next() is not held up by a handshake.
  void run_client() {
    for (;;) {
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return stop || requests > 0; });
        if (stop) return;
        requests--;
      }
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        SSL* s = SSL_new(client);
        SSL_set_fd(s, fd);
        if (SSL_connect(s) == 1) {
          char b;
          SSL_read(s, &b, 1);  // until the server closes
        }
        SSL_free(s);
      }
      close(fd);
    }
  }
  // Asks the client thread for a connection and blocks until it arrives. The caller owns the
  // returned descriptor. The handshake has not happened yet, since the client starts it right
  // after connecting and needs the caller to answer.
  int next() {
    {
      std::lock_guard<std::mutex> g(m);
      requests++;
    }
    cv.notify_one();
    return accept(lsn, nullptr, nullptr);
  }
};

// Built on first use and shared by both benchmarks, so they face the same client and certificate,
// and the setup falls outside their loops.
Rig& rig() {
  static Rig r;
  return r;
}

void BM_qz(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    // A fresh port per connection, set up and torn down inside the timing, as the SSL object is in
    // the openssl loop.
    comm_port p;
    comm_port_init(&p);
    qz_vio_setsocket(&p.vio, r.next());
    if (vio_ssl_server_accept(&p.vio, 30, VIO_SSL_NO_CERT) != 1) state.SkipWithError("handshake failed");
    comm_server_disconnect_port(&p);
    comm_port_deinit(nullptr, &p);
  }
}

void BM_openssl(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    int fd = r.next();
    SSL* s = SSL_new(r.peer);
    SSL_set_fd(s, fd);
    if (SSL_accept(s) != 1) state.SkipWithError("handshake failed");
    // Sends the close notice that ends the client's SSL_read, without waiting for an answer.
    // SSL_free leaves a descriptor set through SSL_set_fd open, so it is closed separately below.
    SSL_shutdown(s);
    SSL_free(s);
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

}  // namespace

// Wall time is what counts: half of the handshake runs in the client thread, and waiting for it
// would not show in this thread's CPU time.
BENCHMARK(BM_qz)->Name("tls_accept/qz/p256")->UseRealTime();
BENCHMARK(BM_openssl)->Name("tls_accept/openssl/p256")->UseRealTime();
