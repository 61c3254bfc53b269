// Floating-point text: fixed scientific text, parsing, special words,
// integer conversion and the shortest round-trip text.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "calc/fp_text.h"

namespace {

std::string dou2char(i32 is_double, double v, char dc = '.', i32* len = nullptr) {
  char buf[QZ_DOU2CHAR_BUF_LEN];  // the documented size: the longest text must fit
  // For infinities and NaN n is 0 although text may have been written, so the result is taken up
  // to the NUL and not by n.
  const i32 n = qz_dou2char_with_nls(is_double, dc, buf, v);
  if (len) *len = n;
  return buf;
}

std::string shortest_d(double v, char dc = '.') {
  char buf[QZ_DOUBLE_SHORTEST_BUF_LEN];
  // Callers see only the text, so the returned length is checked here for each value that passes
  // through.
  const i32 n = qz_double_to_shortest_decimal_buf(dc, buf, v);
  EXPECT_EQ(n, static_cast<i32>(std::strlen(buf)));
  return buf;
}

std::string shortest_f(float v, char dc = '.') {
  char buf[QZ_FLOAT_SHORTEST_BUF_LEN];
  const i32 n = qz_float_to_shortest_decimal_buf(dc, buf, v);
  EXPECT_EQ(n, static_cast<i32>(std::strlen(buf)));
  return buf;
}

// std::to_chars scientific text in our spelling ("1.5e+00" -> "1.5E+00").
template <typename T>
std::string reference(T v) {
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // value.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // Needs a finite v: "inf" and "nan" have no 'e', and find would return npos as the index. The
  // callers skip such values first.
  s[s.find('e')] = 'E';
  return s;
}

double bits_to_double(u64 b) {
  double d;
  // Copying the bytes is the defined way to reinterpret them; a pointer cast would break the
  // aliasing rules.
  std::memcpy(&d, &b, sizeof d);
  return d;
}

float bits_to_float(u32 b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

}  // namespace

TEST(Dou2Char, ScientificTextWithTrimmedZeros) {
  struct Case {
    i32 is_double;
    double value;
    const char* text;
  } cases[] = {
      {1, 1234.5, "1.2345E3"},
      {1, 0.001, "1E-3"},
      {1, 1.0, "1E0"},
      {1, -2.5, "-2.5E0"},
      {1, 100.0, "1E2"},
      {1, 0.1, "1E-1"},
      {1, 1.0 / 3, "3.333333333333333E-1"},
      {1, 0.0, "0E0"},
      {1, -0.0, "0E0"},
      {1, DBL_MAX, "1.797693134862316E308"},
      {1, 4.9406564584124654e-324, "4.940656458412465E-324"},
      {1, 1e-10, "1E-10"},
      {0, static_cast<double>(0.1f), "1E-1"},
      {0, static_cast<double>(3.4028235e38f), "3.4028235E38"},
      {0, 1.0 / 3, "3.3333333E-1"},
  };
  // A double is rounded to 16 significant digits and a float to 8, then trailing zeros go and the
  // exponent is written without padding. Sixteen digits do not always read back: DBL_MAX,
  // 1.7976931348623157E308, becomes 1.797693134862316E308. Eight digits hide the float error of
  // 0.1f, which is 0.10000000149 as a double. Negative zero loses its sign.
  for (const auto& c : cases) {
    i32 len = -1;
    EXPECT_EQ(dou2char(c.is_double, c.value, '.', &len), c.text) << c.value;
    EXPECT_EQ(len, static_cast<i32>(std::strlen(c.text))) << c.value;
  }
  EXPECT_EQ(dou2char(1, 1234.5, ','), "1,2345E3");
}

TEST(Dou2Char, SpecialValuesGiveNoTextLength) {
  i32 len = -1;
  // The word is in the buffer, yet the length is 0, so a caller has to treat 0 as a special value
  // and not as an empty text.
  EXPECT_EQ(dou2char(1, HUGE_VAL, '.', &len), "inf");
  EXPECT_EQ(len, 0);
  EXPECT_EQ(dou2char(1, -HUGE_VAL, '.', &len), "-inf");
  EXPECT_EQ(len, 0);
  dou2char(0, std::nan(""), '.', &len);
  EXPECT_EQ(len, 0);
}

TEST(Dou2Char, SmallBufferIsRefusedUntouched) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(qz_dou2char_low(1, buf, 3, 100.0), -6108);  // "1E2" needs 4 bytes
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(qz_dou2char_low(1, buf, 4, 100.0), 3);
  EXPECT_STREQ(buf, "1E2");
  // The exported form writes into a buffer of the documented size; the
  // longest text of a double fills it.
  char exact[QZ_DOU2CHAR_BUF_LEN];
  // Sign, 16 digits, point, "E-" and a three-digit exponent make 1 + 16 + 1 + 2 + 3 = 23
  // characters, and the NUL fills the last byte.
  EXPECT_EQ(qz_dou2char(1, exact, -2.2250738585072014e-308), QZ_DOU2CHAR_BUF_LEN - 1);
  EXPECT_STREQ(exact, "-2.225073858507201E-308");
}

namespace {

// One text with what the parser must return for it. In mode 0 a value whose exponent takes it past
// the double range becomes an infinity; in mode 1 it is refused with -6102. Code 109 is for empty
// or blank text, which still sets the output to 0.
struct ParseCase {
  const char* text;
  char dec_char;
  i32 mode;
  i32 rc;
  double value;  // checked when rc is 0 or 109
};

void check_parse(const ParseCase& c) {
  // A value that no case expects, so a parser that writes its output before failing is noticed.
  double out = 42.0;
  const i32 rc = qz_double_from_char_with_nls(c.text, static_cast<u32>(std::strlen(c.text)), &out, c.mode, c.dec_char);
  EXPECT_EQ(rc, c.rc) << "'" << c.text << "'";
  if (c.rc == 0 || c.rc == 109) {
    EXPECT_EQ(out, c.value) << "'" << c.text << "'";
    // 0.0 and -0.0 compare equal, so the sign is checked separately.
    EXPECT_EQ(std::signbit(out), std::signbit(c.value)) << "'" << c.text << "'";
  } else {
    EXPECT_EQ(out, 42.0) << "output written on failure for '" << c.text << "'";
  }
}

}  // namespace

TEST(DoubleFromChar, AcceptedTexts) {
  const ParseCase cases[] = {
      {"  12.5  ", '.', 0, 0, 12.5},
      {"\t-12.5", '.', 0, 0, -12.5},
      {"+7", '.', 0, 0, 7.0},
      {"1E5", '.', 0, 0, 100000.0},
      {"1e-5", '.', 0, 0, 0.00001},
      {"1E+", '.', 0, 0, 1.0},         // an exponent without digits is 0
      {"1E5-", '.', 0, 0, 0.00001},    // any "-" after the E makes it negative
      {"1E+-+2", '.', 0, 0, 0.01},
      {"1.E2", '.', 0, 0, 100.0},
      {".5", '.', 0, 0, 0.5},
      {"-0", '.', 0, 0, -0.0},
      {"0E400", '.', 0, 0, 0.0},       // zero stays zero at any scale
      {"-0.000E-400", '.', 0, 0, -0.0},
      {"1,5", ',', 0, 0, 1.5},
      {"123456789012", '.', 0, 0, 123456789012.0},
      {"0.000000000001", '.', 0, 0, 1e-12},
      {"", '.', 0, 109, 0.0},
      {"   ", '.', 0, 109, 0.0},
      {" \t ", '.', 0, 109, 0.0},
  };
  for (const auto& c : cases) check_parse(c);
}

TEST(DoubleFromChar, RejectedTexts) {
  const ParseCase cases[] = {
      {"12.5x", '.', 0, -6128, 0}, {"1 2", '.', 0, -6128, 0},   {"-", '.', 0, -6128, 0},
      {"+", '.', 0, -6128, 0},     {"E5", '.', 0, -6128, 0},    {"-E5", '.', 0, -6128, 0},
      {"1E", '.', 0, -6128, 0},    {"1E  ", '.', 0, -6128, 0},  {"1E5E2", '.', 0, -6128, 0},
      {".E5", '.', 0, -6128, 0},   {"1.2.3", '.', 0, -6128, 0}, {"1E1001", '.', 0, -6128, 0},
      {"1E2.5", '.', 0, -6128, 0}, {"1-2", '.', 0, -6128, 0},   {"1.5", ',', 0, -6128, 0},
      {"- 5", '.', 0, -6128, 0},   {"0x10", '.', 0, -6128, 0},
  };
  // An E needs at least one character of exponent after it: "1E+" is accepted above, while "1E"
  // and "1E  " are refused. The exponent may not exceed 1000 either: "1E1001" is bad text (-6128),
  // whereas "1E1000" is a valid number that overflows.
  for (const auto& c : cases) check_parse(c);
}

TEST(DoubleFromChar, OverflowByMode) {
  check_parse({"1E400", '.', 0, 0, HUGE_VAL});
  check_parse({"-1E400", '.', 0, 0, -HUGE_VAL});
  check_parse({"1E1000", '.', 0, 0, HUGE_VAL});
  check_parse({"1E400", '.', 1, -6102, 0});
  // Digits are accumulated as a double: more than the double range of them
  // overflows before any exponent is applied.
  const std::string many = "1" + std::string(310, '0');
  // 1 followed by 310 zeros is 1e310. Mode 0 does not turn this overflow into an infinity, as it
  // does for "1E400".
  check_parse({many.c_str(), '.', 0, -6102, 0});
}

namespace {

// The text read by the parser and by strtod, bit for bit (or both out of
// the double range, as an infinity of the same sign).
void expect_as_strtod(const std::string& text) {
  // The text must follow the grammar both readers share, with '.' as the point. Forms only this
  // parser takes, such as "1E5-", would make strtod stop early and are checked with check_parse.
  double out = 42.0;
  ASSERT_EQ(qz_double_from_char(text.data(), static_cast<u32>(text.size()), &out, 0), 0) << text;
  const double ref = std::strtod(text.c_str(), nullptr);
  u64 a, b;
  std::memcpy(&a, &out, sizeof a);
  std::memcpy(&b, &ref, sizeof b);
  EXPECT_EQ(a, b) << "'" << text << "' read as " << out << ", strtod gives " << ref;
}

}  // namespace

TEST(DoubleFromChar, GivesTheNearestDouble) {
  // Limits, subnormals, halfway cases and texts that an accumulated double
  // scaled by a power of ten misses.
  const char* texts[] = {
      "2.2250738585072014e-308", "2.2250738585072011e-308", "6.50508249677620e-296", "1.7976931348623158e308",
      "1.7976931348623157e308",  "1e23",                    "1e-307",                "3e-308",
      "4.9e-324",                "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
      "1e-400",                  "-1e-400",                 "9007199254740993",        "9007199254740993.0000000001",
      "0.1",                     "123456789012345678901234567890", "-8.98846567431158e307", "1.00000000000000011102230246251565e0",
      "7.2057594037927933e16",   "0.0000000000000000000000000000000000000000001e-280", "2.225073858507201e-308",
      "9007199254740995",        "18014398509481987",       "0.9007199254740993",      "1844674407370955161.5",
      "000000000000000000009007199254740993",
  };
  // For example, 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even
  // one, 9007199254740992; with .0000000001 added it must go up to 9007199254740994. Likewise
  // 2.4703282292062328e-324 is just above half the smallest subnormal and 2.4703282292062327e-324
  // just below, so they read as that subnormal and as 0.
  for (const char* t : texts) expect_as_strtod(t);

  double out = 0;
  // The text is above DBL_MAX but by less than half a step, so it rounds down to DBL_MAX and is no
  // overflow, even in mode 1, which reports overflows.
  EXPECT_EQ(qz_double_from_char("1.7976931348623158e308", 22, &out, 1), 0);
  EXPECT_EQ(out, DBL_MAX);
  EXPECT_EQ(qz_double_from_char("-4.9e-324", 9, &out, 1), 0);
  EXPECT_EQ(out, -std::numeric_limits<double>::denorm_min());
  // Past the largest double (more than half its last step above it).
  out = 42.0;
  EXPECT_EQ(qz_double_from_char("1.7976931348623159e308", 22, &out, 1), -6102);
  EXPECT_EQ(out, 42.0);
  check_parse({"-1.7976931348623159e308", '.', 0, 0, -HUGE_VAL});
  // Below half the smallest subnormal the value becomes zero. That is not an error in mode 1, and
  // the sign stays.
  check_parse({"-2e-324", '.', 1, 0, -0.0});

  // The digits as one integer: within the range at 309 digits, beyond it
  // at 309 digits above the largest double, whatever the point's place.
  const std::string max_digits = "17976931348623157" + std::string(292, '0');
  expect_as_strtod(max_digits);
  expect_as_strtod("0." + max_digits + "e-5");
  // The value is only 1.8, but without the point its digits form 18 followed by 307 zeros, or
  // 1.8e308, which is past the largest double. The digits alone decide, so this is refused in mode
  // 0 too.
  check_parse({("1.8" + std::string(307, '0')).c_str(), '.', 0, -6102, 0});

  // The exponent's sign rule and its bound hold on the new path too.
  check_parse({"1.5e3-20", '.', 0, 0, 1.5e-320});
  check_parse({"2e1+2", '.', 0, 0, 2e12});
  check_parse({"1e5-3", '.', 0, 0, 1e-53});
  // Leading zeros do not count against the bound of 1000, so this is an overflow and not bad text.
  check_parse({"1e0001000", '.', 1, -6102, 0});
  check_parse({"1e-0001000", '.', 1, 0, 0.0});
}

TEST(DoubleFromChar, RandomTextsReadAsStrtodReadsThem) {
  std::mt19937_64 rng(20261217);
  std::string t;
  for (int i = 0; i < 100000; ++i) {
    t.clear();
    if (rng() % 4 == 0) t += '-';
    const int n = 1 + static_cast<int>(rng() % 25);
    // The point is only ever written in front of a digit, so a text may begin with it but does not
    // end with it.
    const int point = static_cast<int>(rng() % static_cast<u64>(n + 2));  // n + 1: none
    for (int k = 0; k < n; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    // A third without an exponent, with blanks after some.
    if (rng() % 3 == 0) {
      // The parser skips trailing blanks and strtod stops at them, so both give the same number.
      if (rng() % 4 == 0) t += "  ";
    } else {
      t += rng() % 2 ? 'e' : 'E';
      // Exponents from -345 to 330, with up to 25 digits before them, reach zero, the subnormals
      // and overflow as well as ordinary values.
      t += std::to_string(static_cast<int>(rng() % 676) - 345);
    }
    expect_as_strtod(t);
    // The ASSERT in the helper leaves only the helper, so the loop has to stop itself after the
    // first mismatch.
    if (HasFailure()) break;
  }
}

TEST(DoubleFromChar, ReadsExactlyTheGivenLengthAndStopsAtNul) {
  double out = 0;
  EXPECT_EQ(qz_double_from_char("12345", 2, &out, 0), 0);
  EXPECT_EQ(out, 12.0);
  const char with_nul[] = "25\0xyz";
  // The length covers the embedded NUL and "xyz" but not the literal's own terminator. Reading
  // ends at the first NUL, so the letters after it are not taken as bad text.
  EXPECT_EQ(qz_double_from_char(with_nul, sizeof with_nul - 1, &out, 0), 0);
  EXPECT_EQ(out, 25.0);
  // The text "1E5" cut after the E ends with its E.
  EXPECT_EQ(qz_double_from_char("1E5", 2, &out, 0), -6128);
}

TEST(DoubleSpecial, WordsFromText) {
  struct Case {
    const char* text;
    i32 rc;
    double value;
  } cases[] = {
      {"inf", 0, HUGE_VAL},      {"INF", 0, HUGE_VAL},         {"-Inf", 0, -HUGE_VAL},
      {"Infinity", 0, HUGE_VAL}, {"-INFINITY", 0, -HUGE_VAL},  {"+inf", 100, 0},
      {"infinit", 100, 0},       {"nanx", 100, 0},             {"1", 100, 0},
  };
  // Case does not matter and a leading '-' is allowed, but a '+' is not. Code 100 means the text
  // is not one of the words, and the output then keeps its 7.0.
  for (const auto& c : cases) {
    double out = 7.0;
    EXPECT_EQ(qz_double_special_from_str(1, c.text, static_cast<u32>(std::strlen(c.text)), &out), c.rc) << c.text;
    EXPECT_EQ(out, c.rc == 0 ? c.value : 7.0) << c.text;
  }
  double out = 0;
  EXPECT_EQ(qz_double_special_from_str(1, "NaN", 3, &out), 0);
  u64 bits;
  std::memcpy(&bits, &out, sizeof bits);
  // NaN is unequal to itself, so the bits are compared: a quiet NaN with the sign bit clear.
  EXPECT_EQ(bits, 0x7FF8000000000000ull);
  // With 0 as the first argument the words are not recognised at all, and "inf" gets the same
  // answer as ordinary text.
  EXPECT_EQ(qz_double_special_from_str(0, "inf", 3, &out), 100);
}

TEST(DoubleSpecial, WordsToText) {
  char buf[QZ_DOUBLE_SPECIAL_BUF_LEN];
  u32 len = 0;
  EXPECT_EQ(qz_double_special_to_str(1, buf, &len, HUGE_VAL), 0);
  EXPECT_STREQ(buf, "Inf");
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(qz_double_special_to_str(1, buf, &len, -HUGE_VAL), 0);
  EXPECT_STREQ(buf, "-Inf");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(qz_double_special_to_str(1, buf, &len, std::nan("")), 0);
  EXPECT_STREQ(buf, "Nan");
  EXPECT_EQ(qz_double_special_to_str(1, buf, &len, DBL_MAX), 100);
  EXPECT_EQ(qz_double_special_to_str(0, buf, &len, HUGE_VAL), 100);
  // "-Inf" needs 5 bytes with its NUL, one more than it is given here.
  EXPECT_EQ(qz_double_special_to_str_low(1, buf, 4, &len, -HUGE_VAL), -6108);
}

TEST(DoubleToInt64, RoundingModesAndLimits) {
  struct Case {
    i32 mode;
    double value;
    i32 rc;
    i64 out;
  } cases[] = {
      {1, 2.5, 0, 3},
      {1, -2.5, 0, -3},
      {1, 2.4999, 0, 2},
      {1, -2.4999, 0, -2},
      {0, 2.9, 0, 2},
      {0, -2.9, 0, -2},
      {1, 0.5, 0, 1},
      {0, 9007199254740993.0, 0, 9007199254740992LL},
      {0, -9223372036854775808.0, 0, INT64_MIN},
      {0, 1e19, 0, INT64_MAX},  // mode 0 clamps
      {0, -1e19, 0, INT64_MIN},
      {1, 1e19, -6102, 0},
      {1, -1e19, -6102, 0},
      {0, HUGE_VAL, -6102, 0},
      {1, -HUGE_VAL, -6102, 0},
      {0, std::nan(""), -6102, 0},
  };
  // Mode 1 rounds halves away from zero and refuses values out of range; mode 0 cuts the fraction
  // and clamps. Infinities and NaN are refused in both. A refusal sets the output to 0, which the
  // starting 99 makes visible. The literal 9007199254740993.0 is already 9007199254740992 as a
  // double, before any conversion.
  for (const auto& c : cases) {
    i64 out = 99;
    EXPECT_EQ(dou2int64(c.mode, &out, c.value), c.rc) << c.mode << " " << c.value;
    EXPECT_EQ(out, c.out) << c.mode << " " << c.value;
  }
}

TEST(FloatToInt64, RoundingModesAndLimits) {
  i64 out = 99;
  EXPECT_EQ(float2int64(1, &out, 2.5f), 0);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(float2int64(0, &out, -2.5f), 0);
  EXPECT_EQ(out, -2);
  EXPECT_EQ(float2int64(0, &out, 1e19f), 0);
  EXPECT_EQ(out, INT64_MAX);
  EXPECT_EQ(float2int64(1, &out, 1e19f), -6102);
  EXPECT_EQ(out, 0);
  out = 99;
  EXPECT_EQ(float2int64(0, &out, std::numeric_limits<float>::infinity()), -6102);
  EXPECT_EQ(out, 0);
}

TEST(Shortest, KnownTexts) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1E+00"},
      {123.456, "1.23456E+02"},
      {1000.0, "1E+03"},
      {1e-7, "1E-07"},
      {0.1, "1E-01"},
      {9007199254740992.0, "9.007199254740992E+15"},
      {9007199254740991.0, "9.007199254740991E+15"},
      {1e23, "1E+23"},
      {DBL_MAX, "1.7976931348623157E+308"},
      {4.9406564584124654e-324, "5E-324"},
      {2.2250738585072014e-308, "2.2250738585072014E-308"},
      {-1.5, "-1.5E+00"},
      {1e100, "1E+100"},
      {-123456.0, "-1.23456E+05"},
      {0.0, "0"},
      {-0.0, "-0"},
      {HUGE_VAL, "Inf"},
      {-HUGE_VAL, "-Inf"},
      {std::nan(""), "Nan"},
      {-std::nan(""), "Nan"},
  };
  // Only as many digits as reading back needs: the smallest subnormal is 5E-324 here, where the
  // fixed form above writes 4.940656458412465E-324. The exponent has a sign and at least two
  // digits. Zero has no exponent but keeps its sign, while the sign of a NaN is dropped.
  for (const auto& c : cases) EXPECT_EQ(shortest_d(c.value), c.text) << c.text;
  EXPECT_EQ(shortest_d(123.456, ','), "1,23456E+02");
  EXPECT_EQ(shortest_f(1.5f), "1.5E+00");
  EXPECT_EQ(shortest_f(0.1f), "1E-01");
  EXPECT_EQ(shortest_f(3.4028235e38f), "3.4028235E+38");
  EXPECT_EQ(shortest_f(1e-45f), "1E-45");
  EXPECT_EQ(shortest_f(16777216.0f), "1.6777216E+07");
  EXPECT_EQ(shortest_f(-0.0f), "-0");
  EXPECT_EQ(shortest_f(std::numeric_limits<float>::infinity()), "Inf");
  EXPECT_EQ(shortest_f(2.5f, ','), "2,5E+00");
}

TEST(Shortest, CapacityIsChecked) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  // "1.23456E+02" is 11 characters, and the capacity must also hold the NUL.
  EXPECT_EQ(qz_double_to_shortest_decimal_buf_low('.', buf, 11, 123.456), -6108);  // needs 12
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(qz_double_to_shortest_decimal_buf_low('.', buf, 12, 123.456), 11);
  EXPECT_STREQ(buf, "1.23456E+02");
  EXPECT_EQ(qz_double_to_shortest_decimal_buf_low('.', buf, 0, 1.0), -6108);
  EXPECT_EQ(qz_float_to_shortest_decimal_buf_low('.', buf, 7, 1.5f), -6108);
  EXPECT_EQ(qz_float_to_shortest_decimal_buf_low('.', buf, 8, 1.5f), 7);
  // The longest texts fit the documented sizes exactly, in the exported
  // forms too.
  EXPECT_EQ(qz_double_to_shortest_decimal_buf_low('.', buf, QZ_DOUBLE_SHORTEST_BUF_LEN, -2.2250738585072014e-308), 24);
  // This bit pattern needs 9 digits and a negative exponent: 1 sign, 9 digits, 1 point and the 4
  // characters of "E-36" make 15.
  EXPECT_EQ(qz_float_to_shortest_decimal_buf_low('.', buf, QZ_FLOAT_SHORTEST_BUF_LEN, bits_to_float(0x83AA242Du)), 15);
  EXPECT_STREQ(buf, "-1.00000075E-36");
  char d_exact[QZ_DOUBLE_SHORTEST_BUF_LEN], f_exact[QZ_FLOAT_SHORTEST_BUF_LEN];
  EXPECT_EQ(qz_double_to_shortest_decimal_buf('.', d_exact, -2.2250738585072014e-308), 24);
  EXPECT_STREQ(d_exact, "-2.2250738585072014E-308");
  EXPECT_EQ(qz_float_to_shortest_decimal_buf('.', f_exact, bits_to_float(0x83AA242Du)), 15);
  EXPECT_STREQ(f_exact, "-1.00000075E-36");
}

// Random bit patterns over the whole range, and values that stress the
// exact-interval paths (integers, powers of two, short decimals): the same
// digits as the standard library's shortest form, reading back exactly.
TEST(Shortest, DoublesMatchStandardAndRoundTrip) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 200000; ++i) {
    u64 bits = rng();
    switch (i % 4) {
      case 1:  // near integers and 2^53
        // The mask keeps sign and fraction and clears the exponent field. At field 1075 the last
        // fraction bit is worth 1, so fields 1022 to 1081 cover values from 0.5 to below 2^59, on
        // both sides of 2^53, where doubles stop having fractions.
        bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<u64>(1075 - 53 + rng() % 60) << 52);
        break;
      case 2:  // powers of two, subnormals included
        // The neighbour below a power of two is usually only half as far away as the one above, so
        // the interval of texts that read back is lopsided. The field stays below 2047, which
        // would be infinity or NaN; half of these cases also get small low bits, which gives
        // subnormals at field 0.
        bits = (bits & 0x8000000000000000ull) | ((rng() % 2047) << 52) | (i % 8 == 2 ? rng() % 4096 : 0);
        break;
      case 3: {  // short decimals
        const double d = static_cast<double>(rng() % 100000000000ull) * (rng() % 2 ? 1e-5 : 1e3);
        std::memcpy(&bits, &d, sizeof bits);
        break;
      }
      default:
        break;
    }
    const double d = bits_to_double(bits);
    // Zero, infinities and NaN have spellings of their own, such as "0" and "Inf", which do not
    // match the reference.
    if (!std::isfinite(d) || d == 0) continue;
    const std::string ours = shortest_d(d);
    ASSERT_EQ(ours, reference(d)) << std::hex << bits;
    ASSERT_EQ(std::strtod(ours.c_str(), nullptr), d) << ours;
  }
}

TEST(Shortest, FloatsMatchStandardAndRoundTrip) {
  std::mt19937 rng(977);
  for (int i = 0; i < 200000; ++i) {
    u32 bits = rng();
    // The float counterpart: the last fraction bit is worth 1 at field 150, and fields 126 to 155
    // run from 0.5 to below 2^29.
    if (i % 3 == 1) bits = (bits & 0x807FFFFFu) | ((150 - 24 + rng() % 30) << 23);  // near integers
    // Leaves only the lowest bit of the exponent field, so the value is subnormal (field 0) or
    // among the smallest normal floats (field 1).
    if (i % 3 == 2) bits &= 0x80FFFFFFu;                                          // tiny and subnormal
    const float f = bits_to_float(bits);
    if (!std::isfinite(f) || f == 0) continue;
    const std::string ours = shortest_f(f);
    ASSERT_EQ(ours, reference(f)) << std::hex << bits;
    ASSERT_EQ(std::strtof(ours.c_str(), nullptr), f) << ours;
  }
}

TEST(RyuWriters, ScientificAndFixedForms) {
  char buf[64];
  // Exponent 0 moves trailing zeros into the exponent.
  i32 n = qz_to_chars_64_low(qz_fdec64{1000, 0}, 0, '.', buf, sizeof buf);
  // The writers add no NUL, so the text is built from the returned length.
  EXPECT_EQ(std::string(buf, n), "1E+03");
  n = qz_to_chars_64_low(qz_fdec64{15, -1}, 1, ',', buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "-1,5E+00");
  // "-1,5E+00" has 8 characters, one more than the capacity.
  EXPECT_EQ(qz_to_chars_64_low(qz_fdec64{15, -1}, 1, ',', buf, 7), -6108);
  n = qz_to_chars_32_low(qz_fdec32{12345, -2}, 0, '.', buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "1.2345E+02");
  EXPECT_EQ(qz_to_chars_64_low(qz_fdec64{1, 1000}, 0, '.', buf, sizeof buf), -6803);
  EXPECT_EQ(qz_to_chars_32_low(qz_fdec32{1, -1000}, 0, '.', buf, sizeof buf), -6803);
  // Out-of-format fields stay inside the tables.
  qz_d2d(~0ull, ~0u);
  qz_f2d(~0u, ~0u);
  // The arguments are the raw fraction and exponent fields: 0.1 is stored as 0x3FB999999999999A,
  // whose exponent field 0x3FB is 1019.
  const qz_fdec64 d = qz_d2d(0x999999999999Aull, 1019);  // 0.1
  EXPECT_EQ(d.mantissa, 1u);
  EXPECT_EQ(d.exponent, -1);
  const qz_fdec32 f = qz_f2d(0x4CCCCD, 123);  // 0.1f
  EXPECT_EQ(f.mantissa, 1u);
  EXPECT_EQ(f.exponent, -1);

  struct Case {
    u64 mantissa;
    i32 exponent;
    u32 olength;
    const char* text;
  } fixed[] = {
      {123, -5, 3, "0.00123"}, {123, -3, 3, "0.123"},      {123, 2, 3, "12300"},
      {123, 0, 3, "123"},      {123, -1, 3, "12.3"},       {5, -324, 1, nullptr},
      {12345678901234567ull, 300, 17, nullptr},
  };
  // olength is the number of mantissa digits and places the point: with 3 digits, exponent -1
  // gives 12.3, -3 gives 0.123, and -5 puts two zeros after the point. A positive exponent appends
  // zeros.
  for (const auto& c : fixed) {
    n = qz_to_chars_df_low(qz_fdec64{c.mantissa, c.exponent}, c.olength, '.', buf, sizeof buf);
    if (c.text == nullptr) {
      EXPECT_EQ(n, -6108) << c.mantissa << "E" << c.exponent;  // longer than the buffer
    } else {
      EXPECT_EQ(std::string(buf, n), c.text);
    }
  }
  n = qz_to_chars_f_low(qz_fdec32{25, -1}, 2, ',', buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "2,5");
  EXPECT_EQ(qz_to_chars_f_low(qz_fdec32{25, -1}, 2, ',', buf, 2), -6108);
  // 12345 has five digits, so an olength of 3 contradicts the mantissa and is refused as a bad
  // argument (-6803), not as a short buffer (-6108).
  EXPECT_EQ(qz_to_chars_df_low(qz_fdec64{12345, 0}, 3, '.', buf, sizeof buf), -6803);
  // A long run of zeros is written in full, not cut at a prefilled width.
  char big[400];
  n = qz_to_chars_df_low(qz_fdec64{5, -324}, 1, '.', big, sizeof big);
  // "0.", 323 zeros and the 5 make 326. ASSERT, as the checks below index up to the last
  // character.
  ASSERT_EQ(n, 326);
  EXPECT_EQ(std::string(big, 4), "0.00");
  EXPECT_EQ(big[325], '5');
  EXPECT_EQ(std::string(big + 2, 323), std::string(323, '0'));
}

// The exported writers take no capacity: their longest texts fit the
// documented sizes, and a text that would not is refused unwritten.
TEST(RyuWriters, ExportedFormsStayWithinTheirSizes) {
  char sci64[QZ_TO_CHARS_64_MAX_LEN], sci32[QZ_TO_CHARS_32_MAX_LEN];
  // The largest mantissa has 20 digits, and moving the point behind the first adds 19 to the
  // exponent: -120 + 19 = -101, still three digits wide. The text fills the array completely, with
  // no NUL.
  EXPECT_EQ(qz_to_chars_64(qz_fdec64{~0ull, -120}, 1, '.', sci64), QZ_TO_CHARS_64_MAX_LEN);
  EXPECT_EQ(std::string(sci64, QZ_TO_CHARS_64_MAX_LEN), "-1.8446744073709551615E-101");
  // Ten digits here, so the exponent becomes -200 + 9 = -191.
  EXPECT_EQ(qz_to_chars_32(qz_fdec32{~0u, -200}, 1, '.', sci32), QZ_TO_CHARS_32_MAX_LEN);
  EXPECT_EQ(std::string(sci32, QZ_TO_CHARS_32_MAX_LEN), "-4.294967295E-191");
  EXPECT_EQ(qz_to_chars_64(qz_fdec64{1, 1000}, 0, '.', sci64), -6803);

  char df[QZ_TO_CHARS_DF_MAX_LEN], f[QZ_TO_CHARS_F_MAX_LEN];
  // The point six places before 20 digits; 16 places after one digit.
  EXPECT_EQ(qz_to_chars_df(qz_fdec64{12345678901234567890ull, -26}, 20, '.', df), QZ_TO_CHARS_DF_MAX_LEN);
  EXPECT_EQ(std::string(df, QZ_TO_CHARS_DF_MAX_LEN), "0.00000012345678901234567890");
  EXPECT_EQ(qz_to_chars_df(qz_fdec64{1, 15}, 1, '.', df), 16);
  EXPECT_EQ(qz_to_chars_f(qz_fdec32{4294967295u, -16}, 10, '.', f), QZ_TO_CHARS_F_MAX_LEN);
  EXPECT_EQ(std::string(f, QZ_TO_CHARS_F_MAX_LEN), "0.0000004294967295");
  EXPECT_EQ(qz_to_chars_f(qz_fdec32{25, -1}, 2, ',', f), 3);
  EXPECT_EQ(std::string(f, 3), "2,5");
  std::memset(df, '#', sizeof df);
  // Without a capacity argument a text over the documented size counts as a bad argument, -6803,
  // while the form with a capacity answers -6108 when its buffer is too short. The '#' below shows
  // that neither refusal wrote anything.
  EXPECT_EQ(qz_to_chars_df(qz_fdec64{5, -324}, 1, '.', df), -6803);
  EXPECT_EQ(qz_to_chars_df(qz_fdec64{12345678901234567ull, 300}, 17, '.', df), -6803);
  EXPECT_EQ(df[0], '#');
  EXPECT_EQ(qz_to_chars_f(qz_fdec32{1, 20}, 1, '.', f), -6803);
}
