// Local text to and from UTF-8: results, counts, replacements and the
// agreement of every pre-pass with its converter.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "cs_test_util.h"

namespace {

using cstest::Out;
using cstest::run;
using std::string;

// GBK and GB18030 replace what they cannot convert with EF BC 9F (U+FF1F), the other pages with a
// replacement in these rows use a question mark, and SQL_ASCII bytes are copied. A cut character
// is not replaced: it ends the conversion with -6819, and the counts stop before it.
TEST(Utf8Cnvt, LocalToUtf8Cases) {
  // The room is in bytes and is filled with whole characters. In the GBK row "A\xD6\xD0" with room
  // 3, A takes 1 and leaves 2, one short of the three bytes of U+4E2D, so the result is 101 with 1
  // character and 1 source byte used.
  const cstest::Case cases[] = {
      {PG_GBK, "\x80", 8, 0, "\xE2\x82\xAC", 1, 1},
      {PG_GB18030, "\x80", 8, 0, "\xEF\xBC\x9F", 1, 1},  // not a character of GB18030
      {PG_GBK, "\xFF", 8, 0, "\xEF\xBC\x9F", 1, 1},
      {PG_GB18030, "\xFF", 8, 0, "\xEF\xBC\x9F", 1, 1},
      {PG_GB18030, "\x90\x30\x81\x30", 8, 0, "\xF0\x90\x80\x80", 1, 4},
      {PG_GB18030, "\xE3\x32\x9A\x36", 8, 0, "\xEF\xBC\x9F", 1, 4},
      {PG_GB18030, "\x84\x31\xA5\x30", 8, 0, "\xEF\xBC\x9F", 1, 4},
      {PG_GB18030, "\x81\x30\x81\x30", 8, 0, "\xC2\x80", 1, 4},
      {PG_GB18030, "\xA6\xD9", 8, 0, "\xEF\xB8\x90", 1, 2},       // 2022: U+FE10
      {PG_GB18030, "\x84\x31\x82\x36", 8, 0, "\xEE\x9E\x8D", 1, 4},  // 2022: U+E78D
      {PG_GB18030, "\xFE\x51", 8, 0, "\xEE\xA0\x96", 1, 2},       // U+E816
      {PG_KOI8R, "\x80", 8, 0, "\xE2\x94\x80", 1, 1},
      {PG_ISO_8859_11, "\xFC", 8, 0, "?", 1, 1},
      {PG_ISO_8859_11, "\xA1", 8, 0, "\xE0\xB8\x81", 1, 1},
      {PG_EUC_KR, "\x80", 8, 0, "?", 1, 1},
      {PG_EUC_JP, "\x80", 8, 0, "?", 1, 1},
      {PG_SQL_ASCII, "\xC3\xFF", 8, 0, "\xC3\xFF", 2, 2},
      {PG_BIG5, "\x80\x40", 8, 0, "?@", 2, 2},
      {PG_BIG5, "\x88\x62", 8, 0, "\xC3\x8A\xCC\x84", 1, 2},  // a letter with a combining mark
      {PG_GBK, "\x81\x30", 8, 0, "\xEF\xBC\x9F" "0", 2, 2},  // 0x30 is no trail byte
      {PG_EUC_KR, "\xFF\xFF", 8, 0, "??", 2, 2},
      {PG_GBK, "\xD6\xD0", 2, 101, "", 0, 0},
      {PG_GBK, "\xD6\xD0", 3, 0, "\xE4\xB8\xAD", 1, 2},
      {PG_GBK, "AB", 1, 101, "A", 1, 1},
      {PG_GBK, "A\xD6\xD0", 3, 101, "A", 1, 1},
      {PG_GBK, "A\xB0", 8, -6819, "A", 1, 1},
      {PG_GB18030, "A\x81\x30\x81", 8, -6819, "A", 1, 1},
      {PG_ISO_8859_1, "\xE9", 1, 101, "", 0, 0},
      {PG_ISO_8859_1, "\xE9", 2, 0, "\xC3\xA9", 1, 1},
      {PG_ISO_8859_1, "a\xFF", 8, 0, "a\xC3\xBF", 2, 2},
      {PG_UTF8, "a\xE4\xB8\xAD", 8, 0, "a\xE4\xB8\xAD", 2, 4},
      {PG_UTF8, "a\xE4\xB8", 8, -6819, "a", 1, 1},
      {PG_UTF8, "\xE3\x01", 8, 0, "\xE3\x01", 2, 2},  // copied by the UTF-8 reader's sequences
      {PG_UTF8, "\xE3\x01", 0, 101, "", 0, 0},
  };
  for (const cstest::Case& c : cases) {
    Out o = run(qz_LocalToUtf, c.src, c.id, c.room);
    SCOPED_TRACE(testing::Message() << "id " << c.id << " room " << c.room);
    cstest::expect_out(o, c.want);
    // The lenient form differs only for a cut character.
    Out l = run(qz_LocalToUtf_ex, c.src, c.id, c.room);
    // Code -6819 turns into 0 here, while 101 stays. For "A\xB0" both forms write A and report 1
    // byte used, so it is the used count that tells a lenient caller that a byte is left over.
    EXPECT_EQ(l.ret, c.want.ret == -6819 ? 0 : c.want.ret);
    EXPECT_EQ(l.bytes, o.bytes);
    EXPECT_EQ(l.used, o.used);
  }
}

// A valid character that the code page lacks gives one replacement for all its bytes, while an
// invalid sequence is replaced byte by byte: F4 90 80 80 gives four marks in GB18030. A byte that
// cannot continue a sequence is read again by itself, so E4 41 41 gives one mark and then AA.
TEST(Utf8Cnvt, Utf8ToLocalCases) {
  // One x, these 28 bytes and the cut F0 9F 98 make up the 32 bytes of the Big5 row, of which 29
  // are used and 8 bytes are written.
  string emoji7;  // seven U+1F600, which Big5 lacks
  for (int i = 0; i < 7; i++) emoji7 += "\xF0\x9F\x98\x80";
  const cstest::Case cases[] = {
      {PG_GBK, "\xF0\x9F\x98\x80", 8, 0, "\xA3\xBF", 1, 4},
      {PG_GB18030, "\xF0\x9F\x98\x80", 8, 0, "\x94\x39\xFC\x36", 1, 4},
      {PG_GB18030, "\xF0\x90\x80\x80", 8, 0, "\x90\x30\x81\x30", 1, 4},
      {PG_GB18030, "\xF4\x90\x80\x80", 8, 0, "\xA3\xBF\xA3\xBF\xA3\xBF\xA3\xBF", 4, 4},  // beyond U+10FFFF
      {PG_GB18030, "\xF7\xBF\xBF\xBF", 16, 0, "\xA3\xBF\xA3\xBF\xA3\xBF\xA3\xBF", 4, 4},
      {PG_GB18030, "\xC2\x80", 8, 0, "\x81\x30\x81\x30", 1, 2},
      {PG_GB18030, "\xEF\xB8\x90", 8, 0, "\xA6\xD9", 1, 3},
      {PG_GBK, "\xE2\x82\xAC", 8, 0, "\x80", 1, 3},
      {PG_GBK, "\x80\x9F", 8, 0, "\xA3\xBF\xA3\xBF", 2, 2},
      {PG_GBK, "\xF8\xFF", 8, 0, "\xA3\xBF\xA3\xBF", 2, 2},
      {PG_GBK, string("\xC3\x00", 2), 8, 0, string("\xA3\xBF\x00", 3), 2, 2},
      {PG_GBK, "\xE4\x41\x41", 8, 0, "\xA3\xBF" "AA", 3, 3},  // A cannot continue E4
      {PG_EUC_KR, "\xE4\xB8\xAD", 8, 0, "\xF1\xE9", 1, 3},
      {PG_KOI8R, "\xE4\xB8\xAD", 8, 0, "?", 1, 3},
      // 32 bytes, the least the hot loop takes: one byte of output for every
      // four, so the bytes stored past "x" are all written over (no byte
      // past the output changes).
      {PG_BIG5, "x" + emoji7 + "\xF0\x9F\x98", 64, -6819, "x???????", 8, 29},
      // SQL_ASCII takes UTF-8 bytes as they are, by its sequences: a
      // character or an invalid sequence is never split by the room.
      {PG_SQL_ASCII, "\xC3\xA9", 8, 0, "\xC3\xA9", 1, 2},
      {PG_SQL_ASCII, "a\xE4\xB8\xAD\xED\xA0\x80\xFF", 16, 0, "a\xE4\xB8\xAD\xED\xA0\x80\xFF", 6, 8},
      {PG_SQL_ASCII, "a\xE4\xB8\xAD", 3, 101, "a", 1, 1},
      {PG_SQL_ASCII, "a\xF0\x9F\x98", 8, -6819, "a", 1, 1},
      {PG_GBK, "\xC3", 8, -6819, "", 0, 0},
      {PG_GBK, "a\xE4\xB8\xAD", 2, 101, "a", 1, 1},
      {PG_GBK, "a\xE4\xB8\xAD", 3, 0, "a\xD6\xD0", 2, 4},
      {PG_GBK, "ab", 1, 101, "a", 1, 1},
      {PG_ISO_8859_1, "\xE2\x82\xAC", 8, 0, "?", 1, 3},
      {PG_ISO_8859_1, "\xC4\x80", 8, 0, "?", 1, 2},  // U+0100, not a NUL
      {PG_ISO_8859_1, "\xC3\xA9z", 8, 0, "\xE9z", 2, 3},
      {PG_ISO_8859_1, "ab", 1, 101, "a", 1, 1},
  };
  for (const cstest::Case& c : cases) {
    Out o = run(qz_UtfToLocal, c.src, c.id, c.room);
    SCOPED_TRACE(testing::Message() << "id " << c.id << " room " << c.room);
    cstest::expect_out(o, c.want);
    Out l = run(qz_UtfToLocal_ex, c.src, c.id, c.room);
    // ISO 8859-1 is an exception to this rule, since a cut lead fails in its lenient form too. No
    // row here has that case; Latin1CutLeadAndIdsWithoutConversion covers it.
    EXPECT_EQ(l.ret, c.want.ret == -6819 ? 0 : c.want.ret);
    EXPECT_EQ(l.bytes, o.bytes);
  }
}

// A destination of the size a pre-pass gives holds the converter's whole
// result, also for a text that ends inside a character: the lenient forms
// leave that character out quietly, the strict ones report it, and the
// plain GBK/GB18030 forms copy it.
TEST(Utf8Cnvt, RoomOfThePrePassHoldsTheResult) {
  using Count = i32 (*)(const void*, u64, i32, u64*);
  using Pair = i32 (*)(const void*, u64, void*, u64, u64*, u64*, u64*);
  // Gives converters and pre-passes of different signatures one shape. The lambdas below capture
  // their function and id by value, so an entry does not depend on the arguments of the helper
  // that built it.
  struct Form {
    const char* name;
    std::function<i32(const string&, u64, Out&)> conv;
    std::function<i32(const string&, u64*)> count;
    string text;
  };
  auto with_id = [](cstest::Conv f, i32 id) {
    return [f, id](const string& t, u64 room, Out& o) { return (o = run(f, t, id, room)).ret; };
  };
  auto count_id = [](Count f, i32 id) { return [f, id](const string& t, u64* n) { return f(t.data(), t.size(), id, n); }; };
  auto pair = [](Pair f) {
    return [f](const string& t, u64 room, Out& o) { return (o = cstest::run_exact(f, t, room)).ret; };
  };
  auto count_pair = [](i32 (*f)(const void*, u64, u64*)) {
    return [f](const string& t, u64* n) { return f(t.data(), t.size(), n); };
  };
  // Each text is "Aa i", one whole character and a cut one: the lead byte 81 in GBK, two bytes of
  // four in GB18030, two of three in UTF-8. For the GBK text, LocalToUtf and LocalToUtf_ex both
  // write 4 + 3 = 7 bytes; the first returns -6819, the second 0.
  const string gbk = "\x41\x61\x20\x69\xC8\xD5\x81", gb = "Aa i\xC8\xD5\x81\x30", utf8 = "Aa i\xE6\x97\xA5\xE4\xB8";
  const Form forms[] = {
      {"LocalToUtf_ex", with_id(qz_LocalToUtf_ex, PG_GBK), count_id(qz_get_local_to_utf8_byte_num_ex2, PG_GBK), gbk},
      {"LocalToUtf", with_id(qz_LocalToUtf, PG_GBK), count_id(qz_get_local_to_utf8_byte_num, PG_GBK), gbk},
      {"LocalToUtf_ex GB18030", with_id(qz_LocalToUtf_ex, PG_GB18030),
       count_id(qz_get_local_to_utf8_byte_num_ex2, PG_GB18030), gb},
      {"UtfToLocal_ex", with_id(qz_UtfToLocal_ex, PG_GBK), count_id(qz_get_utf8_to_local_byte_num_ex2, PG_GBK), utf8},
      {"UtfToLocal", with_id(qz_UtfToLocal, PG_GBK), count_id(qz_get_utf8_to_local_byte_num, PG_GBK), utf8},
      {"UtfToLocal ISO 8859-1", with_id(qz_UtfToLocal, PG_ISO_8859_1),
       count_id(qz_get_utf8_to_local_byte_num, PG_ISO_8859_1), "ab\xC3"},
      {"UtfToLocal_ex SQL_ASCII", with_id(qz_UtfToLocal_ex, PG_SQL_ASCII),
       count_id(qz_get_utf8_to_local_byte_num_ex2, PG_SQL_ASCII), utf8},
      {"GbkToGb18030_ex", pair(qz_GbkToGb18030_ex), count_pair(qz_get_gbk_to_gb18030_byte_num_ex), gbk},
      {"GbkToGb18030", pair(qz_GbkToGb18030), count_pair(qz_get_gbk_to_gb18030_byte_num), gbk},
      {"Gb18030ToGbk_ex", pair(qz_Gb18030ToGbk_ex), count_pair(qz_get_gb18030_to_gbk_byte_num_ex), gb},
      {"Gb18030ToGbk", pair(qz_Gb18030ToGbk), count_pair(qz_get_gb18030_to_gbk_byte_num), gb},
      {"LocalToUtf16", with_id(qz_LocalToUtf16, PG_GBK), count_id(qz_get_local_to_utf16_byte_num, PG_GBK), gbk},
      {"LocalToUtf16 UTF-8", with_id(qz_LocalToUtf16, PG_UTF8), count_id(qz_get_local_to_utf16_byte_num, PG_UTF8),
       utf8},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    u64 n = 0;
    Out whole, exact;
    const i32 counted = f.count(f.text, &n);
    f.conv(f.text, 64, whole);
    EXPECT_EQ(counted, whole.ret);
    EXPECT_EQ(n, whole.written);
    // For the forms that leave the cut character out, the destination is now full just before it.
    // The converter has to notice the cut before it looks at the room; otherwise it would return
    // 101 here and differ from the run with room 64.
    f.conv(f.text, n, exact);
    EXPECT_EQ(exact.ret, whole.ret);
    EXPECT_EQ(exact.bytes, whole.bytes);
    EXPECT_EQ(exact.chars, whole.chars);
    EXPECT_EQ(exact.used, whole.used);
  }
}

TEST(Utf8Cnvt, Latin1CutLeadAndIdsWithoutConversion) {
  // A cut two-byte lead fails in both forms; the converter counts it used.
  for (auto f : {qz_UtfToLocal, qz_UtfToLocal_ex}) {
    Out o = run(f, "a\xC3", PG_ISO_8859_1, 8);
    EXPECT_EQ(o.ret, -6819);
    EXPECT_EQ(o.bytes, "a");
    EXPECT_EQ(o.used, 2u);
  }
  u64 bytes = 9, used = 9;
  EXPECT_EQ(qz_get_utf8_to_local_byte_num_ex2("a\xC3", 2, PG_ISO_8859_1, &bytes), -6819);
  EXPECT_EQ(bytes, 1u);
  // The pre-pass reports 1 byte used where the converter reports 2, which is why the randomized
  // test below does not compare this count for ISO 8859-1.
  EXPECT_EQ(qz_get_utf8_to_local_byte_num_ex("a\xC3", 2, PG_ISO_8859_1, &bytes, &used), -6819);
  EXPECT_EQ(used, 1u);
  // Ids outside 1-11 convert nothing and leave the outputs alone.
  u64 c = 7, u = 7, w = 7;
  char d[4];
  // Unlike the UTF-16 functions, which return -2011, these return 0 for an unknown id, so the
  // untouched outputs are what shows that nothing was converted.
  EXPECT_EQ(qz_LocalToUtf("ab", 2, 12, d, 4, &c, &u, &w), 0);
  EXPECT_EQ(qz_UtfToLocal("ab", 2, 0, d, 4, &c, &u, &w), 0);
  EXPECT_EQ(c + u + w, 21u);
  EXPECT_EQ(qz_get_utf8_to_local_byte_num("ab", 2, 12, &bytes), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(qz_get_local_to_utf8_byte_num("a\xE9", 2, 12, &bytes), 0);
  EXPECT_EQ(bytes, 3u);
  // With the id of UTF-8 the source bytes are counted as they are, so the cut E4 adds 1 and is no
  // error. In the other direction qz_LocalToUtf reports -6819 for a cut character under the same
  // id.
  EXPECT_EQ(qz_get_utf8_to_local_byte_num("ab\xE4", 3, PG_UTF8, &bytes), 0);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(qz_get_local_to_utf8_byte_num(nullptr, 5, PG_GBK, &bytes), 0);
  EXPECT_EQ(bytes, 0u);
}

TEST(Utf8Cnvt, PrePassCounts) {
  u64 bytes = 0, used = 0;
  EXPECT_EQ(qz_get_local_to_utf8_byte_num("\x80", 1, PG_KOI8R, &bytes), 0);
  EXPECT_EQ(bytes, 3u);
  // A takes 1 byte and D6 D0 takes 3 in UTF-8, so 4 bytes come from 3 used; the lone B0 is a cut
  // character and enters neither count.
  EXPECT_EQ(qz_get_local_to_utf8_byte_num_ex("A\xD6\xD0\xB0", 4, PG_GBK, &bytes, &used), -6819);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(qz_get_local_to_utf8_byte_num_ex2("A\xD6\xD0\xB0", 4, PG_GBK, &bytes), 0);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(qz_get_utf8_to_local_byte_num("\xF0\x9F\x98\x80" "a", 5, PG_GB18030, &bytes), 0);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(qz_get_utf8_to_local_byte_num("\xF0\x9F\x98\x80", 4, PG_GBK, &bytes), 0);
  EXPECT_EQ(bytes, 2u);
}

// Codes and UTF-8 sequences are passed as integers with the first byte highest. From 90 30 81 30
// on, four-byte GB18030 codes follow the code points in order, in steps of 12600, 1260, 10 and 1
// for the four bytes. For E3 32 9A 35 that is 83 x 12600 + 2 x 1260 + 25 x 10 + 5 = 0xFFFFF, added
// to 0x10000.
TEST(Utf8Cnvt, LinearRuleHelpers) {
  EXPECT_EQ(qz_gb18030_to_unicode(0x90308130), 0x10000u);
  EXPECT_EQ(qz_gb18030_to_unicode(0xE3329A35), 0x10FFFFu);
  EXPECT_EQ(qz_unicode2utf8(0x41), 0x41u);
  EXPECT_EQ(qz_unicode2utf8(0xE9), 0xC3A9u);
  EXPECT_EQ(qz_unicode2utf8(0x4E2D), 0xE4B8ADu);
  EXPECT_EQ(qz_unicode2utf8(0x10FFFF), 0xF48FBFBFu);
  // Past U+10FFFF the result is the UTF-8 form of U+FF1F, up to the largest integer in the next
  // line.
  EXPECT_EQ(qz_unicode2utf8(0x110000), 0xEFBC9Fu);
  EXPECT_EQ(qz_unicode2utf8(0xFFFFFFFFu), 0xEFBC9Fu);
  EXPECT_EQ(qz_gb18030_utf8_ex(0x95328236), 0xF0A08080u);
  EXPECT_EQ(qz_utf82unicode(0xF09F9880), 0x1F600u);
  // 0x1F600 - 0x10000 is 62976 = 4 x 12600 + 9 x 1260 + 123 x 10 + 6. Added to the first code 90
  // 30 81 30, these digits give 94, 39, FC and 36.
  EXPECT_EQ(qz_utf8_gb18030_ex(0xF09F9880), 0x9439FC36u);
  EXPECT_EQ(qz_utf8_gb18030_ex(0xF48FBFBF), 0xE3329A35u);
}

// On success idx is the zero-based index of the last character, 1 for "ab", and 0 for an empty
// text. On a cut character it is the index of that character, and bytes counts what comes before
// it. A null idx is accepted, and a stray 9F is passed over as one byte without an error.
TEST(Utf8Cnvt, CharNumber) {
  u64 idx = 9, bytes = 9;
  EXPECT_EQ(qz_utf8_char_number("ab", 2, &idx, &bytes), 0);
  EXPECT_EQ(idx, 1u);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(qz_utf8_char_number("a\xC3", 2, &idx, &bytes), -6819);
  EXPECT_EQ(idx, 1u);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(qz_utf8_char_number("", 0, &idx, &bytes), 0);
  EXPECT_EQ(idx, 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(qz_utf8_char_number("\xE4\xB8\xAD\x9F", 4, nullptr, &bytes), 0);
  EXPECT_EQ(bytes, 4u);
}

// Random text of a code page: mostly real characters, some junk bytes.
string random_text(std::mt19937& rng, i32 id, size_t n) {
  string s;
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 9);
  int k = 0, run = 0;
  while (s.size() < n) {
    // Runs of one kind of character, as in real text.
    if (run-- <= 0) k = kind(rng), run = byte(rng) % 12;
    if (k < 3) {
      s.push_back((char)(byte(rng) & 0x7F));
    } else if (k < 8 && id == PG_UTF8) {
      // The factors keep the three ranges clear of each other and of the surrogates: the highest
      // values are 0x779, 0x9DB0 and 0xCAC48, for sequences of two, three and four bytes.
      u32 cp = k < 5 ? 0x80 + byte(rng) * 7 : k < 7 ? 0x4E00 + byte(rng) * 80 : 0x10000 + byte(rng) * 3000;
      s += cstest::packed(qz_unicode2utf8(cp));
    } else if (k < 8 && id == PG_GB18030 && k == 7) {
      // i is a position in the order of four-byte codes, split in steps of 12600, 1260 and 10. The
      // largest, 255 x 600 + 255 = 153255, gives a first byte of 0x81 + 12 = 0x8D, so these codes
      // stay below 90 30 81 30, where the linear rule starts.
      u32 i = byte(rng) * 600 + byte(rng);
      s += cstest::packed(((0x81 + i / 12600) << 24) | ((0x30 + i / 1260 % 10) << 16) | ((0x81 + i / 10 % 126) << 8) |
                          (0x30 + i % 10));
    } else {
      s.push_back((char)byte(rng));
    }
  }
  return s;
}

// Every pre-pass gives the byte count its converter writes, and a converter
// stopped by a small destination writes a prefix of the full result with
// exact counts.
TEST(Utf8Cnvt, PrePassEqualsConverterRandomized) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> len(0, 160);
  for (i32 id = 1; id <= 11; id++) {
    for (int iter = 0; iter < 400; iter++) {
      string local = random_text(rng, id, len(rng));
      string utf8 = random_text(rng, PG_UTF8, len(rng));
      u64 cnt = 0, used = 0;
      // Local to UTF-8.
      Out full = run(qz_LocalToUtf, local, id, 4 * local.size() + 8);
      i32 r = qz_get_local_to_utf8_byte_num_ex(local.data(), local.size(), id, &cnt, &used);
      ASSERT_EQ(r, full.ret) << id << " " << testing::PrintToString(local);
      ASSERT_EQ(cnt, full.written) << id;
      ASSERT_EQ(used, full.used) << id;
      Out lenient = run(qz_LocalToUtf_ex, local, id, 4 * local.size() + 8);
      ASSERT_EQ(qz_get_local_to_utf8_byte_num_ex2(local.data(), local.size(), id, &cnt), lenient.ret);
      ASSERT_EQ(cnt, lenient.written);
      // UTF-8 to local.
      Out back = run(qz_UtfToLocal, utf8, id, 4 * utf8.size() + 8);
      r = qz_get_utf8_to_local_byte_num_ex(utf8.data(), utf8.size(), id, &cnt, &used);
      ASSERT_EQ(r, back.ret) << id;
      ASSERT_EQ(cnt, back.written) << id;
      if (id != PG_ISO_8859_1) {
        ASSERT_EQ(used, back.used) << id;
      }
      Out back_l = run(qz_UtfToLocal_ex, utf8, id, 4 * utf8.size() + 8);
      ASSERT_EQ(qz_get_utf8_to_local_byte_num_ex2(utf8.data(), utf8.size(), id, &cnt), back_l.ret);
      ASSERT_EQ(cnt, back_l.written);
      // Truncation: every smaller room gives a prefix and whole characters.
      cstest::expect_prefix(qz_LocalToUtf_ex, local, id, lenient,
                            std::uniform_int_distribution<u64>(0, lenient.written)(rng));
      // The room is drawn from 0 to the full size, both ends included, so an empty destination and
      // an exactly filled one can come up too.
      cstest::expect_prefix(qz_UtfToLocal_ex, utf8, id, back_l,
                            std::uniform_int_distribution<u64>(0, back_l.written)(rng));
    }
  }
}

TEST(Utf8Cnvt, EucJpIbmExtensionRoundTrips) {
  for (int t = 0xE9; t <= 0xFE; t++) {
    // In EUC-JP the byte 8F introduces a three-byte code, here F4 and a last byte from E9 to FE.
    // The cast is needed because a non-constant int may not narrow to char inside braces.
    string src = {'\x8F', '\xF4', (char)t};
    Out u = run(qz_LocalToUtf, src, PG_EUC_JP, 16);
    ASSERT_EQ(u.ret, 0);
    ASSERT_EQ(u.used, 3u);
    Out back = run(qz_UtfToLocal, u.bytes, PG_EUC_JP, 16);
    // Equal bytes mean that the 22 codes give 22 different UTF-8 texts, and that the way back
    // picks this three-byte form for each of them.
    EXPECT_EQ(back.bytes, src) << t;
  }
}

}  // namespace
