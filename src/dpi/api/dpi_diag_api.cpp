// The diagnostic readers of the API (records and area fields) and the
// server state text of a connection.
#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/obj/dpi_obj_desc.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qz/charset.h"
#include "qz/util.h"
#include "qzdpi.h"

namespace {

// Hands stored diagnostics back to the caller, either a whole record with its code and text or one
// field at a time. A reader first has the handle checked against its kind and resolved to its
// diagnostic area, then takes the mutex if the handle is an environment, and only then looks at
// counts and records. That order matters, because the lock casts the raw handle. Field reads try
// the header fields first and go on to the numbered record only when the header does not know the
// field.
dpi_diag* diag_of(i32 kind, void* h) {
  if (hhead_magic_valid(h, kind) == 0) return nullptr;
  return dpi_handle_diag(h, kind);
}

// Text copy of a field: full length out; 0 when whole, 1 when cut.
i32 copy_field_text(const char* text, void* value, i64 len, i64* out_len) {
  const i64 n = static_cast<i64>(std::strlen(text));
  // The full length is stored before any cut, so a caller can pass a null value to learn it and
  // come back with a buffer of that length plus one.
  if (out_len != nullptr) *out_len = n;
  if (value == nullptr) return n < len ? 0 : 1;
  // Strictly less, because the terminator needs a byte too: a text of 6 in a buffer of 6 counts as
  // cut, keeps 5 bytes and returns 1. With len 0 nothing is written and the result is still 1.
  if (n < len) {
    std::memcpy(value, text, static_cast<size_t>(n) + 1);
    return 0;
  }
  if (len > 0) {
    std::memcpy(value, text, static_cast<size_t>(len - 1));
    static_cast<char*>(value)[len - 1] = '\0';
  }
  return 1;
}

// Copies as many bytes as the type of v has, so the type passed in fixes how large the caller's
// buffer must be; no length is compared. memcpy also spares the caller any alignment rule.
template <typename T>
i32 put_num(void* value, T v) {
  if (value != nullptr) std::memcpy(value, &v, sizeof v);
  return 0;
}

// The server state of a connection's primary server as text.
void server_state_text(dpi_con* con, char* out, u32 cap) {
  const dpi_con_svr* svr = &con->svr[0];
  u32 row = 0;
  // Rows come in threes, one for each mode, after row 0, which stands for any status other than 5,
  // 3 or 4. Status 3 with mode 2 gives 4 + 1 = row 5; status 4 with a mode that is neither 1 nor 2
  // gives 7 + 2 = row 9.
  const u32 mode_off = svr->svr_mode == 1 ? 0 : (svr->svr_mode == 2 ? 1 : 2);
  if (svr->svr_status == 5) row = 1 + mode_off;
  else if (svr->svr_status == 3) row = 4 + mode_off;
  else if (svr->svr_status == 4) row = 7 + mode_off;
  const char *zh, *tw, *en;
  dpi_svr_md_stat_cols(row, &zh, &tw, &en);
  const i32 port = con->protocol == DPI_PROTO_UNIX ? 0 : svr->host_port;
  char fzh[DPI_DIAG_STATE_TEXT_MAX + 1], ftw[DPI_DIAG_STATE_TEXT_MAX + 1], fen[DPI_DIAG_STATE_TEXT_MAX + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  (void)std::snprintf(fzh, sizeof fzh, zh, svr->host, port);
  (void)std::snprintf(ftw, sizeof ftw, tw, svr->host, port);
  (void)std::snprintf(fen, sizeof fen, en, svr->host, port);
#pragma GCC diagnostic pop
  // All three languages are formatted first, and the connection's language and local code then
  // decide what reaches out.
  dpi_diag_lang_text(fzh, ftw, fen, con->cnvt.lang, con->cnvt.local_code, out, cap);
}

// Returns -2 only for a field it does not know, which tells get_diag_field to look in the records.
// A known field asked of the wrong kind of handle gives -1, so it ends there and never reaches the
// record switch.
i32 header_field(i32 kind, void* h, dpi_diag* d, i32 field, void* value, i64 len, i64* out_len) {
  const bool stmt = kind == DPI_HNDL_STMT;
  switch (field) {
    case DSQL_DIAG_NUMBER: return put_num(value, static_cast<i32>(d->count));
    case DSQL_DIAG_DYNAMIC_FUNCTION_CODE: return stmt ? put_num(value, static_cast<i32>(d->fcode)) : -1;
    case DSQL_DIAG_ROW_COUNT: return stmt ? put_num(value, d->row_count) : -1;
    case DSQL_DIAG_PRINT_INFO:
    case DSQL_DIAG_EXPLAIN: {
      if (!stmt || len < 0) return -1;
      const char* t = field == DSQL_DIAG_PRINT_INFO ? d->print_text : d->explain_text;
      // A text that was never set gives 100, which differs from an empty text: that one is copied
      // and has length 0.
      return t == nullptr ? 100 : copy_field_text(t, value, len, out_len);
    }
    case DSQL_DIAG_ROWID:
      // The row id is 12 raw bytes without a terminator and is never cut. A len of 0 asks for the
      // length alone, while 1 to 11 or a negative len is refused.
      if (!stmt || (len != 0 && len < 12)) return -1;
      if (out_len != nullptr) *out_len = 12;
      if (value != nullptr && len != 0) std::memcpy(value, d->rowid, 12);
      return 0;
    case DSQL_DIAG_EXECID: return stmt ? put_num(value, d->exec_id) : -1;
    case DSQL_DIAG_SERVER_STAT: {
      if (kind != DPI_HNDL_CON || len < 0) return -1;
      char text[DPI_DIAG_STATE_TEXT_MAX + 1];
      server_state_text(static_cast<dpi_con*>(h), text, sizeof text);
      return copy_field_text(text, value, len, out_len);
    }
    default: return -2;
  }
}

}  // namespace

namespace {

// An environment's diagnostics are read under its mutex: other threads
// allocating connections on it write them.
struct env_read_lock {
  dpi_env* env;
  // For other kinds env stays null and both constructor and destructor do nothing, so the readers
  // can declare the lock without testing the kind.
  env_read_lock(i32 kind, void* h) : env(kind == DPI_HNDL_ENV ? static_cast<dpi_env*>(h) : nullptr) {
    if (env != nullptr) dpi_mutex_enter(&env->mutex);
  }
  ~env_read_lock() {
    if (env != nullptr) dpi_mutex_exit(&env->mutex);
  }
  // A copy would leave the same mutex a second time when destroyed.
  env_read_lock(const env_read_lock&) = delete;
  env_read_lock& operator=(const env_read_lock&) = delete;
};

DPIRETURN get_diag_rec(sdint2 kind, dhandle handle, sdint2 n, sdint4* code, sdbyte* buf, sdint2 len, sdint2* text_len) {
  // The outputs are emptied before the handle is checked, so even a failed call leaves a
  // terminated buffer and length 0. The code is written only when a record is found.
  if (buf != nullptr && len > 0) buf[0] = 0;
  if (text_len != nullptr) *text_len = 0;
  dpi_diag* d = diag_of(kind, handle);
  if (d == nullptr) return DSQL_INVALID_HANDLE;
  const env_read_lock lock(kind, handle);
  if (n < 1) return DSQL_ERROR;
  if (static_cast<u32>(n) > d->count) return DSQL_NO_DATA;
  const dpi_diag_rec* r = dpi_get_diag_nth_rec(d, static_cast<u32>(n));
  if (code != nullptr) *code = r->code;
  if (buf != nullptr && len > 0) {
    size_t k = std::strlen(r->text);
    // The cut leaves room for the terminator, and text_len gets the bytes copied, not the full
    // length: 14 bytes into a len of 10 store 9 and report 9.
    if (k > static_cast<size_t>(len - 1)) k = static_cast<size_t>(len - 1);
    std::memcpy(buf, r->text, k);
    buf[k] = 0;
    if (text_len != nullptr) *text_len = static_cast<sdint2>(k);
  }
  return DSQL_SUCCESS;
}

DPIRETURN get_diag_field(sdint2 kind, dhandle handle, sdint2 n, sdint2 field, dpointer value, slength len,
                         slength* out_len) {
  dpi_diag* d = diag_of(kind, handle);
  if (d == nullptr) return DSQL_INVALID_HANDLE;
  const env_read_lock lock(kind, handle);
  const i32 rc = header_field(kind, handle, d, field, value, len, out_len);
  // Any result but -2 is final, so header fields are answered whatever n is, even with no records.
  // From here on n counts records from 1: with two stored, 0 is an error and 3 is no data.
  if (rc != -2) return static_cast<DPIRETURN>(rc);
  if (n < 1) return DSQL_ERROR;
  if (static_cast<u32>(n) > d->count) return DSQL_NO_DATA;
  const dpi_diag_rec* r = dpi_get_diag_nth_rec(d, static_cast<u32>(n));
  switch (field) {
    case DSQL_DIAG_COLUMN_NUMBER: return static_cast<DPIRETURN>(put_num(value, r->col));
    case DSQL_DIAG_MESSAGE_TEXT:
      if (len < 0) return DSQL_ERROR;
      return static_cast<DPIRETURN>(copy_field_text(r->text, value, len, out_len));
    case DSQL_DIAG_ERROR_CODE: return static_cast<DPIRETURN>(put_num(value, r->code));
    case DSQL_DIAG_ROW_NUMBER: return static_cast<DPIRETURN>(put_num(value, r->row));
    default: return DSQL_ERROR;
  }
}

}  // namespace

DPIRETURN dpi_get_diag_rec(sdint2 kind, dhandle handle, sdint2 n, sdint4* code, sdbyte* buf, sdint2 len,
                           sdint2* text_len) {
  // The kind comes from the caller, unlike the entries tied to one handle type, so diag_of still
  // tests the handle against it inside the traced call.
  const dpi_use use(handle, kind, DPI_USE_READ);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_DIAG_REC, [&]() -> DPIRETURN { return get_diag_rec(kind, handle, n, code, buf, len, text_len); },
      kind, handle, n, code, buf, len, text_len));
}

DPIRETURN dpi_get_diag_field(sdint2 kind, dhandle handle, sdint2 n, sdint2 field, dpointer value, slength len,
                             slength* out_len) {
  const dpi_use use(handle, kind, DPI_USE_READ);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_DIAG_FIELD,
      [&]() -> DPIRETURN { return get_diag_field(kind, handle, n, field, value, len, out_len); }, kind, handle, n,
      field, value, len, out_len));
}
