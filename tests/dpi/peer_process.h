// The qzpeer program as a child process of a test: started with its
// options, the lines it prints first read back, stopped with SIGTERM.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

class peer_process {
 public:
  // Starts QZPEER_PATH with args and reads the first `n_lines` lines it
  // prints (fewer when it stops or fails to start).
  explicit peer_process(const std::vector<const char*>& args, int n_lines = 1) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::vector<char*> argv{const_cast<char*>(QZPEER_PATH)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, QZPEER_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c;
    while (static_cast<int>(lines_.size()) < n_lines && ::read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      lines_.push_back(line);
      line.clear();
    }
    ::close(out[0]);
  }
  ~peer_process() { stop(); }
  peer_process(const peer_process&) = delete;
  peer_process& operator=(const peer_process&) = delete;

  // SIGTERM and the exit status (-1 when it was not running or did not
  // exit by itself).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int st = 0;
    const pid_t waited = ::waitpid(pid_, &st, 0);
    pid_ = 0;
    return waited > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return pid_; }
  // The number after "<word> " at the start of a line printed, or 0.
  int number(const char* word) const {
    const std::string w = std::string(word) + " ";
    for (const std::string& l : lines_)
      if (l.compare(0, w.size(), w) == 0) return std::atoi(l.c_str() + w.size());
    return 0;
  }

 private:
  pid_t pid_ = 0;
  std::vector<std::string> lines_;
};
