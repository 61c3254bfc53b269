// Copying whole characters, substrings and reversal.
#include <string>

#include "mbs_test_util.h"

using namespace mbs_test;

namespace {

class MbsCopy : public MbsTest {};

TEST_F(MbsCopy, ReversalKeepsEachCharacterWhole) {
  struct Row {
    i32 cs;
    const char* text;
    // The characters change their order, but the bytes inside each keep theirs: 61, E4 B8 AD, 62
    // becomes 62, E4 B8 AD, 61. Reversing plain bytes would break the middle one.
    const char* rev;
  } rows[] = {
      {UTF8, "61 E4 B8 AD 62", "62 E4 B8 AD 61"},
      {UTF8, "F0 9F 98 80 C3 A9", "C3 A9 F0 9F 98 80"},
      {GB, "41 81 30 81 30 B0 A1", "B0 A1 81 30 81 30 41"},
      {KR, "41 B0 A1 80", "80 B0 A1 41"},
  };
  for (const Row& r : rows) {
    use(r.cs);
    // Reversal overwrites its input, so each of the three calls gets its own copy of the text. On
    // success this form returns the start of the buffer.
    Exact e(hx(r.text));
    EXPECT_EQ(qz_mbsrev_ex(e.p(), e.n), e.p());
    EXPECT_EQ(e.str(), hx(r.rev)) << cs_name(r.cs) << " " << r.text;
    std::string z = hx(r.text);
    // This form takes no length and relies on the terminator, which std::string keeps behind its
    // data.
    EXPECT_EQ(std::string(qz_mbsrev(z.data())), hx(r.rev)) << r.text;
    Exact c(hx(r.text));
    EXPECT_EQ(qz_mbsrev_with_compatible_mode(nullptr, c.p(), c.n), 0);
    EXPECT_EQ(c.str(), hx(r.rev)) << r.text;
  }
  use(UTF8);
  Exact cut(hx("61 E4 B8"));
  // E4 announces three bytes but two are left. This form reports that with a null pointer, the
  // compatible one below with an error code.
  EXPECT_EQ(qz_mbsrev_ex(cut.p(), 3), nullptr);
  Exact cut2(hx("61 E4 B8"));
  EXPECT_EQ(qz_mbsrev_with_compatible_mode(nullptr, cut2.p(), 3), EC_STRING_TRUNCATED);
  Exact term(hx("61 E4 00"));  // a terminated text ends at its terminator
  // The lead byte before the terminator counts as a character of one byte, so the reversed text is
  // E4 61 and no error is reported.
  EXPECT_EQ(std::string(qz_mbsrev(term.p())), hx("E4 61"));
  EXPECT_EQ(qz_mbsrev(nullptr), nullptr);
}

TEST_F(MbsCopy, CompatibilityModeTwoReversesBytes) {
  use(UTF8);
  // Byte reversal needs both settings, compatible_mode 2 and oracle_reverse_mode 0. The end of the
  // test changes the second to 1 and gets reversal by characters back.
  global_calc_var.compatible_mode = 2;
  global_calc_var.oracle_reverse_mode = 0;
  Exact e(hx("61 E4 B8 AD 62"));
  EXPECT_EQ(qz_mbsrev_with_compatible_mode(nullptr, e.p(), e.n), 0);
  EXPECT_EQ(e.str(), hx("62 AD B8 E4 61"));
  Exact cut(hx("61 E4 B8"));
  // The text that fails in character reversal passes here, since bytes are not grouped and a cut
  // character means nothing.
  EXPECT_EQ(qz_mbsrev_with_compatible_mode(nullptr, cut.p(), 3), 0);
  global_calc_var.oracle_reverse_mode = 1;  // by characters again
  Exact f(hx("61 E4 B8 AD 62"));
  EXPECT_EQ(qz_mbsrev_with_compatible_mode(nullptr, f.p(), f.n), 0);
  EXPECT_EQ(f.str(), hx("62 E4 B8 AD 61"));
}

TEST_F(MbsCopy, CopyingWholeCharactersWithinTheRoom) {
  use(UTF8);
  Exact src(hx("61 E4 B8 AD"));
  struct Row {
    // A count of -1 sets no limit: copying goes on until the source or the room runs out.
    i32 count;
    u32 room;
    // The result is 1 when exactly the requested number of characters was copied and 0 when the
    // copy ended earlier. A count of 0 is met at once and gives 1; -1 can't be met and gives 0.
    i32 rc;
    u32 bytes, chars;
  } rows[] = {
      {2, 3, 0, 1, 1}, {2, 4, 1, 4, 2}, {1, 9, 1, 1, 1}, {-1, 9, 0, 4, 2}, {-1, 2, 0, 1, 1}, {0, 9, 1, 0, 0},
  };
  for (const Row& r : rows) {
    // The destination has exactly the room stated. With room 3 the letter takes one byte, the next
    // character needs three and two are left, so it is left out whole.
    Exact dst(std::string(r.room, '?'));
    // The start value 99 shows that both outputs are written even when nothing is copied.
    u32 bytes = 99, chars = 99;
    EXPECT_EQ(qz_mbcpy_chars(src.p(), src.n, r.count, dst.p(), r.room, &bytes, &chars), r.rc) << r.count << "/" << r.room;
    EXPECT_EQ(bytes, r.bytes) << r.count << "/" << r.room;
    EXPECT_EQ(chars, r.chars) << r.count << "/" << r.room;
    EXPECT_EQ(dst.str().substr(0, bytes), hx("61 E4 B8 AD").substr(0, bytes));
  }
  u32 bytes, chars;
  // Without a destination the call just measures. An empty source can't supply one character (0),
  // but it does supply zero characters (1).
  EXPECT_EQ(qz_mbcpy_chars(src.p(), 0, 1, nullptr, 9, &bytes, &chars), 0);
  EXPECT_EQ(qz_mbcpy_chars(src.p(), 0, 0, nullptr, 9, &bytes, &chars), 1);
  EXPECT_EQ(qz_mbcpy_chars(src.p(), 3, 2, nullptr, 9, &bytes, &chars), 0);  // the source ends inside a character
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(qz_mbcpy_chars(src.p(), 4, 2, nullptr, 9, &bytes, &chars), 1);
  EXPECT_EQ(bytes, 4u);

  for (i32 cs : {GB, KR}) {
    use(cs);
    Exact g(hx("41 B0 A1 42"));
    Exact dst(std::string(2, '?'));
    // After 41 one byte of room is left, too little for B0 A1, so the byte count stays at 1.
    EXPECT_EQ(qz_mbcpy_chars(g.p(), g.n, 3, dst.p(), 2, &bytes, &chars), 0) << cs_name(cs);
    EXPECT_EQ(bytes, 1u);
  }
}

TEST_F(MbsCopy, LeadingCharactersAndTheCutRest) {
  use(UTF8);
  struct Row {
    const char* text;
    u32 count;
    // The return value counts whole characters, bytes is their size, and cut is the size of an
    // incomplete character that stopped the copy. For 61 E4 B8 and a count of 2 these are 1, 1 and
    // 2.
    u32 copied, bytes, cut;
  } rows[] = {
      {"61 62", 2, 2, 2, 0}, {"61 E4 B8", 2, 1, 1, 2}, {"61 E4 B8 AD 62", 2, 2, 4, 0},
      {"61 62", 0, 0, 0, 0}, {"", 3, 0, 0, 0},
  };
  for (const Row& r : rows) {
    Exact e(hx(r.text));
    // The buffer is exactly as large as the expected copy, with one byte as the minimum so that an
    // empty result still has a block.
    Exact dst(std::string(r.bytes ? r.bytes : 1, '?'));
    u32 bytes = 99, cut = 99;
    EXPECT_EQ(qz_mbgetstr_end(e.p(), e.n, r.count, dst.p(), &bytes, &cut), r.copied) << r.text;
    EXPECT_EQ(bytes, r.bytes) << r.text;
    EXPECT_EQ(cut, r.cut) << r.text;
    EXPECT_EQ(dst.str().substr(0, bytes), e.str().substr(0, bytes));
  }
}

TEST_F(MbsCopy, SubstringsByCharacterPositions) {
  struct Row {
    i32 cs;
    const char* text;
    // The start position counts characters from zero. In 61 E4 B8 AD 62, start 1 is the three-byte
    // character and start 3 lies at the end, which gives an empty result without an error.
    u32 start, count;
    u32 chars;
    const char* out;
    // This is a flag and not a byte count: the two loose bytes of 61 E4 B8 set it to 1. It is also
    // set when the walk to the start position meets the cut character, as with start 2.
    u32 cut;
  } rows[] = {
      {UTF8, "61 E4 B8 AD 62", 1, 5, 2, "E4 B8 AD 62", 0},
      {UTF8, "61 E4 B8 AD 62", 0, 2, 2, "61 E4 B8 AD", 0},
      {UTF8, "61 E4 B8 AD 62", 3, 1, 0, "", 0},
      {UTF8, "61 E4 B8 AD 62", 1, 0, 0, "", 0},
      {UTF8, "61 E4 B8", 1, 1, 0, "", 1},
      {UTF8, "61 E4 B8", 2, 1, 0, "", 1},
      {UTF8, "61 62 E4", 1, 3, 1, "62", 1},
      {GB, "B0 A1 81 30 81 30 41", 1, 1, 1, "81 30 81 30", 0},
      {KR, "B0 A1 41 B0", 1, 2, 1, "41", 1},
  };
  for (const Row& r : rows) {
    use(r.cs);
    Exact e(hx(r.text));
    std::string want = hx(r.out);
    Exact buf(std::string(want.size() ? want.size() : 1, '?'));
    u32 len = 99, cut = 99;
    EXPECT_EQ(qz_mbsubstr_end(e.p(), e.n, r.start, r.count, buf.p(), &len, &cut), r.chars) << r.text << " " << r.start;
    EXPECT_EQ(std::string(buf.p(), len), want) << r.text << " " << r.start;
    EXPECT_EQ(cut, r.cut) << r.text << " " << r.start;
  }
}

TEST_F(MbsCopy, TerminatedCopies) {
  use(UTF8);
  std::string src = hx("61 E4 B8 AD 62");
  Exact dst(std::string(2 + 4, '?'));  // n + 4 bytes: the last character may end past n
  // The second character begins at byte 1 and is copied whole, so four bytes and the terminator
  // are written although n is 2.
  EXPECT_EQ(qz_mbsncpy(dst.p(), src.c_str(), 2), dst.p());
  EXPECT_STREQ(dst.p(), hx("61 E4 B8 AD").c_str());
  Exact one(std::string(1 + 4, '?'));
  EXPECT_STREQ(qz_mbsncpy(one.p(), src.c_str(), 1), "a");
  Exact cut(std::string(9, '?'));
  // The source ends long before n. Its last lead byte is copied as it is, and the copy ends at the
  // terminator instead of looking for the other bytes of the character.
  EXPECT_STREQ(qz_mbsncpy(cut.p(), hx("61 E4").c_str(), 9), hx("61 E4").c_str());
  char out[8];
  EXPECT_STREQ(qz_mbscpy(out, "abc"), "abc");
}

}  // namespace
