// Internal: the wake-up of a connect.  A port's wake_fd (qz/comm.h) names
// a descriptor that its owner, the client core's kill, makes readable;
// every connect of a transport waits through comm_connect_wait (a socket,
// or a pause between tries) or, where it waits on something it cannot
// poll (the IPC listener's semaphores, the RDMA connect event), in short
// slices with comm_connect_woken between them.  So a kill ends a connect
// at once, not at the connect's time-out or the kernel's.
#pragma once

#include <cerrno>

#include "qz/comm.h"
#include "qz/elog.h"

// A new wake-up descriptor (an event counter, closed on exec, never 0 to
// 2), or 0 when none could be made.
i32 comm_wake_open(void);
// Makes the descriptor readable until it is closed; nothing for 0.
void comm_wake_fire(i32 fd);
// Closes it; nothing for 0.
void comm_wake_close(i32 fd);
// Waits up to ms milliseconds for the descriptor to be fired: 1 fired, 0
// the time passed (at once for 0; a plain sleep when fd is 0).
i32 comm_wake_wait(i32 fd, u32 ms);

// Waits until the socket fd shows one of events (or an error or hang-up),
// the port's wake-up fires, or timeout_ms passes (negative: no limit).
// fd -1 waits for the wake-up and the time alone.  Returns the socket's
// poll result (non-zero) when it is ready, which wins over a wake-up fired
// meanwhile; 0 when the time passed; -1 with errno ECANCELED when the
// wake-up fired; -2 with errno when poll failed.  A signal restarts the
// wait for the time left.
i32 comm_connect_wait(const comm_port* port, i32 fd, i16 events, i32 timeout_ms);
// Whether the port's wake-up has fired, without waiting.
bool comm_connect_woken(const comm_port* port);
// A connect time-out in milliseconds as comm_connect_wait takes it: 0 (no
// limit) gives -1, values past the i32 range are cut to it.
i32 comm_connect_limit_ms(u32 ms);
// The deadline of a connect that begins now and that the port's connect
// time-out (the login's) bounds, on the clock of qz_get_usec_tick_count;
// 0 when the time-out is 0, which sets no deadline of ours: the
// transport's own limit holds (the kernel's for TCP, the handshake's
// tries for reliable UDP), and where there is none (a Unix socket's full
// queue, an IPC listener that is alive but silent) the connect waits until
// it is done, fails or is woken, as a blocking connect would.  Every
// transport's connect, whatever waits it makes, ends by this one deadline.
i64 comm_connect_deadline(const comm_port* port);
// Milliseconds left until a deadline of comm_connect_deadline: -1 for none
// (0), 0 once it has passed, else at least 1 (cut to the i32 range).
i32 comm_connect_left_ms(i64 end_us);

// The slice of a wait that cannot be polled.
constexpr u32 COMM_WAKE_SLICE_MS = 20;

// A wait of a connect on something poll cannot watch (a semaphore, an
// event), up to ms milliseconds (0: no limit), cut into slices of
// COMM_WAKE_SLICE_MS between which the port's wake-up ends it.
// wait(slice_ms) waits once: 1 done, 0 the slice passed, -1 failed (errno
// set).  Returns 1 done; 0 with errno EAGAIN when the time passed or
// ECANCELED when woken; -1 when wait failed.
template <typename Wait>
i32 comm_wait_in_slices(const comm_port* port, u32 ms, Wait wait) {
  const i64 end = ms == 0 ? 0 : qz_get_usec_tick_count() + static_cast<i64>(ms) * 1000;
  for (;;) {
    u32 slice = COMM_WAKE_SLICE_MS;
    if (end != 0) {
      const i64 left_us = end - qz_get_usec_tick_count();
      if (left_us <= 0) {
        errno = EAGAIN;
        return 0;
      }
      if (left_us < static_cast<i64>(slice) * 1000) slice = static_cast<u32>((left_us + 999) / 1000);
    }
    const i32 r = wait(slice);
    if (r != 0) return r;
    if (comm_connect_woken(port)) {
      errno = ECANCELED;
      return 0;
    }
  }
}
