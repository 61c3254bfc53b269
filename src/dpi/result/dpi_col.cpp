// Result columns before and between fetches: binding application buffers
// to columns (the ARD), unbinding them, counting and describing the
// columns the reply opening the result described (the IRD).
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_col.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// The highest column number that binding and describing accept. For binding it also limits how far
// one call can grow the ARD.
constexpr u32 COL_MAX = 2048;
constexpr i16 BOOKMARK_SQL_TYPE = 17;  // DSQL_BINARY
constexpr u64 BOOKMARK_SIZE = 12;

// The common entry of the statement calls: -2, -1 or 0 to go on.
i32 enter(dpi_stmt* stmt) {
  // The handle is checked first because the diagnostics cleared next lie inside the statement.
  // They are cleared before the async check, so whatever is recorded from there on stays.
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  return 0;
}

// Zeroing comes first, so a null buffer leaves the bookmark column unbound and nothing of an
// earlier binding survives. The one ind pointer serves as both indicator and length.
void bind_bookmark(dpi_bookmark_rec* bm, void* buf, i64 buf_len, i64* ind, i64* copied) {
  std::memset(bm, 0, sizeof *bm);
  if (buf == nullptr) return;
  bm->bound = 1;
  bm->data = buf;
  bm->buf_len = buf_len;
  bm->ind = ind;
  bm->len = ind;
  bm->copied = copied;
}

}  // namespace

void dpi_set_ard_rec(dpi_ad_rec* a, const dpi_con* con, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied) {
  const bool text = ctype == DSQL_C_WCHAR || ctype == DSQL_C_CHAR;
  a->bound = 1;
  // Both text types are stored as DSQL_C_NCHAR, so the stored type no longer tells them apart. The
  // original ctype decides char_set and char_flag below: DSQL_C_WCHAR gives 12 and 1, DSQL_C_CHAR
  // gives the connection's local code page and 0.
  a->ctype = text ? static_cast<i16>(DSQL_C_NCHAR) : ctype;
  a->view.concise_type = a->ctype;
  a->view.octet_len = buf_len;
  a->concise_type = a->ctype;
  a->data = buf;
  a->buf_len = buf_len;
  a->ind = ind;
  a->len = ind;
  a->len2 = copied;
  a->char_set = ctype == DSQL_C_WCHAR ? 12 : con->cnvt.local_code;
  a->char_flag = ctype == DSQL_C_CHAR ? 0 : 1;
}

DPIRETURN dpi_bind_col_inner(dpi_stmt* stmt, u16 n, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied) {
  if (const i32 rc = enter(stmt); rc != 0) return static_cast<DPIRETURN>(rc);
  if (n > COL_MAX) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COL_INDEX);
  if (buf_len < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  dpi_desc* ard = stmt->cur_ard;
  if (n == 0) {
    if (ctype != DSQL_C_BINARY) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_CTYPE);
    bind_bookmark(&ard->bookmark, buf, buf_len, ind, copied);
    return DSQL_SUCCESS;
  }
  // Binding past the end raises the count to n: column 5 on an ARD of 2 makes it 5. A lower n does
  // not shrink it.
  if (ard->count < n) {
    const i32 rc = dpi_set_desc_count(ard, n);
    if (rc != DPI_SUCCESS) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  }
  dpi_ad_rec* a = dpi_apd(ard, n);
  // The record is initialised before the buffer is looked at, so a null buffer stops here without
  // setting a binding.
  dpi_init_ad_rec(ard, a);
  if (buf != nullptr) dpi_set_ard_rec(a, stmt->con, ctype, buf, buf_len, ind, copied);
  return DSQL_SUCCESS;
}

DPIRETURN dpi_unbind_columns_inner(dpi_stmt* stmt) {
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  dpi_reset_desc(stmt->cur_ard);
  // The bookmark binding is a field of the descriptor apart from the column records, so it gets
  // its own clearing.
  std::memset(&stmt->cur_ard->bookmark, 0, sizeof stmt->cur_ard->bookmark);
  return DSQL_SUCCESS;
}

DPIRETURN dpi_number_columns_inner(dpi_stmt* stmt, i16* count) {
  if (const i32 rc = enter(stmt); rc != 0) return static_cast<DPIRETURN>(rc);
  if (count != nullptr) *count = static_cast<i16>(stmt->ird.count);
  return DSQL_SUCCESS;
}

DPIRETURN dpi_desc_column_inner(dpi_stmt* stmt, i16 n, char* name, i16 buf_len, i16* name_len, i16* sqltype,
                                u64* size, i16* digits, i16* nullable) {
  if (const i32 rc = enter(stmt); rc != 0) return static_cast<DPIRETURN>(rc);
  if (n < 0 || static_cast<u32>(n) > COL_MAX) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COL_INDEX);
  // Column 0 is answered from constants, and only type and size are written; the other outputs
  // stay as the caller left them.
  if (n == 0) {
    if (stmt->use_bookmarks == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_DESC_INDEX);
    if (sqltype != nullptr) *sqltype = BOOKMARK_SQL_TYPE;
    if (size != nullptr) *size = BOOKMARK_SIZE;
    return DSQL_SUCCESS;
  }
  // An empty IRD has its own error, which tells a statement without columns from a column number
  // that is too high.
  if (stmt->ird.count == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_CURSOR_SPEC);
  if (static_cast<u32>(n) > stmt->ird.count) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_DESC_INDEX);
  const dpi_ird_rec* r = dpi_ird(&stmt->ird, static_cast<u32>(n));
  const dpi_con* con = stmt->con;
  DPIRETURN ret = DSQL_SUCCESS;
  const i64 len = static_cast<i64>(std::strlen(r->c.name));
  if (name_len != nullptr) *name_len = static_cast<i16>(len);
  if (name != nullptr && buf_len >= 1) {
    i32 status = 0;
    const char* end = nullptr;
    i64 chars = 0;
    dpi_strcpy_n_chars(name, buf_len, r->c.name, len, len, con->cnvt.local_code, 1, &status, &end, &chars);
    if (con->tcname_lower == 1) dpi_lower_case(con, name);
  }
  // The terminator needs a byte, so a name of 10 bytes is cut in a buffer of 10 and fits in 11;
  // name_len holds the full 10 either way. The warning does not end the call: type, size and the
  // rest are still written.
  if (name != nullptr && len >= buf_len) {
    dpi_stmt_diag(stmt, DPI_WARN_STR_TRUNCATE, -1, -1);
    ret = DSQL_SUCCESS_WITH_INFO;
  }
  dpi_desc_view v{};
  dpi_con_desc_view(con, &r->c.dtype, &v);
  if (sqltype != nullptr) *sqltype = v.concise_type;
  if (size != nullptr) *size = static_cast<u64>(v.length);
  if (digits != nullptr) *digits = v.scale;
  if (nullable != nullptr) *nullable = static_cast<i16>(r->c.nullable);
  return ret;
}
