// Light compression: the 6-bit packer against a model packer that writes
// bit by bit from the character classes, round trips of random texts of
// any bytes, the packers within the room their header states (a fence
// right after it), the short number and date forms (every compressed
// double read back bit for bit), binary images no longer than their
// decompressor gives back, bitmaps, and the dictionary form over the
// built vocabulary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qz/dta_cpr.h"
#include "qz/errcodes.h"
#include "qz/util.h"
#include "support/fenced_room.h"
#include "support/qzenv.h"

namespace {

std::vector<u8> model_pack(const std::string& s) {
  std::vector<bool> bits;
  auto put = [&](u32 v, int n) {
    for (int i = 0; i < n; ++i) bits.push_back(((v >> i) & 1) != 0);
  };
  for (unsigned char c : s) {
    if (c == ' ') put(1, 6);
    else if (isdigit(c)) put(c - '0' + 2, 6);
    else if (isupper(c)) put(c - 'A' + 12, 6);
    else if (islower(c)) put(c - 'a' + 38, 6);
    else if (c >= 33 && c <= 47) { put(0, 6); put(c - 32, 6); }
    else if (c >= 58 && c <= 64) { put(0, 6); put(c - 42, 6); }
    else if (c >= 91 && c <= 96) { put(0, 6); put(c - 68, 6); }
    else if (c >= 123 && c <= 126) { put(0, 6); put(c - 94, 6); }
    else if (c >= 1 && c <= 31) { put(0, 6); put(c + 32, 6); }
    else { put(0, 12); put(c, 8); }
  }
  std::vector<u8> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] |= static_cast<u8>(1u << (i % 8));
  return out;
}

std::vector<u8> pack(const std::string& s) {
  std::vector<u8> out(s.size() * 5 / 2 + 8, 0xEE);
  i16 n = -1;
  u8 form = 0;
  const i32 r = dta_compress(reinterpret_cast<const u8*>(s.data()), static_cast<u16>(s.size()), out.data(), &n, &form);
  EXPECT_EQ(form, DTA_CPR_FORM_6BIT);
  EXPECT_EQ(r, s.empty() ? 1 : n);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string unpack(const std::vector<u8>& p, u8 form = 1, u32 cap = 100000) {
  std::string out(cap, '\0');
  u32 n = 0;
  EXPECT_EQ(dta_decompress_low(p.data(), static_cast<u32>(p.size()), reinterpret_cast<u8*>(out.data()), cap, &n, form), 0);
  out.resize(n);
  return out;
}

}  // namespace

TEST(DtaCpr, SixBitForm) {
  EXPECT_EQ(pack("ab1"), std::vector<u8>({0xE6, 0x39, 0x00}));  // codes 38, 39, 3 from the low bit up
  EXPECT_EQ(pack(",").size(), 2u);
  EXPECT_EQ(pack("\xE9").size(), 3u);
  EXPECT_EQ(pack("").size(), 0u);
  std::mt19937 rng(146);
  for (int i = 0; i < 3000; ++i) {
    std::string s(rng() % 80, ' ');
    const bool wide = i % 2 == 0;
    for (char& c : s) c = static_cast<char>(wide ? rng() % 256 : "ab Z09,.#\t"[rng() % 10]);
    const std::vector<u8> p = pack(s);
    ASSERT_EQ(p, model_pack(s)) << i;
    ASSERT_EQ(unpack(p), s) << i;
  }
  // A full output is refused, not overrun.
  const std::vector<u8> p = pack("abcdef");
  u8 small[3];
  u32 n = 0;
  EXPECT_EQ(dta_decompress_low(p.data(), static_cast<u32>(p.size()), small, 3, &n, 1),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

// The room is ceil(2.5 x len) bytes and the packer writes nothing past it,
// whatever the text (texts of wide codes whose length is 8k, 8k+1 or
// 8k+2 ended with a whole word past it); a packed length, or a text
// length, that the 16-bit out lengths cannot tell is not compressible.
TEST(DtaCpr, SixBitFormKeepsToItsRoom) {
  auto check = [](const std::string& s, bool compressible) {
    const u32 room = (static_cast<u32>(s.size()) * 5 + 1) / 2;
    qz_test::fenced_room out(room);
    i16 n = -1;
    u8 form = 0;
    const i32 r = dta_compress(reinterpret_cast<const u8*>(s.data()), static_cast<u16>(s.size()), out.data(), &n, &form);
    if (!compressible) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(n, 0);
      return;
    }
    const std::vector<u8> want = model_pack(s);
    ASSERT_EQ(r, static_cast<i32>(want.size()));
    ASSERT_EQ(n, r);
    EXPECT_EQ(std::vector<u8>(out.data(), out.data() + r), want);
    // The exported decompressor tells the text's length.
    std::string back(static_cast<size_t>(r) * 4 / 3 + 1, '\0');
    i16 m = -1;
    dta_decompress(out.data(), static_cast<u16>(r), reinterpret_cast<u8*>(back.data()), &m, DTA_CPR_FORM_6BIT);
    ASSERT_EQ(m, static_cast<i16>(s.size()));
    back.resize(static_cast<size_t>(m));
    EXPECT_EQ(back, s);
  };
  const struct {
    std::string text;
    bool compressible;
  } cases[] = {
      {std::string(8, '\xC8'), true},                           // 20 bytes packed into a room of 20
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", true},           // three CJK characters in UTF-8
      {std::string(10, '\xFF'), true},
      {"abcdefgh" + std::string(10, '\x80'), true},             // a plain block, then wide ones
      {std::string(13106, '\xC8'), true},                       // 32765 bytes packed
      {std::string(13107, '\xC8'), false},                      // 32768
      {std::string(26215, '\xC8'), false},                      // 65538: an out length of 2 before
      {std::string(32767, 'a'), true},                          // 24576 bytes
      {std::string(32768, 'a'), false},                         // dta_decompress could not tell its length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    check(c.text, c.compressible);
  }
  std::mt19937 rng(8);
  for (u32 len = 1; len <= 200; ++len) {
    SCOPED_TRACE(len);
    std::string wide(len, ' '), mixed(len, ' ');
    for (char& c : wide) c = static_cast<char>(0x80 + rng() % 128);
    for (char& c : mixed) c = static_cast<char>(rng() % 4 == 0 ? 0x80 + rng() % 128 : "ab ,\t"[rng() % 5]);
    check(wide, true);
    check(mixed, true);
  }
}

TEST(DtaCpr, NumbersAndDates) {
  struct Case {
    double v;
    i32 r, width;
    std::vector<u8> bytes;
  } cases[] = {{100.0, 1, 1, {100}}, {0.5, 1, 1, {0xB2}}, {1.28, 2, 3, {128, 0, 0}}, {1.234, 0, 8, {}},
               {-1.0, 0, 8, {}},     {127, 1, 1, {127}},  {167772.15, 2, 3, {0xFF, 0xFF, 0xFF}}};
  for (const Case& c : cases) {
    u8 out[3] = {};
    i32 w = 0;
    ASSERT_EQ(dta_compress_float(c.v, out, &w), c.r) << c.v;
    EXPECT_EQ(w, c.width) << c.v;
    if (c.r == 0) continue;
    EXPECT_EQ(std::vector<u8>(out, out + w), c.bytes) << c.v;
    double back = 0;
    dta_decompress_float(out, &back, w);
    EXPECT_DOUBLE_EQ(back, c.v);
  }
  for (int year : {1969, 1970, 2047, 2048, 2097, 2098}) {
    const u8 date[3] = {static_cast<u8>(year), static_cast<u8>(year >> 8 | 0x80), 0x5A};
    u8 two[2], back[3];
    const i32 r = dta_compress_date(date, two);
    EXPECT_EQ(r, year >= 1970 && year <= 2097 ? 1 : 0) << year;
    if (r == 0) continue;
    dta_decompress_date(two, back);
    EXPECT_EQ(std::vector<u8>(back, back + 3), std::vector<u8>(date, date + 3)) << year;
  }
  u8 dec[8];
  u32 n = 0;
  const u8 stored[2] = {7, 9};
  ASSERT_EQ(dta_decompress_dec(0xC1, 5, stored, 2, dec, &n), 0);
  EXPECT_EQ(std::vector<u8>(dec, dec + n), std::vector<u8>({0xC1, 0, 7, 9}));
  EXPECT_EQ(dta_decompress_dec(0xC1, 5, stored, 4, dec, &n), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

namespace {

u64 bits_of(double v) {
  u64 b;
  std::memcpy(&b, &v, 8);
  return b;
}

double of_bits(u64 b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

// The short form of v read back, or v itself when it is not compressed.
double float_round_trip(double v, i32* r) {
  u8 out[3] = {0xEE, 0xEE, 0xEE};
  i32 w = 0;
  *r = dta_compress_float(v, out, &w);
  if (*r == 0) {
    EXPECT_EQ(w, 8);
    EXPECT_EQ(out[0], 0xEE);  // nothing written
    return v;
  }
  EXPECT_EQ(w, *r == 1 ? 1 : 3);
  double back = 0;
  dta_decompress_float(out, &back, w);
  return back;
}

}  // namespace

// A double is compressed only when its short form reads back bit for bit:
// the hundredths up to 2000 with both one-ulp neighbours, signed zeros,
// NaNs with payloads, infinities and the ends of each form.
TEST(DtaCpr, DoublesReadBackBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    i32 r;
  } cases[] = {
      {0.049999999999999996, 0}, {0.35000000000000003, 0}, {-0.0, 0},         {0.0, 1},
      {0.05, 1},                 {0.35, 1},                {1.27, 1},         {127.0, 1},
      {1.28, 2},                 {167772.15, 2},           {167772.16, 0},    {2000.01, 2},
      {inf, 0},                  {-inf, 0},                {of_bits(0x7FF8000000000001ull), 0},
      {of_bits(0xFFF0000000000123ull), 0},                 {5e-324, 0},       {-0.05, 0},
  };
  for (const auto& c : cases) {
    i32 r = -1;
    const double back = float_round_trip(c.v, &r);
    EXPECT_EQ(r, c.r) << c.v;
    EXPECT_EQ(bits_of(back), bits_of(c.v)) << c.v;
  }
  u32 compressed = 0;
  for (u32 k = 0; k <= 200000; ++k) {
    const double v = k / 100.0;
    for (const double x : {std::nextafter(v, -inf), v, std::nextafter(v, inf)}) {
      i32 r = 0;
      const double back = float_round_trip(x, &r);
      ASSERT_EQ(bits_of(back), bits_of(x)) << k;
      compressed += r != 0;
    }
  }
  // Most hundredths still take a short form.
  EXPECT_GT(compressed, 150000u);
}

TEST(DtaCpr, Bitmaps) {
  const u8 list[] = {2, 0, 0, 9, 0};
  std::vector<u8> bm(2048, 0xEE);
  u32 n = 0;
  const u8* res = nullptr;
  ASSERT_EQ(dta_decompress_bmj_bitmap_info(list, 5, bm.data(), 2048, &n, &res), 0);
  EXPECT_EQ(n, 2048u);
  EXPECT_EQ(bm[0], 0x80);
  EXPECT_EQ(bm[1], 0x40);
  EXPECT_EQ(bm[2], 0);
  EXPECT_EQ(dta_bitmap_info_set_nth_bit_in_str(bm.data(), 0), EC_VIOLATE_UNIQUE_CONSTRAINT_IN_DIMENSIONAL);
  const u8 far[] = {2, 0x00, 0x40};  // bit 16384: beyond the bitmap
  EXPECT_EQ(dta_decompress_bmj_bitmap_info(far, 3, bm.data(), 2048, &n, &res), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  const u8 raw[] = {0, 1, 2, 3};
  ASSERT_EQ(dta_decompress_bmj_bitmap_info(raw, 4, bm.data(), 2048, &n, &res), 0);
  EXPECT_EQ(res, raw + 1);
  EXPECT_EQ(n, 3u);
  cpr_dll_init(CPR_LOAD_ZLIB);
  std::vector<u8> src(2048, 0), packed(2049);
  src[100] = 1;
  u16 plen = 0;
  ASSERT_EQ(dta_compress_bmj_bitmap_info(src.data(), 2048, packed.data(), &plen), 0);
  EXPECT_EQ(packed[0], DTA_CPR_BITMAP_ZLIB);
  ASSERT_EQ(dta_decompress_bmj_bitmap_info(packed.data(), plen, bm.data(), 2048, &n, &res), 0);
  EXPECT_EQ(bm, src);
  cpr_dll_deinit();
}

// A binary value is compressed only when its decompressor gives it back
// (at most 8000 bytes), and its image stays within len bytes.
TEST(DtaCpr, BinaryImagesAreOnlyWhatTheDecompressorGivesBack) {
  cpr_dll_init(CPR_LOAD_ZLIB);
  for (const u32 len : {1u, 100u, 8000u, 8001u, 8100u, 65535u}) {
    SCOPED_TRACE(len);
    std::vector<u8> value(len);
    for (u32 i = 0; i < len; ++i) value[i] = static_cast<u8>(i % 7);
    qz_test::fenced_room image(len);
    u16 n = 0;
    const i32 r = dta_compress_binary(value.data(), static_cast<u16>(len), image.data(), &n, 0, 0);
    EXPECT_EQ(r, len >= 100 && len <= 8000 ? 1 : 0);
    if (r == 0) continue;
    std::vector<u8> back(65536);
    u32 m = 0;
    ASSERT_EQ(dta_decompress_binary(image.data(), n, back.data(), static_cast<u32>(back.size()), &m, 1), 0);
    back.resize(m);
    EXPECT_EQ(back, value);
  }
  cpr_dll_deinit();
}

TEST(DtaCpr, Vocabulary) {
  qzenv env = qz_test::make_env();
  const u32 first = dta_cpr_next_word_code;
  ASSERT_EQ(first, 1u);
  const u8 unbuilt[] = {0xF8, 0x2F, 0x00};
  u8 out[64];
  u32 n = 0;
  EXPECT_EQ(dta_decompress_low(unbuilt, 3, out, sizeof out, &n, 0), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  ASSERT_EQ(dta_cpr_words_create(&env, 101), 0);
  EXPECT_EQ(dta_cpr_next_word_code, 614u);
  EXPECT_STREQ(dta_cpr_words_array[239]->text, dta_cpr_tpch_strs[238]);
  EXPECT_EQ(dta_cpr_words_array[240], nullptr);
  EXPECT_STREQ(dta_cpr_words_array[256]->text, dta_cpr_tpch_strs[239]);
  EXPECT_STREQ(dta_cpr_words_array[613]->text, "special");
  int furniture = 0, supplier = 0;
  for (u32 c = 1; c < 614; ++c) {
    if (dta_cpr_words_array[c] == nullptr) continue;
    furniture += std::strcmp(dta_cpr_words_array[c]->text, "FURNITURE") == 0;
    supplier += std::strcmp(dta_cpr_words_array[c]->text, "Supplier#000") == 0;
  }
  EXPECT_EQ(furniture, 2);
  EXPECT_EQ(supplier, 2);
  EXPECT_EQ(unpack({0xF8, 0x2F, 0x00}, 0), "BUILDING");
  EXPECT_EQ(unpack({0xFD, 0x2F, 0x00}, 0), "BUILDING ");
  EXPECT_EQ(unpack({0xF5, 0x00, 'x'}, 0), "\xF5x");
  EXPECT_EQ(unpack({'a', 0xF1, 0x01, 0x00, 0x00}, 0), "aLARGE PLATED COPPER");  // two-byte code 256, upper case
  EXPECT_EQ(unpack({0xF9, 0x43, 0xFA, 0x43, 0x00}, 0), "PENDINGPending");  // the flag changes in word mode
  const u8 cut[] = {0xF1, 0x01};
  EXPECT_EQ(dta_decompress_low(cut, 2, out, sizeof out, &n, 0), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  dta_cpr_words_free(&env);
  EXPECT_EQ(dta_cpr_words_array[47], nullptr);
  dta_cpr_next_word_code = 1;
}

// A set-bit list is stored only when its decoder reads it back: an odd
// length or a bit past the bitmap is refused with nothing written (it was
// stored, then refused by the reader).
TEST(DtaCpr, BitmapListsTheDecoderRefusesAreNotStored) {
  const struct {
    std::vector<u8> list;
    bool stored;
  } cases[] = {
      {{}, true},
      {{0xFF, 0x3F, 5, 0}, true},  // bit 16383
      {{0x00, 0x40}, false},       // bit 16384
      {{5, 0, 7}, false},          // odd
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.size());
    std::vector<u8> out(c.list.size() + 1, 0xEE);
    u16 n = 0;
    const i32 r = dta_compress_binary(c.list.data(), static_cast<u16>(c.list.size()), out.data(), &n, 0, 1);
    if (!c.stored) {
      EXPECT_EQ(r, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
      EXPECT_EQ(out, std::vector<u8>(out.size(), 0xEE));
      continue;
    }
    ASSERT_EQ(r, 0);
    std::vector<u8> bitmap(2048);
    u32 m = 0;
    const u8* res = nullptr;
    EXPECT_EQ(dta_decompress_bmj_bitmap_info(out.data(), n, bitmap.data(), 2048, &m, &res), 0);
  }
}

// A second build continues the codes and keeps the first; freeing releases
// both heaps (the first one was lost before).
TEST(DtaCpr, ASecondBuildKeepsTheFirst) {
  qzenv env = qz_test::make_env();
  ASSERT_EQ(dta_cpr_next_word_code, 1u);
  ASSERT_EQ(dta_cpr_words_create(&env, 101), 0);
  ASSERT_EQ(dta_cpr_words_create(&env, 53), 0);
  EXPECT_STREQ(dta_cpr_words_array[1]->text, dta_cpr_tpch_strs[0]);
  EXPECT_STREQ(dta_cpr_words_array[614]->text, dta_cpr_tpch_strs[0]);
  EXPECT_EQ(unpack({0xF8, 0x2F, 0xF0, 0x02, 0x94, 0x00}, 0), "BUILDINGBUILDING");  // code 47, then 660
  dta_cpr_words_free(&env);
  EXPECT_EQ(dta_cpr_words_array[614], nullptr);
  dta_cpr_next_word_code = 1;
}

// Every writer of the family keeps to the room its header states: a fence
// right after that room.
TEST(DtaCpr, EveryWriterKeepsToItsStatedRoom) {
  std::mt19937 rng(21);
  for (int i = 0; i < 300; ++i) {
    std::string s(1 + rng() % 120, ' ');
    for (char& c : s) c = static_cast<char>(i % 2 == 0 ? rng() % 256 : "abc 09"[rng() % 6]);
    const std::vector<u8> p = model_pack(s);
    // dta_decompress: len * 4 / 3 + 1 bytes for the 6-bit form.
    qz_test::fenced_room text(p.size() * 4 / 3 + 1);
    i16 n = 0;
    dta_decompress(p.data(), static_cast<u16>(p.size()), text.data(), &n, DTA_CPR_FORM_6BIT);
    ASSERT_EQ(std::string(text.data(), text.data() + n), s);
    // The bounded form: cap bytes, a full output refused.
    qz_test::fenced_room small(s.size() / 2);
    u32 m = 0;
    EXPECT_EQ(dta_decompress_low(p.data(), static_cast<u32>(p.size()), small.data(), static_cast<u32>(s.size() / 2), &m,
                                 DTA_CPR_FORM_6BIT),
              EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  }
  // Numbers and dates: 3 bytes a double, 2 and 3 bytes a date, L bytes a
  // decimal.
  qz_test::fenced_room three(3), two(2);
  i32 w = 0;
  EXPECT_EQ(dta_compress_float(167772.15, three.data(), &w), 2);
  const u8 date[3] = {0xB2, 0x07, 0x5A};
  EXPECT_EQ(dta_compress_date(date, two.data()), 1);
  dta_decompress_date(two.data(), three.data());
  const u8 stored[2] = {7, 9};
  qz_test::fenced_room dec(4);
  u32 m = 0;
  EXPECT_EQ(dta_decompress_dec(0xC1, 5, stored, 2, dec.data(), &m), 0);
  // Binary and bitmap images: the decompressors keep to their capacity
  // (at most 8000 bytes for binaries), a type-2 bitmap to 2048 bytes, the
  // bitmap compressor to len + 1.
  cpr_dll_init(CPR_LOAD_ZLIB);
  const std::vector<u8> zeros(8000, 0);
  std::vector<u8> image(8000);
  u16 k = 0;
  ASSERT_EQ(dta_compress_binary_normal(zeros.data(), 8000, image.data(), &k), 1);
  qz_test::fenced_room capped(8000), short_out(100);
  EXPECT_EQ(dta_decompress_binary(image.data(), k, capped.data(), 100000, &m, 1), 0);
  EXPECT_EQ(m, 8000u);
  EXPECT_NE(dta_decompress_binary_normal(image.data(), k, short_out.data(), 100, &m), 0);
  std::vector<u8> bitmap(2048, 0);
  bitmap[7] = 0x10;
  qz_test::fenced_room info(2049);
  ASSERT_EQ(dta_compress_bmj_bitmap_info(bitmap.data(), 2048, info.data(), &k), 0);
  qz_test::fenced_room back(2048);
  const u8* res = nullptr;
  ASSERT_EQ(dta_decompress_bmj_bitmap_info(info.data(), k, back.data(), 2048, &m, &res), 0);
  EXPECT_EQ(std::vector<u8>(back.data(), back.data() + 2048), bitmap);
  const u8 list[] = {0, 0, 9, 0};  // bits 0 and 9
  qz_test::fenced_room list_out(5);
  ASSERT_EQ(dta_compress_bmj_bitmap_info(list, 4, list_out.data(), &k), 0);
  ASSERT_EQ(dta_decompress_bmj_bitmap_info(list_out.data(), k, back.data(), 2048, &m, &res), 0);
  EXPECT_EQ(back.data()[0], 0x80);
  EXPECT_EQ(back.data()[1], 0x40);
  cpr_dll_deinit();
}
