// CRC engine for 64-bit ARM: the CRC32 extension has instructions for both
// polynomials (crc32x for CRC-32, crc32cx for CRC-32C), 8 bytes each.  Used
// when the kernel reports the extension.
#include "elog/crc_impl.h"

#if defined(__aarch64__)

#include <arm_acle.h>
#include <sys/auxv.h>

#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1 << 7)
#endif

// GCC's header declares the intrinsics for any target; clang's only when the
// whole file is built for the extension, so clang uses its builtins.
#if defined(__clang__)
#define QZ_T_CRC __attribute__((target("crc")))
#define QZ_CRC32CD __builtin_arm_crc32cd
#define QZ_CRC32D __builtin_arm_crc32d
#define QZ_CRC32CW __builtin_arm_crc32cw
#define QZ_CRC32W __builtin_arm_crc32w
#define QZ_CRC32CB __builtin_arm_crc32cb
#define QZ_CRC32B __builtin_arm_crc32b
#else
#define QZ_T_CRC __attribute__((target("+crc")))
#define QZ_CRC32CD __crc32cd
#define QZ_CRC32D __crc32d
#define QZ_CRC32CW __crc32cw
#define QZ_CRC32W __crc32w
#define QZ_CRC32CB __crc32cb
#define QZ_CRC32B __crc32b
#endif

namespace qz_crc {
namespace {

template <bool C>
QZ_T_CRC inline u32 w64(u32 r, u64 v) {
  return C ? QZ_CRC32CD(r, v) : QZ_CRC32D(r, v);
}
template <bool C>
QZ_T_CRC inline u32 w32(u32 r, u32 v) {
  return C ? QZ_CRC32CW(r, v) : QZ_CRC32W(r, v);
}
template <bool C>
QZ_T_CRC inline u32 w8(u32 r, u8 v) {
  return C ? QZ_CRC32CB(r, v) : QZ_CRC32B(r, v);
}

// Eight bytes for the 64-bit instruction; swapped, each 4-byte half reversed.
template <bool Swap>
inline u64 piece64(const u8* p) {
  u64 v = load64(p);
  if constexpr (Swap) v = (static_cast<u64>(__builtin_bswap32(static_cast<u32>(v >> 32))) << 32) |
                          __builtin_bswap32(static_cast<u32>(v));
  return v;
}

template <bool C, bool Swap>
QZ_T_CRC u32 arm_crc(u32 s, const u8* p, size_t n) {
  while (n >= 64) {
    for (int i = 0; i < 8; ++i) s = w64<C>(s, piece64<Swap>(p + 8 * i));
    p += 64;
    n -= 64;
  }
  while (n >= 8) {
    s = w64<C>(s, piece64<Swap>(p));
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    u32 v = load32(p);
    if constexpr (Swap) v = __builtin_bswap32(v);
    s = w32<C>(s, v);
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    if constexpr (Swap) {
      s = w8<C>(s, p[1]);
      s = w8<C>(s, p[0]);
    } else {
      s = w8<C>(s, p[0]);
      s = w8<C>(s, p[1]);
    }
    p += 2;
    n -= 2;
  }
  if (n) s = w8<C>(s, *p);
  return s;
}

const crc_engine ARM_CRC = {"armv8crc", arm_crc<false, false>, arm_crc<true, false>, arm_crc<false, true>,
                        arm_crc<true, true>};

}  // namespace

int arch_engine_count() { return 1; }

const crc_engine* arch_engine(int i) {
  static const bool has_crc = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
  return i == 0 && has_crc ? &ARM_CRC : nullptr;
}

}  // namespace qz_crc

#endif  // __aarch64__
