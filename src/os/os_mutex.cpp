// Mutex records, the enter and exit convention, and the process-shared forms.
#include "os/os_mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

#include "os/os_interlock.h"
#include "os/os_sysfn.h"
#include "os/os_var.h"

i32 global_n_mutexes = 0;
// Number of library starts not yet matched by a stop; it decides when interlock_mutex is created
// and destroyed.
i32 os_mutex_init_cnt = 0;
os_mutex2 interlock_mutex;

namespace {

// Statistics only; relaxed atomics keep concurrent creates race-free.
inline void count_add(i32 n) { __atomic_add_fetch(&global_n_mutexes, n, __ATOMIC_RELAXED); }

// Robust process-shared initialisation shared by the two public names.
i32 create_robust(os_mutex2* m) {
  pthread_mutexattr_t attr;
  const char* failed = nullptr;
  // A failure to build the attributes is logged and returned as 0, whereas a failed mutex_init
  // stops the process. On the attribute failure the name of the failing step comes back in
  // `failed`.
  int rc = os_mutexattr_robust(&attr, &failed);
  if (rc != 0) {
    OS_ELOG(EL_INFO, "%s failed, errno:%d", failed, rc);
    return 0;
  }
  rc = g_os_sysfn.mutex_init(&m->mutex, &attr);
  // An initialised mutex no longer depends on its attribute object, so this can be destroyed at
  // once, even if the initialisation failed.
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) os_halt("mutex_init failure in os_shared_mutex_create", -1);
  m->level = 0;
  m->owner = -1;
  count_add(1);
  return 1;
}

}  // namespace

// Returns only in the dead-owner case, and the caller then holds the mutex. Any other code ends in
// os_halt.
__attribute__((cold)) void os_mutex2_enter_failed(os_mutex2* m, int rc) {
  if (rc == EOWNERDEAD) {
    OS_ELOG(EL_INFO, "os_mutex2_enter return EOWNERDEAD");
    // This has to happen before the next unlock; a robust mutex unlocked while still inconsistent
    // becomes permanently unusable. It repairs the lock alone, not the data the lock protects.
    g_os_sysfn.mutex_consistent(&m->mutex);
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "os_mutex_enter failure, code = %d", rc);
  os_halt(text, -1);
}

// The exported enter and exit: the inline code as functions.
void(os_mutex2_enter)(os_mutex2* m) { os_mutex2_enter_inline(m); }

// The parentheses around the name keep the function-like macro from expanding, so this defines a
// real function.
void(os_mutex2_exit)(os_mutex2* m) { os_mutex2_exit_inline(m); }

i32 os_mutex2_create(os_mutex2* m) {
  if (g_os_sysfn.mutex_init(&m->mutex, nullptr) != 0) os_halt("mutex_init failure in os_mutex_create", -1);
  m->level = 0;
  m->owner = -1;
  count_add(1);
  return 1;
}

// Reports a failed initialisation through the return value and desc, where os_mutex2_create stops
// the process.
i32 os_mutex2_create_with_desc(os_mutex2* m, char* desc) {
  if (desc) desc[0] = '\0';
  int rc = g_os_sysfn.mutex_init(&m->mutex, nullptr);
  if (rc != 0) {
    os_desc_write(desc, "mutex_init failure in os_mutex_create", rc);
    return 0;
  }
  m->level = 0;
  m->owner = -1;
  count_add(1);
  return 1;
}

i32 os_mutex2_free(os_mutex2* m) {
  count_add(-1);
  if (g_os_sysfn.mutex_destroy(&m->mutex) != 0) os_halt("os_mutex_free failure", -1);
  return 1;
}

i32 os_mutex2_free_with_desc(os_mutex2* m, char* desc) {
  if (desc) desc[0] = '\0';
  count_add(-1);
  int rc = g_os_sysfn.mutex_destroy(&m->mutex);
  if (rc != 0) {
    os_desc_write(desc, "os_mutex_free failure", rc);
    return 0;
  }
  return 1;
}

// Levels are not tracked: the call leaves the 0 stored at creation.
void os_mutex2_set_level(os_mutex2*, i32) {}

void os_mutex2_init() {
  // Called only from the library's start, inside its start interlock.
  if (os_interlock_read(&os_mutex_init_cnt) == 0) {
    os_mutex2_create(&interlock_mutex);
    os_mutex2_set_level(&interlock_mutex, -11);
  }
  os_interlock_inc(&os_mutex_init_cnt);
}

// Each call must pair with one os_mutex2_init, because the mutex is freed when the count returns
// to 0.
void os_mutex2_deinit() {
  if (os_interlock_dec(&os_mutex_init_cnt) == 0) os_mutex2_free(&interlock_mutex);
}

// The record comes from malloc and belongs to the caller until os_mutex_free_ext. When malloc
// fails, *out is null and the result is 0.
i32 os_mutex_create_ext(os_mutex2** out) {
  auto* m = static_cast<os_mutex2*>(malloc(sizeof(os_mutex2)));
  *out = m;
  if (!m) return 0;
  return os_mutex2_create(m);
}

// Frees the record as well, so it takes only records from os_mutex_create_ext, not ones embedded
// in another object.
i32 os_mutex_free_ext(os_mutex2* m) {
  os_mutex2_free(m);
  free(m);
  return 1;
}

i32 os_mutex2_try_enter(os_mutex2* m) { return pthread_mutex_trylock(&m->mutex) == 0; }

i32 os_mutex_enter_ext(os_mutex2* m) {
  os_mutex2_enter(m);
  return 1;
}

i32 os_mutex_exit_ext(os_mutex2* m) {
  os_mutex2_exit(m);
  return 1;
}

// Tries the mutex first, so an uncontended enter records no wait. Otherwise the host's wait opens
// first and closes last, with the thread's own wait record nested inside it.
i32 os_mutex_enter_sess_wevt(void* sess, os_mutex2* m, i64 value, u16 wait_id, i32 note) {
  if (os_mutex2_try_enter(m)) return 1;
  i64 sess_token = 0;
  if (wait_id != 0xFFFF && note && global_os_hook.sess_wait_begin)
    sess_token = global_os_hook.sess_wait_begin(sess, wait_id, value);
  i64 wait_token = os_thread_waiting_set(sess, wait_id);
  os_mutex2_enter(m);
  os_thread_waiting_reset(sess, wait_token);
  // A token of 0 means that no host wait was opened. If one was, the host's end hook supplies the
  // return value.
  if (sess_token != 0 && global_os_hook.sess_wait_end) return global_os_hook.sess_wait_end(sess, sess_token);
  return 1;
}

// The pthread mutex lives in an anonymous shared mapping, so processes forked after this call
// share it while each keeps its own copy of an ordinary record. Unlike in the free function, desc
// must not be null.
i32 os_shared_mutex_create(os_shared_mutex* m, char* desc) {
  desc[0] = '\0';
  void* area = g_os_sysfn.mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                               -1, 0);
  if (area == MAP_FAILED) {
    // mmap reports through errno, while the pthread call below returns its code directly.
    os_desc_write(desc, "sys error:mmap", errno);
    return 0;
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  int rc = g_os_sysfn.mutex_init(static_cast<pthread_mutex_t*>(area), &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    os_desc_write(desc, "sys error:pthread_mutex_init", rc);
    // The mapping holds no mutex: give it back rather than leak it.
    munmap(area, sizeof(pthread_mutex_t));
    m->mutex = nullptr;
    return 0;
  }
  m->mutex = static_cast<pthread_mutex_t*>(area);
  m->level = 0;
  count_add(1);
  return 1;
}

i32 os_shared_mutex_try_enter(os_shared_mutex* m) { return pthread_mutex_trylock(m->mutex) == 0; }

// The mutex is destroyed before its mapping goes away. If destroying fails, the mapping and the
// pointer are kept.
i32 os_shared_mutex_free_with_desc(os_shared_mutex* m, char* desc) {
  if (desc) desc[0] = '\0';
  count_add(-1);
  int rc = g_os_sysfn.mutex_destroy(m->mutex);
  if (rc != 0) {
    os_desc_write(desc, "os_shared_mutex_free failure", rc);
    return 0;
  }
  munmap(m->mutex, sizeof(pthread_mutex_t));
  m->mutex = nullptr;
  return 1;
}

i32 os_mutex2_create_share(os_mutex2* m) { return create_robust(m); }
i32 os_smutex_create(os_mutex2* m) { return create_robust(m); }

// Destroys the mutex only; the memory of the record stays with the caller.
i32 os_smutex_free(os_mutex2* m) {
  count_add(-1);
  if (g_os_sysfn.mutex_destroy(&m->mutex) != 0) os_halt("os_mutex_free failure", -1);
  return 1;
}

// No per-process setup is needed, since a process-shared mutex can be used wherever its memory is
// mapped.
i32 os_smutex_open(os_mutex2*) { return 1; }
