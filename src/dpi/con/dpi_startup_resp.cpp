// The STARTUP reply: its validator and its parser.  The parser reads
// through the bounded reader, so with validation off a short reply gives
// -70101 instead of a read past the bytes received.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/con/dpi_startup.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "os/qz_rd.h"
#include "qz/charset.h"
#include "qz/crypto.h"
#include "qz/util.h"

namespace {

// The head of a STARTUP reply (offsets from the reply's start).
constexpr u32 SH_SECURE = 20;       // i32: security kind (a refusal's code page there instead)
constexpr u32 SH_CODE_PAGE = 28;    // i32: the server's code page
constexpr u32 SH_CPR_MODE = 32;     // i32: compression mode
constexpr u32 SH_CASE = 36;         // i32: identifiers are case sensitive
constexpr u32 SH_KEY_KIND = 40;     // u8: key exchange kind (1 Diffie-Hellman, 2 engine block)
constexpr u32 SH_PROTECT = 41;      // u8: message protection (2: with a digest)
constexpr u32 SH_RESULT_FORM = 42;  // u8: result form
constexpr u32 SH_CPR_ALG = 43;      // u8: compression algorithm
constexpr u32 SH_INTEGRITY = 45;    // u8: integrity mode
constexpr u32 SH_BYTE47 = 47;       // u8: flag for byte 20 of LOGIN
constexpr u32 SH_LEVEL = 48;        // u16: protocol level (a version text follows up to 20)
constexpr u32 SH_TLS = 50;          // u8: TLS option
constexpr u32 SH_BYTE51 = 51;       // u8: nonzero, the UKEY challenge has a u16 length
constexpr u32 SH_BYTE52 = 52;       // u8: 1, the user name goes in clear (key kind 1)

// An i32 length in 0..bound followed by that many bytes.
bool read_lv(qz_rd* r, i32 bound, const u8** data, u32* n) {
  i32 v;
  // The sign is tested before the cast, since a negative length would turn into a huge unsigned
  // one.
  if (!qz_rd_i32(r, &v) || v < 0 || v > bound) return false;
  *n = static_cast<u32>(v);
  return qz_rd_view(r, *n, data);
}

// The length is a u16 in the reply when the UKEY state is 2 or byte 51 is nonzero, else a fixed 16
// bytes. The validator and the parser both call this, so they agree on where the next field
// starts.
bool skip_challenge(qz_rd* r, const dpi_con* con, u8 b51, const u8** data, u32* n) {
  if (con->ukey_state == 2 || b51 != 0) {
    u16 v;
    if (!qz_rd_u16(r, &v) || v > DPI_NAME_MAX) return false;
    *n = v;
  } else {
    *n = 16;
  }
  return qz_rd_view(r, *n, data);
}

// An accepted reply counts code pages from 0, a refusal from 1: the value 1 is UTF-8 here but
// GB18030 in code_page_of_refusal. An unknown value keeps the page in use.
i32 code_page_of_accepted(i32 v, i32 old) {
  switch (v) {
    case 0:
      return PG_GB18030;
    case 1:
      return PG_UTF8;
    case 2:
      return PG_EUC_KR;
    default:
      return old;
  }
}

i32 code_page_of_refusal(i32 v, i32 old) {
  switch (v) {
    case 1:
      return PG_GB18030;
    case 2:
      return PG_UTF8;
    case 3:
      return PG_EUC_KR;
    default:
      return old;
  }
}

// The server's code page is taken over and the conversion modes are rebuilt before the message is
// read, because the text is converted with them. The server's own code becomes the diagnostic's
// code.
i32 refusal(dpi_con* con, const msgbuf* buf, i32 ret) {
  const u8* reply = buf->recv_buf;
  con->cnvt.svr_code = code_page_of_refusal(dpi_head_i32(reply, SH_SECURE), con->cnvt.svr_code);
  dpi_cnvt_update_modes(&con->cnvt);
  char text[DPI_MSG_TEXT_BUF];
  if (dpi_reply_err_msg(buf, &con->cnvt, text) < 0) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  dpi_diag_add_rec(&con->diag, ret, -1, -1, text, con->cnvt.lang, con->cnvt.local_code);
  return -1;
}

i32 read_version(dpi_con_svr* svr, qz_rd* r) {
  const u8* text;
  u32 n;
  if (!read_lv(r, DPI_NAME_MAX, &text, &n)) return DPI_ERR_INVALID_COMM_MSG;
  std::memcpy(svr->svr_ver, text, n);
  svr->svr_ver[n] = '\0';
  // Two bytes beyond the longest name leave room for the dash and the terminator. The dash is
  // added because the number is parsed with '-' as its delimiter, and the text from the server
  // need not contain one.
  char tmp[DPI_NAME_MAX + 2];
  std::memcpy(tmp, text, n);
  tmp[n] = '-';
  tmp[n + 1] = '\0';
  svr->svr_ver_num = utl_version_to_number(tmp, '-');
  // The lowest version number accepted is 0x07000000.
  return svr->svr_ver_num <= 0x06FFFFFFu ? DPI_ERR_SVR_VERSION : 0;
}

// Derives the session key from the server's half and the private part that write_key_exchange left
// in the port or the engine context. key_kind and key_done are set only after the derivation
// succeeded.
i32 read_key(dpi_con* con, dpi_port_cfg* port, qz_rd* r, u8 kind, u8 b52) {
  const u8* data;
  u32 n;
  if (kind == 1) {
    // cipher_id must already be the one from this reply: -1, no message cipher, turns on
    // encryption of the login fields themselves.
    if (port->cipher_id == -1) port->enc_login_fields = 1;
    if (b52 == 1) port->user_in_clear = 1;
    if (!read_lv(r, DPI_DH_KEY_LEN, &data, &n)) return DPI_ERR_INVALID_COMM_MSG;
    std::memset(port->session_key, 0, sizeof port->session_key);
    // read_lv only sets an upper bound, so a shorter half gets this far and is stopped by the
    // exact comparison before the key routine reads the full length.
    if (n != DPI_DH_KEY_LEN || qz_dh_gen_common_key(port->dh_pub, port->dh_priv, data, port->session_key) != 1)
      return DPI_ERR_NETWORK;
    port->key_kind = 1;
    port->key_done = 1;
    return 0;
  }
  if (kind == 2) {
    const dpi_engine* eng = dpi_find_engine(con->shake_crypto, 1);
    if (eng == nullptr || eng->gen_common_key == nullptr) return DPI_ERR_COMM_ENGINE;
    if (!read_lv(r, DPI_NAME_MAX, &data, &n)) return DPI_ERR_INVALID_COMM_MSG;
    u32 key_len = 0;
    // The buffer is cleared first so that no bytes of an earlier key remain behind a shorter new
    // one.
    std::memset(port->session_key, 0, sizeof port->session_key);
    if (eng->gen_common_key(port->engine_ctx, data, n, port->session_key, sizeof port->session_key, &key_len) == 0)
      return DPI_ERR_NETWORK;
    port->key_kind = 2;
    port->key_done = 1;
    return 0;
  }
  // Every other kind means no common key: the old key and the private value are wiped, so nothing
  // from an earlier exchange stays in use.
  std::memset(port->session_key, 0, sizeof port->session_key);
  std::memset(port->dh_priv, 0, sizeof port->dh_priv);
  port->key_kind = 0;
  port->key_done = 0;
  return 0;
}

i32 read_digest(dpi_port_cfg* port, qz_rd* r) {
  i32 id;
  if (!qz_rd_i32(r, &id)) return DPI_ERR_INVALID_COMM_MSG;
  port->digest_id = id;
  port->digest_len = 0;
  // The id -1 stands for no digest and leaves the length at 0. Any other id must name a known
  // algorithm that is not an HMAC.
  if (id == -1) return 0;
  const cyt_cipher* c = cyt_find_cipher_by_id(static_cast<u32>(id));
  if (c == nullptr || cyt_cipher_is_hmac(c) != 0) return DPI_ERR_MSG_DECRYPT;
  port->digest_len = c->key_size;
  return 0;
}

// Takes the fixed fields from the head, then reads the variable part in wire order: version, UKEY
// challenge, cipher id, key, digest id, session id, suite choice. Head fields and the UKEY state
// decide which of the first five are present, so a step skipped or moved would misread everything
// after it.
i32 parse_accepted(dpi_con* con, const msgbuf* buf) {
  const u8* h = buf->recv_buf;
  dpi_con_svr* svr = &con->svr[buf->svr_sel == 1 ? 1 : 0];
  dpi_port_cfg* port = &svr->port;
  char text[DPI_MSG_TEXT_BUF];
  // The returned offset is where the variable part begins, behind the message area; a negative one
  // means the area is malformed.
  i64 at = dpi_resp_get_err_msg(h, buf->recv_len, &con->cnvt, text);
  if (at < 0) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd r = qz_rd_make(h, buf->recv_len);
  qz_rd_skip(&r, static_cast<size_t>(at));
  con->proto_level = dpi_head_u16(h, SH_LEVEL);
  svr->secure_kind = dpi_head_i32(h, SH_SECURE);
  svr->result_form = dpi_head_u8(h, SH_RESULT_FORM);
  svr->login_b20_flag = dpi_head_u8(h, SH_BYTE47);
  svr->tls_option = dpi_head_u8(h, SH_TLS);
  i32 cpr = dpi_head_i32(h, SH_CPR_MODE);
  svr->cpr_mode = cpr;
  port->cpr_mode = cpr;
  port->cpr_alg = dpi_head_u8(h, SH_CPR_ALG);
  svr->case_sensitive = dpi_head_i32(h, SH_CASE) != 0 ? 1 : 0;
  con->cnvt.svr_code = code_page_of_accepted(dpi_head_i32(h, SH_CODE_PAGE), con->cnvt.svr_code);
  dpi_cnvt_update_modes(&con->cnvt);
  port->integrity_mode = dpi_head_u8(h, SH_INTEGRITY);
  i32 rc;
  // Level 20 still carries a version text and level 21 does not; then the server version fields
  // keep their values.
  if (con->proto_level < 21 && (rc = read_version(svr, &r)) != 0) return rc;
  if (con->ukey_state != 0) {
    const u8* data;
    u32 n = 0;
    // A reply that ends here is accepted as having no challenge.
    if (qz_rd_left(&r) == 0) {
      svr->ukey_challenge_len = 0;
    } else {
      if (!skip_challenge(&r, con, dpi_head_u8(h, SH_BYTE51), &data, &n)) return DPI_ERR_INVALID_COMM_MSG;
      std::memcpy(svr->ukey_challenge, data, n);
      svr->ukey_challenge_len = static_cast<u16>(n);
    }
  }
  // Reset before the protection byte is looked at, so that a cipher from an earlier login is not
  // carried over, and before read_key, which tests it.
  port->cipher_id = -1;
  if (dpi_head_u8(h, SH_PROTECT) != 0) {
    i32 id;
    if (!qz_rd_i32(&r, &id)) return DPI_ERR_INVALID_COMM_MSG;
    port->cipher_id = id;
    // An id of -1 is valid and means no cipher; any other must be known to this client.
    if (id != -1 && cyt_find_cipher_by_id(static_cast<u32>(id)) == nullptr) return DPI_ERR_MSG_DECRYPT;
  }
  if ((rc = read_key(con, port, &r, dpi_head_u8(h, SH_KEY_KIND), dpi_head_u8(h, SH_BYTE52))) != 0) return rc;
  port->digest_id = -1;
  port->digest_len = 0;
  if (dpi_head_u8(h, SH_PROTECT) == 2 && (rc = read_digest(port, &r)) != 0) return rc;
  i64 sid;
  i16 sel;
  // The last two fields are optional. Without a session id the stored ones stay as they are.
  if (qz_rd_i64(&r, &sid)) {
    svr->session_id = sid;
    port->session_id = sid;
  }
  if (qz_rd_i16(&r, &sel))
    con->cipher_suite_sel = sel;
  else
    con->cipher_suite_sel = (con->proto_level >= 15 && con->proto_level <= 17) ? 1 : 0;
  return 0;
}

}  // namespace

// Return code 0 with the OK reply is parsed as accepted. A positive code with the OK reply, or a
// negative one with the refused reply, carries the server's message and goes to refusal. Any other
// pair is reported as a failed connect.
i32 dpi_resp_startup(dpi_con* con, msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  i32 ret = dpi_reply_ret(buf);
  u16 code = dpi_reply_code(buf);
  if (code == MSG_REPLY_STARTUP_OK && ret == 0) {
    i32 rc = parse_accepted(con, buf);
    return rc == 0 ? 0 : dpi_fail(&con->diag, &con->cnvt, rc);
  }
  if ((code == MSG_REPLY_STARTUP_OK && ret > 0) || (code == MSG_REPLY_REFUSED && ret < 0)) return refusal(con, buf, ret);
  return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_CREATE_SOCKET);
}

// Walks the same field sequence as parse_accepted but stores nothing, so a change to the reply
// layout has to be made in both.
i32 dpi_validate_startup(const msgbuf* buf, const dpi_con* con) {
  const u8* h = buf->recv_buf;
  const u32 len = buf->recv_len;
  if (len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  i32 ret = dpi_head_i32(h, MSG_HDR_RET);
  u16 code = dpi_head_u16(h, MSG_HDR_CMD);
  // A refusal's record ends where its status block starts.
  if (ret < 0) return code == MSG_REPLY_REFUSED ? dpi_validate_nsimple(buf) : DPI_ERR_INVALID_COMM_MSG;
  i64 at = dpi_validate_err_msg(h, len);
  if (code != MSG_REPLY_STARTUP_OK || at < 0) return DPI_ERR_INVALID_COMM_MSG;
  // A positive code is a refusal, of which only the message just checked is read.
  if (ret > 0) return DPI_SUCCESS;
  qz_rd r = qz_rd_make(h, len);
  qz_rd_skip(&r, static_cast<size_t>(at));
  const u8* data;
  u32 n;
  if (dpi_head_u16(h, SH_LEVEL) <= 20 && !read_lv(&r, DPI_NAME_MAX, &data, &n)) return DPI_ERR_INVALID_COMM_MSG;
  if (qz_rd_left(&r) > 0 && con->ukey_state != 0 && !skip_challenge(&r, con, dpi_head_u8(h, SH_BYTE51), &data, &n))
    return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_head_u8(h, SH_PROTECT) != 0 && !qz_rd_skip(&r, 4)) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_head_u8(h, SH_KEY_KIND) == 1) {
    i32 v;
    // The Diffie-Hellman half must have exactly the full length here, while an engine block may be
    // shorter than its bound.
    if (!qz_rd_i32(&r, &v) || v != DPI_DH_KEY_LEN || !qz_rd_skip(&r, DPI_DH_KEY_LEN)) return DPI_ERR_INVALID_COMM_MSG;
  } else if (dpi_head_u8(h, SH_KEY_KIND) == 2 && !read_lv(&r, DPI_NAME_MAX, &data, &n)) {
    return DPI_ERR_INVALID_COMM_MSG;
  }
  if (dpi_head_u8(h, SH_PROTECT) == 2 && !qz_rd_skip(&r, 4)) return DPI_ERR_INVALID_COMM_MSG;
  size_t left = qz_rd_left(&r);
  // What may remain is nothing, a session id of 8 bytes, or that and a 2-byte suite choice, 10 in
  // all, with extra bytes tolerated. A rest of 1 to 7 or 9 bytes means a field was cut off.
  return (left == 0 || left == 8 || left >= 10) ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

namespace {

// The exchange checks STARTUP replies through the command table; this
// file, linked wherever a login is, registers its validator when the
// library is loaded.
__attribute__((constructor)) void register_at_load(void) {
  dpi_cmd_set_reply_check(DPI_CMD_STARTUP, dpi_validate_startup);
}

}  // namespace
