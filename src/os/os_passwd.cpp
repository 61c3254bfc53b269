// Reading a password from the terminal with echo off.
//
// The line is read with read(2) one byte at a time, so no part of it sits in
// a stdio buffer and nothing after its line feed is consumed; the rest of an
// over-long line is read and wiped, and so is the buffer of a failed read.
// The terminal's settings are restored on every path.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "os/os_open.h"
#include "os/os_types.h"
#include "qz/os.h"

namespace {

void write_all(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// One byte: 1, 0 at end of input, -1 on an error.
int read_byte(int fd, char* c) {
  for (;;) {
    ssize_t r = ::read(fd, c, 1);
    if (r >= 0 || errno != EINTR) return static_cast<int>(r);
  }
}

// Reads up to the line feed; the characters beyond `cap` are dropped.  The
// number kept, or -1 when nothing at all could be read.
i32 read_line(int fd, char* buf, i32 cap) {
  i32 n = 0;
  bool any = false;
  char c = 0;
  while (read_byte(fd, &c) == 1) {
    any = true;
    if (c == '\n') break;
    if (n < cap) buf[n++] = c;
  }
  explicit_bzero(&c, sizeof c);
  return any ? n : -1;
}

}  // namespace

extern "C" {

QZ_API i32 os_get_client_passwd(const char* prompt, char* buf, i32 size) {
  int in = os_open_gate("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC, 0, nullptr);
  int out = os_open_gate("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC, 0, nullptr);
  bool own = in >= 0 && out >= 0;
  if (!own) {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    in = STDIN_FILENO;
    out = STDOUT_FILENO;
  }
  struct termios saved;
  bool restore = ::tcgetattr(in, &saved) == 0;
  if (restore) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(in, TCSAFLUSH, &quiet);
  }
  if (prompt != nullptr) write_all(out, prompt, std::strlen(prompt));

  i32 cap = size > 0 ? size - 1 : 0;
  i32 n = read_line(in, buf, cap);
  if (size > 0) {
    if (n < 0) explicit_bzero(buf, static_cast<size_t>(size));
    else buf[n] = '\0';
  }

  if (restore) ::tcsetattr(in, TCSAFLUSH, &saved);
  write_all(out, "\n", 1);
  if (own) {
    ::close(in);
    ::close(out);
  }
  return n;
}

}  // extern "C"
