// Process-wide start and stop of the communication layer, the connect
// and disconnect dispatch by transport kind, the liveness test of a port,
// and the host's hook table and encryption id.
#include "comm/comm_internal.h"
#include "comm/comm_ipc.h"
#include "comm/comm_zid.h"
#include "qz/ipc.h"
#include "comm/comm_rdma.h"
#include "qz/vioudp.h"

namespace {

// Starts and stops the parts of the communication layer and routes port calls by vio.kind. The
// connect functions all end in comm_server_connect_port_low, which picks the transport's own
// connect, while disconnect and the liveness test close through the port's vio.ops. The kind must
// therefore be set before any of them is called. The hook table, encryption id and IPv6 setting
// are plain globals without a lock, so callers must order writes against reads themselves.
comm_hook_fn g_comm_hook[15];
i32 g_comm_encrypt_id = 0;
i32 g_ipv6_lsnr = 0;

}  // namespace

i32 comm_inet_init(void) { return 1; }

void comm_inet_destroy(void) {}

i32 comm_init(qzenv* env, i32 zid_adapt_on, const char* zid_list, i32 ipv6_lsnr, u32 rdma_a, u32 rdma_b, u32 rdma_c,
              u32 rdma_d, u32 rdma_e) {
  comm_inet_init();
  comm_rdma_init(env, rdma_a, rdma_b, rdma_c, rdma_d, rdma_e);
  comm_global_zid_adapt_init(env, zid_adapt_on, zid_list);
  comm_localhost_init();
  g_ipv6_lsnr = ipv6_lsnr;
  return 1;
}

// A shorter start than comm_init: it does not set up the localhost part and leaves g_ipv6_lsnr
// alone. The unnamed argument is ignored.
i32 comm_sys_init(qzenv* env, i32, i32 zid_adapt_on, const char* zid_list, u32 rdma_a, u32 rdma_b, u32 rdma_c,
                  u32 rdma_d, u32 rdma_e) {
  comm_rdma_init(env, rdma_a, rdma_b, rdma_c, rdma_d, rdma_e);
  comm_global_zid_adapt_init(env, zid_adapt_on, zid_list);
  return 1;
}

// Goes through the parts in the order comm_init started them. Hooks, encryption id and the IPv6
// setting keep their values.
void comm_destroy(qzenv* env) {
  comm_inet_destroy();
  comm_rdma_destroy(env);
  comm_global_zid_adapt_free(env);
  comm_localhost_destroy();
}

i32 comm_server_connect_port_low(qzenv* env, comm_port* port, const char* host, u16 port_no, i32 log_on, u32, u32,
                                 u32 flags, comm_zid_adapt* zid) {
  if (port == nullptr) return 0;
  // A null zid selects the process-wide setting. Only the TCP, TLS, GMTLS and UDP branches pass it
  // on.
  if (zid == nullptr) zid = comm_get_zid_adapt();
  switch (port->vio.kind) {
    case VIO_KIND_TCP:
    case VIO_KIND_TLS:
    case VIO_KIND_GMTLS: return comm_inet_server_connect_port(env, port, host, port_no, log_on, flags, zid);
    case VIO_KIND_UNIX: return comm_unix_socket_server_connect(port, host, log_on);
    case VIO_KIND_UDP: return vioudp_connect_server(env, port, host, port_no, zid);
    case VIO_KIND_IPC: return comm_ipc_server_connect(port);
    case VIO_KIND_RDMA: return comm_rdma_server_connect_port(env, port, nullptr, host, port_no, 1, 0, flags);
    default: return 0;
  }
}

i32 comm_server_connect_port_inner(qzenv* env, comm_port* port, const char* host, u16 port_no, comm_zid_adapt* zid) {
  return comm_server_connect_port_low(env, port, host, port_no, 1, 0, 0, 0, zid);
}

i32 comm_server_connect_port(qzenv* env, comm_port* port, const char* host, u16 port_no) {
  return comm_server_connect_port_inner(env, port, host, port_no, nullptr);
}

i32 comm_server_disconnect_port(comm_port* port) {
  i32 kind = port->vio.kind;
  // These kinds count as disconnected without a close call. The range test keeps a port with an
  // unknown kind from being closed through an operation table that was never filled in for it.
  if (kind == VIO_KIND_IPC || kind == VIO_KIND_CLOSED || kind < 0 || kind > VIO_KIND_MAX) return 1;
  return port->vio.ops.close(&port->vio) == 0 ? 1 : 0;
}

// Returns 1 when the port is closed or its peer is gone. For socket kinds it also closes the port
// on finding that out, so the caller must not use the port afterwards.
i32 comm_check_port_closed(comm_port* port) {
  if (port->vio.kind == VIO_KIND_CLOSED) return 1;
  // An RDMA port's descriptor word holds its connection-manager id, no
  // socket to poll; a failed transfer tells when its peer went.
  if (port->vio.kind == VIO_KIND_RDMA) return 0;
  // Neither has an IPC port (its descriptor word is 0): the server's
  // objects and process tell whether it still answers.
  if (port->vio.kind == VIO_KIND_IPC) return comm_ipc_msg_ready(port) == EC_CONNECTION_EXCEPTION ? 1 : 0;
  i32 r = viosocket_poll(&port->vio, 0, 1);
  if (r == EC_CONNECTION_EXCEPTION) {
    port->vio.ops.close(&port->vio);
    return 1;
  }
  // Only a result of 0 leads on to the peek. A socket whose peer has closed also polls as
  // readable, so poll alone cannot tell waiting data from the end of the connection.
  if (r != 0) return 0;
  u8 probe[8];
  u32 got = 0;
  if (comm_msg_peek(port, &got, probe, sizeof probe, 0) == EC_CONNECTION_EXCEPTION) {
    port->vio.ops.close(&port->vio);
    return 1;
  }
  return 0;
}

// Each argument goes to the slot of its own number, and a new call replaces all slots, so a null
// argument clears its slot.
void comm_dll_hook_init(comm_hook_fn h0, comm_hook_fn h1, comm_hook_fn h2, comm_hook_fn h3, comm_hook_fn h4,
                        comm_hook_fn h5, comm_hook_fn h6, comm_hook_fn h7, comm_hook_fn h8, comm_hook_fn h9,
                        comm_hook_fn h10, comm_hook_fn h11, comm_hook_fn h12, comm_hook_fn h13, comm_hook_fn h14) {
  const comm_hook_fn all[15] = {h0, h1, h2, h3, h4, h5, h6, h7, h8, h9, h10, h11, h12, h13, h14};
  for (int i = 0; i < 15; i++) g_comm_hook[i] = all[i];
}

// An index out of range gives null, just like an empty slot.
comm_hook_fn comm_hook_get(i32 i) { return i >= 0 && i < 15 ? g_comm_hook[i] : nullptr; }

i32 comm_xmal_ep2ap_conn_process_low(void* env, comm_port* port, void* arg) {
  if (g_comm_hook[8] == nullptr) return -1;
  // Slot 8 must hold a function of exactly this signature, because the table stores hooks under
  // one common type and the cast cannot check it. Without a hook the result is -1.
  auto hand_over = reinterpret_cast<i32 (*)(void*, comm_port*, void*)>(g_comm_hook[8]);
  return hand_over(env, port, arg);
}

i32 comm_get_global_comm_encrypt_id(void) { return g_comm_encrypt_id; }

void comm_set_global_comm_encrypt_id(i32 id) { g_comm_encrypt_id = id; }

// Stays 0 until comm_init sets it.
i32 comm_get_ipv6_lsnr(void) { return g_ipv6_lsnr; }
