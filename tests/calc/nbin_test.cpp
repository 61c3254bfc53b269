// Binary values as hex text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/nbin.h"

namespace {

// Checks the conversions between raw bytes and hex text in both directions, and from big-endian
// bytes to a 64-bit integer. The writers return the number of characters without the NUL, or a
// negative code. The readers return 0, 109 for a bare "0x", or a negative code. Some readers put a
// 4-byte count in front of the bytes in the output buffer, others hand the count back through a
// pointer. The last test sends all 256 byte values through a writer and a reader.
const u8 BYTES[] = {0x01, 0xAB};

// Copies the count out with memcpy, since a u8 buffer need not be aligned for a u32. The buffer
// must hold at least four bytes.
u32 count_of(const u8* out) {
  u32 n;
  std::memcpy(&n, out, sizeof n);
  return n;
}

}  // namespace

TEST(NbinToChar, PrefixCaseAndTerminator) {
  char buf[16];
  EXPECT_EQ(nbin_to_char(BYTES, 2, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "0x01AB");
  EXPECT_EQ(nbin_to_char_ex_lower(BYTES, 2, buf, sizeof buf, 1, 1), 6);
  EXPECT_STREQ(buf, "0x01ab");
  EXPECT_EQ(nbin_to_char_without_ox(BYTES, 2, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "01AB");
  EXPECT_EQ(nbin_to_char_ex(BYTES, 2, buf, sizeof buf, 0), 4);
  EXPECT_STREQ(buf, "01AB");
  // No bytes still means a NUL: the buffer held "01AB" before this call.
  EXPECT_EQ(nbin_to_char_without_ox(BYTES, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(nbin_to_char_low(BYTES, 2, buf, 4, 0, 0), 4);  // no NUL asked, none written
  EXPECT_EQ(buf[4], '#');

  // There is no room for a NUL here, so the two digits are compared by length.
  char pair[2];
  convert_str(0x9F, pair);
  EXPECT_EQ(std::string(pair, 2), "9F");
  convert_str_lower(0x9F, pair);
  EXPECT_EQ(std::string(pair, 2), "9f");
}

TEST(NbinToChar, CapacityCountsPrefixAndNul) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(nbin_to_char(BYTES, 2, buf, 6), -6108);  // needs 7 with the NUL
  EXPECT_EQ(nbin_to_char_low(BYTES, 2, buf, 3, 0, 0), -6108);
  // Both refused calls left the buffer alone, so the capacity is checked before the first
  // character is written.
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(nbin_to_char(BYTES, 2, buf, 7), 6);
}

TEST(ConvertHex, DigitValues) {
  EXPECT_EQ(convert_hex('0'), 0);
  EXPECT_EQ(convert_hex('9'), 9);
  EXPECT_EQ(convert_hex('a'), 10);
  EXPECT_EQ(convert_hex('F'), 15);
  EXPECT_EQ(convert_hex('g'), -1);
  // Dropping the top bit of 0xC1 would give 0x41, the letter A, and a wrong 10. Where char is
  // signed the value is also negative, so it cannot index a table as it is.
  EXPECT_EQ(convert_hex('\xC1'), -1);
}

TEST(NbinFromChar, LengthPrefixedForm) {
  u8 out[16];
  // Odd digit counts read with a leading 0.
  ASSERT_EQ(nbin_from_char_ex("ABC", 3, out, sizeof out, 0), 0);
  EXPECT_EQ(count_of(out), 2u);
  EXPECT_EQ(out[4], 0x0A);
  EXPECT_EQ(out[5], 0xBC);

  ASSERT_EQ(nbin_from_char("0x01ab", out, sizeof out), 0);
  EXPECT_EQ(count_of(out), 2u);
  EXPECT_EQ(out[4], 0x01);
  EXPECT_EQ(out[5], 0xAB);

  // The fill shows that the zero count below is written by the call, even though it returns 109.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(nbin_from_char_ex("0x", 2, out, sizeof out, 1), 109);
  EXPECT_EQ(count_of(out), 0u);
  EXPECT_EQ(nbin_from_char_ex("0x0G", 4, out, sizeof out, 1), -6147);
  EXPECT_EQ(nbin_from_char_ex("G", 1, out, sizeof out, 0), -6147);
  // The caller's buffer must hold the count and the bytes.
  EXPECT_EQ(nbin_from_char_ex("ABCD", 4, out, 5, 0), -6108);
  // No digits still need the four bytes of the count, so a capacity of 3 fails.
  EXPECT_EQ(nbin_from_char_ex("", 0, out, 3, 0), -6108);
  EXPECT_EQ(nbin_from_char_ex("ABCD", 4, out, 6, 0), 0);
}

TEST(NbinFromChar, DigitLimit) {
  std::string text = "0x" + std::string(65534, 'f');
  // Room for 32,768 bytes after the count, one more than 65,534 digits need. The 65,535 digits
  // below would fit as well, so their failure comes from the digit limit and not from the
  // capacity.
  std::vector<u8> out(4 + 32768, 0);
  ASSERT_EQ(nbin_from_char_ex(text.data(), static_cast<u32>(text.size()), out.data(), static_cast<u32>(out.size()), 1), 0);
  EXPECT_EQ(count_of(out.data()), 32767u);
  EXPECT_EQ(out[4 + 32766], 0xFF);

  text += "f";  // 65,535 digits
  std::memset(out.data(), 0x55, 4);
  EXPECT_EQ(nbin_from_char_ex(text.data(), static_cast<u32>(text.size()), out.data(), static_cast<u32>(out.size()), 1),
            -6124);
  EXPECT_EQ(out[0], 0x55);  // nothing written
  // An odd 65,533 digits still convert.
  EXPECT_EQ(nbin_from_char_ex(text.data() + 2, 65533, out.data(), static_cast<u32>(out.size()), 0), 0);
  EXPECT_EQ(count_of(out.data()), 32767u);
  EXPECT_EQ(out[4], 0x0F);
}

TEST(NbinFromChar, PairsAndPlainForms) {
  u8 out[8];
  u32 len = 99;
  ASSERT_EQ(nbin_from_char_low("01aBc", out, sizeof out, &len), 0);  // the last single digit is ignored
  // Five digits give 5 / 2 = 2 bytes here, while the length-prefixed form pads an odd text in
  // front and rounds up.
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0xAB);
  EXPECT_EQ(nbin_from_char_low_with_len(nullptr, 0, out, sizeof out, &len), 0);
  EXPECT_EQ(len, 0u);
  // The length decides and not the NUL: the last two digits are left unread.
  ASSERT_EQ(nbin_from_char_low_with_len("FFEE00", 4, out, sizeof out, &len), 0);
  EXPECT_EQ(len, 2u);
  // Bytes before a bad digit are already written.
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(nbin_from_char_low_with_len("12345Z", 6, out, sizeof out, &len), -6147);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x34);
  EXPECT_EQ(nbin_from_char_low_with_len("123456", 6, out, 2, &len), -6108);

  ASSERT_EQ(nbin_from_char_ex2("0xABC", 5, 1, out, sizeof out, &len), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xBC);
  EXPECT_EQ(nbin_from_char_ex2("0x", 2, 1, out, sizeof out, &len), 109);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(nbin_from_char_ex2("AZ", 2, 0, out, sizeof out, &len), -6147);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(nbin_from_char_ex2("ABCDE", 5, 0, out, 2, &len), -6108);
}

TEST(NbinToInt, BigEndianWithZeroPadding) {
  // Bytes in front of the last width bytes must be zero, else the result is -6102. Six bytes at
  // width 4 drop the two leading zeros and read 80 00 00 01 without sign extension, while eight FF
  // bytes fill the i64 and give -1.
  struct Case {
    std::vector<u8> bytes;
    u32 width;
    i32 rc;
    i64 value;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 1}, 8, 0, 1},
      {{1, 0, 0, 0, 0, 0, 0, 0, 0}, 8, -6102, 0},
      {{}, 8, 0, 0},
      {{0x12, 0x34}, 8, 0, 0x1234},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, 0, -1},
      {{0, 0, 0x80, 0, 0, 1}, 4, 0, 0x80000001LL},
      {{0, 1, 0, 0, 0, 0}, 4, -6102, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 16, 0, 7},  // widths above 8 read 8 bytes
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 16, -6102, 0},
  };
  for (const auto& c : cases) {
    i64 out = 0;
    EXPECT_EQ(nbin_to_int_by_ntype_len(c.bytes.data(), static_cast<u32>(c.bytes.size()), c.width, &out), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(out, c.value);
    }
  }
  i64 out = 0;
  const u8 nine[] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(nbin_to_lint64(nine, 9, &out), 0);
  EXPECT_EQ(out, 1);
}

TEST(NbinRoundTrip, AllByteValues) {
  u8 bin[256];
  for (int i = 0; i < 256; ++i) bin[i] = static_cast<u8>(i);
  // Prefix, two digits for each byte and the NUL: an exact fit.
  char text[2 + 512 + 1];
  ASSERT_EQ(nbin_to_char_ex_lower(bin, 256, text, sizeof text, 1, 1), 514);
  u8 back[4 + 256];
  ASSERT_EQ(nbin_from_char(text, back, sizeof back), 0);
  EXPECT_EQ(count_of(back), 256u);
  EXPECT_EQ(std::memcmp(back + 4, bin, 256), 0);
}
