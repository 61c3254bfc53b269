// Block kernels of the UTF-8 to UTF-16 conversion (not exported): vector
// code that validates and converts 64 source bytes at a time, chosen at run
// time by what the processor offers.  A kernel takes only blocks made of
// valid characters; anything else (an invalid or cut sequence, too little
// source or room left) stops it where it is, and the exact scalar conversion
// carries on from there.
#pragma once

#include "os/os_types.h"

namespace cs {

// Bytes a kernel reads before a block, and the size of a block.
constexpr u64 U8U16_BEFORE = 3;
constexpr u64 U8U16_BLOCK = 64;

// Converts (or, for the pre-pass, counts: d may be null) whole blocks from
// s + p to d + q while the source holds a full block and the room twice
// that; advances p and q over what it converted and adds the surrogate pairs
// written to pairs.  Needs p >= U8U16_BEFORE and p at a character boundary
// of text already converted; leaves p at one.  Writes nothing past the final
// q.
using u8u16_run_fn = void (*)(const u8* s, u64 slen, u8* d, u64 room, u64& p, u64& q, u64& pairs);

struct u8u16_kernel_ops {
  const char* name;
  u8u16_run_fn convert;
  u8u16_run_fn count;
};

// The kernel in use, or null when this processor has none (the scalar
// conversion alone then runs).
const u8u16_kernel_ops* u8u16_kernel();

// Caps the kernel at a level, for tests comparing the paths: 0 none, 1
// SSSE3, 2 AVX2 (a level the processor lacks gives the best below it).
// Returns the level now in force.
int u8u16_cap_level(int level);

}  // namespace cs
