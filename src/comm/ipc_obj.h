// The System V objects of the IPC transport as its connect and receive use
// them: timed waits, the owner check of a segment and whether the other
// side of a connection is still there.
#pragma once

#include "qz/ipc.h"

// Takes one from a semaphore (mutex 1: with SEM_UNDO) waiting at most ms
// milliseconds (0: no limit), repeated on EINTR with the time left.  1, or
// 0 with errno (EAGAIN for the time-out).
i32 ipc_sema_p_timed(ipc_sema* sema, u32 ms, i32 mutex);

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
// answer a connect: the segment was removed, or the process that made it
// (the server; a listener makes its segment afresh when it starts) has
// ended, also one killed and not yet reaped by its parent.  0 while it may
// still answer, a stopped server included, and when the system does not
// tell (a pid of another pid namespace).
i32 ipc_lsnr_gone(const ipc_info* lsnr);
