// Internal: the system calls behind the machine-wide semaphores, reached
// through one table so that tests can make them fail.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>

#include "qz/os.h"

struct os_sema2_sysfn {
  int (*semget)(key_t key, int nsems, int flags);
  int (*semop)(int id, struct sembuf* ops, size_t n);
  int (*semctl)(int id, int num, int cmd, ...);
};

extern os_sema2_sysfn g_os_sema2_sysfn;

// The table with the system's own functions.
const os_sema2_sysfn& os_sema2_sysfn_default();

// Permission bits of the layer's IPC objects (semaphore sets, shared
// memory): 0600, or 0660 with group access on (os_dll_set_ipc_group_access).
int os_ipc_mode();
