// Batch column folds of the fixed-width, date-time, interval, decimal,
// ROWID and case-sensitive string types, both families: one fold a row of
// the call into the caller's array, NULL rows given the member's NULL fold.
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "bop/bfd_fold.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/types.h"

namespace {

// Parameter row of CAST_DIGIT_MODE: when not 0, the members that honour it
// test null bytes even on an all-present column.
constexpr u32 CAST_DIGIT_MODE_ROW = 796;

template <typename T>
inline T load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline u32 le32(const u8* p) { return load<u32>(p); }

// The common frame: row of position i through the selector; presence by
// the null byte (exactly 1) when the column is not all-present or, for the
// members that read CAST_DIGIT_MODE, when that parameter is set.
template <bool CAST, typename Fold>
inline i32 frame(qzenv* env, bdta3_col* col, u32 n, u32* out, u32 null_fold, Fold fold) {
  if (n == 0) return 0;
  const bdta3_coldata* d = col->data;
  const u16* sel = col->selector;
  bool test = col->all_present == 0;
  if constexpr (CAST) {
    if (!test && ini_get_value2(env, CAST_DIGIT_MODE_ROW) != 0) test = true;
  }
  const u8* flags = d->null_flags;
  const u8* vals = static_cast<const u8*>(d->values);
  if (sel == nullptr) {
    if (test) {
      for (u32 i = 0; i < n; ++i) out[i] = flags[i] == 1 ? fold(vals, i) : null_fold;
    } else {
      for (u32 i = 0; i < n; ++i) out[i] = fold(vals, i);
    }
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    const u32 r = sel[i];
    out[i] = (!test || flags[r] == 1) ? fold(vals, r) : null_fold;
  }
  return 0;
}

inline u32 elem_size(const bdta3_col* col) { return col->data->cls->elem_size; }

const bdta3_str_cell* str_at(const u8* vals, u32 r) {
  return reinterpret_cast<const bdta3_str_cell*>(vals + static_cast<size_t>(r) * sizeof(bdta3_str_cell));
}

// The same-row shortcut of the string members: a selector naming one row
// n >= 2 times folds it once.  False when the shortcut does not apply.
template <typename Fold>
inline bool one_row(const bdta3_col* col, u32 n, u32* out, u32 null_fold, Fold fold) {
  const u16* sel = col->selector;
  if (sel == nullptr || n < 2) return false;
  for (u32 i = 1; i < n; ++i)
    if (sel[i] != sel[0]) return false;
  const u32 r = sel[0];
  const bdta3_coldata* d = col->data;
  const u32 v = (col->all_present != 0 || d->null_flags[r] == 1)
                    ? fold(str_at(static_cast<const u8*>(d->values), r))
                    : null_fold;
  for (u32 i = 0; i < n; ++i) out[i] = v;
  return true;
}

template <typename Fold>
inline i32 str_frame(qzenv* env, bdta3_col* col, u32 n, u32* out, u32 null_fold, Fold fold) {
  if (one_row(col, n, out, null_fold, fold)) return 0;
  return frame<false>(env, col, n, out, null_fold,
                      [&](const u8* vals, u32 r) { return fold(str_at(vals, r)); });
}

// The engine fold of a string cell, split where the chain starts: returns
// the fold of the cells that do not run the chain (absent, one byte, two
// after trimming, blanks only, longer than 64) with *chain 0, else sets
// *chain to the trimmed length (1 or 3..64) the chain runs over.
template <u32 MASK>
inline u32 varlen_head(const bdta3_str_cell* c, u32* chain) {
  *chain = 0;
  if (c->data == nullptr || c->len == 0) return 0;
  if (c->len == 1) return c->data[0];
  u32 n = c->len;
  while (n > 0 && (c->data[n - 1] & MASK) == (0x20u & MASK)) --n;
  if (n == 0 || n == 2 || n > 64) return bfd::engine_cs(c->data, n);
  *chain = n;
  return 0;
}

template <u32 MASK>
inline u32 varlen_trimmed(const bdta3_str_cell* c) {
  u32 chain = 0;
  const u32 v = varlen_head<MASK>(c, &chain);
  return chain == 0 ? v : bfd::chain<true>(c->data, chain);
}

// The chain over rows of one length, four at a time: the four chains are
// independent, so they overlap in the processor instead of each waiting
// on its own multiply.  Each row's value is the one bfd::chain gives.
inline void chain4(const u8* const* p, u32 len, u32* h) {
  for (u32 q = 0; q < 4; ++q) h[q] = (5u * bfd::byte_at<true>(p[q], 0) + 256u) ^ 1u;
  u32 k = 7;
  for (u32 i = 1; i < len; ++i, k += 3) {
    for (u32 q = 0; q < 4; ++q) h[q] = bfd::step(h[q], bfd::byte_at<true>(p[q], i), k);
  }
}

#if defined(__x86_64__)
// Eight rows of one length in two vectors of four 32-bit lanes.  The step
// h ^ ((h << 8) + ((h & 0x3F) + k) * b) fits 16-bit multiplies: (h & 0x3F)
// + k <= 256 for the 64 bytes the chain reads and b is a signed byte, so
// the product is exact as a signed 16-bit pair product (pmaddwd) with the
// upper half of the first factor 0.  The rows' bytes are read in windows of
// W bytes that lie inside every row (the last window ends at the row's
// end and may overlap the one before) and turned so that one vector holds
// the byte of one position of four rows.

// Byte e of the window of rows 0..3, sign-extended to 16 bits in both
// halves of lane q, for e < W.
template <u32 W>
inline void spread4(const __m128i* r, __m128i* x) {
  const __m128i a = _mm_unpacklo_epi8(r[0], r[1]), b = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i c = _mm_unpackhi_epi8(r[0], r[1]), d = _mm_unpackhi_epi8(r[2], r[3]);
  const __m128i t[4] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(c, d),
                        _mm_unpackhi_epi16(c, d)};
  for (u32 g = 0; g < W / 4; ++g) {
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(t[g], t[g]), 8);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(t[g], t[g]), 8);
    __m128i* y = x + size_t{4} * g;
    y[0] = _mm_unpacklo_epi16(lo, lo);
    y[1] = _mm_unpackhi_epi16(lo, lo);
    y[2] = _mm_unpacklo_epi16(hi, hi);
    y[3] = _mm_unpackhi_epi16(hi, hi);
  }
}

template <u32 W>
inline __m128i window(const u8* p) {
  if constexpr (W == 16) {
    __m128i v;
    std::memcpy(&v, p, 16);
    return v;
  } else if constexpr (W == 8) {
    return _mm_cvtsi64_si128(load<i64>(p));
  } else {
    return _mm_cvtsi32_si128(load<i32>(p));
  }
}

// (5 * byte 0 + 256) ^ 1: lane q of x holds the byte in both halves.
inline __m128i chain_start(__m128i x) {
  const __m128i b = _mm_srai_epi32(x, 16);
  return _mm_xor_si128(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(b, 2), b), _mm_set1_epi32(256)), _mm_set1_epi32(1));
}

inline __m128i chain_step(__m128i h, __m128i x, __m128i k) {
  const __m128i p = _mm_madd_epi16(_mm_and_si128(h, _mm_set1_epi32(0x3F)), x);
  const __m128i u = _mm_add_epi32(_mm_slli_epi32(h, 8), _mm_madd_epi16(k, x));
  return _mm_xor_si128(h, _mm_add_epi32(u, p));
}

template <u32 W>
void chain8(const u8* const* p, u32 len, u32* h) {
  __m128i ha = _mm_setzero_si128(), hb = ha;
  for (u32 done = 0; done < len;) {
    const u32 s = done + W <= len ? done : len - W;
    __m128i ra[4], rb[4], xa[W], xb[W];
    for (u32 q = 0; q < 4; ++q) {
      ra[q] = window<W>(p[q] + s);
      rb[q] = window<W>(p[4 + q] + s);
    }
    spread4<W>(ra, xa);
    spread4<W>(rb, xb);
    u32 e = done - s;
    if (done == 0) {
      ha = chain_start(xa[0]);
      hb = chain_start(xb[0]);
      e = 1;
    }
    for (; e < W; ++e) {
      const __m128i k = _mm_set1_epi32(static_cast<i32>(3 * (s + e) + 4));
      ha = chain_step(ha, xa[e], k);
      hb = chain_step(hb, xb[e], k);
    }
    done = s + W;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), ha);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), hb);
}
#endif

// Up to eight rows of length len (1 or 3..64).
inline void chain_rows(const u8* const* rows, u32 count, u32 len, u32* h) {
#if defined(__x86_64__)
  if (len >= 4) {
    const u8* p[8];
    for (u32 q = 0; q < 8; ++q) p[q] = rows[q < count ? q : count - 1];
    if (len >= 16) {
      chain8<16>(p, len, h);
    } else if (len >= 8) {
      chain8<8>(p, len, h);
    } else {
      chain8<4>(p, len, h);
    }
    return;
  }
#endif
  u32 q = 0;
  for (; q + 4 <= count; q += 4) chain4(rows + q, len, h + q);
  for (; q < count; ++q) h[q] = bfd::chain<true>(rows[q], len);
}

// The engine string members over a batch.  Folded a row at a time, random
// string lengths end the chain loop where the branch predictor does not
// expect it, and each row's chain of dependent multiplies runs alone.
// Rows are taken in pieces; the rows of a piece that run the chain are
// ordered by length (a counting sort of row positions) and folded eight
// at a time, the others folded at once.
template <u32 MASK>
i32 varlen_batch(const bdta3_col* col, u32 n, u32* out) {
  const auto fold = [](const bdta3_str_cell* c) { return varlen_trimmed<MASK>(c); };
  if (n == 0 || one_row(col, n, out, 0, fold)) return 0;
  constexpr u32 PIECE = 512;
  constexpr u32 MAX = 64;
  const bdta3_coldata* d = col->data;
  const u16* sel = col->selector;
  const bool test = col->all_present == 0;
  const u8* vals = static_cast<const u8*>(d->values);
  const u8* data[PIECE];
  u8 len[PIECE];
  u16 order[PIECE];
  for (u32 base = 0; base < n; base += PIECE) {
    const u32 m = n - base < PIECE ? n - base : PIECE;
    u16 start[MAX + 2] = {};
    for (u32 j = 0; j < m; ++j) {
      const u32 r = sel != nullptr ? sel[base + j] : base + j;
      u32 chain = 0;
      if (!test || d->null_flags[r] == 1) {
        const bdta3_str_cell* c = str_at(vals, r);
        out[base + j] = varlen_head<MASK>(c, &chain);
        data[j] = c->data;
      } else {
        out[base + j] = 0;
      }
      len[j] = static_cast<u8>(chain);
      ++start[chain + 1];
    }
    for (u32 l = 1; l <= MAX + 1; ++l) start[l] = static_cast<u16>(start[l] + start[l - 1]);
    // start[l] is now where length l begins; a copy moves as rows land.
    u16 at[MAX + 1];
    std::memcpy(at, start, sizeof at);
    for (u32 j = 0; j < m; ++j) order[at[len[j]]++] = static_cast<u16>(j);
    for (u32 l = 1; l <= MAX; ++l) {
      u32 a = start[l];
      const u32 e = start[l + 1];
      for (; a < e; a += 8) {
        const u32 count = e - a < 8 ? e - a : 8;
        const u8* p[8];
        u32 h[8];
        for (u32 q = 0; q < count; ++q) p[q] = data[order[a + q]];
        chain_rows(p, count, l, h);
        for (u32 q = 0; q < count; ++q) out[base + order[a + q]] = h[q];
      }
    }
  }
  return 0;
}

inline u32 double_fold(double v) {
  if (v == 0.0) return 0;
  u64 bits;
  std::memcpy(&bits, &v, 8);
  return static_cast<u32>(bits) + static_cast<u32>(bits >> 32);
}

inline u32 double_lpq_fold(const u8* p) {
  const double v = load<double>(p);
  if (v == 0.0) return 0;
  return le32(p + 4) + (static_cast<u32>(p[2]) | (static_cast<u32>(p[3]) << 8));
}

inline u32 date_fold(const u8* q) {
  return ((static_cast<u32>(q[0]) & 7u) << 26) | (static_cast<u32>(q[2]) << 22) | (static_cast<u32>(q[3]) << 17) |
         q[3];
}

inline u32 datetime_fold(const u8* q) {
  return (static_cast<u32>(q[7]) << 29) | (static_cast<u32>(q[2]) << 22) | ((static_cast<u32>(q[0]) & 7u) << 26) |
         (static_cast<u32>(q[3]) << 17) | (static_cast<u32>(q[4]) << 12) | (static_cast<u32>(q[5]) << 6) |
         (static_cast<u32>(q[6]) + q[3]);
}

constexpr u32 NF = BFD_FNV1A_NULL_FOLD;

inline const u8* cell(const u8* vals, u32 r, u32 size) { return vals + static_cast<size_t>(r) * size; }

}  // namespace

// ---- Engine family -------------------------------------------------------------------

QZ_API i32 bfd_l4(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n != 0 && col->selector == nullptr && col->all_present != 0 &&
      ini_get_value2(env, CAST_DIGIT_MODE_ROW) == 0) {
    std::memcpy(out, col->data->values, static_cast<size_t>(n) * 4);
    return 0;
  }
  return frame<true>(env, col, n, out, 0, [](const u8* v, u32 r) { return le32(cell(v, r, 4)); });
}

QZ_API i32 bfd_int64(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  const u32 size = elem_size(col);
  if (size == 4) return bfd_l4(env, col, n, out);  // the same value, with the plain copy where it applies
  return frame<true>(env, col, n, out, 0, [size](const u8* v, u32 r) { return le32(cell(v, r, size)); });
}

QZ_API i32 bfd_ge4(qzenv* env, bdta3_col* col, u32 n, u32* out) { return bfd_int64(env, col, n, out); }

QZ_API i32 bfd_double(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return double_fold(load<double>(cell(v, r, 8))); });
}

QZ_API i32 bfd_double_lpq(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return double_lpq_fold(cell(v, r, 8)); });
}

QZ_API i32 bfd_char1(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    const bdta3_str_cell* c = str_at(v, r);
    return c->len == 0 ? 32u : static_cast<u32>(c->data[0]);
  });
}

QZ_API i32 bfd_dec(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, 0, [](const u8* v, u32 r) {
    return bfd::dec_fold(reinterpret_cast<const xdec*>(cell(v, r, sizeof(xdec))));
  });
}

QZ_API i32 bfd_date(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, 0, [](const u8* v, u32 r) { return date_fold(cell(v, r, 13)); });
}

QZ_API i32 bfd_time(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return le32(cell(v, r, 13) + 4); });
}

QZ_API i32 bfd_datetime(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) { return datetime_fold(cell(v, r, 13)); });
}

QZ_API i32 bfd_time_with_tz(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    return qztime_time_tz_get_hash_fold(reinterpret_cast<const qztime*>(cell(v, r, 13)));
  });
}

QZ_API i32 bfd_datetime_with_tz(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  const i32 mode = dta_var_get_compatible_mode(env);
  return frame<false>(env, col, n, out, 0, [mode](const u8* v, u32 r) {
    return qztime_datetime_tz_get_hash_fold(reinterpret_cast<const qztime*>(cell(v, r, 13)), mode);
  });
}

QZ_API i32 bfd_ivym(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    const u8* c = cell(v, r, 12);
    return le32(c + 4) | (le32(c) << 4);
  });
}

QZ_API i32 bfd_ivdt(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    const u8* c = cell(v, r, 24);
    return le32(c + 12) | (le32(c + 8) << 6) | (le32(c + 4) << 12) | (le32(c) << 18);
  });
}

QZ_API i32 bfd_rowid(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, 0, [](const u8* v, u32 r) {
    return bfd_calc_rowid_fold_single(reinterpret_cast<const qzrd*>(cell(v, r, sizeof(qzrd))));
  });
}

QZ_API i32 bfd_varlen_cs(qzenv*, bdta3_col* col, u32 n, u32* out) { return varlen_batch<0xFFu>(col, n, out); }

QZ_API i32 bfd_get_binary_fold_in_sqlserver_mode(qzenv*, bdta3_col* col, u32 n, u32* out) {
  // (byte AND 0xDF) == 0: the bytes 0x00 and 0x20.
  return varlen_batch<0xDFu>(col, n, out);
}

// ---- FNV-1a family ---------------------------------------------------------------------

QZ_API i32 bfd_varlen_cs_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return str_frame(env, col, n, out, 0,
                   [](const bdta3_str_cell* c) { return bfd_varlen_low_cs_for_qzhash2(c->data, c->len); });
}

QZ_API i32 bfd_l4_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 4), 4); });
}

QZ_API i32 bfd_int64_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 8), 8); });
}

QZ_API i32 bfd_double_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    double d = load<double>(cell(v, r, 8));
    if (d == 0.0) d = 0.0;  // -0.0 folds as +0.0
    u8 img[8];
    std::memcpy(img, &d, 8);
    return bfd::fnv1a_str(img, 8);
  });
}

QZ_API i32 bfd_ge4_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  return elem_size(col) == 4 ? bfd_l4_fnv1a(env, col, n, out) : bfd_double_fnv1a(env, col, n, out);
}

QZ_API i32 bfd_dec_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) {
    const xdec* x = reinterpret_cast<const xdec*>(cell(v, r, sizeof(xdec)));
    const u32 len = x->len > XDEC_MAX_STORED_LEN ? XDEC_MAX_STORED_LEN : x->len;
    return bfd::fnv1a_str(x->value, len);
  });
}

QZ_API i32 bfd_date_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<true>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 13), 4); });
}

QZ_API i32 bfd_time_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    u8 org[12];
    qztime_to_org_fmt(reinterpret_cast<const qztime*>(cell(v, r, 13)), org);
    return bfd::fnv1a_str(org + 4, 6);
  });
}

QZ_API i32 bfd_datetime_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    u8 org[12];
    qztime_to_org_fmt(reinterpret_cast<const qztime*>(cell(v, r, 13)), org);
    return bfd::fnv1a_str(org, 10);
  });
}

QZ_API i32 bfd_time_with_tz_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    return qztime_time_tz_get_hash_fold_fnv1a(reinterpret_cast<const qztime*>(cell(v, r, 13)));
  });
}

QZ_API i32 bfd_datetime_with_tz_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  if (n == 0) return 0;
  const i32 mode = dta_var_get_compatible_mode(env);
  return frame<false>(env, col, n, out, NF, [mode](const u8* v, u32 r) {
    return qztime_datetime_tz_get_hash_fold_fnv1a(reinterpret_cast<const qztime*>(cell(v, r, 13)), mode);
  });
}

QZ_API i32 bfd_ivym_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 12), 12); });
}

QZ_API i32 bfd_ivdt_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) { return bfd::fnv1a_str(cell(v, r, 24), 24); });
}

QZ_API i32 bfd_rowid_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return frame<false>(env, col, n, out, NF, [](const u8* v, u32 r) {
    const qzrd* rd = reinterpret_cast<const qzrd*>(cell(v, r, sizeof(qzrd)));
    u8 img[12];
    img[0] = static_cast<u8>(rd->node >> 8);
    img[1] = static_cast<u8>(rd->node);
    for (int i = 0; i < 4; ++i) img[2 + i] = static_cast<u8>(rd->partition >> (24 - 8 * i));
    const u64 row = static_cast<u64>(rd->row);
    for (int i = 0; i < 6; ++i) img[6 + i] = static_cast<u8>(row >> (40 - 8 * i));
    return bfd::fnv1a_str(img, 12);
  });
}
