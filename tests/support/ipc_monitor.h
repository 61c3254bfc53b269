// A process that maps an IPC listener's segment and does nothing else, as a
// monitor of the server does: one more mapping of the segment that is no
// server's.  Ended (and reaped) at scope end.
#pragma once

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qz/ipc.h"

struct ipc_monitor {
  pid_t pid = -1;
  // Maps the listener's segment keyed under dir; pid -1 when it could not.
  explicit ipc_monitor(const std::string& dir) {
    const key_t key = ftok(dir.c_str(), IPC_LSNR_SEG_PROJ);
    int ready[2];
    if (key == -1 || pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const int id = shmget(key, 0, 0);
      const bool mapped = id != -1 && shmat(id, nullptr, SHM_RDONLY) != reinterpret_cast<void*>(-1);
      const char b = mapped ? 'y' : 'n';
      if (write(ready[1], &b, 1) != 1 || !mapped) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char b = 0;
    if (pid > 0 && (read(ready[0], &b, 1) != 1 || b != 'y')) end();
    close(ready[0]);
  }
  ~ipc_monitor() { end(); }
  ipc_monitor(const ipc_monitor&) = delete;
  ipc_monitor& operator=(const ipc_monitor&) = delete;
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};
