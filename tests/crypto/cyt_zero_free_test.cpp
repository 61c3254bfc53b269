// Zero-free text packing against a second coder written byte by byte from
// the bit-stream rules (carry of the bits a byte does not fit, shift that
// grows by one per byte), and the text scrambling.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "qz/crypto.h"

namespace {

using bytes = std::vector<u8>;

// Each output byte holds seven data bits above a bit 0 that is always set, so none can be zero.
// For 0xFF the first byte is 0xFF, the carry is 0xFF << 7 = 0x80, and the final flush gives 0x81.
bytes ref_pack(const bytes& in) {
  bytes out;
  u32 s = 0;
  u8 c = 0;
  for (u8 b : in) {
    out.push_back(static_cast<u8>((b >> s) | c | 1));
    // The carry takes the low s + 1 bits of b: the s bits shifted out and the one that the forced
    // bit 0 covers.
    c = static_cast<u8>(b << (7 - s));
    // After seven input bytes the carry holds seven bits, a full output byte of its own, so the
    // group closes at eight bytes and the shift starts over.
    if (++s == 7) {
      out.push_back(static_cast<u8>(c | 1));
      s = 0;
      c = 0;
    }
  }
  if (s != 0) out.push_back(static_cast<u8>(c | 1));
  return out;
}

// Reverses ref_pack in groups of eight: the first byte only fills h, and each of the next seven
// completes one output byte. For 0xFF, 0x81, h is 0xFE and 0x81 >> 7 adds the last bit, giving
// 0xFF. Bit 0 of the input is masked or shifted away, so its value has no effect.
bytes ref_unpack(const bytes& in) {
  bytes out;
  u32 r = 0;
  u8 h = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (r == 0) {
      h = static_cast<u8>(in[i] & 0xFE);
      r = 7;
      continue;
    }
    out.push_back(static_cast<u8>(h | (in[i] >> r)));
    h = static_cast<u8>((in[i] & 0xFE) << (8 - r));
    --r;
  }
  return out;
}

bytes pack(const bytes& in) {
  // Packing needs one extra byte per started group of seven. For 8 bytes that is 10, and this
  // formula gives 64 / 7 + 2 = 11.
  bytes out(in.size() * 8 / 7 + 2, 0xEE);
  u32 n = 0;
  EXPECT_EQ(1, cyt_encode_str(nullptr, in.data(), static_cast<u32>(in.size()), out.data(),
                              static_cast<u32>(out.size()), &n));
  out.resize(n);
  return out;
}

bytes unpack(const bytes& in) {
  bytes out(in.size(), 0xEE);
  u32 n = 0;
  EXPECT_EQ(1, cyt_decode_str(nullptr, in.data(), static_cast<u32>(in.size()), out.data(),
                              static_cast<u32>(out.size()), &n));
  out.resize(n);
  return out;
}

TEST(CytZeroFree, GoldensAndSizes) {
  EXPECT_EQ((bytes{0x01, 0x01}), pack({0x00}));
  EXPECT_EQ((bytes{0xFF, 0x81}), pack({0xFF}));
  EXPECT_EQ(0u, pack({}).size());
  // Eight bytes need ten: a full group takes eight and the single byte left over takes two.
  for (auto [n, size] : {std::pair{0, 0}, {1, 2}, {7, 8}, {8, 10}, {14, 16}}) EXPECT_EQ(size, cyt_calc_encode_size(n));
  EXPECT_EQ(-1, cyt_calc_encode_size(-1));
  // The packed size of INT32_MAX bytes does not fit the signed result, so it is reported like a
  // negative length.
  EXPECT_EQ(-1, cyt_calc_encode_size(INT32_MAX));
  const bytes seven{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(8u, pack(seven).size());
  EXPECT_EQ(seven, unpack(pack(seven)));
  EXPECT_EQ(1u, unpack({0x81, 0x81}).size());
}

// Every length up to 64 and random longer ones: the same bytes as the
// reference, no zero byte, and the input back; decoding arbitrary bytes
// (bit 0 not set) agrees with the reference too.
TEST(CytZeroFree, MatchesTheReferenceAndRoundTrips) {
  // The fixed seed repeats the same lengths and data on each run, so a failure can be reproduced.
  std::mt19937 rng(5);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 5000);
  for (size_t n : lengths) {
    bytes in(n);
    // Zeros are made far more frequent than in uniform data, since they are the bytes packing has
    // to remove.
    for (u8& b : in) b = static_cast<u8>(rng() % 4 == 0 ? 0 : rng());
    const bytes packed = pack(in);
    ASSERT_EQ(ref_pack(in), packed) << n;
    ASSERT_EQ(static_cast<size_t>(cyt_calc_encode_size(static_cast<i32>(n))), packed.size());
    ASSERT_EQ(0, cyt_str_need_encode(packed.data(), static_cast<u32>(packed.size()))) << n;
    ASSERT_EQ(in, unpack(packed)) << n;
    ASSERT_EQ(ref_unpack(in), unpack(in)) << n;
  }
}

TEST(CytZeroFree, InPlaceEqualsOutOfPlace) {
  std::mt19937 rng(9);
  for (size_t n : {1u, 6u, 7u, 8u, 100u, 4096u}) {
    bytes in(n);
    for (u8& b : in) b = static_cast<u8>(rng());
    bytes buf(n * 8 / 7 + 2);
    std::memcpy(buf.data(), in.data(), n);
    u32 w = 0;
    // Packing grows the data: the eighth output byte lands where the eighth input byte still
    // waits. A coder that simply ran forward would destroy input it has not read.
    ASSERT_EQ(1, cyt_encode_str(nullptr, buf.data(), static_cast<u32>(n), buf.data(), static_cast<u32>(buf.size()), &w));
    buf.resize(w);
    EXPECT_EQ(pack(in), buf);
    u32 back = 0;
    ASSERT_EQ(1, cyt_decode_str(nullptr, buf.data(), w, buf.data(), w, &back));
    buf.resize(back);
    EXPECT_EQ(in, buf);
  }
}

TEST(CytZeroFree, CapacityChecksWriteNothing) {
  const bytes in{1, 2, 3, 4, 5, 6, 7, 8};
  u8 out[16];
  std::memset(out, 0xEE, sizeof out);
  u32 w = 99;
  // Eight bytes pack into ten, so a capacity of nine must fail and exactly ten must succeed.
  EXPECT_EQ(0, cyt_encode_str(nullptr, in.data(), 8, out, 9, &w));
  EXPECT_EQ(1, cyt_encode_str(nullptr, in.data(), 8, out, 10, &w));
  EXPECT_EQ(10u, w);
  const u8 two[2] = {0x81, 0x81};
  w = 99;
  std::memset(out, 0xEE, sizeof out);
  // Two packed bytes hold one decoded byte, so capacity 0 is too small. The preset 99 and 0xEE
  // show that neither the count nor the buffer is touched.
  EXPECT_EQ(0, cyt_decode_str(nullptr, two, 2, out, 0, &w));
  EXPECT_EQ(99u, w);
  EXPECT_EQ(0xEE, out[0]);
}

TEST(CytZeroFree, NeedEncode) {
  const u8 text[4] = {0x61, 0x62, 0x00, 0x63};
  EXPECT_EQ(1, cyt_str_need_encode(text, 4));
  // The zero sits at index 2, just outside a length of 2, so the scan must stop at the given
  // length.
  EXPECT_EQ(0, cyt_str_need_encode(text, 2));
  EXPECT_EQ(0, cyt_str_need_encode(text, 0));
}

TEST(CytZeroFree, ScramblingIsAnInvolutionOfTheBits) {
  bool identity = true;
  for (u32 b = 0; b < 256; ++b) {
    const u8 x = cyt_encryption_char(static_cast<u8>(b));
    EXPECT_EQ(b, cyt_encryption_char(x));
    // An equal number of set bits means that only 0 maps to 0. Scrambled text therefore gains no
    // early terminator, which is why the string below keeps its length of 15.
    EXPECT_EQ(__builtin_popcount(b), __builtin_popcount(x));
    // A function that returned its input would pass both checks above; this flag makes sure at
    // least one value changes.
    identity = identity && x == b;
  }
  EXPECT_FALSE(identity);
  char a[32], b[32];
  cyt_encryption_for_txt("Secret text 123", a);
  EXPECT_EQ(15u, std::strlen(a));
  EXPECT_STRNE("Secret text 123", a);
  cyt_encryption_for_txt(a, b);
  EXPECT_STREQ("Secret text 123", b);
  cyt_encryption_for_txt(a, a);
  EXPECT_STREQ("Secret text 123", a);
  b[0] = 'x';
  // A null source must still leave a valid empty string, so the 'x' is replaced by a terminator.
  cyt_encryption_for_txt(nullptr, b);
  EXPECT_EQ('\0', b[0]);
}

}  // namespace
