// Zero-free text: a 7-bit packing that carries any byte string through
// interfaces that end text at the first zero byte, and a keyless byte
// scrambling of zero-terminated text.
//
// The packed form reads the input as one bit stream, most significant bit
// first, cut into 7-bit groups; each group fills bits 7..1 of an output
// byte whose bit 0 is 1.  Seven input bytes are exactly eight packed
// bytes, so the loops move whole 56-bit words: the input word's eight
// groups are spread to the top of eight bytes (and gathered back) with
// one shift and mask per group.  A short last group is packed from a
// zero-padded word and only its bytes are written.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crypto/cyt_internal.h"
#include "knl/rt_memobj.h"

namespace {

// The first n (1..7) bytes at p as the top of a big-endian 56-bit word.
inline u64 load56(const u8* p, u32 n) {
  u64 v = 0;
  for (u32 i = 0; i < n; ++i) v |= static_cast<u64>(p[i]) << (48 - 8 * i);
  return v;
}

inline u64 load56_full(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);  // callers guarantee 8 readable bytes
  return __builtin_bswap64(v) >> 8;
}

// Group i of the word (bits 55-7i .. 49-7i) to bits 63-8i .. 57-8i, with
// bit 0 of every byte set; the result is big-endian: byte 0 first.
inline u64 spread(u64 v) {
  u64 w = 0x0101010101010101ull;
  for (u32 i = 0; i < 8; ++i) w |= (v << (8 - i)) & (0xFE00000000000000ull >> (8 * i));
  return w;
}

// The inverse of spread: bit 0 of every byte is ignored.
inline u64 gather(u64 w) {
  u64 v = 0;
  for (u32 i = 0; i < 8; ++i) v |= (w & (0xFE00000000000000ull >> (8 * i))) >> (8 - i);
  return v;
}

inline void store_be(u8* p, u64 w, u32 n) {
  for (u32 i = 0; i < n; ++i) p[i] = static_cast<u8>(w >> (56 - 8 * i));
}

// The word loops, compiled twice: with the bit deposit and extract
// instructions where the processor has them (one instruction per group
// word), and with the shifts above.
#define QZ_ZF_WORD_LOOPS(SUFFIX, ATTR, SPREAD, GATHER)                               \
  ATTR u32 pack_words##SUFFIX(const u8* src, u32 len, u8* dst) {                     \
    u32 i = 0;                                                                       \
    u8* out = dst;                                                                   \
    for (; i + 8 <= len; i += 7, out += 8) {                                         \
      const u64 w = __builtin_bswap64(SPREAD(load56_full(src + i)));                 \
      std::memcpy(out, &w, 8);                                                       \
    }                                                                                \
    return i;                                                                        \
  }                                                                                  \
  ATTR u32 unpack_words##SUFFIX(const u8* src, u32 len, u8* dst) {                   \
    u32 i = 0;                                                                       \
    u8* out = dst;                                                                   \
    /* 8-byte stores while a later group overwrites the eighth byte */               \
    for (; i + 16 <= len; i += 8, out += 7) {                                        \
      u64 w;                                                                         \
      std::memcpy(&w, src + i, 8);                                                   \
      const u64 v = __builtin_bswap64(GATHER(__builtin_bswap64(w)) << 8);            \
      std::memcpy(out, &v, 8);                                                       \
    }                                                                                \
    return i;                                                                        \
  }

#if defined(__x86_64__)
#define QZ_ZF_BMI2 __attribute__((target("bmi2")))
QZ_ZF_BMI2 inline u64 spread_bmi2(u64 v) { return _pdep_u64(v, 0xFEFEFEFEFEFEFEFEull) | 0x0101010101010101ull; }
QZ_ZF_BMI2 inline u64 gather_bmi2(u64 w) { return _pext_u64(w, 0xFEFEFEFEFEFEFEFEull); }
QZ_ZF_WORD_LOOPS(_bmi2, QZ_ZF_BMI2, spread_bmi2, gather_bmi2)
#endif
QZ_ZF_WORD_LOOPS(_plain, , spread, gather)

using word_loop = u32 (*)(const u8*, u32, u8*);

struct word_loops {
  word_loop pack, unpack;
};

word_loops pick_loops() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("bmi2")) return {pack_words_bmi2, unpack_words_bmi2};
#endif
  return {pack_words_plain, unpack_words_plain};
}

const word_loops LOOPS = pick_loops();

u32 pack(const u8* src, u32 len, u8* dst) {
  u32 i = LOOPS.pack(src, len, dst);
  u8* out = dst + static_cast<size_t>(i / 7) * 8;
  for (; i + 7 <= len; i += 7, out += 8) store_be(out, spread(load56(src + i, 7)), 8);
  const u32 rest = len - i;
  if (rest != 0) {
    store_be(out, spread(load56(src + i, rest)), rest + 1);
    out += rest + 1;
  }
  return static_cast<u32>(out - dst);
}

u32 unpack(const u8* src, u32 len, u8* dst) {
  u32 i = LOOPS.unpack(src, len, dst);
  u8* out = dst + static_cast<size_t>(i / 8) * 7;
  for (; i + 8 <= len; i += 8, out += 7) {
    u64 w;
    std::memcpy(&w, src + i, 8);
    store_be(out, gather(__builtin_bswap64(w)) << 8, 7);
  }
  // A last group of r bytes holds r - 1 whole bytes.
  const u32 rest = len - i;
  if (rest > 1) {
    u64 w = 0;
    for (u32 k = 0; k < rest; ++k) w |= static_cast<u64>(src[i + k]) << (56 - 8 * k);
    store_be(out, gather(w) << 8, rest - 1);
    out += rest - 1;
  }
  return static_cast<u32>(out - dst);
}

using coder = u32 (*)(const u8*, u32, u8*);

// Runs a coder, through a scratch copy of the source when it is the
// destination (the output outgrows or overtakes the unread input).
i32 run(qzenv* ctx, coder code, const u8* src, u32 len, u8* dst, u32* written) {
  if (src != dst || len == 0) {
    const u32 n = code(src, len, dst);
    if (written != nullptr) *written = n;
    return 1;
  }
  rt_memobj* mo = rt_memobj_heap_create_ex(ctx, nullptr, len, __FILE__, __LINE__);
  if (mo == nullptr) return 0;
  auto* copy = static_cast<u8*>(RT_MEMOBJ_ALLOC(ctx, mo, len));
  i32 rc = 0;
  if (copy != nullptr) {
    std::memcpy(copy, src, len);
    const u32 n = code(copy, len, dst);
    if (written != nullptr) *written = n;
    rc = 1;
  }
  rt_memobj_destroy(ctx, mo);
  return rc;
}

}  // namespace

extern "C" {

QZ_API i32 cyt_str_need_encode(const u8* bytes, u32 len) {
  return len != 0 && std::memchr(bytes, 0, len) != nullptr ? 1 : 0;
}

QZ_API i32 cyt_calc_encode_size(i32 n) {
  const i64 size = (8 * static_cast<i64>(n) + 6) / 7;
  return n < 0 || size > INT32_MAX ? -1 : static_cast<i32>(size);
}

QZ_API i32 cyt_encode_str(qzenv* ctx, const u8* src, u32 len, u8* dst, u32 dst_cap, u32* written) {
  if (static_cast<u64>(dst_cap) < (8 * static_cast<u64>(len) + 6) / 7) return 0;
  return run(ctx, pack, src, len, dst, written);
}

QZ_API i32 cyt_decode_str(qzenv* ctx, const u8* src, u32 len, u8* dst, u32 dst_cap, u32* written) {
  if (static_cast<u64>(dst_cap) < 7 * static_cast<u64>(len) / 8) return 0;
  return run(ctx, unpack, src, len, dst, written);
}

// Reverses the bit order: a fixed permutation of the eight bits that is its
// own inverse and maps no nonzero byte to zero.
QZ_API u8 cyt_encryption_char(u8 byte) {
  u32 b = byte;
  b = (b & 0xF0u) >> 4 | (b & 0x0Fu) << 4;
  b = (b & 0xCCu) >> 2 | (b & 0x33u) << 2;
  b = (b & 0xAAu) >> 1 | (b & 0x55u) << 1;
  return static_cast<u8>(b);
}

QZ_API void cyt_encryption_for_txt(const char* src, char* dst) {
  size_t i = 0;
  if (src != nullptr)
    for (; src[i] != '\0'; ++i) dst[i] = static_cast<char>(cyt_encryption_char(static_cast<u8>(src[i])));
  dst[i] = '\0';
}

}  // extern "C"
