// Number to text by format: the documented results byte for byte, glibc
// printf where a printf conversion says the same, the table that
// tools/gen_num_fmt_cases.py computes with Python's decimal module, and the
// output bound over long models and extreme values.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>

#include "num_fmt_test_util.h"
#include "xdec_test_util.h"

namespace {

// Concatenation by append (GCC 12 warns wrongly on some operator+ chains).
std::string cat(std::initializer_list<std::string> parts) {
  std::string s;
  for (const std::string& p : parts) s.append(p);
  return s;
}

// Formats one decimal given as text and returns the output. A failing call returns its code in
// angle brackets, such as "<" and ">" around the number, so a mismatch message shows the error
// instead of leftover buffer bytes. Callers that expect an error read it through rc_out and ignore
// the text.
std::string fmt_text(const char* value, const char* fmt, const char* num_chars = nullptr, const char* nls = nullptr,
                     i32* rc_out = nullptr) {
  xdec v = D(value);
  char out[NUM_FMT_OUT_SIZE];
  // Without this fill, a zero byte already on the stack could pass for the terminator that the
  // formatter has to write itself.
  std::memset(out, 0x5A, sizeof(out));
  // The presence of nls chooses the entry point, not its length: an empty but non-null nls still
  // goes through the NLS call with length 0.
  const i32 rc = nls == nullptr
                     ? xdec_to_char_with_fmt(nullptr, &v, out, fmt, static_cast<i32>(std::strlen(fmt)), num_chars)
                     : xdec_to_char_with_nls(nullptr, &v, out, fmt, static_cast<i32>(std::strlen(fmt)), nls,
                                             static_cast<i32>(std::strlen(nls)), num_chars);
  if (rc_out != nullptr) *rc_out = rc;
  if (rc != 0) return cat({"<", std::to_string(rc), ">"});
  return out;
}

// One expectation: value is parsed by D, and want is compared whole, so padding blanks count as
// part of the result.
struct case_row {
  const char* value;
  const char* fmt;
  const char* want;
};

// Widths matter as much as digits here. Without FM, "999" reserves a sign column, so 1000
// overflows into four hashes; C adds seven columns (1 + 7 + 3 = 11 hashes for "C999") and L adds
// ten (1 + 10 + 3 = 14 for "999L"). Rounding comes before the fit is judged: 9.995 under "9.99"
// becomes 10.00, which needs a second integer digit and so turns into hashes.
TEST(NumToChar, DocumentedResults) {
  const case_row rows[] = {
      {"1234.5", "9,999.99", " 1,234.50"},
      {"-1234.5", "9,999.99MI", "1,234.50-"},
      {"1234.5", "9,999.99MI", "1,234.50 "},
      {"0", "99.99", "   .00"},
      {"12", "$999", "  $12"},
      {"12", "FM$999", "$12"},
      {"-12", "$999", " -$12"},
      {"-12", "S999", " -12"},
      {"12", "S999", " +12"},
      {"-12", "999S", " 12-"},
      {"-12", "999PR", " <12>"},
      {"12", "999PR", "  12 "},
      {"12.345", "99.99", " 12.35"},
      {"12.34", "99V99", " 1234"},
      {"0", "B999", "    "},
      {"0", "FMB999", ""},
      {"1000", "999", "####"},
      {"9.995", "9.99", "#####"},
      {"1000", "$999", "#####"},
      {"1000", "C999", "###########"},
      {"1000", "999L", "##############"},
      {"1000", "FM999", "####"},
      {"0.5", "9.99", "  .50"},
      {"0.5", "0.99", " 0.50"},
      {"-0.001", "9.99", " -.00"},
      {"0.001", "9.99", "  .00"},
      {"0", "FM99.99", "0."},
      {"12", "FM99.99", "12."},
      {"1.5", "FM9.99", "1.5"},
      {"1.5", "FM9.90", "1.50"},
      {"-1.5", "FM9.99MI", "1.50-"},
      {"4000", "RN", "###############"},
      {"0", "RN", "###############"},
      {"-5", "RN", "###############"},
      {"3999", "RN", "      MMMCMXCIX"},
      {"1994", "RN", "        MCMXCIV"},
      {"1994", "rn", "        mcmxciv"},
      {"1994", "FMRN", "MCMXCIV"},
      {"1994.5", "RN", "         MCMXCV"},
      {"1234.5", "TM9", "1234.5"},
      {"-0.5", "TM9", "-0.5"},
      {"0", "TM9", "0"},
      {"1234.5", "TME", "1.2345E+03"},
      {"1000", "TME", "1E+03"},
      {"-0.00012", "tme", "-1.2E-04"},
      {"0.4", "XX", "  0"},
      {"10", "0X", " 0A"},
      {"255", "XX", " FF"},
      {"255", "xx", " ff"},
      {"255", "XXXX", "   FF"},
      {"255", "0XXX", " 00FF"},
      {"256", "XX", "###"},
      {"-1", "XX", "###"},
      {"-0.4", "XX", "  0"},
      {"255", "$0XX", "  0FF"},
      {"255", "FM$0XX", "0FF"},
      {"255", "L0XX", "           0FF"},
      {"340282366920938463463374607431768211455", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
       " FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {"340282366920938463463374607431768211456", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
       "#################################"},
      {"1e100", "XX", "###"},
      {"1234", "9.99EEEE", "  1.23E+03"},
      {"1234", "9V99EEEE", "  123E+03"},
      {"-1234", "9.99EEEE", " -1.23E+03"},
      {"0", "9.99EEEE", "  0.00E+00"},
      {"9.996", "9.99EEEE", "  1.00E+01"},
      {"1e-100", "9.9EEEE", " 1.0E-100"},
      {"1234", "9EEEE", "  1E+03"},
      {"1234", "9,9.99EEEE", "  1,.23E+03"},
      {"1234", "99,9.99EEEE", "   1.23E+03"},
      {"-1234", "9.99EEEEMI", " 1.23E+03-"},
      {"5", "909", "  05"},
      {"5", "0,999", " 0,005"},
      {"123", "9,999", "   123"},
      {"1234567", "9G999G999", " 1,234,567"},
      {"0", "9,999", "     0"},
      {"0", "099.9", " 000.0"},
      {"0", "99V99", "   00"},
      {"0", "99", "  0"},
      {"0.4", "99", "  0"},
      {"-0.4", "99", " -0"},
      {"0.5", "99", "  1"},
      {"12", "99.", " 12."},
      {"0", "B9.99", "     "},
      {"0.001", "B9.99", "     "},
      {"-0.001", "B9.99MI", "     "},
      {"0", "9.99BS", "     "},
      {"12", "99$", " $12"},
      {"12", "9$9", " $12"},
      {"12", "L99", "        \xEF\xBF\xA5" "12"},
      {"12", "C99", "     CNY12"},
      {"-12", "C99", "    -CNY12"},
      {"12", "99C", "     12CNY"},
      {"-12", "99CPR", "    <12CNY>"},
      {"12", "99L", "        12\xEF\xBF\xA5"},
  };
  const char* saved = nullptr;
  (void)saved;
  char keep[4];
  // local_currency is shared by the whole test program, so its bytes are kept and put back. Four
  // bytes cover the three-byte sign written next and its terminator.
  std::memcpy(keep, local_currency, 4);
  std::memcpy(local_currency, "\xEF\xBF\xA5", 4);
  // EXPECT rather than ASSERT lets the loop run on after a mismatch, so the restore below is still
  // reached.
  for (const case_row& r : rows) EXPECT_EQ(fmt_text(r.value, r.fmt), r.want) << r.value << " '" << r.fmt << "'";
  std::memcpy(local_currency, keep, 4);
}

// The character pair names the decimal character first and the group character second: ",." turns
// 1234.5 under "9G999D99" into 1.234,50. The pair applies to D and G only; a literal comma or
// point in the model stays as written, which the ";:" row shows.
TEST(NumToChar, CharactersAndNls) {
  EXPECT_EQ(fmt_text("1234.5", "9G999D99", ",."), " 1.234,50");
  EXPECT_EQ(fmt_text("1234.5", "9,999.99", ";:"), " 1,234.50");
  EXPECT_EQ(fmt_text("1234.5", "9G999D99", nullptr, "NLS_NUMERIC_CHARACTERS=', '"), " 1 234,50");
  EXPECT_EQ(fmt_text("12", "L99", nullptr, "NLS_CURRENCY='EUR'"), "        EUR12");
  EXPECT_EQ(fmt_text("12", "C99", nullptr, "NLS_ISO_CURRENCY=japan"), "     JPY12");
  EXPECT_EQ(fmt_text("12", "FML99", nullptr, "NLS_CURRENCY='abcdefghij'"), "abcdefghij12");
  EXPECT_EQ(fmt_text("1234.5", "TM9", ",."), "1234,5");
  EXPECT_EQ(fmt_text("0.5", "TM9", nullptr, "NLS_NUMERIC_CHARACTERS=',.'"), "0,5");
  // From here only the code matters, and the returned text is dropped. A failed expectation in one
  // call does not affect the next, because fmt_text writes rc on every call.
  i32 rc = 0;
  fmt_text("1", "9", nullptr, "NLS_CURRENCY=''", &rc);
  EXPECT_EQ(rc, EC_INVALID_NLS_PARAMETER_STRING);
  const std::string nls129(129, ' ');
  fmt_text("1", "9", nullptr, nls129.c_str(), &rc);
  EXPECT_EQ(rc, EC_INVALID_NLS_PARAMETER_STRING);
  fmt_text("1", "9X", nullptr, nullptr, &rc);
  EXPECT_EQ(rc, EC_INVALID_NUMBER_FORMAT);
  // One character more than the 75 that the models in OutputBound may have.
  const std::string f76(76, '9');
  fmt_text("1", f76.c_str(), nullptr, nullptr, &rc);
  EXPECT_EQ(rc, EC_INVALID_NUMBER_FORMAT);
  // Roman output has two kinds of refusal: 4000 gives a row of hashes with code 0, as in
  // DocumentedResults, while 1e20 fails with an error code.
  fmt_text("1e20", "RN", nullptr, nullptr, &rc);
  EXPECT_EQ(rc, EC_INVALID_NUMBER);
}

// glibc printf on values of at most 15 significant digits whose first
// dropped digit is not 5 (binary doubles and decimal half-up then agree).
TEST(NumToChar, AgreesWithPrintf) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  int checked = 0;
  for (int i = 0; i < 4000; ++i) {
    const i64 mant = static_cast<i64>(rng() % 1000000000000000ull);
    const int scale = static_cast<int>(rng() % 16);
    const bool neg = rng() & 1;
    char text[48];
    {
      char raw[24];
      // The minimum width of scale + 1 guarantees at least one digit before the point. With mant 5
      // and scale 3 this gives "0005", which the next call splits into "0.005".
      const int n = std::snprintf(raw, sizeof(raw), "%0*lld", scale + 1, static_cast<long long>(mant));
      std::snprintf(text, sizeof(text), "%s%.*s.%s", neg ? "-" : "", n - scale, raw, raw + (n - scale));
    }
    // The text goes through D and S once, and both sides of the comparison then start from that
    // same string: strtod for printf, fmt_text for the formatter.
    char dec_text[64];
    {
      xdec v = D(text);
      std::snprintf(dec_text, sizeof(dec_text), "%s", S(v).c_str());
    }
    const double d = std::strtod(dec_text, nullptr);
    // first dropped digit after 2 places, and after 3 significant digits
    const std::string s = dec_text;
    // dot + 3 is the third decimal, the first one that two-place rounding drops. For "1.235" it is
    // the 5, a tie that binary and decimal rounding may settle differently.
    const size_t dot = s.find('.');
    if (dot != std::string::npos && s.size() > dot + 3 && s[dot + 3] == '5') continue;
    {
      // Collects digits from the first non-zero one on, so sig[3] is the fourth significant digit,
      // the first that "9.99EEEE" drops. For "0.012357" sig is "12357" and sig[3] is 5, so the
      // value is skipped.
      std::string sig;
      for (char c : s)
        if (c >= '0' && c <= '9' && !(sig.empty() && c == '0')) sig += c;
      if (sig.size() > 3 && sig[3] == '5') continue;
    }
    char want[128];
    // From this bound on, rounding to two places would give ten integer digits, while the model
    // has nine. Nine digits, the sign column and ".00" make the 13 columns of the printf width.
    if (std::fabs(d) < 999999999.995) {
      std::snprintf(want, sizeof(want), "%13.2f", d);
      std::string w = want;
      if (w.find("-0.") != std::string::npos && std::fabs(d) < 0.995) {
        // printf writes "-0.xx"; the format writes the "0" of '0.00'
      }
      EXPECT_EQ(fmt_text(dec_text, "999999990.00"), w) << dec_text;
      ++checked;
    }
    if (d != 0.0) {
      std::snprintf(want, sizeof(want), "%10.2E", d);
      EXPECT_EQ(fmt_text(dec_text, "9.99EEEE"), want) << dec_text;
    }
    // Values below 65536 need at most four hex digits, so "0XXX" never overflows. The blank in
    // front of the printf conversion stands for the sign column.
    const u64 h = rng() % 65536;
    std::snprintf(want, sizeof(want), " %04llX", static_cast<unsigned long long>(h));
    EXPECT_EQ(fmt_text(std::to_string(h).c_str(), "0XXX"), want);
  }
  // Guards against the skips above silently removing most of the two-place comparisons.
  EXPECT_GT(checked, 1500);
}

#include "num_fmt_cases.inc"

// Runs the generated rows with the same currency sign as DocumentedResults. An empty num_chars in
// a row means no override and is passed as null.
TEST(NumToChar, DecimalModuleTable) {
  char keep[4];
  std::memcpy(keep, local_currency, 4);
  std::memcpy(local_currency, "\xEF\xBF\xA5", 4);
  int n = 0;
  for (const gen_case& c : GEN_CASES) {
    EXPECT_EQ(fmt_text(c.value, c.fmt, c.num_chars[0] ? c.num_chars : nullptr), c.want)
        << c.value << " '" << c.fmt << "' [" << c.num_chars << "]";
    ++n;
  }
  std::memcpy(local_currency, keep, 4);
  // Fails if the included table has shrunk to a hundred rows or fewer, since the loop alone would
  // pass on an empty table.
  EXPECT_GT(n, 100);
}

// Longest models, longest currencies and extreme values stay within the
// documented buffer.
TEST(NumToChar, OutputBound) {
  const char* values[] = {"0", "-1", "1e125", "-1e122", "9.999999999999999999999999999999999999999e-64",
                          "-1234567890123456789012345678901234567890", "0.0000000000000000000000000000000000000001"};
  // 72 nines with "L" in front and "PR" behind give exactly 75 characters, the longest model
  // allowed below.
  const std::string nines(72, '9');
  const std::string models[] = {
      cat({"L", nines, "PR"}),
      cat({"S", nines.substr(0, 71), ".9L"}),
      cat({"C", std::string(36, '9'), ".", std::string(35, '9'), "PR"}),
      cat({"FM$", std::string(35, '0'), ".9999999999999999999999999999999999MI"}),
      cat({"L9.", std::string(64, '9'), "EEEE"}),
      cat({"L0", std::string(73, 'X')}),
      cat({"9", std::string(36, ','), "9.99999999999999999999999999999999999"}),
      "TM9",
      "TME",
      "RN",
      cat({"S9", std::string(35, 'G'), "9D", std::string(35, '9'), "L"})};
  for (const std::string& m : models) {
    // Keeps later edits of the list honest: a longer model would be refused as a format and would
    // test nothing about the output length.
    ASSERT_LE(m.size(), 75u) << m;
    for (const char* v : values) {
      i32 rc = 0;
      const std::string t = fmt_text(v, m.c_str(), nullptr, "NLS_CURRENCY='0123456789abc'", &rc);
      if (rc != 0) {
        // Only the Roman model may refuse a value, and only with this code; an error from another
        // model fails the test.
        EXPECT_TRUE(m == "RN" && rc == EC_INVALID_NUMBER) << m << " " << rc;
        continue;
      }
      // Strictly less, because the terminator needs a byte of the buffer too.
      EXPECT_LT(t.size(), static_cast<size_t>(NUM_FMT_OUT_SIZE)) << m << " " << v;
    }
  }
}

}  // namespace
