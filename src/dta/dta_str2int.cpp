// Text to 64-bit integer.  The rounding family (str2int64_low and its
// wrappers) and the truncating "direct" family share one scanner; text in
// exponent form is handed, with the status STR2INT_EXPONENT, to the decimal
// parser, whose value is then rounded or truncated to an integer.  The
// scanner reads each byte at most once, never past the length, and does
// not allocate.  nstr_to_digit parses text into a double.
#include <cmath>
#include <cstring>

#include "calc/xdec.h"
#include "calc/xdec_cnvt.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/types.h"

namespace {

constexpr u64 POS_LIMIT = 9223372036854775807ull;
constexpr u64 NEG_LIMIT = 9223372036854775808ull;
constexpr u32 DEC_TEXT_MAX = 65535;  // longest text the decimal parser takes

inline bool is_digit(u8 c) { return static_cast<u8>(c - '0') < 10; }
inline bool is_exponent(u8 c) { return (c & 0xDF) == 'E'; }

enum scan_mode { ROUND, TRUNCATE };

// The shared scanner.  On a value: *mag and *neg; returns 0 (or 114 when a
// truncated digit was not 0), STR2INT_EXPONENT, EC_INVALID_NUMBER or an
// overflow (reported as EC_DATA_OVERFLOW; the direct family renames it).
template <scan_mode MODE>
inline i32 scan(const u8* p, const u8* e, u8 dec, u64* mag, bool* neg) {
  *mag = 0;
  *neg = false;
  while (p < e && *p == ' ') ++p;
  if (p == e) return 0;
  if (*p == '+' || *p == '-') {
    *neg = *p == '-';
    if (++p == e) return MODE == ROUND ? EC_INVALID_NUMBER : 0;
  }
  while (p < e && *p == '0') ++p;
  // At most 19 significant digits fit the magnitude; a 20th overflows.
  u64 m = 0;
  const u8* stop = e - p > 19 ? p + 19 : e;
  for (u32 d; p < stop && (d = static_cast<u32>(*p - '0')) < 10; ++p) m = m * 10 + d;
  if (p < e && p == stop && is_digit(*p)) return EC_DATA_OVERFLOW;
  const u64 limit = *neg ? NEG_LIMIT : POS_LIMIT;
  if (m > limit) return EC_DATA_OVERFLOW;
  i32 code = 0;
  if (p < e && *p == dec) {
    ++p;
    if (p < e && is_digit(*p)) {
      if (MODE == ROUND) {
        if (*p >= '5' && ++m > limit) return EC_DATA_OVERFLOW;
        ++p;
        while (p < e && is_digit(*p)) ++p;
      } else {
        for (; p < e && is_digit(*p); ++p)
          if (*p != '0') code = EC_SCALE_TRUNCATED;
      }
    }
    if (p < e && *p == dec) return EC_INVALID_NUMBER;
  }
  if (p < e) return is_exponent(*p) ? STR2INT_EXPONENT : EC_INVALID_NUMBER;
  *mag = m;
  return code;
}

inline i64 apply_sign(u64 mag, bool neg) { return static_cast<i64>(neg ? 0 - mag : mag); }

// Eight digit characters in a little-endian word: their value, after the
// check that every byte is a digit.
inline bool eight_digits(u64 w, u64* value) {
  if ((((w & 0xF0F0F0F0F0F0F0F0ull) | (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4))) !=
      0x3333333333333333ull)
    return false;
  w -= 0x3030303030303030ull;
  w = w * 10 + (w >> 8);  // pairs
  *value = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  return true;
}

// The common text: an optional sign and 1..19 digits within the range (19
// digits fit the unsigned magnitude).  True with the value; false when the
// text needs the scanner, which also reports the errors.  Eight digits at a
// time while eight bytes are left.
inline bool plain_digits(const u8* p, const u8* e, i64* out) {
  const bool neg = *p == '-';
  p += (*p == '-') | (*p == '+');
  if (static_cast<size_t>(e - p) - 1 >= 19) return false;
  u64 m = 0;
  while (e - p >= 8) {
    u64 w, v;
    std::memcpy(&w, p, 8);
    if (!eight_digits(w, &v)) return false;
    m = m * 100000000 + v;
    p += 8;
  }
  for (; p < e; ++p) {
    const u32 d = static_cast<u32>(*p - '0');
    if (d > 9) return false;
    m = m * 10 + d;
  }
  if (m > (neg ? NEG_LIMIT : POS_LIMIT)) return false;
  *out = apply_sign(m, neg);
  return true;
}

const u8* bytes(const char* text) { return reinterpret_cast<const u8*>(text); }

// Parse error or failed conversion: 0 under the MySQL tolerance.
i32 tolerate(qzenv* env, i32 code) { return ini_is_mysql_illegal_varchar_cast_digit(env) ? 0 : code; }

bool empty_is_zero() {
  const i32 mode = ini_get_value2(nullptr, INI_COMPATIBLE_MODE);
  return mode == 3 || mode == 4;
}

i32 parse_decimal(xdec* v, const char* text, u32 len, char dec_char, bool direct) {
  if (len > DEC_TEXT_MAX) return EC_INVALID_NUMBER;
  const i32 n = static_cast<i32>(len);
  return direct ? xdec_from_char_with_nls_direct(v, text, n, dec_char) : xdec_from_char_with_nls(v, text, n, dec_char);
}

}  // namespace

// ---- rounding family -----------------------------------------------------------

namespace {

// The library's own callers use these, not the exported (interposable)
// names, so that the hot path inlines.
inline i32 low(const u8* p, const u8* e, char dec_char, i64* out) {
  if (p == e) {
    *out = 0;
    return EC_INVALID_NUMBER;
  }
  if (QZ_LIKELY(plain_digits(p, e, out))) return 0;
  *out = 0;
  u64 mag;
  bool neg;
  const i32 rc = scan<ROUND>(p, e, static_cast<u8>(dec_char), &mag, &neg);
  if (rc == 0) *out = apply_sign(mag, neg);
  return rc;
}

i32 exponent_text(qzenv* env, const char* text, u32 len, char dec_char, i64* out);

inline i32 with_nls(qzenv* env, const char* text, u32 len, char dec_char, i64* out) {
  const i32 rc = low(bytes(text), bytes(text) + len, dec_char, out);
  return QZ_LIKELY(rc != STR2INT_EXPONENT) ? rc : exponent_text(env, text, len, dec_char, out);
}

}  // namespace

QZ_API i32 str2int64_low(const char* text, u32 len, char dec_char, i64* out) {
  return low(bytes(text), bytes(text) + len, dec_char, out);
}

QZ_API i32 str2int64_with_nls(qzenv* env, const char* text, u32 len, char dec_char, i64* out) {
  return with_nls(env, text, len, dec_char, out);
}

QZ_API i32 str2int64(qzenv* env, const char* text, u32 len, i64* out) { return with_nls(env, text, len, '.', out); }

QZ_API i32 str2int64_with_blank(const char* text, u32 len, char dec_char, i64* out) {
  *out = 0;
  const u8* p = bytes(text);
  const u8* e = p + len;
  while (p < e && (*p == ' ' || *p == '\t')) ++p;
  while (e > p && (e[-1] == ' ' || e[-1] == '\t')) --e;
  if (p == e) return EC_TRY_CONVERT_EMPTY_STRING;
  return with_nls(nullptr, reinterpret_cast<const char*>(p), static_cast<u32>(e - p), dec_char, out);
}

QZ_API i64 nstr_to_lint64_with_nls(qzenv* env, const char* text, u32 len, char dec_char, i32* code) {
  xdec v;
  const i32 rc = parse_decimal(&v, text, len, dec_char, false);
  if (rc < 0) {
    *code = tolerate(env, rc);
    return 0;
  }
  if (rc == EC_TRY_CONVERT_EMPTY_STRING) {
    *code = empty_is_zero() ? 0 : EC_TRY_CONVERT_EMPTY_STRING;
    return 0;
  }
  i64 value;
  const i32 cv = xdec_get_int64(&v, &value);
  if (cv < 0) {
    *code = tolerate(env, cv);
    return 0;
  }
  *code = rc > 0 ? rc : cv;
  return value;
}

namespace {

i32 exponent_text(qzenv* env, const char* text, u32 len, char dec_char, i64* out) {
  i32 code;
  const i64 v = nstr_to_lint64_with_nls(env, text, len, dec_char, &code);
  *out = code < 0 ? 0 : v;
  return code > 0 ? 0 : code;
}

}  // namespace

QZ_API i64 nstr_to_lint64(qzenv* env, const char* text, u32 len, i32* code) {
  return nstr_to_lint64_with_nls(env, text, len, '.', code);
}

QZ_API i64 nstr_to_lint64_for_cmp(const char* text, u32 len, char dec_char, i32* code) {
  xdec v;
  const i32 rc = parse_decimal(&v, text, len, dec_char, false);
  if (rc < 0) {
    *code = rc;
    return 0;
  }
  if (rc == EC_TRY_CONVERT_EMPTY_STRING) {
    *code = empty_is_zero() ? 0 : EC_TRY_CONVERT_EMPTY_STRING;
    return 0;
  }
  i64 value;
  const i32 cv = xdec_get_int64(&v, &value);
  if (cv < 0) {
    *code = cv;
    return 0;
  }
  *code = rc > 0 ? rc : (xdec_is_integer(&v) ? 0 : EC_WARN_STRING_TRUNCATED);
  return value;
}

// ---- truncating family --------------------------------------------------------------

QZ_API i32 str2int64_directly_low(const char* text, u32 len, char dec_char, i64* out, char* sign) {
  *out = 0;
  *sign = '+';
  u64 mag;
  bool neg;
  i32 rc = scan<TRUNCATE>(bytes(text), bytes(text) + len, static_cast<u8>(dec_char), &mag, &neg);
  if (rc == EC_DATA_OVERFLOW) return neg ? EC_DATA_OVERFLOW_6165 : EC_DATA_OVERFLOW_6164;
  if (rc != 0 && rc != EC_SCALE_TRUNCATED) return rc;
  if (neg) *sign = '-';
  *out = apply_sign(mag, neg);
  return rc;
}

QZ_API i32 nstr_to_lint64_with_e_direct(const char* text, u32 len, char dec_char, i64* out, char* sign) {
  *out = 0;
  *sign = '+';
  xdec v;
  const i32 rc = parse_decimal(&v, text, len, dec_char, true);
  if (rc < 0) return rc;
  if (rc == EC_TRY_CONVERT_EMPTY_STRING) return 0;
  return xdec_get_int64_directly(&v, out, sign);
}

QZ_API i32 str2int64_directly(qzenv* env, const char* text, u32 len, char dec_char, i64* out, char* sign) {
  i32 rc = str2int64_directly_low(text, len, dec_char, out, sign);
  if (rc == STR2INT_EXPONENT) rc = nstr_to_lint64_with_e_direct(text, len, dec_char, out, sign);
  if (rc < 0) {
    *out = 0;
    return tolerate(env, rc);
  }
  return rc;
}

// ---- text to double ---------------------------------------------------------------------

namespace {

constexpr i32 EXP_MAX = 1000;
constexpr double POW10[10] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

double scale10(double x, i32 power) {
  const i32 a = power < 0 ? -power : power;
  const double f = a <= 9 ? POW10[a] : std::pow(10.0, a);
  return power > 0 ? x / f : x * f;
}

}  // namespace

QZ_API i32 nstr_to_digit(const char* text, u32 len, double* out) {
  *out = 0.0;
  const u8* p = bytes(text);
  const u8* e = p + len;
  while (p < e && *p == ' ') ++p;
  if (p == e || *p == 0) return EC_TRY_CONVERT_EMPTY_STRING;
  bool neg = false, in_exp = false, seen_point = false, exp_signed = false, exp_neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  double x = 0;
  i32 frac = 0, exp = 0;
  for (; p < e && *p != 0 && *p != ' '; ++p) {
    const u8 c = *p;
    if (is_digit(c)) {
      if (in_exp) {
        exp = exp * 10 + (c - '0');
        if (exp > EXP_MAX) return EC_INVALID_NUMBER;
      } else {
        x = x * 10 + (c - '0');
        if (x > 1.7976931348623157e308) return EC_DATA_OVERFLOW;
        frac += seen_point ? 1 : 0;
      }
    } else if (c == '.') {
      if (seen_point || in_exp) return EC_INVALID_NUMBER;
      seen_point = true;
    } else if (is_exponent(c)) {
      if (in_exp) return EC_INVALID_NUMBER;
      in_exp = true;
    } else if ((c == '+' || c == '-') && in_exp && !exp_signed && exp == 0) {
      exp_signed = true;
      exp_neg = c == '-';
    } else {
      return EC_INVALID_NUMBER;
    }
  }
  if (p < e && *p == ' ')
    for (; p < e; ++p)
      if (*p != ' ') return EC_INVALID_NUMBER;
  x = scale10(x, frac - (exp_neg ? -exp : exp));
  if (std::isinf(x)) return EC_DATA_OVERFLOW;
  *out = neg ? -x : x;
  return 0;
}
