// Block kernels of the UTF-8 to UTF-16 conversion for x86-64: one body
// (utf16_simd_body.inc) compiled twice, for 128-bit SSSE3 and for 256-bit
// AVX2 vectors, with the target set for those functions alone; the best
// the processor offers is chosen at run time.  Other processors use the
// scalar conversion alone.
//
// A block is the 64 bytes at the current position.  Its bytes are classed
// into bit masks (high bit, leads of two, three and four bytes, bytes that
// are never valid or make an over-long form, a surrogate or too large a
// value with the byte before) and checked as a whole: every lead must be followed by exactly the
// continuation bytes it calls for, up to the last character start e of the
// block.  The characters before e are then converted: every byte position
// gets the 16-bit unit of a character ending there (from its own bits and
// those of the bytes before it), the third byte of a four-byte character
// the high surrogate of its pair and the fourth the low one, and the
// positions that carry a unit are packed to the front, eight lanes at a
// time, by a shuffle from a table.
//
// Stores are 16 bytes wide and may run past a block's output; the next
// block's output covers that, so the loop checks the next block before it
// writes the current one, and the last block of a run goes through a buffer
// and is copied at its exact length.
#include "charset/utf16_simd.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cs {
namespace {

#if defined(__x86_64__)

// What a block converts.
struct block_plan {
  u64 units_at;  // bit i: byte i carries a unit
  u32 len;       // source bytes taken (up to a character start)
  u32 units;     // UTF-16 units written
  u32 pairs;     // four-byte characters among them
};

// Decides a block from its masks: high bytes; bytes >= 0xC0, >= 0xE0 and
// >= 0xF0 among them; bad bytes.  false: the block is not one the kernel
// takes (there is invalid text in it).
[[gnu::always_inline]] inline bool plan(u64 high, u64 ge_c0, u64 ge_e0, u64 ge_f0, u64 bad, block_plan& b) {
  if (high == 0) {
    b.units_at = ~0ull, b.len = 64, b.units = 64, b.pairs = 0;
    return true;
  }
  const u64 cont = high & ~ge_c0, start = ~cont;
  const u32 e = 63 - (u32)__builtin_clzll(start | 1);
  const u64 below_e = (1ull << e) - 1, upto_e = (2ull << e) - 1;
  // Each lead asks for continuations at the next one, two or three bytes,
  // and only those bytes are continuations; the character at e is left for
  // the next block.
  const u64 wanted = (ge_c0 << 1) | (ge_e0 << 2) | (ge_f0 << 3);
  if (((wanted ^ cont) & upto_e) | (bad & below_e)) return false;
  b.units_at = ((start >> 1) | (ge_f0 << 2)) & below_e;
  b.len = e;
  b.units = (u32)__builtin_popcountll(b.units_at);
  b.pairs = (u32)__builtin_popcountll(ge_f0 & below_e);
  // A block's output must cover the 16 bytes its predecessor may have stored
  // past its own (valid text gives at least 20 units).
  return b.units >= 8;
}

// Packing of eight 16-bit lanes: for each mask of lanes the shuffle that
// moves them to the front in order, and their number.
struct pack_table {
  alignas(16) u8 shuf[256][16];
  u8 count[256];
  constexpr pack_table() : shuf{}, count{} {
    for (int m = 0; m < 256; m++) {
      int k = 0;
      for (int j = 0; j < 8; j++)
        if (m >> j & 1) {
          shuf[m][2 * k] = (u8)(2 * j);
          shuf[m][2 * k + 1] = (u8)(2 * j + 1);
          k++;
        }
      for (int j = 2 * k; j < 16; j++) shuf[m][j] = 0x80;
      count[m] = (u8)k;
    }
  }
};
constexpr pack_table PACK;

// The last block of a run is built here and copied at its exact length.
constexpr u32 LAST_BUF = 2 * U8U16_BLOCK + 32;

#define QZ_STR(x) #x
#if defined(__clang__)
#define QZ_TARGET_BEGIN(t) _Pragma(QZ_STR(clang attribute push(__attribute__((target(t))), apply_to = function)))
#define QZ_TARGET_END _Pragma("clang attribute pop")
#else
#define QZ_TARGET_BEGIN(t) _Pragma("GCC push_options") _Pragma(QZ_STR(GCC target(t)))
#define QZ_TARGET_END _Pragma("GCC pop_options")
#endif

// ---- SSSE3: 16 bytes a vector ------------------------------------------------

QZ_TARGET_BEGIN("ssse3,popcnt")
namespace ssse3 {

struct ops {
  using vec = __m128i;
  static constexpr int WIDTH = 16;
  static vec ld(const u8* s) { return _mm_loadu_si128((const vec*)s); }
  static vec set(int b) { return _mm_set1_epi8((char)b); }
  static vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
  static vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
  static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
  static vec sel(vec m, vec a, vec b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
  static vec eq(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
  static vec gt(vec a, vec b) { return _mm_cmpgt_epi8(a, b); }
  static vec sub(vec a, vec b) { return _mm_sub_epi8(a, b); }
  template <int N>
  static vec shl16(vec a) {
    return _mm_slli_epi16(a, N);
  }
  template <int N>
  static vec shr16(vec a) {
    return _mm_srli_epi16(a, N);
  }
  static u64 mask(vec a) { return (u32)_mm_movemask_epi8(a); }

  // The units of the 16 positions whose bits are set in m, in order.
  static u8* put_units(u8* d, vec lo, vec hi, u32 m) {
    const u32 m0 = m & 0xFF, m1 = (m >> 8) & 0xFF;
    _mm_storeu_si128((vec*)d, _mm_shuffle_epi8(_mm_unpacklo_epi8(lo, hi), _mm_load_si128((const vec*)PACK.shuf[m0])));
    d += 2 * PACK.count[m0];
    _mm_storeu_si128((vec*)d, _mm_shuffle_epi8(_mm_unpackhi_epi8(lo, hi), _mm_load_si128((const vec*)PACK.shuf[m1])));
    return d + 2 * PACK.count[m1];
  }
  static void put_ascii(u8* d, const u8* s) {
    const vec v = ld(s), z = _mm_setzero_si128();
    _mm_storeu_si128((vec*)d, _mm_unpacklo_epi8(v, z));
    _mm_storeu_si128((vec*)(d + 16), _mm_unpackhi_epi8(v, z));
  }
};

#include "charset/utf16_simd_body.inc"

}  // namespace ssse3
QZ_TARGET_END

// ---- AVX2: 32 bytes a vector -------------------------------------------------

QZ_TARGET_BEGIN("avx2,popcnt")
namespace avx2 {

struct ops {
  using vec = __m256i;
  static constexpr int WIDTH = 32;
  static vec ld(const u8* s) { return _mm256_loadu_si256((const vec*)s); }
  static vec set(int b) { return _mm256_set1_epi8((char)b); }
  static vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
  static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
  static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
  static vec sel(vec m, vec a, vec b) { return _mm256_blendv_epi8(b, a, m); }
  static vec eq(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
  static vec gt(vec a, vec b) { return _mm256_cmpgt_epi8(a, b); }
  static vec sub(vec a, vec b) { return _mm256_sub_epi8(a, b); }
  template <int N>
  static vec shl16(vec a) {
    return _mm256_slli_epi16(a, N);
  }
  template <int N>
  static vec shr16(vec a) {
    return _mm256_srli_epi16(a, N);
  }
  static u64 mask(vec a) { return (u32)_mm256_movemask_epi8(a); }

  static vec shuf2(u32 m_lo, u32 m_hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128((const __m128i*)PACK.shuf[m_lo])),
                                   _mm_load_si128((const __m128i*)PACK.shuf[m_hi]), 1);
  }
  // The units of the 32 positions whose bits are set in m, in order.  The
  // interleaving works within 128-bit halves: positions 0-7 | 16-23 and
  // 8-15 | 24-31.
  static u8* put_units(u8* d, vec lo, vec hi, u32 m) {
    const u32 m0 = m & 0xFF, m1 = (m >> 8) & 0xFF, m2 = (m >> 16) & 0xFF, m3 = m >> 24;
    const vec p0 = _mm256_shuffle_epi8(_mm256_unpacklo_epi8(lo, hi), shuf2(m0, m2));
    const vec p1 = _mm256_shuffle_epi8(_mm256_unpackhi_epi8(lo, hi), shuf2(m1, m3));
    _mm_storeu_si128((__m128i*)d, _mm256_castsi256_si128(p0));
    d += 2 * PACK.count[m0];
    _mm_storeu_si128((__m128i*)d, _mm256_castsi256_si128(p1));
    d += 2 * PACK.count[m1];
    _mm_storeu_si128((__m128i*)d, _mm256_extracti128_si256(p0, 1));
    d += 2 * PACK.count[m2];
    _mm_storeu_si128((__m128i*)d, _mm256_extracti128_si256(p1, 1));
    return d + 2 * PACK.count[m3];
  }
  static void put_ascii(u8* d, const u8* s) {
    _mm256_storeu_si256((vec*)d, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)s)));
    _mm256_storeu_si256((vec*)(d + 32), _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(s + 16))));
  }
};

#include "charset/utf16_simd_body.inc"

}  // namespace avx2
QZ_TARGET_END

constexpr u8u16_kernel_ops SSSE3_KERNEL{"ssse3", ssse3::run<true>, ssse3::run<false>};
constexpr u8u16_kernel_ops AVX2_KERNEL{"avx2", avx2::run<true>, avx2::run<false>};

int best_level() {
  static const int level = [] {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("popcnt")) return 0;
    if (__builtin_cpu_supports("avx2")) return 2;
    if (__builtin_cpu_supports("ssse3")) return 1;
    return 0;
  }();
  return level;
}

const u8u16_kernel_ops* kernel_of(int level) { return level >= 2 ? &AVX2_KERNEL : level == 1 ? &SSSE3_KERNEL : nullptr; }

#else

int best_level() { return 0; }
const u8u16_kernel_ops* kernel_of(int) { return nullptr; }

#endif

std::atomic<int> g_cap{2};

}  // namespace

const u8u16_kernel_ops* u8u16_kernel() {
  const int cap = g_cap.load(std::memory_order_relaxed), best = best_level();
  return kernel_of(cap < best ? cap : best);
}

int u8u16_cap_level(int level) {
  g_cap.store(level, std::memory_order_relaxed);
  const int best = best_level();
  return level < best ? level : best;
}

}  // namespace cs
