/*
 * qz/vioudp.h - the reliable UDP transport (transport kind 4): messages cut
 * into 499-byte blocks, one block per datagram behind a 13-byte header,
 * acknowledged block by block (single mode, stop-and-wait) or through a
 * sliding window with selective acknowledgement (multi mode); the connect
 * handshake; and the process-wide keep-alive list with its thread.
 *
 * Conventions of this family:
 *
 *  - Results.  Operations on a port return 1 for success and 0 for failure
 *    and leave the failure in the owning comm_port's err_code and err_text
 *    (a system error number, COMM_ERR_MSG_TOO_LONG 2019 or
 *    COMM_ERR_OUT_OF_MEMORY 2008).  A DISCONN from the peer fails without
 *    recording anything.  Each declaration names its exceptions.
 *  - Datagrams.  Multi-byte fields are little-endian.  Every receiving path
 *    checks a datagram's length before it reads a field; one that is too
 *    short for its type, or a DATA block that does not fit the message it
 *    names, is dropped like a block outside the window.  A block is taken
 *    (or, by a send, taken for the start of the reply) only within the
 *    window its sender may have out: the next block in single mode, in
 *    multi mode the port's window of blocks from the first block still
 *    missing.
 *  - Ports.  The vioudp_port record lives in vio_obj.udp of a port that is
 *    part of a comm_port; it is freed by comm_port_deinit.  A port is used
 *    by one thread at a time; while it sits in the keep-alive list only the
 *    keep-alive thread touches its socket.
 *  - Time.  Waits are in whole seconds of the retransmission estimator
 *    (3..10); ticks are the millisecond tick count of qz_get_tick_count.
 *    Only progress of the transfer (a block taken or acknowledged, the
 *    peer showing it holds the message, a reset that restarts the
 *    numbering) starts a wait anew and clears the count of time-outs the
 *    retry rule is asked with; other datagrams leave the wait running.  A
 *    port's receive deadline (comm_port.recv_deadline_usec), when set,
 *    cuts every wait of a send or receive and then fails it with
 *    ETIMEDOUT.
 *  - Nothing here halts, except vioudp_enter as the OS-layer mutex does.
 */
#ifndef QZ_VIOUDP_H
#define QZ_VIOUDP_H

#include "qz/base.h"
#include "qz/comm.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

struct qzenv;

/* ==== datagram formats ============================================================== */

/* Datagram types (byte 0). */
#define VIOUDP_DATA 0
#define VIOUDP_ACK 1
#define VIOUDP_DETECT 2
#define VIOUDP_ACK_DETECT 3
#define VIOUDP_DISCONN 4
#define VIOUDP_RESET 5
#define VIOUDP_ACK_RESET 6

#define VIOUDP_HDR_SIZE 13          /* type, seq at 1, tc at 5, len at 9 */
#define VIOUDP_CTL_SIZE 9           /* type, seq, tc */
#define VIOUDP_BLOCK 499            /* bytes of a message per DATA */
#define VIOUDP_DGRAM_MAX 512        /* largest datagram on a connection */
#define VIOUDP_FLAGS 128            /* window flags: blocks in one window at most */
#define VIOUDP_ACK_MULTI_MIN 14     /* a multi-mode ACK: 13 + count bytes */
#define VIOUDP_END_SEQ_MAX 0xffef953fu /* highest end of a multi-mode message */
#define VIOUDP_SEQ_SPAN 1075904u    /* sequence numbers that still count as ahead */
#define VIOUDP_MSG_MAX 0x20000000u  /* largest message */
#define VIOUDP_CONN_TAG 0x07010547u /* protocol tag of the connect request (offset 6) */
#define VIOUDP_REQ_SIZE 64          /* connect request */
#define VIOUDP_RES_SIZE 67          /* connect reply */
#define VIOUDP_AREA_SIZE (VIOUDP_FLAGS * VIOUDP_BLOCK) /* a receiver's reassembly area */

/* Settings and their bounds. */
#define VIOUDP_MODE_SINGLE 1
#define VIOUDP_MODE_MULTI 2
#define VIOUDP_IDLE_MIN 5
#define VIOUDP_IDLE_MAX 60
#define VIOUDP_IDLE_DEFAULT 15
#define VIOUDP_WINDOW_MIN 4
#define VIOUDP_WINDOW_MAX 32
#define VIOUDP_WINDOW_DEFAULT 8
#define VIOUDP_DEFAULT_PORT 5236

/* ==== records ======================================================================= */

/* Round-trip estimator, in seconds. */
typedef struct vioudp_rtt {
  double rtt;
  double srtt;
  double rttvar;
  double rto;
} vioudp_rtt;

typedef struct vioudp_port vioudp_port;

/* The process-wide keep-alive state.  role 1 client, 0 server;
 * thread_state 0 not started, 1 running, 2 stop asked, 3 stopped. */
typedef struct vioudp_sys {
  u8 role;
  u8 thread_state;
  u8 waiting; /* 1 while the thread waits for a listing (the list was empty
                 at its last look): only then does a listing set the event */
  os_mutex2 mutex;
  os_event2 event;
  i32 count;
  vioudp_port* head;
  vioudp_port* tail;
} vioudp_sys;

/* The reliable-UDP state of one port.  area: the reassembly area of a
 * multi-mode receive (VIOUDP_AREA_SIZE bytes, allocated with the record,
 * followed by the datagrams read from the socket and not yet taken). */
struct vioudp_port {
  vioudp_sys* sys;
  char log_name[COMM_NAME_SIZE];
  i32 log_fd;                 /* -1 none */
  u32 trace;
  vio_obj* vio;
  u8 listed;
  u32 detect_send_tc;
  u32 detect_ack_tc;
  u8 mode;
  u8 max_idle_s;
  u8 btu_count;
  u32 seq;
  vioudp_rtt rtt;
  u32 saved_len;
  u8 saved[VIOUDP_DGRAM_MAX];
  vioudp_port* prev;
  vioudp_port* next;
  u8* area;
};

/* A block window of one transfer.  Block base + k has its flag at
 * start + k; a set flag is acknowledged (sending) or received. */
typedef struct vioudp_env {
  vioudp_port* port;
  u8 sending;
  u8 start;
  u8 last;
  u32 base;
  u8 flags[VIOUDP_FLAGS];
} vioudp_env;

/* The cursor of a multi-mode send.  mode: 1 no-wait, 2 wait, 0 all
 * outstanding blocks acknowledged. */
typedef struct vioudp_send_state {
  vioudp_env* env;
  u32 ahead;
  u8 mode;
  u8 tries;
  u8 done;
  u32 start_seq;
  u32 end_seq;
  u32 cur;
  u32 last_flag;
} vioudp_send_state;

/* ==== formats and helpers =========================================================== */

/* Header writers: vioudp_init_hdr writes type, seq and tc and returns 9;
 * vioudp_init_send writes seq and the block after byte 13 (type, tc and
 * len already there) and returns 13 + blen; vioudp_init_disconn writes a
 * DISCONN (9 bytes, seq and tc 0) and returns 9.  buf holds at least the
 * bytes written. */
QZ_API u32 vioudp_init_hdr(u8* buf, u8 type, u32 seq, u32 tc);
QZ_API u32 vioudp_init_send(const u8* block, u32 blen, u32 seq, u8* dgram);
QZ_API u32 vioudp_init_disconn(u8* buf);
/* Field accessors at offsets 0, 1, 5 and 9; the getters require 1, 5, 9
 * or 13 readable bytes (receiving paths check the length first). */
QZ_API void vioudp_hdr_set_type(u8* buf, u8 type);
QZ_API u8 vioudp_hdr_get_type(const u8* buf);
QZ_API void vioudp_hdr_set_seq(u8* buf, u32 seq);
QZ_API u32 vioudp_hdr_get_seq(const u8* buf);
QZ_API void vioudp_hdr_set_tc(u8* buf, u32 tc);
QZ_API u32 vioudp_hdr_get_tc(const u8* buf);
QZ_API void vioudp_hdr_set_len(u8* buf, u32 len);
QZ_API u32 vioudp_hdr_get_len(const u8* buf);
/* The trace name of a type ("#DATA" .. "#ACK_RESET"), "#UNKNOWN" else. */
QZ_API const char* vioudp_get_msg_type(u32 type);

/* Checks a connect request of len bytes: at least 64 bytes, the tag at 6,
 * a non-zero mode, idle 5..60, window 4..32.  Copies the three values out
 * when the request is long enough to hold them, even when a check fails.
 * 0 or -1. */
QZ_API i32 vioudp_parse_req_conn(const u8* req, u32 len, u8* out_mode, u8* out_idle, u8* out_window);
/* Writes the 67-byte reply into buf (len bytes, at least 67): result i32 at
 * 10, mode, idle, window at 64..66.  Returns 67, or 0 when len is short. */
QZ_API u32 vioudp_build_res_conn(u8* buf, u32 len, u8 mode, u8 idle, u8 window, i32 result);
/* Checks a connect reply of len bytes: -1 when shorter than 67, a mode 0,
 * an idle outside 5..60 or a window outside 4..32; the negative result
 * when the server refused; else 0 with the three values written. */
QZ_API i32 vioudp_parse_res_conn(const u8* reply, u32 len, u8* out_mode, u8* out_idle, u8* out_window);

/* Round-trip estimator: rtt_minmax bounds x to 3..10; rtt_init sets 0, 0,
 * 0.75, 3; rtt_start bounds rto and returns the wait in whole seconds;
 * rtt_stop measures from send_tc to now and smooths (gains 1/8, 1/4, rto =
 * srtt + 4 rttvar); rtt_backup doubles rto up to 10. */
QZ_API double rtt_minmax(double x);
QZ_API void rtt_init(vioudp_rtt* rtt);
QZ_API i32 rtt_start(vioudp_rtt* rtt);
QZ_API void rtt_stop(vioudp_rtt* rtt, u32 send_tc);
QZ_API void rtt_backup(vioudp_rtt* rtt);

/* The retry decision after a time-out (err 0) or a failed read (err the
 * errno): 1 retry, 0 give up.  Without an idle reference (idle_tc
 * 0xffffffff) up to four time-outs since the transfer last progressed
 * (tries) are retried; with one, as long as max_idle_s seconds have not
 * passed since idle_tc. */
QZ_API i32 vioudp_err_need_retry(vioudp_port* uport, i32 tries, u32 idle_tc);
/* Records a failure in the owning port: code non-zero as "qz err_code: %d",
 * 0 as errno with "socket err_code: %d"; traces file and line.  Returns 0. */
QZ_API i32 vioudp_set_last_err(comm_port* port, const char* file, i32 line, i32 code);
/* One formatted trace line (at most 1,023 bytes); nothing when log_fd < 0. */
QZ_API void vioudp_print(i32 log_fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* The port (host order) of an IPv4 or IPv6 socket address, else 0. */
QZ_API u16 vioudp_get_port(const void* sockaddr);
/* Waits for one datagram for seconds and ms: 1 time-out, -2 poll error,
 * hang-up or a read of 0 bytes, -1 failed read (errno kept), 0 one datagram
 * of at most 512 bytes read into buf (512 bytes) with its length. */
QZ_API i32 vioudp_do_poll(vio_obj* vio, i32 seconds, i32 ms, u8* buf, u32* out_len);
/* Sends ACK_DETECT(seq, tc): 1, or 0 with the error recorded. */
QZ_API i32 vioudp_resp_detect(comm_port* port, u32 seq, u32 tc);

/* Trace log: vioudp_logfile_create opens a new file (never an existing
 * one, mode 0600) named by role, time, tick and record address in the
 * working directory, else leaves log_fd -1; vioudp_logfile_flush flushes
 * on the side named by sending (client when 1, server when 0) and starts
 * the file again past 2 MiB; vioudp_logfile_close closes it. */
QZ_API void vioudp_logfile_create(vioudp_port* uport);
QZ_API void vioudp_logfile_flush(vioudp_port* uport, i32 sending);
QZ_API void vioudp_logfile_close(vioudp_port* uport);
/* Traces the socket's own port and the peer; 1, or 0 when either cannot
 * be read. */
QZ_API i32 vioudp_addr_info(comm_port* port);

/* ==== ports ========================================================================= */

/* Allocates the port's record (with its reassembly area) from env and
 * links it into vio.udp; stores the settings; opens the trace log when
 * trace is non-zero.  1, or 0 when the allocation fails (err_code 2008 in
 * the owning port). */
QZ_API i32 vioudp_udp_create(struct qzenv* env, vio_obj* vio, vioudp_sys* sys, u32 trace, u8 mode, u8 max_idle_s,
                             u8 btu_count);
/* Connects a kind-4 port: "" means 127.0.0.1, port 0 means 5236; sends the
 * request, waits for the reply (accepted only from the request's IP
 * address, any port; the port's wake_fd ends the wait at once and the
 * connect), checks it, connects to its sender.  1 connected, 0
 * failed (error recorded, socket closed).  The port must have its record. */
QZ_API i32 vioudp_connect_server(struct qzenv* env, comm_port* port, const char* host, u16 port_no,
                                 comm_zid_adapt* zid);
/* Sends one DISCONN (result not checked), unlists the port (taking the
 * list mutex when lock is 1) and closes the trace log.  NULL record:
 * nothing. */
QZ_API void vioudp_udp_destroy(vio_obj* vio, i32 lock);
/* The option setters of a reliable-UDP port's operation table: keep-alive,
 * no-delay and linger mean nothing on a datagram socket, so each does
 * nothing and returns 0. */
QZ_API i32 vioudp_setkeepalive(vio_obj* vio, i32 on);
QZ_API i32 vioudp_setnodelay(vio_obj* vio);
QZ_API i32 vioudp_reset_linger(vio_obj* vio);
/* One whole message by the port's mode: 1 sent, 0 failed. */
QZ_API i32 vioudp_msg_send(comm_port* port, const u8* buf, u32 len);
/* One whole message by the port's mode into *inout_buf (cap bytes); a
 * longer one gets a buffer from env's facade (mem_malloc_ex) stored into
 * *inout_buf, which the caller then owns and frees with mem_free (the
 * buffer it passed stays the caller's too).  1 with *out_len, or 0 (2019
 * above 0x20000000 bytes, 2008 no memory). */
QZ_API i32 vioudp_msg_recv(struct qzenv* env, comm_port* port, u32* out_len, u8** inout_buf, u32 cap);
/* Whether the next message has begun to arrive, without waiting: 0 when a
 * receive would act on what came at once (the first block kept by the
 * send, a block of the message in the inbox or on the socket, in multi
 * mode a reset before it; the peer's disconnect, an empty datagram or a
 * socket error); 100 when nothing of it has come.  A side that waits for
 * the next message asks this before it waits on the socket: the last
 * transfer may already hold that message's first block, which the socket
 * no longer shows.  Datagrams the receive would pass over are taken off
 * the socket on the way, a probe of the peer answered as the receive
 * answers it; the rest stay for the receive.  EC_CONNECTION_EXCEPTION for
 * a port without reliable-UDP state or socket, marked closed, or when a
 * probe's answer cannot be sent.  Looks at most at 128 datagrams a call
 * (then 100). */
QZ_API i32 vioudp_msg_ready(comm_port* port);

/* ==== sending ======================================================================== */

/* Stop-and-wait and window sends of one message: 1 delivered (or the peer
 * showed it holds it), 0 failed. */
QZ_API i32 vioudp_send_single(comm_port* port, const u8* msg, u32 len);
QZ_API i32 vioudp_send_multi(comm_port* port, const u8* msg, u32 len);
/* Window operations (indexes u8): the blocks after the first; compaction to
 * index 0; a slide by n; an empty window at the next block; one more block
 * (returns last - start). */
QZ_API u8 vioudp_get_last_block(vioudp_env* env);
QZ_API void vioudp_move_start(vioudp_env* env);
QZ_API void vioudp_move_start_by_offset(vioudp_env* env, u32 n);
QZ_API void vioudp_move_last_to_next(vioudp_env* env);
QZ_API u8 vioudp_send_end_move_next(vioudp_env* env);
/* A fresh window and cursor at seq. */
QZ_API void vioudp_send_init(vioudp_env* env, vioudp_port* uport, u32 seq, vioudp_send_state* state);
/* Classifies one datagram of dlen bytes received while sending: 0 nothing
 * decisive, 1 progress, 2 the message needs no more sending, 3 failure. */
QZ_API i32 vioudp_ack_send(comm_port* port, vioudp_send_state* state, const u8* dgram, u32 dlen);
/* Applies a checked multi-mode ACK (first, count and distances read from
 * ack, acklen bytes): 0, 1 or 2 as vioudp_ack_send. */
QZ_API i32 vioudp_adjust_send(vioudp_send_state* state, vioudp_port* uport, const u8* ack, u32 acklen, u32 seq);
/* Slides the send window by n acknowledged blocks. */
QZ_API void vioudp_adjust_send_start(vioudp_port* uport, vioudp_env* env, vioudp_send_state* state, u32 n);
/* Chooses the next block to send or wait for. */
QZ_API void vioudp_adjust_send_mode(vioudp_send_state* state, vioudp_port* uport);
/* The no-wait and wait rounds of a multi-mode send: 1 go on, 0 failed. */
QZ_API i32 vioudp_send_nowait(comm_port* port, vioudp_send_state* state, u8* buf);
QZ_API i32 vioudp_send_wait(comm_port* port, vioudp_send_state* state, u8* buf);
/* The RESET exchange that restarts numbering at 0: 1, or 0 failed. */
QZ_API i32 vioudp_req_reset_seq(comm_port* port, vioudp_send_state* state, u32 nblocks);

/* ==== receiving ====================================================================== */

QZ_API i32 vioudp_recv_single(struct qzenv* env, comm_port* port, u32* out_len, u8** inout_buf, u32 cap);
QZ_API i32 vioudp_recv_multi(struct qzenv* env, comm_port* port, u32* out_len, u8** inout_buf, u32 cap);
/* The message buffer for len bytes: 2019 above 0x20000000, the caller's
 * when it holds len, else a new one from env's facade stored into
 * *inout_buf, the caller's to free with mem_free (2008 when refused).  1
 * or 0. */
QZ_API i32 vioudp_alloc_recvbuf(struct qzenv* env, comm_port* port, u8** inout_buf, u32 cap, u32 len);
/* The rest of a single-mode message after its first block: 1 or 0. */
QZ_API i32 vioudp_recv_more(comm_port* port, u8* buf, u32 total, u32 got, u32 seq, u32 tc);
/* The first block of a multi-mode receive from a datagram kept by the
 * preceding send: the message buffer, the block stored, the pending
 * acknowledgement built (and sent when the message is complete).  1
 * complete, 0 more to come, -1 failed (error recorded). */
QZ_API i32 vioudp_recv_first(struct qzenv* env, comm_port* port, vioudp_env* w, u8* area, const u8* dgram, u32 dlen,
                             u8** inout_buf, u32 cap, u32* total, u8* ack, i32* acklen, u32* copied);
/* Stores a received block (dlen - 13 bytes) in the window and area: 1 new,
 * 0 duplicate or out of reach. */
QZ_API i32 vioudp_adjust_recv(vioudp_env* env, u8* area, const u8* dgram, u32 dlen, u32 seq);
/* Builds the multi-mode ACK for block seq into ack (512 bytes) from the
 * window's missing blocks; returns its length (13 + count). */
QZ_API u32 vioudp_init_ack_multi(vioudp_env* env, u8* ack, u32 seq, u32 tc);
/* Copies in-order blocks to msgbuf: 1 when the message is complete. */
QZ_API i32 vioudp_flush_msg(vioudp_env* env, u8* area, u8* msgbuf, u32 total, u32* copied);
/* Makes the pending acknowledgement ACK_RESET(seq) and restarts numbering. */
QZ_API void vioudp_resp_reset_seq(vioudp_env* env, vioudp_port* uport, u32 seq, u8* ack, i32* acklen);

/* ==== keep-alive ===================================================================== */

/* The process-wide state: role, empty list, mutex and event.  1, or 0 when
 * the mutex or event cannot be made. */
QZ_API i32 vioudp_init_sys(vioudp_sys* sys, u8 role);
/* Stops the thread when it runs: asks it to stop and waits up to 3,000 ms
 * for it to end; then frees mutex and event (left in place when the thread
 * did not end in time). */
QZ_API void vioudp_deinit_sys(vioudp_sys* sys);
/* The list mutex (vioudp_enter halts as os_mutex2_enter does). */
QZ_API void vioudp_enter(vioudp_sys* sys);
QZ_API void vioudp_leave(vioudp_sys* sys);
/* Starts the keep-alive thread once: 1 running (now or before), 0 the
 * thread could not start. */
QZ_API i32 vioudp_detect_thread_create(vioudp_sys* sys);
/* Lists the port (once) with fresh probe ticks and wakes the thread. */
QZ_API void vioudp_add_detect(vio_obj* vio);
/* Unlists the port; lock 1 takes the mutex, 0 means the caller holds it. */
QZ_API void vioudp_remove_detect(vio_obj* vio, i32 lock);
/* The thread's body (argument: the vioudp_sys). */
QZ_API void* vioudp_detect_thread(void* sys);
/* One reading pass over the list from first (mutex held); buf 512 bytes. */
QZ_API void vioudp_detect_thread_poll(vioudp_port* first, u8* buf);

QZ_END_DECLS

#endif
