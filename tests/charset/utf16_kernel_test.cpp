// UTF-8 to UTF-16 with every block kernel the processor has, and with none,
// against a character-at-a-time reference: long mixed texts, bad bytes at
// every offset of a block, destinations ending at every offset.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "charset/utf16_simd.h"
#include "cs_test_util.h"

namespace {

using cstest::Out;
using std::string;

// The levels this machine runs (0: the scalar conversion alone); the cap is
// lifted again at the end.
class Levels {
 public:
  Levels() {
    for (int l = 0; l <= 2; l++)
      if (cs::u8u16_cap_level(l) == l) levels_.push_back(l);
    cs::u8u16_cap_level(2);
  }
  ~Levels() { cs::u8u16_cap_level(2); }
  const std::vector<int>& all() const { return levels_; }

 private:
  std::vector<int> levels_;
};

// One character at a time with the single-character decoder: an invalid or
// cut character is refused whatever the room, a valid one that does not fit
// stops the conversion with 101.
Out reference(const string& src, u64 room) {
  Out o{};
  string out;
  u64 p = 0;
  while (p < src.size()) {
    u32 cp, w;
    if (utf8_to_utf16_low(src.data() + p, src.size() - p, &cp, &w) != 0) {
      o.ret = -6819;
      break;
    }
    string u = cp >= 0x10000 ? cstest::units({(u16)(0xD800 | ((cp - 0x10000) >> 10)), (u16)(0xDC00 | (cp & 0x3FF))})
                             : cstest::units({(u16)cp});
    if (out.size() + u.size() > room) {
      o.ret = 101;
      break;
    }
    out += u, p += w, o.chars++;
  }
  o.bytes = out, o.used = p, o.written = out.size();
  return o;
}

// Every level gives the reference's result, and the pre-pass its count.
void check_all(const Levels& lv, const string& src, u64 room, const char* what) {
  const Out want = reference(src, room);
  for (int l : lv.all()) {
    cs::u8u16_cap_level(l);
    Out o = cstest::run(qz_LocalToUtf16, src, PG_UTF8, room);
    SCOPED_TRACE(testing::Message() << what << " level " << l << " len " << src.size() << " room " << room);
    ASSERT_EQ(o.ret, want.ret);
    ASSERT_EQ(o.used, want.used);
    ASSERT_EQ(o.chars, want.chars);
    ASSERT_EQ(o.written, want.written);
    ASSERT_EQ(o.bytes, want.bytes);
    if (room >= 2 * src.size()) {
      std::vector<char> in(src.begin(), src.end());
      u64 n = 7;
      ASSERT_EQ(qz_get_local_to_utf16_byte_num(in.data(), in.size(), PG_UTF8, &n), want.ret);
      ASSERT_EQ(n, want.written);
    }
  }
  cs::u8u16_cap_level(2);
}

// Valid UTF-8 in runs of one kind of character: ASCII, two-byte, three-byte
// (U+E000-U+FFFF for a surrogate code point, whose form is no UTF-8), and
// with four_byte, four-byte ones.
string mixed_text(std::mt19937& rng, size_t n, bool four_byte) {
  std::uniform_int_distribution<int> kind(0, four_byte ? 3 : 2), run_len(1, 40);
  std::uniform_int_distribution<u32> cp_of[4] = {std::uniform_int_distribution<u32>(1, 0x7F),
                                                 std::uniform_int_distribution<u32>(0x80, 0x7FF),
                                                 std::uniform_int_distribution<u32>(0x800, 0xFFFF),
                                                 std::uniform_int_distribution<u32>(0x10000, 0x10FFFF)};
  string s;
  while (s.size() < n) {
    int k = kind(rng);
    for (int i = run_len(rng); i > 0; i--) {
      u32 cp = cp_of[k](rng);
      if (cp >= 0xD800 && cp <= 0xDFFF) cp += 0x800;
      s += cstest::packed(qz_unicode2utf8(cp));
    }
  }
  return s;
}

TEST(Utf16Kernel, LongMixedTexts) {
  Levels lv;
  std::mt19937 rng(5);
  for (int iter = 0; iter < 300; iter++) {
    string s = mixed_text(rng, std::uniform_int_distribution<size_t>(0, 2000)(rng), iter % 3 == 0);
    check_all(lv, s, 2 * s.size() + 8, "mixed");
  }
  // Long runs of one width, each lead boundary at every place in a block.
  for (const char* ch : {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xEF\xBF\xBF", "\xED\xA0\x80", "\xE0\xA0\x80", "\xED\x9F\xBF"}) {
    for (int lead = 0; lead < 3; lead++) {
      string s(lead, 'x');
      while (s.size() < 400) s += ch;
      check_all(lv, s, 2 * s.size(), ch);
    }
  }
}

// A bad or unusual sequence put at every offset of a long valid text.
TEST(Utf16Kernel, BadBytesAtEveryOffset) {
  Levels lv;
  std::mt19937 rng(11);
  const string base = mixed_text(rng, 360, false);
  const std::vector<string> inserts = {
      "\x80",     "\xBF",         "\xC0\x80",         "\xC1\xBF",         "\xC2",
      "\xC2" "A", "\xE4\xB8",     "\xE4" "A" "A",     "\xE0\x9F\xBF",     "\xE0\xA0",     "\xED\xA0\x80", "\xED\x9F\xBF",
      "\xED\xBF\xBF", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "\xF0\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80", "\xFE", "\xFF",
      "\xF0\x9F\x98",   "\xF4\x8F\xBF",    "\xF8\x88\x80",     "\xFE\x80\x80",     string(1, '\0'),
      "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\xE4" + string(70, '\x80')};
  for (const string& bad : inserts) {
    for (size_t at = 0; at <= 200; at++) {
      string s = base.substr(0, at) + bad + base.substr(at);
      check_all(lv, s, 2 * s.size() + 8, "insert");
      // Replacing the byte there rather than adding to it.
      string r = base;
      r.replace(at, bad.size(), bad);
      check_all(lv, r, 2 * r.size() + 8, "replace");
    }
  }
}

// Destinations that end at every offset of the output, and short ones.
TEST(Utf16Kernel, DestinationEndsAtEveryOffset) {
  Levels lv;
  std::mt19937 rng(23);
  for (int iter = 0; iter < 4; iter++) {
    string s = mixed_text(rng, 300, iter % 2 == 1);
    if (iter == 2) s += "\xE4\xB8";  // a cut character at the end
    const u64 full = reference(s, UINT64_MAX).written;
    for (u64 room = 0; room <= full + 3; room++) check_all(lv, s, room, "room");
  }
}

}  // namespace
