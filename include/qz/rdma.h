/*
 * qz/rdma.h - the RDMA transport (transport kind 5): the run-time loaded
 * verbs and connection-manager libraries, the process-wide context, the
 * connection resources, the client connect, the listeners of a host
 * program and the data transfer with its operation slots.
 *
 * Conventions of this family:
 *
 *  - Results: 1 success, 0 failure, unless said.  The operation slots
 *    (viordma_*) follow vio_ops: bytes or -1.
 *  - The libraries ("libibverbs.so", "librdmacm.so", then the ".so.1"
 *    names) are opened on the first connect or listener with the product's
 *    library search; without them every connect and listener fails after
 *    one "comm_rdma_load_libs failed" report.
 *  - A kind-5 port keeps the connection-manager id in vio.fd and its
 *    connection resources in vio.rdma; comm_port_deinit releases them.
 *  - A message goes as chunks of at most the receive-buffer size (29,696
 *    bytes by default), each one send whose immediate value is its length.
 *  - One connect thread serves every client connect; each listener has a
 *    thread of its own.  A connection is used by one thread at a time.
 *  - Across a fork the host quiesces the process-wide context: the
 *    library's fork handler does not take its mutexes, and its threads
 *    stay in the parent; a child makes no RDMA connection or listener.
 *  - Lines go to standard error or standard output through the console
 *    printer and to the event log; nothing here halts.
 */
#ifndef QZ_RDMA_H
#define QZ_RDMA_H

#include "qz/base.h"
#include "qz/comm.h"

QZ_BEGIN_DECLS

struct qzenv;
struct qzr_cm_id;
struct qzr_cm_event;
struct qzr_mr;
struct qzr_device;
struct qzr_conn_param;

/* The client settings and the defaults that replace a zero among the
 * first four values of comm_rdma_init. */
#define COMM_RDMA_MAX_SEND_WR 128
#define COMM_RDMA_MAX_RECV_WR 512
#define COMM_RDMA_CQ_MOD 100
#define COMM_RDMA_BUF_SIZE 29696
#define COMM_RDMA_MAX_INLINE 256
/* reg_err after a send buffer could not be registered. */
#define COMM_RDMA_ERR_REG 2035

/* Connection resources of one connection and a listener record (opaque). */
typedef struct comm_rdma_conn_res comm_rdma_conn_res;
typedef struct comm_rdma_listener comm_rdma_listener;
/* The 37-slot entry-point table (opaque). */
typedef struct comm_rdma_funs comm_rdma_funs;

/* ==== start, stop, libraries ========================================================== */

/* Creates the process-wide context with the five settings (when any of the
 * first four is 0 they become 128, 512, 100, 29,696; max_inline is kept),
 * or only stores the settings when it exists.  1, or 0 with
 * "comm_rdma_init: out of memory." reported.  Not thread-safe. */
QZ_API i32 comm_rdma_init(struct qzenv* env, u32 max_send_wr, u32 max_recv_wr, u32 cq_mod, u32 buf_size,
                          u32 max_inline);
/* Ends the connect thread (waits for it), destroys the connection-manager
 * channel and protection domain, frees the context and unloads the
 * libraries.  Nothing without a context.  Not thread-safe. */
QZ_API void comm_rdma_destroy(struct qzenv* env);
/* Loads both libraries and the 37 names once: 1 available, 0 not (then
 * one "comm_rdma_load_libs failed: %s" report, both libraries closed).
 * Thread-safe. */
QZ_API i32 comm_rdma_load_libs(void);
/* Closes both libraries and clears the table. */
QZ_API void comm_rdma_unload_libs(void);
/* The table (slot 0 the connection-manager handle, slot 1 the verbs
 * handle, NULL while not loaded). */
QZ_API const comm_rdma_funs* comm_rdma_funs_get(void);

/* ==== client connections ================================================================= */

/* Connects the kind-5 port to server:port_no ("" 127.0.0.1, 0 5236),
 * bound to self_ip when given, through the connect thread; waits at most
 * the port's connect time-out + 1,500 ms.  1 connected; 0 with the port in
 * kind 3 and the resources released.  Thread-safe. */
QZ_API i32 comm_rdma_server_connect_port(struct qzenv* env, comm_port* port, const char* self_ip,
                                         const char* server, u16 port_no, i32 log, u32 conn_type, u32 flags);
/* Prepares an established port: qz_net_init, the id as vio.fd and its
 * resources as vio.rdma.  1, or 0 when qz_net_init fails. */
QZ_API i32 comm_rdma_comm_port_init(struct qzr_cm_id* id, comm_port* port);
/* Releases a connection: registration, queued message objects, queue
 * pair, id, queues, channels, event and memory.  NULL is ignored. */
QZ_API void comm_rdma_free_conn_res(struct qzenv* env, comm_rdma_conn_res* conn);
/* Registers len bytes at addr on the context's protection domain with
 * local- and remote-write access: 1 with *out_mr set; 1 with *out_mr NULL
 * when no device context exists yet; 0 on failure (reported). */
QZ_API i32 comm_rdma_reg_mr(void* addr, u64 len, struct qzr_mr** out_mr);
/* Deregisters mr when a device context exists and mr is given. */
QZ_API void comm_rdma_dereg_mr(struct qzr_mr* mr);
/* The parameters of every connect and accept, in the connection manager's
 * layout: no private data, one responder resource, initiator depth 1,
 * seven retries and seven receiver-not-ready retries, everything else 0. */
QZ_API void comm_rdma_build_params(struct qzr_conn_param* param);
/* The first device of the device list, NULL when there is none or the
 * libraries are not loaded. */
QZ_API struct qzr_device* comm_rdma_get_default_dev(void);
/* 1 when the shared device context is set (read under the context
 * mutex), else 0. */
QZ_API i32 comm_rdma_context_inited(void);
/* Calls host hook 11 as i32 (*)(void) when set and returns its result;
 * 1 without it. */
QZ_API i32 comm_rdma_netsvr_reg_mr(void);

/* ==== listeners (host programs) ============================================================ */

/* Creates a listener of lsnr_type (1 to 9, see below) on host:port_no
 * (NULL host: the IPv4 wildcard): its own event channel, an id bound and
 * listening with a backlog of 10.  1 with *out set, else 0 with *out
 * NULL (reported).  Types: 1 client connections (port from os_malloc to
 * hook 4), 2 inter-instance link (hook 3), 3 to 7 assistant services
 * (hooks 7, 6, 8), 8 network server (hook 12), 9 link test (hook 13). */
QZ_API i32 comm_rdma_create_listener(struct qzenv* env, const char* host, u16 port_no, u32 lsnr_type,
                                     comm_rdma_listener** out);
/* Start "comm_rdma_listener_thread" or "comm_rdma_mal_listener_thread"
 * for the listener: 1 started, 0 not. */
QZ_API i32 comm_rdma_create_listener_thread(comm_rdma_listener* listener);
QZ_API i32 comm_rdma_create_mal_listener_thread(comm_rdma_listener* listener);
/* Asks the listener thread to end and, while it runs, waits for it in
 * 10 ms steps (it looks at the request at least once a second).  NULL is
 * ignored. */
QZ_API void comm_rdma_exit_lsnr_thread(comm_rdma_listener* listener);
/* Destroys the listener's id and channel and frees the record (after
 * comm_rdma_exit_lsnr_thread).  NULL is ignored. */
QZ_API void comm_rdma_close_listener(struct qzenv* env, comm_rdma_listener* listener);
/* One connection-manager event of a listener of lsnr_type, or of the MAL
 * listener (type 2). */
QZ_API void comm_rdma_listener_event_process(struct qzenv* env, struct qzr_cm_event* event, u32 lsnr_type);
QZ_API void comm_rdma_mal_listener_event_process(struct qzenv* env, struct qzr_cm_event* event);
/* Accepts the request id with the connection parameters; 1, or 0
 * (reported). */
QZ_API i32 comm_rdma_listener_connect_request(struct qzr_cm_id* id);
/* The port creation of each listener type for an accepted id: 1 handed to
 * the host, 0 refused or failed. */
QZ_API i32 comm_rdma_lsnr_port_create(struct qzenv* env, struct qzr_cm_id* id);
QZ_API i32 comm_rdma_lsnr_port_create_for_mal(struct qzenv* env, struct qzr_cm_id* id);
QZ_API i32 comm_rdma_lsnr_port_create_for_ap(struct qzenv* env, struct qzr_cm_id* id, u32 lsnr_type);
QZ_API i32 comm_rdma_lsnr_port_create_for_netsvr(struct qzenv* env, struct qzr_cm_id* id);
QZ_API i32 comm_rdma_lsnr_port_create_for_mlnk_test(struct qzenv* env, struct qzr_cm_id* id);

/* ==== data transfer and operation slots ===================================================== */

/* The operation slots of kind 5 (vio_ops).  recv hands out at most len
 * bytes of the next chunk (the rest stays for the next call) and waits
 * for one, honouring the receive time-out of settimeout (errno EAGAIN when
 * it passes); send sends len bytes as chunks and returns len or -1; peek
 * returns 1; the option setters return 0; peer_addr gives the id's
 * destination (1 without an id); close detaches the id, sets kind 3 and
 * disconnects; settimeout keeps the time-out (which 0 receive, 1 send);
 * free does nothing. */
QZ_API i32 viordma_error(vio_obj* vio);
QZ_API i32 viordma_recv(vio_obj* vio, u8* buf, u32 len);
QZ_API i32 viordma_recv_with_offset(vio_obj* vio, u8* buf, u32 len);
QZ_API i32 viordma_peek(vio_obj* vio, u8* buf, u32 len);
QZ_API i32 viordma_send(vio_obj* vio, const u8* buf, u32 len);
QZ_API i32 viordma_setkeepalive(vio_obj* vio, i32 on);
QZ_API i32 viordma_setnodelay(vio_obj* vio);
QZ_API i32 viordma_reset_linger(vio_obj* vio);
QZ_API i32 viordma_peer_addr(vio_obj* vio, char* text, u16* port, i32 with_mac);
QZ_API i32 viordma_close(vio_obj* vio);
QZ_API i32 viordma_settimeout(vio_obj* vio, i32 which, u32 ms);
QZ_API void viordma_free(vio_obj* vio);

/* Presets the port's send registration, message object, release kind and
 * memory environment; the reset clears them. */
QZ_API void comm_rdma_send_mr_set(struct qzenv* env, comm_port* port, struct qzr_mr* mr, void* obj, u8 kind);
QZ_API void comm_rdma_send_mr_reset(comm_port* port);

/* One chunk: on a client connection (cq_mod below 2) a signalled send,
 * its completion awaited and due objects released; otherwise the batched
 * unsignalled form.  1, or 0. */
QZ_API i32 comm_rdma_post_send(struct qzenv* env, comm_rdma_conn_res* conn, struct qzr_mr* mr, const u8* addr,
                               u32 len, void* obj, u8 kind);
/* One send-with-immediate work request (immediate = len); 1 or 0. */
QZ_API i32 comm_rdma_post_send_low(comm_rdma_conn_res* conn, struct qzr_mr* mr, const u8* addr, u32 len,
                                   i32 signalled);
/* Waits for one send completion: 1, or 0 on a failed call or status. */
QZ_API i32 comm_rdma_ack_wait(comm_rdma_conn_res* conn);
/* On a batched connection, the wait above when the send queue would
 * otherwise overflow; 1, or 0. */
QZ_API i32 comm_rdma_ack_wait_if_necessary(struct qzenv* env, comm_rdma_conn_res* conn);
/* Queues obj with its release kind for the send at send_seq. */
QZ_API void comm_rdma_msg_obj_reg(comm_rdma_conn_res* conn, void* obj, u8 kind);
/* Releases cq_mod queued objects from send_seq on (kind 1 to hook 5,
 * kind 2 to hook 10). */
QZ_API void comm_rdma_msg_obj_unreg(struct qzenv* env, comm_rdma_conn_res* conn);
/* Posts one receive of len bytes at addr with work-request id wr_id. */
QZ_API i32 comm_rdma_post_recv(void* qp, struct qzr_mr* mr, u8* addr, u32 len, u64 wr_id);
/* Waits up to 1,000 ms for receive completions and records them in the
 * slots: 1 (also on a time-out), 0 on a failed call or completion. */
QZ_API i32 comm_rdma_post_recv_wait(comm_rdma_conn_res* conn);

QZ_END_DECLS

#endif
