// Reader-writer locks, counting semaphores and conditions with a
// pending-signal count.  Every failure of the system primitives beneath
// them is a fatal stop.
#pragma once

#include <pthread.h>

#include "os/os_mutex.h"
#include "os/os_types.h"

struct os_rwlock {
  pthread_rwlock_t lock;  // default attributes
};

struct os_semaphore {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // on the monotonic clock
  i32 count;            // available units
};

struct os_cond {
  pthread_cond_t cond;
  i32 count;  // signals posted and not yet consumed (waiters consume it under their mutex)
};

QZ_API void os_rwlock_create(os_rwlock* lock);
QZ_API void os_rwlock_free(os_rwlock* lock);
QZ_API void os_rwlock_s_lock(os_rwlock* lock);
QZ_API void os_rwlock_s_unlock(os_rwlock* lock);
QZ_API void os_rwlock_x_lock(os_rwlock* lock);
QZ_API void os_rwlock_x_unlock(os_rwlock* lock);

QZ_API i32 os_semaphore_create(os_semaphore* sem);
QZ_API i32 os_semaphore_create2(os_semaphore* sem, i32 count);
QZ_API i32 os_semaphore_free(os_semaphore* sem);
QZ_API i32 os_semaphore_p(os_semaphore* sem);
// As os_semaphore_p, telling the host about a wait (wait id 0xFFFF: none).
QZ_API i32 os_semaphore_p_wevt(void* sess, os_semaphore* sem, u16 wait_id);
// 1 when a unit was taken, 0 when the deadline passed first.
QZ_API i32 os_semaphore_p_timeout(os_semaphore* sem, u32 ms);
// Waits for a unit, then takes all; returns how many.
QZ_API i32 os_semaphore_batch_p(os_semaphore* sem);
QZ_API i32 os_semaphore_v(os_semaphore* sem);
QZ_API i32 os_semaphore_batch_v(os_semaphore* sem, i32 n);

QZ_API void os_cond_create(os_cond* cond, i32 count);
QZ_API void os_cond_free(os_cond* cond);
// Called with `mutex` held; returns with it released.
QZ_API void os_cond_set(os_cond* cond, os_mutex2* mutex);
QZ_API void os_cond_set_ex(os_cond* cond, os_mutex2* mutex, i32 n);
