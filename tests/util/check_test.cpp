// Text and number predicates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/utl_check.h"

namespace {

// The predicates that cut trailing blanks need a writable copy.
template <class Fn>
i32 on_copy(Fn fn, const char* text) {
  // The cut is lost with this copy, so a test that wants to see the shortened text must call the
  // function on an array of its own.
  std::string s(text);
  return fn(s.data());
}

}  // namespace

// These predicates look at characters and not at whether the text is a number: the empty text
// passes all three and "." passes two. The second column allows one point, the third also a single
// leading sign.
TEST(DigitTests, Table) {
  struct {
    const char* t;
    i32 digit, include, signed_;
  } cases[] = {
      {"", 1, 1, 1},      {"0123", 1, 1, 1}, {"1.5", 0, 1, 1}, {"1.5.", 0, 0, 0}, {"+", 0, 0, 1},
      {"-1.25", 0, 0, 1}, {"+-1", 0, 0, 0},  {"1a", 0, 0, 0},  {".", 0, 1, 1},   {"1-", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utl_str_is_digit_ex(c.t), c.digit) << c.t;
    EXPECT_EQ(utl_str_is_digit(c.t, static_cast<u32>(std::strlen(c.t))), c.digit) << c.t;
    EXPECT_EQ(utl_str_is_digit_include(c.t), c.include) << c.t;
    EXPECT_EQ(utl_str_is_digit_include_and_sign(c.t), c.signed_) << c.t;
  }
  // A counted buffer is read only for its length.
  EXPECT_EQ(utl_str_is_digit("12x", 2), 1);
  // The answer is 1 when no line break is found. With length 2 the break at index 2 lies outside
  // the buffer, so the text passes.
  EXPECT_EQ(utl_check_line_break("ab\ncd", 5), 0);
  EXPECT_EQ(utl_check_line_break("ab\ncd", 2), 1);
  EXPECT_EQ(utl_check_line_break("", 0), 1);
}

// A sign or "0x" needs at least one digit after it. Trailing blanks are cut but leading ones are
// refused, and a text of blanks is empty after the cut and fails.
TEST(IntegerText, TableAndBlankCut) {
  struct {
    const char* t;
    i32 ok;
  } cases[] = {
      {"123", 1},  {"-12", 1}, {"+0", 1},  {"-", 0},    {"+", 0},  {"0x", 0},  {"0x1f", 1},
      {"-0XAb", 1}, {"0x1g", 0}, {" 12", 0}, {"12a", 0}, {"   ", 0}, {"", 0},    {"1 2", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(on_copy(utl_is_integer, c.t), c.ok) << '"' << c.t << '"';
  EXPECT_EQ(utl_is_integer(nullptr), 0);
  // This is an array and not a pointer to a literal because the function writes the new end into
  // it.
  char t[] = "42  ";
  EXPECT_EQ(utl_is_integer(t), 1);
  EXPECT_STREQ(t, "42");
}

// The 16-bit and 32-bit checks exclude the highest value: 65534 passes and 65535 fails. The 64-bit
// check stops at the signed maximum, 9223372036854775807, which is included. Hexadecimal texts
// follow the same limits.
TEST(UnsignedRange, LimitsPerWidth) {
  struct {
    const char* t;
    i32 us, ul, ul64;
  } cases[] = {
      {"0", 1, 1, 1},
      {"65534", 1, 1, 1},
      {"65535", 0, 1, 1},
      {"0xfffe", 1, 1, 1},
      {"0xFFFF", 0, 1, 1},
      {"0x10000", 0, 1, 1},
      {"012345", 0, 1, 1},  // leading zeros count toward the length
      {"-1", 0, 0, 0},
      {"1-", 0, 0, 0},
      {"4294967294", 0, 1, 1},
      {"4294967295", 0, 0, 1},
      {"0xFFFFFFFE", 0, 1, 1},
      {"0xffffffff", 0, 0, 1},
      {"9223372036854775807", 0, 0, 1},
      {"9223372036854775808", 0, 0, 0},
      {"0x7FFFFFFFFFFFFFFF", 0, 0, 1},
      {"0x8000000000000000", 0, 0, 0},
      {"abc", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_copy(utl_is_valid_usint, c.t), c.us) << c.t;
    EXPECT_EQ(on_copy(utl_is_valid_ulint, c.t), c.ul) << c.t;
    EXPECT_EQ(on_copy(utl_is_valid_ulint64, c.t), c.ul64) << c.t;
  }
}

// Hexadecimal digits may be in either case: 0x1F is 1*16+15=31 and 0xaB is 10*16+11=171. A
// negative or too large text gives the value 0 with ok set to 0.
TEST(UnsignedRange, ToNumber) {
  struct {
    const char* t;
    u64 v;
    i32 ok;
  } cases[] = {
      {"0x1F", 31, 1},
      {"0xaB", 171, 1},
      {"123", 123, 1},
      {"9223372036854775807", 9223372036854775807ull, 1},
      {"18446744073709551615", 0, 0},
      {"-5", 0, 0},
      {"12 ", 12, 1},
      {"+7", 7, 1},
  };
  for (const auto& c : cases) {
    std::string s(c.t);
    // The preset 9 is neither answer, so a flag the function leaves alone fails the test.
    i32 ok = 9;
    EXPECT_EQ(utl_str_to_ulint64(s.data(), &ok), c.v) << c.t;
    EXPECT_EQ(ok, c.ok) << c.t;
  }
}

// A name may start with a letter or "$" but not with a digit, and a hyphen or an empty name is
// refused.
TEST(NamesAndMembership, Table) {
  EXPECT_EQ(utl_is_valid_db_or_ins_name("QZ_1$"), 1);
  EXPECT_EQ(utl_is_valid_db_or_ins_name("$x"), 1);
  EXPECT_EQ(utl_is_valid_db_or_ins_name("1ab"), 0);
  EXPECT_EQ(utl_is_valid_db_or_ins_name("a-b"), 0);
  EXPECT_EQ(utl_is_valid_db_or_ins_name(""), 0);

  // The value 7 stands twice, and the search returns the first position, counted from 0. 0xFFFF
  // means not found, which is also the answer for a count of 0.
  const i16 ids[] = {4, 7, 7};
  EXPECT_EQ(utl_get_seq_in_arr(3, ids, 7), 1);
  EXPECT_EQ(utl_get_seq_in_arr(3, ids, 9), 0xFFFF);
  EXPECT_EQ(utl_get_seq_in_arr(0, ids, 4), 0xFFFF);
  // A count of 1 limits the search to the 4, so the 7 behind it is not seen.
  EXPECT_EQ(utl_is_id_in(1, ids, 7), 0);
  EXPECT_EQ(utl_is_id_in(2, ids, 7), 1);
  // 100000 does not fit in an i16, so this array exercises the variants for wider ids.
  const i32 wide[] = {100000, -3};
  EXPECT_EQ(utl_is_id_in_ulint(2, wide, -3), 1);
  EXPECT_EQ(utl_is_id_in_ex(1, wide, -3), 0);

  const char* names[] = {"alpha", nullptr, "beta"};
  EXPECT_EQ(utl_is_str_in_arr("ALPHA", names, 3), 1);
  EXPECT_EQ(utl_is_str_in_arr("beta", names, 3), 0);  // the null entry ends the search
}

TEST(SubstringsAndSuffixes, Table) {
  const char* t = "abcabc";
  // The result points into the searched text. Case matters, and an empty pattern gives null,
  // unlike strstr.
  EXPECT_EQ(utl_string_is_sub_string(t, "ca"), t + 2);
  EXPECT_EQ(utl_string_is_sub_string(t, "CA"), nullptr);
  EXPECT_EQ(utl_string_is_sub_string(t, ""), nullptr);
  EXPECT_EQ(utl_string_is_sub_string("", "a"), nullptr);
  EXPECT_EQ(utl_get_chr_count("a,b,,c", 6, ','), 3u);
  EXPECT_EQ(utl_get_chr_count("a,b,,c", 2, ','), 1u);

  // The two suffix functions agree on ordinary names and are both case-sensitive. They differ at
  // the edges: the first refuses an empty suffix and a text of 257 characters, the second accepts
  // both.
  std::string long257(257, 'a');
  struct {
    const char* t;
    const char* s;
    i32 suffix, postfix;
  } cases[] = {
      {"file.log", ".log", 1, 1}, {"file.log", ".LOG", 0, 0}, {"log", "file.log", 0, 0},
      {"file.log", "", 0, 1},     {"", "", 0, 1},              {long257.c_str(), "a", 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utl_check_string_suffix(c.t, c.s), c.suffix) << c.t << " / " << c.s;
    EXPECT_EQ(utl_judge_file_postfix_name(c.t, c.s), c.postfix) << c.t << " / " << c.s;
  }
}
