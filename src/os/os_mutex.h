// Mutexes of the OS layer.
//
// Convention for every `os_mutex2`: an enter that finds the previous owner
// dead (robust process-shared mutexes only) logs "os_mutex2_enter return
// EOWNERDEAD", makes the mutex consistent and continues as owner; any other
// enter failure is a fatal stop; a failed unlock is ignored.  The
// `_with_desc` forms return an error text instead of stopping.
#pragma once

#include <pthread.h>

#include "os/os_types.h"

// Process-private mutex record (robust and process-shared when made by
// os_mutex2_create_share / os_smutex_create).
struct os_mutex2 {
  pthread_mutex_t mutex;
  u16 level;  // lock-ordering level; 0, nothing checks it
  i32 owner;  // -1 after every enter and exit
};

// A mutex in an anonymous shared mapping, shared with forked children.
struct os_shared_mutex {
  pthread_mutex_t* mutex;
  i32 level;
};

// Live mutex records (informative), start count and the start mutex.
extern "C" __attribute__((visibility("default"))) i32 global_n_mutexes;
extern "C" __attribute__((visibility("default"))) i32 os_mutex_init_cnt;
extern "C" __attribute__((visibility("default"))) os_mutex2 interlock_mutex;

QZ_API i32 os_mutex2_create(os_mutex2* m);
QZ_API i32 os_mutex2_create_with_desc(os_mutex2* m, char* desc);
QZ_API i32 os_mutex2_free(os_mutex2* m);
QZ_API i32 os_mutex2_free_with_desc(os_mutex2* m, char* desc);
QZ_API void os_mutex2_set_level(os_mutex2* m, i32 level);
QZ_API void os_mutex2_init();
QZ_API void os_mutex2_deinit();
QZ_API i32 os_mutex_create_ext(os_mutex2** out);
QZ_API i32 os_mutex_free_ext(os_mutex2* m);

QZ_API i32 os_mutex2_try_enter(os_mutex2* m);

// Failure path of the enter: dead owner repaired, anything else stops.
void os_mutex2_enter_failed(os_mutex2* m, int rc);

// Enter and exit are inline: they sit on every hot path of the library.
// The library also exports them as functions.
QZ_API inline void os_mutex2_enter(os_mutex2* m) {
  int rc = pthread_mutex_lock(&m->mutex);
  if (QZ_UNLIKELY(rc != 0)) os_mutex2_enter_failed(m, rc);
  m->owner = -1;
}

QZ_API inline void os_mutex2_exit(os_mutex2* m) {
  m->owner = -1;
  // A failed unlock is not reported: the exit completes regardless.
  (void)pthread_mutex_unlock(&m->mutex);
}

QZ_API i32 os_mutex_enter_ext(os_mutex2* m);
QZ_API i32 os_mutex_exit_ext(os_mutex2* m);
// Enter that tells the host's session machinery about the wait.
QZ_API i32 os_mutex_enter_sess_wevt(void* sess, os_mutex2* m, i64 value, u16 wait_id, i32 note);

QZ_API i32 os_shared_mutex_create(os_shared_mutex* m, char* desc);
QZ_API i32 os_shared_mutex_try_enter(os_shared_mutex* m);
QZ_API i32 os_shared_mutex_free_with_desc(os_shared_mutex* m, char* desc);

// Robust process-shared mutexes, placed in memory several processes map.
QZ_API i32 os_mutex2_create_share(os_mutex2* m);
QZ_API i32 os_smutex_create(os_mutex2* m);
QZ_API i32 os_smutex_free(os_mutex2* m);
QZ_API i32 os_smutex_open(os_mutex2* m);
