// Whole descriptor records: setting type, sub-type, length, precision,
// scale and buffers of one record in one call (with the consistency
// checks of datetime, interval and decimal types), and reading a record's
// name, type, sub-type, length, precision, scale and nullability.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_desc_field.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// Types 50 and 51 need a sub-type that belongs to them and a precision of at most 6. Types 9 and
// 16 need a precision of at most 38 and a scale no larger than it: precision 10 with scale 2
// passes, with scale 12 it fails. Other types pass with whatever precision and scale they bring.
bool consistent(i16 type, i16 sub_type, i16 prec, i16 scale) {
  if (type == 50 || type == 51) return dpi_is_valid_datetime_interval_sub_type(type, sub_type) != 0 && prec <= 6;
  if (type == 9 || type == 16) return scale != 129 && prec <= 38 && scale <= prec;
  return true;
}

// The concise type of a verbose type and sub-type (C type for an
// application record, SQL type for an IPD); code 0 outside 50 and 51.
void type_and_code(dpi_desc_view* v, u16 kind, i16 type, i16 sub_type) {
  v->type = type;
  if (type == 50 || type == 51) {
    v->dt_code = sub_type;
    v->concise_type = static_cast<i16>(dpi_datetime_interval_2_concise_type(kind, type, sub_type));
  } else {
    v->concise_type = type;
    v->dt_code = 0;
  }
}

// The name rule of an IRD or IPD record.
i16 name_out(const dpi_desc_call& call, const char* src, char* name, i16 buf_len, i16* name_len) {
  const i64 n = static_cast<i64>(std::strlen(src));
  // Without a buffer the call is a length query and reports the full length of the source name.
  if (name == nullptr) {
    if (name_len != nullptr) *name_len = static_cast<i16>(n);
    return DSQL_SUCCESS;
  }
  if (name_len == nullptr) return DSQL_SUCCESS;
  i16 rc = DSQL_SUCCESS;
  // The terminator needs a byte of its own, so an 8-byte name fits a 9-byte buffer but gets the
  // warning with 8. The copy below still runs, and the warning is returned at the end.
  if (n >= buf_len) rc = dpi_desc_diag(call, DPI_WARN_STR_TRUNCATE);
  if (buf_len <= 0) {
    *name_len = 0;
    return rc;
  }
  i32 status = 0;
  const char* end = nullptr;
  i64 chars = 0;
  dpi_strcpy_n_chars(name, buf_len, src, n, n, call.con->cnvt.local_code, 1, &status, &end, &chars);
  // Lower-casing works in place, and the length is measured after it, so it counts the bytes now
  // in the buffer and not those of the source.
  if (call.con->tcname_lower == 1) dpi_lower_case(call.con, name);
  *name_len = static_cast<i16>(std::strlen(name));
  return rc;
}

// A null pointer means the caller does not want this value.
template <class T>
void out(T* p, i64 v) {
  if (p != nullptr) *p = static_cast<T>(v);
}

}  // namespace

// The kind and consistency checks come before the descriptor grows or a record is touched, so a
// refused type leaves both as they were.
i16 dpi_set_desc_rec_inner(dhdesc desc, u16 rec, i16 type, i16 sub_type, i64 length, i16 prec, i16 scale, void* data,
                           i64* octet_len, i64* ind) {
  dpi_desc_call call{};
  if (const i32 rc = dpi_desc_enter(desc, &call); rc != 0) return static_cast<i16>(rc);
  dpi_desc* d = call.d;
  if (d->kind == DPI_DESC_IPD && rec == 0) return dpi_desc_diag(call, DPI_ERR_DESC_INDEX);
  if (d->kind == DPI_DESC_IRD) return dpi_desc_diag(call, DPI_ERR_CANNOT_MODIFY_DESCRIPTOR);
  if (!consistent(type, sub_type, prec, scale)) return dpi_desc_diag(call, DPI_ERR_INCONSISTENT_DESCRIPTOR);
  if (rec == 0) {
    // Record 0 is the bookmark, which takes the binary C type only.
    if (type != DSQL_C_BINARY) return dpi_desc_diag(call, DPI_ERR_INCONSISTENT_DESCRIPTOR);
    dpi_bookmark_rec& bm = d->bookmark;
    // The reset comes first, so a null data pointer unbinds the bookmark.
    dpi_init_bookmark(&bm);
    if (data != nullptr) {
      bm.data = data;
      bm.buf_len = length;
      bm.len = octet_len;
      bm.ind = ind;
      bm.bound = 1;
    }
    return DSQL_SUCCESS;
  }
  if (rec > d->count) {
    const i32 rc = dpi_set_desc_count(d, rec);
    if (rc != DPI_SUCCESS) return dpi_desc_diag(call, rc);
  }
  if (d->kind == DPI_DESC_IPD) {
    dpi_ipd_rec* p = dpi_ipd(d, rec);
    dpi_desc_view v{};
    // The current view is loaded, changed and stored back, so members this call has no argument
    // for, such as the leading interval precision, keep their values. The three pointers are not
    // used for an IPD.
    dpi_ipd_view(call.con, p, &v);
    type_and_code(&v, d->kind, type, sub_type);
    v.prec = prec;
    v.scale = scale;
    v.length = v.octet_len = length;
    dpi_ipd_set_view(p, v);
    return DSQL_SUCCESS;
  }
  dpi_ad_rec* a = static_cast<dpi_ad_rec*>(dpi_desc_rec(d, rec));
  // For an ARD a null data pointer unbinds the column. An APD goes on and stores the null pointer.
  if (d->kind == DPI_DESC_ARD && data == nullptr) {
    dpi_init_ad_rec(d, a);
    return DSQL_SUCCESS;
  }
  a->bound = 1;
  type_and_code(&a->view, d->kind, type, sub_type);
  // The record keeps its own copies of the concise type beside the view; they have to change
  // together.
  a->ctype = a->concise_type = a->view.concise_type;
  a->view.prec = prec;
  a->view.scale = scale;
  a->view.octet_len = a->buf_len = length;
  a->data = data;
  a->len = octet_len;
  a->ind = ind;
  return DSQL_SUCCESS;
}

i16 dpi_get_desc_rec_inner(dhdesc desc, u16 rec, char* name, i16 buf_len, i16* name_len, i16* type, i16* sub_type,
                           i64* length, i16* prec, i16* scale, i16* nullable) {
  dpi_desc_call call{};
  if (const i32 rc = dpi_desc_enter(desc, &call); rc != 0) return static_cast<i16>(rc);
  dpi_desc* d = call.d;
  if (rec == 0) {
    if (d->kind == DPI_DESC_IPD || (d->kind == DPI_DESC_IRD && call.stmt->use_bookmarks == 0))
      return dpi_desc_diag(call, DPI_ERR_DESC_INDEX);
    if (name != nullptr) name[0] = '\0';
    out(name_len, 0);
    out(type, d->kind == DPI_DESC_IRD ? 17 : 12);
    out(sub_type, 0);
    out(length, 8);
    out(prec, 8);
    out(scale, 0);
    out(nullable, 0);
    return DSQL_SUCCESS;
  }
  // No diagnostic is recorded and no output is written, so a caller can read records from 1
  // upwards until this code comes back.
  if (rec > d->count) return DSQL_NO_DATA;
  dpi_desc_view v{};
  i16 rc = DSQL_SUCCESS;
  if (d->kind == DPI_DESC_IRD) {
    const dpi_ird_rec* r = dpi_ird(d, rec);
    dpi_con_desc_view(call.con, &r->c.dtype, &v);
    rc = name_out(call, r->c.name, name, buf_len, name_len);
    out(nullable, r->c.nullable);
  } else if (d->kind == DPI_DESC_IPD) {
    const dpi_ipd_rec* p = dpi_ipd(d, rec);
    dpi_ipd_view(call.con, p, &v);
    rc = name_out(call, p->c.name, name, buf_len, name_len);
    out(nullable, 1);
  } else {
    // Application records have no name, so an empty one is returned; nullable is left unwritten
    // for them.
    v = static_cast<const dpi_ad_rec*>(dpi_desc_rec(d, rec))->view;
    if (name != nullptr && buf_len > 0) name[0] = '\0';
    out(name_len, 0);
  }
  // A truncated name does not stop the call: the remaining values are still written and rc carries
  // the warning.
  out(type, v.type);
  out(sub_type, v.dt_code);
  out(length, v.octet_len);
  out(prec, v.prec);
  out(scale, v.scale);
  return rc;
}
