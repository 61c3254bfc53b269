// Connection attributes.  Many may only change before login (-70024 while
// logged in); text attributes take a pointer and a length (DSQL_NTS for a
// NUL-terminated text); values that need a session answer -70025 before
// login.  Autocommit, isolation and the connection-dead check act on the
// server at once when logged in.
#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_attr.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/core/dpi_rooms.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/core/dpi_text_zero.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "qzdpi.h"

namespace {

// Highest version number, inclusive, at which the connection-dead check answers
// DPI_ERR_NOT_IMPLEMENTED instead of asking the server.
constexpr u32 OLD_SERVER_VERSION = 0x070105C6u;
// Stored in max_rows when the application passes 0, and turned back into 0 on reading, so the rest
// of the code can compare against one large bound.
constexpr i64 NO_LIMIT = 0x7FFFFFFFFFFFFFFFll;

// Integer attributes arrive in the pointer argument itself, not behind it. This keeps the low 32
// bits and must not be used for text attributes, whose argument is a real address.
i32 ival(void* v) { return static_cast<i32>(reinterpret_cast<intptr_t>(v)); }
// The same for attributes wider than 32 bits; a negative value keeps its sign, which the query
// timeout relies on.
i64 ival64(void* v) { return static_cast<i64>(reinterpret_cast<intptr_t>(v)); }

// The text argument: 70000 with its bytes, -70047 for a NUL inside its
// given length (the text is kept NUL-terminated, which would cut it
// there), or -70023.
i32 text_arg(void* value, i32 len, u32 min, u32 max, const char** p, u32* n) {
  *p = static_cast<const char*>(value);
  // The marker is tested before the sign of len, so it is accepted even if it is a negative
  // number. A null pointer with the marker counts as an empty text.
  if (len == DSQL_NTS) *n = value != nullptr ? static_cast<u32>(std::strlen(*p)) : 0;
  else if (len < 0) return DPI_ERR_INVALID_PARAM_VALUE;
  else *n = static_cast<u32>(len);
  // A null pointer is accepted only with a length of 0, which is how an optional text can be
  // cleared without a buffer.
  if (*n > 0 && *p == nullptr) return DPI_ERR_INVALID_PARAM_VALUE;
  // The limits count characters without the closing NUL, so the receiving field needs max + 1
  // bytes. A min of 0 allows the empty text; a min of 1 makes the attribute impossible to clear
  // this way.
  if (*n < min || *n > max) return DPI_ERR_INVALID_PARAM_VALUE;
  // The search for an inner NUL is needed only with an explicit length, since strlen has already
  // stopped at the first one. It comes last, once pointer and length are known to fit.
  return len != DSQL_NTS && dpi_text_has_zero(*p, *n, 1) != 0 ? DPI_ERR_INVALID_STR_LEN : DPI_SUCCESS;
}

// Checks the argument completely before writing, so a refused value leaves the old text in place.
// dst must hold max + 1 bytes. The source is copied, so the application may reuse its buffer after
// the call.
i32 set_text(dpi_con* con, char* dst, u32 min, u32 max, void* value, i32 len) {
  const char* p;
  u32 n;
  const i32 rc = text_arg(value, len, min, max, &p, &n);
  if (rc != DPI_SUCCESS) return dpi_fail(&con->diag, &con->cnvt, rc);
  // An empty text may come with a null pointer, which memcpy must not be given even for zero
  // bytes; the NUL alone then clears the field.
  if (n != 0) std::memcpy(dst, p, n);
  dst[n] = '\0';
  return 0;
}

// Appends KEY=value to the server-option text (a value with "," would add
// an item the application did not set).
i32 add_svr_opt(dpi_con* con, const char* key, void* value, i32 len) {
  const char* p;
  u32 n;
  const i32 rc = text_arg(value, len, 1, 128, &p, &n);
  if (rc != DPI_SUCCESS) return dpi_fail(&con->diag, &con->cnvt, rc);
  if (std::memchr(p, ',', n) != nullptr) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  // Counts key, equals sign and value, without separator or NUL: SCHEMA with the value ABC gives 6
  // + 1 + 3 = 10.
  const u32 item = static_cast<u32>(std::strlen(key)) + 1 + n;
  // The 2 extra bytes are the comma and the closing NUL. With 10 characters present,
  // PROXY_CLIENT=U needs 14 more, so 26 bytes are asked for: comma at 10, item at 11 to 24, NUL at
  // 25.
  if (dpi_extend_con_svr_opt(con, con->ext_prop_len + item + 2) != DPI_SUCCESS)
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  // The position is taken from svr_opt_buf only after the extension, so it points into whatever
  // buffer that call leaves there. A pointer computed earlier could refer to the previous one.
  char* at = con->svr_opt_buf + con->ext_prop_len;
  // The first item gets no comma; its reserved byte then stays unused.
  if (con->ext_prop_len != 0) *at++ = ',';
  at += std::sprintf(at, "%s=", key);
  // The value is copied by length and not printed with the key, because a text given with an
  // explicit length need not end in a NUL.
  std::memcpy(at, p, n);
  at[n] = '\0';
  // The length is measured from the final position, so it includes the comma when one was written
  // but not the NUL; the next item then starts by overwriting that NUL.
  con->ext_prop_len = static_cast<u32>(at + n - con->svr_opt_buf);
  return 0;
}

// Stores a strict 0 or 1 switch. The caller names the error code, and a refused value leaves the
// field unchanged.
i32 set_switch01(dpi_con* con, u8* dst, i32 v, i32 bad) {
  if (v != 0 && v != 1) return dpi_fail(&con->diag, &con->cnvt, bad);
  *dst = static_cast<u8>(v);
  return 0;
}

// 1 while a transaction is open with autocommit off.
i32 trx_state(dpi_con* con) {
  // With autocommit on the answer is 0 whatever trx_idle says, since no transaction is then held
  // open for the application to end.
  return con->autocommit == 0 && con->trx_idle == 0 ? 1 : 0;
}

// Changes the local mode first and then, when switching on during a session, commits what is open.
// Returns 0, 1 with a warning, or the failure from dpi_fail.
i32 set_autocommit(dpi_con* con, i32 v) {
  if (v != 0 && v != 1) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
  // This stands before the comparison with the current mode, so asking for autocommit during an XA
  // transaction is refused even if it is already on.
  if (v == 1 && con->xa_active != 0) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_XA_AUTOCOMMIT);
  // Requests built from here on carry the new mode.  A transaction left
  // open is committed below; one that a pending asynchronous request still
  // opens (sent before the change) keeps trx_idle at 0 until the next
  // commit (dpi_con_trx_ran), so it is never taken for closed.
  if (v == con->autocommit) return 0;
  con->autocommit = static_cast<u8>(v);
  // Only switching on commits, and only with a session. If the commit fails, the new mode stays in
  // force and the caller gets a warning return of 1, because the outcome of the old transaction is
  // unknown.
  if (v == 1 && con->connected != 0 && dpi_commit_inner(con) < 0) {
    dpi_con_add_diag(con, DPI_ERR_TRX_STATE_UNKNOWN, nullptr);
    return 1;
  }
  return 0;
}

// Accepts levels 0, 1 and 3; level 2 is refused. An unchanged level sends nothing to the server.
i32 set_isolation(dpi_con* con, i32 v) {
  if (v != 0 && v != 1 && v != 3) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
  if (v == con->svr[0].isolation) return 0;
  // The server is changed before the record, so a failed request leaves the field at the level the
  // session had. Without a session only the field changes.
  if (con->connected != 0 && dpi_set_con_iso(con, v) < 0) return -1;
  con->svr[0].isolation = v;
  return 0;
}

// Each statement keeps its own copy of the code page in sql_charset, so the new value is pushed to
// the whole statement list; otherwise existing statements would go on with the old one.
i32 set_local_code(dpi_con* con, i32 v) {
  if (v < 1 || v > 11) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  con->cnvt.local_code = v;
  for (dpi_stmt* s = con->stmts; s != nullptr; s = s->next) s->sql_charset = v;
  // The conversion modes follow from the pair of client and server code pages, so a change during
  // a session has to derive them again.
  if (con->connected != 0) dpi_cnvt_update_modes(&con->cnvt);
  return 0;
}

i32 set_svc_dir(dpi_con* con, void* value, i32 len) {
  const char* p;
  u32 n;
  // No upper limit is applied here, because the real one is tested after the trailing slash is
  // dropped. The minimum of 1 makes the look at p[n - 1] below valid.
  const i32 rc = text_arg(value, len, 1, 0xFFFFFFFFu, &p, &n);
  if (rc != DPI_SUCCESS) return dpi_fail(&con->diag, &con->cnvt, rc);
  // One trailing slash is removed before the size test, so a path of DPI_SVC_DIR_MAX + 1
  // characters that ends in a slash still fits.
  if (p[n - 1] == '/') --n;
  if (n > DPI_SVC_DIR_MAX) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  std::memcpy(con->svc_dir, p, n);
  con->svc_dir[n] = '\0';
  return 0;
}

// Attributes that may only change before login.
i32 set_before_login(dpi_con* con, i32 attr, void* value, i32 len) {
  // These settings go into the primary server's record or the connection itself; nothing here is
  // sent to a server. The caller has already established that there is no session.
  dpi_con_svr* s = &con->svr[0];
  const i32 v = ival(value);
  switch (attr) {
    case DSQL_ATTR_LANG_ID:
      if (v < 0 || v > 2) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
      con->cnvt.lang = v;
      return 0;
    case DSQL_ATTR_LOGIN_PORT: s->host_port = static_cast<u16>(v); return 0;
    case DSQL_ATTR_CURRENT_SCHEMA: return add_svr_opt(con, "SCHEMA", value, len);
    case DSQL_ATTR_PROXY_CLIENT: return add_svr_opt(con, "PROXY_CLIENT", value, len);
    case DSQL_ATTR_APP_NAME: return set_text(con, con->app_name, 0, 128, value, len);
    case DSQL_ATTR_COMPRESS_MSG:
      // The id 255 stands for no loaded compression library, and the attribute is then refused
      // whatever value was passed.
      if (dpi_mdl_get_msgcpr_fun_id() == 255) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_CPR_NOT_LOADED);
      // The record holds mode 2 for compression on, not 1; the getter turns any nonzero mode back
      // into 1.
      s->compress = v == 1 ? 2 : 0;
      return 0;
    case DSQL_ATTR_USE_STMT_POOL: con->stmt_pool_on = v == 1 ? 1 : 0; return 0;
    case DSQL_ATTR_SSL_PATH: return set_text(con, s->ssl_path, 0, 256, value, len);
    case DSQL_ATTR_SSL_PWD: return set_text(con, s->ssl_pwd, 0, 512, value, len);
    case DSQL_ATTR_MPP_LOGIN: return set_switch01(con, &s->mpp_login, v, DPI_ERR_INVALID_PARAM_VALUE);
    case DSQL_ATTR_UKEY_NAME: return set_text(con, s->ukey_name, 0, 128, value, len);
    case DSQL_ATTR_UKEY_PIN: return set_text(con, s->ukey_pin, 0, 512, value, len);
    case DSQL_ATTR_RWSEPARATE:
      if (v != 0 && v != 1 && v != 4) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      con->rw_separate = static_cast<u8>(v);
      return 0;
    case DSQL_ATTR_RWSEPARATE_PERCENT:
      // The share has meaning only with read-write separation on, so DSQL_ATTR_RWSEPARATE must be
      // set first. Otherwise the value is ignored, before its range is looked at, and the call
      // returns 1 with a warning.
      if (con->rw_separate == 0) return dpi_con_add_diag(con, DPI_WARN_OPTION_CHANGED, nullptr), 1;
      if (v < 0 || v > 100) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      con->rw_percent = static_cast<u8>(v);
      return 0;
    case DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR:
      if (v != 1 && v != 2) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
      con->cursor_rollback = v;
      return 0;
    // The range of this value was checked in dpi_set_con_attr_inner, as was that of
    // DSQL_ATTR_INET_TYPE.
    case DSQL_ATTR_UDP_FLAG: con->udp_mode = v; return 0;
    case DSQL_ATTR_OSAUTH_TYPE:
      if (v < 0 || v > 5) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
      con->osauth_type = static_cast<u8>(v);
      return 0;
    case DSQL_ATTR_INET_TYPE: con->protocol = v; return 0;
    case DSQL_ATTR_LOGIN_CERTIFICATE: return set_text(con, con->login_cert, 1, 256, value, len);
    case DSQL_ATTR_SPACE_TRUNC: return set_switch01(con, &con->space_trunc, v, DPI_ERR_INVALID_PARAM_VALUE);
    case DSQL_ATTR_COMPATIBLE_MODE: return set_switch01(con, &con->compat_mode, v, DPI_ERR_INVALID_PARAM_VALUE);
    case DSQL_ATTR_TCNAME_LOWER: return set_switch01(con, &con->tcname_lower, v, DPI_ERR_INVALID_PARAM_VALUE);
    case DSQL_ATTR_SHAKE_CRYPTO: return set_text(con, con->shake_crypto, 1, 128, value, len);
    case DSQL_ATTR_FE_MODE: return set_switch01(con, &con->col_enc_mode, v, DPI_ERR_INVALID_PARAM_VALUE);
    case DSQL_ATTR_SVC_CONF_DIR: return set_svc_dir(con, value, len);
    default:
      return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR);
  }
}

// Must list the same ids as the cases of set_before_login. An id missing here is reported as
// invalid although it has a case there.
bool is_before_login(i32 attr) {
  switch (attr) {
    case DSQL_ATTR_LANG_ID: case DSQL_ATTR_LOGIN_PORT: case DSQL_ATTR_CURRENT_SCHEMA: case DSQL_ATTR_PROXY_CLIENT:
    case DSQL_ATTR_APP_NAME: case DSQL_ATTR_COMPRESS_MSG: case DSQL_ATTR_USE_STMT_POOL: case DSQL_ATTR_SSL_PATH:
    case DSQL_ATTR_SSL_PWD: case DSQL_ATTR_MPP_LOGIN: case DSQL_ATTR_UKEY_NAME: case DSQL_ATTR_UKEY_PIN:
    case DSQL_ATTR_RWSEPARATE: case DSQL_ATTR_RWSEPARATE_PERCENT: case DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR:
    case DSQL_ATTR_UDP_FLAG: case DSQL_ATTR_OSAUTH_TYPE: case DSQL_ATTR_INET_TYPE: case DSQL_ATTR_LOGIN_CERTIFICATE:
    case DSQL_ATTR_SPACE_TRUNC: case DSQL_ATTR_COMPATIBLE_MODE: case DSQL_ATTR_TCNAME_LOWER:
    case DSQL_ATTR_SHAKE_CRYPTO: case DSQL_ATTR_FE_MODE: case DSQL_ATTR_SVC_CONF_DIR:
      return true;
    default:
      return false;
  }
}

// Chooses the error code only: an id listed here answers DPI_ERR_ATTR_READONLY, while one that is
// neither listed nor settable ends as DPI_ERR_INVALID_ATTR, even if it can be read.
bool is_read_only(i32 attr) {
  switch (attr) {
    case DSQL_ATTR_CURRENT_CATALOG: case DSQL_ATTR_CONNECTION_DEAD: case DSQL_ATTR_AUTO_IPD: case DSQL_ASYNC_MODE:
    case DSQL_ATTR_SERVER_CODE: case DSQL_ATTR_STR_CASE_SENSITIVE: case DSQL_ATTR_LOGIN_USER:
    case DSQL_ATTR_MAX_ROW_SIZE: case DSQL_ATTR_INSTANCE_NAME: case DSQL_ATTR_LOGIN_SERVER: case DSQL_ATTR_TRX_STATE:
    case DSQL_ATTR_DDL_AUTOCOMMIT: case DSQL_ATTR_LAST_LOGIN_IP: case DSQL_ATTR_LAST_LOGIN_DT:
    case DSQL_ATTR_FAILED_LOGIN_ATTEMPT: case DSQL_ATTR_PASSWORD_GRACE_TIME: case DSQL_ATTR_PASSWORD_LIFE_REMAINING:
    case DSQL_ATTR_NLS_NUMERIC_CHARACTERS: case DSQL_ATTR_COMPATIBLE_MODE_INI: case DSQL_ATTR_PROTOCOL_LEVEL_20:
      return true;
    default:
      return false;
  }
}

// Handles the attributes that may change with or without a session, and is tried first. A result
// of 1 means done with a warning.
i32 set_any_time(dpi_con* con, i32 attr, void* value) {
  const i32 v = ival(value);
  switch (attr) {
    case DSQL_ATTR_QUERY_TIMEOUT: {
      // Through the unsigned cast one comparison catches both negative and too large values: -1
      // becomes the largest 64-bit number, is held to 2147483647, and the call returns 1 with a
      // warning.
      const u64 t = static_cast<u64>(ival64(value));
      if (t > 0x7FFFFFFFu) {
        con->query_timeout = 0x7FFFFFFF;
        return dpi_con_add_diag(con, DPI_WARN_OPTION_CHANGED, nullptr), 1;
      }
      con->query_timeout = static_cast<i64>(t);
      return 0;
    }
    case DSQL_ATTR_MAX_ROWS: {
      const i64 m = ival64(value);
      con->max_rows = m == 0 ? NO_LIMIT : m;
      return 0;
    }
    case DSQL_ATTR_ACCESS_MODE:
      if (v != 0 && v != 1) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      if (v == con->svr[0].access_mode) return 0;
      // The session is told first, so a failed statement leaves the recorded mode as it was.
      // Before login the mode is only recorded.
      if (con->connected != 0) {
        const i32 rc = dpi_room_exec_own_sql(con, v == 1 ? "SP_SET_SESSION_READONLY(1)" : "SP_SET_SESSION_READONLY(0)", 1);
        if (rc < 0) return rc;
      }
      con->svr[0].access_mode = v;
      return 0;
    case DSQL_ATTR_AUTOCOMMIT: return set_autocommit(con, v);
    case DSQL_ATTR_LOGIN_TIMEOUT:
      con->login_timeout = v;
      // Marks the timeout as set explicitly, even when the value is 0.
      con->login_timeout_set = 1;
      return 0;
    case DSQL_ATTR_TXN_ISOLATION: return set_isolation(con, v);
    case DSQL_ATTR_CONNECTION_TIMEOUT: con->conn_timeout = v; return 0;
    case DSQL_ATTR_LOCAL_CODE: return set_local_code(con, v);
    case DSQL_ATTR_QUOTE_REPLACE: return set_switch01(con, &con->quote_replace, v, DPI_ERR_INVALID_PARAM_VALUE);
    case DSQL_ATTR_DEC_WITH_ZERO: return set_switch01(con, &con->dec_with_zero, v, DPI_ERR_INVALID_PARAM_VALUE);
    // These ids are known but unsupported, so they get their own error instead of falling through
    // to the invalid-attribute answer.
    case DSQL_ATTR_ASYNC_ENABLE: case DSQL_ATTR_TRACE: case DSQL_ATTR_TRACEFILE: case DSQL_ATTR_PACKET_SIZE:
      return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
    default:
      // Says only that the id is not handled here. No diagnostic is added, because the caller goes
      // on to classify the id.
      return -2;
  }
}

// ---- getters ------------------------------------------------------------------

template <typename T>
i32 put(void* out, i32* out_len, T v) {
  // The type argument fixes how many bytes are written, and the caller's buffer length is not
  // consulted: an i32 attribute needs 4 bytes even if its field is a u8. memcpy also works for an
  // unaligned buffer.
  std::memcpy(out, &v, sizeof v);
  if (out_len != nullptr) *out_len = static_cast<i32>(sizeof v);
  return 0;
}

// Copies a text with its NUL, cutting it if needed. *out_len gets the full length even when cut,
// so the application can tell how large a buffer to bring: a 6-character text into 4 bytes gives 3
// characters and a NUL, length 6, return 1.
i32 put_text(dpi_con* con, const char* text, void* out, i32 len, i32* out_len) {
  if (len < 1) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_DATA_BUF);
  const size_t n = std::strlen(text);
  if (out_len != nullptr) *out_len = static_cast<i32>(n);
  // Strictly less, because the NUL needs a byte too: a text of exactly len characters is cut by
  // one.
  if (n < static_cast<size_t>(len)) {
    std::memcpy(out, text, n + 1);
    return 0;
  }
  std::memcpy(out, text, static_cast<size_t>(len - 1));
  static_cast<char*>(out)[len - 1] = '\0';
  dpi_con_add_diag(con, DPI_WARN_STR_TRUNCATE, nullptr);
  return 1;
}

i32 connection_dead(dpi_con* con, void* out, i32* out_len) {
  // A connection already known to be closed or lost is reported dead at once, before the version
  // test and without asking the server.
  if (con->connected == 0 || con->alive == 0) return put<i32>(out, out_len, 1);
  // The first server is checked in every case, the second only while it is in use. One server that
  // is too old is enough to refuse the check.
  for (u32 i = 0; i < 2; ++i)
    if ((i == 0 || con->svr2_used != 0) && con->svr[i].svr_ver_num <= OLD_SERVER_VERSION)
      return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  // The answer is inverted: an active connection gives 0, a dead one 1.
  return put<i32>(out, out_len, dpi_con_is_active(con) != 0 ? 0 : 1);
}

// Must match the cases of get_logged_in. An id listed here without a case there would return -2 to
// the application with no diagnostic.
bool needs_login(i32 attr) {
  switch (attr) {
    case DSQL_ATTR_CURRENT_CATALOG: case DSQL_ATTR_STR_CASE_SENSITIVE: case DSQL_ATTR_LOGIN_USER:
    case DSQL_ATTR_MAX_ROW_SIZE: case DSQL_ATTR_CURRENT_SCHEMA: case DSQL_ATTR_INSTANCE_NAME:
    case DSQL_ATTR_LOGIN_SERVER: case DSQL_ATTR_SERVER_VERSION: case DSQL_ATTR_TRX_STATE: case DSQL_ATTR_RWSEPARATE:
    case DSQL_ATTR_RWSEPARATE_PERCENT: case DSQL_ATTR_DDL_AUTOCOMMIT: case DSQL_ATTR_LAST_LOGIN_IP:
    case DSQL_ATTR_LAST_LOGIN_DT: case DSQL_ATTR_FAILED_LOGIN_ATTEMPT: case DSQL_ATTR_PASSWORD_GRACE_TIME:
    case DSQL_ATTR_PASSWORD_LIFE_REMAINING: case DSQL_ATTR_PROTOCOL_LEVEL_20:
      return true;
    default:
      return false;
  }
}

// Values that need a session: -2 for another id.
i32 get_logged_in(dpi_con* con, i32 attr, void* out, i32 len, i32* out_len) {
  const dpi_con_svr* s = &con->svr[0];
  switch (attr) {
    case DSQL_ATTR_CURRENT_CATALOG: return put_text(con, s->cur_catalog, out, len, out_len);
    case DSQL_ATTR_STR_CASE_SENSITIVE: return put<i32>(out, out_len, s->case_sensitive);
    case DSQL_ATTR_LOGIN_USER: return put_text(con, s->user, out, len, out_len);
    case DSQL_ATTR_MAX_ROW_SIZE: return put<i32>(out, out_len, s->max_row_size);
    case DSQL_ATTR_CURRENT_SCHEMA: return put_text(con, s->cur_schema, out, len, out_len);
    case DSQL_ATTR_INSTANCE_NAME: return put_text(con, s->instance_name, out, len, out_len);
    case DSQL_ATTR_LOGIN_SERVER: return put_text(con, s->host, out, len, out_len);
    case DSQL_ATTR_SERVER_VERSION: return put_text(con, s->svr_ver, out, len, out_len);
    case DSQL_ATTR_TRX_STATE: return put<i32>(out, out_len, trx_state(con));
    // Reports whether separation is in effect for the session, from rw_active, so the answer can
    // differ from the mode set before login.
    case DSQL_ATTR_RWSEPARATE: return put<i32>(out, out_len, con->rw_active);
    case DSQL_ATTR_RWSEPARATE_PERCENT: return put<i32>(out, out_len, con->rw_percent);
    case DSQL_ATTR_DDL_AUTOCOMMIT: return put<i32>(out, out_len, s->ddl_autocommit);
    case DSQL_ATTR_LAST_LOGIN_IP: return put_text(con, s->last_login_ip, out, len, out_len);
    case DSQL_ATTR_LAST_LOGIN_DT: return put_text(con, s->last_login_dt, out, len, out_len);
    case DSQL_ATTR_FAILED_LOGIN_ATTEMPT: return put<i32>(out, out_len, s->failed_attempts);
    case DSQL_ATTR_PASSWORD_GRACE_TIME: return put<i32>(out, out_len, s->grace_time);
    // This one is written as 2 bytes, unlike its neighbours, so the application must read it as a
    // 16-bit value.
    case DSQL_ATTR_PASSWORD_LIFE_REMAINING: return put<i16>(out, out_len, s->pwd_life);
    case DSQL_ATTR_PROTOCOL_LEVEL_20: return put<i32>(out, out_len, con->proto_level > 19 ? 1 : 0);
    default: return -2;
  }
}

i32 get_client_version(dpi_con* con, void* out, i32 len, i32* out_len) {
  if (len < 1) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_DATA_BUF);
  const i32 rc = put_text(con, dpi_client_version(), out, len, out_len);
  // The reported length is the fixed length of the version text, trailing blank included, also
  // when the copy was cut.
  if (out_len != nullptr) *out_len = DPI_CLIENT_VERSION_LEN;
  return rc;
}

i32 get_plain(dpi_con* con, i32 attr, void* out, i32 len, i32* out_len) {
  const dpi_con_svr* s = &con->svr[0];
  switch (attr) {
    case DSQL_ATTR_QUERY_TIMEOUT: return put<i64>(out, out_len, con->query_timeout);
    // Undoes the mapping of the setter: 0 set by the application is stored as NO_LIMIT and reads
    // as 0 again.
    case DSQL_ATTR_MAX_ROWS: return put<i64>(out, out_len, con->max_rows == NO_LIMIT ? 0 : con->max_rows);
    case DSQL_ATTR_ACCESS_MODE: return put<i32>(out, out_len, s->access_mode);
    case DSQL_ATTR_AUTOCOMMIT: return put<i32>(out, out_len, dpi_con_autocommit(con));
    case DSQL_ATTR_LOGIN_TIMEOUT: return put<i32>(out, out_len, dpi_con_login_timeout(con));
    case DSQL_ATTR_TXN_ISOLATION: return put<i32>(out, out_len, s->isolation);
    case DSQL_ATTR_CONNECTION_TIMEOUT: return put<i32>(out, out_len, con->conn_timeout);
    case DSQL_ATTR_CONNECTION_DEAD: return connection_dead(con, out, out_len);
    case DSQL_ATTR_AUTO_IPD: return put<i32>(out, out_len, 1);
    case DSQL_ASYNC_MODE: return put<i32>(out, out_len, 2);
    case DSQL_ATTR_LOCAL_CODE: return put<i32>(out, out_len, con->cnvt.local_code);
    case DSQL_ATTR_LANG_ID: return put<i32>(out, out_len, con->cnvt.lang);
    case DSQL_ATTR_TIME_ZONE: return put<i16>(out, out_len, con->time_zone);
    // Without a session the field holds only a default, so 0 is reported instead of a code page no
    // server has confirmed.
    case DSQL_ATTR_SERVER_CODE: return put<i32>(out, out_len, con->connected != 0 ? con->cnvt.svr_code : 0);
    // The 16 bits of the port are passed on unchanged; read as signed, port 40000 appears as
    // -25536, so the application should take the value as unsigned.
    case DSQL_ATTR_LOGIN_PORT: return put<i16>(out, out_len, static_cast<i16>(s->host_port));
    case DSQL_ATTR_APP_NAME: return put_text(con, con->app_name, out, len, out_len);
    case DSQL_ATTR_COMPRESS_MSG: return put<i32>(out, out_len, s->compress != 0 ? 1 : 0);
    case DSQL_ATTR_USE_STMT_POOL: return put<i32>(out, out_len, con->stmt_pool_on);
    case DSQL_ATTR_SERVER_MODE: return put<i16>(out, out_len, s->svr_mode);
    case DSQL_ATTR_SSL_PATH: return put_text(con, s->ssl_path, out, len, out_len);
    case DSQL_ATTR_MPP_LOGIN: return put<i32>(out, out_len, s->mpp_login);
    case DSQL_ATTR_UKEY_NAME: return put_text(con, s->ukey_name, out, len, out_len);
    case DSQL_ATTR_CLIENT_VERSION: return get_client_version(con, out, len, out_len);
    case DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR: return put<i32>(out, out_len, con->cursor_rollback);
    case DSQL_ATTR_UDP_FLAG: return put<i32>(out, out_len, con->udp_mode);
    case DSQL_ATTR_OSAUTH_TYPE: return put<i32>(out, out_len, con->osauth_type);
    case DSQL_ATTR_INET_TYPE: return put<i32>(out, out_len, con->protocol);
    case DSQL_ATTR_LOGIN_CERTIFICATE: return put_text(con, con->login_cert, out, len, out_len);
    case DSQL_ATTR_SPACE_TRUNC: return put<i32>(out, out_len, con->space_trunc);
    case DSQL_ATTR_ORA_DATE_FMT: return put<i32>(out, out_len, s->compat_dtfmt_flag);
    case DSQL_ATTR_COMPATIBLE_MODE: return put<i32>(out, out_len, con->compat_mode);
    case DSQL_ATTR_TCNAME_LOWER: return put<i32>(out, out_len, con->tcname_lower);
    case DSQL_ATTR_SHAKE_CRYPTO: return put_text(con, con->shake_crypto, out, len, out_len);
    case DSQL_ATTR_QUOTE_REPLACE: return put<i32>(out, out_len, con->quote_replace);
    case DSQL_ATTR_FE_MODE: return put<i32>(out, out_len, con->col_enc_mode);
    case DSQL_ATTR_NLS_NUMERIC_CHARACTERS: {
      // Two characters and a NUL are needed. A shorter buffer is refused, not filled in part,
      // since one of the two separators alone would be of no use.
      if (len < 3) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_BUF_NOT_ENOUGH);
      // num_chars is copied by count because it is a pair of characters, not a NUL-terminated
      // text; the NUL is added in the output.
      std::memcpy(out, con->num_chars, 2);
      static_cast<char*>(out)[2] = '\0';
      if (out_len != nullptr) *out_len = 2;
      return 0;
    }
    case DSQL_ATTR_SVC_CONF_DIR: return put_text(con, con->svc_dir, out, len, out_len);
    case DSQL_ATTR_COMPATIBLE_MODE_INI: return put<i32>(out, out_len, con->compat_mode_ini);
    case DSQL_ATTR_DEC_WITH_ZERO: return put<i32>(out, out_len, con->dec_with_zero);
    case DSQL_ATTR_PROTOCOL_LEVEL: return put<i16>(out, out_len, static_cast<i16>(con->proto_level));
    case DSQL_ATTR_CATALOG_PRIV_MODE: return put<i32>(out, out_len, con->catalog_priv_mode);
    case DSQL_ATTR_ASYNC_ENABLE: case DSQL_ATTR_TRACE: case DSQL_ATTR_TRACEFILE: case DSQL_ATTR_PACKET_SIZE:
      return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
    default:
      return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR);
  }
}

}  // namespace

const char* dpi_client_version(void) {
  // Version, build date, build number, edition mark, a blank: 38 characters.
  static constexpr char TEXT[] = "1.0.0.0 2026-01-01 build 00000001 ENT ";
  // Ties the text to the length that get_client_version reports, so editing one without the other
  // stops the build.
  static_assert(sizeof TEXT - 1 == DPI_CLIENT_VERSION_LEN, "version text");
  return TEXT;
}

i32 dpi_set_con_attr_inner(dpi_con* con, i32 attr, void* value, i32 len) {
  // The handle is checked before its diagnostics are touched, because they live inside it. A wrong
  // handle therefore returns -2 with no diagnostic.
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  // The order decides which error is reported: attributes for any time first, then read-only ids,
  // unknown ids, bad values of two attributes, and only then an open session.
  const i32 rc = set_any_time(con, attr, value);
  if (rc != -2) return rc;
  if (is_read_only(attr)) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_ATTR_READONLY);
  if (!is_before_login(attr)) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR);
  const i32 v = ival(value);
  // Tested here and not in set_before_login, so a bad value is reported as such even while logged
  // in, ahead of DPI_ERR_CON_IN_USE.
  if (attr == DSQL_ATTR_UDP_FLAG && v != 1 && v != 2)
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
  if (attr == DSQL_ATTR_INET_TYPE && (v < DPI_PROTO_TCP || v > DPI_PROTO_UNIX))
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
  if (con->connected != 0) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_CON_IN_USE);
  return set_before_login(con, attr, value, len);
}

i32 dpi_get_con_attr_inner(dpi_con* con, i32 attr, void* out, i32 len, i32* out_len) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return -2;
  dpi_diag_clear(&con->diag);
  if (out == nullptr) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_DATA_BUF);
  // The two secrets and the proxy client can be set but not read back; they answer like an unknown
  // attribute.
  if (attr == DSQL_ATTR_SSL_PWD || attr == DSQL_ATTR_UKEY_PIN || attr == DSQL_ATTR_PROXY_CLIENT)
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ATTR);
  // Session values are refused before login instead of returning stale or empty fields. This
  // covers DSQL_ATTR_CURRENT_SCHEMA too: a schema set before login cannot be read until the
  // session exists, and then comes from the server record.
  if (needs_login(attr)) {
    if (con->connected == 0) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_CON_NOT_OPENED);
    return get_logged_in(con, attr, out, len, out_len);
  }
  return get_plain(con, attr, out, len, out_len);
}
