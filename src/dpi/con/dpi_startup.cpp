// STARTUP request, reply validator and reply parser, and the certificate
// encryption of login fields.  Secrets (the Diffie-Hellman private value,
// the common key) stay in the port settings and never reach a diagnostic.
#include "dpi/con/dpi_startup.h"
#include "dpi/core/dpi_fail.h"

#include <cstdio>
#include <cstring>

#include "qz/charset.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "os/qz_rd.h"
#include "qz/crypto.h"
#include "qz/util.h"
#include "util/utl_version_internal.h"

namespace {

// A named engine wins: with shake_crypto set the result is 2 even when login_encrypt is 1. The
// result fills head bytes 28 and 29 and chooses the branch of write_key_exchange.
u8 key_kind_of(const dpi_con* con) {
  if (con->shake_crypto[0] != '\0') return 2;
  return con->login_encrypt == 1 ? 1 : 0;
}

// The UKEY block; the state it finds goes to con->ukey_state.
i32 write_ukey(dpi_con* con, msgbuf* buf, dpi_con_svr* svr) {
  u8* hdr = msgbuf_hdr(buf);
  // Without a UKEY name the block is a single zero byte, unless ukey_login is 1, which makes the
  // missing name an error.
  if (svr->ukey_name[0] == '\0') {
    if (con->ukey_login == 1) return DPI_ERR_UKEY_NOT_CONFIGURED;
    con->ukey_state = 0;
    msgbuf_put_1(buf, 0);
    return 0;
  }
  const dpi_engine* eng = dpi_find_engine(svr->ukey_name, 2);
  if (eng == nullptr || eng->login == nullptr) return DPI_ERR_UKEY_NAME;
  if (eng->login(&con->ukey_ctx[0], svr->ukey_pin) == 0) return DPI_ERR_UKEY_PIN;
  // An engine without get_state counts as state 1 and takes the certificate path.
  i32 state = 1;
  if (eng->get_state != nullptr && eng->get_state(con->ukey_ctx[0], &state) == 0) return DPI_ERR_UKEY_NAME;
  if (state != 1 && state != 2) return DPI_ERR_UKEY_NAME;
  // The reply parser needs this state later: nonzero makes it look for a challenge, and 2 makes
  // that challenge carry its own length.
  con->ukey_state = state;
  u8 block[DPI_UKEY_BLOCK_MAX];
  u32 len = 0;
  if (state == 1) {
    // The engine reports its own length, so it is checked against the block before msgbuf_put_lv
    // copies that many bytes.
    if (eng->read_cert == nullptr || eng->read_cert(con->ukey_ctx[0], block, DPI_UKEY_BLOCK_MAX, &len) == 0 ||
        len > DPI_UKEY_BLOCK_MAX)
      return DPI_ERR_UKEY_CERT;
    // The certificate type overwrites the 1 that build stored in head byte 39, so build must set
    // its default before it calls write_ukey.
    if (eng->get_cert_type != nullptr && eng->get_cert_type(con->ukey_ctx[0], hdr + 39) == 0) return DPI_ERR_UKEY_CERT;
  } else {
    char user[513];
    u32 n = 0;
    // The signature covers the user name in the server's code page, exactly n bytes without a
    // terminator.
    if (dpi_cnvt_text(con->cnvt.send_mode, con->cnvt.local_code, con->cnvt.svr_code, svr->user,
                      static_cast<u32>(std::strlen(svr->user)), user, 512, &n) != 0)
      return DPI_ERR_USER_OR_PWD;
    if (eng->sign == nullptr ||
        eng->sign(con->ukey_ctx[1], reinterpret_cast<const u8*>(user), n, block, DPI_UKEY_BLOCK_MAX, &len) == 0 ||
        len > DPI_UKEY_BLOCK_MAX)
      return DPI_ERR_UKEY_NAME;
  }
  u32 name_len = static_cast<u32>(std::strlen(svr->ukey_name));
  msgbuf_put_1(buf, static_cast<u8>(state));
  msgbuf_put_lv(buf, svr->ukey_name, name_len);
  msgbuf_put_lv(buf, block, len);
  return 0;
}

// Kind 2 sends the engine's name before its public block, kind 1 sends only the Diffie-Hellman
// public half, and kind 0 adds nothing.
i32 write_key_exchange(dpi_con* con, msgbuf* buf, dpi_port_cfg* port, u8 kind) {
  if (kind == 2) {
    const dpi_engine* eng = dpi_find_engine(con->shake_crypto, 1);
    if (eng == nullptr || eng->gen_key == nullptr) return DPI_ERR_COMM_ENGINE;
    u8 pub[DPI_NAME_MAX];
    u32 len = 0;
    if (eng->gen_key(&port->engine_ctx, pub, sizeof pub, &len) == 0 || len > sizeof pub) return DPI_ERR_NETWORK;
    u16 name_len = static_cast<u16>(std::strlen(con->shake_crypto));
    msgbuf_put_2(buf, name_len);
    msgbuf_put(buf, con->shake_crypto, name_len);
    msgbuf_put_lv(buf, pub, len);
  } else if (kind == 1) {
    u32 len = DPI_DH_KEY_LEN;
    // Both halves stay in the port settings because read_key needs them to derive the common key
    // from the reply.
    if (qz_dh_gen_respective_key(port->dh_priv, port->dh_pub, &len) != 1 || len != DPI_DH_KEY_LEN)
      return DPI_ERR_NETWORK;
    port->dh_pub_len = len;
    msgbuf_put_lv(buf, port->dh_pub, len);
  }
  return 0;
}

// Suite 1 is listed before suite 0, each only when its cipher is found. With both the block holds
// 2, 1, 0; with neither it is just the count 0.
void write_suites(msgbuf* buf) {
  u16 ids[2];
  u16 count = 0;
  if (cyt_find_cipher_by_id(cyt_get_login_cipher_suite_id(1)) != nullptr) ids[count++] = 1;
  if (cyt_find_cipher_by_id(cyt_get_login_cipher_suite_id(0)) != nullptr) ids[count++] = 0;
  msgbuf_put_2(buf, count);
  for (u16 i = 0; i < count; ++i) msgbuf_put_2(buf, ids[i]);
}

// The head is filled by offset while the body is appended in a fixed order: version, UKEY block,
// key exchange, suites, extra login options. Errors come back as bare codes; dpi_req_startup
// records them.
i32 build(dpi_con* con, msgbuf* buf, i32 second) {
  dpi_con_svr* svr = &con->svr[second != 0 ? 1 : 0];
  msgbuf_reset(buf);
  msgbuf_set_stmt(buf, nullptr);
  msgbuf_set_ncmd(buf, DPI_CMD_STARTUP);
  u8* hdr = msgbuf_hdr(buf);
  u8 kind = key_kind_of(con);
  msg_put_u32(hdr + 24, static_cast<u32>(svr->compress));
  hdr[28] = kind;
  // Kind 2 gives 3, kind 1 gives 2 and kind 0 gives 0.
  hdr[29] = kind == 2 ? 3 : (kind == 1 ? 2 : 0);
  hdr[30] = 2;
  hdr[31] = svr->compress != 0 ? dpi_mdl_get_msgcpr_fun_id() : 255;
  hdr[32] = con->login_cert[0] != '\0' ? 1 : 0;
  hdr[34] = 1;
  msg_put_u16(hdr + 35, DPI_PROTO_LEVEL);
  hdr[37] = 1;
  hdr[38] = (kind == 1 && con->user_encrypt == 0) ? 1 : 0;
  hdr[39] = 1;
  char ver[64];
  dpi_client_version_text(ver, sizeof ver);
  msgbuf_put_lv(buf, ver, static_cast<u32>(std::strlen(ver)));
  i32 rc = write_ukey(con, buf, svr);
  if (rc != 0) return rc;
  hdr[40] = con->tls_setting;
  rc = write_key_exchange(con, buf, &svr->port, kind);
  if (rc != 0) return rc;
  write_suites(buf);
  msgbuf_put_lv(buf, con->ext_login_opt, static_cast<u32>(std::strlen(con->ext_login_opt)));
  msgbuf_set_nlen(buf);
  // The appends above are not checked one by one; a failure in them shows here through the
  // buffer's failed flag.
  return buf->failed != 0 ? DPI_ERR_OUT_OF_MEMORY : 0;
}

}  // namespace

// "V8.1.2-45" gives "8.1.2"; a text without a dash is taken whole. A longer text is cut to cap - 1
// bytes, so cap must be at least 1.
void dpi_client_version_text(char* out, u32 cap) {
  const char* rel = qz_ver::release_text();
  if (*rel == 'V') ++rel;
  const char* dash = std::strchr(rel, '-');
  size_t n = dash != nullptr ? static_cast<size_t>(dash - rel) : std::strlen(rel);
  if (n >= cap) n = cap - 1;
  std::memcpy(out, rel, n);
  out[n] = '\0';
}

i32 dpi_req_startup(dpi_con* con, msgbuf* buf, i32 second) {
  i32 rc = build(con, buf, second);
  return rc == 0 ? 0 : dpi_fail(&con->diag, &con->cnvt, rc);
}
