// Password from the terminal: a pseudo-terminal that is the child's
// controlling terminal, and a child without a terminal reading pipes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "qz/os.h"

namespace {

// Reads the master side until `want` has appeared (or 5 s pass); all text so far.
std::string read_until(int master, std::string& seen, const std::string& want) {
  for (int i = 0; i < 500 && seen.find(want) == std::string::npos; ++i) {
    struct pollfd pfd = {master, POLLIN, 0};
    if (poll(&pfd, 1, 10) <= 0) continue;
    char buf[256];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

// In the child: one call, its result and buffer, and whether echo is on after it.
void report(int out, const char* prompt, int size) {
  char buf[64];
  memset(buf, '#', sizeof buf);
  int r = os_get_client_passwd(prompt, buf, size);
  struct termios t{};
  tcgetattr(STDIN_FILENO, &t);
  dprintf(out, "%d:%s:%d\n", r, buf, (t.c_lflag & ECHO) ? 1 : 0);
}

TEST(Passwd, OverAControllingTerminal) {
  int res[2];
  ASSERT_EQ(pipe(res), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(res[0]);
    report(res[1], "Password: ", 8);   // long line, cut
    report(res[1], "Again: ", 8);      // the next line, not the rest
    report(res[1], "Empty: ", 8);      // empty line
    report(res[1], "Eof: ", 8);        // end of input
    _exit(0);
  }
  close(res[1]);
  std::string seen;
  read_until(master, seen, "Password: ");
  ASSERT_NE(seen.find("Password: "), std::string::npos);
  ASSERT_EQ(write(master, "abcdefghijkl\n", 13), 13);
  read_until(master, seen, "Again: ");
  ASSERT_EQ(write(master, "xy\n", 3), 3);
  read_until(master, seen, "Empty: ");
  ASSERT_EQ(write(master, "\n", 1), 1);
  read_until(master, seen, "Eof: ");
  char eof = 4;  // end of input in canonical mode
  ASSERT_EQ(write(master, &eof, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  read_until(master, seen, "\x01");  // drain what is left
  EXPECT_EQ(seen.find("abc"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("xy"), std::string::npos) << seen;

  std::string lines;
  char buf[256];
  ssize_t n;
  while ((n = read(res[0], buf, sizeof buf)) > 0) lines.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(lines, "7:abcdefg:1\n2:xy:1\n0::1\n-1::1\n");
  close(res[0]);
  close(master);
}

TEST(Passwd, WithoutTerminalUsesStandardStreams) {
  int in[2], out[2], res[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(res), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    report(res[1], "pw? ", 4);
    report(res[1], nullptr, 16);
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  close(res[1]);
  ASSERT_EQ(write(in[1], "secret\nnext\n", 12), 12);
  close(in[1]);
  waitpid(pid, nullptr, 0);
  char buf[256];
  ssize_t n = read(out[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "pw? \n\n");
  std::string lines;
  while ((n = read(res[0], buf, sizeof buf)) > 0) lines.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(lines, "3:sec:0\n4:next:0\n");
  close(out[0]);
  close(res[0]);
}

}  // namespace
