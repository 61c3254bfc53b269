// The kill's wake-up of a login's waits (see dpi_con_wake.h).  The
// descriptor changes under the link lock, where the kill fires it, so a
// kill never writes to a number that was closed and taken again.
#include "dpi/con/dpi_con_wake.h"

#include "comm/comm_wake.h"
#include "dpi/core/dpi_init.h"
#include "qz/elog.h"
#include "qz/os.h"

namespace {

// The link lock of a record made with it (the wire tests' record has none).
os_mutex2* link_lock(dpi_con* con) { return (con->mutexes_made & 2) != 0 ? &con->link_mutex : nullptr; }

// A pause without a wake-up: short sleeps, the kill looked at between them.
void sliced_pause(dpi_con* con, u32 ms) {
  constexpr u32 SLICE_MS = 10;
  const i64 end = qz_get_usec_tick_count() + static_cast<i64>(ms) * 1000;
  while (dpi_con_killed(con) == 0) {
    const i64 left_us = end - qz_get_usec_tick_count();
    if (left_us <= 0) return;
    const i64 left_ms = (left_us + 999) / 1000;
    os_thread_sleep(left_ms < SLICE_MS ? static_cast<u32>(left_ms) : SLICE_MS);
  }
}

}  // namespace

i32 dpi_con_wake_arm(dpi_con* con) {
  // Only the holder of the call lock sets the descriptor: it reads it
  // without the link lock.
  if (con->wake_fd != 0) return 0;
  const i32 fd = comm_wake_open();
  if (fd == 0) return 0;
  os_mutex2* m = link_lock(con);
  if (m != nullptr) dpi_mutex_enter(m);
  con->wake_fd = fd;
  if (dpi_con_killed(con) != 0) comm_wake_fire(fd);
  if (m != nullptr) dpi_mutex_exit(m);
  return 1;
}

void dpi_con_wake_disarm(dpi_con* con) {
  os_mutex2* m = link_lock(con);
  if (m != nullptr) dpi_mutex_enter(m);
  const i32 fd = con->wake_fd;
  con->wake_fd = 0;
  if (m != nullptr) dpi_mutex_exit(m);
  comm_wake_close(fd);
}

i32 dpi_con_pause(dpi_con* con, u32 ms) {
  if (dpi_con_killed(con) != 0) return 1;
  if (ms == 0) return 0;
  const dpi_con_wake wake(con);
  if (wake.fd() != 0) (void)comm_wake_wait(wake.fd(), ms);
  else sliced_pause(con, ms);
  return dpi_con_killed(con) != 0 ? 1 : 0;
}
