// Floating-point text: fixed-precision scientific text, the number text
// parser, the words for special values and the conversions to 64-bit
// integers.
#include "calc/fp_text.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The result of the special-value words for a text or value they do not
// handle.
constexpr i32 NOT_SPECIAL = EC_EMPTY_RESULT;

// Exact powers of ten for the short scales: all those a double holds
// exactly (std::pow gives these same values for them).
constexpr double EXACT_POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline i32 copy_out(const char* text, u32 n, char* buf, u32 cap) {
  if (n + 1 > cap) return EC_STRING_TRUNCATED;
  std::memcpy(buf, text, n + 1);
  return 0;
}

// Turns printf's "d.dddE+xx" into "d.dddExx" without trailing mantissa
// zeros and exponent padding, in place; returns the new length.
u32 trim_sci(char* s, u32 n) {
  char* e = static_cast<char*>(std::memchr(s, 'E', n));
  if (e == nullptr) return n;
  char* end = s + n;
  // Mantissa: drop trailing zeros, then a bare point.
  char* m_end = e;
  if (std::memchr(s, '.', static_cast<size_t>(e - s)) != nullptr) {
    while (m_end[-1] == '0') --m_end;
    if (m_end[-1] == '.') --m_end;
  }
  char* w = m_end;
  *w++ = 'E';
  const char* r = e + 1;
  if (r < end && (*r == '+' || *r == '-')) {
    if (*r == '-') *w++ = '-';
    ++r;
  }
  while (r + 1 < end && *r == '0') ++r;  // keep one digit
  while (r < end) *w++ = *r++;
  *w = '\0';
  return static_cast<u32>(w - s);
}

}  // namespace

i32 qz_dou2char_with_nls_low(i32 is_double, char dec_char, char* buf, u32 cap, double value) {
  char tmp[64];
  if (value == 0.0) {
    return copy_out("0E0", 3, buf, cap) == 0 ? 3 : EC_STRING_TRUNCATED;
  }
  if (std::isnan(value) || std::isinf(value)) {
    // The platform's fixed-point text; no usable number text.
    const int n = std::snprintf(tmp, sizeof tmp, is_double ? "%1.15f" : "%1.7f", value);
    char* dot = static_cast<char*>(std::memchr(tmp, '.', static_cast<size_t>(n)));
    if (dot != nullptr) *dot = dec_char;
    return copy_out(tmp, static_cast<u32>(n), buf, cap) == 0 ? 0 : EC_STRING_TRUNCATED;
  }
  const int n = std::snprintf(tmp, sizeof tmp, is_double ? "%1.15E" : "%1.7E", value);
  const u32 len = trim_sci(tmp, static_cast<u32>(n));
  if (dec_char != '.') {
    char* dot = static_cast<char*>(std::memchr(tmp, '.', len));
    if (dot != nullptr) *dot = dec_char;
  }
  return copy_out(tmp, len, buf, cap) == 0 ? static_cast<i32>(len) : EC_STRING_TRUNCATED;
}

i32 qz_dou2char_low(i32 is_double, char* buf, u32 cap, double value) {
  return qz_dou2char_with_nls_low(is_double, '.', buf, cap, value);
}

i32 qz_dou2char_with_nls(i32 is_double, char dec_char, char* buf, double value) {
  return qz_dou2char_with_nls_low(is_double, dec_char, buf, QZ_DOU2CHAR_BUF_LEN, value);
}

i32 qz_dou2char(i32 is_double, char* buf, double value) {
  return qz_dou2char_with_nls_low(is_double, '.', buf, QZ_DOU2CHAR_BUF_LEN, value);
}

i32 qz_double_from_char_with_nls(const char* text, u32 len, double* out, i32 mode, char dec_char) {
  u32 pos = 0;
  while (pos < len && is_blank(text[pos])) ++pos;
  if (pos == len) {
    *out = 0.0;
    return EC_TRY_CONVERT_EMPTY_STRING;
  }
  // The last character that is not a blank or tab.
  u32 last = len - 1;
  while (is_blank(text[last])) --last;

  bool negative = false;
  if (text[pos] == '-' || text[pos] == '+') {
    negative = text[pos] == '-';
    ++pos;
    if (pos == len) return EC_INVALID_NUMBER;
  }
  const u32 start = pos;
  if (len - start >= 2 && text[start] == dec_char && (text[start + 1] == 'E' || text[start + 1] == 'e')) {
    return EC_INVALID_NUMBER;
  }

  double value = 0.0;
  i32 frac_digits = 0;
  i32 exp_value = 0;
  bool seen_point = false;
  bool in_exp = false;
  bool exp_negative = false;
  for (; pos < len; ++pos) {
    const char c = text[pos];
    if (is_digit(c)) {
      if (in_exp) {
        exp_value = exp_value * 10 + (c - '0');
        if (exp_value > 1000) return EC_INVALID_NUMBER;
      } else {
        // Below 9e14 the product and the sum are exact, as fma's result is.
        const double digit = static_cast<double>(c - '0');
        value = value < 9e14 ? value * 10.0 + digit : std::fma(value, 10.0, digit);
        if (QZ_UNLIKELY(value > DBL_MAX)) return EC_DATA_OVERFLOW;
        if (seen_point) ++frac_digits;
      }
    } else if (c == dec_char) {
      if (seen_point || in_exp) return EC_INVALID_NUMBER;
      seen_point = true;
    } else if (c == 'E' || c == 'e') {
      if (in_exp || pos == start || pos == last) return EC_INVALID_NUMBER;
      in_exp = true;
    } else if (in_exp && (c == '+' || c == '-')) {
      if (c == '-') exp_negative = true;
    } else if (is_blank(c)) {
      // Only blanks may follow the number.
      if (pos <= last) return EC_INVALID_NUMBER;
      break;
    } else if (c == '\0') {
      break;
    } else {
      return EC_INVALID_NUMBER;
    }
  }

  // A zero mantissa stays zero at any scale (0 times an infinite power of
  // ten would be NaN).
  if (value != 0.0) {
    const i32 scale = frac_digits - (exp_negative ? -exp_value : exp_value);
    if (scale > 0) {
      value /= scale <= 22 ? EXACT_POW10[scale] : std::pow(10.0, scale);
    } else if (scale < 0) {
      value *= scale >= -22 ? EXACT_POW10[-scale] : std::pow(10.0, -scale);
    }
  }
  if (value > DBL_MAX) {
    if (mode == 1) return EC_DATA_OVERFLOW;
    *out = negative ? -HUGE_VAL : HUGE_VAL;
    return 0;
  }
  *out = negative ? -value : value;
  return 0;
}

i32 qz_double_from_char(const char* text, u32 len, double* out, i32 mode) {
  return qz_double_from_char_with_nls(text, len, out, mode, '.');
}

i32 qz_double_special_from_str(i32 enabled, const char* text, u32 len, double* out) {
  if (!enabled || text == nullptr) return NOT_SPECIAL;
  switch (len) {
    case 3:
      if (strncasecmp(text, "inf", 3) == 0) {
        *out = HUGE_VAL;
        return 0;
      }
      if (strncasecmp(text, "nan", 3) == 0) {
        const u64 bits = 0x7FF8000000000000ull;
        std::memcpy(out, &bits, sizeof bits);
        return 0;
      }
      break;
    case 4:
      if (strncasecmp(text, "-inf", 4) == 0) {
        *out = -HUGE_VAL;
        return 0;
      }
      break;
    case 8:
      if (strncasecmp(text, "infinity", 8) == 0) {
        *out = HUGE_VAL;
        return 0;
      }
      break;
    case 9:
      if (strncasecmp(text, "-infinity", 9) == 0) {
        *out = -HUGE_VAL;
        return 0;
      }
      break;
    default:
      break;
  }
  return NOT_SPECIAL;
}

i32 qz_double_special_to_str_low(i32 enabled, char* text, u32 cap, u32* out_len, double value) {
  if (!enabled) return NOT_SPECIAL;
  const char* word;
  u32 n;
  if (value > DBL_MAX) {
    word = "Inf";
    n = 3;
  } else if (value < -DBL_MAX) {
    word = "-Inf";
    n = 4;
  } else if (std::isnan(value)) {
    word = "Nan";
    n = 3;
  } else {
    return NOT_SPECIAL;
  }
  if (copy_out(word, n, text, cap) != 0) return EC_STRING_TRUNCATED;
  *out_len = n;
  return 0;
}

i32 qz_double_special_to_str(i32 enabled, char* text, u32* out_len, double value) {
  return qz_double_special_to_str_low(enabled, text, QZ_DOUBLE_SPECIAL_BUF_LEN, out_len, value);
}

namespace {

// value is finite and within [lo, hi] of its type; truncation toward zero,
// and in mode 1 half away from zero.
i32 to_int64(i32 mode, i64* out, double value) {
  constexpr double TWO63 = 9223372036854775808.0;
  if (value >= TWO63 || value < -TWO63) {
    if (mode == 1) {
      *out = 0;
      return EC_DATA_OVERFLOW;
    }
    *out = value > 0 ? INT64_MAX : INT64_MIN;
    return 0;
  }
  i64 t = static_cast<i64>(value);
  if (mode == 1) {
    const double frac = value - static_cast<double>(t);
    if (frac >= 0.5) {
      if (t == INT64_MAX) {
        *out = 0;
        return EC_DATA_OVERFLOW;
      }
      ++t;
    } else if (frac <= -0.5) {
      if (t == INT64_MIN) {
        *out = 0;
        return EC_DATA_OVERFLOW;
      }
      --t;
    }
  }
  *out = t;
  return 0;
}

}  // namespace

i32 dou2int64(i32 mode, i64* out, double value) {
  if (std::isnan(value) || value > DBL_MAX || value < -DBL_MAX) {
    *out = 0;
    return EC_DATA_OVERFLOW;
  }
  return to_int64(mode, out, value);
}

i32 float2int64(i32 mode, i64* out, float value) {
  if (std::isnan(value) || value > FLT_MAX || value < -FLT_MAX) {
    *out = 0;
    return EC_DATA_OVERFLOW;
  }
  return to_int64(mode, out, static_cast<double>(value));
}
