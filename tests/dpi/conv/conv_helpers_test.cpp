// Value text helpers: NUMERIC structures to and from text (round trip
// against 128-bit integers), float and double text by mode (the C
// library's gcvt and strtod as oracles), hex text, interval literals,
// bounded copies, blank and length checks, row addressing of bound arrays
// and the code-page conversion modes.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "dpi/conv_fixture.h"
#include "dpi/conv/conv_itoa.h"
#include "dpi/conv/dpi_ad_rec.h"
#include "dpi/conv/conv_rowaddr.h"

namespace {

using u128 = unsigned __int128;

// Stores the magnitude least significant byte first, so 0x1234 gives val[0] = 0x34 and val[1] =
// 0x12. A sign of 1 means not negative, 0 means negative. Nothing is checked, which lets tests
// pass precisions and scales that must be refused.
dpi_numeric_t numeric(u8 p, i8 s, u8 sign, u128 mag) {
  dpi_numeric_t n{};
  n.precision = p;
  n.scale = s;
  n.sign = sign;
  for (int i = 0; i < 16; ++i) n.val[i] = static_cast<u8>(mag >> (8 * i));
  return n;
}

// Reads all 16 bytes from the top down, whatever the precision, so stale bytes left above the
// digits change the result and fail the comparison.
u128 magnitude(const dpi_numeric_t& n) {
  u128 m = 0;
  for (int i = 15; i >= 0; --i) m = m << 8 | n.val[i];
  return m;
}

// Digits come out lowest first and are put in front. The loop body runs before its test, so 0
// gives "0" and not an empty text.
std::string u128_text(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// Works on a copy because the call may write a default precision back into its argument. The
// longest text here needs 42 bytes: sign, 39 digits, point and NUL.
std::string to_string(dpi_numeric_t n) {
  char buf[48];
  EXPECT_EQ(dpi_numeric_to_string(&n, buf), DPI_SUCCESS);
  return buf;
}

TEST(ConvNumeric, StructureAsText) {
  EXPECT_EQ(to_string(numeric(5, 2, 1, 12345)), "123.45");
  EXPECT_EQ(to_string(numeric(5, 2, 1, 5)), "0.05");
  // A zero keeps its negative sign and the full scale.
  EXPECT_EQ(to_string(numeric(5, 2, 0, 0)), "-0.00");
  EXPECT_EQ(to_string(numeric(5, 0, 1, 0)), "0");
  EXPECT_EQ(to_string(numeric(3, -2, 1, 12)), "12");  // a negative scale is not applied
  // Only the bytes the precision needs are read: precision 2 reads one.
  EXPECT_EQ(to_string(numeric(2, 0, 1, 0x1234)), "52");
  // Precision 0 stands for the default, and 38 is written back into the structure. The call is
  // made directly because to_string would change only its own copy.
  dpi_numeric_t z = numeric(0, 0, 1, 7);
  char buf[48];
  EXPECT_EQ(dpi_numeric_to_string(&z, buf), DPI_SUCCESS);
  EXPECT_EQ(z.precision, 38);
  dpi_numeric_t bad = numeric(39, 0, 1, 1);
  EXPECT_EQ(dpi_numeric_to_string(&bad, buf), DPI_ERR_INVALID_PREC);
  bad = numeric(5, 6, 1, 1);
  EXPECT_EQ(dpi_numeric_to_string(&bad, buf), DPI_ERR_INVALID_SCALE);
  // The largest magnitude of precision 38 has 39 digits.
  const u128 max = ~static_cast<u128>(0);
  // Precision 38 reads all 16 bytes, so the value is not held to 38 digits. With scale 38, one of
  // the 39 digits stands before the point.
  EXPECT_EQ(to_string(numeric(38, 38, 0, max)), "-3.40282366920938463463374607431768211455");
}

// The digit step of the structure's text: dst += factor x src over six
// digits, least significant first; a carry out of the top is dropped.
TEST(ConvNumeric, MultiplyByteAddsAMultipleWithCarries) {
  // Turns text into six slots, lowest digit first: "257" becomes 7, 5, 2, 0, 0, 0. A text of more
  // than six digits would write past the vector.
  const auto digits = [](const char* text) {
    std::vector<u8> d(6, 0);
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<u8>(text[n - 1 - i] - '0');
    return d;
  };
  const struct {
    const char *src, *dst;
    u32 factor;
    const char* want;
  } rows[] = {
      {"999", "0", 999, "998001"}, {"1", "1", 256, "257"},    {"65536", "0", 256, "16777216"},
      {"1", "999999", 1, "0"},     {"0", "4321", 999, "4321"}, {"5", "95", 1, "100"},
  };
  for (const auto& r : rows) {
    std::vector<u8> src = digits(r.src), dst = digits(r.dst);
    multiply_byte(src.data(), r.factor, dst.data(), 6);
    // 256 x 65536 = 16777216 has eight digits, so dropping the first two leaves the 777216 that
    // fits six slots. The cut of two suits eight-digit texts alone; a new row with seven digits
    // would need another one.
    const std::string want = std::string(r.want).size() > 6 ? std::string(r.want).substr(2) : r.want;
    EXPECT_EQ(dst, digits(want.c_str())) << r.src << " x " << r.factor << " + " << r.dst;
  }
}

// One text with the precision and scale asked for. The sign and magnitude are compared only when
// rc is DPI_SUCCESS, so in refused rows they are fillers.
struct parse_case {
  const char* text;
  u8 prec;
  i8 scale;
  i32 rc;
  u8 sign;
  u128 mag;
};

TEST(ConvNumeric, TextIntoTheStructure) {
  // With scale 0, "1.2.3" gives 1, while scale 2 refuses it. A lone "+" is zero but blanks alone
  // are an error. Leading zeros do not use up precision: "000123.4" fits precision 4 with scale 1.
  const parse_case cases[] = {
      {"  -12.5  ", 38, 0, DPI_SUCCESS, 0, 12},
      {"  -12.5  ", 38, 2, DPI_SUCCESS, 0, 1250},
      {"1.2.3", 38, 2, DPI_ERR_GENERAL, 1, 0},
      {"1.2.3", 38, 0, DPI_SUCCESS, 1, 1},
      {"+", 38, 0, DPI_SUCCESS, 1, 0},
      {"\t7\r\n", 38, 0, DPI_SUCCESS, 1, 7},
      {"0.129", 38, 2, DPI_SUCCESS, 1, 12},  // cut, not rounded
      {"000123.4", 4, 1, DPI_SUCCESS, 1, 1234},
      {"12345", 4, 0, DPI_ERR_GENERAL, 1, 0},
      {"1.234", 3, 3, DPI_ERR_GENERAL, 1, 0},  // 1 + 3 digits > 3
      {"1.23", 3, 3, DPI_SUCCESS, 1, 1230},    // digits of the text are counted
      {"12a", 38, 0, DPI_ERR_GENERAL, 1, 0},
      {"   ", 38, 0, DPI_ERR_GENERAL, 1, 0},
      {"5", 38, 39, DPI_ERR_GENERAL, 1, 0},
      // 39 nines need more than 16 bytes: refused, nothing past val.
      {"999999999999999999999999999999999999999", 53, 0, DPI_ERR_GENERAL, 1, 0},
      {"340282366920938463463374607431768211455", 53, 0, DPI_SUCCESS, 1, ~static_cast<u128>(0)},
      {"340282366920938463463374607431768211456", 53, 0, DPI_ERR_GENERAL, 1, 0},
  };
  for (const auto& c : cases) {
    // The guard bytes follow the structure, so a magnitude that needs more than 16 bytes would be
    // caught spilling into them.
    struct {
      dpi_numeric_t n;
      u8 guard[8];
    } w;
    // The fill comes before precision and scale are set, since those two are inputs to the parser.
    // It also leaves 0xCC in val, so a match proves that the parser sets all 16 bytes.
    std::memset(&w, 0xCC, sizeof w);
    w.n.precision = c.prec;
    w.n.scale = c.scale;
    // A length of -3 means that the text ends at its NUL.
    EXPECT_EQ(dpi_string_to_numeric(c.text, -3, &w.n), c.rc) << c.text;
    for (u8 g : w.guard) EXPECT_EQ(g, 0xCC) << c.text;
    if (c.rc == DPI_SUCCESS) {
      EXPECT_EQ(w.n.sign, c.sign) << c.text;
      EXPECT_TRUE(magnitude(w.n) == c.mag) << c.text;
    }
  }
  dpi_numeric_t n{};
  // A given length of 0 is an error even though the text holds a digit.
  EXPECT_EQ(dpi_string_to_numeric("5", 0, &n), DPI_ERR_GENERAL);
  // When parsing, precision 0 becomes 53, not the 38 used when writing text.
  n.precision = 0;
  EXPECT_EQ(dpi_string_to_numeric("5", 1, &n), DPI_SUCCESS);
  EXPECT_EQ(n.precision, 53);
}

// Random values of every precision 1..38 and scale 0..p: text and back.
TEST(ConvNumeric, RandomRoundTripAgainst128BitIntegers) {
  std::mt19937_64 rng(20240229);
  for (int iter = 0; iter < 20000; ++iter) {
    const u8 p = static_cast<u8>(1 + rng() % 38);
    // The scale never exceeds the precision, which dpi_numeric_to_string would refuse.
    const i8 s = static_cast<i8>(rng() % (p + 1));
    u128 pow = 1;
    // 10^38 still fits in 128 bits, so the power cannot overflow. The remainder by it keeps the
    // magnitude within p digits, as the way back requires.
    for (int i = 0; i < p; ++i) pow *= 10;
    const u128 mag = ((static_cast<u128>(rng()) << 64) | rng()) % pow;
    const u8 sign = static_cast<u8>(rng() & 1);
    const std::string text = to_string(numeric(p, s, sign, mag));
    // Oracle: the digits of mag with the point s places from the right.
    std::string digits = u128_text(mag);
    const size_t sc = static_cast<size_t>(s);
    while (digits.size() <= sc) digits = "0" + digits;
    // The padding above guarantees a digit before the point: magnitude 5 with scale 2 grows to
    // "005" and becomes "0.05".
    if (sc > 0) digits = digits.substr(0, digits.size() - sc) + "." + digits.substr(digits.size() - sc);
    ASSERT_EQ(text, (sign == 0 ? "-" : "") + digits) << int(p) << "/" << int(s);
    dpi_numeric_t back{};
    back.precision = p;
    back.scale = s;
    ASSERT_EQ(dpi_string_to_numeric(text.c_str(), static_cast<i16>(text.size()), &back), DPI_SUCCESS) << text;
    ASSERT_TRUE(magnitude(back) == mag) << text;
    // The sign is compared separately from the magnitude, so a negative zero must survive the trip
    // too.
    ASSERT_EQ(back.sign, sign) << text;
  }
}

// Also checks on each call that the returned count is the length of the text without its NUL.
std::string dtext(i32 mode, double v, char dc = '.') {
  char buf[64];
  const i32 n = dpi_double_to_char(mode, buf, sizeof buf, dc, 0, 0, v);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  return buf;
}

std::string ftext(i32 mode, float v) {
  char buf[64];
  dpi_float_to_char(mode, buf, sizeof buf, '.', 0, 0, v);
  return buf;
}

TEST(ConvFloatText, ModesAndSpecials) {
  EXPECT_EQ(dtext(0, 1e20), "1e+20");
  // Mode 1 writes a capital E and puts ".0" before it when the mantissa is whole, but a plain
  // whole number such as 1.0 stays "1".
  EXPECT_EQ(dtext(1, 1e20), "1.0E+20");
  EXPECT_EQ(dtext(1, 0.0), "0");
  EXPECT_EQ(dtext(1, 1.5), "1.5");
  EXPECT_EQ(dtext(1, 1.0), "1");
  EXPECT_EQ(dtext(1, 1.5e10), "1.5E+10");
  EXPECT_EQ(dtext(1, 1.5e-5), "1.5E-05");
  EXPECT_EQ(dtext(1, -1e10), "-1.0E+10");
  EXPECT_EQ(dtext(0, 2.5, ','), "2,5");
  EXPECT_EQ(dtext(1, 2.5, ','), "2,5");
  EXPECT_EQ(dtext(0, NAN), "Nan");
  EXPECT_EQ(dtext(2, INFINITY), "Inf");
  EXPECT_EQ(dtext(1, -INFINITY), "-Inf");
  EXPECT_EQ(ftext(0, 1.25f), "1.25");
  EXPECT_EQ(ftext(1, 1e10f), "1.0E+10");
  char small[4];
  // Four bytes hold three characters and the NUL, so 123.456 is cut before its point. The result
  // counts what was written, not what the full text would need.
  EXPECT_EQ(dpi_double_to_char(0, small, sizeof small, '.', 0, 0, 123.456), 3);
  EXPECT_STREQ(small, "123");
}

// Mode 0 is the C library's fifteen (eight) significant digits; mode 2
// reads back exactly.
TEST(ConvFloatText, AgainstTheCLibrary) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach the whole exponent range, tiny values included. NaN and infinities
    // are skipped, as a NaN would not compare equal to itself after reading back.
    u64 bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    char want[64];
    gcvt(v, 15, want);
    size_t n = std::strlen(want);
    // gcvt may leave a bare point after a whole number, which the tested text does not have, so it
    // is removed before comparing.
    if (n > 0 && want[n - 1] == '.') want[--n] = '\0';
    ASSERT_EQ(dtext(0, v), std::string(want)) << v;
    const std::string s = dtext(2, v);
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    const float f = static_cast<float>(v);
    // A double too large for float turns into infinity in the cast. Its double checks have already
    // run, so just the float check is skipped.
    if (!std::isfinite(f)) continue;
    const std::string fs = ftext(2, f);
    ASSERT_EQ(std::strtof(fs.c_str(), nullptr), f) << fs;
  }
}

// Number text into a DOUBLE column is the double nearest to its decimal
// value, as the C library's reader gives it.
TEST(ConvFloatText, TextIntoDoubleIsTheNearestDouble) {
  conv_ctx c;
  std::mt19937_64 rng(11);
  for (int k = 0; k < 30000; ++k) {
    // Up to 25 digits is more than a double can hold, which forces real rounding. The point may
    // fall anywhere, before the first digit too.
    const int n = 1 + static_cast<int>(rng() % 25), frac = static_cast<int>(rng() % (n + 1));
    std::string digits;
    for (int i = 0; i < n; ++i) digits += static_cast<char>('0' + rng() % 10);
    // One text in three draws an exponent from -30 to 30; a draw of 0 is left out of the text.
    const i32 exp = k % 3 == 0 ? static_cast<i32>(rng() % 61) - 30 : 0;
    const bool neg = (rng() & 1) != 0;
    char text[64];
    // The digits are split at the point: "12345" with frac 2 prints "123" here and ".45" next.
    // When frac equals n, nothing stands before the point.
    int at = std::snprintf(text, sizeof text, "%s%.*s", neg ? "-" : "", n - frac, digits.c_str());
    if (frac > 0)
      at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), ".%s", digits.c_str() + n - frac);
    if (exp != 0) std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "e%d", exp);
    const auto r = c2d_text(c, dtype_of(11), text);
    ASSERT_EQ(r.rc, DPI_SUCCESS) << text;
    const double want = std::strtod(text, nullptr), got = dpi_load<double>(r.out.data());
    // Comparing bytes instead of values tells -0.0 from 0.0, so a negative zero in the text must
    // keep its sign.
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << " " << got << " " << want;
  }
}

// Integer text writes exactly its length: every digit-count boundary and
// random values against std::to_chars, with a guard byte after the text.
TEST(ConvIntegerText, AgainstToChars) {
  std::vector<i64> values = {0, -1, INT64_MIN, INT64_MAX};
  // Takes the numbers around each power of ten, such as 9, 10 and 11, where the digit count
  // changes. The loop limit keeps p * 10 from overflowing and ends at 10^18, the largest power of
  // ten in an i64.
  for (i64 p = 1; p <= INT64_MAX / 10; p *= 10)
    for (i64 d : {-1, 0, 1}) values.insert(values.end(), {p * 10 + d, -(p * 10 + d), p + d});
  std::mt19937_64 rng(7);
  // The random shift spreads the values over all bit lengths; without it nearly all would have 18
  // to 20 characters.
  for (int k = 0; k < 20000; ++k) values.push_back(static_cast<i64>(rng() >> (rng() % 64)));
  for (i64 v : values) {
    char want[24], got[24];
    const auto w = std::to_chars(want, want + 24, v);
    // The text gets no NUL, so the byte after it must still be '#'. INT64_MIN needs 20 characters,
    // which leaves room for that byte in 24.
    std::memset(got, '#', sizeof got);
    const u32 n = dpi_i64_to_text(v, got);
    ASSERT_EQ(std::string(got, n), std::string(want, w.ptr)) << v;
    ASSERT_EQ(got[n], '#') << v;
    if (v >= 0) continue;
    // Negative values are reused as large unsigned ones: -1 becomes 18446744073709551615. For the
    // others both functions would have to give the same digits.
    const u64 u = static_cast<u64>(v);
    const auto wu = std::to_chars(want, want + 24, u);
    ASSERT_EQ(std::string(got, dpi_u64_to_text(u, got)), std::string(want, wu.ptr)) << u;
  }
}

TEST(ConvHexText, BinaryAsHexAndBack) {
  const u8 bin[3] = {0x0A, 0xBC, 0x0D};
  char out[16];
  i64 n = -1;
  // Three bytes need six digits and a NUL, so room for 6 is one short. Bytes are written as whole
  // pairs, leaving "0ABC" and a count of 4 without the NUL.
  EXPECT_EQ(dpi_binary_to_char(bin, 3, out, 6, 1, &n), DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(out, "0ABC");
  EXPECT_EQ(dpi_binary_to_char(bin, 3, out, 7, 1, &n), DPI_SUCCESS);
  EXPECT_STREQ(out, "0ABC0D");
  // Without a terminator the same six bytes are enough.
  EXPECT_EQ(dpi_binary_to_char(bin, 3, out, 6, 0, &n), DPI_SUCCESS);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(dpi_binary_to_char(bin, 3, out, 0, 1, &n), DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(n, 0);
  u8 b[4] = {};
  // An odd number of digits is read as if a zero stood in front: "ABC" gives 0A BC, not AB C0.
  EXPECT_EQ(dpi_char_to_binary("ABC", -3, b, 4, &n), DPI_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[1], 0xBC);
  // The 0x prefix is skipped and both letter cases are accepted.
  EXPECT_EQ(dpi_char_to_binary("0x1a2B", -3, b, 4, &n), DPI_SUCCESS);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(b[1], 0x2B);
  EXPECT_EQ(dpi_char_to_binary("0G", -3, b, 4, &n), DPI_ERR_ILLEGAL_CHAR);
  EXPECT_EQ(dpi_char_to_binary("112233", -3, b, 2, &n), DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(b[1], 0x22);
  // No room at all is a success with count 0 in this direction, while dpi_binary_to_char reports
  // truncation.
  EXPECT_EQ(dpi_char_to_binary("1122", -3, b, 0, &n), DPI_SUCCESS);
  EXPECT_EQ(n, 0);
}

// The type decides what the numbers mean: for 1, 2 and 7 they are year and month, otherwise day,
// hour, minute, second and nanoseconds. Unused leading fields must still be given, so 17 months is
// iv(2, 1, 0, 17).
dpi_interval_t iv(i32 type, i16 sign, u32 a, u32 b = 0, u32 c = 0, u32 d = 0, u32 f = 0) {
  dpi_interval_t v{};
  v.interval_type = type;
  v.interval_sign = sign;
  if (type == 1 || type == 2 || type == 7) {
    v.intval.year_month.year = a;
    v.intval.year_month.month = b;
  } else {
    v.intval.day_second = {a, b, c, d, f};
  }
  return v;
}

TEST(ConvIntervalText, TheThirteenLiterals) {
  struct lit {
    dpi_interval_t v;
    const char* text;
  };
  // Values are not normalised: 25 hours and 61 minutes stay as given. In types 8 to 13, hours,
  // minutes and seconds take at least two digits, but the month of type 7 is not padded.
  // Nanoseconds are cut to six digits, so 1999999 gives .001999.
  const lit cases[] = {
      {iv(1, 0, 5), "interval '5' year"},
      {iv(2, 1, 0, 17), "interval -'17' month"},
      {iv(3, 0, 0, 0, 0, 0, 0), "interval '0' day"},
      {iv(4, 0, 0, 25), "interval '25' hour"},
      {iv(5, 1, 0, 0, 61), "interval -'61' minute"},
      {iv(6, 0, 0, 0, 0, 7, 1999999), "interval '7.001999' second"},
      {iv(7, 1, 1, 2), "interval -'1-2' year to month"},
      {iv(8, 0, 3, 4), "interval '3 04' day to hour"},
      {iv(9, 0, 3, 4, 5), "interval '3 04:05' day to minute"},
      {iv(10, 1, 1, 2, 3, 4, 500000000), "interval -'1 02:03:04.500000' day to second"},
      {iv(11, 0, 0, 26, 3), "interval '26:03' hour to minute"},
      {iv(12, 0, 0, 1, 2, 3, 999), "interval '01:02:03.000000' hour to second"},
      {iv(13, 0, 0, 0, 90, 5, 123456789), "interval '90:05.123456' minute to second"},
  };
  for (const auto& c : cases) {
    char buf[96];
    EXPECT_EQ(dpi_cinterval_to_char(&c.v, buf), DPI_SUCCESS) << c.text;
    EXPECT_STREQ(buf, c.text);
  }
  char buf[96];
  // 1000000000 ns is a whole second, one past the 999999999 that the last case accepts.
  const dpi_interval_t big_frac = iv(10, 0, 1, 0, 0, 0, 1000000000);
  EXPECT_EQ(dpi_cinterval_to_char(&big_frac, buf), DPI_ERR_OUT_OF_RANGE);
  const dpi_interval_t kind14 = iv(14, 0, 1);
  EXPECT_EQ(dpi_cinterval_to_char(&kind14, buf), DPI_ERR_INVALID_INTERVAL);
  // Magnitudes are unsigned: ten digits never read as negative numbers.
  const dpi_interval_t huge = iv(10, 1, 4294967295u, 4294967295u, 4294967295u, 4294967295u, 999999999);
  EXPECT_EQ(dpi_cinterval_to_char(&huge, buf), DPI_SUCCESS);
  // Two digits are a minimum width, so ten-digit fields print in full. The text is 76 characters
  // plus the NUL, within the 96-byte buffer.
  EXPECT_STREQ(buf, "interval -'4294967295 4294967295:4294967295:4294967295.999999' day to second");
}

TEST(ConvStrings, BoundedCopies) {
  char d[8];
  i32 st = 0;
  std::memset(d, 'x', sizeof d);
  // Length -3 means NUL-terminated, and a cap of 0 means none. One of the four bytes goes to the
  // NUL, which leaves three characters.
  EXPECT_EQ(dpi_strcpy_n(d, 4, "abcdef", -3, 0, 1, &st), 3);
  EXPECT_EQ(st, DPI_WARN_STR_TRUNCATE);
  EXPECT_STREQ(d, "abc");
  // The cap of 2 ends the copy although eight bytes are free, and that counts as truncation.
  EXPECT_EQ(dpi_strcpy_n(d, 8, "abcdef", 6, 2, 0, &st), 2);
  EXPECT_EQ(st, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(dpi_strcpy_n(d, 0, "ab", 2, 0, 1, &st), 0);
  EXPECT_EQ(st, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(dpi_strcpy_n(d, 8, nullptr, 5, 0, 1, &st), 0);
  EXPECT_EQ(dpi_strcpy_n_bytes(d, 4, "abc", 3, 1, &st), 3);
  EXPECT_EQ(st, DPI_SUCCESS);
  EXPECT_EQ(dpi_strcpy_n_bytes(d, 4, "abcd", 4, 1, &st), 3);
  EXPECT_EQ(st, DPI_WARN_STR_TRUNCATE);
  // The same four characters fit here because no NUL is asked for.
  EXPECT_EQ(dpi_strcpy_n_bytes(d, 4, "abcd", 4, 0, &st), 4);
  EXPECT_EQ(st, DPI_SUCCESS);
  // Whole UTF-8 characters: "é" is two bytes.
  const char* txt =
      "a\xC3\xA9"
      "b";
  const char* end = nullptr;
  i64 chars = 0;
  // Two bytes remain beside the NUL. After 'a' one is left, too few for the two-byte character, so
  // it is dropped whole.
  EXPECT_EQ(dpi_strcpy_n_chars(d, 3, txt, 4, 0, PG_UTF8, 1, &st, &end, &chars), 1);
  EXPECT_EQ(st, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(chars, 1);
  // Here the cap counts characters, two of them in three bytes, and stopping at it is a success,
  // unlike in dpi_strcpy_n.
  EXPECT_EQ(dpi_strcpy_n_chars(d, 8, txt, 4, 2, PG_UTF8, 1, &st, &end, &chars), 3);
  EXPECT_EQ(st, DPI_SUCCESS);
  // The source itself ends inside the character, which is reported as broken text and not as lack
  // of room.
  EXPECT_EQ(dpi_strcpy_n_chars(d, 8, txt, 2, 0, PG_UTF8, 0, &st, &end, &chars), 1);
  EXPECT_EQ(st, DPI_ERR_STR_NOT_INTEGRATED);
  // A GB18030 lead byte at the very end is not read past.
  const char gb[2] = {'a', '\x81'};
  EXPECT_EQ(dpi_strcpy_n_chars(d, 8, gb, 2, 0, PG_GB18030, 0, &st, &end, &chars), 1);
  EXPECT_EQ(st, DPI_ERR_STR_NOT_INTEGRATED);
  // UTF-16: a surrogate pair is one character, never split by the room;
  // a high surrogate that ends the text is cut.
  const char16_t pairs[] = u"a\U0001F600b";
  const char* w = reinterpret_cast<const char*>(pairs);
  char wd[16];
  // Lengths stay in bytes for UTF-16. Four bytes would hold 'a' and half of the pair, so only the
  // two bytes of 'a' are copied.
  EXPECT_EQ(dpi_strcpy_n_chars(wd, 4, w, 8, 0, PG_UTF16, 0, &st, &end, &chars), 2);
  EXPECT_EQ(st, DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(chars, 1);
  EXPECT_EQ(dpi_strcpy_n_chars(wd, 16, w, 8, 2, PG_UTF16, 0, &st, &end, &chars), 6);
  EXPECT_EQ(chars, 2);
  EXPECT_EQ(dpi_strcpy_n_chars(wd, 16, w, 4, 0, PG_UTF16, 0, &st, &end, &chars), 2);
  EXPECT_EQ(st, DPI_ERR_STR_NOT_INTEGRATED);
  i64 bytes_n = 0;
  EXPECT_EQ(dpi_cacl_chars(w, 8, PG_UTF16, &chars, &bytes_n), DPI_SUCCESS);
  EXPECT_EQ(chars, 3);
  EXPECT_EQ(dpi_cacl_chars(txt, 4, PG_UTF8, &chars, &bytes_n), DPI_SUCCESS);
  EXPECT_EQ(chars, 3);
  // On a broken tail the byte count covers the whole characters before it, here just 'a'.
  EXPECT_EQ(dpi_cacl_chars(txt, 2, PG_UTF8, &chars, &bytes_n), DPI_ERR_STR_NOT_INTEGRATED);
  EXPECT_EQ(bytes_n, 1);
  EXPECT_EQ(dpi_cacl_chars(nullptr, 2, PG_UTF8, &chars, &bytes_n), DPI_ERR_STR_NOT_INTEGRATED);
}

TEST(ConvStrings, BlanksAndChecks) {
  char t[16] = " \t\rab c";
  dpi_ltrim(t, -3);
  EXPECT_STREQ(t, "ab c");
  char out[8];
  i64 n = -1;
  EXPECT_EQ(dpi_trim("  ab  ", 6, out, 8, &n), 1);
  EXPECT_STREQ(out, "ab");
  // The eight characters left after trimming need nine bytes with the NUL, so the result is 0.
  EXPECT_EQ(dpi_trim("  abcdefgh ", 11, out, 8, &n), 0);
  EXPECT_EQ(dpi_trim("    ", 4, out, 8, &n), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(dpi_is_str_empty("   ", 3), 1);
  // A tab is not blank to this check, although dpi_ltrim strips it.
  EXPECT_EQ(dpi_is_str_empty(" \t ", 3), 0);
  EXPECT_EQ(dpi_is_str_empty("", -3), 1);
  EXPECT_EQ(dpi_is_valid_num_str("123", 3), 1);
  EXPECT_EQ(dpi_is_valid_num_str("12a", 3), 0);
  EXPECT_EQ(dpi_is_valid_num_str("", 0), 0);
  // At length 0 the text still decides: an empty one is not a number, while "x" passes because
  // none of its characters is checked.
  EXPECT_EQ(dpi_is_valid_num_str("x", 0), 1);
  EXPECT_EQ(dpi_has_dec_fraction("1.00", 4), 0);
  EXPECT_EQ(dpi_has_dec_fraction("1.50", 4), 1);
  EXPECT_EQ(dpi_has_dec_fraction("1.05", 4), 0);  // the digit right after the point decides
  EXPECT_EQ(dpi_is_oracle_client(7), 1);
  EXPECT_EQ(dpi_is_oracle_client(1), 0);
  // A precision of 0 gives 1 for both limits; otherwise they are 10^n - 1 and its negative, so 2
  // gives -99.
  EXPECT_EQ(dpi_get_intv_max_lead(0), 1);
  EXPECT_EQ(dpi_get_intv_min_lead(0), 1);
  EXPECT_EQ(dpi_get_intv_max_lead(9), 999999999);
  EXPECT_EQ(dpi_get_intv_min_lead(2), -99);
  // Keeps the leading digits of a nine-digit fraction: three of them means 123456789 / 10^6 = 123.
  EXPECT_EQ(dpi_trunc_msec(123456789, 3), 123u);
  EXPECT_EQ(dpi_trunc_msec(123456789, 9), 123456789u);
  char sp[6] = "xxxxx";
  // The end index is not filled, so positions 1 to 3 become blanks. A start past the end changes
  // nothing.
  dpi_fill_space(sp, 1, 4);
  EXPECT_STREQ(sp, "x   x");
  dpi_fill_space(sp, 4, 1);
  EXPECT_STREQ(sp, "x   x");
}

TEST(ConvStrings, IndicatorAndLengths) {
  i64 ind = 7, len = 7, cop = 7;
  dpi_set_ind_oct_len(12, 5, &ind, &len, &cop);
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(len, 12);
  EXPECT_EQ(cop, 5);
  // When both pointers share one variable the length wins: it holds 12, not the indicator's 0.
  dpi_set_ind_oct_len(12, 5, &ind, &ind, nullptr);
  EXPECT_EQ(ind, 12);
  dpi_set_ind_oct_len(-1, 0, &ind, &len, nullptr);
  EXPECT_EQ(ind, -1);
  dpi_set_ind_oct_len(-1, 0, nullptr, &len, nullptr);  // a NULL without an indicator is not recorded
  EXPECT_EQ(len, 12);
  i64 inds[3] = {9, 9, 9}, lens[3] = {9, 9, 9};
  // The last argument picks the row: element 2 is written and element 1 keeps its 9.
  dpi_set_ind_oct_len_ex(4, 4, inds, lens, nullptr, 2);
  EXPECT_EQ(inds[2], 0);
  EXPECT_EQ(lens[2], 4);
  EXPECT_EQ(inds[1], 9);
  // -2 and -100 both announce data supplied later, while -3 marks NUL-terminated text.
  EXPECT_EQ(dpi_is_need_data_len(-2), 1);
  EXPECT_EQ(dpi_is_need_data_len(-100), 1);
  EXPECT_EQ(dpi_is_need_data_len(-3), 0);
}

TEST(ConvStrings, RowNOfBoundArrays) {
  dpi_ad_rec rec{};
  u8 data[64];
  rec.data = data;
  rec.view.concise_type = DSQL_C_SLONG;
  rec.buf_len = 4;
  rec.char_set = PG_UTF8;
  void* d = nullptr;
  i64 len = -9;
  // A bind type of 0 steps by the buffer length: row 3 x 4 bytes plus the offset 2 gives byte 14.
  // With no arrays bound, a fixed-size type reports length 0.
  dpi_get_nth_row_ad_data(&rec, 0, 0, 3, 2, &d, &len);
  EXPECT_EQ(d, data + 2 + 12);
  EXPECT_EQ(len, 0);
  // Row-wise binding steps by the bind type, lengths too.
  i64 arr[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  rec.len = arr;
  dpi_get_nth_row_ad_data(&rec, 16, 0, 1, 0, &d, &len);
  EXPECT_EQ(d, data + 16);
  EXPECT_EQ(len, 3);  // element at byte 16
  // A shared indicator and length array gives its element; -1 is NULL.
  rec.ind = arr;
  dpi_get_nth_row_ad_data(&rec, 0, 0, 2, 0, &d, &len);
  EXPECT_EQ(len, 3);
  i64 inds[4] = {0, -1, 0, 0};
  rec.ind = inds;
  // With separate arrays the NULL mark overrides the length: row 1 has 2 in the length array but
  // returns -1.
  dpi_get_nth_row_ad_data(&rec, 0, 0, 1, 0, &d, &len);
  EXPECT_EQ(len, -1);
  // Without arrays: the NUL-terminated length of text (UTF-16 with 12).
  rec.ind = nullptr;
  rec.len = nullptr;
  rec.view.concise_type = DSQL_C_NCHAR;
  rec.buf_len = 8;
  std::memcpy(data, "abc\0defgh\0", 10);
  // The text ends at its first NUL although the eight-byte buffer goes on with other bytes.
  dpi_get_nth_row_ad_data(&rec, 0, 0, 0, 0, &d, &len);
  EXPECT_EQ(len, 3);
  const u16 w[4] = {'a', 'b', 0, 0};
  std::memcpy(data, w, sizeof w);
  rec.char_set = 12;
  // The length is in bytes, so two UTF-16 units before the zero unit give 4.
  dpi_get_nth_row_ad_data(&rec, 0, 0, 0, 0, &d, &len);
  EXPECT_EQ(len, 4);
  i64 buf_len = -1;
  i64 *pi = nullptr, *pl = nullptr, *pc = nullptr;
  rec.data = nullptr;
  // A null data pointer stays null instead of being moved to row 1, and the buffer length is set
  // to 0.
  dpi_get_nth_row_ad_data_ptr(&rec, 0, 0, 1, 0, &d, &buf_len, &pi, &pl, &pc);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(buf_len, 0);
}

TEST(ConvCodePages, ConversionModesOfAConnection) {
  struct pair_case {
    i32 client, server, to_server, from_server;
  };
  // The mode depends on direction as well as on the pair. GBK with GB18030 converts when GBK is
  // the client, but the swapped pair does not; equal pages and the BIG5 with EUC_KR pair give 0
  // both ways.
  const pair_case cases[] = {
      {PG_UTF8, PG_GB18030, 1, 2}, {PG_GB18030, PG_UTF8, 2, 1}, {PG_GBK, PG_GB18030, 3, 4},
      {PG_GB18030, PG_GBK, 0, 0},  {PG_UTF8, PG_UTF8, 0, 0},    {PG_BIG5, PG_EUC_KR, 0, 0},
  };
  for (const auto& c : cases) {
    dpi_cnvt_info info{c.client, c.server, 1, 0, 0};
    // Direction 1 is towards the server and 2 is from it.
    EXPECT_EQ(dpi_need_cnvt(&info, 1), c.to_server) << c.client << "/" << c.server;
    EXPECT_EQ(dpi_need_cnvt(&info, 2), c.from_server) << c.client << "/" << c.server;
  }
  EXPECT_EQ(dpi_cnvt_charset_to_dbcharset(PG_UTF8), 1);
  EXPECT_EQ(dpi_cnvt_charset_to_dbcharset(PG_BIG5), 1000);
  EXPECT_EQ(dpi_cnvt_charset_to_dbcharset(PG_EUC_KR), 2);
  EXPECT_EQ(dpi_cnvt_charset_to_dbcharset(PG_GBK), 0);
}

}  // namespace
