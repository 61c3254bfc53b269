// The System V IPC transport against a listener built from its own blocks
// (ipc_listener.h): connect and refusal, the segment's size limit in both
// directions, grown receive buffers, the key directory, the owner check,
// time-outs, clients in threads and processes, and a client that dies
// holding the listener mutex.
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "comm/comm_msg_ready.h"
#include "comm/comm_test_util.h"
#include "comm/ipc_listener.h"
#include "qz/errcodes.h"
#include "qz/ipc.h"
#include "qz/mem.h"
#include "support/ipc_leftovers.h"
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
// forked child, which says when it listens and then waits to be killed.
pid_t fork_server() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    IpcListener l(handle);
    const char b = l.ok ? 'y' : 'n';
    if (write(ready[1], &b, 1) != 1 || !l.ok) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char b = 0;
  const bool up = pid > 0 && read(ready[0], &b, 1) == 1 && b == 'y';
  close(ready[0]);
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

}  // namespace
