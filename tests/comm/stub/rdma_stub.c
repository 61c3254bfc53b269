/* A stand-in for the RDMA verbs and connection-manager libraries, one file
 * loaded under both names.  A queue pair is a Unix stream socket: the
 * listener binds the abstract name "qzt-rdma-<port>", a connect reaches it.
 * A send writes {immediate, length, payload}; a receiver thread per queue
 * pair puts each frame into the next posted receive and queues a
 * completion.  Completion and event channels are pipes: one byte per
 * notification.  Switches (qzt_rdma_fault) inject faults. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "comm/rdma_abi.h"

/* Runs RDMA connections inside one process over Unix sockets. The caller resolves an address,
   creates a queue pair and connects or accepts; each step reports through an event on the id's
   channel. Once a connection is established, a receiver thread reads frames from the socket into
   posted buffers and adds completions to the receive queue, while sends are written by the calling
   thread. Threads use the id, the queue pair and the completion queues, so queue pairs must be
   destroyed before the completion queues they report to. */
#define API __attribute__((visibility("default")))

/* The position is the number a test passes to qzt_rdma_fault, so new switches go just before
   F_COUNT, which sizes the array. */
enum { F_ADDR_ERR, F_SECOND_DEV, F_WC_ERR, F_BIG_IMM, F_SILENT, F_REG_FAIL, F_NO_DEV, F_COUNT };
static volatile int g_fault[F_COUNT];
/* Guards the key counter and, for every event channel, its list, id count and dead mark. It is not
   recursive, so queue_event and rdma_create_id must not be called while it is held. */
static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;

/* Sets switch `which` (see the enum) to value; returns the old value. */
API int qzt_rdma_fault(int which, int value) {
  if (which < 0 || which >= F_COUNT) return -1;
  int old = g_fault[which];
  g_fault[which] = value;
  return old;
}

/* ---- devices ---------------------------------------------------------------------------- */

static int st_poll_cq(qzr_cq* cq, int n, qzr_wc* out);
static int st_req_notify(qzr_cq* cq, int solicited);
static int st_post_send(qzr_qp* qp, qzr_send_wr* wr, qzr_send_wr** bad);
static int st_post_recv(qzr_qp* qp, qzr_recv_wr* wr, qzr_recv_wr** bad);

static qzr_device g_dev[2] = {{"qzt_rdma0", NULL}, {"qzt_rdma1", NULL}};
static qzr_device* g_dev_list[3] = {&g_dev[0], &g_dev[1], NULL};
static qzr_device* g_no_dev[1] = {NULL};
static qzr_context g_ctx[2] = {
    {&g_dev[0], {st_poll_cq, st_req_notify, st_post_send, st_post_recv}, NULL},
    {&g_dev[1], {st_poll_cq, st_req_notify, st_post_send, st_post_recv}, NULL}};

/* Returns static arrays ending in NULL, which the caller must not pass to free(). With F_NO_DEV
   set the list is empty but still not null. */
API qzr_device** ibv_get_device_list(int* n) {
  if (g_fault[F_NO_DEV]) {
    if (n) *n = 0;
    return g_no_dev;
  }
  if (n) *n = 2;
  return g_dev_list;
}
API const char* ibv_get_device_name(qzr_device* d) { return d ? d->name : NULL; }
API qzr_context* ibv_open_device(qzr_device* d) { return d == &g_dev[1] ? &g_ctx[1] : &g_ctx[0]; }
API int ibv_query_device(qzr_context* c, qzr_device_attr* a) {
  (void)c;
  memset(a, 0, sizeof *a);
  /* Advertised only: ibv_reg_mr and the queue constructors here do not check against these limits. */
  a->max_mr_size = 1ull << 40;
  a->max_qp_wr = 4096;
  a->max_sge = 4;
  a->max_cqe = 4096;
  return 0;
}

API qzr_pd* ibv_alloc_pd(qzr_context* c) {
  qzr_pd* pd = calloc(1, sizeof *pd);
  if (pd) pd->context = c;
  return pd;
}
API int ibv_dealloc_pd(qzr_pd* pd) {
  free(pd);
  return 0;
}

/* Shared by memory keys and queue pair numbers, so the two kinds do not coincide. It starts at 1,
   which leaves 0 unused. */
static uint32_t g_key = 1;
/* Records the range without copying or pinning it, so the memory remains the caller's. A null
   domain or F_REG_FAIL gives NULL with ENOMEM. */
API qzr_mr* ibv_reg_mr(qzr_pd* pd, void* addr, size_t len, int access) {
  (void)access;
  if (g_fault[F_REG_FAIL] || pd == NULL) {
    errno = ENOMEM;
    return NULL;
  }
  qzr_mr* mr = calloc(1, sizeof *mr);
  if (!mr) return NULL;
  mr->context = pd->context;
  mr->pd = pd;
  mr->addr = addr;
  mr->length = len;
  pthread_mutex_lock(&g_mu);
  mr->lkey = mr->rkey = g_key++;
  pthread_mutex_unlock(&g_mu);
  return mr;
}
API int ibv_dereg_mr(qzr_mr* mr) {
  free(mr);
  return 0;
}

/* ---- completion channels and queues ------------------------------------------------------ */

typedef struct chan_priv {
  /* The write end of the pipe. The read end is the channel's public fd, so a caller can poll it
     like a real one. */
  int wfd;
  qzr_cq* cq; /* the queue bound to the channel (one each here) */
} chan_priv;

API qzr_comp_channel* ibv_create_comp_channel(qzr_context* c) {
  qzr_comp_channel* ch = calloc(1, sizeof *ch);
  chan_priv* p = calloc(1, sizeof *p);
  int fds[2];
  if (!ch || !p || pipe2(fds, O_CLOEXEC) != 0) {
    free(ch);
    free(p);
    return NULL;
  }
  ch->context = c;
  ch->fd = fds[0];
  p->wfd = fds[1];
  ch->priv = p;
  return ch;
}
API int ibv_destroy_comp_channel(qzr_comp_channel* ch) {
  if (!ch) return 0;
  chan_priv* p = ch->priv;
  close(ch->fd);
  close(p->wfd);
  free(p);
  free(ch);
  return 0;
}

/* A ring under mu: head is the oldest completion, and the next goes to (head + count) % cap. armed
   means that the next completion must write one byte to the channel. */
typedef struct cq_priv {
  pthread_mutex_t mu;
  qzr_wc* ring;
  int cap, head, count;
  int armed;
} cq_priv;

API qzr_cq* ibv_create_cq(qzr_context* c, int cqe, void* cq_ctx, qzr_comp_channel* ch, int vec) {
  (void)vec;
  qzr_cq* cq = calloc(1, sizeof *cq);
  cq_priv* p = calloc(1, sizeof *p);
  /* Roomier than asked: a request for 100 entries gets 216. */
  int cap = cqe * 2 + 16;
  if (!cq || !p || !(p->ring = calloc((size_t)cap, sizeof(qzr_wc)))) {
    free(cq);
    free(p);
    return NULL;
  }
  pthread_mutex_init(&p->mu, NULL);
  p->cap = cap;
  cq->context = c;
  cq->channel = ch;
  cq->cq_context = cq_ctx;
  cq->cqe = cqe;
  cq->priv = p;
  if (ch) ((chan_priv*)ch->priv)->cq = cq;
  return cq;
}
API int ibv_destroy_cq(qzr_cq* cq) {
  if (!cq) return 0;
  cq_priv* p = cq->priv;
  /* Clears the link so that a byte still in the pipe makes ibv_get_cq_event fail with EINVAL
     instead of handing out a freed queue. */
  if (cq->channel) ((chan_priv*)cq->channel->priv)->cq = NULL;
  pthread_mutex_destroy(&p->mu);
  free(p->ring);
  free(p);
  free(cq);
  return 0;
}

/* Appends a completion and, if the queue is armed, notifies once and disarms. Three completions
   after one st_req_notify therefore write a single byte, and the reader has to drain the queue
   with st_poll_cq. A completion that finds the ring full is not stored. */
static void cq_add(qzr_cq* cq, const qzr_wc* wc) {
  cq_priv* p = cq->priv;
  pthread_mutex_lock(&p->mu);
  if (p->count < p->cap) {
    p->ring[(p->head + p->count) % p->cap] = *wc;
    p->count++;
  }
  if (p->armed && cq->channel) {
    p->armed = 0;
    char b = 1;
    (void)!write(((chan_priv*)cq->channel->priv)->wfd, &b, 1);
  }
  pthread_mutex_unlock(&p->mu);
}

/* Takes up to n completions, oldest first, and returns how many; 0 means empty. It leaves armed
   alone. */
static int st_poll_cq(qzr_cq* cq, int n, qzr_wc* out) {
  cq_priv* p = cq->priv;
  int k = 0;
  pthread_mutex_lock(&p->mu);
  while (k < n && p->count > 0) {
    out[k++] = p->ring[p->head];
    p->head = (p->head + 1) % p->cap;
    p->count--;
  }
  pthread_mutex_unlock(&p->mu);
  return k;
}

static int st_req_notify(qzr_cq* cq, int solicited) {
  (void)solicited;
  cq_priv* p = cq->priv;
  pthread_mutex_lock(&p->mu);
  /* Completions already queued notify at once. */
  if (p->count > 0 && cq->channel) {
    char b = 1;
    (void)!write(((chan_priv*)cq->channel->priv)->wfd, &b, 1);
    p->armed = 0;
  } else {
    p->armed = 1;
  }
  pthread_mutex_unlock(&p->mu);
  return 0;
}

API int ibv_get_cq_event(qzr_comp_channel* ch, qzr_cq** cq, void** ctx) {
  char b;
  ssize_t r;
  do r = read(ch->fd, &b, 1);
  while (r < 0 && errno == EINTR);
  /* A closed pipe gives 0 and a failed read a negative number; both end the wait. */
  if (r != 1) return -1;
  qzr_cq* q = ((chan_priv*)ch->priv)->cq;
  if (!q) {
    errno = EINVAL;
    return -1;
  }
  *cq = q;
  *ctx = q->cq_context;
  return 0;
}
/* Nothing to count, since ibv_destroy_cq does not wait for outstanding acknowledgements. */
API void ibv_ack_cq_events(qzr_cq* cq, unsigned n) {
  (void)cq;
  (void)n;
}

API const char* ibv_wc_status_str(int s) {
  switch (s) {
    case QZR_WC_SUCCESS: return "success";
    case QZR_WC_LOC_LEN_ERR: return "local length error";
    case QZR_WC_WR_FLUSH_ERR: return "Work Request Flushed Error";
    case QZR_WC_RETRY_EXC_ERR: return "transport retry counter exceeded";
    default: return "unknown";
  }
}

/* ---- event channels ----------------------------------------------------------------------- */

typedef struct ev_node {
  /* Must stay the first member: rdma_ack_cm_event frees the whole node through the event's
     address. */
  qzr_cm_event ev;
  struct ev_node* next;
} ev_node;

/* The list holds the events and the pipe one byte for each, so a readable fd means a node is
   waiting. ids and dead together decide who frees the channel. */
typedef struct evch_priv {
  int wfd;
  ev_node *head, *tail;
  int ids;  /* ids attached */
  int dead; /* destroyed while ids remained */
} evch_priv;

API qzr_event_channel* rdma_create_event_channel(void) {
  qzr_event_channel* ch = calloc(1, sizeof *ch);
  evch_priv* p = calloc(1, sizeof *p);
  int fds[2];
  if (!ch || !p || pipe2(fds, O_CLOEXEC) != 0) {
    free(ch);
    free(p);
    return NULL;
  }
  ch->fd = fds[0];
  p->wfd = fds[1];
  ch->priv = p;
  return ch;
}

static void evch_free(qzr_event_channel* ch) {
  evch_priv* p = ch->priv;
  while (p->head) {
    ev_node* n = p->head;
    p->head = n->next;
    free(n);
  }
  close(ch->fd);
  close(p->wfd);
  free(p);
  free(ch);
}

/* Frees the channel only if no id is attached. Otherwise it marks the channel dead, and the
   rdma_destroy_id that removes the last id frees it, so ids and their threads can still queue
   events meanwhile. */
API void rdma_destroy_event_channel(qzr_event_channel* ch) {
  if (!ch) return;
  pthread_mutex_lock(&g_mu);
  evch_priv* p = ch->priv;
  int now = p->ids == 0;
  if (!now) p->dead = 1;
  pthread_mutex_unlock(&g_mu);
  if (now) evch_free(ch);
}

static void queue_event(qzr_cm_id* id, qzr_cm_id* listen_id, int type, int status) {
  /* A connect request goes to the listener's channel; other events go to the id's own. Without a
     channel the event is dropped. */
  qzr_event_channel* ch = listen_id ? listen_id->channel : id->channel;
  ev_node* n = calloc(1, sizeof *n);
  if (!n || !ch) {
    free(n);
    return;
  }
  n->ev.id = id;
  n->ev.listen_id = listen_id;
  n->ev.event = type;
  n->ev.status = status;
  pthread_mutex_lock(&g_mu);
  evch_priv* p = ch->priv;
  /* The node is linked before its byte is written, so a reader woken by the byte finds it. */
  if (p->tail) p->tail->next = n;
  else p->head = n;
  p->tail = n;
  char b = 1;
  (void)!write(p->wfd, &b, 1);
  pthread_mutex_unlock(&g_mu);
}

/* Blocks for one byte, then unlinks the oldest event. The caller owns that event until it passes
   it to rdma_ack_cm_event. */
API int rdma_get_cm_event(qzr_event_channel* ch, qzr_cm_event** out) {
  char b;
  ssize_t r;
  do r = read(ch->fd, &b, 1);
  while (r < 0 && errno == EINTR);
  if (r != 1) return -1;
  pthread_mutex_lock(&g_mu);
  evch_priv* p = ch->priv;
  ev_node* n = p->head;
  if (n) {
    p->head = n->next;
    /* Otherwise the next queue_event would append to a node that may already have been freed. */
    if (!p->head) p->tail = NULL;
  }
  pthread_mutex_unlock(&g_mu);
  if (!n) {
    errno = EAGAIN;
    return -1;
  }
  *out = &n->ev;
  return 0;
}
API int rdma_ack_cm_event(qzr_cm_event* ev) {
  free(ev); /* the event is the node's first member */
  return 0;
}

API const char* rdma_event_str(int e) {
  static const char* names[] = {"RDMA_CM_EVENT_ADDR_RESOLVED",  "RDMA_CM_EVENT_ADDR_ERROR",
                                "RDMA_CM_EVENT_ROUTE_RESOLVED", "RDMA_CM_EVENT_ROUTE_ERROR",
                                "RDMA_CM_EVENT_CONNECT_REQUEST", "RDMA_CM_EVENT_CONNECT_RESPONSE",
                                "RDMA_CM_EVENT_CONNECT_ERROR",  "RDMA_CM_EVENT_UNREACHABLE",
                                "RDMA_CM_EVENT_REJECTED",       "RDMA_CM_EVENT_ESTABLISHED",
                                "RDMA_CM_EVENT_DISCONNECTED",   "RDMA_CM_EVENT_DEVICE_REMOVAL",
                                "RDMA_CM_EVENT_MULTICAST_JOIN", "RDMA_CM_EVENT_MULTICAST_ERROR",
                                "RDMA_CM_EVENT_ADDR_CHANGE",    "RDMA_CM_EVENT_TIMEWAIT_EXIT"};
  return e >= 0 && e < 16 ? names[e] : "UNKNOWN EVENT";
}

/* ---- ids, queue pairs ----------------------------------------------------------------------- */

typedef struct rq_entry {
  /* A posted receive cut down to its one buffer; addr is the caller's memory as an integer. */
  uint64_t wr_id;
  uint64_t addr;
  uint32_t len;
} rq_entry;

typedef struct qp_priv {
  /* Guards the ring of posted receives and is used with cv, on which the receiver waits for a
     buffer or for stop. */
  pthread_mutex_t mu;
  pthread_cond_t cv;
  rq_entry* rq;
  int rq_cap, rq_head, rq_count;
  int stop;
  /* Set once rx exists, so the receiver is started only once and rdma_destroy_qp knows to join it. */
  int running;
  pthread_t rx;
  /* Keeps the header and payload of one send together when several threads send. */
  pthread_mutex_t send_mu;
  qzr_cm_id* id;
} qp_priv;

typedef struct id_priv {
  int fd;        /* the connection's socket, -1 none */
  int lfd;       /* a listener's socket, -1 none */
  int has_thr;   /* a connect or accept thread to join */
  pthread_t thr;
  int disc_sent; /* DISCONNECTED queued */
  int established;
} id_priv;

API int rdma_create_id(qzr_event_channel* ch, qzr_cm_id** out, void* ctx, int ps) {
  qzr_cm_id* id = calloc(1, sizeof *id);
  id_priv* p = calloc(1, sizeof *p);
  if (!id || !p) {
    free(id);
    free(p);
    errno = ENOMEM;
    return -1;
  }
  /* calloc left 0 here, which is a valid descriptor, so "none" has to be set explicitly. */
  p->fd = -1;
  p->lfd = -1;
  id->channel = ch;
  id->context = ctx;
  id->ps = ps;
  id->priv = p;
  if (ch) {
    pthread_mutex_lock(&g_mu);
    ((evch_priv*)ch->priv)->ids++;
    pthread_mutex_unlock(&g_mu);
  }
  *out = id;
  return 0;
}

/* The port in host byte order, or 0 for a family other than IPv4 and IPv6. */
static int port_of(const struct sockaddr_storage* ss) {
  if (ss->ss_family == AF_INET) return ntohs(((const struct sockaddr_in*)ss)->sin_port);
  if (ss->ss_family == AF_INET6) return ntohs(((const struct sockaddr_in6*)ss)->sin6_port);
  return 0;
}

static socklen_t abstract_name(struct sockaddr_un* un, int port) {
  memset(un, 0, sizeof *un);
  un->sun_family = AF_UNIX;
  /* The fabric is private to the process: test programs that ctest runs side
     by side pick the same port numbers and must not reach each other. */
  int n = snprintf(un->sun_path + 1, sizeof un->sun_path - 1, "qzt-rdma-%ld-%d", (long)getpid(), port);
  /* The first byte of sun_path stays zero, which makes the name abstract: no file is created, and
     it vanishes with its socket. All counted bytes belong to such a name, so the length must be
     exact. "qzt-rdma-1234-7000" is 18 characters, giving 2 + 1 + 18 = 21. */
  return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
}

static void copy_addr(struct sockaddr_storage* to, const struct sockaddr* from) {
  memset(to, 0, sizeof *to);
  if (!from) return;
  /* Reads only as many bytes as the family has; anything that is not IPv6 is taken as IPv4. */
  memcpy(to, from, from->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in));
}

/* Only remembers the address. A port already in use shows up in rdma_listen, where the socket is
   bound. */
API int rdma_bind_addr(qzr_cm_id* id, struct sockaddr* addr) {
  copy_addr(&id->src_addr, addr);
  return 0;
}

API int rdma_resolve_addr(qzr_cm_id* id, struct sockaddr* src, struct sockaddr* dst, int ms) {
  (void)ms;
  if (src) copy_addr(&id->src_addr, src);
  copy_addr(&id->dst_addr, dst);
  /* The failure travels as an event while the call itself returns 0, so the caller has to read its
     channel to learn of it. */
  if (g_fault[F_ADDR_ERR]) {
    queue_event(id, NULL, QZR_CM_ADDR_ERROR, -ETIMEDOUT);
    return 0;
  }
  /* Selects the device. rdma_create_qp copies this pointer, so an id that connects must be
     resolved first. */
  id->verbs = g_fault[F_SECOND_DEV] ? &g_ctx[1] : &g_ctx[0];
  queue_event(id, NULL, QZR_CM_ADDR_RESOLVED, 0);
  return 0;
}

API int rdma_resolve_route(qzr_cm_id* id, int ms) {
  (void)ms;
  queue_event(id, NULL, QZR_CM_ROUTE_RESOLVED, 0);
  return 0;
}

/* Returns 1 only when all n bytes arrived. The end of the stream and an error both give 0, even
   after part of the data. */
static int read_full(int fd, void* buf, size_t n) {
  char* p = buf;
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    p += r;
    n -= (size_t)r;
  }
  return 1;
}

static int write_full(int fd, const void* buf, size_t n) {
  const char* p = buf;
  while (n > 0) {
    /* MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
       test program. */
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    p += r;
    n -= (size_t)r;
  }
  return 1;
}

static void* qp_rx_thread(void* arg);

static void qp_start(qzr_qp* qp) {
  qp_priv* p = qp->priv;
  if (p->running) return;
  if (pthread_create(&p->rx, NULL, qp_rx_thread, qp) == 0) p->running = 1;
}

/* Waits for the server's accept byte; the connection is then established
 * or rejected. */
static void* connect_thread(void* arg) {
  qzr_cm_id* id = arg;
  id_priv* p = id->priv;
  char b = 0;
  /* Reads just one byte, so frames the server sends right after it stay in the socket for the
     receiver. A server that destroys the id without accepting ends the stream, which leads to the
     rejection below. */
  if (read_full(p->fd, &b, 1) && b == 'A') {
    p->established = 1;
    /* Started before the event is queued, so whoever sees ESTABLISHED already has a receiver at
       work. */
    if (id->qp) qp_start(id->qp);
    queue_event(id, NULL, QZR_CM_ESTABLISHED, 0);
  } else {
    queue_event(id, NULL, QZR_CM_REJECTED, 0);
  }
  return NULL;
}

API int rdma_connect(qzr_cm_id* id, qzr_conn_param* param) {
  (void)param;
  id_priv* p = id->priv;
  /* Success without any event leaves the caller to its own timeout. */
  if (g_fault[F_SILENT]) return 0; /* nobody ever answers */
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un un;
  socklen_t len = abstract_name(&un, port_of(&id->dst_addr));
  /* With no listener on that port the connect fails at once, and this is reported as a rejection
     rather than by the return value. */
  if (connect(fd, (struct sockaddr*)&un, len) != 0) {
    close(fd);
    queue_event(id, NULL, QZR_CM_REJECTED, -ECONNREFUSED);
    return 0;
  }
  /* Set before the thread starts, because connect_thread reads it. */
  p->fd = fd;
  if (pthread_create(&p->thr, NULL, connect_thread, id) == 0) p->has_thr = 1;
  return 0;
}

/* Accepts sockets and queues a connect request with a new id each. */
static void* listen_thread(void* arg) {
  qzr_cm_id* lid = arg;
  id_priv* lp = lid->priv;
  for (;;) {
    /* Blocks until a client connects or rdma_destroy_id shuts the listening socket down; the error
       after a shutdown ends the loop. */
    int fd = accept4(lp->lfd, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    qzr_cm_id* id = NULL;
    if (rdma_create_id(lid->channel, &id, NULL, lid->ps) != 0) {
      close(fd);
      continue;
    }
    ((id_priv*)id->priv)->fd = fd;
    /* Accepted connections use the first device, whatever F_SECOND_DEV says. */
    id->verbs = &g_ctx[0];
    struct sockaddr_in* d = (struct sockaddr_in*)&id->dst_addr;
    d->sin_family = AF_INET;
    /* A Unix socket has no IP peer, so the client's address is filled with loopback and port
       40000. */
    d->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    d->sin_port = htons(40000);
    id->src_addr = lid->src_addr;
    /* Whoever reads this event takes over the new id and has to accept or destroy it. */
    queue_event(id, lid, QZR_CM_CONNECT_REQUEST, 0);
  }
  return NULL;
}

API int rdma_listen(qzr_cm_id* id, int backlog) {
  id_priv* p = id->priv;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un un;
  socklen_t len = abstract_name(&un, port_of(&id->src_addr));
  if (bind(fd, (struct sockaddr*)&un, len) != 0 || listen(fd, backlog) != 0) {
    /* Kept because close may overwrite the errno that the caller is to see. */
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  p->lfd = fd;
  if (pthread_create(&p->thr, NULL, listen_thread, id) != 0) {
    close(fd);
    /* Back to "none", so that rdma_destroy_id does not close the descriptor a second time. */
    p->lfd = -1;
    errno = EAGAIN;
    return -1;
  }
  p->has_thr = 1;
  return 0;
}

API int rdma_accept(qzr_cm_id* id, qzr_conn_param* param) {
  (void)param;
  id_priv* p = id->priv;
  char b = 'A';
  /* The byte 'A' must be the first thing on the socket, since the client's connect_thread takes
     the first byte as the verdict. An id without a connection fails the same way as one whose peer
     has gone. */
  if (p->fd < 0 || !write_full(p->fd, &b, 1)) {
    errno = ECONNRESET;
    return -1;
  }
  p->established = 1;
  if (id->qp) qp_start(id->qp);
  queue_event(id, NULL, QZR_CM_ESTABLISHED, 0);
  return 0;
}

API int rdma_disconnect(qzr_cm_id* id) {
  id_priv* p = id->priv;
  /* Only shuts the socket down and does not close it. Receivers on both sides then read the end of
     the stream, flush their buffers and queue DISCONNECTED; the descriptor itself is closed by
     rdma_destroy_id. */
  if (p->fd >= 0) shutdown(p->fd, SHUT_RDWR);
  return 0;
}

API int rdma_create_qp(qzr_cm_id* id, qzr_pd* pd, qzr_qp_init_attr* a) {
  qzr_qp* qp = calloc(1, sizeof *qp);
  qp_priv* p = calloc(1, sizeof *p);
  /* One slot more than asked, so 16 receives get 17 slots. It also keeps rq_cap above zero for the
     modulo arithmetic on the ring. */
  int cap = (int)a->cap.max_recv_wr + 1;
  if (!qp || !p || !(p->rq = calloc((size_t)cap, sizeof(rq_entry)))) {
    free(qp);
    free(p);
    errno = ENOMEM;
    return -1;
  }
  pthread_mutex_init(&p->mu, NULL);
  pthread_mutex_init(&p->send_mu, NULL);
  pthread_cond_init(&p->cv, NULL);
  p->rq_cap = cap;
  p->id = id;
  qp->context = id->verbs;
  qp->qp_context = a->qp_context;
  qp->pd = pd;
  qp->send_cq = a->send_cq;
  qp->recv_cq = a->recv_cq;
  pthread_mutex_lock(&g_mu);
  qp->qp_num = g_key++;
  pthread_mutex_unlock(&g_mu);
  qp->priv = p;
  /* The receiver does not start yet; connect_thread or rdma_accept starts it once the connection
     is established. Receives may be posted before that. */
  id->qp = qp;
  return 0;
}

API void rdma_destroy_qp(qzr_cm_id* id) {
  qzr_qp* qp = id->qp;
  if (!qp) return;
  qp_priv* p = qp->priv;
  id_priv* ip = id->priv;
  /* A listener's thread is excluded, as it ends only when its own socket is shut down. */
  if (ip->has_thr && ip->lfd < 0) { /* the connect thread may still start the receiver */
    if (ip->fd >= 0) shutdown(ip->fd, SHUT_RDWR);
    pthread_join(ip->thr, NULL);
    ip->has_thr = 0;
  }
  pthread_mutex_lock(&p->mu);
  /* Set under the lock with a broadcast, so that a receiver waiting for a buffer wakes and leaves.
     It also tells flush_and_disconnect not to report a disconnect that the owner brought about. */
  p->stop = 1;
  pthread_cond_broadcast(&p->cv);
  pthread_mutex_unlock(&p->mu);
  if (p->running) {
    /* Wakes a receiver blocked in a read, which the condition variable cannot reach. The join must
       precede the frees below, since the thread uses the queue pair to its very end. */
    if (ip->fd >= 0) shutdown(ip->fd, SHUT_RDWR);
    pthread_join(p->rx, NULL);
  }
  pthread_mutex_destroy(&p->mu);
  pthread_mutex_destroy(&p->send_mu);
  pthread_cond_destroy(&p->cv);
  free(p->rq);
  free(p);
  free(qp);
  id->qp = NULL;
}

API int rdma_destroy_id(qzr_cm_id* id) {
  if (!id) return 0;
  id_priv* p = id->priv;
  /* Shutting down wakes a thread blocked in accept or read. The descriptors are closed only
     further down, so that their numbers are not reused while a thread still reads from them. */
  if (p->lfd >= 0) shutdown(p->lfd, SHUT_RDWR);
  if (p->fd >= 0) shutdown(p->fd, SHUT_RDWR);
  if (p->has_thr) pthread_join(p->thr, NULL);
  if (id->qp) rdma_destroy_qp(id);
  if (p->lfd >= 0) close(p->lfd);
  if (p->fd >= 0) close(p->fd);
  qzr_event_channel* ch = id->channel;
  free(p);
  free(id);
  if (ch) {
    pthread_mutex_lock(&g_mu);
    evch_priv* cp = ch->priv;
    /* The last id of a channel that was destroyed earlier frees it here, outside the lock. */
    int gone = --cp->ids == 0 && cp->dead;
    pthread_mutex_unlock(&g_mu);
    if (gone) evch_free(ch);
  }
  return 0;
}

/* ---- the data path --------------------------------------------------------------------------- */

static void flush_and_disconnect(qzr_qp* qp) {
  qp_priv* p = qp->priv;
  pthread_mutex_lock(&p->mu);
  int n = p->rq_count;
  rq_entry e[64];
  int k = 0;
  /* Entries are moved out under the lock and reported after it is released, so this lock is not
     held while the completion queue takes its own. */
  while (p->rq_count > 0 && k < 64) {
    e[k++] = p->rq[p->rq_head];
    p->rq_head = (p->rq_head + 1) % p->rq_cap;
    p->rq_count--;
  }
  pthread_mutex_unlock(&p->mu);
  (void)n;
  for (int i = 0; i < k; i++) {
    qzr_wc wc;
    memset(&wc, 0, sizeof wc);
    wc.wr_id = e[i].wr_id;
    /* Tells the owner that the buffer was returned unfilled. */
    wc.status = QZR_WC_WR_FLUSH_ERR;
    wc.opcode = QZR_WC_RECV_WITH_IMM;
    wc.qp_num = qp->qp_num;
    cq_add(qp->recv_cq, &wc);
  }
  id_priv* ip = p->id->priv;
  /* DISCONNECTED is queued at most once for an id, and not at all when rdma_destroy_qp has set
     stop. */
  if (!p->stop && !ip->disc_sent) {
    ip->disc_sent = 1;
    queue_event(p->id, NULL, QZR_CM_DISCONNECTED, 0);
  }
}

static void* qp_rx_thread(void* arg) {
  qzr_qp* qp = arg;
  qp_priv* p = qp->priv;
  int fd = ((id_priv*)p->id->priv)->fd;
  char* tmp = NULL;
  for (;;) {
    uint32_t head[2];
    /* A frame opens with 8 bytes: the immediate and the payload length. The length is in host
       order, as both ends are in the same process. */
    if (!read_full(fd, head, sizeof head)) break;
    uint32_t len = head[1];
    /* More than 64 MiB (67,108,864 bytes) is taken as a broken stream and ends the connection. */
    if (len > (64u << 20)) break;
    /* An empty payload asks for 1 byte, because realloc with size 0 may return NULL and look like
       a failure. */
    char* nt = realloc(tmp, len ? len : 1);
    if (!nt) break;
    tmp = nt;
    if (len && !read_full(fd, tmp, len)) break;
    /* The payload is already in tmp, so a frame that arrives before any receive is posted waits
       here instead of failing. Later frames stay in the socket meanwhile. */
    pthread_mutex_lock(&p->mu);
    while (p->rq_count == 0 && !p->stop) pthread_cond_wait(&p->cv, &p->mu);
    if (p->stop) {
      pthread_mutex_unlock(&p->mu);
      break;
    }
    rq_entry e = p->rq[p->rq_head];
    p->rq_head = (p->rq_head + 1) % p->rq_cap;
    p->rq_count--;
    pthread_mutex_unlock(&p->mu);
    qzr_wc wc;
    memset(&wc, 0, sizeof wc);
    wc.wr_id = e.wr_id;
    wc.opcode = QZR_WC_RECV_WITH_IMM;
    wc.qp_num = qp->qp_num;
    wc.wc_flags = QZR_WC_WITH_IMM;
    wc.imm_data = head[0];
    /* A 4096-byte frame for a 1024-byte buffer uses up that receive, copies nothing and completes
       with an error. The whole frame has been read, so the next one still starts in the right
       place. */
    if (len > e.len) {
      wc.status = QZR_WC_LOC_LEN_ERR;
    } else {
      memcpy((void*)(uintptr_t)e.addr, tmp, len);
      wc.byte_len = len;
    }
    cq_add(qp->recv_cq, &wc);
  }
  free(tmp);
  flush_and_disconnect(qp);
  return NULL;
}

static int st_post_recv(qzr_qp* qp, qzr_recv_wr* wr, qzr_recv_wr** bad) {
  qp_priv* p = qp->priv;
  pthread_mutex_lock(&p->mu);
  for (; wr; wr = wr->next) {
    /* Stops at a full ring or at a request without exactly one buffer. *bad names the first
       request not taken; those before it in the chain stay queued. */
    if (p->rq_count >= p->rq_cap || wr->num_sge != 1) {
      pthread_mutex_unlock(&p->mu);
      if (bad) *bad = wr;
      errno = ENOMEM;
      return ENOMEM;
    }
    rq_entry* e = &p->rq[(p->rq_head + p->rq_count) % p->rq_cap];
    e->wr_id = wr->wr_id;
    e->addr = wr->sg_list[0].addr;
    e->len = wr->sg_list[0].length;
    p->rq_count++;
  }
  pthread_cond_broadcast(&p->cv);
  pthread_mutex_unlock(&p->mu);
  return 0;
}

/* Writes each request to the socket in the calling thread. It can therefore block while the socket
   buffer is full, until the peer posts receives and its thread reads on. */
static int st_post_send(qzr_qp* qp, qzr_send_wr* wr, qzr_send_wr** bad) {
  qp_priv* p = qp->priv;
  int fd = ((id_priv*)p->id->priv)->fd;
  for (; wr; wr = wr->next) {
    if (wr->num_sge != 1 || wr->opcode != QZR_WR_SEND_WITH_IMM) {
      if (bad) *bad = wr;
      errno = EINVAL;
      return EINVAL;
    }
    uint32_t len = wr->sg_list[0].length;
    /* With F_BIG_IMM a 500-byte send carries an immediate of 100500 in network order, while the
       length word still says 500. The frame stays readable and only the announced size is wrong. */
    uint32_t head[2] = {g_fault[F_BIG_IMM] ? htonl(len + 100000u) : wr->imm_data, len};
    int ok = 0;
    /* With F_WC_ERR nothing is written and ok stays 0, so the request completes with the retry
       error. */
    if (!g_fault[F_WC_ERR] && fd >= 0) {
      pthread_mutex_lock(&p->send_mu);
      ok = write_full(fd, head, sizeof head) && write_full(fd, (const void*)(uintptr_t)wr->sg_list[0].addr, len);
      pthread_mutex_unlock(&p->send_mu);
    }
    /* A failed send completes even if it was not signaled. The return value stays 0, so the
       completion is the only sign of the failure, while an unsignaled success leaves no trace. */
    if (!ok || (wr->send_flags & QZR_SEND_SIGNALED)) {
      qzr_wc wc;
      memset(&wc, 0, sizeof wc);
      wc.wr_id = wr->wr_id;
      wc.status = ok ? QZR_WC_SUCCESS : QZR_WC_RETRY_EXC_ERR;
      wc.opcode = QZR_WC_SEND;
      wc.qp_num = qp->qp_num;
      cq_add(qp->send_cq, &wc);
    }
  }
  return 0;
}
