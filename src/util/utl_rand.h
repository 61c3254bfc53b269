// Non-cryptographic random numbers: the PCG32 generator (XSH RR) with a
// per-context state and lazy seeding, a process-wide two-seed generator of
// doubles in [0, 1), 64-bit values from the C library's rand/srand, GUID
// texts, random object names and a clock-based site magic.  None of these is
// fit for secrets.
#pragma once

#include "os/os_types.h"

struct utl_pcg32 {
  u64 state;
  u64 inc;  // always odd
};

// Flag of utl_pcg32_ctx::flags: the state has been seeded.
#define UTL_PCG32_SEEDED 2u

// The part of a caller's record (a connection, a thread) that the PCG32
// routines use.
struct utl_pcg32_ctx {
  u32 flags;
  utl_pcg32 pcg;
};

// Seeds with the reference procedure; returns the output of its last step.
QZ_API u32 utl_pcg32_srand_r(utl_pcg32* rng, u64 init_state, u64 init_seq);
QZ_API u32 utl_pcg32_rand_r(utl_pcg32* rng);
// The context's state, seeded on first use from the microsecond tick and
// the thread's CPU time.
QZ_API utl_pcg32* utl_pcg32_rand_get(utl_pcg32_ctx* ctx);
// Reseeds with seed as both initial state and sequence.
QZ_API void qz_srand_r(utl_pcg32_ctx* ctx, u32 seed);
QZ_API u32 qz_rand_r(utl_pcg32_ctx* ctx);

// Next value of the process-wide two-seed generator, in [0, 1).  The seeds
// are unlocked: concurrent callers may receive equal values.
QZ_API double utl_rand(void);
// srand(x truncated to an unsigned integer); returns rand() / 2147483647.0.
QZ_API double utl_rand_seed(double x);
QZ_API u64 utl_rand_ulint64(void);
// 32 upper-case hexadecimal digits and a NUL into buf (33 bytes at least);
// returns 32.
QZ_API i32 utl_guid_create(char* buf);
// len characters of the 64-character name alphabet after the prefix.  With a
// prefix of len characters or more: its first len characters and a NUL.
// Otherwise no NUL is written, and without a prefix the name never starts
// with a digit.
QZ_API void utl_rand_name(char* out, u32 len, const char* prefix);
// Low 32 bits of the current time in seconds.
QZ_API u32 utl_get_site_magic(void);
