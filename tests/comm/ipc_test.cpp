// The System V IPC transport against a listener built from its own blocks
// (ipc_listener.h): connect and refusal, the segment's size limit in both
// directions, grown receive buffers, the key directory, the owner check,
// time-outs, clients in threads and processes, and a client that dies
// holding the listener mutex.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "comm/comm_ipc.h"
#include "comm/comm_msg_ready.h"
#include "comm/comm_wake.h"
#include "comm/comm_test_util.h"
#include "comm/ipc_listener.h"
#include "qz/errcodes.h"
#include "qz/ipc.h"
#include "qz/mem.h"
#include "support/ipc_leftovers.h"
#include "support/ipc_monitor.h"
#include "support/temp_dir.h"

namespace {

constexpr u16 CMD_ECHO = 1;
constexpr u16 CMD_SIZED = 2;   // reply body of the length in the request's first 4 bytes
constexpr u16 CMD_SILENT = 4;  // no reply
constexpr u16 CMD_MINUS = 5;   // reply with body length -1
constexpr u16 CMD_SAW_LONG = 77;

u8 pattern(u32 i) { return static_cast<u8>(i * 7 + 3); }

bool handle(u8* m, u32 body) {
  if (body == 0xFFFFFFFFu) {
    std::memset(m, 0, 64);
    put_u16(m + 4, CMD_SAW_LONG);
    return true;
  }
  u16 cmd = static_cast<u16>(m[4] | (m[5] << 8));
  switch (cmd) {
    case CMD_SIZED: {
      u32 n = get_u32(m + 64);
      put_u32(m + 6, n);
      for (u32 i = 0; i < n; ++i) m[64 + i] = pattern(i);
      return true;
    }
    case CMD_SILENT: return false;
    case CMD_MINUS: put_u32(m + 6, 0xFFFFFFFFu); return true;
    default: return true;  // echo: the request stays in the segment
  }
}

// A message of `total` bytes (header included) for the raw calls.
bytes ipc_msg(u16 cmd, u32 total, u32 seed = 1) {
  bytes m(total, 0);
  put_u16(m.data() + 4, cmd);
  put_u32(m.data() + 6, total - 64);
  for (u32 i = 64; i < total; ++i) m[i] = static_cast<u8>(i * 31 + seed);
  return m;
}

struct ClientPort {
  comm_port port{};
  qzenv env = qz_test::make_env();
  ClientPort() {
    comm_port_init_low(&port, VIO_KIND_IPC);
    info()->role = IPC_ROLE_CLIENT;
    port.connect_timeout_ms = 20000;
  }
  ~ClientPort() { comm_port_deinit(&env, &port); }
  ClientPort(const ClientPort&) = delete;
  ClientPort& operator=(const ClientPort&) = delete;
  ipc_info* info() { return static_cast<ipc_info*>(port.ipc); }
  i32 connect() { return comm_server_connect_port(&env, &port, "", 0); }
};

i32 lsnr_mutex_value() {
  ipc_mutex m{-1, -1};
  if (ipc_mutex_open(&m, IPC_LSNR_MUTEX_PROJ) == 0) return -1;
  return ipc_sema_get_val(&m);
}

class IpcTest : public ::testing::Test {
 protected:
  std::string dir;
  std::string old_home;
  bool had_home = false;
  TempDir work{"qz_ipc_"};
  void SetUp() override {
    ASSERT_FALSE(work.path.empty());
    dir = work.path;
    const char* h = std::getenv("QZ_HOME");
    had_home = h != nullptr;
    if (had_home) old_home = h;
    setenv("QZ_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    if (had_home)
      setenv("QZ_HOME", old_home.c_str(), 1);
    else
      unsetenv("QZ_HOME");
  }
};

TEST_F(IpcTest, MessagesUpToTheSegmentPassAndLongerOnesFailOnBothSides) {
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  ClientPort c;
  ASSERT_EQ(c.connect(), 1) << c.port.err_text;
  EXPECT_EQ(c.info()->peer_answer, 0);
  EXPECT_EQ(lsnr_mutex_value(), 1);

  // Through the framing: a compressing, CRC-checking port sends the bytes
  // as they are (neither applies to this transport).
  c.port.cpr_mode = COMM_CPR_ALL;
  c.port.cpr_alg = COMM_CPR_ZLIB;
  c.port.integrity_mode = COMM_CHECK_CRC;
  bytes m = make_msg(CMD_ECHO, row_data(3000, 9));
  ASSERT_EQ(comm_msg_send(&c.env, &c.port, m.data(), static_cast<u32>(m.size() - 4)), 0);
  const bytes sent(m.begin(), m.end() - 4);  // with its check byte, uncompressed
  EXPECT_EQ(sent[18], 0);
  u8 small[COMM_MSG_RECV_CAP];
  u8* buf = small;
  u32 len = 0;
  ASSERT_EQ(comm_msg_recv(&c.env, &c.port, &len, &buf, sizeof small), 0) << c.port.err_text;
  ASSERT_EQ(buf, small);
  EXPECT_EQ(bytes(buf, buf + len), sent);
  c.port.cpr_mode = COMM_CPR_OFF;
  c.port.integrity_mode = COMM_CHECK_BYTE;

  // Totals of 64 bytes and of the whole segment echo back; the large one
  // arrives in a new block of the memory context.
  for (u32 total : {64u, static_cast<u32>(IPC_SEG_SIZE)}) {
    bytes q = ipc_msg(CMD_ECHO, total, total);
    ASSERT_EQ(comm_ipc_msg_send(&c.port, q.data(), total), 1);
    buf = small;
    ASSERT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 1);
    ASSERT_EQ(len, total);
    EXPECT_EQ(std::memcmp(buf, q.data(), total), 0);
    EXPECT_EQ(buf != small, total > sizeof small);
    if (buf != small) mem_free(&c.env, buf);
  }

  // One byte more: the sender fails with 2019 and the listener sees -1
  // (the caller's message keeps its length).
  bytes big = ipc_msg(CMD_ECHO, IPC_SEG_SIZE + 1);
  EXPECT_EQ(comm_ipc_msg_send(&c.port, big.data(), IPC_SEG_SIZE + 1), 0);
  EXPECT_EQ(c.port.err_code, COMM_ERR_MSG_TOO_LONG);
  EXPECT_EQ(get_u32(big.data() + 6), static_cast<u32>(IPC_SEG_SIZE + 1 - 64));
  buf = small;
  ASSERT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 1);
  EXPECT_EQ(l.too_long_seen.load(), 1);
  EXPECT_EQ(small[4], CMD_SAW_LONG);

  // A reply marked -1 fails the receive with length -1; through the
  // framing it is EC_INVALID_MESSAGE_LENGTH, not a broken link: the next
  // exchange goes through.
  bytes minus = ipc_msg(CMD_MINUS, 64);
  ASSERT_EQ(comm_ipc_msg_send(&c.port, minus.data(), 64), 1);
  EXPECT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 0);
  EXPECT_EQ(len, IPC_BODY_TOO_LONG);
  ASSERT_EQ(comm_ipc_msg_send(&c.port, minus.data(), 64), 1);
  EXPECT_EQ(comm_msg_recv(&c.env, &c.port, &len, &buf, sizeof small), EC_INVALID_MESSAGE_LENGTH);
  bytes again = make_msg(CMD_ECHO, row_data(100, 3));
  ASSERT_EQ(comm_msg_send(&c.env, &c.port, again.data(), static_cast<u32>(again.size() - 4)), 0);
  ASSERT_EQ(comm_msg_recv(&c.env, &c.port, &len, &buf, sizeof small), 0) << c.port.err_text;
  EXPECT_EQ(bytes(buf, buf + len), bytes(again.begin(), again.end() - 4));

  // A client's release only detaches: the server's segment stays.
  const i32 seg = l.conns.at(0)->info.seg_id;
  comm_port_deinit(&c.env, &c.port);
  struct shmid_ds ds {};
  EXPECT_EQ(shmctl(seg, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_nattch, 1u);
  comm_port_init_low(&c.port, VIO_KIND_IPC);
}

// A frame that claims more than the segment leaves as its header alone,
// as the client's header-only LOGOUT does (it claims 2,097,153 bytes of a
// buffer that holds far fewer): the framing marks that header and touches
// no byte after it.  Here the bytes after it read as empty message
// headers, which a walk over the claimed length would mark.
TEST_F(IpcTest, AFrameClaimingMoreThanTheSegmentTouchesOnlyItsHeader) {
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  ClientPort c;
  ASSERT_EQ(c.connect(), 1) << c.port.err_text;
  const u32 claimed = IPC_SEG_SIZE + 1;
  bytes area(claimed + COMM_MSG_CRC_LEN, 0x11);
  for (u32 off = 64; off + 64 <= claimed; off += 64) {
    put_u32(area.data() + off + 6, 0);
    area[off + 19] = 0x22;
  }
  std::memset(area.data(), 0, 64);
  put_u16(area.data() + 4, 2);  // LOGOUT, no body
  const bytes rest(area.begin() + 64, area.end());
  EXPECT_EQ(comm_msg_send(&c.env, &c.port, area.data(), claimed), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(area[19], 2);  // the header's check byte
  EXPECT_TRUE(bytes(area.begin() + 64, area.end()) == rest);
  u8 small[256];
  u8* buf = small;
  u32 len = 0;
  ASSERT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 1);
  EXPECT_EQ(l.too_long_seen.load(), 1);
}

// Replies larger than the buffer come in a block of the caller's allocator
// object when one is given.
TEST_F(IpcTest, LargeReplyComesFromTheAllocatorObject) {
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  ClientPort c;
  ASSERT_EQ(c.connect(), 1);
  struct counting {
    static void* alloc(qzenv*, void* ctx, u64 n, const char*, i32) {
      ++*static_cast<int*>(ctx);
      return std::malloc(n);
    }
  };
  int calls = 0;
  rt_memobj mo{};
  mo.alloc = counting::alloc;
  mo.ctx = &calls;
  for (u32 n : {100u, 40000u, static_cast<u32>(IPC_SEG_SIZE - 64)}) {
    bytes q = ipc_msg(CMD_SIZED, 68);
    put_u32(q.data() + 64, n);
    ASSERT_EQ(comm_ipc_msg_send(&c.port, q.data(), 68), 1);
    u8 small[1024];
    u8* buf = small;
    u32 len = 0;
    ASSERT_EQ(comm_ipc_msg_recv(&c.env, &mo, &c.port, &len, &buf, sizeof small), 1);
    ASSERT_EQ(len, n + 64);
    bool same = true;
    for (u32 i = 0; i < n && same; ++i) same = buf[64 + i] == pattern(i);
    EXPECT_TRUE(same) << n;
    EXPECT_EQ(buf != small, n + 64 > sizeof small);
    if (buf != small) std::free(buf);
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(IpcTest, RefusalForeignSegmentAndMissingListenerLeaveTheMutexFree) {
  {
    IpcListener l(handle);
    ASSERT_TRUE(l.ok);
    l.refuse = true;
    ClientPort c;
    EXPECT_EQ(c.connect(), 0);
    EXPECT_EQ(c.info()->peer_answer, IPC_ANSWER_REFUSED);
    EXPECT_EQ(c.info()->addr, nullptr);
    EXPECT_EQ(lsnr_mutex_value(), 1);
    l.refuse = false;
    ClientPort d;
    EXPECT_EQ(d.connect(), 1) << d.port.err_text;
  }
  {
    // A listener segment that others may read or write is not trusted.
    IpcListener l(handle, 0666);
    ASSERT_TRUE(l.ok);
    ClientPort c;
    EXPECT_EQ(c.connect(), 0);
    EXPECT_EQ(c.port.err_code, COMM_ERR_CONNECT);
    EXPECT_EQ(l.accepted.load(), 0);
    EXPECT_EQ(lsnr_mutex_value(), 1);
  }
  ClientPort c;
  EXPECT_EQ(c.connect(), 0);
  EXPECT_EQ(c.port.err_code, COMM_ERR_CONNECT);
}

// Without QZ_HOME the keys come from the working directory: a client in
// another directory does not find the listener.
TEST_F(IpcTest, KeysFollowTheWorkingDirectoryWithoutQzHome) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  TempDir other("qz_ipc_");
  const char* other_tmpl = other.path.c_str();
  unsetenv("QZ_HOME");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char tok[QZ_PATH_BUF_SIZE];
  ASSERT_EQ(ipc_get_tok_dir(tok), 1);
  EXPECT_EQ(std::string(tok), dir + "/");
  {
    IpcListener l(handle);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(chdir(other_tmpl), 0);
    ClientPort away;
    EXPECT_EQ(away.connect(), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ClientPort same;
    EXPECT_EQ(same.connect(), 1) << same.port.err_text;
  }
  ASSERT_EQ(chdir(here), 0);
}

TEST_F(IpcTest, ReceiveTimeOutAndClosedMarkFailTheReceive) {
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  ClientPort c;
  ASSERT_EQ(c.connect(), 1);
  u8 small[256];
  u8* buf = small;
  u32 len = 0;
  c.port.vio.rcv_timeout_ms = 200;
  bytes q = ipc_msg(CMD_SILENT, 64);
  ASSERT_EQ(comm_ipc_msg_send(&c.port, q.data(), 64), 1);
  EXPECT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 0);
  EXPECT_EQ(c.port.err_code, ETIMEDOUT);

  // The port's receive deadline ends the wait before a longer time-out.
  c.port.vio.rcv_timeout_ms = 5000;
  c.port.recv_deadline_usec = qz_get_usec_tick_count() + 300 * 1000;
  ASSERT_EQ(comm_ipc_msg_send(&c.port, q.data(), 64), 1);
  const i64 t0 = qz_get_usec_tick_count();
  EXPECT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 0);
  EXPECT_LT(qz_get_usec_tick_count() - t0, 2000 * 1000);
  EXPECT_EQ(c.port.err_code, ETIMEDOUT);
  c.port.recv_deadline_usec = 0;
  c.port.vio.rcv_timeout_ms = 0;

  // Marked closed while waiting: the receive fails and the kind comes back.
  q = ipc_msg(CMD_ECHO, 64);
  ASSERT_EQ(comm_ipc_msg_send(&c.port, q.data(), 64), 1);
  c.port.vio.kind = VIO_KIND_CLOSED;
  EXPECT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 0);
  EXPECT_EQ(c.port.vio.kind, VIO_KIND_IPC);
}

// A server in a process of its own: the listener of ipc_listener.h in a
// forked child (answering answer_ms after each request and waiting for the
// next one linger_ms after each answer), which says when it listens and
// then waits to be killed.  With helper given, the server forks a helper
// once it listens, which maps the listener's segment too, outlives the
// server and waits to be killed; its process id goes to *helper.
pid_t fork_server(int answer_ms = 0, int linger_ms = 0, pid_t* helper = nullptr) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    IpcListener l(handle);
    l.answer_ms = answer_ms;
    l.linger_ms = linger_ms;
    pid_t h = 0;
    if (l.ok && helper != nullptr && (h = fork()) == 0)
      for (;;) pause();
    const char b = l.ok && h >= 0 ? 'y' : 'n';
    if (write(ready[1], &b, 1) != 1 || write(ready[1], &h, sizeof h) != sizeof h || b != 'y') _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char b = 0;
  pid_t h = 0;
  const bool up = pid > 0 && read(ready[0], &b, 1) == 1 && b == 'y' && read(ready[0], &h, sizeof h) == sizeof h;
  close(ready[0]);
  if (helper != nullptr) *helper = h;
  return up ? pid : -1;
}

// A client waiting for its reply notices a server that can no longer
// answer, whatever its time-out (here 8 s): the server took the request
// and its process was killed (not yet reaped); the same, reaped, while a
// forked child of the client still maps the segment; the same again, not
// reaped (a zombie, which the system still lists, is a dead server); the
// server killed while the client was idle, the child mapping the segment
// (the client's own post is then the write semaphore's last operation);
// the server removed its objects (a listener that stops).  The receive
// fails at once with ECONNRESET, or with the removal's error.
TEST_F(IpcTest, AReceiveEndsWhenTheServerIsGone) {
  enum class how { killed, killed_child_maps, zombie_child_maps, killed_idle_child_maps, removed };
  for (how h : {how::killed, how::killed_child_maps, how::zombie_child_maps, how::killed_idle_child_maps,
                how::removed}) {
    SCOPED_TRACE(static_cast<int>(h));
    std::unique_ptr<IpcListener> inproc;
    pid_t server = -1;
    if (h == how::removed) {
      inproc = std::make_unique<IpcListener>(handle);
      ASSERT_TRUE(inproc->ok);
    } else {
      server = fork_server();
      ASSERT_GT(server, 0);
    }
    ClientPort c;
    ASSERT_EQ(c.connect(), 1) << c.port.err_text;
    c.port.vio.rcv_timeout_ms = 8000;
    pid_t child = -1;
    const bool idle = h == how::killed_idle_child_maps;
    if (h == how::killed_child_maps || h == how::zombie_child_maps || idle) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0)
        for (;;) pause();
    }
    if (idle) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
      server = -1;
    }
    bytes q = ipc_msg(CMD_SILENT, 64);
    ASSERT_EQ(comm_ipc_msg_send(&c.port, q.data(), 64), 1);
    // The server takes the request (the write semaphore falls to 0).
    for (int i = 0; i < 500 && !idle && ipc_sema_get_val(&c.info()->wr) != 0; ++i) usleep(2000);
    std::thread stopper;
    if (h == how::removed)
      stopper = std::thread([&] {
        usleep(200 * 1000);
        inproc.reset();
      });
    else if (!idle)
      kill(server, SIGKILL);
    if (h == how::killed_child_maps) {
      waitpid(server, nullptr, 0);
      server = -1;
    }
    u8 small[256];
    u8* buf = small;
    u32 len = 0;
    const i64 t0 = qz_get_usec_tick_count();
    EXPECT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 0);
    EXPECT_LT(qz_get_usec_tick_count() - t0, 3000 * 1000);
    if (h == how::removed) {
      stopper.join();
      EXPECT_NE(c.port.err_code, 0);
    } else {
      EXPECT_EQ(c.port.err_code, ECONNRESET) << c.port.err_text;
    }
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (server > 0) waitpid(server, nullptr, 0);
    comm_port_deinit(&c.env, &c.port);
    comm_port_init_low(&c.port, VIO_KIND_IPC);
    remove_ipc_objects(dir);
  }
}

// Whether the reply is there is read off the private read semaphore
// without taking it: not before a request or while the server works on
// one, yes once it answered (twice, and the receive still gets the reply),
// and a server that is gone is a failed link.  The liveness look agrees
// (an IPC port has no socket to poll) and closes nothing.
TEST_F(IpcTest, ReadinessLooksAtTheReplyWithoutTakingIt) {
  const pid_t server = fork_server();
  ASSERT_GT(server, 0);
  ClientPort c;
  ASSERT_EQ(c.connect(), 1) << c.port.err_text;
  EXPECT_EQ(comm_msg_ready(&c.port), 100);
  const bytes q = ipc_msg(CMD_ECHO, 100, 9);
  ASSERT_EQ(comm_ipc_msg_send(&c.port, q.data(), 100), 1);
  i32 ready = 100;
  for (int i = 0; i < 2500 && (ready = comm_msg_ready(&c.port)) == 100; ++i) usleep(2000);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(comm_msg_ready(&c.port), 0);
  u8 small[256];
  u8* buf = small;
  u32 len = 0;
  ASSERT_EQ(comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small), 1) << c.port.err_text;
  EXPECT_EQ(bytes(buf, buf + len), q);
  EXPECT_EQ(comm_msg_ready(&c.port), 100);

  const bytes silent = ipc_msg(CMD_SILENT, 64);
  ASSERT_EQ(comm_ipc_msg_send(&c.port, silent.data(), 64), 1);
  for (int i = 0; i < 500 && ipc_sema_get_val(&c.info()->wr) != 0; ++i) usleep(2000);
  EXPECT_EQ(comm_msg_ready(&c.port), 100);
  EXPECT_EQ(comm_check_port_closed(&c.port), 0);

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  EXPECT_EQ(comm_msg_ready(&c.port), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(comm_check_port_closed(&c.port), 1);
  EXPECT_EQ(c.port.vio.kind, VIO_KIND_IPC);
  comm_port_deinit(&c.env, &c.port);
  comm_port_init_low(&c.port, VIO_KIND_IPC);
  remove_ipc_objects(dir);
}

// Signalling semaphores are taken by one process and given by another;
// counting them for undo would fail the 32,768th exchange.
TEST_F(IpcTest, ThirtyThreeThousandExchangesOnOneConnection) {
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  ClientPort c;
  ASSERT_EQ(c.connect(), 1);
  bytes q = ipc_msg(CMD_ECHO, 72);
  u8 small[128];
  int done = 0;
  for (u32 i = 0; i < 33000; ++i) {
    put_u32(q.data() + 64, i);
    if (comm_ipc_msg_send(&c.port, q.data(), 72) != 1) break;
    u8* buf = small;
    u32 len = 0;
    if (comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small) != 1) break;
    if (len != 72 || get_u32(small + 64) != i) break;
    ++done;
  }
  EXPECT_EQ(done, 33000);
}

TEST_F(IpcTest, SemaphoreRecreateGivesAFreshSetAtZero) {
  ipc_sema s{-1, -1};
  ASSERT_EQ(ipc_sema_create(&s, 40, 0), 1);
  ASSERT_EQ(ipc_sema_set_val(&s, 5), 1);
  ipc_sema again{-1, -1};
  EXPECT_EQ(ipc_sema_create(&again, 40, 0), 0);
  ASSERT_EQ(ipc_sema_create(&again, 40, 1), 1);
  EXPECT_EQ(ipc_sema_get_val(&again), 0);
  EXPECT_EQ(semctl(s.id, 0, GETVAL), -1);  // the old set is gone
  ipc_mutex m{-1, -1};
  ASSERT_EQ(ipc_mutex_create(&m, 41, 1), 1);
  EXPECT_EQ(ipc_sema_get_val(&m), 1);
  EXPECT_EQ(ipc_sema_free(&again), 1);
  EXPECT_EQ(again.key, -1);
  EXPECT_EQ(ipc_mutex_free(&m), 1);
  EXPECT_EQ(ipc_mutex_free(&m), 0);
}

// Freeing a semaphore already removed (by another owner's re-create, or a
// second free) fails with 0 and ends nothing; a server's release of a
// connection whose objects are gone passes over them.  Run in a child, so
// that a process ended by the library shows as such.
TEST_F(IpcTest, FreeingWhatIsAlreadyRemovedFailsWithoutEndingTheProcess) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ipc_sema s{-1, -1};
    if (ipc_sema_create(&s, 42, 1) != 1) _exit(10);
    ipc_sema again{-1, -1};
    if (ipc_sema_create(&again, 42, 1) != 1) _exit(11);  // removes s's set
    const ipc_sema before = s;
    if (ipc_sema_free(&s) != 0 || s.key != before.key || s.id != before.id) _exit(12);
    if (ipc_sema_free(&again) != 1 || again.key != -1) _exit(13);
    if (ipc_sema_free(&again) != 0) _exit(14);
    ipc_info info;
    ipc_info_init(&info);
    if (ipc_info_create(&info, 43, 4096, 1) != 0 || ipc_info_attach(&info) != 0 ||
        ipc_sema_create(&info.wr, 44, 1) != 1 || ipc_sema_create(&info.rd, 45, 1) != 1)
      _exit(15);
    semctl(info.wr.id, 0, IPC_RMID);
    semctl(info.rd.id, 0, IPC_RMID);
    ipc_info_deinit(&info);
    if (info.seg_id != -1 || info.addr != nullptr || info.rd.id != -1 || info.wr.id != -1) _exit(16);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  remove_ipc_objects(dir);  // what a child ended half-way left
  ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A client process killed while it holds the listener mutex gives it back
// (undo), and clients in threads and processes each get their own replies.
TEST_F(IpcTest, ConcurrentClientsAndADeadMutexHolder) {
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ipc_mutex m{-1, -1};
    if (ipc_mutex_open(&m, IPC_LSNR_MUTEX_PROJ) == 0 || ipc_mutex_enter(&m) == 0) _exit(1);
    char b = 'x';
    if (write(ready[1], &b, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  EXPECT_EQ(lsnr_mutex_value(), 0);
  kill(holder, SIGKILL);
  int st = 0;
  waitpid(holder, &st, 0);
  close(ready[0]);
  close(ready[1]);

  // Each client sends its own token and checks every reply carries it.
  auto client = [](u32 token) -> int {
    ClientPort c;
    if (c.connect() != 1) return 1;
    bytes q = ipc_msg(CMD_ECHO, 64 + 5000, token);
    u8 small[8192];
    for (u32 i = 0; i < 300; ++i) {
      put_u32(q.data() + 64, token);
      put_u32(q.data() + 68, i);
      if (comm_ipc_msg_send(&c.port, q.data(), static_cast<u32>(q.size())) != 1) return 2;
      u8* buf = small;
      u32 len = 0;
      if (comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small) != 1) return 3;
      if (len != q.size() || std::memcmp(small, q.data(), len) != 0) return 4;
    }
    return 0;
  };
  std::vector<pid_t> kids;
  for (u32 k = 0; k < 3; ++k) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) _exit(client(100 + k));
    kids.push_back(p);
  }
  std::vector<int> results(4, -1);
  std::vector<std::thread> threads;
  for (u32 k = 0; k < 4; ++k) threads.emplace_back([&, k] { results[k] = client(200 + k); });
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 0);
  for (pid_t p : kids) {
    int s = -1;
    ASSERT_EQ(waitpid(p, &s, 0), p);
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << s;
  }
  EXPECT_EQ(l.accepted.load(), 7);
}


// ---- what a client asks of the listener, and whether its server is there ------------------

i64 ms_since(i64 t0_us) { return (qz_get_usec_tick_count() - t0_us) / 1000; }

// An echo over a connected port: its own bytes come back.
bool echoes(ClientPort& c) {
  bytes q = ipc_msg(CMD_ECHO, 64 + 100, 9);
  u8 small[256];
  u8* buf = small;
  u32 len = 0;
  return comm_ipc_msg_send(&c.port, q.data(), static_cast<u32>(q.size())) == 1 &&
         comm_ipc_msg_recv(&c.env, nullptr, &c.port, &len, &buf, sizeof small) == 1 && len == q.size() &&
         std::memcmp(small, q.data(), len) == 0;
}

enum class give_up { time_out, wake_up, killed, killed_asking };

// A forked child's connect that asks the listener and gives up 100 ms in
// (killed: waits until its process is killed; killed_asking: its process
// is killed the moment it has given the listener its request): 0 when it
// gave up.
int connect_and_give_up(give_up how) {
  ClientPort c;
  c.port.connect_timeout_ms = how == give_up::time_out ? 100 : 0;
  if (how == give_up::killed_asking) g_comm_ipc_asked_hook = [] { raise(SIGKILL); };
  std::thread waker;
  if (how == give_up::wake_up) {
    c.port.wake_fd = comm_wake_open();
    waker = std::thread([fd = c.port.wake_fd] {
      usleep(100 * 1000);
      comm_wake_fire(fd);
    });
  }
  const i32 r = c.connect();
  if (waker.joinable()) waker.join();
  comm_wake_close(c.port.wake_fd);
  c.port.wake_fd = 0;
  return r == 0 ? 0 : 1;
}

// One round of AClientThatGivesUpLeavesItsAnswerToNoOtherClient: a forked
// client asks a listener that answers 300 ms after each request, and gives
// up; then a client of this process connects next_after_ms after the first
// ended.  *raced false: the first did not give up with its request given
// (a busy machine slowed it past its time-out before it asked, or past the
// answer), and nothing was checked.
void give_up_round(give_up how, int next_after_ms, bool* raced) {
  *raced = false;
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  l.answer_ms = 300;
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) _exit(connect_and_give_up(how));
  if (how == give_up::killed) {
    // Killed once it waits for its answer (its mark armed).
    for (int i = 0; i < 2000 && (l.taken == 0 || semctl(l.rd.id, 0, GETNCNT) == 0); ++i) usleep(1000);
    kill(first, SIGKILL);
  }
  int st = 0;
  ASSERT_EQ(waitpid(first, &st, 0), first);
  const bool asked = l.taken > 0 || ipc_sema_get_val(&l.wr) > 0;
  const bool by_kill = how == give_up::killed || how == give_up::killed_asking;
  if (!asked || (!by_kill && !(WIFEXITED(st) && WEXITSTATUS(st) == 0))) return;
  if (how == give_up::killed_asking) {
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
  }
  *raced = true;
  for (int i = 0; i < 1000 && l.taken == 0; ++i) usleep(1000);
  usleep(static_cast<useconds_t>(next_after_ms) * 1000);

  ClientPort next;
  ASSERT_EQ(next.connect(), 1) << next.port.err_text;
  const IpcListener::conn* mine = l.by_segment(next.info()->seg_id);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->pid, getpid()) << "the answer made for the client that gave up";
  EXPECT_TRUE(echoes(next));
  const IpcListener::conn* left = l.by_pid(first);
  ASSERT_NE(left, nullptr);
  struct shmid_ds ds{};
  ASSERT_EQ(shmctl(left->info.seg_id, IPC_STAT, &ds), 0);
  EXPECT_NE(ds.shm_dtime, 0) << "the first one's connection was not given back";
  EXPECT_EQ(ds.shm_nattch, 1u);
  EXPECT_EQ(ipc_sema_get_val(&l.rd), 0) << "something left for the next client";
  EXPECT_EQ(lsnr_mutex_value(), 1);
}

// A client that asked the listener and gave up (its time-out, its wake-up,
// or its process killed while it waited, or the moment it had asked), the
// listener answering 300 ms after each request: the next client, coming
// before that answer or after it, gets the answer to its own request (and
// a working link), and the connection made for the first is given back
// (its segment mapped and unmapped) for the server to end.  Before, the
// next client took the first one's answer (and, for a client killed the
// moment it had asked, it still did: its request had no mark yet).
TEST_F(IpcTest, AClientThatGivesUpLeavesItsAnswerToNoOtherClient) {
  const struct {
    give_up how;
    int next_after_ms;  // from the first one's end
  } cases[] = {{give_up::time_out, 0},
               {give_up::wake_up, 0},
               {give_up::killed, 0},
               {give_up::killed, 400},
               {give_up::killed_asking, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(k.how)) + " next after " + std::to_string(k.next_after_ms));
    bool raced = false;
    for (int round = 0; round < 5 && !raced; ++round) {
      give_up_round(k.how, k.next_after_ms, &raced);
      remove_ipc_objects(dir);
    }
    EXPECT_TRUE(raced) << "the first client never gave up after it asked";
  }
  // What a client that ended as it asked may leave, the listener waiting
  // for the next request: an answer no mark claims (from a client that
  // gives no mark), or a mark whose request never came (its client ended
  // after arming it, before it asked).  The next client does not wait for
  // an answer that will not come.
  for (bool mark_alone : {false, true}) {
    SCOPED_TRACE(mark_alone ? "a mark alone" : "an answer alone");
    IpcListener l(handle);
    ASSERT_TRUE(l.ok);
    if (mark_alone) {
      const pid_t armer = fork();
      ASSERT_GE(armer, 0);
      if (armer == 0) {
        struct sembuf arm[2] = {{0, 1, 0}, {0, -1, SEM_UNDO}};
        _exit(semop(l.rd.id, arm, 2) == 0 ? 0 : 1);
      }
      int st = 0;
      ASSERT_EQ(waitpid(armer, &st, 0), armer);
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    } else {
      ASSERT_EQ(ipc_sema_v(&l.wr), 1);
    }
    for (int i = 0; i < 1000 && ipc_sema_get_val(&l.rd) == 0; ++i) usleep(1000);
    ASSERT_EQ(ipc_sema_get_val(&l.rd), 1);
    ClientPort next;
    next.port.connect_timeout_ms = 5000;
    const i64 t0 = qz_get_usec_tick_count();
    ASSERT_EQ(next.connect(), 1) << next.port.err_text;
    EXPECT_LT(ms_since(t0), 2000);
    const IpcListener::conn* mine = l.by_segment(next.info()->seg_id);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->pid, getpid());
  }
}

// The mutex, held by another client for 600 ms, and the answer, which
// comes 1.5 s after the request, share the connect's one deadline of 1 s:
// the connect fails at it, not a time-out after it took the mutex.
TEST_F(IpcTest, TheMutexAndTheAnswerShareTheConnectsDeadline) {
  IpcListener l(handle);
  ASSERT_TRUE(l.ok);
  l.answer_ms = 1500;
  ipc_mutex m{-1, -1};
  ASSERT_EQ(ipc_mutex_open(&m, IPC_LSNR_MUTEX_PROJ), 1);
  ASSERT_EQ(ipc_mutex_enter(&m), 1);
  std::thread holder([&] {
    usleep(600 * 1000);
    ipc_mutex_exit(&m);
  });
  ClientPort c;
  c.port.connect_timeout_ms = 1000;
  const i64 t0 = qz_get_usec_tick_count();
  EXPECT_EQ(c.connect(), 0);
  const i64 took = ms_since(t0);
  holder.join();
  EXPECT_EQ(l.taken.load(), 1) << "the client did not ask";
  EXPECT_GE(took, 950);
  EXPECT_LT(took, 1450) << "the wait for the answer had a time-out of its own";
}

// A listener whose objects a process made and left (as a launcher does
// that starts a server and exits), served by another process that answers
// 300 ms after each request: clients without a time-out that wait their
// turn, many slices of the wait long, all connect.  Before, each was
// refused as soon as it had waited one slice: the listener's maker had
// ended; and its mutex, made free with an undo step, went back to taken
// when the maker ended, so that no client could ever enter it.
TEST_F(IpcTest, AServerIsNotJudgedByWhoMadeItsListener) {
  const pid_t launcher = fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    ipc_mutex m{-1, -1};
    ipc_info seg;
    ipc_info_init(&seg);
    ipc_sema w{-1, -1}, r{-1, -1};
    _exit(ipc_mutex_create(&m, IPC_LSNR_MUTEX_PROJ, 1) == 1 &&
                  ipc_info_create(&seg, IPC_LSNR_SEG_PROJ, IPC_LSNR_SEG_SIZE, 1) == 0 &&
                  ipc_info_attach(&seg) == 0 && ipc_sema_create(&w, IPC_LSNR_WRITE_PROJ, 1) == 1 &&
                  ipc_sema_create(&r, IPC_LSNR_READ_PROJ, 1) == 1
              ? 0
              : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(launcher, &st, 0), launcher);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  IpcListener l(handle, 0660, false);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(ipc_sema_get_val(&l.mutex), 1) << "the mutex went with its maker";
  l.answer_ms = 300;
  std::vector<std::string> failed(3);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < failed.size(); ++i)
    clients.emplace_back([&, i] {
      ClientPort c;
      c.port.connect_timeout_ms = 0;
      if (c.connect() != 1)
        failed[i] = c.port.err_text;
      else if (!echoes(c))
        failed[i] = "no echo";
    });
  for (auto& t : clients) t.join();
  for (const std::string& f : failed) EXPECT_EQ(f, "");
  EXPECT_EQ(l.accepted.load(), 3);
}

// Where the case of a server whose process id another process holds runs:
// this program again in a private pid namespace (as root, where the
// machine allows one), with QZ_IPC_PIDNS naming a file the run writes
// "ran" into once the case passed there.
constexpr const char* PIDNS_ENV = "QZ_IPC_PIDNS";

// Runs this test alone in a private pid namespace, its scratch folders
// below `scratch` (there every process of this namespace seems ended, and
// a test program sweeps the folders of ended ones): its exit status, or
// -1 when no such namespace can be had here.
int run_in_pid_namespace(const std::string& done_file, const std::string& scratch) {
  if (geteuid() != 0) return -1;
  // Its output goes to a file beside the done file, shown when it fails.
  const std::string log = done_file + ".log";
  auto spawn_wait = [&log](std::vector<std::string> args, char** envp) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
  };
  const std::vector<std::string> ns = {"unshare", "--pid", "--fork", "--mount-proc"};
  std::vector<std::string> probe = ns;
  probe.push_back("true");
  if (spawn_wait(probe, environ) != 0) return -1;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> run = ns;
  run.push_back(self);
  run.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
  // Its own report stays out of this run's (no output file, no shards).
  std::vector<std::string> env{std::string(PIDNS_ENV) + "=" + done_file, "QZ_TEST_SCRATCH=" + scratch};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0 && std::strncmp(*e, PIDNS_ENV, std::strlen(PIDNS_ENV)) != 0 &&
        std::strncmp(*e, "QZ_TEST_SCRATCH=", 16) != 0)
      env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return spawn_wait(run, envp.data());
}

// Expects a forked client to end by itself, with status 0, within 2 s
// from now; one still running after cap_ms is killed.
void expect_client_ends_soon(pid_t client, i64 cap_ms) {
  const i64 t0 = qz_get_usec_tick_count();
  int st = 0;
  while (waitpid(client, &st, WNOHANG) == 0 && ms_since(t0) < cap_ms) usleep(10 * 1000);
  const i64 took = ms_since(t0);
  if (took >= cap_ms) {
    kill(client, SIGKILL);
    waitpid(client, &st, 0);
  }
  EXPECT_LT(took, 2000);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// A client without a time-out whose server goes while it connects (at
// whatever step: waiting for the mutex, or for the answer) fails within
// 2 s with "the listener is gone": the server killed (not reaped); the
// listener's segment removed while its server lives on and maps it; the
// server killed while the client was stopped, and its process id then
// given to another process before the client goes on (in a private pid
// namespace).  Before, the last one waited for ever: the listener's maker
// seemed alive.
TEST_F(IpcTest, AClientWithoutATimeOutNoticesItsServerGone) {
  enum class how { killed, removed, killed_id_reused };
  const char* done_file = std::getenv(PIDNS_ENV);
  for (how h : {how::killed, how::removed, how::killed_id_reused}) {
    SCOPED_TRACE(static_cast<int>(h));
    if (done_file != nullptr && h != how::killed_id_reused) continue;
    if (h == how::killed_id_reused && done_file == nullptr) {
      const std::string done = work / "pidns.done";
      const int st = run_in_pid_namespace(done, work / "pidns");
      if (st == -1) GTEST_SKIP() << "no private pid namespace here";
      EXPECT_EQ(st, 0);
      EXPECT_EQ(read_file(done), "ran") << read_file(done + ".log");
      continue;
    }
    std::unique_ptr<IpcListener> inproc;
    pid_t server = -1;
    if (h == how::removed) {
      inproc = std::make_unique<IpcListener>(handle);
      ASSERT_TRUE(inproc->ok);
      inproc->answer_ms = 60000;
    } else {
      server = fork_server(60000);
      ASSERT_GT(server, 0);
    }
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
      alarm(10);
      ClientPort c;
      c.port.connect_timeout_ms = 0;
      _exit(c.connect() == 0 && std::strstr(c.port.err_text, "the listener is gone") != nullptr ? 0 : 1);
    }
    usleep(200 * 1000);
    if (h == how::removed) {
      // Once the client found the segment: it asked.
      for (int i = 0; i < 2000 && inproc->taken == 0; ++i) usleep(1000);
      ASSERT_EQ(shmctl(inproc->seg.seg_id, IPC_RMID, nullptr), 0);
    } else if (h == how::killed) {
      kill(server, SIGKILL);
    } else {
      kill(client, SIGSTOP);
      kill(server, SIGKILL);
      ASSERT_EQ(waitpid(server, nullptr, 0), server);
      write_file("/proc/sys/kernel/ns_last_pid", std::to_string(server - 1));
      const pid_t holder = fork();
      ASSERT_GE(holder, 0);
      if (holder == 0)
        for (;;) pause();
      EXPECT_EQ(holder, server) << "the server's process id went to another process";
      server = holder;
      kill(client, SIGCONT);
    }
    expect_client_ends_soon(client, 5000);
    if (server > 0) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    }
    inproc.reset();
    remove_ipc_objects(dir);
    if (h == how::killed_id_reused && !HasFailure()) write_file(done_file, "ran");
  }
}

// Waits until a client waits for the listener's answer to its request
// (on the listener's read semaphore) and, with taken, until the server
// took that request (the write semaphore back at 0).
bool client_waits_for_answer(bool taken) {
  ipc_sema w{-1, -1}, r{-1, -1};
  if (ipc_sema_open(&w, IPC_LSNR_WRITE_PROJ) == 0 || ipc_sema_open(&r, IPC_LSNR_READ_PROJ) == 0) return false;
  for (int i = 0; i < 5000; ++i) {
    if (semctl(r.id, 0, GETNCNT) > 0 && (!taken || ipc_sema_get_val(&w) == 0)) return true;
    usleep(1000);
  }
  return false;
}

// A server killed while a client connects, without a time-out or with one
// of 6 s, another process mapping the listener's segment all along: a
// monitor, or a helper the server forked once it listened.  The server
// works on the client's request (it answers 60 s after taking one), or it
// was stopped before it took it.  The client fails with "the listener is
// gone" within 2 s of the kill.  Before, the other mapping passed for the
// server: the client waited until its time-out, or for ever.
TEST_F(IpcTest, AnotherMappingOfTheListenerKeepsNoDeadServerAlive) {
  enum class other { monitor, helper };
  const struct {
    other who;
    bool stopped;  // before the client asks, so that its request stays untaken
    int timeout_ms;
  } cases[] = {{other::monitor, false, 0}, {other::helper, false, 6000}, {other::monitor, true, 6000},
               {other::helper, true, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.who == other::monitor ? "monitor" : "helper") + (k.stopped ? " stopped " : " ") +
                 std::to_string(k.timeout_ms));
    pid_t helper = 0;
    const pid_t server = fork_server(60000, 0, k.who == other::helper ? &helper : nullptr);
    ASSERT_GT(server, 0);
    std::unique_ptr<ipc_monitor> monitor;
    if (k.who == other::monitor) {
      monitor = std::make_unique<ipc_monitor>(dir);
      ASSERT_GT(monitor->pid, 0);
    }
    if (k.stopped) kill(server, SIGSTOP);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
      alarm(15);
      ClientPort c;
      c.port.connect_timeout_ms = static_cast<u32>(k.timeout_ms);
      _exit(c.connect() == 0 && std::strstr(c.port.err_text, "the listener is gone") != nullptr ? 0 : 1);
    }
    EXPECT_TRUE(client_waits_for_answer(!k.stopped));
    kill(server, SIGKILL);
    expect_client_ends_soon(client, 7000);
    waitpid(server, nullptr, 0);
    if (helper > 0) kill(helper, SIGKILL);
    monitor.reset();
    remove_ipc_objects(dir);
  }
}

// A server that turns into a daemon: a forked child listens (it says so
// through the pipe whose read end goes to *told), and once a first client
// connected it forks the daemon, writes the daemon's process id there and
// ends, its objects as they are; the daemon serves on with them and waits
// to be killed.
pid_t fork_daemonising_server(int* told) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    IpcListener l(handle);
    const char b = l.ok ? 'y' : 'n';
    if (write(pipe_fds[1], &b, 1) != 1 || !l.ok) _exit(1);
    for (int i = 0; i < 10000 && l.accepted == 0; ++i) usleep(1000);
    const pid_t d = l.accepted == 1 ? fork() : -1;
    if (d == 0) {
      // The daemon tells its pid once its listener is up (on a loaded
      // machine that can be seconds after its maker ended); the pipe ends
      // empty when it fails.
      IpcListener on(handle, 0660, false);
      const pid_t self = getpid();
      if (!on.ok || write(pipe_fds[1], &self, sizeof self) != sizeof self) _exit(1);
      for (;;) pause();
    }
    _exit(d > 0 ? 0 : 1);
  }
  close(pipe_fds[1]);
  char b = 0;
  if (pid < 0 || read(pipe_fds[0], &b, 1) != 1 || b != 'y') {
    close(pipe_fds[0]);
    return -1;
  }
  *told = pipe_fds[0];
  return pid;
}

// A server that lives is never taken for gone, another process (a
// monitor) mapping its listener's segment: one that waits for the next
// request only 2.5 s after each answer (busy elsewhere), one stopped for
// 1.5 s while a client waits, and one that went on in a forked child whose
// maker ended (a daemon).  The client asks after a first one connected
// (the server's last work an answer), without a time-out, and connects
// once the server takes its request.
TEST_F(IpcTest, ALiveServerIsNeverTakenForGone) {
  enum class how { busy, stopped, daemonised };
  for (how h : {how::busy, how::stopped, how::daemonised}) {
    SCOPED_TRACE(static_cast<int>(h));
    pid_t server = -1, daemon = -1;
    int told = -1;
    if (h == how::daemonised)
      server = fork_daemonising_server(&told);
    else
      server = fork_server(0, h == how::busy ? 2500 : 0);
    ASSERT_GT(server, 0);
    ipc_monitor monitor(dir);
    ASSERT_GT(monitor.pid, 0);
    {
      ClientPort first;
      ASSERT_EQ(first.connect(), 1) << first.port.err_text;
    }
    ipc_sema w{-1, -1};
    ASSERT_EQ(ipc_sema_open(&w, IPC_LSNR_WRITE_PROJ), 1);
    if (h == how::daemonised) {
      if (read(told, &daemon, sizeof daemon) != sizeof daemon) daemon = -1;
      close(told);
      ASSERT_GT(daemon, 0);
      ASSERT_EQ(waitpid(server, nullptr, 0), server);
      // Its listener is up: it waits for a request as soon as it runs again.
      for (int i = 0; i < 60000 && semctl(w.id, 0, GETNCNT) == 0; ++i) usleep(1000);
    }
    if (h == how::stopped) kill(server, SIGSTOP);
    std::thread go_on;
    if (h == how::stopped)
      go_on = std::thread([server] {
        usleep(1500 * 1000);
        kill(server, SIGCONT);
      });
    ClientPort c;
    c.port.connect_timeout_ms = 0;
    const i64 t0 = qz_get_usec_tick_count();
    EXPECT_EQ(c.connect(), 1) << c.port.err_text;
    const i64 took = ms_since(t0);
    if (go_on.joinable()) go_on.join();
    if (h != how::daemonised) {
      EXPECT_GE(took, 1000) << "the client did not wait for the server";
    }
    EXPECT_TRUE(echoes(c));
    if (daemon > 0) kill(daemon, SIGKILL);
    if (h != how::daemonised) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    }
    monitor.end();
    remove_ipc_objects(dir);
  }
}

}  // namespace
