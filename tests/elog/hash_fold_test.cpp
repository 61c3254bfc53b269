// Text folds, MurmurHash64A and its base-32 text, and the table folds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "elog/crc.h"

namespace {

TEST(HashFold, BkdrFold) {
  EXPECT_EQ(utl_hash_get_bkdr_fold("", 0), 1670671324u);
  EXPECT_EQ(utl_hash_get_bkdr_fold(nullptr, 0), 1670671324u);
  EXPECT_EQ(utl_hash_get_bkdr_fold("abc", 3), 0xdf413302u);
  // Only the given length counts, and bytes above 127 are taken unsigned.
  EXPECT_EQ(utl_hash_get_bkdr_fold("abcdef", 3), 0xdf413302u);
  EXPECT_NE(utl_hash_get_bkdr_fold("\xff", 1), utl_hash_get_bkdr_fold("\x7f", 1));
  EXPECT_NE(utl_hash_get_bkdr_fold("abc", 3), utl_hash_get_bkdr_fold("ABC", 3));

  EXPECT_EQ(utl_hash_get_bkdr_fold_nocs("Asia/Shanghai", 13), utl_hash_get_bkdr_fold_nocs("ASIA/shanghai", 13));
  EXPECT_EQ(utl_hash_get_bkdr_fold_nocs("abc", 3), utl_hash_get_bkdr_fold("ABC", 3));
  EXPECT_NE(utl_hash_get_bkdr_fold_nocs("abc", 3), utl_hash_get_bkdr_fold_nocs("abd", 3));
}

TEST(HashFold, MurmurHash64A) {
  struct Case {
    const char* data;
    i32 len;
    u32 seed;
    u64 hash;
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"", 0, 5381, 0x62f65c6903420d05ull},
      {"hello", 5, 5381, 0x93db0377da4c2c63ull},
      {"The quick brown fox jumps over the lazy dog", 43, 5381, 0x164e047cf8b93feaull},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 15, 0x12345678u, 0x51bc8c6906d0c74bull},
  };
  for (const Case& c : cases) EXPECT_EQ(utl_murmurhash64a(c.data, c.len, c.seed), c.hash) << c.data;
  // A negative length reads nothing.
  EXPECT_EQ(utl_murmurhash64a(nullptr, -5, 5381), utl_murmurhash64a("", 0, 5381));
}

TEST(HashFold, Base32Text) {
  char out[14];
  utl_murmurhash_to_base32(0, out);
  EXPECT_STREQ(out, "aaaaaaaaaaaaa");
  utl_murmurhash_to_base32(~0ull, out);
  EXPECT_STREQ(out, "777777777777p");  // the 13th character holds only 4 bits
  utl_murmurhash_to_base32(1ull | (31ull << 5) | (26ull << 55) | (9ull << 60), out);
  EXPECT_STREQ(out, "b7aaaaaaaaa2j");

  std::mt19937_64 g(3);
  for (int i = 0; i < 1000; ++i) {
    const u64 h = g();
    utl_murmurhash_to_base32(h, out);
    ASSERT_EQ(std::strlen(out), 13u);
    ASSERT_EQ(utl_base32_to_murmurhash(out), h);
  }
  // Characters outside the alphabet, upper case included, count as 0; a
  // short text stops at its end.
  EXPECT_EQ(utl_base32_to_murmurhash("Baaaaaaaaaaab"), 1ull << 60);
  EXPECT_EQ(utl_base32_to_murmurhash("b!aaaaaaaaaaa"), 1u);
  EXPECT_EQ(utl_base32_to_murmurhash("cb"), 2u + 32u);
  // The 13th character's high bit falls off the 64-bit result.
  EXPECT_EQ(utl_base32_to_murmurhash("aaaaaaaaaaaa7"), 15ull << 60);
}

TEST(HashFold, SmallFolds) {
  // Entry 0 of a row (always 0) is never used: k = 255 selects entry 1.
  EXPECT_EQ(utl_calc_hash_fold(9, 255, 10, 254), crc32_arr[1][1] + crc32c_arr[2][255]);
  EXPECT_EQ(utl_calc_hash_fold(0, 0, 0, 0), 0x77073096u + 0xF26B8303u);
  EXPECT_EQ(utl_get_int64_fold(-1), 0xFFFFFFFFu);
  EXPECT_EQ(utl_get_int64_fold(0x123456789abcdefll), 0x89abcdefu);

  const u8 a[3] = {0x0F, 0xF0, 0xAA}, b[3] = {0xFF, 0xFF, 0x55};
  u8 out[4] = {0, 0, 0, 0x77};
  utl_do_nbytes_xor(a, b, 3, out);
  EXPECT_EQ(out[0], 0xF0);
  EXPECT_EQ(out[1], 0x0F);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0x77);
}

}  // namespace
