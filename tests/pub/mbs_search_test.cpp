// Multi-byte search: Boyer-Moore and shift-or, character-start rule, case
// folding, result lists and the memory they take.
#include <random>
#include <vector>

#include "mbs_test_util.h"

using namespace mbs_test;

namespace {

// Runs one input through several searches, Boyer-Moore and shift-or side by side, and checks that
// they report the same hits. Integer results are 1-based byte positions, while pointer results
// point into the text given. The character set lives in global settings, so use() has to run
// before a search to refill the dispatch. Searches that need memory draw it from a CountingObj,
// whose live set shows what was not returned. The last test builds random texts from byte
// fragments and compares the searches with a slow reference that marks character starts and then
// compares bytes.
class MbsSearch : public MbsTest {};

std::vector<i64> list_of(const qz_mbs_pos_lst& l) {
  std::vector<i64> v;
  for (auto* n = l.first; n; n = n->next) v.push_back(n->pos);
  return v;
}

TEST_F(MbsSearch, TablesOfTheTextbookPattern) {
  const char* x = "GCAGAGAG";
  i32 bc[256], gs[8], suff[8];
  preprocess_bmbc(x, 8, bc);
  // An entry is the distance from a byte's last occurrence to the pattern's end, with the final
  // byte left out. A last stands at index 6, so 7 - 6 = 1; G counts from index 5, not 7, giving 2;
  // T is absent and gets the full length 8.
  EXPECT_EQ(bc[u8{'A'}], 1);
  EXPECT_EQ(bc[u8{'C'}], 6);
  EXPECT_EQ(bc[u8{'G'}], 2);
  EXPECT_EQ(bc[u8{'T'}], 8);
  preprocess_bm_suffix(x, 8, suff);
  // suff[i] is how many bytes ending at i equal the pattern's own tail. At index 5, AGAG matches
  // the last four bytes and the C before it breaks the run, so the entry is 4.
  EXPECT_EQ(std::vector<i32>(suff, suff + 8), (std::vector<i32>{1, 0, 0, 2, 0, 4, 0, 8}));
  ASSERT_EQ(preprocess_bmgs(nullptr, nullptr, x, 8, gs), 0);
  // gs[i] is the shift after a mismatch at i. For i = 5 the matched tail is AG. Its copy at 4
  // follows a G, as the tail itself does, and would fail again, so the copy at 2 is used: 6 - 2 =
  // 4.
  EXPECT_EQ(std::vector<i32>(gs, gs + 8), (std::vector<i32>{7, 7, 7, 2, 7, 4, 7, 1}));

  u32 masks[256];
  // The return value has bit m-1 and all higher bits set: ~1 for two bytes, every bit for one
  // byte, the top bit alone for 32. A mask has bit i cleared where its byte stands at pattern
  // index i.
  EXPECT_EQ(preshiftorprocess("ab", 2, masks), 0xFFFFFFFEu);
  EXPECT_EQ(masks[u8{'a'}], ~1u);
  EXPECT_EQ(masks[u8{'b'}], ~2u);
  EXPECT_EQ(masks[u8{'c'}], ~0u);
  EXPECT_EQ(preshiftorprocess("a", 1, masks), ~0u);
  EXPECT_EQ(preshiftorprocess(std::string(32, 'q').c_str(), 32, masks), 0x80000000u);
}

TEST_F(MbsSearch, MatchesAcrossCharactersDoNotCount) {
  use(GB, 1);
  // The text is two characters, B0 A1 twice. The pattern A1 B0 occurs only at byte offset 1, made
  // of the tail of the first and the head of the second, so a plain byte search would report it.
  std::string t = hx("B0 A1 B0 A1"), p = hx("A1 B0");
  i32 pos = -1, positions[4] = {9, 9, 9, 9};
  CountingObj obj;
  EXPECT_EQ(qz_strbmncmp(nullptr, obj.get(), t.data(), 4, p.data(), 2, &pos, 1, 1), 0);
  EXPECT_EQ(qz_mbshiftor_ncmp(nullptr, obj.get(), t.data(), 4, p.data(), 2, &pos, 1, 1), 0);
  EXPECT_EQ(qz_strbmncmp_arrex(nullptr, obj.get(), t.data(), 4, p.data(), 2, positions, 4, 1), 0);
  // With no hit the first slot is overwritten with 0, which ends the list. The preset 9 makes that
  // write visible.
  EXPECT_EQ(positions[0], 0);
  EXPECT_EQ(qz_get_occur_num(nullptr, obj.get(), t.data(), 4, p.data(), 2), 0);
  EXPECT_EQ(qz_strstr_mbs(t.data(), 4, p.data(), 2), nullptr);
  // The same bytes at a character start are found.
  std::string t2 = hx("41 A1 B0 B0 A1");
  EXPECT_EQ(qz_strbmncmp(nullptr, obj.get(), t2.data(), 5, p.data(), 2, &pos, 1, 1), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(qz_mbshiftor_ncmp(nullptr, obj.get(), t2.data(), 5, p.data(), 2, &pos, 1, 1), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(qz_strstr_mbs(t2.data(), 5, p.data(), 2), t2.data() + 1);
  EXPECT_TRUE(obj.live.empty());
}

TEST_F(MbsSearch, KthOccurrenceAndOverlaps) {
  use(UTF8, 1);
  CountingObj obj;
  i32 pos = 0;
  EXPECT_EQ(qz_strbmncmp(nullptr, obj.get(), "abcabc", 6, "bc", 2, &pos, 2, 1), 1);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(qz_mbshiftor_ncmp(nullptr, obj.get(), "abcabc", 6, "bc", 2, &pos, 2, 1), 1);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(qz_strbmncmp(nullptr, obj.get(), "abcabc", 6, "bc", 2, &pos, 3, 1), 0);

  i32 positions[5] = {9, 9, 9, 9, 9};
  // Overlapping hits count here: aa starts at 1, 2 and 3. The slot after the last hit becomes 0
  // and the one after that keeps its 9.
  EXPECT_EQ(qz_strbmncmp_arrex(nullptr, obj.get(), "aaaa", 4, "aa", 2, positions, 5, 1), 3);
  EXPECT_EQ(std::vector<i32>(positions, positions + 5), (std::vector<i32>{1, 2, 3, 0, 9}));
  // Three hits compete for two slots. Both are filled with positions and no closing 0 fits, so a
  // caller has to go by the returned count.
  i32 two[2] = {9, 9};
  EXPECT_EQ(qz_strbmncmp_arrex(nullptr, obj.get(), "aaaa", 4, "aa", 2, two, 2, 1), 2);  // room is honoured
  EXPECT_EQ(two[1], 2);

  // The three integers before the list are the hit limit (0 for no limit), the case flag and the
  // overlap flag. Without overlap the hit at 2 is dropped because it starts inside the one at 1.
  // The return value is a status, so hits are read from the list.
  for (auto search : {qz_strbmncmp_arr_ret_lst, qz_mbshiftor_ncmp_arr_ret_lst}) {
    qz_mbs_pos_lst apart{}, all{}, first2{};
    EXPECT_EQ(search(nullptr, obj.get(), "aaaa", 4, "aa", 2, nullptr, 0, 0, 1, 0, &apart), 0);
    EXPECT_EQ(list_of(apart), (std::vector<i64>{1, 3}));
    EXPECT_EQ(search(nullptr, obj.get(), "aaaa", 4, "aa", 2, nullptr, 0, 0, 1, 1, &all), 0);
    EXPECT_EQ(list_of(all), (std::vector<i64>{1, 2, 3}));
    EXPECT_EQ(all.count, 3);
    EXPECT_EQ(all.last->prev->pos, 2);
    EXPECT_EQ(search(nullptr, obj.get(), "aaaa", 4, "aa", 2, nullptr, 0, 2, 1, 1, &first2), 0);
    EXPECT_EQ(list_of(first2), (std::vector<i64>{1, 2}));
  }
  // Each search appends 2 + 3 + 2 = 7 nodes, and two searches ran. More than 14 would mean that a
  // search left a working block behind.
  EXPECT_EQ(obj.live.size(), 14u);  // the list nodes only: the caller's
  EXPECT_EQ(qz_get_occur_num(nullptr, obj.get(), "aaa", 3, "aa", 2), 2);
}

TEST_F(MbsSearch, CaseFlagZeroFoldsTextAndPattern) {
  for (i32 cs : {GB, UTF8, KR}) {
    use(cs, 0);
    CountingObj obj;
    i32 pos = 0;
    for (i32 case_flag : {0, 1}) {
      SCOPED_TRACE(std::string(cs_name(cs)) + " case flag " + std::to_string(case_flag));
      // The setting stays case-insensitive throughout this loop, yet flag 1 finds nothing: the
      // argument decides, not the global setting.
      EXPECT_EQ(qz_strbmncmp(nullptr, obj.get(), "ABC", 3, "b", 1, &pos, 1, case_flag), case_flag ? 0 : 1);
      EXPECT_EQ(qz_mbshiftor_ncmp(nullptr, obj.get(), "ABC", 3, "b", 1, &pos, 1, case_flag), case_flag ? 0 : 1);
      i32 positions[2];
      EXPECT_EQ(qz_strbmncmp_arrex(nullptr, obj.get(), "ABC", 3, "b", 1, positions, 2, case_flag), case_flag ? 0 : 1);
      qz_mbs_pos_lst l1{}, l2{};
      qz_strbmncmp_arr_ret_lst(nullptr, obj.get(), "ABC", 3, "b", 1, nullptr, 0, 0, case_flag, 1, &l1);
      qz_mbshiftor_ncmp_arr_ret_lst(nullptr, obj.get(), "ABC", 3, "b", 1, nullptr, 0, 0, case_flag, 1, &l2);
      EXPECT_EQ(l1.count, case_flag ? 0 : 1);
      EXPECT_EQ(l2.count, case_flag ? 0 : 1);
    }
    // This call takes no case flag and follows the global setting: both B and b count under 0,
    // only b once use() has switched to 1.
    EXPECT_EQ(qz_get_occur_num(nullptr, obj.get(), "ABCb", 4, "b", 1), 2);
    const char* xabc = "xABC";
    EXPECT_EQ(qz_mbsstr(nullptr, obj.get(), xabc, "bc"), xabc + 2);
    use(cs, 1);
    EXPECT_EQ(qz_get_occur_num(nullptr, obj.get(), "ABCb", 4, "b", 1), 1);
  }
}

TEST_F(MbsSearch, TerminatedAndCharacterSearches) {
  use(UTF8, 0);
  CountingObj obj;
  // The literal is split because a hex escape takes in every hex digit that follows, and A, b and
  // c are all hex digits. Abc starts at byte 5, after two x and a three-byte character.
  const char* text = "xx\xE4\xB8\xAD" "Abc";
  EXPECT_EQ(qz_mbsstr(nullptr, obj.get(), text, "aB"), text + 5);  // a pointer into the text given
  EXPECT_EQ(qz_mbsstr(nullptr, obj.get(), text, "\xE4\xB8\xAD" "a"), text + 2);
  EXPECT_EQ(qz_mbsstr(nullptr, obj.get(), text, "zz"), nullptr);
  EXPECT_EQ(qz_mbsstr(nullptr, obj.get(), text, ""), text);
  EXPECT_EQ(qz_mbsstr_low(nullptr, obj.get(), "ab", 2, "abc", 3), nullptr);
  use(UTF8, 1);
  EXPECT_EQ(qz_mbsstr(nullptr, obj.get(), text, "aB"), nullptr);
  EXPECT_EQ(qz_mbsstr(nullptr, obj.get(), text, "Ab"), text + 5);
  EXPECT_TRUE(obj.live.empty());

  const char* abab = "abab";
  EXPECT_EQ(qz_mbsrstr_low(abab, 4, "ab", 2), abab + 2);
  EXPECT_EQ(qz_mbsrstr_low(abab, 4, "ba", 2), abab + 1);
  EXPECT_EQ(qz_mbsrstr_low(abab, 4, "abc", 3), nullptr);
  EXPECT_EQ(qz_mbsrstr_low(abab, 2, "abab", 4), nullptr);
  const char* mixed = "\xE4\xB8\xAD" "a\xE4\xB8\xAD";
  // Lengths here are in characters, not bytes: mixed is 7 bytes but 3 characters. The returned
  // pointer is still a byte address, 3 + 1 = 4 bytes in.
  EXPECT_EQ(qz_mbsrstr_low(mixed, 3, "\xE4\xB8\xAD", 1), mixed + 4);
  EXPECT_EQ(qz_mbsrstr_low(mixed, 3, "", 0), mixed + 4);  // the last character
  EXPECT_EQ(qz_mbsrstr_low(mixed, 0, "", 0), mixed);

  EXPECT_EQ(qz_strstr_mbs(nullptr, 3, "a", 1), nullptr);
  EXPECT_EQ(qz_strstr_mbs(abab, 4, "", 0), abab);
  EXPECT_EQ(qz_strstr_mbs(abab, 4, "bab", 3), abab + 1);
  EXPECT_EQ(qz_strstr_mbs(abab, 3, "bab", 3), nullptr);
}

TEST_F(MbsSearch, GivenTablesAreChecked) {
  use(UTF8, 1);
  const char* p = "abcab";
  i32 bc[256], gs[5];
  preprocess_bmbc(p, 5, bc);
  ASSERT_EQ(preprocess_bmgs(nullptr, nullptr, p, 5, gs), 0);
  i32 pos = 0, err = 1;
  EXPECT_EQ(qz_strbmncmp_arr_ex("xxabcabcab", 10, p, 5, 2, &pos, bc, gs, &err), 1);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(err, 0);
  i32 bad[5];
  std::copy(gs, gs + 5, bad);
  // The bad-character table alone would allow a shift of 5 for x, but the zero entry is still
  // reported as an error. A shift of 0 would leave the window where it is.
  bad[4] = 0;  // read at the first mismatch of the last byte
  EXPECT_EQ(qz_strbmncmp_arr_ex("xxxxxxxxxx", 10, p, 5, 1, &pos, bc, bad, &err), 0);
  EXPECT_EQ(err, EC_THE_GOOD_SUFFIX_OR_BAD_CHARACTER_ERROR);
  i32 positions[10], count = -1;
  EXPECT_EQ(qz_strbmncmp_arrex2(nullptr, nullptr, "xxxxxxxxxx", 10, p, 5, positions, &count, bc, bad),
            EC_THE_GOOD_SUFFIX_OR_BAD_CHARACTER_ERROR);
  EXPECT_EQ(qz_strbmncmp_arrex2(nullptr, nullptr, "abcabcab", 8, p, 5, positions, &count, bc, gs), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(positions[1], 4);

  u32 masks[256];
  u32 limit = preshiftorprocess("ab", 2, masks);
  i32 valid[] = {3, 9};  // matches at 1, 4 and 7; with base 2 the first and the last are valid
  // A hit counts only if its position plus the base is in valid: 1 + 2 = 3 and 7 + 2 = 9 are, 4 +
  // 2 = 6 is not. The second counted hit is therefore at 7.
  EXPECT_EQ(qz_mbshiftor_ncmp_arr_ex("abxabxab", 8, "ab", 2, valid, 2, 2, &pos, masks, limit, 2), 1);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(qz_mbshiftor_ncmp_arr_ex("abxabxab", 8, "ab", 2, valid, 2, 3, &pos, masks, limit, 2), 0);
  EXPECT_EQ(qz_findnumber(9, valid, 2), 1);
  EXPECT_EQ(qz_findnumber(5, valid, 2), 0);
}

TEST_F(MbsSearch, LongInputsTakeMemoryFromTheObjectAndGiveItBack) {
  use(GB, 0);
  std::string pattern, text;
  for (int i = 0; i < 150; i++) pattern += hx("B0 A1");  // 300 bytes
  for (int i = 0; i < 400; i++) text += "x";  // then the pattern twice
  text += pattern + "y" + pattern;
  u32 n = static_cast<u32>(text.size()), m = static_cast<u32>(pattern.size());
  CountingObj obj;
  i32 pos = 0;
  EXPECT_EQ(qz_strbmncmp(nullptr, obj.get(), text.data(), n, pattern.data(), m, &pos, 2, 0), 1);
  // The first copy starts after 400 x, at 401. Its 300 bytes and the y put the second at 401 + 301
  // = 702.
  EXPECT_EQ(pos, 702);
  EXPECT_EQ(qz_mbshiftor_ncmp(nullptr, obj.get(), text.data(), n, pattern.data(), m, &pos, 1, 1), 1);
  EXPECT_EQ(pos, 401);
  EXPECT_EQ(qz_get_occur_num(nullptr, obj.get(), text.data(), n, pattern.data(), m), 2);
  i32 positions[4];
  EXPECT_EQ(qz_strbmncmp_arrex(nullptr, obj.get(), text.data(), n, pattern.data(), m, positions, 4, 0), 2);
  // Without this check the empty live set below would also hold if no memory had ever been
  // requested.
  EXPECT_GT(obj.allocs, 0);
  EXPECT_TRUE(obj.live.empty());

  // When the object gives nothing: not found, or out of memory.
  CountingObj none;
  none.fail_after = 0;
  // Here a refused allocation looks the same as no match. The two calls below return an error code
  // where a count is expected, so their result must be checked before it is used as a number.
  EXPECT_EQ(qz_strbmncmp(nullptr, none.get(), text.data(), n, pattern.data(), m, &pos, 1, 1), 0);
  EXPECT_EQ(qz_strbmncmp_arrex(nullptr, none.get(), text.data(), n, pattern.data(), m, positions, 4, 1),
            EC_OUT_OF_MEMORY);
  EXPECT_EQ(qz_get_occur_num(nullptr, none.get(), text.data(), n, pattern.data(), m), EC_OUT_OF_MEMORY);
  // A list search keeps the nodes it appended before memory ran out.
  CountingObj some;
  some.fail_after = 1;
  qz_mbs_pos_lst lst{};
  EXPECT_EQ(qz_mbshiftor_ncmp_arr_ret_lst(nullptr, some.get(), "aaaa", 4, "a", 1, nullptr, 0, 0, 1, 0, &lst),
            EC_OUT_OF_MEMORY);
  EXPECT_EQ(list_of(lst), (std::vector<i64>{1}));
}

// ---------------------------------------------------------------------------
// Every search against a plain reference on random texts
// ---------------------------------------------------------------------------
u32 ref_len(i32 cs, const std::string& t, size_t pos) {
  u8 b = static_cast<u8>(t[pos]);
  if (cs == GB) {
    if (b < 0x81 || b == 0xFF) return 1;
    // A lead byte at the very end still counts as 2, so the caller's position may step past the
    // text; its loop condition has to allow for that.
    if (pos + 1 >= t.size()) return 2;
    u8 b2 = static_cast<u8>(t[pos + 1]);
    return (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F) ? 2 : 4;
  }
  if (cs == UTF8) return b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  return b >= 0x81 ? 2 : 1;
}

// 1-based positions of the byte matches that begin at a character start.
std::vector<i32> ref_matches(i32 cs, const std::string& t, const std::string& p) {
  std::vector<bool> start(t.size(), false);
  // Only the beginning of a match is checked against these marks; it may end inside a character.
  for (size_t pos = 0; pos < t.size(); pos += ref_len(cs, t, pos)) start[pos] = true;
  std::vector<i32> out;
  for (size_t j = 0; p.size() && j + p.size() <= t.size(); j++)
    if (start[j] && t.compare(j, p.size(), p) == 0) out.push_back(static_cast<i32>(j + 1));
  return out;
}

std::string random_text(std::mt19937& rng, i32 cs, size_t chars) {
  static const char* gb[] = {"61", "62", "41", "B0 A1", "A1 B0", "A1 A1", "81 30 B0 A1", "A3 E1", "A3 C1", "80"};
  static const char* utf8[] = {"61", "62", "41", "E4 B8 AD", "C3 A9", "EF BD 81", "EF BC A1", "80", "E4 B8"};
  static const char* kr[] = {"61", "62", "41", "B0 A1", "A1 B0", "B0 61", "A1 A1", "80"};
  std::string s;
  for (size_t i = 0; i < chars; i++) {
    // Each modulus must equal the length of its list. Some fragments are cut short or carry bytes
    // that look like another fragment, so neighbours merge into characters that the list does not
    // show.
    if (cs == GB) s += hx(gb[rng() % 10]);
    else if (cs == UTF8) s += hx(utf8[rng() % 9]);
    else s += hx(kr[rng() % 8]);
  }
  return s;
}

TEST_F(MbsSearch, EverySearchAgreesWithAPlainReference) {
  std::mt19937 rng(20240611);
  for (i32 cs : {GB, UTF8, KR}) {
    for (i32 case_flag : {1, 0}) {
      use(cs, case_flag ? 1 : 0, 1);
      for (int iter = 0; iter < 200; iter++) {
        bool big = iter % 5 == 0;  // long texts and patterns take the tables' heap paths
        std::string t = random_text(rng, cs, big ? 150 + rng() % 300 : 1 + rng() % 60);
        std::string p;
        if (rng() % 3 == 0) {
          p = random_text(rng, cs, 1 + rng() % 3);
        } else {  // any byte range of the text, also one inside a character
          // A big text starts its cut in the first third so that a long pattern remains. substr
          // clips at the end, so m is taken from the result.
          size_t a = rng() % (big ? t.size() / 3 : t.size());
          p = t.substr(a, big ? 200 + rng() % 200 : 1 + rng() % 40);
        }
        u32 n = static_cast<u32>(t.size()), m = static_cast<u32>(p.size());
        std::string ft = t, fp = p;
        if (!case_flag) {
          // Only the reference gets folded copies; the searches receive the original bytes and
          // must fold by themselves.
          qz_mbsupper_ex(nullptr, ft.data(), n);
          qz_mbsupper_ex(nullptr, fp.data(), m);
        }
        std::vector<i32> want = ref_matches(cs, ft, fp);
        SCOPED_TRACE(std::string(cs_name(cs)) + " case " + std::to_string(case_flag) + " n " + std::to_string(n) +
                     " m " + std::to_string(m));
        Exact et(t), ep(p);
        CountingObj obj;

        for (i32 k : {1, 2, static_cast<i32>(want.size()), static_cast<i32>(want.size()) + 1}) {
          // With no matches the third candidate is 0, which is not a valid occurrence number; the
          // fourth is then 1 and must miss.
          if (k < 1) continue;
          i32 expect_hit = k <= static_cast<i32>(want.size());
          i32 pos = -1;
          ASSERT_EQ(qz_strbmncmp(nullptr, obj.get(), et.p(), n, ep.p(), m, &pos, k, case_flag), expect_hit) << k;
          if (expect_hit) {
            EXPECT_EQ(pos, want[k - 1]);
          }
          pos = -1;
          ASSERT_EQ(qz_mbshiftor_ncmp(nullptr, obj.get(), et.p(), n, ep.p(), m, &pos, k, case_flag), expect_hit);
          if (expect_hit) {
            EXPECT_EQ(pos, want[k - 1]);
          }
        }
        std::vector<i32> all(want.size() + 1, -7);
        ASSERT_EQ(qz_strbmncmp_arrex(nullptr, obj.get(), et.p(), n, ep.p(), m, all.data(),
                                     static_cast<i32>(all.size()), case_flag),
                  static_cast<i32>(want.size()));
        all.pop_back();
        EXPECT_EQ(all, want);
        EXPECT_EQ(qz_get_occur_num(nullptr, obj.get(), et.p(), n, ep.p(), m), static_cast<i32>(want.size()));

        // The list searches with the character starts as the valid list.
        std::vector<u32> starts(n);
        u32 ns = 0;
        qz_mbstrlen_cposition_ex(et.p(), n, starts.data(), &ns);
        std::vector<i32> valid(starts.begin(), starts.begin() + ns);
        std::vector<i64> apart;
        // Greedy from the left: a match is kept if it starts at least m bytes after the last one
        // kept. For aa in aaaa that gives 1 and 3.
        for (i32 w : want)
          if (apart.empty() || w >= apart.back() + static_cast<i64>(m)) apart.push_back(w);
        std::vector<i64> want64(want.begin(), want.end());
        for (auto search : {qz_strbmncmp_arr_ret_lst, qz_mbshiftor_ncmp_arr_ret_lst}) {
          qz_mbs_pos_lst l_all{}, l_apart{};
          ASSERT_EQ(search(nullptr, obj.get(), et.p(), n, ep.p(), m, valid.data(), static_cast<i32>(ns), 0,
                           case_flag, 1, &l_all),
                    0);
          EXPECT_EQ(list_of(l_all), want64);
          ASSERT_EQ(search(nullptr, obj.get(), et.p(), n, ep.p(), m, valid.data(), static_cast<i32>(ns), 0,
                           case_flag, 0, &l_apart),
                    0);
          EXPECT_EQ(list_of(l_apart), apart);
        }

        // The calls below take no case flag and are compared with unfolded matches, so they run
        // only in the exact mode.
        if (case_flag) {
          char* first = qz_strstr_mbs(et.p(), n, ep.p(), m);
          EXPECT_EQ(first, want.empty() ? nullptr : et.p() + want[0] - 1);
          i32 bc[256];
          std::vector<i32> gs(m);
          preprocess_bmbc(ep.p(), static_cast<i32>(m), bc);
          ASSERT_EQ(preprocess_bmgs(nullptr, obj.get(), ep.p(), static_cast<i32>(m), gs.data()), 0);
          i32 pos = -1, err = 1;
          EXPECT_EQ(qz_strbmncmp_arr_ex(et.p(), n, ep.p(), m, 1, &pos, bc, gs.data(), &err), want.empty() ? 0 : 1);
          EXPECT_EQ(err, 0);
          if (!want.empty()) {
            EXPECT_EQ(pos, want[0]);
          }
          // The search is given no capacity, so the array must hold the worst case, a one-byte
          // pattern matching at all n positions.
          std::vector<i32> pos2(n + 1);
          i32 count = -1;
          EXPECT_EQ(qz_strbmncmp_arrex2(nullptr, obj.get(), et.p(), n, ep.p(), m, pos2.data(), &count, bc, gs.data()),
                    0);
          EXPECT_EQ(std::vector<i32>(pos2.begin(), pos2.begin() + count), want);
          // A mask has one bit per pattern byte, so 32 is the longest pattern it can describe.
          if (m <= 32) {
            u32 masks[256];
            u32 limit = preshiftorprocess(ep.p(), static_cast<i32>(m), masks);
            pos = -1;
            EXPECT_EQ(qz_mbshiftor_ncmp_arr_ex(et.p(), n, ep.p(), m, valid.data(), static_cast<i32>(ns), 1, &pos,
                                               masks, limit, 0),
                      want.empty() ? 0 : 1);
            if (!want.empty()) {
              EXPECT_EQ(pos, want[0]);
            }
          }
        }
        // EXPECT failures do not stop the loop, so this ends the test after the first bad case.
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
