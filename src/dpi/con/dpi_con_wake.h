// The kill's wake-up of a login's waits.  While a login (or a reconnect's
// login) connects to a server or pauses between passes over its server
// list, the connection has a wake-up descriptor (wake_fd, con/dpi_con.h)
// that the first step of dpi_kill_con fires (dpi_con_shut_link): the
// connect, whatever its transport, and the pause end at once.  A try that
// starts after the kill finds the wake-up fired, or is refused once its
// link is bound (dpi_try_login); loops over a server list pause only
// through dpi_con_pause.
#pragma once

#include "dpi/con/dpi_con.h"
#include "qz/base.h"

// Gives the connection a wake-up for the waits of the calling thread,
// which holds the call lock, when it has none: 1 when this call made it
// (dpi_con_wake_disarm takes it back), 0 when it had one or none could be
// made.  A kill that came before fires it at once.
i32 dpi_con_wake_arm(dpi_con* con);
void dpi_con_wake_disarm(dpi_con* con);

// The wake-up held for a scope: the descriptor (0 none) stays the
// connection's until the scope that made it ends.
class dpi_con_wake {
 public:
  explicit dpi_con_wake(dpi_con* con) : owner(con), made(dpi_con_wake_arm(con) != 0) {}
  ~dpi_con_wake() {
    if (made) dpi_con_wake_disarm(owner);
  }
  dpi_con_wake(const dpi_con_wake&) = delete;
  dpi_con_wake& operator=(const dpi_con_wake&) = delete;
  i32 fd() const { return owner->wake_fd; }

 private:
  dpi_con* owner;
  bool made;
};

// A pause of ms milliseconds between two passes over a server list (or
// before a login reports that no server took it), which a kill ends at
// once: 1 when the connection was killed (before or during the pause; the
// caller tries no more), else 0.
i32 dpi_con_pause(dpi_con* con, u32 ms);
