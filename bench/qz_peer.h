// The test peer started for a benchmark program.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// The test peer (../qzpeer from the benchmark program) as a child process
// serving its demo store in the given form ("rows" or "batch"); why says
// what failed, if anything.
struct qz_peer {
  pid_t pid = -1;
  int port = 0;
  std::string why;
  explicit qz_peer(const char* form) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      why = "no program path";
      return;
    }
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    const std::string peer = dir + "/../qzpeer";
    int fds[2];
    if (pipe(fds) != 0) {
      why = "no pipe";
      return;
    }
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execl(peer.c_str(), peer.c_str(), "--port", "0", "--demo", form, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char line[64] = {};
    size_t got = 0;
    while (got < sizeof line - 1) {
      const ssize_t k = read(fds[0], line + got, 1);
      if (k <= 0 || line[got] == '\n') break;
      ++got;
    }
    close(fds[0]);
    if (std::sscanf(line, "port %d", &port) != 1) why = "qzpeer did not start (" + peer + ")";
  }
  ~qz_peer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};
