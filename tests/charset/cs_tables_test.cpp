// The mapping tables: sizes, order, and agreement with the system's iconv
// converters, character by character, through the converters themselves.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "charset/cs_map.h"
#include "cs_test_util.h"

namespace {

using cstest::Iconv;
using cstest::packed;
using std::string;

struct Table {
  const char* name;
  const qz_map_row* rows;
  u32 count;
  u32 expected;
};

const Table kTables[] = {
    {"LUmapGBK", LUmapGBK, LUmapGBK_ROWS, 21872},
    {"ULmapGBK", ULmapGBK, ULmapGBK_ROWS, 21872},
    {"LU16mapGBK", LU16mapGBK, LU16mapGBK_ROWS, 21872},
    {"U16LmapGBK", U16LmapGBK, U16LmapGBK_ROWS, 21872},
    {"LUmapBIG5", LUmapBIG5, LUmapBIG5_ROWS, 18463},
    {"ULmapBIG5", ULmapBIG5, ULmapBIG5_ROWS, 18451},
    {"LU16mapBIG5", LU16mapBIG5, LU16mapBIG5_ROWS, 18463},
    {"U16LmapBIG5", U16LmapBIG5, U16LmapBIG5_ROWS, 18451},
    {"LUmapISO8859_9", LUmapISO8859_9, LUmapISO8859_9_ROWS, 128},
    {"ULmapISO8859_9", ULmapISO8859_9, ULmapISO8859_9_ROWS, 128},
    {"LU16mapISO8859_9", LU16mapISO8859_9, LU16mapISO8859_9_ROWS, 128},
    {"U16LmapISO8859_9", U16LmapISO8859_9, U16LmapISO8859_9_ROWS, 128},
    {"LUmapEUC_JP", LUmapEUC_JP, LUmapEUC_JP_ROWS, 13198},
    {"ULmapEUC_JP", ULmapEUC_JP, ULmapEUC_JP_ROWS, 13175},
    {"LUmapEUC_KR", LUmapEUC_KR, LUmapEUC_KR_ROWS, 17048},
    {"ULmapEUC_KR", ULmapEUC_KR, ULmapEUC_KR_ROWS, 17048},
    {"LU16mapEUCKR", LU16mapEUCKR, LU16mapEUCKR_ROWS, 17048},
    {"U16LmapEUCKR", U16LmapEUCKR, U16LmapEUCKR_ROWS, 17048},
    {"LUmapKOI8R", LUmapKOI8R, LUmapKOI8R_ROWS, 128},
    {"ULmap_KOI8R", ULmap_KOI8R, ULmap_KOI8R_ROWS, 128},
    {"LUmapGB18030_2022", LUmapGB18030_2022, LUmapGB18030_2022_ROWS, 133377},
    {"ULmapGB18030_2022", ULmapGB18030_2022, ULmapGB18030_2022_ROWS, 133377},
    {"LU16mapGB18030_2022", LU16mapGB18030_2022, LU16mapGB18030_2022_ROWS, 133377},
    {"U16LmapGB18030_2022", U16LmapGB18030_2022, U16LmapGB18030_2022_ROWS, 133377},
    {"LUmapISO8859_11", LUmapISO8859_11, LUmapISO8859_11_ROWS, 97},
    {"ULmapISO8859_11", ULmapISO8859_11, ULmapISO8859_11_ROWS, 97},
    {"GBKmapGB18030", GBKmapGB18030, GBKmapGB18030_ROWS, 80},
    {"GB18030mapGBK", GB18030mapGBK, GB18030mapGBK_ROWS, 66},
};

TEST(CsTables, SizesOrderAndSearch) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.count, t.expected);
    for (u32 i = 1; i < t.count; i++) ASSERT_LT(t.rows[i - 1].key, t.rows[i].key) << i;
    for (u32 i = 0; i < t.count; i += 97) ASSERT_EQ(bin_search2(t.rows[i].key, t.rows, t.count), (i32)i);
    ASSERT_EQ(bin_search2(t.rows[t.count - 1].key, t.rows, t.count), (i32)t.count - 1);
  }
  // A missing key gives the last row probed, whose key differs.
  i32 i = bin_search2(0xFE7F, GBKmapGB18030, GBKmapGB18030_ROWS);
  EXPECT_NE(GBKmapGB18030[i].key, 0xFE7Fu);
  EXPECT_EQ(bin_search2(1, GBKmapGB18030, 0), -1);
  u32 n = 0;
  EXPECT_EQ(choose_map(PG_UTF8, PG_GBK, &n), ULmapGBK);
  EXPECT_EQ(n, ULmapGBK_ROWS);
  EXPECT_EQ(choose_map(PG_KOI8R, PG_UTF8, &n), LUmapKOI8R);
  EXPECT_EQ(choose_map(PG_GB18030, PG_GBK, &n), GB18030mapGBK);
  EXPECT_EQ(n, 66u);
  EXPECT_EQ(choose_map(PG_ISO_8859_1, PG_UTF8, &n), nullptr);
  EXPECT_EQ(choose_map(PG_UTF8, PG_SQL_ASCII, &n), nullptr);
  EXPECT_EQ(choose_map2(PG_EUC_KR, &n), LU16mapEUCKR);
  EXPECT_EQ(choose_map2(PG_BIG5, &n), nullptr);
}

// The UTF-16 tables hold the same mapping as the UTF-8 ones (a value of
// two code points, first << 16 | second, as the two UTF-8 characters), and
// the supplementary GB18030 rows follow the linear rule.
TEST(CsTables, Utf16TablesMatchUtf8Tables) {
  struct Pair {
    const qz_map_row *lu, *ul, *lu16, *u16l;
    u32 n, ul_n;
  } pairs[] = {{LUmapGBK, ULmapGBK, LU16mapGBK, U16LmapGBK, LUmapGBK_ROWS, ULmapGBK_ROWS},
               {LUmapBIG5, ULmapBIG5, LU16mapBIG5, U16LmapBIG5, LUmapBIG5_ROWS, ULmapBIG5_ROWS},
               {LUmapISO8859_9, ULmapISO8859_9, LU16mapISO8859_9, U16LmapISO8859_9, 128, 128},
               {LUmapEUC_KR, ULmapEUC_KR, LU16mapEUCKR, U16LmapEUCKR, LUmapEUC_KR_ROWS, ULmapEUC_KR_ROWS},
               {LUmapGB18030_2022, ULmapGB18030_2022, LU16mapGB18030_2022, U16LmapGB18030_2022,
                LUmapGB18030_2022_ROWS, ULmapGB18030_2022_ROWS}};
  u32 two = 0;
  for (const Pair& p : pairs) {
    for (u32 i = 0; i < p.n; i++) {
      ASSERT_EQ(p.lu[i].key, p.lu16[i].key);
      const u32 v = p.lu16[i].val;
      std::string want = packed(p.lu[i].val), got = packed(qz_unicode2utf8(v));
      if (v > 0x10FFFF) two++, got = packed(qz_unicode2utf8(v >> 16)) + packed(qz_unicode2utf8(v & 0xFFFF));
      ASSERT_EQ(got, want) << std::hex << p.lu[i].key;
    }
    for (u32 i = 0; i < p.ul_n; i++) {
      ASSERT_EQ(qz_unicode2utf8(p.u16l[i].key), p.ul[i].key);
      ASSERT_EQ(p.u16l[i].val, p.ul[i].val);
    }
  }
  EXPECT_EQ(two, 4u);  // Big5 88 62, 88 64, 88 A3, 88 A5
  u32 supp = 0;
  for (u32 i = 0; i < LUmapGB18030_2022_ROWS; i++) {
    const qz_map_row& r = LUmapGB18030_2022[i];
    if (r.key >= 0x90308130) {
      supp++;
      ASSERT_EQ(qz_gb18030_utf8_ex(r.key), r.val);
    }
  }
  EXPECT_EQ(supp, 133377u - 23940u - 39420u);
}

// Characters whose table mapping differs from the system converter on
// purpose; anything else must agree exactly.
struct Exceptions {
  std::set<u32> local;  // local codes whose decoding differs
  std::set<u32> utf8;   // UTF-8 keys whose encoding differs
};

Exceptions gbk_exceptions() {
  Exceptions e;
  // Code page 936 puts the private-use characters U+E815-U+E864 at FE50-FEA0;
  // the system converter leaves them unmapped.
  for (u32 t = 0xFE50; t <= 0xFEA0; t++) {
    if (t == 0xFE7F) continue;
    e.local.insert(t);
    e.utf8.insert(qz_unicode2utf8(0xE815 + (u32)e.local.size() - 1));
  }
  return e;
}

Exceptions gb18030_exceptions() {
  Exceptions e;
  // The system converter maps FE51, FE52, FE53, FE6C, FE76 and FE91 to
  // supplementary ideographs instead of the private-use characters of the
  // standard, and leaves unmapped the four-byte codes that the 2022 edition
  // gave to private-use characters.
  for (u32 k : {0xFE51u, 0xFE52u, 0xFE53u, 0xFE6Cu, 0xFE76u, 0xFE91u, 0x82359037u, 0x82359038u, 0x82359039u,
                0x82359130u, 0x82359131u, 0x82359132u, 0x82359133u, 0x82359134u, 0x84318236u, 0x84318237u,
                0x84318238u, 0x84318239u, 0x84318330u, 0x84318331u, 0x84318332u, 0x84318333u, 0x84318334u,
                0x84318335u})
    e.local.insert(k);
  for (u32 cp : {0xE78Du, 0xE78Eu, 0xE78Fu, 0xE790u, 0xE791u, 0xE792u, 0xE793u, 0xE794u, 0xE795u, 0xE796u,
                 0xE81Eu, 0xE826u, 0xE82Bu, 0xE82Cu, 0xE832u, 0xE843u, 0xE854u, 0xE864u, 0xE816u, 0xE817u,
                 0xE818u, 0xE831u, 0xE83Bu, 0xE855u, 0x20087u, 0x20089u, 0x200CCu, 0x215D7u, 0x2298Fu, 0x241FEu})
    e.utf8.insert(qz_unicode2utf8(cp));
  return e;
}

struct Page {
  i32 id;
  const char* charset;
  const char* extra;  // a second converter for the codes the first lacks
  Exceptions ex;
};

TEST(CsTables, AgreeWithSystemConverter) {
  Page pages[] = {
      {PG_GBK, "CP936", nullptr, gbk_exceptions()},
      {PG_BIG5, "BIG5-HKSCS", nullptr, {}},
      {PG_ISO_8859_9, "ISO-8859-9", nullptr, {}},
      // NEC row 13 and the IBM extension come from the converter of the same
      // code page with those extensions.
      {PG_EUC_JP, "EUC-JP", "EUC-JP-MS", {}},
      {PG_EUC_KR, "CP949", nullptr, {}},
      {PG_KOI8R, "KOI8-R", nullptr, {}},
      {PG_GB18030, "GB18030", nullptr, gb18030_exceptions()},
      {PG_ISO_8859_11, "CP874", nullptr, {}},
  };
  for (Page& pg : pages) {
    SCOPED_TRACE(pg.charset);
    Iconv dec("UTF-8", pg.charset), enc(pg.charset, "UTF-8");
    ASSERT_TRUE(dec.ok() && enc.ok());
    std::unique_ptr<Iconv> dec2, enc2;
    if (pg.extra) dec2 = std::make_unique<Iconv>("UTF-8", pg.extra), enc2 = std::make_unique<Iconv>(pg.extra, "UTF-8");
    // Every row of a table: our converter gives its value (from the whole
    // key), and so does the system converter, except where documented.
    auto check = [&](i32 from, i32 to, cstest::Conv f, Iconv& sys, Iconv* sys2, const std::set<u32>& ex) {
      u32 n = 0, seen = 0;
      const qz_map_row* rows = choose_map(from, to, &n);
      for (u32 i = 0; i < n; i++) {
        string key = packed(rows[i].key), want;
        cstest::Out o = cstest::run(f, key, pg.id, 16);
        ASSERT_EQ(o.bytes, packed(rows[i].val)) << std::hex << rows[i].key;
        ASSERT_EQ(o.used, key.size());
        bool ok = sys.conv(key, want) || (sys2 && sys2->conv(key, want));
        if (ex.count(rows[i].key)) {
          seen++;
          EXPECT_NE(want, o.bytes) << std::hex << rows[i].key << " is listed as an exception but agrees";
          continue;
        }
        ASSERT_TRUE(ok) << std::hex << rows[i].key;
        ASSERT_EQ(want, o.bytes) << std::hex << rows[i].key;
      }
      EXPECT_EQ(seen, ex.size());
    };
    check(pg.id, PG_UTF8, qz_LocalToUtf, dec, dec2.get(), pg.ex.local);
    check(PG_UTF8, pg.id, qz_UtfToLocal, enc, enc2.get(), pg.ex.utf8);
  }
}

// Every row of the two-byte code pages in one long text, with ASCII runs of
// 0 to 9 bytes between them, converts as the system converter converts it,
// to UTF-8 and to UTF-16 and back: the hot loops of long texts (two-byte
// codes straight from the index) give what the general step gives for each
// row alone.  The documented exceptions are left out.
TEST(CsTables, LongTextsAgreeWithSystemConverter) {
  Page pages[] = {
      {PG_GBK, "CP936", nullptr, gbk_exceptions()},
      {PG_BIG5, "BIG5-HKSCS", nullptr, {}},
      {PG_EUC_KR, "CP949", nullptr, {}},
      {PG_GB18030, "GB18030", nullptr, gb18030_exceptions()},
  };
  for (Page& pg : pages) {
    SCOPED_TRACE(pg.charset);
    auto text = [](const qz_map_row* rows, u32 n, const std::set<u32>& ex) {
      string s;
      for (u32 i = 0; i < n; i++) {
        if (ex.count(rows[i].key)) continue;
        s += packed(rows[i].key);
        s.append(i * 7 % 10, (char)('a' + i % 26));
      }
      return s;
    };
    u32 n = 0, m = 0;
    const qz_map_row* lu = choose_map(pg.id, PG_UTF8, &n);
    const qz_map_row* ul = choose_map(PG_UTF8, pg.id, &m);
    const string local = text(lu, n, pg.ex.local), utf8 = text(ul, m, pg.ex.utf8);
    string want8, want16, want_local, want_back;
    ASSERT_TRUE(Iconv("UTF-8", pg.charset).conv(local, want8));
    ASSERT_TRUE(Iconv("UTF-16LE", pg.charset).conv(local, want16));
    ASSERT_TRUE(Iconv(pg.charset, "UTF-8").conv(utf8, want_local));
    const cstest::Out o8 = cstest::run(qz_LocalToUtf, local, pg.id, 4 * local.size());
    const cstest::Out o16 = cstest::run(qz_LocalToUtf16, local, pg.id, 4 * local.size());
    const cstest::Out back = cstest::run(qz_UtfToLocal, utf8, pg.id, 2 * utf8.size());
    EXPECT_TRUE(o8.ret == 0 && o8.used == local.size() && o8.bytes == want8);
    EXPECT_TRUE(o16.ret == 0 && o16.used == local.size() && o16.bytes == want16);
    EXPECT_TRUE(back.ret == 0 && back.used == utf8.size() && back.bytes == want_local);
    string units;
    ASSERT_TRUE(Iconv("UTF-16LE", "UTF-8").conv(utf8, units));
    const cstest::Out back16 = cstest::run(qz_Utf16ToLocal, units, pg.id, 2 * units.size());
    EXPECT_TRUE(back16.ret == 0 && back16.bytes == want_local);
  }
}

// Each code page, converted to UTF-16 and back, agrees with its UTF-8 path.
TEST(CsTables, Utf16PathAgreesWithUtf8Path) {
  for (i32 id : {PG_GBK, PG_BIG5, PG_ISO_8859_9, PG_EUC_JP, PG_EUC_KR, PG_KOI8R, PG_GB18030}) {
    u32 n = 0;
    const qz_map_row* lu = choose_map(id, PG_UTF8, &n);
    for (u32 i = 0; i < n; i++) {
      string key = packed(lu[i].key);
      cstest::Out w = cstest::run(qz_LocalToUtf16, key, id, 8);
      ASSERT_EQ(w.ret, 0);
      cstest::Out u8 = cstest::run(qz_Utf16ToLocal, w.bytes, PG_UTF8, 8);
      ASSERT_EQ(u8.bytes, packed(lu[i].val)) << id << " " << std::hex << lu[i].key;
      cstest::Out back = cstest::run(qz_Utf16ToLocal, w.bytes, id, 8);
      cstest::Out back8 = cstest::run(qz_UtfToLocal, u8.bytes, id, 8);
      ASSERT_EQ(back.bytes, back8.bytes) << id << " " << std::hex << lu[i].key;
    }
  }
}

// The four Big5 codes of a letter and a combining mark (88 62, 88 64,
// 88 A3, 88 A5) go to Unicode as two code points and come back as the one
// code, as the system converter gives them back, through UTF-8 and UTF-16,
// plain and _ex, alone and within text, in every room; a UTF-8 source that
// ends inside the mark leaves the letter for the next chunk, so that text
// converted in chunks keeps the pair.
TEST(CsTables, Big5LetterWithMarkComesBackAsItsCode) {
  Iconv enc("BIG5-HKSCS", "UTF-8"), to16("UTF-16LE", "UTF-8");
  ASSERT_TRUE(enc.ok() && to16.ok());
  u32 n = 0, pairs = 0;
  const qz_map_row* lu = choose_map(PG_BIG5, PG_UTF8, &n);
  for (u32 i = 0; i < n; i++) {
    if ((lu[i].val >> 24) != 0xC3) continue;  // a letter of U+00C0-U+00FF and a mark
    pairs++;
    const string code = packed(lu[i].key), utf8 = packed(lu[i].val);
    SCOPED_TRACE(testing::Message() << std::hex << lu[i].key);
    const string text = "a" + utf8 + "b", want = "a" + code + "b";
    string sys;
    ASSERT_TRUE(enc.conv(text, sys));
    ASSERT_EQ(sys, want);
    string units;
    ASSERT_TRUE(to16.conv(text, units));
    for (auto [f, src] : {std::pair<cstest::Conv, string>{qz_UtfToLocal, text}, {qz_UtfToLocal_ex, text},
                          {qz_Utf16ToLocal, units}}) {
      const cstest::Out o = cstest::run(f, src, PG_BIG5, 16);
      ASSERT_EQ(o.ret, 0);
      ASSERT_EQ(o.bytes, want);
      ASSERT_EQ(o.used, src.size());
      ASSERT_EQ(o.chars, 3u);
      ASSERT_NO_FATAL_FAILURE(cstest::expect_exact_rooms(f, src, PG_BIG5, o));
    }
    u64 bytes = 0;
    ASSERT_EQ(qz_get_utf8_to_local_byte_num(text.data(), text.size(), PG_BIG5, &bytes), 0);
    ASSERT_EQ(bytes, want.size());
    ASSERT_EQ(qz_get_utf16_to_local_byte_num(units.data(), units.size(), PG_BIG5, &bytes), 0);
    ASSERT_EQ(bytes, want.size());

    // Chunks: the first ends inside the mark (its first byte), the second
    // goes on from what the first used.
    const string cut8 = "a" + utf8.substr(0, 3);
    cstest::Out p1 = cstest::run(qz_UtfToLocal_ex, cut8, PG_BIG5, 16);
    ASSERT_TRUE(p1.ret == 0 && p1.bytes == "a" && p1.used == 1);
    ASSERT_EQ(cstest::run(qz_UtfToLocal, cut8, PG_BIG5, 16).ret, EC_STRING_NOT_INTEGRATED);
    cstest::Out p2 = cstest::run(qz_UtfToLocal_ex, text.substr(p1.used), PG_BIG5, 16);
    ASSERT_EQ(p1.bytes + p2.bytes, want);

    // The letter alone, or before a mark that makes no code with it, is its
    // own code, as the system converter has it.
    const string letter = utf8.substr(0, 2);
    ASSERT_TRUE(enc.conv(letter + "b", sys));
    ASSERT_EQ(cstest::run(qz_UtfToLocal, letter + "b", PG_BIG5, 16).bytes, sys);
    ASSERT_EQ(cstest::run(qz_UtfToLocal_ex, letter, PG_BIG5, 16).bytes, sys.substr(0, 2));
    ASSERT_EQ(cstest::run(qz_UtfToLocal, letter + "\xCC\x81", PG_BIG5, 16).bytes, sys.substr(0, 2) + "?");
  }
  EXPECT_EQ(pairs, 4u);
}

// Text with a pair in the middle, a letter alone and a pair at the end, cut
// at every byte (of its UTF-8, and of its UTF-16 units), for the four
// pairs.  Each cut text converts, in every room from 0 to the size its
// pre-pass gives, as the room rule says: that size takes the whole result
// (also for a letter followed by the first byte of its mark, which is cut
// with it), a smaller room stops with 101 after whole characters and the
// rest goes on from there.  Converted in two chunks, the second going on
// from what the first used, the text gives what the system converter gives
// for the whole when the first chunk ends before a pair's letter that ends
// it; ending right after the letter, it gives the letter's own code and
// "?" for the mark instead.
TEST(CsTables, Big5PairsAtEveryCutAndRoom) {
  Iconv enc("BIG5-HKSCS", "UTF-8"), to16("UTF-16LE", "UTF-8");
  ASSERT_TRUE(enc.ok() && to16.ok());
  using Count = i32 (*)(const void*, u64, i32, u64*);
  for (const string letter : {"\xC3\x8A", "\xC3\xAA"}) {
    for (const string mark : {"\xCC\x84", "\xCC\x8C"}) {
      const string text = "ABC" + letter + mark + "d" + letter + letter + mark;
      SCOPED_TRACE(testing::PrintToString(text));
      string want, units, letter_code, pair_code;
      ASSERT_TRUE(enc.conv(text, want));
      ASSERT_TRUE(to16.conv(text, units));
      ASSERT_TRUE(enc.conv(letter, letter_code));
      ASSERT_TRUE(enc.conv(letter + mark, pair_code));
      const struct {
        const char* name;
        cstest::Conv f;
        Count count;
        const string& src;
        string lt, mk;  // the letter and the mark in src
      } forms[] = {{"UtfToLocal", qz_UtfToLocal, qz_get_utf8_to_local_byte_num, text, letter, mark},
                   {"UtfToLocal_ex", qz_UtfToLocal_ex, qz_get_utf8_to_local_byte_num_ex2, text, letter, mark},
                   {"Utf16ToLocal", qz_Utf16ToLocal, qz_get_utf16_to_local_byte_num, units, units.substr(6, 2),
                    units.substr(8, 2)}};
      for (const auto& fm : forms) {
        SCOPED_TRACE(fm.name);
        const string& lt = fm.lt;
        for (u64 k = 0; k <= fm.src.size(); k++) {
          SCOPED_TRACE(k);
          const string head = fm.src.substr(0, k);
          const cstest::Out whole = cstest::run(fm.f, head, PG_BIG5, 4 * k + 8);
          u64 size = ~0ull;
          fm.count(head.data(), head.size(), PG_BIG5, &size);
          ASSERT_EQ(size, whole.written);
          for (u64 room = 0; room <= size; room++)
            ASSERT_NO_FATAL_FAILURE(cstest::expect_prefix(fm.f, head, PG_BIG5, whole, room));
          // Two chunks: the first ends before a pair's letter that ends it.
          const bool after_letter = k >= 2 && (&fm.src == &text || k % 2 == 0) && head.compare(k - 2, 2, lt) == 0;
          const cstest::Out c1 = cstest::run(fm.f, fm.src.substr(0, after_letter ? k - 2 : k), PG_BIG5, 64);
          const cstest::Out c2 = cstest::run(fm.f, fm.src.substr(c1.used), PG_BIG5, 64);
          ASSERT_EQ(c2.ret, 0);
          ASSERT_EQ(c1.bytes + c2.bytes, want);
          if (!after_letter || fm.src.compare(k, fm.mk.size(), fm.mk) != 0) continue;
          // Right after the letter, its mark next: the letter's code, "?".
          const cstest::Out n1 = cstest::run(fm.f, head, PG_BIG5, 64);
          const cstest::Out n2 = cstest::run(fm.f, fm.src.substr(n1.used), PG_BIG5, 64);
          ASSERT_EQ(n1.used, k);
          ASSERT_GE(n1.bytes.size(), 2u);
          ASSERT_EQ(n1.bytes.substr(n1.bytes.size() - 2), letter_code);
          ASSERT_EQ(n2.bytes.substr(0, 1), "?");
          ASSERT_EQ(n1.bytes.substr(0, n1.bytes.size() - 2) + pair_code + n2.bytes.substr(1), want);
        }
      }
    }
  }
}

}  // namespace
