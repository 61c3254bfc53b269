// Thread creation, registration, sleeps, affinity, keys and per-thread records.
#include "os/os_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os/os_cpu.h"
#include "os/os_print.h"
#include "os/os_sysfn.h"
#include "os/os_var.h"

namespace {

// Creates threads with a stack size and processor binding chosen from their kind, and keeps a
// per-thread record in a thread-specific slot. The named entry points derive the kind from the
// name and pass to one of two paths, detached or joinable, which pick a processor round-robin from
// separate counters and share the same creation steps. A failure either stops the program or
// returns the invalid handle, as the caller asks. The remaining functions wrap sleeps, affinity
// and thread keys, and read or write the record, doing nothing when records are off or the thread
// has none.
constexpr u32 OTHER_STACK = 1024 * 1024;
constexpr int EAGAIN_RETRIES = 50;  // 51 attempts in all
// The number of processors that a cpu_set_t can describe.
constexpr i32 CPU_SET_CAPACITY = 1024;

// Round-robin binding state of one creation path.  Updated without
// read-modify-write atomicity: two creations at once may pick the same
// processor, which is harmless.
struct bind_state {
  // Cached processor count; 0 or less means it has not been asked for yet.
  i32 n_cpu;
  i32 nth_worker;
  i32 nth_io;
  // Counts bound threads that are neither workers nor I/O threads.
  i32 nth_x;
};
bind_state g_bind_detached;
bind_state g_bind_joinable;

i32 load(const i32& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
void store(i32& v, i32 x) { __atomic_store_n(&v, x, __ATOMIC_RELAXED); }
// A separate load and store, so simultaneous calls can lose an increment.
void bump(i32& v) { store(v, load(v) + 1); }

// Two threads may both find the count missing; each then asks for it and stores its own answer.
i32 n_cpu_of(bind_state& st) {
  i32 n = load(st.n_cpu);
  if (n <= 0) {
    n = cpu_get_cpu_num();
    store(st.n_cpu, n);
  }
  return n;
}

// Processor for a detached thread, or -1 for none.
i32 pick_detached(char kind, u16 index) {
  bind_state& st = g_bind_detached;
  i32 p = global_os_var.cpu_percent;
  bool given = index != OS_CPU_NONE;
  // A percentage of 0 turns binding off unless the caller named a processor. In that case 1
  // percent is assumed, so the steps below still have a share to work with.
  if (!given && p == 0) return -1;
  if (given && p == 0) p = 1;
  i32 ncpu = n_cpu_of(st);
  // The share of processors in use, rounded to nearest: 8 processors at 30 percent give (240 + 50)
  // / 100 = 2. The 64-bit product cannot overflow. A share that rounds to 0 is raised to 1, which
  // also keeps the modulo below valid.
  i32 n = static_cast<i32>((static_cast<i64>(ncpu) * p + 50) / 100);
  if (n == 0) n = 1;
  if (kind == OS_THREAD_KIND_WORKER) {
    // With a share of 2, successive workers get processors 0, 1, 0, 1. A given index is used as it
    // is, but still advances the counter.
    i32 cpu = given ? index : load(st.nth_worker) % n;
    bump(st.nth_worker);
    return cpu;
  }
  // When the share covers every processor, threads other than workers run unbound, even if an
  // index was given.
  if (n == ncpu) return -1;
  // I/O and other threads share one rotation: the sum of both counters moves on whichever kind is
  // created.
  i32 cpu = given ? index : (load(st.nth_io) + load(st.nth_x)) % n;
  bump(kind == OS_THREAD_KIND_IO ? st.nth_io : st.nth_x);
  return cpu;
}

// Processor for a joinable thread, or -1 for none.
i32 pick_joinable(char kind) {
  bind_state& st = g_bind_joinable;
  i32 p = global_os_var.cpu_percent;
  // Joinable threads cannot name a processor, so a percentage of 0 always leaves them unbound.
  if (p == 0) return -1;
  i32 ncpu = n_cpu_of(st);
  i32 n = static_cast<i32>((static_cast<i64>(ncpu) * p + 50) / 100);
  if (kind == OS_THREAD_KIND_WORKER) {
    // A share that rounds to 0 puts every worker on processor 0.
    i32 cpu = n == 0 ? 0 : load(st.nth_worker) % n;
    bump(st.nth_worker);
    return cpu;
  }
  if (n == 0) n = 1;
  if (n == ncpu) return -1;
  i32 cpu = (load(st.nth_io) + load(st.nth_x)) % n;
  bump(kind == OS_THREAD_KIND_IO ? st.nth_io : st.nth_x);
  return cpu;
}

// The configured size applies to workers only; every other kind gets 1 MiB.
u32 stack_size_of(char kind) {
  u32 size = kind == OS_THREAD_KIND_WORKER ? static_cast<u32>(global_os_var.worker_stack_kb) * 1024u : OTHER_STACK;
  return size / 1024 * 1024;
}

// Attaches a one-processor set; when that fails the thread runs unbound.
int bind_attr(pthread_attr_t* attr, i32 cpu) {
  if (cpu < 0) return 0;
  // An index beyond the set would leave it empty, and an empty set makes
  // the creation itself fail: such a thread runs unbound instead.
  if (cpu >= CPU_SET_CAPACITY) return 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // The attribute object is replaced by a fresh one, so creation goes on without a binding. Only a
  // failure of that second init is returned.
  if (g_os_sysfn.attr_setaffinity(attr, sizeof set, &set) != 0) {
    pthread_attr_destroy(attr);
    return g_os_sysfn.attr_init(attr);
  }
  return 0;
}

// NONE means that the thread was created; the others name the step that failed.
enum class create_step { NONE, ATTR_INIT, STACK, DETACH, CREATE };

// Steps shared by the two creation paths.  Returns the failing step.
create_step create_thread(os_thread_start_t start, void* arg, pthread_t* tid, char kind, i32 cpu, bool detached,
                          int* err) {
  pthread_attr_t attr;
  int rc = g_os_sysfn.attr_init(&attr);
  if (rc != 0) {
    *err = rc;
    return create_step::ATTR_INIT;
  }
  rc = bind_attr(&attr, cpu);
  // bind_attr fails only when re-initialising the attributes fails, hence the ATTR_INIT result and
  // no destroy call.
  if (rc != 0) {
    *err = rc;
    return create_step::ATTR_INIT;
  }
  rc = g_os_sysfn.attr_setstacksize(&attr, stack_size_of(kind));
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    *err = rc;
    return create_step::STACK;
  }
  rc = g_os_sysfn.attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    *err = rc;
    return create_step::DETACH;
  }
  for (int tries = 0;; ++tries) {
    rc = g_os_sysfn.thread_create(tid, &attr, start, arg);
    // EAGAIN means that resources or the thread limit are exhausted for now, so creation waits 10
    // ms and tries again, giving up after about half a second. Other errors end the loop at once.
    if (rc != EAGAIN || tries == EAGAIN_RETRIES) break;
    os_thread_sleep(10);
  }
  // The attributes are only read during creation, so destroying them does not affect the new
  // thread.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    *err = rc;
    return create_step::CREATE;
  }
  return create_step::NONE;
}

const char* step_name(create_step s) {
  switch (s) {
    case create_step::ATTR_INIT: return "pthread_attr_init";
    case create_step::STACK: return "pthread_attr_setstacksize";
    case create_step::DETACH: return "pthread_attr_setdetachstate";
    default: return "pthread_create";
  }
}

[[noreturn]] void halt_step(create_step s, int err) {
  char text[100];
  snprintf(text, sizeof text, "%s error in os_thread_create with errno %d", step_name(s), err);
  os_halt(text, -1);
}

// Stores the handle for callers that pass an out pointer, on success and failure alike.
os_thread_t finish(os_thread_t handle, os_thread_t* out) {
  if (out) *out = handle;
  return handle;
}

thrd_info* current_record() {
  // The slot's key is consulted only while records are switched on.
  if (!global_os_var.thread_records) return nullptr;
  return static_cast<thrd_info*>(pthread_getspecific(global_os_var.worker_index));
}

}  // namespace

// Matches anywhere in the name, so "uthr_worker_thread_3" is a worker as well. Worker names are
// tested before "os_io", and a null name counts as OTHER.
char os_thread_kind_of(const char* name) {
  if (!name) return OS_THREAD_KIND_OTHER;
  static const char* const workers[] = {"uthr_worker_thread", "uthr_task_thread", "uthr_db_thread",
                                        "lthd_worker_thread", "thrd_worker_thread"};
  for (const char* w : workers)
    if (strstr(name, w)) return OS_THREAD_KIND_WORKER;
  if (strstr(name, "os_io")) return OS_THREAD_KIND_IO;
  return OS_THREAD_KIND_OTHER;
}

// Restarts both rotations. Passing 0 makes the next bound creation ask for the processor count
// again.
void os_thread_bind_reset(i32 n_cpu) {
  for (bind_state* st : {&g_bind_detached, &g_bind_joinable}) {
    store(st->n_cpu, n_cpu);
    store(st->nth_worker, 0);
    store(st->nth_io, 0);
    store(st->nth_x, 0);
  }
}

// Creates a detached thread. A non-zero stop makes any failure fatal, so the code after halt_step
// runs only for callers that accept OS_THREAD_INVALID. err may be null.
os_thread_t os_thread_create_low2(os_thread_start_t start, void* arg, os_thread_t* out, char kind, i32 stop,
                                  u16 cpu_index, i32* err) {
  if (err) *err = 0;
  pthread_t tid;
  int rc = 0;
  create_step failed = create_thread(start, arg, &tid, kind, pick_detached(kind, cpu_index), true, &rc);
  if (failed == create_step::NONE) return finish(tid, out);
  if (err) *err = rc;
  if (stop) halt_step(failed, rc);
  char what[64];
  snprintf(what, sizeof what, "%s error in os_thread_create!", step_name(failed));
  // perror takes its text from errno, but the pthread functions return their error instead of
  // setting it.
  errno = rc;
  perror(what);
  return finish(OS_THREAD_INVALID, out);
}

// The joinable counterpart of os_thread_create_low2; the thread's resources are held until someone
// joins it.
os_thread_t os_thread_create_low2_ex(os_thread_start_t start, void* arg, os_thread_t* out, char kind, i32 stop,
                                     i32* err) {
  if (err) *err = 0;
  pthread_t tid;
  int rc = 0;
  create_step failed = create_thread(start, arg, &tid, kind, pick_joinable(kind), false, &rc);
  if (failed == create_step::NONE) return finish(tid, out);
  if (err) *err = rc;
  if (stop) halt_step(failed, rc);
  if (failed == create_step::CREATE) {
    aq_fprintf_inner(stderr, "pthread_create error in os_thread create with %d!", rc);
  } else {
    char what[64];
    snprintf(what, sizeof what, "%s error in os_thread_create!", step_name(failed));
    errno = rc;
    perror(what);
  }
  return finish(OS_THREAD_INVALID, out);
}

os_thread_t os_thread_create_low(os_thread_start_t start, void* arg, os_thread_t* out, const char* name, i32 stop,
                                 u16 cpu_index) {
  i32 err = 0;
  os_thread_t t = os_thread_create_low2(start, arg, out, os_thread_kind_of(name), stop, cpu_index, &err);
  // Reached with an invalid handle only when stop is 0, because a fatal stop does not return.
  if (t == OS_THREAD_INVALID) OS_ELOG(EL_ERROR, "Fail to create thread %s errno:%d", name ? name : "", err);
  return t;
}

// Passes stop as 1, so the caller never sees a failed creation.
os_thread_t os_thread_create(os_thread_start_t start, void* arg, os_thread_t* out, const char* name) {
  return os_thread_create_low(start, arg, out, name, 1, OS_CPU_NONE);
}

// Passes stop as 0, so the caller must test for OS_THREAD_INVALID.
os_thread_t os_thread_create_2(os_thread_start_t start, void* arg, os_thread_t* out, const char* name) {
  return os_thread_create_low(start, arg, out, name, 0, OS_CPU_NONE);
}

os_thread_t os_thread_create_with_cpu_bind(i64 host_value, const char* host_name, i64, os_thread_start_t start,
                                           void* arg, os_thread_t* out, const char* name, i32 stop) {
  u16 index = OS_CPU_NONE;
  if (global_os_hook.cpu_index_get) {
    i32 cpu = global_os_hook.cpu_index_get(host_value, host_name, &global_os_hook);
    // An answer that is negative, or not below OS_CPU_NONE, counts as no choice, and the usual
    // rotation applies. The test also keeps the narrowing to 16 bits exact.
    if (cpu >= 0 && cpu < OS_CPU_NONE) index = static_cast<u16>(cpu);
  }
  return os_thread_create_low(start, arg, out, name, stop, index);
}

os_thread_t os_thread_create_low_ex(os_thread_start_t start, void* arg, os_thread_t* out, const char* name,
                                    i32 stop) {
  i32 err = 0;
  os_thread_t t = os_thread_create_low2_ex(start, arg, out, os_thread_kind_of(name), stop, &err);
  if (t == OS_THREAD_INVALID) elog_st_report(ELOG_EVENT_THREAD_CREATE_FAILED, 2, name ? name : "", err);
  return t;
}

os_thread_t os_thread_create_2_ex(os_thread_start_t start, void* arg, os_thread_t* out, const char* name) {
  return os_thread_create_low_ex(start, arg, out, name, 0);
}

// With a registration hook installed, the hook does the work and its handle is returned. Otherwise
// the type is stored in the companion, the companion is linked to the thread object, and null is
// returned.
void* os_thread_vtab_reg_ex(os_thrd_link* thrd, void* companion, u64 type, const char* name, const char* desc,
                            void* env, const char* file, i32 line) {
  // The kernel keeps the first 15 characters.
  if (name) prctl(PR_SET_NAME, name, 0, 0, 0);
  // An env of -1 means none, just like null, and must not be dereferenced.
  bool has_env = env != nullptr && env != reinterpret_cast<void*>(-1);
  if (global_os_hook.thread_reg) {
    void* handle = global_os_hook.thread_reg(thrd, companion, type, name, desc, file, line);
    if (has_env) {
      // Attaching needs the handle, so it has to follow registration.
      if (global_os_hook.thread_attach) global_os_hook.thread_attach(handle, env);
      static_cast<os_env_link*>(env)->companion = static_cast<os_thrd_companion*>(companion);
    }
    return handle;
  }
  auto* comp = static_cast<os_thrd_companion*>(companion);
  if (comp) comp->type = type;
  if (thrd) thrd->companion = comp;
  return nullptr;
}

void os_thread_end() {}

i32 os_thread_set_priority(os_thread_t, i32) { return 1; }

// The kernel's thread id, which differs from the pthread handle used by the other calls here.
i32 os_thread_self_id() { return static_cast<i32>(syscall(SYS_gettid)); }

// Valid only for threads from the joinable path; detached ones cannot be joined. The thread's own
// result is dropped, and pthread_join's error code is returned.
i32 os_thread_join(os_thread_t thread, void*) {
  void* ignored;
  return pthread_join(thread, &ignored);
}

// Signal 0 delivers nothing and only checks the target. Any answer other than ESRCH counts as
// alive.
i32 os_thread_is_alive(os_thread_t thread) { return pthread_kill(thread, 0) == ESRCH ? 0 : 1; }

i32 os_thread_sigmask(i32 how, const sigset_t* set, sigset_t* old_set) {
  pthread_sigmask(how, set, old_set);
  return 0;
}

void os_thread_sleep_low(u32 ms) {
  // A sleep of 0 gives up the processor without waiting.
  if (ms == 0) {
    g_os_sysfn.sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below one second, as
  // nanosleep requires.
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted sleep is logged but not resumed, so the call may return before the time is up.
  if (g_os_sysfn.nanosleep(&ts, nullptr) != 0 && errno == EINTR) {
    int e = errno;
    char text[256];
    OS_ELOG(EL_ERROR, "nanosleep error! err no: %d, desc: %s", e, strerror_r(e, text, sizeof text));
  }
}

void os_thread_sleep(u32 ms) { os_thread_sleep_low(ms); }

// Returns the system call's result, so an interrupted sleep shows up as non-zero instead of being
// logged.
i32 os_thread_sleep_us(u32 usec) {
  if (usec == 0) return g_os_sysfn.sched_yield();
  struct timespec ts;
  ts.tv_sec = usec / 1000000;
  ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000L;
  return g_os_sysfn.nanosleep(&ts, nullptr);
}

// Returns the processor's index when the thread is bound to exactly one, OS_CPU_NONE when it is
// bound to several or the set cannot be read, and -1 when its attributes cannot be fetched.
i32 os_thread_getaffinity() {
  pthread_attr_t attr;
  pthread_t self = pthread_self();
  if (pthread_getattr_np(self, &attr) != 0) {
    aq_fprintf_inner(stderr, "pthread_id: %ld, pthread_getattr_np failed\n", static_cast<long>(self));
    return -1;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int rc = pthread_attr_getaffinity_np(&attr, sizeof set, &set);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    aq_fprintf_inner(stderr, "pthread_id: %ld, pthread_attr_getaffinity_np failed\n", static_cast<long>(self));
    return OS_CPU_NONE;
  }
  if (CPU_COUNT(&set) != 1) return OS_CPU_NONE;
  for (i32 i = 0; i < CPU_SET_CAPACITY; ++i)
    if (CPU_ISSET(i, &set)) return i;
  return OS_CPU_NONE;
}

i32 os_thread_set_affinity(u16 index) {
  if (index == OS_CPU_NONE) return OS_CPU_NONE;
  cpu_set_t set;
  CPU_ZERO(&set);
  // An index beyond the set leaves it empty, and the kernel rejects an empty set with an error
  // that is passed back to the caller.
  if (index < CPU_SET_CAPACITY) CPU_SET(index, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

i32 os_tls_alloc_key(u32* key) {
  // No destructor is registered, so whatever a thread stores under the key is not released when
  // the thread ends.
  pthread_key_t k;
  if (pthread_key_create(&k, nullptr) != 0) return EC_THREAD_LOCAL_STORAGE_ALLOC_FAIL;
  *key = k;
  return 0;
}

i32 os_tls_free_key(u32 key) { return pthread_key_delete(key) == 0 ? 0 : EC_THREAD_LOCAL_STORAGE_FREE_FAIL; }

i32 os_tls_set_value(u32 key, void* value) { return pthread_setspecific(key, value) == 0 ? 0 : EC_THREAD_LOCAL_STORAGE_SET_VALUE_FAIL; }

void* os_tls_get_value(u32 key) { return pthread_getspecific(key); }

// Must run on the thread that the record describes, because both the id and the slot belong to the
// calling thread. The slot keeps only a pointer, so rec has to stay valid until thrd_info_reset. A
// null rec just clears the slot.
void thrd_info_init(u64 user_value, thrd_info* rec) {
  if (!global_os_var.thread_records) return;
  if (rec) {
    memset(rec, 0, sizeof *rec);
    // -1 stands for no session; the zero left by memset would read as a session id.
    rec->sess_id = -1;
    rec->tid = os_thread_self_id();
    rec->state = 'N';
    rec->pha = nullptr;
    rec->user_value = user_value;
  }
  pthread_setspecific(global_os_var.worker_index, rec);
}

// Detaches the record from the thread without freeing it.
void thrd_info_reset() {
  if (!global_os_var.thread_records) return;
  pthread_setspecific(global_os_var.worker_index, nullptr);
}

thrd_info* thrd_info_lookup() { return current_record(); }

void thrd_set_sessid(void* sess) {
  thrd_info* rec = current_record();
  if (!rec) return;
  // Null and -1 both mean no session. Only the id is cleared then; the time zone keeps its last
  // value.
  if (!sess || sess == reinterpret_cast<void*>(-1)) {
    rec->sess_id = -1;
    return;
  }
  auto* s = static_cast<os_sess_head*>(sess);
  rec->sess_id = s->id;
  rec->time_zone = s->time_zone;
}

void thrd_reset_sessid() { thrd_set_sessid(reinterpret_cast<void*>(-1)); }

// Returns -1 both for a thread without a record and for a record without a session.
i64 thrd_get_sessid() {
  thrd_info* rec = current_record();
  return rec ? rec->sess_id : -1;
}

void thrd_set_local_time_zone(i16 value) {
  if (thrd_info* rec = current_record()) rec->time_zone = value;
}

void* thrd_get_pha() {
  thrd_info* rec = current_record();
  return rec ? rec->pha : nullptr;
}

// The record stores the bare pointer, which thrd_info_init sets back to null.
void thrd_set_pha(void* pha) {
  if (thrd_info* rec = current_record()) rec->pha = pha;
}
