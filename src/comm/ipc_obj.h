// The System V objects of the IPC transport as its connect and receive use
// them: timed waits, the owner check of a segment and whether the other
// side of a connection is still there.
#pragma once

#include "qz/ipc.h"

// One step of an operation on a semaphore: delta is added (a negative
// delta waits until the value allows it); with undo the system takes the
// step back when the process ends, however it ends.
struct ipc_sema_step {
  short delta;
  bool undo;
};

// Applies n steps (1 to 4) to a semaphore together, all or none, waiting
// at most ms milliseconds (negative: no limit; 0: no wait), repeated on
// EINTR with the time left.  1, or 0 with errno (EAGAIN when the time
// passed; EIDRM or EINVAL when the set is removed).
i32 ipc_sema_steps(ipc_sema* sema, const ipc_sema_step* steps, u32 n, i32 ms);

// Takes one from a semaphore (mutex 1: with SEM_UNDO) waiting at most ms
// milliseconds (0: no limit), as ipc_sema_steps.  1, or 0 with errno
// (EAGAIN for the time-out).
i32 ipc_sema_p_timed(ipc_sema* sema, u32 ms, i32 mutex);

// How many processes wait for the semaphore's value to grow (a taker
// blocked on it): 0 or more, -1 when the system does not tell.
i32 ipc_sema_waiters(ipc_sema* sema);

// Attaches the segment as ipc_info_attach does, and keeps the mapping
// out of any child the process forks, so that the segment's count of
// mappings counts this process once whatever it forks.  0 or
// EC_FILE_OPEN_FAILURE.
i32 ipc_info_attach_unforked(ipc_info* info);

// 1 when the attached or opened segment was created by, and belongs to,
// the owner of the key directory or root, and gives others no access.
i32 ipc_info_trusted(const ipc_info* info);

// 1 when the other side of an attached connection segment can no longer
// answer: the segment or its write semaphore was removed, no process but
// this one maps the segment, or the server's process has ended (also one
// killed and not yet reaped by its parent): the segment's creator (the
// server makes each connection's segment), or the process that last
// operated on the write semaphore (the server that took the request).  Processes of the client (forked children that keep
// the mapping) tell nothing.  0 while it may still answer, also when the
// system does not tell (a pid of another pid namespace).
i32 ipc_info_peer_gone(const ipc_info* info);

// 1 when the listener whose segment is opened in lsnr can no longer
// answer a connect: the segment was removed (also one removed while
// mapped), or no process but the caller maps it.  The server maps its
// listener's segment for as long as it listens (whichever process made
// it); a client maps it only while it holds the listener's mutex, through
// ipc_info_attach_unforked (lsnr->addr set), never before.  So while the
// caller holds the mutex, a mapping past its own is the server's; while
// it waits for the mutex, a segment that nobody maps has no server, and a
// holder whose server is gone finds it so and gives the mutex back.  0
// while it may still answer, a stopped or slow server included.
i32 ipc_lsnr_gone(const ipc_info* lsnr);
