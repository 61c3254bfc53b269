// Text to integer: every edge case of each family as a table, and a random
// check that whatever the one-pass parser accepts, the decimal parser reads
// as the same integer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "calc/xdec.h"
#include "calc/xdec_cnvt.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/types.h"

namespace {

// Runs texts of stated length through several families of number parsers and checks the return
// code and the stored value together. The one-pass parser rounds and answers exponent forms with
// STR2INT_EXPONENT, while the wrappers return the value of such texts. The truncating family drops
// the fraction and reports the sign separately. Outputs are preset to an unlikely value, so a
// parser that leaves them unwritten is caught. One test changes process-wide settings and must set
// them back before its later checks.
constexpr i64 MIN64 = INT64_MIN;
constexpr i64 MAX64 = INT64_MAX;

// One table row. The text is a std::string so that it can hold a zero byte, and the value is 0 in
// the rows that expect an error, since the parsers clear their output on failure.
struct Case {
  std::string text;
  i32 code;
  i64 value;
};

// Takes the length explicitly, because building a string from the pointer alone would stop at the
// first zero byte and lose the very byte under test.
std::string s(const char* t, size_t n) { return std::string(t, n); }

}  // namespace

TEST(Str2Int, OnePassParser) {
  // Halves round away from zero, and the first digit after the point decides: 2.5 gives 3, -2.5
  // gives -3 and 2.4999 gives 2. The range is checked after rounding, so 9223372036854775807.5
  // overflows and the same number with .4 does not. Leading spaces are skipped, but trailing
  // spaces and tabs are refused. Overflow is reported ahead of a bad character that follows the
  // digits.
  const Case cases[] = {
      {"", EC_INVALID_NUMBER, 0},
      {"   ", 0, 0},
      {"42", 0, 42},
      {"42 ", EC_INVALID_NUMBER, 0},
      {"  -42", 0, -42},
      {"\t42", EC_INVALID_NUMBER, 0},
      {"+", EC_INVALID_NUMBER, 0},
      {"-", EC_INVALID_NUMBER, 0},
      {"- 5", EC_INVALID_NUMBER, 0},
      {"--5", EC_INVALID_NUMBER, 0},
      {"+-5", EC_INVALID_NUMBER, 0},
      {"-000", 0, 0},
      {"+0", 0, 0},
      {"9223372036854775807", 0, MAX64},
      {"9223372036854775808", EC_DATA_OVERFLOW, 0},
      {"-9223372036854775808", 0, MIN64},
      {"-9223372036854775809", EC_DATA_OVERFLOW, 0},
      {"9999999999999999999", EC_DATA_OVERFLOW, 0},
      {"10000000000000000000", EC_DATA_OVERFLOW, 0},
      {"12345678901234567890x", EC_DATA_OVERFLOW, 0},
      {"00000000000000000000000000001", 0, 1},
      {"2.5", 0, 3},
      {"-2.5", 0, -3},
      {"2.49", 0, 2},
      {"2.4999", 0, 2},
      {"1.2.3", EC_INVALID_NUMBER, 0},
      {"5.", 0, 5},
      {".", 0, 0},
      {".5", 0, 1},
      {"-.5", 0, -1},
      {"5..", EC_INVALID_NUMBER, 0},
      {"9223372036854775807.5", EC_DATA_OVERFLOW, 0},
      {"9223372036854775807.4", 0, MAX64},
      {"-9223372036854775808.5", EC_DATA_OVERFLOW, 0},
      {"1e3", STR2INT_EXPONENT, 0},
      {"1.5E3", STR2INT_EXPONENT, 0},
      {"1.5x", EC_INVALID_NUMBER, 0},
      {"0x10", EC_INVALID_NUMBER, 0},
      {"12abc", EC_INVALID_NUMBER, 0},
      {"1,5", EC_INVALID_NUMBER, 0},
      {s("1\0", 2), EC_INVALID_NUMBER, 0},
      {s("\0", 1), EC_INVALID_NUMBER, 0},
  };
  for (const Case& c : cases) {
    i64 v = 77;
    EXPECT_EQ(str2int64_low(c.text.data(), static_cast<u32>(c.text.size()), '.', &v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // Nothing past the length is read: "12" cut from "123".
  i64 v;
  EXPECT_EQ(str2int64_low("123", 2, '.', &v), 0);
  EXPECT_EQ(v, 12);
  // The comma as decimal character.
  EXPECT_EQ(str2int64_low("3,7", 3, ',', &v), 0);
  EXPECT_EQ(v, 4);
  // Once the comma is the decimal character, the point is an ordinary invalid character and not a
  // second separator.
  EXPECT_EQ(str2int64_low("3.7", 3, ',', &v), EC_INVALID_NUMBER);
  EXPECT_EQ(v, 0);
}

TEST(Str2Int, WrappersAndExponentForm) {
  // Exponent forms are accepted here, but a trailing space is still refused. The last row expects
  // 9223372036854775800 exactly, which a double cannot represent, so the value must not pass
  // through floating point.
  const Case plain[] = {
      {"", EC_INVALID_NUMBER, 0},          {"   ", 0, 0},           {"42 ", EC_INVALID_NUMBER, 0},
      {"  -42", 0, -42},                   {"1e3", 0, 1000},       {"1.5E3", 0, 1500},
      {"-2.5e0", 0, -3},                   {"1e19", EC_DATA_OVERFLOW, 0}, {"1e", EC_INVALID_NUMBER, 0},
      {"9.2233720368547758e18", 0, 9223372036854775800LL},
  };
  for (const Case& c : plain) {
    i64 v = 77;
    EXPECT_EQ(str2int64(nullptr, c.text.data(), static_cast<u32>(c.text.size()), &v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // This wrapper strips spaces and tabs at both ends but not between digits. A text with nothing
  // left gets its own error code, where str2int64 reads three spaces as 0.
  const Case blank[] = {
      {"", EC_TRY_CONVERT_EMPTY_STRING, 0}, {" \t ", EC_TRY_CONVERT_EMPTY_STRING, 0}, {" 42 ", 0, 42},
      {"\t-7\t", 0, -7},                    {"4 2", EC_INVALID_NUMBER, 0},            {" 2e2 ", 0, 200},
      {"abc", EC_INVALID_NUMBER, 0},
  };
  for (const Case& c : blank) {
    i64 v = 77;
    EXPECT_EQ(str2int64_with_blank(c.text.data(), static_cast<u32>(c.text.size()), '.', &v), c.code) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // Exponent text longer than the decimal parser takes.
  std::string huge = "1e1" + std::string(70000, '0');
  i64 v = 77;
  // The text is 70003 bytes long and is refused as an invalid number, not as an overflow, with the
  // output cleared.
  EXPECT_EQ(str2int64(nullptr, huge.data(), static_cast<u32>(huge.size()), &v), EC_INVALID_NUMBER);
  EXPECT_EQ(v, 0);
}

TEST(Str2Int, DecimalRoad) {
  i32 code = 77;
  EXPECT_EQ(nstr_to_lint64(nullptr, "12.5", 4, &code), 13);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(nstr_to_lint64(nullptr, "", 0, &code), 0);
  EXPECT_EQ(code, EC_TRY_CONVERT_EMPTY_STRING);
  EXPECT_EQ(nstr_to_lint64(nullptr, "x", 1, &code), 0);
  EXPECT_EQ(code, EC_INVALID_NUMBER);
  EXPECT_EQ(nstr_to_lint64(nullptr, "1e30", 4, &code), 0);
  EXPECT_EQ(code, EC_DATA_OVERFLOW);
  // MySQL tolerance turns parse and conversion errors into 0.
  ini_set_value(INI_COMPATIBLE_MODE, 4);
  ini_set_value(INI_MY_STRICT_TABLES, 0);
  // The same text gave EC_INVALID_NUMBER a few lines above; now the caller sees 0 with a success
  // code and cannot tell it from a real zero.
  EXPECT_EQ(nstr_to_lint64(nullptr, "x", 1, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(nstr_to_lint64(nullptr, "", 0, &code), 0);
  EXPECT_EQ(code, 0);  // mode 4: empty is zero
  i64 v = 77;
  EXPECT_EQ(str2int64(nullptr, "1x", 2, &v), EC_INVALID_NUMBER);  // the fast path is never tolerant
  // The settings are process-wide. The empty-text check at the end of this test expects an error
  // again, and later tests would otherwise run in the tolerant mode.
  ini_set_value(INI_COMPATIBLE_MODE, 0);
  ini_set_value(INI_MY_STRICT_TABLES, 0);

  // The value is rounded to 3, but the warning tells the caller that the text was not exactly that
  // integer, so 3 must not be taken as equal to 2.5.
  EXPECT_EQ(nstr_to_lint64_for_cmp("2.5", 3, '.', &code), 3);
  EXPECT_EQ(code, EC_WARN_STRING_TRUNCATED);
  EXPECT_EQ(nstr_to_lint64_for_cmp("25", 2, '.', &code), 25);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(nstr_to_lint64_for_cmp("", 0, '.', &code), 0);
  EXPECT_EQ(code, EC_TRY_CONVERT_EMPTY_STRING);
}

TEST(Str2Int, TruncatingFamily) {
  struct DCase {
    std::string text;
    i32 code;
    i64 value;
    char sign;
  };
  // The sign is separate because a zero cannot carry it: "-" gives 0 with '-'. Rows that fail
  // report '+', even for negative text. EC_SCALE_TRUNCATED comes with a usable value and is raised
  // only when a dropped digit is not zero, so 7.000 passes and 7.001 is flagged. Overflow has one
  // code above the range and another below it.
  const DCase cases[] = {
      {"", 0, 0, '+'},
      {"   ", 0, 0, '+'},
      {"-", 0, 0, '-'},
      {"-7.9", EC_SCALE_TRUNCATED, -7, '-'},
      {"7.0", 0, 7, '+'},
      {"7.000", 0, 7, '+'},
      {"7.001", EC_SCALE_TRUNCATED, 7, '+'},
      {"9223372036854775808", EC_DATA_OVERFLOW_6164, 0, '+'},
      {"-9223372036854775809", EC_DATA_OVERFLOW_6165, 0, '+'},
      {"-9223372036854775808", 0, MIN64, '-'},
      {"1.2.3", EC_INVALID_NUMBER, 0, '+'},
      {"12 ", EC_INVALID_NUMBER, 0, '+'},
      {"1e3", STR2INT_EXPONENT, 0, '+'},
  };
  for (const DCase& c : cases) {
    i64 v = 77;
    char sign = '?';
    EXPECT_EQ(str2int64_directly_low(c.text.data(), static_cast<u32>(c.text.size()), '.', &v, &sign), c.code)
        << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(sign, c.sign) << c.text;
  }
  i64 v;
  char sign;
  // -1.59e1 is -15.9, which is cut to -15 and reported as truncated; rounding would have given
  // -16.
  EXPECT_EQ(str2int64_directly(nullptr, "-1.59e1", 7, '.', &v, &sign), EC_SCALE_TRUNCATED);
  EXPECT_EQ(v, -15);
  EXPECT_EQ(sign, '-');
  EXPECT_EQ(str2int64_directly(nullptr, "2e1", 3, '.', &v, &sign), 0);
  EXPECT_EQ(v, 20);
  // Empty text counts as zero and succeeds in this family, unlike in nstr_to_lint64 with the
  // settings at 0.
  EXPECT_EQ(nstr_to_lint64_with_e_direct("", 0, '.', &v, &sign), 0);
  EXPECT_EQ(str2int64_directly(nullptr, "x", 1, '.', &v, &sign), EC_INVALID_NUMBER);
}

TEST(Str2Int, TextToDouble) {
  struct DCase {
    std::string text;
    i32 code;
    double value;
  };
  // A zero byte ends the text, so "12\0zz" reads as 12, and blanks before one count as empty.
  // Trailing spaces are allowed. 1e400 is an overflow, but 1e1001 is refused as an invalid number,
  // so a caller cannot rely on one code for every number that is too large.
  const DCase cases[] = {
      {"1.5e2", 0, 150.0},     {"1e1001", EC_INVALID_NUMBER, 0}, {"1.5  ", 0, 1.5},
      {"1.5 x", EC_INVALID_NUMBER, 0}, {s("  \0", 3), EC_TRY_CONVERT_EMPTY_STRING, 0},
      {"", EC_TRY_CONVERT_EMPTY_STRING, 0}, {"-2.5E-1", 0, -0.25}, {"1e+2", 0, 100.0},
      {"1e2+", EC_INVALID_NUMBER, 0}, {"1e-+2", EC_INVALID_NUMBER, 0}, {"1.2.3", EC_INVALID_NUMBER, 0},
      {"1e2.5", EC_INVALID_NUMBER, 0}, {"1e2e3", EC_INVALID_NUMBER, 0}, {s("12\0zz", 5), 0, 12.0},
      {"1e400", EC_DATA_OVERFLOW, 0}, {"123456789012", 0, 123456789012.0}, {"1+2", EC_INVALID_NUMBER, 0},
  };
  for (const DCase& c : cases) {
    double d = 7;
    EXPECT_EQ(nstr_to_digit(c.text.data(), static_cast<u32>(c.text.size()), &d), c.code) << c.text;
    EXPECT_DOUBLE_EQ(d, c.value) << c.text;
  }
}

// Whatever the one-pass parser accepts, the decimal parser reads as the same
// integer (rounded half away from zero), and both refuse the same overflows.
TEST(Str2Int, FastPathAgreesWithTheDecimalParser) {
  // The fixed seed makes every run produce the same texts, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
  for (int iter = 0; iter < 200000; ++iter) {
    std::string t(pick(3), ' ');
    if (pick(3) == 0) t += pick(2) ? '-' : '+';
    t += std::string(pick(4), '0');
    // One text in four gets 18 to 20 digits, close to the 19-digit limit of a 64-bit integer, so
    // both sides of the overflow edge are reached.
    const u32 digits = pick(4) == 0 ? 18 + pick(3) : 1 + pick(19);
    for (u32 k = 0; k < digits; ++k) t += static_cast<char>('0' + pick(10));
    if (pick(2)) {
      t += '.';
      for (u32 k = pick(4); k > 0; --k) t += static_cast<char>('0' + pick(10));
    }
    i64 fast;
    const i32 rc = str2int64_low(t.data(), static_cast<u32>(t.size()), '.', &fast);
    xdec d;
    // Warnings are positive codes and are accepted; a negative one means the parser refused the
    // text. The generator writes just optional spaces, a sign, digits and at most one point, so a
    // refusal would be an error.
    ASSERT_GE(xdec_from_char_with_nls(&d, t.data(), static_cast<i32>(t.size()), '.'), 0) << t;
    i64 slow;
    const i32 rs = xdec_get_int64(&d, &slow);
    if (rc == 0) {
      ASSERT_EQ(rs, 0) << t;
      ASSERT_EQ(fast, slow) << t;
    } else {
      // The generated texts are well formed, so overflow is the one failure allowed, and both
      // parsers must report it for the same text.
      ASSERT_EQ(rc, EC_DATA_OVERFLOW) << t;
      ASSERT_EQ(rs, EC_DATA_OVERFLOW) << t;
    }
  }
}
