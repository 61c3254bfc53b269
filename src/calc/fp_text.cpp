// Floating-point text: fixed-precision scientific text, the number text
// parser, the words for special values and the conversions to 64-bit
// integers.
#include "calc/fp_text.h"

#include <cfloat>
#include <charconv>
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

// The mantissa digits that may be read: an integer of more significant
// digits is beyond the double range.
constexpr u32 MAX_SIG_DIGITS = 309;

// The largest exponent value, whatever its sign.
constexpr i32 MAX_EXP_VALUE = 1000;

// Whether the integer of these MAX_SIG_DIGITS digits overflows when they are
// gathered into a double one by one, each step rounded: the limit the
// parser has always refused digits past.
bool digits_overflow(const char* d, u32 n, char dec_char) {
  double v = 0;
  for (u32 i = 0; i < n; ++i)
    if (d[i] != dec_char) v = std::fma(v, 10.0, static_cast<double>(d[i] - '0'));
  return v > DBL_MAX;
}

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// The same in the 64-bit extended type, which holds them exactly.
constexpr long double EXACT_POW10_EXT[20] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                             1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};

// Whether the extended type really computes with 64 bits here (an emulator
// may give it only a double's 53).
bool extended_works() {
  volatile u64 odd = (1ull << 63) | 1;
  volatile long double x = static_cast<long double>(odd);
  return x - static_cast<long double>(1ull << 63) == 1.0L;
}
const bool EXTENDED_WORKS = extended_works();
#endif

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

namespace {

// The whole grammar, character by character (see the header).
i32 parse_number(const char* text, u32 len, double* out, i32 mode, char dec_char) {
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

  // The mantissa's significant digits (from its first non-zero one, the
  // point left out): their count, where they start and, while there are at
  // most 19 of them, their integer.  More than MAX_SIG_DIGITS of them are
  // an integer beyond the double range: the overflow the digits have always
  // been refused with.
  u32 n_sig = 0;
  u32 sig_pos = 0;
  u32 mant_end = len;
  u64 mantissa = 0;
  i64 frac_digits = 0;
  i32 exp_value = 0;
  bool seen_point = false;
  bool in_exp = false;
  bool exp_negative = false;
  // Whether the exponent is one sign at most, first, and digits: a form
  // std::from_chars reads as it stands.
  bool plain_exp = true;
  for (; pos < len; ++pos) {
    const char c = text[pos];
    if (is_digit(c)) {
      if (in_exp) {
        exp_value = exp_value * 10 + (c - '0');
        if (exp_value > MAX_EXP_VALUE) return EC_INVALID_NUMBER;
        continue;
      }
      frac_digits += seen_point;
      if (n_sig == 0) {
        if (c == '0') continue;
        sig_pos = pos;
      }
      if (QZ_LIKELY(n_sig < 19)) {
        mantissa = mantissa * 10 + static_cast<u64>(c - '0');
      } else if (QZ_UNLIKELY(n_sig + 1 >= MAX_SIG_DIGITS)) {
        if (n_sig == MAX_SIG_DIGITS || digits_overflow(text + sig_pos, pos + 1 - sig_pos, dec_char))
          return EC_DATA_OVERFLOW;
      }
      ++n_sig;
    } else if (c == dec_char) {
      if (seen_point || in_exp) return EC_INVALID_NUMBER;
      seen_point = true;
    } else if (c == 'E' || c == 'e') {
      if (in_exp || pos == start || pos == last) return EC_INVALID_NUMBER;
      in_exp = true;
      mant_end = pos;
    } else if (in_exp && (c == '+' || c == '-')) {
      if (c == '-') exp_negative = true;
      if (pos != mant_end + 1) plain_exp = false;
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
  if (!in_exp) mant_end = pos;

  // A zero mantissa stays zero at any scale.
  if (n_sig == 0) {
    *out = negative ? -0.0 : 0.0;
    return 0;
  }
  // value = digits * 10^dexp.
  const i64 dexp = (exp_negative ? -exp_value : exp_value) - frac_digits;
  double value;
  if (n_sig <= 15 && dexp >= -22 && dexp <= 22) {
    // Both operands exact, so the one rounding of the product or quotient
    // gives the nearest double.
    const double m = static_cast<double>(mantissa);
    value = dexp >= 0 ? m * EXACT_POW10[dexp] : m / EXACT_POW10[-dexp];
  } else {
    // std::from_chars rounds to nearest from the exact decimal value: of
    // the text as it stands when that is in its form, else of the digits
    // written out with their exponent.  Past the exponent's bounds here a
    // value of at most MAX_SIG_DIGITS digits is 0 or beyond the range either
    // way.
    std::from_chars_result r;
    i64 e = dexp;
    const u32 end = pos;
    if (dec_char == '.' && (!in_exp || (plain_exp && is_digit(text[end - 1])))) {
      r = std::from_chars(text + start, text + end, value);
      if (r.ptr != text + end && r.ec == std::errc()) r.ec = std::errc::invalid_argument;
    } else {
      r.ec = std::errc::invalid_argument;
    }
    if (r.ec == std::errc::invalid_argument) {
      char sig[MAX_SIG_DIGITS + 8];
      u32 n = 0;
      for (u32 i = sig_pos; i < mant_end && n < n_sig; ++i)
        if (text[i] != dec_char) sig[n++] = text[i];
      e = dexp < -100000 ? -100000 : dexp > 100000 ? 100000 : dexp;
      sig[n++] = 'e';
      const auto w = std::to_chars(sig + n, sig + sizeof sig, e);
      r = std::from_chars(sig, w.ptr, value);
    }
    if (r.ec != std::errc()) {
      // Out of range: below half the smallest subnormal it is 0, above the
      // largest double an overflow.
      if (e + static_cast<i64>(n_sig) <= 0) {
        *out = negative ? -0.0 : 0.0;
        return 0;
      }
      if (mode == 1) return EC_DATA_OVERFLOW;
      *out = negative ? -HUGE_VAL : HUGE_VAL;
      return 0;
    }
  }
  *out = negative ? -value : value;
  return 0;
}

// The common text read in one pass: an optional sign, then a digit or a
// point; plain digits with at most one point (up to 19 of them) divided
// exactly, else a form std::from_chars reads wholly up to trailing blanks,
// with fewer characters than could hold too many digits and an exponent
// (if any) of at most 1000.  Such a text means the same in the grammar
// here, so the value is the same; false leaves everything to parse_number.
inline bool read_common(const char* text, u32 len, double* out) {
  u32 pos = 0;
  while (pos < len && is_blank(text[pos])) ++pos;
  if (pos == len) return false;
  const bool negative = text[pos] == '-';
  if (negative || text[pos] == '+') ++pos;
  if (pos == len || !(is_digit(text[pos]) || text[pos] == '.')) return false;
  double value;
  // At most 15 digits and no exponent: the integer of the digits and the
  // power of ten are exact, so one division rounds to nearest.
  const char* p = text + pos;
  const char* const stop = text + len;
  u64 m = 0;
  i32 n_digits = 0, n_frac = 0;
  while (p < stop && is_digit(*p) && n_digits < 20) m = m * 10 + static_cast<u64>(*p++ - '0'), ++n_digits;
  if (p < stop && *p == '.') {
    ++p;
    while (p < stop && is_digit(*p) && n_digits < 20) m = m * 10 + static_cast<u64>(*p++ - '0'), ++n_digits, ++n_frac;
  }
  if (n_digits > 0 && n_digits <= 19) {
    while (p < stop && is_blank(*p)) ++p;
    if (p == stop) {
      if (n_digits <= 15) {
        value = static_cast<double>(m) / EXACT_POW10[n_frac];
        *out = negative ? -value : value;
        return true;
      }
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
      // Up to 19 digits: the 64-bit extended quotient of exact operands,
      // rounded once, rounds to the same double as the exact value unless
      // it lies just on a halfway point between two doubles.
      const long double q = static_cast<long double>(m) / EXACT_POW10_EXT[n_frac];
      u64 bits;
      std::memcpy(&bits, &q, sizeof bits);  // the 64-bit significand
      if ((bits & 0x7FF) != 0x400 && EXTENDED_WORKS) {
        value = static_cast<double>(q);
        *out = negative ? -value : value;
        return true;
      }
#endif
    }
  }
  const auto r = std::from_chars(text + pos, text + len, value);
  if (r.ec != std::errc()) return false;
  const char* end = r.ptr;
  if (end - (text + pos) >= static_cast<long>(MAX_SIG_DIGITS)) return false;
  for (const char* c = end; c < stop; ++c)
    if (!is_blank(*c)) return false;
  // The exponent's digits: the run of digits before the end when a sign or
  // an E comes before it.
  const char* d = end;
  while (d > text + pos && is_digit(d[-1])) --d;
  if (d > text + pos && d[-1] != '.' && end - d >= 4) {
    i32 e = 0;
    for (const char* c = d; c < end; ++c) {
      e = e * 10 + (*c - '0');
      if (e > MAX_EXP_VALUE) return false;
    }
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace

i32 qz_double_from_char_with_nls(const char* text, u32 len, double* out, i32 mode, char dec_char) {
  if (dec_char == '.' && read_common(text, len, out)) return 0;
  return parse_number(text, len, out, mode, dec_char);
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
