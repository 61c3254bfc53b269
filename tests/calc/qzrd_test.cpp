// ROWID forms: 12-byte binary, 18-character text, legacy 64-bit packing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "calc/qzrd.h"

namespace {

// The buffer has one byte more than the capacity passed on, and the string is built from an
// explicit length, so the 18 characters need no terminator.
std::string text_of(qzrd rd) {
  char buf[QZRD_TEXT_LEN + 1] = {};
  EXPECT_EQ(qzrd_base64_from_qzrd(rd, buf, QZRD_TEXT_LEN), QZRD_TEXT_LEN);
  return std::string(buf, QZRD_TEXT_LEN);
}

// Compares all 64 row bits, so a stray bit above the low 48 counts as a difference here, whereas
// qzrd_is_equal ignores it.
bool same(qzrd a, qzrd b) { return a.node == b.node && a.partition == b.partition && a.row == b.row; }

}  // namespace

TEST(QzrdText, ZeroAndUndefined) {
  EXPECT_EQ(text_of(qzrd_zero_create()), std::string(18, 'A'));
  // Four characters carry the node, six the partition and eight the row. The 16 node bits become
  // 0, 15, 63, 63, which is AP//; the 32 partition bits start with 3, which is D.
  const std::string undef = "AP//D" + std::string(13, '/');
  EXPECT_EQ(text_of(qzrd_undef_create()), undef);

  qzrd rd{};
  ASSERT_EQ(qzrd_base64_to_qzrd(undef.c_str(), 18, &rd), 12);
  EXPECT_EQ(rd.node, 0xFFFF);
  EXPECT_EQ(rd.partition, 0xFFFFFFFFu);
  // All 48 row bits set come back as -1. This is no plain sign extension: RandomRoundTrip gets
  // other rows with the top bit set back as positive numbers.
  EXPECT_EQ(rd.row, -1);

  const std::string one = std::string(17, 'A') + "B";
  ASSERT_EQ(qzrd_base64_to_qzrd(one.c_str(), 18, &rd), 12);
  EXPECT_TRUE(same(rd, qzrd{0, 0, 1}));

  char buf[20];
  // Success is 0 here rather than the length, and the buffer must hold 19 bytes because the text
  // ends with a NUL.
  ASSERT_EQ(qzrd_base64_encode(buf, sizeof buf, 0, 0, 1), 0);
  EXPECT_STREQ(buf, one.c_str());
  EXPECT_EQ(qzrd_base64_encode(buf, 18, 0, 0, 1), -1);  // no room for the NUL
}

TEST(QzrdText, BinaryLayoutIsBigEndian) {
  u8 bin[QZRD_BIN_LEN];
  // Each byte equals its position plus one, so a swapped byte or field shows at once: node, then
  // partition, then six bytes of row.
  qzrd_to_bin(qzrd{0x0102, 0x03040506, 0x0708090A0B0CLL}, bin);
  const u8 expect[QZRD_BIN_LEN] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(std::memcmp(bin, expect, sizeof bin), 0);
  // Only the low 48 bits of the row are carried.
  qzrd_to_bin(qzrd{0, 0, 0x7FFF000000000001LL}, bin);
  EXPECT_TRUE(same(qzrd_from_bin(bin), qzrd{0, 0, 1}));

  char text[QZRD_TEXT_LEN];
  ASSERT_EQ(qzrd_base64_from_qzrd_bin(expect, 12, text, sizeof text), 18);
  u8 back[QZRD_BIN_LEN];
  ASSERT_EQ(qzrd_base64_to_qzrd_bin(text, 18, back, sizeof back), 12);
  EXPECT_EQ(std::memcmp(back, expect, sizeof back), 0);
}

TEST(QzrdText, InvalidTexts) {
  const std::string good = std::string(17, 'A') + "B";
  struct Case {
    std::string text;
    u32 len;
  } cases[] = {
      {"B" + good.substr(1), 18},                     // first character must be A
      {"AQ" + good.substr(2), 18},                    // second below 16
      {"AAAAE" + good.substr(5), 18},                 // fifth below 4
      {good.substr(0, 10) + "=" + good.substr(11), 18},
      {good.substr(0, 17) + "*", 18},
      {good.substr(0, 17), 17},                       // too short to decode
      {"", 0},
  };
  for (const auto& c : cases) {
    u8 bin[QZRD_BIN_LEN];
    // The marker shows that a refused text leaves the first output byte alone, even when the bad
    // character is the last one.
    std::memset(bin, 0x5A, sizeof bin);
    EXPECT_EQ(qzrd_base64_to_qzrd_bin(c.text.c_str(), c.len, bin, sizeof bin), -1) << c.text;
    EXPECT_EQ(bin[0], 0x5A) << c.text;
  }
  u8 bin[QZRD_BIN_LEN];
  EXPECT_EQ(qzrd_base64_to_qzrd_bin(good.c_str(), 18, bin, 11), -1);
  EXPECT_EQ(qzrd_base64_to_qzrd_bin(nullptr, 18, bin, sizeof bin), -1);
  char text[QZRD_TEXT_LEN];
  EXPECT_EQ(qzrd_base64_from_qzrd_bin(bin, 11, text, sizeof text), -1);
  EXPECT_EQ(qzrd_base64_from_qzrd_bin(bin, 12, text, 17), -1);
  EXPECT_EQ(qzrd_base64_from_qzrd(qzrd_zero_create(), text, 17), -1);
}

TEST(QzrdText, ValidityCheckIsAlphabetOnly) {
  EXPECT_EQ(qzrd_base64_is_valid("AAAAAAAAAAAAAAAAAB", 18, 0), 2);
  // The letter z stands for 51, which decoding refuses as a first character, so a result of 2 does
  // not promise that the text decodes.
  EXPECT_EQ(qzrd_base64_is_valid("zzzzzzzzzzzzzzzzzz", 18, 0), 2);  // zero bits are not tested here
  EXPECT_EQ(qzrd_base64_is_valid("AAAAAAAAAAAAAAAAAB", 18, 1), 0);
  EXPECT_EQ(qzrd_base64_is_valid("AAAAAAAAAAAAAAAAA", 17, 0), 0);
  EXPECT_EQ(qzrd_base64_is_valid("AAAAAAAAAAAAAAAA-B", 18, 0), 0);
  EXPECT_EQ(qzrd_base64_code[static_cast<u8>('/')], 63);
  EXPECT_EQ(qzrd_base64_code[static_cast<u8>('=')], 64);
}

TEST(QzrdText, RandomRoundTrip) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // The row is cut to 48 bits because the text cannot carry more. Braces evaluate their items
    // left to right, so the fixed seed gives the same ROWIDs on each run.
    const qzrd rd{static_cast<u16>(rng()), static_cast<u32>(rng()), static_cast<i64>(rng() & 0xFFFFFFFFFFFFull)};
    const std::string t = text_of(rd);
    ASSERT_EQ(qzrd_base64_is_valid(t.c_str(), 18, 0), 2);
    qzrd back{};
    ASSERT_EQ(qzrd_base64_to_qzrd(t.c_str(), 18, &back), 12);
    ASSERT_TRUE(same(rd, back)) << t;
  }
}

TEST(QzrdCompare, OrderAndEquality) {
  const qzrd undef = qzrd_undef_create();
  EXPECT_EQ(qzrd_cmp(qzrd{0, 0xFFFFFFFFu, 0xFFFFFFFFFFFFLL}, qzrd{1, 0, 0}), -1);
  EXPECT_EQ(qzrd_cmp(qzrd{1, 0, 0}, qzrd{0, 7, 7}), 1);
  EXPECT_EQ(qzrd_cmp(qzrd{0, 1, 5}, qzrd{0, 2, 0}), -1);
  EXPECT_EQ(qzrd_cmp(qzrd{0, 1, 5}, qzrd{0, 1, 5}), 0);
  // The order uses all 64 row bits, where -1 is the largest unsigned value; cut to 48 bits, the
  // two rows would be equal. qzrd_is_equal does cut them, so the two functions can disagree on one
  // pair.
  EXPECT_EQ(qzrd_cmp(qzrd{0xFFFF, 0xFFFFFFFFu, 0x7FFFFFFFFFFFFFFFLL}, undef), -1);  // rows compare unsigned
  EXPECT_EQ(qzrd_is_equal(qzrd{3, 4, 0x0001000000000005LL}, qzrd{3, 4, 5}), 1);  // top row bits ignored
  EXPECT_EQ(qzrd_is_equal(qzrd{3, 4, 5}, qzrd{3, 5, 5}), 0);
  EXPECT_EQ(qzrd_is_equal(undef, undef), 1);
  EXPECT_EQ(qzrd_dop_check_valid(undef), 1);
}

TEST(QzrdLegacy, PackAndUnpack) {
  // e = 2, r = 48: node 3, partition 5, row 7.
  i64 v = 0;
  ASSERT_EQ(qzrd_to_old_rowid(2, 48, 16383, 3, qzrd{3, 5, 7}, &v), 0);
  // The node takes the top two bits, 14 partition bits follow and the row keeps the low 48. Node 3
  // makes the i64 negative, hence the unsigned comparison.
  EXPECT_EQ(static_cast<u64>(v), (3ull << 62) | (5ull << 48) | 7ull);
  qzrd rd{};
  ASSERT_EQ(qzrd_from_old_rowid(2, 48, 16383, 3, v, &rd), 0);
  EXPECT_TRUE(same(rd, qzrd{3, 5, 7}));

  // e = 4, r = 44 (any r but 48): 16 bits of partition.
  ASSERT_EQ(qzrd_to_old_rowid(4, 44, 65535, 15, qzrd{9, 65535, 0xFFFFFFFFFFFLL}, &v), 0);
  EXPECT_EQ(static_cast<u64>(v), (9ull << 60) | (65535ull << 44) | 0xFFFFFFFFFFFull);
  ASSERT_EQ(qzrd_from_old_rowid(4, 40, 65535, 15, v, &rd), 0);
  EXPECT_TRUE(same(rd, qzrd{9, 65535, 0xFFFFFFFFFFFLL}));

  // Without nodes: 16 partition bits.
  ASSERT_EQ(qzrd_to_old_rowid(0, 48, 0xFFFE, 0, qzrd{0, 0xFFFE, 12}, &v), 0);
  EXPECT_EQ(static_cast<u64>(v), (0xFFFEull << 48) | 12);
}

TEST(QzrdLegacy, ValuesOutsideTheLayout) {
  i64 v = 1234;
  // 16384 is one past the partition limit, and node 4 below is one past the node limit. v keeps
  // 1234 through all four refused calls.
  EXPECT_EQ(qzrd_to_old_rowid(2, 48, 16383, 3, qzrd{3, 16384, 7}, &v), -2301);
  EXPECT_EQ(qzrd_to_old_rowid(2, 48, 16383, 3, qzrd{4, 5, 7}, &v), -2301);
  // A row wider than its field would spill into the partition bits.
  EXPECT_EQ(qzrd_to_old_rowid(2, 44, 16383, 3, qzrd{0, 1, 1LL << 44}, &v), -2301);
  EXPECT_EQ(qzrd_to_old_rowid(0, 48, 0xFFFE, 0, qzrd{0, 1, -5}, &v), -2301);
  EXPECT_EQ(v, 1234);
  const u8 undef_bin[QZRD_BIN_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(qzrd_bin_to_old_rowid(0, 48, 0xFFFE, 0, undef_bin, &v), -2301);

  // Unpacking a node or partition beyond the layout gives the zero ROWID.
  qzrd rd{1, 1, 1};
  // Partition 0xFFFF is one above the limit of 0xFFFE. The call still returns 0, so the return
  // code does not reveal the replacement.
  EXPECT_EQ(qzrd_from_old_rowid(0, 48, 0xFFFE, 0, static_cast<i64>(0xFFFFull << 48), &rd), 0);
  EXPECT_TRUE(same(rd, qzrd_zero_create()));
  rd = qzrd{1, 1, 1};
  EXPECT_EQ(qzrd_from_old_rowid(2, 48, 16383, 2, static_cast<i64>(3ull << 62), &rd), 0);
  EXPECT_TRUE(same(rd, qzrd_zero_create()));

  u8 bin[QZRD_BIN_LEN];
  ASSERT_EQ(qzrd_bin_from_old_rowid(2, 48, 16383, 3, static_cast<i64>((1ull << 62) | (2ull << 48) | 3), bin), 0);
  EXPECT_TRUE(same(qzrd_from_bin(bin), qzrd{1, 2, 3}));
  ASSERT_EQ(qzrd_bin_to_old_rowid(2, 48, 16383, 3, bin, &v), 0);
  EXPECT_EQ(static_cast<u64>(v), (1ull << 62) | (2ull << 48) | 3);
}

TEST(Base64, StandardVectorsAndCapacity) {
  struct Case {
    const char* data;
    const char* text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const u32 n = static_cast<u32>(std::strlen(c.data));
    const u32 need = static_cast<u32>(std::strlen(c.text)) + 1;
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // Without room for the NUL the result is 0 and the buffer keeps its marker. Empty input gives
    // 0 on success too, so there only the buffer tells the two apart.
    EXPECT_EQ(base64_encode(reinterpret_cast<const u8*>(c.data), n, buf, need - 1), 0u) << c.data;
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(base64_encode(reinterpret_cast<const u8*>(c.data), n, buf, need), need - 1) << c.data;
    EXPECT_STREQ(buf, c.text);
  }
  const u8 high[] = {0xFB, 0xFF};
  char buf[8];
  // The 16 bits split into 62, 63 and, padded with two zero bits, 60: the characters +, / and 8.
  EXPECT_EQ(base64_encode(high, 2, buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "+/8=");
}
