// CRC engines for x86-64, chosen at run time by what the processor offers:
//   sse42   CRC-32C with the crc32 instruction (CRC-32 stays on tables);
//   pclmul  both CRCs folded 64 bytes at a time with carry-less multiplies
//           over four 128-bit lanes, short CRC-32C buffers with crc32;
//   avx512  the same folding on four 512-bit registers (256 bytes a pass)
//           for buffers of 256 bytes and more.
// Folding keeps the message modulo the polynomial in 128-bit blocks; the
// last block is turned into the CRC by running it through the byte-wise
// routine from state 0, and the bytes that do not fill a block follow.
#include "elog/crc_impl.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace qz_crc {
namespace {

#define QZ_T_SSE42 __attribute__((target("sse4.2")))
#define QZ_T_PCL __attribute__((target("sse4.2,ssse3,pclmul")))
#define QZ_T_Z __attribute__((target("sse4.2,ssse3,pclmul,avx2,avx512f,avx512bw,avx512vl,vpclmulqdq")))

constexpr fold_set_t FOLD32 = fold_set(POLY_CRC32);
constexpr fold_set_t FOLD32C = fold_set(POLY_CRC32C);

// ---- CRC-32C with the crc32 instruction -----------------------------------

QZ_T_SSE42 u32 hw_crc32c(u32 s, const u8* p, size_t n) {
  u64 c = s;
  while (n >= 64) {
    c = _mm_crc32_u64(c, load64(p));
    c = _mm_crc32_u64(c, load64(p + 8));
    c = _mm_crc32_u64(c, load64(p + 16));
    c = _mm_crc32_u64(c, load64(p + 24));
    c = _mm_crc32_u64(c, load64(p + 32));
    c = _mm_crc32_u64(c, load64(p + 40));
    c = _mm_crc32_u64(c, load64(p + 48));
    c = _mm_crc32_u64(c, load64(p + 56));
    p += 64;
    n -= 64;
  }
  while (n >= 8) {
    c = _mm_crc32_u64(c, load64(p));
    p += 8;
    n -= 8;
  }
  u32 r = static_cast<u32>(c);
  if (n >= 4) {
    r = _mm_crc32_u32(r, load32(p));
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    u16 h;
    std::memcpy(&h, p, 2);
    r = _mm_crc32_u16(r, h);
    p += 2;
    n -= 2;
  }
  if (n) r = _mm_crc32_u8(r, *p);
  return r;
}

QZ_T_SSE42 u32 hw_crc32c_be(u32 s, const u8* p, size_t n) {
  u64 c = s;
  while (n >= 8) {
    // Bytes 3 2 1 0 7 6 5 4 of the block.
    c = _mm_crc32_u64(c, std::rotr(__builtin_bswap64(load64(p)), 32));
    p += 8;
    n -= 8;
  }
  u32 r = static_cast<u32>(c);
  if (n >= 4) {
    r = _mm_crc32_u32(r, __builtin_bswap32(load32(p)));
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    r = _mm_crc32_u8(r, p[1]);
    r = _mm_crc32_u8(r, p[0]);
    p += 2;
    n -= 2;
  }
  if (n) r = _mm_crc32_u8(r, *p);
  return r;
}

// ---- 128-bit folding -------------------------------------------------------

QZ_T_PCL inline __m128i kvec(const fold_k_pair& k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

QZ_T_PCL inline __m128i fold128(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

template <bool Swap>
QZ_T_PCL inline __m128i load128(const u8* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (Swap) v = _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
  return v;
}

// Folds the whole 16-byte blocks left into x and stores the last block.
template <bool Swap>
QZ_T_PCL inline void fold_rest(__m128i x, const fold_k_pair& k, const u8* p, size_t n, u8* out) {
  const __m128i k128 = kvec(k);
  while (n >= 16) {
    x = _mm_xor_si128(fold128(x, k128), load128<Swap>(p));
    p += 16;
    n -= 16;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// Folds n bytes (a multiple of 16, at least 16) starting from state s and
// leaves the last block in out.
template <const fold_set_t& K, bool Swap>
QZ_T_PCL void fold_xmm(u32 s, const u8* p, size_t n, u8* out) {
  __m128i x0 = _mm_xor_si128(load128<Swap>(p), _mm_cvtsi32_si128(static_cast<int>(s)));
  p += 16;
  n -= 16;
  if (n >= 48) {
    __m128i x1 = load128<Swap>(p);
    __m128i x2 = load128<Swap>(p + 16);
    __m128i x3 = load128<Swap>(p + 32);
    p += 48;
    n -= 48;
    const __m128i k512 = kvec(K.k512);
    while (n >= 64) {
      x0 = _mm_xor_si128(fold128(x0, k512), load128<Swap>(p));
      x1 = _mm_xor_si128(fold128(x1, k512), load128<Swap>(p + 16));
      x2 = _mm_xor_si128(fold128(x2, k512), load128<Swap>(p + 32));
      x3 = _mm_xor_si128(fold128(x3, k512), load128<Swap>(p + 48));
      p += 64;
      n -= 64;
    }
    x0 = _mm_xor_si128(_mm_xor_si128(fold128(x0, kvec(K.k384)), fold128(x1, kvec(K.k256))),
                       _mm_xor_si128(fold128(x2, kvec(K.k128)), x3));
  }
  fold_rest<Swap>(x0, K.k128, p, n, out);
}

// ---- 512-bit folding -------------------------------------------------------

QZ_T_Z inline __m512i kvec512(const fold_k_pair& k) {
  const auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Lane i of a 512-bit register (the masked form keeps GCC from warning
// about the unmasked intrinsic's undefined pass-through operand).
template <int I>
QZ_T_Z inline __m128i lane(__m512i v) {
  return _mm512_maskz_extracti32x4_epi32(0xF, v, I);
}

QZ_T_Z inline __m512i fold512(__m512i x, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   data, 0x96);
}

template <bool Swap>
QZ_T_Z inline __m512i load512(const u8* p) {
  __m512i v = _mm512_loadu_si512(p);
  if constexpr (Swap) {
    const long long lo = 0x0405060700010203ll, hi = 0x0c0d0e0f08090a0bll;
    v = _mm512_shuffle_epi8(v, _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo));
  }
  return v;
}

// As fold_xmm, for n of at least 256.
template <const fold_set_t& K, bool Swap>
QZ_T_Z void fold_zmm(u32 s, const u8* p, size_t n, u8* out) {
  __m512i z0 = _mm512_xor_si512(load512<Swap>(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(s))));
  __m512i z1 = load512<Swap>(p + 64);
  __m512i z2 = load512<Swap>(p + 128);
  __m512i z3 = load512<Swap>(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = kvec512(K.k2048);
  while (n >= 256) {
    z0 = fold512(z0, k2048, load512<Swap>(p));
    z1 = fold512(z1, k2048, load512<Swap>(p + 64));
    z2 = fold512(z2, k2048, load512<Swap>(p + 128));
    z3 = fold512(z3, k2048, load512<Swap>(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k512 = kvec512(K.k512);
  z1 = fold512(z0, k512, z1);
  z2 = fold512(z1, k512, z2);
  z3 = fold512(z2, k512, z3);
  while (n >= 64) {
    z3 = fold512(z3, k512, load512<Swap>(p));
    p += 64;
    n -= 64;
  }
  // The four lanes of z3 move forward by 384, 256, 128 and 0 bits.
  const __m512i kl = _mm512_set_epi64(0, 0, static_cast<long long>(K.k128.hi), static_cast<long long>(K.k128.lo),
                                      static_cast<long long>(K.k256.hi), static_cast<long long>(K.k256.lo),
                                      static_cast<long long>(K.k384.hi), static_cast<long long>(K.k384.lo));
  const __m512i t = _mm512_xor_si512(_mm512_clmulepi64_epi128(z3, kl, 0x00), _mm512_clmulepi64_epi128(z3, kl, 0x11));
  __m128i x = _mm_ternarylogic_epi64(lane<0>(t), lane<1>(t), lane<2>(t), 0x96);
  x = _mm_xor_si128(x, lane<3>(z3));
  fold_rest<Swap>(x, K.k128, p, n, out);
}

// ---- engine routines -------------------------------------------------------

// Below these sizes the plain routines are quicker than folding.
constexpr size_t MIN_FOLD32 = 32;
constexpr size_t MIN_FOLD32C = 128;
constexpr size_t MIN_ZMM = 256;

// What the folding routines need of one CRC: its constants, the byte-wise
// routines (they turn the last folded block into the CRC and run the bytes
// that do not fill a block) and the size from which folding pays.
template <const fold_set_t& Fold, update_fn Tail, update_fn TailBe, size_t MinFold>
struct engine_kind {
  static constexpr const fold_set_t& K = Fold;
  static constexpr size_t MIN_FOLD = MinFold;
  static u32 tail(u32 s, const u8* p, size_t n) { return Tail(s, p, n); }
  static u32 tail_be(u32 s, const u8* p, size_t n) { return TailBe(s, p, n); }
};
using crc32_kind = engine_kind<FOLD32, soft_crc32, soft_crc32_be, MIN_FOLD32>;
using crc32c_kind = engine_kind<FOLD32C, hw_crc32c, hw_crc32c_be, MIN_FOLD32C>;

template <class C, bool Swap>
QZ_T_PCL u32 pcl_t(u32 s, const u8* p, size_t n) {
  if (n >= C::MIN_FOLD) {
    alignas(16) u8 last[16];
    const size_t m = n & ~size_t{15};
    fold_xmm<C::K, Swap>(s, p, m, last);
    s = C::tail(0, last, 16);
    p += m;
    n -= m;
  }
  return Swap ? C::tail_be(s, p, n) : C::tail(s, p, n);
}

template <class C, bool Swap>
QZ_T_Z u32 z_t(u32 s, const u8* p, size_t n) {
  if (n < MIN_ZMM) return pcl_t<C, Swap>(s, p, n);
  alignas(16) u8 last[16];
  const size_t m = n & ~size_t{15};
  fold_zmm<C::K, Swap>(s, p, m, last);
  s = C::tail(0, last, 16);
  return Swap ? C::tail_be(s, p + m, n - m) : C::tail(s, p + m, n - m);
}

const crc_engine SSE42 = {"sse42", soft_crc32, hw_crc32c, soft_crc32_be, hw_crc32c_be};
const crc_engine PCLMUL = {"pclmul", pcl_t<crc32_kind, false>, pcl_t<crc32c_kind, false>, pcl_t<crc32_kind, true>,
                           pcl_t<crc32c_kind, true>};
const crc_engine AVX512 = {"avx512", z_t<crc32_kind, false>, z_t<crc32c_kind, false>, z_t<crc32_kind, true>,
                           z_t<crc32c_kind, true>};

// ---- processor features ----------------------------------------------------

struct cpu_features {
  bool sse42 = false;
  bool pclmul = false;
  bool avx512 = false;  // avx512f, bw, vl and vpclmulqdq, with the OS saving zmm state
};

cpu_features detect() {
  cpu_features f;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool ssse3 = c & bit_SSSE3;
  f.sse42 = (c & bit_SSE4_2) != 0;
  f.pclmul = f.sse42 && ssse3 && (c & bit_PCLMUL);
  const bool osxsave = c & bit_OSXSAVE;
  if (!osxsave || !f.pclmul) return f;
  unsigned xlo, xhi;
  __asm__ volatile("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
  (void)xhi;
  const bool zmm_state = (xlo & 0xE6) == 0xE6;  // SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM
  if (!zmm_state || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
  const bool avx512f = b & bit_AVX512F;
  const bool avx512bw = b & bit_AVX512BW;
  const bool avx512vl = b & bit_AVX512VL;
  const bool vpclmul = c & bit_VPCLMULQDQ;
  f.avx512 = avx512f && avx512bw && avx512vl && vpclmul;
  return f;
}

const cpu_features& features() {
  static const cpu_features f = detect();
  return f;
}

}  // namespace

int arch_engine_count() { return 3; }

const crc_engine* arch_engine(int i) {
  const cpu_features& f = features();
  switch (i) {
    case 0: return f.sse42 ? &SSE42 : nullptr;
    case 1: return f.pclmul ? &PCLMUL : nullptr;
    case 2: return f.avx512 ? &AVX512 : nullptr;
    default: return nullptr;
  }
}

}  // namespace qz_crc

#endif  // __x86_64__
