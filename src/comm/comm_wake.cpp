// The wake-up of a connect (see comm_wake.h): an event counter that the
// owner of the port fires, and the one wait every transport's connect
// makes on a socket and on it together.
#include "comm/comm_wake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "comm/comm_internal.h"
#include "os/os_fd.h"
#include "qz/elog.h"

namespace {

// The wake-up descriptor of a port, -1 when it has none (poll skips it).
int wake_of(const comm_port* port) { return port != nullptr && port->wake_fd > 2 ? port->wake_fd : -1; }

i32 ms_until(i64 end_us) {
  const i64 left = end_us - qz_get_usec_tick_count();
  if (left <= 0) return 0;
  const i64 ms = (left + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<i32>(ms);
}

}  // namespace

i32 comm_wake_open(void) {
  int fd = os_fd_eventfd(0, EFD_NONBLOCK);
  if (fd >= 0 && fd <= 2) {
    // Descriptors 0 to 2 mean none to the transport: move it above them.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  return fd > 2 ? fd : 0;
}

void comm_wake_fire(i32 fd) {
  if (fd <= 2) return;
  const u64 one = 1;
  // The counter only grows; a full one (never reached) is readable anyway.
  const ssize_t n = write(fd, &one, sizeof one);
  (void)n;
}

void comm_wake_close(i32 fd) {
  if (fd > 2) close(fd);
}

i32 comm_wake_wait(i32 fd, u32 ms) {
  const i64 end = qz_get_usec_tick_count() + static_cast<i64>(ms) * 1000;
  pollfd p{fd > 2 ? fd : -1, POLLIN, 0};
  for (;;) {
    p.revents = 0;
    const int n = poll(&p, 1, ms_until(end));
    if (n > 0 && (p.revents & POLLIN) != 0) return 1;
    if (n < 0 && errno != EINTR) return 0;
    if (ms_until(end) == 0) return 0;
  }
}

i32 comm_connect_wait(const comm_port* port, i32 fd, i16 events, i32 timeout_ms) {
  const i64 end = timeout_ms < 0 ? 0 : qz_get_usec_tick_count() + static_cast<i64>(timeout_ms) * 1000;
  pollfd p[2] = {{fd, events, 0}, {wake_of(port), POLLIN, 0}};
  for (;;) {
    p[0].revents = p[1].revents = 0;
    const int n = g_comm_sysfn.poll(p, 2, timeout_ms < 0 ? -1 : ms_until(end));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    if (p[0].revents != 0) return p[0].revents;
    if (p[1].revents != 0) {
      errno = ECANCELED;
      return -1;
    }
    if (timeout_ms >= 0 && ms_until(end) == 0) return 0;
  }
}

bool comm_connect_woken(const comm_port* port) {
  pollfd p{wake_of(port), POLLIN, 0};
  if (p.fd < 0) return false;
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

i32 comm_connect_limit_ms(u32 ms) {
  if (ms == 0) return -1;
  return ms > static_cast<u32>(INT_MAX) ? INT_MAX : static_cast<i32>(ms);
}

i64 comm_connect_deadline(const comm_port* port) {
  if (port == nullptr || port->connect_timeout_ms == 0) return 0;
  return qz_get_usec_tick_count() + static_cast<i64>(port->connect_timeout_ms) * 1000;
}

i32 comm_connect_left_ms(i64 end_us) { return end_us == 0 ? -1 : ms_until(end_us); }
