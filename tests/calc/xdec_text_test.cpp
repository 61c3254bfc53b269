// Decimal text: the parse grammar and its three modes, the column fitting
// of parsed text, the plain and exponent writers, buffer sizes, the
// leading-zero rules of the formatting information, and the text at a
// declared scale of values below 0.01 against exact GMP rounding.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "calc/calc_var.h"
#include "calc/xdec.h"
#include "xdec_test_util.h"

namespace {

// The loop compares the text only when rc is not negative and value is set. A null value marks a
// refused text, or an accepted one whose plain text is not spelled out here, as for 1e124.
struct ParseCase {
  const char* text;
  i32 mode;
  i32 rc;
  const char* value;  // plain text of the result when rc >= 0
};

// Each row goes through the low parser with '.' as decimal character. The mode decides what
// happens outside the range: 1e200 gives -6102 in modes 0 and 1 but -6164 in mode 2 (-6165 when
// negative), while 1e-200 becomes 0 in modes 0 and 2 and fails with -6102 in mode 1.
TEST(XdecFromChar, Grammar) {
  // Grammar errors win over range errors: 1e99999 is out of range with -6102, but 1e99999x gives
  // -6128, so a huge exponent must not end the scan before the tail is checked. The range is also
  // uneven: 1e124 is accepted and -1e124 is not.
  const ParseCase cases[] = {
      {"", 0, 109, "0"},          {"   ", 0, 109, "0"},       {"000", 0, 0, "0"},        {"0   ", 0, 0, "0"},
      {" -12.50 ", 0, 0, "-12.5"}, {"+.5", 0, 0, "0.5"},      {"0.5", 0, 0, "0.5"},      {".", 0, 0, "0"},
      {"1.", 0, 0, "1"},          {"-0", 0, 0, "0"},          {"0-5", 0, -6128, nullptr}, {"-", 0, -6128, nullptr},
      {"+", 0, -6128, nullptr},   {"1 2", 0, -6128, nullptr}, {"1.2.3", 0, -6128, nullptr}, {"1e", 0, -6128, nullptr},
      {"e5", 0, -6128, nullptr},  {".e5", 0, -6128, nullptr}, {"1e5x", 0, -6128, nullptr}, {"1e+", 0, 0, "1"},
      {"1E3", 0, 0, "1000"},      {"1.5e-3", 0, 0, "0.0015"}, {"0e5", 0, 0, "0"},         {"12x", 0, -6128, nullptr},
      {"1e5e2", 0, -6128, nullptr}, {"1E+-2", 0, -6128, nullptr}, {"1+2", 0, -6128, nullptr}, {"0.0025e3", 0, 0, "2.5"},
      {"123.45e-2", 0, 0, "1.2345"}, {"00012", 0, 0, "12"}, {"-000.010", 0, 0, "-0.01"},  {"10.", 0, 0, "10"},
      {"1e200", 0, -6102, nullptr}, {"1e200", 1, -6102, nullptr}, {"1e200", 2, -6164, nullptr},
      {"-1e200", 2, -6165, nullptr}, {"1e-200", 0, 0, "0"}, {"1e-200", 2, 0, "0"}, {"1e-200", 1, -6102, nullptr},
      {"1e-99999", 0, 0, "0"},    {"1e99999", 0, -6102, nullptr}, {"1e99999", 2, -6164, nullptr},
      {"1e99999x", 0, -6128, nullptr}, {"-1e124", 0, -6102, nullptr}, {"1e124", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    xdec v;
    i32 rc = xdec_from_char_with_nls_low(&v, c.text, static_cast<i32>(std::strlen(c.text)), '.', c.mode);
    EXPECT_EQ(rc, c.rc) << "'" << c.text << "' mode " << c.mode;
    // The code 109 for empty or blank text is not negative, so those rows are compared too and
    // must leave a proper zero behind.
    if (rc >= 0 && c.value) {
      EXPECT_EQ(S(v), c.value) << "'" << c.text << "'";
    }
    // Accepted rows must also leave well-formed stored bytes, which covers 1e124, whose text is
    // not compared.
    if (rc >= 0) {
      EXPECT_EQ(xdec_validate(v.value, v.len), 0) << c.text;
    }
  }
  xdec v;
  // Length 8 takes in both blanks. The trailing zero of the fraction is not counted: digits 1, 2
  // and 5 give ndigits 3, and one of them stands after the point.
  ASSERT_EQ(xdec_from_char(&v, " -12.50 ", 8), 0);
  EXPECT_EQ(v.ndigits, 3);
  EXPECT_EQ(v.rscale, 1);
  // 32768 ones are a number near 1.1e32767. The grammar is fine, so the expected result is the
  // range error and not -6128.
  std::string huge(32768, '1');
  EXPECT_EQ(xdec_from_char(&v, huge.data(), static_cast<i32>(huge.size())), -6102);
}

// The default stored form has one exponent byte and 20 base-100 digits. How many decimal digits
// survive depends on the first pair: 40 when it holds two significant digits, 39 when it holds
// one.
TEST(XdecFromChar, RoundsPastTheWorkingPrecision) {
  xdec v;
  // The odd count leaves a single 9 in the first pair, and rounding carries through the whole
  // number up to 10^45. That is 10 * 100^22: weight 22, exponent byte 193 + 22 = 0xD7, and the one
  // digit 10 stored as 11.
  std::string nines(45, '9');
  ASSERT_EQ(xdec_from_char(&v, nines.data(), 45), 0);
  EXPECT_EQ(v.weight, 22);
  EXPECT_EQ(v.len, 2);
  EXPECT_EQ(v.value[0], 0xD7);
  EXPECT_EQ(v.value[1], 0x0B);

  // 42 digits starting with 12: 40 significant digits kept, rounded on the 41st.
  std::string t = "12" + std::string(38, '0') + "49";
  // The 41st digit is 4, so the tail 49 is dropped without a carry. In the next text it is 5,
  // which raises the 40th digit from 0 to 1.
  ASSERT_EQ(xdec_from_char(&v, t.data(), 42), 0);
  EXPECT_EQ(S(v), "12" + std::string(40, '0'));
  t = "12" + std::string(38, '0') + "50";
  ASSERT_EQ(xdec_from_char(&v, t.data(), 42), 0);
  EXPECT_EQ(S(v), "12" + std::string(37, '0') + "1" + std::string(2, '0'));
  // A first digit of one decimal digit keeps 39.
  t = "0.01" + std::string(37, '0') + "15";
  // The first pair is 01, so the kept digits are 1, 37 zeros and 1. The 5 that follows rounds the
  // last pair from 01 to 02.
  ASSERT_EQ(xdec_from_char(&v, t.data(), static_cast<i32>(t.size())), 0);
  EXPECT_EQ(S(v), "0.01" + std::string(36, '0') + "02");
  {
    // The guard must be alive during the parse. Its destructor brings the old length back at the
    // end of the block, also when an ASSERT returns early.
    WorkLen20 guard;
    // The cut falls at the 38th significant decimal digit, here in the middle of a base-100 pair:
    // 1, 36 zeros and 1 are kept, and the 5 rounds that last 1 up to 2.
    t = "1." + std::string(36, '0') + "15";  // 39 digits: keeps 38
    ASSERT_EQ(xdec_from_char(&v, t.data(), static_cast<i32>(t.size())), 0);
    EXPECT_EQ(S(v), "1." + std::string(36, '0') + "2");
  }
}

TEST(XdecFromChar, DecimalCharacter) {
  xdec v;
  // The given character replaces '.', it is not accepted beside it: with ',' the text 3.25 is a
  // grammar error.
  ASSERT_EQ(xdec_from_char_with_nls(&v, "3,25", 4, ','), 0);
  EXPECT_EQ(S(v), "3.25");
  EXPECT_EQ(xdec_from_char_with_nls(&v, "3.25", 4, ','), -6128);
  // A decimal character that belongs to the number grammar is refused.
  EXPECT_EQ(xdec_from_char_with_nls(&v, "3e25", 4, 'e'), -6128);
  EXPECT_EQ(xdec_from_char_with_nls(&v, "3525", 4, '5'), -6128);
  // The replacement happens in place, so the text has to be a writable array and not a pointer to
  // a literal.
  char text[] = "-12.75";
  EXPECT_EQ(num_str_replace_decimal_char(text, ','), 0);
  EXPECT_STREQ(text, "-12,75");
}

// The three column parsers differ in their result codes. Empty text is 0 for variant 1 and 109 for
// variant 2. A 123.4 that does not fit (4,2) is -6108 for variant 1, while variant 3 reports
// -6164, or -6165 for the negative value.
TEST(XdecFromChar, ColumnVariants) {
  // Fitting is judged after rounding as well: 99.999 becomes 100.00 at scale 2, which needs five
  // digits where four are allowed, so it fails with -6102. With scale 129 the value is not cut to
  // a fixed count of fraction digits; the row keeps eight significant digits.
  struct Case {
    int variant;
    const char* text;
    i32 prec, scale;
    i32 rc;
    const char* value;
  } cases[] = {
      {1, "123.4", 4, 2, -6108, nullptr}, {1, "12.345", 4, 2, 0, "12.35"}, {1, "99.999", 4, 2, -6102, nullptr},
      {1, "", 4, 2, 0, "0"},              {2, "", 4, 2, 109, "0"},         {2, "  ", 4, 2, 109, "0"},
      {1, "3.14159265", 24, 129, 0, "3.1415927"},                          {1, "abc", 4, 2, -6128, nullptr},
      {3, "123.4", 4, 2, -6164, nullptr}, {3, "-123.4", 4, 2, -6165, nullptr}, {3, "12.345", 4, 2, 0, "12.35"},
      {3, "1e300", 4, 2, -6164, nullptr}, {1, "12345", 5, 0, 0, "12345"},  {1, "123456", 5, 0, -6102, nullptr},
  };
  for (const auto& c : cases) {
    xdec v;
    i32 len = static_cast<i32>(std::strlen(c.text));
    // Variants other than 1 and 2 fall through to the third parser, so a new variant needs its own
    // branch here.
    i32 rc = c.variant == 1   ? xdec_from_char_with_len_prec(nullptr, c.text, len, c.prec, c.scale, '.', &v)
             : c.variant == 2 ? xdec_from_char_with_len_prec2(nullptr, c.text, len, c.prec, c.scale, '.', &v)
                              : xdec_from_char_with_len_prec3(nullptr, c.text, len, c.prec, c.scale, '.', &v);
    EXPECT_EQ(rc, c.rc) << c.variant << " '" << c.text << "'";
    if (rc >= 0) {
      EXPECT_EQ(S(v), c.value) << c.text;
    }
  }
}

// Writes the value with the given size and checks the buffer contract: size counts the characters
// without the closing zero byte, so the writer may touch size + 1 bytes. Since buf[size + 1] is
// read, size must not exceed 298.
std::string to_char2(const char* text, i32 size, i32* rc_out = nullptr) {
  xdec v = D(text);
  char buf[300];
  // The fill makes a write past the allowed bytes visible, because the byte at size + 1 must still
  // be '#'.
  std::memset(buf, '#', sizeof(buf));
  i32 len = -1;
  i32 rc = xdec_to_char2(&v, buf, size, &len);
  if (rc_out) *rc_out = rc;
  // A failed call returns an empty string and skips the buffer checks, which is why failing rows
  // below expect "".
  if (rc != 0) return "";
  EXPECT_EQ(buf[len], 0);
  EXPECT_LE(len, size);
  EXPECT_EQ(buf[size + 1], '#') << "wrote past the size";
  return std::string(buf, static_cast<size_t>(len));
}

TEST(XdecToChar, PlainText) {
  struct Case {
    const char* v;
    i32 size;
    const char* out;
    i32 rc;
  } cases[] = {
      {"123.45", 40, "123.45", 0},     {"100", 40, "100", 0},          {"0.05", 40, "0.05", 0},
      {"-0.5", 40, "-0.5", 0},         {"1.5", 40, "1.5", 0},          {"0", 40, "0", 0},
      {"12345.678", 8, "12345.68", 0}, {"12345.678", 5, "12346", 0},   {"12345.678", 4, "", -6111},
      {"0.123456", 4, "0.12", 0},      {"0.001", 3, "0", 0},           {"99999.9", 5, "", -6102},
      {"-999.6", 4, "", -6111},        {"0", 0, "", -6111},            {"1e124", 200, nullptr, 0},
      {"-1.5e-127", 200, nullptr, 0},
  };
  for (const auto& c : cases) {
    i32 rc = 0;
    std::string s = to_char2(c.v, c.size, &rc);
    EXPECT_EQ(rc, c.rc) << c.v << " size " << c.size;
    // Rows with a null text check the result code here; their long texts are built and compared
    // after the loop.
    if (c.out) {
      EXPECT_EQ(s, c.out) << c.v << " size " << c.size;
    }
  }
  // 1e124 is a 1 and 124 zeros, 125 characters in all. In -1.5e-127 the 1 stands at fraction
  // position 127, so 126 zeros come before it.
  std::string big(125, '0');
  big[0] = '1';
  EXPECT_EQ(to_char2("1e124", 200), big);
  EXPECT_EQ(to_char2("-1.5e-127", 200), "-0." + std::string(126, '0') + "15");

  xdec seven = D("7"), hundred = D("100");
  char buf[64];
  i32 len = 0;
  // This writer keeps the decimal character after an integer, so its text is one character longer
  // than that of xdec_to_char2.
  ASSERT_EQ(xdec_to_char3(&seven, buf, 10, &len), 0);
  EXPECT_STREQ(buf, "7.");
  ASSERT_EQ(xdec_to_char3(&hundred, buf, 3, &len), -6111);  // "100." needs 4
  xdec v = D("-12.5");
  ASSERT_EQ(xdec_to_char2_with_nls(&v, buf, 10, ',', &len), 0);
  EXPECT_STREQ(buf, "-12,5");
}

// Whether 0.5 is written with its leading zero depends on the mode and the request. Request 2
// drops the zero in modes 2 and 7 but not in mode 0. Request 3 in mode 2 follows the host: a 1 for
// parameter 1128 drops it, while a 0 or no host function keeps it.
TEST(XdecToChar, LeadingZeroByMode) {
  calc_hook saved = global_calc_hook;
  xdec half = D("0.5");
  char buf[16];
  i32 len = 0;
  struct Case {
    i32 mode, request;
    i32 (*host)(void*, u32);
    const char* out;
  } cases[] = {
      {2, 2, nullptr, ".5"},
      {2, 3, [](void*, u32 id) -> i32 { return id == 1128 ? 1 : 0; }, ".5"},
      {2, 3, [](void*, u32) -> i32 { return 0; }, "0.5"},
      {2, 3, nullptr, "0.5"},
      {2, 1, nullptr, "0.5"},
      {7, 2, nullptr, ".5"},
      {7, 3, nullptr, "0.5"},
      {0, 2, nullptr, "0.5"},
  };
  qzenv env{};
  for (const auto& c : cases) {
    // The row's host function has to be in place before the information is set up and the text is
    // written.
    global_calc_hook.get_para = c.host;
    xdec_info info;
    xdec_info_set_with_compatible_mode(&env, &info, c.mode, '.', c.request);
    ASSERT_EQ(xdec_to_char2_low(&info, &half, buf, 15, &len, nullptr), 0);
    EXPECT_STREQ(buf, c.out) << "mode " << c.mode << " request " << c.request;
  }
  global_calc_hook = saved;
  // The plain writer keeps the leading zero in all three modes, even though the global mode
  // changes. The flag variant of the setup, in contrast, takes its mode from that global setting.
  for (i32 mode : {0, 2, 7}) {
    i32 old = global_calc_var.compatible_mode;
    global_calc_var.compatible_mode = mode;
    ASSERT_EQ(xdec_to_char2(&half, buf, 15, &len), 0);
    EXPECT_STREQ(buf, "0.5");
    xdec_info info;
    xdec_info_set_with_flag(nullptr, &info, ',', 2, &half);
    EXPECT_EQ(info.compatible_mode, mode);
    EXPECT_EQ(info.decimal_char, ',');
    global_calc_var.compatible_mode = old;
  }
}

// Fraction zeros are added up to the scale, but not beyond the buffer: 3 at scale 2 is 3.00, in
// three characters 3.0, and in two just 3, with no dangling point. Zero stays "0". 1234.5 has four
// integer digits where (5,2) leaves room for three, so it fails with -6102.
TEST(XdecToChar, TextAtDeclaredScale) {
  struct Case {
    const char* v;
    i32 size, prec, scale;
    const char* out;
    i32 rc;
  } cases[] = {
      {"1.5", 20, 5, 2, "1.50", 0},  {"3", 20, 5, 2, "3.00", 0},     {"0.5", 20, 5, 2, "0.50", 0},
      {"12.345", 20, 5, 2, "12.35", 0}, {"0", 20, 5, 2, "0", 0},     {"1234.5", 20, 5, 2, "", -6102},
      {"2.5", 20, 5, 3, "2.500", 0},  {"-0.5", 20, 5, 2, "-0.50", 0}, {"12.5", 20, 0, 0, "12.5", 0},
      {"3", 2, 5, 2, "3", 0},         {"3", 3, 5, 2, "3.0", 0},       {"3.1", 20, 24, 129, "3.1", 0},
  };
  for (const auto& c : cases) {
    xdec v = D(c.v);
    char buf[64];
    std::memset(buf, '#', sizeof(buf));
    i32 len = 0;
    i32 rc = xdec_to_char_with_zero(nullptr, &v, buf, c.size, c.prec, c.scale, '.', &len);
    EXPECT_EQ(rc, c.rc) << c.v << " size " << c.size;
    if (rc == 0) {
      EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), c.out) << c.v << " size " << c.size;
      EXPECT_EQ(buf[len], 0);
      // Index size holds the closing zero byte when the text is full, so the first byte that must
      // stay untouched is size + 1.
      EXPECT_EQ(buf[c.size + 1], '#');
    }
  }
}

// The fraction count of the plain text is every character after the
// decimal character, the zeros in front of the first digit included.
TEST(XdecToChar, FractionCountIncludesLeadingZeros) {
  // In 1.5e-30 the 1 stands at fraction position 30 and the 5 at 31, so the count is 31. The last
  // row drops the zero before the point, which must not change the count of 3.
  struct Case {
    const char* v;
    i32 request;
    const char* out;
    i32 frac;
  } cases[] = {
      {"0.005", 1, "0.005", 3},      {"-0.0012", 1, "-0.0012", 4}, {"0.05", 1, "0.05", 2},
      {"0.5", 1, "0.5", 1},          {"12.05", 1, "12.05", 2},      {"100", 1, "100", 0},
      {"1.5e-30", 1, "0.0000000000000000000000000000015", 31},      {"0.005", 2, ".005", 3},
  };
  for (const auto& c : cases) {
    xdec v = D(c.v);
    xdec_info info;
    xdec_info_set_with_compatible_mode(nullptr, &info, 2, '.', c.request);
    char buf[64];
    // Starting at -1 shows that the count was really written, also for 100, where the right answer
    // is 0.
    i32 len = 0, frac = -1;
    ASSERT_EQ(xdec_to_char2_low(&info, &v, buf, 60, &len, &frac), 0) << c.v;
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(frac, c.frac) << c.v;
  }
}

// Exact text of a decimal text rounded half away from zero at scale s,
// written with s fraction digits ("0" when it rounds to zero), from GMP.
std::string gmp_text_at_scale(const std::string& text, i32 s) {
  // The text must contain a '.', since the split below relies on its position. The sign is taken
  // off here so that rounding works on the absolute value.
  const bool neg = text[0] == '-';
  const std::string body = neg ? text.substr(1) : text;
  const size_t dot = body.find('.');
  // Dropping the point turns 0.005 into digits 0005 with three fraction digits, that is 5 / 1000.
  std::string digits = body.substr(0, dot) + body.substr(dot + 1);
  const long frac_digits = static_cast<long>(body.size() - dot - 1);
  mpq_t q, half;
  mpz_t n, p;
  mpq_inits(q, half, nullptr);
  mpz_inits(n, p, nullptr);
  mpz_set_str(n, digits.c_str(), 10);  // |value| * 10^frac_digits
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(frac_digits));
  mpq_set_num(q, n);
  mpq_set_den(q, p);
  mpq_canonicalize(q);
  mpz_ui_pow_ui(p, 10, static_cast<unsigned long>(s));
  // Changing the numerator directly can leave a common factor with the denominator, and GMP's
  // rational arithmetic expects reduced fractions, hence the second canonicalize before the
  // addition.
  mpz_mul(mpq_numref(q), mpq_numref(q), p);  // |value| * 10^s
  mpq_canonicalize(q);
  // Adding 1/2 and taking the floor rounds ties up on the absolute value, which is away from zero
  // once the sign is back. 0.00005 at scale 4 is 0.5 + 0.5 = 1, so it becomes 0.0001.
  mpq_set_ui(half, 1, 2);
  mpq_add(q, q, half);
  mpz_fdiv_q(n, mpq_numref(q), mpq_denref(q));  // floor(|value| * 10^s + 1/2)
  std::string out;
  // A value rounded to zero has neither sign nor padding, as the writer under test does it.
  if (mpz_sgn(n) == 0) {
    out = "0";
  } else {
    // The size estimate for base 10 can be one too large, and the 2 covers a sign and the closing
    // zero byte. The string is therefore cut to its real length afterwards.
    std::string d(mpz_sizeinbase(n, 10) + 2, '\0');
    mpz_get_str(d.data(), 10, n);
    d.resize(std::strlen(d.c_str()));
    // Zeros go in front until one digit is left before the point: 50 at scale 4 becomes 00050 and
    // then 0.0050.
    if (d.size() <= static_cast<size_t>(s)) d.insert(0, static_cast<size_t>(s) + 1 - d.size(), '0');
    out = (neg ? "-" : "") + d.substr(0, d.size() - static_cast<size_t>(s)) + "." + d.substr(d.size() - static_cast<size_t>(s));
  }
  mpq_clears(q, half, nullptr);
  mpz_clears(n, p, nullptr);
  return out;
}

// Values below 0.01 (leading zero pairs in the fraction) at every scale up
// to 38: padding stops at the scale, so the text has exactly scale
// fraction characters, as GMP's exact rounding says.
TEST(XdecToChar, TextAtScaleOfValuesWithLeadingFractionZeros) {
  struct Fixed {
    const char* v;
    i32 prec, scale;
    const char* out;
  } fixed[] = {
      {"0.005", 19, 4, "0.0050"}, {"-0.0012", 10, 4, "-0.0012"}, {"0.0001", 4, 4, "0.0001"},
      {"0.00004", 5, 4, "0"},     {"0.00005", 5, 4, "0.0001"},   {"-0.000001", 38, 6, "-0.000001"},
  };
  for (const auto& c : fixed) {
    xdec v = D(c.v);
    char buf[64];
    i32 len = 0;
    ASSERT_EQ(xdec_to_char_with_zero(nullptr, &v, buf, 60, c.prec, c.scale, '.', &len), 0) << c.v;
    EXPECT_STREQ(buf, c.out) << c.v << " at (" << c.prec << "," << c.scale << ")";
  }

  // The constant seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(6108);
  for (i32 scale = 1; scale <= 38; scale++) {
    for (i32 k = 0; k < 24; k++) {
      // "0." + z zeros + m digits, z >= 2 (below 0.01), some rounding away.
      const i32 z = 2 + static_cast<i32>(rng() % 40);
      const i32 m = 1 + static_cast<i32>(rng() % 36);
      std::string t = (rng() % 2 ? "-0." : "0.") + std::string(static_cast<size_t>(z), '0');
      // The first and last digits are never 0. That keeps z the true count of leading zeros and
      // lets the text come back unchanged, as no trailing zero is lost. At most 36 digits touch at
      // most 19 base-100 pairs, so the parse does not round.
      for (i32 i = 0; i < m; i++) t += static_cast<char>('0' + (i == 0 || i == m - 1 ? 1 + rng() % 9 : rng() % 10));
      xdec v = D(t.c_str());
      ASSERT_EQ(S(v), t) << "the value must be exact";
      const std::string want = gmp_text_at_scale(t, scale);
      // A precision equal to the scale leaves no room for integer digits, which must not matter
      // for values below 0.01.
      for (i32 prec : {scale, 38}) {
        char buf[128];
        std::memset(buf, '#', sizeof(buf));
        i32 len = 0;
        ASSERT_EQ(xdec_to_char_with_zero(nullptr, &v, buf, 100, prec, scale, '.', &len), 0) << t << " " << scale;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), want) << t << " at (" << prec << "," << scale << ")";
        EXPECT_EQ(buf[len], 0);
      }
    }
  }
}

// The mantissa shows the first stored pair whole, which explains the zeros: 10 is the pair 10 and
// gives 1.0E1, while 100 is the pair 1 and gives 1E2. Likewise 0.5 is stored as 50 and gives
// 5.0E-1, but 0.05 is stored as 5 and gives 5E-2. An exponent of 0 is left out.
TEST(XdecToChar, ExponentForm) {
  struct Case {
    const char* v;
    const char* out;
  } cases[] = {{"5", "5"},         {"1.5", "1.5"},       {"12", "1.2E1"},   {"1234", "1.234E3"},
               {"100", "1E2"},     {"0.5", "5.0E-1"},    {"0.05", "5E-2"},  {"-123.45", "-1.2345E2"},
               {"0", "0"},         {"10", "1.0E1"}};
  for (const auto& c : cases) {
    xdec v = D(c.v);
    char buf[XDEC_EXP_TEXT_MAX + 1];
    i32 len = 0;
    ASSERT_EQ(xdec_to_char(&v, buf, XDEC_EXP_TEXT_MAX, &len), 0) << c.v;
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(len, static_cast<i32>(std::strlen(c.out)));
  }
  // Forty nines times 1e86 is 9.99...E125, with all 20 stored digits in use. The product is
  // written over its first operand, so the multiplication has to allow that.
  xdec big;
  xdec_fill_max_with_len_prec(&big, 40, 0);
  xdec scale = D("1e86");
  ASSERT_EQ(xdec_mul(&big, &scale, &big), 0);
  char buf[XDEC_EXP_TEXT_MAX + 1];
  i32 len = 0;
  ASSERT_EQ(xdec_to_char(&big, buf, XDEC_EXP_TEXT_MAX, &len), 0);
  EXPECT_TRUE(std::string(buf).ends_with("E125")) << buf;
  // Ten characters are too few, and the expected result is the error, not a mantissa rounded to
  // fit.
  EXPECT_EQ(xdec_to_char(&big, buf, 10, &len), -6111);
}

// The function gives an upper bound and not the exact length: 100 takes three characters but is
// bounded by 4.
TEST(XdecToChar, LengthBound) {
  xdec_info info;
  xdec_info_set_with_compatible_mode(nullptr, &info, 0, '.', 1);
  struct Case {
    const char* v;
    i32 bound;
  } cases[] = {{"0", 1}, {"123.45", 6}, {"-123.45", 7}, {"0.05", 4}, {"-0.5", 4}, {"100", 4}};
  for (const auto& c : cases) {
    xdec v = D(c.v);
    EXPECT_EQ(xdec_to_char_len(&info, &v), c.bound) << c.v;
  }
}

}  // namespace
