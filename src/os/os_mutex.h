// Mutexes of the OS layer (declared in qz/os.h) and the inline enter and
// exit the library's own callers use.
//
// Convention for every `os_mutex2`: an enter that finds the previous owner
// dead (robust process-shared mutexes only) logs "os_mutex2_enter return
// EOWNERDEAD", makes the mutex consistent and continues as owner; any other
// enter failure is a fatal stop; a failed unlock is ignored.
#pragma once

#include <pthread.h>

#include "os/os_types.h"
#include "qz/os.h"

// Failure path of the enter: dead owner repaired, anything else stops.
void os_mutex2_enter_failed(os_mutex2* m, int rc);

// Enter and exit sit on every hot path of the library: inside the library
// they are inline (the macros below), and the exported functions of the
// same names run the same code for host programs.  A name in parentheses,
// or taken without a call, reaches the exported function.
// `owner` is -1 after every enter and exit; since nothing ever stores
// another value there after creation, the word is written only when it
// differs, which keeps a store out of the uncontended path.
inline void os_mutex2_enter_inline(os_mutex2* m) {
  int rc = pthread_mutex_lock(&m->mutex);
  if (QZ_UNLIKELY(rc != 0)) os_mutex2_enter_failed(m, rc);
  if (QZ_UNLIKELY(m->owner != -1)) m->owner = -1;
}

inline void os_mutex2_exit_inline(os_mutex2* m) {
  if (QZ_UNLIKELY(m->owner != -1)) m->owner = -1;
  // A failed unlock is not reported: the exit completes regardless.
  (void)pthread_mutex_unlock(&m->mutex);
}

#define os_mutex2_enter(m) os_mutex2_enter_inline(m)
#define os_mutex2_exit(m) os_mutex2_exit_inline(m)
