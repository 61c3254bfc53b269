// The communication port: initialisation with the defaults of a new
// connection attempt, release of what it owns, its small accessors, the
// handle form, and the local-peer test.
//
// Invariant: every buffer a port points at (work buffers, PROXY text,
// auxiliary buffer) comes from the memory environment its owner passes,
// and is released by comm_port_deinit with that environment.
#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>

#include "comm/comm_internal.h"
#include "comm/comm_ipc.h"
#include "qz/gmssl.h"
#include "knl/mem2.h"
#include "qz/crypto.h"
#include "qz/mem.h"
#include "qz/ipc.h"
#include "qz/vioudp.h"
#include "qz/rdma.h"

static_assert(sizeof(vio_sockaddr) == 128, "socket-address storage is the system's 128 bytes");

void comm_port_init_low(comm_port* port, i32 kind) {
  std::memset(static_cast<void*>(port), 0, sizeof *port);
  qz_vio_reset(&port->vio, kind);
  port->tag = COMM_PORT_TAG;
  port->cpr_mode = COMM_CPR_OFF;
  port->cpr_alg = COMM_CPR_NONE;
  port->connect_timeout_ms = COMM_DEFAULT_CONNECT_TIMEOUT_MS;
  port->cipher_id = -1;
  port->digest_id = -1;
  port->report_errors = 1;
  if (kind == VIO_KIND_IPC) {
    // Without its record (no memory) the port's connect fails.
    auto* rec = static_cast<comm_ipc_rec*>(os_malloc(sizeof(comm_ipc_rec)));
    if (rec != nullptr) {
      ipc_info_init(&rec->info);
      rec->shut = 0;
    }
    port->ipc = rec;
  }
}

void comm_port_init(comm_port* port) { comm_port_init_low(port, VIO_KIND_TCP); }

void comm_port_init2(comm_port* port, i32 kind, i32 stats_on) {
  comm_port_init_low(port, kind);
  port->stats_on = stats_on;
}

void comm_port_init_with_ack_timeout(comm_port* port, u32 seconds) {
  comm_port_init_low(port, VIO_KIND_TCP);
  port->ack_timeout_s = seconds;
}

void comm_port_deinit(qzenv* env, comm_port* port) {
  if (port == nullptr) return;
  vio_ssl_client_close(port->tls);
  port->tls = nullptr;
  vio_gmssl_client_close(port->gmtls);
  port->gmtls = nullptr;
  if (port->vio.ops.free != nullptr) port->vio.ops.free(&port->vio);
  // A handshake that kept the plain socket's operations (secure-transport
  // kind 2) leaves its connection handle behind the socket's free
  // operation, which does not know it.
  if (port->vio.tls_conn != nullptr) vio_ssl_free(&port->vio);
  // A GM-TLS connection whose port went back to another kind.
  if (port->vio.gmtls_conn != nullptr) vio_gmssl_free(&port->vio);
  if (port->ipc != nullptr) {
    // A server's record owns its objects; a client's only detaches.
    auto* info = static_cast<ipc_info*>(port->ipc);
    if (info->role == IPC_ROLE_SERVER)
      ipc_info_deinit(info);
    else
      ipc_info_close_handle(info);
    os_free(info);
    port->ipc = nullptr;
  }
  if (port->vio.kind != VIO_KIND_IPC && port->aux_buf != port->aux_buf_default) {
    mem_free(env, port->aux_buf);
    port->aux_buf = port->aux_buf_default;
  }
  if (port->vio.udp != nullptr) {
    // Out of the keep-alive list before the record goes.
    vioudp_remove_detect(&port->vio, 1);
    vioudp_logfile_close(static_cast<vioudp_port*>(port->vio.udp));
    mem_free(env, port->vio.udp);
  }
  port->vio.udp = nullptr;
  if (port->vio.rdma != nullptr) comm_rdma_free_conn_res(env, static_cast<comm_rdma_conn_res*>(port->vio.rdma));
  port->vio.rdma = nullptr;
  mem_free(env, port->vio.proxy_ip);
  port->vio.proxy_ip = nullptr;
  mem_free(env, port->cpr_buf);
  port->cpr_buf = nullptr;
  port->cpr_buf_cap = 0;
  mem_free(env, port->crypt_buf);
  port->crypt_buf = nullptr;
  port->crypt_buf_cap = 0;
}

void comm_port_free_psess(comm_port* port, const char* crypto_name) {
  if (port->crypto_session == nullptr || crypto_name == nullptr || crypto_name[0] == '\0') return;
  cyt_ext_crypto* engine = cyt_find_crypto(crypto_name, CYT_EXT_TYPE_CIPHER);
  if (engine == nullptr || engine->ops.cipher_trans_destroy_key == nullptr) return;
  // The key-exchange engine's release entry takes the session it made.
  auto release = reinterpret_cast<i32 (*)(void*)>(engine->ops.cipher_trans_destroy_key);
  release(port->crypto_session);
  port->crypto_session = nullptr;
}

void comm_port_set_msg_cpr(comm_port* port, i32 mode, i32 alg) {
  port->cpr_mode = static_cast<u16>(mode);
  port->cpr_alg = static_cast<u8>(alg);
}

namespace {

// The text of the socket's own address, or empty.
void own_address(const comm_port* port, char* out, u32 size) {
  out[0] = '\0';
  vio_sockaddr sa;
  socklen_t len = sizeof sa.bytes;
  auto* p = reinterpret_cast<struct sockaddr*>(sa.bytes);
  if (g_comm_sysfn.getsockname(static_cast<int>(port->vio.fd), p, &len) != 0) return;
  if (p->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(p)->sin_addr, out, size);
  else if (p->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(p)->sin6_addr, out, size);
}

}  // namespace

void comm_port_set_local_flag(comm_port* port) {
  vio_obj* vio = &port->vio;
  // An RDMA port's descriptor word is its connection-manager id: its peer
  // comes from the id, and it has no socket of its own to compare with.
  const bool rdma = vio->kind == VIO_KIND_RDMA;
  if ((rdma ? viordma_peer_addr(vio, vio->peer_ip, &port->peer_port, 0)
            : viosocket_peer_addr(vio, vio->peer_ip, &port->peer_port, 0)) != 0)
    return;
  const char* peer = vio->peer_ip;
  if (strcasecmp(peer, "127.0.0.1") == 0 || strcasecmp(peer, "::1") == 0 ||
      strcasecmp(peer, "::ffff:127.0.0.1") == 0) {
    vio->local = 1;
    return;
  }
  if (rdma) return;
  char own[COMM_IP_TEXT_SIZE];
  own_address(port, own, sizeof own);
  if (own[0] != '\0' && strcasecmp(own, peer) == 0) vio->local = 1;
}

u32 comm_port_get_local_flag(comm_port* port) { return port->vio.local; }

i32 qz_net_init(comm_port* port) {
  port->err_text[0] = '\0';
  port->err_code = 0;
  port->xfer_send_timeout_ms = 0;
  port->xfer_recv_timeout_ms = 0;
  if (port->vio.ops.setnodelay != nullptr) port->vio.ops.setnodelay(&port->vio);
  return 1;
}

u8 comm_port_get_crc_flag(comm_port* port) { return port->integrity_mode; }

i32 comm_port_is_rdma(comm_port* port) { return port->vio.kind == VIO_KIND_RDMA ? 1 : 0; }

void comm_set_err_text(comm_port* port, u32 limit, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  u32 size = limit + 1 < sizeof port->err_text ? limit + 1 : static_cast<u32>(sizeof port->err_text);
  std::vsnprintf(port->err_text, size, fmt, ap);
  va_end(ap);
}

// ---- the handle form -----------------------------------------------------------------------

namespace {

void* memobj_alloc(qzenv* env, rt_memobj* mem, u64 size) {
  if (mem == nullptr || mem->alloc == nullptr) return nullptr;
  return mem->alloc(env, mem->ctx, size, __FILE__, __LINE__);
}

void memobj_release(qzenv* env, rt_memobj* mem, void* ptr) {
  if (mem != nullptr && mem->ctx != nullptr && mem->free != nullptr && ptr != nullptr) mem->free(env, mem->ctx, ptr);
}

}  // namespace

i32 comm_hdl_create(qzenv* env, rt_memobj* mem, comm_hdl** out) {
  *out = nullptr;
  auto* hdl = static_cast<comm_hdl*>(memobj_alloc(env, mem, sizeof(comm_hdl)));
  if (hdl == nullptr) return EC_OUT_OF_MEMORY;
  auto* port = static_cast<comm_port*>(memobj_alloc(env, mem, sizeof(comm_port)));
  if (port == nullptr) {
    memobj_release(env, mem, hdl);
    return EC_OUT_OF_MEMORY;
  }
  comm_port_init(port);
  hdl->reserved = 0;
  hdl->port = port;
  *out = hdl;
  return 0;
}

void comm_hdl_destory(qzenv* env, rt_memobj* mem, comm_hdl* hdl) {
  if (hdl == nullptr) return;
  if (hdl->port != nullptr) {
    comm_server_disconnect_port(hdl->port);
    // The handle's TLS context is not its own (a host shares one among its
    // links): the field is cleared, not freed.
    hdl->port->tls = nullptr;
    comm_port_deinit(env, hdl->port);
    memobj_release(env, mem, hdl->port);
  }
  memobj_release(env, mem, hdl);
}
