// One attribute of a result column: numbers from the column type's
// descriptor view and the IRD record, texts (names, type name, literal
// prefix and suffix) copied without splitting a character; the bookmark
// column's fixed answers.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_col.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// The caller's output pointers, bundled so that each attribute ends in one call to number, text or
// literal. Those helpers test the pointers for null, so an application may pass only the ones it
// wants.
struct attr_out {
  dpi_stmt* stmt;
  char* buf;
  i16 buf_len;
  i16* text_len;
  i64* num;
};

// Leaves the text buffer and text_len alone; for column attributes the entry point has already set
// text_len to 0.
DPIRETURN number(const attr_out& o, i64 v) {
  if (o.num != nullptr) *o.num = v;
  return DSQL_SUCCESS;
}

// A text answer: its length, the copy (whole characters, lower-cased when
// asked), 70004 when the buffer is not longer than the text.
DPIRETURN text(const attr_out& o, const char* t, bool lower) {
  const dpi_con* con = o.stmt->con;
  const i64 len = static_cast<i64>(std::strlen(t));
  // The full length is reported before copying, so it is right even when the text is cut or there
  // is no buffer.
  if (o.text_len != nullptr) *o.text_len = static_cast<i16>(len);
  if (o.num != nullptr) *o.num = 0;
  if (o.buf != nullptr && o.buf_len >= 1) {
    i32 status = 0;
    const char* end = nullptr;
    i64 chars = 0;
    dpi_strcpy_n_chars(o.buf, o.buf_len, t, len, len, con->cnvt.local_code, 1, &status, &end, &chars);
    if (lower) dpi_lower_case(con, o.buf);
  }
  // A missing buffer counts as truncation too, so a call that only asks for the length gets
  // DSQL_SUCCESS_WITH_INFO. "bigint" has 6 bytes and needs a buffer of 7 because of the
  // terminator.
  if (o.buf == nullptr || o.buf_len < 1 || len >= o.buf_len) {
    if (len == 0 && o.buf != nullptr && o.buf_len >= 1) return DSQL_SUCCESS;
    dpi_stmt_diag(o.stmt, DPI_WARN_STR_TRUNCATE, -1, -1);
    return DSQL_SUCCESS_WITH_INFO;
  }
  return DSQL_SUCCESS;
}

// Each suffix closes the quote that the prefix "interval '" opened, then names the qualifier: code
// 7 gives "' year to month". Slot 0 is a filler so that the code indexes the table directly; codes
// outside 1 to 13 give an empty suffix.
const char* suffix_of_interval(i16 dt_code) {
  static const char* const S[14] = {"",
                                    "' year",
                                    "' month",
                                    "' day",
                                    "' hour",
                                    "' minute",
                                    "' second",
                                    "' year to month",
                                    "' day to hour",
                                    "' day to minute",
                                    "' day to second",
                                    "' hour to minute",
                                    "' hour to second",
                                    "' minute to second"};
  return dt_code >= 1 && dt_code <= 13 ? S[dt_code] : "";
}

DPIRETURN literal(const attr_out& o, const dpi_ird_rec* r, const dpi_desc_view& v, bool prefix) {
  // Unlike text, a null buffer here succeeds without a warning and without a length. A buffer of
  // length 0 still goes on to text and is reported as truncated.
  if (o.buf == nullptr || o.buf_len < 0) {
    if (o.num != nullptr) *o.num = 0;
    return DSQL_SUCCESS;
  }
  // Prefix and suffix must be chosen from the same type groups to form a valid pair: type 2 gets a
  // quote on both sides, type 17 gets "0x" and no suffix, type 5 gets neither.
  const u32 t = r->c.dtype.type;
  const bool chars = t <= 2 || t == 19;
  const char* s = "";
  if (prefix)
    s = t == 20 || t == 21 ? "interval '" : chars ? "'" : (t == 17 || t == 18 || t == 12) ? "0x" : "";
  else
    s = chars ? "'" : (t == 20 || t == 21) ? suffix_of_interval(v.dt_code) : "";
  return text(o, s, false);
}

// Answers for column 0 are constants and need no IRD record. The ids accepted are the same as in
// column_attr, so an id added to one switch needs a case in the other; an unknown id gives a
// different error code in each.
DPIRETURN bookmark_attr(const attr_out& o, u16 id) {
  switch (id) {
    case 2: case 3: case 1002: case 1013: return number(o, 8);
    case 4: case 1003: case 1005: return number(o, 19);
    case 6: return number(o, 20);
    case 13: return number(o, 2);
    case 14: case 29: return text(o, "bigint", false);
    case 5: case 8: case 9: case 10: case 11: case 12: case 1006: case 1008: return number(o, 0);
    case 15: case 16: case 17: case 18: case 22: case 23: case 27: case 28: case 1011: return text(o, "", false);
    case 32: return number(o, 10);
    case 1012: return number(o, 1);
    default:
      return dpi_fail(&o.stmt->diag, &o.stmt->con->cnvt, DPI_ERR_INVALID_ATTR);
  }
}

DPIRETURN column_attr(const attr_out& o, const dpi_ird_rec* r, u16 id) {
  const dpi_con* con = o.stmt->con;
  dpi_desc_view v{};
  // The view is derived once from the column's stored type and the connection, and the type,
  // length, scale and precision answers all read from it.
  dpi_con_desc_view(con, &r->c.dtype, &v);
  const i32 t = static_cast<i32>(r->c.dtype.type);
  const bool lower = con->tcname_lower == 1;
  switch (id) {
    case 2: return number(o, v.concise_type);
    case 3: case 1013: return number(o, v.octet_len);
    case 4: return number(o, v.length);
    case 5: case 1006: return number(o, v.scale);
    case 6: return number(o, dpi_get_column_display_size_by_dtype(&r->c.dtype, con->dec2doub));
    case 8: return number(o, dpi_is_type_unsigned(t) != 0 ? 1 : 0);
    case 9: return number(o, 0);
    case 10: return number(o, r->updatable);
    case 11: return number(o, r->auto_inc == 1 ? 1 : 0);
    case 12: return number(o, dpi_is_sensitive_dtype(t) != 0 ? 1 : 0);
    case 13: return number(o, dpi_dtype_search_type(t));
    // The type name is lower-cased regardless of the connection's setting, while column, table and
    // schema names follow tcname_lower.
    case 14: case 29: return text(o, r->c.type_name, true);
    case 15: case 23: return text(o, r->c.tab_name, lower);
    case 16: return text(o, r->c.sch_name, lower);
    case 17: return text(o, "", false);
    case 18: case 1011: return text(o, r->c.name, lower);
    case 22: return text(o, r->c.base_name, lower);
    case 27: return literal(o, r, v, true);
    case 28: return literal(o, r, v, false);
    case 32: return number(o, t >= 5 && t <= 9 ? 10 : (t == 10 || t == 11 ? 2 : 0));
    case 1002: return number(o, v.type);
    case 1003: return number(o, v.length);
    case 1005: return number(o, v.prec);
    case 1008: return number(o, r->c.nullable);
    // Any non-zero value counts as unnamed, whereas auto_inc above has to be exactly 1.
    case 1012: return number(o, r->unnamed != 0 ? 1 : 0);
    default:
      return dpi_fail(&o.stmt->diag, &o.stmt->con->cnvt, DPI_ERR_FIELD_ID);
  }
}

}  // namespace

DPIRETURN dpi_col_attr_inner(dpi_stmt* stmt, u16 n, u16 id, char* buf, i16 buf_len, i16* text_len, i64* num) {
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  const attr_out o{stmt, buf, buf_len, text_len, num};
  // The count does not depend on a column, so it is answered before the statement kind and n are
  // checked, and works with any n.
  if (id == DSQL_DESC_COUNT) return number(o, stmt->ird.count);
  // A non-zero cur_fcode takes precedence over fcode; only codes 1 and 28 go on to column
  // attributes.
  const i32 f = stmt->cur_fcode != 0 ? stmt->cur_fcode : stmt->fcode;
  if (f != 1 && f != 28) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_CURSOR_TYPE);
  // Column 0 passes this test whatever the count and is settled by the bookmark branch below. With
  // an empty IRD, column 1 already fails here.
  if (n > stmt->ird.count) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_DESC_INDEX);
  // Cleared only after the checks above, so a call they refuse leaves the caller's value
  // untouched. Text answers overwrite it.
  if (text_len != nullptr) *text_len = 0;
  if (n == 0) {
    if (stmt->use_bookmarks == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_DESC_INDEX);
    return bookmark_attr(o, id);
  }
  // Here n lies between 1 and the column count, the range in which the IRD has a record for it.
  return column_attr(o, dpi_ird(&stmt->ird, n), id);
}
