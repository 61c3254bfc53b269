// The RDMA transport against the stand-in verbs and connection-manager
// libraries the tests build (found through QZ_HOME/bin): loading, the
// settings, the client connect and its failures, listeners of every type,
// chunked transfer with short buffers, completion errors and a peer that
// goes away.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_rdma.h"
#include "qz/rdma.h"
#include "support/elog_scratch.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

enum { F_ADDR_ERR, F_SECOND_DEV, F_WC_ERR, F_BIG_IMM, F_SILENT, F_REG_FAIL };

int count_lines(const std::string& text) {
  int n = 0;
  for (const std::string& l : ElogScratchHost::history()) n += l.find(text) != std::string::npos;
  return n;
}

// The ports the hooks received, in order.
std::mutex g_mu;
std::vector<comm_port*> g_accepted;  // type 1: owned by the test
std::vector<int> g_hook_calls;       // hook numbers called with a kind-5 port
int g_host_refuses = 0;

void take_port(i32, i32, comm_port* port) {
  std::lock_guard<std::mutex> g(g_mu);
  g_accepted.push_back(port);
}

// The stack-port hooks: note the call and end the connection at once.
void stack_port(int slot, comm_port* port) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_hook_calls.push_back(port->vio.kind == VIO_KIND_RDMA && port->vio.rdma != nullptr ? slot : -slot);
  }
  port->vio.ops.close(&port->vio);
  comm_port_deinit(nullptr, port);
}
void hook3(qzenv*, comm_port* p) { stack_port(3, p); }
void hook12(qzenv*, comm_port* p) { stack_port(12, p); }
void hook13(qzenv*, comm_port* p) { stack_port(13, p); }
i32 hook1() { return g_host_refuses; }

// Assistant services: hook 7 gives an allocator, hook 6 reads nothing, hook
// 8 takes the port.
void* ap_alloc(void*, u64 n, const char*, i32) { return calloc(1, n); }
void ap_release(void*, void* p) { free(p); }
struct ap_allocator {
  void* (*alloc)(void*, u64, const char*, i32);
  void (*release)(void*, void*);
  void* pool;
};
int g_pool;
i32 hook7(u32, ap_allocator* a) {
  *a = {ap_alloc, ap_release, &g_pool};
  return 1;
}
i32 hook6(qzenv*, i32, comm_port*, u8**, u32, u32* got) {
  *got = 0;
  return 0;
}
i32 hook8(void*, comm_port* port, void*) {
  stack_port(8, port);
  free(port);
  return 0;
}

void install_hooks() {
  auto h = [](auto f) { return reinterpret_cast<comm_hook_fn>(f); };
  comm_dll_hook_init(nullptr, h(hook1), nullptr, h(hook3), h(take_port), nullptr, h(hook6), h(hook7), h(hook8),
                     nullptr, nullptr, nullptr, h(hook12), h(hook13), nullptr);
}

struct Rdma : ::testing::Test {
  TempDir logdir{"qzt_rdma_"};
  std::unique_ptr<ElogScratchHost> elog;
  EnvGuard home{"QZ_HOME", QZT_RDMA_STUB_HOME};
  int (*fault)(int, int) = nullptr;
  void* stub = nullptr;
  comm_rdma_listener* lsnr = nullptr;
  int port_no = 0;

  void SetUp() override {
    mkdir((logdir.path + "/log").c_str(), 0755);
    elog = std::make_unique<ElogScratchHost>(logdir.path);
    elog_dll_var_init(1, 0, "qzt", "INST", 1, 1);
    ASSERT_EQ(comm_rdma_init(nullptr, 128, 512, 100, 29696, 256), 1);
    stub = dlopen(QZT_RDMA_STUB_HOME "/bin/libibverbs.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(stub, nullptr);
    fault = reinterpret_cast<int (*)(int, int)>(dlsym(stub, "qzt_rdma_fault"));
    ASSERT_NE(fault, nullptr);
    install_hooks();
    g_accepted.clear();
    g_hook_calls.clear();
    g_host_refuses = 0;
  }
  void TearDown() override {
    for (int i = 0; i < 8; i++) fault(i, 0);
    stop_listener();
    for (comm_port* p : g_accepted) release(p);
    g_accepted.clear();
    comm_rdma_destroy(nullptr);
    comm_dll_hook_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    dlclose(stub);
    elog.reset();
  }
  static void release(comm_port* p) {
    p->vio.ops.close(&p->vio);
    comm_port_deinit(nullptr, p);
    os_free(p);
  }
  // A listener of the type on a free port, its thread running.
  void listen(u32 type) {
    static int next = 30000 + getpid() % 10000;
    for (int i = 0; i < 50 && lsnr == nullptr; i++) {
      port_no = next++;
      comm_rdma_create_listener(nullptr, "127.0.0.1", static_cast<u16>(port_no), type, &lsnr);
    }
    ASSERT_NE(lsnr, nullptr);
    ASSERT_EQ(comm_rdma_create_listener_thread(lsnr), 1);
  }
  void stop_listener() {
    if (lsnr == nullptr) return;
    comm_rdma_exit_lsnr_thread(lsnr);
    comm_rdma_close_listener(nullptr, lsnr);
    lsnr = nullptr;
  }
  // A client port connected to the listener (1) or not (0).
  i32 connect(comm_port* c, u32 timeout_ms = 5000) {
    comm_port_init_low(c, VIO_KIND_RDMA);
    c->connect_timeout_ms = timeout_ms;
    return comm_server_connect_port(nullptr, c, "127.0.0.1", static_cast<u16>(port_no));
  }
  // The server side of the newest accepted type-1 connection.
  comm_port* accepted(size_t n = 1) {
    for (int i = 0; i < 500; i++) {
      {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_accepted.size() >= n) return g_accepted[n - 1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  static comm_rdma_conn_res* res(comm_port* p) { return static_cast<comm_rdma_conn_res*>(p->vio.rdma); }
};

struct Client {
  comm_port p{};
  ~Client() {
    p.vio.ops.close(&p.vio);
    comm_port_deinit(nullptr, &p);
  }
};

std::vector<u8> pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<u8>(seed + i * 7);
  return v;
}

// Each receive call's result until total bytes arrived.
std::vector<int> recv_sizes(comm_port* p, std::vector<u8>* out, size_t total, u32 cap) {
  std::vector<int> sizes;
  std::vector<u8> buf(cap);
  while (out->size() < total) {
    int n = p->vio.ops.recv(&p->vio, buf.data(), cap);
    sizes.push_back(n);
    if (n <= 0) break;
    out->insert(out->end(), buf.begin(), buf.begin() + n);
  }
  return sizes;
}

}  // namespace

TEST(RdmaNoLibs, EveryConnectFailsAfterOneReport) {
  TempDir dir("qzt_rdma_");
  mkdir((dir.path + "/log").c_str(), 0755);
  ElogScratchHost host(dir.path);
  elog_dll_var_init(1, 0, "qzt", "INST", 1, 1);
  EnvGuard home("QZ_HOME", dir.path);
  ASSERT_EQ(comm_rdma_init(nullptr, 0, 512, 100, 29696, 256), 1);
  for (int round = 1; round <= 2; round++) {
    comm_port p{};
    comm_port_init_low(&p, VIO_KIND_RDMA);
    EXPECT_EQ(comm_server_connect_port(nullptr, &p, "127.0.0.1", 5236), 0);
    EXPECT_EQ(p.vio.kind, VIO_KIND_CLOSED);
    EXPECT_EQ(count_lines("comm_rdma_load_libs failed: "), round);
    comm_port_deinit(nullptr, &p);
  }
  comm_rdma_listener* l = reinterpret_cast<comm_rdma_listener*>(&host);
  EXPECT_EQ(comm_rdma_create_listener(nullptr, nullptr, 5236, 1, &l), 0);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(comm_rdma_funs_get()->verbs_lib, nullptr);
  // A zero among the first four values gives the defaults; max_inline kept.
  EXPECT_EQ(g_rdma_ctx->max_send_wr, 128u);
  EXPECT_EQ(g_rdma_ctx->max_recv_wr, 512u);
  EXPECT_EQ(g_rdma_ctx->cq_mod, 100u);
  EXPECT_EQ(g_rdma_ctx->buf_size, 29696u);
  ASSERT_EQ(comm_rdma_init(nullptr, 4, 8, 2, 1000, 7), 1);
  EXPECT_EQ(g_rdma_ctx->max_send_wr, 4u);
  EXPECT_EQ(g_rdma_ctx->buf_size, 1000u);
  ASSERT_EQ(comm_rdma_init(nullptr, 4, 8, 2, 0, 7), 1);
  EXPECT_EQ(g_rdma_ctx->max_send_wr, 128u);
  EXPECT_EQ(g_rdma_ctx->max_inline, 7u);
  comm_rdma_destroy(nullptr);
  EXPECT_EQ(g_rdma_ctx, nullptr);
}

TEST_F(Rdma, ConnectTransferAndChunks) {
  listen(1);
  Client c;
  ASSERT_EQ(connect(&c.p), 1) << c.p.err_text;
  EXPECT_EQ(c.p.vio.kind, VIO_KIND_RDMA);
  EXPECT_EQ(count_lines("comm_rdma_server_connect_process: RDMA_CM_EVENT_ESTABLISHED"), 1);
  EXPECT_EQ(count_lines("comm_rdma_alloc_conn_res:max_send_wr 1, max_recv_wr 16, cq_mod 1"), 2);
  comm_port* s = accepted();
  ASSERT_NE(s, nullptr);
  char ip[1025];
  u16 pn = 0;
  EXPECT_EQ(c.p.vio.ops.peer_addr(&c.p.vio, ip, &pn, 0), 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(pn, port_no);
  EXPECT_EQ(c.p.vio.ops.peek(&c.p.vio, nullptr, 0), 1);
  // Messages of one buffer, one byte more, and several buffers: chunks of
  // at most 29,696 bytes, each send awaited before the next.
  struct Case {
    size_t len;
    std::vector<int> chunks;
  };
  for (const Case& k : {Case{29696, {29696}}, Case{29697, {29696, 1}}, Case{70000, {29696, 29696, 10608}},
                        Case{1, {1}}}) {
    comm_rdma_conn_res* cr = res(&c.p);
    u32 before = cr->signalled;
    auto msg = pattern(k.len, static_cast<u8>(k.len));
    ASSERT_EQ(c.p.vio.ops.send(&c.p.vio, msg.data(), static_cast<u32>(msg.size())), static_cast<int>(k.len));
    EXPECT_EQ(cr->signalled - before, k.chunks.size());
    EXPECT_EQ(cr->send_reaped, cr->signalled);  // never more than one outstanding
    std::vector<u8> got;
    EXPECT_EQ(recv_sizes(s, &got, k.len, 65536), k.chunks) << k.len;
    EXPECT_EQ(got, msg);
  }
  // Short buffers: a chunk is handed out in pieces, the rest kept.
  auto reply = pattern(100, 3);
  ASSERT_EQ(s->vio.ops.send(&s->vio, reply.data(), 100), 100);
  std::vector<u8> got;
  EXPECT_EQ(recv_sizes(&c.p, &got, 100, 64), (std::vector<int>{64, 36}));
  EXPECT_EQ(got, reply);
  // More chunks than the client's 16 receive buffers, in one go.
  auto big = pattern(30 * 29696 + 5, 9);
  std::thread sender([&] { EXPECT_EQ(s->vio.ops.send(&s->vio, big.data(), static_cast<u32>(big.size())), static_cast<int>(big.size())); });
  got.clear();
  recv_sizes(&c.p, &got, big.size(), 29696);
  sender.join();
  EXPECT_EQ(got, big);
}

TEST_F(Rdma, PeerGoneAndCompletionErrors) {
  listen(1);
  Client c;
  ASSERT_EQ(connect(&c.p), 1);
  comm_port* s = accepted();
  ASSERT_NE(s, nullptr);
  // A failed send completion ends the send with -1 and is logged.
  fault(F_WC_ERR, 1);
  u8 b[8] = {1};
  EXPECT_EQ(c.p.vio.ops.send(&c.p.vio, b, sizeof b), -1);
  EXPECT_EQ(count_lines("comm_rdma_ack_wait status[12->transport retry counter exceeded] is not IBV_WC_SUCCESS for [SEND]"), 1);
  fault(F_WC_ERR, 0);
  // A chunk whose immediate length exceeds what arrived fails the receive.
  fault(F_BIG_IMM, 1);
  EXPECT_EQ(s->vio.ops.send(&s->vio, b, sizeof b), 8);
  EXPECT_EQ(c.p.vio.ops.recv(&c.p.vio, b, sizeof b), -1);
  fault(F_BIG_IMM, 0);
  // A registration that fails: 2035, -1.
  fault(F_REG_FAIL, 1);
  EXPECT_EQ(s->vio.ops.send(&s->vio, b, sizeof b), -1);
  EXPECT_EQ(res(s)->reg_err, COMM_RDMA_ERR_REG);
  fault(F_REG_FAIL, 0);
  // The server goes: the client's waiting receive and its sends fail.
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_accepted.clear();
  }
  std::thread gone([s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release(s);
  });
  Client c2;
  EXPECT_EQ(c.p.vio.ops.recv(&c.p.vio, b, sizeof b), -1);
  gone.join();
  EXPECT_EQ(c.p.vio.ops.send(&c.p.vio, b, sizeof b), -1);
  // The receive time-out: nothing arrives, EAGAIN after it.
  ASSERT_EQ(connect(&c2.p), 1);
  c2.p.vio.ops.settimeout(&c2.p.vio, 0, 150);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c2.p.vio.ops.recv(&c2.p.vio, b, sizeof b), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));
  // A closed port: kind 3, transfers refused, close again does nothing.
  EXPECT_EQ(c2.p.vio.ops.close(&c2.p.vio), 0);
  EXPECT_EQ(c2.p.vio.kind, VIO_KIND_CLOSED);
  EXPECT_EQ(c2.p.vio.ops.send(&c2.p.vio, b, 1), -1);
  EXPECT_EQ(c2.p.vio.ops.close(&c2.p.vio), 0);
}

TEST_F(Rdma, ConnectFailuresLeaveThePortClosed) {
  listen(1);
  // The address error event: kind 3, reported with the event's name.
  fault(F_ADDR_ERR, 1);
  Client a;
  EXPECT_EQ(connect(&a.p), 0);
  EXPECT_EQ(a.p.vio.kind, VIO_KIND_CLOSED);
  EXPECT_EQ(count_lines("comm_rdma_server_connect_process: unknown event 1, RDMA_CM_EVENT_ADDR_ERROR"), 1);
  fault(F_ADDR_ERR, 0);
  // Nobody answers: the wait ends at the connect time-out.
  fault(F_SILENT, 1);
  Client s;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(connect(&s.p, 1000), 0);
  EXPECT_EQ(s.p.vio.kind, VIO_KIND_CLOSED);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(1400));
  fault(F_SILENT, 0);
  // No listener on the port: rejected.
  Client r;
  comm_port_init_low(&r.p, VIO_KIND_RDMA);
  EXPECT_EQ(comm_server_connect_port(nullptr, &r.p, "127.0.0.1", static_cast<u16>(port_no + 1000)), 0);
  EXPECT_EQ(count_lines("unknown event 8, RDMA_CM_EVENT_REJECTED"), 1);
  // A connection resolving to a second device is refused; the first
  // device stays the one context.
  Client ok;
  ASSERT_EQ(connect(&ok.p), 1);
  fault(F_SECOND_DEV, 1);
  Client d;
  EXPECT_EQ(connect(&d.p), 0);
  EXPECT_EQ(d.p.vio.kind, VIO_KIND_CLOSED);
  EXPECT_EQ(count_lines("comm_rdma_build_context: cannot handle events in more than one context."), 1);
  EXPECT_EQ(comm_rdma_context_inited(), 1);
  EXPECT_NE(comm_rdma_get_default_dev(), nullptr);
}

TEST_F(Rdma, ListenerTypesReachTheirHooks) {
  struct Case {
    u32 type;
    int hook;  // the hook that got the port; 0: the type-1 queue; -1 refused
  };
  for (const Case& k : {Case{1, 0}, Case{2, 3}, Case{3, 8}, Case{5, 8}, Case{7, 8}, Case{8, 12}, Case{9, 13},
                        Case{10, -1}}) {
    g_hook_calls.clear();
    listen(k.type);
    Client c;
    // A server side that ends the connection at once may do so before the
    // connect has looked at its outcome: then the connect fails.
    const i32 up = connect(&c.p);
    if (k.hook == 0) {
      ASSERT_EQ(up, 1);
    }
    if (k.hook == 0) {
      EXPECT_NE(accepted(), nullptr);
    } else {
      // The server side ends its connection: the client's receive fails.
      u8 b[4];
      if (up == 1) {
        EXPECT_EQ(c.p.vio.ops.recv(&c.p.vio, b, sizeof b), -1) << k.type;
      }
      std::lock_guard<std::mutex> g(g_mu);
      EXPECT_EQ(g_hook_calls, k.hook > 0 ? std::vector<int>{k.hook} : std::vector<int>{}) << k.type;
    }
    if (k.type == 9) {
      // The link-test listener frees its record only when it ends by itself.
      comm_rdma_exit_lsnr_thread(lsnr);
    }
    stop_listener();
  }
  EXPECT_EQ(count_lines("comm_rdma_listener_event_process: unknow listener type"), 1);
  // A host that refuses new connections: the request is disconnected.
  g_host_refuses = 1;
  listen(1);
  Client c;
  if (connect(&c.p) == 1) {
    u8 b[4];
    EXPECT_EQ(c.p.vio.ops.recv(&c.p.vio, b, sizeof b), -1);
  }
  EXPECT_EQ(g_accepted.size(), 1u);
}

TEST_F(Rdma, StopEndsTheListenerThreadWithinASecond) {
  listen(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t0 = std::chrono::steady_clock::now();
  comm_rdma_exit_lsnr_thread(lsnr);
  // The thread sees the request at its next one-second poll; the rest is
  // slack for a loaded machine (sanitizer builds under ctest -j).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
  // Right after the start too: the exit waits for the thread.
  comm_rdma_close_listener(nullptr, lsnr);
  lsnr = nullptr;
  listen(1);
  comm_rdma_exit_lsnr_thread(lsnr);
  comm_rdma_close_listener(nullptr, lsnr);
  lsnr = nullptr;
  // Without a host the listener takes the wildcard address.
  comm_rdma_listener* w = nullptr;
  ASSERT_EQ(comm_rdma_create_listener(nullptr, nullptr, static_cast<u16>(port_no + 1), 1, &w), 1);
  comm_rdma_close_listener(nullptr, w);
}

// The parameters every connect and accept passes to the connection
// manager.
TEST(RdmaParams, OneResourceOneDepthSevenRetries) {
  qzr_conn_param p;
  std::memset(&p, 0xA5, sizeof p);
  comm_rdma_build_params(&p);
  EXPECT_EQ(p.private_data, nullptr);
  EXPECT_EQ(p.private_data_len, 0);
  EXPECT_EQ(p.responder_resources, 1);
  EXPECT_EQ(p.initiator_depth, 1);
  EXPECT_EQ(p.flow_control, 0);
  EXPECT_EQ(p.retry_count, 7);
  EXPECT_EQ(p.rnr_retry_count, 7);
  EXPECT_EQ(p.srq, 0);
  EXPECT_EQ(p.qp_num, 0u);
}
