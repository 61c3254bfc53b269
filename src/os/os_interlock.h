// Atomic counters, try-locks and spin locks (declared in qz/os.h).
#pragma once

#include <pthread.h>

#include <type_traits>

#include "os/os_types.h"
#include "qz/os.h"

// The processor's hint that a thread busy-waits on a value another thread
// will change (it frees the core's resources for a moment).
inline void os_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// spinp_enter takes the system spin lock by its underlying type.
static_assert(std::is_same_v<pthread_spinlock_t, volatile int>, "pthread_spinlock_t is volatile int");
