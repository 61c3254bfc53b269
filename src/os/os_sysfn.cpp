// The system-call table of the OS layer, the event-log line helper, the
// monotonic condition and deadline arithmetic.
#include "os/os_sysfn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/ioctl.h>

#include "os/os_open.h"

namespace {

// Routes the OS layer's system calls through a writable table that starts as a copy of a constant
// one, and builds shared helpers on top of it. The log helper formats a line for the table's
// report hook, the attribute helpers prepare condition variables and robust mutexes, and the
// deadline helper supplies times on the same monotonic clock as those conditions. Most helpers
// call through the table, so a replaced entry changes their behaviour too.
int sys_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

// The entries are positional: their order must match the fields of os_sysfn_table exactly.
const os_sysfn_table DEFAULT_TABLE = {
    pthread_mutex_init,
    pthread_mutex_destroy,
    pthread_mutex_lock,
    pthread_mutex_unlock,
    pthread_mutex_consistent,
    pthread_mutexattr_setpshared,
    pthread_mutexattr_setrobust,
    pthread_cond_init,
    pthread_cond_destroy,
    pthread_cond_wait,
    pthread_cond_timedwait,
    pthread_cond_signal,
    pthread_cond_broadcast,
    pthread_condattr_setclock,
    pthread_condattr_setpshared,
    pthread_rwlock_init,
    pthread_rwlock_destroy,
    pthread_rwlock_rdlock,
    pthread_rwlock_wrlock,
    pthread_rwlock_unlock,
    pthread_spin_trylock,
    pthread_create,
    pthread_attr_init,
    pthread_attr_setstacksize,
    pthread_attr_setdetachstate,
    pthread_attr_setaffinity_np,
    clock_gettime,
    nanosleep,
    sched_yield,
    mmap,
    os_sys_open,
    close,
    fstat,
    ftruncate,
    unlink,
    stat,
    sys_ioctl,
    nullptr,
    qz_sys_halt,
};

}  // namespace

os_sysfn_table g_os_sysfn = DEFAULT_TABLE;

const os_sysfn_table& os_sysfn_default() { return DEFAULT_TABLE; }

// Lines longer than 1023 characters are cut.
void os_sysfn_report(i32 level, const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // The hook is read once into a local, so the pointer tested is the pointer called.
  auto* sink = g_os_sysfn.report;
  if (sink) sink(level, line);
}

int os_cond_init_monotonic(pthread_cond_t* cond, bool shared) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc == 0 && shared) rc = g_os_sysfn.condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // Timed waits must measure on the clock that os_deadline_after_ns reads; on the default realtime
  // clock its deadlines would be meaningless.
  if (rc == 0) rc = g_os_sysfn.condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = g_os_sysfn.cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

int os_mutexattr_robust(pthread_mutexattr_t* attr, const char** failed) {
  int rc = pthread_mutexattr_init(attr);
  if (rc != 0) {
    *failed = "pthread_mutexattr_init";
    return rc;
  }
  rc = g_os_sysfn.mutexattr_setpshared(attr, PTHREAD_PROCESS_SHARED);
  *failed = "pthread_mutexattr_setpshared";
  if (rc == 0) {
    rc = g_os_sysfn.mutexattr_setrobust(attr, PTHREAD_MUTEX_ROBUST);
    *failed = "pthread_mutexattr_setrobust";
  }
  if (rc != 0) {
    pthread_mutexattr_destroy(attr);
    return rc;
  }
  *failed = nullptr;
  return 0;
}

struct timespec os_deadline_after_ns(u64 ns) {
  struct timespec ts;
  g_os_sysfn.clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ns / 1000000000ULL);
  ts.tv_nsec += static_cast<long>(ns % 1000000000ULL);
  // Both nanosecond parts are below one second, so one carry is enough: 5.9 s plus 1.5 s gives 6 s
  // and 1400000000 ns, which becomes 7 s and 400000000 ns.
  if (ts.tv_nsec > 999999999L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

void os_desc_write(char* buf, const char* what, int err) {
  if (!buf) return;
  char sys[256];
  // This is the GNU strerror_r, whose returned pointer need not point into sys, so the result is
  // what gets printed.
  const char* text = strerror_r(err, sys, sizeof sys);
  snprintf(buf, 4096, "%s(%d:%s)", what, err, text);
}
