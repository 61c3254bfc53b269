// Invalid text read alike by every converter: an invalid sequence is one
// replacement character and reading resumes at the first byte that cannot
// continue it.  The cases of the faults first, then sweeps over every one-
// and two-byte text of each code page (and every GB18030 four-byte code)
// that check what must hold for all text: the bytes that are never part of
// a multi-byte character (NUL, space, quotes, parentheses) come out as many
// as went in, UTF-8 output is valid UTF-8, local output valid in its code
// page, and the UTF-8 and UTF-16 paths give the same characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "cs_test_util.h"

namespace {
namespace cs_seq_test {

using cstest::Out;
using cstest::run;
using std::string;

const string FW_Q = "\xEF\xBC\x9F";  // U+FF1F in UTF-8

string units(std::initializer_list<u16> us) {
  string s;
  for (u16 u : us) s.append(reinterpret_cast<const char*>(&u), 2);
  return s;
}

TEST(CsSeq, InvalidSequencesBecomeOneReplacement) {
  struct Case {
    i32 id;
    string src, utf8;
  } cases[] = {
      // GB18030 four-byte codes between the BMP's last and U+10000.
      {PG_GB18030, "\x8A\x38\x83\x33", FW_Q},
      {PG_GB18030, "\x8A\x37\xFD\x34", FW_Q},
      {PG_GB18030, "\x8C\x33\xEE\x37", FW_Q},
      {PG_GB18030, "\x8F\x31\xEF\x30", FW_Q},
      {PG_GB18030, "\x84\x31\xA5\x30", FW_Q},
      {PG_GB18030, "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},      // the BMP's last
      {PG_GB18030, "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},  // U+10000
      {PG_GB18030, "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      // A lone byte that is no character.
      {PG_GB18030, "A\x80" "B", "A" + FW_Q + "B"},
      {PG_EUC_JP, "A\x80" "B", "A?B"},
      {PG_EUC_KR, "A\x80" "B", "A?B"},
      {PG_BIG5, "A\x80" "B", "A?B"},
      {PG_GB18030, "\xFF", FW_Q},
      {PG_GBK, "\xFF", FW_Q},
      // A lead byte never takes an ASCII byte that cannot follow it.
      {PG_GBK, "\x78\xD6\x27\x79", "x" + FW_Q + "'y"},
      {PG_GB18030, "\x81\x27\x20\x4F", FW_Q + "' O"},
      {PG_GB18030, "\x81\x30\x27", FW_Q + "'"},
      {PG_GB18030, "\x81\x30\x81\x22", FW_Q + "\""},
      {PG_BIG5, "\xA4\x29", "?)"},
      {PG_EUC_KR, string("\xB0\x00", 2), string("?\0", 2)},
      {PG_EUC_JP, "\x8F\xA2(", "?("},
      {PG_EUC_JP, "\x8E\xE0x", "??x"},
      // ISO 8859-11 in the Windows code page 874 form.
      {PG_ISO_8859_11, "\x80\x85\x91\x97\xA0\xA1", "\xE2\x82\xAC\xE2\x80\xA6\xE2\x80\x98\xE2\x80\x94\xC2\xA0\xE0\xB8\x81"},
      {PG_ISO_8859_11, "\xDB\xFF", "??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " " << testing::PrintToString(c.src));
    Out o = run(qz_LocalToUtf, c.src, c.id, 64);
    EXPECT_EQ(o.ret, 0);
    EXPECT_EQ(o.bytes, c.utf8);
    EXPECT_EQ(o.used, c.src.size());
    EXPECT_EQ(run(qz_LocalToUtf_ex, c.src, c.id, 64).bytes, c.utf8);
    // The character count of the text is the converter's.
    u32 chars = 0, bytes = 0;
    EXPECT_EQ(qz_get_valid_chars(reinterpret_cast<const u8*>(c.src.data()), static_cast<u32>(c.src.size()), c.id,
                                 &chars, &bytes),
              0);
    EXPECT_EQ(chars, o.chars);
    EXPECT_EQ(bytes, c.src.size());
    u64 n = 0;
    EXPECT_EQ(qz_get_local_to_utf8_byte_num(c.src.data(), c.src.size(), c.id, &n), 0);
    EXPECT_EQ(n, c.utf8.size());
    // The UTF-16 path reads the text alike.
    Out w = run(qz_LocalToUtf16, c.src, c.id, 64);
    if (w.ret == EC_CHAR_CODE_ERROR) continue;
    EXPECT_EQ(w.ret, 0);
    EXPECT_EQ(w.bytes, run(qz_LocalToUtf16, c.utf8, PG_UTF8, 64).bytes);
  }
}

TEST(CsSeq, FromUnicodeInvalidSequencesAndMissingCharacters) {
  struct Case {
    i32 id;
    string utf8, local;
  } cases[] = {
      {PG_GBK, "\xE4\x27\xB8", "\xA3\xBF'\xA3\xBF"},
      {PG_GB18030, "\xE4\xB8\x27", "\xA3\xBF'"},
      {PG_GBK, "\x80", "\xA3\xBF"},  // a stray continuation byte is not the euro sign
      {PG_EUC_KR, "\xF0\x9F\x98(", "?("},
      {PG_GB18030, "\xED\xA0\x80", "\xA3\xBF\xA3\xBF\xA3\xBF"},  // no surrogate
      {PG_ISO_8859_1, "\xC3\x27", "?'"},
      {PG_ISO_8859_1, "\xC4\x80\xC3\xA9", "?\xE9"},  // U+0100 is not a NUL
      {PG_ISO_8859_1, "\xE2\x82\xAC", "?"},
      {PG_ISO_8859_11, "\xE2\x82\xAC\xC2\xA0", "\x80\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " " << testing::PrintToString(c.utf8));
    Out o = run(qz_UtfToLocal, c.utf8, c.id, 64);
    EXPECT_EQ(o.ret, 0);
    EXPECT_EQ(o.bytes, c.local);
  }
  // UTF-16 to ISO 8859-11 writes what the UTF-8 path writes.
  Out w = run(qz_Utf16ToLocal, units({0x20AC, 0x00A0, 0x0E01}), PG_ISO_8859_11, 8);
  EXPECT_EQ(w.ret, 0);
  EXPECT_EQ(w.bytes, "\x80\xA0\xA1");
  // A lead byte of GBK or GB18030 never takes a quote across the pair's
  // converters either.
  EXPECT_EQ(cstest::run_exact(qz_GbkToGb18030, "\xD6'", 8).bytes, "\xA3\xBF'");
  EXPECT_EQ(cstest::run_exact(qz_Gb18030ToGbk, "\x81\x30'", 8).bytes, "\xA3\xBF'");
  EXPECT_EQ(cstest::run_exact(qz_Gb18030ToGbk, "\x8A\x38\x83\x33", 8).bytes, "\xA3\xBF");
}

// Bytes that no code page takes into a multi-byte character.
const u8 KEPT[] = {0x00, 0x20, 0x22, 0x27, 0x28, 0x29};

void expect_kept(const string& in, const string& out, bool units, const char* what) {
  for (u8 k : KEPT) {
    u64 a = 0, b = 0;
    for (char c : in) a += static_cast<u8>(c) == k;
    if (units) {
      for (size_t i = 0; i + 1 < out.size(); i += 2) b += static_cast<u8>(out[i]) == k && out[i + 1] == 0;
    } else {
      for (char c : out) b += static_cast<u8>(c) == k;
    }
    ASSERT_EQ(a, b) << what << " byte " << static_cast<int>(k) << " of " << testing::PrintToString(in);
  }
}

const i32 LOCAL_IDS[] = {PG_GBK,   PG_BIG5,       PG_ISO_8859_9, PG_EUC_JP,      PG_EUC_KR,
                         PG_KOI8R, PG_ISO_8859_1, PG_GB18030,    PG_ISO_8859_11, PG_SQL_ASCII};

string short_text(u32 v) {
  return v < 0x100 ? string(1, static_cast<char>(v)) : string{static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// Local text to UTF-16 as the UTF-8 path takes it: the strict conversion to
// UTF-8 (SQL_ASCII: the bytes as they are), then UTF-8 to UTF-16.  The
// same result, units and counts; the pre-pass's count; rooms of exactly the
// output and one byte less.
void expect_utf16_as_by_utf8(const string& s, i32 id) {
  const u64 ample = 4 * s.size() + 8;
  const Out w = run(qz_LocalToUtf16, s, id, ample);
  Out want{};
  if (id == PG_SQL_ASCII) {
    want = run(qz_LocalToUtf16, s, PG_UTF8, ample);
  } else {
    const Out u = run(qz_LocalToUtf, s, id, ample);
    want = run(qz_LocalToUtf16, u.bytes, PG_UTF8, 2 * u.bytes.size() + 8);
    ASSERT_EQ(want.ret, 0);
    want.ret = u.ret, want.chars = u.chars, want.used = u.used;
  }
  ASSERT_EQ(w.ret, want.ret) << testing::PrintToString(s);
  ASSERT_EQ(w.bytes, want.bytes) << testing::PrintToString(s);
  ASSERT_EQ(w.chars, want.chars) << testing::PrintToString(s);
  ASSERT_EQ(w.used, want.used) << testing::PrintToString(s);
  u64 n = 7;
  ASSERT_EQ(qz_get_local_to_utf16_byte_num(s.data(), s.size(), id, &n), w.ret) << testing::PrintToString(s);
  ASSERT_EQ(n, w.written) << testing::PrintToString(s);
  ASSERT_NO_FATAL_FAILURE(cstest::expect_exact_rooms(qz_LocalToUtf16, s, id, w));
}

// UTF-16 text into a code page as the UTF-8 path takes it: UTF-16 to UTF-8,
// then UTF-8 to the code page; the pre-pass and the exact rooms as above.
void expect_from_utf16_as_by_utf8(const string& s, i32 id) {
  const u64 ample = 4 * s.size() + 8;
  const Out w = run(qz_Utf16ToLocal, s, id, ample);
  const Out u = run(qz_Utf16ToLocal, s, PG_UTF8, ample);
  const Out want = run(qz_UtfToLocal, u.bytes, id, ample);
  ASSERT_EQ(want.ret, 0) << testing::PrintToString(s);
  ASSERT_EQ(w.ret, u.ret) << testing::PrintToString(s);
  ASSERT_EQ(w.bytes, want.bytes) << testing::PrintToString(s);
  ASSERT_EQ(w.chars, u.chars) << testing::PrintToString(s);
  ASSERT_EQ(w.used, u.used) << testing::PrintToString(s);
  ASSERT_EQ(qz_text_is_valid(w.bytes.data(), w.bytes.size(), id, nullptr), 1) << testing::PrintToString(s);
  u64 n = 7;
  ASSERT_EQ(qz_get_utf16_to_local_byte_num(s.data(), s.size(), id, &n), w.ret) << testing::PrintToString(s);
  ASSERT_EQ(n, w.written) << testing::PrintToString(s);
  if (w.written > 1) {
    ASSERT_NO_FATAL_FAILURE(cstest::expect_exact_rooms(qz_Utf16ToLocal, s, id, w));
  }
}

// Every text of one and two bytes of each code page, to UTF-8 and UTF-16.
TEST(CsSeq, EveryShortLocalTextConvertsSoundly) {
  for (i32 id : LOCAL_IDS) {
    SCOPED_TRACE(testing::Message() << "id " << id);
    for (u32 v = 0; v < 0x10100; v++) {
      const string s = short_text(v);
      Out u = run(qz_LocalToUtf_ex, s, id, 16);
      ASSERT_EQ(u.ret, 0);
      if (id == PG_SQL_ASCII) {
        // Its bytes are taken as they are, both ways.
        ASSERT_EQ(u.bytes, s);
        ASSERT_EQ(run(qz_UtfToLocal, s, id, 16).bytes, s.substr(0, run(qz_UtfToLocal_ex, s, id, 16).used));
      } else {
        ASSERT_EQ(qz_text_is_valid(u.bytes.data(), u.bytes.size(), PG_UTF8, nullptr), 1) << testing::PrintToString(s);
        ASSERT_NO_FATAL_FAILURE(expect_kept(s.substr(0, u.used), u.bytes, false, "to UTF-8"));
        // Text the check finds valid comes back as the same characters.
        if (qz_text_is_valid(s.data(), s.size(), id, nullptr) == 1) {
          Out b = run(qz_UtfToLocal, u.bytes, id, 16);
          ASSERT_EQ(run(qz_LocalToUtf, b.bytes, id, 16).bytes, u.bytes) << testing::PrintToString(s);
        }
      }
      // On a page of one-byte characters a text of two is two texts of
      // one: a sample of them does.
      if (pg_mblen_arr[id] == 0 || id == PG_SQL_ASCII || v < 0x100 || (v & 0x0F) == 0x0A) {
        ASSERT_NO_FATAL_FAILURE(expect_utf16_as_by_utf8(s, id));
      }
    }
  }
}

// Every text of one and two bytes as UTF-8, and every UTF-16 unit, into
// each code page: the output is valid text of that code page, and the
// UTF-16 path writes what the UTF-8 path writes.
TEST(CsSeq, EveryShortUnicodeTextConvertsSoundly) {
  for (i32 id : LOCAL_IDS) {
    SCOPED_TRACE(testing::Message() << "id " << id);
    for (u32 v = 0; v < 0x10100; v++) {
      const string s = short_text(v);
      Out o = run(qz_UtfToLocal_ex, s, id, 16);
      ASSERT_NE(o.ret, EC_WARN_STRING_TRUNCATED);
      if (id == PG_SQL_ASCII) {
        ASSERT_EQ(o.bytes, s.substr(0, o.used));
      } else {
        ASSERT_EQ(qz_text_is_valid(o.bytes.data(), o.bytes.size(), id, nullptr), 1) << testing::PrintToString(s);
        ASSERT_NO_FATAL_FAILURE(expect_kept(s.substr(0, o.used), o.bytes, false, "from UTF-8"));
      }
    }
    // Every unit, NUL and lone surrogates included (GB18030 refuses a high
    // surrogate without its low one and replaces a low one alone).
    for (u32 unit = 0; unit < 0x10000; unit++) {
      const bool lone = unit >= 0xD800 && unit <= 0xDFFF;
      if (lone && id == PG_GB18030) continue;
      ASSERT_NO_FATAL_FAILURE(expect_from_utf16_as_by_utf8(units({static_cast<u16>(unit)}), id));
    }
    // Surrogate pairs, and a high surrogate before a unit that is none.
    for (u32 hi = 0xD800; hi <= 0xDBFF; hi++) {
      SCOPED_TRACE(testing::Message() << "high " << hi);
      for (u16 lo : {0xDC00, 0xDE00, 0xDFFF}) {
        ASSERT_NO_FATAL_FAILURE(expect_from_utf16_as_by_utf8(units({static_cast<u16>(hi), lo}), id));
        ASSERT_NO_FATAL_FAILURE(expect_from_utf16_as_by_utf8(units({0x41, static_cast<u16>(hi), lo, 0}), id));
      }
      if (id != PG_GB18030) {
        ASSERT_NO_FATAL_FAILURE(expect_from_utf16_as_by_utf8(units({static_cast<u16>(hi), 0x27}), id));
      }
    }
  }
}

// UTF-8 to UTF-16 (and SQL_ASCII, whose bytes it reads as UTF-8) takes
// exactly the valid UTF-8: every text of a three-byte lead and two bytes
// after it, the 2,048 encodings of a surrogate (ED A0-BF xx) among them,
// is converted when the check finds it valid and refused at its first
// invalid byte otherwise; UTF-16 back to UTF-8 gives the same bytes.
TEST(CsSeq, Utf16PathTakesExactlyValidUtf8) {
  std::vector<u8> seconds = {0x00, 0x27, 0x41, 0x7F, 0xC0, 0xFF};
  for (u32 b = 0x80; b <= 0xBF; b++) seconds.push_back(static_cast<u8>(b));
  for (u32 lead = 0xE0; lead <= 0xEF; lead++) {
    for (u8 second : seconds) {
      for (u32 third = 0; third <= 0xFF; third++) {
        const string s = {'x', static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third), 'y'};
        u64 valid = 0;
        const bool ok = qz_text_is_valid(s.data(), s.size(), PG_UTF8, &valid) == 1;
        for (i32 id : {PG_UTF8, PG_SQL_ASCII}) {
          const Out w = run(qz_LocalToUtf16, s, id, 16);
          ASSERT_EQ(w.ret, ok ? 0 : EC_STRING_NOT_INTEGRATED) << testing::PrintToString(s);
          ASSERT_EQ(w.used, valid) << testing::PrintToString(s);
          if (ok) {
            ASSERT_EQ(run(qz_Utf16ToLocal, w.bytes, id, 16).bytes, s);
          }
        }
      }
    }
  }
}

// GBK and GB18030 between them: every one- and two-byte text comes out
// valid in the other code page, with its kept bytes.
TEST(CsSeq, GbkAndGb18030BetweenThemKeepTheText) {
  for (u32 v = 0; v < 0x10100; v++) {
    const string s = short_text(v);
    Out g = cstest::run_exact(qz_GbkToGb18030_ex, s, 16);
    ASSERT_EQ(qz_text_is_valid(g.bytes.data(), g.bytes.size(), PG_GB18030, nullptr), 1) << testing::PrintToString(s);
    ASSERT_NO_FATAL_FAILURE(expect_kept(s.substr(0, g.used), g.bytes, false, "GBK to GB18030"));
    Out k = cstest::run_exact(qz_Gb18030ToGbk_ex, s, 16);
    ASSERT_EQ(qz_text_is_valid(k.bytes.data(), k.bytes.size(), PG_GBK, nullptr), 1) << testing::PrintToString(s);
    ASSERT_NO_FATAL_FAILURE(expect_kept(s.substr(0, k.used), k.bytes, false, "GB18030 to GBK"));
  }
}

// Every GB18030 four-byte code: valid exactly where the converters give a
// character of their own, one character on both paths, never ASCII or a
// surrogate.
TEST(CsSeq, EveryGb18030FourByteCode) {
  u64 gap = 0;
  for (u32 b0 = 0x81; b0 <= 0xFE; b0++)
    for (u32 b1 = 0x30; b1 <= 0x39; b1++)
      for (u32 b2 = 0x81; b2 <= 0xFE; b2++)
        for (u32 b3 = 0x30; b3 <= 0x39; b3++) {
          const char s[4] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
          u8 d[8];
          u64 chars = 0, used = 0, written = 0;
          ASSERT_EQ(qz_LocalToUtf(s, 4, PG_GB18030, d, 8, &chars, &used, &written), 0);
          ASSERT_EQ(chars, 1u);
          ASSERT_GE(d[0], 0xC2);  // never ASCII or NUL
          ASSERT_EQ(qz_text_is_valid(d, written, PG_UTF8, nullptr), 1);
          const bool replaced = written == 3 && std::memcmp(d, FW_Q.data(), 3) == 0;
          ASSERT_EQ(qz_text_is_valid(s, 4, PG_GB18030, nullptr), replaced ? 0 : 1);
          gap += replaced;
          u16 w[2] = {};
          u64 wn = 0;
          ASSERT_EQ(qz_LocalToUtf16(s, 4, PG_GB18030, w, 4, &chars, &used, &wn), 0);
          ASSERT_EQ(replaced, wn == 2 && w[0] == 0xFF1F);
        }
  // All but the 39,420 codes of the BMP and the 1,048,576 above it: those
  // between the BMP's last and U+10000, and those above U+10FFFF.
  EXPECT_EQ(gap, 126u * 10 * 126 * 10 - 39420 - 1048576);
}

}  // namespace cs_seq_test
}  // namespace
