/*
 * qz/comm.h - the network transport: the communication port with its
 * transports behind one operation table, message framing (compression,
 * encryption with a digest, check byte or CRC-32 trailer), TCP and
 * Unix-socket connects, the socket transfer rules, the host's own
 * addresses and IPv6 zone ids, address text, and the TLS client over a
 * run-time loaded libssl.
 *
 * Conventions of this family (they differ from qz/base.h's defaults):
 *
 *  - Results.  Port, socket and transfer operations return 1 for success
 *    and 0 for failure and leave the failure in the port's err_code (a
 *    system error number, or a client code COMM_ERR_*) and err_text.  The
 *    message level (comm_msg_*) returns 0 or a negative catalogue code:
 *    EC_CONNECTION_EXCEPTION (-6007) when the transport failed or the port
 *    is closed, EC_MESSAGE_COMPRESS_ERROR (-6009), EC_FAIL_TO_ENCRYPT
 *    (-6148), EC_MESSAGE_DECOMPRESS_ERROR (-6008), EC_MESSAGE_DECRYPT_ERROR
 *    (-6153), EC_COMMUNICATION_TIMED_OUT (-6029), and -1 for a transport
 *    kind that does not exist.  Address-text predicates return 1 (yes) or
 *    0 (no).  Each declaration names its exceptions.
 *  - Messages.  A message is a 64-byte little-endian header followed by
 *    its body: the command is the u16 at 4, the body length the u32 at 6,
 *    the compressed flag the u8 at 18 and the check byte the u8 at 19.  A
 *    body is at most COMM_MSG_MAX_BODY bytes.
 *  - Memory.  Every operation that allocates takes the caller's memory
 *    environment (`struct qzenv *env`, NULL allowed in the client) first.
 *    The port's work buffers belong to the port until comm_port_deinit.
 *  - Threads.  A port is used by one thread at a time (the caller
 *    serialises).  The process-wide zone-id record and the local address
 *    list have their own mutexes; comm_init / comm_destroy and the TLS
 *    library start and stop are not thread-safe.
 *  - Descriptors.  Every socket, pipe, event counter and file this family
 *    makes, the ones a port keeps and the ones handed to the caller
 *    (accepted and listening sockets, UDP ports, the serial device), is
 *    close-on-exec from its creation: a program the host forks and execs
 *    inherits none of them.  The one exception is comm_lsnr_create_sock
 *    with cloexec 0.
 *  - A transport kind this build does not carry fails cleanly: its
 *    connect returns 0 and its message calls -6007, with err_text saying
 *    the transport is not available.
 *  - Console lines ("warning: ..." and the TLS start-up lines) go through
 *    the console printer, which drops them unless console printing is
 *    enabled; event-log lines are written only when a host enabled the
 *    event log.  No secret (key, pass phrase, message body) is logged.
 */
#ifndef QZ_COMM_H
#define QZ_COMM_H

#include "qz/base.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj;

/* A zone-id adaptation record (opaque: it carries a mutex).  Thread-safe.
 * The library's fork handler takes the mutex of the process-wide record
 * (comm_init's) before the process forks and gives it back on both sides;
 * the mutex of a record the host makes for itself is the host's to
 * quiesce across a fork. */
typedef struct comm_zid_adapt comm_zid_adapt;

/* ==== kinds, sizes and codes ======================================================= */

/* Transport kinds (vio_obj.kind). */
#define VIO_KIND_TCP 0
#define VIO_KIND_TLS 1    /* TLS or TLCP over TCP */
#define VIO_KIND_IPC 2    /* System V IPC (qz/ipc.h) */
#define VIO_KIND_CLOSED 3 /* the socket was closed */
#define VIO_KIND_UDP 4    /* reliable UDP (qz/vioudp.h) */
#define VIO_KIND_RDMA 5   /* RDMA (qz/rdma.h) */
#define VIO_KIND_UNIX 6   /* Unix-domain socket */
#define VIO_KIND_GMTLS 7  /* GM-TLS over TCP (qz/gmssl.h) */
#define VIO_KIND_MAX 7

/* Secure-transport kinds of the STARTUP reply. */
#define VIO_SSL_NONE 0
#define VIO_SSL_MUTUAL 1      /* client and server certificates */
#define VIO_SSL_HANDSHAKE 2   /* a handshake, then the plain socket */
#define VIO_SSL_GMTLS 3
#define VIO_SSL_NO_CERT 4     /* no certificates, no verification */
#define VIO_SSL_SERVER_CA 5   /* the server verified against a CA file */
#define VIO_SSL_TLCP 6

#define COMM_MSG_HDR_SIZE 64u
#define COMM_MSG_MAX 0x20000000u                         /* a whole message */
#define COMM_MSG_MAX_BODY (COMM_MSG_MAX - COMM_MSG_HDR_SIZE) /* a body */
#define COMM_MSG_RECV_CAP 0x8000u   /* the client's inline receive area */
#define COMM_MSG_CRC_LEN 4u         /* CRC-32 trailer */
#define COMM_PORT_TAG 80u           /* comm_port.tag after initialisation */
#define COMM_DEFAULT_PORT 5236
#define COMM_DEFAULT_CONNECT_TIMEOUT_MS 5000u
#define COMM_NAME_SIZE 129          /* host, zone-id and address slots */
#define COMM_IP_TEXT_SIZE 65        /* binary-to-text address output */
#define COMM_PEER_IP_SIZE 193
#define COMM_MAC_SIZE 65
#define COMM_ERR_TEXT_SIZE 512
#define COMM_ZID_MAX 20             /* zone ids of one record */
#define COMM_IP6_FMT_SIZE 160       /* output of simple_format_ipv6_str */
#define COMM_CFG_ITEM_SIZE 257      /* one host:port item of a configuration list */

/* Header offsets. */
#define COMM_HDR_CMD 4
#define COMM_HDR_LEN 6
#define COMM_HDR_CPR 18
#define COMM_HDR_CHECK 19

/* Integrity modes (comm_port.integrity_mode). */
#define COMM_CHECK_BYTE 0
#define COMM_CHECK_CRC 1
#define COMM_CHECK_BYTE_THEN_CRC 2

/* Compression modes and algorithms (comm_port.cpr_mode, cpr_alg). */
#define COMM_CPR_OFF 0
#define COMM_CPR_ALL 1
#define COMM_CPR_LARGE_REMOTE 2
#define COMM_CPR_LARGE 8192u  /* mode 2 compresses messages above this */
#define COMM_CPR_ZLIB 0
#define COMM_CPR_SNAPPY 1
#define COMM_CPR_NONE 255

/* comm_msg_try_cpr: the message goes on uncompressed. */
#define COMM_NOT_COMPRESSED 100

/* Bit of qzenv.flags by which a host switches message compression off. */
#define COMM_ENV_NO_MSG_CPR 0x1000000000000000ull

/* Client codes in err_code (the transport's own table, not catalogue
 * codes): the failed connect and receive causes. */
#define COMM_ERR_UNKNOWN 2000
#define COMM_ERR_UNIX_SOCKET 2001   /* "Can't create UNIX socket (%d)" */
#define COMM_ERR_UNIX_CONNECT 2002  /* text of a failed Unix-socket connect */
#define COMM_ERR_CONNECT 2003       /* "Can't connect to QZ server on '%-.100s' port(%d) errno(%d)" */
#define COMM_ERR_TCP_SOCKET 2004    /* "Can't create TCP/IP socket (%d)" */
#define COMM_ERR_NOT_AVAILABLE 2005 /* a transport kind this build does not carry */
#define COMM_ERR_OUT_OF_MEMORY 2008 /* a grown receive buffer could not be had, and the
                                     * rest of the message could not be read either */
#define COMM_ERR_MSG_DROPPED 2009   /* a grown receive buffer could not be had: the
                                     * message was read whole and dropped */
#define COMM_ERR_MSG_TOO_LONG 2019  /* "msg too long to %u" */

/* TLS client start-up codes (the code cell of vio_ssl_*_startup). */
#define VIO_SSL_ERR_NOT_INIT 2021
#define VIO_SSL_ERR_NO_CA 2022
#define VIO_SSL_ERR_NO_CERT 2023
#define VIO_SSL_ERR_USER_CN 2024
#define VIO_SSL_ERR_NO_KEY 2025
#define VIO_SSL_ERR_CTX 2026
#define VIO_SSL_ERR_CA_LOAD 2027
#define VIO_SSL_ERR_CHAIN 2028
#define VIO_SSL_ERR_PRIVATE_KEY 2029
#define VIO_SSL_ERR_KEY_MISMATCH 2030
#define VIO_SSL_ERR_KIND_REFUSED 2031 /* an unprotected kind without SSL_VERIFY=0 */

/* ==== transport object and port =================================================== */

typedef struct vio_obj vio_obj;
typedef struct vio_ops vio_ops;
typedef struct comm_port comm_port;

/* The operation table of a transport; every slot takes the object first.
 * Lengths are at most COMM_MSG_MAX. */
struct vio_ops {
  i32 (*vio_errno)(vio_obj* vio);                     /* the last error number */
  i32 (*recv)(vio_obj* vio, u8* buf, u32 len);        /* bytes, 0 peer closed, -1 */
  i32 (*peek)(vio_obj* vio, u8* buf, u32 len);        /* bytes waiting (no wait), -1 */
  i32 (*send)(vio_obj* vio, const u8* buf, u32 len);  /* bytes written, -1 */
  i32 (*setkeepalive)(vio_obj* vio, i32 on);          /* 0, -1 */
  i32 (*setnodelay)(vio_obj* vio);                    /* 0, -1 */
  i32 (*peer_addr)(vio_obj* vio, char* text, u16* port, i32 with_mac); /* 0, 1 failure */
  i32 (*close)(vio_obj* vio);                         /* 0, -1 */
  i32 (*settimeout)(vio_obj* vio, i32 which, u32 ms); /* 0 (failures are logged) */
  void (*free)(vio_obj* vio);
  i32 (*reset_linger)(vio_obj* vio);                  /* 0, -1 */
};

/* Socket-address storage (the system's 128 bytes). */
typedef union vio_sockaddr {
  u8 bytes[128];
  u64 align;
} vio_sockaddr;

/* The transport object of a port.  Fields in the interface's order. */
struct vio_obj {
  i64 fd;                       /* socket descriptor, 0 none */
  i64 fd_copy;                  /* the same value */
  vio_sockaddr peer_sa;         /* filled by peer_addr */
  void* udp;                    /* reliable-UDP state (kind 4), NULL */
  char peer_ip[COMM_PEER_IP_SIZE];
  char mac[COMM_MAC_SIZE];      /* "%.2X:...": the interface that reaches the peer */
  u32 local;                    /* 1: the peer is on this host */
  i32 kind;                     /* VIO_KIND_* */
  void* rdma;                   /* RDMA connection resources (kind 5) */
  void* rdma_send_reg;
  void* rdma_release_msg;
  u8 rdma_release_kind;
  void* rdma_env;
  i32 kind_copy;                /* written with kind */
  vio_ops ops;
  void* tls_conn;               /* TLS connection handle (kind 1), NULL */
  void* gmtls_conn;
  i32 gmtls_client;
  i32 proxy_state;              /* accepted ports: 0, 1 PROXY header may lead, 2 handled */
  char* proxy_ip;               /* from a PROXY header, env memory, or NULL */
  i32 reserved;
  u32 rcv_timeout_ms;           /* last receive time-out set, 0 none */
  u32 snd_timeout_ms;           /* last send time-out set, 0 none */
};

/* The communication port of one connection.  The client core may place it
 * at the start of a larger record of its own.  Fields in the interface's
 * order. */
struct comm_port {
  u8 tag;                       /* COMM_PORT_TAG after initialisation */
  vio_obj vio;
  u32 connect_timeout_ms;       /* 5000 after initialisation */
  u32 xfer_send_timeout_ms;     /* one-shot transfer time-outs; 0 none */
  u32 xfer_recv_timeout_ms;
  char err_text[COMM_ERR_TEXT_SIZE];
  i32 err_code;                 /* system error number or COMM_ERR_* */
  char peer_host[COMM_NAME_SIZE]; /* host of the last connect, with "%zone" */
  u16 peer_port;
  u32 ack_timeout_s;            /* TCP acknowledgement time-out, 0 none */
  i32 cipher_id;                /* message cipher, -1 none */
  i32 digest_id;                /* message digest, -1 none */
  u32 digest_len;
  u32 reserved1;
  u8 kx_area[128];              /* key-exchange state (STARTUP) */
  u8 session_key[64];           /* the key given to the cipher engine */
  void* crypto_session;         /* plug-in session; used instead of session_key */
  i32 encrypt_login_fields;     /* STARTUP flags */
  i32 user_name_clear;
  u8* crypt_buf;                /* encryption work buffer and its capacity */
  u32 crypt_buf_cap;
  void* ipc;                    /* IPC record (kind 2) */
  u8 integrity_mode;            /* COMM_CHECK_* */
  u16 cpr_mode;                 /* COMM_CPR_OFF / _ALL / _LARGE_REMOTE */
  u8 cpr_alg;                   /* COMM_CPR_ZLIB / _SNAPPY / _NONE */
  u8* cpr_buf;                  /* compression work buffer and its capacity */
  u32 cpr_buf_cap;
  void* tls;                    /* TLS client context (owned; freed by deinit) */
  void* gmtls;
  u8* aux_buf;                  /* current and default auxiliary buffers */
  u8* aux_buf_default;
  i32 stats_reserved;
  i64 send_count;               /* +1 a sent message, +100 a failed one */
  i64 send_bytes;
  i64 recv_count;
  i64 recv_bytes;
  i32 stats_on;                 /* 1: times are measured */
  i64 send_usec;
  i64 recv_usec;
  u8 core_flag;                 /* the client core's */
  u8 server_timeout_s;          /* non-zero: command-269 messages are dropped */
  i32 reserved2;
  i32 report_errors;            /* 1 after initialisation */
  i32 reserved3;
  i64 recv_deadline_usec;       /* 0 none; else receives fail with ETIMEDOUT once the precise
                                 * monotonic clock (qz_get_usec_tick_count) passes it, however
                                 * slowly the bytes keep arriving (over reliable UDP also a
                                 * send, which waits for the peer's acknowledgements) */
  i32 wake_fd;                  /* 0 none; else a descriptor its owner makes readable to end the
                                 * port's connect at once (the TCP, Unix-socket and reliable-UDP
                                 * waits poll it, the IPC and RDMA waits look at it every 20 ms);
                                 * the connect then fails with errno ECANCELED */
};

/* A small handle {reserved word, port} of comm_hdl_create. */
typedef struct comm_hdl {
  i64 reserved;
  comm_port* port;
} comm_hdl;

/* ==== process-wide start and stop, hooks =========================================== */

/* Starts the communication layer: the TCP layer (nothing to do), the
 * process-wide zone-id record from zid_adapt_on and the configured list
 * zid_list (created once, kept when one exists; NULL when no zone id
 * applies), the local address list (one more reference; its failure is
 * not reported), the IPv6-listener switch and the RDMA context with its
 * five settings (comm_rdma_init).  Returns 1.
 * Not thread-safe. */
QZ_API i32 comm_init(struct qzenv* env, i32 zid_adapt_on, const char* zid_list, i32 ipv6_lsnr, u32 rdma_a,
                     u32 rdma_b, u32 rdma_c, u32 rdma_d, u32 rdma_e);
/* The host's variant: the RDMA context with its five settings and the
 * process-wide zone-id record.  Returns 1.  Not thread-safe. */
QZ_API i32 comm_sys_init(struct qzenv* env, i32 rdma_on, i32 zid_adapt_on, const char* zid_list, u32 rdma_a,
                         u32 rdma_b, u32 rdma_c, u32 rdma_d, u32 rdma_e);
/* Ends the RDMA context (comm_rdma_destroy), frees the process-wide
 * zone-id record and drops one reference to the local address list (the
 * last frees it).  Not thread-safe. */
QZ_API void comm_destroy(struct qzenv* env);

/* Host callbacks (15 slots); the client library never sets them. */
typedef void (*comm_hook_fn)(void);
QZ_API void comm_dll_hook_init(comm_hook_fn h0, comm_hook_fn h1, comm_hook_fn h2, comm_hook_fn h3, comm_hook_fn h4,
                               comm_hook_fn h5, comm_hook_fn h6, comm_hook_fn h7, comm_hook_fn h8, comm_hook_fn h9,
                               comm_hook_fn h10, comm_hook_fn h11, comm_hook_fn h12, comm_hook_fn h13,
                               comm_hook_fn h14);
/* Hands an incoming inter-instance connection to hook slot 8, called as
 * i32 (*)(void* env, comm_port* port, void* arg), and returns its result;
 * -1 when the slot is empty. */
QZ_API i32 comm_xmal_ep2ap_conn_process_low(void* env, comm_port* port, void* arg);
/* The process-wide encryption id kept for the host (initially 0). */
QZ_API i32 comm_get_global_comm_encrypt_id(void);
QZ_API void comm_set_global_comm_encrypt_id(i32 id);

/* ==== ports ========================================================================== */

/* Initialises a port for a transport kind: clears it, fills the operation
 * table for the kind (qz_vio_reset), and sets the defaults: tag 80,
 * connect time-out 5000 ms, cipher and digest -1, compression mode 0 with
 * algorithm 255, integrity mode 0, no buffers, statistics 0,
 * report_errors 1.  No socket is opened.  Requires port. */
QZ_API void comm_port_init_low(comm_port* port, i32 kind);
/* comm_port_init_low for TCP (kind 0). */
QZ_API void comm_port_init(comm_port* port);
/* comm_port_init_low for any kind, then stats_on. */
QZ_API void comm_port_init2(comm_port* port, i32 kind, i32 stats_on);
/* TCP, with a TCP acknowledgement time-out of seconds (0 none). */
QZ_API void comm_port_init_with_ack_timeout(comm_port* port, u32 seconds);
/* Releases what a port owns: the TLS client context, the transport
 * object's connection handle (free operation), the auxiliary buffer, the
 * work buffers (freed to env) and the PROXY address text.  Does not close
 * the socket: the caller disconnects first.  The port may then be
 * initialised again.  NULL is ignored. */
QZ_API void comm_port_deinit(struct qzenv* env, comm_port* port);
/* Releases the port's plug-in cipher session through the plug-in named
 * crypto_name (when found and it offers a release entry) and clears it;
 * an empty or NULL name leaves the session in place. */
QZ_API void comm_port_free_psess(comm_port* port, const char* crypto_name);
/* Stores the compression mode and algorithm (alg -1 is stored as 255). */
QZ_API void comm_port_set_msg_cpr(comm_port* port, i32 mode, i32 alg);
/* Asks the socket for the peer address (into vio.peer_ip and peer_port)
 * and sets vio.local to 1 when the peer is "127.0.0.1", "::1",
 * "::ffff:127.0.0.1" (any case) or this socket's own local address; any
 * other outcome leaves local unchanged. */
QZ_API void comm_port_set_local_flag(comm_port* port);
/* vio.local. */
QZ_API u32 comm_port_get_local_flag(comm_port* port);
/* Set-up of a freshly connected or accepted port: clears err_text and
 * err_code and the one-shot transfer time-outs, then the setnodelay
 * operation.  Returns 1. */
QZ_API i32 qz_net_init(comm_port* port);
/* integrity_mode. */
QZ_API u8 comm_port_get_crc_flag(comm_port* port);
/* 1 when the kind is RDMA (5). */
QZ_API i32 comm_port_is_rdma(comm_port* port);
/* Allocates a handle and a TCP port through the memory object's
 * allocator and initialises the port; 0 with *out set, or
 * EC_OUT_OF_MEMORY (-503) with *out NULL and nothing kept. */
QZ_API i32 comm_hdl_create(struct qzenv* env, struct rt_memobj* mem, comm_hdl** out);
/* Disconnects and de-initialises the handle's port, then releases port
 * and handle through the memory object (nothing is released when the
 * object has no release entry).  NULL is ignored. */
QZ_API void comm_hdl_destory(struct qzenv* env, struct rt_memobj* mem, comm_hdl* hdl);

/* Stores the kind (twice), fills the eleven operation slots for it and
 * clears the reserved word.  Kinds 0, 2, 3: socket operations; 4: socket
 * operations with no-op option setters; 6: socket operations with the
 * Unix peer-address and time-out variants and no option setters; 1: the
 * TLS operations; 5 and 7: transfer operations that fail with -1
 * (errno ENOTSUP) over the socket's close.  Other kinds leave the table
 * as it is. */
QZ_API void qz_vio_reset(vio_obj* vio, i32 kind);
/* Stores the descriptor in both descriptor fields. */
QZ_API void qz_vio_setsocket(vio_obj* vio, i64 fd);

/* ==== connect and disconnect ========================================================= */

/* Connects a port by its kind: 0, 1, 7 the TCP connect; 6 the Unix-socket
 * connect with host as the socket path; 4 the reliable-UDP handshake
 * (vioudp_connect_server); 2, 5 are not in this build (0, err_code
 * COMM_ERR_NOT_AVAILABLE).  NULL port, kind 3 or above 7: 0
 * without side effects.  zid NULL means the process-wide zone-id record.
 * Returns 1 connected, 0 failed (err_code, err_text set). */
QZ_API i32 comm_server_connect_port_low(struct qzenv* env, comm_port* port, const char* host, u16 port_no,
                                        i32 log_on, u32 rdma_c, u32 rdma_d, u32 flags,
                                        comm_zid_adapt* zid);
/* The low form with log_on 1 and rdma_c, rdma_d, flags 0. */
QZ_API i32 comm_server_connect_port_inner(struct qzenv* env, comm_port* port, const char* host, u16 port_no,
                                          comm_zid_adapt* zid);
/* The inner form with the process-wide zone-id record. */
QZ_API i32 comm_server_connect_port(struct qzenv* env, comm_port* port, const char* host, u16 port_no);
/* Kinds 2, 3 and above 7: 1 without doing anything.  Other kinds: the
 * close operation; 1 when it returned 0, else 0. */
QZ_API i32 comm_server_disconnect_port(comm_port* port);
/* 1 when the connection is gone: kind 3 at once; a failed 1 ms poll, or
 * readable data whose peek fails with -6007 (peer closed), closes the
 * port and gives 1; otherwise 0.  Kind 5 (no socket to poll): 0.  Kind 2
 * (no socket either): 1 when the port is not connected, its semaphore is
 * gone or its server can no longer answer, closing nothing; else 0. */
QZ_API i32 comm_check_port_closed(comm_port* port);

/* TCP connect of a port: port_no 0 means 5236, a NULL or empty host
 * "127.0.0.1".  A link-local IPv6 host (starts with "fe80:", no "%") gets
 * zone ids from zid: the one remembered for it, else each of the record's
 * list in turn (the first that works is remembered).  Only the first
 * address getaddrinfo returns is tried; descriptors 0 to 2 are never
 * used.  connect_timeout_ms (not 0) bounds the connect's wait (which
 * fails with EINPROGRESS); flags bit 0 allows up to five EINPROGRESS
 * retries; the port's wake_fd ends the wait at once (ECANCELED).  On success: err fields
 * cleared, TCP_NODELAY, SO_LINGER 0, keep-alive (5 s, 3 s, 5 probes) and,
 * with ack_timeout_s, TCP_USER_TIMEOUT; returns 1.  On failure the socket
 * is closed (kind 3) and the port's TLS context freed; err_code is
 * COMM_ERR_TCP_SOCKET or COMM_ERR_CONNECT (a name that does not resolve
 * reports only through standard error and, with log_on, the event log);
 * returns 0.  peer_host holds the last candidate, peer_port the port. */
QZ_API i32 comm_inet_server_connect_port(struct qzenv* env, comm_port* port, const char* host, u16 port_no,
                                         i32 log_on, u32 flags, comm_zid_adapt* zid);
/* Unix-socket connect to path: 1 with the descriptor in the port (no
 * options, no time-out: a listener whose queue is full is tried again,
 * every 50 ms at most, until it takes the connect or the port's wake_fd
 * fires), or 0 with err_code COMM_ERR_UNIX_SOCKET (socket
 * failed) or COMM_ERR_CONNECT with the text of COMM_ERR_UNIX_CONNECT (a
 * NULL path, a path of 108 characters or more, or a failed connect).
 * Descriptors 0 to 2 are never used.  With log_on and report_errors the
 * text also goes to standard error and the event log. */
QZ_API i32 comm_unix_socket_server_connect(comm_port* port, const char* path, i32 log_on);
/* Logs the outcome of a connect that met EINPROGRESS (level 2): success
 * when result is 0, else failure, with the descriptor's status flags and
 * the count of EINPROGRESS results. */
QZ_API void qz_conn_process_einprogss(i64 fd, i32 result, i32 retries);
/* The IPv4 address of host in network byte order: a dotted text (other
 * than 255.255.255.255) directly, anything else through the resolver's
 * first IPv4 address; 0xFFFFFFFF when there is none.  Thread-safe. */
QZ_API u32 comm_get_host_addr(const char* host);
/* Start and stop of the TCP layer; nothing to do (the start returns 1). */
QZ_API i32 comm_inet_init(void);
QZ_API void comm_inet_destroy(void);

/* ==== socket operations ============================================================== */

/* The plain socket operations of the table.  A descriptor of 0 makes every
 * one fail: -1, peer_addr 1, poll -6007.  Option failures write a
 * "warning: ..." console line and an event-log line. */
QZ_API i32 viosocket_errno(vio_obj* vio);
/* read(); EINTR is repeated at once. */
QZ_API i32 viosocket_recv(vio_obj* vio, u8* buf, u32 len);
/* recv(MSG_PEEK | MSG_DONTWAIT): never waits. */
QZ_API i32 viosocket_peek(vio_obj* vio, u8* buf, u32 len);
/* write(). */
QZ_API i32 viosocket_send(vio_obj* vio, const u8* buf, u32 len);
/* TCP_NODELAY (a failure is only logged), then SO_LINGER on with 0
 * seconds (a failure gives -1). */
QZ_API i32 viosocket_setnodelay(vio_obj* vio);
/* SO_LINGER off. */
QZ_API i32 viosocket_reset_linger(vio_obj* vio);
/* SO_KEEPALIVE := on (a failure gives -1); when on, TCP_KEEPIDLE 5,
 * TCP_KEEPINTVL 3 and TCP_KEEPCNT 5 (failures only logged). */
QZ_API i32 viosocket_setkeepalive(vio_obj* vio, i32 on);
/* getpeername into peer_sa; for IPv4 and IPv6 the port (host order) into
 * *port and the address text into text (at least COMM_PEER_IP_SIZE bytes)
 * and vio->peer_ip; with with_mac, qz_vio_get_mac fills vio->mac.  0, or 1
 * on failure.  port may be NULL. */
QZ_API i32 viosocket_peer_addr(vio_obj* vio, char* text, u16* port, i32 with_mac);
/* viosocket_close_low(vio, 1). */
QZ_API i32 viosocket_close(vio_obj* vio);
/* Closing is one-way: kind 3 already: 0.  Otherwise a port with
 * reliable-UDP state runs vioudp_udp_destroy(vio, lock) (DISCONN, out of
 * the keep-alive list: lock 1 takes the list mutex, 0 means the caller
 * holds it; the state itself stays until comm_port_deinit), sets kind 3
 * and, with a positive descriptor, clears it and closes the socket
 * (shutdown and close); the close's result. */
QZ_API i32 viosocket_close_low(vio_obj* vio, i32 lock);
/* SO_RCVTIMEO (which 0) or SO_SNDTIMEO (other) := ms; success records ms
 * in rcv_timeout_ms / snd_timeout_ms.  Nothing for kind 2 or without a
 * descriptor.  0, or negative (the recorded value unchanged). */
QZ_API i32 viosocket_settimeout(vio_obj* vio, i32 which, u32 ms);
/* Nothing. */
QZ_API void viosocket_free(vio_obj* vio);
/* Unix sockets: peer_addr always reports failure (1); settimeout does
 * nothing (0). */
QZ_API i32 viounixsocket_peer_addr(vio_obj* vio, char* text, u16* port, i32 with_mac);
QZ_API i32 viounixsocket_settimeout(vio_obj* vio, i32 which, u32 ms);
/* shutdown both directions, then close: 0, or -1 when close fails. */
QZ_API i32 vio_close_sock(i64 fd);
/* vio_close_sock, then unlink(path) when path is not empty. */
QZ_API i32 vio_close_unix_sock(i64 fd, const char* path);
/* poll for POLLIN for seconds * 1000 + ms: 0 readable, 100 time-out,
 * EC_CONNECTION_EXCEPTION on POLLERR, a failed poll or no descriptor. */
QZ_API i32 viosocket_poll(vio_obj* vio, i32 seconds, i32 ms);
/* Sets (on) or clears O_NONBLOCK: 0 or -1. */
QZ_API i32 viosocket_set_nonblock(i64 fd, i32 on);
/* TCP_USER_TIMEOUT := seconds * 1000: 0 or -1 (also without descriptor). */
QZ_API i32 viosocket_set_tcp_ack_timeout(vio_obj* vio, u32 seconds);
/* The dotted text of an IPv4 address in network byte order into text (at
 * least 16 bytes). */
QZ_API void qz_vio_inet_ntoa(u32 address, char* text);

/* ==== transfer rules ================================================================= */

/* The transfer functions move bytes through the port's recv, peek and send
 * operations and share one retry decision.  Each failure leaves the error
 * number in err_code (an expired wait as ETIMEDOUT, 110) and its text in
 * err_text.  Retries: EINTR and EAGAIN until the socket's time-out of the
 * direction (forever when none is set); ETIMEDOUT five times when no
 * receive time-out is set; a peer close (a read of 0) never; only the
 * socket's (and GM-TLS's) recv is retried, so a TLS failure is final.
 * Sends sleep 10 ms between tries, receives 1 ms. */

/* err_code := errno; returns it. */
QZ_API i32 comm_inet_set_errno(comm_port* port);
/* The retry decision for a transfer whose result was result, after retries
 * retries, in direction 0 (send) or 1 (receive), elapsed_ms after the
 * first failure: 1 try again, 0 give up (may set err_code to 110). */
QZ_API i32 socket_err_should_retry(i32 result, comm_port* port, u32 retries, i32 direction, u32 elapsed_ms);
/* Sends all len bytes: 1, or 0. */
QZ_API i32 data_send_inet(comm_port* port, const u8* data, u32 len);
/* One send under the send time-out xfer_send_timeout_ms: 1 when all len
 * bytes went, else 0. */
QZ_API i32 data_send_inet_ex(comm_port* port, const u8* data, u32 len);
/* data_send_inet timed from the call's start: 0, EC_COMMUNICATION_TIMED_OUT
 * (-6029) for an expired wait, else EC_CONNECTION_EXCEPTION (-6007). */
QZ_API i32 data_send_inet_ex2(void* reserved, comm_port* port, const u8* data, u32 len);
/* Receives exactly len bytes (len <= 0: 1 at once): 1, or 0. */
QZ_API i32 data_recv_inet(comm_port* port, u8* buf, i32 len);
/* Receives at least one byte (at most len) under the receive time-out
 * xfer_recv_timeout_ms and ends it with a zero byte (buf holds len + 1
 * bytes): 1, or 0 (also for len < 1). */
QZ_API i32 data_recv_inet_ex(comm_port* port, u8* buf, i32 len);
/* data_recv_inet counting into *got: 0 all received, 0 also when the peer
 * closed without an error number (*got holds what arrived), -6029 for an
 * expired wait, else -6007. */
QZ_API i32 data_recv_inet_ex2(void* reserved, comm_port* port, u8* buf, u32 len, u32* got);
/* What one successful read brings (retried as above): 1 with *got, or 0. */
QZ_API i32 data_recv_inet_once(comm_port* port, u8* buf, u32* got, u32 len);
/* One read, no waiting: 1 with *got (len 0: 1 with 0), 100 nothing yet (a
 * would-block that may be retried, a peer close or an expired wait), 0
 * failed. */
QZ_API i32 data_recv_inet_once_try(comm_port* port, u8* buf, u32* got, u32 len);
/* data_recv_inet_once with the peek operation. */
QZ_API i32 data_peek_inet_once(comm_port* port, u8* buf, u32* got, u32 len);
/* Exactly len bytes (len 0: one read of length 0): 1, or 0. */
QZ_API i32 comm_inet_msg_recv_fixed(comm_port* port, u8* buf, u32 len);
/* One message-let (a unit whose first u32 is its own total length) into
 * buf (cap bytes): reads until head bytes are held, then the rest.  With
 * first set the first read does not wait (1 with *got 0 when nothing is
 * there).  1 with *got, or 0 (a length above cap: err_code 2019). */
QZ_API i32 comm_inet_msg_recv_one_mlet(comm_port* port, u8* buf, u32 cap, u32 head, i32 first, u32* got);
/* data_recv_inet_once for the RDMA transport: *len is the capacity on
 * entry and the bytes read on return; 1, or 0. */
QZ_API i32 comm_rdma_msg_recv_once(comm_port* port, u8* buf, u32* len);
/* One peek: 1 with *got when data waits, 1 with *got 0 when it would only
 * block (EAGAIN, EINTR), else 0. */
QZ_API i32 comm_inet_msg_peek(comm_port* port, u32* got, u8* buf, u32 len);
/* Peeks (once a millisecond) until data waits: 1 with *got, or 0. */
QZ_API i32 comm_inet_msg_peek_retry(comm_port* port, u32* got, u8* buf, u32 len);
/* comm_inet_msg_peek_retry (retry 1) or comm_inet_msg_peek: 0, or -6007;
 * kind 2 or above 7: -1; kind 3: -6007. */
QZ_API i32 comm_msg_peek(comm_port* port, u32* got, u8* buf, u32 len, i32 retry);

/* ==== message sending ================================================================ */

/* Sends one message (total = 64 + its body length) or a batch of messages
 * back to back (any other total) as one frame: compression by cpr_mode
 * and cpr_alg, encryption from byte 64 with cipher_id and the digest
 * digest_id appended, then the check byte (header byte 19) or, in
 * integrity mode 1 for a single message, the CRC-32 trailer (the body
 * length counts it while the frame is sent and is put back afterwards);
 * integrity mode 2 becomes 1 after the first message.  msg must have 4
 * bytes of room after total.  The caller's buffer may be rewritten in its
 * bytes 18 and 19 (and, with a trailer, the 4 bytes after total).  Returns
 * 0, EC_CONNECTION_EXCEPTION (transport failed or port closed),
 * EC_MESSAGE_COMPRESS_ERROR (compression required and failed, or an
 * unknown algorithm) or EC_FAIL_TO_ENCRYPT.  Requires total >= 64 and
 * total <= COMM_MSG_MAX. */
QZ_API i32 comm_msg_send(struct qzenv* env, comm_port* port, u8* msg, u32 total);
/* comm_msg_send with the single-message flag given. */
QZ_API i32 comm_msg_send_low(struct qzenv* env, comm_port* port, u8* msg, u32 total, i32 single);
/* The compression step: 0 with the compressed frame in *out_msg (the
 * port's cpr_buf) and *out_total, COMM_NOT_COMPRESSED (header byte 18 set
 * to 0, or untouched under the environment's no-compression flag), or
 * EC_MESSAGE_COMPRESS_ERROR. */
QZ_API i32 comm_msg_try_cpr(struct qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg, u32* out_total);
/* The algorithm step of comm_msg_try_cpr (by cpr_alg), and the two
 * algorithms; results as comm_msg_try_cpr (mode 2 falls back to
 * COMM_NOT_COMPRESSED where mode 1 fails). */
QZ_API i32 comm_msg_send_cpr(struct qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg, u32* out_total);
QZ_API i32 comm_msg_send_cpr_zip(struct qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg,
                                 u32* out_total);
QZ_API i32 comm_msg_send_cpr_snappy(struct qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg,
                                    u32* out_total);
/* Appends the CRC-32 trailer: body length := *total - 60, the CRC of the
 * *total bytes stored little-endian after them, *total += 4.  Requires 4
 * bytes of room after *total. */
QZ_API void comm_msg_set_crc(u8* frame, u32* total);
/* The rio send (command 65): header byte 18 := 0, the check byte, no
 * compression, encryption or trailer; then extra_len bytes of extra when
 * given.  0, or EC_CONNECTION_EXCEPTION at the first failure. */
QZ_API i32 comm_msg_send_rio(struct qzenv* env, comm_port* port, u8* msg, u32 len, const u8* extra,
                             u32 extra_len);
/* The check byte, then the transport: its result (1 sent); kinds 3 and
 * above 7 return 0 without sending. */
QZ_API i32 comm_msg_send_simple(comm_port* port, u8* msg, u32 len);
/* The TCP-family send with statistics: 1, or 0. */
QZ_API i32 comm_inet_msg_send(comm_port* port, const u8* frame, u32 len);
/* 4 when a CRC trailer is in use (integrity mode 1, not IPC), else 0. */
QZ_API u32 comm_msg_tail_len_get(comm_port* port);
/* The work-buffer rule shared by send and receive: need above
 * COMM_MSG_MAX frees the buffer; a buffer whose capacity is at least
 * need + 4 is kept; else it is replaced by need + 4 bytes (capacity need),
 * a first buffer of need <= 32639 taking 32644 bytes (capacity 32640).
 * Returns the buffer, or NULL with capacity 0. */
QZ_API u8* comm_alloc_msg_buf(struct qzenv* env, u8** buffer, u32* capacity, u32 need);

/* ==== message receiving ============================================================== */

/* Receives one reply into *buf (cap bytes; the client passes its inline
 * area of COMM_MSG_RECV_CAP): reads the header first, completes the
 * message (a message that does not fit moves to a heap buffer from env,
 * which *buf then points at and the caller frees with mem_free), checks
 * the check byte or CRC trailer (a damaged message is dumped to
 * "../log/comm_msg_<time>.dmp"), drops command-269 messages when skip_269
 * and server_timeout_s are set, removes the trailer, decrypts and checks
 * the digest, and decompresses.  *len: the message's total length after
 * all that.  Returns 0, EC_CONNECTION_EXCEPTION (transport, oversize,
 * damaged message, more than one message), EC_INVALID_MESSAGE_LENGTH (the
 * peer's message did not fit the transport and only its mark came: over
 * IPC a header whose body length is -1; nothing of it is read and the link
 * stays in step for the next exchange), EC_OUT_OF_MEMORY (no memory for
 * the message, or for its plain or inflated form: it was read whole and
 * dropped, and the link stays in step; err_code COMM_ERR_MSG_DROPPED when
 * the transport step dropped it), EC_MESSAGE_DECOMPRESS_ERROR,
 * EC_MESSAGE_DECRYPT_ERROR, or -1 for a kind above 7.  A receive that ran
 * out of memory and then lost the rest of the message gives
 * EC_CONNECTION_EXCEPTION with err_code COMM_ERR_OUT_OF_MEMORY.  Wire lengths are
 * checked before use: a body of more than COMM_MSG_MAX_BODY bytes, a
 * cipher text shorter than the digest, a compressed body shorter than its
 * length word or that does not inflate to exactly the stated length, and
 * a CRC-mode body shorter than its trailer are refused. */
QZ_API i32 comm_msg_recv_low(struct qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap, i32 skip_269);
/* comm_msg_recv_low with skip_269 0. */
QZ_API i32 comm_msg_recv(struct qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap);
/* Receives one read's worth of whole messages (several allowed) and checks
 * them, without removing trailers, decrypting or decompressing: 0,
 * -6007, or -1. */
QZ_API i32 comm_msg_mutil_recv(struct qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap);
/* The transport step and the integrity check; *count: messages in the
 * buffer.  mem, when given, allocates a grown buffer instead of env.  cap
 * 0 skips the check.  0, -6007, -6006 (only the mark of a message too long
 * for the transport came, as comm_msg_recv_low says), EC_OUT_OF_MEMORY (a
 * message that did not fit was read whole and dropped for want of memory,
 * as comm_msg_recv_low says) or -1.  err_code is cleared first. */
QZ_API i32 comm_msg_recv_with_memobj(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u32* len, u8** buf,
                                     u32 cap, u32* count);
/* The TCP-family receive loop with statistics: the header (hdr_size bytes,
 * length word at len_offset) first, then whole messages; *len ends on a
 * message boundary.  1, or 0. */
QZ_API i32 comm_inet_msg_recv(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u32* len, u8** buf, u32 cap,
                              u32 len_offset, u32 hdr_size);
/* Completes a message whose first have bytes are in *buf up to need bytes.
 * When need > cap the message moves to buffers from mem (or env) that
 * grow as its bytes arrive: *buf is filled to cap first, then each full
 * buffer is replaced by one of need bytes when it holds at least a 32nd
 * of need, else by one of twice its size (the caller's buffer is not
 * freed, the ones in between are), so a stalled or lying peer holds at
 * most 32 times what it sent.  The receive time-out is raised
 * for large messages: 1000 ms per MiB above 10 MiB, at least 10000 ms
 * below.  1 with *buf the buffer of need bytes, or 0 (a new buffer is
 * freed again and *buf put back).  When a larger buffer cannot be had,
 * the rest of the message is read in small pieces and dropped (never
 * into *buf), and 0 comes with err_code COMM_ERR_MSG_DROPPED, or
 * COMM_ERR_OUT_OF_MEMORY when the link failed before its end. */
QZ_API i32 comm_inet_msg_recv_more(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u8** buf, u32 cap,
                                   u32 have, u32 need);
/* Checks each message in data[0..n): with crc_on (and a command other than
 * 65) its CRC-32 trailer, whose 4 bytes the header length then stops
 * counting; else its check byte.  *count (may be NULL) counts the valid
 * ones.  The first invalid one is logged with the peer's address and
 * dumped.  1 all valid, 0 not.  Bounded: a length that walks past n is
 * invalid. */
QZ_API i32 comm_msg_recv_check_crc(u8* data, u32 n, i32 crc_on, comm_port* port, u32* count);
/* Decrypts (with digest check) and decompresses the message of *len bytes
 * in *buf (cap bytes) in place, or into a new env buffer (the old one
 * freed unless it is first_buf).  0, EC_MESSAGE_DECOMPRESS_ERROR,
 * EC_MESSAGE_DECRYPT_ERROR, or EC_OUT_OF_MEMORY without memory for the
 * plain or inflated form. */
QZ_API i32 comm_msg_decrypt_and_uncpr(struct qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap,
                                      u8* first_buf);
/* Writes at most 32 MiB of data to "../log/comm_msg_<time>.dmp" (created
 * 0600, never through a symbolic link; the directory is not created):
 * 0, EC_INVALID_PATH (-7039) or EC_FILE_OPEN_FAILURE (-4546). */
QZ_API i32 comm_msg_dump(const u8* data, u32 len);
/* err_code 2019, err_text "msg too long to %u". */
QZ_API void comm_inet_set_oversize_error(comm_port* port, u32 len);

/* ==== local addresses, interfaces and zone ids ======================================== */

/* A remembered (address, zone id) pair and the list of them. */
typedef struct comm_zid_pair comm_zid_pair;
struct comm_zid_pair {
  char addr[COMM_NAME_SIZE];
  char zid[COMM_NAME_SIZE];
  comm_zid_pair* prev;
  comm_zid_pair* next;
};
typedef struct comm_zid_list {
  u32 count;
  comm_zid_pair* first;
  comm_zid_pair* last;
} comm_zid_list;

/* Splits text at each separator into at most 20 items of 1 to 128
 * characters (not blank) with spaces and tabs trimmed at both ends, into
 * slots; the rest after 20 items is ignored.  Returns the item count (0
 * for NULL or empty). */
QZ_API i32 comm_decode_str_by_seperator(const char* text, char slots[][COMM_NAME_SIZE], char separator);
/* The host's interface names (IPv4 interfaces, at most 20, in the kernel's
 * order): the count, 0 when the list cannot be read. */
QZ_API i32 qz_vio_get_zid(char slots[][COMM_NAME_SIZE]);
/* 1 when text contains ':' and starts with "fe80:" (any case). */
QZ_API i32 qz_vio_is_ipv6_link_local(const char* text);
/* The zone ids to use: adapt_on 0: list_text split at ','.  adapt_on 1:
 * the configured entries that name one of the host's interfaces (any
 * case), else all the host's interfaces; the configured list as it is
 * when the host lists none; without a configured list all the host's
 * interfaces when there are at least 2, else 0.  Returns the count. */
QZ_API i32 comm_zid_adapt_get_arr(i32 adapt_on, const char* list_text, char slots[][COMM_NAME_SIZE]);
/* A new record, or NULL when no zone id applies or memory is short. */
QZ_API comm_zid_adapt* comm_zid_adapt_create(struct qzenv* env, i32 adapt_on, const char* list_text);
/* Frees a record with its remembered pairs; NULL is ignored. */
QZ_API void comm_zid_adapt_free(struct qzenv* env, comm_zid_adapt* record);
/* Applies new settings: NULL record: a new one (or NULL).  Otherwise the
 * same record with the new names (count 0 when none apply) and nothing
 * remembered; returns it. */
QZ_API comm_zid_adapt* comm_zid_adapt_para_change(struct qzenv* env, i32 adapt_on, const char* list_text,
                                                  comm_zid_adapt* record);
/* The process-wide record: created when there is none; changed; freed;
 * read.  Not thread-safe with each other (start and settings changes). */
QZ_API void comm_global_zid_adapt_init(struct qzenv* env, i32 adapt_on, const char* list_text);
QZ_API void comm_global_zid_adapt_para_change(struct qzenv* env, i32 adapt_on, const char* list_text);
QZ_API void comm_global_zid_adapt_free(struct qzenv* env);
QZ_API comm_zid_adapt* comm_get_zid_adapt(void);
/* The zone-id count and name i of a record (for callers and tests): the
 * count (0 for NULL); the name copied into out (COMM_NAME_SIZE bytes),
 * empty when i is out of range. */
QZ_API i32 comm_zid_adapt_get_names(comm_zid_adapt* record, i32 i, char* out);
/* 1 when zone is one of the first count names (any case). */
QZ_API i32 comm_zid_in_arr(char names[][COMM_NAME_SIZE], i32 count, const char* zone);
/* Under the record's mutex: when a pair for text (any case) is
 * remembered, text (COMM_NAME_SIZE bytes) becomes "host%zone" and 1;
 * else 0. */
QZ_API i32 comm_search_zid_from_lst(comm_zid_adapt* record, char* text, const char* host);
/* The search without locking: 1 with *out the pair, or 0. */
QZ_API i32 comm_search_zid_from_lst_low(const comm_zid_list* list, const char* address, comm_zid_pair** out);
/* Remembers a working pair at the end of the list, unless the address is
 * remembered already or the zone is not among the record's names. */
QZ_API void comm_add_ipv6_zid_lst(struct qzenv* env, const char* address, const char* zone, comm_zid_adapt* record);

/* The process-wide local address list (reference-counted).  The first
 * init creates and fills it from getifaddrs; later ones add a reference.
 * 0, or EC_OUT_OF_MEMORY (nothing kept). */
QZ_API i32 comm_localhost_init(void);
/* Drops a reference; the last frees the list. */
QZ_API void comm_localhost_destroy(void);
/* Fills the list's building array from getifaddrs and publishes it: 0 or
 * EC_OUT_OF_MEMORY.  A failing getifaddrs is logged and gives 0. */
QZ_API i32 comm_get_local_ip_list(void);
QZ_API i32 comm_get_local_ip_by_getifaddrs(void);
/* The same from the addresses of this host's name (not used by the
 * refresh). */
QZ_API i32 comm_get_local_ip_by_getaddrinfo(void);
/* Adds an address text (kind 1 IPv4, 0 IPv6) to the building array once
 * (any case); IPv4 texts only when comm_check_local_ipv4 passes.  0, or
 * EC_OUT_OF_MEMORY. */
QZ_API i32 comm_localhost_add_ip(i32 kind, const char* text);
/* Grows the building array by 1024 entries (its addresses kept): 0, or
 * EC_OUT_OF_MEMORY with the array as it was; 0 without a list. */
QZ_API i32 comm_localhost_extend_buf(void);
/* 1 when the number after the last '.' is 1 to 254 and the number before
 * the first '.' is not 127. */
QZ_API i32 comm_check_local_ipv4(const char* text);
/* Publishes a non-empty building array (swap under the mutex). */
QZ_API void comm_set_localhost(void);
/* The first resolved address of host as text into text (at least
 * COMM_IP_TEXT_SIZE bytes), empty when it does not resolve.  Returns 0. */
QZ_API i32 comm_get_ip_addr_by_hostname(const char* host, char* text);
/* 1 when host resolves to a loopback or unspecified address or to one of
 * the local list's addresses (patterns of ip_is_included), else 0. */
QZ_API i32 comm_is_local_ip(const char* host);
/* 1 for "localhost", a text starting with "127", "0.0.0.0", or a host that
 * resolves to "::1" or "::"; else 0. */
QZ_API i32 comm_is_special_local_ip(const char* host);
/* 1 when the binary address (family 2 or 10, prefix in bits) is loopback
 * or unspecified, or a local address lies in address/prefix. */
QZ_API i32 local_ip_is_in_comm(const u8* address, i32 family, u32 prefix);

/* MAC addresses "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X" of the first count
 * interfaces into slots (a failed request leaves its slot); one slot that
 * reads all zeros takes the second interface's address.  Returns the
 * number of slots considered, 0 when the list cannot be read. */
QZ_API i32 comm_get_mac(i32 count, char slots[][COMM_MAC_SIZE]);
/* MAC texts from a fixed shell command (how 1 and 2: ifconfig forms,
 * other: ip link), at most count non-empty lines of 17 characters into
 * slots; 0 when the command cannot be started. */
QZ_API i32 comm_get_mac_ex(i32 count, char slots[][18], i32 how);
/* The interface of an IPv4 address: name (at least 16 bytes) of the first
 * interface with exactly that address (*exact 1), else of the first whose
 * address contains the text before the last '.' (*exact 0), else empty.
 * 0, or -1 when the interface list cannot be read. */
QZ_API i32 qz_vio_get_eth_name_by_ip(const char* ip, char* name, i32* exact);
/* Fills vio->mac for the peer in vio->peer_ip: a loopback or own address
 * gives the first interface's MAC; a peer on an interface's subnet its
 * ARP entry (or the line of "/proc/net/arp"); otherwise empty. */
QZ_API void qz_vio_get_mac(vio_obj* vio);
/* Up to count IPv4 addresses of this host's interfaces (skipping names
 * with "lo", "vir" or ':') into slots, those on the subnet of one of
 * subnet_texts first; *got the number.  collect 0 lists nothing.
 * Returns 0. */
QZ_API i32 comm_get_nic_ip(i32 collect, void* reserved1, void* reserved2, i32 count, const char* const* subnet_texts,
                           i32 subnet_count, char slots[][COMM_IP_TEXT_SIZE], i32* got);

/* ==== address text =================================================================== */

/* Pure text and byte work; reentrant.  Texts longer than 128 characters
 * (and list items longer than 256) are refused, never truncated.  Text
 * outputs hold at least COMM_NAME_SIZE bytes unless a declaration says
 * otherwise; family codes are 2 (IPv4) and 10 (IPv6); binary addresses
 * are 16 bytes (IPv4 in the first 4, network order); a prefix of
 * 0xFFFFFFFF means none was given. */

/* A strict dotted quad (a single trailing '.' is tolerated). */
QZ_API i32 ip_validate(const char* text);
/* A dotted quad whose groups are at most 254 and may end in '*' groups. */
QZ_API i32 ip_validate_ex(const char* text);
/* The four numbers of a dotted text; 0 when a '.' is missing (earlier
 * outputs written). */
QZ_API i32 ipv4_addr_split(const char* text, u8 out[4]);
/* The broadcast address of address and mask into out (at least 16
 * bytes): 1, or 0 for invalid texts. */
QZ_API i32 ipv4_get_broadcast_address(const char* address, const char* mask, char* out);
/* 1 when the valid IPv4 address matches pattern group by group ('*'
 * matches the rest). */
QZ_API i32 ipv4_is_included(const char* address, const char* pattern);
/* Scans IPv6 groups: *n_groups counts them, *double_colon is set by "::"
 * (a second one fails).  1, or 0 for a malformed text. */
QZ_API i32 ipv6_substr(const char* text, u16* n_groups, i32* double_colon);
/* The dotted IPv4 tail of an IPv6 text, wildcards allowed. */
QZ_API i32 ip46_validate_ex(const char* text);
/* An IPv6 text in any accepted form (brackets, "::", zone, prefix, IPv4
 * tail, a trailing '*'). */
QZ_API i32 ipv6_validate(const char* text);
/* The valid IPv6 text without zone and prefix into out. */
QZ_API i32 ipv6_get_raw_ip(const char* text, char* out);
/* Expands "::" into out (COMM_IP6_FMT_SIZE bytes) with *length. */
QZ_API i32 simple_format_ipv6_str(const char* text, char* out, u32* length);
/* Rewrites a dotted IPv4 tail as two hexadecimal groups into out
 * (COMM_IP6_FMT_SIZE bytes: the rewrite may be longer than the text);
 * other texts are copied.  1 (0 only for an over-long text). */
QZ_API i32 ip46_to_ip6(const char* text, char* out);
/* 1 when the IPv6 address matches the pattern (group by group, '*' and a
 * zone id in the pattern tolerated). */
QZ_API i32 ipv6_is_included(const char* address, const char* pattern);
/* Either family, IPv4 texts mapped into "::FFFF:" where the other is IPv6. */
QZ_API i32 ip_is_included(const char* address, const char* pattern);
/* 1 for an IPv4-mapped IPv6 binary address. */
QZ_API i32 is_ipv4_mapped_ipv6(const u8* address);
/* Splits "address/prefix": the address without zone and leading zeros of
 * its groups into out, the prefix (none: 0xFFFFFFFF) into *prefix. */
QZ_API i32 ip_cidr_split(const char* text, char* out, u32* prefix);
/* A valid network text with no host bits after its prefix; out (may be
 * NULL) gets the normalised text, *prefix (may be NULL) the given prefix. */
QZ_API i32 ip_validate_cidr(const char* text, char* out, u32* prefix);
/* ip_validate_cidr, with '*' groups turned into zeros and a prefix derived
 * from them when none was given; *family (may be NULL) 2 or 10. */
QZ_API i32 ip_cidr_star_split(const char* text, char* out, u32* prefix, i32* family);
/* The binary form of a (wildcard or network) text, with family and prefix
 * (each may be NULL). */
QZ_API i32 ip_raw_str2addr(const char* text, u8 out[16], i32* family, u32* prefix);
/* inet_pton of IPv4, then IPv6; *family (may be NULL). */
QZ_API i32 ip_str2addr(const char* text, u8 out[16], i32* family);
/* inet_ntop of family 2 or 10 into out (COMM_IP_TEXT_SIZE bytes). */
QZ_API i32 ip_addr2str(const u8* address, char* out, i32 family);
/* 1 when address lies in network/prefix (both binary; the network's bits
 * after the prefix zero). */
QZ_API i32 ip_is_in_cidr_with_zero(const u8* address, const u8* network, u32 prefix);
/* Configuration lists of '/'-separated host:port items: the count (0 for
 * NULL or empty).  Returns 1. */
QZ_API i32 utl_cfg_get_ip_port_num(const char* text, i16* count);
/* Copies each item into entries (room for utl_cfg_get_ip_port_num's
 * count): 1 with *count, or 0 (count 0) for NULL, empty or an item over
 * 256 characters. */
QZ_API i32 utl_cfg_get_ip_port_str(const char* text, i16* count, char entries[][COMM_CFG_ITEM_SIZE]);
/* Splits "host:port" at the last ':' into host (COMM_CFG_ITEM_SIZE bytes;
 * "[v6]" loses its brackets) and *port: 0, EC_INVALID_INI_CONFIG_VALUE
 * (-803) for a bad host, EC_INVALID_PORT (-2129) for a bad port. */
QZ_API i32 utl_cfg_split_ip_port(const char* text, char* host, u16* port);

/* ==== TLS client ======================================================================= */

/* libssl and libcrypto are opened at run time into one process-wide table;
 * nothing works before vio_ssl_client_init (or vio_ssl_client_init_ex)
 * succeeded.  The client verifies the server: the configured CA file is
 * the only trust anchor, and a failed verification passes only for the
 * server's own certificate and only for its dates, so that
 * vio_ssl_client_login_verify can report them.  Kinds that do not protect
 * the session (2, 4, 6 and unknown kinds) are refused with
 * VIO_SSL_ERR_KIND_REFUSED unless the service file sets SSL_VERIFY=0.
 * Contexts are SSL_CTX handles, connections SSL handles, as void*. */

/* Loads the libraries (from path when given: the LIBSSL_LOAD_PATH
 * setting), initialises them, sets up the lock array the library may ask
 * for, and reads SSL_VERIFY from the client service file.  Once per
 * process: 1 (also when already done), or 0.  Not thread-safe. */
QZ_API i32 vio_ssl_client_init(const char* path);
/* A client context for a secure-transport kind from the files of dir
 * ("ca-cert.pem", "client-cert.pem", "client-key.pem"; each also looked
 * for under the product home's "bin"), or NULL with *code one of
 * VIO_SSL_ERR_* (0 for a client certificate that exists but does not
 * read).  user is the login user name (shortened, UTF-8) that the client
 * certificate's common name must equal (any case); pass the key's pass
 * phrase (NULL or empty: none); security_level the library's level.
 * Each failure path frees what it made; the lines of the start-up table
 * go to standard error. */
QZ_API void* vio_ssl_client_startup(const char* user, void* reserved1, i32* code, const char* dir, void* reserved2,
                                    void* reserved3, const char* pass, i32 security_level, i32 kind);
/* A TLCP client context from "client-sign.crt", "client-sign.key",
 * "client-enc.crt" and "client-enc.key" of dir, or NULL with *code
 * (VIO_SSL_ERR_NOT_INIT also when the library has no TLCP, and
 * VIO_SSL_ERR_KIND_REFUSED without SSL_VERIFY=0: TLCP does not verify the
 * server). */
QZ_API void* vio_ssl_tlcp_client_startup(i32* code, const char* dir);
/* The certificate directory of a login: ssl_path when not empty, else
 * "./client_ssl/" and the user name in upper case, after the name lost
 * one leading '/' ("/x") or two ("//x", longer than 2).  dir holds
 * dir_size bytes; name (may be NULL, name_size bytes) gets the shortened
 * name.  1, or 0 when a result does not fit. */
QZ_API i32 vio_ssl_client_cert_dir(const char* ssl_path, const char* user, char* dir, u32 dir_size, char* name,
                                   u32 name_size);
/* The handshake over the port's connected socket: kinds 1, 4, 5, 6 switch
 * the transport to kind 1 first (restored when the handshake fails).
 * timeout is the session time-out in seconds.  1, or 0 (no connection
 * handle left). */
QZ_API i32 vio_ssl_client_connect(void* ctx, vio_obj* vio, i64 timeout, i32 kind);
/* After a handshake of kind 1, 4 or 5: EC_SSL_CERT_HAS_EXPIRED (-990) or
 * EC_SSL_CERT_NOT_YET_VALID (-991) for the server certificate's dates, else
 * 0. */
QZ_API i32 vio_ssl_client_login_verify(vio_obj* vio, i32 kind);
/* Frees a client context; NULL is ignored. */
QZ_API void vio_ssl_client_close(void* ctx);
/* Undoes vio_ssl_client_init: callbacks, lock array, libraries.  Not
 * thread-safe. */
QZ_API void vio_ssl_client_destroy(void);
/* A context without certificates or verification settings (the caller
 * asks for encryption only), or NULL with *code VIO_SSL_ERR_NOT_INIT (no
 * library loaded) or VIO_SSL_ERR_CTX. */
QZ_API void* vio_ssl_client_startup_only_encryption(i32* code);
/* Loads and initialises the libraries by the default search (once), then
 * a context of the TLSv1 client method without verification settings: the
 * context, or NULL with *code VIO_SSL_ERR_NOT_INIT or VIO_SSL_ERR_CTX. */
QZ_API void* vio_ssl_client_init_ex(i32* code);
/* vio_ssl_client_connect for a switching kind, through SSL_connect. */
QZ_API i32 vio_ssl_client_connect_ex(void* ctx, vio_obj* vio, i64 timeout);

/* The TLS operations of the table (kind 1).  recv, peek and send return
 * the library's result when it is not negative; a want-read or want-write
 * is tried again until the transport's time-out of the direction (none:
 * no limit), then -1 with errno EAGAIN; any other failure -1 with errno
 * the library's error kind.  No connection handle: -1. */
QZ_API i32 vio_ssl_errno(vio_obj* vio);
QZ_API i32 vio_ssl_recv(vio_obj* vio, u8* buf, u32 len);
QZ_API i32 vio_ssl_peek(vio_obj* vio, u8* buf, u32 len);
QZ_API i32 vio_ssl_send(vio_obj* vio, const u8* buf, u32 len);
/* SO_KEEPALIVE, TCP_NODELAY: 0 or -1. */
QZ_API i32 vio_ssl_setkeepalive(vio_obj* vio, i32 on);
QZ_API i32 vio_ssl_setnodelay(vio_obj* vio);
/* As viosocket_peer_addr without the MAC (with_mac is ignored). */
QZ_API i32 vio_ssl_peer_addr(vio_obj* vio, char* text, u16* port, i32 with_mac);
/* Kind 3: 0.  Else a clean TLS shutdown when no error is pending, the
 * socket closed, kind 3; the result.  The connection handle stays for
 * vio_ssl_free. */
QZ_API i32 vio_ssl_close(vio_obj* vio);
/* As viosocket_settimeout (records the value and sets the socket). */
QZ_API i32 vio_ssl_settimeout(vio_obj* vio, i32 which, u32 ms);
/* Frees the connection handle. */
QZ_API void vio_ssl_free(vio_obj* vio);
/* 0. */
QZ_API i32 vio_ssl_reset_linger(vio_obj* vio);
/* The transport kind; the socket descriptor. */
QZ_API i32 vio_ssl_type(vio_obj* vio);
QZ_API i64 vio_ssl_fd(vio_obj* vio);
/* Reads a pass-phrase protected PEM key and gives it to the context: 0 or
 * -1. */
QZ_API i32 vio_ssl_ctx_use_privatekey_file_pass(void* ctx, const char* path, const char* pass);
/* The verify callback of client contexts: preverify when non-zero; else 1
 * only for the server's own certificate (depth 0) with a date error (not
 * yet valid, expired, or a bad date field), 0 otherwise. */
QZ_API i32 vio_ssl_verify_callback(i32 preverify, void* store);
/* Supplies no pass phrase: 0. */
QZ_API i32 get_password_cb(char* buf, i32 size, i32 rwflag, void* user);
/* 1: sessions are not resumable. */
QZ_API i32 vio_ssl_set_not_resumable_session_callback(void* ssl, i32 is_forward_secure);

/* Library loading: with no path "./lib/libcrypto.so", "libcrypto-3.so",
 * "libcrypto.so", "libcrypto.so.3", "libcrypto.so.1.1" (the same for
 * libssl) through the product's search; with a path "libcrypto-3.so",
 * "libcrypto.so", "libcrypto.so.3", "libcrypto.so.1.1" in that directory
 * only.  A missing library logs one line; a missing required entry point
 * unloads both silently.  1 loaded (also when already loaded), or 0. */
QZ_API i32 vio_load_ssl_lib(void);
QZ_API i32 vio_load_ssl_lib_client(const char* path);
QZ_API i32 vio_load_ssl_lib_low(const char* path);
QZ_API i32 vio_load_ssl_lib_with_path(const char* dir);
/* Unloads both libraries. */
QZ_API void vio_close_ssl_lib(void);
/* Library initialisation and its error strings: the library's result. */
QZ_API i32 vio_ssl_libray_init(void);
QZ_API i32 vio_ssl_load_error_strings(void);
/* Drains the library's error queue, one event-233 line per error, in queue
 * order. */
QZ_API void vio_ssl_report_errors(void);
/* The calling thread's id, and the lock callback of older libraries (mode
 * bit 1 enters lock n, else leaves it; halts as os_mutex2_enter). */
QZ_API unsigned long vio_ssl_thread_id(void);
QZ_API void vio_ssl_locking_callback(i32 mode, i32 n, const char* file, i32 line);

/* ==== pipe messages ================================================================ */

/* Messages between processes of one installation over named pipes
 * (struct os_pipe of qz/os.h): an 18-byte header in native byte order,
 * packed (offset 0 u16 left to the users, 2 i32 return code, 6 u16
 * parameter count, 8 u16 return type, 10 u16 return length, 12 u16 return
 * precision, 14 u32 data length), then data length bytes of data. */
struct os_pipe;

#define CMSG_HDR_SIZE 18
#define CMSG_FIRST_READ 4096          /* bytes of the first read; the caller's first buffer */
#define CMSG_DATA_LEN_MAX 0x20000000u /* longest data part a receive accepts */

/* Accessors of the header's fields (unaligned reads and writes; the
 * header needs CMSG_HDR_SIZE bytes). */
QZ_API u16 cmsg_get_param_num(const void* hdr);
QZ_API void cmsg_set_param_num(void* hdr, u16 n);
QZ_API u16 cmsg_get_ret_type(const void* hdr);
QZ_API void cmsg_set_ret_type(void* hdr, u16 type);
QZ_API u16 cmsg_get_ret_len(const void* hdr);
QZ_API void cmsg_set_ret_len(void* hdr, u16 len);
QZ_API u16 cmsg_get_ret_prec(const void* hdr);
QZ_API void cmsg_set_ret_prec(void* hdr, u16 prec);
QZ_API i32 cmsg_get_retcode(const void* hdr);
QZ_API void cmsg_set_retcode(void* hdr, i32 code);
QZ_API u32 cmsg_get_data_len(const void* hdr);
QZ_API void cmsg_set_data_len(void* hdr, u32 len);
/* Writes data length 0 and return code `code` into the header and sends
 * its 18 bytes (os_pipe_send): 1 sent, 0 not. */
QZ_API i32 cmsg_send_err_msg(struct os_pipe* pipe, void* hdr, i32 code);
/* Receives one message into *buf (*buf_len bytes; the caller starts with
 * its own buffer of CMSG_FIRST_READ bytes).  One read of up to
 * min(CMSG_FIRST_READ, *buf_len) bytes waits at most timeout_ms; the rest
 * of the message (os_pipe_recv, the same time-out per read) goes behind it,
 * in *buf when it fits, else in a new block of the message's size from
 * mem_malloc_ex(env), which replaces *buf and *buf_len (the old buffer is
 * freed with mem_free when *buf_len was above CMSG_FIRST_READ: the caller's
 * first buffer is never freed; the caller frees the last block).  1 when
 * the whole message is in *buf.  0 on a failed or timed-out read, a first
 * read shorter than the header, a data length above CMSG_DATA_LEN_MAX or
 * no memory (the cells unchanged), or when the rest does not come (a new
 * block is then already in the cells); bytes past one message in the
 * first read are not kept. */
QZ_API i32 cmsg_recv_buf(struct qzenv* env, struct os_pipe* pipe, u8** buf, u32* buf_len, u32 timeout_ms);

/* ==== datagram ports =============================================================== */

/* A plain UDP port (caller-owned): a sending port aimed at one unicast,
 * broadcast or multicast destination, or a receiving port bound to one
 * local address or to every address, optionally joined to an IPv4
 * multicast group.  No framing: whole datagrams.  One port per thread.
 * Initialisers print their failures on standard error through the console
 * printer (silent unless console printing is enabled) and system error
 * lines with perror (always); a port whose initialiser failed is still
 * released with comm_udp_port_destory. */
typedef struct comm_udp_port {
  i64 sock;          /* the socket, -1 when none was created */
  u8 addr[128];      /* socket address storage: destination or bound address */
  u16 multicast;     /* 1: sends to or joined a multicast group */
  u8 membership[8];  /* IPv4 membership request (group, interface any) */
} comm_udp_port;

/* A sending port to the numeric host and port (any family); multicast 1
 * with an IPv4 destination sets the multicast time-to-live ttl.  Send
 * time-out 1 s.  0, or 1 (no port, a host that is not numeric or does not
 * resolve, no socket, the time-to-live refused). */
QZ_API i32 comm_udp_send_port_init(comm_udp_port* port, const char* host, i32 port_no, u16 multicast, u8 ttl);
/* A receiving port bound to the numeric host and port; receive time-out
 * 1 s.  0, or 1 (no port, no resolution, no socket, bind refused). */
QZ_API i32 comm_udp_recv_port_init_not_null(comm_udp_port* port, const char* host, u32 port_no);
/* A receiving IPv4 port bound to every address; with multicast 1 it sets
 * the time-to-live and joins `group` on any interface (a failed join is
 * also logged at ERROR).  Receive time-out 1 s.  0, or 1 (no port, no
 * socket, bind refused, a group that is not IPv4 text or is
 * 255.255.255.255, the time-to-live or the join refused). */
QZ_API i32 comm_udp_recv_port_init_null(comm_udp_port* port, const char* group, u32 port_no, u16 multicast, u8 ttl);
/* Leaves a joined group, closes the socket (vio_close_sock) and marks the
 * port socket -1: the close result; 0 for no port. */
QZ_API i32 comm_udp_port_destory(comm_udp_port* port);
/* Sends one datagram to the port's address (with the full 128-byte
 * address length): the bytes sent, -1 for no port or on error (errno). */
QZ_API i32 comm_udp_sendto(comm_udp_port* port, const void* data, u32 len);
/* comm_udp_sendto after enabling SO_BROADCAST on a port that is not
 * multicast. */
QZ_API i32 comm_udp_broadcast(comm_udp_port* port, const void* data, u32 len);
/* One datagram into buf (at most size bytes): the bytes received, also
 * written to *len, or -1 on error or after the 1 s receive time-out
 * (errno).  A datagram longer than size is -1 with errno EMSGSIZE (its
 * first size bytes are in buf, the rest is gone).  No port: 1, *len
 * untouched. */
QZ_API i32 comm_udp_recvfrom(comm_udp_port* port, i32* len, void* buf, u32 size);
/* As comm_udp_recvfrom; *sender is cleared first and then receives an
 * IPv4 sender's address in host byte order (0 for other senders). */
QZ_API i32 comm_udp_recvfrom_ret_ip(comm_udp_port* port, i32* len, u32* sender, void* buf, u32 size);

/* ==== listeners and PROXY headers (host programs) ================================== */

/* A server built on this library listens with these calls; the client
 * never does.  Messages go to standard error through the console printer
 * and to the event log as each call says. */
struct addrinfo;

/* The poll record of a listener pair: entry 0 the IPv4 descriptor, entry 1
 * the IPv6 one (-1 when absent), laid out as struct pollfd, and their
 * address lengths. */
typedef struct comm_lsnr_pollfd {
  i32 fd;
  i16 events;
  i16 revents;
} comm_lsnr_pollfd;
typedef struct comm_lsnr_poll {
  comm_lsnr_pollfd entry[2];
  u32 len[2];
} comm_lsnr_poll;

/* The address to bind: NULL (any address) for NULL, "", "localhost",
 * "127.0.0.1", an IPv4 text the resolver does not give back unchanged
 * (a resolver failure also writes a console line) and any other text
 * (logged "comm_lsnr_check_ip invalid ip [%s]"); a valid IPv4 or IPv6 text
 * is returned as it is. */
QZ_API const char* comm_lsnr_check_ip(const char* ip);
/* A socket of the address's family, type and protocol with SO_REUSEADDR
 * (and IPV6_V6ONLY for IPv6 with an explicit ip), bound to the address; it
 * is close-on-exec from its creation unless cloexec is 0 (then FD_CLOEXEC
 * is cleared, for a listener that an exec'd program inherits).  1 with *out_fd, or 0 with *out_fd -1 (errno kept;
 * the socket closed).  port is reserved. */
QZ_API i32 comm_lsnr_create_sock(i32* out_fd, const struct addrinfo* address, u16 port, const char* ip,
                                 i32 cloexec);
/* Bound (not listening) sockets for port of socktype: an IPv6 socket when
 * ipv6_on is 1 and the system offers one, else an IPv4 socket; ip (checked
 * by comm_lsnr_check_ip) limits them to one address, and an ip that fits no
 * family falls back to any address.  A busy port is tried 7 times, 2000 ms
 * apart.  0 with the descriptors (-1 for the absent one) and their address
 * lengths; EC_INVALID_PORT (-2129) with events 325 (resolver) or 324 (port
 * and error number). */
QZ_API i32 comm_create_lsnr_sockets_low_ex(const char* ip, u16 port, i32* v4_fd, i32* v6_fd, u32* v4_len,
                                           u32* v6_len, i32 socktype, i32 ipv6_on, i32 cloexec);
/* The same with ipv6_on from comm_init's IPv6-listener switch, cloexec 0. */
QZ_API i32 comm_create_lsnr_sockets_low(const char* ip, u16 port, i32* v4_fd, i32* v6_fd, u32* v4_len, u32* v6_len,
                                        i32 socktype);
/* listen with a backlog of 128, then adds fd to set (an fd_set*, may be
 * NULL).  1, or 0 with a console line and event 416. */
QZ_API i32 comm_listen_one_sock(void* set, i32 fd);
/* Clears rec, listens on the IPv6 descriptor when there is one, else on
 * the IPv4 one, and fills both entries.  1, or 0 when listen failed. */
QZ_API i32 comm_fdset_listen_socks(comm_lsnr_poll* rec, i32 v4_fd, i32 v6_fd, u32 v4_len, u32 v6_len);
/* poll of both entries for at most 3000 ms: poll's result. */
QZ_API i32 comm_fdset_select(comm_lsnr_poll* rec);
/* 1 with the descriptor and address length of the first entry (IPv4
 * first) that is readable; else 0 with *fd -1. */
QZ_API i32 comm_fdset_is_set(comm_lsnr_poll* rec, i32* fd, u32* len);
/* Initialises port for TCP and accepts one connection into it.  1
 * accepted (qz_net_init run); 0 none: a full descriptor table traces event
 * 7000 (ENFILE) or 7001 (EMFILE) and sleeps 1 ms, other failures trace
 * 7002; the port stays initialised and unconnected. */
QZ_API i32 comm_lsnr_accept_sock(struct qzenv* env, i32 listener_fd, u32 addr_len, comm_port* port);
/* Fills peer_ip and peer_port (and mac with with_mac) through the port's
 * peer_addr operation, switches keep-alive on and, for TCP with
 * ack_timeout_s, sets the TCP acknowledgement time-out.  1, or 0. */
QZ_API i32 check_new_connection(comm_port* port, u32 ack_timeout_s, i32 with_mac);
/* A free TCP port (1000 to 65534) found by binding up to 10 random ones;
 * *port 65535 until one is found.  0, or the last error number. */
QZ_API i32 comm_get_rand_tcp_port(void* reserved, u16* port);
/* The host's port-conflict report: does nothing. */
QZ_API void nsvr_log_port_cflt(u16 port);

/* PROXY headers (versions 1 and 2) at the front of the first bytes of a
 * port whose proxy_state is 1.  A header is taken only when the port's
 * TCP peer (vio.peer_ip, as check_new_connection fills it) is listed by
 * comm_proxy_set_trusted; any other port gets -1 and proxy_state 2.  On
 * success the client address goes to vio.proxy_ip (193 bytes from env,
 * freed by comm_port_deinit; mem is reserved), the header is removed from
 * data and *n reduced.  A version-1 line is "PROXY TCP4 " or "PROXY TCP6 "
 * with source and destination address (a dotted IPv4 quad, an IPv6 text)
 * and source and destination port (decimal 0..65535, no leading zeros),
 * single blanks between, CR LF within 107 bytes; "PROXY UNKNOWN" (with
 * anything after a blank) is removed without taking an address, so
 * proxy_ip stays NULL and the port's own peer address stands.  Any other
 * version-1 line, a version-2 header whose address block is shorter than
 * its family needs (12 TCP over IPv4, 36 TCP over IPv6), another command
 * than PROXY or another family or transport is invalid. */

/* Replaces the trusted list by list: addresses and CIDR blocks separated
 * by commas or blanks (NULL or "" trusts no peer; at most 64 items).  1, or
 * 0 for an invalid item (the list unchanged).  Thread-safe. */
QZ_API i32 comm_proxy_set_trusted(const char* list);
/* 1 more bytes needed (n < 15), 2 version 1, 3 version 2, 0 no header. */
QZ_API i32 comm_proxy_get_version(const u8* data, u32 n);
/* 0 parsed and removed, 1 more bytes needed, -1 invalid. */
QZ_API i32 comm_proxy_version1(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u8* data, u32* n);
QZ_API i32 comm_proxy_version2(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u8* data, u32* n);
/* The trust check, then by version: none sets proxy_state 2 and gives 0;
 * otherwise as the version's parser. */
QZ_API i32 comm_proxy_protocol(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u8* data, u32* n);

/* ==== TLS server side and second client context (host programs) ==================== */

/* One process-wide server context, made once from "./server_ssl"
 * ("ca-cert.pem", "server-cert.pem", "server-key.pem"; TLCP:
 * "server-sign.crt", "server-sign.key", "server-enc.crt",
 * "server-enc.key"), each also looked for under the product home's
 * "bin".  The CA file is the only trust anchor for client certificates.
 * Not thread-safe against the accepting threads: made at server start,
 * removed at its end. */

/* Loads the libraries (default search) and makes the server context:
 * session cache 128; kinds 4 and 5 ask no client certificate, kind 1
 * requires one that verifies against the CA file, other kinds ask once;
 * min_version (non-zero) is the lowest protocol version (a refusal is
 * printed and logged, and the context is kept); security_level the
 * library's level; kind 6 gives vio_ssl_tlcp_server_init.  0 (also when
 * the context exists: nothing changes), or -1 (missing files, a CA file
 * that does not load, certificate or key refused; nothing kept). */
QZ_API i32 vio_ssl_server_init(i32 min_version, i32 security_level, i32 kind);
/* The TLCP server context from the four TLCP files, when the loaded
 * libssl has the TLCP entry points.  0 or -1. */
QZ_API i32 vio_ssl_tlcp_server_init(void);
/* The server handshake over the accepted socket of vio: kinds 1, 4, 5, 6
 * switch the transport to kind 1 (restored on failure).  Waits on the
 * socket for at most timeout seconds in total (0: no limit); timeout is
 * also the session time-out.  1, or 0 (no server context, failed or timed
 * out). */
QZ_API i32 vio_ssl_server_accept(vio_obj* vio, i64 timeout, i32 kind);
/* For kinds 1, 4, 5 with a server context: EC_SSL_CERT_NOT_YET_VALID
 * (-991) or EC_SSL_CERT_HAS_EXPIRED (-990) for the client certificate's
 * dates, else 0. */
QZ_API i32 vio_ssl_server_login_verify(vio_obj* vio, i32 kind);
/* 1 when the server context exists. */
QZ_API i32 vio_check_tls(void);
/* Frees the server context; the libraries are unloaded (callbacks and
 * lock array released) when neither the client side nor the second
 * client context still uses them. */
QZ_API void vio_ssl_server_destroy(void);
/* The second client context (TLS client method), which verifies servers
 * against the system's trust store; loads and starts the libraries when
 * no server context did.  1 (also when it exists), or 0. */
QZ_API i32 vio_ssl_http_init(void);
/* A client handshake over vio's connected socket with the second context
 * (the transport switches to kind 1, restored on failure), bounded by
 * timeout seconds (0: no limit).  1, or 0 (no context, failed, or the
 * server's certificate does not verify). */
QZ_API i32 vio_ssl_http_connect(vio_obj* vio, i64 timeout);
/* vio_ssl_http_connect that also requires the certificate to name host
 * (a DNS name, or an IPv4 or IPv6 address).  0 for a NULL or empty host. */
QZ_API i32 vio_ssl_http_connect_ex(vio_obj* vio, i64 timeout, const char* host);
/* Frees the second context; the libraries as vio_ssl_server_destroy.
 * Returns 0. */
QZ_API i32 vio_ssl_http_destroy(void);

/* ==== network self-checks, serial port, registry-daemon messages (host programs) ==== */

/* Room that comm_net_check's err_out must have. */
#define COMM_NET_CHECK_ERR_SIZE 600

/* 1 when the output of "ifconfig 2>&1" shows the interface running: a
 * line naming iface followed by a blank, and "RUNNING" in the same
 * paragraph (blank lines separate paragraphs).  0 otherwise, or when the
 * command cannot run; err_out (may be NULL, COMM_NET_CHECK_ERR_SIZE bytes)
 * starts empty and may receive "comm_net_check failed, err_info: %s": the
 * first output line mentioning ifconfig (a shell's "not found"), or the
 * failed start or exit status, then the current PATH (128 characters, then
 * "..."), or " PATH not found!". */
QZ_API i32 comm_net_check(const char* iface, char* err_out);
/* Runs command through the shell and reads at most len bytes of its output
 * into buf (len + 1 bytes: a zero byte ends them).  1 when it printed
 * something, else 0.  Run only constant commands: the text goes to the
 * shell as it is. */
QZ_API i32 nsvr_popen(const char* command, char* buf, u32 len);
/* The Internet checksum of len bytes (16-bit words in host order, an odd
 * last byte as the low-addressed byte of a final word); 0xFFFF for 0. */
QZ_API u16 comm_icmp_checksum(const void* data, u32 len);
/* Sends an ICMP echo request (1032 bytes, the thread's identifier,
 * sequence 1) to address through a raw socket and waits for its echo
 * reply from exactly that address, at most timeout_ms in total (0: reads
 * of 1 s until a reply or a failure).  1 reachable, or when the check
 * cannot be made (no address, no resolver answer, no raw-socket
 * privilege); 0 not reachable (send failed, time-out). */
QZ_API i32 comm_self_link_check(u32 timeout_ms, const char* address);
/* Opens the serial device read-write, non-blocking, close-on-exec, in raw
 * mode with 8 data bits at 9600 baud.  1 with *fd_out, or 0 with *fd_out
 * -1. */
QZ_API i32 comm_serial_port_init(const char* path, i32* fd_out);
/* write of len bytes: 1, or 0 when write fails. */
QZ_API i32 comm_serial_port_send(i32 fd, const void* data, u32 len);
/* Reads one byte at a time (busy-waiting while none is there) until a line
 * feed (not stored) or cap bytes: 1 with *got bytes stored; 0 at end of
 * file or on an error. */
QZ_API i32 comm_serial_port_recv(i32 fd, u8* buf, u32 cap, u32* got);
/* Closes fd unless it is -1. */
QZ_API void comm_serial_port_close(i32 fd);

/* Length-prefixed messages (a u32 total length, itself counted, then the
 * u16 command at 4): receives whole messages into buf (cap bytes; nothing
 * is allocated), several when one read brings them; a following message
 * below min_len (at least 4) ends the receive with those before it.  1
 * with *got the bytes of whole messages; 0 on a transport failure, a
 * first message below min_len or longer than cap.  Adds to the port's
 * receive statistics.  mem is used by the completing reads. */
QZ_API i32 comm_inet_msg_recv_for_ecs(struct qzenv* env, struct rt_memobj* mem, comm_port* port, u32 min_len,
                                      u32* got, u8* buf, u32 cap);
/* Registry-daemon messages: a 14-byte little-endian header (u32 total
 * length at 0, u16 version 1 at 4, u32 CRC-32 at 10 computed with the
 * field 0). */
/* The CRC-32 of len bytes. */
QZ_API u32 dcrs_msg_calc_crc(const void* data, u32 len);
/* Stores the CRC field of msg (len bytes, at least 14) and sends it
 * (comm_inet_msg_send): 1, or 0. */
QZ_API i32 dcrs_msg_send(comm_port* port, u8* msg, u32 len);
/* 1 for version 1. */
QZ_API i32 dcrs_msg_is_valid_version(u16 version);
/* 1 when msg (len bytes) has total length len, version 1 and a matching
 * CRC (the field is cleared for the computation and put back). */
QZ_API i32 dcrs_msg_is_valid(u8* msg, u32 len);
/* comm_inet_msg_recv_for_ecs with minimum 14: 0 when it fails, else
 * dcrs_msg_is_valid of the bytes received. */
QZ_API i32 dcrs_msg_recv(struct qzenv* env, comm_port* port, u8* buf, u32 cap, u32* got);

QZ_END_DECLS

#endif /* QZ_COMM_H */
