// Threads (declared in qz/os.h): creation by kind with stack size,
// processor binding and retries; start and end registration; sleeps,
// affinity, thread-specific keys and the optional per-thread record.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/os.h"

// Kind of a thread by its name.
char os_thread_kind_of(const char* name);
// Forgets the round-robin state and keeps `n_cpu` as the processor count
// (0: read it again); for tests.
void os_thread_bind_reset(i32 n_cpu);
