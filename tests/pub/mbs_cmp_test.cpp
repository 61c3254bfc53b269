// Multi-byte comparison and case mapping.
#include <string>

#include "mbs_test_util.h"

using namespace mbs_test;

namespace {

// Every test here calls use() before it compares or maps, because the results depend on the
// charset, the case setting and the enhanced setting that use() selects.
class MbsCmp : public MbsTest {};

// Reduces a comparison result to -1, 0 or 1. Two comparisons that agree on the order may differ in
// magnitude, and memcmp promises no more than the sign, so results are brought to this form before
// they are compared.
int sign(int v) { return (v > 0) - (v < 0); }

// Maps a copy in place, so the caller's text stays usable as an expected value. The length is
// passed in and the buffer does not grow: the result has as many bytes as the input.
std::string upper(const std::string& s, u32* done = nullptr) {
  std::string t = s;
  qz_mbsupper_low(nullptr, t.data(), static_cast<u32>(t.size()), done);
  return t;
}

// The counterpart of upper(): it works on a copy too, and the byte count stays the same.
std::string lower(const std::string& s) {
  std::string t = s;
  qz_mbslower_ex(nullptr, t.data(), static_cast<u32>(t.size()));
  return t;
}

TEST_F(MbsCmp, FlagWordChoosesTheComparison) {
  for (i32 cs : {GB, UTF8, KR}) {
    for (i32 case_sensitive : {0, 1}) {
      use(cs, case_sensitive);
      SCOPED_TRACE(std::string(cs_name(cs)) + (case_sensitive ? " binary" : " ncs"));
      qzenv env{};
      // The flag in the call outranks the setting chosen by use(): the binary flag tells A (0x41)
      // from a (0x61) even in the case-insensitive round, and the other flag folds them even in
      // the binary round.
      EXPECT_NE(qz_mbsncmp_with_flag_f(&env, "ABC", "abc", 3, QZ_MBS_CMP_BINARY), 0);
      EXPECT_EQ(qz_mbsncmp_with_flag_f(&env, "ABC", "abc", 3, QZ_MBS_CMP_NCS), 0);
      // Folding makes the first two letters equal, so c against d decides the sign. A plain zero
      // or non-zero check would not show the order.
      EXPECT_LT(qz_mbsncmp_with_flag_f(&env, "ABC", "abd", 3, QZ_MBS_CMP_NCS), 0);
      // Neither flag: the dispatch, binary exactly when the settings say so.
      EXPECT_EQ(qz_mbsncmp_with_flag_f(&env, "ABC", "abc", 3, 0) != 0, case_sensitive == 1);
      // The environment's flag outranks the flag of the call. The same arguments gave 0 above and
      // must now give a difference.
      env.flags = QZ_ENV_FLAG_BINARY_CMP;
      EXPECT_NE(qz_mbsncmp_with_flag_f(&env, "ABC", "abc", 3, QZ_MBS_CMP_NCS), 0);
    }
  }
}

TEST_F(MbsCmp, DispatchComparisonFollowsTheSettings) {
  std::string fa = hx("EF BD 81"), fA = hx("EF BC A1");  // full-width a and A
  struct Row {
    i32 cs, case_sensitive, enhanced;
    // A null entry means that the row does not check which function was selected; it still checks
    // both comparison results.
    qz_mbsncmp_fun_type expect;
    bool ascii_equal, fullwidth_equal;
  } rows[] = {
      {GB, 1, 1, qz_mbs_memcmp, false, false},  {GB, 0, 0, qz_mbsncmp_ncs, true, false},
      {UTF8, 1, 1, qz_mbs_memcmp, false, false}, {UTF8, 0, 1, qz_mbsncmp_ncs, true, true},
      {UTF8, 0, 0, nullptr, true, false},        {KR, 0, 1, qz_mbsncmp_ncs, true, false},
      {KR, 0, 0, nullptr, true, false},
  };
  for (const Row& r : rows) {
    use(r.cs, r.case_sensitive, r.enhanced);
    SCOPED_TRACE(std::string(cs_name(r.cs)) + " case " + std::to_string(r.case_sensitive) + " enhanced " +
                 std::to_string(r.enhanced));
    if (r.expect) {
      EXPECT_EQ(qz_mbsncmp_fun, r.expect);
    }
    // The two texts have opposite case in each position, so the result is zero exactly when ASCII
    // letters are folded.
    EXPECT_EQ(qz_mbsncmp_f(nullptr, "Hello", "hELLO", 5) == 0, r.ascii_equal);
    // These bytes are full-width letters in UTF-8 alone. GB and KR split them into other
    // characters, so the one row that expects equality is UTF-8 with folding and the enhanced
    // setting on.
    EXPECT_EQ(qz_mbsncmp_f(nullptr, fa.data(), fA.data(), 3) == 0, r.fullwidth_equal);
  }
}

TEST_F(MbsCmp, EnhancedCaseRulesMapBothWays) {
  struct Row {
    i32 cs;
    // Both forms of a pair have the same byte count, which mapping in place relies on. Some pairs
    // differ in the lead byte as well: CE B1 becomes CE 91, but CF 80 becomes CE A0, so changing
    // the last byte alone is not enough.
    const char* lo;
    const char* up;
  } rows[] = {
      {GB, "A2 A1", "A2 F1"},    {GB, "A2 AA", "A2 FA"},    {GB, "A3 E1", "A3 C1"},    {GB, "A3 FA", "A3 DA"},
      {GB, "A6 C1", "A6 A1"},    {GB, "A6 D8", "A6 B8"},    {GB, "A7 D1", "A7 A1"},    {GB, "A7 F1", "A7 C1"},
      {UTF8, "CE B1", "CE 91"},  {UTF8, "CE BF", "CE 9F"},  {UTF8, "CF 80", "CE A0"},  {UTF8, "CF 89", "CE A9"},
      {UTF8, "D0 B0", "D0 90"},  {UTF8, "D0 BF", "D0 9F"},  {UTF8, "D1 80", "D0 A0"},  {UTF8, "D1 8F", "D0 AF"},
      {UTF8, "D1 91", "D0 81"},  {UTF8, "EF BD 81", "EF BC A1"}, {UTF8, "EF BD 9A", "EF BC BA"},
      {UTF8, "E2 85 B0", "E2 85 A0"}, {UTF8, "E2 85 B9", "E2 85 A9"},
  };
  for (const Row& r : rows) {
    use(r.cs, 0, 1);
    // The ASCII letters on both sides show that the walk enters and leaves the multi-byte
    // character at the right byte. For the first row the texts are 61 A2 A1 7A and 41 A2 F1 5A.
    std::string lo = std::string("a") + hx(r.lo) + "z", up = std::string("A") + hx(r.up) + "Z";
    EXPECT_EQ(upper(lo), up) << r.lo;
    EXPECT_EQ(lower(up), lo) << r.up;
    // The result is 1 for the lower-case form and 0 for the upper-case one, so a caller must not
    // read 1 as "is upper case".
    EXPECT_EQ(qz_is_mbsupper_charactor(nullptr, hx(r.lo).data(), static_cast<u32>(hx(r.lo).size())), 1) << r.lo;
    EXPECT_EQ(qz_is_mbsupper_charactor(nullptr, hx(r.up).data(), static_cast<u32>(hx(r.up).size())), 0) << r.up;
    EXPECT_EQ(qz_mbsncmp_ncs(nullptr, lo.data(), up.data(), static_cast<u32>(lo.size())), 0) << r.lo;
    // Without the enhanced setting only ASCII letters change.
    use(r.cs, 0, 0);
    EXPECT_EQ(upper(lo), std::string("A") + hx(r.lo) + "Z") << r.lo;
    // With the enhanced setting off this character has no mapping, and the answer for the
    // lower-case form turns from 1 to 0.
    EXPECT_EQ(qz_is_mbsupper_charactor(nullptr, hx(r.lo).data(), static_cast<u32>(hx(r.lo).size())), 0) << r.lo;
    EXPECT_NE(qz_mbsncmp_ncs(nullptr, lo.data(), up.data(), static_cast<u32>(lo.size())), 0) << r.lo;
  }
}

TEST_F(MbsCmp, CaseMappingWalksByCharacters) {
  // A letter byte inside a double-byte character stays as it is.
  use(GB, 0, 1);
  // In GB 81 61 is one character whose second byte has the value of the letter a. A byte-wise
  // mapping would give 81 41 41 and so change the character; just the last byte is a letter of its
  // own.
  EXPECT_EQ(upper(hx("81 61 61")), hx("81 61 41"));
  use(KR, 0, 1);
  EXPECT_EQ(upper(hx("B0 61 61")), hx("B0 61 41"));
  EXPECT_EQ(lower(hx("B0 41 41")), hx("B0 41 61"));
  // Beyond the bounds of the rows nothing changes.
  use(UTF8, 0, 1);
  // Each character lies right next to a mapped row: CE B0 before CE B1, CF 8A after CF 89, D1 90
  // between D1 8F and D1 91, EF BD 9B after EF BD 9A, and E2 85 BA after E2 85 B9.
  EXPECT_EQ(upper(hx("CE B0 CF 8A D1 90 EF BD 9B E2 85 BA")), hx("CE B0 CF 8A D1 90 EF BD 9B E2 85 BA"));
  // The walk stops before a cut character and reports the bytes walked.
  u32 done = 0;
  // C3 starts a two-byte character whose second byte is absent. The two letters before it are
  // mapped, C3 keeps its value, and the count is 2 instead of 3.
  Exact e(hx("61 62 C3"));
  qz_mbsupper_low(nullptr, e.p(), e.n, &done);
  EXPECT_EQ(e.str(), hx("41 42 C3"));
  EXPECT_EQ(done, 2u);
  // The text is an array because both calls write into it and return it. The second call works on
  // the result of the first, so the capital C of the start text does not come back.
  char text[] = "mixed Case";
  EXPECT_STREQ(qz_mbsupr(nullptr, text), "MIXED CASE");
  EXPECT_STREQ(qz_mbslwr(nullptr, text), "mixed case");
  EXPECT_EQ(qz_mbsupr(nullptr, nullptr), nullptr);
  // A character without case is answered like a lower-case letter: 5 and q give 1, Q gives 0.
  EXPECT_EQ(qz_is_mbsupper_charactor(nullptr, "5", 1), 1);
  EXPECT_EQ(qz_is_mbsupper_charactor(nullptr, "q", 1), 1);
  EXPECT_EQ(qz_is_mbsupper_charactor(nullptr, "Q", 1), 0);
}

TEST_F(MbsCmp, AsciiRunsFoldLikeSingleBytes) {
  // Every ASCII byte, in runs long enough for the word-at-a-time paths,
  // behind a multi-byte character so that the runs start unaligned.
  std::string ascii;
  // Zero is left out, and the byte with value c lands at index c - 1 of the run.
  for (int c = 1; c < 128; c++) ascii.push_back(static_cast<char>(c));
  for (i32 cs : {GB, UTF8, KR}) {
    use(cs);
    std::string lead = cs == UTF8 ? hx("E4 B8 AD") : hx("B0 A1");
    std::string up = lead, lo = lead;
    for (char c : ascii) {
      up.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
      lo.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    EXPECT_EQ(upper(lead + ascii), up) << cs_name(cs);
    EXPECT_EQ(lower(lead + ascii), lo) << cs_name(cs);
    EXPECT_EQ(qz_mbsncmp_ncs(nullptr, up.data(), lo.data(), static_cast<u32>(up.size())), 0) << cs_name(cs);
    // The replaced bytes have the values 4, 41 and 127. They lie on both sides of the tilde (126),
    // so the expected sign is worked out for each position.
    for (size_t at : {lead.size() + 3, lead.size() + 40, up.size() - 1}) {
      std::string other = lo;
      other[at] = '~';  // above every letter
      // The expected value goes through the fold table, as the comparison folds its bytes. The
      // tilde has no case and is used unmapped.
      int want = sign(static_cast<int>(mbs_ncs_map[static_cast<u8>(lo[at])]) - '~');
      EXPECT_EQ(sign(qz_mbsncmp_ncs(nullptr, up.data(), other.data(), static_cast<u32>(up.size()))), want) << at;
    }
  }
}

TEST_F(MbsCmp, CaseInsensitiveComparisonOrdersLikeUpperCasedTexts) {
  // The result is the difference of the first differing bytes of the two
  // upper-cased texts, also when a folded character comes first.
  use(UTF8, 0, 1);
  struct Row {
    const char* a;
    const char* b;
  } rows[] = {
      {"EF BD 81 62", "EF BC A1 63"}, {"EF BD 81 7A", "EF BC A1 41"}, {"D1 91 41", "D0 81 61"},
      {"61 62", "41 43"},             {"E2 85 B0", "E2 85 A0"},       {"E4 B8 AD 61", "E4 B8 AD 42"},
  };
  for (const Row& r : rows) {
    std::string a = hx(r.a), b = hx(r.b);
    // The length comes from the first text alone, so both texts of a row must have the same byte
    // count.
    u32 n = static_cast<u32>(a.size());
    std::string ua = upper(a), ub = upper(b);
    // The reference result is built independently: upper-case both texts, then compare bytes. For
    // EF BD 81 7A and EF BC A1 41 the full-width letters become equal, and 5A against 41 gives a
    // positive sign.
    int want = sign(std::memcmp(ua.data(), ub.data(), n));
    EXPECT_EQ(sign(qz_mbsncmp_ncs(nullptr, a.data(), b.data(), n)), want) << r.a << " / " << r.b;
    EXPECT_EQ(sign(qz_mbsncmp_ncs_ex(nullptr, a.data(), b.data(), n)), want) << r.a << " / " << r.b;
  }
}

TEST_F(MbsCmp, UpperCasedComparisonOfLongTextsNeedsNoCopy) {
  use(UTF8, 0, 1);
  std::string a, b;
  for (int i = 0; i < 15000; i++) {
    a += hx("EF BD 81");
    b += hx("EF BC A1");
  }
  EXPECT_EQ(qz_mbsncmp_ncs(nullptr, a.data(), b.data(), static_cast<u32>(a.size())), 0);
  // Just the last of 45000 bytes differs, so a comparison that stopped early would still report
  // equality.
  b.back() = static_cast<char>(0xA2);  // the last one becomes B
  EXPECT_LT(qz_mbsncmp_ncs(nullptr, a.data(), b.data(), static_cast<u32>(a.size())), 0);
  // A cut last character is compared as it is.
  Exact x(a.substr(0, 11)), y(b.substr(0, 11));
  // Eleven bytes are three whole characters and two bytes of a fourth. The whole ones fold to the
  // same letter; the rest is EF BD against EF BC, unfolded, which gives 0xBD - 0xBC = 1.
  EXPECT_EQ(qz_mbsncmp_ncs_ex(nullptr, x.p(), y.p(), 11), 0xBD - 0xBC);
}

TEST_F(MbsCmp, CharacterComparisonsStayInsideTheirTexts) {
  use(UTF8);
  EXPECT_EQ(qz_mbsncmp("abc", "abc", 3), 0);
  EXPECT_LT(qz_mbsncmp("abc", "abd", 3), 0);
  // Both texts end before n characters: equal, and nothing is read after.
  Exact a(std::string("ab\0", 3)), b(std::string("ab\0", 3));
  EXPECT_EQ(qz_mbsncmp(a.p(), b.p(), 9), 0);
  Exact cut(hx("61 E4 00")), other(hx("61 E4 B8 AD 00"));
  // The second character of the first text is a lead byte followed by the terminator. It sorts
  // below the whole character E4 B8 AD, and the terminator must not be taken as part of a longer
  // character.
  EXPECT_LT(qz_mbsncmp(cut.p(), other.p(), 3), 0);
  Exact x(hx("61 E4 B8 AD")), y(hx("61 E4 B8"));
  // The lengths are in bytes and the last argument counts characters. The second characters differ
  // in size, yet running out of bytes counts as equal, not as less.
  EXPECT_EQ(qz_mbsncmp_ex(x.p(), 4, y.p(), 3, 2), 0);  // b's length runs out first
  EXPECT_EQ(qz_mbsncmp_ex(x.p(), 4, y.p(), 3, 0), 0);
  EXPECT_GT(qz_mbsncmp_ex("abc", 3, "abb", 3, 3), 0);

  Exact hello("hello"), llo("llo");
  // The last n bytes of the first text are compared with the second text: n is 3, the first text
  // has 5 bytes, and the tail of hello is llo.
  EXPECT_EQ(qz_memrcmp(hello.p(), llo.p(), 3, 5), 0);
  EXPECT_NE(qz_memrcmp(llo.p(), hello.p(), 5, 3), 0);  // a is shorter than n
  // The exact difference of the first unequal bytes is returned, here 106 - 122 = -16, not merely
  // a sign.
  EXPECT_EQ(qz_mbs_memcmp(nullptr, "abcdefghij", "abcdefghiz", 10), 'j' - 'z');
}

}  // namespace
