// Internal helpers shared by the decimal sources: magnitudes as plain
// base-100 digit rows, their rounding to the working precision, and the
// building of values from them.  Not part of the library's interface.
#pragma once

#include <cstring>

#include "calc/xdec.h"

namespace xdec_low {

// Working stored length L (21 or 20) and the largest declarable precision.
extern i32 g_work_len;
extern i32 g_max_prec;

// Largest digit row any operation builds (a full product of two 20-digit
// magnitudes, plus slack for carries).
constexpr i32 MAG_CAP = 48;

// A magnitude: digits d[0..n-1], each 0..99, d[0] the most significant with
// weight w.  A normalised magnitude has d[0] != 0 and d[n-1] != 0; n == 0 is zero.
struct mag {
  i32 w;
  i32 n;
  u8 d[MAG_CAP];
};

// Whether a weight cannot be stored with the sign (inline form of
// xdec_is_overflow for the hot paths).
inline bool weight_overflows(u8 sign, i32 w) {
  return w < -64 || w > (sign == XDEC_SIGN_NEG ? 61 : 62);
}

// Number of base-100 digits of a non-zero value's stored form (a negative
// form of 21 bytes ends with its terminator when it holds 19 digits).
inline i32 digit_count(const xdec* v) {
  if (v->sign == XDEC_SIGN_NEG && v->value[v->len - 1] == XDEC_NEG_END) return v->len - 2;
  return v->len - 1;
}

// Sixteen digit bytes at a time (portable vector extension).
typedef u8 v16u8 __attribute__((vector_size(16)));
constexpr v16u8 IOTA0 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr v16u8 IOTA6 = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

inline v16u8 splat(u8 x) { return v16u8{} + x; }
inline v16u8 lanes_below(const v16u8& iota, u8 n) { return reinterpret_cast<v16u8>(iota < splat(n)); }

// Digits of a non-zero value into plain 0..99 values; d[n..23] are 0.
inline void load_mag(const xdec* v, mag* m) {
  i32 n = digit_count(v);
  m->w = v->weight;
  m->n = n;
  v16u8 a;
  std::memcpy(&a, v->value + 1, 16);
  const v16u8 k0 = lanes_below(IOTA0, static_cast<u8>(n));
  a = v->sign == XDEC_SIGN_POS ? (a - 1) & k0 : (splat(101) - a) & k0;
  // Digits 16..23 from one 8-byte read of value[15..22], so that digits
  // 0..15 and 16..23 are one 16- and one 8-byte store: the 8-byte reads of
  // the arithmetic then each come from a single store.
  u64 hi;
  std::memcpy(&hi, v->value + 15, 8);
  hi = __builtin_bswap64(hi) << 16;
  const i32 k = n - 16;
  const u64 mask = k <= 0 ? 0 : ~(~0ull >> (8 * k));
  hi &= mask;  // lane by lane, without borrows between lanes
  hi = v->sign == XDEC_SIGN_POS ? hi - (0x0101010101010101ull & mask) : (0x6565656565656565ull & mask) - hi;
  hi = __builtin_bswap64(hi);
  std::memcpy(m->d, &a, 16);
  std::memcpy(m->d + 16, &hi, 8);
}

// Integer digits and rscale of a magnitude of n base-100 digits with weight
// w: first_wide when its first digit has two decimal digits, last_tens when
// its last digit ends in a decimal 0.
inline void counts_of(i32 w, i32 n, bool first_wide, bool last_tens, u8* ndigits, u8* rscale) {
  const i32 idig = w >= 0 ? 2 * w + 1 + (first_wide ? 1 : 0) : 0;
  const i32 fr = n - w - 1;
  const i32 rs = fr > 0 ? 2 * fr - (last_tens ? 1 : 0) : 0;
  *ndigits = static_cast<u8>(idig + rs);
  *rscale = static_cast<u8>(rs);
}

// The same from the first digit d0 and the last dl.
inline void counts_from(i32 w, i32 n, u8 d0, u8 dl, u8* ndigits, u8* rscale) {
  counts_of(w, n, d0 >= 10, dl % 10 == 0, ndigits, rscale);
}

// Builds a value from normalised digits (d[0] != 0, d[n-1] != 0, 1 <= n <= 20)
// with the given sign; the weight must be storable for that sign.  At least
// 22 bytes are readable from d (digits past n are ignored).
inline void store_mag_wide(xdec* v, u8 sign, i32 w, const u8* d, i32 n) {
  v->sign = sign;
  v->weight = static_cast<i16>(w);
  u8* p = v->value;
  v16u8 a, b;
  std::memcpy(&a, d, 16);
  std::memcpy(&b, d + 6, 16);
  const v16u8 k0 = lanes_below(IOTA0, static_cast<u8>(n)), k1 = lanes_below(IOTA6, static_cast<u8>(n));
  // Positions 1..22 are written in full: the digits, then zero bytes.
  if (sign == XDEC_SIGN_POS) {
    p[0] = static_cast<u8>(0xC1 + w);
    a = (a + 1) & k0;
    b = (b + 1) & k1;
    std::memcpy(p + 7, &b, 16);
    std::memcpy(p + 1, &a, 16);
    v->len = static_cast<u8>(n + 1);
  } else {
    p[0] = static_cast<u8>(0x3E - w);
    a = (splat(101) - a) & k0;
    b = (splat(101) - b) & k1;
    std::memcpy(p + 7, &b, 16);
    std::memcpy(p + 1, &a, 16);
    if (n + 1 < XDEC_MAX_STORED_LEN) {
      p[n + 1] = XDEC_NEG_END;
      v->len = static_cast<u8>(n + 2);
    } else {
      v->len = static_cast<u8>(n + 1);
    }
  }
  counts_from(w, n, d[0], d[n - 1], &v->ndigits, &v->rscale);
}

// The same for digits in a buffer of any size.
inline void store_mag(xdec* v, u8 sign, i32 w, const u8* d, i32 n) {
  u8 t[24] = {};
  std::memcpy(t, d, static_cast<size_t>(n));
  store_mag_wide(v, sign, w, t, n);
}

inline void set_zero(xdec* v) { std::memcpy(v, &xdec_zero, sizeof(xdec)); }

// Rounds a digit row (d[0] != 0) to the working precision when it holds L or
// more digits: half away from zero on the first dropped decimal digit.  A
// carry out of the first digit makes the row {1} with weight w + 1.  Trailing
// zero digits are dropped; the row may become shorter, never empty.
inline void round_work(u8* d, i32* n, i32* w) {
  const i32 L = g_work_len;
  if (*n >= L) {
    bool up;
    i32 keep;
    if (L == 20 && d[0] < 10) {
      u8 t = d[19];
      d[19] = static_cast<u8>(t / 10 * 10);
      keep = 20;
      up = false;
      if (t % 10 >= 5) {
        u32 x = d[19] + 10u;
        if (x >= 100) {
          d[19] = static_cast<u8>(x - 100);
          up = true;
          keep = 19;
        } else {
          d[19] = static_cast<u8>(x);
        }
      }
    } else {
      up = d[L - 1] >= 50;
      keep = L - 1;
    }
    if (up) {
      i32 i = keep - 1;
      while (i >= 0 && d[i] == 99) d[i--] = 0;
      if (i < 0) {
        d[0] = 1;
        *n = 1;
        *w += 1;
        return;
      }
      d[i]++;
    }
    *n = keep;
  }
  while (*n > 0 && d[*n - 1] == 0) (*n)--;
}

// Finishes a magnitude result: leading zero digits are skipped (lowering the
// weight), the row is rounded, the range checked for the sign and the value
// built.  An empty row gives zero.  `cap` is the size of the buffer at d.
inline i32 finish(xdec* r, u8 sign, i32 w, u8* d, i32 n, i32 cap = 0) {
  i32 s = 0;
  while (s < n && d[s] == 0) s++;
  if (s == n) {
    set_zero(r);
    return 0;
  }
  w -= s;
  n -= s;
  d += s;
  round_work(d, &n, &w);
  if (weight_overflows(sign, w)) return EC_DATA_OVERFLOW;
  if (cap - s >= 22)
    store_mag_wide(r, sign, w, d, n);
  else
    store_mag(r, sign, w, d, n);
  return 0;
}

inline i32 int_digits(const xdec* v) { return v->sign == XDEC_SIGN_ZERO ? 0 : v->ndigits - v->rscale; }

}  // namespace xdec_low
