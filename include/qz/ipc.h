/*
 * qz/ipc.h - the System V IPC transport (transport kind 2): a client on the
 * server's machine talks to the server's IPC listener through a small
 * shared listener segment, receives the project ids of a private 2 MiB
 * segment and two private semaphores, and from then on writes each request
 * into the private segment and waits for the reply in the same place.  The
 * building blocks (semaphores, mutexes, segments) serve the server side too.
 *
 * Conventions of this family:
 *
 *  - Keys.  Every key is ftok(directory, project id) with the directory of
 *    ipc_get_tok_dir: QZ_HOME when set, else the working directory with a
 *    trailing '/'.  Client and server must see the same directory.
 *  - Modes.  Every object is created with mode 0660 (never open to other
 *    users); the client refuses listener and private segments that were
 *    not created by the owner of the key directory (or root) or that give
 *    others any access.
 *  - Results.  Building blocks return 1 for success and 0 for failure
 *    unless stated; the segment calls return 0 or a negative catalogue
 *    code.  Every failing system call is passed to ipc_error, which
 *    records nothing.  The comm_ipc_* calls return 1 or 0 and leave the
 *    failure in the port's err_code and err_text.
 *  - Semaphores used as mutexes take and give with SEM_UNDO, so a holder
 *    that dies gives its mutex back; the signalling semaphores (taken by
 *    one process, given by another) do not, as undo counts would overflow
 *    after 32,767 messages.  The one exception is a connect's mark on the
 *    listener read semaphore (comm_ipc_server_connect), which each
 *    connect arms and takes back, leaving no count behind.
 *  - Nothing here halts.
 */
#ifndef QZ_IPC_H
#define QZ_IPC_H

#include "qz/base.h"
#include "qz/comm.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj;

#define IPC_LSNR_MUTEX_PROJ 4     /* listener mutex */
#define IPC_LSNR_SEG_PROJ 1       /* listener segment */
#define IPC_LSNR_WRITE_PROJ 2     /* client to listener: a request is there */
#define IPC_LSNR_READ_PROJ 3      /* listener to client: the answer is there */
#define IPC_LSNR_SEG_SIZE 0x8000  /* bytes of the listener segment */
#define IPC_SEG_SIZE 2097152      /* bytes of a connection's private segment */
#define IPC_ANSWER_REFUSED (-1)   /* listener word 0: the connection was refused */
#define IPC_BODY_TOO_LONG 0xFFFFFFFFu /* body length of a message too long for the segment (its header alone) */
#define IPC_ROLE_SERVER 'S'
#define IPC_ROLE_CLIENT 'C'

/* A semaphore set of one semaphore (also a mutex: value 1 when free). */
typedef struct ipc_sema {
  i32 key; /* -1 when none */
  i32 id;  /* -1 when none */
} ipc_sema;
typedef ipc_sema ipc_mutex;

/* The IPC record of a kind-2 port (comm_port.ipc), fields in order. */
typedef struct ipc_info {
  u8 role;          /* 'S' after ipc_info_init; the client sets 'C' */
  i32 seg_id;       /* -1 when none */
  i32 key;          /* -1 when none */
  i32 size;         /* bytes of the segment */
  i32 peer_answer;  /* word 0 of the listener's answer */
  void* addr;       /* attached address, NULL when not attached */
  ipc_sema rd;      /* read semaphore: a reply is there */
  ipc_sema wr;      /* write semaphore: a request is there */
} ipc_info;

/* ==== client connection and messages ================================================ */

/* Connects a kind-2 port through the listener: opens the listener mutex,
 * segment and semaphores, asks under the mutex (the segment mapped only
 * while it holds it; waits end at the port's connect time-out, all of them
 * by one deadline, or within 20 ms of its wake_fd firing, or of the
 * listener found gone: its segment removed, or mapped by no process but
 * the clients, or no process waiting for a request while the process that
 * took the last one has ended, whatever else maps the segment), and opens
 * and attaches the private segment and semaphores the answer names into
 * port->ipc.  A connect that gives up after it asked adds one to the
 * listener read semaphore (armed with an undo before it asks, so that its
 * process's end adds it too, at whatever point): the next connect first
 * waits for that answer and gives its connection back (maps and unmaps its
 * segment), so that no client takes an answer made for another.  1
 * connected; 0 failed (refused: answer -1; a missing or foreign object; a
 * time-out), with everything it opened released and the listener mutex
 * free.  Requires a port initialised for kind 2. */
QZ_API i32 comm_ipc_server_connect(comm_port* port);
/* Writes a message (64-byte header and body, len bytes) to the private
 * segment and gives the private write semaphore: 1 sent, 0 failed.  A
 * message longer than the segment sends only its header with body length
 * -1 (the caller's message is unchanged) and gives 0 with err_code
 * COMM_ERR_MSG_TOO_LONG. */
QZ_API i32 comm_ipc_msg_send(comm_port* port, const u8* msg, u32 len);
/* Waits for the private read semaphore (no longer than the port's receive
 * time-out and its recv_deadline_usec allow, when set: err_code ETIMEDOUT)
 * and takes the message from the segment: *len := header + body, copied
 * into *buf when it fits cap, else into a new block from mem's allocation
 * function (mem given) or mem_malloc_ex(env), which replaces *buf (the
 * caller frees it).  The wait looks every 100 ms whether the server can
 * still answer (ipc objects removed, the segment mapped by no other
 * process, or the server's process gone) and fails at once when it cannot
 * (err_code ECONNRESET, or the removal's error number).  1 received; 0
 * failed: those, body length -1 (*len := IPC_BODY_TOO_LONG), a total below 64 or
 * above the segment, the port marked closed while waiting (kind 3, set
 * back to 2), or no memory (err_code COMM_ERR_OUT_OF_MEMORY). */
QZ_API i32 comm_ipc_msg_recv(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u32* len, u8** buf, u32 cap);

/* ==== building blocks ================================================================ */

/* The key directory into buf (at least 257 bytes): QZ_HOME (1 to 256
 * characters) or the working directory with a trailing '/'.  1, or 0
 * when neither can be had. */
QZ_API i32 ipc_get_tok_dir(char* buf);

/* Creates a semaphore of project id proj (value 0).  With recreate 1 an
 * existing one is removed and made again.  1 or 0. */
QZ_API i32 ipc_sema_create(ipc_sema* sema, i32 proj, i32 recreate);
/* Opens an existing semaphore of project id proj.  1 or 0. */
QZ_API i32 ipc_sema_open(ipc_sema* sema, i32 proj);
/* Sets the value: 1 or 0. */
QZ_API i32 ipc_sema_set_val(ipc_sema* sema, i32 value);
/* The value, or -1 on failure. */
QZ_API i32 ipc_sema_get_val(ipc_sema* sema);
/* Waits and takes one / gives one (repeated on EINTR).  1 or 0. */
QZ_API i32 ipc_sema_p(ipc_sema* sema);
QZ_API i32 ipc_sema_v(ipc_sema* sema);
/* Removes the set and sets the key to -1: 1, or 0 when the removal fails
 * (a set already removed, or one of another user), the record unchanged. */
QZ_API i32 ipc_sema_free(ipc_sema* sema);

/* Creates a mutex of project id proj (free, value 1, set without undo, so
 * it stays free when the creating process ends); recreate as for
 * ipc_sema_create.  1 or 0. */
QZ_API i32 ipc_mutex_create(ipc_mutex* mutex, i32 proj, i32 recreate);
QZ_API i32 ipc_mutex_open(ipc_mutex* mutex, i32 proj);
/* Take (enter) and give (exit, inc) with SEM_UNDO, repeated on EINTR.  1 or 0. */
QZ_API i32 ipc_mutex_enter(ipc_mutex* mutex);
QZ_API i32 ipc_mutex_exit(ipc_mutex* mutex);
QZ_API i32 ipc_mutex_inc(ipc_mutex* mutex);
/* Nothing to release: 1. */
QZ_API i32 ipc_mutex_close(ipc_mutex* mutex);
/* Removes the set and sets the key to -1: 1, or 0 when the removal fails. */
QZ_API i32 ipc_mutex_free(ipc_mutex* mutex);

/* Creates a segment of project id proj and size bytes; recreate as for
 * ipc_sema_create.  0, or EC_CREATE_FILE_FAILED (-9728). */
QZ_API i32 ipc_info_create(ipc_info* info, i32 proj, i32 size, i32 recreate);
/* Opens an existing segment: 0 or EC_FILE_OPEN_FAILURE (-4546). */
QZ_API i32 ipc_info_open(ipc_info* info, i32 proj, i32 size);
/* Maps the segment read-write: 0 or EC_FILE_OPEN_FAILURE (-4546). */
QZ_API i32 ipc_info_attach(ipc_info* info);
/* Unmaps the segment (when attached) and clears the address.  1 or 0. */
QZ_API i32 ipc_info_detach(ipc_info* info);
/* Removes the segment and sets the key to -1: the system's result (0 or -1). */
QZ_API i32 ipc_info_remove(ipc_info* info);
/* Initialises the record: role 'S', every id and key -1, size 0. */
QZ_API void ipc_info_init(ipc_info* info);
/* Detaches when attached and clears the address. */
QZ_API void ipc_info_close_handle(ipc_info* info);
/* The server's release: detaches, removes the segment and frees both
 * semaphores (an object already removed is passed over), then initialises
 * the record. */
QZ_API void ipc_info_deinit(ipc_info* info);

/* The error hook every failure above calls: records and writes nothing. */
QZ_API void ipc_error(const char* op, const char* step, i32 number);

QZ_END_DECLS

#endif
