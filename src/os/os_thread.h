// Threads: creation by kind with stack size, processor binding and retries;
// start and end registration; sleeps, affinity, thread-specific keys and
// the optional per-thread record.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "os/os_types.h"

typedef pthread_t os_thread_t;
typedef void* (*os_thread_start_t)(void*);

#define OS_THREAD_INVALID (static_cast<os_thread_t>(-1))
#define OS_CPU_NONE 0xFFFF

// Thread kinds, taken from the thread's name.
#define OS_THREAD_KIND_WORKER 'W'
#define OS_THREAD_KIND_IO 'I'
#define OS_THREAD_KIND_OTHER 'X'

// Codes of the thread-specific key operations.
#define OS_ERR_TLS_ALLOC (-119)
#define OS_ERR_TLS_FREE (-120)
#define OS_ERR_TLS_SET (-121)

// Head of a host session that the per-thread record copies from.
struct os_sess_head {
  i64 id;
  i16 time_zone;
};

// Per-thread record, kept under the key `worker_index` when records are on.
struct thrd_info {
  i32 tid;           // kernel thread id of the owner
  i64 sess_id;       // session served now, -1 for none
  u8 host_area[16];  // reserved for the host, zero
  u8 state;          // 'N' at initialisation
  i16 time_zone;     // time zone of the current session
  void* pha;         // host value
  u64 user_value;    // value given to thrd_info_init
  u8 reserved[16];   // zero
};

// Creation; each returns the thread handle (also through `out` when given)
// or OS_THREAD_INVALID.
QZ_API os_thread_t os_thread_create(os_thread_start_t start, void* arg, os_thread_t* out, const char* name);
QZ_API os_thread_t os_thread_create_2(os_thread_start_t start, void* arg, os_thread_t* out, const char* name);
QZ_API os_thread_t os_thread_create_with_cpu_bind(i64 host_value, const char* host_name, i64 unused,
                                                  os_thread_start_t start, void* arg, os_thread_t* out,
                                                  const char* name, i32 stop);
QZ_API os_thread_t os_thread_create_low(os_thread_start_t start, void* arg, os_thread_t* out, const char* name,
                                        i32 stop, u16 cpu_index);
QZ_API os_thread_t os_thread_create_low2(os_thread_start_t start, void* arg, os_thread_t* out, char kind, i32 stop,
                                         u16 cpu_index, i32* err);
QZ_API os_thread_t os_thread_create_2_ex(os_thread_start_t start, void* arg, os_thread_t* out, const char* name);
QZ_API os_thread_t os_thread_create_low_ex(os_thread_start_t start, void* arg, os_thread_t* out, const char* name,
                                           i32 stop);
// Joinable creation: join the thread with os_thread_join.
QZ_API os_thread_t os_thread_create_low2_ex(os_thread_start_t start, void* arg, os_thread_t* out, char kind,
                                            i32 stop, i32* err);

struct os_thrd_link;
// Called first by every started thread: kernel name, host registration.
QZ_API void* os_thread_vtab_reg_ex(os_thrd_link* thrd, void* companion, u64 type, const char* name,
                                   const char* desc, void* env, const char* file, i32 line);
QZ_API void os_thread_end();
QZ_API i32 os_thread_set_priority(os_thread_t thread, i32 priority);

QZ_API i32 os_thread_self_id();
QZ_API i32 os_thread_join(os_thread_t thread, void* unused);
QZ_API i32 os_thread_is_alive(os_thread_t thread);
QZ_API i32 os_thread_sigmask(i32 how, const sigset_t* set, sigset_t* old_set);
QZ_API void os_thread_sleep(u32 ms);
QZ_API void os_thread_sleep_low(u32 ms);
QZ_API i32 os_thread_sleep_us(u32 usec);
// Processor the caller is bound to; OS_CPU_NONE when not bound to one; -1
// when the thread's attributes cannot be read.
QZ_API i32 os_thread_getaffinity();
QZ_API i32 os_thread_set_affinity(u16 index);

QZ_API i32 os_tls_alloc_key(u32* key);
QZ_API i32 os_tls_free_key(u32 key);
QZ_API i32 os_tls_set_value(u32 key, void* value);
QZ_API void* os_tls_get_value(u32 key);

QZ_API void thrd_info_init(u64 user_value, thrd_info* rec);
QZ_API void thrd_info_reset();
QZ_API thrd_info* thrd_info_lookup();
// `sess` is a host session beginning with os_sess_head, or (void*)-1 for none.
QZ_API void thrd_set_sessid(void* sess);
QZ_API void thrd_reset_sessid();
QZ_API i64 thrd_get_sessid();
QZ_API void thrd_set_local_time_zone(i16 value);
QZ_API void* thrd_get_pha();
QZ_API void thrd_set_pha(void* pha);

// Kind of a thread by its name.
char os_thread_kind_of(const char* name);
// Forgets the round-robin state and keeps `n_cpu` as the processor count
// (0: read it again); for tests.
void os_thread_bind_reset(i32 n_cpu);
