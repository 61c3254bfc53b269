// Multi-byte dispatch, character lengths, counting and stepping.
#include <vector>

#include "mbs_test_util.h"

using namespace mbs_test;

namespace {

class MbsLen : public MbsTest {};

// A plain TEST without the fixture, so no fixture code can change the dispatch before it is
// checked. The slots must be usable before any initialisation call.
TEST(MbsDispatchDeathTest, LibraryLoadFillsTheDispatchWithTheDefaults) {
  // A fresh process sees the dispatch as library load left it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test binary again for the child, so charset changes from
  // earlier tests are not inherited. The child can report just its exit code, which is why all
  // checks are folded into one flag. std::_Exit ends it without running static destructors.
  EXPECT_EXIT(
      {
        bool ok = qz_mb_char_len_f == qz_gb18030_char_len && qz_mb_char_len_f_ex == qz_gb18030_char_len_ex &&
                  qz_mbstrlen_end_f == qz_gb18030_mbstrlen_end && qz_mbstrlen_ex_f == qz_gb18030_mbstrlen_ex &&
                  char_get_alen_reverse_f == char_none_unicode_get_alen_reverse &&
                  char_get_alen_reverse2_f == char_none_unicode_get_alen_reverse2 &&
                  char_get_alen_reverse3_f == char_none_unicode_get_alen_reverse3 &&
                  qz_mbsncmp_fun == qz_mbsncmp_ncs && mbs_ncs_map[u8{'Q'}] == 'q' && mbs_ul_mark_gb18030[0xA7] == 1;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MbsLen, InitFillsTheSlotsOfEachCharset) {
  // Charset numbers 2 and 7 share one set of functions. The backward function differs for UTF-8
  // alone; the other charsets use a common one.
  struct Row {
    i32 cs;
    qz_mb_char_len_fun len;
    qz_mb_char_len_ex_fun len_ex;
    qz_mbstrlen_end_fun end;
    char_get_alen_reverse_fun rev;
  } rows[] = {
      {0, qz_gb18030_char_len, qz_gb18030_char_len_ex, qz_gb18030_mbstrlen_end, char_none_unicode_get_alen_reverse},
      {1, qz_utf8_char_len, qz_utf8_char_len_ex, qz_utf8_mbstrlen_end, char_utf8_get_alen_reverse},
      {2, qz_korean_char_len, qz_korean_char_len_ex, qz_korean_mbstrlen_end, char_none_unicode_get_alen_reverse},
      {7, qz_korean_char_len, qz_korean_char_len_ex, qz_korean_mbstrlen_end, char_none_unicode_get_alen_reverse},
  };
  for (const Row& r : rows) {
    // The slots are global, so each row selects its charset anew. They must change together: a
    // length function of one charset beside a counter of another would split texts differently.
    use(r.cs);
    EXPECT_EQ(qz_mb_char_len_f, r.len) << r.cs;
    EXPECT_EQ(qz_mb_char_len_f_ex, r.len_ex) << r.cs;
    EXPECT_EQ(qz_mbstrlen_end_f, r.end) << r.cs;
    EXPECT_EQ(char_get_alen_reverse_f, r.rev) << r.cs;
  }
}

TEST_F(MbsLen, CharacterLengthsOfEachCharset) {
  struct Row {
    i32 cs;
    // In GB the second byte decides the length: 81 30 begins a four-byte character and 81 40 is a
    // whole two-byte one. Bytes that start nothing longer, such as 80 and FF in GB or 9F and F8 in
    // UTF-8, count as one.
    const char* hex;
    u32 len;   // unbounded length
    u32 room;  // bytes given to the bounded length
    // The bounded length is -1 when the character does not fit in the room, and also when the room
    // is zero.
    i32 len_ex;
  } rows[] = {
      {GB, "81 30 81 30", 4, 4, 4}, {GB, "81 30 81 30", 4, 2, -1}, {GB, "81 40", 2, 2, 2},
      {GB, "81 40", 2, 1, -1},      {GB, "81 7F 81 30", 4, 4, 4},  {GB, "80", 1, 1, 1},
      {GB, "FF", 1, 1, 1},          {GB, "41", 1, 0, -1},          {UTF8, "E4 B8 AD", 3, 3, 3},
      {UTF8, "E4 B8 AD", 3, 2, -1}, {UTF8, "9F", 1, 1, 1},         {UTF8, "F8", 1, 1, 1},
      {UTF8, "F0 9F 98 80", 4, 4, 4}, {UTF8, "C3 A9", 2, 1, -1},   {KR, "80", 1, 1, 1},
      {KR, "B0 A1", 2, 2, 2},       {KR, "B0 A1", 2, 1, -1},
  };
  for (const Row& r : rows) {
    use(r.cs);
    std::string s = hx(r.hex);
    EXPECT_EQ(qz_mb_char_get_len(s.c_str()), r.len) << cs_name(r.cs) << " " << r.hex;
    // The bounded call gets a block that holds just the room stated, so looking at a further byte
    // to find the length would be caught.
    Exact e(s.substr(0, r.room));
    EXPECT_EQ(qz_mb_char_len_f_ex(e.p(), r.room), r.len_ex) << cs_name(r.cs) << " " << r.hex << " room " << r.room;
  }
}

TEST_F(MbsLen, CountingStopsAtTheLengthGiven) {
  // Each text sits at the end of its own block: a read past it is caught.
  struct Row {
    i32 cs;
    const char* hex;
    // The first number counts complete characters, the second the bytes of an incomplete one at
    // the end. GB 81 30 81 has no complete character, three cut bytes and one character started.
    u32 whole, cut;
    // The code is non-zero exactly in the rows that have cut bytes; the counts are still filled in
    // then.
    i32 valid_rc;
    u32 started;  // characters that begin before the end
  } rows[] = {
      {UTF8, "61 E4 B8", 1, 2, -6819, 2}, {UTF8, "61 62", 2, 0, 0, 2},         {UTF8, "", 0, 0, 0, 0},
      {GB, "41 81", 1, 1, -6819, 2},      {GB, "81 30 81", 0, 3, -6819, 1},    {GB, "B0 A1 81 30 81 30", 2, 0, 0, 2},
      {KR, "41 B0", 1, 1, -6819, 2},      {KR, "B0 A1 80", 2, 0, 0, 2},
  };
  for (const Row& r : rows) {
    use(r.cs);
    Exact e(hx(r.hex));
    u32 cut = 99, chars = 99, bytes = 99;
    EXPECT_EQ(qz_mbstrlen_end(e.p(), e.n, &cut), r.whole) << r.hex;
    EXPECT_EQ(cut, r.cut) << r.hex;
    EXPECT_EQ(qz_mbstrlen_ex(e.p(), e.n), r.whole) << r.hex;
    EXPECT_EQ(qz_mbget_valid_chars(e.p(), e.n, &chars, &bytes), r.valid_rc) << r.hex;
    EXPECT_EQ(chars, r.whole) << r.hex;
    // The byte count covers the complete characters alone: for 61 E4 B8 it is 3 - 2 = 1.
    EXPECT_EQ(bytes, e.n - r.cut) << r.hex;
    EXPECT_EQ(qz_mbsnccnt(e.p(), e.n), r.started) << r.hex;
    // One flag more than the text needs, all preset to 7. The function writes 0 or 1, so a changed
    // last element would reveal a write past the end.
    std::vector<u8> flags(e.n + 1, 7);
    EXPECT_EQ(qz_mbstrlen_cflag_arr(e.p(), e.n, flags.data()), r.started) << r.hex;
    EXPECT_EQ(flags[e.n], 7) << r.hex;  // nothing written past the flags
    // A text without multi-byte characters has as many characters as bytes. 61 62 gives 0, while
    // B0 A1 80 has two characters in three bytes and gives 1.
    EXPECT_EQ(qz_translate_from_str_has_mb(e.p(), e.n), (r.cut || r.whole != e.n) ? 1 : 0) << r.hex;
  }
}

TEST_F(MbsLen, ByteOffsetsAndCharacterStarts) {
  use(UTF8);
  Exact e(hx("61 E4 B8 AD 62"));
  // The result is the offset just after the given number of characters: 1 + 3 = 4 for two. Minus
  // one means that the text does not hold that many whole characters, which stays distinct from 0
  // for a count of zero.
  EXPECT_EQ(qz_mbget_byte_offset(e.p(), 5, 2), 4);
  EXPECT_EQ(qz_mbget_byte_offset(e.p(), 5, 3), 5);
  EXPECT_EQ(qz_mbget_byte_offset(e.p(), 5, 4), -1);
  EXPECT_EQ(qz_mbget_byte_offset(e.p(), 3, 2), -1);  // the second character is cut
  EXPECT_EQ(qz_mbget_byte_offset(e.p(), 5, 0), 0);
  EXPECT_EQ(qz_mbget_bytelen(e.p(), 5, 2), 4u);
  // This variant answers 0 for a cut character, a zero count and a negative count alike, so a
  // caller can't tell them apart by the result.
  EXPECT_EQ(qz_mbget_bytelen(e.p(), 3, 2), 0u);
  EXPECT_EQ(qz_mbget_bytelen(e.p(), 5, 0), 0u);
  EXPECT_EQ(qz_mbget_bytelen(e.p(), 5, -1), 0u);

  u32 starts[5], n = 0;
  EXPECT_EQ(qz_mbstrlen_cposition_ex(e.p(), 5, starts, &n), 3u);
  // Start positions count from one, so the characters at offsets 0, 1 and 4 are listed as 1, 2 and
  // 5. Single-byte text would need one slot per byte, which sets the array size.
  EXPECT_EQ(std::vector<u32>(starts, starts + n), (std::vector<u32>{1, 2, 5}));
  u64 starts64[5], n64 = 0;
  // With three bytes the second character is cut, but its start is still listed.
  EXPECT_EQ(qz_mbstrlen_cposition_ex2(e.p(), 3, starts64, &n64), 2u);
  EXPECT_EQ(starts64[1], 2u);

  std::vector<u8> flags(4);
  EXPECT_EQ(qz_mbstrlen_cflag_arr(e.p(), 4, flags.data()), 2u);
  EXPECT_EQ(flags, (std::vector<u8>{1, 1, 0, 0}));

  struct Probe {
    u32 len, offset;
    i32 hit;
    // On a miss acc gets the offset where the covering character ends, and index the number of the
    // character that starts there. Offset 2 lies inside E4 B8 AD, so these are 4 and 2. On a hit
    // acc stays 0 and index is the number of the character found.
    u32 acc, index;
  } probes[] = {
      {5, 0, 1, 0, 0}, {5, 1, 1, 0, 1}, {5, 2, 0, 4, 2}, {5, 4, 1, 0, 2},
      {3, 2, 0, 3, 0},  // the character over offset runs past len: no next start
  };
  for (const Probe& p : probes) {
    u32 acc = 0, acc2 = 0, index = 0;
    EXPECT_EQ(qz_char_start(e.p(), p.len, p.offset, &acc), p.hit) << p.offset;
    EXPECT_EQ(acc, p.acc) << p.offset;
    EXPECT_EQ(qz_char_start_with_n_ch(e.p(), p.len, p.offset, &acc2, &index), p.hit) << p.offset;
    EXPECT_EQ(acc2, p.acc) << p.offset;
    EXPECT_EQ(index, p.index) << p.offset;
  }

  struct End {
    u32 offset;
    i32 hit;
    // The end is the first character boundary at or after the offset, except that offset 0 moves
    // on to the end of the first character and is no hit. An offset behind the text gives the
    // text's length.
    u32 end;
  } ends[] = {{0, 0, 1}, {1, 1, 1}, {2, 0, 4}, {4, 1, 4}, {9, 0, 5}};
  for (const End& x : ends) {
    u32 end = 0;
    EXPECT_EQ(qz_next_char_start_ex(e.p(), 5, x.offset, &end), x.hit) << x.offset;
    EXPECT_EQ(end, x.end) << x.offset;
  }
}

TEST_F(MbsLen, GbkSecondBytesAreNotCharacterStarts) {
  use(GB);
  Exact e(hx("B0 A1 B0 A1"));
  u32 acc = 0, index = 0;
  // A1 could itself be a lead byte, so the byte at the offset does not tell where a character
  // starts; the walk has to come from the beginning of the text.
  EXPECT_EQ(qz_char_start(e.p(), 4, 1, &acc), 0);
  EXPECT_EQ(acc, 2u);
  acc = 0;
  EXPECT_EQ(qz_char_start_with_n_ch(e.p(), 4, 3, &acc, &index), 0);
  EXPECT_EQ(acc, 4u);
  // The last character covers offset 3 and none follows, so there is no next number and index
  // remains 0.
  EXPECT_EQ(index, 0u);
}

TEST_F(MbsLen, SteppingByCharacters) {
  use(UTF8);
  Exact abc(hx("61 62 63"));
  u32 rest = 99;
  EXPECT_EQ(qz_mbsninc_ex(abc.p(), 3, 2, &rest), abc.p() + 2);
  EXPECT_EQ(rest, 1u);
  // Stepping exactly to the end is allowed and returns the position behind the last byte with a
  // rest of 0. One step too many gives a null pointer, also with a rest of 0.
  EXPECT_EQ(qz_mbsninc_ex(abc.p(), 3, 3, &rest), abc.p() + 3);
  EXPECT_EQ(rest, 0u);
  rest = 99;
  EXPECT_EQ(qz_mbsninc_ex(abc.p(), 3, 5, &rest), nullptr);
  EXPECT_EQ(rest, 0u);
  EXPECT_EQ(qz_mbsninc_ex(abc.p(), 3, 0, &rest), abc.p());
  EXPECT_EQ(rest, 3u);
  // Without any bytes a single step still returns the start, but two steps fail.
  EXPECT_EQ(qz_mbsninc_ex(abc.p(), 0, 1, &rest), abc.p());
  EXPECT_EQ(qz_mbsninc_ex(abc.p(), 0, 2, &rest), nullptr);
  Exact cut(hx("61 E4 B8"));
  EXPECT_EQ(qz_mbsninc_ex(cut.p(), 3, 2, &rest), cut.p() + 3);  // a cut character ends at len
  EXPECT_EQ(rest, 0u);

  Exact t(hx("61 E4 B8 AD 62"));
  u32 bytes = 99;
  // The first count skips characters, the second measures the ones that follow. Skipping 61 leads
  // to offset 1, and the next character has 3 bytes.
  EXPECT_EQ(qz_mbsninc_count_ex(t.p(), 5, 1, 1, &bytes), t.p() + 1);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(qz_mbsninc_count_ex(t.p(), 5, 1, 0, &bytes), t.p() + 1);
  EXPECT_EQ(bytes, 0u);
  bytes = 99;
  // After two characters just one is left, so two can't be measured. The output is then set to 0,
  // which the start value 99 makes visible.
  EXPECT_EQ(qz_mbsninc_count_ex(t.p(), 5, 2, 2, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);
  bytes = 99;
  EXPECT_EQ(qz_mbsninc_count_ex(t.p(), 5, -1, 1, &bytes), nullptr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(qz_mbsninc_count_ex(cut.p(), 3, 1, 1, &bytes), cut.p() + 1);
  EXPECT_EQ(bytes, 2u);  // the cut character is walked up to len, not past it

  // The step from E4 lands on 62, which still lies inside the four bytes given. A position at the
  // very end would be refused, unlike in the stepping by count above.
  EXPECT_EQ(qz_mbsinc_ex(t.p() + 1, 4), t.p() + 4);
  EXPECT_EQ(qz_mbsinc_ex(t.p() + 1, 3), nullptr);  // the character fills the room
  EXPECT_EQ(qz_mbsinc_ex(t.p() + 1, 2), nullptr);
}

TEST_F(MbsLen, TerminatedTextsEndAtTheirTerminator) {
  // A lead byte right before the terminator: the walk must not jump over it.
  for (i32 cs : {GB, UTF8, KR}) {
    use(cs);
    Exact s(hx("61 E4 00"));
    // E4 asks for a longer character in each of these charsets, but the terminator follows. It
    // therefore counts as one character, and a step over it advances one byte.
    EXPECT_EQ(qz_mbstrlen(s.p()), 2u) << cs_name(cs);
    EXPECT_EQ(qz_mbsinc(s.p() + 1), s.p() + 2) << cs_name(cs);
    // Standing on the terminator, a step does not move, and a larger count stops there as well.
    EXPECT_EQ(qz_mbsinc(s.p() + 2), s.p() + 2) << cs_name(cs);
    EXPECT_EQ(qz_mbsninc(s.p(), 5), s.p() + 2) << cs_name(cs);
    EXPECT_EQ(qz_mbsninc(s.p(), 0), s.p()) << cs_name(cs);
  }
  use(UTF8);
  EXPECT_EQ(qz_mbstrlen(hx("61 E4 B8 AD 62").c_str()), 3u);
  EXPECT_EQ(qz_mbsninc(nullptr, 1), nullptr);
  use(GB);
  Exact four(hx("81 30 81 30 41 00"));
  EXPECT_EQ(qz_mbstrlen(four.p()), 2u);
  EXPECT_EQ(qz_mbsninc(four.p(), 1), four.p() + 4);
}

TEST_F(MbsLen, LengthOfTheCharacterBeforeAPosition) {
  use(UTF8);
  Exact t(hx("61 E4 B8 AD"));
  // In UTF-8 the length is found by going back over the continuation bytes: from the end, AD and
  // B8 are passed and E4 stops the walk, which gives 3.
  EXPECT_EQ(char_get_alen_reverse(t.p(), 4), 3u);
  EXPECT_EQ(char_get_alen_reverse(t.p(), 1), 1u);
  Exact conts(hx("80 80 80"));
  EXPECT_EQ(char_utf8_get_alen_reverse(conts.p(), 3), 3u);  // never steps before the text
  Exact six(hx("80 80 80 80 80 80 80"));
  // Seven continuation bytes in a row have no lead byte to stop at; the answer is limited to 6.
  EXPECT_EQ(char_utf8_get_alen_reverse(six.p(), 7), 6u);

  for (i32 cs : {GB, KR}) {
    use(cs);
    Exact g(hx(cs == GB ? "41 81 30 81 30 B0 A1" : "41 B0 A1 42"));
    u32 end = cs == GB ? 5 : 3;
    // The first character takes one byte and the second fills the rest up to end, hence end - 1:
    // four bytes for GB and two for KR.
    EXPECT_EQ(char_get_alen_reverse(g.p(), end), end - 1) << cs_name(cs);
    EXPECT_EQ(char_get_alen_reverse(g.p(), 1), 1u);
    u32 starts[8], n;
    // The start list is handed to the two variants below as it was produced, counting from one.
    // Both must agree with the walk that has no list.
    qz_mbstrlen_cposition_ex(g.p(), end, starts, &n);
    EXPECT_EQ(char_get_alen_reverse2(g.p(), end, starts, n), end - 1) << cs_name(cs);
    EXPECT_EQ(char_get_alen_reverse3(g.p(), end, starts, n), end - 1) << cs_name(cs);
  }
}

TEST_F(MbsLen, EmptyDispatchCountsBytes) {
  // With both length slots null each byte is a character. E4 B8, an error in UTF-8, then counts as
  // two characters and no error comes back.
  qz_mb_char_len_f = nullptr;
  qz_mb_char_len_f_ex = nullptr;
  std::string s = hx("61 E4 B8");
  u32 chars = 0, bytes = 0;
  EXPECT_EQ(qz_mbget_valid_chars(s.data(), 3, &chars, &bytes), 0);
  EXPECT_EQ(chars, 3u);
  EXPECT_EQ(bytes, 3u);
  std::vector<u8> flags(3);
  EXPECT_EQ(qz_mbstrlen_cflag_arr(s.data(), 3, flags.data()), 3u);
  EXPECT_EQ(flags, (std::vector<u8>{1, 1, 1}));
}

}  // namespace
