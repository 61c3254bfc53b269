// Decimal to text: the plain positional text with a chosen decimal
// character, the text at a declared scale and the compact exponent form.
// Every writer checks the caller's size before it writes.
#include <cstdio>
#include <cstring>

#include "calc/calc_var.h"
#include "calc/xdec_low.h"

using namespace xdec_low;

namespace {

// "00".."99" back to back.
struct pair_table {
  // The pairs have no terminators between them, so a reader must copy exactly two characters.
  char c[200];
  constexpr pair_table() : c() {
    for (i32 i = 0; i < 100; i++) {
      c[2 * i] = static_cast<char>('0' + i / 10);
      c[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr pair_table PAIRS;

#define P2(i) PAIRS.c + 2 * (i)
#define P10(t) P2(t * 10), P2(t * 10 + 1), P2(t * 10 + 2), P2(t * 10 + 3), P2(t * 10 + 4), P2(t * 10 + 5), \
               P2(t * 10 + 6), P2(t * 10 + 7), P2(t * 10 + 8), P2(t * 10 + 9)

constexpr i32 PARA_DEC_CAST_FORMAT = 1128;

inline void put2(char* o, u32 d) { std::memcpy(o, PAIRS.c + 2 * d, 2); }

// Digit i (0-based) of a non-zero value, read from its stored form.
struct digits_view {
  const u8* p;
  i32 n;
  bool pos;
  // Positive values store a digit plus one and negative ones 101 minus the digit, so 45 is held as
  // 46 or as 56.
  u8 operator[](i32 i) const { return static_cast<u8>(pos ? p[i] - 1 : 101 - p[i]); }
};

// The view points into v, which must outlive it and stay unchanged.
inline digits_view view_of(const xdec* v) { return {v->value + 1, digit_count(v), v->sign == XDEC_SIGN_POS}; }

// Exact length of the plain text of a value.
i32 plain_len(const xdec_info* info, const xdec* v, const digits_view& d) {
  if (v->sign == XDEC_SIGN_ZERO) return info->end_with_dot == 1 ? 2 : 1;
  i32 len = v->sign == XDEC_SIGN_NEG ? 1 : 0;
  i32 w = v->weight;
  i32 frac = v->rscale;
  if (w >= 0) {
    // The first base-100 digit prints as one or two characters and each later one as two. For
    // 123.45, w = 1 and the first digit is 1, giving 3, plus the point and rscale 2: 6 characters.
    len += 2 * w + 1 + (d[0] >= 10 ? 1 : 0);
  } else {
    len += info->pure_with_zero == 1 ? 1 : 0;
  }
  if (frac > 0 || info->end_with_dot == 1 || w < 0) len += 1;
  return len + frac;
}

// Writes the plain text (the length was checked); returns the characters
// after the decimal character.
i32 plain_write(const xdec_info* info, const xdec* v, const digits_view& d, char* o, i32* out_len) {
  char* start = o;
  const char dc = static_cast<char>(info->decimal_char);
  i32 frac_chars = 0;
  if (v->sign == XDEC_SIGN_ZERO) {
    *o++ = '0';
    if (info->end_with_dot == 1) *o++ = dc;
  } else {
    if (v->sign == XDEC_SIGN_NEG) *o++ = '-';
    const i32 w = v->weight;
    const i32 n = d.n;
    const char* fstart = nullptr;  // first character after the decimal character
    i32 i = 0;
    if (w >= 0) {
      u8 d0 = d[0];
      if (d0 >= 10) {
        put2(o, d0);
        o += 2;
      } else {
        *o++ = static_cast<char>('0' + d0);
      }
      for (i = 1; i <= w; i++) {
        // Trailing zero digits are not stored, so positions past n print as "00": 10000 is the
        // single digit 1 with weight 2.
        put2(o, i < n ? d[i] : 0);
        o += 2;
      }
      if (n > w + 1) {
        *o++ = dc;
        fstart = o;
      }
    } else {
      if (info->pure_with_zero == 1) *o++ = '0';
      *o++ = dc;
      fstart = o;  // the leading zero pairs are fraction characters too
      // Each step of weight below -1 is one "00" pair: 0.000012 is the digit 12 with weight -3, so
      // two pairs come first.
      for (i32 k = 0; k < -w - 1; k++) {
        o[0] = '0';
        o[1] = '0';
        o += 2;
      }
      i = 0;
    }
    for (; i < n; i++) {
      u8 x = d[i];
      // Drops the final decimal zero of the fraction, which rscale does not count either: 0.5 is
      // stored as the digit 50 and prints "5".
      if (i == n - 1 && x % 10 == 0) {
        *o++ = static_cast<char>('0' + x / 10);
      } else {
        put2(o, x);
        o += 2;
      }
    }
    frac_chars = fstart != nullptr ? static_cast<i32>(o - fstart) : 0;
    if (fstart == nullptr && info->end_with_dot == 1) *o++ = dc;
  }
  *o = 0;
  if (out_len) *out_len = static_cast<i32>(o - start);
  return frac_chars;
}

}  // namespace

const char* const xdec_to_char_arr[100] = {P10(0), P10(1), P10(2), P10(3), P10(4),
                                           P10(5), P10(6), P10(7), P10(8), P10(9)};

const char xdec_to_div_arr[101] = {
#define T10(t) '0' + t, '0' + t, '0' + t, '0' + t, '0' + t, '0' + t, '0' + t, '0' + t, '0' + t, '0' + t
    T10(0), T10(1), T10(2), T10(3), T10(4), T10(5), T10(6), T10(7), T10(8), T10(9), 0
#undef T10
};

// Indexed by the stored byte of a positive digit, which is the digit plus one. An entry is 1 where
// the digit ends in a decimal zero, as at 1, 11 and 21.
const i32 xdec_low_zero_arr[101] = {
    0,
#define Z10 1, 0, 0, 0, 0, 0, 0, 0, 0, 0
    Z10, Z10, Z10, Z10, Z10, Z10, Z10, Z10, Z10, Z10
#undef Z10
};

// Chooses between "0.5" (1) and ".5" (0). Request 2 drops the zero in modes 2 and 7; request 3 in
// mode 2 follows a setting and keeps the zero when no hook is installed.
i32 xdec_info_calc_pure_with_zero(qzenv* env, i32 compatible_mode, i32 request) {
  if (compatible_mode == 2) {
    if (request == 2) return 0;
    if (request == 3) {
      if (global_calc_hook.get_para == nullptr) return 1;
      return global_calc_hook.get_para(env, PARA_DEC_CAST_FORMAT) == 1 ? 0 : 1;
    }
    return 1;
  }
  if (compatible_mode == 7 && request == 2) return 0;
  return 1;
}

void xdec_info_set_with_flag(qzenv* env, xdec_info* info, char dc, i32 request, const xdec*) {
  xdec_info_set_with_compatible_mode(env, info, calc_var_get_compatible_mode(env), dc, request);
}

void xdec_info_set_with_compatible_mode(qzenv* env, xdec_info* info, i32 compatible_mode, char dc, i32 request) {
  info->compatible_mode = compatible_mode;
  info->zero_flag = request;
  info->decimal_char = static_cast<u8>(dc);
  info->end_with_dot = 0;
  info->pure_with_zero = xdec_info_calc_pure_with_zero(env, compatible_mode, request);
}

// Gives an upper bound, not the exact length: 123 yields 4, because the decimal character is
// counted even for integers. end_with_dot is not considered here; plain_len has the exact figure.
i32 xdec_to_char_len(const xdec_info* info, const xdec* v) {
  if (v->sign == XDEC_SIGN_ZERO) return 1;
  i32 len = v->weight >= 0 ? v->ndigits + 1 : v->rscale + 1 + (info->pure_with_zero == 1 ? 1 : 0);
  return v->sign == XDEC_SIGN_NEG ? len + 1 : len;
}

// Shortens the fraction by rounding when the text might not fit, but never cuts integer digits.
// out needs size + 1 bytes, since the terminator is not part of size.
i32 xdec_to_char2_low(const xdec_info* info, const xdec* v, char* out, i32 size, i32* out_len, i32* out_frac) {
  const xdec* src = v;
  xdec t;
  i32 bound = xdec_to_char_len(info, v);
  if (bound > size) {
    // What remains after removing the fraction and its point is the sign and integer part. For
    // 123.456 and size 6 the bound is 7, intlen is 3 and k is 2, so 123.46 is written.
    i32 intlen = bound - v->rscale - 1;
    if (intlen > size) return EC_FAIL_TO_CAST_STRING;
    i32 k = intlen == size ? 0 : size - 1 - intlen;
    i32 rc = xdec_round(v, size, k, &t);
    if (rc != 0) return rc;
    src = &t;
  }
  digits_view d = view_of(src);
  // The rounding above keeps the bound for most values; a sign or the
  // decimal character at the end can still need one more position.
  if (plain_len(info, src, d) > size) return EC_FAIL_TO_CAST_STRING;
  i32 frac = plain_write(info, src, d, out, out_len);
  if (out_frac) *out_frac = frac;
  return 0;
}

namespace {

// Fixed settings for the writers that take no environment: the mode comes from the global
// variables and the zero before the decimal character is kept.
inline void plain_info(xdec_info* info, char dc, i32 end_with_dot) {
  info->compatible_mode = global_calc_var.compatible_mode;
  info->zero_flag = 1;
  info->decimal_char = static_cast<u8>(dc);
  info->end_with_dot = end_with_dot;
  info->pure_with_zero = 1;
}

}  // namespace

i32 xdec_to_char2(const xdec* v, char* out, i32 size, i32* out_len) {
  xdec_info info;
  plain_info(&info, '.', 0);
  return xdec_to_char2_low(&info, v, out, size, out_len, nullptr);
}

// Differs from xdec_to_char2 in ending integers with the decimal character, so 5 is written as
// "5.".
i32 xdec_to_char3(const xdec* v, char* out, i32 size, i32* out_len) {
  xdec_info info;
  plain_info(&info, '.', 1);
  return xdec_to_char2_low(&info, v, out, size, out_len, nullptr);
}

i32 xdec_to_char2_with_nls(const xdec* v, char* out, i32 size, char dc, i32* out_len) {
  xdec_info info;
  plain_info(&info, dc, 0);
  return xdec_to_char2_low(&info, v, out, size, out_len, nullptr);
}

// Formats a copy to the declared precision and scale, then pads the text with zeros up to that
// scale: 12.5 at scale 3 becomes "12.500". Without a declared type it writes the plain text.
i32 xdec_to_char_with_zero_info(qzenv* env, const xdec_info* info, const xdec* v, char* out, i32 size, i32 prec,
                                i32 scale, i32* out_len) {
  if ((prec == 0 && scale == 0) || scale == XDEC_FLOAT_SCALE)
    return xdec_to_char2_low(info, v, out, size, out_len, nullptr);
  xdec t;
  std::memcpy(&t, v, sizeof(xdec));
  i32 rc = xdec_format(env, &t, prec, scale);
  if (rc != 0) return rc;
  // Zero is written as a bare "0" without padding, whatever the scale.
  if (t.sign == XDEC_SIGN_ZERO) {
    if (size < 1) return EC_FAIL_TO_CAST_STRING;
    out[0] = '0';
    out[1] = 0;
    if (out_len) *out_len = 1;
    return 0;
  }
  i32 len = 0, frac = 0;
  rc = xdec_to_char2_low(info, &t, out, size, &len, &frac);
  if (rc != 0) return rc;
  const char dc = static_cast<char>(info->decimal_char);
  bool has_dot = frac > 0 || (len > 0 && out[len - 1] == dc);
  if (scale > 0) {
    if (!has_dot) {
      // The decimal character is added when at least one zero can follow it. The padding below
      // likewise stops at size instead of failing.
      if (len < size - 1) {
        out[len++] = dc;
        has_dot = true;
      }
    }
    if (has_dot) {
      while (frac < scale && len < size) {
        out[len++] = '0';
        frac++;
      }
    }
  }
  out[len] = 0;
  if (out_len) *out_len = len;
  return 0;
}

i32 xdec_to_char_with_zero(qzenv* env, const xdec* v, char* out, i32 size, i32 prec, i32 scale, char dc,
                           i32* out_len) {
  xdec_info info;
  // Request 1 keeps the zero before the decimal character in every compatible mode.
  xdec_info_set_with_flag(env, &info, dc, 1, v);
  return xdec_to_char_with_zero_info(env, &info, v, out, size, prec, scale, out_len);
}

// Writes one digit, the point, the remaining digits and a power of ten. 1234.5 has the digits 12,
// 34, 50 and weight 1, which gives "1.2345E3". The text is built in buf, so out is untouched when
// it does not fit.
i32 xdec_to_char(const xdec* v, char* out, i32 size, i32* out_len) {
  char buf[XDEC_EXP_TEXT_MAX + 8];
  char* o = buf;
  if (v->sign == XDEC_SIGN_ZERO) {
    *o++ = '0';
  } else {
    digits_view d = view_of(v);
    if (v->sign == XDEC_SIGN_NEG) *o++ = '-';
    u8 d0 = d[0];
    const i32 n = d.n;
    if (d0 >= 10) {
      o[0] = static_cast<char>('0' + d0 / 10);
      // A two-digit first pair is split around the point, so its second digit is written even when
      // it is zero: 50 becomes "5.0E1".
      o[1] = '.';
      o[2] = static_cast<char>('0' + d0 % 10);
      o += 3;
    } else {
      *o++ = static_cast<char>('0' + d0);
      if (n > 1) *o++ = '.';
    }
    for (i32 i = 1; i < n; i++) {
      u8 x = d[i];
      if (i == n - 1 && x % 10 == 0) {
        *o++ = static_cast<char>('0' + x / 10);
      } else {
        put2(o, x);
        o += 2;
      }
    }
    if (d0 >= 10 || v->weight != 0) {
      // Each step of weight is two powers of ten, plus one when the first pair has two digits. The
      // exponent is left out when it would be zero, as for 5.25.
      i32 x = 2 * v->weight + (d0 >= 10 ? 1 : 0);
      o += std::snprintf(o, 8, "E%d", x);
    }
  }
  i32 len = static_cast<i32>(o - buf);
  if (len > size) return EC_FAIL_TO_CAST_STRING;
  std::memcpy(out, buf, static_cast<size_t>(len));
  out[len] = 0;
  if (out_len) *out_len = len;
  return 0;
}
