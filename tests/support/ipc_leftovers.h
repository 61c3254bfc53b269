// The System V objects a killed IPC server leaves behind: every semaphore
// set and shared segment keyed under its key directory.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <string>

// Removes every semaphore set and segment keyed under the directory (and,
// should a wait on one of them not end, the end of that wait).
inline void remove_ipc_objects(const std::string& dir) {
  for (int proj = 1; proj < 256; ++proj) {
    const key_t key = ftok(dir.c_str(), proj);
    if (key == -1) return;
    const int sem = semget(key, 0, 0);
    if (sem != -1) semctl(sem, 0, IPC_RMID);
    const int seg = shmget(key, 0, 0);
    if (seg != -1) shmctl(seg, IPC_RMID, nullptr);
  }
}
