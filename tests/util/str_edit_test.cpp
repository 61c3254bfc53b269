// Text editing, case mapping, splitting and the 8-bit/UTF-16 routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "util/utl_str.h"

namespace {

// Copies the terminator too, hence the + 1. The vector gives an aligned, writable buffer; when
// used as a temporary in a call it lives until the full expression ends.
std::vector<char16_t> wide(const char16_t* s) {
  std::vector<char16_t> v(s, s + std::char_traits<char16_t>::length(s) + 1);
  return v;
}

}  // namespace

TEST(CaseMapping, AsciiOnly) {
  EXPECT_EQ(qzupper('a'), 'A');
  EXPECT_EQ(qzupper('{'), '{');
  EXPECT_EQ(qzlower('Z'), 'z');
  EXPECT_EQ(qzlower(static_cast<char>(0xC4)), static_cast<char>(0xC4));
  // The hex escape ends at 'z' only because that is not a hex digit; a letter from a to f there
  // would be read as part of it.
  char t[] = "abC\xe9z1";
  EXPECT_STREQ(qz_strupr(t), "ABC\xe9Z1");
  EXPECT_EQ(qz_strupr(nullptr), nullptr);
  // Three characters match without regard to case; the next check takes in the fourth, where x
  // sorts before y.
  EXPECT_EQ(qz_strncmp_ncs(nullptr, "ABCx", "abcy", 3), 0);
  EXPECT_LT(qz_strncmp_ncs(nullptr, "ABCx", "abcy", 4), 0);
  EXPECT_EQ(qz_strncmp_ncs(nullptr, "a", "b", 0), 0);
}

TEST(Utf16Text, LengthCopyAndCompare) {
  auto abc = wide(u"ABC"), lower = wide(u"abc"), ab = wide(u"ab");
  // Lengths are in bytes, so three UTF-16 units give 6. The last argument selects UTF-16 with 1
  // and 8-bit text with 0.
  EXPECT_EQ(qz_mb_len(abc.data(), 1), 6u);
  EXPECT_EQ(qz_mb_len("abc", 0), 3u);
  EXPECT_EQ(qz_mb_len(nullptr, 0), 0u);

  EXPECT_EQ(qz_mb_stricmp(abc.data(), lower.data(), 1), 0);
  EXPECT_EQ(qz_mb_stricmp(ab.data(), lower.data(), 1), -1);
  EXPECT_EQ(qz_mb_stricmp(lower.data(), ab.data(), 1), 1);
  // The limit is in bytes as well: 4 covers two units and stops before x and y, while 6 reaches
  // them.
  EXPECT_EQ(qz_mb_strnicmp(wide(u"ABx").data(), wide(u"aby").data(), 4, 1), 0);
  EXPECT_NE(qz_mb_strnicmp(wide(u"ABx").data(), wide(u"aby").data(), 6, 1), 0);
  EXPECT_EQ(qz_mb_stricmp("HeLLo", "hello", 0), 0);
  EXPECT_EQ(qz_mb_strnicmp("HeLx", "helY", 3, 0), 0);

  // This comparison respects case: 'a' (0x61) sorts after 'A' (0x41).
  EXPECT_GT(qz_mb_strcmp(lower.data(), abc.data(), 1), 0);
  EXPECT_EQ(qz_mb_strcmp(ab.data(), ab.data(), 1), 0);
  EXPECT_EQ(qz_mb_strcmp(ab.data(), lower.data(), 1), -1);
  EXPECT_LT(qz_mb_strcmp("ab", "abc", 0), 0);

  // Copy to an odd address: UTF-16 buffers of applications need not be aligned.
  alignas(4) char buf[16];
  std::memset(buf, 'x', sizeof buf);
  qz_mb_strcpy(buf + 1, abc.data(), 1);
  EXPECT_EQ(qz_mb_len(buf + 1, 1), 6u);
  // The text fills buf[1] to buf[6], and its two-byte terminator takes buf[7] and buf[8]. The 'x'
  // in buf[9] shows that nothing was written past it.
  EXPECT_EQ(buf[7], 0);
  EXPECT_EQ(buf[8], 0);
  EXPECT_EQ(buf[9], 'x');
  // In 8-bit mode only one byte is cleared. The copy began at buf[1], so on a little-endian
  // machine buf[3] is the low byte of 'B' and must survive.
  qz_mb_set_end(buf, 2, 0);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 'B');
}

TEST(Trimming, BlanksAndWhiteSpace) {
  char out[32];
  u32 n = 99;
  utl_trunc_str("  a b  ", out, &n);
  EXPECT_STREQ(out, "a b");
  EXPECT_EQ(n, 3u);
  utl_trunc_str("    ", out, &n);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(n, 0u);
  utl_trunc_str(" \tx ", out, &n);  // only blanks are cut, not tabs
  EXPECT_STREQ(out, "\tx");
  // Only the first 5 characters, "  ab ", are looked at, so "cd" does not appear.
  utl_trunc_str_ex("  ab  cd", out, 5, &n);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(n, 2u);

  char r[] = "ab \t\r\n";
  // The second argument points at the last character, not at the terminator.
  utl_trim_space_right(r, r + std::strlen(r) - 1);
  EXPECT_STREQ(r, "ab");
  char all[] = " \t";
  utl_trim_space_right(all, all + 1);
  EXPECT_STREQ(all, "");

  char l[] = " \t\nab";
  EXPECT_STREQ(utl_trim_space_left(l, 5), "ab");
  // The limit of 2 stops the skipping before the newline, although that is white space too.
  EXPECT_EQ(utl_trim_space_left(l, 2), l + 2);
  EXPECT_STREQ(utl_trim_space_left_2(l), "ab");

  char lr[] = "\t x y \r\n";
  // The function moves the pointer past the leading white space, and an array name cannot be
  // moved, so a separate pointer is passed.
  char* p = lr;
  utl_trim_lr_space(&p);
  EXPECT_STREQ(p, "x y");

  char u1[] = "scott   ";
  EXPECT_EQ(utl_trim_username(u1), 1);
  EXPECT_STREQ(u1, "scott");
  char u2[] = "   ";
  // A name of blanks alone is reported like a null one.
  EXPECT_EQ(utl_trim_username(u2), 0);
  EXPECT_EQ(utl_trim_username(nullptr), 0);

  struct {
    const char* in;
    const char* out;
  } spaces[] = {{"  a   b ", "a b"}, {"", ""}, {"   ", ""}, {"a", "a"}, {"a  b  c", "a b c"}};
  for (const auto& c : spaces) {
    std::string s(c.in);
    // Edits the characters without changing the string's own size, so the result is read through
    // c_str() up to the new terminator.
    utl_process_space(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << '"' << c.in << '"';
  }
}

TEST(QuoteDoubling, CopiesAndInPlace) {
  char out[32];
  // Returns the new length: 5 characters plus one for each of the two quotes.
  EXPECT_EQ(dup_chr("it's'", out, '\''), 7u);
  EXPECT_STREQ(out, "it''s''");
  EXPECT_EQ(dup_chr2("ab", out, 0, '\''), 2u);
  EXPECT_STREQ(out, "ab");
  // Puts the last argument before the quote instead of doubling it.
  EXPECT_EQ(dup_chr_ex("a\"b", out, 0, '"', '\\'), 4u);
  EXPECT_STREQ(out, "a\\\"b");
  // The fill shows that the length-limited copy adds no terminator: x''y takes four bytes and the
  // fifth is still '#'.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(dup_chr_with_length("x'y'z", 3, out, 0, '\''), 4u);
  EXPECT_EQ(std::string(out, 5), "x''y#");

  // The text grows in place, here from 4 to 6 characters, so the caller's buffer needs room for
  // one more byte per quote.
  char buf[32] = "'a'b";
  utl_process_string_with_single_quotes(buf);
  EXPECT_STREQ(buf, "''a''b");
  char dq[32] = "say \"hi\"";
  utl_process_string_with_double_quotes(dq);
  EXPECT_STREQ(dq, "say \"\"hi\"\"");
  char none[8] = "abc";
  utl_process_string_using_quote(none, '\'');
  EXPECT_STREQ(none, "abc");
}

TEST(Splitting, NumbersAndNames) {
  // Reading stops at the first item that is not plain digits or does not fit an i32, and the
  // numbers before it are kept. A minus sign or a blank therefore ends the list: "1,2,-3,4" gives
  // 1 and 2.
  struct {
    const char* text;
    u32 max;
    std::vector<i32> want;
  } nums[] = {
      {"1,2,-3,4", 10, {1, 2}},     {"1,2,-3,4", 1, {1}},       {"", 5, {}},
      {"7,x,8", 5, {7}},            {"5,6", 0, {}},             {"3000000000,1", 5, {}},
      {"1, 2", 5, {1}},             {"10,20,30", 3, {10, 20, 30}},
  };
  for (const auto& c : nums) {
    std::string s(c.text);
    i32 arr[10] = {};
    u32 n = utl_str_to_num_arr(s.data(), c.max, arr);
    EXPECT_EQ(std::vector<i32>(arr, arr + n), c.want) << c.text << " max " << c.max;
  }
  EXPECT_EQ(utl_str_to_num_arr(nullptr, 3, nullptr), 0u);

  char names[4][UTL_NAME_SLOT_SIZE];
  std::string s1("a,,b");
  // The empty name between the two commas is skipped and takes no slot.
  ASSERT_EQ(utl_str_to_name_arr(s1.data(), 4, names), 2u);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  std::string s2("a,b,c");
  // Names beyond the maximum are dropped without an error; the count just stops at 2.
  EXPECT_EQ(utl_str_to_name_arr(s2.data(), 2, names), 2u);
  EXPECT_STREQ(names[1], "b");
  // A name longer than a slot ends the list instead of overrunning the slot.
  std::string s3 = "x," + std::string(129, 'n') + ",y";
  EXPECT_EQ(utl_str_to_name_arr(s3.data(), 4, names), 1u);
  std::string s4 = std::string(128, 'n');
  EXPECT_EQ(utl_str_to_name_arr(s4.data(), 4, names), 1u);
  EXPECT_EQ(std::strlen(names[0]), 128u);
}

TEST(Splitting, TokenPositions) {
  // Positions are offsets into the text, so in "ab;;cd" the second token is at 4, after the empty
  // one is skipped. On an error the positions already found stay valid: ";a;bcd;" with a maximum
  // length of 2 keeps 1 for "a" and fails at "bcd".
  struct {
    const char* text;
    u32 max_len, max_count;
    i32 rc;
    std::vector<u32> pos;
  } cases[] = {
      {"ab;;cd", 10, 10, 0, {0, 4}},
      {"ab;;cd", 10, 1, EC_TOO_MANY_OBJECTS, {0}},
      {";a;bcd;", 2, 10, EC_INVALID_LENGTH_OF_OBJECT_S_NAME, {1}},
      {"ab", 0, 10, EC_INVALID_LENGTH_OF_OBJECT_S_NAME, {}},
      {"", 0, 0, 0, {}},
      {";;;", 1, 1, 0, {}},
  };
  for (const auto& c : cases) {
    std::string s(c.text);
    u32 pos[10];
    // The 77 shows that the count is written on each path, including empty text and errors; a
    // leftover value would run past pos below.
    u32 n = 77;
    EXPECT_EQ(utl_str_split_with_pos_arr(s.data(), ';', c.max_len, c.max_count, pos, &n), c.rc) << c.text;
    EXPECT_EQ(std::vector<u32>(pos, pos + n), c.pos) << c.text;
  }
  std::string s("ab;cd");
  u32 pos[2], n = 0;
  ASSERT_EQ(utl_str_split_with_pos_arr(s.data(), ';', 5, 2, pos, &n), 0);
  EXPECT_STREQ(s.c_str() + pos[0], "ab");  // separators became terminators
  EXPECT_STREQ(s.c_str() + pos[1], "cd");
}
