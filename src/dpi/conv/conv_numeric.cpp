// The application NUMERIC structure to and from decimal text.  The
// magnitude is a 16-byte little-endian unsigned integer: written out
// through decimal digit arrays, parsed as one unsigned 128-bit value.
#include <cstring>

#include "dpi/conv/conv.h"

namespace {

using u128 = unsigned __int128;

// Bytes of the magnitude a precision needs (the smallest count that holds
// 10^p - 1), p = 1..38.
constexpr u8 NUMERIC_BYTES_PER_PREC[38] = {1, 1, 2,  2,  3,  3,  3,  4,  4,  5,  5,  5,  6,  6,  7,  7,  8,  8,  8,
                                           9, 9, 10, 10, 10, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};
constexpr u8 NUMERIC_MAX_PREC = 38;
constexpr u8 NUMERIC_PARSE_MAX_PREC = 53;
// Digits of the magnitude's decimal form (2^128 has 39).
constexpr u32 NUMERIC_DIGITS = 53;

bool is_ws(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == 7 || c == ' ';
}

// Decimal digits of a little-endian magnitude of n bytes (at most 16),
// least significant first: the sum of byte i times 256^i, the power kept
// as a digit array too.  Returns their count (0 for zero).
u32 to_digits(const u8* val, u32 n, char* digits) {
  u8 sum[NUMERIC_DIGITS] = {}, power[NUMERIC_DIGITS] = {1};
  for (u32 i = 0; i < n; ++i) {
    multiply_byte(power, val[i], sum, NUMERIC_DIGITS);
    if (i + 1 == n) break;
    u8 next[NUMERIC_DIGITS] = {};
    multiply_byte(power, 256, next, NUMERIC_DIGITS);
    std::memcpy(power, next, sizeof power);
  }
  u32 nd = NUMERIC_DIGITS;
  while (nd > 0 && sum[nd - 1] == 0) --nd;
  for (u32 i = 0; i < nd; ++i) digits[i] = static_cast<char>('0' + sum[i]);
  return nd;
}

}  // namespace

void multiply_byte(const u8* src, u32 factor, u8* dst, u32 n) {
  u32 carry = 0;
  for (u32 i = 0; i < n; ++i) {
    const u32 v = dst[i] + factor * src[i] + carry;
    dst[i] = static_cast<u8>(v % 10);
    carry = v / 10;
  }
}

QZ_API i32 dpi_numeric_to_string(dpi_numeric_t* num, char* dst) {
  if (num->precision > NUMERIC_MAX_PREC) return DPI_ERR_INVALID_PREC;
  if (num->precision == 0) num->precision = NUMERIC_MAX_PREC;
  if (num->scale > static_cast<i32>(num->precision)) return DPI_ERR_INVALID_SCALE;
  char digits[NUMERIC_DIGITS];
  const u32 nd = to_digits(num->val, NUMERIC_BYTES_PER_PREC[num->precision - 1], digits);
  const i32 scale = num->scale > 0 ? num->scale : 0;
  // The first digit written: the most significant one, but never one below
  // the scale, so an integer digit is always written.
  const i32 top = nd > static_cast<u32>(scale) ? static_cast<i32>(nd) - 1 : scale;
  char* p = dst;
  if (num->sign == 0) *p++ = '-';
  for (i32 i = top; i >= 0; --i) {
    if (scale > 0 && i == scale - 1) *p++ = '.';
    *p++ = i < static_cast<i32>(nd) ? digits[i] : '0';
  }
  *p = '\0';
  return DPI_SUCCESS;
}

namespace {

struct num_scan {
  const char* int_digits;  // significant integer digits (leading zeros skipped)
  u32 n_int;
  const char* frac;
  u32 n_frac;  // fraction digits kept
};

// Scans digits with at most one '.' (scale 0: stops at the '.');
// false for any other character or a second '.'.
bool scan_digits(const char* p, const char* end, i32 scale, num_scan* s) {
  const char* int_start = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  const char* int_end = p;
  const char* frac_start = p;
  const char* frac_end = p;
  if (p < end) {
    if (*p != '.') return false;
    if (scale > 0) {
      frac_start = ++p;
      while (p < end && *p >= '0' && *p <= '9') ++p;
      frac_end = p;
      if (p < end) return false;  // a second '.' or another character
    }
  }
  while (int_start < int_end && *int_start == '0') ++int_start;
  s->int_digits = int_start;
  s->n_int = static_cast<u32>(int_end - int_start);
  s->frac = frac_start;
  const u32 nf = static_cast<u32>(frac_end - frac_start);
  s->n_frac = scale > 0 && nf > static_cast<u32>(scale) ? static_cast<u32>(scale) : nf;
  return true;
}

// The magnitude int_digits frac_digits 0... (scale digits after the point);
// false when it needs more than 128 bits.
bool build_magnitude(const num_scan& s, i32 scale, u128* out) {
  constexpr u128 LIMIT = ~static_cast<u128>(0) / 10;
  u128 m = 0;
  const u32 total = s.n_int + static_cast<u32>(scale > 0 ? scale : 0);
  for (u32 i = 0; i < total; ++i) {
    char c = '0';
    if (i < s.n_int)
      c = s.int_digits[i];
    else if (i - s.n_int < s.n_frac)
      c = s.frac[i - s.n_int];
    const u32 d = static_cast<u32>(c - '0');
    if (m > LIMIT || (m == LIMIT && d > static_cast<u32>(~static_cast<u128>(0) % 10))) return false;
    m = m * 10 + d;
  }
  *out = m;
  return true;
}

}  // namespace

QZ_API i32 dpi_string_to_numeric(const char* text, i16 len, dpi_numeric_t* num) {
  i32 n = len;
  if (n == -3 && text != nullptr) n = static_cast<i32>(strnlen(text, 0x7FFF));
  if (n <= 0 || text == nullptr) return DPI_ERR_GENERAL;
  if (num->precision == 0) num->precision = NUMERIC_PARSE_MAX_PREC;
  if (num->precision > NUMERIC_PARSE_MAX_PREC || num->scale > static_cast<i32>(num->precision)) return DPI_ERR_GENERAL;
  const char* p = text;
  const char* end = text + n;
  while (p < end && is_ws(*p)) ++p;
  while (end > p && is_ws(end[-1])) --end;
  if (p == end) return DPI_ERR_GENERAL;
  num->sign = 1;
  if (*p == '+' || *p == '-') num->sign = *p++ == '-' ? 0 : 1;
  const i32 scale = (static_cast<u8>(num->scale) ^ 0x80) - 0x80;  // the signed scale byte
  num_scan s{};
  if (!scan_digits(p, end, scale, &s)) return DPI_ERR_GENERAL;
  if (s.n_int + s.n_frac > num->precision) return DPI_ERR_GENERAL;
  u128 m = 0;
  if (!build_magnitude(s, scale, &m)) return DPI_ERR_GENERAL;
  for (u8& b : num->val) {
    b = static_cast<u8>(m);
    m >>= 8;
  }
  return DPI_SUCCESS;
}
