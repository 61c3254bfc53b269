// Decimal arithmetic: addition, subtraction, multiplication, division and
// remainder on base-100 digit rows, rounding and truncation at a decimal
// position, and fitting values to DECIMAL(p, s) and FLOAT(p) columns.
//
// Every result is rounded to the working precision (20 base-100 digits with
// the working length 21) half away from zero on the first dropped decimal
// digit.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "calc/xdec_low.h"

using namespace xdec_low;

namespace {

// Magnitude comparison of two normalised rows.
i32 mag_cmp(const mag& a, const mag& b) {
  if (a.w != b.w) return a.w > b.w ? 1 : -1;
  i32 n = a.n < b.n ? a.n : b.n;
  for (i32 i = 0; i < n; i++)
    if (a.d[i] != b.d[i]) return a.d[i] > b.d[i] ? 1 : -1;
  return a.n == b.n ? 0 : (a.n > b.n ? 1 : -1);
}

// Rows of base-100 digits, one per byte, most significant first, are added
// and subtracted eight digits at a time: as big-endian 64-bit words, with
// 156 added to each digit of one operand so that a digit sum of 100 or more
// carries into the next byte through the binary carry; the bytes that did
// not carry get the 156 taken off again.
constexpr u64 K_OFF = 0x9C9C9C9C9C9C9C9Cull;  // 156 = 256 - 100 in every byte
constexpr u64 K_LOW7 = 0x0001010101010101ull;
constexpr u64 K_ONES = 0x0101010101010101ull;

inline u64 load_be(const u8* p) {
  u64 x;
  std::memcpy(&x, p, 8);
  return __builtin_bswap64(x);
}

inline void store_be(u8* p, u64 x) {
  x = __builtin_bswap64(x);
  std::memcpy(p, &x, 8);
}

// A row of 24 digit positions in three big-endian words.
struct row3 {
  u64 w[3];
};

// Masks of the first n digit bytes of a row, n = 0..24.
struct mask_table {
  u64 m[25][3];
  constexpr mask_table() : m() {
    for (i32 n = 0; n <= 24; n++)
      for (i32 k = 0; k < 3; k++) {
        i32 c = n - 8 * k;
        m[n][k] = c <= 0 ? 0 : (c >= 8 ? ~0ull : ~(~0ull >> (8 * c)));
      }
  }
};
constexpr mask_table MASKS;

inline void row_masks(i32 n, u64* m0, u64* m1, u64* m2) {
  const u64* m = MASKS.m[n];
  *m0 = m[0];
  *m1 = m[1];
  *m2 = m[2];
}

// A magnitude as a row: weight, digit count and the digits in three words.
struct rmag {
  i32 w;
  i32 n;
  row3 r;
};

// Digits of a non-zero value straight from its stored form: value[1..8],
// value[9..16] and value[17..22] (read as value[15..22]), decoded lane by
// lane without borrows between lanes.
inline rmag load_row(const xdec* v) {
  rmag m;
  m.w = v->weight;
  m.n = digit_count(v);
  u64 m0, m1, m2;
  row_masks(m.n, &m0, &m1, &m2);
  const u64 x0 = load_be(v->value + 1) & m0;
  const u64 x1 = load_be(v->value + 9) & m1;
  const u64 x2 = (load_be(v->value + 15) << 16) & m2;
  if (v->sign == XDEC_SIGN_POS) {
    m.r = {{x0 - (K_ONES & m0), x1 - (K_ONES & m1), x2 - (K_ONES & m2)}};
  } else {
    constexpr u64 K101 = 0x6565656565656565ull;
    m.r = {{(K101 & m0) - x0, (K101 & m1) - x1, (K101 & m2) - x2}};
  }
  return m;
}

inline i32 rmag_cmp(const rmag& a, const rmag& b) {
  if (a.w != b.w) return a.w > b.w ? 1 : -1;
  for (i32 k = 0; k < 3; k++)
    if (a.r.w[k] != b.r.w[k]) return a.r.w[k] > b.r.w[k] ? 1 : -1;
  return 0;
}

// Shifts a row right by k whole digits (k < 24); digits past position 24 drop.
inline row3 shift_right(row3 r, i32 k) {
  while (k >= 8) {
    r.w[2] = r.w[1];
    r.w[1] = r.w[0];
    r.w[0] = 0;
    k -= 8;
  }
  if (k > 0) {
    const i32 b = 8 * k;
    r.w[2] = (r.w[2] >> b) | (r.w[1] << (64 - b));
    r.w[1] = (r.w[1] >> b) | (r.w[0] << (64 - b));
    r.w[0] >>= b;
  }
  return r;
}

// Shifts a row left by k whole digits (k < 24), zeros coming in.
inline row3 shift_left(row3 r, i32 k) {
  while (k >= 8) {
    r.w[0] = r.w[1];
    r.w[1] = r.w[2];
    r.w[2] = 0;
    k -= 8;
  }
  if (k > 0) {
    const i32 b = 8 * k;
    r.w[0] = (r.w[0] << b) | (r.w[1] >> (64 - b));
    r.w[1] = (r.w[1] << b) | (r.w[2] >> (64 - b));
    r.w[2] <<= b;
  }
  return r;
}

// Stores a row of n digits (1 <= n <= 20, first and last non-zero) as the
// value's digits with its sign, exponent byte and counts, without going
// through memory byte by byte.
inline __attribute__((always_inline)) void store_row(xdec* v, u8 sign, i32 w, const row3& r, i32 n) {
  v->sign = sign;
  v->weight = static_cast<i16>(w);
  u64 m0, m1, m2;
  row_masks(n, &m0, &m1, &m2);
  u64 o0, o1, o2;
  u8* p = v->value;
  if (sign == XDEC_SIGN_POS) {
    p[0] = static_cast<u8>(0xC1 + w);
    o0 = (r.w[0] + K_ONES) & m0;
    o1 = (r.w[1] + K_ONES) & m1;
    o2 = (r.w[2] + K_ONES) & m2;
  } else {
    p[0] = static_cast<u8>(0x3E - w);
    constexpr u64 K101 = 0x6565656565656565ull;
    o0 = (K101 - r.w[0]) & m0;
    o1 = (K101 - r.w[1]) & m1;
    o2 = (K101 - r.w[2]) & m2;
  }
  // value[1..8], value[9..16], value[15..22] (the last overlapping by two).
  store_be(p + 1, o0);
  store_be(p + 9, o1);
  store_be(p + 15, (o1 << 48) | (o2 >> 16));
  if (sign == XDEC_SIGN_POS) {
    v->len = static_cast<u8>(n + 1);
  } else if (n + 1 < XDEC_MAX_STORED_LEN) {
    p[n + 1] = XDEC_NEG_END;
    v->len = static_cast<u8>(n + 2);
  } else {
    v->len = static_cast<u8>(n + 1);
  }
  const u8 d0 = static_cast<u8>(r.w[0] >> 56);
  const i32 li = n - 1;
  const u8 dl = static_cast<u8>(r.w[li / 8] >> (8 * (7 - li % 8)));
  counts_from(w, n, d0, dl, &v->ndigits, &v->rscale);
}

// Digits of a row up to its last non-zero one (0 for an empty row).
inline i32 row_len(const row3& r) {
  for (i32 k = 2; k >= 0; k--)
    if (r.w[k] != 0) return 8 * k + 8 - __builtin_ctzll(r.w[k]) / 8;
  return 0;
}

// Leading zero digits of a non-empty row.
inline i32 row_lead(const row3& r) {
  for (i32 k = 0; k < 3; k++)
    if (r.w[k] != 0) return 8 * k + __builtin_clzll(r.w[k]) / 8;
  return 24;
}

// Slow path of the operations below: the row goes through memory and the
// general rounding.
i32 finish_row(xdec* r, u8 sign, i32 w, u8 carry, const row3& row, i32 n) {
  u8 t[MAG_CAP] = {};
  t[0] = carry;
  store_be(t + 1, row.w[0]);
  store_be(t + 9, row.w[1]);
  store_be(t + 17, row.w[2]);
  return finish(r, sign, w + 1, t, n + 1, sizeof(t));
}

// |a| + |b| with the given sign.  The operand of smaller weight is cut to
// the digits that reach position L of the other before adding.
__attribute__((noinline)) i32 add_mag(const rmag& a, const rmag& b, u8 sign, xdec* r) {
  const rmag* A = &b;
  const rmag* B = &a;
  if (a.w > b.w) {
    A = &a;
    B = &b;
  }
  const i32 L = g_work_len;
  const i32 e = A->w - B->w;
  row3 ra = A->r;
  if (e >= L) return finish_row(r, sign, A->w, 0, ra, A->n);
  row3 rb = shift_right(B->r, e);
  rb.w[2] &= ~(~0ull >> (8 * (L - 16)));  // positions past L are cut
  i32 nb = B->n;
  if (e + nb > L) nb = L - e;
  const i32 len = A->n > e + nb ? A->n : e + nb;
  u64 c = 0;
  for (i32 k = 2; k >= 0; k--) {
    u64 x = ra.w[k] + K_OFF;
    u64 y = rb.w[k];
    u64 t;
    bool o1 = __builtin_add_overflow(x, y, &t);
    bool o2 = __builtin_add_overflow(t, c, &t);
    u64 out = static_cast<u64>(o1 | o2);
    u64 carried = (((x ^ y ^ t) >> 8) & K_LOW7) | (out << 56);
    ra.w[k] = t - (~carried & K_ONES) * 0x9C;
    c = out;
  }
  const i32 n = len + static_cast<i32>(c);
  if (n >= L) return finish_row(r, sign, A->w, static_cast<u8>(c), ra, len);
  // A carry out of the first digit shifts the row right by one digit and
  // puts a digit 1 in front; without a branch, as the carry is as likely
  // as not.
  const i32 s = 8 * static_cast<i32>(c);
  ra.w[2] = (ra.w[2] >> s) | ((ra.w[1] << (56 - s)) << 8);
  ra.w[1] = (ra.w[1] >> s) | ((ra.w[0] << (56 - s)) << 8);
  ra.w[0] = (ra.w[0] >> s) | (c << 56);
  const i32 w = A->w + static_cast<i32>(c);
  if (weight_overflows(sign, w)) return EC_DATA_OVERFLOW;
  store_row(r, sign, w, ra, row_len(ra));
  return 0;
}

// |x| - |y| for |x| > |y|, with the given sign; y is cut like in addition.
__attribute__((noinline)) i32 sub_mag(const rmag& x, const rmag& y, u8 sign, xdec* r) {
  const i32 L = g_work_len;
  const i32 e = x.w - y.w;
  row3 rx = x.r;
  if (e >= L) return finish_row(r, sign, x.w, 0, rx, x.n);
  row3 ry = shift_right(y.r, e);
  ry.w[2] &= ~(~0ull >> (8 * (L - 16)));
  i32 ny = y.n;
  if (e + ny > L) ny = L - e;
  const i32 len = x.n > e + ny ? x.n : e + ny;
  u64 c = 0;
  for (i32 k = 2; k >= 0; k--) {
    u64 a = rx.w[k];
    u64 b = ry.w[k];
    u64 t;
    bool o1 = __builtin_sub_overflow(a, b, &t);
    bool o2 = __builtin_sub_overflow(t, c, &t);
    u64 out = static_cast<u64>(o1 | o2);
    u64 borrowed = (((a ^ b ^ t) >> 8) & K_LOW7) | (out << 56);
    rx.w[k] = t - borrowed * 0x9C;
    c = out;
  }
  const i32 lead = row_lead(rx);
  const i32 n = len - lead;
  if (n >= L) return finish_row(r, sign, x.w, 0, rx, len);
  rx = shift_left(rx, lead);
  const i32 w = x.w - lead;
  if (weight_overflows(sign, w)) return EC_DATA_OVERFLOW;
  store_row(r, sign, w, rx, row_len(rx));
  return 0;
}

// Products: digits are grouped four to a limb (base 10^8) from the first
// digit on (the zero digits after the last one fill the last limb), the
// limbs multiplied in 64-bit arithmetic and spread back into digits.
constexpr u32 LIMB = 100000000u;

// Limbs below 10^8, most significant first, as base-100 digits, four to a
// limb, into out[0..4 * np - 1]; out has room for a multiple of 16 bytes
// past it (the last group's unused digits are written as zeros).  Each limb
// is split at 10^4 in scalar code, then eight halves at a time at 100 in
// 16-bit lanes: floor(x * 5243 / 2^19) = floor(x / 100) for x < 43690.
inline void limbs_to_digits(const u64* limb, i32 np, u8* out) {
  for (i32 k = 0; k < np; k += 4) {
    u64 q[2];
    for (i32 j = 0; j < 2; j++) {
      const u64 v0 = k + 2 * j < np ? limb[k + 2 * j] : 0;
      const u64 v1 = k + 2 * j + 1 < np ? limb[k + 2 * j + 1] : 0;
      const u64 h0 = v0 / 10000, h1 = v1 / 10000;
      q[j] = h0 | ((v0 - h0 * 10000) << 16) | (h1 << 32) | ((v1 - h1 * 10000) << 48);
    }
#if defined(__SSE2__)
    const __m128i x = _mm_set_epi64x(static_cast<long long>(q[1]), static_cast<long long>(q[0]));
    const __m128i hi = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3);
    const __m128i lo = _mm_sub_epi16(x, _mm_mullo_epi16(hi, _mm_set1_epi16(100)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_or_si128(hi, _mm_slli_epi16(lo, 8)));
#else
    for (i32 j = 0; j < 8; j++) {
      const u32 x = static_cast<u32>(q[j / 4] >> (16 * (j % 4))) & 0xFFFFu;
      out[4 * k + 2 * j] = static_cast<u8>(x / 100);
      out[4 * k + 2 * j + 1] = static_cast<u8>(x % 100);
    }
#endif
  }
}

// The two base-10^8 limbs of a word of eight digit bytes (high, low).
inline u64 word_limbs(u64 w) {
  const u64 t = ((w >> 8) & 0x00FF00FF00FF00FFull) * 100 + (w & 0x00FF00FF00FF00FFull);
  return ((t >> 16) & 0x0000FFFF0000FFFFull) * 10000 + (t & 0x0000FFFF0000FFFFull);
}

#if !defined(__SSE2__)
// Digits up to the last non-zero one of a 32-byte row.
inline i32 digits_len32(const u8* t) {
  i32 n = 32;
  while (n > 0 && t[n - 1] == 0) n--;
  return n;
}

#endif

#if defined(__SSE2__)
// Byte masks of the first n lanes of a 32-byte row, n = 0..32: one load
// instead of a broadcast and a compare.
struct byte_masks {
  alignas(16) u8 m[33][32];
  constexpr byte_masks() : m() {
    for (i32 n = 0; n <= 32; n++)
      for (i32 i = 0; i < 32; i++) m[n][i] = i < n ? 0xFF : 0;
  }
};
constexpr byte_masks FIRST_BYTES;

// 1 for a stored digit byte b (d + 1, or 101 - d) whose digit d ends in a
// decimal 0: (b - 1) % 10 == 0 for both signs.
struct stored_tens_table {
  u8 t[256];
  constexpr stored_tens_table() : t() {
    for (i32 b = 1; b <= 101; b++) t[b] = (b - 1) % 10 == 0 ? 1 : 0;
  }
};
constexpr stored_tens_table STORED_TENS;

inline __m128i first_bytes(i32 n, i32 half) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(FIRST_BYTES.m[n] + 16 * half));
}
#endif

#if defined(__SSE2__)
// The digits of a non-zero value of n <= 12 digits, followed by zeros up to
// sixteen, as base-10^4 values a0..a5 (a0 the most significant) in 16-bit
// lanes 0..5; lanes 6 and 7 are 0.  Digits as 16-bit lanes, then pairs of
// them (one multiply-add of adjacent lanes).
inline __m128i short_pairs(const xdec* v, i32 n) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v->value + 1));
  const __m128i keep = first_bytes(n, 0);
  // Positive values, the common case, take the straight path.
  const bool pos = __builtin_expect(v->sign == XDEC_SIGN_POS, 1);
  const __m128i d = pos ? _mm_and_si128(_mm_sub_epi8(raw, _mm_set1_epi8(1)), keep)
                        : _mm_and_si128(_mm_sub_epi8(_mm_set1_epi8(101), raw), keep);
  const __m128i z = _mm_setzero_si128();
  const __m128i k100 = _mm_set1_epi32(1 << 16 | 100);
  const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi8(d, z), k100);
  const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi8(d, z), k100);
  return _mm_packs_epi32(p0, p1);
}

// Twelve base-10^4 limbs in 16-bit lanes (y0 lanes 0..7, y1 lanes 0..3),
// each at most 10^4 + 11, brought below 10^4 by passing the carries up one
// lane at a time.  Rarely needed; in line, so that the short product keeps
// no frame.
inline void settle_limbs(__m128i* y0, __m128i* y1) {
  alignas(16) u16 t[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(t), *y0);
  _mm_store_si128(reinterpret_cast<__m128i*>(t + 8), *y1);
  for (i32 j = 11; j > 0; j--)
    if (t[j] >= 10000) {
      t[j] = static_cast<u16>(t[j] - 10000);
      t[j - 1]++;
    }
  *y0 = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  *y1 = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 8));
}

// A product row of 24 digits (x0: digits 0..15, x1: 16..23, its first
// digit of weight w24) with m digits up to the last non-zero one, rounded
// to the working precision.  Out of line: the short product's common case
// then needs no saved registers.
__attribute__((noinline)) i32 finish_row(xdec* r, u8 sign, i32 w24, __m128i x0, __m128i x1, i32 m) {
  alignas(16) u8 t[MAG_CAP] = {};
  _mm_store_si128(reinterpret_cast<__m128i*>(t), x0);
  _mm_store_si128(reinterpret_cast<__m128i*>(t + 16), x1);
  return finish(r, sign, w24, t, m, sizeof(t));
}

// The stored digits of a short product (e0: bytes 0..15, e1: 16..23) at
// q, which is value + 1, or value when the first digit is zero and is to be
// overwritten by the exponent byte: value[7..22] (or value[6..21], value[22]
// being cleared first), then value[1..16] (or value[0..15]).
inline void put_row(u8* value, u8* q, __m128i e0, __m128i e1) {
  value[22] = 0;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 6), _mm_or_si128(_mm_srli_si128(e0, 6), _mm_slli_si128(e1, 10)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), e0);
}

// Operands of up to 12 digits: six base-10^4 limbs each, the product's
// eleven columns formed four at a time in 32-bit lanes, the carries passed
// in lanes too.  The columns are below 6 * 10^8; a first pass carries an
// estimate of each column's quotient by 10^4 (the true one or up to five
// less) one place up, a second pass the exact quotient of what that leaves,
// and a carry that still makes a limb reach 10^4 is settled apart.  Both
// first digits are non-zero, so both first limbs are at least 100 and the
// first of the product's twelve limbs is non-zero: of its 24 digits at most
// the first is zero.
__attribute__((noinline)) i32 mul_short(const xdec* a, i32 na, const xdec* b, i32 nb, u8 sign, xdec* r) {
  // Weight of the first digit of the 24: read before the operands' digits so
  // that neither operand's address stays live across the product.
  const i32 w24 = (a->weight - 11) + (b->weight - 11) + 23;
  const __m128i A = short_pairs(a, na), B = short_pairs(b, nb);
  // Column k (k = 0..10, 0 the most significant) is the sum of a_i * b_m
  // with i + m = k.  A 32-bit lane j of pair window W(s) holds b_m and
  // b_{m-1}, m = s + j (0 outside 0..5); one multiply-add of it with the
  // pair a_i, a_{i+1} gives the part of column i + s + j from those two.
  const __m128i bs = _mm_slli_si128(B, 2);
  const __m128i w0 = _mm_unpacklo_epi16(B, bs);
  const __m128i w4 = _mm_unpackhi_epi16(B, bs);
  const __m128i wm2 = _mm_slli_si128(w0, 8);
  const __m128i w2 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(w0), _mm_castsi128_pd(w4), 1));
  const __m128i w6 = _mm_srli_si128(w4, 8);
  const __m128i a0 = _mm_shuffle_epi32(A, 0x00);
  const __m128i a2 = _mm_shuffle_epi32(A, 0x55);
  const __m128i a4 = _mm_shuffle_epi32(A, 0xAA);
  const __m128i c0 = _mm_add_epi32(_mm_madd_epi16(a0, w0), _mm_madd_epi16(a2, wm2));  // columns 0..3
  const __m128i c1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(a0, w4), _mm_madd_epi16(a2, w2)),
                                   _mm_madd_epi16(a4, w0));                            // 4..7
  const __m128i c2 = _mm_add_epi32(_mm_madd_epi16(a2, w6), _mm_madd_epi16(a4, w4));  // 8..11
  // First pass.  q = floor(floor(c / 2^15) * 26843 / 2^13) lies in
  // [floor(c / 10^4) - 5, floor(c / 10^4)], so c - 10^4 q is below 6 * 10^4
  // and its low 16 bits are all of it.  Limb j + 1 (of twelve, the first
  // being the carry out of column 0) gets q of column j + 1 and that rest of
  // column j; it stays below 1.2 * 10^5.
  const __m128i k_est = _mm_set1_epi32(26843);
  const __m128i k_1e4 = _mm_set1_epi32(10000);
  __m128i l0, l1, l2;
  {
    auto quot = [&](__m128i c) { return _mm_srli_epi32(_mm_madd_epi16(_mm_srli_epi32(c, 15), k_est), 13); };
    // The rest in the upper 16 bits of each lane.
    auto rest = [&](__m128i c, __m128i q) { return _mm_slli_epi32(_mm_sub_epi16(c, _mm_mullo_epi16(q, k_1e4)), 16); };
    const __m128i q0 = quot(c0), q1 = quot(c1), q2 = quot(c2);
    const __m128i r0 = rest(c0, q0), r1 = rest(c1, q1), r2 = rest(c2, q2);
    l0 = _mm_add_epi32(q0, _mm_slli_si128(r0, 2));
    l1 = _mm_add_epi32(_mm_add_epi32(q1, _mm_slli_si128(r1, 2)), _mm_srli_si128(r0, 14));
    l2 = _mm_add_epi32(_mm_add_epi32(q2, _mm_slli_si128(r2, 2)), _mm_srli_si128(r1, 14));
  }
  // Second pass: t = floor(l / 10^4) = floor(floor(l / 16) * 26844 / 2^24)
  // (at most 11) into the limb before; each limb is then below 10^4 + 11.
  // Rests and quotients are packed to 16-bit lanes first.
  __m128i y0, y1;
  {
    const __m128i k_div = _mm_set1_epi32(26844);
    auto quot = [&](__m128i l) { return _mm_srli_epi32(_mm_madd_epi16(_mm_srli_epi32(l, 4), k_div), 24); };
    const __m128i t0 = quot(l0), t1 = quot(l1), t2 = quot(l2);
    const __m128i zero = _mm_setzero_si128();
    const __m128i u0 = _mm_packs_epi32(_mm_sub_epi32(l0, _mm_madd_epi16(t0, k_1e4)),
                                       _mm_sub_epi32(l1, _mm_madd_epi16(t1, k_1e4)));
    const __m128i u1 = _mm_packs_epi32(_mm_sub_epi32(l2, _mm_madd_epi16(t2, k_1e4)), zero);
    const __m128i s0 = _mm_packs_epi32(t0, t1), s1 = _mm_packs_epi32(t2, zero);
    y0 = _mm_add_epi16(u0, _mm_or_si128(_mm_srli_si128(s0, 2), _mm_slli_si128(s1, 14)));
    y1 = _mm_add_epi16(u1, _mm_srli_si128(s1, 2));
    const __m128i k_max = _mm_set1_epi16(9999);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(y0, k_max), _mm_cmpgt_epi16(y1, k_max))) != 0)
      settle_limbs(&y0, &y1);
  }
  // The 24 digits in two registers: digits 0..15 and 16..23, each limb split
  // at 100: floor(y * 5243 / 2^19) = floor(y / 100) for y < 43690.
  __m128i x0, x1;
  {
    const __m128i k5243 = _mm_set1_epi16(5243);
    // One multiply, not the chain of shifts and adds the compiler would
    // make of a known factor 100.
    __m128i k100 = _mm_set1_epi16(100);
    __asm__("" : "+x"(k100));
    const __m128i h0 = _mm_srli_epi16(_mm_mulhi_epu16(y0, k5243), 3);
    const __m128i h1 = _mm_srli_epi16(_mm_mulhi_epu16(y1, k5243), 3);
    x0 = _mm_or_si128(h0, _mm_slli_epi16(_mm_sub_epi16(y0, _mm_mullo_epi16(h0, k100)), 8));
    x1 = _mm_or_si128(h1, _mm_slli_epi16(_mm_sub_epi16(y1, _mm_mullo_epi16(h1, k100)), 8));
  }
  const __m128i zero = _mm_setzero_si128();
  const u32 nz = ~(static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(x0, zero))) |
                   (static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(x1, zero))) << 16));
  // The row is not empty; lead is 1 when its first digit is zero, and m
  // counts the digits up to the last non-zero one, the zero one included.
  const i32 lead = static_cast<i32>(~nz & 1);
  const i32 m = 32 - __builtin_clz(nz);
  const i32 n = m - lead;
  const i32 w = w24 - lead;
  if (n >= g_work_len) return finish_row(r, sign, w24, x0, x1, m);
  // Stored digits: d + 1, or 101 - d, in the first m lanes, zeros after,
  // written one byte early when the first digit is zero (n <= 20: value[22]
  // is free).  The range check is made in the sign's branch
  // (weight_overflows), before anything is written.
  const __m128i k0 = first_bytes(m, 0);
  const __m128i k1 = first_bytes(m, 1);
  u8* p = r->value;
  u8* q = p + 1 - lead;
  bool wide;
  if (__builtin_expect(sign == XDEC_SIGN_POS, 1)) {
    if (weight_overflows(XDEC_SIGN_POS, w)) return EC_DATA_OVERFLOW;
    const __m128i one = _mm_set1_epi8(1);
    const __m128i e0 = _mm_and_si128(_mm_add_epi8(x0, one), k0);
    const __m128i e1 = _mm_and_si128(_mm_add_epi8(x1, one), k1);
    put_row(p, q, e0, e1);
    p[0] = static_cast<u8>(0xC1 + w);
    r->len = static_cast<u8>(n + 1);
    wide = p[1] > 10;
  } else {
    if (weight_overflows(XDEC_SIGN_NEG, w)) return EC_DATA_OVERFLOW;
    const __m128i k101 = _mm_set1_epi8(101);
    const __m128i e0 = _mm_and_si128(_mm_sub_epi8(k101, x0), k0);
    const __m128i e1 = _mm_and_si128(_mm_sub_epi8(k101, x1), k1);
    put_row(p, q, e0, e1);
    p[0] = static_cast<u8>(0x3E - w);
    // n <= 20 here, and a negative form of 20 digits has no terminator.
    if (n + 1 < XDEC_MAX_STORED_LEN) p[n + 1] = XDEC_NEG_END;
    r->len = static_cast<u8>(n + 1 < XDEC_MAX_STORED_LEN ? n + 2 : n + 1);
    wide = p[1] < 92;
  }
  r->sign = sign;
  r->weight = static_cast<i16>(w);
  // The first and the last digit read back as their stored bytes.
  counts_of(w, n, wide, STORED_TENS.t[p[n]] != 0, &r->ndigits, &r->rscale);
  return 0;
}
#else
// The digits of a non-zero value of n <= 12 digits, followed by zeros up to
// twelve, as three base-10^8 limbs in l[0..2].
inline void short_limbs(const xdec* v, i32 n, u64* l) {
  u64 m0, m1, m2;
  row_masks(n, &m0, &m1, &m2);
  u64 x0 = load_be(v->value + 1) & m0;
  u64 x1 = load_be(v->value + 9) & m1;
  if (v->sign == XDEC_SIGN_POS) {
    x0 -= K_ONES & m0;
    x1 -= K_ONES & m1;
  } else {
    constexpr u64 K101 = 0x6565656565656565ull;
    x0 = (K101 & m0) - x0;
    x1 = (K101 & m1) - x1;
  }
  const u64 p0 = word_limbs(x0), p1 = word_limbs(x1);
  l[0] = p0 >> 32;
  l[1] = p0 & 0xFFFFFFFFu;
  l[2] = p1 >> 32;
}

// Operands of up to 12 digits: three limbs each, the product columns in
// registers.  Both first digits are non-zero, so the first limbs are at
// least 10^6 and the first two limbs of the product at least 10^12: of its
// 24 digits at most the first is zero.
__attribute__((noinline)) i32 mul_short(const xdec* a, i32 na, const xdec* b, i32 nb, u8 sign, xdec* r) {
  const i32 w24 = (a->weight - 11) + (b->weight - 11) + 23;
  u64 c[6];
  u64 la[3], lb[3];
  short_limbs(a, na, la);
  short_limbs(b, nb, lb);
  c[5] = la[2] * lb[2];
  c[4] = la[1] * lb[2] + la[2] * lb[1];
  c[3] = la[0] * lb[2] + la[1] * lb[1] + la[2] * lb[0];
  c[2] = la[0] * lb[1] + la[1] * lb[0];
  c[1] = la[0] * lb[0];
  u64 carry = 0;
  for (i32 k = 5; k >= 1; k--) {
    const u64 v = c[k] + carry;
    carry = v / LIMB;
    c[k] = v - carry * LIMB;
  }
  c[0] = carry;
  alignas(16) u8 t[MAG_CAP] = {};
  limbs_to_digits(c, 6, t);
  const i32 lead = t[0] == 0 ? 1 : 0;
  const i32 n = digits_len32(t) - lead;
  const i32 w = w24 - lead;
  if (n >= g_work_len) return finish(r, sign, w, t + lead, n, MAG_CAP - lead);
  if (weight_overflows(sign, w)) return EC_DATA_OVERFLOW;
  store_mag_wide(r, sign, w, t + lead, n);
  return 0;
}
#endif

// The digits of a non-zero value, followed by zeros up to twenty, as five
// base-10^8 limbs, straight from the stored form.
inline void long_limbs(const xdec* v, u64* l) {
  const rmag m = load_row(v);
  const u64 p0 = word_limbs(m.r.w[0]), p1 = word_limbs(m.r.w[1]), p2 = word_limbs(m.r.w[2]);
  l[0] = p0 >> 32;
  l[1] = p0 & 0xFFFFFFFFu;
  l[2] = p1 >> 32;
  l[3] = p1 & 0xFFFFFFFFu;
  l[4] = p2 >> 32;
}

// Products of longer operands: both padded to five limbs, so the 25 limb
// products and the carries have fixed bounds.  A column sums at most five
// products below 10^16 (and a carry), well inside 64 bits.  acc[0] is the
// carry out of the product; the first digit of the 40 has the weight
// (wa - 19) + (wb - 19) + 39.  Out of line so that the short path keeps a
// small frame.
__attribute__((noinline)) i32 mul_long(const xdec* a, const xdec* b, u8 sign, xdec* r) {
  u64 la[5], lb[5];
  long_limbs(a, la);
  long_limbs(b, lb);
  u64 acc[10] = {};
  for (i32 i = 0; i < 5; i++)
    for (i32 j = 0; j < 5; j++) acc[1 + i + j] += la[i] * lb[j];
  u64 carry = 0;
  for (i32 k = 9; k >= 1; k--) {
    const u64 v = acc[k] + carry;
    carry = v / LIMB;
    acc[k] = v - carry * LIMB;
  }
  acc[0] = carry;
  alignas(16) u8 t[MAG_CAP];
  limbs_to_digits(acc, 10, t);
  return finish(r, sign, a->weight + b->weight + 1, t, 40, sizeof(t));
}

// Product of the magnitudes of two non-zero values with the given sign.
i32 mul_signed(const xdec* a, const xdec* b, u8 sign, xdec* r) {
  if (weight_overflows(XDEC_SIGN_POS, a->weight + b->weight)) return EC_DATA_OVERFLOW;
  const i32 na = digit_count(a);
  if (na > 12) return mul_long(a, b, sign, r);
  const i32 nb = digit_count(b);
  if (nb > 12) return mul_long(a, b, sign, r);
  return mul_short(a, na, b, nb, sign, r);
}

// Short operands (up to 15 digits, the smaller-weight one reaching no
// further than digit 15 of the other) are added in one 128-bit word: the
// exponent byte's place at the top takes the carry out of the first digit,
// so no digit is cut, no rounding is due, and the result is at most 16
// digits.  Lane k is bits 8k..8k+7; digit i of a row is lane 14 - i.
typedef unsigned __int128 u128;
constexpr u128 ONES15 = (static_cast<u128>(0x0001010101010101ull) << 64) | K_ONES;

// Lanes of 0 or 1 times 156, each 64-bit half on its own (no 128-bit product).
inline u128 lanes_x156(u128 x) {
  const u64 hi = static_cast<u64>(x >> 64) * 0x9C, lo = static_cast<u64>(x) * 0x9C;
  return (static_cast<u128>(hi) << 64) | lo;
}

// Lanes of the first n digits (n = 0..15) from a table, with the ones of
// those lanes: variable 128-bit shifts cost branches.
struct lane_table {
  u64 m[16][4];  // mask high, mask low, ones high, ones low
  constexpr lane_table() : m() {
    for (i32 n = 0; n < 16; n++) {
      const u128 f = (static_cast<u128>(1) << 120) - (static_cast<u128>(1) << (8 * (15 - n)));
      m[n][0] = static_cast<u64>(f >> 64);
      m[n][1] = static_cast<u64>(f);
      m[n][2] = m[n][0] & K_ONES;
      m[n][3] = m[n][1] & K_ONES;
    }
  }
};
constexpr lane_table LANES;

// A row of 16 lanes as two big-endian words: h holds lanes 15..8, l lanes
// 7..0.
struct row2 {
  u64 h, l;
};

// The plain digits of a non-zero value of n <= 15 digits in lanes 14..15-n,
// read with its stored sign: a positive digit byte is d + 1, a negative one
// 101 - d, which is ~byte - 154 in the byte.  No lane borrows from the next.
inline row2 load_short(const xdec* v, i32 n) {
  const u64* m = LANES.m[n];
  const u64* o = m + 2;
  const u64 h = load_be(v->value), l = load_be(v->value + 8);
  if (v->sign == XDEC_SIGN_POS) return {(h & m[0]) - o[0], (l & m[1]) - o[1]};
  return {(~h & m[0]) - o[0] * 154, (~l & m[1]) - o[1] * 154};
}

// 1 for a digit whose last decimal digit is 0 (rscale loses one place).
struct tens_table {
  u8 t[256];
  constexpr tens_table() : t() {
    for (i32 d = 0; d < 100; d++) t[d] = d % 10 == 0 ? 1 : 0;
  }
};
constexpr tens_table TENS;

// Stores a non-zero row whose first digit is in lane 15 (n = 1..16 digits).
inline __attribute__((always_inline)) i32 store_short(xdec* r, u8 sign, i32 w, u64 hi, u64 lo) {
  if (weight_overflows(sign, w)) return EC_DATA_OVERFLOW;
  // The lanes from the last non-zero digit on, the count and that digit.
  u64 khi = ~0ull, klo;
  i32 zeros;
  u8 dl;
  if (lo != 0) {
    const i32 b = __builtin_ctzll(lo) & 56;
    zeros = b >> 3;
    klo = ~0ull << b;
    dl = static_cast<u8>(lo >> b);
  } else {
    const i32 b = __builtin_ctzll(hi) & 56;
    zeros = 8 + (b >> 3);
    klo = 0;
    khi = ~0ull << b;
    dl = static_cast<u8>(hi >> b);
  }
  const i32 n = 16 - zeros;
  u8* p = r->value;
  std::memset(p + 15, 0, 8);
  if (sign == XDEC_SIGN_POS) {
    // No digit lane overflows: d + 1 <= 100.
    store_be(p + 1, (hi + K_ONES) & khi);
    store_be(p + 9, (lo + K_ONES) & klo);
    p[0] = static_cast<u8>(0xC1 + w);
    r->len = static_cast<u8>(n + 1);
  } else {
    store_be(p + 1, (K_ONES * 101 - hi) & khi);
    store_be(p + 9, (K_ONES * 101 - lo) & klo);
    p[0] = static_cast<u8>(0x3E - w);
    p[n + 1] = XDEC_NEG_END;
    r->len = static_cast<u8>(n + 2);
  }
  r->sign = sign;
  r->weight = static_cast<i16>(w);
  counts_of(w, n, hi >= (10ull << 56), TENS.t[dl] != 0, &r->ndigits, &r->rscale);
  return 0;
}

// a + b (sb the sign b takes) for short operands; false when they are not.
inline __attribute__((always_inline)) bool add_short(const xdec* a, const xdec* b, u8 sb, xdec* r, i32* rc) {
  const i32 na = digit_count(a), nb = digit_count(b);
  const bool sw = b->weight > a->weight;
  const xdec* A = sw ? b : a;
  const xdec* B = sw ? a : b;
  const i32 n_hi = sw ? nb : na, n_lo = sw ? na : nb;
  u8 s_hi = sw ? sb : a->sign;
  const u8 s_lo = sw ? a->sign : sb;
  const i32 wa = A->weight;
  const i32 e = wa - B->weight;
  if (n_hi > 15 || e + n_lo > 15) return false;
  row2 x = load_short(A, n_hi);
  row2 y = load_short(B, n_lo);
  if (e >= 8) {
    y.l = y.h >> (8 * e - 64);
    y.h = 0;
  } else if (e > 0) {
    y.l = (y.l >> (8 * e)) | (y.h << (64 - 8 * e));
    y.h >>= 8 * e;
  }
  if (s_hi == s_lo) {
    // The offset 156 in the digit lanes turns a digit sum of 100 or more
    // into a binary carry; lanes that did not carry give it back.  No
    // offset lane overflows on its own (99 + 156 < 256).
    constexpr u64 OFF_H = 0x009C9C9C9C9C9C9Cull;
    constexpr u64 ONES_H = 0x0001010101010101ull;
    const u64 xh = x.h + OFF_H, xl = x.l + K_OFF;
    u64 tl, th;
    const u64 c0 = __builtin_add_overflow(xl, y.l, &tl);
    th = xh + y.h + c0;
    const u64 cl = (((xl ^ y.l ^ tl) >> 8) | (c0 << 56)) & K_ONES;
    const u64 ch = ((xh ^ y.h ^ th) >> 8) & ONES_H;
    tl -= (cl ^ K_ONES) * 0x9C;
    th -= (ch ^ ONES_H) * 0x9C;
    // The first digit of A is not zero, so the row starts in lane 15 (a
    // carry out of the first digit) or lane 14; the row moves up one
    // lane in the second case, without a branch (a carry is as likely as
    // not).
    const u64 c = th >> 56;
    const i32 up = static_cast<i32>(c ^ 1) << 3;
    const u64 rh = (th << up) | ((tl >> 56) & (c - 1));
    const u64 rl = tl << up;
    *rc = store_short(r, s_hi, wa + static_cast<i32>(c), rh, rl);
    return true;
  }
  u128 xx = (static_cast<u128>(x.h) << 64) | x.l;
  u128 z = (static_cast<u128>(y.h) << 64) | y.l;
  if (xx == z) {
    set_zero(r);
    *rc = 0;
    return true;
  }
  if (xx < z) {
    const u128 t = xx;
    xx = z;
    z = t;
    s_hi = s_lo;
  }
  u128 t = xx - z;
  const u128 borrowed = ((xx ^ z ^ t) >> 8) & ONES15;
  t -= lanes_x156(borrowed);
  const u64 th = static_cast<u64>(t >> 64);
  const i32 lead = th != 0 ? __builtin_clzll(th) / 8 : 8 + __builtin_clzll(static_cast<u64>(t)) / 8;
  t <<= 8 * lead;
  *rc = store_short(r, s_hi, wa + 1 - lead, static_cast<u64>(t >> 64), static_cast<u64>(t));
  return true;
}

// a + b (sb the sign b takes) for operands of any length: kept out of line
// so that the short path above stays in registers.
__attribute__((noinline)) i32 add_long(const xdec* a, const xdec* b, u8 sb, xdec* r) {
  const rmag ma = load_row(a), mb = load_row(b);
  if (a->sign == sb) return add_mag(ma, mb, a->sign, r);
  i32 c = rmag_cmp(ma, mb);
  if (c == 0) {
    set_zero(r);
    return 0;
  }
  return c > 0 ? sub_mag(ma, mb, a->sign, r) : sub_mag(mb, ma, sb, r);
}

// Signed addition of a and (b negated when neg_b).
i32 add_signed(const xdec* a, const xdec* b, bool neg_b, xdec* r) {
  if (b->sign == XDEC_SIGN_ZERO) {
    if (r != a) std::memcpy(r, a, sizeof(xdec));
    return 0;
  }
  if (a->sign == XDEC_SIGN_ZERO) {
    if (neg_b) return xdec_neg(b, r);
    if (r != b) std::memcpy(r, b, sizeof(xdec));
    return 0;
  }
  u8 sb = b->sign;
  if (neg_b) sb = static_cast<u8>(~sb);
  i32 rc;
  if (add_short(a, b, sb, r, &rc)) return rc;
  return add_long(a, b, sb, r);
}

// Longest integer row of a remainder: weights 62 down to -64 - 19.
constexpr i32 MOD_CAP = 160;

// One step of long division: r[0..nb] (nb + 1 digits) holds a partial
// remainder below 100 times the divisor b[0..nb-1]; returns the quotient
// digit and leaves the new remainder in r.
u32 div_digit(u8* r, const u8* b, i32 nb) {
  i32 k = nb < 8 ? nb : 8;
  u64 T = 0, R = 0;
  for (i32 i = 0; i < k; i++) T = T * 100 + b[i];
  for (i32 i = 0; i <= k; i++) R = R * 100 + r[i];
  u64 q = R / T;
  if (q == 0) return 0;
  if (q > 99) q = 99;
  // r -= q * b; the estimate is never too small and at most slightly too big.
  for (;;) {
    i32 borrow = 0;
    u32 carry = 0;
    u8 tmp[MOD_CAP + 1];
    for (i32 i = nb - 1; i >= 0; i--) {
      u32 prod = static_cast<u32>(q) * b[i] + carry;
      carry = prod / 100;
      i32 s = r[i + 1] - static_cast<i32>(prod % 100) - borrow;
      borrow = s < 0;
      tmp[i + 1] = static_cast<u8>(borrow ? s + 100 : s);
    }
    i32 s0 = r[0] - static_cast<i32>(carry) - borrow;
    if (s0 >= 0) {
      tmp[0] = static_cast<u8>(s0);
      std::memcpy(r, tmp, static_cast<size_t>(nb) + 1);
      return static_cast<u32>(q);
    }
    q--;
  }
}

// The digits of a magnitude of up to 20 digits (zeros past its end, as
// load_mag leaves them) as five base-10^8 limbs.
inline void mag_limbs(const mag& m, u64* l) {
  for (i32 k = 0; k < 5; k++) {
    const u8* d = m.d + 4 * k;
    l[k] = ((d[0] * 100u + d[1]) * 100u + d[2]) * 100u + d[3];
  }
}

// |a| / |b| for divisors of nine or more digits, a base-10^8 limb of the
// quotient a step.  Both magnitudes are padded to five limbs (A and B, their
// first limbs at least 10^6).  A step divides R, six limbs below B * 10^8
// with B under limbs 1..5, so its quotient q is below 10^8; the first R is
// A itself (A < 100 B), each next one the remainder times 10^8.  The
// estimate floor(R's first three limbs / B's first two) is never below q,
// and above it by at most 2 (B's first two limbs are at least 10^14), so
// the remainder is put right by adding B back while it is negative.  The
// first quotient is below 100, the next at least 10^6 when it is 0: of the
// 28 digits of the seven limbs at most four lead with zeros, which leaves
// more than the L significant digits the rounding looks at (and an exact
// quotient ends in zeros, which the rounding drops).
i32 div_long(const mag& a, const mag& b, u8 sign, xdec* r) {
  u64 al[5], bl[5];
  mag_limbs(a, al);
  mag_limbs(b, bl);
  const u64 b_top = bl[0] * LIMB + bl[1];
  u64 rl[6] = {0, al[0], al[1], al[2], al[3], al[4]};
  u64 ql[7];
  for (i32 t = 0; t < 7; t++) {
    const u128 top = static_cast<u128>(rl[0] * LIMB + rl[1]) * LIMB + rl[2];
    u64 q = static_cast<u64>(top / b_top);
    // R - q * B, limb by limb from the last; the borrow out of limb 0 says
    // whether q was too big.
    u64 c = 0;
    for (i32 k = 5; k >= 1; k--) {
      const u64 p = q * bl[k - 1] + c;
      c = p / LIMB;
      const u64 pl = p - c * LIMB;
      if (rl[k] >= pl) {
        rl[k] -= pl;
      } else {
        rl[k] = rl[k] + LIMB - pl;
        c++;
      }
    }
    i64 top0 = static_cast<i64>(rl[0]) - static_cast<i64>(c);
    while (top0 < 0) {
      q--;
      u64 cc = 0;
      for (i32 k = 5; k >= 1; k--) {
        const u64 v = rl[k] + bl[k - 1] + cc;
        cc = v >= LIMB ? 1 : 0;
        rl[k] = v - cc * LIMB;
      }
      top0 += static_cast<i64>(cc);
    }
    ql[t] = q;
    for (i32 k = 0; k < 5; k++) rl[k] = rl[k + 1];
    rl[5] = 0;
  }
  alignas(16) u8 qd[MAG_CAP];
  limbs_to_digits(ql, 7, qd);
  return finish(r, sign, a.w - b.w + 3, qd, 28, sizeof(qd));
}

// ceil(2^63 / D) for the one-digit divisors D = 1..99: a table, since a
// 64-bit division costs as much as the rest of the quotient.
struct digit_reciprocals {
  u64 m[100];
  constexpr digit_reciprocals() : m() {
    for (u64 d = 1; d < 100; d++) m[d] = ((1ull << 63) + d - 1) / d;
  }
};
constexpr digit_reciprocals DIGIT_RECIPROCALS;

// |a| / |b| with the given sign: quotient digits until L significant ones
// are known or the division is exact, then rounded.
i32 div_mag(const mag& a, const mag& b, u8 sign, xdec* r) {
  const i32 L = g_work_len;
  u8 q[MAG_CAP];
  i32 nq = 0;
  i32 sig = 0;  // significant quotient digits produced
  i32 w = a.w - b.w;
  if (b.n == 1) {
    // A divisor D of one digit (as the series' term indexes): the dividend
    // as five base-10^8 limbs and one of zeros, each step dividing
    // x = rem * 10^8 + limb < D * 10^8 < 2^34.  With M = ceil(2^63 / D) and
    // e = M * D - 2^63 < D < 2^7, x * e < 2^63, so floor(x * M / 2^63) =
    // floor(x / D) exactly.  The first limb is at least 10^6, its quotient
    // at least 10^4, so of the 24 quotient digits at most the first is
    // zero: past the L that the rounding looks at, or exact with the zeros
    // that follow.
    const u64 D = b.d[0];
    const u64 M = DIGIT_RECIPROCALS.m[D];
    u64 al[6], ql[6];
    mag_limbs(a, al);
    al[5] = 0;
    u64 rem = 0;
    for (i32 t = 0; t < 6; t++) {
      const u64 x = rem * LIMB + al[t];
      const u64 qq = static_cast<u64>((static_cast<u128>(x) * M) >> 63);
      rem = x - qq * D;
      ql[t] = qq;
    }
    alignas(16) u8 qd[MAG_CAP];
    limbs_to_digits(ql, 6, qd);
    return finish(r, sign, w, qd, 24, sizeof(qd));
  } else if (b.n <= 3) {
    // The same steps in 32 bits: a remainder stays below 100 * D < 10^8 <
    // 2^27.  Each quotient digit is a product by the reciprocal
    // M = ceil(2^s / D), s = 27 + bits(D): with e = M * D - 2^s < D <=
    // 2^bits(D), rem * e < 2^s, so floor(rem * M / 2^s) = floor(rem / D)
    // exactly, and rem * M < 2^56.
    u32 D = 0;
    for (i32 i = 0; i < b.n; i++) D = D * 100 + b.d[i];
    const i32 sh = 27 + (32 - __builtin_clz(D));
    const u64 M = ((1ull << sh) + D - 1) / D;
    u32 rem = 0;
    i32 k = b.n;
    for (i32 i = 0; i < k; i++) rem = rem * 100 + (i < a.n ? a.d[i] : 0);
    i32 next = k;
    for (;;) {
      u32 qd = static_cast<u32>((rem * M) >> sh);
      rem -= qd * D;
      q[nq++] = static_cast<u8>(qd);
      if (sig > 0 || qd != 0) sig++;
      if (sig >= L || (rem == 0 && next >= a.n)) break;
      rem = rem * 100 + (next < a.n ? a.d[next] : 0);
      next++;
    }
  } else if (b.n <= 8) {
    u64 D = 0;
    for (i32 i = 0; i < b.n; i++) D = D * 100 + b.d[i];
    u64 rem = 0;
    i32 k = b.n;
    for (i32 i = 0; i < k; i++) rem = rem * 100 + (i < a.n ? a.d[i] : 0);
    i32 next = k;
    for (;;) {
      u64 qd = rem / D;
      rem -= qd * D;
      q[nq++] = static_cast<u8>(qd);
      if (sig > 0 || qd != 0) sig++;
      if (sig >= L || (rem == 0 && next >= a.n)) break;
      rem = rem * 100 + (next < a.n ? a.d[next] : 0);
      next++;
    }
  } else {
    return div_long(a, b, sign, r);
  }
  return finish(r, sign, w, q, nq, sizeof(q));
}

// Base-100 digits of an exponent x of ten: weight floor(x/2), and whether
// the decimal digit is the tens digit (x odd) of that base-100 digit.
inline i32 floor_div2(i32 x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

// Cuts a magnitude at the decimal exponent x (keeping digits of 10^x and
// above); with round_up set and the first dropped digit >= 5, one unit of
// 10^x is added.  The result goes to d/n/w (n = 0 for zero).
void cut_at(mag* m, i32 x, bool round_half) {
  i32 wx = floor_div2(x);
  bool tens = (x - 2 * wx) == 1;
  i32 jc = m->w - wx;  // index of the digit holding 10^x
  bool up = false;
  if (round_half) {
    i32 y = x - 1;
    i32 wy = floor_div2(y);
    i32 j = m->w - wy;
    if (j >= 0 && j < m->n) {
      u8 dig = (y - 2 * wy) == 1 ? m->d[j] / 10 : m->d[j] % 10;
      up = dig >= 5;
    }
  }
  if (jc >= m->n) return;  // nothing below 10^x
  if (jc < 0) {
    if (!up) {
      m->n = 0;
      return;
    }
    m->w = wx;
    m->d[0] = tens ? 10 : 1;
    m->n = 1;
    return;
  }
  m->n = jc + 1;
  if (tens) m->d[jc] = static_cast<u8>(m->d[jc] / 10 * 10);
  if (up) {
    u32 unit = tens ? 10 : 1;
    i32 i = jc;
    u32 s = m->d[i] + unit;
    while (s >= 100) {
      m->d[i] = static_cast<u8>(s - 100);
      if (--i < 0) break;
      s = m->d[i] + 1u;
    }
    if (i < 0) {
      // Carry out of the first digit: the magnitude is 100^(w+1).
      m->w += 1;
      m->d[0] = 1;
      m->n = 1;
      return;
    }
    m->d[i] = static_cast<u8>(s);
  }
  while (m->n > 0 && m->d[m->n - 1] == 0) m->n--;
}

// Stores a cut magnitude with a sign; zero for an empty row.
i32 store_cut(const mag& m, u8 sign, xdec* r) {
  if (m.n == 0) {
    set_zero(r);
    return 0;
  }
  if (xdec_is_overflow(sign, m.w)) return EC_DATA_OVERFLOW;
  store_mag(r, sign, m.w, m.d, m.n);
  return 0;
}

// Significant decimal digits of a non-zero value.
i32 sig_digits(const xdec* v) {
  mag m;
  load_mag(v, &m);
  return 2 * m.n - (m.d[0] < 10 ? 1 : 0) - (m.d[m.n - 1] % 10 == 0 ? 1 : 0);
}

// floor(p * 0.30103) in integers.
inline i32 float_digits(i32 p) { return static_cast<i32>(static_cast<i64>(p) * 30103 / 100000); }

}  // namespace

i32 xdec_add(const xdec* a, const xdec* b, xdec* r) { return add_signed(a, b, false, r); }

i32 xdec_sub(const xdec* a, const xdec* b, xdec* r) { return add_signed(a, b, true, r); }

i32 xdec_add_abs(const xdec* a, const xdec* b, xdec* r) {
  if (a->sign == XDEC_SIGN_ZERO) return xdec_abs(b, r);
  if (b->sign == XDEC_SIGN_ZERO) return xdec_abs(a, r);
  return add_mag(load_row(a), load_row(b), XDEC_SIGN_POS, r);
}

i32 xdec_sub_abs(const xdec* a, const xdec* b, xdec* r) {
  if (b->sign == XDEC_SIGN_ZERO) return xdec_abs(a, r);
  if (a->sign == XDEC_SIGN_ZERO) {
    i32 rc = xdec_abs(b, r);
    return rc != 0 ? rc : xdec_neg(r, r);
  }
  const rmag ma = load_row(a), mb = load_row(b);
  i32 c = rmag_cmp(ma, mb);
  if (c == 0) {
    set_zero(r);
    return 0;
  }
  return c > 0 ? sub_mag(ma, mb, XDEC_SIGN_POS, r) : sub_mag(mb, ma, XDEC_SIGN_NEG, r);
}

i32 xdec_mul(const xdec* a, const xdec* b, xdec* r) {
  if (a->sign == XDEC_SIGN_ZERO || b->sign == XDEC_SIGN_ZERO) {
    set_zero(r);
    return 0;
  }
  return mul_signed(a, b, a->sign == b->sign ? XDEC_SIGN_POS : XDEC_SIGN_NEG, r);
}

i32 xdec_mul_abs(const xdec* a, const xdec* b, xdec* r) {
  if (a->sign == XDEC_SIGN_ZERO || b->sign == XDEC_SIGN_ZERO) {
    set_zero(r);
    return 0;
  }
  return mul_signed(a, b, XDEC_SIGN_POS, r);
}

i32 xdec_div(const xdec* a, const xdec* b, xdec* r) {
  if (b->sign == XDEC_SIGN_ZERO) return EC_DIVIDE_ZERO;
  if (a->sign == XDEC_SIGN_ZERO) {
    set_zero(r);
    return 0;
  }
  mag ma, mb;
  load_mag(a, &ma);
  load_mag(b, &mb);
  return div_mag(ma, mb, a->sign == b->sign ? XDEC_SIGN_POS : XDEC_SIGN_NEG, r);
}

i32 xdec_div_abs(const xdec* a, const xdec* b, xdec* r) {
  if (b->sign == XDEC_SIGN_ZERO) return EC_DIVIDE_ZERO;
  if (a->sign == XDEC_SIGN_ZERO) {
    set_zero(r);
    return 0;
  }
  mag ma, mb;
  load_mag(a, &ma);
  load_mag(b, &mb);
  return div_mag(ma, mb, XDEC_SIGN_POS, r);
}

i32 xdec_mod(const xdec* a, const xdec* b, xdec* r) {
  if (b->sign == XDEC_SIGN_ZERO) return EC_DIVIDE_ZERO;
  if (a->sign == XDEC_SIGN_ZERO) {
    set_zero(r);
    return 0;
  }
  mag ma{}, mb{};
  load_mag(a, &ma);
  load_mag(b, &mb);
  i32 c = mag_cmp(ma, mb);
  if (c == 0) {
    set_zero(r);
    return 0;
  }
  if (c < 0) {
    if (r != a) std::memcpy(r, a, sizeof(xdec));
    return 0;
  }
  // Exact remainder of |a| by |b|: both as integers over their common
  // lowest decimal position, reduced by long division digit by digit.
  i32 lowa = ma.w - ma.n + 1, lowb = mb.w - mb.n + 1;
  i32 low = lowa < lowb ? lowa : lowb;
  i32 nb = mb.w - low + 1;  // digits of the divisor integer
  i32 na = ma.w - low + 1;  // digits of the dividend integer
  u8 bd[MOD_CAP];
  u8 rr[MOD_CAP + 1];
  std::memset(bd, 0, static_cast<size_t>(nb));
  std::memcpy(bd, mb.d, static_cast<size_t>(mb.n));
  auto a_digit = [&](i32 i) -> u8 { return i < ma.n ? ma.d[i] : 0; };
  rr[0] = 0;
  for (i32 i = 0; i < nb; i++) rr[i + 1] = a_digit(i);
  for (i32 next = nb;; next++) {
    div_digit(rr, bd, nb);
    if (next >= na) break;
    std::memmove(rr, rr + 1, static_cast<size_t>(nb));
    rr[nb] = a_digit(next);
  }
  // rr[1..nb] holds the remainder; its last digit weighs 100^low.
  return finish(r, a->sign, low + nb, rr, nb + 1);
}

i32 xdec_round(const xdec* v, i32 prec, i32 scale, xdec* r) {
  if (v->sign == XDEC_SIGN_ZERO || v->rscale <= scale) {
    if (r != v) std::memcpy(r, v, sizeof(xdec));
    return 0;
  }
  mag m;
  load_mag(v, &m);
  cut_at(&m, -scale, true);
  xdec t;
  i32 rc = store_cut(m, v->sign, &t);
  if (rc != 0) return rc;
  if (prec != 0 && int_digits(&t) > prec - scale) return EC_DATA_OVERFLOW;
  std::memcpy(r, &t, sizeof(xdec));
  return 0;
}

void xdec_trunc_scale(xdec* v) {
  if (v->sign == XDEC_SIGN_ZERO || v->rscale == 0) return;
  mag m;
  load_mag(v, &m);
  cut_at(&m, 0, false);
  store_cut(m, v->sign, v);
}

i32 xdec_trunc_scale_with_pos(const xdec* v, i32 pos, xdec* r) {
  if (v->sign == XDEC_SIGN_ZERO || (pos >= 0 && v->rscale <= pos)) {
    if (r != v) std::memcpy(r, v, sizeof(xdec));
    return 0;
  }
  mag m;
  load_mag(v, &m);
  cut_at(&m, -pos, false);
  return store_cut(m, v->sign, r);
}

i32 xdec_check_float_format(const xdec* v, i32 prec) {
  if (v->sign == XDEC_SIGN_ZERO) return 1;
  return sig_digits(v) <= float_digits(prec) + 1 ? 1 : 0;
}

i32 xdec_check_format(qzenv* env, xdec* v, i32 prec, i32 scale, i32* err) {
  xdec_validate_for_calc(env, v, "xdec_check_format");
  *err = 0;
  if (v->sign == XDEC_SIGN_ZERO) return 1;
  if (prec == 0 && scale == 0) return 1;
  if (scale == XDEC_FLOAT_SCALE) return xdec_check_float_format(v, prec);
  if (prec != 0 && int_digits(v) > prec - scale) {
    *err = EC_DATA_OVERFLOW;
    return 0;
  }
  return scale >= v->rscale ? 1 : 0;
}

i32 xdec_to_float_xdec(const xdec* v, i32 prec, xdec* r) {
  if (v->sign == XDEC_SIGN_ZERO) {
    if (r != v) std::memcpy(r, v, sizeof(xdec));
    return 0;
  }
  mag m;
  load_mag(v, &m);
  i32 c = float_digits(prec) - (m.d[0] >= 10 ? 1 : 0);
  i32 w = m.w;
  m.w = 0;
  cut_at(&m, -c, true);
  if (m.n == 0) {
    set_zero(r);
    return 0;
  }
  m.w += w;
  // A carry of the rounding may lift the weight past the largest one.
  return store_cut(m, v->sign, r);
}

i32 xdec_format(qzenv* env, xdec* v, i32 prec, i32 scale) {
  i32 err = 0;
  i32 fits = xdec_check_format(env, v, prec, scale, &err);
  if (err != 0) return err;
  if (fits) return 0;
  if (scale == XDEC_FLOAT_SCALE) return xdec_to_float_xdec(v, prec, v);
  return xdec_round(v, prec, scale, v);
}

i32 xdec_from_xdec_with_len_prec(qzenv* env, const xdec* v, i32 prec, i32 scale, xdec* r) {
  if (scale == XDEC_FLOAT_SCALE) return xdec_to_float_xdec(v, prec, r);
  if (prec != 0 && scale != 0 && int_digits(v) > prec - scale) return EC_DATA_LOSE;
  if (r != v) std::memcpy(r, v, sizeof(xdec));
  i32 rc = xdec_format(env, r, prec, scale);
  return rc > 0 ? 0 : rc;
}

i32 xdec_move_to_nrec_fld(qzenv* env, u8* dst, const xdec* v, i32 prec, i32 scale, i32* out_len) {
  xdec t;
  std::memcpy(&t, v, sizeof(xdec));
  i32 rc = xdec_format(env, &t, prec, scale);
  if (rc != 0) return rc;
  return xdec_write_to_rec(env, &t, dst, out_len);
}

i32 xdec_add_one_to_lowest_digit(const xdec* v, i32, i32 a, u8 sign, xdec* r) {
  i32 idig = 1, dfirst = 1;
  if (v->sign != XDEC_SIGN_ZERO) {
    mag m;
    load_mag(v, &m);
    i32 id = int_digits(v);
    idig = id > 0 ? id : 1;
    dfirst = m.d[0] >= 10 ? 2 : 1;
  }
  i32 x = dfirst - a - idig;
  i32 wx = floor_div2(x);
  if (xdec_is_overflow(XDEC_SIGN_POS, wx)) return EC_DATA_OVERFLOW;
  xdec unit;
  u8 d = (x - 2 * wx) == 1 ? 10 : 1;
  store_mag(&unit, XDEC_SIGN_POS, wx, &d, 1);
  i32 rc = xdec_add_abs(v, &unit, r);
  if (rc != 0) return rc;
  if (sign == XDEC_SIGN_NEG) return xdec_neg(r, r);
  return 0;
}

i32 xdec_abs_calc_over(xdec* v, u8* buf) {
  const i32 L = g_work_len;
  u8 d[MAG_CAP] = {};
  for (i32 i = 0; i < L; i++) d[i] = static_cast<u8>(buf[i + 1] == 0 ? 0 : buf[i + 1] - 1);
  i32 n = L;
  i32 w = v->weight;
  round_work(d, &n, &w);
  v->weight = static_cast<i16>(w);
  for (i32 i = 0; i < L; i++) buf[i + 1] = static_cast<u8>(i < n ? d[i] + 1 : 1);
  return n + 1;
}

i32 xdec_set_result(xdec* v, const u8* digits, i32 count, i32 leading_zeros) {
  u8 d[MAG_CAP];
  if (count > MAG_CAP) count = MAG_CAP;
  for (i32 i = 0; i < count; i++) d[i] = static_cast<u8>(digits[i] == 0 ? 0 : digits[i] - 1);
  u8 sign = v->sign == XDEC_SIGN_NEG ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
  i32 lz = leading_zeros < 0 ? 0 : (leading_zeros > count ? count : leading_zeros);
  return finish(v, sign, v->weight - lz, d + lz, count - lz);
}

namespace {

// Short division of the integer part of a magnitude by D (D * 100 < 2^63).
template <typename R>
i32 div_int_part(const xdec* v, u64 D, xdec* r, R* rem) {
  if (v->sign == XDEC_SIGN_ZERO || v->weight < 0) {
    set_zero(r);
    *rem = 0;
    return 0;
  }
  mag m;
  load_mag(v, &m);
  i32 units = m.w + 1;  // digits up to the units position
  u8 q[MAG_CAP * 4];
  u64 run = 0;
  for (i32 i = 0; i < units; i++) {
    run = run * 100 + (i < m.n ? m.d[i] : 0);
    u64 qd = run / D;
    q[i] = static_cast<u8>(qd);
    run -= qd * D;
  }
  *rem = static_cast<R>(run);
  return finish(r, XDEC_SIGN_POS, m.w, q, units);
}

}  // namespace

i32 xdec_div_get_quotient_int_by_16(const xdec* v, xdec* r, i32* rem) { return div_int_part(v, 16, r, rem); }

i32 xdec_div_get_quotient_int64_by_2_power_56(const xdec* v, xdec* r, i64* rem) {
  return div_int_part(v, u64{1} << 56, r, rem);
}
