// Named pipes between this test (server) and an exec'd helper (client), the
// pieces of a send, timed waits, and process start, exit codes and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os_prcs.h"
#include "os_test_support.h"
#include "qz/os.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

unsigned char pattern(unsigned i) { return static_cast<unsigned char>(i * 7 + 3); }

// Runs each test in a fresh directory (the FIFO names are relative) and
// removes it with whatever the test left there.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    ASSERT_FALSE(work_.path.empty());
    dir_ = work_.path;
    fs::current_path(dir_);
  }
  void TearDown() override {
    for (int pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::current_path(old_);
  }
  int start(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string prog = QZ_OS_HELPER;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pid = os_prcs_create(QZ_OS_HELPER, argv.data());
    if (pid > 0) children_.push_back(pid);
    return pid;
  }
  int wait_exit(int pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // A server pair, open.
  void serve(os_pipe* p) {
    ASSERT_EQ(os_pipe_create_server(os_prcs_get_cur_id(), p), 1);
    ASSERT_EQ(os_pipe_open_server(p, 5000), 1);
  }
  TempDir work_{"qz_pipe_"};
  fs::path old_, dir_;
  std::vector<int> children_;
};

TEST_F(PipeTest, ExchangeWithExecdClient) {
  os_pipe p;
  serve(&p);
  char base[OS_PIPE_NAME_SIZE];
  ASSERT_EQ(os_pipe_get_name(base, &p), 1);
  EXPECT_EQ(std::string(p.name_rd), std::string(base) + "_RD");
  struct stat st;
  ASSERT_EQ(stat(p.name_rd, &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07077, 0u) << "no set-user-id, nothing for group or others";

  const unsigned n = 10000;
  int pid = start({"echo", base, std::to_string(n)});
  ASSERT_GT(pid, 0);
  std::vector<unsigned char> out(n), back(n);
  for (unsigned i = 0; i < n; ++i) out[i] = pattern(i);
  ASSERT_EQ(os_pipe_send(&p, out.data(), n), 1);
  ASSERT_EQ(os_pipe_recv(&p, back.data(), n, 5000), 1);
  EXPECT_EQ(back, out);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(os_pipe_disconnect(&p), 1);
  EXPECT_EQ(os_pipe_destroy(&p), 1);
  EXPECT_NE(access(p.name_rd, F_OK), 0);
  EXPECT_NE(access(p.name_wr, F_OK), 0);
}

TEST_F(PipeTest, RecvOfALargeBlockSpansReads) {
  os_pipe p;
  serve(&p);
  char base[OS_PIPE_NAME_SIZE];
  os_pipe_get_name(base, &p);
  int pid = start({"split", base, "3000", "2000"});
  std::vector<unsigned char> buf(5000);
  ASSERT_EQ(os_pipe_recv(&p, buf.data(), 5000, 5000), 1);
  for (unsigned i = 0; i < 5000; ++i) ASSERT_EQ(buf[i], pattern(i)) << i;
  EXPECT_EQ(wait_exit(pid), 0);
  os_pipe_disconnect(&p);
  os_pipe_destroy(&p);
}

TEST_F(PipeTest, KilledPeerMakesRecvFailAtItsTimeOut) {
  os_pipe p;
  serve(&p);
  char base[OS_PIPE_NAME_SIZE];
  os_pipe_get_name(base, &p);
  int pid = start({"hang", base});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(os_prcs_kill(pid), 0);
  EXPECT_EQ(wait_exit(pid), -SIGKILL);
  char buf[16];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(os_pipe_recv(&p, buf, sizeof buf, 300), 0);
  EXPECT_EQ(errno, ETIME);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 3000);
  os_pipe_disconnect(&p);
  os_pipe_destroy(&p);
}

TEST_F(PipeTest, ShortFirstReadFailsASmallRecv) {
  os_pipe p;
  serve(&p);
  // The server's write end is the client's read end; loop a 60-byte block
  // back by writing it into the server's own read FIFO.
  int w = open(p.name_rd, O_WRONLY | O_NONBLOCK);
  ASSERT_GE(w, 0);
  char sixty[60] = {1};
  ASSERT_EQ(write(w, sixty, sizeof sixty), 60);
  char buf[100];
  EXPECT_EQ(os_pipe_recv(&p, buf, 100, 1000), 0);
  close(w);
  os_pipe_disconnect(&p);
  os_pipe_destroy(&p);
}

TEST_F(PipeTest, ShortTimeOutStillWaitsItsMilliseconds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  });
  char c = 0;
  EXPECT_EQ(readtimed(fds[0], &c, 1, 500), 1);
  EXPECT_EQ(c, 'x');
  writer.join();
  EXPECT_EQ(waitfdtimed(-1, qz_get_tick_count(), 500), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(PipeTest, SendGoesInWholePiecesOfAtMost4096) {
  // A sequenced-packet socket as the write end keeps each write's size.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  int size = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  os_pipe p{};
  p.rd = -1;
  p.wr = sv[0];
  std::vector<unsigned char> data(10000, 0x5A);
  ASSERT_EQ(os_pipe_send(&p, data.data(), 10000), 1);
  std::vector<long> sizes;
  char buf[8192];
  for (int i = 0; i < 3; ++i) sizes.push_back(recv(sv[1], buf, sizeof buf, 0));
  EXPECT_EQ(sizes, (std::vector<long>{4096, 4096, 1808}));
  close(sv[0]);
  close(sv[1]);
}

TEST_F(PipeTest, NamesAreFreshAndNamesAreChecked) {
  os_pipe a, b;
  ASSERT_EQ(os_pipe_create_server(7, &a), 1);
  ASSERT_EQ(os_pipe_create_server(7, &b), 1);
  EXPECT_STRNE(a.name_rd, b.name_rd);
  EXPECT_EQ(std::string(a.name_rd).rfind("QZ_PIPE_NUMBER_", 0), 0u);
  EXPECT_NE(std::string(a.name_rd).find("_p7_"), std::string::npos);
  // The same base name again: refused, reported as existing, the first pair kept.
  char base[OS_PIPE_NAME_SIZE];
  os_pipe_get_name(base, &a);
  os_pipe c;
  i32 exists = 0;
  EXPECT_EQ(os_pipe_create_server_low(&c, base, &exists), 0);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(access(a.name_rd, F_OK), 0);
  EXPECT_EQ(access(a.name_wr, F_OK), 0);
  EXPECT_EQ(os_pipe_create_server_low(&c, std::string(126, 'Q').c_str(), &exists), 0);
  EXPECT_EQ(exists, 0);
  // A client of a pair that does not exist gives up at its time-out.
  os_pipe d;
  EXPECT_EQ(os_pipe_open_client("QZ_PIPE_none", &d, 50), 0);
  os_pipe e{};
  std::strcpy(e.name_rd, "other_RD");
  std::strcpy(e.name_wr, "other_WR");
  EXPECT_EQ(os_pipe_open_server(&e, 50), 0);
  EXPECT_EQ(os_pipe_get_name(base, &e), 0);
  os_pipe_destroy(&a);
  os_pipe_destroy(&b);
}

TEST_F(PipeTest, ExitCodes) {
  int three = start({"exit", "3"});
  int sleeper = start({"sleep"});
  ASSERT_GT(three, 0);
  ASSERT_GT(sleeper, 0);
  auto settle = [](int pid, int want) {
    for (int i = 0; i < 500; ++i) {
      int c = os_prcs_get_exit_code(pid);
      if (c == want) return c;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return os_prcs_get_exit_code(pid);
  };
  EXPECT_EQ(settle(three, 3), 3);
  EXPECT_EQ(os_prcs_get_exit_code(sleeper), 0);
  ASSERT_EQ(os_prcs_kill_use_signal(sleeper, SIGTERM), 0);
  EXPECT_EQ(settle(sleeper, -1), -1);
  children_.clear();

  LogCapture log;
  char* argv[] = {const_cast<char*>("nope"), nullptr};
  int missing = os_prcs_create("/nonexistent/program", argv);
  ASSERT_GT(missing, 0);
  EXPECT_EQ(settle(missing, 127), 127);
  char want[160];
  snprintf(want, sizeof want, "os_prcs_create failed, pid %010u, errno = %d, desc = %s", missing, ENOENT,
           strerror(ENOENT));
  EXPECT_TRUE(log.has(EL_ERROR, want));
}

TEST(Prcs, NameAndPaths) {
  fs::path self = fs::read_symlink("/proc/self/exe");
  char name[257];
  ASSERT_EQ(os_prcs_get_name(getpid(), name, 0), 0);
  EXPECT_EQ(std::string(name), self.filename().string());
  EXPECT_EQ(os_prcs_is_qzsvr_prcs(getpid(), 0), 100);
  EXPECT_EQ(os_prcs_get_cur_id(), getpid());
  char path[257];
  ASSERT_EQ(os_prcs_get_real_path(path), 1);
  EXPECT_EQ(std::string(path), self.string());
  os_prcs_get_log_path(path);
  EXPECT_EQ(std::string(path), self.parent_path().parent_path().string() + "/log/");
  EXPECT_EQ(os_prcs_get_name(0x7FFFFFF0, name, 0), 100);
}

// A process has ended once it exited, whether or not its parent reaped it
// yet (a zombie keeps its id but runs no more); one that runs has not, even
// when its name reads like a state ("a) Z (b": the state follows the last
// ')'), and neither have this process, its parent and ids that name none.
TEST(Prcs, AProcessIsGoneOnceItExitedReapedOrNot) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    prctl(PR_SET_NAME, "a) Z (b", 0, 0, 0);
    if (write(ready[1], "y", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  close(ready[0]);
  EXPECT_FALSE(os_prcs_gone(child));
  kill(child, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // left unreaped
  EXPECT_TRUE(os_prcs_gone(child));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(os_prcs_gone(child));
  for (const i32 pid : {0, -1, static_cast<i32>(getpid()), static_cast<i32>(getppid())}) {
    SCOPED_TRACE(pid);
    EXPECT_FALSE(os_prcs_gone(pid));
  }
}

}  // namespace
