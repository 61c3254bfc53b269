// Fatal stop.  Minimal form: a negative code other than -109 ends the
// process abnormally, every other code exits with status 255.
#include "elog/halt.h"

#include <cstdlib>
#include <unistd.h>

void qz_sys_halt(const char* msg, i32 code) { qz_sys_halt_low_inner(msg, code, 1, -1); }

void qz_sys_halt_low_inner(const char*, i32 code, i32, i32) {
  if (code < 0 && code != -109) abort();
  _exit(-1);
}
