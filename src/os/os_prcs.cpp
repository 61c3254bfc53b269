// Processes: start, signal, exit codes, and the program name and path read
// from the process information files.
//
// A started child does nothing between fork and exec but async-signal-safe
// calls: a failed exec writes its errno into a close-on-exec pipe and exits
// with 127; the parent reads that pipe (it closes unread when the exec
// succeeded) and logs the failure.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os_fd.h"
#include "os/os_open.h"
#include "os/os_prcs.h"
#include "os/os_sysfn.h"
#include "os/os_types.h"
#include "os/qz_rd.h"
#include "qz/os.h"

namespace {

constexpr size_t PRCS_LINK_MAX = 4096;
constexpr size_t PRCS_OUT_MAX = 256;  // characters of a name or path output
constexpr i32 PRCS_NOT_FOUND = 100;

// Copies at most PRCS_OUT_MAX characters of [text, text + n) and a terminator.
void copy_out(char* out, const char* text, size_t n) {
  if (n > PRCS_OUT_MAX) n = PRCS_OUT_MAX;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The text after the last '/', or null when there is none.
const char* after_last_slash(const char* text) {
  const char* s = std::strrchr(text, '/');
  return s == nullptr ? nullptr : s + 1;
}

// Cuts the last path component of `path` (with its '/'); false when no '/' is left.
bool cut_last(char* path) {
  char* s = std::strrchr(path, '/');
  if (s == nullptr) return false;
  *s = '\0';
  return true;
}

// The state letter of process pid from its line in /proc ("pid (name) S
// ..."; the name may hold spaces and parentheses, so the state follows the
// last ')'), or 0 when the line cannot be read.
char prcs_state(i32 pid) {
  char file[64];
  (void)std::snprintf(file, sizeof file, "/proc/%d/stat", pid);
  const int fd = os_open_gate(file, O_RDONLY | O_CLOEXEC, 0, nullptr);
  if (fd < 0) return 0;
  // Id, name (at most 15 bytes) and state come first.
  char line[128];
  ssize_t got;
  do {
    got = ::read(fd, line, sizeof line);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return 0;
  qz_rd r = qz_rd_make(line, static_cast<size_t>(got));
  qz_rd after{};  // just past the last ')'
  bool closed = false;
  u8 c = 0;
  while (qz_rd_u8(&r, &c)) {
    if (c == ')') {
      after = r;
      closed = true;
    }
  }
  u8 space = 0;
  u8 state = 0;
  if (!closed || !qz_rd_u8(&after, &space) || space != ' ' || !qz_rd_u8(&after, &state)) return 0;
  return static_cast<char>(state);
}

}  // namespace

bool os_prcs_gone(i32 pid) {
  if (pid <= 0 || pid == static_cast<i32>(::getpid())) return false;
  if (::kill(pid, 0) == -1) return errno == ESRCH;
  const char state = prcs_state(pid);
  return state == 'Z' || state == 'X';
}

extern "C" {

QZ_API i32 os_prcs_get_cur_id(void) { return static_cast<i32>(::getpid()); }

QZ_API i32 os_prcs_kill(i32 pid) { return ::kill(pid, SIGKILL); }

QZ_API i32 os_prcs_kill_use_signal(i32 pid, i32 sig) { return ::kill(pid, sig); }

QZ_API i32 os_prcs_create(const char* path, char* const argv[]) {
  int fds[2];
  if (os_fd_pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::execv(path, argv);
    int e = errno;
    ssize_t w = ::write(fds[1], &e, sizeof e);
    (void)w;
    ::_exit(127);
  }
  ::close(fds[1]);
  int child_err = 0;
  ssize_t r;
  do {
    r = ::read(fds[0], &child_err, sizeof child_err);
  } while (r < 0 && errno == EINTR);
  ::close(fds[0]);
  if (r == static_cast<ssize_t>(sizeof child_err)) {
    OS_ELOG(EL_ERROR, "os_prcs_create failed, pid %010u, errno = %d, desc = %s", static_cast<unsigned>(pid),
            child_err, strerror(child_err));
  }
  return static_cast<i32>(pid);
}

QZ_API i32 os_prcs_get_name(i32 pid, char* name, i32 log) {
  char file[64];
  char link[PRCS_LINK_MAX + 1];
  std::snprintf(file, sizeof file, "/proc/%d/exe", pid);
  ssize_t n = ::readlink(file, link, PRCS_LINK_MAX);
  if (n > 0) {
    link[n] = '\0';
  } else {
    std::snprintf(file, sizeof file, "/proc/%d/cmdline", pid);
    int fd = os_open_gate(file, O_RDONLY | O_CLOEXEC, 0, nullptr);
    if (fd < 0) {
      int e = errno;
      if (log == 1) {
        OS_ELOG(EL_WARNING, "os_prcs_get_name failed, execute fopen(%s) failed, code: %d, desc: %s\n", file, e,
                strerror(e));
      }
      return PRCS_NOT_FOUND;
    }
    ssize_t got;
    do {
      got = ::read(fd, link, PRCS_LINK_MAX);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return PRCS_NOT_FOUND;
    link[got] = '\0';
    // The first word: the command line's words are separated by zero bytes.
    link[strcspn(link, " \t")] = '\0';
  }
  const char* base = after_last_slash(link);
  if (base == nullptr) return PRCS_NOT_FOUND;
  copy_out(name, base, std::strlen(base));
  return 0;
}

QZ_API i32 os_prcs_is_qzsvr_prcs(i32 pid, i32 log) {
  char name[PRCS_OUT_MAX + 1] = {0};
  os_prcs_get_name(pid, name, log);
  for (char* c = name; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  if (std::strstr(name, "QZSERVER") != nullptr) return 0;
  if (log == 1) OS_ELOG(EL_ERROR, "os_prcs_is_qzsvr_prcs failed, progress(pid:%d) name(%s) is not QZSERVER.\n", pid, name);
  return PRCS_NOT_FOUND;
}

QZ_API i32 os_prcs_get_real_path(char* path) {
  char file[64];
  char link[PRCS_LINK_MAX + 1];
  std::snprintf(file, sizeof file, "/proc/%d/exe", static_cast<int>(::getpid()));
  ssize_t n = ::readlink(file, link, PRCS_LINK_MAX);
  if (n <= 0 || static_cast<size_t>(n) > PRCS_OUT_MAX) return OS_FALSE;
  copy_out(path, link, static_cast<size_t>(n));
  return OS_TRUE;
}

QZ_API void os_prcs_get_log_path(char* path) {
  char dir[PRCS_OUT_MAX + 1];
  if (os_prcs_get_real_path(dir) && cut_last(dir) && cut_last(dir)) {
    const size_t n = std::strlen(dir);
    if (n + sizeof "/log/" - 1 <= PRCS_OUT_MAX) {
      std::memcpy(path, dir, n);
      std::memcpy(path + n, "/log/", sizeof "/log/");
      return;
    }
  }
  std::strcpy(path, "./");
}

QZ_API i32 os_prcs_get_exit_code(i32 pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r <= 0) return 0;
  if (WIFSIGNALED(status)) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 0;
}

}  // extern "C"
