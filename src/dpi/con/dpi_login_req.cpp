// The LOGIN request.  Credentials go out protected as STARTUP agreed:
// enciphered login fields with the suite cipher keyed by the common key,
// or the certificate's RSA key.  With LOGIN_ENCRYPT 1 a password never goes
// out in clear: unless the fields are enciphered, a message cipher keyed
// by a completed key exchange or TLS must carry the body, else -70082
// before the password is written.  No password or key reaches a
// diagnostic.
#include <cstdio>
#include <cstring>

#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_login.h"
#include "dpi/con/dpi_startup.h"
#include "dpi/wire/msgbuf.h"
#include "qz/crypto.h"
#include "qz/mem.h"

namespace {

constexpr u32 FIELD_MAX = 512;
constexpr u32 PROTECTED_MAX = 256;
// The length of the property text goes out as a u16, which can say no more than this.
constexpr u32 PROP_MAX = 65535;

// A converted text; len leaves out the NUL, for which bytes has one extra place.
struct text_field {
  char bytes[FIELD_MAX + 1];
  u32 len;
};

i32 convert(const dpi_con* con, const char* text, text_field* out) {
  i32 rc = dpi_cnvt_text(con->cnvt.send_mode, con->cnvt.local_code, con->cnvt.svr_code, text,
                         static_cast<u32>(std::strlen(text)), out->bytes, FIELD_MAX, &out->len);
  // The NUL is needed as well as len: the certificate encryption takes the field's length with
  // strlen, and build_props prints the application name with %s.
  out->bytes[out->len] = '\0';
  return rc;
}

// One protected field: certificate or suite cipher, at most 256 bytes.
i32 write_protected(dpi_con* con, msgbuf* buf, const dpi_port_cfg* port, const text_field* f) {
  u8 out[PROTECTED_MAX];
  u32 n = 0;
  // A configured certificate comes before the suite cipher, whatever cipher_suite_sel says.
  if (con->login_cert[0] != '\0') {
    if (dpi_enc_with_login_cert(con, f->bytes, out, &n) != 0) return DPI_ERR_MSG_ENCRYPT;
  } else {
    u32 id = cyt_get_login_cipher_suite_id(static_cast<u32>(con->cipher_suite_sel));
    const cyt_cipher* c = cyt_find_cipher_by_id(id);
    if (c == nullptr) return DPI_ERR_MSG_ENCRYPT;
    // The size is worked out from the clear length before anything is enciphered, so a field whose
    // ciphertext would not fit in out is refused first.
    i32 size = cyt_get_cipher_text_size(id, f->len);
    if (size < 0 || size > static_cast<i32>(PROTECTED_MAX)) return DPI_ERR_MSG_ENCRYPT;
    // The cipher may want a longer key than the exchange yields; the length passed is the smaller
    // of the two.
    u32 key_len = c->key_size < DPI_DH_KEY_LEN ? c->key_size : DPI_DH_KEY_LEN;
    i32 r = cyt_do_encrypt(nullptr, id, port->session_key, key_len, reinterpret_cast<const u8*>(f->bytes), f->len,
                           out, PROTECTED_MAX);
    if (r < 0) return DPI_ERR_MSG_ENCRYPT;
    n = static_cast<u32>(r);
  }
  msgbuf_put_lv(buf, out, n);
  // Unlike a plain memset just before a return, explicit_bzero is not optimised away.
  explicit_bzero(out, sizeof out);
  return 0;
}

// Whether a clear password is carried by a protected channel: a message
// cipher over an agreed key, or a TLS link that carries the messages (a
// kind that only shakes hands and goes on in clear does not count).
bool channel_protected(const dpi_con_svr* svr) {
  const dpi_port_cfg* port = &svr->port;
  if (port->cipher_id != -1 && port->key_done != 0) return true;
  return port->tls_active != 0;
}

// The fields are packed: the u16 at 33 and the u32 at 35 are unaligned, so they go through the
// msg_put functions and not through a struct or a cast pointer.
void fill_header(const dpi_con* con, const dpi_con_svr* svr, u8* hdr) {
  msg_put_u32(hdr + 20, static_cast<u32>(svr->login_b20_flag == 1 ? con->env_attr_88888 : 1));
  msg_put_u32(hdr + 24, static_cast<u32>(svr->isolation));
  msg_put_u32(hdr + 28, static_cast<u32>(con->cnvt.lang));
  hdr[32] = svr->access_mode == 1 ? 1 : 0;
  msg_put_u16(hdr + 33, static_cast<u16>(con->time_zone));
  msg_put_u32(hdr + 35, static_cast<u32>(con->conn_timeout));
  hdr[39] = svr->mpp_login;
  hdr[40] = con->rw_separate;
  hdr[41] = 1;
  hdr[42] = con->osauth_type;
  hdr[43] = 1;
  hdr[44] = 1;
}

// Writes the user item and then the password item, in that order on each successful path. A
// failure comes back as a bare code; dpi_req_login adds the diagnostic and clears what was already
// written.
i32 write_credentials(dpi_con* con, msgbuf* buf, const dpi_con_svr* svr, const text_field* user, const text_field* pwd) {
  const dpi_port_cfg* port = &svr->port;
  const bool os_auth = con->osauth_type != 0;
  i32 rc;
  if (port->enc_login_fields != 0) {
    // user_in_clear frees only the user name from protection; the password below is still
    // enciphered.
    if (port->user_in_clear != 0)
      msgbuf_put_lv(buf, user->bytes, user->len);
    else if ((rc = write_protected(con, buf, port, user)) != 0)
      return rc;
    // An empty item still holds the password's place, since the items of the body are told apart
    // by position alone.
    if (os_auth) {
      msgbuf_put_4(buf, 0);
      return 0;
    }
    return write_protected(con, buf, port, pwd);
  }
  msgbuf_put_lv(buf, user->bytes, user->len);
  // With ukey_state 2 the password is not written here: write_ukey hands it to the engine together
  // with the challenge.
  if (os_auth || con->ukey_state == 2) {
    msgbuf_put_4(buf, 0);
    return 0;
  }
  // For example, login_encrypt 1 with cipher_id -1 and tls_active 0 stops here, after the user
  // item but before the password.
  if (con->login_encrypt == 1 && !channel_protected(svr)) return DPI_ERR_MSG_ENCRYPT;
  msgbuf_put_lv(buf, pwd->bytes, pwd->len);
  return 0;
}

// Called only with a nonzero ukey_state. State 1 signs the server's challenge with the first key
// context; other states pass the password and the challenge to sign2 with the second.
i32 write_ukey(dpi_con* con, msgbuf* buf, const dpi_con_svr* svr) {
  const dpi_engine* eng = dpi_find_engine(svr->ukey_name, 2);
  u8 block[DPI_UKEY_BLOCK_MAX];
  u32 len = 0;
  if (con->ukey_state == 1) {
    if (eng == nullptr || eng->sign == nullptr ||
        eng->sign(con->ukey_ctx[0], svr->ukey_challenge, svr->ukey_challenge_len, block, sizeof block, &len) == 0 ||
        len > sizeof block)
      return DPI_ERR_UKEY_CERT;
  } else {
    // relogin is set by a RADIUS challenge, and the login that answers it sends new_pwd; build
    // makes the same choice.
    const char* pwd = con->relogin != 0 ? svr->new_pwd : svr->pwd;
    size_t n = std::strlen(pwd);
    // Counts bytes of the password as configured, before any character set conversion: 12 and 48
    // pass, 11 and 49 are refused.
    if (n < 12 || n > 48) return DPI_ERR_USER_OR_PWD;
    // The engine reports failure as 0. The length it returns is tested as well, so that no more
    // than the block is copied into the message.
    if (eng == nullptr || eng->sign2 == nullptr ||
        eng->sign2(con->ukey_ctx[1], reinterpret_cast<const u8*>(pwd), static_cast<u32>(n), svr->ukey_challenge,
                   svr->ukey_challenge_len, block, sizeof block, &len) == 0 ||
        len > sizeof block)
      return DPI_ERR_UKEY_CERT;
  }
  msgbuf_put_lv(buf, block, len);
  return 0;
}

// The connection-property text into a heap block; its length in *len.
char* build_props(const dpi_con* con, const dpi_con_svr* svr, const text_field* app, u32* len) {
  // The caller frees the block with mem_free. NULL stands for no memory as well as for a text over
  // PROP_MAX, and build reports both with the same code.
  char server[300];
  if (con->server_text[0] != '\0')
    (void)std::snprintf(server, sizeof server, "%s", con->server_text);
  else
    (void)std::snprintf(server, sizeof server, "%s%d", svr->host, svr->host_port);
  auto* out = static_cast<char*>(mem_malloc_ex(nullptr, PROP_MAX + 1, __FILE__, __LINE__));
  if (out == nullptr) return nullptr;
  size_t at = 0;
  if (con->ext_prop != nullptr && con->ext_prop_len != 0) {
    // The cut only keeps the copy inside the block. At 65535 bytes nothing more fits, so the URL
    // part overflows below and the login is refused, not sent with a shortened text.
    at = con->ext_prop_len < PROP_MAX ? con->ext_prop_len : PROP_MAX;
    std::memcpy(out, con->ext_prop, at);
  }
  if (con->server_option[0] != '\0')
    at += static_cast<size_t>(std::snprintf(out + at, PROP_MAX + 1 - at, "%s%s", at != 0 ? "," : "", con->server_option));
  // snprintf returns the length it wanted, which may lie beyond the block. For example, 65530
  // bytes plus a comma and a 20-byte option give 65551, set back here to 65536. That marks the
  // overflow and skips the next print, whose size argument would otherwise wrap.
  if (at > PROP_MAX) at = PROP_MAX + 1;
  if (at <= PROP_MAX)
    at += static_cast<size_t>(std::snprintf(
        out + at, PROP_MAX + 1 - at,
        "%sURL=sql3:qz//%s?appName=%s&osName=%s&hostName=%s&loginMode=%d&epSelector=%d&autoReconnect=%d"
        "&switchTimes=%d&switchInterval=%d&charCode=%d&rwSeparate=%d&rwPercent=%d",
        at != 0 ? "," : "", server, app->bytes, con->os_name, con->host_name, con->login_mode, con->ep_selector,
        con->auto_reconnect, con->switch_times, con->switch_interval, con->cnvt.local_code, con->rw_separate,
        con->rw_percent));
  // Catches an overflow of either print.
  if (at > PROP_MAX) {
    mem_free(nullptr, out);
    return nullptr;
  }
  *len = static_cast<u32>(at);
  return out;
}

// Writes the items in the order the server reads them. Token and signature blocks are there only
// under their conditions, and the body length is set last, once everything is in.
i32 build(dpi_con* con, msgbuf* buf, const dpi_os_token* token, i32 second) {
  dpi_con_svr* svr = &con->svr[second != 0 ? 1 : 0];
  msgbuf_reset(buf);
  msgbuf_set_stmt(buf, nullptr);
  msgbuf_set_ncmd(buf, DPI_CMD_LOGIN);
  fill_header(con, svr, msgbuf_hdr(buf));
  text_field user, pwd, app;
  if (convert(con, svr->user, &user) != 0 || convert(con, con->relogin != 0 ? svr->new_pwd : svr->pwd, &pwd) != 0) {
    // pwd may already hold the password or part of it when a conversion fails.
    explicit_bzero(&pwd, sizeof pwd);
    return DPI_ERR_USER_OR_PWD;
  }
  // The failure is kept in rc and not returned at once, so that pwd is wiped on this path too.
  i32 rc = convert(con, con->app_name, &app) != 0 ? DPI_ERR_INVALID_ATTR_VALUE : 0;
  if (rc == 0) rc = write_credentials(con, buf, svr, &user, &pwd);
  explicit_bzero(&pwd, sizeof pwd);
  if (rc != 0) return rc;
  msgbuf_put_lv(buf, app.bytes, app.len);
  msgbuf_put_lv(buf, con->os_name, static_cast<u32>(std::strlen(con->os_name)));
  msgbuf_put_lv(buf, con->host_name, static_cast<u32>(std::strlen(con->host_name)));
  // The item is present exactly when the converted user name starts with "///"; without a usable
  // token it goes out empty.
  if (user.len >= 3 && std::memcmp(user.bytes, "///", 3) == 0) {
    u32 n = token != nullptr && token->len > 0 && token->data != nullptr ? static_cast<u32>(token->len) : 0;
    msgbuf_put_lv(buf, n != 0 ? token->data : nullptr, n);
  }
  if (con->ukey_state != 0 && (rc = write_ukey(con, buf, svr)) != 0) return rc;
  msgbuf_put_1(buf, second != 0 ? 1 : 0);
  u32 plen = 0;
  char* props = build_props(con, svr, &app, &plen);
  if (props == nullptr) return DPI_ERR_INVALID_ATTR_VALUE;
  // The cast loses nothing, because build_props gives no text longer than 65535.
  msgbuf_put_2(buf, static_cast<u16>(plen));
  msgbuf_put(buf, props, plen);
  mem_free(nullptr, props);
  msgbuf_set_nlen(buf);
  // The puts above are not checked one by one; a buffer that could not grow shows only here.
  return buf->failed != 0 ? DPI_ERR_OUT_OF_MEMORY : 0;
}

}  // namespace

i32 dpi_req_login(dpi_con* con, msgbuf* buf, const dpi_os_token* token, i32 second) {
  i32 rc = build(con, buf, token, second);
  if (rc == 0) return 0;
  // Nothing of a refused request may be sent: clear the half-built body.
  msgbuf_reset(buf);
  dpi_diag_add_rec(&con->diag, rc, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
  return -1;
}

// The n bytes go out as given, with no conversion or enciphering here, and buf->failed is left for
// the caller to test.
void dpi_req_passwd_chg(msgbuf* buf, const u8* data, u32 n) {
  msgbuf_reset(buf);
  msgbuf_set_stmt(buf, nullptr);
  msgbuf_set_ncmd(buf, DPI_CMD_PASSWD_CHG);
  msgbuf_put_lv(buf, data, n);
  msgbuf_set_nlen(buf);
}
