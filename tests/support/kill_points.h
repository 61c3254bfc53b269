// A process killed before a chosen file operation: the work runs in a
// child traced with ptrace, which is killed (SIGKILL) on entry to its k-th
// file system call (open, create, write, sync, truncate, rename, link,
// unlink, close, directory changes), before the call runs.  It needs no
// seam in the code under test, so a test of a writer's crash safety can
// drive it from its public header alone.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <elf.h>

#include <functional>

namespace qz_test {

// Whether kill points are available here (ptrace and a known machine).
inline bool kill_points_supported() {
#if defined(__x86_64__) || defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

inline bool is_file_call(long nr) {
  switch (nr) {
#ifdef SYS_open
    case SYS_open:
    case SYS_creat:
    case SYS_rename:
    case SYS_unlink:
    case SYS_link:
    case SYS_mkdir:
    case SYS_rmdir:
#endif
    case SYS_openat:
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_ftruncate:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_linkat:
    case SYS_unlinkat:
    case SYS_mkdirat:
    case SYS_close:
      return true;
    default:
      return false;
  }
}

// The number of the system call a child stopped at.
inline long stopped_call(pid_t pid) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return -1;
  return static_cast<long>(regs.orig_rax);
#elif defined(__aarch64__)
  user_pt_regs regs{};
  iovec io{&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, pid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return -1;
  return static_cast<long>(regs.regs[8]);
#else
  (void)pid;
  return -1;
#endif
}

// Runs work in a child killed before its k-th file call (k from 1): 1 when
// work ended first (the child's exit status 0), 0 when it was killed, -1
// when the child could not be run or traced.
inline int run_killed_at(int k, const std::function<void()>& work) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    raise(SIGSTOP);
    work();
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int calls = 0;
  bool inside = false;  // a syscall stop is an entry when not inside a call
  int pass = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) != 0) break;
    pass = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? 1 : -1;
    if (WIFSIGNALED(status)) return -1;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status);  // an ordinary signal: delivered
      continue;
    }
    inside = !inside;
    if (inside && is_file_call(stopped_call(pid)) && ++calls == k) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return 0;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace qz_test
