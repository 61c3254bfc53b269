// The loopback test peer's server loop; see peer_server.h.
#include "peer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/sem.h>
#include <sys/shm.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "qz/comm.h"
#include "qz/ipc.h"
#include "qz/mem.h"
#include "qz/vioudp.h"
#include "qz/rdma.h"
#include "os/qzenv.h"
#include "peer_stmt.h"

namespace qzp {

struct ipc_client;

// The connection's link: the socket, or TLS over it once STARTUP turned
// it; or a reliable-UDP port of the library (a whole message a call); or an
// IPC connection's private segment and semaphores.
struct peer_link {
  int fd;
  SSL* ssl = nullptr;
  comm_port* udp = nullptr;
  ipc_info* ipc = nullptr;
  ipc_client* client = nullptr;  // with ipc: who the connection serves, looked at while it waits
  comm_port* rdma = nullptr;  // an RDMA port of the library (reads wait in 200 ms steps)
  const std::atomic<bool>* stop = nullptr;
  operator int() const { return fd; }
};

// The client of an IPC connection as the server knows it: the process id
// it gave the listener, and whether it has mapped the connection's segment.
struct ipc_client {
  int32_t pid = 0;
  std::chrono::steady_clock::time_point answered = std::chrono::steady_clock::now();
  bool mapped = false;
};

namespace {

using link = peer_link;
using std::chrono::steady_clock;

// How long a client may take to map the segment its answer named: one that
// has not mapped it by then gave up its login (a kill ended its wait for
// the answer, or it was stopped there) and will not come.
constexpr auto IPC_MAP_LIMIT = std::chrono::seconds(3);

// True when the process has ended (also one not yet reaped by its parent).
bool process_gone(int32_t pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(pid, 0) == -1) return errno == ESRCH;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // "pid (name) state ...": the name may hold anything, the state follows its last ')'.
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// True when the connection's client can no longer send: it unmapped the
// segment (its link was released: no logout, a login given up, or its
// process ended; or a client gave back a connection it did not want,
// mapping the segment for a moment), it never mapped it in time, or its
// process has ended.  This server never unmaps the segment while it
// serves, so a time of unmapping tells that a client did.  The
// connection's segment itself gone leaves nothing to serve on either.
bool client_gone(const ipc_info& info, ipc_client& c) {
  struct shmid_ds ds{};
  if (::shmctl(info.seg_id, IPC_STAT, &ds) == -1) return true;
  if (ds.shm_nattch >= 2) {
    c.mapped = true;  // this server's mapping and the client's
  } else if (c.mapped || ds.shm_dtime != 0 || steady_clock::now() - c.answered > IPC_MAP_LIMIT) {
    return true;
  }
  return process_gone(c.pid);
}

// Takes one from a System V semaphore, waking every 100 ms to look at stop
// and, for a connection, whether its client is still there.
bool sem_take(int id, const std::atomic<bool>* stop, const ipc_info* info = nullptr, ipc_client* client = nullptr) {
  struct sembuf op{0, -1, 0};
  while (stop == nullptr || !*stop) {
    struct timespec ts{0, 100 * 1000 * 1000};
    if (::semtimedop(id, &op, 1, &ts) == 0) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    if (client != nullptr && client_gone(*info, *client)) return false;
  }
  return false;
}

bool sem_give(int id) {
  struct sembuf op{0, 1, 0};
  return ::semop(id, &op, 1) == 0;
}

bool read_all(const link& l, uint8_t* p, size_t n) {
  while (l.rdma != nullptr && n > 0) {
    vio_obj* v = &l.rdma->vio;
    int k = v->ops.recv(v, p, static_cast<u32>(n));
    if (k < 0 && errno == EAGAIN && (l.stop == nullptr || !*l.stop)) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  while (n > 0) {
    ssize_t k = l.ssl != nullptr ? SSL_read(l.ssl, p, static_cast<int>(n)) : ::recv(l.fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool write_all(const link& l, const uint8_t* p, size_t n) {
  // Message transports take the whole message (the peer's faults that
  // write pieces are for sockets).
  if (l.udp != nullptr) return vioudp_msg_send(l.udp, p, static_cast<u32>(n)) == 1;
  if (l.rdma != nullptr) return l.rdma->vio.ops.send(&l.rdma->vio, p, static_cast<u32>(n)) == static_cast<int>(n);
  if (l.ipc != nullptr) {
    auto* seg = static_cast<uint8_t*>(l.ipc->addr);
    if (n < 64) return false;
    if (n > static_cast<size_t>(l.ipc->size)) {
      // Too long for the segment: the header alone with body length -1,
      // so that the client's receive fails instead of waiting.  The turn
      // passes to the client as after any reply, so the connection goes
      // on with its next request.
      std::memcpy(seg, p, 64);
      const uint32_t too_long = IPC_BODY_TOO_LONG;
      std::memcpy(seg + 6, &too_long, 4);
      return sem_give(l.ipc->rd.id);
    }
    std::memcpy(seg, p, n);
    return sem_give(l.ipc->rd.id);
  }
  while (n > 0) {
    ssize_t k = l.ssl != nullptr ? SSL_write(l.ssl, p, static_cast<int>(n)) : ::send(l.fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// One frame as it arrives: header, then the body its length names.
bool read_frame(const link& fd, bytes* out) {
  if (fd.udp != nullptr) {
    qzenv env{};
    env.sess_id = -1;
    u8 small[256];
    u8* buf = small;
    u32 len = 0;
    if (vioudp_msg_recv(&env, fd.udp, &len, &buf, sizeof small) != 1) return false;
    out->assign(buf, buf + len);
    if (buf != small) mem_free(&env, buf);
    return out->size() >= 64;
  }
  if (fd.ipc != nullptr) {
    if (!sem_take(fd.ipc->wr.id, fd.stop, fd.ipc, fd.client)) return false;
    const auto* seg = static_cast<const uint8_t*>(fd.ipc->addr);
    uint32_t len = 0;
    std::memcpy(&len, seg + 6, 4);
    if (len > static_cast<uint32_t>(fd.ipc->size) - 64) return false;
    out->assign(seg, seg + 64 + len);
    return true;
  }
  out->assign(64, 0);
  if (!read_all(fd, out->data(), 64)) return false;
  const uint32_t len = static_cast<uint32_t>(out->at(6)) | (static_cast<uint32_t>(out->at(7)) << 8) |
                       (static_cast<uint32_t>(out->at(8)) << 16) | (static_cast<uint32_t>(out->at(9)) << 24);
  if (len > (64u << 20)) return false;
  out->resize(64 + len);
  return read_all(fd, out->data() + 64, len);
}

int32_t suite_cipher(int16_t sel) { return sel == 1 ? 2052 : 132; }

}  // namespace

peer_server::peer_server(peer_options opt) : opt_(std::move(opt)) {}

peer_server::~peer_server() {
  stop();
  if (tls_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

bool peer_server::tls_setup() {
  if (opt_.tls_kind == 0) return true;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return false;
  const std::string d = opt_.tls_dir + "/";
  // Kind 3 (GM-TLS) stands in as TLS with the certificates of both sides.
  const bool client_cert = opt_.tls_kind == 1 || opt_.tls_kind == 2 || opt_.tls_kind == 3;
  if (SSL_CTX_use_certificate_chain_file(ctx, (d + "server-cert.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (d + "server-key.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      (client_cert && SSL_CTX_load_verify_locations(ctx, (d + "ca-cert.pem").c_str(), nullptr) != 1)) {
    SSL_CTX_free(ctx);
    return false;
  }
  if (client_cert) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // No session tickets after the handshake: under kind 2 they would reach
  // the plain socket the client reads next.
  SSL_CTX_set_num_tickets(ctx, 0);
  tls_ctx_ = ctx;
  return true;
}

void peer_server::note(const std::string& e) {
  std::lock_guard<std::mutex> g(mu_);
  errors_.push_back(e);
}

std::vector<bytes> peer_server::replies() {
  std::lock_guard<std::mutex> g(mu_);
  return replies_;
}

std::vector<bytes> peer_server::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

std::vector<std::string> peer_server::errors() {
  std::lock_guard<std::mutex> g(mu_);
  return errors_;
}

void peer_server::script(uint16_t cmd, peer_script fn) {
  std::lock_guard<std::mutex> g(mu_);
  scripts_[cmd] = std::move(fn);
}

void peer_server::on_close(std::function<void(peer_conn&)> fn) {
  std::lock_guard<std::mutex> g(close_mu_);
  on_close_ = std::move(fn);
}

void peer_server::on_reply(std::function<void(const bytes&, bytes&)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_reply_ = std::move(fn);
}

void peer_server::reap(bool all) {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (all || *it->done) {
      if (it->t.joinable()) it->t.join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void peer_server::script_reply(uint16_t cmd, const bytes& reply) {
  script(cmd, [reply](peer_conn&, const bytes&) { return reply; });
}

bool peer_server::listen_on(int fd) {
  if (!tls_setup() || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  lfd_ = fd;
  thread_ = std::thread([this] { loop(); });
  return true;
}

namespace {

// A socket of the given type bound to the loopback address at port (0: any),
// or -1; *bound receives the port it got.
int bind_loopback(int type, int port, bool reuse, int* bound) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  if (reuse) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t alen = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    ::close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

bool peer_server::start_tcp(int port) {
  int fd = bind_loopback(SOCK_STREAM, port, true, &port_);
  if (fd < 0) return false;
  return listen_on(fd);
}

bool peer_server::start_unix(const std::string& dir) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  path_ = dir + "/qzpeer.sock";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path_.size() >= sizeof a.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  return listen_on(fd);
}

void peer_server::run_conn(std::function<void()> fn) {
  if (!opt_.threaded) return fn();
  reap(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  conns_.push_back({std::thread([fn, done] {
                      fn();
                      *done = true;
                    }),
                    done});
}

// ---- RDMA ----------------------------------------------------------------------------------------

namespace {

std::atomic<peer_server*> g_rdma_peer{nullptr};

// Host hook 4: (-1, 1, port) for each accepted client connection.
void rdma_hand_over(i32, i32, comm_port* port) {
  peer_server* p = g_rdma_peer.load();
  if (p != nullptr) {
    p->rdma_accepted(port);
    return;
  }
  port->vio.ops.close(&port->vio);
  comm_port_deinit(nullptr, port);
  os_free(port);
}

}  // namespace

bool peer_server::start_rdma(int port) {
  static std::atomic<int> next{0};
  if (next == 0) next = 20000 + static_cast<int>(::getpid() % 20000);
  comm_hook_fn none = nullptr;
  comm_dll_hook_init(none, none, none, none, reinterpret_cast<comm_hook_fn>(rdma_hand_over), none, none, none, none,
                     none, none, none, none, none, none);
  g_rdma_peer = this;
  for (int tries = 0; tries < 50; ++tries) {
    const int p = port != 0 ? port : next.fetch_add(1);
    comm_rdma_listener* l = nullptr;
    if (comm_rdma_create_listener(nullptr, "127.0.0.1", static_cast<u16>(p), 1, &l) == 1) {
      if (comm_rdma_create_listener_thread(l) != 1) {
        comm_rdma_close_listener(nullptr, l);
        break;
      }
      rdma_ = l;
      port_ = p;
      return true;
    }
    if (port != 0) break;
  }
  g_rdma_peer = nullptr;
  return false;
}

void peer_server::rdma_accepted(void* arg) {
  auto* port = static_cast<comm_port*>(arg);
  run_conn([this, port] {
    port->vio.ops.settimeout(&port->vio, 0, 200);
    peer_link l{-1};
    l.rdma = port;
    l.stop = &stop_;
    handle_link(l);
    port->vio.ops.close(&port->vio);
    comm_port_deinit(nullptr, port);
    os_free(port);
  });
}

void peer_server::rdma_stop() {
  if (rdma_ == nullptr) return;
  auto* l = static_cast<comm_rdma_listener*>(rdma_);
  comm_rdma_exit_lsnr_thread(l);
  reap(true);
  comm_rdma_close_listener(nullptr, l);
  rdma_ = nullptr;
  peer_server* me = this;
  g_rdma_peer.compare_exchange_strong(me, nullptr);
}

// ---- reliable UDP ----------------------------------------------------------------------------

namespace {

constexpr uint32_t UDP_CONN_TAG = 0x07010547u;

uint32_t le32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The keep-alive of the process's server ports, as a server keeps one:
// from the end of a request's receive to the start of its reply a port is
// listed, and its client probed about once a second (it answers from its
// receive).  Started once, kept for the life of the process.  NULL when
// it cannot be had: the ports then go without.
vioudp_sys* server_keepalive() {
  static vioudp_sys* const sys = [] {
    auto* s = new vioudp_sys;
    if (vioudp_init_sys(s, 0) == 1) return s;
    delete s;
    return static_cast<vioudp_sys*>(nullptr);
  }();
  return sys != nullptr && vioudp_detect_thread_create(sys) == 1 ? sys : nullptr;
}

}  // namespace

bool peer_server::start_udp(int port) {
  int fd = bind_loopback(SOCK_DGRAM | SOCK_CLOEXEC, port, false, &port_);
  if (fd < 0) return false;
  udp_fd_ = fd;
  thread_ = std::thread([this] { udp_loop(); });
  return true;
}

// A connect request: 64 bytes with the protocol tag at 6, the mode at 10,
// the window at 18 and the idle limit at 19.  The reply (67 bytes: result
// at 10, mode, idle limit and window at 64..66) comes from a socket of the
// connection's own, connected to the client.
void peer_server::udp_loop() {
  while (!stop_) {
    pollfd p{udp_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    uint8_t req[128];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(udp_fd_, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n != 64 || le32_at(req + 6) != UDP_CONN_TAG) {
      note("UDP: bad connect request");
      continue;
    }
    const uint8_t mode = req[10], window = req[18], idle = req[19];
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&from), fl) != 0) {
      if (fd >= 0) ::close(fd);
      note("UDP: no connection socket");
      continue;
    }
    uint8_t rep[67] = {};
    rep[64] = mode;
    rep[65] = idle;
    rep[66] = window;
    if (::send(fd, rep, sizeof rep, 0) != static_cast<ssize_t>(sizeof rep)) {
      ::close(fd);
      continue;
    }
    run_conn([this, fd, mode, window, idle] {
      qzenv env{};
      env.sess_id = -1;
      comm_port port{};
      comm_port_init_low(&port, VIO_KIND_UDP);
      if (vioudp_udp_create(&env, &port.vio, server_keepalive(), 0, mode, idle, window) == 1) {
        qz_vio_setsocket(&port.vio, fd);
        peer_link l{fd};
        l.udp = &port;
        handle_link(l);
        port.vio.ops.close(&port.vio);
      } else {
        ::close(fd);
      }
      comm_port_deinit(&env, &port);
    });
  }
}

// ---- System V IPC --------------------------------------------------------------------------------

namespace {

// The project ids of the connections' private objects: a slot is a segment
// (project id p) and its write and read semaphores (p + 1, p + 2).  A slot
// belongs to one connection from the listener's answer until that
// connection has removed its objects, and only then is handed out again:
// the objects of a connection in use are never made again under it, and
// only their owner removes them, once.
class ipc_slots {
 public:
  static constexpr int FIRST = 10, LAST = 250, STEP = 3;
  static constexpr int COUNT = (LAST - FIRST) / STEP + 1;
  static int proj(int slot) { return FIRST + slot * STEP; }
  // A free slot, taken; or -1 when every one stays in use for `wait`.
  int take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> g(mu_);
    const auto end = steady_clock::now() + wait;
    for (;;) {
      for (int i = 0; i < COUNT; ++i) {
        const int s = (next_ + i) % COUNT;
        if (used_[s]) continue;
        used_[s] = true;
        next_ = (s + 1) % COUNT;
        return s;
      }
      if (freed_.wait_until(g, end) == std::cv_status::timeout) return -1;
    }
  }
  void give(int slot) {
    {
      std::lock_guard<std::mutex> g(mu_);
      used_[slot] = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  bool used_[COUNT] = {};
  int next_ = 0;
};

// One connection's private segment and semaphores, owned by the connection
// from the listener's answer to its end: its release removes them and only
// then gives the slot back.
struct ipc_conn {
  ipc_slots& slots;
  int slot;
  ipc_info info{};
  ipc_client client;
  ipc_conn(ipc_slots& s, int k) : slots(s), slot(k) { ipc_info_init(&info); }
  ipc_conn(const ipc_conn&) = delete;
  ipc_conn& operator=(const ipc_conn&) = delete;
  // Makes the objects (anything an earlier process left under their keys
  // is replaced: the slot is free, so no connection of this one uses it).
  bool make() {
    const int p = ipc_slots::proj(slot);
    return ipc_info_create(&info, p, IPC_SEG_SIZE, 1) == 0 && ipc_info_attach(&info) == 0 &&
           ipc_sema_create(&info.wr, p + 1, 1) == 1 && ipc_sema_create(&info.rd, p + 2, 1) == 1;
  }
  ~ipc_conn() {
    ipc_info_deinit(&info);
    slots.give(slot);
  }
};

struct ipc_lsnr {
  ipc_mutex mutex{-1, -1};
  ipc_info seg{};
  ipc_sema wr{-1, -1};
  ipc_sema rd{-1, -1};
  ipc_slots slots;
};

void ipc_lsnr_free(ipc_lsnr* l) {
  ipc_info_deinit(&l->seg);
  if (l->wr.id != -1) ipc_sema_free(&l->wr);
  if (l->rd.id != -1) ipc_sema_free(&l->rd);
  if (l->mutex.id != -1) ipc_mutex_free(&l->mutex);
  delete l;
}

}  // namespace

bool peer_server::start_ipc() {
  auto* l = new ipc_lsnr;
  ipc_info_init(&l->seg);
  if (ipc_mutex_create(&l->mutex, IPC_LSNR_MUTEX_PROJ, 1) != 1 ||
      ipc_info_create(&l->seg, IPC_LSNR_SEG_PROJ, IPC_LSNR_SEG_SIZE, 1) != 0 || ipc_info_attach(&l->seg) != 0 ||
      ipc_sema_create(&l->wr, IPC_LSNR_WRITE_PROJ, 1) != 1 || ipc_sema_create(&l->rd, IPC_LSNR_READ_PROJ, 1) != 1) {
    ipc_lsnr_free(l);
    return false;
  }
  ipc_ = l;
  thread_ = std::thread([this] { ipc_loop(); });
  return true;
}

// Each request on the listener segment (a client's process id in word 0)
// gets, after the options' answer delay, a private segment and two
// semaphores of a free slot; the answer is word 0 = 0 and their project
// ids in words 1..3.  With every slot held by a connection (for a
// second), the answer is a refusal.  A connection ends when its client
// goes (see client_gone), and its objects go with it.
void peer_server::ipc_loop() {
  auto* l = static_cast<ipc_lsnr*>(ipc_);
  while (sem_take(l->wr.id, &stop_)) {
    int32_t words[4] = {IPC_ANSWER_REFUSED, 0, 0, 0};
    int32_t pid = 0;
    std::memcpy(&pid, l->seg.addr, sizeof pid);
    for (int left = opt_.ipc_answer_ms; left > 0 && !stop_; left -= 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
    const int slot = l->slots.take(std::chrono::milliseconds(1000));
    std::shared_ptr<ipc_conn> conn;
    if (slot >= 0) {
      conn = std::make_shared<ipc_conn>(l->slots, slot);
      if (conn->make()) {
        const int p = ipc_slots::proj(slot);
        words[0] = 0;
        words[1] = p;
        words[2] = p + 1;
        words[3] = p + 2;
        conn->client.pid = pid;
        conn->client.answered = steady_clock::now();
      }
    }
    std::memcpy(l->seg.addr, words, sizeof words);
    sem_give(l->rd.id);
    if (words[0] != 0) {
      note(slot < 0 ? "IPC: every connection's objects in use" : "IPC: no private objects");
      continue;
    }
    run_conn([this, conn = std::move(conn)]() mutable {
      peer_link k{-1};
      k.ipc = &conn->info;
      k.client = &conn->client;
      handle_link(k);
      conn.reset();  // its objects removed, its slot free
    });
  }
}

void peer_server::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  rdma_stop();
  reap(true);
  if (udp_fd_ >= 0) ::close(udp_fd_);
  udp_fd_ = -1;
  if (ipc_ != nullptr) ipc_lsnr_free(static_cast<ipc_lsnr*>(ipc_));
  ipc_ = nullptr;
  if (lfd_ >= 0) ::close(lfd_);
  lfd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
}

void peer_server::stop_listening() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (lfd_ >= 0) ::close(lfd_);
  lfd_ = -1;
}

void peer_server::serve(const std::atomic<bool>* stop_flag) {
  while (!stop_ && (stop_flag == nullptr || !*stop_flag)) {
    pollfd p{lfd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept(lfd_, nullptr, nullptr);
    if (fd < 0) continue;
    if (opt_.threaded) {
      reap(false);
      auto done = std::make_shared<std::atomic<bool>>(false);
      conns_.push_back({std::thread([this, fd, done] {
                          handle(fd);
                          ::close(fd);
                          *done = true;
                        }),
                        done});
      continue;
    }
    handle(fd);
    ::close(fd);
  }
}

void peer_server::loop() { serve(nullptr); }

bytes peer_server::answer_startup(peer_conn& c, const bytes& req) {
  startup_req s;
  std::string why;
  if (!decode_startup_req(req, &s, &why)) {
    note("STARTUP: " + why);
    return encode_error_reply(187, -6001, "bad STARTUP");
  }
  startup_reply r;
  r.level = opt_.level;
  r.code_page = opt_.code_page;
  r.integrity = static_cast<uint8_t>(opt_.integrity);
  r.cpr_mode = opt_.cpr_mode;
  r.cpr_alg = static_cast<uint8_t>(opt_.cpr_alg);
  r.b52 = opt_.user_in_clear;
  r.session_id = 4242 + sessions_++;  // each connection its own session
  c.sid = *r.session_id;
  r.suite_sel = opt_.suite_sel;
  r.secure = opt_.tls_kind;
  if (opt_.cipher_id != -1 || opt_.digest_id != -1) {
    r.protect = opt_.digest_id != -1 ? 2 : 1;
    r.cipher_id = opt_.cipher_id;
    r.digest_id = opt_.digest_id;
  }
  if (s.h.at(28) == 1) {
    size_t secret_len = 0;
    if (s.key_block.size() != 64 || !dh_generate(&c.dh) || !dh_common(c.dh, s.key_block, c.common, &secret_len)) {
      note("STARTUP: key exchange");
      return encode_error_reply(187, -6001, "key exchange");
    }
    if (secret_len < 64) ++short_secrets_;
    c.key_done = true;
    c.enc_fields = opt_.cipher_id == -1;
    r.key_kind = 1;
    r.key_block = c.dh.pub;
  }
  return encode_startup_reply(r);
}

bytes peer_server::answer_login(peer_conn& c, const bytes& req) {
  if (!opt_.radius_challenge.empty() && !c.radius_sent) {
    c.radius_sent = true;
    bytes r = encode_radius(opt_.radius_challenge);
    r[35] = static_cast<uint8_t>(opt_.svr_mode);  // the server's mode and state, as in an accepted login
    r[36] = static_cast<uint8_t>(opt_.svr_mode >> 8);
    r[37] = static_cast<uint8_t>(opt_.svr_status);
    r[38] = static_cast<uint8_t>(opt_.svr_status >> 8);
    return r;
  }
  // The user name decides whether a token follows; read it first.
  reader r(req, 64);
  bytes user = r.lv32_bytes();
  const size_t key_len = cipher_key_len(suite_cipher(opt_.suite_sel));
  (void)key_len;
  auto clear = [&](const bytes& field, bytes* out) {
    if (!c.enc_fields) return *out = field, true;
    return cipher_run(suite_cipher(opt_.suite_sel), false, c.common, field, out);
  };
  bytes user_plain;
  if (opt_.user_in_clear != 0 || !c.enc_fields)
    user_plain = user;
  else if (!clear(user, &user_plain))
    note("LOGIN: user name does not decipher");
  const bool slashes = user_plain.size() >= 3 && std::memcmp(user_plain.data(), "///", 3) == 0;
  login_req l;
  std::string why;
  if (!decode_login_req(req, false, slashes ? 1 : 0, &l, &why)) {
    note("LOGIN: " + why);
    return encode_error_reply(187, -6001, "bad LOGIN");
  }
  bytes pwd_plain;
  if (!l.pwd.empty() && !clear(l.pwd, &pwd_plain)) note("LOGIN: password does not decipher");
  const std::string u(user_plain.begin(), user_plain.end()), p(pwd_plain.begin(), pwd_plain.end());
  const bool os_auth = l.h.at(42) != 0 && l.pwd.empty();
  if (!os_auth && (u != opt_.user || p != opt_.password))
    return encode_error_reply(187, -2501, "Invalid username or password");
  login_reply a;
  a.ret = opt_.login_warning;
  a.level = opt_.level;
  a.hdr[29 - 20] = l.h.at(24);  // isolation as asked
  a.hdr[35 - 20] = static_cast<uint8_t>(opt_.svr_mode);
  a.hdr[36 - 20] = static_cast<uint8_t>(opt_.svr_mode >> 8);
  a.hdr[37 - 20] = static_cast<uint8_t>(opt_.svr_status);
  a.hdr[38 - 20] = static_cast<uint8_t>(opt_.svr_status >> 8);
  a.hdr[50 - 20] = opt_.ctrl_node;
  a.hdr[51 - 20] = opt_.lob64;
  a.hdr[43 - 20] = opt_.lob_ids;
  for (int b = 0; b < 4; ++b) a.hdr[44 - 20 + b] = static_cast<uint8_t>(static_cast<uint32_t>(opt_.fetch_pkg_kb) >> (8 * b));
  a.hdr[52 - 20] = opt_.standby_flag;
  a.hdr[39 - 20] = opt_.param_rewrite;
  a.hdr[34 - 20] = opt_.str_escape;
  a.hdr[54 - 20] = opt_.int_as_dec;
  if (!opt_.partner_host.empty()) {
    a.partner = true;
    a.partner_host = opt_.partner_host;
    a.partner_port = opt_.partner_port;
  }
  a.real_user = u;
  return encode_login_reply(a);
}

bytes peer_server::answer(peer_conn& c, const bytes& req) {
  const header h = decode_header(req.data());
  peer_script fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = scripts_.find(h.cmd);
    if (it != scripts_.end()) fn = it->second;
  }
  if (fn) return fn(c, req);
  if (h.cmd == 200) return answer_startup(c, req);
  if (h.cmd == 1) return answer_login(c, req);
  return message(header{}, {});
}

void peer_server::handle(int sock) {
  peer_link l{sock};
  handle_link(l);
}

void peer_server::handle_link(peer_link& fd) {
  struct ssl_guard {
    link& l;
    ~ssl_guard() {
      if (l.ssl != nullptr) SSL_free(l.ssl);
    }
  } guard{fd};
  peer_conn c;
  if (fd.ipc != nullptr) c.reply_max = static_cast<uint32_t>(fd.ipc->size);
  // Numbered across every server of the process, so that servers sharing
  // a store (a primary and its standby) never give two sessions one number.
  static std::atomic<int64_t> conn_seq{0};
  c.session = ++conn_seq;
  struct close_guard {
    peer_server& s;
    peer_conn& c;
    ~close_guard() {
      std::lock_guard<std::mutex> g(s.close_mu_);
      if (s.on_close_) s.on_close_(c);
    }
  } closing{*this, c};
  peer_faults& f = opt_.faults;
  if (f.close_on_accept) return;
  fd.stop = &stop_;
  while (!stop_) {
    // Over reliable UDP the transport may already hold the next request's
    // first block (read with the last acknowledgement of the reply): the
    // socket alone would not show it, and the client would have to send
    // it again after its retransmission time-out.
    const int ready = fd.udp != nullptr ? vioudp_msg_ready(fd.udp) : 100;
    if (ready != 0 && ready != 100) return;  // the link failed
    if (ready == 100 && fd.ipc == nullptr && fd.rdma == nullptr && (fd.ssl == nullptr || SSL_pending(fd.ssl) == 0)) {
      pollfd p{fd.fd, POLLIN, 0};
      int pr = ::poll(&p, 1, 100);
      if (pr == 0) continue;
      if (pr < 0) return;
    }
    bytes req;
    if (!read_frame(fd, &req)) return;
    if (f.silent) continue;
    if (req[18] != 0) ++compressed_requests_;
    std::string why;
    if (!unframe(req, c.cfg, &why)) {
      note("request frame: " + why);
      return;
    }
    if (opt_.record_requests) {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(req);
    }
    ++c.requests;
    const bool was_startup = decode_header(req.data()).cmd == 200;
    bytes reply = answer(c, req);
    // Every reply carries the server's mode word (a read-write pair checks
    // it against the mode the login reported).
    if (!was_startup && reply.size() >= 64 && reply[14] == 0 && reply[15] == 0) {
      reply[14] = static_cast<uint8_t>(opt_.svr_mode);
      reply[15] = static_cast<uint8_t>(opt_.svr_mode >> 8);
    }
    set_reply_code(req, reply);
    std::function<void(const bytes&, bytes&)> decorate;
    {
      std::lock_guard<std::mutex> g(mu_);
      decorate = on_reply_;
    }
    if (decorate) decorate(req, reply);
    bytes out;
    if (!f.raw_reply.empty() && (f.raw_reply_at == 0 || c.requests == f.raw_reply_at)) {
      out.swap(f.raw_reply);
    } else {
      out = frame(reply, c.cfg);
      if (f.bad_check) out[19] ^= 0x5A;
      if (f.bad_tail_from >= 0 && c.requests >= f.bad_tail_from && out.size() > 64) out.back() ^= 0x5A;
    }
    if (was_startup && tls_ctx_ != nullptr) {
      // The link turns to TLS right after the STARTUP reply.
      if (!write_all(fd, out.data(), out.size())) return;
      fd.ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
      if (fd.ssl == nullptr || SSL_set_fd(fd.ssl, fd.fd) != 1 || SSL_accept(fd.ssl) != 1) {
        note("TLS: handshake refused");
        ERR_clear_error();
        return;
      }
      if (opt_.tls_kind == 2) {
        // A handshake only: the messages go on over the plain socket.
        SSL_free(fd.ssl);
        fd.ssl = nullptr;
      }
      out.clear();
    }
    if (was_startup) {
      // Later messages use what STARTUP agreed.
      c.cfg.integrity = opt_.integrity;
      c.cfg.cpr_mode = opt_.cpr_mode;
      c.cfg.cpr_alg = opt_.cpr_alg;
      c.cfg.cipher_id = opt_.cipher_id;
      c.cfg.digest_id = opt_.digest_id;
      std::memcpy(c.cfg.key, c.common, 64);
    }
    if (opt_.record_replies && !out.empty()) {
      std::lock_guard<std::mutex> g(mu_);
      replies_.push_back(out);
    }
    if (f.stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.stall_ms));
    if (f.close_mid_reply) {
      write_all(fd, out.data(), out.size() / 2);
      return;
    }
    if (f.two_in_one) out.insert(out.end(), out.begin(), out.end());
    if (out.empty()) {
    } else if (f.trickle_ms > 0 && c.requests >= f.trickle_from) {
      for (size_t at = 0; at < out.size(); ++at) {
        if (stop_ || !write_all(fd, out.data() + at, 1)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(f.trickle_ms));
      }
    } else if (f.split_writes) {
      for (size_t at = 0; at < out.size(); at += 7) {
        if (!write_all(fd, out.data() + at, std::min<size_t>(7, out.size() - at))) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    } else if (!write_all(fd, out.data(), out.size())) {
      return;
    }
    if (f.close_after >= 0 && c.requests >= f.close_after) return;
    if (decode_header(req.data()).cmd == 2) return;
  }
}

}  // namespace qzp
