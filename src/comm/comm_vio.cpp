// The operation table of a transport object: what qz_vio_reset installs
// for each transport kind, and the operations of the kinds this build
// does not carry (their transfers fail with ENOTSUP).
#include <cerrno>

#include "comm/comm_internal.h"
#include "qz/gmssl.h"
#include "qz/rdma.h"
#include "qz/vioudp.h"

namespace {

// Chooses the functions behind each transport object. qz_vio_reset copies the table for a kind
// into vio->ops and records the kind, and qz_vio_setsocket stores the descriptor separately, so
// neither undoes the other. Callers then work through vio->ops without knowing the transport. The
// none_ functions back g_vio_none_ops, which qz_vio_reset does not install itself.
i32 none_recv(vio_obj*, u8*, u32) {
  errno = ENOTSUP;
  return -1;
}
i32 none_send(vio_obj*, const u8*, u32) {
  errno = ENOTSUP;
  return -1;
}
i32 none_keepalive(vio_obj*, i32) {
  errno = ENOTSUP;
  return -1;
}
i32 none_nodelay(vio_obj*) {
  errno = ENOTSUP;
  return -1;
}
// Returns 1 without writing the address or port, so the caller must not read them.
i32 none_peer_addr(vio_obj*, char*, u16*, i32) { return 1; }

// All these tables are filled by position in the field order of vio_ops. recv and peek have the
// same type, as have setnodelay and reset_linger, so swapping such a pair would still compile.
const vio_ops SOCKET_OPS = {viosocket_errno,      viosocket_recv,      viosocket_peek,  viosocket_send,
                            viosocket_setkeepalive, viosocket_setnodelay, viosocket_peer_addr, viosocket_close,
                            viosocket_settimeout, viosocket_free,      viosocket_reset_linger};

const vio_ops TLS_OPS = {vio_ssl_errno,        vio_ssl_recv,        vio_ssl_peek,       vio_ssl_send,
                         vio_ssl_setkeepalive, vio_ssl_setnodelay,  vio_ssl_peer_addr,  vio_ssl_close,
                         vio_ssl_settimeout,   vio_ssl_free,        vio_ssl_reset_linger};

const vio_ops GMTLS_OPS = {vio_gmssl_errno,        vio_gmssl_recv,       vio_gmssl_peek,      vio_gmssl_send,
                           vio_gmssl_setkeepalive, vio_gmssl_setnodelay, vio_gmssl_peer_addr, vio_gmssl_close,
                           vio_gmssl_settimeout,   vio_gmssl_free,       vio_gmssl_reset_linger};

const vio_ops RDMA_OPS = {viordma_error,        viordma_recv,        viordma_peek,      viordma_send,
                          viordma_setkeepalive, viordma_setnodelay,  viordma_peer_addr, viordma_close,
                          viordma_settimeout,   viordma_free,        viordma_reset_linger};

}  // namespace

// Transfers and option setters fail here, but close, free, settimeout and the error lookup remain
// the socket versions, so an object with this table can still be shut down.
const vio_ops g_vio_none_ops = {viosocket_errno, none_recv,       none_recv,     none_send,
                                none_keepalive,  none_nodelay,    none_peer_addr, viosocket_close,
                                viosocket_settimeout, viosocket_free, none_nodelay};

void qz_vio_reset(vio_obj* vio, i32 kind) {
  switch (kind) {
    case VIO_KIND_TCP:
    case VIO_KIND_IPC:
    case VIO_KIND_CLOSED: vio->ops = SOCKET_OPS; break;
    case VIO_KIND_UDP:
      // The table is copied by value, so the three replacements that follow change only this
      // object and not SOCKET_OPS. The copy has to come first or it would overwrite them.
      vio->ops = SOCKET_OPS;
      vio->ops.setkeepalive = vioudp_setkeepalive;
      vio->ops.setnodelay = vioudp_setnodelay;
      vio->ops.reset_linger = vioudp_reset_linger;
      break;
    case VIO_KIND_UNIX:
      // The option setters stay as they were (cleared on a fresh port):
      // nothing calls them on a Unix socket.
      vio->ops.vio_errno = viosocket_errno;
      vio->ops.recv = viosocket_recv;
      vio->ops.peek = viosocket_peek;
      vio->ops.send = viosocket_send;
      vio->ops.peer_addr = viounixsocket_peer_addr;
      vio->ops.close = viosocket_close;
      vio->ops.settimeout = viounixsocket_settimeout;
      vio->ops.free = viosocket_free;
      break;
    case VIO_KIND_TLS: vio->ops = TLS_OPS; break;
    case VIO_KIND_GMTLS: vio->ops = GMTLS_OPS; break;
    case VIO_KIND_RDMA: vio->ops = RDMA_OPS; break;
    // An unknown kind keeps the operations it had, yet the kind is still recorded below.
    default: break;
  }
  // Both fields must always carry the same kind. The descriptor is not touched, so a reset neither
  // closes nor forgets an open socket.
  vio->kind = kind;
  vio->kind_copy = kind;
  vio->reserved = 0;
}

// The descriptor is also held twice, and setting it here keeps both fields equal. A previous
// descriptor is not closed.
void qz_vio_setsocket(vio_obj* vio, i64 fd) {
  vio->fd = fd;
  vio->fd_copy = fd;
}

// Only records the error code and text on the port; it returns nothing and leaves the operations
// alone, so the caller has to report the failure itself.
void comm_set_not_available(comm_port* port, i32 kind) {
  port->err_code = COMM_ERR_NOT_AVAILABLE;
  comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "transport kind %d is not available in this build", kind);
}
