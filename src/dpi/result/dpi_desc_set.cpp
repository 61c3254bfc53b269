// Setting one descriptor field: the header fields, the record fields of an
// IPD (the view the application sets survives resets) and of application
// records, the coupling of verbose type and datetime-interval code, the
// name and format rules, and the application record's type information
// by C type.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/core/dpi_text_zero.h"
#include "dpi/result/dpi_desc_field.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/charset.h"

// Sets defaults for the whole type group first, then lets one branch override them by C type. For
// 15 the result is verbose type 50, concise type 15, precision and scale 6, with the sub-type in
// dt_code.
void dpi_set_ad_rec_type_info(dpi_ad_rec* rec, i32 t) {
  dpi_desc_view& v = rec->view;
  v.type = static_cast<i16>(t);
  v.concise_type = static_cast<i16>(t);
  v.dt_code = 0;
  v.iv_lead_prec = 0;
  v.prec = 0;
  v.scale = 0;
  const i64 fix = dpi_get_fix_ctype_len(static_cast<dpi_ctype>(t));
  const i16 code = static_cast<i16>(dpi_get_interval_code_from_ctype(static_cast<dpi_ctype>(t)));
  if (t == DSQL_C_NCHAR || t == DSQL_C_BINARY || t == DSQL_C_DEFAULT) {
    v.length = 1;
  } else if (t >= 1 && t <= 11) {
    v.length = fix;
  } else if (t == 13 || t == 14 || t == 15) {
    // The verbose type becomes 50 while concise_type keeps 13, 14 or 15.
    v.type = 50;
    v.length = fix;
    v.dt_code = code;
    if (t == 15) v.prec = v.scale = 6;
  } else if (t == 16) {
    v.prec = 38;
    v.length = 38;
  } else if (t >= 17 && t <= 29) {
    // These four are 16 plus the interval codes 6, 10, 12 and 13, the same codes that get
    // precision 6 in couple.
    const bool seconds = t == 22 || t == 26 || t == 28 || t == 29;
    v.type = 51;
    v.length = fix;
    v.iv_lead_prec = 2;
    v.dt_code = code;
    if (seconds) v.prec = v.scale = 6;
  } else if (t == -1000) {
    // This is the one branch that touches octet_len; after the others the byte length set earlier
    // stays in force.
    v.length = 0;
    v.octet_len = 0;
  } else {
    v.length = 8;
  }
  // The C type the fill converts to follows the concise type; narrow text
  // without a terminator and UTF-16 text as dpi_bind_col keeps them.
  const bool text = t == DSQL_C_CHAR || t == DSQL_C_WCHAR;
  // Both text types are converted as DSQL_C_NCHAR and told apart by char_flag and char_set. The
  // view keeps the type the application gave, so reading the field back returns that one.
  rec->ctype = text ? static_cast<i16>(DSQL_C_NCHAR) : static_cast<i16>(t);
  rec->concise_type = rec->ctype;
  rec->char_flag = t == DSQL_C_CHAR ? 0 : 1;
  if (t == DSQL_C_WCHAR) rec->char_set = 12;
}

// The limit is the capacity and not the count, so allocated records beyond the count are reset
// too. With first 3, n 4 and capacity 5, records 3 to 5 are reset.
void dpi_reset_desc_recs(dpi_desc* desc, u32 first, u32 n) {
  for (u32 i = first; i < first + n && i <= desc->cap; ++i) {
    void* rec = dpi_desc_rec(desc, i);
    if (desc->kind == DPI_DESC_IPD)
      dpi_reset_ipd_rec(static_cast<dpi_ipd_rec*>(rec));
    else
      dpi_init_desc_recs(desc, rec, 1);
  }
}

u32 dpi_get_fe_param_count(const dpi_desc* ipd) { return dpi_get_param_count(ipd); }

namespace {

// Integer fields travel in the pointer argument itself. Going through the signed intptr_t keeps
// negative values negative.
i64 as_int(const void* value) { return static_cast<i64>(reinterpret_cast<intptr_t>(value)); }

bool known_id(i32 id) {
  return id == 2 || id == 6 || (id >= 8 && id <= 18) || (id >= 20 && id <= 29) || (id >= 32 && id <= 35) ||
         (id >= 1000 && id <= 1013) || id == 1099 || (id >= 10001 && id <= 10011) || (id >= 20000 && id <= 20002) ||
         id == 30001;
}

// Ids no IPD or application record takes (read-only or object ids).
bool refused_id(i32 id) {
  return id == DSQL_DESC_OBJ_CLASSID || id == DSQL_DESC_FENC || id == DSQL_DESC_DTYPE_CODE ||
         id == DSQL_DESC_DTYPE_PRECISION || id == DSQL_DESC_DTYPE_SCALE || id == DSQL_DESC_OBJ_DESCRIPTOR2 ||
         !known_id(id);
}

// Separates an id that is unknown or refused everywhere, such as 7, from a known one that this
// kind of descriptor does not take.
i16 not_offered(const dpi_desc_call& call, i16 id) {
  return dpi_desc_diag(call, refused_id(id) ? DPI_ERR_INVALID_ATTR : DPI_ERR_INVALID_DESCRIPTOR_FIELD);
}

// Verbose type 50 or 51 with a code: the concise type and precision.
void couple(dpi_desc_view* v, bool app) {
  // Application records get C types and an IPD gets SQL types: type 50 with code 2 becomes 14 or
  // 15, type 51 with code 6 becomes 22 or 105 with precision 6. A code out of range, or another
  // verbose type, changes nothing, so the type has to be set before the code.
  const i16 c = v->dt_code;
  if (v->type == 50 && c >= 1 && c <= 3) {
    v->concise_type = static_cast<i16>(app ? 12 + c : 13 + c);
    v->prec = c == 3 ? 6 : 0;
  } else if (v->type == 51 && c >= 1 && c <= 13) {
    v->concise_type = static_cast<i16>(app ? 16 + c : 99 + c);
    v->prec = c == 6 || c == 10 || c == 12 || c == 13 ? 6 : 0;
    v->iv_lead_prec = 2;
  }
}

// The way back from couple: a concise SQL type is split into verbose type and code. For 105 the
// view gets type 51, concise type 105 and precision 6. Types without a branch below keep the
// precision, scale and length they had.
void ipd_concise(dpi_desc_view* v, i16 t) {
  v->type = v->concise_type = t;
  v->dt_code = 0;
  const i16 code = static_cast<i16>(dpi_get_interval_code_from_dtype(t));
  if (t >= 100 && t <= 112) {
    const bool seconds = t == 105 || t == 109 || t == 111 || t == 112;
    v->type = 51;
    v->prec = seconds ? 6 : 0;
    v->iv_lead_prec = 2;
    v->dt_code = code;
  } else if (t == 14 || t == 15 || t == 16) {
    v->type = 50;
    v->prec = t == 16 ? 6 : 0;
    v->dt_code = code;
  } else if (t == 9) {
    // Precision and scale start again from 0, so values set for the former type do not carry over;
    // the application sets them after the type.
    v->prec = v->scale = 0;
  } else if (t == 10) {
    v->prec = 24;
    v->scale = 0;
  } else if (t == 1) {
    v->length = 1;
    v->prec = 0;
  }
}

// A text's length: -3 NUL-terminated; -1 for a refused length, -2 for a
// NUL inside the given length (the field is kept NUL-terminated, which
// would cut the text there).
i64 text_len(const void* value, i32 buf_len) {
  // A null pointer marked as NUL-terminated counts as an empty text.
  if (buf_len == DSQL_NTS) return value != nullptr ? static_cast<i64>(std::strlen(static_cast<const char*>(value))) : 0;
  // Null is also accepted with length 0, so callers must not copy from value when the result is 0.
  if (buf_len < 0 || (buf_len != 0 && value == nullptr)) return -1;
  if (dpi_text_has_zero(value, static_cast<u64>(buf_len), 1) != 0) return -2;
  return buf_len;
}

// The record of a refused text length.
i16 bad_text_len(const dpi_desc_call& call, i64 n) {
  // Only -2 has a code of its own. The positive length that set_format passes for a text that is
  // too long gets the same error as -1.
  return dpi_desc_diag(call, n == -2 ? DPI_ERR_INVALID_STR_LEN : DPI_ERR_INVALID_DATA_LEN);
}

// Handles the fields that belong to the descriptor as a whole. *handled tells the caller whether
// the id was one of them, whatever the result; only when it is false does the id go on to the
// record setters.
i16 set_header(const dpi_desc_call& call, u16 rec, i16 id, void* value, bool* handled) {
  dpi_desc* d = call.d;
  // Relies on the order of the kinds: the application descriptors start at DPI_DESC_ARD.
  const bool app = d->kind >= DPI_DESC_ARD;
  const i64 v = as_int(value);
  *handled = true;
  switch (id) {
    case DSQL_DESC_ARRAY_SIZE:
      if (!app) return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
      // The field behind the row-array and parameter-set sizes takes
      // their check: no empty and no negative size.
      if (v <= 0) return dpi_desc_diag(call, DPI_ERR_INVALID_ATTR_VALUE);
      d->array_size = static_cast<u64>(v);
      return DSQL_SUCCESS;
    case DSQL_DESC_ARRAY_STATUS_PTR: d->status_ptr = static_cast<u16*>(value); return DSQL_SUCCESS;
    case DSQL_DESC_BIND_OFFSET_PTR:
      if (!app) return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
      d->bind_offset = static_cast<i64*>(value);
      return DSQL_SUCCESS;
    case DSQL_DESC_BIND_TYPE:
      if (!app) return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
      d->bind_type = v;
      return DSQL_SUCCESS;
    case DSQL_DESC_ROWS_PROCESSED_PTR:
      // The reverse of the checks above: this pointer belongs to the implementation descriptors.
      if (app) return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
      d->processed_ptr = static_cast<u64*>(value);
      return DSQL_SUCCESS;
    case DSQL_DESC_COUNT: {
      if (v < 0) return dpi_desc_diag(call, DPI_ERR_TOO_MANY_PARAMS);
      // Clamped before the cast, since a large value would otherwise lose its high bits:
      // 4294967297 would become a count of 1.
      const i32 rc = dpi_set_desc_count(d, v > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<u32>(v));
      return rc == DPI_SUCCESS ? DSQL_SUCCESS : dpi_desc_diag(call, rc);
    }
    case DSQL_DESC_ALLOC_TYPE:
      return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
    default: break;
  }
  // This field and the next are stored once for the descriptor, yet they are accepted only with a
  // record number of 1 or more.
  if (rec >= 1 && id == DSQL_DESC_IND_BIND_TYPE) {
    if (!app) return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
    d->ind_bind_type = v;
    return DSQL_SUCCESS;
  }
  if (rec >= 1 && id == DSQL_DESC_PARAM_AFFECT_ROWS_PTR) {
    if (d->kind != DPI_DESC_APD) return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
    d->affect_rows_ptr = static_cast<i64*>(value);
    return DSQL_SUCCESS;
  }
  *handled = false;
  return DSQL_SUCCESS;
}

i16 set_name(const dpi_desc_call& call, char* name, const void* value, i32 buf_len) {
  const i64 n = text_len(value, buf_len);
  if (n < 0) return bad_text_len(call, n);
  i16 rc = DSQL_SUCCESS;
  u64 k = static_cast<u64>(n);
  // A long name is stored all the same, cut with a warning: of 130 bytes the first 128 are kept.
  if (k > DPI_DESC_NAME_MAX) {
    rc = dpi_desc_diag(call, DPI_WARN_STR_TRUNCATE);
    k = DPI_DESC_NAME_MAX;
  }
  // value may be null when the length is 0.
  if (k != 0) std::memcpy(name, value, k);
  name[k] = '\0';
  return rc;
}

// Loads the record's view, changes one member and stores the view after the switch. Cases that
// break reach that store; those that return either write the record directly or refuse the value,
// which leaves the record unchanged.
i16 set_ipd(const dpi_desc_call& call, dpi_ipd_rec* p, i16 id, void* value, i32 buf_len) {
  const i64 iv = as_int(value);
  dpi_desc_view v{};
  dpi_ipd_view(call.con, p, &v);
  switch (id) {
    case DSQL_DESC_TYPE:
      v.type = static_cast<i16>(iv);
      // For 50 and 51 the concise type waits for the datetime-interval code, which couple turns
      // into one.
      if (iv != 50 && iv != 51) v.concise_type = v.type;
      break;
    case DSQL_DESC_CONCISE_TYPE: ipd_concise(&v, static_cast<i16>(iv)); break;
    case DSQL_DESC_DATETIME_INTERVAL_CODE:
      v.dt_code = static_cast<i16>(iv);
      couple(&v, false);
      break;
    case DSQL_DESC_PRECISION: v.prec = static_cast<i16>(iv); break;
    case DSQL_DESC_SCALE: v.scale = static_cast<i16>(iv); break;
    case DSQL_DESC_LENGTH: v.length = iv; break;
    case DSQL_DESC_OCTET_LENGTH: v.octet_len = iv; break;
    case DSQL_DESC_DATETIME_INTERVAL_PRECISION: v.iv_lead_prec = static_cast<i32>(iv); break;
    case DSQL_DESC_NAME: return set_name(call, p->c.name, value, buf_len);
    case DSQL_DESC_UNNAMED:
      // A parameter can be marked as unnamed here, but not as named: 0 is refused.
      if (static_cast<i16>(iv) == 0) return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
      p->unnamed = static_cast<u8>(iv);
      return DSQL_SUCCESS;
    case DSQL_DESC_BIND_PARAMETER_TYPE:
      if (iv != DSQL_PARAM_INPUT && iv != DSQL_PARAM_INPUT_OUTPUT && iv != DSQL_PARAM_OUTPUT)
        return dpi_desc_diag(call, DPI_ERR_PARAM_BIND_TYPE);
      p->bind_ptype = static_cast<i16>(iv);
      // A param_kind of 0 stays 0; only one that is already set follows the new direction.
      if (p->param_kind != 0) p->param_kind = static_cast<u16>(iv);
      return DSQL_SUCCESS;
    case DSQL_DESC_PARAMETER_TYPE:
      return dpi_desc_diag(call, DPI_ERR_ATTR_READONLY);
    // Accepted without any effect on an IPD.
    case DSQL_DESC_NUM_PREC_RADIX: case DSQL_DESC_DATA_PTR: return DSQL_SUCCESS;
    default: return not_offered(call, id);
  }
  dpi_ipd_set_view(p, v);
  return DSQL_SUCCESS;
}

// The record's own timestamp (kind 2) or timestamp-with-time-zone (kind 3)
// format.
i16 set_format(const dpi_desc_call& call, dpi_ad_rec* a, i32 kind, const void* value, i32 buf_len) {
  const i64 n = text_len(value, buf_len);
  // At most 75 bytes are taken, checked before the copy into the record's text.
  if (n < 0 || n > 75) return bad_text_len(call, n);
  char* text = kind == 2 ? a->dt_fmt_text : a->tz_fmt_text;
  dpi_dtfmt* fmt = kind == 2 ? &a->dt_fmt : &a->tz_fmt;
  if (n != 0) std::memcpy(text, value, static_cast<size_t>(n));
  text[n] = '\0';
  const i32 rc = dpi_parse_dtfmt(text, fmt, '.', kind);
  // The text was already overwritten for parsing, so on failure both the text and the parsed form
  // are cleared, and the record's former format is not restored.
  if (rc < 0) {
    text[0] = '\0';
    dpi_deinit_dtfmt(fmt);
    return dpi_desc_diag(call, rc);
  }
  a->bound = 1;
  return DSQL_SUCCESS;
}

// Changes the record in place, unlike set_ipd. Cases that break mark the record as bound at the
// end, even if only a precision was set; those that return skip that mark.
i16 set_ad(const dpi_desc_call& call, dpi_ad_rec* a, i16 id, void* value, i32 buf_len) {
  const i64 iv = as_int(value);
  dpi_desc_view& v = a->view;
  switch (id) {
    case DSQL_DESC_TYPE:
      v.type = static_cast<i16>(iv);
      if (iv != 50 && iv != 51) {
        v.concise_type = v.type;
        // The record's own copies have to follow the view. For 50 and 51 they wait until the
        // datetime-interval code arrives.
        a->ctype = a->concise_type = v.type;
      }
      break;
    case DSQL_DESC_CONCISE_TYPE: dpi_set_ad_rec_type_info(a, static_cast<i32>(iv)); break;
    case DSQL_DESC_DATETIME_INTERVAL_CODE:
      v.dt_code = static_cast<i16>(iv);
      couple(&v, true);
      a->ctype = a->concise_type = v.concise_type;
      break;
    case DSQL_DESC_PRECISION: v.prec = static_cast<i16>(iv); break;
    case DSQL_DESC_SCALE: v.scale = static_cast<i16>(iv); break;
    case DSQL_DESC_LENGTH: v.length = iv; break;
    // The byte length is also the buffer length, so both are set, as dpi_set_desc_rec_inner does.
    case DSQL_DESC_OCTET_LENGTH: v.octet_len = a->buf_len = iv; break;
    case DSQL_DESC_DATETIME_INTERVAL_PRECISION: v.iv_lead_prec = static_cast<i32>(iv); break;
    case DSQL_DESC_DATA_PTR:
      // Unbinds the column. Returning here matters, because the common end would mark the record
      // as bound again. An APD stores the null pointer instead.
      if (value == nullptr && call.d->kind == DPI_DESC_ARD) {
        dpi_init_ad_rec(call.d, a);
        return DSQL_SUCCESS;
      }
      a->data = value;
      break;
    case DSQL_DESC_INDICATOR_PTR: a->ind = static_cast<i64*>(value); break;
    case DSQL_DESC_OCTET_LENGTH_PTR: a->len = static_cast<i64*>(value); break;
    case DSQL_DESC_CHARSET:
      // The second test refuses values beyond 32 bits, whose low part alone might name a valid
      // encoding: 4294967302 would be cut to 6.
      if (pg_check_encoding(static_cast<i32>(iv)) == 0 || iv != static_cast<i32>(iv))
        return dpi_desc_diag(call, DPI_ERR_INVALID_PARAM_VALUE);
      a->char_set = static_cast<i32>(iv);
      // The conversion context holds its own copy of the character set, as it does of the object
      // descriptor below; a change to one needs the other.
      a->ctx.app_code = static_cast<i32>(iv);
      break;
    case DSQL_DESC_DATETIME_FORMAT: return set_format(call, a, 2, value, buf_len);
    case DSQL_DESC_DATETIME_TZ_FORMAT: return set_format(call, a, 3, value, buf_len);
    case DSQL_DESC_NUM_PREC_RADIX: return DSQL_SUCCESS;
    case DSQL_DESC_OBJ_DESCRIPTOR:
      a->obj_desc = value;
      a->ctx.obj_desc = value;
      break;
    default: return not_offered(call, id);
  }
  a->bound = 1;
  return DSQL_SUCCESS;
}

}  // namespace

// Passes a field through set_header first and then to the setter for the descriptor's kind. An IRD
// is dealt with before that.
i16 dpi_set_desc_field_inner(dhdesc desc, u16 rec, i16 id, void* value, i32 buf_len) {
  dpi_desc_call call{};
  if (const i32 rc = dpi_desc_enter(desc, &call); rc != 0) return static_cast<i16>(rc);
  dpi_desc* d = call.d;
  if (d->kind == DPI_DESC_IRD) {
    // Only the two pointers; the records stay the server's.
    if (id == DSQL_DESC_ARRAY_STATUS_PTR) return d->status_ptr = static_cast<u16*>(value), DSQL_SUCCESS;
    if (id == DSQL_DESC_ROWS_PROCESSED_PTR) return d->processed_ptr = static_cast<u64*>(value), DSQL_SUCCESS;
    return dpi_desc_diag(call, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  }
  if (rec == 0) {
    // These ids are the cases of the switch in set_header, so with record 0 the call always ends
    // there and the record setters never see index 0. An id added to one list belongs in the
    // other. The bookmark itself is set through dpi_set_desc_rec_inner.
    const bool header = id == DSQL_DESC_ARRAY_SIZE || id == DSQL_DESC_ARRAY_STATUS_PTR ||
                        id == DSQL_DESC_BIND_OFFSET_PTR || id == DSQL_DESC_BIND_TYPE || id == DSQL_DESC_COUNT ||
                        id == DSQL_DESC_ROWS_PROCESSED_PTR || id == DSQL_DESC_ALLOC_TYPE;
    if (!header)
      return dpi_desc_diag(call, d->kind == DPI_DESC_IPD ? DPI_ERR_DESC_INDEX : DPI_ERR_INVALID_DESCRIPTOR_FIELD);
  }
  // The setters below index the record directly, so it has to exist first; setting a field of
  // record 5 with a count of 2 asks for a count of 5.
  if (rec > d->count) {
    const i32 rc = dpi_set_desc_count(d, rec);
    if (rc != DPI_SUCCESS) return dpi_desc_diag(call, rc);
  }
  bool handled = false;
  const i16 rc = set_header(call, rec, id, value, &handled);
  if (handled) return rc;
  if (d->kind == DPI_DESC_IPD) return set_ipd(call, dpi_ipd(d, rec), id, value, buf_len);
  return set_ad(call, static_cast<dpi_ad_rec*>(dpi_desc_rec(d, rec)), id, value, buf_len);
}
