// Text judged in its code page without converting it: against the mapping
// tables searched directly (every one- and two-byte code of every local
// code page, every GB18030 four-byte code of the BMP and the edges of the
// ranges around them), against a model walk over the tables on random
// text, and on the UTF-8 forms it refuses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "charset/charset.h"

namespace {
namespace cs_valid_test {

// The oracle: the code's row in the table of its code page, by binary
// search; GB18030 four-byte codes of the planes above the BMP by the
// linear rule.
bool in_table(i32 id, u32 key) {
  u32 n = 0;
  const qz_map_row* t = choose_map(id, PG_UTF8, &n);
  if (t == nullptr || n == 0) return false;
  const i32 r = bin_search2(key, t, n);
  return r >= 0 && t[r].key == key;
}

i32 valid(const std::string& s, i32 id, u64* n = nullptr) {
  return qz_text_is_valid(s.data(), s.size(), id, n);
}

std::string bytes_of(u32 key, u32 w) {
  std::string s;
  for (u32 i = w; i > 0; --i) s += static_cast<char>(key >> (8 * (i - 1)));
  return s;
}

TEST(CsValid, EveryShortCodeAsItsTableHasIt) {
  for (const i32 id : {PG_GBK, PG_BIG5, PG_EUC_KR, PG_GB18030, PG_EUC_JP, PG_ISO_8859_9, PG_KOI8R, PG_ISO_8859_11}) {
    const bool single = pg_mblen_arr[id] == 1;
    for (u32 b = 0x80; b <= 0xFF; ++b) {
      // A high byte alone: a character of a single-byte code page by its
      // table; in a multi-byte one only GBK's 0x80 (a lead byte alone is cut).
      const bool want = single ? in_table(id, b) : (id == PG_GBK && b == 0x80);
      EXPECT_EQ(valid(bytes_of(b, 1), id), want ? 1 : 0) << id << " " << b;
    }
    if (single) continue;
    for (u32 lead = 0x81; lead <= 0xFE; ++lead)
      for (u32 trail = 0x21; trail <= 0xFF; ++trail) {
        const u32 key = lead << 8 | trail;
        const std::string t = bytes_of(key, 2);
        if (encoding_mblen(id, reinterpret_cast<const u8*>(t.data()), 0) != 2) continue;
        ASSERT_EQ(valid(t, id), in_table(id, key) ? 1 : 0) << id << " " << std::hex << key;
      }
  }
}

TEST(CsValid, Gb18030FourByteCodes) {
  struct gb4 {
    u32 code;
    bool valid;
  } cases[] = {
      {0x81308130, true},                        // U+0080
      {0x8431A439, true},                        // U+FFFF, the last code of the BMP
      {0x8431A530, false},                       // between the BMP and the planes above
      {0x8F39FE39, false}, {0x90308130, true},   // U+10000
      {0xE3329A35, true},                        // U+10FFFF
      {0xE3329A36, false},                       // beyond U+10FFFF
      {0xFE39FE39, false}, {0x81308120, false},  // not of the four-byte form
      {0x8130FF30, false},
  };
  for (const gb4& c : cases) {
    EXPECT_EQ(valid(bytes_of(c.code, 4), PG_GB18030), c.valid ? 1 : 0) << std::hex << c.code;
    if (c.code < 0x84320000 && c.valid) {
      EXPECT_TRUE(in_table(PG_GB18030, c.code)) << std::hex << c.code;
    }
  }
  // Every BMP four-byte code is in the table and valid.
  u32 n = 0;
  for (u32 b1 = 0x81; b1 <= 0x84; ++b1)
    for (u32 b2 = 0x30; b2 <= 0x39; ++b2)
      for (u32 b3 = 0x81; b3 <= 0xFE; ++b3)
        for (u32 b4 = 0x30; b4 <= 0x39; ++b4) {
          const u32 key = b1 << 24 | b2 << 16 | b3 << 8 | b4;
          if (key > 0x8431A439) continue;
          ++n;
          ASSERT_EQ(valid(bytes_of(key, 4), PG_GB18030), in_table(PG_GB18030, key) ? 1 : 0) << std::hex << key;
        }
  EXPECT_EQ(n, 39420u);
}

TEST(CsValid, Utf8AndTheCodePagesWithoutTables) {
  struct u8case {
    const char* what;
    std::string text;
    u64 valid;  // bytes of the valid characters before the first that is not
  } cases[] = {
      {"ASCII and three widths", "ab\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", 11},
      {"a stray continuation byte", "ab\x80", 2},
      {"0xFF", "a\xff", 1},
      {"an over-long form", "a\xc0\xaf", 1},
      {"an over-long three-byte form", "\xe0\x80\xaf", 0},
      {"a surrogate", "ab\xed\xa0\x80", 2},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0},
      {"a cut sequence", "ab\xe4\xb8", 2},
      {"a lead followed by ASCII",
       "\xe4"
       "ab",
       0},
  };
  for (const u8case& c : cases) {
    u64 n = 99;
    EXPECT_EQ(valid(c.text, PG_UTF8, &n), c.valid == c.text.size() ? 1 : 0) << c.what;
    EXPECT_EQ(n, c.valid) << c.what;
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(valid(all, PG_ISO_8859_1), 1);
  EXPECT_EQ(valid(all, PG_SQL_ASCII), 1);
  // Cut characters, the valid prefix, empty and NULL text, other ids.
  u64 n = 99;
  EXPECT_EQ(valid("ab\x81", PG_GBK, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(valid(std::string("a\x81\x30\x81", 4), PG_GB18030, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(valid("a\x8f\xa1", PG_EUC_JP, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(qz_text_is_valid(nullptr, 5, PG_GBK, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(valid("", PG_UTF8, &n), 1);
  EXPECT_EQ(valid("abc", PG_UTF16, &n), EC_CHAR_CODE_ERROR);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(valid("abc", 0), EC_CHAR_CODE_ERROR);
}

// A model walk: widths by encoding_mblen, each character looked up in its
// table by binary search (GB18030's planes above the BMP by the linear
// rule): the byte length of the valid characters before the first that is
// not.
u64 model(const std::string& t, i32 id) {
  const auto* s = reinterpret_cast<const u8*>(t.data());
  u64 p = 0;
  while (p < t.size()) {
    if (s[p] < 0x80) {
      ++p;
      continue;
    }
    if (id == PG_GB18030 && p + 1 == t.size()) return p;  // a lead alone
    const u32 w = static_cast<u32>(encoding_mblen(id, s + p, 0));
    if (w > t.size() - p) return p;
    u32 key = 0;
    for (u32 i = 0; i < w; ++i) key = key << 8 | s[p + i];
    bool ok = w == 1 ? (pg_mblen_arr[id] == 1 ? in_table(id, key) : id == PG_GBK && key == 0x80) : in_table(id, key);
    if (!ok && id == PG_GB18030 && w == 4 && s[p + 1] >= 0x30 && s[p + 1] <= 0x39 && s[p + 2] >= 0x81 &&
        s[p + 2] <= 0xFE && s[p + 3] >= 0x30 && s[p + 3] <= 0x39) {
      const u32 cp = qz_gb18030_to_unicode(key);
      ok = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (!ok) return p;
    p += w;
  }
  return p;
}

// Random text (runs of ASCII at every alignment, high bytes, characters
// cut at the end) against the model.
TEST(CsValid, RandomTextAgreesWithTheModel) {
  std::mt19937 rng(7);
  for (const i32 id : {PG_GBK, PG_GB18030, PG_BIG5, PG_EUC_KR, PG_EUC_JP, PG_ISO_8859_11}) {
    for (int k = 0; k < 20000; ++k) {
      std::string t;
      const int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        if (rng() % 3 == 0) t += std::string(rng() % 20, 'x');
        t += static_cast<char>(0x80 + rng() % 0x80);
        if (rng() % 2 == 0) t += static_cast<char>(rng() % 0x100);
        if (id == PG_GB18030 && rng() % 4 == 0) t += static_cast<char>(0x30 + rng() % 10);
      }
      u64 got = 99;
      const u64 want = model(t, id);
      ASSERT_EQ(valid(t, id, &got), want == t.size() ? 1 : 0) << id << " " << k;
      ASSERT_EQ(got, want) << id << " " << k;
    }
  }
}

}  // namespace cs_valid_test
}  // namespace
