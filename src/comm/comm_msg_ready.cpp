// Whether the peer's next message has arrived on a port, asked of the
// port's transport without waiting and without taking the message, and
// what a transport holds above its socket.  A socket poll alone answers
// for plain sockets only: an IPC port has no socket, TLS may hold the
// message after its record left the socket, a reliable-UDP socket carries
// acknowledgements and probes besides messages, and an RDMA port's
// descriptor word is no descriptor.
#include "comm/comm_msg_ready.h"

#include "comm/comm_internal.h"
#include "comm/comm_ipc.h"
#include "comm/comm_rdma.h"
#include "comm/vio_ssl.h"
#include "comm/vioudp.h"

u32 comm_msg_held(comm_port* port) {
  return port->vio.kind == VIO_KIND_TLS ? vio_ssl_pending(&port->vio) : 0;
}

i32 comm_msg_ready(comm_port* port) {
  switch (port->vio.kind) {
    case VIO_KIND_TCP:
    case VIO_KIND_UNIX:
    case VIO_KIND_GMTLS: return viosocket_poll(&port->vio, 0, 0);
    case VIO_KIND_TLS: return comm_msg_held(port) != 0 ? 0 : viosocket_poll(&port->vio, 0, 0);
    case VIO_KIND_IPC: return comm_ipc_msg_ready(port);
    case VIO_KIND_UDP: return vioudp_msg_ready(port);
    case VIO_KIND_RDMA: return viordma_msg_ready(&port->vio);
    default: return EC_CONNECTION_EXCEPTION;
  }
}
