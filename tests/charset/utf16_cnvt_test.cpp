// UTF-16 conversions: dispatch by id, surrogate pairs, odd tails, the
// arithmetic code pages, and the pre-passes against their converters.
#include <gtest/gtest.h>

#include <random>

#include "cs_test_util.h"

namespace {

using cstest::Out;
using cstest::run;
using cstest::units;
using std::string;

// Code 101 means the room ran out and -6819 a cut or invalid character; either way the output and
// the counts cover the whole characters before the stop. In the GB18030 row with room 5, A takes 2
// bytes and leaves 3 where the surrogate pair needs 4, so the result is 101 with 1 character and 1
// source byte used.
TEST(Utf16Cnvt, ToUtf16Cases) {
  // A row gives the id, the source, the room in bytes, then the expected return code, output,
  // characters and source bytes used. A literal is split in two where a letter after a \x escape
  // is itself a hex digit, because the escape would swallow it.
  const cstest::Case cases[] = {
      {PG_GB18030, "\x95\x32\x82\x36", 8, 0, units({0xD840, 0xDC00}), 1, 4},
      {PG_GB18030, "\x95\x32\x82\x36", 2, 101, "", 0, 0},
      {PG_GB18030, "A\x95\x32\x82\x36", 5, 101, units({0x41}), 1, 1},
      {PG_GB18030, "\xE3\x32\x9A\x36", 8, 0, units({0xFF1F}), 1, 4},  // beyond U+10FFFF
      {PG_GB18030, "\x84\x31\xA5\x30", 8, 0, units({0xFF1F}), 1, 4},
      {PG_GB18030, "\x81\x30\x81\x30", 8, 0, units({0x80}), 1, 4},
      {PG_GB18030, "\x80\xFF", 8, 0, units({0xFF1F, 0xFF1F}), 2, 2},
      {PG_GB18030, "A\x81\x30", 8, -6819, units({0x41}), 1, 1},
      {PG_GBK, "\x80\xD6\xD0", 8, 0, units({0x20AC, 0x4E2D}), 2, 3},
      {PG_GBK, "\xFF", 8, 0, units({0xFF1F}), 1, 1},
      {PG_EUC_KR, "\x80\xFF\xFF", 8, 0, units({'?', '?', '?'}), 3, 3},
      {PG_ISO_8859_9, "\xD0", 8, 0, units({0x011E}), 1, 1},
      {PG_UTF8, "\xF0\x9F\x98\x80", 8, 0, units({0xD83D, 0xDE00}), 1, 4},
      {PG_UTF8, "\xF0\x9F\x98\x80", 3, 101, "", 0, 0},
      {PG_UTF8, "\xC0\x80", 8, -6819, "", 0, 0},
      {PG_UTF8, "a\xE0\x9F\x80", 8, -6819, units({'a'}), 1, 1},
      {PG_UTF8, "\xF0\x8F\xBF\xBF", 8, -6819, "", 0, 0},
      {PG_UTF8, "\xF4\x90\x80\x80", 8, -6819, "", 0, 0},  // beyond U+10FFFF
      {PG_UTF8, "\xF8\x88\x80\x80\x80", 8, -6819, "", 0, 0},
      {PG_UTF8, "\xE4\xB8", 8, -6819, "", 0, 0},
      // The three-byte form of a surrogate is no UTF-8, as on the UTF-8 path.
      {PG_UTF8, "\xED\xA0\x80", 8, -6819, "", 0, 0},
      {PG_UTF8, "x\xED\xBF\xBFy", 8, -6819, units({'x'}), 1, 1},
      {PG_SQL_ASCII, "x\xED\xA0\x80y", 8, -6819, units({'x'}), 1, 1},
      {PG_UTF8, "abc", 5, 101, units({'a', 'b'}), 2, 2},
      {PG_ISO_8859_1, "abc", 6, 0, units({'a', 'b', 'c'}), 3, 3},
      {PG_ISO_8859_1, "\xE9\xFF", 3, 101, units({0xE9}), 1, 1},
      {PG_ISO_8859_11, "\xA1", 8, 0, units({0x0E01}), 1, 1},
      {PG_ISO_8859_11, "A\xDB", 8, 0, units({'A', '?'}), 2, 2},  // read as on the UTF-8 path
      {PG_ISO_8859_11, "\x80\x85\xA0", 8, 0, units({0x20AC, 0x2026, 0xA0}), 3, 3},
      // The pages without a UTF-16 table go through their UTF-8 conversion.
      {PG_BIG5, "A\xA4\xA4", 8, 0, units({0x41, 0x4E2D}), 2, 3},
      {PG_BIG5, "A\xA4\xA4", 3, 101, units({0x41}), 1, 1},
      {PG_BIG5, "A\xA4", 8, -6819, units({0x41}), 1, 1},
      // One Big5 code of a letter and a combining mark: one character, never
      // split by the room.
      {PG_BIG5, "\x88\xA3", 3, 101, "", 0, 0},
      {PG_BIG5, "\x88\xA3", 4, 0, units({0xEA, 0x304}), 1, 2},
      {PG_BIG5, "a\x88\xA3" "b", 5, 101, units({'a'}), 1, 1},
      {PG_BIG5, "a\x88\xA3" "b", 8, 0, units({'a', 0xEA, 0x304, 'b'}), 3, 4},
      // A room exactly full before a character cut by the end: the cut is
      // what stops the text.
      {PG_GBK, "Aa i\xC8\xD5\x81", 10, -6819, units({'A', 'a', ' ', 'i', 0x65E5}), 5, 6},
      {PG_UTF8, "a\xC3", 2, -6819, units({'a'}), 1, 1},
      {PG_EUC_JP, "a\x8F\xA2", 2, -6819, units({'a'}), 1, 1},
      {PG_EUC_JP, "\xC3\xE6\x8F\xA2\xC2", 8, 0, units({0x4E2D, 0xA1}), 2, 5},
      {PG_KOI8R, "\xF6", 8, 0, units({0x0416}), 1, 1},
      {PG_SQL_ASCII, "a\xE4\xB8\xAD", 8, 0, units({'a', 0x4E2D}), 2, 4},
      {PG_SQL_ASCII, "a\xFF" "b", 8, -6819, units({'a'}), 1, 1},
  };
  for (const cstest::Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " " << testing::PrintToString(c.src) << " room " << c.room);
    cstest::expect_out(run(qz_LocalToUtf16, c.src, c.id, c.room), c.want);
  }
}

// The source is counted in bytes, so a surrogate pair uses 4 and is still one character. The
// effect of a lone surrogate depends on the id: GB18030 fails with -6819 on a high one without its
// low one but replaces a lone low one, the GBK and EUC-KR rows write their replacement mark, and
// UTF-8 writes EF BF BD. A single byte left at the end is half a unit and gives -6819.
TEST(Utf16Cnvt, FromUtf16Cases) {
  // Expected outputs with a zero byte are built with an explicit length, as in string("AB\0CDEF",
  // 7); from the bare literal the string would end at the zero and lose the rest.
  const cstest::Case cases[] = {
      {PG_GB18030, units({0xD840, 0xDC00}), 8, 0, "\x95\x32\x82\x36", 1, 4},
      {PG_GB18030, units({0xD840}), 8, -6819, "", 0, 0},
      {PG_GB18030, units({0xD840, 0x41}), 8, -6819, "", 0, 0},
      {PG_GB18030, units({0xDC00}), 8, 0, "\xA3\xBF", 1, 2},
      {PG_GB18030, units({0xD83D, 0xDE00}), 8, 0, "\x94\x39\xFC\x36", 1, 4},
      {PG_GB18030, units({0xD83D, 0xDE00}), 3, 101, "", 0, 0},
      {PG_GB18030, units({0x80}), 8, 0, "\x81\x30\x81\x30", 1, 2},
      // A pair is one character, which GBK lacks.
      {PG_GBK, units({0xD83D, 0xDE00}), 8, 0, "\xA3\xBF", 1, 4},
      {PG_GBK, units({0xD83D, 0xDE00}), 1, 101, "", 0, 0},
      {PG_ISO_8859_9, units({0x41, 0xD83D, 0xDE00, 0x42}), 8, 0, "A?B", 3, 8},
      {PG_EUC_KR, units({0xD83D, 0xDE00}), 8, 0, "?", 1, 4},
      {PG_ISO_8859_11, units({0xD83D, 0xDE00}), 8, 0, "?", 1, 4},
      {PG_BIG5, units({0xD83D, 0xDE00}), 8, 0, "?", 1, 4},
      // A lone surrogate is one character no code page has.
      {PG_GBK, units({0xD800, 0x41}), 8, 0, "\xA3\xBF" "A", 2, 4},
      {PG_EUC_KR, units({0xDC00}), 8, 0, "?", 1, 2},
      // The unit 0 is a character, written as the byte 0.
      {PG_GBK, units({0x0000, 0x41}), 8, 0, string("\0A", 2), 2, 4},
      {PG_GBK, units({0x41, 0x42, 0x0000, 0x43, 0x44, 0x45, 0x46}), 8, 0, string("AB\0CDEF", 7), 7, 14},
      {PG_ISO_8859_9, units({0x41, 0x0000, 0x42}), 8, 0, string("A\0B", 3), 3, 6},
      {PG_EUC_KR, units({0x41, 0x0000, 0x42}), 8, 0, string("A\0B", 3), 3, 6},
      {PG_GB18030, units({0x41, 0x0000, 0x42}), 8, 0, string("A\0B", 3), 3, 6},
      {PG_ISO_8859_11, units({0x41, 0x0000, 0x42}), 8, 0, string("A\0B", 3), 3, 6},
      {PG_GBK, units({0x41, 0x0000}), 1, 101, "A", 1, 2},
      {PG_GBK, units({0x20AC, 0x4E2D}), 8, 0, "\x80\xD6\xD0", 2, 4},
      {PG_EUC_KR, units({0x20AC}), 8, 0, "\xA2\xE6", 1, 2},
      {PG_ISO_8859_9, units({0x4E2D}), 8, 0, "?", 1, 2},
      {PG_GBK, "A", 8, -6819, "", 0, 0},
      {PG_GBK, units({0x41}) + "B", 8, -6819, "A", 1, 2},
      {PG_GBK, units({0x4E2D, 0x41}), 2, 101, "\xD6\xD0", 1, 2},
      {PG_UTF8, units({0xD83D, 0xDE00}), 8, 0, "\xF0\x9F\x98\x80", 1, 4},
      {PG_UTF8, units({0xD83D, 0xDE00}), 3, 101, "", 0, 0},
      // A lone surrogate becomes U+FFFD: valid UTF-8 holds no surrogate.
      {PG_UTF8, units({0xD83D, 0x41}), 8, 0, "\xEF\xBF\xBD" "A", 2, 4},
      {PG_UTF8, units({0xDE00, 0xD83D}), 8, 0, "\xEF\xBF\xBD\xEF\xBF\xBD", 2, 4},
      {PG_UTF8, units({0x41, 0x4E2D}) + "x", 8, -6819, "A\xE4\xB8\xAD", 2, 4},
      {PG_UTF8, "x", 8, -6819, "", 0, 0},
      {PG_UTF8, units({0x41, 0x42}), 1, 101, "A", 1, 2},
      {PG_UTF8, units({0x0000}), 8, 0, string(1, '\0'), 1, 2},
      {PG_ISO_8859_1, units({0xE9}), 8, 0, "\xE9", 1, 2},
      {PG_ISO_8859_1, units({0x41, 0x100, 0x42}), 8, 0, "A?B", 3, 6},  // as on the UTF-8 path
      {PG_ISO_8859_1, units({0xD83D, 0xDE00, 0x42}), 8, 0, "?B", 2, 6},
      {PG_ISO_8859_11, units({0x0E01, 0x0E5B}), 8, 0, "\xA1\xFB", 2, 4},
      {PG_ISO_8859_11, units({0x0E3B}), 8, 0, "?", 1, 2},
      {PG_ISO_8859_11, units({0x20AC, 0x2014}), 8, 0, "\x80\x97", 2, 4},
      {PG_BIG5, units({0x41, 0x4E2D}), 8, 0, "A\xA4\xA4", 2, 4},
      {PG_BIG5, units({0x41, 0x4E2D}), 2, 101, "A", 1, 2},
      {PG_BIG5, units({0x41}) + "B", 8, -6819, "A", 1, 2},
      {PG_EUC_JP, units({0x4E2D, 0xA1}), 8, 0, "\xC3\xE6\x8F\xA2\xC2", 2, 4},
      {PG_KOI8R, units({0x0416, 0x4E2D}), 8, 0, "\xF6?", 2, 4},
      // SQL_ASCII takes the UTF-8 bytes as they are.
      {PG_SQL_ASCII, units({0x41, 0xE9}), 8, 0, "A\xC3\xA9", 2, 4},
      {PG_SQL_ASCII, units({0x41, 0xE9}), 2, 101, "A", 1, 2},
  };
  for (const cstest::Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " " << testing::PrintToString(c.src) << " room " << c.room);
    cstest::expect_out(run(qz_Utf16ToLocal, c.src, c.id, c.room), c.want);
  }
}

// An id without a UTF-16 conversion gives -2011 from the converters and the pre-passes alike, and
// the outputs keep their starting value. That value is 7 and not 0, so that a function which
// zeroes them is noticed.
TEST(Utf16Cnvt, UnsupportedIdsAndPrePasses) {
  for (i32 id : {0, 12, 13}) {
    u64 c = 7, u = 7, w = 7, bytes = 7;
    char d[8];
    EXPECT_EQ(qz_LocalToUtf16("ab", 2, id, d, 8, &c, &u, &w), -2011) << id;
    EXPECT_EQ(qz_Utf16ToLocal("ab", 2, id, d, 8, &c, &u, &w), -2011) << id;
    EXPECT_EQ(c + u + w, 21u);
    EXPECT_EQ(qz_get_local_to_utf16_byte_num("ab", 2, id, &bytes), -2011);
    EXPECT_EQ(qz_get_utf16_to_local_byte_num("ab", 2, id, &bytes), -2011);
    EXPECT_EQ(bytes, 7u);
  }
  u64 bytes = 0;
  EXPECT_EQ(qz_get_local_to_utf16_byte_num("A\xA1", 2, PG_ISO_8859_11, &bytes), 0);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(qz_get_local_to_utf16_byte_num("abc", 3, PG_ISO_8859_1, &bytes), 0);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(qz_get_local_to_utf16_byte_num("\xF0\x9F\x98\x80" "a", 5, PG_UTF8, &bytes), 0);
  EXPECT_EQ(bytes, 6u);
  // A null source counts as empty even with length 4. The count still holds 6 from the call
  // before, so the 0 shows that it is written.
  EXPECT_EQ(qz_get_local_to_utf16_byte_num(nullptr, 4, PG_UTF8, &bytes), 0);
  EXPECT_EQ(bytes, 0u);
  string s = units({0x41, 0xD840});
  // A high surrogate at the very end is a cut pair: the pre-pass returns the error and still
  // reports the 1 byte that 0x41 takes.
  EXPECT_EQ(qz_get_utf16_to_local_byte_num(s.data(), s.size(), PG_GB18030, &bytes), -6819);
  EXPECT_EQ(bytes, 1u);
  s = units({0xD83D, 0xDE00, 0xE9});
  EXPECT_EQ(qz_get_utf16_to_local_byte_num(s.data(), s.size(), PG_UTF8, &bytes), 0);
  EXPECT_EQ(bytes, 6u);
}

TEST(Utf16Cnvt, LowLevelHelpers) {
  u32 cp = 0, w = 0;
  EXPECT_EQ(utf8_to_utf16_low("\xE4\xB8\xAD", 3, &cp, &w), 0);
  EXPECT_EQ(cp, 0x4E2Du);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(utf8_to_utf16_low("\xFE", 1, &cp, &w), -6819);
  EXPECT_EQ(utf8_to_utf16_low("\x9F", 1, &cp, &w), -6819);
  char buf[8];
  u32 need = 0;
  // The encoder goes past Unicode to the old long forms: 0x4000000 is 2 to the 26th, just too
  // large for the 26 bits of a five-byte sequence, so it needs 6. The needed size is reported
  // although the room of 5 is too small.
  EXPECT_EQ(utf16_to_utf8_low(0x4000000, buf, 5, &need), 101);
  EXPECT_EQ(need, 6u);
  EXPECT_EQ(utf16_to_utf8_low(0x4E2D, buf, 3, &need), 0);
  EXPECT_EQ(string(buf, 3), "\xE4\xB8\xAD");
  // The payload bits of F0 9F 98 80 are 0, 1F, 18 and 0; shifted left by 18, 12, 6 and 0 they add
  // up to 0x1F000 + 0x600 = 0x1F600.
  EXPECT_EQ(utf8_to_unicode_value(0xF09F9880), 0x1F600u);
  EXPECT_EQ(utf8_to_unicode_value(0xE4B8AD), 0x4E2Du);
  EXPECT_EQ(utf8_to_unicode_value(0xC3A9), 0xE9u);
  EXPECT_EQ(utf8_to_unicode_value(0x41), 0x41u);
}

// There is one value per character and no surrogate pairs: F0 9F 98 80 is the single value
// 0x1F600. The mark for an unreadable character depends on the id: U+FFFD for UTF-8, U+FF1F for
// GBK and GB18030, a question mark for EUC-KR. After 81 in GBK the byte 30 is no trail byte, so it
// stays a character of its own. A cut character ends with -6819 and keeps the values before it.
TEST(Utf16Cnvt, CharUnicodeValues) {
  struct Case {
    i32 id;
    string src;
    i32 ret;
    std::vector<i32> vals;
  } cases[] = {
      {PG_UTF8, "a\xC3\xA9\xF0\x9F\x98\x80\x9F", 0, {'a', 0xE9, 0x1F600, 0xFFFD}},
      {PG_UTF8, "a\xE4\xB8", -6819, {'a'}},
      {PG_GB18030, "\x80\xD6\xD0\x95\x32\x82\x36\x81\x30\x81\x30\xFF", 0, {0xFF1F, 0x4E2D, 0x20000, 0x80, 0xFF1F}},
      {PG_GB18030, "a\x81\x30\x81", -6819, {'a'}},
      {PG_GB18030, "a\x81", -6819, {'a'}},
      {PG_GBK, "\x80\xD6\xD0\x81\x30", 0, {0x20AC, 0x4E2D, 0xFF1F, '0'}},
      {PG_EUC_KR, "\xB0\xA1\x81\x30", 0, {0xAC00, '?', '0'}},
      {PG_EUC_KR, "\xB0", -6819, {}},
  };
  for (const Case& c : cases) {
    std::vector<i32> vals(c.src.size() + 1, -1);
    u64 n = 99;
    EXPECT_EQ(qz_get_char_unicode_vals(c.src.data(), c.src.size(), c.id, vals.data(), &n), c.ret);
    // Cutting the vector to the reported count lets one comparison check count and values, also on
    // failure: the lone B0 of EUC-KR expects n to be set to 0.
    vals.resize(n);
    EXPECT_EQ(vals, c.vals) << c.id << " " << testing::PrintToString(c.src);
  }
}

// Builds n units, at times with one odd byte more, in runs of 1 to 12 of one kind: ASCII for kinds
// 0 to 3, any unit for 4 to 7, a surrogate for 8 and 9. High and low surrogates are drawn alike,
// so pairs, lone halves and reversed pairs can all occur.
string random_units(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> kind(0, 9), any(0, 0xFFFF), byte(0, 0x7F);
  std::string s;
  int k = 0, run = 0;
  while (s.size() < 2 * n) {
    if (run-- <= 0) k = kind(rng), run = byte(rng) % 12;
    u16 u = k < 4 ? (u16)byte(rng) : k < 8 ? (u16)any(rng) : (u16)(0xD800 + any(rng) % 0x800);
    s.append(reinterpret_cast<const char*>(&u), 2);
  }
  if (kind(rng) == 0) s.push_back('x');
  return s;
}

string random_local(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
  string s;
  while (s.size() < n) s.push_back((char)(kind(rng) == 0 ? byte(rng) & 0x7F : byte(rng)));
  return s;
}

TEST(Utf16Cnvt, PrePassEqualsConverterRandomized) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> len(0, 90);
  for (i32 id : {PG_UTF8, PG_GBK, PG_BIG5, PG_ISO_8859_9, PG_EUC_JP, PG_EUC_KR, PG_KOI8R, PG_ISO_8859_1, PG_SQL_ASCII,
                 PG_GB18030, PG_ISO_8859_11}) {
    for (int iter = 0; iter < 500; iter++) {
      string local = random_local(rng, len(rng));
      // Random bytes would soon hit an invalid sequence, and the conversion from UTF-8 stops at
      // the first one, so this text is built from encoded code points instead.
      if (id == PG_UTF8) {
        local.clear();
        std::uniform_int_distribution<u32> cp_of_kind[3] = {std::uniform_int_distribution<u32>(1, 0x7F),
                                                            std::uniform_int_distribution<u32>(0x80, 0xFFFF),
                                                            std::uniform_int_distribution<u32>(1, 0x10FFFF)};
        for (int i = len(rng), k = 0; i > 0; i--) {
          // The kind changes when i is a multiple of 7, so widths come in runs of seven after a
          // first stretch of ASCII: with 20 characters, i = 20 to 15 are ASCII and i = 14 draws
          // the next kind.
          if (i % 7 == 0) k = len(rng) % 3;
          local += cstest::packed(qz_unicode2utf8(cp_of_kind[k](rng)));
        }
        if (len(rng) < 5) local += "\xC3";
      }
      string wide = random_units(rng, len(rng));
      u64 cnt = 0;
      Out a = run(qz_LocalToUtf16, local, id, 4 * local.size() + 8);
      ASSERT_EQ(qz_get_local_to_utf16_byte_num(local.data(), local.size(), id, &cnt), a.ret) << id;
      ASSERT_EQ(cnt, a.written) << id << " " << testing::PrintToString(local);
      Out b = run(qz_Utf16ToLocal, wide, id, 4 * wide.size() + 8);
      ASSERT_EQ(qz_get_utf16_to_local_byte_num(wide.data(), wide.size(), id, &cnt), b.ret) << id;
      ASSERT_EQ(cnt, b.written) << id;
      // A small destination gives a prefix of whole characters.
      if (a.ret == 0)
        cstest::expect_prefix(qz_LocalToUtf16, local, id, a, std::uniform_int_distribution<u64>(0, a.written)(rng));
      // A conversion is repeated with less room if it ran to its end; in a failing text the room
      // and the bad character would compete for the return code. The drawn room may also equal the
      // full size.
      if (b.ret == 0)
        cstest::expect_prefix(qz_Utf16ToLocal, wide, id, b, std::uniform_int_distribution<u64>(0, b.written)(rng));
    }
  }
}

// Long texts of every code page to UTF-16 and back, as their UTF-8 paths
// convert them: characters of every width at every offset of a few hundred
// bytes, with exact and one-short rooms and the pre-passes.
TEST(Utf16Cnvt, LongTextsAsTheUtf8PathConvertsThem) {
  // Valid text: a multi-byte character after k ASCII bytes, k around the
  // few hundred bytes where a conversion may work in pieces.
  for (u32 k = 500; k <= 1030; k += k < 520 || (k >= 1016 && k < 1030) ? 1 : 7) {
    // k runs by ones from 500 to 520 and from 1017 to 1030, and by sevens between. The z after the
    // character shows that the conversion goes on behind it.
    for (const auto& [id, ch] : std::vector<std::pair<i32, string>>{
             {PG_SQL_ASCII, "\xC3\xA9"},    {PG_SQL_ASCII, "\xF0\x9F\x98\x80"}, {PG_UTF8, "\xE4\xB8\xAD"},
             {PG_BIG5, "\x88\xA3"},         {PG_BIG5, "\xA4\xA4"},            {PG_EUC_JP, "\x8F\xA2\xC2"},
             {PG_KOI8R, "\xF6"},             {PG_GB18030, "\x95\x32\x82\x36"}, {PG_GBK, "\xD6\xD0"}}) {
      string s = string(k, 'a') + ch + "z";
      SCOPED_TRACE(testing::Message() << "id " << id << " k " << k);
      Out w = run(qz_LocalToUtf16, s, id, 4 * s.size());
      ASSERT_EQ(w.ret, 0);
      ASSERT_EQ(w.used, s.size());
      // The count is the k letters, the character and the z. It holds for Big5 88 A3 too, which
      // becomes two units but is one character.
      ASSERT_EQ(w.chars, k + 2);
      ASSERT_NO_FATAL_FAILURE(cstest::expect_exact_rooms(qz_LocalToUtf16, s, id, w));
      Out back = run(qz_Utf16ToLocal, w.bytes, id, 4 * s.size());
      ASSERT_EQ(back.ret, 0);
      ASSERT_EQ(back.chars, w.chars);
      // The way back has to restore the bytes exactly. For Big5 88 A3 that means joining the units
      // 0xEA and 0x304 into one two-byte code again.
      ASSERT_EQ(back.bytes, s);
      ASSERT_NO_FATAL_FAILURE(cstest::expect_exact_rooms(qz_Utf16ToLocal, w.bytes, id, back));
    }
  }
  // Random text: the UTF-8 path as the oracle.
  std::mt19937 rng(1676);
  std::uniform_int_distribution<int> len(300, 1500);
  // SQL_ASCII could not be compared this way: its UTF-8 path copies a byte such as FF unchanged,
  // while the way to UTF-16 refuses it with -6819.
  for (i32 id : {PG_BIG5, PG_EUC_JP, PG_KOI8R, PG_GBK, PG_EUC_KR, PG_GB18030, PG_ISO_8859_11}) {
    for (int iter = 0; iter < 40; iter++) {
      const string s = random_local(rng, len(rng));
      SCOPED_TRACE(testing::Message() << "id " << id << " " << testing::PrintToString(s));
      const Out u = run(qz_LocalToUtf, s, id, 4 * s.size());
      const Out w = run(qz_LocalToUtf16, s, id, 4 * s.size());
      ASSERT_EQ(w.ret, u.ret);
      ASSERT_EQ(w.used, u.used);
      ASSERT_EQ(w.chars, u.chars);
      // The expected units are made in two steps, local to UTF-8 and that to UTF-16. If s ends in
      // a cut character, both ways stop before it, so the outputs still compare.
      ASSERT_EQ(w.bytes, run(qz_LocalToUtf16, u.bytes, PG_UTF8, 4 * s.size()).bytes);
      ASSERT_NO_FATAL_FAILURE(cstest::expect_exact_rooms(qz_LocalToUtf16, s, id, w));
      const Out back = run(qz_Utf16ToLocal, w.bytes, id, 4 * s.size());
      // Junk bytes have become replacement marks, so the result need not equal s; the way back
      // from UTF-8 supplies the expected bytes instead.
      ASSERT_EQ(back.bytes, run(qz_UtfToLocal, u.bytes, id, 4 * s.size()).bytes);
      ASSERT_NO_FATAL_FAILURE(cstest::expect_exact_rooms(qz_Utf16ToLocal, w.bytes, id, back));
    }
  }
}

// Every Unicode scalar value survives UTF-8 -> UTF-16 -> UTF-8.
TEST(Utf16Cnvt, AllScalarValuesRoundTrip) {
  string u8;
  for (u32 cp = 1; cp <= 0x10FFFF; cp++)
    if (cp < 0xD800 || cp > 0xDFFF) u8 += cstest::packed(qz_unicode2utf8(cp));
  // ASCII grows the most, from one byte to two, so twice the size holds the whole text; back gets
  // exactly the source size, without a byte to spare.
  std::vector<char> w(u8.size() * 2), back(u8.size());
  u64 c, u, n, n2;
  ASSERT_EQ(qz_LocalToUtf16(u8.data(), u8.size(), PG_UTF8, w.data(), w.size(), &c, &u, &n), 0);
  // These are the 0x10FFFF values from 1 up, less the 0x800 surrogates: 1112063 characters.
  EXPECT_EQ(c, 0x10FFFFu - 0x800u);
  // The length passed is n and not w.size(): the rest of w is zeros, and a zero unit would be
  // converted as a character.
  ASSERT_EQ(qz_Utf16ToLocal(w.data(), n, PG_UTF8, back.data(), back.size(), &c, &u, &n2), 0);
  ASSERT_EQ(n2, u8.size());
  EXPECT_EQ(memcmp(back.data(), u8.data(), n2), 0);
  // The system converter agrees on the UTF-16 form.
  string sample = u8.substr(u8.size() - 4000);
  // The sample is the last 1000 characters, each four bytes long, so its start falls between
  // characters. Their surrogate pairs take 4000 bytes, well inside 20000.
  std::vector<char> out(20000);
  size_t il = sample.size(), ol = out.size();
  char* ip = sample.data();
  char* op = out.data();
  // Naming the byte order keeps iconv from writing a byte order mark first, which would shift the
  // comparison by two bytes.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
  iconv_close(cd);
  std::vector<char> mine(20000);
  ASSERT_EQ(qz_LocalToUtf16(sample.data(), sample.size(), PG_UTF8, mine.data(), mine.size(), &c, &u, &n), 0);
  ASSERT_EQ(n, (u64)(op - out.data()));
  EXPECT_EQ(memcmp(mine.data(), out.data(), n), 0);
}

}  // namespace
