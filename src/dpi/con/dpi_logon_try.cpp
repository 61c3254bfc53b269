// One login try on one server record: connect, STARTUP with its key
// exchange, TLS or TLCP when the server asks for it, LOGIN.  A clear
// password never goes out when protection was asked for: with TLS 1 a
// STARTUP reply that offers no secure transport is refused before LOGIN
// with -70082, and the LOGIN builder refuses a clear password under
// LOGIN_ENCRYPT 1.  The request bytes of LOGIN are wiped after the
// exchange.
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "comm/vio_ssl_host.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_con_wake.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/con/dpi_login.h"
#include "dpi/con/dpi_logon.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/con/dpi_startup.h"
#include "dpi/wire/msgbuf.h"
#include "qz/auth.h"
#include "qz/charset.h"
#include "qz/comm.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/gmssl.h"

namespace {

constexpr i32 TLS_SECURITY_LEVEL = 2;

void add(dpi_con* con, i32 code, const char* text = nullptr) { dpi_con_add_diag(con, code, text); }

// The receive and send time-outs of the link.  The Unix-socket transport
// keeps no time-outs of its own; a silent server there must not hold a
// login or a request for ever either, so the socket gets them directly.
void set_timeouts(comm_port* port, u32 ms) {
  if (port->vio.kind == VIO_KIND_UNIX && port->vio.fd > 0) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    const int fd = static_cast<int>(port->vio.fd);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    port->vio.rcv_timeout_ms = ms;
    port->vio.snd_timeout_ms = ms;
    return;
  }
  if (port->vio.ops.settimeout == nullptr) return;
  port->vio.ops.settimeout(&port->vio, 0, ms);
  port->vio.ops.settimeout(&port->vio, 1, ms);
}

// The socket time-outs of a logged-in link: the liveness step with
// DPI_TCP_DETECT (a link that waits longer is handed to the liveness
// thread and waits again), else none.
u32 logged_in_timeout_ms() { return dpi_room_socket_timeout_ms(); }

void wipe_request(msgbuf* buf) {
  for (msgbuf_blk* b = &buf->first_blk; b != nullptr; b = b->next) explicit_bzero(b->data, b->used);
}

// STARTUP on the record's port: 0, or a code (already recorded) that
// skips TLS and LOGIN.
i32 run_startup(dpi_con* con, i32 which) {
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return add(con, DPI_ERR_OUT_OF_MEMORY), -1;
  i32 rc = dpi_req_startup(con, buf, which);
  if (rc == 0) {
    rc = dpi_msg_without_switch(con, buf, which);
    if (rc < 0) {
      add(con, rc);
      rc = -1;
    } else {
      rc = dpi_resp_startup(con, buf);
    }
  }
  dpi_release_con_msgbuf(con, buf);
  if (rc != 0) return rc;
  dpi_con_svr* svr = &con->svr[which == 1 ? 1 : 0];
  dpi_port_apply_cfg(con, which);
  if (con->tls_setting == 1 && svr->secure_kind == VIO_SSL_NONE) {
    add(con, DPI_ERR_MSG_ENCRYPT);
    return -1;
  }
  return 0;
}

// The TLS or TLCP handshake the STARTUP reply asked for: 0 or -1.
i32 secure_link(dpi_con* con, i32 which) {
  dpi_con_svr* svr = &con->svr[which == 1 ? 1 : 0];
  comm_port* port = svr->cport;
  const i32 kind = svr->secure_kind;
  char dir[257], name[DPI_NAME_MAX + 1];
  // A kind the protocol does not define is refused whatever the settings.
  if (kind < VIO_SSL_MUTUAL || kind > VIO_SSL_TLCP) return add(con, DPI_ERR_SSL_INIT), -1;
  const i64 timeout_s = port->connect_timeout_ms / 1000 > 0 ? port->connect_timeout_ms / 1000 : 1;
  if (kind == VIO_SSL_GMTLS) {
    // The login's own user name picks the certificate directory.
    i32 gm_code = 0;
    void* gm = vio_gmssl_client_startup(con->svr[0].user, nullptr, &gm_code, con->svr[0].ssl_path,
                                        con->svr[0].ssl_pwd);
    if (gm == nullptr) return add(con, DPI_ERR_SSL_INIT), -1;
    vio_gmssl_client_close(port->gmtls);
    port->gmtls = gm;
    if (vio_gmssl_client_connect(gm, &port->vio, timeout_s) == 0) return add(con, DPI_ERR_NETWORK), -1;
    svr->port.tls_active = 1;
    return 0;
  }
  if (vio_ssl_client_cert_dir(con->svr[0].ssl_path, con->svr[0].user, dir, sizeof dir, name, sizeof name) == 0)
    return add(con, DPI_ERR_SSL_INIT), -1;
  i32 code = 0;
  void* ctx;
  if (kind == VIO_SSL_TLCP) {
    ctx = vio_ssl_tlcp_client_startup(&code, dir);
  } else {
    char user[DPI_NAME_MAX + 1] = "";
    if (kind != VIO_SSL_NO_CERT && kind != VIO_SSL_SERVER_CA) {
      u32 n = 0;
      if (dpi_cnvt_text(dpi_get_cnvt_mode(con->cnvt.local_code, PG_UTF8), con->cnvt.local_code, PG_UTF8, name,
                        static_cast<u32>(std::strlen(name)), user, DPI_NAME_MAX, &n) != 0)
        return add(con, DPI_ERR_SSL_INIT), -1;
      user[n] = '\0';
    }
    ctx = vio_ssl_client_startup(user, nullptr, &code, dir, nullptr, nullptr, con->svr[0].ssl_pwd, TLS_SECURITY_LEVEL,
                                 kind);
  }
  if (ctx == nullptr) return add(con, DPI_ERR_SSL_INIT), -1;
  port->tls = ctx;
  // The server's certificate must name the host dialled.
  if ((kind == VIO_SSL_MUTUAL || kind == VIO_SSL_SERVER_CA) && vio_ssl_ctx_expect_host(ctx, svr->host) == 0)
    return add(con, DPI_ERR_SSL_INIT), -1;
  if (vio_ssl_client_connect(ctx, &port->vio, timeout_s, kind) == 0) return add(con, DPI_ERR_NETWORK), -1;
  const i32 v = vio_ssl_client_login_verify(&port->vio, kind);
  if (v == EC_SSL_CERT_HAS_EXPIRED) return add(con, DPI_ERR_CERT_EXPIRED), -1;
  if (v == EC_SSL_CERT_NOT_YET_VALID) return add(con, DPI_ERR_CERT_NOT_YET_VALID), -1;
  // Only a link that goes on in TLS protects what follows.
  svr->port.tls_active = kind == VIO_SSL_HANDSHAKE ? 0 : 1;
  return 0;
}

// An operating-system login ("///" user): the Kerberos token for the
// server, and the principal's user part behind "///" as the login name.
// The record (NULL for other users) is the caller's to free; 0 or -1.
i32 os_auth(dpi_con* con, dpi_con_svr* svr, auth_info** out) {
  *out = nullptr;
  const char* user = con->svr[0].user;
  if (std::strlen(user) <= 2 || std::strncmp(user, "///", 3) != 0) return 0;
  auth_info* krb = auth_gen_client_auth_info(AUTH_KIND_KERBEROS, svr->host);
  if (krb == nullptr) return add(con, DPI_ERR_KERBEROS), -1;
  char name[AUTH_USER_NAME_MAX + 1];
  if (auth_get_cred_user_name(krb, AUTH_USER_NAME_MAX, name) == 0) {
    auth_info_free(krb);
    return add(con, DPI_ERR_KERBEROS), -1;
  }
  (void)std::snprintf(svr->user, sizeof svr->user, "///%s", name);
  *out = krb;
  return 0;
}

i32 run_login(dpi_con* con, i32 which) {
  dpi_con_svr* svr = &con->svr[which == 1 ? 1 : 0];
  auth_info* krb = nullptr;
  if (os_auth(con, svr, &krb) != 0) return -1;
  const dpi_os_token token = {krb != nullptr ? static_cast<i32>(krb->token_len) : 0,
                              krb != nullptr ? krb->token : nullptr};
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) {
    auth_info_free(krb);
    return add(con, DPI_ERR_OUT_OF_MEMORY), -1;
  }
  i32 rc = dpi_req_login(con, buf, krb != nullptr ? &token : nullptr, which);
  if (rc == 0) {
    rc = dpi_msg_without_switch(con, buf, which);
    wipe_request(buf);
    if (rc < 0) {
      add(con, rc);
      rc = -1;
    } else {
      rc = dpi_resp_login(con, buf);
    }
  }
  dpi_release_con_msgbuf(con, buf);
  auth_info_free(krb);
  if ((rc == 0 || rc == 1) && svr->cport != nullptr && svr->port.recv_timeout_ms != 0)
    svr->cport->server_timeout_s = static_cast<u8>(svr->port.recv_timeout_ms / 1000);
  return rc;
}

// The connect of the record's port, which a kill beside it ends at once
// over every transport: the port waits on the connection's wake-up.  1
// connected, else 0.
i32 connect_port(dpi_con* con, dpi_con_svr* svr, comm_port* port) {
  const dpi_con_wake wake(con);
  port->wake_fd = wake.fd();
  const i32 rc = comm_server_connect_port_inner(dpi_mdl_get_env(), port, svr->host, svr->host_port, con->zid);
  port->wake_fd = 0;
  return rc;
}

}  // namespace

i32 dpi_try_login(dpi_con* con, i32 which) {
  dpi_con_svr* svr = &con->svr[which == 1 ? 1 : 0];
  comm_port* port = svr->cport;
  if (port == nullptr) return add(con, DPI_ERR_OUT_OF_MEMORY), -1;
  port->connect_timeout_ms = static_cast<u32>(dpi_con_login_timeout(con));
  if (con->relogin == 0) {
    if (connect_port(con, svr, port) != 1) {
      // A connect that a kill ended, or that failed beside one, is the
      // kill's: the link was dropped.
      if (dpi_con_killed(con) != 0) add(con, DPI_ERR_NETWORK);
      else add(con, DPI_ERR_CREATE_SOCKET, port->err_text[0] != '\0' ? port->err_text : nullptr);
      return -1;
    }
    comm_port_set_local_flag(port);
    // The first login over reliable UDP starts the keep-alive thread.
    if (port->vio.kind == VIO_KIND_UDP && dpi_mdl_get_udp_sys() != nullptr)
      vioudp_detect_thread_create(dpi_mdl_get_udp_sys());
  }
  // Shuttable by dpi_kill_con from here on: a kill beside this login (a
  // reconnect's, or another thread's login) ends its wait for the server.
  // A kill that came before found nothing to shut down (its wake-up may
  // have come after the connect was done, or the login began after it, or
  // this login answers a challenge on a port connected before): the login
  // stops.
  dpi_room_port_bind(port, svr->host, svr->host_port);
  if (dpi_con_killed(con) != 0) {
    add(con, DPI_ERR_NETWORK);
    dpi_room_port_quiesce(port);
    comm_server_disconnect_port(port);
    return -1;
  }
  if (port->vio.ops.reset_linger != nullptr) port->vio.ops.reset_linger(&port->vio);
  set_timeouts(port, port->connect_timeout_ms);
  // The login time-out bounds the whole exchange, not each read: a server
  // that trickles its STARTUP or LOGIN reply cannot hold the login longer.
  const i32 login_timeout = dpi_con_login_timeout(con);
  if (login_timeout > 0) port->recv_deadline_usec = qz_get_usec_tick_count() + static_cast<i64>(login_timeout) * 1000;
  i32 rc = 0;
  if (con->relogin == 0) rc = run_startup(con, which);
  if (rc == 0 && con->relogin == 0 && svr->secure_kind != VIO_SSL_NONE) rc = secure_link(con, which);
  if (rc == 0) rc = run_login(con, which);
  port->recv_deadline_usec = 0;
  set_timeouts(port, logged_in_timeout_ms());
  if (rc == 99) return 99;
  if (rc != 0 && rc != 1) {
    dpi_room_port_quiesce(port);
    comm_server_disconnect_port(port);
  } else if (which == 0 && con->login_qzx_ctrl != 0 && svr->ctrl_node == 0) {
    dpi_room_port_quiesce(port);
    comm_server_disconnect_port(port);
    char text[DPI_ERR_TEXT_SIZE];
    const char *zh, *tw, *en;
    dpi_login_msg_cols(1, &zh, &tw, &en);
    (void)dpi_error_msg_build(con, zh, tw, en, text, sizeof text);
    add(con, DPI_ERR_NETWORK, text);
    rc = -1;
  } else {
    con->relogin = 0;
  }
  return rc;
}
