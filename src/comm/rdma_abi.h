/* The records and calls of the RDMA verbs and connection-manager libraries
 * as this transport uses them, declared here for the transport and for the
 * stand-in libraries the tests build.  Only the fields the transport reads
 * or writes are declared.  Plain C: the tests' stand-in is a C file. */
#ifndef QZ_COMM_RDMA_ABI_H
#define QZ_COMM_RDMA_ABI_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives C and C++ code one binary view of the RDMA libraries: plain structs, numeric constants and
   a function-pointer type for each call. A connection id goes through address and route
   resolution, with each outcome arriving as an event, and carries the queue pair that moves data.
   Work requests point at scatter entries, which name registered memory by key, and completions
   bring back the request's wr_id. Field order, widths and constant values are shared with
   separately built code, so changing them on one side makes the other misread memory. */
struct qzr_cq;
struct qzr_qp;
struct qzr_send_wr;
struct qzr_recv_wr;
struct qzr_wc;

/* The device calls that the libraries reach through the context. */
typedef struct qzr_context_ops {
  int (*poll_cq)(struct qzr_cq* cq, int count, struct qzr_wc* out);
  /* Arms the queue for a single event. After re-arming, poll once more, or a completion that
     arrived just before arming may go unnoticed. */
  int (*req_notify_cq)(struct qzr_cq* cq, int solicited_only);
  /* On failure, bad receives the first request not accepted; those before it in the chain are
     already posted and still own their buffers. */
  int (*post_send)(struct qzr_qp* qp, struct qzr_send_wr* wr, struct qzr_send_wr** bad);
  int (*post_recv)(struct qzr_qp* qp, struct qzr_recv_wr* wr, struct qzr_recv_wr** bad);
} qzr_context_ops;

typedef struct qzr_device {
  char name[64];
  void* priv;
} qzr_device;

typedef struct qzr_context {
  qzr_device* device;
  qzr_context_ops ops;
  void* priv;
} qzr_context;

typedef struct qzr_device_attr {
  uint64_t max_mr_size;
  int max_qp_wr;
  int max_sge;
  int max_cqe;
} qzr_device_attr;

typedef struct qzr_pd {
  qzr_context* context;
  uint32_t handle;
} qzr_pd;

typedef struct qzr_comp_channel {
  qzr_context* context;
  int fd;
  void* priv;
} qzr_comp_channel;

typedef struct qzr_cq {
  qzr_context* context;
  qzr_comp_channel* channel;
  void* cq_context;
  int cqe;
  void* priv;
} qzr_cq;

typedef struct qzr_mr {
  qzr_context* context;
  qzr_pd* pd;
  void* addr;
  size_t length;
  uint32_t lkey;
  uint32_t rkey;
} qzr_mr;

typedef struct qzr_sge {
  /* An address held as an integer, so a pointer has to be cast, and lkey must come from a
     registration covering the whole range. */
  uint64_t addr;
  uint32_t length;
  uint32_t lkey;
} qzr_sge;

/* Send opcode and flags. */
#define QZR_WR_SEND_WITH_IMM 3
/* Flags are ORed: a signaled inline send carries 2 | 8 = 10. When sq_sig_all is 0, a send without
   this bit yields no completion on success. */
#define QZR_SEND_SIGNALED 2u
/* The payload is copied during the post call, so its buffer may be reused on return; the length
   must fit max_inline_data. */
#define QZR_SEND_INLINE 8u

typedef struct qzr_send_wr {
  uint64_t wr_id;
  struct qzr_send_wr* next;
  qzr_sge* sg_list;
  int num_sge;
  int opcode;
  unsigned send_flags;
  uint32_t imm_data; /* network byte order */
} qzr_send_wr;

typedef struct qzr_recv_wr {
  uint64_t wr_id;
  struct qzr_recv_wr* next;
  qzr_sge* sg_list;
  int num_sge;
} qzr_recv_wr;

/* Completion statuses and opcodes. */
#define QZR_WC_SUCCESS 0
#define QZR_WC_LOC_LEN_ERR 1
/* Reported for requests still outstanding when the queue pair enters the error state, so it
   follows from an earlier failure. */
#define QZR_WC_WR_FLUSH_ERR 5
#define QZR_WC_RETRY_EXC_ERR 12
#define QZR_WC_SEND 0
#define QZR_WC_RECV_WITH_IMM 129
#define QZR_WC_WITH_IMM 2u

typedef struct qzr_wc {
  /* When status is not success, only wr_id, status, qp_num and vendor_err can be relied on. */
  uint64_t wr_id;
  int status;
  int opcode;
  uint32_t vendor_err;
  uint32_t byte_len;
  uint32_t imm_data; /* network byte order */
  uint32_t qp_num;
  unsigned wc_flags;
} qzr_wc;

/* Queue-pair type and attributes. */
#define QZR_QPT_RC 2
typedef struct qzr_qp_cap {
  uint32_t max_send_wr;
  uint32_t max_recv_wr;
  uint32_t max_send_sge;
  uint32_t max_recv_sge;
  uint32_t max_inline_data;
} qzr_qp_cap;

typedef struct qzr_qp_init_attr {
  void* qp_context;
  qzr_cq* send_cq;
  qzr_cq* recv_cq;
  void* srq;
  qzr_qp_cap cap;
  int qp_type;
  int sq_sig_all;
} qzr_qp_init_attr;

typedef struct qzr_qp {
  qzr_context* context;
  void* qp_context;
  qzr_pd* pd;
  qzr_cq* send_cq;
  qzr_cq* recv_cq;
  uint32_t qp_num;
  void* priv;
} qzr_qp;

/* Access flags of a registration. */
#define QZR_ACCESS_LOCAL_WRITE 1
#define QZR_ACCESS_REMOTE_WRITE 2

/* Connection manager. */
#define QZR_PS_TCP 0x0106

enum qzr_cm_event_type {
  QZR_CM_ADDR_RESOLVED = 0,
  QZR_CM_ADDR_ERROR = 1,
  QZR_CM_ROUTE_RESOLVED = 2,
  QZR_CM_ROUTE_ERROR = 3,
  QZR_CM_CONNECT_REQUEST = 4,
  QZR_CM_CONNECT_RESPONSE = 5,
  QZR_CM_CONNECT_ERROR = 6,
  QZR_CM_UNREACHABLE = 7,
  QZR_CM_REJECTED = 8,
  QZR_CM_ESTABLISHED = 9,
  QZR_CM_DISCONNECTED = 10,
  QZR_CM_DEVICE_REMOVAL = 11,
  /* The explicit 15 matters: without it the enumerator would follow 11 and become 12. */
  QZR_CM_TIMEWAIT_EXIT = 15
};

typedef struct qzr_event_channel {
  int fd;
  void* priv;
} qzr_event_channel;

typedef struct qzr_conn_param {
  const void* private_data;
  /* Eight bits wide, so a length of 256 would wrap to 0. */
  uint8_t private_data_len;
  uint8_t responder_resources;
  uint8_t initiator_depth;
  uint8_t flow_control;
  uint8_t retry_count;
  uint8_t rnr_retry_count;
  uint8_t srq;
  uint32_t qp_num;
} qzr_conn_param;

typedef struct qzr_cm_id {
  qzr_context* verbs;
  qzr_event_channel* channel;
  void* context;
  qzr_qp* qp;
  int ps;
  struct sockaddr_storage src_addr;
  struct sockaddr_storage dst_addr;
  void* priv;
} qzr_cm_id;

typedef struct qzr_cm_event {
  qzr_cm_id* id;
  /* Meaningful for a connect request, where id is a new id for the incoming connection and this is
     the listener. */
  qzr_cm_id* listen_id;
  int event;
  int status;
  qzr_conn_param param;
} qzr_cm_event;

/* The library calls, by their names. */
typedef int (*qzr_post_recv_fn)(qzr_qp*, qzr_recv_wr*, qzr_recv_wr**);
typedef int (*qzr_post_send_fn)(qzr_qp*, qzr_send_wr*, qzr_send_wr**);
typedef qzr_mr* (*qzr_reg_mr_fn)(qzr_pd*, void*, size_t, int);
typedef int (*qzr_dereg_mr_fn)(qzr_mr*);
typedef int (*qzr_poll_cq_fn)(qzr_cq*, int, qzr_wc*);
typedef qzr_pd* (*qzr_alloc_pd_fn)(qzr_context*);
typedef int (*qzr_dealloc_pd_fn)(qzr_pd*);
typedef qzr_cq* (*qzr_create_cq_fn)(qzr_context*, int, void*, qzr_comp_channel*, int);
typedef int (*qzr_destroy_cq_fn)(qzr_cq*);
typedef int (*qzr_req_notify_cq_fn)(qzr_cq*, int);
typedef qzr_comp_channel* (*qzr_create_comp_channel_fn)(qzr_context*);
typedef int (*qzr_destroy_comp_channel_fn)(qzr_comp_channel*);
typedef int (*qzr_get_cq_event_fn)(qzr_comp_channel*, qzr_cq**, void**);
/* Destroying a completion queue waits until every event fetched from it has been acknowledged. */
typedef void (*qzr_ack_cq_events_fn)(qzr_cq*, unsigned);
typedef const char* (*qzr_wc_status_str_fn)(int);
typedef qzr_device** (*qzr_get_device_list_fn)(int*);
typedef const char* (*qzr_get_device_name_fn)(qzr_device*);
typedef qzr_context* (*qzr_open_device_fn)(qzr_device*);
typedef int (*qzr_query_device_fn)(qzr_context*, qzr_device_attr*);
typedef int (*qzr_create_qp_fn)(qzr_cm_id*, qzr_pd*, qzr_qp_init_attr*);
typedef void (*qzr_destroy_qp_fn)(qzr_cm_id*);
typedef int (*qzr_create_id_fn)(qzr_event_channel*, qzr_cm_id**, void*, int);
typedef int (*qzr_destroy_id_fn)(qzr_cm_id*);
/* A return of 0 only means resolution has started; the result comes later as an event. */
typedef int (*qzr_resolve_addr_fn)(qzr_cm_id*, struct sockaddr*, struct sockaddr*, int);
typedef int (*qzr_resolve_route_fn)(qzr_cm_id*, int);
typedef int (*qzr_connect_fn)(qzr_cm_id*, qzr_conn_param*);
typedef int (*qzr_disconnect_fn)(qzr_cm_id*);
typedef int (*qzr_bind_addr_fn)(qzr_cm_id*, struct sockaddr*);
typedef int (*qzr_listen_fn)(qzr_cm_id*, int);
typedef int (*qzr_accept_fn)(qzr_cm_id*, qzr_conn_param*);
typedef int (*qzr_get_cm_event_fn)(qzr_event_channel*, qzr_cm_event**);
/* Releases the event, so copy anything needed from it first, including private data. Destroying an
   id blocks while its events remain unacknowledged. */
typedef int (*qzr_ack_cm_event_fn)(qzr_cm_event*);
typedef const char* (*qzr_event_str_fn)(int);
typedef qzr_event_channel* (*qzr_create_event_channel_fn)(void);
typedef void (*qzr_destroy_event_channel_fn)(qzr_event_channel*);

#ifdef __cplusplus
}
#endif

#endif
