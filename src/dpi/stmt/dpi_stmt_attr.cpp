// Statement attributes: the value is the 64-bit value argument itself.
// The parameter-array pointers (status, rows processed, operations) are
// kept on the application parameter descriptor, where the execution reads
// them.
// The application descriptors may be replaced by user descriptors of the
// statement's connection (result/dpi_desc_use.h keeps their lists).
#include <cstring>

#include "dpi/core/dpi_fail.h"
#include "dpi/stmt/dpi_stmt_attr.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/result/dpi_desc_use.h"
#include "dpi/result/dpi_stmt_req.h"
#include "qz/charset.h"
#include "qzdpi.h"

namespace {

// Stores and reads statement attributes for the two workers at the end, which test the handle,
// drop old diagnostics and check for a running asynchronous call before they switch on the
// attribute id. Values live on the statement, on its current application descriptors or on its
// ird, so replacing a descriptor also changes what some attributes read back. Cursor type,
// scrollability, sensitivity and concurrency are coupled: setting one may rewrite others, and the
// last call wins. A result of 1 means the request was accepted with a warning, and -2 an invalid
// handle.
constexpr i64 NO_LIMIT = 0x7FFFFFFFFFFFFFFFll;

// Callers store the replacement value themselves, mostly in the same return statement; the 1 is
// passed up as the result of the API call.
i32 warn(dpi_stmt* s) {
  dpi_diag_add_rec(&s->diag, DPI_WARN_OPTION_CHANGED, -1, -1, nullptr, s->con->cnvt.lang, s->con->cnvt.local_code);
  return 1;
}

// Installs an application descriptor in a role: NULL or the statement's own
// restores its own; otherwise only a user descriptor of the statement's
// connection is taken (one of another connection would outlive its
// connection's logout on this statement).
i32 set_app_desc(dpi_stmt* s, dpi_app_role role, void* value) {
  auto* d = static_cast<dpi_desc*>(value);
  // The statement's own descriptor is matched before the test below, which accepts only
  // DPI_DESC_USER. That lets a caller hand back the handle it read earlier for the same role.
  if (d == nullptr || d == (role == DPI_ROLE_ROW ? &s->ard : &s->apd)) {
    dpi_stmt_use_app_desc(s, role, nullptr);
    return 0;
  }
  // The tag is tested first, so kind and owner are read only from a record that is marked as a
  // descriptor.
  if (hhead_magic_valid(d, DPI_HNDL_DESC) == 0 || d->kind != DPI_DESC_USER || d->owner != s->con)
    return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
  dpi_stmt_use_app_desc(s, role, d);
  return 0;
}

i32 set_cursor_type(dpi_stmt* s, i64 v) {
  if (v < 0 || v > 3) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
  // An open cursor was made with the old type, so the type stays fixed until it is closed.
  if (s->cursor_open != 0) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_CURSOR_STATUS);
  s->cursor_type = v;
  if (v == 0) {
    s->scrollable = 0;
  } else {
    s->scrollable = 1;
    // With concurrency 1, types 1 and 2 leave the sensitivity as it was; with another concurrency
    // they set it to 0 and 2. Type 3 sets it in both cases, to 1 or 0.
    if (v == 1 && s->concurrency != 1) s->sensitivity = 0;
    if (v == 2 && s->concurrency != 1) s->sensitivity = 2;
    if (v == 3) s->sensitivity = s->concurrency == 1 ? 1 : 0;
  }
  return 0;
}

i32 set_fetch_pkg(dpi_stmt* s, i64 value) {
  // The cast makes a negative request large: -1 becomes 4294967295 and ends at the upper bound of
  // 65536.
  const u32 v = static_cast<u32>(value);
  // A connection without a fetch package size overrides the statement, so a request is then
  // answered with 0 and a warning.
  if (s->con->fetch_pkg_size == 0) {
    s->fetch_pkg_size = 0;
    return warn(s);
  }
  // Out-of-range sizes are moved to the nearest bound and not refused: 10 becomes 32 and 100000
  // becomes 65536, both with a warning.
  if (v < 32) return s->fetch_pkg_size = 32, warn(s);
  if (v > 65536) return s->fetch_pkg_size = 65536, warn(s);
  s->fetch_pkg_size = static_cast<i32>(v);
  return 0;
}

// For attributes that allow just 0 and 1. The value is tested before it is narrowed to the field's
// type, and a refused value leaves the field untouched; bad is the code to report, which differs
// between attributes.
template <typename T>
i32 set01(dpi_stmt* s, T* dst, i64 v, i32 bad) {
  if (v != 0 && v != 1) return dpi_fail(&s->diag, &s->con->cnvt, bad);
  *dst = static_cast<T>(v);
  return 0;
}

i32 set_attr(dpi_stmt* s, i32 attr, void* value) {
  // Integer attributes travel in the pointer argument itself and nothing is read through it; the
  // pointer attributes below use value as an address.
  const i64 v = static_cast<i64>(reinterpret_cast<intptr_t>(value));
  // Taken from the current pointers, so a setting made while a user descriptor is installed lands
  // on that descriptor and stays there when the statement's own is restored.
  dpi_desc* ard = s->cur_ard;
  dpi_desc* apd = s->cur_apd;
  switch (attr) {
    case DSQL_ATTR_CURSOR_SENSITIVITY:
      if (v < 0 || v > 2) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      s->sensitivity = v;
      s->cursor_type = 3;
      // Sensitivity 1 goes with concurrency 1, while 0 and 2 go with 3; any concurrency set
      // earlier is overwritten.
      s->concurrency = v == 1 ? 1 : 3;
      return 0;
    case DSQL_ATTR_CURSOR_SCROLLABLE:
      if (v != 0 && v != 1) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      s->scrollable = v;
      // Switching scrolling on selects type 3 even if type 1 or 2 was set before, so a caller who
      // wants one of those must set the type afterwards.
      s->cursor_type = v == 0 ? 0 : 3;
      return 0;
    case DSQL_ATTR_QUERY_TIMEOUT:
      // The unsigned comparison catches negative values as well: -1 is capped at 0x7FFFFFFF just
      // like a value that is too large.
      if (static_cast<u64>(v) > 0x7FFFFFFFu) return s->query_timeout = 0x7FFFFFFF, warn(s);
      s->query_timeout = v;
      return 0;
    // The caller's 0 means no limit and is kept as the largest value, so a row count can be
    // compared with max_rows directly. It is also the default from dpi_stmt_init, and get_attr
    // turns it back into 0.
    case DSQL_ATTR_MAX_ROWS: s->max_rows = v == 0 ? NO_LIMIT : v; return 0;
    // The option cannot be switched on: any value ends as 0 with a warning, and get_attr reports 0
    // without looking at the field.
    case DSQL_ATTR_NOSCAN: s->noscan = 0; return warn(s);
    case DSQL_ATTR_MAX_LENGTH: s->max_length = v; return 0;
    case DSQL_ATTR_ASYNC_ENABLE: return set01(s, &s->async_enable, static_cast<u8>(v), DPI_ERR_INVALID_ATTR_VALUE);
    case DSQL_ATTR_ROW_BIND_TYPE: ard->bind_type = v; return 0;
    case DSQL_ATTR_CURSOR_TYPE: return set_cursor_type(s, v);
    case DSQL_ATTR_CONCURRENCY:
      if (v < 1 || v > 4) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      if (s->cursor_open != 0) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_CURSOR_STATUS);
      s->concurrency = v;
      // Changes the sensitivity to match, but leaves cursor_type and scrollable alone.
      s->sensitivity = v == 1 ? 1 : 0;
      return 0;
    case DSQL_ATTR_KEYSET_SIZE:
    case DSQL_ATTR_SIMULATE_CURSOR:
      return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
    case DSQL_ATTR_RETRIEVE_DATA:
      if (v != 0 && v != 1) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      // Stays 1 in both cases; asking for 0 is accepted with a warning.
      s->retrieve_data = 1;
      return v == 0 ? warn(s) : 0;
    case DSQL_ATTR_USE_BOOKMARKS:
      if (v < 0 || v > 2) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
      if (s->cursor_open != 0) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_CURSOR_STATUS);
      s->use_bookmarks = v;
      return 0;
    case DSQL_ATTR_ROW_NUMBER: case DSQL_ATTR_IMP_ROW_DESC: case DSQL_ATTR_IMP_PARAM_DESC:
      return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_ATTR_READONLY);
    case DSQL_ATTR_ENABLE_AUTO_IPD: return set01(s, &s->enable_auto_ipd, v, DPI_ERR_INVALID_ATTR_VALUE);
    case DSQL_ATTR_FETCH_BOOKMARK_PTR: s->fetch_bookmark_ptr = v; return 0;
    // Only the address is stored, here and for the other pointer attributes, so the caller's
    // variable must stay alive for as long as the statement may use it.
    case DSQL_ATTR_PARAM_BIND_OFFSET_PTR: apd->bind_offset = static_cast<i64*>(value); return 0;
    case DSQL_ATTR_PARAM_BIND_TYPE: apd->bind_type = v; return 0;
    case DSQL_ATTR_PARAM_OPERATION_PTR: apd->operation_ptr = static_cast<u16*>(value); return 0;
    case DSQL_ATTR_PARAM_STATUS_PTR: apd->status_ptr = static_cast<u16*>(value); return 0;
    case DSQL_ATTR_PARAMS_PROCESSED_PTR: apd->processed_ptr = static_cast<u64*>(value); return 0;
    case DSQL_ATTR_PARAMSET_SIZE:
      // In column-encryption mode 1 an execution carries a single parameter set, so 2 or more is
      // refused there, and 0 is refused in any mode.
      if (v == 0 || (v > 1 && s->con->col_enc_mode == 1))
        return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      apd->array_size = v;
      return 0;
    case DSQL_ATTR_ROW_BIND_OFFSET_PTR: ard->bind_offset = static_cast<i64*>(value); return 0;
    case DSQL_ATTR_ROW_OPERATION_PTR: ard->operation_ptr = static_cast<u16*>(value); return 0;
    // Row status and rows fetched sit on the ird, which cannot be replaced, so they survive a
    // change of the application row descriptor.
    case DSQL_ATTR_ROW_STATUS_PTR: s->ird.status_ptr = static_cast<u16*>(value); return 0;
    case DSQL_ATTR_ROWS_FETCHED_PTR: s->ird.processed_ptr = static_cast<u64*>(value); return 0;
    case DSQL_ATTR_ROWSET_SIZE:
    case DSQL_ATTR_ROW_ARRAY_SIZE:
      if (v == 0) return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR_VALUE);
      // A negative size becomes the largest one with a warning, whereas 0 is an error.
      if (v < 0) return ard->array_size = NO_LIMIT, warn(s);
      ard->array_size = v;
      return 0;
    case DSQL_ATTR_APP_ROW_DESC: return set_app_desc(s, DPI_ROLE_ROW, value);
    case DSQL_ATTR_APP_PARAM_DESC: return set_app_desc(s, DPI_ROLE_PARAM, value);
    case DSQL_ATTR_METADATA_ID: return set01(s, &s->metadata_id, v, DPI_ERR_INVALID_ATTR_VALUE);
    case DSQL_ATTR_QUOTE_REPLACE: return set01(s, &s->quote_replace, static_cast<i32>(v), DPI_ERR_INVALID_PARAM_VALUE);
    case DSQL_ATTR_SQL_CHARSET:
      // The encoding is checked before it is stored, so an unknown number leaves the earlier
      // charset in force.
      if (pg_check_encoding(static_cast<i32>(v)) == 0)
        return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
      s->sql_charset = static_cast<i32>(v);
      return 0;
    case DSQL_ATTR_IGN_BP_ERR: return set01(s, &s->ign_bp_err, v, DPI_ERR_INVALID_ATTR_VALUE);
    case DSQL_ATTR_BP_MAX_ERRS: s->bp_max_errs = v; return 0;
    case DSQL_ATTR_ROW_IND_BIND_TYPE: ard->ind_bind_type = v; return 0;
    case DSQL_ATTR_PARAM_IND_BIND_TYPE: apd->ind_bind_type = v; return 0;
    case DSQL_ATTR_FETCH_PACKAGE_SIZE: return set_fetch_pkg(s, v);
    case DSQL_ATTR_PARAM_AFFECT_ROWS_PTR: apd->affect_rows_ptr = static_cast<i64*>(value); return 0;
    case DSQL_ATTR_ADJUST_OBJ_DATA: return set01(s, &s->adjust_obj_data, v, DPI_ERR_INVALID_PARAM_VALUE);
    default:
      return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR);
  }
}

// T fixes how many bytes reach the caller: 8 for i64, 4 for i32 and 1 for u8. The copy goes
// through memcpy, so out needs no alignment, and out_len may be null if the size is not wanted.
template <typename T>
i32 put(void* out, i32* out_len, T v) {
  std::memcpy(out, &v, sizeof v);
  if (out_len != nullptr) *out_len = static_cast<i32>(sizeof v);
  return 0;
}

i64 ptr(const void* p) { return static_cast<i64>(reinterpret_cast<intptr_t>(p)); }

i32 get_attr(dpi_stmt* s, i32 attr, void* out, i32* n) {
  const dpi_desc* ard = s->cur_ard;
  const dpi_desc* apd = s->cur_apd;
  switch (attr) {
    case DSQL_ATTR_CURSOR_SENSITIVITY: return put<i64>(out, n, s->sensitivity);
    case DSQL_ATTR_CURSOR_SCROLLABLE: return put<i64>(out, n, s->scrollable);
    case DSQL_ATTR_QUERY_TIMEOUT: return put<i64>(out, n, s->query_timeout);
    // Undoes the mapping made when the limit was set, so a new statement reads as 0, no limit.
    case DSQL_ATTR_MAX_ROWS: return put<i64>(out, n, s->max_rows == NO_LIMIT ? 0 : s->max_rows);
    case DSQL_ATTR_NOSCAN: return put<i64>(out, n, 0);
    case DSQL_ATTR_MAX_LENGTH: return put<i64>(out, n, s->max_length);
    // One byte is written here, not eight; a caller reading a wider variable must have cleared it
    // first.
    case DSQL_ATTR_ASYNC_ENABLE: return put<u8>(out, n, s->async_enable);
    case DSQL_ATTR_ROW_BIND_TYPE: return put<i64>(out, n, ard->bind_type);
    case DSQL_ATTR_CURSOR_TYPE: return put<i64>(out, n, s->cursor_type);
    case DSQL_ATTR_CONCURRENCY: return put<i64>(out, n, s->concurrency);
    case DSQL_ATTR_KEYSET_SIZE:
    case DSQL_ATTR_SIMULATE_CURSOR:
      return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
    case DSQL_ATTR_ROWSET_SIZE: case DSQL_ATTR_ROW_ARRAY_SIZE: return put<i64>(out, n, ard->array_size);
    case DSQL_ATTR_RETRIEVE_DATA: return put<i64>(out, n, s->retrieve_data);
    case DSQL_ATTR_USE_BOOKMARKS: return put<i64>(out, n, s->use_bookmarks);
    case DSQL_ATTR_ROW_NUMBER:
      return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_CURSOR_STATUS);  // no cursor position without a result
    case DSQL_ATTR_ENABLE_AUTO_IPD: return put<i64>(out, n, s->enable_auto_ipd);
    case DSQL_ATTR_FETCH_BOOKMARK_PTR: return put<i64>(out, n, s->fetch_bookmark_ptr);
    case DSQL_ATTR_PARAM_BIND_OFFSET_PTR: return put<i64>(out, n, ptr(apd->bind_offset));
    case DSQL_ATTR_PARAM_BIND_TYPE: return put<i64>(out, n, apd->bind_type);
    case DSQL_ATTR_PARAM_OPERATION_PTR: return put<i64>(out, n, ptr(apd->operation_ptr));
    case DSQL_ATTR_PARAM_STATUS_PTR: return put<i64>(out, n, ptr(apd->status_ptr));
    case DSQL_ATTR_PARAMS_PROCESSED_PTR: return put<i64>(out, n, ptr(apd->processed_ptr));
    case DSQL_ATTR_PARAMSET_SIZE: return put<i64>(out, n, apd->array_size);
    case DSQL_ATTR_ROW_BIND_OFFSET_PTR: return put<i64>(out, n, ptr(ard->bind_offset));
    case DSQL_ATTR_ROW_OPERATION_PTR: return put<i64>(out, n, ptr(ard->operation_ptr));
    case DSQL_ATTR_ROW_STATUS_PTR: return put<i64>(out, n, ptr(s->ird.status_ptr));
    case DSQL_ATTR_ROWS_FETCHED_PTR: return put<i64>(out, n, ptr(s->ird.processed_ptr));
    // Returns whichever descriptor is in use, the statement's own or a user one, while the two
    // implementation descriptors below are the same for the statement's whole life.
    case DSQL_ATTR_APP_ROW_DESC: return put<i64>(out, n, ptr(s->cur_ard));
    case DSQL_ATTR_APP_PARAM_DESC: return put<i64>(out, n, ptr(s->cur_apd));
    case DSQL_ATTR_IMP_ROW_DESC: return put<i64>(out, n, ptr(&s->ird));
    case DSQL_ATTR_IMP_PARAM_DESC: return put<i64>(out, n, ptr(&s->ipd));
    case DSQL_ATTR_METADATA_ID: return put<i64>(out, n, s->metadata_id);
    // This and the charset, batch error and fetch package attributes are read as 4 bytes, although
    // setting them takes the full pointer-sized argument.
    case DSQL_ATTR_QUOTE_REPLACE: return put<i32>(out, n, s->quote_replace);
    case DSQL_ATTR_SQL_CHARSET: return put<i32>(out, n, s->sql_charset);
    case DSQL_ATTR_IGN_BP_ERR: return put<i32>(out, n, s->ign_bp_err);
    case DSQL_ATTR_ROW_IND_BIND_TYPE: return put<i64>(out, n, ard->ind_bind_type);
    case DSQL_ATTR_PARAM_IND_BIND_TYPE: return put<i64>(out, n, apd->ind_bind_type);
    case DSQL_ATTR_FETCH_PACKAGE_SIZE: return put<i32>(out, n, s->fetch_pkg_size);
    case DSQL_ATTR_PARAM_AFFECT_ROWS_PTR: return put<i64>(out, n, ptr(apd->affect_rows_ptr));
    default:
      return dpi_fail(&s->diag, &s->con->cnvt, DPI_ERR_INVALID_ATTR);
  }
}

}  // namespace

i32 dpi_set_stmt_attr_inner(dpi_stmt* stmt, i32 attr, void* value, i32 len) {
  (void)len;
  // An unusable handle returns before anything is recorded, since its diagnostics cannot be relied
  // on to exist. Clearing comes next, so what the caller finds afterwards belongs to this call.
  if (!dpi_stmt_usable(stmt)) return -2;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, 0) != 0) return -1;
  return set_attr(stmt, attr, value);
}

i32 dpi_get_stmt_attr_inner(dpi_stmt* stmt, i32 attr, void* out, i32 len, i32* out_len) {
  (void)len;
  if (!dpi_stmt_usable(stmt)) return -2;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, 0) != 0) return -1;
  // Tested before the attribute id, so a null buffer is reported even for an unknown attribute;
  // put can then copy without a test of its own.
  if (out == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_DATA_BUF);
  return get_attr(stmt, attr, out, out_len);
}
