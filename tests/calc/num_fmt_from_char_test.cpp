// Text to number by format: the documented cases in every compatibility
// mode that matters (0, 2, 7), the limits, and the round trip of random
// values through the writer and back under random readable models.
// GCC 12 reports false -Wrestrict overlaps inside std::string assignments.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <random>
#include <string>

#include "num_fmt_test_util.h"
#include "xdec_test_util.h"

namespace {

// Checks reading numbers from text under a format model, first against tables of expected results,
// then against the writer. read_num passes the lengths and optional settings to the reader, and
// read_text folds value or error code into one string, so that a table can list both. The round
// trip builds a random model, writes a random value with it, reads the output back in modes 0, 7
// and 2, and compares it with the value rounded to what the model can show. Writer and reader must
// get the same currency settings and numeric characters, or the texts would not match.
i32 read_num(const std::string& text, const std::string& fmt, xdec* out, const char* nls = nullptr,
             const char* num_chars = nullptr) {
  return char_to_dec_with_fmt_nls(nullptr, text.data(), static_cast<i32>(text.size()), fmt.data(),
                                  static_cast<i32>(fmt.size()), nls, nls == nullptr ? 0 : static_cast<i32>(std::strlen(nls)),
                                  num_chars, out);
}

// "E" followed by the code for a failure, else the value's plain text.
std::string read_text(const std::string& text, const std::string& fmt, const char* nls = nullptr,
                      const char* num_chars = nullptr) {
  xdec v;
  const i32 rc = read_num(text, fmt, &v, nls, num_chars);
  if (rc == 0) return S(v);
  // The letter keeps a failure apart from a negative value: -6128 could also be a number that was
  // read.
  std::string e = "E";
  e += std::to_string(rc);
  return e;
}

TEST(NumFromChar, DocumentedCasesByMode) {
  // The modes differ in few rows. Mode 7 alone accepts a missing group character ("1234.50") or a
  // missing leading zero ("12" under "099"). Mode 2 alone refuses a missing sign under S, and a
  // leading minus under MI or PR.
  struct row {
    const char* text;
    const char* fmt;
    const char* m0;  // mode 0
    const char* m2;  // mode 2
    const char* m7;  // mode 7
  };
  // The rows with -6128 have a text that does not match the model. Those with -6129 have a model
  // that cannot be used for reading at all, such as TM9 or 9X. The twenty F digits are 2^80 - 1,
  // so hex input is not bound to 64 bits.
  const row rows[] = {
      {"1,234.50", "9,999.99", "1234.5", "1234.5", "1234.5"},
      {"1234.50", "9,999.99", "E-6128", "E-6128", "1234.5"},
      {"1,2,34", "9,999.99", "1234", "1234", "1234"},  // a group character inside a digit group is passed over
      {"  12", "999", "12", "12", "12"},
      {"12 ", "999", "E-6128", "E-6128", "E-6128"},
      {"   ", "999", "E-6128", "E-6128", "E-6128"},
      {"", "999", "E-6128", "E-6128", "E-6128"},
      {"-12", "999", "-12", "-12", "-12"},
      {"+12", "999", "12", "12", "12"},
      {"-12", "999MI", "-12", "E-6128", "-12"},
      {"12-", "99MI", "-12", "-12", "-12"},
      {"12+", "99S", "12", "12", "12"},
      {"12", "99S", "12", "E-6128", "12"},
      {"-12", "S99", "-12", "-12", "-12"},
      {"12", "S99", "12", "E-6128", "12"},
      {"<12>", "99PR", "-12", "-12", "-12"},
      {"-12", "99PR", "-12", "E-6128", "-12"},
      {"12-", "99", "E-6128", "E-6128", "E-6128"},
      {"$12", "$99", "12", "12", "12"},
      {"12", "$99", "E-6128", "E-6128", "E-6128"},
      {"$-12", "$99", "E-6128", "E-6128", "E-6128"},
      {"-$12", "$99", "-12", "-12", "-12"},
      {"1.2E+03", "9.9EEEE", "1200", "1200", "1200"},
      {"1.2e-3", "9.9EEEE", "0.0012", "0.0012", "0.0012"},
      {"1.2", "9.9EEEE", "E-6128", "E-6128", "E-6128"},
      {"12.345", "99.99", "E-6128", "E-6128", "E-6128"},
      {"123", "99", "E-6128", "E-6128", "E-6128"},
      {"012", "099", "12", "12", "12"},
      {"12", "099", "E-6128", "E-6128", "12"},
      {".5", "0.99", "0.5", "0.5", "0.5"},
      {"FF", "XX", "255", "255", "255"},
      {"ff", "XX", "255", "255", "255"},
      {"FFF", "XX", "E-6128", "E-6128", "E-6128"},
      {"F", "0X", "E-6128", "E-6128", "E-6128"},
      {"0F", "0X", "15", "15", "15"},
      {"-F", "XX", "E-6128", "E-6128", "E-6128"},
      {"FFFFFFFFFFFFFFFFFFFF", "XXXXXXXXXXXXXXXXXXXX", "1208925819614629174706175", "1208925819614629174706175",
       "1208925819614629174706175"},
      {"CNY12", "C99", "12", "12", "12"},
      {"cny12", "C99", "12", "12", "12"},
      {"12CNY", "99C", "12", "12", "12"},
      {"12CNY3", "99C", "E-6128", "E-6128", "E-6128"},
      {"12", "99C", "E-6128", "E-6128", "E-6128"},
      {"1", "TM9", "E-6129", "E-6129", "E-6129"},
      {"1", "99V9", "E-6129", "E-6129", "E-6129"},
      {"1", "RN", "E-6129", "E-6129", "E-6129"},
      {"1", "9X", "E-6129", "E-6129", "E-6129"},
  };
  for (i32 mode : {0, 2, 7}) {
    CompatMode m(mode);
    for (const row& r : rows) {
      const char* want = mode == 0 ? r.m0 : mode == 2 ? r.m2 : r.m7;
      EXPECT_EQ(read_text(r.text, r.fmt), want) << "mode " << mode << " '" << r.text << "' '" << r.fmt << "'";
    }
  }
}

TEST(NumFromChar, CharactersCurrencyAndLimits) {
  // The decimal character comes first in the pair: ",." makes the comma D and the dot G. The pair
  // can come from the NLS text or from its own argument.
  EXPECT_EQ(read_text("1.234,5", "9G999D9", "NLS_NUMERIC_CHARACTERS=',.'"), "1234.5");
  EXPECT_EQ(read_text("1.234,5", "9G999D9", nullptr, ",."), "1234.5");
  // A literal comma and dot in the model stand for themselves, so the pair ";:" has no effect.
  EXPECT_EQ(read_text("1,234.5", "9,999.9", nullptr, ";:"), "1234.5");
  // A digit cannot serve as a numeric character.
  EXPECT_EQ(read_text("1", "9", "NLS_NUMERIC_CHARACTERS='1.'"), "E-4038");
  EXPECT_EQ(read_text("Kc12", "L99", "NLS_CURRENCY='Kc'"), "12");
  EXPECT_EQ(read_text("12kc", "99L", "NLS_CURRENCY='Kc'"), "12");
  // Nothing may follow the currency, so the comma makes the text fail.
  EXPECT_EQ(read_text("12Kc,", "99L", "NLS_CURRENCY='Kc'"), "E-6128");
  EXPECT_EQ(read_text("JPY12", "C99", "NLS_ISO_CURRENCY=japan"), "12");
  // Leading blanks count towards the length limit: 1,013 blanks and a digit make 1,014 characters
  // and pass, one more blank fails.
  std::string pad1014(1013, ' ');
  pad1014 += '7';
  std::string pad1015(1014, ' ');
  pad1015 += '7';
  EXPECT_EQ(read_text(pad1014, "9"), "7");
  EXPECT_EQ(read_text(pad1015, "9"), "E-6128");
  // The longest model has 75 characters.
  EXPECT_EQ(read_text("7", std::string(76, '9')), "E-6129");
  EXPECT_EQ(read_text("7", std::string(75, '9')), "7");
  // The NLS text may have 128 characters, and blanks alone set nothing.
  EXPECT_EQ(read_text("7", "9", std::string(129, ' ').c_str()), "E-4038");
  EXPECT_EQ(read_text("7", "9", std::string(128, ' ').c_str()), "7");
  // a 40-digit text
  EXPECT_EQ(read_text("1234567890123456789012345678901234567890", std::string(40, '9')),
            "1234567890123456789012345678901234567890");
}

// A random model that the writer and the reader share.
struct model {
  std::string text;
  // Digit places after the decimal point. Under EEEE they belong to the mantissa, which changes
  // how the expected value is rounded.
  i32 frac = 0;
  bool eeee = false;
  bool hex = false;
  const char* num_chars = nullptr;
};

// Needs n of at least 1, as the first X is overwritten. Six places give "00XXXX", four give
// "0XXX".
std::string cat_zero_x(int n) {
  std::string s(static_cast<size_t>(n), 'X');
  s[0] = '0';
  if (n > 5) s[1] = '0';
  return s;
}

// The draws come from one generator in a fixed order, so adding, removing or moving one changes
// every later model and value of the run.
model random_model(std::mt19937_64& rng) {
  model m;
  if (rng() % 8 == 0) {
    const int n = 4 + static_cast<int>(rng() % 8);
    m.hex = true;
    m.text = (rng() & 1) ? std::string(n, 'X') : cat_zero_x(n);
    if (rng() % 4 == 0) m.text.insert(0, "FM");
    return m;
  }
  const bool gd = rng() & 1;
  // G and D take their characters from this pair. Models with a literal comma and dot leave it
  // null.
  if (gd) m.num_chars = (rng() & 1) ? ",." : "_~";
  m.eeee = rng() % 5 == 0;
  const int ints = 1 + static_cast<int>(rng() % 9);
  m.frac = static_cast<i32>(rng() % 5);
  std::string body;
  const bool groups = !m.eeee && (rng() & 1);
  // i counts the places still to come, this one included. Seven places give "9,999,999", with
  // separators after i = 7 and i = 4. The test i > 1 keeps a separator from ending the group.
  for (int i = ints; i >= 1; --i) {
    body += (i == 1 && rng() % 3 == 0) ? '0' : '9';
    if (groups && i > 1 && (i - 1) % 3 == 0) body += gd ? 'G' : ',';
  }
  if (m.frac > 0 || rng() % 3 == 0) body += gd ? 'D' : '.';
  for (i32 i = 0; i < m.frac; ++i) body += (rng() % 4 == 0) ? '0' : '9';
  std::string pre, post;
  bool fm = rng() % 3 == 0;
  switch (rng() % 5) {
    case 1: pre = "S"; break;
    case 2: post = "S"; break;
    // MI can write a trailing blank in place of a plus sign, and FM suppresses it. The table above
    // shows a trailing blank refused under "999".
    case 3: post = "MI"; fm = true; break;
    case 4: post = "PR"; fm = true; break;
    default: break;
  }
  switch (rng() % 6) {
    case 1: pre += "$"; break;
    case 2: pre += "C"; break;
    case 3: pre += "L"; break;
    case 4: post.insert(0, "C"); break;
    case 5: post.insert(0, "L"); break;
    default: break;
  }
  // Inserted last so that it lands right behind the digits: a post of "MI" becomes "CMI", then
  // "EEEECMI".
  if (m.eeee) post.insert(0, "EEEE");
  m.text = fm ? "FM" : "";
  m.text += pre;
  m.text += body;
  m.text += post;
  return m;
}

TEST(NumFromChar, RoundTripThroughTheWriter) {
  // The fixed seed makes every run test the same models and values.
  std::mt19937_64 rng(11);
  const char* nls = "NLS_CURRENCY='Kc'";
  int written = 0, read_back[3] = {0, 0, 0};
  for (int it = 0; it < 6000; ++it) {
    const model m = random_model(rng);
    const u64 ip = rng() % 1000000000ull, fp = rng() % 1000000ull;
    // Hex models get no negative values, since the reader refuses a sign there, as "-F" under "XX"
    // shows.
    const bool neg = !m.hex && (rng() & 1);
    char vt[48];
    // The shift by 0 to 29 bits spreads the integer part over many lengths. The fraction keeps its
    // leading zeros, so 42 becomes .000042.
    std::snprintf(vt, sizeof(vt), "%s%llu.%06llu", neg ? "-" : "", static_cast<unsigned long long>(ip >> (rng() % 30)),
                  static_cast<unsigned long long>(fp));
    xdec v = D(vt);
    char out[NUM_FMT_OUT_SIZE];
    i32 rc = xdec_to_char_with_nls(nullptr, &v, out, m.text.data(), static_cast<i32>(m.text.size()), nls,
                                   static_cast<i32>(std::strlen(nls)), m.num_chars);
    if (rc == EC_INVALID_NUMBER_FORMAT) continue;  // the combination does not compile
    ASSERT_EQ(rc, 0) << m.text;
    // The writer fills the output with # when the value does not fit the model, which leaves
    // nothing to read back.
    if (std::strchr(out, '#') != nullptr) continue;
    ++written;
    xdec want;
    if (m.hex) {
      ASSERT_EQ(xdec_round(&v, 0, 0, &want), 0);
    } else if (m.eeee) {
      // Moves the rounding place with the exponent. For 1234.5 and two mantissa places, e is 3 and
      // the scale 2 - 3 = -1, which gives 1230, the value of 1.23E+03.
      const i32 e = get_xdec_base10_weight(&v);
      ASSERT_EQ(xdec_round(&v, 0, m.frac - e, &want), 0);
    } else {
      ASSERT_EQ(xdec_round(&v, 0, m.frac, &want), 0);
    }
    for (int k = 0; k < 3; ++k) {
      // The strict mode 2 comes last, so read_back[1] counts mode 7 and read_back[2] counts mode
      // 2.
      const i32 mode = k == 0 ? 0 : k == 1 ? 7 : 2;
      CompatMode cm(mode);
      xdec got;
      rc = read_num(out, m.text, &got, nls, m.num_chars);
      if (mode == 2 && rc == EC_INVALID_NUMBER) continue;  // refused by the strict element checks
      ASSERT_EQ(rc, 0) << "mode " << mode << " '" << out << "' under '" << m.text << "' value " << vt;
      EXPECT_EQ(xdec_cmp(&got, &want), 0) << "'" << out << "' under '" << m.text << "': " << S(got) << " vs " << S(want);
      ++read_back[k];
    }
  }
  // The loop skips models, overflows and strict refusals, so without these floors it could pass
  // having compared nothing. Modes 0 and 7 must read every written text, mode 2 more than half.
  EXPECT_GT(written, 2000);
  EXPECT_EQ(read_back[0], written);
  EXPECT_EQ(read_back[1], written);
  EXPECT_GT(read_back[2], written / 2);
}

}  // namespace
