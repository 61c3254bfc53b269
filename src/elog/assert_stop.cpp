// Assertion stop: ends the process abnormally so that a core image shows
// where and when an internal consistency check failed.
#include "elog/assert_stop.h"

#include <cstdio>
#include <cstdlib>

#include "elog/elog.h"
#include "elog/tick.h"
#include "os/os_print.h"

void err_none_ex(const char* file, i32 line) {
  // Kept in volatile locals so that they survive into the core image.
  volatile const char* where_file = file;
  volatile i32 where_line = line;
  char when[50];
  i32 y, mo, d, h, mi, s, ms;
  elog_time_now(&y, &mo, &d, &h, &mi, &s, &ms);
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  volatile i64 usec_tick = qz_get_usec_tick_count();
  volatile u32 msec_tick = qz_get_tick_count();
  volatile const char* when_text = when;
  (void)where_file;
  (void)where_line;
  (void)usec_tick;
  (void)msec_tick;
  (void)when_text;
  aq_printf_inner("assert fault %d", 0);
  std::fflush(stdout);
  std::abort();
}
