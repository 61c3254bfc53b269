// Non-cryptographic random numbers.
#include "util/utl_rand.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "elog/tick.h"
#include "util/utl_rand_internal.h"
#include "util/utl_sys.h"

namespace {

// PCG_MULT advances the 64-bit PCG state; RAND_M bounds the separate two-seed generator behind
// utl_rand.
constexpr u64 PCG_MULT = 6364136223846793005ULL;
constexpr u32 RAND_M = 2147483647u;  // 2^31 - 1
// Lies above RAND_M, so utl_rand, which stores remainders below RAND_M, cannot produce it as a
// seed.
constexpr u32 UNSEEDED = 0xFFFFFFFFu;

constexpr char NAME_ALPHABET[] = "0123456789$ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
// The array size counts the terminator. Having exactly 64 characters lets utl_rand_name pick one
// with a 6-bit mask.
static_assert(sizeof NAME_ALPHABET == 65, "64 name characters");

u32 g_seed1 = UNSEEDED;
u32 g_seed2 = UNSEEDED;

u32 now_secs() { return static_cast<u32>(std::time(nullptr)); }

// The integer part of x, reduced modulo 2^32 (defined for any finite x;
// NaN gives 0).
u32 trunc_u32(double x) {
  if (!std::isfinite(x)) return 0;
  double t = std::trunc(x);
  // A cast to i64 is undefined out of range, so the limit sits just below 2^63. fmod keeps the
  // value modulo 2^32 and its sign; -1.5 becomes -1 and then 0xFFFFFFFF.
  if (t >= 9.2e18 || t <= -9.2e18) t = std::fmod(t, 4294967296.0);
  return static_cast<u32>(static_cast<u64>(static_cast<i64>(t)));
}

// The low 32 bits of x * 1e16 taken as a signed 64-bit integer.
u32 guid_part(double x) {
  const double v = x * 1e16;
  // The negated test also sends NaN to trunc_u32, which turns it into 0.
  if (!(v < 9.2e18 && v > -9.2e18)) return trunc_u32(v);
  return static_cast<u32>(static_cast<u64>(static_cast<i64>(v)));
}

}  // namespace

void qz_rand::set_seeds(u32 seed1, u32 seed2) {
  g_seed1 = seed1;
  g_seed2 = seed2;
}

void qz_rand::get_seeds(u32* seed1, u32* seed2) {
  *seed1 = g_seed1;
  *seed2 = g_seed2;
}

// ---- PCG32 --------------------------------------------------------------------------

u32 utl_pcg32_rand_r(utl_pcg32* rng) {
  const u64 old = rng->state;
  rng->state = old * PCG_MULT + rng->inc;
  const u32 x = static_cast<u32>(((old >> 18) ^ old) >> 27);
  const u32 r = static_cast<u32>(old >> 59);
  // Rotates x right by r, the top five bits of the old state. The mask turns a shift by 32,
  // undefined when r is 0, into a shift by 0.
  return (x >> r) | (x << ((32 - r) & 31));
}

u32 utl_pcg32_srand_r(utl_pcg32* rng, u64 init_state, u64 init_seq) {
  rng->state = 0;
  // The increment must be odd for the generator to reach its full period.
  rng->inc = (init_seq << 1) | 1u;
  // The step before and the step after adding init_state are both part of the seeding; dropping
  // either changes the sequence a given seed produces.
  utl_pcg32_rand_r(rng);
  rng->state += init_state;
  return utl_pcg32_rand_r(rng);
}

utl_pcg32* utl_pcg32_rand_get(utl_pcg32_ctx* ctx) {
  if ((ctx->flags & UTL_PCG32_SEEDED) == 0) {
    utl_pcg32_srand_r(&ctx->pcg, static_cast<u64>(qz_get_usec_tick_count()),
                      static_cast<u64>(utl_cpu_time_get('t')));
    ctx->flags |= UTL_PCG32_SEEDED;
  }
  return &ctx->pcg;
}

// utl_pcg32_rand_get runs first so that the seeded flag is set; otherwise the next qz_rand_r would
// replace this seed with one taken from the clock.
void qz_srand_r(utl_pcg32_ctx* ctx, u32 seed) { utl_pcg32_srand_r(utl_pcg32_rand_get(ctx), seed, seed); }

u32 qz_rand_r(utl_pcg32_ctx* ctx) { return utl_pcg32_rand_r(utl_pcg32_rand_get(ctx)); }

// ---- process-wide generators ---------------------------------------------------------

double utl_rand(void) {
  u32 s1 = g_seed1, s2 = g_seed2;
  // One unset seed is enough to restart both from the clock, even if the other was set.
  if (s1 == UNSEEDED || s2 == UNSEEDED) {
    const u32 t = now_secs() % RAND_M;
    s1 = (3u * t + 1234567u) % RAND_M;
    s2 = (s1 + 1234600u) % RAND_M;
  } else {
    s1 = (3u * s1 + s2) % RAND_M;
    s2 = (s1 + s2 + 33u) % RAND_M;
  }
  g_seed1 = s1;
  g_seed2 = s2;
  // s1 is below RAND_M, so the result lies in [0, 1).
  return s1 / 2147483647.0;
}

double utl_rand_seed(double x) {
  // Restarts the process-wide C generator, so equal x gives equal results and later std::rand()
  // calls follow from this seed.
  std::srand(trunc_u32(x));
  return std::rand() / 2147483647.0;
}

u64 utl_rand_ulint64(void) {
  const u32 r1 = static_cast<u32>(std::rand());
  std::srand(r1 + now_secs());
  const u32 r2 = static_cast<u32>(std::rand());
  return (static_cast<u64>(r1 ^ r2) << 32) + r2;
}

i32 utl_guid_create(char* buf) {
  const double t = qz_get_tick_count();
  const double w = utl_rand_seed(t);
  const double x = utl_rand_seed(t + utl_rand());
  const double y = utl_rand();
  const double z = utl_rand_seed(y);
  // Four groups of eight hex digits and the terminator fill the 33 bytes; the result is 32.
  return std::snprintf(buf, 33, "%08X%08X%08X%08X", guid_part(w), guid_part(x), guid_part(y), guid_part(z));
}

void utl_rand_name(char* out, u32 len, const char* prefix) {
  const size_t plen = prefix ? std::strlen(prefix) : 0;
  if (prefix != nullptr && plen >= len) {
    std::memcpy(out, prefix, len);
    out[len] = '\0';
    return;
  }
  if (plen) std::memcpy(out, prefix, plen);
  for (u32 i = static_cast<u32>(plen); i < len; ++i) out[i] = NAME_ALPHABET[utl_rand_ulint64() & 63];
  // Only a null prefix asks for a non-digit start. Indexes 10 to 63 skip the ten digits; an empty
  // but non-null prefix leaves the first character as drawn.
  if (prefix == nullptr && len > 0 && out[0] >= '0' && out[0] <= '9') {
    out[0] = NAME_ALPHABET[10 + utl_rand_ulint64() % 54];
  }
}

u32 utl_get_site_magic(void) { return now_secs(); }
