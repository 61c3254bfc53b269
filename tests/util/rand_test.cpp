// PCG32 against its reference sequence, the two-seed generator, 64-bit
// values, GUID texts and random names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "util/utl_rand.h"
#include "util/utl_rand_internal.h"

namespace {
const std::string kAlphabet = "0123456789$ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
bool in_alphabet(char c) { return kAlphabet.find(c) != std::string::npos; }
}  // namespace

TEST(UtlRand, Pcg32ReferenceSequence) {
  utl_pcg32 rng;
  utl_pcg32_srand_r(&rng, 42, 54);
  const u32 expect[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (u32 e : expect) EXPECT_EQ(utl_pcg32_rand_r(&rng), e);
  EXPECT_EQ(rng.inc, (54u << 1) | 1u);
}

TEST(UtlRand, ContextSeedsLazilyAndExplicitSeedWins) {
  utl_pcg32_ctx a{}, b{};
  utl_pcg32* p = utl_pcg32_rand_get(&a);
  EXPECT_EQ(p, &a.pcg);
  EXPECT_NE(a.flags & UTL_PCG32_SEEDED, 0u);
  EXPECT_EQ(a.pcg.inc & 1u, 1u);
  const utl_pcg32 lazy = a.pcg;
  utl_pcg32_rand_get(&a);  // seeded once only
  EXPECT_EQ(a.pcg.state, lazy.state);

  qz_srand_r(&a, 7);
  qz_srand_r(&b, 7);  // b was never seeded: the lazy seed is replaced
  utl_pcg32 ref;
  utl_pcg32_srand_r(&ref, 7, 7);
  for (int i = 0; i < 4; ++i) {
    const u32 r = utl_pcg32_rand_r(&ref);
    EXPECT_EQ(qz_rand_r(&a), r);
    EXPECT_EQ(qz_rand_r(&b), r);
  }
}

TEST(UtlRand, TwoSeedGenerator) {
  u32 s1, s2;
  qz_rand::set_seeds(1, 2);
  EXPECT_EQ(utl_rand(), 5 / 2147483647.0);
  qz_rand::get_seeds(&s1, &s2);
  EXPECT_EQ(s1, 5u);
  EXPECT_EQ(s2, 40u);
  // Sums that pass 2^32 wrap before the modulus.
  qz_rand::set_seeds(2147483646u, 2147483646u);
  utl_rand();
  qz_rand::get_seeds(&s1, &s2);
  EXPECT_EQ(s1, static_cast<u32>(3ull * 2147483646u + 2147483646u) % 2147483647u);
  // Unseeded: seeded from the clock, and always inside [0, 1).
  qz_rand::set_seeds(0xFFFFFFFFu, 9);
  for (int i = 0; i < 10000; ++i) {
    const double r = utl_rand();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
  qz_rand::get_seeds(&s1, &s2);
  EXPECT_LT(s1, 2147483647u);
  EXPECT_LT(s2, 2147483647u);
}

TEST(UtlRand, SeededStandardGenerator) {
  const double a = utl_rand_seed(12345.9);  // truncated to 12345
  EXPECT_EQ(utl_rand_seed(12345.0), a);
  EXPECT_GE(a, 0.0);
  EXPECT_LE(a, 1.0);
  // Values outside 32 bits or not numbers are reduced, not undefined.
  EXPECT_EQ(utl_rand_seed(4294967296.0 + 5), utl_rand_seed(5));
  EXPECT_EQ(utl_rand_seed(-1.0), utl_rand_seed(4294967295.0));
  EXPECT_EQ(utl_rand_seed(1e300), utl_rand_seed(1e300));
  std::set<u64> seen;
  for (int i = 0; i < 100; ++i) seen.insert(utl_rand_ulint64());
  EXPECT_GT(seen.size(), 90u);
}

TEST(UtlRand, GuidText) {
  for (int i = 0; i < 20; ++i) {
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(utl_guid_create(buf), 32);
    ASSERT_EQ(std::strlen(buf), 32u);
    for (int k = 0; k < 32; ++k) ASSERT_NE(std::strchr("0123456789ABCDEF", buf[k]), nullptr) << buf;
    EXPECT_EQ(buf[33], '#');
  }
}

TEST(UtlRand, RandomNames) {
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::memset(name, 0, sizeof name);
    name[8] = '#';
    utl_rand_name(name, 8, nullptr);
    EXPECT_EQ(name[8], '#');  // no terminator written
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(in_alphabet(name[k])) << name;
    ASSERT_FALSE(name[0] >= '0' && name[0] <= '9') << name;
  }
  char out[16];
  std::memset(out, '#', sizeof out);
  utl_rand_name(out, 4, "ABCDEFGHIJ");  // long prefix: cut and terminated
  EXPECT_STREQ(out, "ABCD");
  std::memset(out, 0, sizeof out);
  utl_rand_name(out, 6, "9x");  // a prefix may start with a digit
  EXPECT_EQ(std::string(out, 2), "9x");
  EXPECT_EQ(std::strlen(out), 6u);
  for (int k = 2; k < 6; ++k) EXPECT_TRUE(in_alphabet(out[k]));
  utl_rand_name(out, 0, nullptr);  // nothing to write
  EXPECT_NE(utl_get_site_magic(), 0u);
}
