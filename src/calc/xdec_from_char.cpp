// Number text to decimal: one parser for the literal and cast grammar
// (blanks, sign, digits, one decimal character, an exponent) in three
// modes, and the column variants that fit the result to DECIMAL(p, s).
#include <cstring>

#include "calc/xdec_low.h"

using namespace xdec_low;

namespace {

// Bounds both the text length and the exponent's magnitude: a longer text is an overflow, and the
// exponent reader stops adding digits once it passes this value.
constexpr i32 MAX_TEXT = 32767;
// Mode 0 stores zero for a value too small to hold; this mode reports it as EC_DATA_OVERFLOW.
constexpr i32 MODE_CHECK = 1;
constexpr i32 MODE_DIRECT = 2;
constexpr i32 EEEE_ZERO = EC_EMPTY_RESULT;  // exponent reader: the value is zero

constexpr bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

// Plain division rounds toward zero, which would misplace the digit pairs of numbers below 1; here
// -3 gives -((3 + 1) / 2) = -2.
inline i32 floor_div2(i32 x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

inline i32 overflow_code(bool neg) { return neg ? EC_DATA_OVERFLOW_6165 : EC_DATA_OVERFLOW_6164; }

// A decimal character that could be read as part of the number is refused.
inline bool bad_dec_char(char dc) {
  return is_digit(dc) || dc == '+' || dc == '-' || dc == ' ' || dc == 'e' || dc == 'E' || dc == 0;
}

}  // namespace

// The index is a base-100 digit and the entry is that digit plus one, the byte a positive value
// stores for it: 45 maps to 46.
const u8 xdec_char_to_digit_arr[100] = {
#define R(t) t * 10 + 1, t * 10 + 2, t * 10 + 3, t * 10 + 4, t * 10 + 5, t * 10 + 6, t * 10 + 7, t * 10 + 8, t * 10 + 9, t * 10 + 10
    R(0), R(1), R(2), R(3), R(4), R(5), R(6), R(7), R(8), R(9)
#undef R
};

// Splits the text at the marker: len and end are cut back to the mantissa, and the exponent is
// read up to the old end. EEEE_ZERO tells the caller to store zero and return success.
i32 xdec_from_char_get_eeee(u8 sign, char dc, i32 mode, const char* start, i32* len, const char** end,
                            const char* marker, i32* exponent) {
  const char* e = *end;
  const char* q = marker + 1;
  bool neg_exp = false;
  bool neg_val = sign == XDEC_SIGN_NEG;
  *len = static_cast<i32>(marker - start);
  *end = marker;
  *exponent = 0;
  if (q < e && (*q == '+' || *q == '-')) {
    neg_exp = *q == '-';
    q++;
  }
  // The caller has already skipped the zeros of a mantissa such as that of "0e5", so the value is
  // zero whatever the exponent, but a malformed exponent is still refused.
  if (marker == start) {
    for (; q < e; q++)
      if (!is_digit(*q)) return EC_INVALID_NUMBER;
    return EEEE_ZERO;
  }
  i32 x = 0;
  for (; q < e; q++) {
    if (!is_digit(*q)) return EC_INVALID_NUMBER;
    x = x * 10 + (*q - '0');
    // Leaving here keeps x well inside 32 bits, since the last step starts from at most 32767. The
    // break also leaves q on a digit, so the test for a complete exponent fails.
    if (x > MAX_TEXT) break;
  }
  if (q == e) {
    *exponent = neg_exp ? -x : x;
    return 0;
  }
  // Exponent beyond 32767: the rest must still be well formed.
  for (q++; q < e; q++)
    if (!is_digit(*q)) return EC_INVALID_NUMBER;
  // The caller has not yet acted on stray characters in the mantissa; without this loop
  // "1x2e99999" would be reported as an overflow.
  for (const char* m = start; m < marker; m++)
    if (!is_digit(*m) && *m != dc) return EC_INVALID_NUMBER;
  if (neg_exp && mode != MODE_CHECK) return EEEE_ZERO;
  if (!neg_exp && mode == MODE_DIRECT) return overflow_code(neg_val);
  return EC_DATA_OVERFLOW;
}

// Strips blanks, sign and leading zeros, classifies the rest in one pass, then packs the decimal
// digits into base-100 pairs aligned on the decimal point. Empty or blank text sets r to zero and
// returns EC_TRY_CONVERT_EMPTY_STRING.
i32 xdec_from_char_with_nls_low(xdec* r, const char* text, i32 len, char dc, i32 mode) {
  if (len == 0) {
    set_zero(r);
    return EC_TRY_CONVERT_EMPTY_STRING;
  }
  if (len > MAX_TEXT) return EC_DATA_OVERFLOW;
  if (len < 0 || text == nullptr) return EC_INVALID_NUMBER;
  if (bad_dec_char(dc)) return EC_INVALID_NUMBER;
  const char* p = text;
  const char* e = text + len;
  while (p < e && *p == ' ') p++;
  if (p == e) {
    set_zero(r);
    return EC_TRY_CONVERT_EMPTY_STRING;
  }
  bool zeros = false;
  while (p < e && *p == '0') {
    p++;
    zeros = true;
  }
  while (e > p && e[-1] == ' ') e--;
  if (p == e) {
    set_zero(r);
    return 0;
  }
  bool neg = false;
  if (*p == '-' || *p == '+') {
    if (zeros) return EC_INVALID_NUMBER;
    neg = *p == '-';
    p++;
    if (p == e) return EC_INVALID_NUMBER;
    while (p < e && *p == '0') {
      p++;
      zeros = true;
    }
    if (p == e) {
      set_zero(r);
      return 0;
    }
  }
  const u8 sign = neg ? XDEC_SIGN_NEG : XDEC_SIGN_POS;

  // One pass: the decimal character, the exponent markers and any other
  // character.  A sign is only allowed right after a marker.
  const char* dot = nullptr;
  const char* em = nullptr;  // first 'e'
  const char* eM = nullptr;  // first 'E'
  i32 ndot = 0, nmark = 0;
  bool bad = false;
  for (const char* q = p; q < e; q++) {
    char c = *q;
    if (is_digit(c)) continue;
    if (c == dc) {
      if (ndot++ == 0) dot = q;
    } else if (c == 'e') {
      nmark++;
      if (!em) em = q;
    } else if (c == 'E') {
      nmark++;
      if (!eM) eM = q;
    } else if (!((c == '+' || c == '-') && q > p && (q[-1] == 'e' || q[-1] == 'E'))) {
      bad = true;
    }
  }
  const char* mk = em ? em : eM;
  const i32 n = static_cast<i32>(e - p);
  // ".e5" has no mantissa digit and is refused, while "0.e5" had a zero skipped before the point
  // and goes on to become zero.
  if (*p == dc && n > 1 && !zeros && mk == p + 1) return EC_INVALID_NUMBER;
  if (mk && mk == e - 1) return EC_INVALID_NUMBER;
  if (mk == p && !zeros) return EC_INVALID_NUMBER;
  if (ndot > 1) return EC_INVALID_NUMBER;

  i32 exp10 = 0;
  const char* me = e;  // end of the mantissa
  if (mk) {
    if (nmark > 1 || (dot && dot > mk)) return EC_INVALID_NUMBER;
    i32 mlen = n;
    i32 rc = xdec_from_char_get_eeee(sign, dc, mode, p, &mlen, &me, mk, &exp10);
    if (rc == EEEE_ZERO) {
      set_zero(r);
      return 0;
    }
    if (rc != 0) return rc;
  }
  if (bad) return EC_INVALID_NUMBER;

  // Digits before the point, counted on the mantissa as written.
  i32 intd = dot ? static_cast<i32>(dot - p) : static_cast<i32>(me - p);
  while (me > p && (me[-1] == '0' || me[-1] == dc)) me--;
  if (me == p) {
    set_zero(r);
    return 0;
  }
  // Position of the decimal point relative to the first significant digit.
  i32 P = intd + exp10;
  const char* q = p;
  // Without integer digits, each zero after the decimal character moves the point: ".0012" starts
  // with P = 0 and ends with P = -2 and "12" left.
  if (*q == dc) {
    q++;
    while (*q == '0') {
      q++;
      P--;
    }
  }
  // Gather the first significant digits (enough for L positions).
  const i32 L = g_work_len;
  // One digit may stand alone before L full pairs. Digits beyond this are counted in total but not
  // copied.
  const i32 want = 2 * L + 1;
  char dg[2 * XDEC_MAX_STORED_LEN + 4];
  i32 nd = 0;
  i32 total = 0;  // significant digits in all
  if (dot && q < dot) {
    i32 k = static_cast<i32>((dot < me ? dot : me) - q);
    total += k;
    i32 c = k < want ? k : want;
    std::memcpy(dg, q, static_cast<size_t>(c));
    nd = c;
    q = dot + 1;
  } else if (dot && q == dot) {
    q = dot + 1;
  }
  if (q < me) {
    i32 k = static_cast<i32>(me - q);
    total += k;
    i32 c = k < want - nd ? k : want - nd;
    if (c > 0) {
      std::memcpy(dg + nd, q, static_cast<size_t>(c));
      nd += c;
    }
  }
  // An odd P leaves a single decimal digit in the first base-100 digit. "123.45" has P = 3, so w =
  // 1 and the digits are 1, 23, 45; ".0012" has P = -2, so w = -2 and the digit is 12.
  bool odd = (P - 2 * floor_div2(P)) == 1;
  i32 w = floor_div2(P + 1) - 1;
  i32 npos_total = odd ? 1 + total / 2 : (total + 1) / 2;
  u8 d[MAG_CAP];
  i32 np = 0;
  i32 i = 0;
  if (odd) {
    d[np++] = static_cast<u8>(dg[0] - '0');
    i = 1;
  }
  for (; np < L && i < nd; i += 2) {
    i32 hi = dg[i] - '0';
    // A missing low digit counts as zero: "50" was trimmed to "5", yet its pair must still be 50.
    i32 lo = i + 1 < nd ? dg[i + 1] - '0' : 0;
    d[np++] = static_cast<u8>(hi * 10 + lo);
  }
  if (w < -64 && mode != MODE_CHECK) {
    set_zero(r);
    return 0;
  }
  if (xdec_is_overflow(sign, w)) return (mode == MODE_DIRECT && w > 0) ? overflow_code(neg) : EC_DATA_OVERFLOW;
  if (npos_total >= L) {
    round_work(d, &np, &w);
    // Rounding can carry out of the first digit and raise the weight by one, so the range is
    // checked again.
    if (xdec_is_overflow(sign, w)) return (mode == MODE_DIRECT && w > 0) ? overflow_code(neg) : EC_DATA_OVERFLOW;
  } else {
    while (np > 0 && d[np - 1] == 0) np--;
  }
  store_mag(r, sign, w, d, np);
  return 0;
}

i32 xdec_from_char(xdec* r, const char* text, i32 len) { return xdec_from_char_with_nls_low(r, text, len, '.', 0); }

i32 xdec_from_char_with_check(xdec* r, const char* text, i32 len) {
  return xdec_from_char_with_nls_low(r, text, len, '.', MODE_CHECK);
}

i32 xdec_from_char_with_nls(xdec* r, const char* text, i32 len, char dc) {
  return xdec_from_char_with_nls_low(r, text, len, dc, 0);
}

i32 xdec_from_char_with_nls_direct(xdec* r, const char* text, i32 len, char dc) {
  return xdec_from_char_with_nls_low(r, text, len, dc, MODE_DIRECT);
}

namespace {

// Parses in mode 0, then fits r in place. Positive codes are dropped, except the one for empty
// text when empty_code is set.
i32 from_char_fit(qzenv* env, const char* text, i32 len, i32 prec, i32 scale, char dc, xdec* r, bool empty_code) {
  i32 rc = xdec_from_char_with_nls_low(r, text, len, dc, 0);
  if (rc < 0) return rc;
  i32 code = (empty_code && rc == EC_TRY_CONVERT_EMPTY_STRING) ? EC_TRY_CONVERT_EMPTY_STRING : 0;
  if (scale == XDEC_FLOAT_SCALE) {
    rc = xdec_to_float_xdec(r, prec, r);
    return rc < 0 ? rc : code;
  }
  // DECIMAL(5, 2) leaves room for 3 integer digits, so 1234.5 with its 4 is refused here with a
  // truncation code before any rounding to scale.
  if (prec != 0 && scale != 0 && r->sign != XDEC_SIGN_ZERO && int_digits(r) > prec - scale)
    return EC_STRING_TRUNCATED;
  rc = xdec_format(env, r, prec, scale);
  return rc < 0 ? rc : code;
}

}  // namespace

i32 xdec_from_char_with_len_prec(qzenv* env, const char* text, i32 len, i32 prec, i32 scale, char dc, xdec* r) {
  return from_char_fit(env, text, len, prec, scale, dc, r, false);
}

i32 xdec_from_char_with_len_prec2(qzenv* env, const char* text, i32 len, i32 prec, i32 scale, char dc, xdec* r) {
  return from_char_fit(env, text, len, prec, scale, dc, r, true);
}

// Unlike the two variants above, too many integer digits give an overflow code, and positive
// codes, the one for empty text included, become 0.
i32 xdec_from_char_with_len_prec3(qzenv* env, const char* text, i32 len, i32 prec, i32 scale, char dc, xdec* r) {
  i32 rc = xdec_from_char_with_nls_low(r, text, len, dc, MODE_DIRECT);
  if (rc < 0) return rc;
  if (scale == XDEC_FLOAT_SCALE) {
    rc = xdec_to_float_xdec(r, prec, r);
    return rc > 0 ? 0 : rc;
  }
  if (prec != 0 && scale != 0 && r->sign != XDEC_SIGN_ZERO && int_digits(r) > prec - scale) {
    if (r->weight < 1) return EC_DATA_OVERFLOW;
    return overflow_code(r->sign == XDEC_SIGN_NEG);
  }
  rc = xdec_format(env, r, prec, scale);
  return rc > 0 ? 0 : rc;
}

// Changes the first '.' in place, so text must be writable and NUL-terminated; text without a
// point stays as it is.
i32 num_str_replace_decimal_char(char* text, char dc) {
  if (dc != '.') {
    char* p = std::strchr(text, '.');
    if (p) *p = dc;
  }
  return 0;
}
