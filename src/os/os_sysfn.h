// Internal: the system calls behind the OS layer's blocking primitives and
// file operations, reached through one table so that tests can make a
// primitive fail, and
// the layer's two ways out: the event-log line and the fatal stop.
// The uncontended mutex enter and exit call the system directly.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <cstdlib>

#include "elog/elog.h"
#include "elog/halt.h"
#include "os/os_types.h"

struct os_sysfn_table {
  int (*mutex_init)(pthread_mutex_t*, const pthread_mutexattr_t*);
  int (*mutex_destroy)(pthread_mutex_t*);
  int (*mutex_lock)(pthread_mutex_t*);
  int (*mutex_unlock)(pthread_mutex_t*);
  int (*mutex_consistent)(pthread_mutex_t*);
  int (*mutexattr_setpshared)(pthread_mutexattr_t*, int);
  int (*mutexattr_setrobust)(pthread_mutexattr_t*, int);
  int (*cond_init)(pthread_cond_t*, const pthread_condattr_t*);
  int (*cond_destroy)(pthread_cond_t*);
  int (*cond_wait)(pthread_cond_t*, pthread_mutex_t*);
  int (*cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
  int (*cond_signal)(pthread_cond_t*);
  int (*cond_broadcast)(pthread_cond_t*);
  int (*condattr_setclock)(pthread_condattr_t*, clockid_t);
  int (*condattr_setpshared)(pthread_condattr_t*, int);
  int (*rwlock_init)(pthread_rwlock_t*, const pthread_rwlockattr_t*);
  int (*rwlock_destroy)(pthread_rwlock_t*);
  int (*rwlock_rdlock)(pthread_rwlock_t*);
  int (*rwlock_wrlock)(pthread_rwlock_t*);
  int (*rwlock_unlock)(pthread_rwlock_t*);
  int (*spin_trylock)(pthread_spinlock_t*);
  int (*thread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  int (*attr_init)(pthread_attr_t*);
  int (*attr_setstacksize)(pthread_attr_t*, size_t);
  int (*attr_setdetachstate)(pthread_attr_t*, int);
  int (*attr_setaffinity)(pthread_attr_t*, size_t, const cpu_set_t*);
  int (*clock_gettime)(clockid_t, struct timespec*);
  int (*nanosleep)(const struct timespec*, struct timespec*);
  int (*sched_yield)();
  void* (*mmap)(void*, size_t, int, int, int, off_t);
  // Files: only the open gate (os_open.h) calls open.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*ftruncate)(int fd, off_t len);
  int (*unlink)(const char* path);
  // Device queries of the raw-device list and the disk size.
  int (*stat)(const char* path, struct stat* st);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  // Event-log line: null sends lines to the event log; set, receives them formatted.
  void (*report)(i32 level, const char* line);
  // Fatal stop.  A replacement must not return.
  void (*halt)(const char* msg, i32 code);
};

extern os_sysfn_table g_os_sysfn;

// The table with the system's own functions (tests restore from it).
const os_sysfn_table& os_sysfn_default();

void os_sysfn_report(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#define OS_ELOG(level, ...)                                                      \
  do {                                                                           \
    if (QZ_UNLIKELY(g_os_sysfn.report != nullptr)) os_sysfn_report(level, __VA_ARGS__); \
    else elog_report_ex(level, __VA_ARGS__);                                     \
  } while (0)

[[noreturn]] inline void os_halt(const char* msg, i32 code) {
  g_os_sysfn.halt(msg, code);
  abort();
}

// A condition whose timed waits use the monotonic clock (process-shared
// when asked); 0 or the first failing call's result.
int os_cond_init_monotonic(pthread_cond_t* cond, bool shared);

// The attributes of a process-shared robust mutex, made in this one place
// for every such mutex of the OS layer: a holder that dies leaves the
// mutex to the next locker, which gets EOWNERDEAD and makes it
// consistent.  0 (the caller destroys attr after its mutex_init calls), or
// the first failing call's result with *failed naming that call (attr then
// needs nothing more).
int os_mutexattr_robust(pthread_mutexattr_t* attr, const char** failed);

// Deadline `ns` nanoseconds after the monotonic clock, seconds carried.
struct timespec os_deadline_after_ns(u64 ns);

// Writes "<what>(<err>:<system text>)" into `buf` (4096 bytes) when one is given.
void os_desc_write(char* buf, const char* what, int err);
