// The LOGIN reply: its validator, its parser, the RADIUS challenge and the
// password-change reply.  Parsers read through the bounded reader: with
// validation off a reply that lies about its lengths gives -70101, never a
// read past the bytes received.
#include <cctype>
#include <cstring>

#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/con/dpi_login.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "os/qz_rd.h"
#include "qz/charset.h"
#include "qz/mem.h"
#include "qz/util.h"

namespace {

// The head of an accepted LOGIN reply (offsets from the reply's start).
constexpr u32 LH_MAX_ROW = 20;        // i32: largest row size
constexpr u32 LH_WORD24 = 24;         // i32
constexpr u32 LH_DDL_AUTOCOMMIT = 28; // u8
// The head is packed, so this i32 starts at an odd offset and has to be read through dpi_head_i32.
constexpr u32 LH_ISOLATION = 29;      // i32: the session's isolation level
constexpr u32 LH_CASE = 33;           // u8: identifiers are case sensitive
constexpr u32 LH_BYTE34 = 34;         // u8
constexpr u32 LH_SVR_MODE = 35;       // i16: server mode
constexpr u32 LH_SVR_STATUS = 37;     // i16: server status
constexpr u32 LH_PARAM_REWRITE = 39;  // u8
constexpr u32 LH_TIME_ZONE = 40;      // i16: server time zone
constexpr u32 LH_PARTNER = 42;        // u8: read-write partner in force (a partner item follows)
constexpr u32 LH_LOB_IDS = 43;        // u8
constexpr u32 LH_CAPABILITY = 44;     // i32: fetch package size
constexpr u32 LH_PWD_LIFE = 48;       // i16: password life
constexpr u32 LH_CTRL_NODE = 50;      // u8
constexpr u32 LH_LOB64 = 51;          // u8: 64-bit LOB lengths
constexpr u32 LH_SWITCH_LEVEL = 52;   // u8
constexpr u32 LH_RECV_TIMEOUT = 53;   // u8: receive time-out in seconds (0: keep)
constexpr u32 LH_BYTE54 = 54;         // u8
// From proto_level 21 on the item follows even when this is 0.
constexpr u32 LH_VERSION_TEXT = 55;   // i32: nonzero, a version text item follows

// Bounds both the challenge on the wire and the converted text, which therefore keeps at most 511
// bytes and its NUL.
constexpr u32 RADIUS_MAX = 512;

// Reads an i32 length and gives a view of that many bytes. The view has no NUL and is good only as
// long as the reply block, so callers copy or convert it at once. A negative length is refused
// before the cast could make it huge.
bool read_lv(qz_rd* r, i32 bound, const u8** data, u32* n) {
  i32 v;
  if (!qz_rd_i32(r, &v) || v < 0 || v > bound) return false;
  *n = static_cast<u32>(v);
  return qz_rd_view(r, *n, data);
}

bool skip_lv(qz_rd* r, i32 bound) {
  const u8* d;
  u32 n;
  return read_lv(r, bound, &d, &n);
}

// Like skip_lv, but for items whose length is a single byte.
bool skip_u8_lv(qz_rd* r, u8 bound) {
  u8 n;
  return qz_rd_u8(r, &n) && n <= bound && qz_rd_skip(r, n);
}

// A u16 count and then that many i32 values: a count of 3 skips 12 bytes after the count.
bool skip_i32_list(qz_rd* r) {
  u16 k;
  return qz_rd_u16(r, &k) && qz_rd_skip(r, static_cast<size_t>(k) * 4);
}

// Receive-mode conversion of a name (at most 127 bytes and a NUL).
void convert_name(const dpi_con* con, const u8* text, u32 n, char* dst) {
  // Text in the GBK to GB18030 mode is taken over unconverted, as the RADIUS text is.
  i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
  u32 out = 0;
  // The result is not looked at: a name that does not convert does not fail the login. out starts
  // at 0, so a conversion that yields nothing leaves an empty name. dst must have room for
  // DPI_NAME_MAX bytes.
  dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, n, dst, DPI_NAME_MAX - 1, &out);
  dst[out] = '\0';
}

// Cuts a text that is too long instead of failing: 10 bytes into a cap of 8 leave 7 and the NUL.
// cap must be at least 1.
void copy_raw(const u8* text, u32 n, char* dst, u32 cap) {
  if (n >= cap) n = cap - 1;
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

// Bytes from 0x80 up are copied unchanged, and the unsigned cast keeps toupper within the values
// it accepts.
void upper_ascii(const char* src, char* dst, u32 cap) {
  u32 i = 0;
  for (; src[i] != '\0' && i + 1 < cap; ++i) {
    unsigned char ch = static_cast<unsigned char>(src[i]);
    dst[i] = static_cast<char>(ch < 0x80 ? std::toupper(ch) : ch);
  }
  dst[i] = '\0';
}

// The state of one parse. h stays at the start of the reply for the fixed offsets while r moves
// through the items. result begins as the caller's 0 or 1 and can only be raised to 1.
// schema_empty puts off the default schema until the real user has been read.
struct login_ctx {
  dpi_con* con;
  dpi_con_svr* svr;
  const u8* h;
  qz_rd r;
  i32 result;
  bool schema_empty;
};

// Runs before the items are read, and nothing is undone afterwards: if a later item turns out
// malformed, the values stored here stay in svr.
void store_header(login_ctx* c) {
  const u8* h = c->h;
  dpi_con_svr* svr = c->svr;
  svr->max_row_size = dpi_head_i32(h, LH_MAX_ROW);
  svr->hdr24 = dpi_head_i32(h, LH_WORD24);
  svr->ddl_autocommit = dpi_head_u8(h, LH_DDL_AUTOCOMMIT);
  i32 iso = dpi_head_i32(h, LH_ISOLATION);
  // svr->isolation still holds the level that fill_header sent, so a difference means that the
  // session runs at another level than the one asked for.
  if (iso != svr->isolation) {
    svr->isolation = iso;
    dpi_diag_add_rec(&c->con->diag, DPI_WARN_CON_ATTR_CHANGED, -1, -1, nullptr, c->con->cnvt.lang,
                     c->con->cnvt.local_code);
  }
  svr->case_sensitive = dpi_head_u8(h, LH_CASE);
  svr->hdr34 = dpi_head_u8(h, LH_BYTE34);
  svr->svr_mode = dpi_head_i16(h, LH_SVR_MODE);
  svr->svr_status = dpi_head_i16(h, LH_SVR_STATUS);
  svr->param_rewrite = dpi_head_u8(h, LH_PARAM_REWRITE);
  svr->svr_time_zone = dpi_head_i16(h, LH_TIME_ZONE);
  svr->rw_in_force = dpi_head_u8(h, LH_PARTNER);
  svr->lob_ids_flag = dpi_head_u8(h, LH_LOB_IDS);
  svr->capability = dpi_head_i32(h, LH_CAPABILITY);
  // The primary's fetch package size: new statements start from it, and 0
  // means the server takes no part in LOB prefetching.
  if (svr == &c->con->svr[0]) c->con->fetch_pkg_size = svr->capability;
  svr->pwd_life = dpi_head_i16(h, LH_PWD_LIFE);
  svr->ctrl_node = dpi_head_u8(h, LH_CTRL_NODE);
  svr->lob64 = dpi_head_u8(h, LH_LOB64);
  svr->switch_level = dpi_head_u8(h, LH_SWITCH_LEVEL);
  svr->hdr54 = dpi_head_u8(h, LH_BYTE54);
  // 30 gives 30000 ms; 0 leaves the configured time-out alone.
  if (dpi_head_u8(h, LH_RECV_TIMEOUT) != 0) svr->port.recv_timeout_ms = dpi_head_u8(h, LH_RECV_TIMEOUT) * 1000u;
  if (dpi_mdl_get_tcp_detect() != 0) {
    svr->port.send_timeout_ms = 0;
    svr->port.send_timeout_set = 1;
  }
}

// The items have no tags, so each read depends on the one before having consumed exactly its item.
// dpi_validate_login_bytes walks the same layout with the same bounds; a change here has to be
// made there too.
bool read_items_1_to_10(login_ctx* c) {
  dpi_con_svr* svr = c->svr;
  const u8* d;
  u32 n;
  if (!read_lv(&c->r, DPI_NAME_MAX, &d, &n)) return false;
  convert_name(c->con, d, n, svr->instance_name);
  if (!read_lv(&c->r, DPI_NAME_MAX, &d, &n)) return false;
  // An empty schema is only noted. Its default needs the real user, which comes in a later item,
  // so parse_accepted fills it in.
  c->schema_empty = n == 0;
  if (n != 0) convert_name(c->con, d, n, svr->cur_schema);
  if (!read_lv(&c->r, 64, &d, &n)) return false;
  copy_raw(d, n, svr->last_login_ip, sizeof svr->last_login_ip);
  if (!read_lv(&c->r, 32, &d, &n)) return false;
  copy_raw(d, n, svr->last_login_dt, sizeof svr->last_login_dt);
  // These three i32 values are the 12 bytes that the validator skips in one step.
  if (!qz_rd_i32(&c->r, &svr->failed_attempts) || !qz_rd_i32(&c->r, &svr->item6) ||
      !qz_rd_i32(&c->r, &svr->grace_time))
    return false;
  // The bound of 40 is all that limits the memcpy below, and the terminator makes item8 need 41
  // bytes.
  if (!read_lv(&c->r, 40, &d, &n)) return false;
  std::memcpy(svr->item8, d, n);
  svr->item8[n] = 0;
  svr->item8_len = n;
  if (!read_lv(&c->r, DPI_NAME_MAX, &d, &n)) return false;
  convert_name(c->con, d, n, svr->cur_catalog);
  // Present only when the header byte says so: a host, then an i32 and an i16, which are the 6
  // bytes the validator skips. The values belong to the connection and not to this server.
  if (dpi_head_u8(c->h, LH_PARTNER) != 0) {
    i32 port;
    i16 value;
    if (!read_lv(&c->r, DPI_NAME_MAX, &d, &n) || !qz_rd_i32(&c->r, &port) || !qz_rd_i16(&c->r, &value)) return false;
    copy_raw(d, n, c->con->partner_host, sizeof c->con->partner_host);
    c->con->partner_port = static_cast<u16>(port);
    c->con->partner_value = value;
  }
  return true;
}

// The index is the format number passed to dpi_set_dtfmt_str, and the server's own five texts
// arrive in the same order.
const char* const COMPAT_FORMATS[5] = {"DD-MON-YY", "HH12.MI.SS.FF AM", "DD-MON-YY HH12.MI.SS.FF AM",
                                       "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM", "HH12.MI.SS.FF AM TZH:TZM"};

// Flag 1 first installs the five built-in formats; then each non-empty text from the server
// replaces the format of its number. dtfmt_source ends as 2 if at least one text was taken, as 1
// if only the built-in ones were, and is otherwise unchanged.
bool read_formats(login_ctx* c) {
  dpi_con* con = c->con;
  u8 flag;
  if (!qz_rd_u8(&c->r, &flag)) return false;
  if (flag == 1) {
    for (i32 k = 0; k < 5; ++k)
      dpi_set_dtfmt_str(k, con, COMPAT_FORMATS[k], static_cast<u32>(std::strlen(COMPAT_FORMATS[k])), '.');
    con->dtfmt_source = 1;
  }
  for (i32 k = 0; k < 5; ++k) {
    u8 n;
    const u8* d;
    if (!qz_rd_u8(&c->r, &n) || !qz_rd_view(&c->r, n, &d)) return false;
    // An empty text keeps the format in force, be it the built-in one from above or an earlier
    // one.
    if (n == 0) continue;
    char text[DPI_DTFMT_MAX + 1];
    u32 out = 0;
    // A format that cannot be converted does not end the login. The reader is already past it, so
    // the loop goes on, the old format stays and the result becomes 1.
    if (dpi_cvt_dtfmt_str(&con->diag, con, d, n, text, &out) != 0) {
      c->result = 1;
      continue;
    }
    // dec_char is still the value from before this reply: the number characters come in a later
    // item, which rebuilds the formats if it has to.
    dpi_set_dtfmt_str(k, con, text, out, con->dec_char);
    con->dtfmt_source = 2;
  }
  return true;
}

// The reply may end before any of the nested items, and each of them can be there only if the ones
// before it are.
bool read_items_11_to_13(login_ctx* c) {
  dpi_con* con = c->con;
  if (qz_rd_left(&c->r) > 0) {
    if (!qz_rd_skip(&c->r, 8)) return false;
    if (qz_rd_left(&c->r) > 0) {
      if (!read_formats(c)) return false;
      if (qz_rd_left(&c->r) > 0) {
        u8 n;
        const u8* d;
        if (!qz_rd_u8(&c->r, &n) || n > DPI_NAME_MAX || !qz_rd_view(&c->r, n, &d)) return false;
        copy_raw(d, n, c->svr->real_user, sizeof c->svr->real_user);
        c->svr->real_user_flag = 1;
      }
    }
  }
  // Unlike the items above, these depend on the protocol level and not on the bytes left, so a
  // reply that lacks them is refused.
  if (con->proto_level > 3) {
    if (!qz_rd_u8(&c->r, &c->svr->compat_dtfmt_flag)) return false;
    if (con->proto_level >= 9) {
      i32 r1, r2, r3;
      if (!qz_rd_i32(&c->r, &r1) || !qz_rd_i32(&c->r, &r2) || !qz_rd_i32(&c->r, &r3)) return false;
      con->rowid_max_hpno = utl_rowid_get_max_hpno_org(static_cast<u32>(r2), r1, r3);
      con->rowid_bits_epno = utl_rowid_get_n_bits_for_epno_org(static_cast<u32>(r2), r1, r3);
      con->rowid_bits_real = utl_rowid_get_n_bits_for_real_org(static_cast<u32>(r2), r1, r3);
      // Takes the bit count stored two lines up, so it has to come after it.
      con->rowid_max_epno = utl_rowid_get_max_epno_org(static_cast<u16>(con->rowid_bits_epno), r1, r3);
    }
  }
  return true;
}

// Items 14 to 17; a code to report, or 0.
i32 read_items_14_to_17(login_ctx* c) {
  dpi_con* con = c->con;
  // The items return codes and not a bool because two failures are possible: a malformed reply and
  // a server that is too old.
  if (qz_rd_left(&c->r) > 0) {
    u8 nc[2];
    if (!qz_rd_bytes(&c->r, nc, 2)) return DPI_ERR_INVALID_COMM_MSG;
    con->num_chars[0] = static_cast<char>(nc[0]);
    con->num_chars[1] = static_cast<char>(nc[1]);
    con->dec_char = static_cast<char>(nc[0]);
    con->dec_char_flag = 0;
    // dpi_set_dtfmt is given only the connection, so dec_char has to be stored before the call.
    if (con->dec_char != '.') dpi_set_dtfmt(con);
  }
  if (qz_rd_left(&c->r) > 0) {
    u16 k;
    i32 v = 0;
    if (!qz_rd_u16(&c->r, &k)) return DPI_ERR_INVALID_COMM_MSG;
    // The whole list is consumed whatever its count, so that the reader stands at the next item;
    // the value is used only when it is the single one.
    for (u16 i = 0; i < k; ++i)
      if (!qz_rd_i32(&c->r, &v)) return DPI_ERR_INVALID_COMM_MSG;
    if (k == 1) con->compat_mode_ini = v;
  }
  if (dpi_head_i32(c->h, LH_VERSION_TEXT) != 0 || con->proto_level >= 21) {
    const u8* d;
    u32 n;
    if (!read_lv(&c->r, DPI_NAME_MAX, &d, &n)) return DPI_ERR_INVALID_COMM_MSG;
    copy_raw(d, n, c->svr->svr_ver, sizeof c->svr->svr_ver);
    // Room for the longest text plus the '-' and the NUL. The added '-' makes sure that the
    // separator is found: "1.2" is passed as "1.2-".
    char tmp[DPI_NAME_MAX + 2];
    std::memcpy(tmp, d, n);
    tmp[n] = '-';
    tmp[n + 1] = '\0';
    c->svr->svr_ver_num = utl_version_to_number(tmp, '-');
    // 0x07000000 is the lowest number accepted. The header and the earlier items have been stored
    // by then.
    if (c->svr->svr_ver_num <= 0x06FFFFFFu) return DPI_ERR_SVR_VERSION;
  }
  if (qz_rd_left(&c->r) > 0) {
    u16 k;
    if (!qz_rd_u16(&c->r, &k)) return DPI_ERR_INVALID_COMM_MSG;
    i32 vals[3] = {0, 0, 0};
    for (u16 i = 0; i < k; ++i) {
      i32 v;
      if (!qz_rd_i32(&c->r, &v)) return DPI_ERR_INVALID_COMM_MSG;
      // With k = 5, the values 2, 3 and 4 go to vals[0], vals[1] and vals[2]; with k = 1 the only
      // value goes to vals[2].
      if (i + 3 >= k) vals[i + 3 - k] = v;  // the last three, oldest first
    }
    // The last value is in vals[2] whatever the count, so a shorter list sets fewer fields and an
    // empty one leaves all three as they were.
    if (k >= 1) con->catalog_priv_mode = vals[2];
    if (k >= 2) con->catalog_priv_second = vals[1];
    if (k >= 3) con->catalog_priv_third = vals[0];
  }
  return 0;
}

i32 parse_accepted(dpi_con* con, dpi_con_svr* svr, const u8* reply, u32 len, i32 result) {
  char text[DPI_MSG_TEXT_BUF];
  // The call is made for the offset it returns, where the first item starts; the text is not used.
  i64 at = dpi_resp_get_err_msg(reply, len, &con->cnvt, text);
  if (at < 0) return DPI_ERR_INVALID_COMM_MSG;
  login_ctx c{con, svr, reply, qz_rd_make(reply, len), result, false};
  qz_rd_skip(&c.r, static_cast<size_t>(at));
  store_header(&c);
  if (!read_items_1_to_10(&c) || !read_items_11_to_13(&c)) return DPI_ERR_INVALID_COMM_MSG;
  i32 rc = read_items_14_to_17(&c);
  if (rc != 0) return rc;
  // Has to wait until all items are read, because real_user is preferred over the login name. A
  // user app1 gets the schema APP1.
  if (c.schema_empty) upper_ascii(svr->real_user_flag != 0 ? svr->real_user : svr->user, svr->cur_schema, DPI_NAME_MAX);
  return c.result;
}

// Other codes that are not negative count as plain success and add no record.
bool is_warning(i32 ret) { return ret == 102 || ret == 117 || ret == 119 || (ret >= 125 && ret <= 128); }

// The UKEY state-2 body deciphered into a new block (header first); NULL
// after a diagnostic.
u8* decipher_body(dpi_con* con, const msgbuf* buf, u32* len) {
  const dpi_engine* eng = dpi_find_engine(con->svr[0].ukey_name, 2);
  if (eng == nullptr || eng->decrypt == nullptr) {
    dpi_fail(&con->diag, &con->cnvt, DPI_ERR_CRYPTO_DEVICE);
    return nullptr;
  }
  // Room beyond the limit shows an engine that produced too much.
  const u32 cap = DPI_LOGIN_BODY_MAX + 1;
  auto* out = static_cast<u8*>(mem_malloc_ex(dpi_mdl_get_env(), MSG_HDR_SIZE + cap, __FILE__, __LINE__));
  if (out == nullptr) {
    dpi_fail(&con->diag, &con->cnvt, DPI_ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  u32 n = 0;
  // The subtraction is unsigned, so recv_len must cover the header; both callers refuse a shorter
  // reply first.
  if (eng->decrypt(con->ukey_ctx[1], buf->recv_buf + MSG_HDR_SIZE, buf->recv_len - MSG_HDR_SIZE, out + MSG_HDR_SIZE,
                   cap, &n) == 0) {
    mem_free(dpi_mdl_get_env(), out);
    dpi_fail(&con->diag, &con->cnvt, DPI_ERR_CRYPTO_DEVICE);
    return nullptr;
  }
  // The engine had room for 32705 bytes, so an output of exactly that size is caught here.
  if (n > DPI_LOGIN_BODY_MAX) {
    mem_free(dpi_mdl_get_env(), out);
    dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    return nullptr;
  }
  // With the header copied and its length set to the clear body's, the block reads like an
  // ordinary reply to the validator and the parser. The caller frees it.
  std::memcpy(out, buf->recv_buf, MSG_HDR_SIZE);
  msg_put_u32(out + MSG_HDR_LEN, n);
  *len = MSG_HDR_SIZE + n;
  return out;
}

// The record carries the server's own code and text. If the text cannot be read, the reply is
// reported as malformed instead of with a code that nothing explains.
i32 server_error(dpi_con* con, const msgbuf* buf, i32 ret) {
  char text[DPI_MSG_TEXT_BUF];
  if (dpi_reply_err_msg(buf, &con->cnvt, text) < 0) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  dpi_diag_add_rec(&con->diag, ret, -1, -1, text, con->cnvt.lang, con->cnvt.local_code);
  return -1;
}

}  // namespace

// Reads the header before any length check, so the caller must have made sure that it is all
// there, as dpi_resp_login does.
i32 dpi_resp_radius_challenge(dpi_con* con, msgbuf* buf) {
  const u8* h = buf->recv_buf;
  dpi_con_svr* svr = &con->svr[buf->svr_sel == 1 ? 1 : 0];
  // Makes the next login request send new_pwd in place of pwd.
  con->relogin = 1;
  svr->svr_mode = dpi_head_i16(h, LH_SVR_MODE);
  svr->svr_status = dpi_head_i16(h, LH_SVR_STATUS);
  svr->ctrl_node = dpi_head_u8(h, LH_CTRL_NODE);
  svr->switch_level = dpi_head_u8(h, LH_SWITCH_LEVEL);
  qz_rd r = qz_rd_make(h, buf->recv_len);
  const u8* d;
  u32 n;
  if (!qz_rd_skip(&r, MSG_HDR_SIZE) || !read_lv(&r, RADIUS_MAX, &d, &n))
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  i32 mode = con->cnvt.recv_mode;
  i32 from = con->cnvt.svr_code;
  // In this mode the source character set follows the client's language: Big5 for DPI_LANG_CNT_HK,
  // GB18030 for DPI_LANG_CN, and the server's own code otherwise.
  if (mode == DPI_CNVT_LOCAL_TO_UTF8)
    from = con->cnvt.lang == DPI_LANG_CNT_HK ? PG_BIG5 : (con->cnvt.lang == DPI_LANG_CN ? PG_GB18030 : con->cnvt.svr_code);
  if (mode == DPI_CNVT_GBK_TO_GB18030) mode = DPI_CNVT_NONE;
  char text[RADIUS_MAX];
  u32 out = 0;
  dpi_cnvt_text(mode, from, con->cnvt.local_code, d, n, text, RADIUS_MAX - 1, &out);
  text[out] = '\0';
  dpi_diag_add_rec(&con->diag, DPI_WARN_RADIUS_CHALLENGE, -1, -1, text, con->cnvt.lang, con->cnvt.local_code);
  return 99;
}

i32 dpi_resp_login(dpi_con* con, msgbuf* buf) {
  // Comes first because the reply code and the return value are both read from the header.
  if (buf->recv_len < MSG_HDR_SIZE) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  if (dpi_reply_code(buf) == MSG_REPLY_RADIUS) return dpi_resp_radius_challenge(con, buf);
  // Any reply other than a challenge ends the exchange of challenge and answer, a refusal
  // included, so a later login sends pwd again.
  con->relogin = 0;
  i32 ret = dpi_reply_ret(buf);
  dpi_con_svr* svr = &con->svr[buf->svr_sel == 1 ? 1 : 0];
  // Refusals leave before the deciphering below: their message is read straight from buf, even in
  // UKEY state 2.
  if (ret < 0) return server_error(con, buf, ret);
  i32 result = 0;
  if (is_warning(ret)) {
    dpi_diag_add_rec(&con->diag, ret, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
    result = 1;
  }
  const u8* reply = buf->recv_buf;
  u32 len = buf->recv_len;
  u8* plain = nullptr;
  if (con->ukey_state == 2) {
    plain = decipher_body(con, buf, &len);
    if (plain == nullptr) return -1;
    reply = plain;
    // dpi_validate_login let the enciphered body through unchecked, so this is where it gets its
    // check.
    if (con->msg_validate != 0 && dpi_validate_login_bytes(reply, len, con) != DPI_SUCCESS) {
      mem_free(dpi_mdl_get_env(), plain);
      return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    }
  }
  i32 rc = parse_accepted(con, svr, reply, len, result);
  // The parser has copied or converted what it keeps, so no pointer into the block is left.
  if (plain != nullptr) mem_free(dpi_mdl_get_env(), plain);
  // Only negative codes still need a diagnostic; 0 and 1 are passed on as they are.
  return rc < 0 ? dpi_fail(&con->diag, &con->cnvt, rc) : rc;
}

i32 dpi_validate_login_bytes(const u8* h, u32 len, const dpi_con* con) {
  if (len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  i32 ret = dpi_head_i32(h, MSG_HDR_RET);
  u16 code = dpi_head_u16(h, MSG_HDR_CMD);
  i64 at = dpi_validate_err_msg(h, len);
  if (ret < 0) return (code == MSG_REPLY_REFUSED && at >= 0) ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
  // The challenge text is not checked here; its parser bounds it itself.
  if (code == MSG_REPLY_RADIUS) return DPI_SUCCESS;
  if (code != MSG_REPLY_LOGIN_OK || at < 0) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd r = qz_rd_make(h, len);
  qz_rd_skip(&r, static_cast<size_t>(at));
  // Walks items 1 to 9 as read_items_1_to_10 does; the 12 bytes are its three i32 values. The
  // first failure stops the chain, so no later length is read from the wrong place.
  bool ok = skip_lv(&r, DPI_NAME_MAX) && skip_lv(&r, DPI_NAME_MAX) && skip_lv(&r, 64) && skip_lv(&r, 32) &&
            qz_rd_skip(&r, 12) && skip_lv(&r, 40) && skip_lv(&r, DPI_NAME_MAX);
  if (ok && dpi_head_u8(h, LH_PARTNER) != 0) ok = skip_lv(&r, DPI_NAME_MAX) && qz_rd_skip(&r, 6);
  if (ok && qz_rd_left(&r) > 0) {
    ok = qz_rd_skip(&r, 8);
    if (ok && qz_rd_left(&r) > 0) {
      // The flag byte, then the five format texts. A bound of 255 admits any u8 length, so only
      // the end of the reply limits them.
      ok = qz_rd_skip(&r, 1);
      for (int k = 0; ok && k < 5; ++k) ok = skip_u8_lv(&r, 255);
      if (ok && qz_rd_left(&r) > 0) ok = skip_u8_lv(&r, DPI_NAME_MAX);
    }
  }
  // 13 is the flag byte and the three i32 values of the row-id layout.
  if (ok && con->proto_level > 3) ok = qz_rd_skip(&r, con->proto_level >= 9 ? 13 : 1);
  if (ok && qz_rd_left(&r) > 0) ok = qz_rd_skip(&r, 2) && skip_i32_list(&r);
  if (ok && (dpi_head_i32(h, LH_VERSION_TEXT) != 0 || con->proto_level >= 21)) ok = skip_lv(&r, DPI_NAME_MAX);
  // Bytes after this list are not looked at, so a reply with further items at its end still
  // passes.
  if (ok && qz_rd_left(&r) > 0) ok = skip_i32_list(&r);
  return ok ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_login(const msgbuf* buf, const dpi_con* con) {
  // A UKEY state-2 body arrives enciphered: the parser validates it once
  // deciphered.
  if (con->ukey_state == 2 && buf->recv_len >= MSG_HDR_SIZE && dpi_head_i32(buf->recv_buf, MSG_HDR_RET) >= 0 &&
      dpi_head_u16(buf->recv_buf, MSG_HDR_CMD) == MSG_REPLY_LOGIN_OK)
    return DPI_SUCCESS;
  // A refusal's record ends where its status block starts.
  if (buf->recv_len >= MSG_HDR_SIZE && dpi_reply_ret(buf) < 0)
    return dpi_reply_code(buf) == MSG_REPLY_REFUSED ? dpi_validate_nsimple(buf) : DPI_ERR_INVALID_COMM_MSG;
  // Also takes replies shorter than the header: the length tests above let them fall through, and
  // they are refused here.
  return dpi_validate_login_bytes(buf->recv_buf, buf->recv_len, con);
}

i32 dpi_resp_login_resolve_svr_ver(const u8* reply, u32 len, u32* pos, char* dst, u32 cap, u32* n_out) {
  qz_rd r = qz_rd_make(reply, len);
  const u8* d;
  u32 n;
  // The test n >= cap leaves a place for the NUL. On failure dst, *pos and *n_out are untouched;
  // on success a 5-byte text at position 100 moves *pos to 109.
  if (!qz_rd_skip(&r, *pos) || !read_lv(&r, INT32_MAX, &d, &n) || n >= cap) return DPI_ERR_INVALID_COMM_MSG;
  std::memcpy(dst, d, n);
  dst[n] = '\0';
  *n_out = n;
  *pos += n + 4;
  return 0;
}

i32 dpi_resp_nsimple_for_zb(dpi_con* con, msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  i32 ret = dpi_reply_ret(buf);
  if (ret < 0) return server_error(con, buf, ret);
  u32 len = 0;
  // The body is deciphered only to see that it can be; the clear text is freed unread.
  u8* plain = decipher_body(con, buf, &len);
  if (plain == nullptr) return -1;
  mem_free(dpi_mdl_get_env(), plain);
  return 0;
}

namespace {

// The exchange checks LOGIN replies through the command table; this file,
// linked wherever a login is, registers its validator when the library is
// loaded.
__attribute__((constructor)) void register_at_load(void) {
  // Runs before main, in no fixed order with other files' dynamic initialisers, so the command
  // table must not depend on one.
  dpi_cmd_set_reply_check(DPI_CMD_LOGIN, dpi_validate_login);
}

}  // namespace
