// Manual-reset events: a flag with a wait.  `os_event2` is process-private;
// `os_sevent` is the same record in memory shared between processes, built
// on a robust mutex and rebuilt when a process died holding it.
#pragma once

#include <pthread.h>

#include "os/os_types.h"

struct os_event2 {
  i32 flag;  // 1 set, 0 clear
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // on the monotonic clock
};
typedef os_event2 os_sevent;

QZ_API i32 os_event2_create(os_event2* ev);
QZ_API i32 os_event2_create_with_desc(os_event2* ev, char* desc);
QZ_API void os_event2_free(os_event2* ev);
QZ_API i32 os_event2_free_with_desc(os_event2* ev, char* desc);
QZ_API i32 os_event2_set(os_event2* ev);
QZ_API i32 os_event2_set_with_desc(os_event2* ev, char* desc);
QZ_API void os_event2_reset(os_event2* ev);
QZ_API i32 os_event2_reset_with_desc(os_event2* ev, char* desc);
// Waits once; 1 does not prove that the flag is still set.
QZ_API i32 os_event2_wait(os_event2* ev);
QZ_API i32 os_event2_wait_with_desc(os_event2* ev, char* desc);
// 0 when the wait timed out, 1 otherwise.
QZ_API i32 os_event2_wait_timeout(os_event2* ev, u32 ms);
QZ_API i32 os_event2_wait_timeout_with_desc(os_event2* ev, u32 ms, char* desc);
QZ_API i32 os_event2_wait_timeout_usec(os_event2* ev, u32 usec);
QZ_API i32 os_event2_create_share(os_event2* ev);
QZ_API i32 os_event2_multiple_wait();

QZ_API void os_sevent_create(os_sevent* ev);
QZ_API void os_sevent_init(os_sevent* ev);
QZ_API void os_sevent_open(os_sevent* ev);
QZ_API void os_sevent_free(os_sevent* ev);
QZ_API void os_sevent_wait(os_sevent* ev);
// 1 when the flag was found set, 0 on time-out.
QZ_API i32 os_sevent_wait_timeout(os_sevent* ev, i64 unused, u32 ms);
QZ_API void os_sevent_reset(os_sevent* ev);
QZ_API void os_sevent_set(os_sevent* ev);
QZ_API void os_sevent_set_ex(os_sevent* ev);
QZ_API void os_sevent_force_broadcast(os_sevent* ev);
