// Internal: whether a process has ended, as the checks of other modules
// that hold only its id (the creator of an IPC segment, the writer of a
// temporary file) ask it.
#pragma once

#include "qz/os.h"

// True when process pid is known to have ended: the system has no process
// of that id, or the one it lists has exited and waits only for its parent
// to reap it (state Z, or X while it is being removed), which runs no more
// and answers nothing.  False for pid <= 0, for this process, and while the
// process runs (also when its state cannot be read: the system's word that
// it exists then stands).
bool os_prcs_gone(i32 pid);
