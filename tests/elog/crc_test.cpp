// CRC-32 / CRC-32C: check values, the tables, every processor engine against
// the tables and against a bit-at-a-time reference, the checksum-field rule
// of the _ex forms, the big-endian word order and the continuing forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "elog/crc.h"
#include "elog/crc_impl.h"

namespace {

constexpr u32 kPoly32 = 0xEDB88320u;
constexpr u32 kPoly32c = 0x82F63B78u;

// Bit-at-a-time reference over bytes in the given order, raw state.
u32 ref_update(u32 poly, u32 s, const std::vector<u8>& bytes) {
  for (u8 b : bytes) {
    s ^= b;
    for (int k = 0; k < 8; ++k) s = (s & 1) ? (s >> 1) ^ poly : s >> 1;
  }
  return s;
}

u32 ref_crc(u32 poly, const std::vector<u8>& bytes) { return ~ref_update(poly, 0xFFFFFFFFu, bytes); }

// The big-endian word order written out: 4-byte pieces reversed, then a
// reversed 2-byte piece, then a byte.
std::vector<u8> be_order(const std::vector<u8>& in) {
  std::vector<u8> out;
  size_t i = 0;
  for (; in.size() - i >= 4; i += 4) out.insert(out.end(), {in[i + 3], in[i + 2], in[i + 1], in[i]});
  if (in.size() - i >= 2) {
    out.insert(out.end(), {in[i + 1], in[i]});
    i += 2;
  }
  if (i < in.size()) out.push_back(in[i]);
  return out;
}

std::vector<u8> random_bytes(size_t n, u32 seed) {
  std::mt19937 g(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = static_cast<u8>(g());
  return v;
}

// Names of the engines this processor can run, tables first.
std::vector<std::string> engines() {
  std::vector<std::string> names{"table"};
  for (int i = 0; i < qz_crc::arch_engine_count(); ++i) {
    if (const qz_crc::crc_engine* e = qz_crc::arch_engine(i)) names.push_back(e->name);
  }
  return names;
}

// Runs each test with every engine and puts the best one back afterwards.
class CrcEngines : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(qz_crc::select_engine(engines().back().c_str())); }
};

TEST(CrcTables, RebuiltFromThePolynomials) {
  for (auto [poly, tbl] : {std::pair{kPoly32, crc32_arr}, std::pair{kPoly32c, crc32c_arr}}) {
    for (u32 i = 0; i < 256; ++i) {
      EXPECT_EQ(tbl[0][i], ref_update(poly, 0, {static_cast<u8>(i)})) << i;
      for (int k = 1; k < 8; ++k) {
        EXPECT_EQ(tbl[k][i], tbl[0][tbl[k - 1][i] & 0xFF] ^ (tbl[k - 1][i] >> 8)) << k << "," << i;
      }
    }
  }
  EXPECT_EQ(crc32_arr[0][1], 0x77073096u);
  EXPECT_EQ(crc32_arr[0][2], 0xEE0E612Cu);
  EXPECT_EQ(crc32c_arr[0][1], 0xF26B8303u);
  EXPECT_EQ(crc32c_arr[0][2], 0xE13B70F7u);
  EXPECT_STREQ(base32_charset, "abcdefghijklmnopqrstuvwxyz234567");
}

TEST_F(CrcEngines, CheckValuesAndEmptyBuffer) {
  const char* nine = "123456789";
  for (const auto& name : engines()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(qz_crc::select_engine(name.c_str()));
    EXPECT_EQ(utl_calc_crc32(nine, 9), 0xCBF43926u);
    EXPECT_EQ(utl_calc_crc32c_fast(nine, 9), 0xE3069283u);
    EXPECT_EQ(utl_calc_crc32c_64bits(nine, 9), 0xE3069283u);
    for (u32 (*f)(const void*, u32) :
         {utl_calc_crc32, utl_calc_crc32_soft, utl_calc_crc32_general, utl_calc_crc32_bEndian,
          utl_calc_crc32_soft_bEndian, utl_calc_crc32c_fast, utl_calc_crc32c_64bits, utl_calc_crc32c_soft,
          utl_calc_crc32c_fast_bEndian, utl_calc_crc32c_soft_bEndian}) {
      EXPECT_EQ(f(nullptr, 0), 0u);
    }
  }
  EXPECT_EQ(utl_calc_crc32_soft(nine, 9), 0xCBF43926u);
  EXPECT_EQ(utl_calc_crc32_general(nine, 9), 0xCBF43926u);
  EXPECT_EQ(utl_calc_crc32c_soft(nine, 9), 0xE3069283u);
}

// Every engine equals the tables, for every length 0..200 and a spread of
// longer ones around the folding block sizes, at every start alignment
// within a cache line, from arbitrary start states, in both byte orders.
TEST_F(CrcEngines, EveryEngineEqualsTheTablesAtEveryLengthAndAlignment) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 271, 319, 320, 511, 512, 513, 1000, 4095, 4096, 8156, 8192, 8199, 65536 + 13})
    lengths.push_back(n);
  const std::vector<u8> data = random_bytes(65536 + 13 + 64, 7);
  const qz_crc::crc_engine& soft = qz_crc::SOFT_ENGINE;
  std::mt19937 g(11);
  for (const auto& name : engines()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(qz_crc::select_engine(name.c_str()));
    const qz_crc::crc_engine& e = qz_crc::engine();
    for (size_t n : lengths) {
      for (size_t a = 0; a < 64; a += (n > 200 ? 7 : 1)) {
        const u8* p = data.data() + a;
        const u32 s = g();
        ASSERT_EQ(e.crc32(s, p, n), soft.crc32(s, p, n)) << n << "@" << a;
        ASSERT_EQ(e.crc32c(s, p, n), soft.crc32c(s, p, n)) << n << "@" << a;
        ASSERT_EQ(e.crc32_be(s, p, n), soft.crc32_be(s, p, n)) << n << "@" << a;
        ASSERT_EQ(e.crc32c_be(s, p, n), soft.crc32c_be(s, p, n)) << n << "@" << a;
      }
    }
  }
}

TEST(CrcTables, TableFormsEqualTheBitwiseDefinition) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 63, 64, 100, 1021}) {
    const std::vector<u8> v = random_bytes(n, static_cast<u32>(n) + 3);
    EXPECT_EQ(utl_calc_crc32_soft(v.data(), static_cast<u32>(n)), ref_crc(kPoly32, v)) << n;
    EXPECT_EQ(utl_calc_crc32c_soft(v.data(), static_cast<u32>(n)), ref_crc(kPoly32c, v)) << n;
    EXPECT_EQ(utl_calc_crc32_soft_bEndian(v.data(), static_cast<u32>(n)), ref_crc(kPoly32, be_order(v))) << n;
    EXPECT_EQ(utl_calc_crc32c_soft_bEndian(v.data(), static_cast<u32>(n)), ref_crc(kPoly32c, be_order(v))) << n;
  }
  const u8 four[4] = {1, 2, 3, 4};
  const u8 rev[4] = {4, 3, 2, 1};
  EXPECT_EQ(utl_calc_crc32_bEndian(four, 4), utl_calc_crc32(rev, 4));
  EXPECT_EQ(utl_calc_crc32c_fast_bEndian(four, 4), utl_calc_crc32c_fast(rev, 4));
}

// The _ex forms equal the plain checksum of a copy whose field is zeroed
// (or, for CRC-32C with skip, removed), whatever the field bytes hold; a
// position that breaks the usual rule (unaligned, near or past the end)
// still follows the copy rule.
TEST_F(CrcEngines, FieldFormsFollowTheCopyRule) {
  struct Case {
    u32 len, pos;
  };
  const Case cases[] = {{8192 - 8, 24}, {36, 24}, {32, 24}, {16, 8}, {8, 0},  {300, 256}, {4096, 4000},
                        // outside the usual rule
                        {8184, 27},    {29, 24}, {26, 24}, {24, 24}, {10, 30}, {301, 3},   {0, 0}};
  const std::vector<u8> page = random_bytes(8192, 5);
  for (const auto& name : engines()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(qz_crc::select_engine(name.c_str()));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "len " << c.len << " pos " << c.pos);
      std::vector<u8> zeroed(page.begin(), page.begin() + c.len);
      std::vector<u8> removed = zeroed;
      if (c.pos < c.len) {
        const u32 end = std::min(c.len, c.pos + 4);
        std::fill(zeroed.begin() + c.pos, zeroed.begin() + end, 0);
        removed.erase(removed.begin() + c.pos, removed.begin() + end);
      }
      const u32 zl = static_cast<u32>(zeroed.size()), rl = static_cast<u32>(removed.size());
      // Arbitrary bytes in the field change nothing.
      std::vector<u8> buf(page.begin(), page.begin() + c.len);
      for (u8 fill : {0x00, 0x5A, 0xFF}) {
        for (u32 i = c.pos; i < c.pos + 4 && i < c.len; ++i) buf[i] = fill;
        const u8* b = buf.data();
        EXPECT_EQ(utl_calc_crc32_ex(b, c.len, c.pos), ref_crc(kPoly32, zeroed));
        EXPECT_EQ(utl_calc_crc32_soft_ex(b, c.len, c.pos), ref_crc(kPoly32, zeroed));
        EXPECT_EQ(utl_calc_crc32c_fast_ex(b, c.len, c.pos, 0), ref_crc(kPoly32c, zeroed));
        EXPECT_EQ(utl_calc_crc32c_soft_ex(b, c.len, c.pos, 0), ref_crc(kPoly32c, zeroed));
        EXPECT_EQ(utl_calc_crc32c_fast_ex(b, c.len, c.pos, 1), ref_crc(kPoly32c, removed));
        EXPECT_EQ(utl_calc_crc32c_soft_ex(b, c.len, c.pos, 7), ref_crc(kPoly32c, removed));
        EXPECT_EQ(utl_calc_crc32_ex_bEndian(b, c.len, c.pos), utl_calc_crc32_soft_bEndian(zeroed.data(), zl));
        EXPECT_EQ(utl_calc_crc32_soft_ex_bEndian(b, c.len, c.pos), ref_crc(kPoly32, be_order(zeroed)));
        EXPECT_EQ(utl_calc_crc32c_fast_ex_bEndian(b, c.len, c.pos, 0), ref_crc(kPoly32c, be_order(zeroed)));
        EXPECT_EQ(utl_calc_crc32c_soft_ex_bEndian(b, c.len, c.pos, 0), ref_crc(kPoly32c, be_order(zeroed)));
        EXPECT_EQ(utl_calc_crc32c_fast_ex_bEndian(b, c.len, c.pos, 1), ref_crc(kPoly32c, be_order(removed)));
        EXPECT_EQ(utl_calc_crc32c_soft_ex_bEndian(b, c.len, c.pos, 1),
                  utl_calc_crc32c_soft_bEndian(removed.data(), rl));
      }
    }
  }
}

TEST_F(CrcEngines, ContinuingForms) {
  const std::vector<u8> v = random_bytes(5000, 9);
  for (const auto& name : engines()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(qz_crc::select_engine(name.c_str()));
    for (u32 cut : {0u, 1u, 7u, 8u, 300u, 4999u, 5000u}) {
      const u32 first = utl_calc_crc32(v.data(), cut);
      EXPECT_EQ(utl_calc_crc32_with_crc(v.data() + cut, 5000 - cut, ~first), utl_calc_crc32(v.data(), 5000)) << cut;
      const u32 raw = utl_calc_crc32c_64bits_with_crc(0xFFFFFFFFu, v.data(), cut);
      EXPECT_EQ(~utl_calc_crc32c_64bits_with_crc(raw, v.data() + cut, 5000 - cut), utl_calc_crc32c_fast(v.data(), 5000))
          << cut;
    }
  }
  // The CRC-32C continuing form returns the raw state, not its complement.
  EXPECT_EQ(utl_calc_crc32c_64bits_with_crc(0xFFFFFFFFu, "123456789", 9), ~0xE3069283u);
}

}  // namespace
