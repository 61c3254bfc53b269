// Internal interface of the CRC implementations: raw update routines (no
// initial or final complement) and the run-time choice among the table
// routines and the processor-specific ones.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "os/os_types.h"

namespace qz_crc {

// A raw update: feeds n bytes into the reflected state and returns the new
// state.  The big-endian routines cut the bytes from p into 4-byte pieces
// (then a 2-byte piece, then a byte) and feed each piece reversed.
using update_fn = u32 (*)(u32 state, const u8* p, size_t n);

struct crc_engine {
  const char* name;
  update_fn crc32;
  update_fn crc32c;
  update_fn crc32_be;
  update_fn crc32c_be;
};

// Table-driven routines (slicing by 8).
u32 soft_crc32(u32 state, const u8* p, size_t n);
u32 soft_crc32c(u32 state, const u8* p, size_t n);
u32 soft_crc32_be(u32 state, const u8* p, size_t n);
u32 soft_crc32c_be(u32 state, const u8* p, size_t n);

extern const crc_engine SOFT_ENGINE;

// Processor-specific engines, best last.  Returns the engine at index i
// when this processor can run it, null otherwise (also past the end).
const crc_engine* arch_engine(int i);
int arch_engine_count();

// The engine in use (the best one this processor supports).
const crc_engine& engine();
// For tests and benchmarks: forces an engine by name ("table" or one of
// the processor engines); returns false when this processor cannot run it.
bool select_engine(const char* name);

inline u32 load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline u64 load64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Constants of the carry-less-multiply folding.  A 128-bit block holds a
// piece of the message with its first bit as the highest power; moving it
// forward over d bits multiplies its high-order 64-bit half (the low
// quadword in memory) by x^(d+64) and its other half by x^d.  A carry-less
// product of two bit-reflected 64-bit values comes out one power short,
// hence the -1 below.  Each constant is bit-reflected over 64 bits.
constexpr u32 xpow_mod(u32 n, u32 poly) {  // x^n mod (x^32 + poly), normal bit order
  u32 r = 1;
  for (u32 i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ poly : r << 1;
  return r;
}

constexpr u64 reflect64(u64 v) {
  u64 r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

struct fold_k_pair {
  u64 lo;  // multiplier of the low quadword
  u64 hi;  // multiplier of the high quadword
};

constexpr fold_k_pair fold_k(u32 d_bits, u32 poly) {
  return {reflect64(xpow_mod(d_bits + 63, poly)), reflect64(xpow_mod(d_bits - 1, poly))};
}

struct fold_set_t {
  fold_k_pair k128, k256, k384, k512, k2048;
};

constexpr fold_set_t fold_set(u32 poly) {
  return {fold_k(128, poly), fold_k(256, poly), fold_k(384, poly), fold_k(512, poly),
          fold_k(2048, poly)};
}

inline constexpr u32 POLY_CRC32 = 0x04C11DB7u;   // normal bit order
inline constexpr u32 POLY_CRC32C = 0x1EDC6F41u;  // normal bit order

}  // namespace qz_crc
