// Message, intermediate and text forms of a typed value: message fields
// decoded as untrusted input, the bare value forms the executor keeps in
// its own slots, and short display texts for traces.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/dop_data.h"
#include "qz/dop.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

// Moves one value at a time between a typed node and the shapes it takes elsewhere. dop_from_msg
// settles NULL first and leaves the rest to decode, which checks the length, fills the node and
// then checks what it got. dop_to_imd and dop_from_imd share value_part, so both directions agree
// on which bytes of a fixed node are its value. The state word of a fixed kind does not travel
// with them, which is why NULL has its own entry, dop_null_from_imd. dop_value_to_str reads the
// node without changing it.
constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;

nstr* as_nstr(dop_data* n) { return reinterpret_cast<nstr*>(n); }
const nstr* as_nstr(const dop_data* n) { return reinterpret_cast<const nstr*>(n); }
// The length alone decides where the bytes are: up to NSTR_INLINE_MAX they sit in the node's own
// buf, above that behind data.
const u8* bytes_of(const nstr* s) { return s->len <= NSTR_INLINE_MAX ? s->buf : s->data; }

// The bound is tested first because the code indexes the flag array; a code of 123 or more counts
// as no string.
bool is_string_kind(u16 c) { return c < 123 && ntype_represent_nstr_flag_arr[c] != 0; }

void set_int(dop_data* n, i32 v) {
  reinterpret_cast<dop_int*>(n)->value = v;
  n->state = DOP_STATE_VALUE;
}

// Joins four bytes, lowest first: frac_lo 0x40, 0x42, 0x0F with frac_hi 0 gives 0x0F4240, which is
// 1000000.
u32 frac_of(const qztime& t) {
  return static_cast<u32>(t.frac_lo[0]) | static_cast<u32>(t.frac_lo[1]) << 8 | static_cast<u32>(t.frac_lo[2]) << 16 |
         static_cast<u32>(t.frac_hi) << 24;
}

// The date-time decoded through the record form, then validated.
i32 decode_datetime(qzenv* env, rt_memobj* mo, const u8* b, u32 len, dop_data* n, const ntype* t) {
  // The node is written before the range checks below, so after an error its content must not be
  // used.
  i32 rc = dop_from_rec_fld(env, mo, b, len, n, t);
  if (rc < 0) return rc;
  qztime v;
  std::memcpy(&v, reinterpret_cast<dop_datetime*>(n)->value, sizeof v);
  const u16 c = t->code;
  // A DATE is judged by its calendar fields alone and the TIME kinds by their clock fields alone;
  // the kinds that hold both get the full check.
  if (c == NTYPE_DATE) return qztime_date_validate(env, v.year, v.month, v.day);
  if (c == NTYPE_TIME || c == NTYPE_TIME_TZ)
    rc = qztime_time_validate(v.hour, v.minute, v.second, static_cast<i32>(frac_of(v)));
  else
    rc = qztime_datetime_validate(env, v);
  if (rc < 0) return rc;
  if (c == NTYPE_TIME_TZ || c == NTYPE_DATETIME_TZ || c == NTYPE_DATETIME2_TZ) {
    // 840 passes, 841 is refused, and 1000 is the one value accepted outside the range.
    if (!((v.tz >= -779 && v.tz <= 840) || v.tz == 1000)) {
      qzerr_stk_push(env, EC_TIME_ZONE_OUT_OF_RANGE, "dop_from_msg", 0);
      return EC_TIME_ZONE_OUT_OF_RANGE;
    }
  }
  return 0;
}

i32 decode(qzenv* env, rt_memobj* mo, const u8* b, u32 len, dop_data* n, const ntype* t) {
  const u16 c = t->code;
  const u32 w = dop_fixed_width(c);
  // The cases below read 1, 4 or 8 bytes without looking at len again, so a fixed-width kind must
  // match exactly: a 4-byte kind sent with 3 bytes stops here. Kinds of width 0 check their own
  // length.
  if (w != 0 && len != w) return BAD;
  nstr* s = as_nstr(n);
  switch (c) {
    case 0:
      // Here a declared length of 0 means no limit. For codes 1, 2, 17 and 18 further down it is a
      // real limit, so with it one byte is already too long.
      if (t->len != 0 && len > t->len) return EC_STRING_TRUNCATED;
      return nstr_assign_const_ex_fl(env, mo, s, b, len, __FILE__, __LINE__);
    case NTYPE_REF: return nstr_assign_const_ex_fl(env, mo, s, b, len, __FILE__, __LINE__);
    case 1:
    case 2:
    case 17:
    case 18:
      if (len > t->len) return EC_STRING_TRUNCATED;
      return dop_from_rec_fld(env, mo, b, len, n, t);
    case 12:
    case 19:
      // An empty LOB is assigned as zero bytes and does not go through the record decoder.
      if (len == 0) return nblob_assign_const(env, mo, s, b, 0);
      return dop_from_rec_fld(env, mo, b, len, n, t);
    // The byte is widened without a sign, so 0xFF becomes 255; for codes 5 and 13 below the same
    // byte becomes -1.
    case 3: set_int(n, b[0]); return 0;
    case 5:
    case 13: set_int(n, static_cast<i8>(b[0])); return 0;
    case 6:
    case 7:
    case 8:
    case 20:
    case 21:
    case 28: {
      i32 rc = dop_from_rec_fld(env, mo, b, len, n, t);
      if (rc < 0) return rc;
      // The intervals get a range check once they are in the node; for the integers and the ROWID
      // the exact width and the record decoder are enough.
      if (c == 20) return interval_ym_validate(reinterpret_cast<const interval_ym*>(
                                                   reinterpret_cast<dop_ivym*>(n)->value),
                                               QZ_IV_OWN_TYPE);
      if (c == 21) return interval_dt_validate(reinterpret_cast<const interval_dt*>(
                                                   reinterpret_cast<dop_ivdt*>(n)->value),
                                               QZ_IV_OWN_TYPE);
      return 0;
    }
    case 9:
    case 24:
    case 25: {
      xdec* x = dop_xdec(reinterpret_cast<dop_dec*>(n));
      // The order matters: the stored bytes are validated before they are moved into the node, and
      // the result is then fitted to the declared length and scale. Each step runs only if the one
      // before gave 0, and the state becomes a value only after the last.
      i32 rc = xdec_validate(b, static_cast<i32>(len));
      if (rc == 0) rc = xdec_move_from_nrec(env, x, b, static_cast<i32>(len));
      if (rc == 0) rc = xdec_format(env, x, t->len, t->scale);
      if (rc < 0) {
        qzerr_stk_push(env, rc, "dop_from_msg", 0);
        return rc;
      }
      n->state = DOP_STATE_VALUE;
      return 0;
    }
    case 10:
    case 11: {
      double v;
      if (c == 10) {
        float f;
        std::memcpy(&f, b, 4);
        // Widened to double so that both kinds share the overflow test below; the node keeps the
        // 4-byte value.
        v = f;
        reinterpret_cast<dop_float*>(n)->value = f;
      } else {
        std::memcpy(&v, b, 8);
        reinterpret_cast<dop_double*>(n)->value = v;
      }
      n->state = DOP_STATE_VALUE;
      // NaN and overflow are refused only in float mode 0; in other modes they are stored as they
      // came. The node is already filled at this point, so the return code decides whether it may
      // be read.
      if (dta_var_get_float_mode(env) == 0 && (std::isnan(v) || ntype_is_double_overflow(v))) {
        qzerr_stk_push(env, EC_DATA_OVERFLOW, "dop_from_msg", 0);
        return EC_DATA_OVERFLOW;
      }
      return 0;
    }
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27: return decode_datetime(env, mo, b, len, n, t);
    default:
      qzerr_stk_push(env, EC_INVALID_DATA_TYPE, "dop_from_msg", 0);
      return EC_INVALID_DATA_TYPE;
  }
}

// Makes an empty NULL string without releasing anything. Use it only on a node that owns no bytes,
// since the old data pointer is simply overwritten.
void empty_nstr(nstr* s) {
  s->state = DOP_STATE_NULL;
  s->len = 0;
  s->n_blank = 0;
  s->data = s->buf;
  s->memobj = nullptr;
}

// Offset and size of the value part of a node with a fixed intermediate form.
bool value_part(u16 code, u32* off, u32* size) {
  // The small integers take 4 bytes here, not their 1 or 2 message bytes, because the node holds
  // them widened. When the result is false, off and size are left unset.
  switch (code) {
    case 3: case 5: case 6: case 7: case 10: case 13: *off = 4; *size = 4; return true;
    case 8: case 11: *off = 8; *size = 8; return true;
    case 9: case 24: case 25: *off = 4; *size = 30; return true;
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: *off = 4; *size = 13; return true;
    case 20: *off = 4; *size = 12; return true;
    case 21: *off = 4; *size = 24; return true;
    case 28: *off = 8; *size = 16; return true;
    default: return false;
  }
}

i32 internal_error(qzenv* env, const char* fn, i32 line) {
  elog_report_ex(4, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", fn, line);
  qzerr_stk_push(env, BAD, fn, 0);
  return BAD;
}

}  // namespace

QZ_API i32 dop_from_msg(qzenv* env, rt_memobj* mo, const u8* bytes, u32 len, dop_data* node, const ntype* type,
                        i32 empty_is_null) {
  const u16 c = type->code;
  // An empty field turns into NULL only on the caller's request and only for codes up to
  // NTYPE_VARCHAR; an empty binary or LOB stays a value.
  if ((len & 0xFFFFu) == DOP_REC_FLD_NULL || (len == 0 && empty_is_null && c <= NTYPE_VARCHAR)) {
    // A string node may own bytes from an earlier value, so it is cleared through nstr_clear; a
    // fixed node needs just its state changed.
    if (is_string_kind(c))
      nstr_clear(env, mo, as_nstr(node));
    else
      node->state = DOP_STATE_NULL;
    return 0;
  }
  return decode(env, mo, bytes, len, node, type);
}

QZ_API i32 dop_to_imd(qzenv* env, rt_memobj* mo, const dop_data* node, u16 code, void* imd) {
  if (is_string_kind(code)) {
    i32 rc = nstr_assign_fl(env, mo, static_cast<nstr*>(imd), as_nstr(node), __FILE__, __LINE__);
    if (rc < 0) qzerr_stk_push(env, rc, "dop_to_imd", 0);
    return rc;
  }
  u32 off, size;
  // The bytes are copied whatever the state says, so the caller has to remember NULL itself. A
  // code without a fixed form copies nothing and still returns 0, whereas dop_from_imd reports it
  // as an error.
  if (value_part(code, &off, &size)) std::memcpy(imd, reinterpret_cast<const u8*>(node) + off, size);
  return 0;
}

QZ_API i32 dop_from_imd(qzenv* env, rt_memobj* mo, dop_data* node, u16 code, const void* imd) {
  if (is_string_kind(code)) {
    nstr* s = as_nstr(node);
    // The node is taken as raw memory: it is reset first so that the assignment finds a proper
    // empty string.
    empty_nstr(s);
    i32 rc = nstr_assign_fl(env, mo, s, static_cast<const nstr*>(imd), __FILE__, __LINE__);
    if (rc < 0) qzerr_stk_push(env, rc, "dop_from_imd", 0);
    return rc;
  }
  u32 off, size;
  if (!value_part(code, &off, &size)) return internal_error(env, "dop_from_imd", __LINE__);
  // The bare form has no state, so what comes back is always marked a value.
  node->state = DOP_STATE_VALUE;
  std::memcpy(reinterpret_cast<u8*>(node) + off, imd, size);
  return 0;
}

QZ_API i32 dop_null_from_imd(qzenv* env, void*, dop_data* node, u16 code) {
  if (is_string_kind(code)) {
    empty_nstr(as_nstr(node));
    return 0;
  }
  if (code == NTYPE_ROWID) {
    node->state = DOP_STATE_NULL;
    // A NULL ROWID also gets the undefined row address, so its value bytes are set as well as its
    // state.
    qzrd rd = qzrd_undef_create();
    std::memcpy(reinterpret_cast<dop_rowid*>(node)->value, &rd, sizeof rd);
    return 0;
  }
  if (code == 3 || (code >= 5 && code <= 11) || (code >= 13 && code <= 16) || (code >= 20 && code <= 27)) {
    node->state = DOP_STATE_NULL;
    return 0;
  }
  return internal_error(env, "dop_null_from_imd", __LINE__);
}

QZ_API i32 dop_value_to_str(qzenv* env, u16 code, const dop_data* node, char* buf, u32 buf_len) {
  if (!buf || buf_len == 0) return 0;
  // These codes return 0 and leave buf untouched, so a caller that prints it must have filled it
  // beforehand.
  if (code == 4 || code >= 29) return 0;
  if (DOP_IS_NULL(node->state)) {
    std::snprintf(buf, buf_len, "NULL");
    return 0;
  }
  i32 rc = 0;
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 19: {
      const nstr* s = as_nstr(node);
      // Up to 128 bytes are shown whole. A string of 200 bytes gives its first 125 and two dots,
      // 127 characters, and snprintf cuts further if buf is smaller.
      if (s->len <= 128)
        std::snprintf(buf, buf_len, "%.*s", static_cast<int>(s->len), reinterpret_cast<const char*>(bytes_of(s)));
      else
        std::snprintf(buf, buf_len, "%.*s..", 125, reinterpret_cast<const char*>(bytes_of(s)));
      break;
    }
    case 3:
    case 5:
    case 6:
    case 7:
    case 13: std::snprintf(buf, buf_len, "%d", reinterpret_cast<const dop_int*>(node)->value); break;
    case 8:
      std::snprintf(buf, buf_len, "%lld", static_cast<long long>(reinterpret_cast<const dop_int64*>(node)->value));
      break;
    case 10:
      std::snprintf(buf, buf_len, "%1.7E", static_cast<double>(reinterpret_cast<const dop_float*>(node)->value));
      break;
    case 11: std::snprintf(buf, buf_len, "%1.15E", reinterpret_cast<const dop_double*>(node)->value); break;
    case 9:
    case 24:
    case 25: {
      i32 n = 0;
      rc = xdec_to_char2(dop_xdec(reinterpret_cast<const dop_dec*>(node)), buf, static_cast<i32>(buf_len) - 1, &n);
      break;
    }
    case 12:
    case 17:
    case 18: {
      const nstr* s = as_nstr(node);
      u32 n = s->len < 48 ? s->len : 48;
      // At most 48 bytes are shown, which is 96 hex digits; the array has three characters more
      // than that.
      char hex[2 * 48 + 3];
      rc = nbin_to_char_ex(bytes_of(s), n, hex, sizeof hex, 1);
      if (rc >= 0) {
        // A result of 0 or more is success here, so it is brought to the 0 this function returns.
        rc = 0;
        std::snprintf(buf, buf_len, "%s", hex);
      }
      break;
    }
    case 20:
    case 21: {
      char text[QZ_IV_TEXT_SIZE] = {0};
      if (code == 20)
        qz_interval_ym_to_char(reinterpret_cast<const interval_ym*>(reinterpret_cast<const dop_ivym*>(node)->value),
                               text, 0);
      else
        qz_interval_dt_to_char(reinterpret_cast<const interval_dt*>(reinterpret_cast<const dop_ivdt*>(node)->value),
                               text, 0);
      std::snprintf(buf, buf_len, "%s", text);
      break;
    }
    case 28: {
      qzrd rd;
      std::memcpy(&rd, reinterpret_cast<const dop_rowid*>(node)->value, sizeof rd);
      char text[24];
      // Exactly 18 characters make a good ROWID text, and the precision in the format keeps
      // printing within them even without a terminator.
      if (qzrd_base64_from_qzrd(rd, text, sizeof text) == 18)
        std::snprintf(buf, buf_len, "%.18s", text);
      else
        std::snprintf(buf, buf_len, "ROWID data error");
      break;
    }
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27: {
      char text[QZ_DT_TEXT_SIZE] = {0};
      rc = qztime_to_char(env, reinterpret_cast<const qztime*>(reinterpret_cast<const dop_datetime*>(node)->value),
                          code, -1, text);
      if (rc == 0) std::snprintf(buf, buf_len, "%s", text);
      break;
    }
    default: break;
  }
  if (rc < 0) qzerr_stk_push(env, rc, "dop_value_to_str", 0);
  return rc < 0 ? rc : 0;
}
