// Run-time loading of the verbs and connection-manager libraries into the
// process-wide 37-slot table.  The four calls that the verbs library makes
// through a context's operations are our own small forwarders.
//
// Invariant: the verbs handle is set only when every name resolved.
#include <cerrno>

#include "comm/comm_rdma.h"
#include "elog/qz_dl.h"

// Loads the verbs and connection-manager shared libraries on first use into one global table of
// function pointers, which the transport then calls through. Two row tables pair each symbol name
// with the offset of its field, so one loop per library can resolve them. verbs_lib doubles as the
// ready flag: it is stored last, and comm_rdma_load_libs tests it before it takes any lock. A
// failure at any step closes the libraries opened so far and clears the table, so a later call
// starts again from nothing.
comm_rdma_funs g_rdma_funs = {};

namespace {

// In libibverbs these four are inline header functions without exported symbols, so a lookup by
// name could not find them. The queue's own context supplies the provider's function at each call.
int fwd_post_recv(qzr_qp* qp, qzr_recv_wr* wr, qzr_recv_wr** bad) { return qp->context->ops.post_recv(qp, wr, bad); }
int fwd_post_send(qzr_qp* qp, qzr_send_wr* wr, qzr_send_wr** bad) { return qp->context->ops.post_send(qp, wr, bad); }
int fwd_poll_cq(qzr_cq* cq, int n, qzr_wc* wc) { return cq->context->ops.poll_cq(cq, n, wc); }
int fwd_req_notify_cq(qzr_cq* cq, int solicited) { return cq->context->ops.req_notify_cq(cq, solicited); }

// offset is the byte position of the target field in comm_rdma_funs, which lets a single loop fill
// fields of different function types.
struct name_row {
  const char* symbol;
  size_t offset;
};

#define ROW(f, s) {s, offsetof(comm_rdma_funs, f)}
// Slots 21 to 36 in table order.
const name_row CM_ROWS[] = {
    ROW(create_qp, "rdma_create_qp"),         ROW(destroy_qp, "rdma_destroy_qp"),
    ROW(create_id, "rdma_create_id"),         ROW(destroy_id, "rdma_destroy_id"),
    ROW(resolve_addr, "rdma_resolve_addr"),   ROW(resolve_route, "rdma_resolve_route"),
    ROW(connect, "rdma_connect"),             ROW(disconnect, "rdma_disconnect"),
    ROW(bind_addr, "rdma_bind_addr"),         ROW(listen, "rdma_listen"),
    ROW(accept, "rdma_accept"),               ROW(get_cm_event, "rdma_get_cm_event"),
    ROW(ack_cm_event, "rdma_ack_cm_event"),   ROW(event_str, "rdma_event_str"),
    ROW(create_event_channel, "rdma_create_event_channel"),
    ROW(destroy_event_channel, "rdma_destroy_event_channel"),
};
// Slots 4, 5, 7 to 10, 12 to 20 in table order.
const name_row VERBS_ROWS[] = {
    ROW(reg_mr, "ibv_reg_mr"),
    ROW(dereg_mr, "ibv_dereg_mr"),
    ROW(alloc_pd, "ibv_alloc_pd"),
    ROW(dealloc_pd, "ibv_dealloc_pd"),
    ROW(create_cq, "ibv_create_cq"),
    ROW(destroy_cq, "ibv_destroy_cq"),
    ROW(create_comp_channel, "ibv_create_comp_channel"),
    ROW(destroy_comp_channel, "ibv_destroy_comp_channel"),
    ROW(get_cq_event, "ibv_get_cq_event"),
    ROW(ack_cq_events, "ibv_ack_cq_events"),
    ROW(wc_status_str, "ibv_wc_status_str"),
    ROW(get_device_list, "ibv_get_device_list"),
    ROW(get_device_name, "ibv_get_device_name"),
    ROW(open_device, "ibv_open_device"),
    ROW(query_device, "ibv_query_device"),
};
#undef ROW

void*& slot(size_t offset) { return *reinterpret_cast<void**>(reinterpret_cast<char*>(&g_rdma_funs) + offset); }

// The specified name, then the versioned one of the system's packages.
void* open_lib(const char* name, const char* versioned) {
  // The unversioned name usually comes with development packages, so a host with just the runtime
  // packages needs the second one.
  void* h = qz_dlopen2(name);
  return h != nullptr ? h : qz_dlopen2(versioned);
}

// Returns 0 so that load_libs can end with it in one statement. The reason is copied and reported
// before the libraries are closed, because another loader call may replace the error text.
i32 fail(void* cm, void* verbs, const char* why) {
  char text[1025];
  aq_sprintf_inner(text, sizeof text, "%s", why);
  aq_printf_inner("comm_rdma_load_libs failed: %s\n", text);
  elog_report_ex(EL_WARNING, "comm_rdma_load_libs failed: %s", text);
  if (cm != nullptr) qz_dlclose(cm);
  if (verbs != nullptr) qz_dlclose(verbs);
  // Drops the pointers resolved so far, which would otherwise lead into closed libraries.
  g_rdma_funs = comm_rdma_funs{};
  return 0;
}

}  // namespace

namespace {

i32 load_libs(void) {
  // Repeated under the mutex: a thread that waited there while another loaded the table finds the
  // work done.
  if (g_rdma_funs.verbs_lib != nullptr) return 1;
  void* verbs = open_lib("libibverbs.so", "libibverbs.so.1");
  if (verbs == nullptr) return fail(nullptr, nullptr, qz_dlerror());
  void* cm = open_lib("librdmacm.so", "librdmacm.so.1");
  if (cm == nullptr) return fail(nullptr, verbs, qz_dlerror());
  for (const name_row& r : CM_ROWS) {
    slot(r.offset) = qz_dlsym(cm, r.symbol);
    // One missing symbol fails the whole load, so users of a loaded table need not test single
    // entries.
    if (slot(r.offset) == nullptr) return fail(cm, verbs, qz_dlerror());
  }
  for (const name_row& r : VERBS_ROWS) {
    slot(r.offset) = qz_dlsym(verbs, r.symbol);
    if (slot(r.offset) == nullptr) return fail(cm, verbs, qz_dlerror());
  }
  g_rdma_funs.post_recv = fwd_post_recv;
  g_rdma_funs.post_send = fwd_post_send;
  g_rdma_funs.poll_cq = fwd_poll_cq;
  g_rdma_funs.req_notify_cq = fwd_req_notify_cq;
  g_rdma_funs.cm_lib = cm;
  // The release store comes last, so a thread whose acquire load sees the handle also sees the
  // pointers written before it.
  __atomic_store_n(&g_rdma_funs.verbs_lib, verbs, __ATOMIC_RELEASE);
  return 1;
}

}  // namespace

i32 comm_rdma_load_libs(void) {
  if (__atomic_load_n(&g_rdma_funs.verbs_lib, __ATOMIC_ACQUIRE) != nullptr) return 1;
  // First use is serialised: two first connects load the table once.
  if (g_rdma_ctx == nullptr) return load_libs();
  os_mutex2_enter(&g_rdma_ctx->setup_mutex);
  i32 r = load_libs();
  os_mutex2_exit(&g_rdma_ctx->setup_mutex);
  return r;
}

// Takes no lock, so no other thread may be loading the table or calling through it at this time.
void comm_rdma_unload_libs(void) {
  if (g_rdma_funs.cm_lib != nullptr) qz_dlclose(g_rdma_funs.cm_lib);
  if (g_rdma_funs.verbs_lib != nullptr) qz_dlclose(g_rdma_funs.verbs_lib);
  g_rdma_funs = comm_rdma_funs{};
}

const comm_rdma_funs* comm_rdma_funs_get(void) { return &g_rdma_funs; }
