// The parameters' process-wide mutexes across a fork: the SQL-log file
// lock, the MPP record's mutex, the MAL record's mutex and the mutex that
// makes the MAL record, then the parameter mutex, taken before the process
// forks and given back on both sides after it (os/os_fork.h, rank
// OS_FORK_CFG).  A thread takes them in that order or one at a time: the
// MAL mutex under the MPP one, the parameter mutex under the SQL-log lock.
#pragma once

#include <pthread.h>

#include "os/os_types.h"

// Enrols the steps; each file that keeps one of the mutexes calls it as
// the library loads (again: no change).  0, or -1 when the rank could not
// be had.
i32 cfg_fork_enrol(void);

// The mutexes the steps take that their files keep to themselves.
pthread_mutex_t* ini_fork_mutex(void);
pthread_mutex_t* mal_cfg_fork_mutex(u32 i);  // 0 the record's, 1 the making's
