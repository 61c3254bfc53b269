// Casts between types: one routine per target code, each switching on the
// source code, the dispatcher that prepares the target, and the table-free
// cast among the numeric kinds.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qz/xdec.h"

namespace {

constexpr u32 TEXT_MAX = 400;  // room for the longest text of a non-string, non-binary value

// Relies on the text codes being the lowest ones, from 0 up to NTYPE_VARCHAR.
bool is_char(u16 c) { return c <= NTYPE_VARCHAR; }
// The codes whose value sits in a dop_int, so get_i32 and put_i32 fit them. Code 8 is left out
// because it uses the 64-bit node.
bool int_held(u16 c) { return c == 3 || c == 5 || c == 6 || c == 7 || c == 13; }

const nstr* as_nstr(const dop_data* d) { return reinterpret_cast<const nstr*>(d); }
nstr* as_nstr(dop_data* d) { return reinterpret_cast<nstr*>(d); }
// Short contents are read from buf whatever data points to, so a node that was copied flat still
// yields its own bytes. Length alone decides which of the two is used.
const u8* nstr_bytes(const nstr* s) { return s->len <= NSTR_INLINE_MAX ? s->buf : s->data; }
const char* text_of(const dop_data* d) { return reinterpret_cast<const char*>(nstr_bytes(as_nstr(d))); }
u32 len_of(const dop_data* d) { return as_nstr(d)->len; }

// These accessors only reinterpret the node and check nothing. The caller must have matched the
// type code to the layout first, or it reads another type's bytes.
i32 get_i32(const dop_data* d) { return reinterpret_cast<const dop_int*>(d)->value; }
i64 get_i64(const dop_data* d) { return reinterpret_cast<const dop_int64*>(d)->value; }
float get_f32(const dop_data* d) { return reinterpret_cast<const dop_float*>(d)->value; }
double get_f64(const dop_data* d) { return reinterpret_cast<const dop_double*>(d)->value; }
const xdec* get_dec(const dop_data* d) { return reinterpret_cast<const xdec*>(reinterpret_cast<const dop_dec*>(d)->value); }
const qztime* get_time(const dop_data* d) {
  return reinterpret_cast<const qztime*>(reinterpret_cast<const dop_datetime*>(d)->value);
}

void put_i32(dop_data* d, i32 v) { reinterpret_cast<dop_int*>(d)->value = v; }
void put_i64(dop_data* d, i64 v) { reinterpret_cast<dop_int64*>(d)->value = v; }
void put_f32(dop_data* d, float v) { reinterpret_cast<dop_float*>(d)->value = v; }
void put_f64(dop_data* d, double v) { reinterpret_cast<dop_double*>(d)->value = v; }
xdec* put_dec(dop_data* d) { return reinterpret_cast<xdec*>(reinterpret_cast<dop_dec*>(d)->value); }
qztime* put_time(dop_data* d) { return reinterpret_cast<qztime*>(reinterpret_cast<dop_datetime*>(d)->value); }

// Pushes only negative codes and hands every code back, so a call's result can be wrapped
// directly: 0 passes through silently, and so does a positive code such as 109.
i32 fail(qzenv* env, i32 rc, const char* fn) {
  if (rc < 0) qzerr_stk_push(env, rc, fn, 0);
  return rc;
}

// A floating value rounded toward zero into 32 (or 64) bits, saturating;
// NaN has no integer value.
i32 trunc32(double v, i64* out) {
  if (std::isnan(v)) return EC_DATA_OVERFLOW;
  // The limits are tested before the conversion because casting an out-of-range double to an
  // integer is undefined in C++. So -3.7 becomes -3, and 3e9 becomes 2147483647.
  if (v >= 2147483647.0)
    *out = 2147483647;
  else if (v <= -2147483648.0)
    *out = -2147483647 - 1;
  else
    *out = static_cast<i64>(v);
  return 0;
}
i32 trunc64(double v, i64* out) {
  if (std::isnan(v)) return EC_DATA_OVERFLOW;
  // As a double this limit rounds up to 2^63, the first value that does not fit, so the comparison
  // catches everything too large before the cast.
  if (v >= 9223372036854775807.0)
    *out = INT64_MAX;
  else if (v <= -9223372036854775808.0)
    *out = INT64_MIN;
  else
    *out = static_cast<i64>(v);
  return 0;
}

bool is_float_code(u16 c) { return c == NTYPE_REAL || c == NTYPE_DOUBLE; }
// Meant for sources that passed is_float_code; with another code it would read the node as a
// double.
double float_of(u16 c, const dop_data* d) { return c == NTYPE_REAL ? get_f32(d) : get_f64(d); }

// Text to a 64-bit integer: 0, or the parser's failure.
i32 text_to_i64(qzenv* env, const dop_data* src, i64* out) {
  i32 code = 0;
  *out = nstr_to_lint64(env, text_of(src), len_of(src), &code);
  // The parser's 109 is positive but counts as failure here and gets the general code. Other
  // positive results are accepted along with 0.
  return code < 0 || code == 109 ? (code < 0 ? code : EC_UNSUPPORTED_SQL_TYPE) : 0;
}

// The integer value of a source for the small integer targets; 1 when the
// source kind is not one of `accepted`.
i32 small_int_source(qzenv* env, u16 sc, const dop_data* src, i64* v, const char* fn, bool text_pushes_parser) {
  if (is_char(sc)) {
    i32 code = 0;
    *v = nstr_to_lint64(env, text_of(src), len_of(src), &code);
    if (code < 0 || code == 109) {
      // With the flag set, a negative parser code goes onto the stack ahead of the general one.
      // The tinyint and smallint casts ask for this; the int cast does not.
      if (text_pushes_parser && code < 0) qzerr_stk_push(env, code, fn, 0);
      return fail(env, EC_UNSUPPORTED_SQL_TYPE, fn);
    }
    return 0;
  }
  if (int_held(sc)) {
    *v = get_i32(src);
    return 0;
  }
  if (sc == NTYPE_BIGINT) {
    *v = get_i64(src);
    return 0;
  }
  if (sc == NTYPE_DEC) {
    i32 i = 0;
    i32 rc = xdec_get_int(get_dec(src), &i);
    if (rc) return fail(env, rc, fn);
    *v = i;
    return 0;
  }
  // The fraction is dropped before the caller's range check, so 3.9 is judged as 3. NaN is the
  // only floating value refused at this point.
  if (is_float_code(sc)) return fail(env, trunc32(float_of(sc, src), v), fn);
  // The callers screen the code with rejects first, and the kinds they let through are all handled
  // above.
  return 1;
}

// above is the highest source code allowed, and codes lists the gaps below it. With {3, 4, 6, 12}
// and 13, source 7 passes while 6 and 14 are refused.
bool rejects(u16 sc, std::initializer_list<u16> codes, u16 above) {
  if (sc > above) return true;
  for (u16 c : codes)
    if (c == sc) return true;
  return false;
}

// Text of a non-string source for the string targets into buf (TEXT_MAX
// bytes), or a binary source's hexadecimal text into a buffer from mo.
i32 value_text(qzenv* env, rt_memobj* mo, const ntype* st, const dop_data* src, char* buf, const char** text,
               u32* len, char** owned, const char* fn) {
  // *owned can be set even when a later step fails, so the caller has to free it whatever the
  // result. For non-binary sources it stays null and *text points into buf.
  u16 sc = st->code;
  *text = buf;
  *owned = nullptr;
  int n = -1;
  switch (sc) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 13: n = std::snprintf(buf, TEXT_MAX, "%d", get_i32(src)); break;
    case 8: n = std::snprintf(buf, TEXT_MAX, "%lld", static_cast<long long>(get_i64(src))); break;
    case 9: {
      i32 out = 0;
      i32 rc = xdec_to_char2(get_dec(src), buf, 128, &out);
      if (rc) return fail(env, rc, fn);
      n = out;
      break;
    }
    // Even the largest double fits: a sign, 309 digits, the point and 6 decimals make 317
    // characters, below TEXT_MAX.
    case 10: n = std::snprintf(buf, TEXT_MAX, "%f", static_cast<double>(get_f32(src))); break;
    case 11: n = std::snprintf(buf, TEXT_MAX, "%lf", get_f64(src)); break;
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27: {
      // Set to an empty string first, so the strlen below has a terminated text to measure. The
      // source type's scale, not the target's, is passed on for the fraction.
      buf[0] = '\0';
      i32 rc = qztime_to_char(env, get_time(src), sc, st->scale, buf);
      if (rc) return fail(env, rc, fn);
      n = static_cast<int>(std::strlen(buf));
      break;
    }
    case 17:
    case 18: {
      const nstr* s = as_nstr(src);
      // Keeps the buffer small: 16383 bytes need 2 * 16383 + 1 = 32767 bytes with the terminator.
      if (s->len > 16383) return fail(env, EC_FAIL_TO_CAST_STRING, fn);
      u32 cap = 2 * s->len + 1;
      *owned = static_cast<char*>(nstr_data_alloc_ex(env, mo, cap, __FILE__, __LINE__));
      if (!*owned) return fail(env, EC_OUT_OF_MEMORY, fn);
      i32 rc = nbin_to_char_ex(nstr_bytes(s), s->len, *owned, cap, 0);
      if (rc < 0) return fail(env, rc, fn);
      *text = *owned;
      // Each byte gives exactly two digits, so the length is computed rather than measured.
      n = static_cast<int>(2 * s->len);
      break;
    }
    case 20:
    case 21: {
      char iv[QZ_IV_TEXT_SIZE] = {0};
      i32 ok = sc == 20 ? qz_interval_ym_to_char(reinterpret_cast<const interval_ym*>(
                                                     reinterpret_cast<const dop_ivym*>(src)->value),
                                                 iv, 0)
                        : qz_interval_dt_to_char(reinterpret_cast<const interval_dt*>(
                                                     reinterpret_cast<const dop_ivdt*>(src)->value),
                                                 iv, 0);
      // These formatters report success as 1, not 0, and an empty result is treated as a failure
      // too.
      if (ok != 1 || !iv[0]) return fail(env, EC_UNSUPPORTED_SQL_TYPE, fn);
      n = std::snprintf(buf, TEXT_MAX, "%s", iv);
      break;
    }
    case 28: {
      qzrd rd;
      std::memcpy(&rd, reinterpret_cast<const dop_rowid*>(src)->value, sizeof rd);
      i32 rc = qzrd_base64_from_qzrd(rd, buf, TEXT_MAX);
      // The converter returns the length written, and a row id's text is exactly 18 characters, so
      // another number means failure.
      if (rc != 18) return fail(env, EC_INVALID_ROWID, fn);
      n = 18;
      break;
    }
    default: return fail(env, EC_UNSUPPORTED_SQL_TYPE, fn);
  }
  if (n < 0) return fail(env, EC_UNSUPPORTED_SQL_TYPE, fn);
  // snprintf returns the length it wanted to write, so a value at or above TEXT_MAX means the text
  // was cut. Binary sources are exempt because they use their own larger buffer.
  if (static_cast<u32>(n) >= TEXT_MAX && sc != 17 && sc != 18) return fail(env, EC_FAIL_TO_CAST_STRING, fn);
  *len = static_cast<u32>(n);
  return 0;
}

// Hexadecimal text of a string source into bytes from mo: 0 with the bytes
// (free *owned afterwards), or the parser's code.
i32 hex_source(qzenv* env, rt_memobj* mo, const dop_data* src, u8** owned, const u8** bytes, u32* n) {
  const char* text = text_of(src);
  u32 len = len_of(src);
  // Tells the parser whether to expect a leading 0x or 0X. The length test comes first, so a
  // shorter text is not read past its end.
  i32 prefix = len >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // Four bytes for the count the parser stores in front, one byte for each pair of digits, and one
  // spare for an odd digit: "0x1A2" has 5 characters and gets 4 + 2 + 1 = 7.
  u32 cap = 4 + len / 2 + 1;
  *owned = static_cast<u8*>(nstr_data_alloc_ex(env, mo, cap, __FILE__, __LINE__));
  if (!*owned) return EC_OUT_OF_MEMORY;
  i32 rc = nbin_from_char_ex(text, len, *owned, cap, prefix);
  // The buffer stays in *owned on this path, so the caller still has to free it; *bytes and *n are
  // left as they were.
  if (rc < 0) return rc;
  u32 count = 0;
  // Copied with memcpy because the count lies in a plain byte buffer. The data proper starts right
  // after these four bytes.
  std::memcpy(&count, *owned, 4);
  // Here 109 is not a failure: the result is simply zero bytes.
  if (rc == 109) count = 0;
  *bytes = *owned + 4;
  *n = count;
  return 0;
}

// The low-order min(S, D) bytes of an integer's two's complement, big-endian.
i32 bin_from_int_low(i64 v, u32 s_len, u32 d_len, u8* out, u32* n) {
  // The output array of the caller has 8 bytes, so a longer source length has to be stopped here.
  if (s_len > 8) return EC_DATA_OVERFLOW;
  u32 k = s_len < d_len ? s_len : d_len;
  // Fills from the end so the highest byte comes first. For 258 with a source length of 4, a
  // target length of 2 gives 01 02, and one of 8 gives 00 00 01 02, with no padding to the target
  // length.
  for (u32 i = 0; i < k; ++i) out[k - 1 - i] = static_cast<u8>(static_cast<u64>(v) >> (8 * i));
  *n = k;
  return 0;
}

// The common body of the date, time and datetime casts. They differ in parse_code, which tells the
// text parser what to expect, and in from_long, which turns an integer into the matching value.
i32 datetime_target(qzenv* env, const ntype* st, const dop_data* src, dop_data* dst, u16 parse_code,
                    i32 (*from_long)(qzenv*, i64, qztime*), const char* fn) {
  u16 sc = st->code;
  if (is_char(sc)) {
    u32 prec = 0;
    u32 len = len_of(src);
    if (len > NSTR_INLINE_MAX) len &= 0xFFFFu;
    i32 rc = qztime_from_char_ex2(env, text_of(src), len, parse_code, put_time(dst), &prec);
    // A positive parser result is accepted and reported as 0; the precision it returns in prec is
    // not used.
    return rc < 0 ? fail(env, rc, fn) : 0;
  }
  // A bit is stored like the other small integers but is not accepted as a date-time, so it falls
  // through to the type error.
  if (int_held(sc) && sc != NTYPE_BIT) return fail(env, from_long(env, get_i32(src), put_time(dst)), fn);
  if (sc == NTYPE_BIGINT) return fail(env, from_long(env, get_i64(src), put_time(dst)), fn);
  return fail(env, EC_INVALID_DATA_TYPE, fn);
}

i32 float_mode(qzenv* env) { return ini_get_value2(env, INI_FLOAT_MODE); }

}  // namespace

// Text goes over with its blank count, while other kinds are first turned into text by value_text.
// Nothing is cut to fit: a result longer than the target's length is an error.
QZ_API i32 dop_data_cast_str(qzenv* env, rt_memobj* mo, const ntype* st, const ntype* dt, const dop_data* src,
                             dop_data* dst) {
  static const char FN[] = "dop_data_cast_str";
  u16 sc = st->code;
  nstr* d = as_nstr(dst);
  if (is_char(sc)) {
    const nstr* s = as_nstr(src);
    // Pending blanks count toward the limit: 3 characters and 2 blanks need a target length of at
    // least 5. The sum is taken in 64 bits so that it cannot wrap around.
    if (static_cast<u64>(s->len) + s->n_blank > dt->len) return fail(env, EC_FAIL_TO_CAST_STRING, FN);
    return fail(env, nstr_assign_const_ex2_no_clear_fl(env, mo, d, nstr_bytes(s), s->len, s->n_blank, __FILE__, __LINE__),
                FN);
  }
  // Refused before value_text runs, so its own default case is only a second guard for these
  // codes.
  if (sc == 4 || sc == 12 || sc == 19 || sc == 24 || sc == 25 || sc > 28) return fail(env, EC_UNSUPPORTED_SQL_TYPE, FN);
  char buf[TEXT_MAX];
  const char* text;
  char* owned;
  u32 len = 0;
  i32 rc = value_text(env, mo, st, src, buf, &text, &len, &owned, FN);
  if (rc == 0) {
    if (len > dt->len)
      rc = fail(env, EC_FAIL_TO_CAST_STRING, FN);
    else
      rc = fail(env, nstr_assign_const_ex_fl(env, mo, d, reinterpret_cast<const u8*>(text), len, __FILE__, __LINE__),
                FN);
  }
  // Runs after success and failure alike, and only once the assignment has finished with the text,
  // since text may point into this buffer.
  if (owned) nstr_data_free(env, mo, owned);
  return rc;
}

// Follows the same path as the string cast, but the target type is unused, so no length limit is
// applied here.
QZ_API i32 dop_data_cast_clob(qzenv* env, rt_memobj* mo, const ntype* st, const ntype*, const dop_data* src,
                              dop_data* dst) {
  static const char FN[] = "dop_data_cast_clob";
  u16 sc = st->code;
  nstr* d = as_nstr(dst);
  if (is_char(sc)) {
    const nstr* s = as_nstr(src);
    return fail(env, nblob_assign_const_with_blank_fl(env, mo, d, nstr_bytes(s), s->len, s->n_blank, __FILE__, __LINE__),
                FN);
  }
  if (sc == 4 || sc == 12 || sc == 19 || sc == 24 || sc == 25 || sc > 28) return fail(env, EC_UNSUPPORTED_SQL_TYPE, FN);
  char buf[TEXT_MAX];
  const char* text;
  char* owned;
  u32 len = 0;
  i32 rc = value_text(env, mo, st, src, buf, &text, &len, &owned, FN);
  if (rc == 0) rc = fail(env, nblob_assign_const(env, mo, d, reinterpret_cast<const u8*>(text), len), FN);
  if (owned) nstr_data_free(env, mo, owned);
  return rc;
}

// Returns its codes without pushing them, unlike its neighbours; when called through
// dop_data_cast_ex, that function records the error.
QZ_API i32 dop_data_cast_bit(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                             dop_data* dst) {
  u16 sc = st->code;
  if (is_char(sc)) {
    i64 v = 0;
    if (text_to_i64(env, src, &v)) return EC_UNSUPPORTED_SQL_TYPE;
    // Text must parse to exactly 0 or 1. Integers are treated differently below, where any nonzero
    // value becomes 1: the text '2' fails, but the integer 2 gives 1.
    if (v != 0 && v != 1) return EC_DATA_OVERFLOW;
    put_i32(dst, static_cast<i32>(v));
    return 0;
  }
  if (sc == 5 || sc == 6 || sc == 7 || sc == 13) {
    put_i32(dst, get_i32(src) != 0);
    return 0;
  }
  if (sc == NTYPE_BIGINT) {
    put_i32(dst, get_i64(src) != 0);
    return 0;
  }
  return EC_INVALID_DATA_TYPE;
}

QZ_API i32 dop_data_cast_tinyint(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                                 dop_data* dst) {
  static const char FN[] = "dop_data_cast_tinyint";
  u16 sc = st->code;
  // After this test only text, codes 6 to 8, decimal and the two floating kinds remain.
  if (rejects(sc, {3, 4, 5, 12, 13}, 11)) return fail(env, EC_INVALID_DATA_TYPE, FN);
  i64 v = 0;
  i32 rc = small_int_source(env, sc, src, &v, FN, true);
  if (rc) return rc;
  // The check works on the 64-bit value, before the narrowing below could hide an overflow.
  if (ntype_is_tint_overflow(v)) return fail(env, EC_DATA_OVERFLOW, FN);
  put_i32(dst, static_cast<i32>(v));
  return 0;
}

QZ_API i32 dop_data_cast_smallint(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                                  dop_data* dst) {
  static const char FN[] = "dop_data_cast_smallint";
  u16 sc = st->code;
  // Unlike the tinyint cast, this one lets code 13 through, hence the higher bound.
  if (rejects(sc, {3, 4, 6, 12}, 13)) return fail(env, EC_INVALID_DATA_TYPE, FN);
  i64 v = 0;
  i32 rc = small_int_source(env, sc, src, &v, FN, true);
  if (rc) return rc;
  if (ntype_is_sint_overflow(v)) return fail(env, EC_DATA_OVERFLOW, FN);
  put_i32(dst, static_cast<i32>(v));
  return 0;
}

QZ_API i32 dop_data_cast_int(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                             dop_data* dst) {
  static const char FN[] = "dop_data_cast_int";
  u16 sc = st->code;
  if (rejects(sc, {3, 4, 7, 12}, 13)) return fail(env, EC_INVALID_DATA_TYPE, FN);
  i64 v = 0;
  i32 rc = small_int_source(env, sc, src, &v, FN, false);
  if (rc) return rc;
  // Floating sources skip the check because trunc32 has already brought them into range: a double
  // of 3e9 is stored as 2147483647, while a bigint of 3000000000 is an overflow.
  if (!is_float_code(sc) && ntype_is_lint_overflow(v)) return fail(env, EC_DATA_OVERFLOW, FN);
  put_i32(dst, static_cast<i32>(v));
  return 0;
}

QZ_API i32 dop_data_cast_int64(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                               dop_data* dst) {
  static const char FN[] = "dop_data_cast_int64";
  u16 sc = st->code;
  i64 v = 0;
  if (is_char(sc)) {
    // Whatever the parser reported, the caller sees one general code.
    if (text_to_i64(env, src, &v)) return fail(env, EC_UNSUPPORTED_SQL_TYPE, FN);
  } else if (sc == 5 || sc == 6 || sc == 7 || sc == 13) {
    v = get_i32(src);
  } else if (sc == NTYPE_DEC) {
    i32 rc = xdec_get_int64(get_dec(src), &v);
    if (rc) return fail(env, rc, FN);
  } else if (is_float_code(sc)) {
    // Saturates at the 64-bit limits, so of the floating values only NaN fails.
    i32 rc = trunc64(float_of(sc, src), &v);
    if (rc) return fail(env, rc, FN);
  } else {
    return fail(env, EC_INVALID_DATA_TYPE, FN);
  }
  put_i64(dst, v);
  return 0;
}

// Each source kind has its own conversion, and all of them receive the target's precision and
// scale, so fitting the number to the type is left to the decimal routines.
QZ_API i32 dop_data_cast_xdec(qzenv* env, rt_memobj*, const ntype* st, const ntype* dt, const dop_data* src,
                              dop_data* dst) {
  static const char FN[] = "dop_data_cast_xdec";
  u16 sc = st->code;
  // Only the low byte of each field is used. Any higher bits are masked off, so they do not reach
  // the conversions as part of the precision or scale.
  i32 prec = dt->len & 0xFF, scale = dt->scale & 0xFF;
  xdec* r = put_dec(dst);
  i32 rc;
  if (is_char(sc)) {
    rc = xdec_from_char_with_len_prec(env, text_of(src), static_cast<i32>(len_of(src)), prec, scale, '.', r);
  } else if (int_held(sc)) {
    rc = xdec_from_int64_with_len_prec(get_i32(src), prec, scale, r);
  } else if (sc == NTYPE_BIGINT) {
    rc = xdec_from_int64_with_len_prec(get_i64(src), prec, scale, r);
  } else if (sc == NTYPE_REAL) {
    rc = xdec_from_float_with_len_prec(env, prec, scale, r, get_f32(src));
  } else if (sc == NTYPE_DOUBLE) {
    rc = xdec_from_double_with_len_prec(env, prec, scale, r, get_f64(src));
  } else if (ntype_is_binary(sc)) {
    i64 v = 0;
    // Binary has no direct conversion: its bytes are read as a 64-bit integer first, and that step
    // has to succeed before the decimal is built.
    rc = nbin_to_lint64(nstr_bytes(as_nstr(src)), as_nstr(src)->len, &v);
    if (rc == 0) rc = xdec_from_int64_with_len_prec(v, prec, scale, r);
  } else {
    rc = EC_UNSUPPORTED_SQL_TYPE;
  }
  // Only negative codes are errors; a positive one from a conversion is returned as 0.
  return rc < 0 ? fail(env, rc, FN) : 0;
}

namespace {

// A double for REAL and DOUBLE targets; `real_check` applies the REAL
// range under FLOAT_MODE 0.
i32 double_source(qzenv* env, u16 sc, const dop_data* src, double* out, bool* checked_kind) {
  *checked_kind = false;
  if (is_char(sc)) {
    *checked_kind = true;
    i32 rc = qz_double_from_char(text_of(src), len_of(src), out, 1);
    // Here 109 gives the value 0 and success, whereas the integer casts treat the same code as a
    // failure.
    if (rc == 109) *out = 0.0;
    return rc < 0 ? rc : 0;
  }
  // Integers leave *checked_kind false because even the largest 64-bit value, about 9.2e18, lies
  // far inside the REAL range of about 3.4e38.
  if (int_held(sc)) {
    *out = get_i32(src);
    return 0;
  }
  if (sc == NTYPE_BIGINT) {
    *out = static_cast<double>(get_i64(src));
    return 0;
  }
  if (sc == NTYPE_DEC) {
    *checked_kind = true;
    // The decimal conversion reports through code rather than its return value, and it is told
    // whether FLOAT_MODE is 0.
    i32 code = 0;
    *out = xdec_get_double(env, get_dec(src), &code, float_mode(env) == 0);
    return code < 0 ? code : 0;
  }
  if (ntype_is_binary(sc)) {
    *checked_kind = true;
    i64 v = 0;
    i32 rc = nbin_to_lint64(nstr_bytes(as_nstr(src)), as_nstr(src)->len, &v);
    *out = static_cast<double>(v);
    return rc;
  }
  // Means that the source kind is not handled; both callers replace this with their own type
  // error.
  return 1;
}

}  // namespace

QZ_API i32 dop_data_cast_float(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                               dop_data* dst) {
  static const char FN[] = "dop_data_cast_float";
  u16 sc = st->code;
  double v = 0;
  bool checked = false;
  // Handled before the screening, as double_source has no branch for floating kinds. It is marked
  // as checked because a double can exceed the REAL range.
  if (sc == NTYPE_DOUBLE) {
    v = get_f64(src);
    checked = true;
  } else {
    if (rejects(sc, {4, 10, 12, 14, 15, 16}, 18)) return fail(env, EC_UNSUPPORTED_SQL_TYPE, FN);
    i32 rc = double_source(env, sc, src, &v, &checked);
    if (rc) return fail(env, rc < 0 ? rc : EC_UNSUPPORTED_SQL_TYPE, FN);
  }
  // The range is enforced only under FLOAT_MODE 0 and only for kinds that can exceed it. In other
  // modes the value is narrowed as it stands.
  if (checked && float_mode(env) == 0 && ntype_is_float_overflow(v)) return fail(env, EC_DATA_OVERFLOW, FN);
  put_f32(dst, static_cast<float>(v));
  return 0;
}

QZ_API i32 dop_data_cast_double(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                                dop_data* dst) {
  static const char FN[] = "dop_data_cast_double";
  u16 sc = st->code;
  double v = 0;
  // Widening a float to a double is exact, so this path needs neither a range check nor
  // double_source.
  if (sc == NTYPE_REAL) {
    v = get_f32(src);
  } else {
    if (rejects(sc, {4, 11, 12, 14, 15, 16}, 18)) return fail(env, EC_INVALID_DATA_TYPE, FN);
    bool checked = false;
    i32 rc = double_source(env, sc, src, &v, &checked);
    // Negative codes keep their meaning; a positive one, such as the 1 for an unhandled kind,
    // becomes the type error.
    if (rc) return fail(env, rc < 0 ? rc : EC_INVALID_DATA_TYPE, FN);
    // Text is checked against the REAL range under FLOAT_MODE 0.
    if (is_char(sc) && float_mode(env) == 0 && ntype_is_float_overflow(v)) return fail(env, EC_DATA_OVERFLOW, FN);
  }
  put_f64(dst, v);
  return 0;
}

// Binary is copied as it is, and text is read as hexadecimal unless the target is a vector. Other
// sources are a type mismatch.
QZ_API i32 dop_data_cast_blob(qzenv* env, rt_memobj* mo, const ntype* st, const ntype* dt, const dop_data* src,
                              dop_data* dst) {
  static const char FN[] = "dop_data_cast_blob";
  u16 sc = st->code;
  nstr* d = as_nstr(dst);
  if (ntype_is_binary(sc)) {
    const nstr* s = as_nstr(src);
    return fail(env, nblob_assign_const(env, mo, d, nstr_bytes(s), s->len), FN);
  }
  if (!is_char(sc)) return fail(env, EC_DATA_TYPE_MISMATCH, FN);
  // The scale marks a vector target, whose text is not hexadecimal, so the registered hook does
  // the whole conversion. With no hook in the slot the cast is refused.
  if ((dt->scale & 0xFFu) == NTYPE_SCALE_VECTOR) {
    auto hook = reinterpret_cast<dop_cast_fn>(global_dta_hook.slot[DTA_HOOK_CAST_VECTOR]);
    if (!hook) return fail(env, EC_TYPE_CAST_IS_FORBIDDEN, FN);
    return fail(env, hook(env, mo, st, dt, src, dst), FN);
  }
  u8* owned = nullptr;
  const u8* bytes = nullptr;
  u32 n = 0;
  i32 rc = hex_source(env, mo, src, &owned, &bytes, &n);
  if (rc == 0) rc = nblob_assign_const(env, mo, d, bytes, n);
  // Released only after the assignment, because bytes points inside this buffer. It also covers a
  // failed parse, where hex_source leaves the buffer behind.
  if (owned) nstr_data_free(env, mo, owned);
  return fail(env, rc, FN);
}

QZ_API i32 dop_data_cast_boolean(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                                 dop_data* dst) {
  static const char FN[] = "dop_data_cast_boolean";
  u16 sc = st->code;
  i64 v = 0;
  if (is_char(sc)) {
    // How words and numbers are read depends on the compatible mode. The answer then passes the
    // same 0 or 1 test as the other kinds.
    v = utl_string_to_bool(dta_var_get_compatible_mode(env), text_of(src), len_of(src));
  } else if (sc == 5 || sc == 6 || sc == 13) {
    v = get_i32(src);
  } else if (sc == NTYPE_BIGINT) {
    v = get_i64(src);
  } else if (sc == NTYPE_DEC) {
    i32 i = 0;
    i32 rc = xdec_get_int(get_dec(src), &i);
    if (rc) return fail(env, rc, FN);
    v = i;
  } else if (is_float_code(sc)) {
    // Truncation comes before the 0 or 1 test, so 0.5 gives 0 and 1.9 gives 1, while 2.0 is
    // refused.
    i32 rc = trunc32(float_of(sc, src), &v);
    if (rc) return fail(env, rc, FN);
  } else {
    return fail(env, EC_INVALID_DATA_TYPE, FN);
  }
  // Unlike the bit cast, nonzero integers are not folded to 1: a bigint of 2 is an overflow.
  if (v != 0 && v != 1) return fail(env, EC_DATA_OVERFLOW, FN);
  put_i32(dst, static_cast<i32>(v));
  return 0;
}

QZ_API i32 dop_data_cast_date(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                              dop_data* dst) {
  return datetime_target(env, st, src, dst, NTYPE_DATE, date_from_long, "dop_data_cast_date");
}

QZ_API i32 dop_data_cast_time(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                              dop_data* dst) {
  return datetime_target(env, st, src, dst, NTYPE_TIME, time_from_long, "dop_data_cast_time");
}

QZ_API i32 dop_data_cast_datetime(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                                  dop_data* dst) {
  return datetime_target(env, st, src, dst, NTYPE_DATETIME, datetime_from_long, "dop_data_cast_datetime");
}

QZ_API i32 dop_data_cast_binary(qzenv* env, rt_memobj* mo, const ntype* st, const ntype* dt, const dop_data* src,
                                dop_data* dst) {
  static const char FN[] = "dop_data_cast_binary";
  u16 sc = st->code;
  nstr* d = as_nstr(dst);
  // Holds the bytes of an integer source. It lives at function level because bytes still points to
  // it when the assignment runs.
  u8 ints[8];
  u8* owned = nullptr;
  const u8* bytes = nullptr;
  u32 n = 0;
  i32 rc;
  if (is_char(sc)) {
    rc = hex_source(env, mo, src, &owned, &bytes, &n);
  } else if (int_held(sc) || sc == NTYPE_BIGINT) {
    i64 v = sc == NTYPE_BIGINT ? get_i64(src) : get_i32(src);
    // Cut to the shorter of the two lengths, so an integer source cannot fail the length test
    // below. High-order bytes that do not fit are dropped without an error.
    rc = bin_from_int_low(v, st->len, dt->len, ints, &n);
    bytes = ints;
  } else if (ntype_is_binary(sc)) {
    bytes = nstr_bytes(as_nstr(src));
    n = as_nstr(src)->len;
    rc = 0;
  } else {
    return fail(env, EC_DATA_TYPE_MISMATCH, FN);
  }
  // Text and binary sources are not cut: '0x010203' gives 3 bytes, which a target of length 2
  // refuses.
  if (rc == 0 && n > dt->len) rc = EC_FAIL_TO_CAST_STRING;
  if (rc == 0) rc = binary_assign_const_ex_fl(env, mo, d, bytes, n, __FILE__, __LINE__);
  if (owned) nstr_data_free(env, mo, owned);
  return fail(env, rc, FN);
}

// The conversion belongs entirely to the registered hook. Its result is returned without a push
// here, while a missing hook is recorded as a forbidden cast.
QZ_API i32 dop_data_cast_datetime_tz(qzenv* env, rt_memobj* mo, const ntype* st, const ntype* dt,
                                     const dop_data* src, dop_data* dst) {
  auto hook = reinterpret_cast<dop_cast_fn>(global_dta_hook.slot[DTA_HOOK_CAST_TZ]);
  if (!hook) return fail(env, EC_TYPE_CAST_IS_FORBIDDEN, "dop_data_cast_datetime_tz");
  return hook(env, mo, st, dt, src, dst);
}

QZ_API i32 dop_data_cast_rowid(qzenv* env, rt_memobj*, const ntype* st, const ntype*, const dop_data* src,
                               dop_data* dst) {
  static const char FN[] = "dop_data_cast_rowid";
  if (!is_char(st->code)) return fail(env, EC_INVALID_ROWID, FN);
  const nstr* s = as_nstr(src);
  const char* text = text_of(src);
  // The blanks are part of the validity test, but only the characters themselves are decoded
  // below.
  if (!qzrd_base64_is_valid(text, s->len, s->n_blank)) return fail(env, EC_INVALID_ROWID, FN);
  qzrd rd;
  if (qzrd_base64_to_qzrd(text, s->len, &rd) < 0) return fail(env, EC_INVALID_ROWID, FN);
  // Copied bytewise because the node keeps the row id in a plain value field; this happens only
  // after decoding succeeded, so a failure leaves the field alone.
  std::memcpy(reinterpret_cast<dop_rowid*>(dst)->value, &rd, sizeof rd);
  return 0;
}

// Indexed by the target's type code, so the order of the entries must follow the codes. A null
// entry means there is no cast to that type; 4, 20, 21, 24, 25 and 29 have none.
dop_cast_fn const dop_data_cast_fun_arr[30] = {
    dop_data_cast_str,      dop_data_cast_str,      dop_data_cast_str,      dop_data_cast_bit,
    nullptr,                dop_data_cast_tinyint,  dop_data_cast_smallint, dop_data_cast_int,
    dop_data_cast_int64,    dop_data_cast_xdec,     dop_data_cast_float,    dop_data_cast_double,
    dop_data_cast_blob,     dop_data_cast_boolean,  dop_data_cast_date,     dop_data_cast_time,
    dop_data_cast_datetime, dop_data_cast_binary,   dop_data_cast_binary,   dop_data_cast_clob,
    nullptr,                nullptr,                dop_data_cast_datetime_tz, dop_data_cast_datetime_tz,
    nullptr,                nullptr,                dop_data_cast_datetime, dop_data_cast_datetime_tz,
    dop_data_cast_rowid,    nullptr,
};

// Sets up the target, settles values that need no conversion, then picks the routine by target
// code. The routines count on this setup, as they do not set the state themselves.
QZ_API i32 dop_data_cast_ex(qzenv* env, rt_memobj* mo, const ntype* st, const ntype* dt, const dop_data* src,
                            dop_data* dst) {
  dst->state = 0;
  if (dt->code < 123 && ntype_represent_nstr_flag_arr[dt->code]) {
    nstr* d = as_nstr(dst);
    // The header is reset to an empty inline string without freeing anything, so the caller must
    // already have released bytes that dst owned. Otherwise the assignment routines would start
    // from stale fields.
    d->len = 0;
    d->n_blank = 0;
    d->data = d->buf;
    d->memobj = nullptr;
  }
  // Copied before the value, so the early return below already leaves a correct NULL or marker in
  // dst. A failing cast leaves this state in place too.
  dst->state = src->state;
  // NULL and the markers carry no value.
  u32 state = src->state;
  if (DOP_IS_NULL(state) || state == DOP_STATE_SPECIAL || state == DOP_STATE_MIN || state == DOP_STATE_MAX) return 0;
  // Types that count as the same for assignment skip the table and are copied. This is how kinds
  // without a table entry can still pass between equal types.
  if (ntype_is_same_for_assign(env, dt, st)) return dop_assign(env, mo, src, dst, st);
  // The bound must match the table's size; codes from 30 up are treated like null entries.
  dop_cast_fn fn = dt->code < 30 ? dop_data_cast_fun_arr[dt->code] : nullptr;
  i32 rc = fn ? fn(env, mo, st, dt, src, dst) : EC_TYPE_CAST_IS_FORBIDDEN;
  // Adds this level to the stack on top of what the routine pushed. For the bit cast it is the
  // first entry.
  if (rc < 0) qzerr_stk_push(env, rc, "dop_data_cast_ex", 0);
  return rc;
}

// Looks only at the target once the types differ, so 1 does not promise success: code 12 to int
// answers 1, yet dop_data_cast_int refuses that source.
QZ_API i32 dop_data_can_cast(qzenv* env, const ntype* st, const ntype* dt) {
  if (ntype_is_same(env, st, dt)) return 1;
  return dt->code < 30 && dop_data_cast_fun_arr[dt->code] != nullptr;
}

// Uses no table and no memory object: source and target are fixed-size numbers, so a switch on the
// target code is enough.
QZ_API i32 dop_data_cast(qzenv* env, rt_memobj*, const ntype* st, const ntype* dt, const dop_data* src,
                         dop_data* dst) {
  dst->state = src->state;
  if (DOP_IS_NULL(src->state) || src->state == DOP_STATE_SPECIAL) return 0;
  u16 t = dt->code, s = st->code;
  // Leaves 5, 6, 7, 8, 10, 11 and 13 as targets; decimal and strings need the full dispatcher.
  if (t < 5 || t > 13 || t == 9 || t == 12) return fail(env, EC_UNSUPPORTED_SQL_TYPE, "dop_data_cast");
  // Stores a result held in 32 bits. A null check is for widening, where the source always fits,
  // as from code 5 to smallint.
  auto small = [&](i64 v, i32 (*check)(i64)) -> i32 {
    if (check && check(v)) return fail(env, EC_DATA_OVERFLOW, "dop_data_cast");
    put_i32(dst, static_cast<i32>(v));
    return 0;
  };
  // Read once for all the integer targets. For floating sources it is 0 and not used, because
  // their branches read the node themselves.
  i64 iv = s == NTYPE_BIGINT ? get_i64(src) : (int_held(s) ? get_i32(src) : 0);
  switch (t) {
    case NTYPE_TINYINT:
    case NTYPE_BOOLEAN:
      if (s == 6 || s == 7 || s == 8) return small(iv, ntype_is_tint_overflow);
      return 0;
    case NTYPE_SMALLINT:
      if (s == 5 || s == 13) return small(iv, nullptr);
      if (s == 7 || s == 8) return small(iv, ntype_is_sint_overflow);
      return 0;
    case NTYPE_INT:
      if (s == 5 || s == 6 || s == 13) return small(iv, nullptr);
      if (s == 8) return small(iv, ntype_is_lint_overflow);
      return 0;
    case NTYPE_BIGINT:
      if (s == 5 || s == 6 || s == 7 || s == 13) put_i64(dst, iv);
      return 0;
    case NTYPE_REAL:
      if (s == 5 || s == 6 || s == 7 || s == 13 || s == 8) {
        // No integer exceeds the float range, but low digits can be lost: 16777217 is stored as
        // 16777216.
        put_f32(dst, static_cast<float>(iv));
      } else if (s == NTYPE_DOUBLE) {
        // Checked in every mode, whereas dop_data_cast_float does so only under FLOAT_MODE 0.
        if (ntype_is_float_overflow(get_f64(src))) return fail(env, EC_DATA_OVERFLOW, "dop_data_cast");
        put_f32(dst, static_cast<float>(get_f64(src)));
      }
      return 0;
    case NTYPE_DOUBLE:
      if (s == 5 || s == 6 || s == 7 || s == 13 || s == 8)
        put_f64(dst, static_cast<double>(iv));
      else if (s == NTYPE_REAL)
        put_f64(dst, get_f32(src));
      return 0;
    default: return 0;
  }
}
