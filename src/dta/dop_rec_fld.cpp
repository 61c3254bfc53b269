// Record fields: the bytes of one field value per type code, written from a
// typed value node (checked and unchecked forms), and the field lengths a
// value will take.  Integers and floats are little-endian as in the node;
// ROWID is 12 bytes big-endian; LOBs are locators in record form.
#include <cstring>

#include "calc/qzrd.h"
#include "dta/dop_data.h"
#include "qz/calc.h"
#include "qz/dop.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/time.h"

namespace {

constexpr const char* INNER = "dop_to_rec_fld_inner";
// Length returned when there is no field to measure: a null or marker state, a failed encode, or a
// type code with no form here. It lies apart from 0, which is a real length for an empty string.
constexpr u32 UREC_NONE = 0xFFFF;
constexpr i32 MINUTE_UNIT = 5;

using rowid_form_fn = i32 (*)(void* session);
using rowid_to8_fn = i32 (*)(qzenv* env, const u8* rowid12, u8* out8);

const nstr* as_nstr(const dop_data* n) { return reinterpret_cast<const nstr*>(n); }
// Four-byte values are read at offset 4 of the node and eight-byte ones at offset 8. The copy
// avoids alignment and aliasing trouble. T must match the node's type code, since nothing here
// checks it.
template <class T> T val(const dop_data* n) {
  T v;
  std::memcpy(&v, reinterpret_cast<const u8*>(n) + (sizeof(T) == 8 ? 8 : 4), sizeof v);
  return v;
}

// These states carry no payload, so the two general encoders test them before the value bytes are
// read.
bool no_value(u32 state) { return DOP_IS_NULL(state) || state == DOP_STATE_MIN || state == DOP_STATE_MAX; }

const qztime* dt_of(const dop_data* n) {
  return reinterpret_cast<const qztime*>(reinterpret_cast<const dop_datetime*>(n)->value);
}

// Minutes the session zone lies from the database zone.
i32 session_minus_db() {
  // An unset session zone counts as the database zone, so the difference is 0 and no shift takes
  // place.
  const i32 sess = global_calc_var.time_zone == CALC_TIME_ZONE_UNSET ? global_dta_var.db_time_zone
                                                                     : global_calc_var.time_zone;
  return sess - global_dta_var.db_time_zone;
}

// Bytes then `pad` copies of fill.
u32 put_padded(u8* out, const u8* p, u32 len, u32 pad, u8 fill) {
  // The zero test keeps memcpy from being handed a possibly null pointer for an empty string.
  if (len != 0) std::memcpy(out, p, len);
  if (pad != 0) std::memset(out + len, fill, pad);
  return len + pad;
}

// The unchecked form ignores the declared length, so out must have room for the whole value and,
// for types that keep them, its pending blanks. The checked form holds the value to t->len and
// refuses a longer one without writing.
i32 write_string(const nstr* s, const ntype* t, i32 flag, bool checked, u8* out, u32* len) {
  const u8* p = nstr_bytes(s);
  const u32 L = t->len;
  const u16 code = t->code;
  if (!checked) {
    *len = code == 1 || code == NTYPE_VARBINARY || code == NTYPE_BINARY
               ? put_padded(out, p, s->len, 0, 0)
               : put_padded(out, p, s->len, s->n_blank, ' ');
    return 0;
  }
  if (code == NTYPE_CHAR || code == NTYPE_VARCHAR) {
    if (flag == 0 && L == 0 &&
        ((code == NTYPE_CHAR && t->scale == 0) || (code == NTYPE_VARCHAR && t->scale == NTYPE_SCALE_CHAR_LEN_FIX)))
      return EC_STRING_TRUNCATED;
    // A declared length of 0 that got past the test above means no limit: the value and all its
    // blanks are written.
    if (L == 0) {
      *len = put_padded(out, p, s->len, s->n_blank, ' ');
      return 0;
    }
    // This must come before the subtraction, which is unsigned and would wrap. With L = 10, 4
    // bytes and 3 blanks, CHAR is filled to 10 and VARCHAR ends at 7; with 9 blanks VARCHAR stops
    // at 10.
    if (s->len > L) return EC_STRING_TRUNCATED;
    const u32 room = L - s->len;
    *len = put_padded(out, p, s->len, code == NTYPE_CHAR ? room : (s->n_blank < room ? s->n_blank : room), ' ');
    return 0;
  }
  // The remaining string types drop pending blanks, and BINARY is filled with zero bytes up to L.
  // Length 0 is no exemption here: any non-empty value is then too long.
  if (s->len > L) return EC_STRING_TRUNCATED;
  *len = put_padded(out, p, s->len, code == NTYPE_BINARY ? L - s->len : 0, 0);
  return 0;
}

i32 write_rowid(qzenv* env, const dop_data* n, i32 flag, u8* out, u32* len) {
  u8 bin[12];
  qzrd_to_bin(*reinterpret_cast<const qzrd*>(reinterpret_cast<const dop_rowid*>(n)->value), bin);
  auto form = reinterpret_cast<rowid_form_fn>(global_dta_hook.slot[20]);
  auto to8 = reinterpret_cast<rowid_to8_fn>(global_dta_hook.slot[21]);
  // The 8-byte form needs flag 1, both hooks installed and a 0 answer from the first one.
  // Otherwise the 12-byte form below is written.
  if (flag == 1 && form != nullptr && to8 != nullptr && form(env != nullptr ? env->session : nullptr) == 0) {
    const i32 rc = to8(env, bin, out);
    if (rc < 0) return rc;
    *len = 8;
    return 0;
  }
  std::memcpy(out, bin, 12);
  *len = 12;
  return 0;
}

// Unchecked, a value too wide for the field loses its high bytes: 300 in width 1 is stored as 44.
i32 write_int(i64 v, u32 width, bool checked, u8* out, u32* len) {
  if (checked && ((width == 1 && ntype_is_tint_overflow(v) != 0) || (width == 2 && ntype_is_sint_overflow(v) != 0) ||
                  (width == 4 && ntype_is_lint_overflow(v) != 0)))
    return EC_DATA_OVERFLOW;
  std::memcpy(out, &v, width);  // little-endian: the low bytes
  *len = width;
  return 0;
}

i32 write_dt(qzenv* env, const dop_data* n, const ntype* t, u8* out, u32* len) {
  qztime v = *dt_of(n);
  i32 rc = 0;
  // The shift runs from session time to database time, hence the minus sign. With the session at
  // +480 and the database at +60 it is -420, so 10:00 is stored as 03:00.
  const i32 shift = -session_minus_db();
  if ((t->scale & NTYPE_SCALE_LTZ) != 0 && shift != 0) {
    qztime moved;
    // The result goes to a separate variable so that v keeps the unshifted time if the addition
    // fails. That time is still written and its length set, so callers must look at the return
    // code.
    rc = qztime_add_by_fmt(env, &v, MINUTE_UNIT, shift, &moved);
    if (rc < 0)
      qzerr_stk_push(env, rc, "dop_dt_to_rec_fld", 5);
    else
      v = moved;
  }
  *len = static_cast<u32>(qztime_write_to_rec4(env, &v, static_cast<i16>(t->code), out, 0, 0));
  return rc;
}

// The one encoder: checked (dop_to_rec_fld_inner) or not (dop_to_urec_fld).
i32 encode(qzenv* env, u8* out, const dop_data* n, const ntype* t, i32 flag, bool checked, u32* len) {
  *len = 0;
  // The length starts at 0, so a code that reaches the default branch reports success with nothing
  // written.
  switch (t->code) {
    case 0: case 1: case 2: case 17: case 18:
      return write_string(as_nstr(n), t, flag, checked, out, len);
    case 3: out[0] = val<i32>(n) != 0 ? 1 : 0; *len = 1; return 0;
    case 13: out[0] = static_cast<u8>(val<i32>(n)); *len = 1; return 0;
    case 5: return write_int(val<i32>(n), 1, checked, out, len);
    case 6: return write_int(val<i32>(n), 2, checked, out, len);
    // No range check is needed, as the value comes from a 32-bit read and fits four bytes.
    case 7: case 10: return write_int(val<i32>(n), 4, false, out, len);
    case 8: case 11: std::memcpy(out, reinterpret_cast<const u8*>(n) + 8, 8); *len = 8; return 0;
    case 9: {
      const xdec* x = dop_xdec(reinterpret_cast<const dop_dec*>(n));
      i32 l = 0;
      // The checked form fits the number to the declared precision and scale; the unchecked one
      // writes it as it stands.
      const i32 rc = checked ? xdec_move_to_nrec_fld(env, out, x, t->len, t->scale, &l) : xdec_write_to_rec(env, x, out, &l);
      *len = static_cast<u32>(l);
      return rc;
    }
    case 24: {
      i32 v = 0;
      const i32 rc = xdec_get_dec_int(dop_xdec(reinterpret_cast<const dop_dec*>(n)), t->len, t->scale, &v);
      if (rc < 0) return rc;
      std::memcpy(out, &v, 4);
      *len = 4;
      return 0;
    }
    case 25: {
      i64 v = 0;
      const i32 rc = xdec_get_dec_int64(dop_xdec(reinterpret_cast<const dop_dec*>(n)), t->len, t->scale, &v);
      if (rc < 0) return rc;
      std::memcpy(out, &v, 8);
      *len = 8;
      return 0;
    }
    case 12: case 19: {
      i32 code = 0;
      *len = nstr_lob_to_rec_fld(env, as_nstr(n), out, &code);
      // The unchecked caller can return only a length, so a bad locator is raised here; the
      // checked form hands the code back.
      if (code < 0 && !checked) qz_sys_halt("blob data format invalid", code);
      return code;
    }
    case 14: case 15: case 22: case 23: case 27:
      *len = static_cast<u32>(qztime_write_to_rec4(env, dt_of(n), static_cast<i16>(t->code), out, 0, 0));
      return 0;
    // Unlike the date types above, these can carry the local-zone scale flag and so go through the
    // zone shift.
    case 16: case 26:
      return write_dt(env, n, t, out, len);
    case 20: {
      const interval_ym* v = reinterpret_cast<const interval_ym*>(reinterpret_cast<const dop_ivym*>(n)->value);
      if (checked) {
        const i32 rc = interval_ym_validate(v, t->scale);
        if (rc < 0) return rc;
      }
      qz_interval_ym_write_to_rec(v, out);
      *len = 12;
      return 0;
    }
    case 21: {
      const interval_dt* v = reinterpret_cast<const interval_dt*>(reinterpret_cast<const dop_ivdt*>(n)->value);
      if (checked) {
        const i32 rc = interval_dt_validate(v, t->scale);
        if (rc < 0) return rc;
      }
      qz_interval_dt_write_to_rec(v, out);
      *len = 24;
      return 0;
    }
    case 28: return write_rowid(env, n, checked ? flag : 0, out, len);
    default: return 0;
  }
}

}  // namespace

QZ_API i32 dop_to_rec_fld_inner(qzenv* env, u8* out, const dop_data* node, const ntype* type, u16* out_len, i32 flag) {
  // Success with out_len left untouched: the caller has to recognise null and marker states
  // itself.
  if (no_value(node->state)) return 0;
  u32 len = 0;
  const i32 rc = encode(env, out, node, type, flag, true, &len);
  if (rc < 0) {
    // A LOB failure is returned without an entry on the error stack.
    if (type->code != NTYPE_BLOB && type->code != NTYPE_CLOB) qzerr_stk_push(env, rc, INNER, 5);
    return rc;
  }
  if (out_len != nullptr) *out_len = static_cast<u16>(len);
  return 0;
}

QZ_API u32 dop_to_urec_fld(qzenv* env, u8* out, const dop_data* node, const ntype* type) {
  if (no_value(node->state)) return UREC_NONE;
  u32 len = 0;
  const i32 rc = encode(env, out, node, type, 0, false, &len);
  const u16 c = type->code;
  // Tested after encoding, because type 4 and codes above ROWID come back from the default branch
  // as a successful length 0, which would pass for an empty field.
  if (rc < 0 || c == 4 || c > NTYPE_ROWID) return UREC_NONE;
  return len;
}

// There is no state test here, so the node must hold a value. The length is stored even when the
// shift failed.
QZ_API i32 dop_dt_to_rec_fld(qzenv* env, u8* out, const dop_data* value, const ntype* type, u16* out_len) {
  u32 len = 0;
  const i32 rc = write_dt(env, value, type, out, &len);
  if (out_len != nullptr) *out_len = static_cast<u16>(len);
  return rc;
}

// Copies a LOB locator in its memory form and, unless keep_rowid is set, shortens its rowid from
// 12 bytes to 8. Other types just pass other_len through and leave out alone.
QZ_API i32 dop_to_rec_blob_fld(qzenv* env, u8* out, const dop_data* node, u16 code, i32 keep_memory_form,
                               i32 keep_rowid, u32* out_len, u32 other_len) {
  if (code != NTYPE_BLOB && code != NTYPE_CLOB) {
    *out_len = other_len;
    return 0;
  }
  if (no_value(node->state)) {
    *out_len = 0;
    return 0;
  }
  const nstr* s = as_nstr(node);
  if (s->len < DOP_LOB_MEM_LEN) qz_sys_halt("Invalid LOB data format", EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  u32 mem_len = s->len;
  std::memcpy(out, nstr_bytes(s), mem_len);
  auto to8 = reinterpret_cast<rowid_to8_fn>(global_dta_hook.slot[21]);
  if (keep_rowid == 0 && to8 != nullptr) {
    u8 eight[8];
    const i32 rc = to8(env, out + NSTR_LOB_EXT_ROWID, eight);
    if (rc < 0) return rc;
    u8 tail[8];
    // The tail is saved first because it moves to directly behind the shortened rowid, and the
    // writes below may overlap its old place.
    std::memcpy(tail, out + NSTR_LOB_EXT_TAIL, 8);
    std::memcpy(out + NSTR_LOB_EXT_ROWID, eight, 8);
    std::memcpy(out + NSTR_LOB_EXT_ROWID + 8, tail, 8);
    // In-row data follows the header, so it slides down by the 4 bytes saved; the ranges overlap,
    // hence memmove. A 100-byte locator becomes 96.
    if (out[0] == DOP_LOB_IN_ROW) std::memmove(out + NSTR_LOB_HDR_LEN - 4, out + NSTR_LOB_HDR_LEN, mem_len - NSTR_LOB_HDR_LEN);
    mem_len -= 4;
  }
  *out_len = keep_memory_form != 0 ? mem_len : dop_lob_size_calc_to_rec(out);
  return 0;
}

QZ_API i32 dop_get_rec_len(const dop_data* node, const ntype* type, u16* out_len) {
  *out_len = 0;
  const u16 c = type->code;
  if (DOP_IS_NULL(node->state) || c >= NTYPE_NULL) return 0;
  const nstr* s = as_nstr(node);
  switch (c) {
    case 0: case 1: case 2: case 17: case 18: {
      if (s->len > type->len) return EC_STRING_TRUNCATED;
      // Summed in 64 bits so that a large blank count cannot wrap. For type length 10, 4 bytes and
      // 3 blanks, codes 0 and 17 give 10, code 2 gives 7, and codes 1 and 18 give 4.
      const u64 with_blanks = static_cast<u64>(s->len) + s->n_blank;
      *out_len = static_cast<u16>(c == 0 || c == 17 ? type->len
                                  : c == 2          ? (with_blanks < type->len ? with_blanks : type->len)
                                                    : s->len);
      return 0;
    }
    case 9: *out_len = dop_xdec(reinterpret_cast<const dop_dec*>(node))->len; return 0;
    case 12: case 19: *out_len = static_cast<u16>(s->len); return 0;
    default: {
      const i32 n = dop_data_get_len(node, type);
      *out_len = static_cast<u16>(n < 0 ? 0 : n);
      return 0;
    }
  }
}

QZ_API void dop_to_rec_fld_with_truncate(u8* out, const dop_data* node, const ntype* type, u16* out_len) {
  const u16 c = type->code;
  if (!(c <= 2 || c == 17 || c == 18)) return;
  const nstr* s = as_nstr(node);
  // A value shorter than the field returns with out and out_len untouched. Blanks count for codes
  // up to 2 only: with type length 5, 3 bytes and 4 blanks, code 2 goes on to write 5 bytes while
  // code 18 stops here.
  if (s->len + static_cast<u64>(c <= 2 ? s->n_blank : 0) < type->len) return;
  nstr_copy_out(s, out, type->len);
  *out_len = type->len;
}
