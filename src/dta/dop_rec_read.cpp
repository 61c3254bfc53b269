// Record fields: decoding one field of a stored record into a typed value
// node.  The field bytes come from outside the library's control (stored
// records, fuzzed input): every read stays within the given length and a
// field shorter than its code's width is refused.
#include <cstring>

#include "calc/qzrd.h"
#include "calc/qztime.h"
#include "dta/dop_data.h"
#include "op/nstr.h"
#include "qz/calc.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"

namespace {

// Turns the bytes of one stored field into a node of the type's code. dop_from_rec_fld settles the
// null marker first, then decode picks a form by code: strings and long values go through the
// assign routines with the memory object, while numbers, times, intervals and row ids are written
// into the node at offset 4 or 8 with the state set beside them. Errors travel back as negative
// codes and are pushed on the error stack at the entry point. dop_from_outtext_fld skips the type
// and takes the field as plain bytes.
constexpr const char* NAME = "dop_from_rec_fld";
constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;

nstr* as_nstr(dop_data* n) { return reinterpret_cast<nstr*>(n); }
u8* value_at(dop_data* n, u32 off) { return reinterpret_cast<u8*>(n) + off; }

// Width of the fixed field forms (the two decimal-integer kinds are stored
// as their integers); 0 for the others.
u32 fixed_width(u16 code) {
  // These two codes are answered before dop_fixed_width is asked, because decode_dec copies 4 or 8
  // integer bytes for them.
  if (code == 24) return 4;
  if (code == 25) return 8;
  return dop_fixed_width(code);
}

// An unset session zone falls back to the database zone, so the difference is 0. With session 480
// and database 60 it is 420.
i32 session_minus_db() {
  const i32 sess = global_calc_var.time_zone == CALC_TIME_ZONE_UNSET ? global_dta_var.db_time_zone
                                                                     : global_calc_var.time_zone;
  return sess - global_dta_var.db_time_zone;
}

// One and two byte integers are widened by the caller and share this 4-byte slot; the 0 lets
// decode return the call directly.
i32 set_int(dop_data* n, i32 v) {
  n->state = DOP_STATE_VALUE;
  std::memcpy(value_at(n, 4), &v, 4);
  return 0;
}

i32 decode_string(qzenv* env, rt_memobj* mo, const u8* b, u32 len, dop_data* n, const ntype* t) {
  nstr* s = as_nstr(n);
  i32 rc = t->code == NTYPE_BINARY || t->code == NTYPE_VARBINARY
               ? binary_assign_const_ex_fl(env, mo, s, b, len, __FILE__, __LINE__)
               : nstr_assign_const_ex_fl(env, mo, s, b, len, __FILE__, __LINE__);
  if (rc < 0) return rc;
  // n_blank records how far the value falls short of the declared length: a type length of 10 with
  // 7 stored bytes gives 3.
  if (t->code == NTYPE_VARCHAR2) {
    if (s->len < t->len) s->n_blank = t->len - s->len;
  } else if (t->code == NTYPE_VARCHAR && ntype_is_fix_clen(env, t)) {
    // Here the shortfall is measured against clen through dop_data_get_clen, not against the byte
    // length. A value at or over clen gets 0, so the difference cannot go below zero.
    const u32 k = dop_data_get_clen(nstr_bytes(s), s->len, nullptr);
    s->n_blank = t->clen > k ? t->clen - k : 0;
  }
  return 0;
}

i32 decode_dec(qzenv* env, const u8* b, u32 len, dop_data* n, const ntype* t) {
  xdec* x = dop_xdec(reinterpret_cast<dop_dec*>(n));
  i32 rc;
  if (t->code == NTYPE_DEC) {
    // Stored forms are checked before they are loaded: a damaged field must
    // not become a decimal the arithmetic trusts.
    rc = xdec_validate(b, static_cast<i32>(len));
    if (rc == 0) rc = xdec_move_from_nrec(env, x, b, static_cast<i32>(len));
  } else if (t->code == NTYPE_DEC_INT) {
    i32 v;
    // memcpy is used because the field may start at any address. The integer brings no scale of
    // its own; it comes from the type.
    std::memcpy(&v, b, 4);
    rc = xdec_from_dec_int(x, v, t->scale);
  } else {
    i64 v;
    std::memcpy(&v, b, 8);
    rc = xdec_from_dec_int64(x, v, t->scale);
  }
  // The state is set after this test, so a failed conversion does not mark the node as holding a
  // value.
  if (rc < 0) return rc;
  n->state = DOP_STATE_VALUE;
  return 0;
}

i32 decode(qzenv* env, rt_memobj* mo, const u8* b, u32 len, dop_data* n, const ntype* t) {
  const u16 c = t->code;
  // One test covers the fixed forms below, which read without checking len again. Code 25 with 6
  // bytes is refused since it needs 8; a width of 0 skips the test.
  if (fixed_width(c) != 0 && len < fixed_width(c)) return BAD;
  switch (c) {
    case 0: case 1: case 2: case 17: case 18: case NTYPE_REF:
      return decode_string(env, mo, b, len, n, t);
    case 3: case 13: return set_int(n, b[0]);
    // The cast keeps the sign: byte 0xFF becomes -1 here, but 255 for codes 3 and 13.
    case 5: return set_int(n, static_cast<i8>(b[0]));
    case 6: {
      i16 v;
      std::memcpy(&v, b, 2);
      return set_int(n, v);
    }
    case 7: case 10:
      n->state = DOP_STATE_VALUE;
      std::memcpy(value_at(n, 4), b, 4);
      return 0;
    case 8: case 11:
      n->state = DOP_STATE_VALUE;
      std::memcpy(value_at(n, 8), b, 8);
      return 0;
    case 9: case 24: case 25: return decode_dec(env, b, len, n, t);
    case 12: case 19: {
      const i32 rc = nstr_lob_assign_const_ex_fl(env, mo, as_nstr(n), b, len, __FILE__, __LINE__);
      // A bare -1 is replaced by a proper error code, since the entry point pushes whatever
      // negative value it gets.
      return rc == -1 ? BAD : rc;
    }
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: {
      // The flag in scale counts for codes 16 and 26 alone; for the other time codes the bit is
      // ignored.
      const bool ltz = (c == 16 || c == 26) && (t->scale & NTYPE_SCALE_LTZ) != 0;
      qztime v;
      const i32 rc = qztime_from_rec4_bounded(env, b, len, static_cast<i16>(c), ltz ? 1 : 0,
                                              static_cast<i16>(session_minus_db()), &v);
      if (rc < 0) return rc;
      n->state = DOP_STATE_VALUE;
      std::memcpy(value_at(n, 4), &v, DOP_DATETIME_LEN);
      return 0;
    }
    case 20: {
      // The interval readers take no length, so they depend on the width test at the top of
      // decode.
      const interval_ym v = qz_interval_ym_read_from_rec(b);
      n->state = DOP_STATE_VALUE;
      std::memcpy(value_at(n, 4), &v, sizeof v);
      return 0;
    }
    case 21: {
      const interval_dt v = qz_interval_dt_read_from_rec(b);
      n->state = DOP_STATE_VALUE;
      std::memcpy(value_at(n, 4), &v, sizeof v);
      return 0;
    }
    case 28: {
      const qzrd rd = qzrd_from_bin(b);
      n->state = DOP_STATE_VALUE;
      std::memcpy(value_at(n, 8), &rd, sizeof rd);
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

QZ_API i32 dop_from_rec_fld(qzenv* env, rt_memobj* mo, const u8* bytes, u32 len, dop_data* node, const ntype* type) {
  // Only the low 16 bits are the length: 0x10005 is read as 5. The null marker is compared after
  // this cut.
  len &= 0xFFFFu;
  if (len == DOP_REC_FLD_NULL) {
    // The code is bounded before it indexes the flag array. Flagged types are cleared as strings;
    // the rest just change state.
    if (type->code < 123 && ntype_represent_nstr_flag_arr[type->code] != 0)
      nstr_clear(env, mo, as_nstr(node));
    else
      node->state = DOP_STATE_NULL;
    return 0;
  }
  const i32 rc = decode(env, mo, bytes, len, node, type);
  if (rc < 0) qzerr_stk_push(env, rc, NAME, 5);
  return rc;
}

QZ_API i32 dop_from_outtext_fld(qzenv* env, rt_memobj* mo, const u8* bytes, u32 len, dop_data* node, const ntype*) {
  nstr* s = as_nstr(node);
  if ((len & 0xFFFFu) == DOP_REC_FLD_NULL) {
    nstr_clear(env, mo, s);
    return 0;
  }
  return binary_assign_const_ex_fl(env, mo, s, bytes, len, __FILE__, __LINE__);
}
