// Reading one descriptor field: the checks every descriptor call shares,
// the header fields, the record fields of each kind (an IRD's type fields
// from the described type at each call, an IPD's and an application
// record's from the stored view), the bookmark record's constants, and
// the text rules of names, literal prefixes and suffixes and formats.
#include "dpi/result/dpi_desc_field.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/core/dpi_rooms.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/result/dpi_type_tree.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/result/dpi_stmt_req.h"

// ---- the shared checks --------------------------------------------------

i32 dpi_desc_enter(dhdesc handle, dpi_desc_call* call) {
  auto* d = static_cast<dpi_desc*>(handle);
  // The handle is proved first because the diagnostics live inside the descriptor: with a null or
  // foreign handle there is nowhere to record a message, so -2 comes back alone and *call stays
  // untouched.
  if (d == nullptr || hhead_magic_valid(d, DPI_HNDL_DESC) == 0) return -2;
  // Clearing comes before the sequence checks below, so the refusal they record is what the caller
  // finds afterwards.
  dpi_diag_clear(&d->diag);
  call->d = d;
  // The owner pointer changes meaning with the kind: a connection for a user descriptor, a
  // statement for the others. The kind has to be tested before the cast.
  if (d->kind == DPI_DESC_USER) {
    call->stmt = nullptr;
    call->con = static_cast<dpi_con*>(d->owner);
    // The diagnostic call reads both call->d and call->con, so each branch fills them before it
    // can refuse.
    if (call->con->async_pending != 0) return dpi_desc_diag(*call, DPI_ERR_FUNC_SEQUENCE);
  } else {
    call->stmt = static_cast<dpi_stmt*>(d->owner);
    call->con = call->stmt->con;
    if (call->stmt->async_fid != 0) return dpi_desc_diag(*call, DPI_ERR_FUNC_SEQUENCE);
  }
  return 0;
}

DPIRETURN dpi_desc_diag(const dpi_desc_call& call, i32 code) {
  // The descriptor receives the record and the connection supplies the conversion context, so
  // call.d and call.con must both be set by the time this runs.
  return dpi_fail_or_warn(&call.d->diag, &call.con->cnvt, code);
}

i32 dpi_desc_stmt_ready(const dpi_stmt* stmt) {
  return stmt_is_prepared(stmt) != 0 || stmt->cursor_open != 0 ? 1 : 0;
}

void dpi_ipd_view(const dpi_con* con, const dpi_ipd_rec* p, dpi_desc_view* v) {
  // A block type of 0 means nothing has been stored, a value dpi_ipd_set_view never leaves behind.
  // A stored block answers for the whole view, so its fields are never mixed with those of the
  // described type.
  if (p->tb.type != 0) {
    const dpi_ipd_type_block& b = p->tb;
    v->type = b.type;
    v->concise_type = b.concise_type;
    v->prec = static_cast<i16>(b.prec);
    v->scale = b.scale;
    v->dt_code = b.dt_code;
    v->length = b.length;
    v->octet_len = b.octet_len;
    v->iv_lead_prec = static_cast<i32>(b.dt_prec);
    return;
  }
  *v = dpi_desc_view{DPI_DT_UNKNOWN, DPI_DT_UNKNOWN, 0, 0, 0, 0, 0, 9};
  // An unknown described type keeps the defaults assigned just above. The connection matters on
  // this path only; a stored block is answered without it.
  if (p->c.dtype.type != DPI_DT_UNKNOWN)
    dpi_con_desc_view(con, &p->c.dtype, v);
}

void dpi_ipd_set_view(dpi_ipd_rec* p, const dpi_desc_view& v) {
  dpi_ipd_type_block& b = p->tb;
  // A stored type of 0 means "not set": the unknown type stands for it.
  b.type = v.type != 0 ? v.type : static_cast<i16>(DPI_DT_UNKNOWN);
  // Only the verbose type has 0 replaced. The concise type is kept as given, so a view with 0 in
  // both reads back as unknown and 0.
  b.concise_type = v.concise_type;
  b.prec = v.prec;
  b.scale = v.scale;
  b.dt_code = v.dt_code;
  b.length = v.length;
  b.octet_len = v.octet_len;
  b.dt_prec = v.iv_lead_prec;
  // Clearing this marks the view as settled, and copy_records then no longer rebuilds it from the
  // described type. A caller that wants it rebuilt must set the flag again after this call, as
  // ad_to_ipd does.
  p->rederive = 0;
}

i16 dpi_ipd_bind_param_type(const dpi_ipd_rec* p) {
  // 0 means "not given" in both fields. With param_kind 0 and bind_ptype 2 the answer is 2; with
  // both 0 it is the input direction.
  if (p->param_kind != 0) return static_cast<i16>(p->param_kind);
  return p->bind_ptype != 0 ? p->bind_ptype : static_cast<i16>(DSQL_PARAM_INPUT);
}

namespace {

// The value buffer, its length and the string-length output of one read.
struct field_out {
  // Borrowed from the frame of dpi_get_desc_field_inner, so a field_out must not outlive that
  // call.
  const dpi_desc_call* call;
  void* value;
  i32 buf_len;
  i32 written;  // the string-length output's value
};

// The template argument fixes how many bytes land in the caller's buffer: 2 for i16, 4 for i32, 8
// for i64. buf_len is not consulted for these fields, so widening an argument at a call site would
// write past what callers provide. memcpy keeps the store valid for an unaligned buffer, and a
// null value still yields the length.
template <class T>
i16 put(field_out& o, T v) {
  if (o.value != nullptr) std::memcpy(o.value, &v, sizeof v);
  o.written = static_cast<i32>(sizeof v);
  return DSQL_SUCCESS;
}

// Pointers go out as 8 bytes whatever the platform's pointer width, so the reported length is 8 as
// well.
i16 put_ptr(field_out& o, const void* p) { return put<i64>(o, static_cast<i64>(reinterpret_cast<intptr_t>(p))); }

// A name text (IRD and IPD): whole characters of the local code page,
// cut with 70004, lower-cased on request.
i16 name_text(field_out& o, const char* t, bool lower) {
  o.written = 0;
  // A buffer length of 0 or less is a plain success with length 0: no truncation warning is
  // recorded, however long the name is.
  if (o.buf_len <= 0) return DSQL_SUCCESS;
  const dpi_con* con = o.call->con;
  const i64 n = static_cast<i64>(std::strlen(t));
  i16 rc = DSQL_SUCCESS;
  // The terminator needs a byte too, so equality already counts as cut: an 8-byte name warns with
  // a buffer of 8 and fits in one of 9. The test stands before the null check, so a null buffer
  // can still draw the warning, with length 0.
  if (n >= o.buf_len) rc = dpi_desc_diag(*o.call, DPI_WARN_STR_TRUNCATE);
  if (o.value == nullptr) return rc;
  char* dst = static_cast<char*>(o.value);
  i32 status = 0;
  const char* end = nullptr;
  i64 chars = 0;
  dpi_strcpy_n_chars(dst, o.buf_len, t, n, n, con->cnvt.local_code, 1, &status, &end, &chars);
  // Lower-casing works on the caller's copy, which leaves the name in the record as it was
  // described.
  if (lower && con->tcname_lower == 1) dpi_lower_case(con, dst);
  // Measured from the result, because cutting at a whole character can leave spare bytes: with
  // two-byte characters and a buffer of 6, two characters fit and the length is 4, not 5.
  o.written = static_cast<i32>(std::strlen(dst));
  return rc;
}

// A fixed text (literal prefix or suffix): cut to buf_len - 1 bytes with
// 70004; the length is the text's whole length either way.
i16 fixed_text(field_out& o, const char* t) {
  const i32 n = static_cast<i32>(std::strlen(t));
  o.written = n;
  char* dst = static_cast<char*>(o.value);
  // With the 10-byte text "interval '" and a buffer of 5, the caller gets "inte" and a terminator
  // while the length says 10. An empty text also needs one byte for its terminator, so a buffer
  // length of 0 warns even then.
  if (o.buf_len <= n) {
    const i16 rc = dpi_desc_diag(*o.call, DPI_WARN_STR_TRUNCATE);
    if (dst != nullptr && o.buf_len > 0) {
      std::memcpy(dst, t, static_cast<size_t>(o.buf_len - 1));
      dst[o.buf_len - 1] = '\0';
    }
    return rc;
  }
  if (dst != nullptr) std::memcpy(dst, t, static_cast<size_t>(n) + 1);
  return DSQL_SUCCESS;
}

// A format text of an application record: the length is what the buffer
// holds when cut.
i16 format_text(field_out& o, const char* t) {
  const i32 n = static_cast<i32>(std::strlen(t));
  o.written = 0;
  if (o.buf_len == 0) return DSQL_SUCCESS;
  char* dst = static_cast<char*>(o.value);
  // A null buffer with a nonzero length asks for the size: the full length is returned without a
  // warning. A buffer length of 0 has already been answered with 0 above.
  if (dst == nullptr) {
    o.written = n;
    return DSQL_SUCCESS;
  }
  if (o.buf_len <= n) {
    const i16 rc = dpi_desc_diag(*o.call, DPI_WARN_STR_TRUNCATE);
    // A negative length reaches this point and must not be used as a copy size; it gives the
    // warning with length 0.
    if (o.buf_len > 0) {
      std::memcpy(dst, t, static_cast<size_t>(o.buf_len - 1));
      dst[o.buf_len - 1] = '\0';
      o.written = o.buf_len - 1;
    }
    return rc;
  }
  std::memcpy(dst, t, static_cast<size_t>(n) + 1);
  o.written = n;
  return DSQL_SUCCESS;
}

i16 empty_text(field_out& o) {
  if (o.value != nullptr && o.buf_len > 0) static_cast<char*>(o.value)[0] = '\0';
  o.written = 0;
  return DSQL_SUCCESS;
}

const char* literal_suffix(const dpi_dtype& t) {
  static const char* const S[13] = {"' year",          "' year to month",  "' month",          "' day",
                                    "' day to hour",   "' day to minute",  "' day to second",  "' hour",
                                    "' hour to minute", "' hour to second", "' minute",         "' minute to second",
                                    "' second"};
  // Bits 8 to 15 of the scale select the interval kind. A scale of 0x0604 gives 6, hence "' day to
  // second". The opening quote in each entry closes the one that ends the "interval '" prefix.
  const u32 sub = (static_cast<u32>(t.scale) >> 8) & 0xFF;
  return sub <= 12 ? S[sub] : "";
}

// This helper and the two after it take described type codes, which are numbered differently from
// the concise types in sql_type_name: 2 is VARCHAR there, while here 0 to 2 are all character
// types.
bool char_code(i32 t) { return t >= 0 && t <= 2; }

i32 radix_of_dtype(i32 t) { return t >= 5 && t <= 9 ? 10 : (t == 10 || t == 11 ? 2 : 0); }

bool char_len_kept(const dpi_dtype& t) {
  // The low 16 bits must equal 7 or 8 exactly, so a value in bits 8 to 15 makes the test fail:
  // 0x0007 passes and 0x0107 does not.
  const u32 low = static_cast<u32>(t.scale) & 0xFFFF;
  return char_code(t.type) && (low == 7 || low == 8);
}

// The SQL name of an IPD's concise type; NULL outside the table.
const char* sql_type_name(i32 c) {
  // Indexed by concise type minus 100, so 109 gives "INTERVAL DAY TO SECOND". The order is not
  // that of literal_suffix, where index 3 is day and here it is hour; an index for one table must
  // not be used on the other.
  static const char* const IV[13] = {"INTERVAL YEAR",          "INTERVAL MONTH",         "INTERVAL DAY",
                                     "INTERVAL HOUR",          "INTERVAL MINUTE",        "INTERVAL SECOND",
                                     "INTERVAL YEAR TO MONTH", "INTERVAL DAY TO HOUR",   "INTERVAL DAY TO MINUTE",
                                     "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND",
                                     "INTERVAL MINUTE TO SECOND"};
  switch (c) {
    case 1: return "CHAR";
    case 2: return "VARCHAR";
    case 3: return "BIT";
    case 5: return "TINYINT";
    case 6: return "SMALLINT";
    case 7: return "INT";
    case 8: return "BIGINT";
    case 9: return "DEC";
    case 10: return "FLOAT";
    case 11: return "DOUBLE";
    case 12: return "BLOB";
    case 19: return "CLOB";
    case 14: return "DATE";
    case 15: return "TIME";
    case 16: return "TIMESTAMP";
    case 17: return "BINARY";
    case 18: return "VARBINARY";
    case 28: return "ROWID";
    case 1000: return "BFILE";
    default: return c >= 100 && c <= 112 ? IV[c - 100] : nullptr;
  }
}

// The object-type facts of a record's type: its class kind, or a new
// object descriptor of the connection built from it; -70050 for any other
// type.
i16 obj_field(field_out& o, const dpi_dtype& t, i16 id) {
  // An object type whose tree is absent is refused like a non-object type, since both answers
  // below are taken from the tree.
  if (dpi_dtype_is_obj(&t) == 0 || t.obj_type == nullptr)
    return dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  if (id == DSQL_DESC_OBJ_CLASSID) return put<i32>(o, dpi_dtype_obj(&t)->cls_kind);
  dpi_obj_desc* d = nullptr;
  // The builder is handed the descriptor's diagnostics, so a failure here returns the error
  // without recording a second message.
  if (dpi_room_obj_desc_of_type(&o.call->d->diag, o.call->con, &t, &d) != 0) return DSQL_ERROR;
  return put_ptr(o, d);
}

i16 header_field(field_out& o, const dpi_desc* d, u16 rec, i16 id, bool* handled) {
  *handled = true;
  // This relies on the order of the kinds: application kinds are numbered from DPI_DESC_ARD
  // upward, and copy_records uses the same test.
  const bool app = d->kind >= DPI_DESC_ARD;
  const bool impl = !app;
  switch (id) {
    case DSQL_DESC_ARRAY_SIZE:
      return app ? put<i64>(o, static_cast<i64>(d->array_size))
                 : dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
    case DSQL_DESC_ARRAY_STATUS_PTR: return put_ptr(o, d->status_ptr);
    case DSQL_DESC_BIND_OFFSET_PTR:
      return app ? put_ptr(o, d->bind_offset) : dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
    case DSQL_DESC_BIND_TYPE:
      return app ? put<i64>(o, d->bind_type) : dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
    case DSQL_DESC_ROWS_PROCESSED_PTR:
      return impl ? put_ptr(o, d->processed_ptr) : dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
    case DSQL_DESC_COUNT: return put<i16>(o, static_cast<i16>(d->count));
    case DSQL_DESC_ALLOC_TYPE: return put<i16>(o, d->kind == DPI_DESC_USER ? 2 : 1);
    default: break;
  }
  // This field and the next are answered only for a record number of 1 or more. With record 0 they
  // stay unhandled, and read_field refuses them through its record 0 path.
  if (rec >= 1 && id == DSQL_DESC_IND_BIND_TYPE)
    return app ? put<i64>(o, d->ind_bind_type) : dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  // Narrower than the other application fields: only an APD answers, so an ARD or a user
  // descriptor is refused.
  if (rec >= 1 && id == DSQL_DESC_PARAM_AFFECT_ROWS_PTR)
    return d->kind == DPI_DESC_APD ? put_ptr(o, d->affect_rows_ptr)
                                   : dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  *handled = false;
  return DSQL_SUCCESS;
}

i16 bookmark_field(field_out& o, i16 id) {
  // These are constants, independent of anything stored in the descriptor: type 17 (BINARY in
  // sql_type_name) with a length of 12 bytes.
  switch (id) {
    case DSQL_DESC_TYPE: return put<i16>(o, 17);
    case DSQL_DESC_PRECISION: return put<i16>(o, 12);
    case DSQL_DESC_SCALE: case DSQL_DESC_DATETIME_INTERVAL_CODE: case DSQL_DESC_NULLABLE: return put<i16>(o, 0);
    case DSQL_DESC_NAME: return empty_text(o);
    case DSQL_DESC_OCTET_LENGTH: return put<i64>(o, 12);
    default:
      return dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  }
}

// The fields every record kind answers from its type view; false for any
// other field.
bool view_field(field_out& o, const dpi_desc_view& v, i16 id, i16* rc) {
  // *rc is written only when the result is true, so callers may use it only then. Both lengths
  // take 8 bytes, the interval precision 4 and the remaining fields 2.
  switch (id) {
    case DSQL_DESC_TYPE: *rc = put<i16>(o, v.type); return true;
    case DSQL_DESC_CONCISE_TYPE: *rc = put<i16>(o, v.concise_type); return true;
    case DSQL_DESC_PRECISION: *rc = put<i16>(o, v.prec); return true;
    case DSQL_DESC_SCALE: *rc = put<i16>(o, v.scale); return true;
    case DSQL_DESC_DATETIME_INTERVAL_CODE: *rc = put<i16>(o, v.dt_code); return true;
    case DSQL_DESC_LENGTH: *rc = put<i64>(o, v.length); return true;
    case DSQL_DESC_OCTET_LENGTH: *rc = put<i64>(o, v.octet_len); return true;
    case DSQL_DESC_DATETIME_INTERVAL_PRECISION: *rc = put<i32>(o, v.iv_lead_prec); return true;
    default: return false;
  }
}

i16 ird_field(field_out& o, const dpi_ird_rec* r, i16 id) {
  const dpi_con* con = o.call->con;
  const dpi_dtype& t = r->c.dtype;
  dpi_desc_view v{};
  dpi_con_desc_view(con, &t, &v);
  // View fields are taken out first, so the switch below holds only what an IRD answers in its own
  // way.
  if (i16 rc = 0; view_field(o, v, id, &rc)) return rc;
  switch (id) {
    case DSQL_DESC_DISPLAY_SIZE: return put<i64>(o, dpi_get_column_display_size_by_dtype(&t, con->dec2doub));
    // Signedness as dpi_col_attr answers it: only the numeric codes are signed.
    case DSQL_DESC_UNSIGNED: return put<i16>(o, dpi_is_type_unsigned(t.type) != 0 ? 1 : 0);
    case DSQL_DESC_FIXED_PREC_SCALE: return put<i16>(o, 0);
    case DSQL_DESC_UPDATABLE: return put<i16>(o, static_cast<i16>(r->updatable));
    // The same member serves two fields: here its raw value in 4 bytes, below a 2-byte flag that
    // is 1 only when the value is exactly 1.
    case DSQL_DESC_AUTO_UNIQUE_VALUE: return put<i32>(o, r->auto_inc);
    case DSQL_DESC_ROWVER: return put<i16>(o, r->auto_inc == 1 ? 1 : 0);
    case DSQL_DESC_CASE_SENSITIVE: return put<i32>(o, dpi_is_sensitive_dtype(t.type));
    case DSQL_DESC_SEARCHABLE: return put<i16>(o, static_cast<i16>(dpi_dtype_search_type(t.type)));
    case DSQL_DESC_NUM_PREC_RADIX: return put<i32>(o, radix_of_dtype(t.type));
    case DSQL_DESC_NULLABLE: return put<i16>(o, static_cast<i16>(r->c.nullable));
    case DSQL_DESC_UNNAMED: return put<i16>(o, r->unnamed);
    case DSQL_DESC_NAME: case DSQL_DESC_LABEL: return name_text(o, r->c.name, true);
    case DSQL_DESC_BASE_COLUMN_NAME: return name_text(o, r->c.base_name, true);
    case DSQL_DESC_TABLE_NAME: case DSQL_DESC_BASE_TABLE_NAME: return name_text(o, r->c.tab_name, true);
    case DSQL_DESC_SCHEMA_NAME: return name_text(o, r->c.sch_name, true);
    case DSQL_DESC_TYPE_NAME: case DSQL_DESC_LOCAL_TYPE_NAME: return name_text(o, r->c.type_name, false);
    case DSQL_DESC_CATALOG_NAME: return empty_text(o);
    case DSQL_DESC_LITERAL_PREFIX:
      // Prefix and suffix have to pair up. Character types and type 19 are quoted on both sides,
      // types 12, 17 and 18 get "0x" and an empty suffix, and the interval types 20 and 21 open
      // with "interval '" and close with the text from literal_suffix.
      if (char_code(t.type) || t.type == 19) return fixed_text(o, "'");
      if (t.type == 12 || t.type == 17 || t.type == 18) return fixed_text(o, "0x");
      return fixed_text(o, t.type == 20 || t.type == 21 ? "interval '" : "");
    case DSQL_DESC_LITERAL_SUFFIX:
      if (char_code(t.type) || t.type == 19) return fixed_text(o, "'");
      return fixed_text(o, t.type == 20 || t.type == 21 ? literal_suffix(t) : "");
    case DSQL_DESC_FENC: return put<i16>(o, r->c.fenc_flag);
    case DSQL_DESC_CHAR_FLAG: return put<i16>(o, char_len_kept(t) ? 1 : 0);
    case DSQL_DESC_CHAR_SIZE: return put<i64>(o, char_len_kept(t) ? t.char_len : 0);
    case DSQL_DESC_OBJ_DESCRIPTOR: case DSQL_DESC_OBJ_DESCRIPTOR2: case DSQL_DESC_OBJ_CLASSID: return obj_field(o, t, id);
    case DSQL_DESC_DTYPE_CODE: return put<i32>(o, t.type);
    case DSQL_DESC_DTYPE_PRECISION: return put<i32>(o, t.prec);
    case DSQL_DESC_DTYPE_SCALE: return put<i32>(o, t.scale);
    default:
      return dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  }
}

i16 ipd_field(field_out& o, dpi_ipd_rec* p, i16 id) {
  dpi_desc_view v{};
  dpi_ipd_view(o.call->con, p, &v);
  // The described type can differ from the view once an application has set its own. Signedness
  // and type name follow the view; case sensitivity, radix and the type code follow this value.
  const i32 code = p->c.dtype.type;
  if (i16 rc = 0; view_field(o, v, id, &rc)) return rc;
  switch (id) {
    case DSQL_DESC_UNSIGNED: return put<i16>(o, dpi_is_type_unsigned(v.concise_type) != 0 ? 1 : 0);
    case DSQL_DESC_FIXED_PREC_SCALE: case DSQL_DESC_ROWVER: return put<i16>(o, 0);
    case DSQL_DESC_CASE_SENSITIVE: return put<i32>(o, dpi_is_sensitive_dtype(code));
    case DSQL_DESC_NUM_PREC_RADIX: return put<i32>(o, radix_of_dtype(code));
    case DSQL_DESC_PARAMETER_TYPE:
      switch (p->c.param_mode) {
        case 0: return put<i16>(o, DSQL_PARAM_INPUT);
        case 1: return put<i16>(o, DSQL_PARAM_OUTPUT);
        case 2: return put<i16>(o, DSQL_PARAM_INPUT_OUTPUT);
        // An unlisted mode succeeds with length 0 and leaves the caller's buffer as it was.
        default: o.written = 0; return DSQL_SUCCESS;
      }
    // This is the direction the application gave, while the parameter type above comes from the
    // described mode, so the two answers may disagree.
    case DSQL_DESC_BIND_PARAMETER_TYPE: return put<i16>(o, dpi_ipd_bind_param_type(p));
    case DSQL_DESC_NULLABLE: return put<i16>(o, static_cast<i16>(p->c.nullable));
    case DSQL_DESC_UNNAMED: return put<i16>(o, p->unnamed);
    case DSQL_DESC_NAME: return name_text(o, p->c.name, true);
    case DSQL_DESC_LOCAL_TYPE_NAME:
      // The statement can be read without a null check because dpi_desc_enter leaves it null for
      // user descriptors only, and those never get here.
      if (o.call->stmt->enable_auto_ipd == 0) return dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
      [[fallthrough]];
    case DSQL_DESC_TYPE_NAME: {
      const char* name = sql_type_name(v.concise_type);
      if (name != nullptr) {
        // Reading the name also refreshes the record, which is why p is not const. type_name must
        // hold the longest entry, "INTERVAL MINUTE TO SECOND", at 26 bytes with its terminator.
        std::strcpy(p->c.type_name, name);
        p->unnamed = 0;
      } else {
        // A concise type outside the table leaves type_name alone, so the text returned below is
        // whatever the record already held.
        p->unnamed = 1;
      }
      return name_text(o, p->c.type_name, false);
    }
    case DSQL_DESC_FENC: return put<i16>(o, p->c.fenc_flag);
    case DSQL_DESC_PARAM_ROWS_IS_NULL_PTR: return put_ptr(o, p->no_value);
    case DSQL_DESC_OBJ_DESCRIPTOR: case DSQL_DESC_OBJ_DESCRIPTOR2: return obj_field(o, p->c.dtype, id);
    case DSQL_DESC_DTYPE_CODE: return put<i32>(o, code);
    case DSQL_DESC_DTYPE_PRECISION: case DSQL_DESC_DTYPE_SCALE: o.written = 0; return DSQL_SUCCESS;
    default:
      return dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  }
}

i32 radix_of_ctype(i32 c) {
  // C type codes have their own numbering: 5 has radix 2 here, but 10 in radix_of_dtype.
  if ((c >= 1 && c <= 4) || (c >= 8 && c <= 11) || c == 16) return 10;
  return c == 5 || c == 6 ? 2 : 0;
}

i16 ad_field(field_out& o, const dpi_ad_rec* a, i16 id) {
  const dpi_desc_view& v = a->view;
  if (i16 rc = 0; view_field(o, v, id, &rc)) return rc;
  switch (id) {
    case DSQL_DESC_NUM_PREC_RADIX: return put<i32>(o, radix_of_ctype(v.concise_type));
    case DSQL_DESC_DATA_PTR: return put_ptr(o, a->data);
    case DSQL_DESC_INDICATOR_PTR: return put_ptr(o, a->ind);
    case DSQL_DESC_OCTET_LENGTH_PTR: return put_ptr(o, a->len);
    // The format is answered from its stored text; the compiled form is not touched.
    case DSQL_DESC_DATETIME_FORMAT: return format_text(o, a->dt_fmt_text);
    case DSQL_DESC_DATETIME_TZ_FORMAT: return format_text(o, a->tz_fmt_text);
    case DSQL_DESC_DTYPE_CODE: case DSQL_DESC_DTYPE_PRECISION: case DSQL_DESC_DTYPE_SCALE: o.written = 0; return DSQL_SUCCESS;
    default:
      return dpi_desc_diag(*o.call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  }
}

i16 read_field(field_out& o, u16 rec, i16 id) {
  const dpi_desc_call& call = *o.call;
  dpi_desc* d = call.d;
  // Readiness is tested before the count, so an IRD whose statement is not ready reports an error
  // rather than "no data", even for a record that does not exist.
  if (d->kind == DPI_DESC_IRD && dpi_desc_stmt_ready(call.stmt) == 0)
    return dpi_desc_diag(*o.call, DPI_ERR_ASSOCIATED_STATEMENT_IS_NOT);
  // This also stops header fields, although most of them ignore the record number: asking for the
  // count with a record number above the count gives "no data". Record 0 always passes.
  if (rec > d->count) return DSQL_NO_DATA;
  // For a prepared statement the current APD limits the IPD as well: with 5 IPD records and 3 in
  // the APD, record 4 is "no data".
  if (d->kind == DPI_DESC_IPD && stmt_is_prepared(call.stmt) == 1 && rec > call.stmt->cur_apd->count)
    return DSQL_NO_DATA;
  bool handled = false;
  // Header fields go before the record 0 test, so an IPD can still answer its count at record 0
  // while its record fields are refused there.
  const i16 rc = header_field(o, d, rec, id, &handled);
  if (handled) return rc;
  if (rec == 0) {
    // The kind is compared before the statement is read, because a user descriptor has none.
    // Application kinds get the bookmark constants without any check of use_bookmarks.
    if (d->kind == DPI_DESC_IPD || (d->kind == DPI_DESC_IRD && call.stmt->use_bookmarks == 0))
      return dpi_desc_diag(*o.call, DPI_ERR_DESC_INDEX);
    return bookmark_field(o, id);
  }
  switch (d->kind) {
    case DPI_DESC_IRD: return ird_field(o, dpi_ird(d, rec), id);
    case DPI_DESC_IPD: return ipd_field(o, dpi_ipd(d, rec), id);
    // The kinds left over all store dpi_ad_rec records, which is what makes this cast valid; a new
    // kind with another record type would need its own case.
    default: return ad_field(o, static_cast<dpi_ad_rec*>(dpi_desc_rec(d, rec)), id);
  }
}

}  // namespace

i16 dpi_get_desc_field_inner(dhdesc desc, u16 rec, i16 id, void* value, i32 buf_len, i32* str_len) {
  dpi_desc_call call{};
  // A refusal leaves both the value and *str_len untouched.
  if (const i32 rc = dpi_desc_enter(desc, &call); rc != 0) return static_cast<i16>(rc);
  field_out o{&call, value, buf_len, 0};
  const i16 rc = read_field(o, rec, id);
  // No length is written after a failure or for a record past the count.
  if (str_len != nullptr && rc >= 0 && rc != DSQL_NO_DATA) *str_len = o.written;
  return rc;
}
