// The RDMA transport's private records: the entry-point table, the
// process-wide context, the connection resources, and the steps the
// connect, listener and transfer files share.
#pragma once

#include "comm/comm_internal.h"
#include "comm/rdma_abi.h"
#include "qz/os.h"
#include "qz/rdma.h"

struct comm_rdma_funs {
  void* cm_lib;
  void* verbs_lib;
  qzr_post_recv_fn post_recv;
  qzr_post_send_fn post_send;
  qzr_reg_mr_fn reg_mr;
  qzr_dereg_mr_fn dereg_mr;
  qzr_poll_cq_fn poll_cq;
  qzr_alloc_pd_fn alloc_pd;
  qzr_dealloc_pd_fn dealloc_pd;
  qzr_create_cq_fn create_cq;
  qzr_destroy_cq_fn destroy_cq;
  qzr_req_notify_cq_fn req_notify_cq;
  qzr_create_comp_channel_fn create_comp_channel;
  qzr_destroy_comp_channel_fn destroy_comp_channel;
  qzr_get_cq_event_fn get_cq_event;
  qzr_ack_cq_events_fn ack_cq_events;
  qzr_wc_status_str_fn wc_status_str;
  qzr_get_device_list_fn get_device_list;
  qzr_get_device_name_fn get_device_name;
  qzr_open_device_fn open_device;
  qzr_query_device_fn query_device;
  qzr_create_qp_fn create_qp;
  qzr_destroy_qp_fn destroy_qp;
  qzr_create_id_fn create_id;
  qzr_destroy_id_fn destroy_id;
  qzr_resolve_addr_fn resolve_addr;
  qzr_resolve_route_fn resolve_route;
  qzr_connect_fn connect;
  qzr_disconnect_fn disconnect;
  qzr_bind_addr_fn bind_addr;
  qzr_listen_fn listen;
  qzr_accept_fn accept;
  qzr_get_cm_event_fn get_cm_event;
  qzr_ack_cm_event_fn ack_cm_event;
  qzr_event_str_fn event_str;
  qzr_create_event_channel_fn create_event_channel;
  qzr_destroy_event_channel_fn destroy_event_channel;
};

extern comm_rdma_funs g_rdma_funs;

struct comm_rdma_ctx {
  qzr_context* verbs;
  qzr_pd* pd;
  qzr_event_channel* channel;
  i32 stop;
  os_event2 event;
  os_mutex2 mutex;  // verbs and pd
  u32 max_send_wr, max_recv_wr, cq_mod, buf_size, max_inline;
  // First use (libraries, connect thread) runs once under this mutex.
  os_mutex2 setup_mutex;
  // Live connections: events are processed only for an id listed here,
  // under this mutex, so a connection released meanwhile is never touched.
  os_mutex2 live_mutex;
  comm_rdma_conn_res* live;
};

extern comm_rdma_ctx* g_rdma_ctx;

struct comm_rdma_recv_slot {
  u64 addr;
  u32 len;
  u32 copied;
};

struct comm_rdma_obj_entry {
  void* obj;
  u8 kind;
};

struct comm_rdma_conn_res {
  qzr_pd* pd;
  qzr_cm_id* cm_id;
  qzr_qp* qp;
  qzr_cq* send_cq;
  qzr_cq* recv_cq;
  qzr_comp_channel* send_chan;
  qzr_comp_channel* recv_chan;
  u32 signalled;
  u32 send_reaped;
  u8* area_raw;
  u8* area;
  u32 area_size;
  u32 buf_size;
  qzr_mr* recv_mr;
  u32 max_send_wr;
  u32 cq_mod;
  u64 send_seq;
  comm_rdma_obj_entry* objs;
  u32 max_inline;
  u32 max_recv_wr;
  u64 recv_done;
  u64 recv_taken;
  comm_rdma_recv_slot* slots;
  i32 reg_err;
  u32 conn_type;
  u32 connected;
  os_event2 connect_done;
  // The live list's links.
  comm_rdma_conn_res* live_prev;
  comm_rdma_conn_res* live_next;
  i32 listed;
};

// Lines on standard error (console printer) and, when level is not 0, in
// the event log.
void rdma_report(i32 level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

i32 comm_rdma_build_conn_mgr(i32 log);
i32 comm_rdma_build_context(qzr_context* verbs, i32 log);
comm_rdma_conn_res* comm_rdma_alloc_conn_res(qzenv* env, qzr_cm_id* id, u32 conn_type);
i32 comm_rdma_build_conn_res(comm_rdma_conn_res* conn, i32 log);
i32 comm_rdma_event_chnl_poll(i32 fd, u32 ms);
void comm_rdma_real_disconnect(qzr_cm_id* id);
// Adds a connection to the live list, takes it out; the lock is held while
// an event is processed.
void comm_rdma_live_add(comm_rdma_conn_res* conn);
void comm_rdma_live_remove(comm_rdma_conn_res* conn);
void comm_rdma_live_lock(void);
void comm_rdma_live_unlock(void);
comm_rdma_conn_res* comm_rdma_live_find(qzr_cm_id* id);
// The host hook of slot i, NULL when not set.
comm_hook_fn comm_hook_get(i32 i);
// The release without destroying the id (the caller destroys it).
void comm_rdma_free_conn_res_keep_id(qzenv* env, comm_rdma_conn_res* conn);
// Gives a message object of one send entry back to the host (kind 1
// through hook 5, kind 2 through hook 10) and empties the entry.
void comm_rdma_obj_release(qzenv* env, comm_rdma_obj_entry* e);
// A receive wait of up to ms milliseconds (comm_rdma_post_recv_wait is
// this with 1,000 ms).
i32 comm_rdma_post_recv_wait_ms(comm_rdma_conn_res* conn, u32 ms);
// Whether a chunk of the next message has arrived, without waiting: 0 one
// is in its receive buffer (completions the channel announced are reaped
// into their buffers first); 100 none yet; EC_CONNECTION_EXCEPTION for a
// port that is not a connected kind 5, or when reaping fails (a failed or
// malformed completion), which closes the port (kind 3): the receive,
// which would wait for a completion that never comes, then fails at once.
i32 viordma_msg_ready(vio_obj* vio);
