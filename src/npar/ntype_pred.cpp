// Code-set predicates of the type codes and the numeric overflow checks.
// Predicates that depend on a mode read the parameter through the
// tenant-aware getter (0 in the client library).
#include <cmath>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

// The low 12 bits of scale hold the fraction digits; the upper four are masked off so that they
// cannot disturb the comparisons with 6.
u16 fraction_precision(u16 scale) { return scale & 0x0FFFu; }

bool is_char_code(u16 c) { return c <= NTYPE_VARCHAR; }

}  // namespace

QZ_API i32 ntype_is_pltype(u16 c) { return c == 101 || c == 116 || c == 117 || (c >= 119 && c <= 122); }
QZ_API i32 ntype_is_present_by_integer(u16 c) { return c == 3 || c == 5 || c == 6 || c == 7; }
// Code 8 is kept out of the narrower predicate: its in-memory size in ntype_tables.cpp is 8 bytes,
// against 4 for codes 3, 5, 6 and 7.
QZ_API i32 ntype_is_integer(u16 c) { return ntype_is_present_by_integer(c) || c == 8; }
// Code 3 is not a digit type here, although ntype_is_integer accepts it.
QZ_API i32 ntype_is_digit(u16 c) { return (c >= 5 && c <= 11) || c == 24 || c == 25; }
QZ_API i32 ntype_is_interval(u16 c) { return c == 20 || c == 21; }
QZ_API i32 ntype_is_binary(u16 c) { return c == 17 || c == 18; }
QZ_API i32 ntype_is_time(u16 c) { return c == 15 || c == 22; }
QZ_API i32 ntype_is_date_tz(u16 c) { return c == 22 || c == 23 || c == 27; }

QZ_API i32 ntype_is_datetime(qzenv* env, u16 c) {
  if (c == 14 || c == 15 || c == 16 || c == 26) return 1;
  // The time zone codes 22, 23 and 27 count as date-times only while the compatible mode is 1, so
  // the answer can change with the tenant's setting.
  return ntype_is_date_tz(c) && ini_get_value2(env, INI_COMPATIBLE_MODE) == 1;
}

QZ_API i32 ntype_is_datetime_with_prec(qzenv* env, u16 c) {
  // The second test accepts the time zone codes in every mode, which makes this result independent
  // of the compatible mode.
  return (ntype_is_datetime(env, c) && c != NTYPE_DATE) || ntype_is_date_tz(c);
}

QZ_API i32 ntype_is_define_datetime(u16 c) { return c == 16 || c == 26; }
QZ_API i32 ntype_is_define_datetime_tz(u16 c) { return c == 23 || c == 27; }
// Recognises high precision still carried under the plain code: scale 7 answers 1, scale 6 answers
// 0. A descriptor already moved to NTYPE_DATETIME2 answers 0.
QZ_API i32 ntype_is_dt2_low(u16 c, u16 scale) { return c == NTYPE_DATETIME && fraction_precision(scale) > 6; }
QZ_API i32 ntype_is_dt2(const ntype* t) { return ntype_is_dt2_low(t->code, t->scale); }
QZ_API i32 ntype_is_dt2_tz_low(u16 c, u16 scale) { return c == NTYPE_DATETIME_TZ && fraction_precision(scale) > 6; }
QZ_API i32 ntype_is_dt2_tz(const ntype* t) { return ntype_is_dt2_tz_low(t->code, t->scale); }

QZ_API i32 ntype_is_packable(u16 c) {
  return c == 1 || c == 2 || c == 7 || c == 8 || c == 9 || c == 11 || c == 14 || c == 17 || c == 18 || c == 24 ||
         c == 25;
}
QZ_API i32 ntype_is_packable_vertical(u16 c) { return c != NTYPE_BLOB && c != NTYPE_CLOB; }
// A DEC with neither precision nor scale; as an assignment target it takes any DEC source that is
// not a float.
QZ_API i32 ntype_is_number_00(const ntype* t) { return t->code == NTYPE_DEC && t->len == 0 && t->scale == 0; }
QZ_API i32 ntype_is_float_dec(qzenv*, const ntype* t) {
  return t->code == NTYPE_DEC && t->scale == NTYPE_SCALE_FLOAT;
}
QZ_API i32 ntype_is_clen(qzenv*, const ntype* t) {
  return is_char_code(t->code) && (t->scale == NTYPE_SCALE_CHAR_LEN || t->scale == NTYPE_SCALE_CHAR_LEN_FIX);
}
QZ_API i32 ntype_is_fix_clen(qzenv*, const ntype* t) {
  return is_char_code(t->code) && t->scale == NTYPE_SCALE_CHAR_LEN_FIX;
}
QZ_API i32 ntype_varchar_is_char(const ntype* t) {
  return t->code == NTYPE_VARCHAR && t->scale == NTYPE_SCALE_VARCHAR_CHAR;
}
QZ_API i32 ntype_is_xmltype(const ntype* t) { return t->code == NTYPE_CLOB && t->scale == NTYPE_SCALE_XMLTYPE; }

QZ_API i32 ntype_is_varchar2(qzenv* env, const ntype* t) {
  // Fixed storage switches the conversion off altogether. Otherwise a CHAR of 8 or longer
  // qualifies, except at the one reserved length.
  if (ini_get_value2(env, INI_CHAR_FIX_STORAGE) == 1) return 0;
  return t->code == NTYPE_CHAR && t->len > 7 && t->len != NTYPE_NON_VARCHAR2_LEN;
}

QZ_API i32 ntype_is_empty_str(qzenv* env, const ntype* t) {
  return ini_get_value2(env, INI_COMPATIBLE_MODE) == 2 && is_char_code(t->code) && t->len == 0 &&
         t->scale == 0;
}

QZ_API i32 ntype_is_real_compatible(const ntype* a, const ntype* b) {
  const bool same_family = (ntype_is_integer(a->code) && ntype_is_integer(b->code)) ||
                           (is_char_code(a->code) && is_char_code(b->code));
  // The test has a direction: a must be at least as long as b. Integer lengths 4 and 2 pass, 2 and
  // 4 do not.
  return same_family && a->len >= b->len;
}

QZ_API i32 ntype_can_be_json_path(u16 c) { return c <= 2 || c == 29 || c == 54; }
QZ_API i32 ntype_can_be_json_string(const ntype* t) {
  const u16 c = t->code;
  if (c == NTYPE_VARCHAR) return !ntype_is_bfile(t);
  return c == 0 || c == 1 || c == 19 || c == 29 || c == 54;
}
QZ_API i32 ntype_can_using_outtext(const ntype* t) {
  const u16 c = t->code;
  if (!(c == 1 || c == 2 || c == 12 || c == 18 || c == 19) || ntype_is_bfile(t)) return 0;
  return t->len > 47;
}
QZ_API i32 ntype_varchar_need_adjust_len(qzenv* env, const ntype* t) {
  // Any nonzero setting counts here, whereas ntype_length_char2byte looks for exactly 1.
  return t->code == NTYPE_VARCHAR && !ntype_is_bfile(t) && ini_get_value2(env, INI_LENGTH_IN_CHAR) != 0;
}
QZ_API i32 ntype_param_can_cvt_double_to_dec(u16 c, u32 flag) {
  // Just the low byte of flag takes part, so 0x100 passes like 0.
  return (flag & 0xFFu) == 0 && (c == NTYPE_REAL || c == NTYPE_DOUBLE);
}
QZ_API i32 ntype_param_is_double_to_dec(u16 a, u16 b) {
  // The order matters: a is the DEC side and b the floating one; swapped arguments answer 0.
  return a == NTYPE_DEC && (b == NTYPE_REAL || b == NTYPE_DOUBLE);
}
QZ_API i32 ntype_check_date_to_oracle_date(void*, u16 c, u16 target) {
  return c == NTYPE_DATE && target == NTYPE_DATETIME;
}
QZ_API i32 ntype_check_date_to_oracle_date_for_desc(void*, u16 c) {
  return c == NTYPE_DATE && ini_enable_oracle_date_fmt();
}

// ---- overflow checks -------------------------------------------------------

QZ_API i32 ntype_is_tint_overflow(i64 v) { return v == static_cast<i8>(v) ? 0 : EC_DATA_OVERFLOW; }
// The value must survive a round trip through the narrow type: 40000 comes back from i16 as
// -25536, so it is reported as overflow.
QZ_API i32 ntype_is_sint_overflow(i64 v) { return v == static_cast<i16>(v) ? 0 : EC_DATA_OVERFLOW; }
QZ_API i32 ntype_is_lint_overflow(i64 v) { return v == static_cast<i32>(v) ? 0 : EC_DATA_OVERFLOW; }
QZ_API i32 ntype_is_lint64_overflow(double x) {
  // The upper bound is exclusive because 2^63 is an exact double but one more than the largest
  // i64, while -2^63 still fits. NaN fails both comparisons and is reported as overflow.
  return x >= -9223372036854775808.0 && x < 9223372036854775808.0 ? 0 : EC_DATA_OVERFLOW;
}
QZ_API i32 ntype_is_double_overflow(double x) {
  // NaN passes as a valid double; both infinities fall outside the bounds and are refused.
  return std::isnan(x) || (x >= -1.7976931348623157e308 && x <= 1.7976931348623157e308) ? 0 : EC_DATA_OVERFLOW;
}
// A double rounds to a finite float below FLT_MAX plus half its last step.
QZ_API i32 ntype_is_float_overflow(double x) {
  // The bound itself is refused, since that tie rounds to infinity. NaN passes.
  return std::isnan(x) || std::fabs(x) < 3.4028235677973366e38 ? 0 : EC_DATA_OVERFLOW;
}
