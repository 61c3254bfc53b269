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

// What a connect has learnt of the process that serves a listener, kept
// by ipc_lsnr_gone between its calls (zero before the first).
struct ipc_lsnr_server {
  i32 pid;       // took the last request, or (maker) made the write semaphore; 0: none known
  bool maker;    // no request taken yet: pid only made the semaphore
  i64 ended_us;  // the tick count when a maker was first found ended with nobody waiting, 0: not
};

// How long a listener whose write semaphore's maker has ended may go
// without a process waiting for requests before it counts as gone, when
// no request was ever taken: the maker may have been a launcher, and the
// server it started not yet waiting.
constexpr i64 IPC_LSNR_MAKER_GRACE_US = 500000;

// 1 when the listener whose segment is opened in lsnr (wr: its write
// semaphore, a request is there) can no longer answer a connect: the
// segment was removed (also one removed while mapped); no process but the
// caller maps it (the server maps its listener's segment for as long as
// it listens; a client maps it only while it holds the listener's mutex,
// through ipc_info_attach_unforked, lsnr->addr set, never before); or no
// process waits for a request and the process that took the last one has
// ended (also one killed and not yet reaped), or, no request taken yet,
// the semaphore's maker has ended and nobody has waited since for
// IPC_LSNR_MAKER_GRACE_US.  Other processes may map the segment too (a
// monitor, a helper the server forked after attaching it), so a mapping
// proves no server: only a live server waits for requests or works on the
// one it took.  The taker is the write semaphore's last operator, read
// while its value is 0 (a request given raises it, and only a server
// takes it back; before any request, its maker set it so); while a
// request is pending the one known stays.  0 while it may still answer: a
// server that waits or whose process lives (stopped, slow, or busy with
// other work), one not known because a request was already pending when
// the caller first looked, or one of another pid namespace.
i32 ipc_lsnr_gone(const ipc_info* lsnr, ipc_sema* wr, ipc_lsnr_server* server);
