// A program that the application forks and execs inherits none of the
// library's descriptors: over TCP, a Unix socket, System V IPC and
// reliable UDP in both modes, with the API call trace on, a live session
// runs a statement, then a child execs a program that lists the
// descriptors it was started with.  Every one beyond the standard streams
// must be one the test process already held before it logged in (the test
// harness's own); a session socket, an event counter or a log file of the
// library there would keep the server link open after the application
// ends.  The server is a process of its own, so every descriptor the test
// process gains is the library's (System V IPC needs none).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>

#include "dpi/core_test_util.h"
#include "dpi/peer_process.h"
#include "dpi/trc/dpi_trc.h"
#include "dpi/wire/transport_kind.h"
#include "support/env_guard.h"
#include "support/ipc_leftovers.h"
#include "support/temp_dir.h"

namespace {

using fd_map = std::map<int, std::string>;  // descriptor -> what its link names

std::string link_of(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
}

// The descriptors of this process, without the one of the listing.
fd_map own_fds() {
  fd_map out;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return out;
  const int listing = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != listing) out[fd] = link_of(std::string("/proc/self/fd/") + e->d_name);
  }
  ::closedir(d);
  return out;
}

// Forks and execs the listing program with its standard output on a pipe:
// the descriptors it was started with (its listing's lines).  A child
// that did not run or failed leaves the map empty.
fd_map exec_child_fds() {
  fd_map out;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return out;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls safe after a fork of a threaded process; dup2 leaves the
    // new descriptor 1 open across the exec.
    if (::dup2(p[1], 1) < 0) ::_exit(126);
    ::execl(QZT_FD_LIST, QZT_FD_LIST, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      text.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(p[0]);
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) out[std::atoi(line.c_str())] = line.substr(sp + 1);
    at = end + 1;
  }
  return out;
}

struct ExecInherit : CoreFixture, ::testing::WithParamInterface<via> {
  TempDir ipc_home{"qzexecipc"};
  TempDir sock{"qzexecsock", TempDir::SOCKETS};
  TempDir logs{"qzexeclog"};
  EnvGuard home{"QZ_HOME", ipc_home.path};
  via link = GetParam();
  std::unique_ptr<peer_process> server;
  std::string server_name;
  fd_map before;  // the test process's descriptors before the library's session

  void SetUp() override {
    std::vector<const char*> args;
    if (link == via::TCP)
      args = {"--port", "0"};
    else if (is_udp(link))
      args = {"--udp", "0"};
    else if (link == via::UNIX)
      args = {"--unix", sock.path.c_str()};
    else
      args = {"--ipc", ipc_home.path.c_str()};
    args.push_back("--demo");
    args.push_back("rows");
    server = std::make_unique<peer_process>(args);
    ASSERT_EQ(server->lines().size(), 1u);
    const std::string& first = server->lines()[0];
    server_name = server_text(link, server->number("port"), first.compare(0, 5, "path ") == 0 ? first.substr(5) : "");
    before = own_fds();
    CoreFixture::SetUp();
  }
  void TearDown() override {
    CoreFixture::TearDown();
    dpi_trace_init("0");
    server.reset();
    remove_ipc_objects(ipc_home.path);
  }
};

}  // namespace

TEST_P(ExecInherit, AnExecdProgramGetsNoDescriptorOfTheLibrary) {
  const std::string trace = logs.path + "/dpi_trace.log";
  dpi_trace_init(trace.c_str());
  protocol_on(con, link);
  ASSERT_EQ(login(server_name), DSQL_SUCCESS) << text();
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (ID INT)")), DSQL_SUCCESS)
      << api_diag_text(DSQL_HANDLE_STMT, stmt);
  ASSERT_EQ(::access(trace.c_str(), F_OK), 0) << "the call trace wrote nothing";

  // The session's own descriptors: over the sockets its link at least.
  fd_map made;
  for (const auto& [fd, target] : own_fds()) {
    const auto b = before.find(fd);
    if (b == before.end() || b->second != target) made[fd] = target;
  }
  if (link != via::IPC) {
    bool socket_seen = false;
    for (const auto& kv : made) socket_seen = socket_seen || kv.second.compare(0, 7, "socket:") == 0;
    EXPECT_TRUE(socket_seen) << "no session socket found in the test process";
  }

  const fd_map child = exec_child_fds();
  ASSERT_TRUE(child.count(1)) << "the listing program did not run";
  for (const auto& [fd, target] : child) {
    if (fd <= 2) continue;
    const auto b = before.find(fd);
    if (b != before.end() && b->second == target) continue;  // the harness's, not the library's
    ADD_FAILURE() << "descriptor " << fd << " (" << target << ") reached the exec'd program"
                  << (made.count(fd) ? ": the library made it for the session" : "");
  }
  dpi_free_stmt(stmt);
}

INSTANTIATE_TEST_SUITE_P(Transports, ExecInherit,
                         ::testing::Values(via::TCP, via::UNIX, via::IPC, via::UDP_SINGLE, via::UDP_MULTI),
                         [](const auto& info) { return std::string(name_of(info.param)); });
