// A process killed before a chosen file operation: the work runs in a
// child traced with ptrace, which is killed (SIGKILL) on entry to its k-th
// file-changing system call (open, create, write, sync, truncate, chmod,
// rename, link, unlink, close, directory changes), before the call runs.
// It needs no seam in the code under test, so a test of a writer's crash
// safety can drive it from its public header alone.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace qz_test {

// The system calls that change files (a read is harmless to stop before).
inline bool is_file_call(unsigned long long nr) {
  static const long CALLS[] = {
#ifdef SYS_open
      SYS_open,
#endif
#ifdef SYS_creat
      SYS_creat,
#endif
#ifdef SYS_rename
      SYS_rename,
#endif
#ifdef SYS_unlink
      SYS_unlink,
#endif
#ifdef SYS_link
      SYS_link,
#endif
#ifdef SYS_mkdir
      SYS_mkdir,
#endif
#ifdef SYS_rmdir
      SYS_rmdir,
#endif
#ifdef SYS_chmod
      SYS_chmod,
#endif
#ifdef SYS_truncate
      SYS_truncate,
#endif
      SYS_openat,   SYS_write,     SYS_pwrite64, SYS_writev,    SYS_pwritev, SYS_fsync,    SYS_fdatasync,
      SYS_ftruncate, SYS_renameat, SYS_renameat2, SYS_linkat,   SYS_unlinkat, SYS_mkdirat, SYS_fchmod,
      SYS_fchmodat, SYS_close};
  for (const long c : CALLS)
    if (static_cast<unsigned long long>(c) == nr) return true;
  return false;
}

// What run_killed_at saw of its child.
enum kill_result : int {
  KILL_FINISHED = 1,      // the work ended first, with exit status 0
  KILL_KILLED = 0,        // killed before its k-th file call
  KILL_FAILED = -1,       // the work ended with another status, or the child was lost
  KILL_UNTRACEABLE = -2,  // this system does not let a process trace its child
};

// Runs work in a child killed before its k-th file call (k from 1).  The
// work ends the child itself (_exit with its status) or returns, which
// counts as status 0.
inline int run_killed_at(int k, const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid < 0) return KILL_FAILED;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    raise(SIGSTOP);
    work();
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return KILL_FAILED;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 77 ? KILL_UNTRACEABLE : KILL_FAILED;
  if (!WIFSTOPPED(status)) return KILL_FAILED;
  (void)ptrace(PTRACE_SETOPTIONS, pid, nullptr, static_cast<long>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int calls = 0;
  int pass = 0;  // an ordinary signal the child stopped for, delivered on resume
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) != 0) break;
    pass = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? KILL_FINISHED : KILL_FAILED;
    if (WIFSIGNALED(status)) return KILL_FAILED;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info;
    std::memset(&info, 0, sizeof info);
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !is_file_call(info.entry.nr)) continue;
    if (++calls == k) {
      kill(pid, SIGKILL);
      (void)waitpid(pid, &status, 0);
      return KILL_KILLED;
    }
  }
  kill(pid, SIGKILL);
  (void)waitpid(pid, &status, 0);
  return KILL_FAILED;
}

}  // namespace qz_test
