// The registry of live API handles: every handle whose tag is written is
// entered here (with its kind), and leaves when its tag is cleared.  The
// handle check consults it before it reads a tag, so a pointer the library
// has freed, or one it never gave out, is refused without touching its
// memory.  The set is sharded by the pointer's hash, one mutex per shard;
// the registry never reads the memory of the pointers it holds.
//
// The registry also keeps a handle's memory alive while threads use it.
// A call pins each handle it uses: the look-up and the pin are one step
// under the shard's mutex (found and not dead: one pin more), so a handle
// found is never freed under the call.  A release first marks the handle
// dead (no pin is given for it after that) and takes it out only once
// every pin is given back (dpi_hreg_retire waits for that).  A pin never
// waits.  A thread that waits for a connection's call lock (con/dpi_con.h)
// pins that connection only, never a handle of it: the release of a
// handle, which runs under the lock, waits only for threads that wait for
// nothing of the connection (a thread looking up the connection behind a
// handle, a cancel), and the release of a connection waits for its pins
// after it gave the lock back.  An environment's pins may be held across
// such a wait: its release runs with no lock held.
//
// Pins are counted per thread: a thread that holds a handle pins it again
// without a second count, so that one call entering another on the same
// handle does not count twice.  A thread's pin of a handle being released
// by that same thread does not hold the release up.
#pragma once

#include "qz/base.h"

// Enters the handle h of kind `kind` (a second entry of the same pair is
// no change).  Out of memory the kind is marked incomplete and its checks
// fall back to the tag alone; the allocation itself goes on.
void dpi_hreg_add(const void* h, i32 kind);
// 1 when the pair is present, dead or not (or the kind is incomplete), 0
// otherwise.
i32 dpi_hreg_has(const void* h, i32 kind);
// Live handles of the kind (for tests).
u64 dpi_hreg_count(i32 kind);

// What a pin found.
enum dpi_pin_result : u8 {
  DPI_PIN_OK,         // pinned
  DPI_PIN_GONE,       // absent or dead: the handle is not valid
  DPI_PIN_UNCHECKED,  // absent from a kind the registry could not keep whole: not
                      // pinned, and only the handle's tag tells whether it is one
};
// Pins a live pair.  Never waits.
dpi_pin_result dpi_hreg_pin(const void* h, i32 kind);
// Gives one pin of this thread back.
void dpi_hreg_unpin(const void* h, i32 kind);
// Marks the pair dead: 1 when this call did (the caller then owns its
// release), 0 when it was absent or dead already.
i32 dpi_hreg_kill(const void* h, i32 kind);
// Marks the pair dead, waits until no other thread pins it, and removes
// it; a pin this thread still holds is left to be given back as a no-op.
// Never called with a lock that a pinning call may wait for.
void dpi_hreg_retire(const void* h, i32 kind);
// Handles a forked child inherited (made before a fork of this process's
// line, os/os_fork.h): their locks and pins may be copies of ones the
// parent's threads held, which no thread of the child will give back.
// 1 when the pair is such a handle; 0 at once in a process never forked.
i32 dpi_hreg_inherited(const void* h, i32 kind);
// The free of a handle in a forked child that inherited it: marks the
// pair dead for this process, with no wait, no lock of the handle and no
// word to the server; its record and descriptors stay as the fork copied
// them.  1 when the pair is an inherited live one (now dead here), 0 when
// it was made in this process, is dead already or is absent.
i32 dpi_hreg_forget(const void* h, i32 kind);
// 1 when the calling thread pins the pair.
i32 dpi_hreg_pinned_here(const void* h, i32 kind);
// At the library's unload: every shard's table back to the C allocator and
// the registry empty.  No call may run meanwhile.
void dpi_hreg_release_all(void);
