// Code-page ids, names, widths and the checks built on them.
#include <gtest/gtest.h>

#include <string>

#include "charset/code_page.h"

namespace {

// Pins the code-page id table, then the per-character width rule, then two functions tested
// against those widths: the whole-character count and the full-width space test. The cases share
// no state and can run in any order. This cast lets string literals with high bytes be passed as
// the unsigned bytes the functions take.
const u8* B(const char* s) { return reinterpret_cast<const u8*>(s); }

TEST(CodePage, IdsAndNames) {
  EXPECT_EQ(pg_check_encoding(0), 0);
  EXPECT_EQ(pg_check_encoding(13), 0);
  EXPECT_EQ(pg_check_encoding(-1), 0);
  for (int id = 1; id <= 12; id++) EXPECT_EQ(pg_check_encoding(id), 1) << id;
  EXPECT_STREQ(qz_get_code_str_by_id(1), "PG_UTF8");
  EXPECT_STREQ(qz_get_code_str_by_id(10), "PG_GB18030");
  EXPECT_STREQ(qz_get_code_str_by_id(11), "PG_ISO_8859_11");
  EXPECT_STREQ(qz_get_code_str_by_id(12), "PG_UTF16");
  EXPECT_STREQ(qz_get_code_str_by_id(0), "UNKNOWN");
  EXPECT_STREQ(qz_get_code_str_by_id(13), "UNKNOWN");
  // Indexed by the id itself, so entry 10 (PG_GB18030) is 0 and entry 11 (PG_ISO_8859_11) is 1.
  // Entry 0 belongs to no id, and id 12 is not checked here.
  const i32 fixed[12] = {0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1};
  for (int i = 0; i < 12; i++) EXPECT_EQ(pg_mblen_arr[i], fixed[i]) << i;
}

// A width is what the leading bytes claim, not proof of a valid character: GBK 81 30 gives 2, and
// GB18030 81 FF gives 4. An unknown id gives 0, so a loop that advances by the width must guard
// against it.
TEST(CodePage, Widths) {
  struct Case {
    i32 id;
    const char* text;
    i32 width;
  } cases[] = {
      {PG_GB18030, "\x81\x30\x81\x30", 4}, {PG_GB18030, "\x81\x40", 2}, {PG_GB18030, "\x81\x7F", 4},
      {PG_GB18030, "\x81\xFF", 4},         {PG_GB18030, "\x80", 1},     {PG_GB18030, "\xFF", 1},
      {PG_GB18030, "\xFE\xFE", 2},         {PG_EUC_JP, "\x8E\xA1", 2},  {PG_EUC_JP, "\x8F\xA1\xA1", 3},
      {PG_EUC_JP, "\x80", 1},              {PG_UTF8, "\x9F", 1},        {PG_UTF8, "\xF8", 1},
      {PG_UTF8, "\xC3\xA9", 2},            {PG_UTF8, "\xE4\xB8\xAD", 3}, {PG_UTF8, "\xF0\x9F\x98\x80", 4},
      {PG_GBK, "\x80", 1},                 {PG_GBK, "\xFF", 1},         {PG_GBK, "\x81\x30", 2},
      {PG_BIG5, "\x80\x40", 2},            {PG_EUC_KR, "\x80", 1},      {PG_EUC_KR, "\x81\x41", 2},
      {PG_UTF16, "\x41\x00", 2},           {PG_KOI8R, "\xFF", 1},       {PG_ISO_8859_11, "\xA1", 1},
      {0, "A", 0},                         {13, "A", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(encoding_mblen(c.id, B(c.text), 0), c.width) << c.id << " " << c.text;
  // The position selects the character; the GB18030 rule looks one byte on.
  EXPECT_EQ(encoding_mblen(PG_GB18030, B("A\x81\x40"), 1), 2);
}

TEST(CodePage, ValidChars) {
  // Starting at 99 shows that the call really writes both counts.
  u32 chars = 99, bytes = 99;
  // B0 needs a second byte, so the counts stop after the "A".
  EXPECT_EQ(qz_get_valid_chars(B("A\xB0"), 2, PG_GBK, &chars, &bytes), -6819);
  EXPECT_EQ(chars, 1u);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(qz_get_valid_chars(B("A\xD6\xD0" "b"), 4, PG_GBK, &chars, &bytes), 0);
  EXPECT_EQ(chars, 3u);
  EXPECT_EQ(bytes, 4u);
  // A GB18030 lead as the last byte is cut, and nothing past the end is read.
  std::string lead("\x81");
  EXPECT_EQ(qz_get_valid_chars(B(lead.data()), 1, PG_GB18030, &chars, &bytes), -6819);
  EXPECT_EQ(chars, 0u);
  EXPECT_EQ(qz_get_valid_chars(B("\x81\x30\x81"), 3, PG_GB18030, &chars, &bytes), -6819);
  // The count of characters may be null; the byte count still stops after the one whole character.
  EXPECT_EQ(qz_get_valid_chars(B("\xE4\xB8\xAD\xE6"), 4, PG_UTF8, nullptr, &bytes), -6819);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(qz_get_valid_chars(nullptr, 5, PG_UTF8, &chars, &bytes), 0);
  EXPECT_EQ(chars, 0u);
  EXPECT_EQ(bytes, 0u);
  // An id without widths counts nothing instead of walking for ever.
  EXPECT_EQ(qz_get_valid_chars(B("abc"), 3, 0, &chars, &bytes), 0);
  EXPECT_EQ(chars, 0u);
}

TEST(CodePage, FullWidthSpace) {
  // The 7 marks a width that was not written.
  i32 w = 7;
  EXPECT_EQ(qz_is_space_SBC_case(B("\xE3\x80"), 2, &w, PG_UTF8), 0);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(qz_is_space_SBC_case(B("\xE3\x80\x80"), 3, &w, PG_UTF8), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(qz_is_space_SBC_case(B("\xA1\xA1\x41"), 3, &w, PG_GB18030), 1);
  EXPECT_EQ(w, 2);
  w = 7;
  // Here the width is written although the answer is no, so callers must test the return value and
  // not the width.
  EXPECT_EQ(qz_is_space_SBC_case(B("\xA1\xA2"), 2, &w, PG_GBK), 0);
  EXPECT_EQ(w, 2);
  w = 7;
  EXPECT_EQ(qz_is_space_SBC_case(B("\xA1\xA1"), 2, &w, PG_BIG5), 0);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(qz_is_space_SBC_case(B("\xA1"), 1, &w, PG_EUC_KR), 0);
  EXPECT_EQ(w, 7);
}

}  // namespace
