// Atomic counters, try-locks and spin locks (declared in qz/os.h).
#pragma once

#include <pthread.h>

#include <type_traits>

#include "os/os_types.h"
#include "qz/os.h"

// spinp_enter takes the system spin lock by its underlying type.
static_assert(std::is_same_v<pthread_spinlock_t, volatile int>, "pthread_spinlock_t is volatile int");
