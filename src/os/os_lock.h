// Reader-writer locks, counting semaphores and conditions with a
// pending-signal count (declared in qz/os.h).  Every failure of the system
// primitives beneath them is a fatal stop.
#pragma once

#include <pthread.h>

#include "os/os_mutex.h"
#include "os/os_types.h"
#include "qz/os.h"

// The system lock inside the record's storage.
static_assert(sizeof(pthread_rwlock_t) <= sizeof(os_rwlock), "os_rwlock holds a pthread_rwlock_t");
static_assert(alignof(pthread_rwlock_t) <= alignof(os_rwlock), "os_rwlock is aligned for a pthread_rwlock_t");
inline pthread_rwlock_t* os_rwlock_sys(os_rwlock* lock) {
  return reinterpret_cast<pthread_rwlock_t*>(lock->system_lock.bytes);
}
